#pragma once
// THFServerPropForm, "HF Terminal Properties": the modem and radio settings of the HF server's
// channels, one tab ("Chan <n>") per channel holding a TModemPropFormette on the section
// "HF Terminal-<n>"; [HF Server] "Channel count" is the number of channels. Opened modal from the
// options window's HF server "Setup" button; one window per options window, shown again on later
// clicks. Nothing is written before OK: New, Delete and the panels' edits are thrown away by Cancel
// (the window then shows the stored channels again). Main thread.

#include "Form2.h"

#include <QPointer>

class QPushButton;
class QTabWidget;
class TModemPropFormette;

class THFServerPropForm : public TForm2
{
    Q_OBJECT

public:
    // scanPorts off: the panels list no scanned COM ports (tests).
    explicit THFServerPropForm(QWidget* owner, bool scanPorts = true);
    ~THFServerPropForm() override;

    QTabWidget* PageControl = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* DeleteButton = nullptr;

    int ChannelCount() const;
    TModemPropFormette* Panel(int index) const;
    // Adds a channel at the end, its panel reading readSection (empty: its own section).
    TModemPropFormette* AddChannel(const QByteArray& readSection);
    // The channels of the stored settings.
    void LoadChannels();
    void NewButtonClick();
    void DeleteButtonClick();
    // Saves every panel and the channel count, then closes; a file that cannot be written is
    // reported and the window stays open.
    void OKButtonClick();
    // Closes without writing; the stored channels are shown next time.
    void CancelButtonClick();

private:
    void ClearChannels();
    bool scanPorts_ = true;
};

// Shows the window of the owner (creating it on the first call), modal; true after OK.
bool ShowHFServerPropForm(QWidget* owner);

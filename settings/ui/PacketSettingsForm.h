#pragma once
// "Packet Settings": the TNC type, its serial port and speed, link messages, and the AX.25
// parameters of radio ports 1 and 2 of a packet section ("Packet Client" or "Packet Server") of the
// common settings file. The rules are TPacketSettings; this window only mirrors them. Main thread.

#include "Form2.h"

#include <functional>
#include "PacketSettings.h"

#include <QByteArrayList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class TIniFile2;

class TPacketPropForm : public TForm2
{
    Q_OBJECT

public:
    // `ini` null: CommonIni. `comPorts` empty: the scanned COM ports (may wait for the first scan).
    TPacketPropForm(QWidget* owner, const QByteArray& section, TIniFile2* ini = nullptr,
                    const QByteArrayList& comPorts = QByteArrayList());
    ~TPacketPropForm() override;

    // Fills the controls from the section (FormShow).
    void LoadFromSettings();
    // Writes the controls to the section (OK); false when the file could not be written, and OK then
    // shows ShowError and stays open.
    bool SaveToSettings();
    std::function<void(const QByteArray& text)> ShowError;
    void DecoderBoxChange();

    QComboBox* DecoderBox = nullptr;
    QComboBox* ComPortBox = nullptr;
    QComboBox* BaudRateBox = nullptr;
    QCheckBox* ShowLinkCheck = nullptr;
    QTabWidget* PortPages = nullptr;
    QCheckBox* ShowHintBox = nullptr;
    QPushButton* OKButton = nullptr;

    struct TPortPage
    {
        QWidget* Page = nullptr;
        QLineEdit *TxDelayEdit, *PersistEdit, *SlotTimeEdit, *MaxFramesEdit, *FRackEdit, *MaxTriesEdit,
            *RespDelayEdit, *CheckTimeEdit, *TxLevelEdit, *PacketLenEdit;
        QComboBox* RadioBaudBox;
    };
    TPortPage Pages[2];

private:
    TPortPage BuildPage(int index);
    TPacketPortFields PageFields(int index) const;

    TPacketSettings settings_;
    TIniFile2* ini_;
};

// The one open dialog, or null.
extern TPacketPropForm* PacketPropForm;
// Opens the dialog for the section modally; true when OK wrote the settings.
bool ShowPacketSettings(QWidget* owner, const QByteArray& section);

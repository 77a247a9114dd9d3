#pragma once
// "Advanced Settings": keyboard mode of the terminal windows, the size limits for incoming
// messages, the header panel, the close-replied-message switch and the two time settings. Opened
// modal from the options window. The check boxes show the program's running values, which the
// program hands in and takes back through AdvancedSettingsHooks. Main thread.

#include "AdvancedSettings.h"
#include "Form2.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class TIniFile2;

struct TAdvancedSettingsHooks
{
    // The running values (the main window's copies).
    std::function<TAdvancedLiveSettings()> Running;
    // After OK: the new running values; timeChanged: the message index must be rebuilt.
    std::function<void(const TAdvancedLiveSettings& live, bool timeChanged)> Apply;
};
extern TAdvancedSettingsHooks AdvancedSettingsHooks;

class TAdvancedSettingsForm : public TForm2
{
    Q_OBJECT

public:
    // ini null: UserIni.
    explicit TAdvancedSettingsForm(QWidget* owner, TIniFile2* ini = nullptr);

    // False (nothing applied, the window stays open) when the settings could not be written.
    bool OKButtonClick();

    std::function<void(const QByteArray& text)> ShowError;

    QRadioButton *WholeLinesButton, *WordModeButton;
    QLineEdit *AutoWrapBox, *LineWidthBox, *DeferBox, *RejectBox;
    QCheckBox *HeaderPanel, *CloseReply, *DisplayLocalTimeBox, *LocalSystemTimeBox;

private:
    TIniFile2* ini_;
    TAdvancedLiveSettings live_;
};

// Shows the dialog modal with the owner's hint setting; true on OK.
bool ShowAdvancedSettingsForm(QWidget* owner, bool showHints = true);

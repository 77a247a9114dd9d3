#pragma once
// "Advanced Modem Settings": the per-modem-type options of one section of the common settings file
// (reset, restore, power-off, tones, Morse ID, delays, baud lock, CTS, flow control, debug info).
// Only the options that apply to the type are shown. The rules are TAdvancedModemSettings. Modal;
// the opener frees it. Main thread.

#include "AdvancedModemSettings.h"
#include "Form2.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class TIniFile2;

class TAdvancedModemForm : public TForm2
{
    Q_OBJECT

public:
    // `common` null: CommonIni.
    TAdvancedModemForm(QWidget* owner, const QByteArray& modemType, const QByteArray& radioType, const QByteArray& section,
                       TIniFile2* common = nullptr);

    void LoadSettings();  // FormShow
    // OK; false when the settings file could not be written, and OK then shows ShowError and
    // stays open.
    bool StoreSettings();
    std::function<void(const QByteArray& text)> ShowError;

    QCheckBox *ShowLinkCheck, *BytespersecCheck, *ResetCheck, *RestoreCheck, *DisableModemLogCheck, *DisableAutoDecodeCheck,
        *PowerOffBox, *MorseIDBox, *SetTonesCheck, *IgnoreCTS, *HardwareFlow, *SoftwareFlow, *DataAck, *WriteDebugBox;
    QLineEdit *MorseIDSpeedBox, *TxDedit, *CSDedit;
    QRadioButton *LockYesButton, *LockNoButton, *LockNoChangeButton;
    QPushButton* OKButton = nullptr;

private:
    QByteArray modemType_, section_;
    TIniFile2* common_;
};

#pragma once
// "Radio Settings": the advanced radio settings of one section and radio type (VFO, dial offset
// and correction, narrow filter, dial lock, RS-232 control lines, and the Icom marine mode labels,
// Icom CI-V filter codes or Yaesu mode commands). The rules are TRadioOptionsSettings. Modal; the
// opener frees it. Main thread.

#include "AdvancedModemSettings.h"
#include "Form2.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class TIniFile2;

class TRadioOptionsForm : public TForm2
{
    Q_OBJECT

public:
    // `common` null: CommonIni.
    TRadioOptionsForm(QWidget* owner, const QByteArray& modemType, const QByteArray& radioType, bool directCom,
                      const QByteArray& section, TIniFile2* common = nullptr);

    void LoadSettings();
    bool StoreSettings();

    QLineEdit *VFObox, *DialOffsetBox, *DialHzPerMHzBox;
    QCheckBox *NarrowCheck, *LockDialBox, *RTScheckbox, *DTRcheckbox;
    QGroupBox *IcomModeGroup, *IcomFilterGroup, *YaesuGroup, *RS232Group;
    QLineEdit *USBbox, *LSBbox, *AFSbox, *FSKbox, *CWbox;
    QLineEdit *NormalFilterBox, *NarrowFilterBox, *WideFilterBox;
    QLineEdit *USBcommand, *LSBcommand, *FSKcommand, *AFSKcommand;
    QPushButton* OKButton = nullptr;

private:
    QByteArray radioType_, section_;
    bool directCom_;
    TIniFile2* common_;
    TRadioOptionsSettings loaded_;
};

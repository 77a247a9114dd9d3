#pragma once
// "Radio Settings": the advanced radio settings of one section and radio type (VFO, dial offset
// and correction, narrow filter, dial lock, RS-232 control lines, and the Icom marine mode labels,
// Icom CI-V filter codes or Yaesu mode commands). The rules are TRadioOptionsSettings. Modal; the
// opener frees it. Main thread.

#include "AdvancedModemSettings.h"
#include "Form2.h"

#include <functional>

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
    // False when the settings file could not be written; OK then shows ShowError and stays open.
    bool StoreSettings();
    std::function<void(const QByteArray& text)> ShowError;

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

// "Icom M710 Settngs": the Icom marine mode labels alone; and "Icom Filter Settngs": the Icom CI-V
// filter codes alone; both in the section of the panel that opens them ("Hardware" by default, an
// HF server channel's own section, where its radio reads them). The modem panel's modes button
// creates each once per panel (the globals, cleared when destroyed) and shows it modally; each
// showing loads the settings again, OK stores them, Cancel stores nothing. Main thread.
class TM710ModeForm : public TForm2
{
    Q_OBJECT

public:
    // `common` null: CommonIni.
    explicit TM710ModeForm(QWidget* owner, TIniFile2* common = nullptr,
                           const QByteArray& section = QByteArrayLiteral("Hardware"));
    ~TM710ModeForm() override;

    void LoadSettings();
    // False when the settings file could not be written; OK then shows ShowError and stays open.
    bool StoreSettings();
    std::function<void(const QByteArray& text)> ShowError;

    QLineEdit *USBbox, *LSBbox, *AFSbox, *FSKbox, *CWbox;
    QPushButton* OKbutton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QByteArray section_;
    TIniFile2* common_;
};

class TIcomFilterOptionForm : public TForm2
{
    Q_OBJECT

public:
    explicit TIcomFilterOptionForm(QWidget* owner, TIniFile2* common = nullptr,
                                   const QByteArray& section = QByteArrayLiteral("Hardware"));
    ~TIcomFilterOptionForm() override;

    void LoadSettings();
    // False when the settings file could not be written; OK then shows ShowError and stays open.
    bool StoreSettings();
    std::function<void(const QByteArray& text)> ShowError;

    QLineEdit *NormalFilterBox, *NarrowFilterBox, *WideFilterBox;
    QPushButton* OKbutton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QByteArray section_;
    TIniFile2* common_;
};

extern TM710ModeForm* M710ModeForm;
extern TIcomFilterOptionForm* IcomFilterOptionForm;

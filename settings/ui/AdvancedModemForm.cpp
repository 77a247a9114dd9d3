/*
 * Builds the modem options dialog, fills it from one section of the settings file and writes it
 * back on OK. The constructor creates the controls, hides the rows that the modem type does not
 * use, connects the handlers and calls LoadSettings last. LoadSettings and StoreSettings are
 * mirror images: each copies field by field between the controls and a temporary
 * TAdvancedModemSettings, which does the reading and writing. Both pass the same file, section and
 * modem type, so a save goes back to where the load came from.
 */
#include "AdvancedModemForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "RunState.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// The controls are created for each modem type, and the rows that do not apply are only hidden
// afterwards. LoadSettings and StoreSettings therefore use the control pointers without a null
// check.
TAdvancedModemForm::TAdvancedModemForm(QWidget* owner, const QByteArray& modemType, const QByteArray&, const QByteArray& section,
                                       TIniFile2* common)
    : TForm2(owner), modemType_(modemType), section_(section), common_(common ? common : CommonIni)
{
    setWindowTitle(QStringLiteral("Advanced Modem Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* group = new QGroupBox(QStringLiteral("Advanced settings"), central);
    auto* form = new QFormLayout(group);
    // Adds a check box as a row of its own. Rows appear in the order of the calls, so moving a
    // call moves the option on the screen.
    auto check = [group, form](const char* caption) {
        auto* box = new QCheckBox(AnsiToUnicode(QByteArray(caption)), group);
        form->addRow(box);
        return box;
    };
    ShowLinkCheck = check("Show Link Messages");
    BytespersecCheck = check("Display bytes per sec");
    ResetCheck = check("Reset modem before initializing");
    RestoreCheck = check("Restore settings");
    DisableModemLogCheck = check("Disable Modem Log");
    DisableAutoDecodeCheck = check("Disable Auto Decode");
    PowerOffBox = check("Power modem off when done");
    MorseIDBox = check("Send Morse ID on disconnect");
    MorseIDSpeedBox = new QLineEdit(group);
    form->addRow(QStringLiteral("wpm"), MorseIDSpeedBox);
    TxDedit = new QLineEdit(group);
    form->addRow(QStringLiteral("TxDelay (ms):"), TxDedit);
    CSDedit = new QLineEdit(group);
    form->addRow(QStringLiteral("CSD (ms):"), CSDedit);
    // The three radio buttons share this widget as parent, which makes Qt treat them as one
    // exclusive choice. It also lets a single call hide the whole row.
    auto* lockRow = new QWidget(group);
    auto* lockLayout = new QHBoxLayout(lockRow);
    LockYesButton = new QRadioButton(QStringLiteral("Lock baud rate"), lockRow);
    LockNoButton = new QRadioButton(QStringLiteral("Unlock"), lockRow);
    LockNoChangeButton = new QRadioButton(QStringLiteral("No change"), lockRow);
    for (QRadioButton* b : {LockYesButton, LockNoButton, LockNoChangeButton})
        lockLayout->addWidget(b);
    form->addRow(lockRow);
    SetTonesCheck = check("Set modem tones (recommended)");
    IgnoreCTS = check("Ignore com-port CTS signal");
    HardwareFlow = check("Hardware flow-control");
    SoftwareFlow = check("XON/XOFF software flow-control");
    DataAck = check("Wait for Data-Ack");
    WriteDebugBox = check("Write Debug Info");
    layout->addWidget(group);

    const TAdvancedModemSettings::TShown shown = TAdvancedModemSettings::ShownFor(modemType_);
    // setRowVisible hides the label together with the field, and finds the row by its widget, so
    // the widget must already have been added to the form.
    auto show = [form](QWidget* w, bool visible) { form->setRowVisible(w, visible); };
    show(ResetCheck, shown.Reset);
    show(RestoreCheck, shown.Restore);
    show(DisableModemLogCheck, shown.DrOnly);
    show(DisableAutoDecodeCheck, shown.DrOnly);
    show(PowerOffBox, shown.PowerOff);
    // The speed row follows the flag of its check box, so the two appear or vanish together.
    show(MorseIDBox, shown.MorseId);
    show(MorseIDSpeedBox, shown.MorseId);
    show(TxDedit, shown.TxDelay);
    show(CSDedit, shown.CSDelay);
    show(lockRow, shown.BaudLock);
    show(SetTonesCheck, shown.SetTones);
    show(IgnoreCTS, shown.IgnoreCTS);
    show(HardwareFlow, shown.Flow);
    show(SoftwareFlow, shown.Flow);
    show(DataAck, shown.DataAck);
    show(WriteDebugBox, shown.WriteDebug);

    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(cancel);
    SetButtonModalResult(cancel, mrCancel);
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };
    // OK has no modal result of its own, unlike Cancel: the dialog may end only after the file has
    // been written. A failed write returns early and keeps what the operator entered.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        if (!StoreSettings()) {
            ShowError(QByteArrayLiteral("The settings could not be written.\r\nCheck that the settings file can be written."));
            return;
        }
        SetModalResult(mrOk);
    });
    // Runs only when the state changes. The default speed fills an empty field only: a typed 15
    // survives switching the box off and on, while an empty field becomes 20. Switching off
    // changes the background and leaves the text alone.
    connect(MorseIDBox, &QCheckBox::toggled, this, [this](bool on) {
        MorseIDSpeedBox->setStyleSheet(on ? QString() : QStringLiteral("background-color: palette(button);"));
        if (on && MorseIDSpeedBox->text().isEmpty())
            MorseIDSpeedBox->setText(QStringLiteral("20"));
    });
    // Comes after the handlers are connected, so a stored Morse ID setting that ticks the box also
    // runs the toggled handler.
    LoadSettings();
}

void TAdvancedModemForm::LoadSettings()
{
    TAdvancedModemSettings s;
    s.Load(*common_, section_, modemType_, ServerMode.load());
    ShowLinkCheck->setChecked(s.ShowLinkMessages);
    BytespersecCheck->setChecked(s.BytesPerSec);
    ResetCheck->setChecked(s.Reset);
    RestoreCheck->setChecked(s.Restore);
    DisableModemLogCheck->setChecked(s.DisableModemLog);
    DisableAutoDecodeCheck->setChecked(s.DisableAutoDecode);
    PowerOffBox->setChecked(s.PowerOff);
    MorseIDBox->setChecked(s.MorseId);
    // Set after the check box on purpose: ticking it can put 20 into the empty field, and the
    // loaded speed must replace that.
    MorseIDSpeedBox->setText(AnsiToUnicode(s.MorseSpeed));
    TxDedit->setText(AnsiToUnicode(s.TxDelay));
    CSDedit->setText(AnsiToUnicode(s.CSDelay));
    (s.LockBaudRate == 1 ? LockYesButton : s.LockBaudRate == 0 ? LockNoButton : LockNoChangeButton)->setChecked(true);
    SetTonesCheck->setChecked(s.SetTones);
    IgnoreCTS->setChecked(s.IgnoreCTS);
    HardwareFlow->setChecked(s.HardwareFlow);
    SoftwareFlow->setChecked(s.SoftwareFlow);
    DataAck->setChecked(s.DataAck);
    WriteDebugBox->setChecked(s.WriteDebug);
}

bool TAdvancedModemForm::StoreSettings()
{
    // Starts from a fresh object, not from the values loaded earlier. An option added to the class
    // needs a line here and one in LoadSettings, or Save would get its initial value instead of
    // the operator's choice. Hidden controls are read as well and hand back what LoadSettings put
    // into them.
    TAdvancedModemSettings s;
    s.ShowLinkMessages = ShowLinkCheck->isChecked();
    s.BytesPerSec = BytespersecCheck->isChecked();
    s.Reset = ResetCheck->isChecked();
    s.Restore = RestoreCheck->isChecked();
    s.DisableModemLog = DisableModemLogCheck->isChecked();
    s.DisableAutoDecode = DisableAutoDecodeCheck->isChecked();
    s.PowerOff = PowerOffBox->isChecked();
    s.MorseId = MorseIDBox->isChecked();
    // The speed and the two delays stay text in both directions; this form does not turn them into
    // numbers.
    s.MorseSpeed = UnicodeToAnsi(MorseIDSpeedBox->text());
    s.TxDelay = UnicodeToAnsi(TxDedit->text());
    s.CSDelay = UnicodeToAnsi(CSDedit->text());
    // Lock is 1, Unlock is 0 and No change is -1. LoadSettings maps the other way and shows No
    // change for a value other than 1 or 0.
    s.LockBaudRate = LockYesButton->isChecked() ? 1 : LockNoButton->isChecked() ? 0 : -1;
    s.SetTones = SetTonesCheck->isChecked();
    s.IgnoreCTS = IgnoreCTS->isChecked();
    s.HardwareFlow = HardwareFlow->isChecked();
    s.SoftwareFlow = SoftwareFlow->isChecked();
    s.DataAck = DataAck->isChecked();
    s.WriteDebug = WriteDebugBox->isChecked();
    return s.Save(*common_, section_, modemType_);
}

/*
 * Shows the general advanced options and, on OK, stores them and passes the new values to the
 * running program. The constructor takes a snapshot of the running values, and TAdvancedSettings
 * combines it with the settings file to fill the controls. OKButtonClick collects the controls
 * into a new TAdvancedSettings and stores it first; only then does it update the snapshot, the
 * program's two time variables and the Apply hook. ShowAdvancedSettingsForm wraps this in one
 * modal call.
 */
#include "AdvancedSettingsForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "ProgramClock.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

// Both hooks start empty and are tested before each call, so the dialog also works when the
// program has set neither.
TAdvancedSettingsHooks AdvancedSettingsHooks;

namespace {

// Without the program's copies: the time settings are the program's own; the rest the defaults.
TAdvancedLiveSettings AdvancedRunningValues()
{
    // A hook that is set supplies the whole structure; the two time variables are then not read
    // here.
    if (AdvancedSettingsHooks.Running)
        return AdvancedSettingsHooks.Running();
    TAdvancedLiveSettings live;
    live.ShowLocalTime = ShowLocalTime.load();
    live.UseLocalTime = UseLocalTime.load();
    return live;
}

}  // namespace

// live_ is read once, while the window is being made. It is the state that OK later compares with,
// so it must be set before the settings are loaded below.
TAdvancedSettingsForm::TAdvancedSettingsForm(QWidget* owner, TIniFile2* ini)
    : TForm2(owner), ini_(ini ? ini : UserIni), live_(AdvancedRunningValues())
{
    setObjectName(QStringLiteral("AdvancedSettingsForm"));
    setWindowTitle(QStringLiteral("Advanced Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* keyboard = new QGroupBox(QStringLiteral("Keyboard Mode"), central);
    auto* keyboardLayout = new QFormLayout(keyboard);
    // The two buttons share a parent and so exclude each other, which is why OKButtonClick needs
    // to read only the first.
    WholeLinesButton = new QRadioButton(QStringLiteral("Whole lines"), keyboard);
    WordModeButton = new QRadioButton(QStringLiteral("Send words"), keyboard);
    AutoWrapBox = new QLineEdit(keyboard);
    LineWidthBox = new QLineEdit(keyboard);
    const QString wrapHint =
        QStringLiteral("This character limit is used for automatic line wrapping in Unprompted (QSO) mode.");
    AutoWrapBox->setToolTip(wrapHint);
    LineWidthBox->setToolTip(wrapHint);
    keyboardLayout->addRow(WholeLinesButton);
    keyboardLayout->addRow(WordModeButton);
    keyboardLayout->addRow(QStringLiteral("Auto-wrap:"), AutoWrapBox);
    keyboardLayout->addRow(QStringLiteral("Max line:"), LineWidthBox);
    layout->addWidget(keyboard);

    auto* messages = new QGroupBox(QStringLiteral("Messages"), central);
    auto* messagesLayout = new QFormLayout(messages);
    DeferBox = new QLineEdit(messages);
    RejectBox = new QLineEdit(messages);
    DeferBox->setToolTip(QStringLiteral("0 lets every message through."));
    RejectBox->setToolTip(QStringLiteral("0 lets every message through."));
    HeaderPanel = new QCheckBox(QStringLiteral("Show Header Panel"), messages);
    CloseReply = new QCheckBox(QStringLiteral("Close Replied-to message"), messages);
    messagesLayout->addRow(QStringLiteral("Defer Incoming larger than:"), DeferBox);
    messagesLayout->addRow(QStringLiteral("Reject incoming larger than:"), RejectBox);
    messagesLayout->addRow(HeaderPanel);
    messagesLayout->addRow(CloseReply);
    layout->addWidget(messages);

    auto* time = new QGroupBox(QStringLiteral("Time Settings"), central);
    auto* timeLayout = new QVBoxLayout(time);
    DisplayLocalTimeBox = new QCheckBox(QStringLiteral("Display Local Time"), time);
    LocalSystemTimeBox = new QCheckBox(QStringLiteral("Use Local Time as System Time"), time);
    auto* systemRow = new QHBoxLayout;
    systemRow->addWidget(LocalSystemTimeBox);
    systemRow->addWidget(new QLabel(QStringLiteral("(NOT recommended)"), time));
    timeLayout->addWidget(DisplayLocalTimeBox);
    timeLayout->addLayout(systemRow);
    layout->addWidget(time);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(ok);
    SetCancelButton(cancel);
    SetButtonModalResult(cancel, mrCancel);
    // OK goes through the handler instead of a fixed modal result, because a failed store must
    // leave the window open. Cancel needs no handler, as nothing is changed before OK.
    connect(ok, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    // The default is a message box; a caller can put another function here after construction.
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };

    TAdvancedSettings settings;
    // Load gets the snapshot as well as the file, since some of the values shown belong to the
    // running program.
    settings.Load(*ini_, live_);
    WholeLinesButton->setChecked(settings.WholeLines);
    // Set explicitly, so one button is selected in either case: with WholeLines false the line
    // above selects nothing and this one selects "Send words".
    WordModeButton->setChecked(!settings.WholeLines);
    AutoWrapBox->setText(AnsiToUnicode(settings.AutoWrap));
    LineWidthBox->setText(AnsiToUnicode(settings.LineWidth));
    DeferBox->setText(AnsiToUnicode(settings.DeferLimit));
    RejectBox->setText(AnsiToUnicode(settings.RejectLimit));
    HeaderPanel->setChecked(settings.ShowHeaderPanel);
    CloseReply->setChecked(settings.CloseReplyMessage);
    DisplayLocalTimeBox->setChecked(settings.ShowLocalTime);
    LocalSystemTimeBox->setChecked(settings.UseLocalTime);
}

// The order matters: store, take over the new values, publish them, close. A failure at the first
// step returns before anything in the program has changed.
bool TAdvancedSettingsForm::OKButtonClick()
{
    TAdvancedSettings settings;
    settings.WholeLines = WholeLinesButton->isChecked();
    settings.AutoWrap = UnicodeToAnsi(AutoWrapBox->text());
    settings.LineWidth = UnicodeToAnsi(LineWidthBox->text());
    settings.DeferLimit = UnicodeToAnsi(DeferBox->text());
    settings.RejectLimit = UnicodeToAnsi(RejectBox->text());
    settings.ShowHeaderPanel = HeaderPanel->isChecked();
    settings.CloseReplyMessage = CloseReply->isChecked();
    settings.ShowLocalTime = DisplayLocalTimeBox->isChecked();
    settings.UseLocalTime = LocalSystemTimeBox->isChecked();
    // Store reports through this flag whether the time settings changed; it decides about the two
    // variables below and is passed on to Apply.
    bool timeChanged = false;
    // The running values change only with a stored file, so OK again compares with the old ones.
    TAdvancedLiveSettings live = live_;
    if (!settings.Store(*ini_, live, &timeChanged)) {
        ShowError(QByteArrayLiteral("The settings could not be written.\r\nCheck that the settings file can be written."));
        return false;
    }
    live_ = live;
    // The time variables are set before Apply runs, so code called by the hook already finds the
    // new values in them.
    if (timeChanged) {
        ShowLocalTime = live_.ShowLocalTime;
        UseLocalTime = live_.UseLocalTime;
    }
    // Called after each successful store, even when no time setting changed; the hook has to look
    // at the flag to tell the cases apart. The dialog has not yet been given its result at this
    // point.
    if (AdvancedSettingsHooks.Apply)
        AdvancedSettingsHooks.Apply(live_, timeChanged);
    SetModalResult(mrOk);
    return true;
}

bool ShowAdvancedSettingsForm(QWidget* owner, bool showHints)
{
    // No file is passed, so the form uses UserIni. It lives on the stack and is gone when this
    // function returns, so a caller gets only the yes or no.
    TAdvancedSettingsForm form(owner);
    form.setToolTipDuration(showHints ? -1 : 0);
    return form.ShowModal() == mrOk;
}

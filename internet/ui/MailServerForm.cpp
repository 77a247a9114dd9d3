/*
 * Shows the POP and SMTP server dialogs in two read-only memos, one above the other, while a
 * TMailServerWindow, core_, runs the servers and holds their logs. A log notification queues
 * ShowPOPLines or ShowSMTPLines on the window's thread, and these append what core_ hands over.
 * The constructor must build the memos and set the callbacks before it calls FormCreate, because
 * the callbacks write to the memos.
 */
#include "MailServerForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "ModuleWindowHide.h"
#include "DebugLog.h"
#include "RunState.h"
#include "SubTimer.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

TMailServerForm* MailServerForm = nullptr;

namespace {

// Empty until SetMailServerSettingsDialog installs a function; SettingsButtonClick checks for
// that.
std::function<bool(QWidget*)>& SettingsDialog()
{
    static std::function<bool(QWidget*)> dialog;
    return dialog;
}

constexpr int kMemoLines = 1000;

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name)
{
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QLatin1StringView(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setMaximumBlockCount(kMemoLines);  // the first lines go
    return memo;
}

// Converts text, or gives back the fallback when text is empty, so an application without a name
// or version leaves the defaults in core_ as they are.
QByteArray AppText(QByteArray fallback, const QString& text)
{
    return text.isEmpty() ? fallback : UnicodeToAnsi(text);
}

}  // namespace

void SetMailServerSettingsDialog(std::function<bool(QWidget* owner)> dialog)
{
    SettingsDialog() = std::move(dialog);
}

TMailServerForm::TMailServerForm(QWidget* owner, bool autoStarted, bool ownTaskbarButton)
    : TForm2(owner, autoStarted, ownTaskbarButton), core_(std::make_unique<TMailServerWindow>())
{
    setObjectName(QStringLiteral("MailServerForm"));
    setWindowTitle(QStringLiteral("Mail (POP/SMTP) Server"));
    setAttribute(Qt::WA_DeleteOnClose);
    MailServerForm = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Splitter1 = new QSplitter(Qt::Vertical, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Dragging the divider can shrink a memo's side but not collapse it out of sight.
    Splitter1->setChildrenCollapsible(false);

    POPGroupBox = new QGroupBox(QStringLiteral("POP Server dialog (Outgoing)"), Splitter1);
    POPGroupBox->setObjectName(QStringLiteral("POPGroupBox"));
    // An explicit minimum height overrides the one the layout would ask for, so either side can be
    // squeezed to a few pixels.
    POPGroupBox->setMinimumHeight(5);
    auto* popLayout = new QVBoxLayout(POPGroupBox);
    POPSettingsLabel = new QLabel(POPGroupBox);
    POPSettingsLabel->setObjectName(QStringLiteral("POPSettingsLabel"));
    POPmemo = MakeMemo(POPGroupBox, "POPmemo");
    popLayout->addWidget(POPSettingsLabel);
    popLayout->addWidget(POPmemo);

    SMTPGroupBox = new QGroupBox(QStringLiteral("SMTP Server dialog (Incoming)"), Splitter1);
    SMTPGroupBox->setObjectName(QStringLiteral("SMTPGroupBox"));
    SMTPGroupBox->setMinimumHeight(5);
    auto* smtpLayout = new QVBoxLayout(SMTPGroupBox);
    SMTPSettingsLabel = new QLabel(SMTPGroupBox);
    SMTPSettingsLabel->setObjectName(QStringLiteral("SMTPSettingsLabel"));
    SMTPmemo = MakeMemo(SMTPGroupBox, "SMTPmemo");
    smtpLayout->addWidget(SMTPSettingsLabel);
    smtpLayout->addWidget(SMTPmemo);

    BottomPanel = new QWidget(central);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottom = new QHBoxLayout(BottomPanel);
    CloseButton = new QPushButton(QStringLiteral("&Close"), BottomPanel);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    SettingsButton = new QPushButton(QStringLiteral("&Settings"), BottomPanel);
    SettingsButton->setObjectName(QStringLiteral("SettingsButton"));
    ClearBlacklistButton = new QPushButton(QStringLiteral("Clear Blacklists"), BottomPanel);
    ClearBlacklistButton->setObjectName(QStringLiteral("ClearBlacklistButton"));
    bottom->addWidget(ClearBlacklistButton);
    bottom->addStretch();
    bottom->addWidget(SettingsButton);
    bottom->addWidget(CloseButton);

    layout->addWidget(Splitter1, 1);
    layout->addWidget(BottomPanel);
    setCentralWidget(central);
    // Escape acts as a click on this button, so it hides the window whenever the caption says
    // Hide. The question in closeEvent relies on this when it mentions the "Esc" key.
    SetCancelButton(CloseButton);  // Escape
    connect(CloseButton, &QPushButton::clicked, this, &TMailServerForm::CloseButtonClick);
    connect(SettingsButton, &QPushButton::clicked, this, &TMailServerForm::SettingsButtonClick);
    connect(ClearBlacklistButton, &QPushButton::clicked, this, &TMailServerForm::ClearBlacklistButtonClick);

    Ask = [](QWidget* parent, const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn);
    };

    // FormCreate.
    core_->ProductName = AppText(core_->ProductName, QCoreApplication::applicationName());
    core_->ProductVersion = AppText(core_->ProductVersion, QCoreApplication::applicationVersion());
    // The queued call moves the work to this window's thread and returns to the notifier at once;
    // calls still waiting when the window is destroyed are dropped by Qt.
    core_->NotifyPop = [this] { QMetaObject::invokeMethod(this, &TMailServerForm::ShowPOPLines, Qt::QueuedConnection); };
    core_->NotifySmtp = [this] {
        QMetaObject::invokeMethod(this, &TMailServerForm::ShowSMTPLines, Qt::QueuedConnection);
    };
    // Unlike NotifyPop, this writes to the memo directly, so it may be called only on the window's
    // thread.
    core_->ShowPopLine = [this](const QByteArray& line) { AppendLines(POPmemo, {line}); };
    core_->ShowSmtpLine = [this](const QByteArray& line) { AppendLines(SMTPmemo, {line}); };
    core_->FormCreate();
    // Comes after FormCreate so that the caption reflects the state core_ has once it is set up.
    CloseButton->setText(core_->EitherEnabled() ? QStringLiteral("&Hide") : QStringLiteral("&Close"));
    UpdateSettingsLabels();
    RestoreWindowPlacement(this, MailServerPlacementName, wpCentre, 300, 200);
}

TMailServerForm::~TMailServerForm()
{
    // The servers stop (and their threads end) before the window goes.
    core_.reset();
    // Another window may have set the pointer since, and then it must stay.
    if (MailServerForm == this)
        MailServerForm = nullptr;
}

// Does not refresh the two settings labels; SettingsButtonClick does that itself afterwards.
void TMailServerForm::ApplySettings()
{
    core_->ApplySettings();
}

void TMailServerForm::UpdateSettingsLabels()
{
    POPSettingsLabel->setText(AnsiToUnicode(core_->PopSettingsText()));
    SMTPSettingsLabel->setText(AnsiToUnicode(core_->SmtpSettingsText()));
}

// The line goes to the log in core_, not straight into the memo.
void TMailServerForm::AddPOPLogLine(const QByteArray& text)
{
    core_->AddPopLogLine(text);
}

void TMailServerForm::AddSMTPLogLine(const QByteArray& text)
{
    core_->AddSmtpLogLine(text);
}

// An empty list changes nothing, not even the scroll position, so a queued call that finds no new
// lines does no harm.
void TMailServerForm::AppendLines(QPlainTextEdit* memo, const QByteArrayList& lines)
{
    for (const QByteArray& line : lines)
        memo->appendPlainText(AnsiToUnicode(line));
    if (!lines.isEmpty())
        memo->ensureCursorVisible();
}

void TMailServerForm::ShowPOPLines()
{
    AppendLines(POPmemo, core_->TakePopLog());
}

void TMailServerForm::ShowSMTPLines()
{
    AppendLines(SMTPmemo, core_->TakeSmtpLog());
}

// --- Buttons ------------------------------------------------------------------------------------

void TMailServerForm::CloseButtonClick()
{
    // The comparison includes the ampersand, so it must match the caption set in the constructor
    // exactly.
    if (CloseButton->text() == QStringLiteral("&Hide"))
        HideModuleWindow(this);
    else
        close();
}

void TMailServerForm::SettingsButtonClick()
{
    // Blocks a second dialog when the button is triggered again while the first is still open.
    // Being static, the flag holds across all windows of this class.
    static bool open = false;
    if (open)
        return;
    if (SettingsDialog()) {
        open = true;
        const bool ok = SettingsDialog()(this);
        open = false;
        if (ok)
            ApplySettings();
    } else {
        WriteDebugLog(2, QByteArrayLiteral("Mail server: no settings dialog installed"));
    }
    // Runs after Cancel as well, so the labels are read from core_ again whatever the outcome.
    UpdateSettingsLabels();
}

void TMailServerForm::ClearBlacklistButtonClick()
{
    core_->ClearBlacklists();
}

// --- Window events ------------------------------------------------------------------------------

void TMailServerForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Replaces the constructor's title on each show, using the product name core_ has by then.
    setWindowTitle(AnsiToUnicode(core_->ProductName + " POP/SMTP Server"));
    // Queued so that the lines are added after the show event is done; this fetches whatever the
    // logs hold even if no notification is waiting.
    QMetaObject::invokeMethod(this, &TMailServerForm::ShowPOPLines, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &TMailServerForm::ShowSMTPLines, Qt::QueuedConnection);
}

void TMailServerForm::closeEvent(QCloseEvent* event)
{
    // The question is skipped when the program or session is ending, when neither server is
    // enabled, or when Ask is empty.
    if (!MainClosing && !SessionEnding && core_->EitherEnabled() && Ask) {
        const QByteArray question = "Mail server is enabled, use the \"Hide\" button\r\n"
                                    "(or \"Esc\" key) to continue checking in the background.\r\n"
                                    "Are you sure you want to close this window?";
        if (Ask(this, question) != mrYes) {
            event->ignore();
            return;
        }
    }
    SaveWindowPlacement(this, MailServerPlacementName);
    // The window object outlives this event for a moment, so the timer, if there is one, is
    // stopped here rather than left to the destructor.
    if (core_->Timer())
        core_->Timer()->Cancel();
    TForm2::closeEvent(event);
}

void TMailServerForm::changeEvent(QEvent* event)
{
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}

void TMailServerForm::resizeEvent(QResizeEvent* event)
{
    TForm2::resizeEvent(event);
    // Each resize puts the divider back in the middle, wherever the operator had dragged it. The
    // lower side takes the odd pixel: a height of 401 gives 200 and 201, so the sizes still add
    // up.
    const int half = (Splitter1->height()) / 2;
    Splitter1->setSizes({half, Splitter1->height() - half});
}

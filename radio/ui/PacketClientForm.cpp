/*
 * Puts a Qt window around TPacketClientCore, which holds the state and does the work. User input
 * is written into the core's Controls and then passed to a core method, and SyncControls copies
 * Controls back into the widgets, so Controls is the one source of truth. Engine output reaches
 * the echo box through hooks set once the core has been created. The two free functions at the end
 * run a close that may have to wait: they refuse the first close event, poll until the work is
 * done, then close the window again.
 */
#include "PacketClientForm.h"
#include "TerminalWidgets.h"

#include "Codepage.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TPacketClientForm* PacketClientForm = nullptr;

namespace {

// Controls and the engine hold text as ANSI bytes while widgets hold Unicode; text going the other
// way passes through UnicodeToAnsi.
QString PacketClientText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

TPacketClientForm::TPacketClientForm(QWidget* owner, bool autoStarted, bool ownTaskbar)
    : TForm2(owner, autoStarted, ownTaskbar), core_(std::make_unique<TPacketClientCore>())
{
    PacketClientForm = this;
    setObjectName(QStringLiteral("PacketClientForm"));
    setWindowTitle(QStringLiteral("Packet Client"));
    // An accepted close also deletes the form, so a pointer kept past that point dangles; the
    // destructor clears the global one.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* bar = new QToolBar(this);
    addToolBar(bar);
    ConnectButton = AddTerminalButton(bar, "Connect", "Connect", true);
    DisconnectButton = AddTerminalButton(bar, "Stop", "Disconnect ", false);
    BBSbutton = AddTerminalButton(bar, "BBS", "BBS (auto-forward) mode", true);
    KeyboardButton = AddTerminalButton(bar, "Keyboard", "Keyboard (manual) mode", true);
    bar->addWidget(new QLabel(QStringLiteral("Connect to:"), bar));
    ConnectToBox = new QComboBox(bar);
    ConnectToBox->setEditable(true);
    ConnectToBox->setToolTip(QStringLiteral("Callsign to connect to"));
    ConnectToBox->setMinimumContentsLength(14);
    bar->addWidget(ConnectToBox);
    bar->addWidget(new QLabel(QStringLiteral("Connect As:"), bar));
    ConnectAsBox = new QLineEdit(bar);
    ConnectAsBox->setMaximumWidth(100);
    bar->addWidget(ConnectAsBox);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    EchoBox = new QPlainTextEdit(central);
    EchoBox->setReadOnly(true);
    KeyboardBox = new QLineEdit(central);
    layout->addWidget(EchoBox, 1);
    layout->addWidget(KeyboardBox);
    auto* group = new QGroupBox(QStringLiteral("Auto check"), central);
    auto* row = new QHBoxLayout(group);
    AutoBox = new QCheckBox(QStringLiteral("Check every"), group);
    AutoBox->setToolTip(QStringLiteral("Check this box to send and fetch mail automatically"));
    PeriodBox = new QLineEdit(QStringLiteral("000"), group);
    PeriodBox->setToolTip(QStringLiteral("Interval between mail checks"));
    PeriodBox->setMaximumWidth(50);
    AfterBox = new QLineEdit(QStringLiteral("00"), group);
    AfterBox->setToolTip(QStringLiteral("Delay after the even hour (e.g. 5 minutes past the hour)"));
    AfterBox->setMaximumWidth(40);
    CheckLabel = new QLabel(group);
    CheckLabel->setToolTip(QStringLiteral("Time remaining to next mail check"));
    CloseButton = new QPushButton(QStringLiteral("&Close"), central);
    CloseButton->setToolTip(QStringLiteral("Close this window (or hide it if auto-check is active)"));
    row->addWidget(AutoBox);
    row->addWidget(PeriodBox);
    row->addWidget(new QLabel(QStringLiteral("minutes at "), group));
    row->addWidget(AfterBox);
    row->addWidget(new QLabel(QStringLiteral("minutes after"), group));
    row->addWidget(CheckLabel, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(group, 1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);

    TPacketClientCore& core = *core_;
    core.Owner = this;
    // The core's callbacks are set after the widgets exist, because SyncControls dereferences
    // them, and before FormCreate, so they are ready if it calls them.
    core.OnControlsChanged = [this] { SyncControls(); };
    core.View.ShowError = [this](const QByteArray& text) {
        QMessageBox::critical(this, windowTitle(), PacketClientText(text));
    };
    core.View.AskYesNo = [this](const QByteArray& text) {
        if (Ask)
            return Ask(text);
        return QMessageBox::question(this, windowTitle(), PacketClientText(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // The zero timer lets the core's current call return before close() runs, since closing calls
    // back into the core. With the form as context, the call is dropped if the form goes first.
    core.View.CloseWindow = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    core.View.SetBusyCursor = [this](bool busy) {
        if (busy)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    };

    connect(ConnectButton, &QToolButton::clicked, this, [this] {
        core_->Controls.ConnectTo = UnicodeToAnsi(ConnectToBox->currentText());
        core_->ConnectButtonClick();
        SyncControls();
    });
    connect(DisconnectButton, &QToolButton::clicked, this, [this] { core_->DisconnectButtonClick(); });
    // One flag drives both mode buttons. The sync sets them to opposite states, so clicking the
    // button that is already down leaves it down.
    connect(BBSbutton, &QToolButton::clicked, this, [this] {
        core_->Controls.BBSDown = true;
        SyncControls();
    });
    connect(KeyboardButton, &QToolButton::clicked, this, [this] {
        core_->Controls.BBSDown = false;
        SyncControls();
    });
    // editTextChanged also fires on changes made by code. Without the guard, clear() in
    // SyncControls would write an empty ConnectTo into Controls just before that value is read
    // back.
    connect(ConnectToBox, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!syncing_)
            core_->Controls.ConnectTo = UnicodeToAnsi(text);
    });
    // textEdited fires for typing but not for setText, so this handler needs no syncing_ guard.
    connect(ConnectAsBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        core_->Controls.ConnectAs = UnicodeToAnsi(text);
        core_->ConnectAsBoxChange();
    });
    connect(AutoBox, &QCheckBox::clicked, this, [this](bool on) {
        core_->Controls.AutoCheck = on;
        core_->AutoBoxClick();
    });
    // Runs on each keystroke in either box. With auto-check off the values are just stored; with
    // it on, the next check is rescheduled at once.
    auto reschedule = [this] {
        core_->Controls.Period = UnicodeToAnsi(PeriodBox->text());
        core_->Controls.After = UnicodeToAnsi(AfterBox->text());
        if (core_->Controls.AutoCheck) {
            core_->ScheduleAutoCheck();
            SyncControls();
        }
    };
    connect(PeriodBox, &QLineEdit::textEdited, this, reschedule);
    connect(AfterBox, &QLineEdit::textEdited, this, reschedule);
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        // The core's caption decides between hiding and closing. Hiding keeps the form and its
        // core alive, whereas close() goes through closeEvent.
        if (core_->Controls.CloseCaption.compare("Hide", Qt::CaseInsensitive) == 0) {
            if (HasOwnTaskbarButton())
                showMinimized();
            else
                hide();
            if (Owner())
                Owner()->show();
        } else {
            close();
        }
    });
    // The line must be in the engine's buffer before the carriage return is passed on as the Enter
    // key. With no engine the typed text stays in the box.
    connect(KeyboardBox, &QLineEdit::returnPressed, this, [this] {
        if (TSessionEngine* engine = core_->Engine()) {
            engine->Keyboard().Text += UnicodeToAnsi(KeyboardBox->text());
            KeyboardBox->clear();
            engine->KeyboardBoxKeyPress('\r');
        }
    });

    core.FormCreate();
    // The engine is looked up only after FormCreate and may be null, in which case the echo hooks
    // are not set.
    if (TSessionEngine* engine = core.Engine()) {
        engine->Echo().OnAppend = [this](const QByteArray& piece, quint32) {
            // insertPlainText writes at the cursor, which the user may have moved by clicking or
            // selecting, so it is first put at the end. Appending instead would start a new
            // paragraph for every piece.
            EchoBox->moveCursor(QTextCursor::End);
            EchoBox->insertPlainText(PacketClientText(QByteArray(piece).replace("\r\n", "\n")));
        };
        engine->OnDisplayQueued = [this] {
            // The queued call runs later from the event loop in the form's thread, whatever thread
            // raised the hook. The engine is checked again because it may be gone by then.
            QMetaObject::invokeMethod(this, [this] {
                if (core_->Engine())
                    core_->Engine()->DrainDisplayQueue();
            }, Qt::QueuedConnection);
        };
    }
    RestoreWindowPlacement(this, QByteArray(PacketClientPlacementName), 0, 500, 350);
    SyncControls();
}

// The display hook captures this form, so it is detached before the core is torn down. The
// explicit reset ends the core while the child widgets still exist, as the base class destroys
// those later.
TPacketClientForm::~TPacketClientForm()
{
    if (core_ && core_->Engine())
        core_->Engine()->OnDisplayQueued = nullptr;
    core_.reset();  // releases the modem
    // A newer form may have taken over the global pointer, which then must stay.
    if (PacketClientForm == this)
        PacketClientForm = nullptr;
}

void TPacketClientForm::SyncControls()
{
    if (syncing_)
        return;
    // Blocks re-entry and tells the editTextChanged handler to ignore the changes made below.
    syncing_ = true;
    const TPacketClientControls& c = core_->Controls;
    QStringList items;
    for (const QByteArray& item : c.ConnectToItems)
        items << PacketClientText(item);
    QStringList current;
    for (int i = 0; i < ConnectToBox->count(); ++i)
        current << ConnectToBox->itemText(i);
    // Refilling only on a difference leaves an unchanged list alone. A refill also alters the edit
    // text: with items A and B and ConnectTo C, the box shows A until the next step sets C.
    if (current != items) {
        ConnectToBox->clear();
        ConnectToBox->addItems(items);
    }
    if (ConnectToBox->currentText() != PacketClientText(c.ConnectTo))
        ConnectToBox->setEditText(PacketClientText(c.ConnectTo));
    // Setting the text moves the cursor to the end, so equal text is left alone while the user
    // types in the middle.
    if (ConnectAsBox->text() != PacketClientText(c.ConnectAs))
        ConnectAsBox->setText(PacketClientText(c.ConnectAs));
    PeriodBox->setText(PacketClientText(c.Period));
    AfterBox->setText(PacketClientText(c.After));
    AutoBox->setChecked(c.AutoCheck);
    CheckLabel->setText(PacketClientText(c.CheckLabel));
    ConnectButton->setEnabled(c.ConnectEnabled);
    ConnectButton->setChecked(c.ConnectDown);
    DisconnectButton->setEnabled(c.DisconnectEnabled);
    BBSbutton->setChecked(c.BBSDown);
    KeyboardButton->setChecked(!c.BBSDown);
    CloseButton->setText(c.CloseCaption == "Hide" ? QStringLiteral("Hide") : QStringLiteral("&Close"));
    syncing_ = false;
}

void TPacketClientForm::closeEvent(QCloseEvent* event)
{
    if (HandlePacketClose(this, event, closeState_, QByteArray(PacketClientPlacementName), *core_))
        TForm2::closeEvent(event);
}

// Returns true when the window may close now. If beginClose returns false, the event stays
// ignored, the timer repeats step until it returns true, Done is set, and the second close()
// passes at the first test. The state is captured by reference, so it must live as long as the
// window.
bool HandlePacketCloseRequest(QWidget* window, QCloseEvent* event, TPacketCloseState& state,
                              const QByteArray& placementName, const std::function<bool(bool ending)>& query,
                              const std::function<bool()>& beginClose, std::function<bool()> step)
{
    if (state.Done)
        return true;
    // While the question is open or the close waits for disconnects, a further close request is
    // ignored: the close is never entered twice.
    event->ignore();
    if (state.Closing || state.Querying)
        return false;
    // A message box runs its own event loop, so another close event can arrive before query
    // returns. A refusal leaves Closing false, and a later close asks again.
    state.Querying = true;
    const bool go = query(MainClosing.load() || SessionEnding.load());
    state.Querying = false;
    if (!go)
        return false;
    state.Closing = true;
    SaveWindowPlacement(window, placementName);
    if (!beginClose()) {
        StartPacketCloseSteps(window, std::move(step), [window, &state] {
            state.Done = true;
            window->close();
        });
        return false;
    }
    state.Done = true;
    // Undoes the earlier ignore(), which would otherwise keep the window open.
    event->accept();
    return true;
}

// Calls step once per interval, the first time after one full interval, until it returns true,
// then calls done once. The window owns the timer, so destroying the window ends the polling.
void StartPacketCloseSteps(QWidget* window, std::function<bool()> step, std::function<void()> done)
{
    auto* timer = new QTimer(window);
    timer->setObjectName(QStringLiteral("CloseStepTimer"));
    timer->setInterval(PacketCloseStepMs);
    QObject::connect(timer, &QTimer::timeout, window, [timer, step = std::move(step), done = std::move(done)] {
        if (!step())
            return;
        timer->stop();
        // Deletion is deferred because this lambda, which holds done, belongs to the timer's
        // connection and is still running.
        timer->deleteLater();
        done();
    });
    timer->start();
}

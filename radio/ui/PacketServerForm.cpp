/*
 * Builds a window with one tab per packet channel plus a status tab 0, as a thin view over the
 * core object it owns. Input goes down: a widget handler writes into its page's record, sets the
 * active page where the core call takes no page number, and calls the core. State comes back
 * through the core's callbacks and SyncControls, which copies the records into the widgets. The
 * constructor must build the pages first, then set the callbacks, then call FormCreate, and only
 * then hook the session engines.
 */
#include "PacketServerForm.h"
#include "PacketClientForm.h"
#include "TerminalWidgets.h"

#include "Codepage.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TPacketServerForm* PacketServerForm = nullptr;

namespace {

QString PacketServerText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

TPacketServerForm::TPacketServerForm(QWidget* owner, bool autoStarted, bool ownTaskbar)
    : TForm2(owner, autoStarted, ownTaskbar), core_(std::make_unique<TPacketServerCore>())
{
    PacketServerForm = this;
    setObjectName(QStringLiteral("PacketServerForm"));
    setWindowTitle(QStringLiteral("PacketServer"));
    // An accepted close deletes the window, so a pointer to it must not be kept past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    layout->addWidget(PageControl, 1);
    CloseButton = new QPushButton(QStringLiteral("&Hide"), central);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    // The loop includes PacketServerChannels, so tab index, PageWidgets index and core page index
    // are the same n everywhere.
    for (int n = 0; n <= PacketServerChannels; ++n)
        PageControl->addTab(BuildPage(n), n == 0 ? QStringLiteral("Status") : QStringLiteral("Chan %1").arg(n));

    TPacketServerCore& core = *core_;
    core.Owner = this;
    core.AutoStarted = autoStarted;
    // Set before FormCreate, so that a change the core reports while it starts already finds its
    // handler.
    core.OnControlsChanged = [this] { SyncControls(); };
    core.View.ShowError = [this](const QByteArray& text) {
        QMessageBox::critical(this, windowTitle(), PacketServerText(text));
    };
    core.View.AskYesNo = [this](const QByteArray& text) {
        if (Ask)
            return Ask(text);
        return QMessageBox::question(this, windowTitle(), PacketServerText(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // The zero timer lets the core's call return before the close begins, since a close can end in
    // deleting the core.
    core.View.CloseWindow = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    core.View.ShowPage = [this](int page) { PageControl->setCurrentIndex(page); };
    // Connected only after the tabs exist: adding the first tab also emits this signal, and the
    // core should not take that for a page choice.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int page) { core_->ActivePage = page; });
    // Minimizes instead of closing, so neither the close question nor the close steps run.
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        showMinimized();
        if (Owner())
            Owner()->show();
    });

    core.FormCreate();
    for (int n = 0; n <= PacketServerChannels; ++n) {
        TSessionEngine* engine = core.Pages[size_t(n)].Engine.get();
        if (!engine)
            continue;
        QPlainTextEdit* echo = PageWidgets[n].Echo;
        // insertPlainText writes at the cursor, which the user may have moved by clicking, hence
        // the move to the end. The piece is copied because replace edits in place: "ab\r\ncd" goes
        // in as "ab\ncd".
        engine->Echo().OnAppend = [echo](const QByteArray& piece, quint32) {
            echo->moveCursor(QTextCursor::End);
            echo->insertPlainText(PacketServerText(QByteArray(piece).replace("\r\n", "\n")));
        };
        // The queued call runs the drain from the window's event loop, not inside the engine's
        // notification. With this window as context, a pending call is dropped when the window is
        // destroyed.
        engine->OnDisplayQueued = [this, engine] {
            QMetaObject::invokeMethod(this, [engine] { engine->DrainDisplayQueue(); }, Qt::QueuedConnection);
        };
    }
    RestoreWindowPlacement(this, QByteArray(PacketServerPlacementName), 0, 560, 400);
    SyncControls();
}

TPacketServerForm::~TPacketServerForm()
{
    // Cutting the notices first keeps the teardown from queueing a drain for an engine about to
    // go. The core is then destroyed while the echo boxes still exist, as child widgets are
    // deleted later, in the base destructor.
    if (core_) {
        for (TPacketServerPage& page : core_->Pages)
            if (page.Engine)
                page.Engine->OnDisplayQueued = nullptr;
    }
    core_.reset();
    // Cleared only if it still names this window, so a newer one keeps its entry.
    if (PacketServerForm == this)
        PacketServerForm = nullptr;
}

// Page 0 gets just the echo box. Its other PageWidgets pointers stay null, so loops that touch
// them must start at 1, as SyncControls does.
QWidget* TPacketServerForm::BuildPage(int n)
{
    auto* page = new QWidget(PageControl);
    auto* layout = new QVBoxLayout(page);
    TPageWidgets& w = PageWidgets[n];
    if (n > 0) {
        auto* bar = new QToolBar(page);
        w.Connect = AddTerminalButton(bar, "Connect", "Connect", true);
        QToolButton* disconnectButton = AddTerminalButton(bar, "Stop", "Disconnect ", false);
        w.BBS = AddTerminalButton(bar, "BBS", "BBS (auto-forward) mode", true);
        w.KeyboardMode = AddTerminalButton(bar, "Keyboard", "Keyboard (manual) mode", true);
        bar->addWidget(new QLabel(QStringLiteral("Connect to:"), bar));
        w.ConnectTo = new QComboBox(bar);
        w.ConnectTo->setEditable(true);
        w.ConnectTo->setToolTip(QStringLiteral("Callsign to connect to"));
        w.ConnectTo->setMinimumContentsLength(14);
        bar->addWidget(w.ConnectTo);
        bar->addWidget(new QLabel(QStringLiteral("Connect As:"), bar));
        w.ConnectAs = new QLineEdit(bar);
        w.ConnectAs->setMaximumWidth(100);
        bar->addWidget(w.ConnectAs);
        layout->addWidget(bar);
        // ConnectButtonClick takes no page, so ActivePage is set first. The closing sync sets the
        // button to the core's ConnectDown, whatever the click did to it.
        connect(w.Connect, &QToolButton::clicked, this, [this, n] {
            core_->ActivePage = n;
            core_->Pages[size_t(n)].ConnectTo = UnicodeToAnsi(PageWidgets[n].ConnectTo->currentText());
            core_->ConnectButtonClick();
            SyncControls();
        });
        connect(disconnectButton, &QToolButton::clicked, this, [this, n] {
            core_->ActivePage = n;
            core_->DisconnectButtonClick();
        });
        // Both mode buttons mirror one flag. The sync presses one and releases the other, even
        // after a click on the button already down.
        connect(w.BBS, &QToolButton::clicked, this, [this, n] {
            core_->Pages[size_t(n)].BBSDown = true;
            SyncControls();
        });
        connect(w.KeyboardMode, &QToolButton::clicked, this, [this, n] {
            core_->Pages[size_t(n)].BBSDown = false;
            SyncControls();
        });
        // Refilling the list in SyncControls also emits this signal, with an empty text on clear.
        // Without the guard that would overwrite the record before it is shown again.
        connect(w.ConnectTo, &QComboBox::editTextChanged, this, [this, n](const QString& text) {
            if (!syncing_)
                core_->Pages[size_t(n)].ConnectTo = UnicodeToAnsi(text);
        });
        // textEdited fires for typing but not for setText, so no syncing_ test is needed.
        connect(w.ConnectAs, &QLineEdit::textEdited, this, [this, n](const QString& text) {
            core_->ActivePage = n;
            core_->Pages[size_t(n)].ConnectAs = UnicodeToAnsi(text);
            core_->ConnectAsBoxChange();
        });
    }
    w.Echo = new QPlainTextEdit(page);
    w.Echo->setReadOnly(true);
    layout->addWidget(w.Echo, 1);
    if (n > 0) {
        w.Keyboard = new QLineEdit(page);
        layout->addWidget(w.Keyboard);
        connect(w.Keyboard, &QLineEdit::returnPressed, this, [this, n] {
            TSessionEngine* engine = core_->Pages[size_t(n)].Engine.get();
            if (!engine)
                return;
            // The line is appended to text already waiting in the engine, and the carriage return
            // is passed as a separate key press.
            engine->Keyboard().Text += UnicodeToAnsi(PageWidgets[n].Keyboard->text());
            PageWidgets[n].Keyboard->clear();
            engine->KeyboardBoxKeyPress('\r');
        });
    }
    return page;
}

void TPacketServerForm::SyncControls()
{
    if (syncing_)
        return;
    syncing_ = true;
    for (int n = 1; n <= PacketServerChannels; ++n) {
        const TPacketServerPage& page = core_->Pages[size_t(n)];
        TPageWidgets& w = PageWidgets[n];
        PageControl->setTabText(n, PacketServerText(page.Caption));
        PageControl->tabBar()->setTabTextColor(n, page.Highlighted ? QColor(Qt::red) : QColor());
        w.Connect->setChecked(page.ConnectDown);
        w.BBS->setChecked(page.BBSDown);
        w.KeyboardMode->setChecked(!page.BBSDown);
        QStringList items;
        for (const QByteArray& item : page.ConnectToItems)
            items << PacketServerText(item);
        QStringList current;
        for (int i = 0; i < w.ConnectTo->count(); ++i)
            current << w.ConnectTo->itemText(i);
        // An unchanged list is left alone, because clear also wipes the edit field and refilling
        // selects the first item. The record's text is put back just below.
        if (current != items) {
            w.ConnectTo->clear();
            w.ConnectTo->addItems(items);
        }
        if (w.ConnectTo->currentText() != PacketServerText(page.ConnectTo))
            w.ConnectTo->setEditText(PacketServerText(page.ConnectTo));
        // Compared first, since setting the same text would move the cursor while the user types.
        if (w.ConnectAs->text() != PacketServerText(page.ConnectAs))
            w.ConnectAs->setText(PacketServerText(page.ConnectAs));
    }
    syncing_ = false;
}

void TPacketServerForm::closeEvent(QCloseEvent* event)
{
    if (HandlePacketClose(this, event, closeState_, QByteArray(PacketServerPlacementName), *core_))
        TForm2::closeEvent(event);
}

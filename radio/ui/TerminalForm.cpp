/*
 * Puts a window over TTerminalCore, which keeps the link state and, in its Controls, the wanted
 * state of the buttons, boxes and panels. User actions are written to Controls or passed straight
 * to core methods, and SyncControls copies Controls back to the widgets, with syncing_ keeping
 * that copy from being taken for input. The core reaches back through callbacks that the
 * constructor installs. UpdateStatusBar reads the modem and the radio thread to fill the three
 * status panels. Closing goes in steps: closeEvent asks first, deletes the windows that use the
 * modem, and lets the core finish before the window goes.
 */
#include "TerminalForm.h"
#include "TerminalWidgets.h"

#include "AmplitudeForm.h"
#include "AutocallSchedule.h"
#include "FrequencyControlForm.h"
#include "SpectrumForm.h"
#include "PropagationForm.h"
#include "PropagationThread.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "ModeNames.h"
#include "RadioControlThread.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"
#include "TerminalAutocall.h"
#include "TerminalCloseForm.h"
#include "TerminalCommLoss.h"
#include "TerminalGps.h"
#include "TerminalStatus.h"
#include "SessionEngine.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

// The open terminal, or null. The constructor sets it, and the destructor clears it only when it
// still points to the form being destroyed.
TTerminalForm* TerminalForm = nullptr;

namespace {

// Panel 1: the link text with the speed bar in the right half; the text shows in the bar's colour
// where it runs over the bar.
class TTerminalSpeedPanel : public QLabel
{
public:
    using QLabel::QLabel;
    // The speed values last handed over by UpdateStatusBar, which calls update() when either of
    // them changes.
    int Level = 0;
    int MaxLevel = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const int half = area.width() / 2;
        const int barWidth = TerminalSpeedBarWidth(Level, MaxLevel, half);
        // The bar is right-aligned. QRect::right() is the last pixel inside the rectangle, hence
        // the + 1: with an area from 0 to 199 and a bar 40 wide, it starts at 160 and ends at 199.
        const QRect bar(area.right() + 1 - barWidth, area.top(), barWidth, area.height());
        const QColor face = palette().color(QPalette::Button);
        QColor barColour = face;
        // The colour is chosen from the label's own text, so text and bar cannot disagree. With
        // tbcFace the bar keeps the panel's background colour and does not stand out.
        switch (TerminalSpeedBarColour(text().toLatin1())) {
        case tbcRed: barColour = Qt::red; break;
        case tbcYellow: barColour = Qt::yellow; break;
        case tbcLime: barColour = QColor(0, 255, 0); break;
        case tbcFace: break;
        }
        const QRect left(area.left(), area.top(), bar.left() - area.left(), area.height());
        painter.fillRect(left, face);
        painter.fillRect(bar, barColour);
        painter.setPen(palette().color(QPalette::ButtonText));
        // The text is drawn twice from the same origin, once clipped to each side of the bar's
        // edge, so a letter lying across the edge joins up without a gap.
        painter.setClipRect(left);
        painter.drawText(area.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        painter.setClipRect(bar);
        painter.drawText(area.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// Panel 2: the connect status; on an encrypted link a lock picture before "Connected ..." texts.
class TTerminalConnectPanel : public QLabel
{
public:
    using QLabel::QLabel;
    // Set by UpdateStatusBar. While false, the panel paints as a plain QLabel.
    bool Lock = false;

    // The lock picture: a shackle over a body, on a transparent ground.
    static QPixmap LockImage(int size)
    {
        QPixmap image(size, size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The picture is laid out on a 16 by 16 grid and scaled by this unit. At size 12 a unit is
        // 0.75 pixels, which makes the lock's body 9 wide and 6 high.
        const qreal unit = size / 16.0;
        painter.setPen(QPen(QColor(96, 96, 96), 2 * unit));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse. Its ends lie at grid height 6, where the two straight legs take over.
        painter.drawArc(QRectF(4 * unit, 1 * unit, 8 * unit, 10 * unit), 0, 180 * 16);
        painter.drawLine(QPointF(4 * unit, 6 * unit), QPointF(4 * unit, 8 * unit));
        painter.drawLine(QPointF(12 * unit, 6 * unit), QPointF(12 * unit, 8 * unit));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(218, 165, 32));
        // Drawn last, since the body begins at grid height 7 and has to cover the ends of the
        // legs, which reach down to 8.
        painter.drawRoundedRect(QRectF(2 * unit, 7 * unit, 12 * unit, 8 * unit), unit, unit);
        return image;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!Lock) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect area = contentsRect();
        const QPixmap image = LockImage(qMin(16, area.height()));
        // Centred vertically: in a panel 20 pixels high the 16 pixel picture starts 2 pixels down.
        // In a lower panel the picture shrinks to the panel's height.
        painter.drawPixmap(area.left(), area.top() + (area.height() - image.height()) / 2, image);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area.adjusted(image.width() + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The core keeps its text as byte strings in the ANSI code page. Text for a widget goes through
// here, and what the user enters goes back through UnicodeToAnsi.
QString U(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

// The order matters. The widgets and menus exist before the callbacks are set, because
// SyncControls and UpdateStatusBar use them without null checks, and the callbacks are set before
// FormCreate so that the core can already use them there. The modem start is only posted, and runs
// once the event loop is reached.
TTerminalForm::TTerminalForm(QWidget* owner, bool autoStarted)
    : TForm2(owner, autoStarted, false), core_(std::make_unique<TTerminalCore>())
{
    autocall_ = std::make_unique<TTerminalAutocall>(*core_, AutocallSchedule);
    commLoss_ = std::make_unique<TTerminalCommLoss>(*core_);
    gps_ = std::make_unique<TTerminalGps>(*core_);
    gps_->FixStored = [] {
        // Looked up at each fix, so the seam may be set or removed after the terminal was opened.
        if (TerminalSeams().PositionFixed)
            TerminalSeams().PositionFixed();
    };
    TerminalForm = this;
    setObjectName(QStringLiteral("TerminalForm"));
    setWindowTitle(QStringLiteral("Terminal"));
    // An accepted close also deletes the form, so a pointer to it must not be used after the
    // window has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    BuildWidgets();
    BuildMenus();
    {
        const QByteArray text =
            UserIni ? UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Terminal Font"), {}) : QByteArray();
        // The echo box's own font is the base. Without a stored setting it stays as it is, and an
        // empty name or a size not above 0 keeps that part of it, while bold and italic are taken
        // as stored.
        QFont font = EchoBox->font();
        if (!text.trimmed().isEmpty()) {
            const TTerminalFontSetting setting = ParseTerminalFont(text);
            if (!setting.Name.isEmpty())
                font.setFamily(U(setting.Name));
            if (setting.Size > 0)
                font.setPointSize(setting.Size);
            font.setBold(setting.Bold);
            font.setItalic(setting.Italic);
        }
        // Also called when nothing was stored, which gives the keyboard box the same font as the
        // echo box.
        ApplyTerminalFont(font);
    }

    TTerminalCore& core = *core_;
    core.Owner = this;
    core.AutoStarted = autoStarted;
    core.OnControlsChanged = [this] { SyncControls(); };
    // The propagation window can open and close independently of this form, so the pointer is
    // tested at each call.
    core.OnPropagationSelect = [](const QByteArray& system, const QByteArray& station, const QByteArray& frequency) {
        if (PropagationForm)
            PropagationForm->SelectStation(system, station, frequency);
    };
    // The four question callbacks share AskBox. Each compares the answer with the one button that
    // means yes, so whatever else comes back counts as a refusal.
    core.View.ShowError = [this](const QByteArray& text) { AskBox(text, QMessageBox::Ok); };
    core.View.AskOkIgnore = [this](const QByteArray& text) {
        return AskBox(text, QMessageBox::Ok | QMessageBox::Ignore) == QMessageBox::Ok;
    };
    core.View.AskYesNo = [this](const QByteArray& text) {
        return AskBox(text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    core.View.AskOkCancel = [this](const QByteArray& text) {
        return AskBox(text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    core.View.InputQuery = [this](const QByteArray& caption, const QByteArray& prompt, QByteArray& value) {
        // An installed Ask answers for the dialog but returns no text, so value stays what the
        // caller passed in.
        if (Ask)
            return Ask(caption + '\n' + prompt, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
        bool ok = false;
        const QString text = QInputDialog::getText(this, U(caption), U(prompt), QLineEdit::Normal, U(value), &ok);
        // On Cancel the caller's value is left untouched, and false tells it so.
        if (ok)
            value = UnicodeToAnsi(text);
        return ok;
    };
    // Closing is put off to the event loop, so the core method that asked for it returns before
    // closeEvent starts to take things down. With this as context, the call is dropped if the form
    // is destroyed first.
    core.View.CloseWindow = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    core.View.SetBusyCursor = [this](bool busy) {
        if (busy)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    };
    core.View.StationBoxFocused = [this] { return StationBox->hasFocus(); };
    autocall_->Install();
    commLoss_->Install();
    gps_->Install();
    gps_->DataInputOpen = [] { return TerminalSeams().DataInputOpen && TerminalSeams().DataInputOpen(); };
    commLoss_->AskCommLoss = [this](const QByteArray& text, bool& ticked) {
        // An installed Ask leaves ticked as the caller set it, since there is no check box to
        // read.
        if (Ask)
            return Ask(text, QMessageBox::Ok | QMessageBox::Ignore) == QMessageBox::Ok;
        QMessageBox box(QMessageBox::Critical, windowTitle(), U(text), QMessageBox::Ok | QMessageBox::Ignore, this);
        auto* check = new QCheckBox(QString::fromLatin1(CommLossCheckBoxText), &box);
        box.setCheckBox(check);
        const bool ok = box.exec() == QMessageBox::Ok;
        // Read after exec() whichever button was pressed, so a tick counts with Ignore as well.
        // The box is on the stack, so its check box still exists here.
        ticked = check->isChecked();
        return ok;
    };
    core.Hooks.ShowCloseCountdown = [this] { ShowCloseCountdown(); };
    core.Hooks.UpdateStatusBar = [this] { UpdateStatusBar(); };

    core.FormCreate();
    TSessionEngine& engine = core.Engine();
    engine.Echo().OnAppend = [this](const QByteArray& piece, quint32) {
        // insertPlainText writes at the text cursor, which the user moves by clicking or by
        // selecting text to copy. Without this step, new text would land in the middle of the old.
        EchoBox->moveCursor(QTextCursor::End);
        EchoBox->insertPlainText(U(QByteArray(piece).replace("\r\n", "\n")));
    };
    engine.OnDisplayQueued = [this] {
        // Queued, so the drain runs from the form's event loop and not inside the engine call that
        // reported the text. Qt drops the posted call if the form is destroyed first.
        QMetaObject::invokeMethod(this, [this] { core_->Engine().DrainDisplayQueue(); }, Qt::QueuedConnection);
    };
    // closeEvent saves the placement under the same name.
    RestoreWindowPlacement(this, QByteArray(TerminalPlacementName), 0, 400, 300);
    SyncControls();
    // The modem starts once the window is up.
    QMetaObject::invokeMethod(this, [this] { StartModem(); }, Qt::QueuedConnection);
}

TTerminalForm::~TTerminalForm()
{
    // Taken away first, so that an engine shutting down posts no more display work to a window
    // being destroyed.
    if (core_ && core_->Engine().OnDisplayQueued)
        core_->Engine().OnDisplayQueued = nullptr;
    // Only a countdown belonging to this terminal is deleted. Its destructor clears the global
    // pointer.
    if (TerminalCloseForm && TerminalCloseForm->parent() == this)
        delete TerminalCloseForm;
    core_.reset();  // releases the modem
    if (TerminalForm == this)
        TerminalForm = nullptr;
}

// Creates the widgets and connects them to the core. Their starting state is not set here: the
// constructor ends with SyncControls, which fills them from Controls.
void TTerminalForm::BuildWidgets()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    addToolBar(ToolBar);
    ConnectButton = AddTerminalButton(ToolBar, "Connect", "Connect", true);
    DisconnectButton = AddTerminalButton(ToolBar, "Stop", "Disconnect", false);
    TuneButton = AddTerminalButton(ToolBar, "Tune", "Tune", false);
    BBSbutton = AddTerminalButton(ToolBar, "BBS", "BBS forwarding mode", true);
    KeyboardButton = AddTerminalButton(ToolBar, "Keyboard", "Keyboard dialog mode", true);
    CloseButton = AddTerminalButton(ToolBar, "Close", "Close when done", true);
    AutocallButton = AddTerminalButton(ToolBar, "Auto", "Autocall", true);
    SystemBox = new QComboBox(ToolBar);
    StationBox = new QComboBox(ToolBar);
    FreqBox = new QComboBox(ToolBar);
    for (QComboBox* box : {SystemBox, StationBox, FreqBox}) {
        box->setEditable(true);
        box->setMinimumContentsLength(10);
        ToolBar->addWidget(box);
    }
    ToolBar->addWidget(new QLabel(QStringLiteral("MAX size:"), ToolBar));
    DeferLimitBox = new QLineEdit(QStringLiteral("000"), ToolBar);
    DeferLimitBox->setMaximumWidth(60);
    ToolBar->addWidget(DeferLimitBox);
    ToolBar->addWidget(new QLabel(QStringLiteral("KB"), ToolBar));
    IndexButton = AddTerminalButton(ToolBar, "Index", "Message index (F6)", false);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    EchoBox = new QPlainTextEdit(central);
    EchoBox->setReadOnly(true);
    KeyboardBox = new QLineEdit(central);
    layout->addWidget(EchoBox, 1);
    layout->addWidget(KeyboardBox);
    setCentralWidget(central);
    for (int i = 0; i < 3; ++i) {
        // The panel types are tied to their index: UpdateStatusBar casts panel 1 to the speed
        // panel and panel 2 to the connect panel without checking. Changing the order here means
        // changing it there too.
        Panels[i] = i == 1 ? new TTerminalSpeedPanel(this) : i == 2 ? new TTerminalConnectPanel(this) : new QLabel(this);
        // Panel 0 takes three shares of the width and the others one each, so of 500 pixels to
        // share out it gets about 300.
        statusBar()->addWidget(Panels[i], i == 0 ? 3 : 1);
    }

    connect(ConnectButton, &QToolButton::clicked, this, [this] { core_->ConnectButtonClick(); });
    connect(IndexButton, &QToolButton::clicked, this, [this] { IndexButtonClick(); });
    connect(DisconnectButton, &QToolButton::clicked, this, [this] { core_->DisconnectButtonClick(); });
    // Tuning follows the button: it starts on press and ends on release, which is why clicked is
    // not used.
    connect(TuneButton, &QToolButton::pressed, this, [this] { core_->TuneButtonDown(); });
    connect(TuneButton, &QToolButton::released, this, [this] { core_->TuneButtonUp(); });
    connect(BBSbutton, &QToolButton::clicked, this, [this] { SelectBBSMode(); });
    connect(KeyboardButton, &QToolButton::clicked, this, [this] { SelectKeyboardMode(); });
    // toggled also fires when SyncControls sets the button, but then it only writes back the value
    // it was just given.
    connect(CloseButton, &QToolButton::toggled, this, [this](bool on) { core_->Controls.CloseDown = on; });
    connect(AutocallButton, &QToolButton::clicked, this, [this] {
        if (!syncing_)
            autocall_->AutocallEnabledClick();
    });
    // textActivated reports the user's choice, not changes made by the program. SystemBoxChange
    // takes no argument, so the chosen text has to be in Controls before the call. The station and
    // frequency boxes work the same way.
    connect(SystemBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (syncing_)
            return;
        core_->Controls.SystemBox.Text = UnicodeToAnsi(text);
        core_->SystemBoxChange();
    });
    connect(StationBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (syncing_)
            return;
        core_->Controls.StationBox.Text = UnicodeToAnsi(text);
        core_->StationBoxChange();
    });
    connect(FreqBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (syncing_)
            return;
        core_->Controls.FreqBox.Text = UnicodeToAnsi(text);
        core_->FreqBoxChange();
    });
    // textEdited is sent for typing but not for setText(), so the text SyncControls puts in does
    // not come back here. The hint is worked out again at each keystroke.
    connect(DeferLimitBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        core_->Controls.DeferText = UnicodeToAnsi(text);
        core_->Controls.DeferHint = DeferLimitHint(core_->Controls.DeferText);
        DeferLimitBox->setToolTip(U(core_->Controls.DeferHint));
    });
    connect(KeyboardBox, &QLineEdit::returnPressed, this, [this] {
        TSessionEngine& engine = core_->Engine();
        // The line is added to the engine's keyboard text before the carriage return is passed on,
        // so the return finds it complete. With that text empty, typing 73 and Return leaves "73"
        // there and then sends '\r'.
        engine.Keyboard().Text += UnicodeToAnsi(KeyboardBox->text());
        KeyboardBox->clear();
        engine.KeyboardBoxKeyPress('\r');
    });
}

// Builds the menus. Most check marks and enabled states are not kept up to date while a menu is
// closed: handlers on aboutToShow read them from the core each time the menu opens.
void TTerminalForm::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Save"), this, [this] { core_->Engine().SaveCapture(); });
    file->addAction(QStringLiteral("E&xit"), this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("&Copy"), this, [this] { EchoBox->copy(); });
    edit->addAction(QStringLiteral("&Paste"), this, [this] {
        const QString text = QApplication::clipboard()->text();
        // Pasting works only into the keyboard box, and only while it has the focus, because the
        // echo box is read-only.
        if (!KeyboardBox->hasFocus() || text.isEmpty())
            return;
        KeyboardBox->insert(text);
    });
    // Empties the two widgets only. Text the engine already holds is not touched here.
    edit->addAction(QStringLiteral("C&lear All"), this, [this] {
        KeyboardBox->clear();
        EchoBox->clear();
    });
    edit->addAction(QStringLiteral("F&ont"), this, [this] {
        // Window-modal: no nested event loop while the terminal runs its links.
        auto* dialog = new QFontDialog(EchoBox->font(), this);
        dialog->setObjectName(QStringLiteral("FontDialog1"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // fontSelected comes only when the dialog is accepted, so cancelling changes neither the
        // boxes nor the stored setting.
        connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont& font) {
            ApplyTerminalFont(font);
            TTerminalFontSetting setting;
            setting.Name = UnicodeToAnsi(font.family());
            // pointSize() is -1 for a font sized in pixels. The constructor takes over only a size
            // above 0 when it reads the setting back.
            setting.Size = font.pointSize();
            setting.Bold = font.bold();
            setting.Italic = font.italic();
            if (UserIni)
                UserIni->WriteString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Terminal Font"), FormatTerminalFont(setting));
        });
        dialog->open();
    });
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolBar = view->addAction(QStringLiteral("&ToolBar"));
    toolBar->setCheckable(true);
    toolBar->setChecked(true);
    // The choice is stored in Controls and then applied by SyncControls. Hiding the tool bar
    // directly would be undone at the next sync.
    connect(toolBar, &QAction::toggled, this, [this](bool on) {
        core_->Controls.ToolbarVisible = on;
        SyncControls();
    });
    QAction* statusBarItem = view->addAction(QStringLiteral("&StatusBar"));
    statusBarItem->setCheckable(true);
    statusBarItem->setChecked(true);
    connect(statusBarItem, &QAction::toggled, this, [this](bool on) {
        core_->Controls.StatusbarVisible = on;
        SyncControls();
    });
    view->addAction(QStringLiteral("&Message/Index"), QKeySequence(Qt::Key_F6), this, [this] { IndexButtonClick(); });
    QAction* spectrum = view->addAction(QStringLiteral("&Spectrum"), this, [this] {
        // The receive frequency is handed over only when the window is created. A window that is
        // already open is just brought to the front and keeps its own frequency.
        if (!spectrum_) {
            auto* spectrum = new TSpectrumForm(this, core_->Decoder, core_->Trx());
            spectrum->TakeOpeningFrequency(core_->RxFrequency);
            spectrum_ = spectrum;
        }
        spectrum_->show();
        spectrum_->raise();
    });
    spectrum->setObjectName(QStringLiteral("Spectrum1"));
    connect(view, &QMenu::aboutToShow, this, [this, spectrum] {
        // The decoder can be absent, so it is tested before HasSpectrum() is called.
        spectrum->setEnabled(core_->Decoder && core_->ModemInitialised && core_->Decoder->HasSpectrum());
    });
    QAction* linkMessages = view->addAction(QStringLiteral("Show &Link messages"));
    linkMessages->setCheckable(true);
    connect(view, &QMenu::aboutToShow, this, [this, linkMessages] { linkMessages->setChecked(core_->ShowLinkMessages); });
    connect(linkMessages, &QAction::triggered, this, [this] {
        // The core's flag is flipped rather than the check mark read. Both agree, since the mark
        // was set from the flag when the menu opened. The new value then goes to the running
        // driver, if there is one, and to the settings.
        core_->ShowLinkMessages = !core_->ShowLinkMessages;
        if (core_->Decoder)
            core_->Decoder->ShowLinkMessages = core_->ShowLinkMessages;
        // Where the driver reads it when the modem is next opened (and the advanced modem settings show it).
        if (CommonIni)
            CommonIni->WriteBool(QByteArrayLiteral("Hardware"), QByteArrayLiteral("ShowLinkMessages"), core_->ShowLinkMessages);
    });

    ControlMenu = menuBar()->addMenu(QStringLiteral("&Control"));
    QAction* scan = ControlMenu->addAction(QStringLiteral("Frequency &Scan"), this, [this] { autocall_->ScanFrequenciesClick(); });
    scan->setCheckable(true);
    QAction* autocall = ControlMenu->addAction(QStringLiteral("Autocall &Enabled"), this, [this] { autocall_->AutocallEnabledClick(); });
    autocall->setCheckable(true);
    QAction* monitoring = ControlMenu->addAction(QStringLiteral("&Monitoring Enabled"));
    monitoring->setCheckable(true);
    // triggered comes from the user's action and not from setChecked(), so refreshing the mark
    // when the menu opens neither switches the modem nor writes the setting.
    connect(monitoring, &QAction::triggered, this, [this](bool on) {
        core_->Controls.MonitoringEnabled = on;
        if (core_->Decoder)
            core_->Decoder->SetListenMode(on);
        // The choice is stored with the selected system, so it is saved only while a system with a
        // settings file is loaded.
        if (core_->SystemEntry && core_->SystemEntry->SystemIni)
            core_->SystemEntry->SystemIni->WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Monitoring Enabled"), on);
    });
    ControlMenu->addAction(QStringLiteral("&BBS Forwarding mode"), this, [this] { SelectBBSMode(); });
    ControlMenu->addAction(QStringLiteral("Keyboard &Dialog Mode"), this, [this] { SelectKeyboardMode(); });
    QAction* radioTest = ControlMenu->addAction(QStringLiteral("&Radio Test"), this, [this] {
        if (!radioTest_)
            radioTest_ = new TRadioTestForm(this, core_->Trx());
        radioTest_->show();
        radioTest_->raise();
    });
    radioTest->setObjectName(QStringLiteral("RadioControlTest1"));
    QAction* amplitude = ControlMenu->addAction(QStringLiteral("&Set PTC-II Amplitude"), this, [this] {
        // The decoder may have gone since the menu last set this item's enabled state, so it is
        // tested again.
        if (!core_->Decoder)
            return;
        if (!AmplitudeWindow) {
            AmplitudeWindow = new TAmplitudeForm(this, core_->Decoder, core_->Trx(), core_->TxFrequency, core_->SystemCallsign());
            // Amplitudes applied in that window also become the core's defaults.
            AmplitudeWindow->Applied = [this](const QByteArray& fsk, const QByteArray& psk) {
                core_->DefaultFskAmplitude = fsk;
                core_->DefaultPskAmplitude = psk;
            };
        }
        AmplitudeWindow->show();
        AmplitudeWindow->raise();
    });
    amplitude->setObjectName(QStringLiteral("SetAmplitude1"));
    QAction* closeWhenDone = ControlMenu->addAction(QStringLiteral("&Close when done"));
    closeWhenDone->setCheckable(true);
    connect(closeWhenDone, &QAction::triggered, this, [this](bool on) {
        core_->Controls.CloseDown = on;
        SyncControls();
    });
    // Brings the menu into line with the core just before it shows. setChecked() emits toggled but
    // not triggered, and the handlers here are connected to triggered, so none of them runs.
    connect(ControlMenu, &QMenu::aboutToShow, this, [this, scan, autocall, monitoring, closeWhenDone, radioTest, amplitude] {
        radioTest->setVisible(core_->RadioThread && core_->RadioThread->ControlMode > 0 && core_->Trx());
        amplitude->setEnabled(core_->Decoder && core_->Decoder->MaxFSKAmplitude() > 0);
        scan->setChecked(core_->Scanning);
        autocall->setChecked(core_->Controls.AutocallDown);
        autocall->setVisible(core_->Controls.AutocallVisible);
        monitoring->setChecked(core_->Controls.MonitoringEnabled);
        closeWhenDone->setChecked(core_->Controls.CloseDown);
    });
    ControlMenu->addSeparator();
    ControlMenu->addAction(QStringLiteral("&Connect..."), this, [this] { core_->Connect1Click(); });
    ControlMenu->addAction(QStringLiteral("&Disconnect"), this, [this] { core_->DisconnectButtonClick(); });
    ControlMenu->addAction(QStringLiteral("&Xmit Unproto"), this, [this] { core_->FSKUnprotoClick(); });
    ControlMenu->addAction(QStringLiteral("&PSK Unproto"), this, [this] { core_->PSKUnprotoClick(); });
    ControlMenu->addAction(QStringLiteral("O&utput Command"), this, [this] { core_->TNCCommandClick(); });
    ControlMenu->addAction(QStringLiteral("Break"), QKeySequence(QStringLiteral("Ctrl+B")), this,
                           [this] { core_->InterruptLinkClick(); });
    ControlMenu->addAction(QStringLiteral("ChangeOver"), QKeySequence(QStringLiteral("Ctrl+O")), this,
                           [this] { core_->ChangeoverClick(); });
    QAction* propagation = view->addAction(QStringLiteral("Pr&opagation (F8)"), QKeySequence(Qt::Key_F8), this, [this] {
        // Tested again here because the item's enabled state is refreshed only when the View menu
        // opens, while F8 can be pressed at any time.
        if (!PropagationThread || !PropagationFormHooks.EngineAvailable || !PropagationFormHooks.EngineAvailable())
            return;
        // Records that the window is opened from here, so that closeEvent closes it along with the
        // terminal. One that was already open is left alone.
        if (!PropagationForm)
            openedPropagation_ = true;
        ShowPropagationForm(this);
    });
    connect(view, &QMenu::aboutToShow, this, [propagation] {
        const bool allowed =
            PropagationThread && PropagationFormHooks.EngineAvailable && PropagationFormHooks.EngineAvailable();
        propagation->setEnabled(allowed);
        propagation->setToolTip(allowed ? QString()
                                        : QStringLiteral("No propagation engine (ICEPAC) is set up"));
    });
    ModeMenu = menuBar()->addMenu(QStringLiteral("&Mode"));
    const struct {
        const char* text;
        int mode;
    } modes[] = {{"Pactor-4", dmPactor4}, {"Pactor-3", dmPactor3}, {"Pactor-2", dmPactor2},
                 {"Pactor-1", dmPactor1}, {"Clover", dmClover},    {"GTor", dmGTor},
                 {"Amtor", dmAmtor},      {"Sitor", dmSitor},      {"Packet", dmPacket}};
    for (const auto& m : modes) {
        QAction* action = ModeMenu->addAction(QString::fromLatin1(m.text));
        action->setCheckable(true);
        // The mode number is kept in the action, where the aboutToShow handler below finds it
        // again.
        action->setData(m.mode);
        // Copied into a local so that the lambda captures the value: modes is gone once this
        // method returns.
        const int mode = m.mode;
        connect(action, &QAction::triggered, this, [this, mode] { core_->ModeMenuClick(mode); });
    }
    ModeMenu->addSeparator();
    QAction* robust = ModeMenu->addAction(QStringLiteral("Robust Connect"), this, [this] { core_->RobustClick(); });
    robust->setCheckable(true);
    // SyncControls finds this action and "LongPath1" by object name to set their marks, so the
    // names must match those used there.
    robust->setObjectName(QStringLiteral("Robust1"));
    QAction* longPath = ModeMenu->addAction(QStringLiteral("Long Path"), this, [this] { core_->LongPathClick(); });
    longPath->setCheckable(true);
    longPath->setObjectName(QStringLiteral("LongPath1"));
    connect(ModeMenu, &QMenu::aboutToShow, this, [this] {
        // Asked for once per opening, so visibility, enabling and the mark of all modes come from
        // the same state.
        const TTerminalCore::TModeMenu menu = core_->ModeMenu();
        for (QAction* action : ModeMenu->actions()) {
            // The separator, Robust Connect and Long Path carry no mode number and are left as
            // they are.
            if (!action->data().isValid())
                continue;
            const int mode = action->data().toInt();
            action->setVisible(HasDecoderMode(menu.Visible, TDecoderMode(mode)));
            action->setEnabled(HasDecoderMode(menu.Enabled, TDecoderMode(mode)));
            action->setChecked(menu.Checked == mode);
        }
    });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* contents = help->addAction(QStringLiteral("&Contents"));
    contents->setObjectName(QStringLiteral("Contents1"));
    contents->setEnabled(false);
    contents->setToolTip(QStringLiteral("Not available: there is no help viewer"));
    QAction* about = help->addAction(QStringLiteral("&About"), this, [this] {
        if (TerminalSeams().ShowAbout)
            TerminalSeams().ShowAbout(this);
    });
    about->setObjectName(QStringLiteral("About1"));
    // Decided once, when the menu is built: a ShowAbout set later does not enable the item in this
    // window.
    about->setEnabled(bool(TerminalSeams().ShowAbout));
    help->setToolTipsVisible(true);
}

// Copies Controls to the widgets, never the other way. Some setters emit signals; while syncing_
// is set, the handlers that test it return at once, and so does a nested call of this method.
void TTerminalForm::SyncControls()
{
    if (syncing_)
        return;
    syncing_ = true;
    const TTerminalControls& c = core_->Controls;
    SyncTerminalBox(SystemBox, c.SystemBox);
    SyncTerminalBox(StationBox, c.StationBox);
    SyncTerminalBox(FreqBox, c.FreqBox);
    FreqBox->setToolTip(U(c.FreqHint));
    ConnectButton->setEnabled(c.ConnectEnabled);
    ConnectButton->setChecked(c.ConnectDown);
    ConnectButton->setToolTip(U(c.ConnectHint));
    DisconnectButton->setEnabled(c.DisconnectEnabled);
    TuneButton->setEnabled(c.TuneEnabled);
    ControlMenu->setEnabled(c.ControlMenuEnabled);
    BBSbutton->setEnabled(c.BBSEnabled);
    BBSbutton->setChecked(c.BBSDown);
    KeyboardButton->setChecked(c.KeyboardDown);
    CloseButton->setChecked(c.CloseDown);
    AutocallButton->setVisible(c.AutocallVisible);
    AutocallButton->setEnabled(c.AutocallEnabled);
    AutocallButton->setChecked(c.AutocallDown);
    ToolBar->setVisible(c.ToolbarVisible);
    statusBar()->setVisible(c.StatusbarVisible);
    // Set only when different, because setText() moves the cursor to the end, which would disturb
    // someone typing in the box.
    if (DeferLimitBox->text() != U(c.DeferText))
        DeferLimitBox->setText(U(c.DeferText));
    DeferLimitBox->setToolTip(U(c.DeferHint));
    for (int i = 0; i < 3; ++i)
        Panels[i]->setText(U(c.Panels[i]));
    if (QAction* robust = ModeMenu->findChild<QAction*>(QStringLiteral("Robust1")))
        robust->setChecked(c.RobustConnect);
    if (QAction* longPath = ModeMenu->findChild<QAction*>(QStringLiteral("LongPath1")))
        longPath->setChecked(c.LongPath);
    syncing_ = false;
}

// BBS and keyboard mode exclude each other, so both flags are written together before the engine
// is switched. The sync then sets both buttons, so clicking the mode that is already on leaves its
// button pressed.
void TTerminalForm::SelectBBSMode()
{
    core_->Controls.BBSDown = true;
    core_->Controls.KeyboardDown = false;
    core_->Engine().SetBBSMode(true);
    SyncControls();
}

void TTerminalForm::SelectKeyboardMode()
{
    core_->Controls.BBSDown = false;
    core_->Controls.KeyboardDown = true;
    core_->Engine().SetBBSMode(false);
    SyncControls();
}

// Brings up the top-level window of this form's owner. Without an owner it does nothing.
void TTerminalForm::IndexButtonClick()
{
    QWidget* main = Owner() ? Owner()->window() : nullptr;
    if (!main)
        return;
    // A minimised window stays minimised after show(), so it is restored first.
    if (main->isMinimized())
        main->showNormal();
    main->show();
    main->raise();
    main->activateWindow();
}

void TTerminalForm::ShowCloseCountdown()
{
    // The countdown registers itself in TerminalCloseForm and clears that when destroyed, so
    // further calls do nothing while one exists.
    if (TerminalCloseForm)
        return;
    auto* countdown = new TTerminalCloseForm(this);
    countdown->show();
}

void TTerminalForm::ApplyTerminalFont(const QFont& font)
{
    EchoBox->setFont(font);
    KeyboardBox->setFont(font);
}

// Refreshes the three panels from the modem, the radio thread and the GPS state. It works without
// a modem or radio: their items are then left out, and panel 1 says that the decoder is disabled.
void TTerminalForm::UpdateStatusBar()
{
    TDecoder* modem = core_->Decoder;
    const QByteArray text = modem ? TerminalLinkStatusText(core_->LinkModeText(), modem->Mode.load(),
                                                           modem->DirectionCode.load(), modem->StatusCode.load())
                                  : QByteArrayLiteral("Decoder disabled");
    // An empty text keeps the last one on show. The new text goes to Controls as well as to the
    // label, or the next SyncControls would bring the old one back.
    if (!text.isEmpty() && core_->Controls.Panels[1] != text) {
        core_->Controls.Panels[1] = text;
        Panels[1]->setText(U(text));
    }
    {
        auto* speedPanel = static_cast<TTerminalSpeedPanel*>(Panels[1]);
        const int level = modem ? modem->GetSpeedLevel() : 0;
        const int maxLevel = modem ? modem->GetMaxSpeedLevel() : 0;
        // Repaints only when a value changed, since setting the fields does not make Qt redraw the
        // label.
        if (speedPanel->Level != level || speedPanel->MaxLevel != maxLevel) {
            speedPanel->Level = level;
            speedPanel->MaxLevel = maxLevel;
            speedPanel->update();
        }
    }

    const TDateTime now = ProgramNow();
    if (modem) {
        QByteArray notice, panel;
        TDateTime postedAt = 0;
        modem->TransientMessage(notice, postedAt);
        // Update is given the text now in panel 2 and returns true when another is to be shown.
        // That one goes through the core's SetPanel.
        if (transientNotice_.Update(notice, postedAt, now, core_->Controls.Panels[2], panel))
            core_->SetPanel(2, panel);
    }
    {
        auto* connectPanel = static_cast<TTerminalConnectPanel*>(Panels[2]);
        // Decided after the notice step, because it depends on the text of panel 2, which that
        // step may just have replaced.
        const bool lock = TerminalPanelShowsLock(modem && modem->LinkEncoding && core_->LinkState() == kTermConnected,
                                                 core_->Controls.Panels[2]);
        if (connectPanel->Lock != lock) {
            connectPanel->Lock = lock;
            connectPanel->update();
        }
    }

    QByteArrayList items;
    if (TRadioControlThread* trx = core_->Trx()) {
        const double signal = trx->SignalLevel.load();
        // A negative level means there is no reading: the item is left out and the smoothing is
        // cleared. Zero is a valid reading and is shown. Power below is treated the same way.
        if (signal >= 0)
            items << trx->FormatSignalLevel(smoothedSignal_.Update(signal, now));
        else
            smoothedSignal_.Clear();
        const double power = trx->PowerLevel.load();
        if (power >= 0)
            items << "P= " + QByteArray::number(qRound(smoothedPower_.Update(power, now)));
        else
            smoothedPower_.Clear();
    }
    if (modem) {
        // The speed item needs a connected link. The host rates below are asked for in any link
        // state.
        if (core_->LinkState() == kTermConnected) {
            const QByteArray speed = TerminalSpeedItem(GetLinkModeShortText(*modem), modem->GetFrequencyError(),
                                                       modem->GetSpeedText());
            if (!speed.isEmpty())
                items << speed;
        }
        const QByteArray rates =
            TerminalHostRateText(modem->GetHostFrameRate(), modem->GetHostPollRate(), DebugLevel.load());
        if (!rates.isEmpty())
            items << rates;
    }
    if (gps_->GpsOk())
        items << "gps ok";
    // With a power of 25 and a GPS fix but nothing else, this gives "P= 25, gps ok". When there
    // are no items at all, the previous text stays.
    const QByteArray panel0 = items.join(", ");
    if (!panel0.isEmpty() && core_->Controls.Panels[0] != panel0) {
        core_->Controls.Panels[0] = panel0;
        Panels[0]->setText(U(panel0));
    }
}

// Handles the window's own keys and passes the rest to TForm2. F5 and Escape are accepted in every
// link state, even when they do nothing, so the base class does not see them.
void TTerminalForm::keyPressEvent(QKeyEvent* event)
{
    const quint8 state = core_->LinkState();
    switch (event->key()) {
    case Qt::Key_F6:
        IndexButtonClick();
        event->accept();
        return;
    case Qt::Key_F5:
        // Connects only from idle, so F5 during a call or a link has no effect.
        if (state == kTermIdle)
            core_->ConnectButtonClick();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (state == kTermConnecting || state == kTermUnproto)
            core_->DisconnectButtonClick();
        event->accept();  // never closes the window, and never disconnects a link
        return;
    default:
        // While connected, typing anywhere goes to the keyboard box.
        if (state == kTermConnected && !KeyboardBox->isHidden() && !KeyboardBox->hasFocus() && !event->text().isEmpty()) {
            // The focus moves before the key is sent. Should the box ignore the key and Qt pass it
            // back up to this window, the hasFocus() test above stops it from being forwarded
            // again.
            KeyboardBox->setFocus();
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
            QCoreApplication::sendEvent(KeyboardBox, &copy);
            event->accept();
            return;
        }
        break;
    }
    TForm2::keyPressEvent(event);
}

void TTerminalForm::StartModem()
{
    // A conflicting window still closing: the start is tried again 100 ms later.
    if (!closing_ && !core_->StartModem())
        QTimer::singleShot(TerminalPollMs, this, [this] { StartModem(); });
}

// Puts a question and returns the chosen button's value. An installed Ask takes the place of the
// message box and gets the same button bits.
int TTerminalForm::AskBox(const QByteArray& text, int buttons)
{
    if (Ask)
        return Ask(text, buttons);
    return QMessageBox::question(this, windowTitle(), U(text), QMessageBox::StandardButtons(buttons));
}

// Until closeDone_ is set, a close request only starts or continues the shutdown. The first pass
// asks, deletes the dependent windows and runs the core's close steps. If those finish at once,
// this same event closes the window. If not, a timer finishes them and calls close() again, which
// then goes straight to the last part.
void TTerminalForm::closeEvent(QCloseEvent* event)
{
    if (!closeDone_) {
        // While the question is open or the close steps run, a further close request is ignored:
        // the close is never entered twice.
        event->ignore();
        if (closing_ || querying_)
            return;
        // A close from a box's event loop inside the poll tick (the close countdown running out
        // under the modem-loss box) waits until the tick is over: the tick still uses the window.
        if (core_->Ticking) {
            // The timer is found by name and used again, so repeated requests during one tick
            // restart the wait instead of adding more timers.
            auto* retry = findChild<QTimer*>(QStringLiteral("CloseRetryTimer"));
            if (!retry) {
                retry = new QTimer(this);
                retry->setObjectName(QStringLiteral("CloseRetryTimer"));
                retry->setSingleShot(true);
                retry->setInterval(TerminalPollMs);
                connect(retry, &QTimer::timeout, this, [this] { close(); });
            }
            retry->start();
            return;
        }
        // Covers the time in which FormCloseQuery may have a question open. It is cleared again,
        // because after a refusal the next close request must be able to ask once more.
        querying_ = true;
        const bool go = core_->FormCloseQuery();
        querying_ = false;
        if (!go)
            return;
        // Stays set from here on, since there is no way back: it blocks further close requests and
        // ends the modem start retries.
        closing_ = true;
        // The tool windows this terminal opened use its modem: they go before the modem is released.
        delete spectrum_;
        delete radioTest_;
        // So does a spectrum window the main window opened on this terminal's modem.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* spectrum = qobject_cast<TSpectrumForm*>(window);
            // The decoder is tested for null first, or a spectrum window without a driver would
            // match a terminal without a modem.
            if (spectrum && core_->Decoder && spectrum->Driver() == core_->Decoder)
                delete spectrum;
        }
        // Deleted only when this terminal is its parent.
        if (AmplitudeWindow && AmplitudeWindow->parent() == this)
            delete AmplitudeWindow;
        core_->BeginClose();
        // BeginClose runs once, while CloseStep is called until it returns true. The event was
        // ignored at the top, so the window stays open meanwhile.
        if (!core_->CloseStep()) {
            // A disconnect or the radio still running: the steps go on from a timer, then the
            // window closes itself.
            auto* timer = new QTimer(this);
            timer->setObjectName(QStringLiteral("CloseStepTimer"));
            timer->setInterval(TerminalPollMs);
            connect(timer, &QTimer::timeout, this, [this, timer] {
                if (!core_->CloseStep())
                    return;
                timer->stop();
                // Must be set before close(), or the new close event would be turned away by the
                // closing_ test.
                closeDone_ = true;
                close();
            });
            timer->start();
            return;
        }
        closeDone_ = true;
        event->accept();
    }
    // The final steps run once, even if another close event follows.
    if (!closeFinished_) {
        closeFinished_ = true;
        if (openedPropagation_ && PropagationForm)
            PropagationForm->close();
        // Saved only when the close really goes through, not when the user refuses it.
        SaveWindowPlacement(this, QByteArray(TerminalPlacementName));
    }
    TForm2::closeEvent(event);
}

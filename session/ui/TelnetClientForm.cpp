/*
 * Builds the Internet Access window and keeps its widgets in step with core_, the rules object
 * that holds the window's state. A user action goes from a widget's signal to a core_ method, and
 * the outcome comes back through OnChanged to RefreshControls, which copies core_'s fields into
 * the widgets. While that copy runs, refreshing_ is set so the boxes' own change signals are not
 * taken for user input. Link data reaches the session through core_->Pump, called by a timer and
 * by a hook on the link thread. The destructor undoes these ties in a fixed order, because the
 * hooks and the session panel refer to objects that core_ owns.
 */
#include "TelnetClientForm.h"

#include "BvDialogs.h"
#include "ConnectionSetupForm.h"
#include "Codepage.h"
#include "DecoderSeams.h"
#include "LinkDialer.h"
#include "ModuleWindowHide.h"
#include "SessionEngine.h"
#include "SessionPanel.h"
#include "TelnetCheckAll.h"
#include "TelnetClient.h"
#include "TelnetPropForm.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Set by the constructor; the destructor clears it only while it still points to the window being
// destroyed.
TTelnetClientForm* TelnetClientForm = nullptr;

namespace {

// The rules keep their strings as ANSI bytes and Qt's widgets take Unicode, so text for a widget
// passes through here and text from a widget through Bytes.
QString Text(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray Bytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Rebuilds the list only when its items differ from those shown, since RefreshControls calls this
// on every change. Both clearing the box and selecting an item can emit currentTextChanged, so the
// caller must have refreshing_ set.
void FillBox(QComboBox* box, const QByteArrayList& items, const QByteArray& current)
{
    QStringList texts;
    for (const QByteArray& item : items)
        texts += Text(item);
    QStringList now;
    for (int i = 0; i < box->count(); ++i)
        now += box->itemText(i);
    if (now != texts) {
        box->clear();
        box->addItems(texts);
    }
    // findText gives -1 when the current value is not in the list, which leaves the box with
    // nothing selected.
    box->setCurrentIndex(box->findText(Text(current)));
}

// Names a widget so it can be found by object name, and returns it with its own type so that
// creating, naming and assigning fit in one statement.
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

}  // namespace

// "Iridium GO! Settings" for the window's device; OK hands the values to the window, which stores
// them with its settings.
void ShowTelnetDeviceSettings(QWidget* owner, TTelnetClientWindow& window)
{
    // The two device names are the special cases; whatever else Link holds is treated as a dial-up
    // entry.
    if (window.Link != IridiumGoLink && window.Link != OptimizerLink) {
        // A dial-up entry: "Network Connection Setup" on NetworkManager's profiles.
        TNmcliEntryStore store;
        QByteArrayList entries, modems, ports;
        DialerGetPhoneBookEntries(entries);
        store.ListModems(modems);
        // The port list comes through an optional seam; when that is not set, ports stays empty
        // and the form is filled without any.
        if (DecoderSeams().GetComPortLists) {
            QByteArrayList names;
            DecoderSeams().GetComPortLists(names, &ports);
        }
        TModemSetupForm form(owner, store);
        form.Fill(entries, modems, ports, window.Link);
        form.ShowModal();
        // Nothing is copied from this form into the window; only the device settings below are
        // handed back.
        return;
    }
    // One dialog serves both devices. This flag picks which address, user and password are read,
    // and it is passed to SetDeviceSettings so the result goes back to the same device.
    const bool optimizer = window.Link == OptimizerLink;
    TIridiumGoSettings settings;
    settings.Address = optimizer ? window.OptimizerAddress : window.GoAddress;
    settings.UserName = optimizer ? window.OptimizerUser : window.GoUser;
    settings.Password = optimizer ? window.OptimizerPassword : window.GoPassword;
    settings.MinSignal = window.MinimumSignal;
    settings.ShowMinSignal = !optimizer;
    TIridiumGOsettingsForm form(owner);
    form.SetSettings(settings);
    // Any answer but OK returns before SetDeviceSettings, so the window keeps its former values.
    if (form.ShowModal() != mrOk)
        return;
    const TIridiumGoSettings result = form.Settings();
    // The rules take the signal limit as decimal text, so a MinSignal of 3 is passed as "3".
    window.SetDeviceSettings(optimizer, result.Address, result.UserName, result.Password,
                             QByteArray::number(result.MinSignal));
}

// core_ is made in the initialiser list because the session panel needs its engine while the
// widgets are being built. After that the order matters: widgets first, then callbacks and
// signals, then FormCreate, which may already report changes to them.
TTelnetClientForm::TTelnetClientForm(QWidget* owner, bool autoStarted, bool ownTaskbarButton, TTelnetClientLinks links)
    : TForm2(owner, autoStarted, ownTaskbarButton), core_(std::make_unique<TTelnetClientWindow>(std::move(links)))
{
    setObjectName(QStringLiteral("TelnetClientForm"));
    setWindowTitle(QStringLiteral("Internet Access (Telnet)"));
    // Closing the window deletes it, so the object must be created with new, and pointers to it
    // are dead after an accepted close.
    setAttribute(Qt::WA_DeleteOnClose);
    TelnetClientForm = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* tools = new QHBoxLayout();
    ConnectButton = Named(new QToolButton(central), "ConnectButton");
    ConnectButton->setText(QStringLiteral("Connect"));
    // Checkable, so the button can stay down; RefreshControls sets that state from ConnectDown.
    ConnectButton->setCheckable(true);
    DisconnectButton = Named(new QToolButton(central), "DisconnectButton");
    DisconnectButton->setText(QStringLiteral("Disconnect"));
    SystemBox = Named(new QComboBox(central), "SystemBox");
    StationBox = Named(new QComboBox(central), "StationBox");
    DeferLimitBox = Named(new QLineEdit(central), "DeferLimitBox");
    DeferLimitBox->setMaximumWidth(60);
    tools->addWidget(ConnectButton);
    tools->addWidget(DisconnectButton);
    tools->addWidget(SystemBox);
    tools->addWidget(StationBox);
    tools->addWidget(new QLabel(QStringLiteral("MAX size:"), central));
    tools->addWidget(DeferLimitBox);
    tools->addWidget(new QLabel(QStringLiteral("KB"), central));
    tools->addStretch();
    layout->addLayout(tools);

    RadioPanel = Named(new QWidget(central), "RadioPanel");
    auto* radio = new QVBoxLayout(RadioPanel);
    radio->setContentsMargins(0, 0, 0, 0);
    // The panel keeps a reference to the engine inside core_, so it has to be destroyed before
    // core_ is.
    Session = new TSessionPanel(core_->Session(), RadioPanel);
    radio->addWidget(Session);
    layout->addWidget(RadioPanel, 1);

    auto* group = Named(new QGroupBox(QStringLiteral("Connection"), central), "ConnectionGroup");
    auto* grid = new QGridLayout(group);
    DialFirstBox = Named(new QCheckBox(QStringLiteral("First connect to:"), group), "DialFirstBox");
    NetworkConnectionBox = Named(new QComboBox(group), "NetworkConnectionBox");
    ConnectionSetupButton = Named(new QPushButton(group), "ConnectionSetupButton");
    DedicatedRouteBox = Named(new QCheckBox(group), "DedicatedRouteBox");
    AutoBox = Named(new QCheckBox(QStringLiteral("Check every"), group), "AutoBox");
    PeriodBox = Named(new QLineEdit(group), "PeriodBox");
    OffsetBox = Named(new QLineEdit(group), "OffsetBox");
    CheckLabel = Named(new QLabel(group), "CheckLabel");
    TestDRBox = Named(new QCheckBox(QStringLiteral("Test D.R."), group), "TestDRBox");
    DetailsCheckBox = Named(new QCheckBox(QStringLiteral("Show Details"), group), "DetailsCheckBox");
    grid->addWidget(DialFirstBox, 0, 0);
    grid->addWidget(NetworkConnectionBox, 0, 1);
    grid->addWidget(ConnectionSetupButton, 0, 2);
    grid->addWidget(DedicatedRouteBox, 1, 0, 1, 2);
    grid->addWidget(TestDRBox, 1, 2);
    grid->addWidget(AutoBox, 2, 0);
    grid->addWidget(PeriodBox, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("minutes, at"), group), 2, 2);
    grid->addWidget(OffsetBox, 2, 3);
    grid->addWidget(CheckLabel, 2, 4);
    grid->addWidget(DetailsCheckBox, 1, 3);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout();
    AutoSendBox = Named(new QCheckBox(QStringLiteral("Auto Send"), central), "AutoSendBox");
    CheckAllButton = Named(new QPushButton(QStringLiteral("Check All"), central), "CheckAllButton");
    CancelButton = Named(new QPushButton(QStringLiteral("Cancel"), central), "CancelButton");
    CloseButton = Named(new QPushButton(QStringLiteral("Close"), central), "CloseButton");
    buttons->addWidget(AutoSendBox);
    buttons->addStretch();
    buttons->addWidget(CheckAllButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);

    StatusBarPanel = Named(new QWidget(central), "StatusPanel");
    auto* status = new QHBoxLayout(StatusBarPanel);
    StatusLabel = Named(new QLabel(StatusBarPanel), "StatusLabel");
    SigBarLabel = Named(new QLabel(StatusBarPanel), "SigBarImage");
    GPSLabel = Named(new QLabel(StatusBarPanel), "GPSImage");
    status->addWidget(StatusLabel, 1);
    status->addWidget(SigBarLabel);
    status->addWidget(GPSLabel);
    layout->addWidget(StatusBarPanel);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Save"), this, [this] { core_->Session().SaveCapture(); });
    file->addAction(QStringLiteral("E&xit"), this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("&Copy"), this, [this] { Session->EchoBox->copy(); });
    edit->addAction(QStringLiteral("&Paste"), this, [this] {
        // Pastes only while the keyboard pane has the focus. Line feeds become carriage returns,
        // so "a\nb" is typed as "a\rb".
        if (Session->KeyboardBox->hasFocus())
            Session->KeyboardBox->TypeText(Bytes(QApplication::clipboard()->text()).replace('\n', '\r'));
    });
    edit->addAction(QStringLiteral("Select &All"), this, [this] {
        if (Session->EchoBox->hasFocus())
            Session->EchoBox->selectAll();
    });
    edit->addAction(QStringLiteral("&Settings"), this, [this] {
        // The dialog works on a copy of the station name; if it returns false, core_ is not told
        // and keeps its station.
        QByteArray station = core_->StationName;
        if (StationSettingsDialog && StationSettingsDialog(this, core_->SystemName, station))
            core_->StationSettingsAccepted(station);
    });
    // The connect and disconnect buttons, enabled as the buttons are.
    QMenu* control = menuBar()->addMenu(QStringLiteral("&Control"));
    QAction* connectItem = control->addAction(QStringLiteral("&Connect"), ConnectButton, &QToolButton::click);
    QAction* disconnectItem = control->addAction(QStringLiteral("&Disconnect"), DisconnectButton, &QToolButton::click);
    // The items are brought up to date each time the menu opens. Connect is also greyed while its
    // button is down, because click() on a checkable button would toggle it and run the connect
    // handler again.
    connect(control, &QMenu::aboutToShow, this, [this, connectItem, disconnectItem] {
        connectItem->setEnabled(ConnectButton->isEnabled() && !ConnectButton->isChecked());
        disconnectItem->setEnabled(DisconnectButton->isEnabled());
    });

    Ask = [](QWidget* parent, const QByteArray& text) {
        return ShowMessageDialog(parent, text, mtConfirmation, mbYes | mbNo, mbNoBtn, mbNoBtn);
    };
    Tell = [](QWidget* parent, const QByteArray& text) {
        ShowMessageDialog(parent, text, mtWarning, mbOK, mbOKBtn, mbOKBtn);
    };

    TTelnetClientWindow& core = *core_;
    // An application without a name leaves the SIDName that core already has; the version is taken
    // over even when empty.
    core.SIDName = Bytes(QCoreApplication::applicationName()).isEmpty() ? core.SIDName
                                                                         : Bytes(QCoreApplication::applicationName());
    core.SIDVersion = Bytes(QCoreApplication::applicationVersion());
    core.OnChanged = [this] { RefreshControls(); };
    // Queued, so DialerMessage runs later from this form's event loop and not inside the notifying
    // call. With the form as context object, Qt drops calls still waiting when the form is
    // destroyed.
    core.NotifyDialer = [this] {
        QMetaObject::invokeMethod(this, [this] { core_->DialerMessage(); }, Qt::QueuedConnection);
    };

    // The click has already toggled the button by itself; the refresh puts it back to ConnectDown,
    // even if the rules did not start a connection.
    connect(ConnectButton, &QToolButton::clicked, this, [this] { core_->ConnectButtonClick(); RefreshControls(); });
    connect(DisconnectButton, &QToolButton::clicked, this, [this] { core_->DisconnectButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { core_->CancelButtonClick(); });
    connect(CheckAllButton, &QPushButton::clicked, this, [this] { core_->CheckAll(); });
    connect(CloseButton, &QPushButton::clicked, this, &TTelnetClientForm::CloseButtonClick);
    // currentTextChanged also fires when FillBox changes the box, hence the refreshing_ test here
    // and in the next two handlers. Without it a refresh would be reported to the rules as a
    // choice by the user.
    connect(SystemBox, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!refreshing_)
            core_->SystemBoxChange(Bytes(text));
    });
    connect(StationBox, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!refreshing_)
            core_->StationBoxChange(Bytes(text));
    });
    connect(NetworkConnectionBox, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (refreshing_)
            return;
        // Link is set first because NetworkConnectionBoxChange takes no argument.
        core_->Link = Bytes(text);
        core_->NetworkConnectionBoxChange();
    });
    ConnectionSetupDialog = ShowTelnetDeviceSettings;
    StationSettingsDialog = ShowTelnetStationSettings;
    connect(ConnectionSetupButton, &QPushButton::clicked, this, [this] {
        if (ConnectionSetupDialog)
            ConnectionSetupDialog(this, *core_);
    });
    // The check boxes use clicked, which setChecked does not emit, so RefreshControls can set them
    // without a guard.
    connect(DialFirstBox, &QCheckBox::clicked, this, [this](bool on) { core_->DialFirstBoxClick(on); });
    connect(DedicatedRouteBox, &QCheckBox::clicked, this, [this](bool on) { core_->DedicatedRouteBoxClick(on); });
    connect(TestDRBox, &QCheckBox::clicked, this, [this](bool on) { core_->TestDRBoxClick(on); });
    connect(DetailsCheckBox, &QCheckBox::clicked, this, [this](bool on) { core_->DetailsCheckboxClick(on); });
    connect(AutoSendBox, &QCheckBox::clicked, this, [this](bool on) { core_->AutoSend = on; });
    connect(AutoBox, &QCheckBox::clicked, this, [this](bool on) { core_->AutoBoxClick(on); });
    // editingFinished comes on Enter or when the box loses the focus, so a half-typed period is
    // not checked at each key.
    connect(PeriodBox, &QLineEdit::editingFinished, this, &TTelnetClientForm::CheckPeriodBox);
    connect(OffsetBox, &QLineEdit::editingFinished, this,
            [this] { core_->AutoPeriodChange(Bytes(PeriodBox->text()), Bytes(OffsetBox->text())); });
    // textEdited comes only from the user's editing and not from setText, so a refresh of this box
    // does not come back as a change.
    connect(DeferLimitBox, &QLineEdit::textEdited, this,
            [this](const QString& text) { core_->DeferLimitBoxChange(Bytes(text)); });

    // Runs about 50 times a second, whether or not data has arrived.
    pumpTimer_ = new QTimer(this);
    connect(pumpTimer_, &QTimer::timeout, this, [this] { core_->Pump(); });
    pumpTimer_->start(20);
    // Received data is handed to the session at once; the timer keeps the time-outs going.
    core.Thread().SetQueuedHook(
        [this] { QMetaObject::invokeMethod(this, [this] { core_->Pump(); }, Qt::QueuedConnection); });

    // Called once OnChanged and NotifyDialer are in place, so changes it reports reach the
    // widgets. The refresh after it fills them even if nothing was reported.
    core.FormCreate();
    RefreshControls();
    RestoreWindowPlacement(this, TelnetClientPlacementName, wpCentre, 500, 400);
}

// First stops whatever could call into the form, then deletes the panes, and only then core_ with
// the engine they refer to.
TTelnetClientForm::~TTelnetClientForm()
{
    // The hook captures this form, so it is removed before anything is taken down.
    core_->Thread().SetQueuedHook({});
    pumpTimer_->stop();
    // Cleared so that changes reported while the panes and core_ go away cannot reach
    // RefreshControls.
    core_->OnChanged = nullptr;
    core_->NotifyDialer = nullptr;
    delete Session;  // the panes leave the engine before it goes
    Session = nullptr;
    core_.reset();
    // A window opened later may have taken over the pointer, which must then stay as it is.
    if (TelnetClientForm == this)
        TelnetClientForm = nullptr;
}

// Copies the rules' whole state to the widgets, so a change in core_ needs no list of what
// changed. A call made while one is running returns at once, as setting widgets can emit signals
// that lead back here.
void TTelnetClientForm::RefreshControls()
{
    if (refreshing_ || !core_)
        return;
    refreshing_ = true;
    const TTelnetClientWindow& c = *core_;
    FillBox(SystemBox, c.Systems, c.SystemName);
    SystemBox->setVisible(c.SystemBoxVisible);
    FillBox(StationBox, c.Stations, c.StationName);
    FillBox(NetworkConnectionBox, c.Links, c.Link);
    DialFirstBox->setChecked(c.DialFirst);
    ConnectionSetupButton->setVisible(c.ConnectionSetupVisible);
    ConnectionSetupButton->setText(Text(c.ConnectionSetupCaption));
    DedicatedRouteBox->setVisible(c.DedicatedRouteVisible);
    TestDRBox->setVisible(c.DedicatedRouteVisible);
    DedicatedRouteBox->setEnabled(c.DedicatedRouteEnabled);
    DedicatedRouteBox->setChecked(c.DedicatedRoute);
    DedicatedRouteBox->setText(Text(c.DedicatedRouteCaption));
    AutoSendBox->setVisible(c.AutoSendVisible);
    AutoSendBox->setChecked(c.AutoSend);
    AutoBox->setChecked(c.AutoCheck.Enabled);
    // A box with the focus keeps its text, or a refresh would overwrite what the user is typing.
    // The offset and size boxes follow the same rule.
    if (!PeriodBox->hasFocus())
        PeriodBox->setText(Text(c.AutoCheck.Period));
    if (!OffsetBox->hasFocus())
        OffsetBox->setText(Text(c.AutoCheck.Offset));
    CheckLabel->setText(Text(c.CheckLabel));
    CloseButton->setText(Text(c.CloseCaption));
    if (!DeferLimitBox->hasFocus())
        DeferLimitBox->setText(Text(c.DeferLimitText));
    DeferLimitBox->setToolTip(Text(c.DeferLimitHint));
    StatusLabel->setText(Text(c.StatusText));
    StatusBarPanel->setVisible(true);
    // A negative SignalImage means there is no reading to show: -1 hides the label, 0 shows "0
    // bars" and 3 shows "3 bars".
    SigBarLabel->setVisible(c.StatusPanelVisible && c.SignalImage >= 0);
    SigBarLabel->setText(c.SignalImage >= 0 ? QStringLiteral("%1 bars").arg(c.SignalImage) : QString());
    GPSLabel->setVisible(c.StatusPanelVisible && c.GpsImage != TTelnetClientWindow::GpsHidden);
    GPSLabel->setText(c.GpsImage == TTelnetClientWindow::GpsOk       ? QStringLiteral("GPS OK")
                      : c.GpsImage == TTelnetClientWindow::GpsNotGood ? QStringLiteral("GPS old")
                                                                      : QStringLiteral("GPS n/a"));
    GPSLabel->setToolTip(Text(c.GpsHint));
    ConnectButton->setChecked(c.ConnectDown);
    ConnectButton->setEnabled(c.ConnectEnabled);
    // Disconnect follows ConnectEnabled too, so both buttons are greyed together.
    DisconnectButton->setEnabled(c.ConnectEnabled);
    CheckAllButton->setEnabled(c.CheckAllEnabled);
    refreshing_ = false;
}

// Checks the period only while auto-check is on; otherwise the text goes to the rules as typed.
void TTelnetClientForm::CheckPeriodBox()
{
    const QByteArray period = Bytes(PeriodBox->text());
    if (core_->AutoCheck.Enabled) {
        QByteArray message;
        const TPeriodCheck check = CheckAutoPeriod(period, message);
        if (check != TPeriodCheck::Ok && Tell)
            Tell(this, message);
        // Only text that is not a number stops here, with the focus put back in the box. Other
        // results that are not Ok show their message, and the period is still passed on below.
        if (check == TPeriodCheck::NotNumber) {
            PeriodBox->setFocus();
            return;
        }
    }
    core_->AutoPeriodChange(period, Bytes(OffsetBox->text()));
}

void TTelnetClientForm::CloseButtonClick()
{
    // The caption decides what the button does: with "Hide" the window is hidden and goes on
    // running, with any other caption it is closed.
    if (core_->CloseCaption == "Hide")
        HideModuleWindow(this);
    else
        close();
}

// Asks if needed, ends the session, saves the placement and then lets the rules close. An ignored
// event leaves the window open with nothing changed here.
void TTelnetClientForm::closeEvent(QCloseEvent* event)
{
    const QByteArray question = core_->CloseQuestion();
    // An empty question means the window may close without asking. Any answer but Yes keeps it
    // open.
    if (!question.isEmpty() && Ask && Ask(this, question) != mrYes) {
        event->ignore();
        return;
    }
    // An active session is told to disconnect before FormClose runs.
    if (core_->SessionActive)
        core_->DisconnectButtonClick();
    // Override cursors are stacked by Qt, so each one set must be restored; keep returns out of
    // the lines between.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SaveWindowPlacement(this, TelnetClientPlacementName);
    core_->FormClose();
    QApplication::restoreOverrideCursor();
    TForm2::closeEvent(event);
}

void TTelnetClientForm::changeEvent(QEvent* event)
{
    // The base class handles the event before the window may be hidden on being minimised.
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}

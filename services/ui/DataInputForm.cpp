/*
 * Collects navigation data from NMEA ports, gpsd, the modem's GPS or a replayed file, averages it,
 * and hands it to the position window and the re-broadcast. A timer drives it: Tick asks Ticker
 * what is due, feeds sentences to Reader, updates Averages, fills the boxes and then pushes their
 * texts on. The check boxes are the shared state that says which input runs; their click handlers
 * start or stop the input, untick the box when the start fails, and end in SyncPositionWindow. The
 * constructor sets Reader's hooks before it restores the saved inputs and makes the timer last, so
 * the first tick finds everything in place.
 */
#include "DataInputForm.h"

#include "BvDialogs.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "StoreFolders.h"
#include "Codepage.h"
#include "DataPortDialogs.h"
#include "GpsdClient.h"
#include "HintSwitch.h"
#include "IniFile2.h"
#include "NmeaSeams.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "MagVar.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionForm.h"
#include "SubTimer.h"
#include "PortDescription.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QTabWidget>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Filled by the constructor when it is still empty; as a QPointer it turns null by itself when the
// closed window is deleted.
QPointer<TDataInputForm> DataInputForm;

namespace {

// Times here are in days, so a tick of 0.1 s is 0.1 / 86400, about 0.00000116.
constexpr double TickDays = 0.1 / 86400;
// The two gpsd keys are read by the constructor and written in two places, GpsdEnabledClick and
// SaveSettings; shared constants keep the spellings equal.
constexpr char GpsdEnabledKey[] = "GPSD Enabled";
constexpr char GpsdAddressKey[] = "GPSD Address";

// Writes only a text that differs. The display is refreshed up to ten times a second, and setText
// would otherwise reset the cursor and the selection each time.
void SetBoxText(QLineEdit* box, const QByteArray& text)
{
    if (box->text() != AnsiToUnicode(text))
        box->setText(AnsiToUnicode(text));
}

// Asks the seam for the port names and, for callers that pass pairs, for its second list as well.
// Without the hook both come back empty, and pairs is overwritten with the empty list too.
QByteArrayList DataInputComPorts(QByteArrayList* pairs = nullptr)
{
    QByteArrayList ports, found;
    if (NmeaSeams().ComPortLists)
        NmeaSeams().ComPortLists(ports, found);
    if (pairs)
        *pairs = found;
    return ports;
}

// Tests one fixed path, so an OpenCPN installed elsewhere counts as absent. The answer goes to
// BroadcastSettings.Load.
bool OpenCpnInstalled()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/opencpn"));
}

// Box text in the ANSI form that the settings, the parsers and the averaging take; SetBoxText goes
// the other way.
QByteArray Text(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// Works with palette roles instead of a fixed colour, so the shade follows the current palette. It
// changes the look alone: callers that want the box locked must call setReadOnly too.
void SetGrey(QWidget* box, bool grey)
{
    box->setBackgroundRole(grey ? QPalette::Button : QPalette::Base);
    box->setAutoFillBackground(grey);
}

} // namespace

TDataInputForm::TDataInputForm(QWidget* owner)
    : TForm2(owner, false, false), Latitude(NoValue), Longitude(NoValue), MagneticVariation(NoValue)
{
    // Both are given the window as parent, so Qt deletes them with it.
    Broadcaster = new TNmeaBroadcaster(this);
    Gpsd = new TGpsdClient(this);
    setObjectName(QStringLiteral("DataInputForm"));
    setWindowTitle(QStringLiteral("Brevant Data Input"));
    // Closed is gone (the inputs and the timer stop at close): the next opening builds a fresh
    // window from the saved settings, and the terminal takes the modem's NMEA again meanwhile.
    setAttribute(Qt::WA_DeleteOnClose);
    // The window is the one from the start: restoring a running input syncs the position window,
    // whose handler would otherwise build a second window while this one is still being built.
    if (!DataInputForm)
        DataInputForm = this;
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* form = new QFormLayout();
    NMEAenabledBox = new QCheckBox(QStringLiteral("GPS/NMEA Port Enabled:"), central);
    PTC2EnabledBox = new QCheckBox(QStringLiteral("PTC-II NMEA input"), central);
    RaytechEnabledBox = new QCheckBox(QStringLiteral("RayTech Enabled"), central);
    DfWEnabledBox = new QCheckBox(QStringLiteral("DfW Enabled"), central);
    // Hidden, yet their ticks still count in IsInputActive, in the switches for Ticker and in the
    // question at closing.
    RaytechEnabledBox->hide();
    DfWEnabledBox->hide();
    NMEAlabel = new QLabel(central);
    PTC2Label = new QLabel(central);
    RaytechLabel = new QLabel(central);
    form->addRow(NMEAenabledBox, NMEAlabel);
    form->addRow(PTC2EnabledBox, PTC2Label);
    PortSettingsButton = new QPushButton(QStringLiteral("Settings"), central);
    NMEAComPortBox = new QComboBox(central);
    NMEAComPortBox->setEditable(true);
    auto* portRow = new QHBoxLayout();
    portRow->addWidget(NMEAComPortBox);
    portRow->addWidget(PortSettingsButton);
    // Goes with the port combo box: ShowPortChoice shows these two together, or the plain Settings
    // button in their place.
    AdvancedPortPanel = new QWidget(central);
    auto* advancedRow = new QHBoxLayout(AdvancedPortPanel);
    advancedRow->setContentsMargins(0, 0, 0, 0);
    AdvancedPortSettingsButton = new QPushButton(QStringLiteral("..."), AdvancedPortPanel);
    AdvancedPortSettingsLabel = new QLabel(QStringLiteral("<a href=\"settings\">Advanced Port Settings</a>"), AdvancedPortPanel);
    advancedRow->addWidget(AdvancedPortSettingsButton);
    advancedRow->addWidget(AdvancedPortSettingsLabel, 1);
    portRow->addWidget(AdvancedPortPanel);
    PortStatusLabel = new QLabel(central);
    form->addRow(QStringLiteral("Port:"), portRow);
    form->addRow(QString(), PortStatusLabel);
    GpsdEnabledBox = new QCheckBox(QStringLiteral("GPS via gpsd:"), central);
    GpsdEnabledBox->setToolTip(QStringLiteral("Read the position from a GPS served by gpsd (address host:port)"));
    GpsdAddressBox = new QLineEdit(QLatin1StringView(DefaultGpsdAddress), central);
    GpsdLabel = new QLabel(central);
    form->addRow(GpsdEnabledBox, GpsdAddressBox);
    form->addRow(QString(), GpsdLabel);
    DataPages = new QTabWidget(central);
    auto* basic = new QWidget(DataPages);
    auto* basicGrid = new QGridLayout(basic);
    auto edit = [](QWidget* parent) { return new QLineEdit(parent); };
    InputLatitude = edit(basic); InputLongitude = edit(basic); InputDateTime = edit(basic); InputCourse = edit(basic);
    InputSpeed = edit(basic); InputWindDir = edit(basic); InputWindSpeed = edit(basic); InputMagVar = edit(basic);
    AvgCourse = edit(basic); AvgSpeed = edit(basic); AvgWindDir = edit(basic); AvgWindSpeed = edit(basic);
    basicGrid->addWidget(new QLabel(QStringLiteral("Latest"), basic), 0, 1);
    basicGrid->addWidget(new QLabel(QStringLiteral("Average"), basic), 0, 2);
    // A null Average marks a quantity without an averaged value; its third column stays empty.
    const struct {
        const char* Caption;
        QLineEdit *Latest, *Average;
    } basicRows[] = {
        {"Latitude", InputLatitude, nullptr},    {"Longitude", InputLongitude, nullptr},
        {"Date/Time", InputDateTime, nullptr},   {"Course", InputCourse, AvgCourse},
        {"Speed", InputSpeed, AvgSpeed},         {"Wind direction", InputWindDir, AvgWindDir},
        {"Wind speed", InputWindSpeed, AvgWindSpeed}, {"Mag. variation", InputMagVar, nullptr},
    };
    // Row 0 holds the column headings. The eight quantities take rows 1 to 8, which leaves row at
    // 9 for the averaging period below.
    int row = 1;
    for (const auto& r : basicRows) {
        basicGrid->addWidget(new QLabel(QString::fromLatin1(r.Caption), basic), row, 0);
        basicGrid->addWidget(r.Latest, row, 1);
        if (r.Average)
            basicGrid->addWidget(r.Average, row, 2);
        ++row;
    }
    AvgPerBox = new QLineEdit(basic);
    AvgPerBox->setToolTip(QStringLiteral("Period (time constant) for data averaging, in minutes"));
    ResetAverageButton = new QPushButton(QStringLiteral("Reset avg."), basic);
    basicGrid->addWidget(new QLabel(QStringLiteral("Avg min's"), basic), row, 0);
    basicGrid->addWidget(AvgPerBox, row, 1);
    basicGrid->addWidget(ResetAverageButton, row, 2);
    DataPages->addTab(basic, QStringLiteral("Basic Data"));

    auto* advanced = new QWidget(DataPages);
    auto* advancedLayout = new QVBoxLayout(advanced);
    // Makes the boxes itself and stores each one through the address of its member, so the members
    // are unset until their group has been built. The boxes are read-only because their values are
    // received or calculated.
    auto group = [advanced, advancedLayout](const char* title, const QList<std::pair<const char*, QLineEdit**>>& boxes) {
        auto* box = new QGroupBox(QString::fromLatin1(title), advanced);
        auto* rows = new QFormLayout(box);
        for (const auto& [caption, target] : boxes) {
            *target = new QLineEdit(box);
            (*target)->setReadOnly(true);
            rows->addRow(QString::fromLatin1(caption), *target);
        }
        advancedLayout->addWidget(box);
    };
    group("Boat Speed/Heading", {{"Heading", &InputHeading}, {"Avg heading", &AvgHeading},
                                 {"Boat speed", &InputBoatSpeed}, {"Avg boat speed", &AvgBoatSpeed}});
    group("Current (calculated)", {{"Set:", &CurrentSet}, {"Drift:", &CurrentDrift}});
    group("Wind (Relative to Ground)", {{"Direction", &GroundWindDir}, {"Speed", &GroundWindSpeed}});
    advancedLayout->addStretch();
    DataPages->addTab(advanced, QStringLiteral("Advanced"));

    auto* waypoint = new QWidget(DataPages);
    auto* waypointRows = new QFormLayout(waypoint);
    DTWbox = edit(waypoint);
    BTWbox = edit(waypoint);
    BaroBox = edit(waypoint);
    DTWbox->setReadOnly(true);
    BTWbox->setReadOnly(true);
    waypointRows->addRow(QStringLiteral("Distance to waypoint"), DTWbox);
    waypointRows->addRow(QStringLiteral("Bearing to waypoint"), BTWbox);
    waypointRows->addRow(QStringLiteral("Barometer (hPa / mb)"), BaroBox);
    DataPages->addTab(waypoint, QStringLiteral("Waypoint"));
    layout->addLayout(form);
    layout->addWidget(DataPages);
    auto* broadcastRow = new QHBoxLayout();
    DataBroadcastEnabled = new QCheckBox(QStringLiteral("Data Broadcast Enabled"), central);
    DataBroadcastSettingsButton = new QPushButton(QStringLiteral("Settings"), central);
    DataBroadcastLabel = new QLabel(central);
    broadcastRow->addWidget(DataBroadcastEnabled);
    broadcastRow->addWidget(DataBroadcastSettingsButton);
    broadcastRow->addWidget(DataBroadcastLabel, 1);
    layout->addLayout(broadcastRow);
    ShowLogBox = new QCheckBox(QStringLiteral("Show log"), central);
    FreezeBox = new QCheckBox(QStringLiteral("Freeze"), central);
    CaptureBox = new QCheckBox(QStringLiteral("Capture"), central);
    TestAverageBox = new QCheckBox(QStringLiteral("Test Averaging"), central);
    TestAverageBox->setVisible(TestMode.load());
    // The averaging gets the same switch that decides whether the test box is shown.
    Averages.TestMode = TestMode.load();
    SimulateBox = new QCheckBox(QStringLiteral("Simulate"), central);
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    PanelSimulate = new QGroupBox(QStringLiteral("Simulation"), central);
    auto* simRow = new QHBoxLayout(PanelSimulate);
    SimTimeBox = new QLineEdit(PanelSimulate);
    SimTimeBox->setReadOnly(true);
    SimTrackBar = new QSlider(Qt::Horizontal, PanelSimulate);
    SimLoopBox = new QCheckBox(QStringLiteral("Loop"), PanelSimulate);
    SimPauseBox = new QCheckBox(QStringLiteral("Pause"), PanelSimulate);
    StepButton = new QPushButton(QStringLiteral("Step"), PanelSimulate);
    simRow->addWidget(new QLabel(QStringLiteral("Sim Time:"), PanelSimulate));
    simRow->addWidget(SimTimeBox);
    simRow->addWidget(SimTrackBar, 1);
    simRow->addWidget(SimLoopBox);
    simRow->addWidget(SimPauseBox);
    simRow->addWidget(StepButton);
    PanelSimulate->hide();
    layout->addWidget(PanelSimulate);
    LogMemo = new QPlainTextEdit(central);
    LogMemo->setReadOnly(true);
    // The oldest lines drop out once the limit is reached, so a log left open for days does not
    // grow without end.
    LogMemo->setMaximumBlockCount(DataInputLogLines);
    LogMemo->hide();
    CloseButton = new QPushButton(QStringLiteral("Close"), central);
    for (QWidget* w : std::initializer_list<QWidget*>{ShowLogBox, FreezeBox, CaptureBox, SimulateBox, TestAverageBox, ShowHintBox, LogMemo, CloseButton})
        layout->addWidget(w);
    setCentralWidget(central);

    connect(ShowLogBox, &QCheckBox::toggled, LogMemo, &QWidget::setVisible);
    // Sets a flag only; LogLine passes its lines through LogHold, which decides what reaches the
    // memo.
    connect(FreezeBox, &QCheckBox::toggled, this, [this](bool on) { LogHold.Frozen = on; });
    // The input boxes are wired to clicked, not toggled: setChecked from code does not raise
    // clicked, so a handler can untick its own box without running again. In return, code that
    // restores a box must call the handler itself.
    connect(CaptureBox, &QCheckBox::clicked, this, [this] { CaptureBoxClick(); });
    ShowHintBox->setChecked(UserIni ? UserIni->ReadBool(DataInputSection, "Show Hints", true) : true);
    new THintSwitch(this, ShowHintBox);
    connect(ResetAverageButton, &QPushButton::clicked, this, [this] { ResetAverages(); });
    // textChanged also fires for setText, so loading the saved period further down puts it in
    // force without another call.
    connect(AvgPerBox, &QLineEdit::textChanged, this, [this] { AvgPerBoxChange(); });
    connect(SimulateBox, &QCheckBox::clicked, this, [this] { SimulateBoxClick(); });
    // Nothing is played here. The request waits in Simulator, which SimulationStep advances on a
    // tick.
    connect(StepButton, &QPushButton::clicked, this, [this] { Simulator.StepRequested = true; });
    // The slider also moves by code as the replay advances. trackUpdating_ is above 0 then, so
    // that only the operator's move changes the replay position.
    connect(SimTrackBar, &QSlider::valueChanged, this, [this](int value) {
        if (trackUpdating_ == 0 && Simulator.Running)
            Simulator.Index = value;
    });
    connect(PTC2EnabledBox, &QCheckBox::clicked, this, [this] { Ptc2EnabledClick(); });
    {
        // An empty type means there is no modem GPS to offer: the box is hidden, and the restore
        // below skips the saved choice because of that.
        const QByteArray modem = NmeaSeams().ModemGpsType ? NmeaSeams().ModemGpsType() : QByteArray();
        PTC2EnabledBox->setVisible(!modem.isEmpty());
        PTC2Label->setVisible(false);
        if (!modem.isEmpty())
            PTC2EnabledBox->setText(AnsiToUnicode(modem + " NMEA data input"));
    }
    for (QCheckBox* box : {RaytechEnabledBox, DfWEnabledBox})
        connect(box, &QCheckBox::clicked, this, [this] {
            // Ticking these boxes starts nothing here; it changes the labels and the state the
            // position window is given.
            UpdateLabels();
            SyncPositionWindow();
        });
    // Runs for typed text and for text set by code alike, unlike the textEdited connections below.
    connect(InputMagVar, &QLineEdit::textChanged, this, [this] { InputMagVarChange(); });
    // A position typed by the operator is stored and gets its variation, as one from a sentence.
    for (QLineEdit* box : {InputLatitude, InputLongitude})
        connect(box, &QLineEdit::textEdited, this, [this] {
            // textEdited comes from typing alone, so the positions that ShowReaderData writes into
            // these boxes do not come back through here. Both boxes are parsed again, whichever
            // was edited, because the variation needs the pair.
            Latitude = ParseLatitude(Text(InputLatitude));
            Longitude = ParseLongitude(Text(InputLongitude));
            ComputeMagVar();
        });
    connect(NMEAenabledBox, &QCheckBox::clicked, this, [this] { NmeaEnabledClick(false); });
    connect(GpsdEnabledBox, &QCheckBox::clicked, this, [this] { GpsdEnabledClick(); });
    connect(PortSettingsButton, &QPushButton::clicked, this, [this] { OpenPortSettings(); });
    connect(AdvancedPortSettingsButton, &QPushButton::clicked, this, [this] { OpenPortSettings(); });
    connect(AdvancedPortSettingsLabel, &QLabel::linkActivated, this, [this] { OpenPortSettings(); });
    // Filling the box from code raises this signal too; quickUpdating_ keeps such changes from
    // being taken for the operator's choice.
    connect(NMEAComPortBox, &QComboBox::currentTextChanged, this, [this] {
        if (quickUpdating_ == 0)
            QuickPortChange();
    });
    connect(DataBroadcastEnabled, &QCheckBox::clicked, this, [this] { ApplyBroadcastSettings(); });
    connect(DataBroadcastSettingsButton, &QPushButton::clicked, this, [this] { OpenBroadcastSettings(); });
    // A serial and a network failure are handled alike: a log line, and the status text at once
    // instead of at the next tick.
    const auto broadcastFailed = [this](const QByteArray& error) {
        LogLine("Re-broadcast: " + error);
        DataBroadcastLabel->setText(AnsiToUnicode(Broadcaster->StatusText()));
    };
    connect(Broadcaster, &TNmeaBroadcaster::SerialFailed, this, broadcastFailed);
    connect(Broadcaster, &TNmeaBroadcaster::OutputFailed, this, broadcastFailed);

    // The box is read for each line, so unticking it stops the re-broadcast from the next line on.
    Reader.Hooks.Rebroadcast = [this](const QByteArray& line) {
        if (DataBroadcastEnabled->isChecked())
            Broadcaster->BroadcastLine(line);
    };
    Reader.Hooks.LogLine = [this](const QByteArray& line) { LogLine(line); };
    // An empty CaptureFile means that no capture runs. Each line is written as time stamp, blank,
    // sentence and CR LF.
    Reader.Hooks.CaptureLine = [this](const QByteArray& line) {
        if (CaptureFile.isEmpty())
            return;
        const QByteArray stamped = FormatTimeStamp(true, false, ProgramNow()) + ' ' + line + "\r\n";
        if (!AppendStringToFile(CaptureFile, stamped)) {
            LogLine("Capture file " + CaptureFile + " cannot be written");
            // The name must be cleared here because setChecked does not run CaptureBoxClick. With
            // it gone, the next line is not tried, and one failure gives one log entry instead of
            // one per sentence.
            CaptureFile.clear();
            CaptureBox->setChecked(false);
        }
    };
    Reader.Hooks.ClearAllData = [this] { ClearData(); };
    // Just arms Ticker again; the clearing itself comes later, as actions.ClearData in Tick.
    Reader.Hooks.RearmNoDataClearing = [this] { Ticker.ClearingArmed = true; };
    // Called by Reader with a position. ComputeMagVar leaves its result in MagneticVariation,
    // which goes back to Reader and is NoValue when no variation could be computed.
    Reader.Hooks.ComputeVariation = [this](double latitude, double longitude) {
        Latitude = latitude;
        Longitude = longitude;
        ComputeMagVar();
        return MagneticVariation;
    };
    // A Rockwell binary GPS has no sentence to pass on: the TCP clients get a "$PC" GLL per fix.
    Reader.Hooks.ReadBinaryGps = [this](TBrevPorts&, QByteArray& pending) {
        // The callback reads the fix from Reader.Data, so it relies on the fix being stored before
        // it is called. The position time is kept in program time and goes out as UTC.
        return Reader.ReadRockwell(pending, [this] {
            if (DataBroadcastEnabled->isChecked())
                Broadcaster->SendPcSentence("GLL", Reader.Data.Latitude, Reader.Data.Longitude,
                                            ProgramTimeToUtc(Reader.Data.PositionDateTime));
        });
    };
    // Uses the time of the running tick, so the wind shares one clock with the other averages; the
    // current time stands in while tickTime_ is still 0.
    Reader.Hooks.WindShown = [this](double direction, char letter, double speed) {
        Averages.FeedWind(direction, letter, speed, tickTime_ != 0 ? tickTime_ : ProgramNow());
    };

    // The saved inputs; checking a box opens its input silently.
    if (UserIni) {
        // The port list has to be in place before NmeaEnabledClick below opens the ports.
        Inputs.SetPortList(TNmeaInputPorts::LoadPortListText(*UserIni));
        GpsdAddressBox->setText(AnsiToUnicode(UserIni->ReadString(DataInputSection, GpsdAddressKey, DefaultGpsdAddress)));
        BroadcastSettings.Load(*UserIni, OpenCpnInstalled());
        // setText runs InputMagVarChange, which puts the saved text in force; that is why both
        // variations are reset right after it.
        InputMagVar->setText(AnsiToUnicode(UserIni->ReadString(DataInputSection, "Mag Variation", QByteArray())));
        // The saved text is shown, not in force until it changes or a variation is computed.
        MagneticVariation = Reader.Data.MagneticVariation = NoValue;
        AvgPerBox->setText(AnsiToUnicode(UserIni->ReadString(DataInputSection, "Averaging Period", "10")));
        if (UserIni->ReadBool(DataInputSection, NmeaEnabledKey, false)) {
            NMEAenabledBox->setChecked(true);
            NmeaEnabledClick(true);
        }
        // isVisibleTo, not isVisible: the window is not shown yet, so isVisible would be false and
        // the saved choice would be skipped.
        if (PTC2EnabledBox->isVisibleTo(this) && UserIni->ReadBool(DataInputSection, "PTC2 Enabled", false)) {
            PTC2EnabledBox->setChecked(true);
            Ptc2EnabledClick();
        }
        if (UserIni->ReadBool(DataInputSection, GpsdEnabledKey, false)) {
            GpsdEnabledBox->setChecked(true);
            GpsdEnabledClick();
        }
        // The box first: ApplyBroadcastSettings copies Enabled from the box, and an unset box
        // would turn the saved broadcast off.
        DataBroadcastEnabled->setChecked(BroadcastSettings.Enabled);
        ApplyBroadcastSettings();
    }
    // "Hide" while an input runs: the window goes out of the way and the position window (or the
    // main window) comes up; Escape does the same as the button.
    SetCancelButton(CloseButton);
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        if (!IsInputActive()) {
            close();
            return;
        }
        // A window with its own taskbar button can be fetched back from there, so minimising is
        // enough. Without one it is hidden, and another window is brought to the front.
        if (HasOwnTaskbarButton()) {
            showMinimized();
            return;
        }
        hide();
        QWidget* next = PositionForm && PositionForm->isVisible() ? static_cast<QWidget*>(PositionForm.data()) : Owner();
        if (next) {
            next->raise();
            next->activateWindow();
        }
    });
    // Covers a run without settings as well as a saved period that is blank; textChanged hands the
    // 10 to Averages.
    if (AvgPerBox->text().trimmed().isEmpty())
        AvgPerBox->setText(QStringLiteral("10"));
    ShowPortChoice();
    UpdateLabels();
    MakeInputsEditable();
    // The timer is armed anew after each tick, counted from the tick's start: a tick that took
    // 0.03 s is followed by the next 0.07 s later. timer_ is tested because closeEvent drops it.
    timer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("DataInput"), [this] {
        Tick();
        if (timer_)
            timer_->SetDueTime(tickTime_ + TickDays);
    });
    timer_->SetDueTime(ProgramNow() + TickDays);
}

TDataInputForm::~TDataInputForm()
{
    // The callback works on this object's members, so the timer goes before they do. After a
    // normal close it is already gone; this serves a window deleted without closing.
    timer_.reset();
}

// True while at least one input box is ticked, the replay and gpsd included. The flags go by
// position: the replay is fifth and gpsd sixth, in the same order as in closeEvent.
bool TDataInputForm::IsInputActive() const
{
    return ::IsInputActive({NMEAenabledBox->isChecked(), PTC2EnabledBox->isChecked(), RaytechEnabledBox->isChecked(),
                            DfWEnabledBox->isChecked(), SimulateBox->isChecked(), GpsdEnabledBox->isChecked()});
}

// SetEnabled tries the change and returns the state that came of it, which is written back to the
// box, so a refused opening leaves it unticked. SetPortList calls this again on a running input to
// take over a changed list.
void TDataInputForm::NmeaEnabledClick(bool silent)
{
    const bool on = Inputs.SetEnabled(NMEAenabledBox->isChecked(), silent, &Reader, UserIni);
    NMEAenabledBox->setChecked(on);
    NMEAlabel->setText(AnsiToUnicode(Inputs.NmeaLabel));
    PortStatusLabel->setText(AnsiToUnicode(Inputs.StatusText(ProgramNow())));
    UpdateLabels();
    SyncPositionWindow();
}

// Starts or stops the gpsd client as the box says. The choice is saved after the attempt, so a
// start that fails is stored as off; the address is stored either way.
void TDataInputForm::GpsdEnabledClick()
{
    if (GpsdEnabledBox->isChecked()) {
        Reader.Data.PositionSeen = false;
        if (!Gpsd->Start(Text(GpsdAddressBox)))
            GpsdEnabledBox->setChecked(false);
        // Tick passes this time to Ticker. Setting it to now counts the silence from the start of
        // the input and not from an older fix.
        Reader.Data.LastFixTime = ProgramNow();
    } else {
        Gpsd->Stop();
    }
    GpsdLabel->setText(AnsiToUnicode(Gpsd->StatusText()));
    if (UserIni) {
        UserIni->WriteBool(DataInputSection, GpsdEnabledKey, GpsdEnabledBox->isChecked());
        UserIni->WriteString(DataInputSection, GpsdAddressKey, Text(GpsdAddressBox));
    }
    UpdateLabels();
    SyncPositionWindow();
}

// QuickPortChoice says whether the stored list can be shown as one port in the combo box. If so,
// the box and the advanced panel appear; if not, the Settings button stands alone.
void TDataInputForm::ShowPortChoice()
{
    QByteArray port;
    const bool quick = QuickPortChoice(Inputs.PortListText(), port);
    // Setting the text would otherwise call QuickPortChange, which could replace the stored list
    // with what the box happens to show. A counter instead of a flag lets such sections nest.
    ++quickUpdating_;
    NMEAComPortBox->setCurrentText(AnsiToUnicode(port));
    --quickUpdating_;
    NMEAComPortBox->setVisible(quick);
    PortSettingsButton->setVisible(!quick);
    AdvancedPortPanel->setVisible(quick);
}

// Called at each keystroke in the editable box. A text that is not yet a port name is passed over,
// while an empty one goes through and is stored as the choice of no port.
void TDataInputForm::QuickPortChange()
{
    const QByteArray port = TrimBlanks(UnicodeToAnsi(NMEAComPortBox->currentText()));
    if (!port.isEmpty() && !IsComPortName(port))
        return;  // still being typed
    SetPortList(QuickPortList(port));
}

// The port names are read anew at each showing, so a device plugged in while the window was hidden
// is offered the next time.
void TDataInputForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    ++quickUpdating_;
    // Kept because clear() empties the edit text too. It is put back afterwards even when the port
    // is no longer in the list.
    const QString current = NMEAComPortBox->currentText();
    NMEAComPortBox->clear();
    for (const QByteArray& port : DataInputComPorts())
        NMEAComPortBox->addItem(AnsiToUnicode(port));
    NMEAComPortBox->setCurrentText(current);
    --quickUpdating_;
    // The placement is restored at the first showing alone; later ones leave the window where the
    // operator put it.
    if (!placed_) {
        placed_ = true;
        RestoreWindowPlacement(this, DataInputPlacementName, 0, 0, 0);
    }
}

// Takes a new list from the quick box or the settings dialog. A running input goes through
// NmeaEnabledClick so that it changes over to the new ports; with the input off, the list is just
// saved.
void TDataInputForm::SetPortList(const QByteArray& text)
{
    Inputs.SetPortList(text);
    ShowPortChoice();
    if (NMEAenabledBox->isChecked())
        NmeaEnabledClick(false);
    else if (UserIni)
        Inputs.SaveSettings(*UserIni);
    // Needed for the input that is off, since that path does not pass through NmeaEnabledClick,
    // which sets this label as well.
    PortStatusLabel->setText(AnsiToUnicode(Inputs.StatusText(ProgramNow())));
}

// The dialog works on the list text it is given; unless it is accepted, ports and settings stay as
// they were.
void TDataInputForm::OpenPortSettings()
{
    QByteArrayList pairs;
    const QByteArrayList ports = DataInputComPorts(&pairs);
    TDataInputPortsSettingsForm dialog(this, Inputs.PortListText(), ports, pairs);
    if (dialog.exec() == QDialog::Accepted)
        ApplyPortSettings(dialog.PortListText());
}

void TDataInputForm::ApplyPortSettings(const QByteArray& text)
{
    SetPortList(text);  // reopens the ports when the input is on
    if (!NMEAenabledBox->isChecked()) {
        // Ports just set up are meant to be read: the input goes on.
        NMEAenabledBox->setChecked(true);
        NmeaEnabledClick(false);
    }
}

// The box is the source of Enabled, so code that changes the setting must set the box before
// calling this. The result is saved at once, not at closing.
void TDataInputForm::ApplyBroadcastSettings()
{
    BroadcastSettings.Enabled = DataBroadcastEnabled->isChecked();
    Broadcaster->Apply(BroadcastSettings);
    DataBroadcastLabel->setText(AnsiToUnicode(Broadcaster->StatusText()));
    if (UserIni)
        BroadcastSettings.Save(*UserIni);
}

void TDataInputForm::OpenBroadcastSettings()
{
    TDataBroadcastForm dialog(this, BroadcastSettings, DataInputComPorts());
    if (dialog.exec() != QDialog::Accepted)
        return;
    BroadcastSettings = dialog.Result();
    // The dialog may have changed Enabled. Without this line ApplyBroadcastSettings would put the
    // old tick back over it.
    DataBroadcastEnabled->setChecked(BroadcastSettings.Enabled);
    ApplyBroadcastSettings();
}

// Copies Reader's and Averages' texts into the boxes. It must run before PushToPositionWindow,
// which takes its values from the boxes.
void TDataInputForm::ShowReaderData()
{
    const TNmeaDisplay& d = Reader.Display;
    const std::pair<QLineEdit*, const QByteArray*> shown[] = {
        {InputLatitude, &d.InputLatitude}, {InputLongitude, &d.InputLongitude}, {InputDateTime, &d.InputDateTime},
        {InputCourse, &d.InputCourse},     {InputSpeed, &d.InputSpeed},         {InputWindDir, &d.InputWindDir},
        {InputWindSpeed, &d.InputWindSpeed}};
    for (const auto& [box, text] : shown) {
        SetBoxText(box, *text);
        // A received value locks its box against typing until MakeInputsEditable opens it again;
        // an empty text leaves the box as it was.
        if (!text->isEmpty()) {
            SetGrey(box, true);
            box->setReadOnly(true);
        }
    }
    SetBoxText(AvgCourse, Averages.Texts.AvgCourse);
    SetBoxText(AvgSpeed, Averages.Texts.AvgSpeed);
    SetBoxText(AvgWindDir, Averages.Texts.AvgWindDir);
    SetBoxText(AvgWindSpeed, Averages.Texts.AvgWindSpeed);
    // These boxes were made read-only by the constructor, so they need the text and no locking.
    const std::pair<QLineEdit*, const QByteArray*> derived[] = {
        {InputHeading, &d.InputHeading},           {InputBoatSpeed, &d.InputBoatSpeed},
        {DTWbox, &d.DTWbox},                       {BTWbox, &d.BTWbox},
        {AvgHeading, &Averages.Texts.AvgHeading},  {AvgBoatSpeed, &Averages.Texts.AvgBoatSpeed},
        {CurrentSet, &Averages.Texts.CurrentSet},  {CurrentDrift, &Averages.Texts.CurrentDrift},
        {GroundWindDir, &Averages.Texts.GroundWindDir}, {GroundWindSpeed, &Averages.Texts.GroundWindSpeed}};
    for (const auto& [box, text] : derived)
        SetBoxText(box, *text);
}

void TDataInputForm::ResetAverages()
{
    Averages.Reset();
}

void TDataInputForm::AvgPerBoxChange()
{
    Averages.SetPeriodText(Text(AvgPerBox));
}

// Returns a reference to a static function object, so a caller can put its own chooser in place of
// the file dialog for the rest of the run. An empty name means cancelled.
TDataInputForm::TChooseCaptureFile& TDataInputForm::ChooseCaptureFileHook()
{
    static TChooseCaptureFile choose = [](QWidget* owner, const QByteArray& proposed) {
        return UnicodeToAnsi(QFileDialog::getSaveFileName(owner, QStringLiteral("NMEA capture file"),
                                                          AnsiToUnicode(proposed),
                                                          QStringLiteral("NMEA files (*.txt *.log)")));
    };
    return choose;
}

// Feeds typed speed, course and wind to the averaging as if they had been received. Boxes locked
// by ShowReaderData hold live values and are left out.
void TDataInputForm::TestAveraging()
{
    // 2.0 / 86400 is two seconds in days, so about one tick in twenty gets past this.
    if (tickTime_ - lastTestAverage_ < 2.0 / 86400)
        return;
    lastTestAverage_ = tickTime_;
    if (!InputSpeed->isReadOnly() && !InputCourse->isReadOnly() && !InputSpeed->text().trimmed().isEmpty()) {
        QByteArray speed = Text(InputSpeed);
        Reader.Data.SpeedOverGround = TakeLeadingInt(speed);
        QByteArray course = Text(InputCourse);
        if (!TrimBlanks(course).isEmpty()) {
            // The letter is looked for before the number is taken off the text. A course such as
            // 120M is stored as magnetic, one without an m as true.
            const bool magnetic = course.toLower().contains('m');
            const double value = TakeLeadingNumber(course);
            (magnetic ? Reader.Data.CourseMagnetic : Reader.Data.CourseTrue) = value;
        }
    }
    if (!InputWindDir->isReadOnly() && !InputWindSpeed->isReadOnly() && !InputWindDir->text().trimmed().isEmpty()) {
        QByteArray direction = Text(InputWindDir);
        const bool magnetic = direction.toLower().contains('m');
        const double value = TakeLeadingNumber(direction);
        QByteArray speedText = Text(InputWindSpeed);
        // A blank speed becomes NoValue and not 0, which would count as a calm.
        const double speed = TrimBlanks(speedText).isEmpty() ? NoValue : TakeLeadingNumber(speedText);
        Averages.FeedWind(value, magnetic ? 'M' : 'T', speed, tickTime_);
        // Joins the first three characters of the averaged text to what is left of the typed text
        // after its number: an average starting 045 and a remaining M give 045M.
        Averages.Texts.AvgWindDir = Averages.Texts.AvgWindDir.left(3) + direction;
        // Shown here because ShowReaderData runs only when data came in or the averages changed.
        SetBoxText(AvgWindDir, Averages.Texts.AvgWindDir);
        SetBoxText(AvgWindSpeed, Averages.Texts.AvgWindSpeed);
    }
}

// Asks the seam to start or stop the modem's GPS for this window. A missing hook counts as a
// failed start, with a standard text when no error was given. The failure text stays readable
// after the box is unticked, because UpdateLabels keeps the label visible while it has text.
void TDataInputForm::Ptc2EnabledClick()
{
    Reader.Data.PositionSeen = false;
    NMEAlabel->clear();
    if (PTC2EnabledBox->isChecked()) {
        QByteArray error;
        if (!NmeaSeams().StartModemGps || !NmeaSeams().StartModemGps(this, error)) {
            PTC2EnabledBox->setChecked(false);
            PTC2Label->setText(AnsiToUnicode(error.isEmpty() ? QByteArray("The modem's GPS input is not available") : error));
            PTC2Label->setVisible(true);
            LogLine("Modem GPS input: " + error);
        } else {
            PTC2Label->clear();
        }
    } else {
        PTC2Label->clear();
        if (NmeaSeams().StopModemGps)
            NmeaSeams().StopModemGps(this);
    }
    // Boxes locked by the previous input's values open for typing again, whether the modem input
    // was started or stopped.
    MakeInputsEditable();
    SyncPositionWindow();
    UpdateLabels();
}

// Feeds the modem's waiting lines to Reader and returns true when at least one was recognised,
// which Tick counts as fresh data.
bool TDataInputForm::ReadModemGps()
{
    if (!NmeaSeams().ReadModemGps)
        return false;
    bool any = false;
    for (QByteArray line : NmeaSeams().ReadModemGps(this)) {
        // The sentence ends at the first CR; what follows it, such as a line feed, is cut off
        // before Reader sees it.
        const qsizetype cr = line.indexOf('\r');
        if (cr >= 0)
            line.truncate(cr);
        // An empty key means that Reader made no use of the line, so it is neither listed in the
        // label nor counted.
        const QByteArray key = Reader.DispatchSentence(line);
        if (key.isEmpty())
            continue;
        Reader.NoteKey(key);
        any = true;
    }
    PTC2Label->setText(QStringLiteral("PTC/NMEA active: ") + AnsiToUnicode(Reader.ReceivedKeys()));
    return any;
}

// Replaceable in the same way as the capture chooser; an empty result means that the operator
// cancelled.
TDataInputForm::TChooseSimulationFile& TDataInputForm::ChooseSimulationFileHook()
{
    static TChooseSimulationFile choose = [](QWidget* owner, const QByteArray& folder) {
        return UnicodeToAnsi(QFileDialog::getOpenFileName(owner, QStringLiteral("NMEA file to replay"),
                                                          AnsiToUnicode(folder),
                                                          QStringLiteral("Text files (*.txt *.log);;All files (*)")));
    };
    return choose;
}

// Ends a running replay in either case, then asks for a file when the box is ticked. Cancelling
// unticks the box quietly, while an unreadable file brings a message first.
void TDataInputForm::SimulateBoxClick()
{
    Simulator.Stop();
    if (SimulateBox->isChecked()) {
        QByteArray folder = CaptureFolder + "NMEA files/";
        if (CommonIni)
            folder = CommonIni->ReadString(DataInputSection, "Simulate Folder", folder);
        const QByteArray file = ChooseSimulationFileHook()(this, folder);
        // Keeps the folder with its closing slash: /a/b/x.txt is stored as /a/b/.
        if (!file.isEmpty() && CommonIni)
            CommonIni->WriteString(DataInputSection, "Simulate Folder", file.left(file.lastIndexOf('/') + 1));
        if (file.isEmpty() || !Simulator.Load(file)) {
            if (!file.isEmpty())
                ShowMessageDialog(this, "The file " + file + " cannot be read.", mtError, mbOK);
            SimulateBox->setChecked(false);
        } else {
            const int maximum = int(Simulator.Lines.size()) - 1;
            // A file of 200 lines gives a range of 0 to 199, a page step of 199 / 20 + 1 = 10 and
            // a single step of 10 / 10 + 1 = 2. The counter keeps these calls from setting the
            // replay position.
            ++trackUpdating_;
            SimTrackBar->setRange(0, maximum);
            SimTrackBar->setPageStep(maximum / 20 + 1);
            SimTrackBar->setSingleStep((maximum / 20 + 1) / 10 + 1);
            SimTrackBar->setValue(0);
            --trackUpdating_;
        }
    }
    PanelSimulate->setVisible(SimulateBox->isChecked());
    UpdateLabels();
    SyncPositionWindow();
}

// Plays the sentences due at this tick through the same Reader calls as live ones. Returns true
// when lines were played, also on the step that ends the replay, so the last values are still
// shown.
bool TDataInputForm::SimulationStep()
{
    const TNmeaSimulator::TStep step = Simulator.Step(tickTime_, SimPauseBox->isChecked(), SimLoopBox->isChecked());
    if (!step.LastLine.isEmpty())
        Reader.LastReceivedLine = step.LastLine;
    for (const QByteArray& sentence : step.Sentences) {
        const QByteArray key = Reader.DispatchSentence(sentence);
        if (!key.isEmpty())
            Reader.NoteKey(key);
    }
    if (step.Played > 0) {
        SimTimeBox->setText(AnsiToUnicode(step.TimeText));
        NMEAlabel->setText(QStringLiteral("Simulated NMEA: ") + AnsiToUnicode(Reader.ReceivedKeys()));
        // Marks the replayed lines as input read now, so that Ticker sees the replay as a live
        // source.
        Ticker.LastInputRead = tickTime_;
    }
    ++trackUpdating_;
    SimTrackBar->setValue(Simulator.Index);
    --trackUpdating_;
    // Reached when Simulator reports its end. The box is unticked by hand, since setChecked does
    // not run SimulateBoxClick, and the labels and the position window have to be told here.
    if (step.Stopped) {
        SimulateBox->setChecked(false);
        PanelSimulate->hide();
        UpdateLabels();
        SyncPositionWindow();
    }
    return step.Played > 0;
}

// Starts or ends the capture. The name is emptied first, so unticking, cancelling and a folder
// that cannot be made all leave the capture off.
void TDataInputForm::CaptureBoxClick()
{
    CaptureFile.clear();
    if (!CaptureBox->isChecked())
        return;
    const QByteArray folder = CaptureFolder + "NMEA files/";
    // In this format nn stands for the minutes, as mm is the month.
    const QByteArray proposed = folder + "NMEA-" + FormatDateTimeFixed("yyyymmdd-hhnn", ProgramNow()) + ".txt";
    QByteArray file = ChooseCaptureFileHook()(this, proposed);
    if (file.isEmpty()) {
        CaptureBox->setChecked(false);
        return;
    }
    // The lower-case copy serves the test alone: TRACK.LOG stays as it is, and track becomes
    // track.txt.
    const QByteArray lower = file.toLower();
    if (!lower.endsWith(".txt") && !lower.endsWith(".log"))
        file += ".txt";
    // A name without a folder, or one directly under the root, has no folder to make.
    const int slash = file.lastIndexOf('/');
    if (slash > 0 && !QDir().mkpath(AnsiToUnicode(file.left(slash)))) {
        ShowMessageDialog(this, "The folder of " + file + " cannot be made.", mtError, mbOK);
        CaptureBox->setChecked(false);
        return;
    }
    // Set last, because CaptureLine starts writing as soon as the name is there.
    CaptureFile = file;
}

// Empties the received data, the averages and their boxes; the variation, the waypoint values and
// the barometer box are not cleared. Reached from Reader's hook and from Tick after too long a
// silence.
void TDataInputForm::ClearData()
{
    Reader.ClearData();
    Reader.Data.LastFixTime = 0;
    Reader.Data.LastDataTime = 0;
    Reader.Data.LastFixSentence.clear();
    Averages.Reset();
    // The texts have to go as well, or the next ShowReaderData would bring the old averages back.
    Averages.Texts = TNavAverageTexts();
    for (QLineEdit* box : {InputLatitude, InputLongitude, InputDateTime, InputCourse, InputSpeed, InputWindDir,
                           InputWindSpeed, AvgCourse, AvgSpeed, AvgWindDir, AvgWindSpeed, InputHeading, AvgHeading,
                           InputBoatSpeed, AvgBoatSpeed, CurrentSet, CurrentDrift, GroundWindDir, GroundWindSpeed})
        box->clear();
    MakeInputsEditable();
}

// Does nothing without user settings. The replay choice is not stored, so a new window does not
// start a replay by itself.
void TDataInputForm::SaveSettings()
{
    if (!UserIni)
        return;
    Inputs.SaveSettings(*UserIni);
    UserIni->WriteBool(DataInputSection, GpsdEnabledKey, GpsdEnabledBox->isChecked());
    UserIni->WriteString(DataInputSection, GpsdAddressKey, Text(GpsdAddressBox));
    UserIni->WriteString(DataInputSection, "Mag Variation", Text(InputMagVar));
    UserIni->WriteString(DataInputSection, "Averaging Period", Text(AvgPerBox));
    UserIni->WriteBool(DataInputSection, "Show Hints", ShowHintBox->isChecked());
    UserIni->WriteBool(DataInputSection, "PTC2 Enabled", PTC2EnabledBox->isChecked());
    BroadcastSettings.Save(*UserIni);
}

// One pass in fixed order: read the inputs, set the labels, clear stale data, update the averages,
// then show and push. One time is taken at the top and used throughout, so ages and averages agree
// within the pass.
void TDataInputForm::Tick()
{
    tickTime_ = ProgramNow();
    Reader.TickTime = tickTime_;
    const bool gpsd = GpsdEnabledBox->isChecked();
    // The no-data label and the 30-second clearing serve the gpsd input as they serve the ports.
    const TDataInputSwitches switches{NMEAenabledBox->isChecked() || gpsd, PTC2EnabledBox->isChecked(),
                                      RaytechEnabledBox->isChecked(), DfWEnabledBox->isChecked(),
                                      SimulateBox->isChecked()};
    const TDataInputTickActions actions =
        Ticker.Tick(tickTime_, switches, Reader.Data.LastDataTime, Reader.Data.LastFixTime);
    bool fresh = false;
    // A replay takes the place of the ports, which are not read meanwhile; gpsd and the modem are
    // still polled if ticked.
    if (SimulateBox->isChecked())
        fresh = SimulationStep();
    else if (actions.ReadPorts && NMEAenabledBox->isChecked()) {
        fresh = Inputs.ReadInputPorts(Reader);
        NMEAlabel->setText(AnsiToUnicode(NmeaLabelText(Reader.ReceivedKeys())));
    }
    if (gpsd) {
        Gpsd->Poll(tickTime_);
        // A fix arrives as a sentence and takes the same way through Reader as a line from a port.
        // Those that Reader makes no use of are neither counted nor re-broadcast.
        for (const TGpsdFix& fix : Gpsd->TakeFixes()) {
            const QByteArray key = Reader.DispatchSentence(fix.Sentence);
            if (key.isEmpty())
                continue;
            Reader.NoteKey(key);
            fresh = true;
            if (DataBroadcastEnabled->isChecked())
                Broadcaster->SendPcSentence("GLL", fix.Latitude, fix.Longitude, fix.Time);
        }
        GpsdLabel->setText(AnsiToUnicode(Gpsd->StatusText()));
        // With the ports on, the label belongs to the port branch above; here it serves gpsd
        // running without them.
        if (!NMEAenabledBox->isChecked())
            NMEAlabel->setText(AnsiToUnicode(NmeaLabelText(Reader.ReceivedKeys())));
    }
    // ReadModemGps stands last so that the modem is read only when it is due and ticked.
    if (actions.ReadModem && PTC2EnabledBox->isChecked() && ReadModemGps())
        fresh = true;
    if (actions.RefreshPortStatus)
        PortStatusLabel->setText(AnsiToUnicode(Inputs.StatusText(tickTime_)));
    // After the branches above, so that this text replaces the label they have just written.
    if (actions.NoDataLabel)
        NMEAlabel->setText(QStringLiteral("No NMEA data"));
    // Between reading and sampling, so the sample below is taken from the emptied data and not
    // from stale values.
    if (actions.ClearData)
        ClearData();
    if (TestAverageBox->isChecked())
        TestAveraging();
    TNavSample sample;
    sample.SpeedOverGround = Reader.Data.SpeedOverGround;
    sample.CourseTrue = Reader.Data.CourseTrue;
    sample.BoatSpeed = Reader.Data.BoatSpeed;
    sample.HeadingTrue = Reader.Data.HeadingTrue;
    const bool averaged = Averages.UpdateDerivedValues(sample, tickTime_, Reader.LastReceivedLine);
    // Averages can change without new sentences, which is reason enough to show them. The position
    // window is updated for fresh data alone.
    if (fresh || averaged)
        ShowReaderData();
    if (fresh)
        PushToPositionWindow();
    DataBroadcastLabel->setText(AnsiToUnicode(Broadcaster->StatusText()));
}

// The label of received sentences serves both ports and replay. The modem's label also stays while
// it holds text, which keeps a start error in sight.
void TDataInputForm::UpdateLabels()
{
    NMEAlabel->setVisible(NMEAenabledBox->isChecked() || SimulateBox->isChecked());
    PTC2Label->setVisible(PTC2EnabledBox->isChecked() || !PTC2Label->text().isEmpty());
    RaytechLabel->setVisible(RaytechEnabledBox->isChecked());
}

// Does nothing unless the position window exists and takes data input. Position and time are the
// latest values, while course, speed and wind are the averages; PositionPushTexts puts them into
// that window's display format.
void TDataInputForm::PushToPositionWindow()
{
    if (!PositionForm || !PositionForm->DataInputEnabledBox->isChecked())
        return;
    TDataInputTexts texts;
    texts.InputLatitude = Text(InputLatitude);
    texts.InputLongitude = Text(InputLongitude);
    texts.InputDateTime = Text(InputDateTime);
    texts.AvgCourse = Text(AvgCourse);
    texts.AvgSpeed = Text(AvgSpeed);
    texts.AvgWindDir = Text(AvgWindDir);
    texts.AvgWindSpeed = Text(AvgWindSpeed);
    const TPositionPush push = PositionPushTexts(texts, PositionForm->Rules.DisplayFormat);
    PositionForm->SetFromDataInput(PositionForm->LatBox, push.LatBox);
    PositionForm->SetFromDataInput(PositionForm->LonBox, push.LonBox);
    PositionForm->SetFromDataInput(PositionForm->DateTimeBox, push.DateTimeBox);
    PositionForm->SetFromDataInput(PositionForm->CourseBox, push.CourseBox);
    PositionForm->SetFromDataInput(PositionForm->SpeedBox, push.SpeedBox);
    PositionForm->SetFromDataInput(PositionForm->WindDirectionBox, push.WindDirectionBox);
    PositionForm->SetFromDataInput(PositionForm->WindSpeedBox, push.WindSpeedBox);
    PositionForm->LastDataInput = tickTime_ != 0 ? tickTime_ : ProgramNow();
    // Stored after the last box is filled, so that the stored position belongs together.
    PositionForm->StorePosition();
}

// Brings the position window's data input box in line with IsInputActive and calls its handler
// directly. The close button's caption is set even without a position window.
void TDataInputForm::SyncPositionWindow()
{
    if (PositionForm) {
        if (IsInputActive()) {
            PositionForm->DataInputEnabledBox->setChecked(true);
            PositionForm->DataInputEnabledBoxClick();
        } else {
            // Marks the time in which this window unticks the box, so that code reached from the
            // handler can tell it from the operator's click.
            Unchecking = true;
            PositionForm->DataInputEnabledBox->setChecked(false);
            PositionForm->DataInputEnabledBoxClick();
            Unchecking = false;
        }
    }
    CloseButton->setText(AnsiToUnicode(CloseButtonCaption(IsInputActive())));
}

// Opens the value boxes for typing after an input ends or its data is cleared, and ends the data
// input look in the position window. The averages stay grey, as they are not for typing.
void TDataInputForm::MakeInputsEditable()
{
    for (QLineEdit* box : {InputLatitude, InputLongitude, InputDateTime, InputCourse, InputSpeed, InputWindDir,
                           InputWindSpeed, InputMagVar}) {
        SetGrey(box, false);
        // The variation box keeps whatever read-only state it has; the other seven are opened.
        box->setReadOnly(box == InputMagVar ? box->isReadOnly() : false);
    }
    for (QLineEdit* box : {AvgCourse, AvgSpeed, AvgWindDir, AvgWindSpeed})
        SetGrey(box, true);
    if (PositionForm)
        PositionForm->EndDataInputLook();
}

// Computes the variation for the stored position, whether typed or received, and puts it in force
// for the window and Reader. The box is grey while it shows a computed value.
void TDataInputForm::ComputeMagVar()
{
    double epoch = 0;
    const double variation = WmmDeclination(Latitude, Longitude, &epoch);
    MagneticVariation = Reader.Data.MagneticVariation = variation;
    if (!IsNoValue(variation)) {
        // When the text differs, this runs InputMagVarChange, so the variation in force afterwards
        // is the one read back from the box.
        InputMagVar->setText(AnsiToUnicode(MagVarBoxText(variation)));
        SetGrey(InputMagVar, true);
        // An epoch of 0 means that none was given; the hint is then left as it was.
        if (epoch > 0)
            InputMagVar->setToolTip(AnsiToUnicode(MagVarComputedHint(epoch)));
    } else {
        SetGrey(InputMagVar, false);
        InputMagVar->setToolTip(QLatin1StringView(MagVarUnknownHint));
    }
}

void TDataInputForm::InputMagVarChange()
{
    // In force for the sentences that follow (magnetic headings, courses and winds made true).
    MagneticVariation = Reader.Data.MagneticVariation = MagVarFromText(Text(InputMagVar));
}

// Lines that arrive while the log is hidden are dropped, not kept, so opening it shows what comes
// from then on. LogHold returns a list, so one call can add no line or several.
void TDataInputForm::LogLine(const QByteArray& line)
{
    if (!ShowLogBox->isChecked())
        return;
    for (const QByteArray& shown : LogHold.Take(line))
        LogMemo->appendPlainText(AnsiToUnicode(shown));
}

// Asks if need be, saves, then stops the inputs before the window goes. Refusing the question
// ignores the event and leaves everything running.
void TDataInputForm::closeEvent(QCloseEvent* event)
{
    // The shutdown has already been done; a further close event passes straight to the base class.
    if (closed_) {
        TForm2::closeEvent(event);
        return;
    }
    const bool positionClosingIt = PositionForm && (PositionForm->Closing || PositionForm->ClosingDataInputOnRequest);
    // The replay's place in the flags is given as false, so a running replay is not reported as an
    // input here. An empty question closes without asking.
    const QByteArray question = DataInputCloseQuestion(
        {NMEAenabledBox->isChecked(), PTC2EnabledBox->isChecked(), RaytechEnabledBox->isChecked(),
         DfWEnabledBox->isChecked(), false, GpsdEnabledBox->isChecked()},
        MainClosing.load(), SessionEnding.load(), positionClosingIt);
    if (!question.isEmpty() && ShowMessageDialog(this, question, mtConfirmation, mbYes | mbNo) != mrYes) {
        event->ignore();
        return;
    }
    Closing = true;
    SaveWindowPlacement(this, DataInputPlacementName);
    // Before the boxes are unticked below, or the running inputs would be saved as off and not
    // come back at the next opening.
    SaveSettings();
    // No tick may run while the inputs are being taken down.
    timer_.reset();
    // setChecked leaves NmeaEnabledClick out, which gets the settings and could store the off
    // state; hence the ports are closed directly.
    NMEAenabledBox->setChecked(false);
    Inputs.ClosePorts();
    GpsdEnabledBox->setChecked(false);
    Gpsd->Stop();
    Broadcaster->Stop();
    // The box is tested while it still shows whether the modem input was on, so the stop has to
    // come before the untick.
    if (PTC2EnabledBox->isChecked() && NmeaSeams().StopModemGps)
        NmeaSeams().StopModemGps(this);
    PTC2EnabledBox->setChecked(false);
    SimulateBox->setChecked(false);
    // At program exit the position window keeps the operator's choice for its own save.
    if (!MainClosing.load() && !SessionEnding.load())
        SyncPositionWindow();
    // Set after the inputs are down and before the base class, so a close event from here on does
    // not repeat the steps above.
    closed_ = true;
    Closing = false;
    TForm2::closeEvent(event);
}

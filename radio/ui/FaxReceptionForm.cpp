/*
 * Runs the fax window: it acquires a modem driver, brings the modem up, switches it between fax
 * and the text modes (FEC, CW, RTTY) and shows and files what arrives. A 50 ms timer calls Tick,
 * which opens the port, polls the driver, watches the link and passes the work to reception_ for
 * fax or to AppendText for text. SetUpModem has to succeed before ModemReady can run, and a new
 * mode starts after ModeOff has filed the previous one. ready_, modemInitDone_, modeInitialized_
 * and modeActive_ record how far this has got, while ticking_ holds back ticks during a question.
 * Closing saves the settings first, then ends the mode and releases the driver.
 */
#include "FaxReceptionForm.h"

#include "BvDialogs.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "FaxModeForm.h"
#include "Folders.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "PTC2Driver.h"
#include "PortDescription.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TerminalModem.h"
#include "TextUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

constexpr char FaxHardwareSection[] = "Hardware";
// Times here are counted in days, so 60 * FaxSecond is one minute.
constexpr double FaxSecond = 1.0 / 86400.0;

QToolButton* FaxAddButton(QToolBar* bar, const char* text, bool checkable)
{
    auto* button = new QToolButton(bar);
    button->setText(QString::fromLatin1(text));
    button->setCheckable(checkable);
    bar->addWidget(button);
    return button;
}

QComboBox* FaxAddBox(QToolBar* bar, const QStringList& items, bool editable)
{
    auto* box = new QComboBox(bar);
    box->addItems(items);
    box->setEditable(editable);
    bar->addWidget(box);
    return box;
}

int FaxBoxValue(const QComboBox* box)
{
    return box->currentText().toInt();  // "Auto" gives 0
}

QByteArray FaxBoxText(const QComboBox* box)
{
    return box->currentText().toLatin1();
}

// A text missing from the list, such as a shift of 300, is taken as typed text by an editable box;
// a fixed list keeps its present selection.
void FaxSetBoxText(QComboBox* box, const QByteArray& text)
{
    const int index = box->findText(QString::fromLatin1(text));
    if (index >= 0)
        box->setCurrentIndex(index);
    else if (box->isEditable())
        box->setEditText(QString::fromLatin1(text));
}

// The fallback also serves when there is no CommonIni at all.
QByteArray FaxHardware(const QByteArray& key, const QByteArray& fallback)
{
    return CommonIni ? CommonIni->ReadString(QByteArray(FaxHardwareSection), key, fallback) : fallback;
}

}  // namespace

// With a driver handed in, the window counts as set up and does not release that driver later.
// Without one, SetUpModem acquires it after the constructor has returned. reception_ and text_
// work on the same picture_ as the window, so what they receive is what ShowPicture draws and
// ModeOff files.
TFaxForm::TFaxForm(QWidget* owner, TDecoder* driver, bool autoStarted)
    : TForm2(owner, autoStarted, false), driver_(driver), autoStarted_(autoStarted), reception_(fax_, picture_),
      text_(picture_)
{
    setObjectName(QStringLiteral("FaxForm"));
    setWindowTitle(QStringLiteral("Brevant Fax"));
    // Closing also deletes the window, which is why ShowSettingsDialog guards itself with a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Has to come before the copies below, which hand the loaded values to the picture and the
    // decoder.
    if (UserIni)
        settings_.Load(*UserIni);
    picture_.Settings = UserIni;
    picture_.MaxFaxLines = settings_.MaxFaxLines;
    picture_.GreyThreshold = settings_.GreyThreshold;
    picture_.SaveGrey = settings_.Grayscale;
    fax_.AutoAlign = settings_.AutoTrack;
    // Kept until the modem is up: the first tick that finds it ready starts this mode and clears
    // the word.
    initialMode_ = FaxInitialModeFromArguments(QCoreApplication::arguments(), settings_.InitialMode);
    fax_.Decoder = driver_;
    // Only marks the picture; Tick redraws it once, however many lines arrived in between.
    picture_.Changed = [this] { pictureDirty_ = true; };
    reception_.FaxFilesFolder = FaxFilesFolder;
    StationsFile = UserRootPath + FaxStationsFileName;

    auto* bar = addToolBar(QStringLiteral("Fax"));
    FaxButton = FaxAddButton(bar, "Fax", true);
    FECbutton = FaxAddButton(bar, "FEC", true);
    MorseButton = FaxAddButton(bar, "CW", true);
    RTTYbutton = FaxAddButton(bar, "RTTY", true);
    StationBox = FaxAddBox(bar, {}, false);
    StationBox->setMinimumContentsLength(12);
    FreqBox = FaxAddBox(bar, {}, false);
    FreqBox->setMinimumContentsLength(8);
    auto* faxBar = addToolBar(QStringLiteral("Fax settings"));
    StartFaxButton = FaxAddButton(faxBar, "Start", true);
    StopFaxButton = FaxAddButton(faxBar, "Stop", false);
    GrayFaxButton = FaxAddButton(faxBar, "Gray", true);
    AutoAlignButton = FaxAddButton(faxBar, "Align", true);
    // "Auto" has to stay first in this list and the next: UpdateButtons shows the value 0 by
    // selecting index 0.
    LPMBox = FaxAddBox(faxBar, {QStringLiteral("Auto"), QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("60")},
                       false);
    IOCBox = FaxAddBox(faxBar, {QStringLiteral("Auto"), QStringLiteral("576"), QStringLiteral("288")}, false);

    fecBar_ = MakeModeBar(QStringLiteral("FEC"));
    FECShiftBox = FaxAddBox(fecBar_, {QStringLiteral("170"), QStringLiteral("200"), QStringLiteral("425"), QStringLiteral("850")},
                            true);
    FECinvertBox = new QCheckBox(QStringLiteral("Invert"), fecBar_);
    fecBar_->addWidget(FECinvertBox);
    rttyBar_ = MakeModeBar(QStringLiteral("RTTY"));
    RTTYBaudBox = FaxAddBox(rttyBar_, {QStringLiteral("45"), QStringLiteral("50"), QStringLiteral("75")}, true);
    RTTYShiftBox = FaxAddBox(rttyBar_, {QStringLiteral("170"), QStringLiteral("200"), QStringLiteral("450"), QStringLiteral("850")},
                             true);
    RTTYInvertBox = new QCheckBox(QStringLiteral("Invert"), rttyBar_);
    rttyBar_->addWidget(RTTYInvertBox);
    morseBar_ = MakeModeBar(QStringLiteral("Morse"));
    MorseWPMbox = FaxAddBox(morseBar_,
                            {QStringLiteral("Auto"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("13"),
                             QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("25"), QStringLiteral("30")},
                            true);
    // Filled before the signals are connected, so nothing goes to the driver yet. SetTextMode
    // sends these values when a mode starts.
    FaxSetBoxText(FECShiftBox, settings_.FECShift);
    FECinvertBox->setChecked(settings_.FECInvert);
    FaxSetBoxText(RTTYBaudBox, settings_.RTTYBaud);
    FaxSetBoxText(RTTYShiftBox, settings_.RTTYShift);
    RTTYInvertBox->setChecked(settings_.RTTYInvert);
    FaxSetBoxText(MorseWPMbox, settings_.MorseWPM);

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    scroll_ = new QScrollArea(central);
    PictureLabel = new QLabel(scroll_);
    scroll_->setWidget(PictureLabel);
    scroll_->setWidgetResizable(false);
    StatsValues = new QLabel(central);
    TextBox = new QPlainTextEdit(central);
    TextBox->setReadOnly(true);
    TextBox->hide();
    layout->addWidget(scroll_, 1);
    layout->addWidget(TextBox, 1);
    layout->addWidget(StatsValues);
    setCentralWidget(central);
    // Panel 0 shows the modem and mode state, panel 1 the radio and link messages, panel 2 the
    // clock, which gets no stretch.
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(this);
        statusBar()->addWidget(Panels[i], i == 2 ? 0 : 1);
    }

    // The mode entries click the tool buttons, so both ways run the same handler, and an entry
    // does nothing while its button is disabled.
    QMenu* modeMenu = menuBar()->addMenu(QStringLiteral("&Mode"));
    connect(modeMenu->addAction(QStringLiteral("&Fax")), &QAction::triggered, this, [this] { FaxButton->click(); });
    connect(modeMenu->addAction(QStringLiteral("FEC/&Navtex")), &QAction::triggered, this, [this] { FECbutton->click(); });
    connect(modeMenu->addAction(QStringLiteral("&Morse code")), &QAction::triggered, this,
            [this] { MorseButton->click(); });
    connect(modeMenu->addAction(QStringLiteral("&RTTY")), &QAction::triggered, this, [this] { RTTYbutton->click(); });
    modeMenu->addSeparator();
    connect(modeMenu->addAction(QStringLiteral("&Start")), &QAction::triggered, this,
            [this] { StartFaxButton->click(); });
    connect(modeMenu->addAction(QStringLiteral("Sto&p")), &QAction::triggered, this, [this] { StopFaxButton->click(); });
    modeMenu->addSeparator();
    connect(modeMenu->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, &QWidget::close);
    QMenu* settingsMenu = menuBar()->addMenu(QStringLiteral("&Settings"));
    FaxModeAction = settingsMenu->addAction(QStringLiteral("Fa&x Mode"));
    connect(FaxModeAction, &QAction::triggered, this, &TFaxForm::ShowSettingsDialog);

    // A click has already flipped the button's check mark, so the handlers go by the window's own
    // mode state and UpdateButtons then corrects the mark. They use clicked, not toggled, because
    // setChecked in UpdateButtons would otherwise start modes itself.
    connect(FaxButton, &QToolButton::clicked, this, [this] { SetFaxMode(!FaxModeOn()); });
    connect(FECbutton, &QToolButton::clicked, this, [this] { SetTextMode(FaxModeFEC); });
    connect(MorseButton, &QToolButton::clicked, this, [this] { SetTextMode(FaxModeCW); });
    connect(RTTYbutton, &QToolButton::clicked, this, [this] { SetTextMode(FaxModeRTTY); });
    // Leaves a request for the reception instead of starting at once; UpdateButtons takes the
    // check mark back until the decoder has left fsIdle.
    connect(StartFaxButton, &QToolButton::clicked, this, [this] {
        reception_.StartRequested = true;
        UpdateButtons();
    });
    // Stops a picture if the reception allows it; in a text mode the same button ends the mode.
    // With fax idle it does nothing.
    connect(StopFaxButton, &QToolButton::clicked, this, [this] {
        if (reception_.StopAllowed())
            reception_.StopRequested = true;
        else if (modeActive_ && modeCode_ != FaxModeFax) {
            ModeOff();
            UpdateButtons();
        }
    });
    // Changes the saved setting, the way pictures are filed and the shown palette together, so the
    // choice also holds at the next SetFaxMode.
    connect(GrayFaxButton, &QToolButton::clicked, this, [this](bool down) {
        settings_.Grayscale = down;
        picture_.SaveGrey = down;
        picture_.SetPalette(down);
        UpdateButtons();
    });
    connect(AutoAlignButton, &QToolButton::clicked, this, [this](bool down) { fax_.AutoAlign = down; });
    // The choice is stored at once, but false keeps it from the decoder while a picture is
    // running; SetFaxMode passes it on at the next start.
    auto rates = [this] {
        reception_.LPMSetting = FaxBoxValue(LPMBox);
        reception_.IOCSetting = FaxBoxValue(IOCBox);
        PassRates(false);
    };
    connect(LPMBox, &QComboBox::currentIndexChanged, this, rates);
    connect(IOCBox, &QComboBox::currentIndexChanged, this, rates);
    connect(StationBox, &QComboBox::currentIndexChanged, this, [this] { StationChanged(); });
    connect(FreqBox, &QComboBox::currentIndexChanged, this, [this] { FrequencyChanged(); });
    // The text-mode boxes reach the driver at once.
    connect(FECShiftBox, &QComboBox::currentTextChanged, this, [this] {
        if (driver_)
            driver_->SetFECShift(FaxBoxNumber(FaxBoxText(FECShiftBox), 0));
    });
    connect(FECinvertBox, &QCheckBox::toggled, this, [this](bool on) {
        if (driver_)
            driver_->SetFECInvert(on);
    });
    connect(RTTYBaudBox, &QComboBox::currentTextChanged, this, [this] {
        if (driver_)
            driver_->SetRTTYBaud(FaxBoxNumber(FaxBoxText(RTTYBaudBox), 50));
    });
    connect(RTTYShiftBox, &QComboBox::currentTextChanged, this, [this] {
        if (driver_)
            driver_->SetRTTYShift(FaxBoxNumber(FaxBoxText(RTTYShiftBox), 200));
    });
    connect(RTTYInvertBox, &QCheckBox::toggled, this, [this](bool on) {
        if (driver_)
            driver_->SetRTTYInvert(on);
    });
    connect(MorseWPMbox, &QComboBox::currentTextChanged, this, [this] {
        if (driver_)
            driver_->SetCWSpeed(FaxBoxNumber(FaxBoxText(MorseWPMbox), 0));
    });

    // The timer starts before the modem set-up has run; until then Tick finds neither driver nor
    // error and returns.
    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &TFaxForm::Tick);
    timer_->start();
    if (driver_) {
        // A driver handed in is ready as it is.
        ready_ = modemInitDone_ = modeInitialized_ = true;
        // With no initial word, the ticks start no mode by themselves; it is left to the buttons.
        initialMode_.clear();
        EnableControls(true);
    } else {
        EnableControls(false);
        // Deferred to the event loop, so the constructor returns before set-up can block or ask
        // something. The test skips it when set-up has run in the meantime.
        QTimer::singleShot(0, this, [this] {
            if (!ready_ && errorText_.isEmpty() && !driver_)
                SetUpModem();
        });
    }
    UpdateButtons();
}

TFaxForm::~TFaxForm()
{
    // Child widgets are deleted after this body, so the global is cleared while the dialog still
    // exists.
    if (FaxModeForm && FaxModeForm->parent() == this)
        FaxModeForm = nullptr;
    // Still set only when closeEvent has not released the driver, for instance when the window is
    // deleted without being closed.
    if (acquired_)
        DecoderList().ReleaseDecoder(this, portSpec_, UsagePactor);
}

QToolBar* TFaxForm::MakeModeBar(const QString& title)
{
    auto* bar = addToolBar(title);
    bar->hide();
    return bar;
}

// Returns the button pressed. Callers that pass withIgnore compare it with mbIgnoreBtn, which
// means carry on in spite of the problem. checked adds a check box and takes its final state; with
// a caption of its own the question becomes a plain notice with an OK button.
int TFaxForm::AskUser(const QByteArray& text, bool withIgnore, bool* checked, const QByteArray& checkCaption)
{
    // A question runs the event loop, and the timer with it: the ticks wait for the answer, so
    // none asks again or closes the window beneath the question.
    const QScopedValueRollback<bool> asking(ticking_, true);
    // A hook set in Ask answers in place of the dialogs; ticks are held back for it too.
    if (Ask)
        return Ask(text, withIgnore, checked);
    if (checked && !checkCaption.isEmpty())
        return ShowMessageDialogWithCheckBox(this, text, mtInformation, mbOK, mbOKBtn, mbOKBtn, 0, true, *checked,
                                             checkCaption);
    if (checked)
        return ShowMessageDialogWithCheckBox(this, text, mtWarning, mbOK | mbIgnore, mbOKBtn, mbIgnoreBtn, 0, true,
                                             *checked, QByteArrayLiteral("Stop telling me this, just close!"));
    return ShowMessageDialog(this, text, withIgnore ? mtWarning : mtError, withIgnore ? (mbOK | mbIgnore) : mbOK);
}

// --- Modem set-up ------------------------------------------------------------------------------------

void TFaxForm::SetUpModem()
{
    // Leaves either ready_ set or errorText_ filled, and Tick tells from these whether to work or
    // to close the window.
    errorText_.clear();
    Panels[0]->setText(QStringLiteral("Checking for conflicts"));
    // A non-empty text is a conflict that could not be cleared; the modem is then not touched.
    if (CloseConflicts)
        errorText_ = CloseConflicts();
    QByteArray type = FaxHardware(QByteArrayLiteral("DecoderType"), {});
    if (errorText_.isEmpty()) {
        Panels[0]->setText(QString::fromLatin1("Initializing " + type + " modem"));
        const TFaxModemChoice choice = FaxModelCheck(type, FaxHardware(type + " Port", QByteArray(TerminalNoPort)));
        // The check may settle on another model or port. Writing it back lets the next start begin
        // with the corrected pair.
        if (choice.Changed && CommonIni) {
            CommonIni->WriteString(QByteArray(FaxHardwareSection), QByteArrayLiteral("DecoderType"), choice.ModemType);
            CommonIni->WriteString(QByteArray(FaxHardwareSection), choice.ModemType + " Port", choice.Port);
        }
        type = choice.ModemType;
        portSpec_ = CompleteTerminalPortText(choice.Port, type);
        bool hardwareFlow = false;
        bool softwareFlow = false;
        // Flow control is read for a local port only; a network port or an empty one goes without.
        if (!portSpec_.isEmpty() && !IsNetworkPortName(portSpec_)) {
            hardwareFlow = CommonIni && CommonIni->ReadBool(QByteArray(FaxHardwareSection), type + " Hardware Flow Control", false);
            softwareFlow = CommonIni && CommonIni->ReadBool(QByteArray(FaxHardwareSection), type + " Software Flow Control", false);
        }
        driver_ = DecoderList().AcquireDecoder(this, portSpec_, softwareFlow, hardwareFlow, errorText_, UsagePactor,
                                               QByteArray(FaxHardwareSection), type);
        acquired_ = driver_ != nullptr;
        Panels[0]->setText(QString::fromLatin1("Still initializing " + type + " modem"));
        // Looked up by the same port text the driver was acquired with. A driver without a radio
        // object counts as a failure below.
        radio_ = driver_ ? DecoderList().FindRadioThread(portSpec_) : nullptr;
        // For a local loop type with such a port the error is dropped. The emptied port text then
        // keeps ModemReady from trying to open anything.
        if (driver_ && !errorText_.isEmpty() && IsLocalLoopType(type) && portSpec_.startsWith('U')) {
            errorText_.clear();
            driver_->PortErrorText.clear();
            portSpec_.clear();
        }
    }
    if (!errorText_.isEmpty() || !driver_ || !radio_) {
        if (errorText_.isEmpty())
            errorText_ = driver_ ? QByteArrayLiteral("No radio control for the modem.")
                                 : QByteArrayLiteral("Modem driver could not be initialized.");
        AskUser(errorText_ + "\r\nFax window will now close.", false);
        ready_ = false;
        // errorText_ stays set, so a tick that comes first closes the window as well; closeEvent
        // ignores a second close.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    fax_.Decoder = driver_;
    // closeEvent takes this back before it releases the driver.
    driver_->SetTrxRtsOff(true);
    // The setting is divided by 1000 to match the kHz frequencies it is added to: 1500 becomes
    // 1.5.
    dialOffsetKHz_ = StrToIntDefault(FaxHardware(QByteArrayLiteral("Dial Offset"), "0"), 0) / 1000.0;
    // Only this class queues commands to a radio. For other radio objects the cast gives null, and
    // just their mode fields are set.
    TRadioControlThread* trx = dynamic_cast<TRadioControlThread*>(radio_);
    if (trx)
        trx->DialCalibration =
            StrToFloatDefault(FaxHardware(QByteArrayLiteral("Dial Offset Hz per MHz"), "0.0"), true, 0);
    // Fax mode overwrites both fields with 2; SetTextMode falls back on these saved values.
    savedRadioMode_ = radio_->RadioMode;
    savedRadioFilters_ = radio_->RadioFilters;
    const TDateTime now = ProgramNow();
    // Gives the modem time before its first use: three seconds if it is powered off at close,
    // otherwise one second after DTR was or will be raised. With a DTR time four seconds ahead,
    // ModemReady is first called after five.
    retryTime_ = driver_->PowerOffAtClose ? now + 3 * FaxSecond : std::max(driver_->GetDTRTime(), now) + FaxSecond;
    if (trx && trx->IsRadioPortOpen())
        LoadStationList(QByteArrayLiteral("Fax"));
    // Set last, since Tick goes on to ModemReady as soon as it sees this flag.
    ready_ = true;
}

// The first call opens the port, checks it and initializes the modem; later calls just report
// whether the port is open. LinkCheck clears modemInitDone_ to have the whole sequence run again
// after a lost link.
bool TFaxForm::ModemReady()
{
    if (modemInitDone_)
        return driver_->IsPortOpen();
    // Set before the attempt, so a failure is not repeated, with its question, at every 50 ms
    // tick.
    modemInitDone_ = true;
    // The acquired driver may have its port open already; then it is used as it is.
    if (!driver_->IsPortOpen() && !portSpec_.isEmpty())
        driver_->OpenPort(portSpec_, settings_.BufferSize, 0, 1024);
    if (radio_ && radio_->ControlMode == 1)
        radio_->OpenRadioPort();
    if (closeRequest_)
        return driver_->IsPortOpen();
    const QByteArray type = driver_->ModemType;
    if (!driver_->IsPortOpen()) {
        // Ignore leaves the window open with a closed port. ModemReady then keeps returning false
        // and the ticks do no modem work.
        if (AskUser(driver_->PortErrorText + "\r\nCheck Options settings and connections.", true) != mbIgnoreBtn)
            closeRequest_ = true;
    } else if (!driver_->IsPortReady()) {
        // The port text is cut at its colon for the message: "COM3:57600" shows as COM3.
        if (AskUser("No Ready signal (CTS) from " + portSpec_.left(portSpec_.indexOf(':')) +
                        "\r\nCheck controller connection and try again.",
                    true) == mbIgnoreBtn)
            driver_->IgnoreCTS = true;
        else
            closeRequest_ = true;
    }
    if (!closeRequest_ && driver_->IsPortOpen()) {
        const QByteArray mode = initialMode_.isEmpty() ? QByteArrayLiteral("Fax") : initialMode_;
        Panels[0]->setText(QString::fromLatin1("Initializing " + mode + " mode"));
        // Code 0 brings up the plain modem without a receiving mode; SetFaxMode or SetTextMode
        // initializes again with its own code. On failure modeInitialized_ stays false, so the
        // controls stay disabled and LinkCheck does not run.
        if (driver_->Initialize(0)) {
            modeInitialized_ = true;
            Panels[0]->setText(QString::fromLatin1(mode + " mode initialized OK"));
            EnableControls(true);
        } else {
            WriteDebugLog(1, type + " modem initialization failed");
            Panels[0]->setText(QString::fromLatin1(mode + " initialization failed"));
        }
    }
    if (!driver_->IsPortOpen())
        Panels[0]->setText(QStringLiteral("Port Unavailable"));
    return driver_->IsPortOpen();
}

// Handles a lost link in two ways: an automatically started window sets the modem up again without
// asking, any other window asks the user and normally closes. Nothing is checked before the modem
// is initialized or after the user chose Ignore.
void TFaxForm::LinkCheck()
{
    if (commLossIgnored_ || !driver_->IsPortOpen() || !modeInitialized_ || !controlsEnabled_ || closeRequest_)
        return;
    const QByteArray type = driver_->ModemType;
    if (autoStarted_) {
        // Here only the driver's own flag counts, not a long silence as for a window opened by
        // hand.
        if (!driver_->HostLinkLost.load())
            return;
        Panels[1]->setText(QStringLiteral("ERROR: Comm's Lost, re-init"));
        WriteDebugLog(0, "ERROR: Communications with the " + type + " have been lost.");
        driver_->SetTrxRtsOff(false);
        // Makes the next tick's ModemReady open, check and initialize everything again.
        modemInitDone_ = false;
        driver_->ClearState();
        modeInitialized_ = false;
        EnableControls(false);
        // The modem comes back in its plain mode: once it has answered the initialisation, the
        // mode that was on starts again (filing what was received before the loss).
        if (modeActive_) {
            resumeMode_ = FaxInitialModeWord(modeCode_);
            // Cleared without ModeOff, so the ModeOff at the restart does not poll or leave a mode
            // the modem no longer has, yet still files the text or picture.
            modeActive_ = false;
        }
        if (radio_)
            radio_->ClearCommands();
        return;
    }
    const TDateTime now = ProgramNow();
    // Lost means the driver says so or nothing has happened for more than 60 seconds. A
    // LastActivityTime of 0 means no activity has been noted yet and does not count as silence.
    const bool lost = driver_->HostLinkLost.load() ||
                      (driver_->LastActivityTime > 0 && now - driver_->LastActivityTime > 60 * FaxSecond);
    if (!lost)
        return;
    const bool ready = driver_->IsPortReady();
    // Once the user has ticked "just close", a missing ready signal closes the window without a
    // question.
    if (!ready && CommonIni &&
        CommonIni->ReadBool(QByteArray(FaxHardwareSection), QByteArrayLiteral("Close On CTS false"), false)) {
        closeRequest_ = true;
        return;
    }
    const QByteArray reason =
        ready ? QByteArrayLiteral("no reponse from modem") : QByteArrayLiteral("modem-ready signal has gone false, power may be off");
    // After a mere silence the flag is not set yet; this makes both kinds of loss look alike to
    // the driver's other users.
    driver_->HostLinkLost = true;
    WriteDebugLog(0, "ERROR: Communications with the " + type + " have been lost (" + reason + ")");
    if (radio_)
        radio_->ClearCommands();
    Panels[1]->setText(QStringLiteral("ERROR: Comm's Lost, re-init"));
    bool justClose = false;
    const int answer = AskUser("Communications with the " + type + " have been lost.\r\n(" + reason +
                                   ")\r\nFax window will be closed.",
                               true, &justClose);
    // From here on LinkCheck returns at once, so the same question does not come back at the next
    // tick.
    if (answer == mbIgnoreBtn) {
        commLossIgnored_ = true;
        return;
    }
    // Remembered for the test above, which applies when the ready signal is gone.
    if (justClose && CommonIni)
        CommonIni->WriteBool(QByteArray(FaxHardwareSection), QByteArrayLiteral("Close On CTS false"), true);
    closeRequest_ = true;
}

// Covers the station boxes and mode buttons. The state is also remembered, because LinkCheck works
// only while they are enabled.
void TFaxForm::EnableControls(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(StationBox), static_cast<QWidget*>(FreqBox),
                       static_cast<QWidget*>(FaxButton), static_cast<QWidget*>(FECbutton),
                       static_cast<QWidget*>(MorseButton), static_cast<QWidget*>(RTTYbutton)})
        w->setEnabled(on);
    controlsEnabled_ = on;
}

// --- Stations and frequencies -----------------------------------------------------------------------

void TFaxForm::LoadStationList(const QByteArray& modeName)
{
    modeName_ = modeName;
    // The station file is opened at first use and then kept for later lists.
    if (!stations_)
        stations_ = std::make_unique<TIniFile2>(StationsFile);
    const QByteArray last =
        UserIni ? UserIni->ReadString(QByteArray(FaxSettingsSection), FaxLastStationKey(modeName), {}) : QByteArray();
    const QByteArrayList stations = FaxStations(*stations_, modeName);
    // Clearing and filling the box changes its index; the flag makes StationChanged ignore those
    // signals.
    loadingStations_ = true;
    StationBox->clear();
    for (const QByteArray& station : stations)
        StationBox->addItem(QString::fromLatin1(station));
    loadingStations_ = false;
    if (stations.isEmpty())
        return;
    // A last station that is no longer listed gives a negative index, and the first entry is
    // taken.
    StationBox->setCurrentIndex(std::max(FaxChooseEntry(stations, last), 0));
    // Called directly because adding the first item has already selected index 0, and selecting it
    // again sends no signal.
    StationChanged();
}

// Fills the frequency box for the chosen station, selects the frequency last used there, tunes to
// it and remembers the station for this mode.
void TFaxForm::StationChanged()
{
    if (loadingStations_ || !stations_ || StationBox->currentIndex() < 0)
        return;
    const QByteArray station = FaxBoxText(StationBox);
    const QByteArrayList frequencies = FaxStationFrequencies(*stations_, modeName_, station);
    const QByteArray last = UserIni ? UserIni->ReadString(QByteArray(FaxSettingsSection),
                                                          FaxLastFrequencyKey(station, modeName_), {})
                                    : QByteArray();
    loadingStations_ = true;
    FreqBox->clear();
    for (const QByteArray& frequency : frequencies)
        FreqBox->addItem(QString::fromLatin1(frequency));
    loadingStations_ = false;
    if (!frequencies.isEmpty())
        FreqBox->setCurrentIndex(std::max(FaxChooseEntry(frequencies, last), 0));
    // As with the stations, a selection of index 0 sends no signal, so the tuning is called here.
    // With no frequencies it returns at once.
    FrequencyChanged();
    if (UserIni)
        UserIni->WriteString(QByteArray(FaxSettingsSection), FaxLastStationKey(modeName_), station);
}

// Tunes the radio to the chosen entry and remembers it for this station and mode. Without a radio,
// or with an entry that gives no valid tuning, nothing changes.
void TFaxForm::FrequencyChanged()
{
    if (loadingStations_ || FreqBox->currentIndex() < 0 || !radio_)
        return;
    const QByteArray entry = FaxBoxText(FreqBox);
    // Before a mode has started modeCode_ is 0, and the entry is tuned as for fax.
    const TFaxTuning tuning = FaxTuningForEntry(entry, modeCode_ ? modeCode_ : FaxModeFax, radio_->RadioMode);
    if (!tuning.Valid)
        return;
    frequencyKHz_ = tuning.FrequencyKHz;
    reception_.FrequencyKHz = tuning.FrequencyKHz;
    TRadioControlThread* trx = dynamic_cast<TRadioControlThread*>(radio_);
    if (trx) {
        // Fax takes the radio mode from the tuning; a text mode keeps the one SetTextMode has put
        // in place.
        trx->SetRadioMode(modeCode_ == FaxModeFax || modeCode_ == 0 ? tuning.RadioMode : radio_->RadioMode);
        // Lets the mode change go out first, for at most three seconds, because the dial offset
        // added below depends on the radio mode.
        WaitForRadio(3000);
        // The dial gets the listed frequency plus both offsets: 8040.0 kHz with a mode offset of
        // -1.9 and a dial offset of 0.5 is queued as 8038.6.
        trx->QueueFrequency(false,
                            trx->DialOffsetForMode(tuning.ModemMode, trx->RadioMode) + tuning.FrequencyKHz +
                                dialOffsetKHz_,
                            0);
        Panels[1]->setText(QString::fromLatin1(
            FaxDialFrequencyText(entry, dialOffsetKHz_, trx->DialOffsetForMode(tuning.ModemMode, trx->RadioMode),
                                 trx->RadioMode)));
    } else {
        radio_->RadioMode = tuning.RadioMode;
    }
    if (UserIni)
        UserIni->WriteString(QByteArray(FaxSettingsSection), FaxLastFrequencyKey(FaxBoxText(StationBox), modeName_),
                             entry);
}

// Blocks the main thread, looking every 100 ms, until the radio has no command pending or the time
// is up. No events run meanwhile, so the window stands still and no tick can come in between; the
// caller is not told which of the two ended the wait.
void TFaxForm::WaitForRadio(int ms)
{
    if (!radio_)
        return;
    QElapsedTimer waited;
    waited.start();
    while (radio_->IsCommandPending() && waited.elapsed() < ms)
        QThread::msleep(100);
}

// --- Modes -------------------------------------------------------------------------------------------

bool TFaxForm::CheckPortForMode(bool textMode)
{
    // A closed port always refuses the mode, whereas a missing ready signal refuses it only if the
    // user does not choose Ignore.
    if (!driver_->IsPortOpen()) {
        AskUser(driver_->PortErrorText + "\r\nCheck Brevant Options settings and connections.", false);
        Panels[0]->setText(textMode ? QStringLiteral("Port Unavail") : QStringLiteral("Init Fail"));
        return false;
    }
    if (!driver_->IsPortReady() &&
        AskUser("No Ready signal (CTS) from " + portSpec_.left(portSpec_.indexOf(':')) +
                    "\r\nModem is powered off or disconnected.",
                true) != mbIgnoreBtn)
        return false;
    return true;
}

// Hands the chosen LPM and IOC to the decoder while fax mode is on. With whilePicture false they
// are passed only when the decoder is idle, so a picture under way keeps its rates.
void TFaxForm::PassRates(bool whilePicture)
{
    if (!FaxModeOn() || (!whilePicture && fax_.State != fsIdle))
        return;
    // The line width was fitted to the LPM fax mode started with; a line takes no more samples
    // than that width, so a faster LPM needs the width fitted again (while idle).
    const bool refit = fax_.State == fsIdle && fax_.LPM != reception_.LPMSetting;
    // refit had to be worked out first, as this call replaces the LPM it compares with.
    fax_.SetLPM(reception_.LPMSetting);
    fax_.SetIOC(reception_.IOCSetting);
    if (refit)
        fax_.InitReception();
}

// modeCode_ is already set while a mode is still being initialized, so it counts only once
// modeActive_ is set.
bool TFaxForm::CanYieldModem() const
{
    return FaxCanYieldModem(modeActive_ ? modeCode_ : 0, fax_.State);
}

// Ends whatever mode is on: files the text or picture, takes the modem out of the mode and clears
// the state. The mode starters call it before each change; with nothing running it just resets the
// flags.
void TFaxForm::ModeOff()
{
    if (text_.Running()) {
        // Text the modem has handed over already belongs to this reception.
        if (modeActive_ && driver_) {
            // Fetches what is still waiting and empties the channel before the text is filed.
            // Items of a kind other than 1 are read and dropped.
            driver_->PollAndCheckPending();
            QByteArray item;
            int kind = 0;
            while (driver_->ReadDefaultChannel(item, kind))
                if (kind == 1)
                    AppendText(item);
        }
        text_.File();
    }
    // A non-empty base name means a picture has been begun and not filed yet.
    if (!picture_.PictureBase.isEmpty())
        picture_.FileReception();
    reception_.PictureActive = false;
    // The picture is filed: a start or stop the decoder raised for it is spent, or the next tick in
    // fax mode would write its stop keys into the next picture's sidecar.
    fax_.StartedEvent = false;
    fax_.StoppedEvent = false;
    fax_.Receiving = false;
    reception_.StopIssued = false;
    // After a lost link modeActive_ is already false, and the modem is not asked to leave a mode.
    if (modeActive_ && driver_) {
        driver_->LeaveMode();
        Panels[0]->setText(QStringLiteral("Fax Off"));
    }
    modeActive_ = false;
    modeCode_ = 0;
}

// Switches fax mode on or off and returns whether that worked. Switching on ends the previous
// mode, sets up the decoder and tunes the radio before the modem is initialized; a failure after
// that leaves no mode on.
bool TFaxForm::SetFaxMode(bool on)
{
    if (!on) {
        ModeOff();
        Panels[0]->setText(QStringLiteral("Fax Off"));
        Panels[1]->setText(QStringLiteral("Auto Fax Off"));
        UpdateButtons();
        return true;
    }
    if (driver_) {
        // Checked before ModeOff, so a refusal because of a slow port leaves the present mode
        // running.
        const QByteArray slow = FaxSlowPortText(IsSerialPortName(driver_->PortDescription),
                                                BaudRateFromSpec(driver_->PortDescription), true);
        if (!slow.isEmpty()) {
            AskUser(slow, false);
            UpdateButtons();
            return false;
        }
    }
    ModeOff();
    if (!driver_ || !CheckPortForMode(false)) {
        UpdateButtons();
        return false;
    }
    Panels[1]->setText(QStringLiteral("Fax Mode"));
    // Takes over the largest height for the coming reception; a change made later in the settings
    // counts from the next start.
    reception_.LineLimit = picture_.MaxFaxLines;
    scroll_->show();
    TextBox->hide();
    for (QToolBar* bar : {fecBar_, rttyBar_, morseBar_})
        bar->hide();
    // The decoder needs these values before InitReception, which fits the line width to the LPM.
    fax_.Skew = settings_.Skew;
    fax_.SetLPM(reception_.LPMSetting);
    fax_.SetIOC(reception_.IOCSetting);
    fax_.Threshold = picture_.ThresholdSetting;
    picture_.SaveGrey = settings_.Grayscale;
    // Fax through the PTC-II's host mode, or its terminal mode when the settings turned that off.
    if (auto* ptc = dynamic_cast<TPTC2Control*>(driver_))
        ptc->LinkStatus.TerminalFax = settings_.FaxHostmodeDisabled;
    // Set before the station list is loaded, because FrequencyChanged tunes according to this
    // code.
    modeCode_ = FaxModeFax;
    if (radio_) {
        radio_->RadioMode = 2;
        radio_->RadioFilters = 2;
    }
    LoadStationList(QByteArrayLiteral("Fax"));
    // Gives the queued mode and frequency commands up to three seconds to go out before the modem
    // is initialized.
    WaitForRadio(3000);
    if (!driver_->Initialize(FaxModeFax)) {
        AskUser(QByteArrayLiteral("Modem Fax initialization failed!\r\nCheck Brevant Options and connections."), false);
        Panels[0]->setText(QStringLiteral("Init Fail"));
        modeCode_ = 0;
        UpdateButtons();
        return false;
    }
    fax_.InitReception();
    // Set only after the modem has accepted the mode, so a failed start has nothing to leave or
    // file.
    modeActive_ = true;
    Panels[0]->setText(QStringLiteral("Fax idle"));
    UpdateButtons();
    return true;
}

// Swaps the picture for an empty text box and shows only the tool bar that belongs to this mode.
void TFaxForm::ShowTextArea(int code)
{
    scroll_->hide();
    TextBox->show();
    TextBox->clear();
    fax_.ScopeEnabled = false;
    fecBar_->setVisible(code == FaxModeFEC);
    rttyBar_->setVisible(code == FaxModeRTTY);
    morseBar_->setVisible(code == FaxModeCW);
}

// Starts a text mode, or ends it when it is already on, so its button works as a switch. Returns
// false for an unknown code, a missing driver or a failed start; from the port check on, a failure
// has already ended the previous mode.
bool TFaxForm::SetTextMode(int code)
{
    const TFaxTextMode* mode = FaxTextModeOf(code);
    if (!mode || !driver_)
        return false;
    if (modeActive_ && modeCode_ == code) {
        ModeOff();
        Panels[1]->setText(QStringLiteral("Auto Fax Off"));
        UpdateButtons();
        return true;
    }
    ModeOff();
    Panels[1]->setText(QString::fromLatin1(mode->ManualText));
    // Taken before the port check and the initialization, which can take a while; the reception is
    // filed under this start time.
    const TDateTime start = ProgramNow();
    if (!CheckPortForMode(true)) {
        UpdateButtons();
        return false;
    }
    ShowTextArea(code);
    int speed = 0;  // the sidecar's WPM or Baud: the value the modem is set to
    if (code == FaxModeFEC) {
        const int shift = FaxBoxNumber(FaxBoxText(FECShiftBox), 200);
        driver_->SetFECShift(shift < 1 ? FaxBoxNumber(FaxBoxText(FECShiftBox), 170) : shift);
        driver_->SetFECInvert(FECinvertBox->isChecked());
    } else if (code == FaxModeCW) {
        // "Auto" is no number and gives the fallback 0.
        speed = FaxBoxNumber(FaxBoxText(MorseWPMbox), 0);
        driver_->SetCWSpeed(speed);
    } else {
        // A number of 0 or less is replaced as well: the modem then gets 50 baud, and below a
        // shift of 450.
        speed = FaxBoxNumber(FaxBoxText(RTTYBaudBox), 50);
        if (speed <= 0)
            speed = 50;
        int shift = FaxBoxNumber(FaxBoxText(RTTYShiftBox), 450);
        if (shift <= 0)
            shift = 450;
        driver_->SetRTTYBaud(speed);
        driver_->SetRTTYInvert(RTTYInvertBox->isChecked());
        driver_->SetRTTYShift(shift);
    }
    modeCode_ = code;
    if (radio_) {
        // A 0 in the mode table stands for the radio mode found at set-up; without it the 2 set by
        // fax mode would stay.
        radio_->RadioMode = mode->RadioMode ? mode->RadioMode : savedRadioMode_;
        radio_->RadioFilters = savedRadioFilters_;
    }
    // The shift, speed and inversion above are handed over first, so the mode starts with them.
    if (!driver_->Initialize(code)) {
        // Every text mode says why it did not start.
        AskUser(QByteArrayLiteral("Modem initialization failed!\r\nCheck Brevant Options and connections."), false);
        Panels[0]->setText(QStringLiteral("Init Fail"));
        modeCode_ = 0;
        UpdateButtons();
        return false;
    }
    modeActive_ = true;
    Panels[0]->setText(QString::fromLatin1(mode->ModeOnText));
    // Comes before text_.Start because choosing the station sets frequencyKHz_, which the
    // reception is labelled with.
    LoadStationList(mode->ListName);
    // This state links one received piece to the next; a new reception must not inherit it from
    // the last one.
    crEnded_ = false;
    const QByteArray caption = text_.Start(*mode, reception_.FaxFilesFolder, start, frequencyKHz_, speed);
    Panels[0]->setText(QString::fromLatin1(mode->RunningText));
    setWindowTitle(QString::fromLocal8Bit(caption));
    UpdateButtons();
    return true;
}

// Cleans a received piece, adds it to the running reception and shows it. Pieces that clean up to
// nothing are dropped.
void TFaxForm::AppendText(const QByteArray& received)
{
    const QByteArray text = FaxReceivedText(received, crEnded_);
    if (text.isEmpty())
        return;
    // A caption comes back only when the reception was filed and a new one begun; the box is then
    // refilled from the new text instead of extended.
    const QByteArray caption = text_.Append(text);
    if (!caption.isEmpty()) {
        // The box shows the reception now running: the filed piece is in its file and message.
        setWindowTitle(QString::fromLocal8Bit(caption));
        QByteArray rest = text_.Text();
        rest.replace("\r\n", "\n");
        TextBox->setPlainText(QString::fromLatin1(rest));
        TextBox->moveCursor(QTextCursor::End);
        return;
    }
    // The view follows new text only if the cursor stood at the end with nothing selected, so an
    // operator reading or copying further up is not disturbed.
    QTextCursor cursor = TextBox->textCursor();
    const bool atEnd = cursor.atEnd() && !cursor.hasSelection();
    // A cursor of its own inserts the text, leaving the operator's cursor and selection out of it.
    QTextCursor end(TextBox->document());
    end.movePosition(QTextCursor::End);
    QByteArray shown = text;
    // Only the shown copy loses its carriage returns; text_ has been given the CR LF pairs.
    shown.replace("\r\n", "\n");
    end.insertText(QString::fromLatin1(shown));
    if (atEnd)
        TextBox->moveCursor(QTextCursor::End);
    else
        TextBox->setTextCursor(cursor);
}

// --- Settings ----------------------------------------------------------------------------------------

void TFaxForm::SetMaxFaxLines(int lines)
{
    // The picture gets the bounded value, not the one typed, so both always agree.
    settings_.MaxFaxLines = FaxBoundedMaxLines(lines);
    picture_.MaxFaxLines = settings_.MaxFaxLines;
}

void TFaxForm::ShowSettingsDialog()
{
    auto* dialog = FaxModeForm ? FaxModeForm : new TFaxModeForm(this);
    // A reused dialog still holds what was last entered; this brings it back to the values in
    // force.
    dialog->LoadValues();
    // The ticks run under the dialog and may close the window (a lost link), the dialog with it.
    const QPointer<TFaxForm> alive(this);
    dialog->ShowModal();
    if (alive)
        UpdateButtons();
}

// Takes the mode to start with next time from the checked buttons. It therefore has to run before
// closeEvent switches the mode off, as that unchecks them. With no mode on, the earlier initial
// mode stays.
void TFaxForm::SaveSettings()
{
    if (!UserIni)
        return;
    if (FaxButton->isChecked())
        settings_.InitialMode = QByteArrayLiteral("Fax");
    else if (FECbutton->isChecked())
        settings_.InitialMode = QByteArrayLiteral("FEC");
    else if (RTTYbutton->isChecked())
        settings_.InitialMode = QByteArrayLiteral("RTTY");
    else if (MorseButton->isChecked())
        settings_.InitialMode = QByteArrayLiteral("CW");
    settings_.AutoTrack = fax_.AutoAlign;
    settings_.MorseWPM = FaxBoxText(MorseWPMbox);
    settings_.RTTYBaud = FaxBoxText(RTTYBaudBox);
    settings_.RTTYShift = FaxBoxText(RTTYShiftBox);
    settings_.RTTYInvert = RTTYInvertBox->isChecked();
    settings_.FECShift = FaxBoxText(FECShiftBox);
    settings_.FECInvert = FECinvertBox->isChecked();
    settings_.Save(*UserIni);
}

// --- Tick --------------------------------------------------------------------------------------------

void TFaxForm::Tick()
{
    // Not while a tick or a question (Ask) is still running.
    if (closing_ || ticking_)
        return;
    // Restored on leaving, also through the early return below. Questions asked within the tick
    // find it set already and leave it set.
    const QScopedValueRollback<bool> ticking(ticking_, true);
    if (!driver_ || !errorText_.isEmpty()) {
        // No driver, no error and not ready means the deferred set-up has yet to run, so the tick
        // just waits.
        if (!errorText_.isEmpty() || ready_) {
            // The set-up has run and left no modem.
            ready_ = false;
            timer_->stop();
            close();
        }
        return;
    }
    Panels[2]->setText(QString::fromLatin1(FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), ProgramNow())));
    // The order matters: ModemReady opens the port at its first call, so it must not be reached
    // before retryTime_.
    if (ready_ && ProgramNow() >= retryTime_ && ModemReady() && !closeRequest_) {
        if (!firstCheckDone_) {
            // Set before asking, so the warning or reminder comes once per window.
            firstCheckDone_ = true;
            const QByteArray slow = FaxSlowPortText(IsSerialPortName(driver_->PortDescription),
                                                    BaudRateFromSpec(driver_->PortDescription), false);
            // A slow port is the more pressing notice; the firmware reminder is considered only
            // when there is none, and not after the user has switched it off.
            if (!slow.isEmpty()) {
                AskUser(slow, false);
            } else if (!CommonIni || !CommonIni->ReadBool(QByteArray(FaxHardwareSection), QByteArrayLiteral("Update Noshow"), false)) {
                const QByteArray reminder = FaxFirmwareReminderText(
                    FaxHardware(QByteArrayLiteral("DecoderType"), {}), FaxHardware(QByteArrayLiteral("Firmware Version"), {}),
                    IsSerialPortName(driver_->PortDescription), BaudRateFromSpec(driver_->PortDescription));
                bool stop = false;
                if (!reminder.isEmpty()) {
                    AskUser(reminder, false, &stop, QByteArrayLiteral("I'll update already, stop reminding me!"));
                    if (stop && CommonIni)
                        CommonIni->WriteBool(QByteArray(FaxHardwareSection), QByteArrayLiteral("Update Noshow"), true);
                }
            }
        }
        driver_->PollAndCheckPending();
        if (!resumeMode_.isEmpty()) {
            // After a lost link: the mode that was on starts again once the modem has answered.
            if (modeInitialized_)
                initialMode_ = resumeMode_;
            // Dropped even if the modem did not initialize, in which case the lost mode is not
            // resumed.
            resumeMode_.clear();
        }
        if (!initialMode_.isEmpty()) {
            const int mode = FaxModeFromInitialWord(initialMode_);
            // Cleared before the start, so a mode that fails is not tried again at every tick.
            initialMode_.clear();
            if (mode == FaxModeFax)
                SetFaxMode(true);
            else
                SetTextMode(mode);
        }
        // Starting a mode can take seconds; polling again lets LinkCheck judge by what has arrived
        // in the meantime.
        driver_->PollAndCheckPending();
        LinkCheck();
        driver_->PollPacketStatus();
        if (FaxModeOn()) {
            // Does the fax work of this tick. Empty status and caption texts mean no change, so
            // the old ones stay on show.
            const TFaxTickResult result = reception_.Tick();
            if (!result.StatusText.isEmpty())
                Panels[0]->setText(QString::fromLatin1(result.StatusText));
            if (!result.Caption.isEmpty())
                setWindowTitle(QString::fromLocal8Bit(result.Caption));
            const QByteArrayList values = reception_.StatisticsValues();
            // Matched with the values by position, so the order must stay that of
            // StatisticsValues. The loop ends with the shorter list.
            static const char* const labels[] = {"LPM:",  "IOC:",  "track", "noise", "qual:", "gray:",
                                                 "start:", "stop:", "lag:",  "mde",   "io:"};
            QStringList lines;
            for (int i = 0; i < values.size() && i < int(std::size(labels)); ++i)
                lines += QString::fromLatin1(labels[i]) + QLatin1Char(' ') + QString::fromLatin1(values.at(i));
            StatsValues->setText(lines.join(QLatin1Char('\n')));
            // Drawn at most once a tick, when a line has changed or a new picture has begun.
            if (pictureDirty_ || result.PictureStarted)
                ShowPicture();
            StartFaxButton->setChecked(fax_.State > fsIdle);
        } else if (modeActive_) {
            QByteArray text;
            int kind = 0;
            // Reads one item a tick, at most about 20 a second; ModeOff fetches whatever is left.
            if (driver_->ReadDefaultChannel(text, kind) && kind == 1)
                AppendText(text);
        }
        TRadioControlThread* trx = dynamic_cast<TRadioControlThread*>(radio_);
        const TDateTime now = ProgramNow();
        // The radio is asked for its state about four times a second, roughly every fifth tick.
        if (trx && now - lastRadioPoll_ > 0.25 * FaxSecond) {
            trx->QueueReadRadio();
            lastRadioPoll_ = now;
        }
    }
    // Stands outside the block above, so a request is also met when the port never opened. Closing
    // here, at the end, lets the tick finish its use of the driver first.
    if (closeRequest_) {
        ready_ = false;
        closeRequest_ = false;
        close();
    }
}

// Copies the rows received so far into a grey image. With LastRow 300 and a height of 2400 it is
// 300 rows high; an empty picture gives at least one pixel of mid grey, because a QImage without
// size would be null.
QImage TFaxForm::PictureImage() const
{
    const int rows = std::max(0, std::min(picture_.LastRow, picture_.Height()));
    QImage image(std::max(picture_.Width(), 1), std::max(rows, 1), QImage::Format_Grayscale8);
    image.fill(128);
    for (int y = 0; y < rows; ++y) {
        // Copied row by row, because QImage pads its lines to multiples of four bytes. A row may
        // not be longer than the picture's width.
        const QByteArray row = picture_.ShownRow(y);
        std::memcpy(image.scanLine(y), row.constData(), size_t(row.size()));
    }
    return image;
}

// Fits the picture to the visible width and keeps its proportions: 1200 by 800 in a 600 pixel
// viewport is shown as 600 by 400.
void TFaxForm::ShowPicture()
{
    pictureDirty_ = false;
    const QImage image = PictureImage();
    const int width = std::max(scroll_->viewport()->width(), 1);
    PictureLabel->setPixmap(QPixmap::fromImage(image.scaledToWidth(width)));
    // The scroll area does not resize its widget, so the label has to take the pixmap's size
    // itself.
    PictureLabel->adjustSize();
}

// Brings buttons and rate boxes in line with the actual state. It is also called after refused or
// failed starts, to undo the check mark the click has set.
void TFaxForm::UpdateButtons()
{
    FaxButton->setChecked(FaxModeOn());
    FECbutton->setChecked(modeActive_ && modeCode_ == FaxModeFEC);
    MorseButton->setChecked(modeActive_ && modeCode_ == FaxModeCW);
    RTTYbutton->setChecked(modeActive_ && modeCode_ == FaxModeRTTY);
    StartFaxButton->setChecked(FaxModeOn() && fax_.State > fsIdle);
    StartFaxButton->setEnabled(FaxModeOn());
    GrayFaxButton->setChecked(picture_.SaveGrey);
    AutoAlignButton->setChecked(fax_.AutoAlign);
    auto select = [](QComboBox* box, int value) {
        // 0 is "Auto", the first entry; a rate that is not listed leaves the box as it is.
        const int index = value == 0 ? 0 : box->findText(QString::number(value));
        if (index >= 0) {
            // Without this, setting LPMBox to 60 would run the rates handler, which reads both
            // boxes and would store the old 576 still in IOCBox over a new IOC of 288.
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(index);
        }
    };
    select(LPMBox, reception_.LPMSetting);
    select(IOCBox, reception_.IOCSetting);
}

// Shuts down in a fixed order: timer, settings, radio, mode, then the driver. A further close
// while this is under way is ignored.
void TFaxForm::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    timer_->stop();
    // Has to precede SetFaxMode(false), which unchecks the mode button the initial mode is read
    // from.
    SaveSettings();
    if (TRadioControlThread* trx = dynamic_cast<TRadioControlThread*>(radio_)) {
        trx->PollMeters = false;
        if (radio_->ControlMode != 0) {
            // Commands still queued are dropped so that the unlock goes out at once; the wait for
            // it ends after three seconds at the latest.
            trx->ClearCommands();
            trx->QueueUnlock();
            WaitForRadio(3000);
        }
    }
    // Undoes the setting made in SetUpModem; a driver that was handed in was never changed there.
    if (driver_ && acquired_)
        driver_->SetTrxRtsOff(false);
    SetFaxMode(false);  // files a running reception with what was received so far
    WriteDebugLog(1, QByteArrayLiteral("Get Fax Form Unload"));
    // The modem is free for the HF terminal as soon as the window has closed.
    if (acquired_) {
        // Cleared first, so the destructor does not release the driver a second time.
        acquired_ = false;
        DecoderList().ReleaseDecoder(this, portSpec_, UsagePactor);
        // After the release the driver and radio may belong to another user, so no pointer to them
        // is kept, not even in the decoder.
        driver_ = nullptr;
        fax_.Decoder = nullptr;
        radio_ = nullptr;
    }
    TForm2::closeEvent(event);
}

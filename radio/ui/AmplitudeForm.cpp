/*
 * Shows the two drive levels as scroll bars and runs test transmissions over the modem driver. A
 * bar's move enters levels_, whose hooks write the label, send the level to the driver and can
 * move the bars. FormShow fills everything from the driver on each non-spontaneous show, with
 * levels_.Shown off until the end. Auto Set runs as one long call on the main thread that keeps
 * processing events, so Stop, Escape, closing or even destruction can arrive in the middle;
 * stopRequested_, autosetRunning_, closeAfterAutoset_ and a QPointer carry those back to it.
 * Nothing is written to the settings until Apply.
 */
#include "AmplitudeForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

TAmplitudeForm* AmplitudeWindow = nullptr;

namespace {

// The longest ReadPower waits for the radio thread to deliver one power reading.
constexpr int PowerWaitMs = 3000;
const QByteArray Hardware = QByteArrayLiteral("Hardware");

void SetupScroll(QScrollBar* bar, const TAmplitudeScroll& s)
{
    // Setting the range can clamp the old value and emit valueChanged, which would send a level to
    // the driver while the window is merely being filled. The range also has to come before the
    // value, because setValue clamps to the range in force.
    const QSignalBlocker block(bar);
    bar->setRange(s.Min, s.Max);
    bar->setPageStep(s.LargeStep);
    bar->setSingleStep(s.SmallStep);
    bar->setValue(s.Position);
}

}  // namespace

TAmplitudeForm::TAmplitudeForm(QWidget* owner, TDecoder* driver, TRadioControlThread* radioThread,
                               double frequencyKHz, const QByteArray& ownCall)
    : TForm2(owner), driver_(driver), radioThread_(radioThread), frequency_(frequencyKHz), ownCall_(ownCall)
{
    setWindowTitle(QStringLiteral("Audio Amplitude"));
    // Closing frees the window: the next open reads the terminal's frequency again.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    FSKcaption = new QLabel(QStringLiteral("FSK Amplitude"), central);
    PSKcaption = new QLabel(QStringLiteral("PSK Amplitude"), central);
    FSKlabel = new QLabel(central);
    PSKlabel = new QLabel(central);
    FSKscroll = new QScrollBar(Qt::Horizontal, central);
    PSKscroll = new QScrollBar(Qt::Horizontal, central);
    FSKXmitButton = new QPushButton(QStringLiteral("Xmit"), central);
    FSKXmitButton->setCheckable(true);
    FSKStopButton = new QPushButton(QStringLiteral("Stop"), central);
    PSKXmitButton = new QPushButton(QStringLiteral("Xmit"), central);
    PSKXmitButton->setCheckable(true);
    PSKStopButton = new QPushButton(QStringLiteral("Stop"), central);
    PowerLabel = new QLabel(central);
    AutosetButton = new QPushButton(QStringLiteral("Auto Set"), central);
    ApplyButton = new QPushButton(QStringLiteral("Apply"), central);
    CloseButton = new QPushButton(QStringLiteral("Close"), central);
    TrackButton = new QCheckBox(QStringLiteral("Track"), central);
    grid->addWidget(FSKcaption, 0, 0);
    grid->addWidget(FSKlabel, 0, 1);
    grid->addWidget(FSKscroll, 1, 0, 1, 2);
    grid->addWidget(FSKXmitButton, 1, 2);
    grid->addWidget(FSKStopButton, 1, 3);
    grid->addWidget(PSKcaption, 2, 0);
    grid->addWidget(PSKlabel, 2, 1);
    grid->addWidget(PSKscroll, 3, 0, 1, 2);
    grid->addWidget(PSKXmitButton, 3, 2);
    grid->addWidget(PSKStopButton, 3, 3);
    grid->addWidget(PowerLabel, 4, 0);
    grid->addWidget(TrackButton, 4, 1);
    grid->addWidget(AutosetButton, 5, 0);
    grid->addWidget(ApplyButton, 5, 1);
    grid->addWidget(CloseButton, 5, 2);
    setCentralWidget(central);

    // The arrow step depends on the level, so it is worked out again after each change, here and
    // in SendPsk.
    levels_.SendFsk = [this](int v) {
        FSKlabel->setNum(v);
        if (driver_)
            driver_->SetFSKAmplitude(v);
        FSKscroll->setSingleStep(AmplitudeSmallStep(v));
    };
    levels_.SendPsk = [this](int v) {
        PSKlabel->setNum(v);
        if (driver_)
            driver_->SetPSKAmplitude(v);
        PSKscroll->setSingleStep(AmplitudeSmallStep(v));
    };
    // setValue emits valueChanged when the value really changes, so a move made through these two
    // hooks re-enters FskChanged or PskChanged before the hook returns. Setting the value a bar
    // already has emits nothing, which ends such a chain.
    levels_.MoveFskScroll = [this](int v) { FSKscroll->setValue(v); };
    levels_.MovePskScroll = [this](int v) { PSKscroll->setValue(v); };
    connect(FSKscroll, &QScrollBar::valueChanged, this, [this](int v) { levels_.FskChanged(v); });
    connect(PSKscroll, &QScrollBar::valueChanged, this, [this](int v) { levels_.PskChanged(v); });
    connect(TrackButton, &QCheckBox::toggled, this, [this](bool on) { levels_.Track = on; });
    connect(FSKXmitButton, &QPushButton::clicked, this, &TAmplitudeForm::FSKXmitButtonClick);
    connect(PSKXmitButton, &QPushButton::clicked, this, &TAmplitudeForm::PSKXmitButtonClick);
    connect(FSKStopButton, &QPushButton::clicked, this, [this] { StopTransmission(true); });
    connect(PSKStopButton, &QPushButton::clicked, this, [this] { StopTransmission(false); });
    connect(AutosetButton, &QPushButton::clicked, this, &TAmplitudeForm::AutosetButtonClick);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

TAmplitudeForm::~TAmplitudeForm()
{
    // The global may already point to another window, so it is cleared just when it still names
    // this one.
    if (AmplitudeWindow == this)
        AmplitudeWindow = nullptr;
}

void TAmplitudeForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // A window restored from the task bar keeps the levels the operator set.
    if (!event->spontaneous())
        FormShow();
}

void TAmplitudeForm::FormShow()
{
    // Stays false while the controls are being filled and turns true as the last step, so levels_
    // can tell filling from the operator's changes.
    levels_.Shown = false;
    // With no driver, or a maximum of 0, the FSK bar and label are left as they are. The PSK
    // controls below are greyed out instead.
    if (driver_ && driver_->MaxFSKAmplitude() > 0) {
        const int fsk = driver_->FSKAmplitudeForFrequency(frequency_);
        SetupScroll(FSKscroll, AmplitudeScrollSetup(driver_->MinFSKAmplitude(), driver_->MaxFSKAmplitude(), fsk));
        FSKlabel->setNum(fsk);
        FSKcaption->setEnabled(true);
    }
    const bool psk = driver_ && driver_->MaxPSKAmplitude() >= 1;
    PSKlabel->setEnabled(psk);
    PSKscroll->setEnabled(psk);
    PSKcaption->setEnabled(psk);
    if (!psk) {
        PSKlabel->clear();
    } else {
        const int level = driver_->PSKAmplitudeForFrequency(frequency_);
        SetupScroll(PSKscroll, AmplitudeScrollSetup(driver_->MinPSKAmplitude(), driver_->MaxPSKAmplitude(), level));
        PSKlabel->setNum(level);
    }
    if (driver_)
        setWindowTitle(AnsiToUnicode(driver_->ModemType + QByteArrayLiteral(" Amplitude")));
    // Decided here and not updated while the window is open: the thread must be able to read
    // meters and its SignalLevel must differ from -1 at this moment.
    AutosetButton->setEnabled(radioThread_ && radioThread_->CanReadMeters() && radioThread_->SignalLevel.load() != -1);
    stopRequested_ = false;
    levels_.LevelsChanged = false;
    {
        // The toggled signal is held back while the stored choice is loaded; levels_.Track is
        // copied from the box by hand afterwards, which also covers a box whose state did not
        // change.
        const QSignalBlocker block(TrackButton);
        TrackButton->setChecked(CommonIni ? CommonIni->ReadBool(Hardware, QByteArrayLiteral("Track Amplitudes"), true)
                                          : true);
    }
    levels_.Track = TrackButton->isChecked();
    PowerLabel->clear();
    levels_.Shown = true;
}

bool TAmplitudeForm::MayTransmit()
{
    // Without the common settings the question cannot be handled, so the answer is no and nothing
    // goes on the air.
    if (!CommonIni)
        return false;
    // The rules decide whether the question has to be asked. The callback hands them the state of
    // the dialog's check box through ticked, and any result other than Yes counts as a refusal.
    return AmplitudeMayTransmit(*CommonIni, [this](bool& ticked) {
        return ShowMessageDialogWithCheckBox(this, QByteArray(AmplitudeInterferenceQuestion), mtConfirmation,
                                             mbYes | mbNo, mbAutomatic, mbAutomatic, 0, true, ticked) == mrYes;
    });
}

void TAmplitudeForm::TestTransmission(bool psk)
{
    QPushButton* button = psk ? PSKXmitButton : FSKXmitButton;
    // The button is checkable, so its state has already flipped when clicked arrives: unchecked
    // here means the operator has just released it.
    if (!button->isChecked()) {  // released: acts as Stop
        StopTransmission(!psk);
        return;
    }
    // The order matters: MayTransmit can open a dialog, so it comes last and the operator is not
    // asked while the link is busy. On refusal the button is released again, as the click has
    // already pressed it.
    if (!driver_ || driver_->LinkState.load() != lsIdle || !MayTransmit()) {
        button->setChecked(false);
        return;
    }
    transmitting_ = true;
    driver_->SetUnprotoParams(psk ? QByteArrayLiteral("P2 200") : QByteArrayLiteral("P1 100"));
    if (psk)
        driver_->StartPactorUnproto();
    else
        driver_->StartUnproto();
    // Five test lines are handed to the driver, then the link is told to end. The function does
    // not wait for that: transmitting_ stays true on return, so that Escape or closing the window
    // can still cut the test off.
    for (int i = 0; i < 5; ++i)
        driver_->SendData(AmplitudeTestLine(ownCall_));
    driver_->Disconnect();
}

void TAmplitudeForm::FSKXmitButtonClick()
{
    TestTransmission(false);
}

void TAmplitudeForm::PSKXmitButtonClick()
{
    TestTransmission(true);
}

void TAmplitudeForm::StopTransmission(bool releaseFsk)
{
    // The flag is raised just for a running Auto Set, whose waits and readings look at it; a plain
    // test is ended by the driver call below.
    if (autosetRunning_)
        stopRequested_ = true;
    if (driver_ && driver_->LinkState.load() != lsIdle)
        driver_->DisconnectNow();
    transmitting_ = false;
    if (releaseFsk)
        FSKXmitButton->setChecked(false);
    else
        PSKXmitButton->setChecked(false);
}

bool TAmplitudeForm::WaitLettingEventsRun(int ms, const std::function<bool()>& done)
{
    // Events processed below can destroy the form. The pointer turns null then, and it has to be
    // checked before stopRequested_ or any other member is touched.
    const QPointer<TAmplitudeForm> alive(this);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents();
        if (!alive)
            return false;
        if (stopRequested_ || (done && done()))
            break;
        // Keeps the loop from using a whole processor core; it also means a wait can run past ms
        // by about one pass.
        QThread::msleep(20);
    }
    // True means no more than that the form still exists: time running out, done() and a stop
    // request all end here, so callers look at the state themselves.
    return true;
}

double TAmplitudeForm::ReadPower()
{
    // A result of -1 stands for no reading, here and in the other early returns.
    if (stopRequested_)
        return -1;
    if (!radioThread_) {
        WriteDebugLog(3, QByteArrayLiteral("RadioControlThread not assigned in AutosetButtonClick"));
        return -1;
    }
    // Wipes the previous reading, so the wait ends only on a value stored after this point. If
    // none comes in time, PowerLevel is still -1 and that is what gets returned.
    radioThread_->PowerLevel = -1;
    // A local copy, so the predicate does not reach the thread through the form.
    TRadioControlThread* thread = radioThread_;
    if (!WaitLettingEventsRun(PowerWaitMs, [thread] { return thread->PowerLevel.load() >= 0; }))
        return -1;  // the window went meanwhile
    if (stopRequested_)
        return -1;
    const double reading = radioThread_->PowerLevel.load();
    PowerLabel->setText(QStringLiteral("Testing\r\nP=%1").arg(qRound(reading)));
    WriteDebugLog(10, QByteArrayLiteral("Autoset: power reading=") + QByteArray::number(reading, 'f', 1) +
                          QByteArrayLiteral(", FSKamplitude=") + QByteArray::number(FSKscroll->value()));
    return reading;
}

void TAmplitudeForm::AutosetButtonClick()
{
    const double full = radioThread_ ? radioThread_->PowerReadingFullScale() : 0;
    // Written as a negation so that a NaN full scale is refused as well. A missing thread gives 0
    // and stops here too, which is why radioThread_ is used below without another check.
    if (!(full > 0) || autosetRunning_ || !driver_)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    stopRequested_ = false;  // a stop of an earlier run
    autosetRunning_ = true;
    transmitting_ = true;
    FSKXmitButton->setChecked(true);
    // When the link is busy or the operator refuses, the search is skipped and control drops to
    // the common cleanup below, which undoes the cursor, the flags and the pressed button.
    if (driver_->LinkState.load() == lsIdle && MayTransmit()) {
        const TAutosetGroup group = AutosetGroupFor(radioThread_->RadioType, radioThread_->IcomAddress);
        driver_->SetUnprotoParams(QByteArrayLiteral("P1 100"));
        driver_->StartUnproto();
        for (int i = 0; i < 10; ++i)
            driver_->SendData(AmplitudeTestLine(ownCall_));
        // The window stays live meanwhile: Stop, Escape or closing ends the search, and a terminal
        // that closes may free the window under it.
        const QPointer<TAmplitudeForm> alive(this);
        // RunAutoset can call any hook after the form is gone, so each one holds its own copy of
        // alive and tests it first. For a dead form they give -1, the level asked for, no delay,
        // and a stop request.
        TAutosetHooks hooks;
        hooks.ReadPower = [this, alive] { return alive ? ReadPower() : -1.0; };
        hooks.SetFsk = [this, alive](int v) {
            if (!alive)
                return v;
            // The bar passes the level on through valueChanged and clamps it to its range. The
            // search gets back what was really set: asking for 250 with a maximum of 200 returns
            // 200.
            FSKscroll->setValue(v);
            return FSKscroll->value();
        };
        hooks.SleepMs = [this, alive](int ms) {
            if (alive)
                WaitLettingEventsRun(ms, nullptr);
        };
        hooks.StopRequested = [this, alive] { return !alive || stopRequested_; };
        // Gives the transmission half a second, less if stopped, before the first reading.
        hooks.SleepMs(500);
        const TAutosetResult result = RunAutoset(group, full, FSKscroll->value(), hooks);
        // The form is freed, so no member may be touched any more. The wait cursor belongs to the
        // application and must still be taken off.
        if (!alive) {
            QApplication::restoreOverrideCursor();
            return;
        }
        // The link is ended before the PSK level is moved. This also happens after a stopped
        // search, with whatever PSK level the result holds then.
        driver_->DisconnectNow();
        PSKscroll->setValue(result.Psk);
    }
    QApplication::restoreOverrideCursor();
    autosetRunning_ = false;
    transmitting_ = false;
    FSKXmitButton->setChecked(false);
    PowerLabel->clear();
    // A close that closeEvent put off is carried out now. autosetRunning_ has to be false by this
    // point, or closeEvent would put it off again.
    if (closeAfterAutoset_) {
        closeAfterAutoset_ = false;
        close();
    }
}

bool TAmplitudeForm::ApplyButtonClick()
{
    // Nothing is stored unless all three are there, and LevelsChanged then keeps its value.
    if (!radioThread_ || !driver_ || !CommonIni)
        return false;
    const int fsk = FSKscroll->value(), psk = PSKscroll->value();
    // Each table text is replaced by one plain number, so a level of 120 becomes "120". Applied
    // later hands these same texts to the terminal.
    driver_->FSKAmplitudeTable = QByteArray::number(fsk);
    driver_->PSKAmplitudeTable = QByteArray::number(psk);
    ApplyAmplitudeSettings(*CommonIni, driver_->ModemType, radioThread_->RadioType, fsk, psk, TrackButton->isChecked());
    levels_.LevelsChanged = false;
    if (Applied)
        Applied(driver_->FSKAmplitudeTable, driver_->PSKAmplitudeTable);
    return true;
}

void TAmplitudeForm::closeEvent(QCloseEvent* event)
{
    if (autosetRunning_) {
        // Auto Set is further down this stack: it ends at its next step and closes the window then.
        stopRequested_ = true;
        closeAfterAutoset_ = true;
        event->ignore();
        return;
    }
    // Yes saves first; with any other answer the window closes and the new levels are not written
    // to the settings.
    if (levels_.LevelsChanged &&
        ShowMessageDialog(this, QByteArrayLiteral("Levels have changed, do you want to save new settings?"),
                          mtConfirmation, mbYes | mbNo) == mrYes)
        ApplyButtonClick();
    if (transmitting_ && driver_)
        driver_->DisconnectNow();
    transmitting_ = false;
    // Cleared whatever the answer was, so a further close event does not ask again.
    levels_.LevelsChanged = false;
    TForm2::closeEvent(event);
}

void TAmplitudeForm::keyPressEvent(QKeyEvent* event)
{
    // Has to come before the text test below: Escape carries a control character as its text and
    // would otherwise close the window instead of stopping the transmission.
    if (event->key() == Qt::Key_Escape) {
        if (autosetRunning_)
            stopRequested_ = true;
        if (transmitting_ && driver_)
            driver_->DisconnectNow();
        transmitting_ = false;
        FSKXmitButton->setChecked(false);
        return;
    }
    // Any key that produces text closes the window when no child control has used it. Keys without
    // text, such as the arrows, go to the base class.
    if (!event->text().isEmpty()) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

/*
 * Runs radio control on a thread of its own: callers queue text lines, and the thread turns each
 * into commands for the configured radio type. A frequency line passes through ProcessLine,
 * FrequencyCommand and RunFamily to a family method, which calls SendCommand; WaitForReply hands
 * incoming bytes to the family's recogniser, which reports through LastReply, Ack, Nak and
 * ReplyError. ControlMode selects the route: 1 is the own port, 2 sends commands through the modem
 * driver, 3 hands the driver whole frequency requests. Settings holds what was last sent and
 * RestoreCommands what Unlock gives back. After AckFailed, answers are no longer awaited until it
 * is cleared, as ResetRetries does.
 */
#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "Decoder.h"
#include "DecoderSeams.h"
#include "ModemRoutines.h"
#include "PTC2Driver.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RunState.h"
#include "TextUtils.h"

#include <QElapsedTimer>

#include <cmath>

#include <stdexcept>

namespace {

// Times are counted in days, so differences are multiplied by this before they are compared with
// seconds.
constexpr double SecondsPerDay = 86400.0;

// Ties radio type names to the family whose methods serve them.
struct TFamilyRule {
    const char* types;  // a comma list, compared without regard to case
    TTrxFamily family;
};

// Rows are tried from the top and the first match wins, so a type found in two rows gets the upper
// one. A new family also needs a case in RunFamily and, if it answers, an entry in ReplyingRadios
// and a case in RecogniseReplies.
constexpr TFamilyRule FamilyRules[] = {
    {CivIcomRadios, TTrxFamily::IcomCiv},
    {"ICOM-710,ICOM-802", TTrxFamily::IcomMarineFreqSet},
    {MarineNmeaIcomRadios, TTrxFamily::IcomMarineFull},
    {"Kenwood,Kenwood*", TTrxFamily::Kenwood},
    {"Elecraft", TTrxFamily::Elecraft},
    {"TenTec-Orion,Orion", TTrxFamily::TenTecOrion},
    {"TenTec-Jupiter,Jupiter", TTrxFamily::TenTecJupiter},
    {"Harris-350K,Harris-RF350K", TTrxFamily::Harris},
    {"T-Bus", TTrxFamily::TBus},
    {"SEA-235", TTrxFamily::Sea},
    {"Yaesu", TTrxFamily::Yaesu},
    {"Yaesu-817", TTrxFamily::Yaesu817},
    {"Yaesu-8x7", TTrxFamily::Yaesu8x7},
    {"Yaesu-450,Yaesu-2000", TTrxFamily::YaesuAscii},
    {"Yaesu-600", TTrxFamily::Yaesu600},
    {"Codan-9390", TTrxFamily::Codan},
    {"Barrett-2050", TTrxFamily::Barrett},
    {"SGC-2000", TTrxFamily::Sgc},
    {"Furuno-1503", TTrxFamily::Furuno},
    {"JRC-196", TTrxFamily::Jrc},
    {"Samyung-3150", TTrxFamily::Samyung},
};

// Radio modes: bit n for mode n.
constexpr quint32 ModeCW = 1u << 1, ModeUSB = 1u << 2, ModeLSB = 1u << 3, ModeFSK = 1u << 4, ModeAFSK = 1u << 5,
                  ModeAM = 1u << 6;

// Ties radio type names to a bit mask of modes, read by SupportedRadioModes.
struct TModeRule {
    const char* types;
    quint32 modes;
};

// Also searched from the top. The "Yaesu" row, for example, has bits 1, 2 and 3 set, which is hex
// 0E.
constexpr TModeRule ModeRules[] = {
    {"Icom-NMEA,Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro",
     ModeCW | ModeUSB | ModeLSB | ModeFSK | ModeAFSK | ModeAM},
    {"Icom-710,Icom-802", ModeCW | ModeUSB | ModeAFSK | ModeAM},
    {"Icom,Icom-CIV,Icom-CIV*,Icom*,Kenwood,Kenwood*,Elecraft", ModeCW | ModeUSB | ModeLSB | ModeFSK | ModeAFSK | ModeAM},
    {"Yaesu", ModeCW | ModeUSB | ModeLSB},
    {"Yaesu-817,Yaesu-8x7,Yaesu-450", ModeCW | ModeUSB | ModeLSB | ModeAFSK | ModeAM},
    {"Codan-9390", ModeUSB | ModeLSB | ModeAM},
    {"TenTec-Orion,Orion,TenTec-Jupiter,Jupiter", ModeCW | ModeUSB | ModeLSB | ModeFSK | ModeAM},
    {"SGC-2000", ModeUSB | ModeLSB},
    {"SEA-235", ModeCW | ModeUSB | ModeLSB | ModeAFSK | ModeAM},
    {"Furuno-1503", ModeUSB | ModeLSB | ModeAFSK | ModeAM},
    {"T-Bus", ModeUSB | ModeFSK | ModeAM},
    {"Harris-350K,Harris-RF350K", ModeCW | ModeUSB | ModeLSB | ModeAM},
    {"Barrett-2050", ModeCW | ModeUSB | ModeLSB | ModeFSK | ModeAM},
};

// "Harris-RF350K" is the same radio as "Harris-350K": its answers drive the Harris set-up check.
constexpr char ReplyingRadios[] =
    "Icom,Icom-CIV,Icom-CIV*,Icom*,Icom-NMEA,Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,"
    "Icom-802,Icom-710,SEA-235,Furuno-1503,T-Bus,Harris-350K,Harris-RF350K,JRC-196,Barrett-2050";
// Capture shows the traffic of these types wholly in hexadecimal.
constexpr char BinaryCaptureRadios[] = "Icom,Icom-CIV,Icom-CIV*,Yaesu,Yaesu-817,Yaesu-8x7,Yaesu-600";
// Among CI-V radios, only those whose ModelByte is listed here count as having readable meters.
constexpr int CivMeterModels[] = {0x58, 0x5E, 0x62, 0x66, 0x70};

bool InList(const QByteArray& type, const char* list)
{
    return IsInList(type, QByteArray(list), ',');
}

bool StartsWithText(const QByteArray& text, const char* prefix)
{
    return AsciiLowerText(text).startsWith(AsciiLowerText(QByteArray(prefix)));
}

// Trimming takes off the line end, so it does not clutter the log line.
QByteArray LogCommandText(const QByteArray& command)
{
    return MakePrintable(TrimBlanks(command));
}

}  // namespace

TTrxFamily TrxFamilyOf(const QByteArray& radioType)
{
    for (const TFamilyRule& rule : FamilyRules) {
        if (InList(radioType, rule.types))
            return rule.family;
    }
    return TTrxFamily::None;
}

// --- Construction and configuration ---------------------------------------------------------------

TRadioControlThread::TRadioControlThread()
{
    CommandRetries = Retries;
}

// The thread must have ended before the port is closed, since run works with it. Setting the event
// cuts the loop's wait short; unlike Stop, this wait has no time limit.
TRadioControlThread::~TRadioControlThread()
{
    if (isRunning()) {
        stopRequested_ = true;
        requestInterruption();
        wake_.SetEvent();
        wait();
    }
    Port.SetActive(false);
}

void TRadioControlThread::SetRadioMode(int mode)
{
    QMutexLocker locker(&configLock_);
    RadioMode = mode;
}

void TRadioControlThread::SetRadioFilters(int filters)
{
    QMutexLocker locker(&configLock_);
    RadioFilters = filters;
}

void TRadioControlThread::SetVFOMemory(const QByteArray& vfo)
{
    QMutexLocker locker(&configLock_);
    VFOMemory = AsciiUpperText(vfo);
}

// Copies the settings once per frequency command, so a change made by another thread halfway
// through does not mix old and new values in one command.
void TRadioControlThread::TakeConfig()
{
    QMutexLocker locker(&configLock_);
    mode_ = RadioMode;
    filters_ = RadioFilters;
    vfo_ = AsciiUpperText(VFOMemory);
}

// --- Queue ----------------------------------------------------------------------------------------

void TRadioControlThread::QueueFrequency(bool applyDialOffset, double rxKHz, double txKHz, const QByteArray& vfo)
{
    // The comparisons are negated so that a NaN is turned away too. A transmit frequency of 0 is
    // let through and means the same as receive.
    if (!(rxKHz > 100) || !(txKHz == 0 || txKHz > 100))
        return;
    // The calibration is in parts per million: at 14100 kHz a value of 2 adds 0.0282 kHz. A
    // transmit value of 0 must stay 0 to keep its meaning.
    const double calibration = DialCalibration.load();
    rxKHz += rxKHz * calibration / 1000000;
    if (txKHz != 0)
        txKHz += txKHz * calibration / 1000000;
    // ProcessLine reads this format back: receive, transmit, offset flag and, if given, the VFO.
    // 14105.5 kHz with the offset and VFO "a" becomes 14105.500;0.000;1;A, apart from padding.
    QByteArray line = FloatToFixedWidth(10, 3, rxKHz) + ';' + FloatToFixedWidth(10, 3, txKHz) + ';' +
                      (applyDialOffset ? '1' : '0');
    // Only the text before the first semicolon is taken, so the VFO name cannot add fields to the
    // line.
    const QByteArray ownVfo = AsciiUpperText(TrimBlanks(vfo.split(';').value(0)));
    if (!ownVfo.isEmpty())
        line += ';' + ownVfo;
    // The event is set while the list is still locked. The loop in run resets it under the same
    // lock after finding the list empty, so the wake-up for a new line cannot be lost in between.
    TThreadStringListLocker locker(queue_);
    locker.List().Add(line);
    wake_.SetEvent();
}

void TRadioControlThread::QueueTune()
{
    TThreadStringListLocker locker(queue_);
    locker.List().Add(QByteArrayLiteral("Tune"));
    wake_.SetEvent();
}

void TRadioControlThread::QueueUnlock()
{
    TThreadStringListLocker locker(queue_);
    locker.List().Add(QByteArrayLiteral("Unlock"));
    wake_.SetEvent();
}

// One waiting "Input" line is enough, because it fetches whatever has arrived by the time it runs;
// repeated calls do not pile up.
void TRadioControlThread::QueueReadRadio()
{
    TThreadStringListLocker locker(queue_);
    if (locker.List().IndexOf(QByteArrayLiteral("Input")) >= 0)
        return;
    locker.List().Add(QByteArrayLiteral("Input"));
    wake_.SetEvent();
}

// The flag is compared and changed under the queue lock, so two callers cannot both queue the same
// notice.
void TRadioControlThread::SetScanMode(bool on)
{
    TThreadStringListLocker locker(queue_);
    if (on == scanModeSent_.load())
        return;
    locker.List().Add(on ? QByteArrayLiteral("ScanMode") : QByteArrayLiteral("NoScanMode"));
    wake_.SetEvent();
    scanModeSent_ = on;
}

void TRadioControlThread::ClearCommands()
{
    queue_.Clear();
}

// The event is reset only after a pass that leaves the queue empty. The result is therefore still
// true while the last line is being carried out, not just while it waits.
bool TRadioControlThread::IsCommandPending()
{
    return started_.load() && wake_.IsSet();
}

// --- Life cycle and port ----------------------------------------------------------------------------

void TRadioControlThread::Resume()
{
    // The exchange lets only the first call start the thread, so Resume does not start it again
    // after Stop.
    if (started_.exchange(true))
        return;
    start();
}

// Waits at most 100 steps of 100 ms, about ten seconds, and returns false if the thread is still
// running then. On a thread that was not started it returns at once, but the request stays set and
// a later Resume would end straight away.
bool TRadioControlThread::Stop()
{
    stopRequested_ = true;
    requestInterruption();
    wake_.SetEvent();
    if (!started_.load())
        return true;
    for (int waited = 0; waited < 10000; waited += 100) {
        if (wait(100))
            return true;
    }
    return isFinished();
}

bool TRadioControlThread::Stopping() const
{
    return stopRequested_.load() || isInterruptionRequested();
}

// Outside ControlMode 1 the name and settings are only stored and success is returned, as the
// modem driver owns the line. The settings are filled in before SetActive opens the port.
bool TRadioControlThread::OpenRadioPort()
{
    Port.SetPortName(PortNameFromSpec(RadioPort));
    Port.Settings = PortSettingsFromSpec(RadioPort);
    if (ControlMode != 1)
        return true;
    Port.CaptureOn = DecoderSeams().ComCapture;
    Port.CaptureMode = DecoderSeams().ComCaptureMaxLines;
    Port.RTS = RTSEnabled;
    Port.DTR = DTREnabled;
    Port.SetActive(true);
    return Port.IsOpen();
}

void TRadioControlThread::CloseRadioPort()
{
    // DTR has to be dropped while the port is still open, because SetRadioPortDTR does nothing to
    // a closed one.
    SetRadioPortDTR(false);
    Port.SetActive(false);
    const QByteArray folder = SeamCaptureFolder();
    if (Port.CaptureOn && DecoderSeams().ComCapture && Port.CaptureLines.Count() > 0 && !folder.isEmpty())
        AppendThreadListToFile(folder + Port.CaptureFileName(false), Port.CaptureLines, true);
    WriteRadioCapture();
}

void TRadioControlThread::SetRadioPortDTR(bool on)
{
    if (ControlMode == 1 && Port.IsOpen())
        Port.SetDTR(on);
    // Set even when the port is closed: the next frequency command then forgets the remembered
    // mode, filter and split.
    forgetSettings_ = true;
}

// Clearing AckFailed lets SendCommand await answers again. The status must be emptied too, because
// "Radio Ack OK" is written only over an empty status.
void TRadioControlThread::ResetRetries()
{
    RetryCount = 0;
    AckFailed = false;
    {
        QMutexLocker locker(&textLock_);
        errorText_.clear();
        statusText_.clear();
        statusTime_ = 0;
    }
    WriteDebugLog(2, QByteArrayLiteral("Radio retry reset"));
}

// --- Accessors --------------------------------------------------------------------------------------

double TRadioControlThread::DialOffsetForMode(int modemMode, int radioMode) const
{
    // Offsets are in kHz, while the driver's centre tone is in Hz. A tone of 1500 gives -1.5 for
    // USB and +1.5 for LSB, so a USB dial for 14100 kHz reads 14098.5. Fax and Pactor 3 and 4 use
    // fixed values whatever the tone; without a driver the tone counts as 0.
    double usbOffset = 0;
    if (modemMode == dmFax)
        usbOffset = -1.9;
    else if (modemMode == dmPactor3 || modemMode == dmPactor4)
        usbOffset = -1.5;
    else
        usbOffset = -(Driver ? Driver->CenterTone.load() : 0) / 1000.0;
    switch (radioMode) {
    case 2:
        return usbOffset;
    case 3:
        return -usbOffset;
    case 4:
    case 5:
        return FSKDialCenter ? 0 : 0.1;
    default:
        return 0;
    }
}

// Returns 0 when commands are not sent radio by radio from here, that is outside ControlMode 1 and
// 2. A type without a row gets CW, USB, LSB and FSK.
quint32 TRadioControlThread::SupportedRadioModes() const
{
    if (ControlMode != 1 && ControlMode != 2)
        return 0;
    for (const TModeRule& rule : ModeRules) {
        if (InList(RadioType, rule.types))
            return rule.modes;
    }
    return ModeCW | ModeUSB | ModeLSB | ModeFSK;
}

// Needs a route that can carry answers, and then either a marine Icom type or a CI-V type whose
// model byte is in the list.
bool TRadioControlThread::CanReadMeters() const
{
    const bool reachable = ControlMode == 1 || ((ControlMode == 2 || ControlMode == 3) && IsPtc2Driver());
    if (!reachable)
        return false;
    if (InList(RadioType, MarineNmeaIcomRadios))
        return true;
    const int model = ModelByte.load();
    return InList(RadioType, CivIcomRadios) &&
           std::find(std::begin(CivMeterModels), std::end(CivMeterModels), model) != std::end(CivMeterModels);
}

// The largest value a meter reading can take on this radio; 0 means there is no scale to draw.
double TRadioControlThread::MeterFullScale() const
{
    if (!(ControlMode == 1 || (ControlMode == 2 && IsPtc2Driver())))
        return 0;
    if (InList(RadioType, MarineNmeaIcomRadios))
        return 8;
    const int model = ModelByte.load();
    if (InList(RadioType, CivIcomRadios) &&
        std::find(std::begin(CivMeterModels), std::end(CivMeterModels), model) != std::end(CivMeterModels))
        return 255;
    return 0;
}

double TRadioControlThread::PowerReadingFullScale() const
{
    if (!(ControlMode == 1 || (ControlMode == 2 && IsPtc2Driver())))
        return 0;
    return InList(RadioType, CivIcomRadios) ? 255 : 8;
}

// CI-V readings become S-units with 128 as S9; other types show the plain number. A reading of 64
// gives 4.5, rounded half to even to "S4". A reading of 200 is held at S9, and 72 / 18.833 rounds
// to 4, so the text is "S9+40".
QByteArray TRadioControlThread::FormatSignalLevel(double reading) const
{
    if (!InList(RadioType, CivIcomRadios))
        return "S=" + QByteArray::number(reading, 'g', 10);
    const qint64 s = std::min<qint64>(RoundHalfEven(reading * 9 / 128), 9);
    QByteArray text = 'S' + QByteArray::number(s);
    const qint64 over = RoundHalfEven((reading - 128) / 18.833) * 10;
    if (over > 0)
        text += '+' + QByteArray::number(over);
    return text;
}

QByteArray TRadioControlThread::ErrorText() const
{
    QMutexLocker locker(&textLock_);
    return errorText_;
}

QByteArray TRadioControlThread::StatusText() const
{
    QMutexLocker locker(&textLock_);
    return statusText_;
}

TDateTime TRadioControlThread::StatusTime() const
{
    QMutexLocker locker(&textLock_);
    return statusTime_;
}

// An error is also the status, so a later acknowledgement does not replace it with "Radio Ack OK".
// The log is written after the lock has been released.
void TRadioControlThread::SetError(const QByteArray& text)
{
    {
        QMutexLocker locker(&textLock_);
        errorText_ = text;
        statusText_ = text;
        statusTime_ = ProgramNow();
    }
    WriteDebugLog(1, text);
}

void TRadioControlThread::SetStatus(const QByteArray& text)
{
    QMutexLocker locker(&textLock_);
    statusText_ = text;
    statusTime_ = ProgramNow();
}

// --- Driver access ----------------------------------------------------------------------------------

bool TRadioControlThread::IsPtc2Driver() const
{
    return Driver && IsPTC2FamilyType(Driver->ModemType);
}

// Tells whether a command could go out now: an open port in ControlMode 1, or an initialised
// driver of the PTC-II family in 2 and 3. FrequencyCommand relies on this check when it uses
// Driver without testing it again.
bool TRadioControlThread::RadioReachable() const
{
    if (ControlMode == 1)
        return const_cast<TBrevPorts&>(Port).IsOpen();
    if (ControlMode == 2 || ControlMode == 3) {
        if (!IsPtc2Driver())
            return false;
        QMutexLocker locker(&Driver->PollLock);
        return Driver->IsInitialized();
    }
    return false;
}

// Requests queued for the driver move on when it is polled, so the waiting loops of this thread
// have to call this.
void TRadioControlThread::PollDriver()
{
    if (Driver && (ControlMode == 2 || ControlMode == 3))
        Driver->PollAndCheckPending();
}

void TRadioControlThread::SetReplyAwaited(bool on)
{
    if (auto* ptc = dynamic_cast<TPTC2Control*>(Driver))
        ptc->HostThread().Shared.TrxReplyAwaited = on;
}

// Sleeps in steps of 10 ms so that the driver keeps being polled and a stop request ends the wait
// early. False means the thread is stopping, not that the time ran out.
bool TRadioControlThread::WaitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!Stopping() && timer.elapsed() < ms) {
        PollDriver();
        QThread::msleep(10);
    }
    return !Stopping();
}

// --- The loop -----------------------------------------------------------------------------------------

void TRadioControlThread::run()
{
    // One exception is tolerated after a completed pass. A second in a row, or one before any pass
    // has completed, ends the loop, so a lasting fault does not repeat forever.
    bool previousFailed = false;
    bool passCompleted = false;
    while (!Stopping()) {
        try {
            // The time limit lets PollIdle run about ten times a second while nothing is queued.
            wake_.WaitFor(100);
            if (Stopping())
                break;
            QByteArray line;
            if (queue_.TakeFirst(line))
                ProcessLine(line);
            else
                PollIdle();
            // Counting and resetting happen under the lock the queueing methods hold while they
            // set the event. Without it a line added in between would lose its wake-up.
            TThreadStringListLocker locker(queue_);
            if (locker.List().Count() == 0)
                wake_.ResetEvent();
            previousFailed = false;
            passCompleted = true;
        } catch (const std::exception& error) {
            WriteDebugLog(1, "RadioControlThread exception: " + QByteArray(error.what()));
            if (previousFailed || !passCompleted)
                break;
            previousFailed = true;
        }
    }
    Finished = true;
}

// Carries out one queued line. Timeout and retries are set afresh first, because Tune lengthens
// the one and PollIdle sets the other to 0.
void TRadioControlThread::ProcessLine(const QByteArray& line)
{
    ReplyTimeoutSeconds = ReplyTimeoutDefault;
    CommandRetries = Retries;
    // Five letters are enough to tell the words apart: "Unlock" becomes "unloc" and "NoScanMode"
    // becomes "nosca". A frequency line starts with digits or blanks and falls through to the last
    // branch.
    const QByteArray word = AsciiLowerText(line.left(5));
    if (word == "tune") {
        Tune();
    } else if (word == "unloc") {
        Unlock();
    } else if (word == "input") {
        // An empty command sends nothing; SendCommand only collects what the radio has sent
        // meanwhile and puts it in the capture.
        SendCommand(QByteArray(), false, false);
    } else if (word == "scanm" || word == "nosca") {
        // Scanning notices are for the Harris family only.
        if (TrxFamilyOf(RadioType) == TTrxFamily::Harris && (ControlMode == 1 || ControlMode == 2))
            HarrisScan(word == "scanm");
    } else {
        // Missing fields read as empty text, so the transmit frequency becomes 0 and the flag
        // false. A receive frequency that cannot be read becomes 0, and the line is passed over.
        const QByteArrayList fields = line.split(';');
        const double rx = StrToFloatDefault(TrimBlanks(fields.value(0)), false, 0);
        const double tx = StrToFloatDefault(TrimBlanks(fields.value(1)), false, 0);
        const bool flag = TrimBlanks(fields.value(2)) == "1";
        if (rx != 0)
            FrequencyCommand(flag, rx, tx, TrimBlanks(fields.value(3)));
    }
}

void TRadioControlThread::PollIdle()
{
    const TDateTime now = ProgramNow();
    if (KeepAlive && !KeepAliveCommand.isEmpty() && (now - KeepAliveTime) * SecondsPerDay > KeepAliveSeconds) {
        // With 0 retries SendCommand still sends once. As retry is false as well, a missing answer
        // does not mark the radio as failed.
        CommandRetries = 0;
        SendCommand(KeepAliveCommand, false, true);
        KeepAliveTime = now;
    } else if (PollMeters.load() && !MainClosing.load() && !SessionEnding.load()) {
        PollMetersStep();
    }
}

// --- Frequency command ---------------------------------------------------------------------------------

void TRadioControlThread::FrequencyCommand(bool applyOffset, double rx, double tx, const QByteArray& vfo)
{
    TakeConfig();
    // A VFO named in the line replaces the configured one for this command only, since the next
    // TakeConfig sets vfo_ again.
    if (!vfo.isEmpty())
        vfo_ = vfo;
    // No mode has the number -1, so the family methods see a change and send the mode again.
    if (forgetSettings_.exchange(false)) {
        Settings.ModeSent = Settings.FilterSent = Settings.RxMode = Settings.TxMode = -1;
        Settings.Split = -1;
    }
    modemMode_ = Driver ? Driver->Mode.load() : 0;
    offsetApplied_ = applyOffset;
    // A transmit value of 0 is left alone: with an offset of -1.5 it would otherwise turn into a
    // frequency of its own instead of meaning the same as receive.
    if (applyOffset) {
        const double offset = DialOffsetForMode(modemMode_, mode_);
        if (rx != 0)
            rx += offset;
        if (tx != 0)
            tx += offset;
    }
    if (!RadioReachable())
        return;
    // In these modes the driver's raw mode must be suspended before it can pass radio commands,
    // except for a fax host stream in ControlMode 2. If that fails the command is dropped.
    if ((modemMode_ == dmFax || modemMode_ == 14) && (ControlMode == 2 || ControlMode == 3)) {
        QMutexLocker locker(&Driver->PollLock);
        if (!(ControlMode == 2 && Driver->IsFaxHostStream()) && !Driver->SuspendRawMode())
            return;
    }
    if (ControlMode == 1 || ControlMode == 2) {
        RunFamily(rx, tx);
        if (Driver) {
            QMutexLocker locker(&Driver->PollLock);
            Driver->SetTrxDU(false);
        }
    } else {
        // ControlMode 3 does not run the family methods. It gives earlier requests up to three
        // seconds to leave the queue, adds one request with both frequencies, and polls the driver
        // until that is taken, the driver reports nothing pending, or the thread stops.
        QElapsedTimer timer;
        timer.start();
        while (Driver->RadioRequestQueue.Count() > 0 && timer.elapsed() < 3000 && WaitMs(10)) {
        }
        Driver->RadioRequestQueue.Add(TDecoder::MakeRadioRequestLine(QByteArray(), vfo_, rx, tx, IcomAddress, RadioType,
                                                                     BaudTextFromSpec(RadioPort), RS232Mode));
        while (!Stopping() && Driver->RadioRequestQueue.Count() > 0 && Driver->PollAndCheckPending())
            QThread::msleep(10);
    }
    if (Driver) {
        QMutexLocker locker(&Driver->PollLock);
        Driver->ResumeRawMode();
    }
    // Set only after the family method has run, so that IsStale there measures from the previous
    // command and not from this one.
    LastFrequencyTime = ProgramNow();
}

// Calls the family's method with dial frequencies in kHz, where a transmit value of 0 means the
// same as receive. Orion, Jupiter, Harris and Samyung are given the receive frequency only.
void TRadioControlThread::RunFamily(double rx, double tx)
{
    switch (TrxFamilyOf(RadioType)) {
    case TTrxFamily::IcomCiv:
        CivFrequency(rx, tx);
        break;
    case TTrxFamily::IcomMarineFreqSet:
        MarineFreqSetFrequency(rx, tx);
        break;
    case TTrxFamily::IcomMarineFull:
        MarineFrequency(rx, tx);
        break;
    case TTrxFamily::Kenwood:
        KenwoodFrequency(rx, tx);
        break;
    case TTrxFamily::Elecraft:
        ElecraftFrequency(rx, tx);
        break;
    case TTrxFamily::YaesuAscii:
        YaesuAsciiFrequency(rx, tx);
        break;
    case TTrxFamily::Yaesu:
        YaesuFrequency(rx, tx);
        break;
    case TTrxFamily::Yaesu600:
        Yaesu600Frequency(rx, tx);
        break;
    case TTrxFamily::Yaesu817:
    case TTrxFamily::Yaesu8x7:
        Yaesu817Frequency(rx, tx);
        break;
    case TTrxFamily::TenTecOrion:
        OrionFrequency(rx);
        break;
    case TTrxFamily::TenTecJupiter:
        JupiterFrequency(rx);
        break;
    case TTrxFamily::Harris:
        HarrisFrequency(rx);
        break;
    case TTrxFamily::TBus:
        TBusFrequency(rx, tx);
        break;
    case TTrxFamily::Sea:
        SeaFrequency(rx, tx);
        break;
    case TTrxFamily::Codan:
        CodanFrequency(rx, tx);
        break;
    case TTrxFamily::Barrett:
        BarrettFrequency(rx, tx);
        break;
    case TTrxFamily::Furuno:
        FurunoFrequency(rx, tx);
        break;
    case TTrxFamily::Jrc:
        JrcFrequency(rx, tx);
        break;
    case TTrxFamily::Sgc:
        SgcFrequency(rx, tx);
        break;
    case TTrxFamily::Samyung:
        SamyungFrequency(rx);
        break;
    case TTrxFamily::None:
        // Logged once per thread object, or each frequency change would repeat the line.
        if (!unsupportedLogged_) {
            WriteDebugLog(1, "Radio control for radio type \"" + RadioType + "\" is not available");
            unsupportedLogged_ = true;
        }
        break;
    }
}

void TRadioControlThread::ApplyAfskSplit(double& rx, double& tx)
{
    if (tx == 0)
        tx = rx;
    if (!offsetApplied_)
        return;
    const double afsk = DialOffsetForMode(modemMode_, 5);
    rx = rx - afsk + DialOffsetForMode(modemMode_, 4);
    tx = tx - afsk + DialOffsetForMode(modemMode_, 3);
}

// A negative receive frequency asks for LSB: -14100 in mode 2 becomes 14100 in mode 3. Other modes
// only lose the sign, and a negative transmit frequency alone changes nothing.
void TRadioControlThread::NegativeMeansLsb(double& rx, double& tx, int& mode) const
{
    if (rx >= 0)
        return;
    if (mode == 2)
        mode = 3;
    rx = -rx;
    tx = std::fabs(tx);
}

// True when the radio should get its full settings again: ten minutes after the last full set, or
// more than ten seconds after the last frequency command. Commands 4 seconds apart can thus be
// sent in their short form.
bool TRadioControlThread::IsStale() const
{
    const TDateTime now = ProgramNow();
    return (now - LastFullSettingsTime) * SecondsPerDay > 600 || (now - LastFrequencyTime) * SecondsPerDay > 10;
}

// --- Unlock, tune, meters --------------------------------------------------------------------------------

void TRadioControlThread::Unlock()
{
    if (!RestoreCommands.isEmpty()) {
        // The family is taken from the radio that was taken over, since RadioType may have been
        // changed since then.
        const bool harris = TrxFamilyOf(Settings.RadioType) == TTrxFamily::Harris;
        while (!RestoreCommands.isEmpty() && !Stopping()) {
            // Each command leaves the list before it is sent, so one that fails is not sent again
            // by a later Unlock. Retry is off because giving back should not mark the radio as
            // failed.
            const QByteArray command = RestoreCommands.takeFirst();
            if (harris)
                HarrisSend(command, false);
            else
                SendCommand(command, false, true);
        }
        RestoreCommands.clear();
        WaitMs(SettleMs);
    }
    if (InList(Settings.RadioType, MarineNmeaIcomRadios)) {
        // While this is set SendCommand does not await an answer and uses the fixed wait instead.
        Unlocking = true;
        MarineSend(QByteArrayLiteral("REMOTE,OFF"), false, false);
        WaitMs(SettleMs);
        Unlocking = false;
    }
    if (Driver) {
        QMutexLocker locker(&Driver->PollLock);
        Driver->SetTrxDU(false);
    }
    // An empty type makes the next frequency command do the set-up again and keeps the meters from
    // being polled until then.
    Settings.RadioType.clear();
    KeepAlive = false;
}

void TRadioControlThread::Tune()
{
    if (!IsIcomMarineRadio() || !TuneEnabled)
        return;
    // Tuning takes longer than an ordinary command, so the answer gets eight seconds. ProcessLine
    // puts the default back for the next line.
    ReplyTimeoutSeconds = 8;
    MarineSend(QByteArrayLiteral("TUNER,TUNE"), false, true);
    // In these states no answer was awaited, so LastReply says nothing about the tuning. A timeout
    // does go on to the test below and is reported as a failed tune.
    if (NoResponse || AckFailed || Unlocking)
        return;
    const bool tuned = GetDelimitedField(LastReply, 4, ',') == "TUNER" && GetDelimitedField(LastReply, 5, ',') == "ON";
    if (!tuned)
        SetError(QByteArrayLiteral("Radio Tune-command failed"));
}

void TRadioControlThread::PollMetersStep()
{
    const int driverMode = Driver ? Driver->Mode.load() : 0;
    const int linkState = Driver ? int(Driver->LinkState.load()) : int(lsIdle);
    bool busy = false;
    if (Driver)
        busy = Driver->IsBusy();
    // Nothing is asked until a frequency command has taken the radio over, nor while the driver is
    // busy. The levels go to -1 and the frequencies to 0, so old readings are not shown as
    // current.
    if (!RadioReachable() || driverMode == dmFax || linkState == lsToneGen || Settings.RadioType.isEmpty() ||
        NoResponse || AckFailed || Unlocking || busy) {
        SignalLevel = -1;
        PowerLevel = -1;
        RadioRxKHz = 0;
        RadioTxKHz = 0;
        return;
    }
    // A slow host link gets fewer questions. At a frame rate of 20 the formula gives 0.84 - 4.772
    // + 7.1, about 3.2 seconds; from 50 upwards the half second stands.
    double interval = 0.5;
    if (ControlMode == 2 && Driver) {
        const double c = Driver->GetHostFrameRate();
        if (c < 50)
            interval = std::max(0.0021 * c * c - 0.2386 * c + 7.1, 0.5);
    }
    const TDateTime now = ProgramNow();
    if ((now - MeterPollTime) * SecondsPerDay < interval)
        return;
    MeterPollTime = now;
    // Frequency and tuner are asked for less often than the meters: at the half-second interval
    // every 3 and 9 seconds. Frequency methods that set FrequencyPollTime also put off the next
    // frequency question.
    const bool frequencyDue = (now - FrequencyPollTime) * SecondsPerDay >= 6 * interval;
    const bool tunerDue = (now - TunerPollTime) * SecondsPerDay >= 18 * interval;
    switch (TrxFamilyOf(Settings.RadioType)) {
    case TTrxFamily::IcomCiv:
        CivMeters(frequencyDue);
        break;
    case TTrxFamily::IcomMarineFreqSet:
    case TTrxFamily::IcomMarineFull:
        MarineMeters(frequencyDue, tunerDue);
        break;
    default:
        break;
    }
}

// --- One exchange ------------------------------------------------------------------------------------------

bool TRadioControlThread::ExpectsReply(const QByteArray& command) const
{
    if (InList(RadioType, ReplyingRadios))
        return true;
    // A command of up to three characters, such as "FA;", is a question and is answered; a longer
    // one carries a value and is not.
    if (InList(RadioType, "Kenwood,Kenwood*,Elecraft"))
        return command.size() <= 3;
    // The FT-2000 speaks the FT-450's command set and answers its queries the same way.
    if (StartsWithText(RadioType, "Yaesu-450") || TextEquals(RadioType, "Yaesu-2000"))
        return IsInList(command, QByteArrayLiteral("ID;,IF;,FT;,FA;,FB;,MD0;,SH0;,VS;"), ',');
    return false;
}

// The pause that stands in for an answer: time on the line plus time for the radio to act. With
// ten bits per character, 11 characters at 4800 baud take 13 * 10000 / 4800 = 27 ms, two
// characters being spare. An override of 0 or more replaces the whole sum.
int TRadioControlThread::FixedWaitMs(const QByteArray& command) const
{
    if (FixedWaitOverrideMs >= 0)
        return FixedWaitOverrideMs;
    int baud = 0;
    // An unreadable or zero speed would spoil the division below, so 2400 is used instead.
    if (!TryStrToInt(TrimBlanks(BaudTextFromSpec(RadioPort)), baud) || baud <= 0)
        baud = 2400;
    int ms = int((qint64(command.size()) + 2) * 10000 / baud);
    ms += RadioPort.isEmpty() ? 200 : RadioCommandDelay;
    if (InList(RadioType, MarineNmeaIcomRadios))
        ms += 200;
    if (InList(RadioType, CivIcomRadios) || StartsWithText(RadioType, "Yaesu") || StartsWithText(RadioType, "SG") ||
        InList(RadioType, "TenTec-Orion,Orion,TenTec-Jupiter,Jupiter"))
        ms += 100;
    if (InList(RadioType, "SEA-235,T-Bus"))
        ms += 300;
    return ms;
}

void TRadioControlThread::Capture(bool out, const QByteArray& data, const QByteArray& prefix)
{
    if (!RadioCapture || data.isEmpty())
        return;
    const bool allHex = InList(RadioType, BinaryCaptureRadios);
    // Outgoing Harris commands carry parity in bit 7, which would make their text unreadable in
    // the capture.
    const QByteArray shown = out && TrxFamilyOf(RadioType) == TTrxFamily::Harris ? StripBit7(data) : data;
    const QByteArray line = LogTimeStamp(true, false) + (out ? "out: " : " in: ") + prefix + MakePrintable(shown, 0, allHex);
    TThreadStringListLocker locker(CaptureLines);
    locker.List().Add(line);
    // The oldest lines go first, under the same lock as the adding; a limit of 0 keeps everything.
    if (RadioCaptureMaxLines > 0) {
        while (locker.List().Count() > RadioCaptureMaxLines)
            locker.List().Delete(0);
    }
}

void TRadioControlThread::DumpPending(const QByteArray& data)
{
    if (!data.isEmpty())
        Capture(false, StripBit7(data), QByteArrayLiteral("(dumped) "));
}

void TRadioControlThread::WriteRadioCapture()
{
    const QByteArray folder = SeamCaptureFolder();
    if (CaptureLines.Count() == 0 || folder.isEmpty()) {
        // The lines are dropped even without a folder, so they do not turn up in a later capture.
        CaptureLines.Clear();
        return;
    }
    QByteArray type = RadioType;
    // The type becomes part of a file name, where an asterisk is a wildcard or not allowed.
    type.replace('*', "-star");
    // A limited capture goes to one file per radio type; an unlimited one is appended to a file
    // per type and day.
    if (RadioCaptureMaxLines > 0) {
        WriteThreadListToFile(folder + "Capture." + type + ".txt", CaptureLines, false);
    } else {
        AppendThreadListToFile(folder + "Capture." + type + '.' + FormatDateTimeFixed("yyyymmdd", ProgramNow()) + ".txt",
                               CaptureLines, false);
    }
    CaptureLines.Clear();
}

// Sends one command and returns true only if the radio accepted or refused it. False also covers
// commands sent without awaiting an answer, so callers that need the outcome look at Ack, Nak and
// LastReply, which the next call clears.
bool TRadioControlThread::SendCommand(const QByteArray& command, bool retry, bool wait)
{
    LastReply.clear();
    Ack = Nak = ReplyError = false;
    if (ControlMode != 1 && ControlMode != 2)
        return false;
    // After a failure answers are no longer awaited, so a dead radio costs the fixed wait per
    // command and not the full timeout times the tries.
    bool awaited = ExpectsReply(command) && wait && !NoResponse && !AckFailed && !Unlocking;
    // The serial device went away (a USB radio unplugged): the port has logged it; the status says so.
    auto portLost = [this] {
        SetError("Radio port " + Port.PortName + " lost");
        return false;
    };
    if (ControlMode == 1) {
        if (!Port.IsOpen())
            return false;
        // Old input has to go before sending, or a late answer to an earlier command would be
        // taken for the answer to this one.
        if (Port.InputCount() > 0)
            DumpPending(Port.Read(0));
        // Reading can reveal that the device has gone, so the port is checked a second time.
        if (Port.IsSerial() && !Port.IsOpen())
            return portLost();
    } else {
        if (!IsPtc2Driver())
            return false;
        TDateTime initialized = 0;
        {
            QMutexLocker locker(&Driver->PollLock);
            if (!Driver->IsInitialized() || !Driver->IsPortOpen())
                return false;
            if (!Driver->CanPollRadio())
                awaited = false;
            if (auto* ptc = dynamic_cast<TPTC2Control*>(Driver))
                initialized = ptc->LinkStatus.InitializedTime;
        }
        // The driver gets half a second after its initialisation: if that was 0.2 seconds ago, 300
        // ms remain. The upper limit keeps a clock that was set back from causing a long wait.
        const double settle = (initialized + 0.5 / SecondsPerDay - ProgramNow()) * SecondsPerDay * 1000;
        if (settle > 0)
            WaitMs(int(std::min(settle, 500.0)));
        if (Driver->HasTrxReplies())
            DumpPending(Driver->ReadTrxReplies());
    }
    ReceiveBuffer.clear();
    // Callers use an empty command just to clear old input and the reply state.
    if (command.isEmpty())
        return false;

    // At least one try is made even when CommandRetries is 0.
    const int tries = std::max(CommandRetries, 1);
    bool answered = false;
    for (RetryCount = 0; RetryCount < tries && !Stopping();) {
        if (ControlMode == 1) {
            // Some radios cannot take bytes at full speed; each byte then also gets its own
            // capture line.
            if (CharacterDelay > 0) {
                for (char c : command) {
                    Port.Write(QByteArray(1, c));
                    Capture(true, QByteArray(1, c));
                    QThread::msleep(CharacterDelay);
                }
            } else {
                Port.Write(command);
                Capture(true, command);
            }
        } else {
            QElapsedTimer timer;
            timer.start();
            // WaitMs polls the driver, which is what empties the queue. After three seconds the
            // command is added even if an earlier request is still there.
            while (Driver->RadioRequestQueue.Count() > 0 && timer.elapsed() < 3000 && WaitMs(10)) {
            }
            Driver->RadioRequestQueue.Add(TDecoder::MakeRadioRequestLine(command, QByteArray(), 0, 0, QByteArray(),
                                                                         RadioType, BaudTextFromSpec(RadioPort),
                                                                         RS232Mode));
            Capture(true, command);
        }
        // Without an answer to judge by, the command goes out once and the pause gives the radio
        // time to act on it.
        if (!awaited) {
            WaitMs(FixedWaitMs(command));
            return false;
        }
        answered = WaitForReply(ReplyTimeoutSeconds, command);
        // Lost while the answer was awaited: no tries into a closed port, no ACK/NAK failure.
        if (!answered && ControlMode == 1 && Port.IsSerial() && !Port.IsOpen())
            return portLost();
        // A refusal ends the loop as well; only silence or a damaged answer leads to another try.
        if (answered || !retry)
            break;
        ++RetryCount;
        WriteDebugLog(2, "Radio Ack/Nak retry " + QByteArray::number(RetryCount) + '/' + QByteArray::number(tries) +
                             " (" + LogCommandText(command) + ')');
    }
    if (!answered && retry && !Stopping()) {
        // Only a command that was given all its tries marks the radio as failed; a single probe
        // without retries (set-up, meter and trial sentences) does not.
        AckFailed = true;
        AckFailedTime = ProgramNow();
        SetError("ACK/NAK failed " + FormatDateTimeFixed("mm/dd hh:nn", ProgramNow()));
        if (ControlMode == 1)
            WriteDebugLog(1, "No ACK/NAK from radio after " + QByteArray::number(tries) + " tries (" +
                                 LogCommandText(command) + ')');
    } else if (Ack && retry && StatusText().isEmpty()) {
        // A refusal is an answer (no retry, no ACK/NAK failure) but not an acknowledgement.
        SetStatus(QByteArrayLiteral("Radio Ack OK"));
    }
    return answered;
}

// Collects input until the recogniser sets a flag, the time is up, the port is lost or the thread
// stops. ReplyError ends the wait but returns false, which lets SendCommand try again.
bool TRadioControlThread::WaitForReply(double seconds, const QByteArray& sent)
{
    LastReply.clear();
    Ack = Nak = ReplyError = false;
    marineEchoSeen_ = false;
    SetReplyAwaited(true);
    QElapsedTimer timer;
    timer.start();
    const qint64 limitMs = qint64(seconds * 1000);
    const bool harris = TrxFamilyOf(RadioType) == TTrxFamily::Harris;
    // Received Harris data loses bit 7 below, so the sent text must lose it too before the
    // recogniser can compare them.
    const QByteArray compared = harris ? StripBit7(sent) : sent;
    while (!Stopping() && !(Ack || Nak || ReplyError)) {
        QByteArray data;
        if (ControlMode == 2) {
            if (Driver->HasTrxReplies())
                data = Driver->ReadTrxReplies();
        } else {
            data = Port.Read(0);
            // A lost port ends the wait at once instead of using up the timeout; SendCommand then
            // reports the loss.
            if (data.isEmpty() && Port.IsSerial() && !Port.IsOpen())
                break;
        }
        if (!data.isEmpty()) {
            if (harris)
                data = StripBit7(data);
            Capture(false, data);
            // Answers may arrive in pieces, so the recogniser is given everything collected so far
            // and removes what it has used.
            ReceiveBuffer += data;
            RecogniseReplies(compared);
        }
        if (Ack || Nak || ReplyError || timer.elapsed() >= limitMs)
            break;
        QThread::msleep(10);
    }
    // A marine radio's line that gave back only our echo: the echo stands for the answer.
    if (!(Ack || Nak || ReplyError) && marineEchoSeen_ && !Stopping() &&
        !(ControlMode == 1 && Port.IsSerial() && !Port.IsOpen()))
        Ack = true;
    SetReplyAwaited(false);
    return Ack || Nak;
}

// Families without a case here are those for which ExpectsReply returns false, so their commands
// do not come this far.
void TRadioControlThread::RecogniseReplies(const QByteArray& sent)
{
    switch (TrxFamilyOf(RadioType)) {
    case TTrxFamily::IcomCiv:
        CivRecognise(sent);
        break;
    case TTrxFamily::IcomMarineFreqSet:
    case TTrxFamily::IcomMarineFull:
        MarineRecognise(sent);
        break;
    case TTrxFamily::Kenwood:
    case TTrxFamily::Elecraft:
    case TTrxFamily::YaesuAscii:
        AsciiRecognise(sent);
        break;
    case TTrxFamily::Harris:
        HarrisRecognise(sent);
        break;
    case TTrxFamily::TBus:
        TBusRecognise();
        break;
    case TTrxFamily::Sea:
        SeaRecognise();
        break;
    case TTrxFamily::Barrett:
        BarrettRecognise();
        break;
    case TTrxFamily::Furuno:
        FurunoRecognise();
        break;
    case TTrxFamily::Jrc:
        JrcRecognise();
        break;
    default:
        break;
    }
}

// Registers the function that makes a new thread object on each call. It has to run before the
// first radio control object is asked for.
void InstallRadioControlThread()
{
    InstallRadioControlCreator([] { return std::make_unique<TRadioControlThread>(); });
}

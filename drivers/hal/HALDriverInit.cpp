// THALcontrol: opening the port at 9600, the host link start, the set-up of each mode, leaving a
// mode and clearing.

#include "HALDriver.h"

#include "ModeNames.h"

#include "DebugLog.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// The start-up's clock (ms since the program's first start-up).
qint64 HalClockMs()
{
    // The lambda runs once, on the first call, so later calls measure from the same start and a
    // stored deadline stays comparable.
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

QByteArray HalSpeedSettings(const QByteArray& settings, const QByteArray& baud)
{
    // Only the part before the first comma is replaced: "38400,N,8,1" with "9600" becomes
    // "9600,N,8,1". Settings without a comma get ",N,8,1".
    const qsizetype comma = settings.indexOf(',');
    return baud + (comma < 0 ? QByteArrayLiteral(",N,8,1") : settings.mid(comma));
}

}  // namespace

// Keeps the wanted settings for StartHostLink and opens the port with the same frame format but at
// 9600; the port changes speed only after the modem has echoed the speed command.
bool THALcontrol::OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize)
{
    QByteArray completed = description;
    FillPortSettingsDefaults(completed, QByteArrayLiteral("COM1:9600,N,8,1"));
    WantedSettings = PortSettingsFromSpec(completed);
    WantedBaud = WantedSettings.left(WantedSettings.indexOf(',')).toInt();
    // The modem always starts at 9600 baud.
    return TDecoder::OpenPort(PortNameFromSpec(completed) + ':' + HalSpeedSettings(WantedSettings, "9600"),
                              inBufferSize, flowOptions, outBufferSize);
}

int THALcontrol::StepMs(double pollIntervals) const
{
    // PollInterval is a fraction of a day, so 86400000 turns it into milliseconds: ten intervals
    // of 100 ms give 1000. During the start-up the result is cut to what is left of the budget, so
    // with 300 ms left it is 300, and past the deadline 0.
    int ms = int(pollIntervals * PollInterval * 86400000.0);
    if (initDeadlineMs_ > 0)
        ms = int(qBound<qint64>(0, initDeadlineMs_ - HalClockMs(), qint64(ms)));
    return ms;
}

bool THALcontrol::WaitForBytes(const QByteArray& bytes, int waitMs)
{
    // Bytes are gathered here because the answer can arrive in pieces. What stands before the
    // awaited bytes is discarded on success; on a time-out everything is.
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        got += ReadString(0);
        const qsizetype at = got.indexOf(bytes);
        if (at >= 0) {
            // What came after the awaited bytes is host traffic already.
            ReceiveBuffer += got.mid(at + bytes.size());
            return true;
        }
        if (timer.elapsed() >= waitMs || Closing.load())
            return false;
        QThread::msleep(1);
    }
}

bool THALcontrol::StartHostLink()
{
    // Each try starts empty, so that commands, data or half a reply left by a failed try cannot
    // mix with this one.
    CommandInFlight.clear();
    CommandQueue.Clear();
    OutputDataQueue.Clear();
    ReceiveBuffer.clear();
    DataStreamState = 1;
    EscapePending = false;
    ChangeoverPending = false;
    TimeoutCount = 0;

    if (RestartModem) {
        WriteString(QByteArrayLiteral("\x80\x09"));
        if (!WaitForBytes(QByteArrayLiteral("\x80\x09"), StepMs(10)))
            return false;
        WriteString(QByteArrayLiteral("\x80\x08"));
        if (!WaitForBytes(QByteArrayLiteral("\x80\x08"), StepMs(10)))
            return false;
    }
    WriteString(QByteArrayLiteral("\x80\x02"));
    if (!WaitForBytes(QByteArrayLiteral("\x80\x02\x80\x0A"), StepMs(10)))
        return false;
    // Codes exist here for 19200, 38400 and 57600; with any other speed the code stays 0 and the
    // link remains at 9600.
    char speedCode = 0;
    if (WantedBaud == 19200)
        speedCode = 0x05;
    else if (WantedBaud == 38400)
        speedCode = 0x06;
    else if (WantedBaud == 57600)
        speedCode = 0x07;
    if (speedCode) {
        WriteString(QByteArrayLiteral("\x80j\x80") + speedCode);
        // The port is reopened only after the echo has come in at the old speed; changed earlier,
        // it would miss it.
        if (!WaitForBytes(QByteArrayLiteral("\x80j"), StepMs(3)))
            return false;
        Port.SetActive(false);
        Port.Settings = WantedSettings;
        Port.SetActive(true);
        QThread::msleep(SpeedChangePauseMs);
    }
    // Initialize takes this back when the try returns false.
    Initialised = true;
    SendCommand(QByteArrayLiteral("V"));
    bool ok = WaitForCommands(2 * CommandTimeout);
    for (int i = 0; i < StartupCommands.Count(); ++i) {
        SendCommand(StartupCommands.Get(i));
        ok = WaitForCommands(2 * CommandTimeout);
    }
    return ok;
}

bool THALcontrol::Initialize(int modeCode)
{
    // LeaveMode takes the same lock while it is held here, so PollLock has to be recursive.
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen()) {
        const QByteArray message = QByteArrayLiteral("SetMode called with port not open");
        WriteDebugLog(1, message);
        InitErrorText = message;
        return false;
    }
    InitErrorText.clear();
    Mode = dmInitializing;
    if (Initialised) {
        LeaveMode();
        Mode = dmInitializing;
    } else {
        // All tries together stay within the budget: a silent modem does not hold the caller long.
        initDeadlineMs_ = HalClockMs() + InitBudgetMs;
        int attempts = 0;
        bool started = false;
        while (!started && attempts < 3 && !Closing.load() && HalClockMs() < initDeadlineMs_) {
            ++attempts;
            started = StartHostLink();
            if (!started)
                Initialised = false;
        }
        initDeadlineMs_ = 0;
        if (!started)
            WriteDebugLog(1, QByteArrayLiteral("HAL Init failed"));
        else if (attempts == 1)
            WriteDebugLog(1, ModemType + " initialized OK first try");
        else
            WriteDebugLog(1, ModemType + " Initialized OK after " + QByteArray::number(attempts) + " attempts");
    }
    if (!Initialised) {
        Mode = dmInitFailed;
        InitErrorText = ModemType + " is not answering";
        return false;
    }
    // These three texts vary in length, so each ends with a zero byte: "AB1C" goes out as 0x13,
    // the four letters, 0x00.
    const QByteArray ownCall = '\x13' + MyCall + '\0';
    const QByteArray selcal = '\x90' + MakeSelcal(Selcal) + '\0';
    const QByteArray answerback = '\x94' + Answerback + '\0';
    QByteArrayList commands;
    switch (modeCode) {
    case dmPactor:
    case dmPactor1:
        // The delay travels as one byte, so only its low eight bits count: 25 is sent as 0xF1
        // 0x19.
        commands = {"\x84", "W", "Y", "\xCC", "\xEB\x02", QByteArray("\xF1") + char(CSDelay & 0xFF), ownCall,
                    ListenCommand(), "\x83"};
        break;
    case dmClover:
        commands = {"\x80", ownCall, ListenCommand(), "\x60\x19", "\x62\x14"};
        break;
    case dmAmtor:
        commands = {"\x84", "W", "Y", "\xEB\x01", selcal, answerback, "\x81"};
        break;
    case dmSitor:
        commands = {"\x84", "\xEB\x01", "W", "Y", selcal, answerback, "\x81"};
        break;
    default:
        return false;
    }
    Mode = quint8(modeCode);
    SendTones(200);
    for (const QByteArray& command : std::as_const(commands))
        SendCommand(command);
    return WaitForCommands(2 * CommandTimeout);
}

// Returns 1 when the outstanding commands went through in time, 0 when the port is not ready or
// the wait failed. A live link is asked to disconnect first.
int THALcontrol::LeaveMode()
{
    QMutexLocker locker(&PollLock);
    if (!IsPortReady()) {
        Mode = dmNone;
        return 0;
    }
    if (Mode != dmNone) {
        if (IsConnected())
            Disconnect();
        Mode = dmNone;
    }
    return WaitForCommands(2 * CommandTimeout) ? 1 : 0;
}

void THALcontrol::ClearState()
{
    QMutexLocker locker(&PollLock);
    if (IsPortReady()) {
        for (int i = 0; i < ShutdownCommands.Count(); ++i)
            SendCommand(ShutdownCommands.Get(i));
        // The shutdown commands get their time here, before the speed changes under them.
        WaitForCommands(2 * CommandTimeout);
        // Back to the modem's start speed, when the port left it.
        if (WantedBaud != 9600 && !Port.Settings.startsWith("9600")) {
            SendCommand(QByteArrayLiteral("j\x04"));
            // The port follows only after the echo; without it the modem may still be at the
            // higher speed, so the port keeps its settings and StatusText tells of the failure.
            if (WaitForCommands(2 * CommandTimeout)) {
                Port.SetActive(false);
                Port.Settings = QByteArrayLiteral("9600,N,8,1");
                Port.SetActive(true);
            } else {
                StatusText = QByteArrayLiteral("Baud-rate reset to 9600 failed");
            }
        }
    }
    // Cleared even when the port is not ready, so the next Initialize goes through StartHostLink
    // again.
    Initialised = false;
    DisconnectPending = false;
    FifoLevel = 0;
    TDecoder::ClearState();
}

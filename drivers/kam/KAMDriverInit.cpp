// TKAMControl: the start-up into host mode, the set-up of each mode, leaving a mode and clearing.

#include "KAMDriver.h"

#include "ModeNames.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

QByteArray Number(qint64 value)
{
    return QByteArray::number(value);
}

}  // namespace

bool TKAMControl::WaitForText(const QByteArray& text, int waitMs)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        got += ReadString(0);
        const int at = PosNoCase(text, got);
        if (at > 0) {
            // What came after the awaited text is host-mode traffic already.
            ReceiveBuffer += got.mid(at - 1 + text.size());
            return true;
        }
        if (timer.elapsed() >= waitMs || Closing.load())
            return false;
        QThread::msleep(1);
    }
}

bool TKAMControl::StartHostMode()
{
    CommandInFlight.clear();
    CommandQueue.Clear();
    TimeoutCount = 0;
    const int stepMs = int(CommandTimeout * 86400000.0 / 2);
    const QByteArray prompt = QByteArrayLiteral("CMD:");

    WriteString(QByteArrayLiteral("\r"));
    bool promptSeen = WaitForText(prompt, stepMs);
    bool afterCtrlC = false;
    if (!promptSeen) {
        WriteString(QByteArrayLiteral("\x03X"));
        promptSeen = WaitForText(prompt, stepMs);
        afterCtrlC = promptSeen;
    }

    bool started = false;
    if (!promptSeen) {
        // No prompt at all: the controller is in host mode already.
        SendCommand(QByteArrayLiteral("S"));
        started = WaitForCommands(CommandTimeout);
    } else {
        WriteString(QByteArrayLiteral("\rINTFACE HOST\r"));
        if (WaitForText(prompt, stepMs)) {
            WriteString(QByteArrayLiteral("RESET\r"));
            started = WaitForText(KamBytes({KamFend, 'S', '0', '0', KamFend}), stepMs);
        }
    }
    if (!started) {
        // A status request nobody answers is not resent for ever.
        CommandInFlight.clear();
        CommandQueue.Clear();
        WriteString(QByteArrayLiteral("*"));
        QThread::msleep(FailedStartPauseMs);
        WriteString(QByteArrayLiteral("H81RKI\r"));
        return false;
    }

    LinkState = lsIdle;
    if (afterCtrlC)
        SendCommand(Model.PmodePacket ? QByteArrayLiteral("PMODE PACKET") : QByteArrayLiteral("PMODE NONE"));
    SendCommand(QByteArrayLiteral("XFLOW OFF"));
    SendCommand(QByteArrayLiteral("ECHO ON"));
    if (Model.HostSettings)
        SendCommand(QByteArrayLiteral("XMITECHO ON"));
    bool waitsOk = WaitForCommands(CommandTimeout);
    if (waitsOk) {
        SendCommand(QByteArrayLiteral("TXFLOW OFF"));
        SendCommand(QByteArrayLiteral("XFLOW OFF"));
        SendCommand(QByteArrayLiteral("TRFLOW OFF"));
        if (Model.HostSettings)
            SendCommand(QByteArrayLiteral("AUTOCR 0"));
        SendCommand(QByteArrayLiteral("AUTOLF OFF"));
        if (Model.HostSettings)
            SendCommand(QByteArrayLiteral("CRADD OFF"));
        waitsOk = WaitForCommands(CommandTimeout);
    }
    const bool single = waitsOk && Model.SingleValues;
    SendCommand(single ? QByteArrayLiteral("MAXUSERS 10") : QByteArrayLiteral("MAXUSERS 10/10"));
    SendCommand(single ? QByteArrayLiteral("CRSUP OFF") : QByteArrayLiteral("CRSUP OFF/OFF"));
    SendCommand(single ? QByteArrayLiteral("LFADD OFF") : QByteArrayLiteral("LFADD OFF/OFF"));
    SendCommand(single ? QByteArrayLiteral("LFSUP OFF") : QByteArrayLiteral("LFSUP OFF/OFF"));
    bool lastOk = WaitForCommands(CommandTimeout);
    if (lastOk && Model.HostSettings) {
        SendCommand(QByteArrayLiteral("ARQID 0"));
        SendCommand(QByteArrayLiteral("ARQBBS OFF"));
        SendCommand(QByteArrayLiteral("PTHUFF ON"));
        lastOk = WaitForCommands(CommandTimeout);
    }
    if (lastOk) {
        for (int i = 0; i < StartupCommands.Count(); ++i)
            SendCommand(StartupCommands.Get(i));
        lastOk = WaitForCommands(CommandTimeout);
    }
    return lastOk;
}

void TKAMControl::SendToneCommands(int shift)
{
    TonesChanged = false;
    const int center = CenterTone;
    if (SetTones && center > 400) {
        if (Model.ShiftModem)
            SendCommand(QByteArrayLiteral("SHIFT MODEM"));
        SendCommand(QByteArrayLiteral("SPACE 3000"));
        SendCommand("MARK " + Number(center - shift / 2));
        SendCommand("SPACE " + Number(center + shift / 2));
    }
    SendCommand(RadioMode == 2 ? QByteArrayLiteral("INV ON") : QByteArrayLiteral("INV OFF"));
    TonesChanged = shift != 200;
}

bool TKAMControl::Initialize(int modeCode)
{
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen()) {
        const QByteArray message = QByteArrayLiteral("InitFaxMode called with port not open");
        WriteDebugLog(1, message);
        InitErrorText = message;
        return false;
    }
    // The mode being left decides how it is left.
    if (Initialized)
        LeaveMode();
    Mode = dmInitializing;
    if (!Initialized) {
        int attempts = 0;
        bool started = false;
        while (!started && attempts < 3) {
            ++attempts;
            started = StartHostMode();
        }
        if (!started) {
            WriteDebugLog(1, QByteArrayLiteral("KAM Init failed"));
            Mode = dmInitFailed;
            return false;
        }
        Initialized = true;
        WriteDebugLog(1, attempts == 1 ? QByteArrayLiteral("KAM initialized OK first try")
                                       : "KAM Initialized OK after " + Number(attempts) + " attempts");
    }
    return SendModeCommands(modeCode);
}

bool TKAMControl::SendModeCommands(int modeCode)
{
    switch (modeCode) {
    case dmPactor:
    case dmPactor1:
        Mode = quint8(modeCode);
        SendToneCommands(200);
        SendCommand("MYPT " + MyCall);
        SendCommand(MonitorCommand());
        StandbyCommand = QByteArrayLiteral("PACTOR");
        SendCommand(StandbyCommand);
        SendCommand("MYPT " + MyCall);
        break;
    case dmGTor:
        Mode = quint8(modeCode);
        SendToneCommands(200);
        SendCommand(MonitorCommand());
        SendCommand(QByteArrayLiteral("TOR"));
        SendCommand("MYGT " + MyCall);
        SendCommand("MYPT " + MyCall);
        SendCommand("MYS " + MakeSelcal(Selcal.isEmpty() ? MyCall : Selcal));
        break;
    case dmAmtor:
    case dmSitor:
        Mode = quint8(modeCode);
        SendToneCommands(200);
        SendCommand("MYS " + MakeSelcal(Selcal));
        SendCommand("WT " + Answerback);
        if (modeCode == dmSitor)
            SendCommand(QByteArrayLiteral("FREEQUAL 1"));
        StandbyCommand = QByteArrayLiteral("AM");
        SendCommand(StandbyCommand);
        break;
    case dmPacket: {
        Mode = quint8(modeCode);
        SendCommand("USERS " + Number(PacketChannelCount));
        WaitForCommands(CommandTimeout);
        const TPacketParams& params = PacketParams1;
        SendCommand("FR " + Number(RoundHalfEven(params.FrackTime / 1000.0)));
        SendCommand("TX " + Number(RoundHalfEven(params.TxDelay / 10.0)));
        SendCommand("SL " + Number(RoundHalfEven(params.SlotTime / 10.0)));
        SendCommand("PE " + Number(params.Persistence));
        SendCommand("CH " + Number(RoundHalfEven(params.CheckTime / 10000.0)));
        SendCommand("HB " + params.RadioBaud);
        SendCommand("MAX " + Number(params.MaxFrames));
        SendCommand("RET " + Number(params.MaxTries));
        SendCommand(KamTxLevelCommand(Model.TxLevel, params.TxLevel));
        SendCommand(QByteArrayLiteral("M OFF"));
        for (int channel = 1; channel <= qMin(PacketChannelCount, DecoderChannelCount - 1); ++channel) {
            const QByteArray own = GetChannelMyCall(channel);
            SetChannelMyCall(channel, own.isEmpty() ? MyCall : own);
            Channels[size_t(channel)].LinkState = lsIdle;
        }
        break;
    }
    case dmFax: {
        const char savedPort = CommandPort;
        CommandPort = PacketPort;
        SendCommand(QByteArrayLiteral("MARK 1500"));
        SendCommand(QByteArrayLiteral("SPACE 2300"));
        SendCommand(QByteArrayLiteral("MAXUSERS 0/1"));
        const bool ready = WaitForCommands(2 * CommandTimeout);
        if (ready) {
            // The controller leaves host mode for the fax samples: no reply is awaited.
            SendCommand(QByteArrayLiteral("WEFAX 3600"));
            ProcessCommandQueue();
            CommandInFlight.clear();
            Mode = dmFax;
        }
        CommandPort = savedPort;
        return ready;
    }
    case dmFEC:
        Mode = quint8(modeCode);
        SendToneCommands(200);
        StandbyCommand = QByteArrayLiteral("AM");
        SendCommand(StandbyCommand);
        break;
    case dmRTTY:
        Mode = quint8(modeCode);
        SendToneCommands(425);
        StandbyCommand = RTTYBaud > 0 ? "R " + Number(RTTYBaud) : QByteArrayLiteral("R");
        SendCommand(StandbyCommand);
        break;
    case dmCW:
        Mode = quint8(modeCode);
        StandbyCommand = CWSpeed > 0 ? "CW " + Number(CWSpeed) : QByteArrayLiteral("CW");
        SendCommand(StandbyCommand);
        break;
    default:
        return false;
    }
    return WaitForCommands(CommandTimeout);
}

int TKAMControl::LeaveMode()
{
    QMutexLocker locker(&PollLock);
    if (!IsPortReady()) {
        Mode = dmNone;
        return 0;
    }
    const int mode = Mode;
    if (mode == dmFax) {
        WriteString(QByteArrayLiteral("\x03"));
        QThread::msleep(LeaveFaxPauseMs);
        ReadString(0);
        ReceiveBuffer.clear();
        SendCommand(QByteArrayLiteral("MARK 1600"));
        SendCommand(QByteArrayLiteral("SPACE 1800"));
        SendCommand(Model.SingleValues ? QByteArrayLiteral("MAXUSERS 10") : QByteArrayLiteral("MAXUSERS 10/10"));
    } else if (mode != dmNone) {
        if (IsConnected())
            Disconnect();
        if (TonesChanged)
            SendToneCommands(200);
        SendCommand(QByteArrayLiteral("INV OFF"));
        WriteImmediate(KamAbort);
    }
    Mode = dmNone;
    return WaitForCommands(CommandTimeout) ? 1 : 0;
}

void TKAMControl::ClearState()
{
    QMutexLocker locker(&PollLock);
    if (IsPortReady()) {
        for (int i = 0; i < ShutdownCommands.Count(); ++i)
            SendCommand(ShutdownCommands.Get(i));
        WaitForCommands(CommandTimeout);
        WriteString(KamImmediateFrame(KamLeaveHost));
    }
    Initialized = false;
    DisconnectPending = false;
    StatusRequestOutstanding = false;
    LinkPollOutstanding = false;
    TDecoder::ClearState();
}

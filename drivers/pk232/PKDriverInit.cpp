// TPKControl: the start-up into host mode, the set-up of each mode, leaving a mode and clearing.

#include "PKDriver.h"

#include "ModeNames.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

bool HasPrompt(const QByteArray& reply)
{
    return PosNoCase(QByteArrayLiteral("cmd:"), reply) > 0;
}

QByteArray Number(qint64 value)
{
    return QByteArray::number(value);
}

}  // namespace

QByteArray TPKControl::ReadReply()
{
    const qint64 quietMs = qint64(PollInterval * 86400000.0 / 4);
    const qint64 totalMs = qint64(3 * PollInterval * 86400000.0);
    QByteArray reply;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (!Closing.load()) {
        QThread::msleep(ReadStepMs);
        const QByteArray chunk = ReadString(0);
        if (!chunk.isEmpty()) {
            reply += chunk;
            quiet.restart();
        }
        if (quiet.elapsed() >= quietMs || total.elapsed() >= totalMs)
            break;
    }
    return reply;
}

void TPKControl::TakeVersion(const QByteArray& reply)
{
    const qsizetype at = reply.indexOf("Ver. ");
    if (at < 0)
        return;
    const QByteArray rest = reply.mid(at + 5);
    const qsizetype cr = rest.indexOf('\r');
    FirmwareVersion = cr < 0 ? rest : rest.left(cr);
}

bool TPKControl::StartHostMode()
{
    FreeBuffers = 400;
    WriteString(QByteArrayLiteral("*"));
    QThread::msleep(AutobaudPauseMs);
    QByteArray reply = ReadReply();
    bool prompt = HasPrompt(reply);
    if (!prompt) {
        WriteString(QByteArray(1, PkXon) + PkCan + PkCtrlC + '\r');
        reply = ReadReply();
        prompt = HasPrompt(reply);
        if (!prompt) {
            // Leaves host mode when the controller is in it.
            WriteString(QByteArray(1, PkEtb) + PkSoh + "OHON" + PkEtb);
            reply = ReadReply();
            prompt = HasPrompt(reply);
        }
    }
    TakeVersion(reply);
    if (prompt && FirmwareVersion.isEmpty()) {
        WriteString(QByteArrayLiteral("RESTART\r"));
        TakeVersion(ReadReply());
    }
    if (prompt && RestartModem) {
        WriteString(QByteArrayLiteral("RESET\r"));
        WriteDebugLog(5, QByteArrayLiteral("Controller RESET command issued"));
        QThread::msleep(ResetPauseMs);
        WriteString(QByteArrayLiteral("*"));
        prompt = HasPrompt(ReadReply());
    }
    if (!prompt)
        return false;

    WriteString(QByteArrayLiteral("EXPERT ON\r"));
    prompt = HasPrompt(ReadReply());
    for (const QByteArray& setting : {QByteArrayLiteral("AWLEN 8"), QByteArrayLiteral("PARITY 0"),
                                      QByteArrayLiteral("8BITCONV ON")}) {
        if (!prompt)
            break;
        WriteString(setting + '\r');
        prompt = HasPrompt(ReadReply());
    }
    WriteString(QByteArrayLiteral("HOST Y\r"));
    CommandQueue.Clear();
    TimeoutCount = 0;
    LastActivityTime = ProgramNow();
    CommandInFlight.clear();
    QThread::msleep(ModemType == "DSP-232" ? DspHostSettlePauseMs : HostSettlePauseMs);

    SendCommand(QByteArrayLiteral("PA"));
    if (!WaitForCommands(CommandTimeout))
        return false;
    for (const char* command : {"AIN", "XWN", "FLN", "RXN", "WIN", "HPN", "EAY", "AT0", "XOY"})
        SendCommand(QByteArray(command));
    SendCommand("DA" + FormatDateTimeFixed(QByteArrayLiteral("yymmddhhnnss"), ProgramNow()));
    SendCommand(QByteArrayLiteral("CGY"));
    SendCommand(QByteArrayLiteral("PH1"));
    SendCommand(QByteArrayLiteral("ZF"));
    for (int i = 0; i < StartupCommands.Count(); ++i)
        SendCommand(StartupCommands.Get(i));
    WaitForCommands(CommandTimeout);
    LinkState = lsIdle;
    DirectionCode = 4;
    StatusCode = 0;
    LinkSubmode = lmNone;
    Outgoing = false;
    DisconnectRequested = false;
    ChangeoverPending = false;
    DisconnectPending = false;
    return true;
}

bool TPKControl::Initialize(int modeCode)
{
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen()) {
        const QByteArray message = QByteArrayLiteral("InitFaxMode called with decoder port not open");
        WriteDebugLog(1, message);
        InitErrorText = message;
        return false;
    }
    if (Mode != dmNone)
        LeaveMode();
    if (!Initialized) {
        int attempts = 0;
        bool started = false;
        while (!started && attempts < 3 && !Closing.load()) {
            ++attempts;
            started = StartHostMode();
        }
        if (!started) {
            WriteDebugLog(1, QByteArrayLiteral("PK Init failed"));
            Mode = dmNone;
            return false;
        }
        Initialized = true;
        WriteDebugLog(1, attempts == 1 ? QByteArrayLiteral("PK initialized OK first try")
                                       : "PK Initialized OK after " + Number(attempts) + " attempts");
    }
    Leaving = false;
    switch (modeCode) {
    case dmPactor:
    case dmPactor1:
        SendCommand("Mf" + MyCall);
        SendCommand(QByteArrayLiteral("AO60"));
        SendCommand(ListenMode ? QByteArrayLiteral("PN") : QByteArrayLiteral("Pt"));
        SendCommand(QByteArrayLiteral("VHN"));
        SendCommand(QByteArrayLiteral("CECONV"));
        break;
    case dmAmtor:
    case dmSitor:
        SendCommand("MG" + MakeSelcal(Selcal));
        SendCommand("AU" + Answerback);
        SendCommand(QByteArrayLiteral("AO60"));
        SendCommand(ListenMode ? QByteArrayLiteral("AL") : QByteArrayLiteral("AM"));
        SendCommand(QByteArrayLiteral("VHN"));
        break;
    case dmPacket: {
        const TPacketParams& params = PacketParams1;
        SendCommand(QByteArrayLiteral("PA"));
        SendCommand("UR" + Number(PacketChannelCount));
        SendCommand("ML" + GetChannelMyCall(0));
        SendCommand(QByteArrayLiteral("VHY"));
        SendCommand(QByteArrayLiteral("PPY"));
        SendCommand("TD" + Number(RoundHalfEven(params.TxDelay / 10.0)));
        SendCommand("SL" + Number(RoundHalfEven(params.SlotTime / 10.0)));
        SendCommand("PE" + Number(params.Persistence));
        SendCommand("FR" + Number(RoundHalfEven(params.FrackTime / 1000.0)));
        SendCommand("RP" + Number(RoundHalfEven(params.ResponseDelay / 100.0)));
        SendCommand("MX" + Number(params.MaxFrames));
        SendCommand("CK" + Number(RoundHalfEven(params.CheckTime / 10000.0)));
        SendCommand("RY" + Number(params.MaxTries));
        SendCommand("PL" + Number(params.PacketLength));
        SendCommand("HB" + params.RadioBaud);
        SendCommand(QByteArrayLiteral("CETRANS"));
        break;
    }
    default:
        Mode = dmNone;
        return Initialized;
    }
    WaitForCommands(CommandTimeout);
    Mode = quint8(modeCode);
    return true;
}

int TPKControl::LeaveMode()
{
    QMutexLocker locker(&PollLock);
    Leaving = true;
    if (Mode != dmNone)
        SendCommand(QByteArrayLiteral("RC"));
    SendCommand(QByteArrayLiteral("PA"));
    Mode = dmNone;
    return WaitForCommands(CommandTimeout) ? 1 : 0;
}

void TPKControl::ClearState()
{
    QMutexLocker locker(&PollLock);
    for (int i = 0; i < ShutdownCommands.Count(); ++i)
        SendCommand(ShutdownCommands.Get(i));
    WaitForCommands(CommandTimeout);
    WriteString(PkLeaveHostBlock());
    Initialized = false;
    ChangeoverPending = false;
    DisconnectPending = false;
    TDecoder::ClearState();
}

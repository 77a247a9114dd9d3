// TPTC1control: the terminal initialisation, the Pactor set-up, leaving the mode and clearing.

#include "PTC1Driver.h"

#include "ModeNames.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"

#include <QElapsedTimer>
#include <QThread>

// The quiet time starts at the call, so a silent controller costs AnswerQuietMs, not AnswerMaxMs.
// With the default of 1000 ms the port is looked at every 50 ms; shorter test values also shorten
// the sleep.
QByteArray TPTC1control::ReadAnswer()
{
    QByteArray answer;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (total.elapsed() < AnswerMaxMs && quiet.elapsed() < AnswerQuietMs && !Closing.load()) {
        const QByteArray chunk = ReadString(0);
        if (!chunk.isEmpty()) {
            answer += chunk;
            quiet.restart();
        }
        QThread::msleep(qMin(50, qMax(1, AnswerQuietMs / 4)));
    }
    return answer;
}

bool TPTC1control::TermInit()
{
    CommandQueue.Clear();
    TimeoutCount = 0;
    UnansweredStatusRequests = 0;
    LastStatusTime = 0;  // only the answers of this start tell that the controller answers
    // Must be reset before the first ReadAnswer, which returns at once while Closing is set.
    Closing = false;
    WriteString(QByteArrayLiteral("\x1B"));
    QByteArray answer = ReadAnswer();
    if (!answer.contains("cmd:") && answer.contains("**-A-**")) {
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\x1BDD" would be read as one number instead of ESC and "DD".
        WriteString(QByteArrayLiteral("\x1B" "DD\r\x1B" "PT\r"));
        answer = ReadAnswer();
    }
    if (answer.contains("cmd:") && RestartModem && !Closing.load()) {
        WriteString(QByteArrayLiteral("RESTART\r"));
        WriteDebugLog(5, QByteArrayLiteral("Controller RESTART command issued"));
        QByteArray text;
        QElapsedTimer timer;
        timer.start();
        while (!text.contains("cmd:") && timer.elapsed() < RestartWaitMs && !Closing.load()) {
            QThread::msleep(qMin(100, RestartWaitMs / 10 + 1));
            text += ReadString(0);
        }
        // The earlier prompt is discarded, so a controller that does not come back from the
        // restart fails the check below.
        answer = text;
        if (ShowLinkMessages) {
            QByteArray shown = text;
            shown.replace('\n', QByteArray());
            shown.replace("\r", "\r\n");
            QueueReceived(PactorChannel, "\r\n" + shown, rkLinkMessage);
        }
    }
    if (!answer.contains("cmd:") || Closing.load()) {
        WriteDebugLog(5, QByteArrayLiteral("No \"cmd:\" prompt in TermInit"));
        return false;
    }
    WriteString(QByteArrayLiteral("DD\r"));
    if (!ReadAnswer().contains("cmd:")) {
        WriteDebugLog(5, QByteArrayLiteral("DD disconnect failed in TermInit"));
        return false;
    }
    // Set before the first queued command because ProcessInput ignores the port until then and the
    // command's answer would not be seen. The prompt was already consumed by ReadAnswer, so
    // PromptSeen is set by hand and "TERM 3" goes out without an ESC.
    Initialised = true;
    StreamState = 1;
    PromptSeen = true;
    CommandInFlight.clear();
    ReceiveBuffer.clear();
    SendCommand(QByteArrayLiteral("TERM 3"));
    if (!WaitForCommands(2 * CommandTimeout)) {
        WriteDebugLog(5, QByteArrayLiteral("Term mode not set, \"TERM 3\" command failed"));
        Initialised = false;
        return false;
    }
    QByteArrayList commands;
    if (!RestartModem)
        commands << "PT" << "ST 1" << "QRT 4" << "CT 22" << "ESC 27";
    // One time stamp serves both "TI" and "DA", so they cannot fall on different sides of
    // midnight.
    const TDateTime now = ProgramNow();
    commands << "LF 0" << "REM 0" << "CWid 0" << "CHOB 0" << "TI " + FormatDateTimeFixed("hh:nn:ss", now)
             << "DA " + FormatDateTimeFixed("ddmmyy", now) << "ST 1";
    // The configured commands go last, so a setting repeated there reaches the controller after
    // the fixed one.
    for (int i = 0; i < StartupCommands.Count(); ++i)
        commands << StartupCommands.Get(i);
    bool ok = true;
    for (const QByteArray& command : std::as_const(commands)) {
        SendCommand(command);
        ok = WaitForCommands(2 * CommandTimeout);
        if (!ok)
            break;
    }
    // A command that fails clears Initialised again, which is what makes Initialize try once more.
    Initialised = ok;
    LinkState = lsIdle;
    Outgoing = false;
    DisconnectRequested = false;
    DirectionCode = 4;
    StatusCode = 0;
    LinkSubmode = lmNone;
    return ok;
}

bool TPTC1control::Initialize(int modeCode)
{
    // LeaveMode takes PollLock again while it is held here, so the lock has to be recursive.
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen()) {
        const QByteArray message = QByteArrayLiteral("SetMode called with port not open");
        WriteDebugLog(1, message);
        InitErrorText = message;
        return false;
    }
    InitErrorText.clear();
    if (!Initialised) {
        Mode = dmInitializing;
        int attempts = 0;
        // The result of TermInit shows in Initialised, so its return value is not needed; six
        // attempts are the limit.
        while (!Initialised && attempts < 6) {
            ++attempts;
            TermInit();
        }
        QByteArray text;
        if (!Initialised) {
            WriteDebugLog(1, QByteArrayLiteral("PTC-1 Init failed"));
        } else {
            text = attempts == 1 ? QByteArrayLiteral("PTC-1 initialized OK first try")
                                 : "PTC-1 Initialized OK after " + QByteArray::number(attempts) + " attempts";
            WriteDebugLog(2, text);
            if (ShowLinkMessages)
                QueueReceived(PactorChannel, "<Brevant: " + text + ">\r\n", rkLinkMessage);
        }
        Mode = dmNone;
    }
    // A failed initialisation is a failure, whatever mode was asked.
    if (!Initialised) {
        Mode = dmInitFailed;
        InitErrorText = ModemType + " is not answering";
        return false;
    }
    // The mode in force already is reached.
    if (modeCode == Mode)
        return true;
    if (Mode != dmNone)
        LeaveMode();
    if (modeCode != dmPactor && modeCode != dmPactor1)
        return false;
    SendCommand("CSD " + QByteArray::number(CSDelay / 5));
    // 25 and 24 are the bytes 0x19 and 0x18 that Changeover and BreakIn put into the data stream;
    // change them together.
    SendCommand("CHOchr " + QByteArray::number(25));
    SendCommand("BKchr " + QByteArray::number(24));
    SendCommand("MYcall " + MyCall);
    if (ListenMode)
        SendCommand(QByteArrayLiteral("L 1"));
    // One wait covers all four or five commands queued above, hence the longer limit. Mode takes
    // the new value after they are done.
    if (!WaitForCommands(4 * CommandTimeout)) {
        Mode = dmInitFailed;
        InitErrorText = ModemType + " did not take the Pactor settings";
        return false;
    }
    Mode = quint8(modeCode);
    return true;
}

int TPTC1control::LeaveMode()
{
    QMutexLocker locker(&PollLock);
    if (Mode == dmNone)
        return 1;
    // With the port not ready the mode is given up locally, without waiting for a controller that
    // cannot be reached.
    if (IsPortReady()) {
        SendCommand(QByteArrayLiteral("DD"));
        SendCommand(QByteArrayLiteral("PT"));
        Mode = dmNone;
        WaitForCommands(2 * CommandTimeout);
    } else {
        Mode = dmNone;
    }
    // Late answers are thrown away so that they are not read as the start of the next mode's
    // dialogue.
    ReadString(0);
    ReceiveBuffer.clear();
    return 1;
}

void TPTC1control::ClearState()
{
    QMutexLocker locker(&PollLock);
    if (Initialised && IsPortReady()) {
        for (int i = 0; i < ShutdownCommands.Count(); ++i)
            SendCommand(ShutdownCommands.Get(i));
        SendCommand(QByteArrayLiteral("ST 1"));
        WaitForCommands(2 * CommandTimeout);
        // Written directly, past the queue, and no prompt is awaited, so it has to follow the wait
        // that lets the queued commands finish.
        WriteString(QByteArrayLiteral("T 0\r"));
    }
    CommandInFlight.clear();
    // From here on polls neither read the port nor request a status, until TermInit succeeds
    // again.
    Initialised = false;
    TDecoder::ClearState();
}

// TMFJControl: the wait for the prompt, the terminal initialisation, the Pactor set-up, leaving
// the mode and clearing.

#include "MFJDriver.h"

#include "ModeNames.h"

#include "DebugLog.h"

#include <QElapsedTimer>
#include <QThread>

// Returns true at once for models other than the 1278B. Otherwise a '*' in the input is answered
// with CR and "cmd:" must follow; full silence for PromptQuietMs also passes, while other text
// without '*' runs to PromptWaitMs and fails. The port is read directly here, past DoPoll and
// ReadStep.
bool TMFJControl::WaitForPrompt()
{
    if (!ModemType.contains("1278B"))
        return true;
    ReadString(0);
    QByteArray input;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (total.elapsed() < PromptWaitMs && !Closing.load()) {
        const QByteArray chunk = ReadString(0);
        bytesRead_ += int(chunk.size());
        input += chunk;
        if (!chunk.isEmpty())
            quiet.restart();
        if (input.contains('*') && IsPortReady()) {
            WriteString(QByteArrayLiteral("\r"));
            QByteArray answer;
            QElapsedTimer wait;
            wait.start();
            // This wait has its own clock, so the whole call can take PromptWaitMs plus
            // PromptAnswerMs, about 12 s by default.
            while (!answer.contains("cmd:") && wait.elapsed() < PromptAnswerMs && !Closing.load()) {
                QThread::msleep(2);
                answer += ReadString(0);
            }
            bytesRead_ += int(answer.size());
            return answer.contains("cmd:");
        }
        // An idle controller says nothing until it is spoken to.
        if (input.isEmpty() && quiet.elapsed() >= PromptQuietMs)
            return true;
        QThread::msleep(2);
    }
    return false;
}

bool TMFJControl::TermInit()
{
    CommandQueue.Clear();
    TimeoutCount = 0;
    SilentMisses = 0;
    bytesAtLastTry_ = bytesRead_;
    LastActivityTime = ProgramNow();
    DisconnectPending = false;
    ChangeoverPending = false;
    Unechoed = 0;
    // Set ahead of success because SendCommand drops commands while it is false; the waits below
    // put in the real result.
    Initialised = true;

    WaitForPrompt();
    // Assumed rather than seen: without it ProcessCommandQueue would write Ctrl-C instead of the
    // first command.
    PromptSeen = true;
    CommandInFlight.clear();
    ReceiveBuffer.clear();
    AtLineStart = true;
    // The literal is split because "\x03E" would be read as the single byte 0x3E.
    SendCommand(QByteArrayLiteral("\x03" "Exit"));
    Initialised = WaitForCommands(2 * CommandTimeout);

    if (Initialised && RestartModem) {
        if (!ModemType.contains("1276")) {
            WriteString(QByteArrayLiteral("RESET"));
            Initialised = WaitForPrompt();
            PromptSeen = true;
        } else {
            SendCommand(QByteArrayLiteral("RESET"));
            Initialised = WaitForCommands(2 * CommandTimeout);
        }
    }
    if (Initialised) {
        Mode = dmNone;
        SendCommand(QByteArrayLiteral("XFlow OFF"));
        // Echo must be on: the data pacing and the removal of command echoes in ReadStep rely on
        // it.
        SendCommand(QByteArrayLiteral("Echo ON"));
        SendCommand(QByteArrayLiteral("AutoLF OFF"));
        for (int i = 0; i < StartupCommands.Count(); ++i)
            SendCommand(StartupCommands.Get(i));
        // One CommandTimeout for each of the three commands above and each start-up command, and
        // one to spare: 2 start-up commands give 6.
        Initialised = WaitForCommands((4 + StartupCommands.Count()) * CommandTimeout);
    }
    if (!Initialised)
        CommandInFlight.clear();
    return Initialised;
}

bool TMFJControl::Initialize(int modeCode)
{
    QMutexLocker locker(&PollLock);
    if (!IsPortOpen()) {
        const QByteArray message = QByteArrayLiteral("SetMode called with port not open");
        WriteDebugLog(1, message);
        InitErrorText = message;
        return false;
    }
    // The mode in force already is reached.
    if (Initialised && modeCode == Mode)
        return true;
    InitErrorText.clear();
    const quint8 previous = Mode;
    Mode = dmInitializing;
    if (Initialised) {
        // LeaveMode reads Mode to decide whether "Exit" is needed, so the old value has to be back
        // before it runs.
        Mode = previous;  // left below as it is
    } else {
        bytesRead_ = 0;
        int attempts = 0;
        while (!Initialised && attempts < 4 && !Closing.load()) {
            ++attempts;
            TermInit();
        }
        if (!Initialised) {
            WriteDebugLog(1, ModemType + " Init failed");
            // Nothing came back through the whole start-up: the controller does not answer.
            InitErrorText = bytesRead_ == 0 ? ModemType + " is not answering" : ModemType + " Init failed";
            if (bytesRead_ == 0)
                WriteDebugLog(1, InitErrorText);
            Mode = dmInitFailed;
            return false;
        }
        WriteDebugLog(2, attempts == 1 ? ModemType + " Initialized OK first try"
                                       : ModemType + " Initialized OK after " + QByteArray::number(attempts) +
                                             " attempts");
    }
    // After a fresh start Mode is dmNone and this returns at once.
    LeaveMode();
    if (modeCode != dmPactor && modeCode != dmPactor1) {
        Mode = dmNone;
        return false;
    }
    SendCommand(ModemType.contains("1276") ? QByteArrayLiteral("PACTOR") : QByteArrayLiteral("MODE PT"));
    SendCommand(QByteArrayLiteral("Echo ON"));
    SendCommand(QByteArrayLiteral("EAA ON"));
    SendCommand(QByteArrayLiteral("AutoLF off"));
    SendCommand("mycall " + MyCall);
    if (!WaitForCommands(6 * CommandTimeout)) {
        // Initialised stays true, so the next call skips the start-up and repeats only the mode
        // set-up.
        Mode = dmInitFailed;
        InitErrorText = ModemType + " did not take the Pactor settings";
        return false;
    }
    Mode = quint8(modeCode);
    return true;
}

int TMFJControl::LeaveMode()
{
    QMutexLocker locker(&PollLock);
    const int mode = Mode;
    if (mode == dmNone)
        return 1;
    if (IsPortReady()) {
        if (mode == dmPactor || mode == dmPactor1)
            SendCommand(QByteArrayLiteral("Exit"));
        Mode = dmNone;
        WaitForCommands(2 * CommandTimeout);
    } else {
        Mode = dmNone;
    }
    // Late input of the mode just left is thrown away, so that the next ReadStep begins at a line
    // start.
    ReadString(0);
    ReceiveBuffer.clear();
    AtLineStart = true;
    return 1;
}

void TMFJControl::ClearState()
{
    QMutexLocker locker(&PollLock);
    // The shutdown commands must be queued while Initialised still holds, as SendCommand drops
    // them afterwards. The result of the wait is ignored, and clearing CommandInFlight keeps an
    // unanswered command from being written again.
    if (Initialised) {
        if (IsPortReady()) {
            for (int i = 0; i < ShutdownCommands.Count(); ++i)
                SendCommand(ShutdownCommands.Get(i));
            WaitForCommands(2 * CommandTimeout);
        }
        CommandInFlight.clear();
        Initialised = false;
    }
    TDecoder::ClearState();
}

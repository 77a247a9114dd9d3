// The Harris RF-350K family (text lines of a letter and a value, LF, odd parity in bit 7; remote
// control kept with a keep-alive; settings stepped on radios that cannot set them directly) and the
// T-Bus family (two binary frames, receive and transmit) of the transceiver control thread.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

// F is absent, so a frequency line goes out with its value even in step mode.
constexpr char SteppedLetters[] = "',AM";

bool IsSteppedLetter(char letter)
{
    // The loop stops before the terminating NUL, so a '\0' letter does not count as a stepped one.
    for (const char* p = SteppedLetters; *p; ++p) {
        if (*p == letter)
            return true;
    }
    return false;
}

// The first character of the last line of a command (its trailing LF left out).
char LastLineLetter(const QByteArray& command)
{
    QByteArray text = command;
    while (text.endsWith('\n'))
        text.chop(1);
    // Without a line feed lastIndexOf gives -1 and the start becomes 0. For "A4\nM2\nF..." the
    // result is 'F', the line whose answer completes the command.
    const qsizetype start = text.lastIndexOf('\n') + 1;
    return start < text.size() ? text.at(start) : '\0';
}

}  // namespace

// --- Harris ----------------------------------------------------------------------------------------

bool TRadioControlThread::HarrisErrorFlag() const
{
    // Any of these three ends a series of steps early and suppresses the frequency check, since
    // the stored values no longer tell what the radio did.
    return NoResponse || AckFailed || Unlocking;
}

// Takes one or more lines, with or without the final line feed, and returns whether the last
// command sent was answered. False can also mean that nothing had to be sent, as when a stepped
// setting already has the wanted value.
bool TRadioControlThread::HarrisSend(const QByteArray& text, bool retry)
{
    // The tests below compare plain characters, so parity is removed here and put back just before
    // sending.
    QByteArray plain = StripBit7(text);
    if (plain.isEmpty())
        return false;
    // In local control just the query and R lines pass; the query lets HarrisSetUpCheck notice
    // that remote control is back.
    if (HarrisRemoteOff && !plain.startsWith('?') && !plain.startsWith('R'))
        return false;
    if (!plain.endsWith('\n'))
        plain += '\n';
    const bool multiLine = plain.indexOf('\n') < plain.size() - 1;
    const char letter = plain.at(0);
    bool answered = false;
    // Stepping needs a single line and a value table to compare with; several lines joined
    // together go out unchanged.
    if (HarrisStepMode && !multiLine && IsSteppedLetter(letter) && HarrisValuesMade && !HarrisRemoteOff) {
        // Each bare letter steps the setting once; the radio reports the value it moved to.
        const QByteArray wanted = plain.mid(1, plain.size() - 2);
        // HarrisRecognise updates the table from each answer, which the next round reads. With M
        // at 2 and "M4" wanted, "M" is sent until the radio reports 4, five times at most, so a
        // value the radio does not offer cannot loop forever.
        for (int step = 0; step < 5; ++step) {
            if (HarrisValues.value(letter) == wanted || HarrisErrorFlag())
                break;
            answered = SendCommand(WithOddParity(QByteArray(1, letter) + '\n'), retry, true);
        }
    } else {
        answered = SendCommand(WithOddParity(plain), retry, true);
    }
    KeepAliveTime = ProgramNow();
    return answered;
}

void TRadioControlThread::HarrisSendScanPair()
{
    // The two settings are opposites, and the one being left is switched before the other.
    if (HarrisScanWanted) {
        HarrisSend(QByteArrayLiteral("'0"));
        HarrisSend(QByteArrayLiteral(",1"));
    } else {
        HarrisSend(QByteArrayLiteral("'1"));
        HarrisSend(QByteArrayLiteral(",0"));
    }
}

// Queries the radio after a change of type or while it is in local control, and from the answer
// derives step mode, the restore list and the keep-alive. Both HarrisFrequency and HarrisScan call
// it first.
void TRadioControlThread::HarrisSetUpCheck()
{
    if (!HarrisValuesMade) {
        HarrisValues.clear();
        HarrisValuesMade = true;
    }
    if (!HarrisRemoteOff && TextEquals(Settings.RadioType, RadioType))
        return;
    // The query is answered with many lines, which HarrisRecognise files by first letter; a line
    // starting with a dot acknowledges it.
    if (HarrisSend(QByteArrayLiteral("?")) && Ack) {
        // A radio that reports no R value counts as remote, because an empty value differs from
        // "0".
        HarrisRemoteOff = HarrisValues.value('R') == "0";
        if (!HarrisRemoteOff) {
            HarrisStepMode = HarrisValues.value('G').isEmpty();
            RestoreCommands = {QByteArrayLiteral(",0"), QByteArrayLiteral("'1")};
            // Only the settings the radio reported: a bare letter would step one.
            QByteArray lines;
            // The order matches HarrisFrequency: mode, frequency, A when stepping, and A, mode,
            // frequency otherwise.
            for (char letter : HarrisStepMode ? QByteArrayLiteral("MFA") : QByteArrayLiteral("AMF")) {
                const QByteArray value = HarrisValues.value(letter);
                if (value.isEmpty())
                    continue;
                if (StripControlChars(value) != value) {
                    WriteDebugLog(1, "Radio answer \"" + MakePrintable(letter + value) + "\" is not given back on Unlock");
                    continue;
                }
                // Stepped settings need a command of their own, since HarrisSend does not step
                // inside a multi-line text.
                if (HarrisStepMode)
                    RestoreCommands += letter + value;
                else
                    lines += letter + value + '\n';
            }
            if (!lines.isEmpty())
                RestoreCommands += lines;
        }
    }
    HarrisSendScanPair();
    Settings.RadioType = RadioType;
    if (HarrisRemoteOff) {
        KeepAlive = false;
    } else {
        KeepAlive = true;
        KeepAliveCommand = WithOddParity(QByteArrayLiteral("U\n"));
        KeepAliveSeconds = 3;
    }
}

void TRadioControlThread::HarrisFrequency(double rx)
{
    HarrisSetUpCheck();
    int mode = mode_;
    double unused = 0;
    // One frequency serves both directions here, so a dummy fills the transmit place.
    NegativeMeansLsb(rx, unused, mode);
    const char digit = mode == 1 ? '4' : mode == 3 ? '2' : mode == 6 ? '3' : '1';
    const QByteArray modeLine = QByteArray("M") + digit;
    const QByteArray frequencyLine = 'F' + FrequencyDigits(rx, 10, 7);
    // This merely logs a mismatch. It has to run right after the frequency was sent, while
    // LastReply still belongs to that command.
    auto checkFrequency = [&] {
        // A radio in local control was sent nothing to check.
        if (HarrisErrorFlag() || HarrisRemoteOff || LastReply.contains(frequencyLine))
            return;
        QByteArray reply = LastReply;
        reply.replace('\n', "[LF]");
        WriteDebugLog(1, "Harris RF-350K Frequency Error: \"" + frequencyLine + "\" was ack'ed as \"" +
                             MakePrintable(reply) + '"');
    };
    if (HarrisStepMode) {
        HarrisSend(modeLine);
        HarrisSend(frequencyLine);
        checkFrequency();
        HarrisSend(QByteArrayLiteral("A4"));
    } else {
        QByteArray text = frequencyLine;
        // Lines are put in front, so the frequency stays last and its answer acknowledges the
        // whole text. With M and A both different the text is "A4", "M2", "F..."; with both right
        // it is the frequency line alone.
        if (HarrisValues.value('M') != QByteArray(1, digit))
            text = modeLine + '\n' + text;
        if (HarrisValues.value('A') != "4")
            text = "A4\n" + text;
        HarrisSend(text);
        checkFrequency();
    }
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    FrequencyPollTime = ProgramNow();
}

void TRadioControlThread::HarrisScan(bool on)
{
    // Set before the check, because HarrisSetUpCheck may itself send the pair for the new state.
    HarrisScanWanted = on;
    HarrisSetUpCheck();
    if (!HarrisErrorFlag())
        HarrisSendScanPair();
}

void TRadioControlThread::HarrisRecognise(const QByteArray& sent)
{
    const char letter = LastLineLetter(sent);
    qsizetype end;
    // Whole lines are consumed and an unfinished one waits in the buffer. The loop goes on after
    // an acknowledgement, so the table and LastReply receive the remaining lines too.
    while ((end = ReceiveBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = TrimBlanks(ReceiveBuffer.left(end));
        ReceiveBuffer.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        HarrisValues[line.at(0)] = line.mid(1);
        LastReply += line + '\n';
        // A setting is acknowledged by a line with its own letter and the keep-alive U by a K
        // line.
        if (!sent.startsWith('?')) {
            if (line.at(0) == letter || (sent.startsWith('U') && line.startsWith('K')))
                Ack = true;
        } else if (line.startsWith('.')) {
            Ack = true;
        }
    }
}

// --- T-Bus -------------------------------------------------------------------------------------------

void TRadioControlThread::TBusFrequency(double rx, double tx)
{
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    // Zero means transmit where you receive; this comes after the sign handling, so the adjusted
    // receive frequency is copied.
    if (tx == 0)
        tx = rx;
    LastFullSettingsTime = ProgramNow();
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    SendCommand(TBusFrame(false, mode, rx), true, true);
    SendCommand(TBusFrame(true, mode, tx), true, true);
    FrequencyPollTime = ProgramNow();
}

// Takes a single status byte as the answer: zeros are skipped, bit 7 set means refused, and
// anything else means accepted. For 00 85 the zero is dropped and 85 sets Nak; later bytes stay in
// the buffer.
void TRadioControlThread::TBusRecognise()
{
    while (!ReceiveBuffer.isEmpty()) {
        const quint8 first = quint8(ReceiveBuffer.at(0));
        ReceiveBuffer.remove(0, 1);
        if (first == 0)
            continue;
        LastReply = QByteArray(1, char(first));
        if (first & 0x80)
            Nak = true;
        else
            Ack = true;
        return;
    }
}

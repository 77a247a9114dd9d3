// The marine and commercial HF families of the transceiver control thread: SEA ("$PSEAS"
// sentences), Codan and Barrett (text lines), Furuno (text lines with even parity), JRC (framed
// text with even parity), SGC (a binary frame after a line break) and Samyung ("$SYNCS" lines).
// SEA, Barrett, Furuno and JRC answer their commands; the others are followed by the fixed wait.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "DebugLog.h"
#include "DelimitedFields.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QMutexLocker>

#include <cmath>

#include <sys/ioctl.h>

namespace {

// The six strings stand for CW, USB, LSB, FSK, AFSK and AM in that order. A mode outside 1 to 6
// gives an empty field, so the sentence keeps its number of commas.
QByteArray SeaModeField(int mode)
{
    static const char* const fields[7] = {"", "CU", "U", "L", "X", "XW", "M"};
    return QByteArray((mode >= 1 && mode <= 6) ? fields[mode] : "");
}

// An empty result means there is no text for the mode. CodanFrequency then sends an empty command,
// which puts nothing on the line.
QByteArray CodanModeText(int mode)
{
    switch (mode) {
    case 2:
        return QByteArrayLiteral("MODE=USB");
    case 3:
        return QByteArrayLiteral("MODE=LSB");
    case 6:
        return QByteArrayLiteral("MODE=AM");
    default:
        return QByteArray();
    }
}

// Mode 5 has no letters, so BarrettFrequency's "ZNSN" then goes out with nothing behind it.
QByteArray BarrettModeLetters(int mode)
{
    static const char* const letters[7] = {"", "BC", "BU", "BL", "BF", "", "BA"};
    return QByteArray((mode >= 1 && mode <= 6) ? letters[mode] : "");
}

// FSK and AFSK share one word, EM5.
QByteArray FurunoModeWord(int mode)
{
    static const char* const words[7] = {"", "EM4", "EM1", "EM0", "EM5", "EM5", "EM2"};
    return QByteArray((mode >= 1 && mode <= 6) ? words[mode] : "");
}

// Position (from 0) of the field "REMOTE" among the comma-separated fields; -1 when missing.
int RemoteFieldIndex(const QByteArray& answer)
{
    // Empty fields count too: "A,,REMOTE" gives 2. BarrettSetUp uses this position as the number
    // of the label.
    const QByteArrayList fields = answer.split(',');
    for (int i = 0; i < fields.size(); ++i) {
        if (TrimBlanks(fields.at(i)) == "REMOTE")
            return i;
    }
    return -1;
}

// An answer the radio is given back on Unlock: one line of text, no second sentence in it.
bool Restorable(const QByteArray& answer)
{
    return StripControlChars(answer) == answer && !answer.contains('$');
}

void LogNotRestored(const QByteArray& answer)
{
    WriteDebugLog(1, "Radio answer \"" + MakePrintable(answer) + "\" is not given back on Unlock");
}

}  // namespace

// --- SEA ---------------------------------------------------------------------------------------------

void TRadioControlThread::SeaFrequency(double rx, double tx)
{
    // The sign of rx may turn this copy into LSB; mode_ itself keeps the configured mode.
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    if (tx == 0)
        tx = rx;
    // Unlock clears Settings.RadioType, so this set-up runs on the first command after a takeover
    // or a change of type. The state must be read before the frequency sentence below replaces it.
    if (!TextEquals(Settings.RadioType, RadioType)) {
        RestoreCommands.clear();
        SendCommand(SeaSentence(QByteArrayLiteral("$PSEAS,10")), true, true);
        static const QByteArray stateAnswer = QByteArrayLiteral("$PSEAR,11,");
        if (LastReply.startsWith(stateAnswer)) {
            const QByteArray state = LastReply.mid(stateAnswer.size());
            if (Restorable(state))
                RestoreCommands += SeaSentence("$PSEAS,15," + state);
            else
                LogNotRestored(LastReply);
        }
        // This undoes the sentence sent at the end of this method. It stands behind the saved
        // state because Unlock sends the list in order.
        RestoreCommands += SeaSentence(QByteArrayLiteral("$PSEAS,38,,,,,,0,,,,"));
    }
    // Below 1600 kHz the transmit field stays empty while the receive field is still filled, as
    // for 518 kHz.
    const QByteArray transmit = tx >= 1600 ? FrequencyDigits(tx, 1, 0) : QByteArray();
    SendCommand(SeaSentence("$PSEAS,15,," + FrequencyDigits(rx, 1, 0) + ',' + transmit + ",,R,H," + SeaModeField(mode)),
                true, true);
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    LastFullSettingsTime = ProgramNow();
    SendCommand(SeaSentence(QByteArrayLiteral("$PSEAS,38,,,,,,1,,,,")), true, true);
    FrequencyPollTime = ProgramNow();
}

// Takes complete lines out of ReceiveBuffer until one holds an answer. A line without its carriage
// return stays in the buffer for the next read, so an answer may arrive in pieces.
void TRadioControlThread::SeaRecognise()
{
    qsizetype end;
    while ((end = ReceiveBuffer.indexOf('\r')) >= 0) {
        const QByteArray text = ReceiveBuffer.left(end);
        ReceiveBuffer.remove(0, end + 1);
        // Only "$PSEAR" sentences are answers; anything else on the line is passed over.
        const qsizetype start = text.indexOf("$PSEAR,");
        const qsizetype star = start < 0 ? -1 : text.indexOf('*', start);
        if (star < 0)
            continue;
        // LastReply runs from "$PSEAR" up to the asterisk, without the checksum. SeaFrequency
        // compares its start and saves what follows.
        LastReply = text.mid(start, star - start);
        // A wrong checksum counts as no answer: ReplyError makes WaitForReply return false, and
        // SendCommand tries again if it has tries left.
        if (CompareTextNoCase(text.mid(star + 1, 2), SeaChecksum(LastReply)) != 0) {
            ReplyError = true;
            return;
        }
        // Status 1B hex carries a detail code: 0 accepts, 4 asks for another try through
        // ReplyError, and any other or unreadable code is a refusal, which is not tried again.
        // Sentences with another status are data and count as accepted.
        int status = 0;
        if (TryHexToInt(GetDelimitedField(LastReply, 2, ','), status) && status == 0x1B) {
            int detail = -1;
            if (!TryHexToInt(GetDelimitedField(LastReply, 3, ','), detail))
                detail = -1;
            if (detail == 0)
                Ack = true;
            else if (detail == 4)
                ReplyError = true;
            else
                Nak = true;
        } else {
            Ack = true;
        }
        return;
    }
}

// --- Codan -------------------------------------------------------------------------------------------

void TRadioControlThread::CodanFrequency(double rx, double tx)
{
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    if (tx == 0)
        tx = rx;
    // The mode text is left out while commands follow each other closely in the same mode.
    if (IsStale() || mode != Settings.ModeSent) {
        const QByteArray text = CodanModeText(mode);
        if (text.isEmpty())
            SendCommand(QByteArray(), false, false);
        else
            SendCommand(text + "\n\r", true, true);
        LastFullSettingsTime = ProgramNow();
    }
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    if (rx == tx)
        SendCommand("FREQ=" + FloatToFixedWidth(9, 3, rx) + "\n\r", true, true);
    LastFullSettingsTime = ProgramNow();
    FrequencyPollTime = ProgramNow();
}

// --- Barrett -----------------------------------------------------------------------------------------

bool TRadioControlThread::BarrettSend(const QByteArray& text)
{
    // SendCommand does not repeat a refused command, since a refusal is an answer. The one extra
    // try after a Nak is made here, and the result tells whether the last try was accepted.
    const QByteArray command = text + '\r';
    SendCommand(command, true, true);
    if (Nak)
        SendCommand(command, true, true);
    return Ack;
}

// Saves the current channel for Unlock, then ties channel 9999 to the label REMOTE, creating that
// label if the radio's list lacks it. A refusal on the way ends the set-up, but BarrettFrequency
// still goes on to program the channel.
void TRadioControlThread::BarrettSetUp()
{
    RestoreCommands.clear();
    if (!BarrettSend(QByteArrayLiteral("IC")))
        return;
    const QByteArray channel = LastReply.left(4);
    if (Restorable(channel))
        RestoreCommands += "XC" + channel + '\r';
    else
        LogNotRestored(LastReply);
    BarrettSend(QByteArrayLiteral("IDL"));
    if (Nak)
        return;
    int index = RemoteFieldIndex(LastReply);
    if (index < 0) {
        BarrettSend(QByteArrayLiteral("EUREMOTE"));
        if (Nak)
            return;
        BarrettSend(QByteArrayLiteral("IDL"));
        if (Nak)
            return;
        // The new label's place in the list is known only after the list has been read again.
        // Position 7 gives "PC9999L007".
        index = RemoteFieldIndex(LastReply);
    }
    if (index >= 0)
        BarrettSend("PC9999L" + IntToZeroPadded(index, 3));
}

void TRadioControlThread::BarrettFrequency(double rx, double tx)
{
    // The sign is dropped here without switching to LSB, unlike in the other families, so mode_ is
    // sent as configured.
    rx = std::fabs(rx);
    tx = std::fabs(tx);
    if (tx == 0)
        tx = rx;
    if (!TextEquals(Settings.RadioType, RadioType))
        BarrettSetUp();
    const QByteArray frequencies = "PC9999R" + FrequencyDigits(rx, 1, 8) + 'T' + FrequencyDigits(tx, 1, 8);
    // A full set selects channel 9999 and programs it with frequencies and mode. Otherwise only
    // the frequencies of that channel are rewritten.
    if (IsStale() || mode_ != Settings.ModeSent) {
        BarrettSend(QByteArrayLiteral("XC9999"));
        BarrettSend(QByteArrayLiteral("EL099TREMOTE"));
        BarrettSend(frequencies + "ZNSN" + BarrettModeLetters(mode_));
    } else {
        BarrettSend(frequencies);
    }
    Settings.RadioType = RadioType;
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode_;
    LastFullSettingsTime = ProgramNow();
    FrequencyPollTime = ProgramNow();
}

void TRadioControlThread::BarrettRecognise()
{
    // An answer stands between the control characters XOFF (hex 13) and XON (hex 11). Until both
    // have arrived the buffer is left as it is; then everything up to the XON goes, including
    // noise ahead of the answer.
    const qsizetype start = ReceiveBuffer.indexOf('\x13');
    if (start < 0)
        return;
    const qsizetype end = ReceiveBuffer.indexOf('\x11', start);
    if (end < 0)
        return;
    LastReply = TrimBlanks(ReceiveBuffer.mid(start + 1, end - start - 1));
    ReceiveBuffer.remove(0, end + 1);
    // A leading E marks a refusal, on which BarrettSend makes its second try.
    if (LastReply.startsWith('E'))
        Nak = true;
    else
        Ack = true;
}

// --- Furuno ------------------------------------------------------------------------------------------

void TRadioControlThread::FurunoFrequency(double rx, double tx)
{
    // Makes SendCommand write byte by byte with 2 ms between them on a directly connected port.
    // The value stays set after this call.
    CharacterDelay = 2;
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    if (tx == 0)
        tx = rx;
    // Parity is added after the carriage return is appended, so the line end carries it as well.
    auto send = [this](const QByteArray& text) { SendCommand(WithEvenParity(text + '\r'), true, true); };
    if (IsStale() || mode != Settings.ModeSent) {
        send(QByteArray(1, '\x1B'));
        send(FurunoModeWord(mode));
        send(QByteArrayLiteral("SQR"));
    }
    send("FR" + FrequencyDigits(rx, 10, 7));
    send("FT" + FrequencyDigits(tx, 10, 7));
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    LastFullSettingsTime = ProgramNow();
    FrequencyPollTime = ProgramNow();
}

void TRadioControlThread::FurunoRecognise()
{
    // The parity bit must go before the search for the line end: a carriage return, hex 0D, has
    // three bits set and arrives as hex 8D under even parity. Stripping bytes left over from an
    // earlier read again changes nothing.
    ReceiveBuffer = StripBit7(ReceiveBuffer);
    qsizetype end;
    while ((end = ReceiveBuffer.indexOf('\r')) >= 0) {
        QByteArray text = ReceiveBuffer.left(end);
        ReceiveBuffer.remove(0, end + 1);
        // The line feed of one line arrives ahead of the next, where it would hide the character
        // tested below.
        text.replace('\n', QByteArray());
        if (text.isEmpty())
            continue;
        LastReply = text;
        // '#' and '*' accept and '?' refuses. Other text sets ReplyError, so SendCommand repeats
        // the command if tries remain.
        if (text.startsWith('#') || text.startsWith('*'))
            Ack = true;
        else if (text.startsWith('?'))
            Nak = true;
        else
            ReplyError = true;
        return;
    }
}

// --- JRC ---------------------------------------------------------------------------------------------

void TRadioControlThread::JrcFrequency(double rx, double tx)
{
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    if (tx == 0)
        tx = rx;
    if (IsStale() || mode != Settings.ModeSent)
        SendCommand(JrcFrame(QByteArrayLiteral("R")), true, true);
    SendCommand(JrcFrame("FR" + FrequencyDigits(rx, 100, 6)), true, true);
    SendCommand(JrcFrame("FT" + FrequencyDigits(tx, 100, 6)), true, true);
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    LastFullSettingsTime = ProgramNow();
    FrequencyPollTime = ProgramNow();
}

void TRadioControlThread::JrcRecognise()
{
    // Under even parity hex 10 arrives as hex 90, so the search below needs bit 7 removed first.
    ReceiveBuffer = StripBit7(ReceiveBuffer);
    // The status character follows hex 10. When hex 10 is the last byte so far, the loop ends and
    // the buffer waits for the next read.
    for (qsizetype i = ReceiveBuffer.indexOf('\x10'); i >= 0 && i + 1 < ReceiveBuffer.size();
         i = ReceiveBuffer.indexOf('\x10', i + 1)) {
        const char status = ReceiveBuffer.at(i + 1);
        if (status != '0' && status != '1')
            continue;
        if (status == '0')
            Ack = true;
        else
            Nak = true;
        // The whole buffer becomes the reply, so bytes behind the status character are not kept
        // for a later command.
        LastReply = ReceiveBuffer;
        ReceiveBuffer.clear();
        return;
    }
}

// --- SGC ---------------------------------------------------------------------------------------------

void TRadioControlThread::SgcBreak()
{
    // The port lock is held only for the switching itself, not during the 20 ms waits, so other
    // users of the port are not held up.
    auto setBreak = [this](bool on) {
        QMutexLocker<QRecursiveMutex> locker(&Port.PortLock);
        if (Port.IsSerial() && Port.SerialDevice().IsOpen())
            (void)::ioctl(Port.SerialDevice().Handle(), on ? TIOCSBRK : TIOCCBRK);
    };
    if (!Port.IsSerial())
        return;
    // A stop request may shorten the waits, but the break is still switched off, so the line is
    // not left in the break state.
    setBreak(true);
    WaitMs(20);
    setBreak(false);
    WaitMs(20);
}

void TRadioControlThread::SgcFrequency(double rx, double tx)
{
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    if (tx == 0)
        tx = rx;
    const bool split = rx != tx;
    // The byte is a sum: hex 40, or 60 for LSB, plus 01 for one frequency or 05 for split, plus 10
    // when the filter setting is 1. USB on one frequency without the filter gives 41; LSB split
    // with it gives 75.
    const quint8 flags = quint8((mode == 3 ? 0x60 : 0x40) + (split ? 0x05 : 0x01) + (filters_ == 1 ? 0x10 : 0));
    // The break needs direct access to the serial port, so it is left out when the command travels
    // through the modem driver.
    if (ControlMode == 1)
        SgcBreak();
    SendCommand(SgcFrame(rx, tx, flags), true, true);
}

// --- Samyung -----------------------------------------------------------------------------------------

void TRadioControlThread::SamyungFrequency(double rx)
{
    // Only the removal of the sign matters here; the mode that may change with it is not sent.
    int mode = mode_;
    double unused = 0;
    NegativeMeansLsb(rx, unused, mode);
    SendCommand("$SYNCS,B,001," + FrequencyDigits(rx, 1, 8) + "\r\n", true, true);
    SendCommand(QByteArrayLiteral("$SYNCS,C,001\r\n"), true, true);
}

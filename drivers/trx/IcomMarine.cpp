// The Icom marine NMEA family of the transceiver control thread: "$PICOA" sentences to the radio's
// identifier and the standard "$CCFSI" frequency-set sentence, each closed by "*", the XOR checksum
// and CR LF.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "Decoder.h"
#include "ModemRoutines.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// Fields count from one: in "$PICOA,90,02,MODE,USB" field 3 is the radio's identifier, field 4 the
// command word and field 5 its value.
QByteArray Field(const QByteArray& line, int n)
{
    return GetDelimitedField(line, n, ',');
}

// Standard mode words tried in order, by radio mode 1..6.
const QByteArrayList& StandardModeWords(int mode)
{
    // Slot 0 is the empty list that a mode outside 1..6 falls back to, so MarineSetMode finds no
    // standard word to try for it.
    static const QByteArrayList words[7] = {
        {},
        {QByteArrayLiteral("A1A"), QByteArrayLiteral("CW")},
        {QByteArrayLiteral("USB"), QByteArrayLiteral("J3E")},
        {QByteArrayLiteral("LSB")},
        {QByteArrayLiteral("FSK")},
        {QByteArrayLiteral("AFS"), QByteArrayLiteral("J2B")},
        {QByteArrayLiteral("H3E"), QByteArrayLiteral("AM")},
    };
    return words[(mode >= 1 && mode <= 6) ? mode : 0];
}

// Index of a radio mode in MarineModeWords (CW, AFS, USB, LSB, FSK, AM).
int ConfiguredWordIndex(int mode)
{
    // The word list keeps AFS second while AFS is radio mode 5, so modes 2..4 sit one place
    // further on and mode 5 goes back to index 1.
    static const int index[7] = {-1, 0, 2, 3, 4, 1, 5};
    return (mode >= 1 && mode <= 6) ? index[mode] : -1;
}

// LSB (3) and FSK (4) have no character here, so MarineFrequency keeps those modes away from the
// "$CCFSI" sentence.
QByteArray FsiModeCharacter(int mode)
{
    switch (mode) {
    case 1:
        return QByteArrayLiteral("{");
    case 2:
        return QByteArrayLiteral("m");
    case 5:
        return QByteArrayLiteral("q");
    case 6:
        return QByteArrayLiteral("o");
    default:
        return QByteArray();
    }
}

// kHz in units of 100 Hz as six digits.
QByteArray FsiFrequency(double kHz)
{
    // Rounded, not truncated, because a product such as 14100.3 * 10 may fall just below 141003.
    // 2182 kHz gives "021820".
    return IntToZeroPadded(int(std::llround(kHz * 10)), 6);
}

// A whole multiple of 0.1 kHz, judged on the rounded tenths so that 14100.3 counts.
bool IsWholeTenth(double kHz)
{
    // The tolerance of 0.01 tenths is 1 Hz: 14100.3 passes, while 14100.25 gives 141002.5 and
    // fails, as the "$CCFSI" field could not carry it.
    const double tenths = kHz * 10;
    return std::fabs(tenths - std::round(tenths)) < 0.01;
}

QByteArray MHzText(double kHz)
{
    return TrimBlanks(FloatToTextDecimals(6, kHz / 1000));
}

// The sentence has the transmit frequency first, the reverse of the parameters. Simplex USB on
// 14100.3 kHz gives "CCFSI,141003,141003,m,0".
QByteArray FsiSentenceBody(double rx, double tx, int mode)
{
    return "CCFSI," + FsiFrequency(tx) + ',' + FsiFrequency(rx) + ',' + FsiModeCharacter(mode) + ",0";
}

// Whether a sentence from the radio (without its checksum) may answer the sentence sent: a "$PICOA"
// command is answered by a "$PICOA" sentence under its own command word; any sentence may answer
// the others.
bool MayAnswer(const QByteArray& reply, const QByteArray& sent)
{
    // The sent sentence still has its checksum and line end. Without the cut, a query whose
    // command word is the last field, such as "RXF", would not compare equal to its answer.
    QByteArray sentText = TrimBlanks(sent);
    const qsizetype star = sentText.lastIndexOf('*');
    if (star >= 0)
        sentText.truncate(star);
    if (Field(sentText, 1) != "$PICOA")
        return true;
    return Field(reply, 1) == "$PICOA" && Field(reply, 4) == Field(sentText, 4);
}

}  // namespace

// Padded on the left to two characters: "3" becomes "03" and an empty address "00", the value
// MarineSetUp probes with.
QByteArray TRadioControlThread::MarineIdentifier() const
{
    QByteArray id = TrimBlanks(IcomAddress);
    while (id.size() < 2)
        id.prepend('0');
    return id;
}

// A body without a value, such as "RXF", is a query; MarineSendSentence then accepts whatever
// value the radio returns in field 5.
bool TRadioControlThread::MarineSend(const QByteArray& body, bool log, bool retry)
{
    return MarineSendSentence("PICOA,90," + MarineIdentifier() + ',' + body, log, retry);
}

// True only when the radio's answer confirms this very sentence. LastReply then holds that answer
// without its checksum, and callers read the value from its field 5.
bool TRadioControlThread::MarineSendSentence(const QByteArray& text, bool log, bool retry)
{
    const QByteArray sentence = NmeaSentence(text);
    SendCommand(sentence, retry, true);
    if (NoResponse || AckFailed || Unlocking)
        return false;
    const QByteArray sent = '$' + text;
    bool ok = false;
    if (Field(sent, 1) == "$PICOA") {
        // The answer names the radio as the sender, so its field 2 must equal field 3 of the
        // sentence sent. A value that was sent must come back unchanged.
        ok = Field(LastReply, 1) == Field(sent, 1) && Field(LastReply, 2) == Field(sent, 3) &&
             Field(LastReply, 4) == Field(sent, 4) && (Field(sent, 5).isEmpty() || Field(LastReply, 5) == Field(sent, 5));
    } else {
        // Only the three letters after the two-letter talker prefix are compared, "FSI" in
        // "$CCFSI", so the radio may answer under its own prefix.
        const QByteArray replyName = Field(LastReply, 1);
        ok = replyName.size() >= 6 && replyName.mid(3, 3) == Field(sent, 1).mid(3, 3) &&
             Field(LastReply, 2) == Field(sent, 3) && Field(LastReply, 4) == Field(sent, 4) &&
             Field(LastReply, 5) == Field(sent, 5);
    }
    if (!ok && log && retry)
        WriteDebugLog(1, "Icom NMEA ACK-Error (sent: " + sent + " received: " + MakePrintable(LastReply) + ')');
    return ok;
}

// Takes complete sentences off the front of ReceiveBuffer until one answers `sent`, fails its
// checksum, or no complete one is left. Whatever follows the answer stays in the buffer.
void TRadioControlThread::MarineRecognise(const QByteArray& sent)
{
    while (true) {
        const qsizetype start = ReceiveBuffer.indexOf('$');
        if (start < 0) {
            ReceiveBuffer.clear();
            return;
        }
        ReceiveBuffer.remove(0, start);
        // An unfinished sentence stays in the buffer, from its "$" on, for the next call.
        const qsizetype end = ReceiveBuffer.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray sentence = ReceiveBuffer.left(end + 2);
        ReceiveBuffer.remove(0, end + 2);
        // The echo of our own sentence (a looped-back line) is passed over: the radio's answer
        // follows it. When nothing follows, WaitForReply takes the echo for the answer.
        if (sentence == sent) {
            marineEchoSeen_ = true;
            continue;
        }
        const QByteArray whole = TrimBlanks(sentence);
        QByteArray text = whole;
        // A sentence without "*" three places from its end is accepted without a check. When the
        // checksum is there it is cut off, so that the last field compares cleanly later.
        if (text.size() > 3 && text.at(text.size() - 3) == '*') {
            const QByteArray checksum = text.right(2);
            text.chop(3);
            if (checksum != NmeaChecksumText(text)) {
                ReplyError = true;
                return;
            }
        }
        if (text.startsWith("$G")) {
            RadioPositionSentences.Add(whole);
            // Only the newest matter; nobody may be reading them (the data input window is open).
            RadioPositionSentences.TryTrimToCount(MaxRadioPositionSentences);
            continue;
        }
        // A late answer to an earlier sentence (the radio was slow) is not taken for this one's.
        if (!MayAnswer(text, sent)) {
            WriteDebugLog(3, "Radio: answer " + MakePrintable(text) + " is not for " + MakePrintable(TrimBlanks(sent)) +
                                 ", passed over");
            continue;
        }
        LastReply = text;
        Ack = true;
        return;
    }
}

// Switches the radio to remote control and settles which identifier to address. NoResponse is left
// false only when the radio has answered acceptably.
void TRadioControlThread::MarineSetUp(bool freqSetForm)
{
    NoResponse = false;
    // A radio set up anew may accept other mode words, so MarineSetMode has to learn them again.
    for (QByteArray& word : MarineLearnedWords)
        word.clear();
    const bool reportSilence =
        ControlMode == 1 || (ControlMode == 2 && IsPtc2Driver() && !TextEquals(Driver->ModemType, "PTC-II"));
    if (freqSetForm) {
        MarineSend(QByteArrayLiteral("REMOTE,ON"), false, false);
        if (!Ack) {
            NoResponse = true;
            if (reportSilence)
                SetError(QByteArrayLiteral("No response from radio"));
        }
        return;
    }
    // First try identifier "00" and let the radio tell its own. MarineSend's result is not used,
    // since an answer from radio "02" does not match the "00" sent; Ack alone shows that something
    // answered.
    const QByteArray configured = MarineIdentifier();
    IcomAddress = QByteArrayLiteral("00");
    MarineSend(QByteArrayLiteral("REMOTE,ON"), false, false);
    NoResponse = true;
    if (Ack) {
        // The answer's field 2 is the sender: "$PICOA,02,90,REMOTE,ON" makes IcomAddress "02".
        // Numbers outside 0..88 are refused.
        const int id = StrToIntDefault(Field(LastReply, 2), -1);
        if (!LastReply.startsWith("$PICOA,") || id < 0 || id > 88) {
            SetError(QByteArrayLiteral("Invalid response from radio"));
        } else {
            IcomAddress = IntToZeroPadded(id, 2);
            NoResponse = false;
        }
        return;
    }
    if (configured != "00") {
        IcomAddress = configured;
        // Cleared for the second try, because MarineSendSentence gives up while NoResponse is set.
        NoResponse = false;
        MarineSend(QByteArrayLiteral("REMOTE,ON"), false, false);
        NoResponse = true;
        if (Ack) {
            if (LastReply.startsWith("$PICOA,"))
                NoResponse = false;
            else
                SetError(QByteArrayLiteral("Invalid response from radio"));
            return;
        }
    }
    // A silent radio is reported whatever its configured identifier.
    if (reportSilence)
        SetError(QByteArrayLiteral("No response from radio"));
}

// The first word the radio confirms is kept for that mode, and later calls send only that word
// until MarineSetUp clears it.
bool TRadioControlThread::MarineSetMode(int mode)
{
    QByteArray& learned = MarineLearnedWords[(mode >= 1 && mode <= 6) ? mode : 0];
    if (!learned.isEmpty())
        return MarineSend("MODE," + learned, false, true);
    const QByteArrayList& standard = StandardModeWords(mode);
    for (const QByteArray& word : standard) {
        if (MarineSend("MODE," + word, false, true)) {
            learned = word;
            return true;
        }
    }
    // The configured word comes last, and is skipped when it is empty or was already tried as a
    // standard word.
    const int index = ConfiguredWordIndex(mode);
    const QByteArray configured = index >= 0 ? TrimBlanks(MarineModeWords[index]) : QByteArray();
    if (!configured.isEmpty() && !standard.contains(configured) && MarineSend("MODE," + configured, false, true)) {
        learned = configured;
        return true;
    }
    return false;
}

void TRadioControlThread::MarineFrequency(double rx, double tx)
{
    if (!TextEquals(Settings.RadioType, RadioType))
        MarineSetUp(false);
    int mode = mode_;
    // A negative receive frequency in USB asks for LSB: -7050 in mode 2 becomes 7050 in mode 3.
    // The sign must go before any text is built.
    if (rx < 0 && mode == 2) {
        mode = 3;
        rx = -rx;
        tx = std::fabs(tx);
    }
    if (tx == 0)
        tx = rx;
    const bool errors = NoResponse || AckFailed || Unlocking;
    bool set = false;
    // One "$CCFSI" sentence sets both frequencies and the mode, but only where it can express
    // them: a mode with a character, whole 100 Hz steps and a transmit frequency above 1599.99
    // kHz.
    if (MarineIdentifier() != "02" && !MarineFsiRefused && tx > 1599.99 && !errors && mode != 3 && mode != 4 &&
        IsWholeTenth(rx) && IsWholeTenth(tx)) {
        set = MarineSendSentence(FsiSentenceBody(rx, tx, mode), false, false);
        // After one failure the separate commands below are used, now and on later calls while
        // this flag stays set.
        if (!set)
            MarineFsiRefused = true;
    }
    if (!set) {
        if (IsStale() || mode != Settings.ModeSent) {
            MarineSetMode(mode);
            LastFullSettingsTime = ProgramNow();
        }
        const bool rxSet = MarineSend("RXF," + MHzText(rx), true, true);
        // The radio's own figure is kept, turned from MHz to kHz: "14.1003" becomes 14100.3.
        if (rxSet)
            RadioRxKHz = StrToFloatDefault(Field(LastReply, 5), false, 0) * 1000;
        bool txSet = true;
        // Up to 1599.99 kHz no transmit frequency is sent, and txSet stays true so that this is
        // not reported as a failure.
        if (tx <= 1599.99) {
            RadioTxKHz = 0;
        } else {
            txSet = MarineSend("TXF," + MHzText(tx), true, true);
            if (txSet)
                RadioTxKHz = StrToFloatDefault(Field(LastReply, 5), false, 0) * 1000;
        }
        // Reported only when the radio answers but does not confirm.
        if ((!rxSet || !txSet) && !(NoResponse || AckFailed || Unlocking))
            SetError("Freq-set failed " + FormatDateTimeFixed("mm/dd hh:nn:ss", ProgramNow()));
    }
    Settings.ModeSent = mode;
    Settings.RxMode = Settings.TxMode = mode;
    Settings.RadioType = RadioType;
    FrequencyPollTime = ProgramNow();
}

// For radios driven by "$CCFSI" alone: there is no fallback to RXF and TXF, and the answer is not
// compared with what was sent.
void TRadioControlThread::MarineFreqSetFrequency(double rx, double tx)
{
    if (!TextEquals(Settings.RadioType, RadioType))
        MarineSetUp(true);
    int mode = mode_;
    if (rx < 0 && mode == 2) {
        mode = 3;
        rx = -rx;
        tx = std::fabs(tx);
    }
    if (tx == 0)
        tx = rx;
    SendCommand(NmeaSentence(FsiSentenceBody(rx, tx, mode)), true, true);
    FrequencyPollTime = ProgramNow();
    Settings.RadioType = RadioType;
    Settings.ModeSent = mode;
    Settings.RxMode = Settings.TxMode = mode;
}

void TRadioControlThread::MarineMeters(bool frequencyDue, bool tunerDue)
{
    const int state = Driver ? int(Driver->LinkState.load()) : int(lsIdle);
    const int direction = Driver ? Driver->DirectionCode.load() : 0;
    // -1 stands for no reading, whether the query failed or field 5 is not a whole number.
    auto reading = [this](const QByteArray& body) -> double {
        if (!MarineSend(body, false, false))
            return -1;
        int value = 0;
        return TryStrToInt(Field(LastReply, 5), value) ? value : -1;
    };
    // Only the meter that suits the link state is queried, and the other is set to -1. In states
    // named by neither branch both keep their last values.
    if (state == lsIdle || (state == lsConnected && direction == 2)) {
        SignalLevel = reading(QByteArrayLiteral("SIGM"));
        PowerLevel = -1;
    } else if (state == lsConnecting || state == lsUnproto || state == lsToneGen ||
               (state == lsConnected && direction == 1)) {
        PowerLevel = reading(QByteArrayLiteral("POM"));
        SignalLevel = -1;
    }
    // The poll time is set before the queries, so it moves on even if they fail; a failed query
    // leaves the last known frequency.
    if (frequencyDue) {
        FrequencyPollTime = ProgramNow();
        if (MarineSend(QByteArrayLiteral("RXF"), false, false))
            RadioRxKHz = StrToFloatDefault(Field(LastReply, 5), false, 0) * 1000;
        if (MarineSend(QByteArrayLiteral("TXF"), false, false))
            RadioTxKHz = StrToFloatDefault(Field(LastReply, 5), false, 0) * 1000;
    }
    if (tunerDue && TuneEnabled) {
        TunerPollTime = ProgramNow();
        if (MarineSend(QByteArrayLiteral("TUNER,"), false, true)) {
            // An answer other than "ON" or "OFF" leaves both flags false, which the status shows
            // as a plain acknowledgement.
            TunerOn = Field(LastReply, 5) == "ON";
            TunerOff = Field(LastReply, 5) == "OFF";
            SetStatus(TunerOff ? QByteArrayLiteral("Tuner OFF")
                               : TunerOn ? QByteArrayLiteral("Tuner OK, Radio Ack OK") : QByteArrayLiteral("Radio Ack OK"));
        } else {
            TunerOn = false;
            TunerOff = false;
        }
    }
}

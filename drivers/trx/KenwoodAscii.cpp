// The Kenwood, Elecraft and Yaesu ASCII families of the transceiver control thread: commands of
// two letters, a value and ";". A query's answer is the command that sets the value again, so the
// set-up keeps the answers as one restore line for Unlock.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <stdexcept>

namespace {

// Mode digits by radio mode 1..6 (AM is "5" in both command sets).
QByteArray KenwoodModeDigit(int mode)
{
    // USB (2) takes the default. AFSK (5) does not arrive here as such, since AsciiVfoPlan has
    // already replaced it by modes 4 and 3.
    switch (mode) {
    case 1:
        return QByteArrayLiteral("3");
    case 3:
        return QByteArrayLiteral("1");
    case 4:
        return QByteArrayLiteral("6");
    case 6:
        return QByteArrayLiteral("5");
    default:
        return QByteArrayLiteral("2");
    }
}

QByteArray ElecraftModeDigit(int mode)
{
    // Unlike the Kenwood set, USB and FSK share "6" through the default, and LSB is "9".
    switch (mode) {
    case 1:
        return QByteArrayLiteral("3");
    case 3:
        return QByteArrayLiteral("9");
    case 6:
        return QByteArrayLiteral("5");
    default:
        return QByteArrayLiteral("6");
    }
}

QByteArray YaesuAsciiModeCommand(int mode)
{
    // The commands act on the VFO last selected with "VS", so YaesuAsciiFrequency places each one
    // after the matching "VS0;" or "VS1;".
    switch (mode) {
    case 1:
        return QByteArrayLiteral("MD03;");
    case 3:
        return QByteArrayLiteral("MD08;");
    case 4:
        return QByteArrayLiteral("MD06;");
    case 6:
        return QByteArrayLiteral("MD05;");
    default:
        return QByteArrayLiteral("MD0C;");
    }
}

QByteArray VfoDigit(const QByteArray& vfo)
{
    // Whatever is not "B" counts as VFO A; AsciiVfoPlan hands out only "A" and "B".
    return vfo == "B" ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// The frequency in whole Hz at the width the radio expects: 14070 kHz is "14070000" with 8 digits
// and "00014070000" with 11.
QByteArray HzDigits(double kHz, int digits)
{
    return FrequencyDigits(kHz, 1, digits);
}

// "F" + VFO letter + Hz + ";".
QByteArray FrequencySetText(const QByteArray& vfo, double kHz, int digits)
{
    return 'F' + vfo + HzDigits(kHz, digits) + ';';
}

// The number that starts at the answer's third character; 0 when there is none.
int ModelNumber(const QByteArray& answer)
{
    // "ID019;" gives 19. A refusal "?;" and an empty answer have no third character and give 0,
    // which the set-ups take as no model. The bound on `value` keeps a long run of digits from
    // overflowing the int.
    int value = 0;
    for (qsizetype i = 2; i < answer.size() && answer.at(i) >= '0' && answer.at(i) <= '9' && value < 100000; ++i)
        value = value * 10 + (answer.at(i) - '0');
    return value;
}

// A query's answer (or a command made of one) as Unlock gives it back; a refusal ("?;") is not given
// back, nor an answer with bytes other than printable text (noise on the line).
QByteArray AnswerToRestore(const QByteArray& answer)
{
    if (answer.contains("?;"))
        return QByteArray();
    // One bad byte drops the whole answer, because it would otherwise be joined into the single
    // restore line. Testing both bounds works whether char is signed or not.
    for (char c : answer) {
        if (c < 0x20 || c > 0x7E) {
            WriteDebugLog(1, "Radio answer \"" + MakePrintable(answer) + "\" is not given back on Unlock");
            return QByteArray();
        }
    }
    return answer;
}

// Digits of a frequency answer ("FA014070000;": 9), when 8 or 9; otherwise `fallback`.
int HzDigitCount(const QByteArray& answer, int fallback)
{
    // The three other characters are "F", the VFO letter and ";". "FA14070000;" has 11 characters,
    // so 8 digits.
    const qsizetype digits = answer.size() - 3;
    if (!answer.startsWith('F') || !answer.endsWith(';') || (digits != 8 && digits != 9))
        return fallback;
    for (qsizetype i = 2; i < answer.size() - 1; ++i) {
        if (answer.at(i) < '0' || answer.at(i) > '9')
            return fallback;
    }
    return int(digits);
}

QByteArray CharText(const QByteArray& text, int position)
{
    // A zero character becomes an empty text, so that no NUL byte gets into a restore command
    // built from the answer.
    const char c = CharAt(text, position);
    return c ? QByteArray(1, c) : QByteArray();
}

}  // namespace

// --- Shared --------------------------------------------------------------------------------------

TRadioControlThread::TVfoPlan TRadioControlThread::AsciiVfoPlan(double rx, double tx, bool bothOnA)
{
    // Thrown before anything is stored or sent by this method, so the caller's Settings stay as
    // they were.
    if (rx < 0)
        throw std::range_error("Attempt to output negative frequency");
    TVfoPlan plan;
    QByteArray vfo = vfo_;
    if (vfo == "H" && mode_ == 5)
        vfo = "A";
    if (vfo != "A" && vfo != "B")
        vfo = "A";
    // This fixes the receive VFO only: a split plan still transmits on B.
    if (bothOnA)
        vfo = "A";
    if (tx == 0)
        tx = rx;
    plan.RxMode = plan.TxMode = mode_;
    plan.Split = rx != tx;
    plan.RxVfo = vfo;
    // AFSK is always split: receive in FSK (4) on A, transmit in LSB (3) on B, with the
    // frequencies adjusted by ApplyAfskSplit. Split is set here because the comparison above was
    // made before that adjustment.
    if (mode_ == 5) {
        ApplyAfskSplit(rx, tx);
        plan.Split = true;
        plan.RxMode = 4;
        plan.TxMode = 3;
        plan.RxVfo = "A";
    }
    plan.TxVfo = plan.Split ? (plan.RxVfo == "A" ? QByteArrayLiteral("B") : QByteArrayLiteral("A")) : plan.RxVfo;
    plan.Rx = rx;
    plan.Tx = tx;
    return plan;
}

// False means that only the frequencies have to be sent. Each field compared here must also be
// written by AsciiStoreSettings, otherwise every call would be a full one or a change would be
// missed.
bool TRadioControlThread::AsciiFullSendNeeded(const TVfoPlan& plan) const
{
    return IsStale() || plan.RxMode != Settings.RxMode || plan.TxMode != Settings.TxMode ||
           filters_ != Settings.FilterSent || int(plan.Split) != Settings.Split || plan.RxVfo != Settings.RxVfo ||
           plan.TxVfo != Settings.TxVfo;
}

void TRadioControlThread::AsciiStoreSettings(const TVfoPlan& plan)
{
    Settings.RxMode = plan.RxMode;
    Settings.TxMode = plan.TxMode;
    Settings.ModeSent = plan.RxMode;
    Settings.FilterSent = filters_;
    Settings.Split = plan.Split ? 1 : 0;
    Settings.RxVfo = plan.RxVfo;
    Settings.TxVfo = plan.TxVfo;
    Settings.VfoSent = plan.RxVfo;
}

// A refusal comes back as "?;" and callers look for the "?"; silence or an error answer has none.
// The second try on refusal is used for "ID;", the first query of each set-up.
QByteArray TRadioControlThread::AsciiAsk(const QByteArray& query, bool againOnRefusal)
{
    SendCommand(query, true, true);
    if (againOnRefusal && LastReply.contains('?'))
        SendCommand(query, true, true);
    // An error answer ("E;") is no answer to the query.
    return ReplyError ? QByteArray() : LastReply;
}

// A query the radio refuses adds nothing, so the restore line holds only settings the radio was
// able to report.
void TRadioControlThread::AsciiSave(QByteArray& restore, const QByteArray& query)
{
    restore += AnswerToRestore(AsciiAsk(query));
}

void TRadioControlThread::AsciiSend(const QByteArray& command)
{
    SendCommand(command, true, true);
}

QByteArray TRadioControlThread::AsciiAutoInformationOff()
{
    // With auto-information on the radio sends status lines ("IF...;", "FA...;") by itself; they
    // stay off while the radio is ours, and the radio's own setting comes back on Unlock.
    // One try: a radio without the command may not answer at all.
    SendCommand(QByteArrayLiteral("AI;"), false, true);
    // Copied now, because the "AI0;" below may replace LastReply. A radio answering "AI2;" is
    // switched to "AI0;" and "AI2;" is returned for the restore line; one already at "AI0;" needs
    // nothing given back.
    const QByteArray answer = LastReply;
    if (!Ack || !answer.startsWith("AI") || answer == "AI0;")
        return QByteArray();
    AsciiSend(QByteArrayLiteral("AI0;"));
    return AnswerToRestore(answer);
}

void TRadioControlThread::AsciiRecognise(const QByteArray& sent)
{
    // A query ("FA;", "MD0;") is answered by a reply that begins with the query's text; any other
    // reply is a late answer to an earlier command and is passed over.
    QByteArray query = TrimBlanks(sent);
    if (query.endsWith(';'))
        query.chop(1);
    // Three characters are enough for "FA" or "MD0". Longer text, such as a frequency command or
    // several commands in one line, has no single answer to match, so any complete reply is
    // accepted for it.
    if (query.size() > 3)
        query.clear();
    while (!(Ack || Nak || ReplyError)) {
        const qsizetype end = ReceiveBuffer.indexOf(';');
        // An answer without its ";" stays in the buffer until more bytes arrive.
        if (end < 0)
            return;
        const QByteArray text = TrimBlanks(ReceiveBuffer.left(end));
        ReceiveBuffer.remove(0, end + 1);
        if (text == "E") {
            ReplyError = true;
        } else if (text == "?") {
            Nak = true;
        } else if (query.isEmpty() || text.startsWith(query)) {
            Ack = true;
        } else {
            WriteDebugLog(3, "Radio: answer " + MakePrintable(text.left(40)) + " is not for " + MakePrintable(sent) +
                                 ", passed over");
            continue;
        }
        // Refusals and errors are stored too, with the ";" put back, which is how AsciiAsk can
        // show "?;" to its callers.
        LastReply = text + ';';
    }
}

// --- Kenwood ---------------------------------------------------------------------------------------

void TRadioControlThread::KenwoodSetUp()
{
    RestoreCommands.clear();
    NoResponse = false;
    ModelId = ModelNumber(AsciiAsk(QByteArrayLiteral("ID;"), true));
    QByteArray restore;
    QByteArray autoInformation;
    if (ModelId == 0) {
        NoResponse = true;
        SetError(QByteArrayLiteral("No response from radio"));
    } else {
        autoInformation = AsciiAutoInformationOff();
        AsciiSave(restore, QByteArrayLiteral("FA;"));
        AsciiSave(restore, QByteArrayLiteral("FB;"));
    }
    if (ModelId != 0 && ModelId < 100) {
        // Both selections are read before "FR1;" changes them. Whether "FR;" is refused also
        // decides which of the three ways of saving is used.
        const QByteArray frAnswer = AsciiAsk(QByteArrayLiteral("FR;"));
        if (!frAnswer.contains('?')) {
            const QByteArray ftAnswer = AsciiAsk(QByteArrayLiteral("FT;"));
            AsciiSend(QByteArrayLiteral("FR1;"));
            restore += "FR1;";
            AsciiSave(restore, QByteArrayLiteral("MD;"));
            AsciiSave(restore, QByteArrayLiteral("FW;"));
            AsciiSend(QByteArrayLiteral("FR0;"));
            restore += "FR0;";
            for (const char* query : {"MD;", "FW;", "PR;", "GT;"})
                AsciiSave(restore, QByteArray(query));
            if (ModelId == 19)
                AsciiSave(restore, QByteArrayLiteral("SB;"));
            // The original selections go after the per-VFO settings, because the "FR1;" and "FR0;"
            // in the line would otherwise leave VFO A selected.
            if (!ftAnswer.contains('?'))
                restore += AnswerToRestore(ftAnswer);
            if (!frAnswer.contains('?'))
                restore += AnswerToRestore(frAnswer);
        } else if (ModelId < 8) {
            const QByteArray info = AsciiAsk(QByteArrayLiteral("IF;"));
            // These models give no answer to "FR;", so the VFO and mode are picked out of the
            // "IF;" answer: character 30 is the mode and 31 the VFO. Nothing is saved unless
            // character 29 is "0".
            if (CharAt(info, 29) == '0') {
                const QByteArray noted = "FN" + CharText(info, 31) + ';';
                for (const char* vfo : {"FN1;", "FN0;"}) {
                    AsciiSend(QByteArray(vfo));
                    const QByteArray again = AsciiAsk(QByteArrayLiteral("IF;"));
                    // With mode "3" on VFO 1, this adds "FN1;MD3;".
                    if (CharAt(again, 29) == '0')
                        restore += AnswerToRestore(QByteArray(vfo) + "MD" + CharText(again, 30) + ';');
                }
                restore += AnswerToRestore(noted);
            }
        } else {
            const QByteArray info = AsciiAsk(QByteArrayLiteral("IF;"));
            if (!info.contains('?') && CharAt(info, 29) == '0') {
                const QByteArray vfo = CharText(info, 31);
                const QByteArray notedReceive = "FR" + vfo + ';';
                QByteArray notedTransmit;
                // Character 33 tells whether transmit uses the receive VFO. "0" repeats the same
                // digit; otherwise VFO "1" gives "FT0;" and, with the receive part, "FT0;FR1;".
                if (CharAt(info, 33) == '0')
                    notedTransmit = "FT" + vfo + ';';
                else if (vfo == "0")
                    notedTransmit = "FT1;";
                else if (vfo == "1")
                    notedTransmit = "FT0;";
                else
                    notedTransmit = "FT" + vfo + ';';
                for (const char* command : {"FR1;", "FR0;"}) {
                    AsciiSend(QByteArray(command));
                    const QByteArray again = AsciiAsk(QByteArrayLiteral("IF;"));
                    if (CharAt(again, 29) == '0') {
                        restore += AnswerToRestore(QByteArray(command) + "MD" + CharText(again, 30) + ';');
                        AsciiSave(restore, QByteArrayLiteral("FL;"));
                    }
                }
                restore += AnswerToRestore(notedTransmit + notedReceive);
            }
        }
    }
    if (LockDial && ModelId < 100) {
        AsciiSend(QByteArrayLiteral("LK1;"));
        // Put in front so that the dial is unlocked before the other settings come back.
        restore.prepend("LK0;");
    }
    // Last in the line, so that the radio starts sending status lines by itself only after the
    // rest has been restored.
    restore += autoInformation;
    if (!restore.isEmpty())
        RestoreCommands += restore;
}

QByteArray TRadioControlThread::KenwoodFilterCommand(int rxMode)
{
    // Filter 1 is narrow, 2 and 3 are the wider ones; any other value leaves the radio's filter
    // alone.
    if (filters_ < 1 || filters_ > 3)
        return QByteArray();
    const bool narrow = filters_ == 1;
    const bool cwOrFsk = rxMode == 1 || rxMode == 4;
    // A setting the filter changes that the radio keeps: Unlock puts it back.
    auto restoreAlso = [this](const QByteArray& command) {
        if (RestoreCommands.isEmpty())
            RestoreCommands += command;
        else if (!RestoreCommands.first().contains(command))
            RestoreCommands.first() += command;
    };
    switch (ModelId) {
    case 8:
    case 9:
    case 10:
    case 11:
        return narrow ? QByteArrayLiteral("FL007009;")
                      : filters_ == 2 ? QByteArrayLiteral("FL005007;") : QByteArrayLiteral("FL005005;");
    case 15:
        if (!narrow)
            return QByteArrayLiteral("EX0190000;");
        restoreAlso(QByteArrayLiteral("EX0190000;"));
        return QByteArrayLiteral("EX0190002;");
    case 17:
    case 19:
        // In CW and FSK the width is set with "FW", which KenwoodSetUp has already saved where
        // "FR;" is answered, so only the "EX" settings below need restoreAlso.
        if (cwOrFsk)
            return narrow ? QByteArrayLiteral("FW0500;") : QByteArrayLiteral("FW1500;");
        if (!narrow)
            return ModelId == 17 ? QByteArrayLiteral("EX0320000;") : QByteArrayLiteral("EX05001000;");
        restoreAlso(ModelId == 17 ? QByteArrayLiteral("EX0320000;") : QByteArrayLiteral("EX05001000;"));
        return ModelId == 17 ? QByteArrayLiteral("EX0320002;") : QByteArrayLiteral("EX05001001;");
    case 20:
        if (cwOrFsk)
            return narrow ? QByteArrayLiteral("FW0500;") : QByteArrayLiteral("FW1500;");
        return narrow ? QByteArrayLiteral("FW0001;") : QByteArrayLiteral("FW0000;");
    default:
        return QByteArray();
    }
}

void TRadioControlThread::KenwoodFrequency(double rx, double tx)
{
    // Planned before the set-up, so that a negative frequency throws before the radio is touched.
    const TVfoPlan plan = AsciiVfoPlan(rx, tx, false);
    if (!TextEquals(Settings.RadioType, RadioType)) {
        KenwoodSetUp();
        Settings.RadioType = RadioType;
    }
    // When nothing but the frequency changed, the simplex text is just one command, for example
    // "FA00014070000;", and the radio's other settings are not disturbed.
    const bool full = AsciiFullSendNeeded(plan);
    const QByteArray rxDigit = VfoDigit(plan.RxVfo), txDigit = VfoDigit(plan.TxVfo);
    const QByteArray rxMode = KenwoodModeDigit(plan.RxMode), txMode = KenwoodModeDigit(plan.TxMode);
    QByteArray text;
    if (full) {
        if (ModelId == 19)
            text += plan.Split ? "DC00;SB0;" : "DC00;";
        else if (ModelId == 8)
            text += "DT1;";
    }
    // Models above 99 take 8 frequency digits and select the VFO with "VS"; the others take 11
    // digits.
    if (!plan.Split && ModelId > 99) {
        if (full)
            text += "VS" + rxDigit + ';';
        text += FrequencySetText(plan.RxVfo, plan.Rx, 8);
        if (full)
            text += ";MD0" + rxMode + ';';
    } else if (!plan.Split) {
        text += FrequencySetText(plan.RxVfo, plan.Rx, 11);
        if (full) {
            // Models up to 9 select the VFO with the single command "FN"; later ones set receive
            // with "FR" and transmit with "FT".
            if (ModelId > 9)
                text += "FR" + rxDigit + ";MD" + rxMode + ";FT" + rxDigit + ';';
            else
                text += "FN" + rxDigit + ";MD" + rxMode + ';';
            text += KenwoodFilterCommand(plan.RxMode);
        }
    } else if (ModelId <= 99) {
        text += FrequencySetText(plan.TxVfo, plan.Tx, 11) + FrequencySetText(plan.RxVfo, plan.Rx, 11);
        if (full) {
            // "MD" acts on the VFO selected by "FR", so the transmit VFO is selected first for its
            // mode and the receive VFO last, where the radio must stay. The filter command follows
            // and so applies to receive. CW with receive on A gives "FR1;MD3;FR0;MD3;FT1;".
            text += "FR" + txDigit + ";MD" + txMode + ';';
            text += "FR" + rxDigit + ";MD" + rxMode + ';';
            text += "FT" + txDigit + ';';
            text += KenwoodFilterCommand(plan.RxMode);
        }
    }
    FrequencyPollTime = ProgramNow();
    if (full) {
        // "PR" and "GT" are among the settings KenwoodSetUp saves when "FR;" is answered, so
        // Unlock can undo these values.
        if (ModelId == 15)
            text += "PR0;GT050;";
        else if (ModelId == 17 || ModelId == 19)
            text += "PR0;GT002;";
        else if (ModelId == 20)
            text += "PR0;GT001;";
    }
    if (!text.isEmpty())
        AsciiSend(text);
    if (full)
        LastFullSettingsTime = ProgramNow();
    AsciiStoreSettings(plan);
}

// --- Elecraft --------------------------------------------------------------------------------------

void TRadioControlThread::ElecraftSetUp()
{
    RestoreCommands.clear();
    NoResponse = false;
    ElecraftModel = 0;
    QByteArray restore;
    const QByteArray id = AsciiAsk(QByteArrayLiteral("ID;"), true);
    // A refusal still proves that a radio is there, so only the lack of both Ack and Nak ends the
    // set-up here.
    if (!Ack && !Nak) {
        NoResponse = true;
        SetError(QByteArrayLiteral("No response from radio"));
        return;
    }
    ModelId = ModelNumber(id);
    const QByteArray autoInformation = AsciiAutoInformationOff();
    // Ack is needed as well, because silence gives an empty answer that has no "?" either. The
    // "K3;" test runs second, so a radio that answers both counts as model 3.
    if (!AsciiAsk(QByteArrayLiteral("K2;")).contains('?') && Ack)
        ElecraftModel = 2;
    if (!AsciiAsk(QByteArrayLiteral("K3;")).contains('?') && Ack)
        ElecraftModel = 3;
    // Both the identifier 17 and an answer to "K2;" or "K3;" are required. Otherwise the radio is
    // treated as not responding, but its auto-information setting is still given back.
    if (ModelId == 17 && (ElecraftModel == 2 || ElecraftModel == 3)) {
        const QByteArray frAnswer = AsciiAsk(QByteArrayLiteral("FR;"));
        const QByteArray ftAnswer = AsciiAsk(QByteArrayLiteral("FT;"));
        AsciiSend(QByteArrayLiteral("FR1;"));
        restore += "FR1;";
        AsciiSave(restore, QByteArrayLiteral("MD;"));
        AsciiSave(restore, QByteArrayLiteral("FW;"));
        AsciiSend(QByteArrayLiteral("FR0;"));
        restore += "FR0;";
        AsciiSave(restore, QByteArrayLiteral("MD;"));
        AsciiSave(restore, QByteArrayLiteral("FW;"));
        restore += AnswerToRestore(frAnswer) + AnswerToRestore(ftAnswer);
    } else {
        NoResponse = true;
        SetError(QByteArrayLiteral("Incorrect response from radio"));
    }
    restore += autoInformation;
    if (!restore.isEmpty())
        RestoreCommands += restore;
}

void TRadioControlThread::ElecraftFrequency(double rx, double tx)
{
    if (!TextEquals(Settings.RadioType, RadioType)) {
        // Checked here as well as in AsciiVfoPlan, because the plan needs the ElecraftModel found
        // by the set-up and so can only be made after it.
        if (rx < 0)
            throw std::range_error("Attempt to output negative frequency");
        ElecraftSetUp();
        Settings.RadioType = RadioType;
    }
    // Model 3 always receives on VFO A, whichever VFO was asked for.
    const TVfoPlan plan = AsciiVfoPlan(rx, tx, ElecraftModel == 3);
    const QByteArray rxDigit = VfoDigit(plan.RxVfo), txDigit = VfoDigit(plan.TxVfo);
    QByteArray text;
    if (plan.Split) {
        // Both frequencies go first, then each VFO is selected for its mode, receive last, and
        // "FT" names the transmit VFO.
        text += FrequencySetText(plan.TxVfo, plan.Tx, 11) + FrequencySetText(plan.RxVfo, plan.Rx, 11);
        text += "FR" + txDigit + ";MD" + ElecraftModeDigit(plan.TxMode) + ';';
        text += "FR" + rxDigit + ";MD" + ElecraftModeDigit(plan.RxMode) + ';';
        text += "FT" + txDigit + ';';
    } else {
        text += FrequencySetText(plan.RxVfo, plan.Rx, 11);
        text += "FR" + rxDigit + ";MD" + ElecraftModeDigit(plan.RxMode) + ";FT" + rxDigit + ';';
    }
    AsciiSend(text);
    FrequencyPollTime = ProgramNow();
    // Every call sends modes and VFOs along with the frequency, without asking
    // AsciiFullSendNeeded, so each one counts as a full send.
    LastFullSettingsTime = ProgramNow();
    AsciiStoreSettings(plan);
}

// --- Yaesu ASCII ------------------------------------------------------------------------------------

void TRadioControlThread::YaesuAsciiSetUp()
{
    RestoreCommands.clear();
    NoResponse = false;
    AsciiHzDigits = 8;
    ModelId = ModelNumber(AsciiAsk(QByteArrayLiteral("ID;"), true));
    // Numbers below 101, including the 0 of a silent or refusing radio, count as no response, and
    // RestoreCommands then stays empty.
    if (ModelId < 101) {
        NoResponse = true;
        SetError(QByteArrayLiteral("No response from radio"));
        return;
    }
    QByteArray restore;
    // Read before "VS0;" changes the selection, and added at the end of the line so that the
    // original VFO is the last one selected.
    const QByteArray vfoAnswer = AsciiAsk(QByteArrayLiteral("VS;"));
    AsciiSave(restore, QByteArrayLiteral("FT;"));
    AsciiSend(QByteArrayLiteral("VS0;"));
    restore += "VS0;";
    const QByteArray frequencyA = AnswerToRestore(AsciiAsk(QByteArrayLiteral("FA;")));
    restore += frequencyA;
    // The radio's own answer shows its frequency width: "FA014070000;" gives 9. A refused or
    // unreadable answer arrives here empty and leaves 8.
    AsciiHzDigits = HzDigitCount(frequencyA, 8);
    for (const char* query : {"MD0;", "SH0;"})
        AsciiSave(restore, QByteArray(query));
    // "MD0;" and "SH0;" are asked once for each VFO, and the "VS1;" in the line keeps the second
    // set of answers from being restored to VFO A.
    AsciiSend(QByteArrayLiteral("VS1;"));
    restore += "VS1;";
    for (const char* query : {"FB;", "MD0;", "SH0;"})
        AsciiSave(restore, QByteArray(query));
    restore += AnswerToRestore(vfoAnswer);
    RestoreCommands += restore;
}

void TRadioControlThread::YaesuAsciiFrequency(double rx, double tx)
{
    const TVfoPlan plan = AsciiVfoPlan(rx, tx, false);
    if (!TextEquals(Settings.RadioType, RadioType)) {
        YaesuAsciiSetUp();
        Settings.RadioType = RadioType;
    }
    // Sent only with the full settings and for the receive VFO; a filter value outside 1..3 adds
    // nothing.
    QByteArray filter;
    if (filters_ == 1)
        filter = "SH000;";
    else if (filters_ == 2 || filters_ == 3)
        filter = "SH031;";
    const bool full = AsciiFullSendNeeded(plan);
    const QByteArray rxDigit = VfoDigit(plan.RxVfo), txDigit = VfoDigit(plan.TxVfo);
    QByteArray text;
    if (plan.Split) {
        // In split the "VS" commands are sent even when only the frequencies changed, transmit
        // first, so that the radio ends on the receive VFO.
        text += "VS" + txDigit + ';' + FrequencySetText(plan.TxVfo, plan.Tx, AsciiHzDigits);
        if (full)
            text += YaesuAsciiModeCommand(plan.TxMode);
        text += "VS" + rxDigit + ';' + FrequencySetText(plan.RxVfo, plan.Rx, AsciiHzDigits);
        if (full)
            text += YaesuAsciiModeCommand(plan.RxMode) + filter + "FT1;";
    } else {
        if (full)
            text += "VS" + rxDigit + ';';
        // A plain frequency change sends this command alone. A full one in USB on VFO A with
        // filter 2 and 8 digits is "VS0;FA14070000;MD0C;SH031;FT0;" for 14070 kHz.
        text += FrequencySetText(plan.RxVfo, plan.Rx, AsciiHzDigits);
        if (full)
            text += YaesuAsciiModeCommand(plan.RxMode) + filter + "FT0;";
    }
    FrequencyPollTime = ProgramNow();
    AsciiSend(text);
    if (full)
        LastFullSettingsTime = ProgramNow();
    AsciiStoreSettings(plan);
}

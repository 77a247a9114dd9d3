// The Icom CI-V family of the transceiver control thread: frames 0xFE 0xFE, the radio's address,
// the controller 0xE0, the command bytes and 0xFD; replies from the radio addressed to 0xE0, with
// or without the bus echo of the command before them.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "Decoder.h"

#include "DebugLog.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr quint8 Preamble = 0xFE;
constexpr quint8 Controller = 0xE0;
constexpr quint8 EndOfMessage = 0xFD;
constexpr quint8 NakByte = 0xFA;
constexpr quint8 Collision = 0xFC;
constexpr int ModelWithFunctions = 0x66;

QByteArray Bytes(std::initializer_list<quint8> values)
{
    QByteArray data;
    for (quint8 value : values)
        data += char(value);
    return data;
}

bool IsControllerFrame(const QByteArray& frame)
{
    // Five bytes are the frame without a command: two preambles, two addresses and the end. A true
    // result lets callers index up to byte 4.
    return frame.size() >= 5 && quint8(frame.at(0)) == Preamble && quint8(frame.at(1)) == Preamble &&
           quint8(frame.at(2)) == Controller && quint8(frame.back()) == EndOfMessage;
}

// The radio's answer to the frame sent: from the radio the frame was addressed to (any radio when it
// went to the broadcast address 00), to the controller, and either an acknowledgement (FB, FA) or
// data under the command byte (and sub-command byte) sent. With the bus echo off (common on USB
// CI-V ports) it comes without the echo first; a late answer to another command is not taken for it.
bool IsAnswerTo(const QByteArray& frame, const QByteArray& sent)
{
    if (!IsControllerFrame(frame) || frame.size() < 6 || sent.size() < 6)
        return false;
    // The radio is byte 2, the destination, in the frame sent, and byte 3, the source, in its
    // answer.
    const quint8 radio = quint8(sent.at(2));
    if (radio != 0 && quint8(frame.at(3)) != radio)
        return false;
    const quint8 first = quint8(frame.at(4));
    // An acknowledgement is exactly six bytes long; in a longer frame the same value has to pass
    // as a command byte below.
    if (frame.size() == 6 && (first == 0xFB || first == NakByte))
        return true;
    // A data answer repeats the command byte and, after a command with a sub-command, that byte too.
    const qsizetype repeated = std::min<qsizetype>(sent.size() - 5, 2);
    // Asking with 03 makes a frame of 6 bytes, so one byte must be repeated; asking with 19 00
    // makes 7, so both must. This keeps a late answer to another sub-command out.
    return frame.size() - 5 >= repeated && frame.mid(4, repeated) == sent.mid(4, repeated);
}

// Modes 4 and 5 share a byte, and an unknown mode falls back to the byte of mode 2.
quint8 CivModeByte(int radioMode)
{
    switch (radioMode) {
    case 1:
        return 0x03;
    case 2:
        return 0x01;
    case 3:
        return 0x00;
    case 4:
    case 5:
        return 0x04;
    case 6:
        return 0x02;
    default:
        return 0x01;
    }
}

// The function settings model 0x66 has saved, cleared and restored: command and the value it is
// cleared to.
struct TFunctionSetting {
    quint8 command;
    quint8 sub;
    // Sent by CivSetUp once the radio's own value has been read.
    quint8 cleared;
};
constexpr TFunctionSetting FunctionSettings[] = {
    {0x16, 0x44, 0x00}, {0x16, 0x12, 0x01}, {0x16, 0x22, 0x00}, {0x16, 0x40, 0x00},
    {0x16, 0x48, 0x00}, {0x16, 0x41, 0x00}, {0x14, 0x0B, 0x00},
};

// A value read from the radio that Unlock may set again: no preamble byte in it (it would begin a
// frame of its own) and, after the frequency command, BCD digits.
bool CivRestorable(quint8 command, const QByteArray& value)
{
    if (value.contains(char(Preamble)))
        return false;
    return command != 0x05 || CivFrequencyHz(value) >= 0;
}

}  // namespace

// Wraps a command for the configured radio. The address is hexadecimal text; if it cannot be read
// it becomes 0, the broadcast address, for which IsAnswerTo accepts an answer from any radio.
QByteArray TRadioControlThread::CivFrame(const QByteArray& command) const
{
    QByteArray address = TrimBlanks(IcomAddress);
    if (address.size() == 1)
        address.prepend('0');
    const int radio = HexToIntDefault(address, 0) & 0xFF;
    return Bytes({Preamble, Preamble, quint8(radio), Controller}) + command + char(EndOfMessage);
}

// False covers both refusal and silence; callers that care look at Nak afterwards.
bool TRadioControlThread::CivSend(const QByteArray& command)
{
    return SendCommand(CivFrame(command), true, true) && Ack;
}

// Returns the data behind the repeated command bytes, or nothing on refusal, silence or a bare
// acknowledgement.
QByteArray TRadioControlThread::CivAsk(const QByteArray& command)
{
    if (!CivSend(command) || !IsControllerFrame(LastReply))
        return QByteArray();
    // For 19 00 answered by FE FE E0 66 19 00 66 FD the start is 6 and the length 8 - 1 - 6 = 1,
    // which leaves the byte 66. A bare FB after a one-byte command gives length 0.
    const qsizetype start = 4 + command.size();
    const qsizetype length = LastReply.size() - 1 - start;
    return length > 0 ? LastReply.mid(start, length) : QByteArray();
}

bool TRadioControlThread::CivSendModeWithFilter(const QByteArray& modeWithFilter, const QByteArray& modeAlone)
{
    const bool accepted = CivSend(modeWithFilter);
    // The retry follows a refusal and not silence, which a second command would hardly cure. It is
    // skipped when both frames are equal or bit 32 says the radio reported no filter byte with its
    // mode.
    if (!accepted && Nak && modeWithFilter != modeAlone && !(Settings.Capability & 32))
        return CivSend(modeAlone);
    return accepted;
}

// Picks the answer to `sent` out of the receive buffer and sets Ack or Nak with LastReply. It may
// run with partial data: an unfinished frame stays in the buffer for the next call.
void TRadioControlThread::CivRecognise(const QByteArray& sent)
{
    static const QByteArray preamble = Bytes({Preamble, Preamble});
    while (true) {
        const qsizetype start = ReceiveBuffer.indexOf(preamble);
        if (start < 0) {
            // Keep a lone preamble byte at the end: its pair may follow.
            const bool keep = !ReceiveBuffer.isEmpty() && quint8(ReceiveBuffer.back()) == Preamble;
            ReceiveBuffer = keep ? Bytes({Preamble}) : QByteArray();
            return;
        }
        // Bytes before the preamble are noise or the tail of a broken frame, and dropping them
        // puts the frame at index 0.
        ReceiveBuffer.remove(0, start);
        // A frame ends with 0xFD, or with the jammer code 0xFC that a station sends when its frame
        // collided with another on the bus: that frame is lost (its sender tries again).
        qsizetype end = 2;
        while (end < ReceiveBuffer.size() && quint8(ReceiveBuffer.at(end)) != EndOfMessage &&
               quint8(ReceiveBuffer.at(end)) != Collision)
            ++end;
        if (end >= ReceiveBuffer.size())
            return;
        const QByteArray frame = ReceiveBuffer.left(end + 1);
        ReceiveBuffer.remove(0, end + 1);
        if (quint8(frame.back()) == Collision)
            continue;
        // The echo of our own frame (bus echo on) and frames for other stations are passed over.
        if (frame == sent || !IsAnswerTo(frame, sent))
            continue;
        // Refused means that the payload is the single byte FA; an FA inside longer data is an
        // ordinary value.
        Nak = frame.mid(4, frame.size() - 5) == Bytes({NakByte});
        Ack = !Nak;
        LastReply = frame;
        // Stops at the first answer and leaves whatever follows it in the buffer.
        return;
    }
}

// Learns what the radio can do, saves its state as frames in RestoreCommands and clears the
// function settings of model 0x66. Reads come before the commands that change the same setting, or
// the restore list would hold our own values.
void TRadioControlThread::CivSetUp()
{
    NoResponse = false;
    RestoreCommands.clear();
    // Gives both meters a new chance after CivMeters had marked them as refused.
    SignalUnsupported = PowerUnsupported = false;
    int capability = 0;
    // A first guess from the address, replaced below by the length of the radio's own frequency
    // answer when that is 4 or 5 bytes.
    int frequencyBytes = StrToIntDefault(TrimBlanks(IcomAddress), -1) == 4 ? 4 : 5;
    const TRadioSettings before = Settings;

    const QByteArray frequency = CivAsk(Bytes({0x03}));
    if (frequency.isEmpty()) {
        NoResponse = true;
        SetError(QByteArrayLiteral("No response from radio"));
        Settings.ModelByte = -1;
        ModelByte = -1;
        // The low three bits hold the number of frequency bytes, 4 or 5, and the flags start at
        // 16, so both fit in one number.
        Settings.Capability = capability | frequencyBytes;
        return;
    }
    const QByteArray id = CivAsk(Bytes({0x19, 0x00}));
    const int model = id.isEmpty() ? -1 : quint8(id.at(0));
    const QByteArray mode = CivAsk(Bytes({0x04}));
    // Bit 16 means that a filter byte may go with the mode, bit 32 that none was seen. Two bytes
    // set 16, one byte sets 32, and no answer sets both: the filter is then tried, but without the
    // fallback to the mode alone.
    if (mode.size() > 1 || mode.isEmpty())
        capability |= 16;
    if (mode.size() < 2)
        capability |= 32;
    if (frequency.size() == 4 || frequency.size() == 5)
        frequencyBytes = int(frequency.size());
    // The mode fallback of the set-up below already needs the short-mode bit.
    Settings.Capability = capability | frequencyBytes;

    QByteArray saved[std::size(FunctionSettings)];
    if (model == ModelWithFunctions) {
        for (size_t i = 0; i < std::size(FunctionSettings); ++i)
            saved[i] = CivAsk(Bytes({FunctionSettings[i].command, FunctionSettings[i].sub}));
    }

    // Adds a value to the restore list. An empty one was not reported, and sending the bare
    // command in its place would be a query or an incomplete setting.
    auto restoreSet = [this](const QByteArray& command, const QByteArray& value) {
        if (value.isEmpty())
            return;
        if (CivRestorable(quint8(command.at(0)), value))
            RestoreCommands += CivFrame(command + value);
        else
            WriteDebugLog(1, "Radio answer " + (command + value).toHex(' ') + " is not given back on Unlock");
    };
    // Accepting the selection of VFO B shows that the radio has A and B. B is read first, then A,
    // and the list sets them in the same order.
    if (CivSend(Bytes({0x07, 0x01}))) {
        capability |= 64;
        const QByteArray frequencyB = CivAsk(Bytes({0x03}));
        const QByteArray modeB = CivAsk(Bytes({0x04}));
        CivSend(Bytes({0x07, 0x00}));
        const QByteArray frequencyA = CivAsk(Bytes({0x03}));
        const QByteArray modeA = CivAsk(Bytes({0x04}));
        RestoreCommands += CivFrame(Bytes({0x07, 0x01}));
        restoreSet(Bytes({0x05}), frequencyB);
        restoreSet(Bytes({0x06}), modeB);
        RestoreCommands += CivFrame(Bytes({0x07, 0x00}));
        restoreSet(Bytes({0x05}), frequencyA);
        restoreSet(Bytes({0x06}), modeA);
        // Finds out where the radio stood at the start by comparing its first answers. If they
        // equal B, B is selected again at the end; if they match neither VFO, the radio was on a
        // memory channel and 08 returns it there. If they match A, the list already ends on A.
        if (frequency == frequencyB && mode == modeB)
            RestoreCommands += CivFrame(Bytes({0x07, 0x01}));
        else if (frequency != frequencyA || mode != modeA)
            RestoreCommands += CivFrame(Bytes({0x08}));
    } else if (CivSend(Bytes({0x07, 0xB0}))) {
        // This command swaps the two receivers instead of selecting one. The first pair read
        // therefore belongs to the other side and the second to the side in use at the start, and
        // two swaps end where they began.
        capability |= 128;
        const QByteArray frequency1 = CivAsk(Bytes({0x03}));
        const QByteArray mode1 = CivAsk(Bytes({0x04}));
        CivSend(Bytes({0x07, 0xB0}));
        const QByteArray frequency2 = CivAsk(Bytes({0x03}));
        const QByteArray mode2 = CivAsk(Bytes({0x04}));
        RestoreCommands += CivFrame(Bytes({0x07, 0xB0}));
        restoreSet(Bytes({0x05}), frequency1);
        restoreSet(Bytes({0x06}), mode1);
        RestoreCommands += CivFrame(Bytes({0x07, 0xB0}));
        restoreSet(Bytes({0x05}), frequency2);
        restoreSet(Bytes({0x06}), mode2);
        // One more swap puts the radio on the other side now, and the matching one in the list
        // undoes it on restore.
        if (before.Split == 0 && before.RxVfo == "B") {
            CivSend(Bytes({0x07, 0xB0}));
            RestoreCommands += CivFrame(Bytes({0x07, 0xB0}));
        }
    }
    // The old values went into `saved` before the VFO changes, so clearing here loses nothing that
    // the radio reported.
    if (model == ModelWithFunctions) {
        for (size_t i = 0; i < std::size(FunctionSettings); ++i) {
            const TFunctionSetting& item = FunctionSettings[i];
            CivSend(Bytes({item.command, item.sub, item.cleared}));
            restoreSet(Bytes({item.command, item.sub}), saved[i]);
        }
    }
    // Mode 5 is run as split, so split is switched off at the end of the restore.
    if (mode_ == 5)
        RestoreCommands += CivFrame(Bytes({0x0F, 0x00}));
    Settings.Capability = capability | frequencyBytes;
    Settings.ModelByte = model;
    ModelByte = model;
}

// Sends as little as possible: the frequency goes out each time, mode, VFO and split just when
// they differ from what Settings remembers or IsStale asks for a refresh. The first call for a
// radio type runs CivSetUp, whose capability bits choose the commands below.
void TRadioControlThread::CivFrequency(double rx, double tx)
{
    // Checked before anything is sent, since the frequency digits have no place for a sign.
    if (rx < 0)
        throw std::range_error("Attempt to output negative frequency");
    if (!TextEquals(Settings.RadioType, RadioType)) {
        CivSetUp();
        Settings.RadioType = RadioType;
    }
    if (tx == 0)
        tx = rx;
    QByteArray vfo = vfo_ == "H" ? QByteArrayLiteral("A") : vfo_;
    int rxMode = mode_, txMode = mode_;
    QByteArray rxVfo = vfo, txVfo = vfo;
    bool split = rx != tx;
    // AFSK receives in mode 4 on A and transmits in mode 3 on B, so it is split even if both
    // frequencies come out equal.
    if (mode_ == 5) {
        ApplyAfskSplit(rx, tx);
        split = true;
        rxMode = 4;
        txMode = 3;
        rxVfo = "A";
        txVfo = "B";
    }
    int channel = 0;
    // The last two digits are read as hexadecimal because the radio wants the channel as digit
    // pairs: "12" becomes the byte 0x12, not 0x0C.
    bool memory = IsIntegerText(vfo) && TryHexToInt(vfo.right(2), channel);
    // One memory channel cannot serve two frequencies here, so split falls back to the two VFOs.
    if (memory && split) {
        memory = false;
        rxVfo = "A";
        txVfo = "B";
    }

    const int model = Settings.ModelByte;
    int filterByte = -1;
    quint8 width = 0x28;
    if (model == ModelWithFunctions) {
        filterByte = 0x03;
        width = filters_ == 1 ? 0x11 : filters_ == 2 ? 0x30 : filters_ == 3 ? 0x40 : 0x28;
    }
    if (filters_ >= 1 && filters_ <= 3) {
        // A configured filter number replaces the default byte; a negative one leaves it, and -1
        // means that no filter byte is sent.
        const int number = filters_ == 1 ? NarrowFilter : filters_ == 2 ? NormalFilter : WideFilter;
        if (number >= 0)
            filterByte = number & 0xFF;
    }
    auto modeAlone = [](int radioMode) { return Bytes({0x06, CivModeByte(radioMode)}); };
    auto modeWithFilter = [&](int radioMode) {
        // Without a filter both frames are the same, which CivSendModeWithFilter recognises and
        // does not repeat.
        return filterByte < 0 ? modeAlone(radioMode) : Bytes({0x06, CivModeByte(radioMode), quint8(filterByte)});
    };

    const bool stale = IsStale();
    const bool full = stale || rxMode != Settings.RxMode || txMode != Settings.TxMode || int(split) != Settings.Split ||
                      rxVfo != Settings.RxVfo || txVfo != Settings.TxVfo;
    // Kept apart from `full`, so that a new filter alone does not resend the VFO and split
    // commands.
    const bool filterResend = stale || filters_ != Settings.FilterSent;
    const int capability = Settings.Capability;
    const bool mainSub = capability & 128;
    const bool hasVfoAB = capability & 64;
    const bool filterInMode = capability & 16;
    const int frequencyBytes = (capability & 7) == 4 ? 4 : 5;
    auto setFrequency = [&](double kHz) { CivSend(char(0x05) + CivFrequencyBytes(kHz, frequencyBytes)); };
    auto sendReceiveMode = [&] {
        if (filterInMode)
            CivSendModeWithFilter(modeWithFilter(rxMode), modeAlone(rxMode));
        else
            CivSend(modeAlone(rxMode));
    };

    if (memory) {
        // Channel and mode are set once; a plain retune on the same channel needs the frequency
        // and the write below.
        if (full) {
            CivSend(Bytes({0x08}));
            CivSend(Bytes({0x08, quint8(channel)}));
            sendReceiveMode();
        }
        setFrequency(rx);
        // Writes the new frequency into the channel.
        CivSend(Bytes({0x09}));
    } else if (split) {
        // The transmit side is set first so that the radio ends on the receive side. With main and
        // sub receivers the same swap goes there and back, so the two commands have to stay
        // paired.
        CivSend(mainSub ? Bytes({0x07, 0xB0}) : Bytes({0x07, 0x01}));
        if (full)
            CivSend(modeAlone(txMode));
        setFrequency(tx);
        CivSend(mainSub ? Bytes({0x07, 0xB0}) : Bytes({0x07, 0x00}));
        if (full)
            sendReceiveMode();
        setFrequency(rx);
    } else {
        if (full) {
            if (hasVfoAB)
                CivSend(rxVfo == "A" ? Bytes({0x07, 0x00}) : Bytes({0x07, 0x01}));
            if (!filterInMode) {
                CivSend(modeAlone(rxMode));
            } else if (model == ModelWithFunctions) {
                CivSend(modeAlone(rxMode));
                CivSend(Bytes({0x1A, 0x06, 0x01}));
            } else {
                CivSendModeWithFilter(modeWithFilter(rxMode), modeAlone(rxMode));
            }
        }
        if (filterResend && filterInMode) {
            if (model != ModelWithFunctions) {
                CivSend(modeWithFilter(rxMode));
            } else {
                // The chosen width applies at a centre tone of 1500. With filter 1 that sends
                // 0x11; at another tone, or without a driver, 0x28 goes out.
                const int centerTone = Driver ? Driver->CenterTone.load() : 0;
                CivSend(Bytes({0x1A, 0x03, centerTone == 1500 ? width : quint8(0x28)}));
            }
        }
        setFrequency(rx);
    }
    FrequencyPollTime = ProgramNow();
    if (full) {
        // Split is switched after both sides have their frequency and mode.
        CivSend(split ? Bytes({0x0F, 0x01}) : Bytes({0x0F, 0x00}));
        LastFullSettingsTime = ProgramNow();
    }
    // Records what was sent, whatever the radio answered, as the basis for the comparisons in the
    // next call.
    Settings.RxMode = rxMode;
    Settings.TxMode = txMode;
    Settings.ModeSent = rxMode;
    Settings.RxVfo = rxVfo;
    Settings.TxVfo = txVfo;
    Settings.VfoSent = rxVfo;
    Settings.Split = split ? 1 : 0;
    Settings.FilterSent = filters_;
}

// Reads the signal and power meters, and the frequency when due. A level of -1 means no reading.
void TRadioControlThread::CivMeters(bool frequencyDue)
{
    auto reading = [this](quint8 sub, bool& unsupported) -> double {
        CivSend(Bytes({0x15, sub}));
        // A refusal marks the meter as unsupported and it is not asked again until CivSetUp runs;
        // silence gives -1 but leaves it in use.
        if (Nak) {
            unsupported = true;
            return -1;
        }
        const QByteArray& reply = LastReply;
        // LastReply is checked against this very query before use, so another frame is not read as
        // a level.
        if (!IsControllerFrame(reply) || reply.size() < 7 || quint8(reply.at(4)) != 0x15 || quint8(reply.at(5)) != sub)
            return -1;
        // Six bytes lead and one ends the frame: in a reply of 9 bytes the two at index 6 and 7
        // are the reading.
        return CivMeterReading(reply.mid(6, reply.size() - 7));
    };
    if (!SignalUnsupported)
        SignalLevel = reading(0x02, SignalUnsupported);
    else
        SignalLevel = -1;
    if (!PowerUnsupported)
        PowerLevel = reading(0x11, PowerUnsupported);
    else
        PowerLevel = -1;
    if (frequencyDue) {
        FrequencyPollTime = ProgramNow();
        CivSend(Bytes({0x03}));
        if (IsControllerFrame(LastReply) && LastReply.size() > 6 && quint8(LastReply.at(4)) == 0x03) {
            const qint64 hz = CivFrequencyHz(LastReply.mid(5, LastReply.size() - 6));
            // A negative result marks an unreadable answer, and the last known frequency is kept.
            if (hz >= 0)
                RadioRxKHz = double(hz) / 1000;
        }
    }
}

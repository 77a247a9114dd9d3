// The Yaesu five-byte CAT families ("Yaesu", "Yaesu-600", "Yaesu-817", "Yaesu-8x7") and the TenTec
// Orion and Jupiter families of the transceiver control thread. None of these radios answers: each
// command is written and followed by the fixed wait.

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "NumberText.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// Opcodes of the "Yaesu" and "Yaesu-600" families. OpMode takes its mode byte in P4, while
// Op817Mode below takes it in P1.
constexpr quint8 OpSplit = 0x01, OpSelectVfo = 0x05, OpMode = 0x0C, OpFrequency = 0x0A, OpTransmitFrequency = 0x8A;
constexpr quint8 Op817LockOn = 0x00, Op817LockOff = 0x80, Op817SplitOn = 0x02, Op817SplitOff = 0x82,
                 Op817Swap = 0x81, Op817ClarifierOff = 0x85, Op817Mode = 0x07, Op817Frequency = 0x01;

// A command whose only argument, if it has one, travels in P4, the byte just before the opcode.
QByteArray Op(quint8 opcode, quint8 p4 = 0)
{
    return YaesuCommand(0, 0, 0, p4, opcode);
}

}  // namespace

// Decides whether mode, split and the like go out again or the frequency alone is enough. The
// frequency is not compared, since the callers send it every time.
bool TRadioControlThread::CatFullSendNeeded(int mode, bool split) const
{
    return IsStale() || mode != Settings.ModeSent || filters_ != Settings.FilterSent || int(split) != Settings.Split ||
           vfo_ != Settings.VfoSent;
}

// Called after the commands are written, so that the next CatFullSendNeeded compares with what was
// sent. Pass the mode actually used, which can differ from mode_. The time of the last full send
// stays as it was when only the frequency went out.
void TRadioControlThread::CatStoreSettings(bool full, int mode, bool split)
{
    FrequencyPollTime = ProgramNow();
    if (full)
        LastFullSettingsTime = ProgramNow();
    Settings.ModeSent = Settings.RxMode = Settings.TxMode = mode;
    Settings.FilterSent = filters_;
    Settings.VfoSent = vfo_;
    Settings.Split = split ? 1 : 0;
    Settings.RadioType = RadioType;
}

void TRadioControlThread::CatSend(const QByteArray& command)
{
    SendCommand(command, true, true);
}

quint8 TRadioControlThread::YaesuModeByte(TTrxFamily family, int mode) const
{
    const bool narrow = filters_ == 1;
    const bool is817 = family == TTrxFamily::Yaesu817 || family == TTrxFamily::Yaesu8x7;
    // The configured byte of USB, LSB, FSK or AFSK; the FT-817 uses its data mode for all four.
    auto configured = [&](int index, quint8 fallback) -> quint8 {
        // Comes before the lookup, so ModeCommands has no effect for this family.
        if (family == TTrxFamily::Yaesu817)
            return 0x0A;
        int value = 0;
        // Only the first two characters count, read as hex. An empty or unreadable entry gives the
        // fallback.
        const QByteArray text = TrimBlanks(ModeCommands[index]).left(2);
        if (!text.isEmpty() && TryHexToInt(text, value))
            return quint8(value);
        return fallback;
    };
    // Used for modes 4 and 5 when nothing usable is configured. Only "Yaesu-600" has a separate
    // narrow byte here.
    const quint8 dataFallback =
        family == TTrxFamily::Yaesu600 ? (narrow ? 0x0E : 0x08) : is817 ? 0x0A : 0x00;
    // The FT-817, FT-857 and FT-897 have no narrow CW or AM byte: CW is 0x02, AM 0x04 (0x00 is LSB).
    switch (mode) {
    case 1:
        if (family == TTrxFamily::Yaesu600)
            return 0x02;
        return is817 ? 0x02 : (narrow ? 0x03 : 0x02);
    case 2:
        return configured(0, 0x01);
    case 3:
        return configured(1, 0x00);
    case 4:
        return configured(2, dataFallback);
    case 5:
        return configured(3, dataFallback);
    case 6:
        if (family == TTrxFamily::Yaesu600)
            return 0x04;
        return is817 ? 0x04 : (narrow ? 0x05 : 0x04);
    default:
        return 0x00;
    }
}

// Sends the frequency to the selected VFO, least significant pair first: 14070 kHz goes out as 00
// 70 40 01 0A. In split, VFO 1 gets the transmit and VFO 0 the receive frequency, whatever vfo_
// says.
void TRadioControlThread::YaesuFrequency(double rx, double tx)
{
    int mode = mode_;
    NegativeMeansLsb(rx, tx, mode);
    // No transmit frequency means simplex, and so does one equal to the receive frequency.
    if (tx == 0)
        tx = rx;
    const bool split = rx != tx;
    const bool full = CatFullSendNeeded(mode, split);
    const QByteArray modeCommand = Op(OpMode, YaesuModeByte(TTrxFamily::Yaesu, mode));
    if (split) {
        if (full)
            CatSend(Op(OpSplit, 1));
        // Sent even when the settings are unchanged, because the frequency command names no VFO.
        // The receive side comes last, so the radio is left on VFO 0.
        CatSend(Op(OpSelectVfo, 1));
        if (full)
            CatSend(modeCommand);
        CatSend(YaesuBcdFrequency(tx, true) + char(OpFrequency));
        CatSend(Op(OpSelectVfo, 0));
        if (full)
            CatSend(modeCommand);
        CatSend(YaesuBcdFrequency(rx, true) + char(OpFrequency));
    } else {
        CatSend(Op(OpSelectVfo, vfo_ == "A" ? 0 : 1));
        if (full) {
            CatSend(modeCommand);
            CatSend(Op(OpSplit, 0));
        }
        CatSend(YaesuBcdFrequency(rx, true) + char(OpFrequency));
    }
    CatStoreSettings(full, mode, split);
}

// This family has separate opcodes for receive and transmit, so no VFO is selected. Both are
// written in simplex too, which keeps the transmit frequency in step. A negative frequency is
// refused before anything is sent or stored.
void TRadioControlThread::Yaesu600Frequency(double rx, double tx)
{
    if (rx < 0) {
        SetError(QByteArrayLiteral("Attempt to output negative frequency"));
        return;
    }
    if (tx == 0)
        tx = rx;
    const bool split = rx != tx;
    const bool full = CatFullSendNeeded(mode_, split);
    if (full)
        CatSend(Op(OpMode, YaesuModeByte(TTrxFamily::Yaesu600, mode_)));
    CatSend(YaesuBcdFrequency(rx, true) + char(OpFrequency));
    CatSend(YaesuBcdFrequency(tx, true) + char(OpTransmitFrequency));
    CatStoreSettings(full, mode_, split);
}

void TRadioControlThread::Yaesu817Frequency(double rx, double tx)
{
    if (rx < 0) {
        SetError(QByteArrayLiteral("Attempt to output negative frequency"));
        return;
    }
    const TTrxFamily family = TrxFamilyOf(RadioType);
    // Runs on the first call after a change of radio type; CatStoreSettings records the type at
    // the end, so later calls skip it. The list is emptied first so that it holds no commands for
    // the previous radio.
    if (!TextEquals(Settings.RadioType, RadioType)) {
        RestoreCommands.clear();
        if (LockDial) {
            CatSend(Op(Op817LockOn));
            RestoreCommands += Op(Op817LockOff);
        }
    }
    if (tx == 0)
        tx = rx;
    const bool split = rx != tx;
    const bool full = CatFullSendNeeded(mode_, split);
    const QByteArray modeCommand = YaesuCommand(YaesuModeByte(family, mode_), 0, 0, 0, Op817Mode);
    if (split) {
        if (full)
            CatSend(Op(Op817SplitOn));
        // The swap only toggles between the two VFOs, so it must be sent in pairs. The first
        // brings up the VFO for the transmit frequency, the second returns to the receive one.
        // Leaving one out would put the following frequencies in the wrong VFOs.
        CatSend(Op(Op817Swap));
        if (full)
            CatSend(modeCommand);
        // This family takes the most significant pair first: 14100 kHz goes out as 01 41 00 00 01.
        CatSend(YaesuBcdFrequency(tx, false) + char(Op817Frequency));
        CatSend(Op(Op817Swap));
        if (full) {
            CatSend(modeCommand);
            CatSend(Op(Op817ClarifierOff));
        }
        CatSend(YaesuBcdFrequency(rx, false) + char(Op817Frequency));
    } else {
        if (full) {
            CatSend(modeCommand);
            CatSend(Op(Op817SplitOff));
            CatSend(Op(Op817ClarifierOff));
        }
        CatSend(YaesuBcdFrequency(rx, false) + char(Op817Frequency));
    }
    CatStoreSettings(full, mode_, split);
}

// Sends a text command with the frequency in MHz, so 14070 kHz becomes 14.07. Filter, VFO and
// split play no part in the choice of a full send, and split is stored as off.
void TRadioControlThread::OrionFrequency(double rx)
{
    int mode = mode_;
    double unused = 0;
    NegativeMeansLsb(rx, unused, mode);
    const bool full = IsStale() || mode != Settings.ModeSent;
    if (full) {
        // Indexed by mode. A null entry, as for mode 5, sends no mode command, yet the mode is
        // still stored as sent.
        static const char* const commands[7] = {nullptr, "*RMM3", "*RMM0", "*RMM1", "*RMM6", nullptr, "*RMM4"};
        const char* command = (mode >= 1 && mode <= 6) ? commands[mode] : nullptr;
        if (command)
            CatSend(QByteArray(command) + '\r');
    }
    CatSend("*AF" + FloatToFixedWidth(9, 4, rx / 1000) + '\r');
    CatStoreSettings(full, mode, false);
}

void TRadioControlThread::JupiterFrequency(double rx)
{
    int mode = mode_;
    double unused = 0;
    NegativeMeansLsb(rx, unused, mode);
    const bool full = IsStale() || mode != Settings.ModeSent;
    if (full) {
        static const char* const commands[7] = {nullptr, "*M33", "*M11", "*M22", nullptr, nullptr, "*M00"};
        const char* command = (mode >= 1 && mode <= 6) ? commands[mode] : nullptr;
        if (command)
            CatSend(QByteArray(command) + '\r');
    }
    // The frequency goes out as a 32-bit binary number in Hz, highest byte first: 14070 kHz is
    // 14070000 Hz, or 00 D6 B0 F0. It follows the text of vfo_ directly.
    const quint32 hz = quint32(std::llround(rx * 1000));
    QByteArray frequency;
    for (int shift = 24; shift >= 0; shift -= 8)
        frequency += char((hz >> shift) & 0xFF);
    CatSend('*' + vfo_ + frequency + '\r');
    CatStoreSettings(full, mode, false);
}

/*
 * Turns the texts and choices of a frequency window into a command for the radio thread, and
 * stores such settings as lines of an ini section. FrequencyCommandFor does the arithmetic and the
 * range check, and QueueFrequencyCommand passes on only a command that came through with Send set.
 * Stepping and command building read numbers through the same parser, so both accept a decimal
 * comma. Memory entries are slash-separated texts kept under numbered keys, and the first empty
 * key ends a group.
 */
#include "FrequencyControlRules.h"

#include "IniFile2.h"
#include "NumberText.h"
#include "RadioControlThread.h"

#include <cmath>

namespace {

const QByteArray FrequencyControlRulesSection = QByteArray(FrequencyControlSection);

// Keys count from 1 within a group: group "X" gives "X.1", "X.2" and so on.
QByteArray EntryKey(const QByteArray& group, int n)
{
    return group + '.' + QByteArray::number(n);
}

}  // namespace

// Spaces around the number are ignored and "14105,5" reads as 14105.5. On false, value is left
// untouched.
bool ParseKHzText(const QByteArray& text, double& value)
{
    const QByteArray t = CommaDecimalToPoint(text.trimmed());
    if (!IsFloatText(t))
        return false;
    value = StrToFloatDefault(t, false, 0);
    return true;
}

TFrequencyCommand FrequencyCommandFor(const TFrequencyBoxes& boxes)
{
    TFrequencyCommand command;
    double rx = 0;
    if (!ParseKHzText(boxes.Rx, rx))
        return command;
    int offsetHz = 0;
    // The offset is typed in whole Hz while the frequencies are in kHz; text that is no integer
    // counts as 0.
    double offset = TryStrToInt(boxes.Offset.trimmed(), offsetHz) ? offsetHz / 1000.0 : 0;
    // USB subtracts the offset, the other modes add it: 14105.0 with 1500 gives 14103.5 in USB and
    // 14106.5 in LSB.
    if (boxes.Mode == TControlMode::USB)
        offset = -offset;
    command.Rx = rx + offset;
    double tx = 0;
    if (!boxes.Duplex)
        command.Tx = command.Rx;
    else if (ParseKHzText(boxes.Tx, tx))
        command.Tx = tx + offset;
    // Checked after the offset is applied. A Tx of 0 passes, but any other value must lie above
    // 500 kHz like Rx. Returning here leaves Send unset, so the command is not queued.
    if (!(command.Rx > 500) || !(command.Tx == 0 || command.Tx > 500))
        return command;
    switch (boxes.Mode) {
    case TControlMode::USB: command.RadioMode = 2; break;
    case TControlMode::LSB: command.RadioMode = 3; break;
    case TControlMode::FSK: command.RadioMode = 4; break;
    case TControlMode::AFSK: command.RadioMode = 5; break;
    case TControlMode::CW: command.RadioMode = 1; break;
    case TControlMode::AM: command.RadioMode = 6; break;
    case TControlMode::None: break;
    }
    command.Filters = boxes.Filter == TControlFilter::Narrow ? 1 : boxes.Filter == TControlFilter::Wide ? 3 : 2;
    command.DialOffset = boxes.Mode == TControlMode::FSK || boxes.Mode == TControlMode::AFSK;
    command.Vfo = boxes.Vfo.trimmed();
    command.Send = true;
    return command;
}

bool QueueFrequencyCommand(TRadioControlThread& thread, const TFrequencyCommand& command)
{
    if (!command.Send || thread.ControlMode == 0)
        return false;
    // A negative RadioMode leaves the radio's mode as it is.
    if (command.RadioMode >= 0)
        thread.SetRadioMode(command.RadioMode);
    thread.SetRadioFilters(command.Filters);
    // The window's VFO or memory channel goes with its command; the terminal's commands keep the
    // configured one.
    thread.QueueFrequency(command.DialOffset, command.Rx, command.Tx, command.Vfo);
    return true;
}

// Text that is no number comes back unchanged. Otherwise the result keeps the decimals typed, or
// gets more when the step needs them.
QByteArray StepFrequencyText(const QByteArray& text, double stepKHz, bool up)
{
    double value = 0;
    if (!ParseKHzText(text, value))
        return text;
    value += up ? stepKHz : -stepKHz;
    const QByteArray t = CommaDecimalToPoint(text.trimmed());
    const qsizetype point = t.indexOf('.');
    int decimals = point < 0 ? 0 : int(t.size() - point - 1);
    // The limits lie just below 1, 0.1 and 0.01, so a step of exactly 0.1 asks for one decimal.
    // "14105" stepped up by 0.01 passes the first two tests and becomes "14105.01".
    if (stepKHz < 0.9)
        decimals = std::max(decimals, 1);
    if (stepKHz < 0.09)
        decimals = std::max(decimals, 2);
    if (stepKHz < 0.009)
        decimals = std::max(decimals, 3);
    return FloatToTextDecimals(decimals, value).trimmed();
}

QByteArray MemoryEntryFor(const TFrequencyBoxes& boxes)
{
    QByteArray mode;
    switch (boxes.Mode) {
    case TControlMode::LSB: mode = "LSB"; break;
    case TControlMode::FSK: mode = "FSK"; break;
    case TControlMode::AFSK: mode = "AFSK"; break;
    case TControlMode::CW: mode = "CW"; break;
    case TControlMode::AM: mode = "AM"; break;
    default: mode = "USB"; break;
    }
    const QByteArray filter = boxes.Filter == TControlFilter::Narrow ? QByteArrayLiteral("Nar")
                              : boxes.Filter == TControlFilter::Wide ? QByteArrayLiteral("Wide")
                                                                     : QByteArray();
    // Field order is Rx, Tx, mode, VFO, filter, as in "14105.0//USB/A/Nar". The empty Tx marks
    // simplex when the entry is read back. The offset is not stored.
    return boxes.Rx + '/' + (boxes.Duplex ? boxes.Tx : QByteArray()) + '/' + mode + '/' + boxes.Vfo + '/' + filter;
}

TFrequencyBoxes BoxesForMemoryEntry(const QByteArray& entry, const QByteArray& offset)
{
    const QByteArrayList f = entry.split('/');
    // A missing field reads as empty, so a bare "14105" loads as simplex, USB, normal filter.
    auto field = [&](int i) { return i < f.size() ? f[i] : QByteArray(); };
    TFrequencyBoxes boxes;
    boxes.Rx = field(0);
    boxes.Tx = field(1);
    boxes.Duplex = !boxes.Tx.isEmpty();
    const QByteArray mode = field(2);
    boxes.Mode = mode == "LSB"    ? TControlMode::LSB
                 : mode == "FSK"  ? TControlMode::FSK
                 : mode == "AFSK" ? TControlMode::AFSK
                 : mode == "CW"   ? TControlMode::CW
                 : mode == "AM"   ? TControlMode::AM
                                  : TControlMode::USB;
    boxes.Vfo = field(3);
    const QByteArray filter = field(4);
    boxes.Filter = filter == "Nar" ? TControlFilter::Narrow : filter == "Wide" ? TControlFilter::Wide : TControlFilter::Normal;
    boxes.Offset = offset;
    return boxes;
}

QByteArrayList LoadFrequencyGroup(const TIniFile2& ini, const QByteArray& group)
{
    QByteArrayList entries;
    for (int n = 1;; ++n) {
        const QByteArray value = ini.ReadString(FrequencyControlRulesSection, EntryKey(group, n), QByteArray());
        if (value.isEmpty())
            break;
        entries << value;
    }
    return entries;
}

// Entries must not be empty, since loading stops at the first empty value; those of MemoryEntryFor
// always hold their slashes.
void SaveFrequencyGroup(TIniFile2& ini, const QByteArray& group, const QByteArrayList& entries)
{
    int n = 1;
    for (const QByteArray& entry : entries)
        ini.WriteString(FrequencyControlRulesSection, EntryKey(group, n++), entry);
    // Blanks what a longer earlier list left behind: saving 3 entries over 5 empties keys 4 and 5,
    // which would otherwise load again.
    while (!ini.ReadString(FrequencyControlRulesSection, EntryKey(group, n), QByteArray()).isEmpty())
        ini.WriteString(FrequencyControlRulesSection, EntryKey(group, n++), QByteArray());
}

/*
 * Replays captured sentences in step with program time. Load puts the whole file in Lines, and
 * each call of Step then returns the sentences that have come due, keeping its place in Index and
 * Offset between calls. Reaching the end without looping goes through Stop, which empties the
 * state, so another run needs Load again.
 */
#include "NmeaSimulator.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "NmeaFields.h"
#include "TextUtils.h"

TDateTime SimLineTime(const QByteArray& text)
{
    const QByteArray trimmed = TrimBlanks(text);
    const qsizetype blank = trimmed.indexOf(' ');
    const QByteArray first = blank < 0 ? trimmed : trimmed.left(blank);
    if (!first.contains('/')) {
        bool ok = false;
        // A TDateTime counts days, so 43200000 ms gives 0.5. Zero, negative and unreadable counts
        // give 0, which Step takes as untimed.
        const double ms = first.toDouble(&ok);
        return ok && ms > 0 ? ms / 86400000.0 : 0;
    }
    return ParseDateTimeText(trimmed);
}

bool TNmeaSimulator::Load(const QByteArray& file)
{
    Stop();
    QByteArrayList lines;
    if (!ReadFileToStrings(file, &lines) || lines.isEmpty())
        return false;
    Lines = lines;
    Running = true;
    return true;
}

void TNmeaSimulator::Stop()
{
    Lines.clear();
    Index = 0;
    Offset = 0;
    StepRequested = false;
    Running = false;
}

TNmeaSimulator::TStep TNmeaSimulator::Step(TDateTime now, bool paused, bool loop)
{
    TStep step;
    if (!Running)
        return step;
    if (Index >= Lines.size()) {
        Stop();
        step.Stopped = true;
        return step;
    }
    if (paused && !StepRequested)
        return step;
    for (int n = 0; n < SimLinesPerTick && Running; ++n) {
        QByteArray line = Lines.at(Index);
        step.LastLine = line;
        qsizetype p = line.indexOf('$');
        if (p < 0)
            p = line.indexOf('!');
        TDateTime time = 0;
        QByteArray timeText;
        if (p >= 1) {
            timeText = TrimBlanks(line.left(p));
            if (timeText.endsWith(':'))
                timeText.chop(1);
            time = SimLineTime(timeText);
            line = line.mid(p);
        }
        // The first timed line fixes the offset and is therefore due at once; later lines keep
        // their recorded distance from it.
        if (Offset == 0 && time > 0)
            Offset = now - time;
        // Index has not moved yet, so the next tick tries this same line again.
        if (time != 0 && now < time + Offset)
            break;  // not yet due
        step.TimeText = timeText;
        if ((line.startsWith('$') || line.startsWith('!')) && CheckNmeaChecksum(line))
            step.Sentences.append(line);
        ++step.Played;
        ++Index;
        if (Index >= Lines.size()) {
            if (loop) {
                Index = 0;
            } else {
                // Stop also clears Running, which ends the loop before Lines.at could run on the
                // emptied list.
                Stop();
                step.Stopped = true;
            }
        }
        StepRequested = false;
        if (time == 0)
            break;  // one untimed line per tick
    }
    return step;
}

#pragma once
// The data input window's simulator: replays a captured NMEA file ("yyyy/mm/dd hh:nn:ss" or a
// millisecond count in front of each sentence, as the window's capture writes them, or bare
// sentences) at the pace it was recorded. Main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

// The time of a replay line's time text: a millisecond count when its first word holds no "/",
// else a date and time; 0 when it cannot be read.
TDateTime SimLineTime(const QByteArray& text);

inline constexpr int SimLinesPerTick = 6;

class TNmeaSimulator
{
public:
    QByteArrayList Lines;
    int Index = 0;            // the next line
    TDateTime Offset = 0;     // program time minus recorded time; 0 until the first timed line
    bool StepRequested = false;
    bool Running = false;

    // Reads the file's lines and starts; false (not running) when it cannot be read or is empty.
    bool Load(const QByteArray& file);
    void Stop();

    struct TStep {
        QByteArrayList Sentences;  // played sentences with a valid checksum, in order
        int Played = 0;            // lines played in this tick
        QByteArray TimeText;       // the time text of the last played line
        QByteArray LastLine;       // the last line looked at
        bool Stopped = false;      // the end was reached without looping
    };
    // One tick (up to six lines): a line is played when it has no time or its time has come; a line
    // without time, or one not yet due, ends the tick. While paused only a requested step plays.
    TStep Step(TDateTime now, bool paused, bool loop);
};

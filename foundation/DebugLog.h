#pragma once
// The program's debug log: one queue of finished lines that any thread may add to, appended to the
// log file by FlushDebugLog (the main timer each tick, or a caller asking for a flush). Lines are
// "yyyy/mm/dd hh:nn:ss message", each followed by CR LF in the file.
//
// Levels: 0 always written, 1 normal (DebugLog), 2 caught failures, 3 catalog and radio notes,
// 5 modem commands, 9 cipher and deleted twins, 10 link disconnect details, 19 start-up steps
// (flushed at once), 20 per-tick detail. A line is kept when its level is at most DebugLevel.
//
// Thread use: every function may be called from any thread. Flushes are serialised: each queued
// line reaches the file exactly once, in queue order.

#include <QByteArray>

#include <atomic>

#include "ProgramClock.h"

// Threshold of the debug log; 0 until start-up sets it.
extern std::atomic<int> DebugLevel;

inline constexpr char DebugLogFileBaseName[] = "Debug.log";
inline constexpr char StartupLogFileBaseName[] = "Startup.log";

// Full path of the log file. While it is empty nothing is queued.
QByteArray DebugLogFileName();
void SetDebugLogFileName(const QByteArray& fileName);

// Queues LogTimeStamp(false, true, 0) + message when level <= DebugLevel; with flush, then flushes
// in the calling thread.
void WriteDebugLog(int level, const QByteArray& message, bool flush = false);
// WriteDebugLog at level 1 without flush.
void DebugLog(const QByteArray& message);
// Queues a finished line as it is (no stamp), only while a log file is set.
void QueueDebugLogLine(const QByteArray& line);
// Appends queued lines to the file, oldest first, one open-append-close per line, for at most about
// 5 seconds (monotonic clock). Without force the first failed append ends the call; with force a
// failing line is retried until the time is up. Lines not written stay queued, in order.
void FlushDebugLog(bool force = false);
// Number of lines waiting in the queue.
int QueuedDebugLogLines();
// Drops every queued line (tests, and a change of log file at start-up).
void ClearDebugLogQueue();

// "yyyy/mm/dd hh:nn:ss" of the time (0 = now) plus ".zzz" when asked; without the date only the
// time part; one blank appended in every case.
QByteArray LogTimeStamp(bool withMilliseconds, bool withDate, TDateTime time = 0);

// Command-line switch "debuglevel20": level 20, log file programFolder + "Startup.log", and the
// line "Set debug level=20" at level 20, flushed.
void StartStartupLog(const QByteArray& programFolder);

// --- Trace log ------------------------------------------------------------------------------
// The trace queue does not exist unless CreateTraceQueue is called; without it AddTraceLine and
// FlushTraceLog do nothing (the delivered program never creates it).

void AddTraceLine(const QByteArray& message);
// With replace: the queue becomes the file's whole content (plain), cleared only when that write
// worked. Without: the lines are taken out and appended (put back at the front when that fails).
void FlushTraceLog(const QByteArray& fileName, bool replace);
void CreateTraceQueue();
void FreeTraceQueue();
bool TraceQueueExists();
int QueuedTraceLines();

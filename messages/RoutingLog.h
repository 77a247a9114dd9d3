#pragma once
// The two routing logs: "Router.log", one line per routing call (the call's log text with the
// notes its rules added), and "Posting.log", the trace of posting-list lookups (LogRouting on).
// Lines wait in a queue under the logs' own lock and are appended to the file at once; a failed
// append keeps them queued for the next write. Any thread may call these.

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>

class TMail;

// User setting [Router] "Log File"; when still empty at the first write it becomes LogsFolder +
// "Router.log". Set on the main thread at start-up.
extern QByteArray RouterLogFile;
// User setting [Router] "Log Level" (default 2): notes of a higher level are not recorded.
extern std::atomic<int> RouterLogLevel;
// User setting [Settings] "Log Routing" (default off): write "Posting.log".
extern std::atomic<bool> LogRouting;

inline constexpr char RouterLogBaseName[] = "Router.log";
inline constexpr char PostingLogBaseName[] = "Posting.log";

// Reads the three settings above from UserIni (start-up, after the folders are known).
void ReadRouterLogSettings();

// Appends the text to the call's log text ("; " between) when RouterLogLevel is at least the level.
void AddRouterNote(int level, const QByteArray& text, QByteArray& logText);

// The router-log line of one routing call: time stamp, 2 x depth - 1 blanks (1 to 20), "MID: "
// and X-MID (else "Message-ID: " and the Message-ID; "(nil message)" without a message), "; " and
// the log text. Nothing for an empty log text; the log text is cleared.
void WriteRouterLogEntry(TMail* message, QByteArray& logText, int depth);

// Appends the lines, each after a time stamp and a blank, to LogsFolder + "Posting.log".
void WritePostingLog(const QByteArrayList& lines);

// Lines waiting for a failed append to be retried (tests).
int QueuedRouterLogLines();
int QueuedPostingLogLines();
// Drops the queued lines and empties RouterLogFile (tests).
void ResetRoutingLogs();

#pragma once
// The end of the program without the window: whether the main window may close, the shutdown
// sequence (threads first, then module and message windows, then the settings the start-up read,
// temporary files and the debug log), and the rules of the session-end and close requests and of
// the new-mail notification. Main thread only.

#include "MainWindowSeams.h"

#include <QByteArray>

#include <atomic>

// The close request of another copy (the "Close" switch) has arrived once.
extern std::atomic<bool> CloseMessageReceived;

// The question before closing is asked when nothing else asked for the close (session end, another
// copy), the start completed, and a server window is open in server mode.
bool CloseNeedsConfirmation(bool startAborted, bool anyServerWindowOpen);
// FormCloseQuery: asks when needed; true when the close may go ahead.
bool MainCloseQuery(TMainWindowSeams& seams, bool startAborted);

// The worker threads in stop order with their time-outs and the line logged on a time-out.
struct TThreadStopRule {
    TWorkerThread Thread;
    int TimeoutMs;
    const char* TimeoutLine;
};
const TThreadStopRule* ThreadStopRules(int& count);
// Stops every thread (the dial-up thread through the dialer itself); returns how many timed out.
int StopWorkerThreads(TMainWindowSeams& seams);
// Closes the open module windows in their shutdown order, then the other windows.
void CloseModuleWindows(TMainWindowSeams& seams);

// The settings written at shutdown (steps 7 to 13 and 16 of the sequence).
void SaveShutdownSettings();
// Temporary files: the per-user "Temp/" tree entirely, FileTempFolder's files older than 3 days.
void CleanTemporaryFolders();

// The whole FormClose sequence.
void RunMainFormClose(TMainWindowSeams& seams);
// FormDestroy: frees what the main window owns.
void RunMainFormDestroy();

// --- Requests from outside ----------------------------------------------------------------------

// Each returns true when the main window must be closed now.
bool OnSessionEndQuery();                  // the desktop session asks to end
bool OnSessionEnd(bool ending);            // the session ends (or the end was cancelled)
bool OnCloseRequest();                     // another copy asked this one to close

// The new-mail file opens at most once every 10 seconds.
class TNewMailOpener
{
public:
    // True when the file must be opened now (and remembers the time).
    bool ShouldOpen(TDateTime now, const QByteArray& fileName);

private:
    TDateTime lastOpen_ = 0;
};

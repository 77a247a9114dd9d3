#pragma once
// Housekeeping: THousekeepingThread cleans the message folders in the background in passes of
// growing levels and saves the changed message lists on every pass.
//
//   level 0  message lists and the routed-copy list saved ("Index saved")
//   level 1  orphan entries, new files and coding of the busy folders, old transfer files of the
//            Inbox and Outbox ("Dusting finished")
//   level 2  the same for the saved folders, orphaned attachments, temporary, log and capture
//            files ("Housekeeping finished")
//   level 3  also the AutoSave rules
//
// The folders are the store's folder globals (StoreFolders.h, FilesFolder/FileTempFolder of
// Mail.h) and UserRootPath; a folder that is not set or does not exist is skipped.
//
// Threads: the main window makes the one thread, sets Settings (SetSettings, any time), ShowStatus
// and the pauses before Resume, asks for passes with StartRun and stops it with StopAndWait before
// destroying it (the destructor does so too). Status texts are handed to ShowStatus on this thread;
// the window posts them to itself. The file work goes through the shared store (SharedMsgList, the
// router seam, the message file operations), which is safe from any thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"
#include "ProgramClock.h"

class TIniFile2;

inline constexpr char HousekeepingSection[] = "Housekeeping";
inline constexpr char HousekeepingLogFileKey[] = "LogFile";
inline constexpr char HousekeepingLogDaysKey[] = "Log Files Max Days";
inline constexpr char HousekeepingCaptureDaysKey[] = "Capture Files Max Days";
inline constexpr char HousekeepingCheckAttachmentsKey[] = "Check Attachments";
inline constexpr char HousekeepingRuleKey[] = "Rule";  // "Rule1", "Rule2", ...
inline constexpr char HousekeepingRecentContactsKey[] = "Recent Contacts Max Days";

// Program time of the last pass (0 before the first).
extern std::atomic<double> LastHousekeepingRun;

struct THousekeepingSettings {
    QByteArray LogFile;       // a name without a folder lies in LogsFolder; empty: no log
    int LogDays = 14;         // 0: log files are not cleaned
    double CaptureDays = 0;   // 0: capture files are not cleaned
    bool CheckAttachments = true;
    QByteArrayList Rules;     // AutoSave rules, in order
};
// [Housekeeping] of the settings file; rules "Rule1", "Rule2", ... up to the first missing one.
THousekeepingSettings ReadHousekeepingSettings(const TIniFile2& ini);

// One AutoSave rule: "folder,status,days,action[,path]" (";" also separates; a field in 0x93 ...
// 0x94 may hold the separator).
struct TAutoSaveRule {
    QByteArray Folder;  // absolute, with "/"
    QByteArray Status;  // empty: any status
    int Days = 0;
    QByteArray Action;  // "Delete", "Save" or "Move" as written
    QByteArray Path;    // Move: target folder with "/" (date placeholders kept), or ending "/*.ext"
};
// A folder name is taken under UserRootPath unless it is absolute ("/..."); a leading "\" means the
// user root. False when the rule has no folder or no action, or its days are not a whole number
// of at least 0 (blank included).
bool ParseAutoSaveRule(const QByteArray& text, TAutoSaveRule& rule);
// The Move target of a rule for a message date: every "%format%" replaced by the date in that
// format; a path ending in "*.ext" gives the extension (with the dot) and is cut before the "*".
void AutoSaveTarget(const QByteArray& path, TDateTime date, QByteArray& folder, QByteArray& extension);
// A log file's lines from the first one stamped at or after `since` (first 19 characters
// "yyyy/mm/dd hh:nn:ss"); lines without a stamp go with the line before them. Empty when no line
// is recent enough.
int FirstRecentLogLine(const QByteArrayList& lines, TDateTime since);

class THousekeepingThread : public QThread
{
public:
    THousekeepingThread();  // not started: Resume starts it
    ~THousekeepingThread() override;
    THousekeepingThread(const THousekeepingThread&) = delete;
    THousekeepingThread& operator=(const THousekeepingThread&) = delete;

    // --- Set before Resume ---
    std::function<void(const QByteArray& text)> ShowStatus;
    int TaskPauseMs = 1000;    // after each task that touches files
    int NewFilePauseMs = 100;  // after each newly indexed file

    void SetSettings(const THousekeepingSettings& settings);
    THousekeepingSettings Settings() const;

    void Resume();
    // False when a pass is pending or running; else the pass is requested.
    bool StartRun(int level);
    // Ends the running pass; true when the thread is idle within 5 seconds.
    bool AbortRun();
    bool IsBusy() const { return run_.IsSet(); }
    // Ends the thread; true when it ended within 5 seconds.
    bool StopAndWait();
    bool Done() const { return done_.load(); }
    // The last status text shown.
    QByteArray LastStatus() const;

protected:
    void run() override;

private:
    friend class THousekeepingPass;
    void Status(const QByteArray& text);
    bool MayGoOn() const;
    void Log(const QByteArray& text);
    void Pause(int ms) const;
    void Throttle() const;

    mutable QMutex lock_;  // settings_, logFile_, logQueue_, status_
    THousekeepingSettings settings_;
    QByteArray logFile_;
    QByteArrayList logQueue_;
    QByteArray status_;

    TEvent run_{true};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> level_{0};
};

#pragma once
// Rebuilding a folder's message list from its message files. The work is a plain function that
// takes its inputs as a value, reports progress and can be cancelled; TMsgListRebuildThread runs it
// on a worker for the rebuild window. Only one rebuild runs at a time in the process.
//
// The rebuilt list goes through SharedMsgList: it takes the place of the cached list and is saved
// like every other save (temporary file, ".bak", check line, encrypted while EncryptFiles is on).
// An aborted rebuild writes nothing and drops the cached list.

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <atomic>

class TMail;

// Folders the rebuild refuses or treats apart; paths end with "/", empty when not in use. Set at
// start-up once the folders are known (a job may carry its own).
struct TMsgListRebuildFolders {
    QByteArray UserRoot;      // the user data root itself is refused
    QByteArray Capture;       // refused
    QByteArray Import;        // refused
    QByteArray CommonImport;  // refused ("Import/" under the common data root)
    QByteArray Files;         // refused
    QByteArray FilesTemp;     // refused ("Files/Temp/" by default)
    QByteArray Temp;          // refused
    QByteArray FaxFiles;      // its messages are the ".hdr" files
    QByteArray External;      // its messages are posted again after a rebuild
};
void SetMsgListRebuildFolders(const TMsgListRebuildFolders& folders);
TMsgListRebuildFolders MsgListRebuildFolders();

// What the rest of the message store supplies. Set at start-up (or by a test) before a rebuild
// runs; a null entry means the default named beside it.
struct TMsgListRebuildSeams {
    // Whether the file counts as a message of its folder (the message utilities' IsIndexableFile).
    // Default: base name not "MsgList", not beginning with "~", size above 0; ".hdr" in the fax
    // folder, else ".dnl", ".upl", ".txt", ".msg" or ".eml" with no ".bin" in the path.
    bool (*IsIndexableFile)(const QByteArray& path) = nullptr;
    // Columns 4 (To) and 5 (From) of a rebuilt entry, from the loaded message (raw, not decoded)
    // and the entry's type column: the display name of the To (From) display text, or its bare
    // address; empty for a received message ("InMsg") to one of the station's own addresses (for an
    // outgoing one, "OutMail", from one). Default: display name or bare address of the first To
    // (else X-To) and From (else X-From) item, without the own-address rule.
    void (*AddressColumns)(TMail& message, const QByteArray& type, QByteArray& to, QByteArray& from) = nullptr;
    // The router's door for a message file (RouteMessageFile): true when a rule took the message.
    // Used to post the External folder's messages ("Post" from "build", then from "user").
    // Default: does nothing and returns false.
    bool (*RouteMessageFile)(const QByteArray& file, const QByteArray& source, const QByteArray& event) = nullptr;
};
void SetMsgListRebuildSeams(const TMsgListRebuildSeams& seams);
TMsgListRebuildSeams MsgListRebuildSeams();

// Progress shared between the rebuild and whoever shows it; any thread.
class TMsgListRebuildProgress
{
public:
    std::atomic<bool> Cancel{false};  // set to abort; the rebuild checks it for every file
    std::atomic<int> Percent{0};      // 0-100

    void SetStep(const QByteArray& step);
    QByteArray Step() const;

private:
    mutable QMutex lock_;
    QByteArray step_;
};

inline constexpr char RebuildStepScanning[] = "Scanning files";
inline constexpr char RebuildStepChecking[] = "Checking Message Text";
inline constexpr char RebuildStepSaving[] = "Saving to MsgList.txt";
inline constexpr char RebuildStepPosting[] = "Posting External Messages";

enum class TMsgListRebuildResult {
    Done,        // the list was rebuilt and saved
    SaveFailed,  // rebuilt in the cache, not yet written (the next save pass tries again)
    Aborted,     // cancelled: the old file stays, the cached list is dropped
    Refused,     // a folder that is never rebuilt, or no such folder
    Busy,        // another rebuild is running
};

struct TMsgListRebuildJob {
    QByteArray Folder;  // with "/"
    TMsgListRebuildFolders Folders = MsgListRebuildFolders();
};

TMsgListRebuildResult RebuildMsgList(const TMsgListRebuildJob& job, TMsgListRebuildProgress& progress);

// The rebuild on a worker thread. The owner starts it, may Abort, and waits for it (the destructor
// aborts and waits).
class TMsgListRebuildThread : public QThread
{
public:
    explicit TMsgListRebuildThread(TMsgListRebuildJob job);
    ~TMsgListRebuildThread() override;

    TMsgListRebuildProgress Progress;
    void Abort() { Progress.Cancel = true; }
    // Valid once the thread has finished.
    TMsgListRebuildResult Result() const { return result_.load(); }

protected:
    void run() override;

private:
    TMsgListRebuildJob job_;
    std::atomic<TMsgListRebuildResult> result_{TMsgListRebuildResult::Aborted};
};

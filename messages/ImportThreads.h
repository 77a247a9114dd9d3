#pragma once
// The import thread: watches the import folders into which other programs drop message files,
// imports each file through the outgoing-message text import (OutgoingText.h: its messages are
// routed as "Received" from "Import") and takes it out of the folder.
//
// Dropped files are outside input. Only regular files directly in an import folder with one of the
// extensions ".msg,.txt,.upl,.dnl,.tmp,.eml,.pwr" are read. A file imported goes to the folder's
// "Processed/" subfolder when there is one, else it is deleted. A file that failed (or a symbolic
// link, which is never followed) is logged and moved to "Faulty/" (made when missing), never
// deleted; so is one whose name the system's text cannot hold. A file that cannot be taken away
// gets a processed marker ("name.processed.ext" with the file's last-write time) so it is not
// imported again until it changes; one that cannot be marked either is left alone, while unchanged,
// until the program ends. A file written to within the quiet time is taken for one still being
// written and left for a pass after it.
//
// Threads: the main window makes the thread, sets Folders, Resumes it and stops it with StopAndWait
// before destroying it (the destructor does so too). ImportDroppedFile and RunImportPass may also
// be called on any one thread for tests or a manual pass; only one pass should run at a time.

#include <QByteArray>
#include <QByteArrayList>
#include <QThread>

#include <atomic>
#include <functional>

#include "Event.h"

inline constexpr char ImportFileExtensions[] = ".msg,.txt,.upl,.dnl,.tmp,.eml,.pwr";
inline constexpr char ImportProcessedFolderName[] = "Processed/";
inline constexpr char ImportFaultyFolderName[] = "Faulty/";

struct TImportFolders {
    QByteArray Import;             // ImportFolder; watched
    QByteArray CommonImport;       // the common root's "Import/"; scanned on every pass, not watched
    QByteArray PredictWindImport;  // set only while a PredictWind folder is in use; watched
    // The folders a pass scans, each once (paths compared without regard to case), with "/".
    QByteArrayList Scanned() const;
    QByteArrayList Watched() const;
};

// "name.ext" -> "name.processed.ext" (a name without extension gets ".processed").
QByteArray ProcessedMarkerName(const QByteArray& file);

enum class TImportOutcome {
    Skipped,   // not an import file, still empty, or already imported (marker, or kept unchanged)
    Writing,   // written to within the quiet time: left for a later pass
    Imported,  // imported and taken out of the folder
    Faulty,    // refused by the import, moved to "Faulty/"
    Marked,    // imported or refused but could not be taken away: processed marker written
    Kept,      // could be neither moved aside nor marked: left in place (logged)
    NotStored, // the store could not write a message (disk full): left in place for a later pass
};

// One file of an import folder. emptyWaitMs: how long an empty file is waited for (in 100 ms steps);
// quietMs: how long ago the file must have been written to last (0: not asked).
TImportOutcome ImportDroppedFile(const QByteArray& file, int emptyWaitMs = 1000, int quietMs = 0);
// One pass over the folders; the number of files imported. mayGoOn is asked between two files.
// writing: set when a file was left as still being written.
int RunImportPass(const TImportFolders& folders, const std::function<bool()>& mayGoOn, int emptyWaitMs = 1000,
                  int quietMs = 0, bool* writing = nullptr);

class TImportThread : public QThread
{
public:
    TImportThread();  // not started: Resume starts it
    ~TImportThread() override;
    TImportThread(const TImportThread&) = delete;
    TImportThread& operator=(const TImportThread&) = delete;

    // --- Set before Resume ---
    TImportFolders Folders;
    int EmptyWaitMs = 1000;
    // A file written to more recently is looked at again after this time (writers may pause).
    int QuietMs = 2000;

    void Resume();
    void Wake() { wake_.SetEvent(); }
    // Ends the thread; true when it ended within 10 seconds.
    bool StopAndWait();
    bool Done() const { return done_.load(); }
    // A pass ended with an exception (the thread has ended).
    bool Fault() const { return fault_.load(); }
    // Passes run so far (tests wait on it).
    int Passes() const { return passes_.load(); }

protected:
    void run() override;

private:
    TEvent wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> fault_{false};
    std::atomic<bool> started_{false};
    std::atomic<int> passes_{0};
};

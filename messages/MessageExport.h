#pragma once
// Copying messages out of the store: each selected message file goes to a folder outside the store
// under its own base name and a chosen extension. The copy is a plain function that takes its
// inputs as a value, reports progress and can be cancelled; the export window runs it on a worker.
//
// Names are Windows-1252 byte strings; folder paths end with "/". Any thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <atomic>

// User settings of the export window.
inline constexpr char MessageExportSection[] = "Message Export";
inline constexpr char MessageExportFolderKey[] = "Folder";
inline constexpr char MessageExportExtensionKey[] = "Extension";
inline constexpr char MessageExportDefaultExtension[] = ".txt";

// "." in front unless the extension begins with one; blanks around it removed.
QByteArray NormalizeExportExtension(const QByteArray& extension);

// Destination folder + the source's file name with its extension replaced by `extension`
// (normalised). An extension of "." alone gives the bare base name. The folder gets a "/" when
// it lacks one.
QByteArray ExportTargetPath(const QByteArray& destination, const QByteArray& source, const QByteArray& extension);

// The target exists (its enciphered twin counts) with the source's size and last-write time.
bool IsExportDuplicate(const QByteArray& source, const QByteArray& target);
int CountExportDuplicates(const QByteArrayList& sources, const QByteArray& destination, const QByteArray& extension);

enum class TExportDestination {
    Valid,        // an existing folder outside the store
    InsideStore,  // the folder is the user root or lies below it
    Invalid,      // empty or not an existing folder
};
// The user root test looks at the text (it holds userRoot, any case) and at the resolved path
// (links and ".." followed), so no spelling of a store folder passes.
TExportDestination CheckExportDestination(const QByteArray& destination, const QByteArray& userRoot);

// What to do with a target of the same name that exists already.
enum class TExportOverwrite {
    Overwrite,  // replace it
    Keep,       // leave it and skip that message
};

struct TMessageExportJob {
    QByteArrayList Sources;  // full paths of the message files
    QByteArray Destination;  // folder, with or without "/"
    QByteArray Extension;    // normalised by the job
    TExportOverwrite Overwrite = TExportOverwrite::Overwrite;
};

// Progress shared between the copy and whoever shows it.
class TMessageExportProgress
{
public:
    std::atomic<bool> Cancel{false};  // checked before each file
    std::atomic<int> Done{0};         // files handled (copied or not)
    std::atomic<int> Copied{0};
};

struct TMessageExportResult {
    int Copied = 0;
    int Failed = 0;   // copies that failed (logged)
    int Skipped = 0;  // existing targets left alone (TExportOverwrite::Keep)
    bool Cancelled = false;
};

// Copies each source with CopyStoredFile (an enciphered message stays enciphered; the file date is
// kept). A failed copy is logged and only lowers the count. A message whose target this run has
// written already (the same name in another folder, names differing only in case) takes the
// first free "name(n).ext" instead.
TMessageExportResult ExportMessages(const TMessageExportJob& job, TMessageExportProgress& progress);

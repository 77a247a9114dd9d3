/*
 * Works out the program's data roots once at start-up and from then on turns the folder names kept
 * in the settings into absolute paths. InitRootPaths fills the four global roots; the path
 * routines read them without a lock, so it has to finish before other threads call in. Relative
 * names go through ExpandFolderPath, which looks at the disk to find the spelling of existing
 * folders, while absolute names pass through with at most their separators changed. A root that
 * cannot be used does not stop the start: the reason is logged and kept for DataRootProblem.
 */
#include "Folders.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QByteArray ProgramRootPath;
QByteArray CommonRootPath;
QByteArray UserRootPath;
QByteArray DataRootFolder;

namespace {

// An empty path stays empty, since a slash added to it would name the root of the file system.
QByteArray FoldersWithSlash(QByteArray path)
{
    if (!path.isEmpty() && !path.endsWith('/'))
        path.append('/');
    return path;
}

QByteArray Slashes(QByteArray name)
{
    name.replace('\\', '/');
    return name;
}

bool IsAbsolute(const QByteArray& path)
{
    return QDir::isAbsolutePath(AnsiToUnicode(path));
}

// A symbolic link to a folder counts as a folder too.
bool IsFolder(const QByteArray& path)
{
    return QFileInfo(AnsiToUnicode(path)).isDir();
}

// The spelling of the subfolder of `folder` that matches `name` without regard to case: the name
// itself when a folder of that exact name exists, else the first match in name order, else the
// name as given.
QByteArray MatchFolderEntry(const QByteArray& folder, const QByteArray& name)
{
    // "." and ".." must be passed on here, as the listing below leaves them out. Testing the exact
    // name first saves the listing and lets the exact spelling win where "Logs" and "logs" both
    // exist.
    if (name == ".." || name == "." || IsFolder(folder + name))
        return name;
    const QDir dir(AnsiToUnicode(folder));
    if (!dir.exists())
        return name;
    const QStringList entries =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        const QByteArray spelt = UnicodeToAnsi(entry);
        if (CompareTextNoCase(spelt, name) == 0)
            return spelt;
    }
    return name;
}

// root + relative name, each component matched against the existing folders.
QByteArray ResolveUnderRoot(const QByteArray& root, const QByteArray& relative)
{
    // The path grows by the spelling found, so each component is looked up in the folder resolved
    // before it. With "/d/logs/old" on disk, root "/d/" and name "LOGS/Old" give "/d/logs/old/".
    QByteArray path = root;
    const QByteArrayList parts = relative.split('/');
    for (const QByteArray& part : parts) {
        // Empty components come from doubled, leading or trailing slashes: "a//b/" gives the same
        // path as "a/b".
        if (part.isEmpty())
            continue;
        // Without a root there is no folder to search, so the components are joined as given.
        path += root.isEmpty() ? part : MatchFolderEntry(path, part);
        path += '/';
    }
    return path;
}

// The folder as a root path ("/" at the end), made when missing. A name the program's byte strings
// cannot hold would become another folder ("?" in place of each such character): it is neither made
// nor used, and the reason goes into problem, as for a folder that cannot be made.
QByteArray PrepareRoot(const QString& folder, QByteArray& problem)
{
    QByteArray path;
    const bool representable = TryUnicodeToAnsi(folder, path);
    path = FoldersWithSlash(path);
    // mkpath also succeeds for a folder that is already there. The path is returned in both
    // failure cases, so a caller has to look at problem to learn of them.
    if (!representable)
        problem = "The data folder " + path +
                  " cannot be used: its name holds characters outside the Windows-1252 character set.";
    else if (!QDir().mkpath(folder))
        problem = "The data folder " + path + " cannot be created.";
    return path;
}

// Moves a path from the program folder to the data folder: with program folder "/opt/app/", the
// path "/opt/app/logs/a.txt" becomes the data folder, DataFolderName and "/logs/a.txt".
QByteArray ReRoot(const QByteArray& path, const QByteArray& dataFolder)
{
    if (path.isEmpty())
        return dataFolder;
    if (dataFolder.isEmpty())
        return path;
    // Before InitRootPaths has run, the executable's folder stands in. The "/" at the end of the
    // folder keeps "/opt/app2/x" from matching "/opt/app/"; the comparison minds case.
    const QByteArray programFolder = ProgramRootPath.isEmpty() ? ExecutableFolder() : ProgramRootPath;
    if (programFolder.isEmpty() || !path.startsWith(programFolder))
        return path;
    return dataFolder + DataFolderName + '/' + path.mid(programFolder.size());
}

QByteArray& DataRootProblemText()
{
    // Made at the first call, so it exists whenever it is asked for, even during static
    // initialisation. InitRootPaths changes it through the reference; DataRootProblem gives out a
    // copy.
    static QByteArray text;
    return text;
}

} // namespace

QByteArray DataRootProblem()
{
    return DataRootProblemText();
}

QByteArray ExecutablePath()
{
    // The Linux kernel keeps this link to the running binary, so the answer depends neither on the
    // working directory nor on how the program was called.
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return UnicodeToAnsi(target);
}

QByteArray ExecutableFolder()
{
    const QByteArray path = ExecutablePath();
    // When the link cannot be read, the working directory takes its place.
    if (path.isEmpty())
        return FoldersWithSlash(UnicodeToAnsi(QDir::currentPath()));
    return FoldersWithSlash(UnicodeToAnsi(QFileInfo(AnsiToUnicode(path)).absolutePath()));
}

void InitRootPaths(const QByteArray& programFolder)
{
    ProgramRootPath = programFolder.isEmpty() ? ExecutableFolder() : FoldersWithSlash(Slashes(programFolder));
    // PrepareRoot writes the text only on failure, so the reason of an earlier call would stay
    // without this.
    DataRootProblemText().clear();
    const QString overrideRoot = qEnvironmentVariable(DataRootEnvironmentVariable);
    if (!overrideRoot.isEmpty()) {
        // Made absolute now, so that a later change of the working directory does not move the
        // roots.
        const QString absolute = QDir::cleanPath(QDir(overrideRoot).absolutePath());
        CommonRootPath = PrepareRoot(absolute, DataRootProblemText());
        UserRootPath = CommonRootPath;
    } else {
        // The user's own data folder, never the program's folder (a build folder may be deleted).
        UserRootPath = PrepareRoot(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                                   QLatin1Char('/') + QLatin1StringView(DataFolderName)),
                                   DataRootProblemText());
        // The common root is written on every start: a shared folder only when it is set up and
        // writable, else the user's own.
        const QByteArray common = GetCommonAppDataFolder() + DataFolderName + '/';
        const QFileInfo commonInfo(AnsiToUnicode(common));
        CommonRootPath = FolderHasContent(common) && commonInfo.isWritable() ? common : UserRootPath;
    }
    DataRootFolder = UserRootPath;
    if (!DataRootProblem().isEmpty())
        WriteDebugLog(1, DataRootProblem());
    WriteDebugLog(19, QByteArrayLiteral("Folder roots: program ") + ProgramRootPath + QByteArrayLiteral(", common ") +
                          CommonRootPath + QByteArrayLiteral(", user ") + UserRootPath);
}

QByteArray ExpandFolderPath(const QByteArray& name)
{
    const QByteArray slashed = Slashes(name);
    if (slashed.isEmpty())
        return DataRootFolder;
    if (IsAbsolute(slashed))
        return FoldersWithSlash(slashed);
    return FoldersWithSlash(ResolveUnderRoot(DataRootFolder, slashed));
}

QByteArray ExpandAndCreateFolder(const QByteArray& name)
{
    // Has to come first: ExpandFolderPath would answer an empty name with the data root.
    if (name.isEmpty())
        return QByteArray();
    const QByteArray path = ExpandFolderPath(name);
    // The path is returned even when the folder cannot be made; the log entry is the only sign of
    // it here.
    if (!FolderExists(path) && !CreateFolderPath(path))
        WriteDebugLog(1, QByteArrayLiteral("Cannot create folder ") + path);
    return path;
}

// For example "c:\my-data\log.txt" becomes "C:\My-Data\Log.Txt".
QByteArray CapitalizePathWords(const QByteArray& path)
{
    QByteArray result = AsciiLowerText(path);
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (i == 0 || QByteArrayLiteral("/\\.:-").contains(result.at(i - 1)))
            result[i] = AsciiUpper(result.at(i));
    }
    return result;
}

QByteArray MakeAbsolutePath(const QByteArray& name, const QByteArray& base)
{
    if (name.isEmpty())
        return name;
    const QByteArray slashed = Slashes(name);
    if (IsAbsolute(slashed))
        return slashed;
    // No slash is put in between: base "/d" with name "a" gives "/da", so a base must bring its
    // own "/". Unlike ExpandFolderPath this neither matches spellings on disk nor adds a "/" at
    // the end, which suits file names.
    return (base.isEmpty() ? DataRootFolder : Slashes(base)) + slashed;
}

QByteArray MakeRootRelativePath(const QByteArray& path)
{
    // With root "/d/", "/d/logs/" gives "logs/". The root itself gives an empty name, which
    // ExpandFolderPath turns back into the root.
    if (!DataRootFolder.isEmpty() && path.startsWith(DataRootFolder))
        return path.mid(DataRootFolder.size());
    return path;
}

QByteArray GetProgramFilesFolder(const QByteArray& defaultFolder)
{
    return defaultFolder;
}

QByteArray GetCommonAppDataFolder()
{
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& folder : all) {
        // The list also holds the user's own data folder, so the first entry that differs from it
        // is taken as the system-wide one.
        if (folder != own && !folder.isEmpty())
            return FoldersWithSlash(UnicodeToAnsi(folder));
    }
    return QByteArrayLiteral("/usr/local/share/");
}

QByteArray GetUserAppDataFolder()
{
    return FoldersWithSlash(UnicodeToAnsi(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
}

QByteArray GetDocumentsFolder()
{
    return FoldersWithSlash(UnicodeToAnsi(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
}

QByteArray MapToUserAppData(const QByteArray& path)
{
    return ReRoot(path, GetUserAppDataFolder());
}

QByteArray MapToCommonAppData(const QByteArray& path)
{
    return ReRoot(path, GetCommonAppDataFolder());
}

QByteArray GetSystemDir()
{
    return QByteArrayLiteral("/usr/lib");
}

QByteArray GetSystemFolder()
{
    return GetSystemDir() + '/';
}

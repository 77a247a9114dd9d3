#pragma once
// The program's folders: the three data roots and the routines that turn folder names from the
// settings into absolute paths. Paths are Windows-1252 byte strings with "/" separators; a folder
// path ends with "/". A "\" in a stored name is read as a separator. The case of a path is never
// changed: a relative name is matched against the existing folders without regard to case.
//
// The roots are set once on the main thread at start-up (InitRootPaths) before other threads
// start; the path routines may then be called from any thread.

#include <QByteArray>

// Folder of the running executable.
extern QByteArray ProgramRootPath;
// Common data root: <system data folder>/Brevant/ when it holds anything, else ProgramRootPath.
extern QByteArray CommonRootPath;
// Per-user data root: <user data folder>/Brevant/ when it holds anything, else CommonRootPath.
extern QByteArray UserRootPath;
// Base of relative folder names; the per-user root once the roots are set, empty before.
extern QByteArray DataRootFolder;

// This environment variable, when set, points the common and per-user roots (and so
// DataRootFolder) at one folder, which is created when missing (tests, portable use).
inline constexpr char DataRootEnvironmentVariable[] = "BREVANT_DATA_ROOT";
// Name of the program's folder under the application-data folders.
inline constexpr char DataFolderName[] = "Brevant";

// Derives ProgramRootPath, CommonRootPath, UserRootPath and DataRootFolder. programFolder empty
// means the running executable's folder.
void InitRootPaths(const QByteArray& programFolder = QByteArray());
// Why the per-user data root cannot be used (its name or the folder), empty when it can; set by
// InitRootPaths.
QByteArray DataRootProblem();

// Folder of the running executable, with "/".
QByteArray ExecutableFolder();
// Full path of the running executable.
QByteArray ExecutablePath();

// --- Folder names -----------------------------------------------------------------------------

// "\" becomes "/"; an absolute name keeps its case; a relative one is put under DataRootFolder,
// each of its components spelt as an existing folder that matches it without regard to case
// (its own spelling when none does); a trailing "/" is added. Empty gives DataRootFolder.
QByteArray ExpandFolderPath(const QByteArray& name);
inline QByteArray ExpandFolder(const QByteArray& name) { return ExpandFolderPath(name); }
// Empty for an empty name; otherwise ExpandFolderPath, and the folder is created with its parents.
QByteArray ExpandAndCreateFolder(const QByteArray& name);
// Title-cases a text: lower case, then upper case at the start and after "/", "\", ".", ":", "-".
// A display form only; never applied to a path.
QByteArray CapitalizePathWords(const QByteArray& path);
// An empty base means DataRootFolder. An empty or absolute name (after "\" -> "/") comes back as
// it is; otherwise base followed directly by the name.
QByteArray MakeAbsolutePath(const QByteArray& name, const QByteArray& base = QByteArray());
// The path without DataRootFolder in front when it begins with it (case-sensitive); else unchanged.
QByteArray MakeRootRelativePath(const QByteArray& path);

// --- Special folders (each with "/") ------------------------------------------------------------

// Linux has no Program Files folder: the default comes back.
QByteArray GetProgramFilesFolder(const QByteArray& defaultFolder);
// The system-wide data folder: first entry of XDG_DATA_DIRS (/usr/local/share/ by default).
QByteArray GetCommonAppDataFolder();
// The per-user data folder: XDG_DATA_HOME (~/.local/share/ by default).
QByteArray GetUserAppDataFolder();
// The user's documents folder.
QByteArray GetDocumentsFolder();
// A path that begins with the program folder, re-rooted under <user data folder>/Brevant/; other
// paths unchanged; empty gives the user data folder itself.
QByteArray MapToUserAppData(const QByteArray& path);
// The same under the system-wide data folder.
QByteArray MapToCommonAppData(const QByteArray& path);
// The system library folder ("/usr/lib"), without and with "/".
QByteArray GetSystemDir();
QByteArray GetSystemFolder();

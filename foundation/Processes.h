#pragma once
// Starting other programs and opening documents. Programs are started with an argument list,
// never through a shell; a parameter text becomes that list through SplitParameters alone.
// Main thread, or any thread that does not share the QProcess it gets.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class QProcess;

// Show modes, kept for the callers' sake; the window manager decides on Linux.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// Exit code RunAndWait gives for a program still running at the time limit.
inline constexpr int STILL_ACTIVE = 259;

// Blanks and tabs separate arguments outside double quotes; a double quote starts or ends a quoted
// stretch (the quotes themselves are dropped, "" inside one gives a quote; "" alone an empty
// argument). A backslash is an ordinary character.
QByteArrayList SplitParameters(const QByteArray& parameters);

// Runs the verb ("open" or empty) on the file in the working folder (empty: the current one),
// detached: nothing is kept of the process and it leaves no zombie. An executable file (or a bare
// name found on PATH) is started with the parameters; any other existing file or folder is handed
// to the desktop's opener. Other verbs are not supported (false, logged). True when started.
bool ShellExecuteFile(const QByteArray& file, const QByteArray& parameters = QByteArray(),
                      const QByteArray& folder = QByteArray(), const QByteArray& verb = QByteArray(),
                      int showMode = SW_SHOWNORMAL);
// The same, not detached: the started process for the caller to wait on (exit code in
// exitCode()); null when the start failed. The caller owns it; destroying it ends a process that
// still runs.
std::unique_ptr<QProcess> ShellExecuteProcess(const QByteArray& file, const QByteArray& parameters = QByteArray(),
                                              const QByteArray& folder = QByteArray(),
                                              const QByteArray& verb = QByteArray(), int showMode = SW_SHOWNORMAL);
// The desktop's default action on the file (xdg-open), detached. True when the opener started.
bool ShellOpenFile(const QByteArray& file);
// ShellExecuteProcess, then waits up to timeoutMs for the end: the exit code; -1 when the start
// failed or the program crashed; STILL_ACTIVE at the time limit (the program is then ended).
int RunAndWait(const QByteArray& file, const QByteArray& parameters = QByteArray(),
               const QByteArray& folder = QByteArray(), const QByteArray& verb = QByteArray(),
               int showMode = SW_SHOWNORMAL, int timeoutMs = 30000);

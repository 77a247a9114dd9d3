/*
 * Turns a request to run or open a file into a program with an argument list and starts it through
 * QProcess. ShellExecuteFile and ShellExecuteProcess share PlanStart, which picks either the file
 * itself or the desktop opener; ShellOpenFile goes straight to the opener, and RunAndWait adds a
 * time limit on top of ShellExecuteProcess. Nothing is kept between calls: each one builds its own
 * StartPlan on the stack.
 */
#include "Processes.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Valid only after PlanStart or PlanOpen returned true. An empty folder makes QProcess use this
// program's current directory.
struct StartPlan {
    QString program;
    QStringList arguments;
    QString folder;
};

void LogFailure(const QByteArray& what, const QByteArray& file)
{
    WriteDebugLog(2, what + QByteArrayLiteral(" \"") + file + '"');
}

QString OpenerProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

// Leaves plan.folder alone, so a folder chosen by PlanStart survives and the one in ShellOpenFile
// stays empty.
bool PlanOpen(const QString& path, StartPlan& plan)
{
    plan.program = OpenerProgram();
    if (plan.program.isEmpty()) {
        WriteDebugLog(2, QByteArrayLiteral("No desktop opener (xdg-open) found"));
        return false;
    }
    // An absolute path starts with a slash, so the opener cannot take a name such as "-x" for an
    // option, and its working directory does not matter.
    plan.arguments = QStringList{QFileInfo(path).absoluteFilePath()};
    return true;
}

// What to start for the verb on the file: the program itself, or the desktop's opener.
bool PlanStart(const QByteArray& file, const QByteArray& parameters, const QByteArray& folder,
               const QByteArray& verb, StartPlan& plan)
{
    if (file.isEmpty()) {
        WriteDebugLog(2, QByteArrayLiteral("ShellExecute without a file"));
        return false;
    }
    const QByteArray lowerVerb = AsciiLowerText(verb);
    // An empty verb counts as "open"; anything else outside these two is refused before the disk
    // is looked at.
    if (!lowerVerb.isEmpty() && lowerVerb != "open" && lowerVerb != "explore") {
        LogFailure(QByteArrayLiteral("ShellExecute verb ") + verb + QByteArrayLiteral(" not supported for"), file);
        return false;
    }
    plan.folder = folder.isEmpty() ? QDir::currentPath() : AnsiToUnicode(folder);
    const QString name = AnsiToUnicode(file);
    // A relative name belongs to the requested folder, not to this program's directory:
    // "logs/a.txt" with folder "/srv/app" gives "/srv/app/logs/a.txt".
    const QString path = QDir::isAbsolutePath(name) ? name : QDir(plan.folder).filePath(name);
    const QFileInfo info(path);
    if (info.exists()) {
        // Folders usually carry execute permission too, so without isFile they would be started as
        // programs instead of going to the opener.
        if (info.isFile() && info.isExecutable() && lowerVerb != "explore") {
            plan.program = info.absoluteFilePath();
            for (const QByteArray& argument : SplitParameters(parameters))
                plan.arguments.append(AnsiToUnicode(argument));
            return true;
        }
        return PlanOpen(path, plan);
    }
    // Reached only when nothing exists at the path, so a file in the folder wins over one of the
    // same name on PATH. A name with a slash means a definite place and gets no PATH search.
    if (!name.contains(QLatin1Char('/'))) {
        plan.program = QStandardPaths::findExecutable(name);
        if (!plan.program.isEmpty()) {
            for (const QByteArray& argument : SplitParameters(parameters))
                plan.arguments.append(AnsiToUnicode(argument));
            return true;
        }
    }
    LogFailure(QByteArrayLiteral("ShellExecute: no such file"), file);
    return false;
}

} // namespace

// One pass with two flags: a "b c"d "" gives the three arguments a, b cd and an empty one. A quote
// left open runs to the end of the text.
QByteArrayList SplitParameters(const QByteArray& parameters)
{
    QByteArrayList arguments;
    QByteArray current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const char c = parameters.at(i);
        if (c == '"') {
            if (quoted && i + 1 < parameters.size() && parameters.at(i + 1) == '"') {
                current.append('"');
                ++i;
            } else {
                quoted = !quoted;
            }
            // Set by the quote itself, so that a bare "" still counts as an argument.
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

bool ShellExecuteFile(const QByteArray& file, const QByteArray& parameters, const QByteArray& folder,
                      const QByteArray& verb, int /*showMode*/)
{
    StartPlan plan;
    if (!PlanStart(file, parameters, folder, verb, plan))
        return false;
    QProcess process;
    process.setProgram(plan.program);
    process.setArguments(plan.arguments);
    process.setWorkingDirectory(plan.folder);
    // Keeps the started program from reading this program's own terminal input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        LogFailure(QByteArrayLiteral("ShellExecute failed to start"), file);
        return false;
    }
    return true;
}

std::unique_ptr<QProcess> ShellExecuteProcess(const QByteArray& file, const QByteArray& parameters,
                                              const QByteArray& folder, const QByteArray& verb, int /*showMode*/)
{
    StartPlan plan;
    if (!PlanStart(file, parameters, folder, verb, plan))
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->setProgram(plan.program);
    process->setArguments(plan.arguments);
    process->setWorkingDirectory(plan.folder);
    process->setStandardInputFile(QProcess::nullDevice());
    // Output goes straight to this program's stdout and stderr, so the caller has nothing to
    // collect from the QProcess.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    // start() returns before the outcome is known. This blocks the calling thread for up to 10
    // seconds.
    if (!process->waitForStarted(10000)) {
        LogFailure(QByteArrayLiteral("ShellExecuteProcess failed to start"), file);
        return nullptr;
    }
    return process;
}

// True says only that the opener started; whether the file exists is not checked here.
bool ShellOpenFile(const QByteArray& file)
{
    StartPlan plan;
    if (file.isEmpty() || !PlanOpen(AnsiToUnicode(file), plan))
        return false;
    QProcess process;
    process.setProgram(plan.program);
    process.setArguments(plan.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        LogFailure(QByteArrayLiteral("Cannot open"), file);
        return false;
    }
    return true;
}

int RunAndWait(const QByteArray& file, const QByteArray& parameters, const QByteArray& folder,
               const QByteArray& verb, int showMode, int timeoutMs)
{
    std::unique_ptr<QProcess> process = ShellExecuteProcess(file, parameters, folder, verb, showMode);
    if (!process)
        return -1;
    // waitForFinished also returns false for a process that had already ended, so the state
    // decides whether the limit was really reached.
    if (!process->waitForFinished(timeoutMs)) {
        if (process->state() != QProcess::NotRunning) {
            LogFailure(QByteArrayLiteral("RunAndWait: time limit reached, ending"), file);
            process->kill();
            // Gives the killed process up to 5 seconds to be collected before its QProcess is
            // destroyed.
            process->waitForFinished(5000);
            // Linux exit codes end at 255, so 259 cannot be mistaken for a program's own result.
            return STILL_ACTIVE;
        }
    }
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

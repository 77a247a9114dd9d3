/*
 * Joins the notes of a routing call into one text, turns that text into a stamped line, and
 * appends such lines to the router log or the posting log. Both writers queue their lines first
 * and flush the queue in the same call, so lines left over from a failed append go out ahead of
 * newer ones. One lock covers both queues and the router log's name; the level and the posting
 * switch are atomics outside it.
 */
#include "RoutingLog.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "SettingsStores.h"
#include "StoreFolders.h"

#include <QMutex>

#include <algorithm>

QByteArray RouterLogFile;
std::atomic<int> RouterLogLevel{2};
std::atomic<bool> LogRouting{false};

namespace {

// Guards the queues and RouterLogFile; apart from RouterLock, so a file append holds up no routing.
QMutex logLock;
QByteArrayList routerLogQueue;
QByteArrayList postingLogQueue;

// Appends the queue to the file; written lines leave the queue. Without a file the lines wait.
void FlushQueue(const QByteArray& fileName, QByteArrayList& queue)
{
    if (fileName.isEmpty() || queue.isEmpty())
        return;
    AppendStringsToFile(fileName, queue, true);
}

}  // namespace

void ReadRouterLogSettings()
{
    if (!UserIni)
        return;
    RouterLogLevel = UserIni->ReadInteger(QByteArrayLiteral("Router"), QByteArrayLiteral("Log Level"), 2);
    const QByteArray file = UserIni->ReadString(QByteArrayLiteral("Router"), QByteArrayLiteral("Log File"),
                                                LogsFolder.isEmpty() ? QByteArray() : LogsFolder + RouterLogBaseName);
    {
        QMutexLocker lock(&logLock);
        RouterLogFile = file;
    }
    LogRouting = UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Log Routing"), false);
}

void AddRouterNote(int level, const QByteArray& text, QByteArray& logText)
{
    if (RouterLogLevel.load() < level)
        return;
    if (!logText.isEmpty())
        logText += "; ";
    logText += text;
}

void WriteRouterLogEntry(TMail* message, QByteArray& logText, int depth)
{
    if (logText.isEmpty())
        return;
    // With neither header present the id stays empty, and the log text follows the blanks
    // directly.
    QByteArray id;
    if (!message) {
        id = QByteArrayLiteral("(nil message)");
    } else {
        const QByteArray mid = message->GetHeader(QByteArrayLiteral("X-MID"));
        if (!mid.isEmpty()) {
            id = "MID: " + mid;
        } else {
            const QByteArray messageId = message->GetHeader(QByteArrayLiteral("Message-ID"));
            if (!messageId.isEmpty())
                id = "Message-ID: " + messageId;
        }
    }
    // Depth 1 gives 1 blank, depth 3 gives 5, and from depth 11 (21, cut to 20) the indent stops
    // growing; depth 0 would give -1 and is raised to 1.
    QByteArray line = FormatTimeStamp(true, false) + QByteArray(std::clamp(2 * depth - 1, 1, 20), ' ') + id;
    if (!id.isEmpty())
        line += "; ";
    line += logText;

    QMutexLocker lock(&logLock);
    routerLogQueue << line;
    // Cleared once the line is queued: a retry works from the queue, and the caller's next entry
    // starts without these notes.
    logText.clear();
    if (RouterLogFile.isEmpty() && !LogsFolder.isEmpty())
        RouterLogFile = LogsFolder + RouterLogBaseName;
    FlushQueue(RouterLogFile, routerLogQueue);
}

void WritePostingLog(const QByteArrayList& lines)
{
    if (lines.isEmpty())
        return;
    const QByteArray stamp = FormatTimeStamp(true, false) + ' ';
    QMutexLocker lock(&logLock);
    for (const QByteArray& line : lines)
        postingLogQueue << stamp + line;
    // Without a logs folder the empty name makes FlushQueue leave the lines queued for a later
    // call.
    FlushQueue(LogsFolder.isEmpty() ? QByteArray() : LogsFolder + PostingLogBaseName, postingLogQueue);
}

int QueuedRouterLogLines()
{
    QMutexLocker lock(&logLock);
    return int(routerLogQueue.size());
}

int QueuedPostingLogLines()
{
    QMutexLocker lock(&logLock);
    return int(postingLogQueue.size());
}

void ResetRoutingLogs()
{
    QMutexLocker lock(&logLock);
    routerLogQueue.clear();
    postingLogQueue.clear();
    RouterLogFile.clear();
}

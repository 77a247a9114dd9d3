/*
 * Builds and takes apart the text lines of the protocol and passes them between programs through
 * one shared text file. A writer appends a stamped row; a reader takes out the first row for its
 * call, drops the expired rows before it and writes the rest back. Both hold an exclusive flock on
 * a separate lock file from before the loop file is opened until after it is closed, so a rewrite
 * cannot lose a row appended meanwhile.
 */
#include "LoopLines.h"

#include "Base64.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The next blank-separated word from `position` on; `position` moves past it.
QByteArray NextWord(const QByteArray& text, qsizetype& position)
{
    // Only the blank separates words; a tab or CR stays part of one. At the end of the text the
    // result is empty and `position` stays at the size, so callers may go on asking without a
    // check.
    while (position < text.size() && text.at(position) == ' ')
        ++position;
    const qsizetype start = position;
    while (position < text.size() && text.at(position) != ' ')
        ++position;
    return text.mid(start, position - start);
}

QString LocalName(const QByteArray& name)
{
    return AnsiToUnicode(name);
}

// Opens (creating) the loop file itself as a plain file: a link there is not followed, and a pipe or
// device is not read, as other programs write in the loop folder. False when not opened (logged
// unless its folder is missing: `missing`).
bool OpenLoopFile(QFile& file, const QByteArray& fileName, QIODevice::OpenMode mode, bool& missing)
{
    // O_NOFOLLOW refuses a link only in the last part of the path, with ELOOP; links among the
    // folders above are followed. O_NONBLOCK keeps the open from waiting on a pipe or device
    // before fstat has shown what it is.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    const int fd = ::open(QFile::encodeName(LocalName(fileName)).constData(), flags, 0666);
    // The type is read from the open descriptor, not from the name, so the file checked is the one
    // used even if the name is replaced in between. AutoCloseHandle leaves closing the descriptor
    // to `file`.
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    missing = fd < 0 && errno == ENOENT;
    if (missing)
        return false;
    if (fd < 0 && errno != ELOOP)
        WriteDebugLog(2, "Local loop: cannot open " + fileName + ": " + QByteArray(std::strerror(errno)));
    else
        WriteDebugLog(2, "Local loop: " + fileName + " is not a plain file");
    if (fd >= 0 && !file.isOpen())
        ::close(fd);
    return false;
}

// The rows of the file's text: split at LF, a CR before it dropped, empty rows skipped.
QByteArrayList SplitRows(const QByteArray& text)
{
    QByteArrayList rows;
    for (QByteArray row : text.split('\n')) {
        if (row.endsWith('\r'))
            row.chop(1);
        if (!row.isEmpty())
            rows.append(row);
    }
    return rows;
}

}  // namespace

QByteArray MakeLoopLine(char letter, const QByteArray& addressee, const QByteArray& sender)
{
    return QByteArray(1, letter) + ' ' + addressee + " de " + sender;
}

QByteArray MakeLoopDataLine(const QByteArray& addressee, const QByteArray& sender, const QByteArray& data)
{
    // The base64 alphabet has no CR or LF, so binary data cannot end the row early.
    return MakeLoopLine('D', addressee, sender) + ": " + Base64Encode(data);
}

TLoopLine ParseLoopLine(const QByteArray& line)
{
    // Nothing is refused here; missing parts stay empty. "Cxx B" gives letter C, addressee B and
    // an empty sender.
    TLoopLine result;
    const qsizetype colon = line.indexOf(':');
    const QByteArray head = colon >= 0 ? line.left(colon) : line;
    if (colon >= 0)
        result.Data = Base64Decode(TrimBlanks(line.mid(colon + 1)));
    qsizetype position = 0;
    const QByteArray command = NextWord(head, position);
    result.Letter = command.isEmpty() ? 0 : command.at(0);
    result.Addressee = NextWord(head, position);
    NextWord(head, position);  // "de"
    result.Sender = TrimBlanks(head.mid(position));
    return result;
}

// --- The loop file ----------------------------------------------------------------------------------

TLoopFile::TLoopFile(const QByteArray& fileName) : fileName_(fileName)
{
}

void TLoopFile::SetFileName(const QByteArray& fileName)
{
    fileName_ = fileName;
}

// Each call opens the lock file anew, because a flock belongs to the open file description; this
// makes two objects in one process exclude each other. The lock file stays after release: deleting
// it would let one program lock the old file and another a new one of the same name.
int TLoopFile::Lock(int waitMs)
{
    const QByteArray native = QFile::encodeName(LocalName(LockFileName()));
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        WriteDebugLog(2, "Local loop: cannot open lock file " + LockFileName() + ": " +
                             QByteArray(std::strerror(errno)));
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            WriteDebugLog(2, "Local loop: cannot lock " + LockFileName() + ": " + QByteArray(std::strerror(errno)));
            break;
        }
        if (timer.elapsed() >= waitMs) {
            WriteDebugLog(2, "Local loop: lock on " + LockFileName() + " not had in time");
            break;
        }
        // Sleeps between 1 and 10 ms and aims not to pass the deadline: with 300 ms allowed and
        // 296 gone it sleeps 4.
        QThread::msleep(ulong(qBound(qint64(1), qint64(waitMs) - timer.elapsed(), qint64(10))));
    }
    ::close(fd);
    return -1;
}

void TLoopFile::Unlock(int fd)
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool TLoopFile::AppendLine(const QByteArray& line, TDateTime now, int lockWaitMs)
{
    const int lock = Lock(lockWaitMs);
    if (lock < 0)
        return false;
    QFile file;
    const QByteArray row = FormatTimeStamp(true, false, now) + ' ' + line + "\r\n";
    // Unbuffered, so a full disk shows here and not in close; a part written is taken back.
    bool missing = false;
    const bool opened =
        OpenLoopFile(file, fileName_, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, missing);
    // Taken under the lock, so it is the end of what other programs wrote. If only 8 bytes of a
    // row fit behind 100, the file is cut from 108 back to 100; otherwise the next row would join
    // the fragment.
    const qint64 oldSize = opened ? file.size() : 0;
    const bool written = opened && file.write(row) == row.size();
    if (missing)
        WriteDebugLog(2, "Local loop: cannot write " + fileName_ + ": its folder is missing");
    if (opened && !written) {
        WriteDebugLog(2, "Local loop: cannot write " + fileName_ + ": " + UnicodeToAnsi(file.errorString()));
        if (file.size() > oldSize)
            file.resize(oldSize);
    }
    file.close();
    Unlock(lock);
    return written;
}

bool TLoopFile::TakeLine(const QByteArray& call, TDateTime now, TDateTime maxAge, int lockWaitMs, QByteArray& line)
{
    line.clear();
    const int lock = Lock(lockWaitMs);
    if (lock < 0)
        return false;
    bool ok = true;
    QFile file;
    bool missing = false;
    if (OpenLoopFile(file, fileName_, QIODevice::ReadWrite, missing)) {
        const QByteArrayList rows = SplitRows(file.readAll());
        QByteArrayList kept;
        bool deleted = false;
        bool taken = false;
        for (const QByteArray& row : rows) {
            // Rows after the taken one are kept unexamined, even expired ones; a later call gets
            // to them.
            if (taken) {
                kept.append(row);
                continue;
            }
            qsizetype position = 0;
            const QByteArray date = NextWord(row, position);
            const QByteArray time = NextWord(row, position);
            const TDateTime stamp = ParseSlashDateTime(date + ' ' + time);
            const QByteArray text = TrimBlanks(row.mid(position));
            // Times are in days, and a stamp of 0 makes the row far too old. With a maxAge of 30 s
            // a row of 29 s stays and one of 31 s goes, whoever it is for; a stamp in the future
            // gives a negative age and stays.
            if (now - stamp > maxAge) {
                if (stamp == 0)
                    WriteDebugLog(2, "Local loop: line without a time stamp dropped: " + MakePrintableText(row, 200));
                deleted = true;
                continue;
            }
            qsizetype wordPosition = 0;
            NextWord(text, wordPosition);  // letter
            if (TextEquals(NextWord(text, wordPosition), call)) {
                line = text;
                taken = true;
                deleted = true;
                continue;
            }
            kept.append(row);
        }
        if (deleted) {
            QByteArray rest;
            for (const QByteArray& row : std::as_const(kept))
                rest += row + "\r\n";
            // readAll left the position at the end, hence the seek. The resize cuts off the tail
            // of the longer old text; when no row is kept, it empties the file.
            ok = file.seek(0) && file.write(rest) == rest.size() && file.resize(rest.size());
            if (!ok) {
                WriteDebugLog(2, "Local loop: cannot rewrite " + fileName_ + ": " + UnicodeToAnsi(file.errorString()));
                line.clear();  // the line stays in the file for the next read
            }
        }
        file.close();
    } else if (!missing) {
        ok = false;
    }
    Unlock(lock);
    return ok;
}

/*
 * Reads, writes, appends, copies, renames, dates and lists files that may be stored plain or as an
 * RC4-enciphered twin. Most routines first let ResolveEncryptedFileName pick the stored form,
 * which with EncryptFiles on can delete the older of two forms, so even a size or existence query
 * may change the disk. Whole-file reads meet in ReadStoredBytes, which locks, reads and deciphers;
 * whole-file writes go through AtomicFileWriter, which fills a temporary file and renames it;
 * appends change the file in place under an exclusive lock. Names travel as Windows-1252 bytes and
 * are converted by Native just before a system call. The state shared between threads is the last
 * error text and the test fault, each behind its own mutex.
 */
#include "FileIO.h"
#include "FileWriteFault.h"

#include "Callsigns.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "ItemLists.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QIODevice>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Block size of WriteLineBlocks and read size of ReadStreamToStrings. The two need not agree,
// since the key stream runs on across pieces of any length.
constexpr qsizetype ChunkSize = 8192;
// Upper limit of a single write call. WriteAllFd loops, so larger data is split rather than
// refused.
constexpr qsizetype PlainWritePiece = 30000000;
// Piece size, 65,536 bytes, for enciphering a text and for running the key stream forward in
// AppendBytes; CopyNativeFile reads four such pieces at a time.
constexpr qsizetype CipherPiece = 1 << 16;

// --- Names and errors ------------------------------------------------------------------------

QByteArray Native(const QByteArray& name)
{
    // The program's names are Windows-1252 bytes, while the disk holds them in Qt's file name
    // encoding. A name with an umlaut passed to a system call without this step would name another
    // file.
    return QFile::encodeName(AnsiToUnicode(name));
}

QByteArray FromNative(const char* name)
{
    // The reverse of Native, for names that come from a folder listing.
    return UnicodeToAnsi(QFile::decodeName(QByteArray(name)));
}

QByteArray FileIOErrnoText(int error)
{
    return QByteArray(std::strerror(error));
}

// Guards g_lastError, which any thread doing file work may replace. It holds the latest failure of
// the whole program, not one per thread.
QMutex g_lastErrorLock;
QByteArray g_lastError;

void SetLastFileError(const QByteArray& message)
{
    QMutexLocker locker(&g_lastErrorLock);
    g_lastError = message;
}

bool IsPathSeparator(char c)
{
    // Both separators count, so a mask written in Windows style is split as well. The drive colon
    // is handled in LastSeparator alone.
    return c == '/' || c == '\\';
}

// --- File descriptors ------------------------------------------------------------------------

class Fd
{
public:
    // Owns one descriptor, with -1 for none. Copying is deleted, as two owners would close the
    // same number twice. Closing also gives up the lock taken by LockFd, so the lifetime of the
    // object is the lifetime of the lock.
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd)
    {
        // Callers look at errno of a failed open after this call. That works while the object was
        // empty before, because then no close runs between the open and the look at errno.
        Close();
        fd_ = fd;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second Close, such as the one from the destructor, do nothing.
        fd_ = -1;
    }
    // Gives up the descriptor without closing it.
    int Release()
    {
        // For Commit, which has to see the result of close and must not let the destructor close
        // the number again.
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Test hook: writes under a folder fail as on a full or read-only disk.
QMutex g_writeFaultLock;
// Stored in native form, since it is compared with native paths. Empty means that no fault is set.
QByteArray g_writeFaultFolder;
int g_writeFaultError = 0;

// The error a write to the native path is to fail with; 0 when it may proceed.
int InjectedWriteFault(const QByteArray& nativePath)
{
    QMutexLocker locker(&g_writeFaultLock);
    // A plain comparison of leading bytes, so the folder has to be given in the same form,
    // absolute or relative, as the file names it is meant to catch.
    if (g_writeFaultFolder.isEmpty() || !nativePath.startsWith(g_writeFaultFolder))
        return 0;
    return g_writeFaultError;
}

int OpenNoIntr(const char* path, int flags, mode_t mode = 0)
{
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program started
    // meanwhile. The mode matters only when O_CREAT is among the flags.
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A file in use by a reader or writer (advisory lock, not waiting).
bool LockFd(int fd, bool exclusive)
{
    // Many holders may share the lock, but an exclusive one tolerates no other. With LOCK_NB a
    // conflict is reported at once as false. The lock is advisory: programs that do not call flock
    // are not held up by it.
    int rc;
    do
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Writes every byte, at the file position or, with `at` 0 or more, from there on (positioned writes).
bool WriteAllFd(int fd, const char* data, qsizetype length, int& error, off_t at = -1)
{
    // A length of 0 succeeds without a system call. A write may take fewer bytes than asked, so
    // the loop goes on with the rest until nothing is left.
    while (length > 0) {
        const qsizetype piece = std::min<qsizetype>(length, PlainWritePiece);
        const ssize_t n = at < 0 ? ::write(fd, data, size_t(piece)) : ::pwrite(fd, data, size_t(piece), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            // A write that takes nothing and reports no error would keep the loop running forever,
            // so it is treated as a full disk.
            error = ENOSPC;
            return false;
        }
        data += n;
        length -= n;
        // pwrite leaves the file position alone, so the offset has to be moved on by hand.
        if (at >= 0)
            at += n;
    }
    return true;
}

// Writes the pieces in order, IOV_MAX at a time, the rest of a partial write again.
bool WriteAllPiecesFd(int fd, const std::vector<QByteArrayView>& pieces, int& error)
{
    // The vectors point into the caller's memory; nothing is copied, so the views must stay valid
    // until the function returns.
    std::vector<struct iovec> vectors;
    vectors.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    size_t next = 0;
    while (next < pieces.size()) {
        vectors.clear();
        // Empty pieces are passed over but still counted in next. If all are empty, no vector is
        // made and writev is not called.
        for (; next < pieces.size() && vectors.size() < IOV_MAX; ++next)
            if (!pieces[next].isEmpty())
                vectors.push_back({const_cast<char*>(pieces[next].data()), size_t(pieces[next].size())});
        struct iovec* at = vectors.data();
        int count = int(vectors.size());
        while (count > 0) {
            const ssize_t n = ::writev(fd, at, count);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                return false;
            }
            if (n == 0) {
                error = ENOSPC;
                return false;
            }
            size_t done = size_t(n);
            // Steps over the vectors that were written whole, then shortens the one cut in the
            // middle. With pieces of 5, 3 and 4 bytes and 6 written, the first is dropped, done
            // falls to 1, and the second goes on at its byte 1 with 2 bytes left.
            while (count > 0 && done >= at->iov_len) {
                done -= at->iov_len;
                ++at;
                --count;
            }
            if (count > 0) {
                at->iov_base = static_cast<char*>(at->iov_base) + done;
                at->iov_len -= done;
            }
        }
    }
    return true;
}

// Makes the pages of a large buffer about to be read into at once, rather than one fault at a time
// while the file is copied in. Only for fresh memory: on pages the process already has (a reused
// heap block) the call costs more than it saves. A failure (an older kernel) only leaves them to
// fault in.
void PrefaultBuffer(char* data, qsizetype length)
{
#ifdef MADV_POPULATE_WRITE
    if (length < 1024 * 1024)
        return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so that only pages lying wholly inside the buffer are
    // touched. With pages of 4,096 bytes, a buffer at address 5,000 starts at 8,192.
    const uintptr_t first = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t last = (uintptr_t(data) + uintptr_t(length)) & ~(page - 1);
    // Rounding may leave no whole page. Past this check at least one remains, so last - page below
    // cannot fall before first.
    if (first >= last)
        return;
    // A sample of pages inside the block (its first one holds the allocator's header).
    for (const uintptr_t at : {first + (last - first) / 4, first + (last - first) / 2, last - page}) {
        // One sample already in memory is taken as the mark of a reused block, and a failed query
        // is treated the same way. The pages are then left to fault in as they are used.
        unsigned char resident = 0;
        if (::mincore(reinterpret_cast<void*>(at & ~(page - 1)), page, &resident) != 0 || (resident & 1))
            return;
    }
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(length);
#endif
}

// Reads up to `length` bytes; fewer only at the end of the file.
qsizetype ReadFd(int fd, char* data, qsizetype length, int& error)
{
    // A read may return less than asked before the end of the file, hence the loop. Callers depend
    // on it: a count smaller than the one asked for means the end. On an error the result is -1,
    // whatever was read before.
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, size_t(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// --- Opening for reading -------------------------------------------------------------------

enum class OpenResult { Ok, Missing, Failed };

// On Ok the descriptor is open and holds a shared lock until the caller's Fd goes. Missing leaves
// the error text untouched; Failed sets it and may leave the descriptor open, which the caller's
// Fd then closes.
OpenResult OpenForReading(const QByteArray& storedName, Fd& fd, QByteArray& error)
{
    const QByteArray path = Native(storedName);
    fd.Reset(OpenNoIntr(path.constData(), O_RDONLY));
    if (!fd.IsOpen()) {
        // ENOTDIR means that a part of the path is a file, so nothing can exist below it. That
        // counts as missing, not as a failure.
        if (errno == ENOENT || errno == ENOTDIR)
            return OpenResult::Missing;
        error = FileIOErrnoText(errno);
        return OpenResult::Failed;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        error = FileIOErrnoText(errno);
        return OpenResult::Failed;
    }
    // Opening a folder for reading succeeds on Linux, so it would otherwise be noticed only at the
    // first read.
    if (S_ISDIR(st.st_mode)) {
        error = QByteArrayLiteral("Is a directory");
        return OpenResult::Failed;
    }
    // Readers share this lock; it fails while a writer in this module, an append or a replacement,
    // holds the file exclusively.
    if (!LockFd(fd.Get(), false)) {
        error = QByteArrayLiteral("The file is in use by another writer");
        return OpenResult::Failed;
    }
    return OpenResult::Ok;
}

void LogReadException(const QByteArray& fileName, const QByteArray& message)
{
    WriteDebugLog(2, "Exception in ReadFile (" + fileName + "): " + message);
    SetLastFileError(message);
}

// --- Line splitting --------------------------------------------------------------------------

// Lines end at CR, CR LF or a lone LF (as Linux programs write them); the LF of a CR LF split
// across chunks is skipped.
class LineSplitter
{
public:
    // Keeps a reference to the list, which must outlive the splitter. Call Feed for each chunk in
    // order and Finish once at the end; the last line without a line end appears only then.
    explicit LineSplitter(QByteArrayList& lines) : lines_(lines) {}

    void Feed(const char* data, qsizetype length)
    {
        qsizetype start = 0;
        // Feeding "ab" CR and then LF "cd" gives the lines "ab" and "cd": the first chunk ends on
        // the CR and sets skipLf_, the second starts at byte 1.
        if (skipLf_ && length > 0) {
            skipLf_ = false;
            if (data[0] == '\n')
                start = 1;
        }
        qsizetype i = start;
        while (i < length) {
            qsizetype at = i;
            while (at < length && data[at] != '\r' && data[at] != '\n')
                ++at;
            if (at == length) {
                // No line end in the rest of the chunk: the bytes wait in pending_ for the next
                // one. open_ records that a line was begun, so that Finish adds it.
                pending_.append(data + i, length - i);
                open_ = true;
                return;
            }
            // The usual case, a line lying whole inside the chunk, is copied once without passing
            // through pending_.
            if (pending_.isEmpty())
                lines_.append(QByteArray(data + i, at - i));
            else {
                pending_.append(data + i, at - i);
                lines_.append(pending_);
                pending_.clear();
            }
            open_ = false;
            const bool cr = data[at] == '\r';
            i = at + 1;
            if (cr) {
                if (i < length) {
                    if (data[i] == '\n')
                        ++i;
                } else
                    skipLf_ = true;
            }
        }
    }

    void Finish()
    {
        // A text that ends with a line end gives no extra empty line: "a" CR LF is one line, and
        // so is "a" alone. An empty text gives none.
        if (open_)
            lines_.append(pending_);
        pending_.clear();
        open_ = false;
        skipLf_ = false;
    }

private:
    QByteArrayList& lines_;
    QByteArray pending_;
    bool open_ = false;
    bool skipLf_ = false;
};

// --- Whole-file writes through a temporary file -----------------------------------------------

// The file a symbolic link names, through a chain of links; the name itself when it is no link or
// the link cannot be read. Only the user's own links are followed: one that another user put into
// a shared folder is replaced, never written through.
QByteArray FollowFileLinks(QByteArray path)
{
    // The limit ends a ring of links that would otherwise be followed without end.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
            return path;
        QByteArray link(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), link.data(), size_t(link.size()));
        // A target that fills the buffer may have been cut off by readlink, so it counts as
        // unreadable and the link's own name is used.
        if (length <= 0 || length >= link.size())
            return path;
        link.truncate(length);
        // A relative target counts from the folder of the link: "/a/b" pointing to "c" becomes
        // "/a/c". Without a slash in the path, the target is taken as it stands.
        path = link.startsWith('/') ? link : path.left(path.lastIndexOf('/') + 1) + link;
    }
    return path;
}

// Writes the new content to a temporary file beside the target and renames it over the target on
// Commit. A target that is a symbolic link is written where the link points: the link stays. The
// target, when it exists, is locked for the whole write; the temporary file takes its permissions
// (new files get the usual 0666 under the umask). Nothing is left behind on failure.
class AtomicFileWriter
{
public:
    // The order is Open, the writes, if wanted SetMode and SetTimes, then Commit. Whoever returns
    // before Commit needs no clean-up, because the destructor removes the temporary file.
    ~AtomicFileWriter() { Abort(); }

    bool Open(const QByteArray& targetName)
    {
        // Links are resolved before the folder is taken from the path, so the temporary file lies
        // in the folder of the real target and the rename stays within one folder.
        target_ = FollowFileLinks(Native(targetName));
        struct stat st;
        mode_t mode = 0666;
        bool keepMode = false;
        // O_NONBLOCK keeps the open from waiting if the name belongs to a pipe. The descriptor
        // serves for the lock and the file's status; nothing is read through it.
        targetLock_.Reset(OpenNoIntr(target_.constData(), O_RDONLY | O_NONBLOCK));
        if (targetLock_.IsOpen()) {
            if (::fstat(targetLock_.Get(), &st) != 0)
                return Fail(errno);
            if (S_ISDIR(st.st_mode))
                return Fail(EISDIR);
            // Fails while a reader holds its shared lock, so a file is not replaced in the middle
            // of a read made through OpenForReading.
            if (!LockFd(targetLock_.Get(), true))
                return Fail(QByteArrayLiteral("The file is in use"));
            mode = st.st_mode & 07777;
            // From here on st holds the status of the old target; the owner and mode steps below
            // use it only when this is set.
            keepMode = true;
        } else if (errno != ENOENT) {
            if (errno != EACCES)
                return Fail(errno);
            // A file we may not read: still replaceable when the folder allows it.
        }

        // Keeps the closing slash. It stays empty for a bare name, and the temporary file is then
        // made in the current folder.
        QByteArray folder;
        QByteArray base = target_;
        const int slash = target_.lastIndexOf('/');
        if (slash >= 0) {
            folder = target_.left(slash + 1);
            base = target_.mid(slash + 1);
        }
        if (base.isEmpty())
            return Fail(EISDIR);
        // Leaves room for what is added: 160 bytes become at most 172 with the ".~", the dot,
        // eight hexadecimal digits and the "~", well below the usual limit of 255 for a name.
        base = base.left(160);
        // Asked before the temporary file is made, so an injected failure leaves the folder as it
        // was.
        if (const int fault = InjectedWriteFault(target_))
            return Fail(fault);
        // O_EXCL refuses a name that exists, even as a link, so a file of another writer is never
        // opened here. On such a clash a new random tag is tried; any other error ends the
        // attempt.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QByteArray tag = QByteArray::number(QRandomGenerator::global()->generate(), 16);
            temp_ = folder + ".~" + base + '.' + tag + '~';
            // When a target is replaced, the new file stays private to the user until the owner
            // and mode of the old one are set, so its content is at no time open to more users
            // than before.
            fd_.Reset(OpenNoIntr(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL, keepMode ? 0600 : 0666));
            if (fd_.IsOpen())
                break;
            if (errno != EEXIST)
                return Fail(errno);
        }
        if (!fd_.IsOpen())
            return Fail(EEXIST);
        if (keepMode) {
            // The owner is set before the mode, because a change of owner can clear set-id bits,
            // which SetMode then puts back.
            if (::fchown(fd_.Get(), st.st_uid, st.st_gid) != 0) {
                // Only the owner's group may be kept by an ordinary user; the mode still is.
            }
            return SetMode(mode);
        }
        return true;
    }

    bool Write(const char* data, qsizetype length)
    {
        if (!fd_.IsOpen())
            return false;
        int e = 0;
        if (!WriteAllFd(fd_.Get(), data, length, e)) {
            // The error was saved in e beforehand, as the clean-up may change errno. After Abort
            // the writer is closed, so further writes and Commit return false.
            Abort();
            return Fail(e);
        }
        return true;
    }
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    bool Write(const std::vector<QByteArrayView>& pieces)
    {
        if (!fd_.IsOpen())
            return false;
        int e = 0;
        if (!WriteAllPiecesFd(fd_.Get(), pieces, e)) {
            Abort();
            return Fail(e);
        }
        return true;
    }

    bool SetMode(mode_t mode)
    {
        // Needs the open temporary file, so it belongs between Open and Commit.
        if (::fchmod(fd_.Get(), mode) != 0) {
            const int e = errno;
            Abort();
            return Fail(e);
        }
        return true;
    }

    // Copies the times of a file (stat of it) onto the new file.
    bool SetTimes(const struct stat& from)
    {
        // Has to follow the last Write, since writing would set the modification time to now
        // again.
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        if (::futimens(fd_.Get(), times) != 0) {
            const int e = errno;
            Abort();
            return Fail(e);
        }
        return true;
    }

    bool Commit(bool noReplace = false)
    {
        if (!fd_.IsOpen())
            return false;
        // No fsync: a rename over the target is atomic, and ext4 and btrfs write a file replaced
        // that way before the rename; a sync per settings write would cost milliseconds each.
        // Closed once: a second close could hit a descriptor another thread has opened since.
        if (::close(fd_.Release()) != 0) {
            const int e = errno;
            Abort();
            return Fail(e);
        }
        // With noReplace the check for an existing target and the rename are one step, so a file
        // that appears while the content is being written is not overwritten.
        const int rc = noReplace ? ::renameat2(AT_FDCWD, temp_.constData(), AT_FDCWD, target_.constData(),
                                               RENAME_NOREPLACE)
                                 : ::rename(temp_.constData(), target_.constData());
        if (rc != 0) {
            const int e = errno;
            Abort();
            return Fail(e);
        }
        // The temporary name no longer belongs to this writer; once cleared, the destructor has
        // nothing to remove.
        temp_.clear();
        // The lock on the old file is held until the new one has taken its place.
        targetLock_.Close();
        return true;
    }

    void Abort()
    {
        // May be called repeatedly. error_ is left alone, so the reason of a failure can still be
        // asked for afterwards.
        fd_.Close();
        if (!temp_.isEmpty())
            ::unlink(temp_.constData());
        temp_.clear();
        targetLock_.Close();
    }

    const QByteArray& Error() const { return error_; }

private:
    bool Fail(int error) { return Fail(FileIOErrnoText(error)); }
    bool Fail(const QByteArray& message)
    {
        // Returning false lets callers record the reason and leave in one statement.
        error_ = message;
        return false;
    }

    QByteArray target_;
    // Empty whenever there is no temporary file to remove.
    QByteArray temp_;
    QByteArray error_;
    Fd fd_;
    // Descriptor of the old target, held for its lock. It stays closed when the target is new or
    // may not be read.
    Fd targetLock_;
};

bool MakeFileKey(TCryptKey& key)
{
    // Each operation makes its own key, which starts at byte 0 of the key stream. An empty pass
    // phrase gives none; 128 bits means the whole MD5 digest is the key.
    const QByteArray passPhrase = FilePassPhrase();
    return !passPhrase.isEmpty() && CreateCryptKey(passPhrase, key, 1, 128);
}

bool CanEncrypt()
{
    // With an empty pass phrase the write routines store files plain even when asked to encipher,
    // except under a twin name, which they refuse.
    return !FilePassPhrase().isEmpty();
}

// Assembles lines (each with CR LF) into blocks of ChunkSize bytes and hands each block to `sink`,
// enciphered when a key is given (final on the last block only).
template <class Sink>
bool WriteLineBlocks(const QByteArrayList& lines, int first, int last, TCryptKey* key, Sink&& sink,
                     bool& cipherFailed)
{
    // Lets the caller tell a cipher failure from a sink that returned false, as both end in a
    // false result.
    cipherFailed = false;
    // One block per thread, kept between writes: a fresh one costs more than writing a message.
    thread_local QByteArray reused;
    QByteArray block;
    // Takes the buffer out of the thread's slot for the time of the call. If a sink came back here
    // on the same thread, it would find an empty slot and work on a block of its own.
    block.swap(reused);
    // Drops the content but keeps the memory, which is the point of reusing the block.
    block.resize(0);
    block.reserve(ChunkSize);
    struct Keep {
        QByteArray& block;
        QByteArray& reused;
        // Hands the buffer back on every way out, including an exception thrown by the sink as in
        // WriteStringsToStream.
        ~Keep() { reused.swap(block); }
    } keep{block, reused};
    auto flush = [&](bool final) -> bool {
        // Enciphers the block in place. The key stream runs on from block to block, so the blocks
        // have to be flushed in file order.
        if (key && !EncryptString(block, *key, 1, final)) {
            cipherFailed = true;
            return false;
        }
        if (!sink(block))
            return false;
        block.resize(0);
        return true;
    };
    static const char crlf[] = "\r\n";
    for (int i = first; i <= last; ++i) {
        const QByteArray& line = lines.at(i);
        for (int part = 0; part < 2; ++part) {
            const char* data = part == 0 ? line.constData() : crlf;
            qsizetype length = part == 0 ? line.size() : 2;
            while (length > 0) {
                // A line or its CR LF may be split between blocks. After a line of 8,191 bytes
                // there is room for the CR alone; the block is flushed and the LF opens the next
                // one.
                const qsizetype room = ChunkSize - block.size();
                const qsizetype n = std::min(room, length);
                block.append(data, n);
                data += n;
                length -= n;
                // A full block is written at once unless it may be the last one.
                if (block.size() == ChunkSize && (length > 0 || part == 0 || i < last))
                    if (!flush(false))
                        return false;
            }
        }
    }
    // Runs exactly once on success. The loop keeps back a full block that ends with the very last
    // LF, so this block is empty only when there are no lines; the sink then gets an empty block
    // and the file becomes empty.
    return flush(true);
}

// The name a write or append goes to: the twin when encrypting is asked and possible.
bool EncryptedTarget(const QByteArray& fileName, QByteArray& twin)
{
    // False for a name with no twin form, which is then written plain. A name that already is a
    // twin passes as well.
    if (!HasEncryptedFileNameForm(fileName) && !IsEncryptedFileName(fileName))
        return false;
    twin = ToEncryptedFileName(fileName);
    return true;
}

bool DeleteNativeFile(const QByteArray& name)
{
    // Also false when the file did not exist. Callers that only tidy up ignore the result.
    return ::unlink(Native(name).constData()) == 0;
}

// With encryption off, a file written plain replaces its enciphered twin of before: the twin would
// otherwise come back when the plain file is deleted or moved.
void DropTwinOfPlainWrite(const QByteArray& fileName)
{
    if (!EncryptFiles && HasEncryptedFileNameForm(fileName) && !IsEncryptedFileName(fileName))
        DeleteNativeFile(ToEncryptedFileName(fileName));
}

// Appends bytes to an open file at `oldLength` (positioned writes: no seek first); on failure cuts
// it back to `oldLength`.
bool AppendToFd(int fd, off_t oldLength, const char* data, qsizetype length)
{
    int error = 0;
    if (WriteAllFd(fd, data, length, error, oldLength))
        return true;
    // Without the cut, half a record would stay in the file and a later retry would add the whole
    // record behind it.
    if (::ftruncate(fd, oldLength) != 0) {
        // Nothing more can be done; the caller reports the failure.
    }
    // Puts back the error of the write, as ftruncate may have set another one.
    errno = error;
    return false;
}

// Appends `data` to the stored form of the file: the encrypted twin (key stream continued from its
// length) when that is how it is stored, else the plain file (created when missing).
bool AppendBytes(const QByteArray& fileName, const QByteArray& data)
{
    QByteArray stored = fileName;
    const bool encrypted = ResolveEncryptedFileName(stored) && IsEncryptedFileName(stored);
    if (const int fault = InjectedWriteFault(Native(stored))) {
        SetLastFileError(FileIOErrnoText(fault));
        return false;
    }
    // Only a plain file is created here. A twin name whose file is missing makes the append fail.
    Fd fd(OpenNoIntr(Native(stored).constData(), encrypted ? O_RDWR : O_RDWR | O_CREAT, 0666));
    if (!fd.IsOpen() || !LockFd(fd.Get(), true))
        return false;
    struct stat st;
    // The old length is the place to append at and to cut back to, which makes sense for a regular
    // file alone.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Read after the lock was taken: otherwise another append could lengthen the file in between,
    // and its bytes would be overwritten.
    const off_t oldLength = st.st_size;
    if (!encrypted)
        return AppendToFd(fd.Get(), oldLength, data.constData(), data.size());

    TCryptKey key;
    if (!MakeFileKey(key))
        return false;
    // RC4 has no way to jump, so the key stream is run over bytes that are thrown away until it
    // stands at the old length. For a twin of 100,000 bytes that is one piece of 65,536 and one of
    // 34,464. The cost of an append therefore grows with the file.
    QByteArray skip(CipherPiece, '\0');
    for (off_t done = 0; done < oldLength;) {
        const qsizetype n = qsizetype(std::min<off_t>(CipherPiece, oldLength - done));
        key.Apply(skip.data(), n, false);
        done += n;
    }
    QByteArray cipher = data;
    // The first new byte meets the key stream byte of its own position in the file, so a later
    // read deciphers old and new content in one run.
    if (!EncryptString(cipher, key, 1, true))
        return false;
    return AppendToFd(fd.Get(), oldLength, cipher.constData(), cipher.size());
}

// --- Dates ---------------------------------------------------------------------------------

TDateTime TimespecToDateTime(const struct timespec& t)
{
    // Keeps milliseconds; the finer part is cut off.
    return UnixMsToDateTime(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// Two-second resolution, as a packed file date holds it.
TDateTime PackedDateUtc(const struct timespec& t)
{
    // Rounds down to an even second before 1970 too: 7 becomes 6 and -3 becomes -4. The plain
    // remainder of -3 would be -1 and would round it up to -2.
    const qint64 seconds = t.tv_sec - (((t.tv_sec % 2) + 2) % 2);
    return UnixMsToDateTime(seconds * 1000);
}

// --- Listings ------------------------------------------------------------------------------

struct DirEntry
{
    QByteArray name;  // system bytes (Windows-1252), as found on disk
    // For a link this tells what it points to, so a link to a folder has both isDir and isLink
    // set.
    bool isDir = false;
    bool isLink = false;
    // Filled only when the times were asked for or the entry had to be looked up anyway; otherwise
    // it stays zero.
    struct timespec mtime = {};
};

// Every entry of a folder but "." and ".."; false when it cannot be opened.
bool ReadFolder(const QByteArray& folder, QList<DirEntry>& entries, bool needTimes)
{
    // An empty folder name stands for the current folder.
    const QByteArray path = Native(folder.isEmpty() ? QByteArrayLiteral(".") : folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    const int dirFd = ::dirfd(dir);
    while (struct dirent* ent = ::readdir(dir)) {
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        DirEntry entry;
        entry.name = FromNative(n);
        entry.isLink = ent->d_type == DT_LNK;
        // Some file systems do not report a type, and for a link the type of its target is wanted.
        // Both cases need a stat; plain files and folders are spared it unless the times are
        // needed.
        bool known = ent->d_type == DT_DIR || ent->d_type == DT_REG;
        entry.isDir = ent->d_type == DT_DIR;
        if (!known || needTimes) {
            struct stat st;
            // Looks up relative to the open folder and follows links. An entry that both lookups
            // miss, such as one deleted since, is left out.
            if (::fstatat(dirFd, n, &st, 0) == 0) {
                entry.isDir = S_ISDIR(st.st_mode);
                entry.mtime = st.st_mtim;
            } else if (::fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // A dangling link: listed as a file.
                entry.isDir = false;
                entry.mtime = st.st_mtim;
            } else
                continue;
        }
        entries.append(entry);
    }
    ::closedir(dir);
    // readdir returns entries in no useful order. Names that collate as equal are ordered by their
    // bytes, so the result is the same on each run.
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
        const int c = CompareTextCollated(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return true;
}

void SplitMask(const QByteArray& mask, QByteArray& folder, QByteArray& pattern)
{
    int cut = -1;
    for (int i = int(mask.size()) - 1; i >= 0; --i)
        if (IsPathSeparator(mask.at(i))) {
            cut = i;
            break;
        }
    folder = mask.left(cut + 1);
    pattern = mask.mid(cut + 1);
}

// Letters are compared without regard to ASCII case. On a mismatch the search goes back to the
// latest star and lets it take one more character. For "abcb" against "a*b" the star first takes
// nothing, the b matches too early, and after two steps back the star holds "bc" and the final b
// fits.
bool GlobMatch(const char* name, const char* nameEnd, const char* pat, const char* patEnd)
{
    const char* starPat = nullptr;
    const char* starName = nullptr;
    while (name < nameEnd) {
        if (pat < patEnd && *pat == '*') {
            starPat = ++pat;
            starName = name;
            continue;
        }
        if (pat < patEnd && (*pat == '?' || AsciiLower(*pat) == AsciiLower(*name))) {
            ++pat;
            ++name;
            continue;
        }
        // With no star seen yet there is nothing to widen, so the mismatch is final.
        if (!starPat)
            return false;
        pat = starPat;
        name = ++starName;
    }
    // Stars left over at the end may stand for nothing.
    while (pat < patEnd && *pat == '*')
        ++pat;
    return pat == patEnd;
}

// Files of one folder that match the pattern, in plain form, sorted, each once.
int ListFolderFiles(const QByteArray& folder, const QByteArray& pattern, bool withPath, TDateTime afterUtc,
                    TDateTime beforeUtc, QByteArrayList& list)
{
    if (pattern.isEmpty())
        return 0;
    QList<DirEntry> entries;
    // A bound of 0 means no bound. Without either, the listing is spared a stat for each file.
    const bool needTimes = afterUtc != 0 || beforeUtc != 0;
    if (!ReadFolder(folder, entries, needTimes))
        return 0;
    QByteArrayList found;
    for (const DirEntry& entry : entries) {
        // Hides the temporary files of AtomicFileWriter, whether their write is still running or
        // was cut short.
        if (entry.isDir || IsWriteTempFileName(entry.name))
            continue;
        // The mask is compared with the plain form, so "*.txt" also finds a file stored as
        // "a.(txt)".
        const QByteArray plain = FromEncryptedFileName(entry.name);
        if (!FileMaskMatches(plain, pattern))
            continue;
        if (needTimes) {
            const TDateTime t = TimespecToDateTime(entry.mtime);
            // Both bounds are exclusive: a file dated exactly at one of them is left out.
            if (!(t > afterUtc))
                continue;
            if (beforeUtc != 0 && !(t < beforeUtc))
                continue;
        }
        found.append(plain);
    }
    // A file present in both forms gives the same plain name twice. Sorting puts the two side by
    // side, which std::unique needs to drop one.
    SortTextList(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Adds to the list; callers that want a fresh one clear it first. The result counts just the
    // names added here.
    for (const QByteArray& name : found)
        list.append(withPath ? folder + name : name);
    return int(found.size());
}

QByteArray WithSlash(const QByteArray& folder)
{
    // An empty name stays empty: with a slash added, the current folder would turn into the root.
    if (folder.isEmpty() || IsPathSeparator(folder.back()))
        return folder;
    return folder + '/';
}

QByteArray WithoutSlash(const QByteArray& path)
{
    // Takes off a single separator, so "/" becomes empty. Callers have to expect that.
    if (!path.isEmpty() && IsPathSeparator(path.back()))
        return path.left(path.size() - 1);
    return path;
}

bool IsRealSubfolder(const DirEntry& entry)
{
    // Leaving out links keeps a recursive listing from running in circles. Folders with a leading
    // dot are skipped as well.
    return entry.isDir && !entry.isLink && !entry.name.startsWith('.');
}

int LastSeparator(const QByteArray& path)
{
    for (int i = int(path.size()) - 1; i >= 0; --i) {
        const char c = path.at(i);
        // The colon ends a drive prefix: for "C:a.txt" the result is 1 and the name part is
        // "a.txt". Without any separator the result is -1, so callers can add 1 and get 0.
        if (c == '/' || c == '\\' || c == ':')
            return i;
    }
    return -1;
}

// Splits off a short extension (at most three characters after the last dot of the name part).
void SplitShortExtension(const QByteArray& name, QByteArray& base, QByteArray& extension)
{
    const int dot = int(name.lastIndexOf('.'));
    // The extension keeps its dot: "a.txt" gives "a" and ".txt". "a.html" has four characters
    // after the dot and stays whole, and in "dir.x/name" the dot belongs to the folder.
    if (dot >= 0 && name.size() - dot - 1 <= 3 && LastSeparator(name) < dot) {
        base = name.left(dot);
        extension = name.mid(dot);
    } else {
        base = name;
        extension.clear();
    }
}

bool HoldsContent(const QByteArray& fileName, const QByteArray& content)
{
    // The size is compared first, to spare reading files that cannot match. It works for twins
    // too, as an enciphered file is as long as its content.
    return GetStoredFileSize(fileName) == content.size() && ReadFileToString(fileName) == content;
}

// The folder must end with a separator, since entry names are simply appended to it. True only
// when the folder itself was removed in the end.
bool PurgeFolder(const QByteArray& folder, TDateTime cutoff, bool all)
{
    QList<DirEntry> entries;
    if (!ReadFolder(folder, entries, false))
        return false;
    bool kept = false;
    for (const DirEntry& entry : entries) {
        const QByteArray path = folder + entry.name;
        const QByteArray native = Native(path);
        struct stat st;
        // lstat does not follow links, so a link is deleted itself and the folder it points to is
        // left alone.
        if (::lstat(native.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The result is not needed: a subfolder that survives makes the rmdir of this folder
            // fail. That holds as well for folders with a leading dot, which are passed over.
            if (!entry.name.startsWith('.'))
                PurgeFolder(path + '/', cutoff, all);
            continue;
        }
        // File date and cutoff are compared in program time; a file dated exactly at the cutoff is
        // kept.
        if (!all && UtcToProgramTime(PackedDateUtc(st.st_mtim)) >= cutoff) {
            kept = true;
            continue;
        }
        if (::unlink(native.constData()) != 0)
            kept = true;
    }
    if (kept)
        return false;
    // rmdir refuses a folder that still holds something, for instance a file added since the
    // listing.
    return ::rmdir(Native(WithoutSlash(folder)).constData()) == 0;
}

}  // namespace

// --- Public routines -----------------------------------------------------------------------

void SetFileWriteFault(const QByteArray& folder, int error)
{
    QMutexLocker locker(&g_writeFaultLock);
    // Error 0 switches the fault off. Otherwise writes below the folder fail with this errno value
    // until the next call.
    g_writeFaultFolder = error == 0 ? QByteArray() : Native(folder);
    g_writeFaultError = error;
}

QByteArray LastFileError()
{
    QMutexLocker locker(&g_lastErrorLock);
    // The copy to return is made before the lock is released.
    return g_lastError;
}

namespace {

// Missing is no error and is not logged here. DecryptFailed is left for the caller to log, in its
// own words.
enum class ReadStatus { Ok, Missing, Failed, DecryptFailed };

using TReadSee = std::function<void(const char* data, qsizetype size, bool end)>;

// Heart of all whole-file reads. When see is given, it gets the content from its first byte up to
// the size read so far, not just the new part, and the address may change between calls because
// the buffer can grow. The bytes are emptied on failure.
ReadStatus ReadStoredBytes(const QByteArray& fileName, QByteArray& bytes, const TReadSee* see = nullptr)
{
    bytes.clear();
    QByteArray stored = fileName;
    // A plain file is read without a key. For a twin the key is made before any memory is taken
    // for the content.
    const bool encrypted = ResolveEncryptedFileName(stored) && IsEncryptedFileName(stored);
    Fd fd;
    QByteArray error;
    switch (OpenForReading(stored, fd, error)) {
    case OpenResult::Missing:
        return ReadStatus::Missing;
    case OpenResult::Failed:
        LogReadException(fileName, error);
        return ReadStatus::Failed;
    case OpenResult::Ok:
        break;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        LogReadException(fileName, FileIOErrnoText(errno));
        return ReadStatus::Failed;
    }
    TCryptKey key;
    if (encrypted && !MakeFileKey(key))
        return ReadStatus::Failed;
    try {
        // The extra byte lets one pass notice the end: a file of 1,000 bytes is asked for 1,001,
        // and the short count ends the loop without enlarging the buffer.
        qsizetype capacity = qsizetype(st.st_size) + 1;
        bytes.resize(capacity);
        PrefaultBuffer(bytes.data(), capacity);
        qsizetype total = 0;
        // Shown while it comes in: runs of 512 KB, each looked at while it is still in the cache.
        const qsizetype run = see && !encrypted ? 512 * 1024 : capacity;
        for (;;) {
            int e = 0;
            const qsizetype want = std::min(run, capacity - total);
            const qsizetype n = ReadFd(fd.Get(), bytes.data() + total, want, e);
            if (n < 0) {
                bytes.clear();
                LogReadException(fileName, FileIOErrnoText(e));
                return ReadStatus::Failed;
            }
            total += n;
            // ReadFd stops short only at the end of the file, so no further read is needed.
            if (n < want)
                break;
            if (total == capacity) {
                capacity *= 2;  // the file grew while it was read
                bytes.resize(capacity);
            } else if (see && !encrypted)
                (*see)(bytes.constData(), total, false);
        }
        bytes.resize(total);
    } catch (const std::bad_alloc&) {
        // Also reached when see itself runs out of memory, as it is called inside the try block.
        bytes.clear();
        LogReadException(fileName, QByteArrayLiteral("Out of memory"));
        return ReadStatus::Failed;
    }
    if (encrypted && !DecryptString(bytes, key, 1, true)) {
        bytes.clear();
        return ReadStatus::DecryptFailed;
    }
    // The closing call with end set comes once per successful read, also for an empty file and as
    // the sole call for an enciphered one. After a failure it does not come.
    if (see)
        (*see)(bytes.constData(), bytes.size(), true);
    return ReadStatus::Ok;
}

}  // namespace

bool TryReadFileToString(const QByteArray& fileName, QByteArray& text)
{
    // Unlike ReadFileToString, the result tells an empty file from one that is missing or could
    // not be read.
    return ReadStoredBytes(fileName, text) == ReadStatus::Ok;
}

QByteArray ReadFileToString(const QByteArray& fileName)
{
    QByteArray text;
    // The text returned is empty for a missing file, a failed read and an empty file alike.
    if (ReadStoredBytes(fileName, text) == ReadStatus::DecryptFailed)
        WriteDebugLog(2, "Decrypt failed in ReadFile (" + fileName + ")");
    return text;
}

bool ReadFileInRuns(const QByteArray& fileName, QByteArray& text,
                    const std::function<void(const char* data, qsizetype size, bool end)>& see)
{
    // see may already have been given runs when the read fails, so whatever it gathered has to be
    // thrown away on false.
    const ReadStatus status = ReadStoredBytes(fileName, text, &see);
    if (status == ReadStatus::DecryptFailed)
        WriteDebugLog(2, "Decrypt failed in ReadFile (" + fileName + ")");
    return status == ReadStatus::Ok;
}

bool ReadFileToBytes(const QByteArray& fileName, QByteArray& bytes)
{
    return ReadStoredBytes(fileName, bytes) == ReadStatus::Ok;
}

namespace {

bool ReadLinesOf(const QByteArray& fileName, QByteArrayList& lines, bool byteOrderMarked)
{
    lines.clear();
    // One read of the whole file, then the lines are cut from that buffer.
    QByteArray bytes;
    switch (ReadStoredBytes(fileName, bytes)) {
    case ReadStatus::Ok:
        break;
    case ReadStatus::DecryptFailed:
        WriteDebugLog(2, QByteArrayLiteral("Decrypt error in ReadFile (stream)"));
        return false;
    case ReadStatus::Missing:
    case ReadStatus::Failed:
        return false;
    }
    // Done after deciphering and before splitting, since the byte order mark is part of the
    // content.
    if (byteOrderMarked)
        bytes = ByteOrderMarkedToAnsi(bytes);
    try {
        // The count of CRs is just a guess to save reallocations; a file with lone LFs still
        // splits correctly.
        lines.reserve(bytes.count('\r') + 1);
        LineSplitter splitter(lines);
        splitter.Feed(bytes.constData(), bytes.size());
        splitter.Finish();
    } catch (const std::bad_alloc&) {
        lines.clear();
        LogReadException(fileName, QByteArrayLiteral("Out of memory"));
        return false;
    }
    return true;
}

} // namespace

bool ReadFileToStrings(const QByteArray& fileName, QByteArrayList* lines)
{
    // Without a list the call only asks whether the file exists; nothing is read.
    if (!lines)
        return StoredFileExists(fileName, true);
    return ReadLinesOf(fileName, *lines, false);
}

bool ReadTextFileToStrings(const QByteArray& fileName, QByteArrayList& lines)
{
    return ReadLinesOf(fileName, lines, true);
}

namespace {

// Adds where each line of bytes from..to of the text ends: at a CR, a CR LF or a lone LF (the LF
// of a CR LF is no end of its own), marked 64 bytes at a time in a bit mask. `from` is a multiple
// of 64, and so is `to` unless it is the text's end; lastCr tells whether the byte before `from`
// is a CR, and is left telling it for `to`.
void AddLineEnds(const char* data, qsizetype from, qsizetype to, std::vector<quint32>& ends, quint64& lastCr)
{
    for (qsizetype base = from; base < to; base += 64) {
        const qsizetype count = std::min<qsizetype>(64, to - base);
        // Bit i stands for the byte at base + i, so the line ends of a block can be worked out
        // with a few operations on whole words.
        quint64 crs = 0;
        quint64 lfs = 0;
#ifdef __SSE2__
        // Compares 16 bytes at a time and joins the four 16-bit results into one mask. A shorter
        // last block takes the loop below, so nothing past the end of the text is read.
        if (count == 64) {
            for (int part = 0; part < 4; ++part) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + 16 * part));
                crs |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))))) << (16 * part);
                lfs |= quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) << (16 * part);
            }
        } else
#endif
        {
            for (qsizetype i = 0; i < count; ++i) {
                crs |= quint64(data[base + i] == '\r') << i;
                lfs |= quint64(data[base + i] == '\n') << i;
            }
        }
        // Shifting the CR mask by one marks the bytes that follow a CR, and an LF there is
        // dropped. For "a" CR LF "b" LF, crs is 2 and lfs is 20; the LF at bit 2 goes, leaving 18:
        // ends at 1 and 4. For a CR LF the place of the CR is stored.
        quint64 lineEnds = crs | (lfs & ~((crs << 1) | lastCr));
        // The shift loses the top bit, so a CR in the last byte of a block is handed on for an LF
        // that opens the next.
        lastCr = crs >> 63;
        // Clears the lowest set bit each round, so the ends are added in rising order.
        for (; lineEnds; lineEnds &= lineEnds - 1)
            ends.push_back(quint32(base + std::countr_zero(lineEnds)));
    }
}

}  // namespace

bool TFileLines::Read(const QByteArray& fileName)
{
    ends_.clear();
    text_.clear();
    // The line ends are marked while the file comes in, each run while it is still in the cache.
    // While the read runs, bytes is the buffer sized to the file: the estimate of the line count
    // (only a reservation) comes from it.
    QByteArray bytes;
    qsizetype marked = 0;
    quint64 lastCr = 0;
    bool tooLarge = false;
    const TReadSee see = [&](const char* data, qsizetype size, bool end) {
        // Line ends are stored as 32-bit offsets, so a longer text cannot be indexed. The read
        // itself runs on; the flag is looked at afterwards.
        if (size >= qsizetype(std::numeric_limits<quint32>::max())) {
            tooLarge = true;
            return;
        }
        // One line per 40 bytes is assumed: 4,000 bytes reserve 101 entries. Later calls cost
        // nothing unless the buffer has grown.
        ends_.reserve(size_t(bytes.size() / 40 + 1));
        // AddLineEnds must start at a multiple of 64. A size of 1,000 is marked up to 960, and the
        // other 40 bytes wait for the next call; the last call takes everything.
        const qsizetype to = end ? size : size & ~qsizetype(63);
        AddLineEnds(data, marked, to, ends_, lastCr);
        marked = to;
    };
    try {
        switch (ReadStoredBytes(fileName, bytes, &see)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::DecryptFailed:
            WriteDebugLog(2, QByteArrayLiteral("Decrypt error in ReadFile (stream)"));
            [[fallthrough]];
        case ReadStatus::Missing:
        case ReadStatus::Failed:
            // Drops the ends gathered before the failure, so that text and line ends agree again,
            // as for an empty text.
            Assign(QByteArray());
            return false;
        }
        if (tooLarge) {
            Assign(QByteArray());
            LogReadException(fileName, QByteArrayLiteral("File too large"));
            return false;
        }
        // The ends are offsets, not pointers, so they remain right when the text moves.
        text_ = std::move(bytes);
        EndLastLine();
        return true;
    } catch (const std::bad_alloc&) {
        Assign(QByteArray());
        LogReadException(fileName, QByteArrayLiteral("Out of memory"));
    }
    return false;
}

bool TFileLines::Assign(QByteArray text)
{
    ends_.clear();
    text_ = std::move(text);
    // The same limit as in Read: offsets have 32 bits. The object is left with an empty text.
    if (text_.size() >= qsizetype(std::numeric_limits<quint32>::max())) {
        text_.clear();
        return false;
    }
    const qsizetype size = text_.size();
    // As ReadFileToStrings splits them. The estimate of the line count is only a reservation.
    ends_.reserve(size_t(size / 40 + 1));
    quint64 lastCr = 0;
    AddLineEnds(text_.constData(), 0, size, ends_, lastCr);
    EndLastLine();
    return true;
}

bool ReadFileToThreadList(const QByteArray& fileName, TThreadStringList& list)
{
    QByteArrayList lines;
    const bool ok = ReadFileToStrings(fileName, &lines);
    // The list is replaced even when the read failed, and is then empty.
    list.Assign(lines);
    return ok;
}

bool ReadStreamToStrings(QIODevice& stream, QByteArrayList& lines, bool decrypt)
{
    // Starts at the stream's present position. With decrypt, that has to be where the enciphered
    // content begins, because the key stream starts at byte 0.
    lines.clear();
    TCryptKey key;
    if (decrypt && !MakeFileKey(key))
        return false;
    try {
        LineSplitter splitter(lines);
        QByteArray chunk(ChunkSize, '\0');
        for (;;) {
            const qint64 n = stream.read(chunk.data(), ChunkSize);
            if (n < 0)
                throw std::runtime_error("Stream.Read failed");
            if (n == 0)
                break;
            if (decrypt) {
                // DecryptString works in place, so it gets a copy cut to the bytes read. The key
                // stream and the splitter both carry over, so a line may cross chunks.
                QByteArray piece = chunk.left(n);
                if (!DecryptString(piece, key, 1, stream.atEnd())) {
                    WriteDebugLog(2, QByteArrayLiteral("Decrypt error in ReadFile (stream)"));
                    // Lines completed so far stay in the list, together with a begun one, although
                    // the result is false.
                    splitter.Finish();
                    return false;
                }
                splitter.Feed(piece.constData(), piece.size());
            } else
                splitter.Feed(chunk.constData(), n);
        }
        splitter.Finish();
    } catch (const std::exception& e) {
        const QByteArray message(e.what());
        WriteDebugLog(2, "Exception in ReadFile (from stream): " + message);
        SetLastFileError(message);
        return false;
    }
    return true;
}

// --- Writing -------------------------------------------------------------------------------

bool WriteStringToFile(const QByteArray& fileName, const QByteArray& text, bool encrypt)
{
    const bool givenIsTwin = IsEncryptedFileName(fileName);
    QByteArray twin;
    if (encrypt && CanEncrypt() && EncryptedTarget(fileName, twin)) {
        TCryptKey key;
        AtomicFileWriter writer;
        // The key comes first: without one, neither the lock nor a temporary file is taken, and
        // the target stays as it is.
        bool ok = MakeFileKey(key) && writer.Open(twin);
        if (!key.IsValid()) {
            WriteDebugLog(2, "Encryption error in WriteFile (" + twin + ")");
            return false;
        }
        QByteArray piece;
        // A text of 70,000 bytes goes out as 65,536 and 4,464, and only the second is final. An
        // empty text skips the loop, and Commit stores an empty file.
        for (qsizetype at = 0; ok && at < text.size(); at += CipherPiece) {
            piece = text.mid(at, CipherPiece);
            if (!EncryptString(piece, key, 1, at + CipherPiece >= text.size())) {
                WriteDebugLog(2, "Encryption error in WriteFile (" + twin + ")");
                return false;
            }
            ok = writer.Write(piece);
        }
        if (ok)
            ok = writer.Commit();
        if (!ok) {
            WriteDebugLog(2, "Exception in encrypted WriteFile (" + twin + "): " + writer.Error());
            SetLastFileError(writer.Error());
            return false;
        }
        // The plain file goes only after the twin is in place, so a failure before that point
        // leaves the old content readable.
        if (!givenIsTwin) {
            DeleteNativeFile(fileName);
            WriteDebugLog(9, "File deleted in WriteFile (string): " + fileName);
        }
        return true;
    }
    // Plain bytes under a twin name would be run through the cipher on the next read and come out
    // as garbage, so the write is refused. This is also reached when encryption was asked for
    // without a pass phrase.
    if (givenIsTwin)
        return false;
    AtomicFileWriter writer;
    // Each step runs only if the one before succeeded, so Error holds the reason of the first
    // failure, and the old twin is dropped only after Commit.
    if (writer.Open(fileName) && writer.Write(text) && writer.Commit()) {
        DropTwinOfPlainWrite(fileName);
        return true;
    }
    WriteDebugLog(2, "Exception in WriteFile (" + fileName + "): " + writer.Error());
    SetLastFileError(writer.Error());
    return false;
}

bool WritePiecesToFile(const QByteArray& fileName, const std::vector<QByteArrayView>& pieces, bool encrypt)
{
    if (encrypt && CanEncrypt()) {
        // The cipher runs over one text.
        qsizetype total = 0;
        for (const QByteArrayView piece : pieces)
            total += piece.size();
        QByteArray text;
        text.reserve(total);
        for (const QByteArrayView piece : pieces)
            text.append(piece);
        return WriteStringToFile(fileName, text, encrypt);
    }
    if (IsEncryptedFileName(fileName))
        return false;
    // Plain pieces go to the file without being joined. The views have to stay valid until this
    // returns.
    AtomicFileWriter writer;
    if (writer.Open(fileName) && writer.Write(pieces) && writer.Commit()) {
        DropTwinOfPlainWrite(fileName);
        return true;
    }
    WriteDebugLog(2, "Exception in WriteFile (" + fileName + "): " + writer.Error());
    SetLastFileError(writer.Error());
    return false;
}

bool WriteStringsToFile(const QByteArray& fileName, const QByteArrayList& lines, bool encrypt)
{
    const bool givenIsTwin = IsEncryptedFileName(fileName);
    QByteArray twin;
    // Decided once for the whole call: the target name, the key and which old form is removed all
    // follow from it.
    const bool encrypted = encrypt && CanEncrypt() && EncryptedTarget(fileName, twin);
    if (!encrypted && givenIsTwin)
        return false;
    const QByteArray target = encrypted ? twin : fileName;
    TCryptKey key;
    if (encrypted && !MakeFileKey(key)) {
        WriteDebugLog(2, QByteArrayLiteral("Encrypt error in WriteFile (stream)"));
        return false;
    }
    AtomicFileWriter writer;
    bool cipherFailed = false;
    // Each line gets its CR LF, the last one too, and an empty list gives an empty file. If any
    // step fails, the writer is not committed and the old file stays.
    bool ok = writer.Open(target) &&
              WriteLineBlocks(lines, 0, int(lines.size()) - 1, encrypted ? &key : nullptr,
                              [&](const QByteArray& block) { return writer.Write(block); }, cipherFailed) &&
              writer.Commit();
    if (!ok) {
        // A cipher failure leaves the writer without an error text, so it gets a message of its
        // own.
        if (cipherFailed)
            WriteDebugLog(2, QByteArrayLiteral("Encrypt error in WriteFile (stream)"));
        else {
            WriteDebugLog(2, "Exception in WriteFile (" + target + "): " + writer.Error());
            SetLastFileError(writer.Error());
        }
        return false;
    }
    if (encrypted && !givenIsTwin) {
        // Runs after Commit, for the same reason as in WriteStringToFile.
        DeleteNativeFile(fileName);
        WriteDebugLog(9, "File deleted in WriteFile (list): " + fileName);
    } else if (!encrypted) {
        DropTwinOfPlainWrite(fileName);
    }
    return true;
}

bool WriteThreadListToFile(const QByteArray& fileName, TThreadStringList& list, bool encrypt)
{
    QByteArrayList lines;
    // The file is written from a copy, so lines added to the list during the write are not part of
    // it.
    list.CopyToStrings(lines);
    return WriteStringsToFile(fileName, lines, encrypt);
}

bool WriteStringsToStream(QIODevice& stream, const QByteArrayList& lines, int first, bool encrypt, int last)
{
    // A negative or too large value means up to the last line: for five lines, -1 becomes 4. If
    // first lies beyond last, nothing is written and the stream ends up empty.
    if (last < 0 || last >= lines.size())
        last = int(lines.size()) - 1;
    first = std::max(first, 0);
    try {
        // The lines replace the content of the stream from its start, whatever its position was.
        if (!stream.seek(0))
            throw std::runtime_error("Stream.Seek failed");
        TCryptKey key;
        const bool encrypted = encrypt && CanEncrypt();
        if (encrypted && !MakeFileKey(key)) {
            WriteDebugLog(2, QByteArrayLiteral("Encrypt error in WriteFile (stream)"));
            return false;
        }
        qint64 written = 0;
        bool cipherFailed = false;
        const bool ok = WriteLineBlocks(
            lines, first, last, encrypted ? &key : nullptr,
            [&](const QByteArray& block) {
                if (stream.write(block) != block.size())
                    throw std::runtime_error("Stream.Write Count mismatch");
                written += block.size();
                return true;
            },
            cipherFailed);
        // The sink throws on a short write and otherwise returns true, so a false result here can
        // only come from the cipher.
        if (!ok) {
            WriteDebugLog(2, QByteArrayLiteral("Encrypt error in WriteFile (stream)"));
            return false;
        }
        // Cuts off what an earlier, longer content left behind. This is done for files and
        // buffers; other kinds of stream keep their length.
        if (stream.size() > written) {
            if (auto* file = qobject_cast<QFileDevice*>(&stream))
                file->resize(written);
            else if (auto* buffer = qobject_cast<QBuffer*>(&stream))
                buffer->buffer().resize(written);
        }
    } catch (const std::exception& e) {
        WriteDebugLog(2, "Exception in WriteFile (from stream): " + QByteArray(e.what()));
        return false;
    }
    return true;
}

// --- Appending -----------------------------------------------------------------------------

bool AppendStringToFile(const QByteArray& fileName, const QByteArray& text)
{
    // Nothing to add: the file is neither created nor touched.
    if (text.isEmpty())
        return true;
    return AppendBytes(fileName, text);
}

bool AppendStringsToFile(const QByteArray& fileName, QByteArrayList& lines, bool removeWritten)
{
    if (lines.isEmpty())
        return true;
    qsizetype total = 0;
    // The 2 is for CR LF: "ab" and "c" need 7 bytes. Joining all lines first means one append, so
    // a failure cuts back all of them and not just the last.
    for (const QByteArray& line : lines)
        total += line.size() + 2;
    QByteArray data;
    data.reserve(total);
    for (const QByteArray& line : lines) {
        data.append(line);
        data.append("\r\n", 2);
    }
    if (!AppendBytes(fileName, data))
        return false;
    // Cleared only after the append succeeded; on failure the lines stay with the caller.
    if (removeWritten)
        lines.clear();
    return true;
}

namespace {

// Puts lines that could not be written back at the front of the list, in order.
void PutBack(TThreadStringList& list, const QByteArrayList& lines)
{
    // Held over the whole loop, so that lines from other threads do not get in between those put
    // back.
    TThreadStringListLocker locker(list);
    // Goes from the last line to the first, since each is inserted at 0: for a and b, first b and
    // then a gives a, b. Lines added meanwhile come after them.
    for (int i = int(lines.size()) - 1; i >= 0; --i)
        list.Insert(0, lines.at(i));
}

}  // namespace

bool AppendThreadListToFile(const QByteArray& fileName, TThreadStringList& list, bool take)
{
    if (list.Count() == 0)
        return true;
    QByteArrayList lines;
    // With take the lines leave the list before the write, so those added during it wait for the
    // next call. Without take the list keeps everything.
    if (take)
        list.TakeAll(&lines);
    else
        list.CopyToStrings(lines);
    // Another thread may have emptied the list since Count was asked.
    if (lines.isEmpty())
        return true;
    if (AppendStringsToFile(fileName, lines, false))
        return true;
    // Only lines that were taken out have to go back; copied ones are still in the list.
    if (take)
        PutBack(list, lines);
    return false;
}

bool TryAppendThreadListToFile(const QByteArray& fileName, TThreadStringList& list)
{
    // Does not wait for a busy list. False thus means either busy or not written, and in both
    // cases the lines are still in the list for another try.
    if (!list.TryLock())
        return false;
    QByteArrayList lines;
    list.TakeAll(&lines);
    // Released before the file is touched, so threads adding lines need not wait for the disk.
    list.Unlock();
    if (lines.isEmpty())
        return true;
    if (AppendStringsToFile(fileName, lines, false))
        return true;
    PutBack(list, lines);
    return false;
}

// --- File system ---------------------------------------------------------------------------

namespace {

// Stat of the stored form of a file; false when missing or a folder.
bool StatStoredFile(const QByteArray& fileName, bool resolve, struct stat& st)
{
    // st holds the file's status only when the result is true.
    const auto statFile = [&st](const QByteArray& name) {
        return ::stat(Native(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    if (!resolve)
        return statFile(fileName);
    if (!EncryptFiles) {
        // The plain file, or the enciphered twin of before while the plain one is missing: one stat
        // on the common path.
        if (statFile(fileName))
            return true;
        return HasEncryptedFileNameForm(fileName) && !IsEncryptedFileName(fileName) &&
               statFile(ToEncryptedFileName(fileName));
    }
    QByteArray stored = fileName;
    // The name may now be the twin. With both forms on disk, this call also deletes the older one.
    ResolveEncryptedFileName(stored);
    return statFile(stored);
}

}  // namespace

bool StoredFileExists(const QByteArray& fileName, bool resolve)
{
    struct stat st;
    return StatStoredFile(fileName, resolve, st);
}

bool DeleteStoredFile(const QByteArray& fileName, bool resolve)
{
    QByteArray stored = fileName;
    // Deletes the form that is stored, so callers can pass the plain name without knowing about
    // encryption.
    if (resolve)
        ResolveEncryptedFileName(stored);
    return DeleteNativeFile(stored);
}

namespace {

// Copies a file's bytes, permissions and times to `target` (through a temporary file).
bool CopyNativeFile(const QByteArray& source, const QByteArray& target, bool failIfExists, QByteArray& error)
{
    // Holds the shared lock on the source until the copy is done. The bytes are taken as stored,
    // so an enciphered file stays enciphered.
    Fd in;
    switch (OpenForReading(source, in, error)) {
    case OpenResult::Missing:
        // OpenForReading gives no text for a missing file, but the callers here want to log one.
        error = FileIOErrnoText(ENOENT);
        return false;
    case OpenResult::Failed:
        return false;
    case OpenResult::Ok:
        break;
    }
    struct stat st;
    if (::fstat(in.Get(), &st) != 0) {
        error = FileIOErrnoText(errno);
        return false;
    }
    AtomicFileWriter writer;
    if (!writer.Open(target)) {
        error = writer.Error();
        return false;
    }
    QByteArray buffer(CipherPiece * 4, '\0');
    for (;;) {
        int e = 0;
        const qsizetype n = ReadFd(in.Get(), buffer.data(), buffer.size(), e);
        if (n < 0) {
            error = FileIOErrnoText(e);
            return false;
        }
        if (n == 0)
            break;
        if (!writer.Write(buffer.constData(), n)) {
            error = writer.Error();
            return false;
        }
    }
    // Times are set after the last write, which would change them, and before Commit, so the file
    // appears under its name with mode and dates already right. failIfExists is enforced by the
    // rename itself.
    if (!writer.SetMode(st.st_mode & 07777) || !writer.SetTimes(st) || !writer.Commit(failIfExists)) {
        error = writer.Error();
        return false;
    }
    return true;
}

// With encryption on, the other form of a name is removed once a file was stored under it: a stale
// twin with a later date would otherwise win resolution over the file just stored.
void RemoveOtherForm(const QByteArray& storedName)
{
    if (!EncryptFiles)
        return;
    const QByteArray other =
        IsEncryptedFileName(storedName) ? FromEncryptedFileName(storedName) : ToEncryptedFileName(storedName);
    // The names are equal when no other form exists; without this check the file just stored would
    // be deleted.
    if (other != storedName)
        DeleteNativeFile(other);
}

bool OtherFormExists(const QByteArray& storedName)
{
    if (!EncryptFiles)
        return false;
    const QByteArray other =
        IsEncryptedFileName(storedName) ? FromEncryptedFileName(storedName) : ToEncryptedFileName(storedName);
    struct stat st;
    // The rename without replacing guards just the exact name; this covers the same file stored in
    // its other form.
    return other != storedName && ::stat(Native(other).constData(), &st) == 0;
}

}  // namespace

bool CopyStoredFile(const QByteArray& source, const QByteArray& target, bool failIfExists)
{
    QByteArray from = source;
    QByteArray to = target;
    // The bytes are not recoded, so the target name has to take the form of the source: an
    // enciphered source needs a twin name to be deciphered when read.
    if (ResolveEncryptedFileName(from) && IsEncryptedFileName(from))
        to = ToEncryptedFileName(target);
    if (failIfExists && OtherFormExists(to))
        return false;
    QByteArray error;
    if (!CopyNativeFile(from, to, failIfExists, error)) {
        WriteDebugLog(2, "Copy failed (" + from + " to " + to + "): " + error);
        SetLastFileError(error);
        return false;
    }
    // Comes after the copy succeeded, so a failed copy costs no existing file.
    RemoveOtherForm(to);
    return true;
}

bool RenameStoredFile(const QByteArray& source, const QByteArray& target, bool keepTarget)
{
    QByteArray from = source;
    QByteArray to = target;
    if (ResolveEncryptedFileName(from) && IsEncryptedFileName(from))
        to = ToEncryptedFileName(target);
    if (!keepTarget) {
        // The rename below never replaces a file, so an old target has to go first, in whichever
        // form it is stored.
        QByteArray old = to;
        ResolveEncryptedFileName(old);
        // Both names may resolve to the same file; deleting it would destroy the source.
        if (old != from)
            DeleteNativeFile(old);
    }
    const QByteArray nativeFrom = Native(from);
    const QByteArray nativeTo = Native(to);
    if (::renameat2(AT_FDCWD, nativeFrom.constData(), AT_FDCWD, nativeTo.constData(), RENAME_NOREPLACE) == 0) {
        RemoveOtherForm(to);
        return true;
    }
    int e = errno;
    // link fails when the target exists, so this way keeps the promise not to replace anything.
    if (e == EINVAL && ::link(nativeFrom.constData(), nativeTo.constData()) == 0) {
        // A file system without no-replace renames.
        ::unlink(nativeFrom.constData());
        RemoveOtherForm(to);
        return true;
    }
    // From here on the failure of link counts, not that of the rename.
    if (e == EINVAL)
        e = errno;
    // EXDEV means another file system, where only copy and delete can help. A missing source is
    // reported by the result alone, without a log entry.
    if (e != EXDEV) {
        if (e != ENOENT)
            WriteDebugLog(2, "Rename failed (" + from + " to " + to + "): " + FileIOErrnoText(e));
        return false;
    }
    QByteArray error;
    if (!CopyNativeFile(from, to, true, error)) {
        WriteDebugLog(2, "Move failed (" + from + " to " + to + "): " + error);
        return false;
    }
    if (::unlink(nativeFrom.constData()) != 0) {
        WriteDebugLog(2, "Move could not delete the source (" + from + "): " + FileIOErrnoText(errno));
        // Takes the copy away again, so that a failed move does not leave the file in both places.
        DeleteNativeFile(to);
        return false;
    }
    RemoveOtherForm(to);
    return true;
}

TDateTime GetStoredFileDate(const QByteArray& fileName, bool resolve)
{
    struct stat st;
    // The date in program time, rounded down to an even second; 0 stands for a missing file.
    return StatStoredFile(fileName, resolve, st) ? UtcToProgramTime(PackedDateUtc(st.st_mtim)) : 0;
}

bool SetStoredFileDate(const QByteArray& fileName, TDateTime date)
{
    QByteArray stored = fileName;
    ResolveEncryptedFileName(stored);
    Fd fd(OpenNoIntr(Native(stored).constData(), O_WRONLY));
    if (!fd.IsOpen())
        return false;
    const qint64 ms = DateTimeToUnixMs(ProgramTimeToUtc(date));
    struct timespec t;
    // Rounding down keeps the nanoseconds in their allowed range of 0 to 999,999,999 for dates
    // before 1970 too: -1,500 ms becomes -2 seconds and 500,000,000 nanoseconds.
    t.tv_sec = time_t(std::floor(double(ms) / 1000.0));
    t.tv_nsec = long((ms - qint64(t.tv_sec) * 1000) * 1000000);
    const struct timespec times[2] = {t, t};
    return ::futimens(fd.Get(), times) == 0;
}

QByteArray GetFileDateText(const QByteArray& fileName)
{
    const TDateTime date = GetStoredFileDate(fileName, true);
    if (date == 0)
        return {};
    return FormatTimeStamp(true, false, date);
}

qint64 GetStoredFileSize(const QByteArray& fileName)
{
    struct stat st;
    // The result is 0 for a missing file as well as for an empty one. For a twin it is the length
    // of the content, since enciphering does not change it.
    return StatStoredFile(fileName, true, st) ? qint64(st.st_size) : 0;
}

bool PurgeFolderTree(const QByteArray& folder, int days)
{
    if (folder.isEmpty())
        return false;
    const QByteArray path = WithSlash(folder);
    struct stat st;
    // lstat makes a link to a folder fail here, so a tree outside is not purged through a link.
    if (::lstat(Native(WithoutSlash(path)).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // With 0 days the dates are ignored and all files go; with 30, those older than 30 days before
    // now.
    return PurgeFolder(path, ProgramNow() - days, days == 0);
}

// --- Listings ------------------------------------------------------------------------------

bool FileMaskMatches(const QByteArray& name, const QByteArray& pattern)
{
    if (pattern.isEmpty())
        return false;
    const char* n = name.constData();
    const char* nEnd = n + name.size();
    const char* p = pattern.constData();
    const char* pEnd = p + pattern.size();
    // "x." matches names without a dot; "x.*" also matches "x".
    if (pattern.endsWith('.') && pattern != ".")
        return !name.contains('.') && GlobMatch(n, nEnd, p, pEnd - 1);
    if (GlobMatch(n, nEnd, p, pEnd))
        return true;
    // "readme.*" is tried again as "readme", and "*.*" as "*", so the latter matches any name.
    if (pattern.endsWith(".*") && !name.contains('.'))
        return GlobMatch(n, nEnd, p, pEnd - 2);
    return false;
}

int CountFiles(const QByteArray& mask)
{
    QByteArrayList list;
    // The count is that of plain names, so a file present in both forms counts once.
    return ListFilesInDateRange(mask, list, false, 0, 0);
}

int ListFiles(const QByteArray& mask, QByteArrayList& list)
{
    list.clear();
    return ListFilesInDateRange(mask, list, false, 0, 0);
}

int ListFilesNewerThan(const QByteArray& mask, QByteArrayList& list, TDateTime afterUtc)
{
    list.clear();
    return ListFilesInDateRange(mask, list, false, afterUtc, 0);
}

int ListFilesWithPath(const QByteArray& mask, QByteArrayList& list, bool withPath)
{
    // Adds to the list without clearing it, unlike ListFiles, so several masks can be gathered in
    // one list.
    return ListFilesInDateRange(mask, list, withPath, 0, 0);
}

int ListFilesInDateRange(const QByteArray& mask, QByteArrayList& list, bool withPath, TDateTime afterUtc,
                         TDateTime beforeUtc)
{
    QByteArray folder, pattern;
    SplitMask(mask, folder, pattern);
    return ListFolderFiles(folder, pattern, withPath, afterUtc, beforeUtc, list);
}

int ListFilesRecursive(const QByteArray& mask, bool recurse, bool withPath, TDateTime afterUtc,
                       TDateTime beforeUtc, QByteArrayList& list)
{
    QByteArray folder, pattern;
    SplitMask(mask, folder, pattern);
    // The files of a folder come before those of its subfolders. Each level adds to the same list,
    // and the result is the sum over all levels.
    int count = ListFolderFiles(folder, pattern, withPath, afterUtc, beforeUtc, list);
    if (!recurse)
        return count;
    QList<DirEntry> entries;
    if (!ReadFolder(folder, entries, false))
        return count;
    for (const DirEntry& entry : entries)
        if (IsRealSubfolder(entry))
            count += ListFilesRecursive(folder + entry.name + '/' + pattern, true, withPath, afterUtc, beforeUtc,
                                        list);
    return count;
}

int ListSubfolders(const QByteArray& folder, QByteArrayList* list, bool withPath, bool clearFirst, bool recurse)
{
    if (list && clearFirst)
        list->clear();
    QList<DirEntry> entries;
    // An empty name gives 0 here, not the current folder as in ReadFolder.
    if (folder.isEmpty() || !ReadFolder(folder, entries, false))
        return 0;
    int count = 0;
    for (const DirEntry& entry : entries) {
        if (!entry.isDir || entry.name.startsWith('.'))
            continue;
        // Counts the direct subfolders; deeper ones reach the list when recurse is set but are not
        // part of the result.
        ++count;
        const QByteArray path = WithSlash(folder) + entry.name + '/';
        if (list)
            list->append(withPath ? path : entry.name);
        // Links are listed but not entered, so a link back up the tree cannot cause an endless
        // descent. The inner call must not clear the list filled so far.
        if (recurse && list && !entry.isLink)
            ListSubfolders(path, list, withPath, false, true);
    }
    return count;
}

int CountSubfolders(const QByteArray& folder)
{
    return ListSubfolders(folder, nullptr, false, false, false);
}

// --- Folders -------------------------------------------------------------------------------

bool CreateFolderPath(const QByteArray& path)
{
    const QByteArray folder = WithoutSlash(path);
    if (folder.isEmpty())
        return false;
    struct stat st;
    // Something already there settles the answer: true for a folder, false for a file of that
    // name.
    if (::stat(Native(folder).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QByteArray native = Native(folder);
    // Makes each level in turn: "/a/b" gives "/a" and then "/a/b". Starting at 1 skips the root,
    // and i equal to the size stands for the end of the last part.
    for (int i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native.at(i) != '/')
            continue;
        const QByteArray part = native.left(i);
        // EEXIST is the normal case for the upper levels, and also covers a folder that another
        // program makes at the same moment.
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is reported for a file too, so the end result is checked once more.
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderExists(const QByteArray& path)
{
    return FolderExistsByListing(path);
}

bool FolderExistsByListing(const QByteArray& path)
{
    const QByteArray folder = WithoutSlash(path);
    const int cut = LastSeparator(folder);
    const QByteArray name = folder.mid(cut + 1);
    // These name no entry of their own in a listing, so "/", "." and ".." give false although the
    // folders exist.
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    struct stat st;
    return ::stat(Native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderHasContent(const QByteArray& folder)
{
    if (folder.isEmpty())
        return false;
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent* ent = ::readdir(dir)) {
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        // One entry is enough. Entries with a leading dot count too, unlike in the folder listings
        // above.
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

// --- File names ----------------------------------------------------------------------------

QByteArray ExtractFileExtNoDot(const QByteArray& fileName)
{
    const int dot = int(fileName.lastIndexOf('.'));
    // A dot before the last separator belongs to a folder: "dir.x/name" has no extension. Length
    // does not matter here: "a.tar.gz" gives "gz".
    if (dot < 0 || dot < LastSeparator(fileName))
        return {};
    return fileName.mid(dot + 1);
}

QByteArray RemoveInvalidFileNameChars(const QByteArray& name)
{
    QByteArray result;
    result.reserve(name.size());
    for (char c : name)
        if (!std::strchr("/\\:*?\"<>|", c) || c == 0)
            result.append(c);
    return result;
}

bool PathLiesInFolder(const QByteArray& path, const QByteArray& folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    // Backslashes are unified first, so that cleanPath sees every ".." step and can resolve it.
    QByteArray unified = path;
    unified.replace('\\', '/');
    const QString root = QDir::cleanPath(AnsiToUnicode(folder));
    const QString wanted = AnsiToUnicode(unified);
    // The slash added to the root keeps "/a/bc" from counting as part of "/a/b". The folder itself
    // does not lie in itself, and a relative path is refused.
    if (!QFileInfo(wanted).isAbsolute() || !QDir::cleanPath(wanted).startsWith(root + QLatin1Char('/')))
        return false;
    // The file as the system opens it, links resolved.
    const QString canonical = QFileInfo(wanted).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the answer then rests on the
    // comparison of names above.
    if (canonical.isEmpty())
        return true;
    // The root is resolved too, since it may itself be reached through a link and the two would
    // otherwise not compare.
    const QString rootCanonical = QFileInfo(root).canonicalFilePath();
    return !rootCanonical.isEmpty() && canonical.startsWith(rootCanonical + QLatin1Char('/'));
}

bool IsValidFileName(const QByteArray& name)
{
    return RemoveInvalidFileNameChars(name) == name;
}

QByteArray ExtractPathPart(const QByteArray& path)
{
    // Keeps the separator, so this and ExtractNamePart joined give the path again. Without a
    // separator the result is empty.
    return path.left(LastSeparator(path) + 1);
}

QByteArray ExtractNamePart(const QByteArray& path)
{
    return path.mid(LastSeparator(path) + 1);
}

QByteArray RemoveShortExtension(const QByteArray& name)
{
    QByteArray base, extension;
    SplitShortExtension(name, base, extension);
    return base;
}

QByteArray ExtractFileBaseName(const QByteArray& path)
{
    // "/x/a.txt" gives "a", while "/x/a.html" gives "a.html", because only short extensions are
    // taken off.
    return RemoveShortExtension(ExtractNamePart(path));
}

QByteArray RemoveCopyNumber(const QByteArray& name)
{
    QByteArray base, extension;
    SplitShortExtension(name, base, extension);
    if (!base.endsWith(')'))
        return name;
    const int open = int(base.lastIndexOf('('));
    // "a(12).txt" has the base "a(12)" with the bracket at 1, so the two characters from 2 on are
    // tested. Anything but digits there leaves the name unchanged.
    if (open < 0 || !IsDigitsText(base.mid(open + 1, base.size() - open - 2)))
        return name;
    return base.left(open) + extension;
}

QByteArray MakeUniqueFileName(const QByteArray& fileName, const QByteArray& content, qint64* next)
{
    // next carries the number to try from one call to the next, so a long row of copies is not
    // searched from the start each time.
    const qint64 from = next ? *next : 1;
    // The name itself is good when it is free or already holds this very content, so storing the
    // same text twice makes no second file.
    if (from <= 1 && (!StoredFileExists(fileName, true) || HoldsContent(fileName, content))) {
        if (next)
            *next = 2;
        return fileName;
    }
    QByteArray base, extension;
    SplitShortExtension(fileName, base, extension);
    qint64 n = 1;
    // A name that already carries a number is counted on from it: "a(3).txt" goes on with
    // "a(4).txt" and not "a(3)(2).txt".
    if (base.endsWith(')')) {
        const int open = int(base.lastIndexOf('('));
        const QByteArray number = open >= 0 ? base.mid(open + 1, base.size() - open - 2) : QByteArray();
        bool ok = false;
        const qint64 start = number.toLongLong(&ok);
        // A number too large for 64 bits fails the conversion; the whole name is then the base and
        // counting starts afresh after it.
        if (open >= 0 && IsDigitsText(number) && ok) {
            n = start;
            base = base.left(open);
        }
    }
    // One less, because the loop counts up before it tries: with from 5 the first candidate has
    // the number 5. With neither a hint nor a number in the name it is 2.
    n = std::max(n, from - 1);
    for (;;) {
        if (n == std::numeric_limits<qint64>::max()) {
            // A name from outside may carry the largest number: count on after the whole name.
            SplitShortExtension(fileName, base, extension);
            // Adding 1 to the largest value would overflow, so counting begins again with the
            // brackets of the name left in the base.
            n = 1;
        }
        ++n;
        const QByteArray candidate = base + '(' + QByteArray::number(n) + ')' + extension;
        // As above, a candidate with the same content is as good as a free name, so the caller has
        // to be ready for a file that exists.
        if (!StoredFileExists(candidate, true) || HoldsContent(candidate, content)) {
            if (next)
                *next = n + 1;
            return candidate;
        }
    }
}

bool IsWriteTempFileName(const QByteArray& name)
{
    // Must match the names AtomicFileWriter::Open makes, or half-written files would show up in
    // listings. The size keeps out ".~~", which has nothing between its marks.
    return name.startsWith(".~") && name.endsWith('~') && name.size() > 3;
}

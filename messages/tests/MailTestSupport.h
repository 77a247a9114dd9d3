/*
 * The scoped classes save or install program-wide state in the constructor and put a value back in
 * the destructor, so a test that returns early through a failed ASSERT still leaves the state
 * settled for the next one. Paths travel as byte strings and are turned into Unicode only where Qt
 * opens or checks a file. LogCapture builds on ScratchFolder and reads its log back through
 * FileBytes.
 */
#pragma once
// Small helpers shared by the message-file tests: a temporary folder with a byte-string path, raw
// file bytes, a captured debug log, and scoped switches of program-wide state.

#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Mail.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mailtest {

// A temporary folder; Path() ends with "/".
class ScratchFolder
{
public:
    QByteArray Path() const { return UnicodeToAnsi(dir_.path()) + '/'; }
    QByteArray File(const char* name) const { return Path() + name; }

private:
    QTemporaryDir dir_;
};

// A line list from C strings.
inline QByteArrayList L(std::initializer_list<const char*> lines)
{
    QByteArrayList list;
    for (const char* line : lines)
        list << QByteArray(line);
    return list;
}

inline QByteArray FileBytes(const QByteArray& path)
{
    QFile file(AnsiToUnicode(path));
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool WriteBytes(const QByteArray& path, const QByteArray& bytes)
{
    QFile file(AnsiToUnicode(path));
    // A short write counts as failure too, since write() returns the number of bytes it took, or
    // -1.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline bool FileExists(const QByteArray& path)
{
    return QFile::exists(AnsiToUnicode(path));
}

inline QByteArray Fixture(const char* name)
{
    // No separator is put before "mail/", so the macro itself must end with one.
    return QByteArray(BREVANT_TEST_DATA) + "mail/" + name;
}

// Sends the debug log (level 2) to a temporary file for the scope.
class LogCapture
{
public:
    LogCapture() : oldLevel_(DebugLevel.load()), oldFile_(DebugLogFileName())
    {
        // Lines still waiting belong to the old log, so they are flushed before the file name
        // changes.
        FlushDebugLog(true);
        ClearDebugLogQueue();
        DebugLevel = 2;
        SetDebugLogFileName(folder_.File("Debug.log"));
    }
    ~LogCapture()
    {
        // Waiting lines are dropped while the temporary log is still set; otherwise they could
        // reach the old file. The folder goes later, as a member.
        ClearDebugLogQueue();
        SetDebugLogFileName(oldFile_);
        DebugLevel = oldLevel_;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QByteArray Text()
    {
        FlushDebugLog(true);
        return FileBytes(folder_.File("Debug.log"));
    }

private:
    ScratchFolder folder_;
    int oldLevel_;
    QByteArray oldFile_;
};

// Leaving the scope installs default-constructed codecs, not the ones set before, so an inner
// scope does not bring back those of an outer one.
class ScopedCodecs
{
public:
    explicit ScopedCodecs(const TMailCodecs& codecs) { SetMailCodecs(codecs); }
    ~ScopedCodecs() { SetMailCodecs(TMailCodecs{}); }
    ScopedCodecs(const ScopedCodecs&) = delete;
    ScopedCodecs& operator=(const ScopedCodecs&) = delete;
};

class ScopedEncryptFiles
{
public:
    explicit ScopedEncryptFiles(bool on) : old_(EncryptFiles.load()) { EncryptFiles = on; }
    ~ScopedEncryptFiles() { EncryptFiles = old_; }
    ScopedEncryptFiles(const ScopedEncryptFiles&) = delete;
    ScopedEncryptFiles& operator=(const ScopedEncryptFiles&) = delete;

private:
    bool old_;
};

class ScopedMailFolders
{
public:
    // The initialisers read both old folders before the body replaces them.
    ScopedMailFolders(const QByteArray& files, const QByteArray& temp)
        : oldFiles_(FilesFolder()), oldTemp_(FileTempFolder())
    {
        SetFilesFolder(files);
        SetFileTempFolder(temp);
    }
    ~ScopedMailFolders()
    {
        SetFilesFolder(oldFiles_);
        SetFileTempFolder(oldTemp_);
    }
    ScopedMailFolders(const ScopedMailFolders&) = delete;
    ScopedMailFolders& operator=(const ScopedMailFolders&) = delete;

private:
    QByteArray oldFiles_;
    QByteArray oldTemp_;
};

} // namespace mailtest

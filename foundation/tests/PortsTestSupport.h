#pragma once
// Test aids for the port tests: a socat pseudo-terminal pair and a capture of the debug log.

#include "DebugLog.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Two linked pseudo-terminals made by socat; A() and B() are their paths (links in a temporary
// folder). Ok() is false when socat is missing or did not come up.
class TPtyPair
{
public:
    TPtyPair()
    {
        const QByteArray a = "pty,raw,echo=0,link=" + A();
        const QByteArray b = "pty,raw,echo=0,link=" + B();
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.constData()), const_cast<char*>(b.constData()),
                        nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            if (QFileInfo::exists(QString::fromUtf8(A())) && QFileInfo::exists(QString::fromUtf8(B()))) {
                ok_ = true;
                return;
            }
            QThread::msleep(10);
        }
    }
    ~TPtyPair()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ok() const { return ok_; }
    QByteArray A() const { return dir_.path().toUtf8() + "/ptyA"; }
    QByteArray B() const { return dir_.path().toUtf8() + "/ptyB"; }
    QByteArray Folder() const { return dir_.path().toUtf8(); }

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Sends the debug log to a temporary file at level 20 for a scope; Lines() flushes and reads it.
class TLogCapture
{
public:
    TLogCapture() : oldLevel_(DebugLevel.load()), oldFile_(DebugLogFileName())
    {
        ClearDebugLogQueue();
        DebugLevel = 20;
        SetDebugLogFileName(dir_.path().toUtf8() + "/Debug.log");
    }
    ~TLogCapture()
    {
        ClearDebugLogQueue();
        SetDebugLogFileName(oldFile_);
        DebugLevel = oldLevel_;
    }
    QByteArrayList Lines()
    {
        FlushDebugLog(true);
        QFile file(dir_.path() + QStringLiteral("/Debug.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList lines = file.readAll().split('\n');
        for (QByteArray& line : lines)
            line = line.trimmed();
        lines.removeAll(QByteArray());
        return lines;
    }
    int Count(const QByteArray& part)
    {
        int n = 0;
        for (const QByteArray& line : Lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }

private:
    QTemporaryDir dir_;
    int oldLevel_;
    QByteArray oldFile_;
};

// Calls `read` until `want` bytes have come or two seconds passed.
template <typename ReadFn>
QByteArray ReadUntil(int want, ReadFn read)
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (data.size() < want && timer.elapsed() < 2000) {
        const QByteArray chunk = read();
        if (chunk.isEmpty())
            QThread::msleep(2);
        data += chunk;
    }
    return data;
}

inline QByteArray AllByteValues()
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    return data;
}

/*
 * Lets mail server code run in a test without a network peer or a lasting store. TScriptLink hands
 * queued lines to the server and collects the bytes it writes, while StoreFixture points the
 * program's global folders, lists, codecs and router at a temporary directory. Those globals are
 * shared by the whole process, so SetUp and TearDown work as a pair, and a derived fixture that
 * overrides either must call the base one. RunPython instead drives a listening port with a real
 * client.
 */
#pragma once
// Shared by the local mail server tests: a scripted connection (lines in, bytes out, any peer
// address), a temporary message store with the real router and MIME codecs, and a runner for
// Python's smtplib/poplib against a server on 127.0.0.1.

#include "DebugLog.h"
#include "PrintBytes.h"
#include "FileCipher.h"
#include "IniFile2.h"
#include "ThreadStringList.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailServerLink.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MsgList.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "Router.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "DateTimeUtils.h"
#include "PythonTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>
#include <functional>

#include <gtest/gtest.h>

namespace mailservertest {

// Markers in TScriptLink::Input.
inline const QByteArray TimeoutMark = QByteArrayLiteral("\x01timeout");
// The hex escape ends at the t, which is no hex digit, so the mark is byte 1 and then the word. A
// word starting with a to f would be drawn into the escape.
inline const QByteArray TooLongMark = QByteArrayLiteral("\x01toolong");

// A connection whose client side is a list of lines; the input running out closes it.
class TScriptLink : public TMailServerLink
{
public:
    explicit TScriptLink(const QByteArray& peer = QByteArrayLiteral("127.0.0.1")) : peer_(peer) {}
    std::deque<QByteArray> Input;
    std::function<void(const QByteArray& line)> BeforeLine;  // e.g. moves the test clock
    QByteArray Sent;
    bool Closed = false;

    // The timeout argument is ignored, so a scripted timeout returns at once. Each call takes one
    // entry off Input, also when it reports TimedOut or TooLong, and line then still holds that
    // entry's text. With maxLength 10, a line of 10 bytes passes and one of 11 is TooLong.
    TLinkRead ReadLine(QByteArray& line, int, int maxLength) override
    {
        if (Closed || Input.empty())
            return TLinkRead::Closed;
        line = Input.front();
        Input.pop_front();
        // Runs before the marks are compared, so the hook sees them too and can move the clock
        // ahead of a timeout.
        if (BeforeLine)
            BeforeLine(line);
        if (line == TimeoutMark)
            return TLinkRead::TimedOut;
        if (line == TooLongMark || line.size() > maxLength)
            return TLinkRead::TooLong;
        return TLinkRead::Line;
    }
    void Write(const QByteArray& bytes) override
    {
        // Bytes written after Close are dropped, so Sent holds only what went out while the link
        // was open.
        if (!Closed)
            Sent += bytes;
    }
    bool Flush() override { return !Closed; }
    bool IsConnected() const override { return !Closed; }
    void Close() override { Closed = true; }
    QByteArray PeerAddress() const override { return peer_; }
    QByteArray LocalAddress() const override { return QByteArrayLiteral("127.0.0.1"); }
    QByteArray LocalPort() const override { return QByteArrayLiteral("25"); }

    // The lines sent, without CR LF.
    QByteArrayList Replies() const
    {
        // "a\r\nb\r\n" splits into "a\r", "b\r" and an empty tail; the tail is removed and the CRs
        // are cut, leaving "a" and "b". A last line without its LF is kept.
        QByteArrayList lines = Sent.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        return lines;
    }

private:
    QByteArray peer_;
};

inline QByteArray FileBytes(const QByteArray& path)
{
    // A file that cannot be opened gives the same empty result as an empty file.
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArrayList FilesIn(const QByteArray& folder, const char* pattern)
{
    QByteArrayList names;
    // Sorted by name, so tests can rely on the order; the names come back without the folder.
    const QStringList list = QDir(QString::fromLocal8Bit(folder)).entryList({QString::fromLatin1(pattern)}, QDir::Files,
                                                                          QDir::Name);
    for (const QString& name : list)
        names << name.toLocal8Bit();
    return names;
}

// A temporary store: data roots, Inbox, Outbox, Transit, Logs, Files; fresh settings; the real
// router and MIME codecs; an empty posting list and the built-in routing rules.
class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The closing slash is needed because Make joins paths by plain concatenation.
        root_ = dir_.path().toLocal8Bit() + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        savedServer_ = ServerMode.load();
        savedEncrypt_ = EncryptFiles.load();
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        InBoxFolder = Make("Inbox/");
        OutBoxFolder = Make("Outbox/");
        TransitFolder = Make("Transit/");
        TrashFolder = Make("Trash/");
        LogsFolder = Make("Logs/");
        // Must be read before SetFilesFolder replaces it, or TearDown would put the temporary path
        // back.
        oldFiles_ = FilesFolder();
        SetFilesFolder(Make("Files/"));
        ServerMode = false;
        EncryptFiles = false;
        SharedMsgList.Clear();
        ForwardingList.Clear();
        ResetRoutingList();
        ResetRoutingLogs();
        TMailCodecs codecs;
        codecs.MimeDecodeMail = &MimeDecodeMail;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        SetMailCodecs(codecs);
        seams_ = std::make_unique<ScopedStoreSeams>(TStoreSeams{});
        routerSeams_ = std::make_unique<ScopedRouterSeams>(TRouterSeams{});
        InstallRouter();
    }
    void TearDown() override
    {
        // Undoes SetUp roughly backwards: the router seams go before the store seams, and the
        // settings stores go while the root paths still name the temporary directory. The
        // directory itself is removed later, when dir_ is destroyed.
        ReleaseThreadMailFiles();
        routerSeams_.reset();
        seams_.reset();
        SetMailCodecs(TMailCodecs{});
        ForwardingList.Clear();
        ResetRoutingLogs();
        ResetRoutingList();
        SharedMsgList.Clear();
        ClearStoreFolderPaths();
        SetFilesFolder(oldFiles_);
        stores_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
        ServerMode = savedServer_;
        EncryptFiles = savedEncrypt_;
    }

    QByteArray Make(const char* name)
    {
        const QByteArray path = root_ + name;
        QDir().mkpath(QString::fromLocal8Bit(path));
        return path;
    }

    // A message posted for the channel in the Outbox (status Posted).
    QByteArray Post(const char* name, const QByteArray& via, const QByteArray& header, const QByteArray& body)
    {
        // The header is passed without its final CR LF, since the blank line is added here. The
        // list fields are keyed by the full path, so Status needs the path this returns.
        const QByteArray path = OutBoxFolder + name;
        QFile f(QString::fromLocal8Bit(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(header + "\r\n\r\n" + body);
        f.close();
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListDate, path, "2024/01/01 10:00");
        SharedMsgList.SetField(MsgListVia, path, via);
        SharedMsgList.SetField(MsgListPriority, path, "3");
        return path;
    }
    static QByteArray Status(const QByteArray& path) { return SharedMsgList.GetField(MsgListStatus, path); }

    // Runs a Python script with the port as its first argument; its standard output, and
    // "exit <code>" plus standard error when it failed.
    static QByteArray RunPython(const QByteArray& script, quint16 port)
    {
        // Problems come back as text rather than as a test failure, so the caller has to compare
        // the output.
        const QString python = TestPython();
        if (python.isEmpty())
            return QByteArrayLiteral("no python3");
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(port)});
        // Blocks the calling thread for up to 30 seconds without running its event loop, so the
        // server must be served from another thread.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return QByteArrayLiteral("python timed out");
        }
        QByteArray out = p.readAllStandardOutput();
        if (p.exitCode() != 0)
            out += "exit " + QByteArray::number(p.exitCode()) + "\n" + p.readAllStandardError();
        return out;
    }

    // Declared first and so destroyed last, after the clock and the systems list.
    QTemporaryDir dir_;
    QByteArray root_;
    ScopedTestClock clock_{EncodeDateTime(2024, 5, 1, 10, 0, 5)};

private:
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedStoreSeams> seams_;
    std::unique_ptr<ScopedRouterSeams> routerSeams_;
    ScopedSystemsList systems_;
    QByteArray saved_[3];
    QByteArray oldFiles_;
    bool savedServer_ = false;
    bool savedEncrypt_ = false;
};

}  // namespace mailservertest

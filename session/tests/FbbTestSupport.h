/*
 * Gives the forwarding tests a temporary mail store and two session engines that talk through
 * memory buffers. SetUp points the process-wide folders, modes and message list at the temporary
 * store and installs routing hooks that record each call before passing it on; TearDown puts the
 * saved values back. A test usually calls Wire, posts mail with Post, runs Pump until neither side
 * has bytes left, then checks the outcome with Received, Events or SentText. Engine output lands
 * in each Side's buffers and reaches the peer only through Pump, so nothing crosses by itself.
 */
#pragma once
// Shared by the forwarding tests: a temporary message store with the real router (its events
// recorded), a fresh MID list, and two session engines wired back to back whose links carry what
// each one sends to the other when Pump runs.

#include "BbsForward.h"
#include "Codepage.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "FbbExchange.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MessageIds.h"
#include "MsgList.h"
#include "ProgramClock.h"
#include "Proposals.h"
#include "Router.h"
#include "RoutingRules.h"
#include "RunState.h"
#include "SendList.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace fbbtest {

// Text that packs poorly, so a packed message spans several blocks; the seed picks the text.
inline QByteArrayList NoisyBody(int lines, quint32 seed = 12345)
{
    QByteArrayList body;
    for (int i = 0; i < lines; ++i) {
        QByteArray line;
        for (int k = 0; k < 60; ++k) {
            // The seed carries over from line to line, so lines differ while the same seed repeats
            // the same text. The unsigned product wraps at 32 bits. Starting from 12345 the seed
            // becomes 3554416254; shifted right by 16 that is 54236, modulo 90 is 56, and '!' + 56
            // gives 'Y'. Characters run from '!' to 'z', so a line never holds a space or line
            // break.
            seed = seed * 1103515245u + 12345u;
            line += char('!' + (seed >> 16) % 90);
        }
        body += line;
    }
    return body;
}

// Mid comes from the X-MID header or from the file's base name, depending on which hook recorded
// the call.
struct RoutedEvent {
    QByteArray Mid;
    QByteArray Source;
    QByteArray Event;
};

// One side of a link: its engine with the FBB and plain BBS layers, and what it sent.
struct Side {
    // Owns both layers; Fbb and Bbs below are plain pointers into it and dangle once it is
    // destroyed.
    std::unique_ptr<TSessionEngine> Engine;
    TFbbExchange* Fbb = nullptr;
    TBbsForward* Bbs = nullptr;
    // Keeps the whole history, even after Pump has drained Wire.
    QList<QPair<QByteArray, bool>> Sent;  // data, binary
    QByteArray Wire;                      // sent, not yet delivered to the peer

    QByteArray SentText() const
    {
        QByteArray text;
        for (const auto& item : Sent) {
            if (!item.second)
                text += item.first;
        }
        return text;
    }
};

class FbbStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        stores_.emplace(root_);
        SharedMsgList.Clear();
        // TearDown restores these by position, so a folder added here needs the matching index
        // there.
        saved_ = {UserRootPath, DataRootFolder, CommonRootPath, InBoxFolder, OutBoxFolder, TransitFolder, TrashFolder,
                  LogsFolder, ExternalFolder};
        savedServer_ = ServerMode.load();
        savedEncrypt_ = EncryptFiles.load();
        EncryptFiles = false;
        ServerMode = false;
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        InBoxFolder = Make("Inbox/");
        OutBoxFolder = Make("Outbox/");
        TransitFolder = Make("Transit/");
        TrashFolder = Make("Trash/");
        LogsFolder = Make("Logs/");
        // Only the path is set; unlike the folders above, this one is not created.
        ExternalFolder = root_ + "External/";
        savedFiles_ = FilesFolder();
        savedTemp_ = FileTempFolder();
        SetFilesFolder(Make("Files/"));
        SetFileTempFolder(Make("Temp/"));
        TMailCodecs codecs;
        codecs.ParseMessage = &ParseMessage;
        codecs.MimeDecodeMail = &MimeDecodeMail;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        SetMailCodecs(codecs);
        ResetRoutingList();
        InstallRouter();
        // Starts from a copy of the current hooks, taken after InstallRouter, so only the two
        // routing entries change.
        TStoreSeams seams = StoreSeams();
        seams.RouteMessage = [this](TMail& message, const QByteArray& source, const QByteArray& event) {
            // Recorded before routing, so the event is kept whatever the router returns.
            routed_.push_back({message.GetHeader("X-MID"), source, event});
            return RouteMessage(&message, source, event);
        };
        seams.RouteMessageFile = [this](const QByteArray& file, const QByteArray& source, const QByteArray& event) {
            routed_.push_back({ExtractFileBaseName(file), source, event});
            return RouteMessageFile(file, source, event);
        };
        storeSeams_.emplace(seams);
        MidList = new TThreadStringList();
        MaxMidDays = 3;
        InstallSendListConverters();
    }
    void TearDown() override
    {
        // The engines go first, while the MID list, the hooks and the temporary folders they may
        // use still exist.
        a_ = Side();
        b_ = Side();
        ReleaseThreadMailFiles();
        FreeMidList();
        storeSeams_.reset();
        ResetRoutingList();
        SetMailCodecs(TMailCodecs{});
        SharedMsgList.Clear();
        SetFilesFolder(savedFiles_);
        SetFileTempFolder(savedTemp_);
        UserRootPath = saved_.at(0);
        DataRootFolder = saved_.at(1);
        CommonRootPath = saved_.at(2);
        InBoxFolder = saved_.at(3);
        OutBoxFolder = saved_.at(4);
        TransitFolder = saved_.at(5);
        TrashFolder = saved_.at(6);
        LogsFolder = saved_.at(7);
        ExternalFolder = saved_.at(8);
        ServerMode = savedServer_;
        EncryptFiles = savedEncrypt_;
        stores_.reset();
    }

    QByteArray Make(const char* name)
    {
        const QByteArray path = root_ + name;
        QDir().mkpath(AnsiToUnicode(path));
        return path;
    }

    // A message posted in the Outbox for the link to `to` on system Tidewick over telnet.
    QByteArray Post(const QByteArray& mid, const QByteArray& from, const QByteArray& to, const QByteArray& subject,
                    const QByteArrayList& body, const QByteArray& priority = QByteArray())
    {
        const QByteArray path = OutBoxFolder + mid + ".msg";
        QByteArrayList lines = {"X-MID: " + mid, "X-Type: Radio; OutMail", "X-Status: Posted", "X-To: " + to,
                                "To: " + to, "From: " + from, "Subject: " + subject,
                                "Date: " + FormatMailDate(ProgramNow())};
        if (!priority.isEmpty())
            lines += "X-Priority: " + priority;
        // The empty line ends the headers; without it the body would be read as more of them.
        lines += QByteArray();
        lines += body;
        // The file alone is not enough: the index fields set below carry the status, MID and link
        // as well. EXPECT is used because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(WriteStringsToFile(path, lines, false));
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListMid, path, mid);
        SharedMsgList.SetField(MsgListDate, path, "2024/05/06 07:00");
        SharedMsgList.SetField(MsgListVia, path, "Telnet.Tidewick." + to);
        // Without a priority the file gets no X-Priority header, but the index still gets "3".
        SharedMsgList.SetField(MsgListPriority, path, priority.isEmpty() ? QByteArray("3") : priority);
        return path;
    }

    // The engine of one side in a running FBB (or plain BBS) session state at the level.
    void MakeSide(Side& side, const QByteArray& myCall, const QByteArray& remoteCall, bool caller, int level)
    {
        // The old engine goes before the buffers are cleared, so nothing it sends while closing is
        // left for the new session.
        side.Engine.reset();
        side.Sent.clear();
        side.Wire.clear();
        side.Engine = std::make_unique<TSessionEngine>("Telnet");
        TSessionEngine& engine = *side.Engine;
        auto fbb = std::make_unique<TFbbExchange>();
        auto bbs = std::make_unique<TBbsForward>();
        // Taken before the layers are moved into the engine, after which the local pointers are
        // empty.
        side.Fbb = fbb.get();
        side.Bbs = bbs.get();
        engine.AddLayer(std::move(fbb));
        engine.AddLayer(std::move(bbs));
        engine.ResetSession();
        TContactLog& contact = engine.Contact();
        contact.MyCall = myCall;
        contact.RemoteCall = remoteCall;
        contact.IsCaller = caller;
        contact.SystemName = "Tidewick";
        contact.LinkKind = "Telnet";
        contact.LinkMode = "telnet";
        contact.FilesFolder = FilesFolder();
        contact.Level = contact.PeerLevel = contact.OfferedLevel = level;
        // Level 0 gives "BBS", 1 gives "FBB-A", and higher levels count from zero: 2 gives
        // "FBB-0", 4 gives "FBB-2".
        contact.ProtocolName = level == 0 ? QByteArray("BBS") : level == 1 ? QByteArray("FBB-A") : "FBB-" + QByteArray::number(level - 2);
        contact.RemoteSID = "Brevant-3.0-B2FHIM$";
        contact.RemoteProgram = "Brevant";
        engine.Opening.BuildIdentLine = [&engine](const QByteArray& tail) {
            return "; " + engine.Contact().RemoteCall + " de " + engine.Contact().MyCall + tail;
        };
        // The callback keeps this address, so the Side must stay where it is while its engine
        // lives. It is set before the mode and connection calls below, so anything they send is
        // captured.
        Side* self = &side;
        engine.OnSendData = [self](const QByteArray& data, bool binary, int) {
            self->Sent.append({data, binary});
            self->Wire += data;
        };
        engine.SetBBSMode(true);
        engine.SetConnected(true);
    }

    // Two engines back to back: a_ calls b_.
    void Wire(int level)
    {
        MakeSide(a_, "K1AAA", "K2BBB", true, level);
        MakeSide(b_, "K2BBB", "K1AAA", false, level);
    }

    // Moves what each side sent to the other, in pieces of at most `chunk` bytes, until quiet.
    void Pump(int chunk = 4096, int rounds = 400)
    {
        for (int i = 0; i < rounds; ++i) {
            // The single | makes both directions run each round; || would skip the second whenever
            // the first moved data.
            const bool moved = Deliver(a_, b_, chunk) | Deliver(b_, a_, chunk);
            if (!moved)
                return;
        }
        // Going quiet takes one round that moves nothing, so 400 rounds allow 399 deliveries each
        // way. With a chunk of 1 that is 399 bytes, so longer transfers in tiny pieces need more
        // rounds.
        ADD_FAILURE() << "the link never went quiet";
    }
    static bool Deliver(Side& from, Side& to, int chunk)
    {
        // With no engine on the receiving side the bytes stay in Wire and the link counts as
        // quiet.
        if (from.Wire.isEmpty() || !to.Engine)
            return false;
        const QByteArray piece = from.Wire.left(chunk);
        from.Wire.remove(0, piece.size());
        to.Engine->QueueReceivedData(piece, kReceiveData);
        return true;
    }
    // Feeds one side a line (CR added) as data from its peer.
    static void Feed(Side& side, const QByteArray& line) { side.Engine->QueueReceivedData(line + '\r', kReceiveData); }

    // The Inbox messages stored by the router, by MID.
    std::unique_ptr<TMail> Received(const QByteArray& mid)
    {
        QByteArrayList found;
        SharedMsgList.FindMessages(InBoxFolder, MsgListMid, &found, "*", MsgListStatus, mid);
        // Null means no Inbox entry has this MID; with several, the first found is loaded.
        if (found.isEmpty())
            return nullptr;
        return TMail::CreateFromFile(found.first(), 0, true);
    }
    // In the order the hooks were called, repeats included; empty if the message was never routed.
    QByteArrayList Events(const QByteArray& mid) const
    {
        QByteArrayList events;
        for (const RoutedEvent& e : routed_) {
            if (e.Mid == mid)
                events += e.Event;
        }
        return events;
    }

    // Declared first, so it is destroyed last and the directory outlives the members that use it.
    QTemporaryDir dir_;
    QByteArray root_;
    // Optional because the root path is known only once SetUp runs.
    std::optional<ScopedSettingsStores> stores_;
    ScopedSystemsList systems_;
    ScopedTestClock clock_{EncodeDateTime(2024, 5, 6, 7, 8, 9)};
    std::optional<ScopedStoreSeams> storeSeams_;
    std::vector<RoutedEvent> routed_;
    QByteArrayList saved_;
    QByteArray savedFiles_, savedTemp_;
    bool savedServer_ = false;
    bool savedEncrypt_ = false;
    Side a_, b_;
};

} // namespace fbbtest

/*
 * Gives a router test a private world: the fixture points the global store paths at a scratch
 * directory, resets the router's shared lists and logs, and wires codecs, router and notification
 * recorder in before the test body runs. The helpers then place fixture files in that world
 * (rules, posting lists, messages) and read results back as message headers or log text. Since all
 * of this is process-wide state, SetUp saves the root paths and server mode first and TearDown
 * restores them, so tests relying on it cannot run side by side in one process.
 */
#pragma once
// Shared by the router tests: a temporary store (data root, Inbox, Outbox, Transit, Trash, Logs),
// fresh settings, an empty posting list, the real MIME codecs, the router installed in the store
// seams, and a recorder of the window notifications. Everything is put back afterwards.

#include "DateTimeUtils.h"
#include "PrintBytes.h"
#include "FileIO.h"
#include "HeaderDecode.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailTestSupport.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MsgListTestSupport.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "Router.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "SessionSeam.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace routertest {

// One object serves both interfaces, so a test reads the router's and the session's calls from the
// same set of counters.
class RecordingWindows : public TRouterNotifications, public TSessionWindows
{
public:
    void NewMailMessage() override { ++NewMail; }
    void SyncClientSendNow() override { ++SyncSend; }
    void StoreFailed(const QByteArray& text) override
    {
        ++StoreFailures;
        StoreFailureText = text;
    }
    void TelnetClientAutoSend() override { ++TelnetSend; }
    // Zeroes the counters but leaves StoreFailureText, so that text means something only while
    // StoreFailures is above zero.
    void Reset() { NewMail = SyncSend = TelnetSend = StoreFailures = 0; }
    int NewMail = 0;
    int SyncSend = 0;
    int TelnetSend = 0;
    int StoreFailures = 0;
    QByteArray StoreFailureText;
};

inline QByteArray Fixture(const char* name)
{
    // Plain concatenation: the test data macro has to end in a slash, giving
    // "<data>/router/<name>".
    return QByteArray(BREVANT_TEST_DATA) + "router/" + name;
}

inline QByteArray FixtureText(const char* name)
{
    return mailtest::FileBytes(Fixture(name));
}

class RouterFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msglisttest::ResetMsgListState();
        // Saved before the assignments below overwrite them; TearDown puts back exactly these
        // values.
        savedUserRoot_ = UserRootPath;
        savedDataRoot_ = DataRootFolder;
        savedCommonRoot_ = CommonRootPath;
        savedServer_ = ServerMode.load();
        UserRootPath = DataRootFolder = CommonRootPath = Root();
        InBoxFolder = Make("Inbox/");
        OutBoxFolder = Make("Outbox/");
        TransitFolder = Make("Transit/");
        TrashFolder = Make("Trash/");
        FaxFilesFolder = Make("Fax/");
        LogsFolder = Make("Logs/");
        for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &NewMessageFolders, &ShadowFolders})
            set->Clear();
        FolderIconsChanged = false;
        ServerMode = false;
        // The rule list is a global cache, so a list built by an earlier test must go before this
        // store's rules are asked for.
        ResetRoutingList();
        ResetRoutingLogs();
        RouterLogLevel = 3;
        LogRouting = false;
        ForwardingList.Clear();
        TMailCodecs codecs;
        codecs.MimeDecodeMail = &MimeDecodeMail;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        codecs.DecodeRfc2047Text = &DecodeRfc2047Text;
        SetMailCodecs(codecs);
        InstallRouter();
        SetRouterNotifications(&windows_);
        SetSessionWindows(&windows_);
    }
    void TearDown() override
    {
        // The globals hold raw pointers to windows_, a member that dies with the fixture, so they
        // are cleared while it still exists.
        SetRouterNotifications(nullptr);
        SetSessionWindows(nullptr);
        SetMailCodecs(TMailCodecs{});
        ForwardingList.Clear();
        ResetRoutingLogs();
        ResetRoutingList();
        RouterLogLevel = 2;
        ServerMode = savedServer_;
        for (TFolderSet* set : {&OpenFolders, &HiddenFolders, &NewMessageFolders, &ShadowFolders})
            set->Clear();
        FolderIconsChanged = false;
        ClearStoreFolderPaths();
        UserRootPath = savedUserRoot_;
        DataRootFolder = savedDataRoot_;
        CommonRootPath = savedCommonRoot_;
        msglisttest::ResetMsgListState();
    }

    QByteArray Root() const { return root_.Path(); }
    QByteArray Make(const char* name)
    {
        // The name carries its own trailing slash, so the returned path can be joined directly
        // with a file name, as StoreFixture does.
        const QByteArray path = Root() + name;
        QDir().mkpath(AnsiToUnicode(path));
        return path;
    }
    // Replaces "Routing.txt" with a fixture (or removes it for nullptr) and forgets the built list.
    void UseRules(const char* fixture)
    {
        DeleteStoredFile(Root() + RoutingFileName);
        if (fixture) {
            EXPECT_TRUE(mailtest::WriteBytes(Root() + RoutingFileName, FixtureText(fixture)));
        }
        // Forces the next request to build from the new file, whatever its time and size.
        ResetRoutingList();
    }
    void UsePostingList(const QByteArrayList& lines) { ForwardingList.Assign(lines); }
    static std::unique_ptr<TMail> InMemory(const char* fixture)
    {
        return TMail::CreateFromText(FixtureText(fixture));
    }
    // Copies a fixture into a folder of the store; the file's path.
    QByteArray StoreFixture(const QByteArray& folder, const char* fixture)
    {
        const QByteArray path = folder + fixture;
        EXPECT_TRUE(mailtest::WriteBytes(path, FixtureText(fixture)));
        return path;
    }
    static QByteArray Header(const QByteArray& file, const char* name)
    {
        std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true);
        return message->GetHeader(name);
    }
    QByteArray RouterLog() const { return mailtest::FileBytes(LogsFolder + RouterLogBaseName); }

    // Declared first because stores_ and mailFolders_ are initialised from its path; members are
    // built in this order and destroyed in reverse, so the directory outlives its users.
    mailtest::ScratchFolder root_;
    ScopedSettingsStores stores_{root_.Path()};
    ScopedSystemsList systems_;
    // Pins the program clock to 6 May 2024, 07:08:09, so texts built from it can be compared
    // literally.
    ScopedTestClock clock_{EncodeDateTime(2024, 5, 6, 7, 8, 9)};
    mailtest::ScopedEncryptFiles plain_{false};
    mailtest::ScopedMailFolders mailFolders_{root_.Path() + "Files/", QByteArray()};
    ScopedStoreSeams storeSeams_{TStoreSeams{}};
    ScopedRouterSeams routerSeams_{TRouterSeams{}};
    RecordingWindows windows_;
    QByteArray savedUserRoot_;
    QByteArray savedDataRoot_;
    QByteArray savedCommonRoot_;
    bool savedServer_ = false;
};

}  // namespace routertest

/*
 * Checks the rules for closing the main window: when to ask, how system messages are answered, the
 * order in which threads and module windows end, and what is saved. TRecordingSeams stands between
 * the shutdown code and the outside world, giving prepared answers and recording calls for
 * comparison. Several rules depend on globals such as ServerMode, CloseMessageReceived,
 * MainClosing and SessionEnding, so tests set or reset them between steps.
 */
#include "MainWindowTestSupport.h"

#include "MainShutdown.h"
#include "MessageOps.h"
#include "MsgList.h"

namespace {

using MainShutdownRules = MainWindowTest;

}  // namespace

TEST_F(MainShutdownRules, ServerWindowsMakeTheCloseAsk)
{
    TRecordingSeams seams;
    // The prepared answer is keyed by the first line of the question, while the text actually
    // shown is longer.
    seams.Answers["Brevant is active!"] = MainAsk::ResultNo;
    EXPECT_TRUE(MainCloseQuery(seams, false));  // client mode: no question
    EXPECT_TRUE(seams.Shown.isEmpty());

    ServerMode = true;
    EXPECT_TRUE(MainCloseQuery(seams, false));  // no server window open
    // Two conditions are needed for the question: server mode and an existing server window. The
    // prepared No then refuses the close.
    seams.Existing[int(TModule::HFServer)] = true;
    EXPECT_FALSE(MainCloseQuery(seams, false));
    ASSERT_EQ(seams.Shown.size(), 1);
    EXPECT_EQ(seams.Shown[0], "Brevant is active!\r\nAre you sure you want to close this window?");
    EXPECT_TRUE(MainCloseQuery(seams, true));  // an aborted start never asks

    // Closes that others asked for never ask.
    ASSERT_TRUE(OnCloseRequest());
    EXPECT_TRUE(MainCloseQuery(seams, false));
    // Takes back the close request, so the next query passes because of the session end alone.
    CloseMessageReceived = false;
    EXPECT_TRUE(OnSessionEndQuery());
    EXPECT_TRUE(MainCloseQuery(seams, false));
    // Still the one question from before, so none of the last three queries asked anything.
    EXPECT_EQ(seams.Shown.size(), 1);
}

TEST_F(MainShutdownRules, SessionEndAndCloseRequestsWhileClosing)
{
    // The argument is both stored in SessionEnding and returned, so a session end that is called
    // off clears the flag again.
    EXPECT_TRUE(OnSessionEnd(true));
    EXPECT_TRUE(SessionEnding);
    EXPECT_FALSE(OnSessionEnd(false));
    EXPECT_FALSE(SessionEnding);

    EXPECT_TRUE(OnCloseRequest());
    EXPECT_FALSE(OnCloseRequest());  // the first time only
    // Cleared so that the refusals below come from MainClosing and not from the request already
    // received.
    CloseMessageReceived = false;
    MainClosing = true;
    EXPECT_FALSE(OnCloseRequest());
    EXPECT_FALSE(OnCloseRequest());
    // The answer is no because the window is already closing, yet SessionEnding is still set. It
    // was false before this call.
    EXPECT_FALSE(OnSessionEndQuery());
    EXPECT_TRUE(SessionEnding);
    const QByteArray log = LogText();
    // Two requests arrived while closing, but only the first is logged, which keeps repeated
    // messages from filling the log.
    EXPECT_EQ(log.count("Close-message received, already closing, ignored"), 1);
    EXPECT_TRUE(log.contains("WMQueryEndSession message received by main window, already closing, ignored"));
    EXPECT_TRUE(log.contains("WMEndSession message received by main window, not ending..."));
}

TEST_F(MainShutdownRules, ThreadsStopInOrderAndTimeOutsAreLogged)
{
    TRecordingSeams seams;
    // Makes the first thread time out. The stop must go on with the others, and the return value
    // counts the failures, here 1.
    seams.StopResult[int(TWorkerThread::Housekeeping)] = false;
    EXPECT_EQ(StopWorkerThreads(seams), 1);
    EXPECT_EQ(seams.Stopped,
              std::vector<TWorkerThread>({TWorkerThread::Housekeeping, TWorkerThread::Propagation,
                                          TWorkerThread::CatalogTree, TWorkerThread::CatalogUpdate,
                                          TWorkerThread::Import, TWorkerThread::FolderList,
                                          TWorkerThread::ComPortList}));  // the dialer stops itself
    int count = 0;
    const TThreadStopRule* rules = ThreadStopRules(count);
    // There are eight rules but seven recorded stops, the difference being the dialer.
    ASSERT_EQ(count, 8);
    // Waits are in milliseconds and differ by thread: 5 seconds for the first rule, 10 for the
    // last.
    EXPECT_EQ(rules[0].TimeoutMs, 5000);
    EXPECT_EQ(rules[7].TimeoutMs, 10000);
    const QByteArray log = LogText();
    EXPECT_TRUE(log.contains("Timeout stopping HouseKeepingThread from Main"));
    EXPECT_FALSE(log.contains("Timeout stopping PropagationThread"));
}

TEST_F(MainShutdownRules, ModuleWindowsCloseInOrder)
{
    TRecordingSeams seams;
    // The windows are marked in a different order from the expected one, so the order must come
    // from CloseModuleWindows itself. Modules without a window are not closed.
    for (TModule m : {TModule::PositionReport, TModule::MailServer, TModule::Terminal, TModule::Fax})
        seams.Existing[int(m)] = true;
    CloseModuleWindows(seams);
    EXPECT_EQ(seams.Closed, std::vector<TModule>({TModule::Terminal, TModule::Fax, TModule::MailServer,
                                                  TModule::PositionReport}));
}

TEST_F(MainShutdownRules, NewMailFileOpensOncePerTenSeconds)
{
    ASSERT_TRUE(Write(root_ + "ding.wav", "RIFF"));
    TNewMailOpener opener;
    // Times are in days, so 5.0 / 86400 is five seconds.
    const TDateTime t0 = 46000;
    EXPECT_TRUE(opener.ShouldOpen(t0, root_ + "ding.wav"));
    EXPECT_FALSE(opener.ShouldOpen(t0 + 5.0 / 86400, root_ + "ding.wav"));
    // Eleven seconds after the first opening, so the pause is over and a new one starts from here.
    EXPECT_TRUE(opener.ShouldOpen(t0 + 11.0 / 86400, root_ + "ding.wav"));
    // Nineteen seconds have passed since the last opening, so the refusal is due to the missing
    // file and not to the pause.
    EXPECT_FALSE(opener.ShouldOpen(t0 + 30.0 / 86400, root_ + "missing.wav"));
    EXPECT_FALSE(opener.ShouldOpen(t0 + 60.0 / 86400, {}));
}

TEST_F(MainShutdownRules, RenamedFoldersAreSavedUnderTheirNewPaths)
{
    const QByteArrayList names = {"Hidden/", "Shadow/", "Fresh/", "Parent/Child/"};
    for (const QByteArray& name : names)
        ASSERT_TRUE(CreateFolderPath(root_ + name));
    // Parent/Child is in all three sets. Renaming Parent must change that path too, although the
    // child itself is never renamed.
    HiddenFolders.Assign({root_ + "Hidden/", root_ + "Parent/Child/"});
    ShadowFolders.Assign({root_ + "Shadow/", root_ + "Parent/Child/"});
    NewMessageFolders.Assign({root_ + "Fresh/", root_ + "Parent/Child/"});
    for (const char* name : {"Hidden", "Shadow", "Fresh", "Parent"})
        ASSERT_TRUE(RenameMessageFolder(root_ + name + '/', root_ + name + "2/")) << name;

    SaveShutdownSettings();
    const QByteArray child = root_ + "Parent2/Child/";
    const struct {
        const char* key;
        // A reference, so that clearing a set through the table empties the global one.
        TFolderSet& set;
        QByteArrayList expected;
    } cases[] = {
        {"HiddenFolders-3", HiddenFolders, {root_ + "Hidden2/", child}},
        {"ShadowFolders", ShadowFolders, {root_ + "Shadow2/", child}},
        {"New Message Folders", NewMessageFolders, {root_ + "Fresh2/", child}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The saved text must equal the wrapped form, which is what the next start is able to read
        // back.
        EXPECT_EQ(UserIni->ReadString("Folders", c.key, {}), FolderSetText(c.expected));
        // Emptied so that the sets found below can only come from the settings.
        c.set.Clear();
    }
    // The next start finds them where they are now.
    ReadFolderSets(*UserIni, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.set.Items(), c.expected);
        c.set.Clear();
    }
    // The read above may fill this set as well, so it is emptied for later tests.
    OpenFolders.Clear();
    FolderChangesQueue.Clear();
}

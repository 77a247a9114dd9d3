/*
 * Runs the start of the program in parts and as a whole: login, data root, system updates,
 * attachment rules, then create, show, close and destroy. The single steps prepare files under the
 * data root and call one function, while the whole runs go through RunMainFormCreate and the
 * functions after it in that order. TRecordingSeams supplies the password and other outside
 * answers. The steps leave their results in globals, ini keys and files, which is why some tests
 * restore globals at their end.
 */
#include "MainWindowTestSupport.h"

#include "DecoderSeams.h"
#include "MainShutdown.h"
#include "NumberText.h"
#include "MainTimer.h"
#include "PositionSettings.h"
#include "SecurityEditForm.h"
#include "ShadowMail.h"
#include "ThreadStringList.h"

#include <QApplication>
#include <QDateTime>
#include <QPlainTextEdit>

namespace {

using MainStartupSteps = MainWindowTest;
using MainStartupWhole = MainWindowTest;

// Dates a file back by the given number of seconds. The file has to be open for its time to be
// set, and ReadWrite opens it without cutting off its content. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void SetFileTime(const QByteArray& path, qint64 secondsAgo)
{
    QFile file(AnsiToUnicode(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
}

}  // namespace

TEST_F(MainStartupSteps, SecurityFileLogin)
{
    const QByteArray file = root_ + SecurityFileName;
    // The leftover Password line must not survive loading, which the loop below checks by looking
    // for its name.
    ASSERT_TRUE(Write(file, EncryptText("Login Required=1\r\nLogin Password=sesame\r\nAdmin Password=root!\r\n"
                                        "Password=leftover\r\n",
                                        1)));
    // One prompt serves both passwords: the login password only lets the user in, while the admin
    // password also gives admin rights. With Cancel, even the right text counts for nothing.
    const struct {
        bool given;
        const char* typed;
        bool accepted, admin;
    } cases[] = {
        {true, "sesame", true, false},
        {true, "root!", true, true},
        {true, "Sesame", false, false},  // exact comparison
        {false, "sesame", false, false},  // Cancel
    };
    // Only the administrator may open the security settings, which show the passwords.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TRecordingSeams seams;
        seams.PasswordGiven = c.given;
        seams.Password = c.typed;
        EXPECT_EQ(LoadSecuritySettings(seams), c.accepted);
        // The outcome of the login is kept in the settings list itself, next to the values from
        // the file. Comparing with "1" makes a missing entry count as not logged in.
        EXPECT_EQ(SecuritySettings.GetValue("Login OK") == "1", c.accepted);
        EXPECT_EQ(SecuritySettings.GetValue("Admin Login OK") == "1", c.admin);
        EXPECT_EQ(SecuritySettingsEditable(), c.admin);
        EXPECT_EQ(SecuritySettings.IndexOfName("Password"), -1);
    }

    // A file without a login password cannot be opened with an empty answer.
    ASSERT_TRUE(Write(file, EncryptText("Login Required=1\r\n", 1)));
    TRecordingSeams empty;
    empty.PasswordGiven = true;
    EXPECT_FALSE(LoadSecuritySettings(empty));

    // An undecodable file is logged and the start goes on without a login.
    ASSERT_TRUE(Write(file, "not a coded text at all"));
    TRecordingSeams bad;
    EXPECT_TRUE(LoadSecuritySettings(bad));
    // Without readable settings there is no Login Required entry, so the password question must
    // not appear.
    EXPECT_FALSE(bad.Calls.contains("AskPassword"));
    EXPECT_TRUE(LogText().contains("File decode failed for \"bvsf\""));
    EXPECT_TRUE(SecuritySettingsEditable());  // no login asked for

    // No file on a network server station: files are encoded.
    ASSERT_TRUE(QFile::remove(AnsiToUnicode(file)));
    NetworkServerStation = true;
    EXPECT_TRUE(LoadSecuritySettings(bad));
    // The entry does not come from a file, since that was just removed. The load adds it because
    // of the station flag.
    EXPECT_EQ(SecuritySettings.GetValue("File Encoding"), "1");
    // The station flag and the settings list are global, so both are put back for the tests that
    // follow.
    NetworkServerStation = false;
    SecuritySettings.Clear();
}

// The security editor writes what start-up reads: the login asks for the editor's passwords.
TEST_F(MainStartupSteps, SecurityEditorFileGuardsTheNextStart)
{
    // The editor is a widget and needs a QApplication. A program with only a QCoreApplication
    // would stop at its creation, so the test is skipped there.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    SecuritySettings.Clear();
    {
        // The editor lives in its own block and is gone before the login below, as it would be at
        // a real next start.
        TSecurityEditForm editor(nullptr, SecuritySettings, root_ + SecurityFileName);
        ASSERT_TRUE(editor.Loaded());
        editor.SecurityMemo->setPlainText(QStringLiteral("Login Required=1\nLogin Password=tide\nAdmin Password=helm\n"));
        // OK writes the file that the logins below read. The ASSERT is needed, because without a
        // file no password would be asked for.
        ASSERT_TRUE(editor.OKButtonClick());
    }
    // The passwords are typed in plain text, so the log must not repeat them.
    EXPECT_FALSE(LogText().contains("tide"));
    const struct {
        const char* typed;
        bool accepted, admin;
    } cases[] = {{"tide", true, false}, {"helm", true, true}, {"wrong", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TRecordingSeams seams;
        seams.PasswordGiven = true;
        seams.Password = c.typed;
        EXPECT_EQ(LoadSecuritySettings(seams), c.accepted);
        EXPECT_TRUE(seams.Calls.contains("AskPassword"));
        EXPECT_EQ(SecuritySettings.GetValue("Admin Login OK") == "1", c.admin);
    }
    SecuritySettings.Clear();
}

TEST_F(MainStartupSteps, MovedDataRootIsFollowed)
{
    const QByteArray oldRoot = "/old/place/";
    // The stored root differs from the current one, which is the sign that the data was moved.
    UserIni->WriteString("Folders", "RootFolder", oldRoot);
    UserIni->WriteString("Folders", "InBoxFolder", oldRoot + "Inbox/");
    // Lies outside the old root, so it must be left alone.
    UserIni->WriteString("Log", "DebugLog", "/elsewhere/Debug.log");
    ASSERT_TRUE(Write(root_ + "IndexTree.txt", "tree"));
    InitFolderRoots();
    // Only the old root at the front is replaced: /old/place/Inbox/ becomes Inbox/ under the
    // current root.
    EXPECT_EQ(UserIni->ReadString("Folders", "InBoxFolder", {}), root_ + "Inbox/");
    EXPECT_EQ(UserIni->ReadString("Log", "DebugLog", {}), "/elsewhere/Debug.log");
    // The new root is stored as well, so the next start does not see a move again.
    EXPECT_EQ(UserIni->ReadString("Folders", "RootFolder", {}), root_);
    EXPECT_EQ(UserIni->ReadString("Folders", "Common Root", {}), root_);
    // The index file written above is deleted in the move.
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "IndexTree.txt")));
}

TEST_F(MainStartupSteps, SystemUpdateFilesAppliedSavedAndDeleted)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.txt", "[Frequency List]\r\nW1AW=14.100\r\n"));
    ASSERT_TRUE(Write(root_ + "System.Ham.sav.txt", "older"));
    // Dates the saved copy back by 3600 seconds, so the update file is clearly the newer of the
    // two.
    SetFileTime(root_ + "System.Ham.sav.txt", 3600);
    ASSERT_TRUE(Write(root_ + "System.Bad.txt", "[Settings]\r\nPassword=x\r\n"));  // refused content
    TThreadStringList queue;
    EXPECT_TRUE(ApplyPendingSystemUpdates(queue));
    // One message for two update files: the refused one leaves no message in the queue.
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Get(0), "The Ham system configuration file has been updated"
                            "//(settings-update file saved as \"System.Ham.sav.txt\")");
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "System.Ham.txt")));
    // The saved copy is replaced by the update file's exact content, so "older" is gone.
    EXPECT_EQ(ReadFileToString(root_ + "System.Ham.sav.txt"), "[Frequency List]\r\nW1AW=14.100\r\n");
    // There was no such ini before, so applying an update also creates the system's file.
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(root_ + "System.Ham.ini")));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "System.Bad.txt")));  // not applied, still deleted
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(root_ + "System.Ham.sav.txt")));  // saved copies are kept
}

TEST_F(MainStartupSteps, CopyAttachmentRulesRoundTrip)
{
    UserIni->WriteString("Copy Attachments", "1", "*.pdf|/docs/|2");
    // The third part is the mode and must be a number. With "x" the rule is kept and its mode
    // becomes 0.
    UserIni->WriteString("Copy Attachments", "2", "*.jpg|/pics/|x");
    ReadCopyAttachmentRules(*UserIni);
    ASSERT_EQ(CopyAttachmentsList.size(), 2);
    EXPECT_EQ(CopyAttachmentsList[0].Pattern, "*.pdf");
    EXPECT_EQ(CopyAttachmentsList[0].Folder, "/docs/");
    EXPECT_EQ(CopyAttachmentsList[0].Mode, 2);
    EXPECT_EQ(CopyAttachmentsList[1].Mode, 0);
    EXPECT_EQ(UserIni->ReadString("Copy Attachments", "1", {}), "*.pdf|/docs/|2");  // unchanged
    // The decoder copies by them.
    const std::vector<TCopyAttachmentRule> installed = CopyAttachmentRules();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].Pattern, "*.pdf");
    EXPECT_EQ(installed[0].Folder, "/docs/");
    EXPECT_EQ(installed[1].Mode, 0);

    UserIni->EraseSection("Copy Attachments");
    // The older setting holds just one folder. With no rules stored, it becomes a rule for "*.*"
    // with mode 1.
    UserIni->WriteString("Folders", "Save Attachments To", "/saved/");
    ReadCopyAttachmentRules(*UserIni);
    ASSERT_EQ(CopyAttachmentsList.size(), 1);
    EXPECT_EQ(UserIni->ReadString("Copy Attachments", "1", {}), "*.*|/saved/|1");
    // The old key goes once the rule is stored, so the next start reads the rule and has nothing
    // left to convert.
    EXPECT_FALSE(UserIni->ValueExists("Folders", "Save Attachments To"));
}

TEST_F(MainStartupWhole, StartShowAndCloseRoundTrip)
{
    // Gives the start a system with a callsign, on which the terminal's autostart depends in the
    // show step.
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n[Settings]\r\nCallsign=W1AW\r\n"));
    ASSERT_TRUE(Write(root_ + "mid.txt", "2500"));
    UserIni->WriteString("Position Report", "Current Latitude", "45 30.00N");
    UserIni->WriteString("Position Report", "Current Longitude", "010 15.00W");
    UserIni->WriteString("Modules", "Terminal1 Autostart", "1");
    UserIni->WriteString("Auto Pull", "Q3BBS", "Daily LB");
    ASSERT_TRUE(Write(root_ + "Catalog.Old.txt", "~Format=Winlink\r\nWX=|||Weather|||0||\r\n"));
    TRecordingSeams seams;
    ASSERT_TRUE(RunMainFormCreate(seams));
    EXPECT_FALSE(StartupAborted);
    ASSERT_NE(SystemsList, nullptr);
    EXPECT_EQ(InBoxFolder, root_ + "Inbox/");
    // Create makes the standard folders, including ones inside others. AutoSend is the exception
    // checked next.
    EXPECT_TRUE(FolderExists(root_ + "Outbox/Saved/"));
    EXPECT_FALSE(FolderExists(root_ + "AutoSend/"));  // not created
    EXPECT_TRUE(FolderPathList.contains(root_ + "Trash/"));
    // The counter continues from the number in mid.txt.
    EXPECT_EQ(LastMidUsed(), 2500);
    ASSERT_NE(PositionStack, nullptr);
    EXPECT_EQ(CurrentLatitude, NoValue);  // a stored position without a time is ignored
    EXPECT_NE(ModuleMask.load(), 0u);  // a default mask when no system sets one
    EXPECT_EQ(DebugLogFileName(), root_ + "LogFiles/Debug.log");

    RunMainFormShow(seams);
    // Autostart was requested above, so the flag depends only on whether a system was loaded. The
    // comparison holds in both cases.
    EXPECT_EQ(Flags(ModuleFlags, TModule::Terminal).AutostartPending, SystemsList->Count() > 0);
    // The show step moves the auto pulls into their catalog and the old catalogs into the new files.
    EXPECT_TRUE(ReadFileToString(root_ + "Cat3.Winlink.Q3BBS.txt").contains("|1|Daily|"));
    EXPECT_FALSE(UserIni->ValueExists("Auto Pull", "Q3BBS"));
    EXPECT_TRUE(StoredFileExists(root_ + "Cat3.Winlink.Old.txt"));

    // Shutdown writes folders relative to the data root and cleans the temporary folders.
    ASSERT_TRUE(CreateFolderPath(root_ + "Temp/sub/"));
    ASSERT_TRUE(Write(root_ + "Temp/sub/x.tmp", "x"));
    RunMainFormClose(seams);
    EXPECT_TRUE(MainClosing);
    // The root is cut off the stored paths, so root_ + "Inbox/" is saved as "Inbox/". The root
    // itself stays absolute, because the relative paths are resolved against it.
    EXPECT_EQ(UserIni->ReadString("Folders", "InBoxFolder", {}), "Inbox/");
    EXPECT_EQ(UserIni->ReadString("Folders", "SavedOutboxFolder", {}), "Outbox/Saved/");
    EXPECT_EQ(UserIni->ReadString("Folders", "RootFolder", {}), root_);
    EXPECT_EQ(CommonIni->ReadString("Folders", "RootFolder", {}), root_);
    // No print settings were written, so these are the defaults, saved on the first close.
    EXPECT_EQ(UserIni->ReadString("Print", "Margins", {}), "0,0,0,0");
    EXPECT_EQ(UserIni->ReadString("Print", "Font", {}), "Courier New,10");
    EXPECT_FALSE(UserIni->ReadString("Settings", "Last Closed", {}).isEmpty());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "Temp/sub/x.tmp")));
    // Log lines may still be in memory, so they are flushed before the file is read.
    FlushDebugLog(true);
    EXPECT_TRUE(ReadFileToString(root_ + "LogFiles/Debug.log").contains("Main window closed!"));
    RunMainFormDestroy();
    // Destroy resets the pointer as well, so later code can tell that the stack is gone.
    EXPECT_EQ(PositionStack, nullptr);
}

// The show step hands the [Log] capture settings to the modem drivers: the seams were filled before
// the settings were read and kept capture off whatever the settings said.
TEST_F(MainStartupWhole, CaptureSettingsReachTheModemDrivers)
{
    // DecoderSeams() is shared by the whole program. The guard has to be built first, while it
    // still holds the values from before this test.
    const ScopedDecoderSeams restore(DecoderSeams());
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n[Settings]\r\nCallsign=W1AW\r\n"));
    UserIni->WriteString("Log", "COM Capture", "1");
    UserIni->WriteString("Log", "COM Capture Max Lines", "300");
    UserIni->WriteString("Log", "Radio Capture", "1");
    UserIni->WriteString("Log", "Radio Capture Max Lines", "40");
    TRecordingSeams seams;
    ASSERT_TRUE(RunMainFormCreate(seams));
    RunMainFormShow(seams);
    EXPECT_TRUE(DecoderSeams().ComCapture);
    // The two limits differ, 300 and 40, so mixing up COM and radio capture would show.
    EXPECT_EQ(DecoderSeams().ComCaptureMaxLines, 300);
    EXPECT_TRUE(DecoderSeams().RadioCapture);
    EXPECT_EQ(DecoderSeams().RadioCaptureMaxLines, 40);
    RunMainFormClose(seams);
    RunMainFormDestroy();
}

// A client file left by an older version gives way to the system file of the same system, whatever
// the case of the two names (data copied from Windows): the client file loaded first and hid it.
TEST_F(MainStartupWhole, OldClientFileGivesWayToTheSystemFile)
{
    // The names vary in case within a pair and between pairs. In the last one the client file is
    // all lower case, yet the system must be called Tidewick as in its own file.
    const struct {
        const char* system;
        const char* client;
        const char* name;
    } cases[] = {
        {"system.HAM.ini", "Client.HAM.ini", "HAM"},
        {"System.Ham.ini", "Client.Ham.ini", "Ham"},
        {"SYSTEM.Tidewick.ini", "client.tidewick.ini", "Tidewick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        ASSERT_TRUE(Write(root_ + c.system, QByteArray("[Settings]\r\nCallsign=W1NEW\r\n")));
        // The two callsigns differ, so the entry found below shows which file was loaded.
        ASSERT_TRUE(Write(root_ + c.client, QByteArray("[Settings]\r\nCallsign=W1OLD\r\n")));
        TRecordingSeams seams;
        ASSERT_TRUE(RunMainFormCreate(seams));
        EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + c.client)));
        EXPECT_TRUE(QFile::exists(AnsiToUnicode(root_ + c.system)));
        ASSERT_NE(SystemsList, nullptr);
        // The second argument is returned when the name is unknown, so nullptr makes a missing
        // system show up in the ASSERT.
        TSystemsEntry* entry = SystemsList->FindByNameDef(QByteArray(c.name), nullptr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(SystemsEntryField(entry, &TSystemsEntry::Callsign), "W1NEW");
        // Destroy and the removal of both files end the pass, so the next case does not find the
        // system of this one.
        RunMainFormDestroy();
        QFile::remove(AnsiToUnicode(root_ + c.system));
        QFile::remove(AnsiToUnicode(root_ + c.client));
    }
}

TEST_F(MainStartupWhole, RefusedLoginEndsTheStart)
{
    // A login is required but the seams are given no password, so the start has to be refused.
    ASSERT_TRUE(Write(root_ + SecurityFileName, EncryptText("Login Required=1\r\nLogin Password=a\r\n", 1)));
    TRecordingSeams seams;
    EXPECT_FALSE(RunMainFormCreate(seams));
    EXPECT_TRUE(StartupAborted);
    EXPECT_TRUE(InBoxFolder.isEmpty());  // nothing else ran
    // Show may still be called after a refused create, so it has to check StartupAborted itself.
    RunMainFormShow(seams);               // does nothing
    EXPECT_FALSE(Flags(ModuleFlags, TModule::Terminal).AutostartPending);
}

TEST_F(MainStartupWhole, ShadowNoticeChoicesTakenFromTheSettings)
{
    // The setup window shows, and the notice processing obeys, what the operator stored last time.
    UserIni->WriteBool("Shadow Mail", "Show Newmail Popup", false);
    UserIni->WriteBool("Shadow Mail", "Save Newmail Messages", false);
    // Set to the opposite of the stored values, so that false afterwards can only come from the
    // settings.
    ShowNewmailPopup = true;
    SaveNewmailMessages = true;
    TRecordingSeams seams;
    ASSERT_TRUE(RunMainFormCreate(seams));
    EXPECT_FALSE(ShowNewmailPopup.load());
    EXPECT_FALSE(SaveNewmailMessages.load());
    // Both switches are global and are set back to true, so later tests do not inherit the stored
    // choice.
    ShowNewmailPopup = true;
    SaveNewmailMessages = true;
    RunMainFormDestroy();
}

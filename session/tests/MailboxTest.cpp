// The station mailbox: list, read, kill, send, help, log off, the invalid-command count and the
// password gate, driven through the engine with the caller's typed lines.

#include "Mailbox.h"

#include "Codepage.h"
#include "ContactRecord.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MsgList.h"
#include "MessageIds.h"
#include "RunState.h"
#include "SendList.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The caller's call, then the station's: it must match RemoteCall and MyCall set in SetUp.
const QByteArray kPrompt = "Q5XYZ de W1AW>\r";

// Runs a real engine in BBS mode over a store in a temporary folder. SetUp leaves it connected as
// station W1AW with caller Q5XYZ at the prompt; Type feeds a line and returns the reply from
// sent_, and routed_ records which messages the mailbox reported as sent. The folder paths are
// globals, so they are saved and put back.
class MailboxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        savedRoot_ = UserRootPath;
        savedFolders_[0] = InBoxFolder;
        savedFolders_[1] = OutBoxFolder;
        savedFolders_[2] = ExternalFolder;
        savedFolders_[3] = TrashFolder;
        TrashFolder = root_ + "Trash/";
        CreateFolderPath(TrashFolder);
        UserRootPath = root_;
        InBoxFolder = root_ + "Inbox/";
        OutBoxFolder = root_ + "Outbox/";
        ExternalFolder.clear();
        CreateFolderPath(InBoxFolder);
        CreateFolderPath(OutBoxFolder);
        MidList = new TThreadStringList();
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Ham.ini", "[Settings]\r\nCallsign=W1AW\r\n", false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Ham.ini", "Ham");
        // Taken before the move below empties entry; the list owns the object from then on.
        system_ = entry.get();
        systems_->List().Add(std::move(entry));

        TStoreSeams seams;
        // Records event, source and MID instead of routing anything, and reports success.
        seams.RouteMessage = [this](TMail& mail, const QByteArray& source, const QByteArray& event) {
            routed_ += event + ' ' + source + ' ' + mail.GetHeader("X-MID");
            return true;
        };
        storeSeams_ = std::make_unique<ScopedStoreSeams>(seams);

        engine_ = std::make_unique<TSessionEngine>("HFS.2");
        AddOpeningLayers(*engine_);
        engine_->UserRootFolder = root_;
        engine_->OnSendData = [this](const QByteArray& data, bool, int) { sent_ += data; };
        engine_->SetBBSMode(true);
        engine_->ResetSession();
        // Filled in before SetConnected, after which the mailbox must be on.
        TContactLog& c = engine_->Contact();
        c.System = system_;
        c.SystemName = "Ham";
        c.MyCall = "W1AW";
        c.RemoteCall = "Q5XYZ";
        c.LinkKind = "HF";
        c.OfferedLevel = 4;
        c.SIDName = "Brevant";
        c.SIDVersion = "3.0";
        c.FilesFolder = root_;
        c.TimeLimits.Minimum = -1;
        c.TimeLimits.WarningThreshold = -1;
        engine_->SetConnected(true);
        ASSERT_TRUE(MailboxOf(*engine_)->On);
        // Drops whatever connecting sent, so a test sees the answers to its own lines.
        sent_.clear();
    }
    void TearDown() override
    {
        // The engine goes first, because its contact points at the system held by systems_.
        engine_.reset();
        storeSeams_.reset();
        systems_.reset();
        stores_.reset();
        FreeMidList();
        InBoxFolder = savedFolders_[0];
        OutBoxFolder = savedFolders_[1];
        ExternalFolder = savedFolders_[2];
        TrashFolder = savedFolders_[3];
        UserRootPath = savedRoot_;
    }

    // Sends the typed line and returns what the mailbox answered.
    QByteArray Type(const QByteArray& line)
    {
        // Cleared for each line, so the result holds just this line's answer; the engine answers
        // within the call.
        sent_.clear();
        engine_->QueueReceivedData(line + '\r', kReceiveData);
        return sent_;
    }
    // Waiting messages for the caller, as the send list holds them.
    void AddWaiting(int count)
    {
        // Replaces any earlier list. A count of 0 leaves an empty list, which the mailbox answers
        // differently from no list at all.
        engine_->SendList = std::make_unique<TSendMessageList>();
        // Message n gets number n in the list but index n - 1 in SendList.
        for (int n = 1; n <= count; ++n) {
            const QByteArray mid = QByteArray::number(n) + "_W1AW";
            const QByteArray file = OutBoxFolder + mid + ".msg";
            ASSERT_TRUE(WriteStringToFile(file,
                                          "To: Q5XYZ\r\nX-Type: Radio\r\nX-MID: " + mid + "\r\nX-To: Q5XYZ\r\n"
                                          "From: W1AW\r\nSubject: Subject " + QByteArray::number(n)
                                              + "\r\n\r\nBody of " + QByteArray::number(n) + "\r\n",
                                          false));
            TSendMessageEntry* entry = engine_->SendList->Items(engine_->SendList->AddNew());
            entry->FileName = file;
            entry->Contact = &engine_->Contact();
            entry->Mail = TMail::CreateFromFile(file);
        }
    }

    QTemporaryDir dir_;
    QByteArray root_, savedRoot_, savedFolders_[4];
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    std::unique_ptr<ScopedStoreSeams> storeSeams_;
    TSystemsEntry* system_ = nullptr;
    std::unique_ptr<TSessionEngine> engine_;
    QByteArray sent_;
    QByteArrayList routed_;
};

} // namespace

TEST_F(MailboxFixture, CommandWordsAndTheirAbbreviations)
{
    AddWaiting(0);
    // Commands match in either case and an unknown one is echoed in capitals. A comment, a SID or
    // a prompt from the peer gets no answer, not even a prompt. H without a help file gives the
    // prompt alone.
    const struct {
        const char* line;
        QByteArray reply;
    } cases[] = {
        {"L", "None found\r" + kPrompt},
        {"list", "None found\r" + kPrompt},
        {"LM", "None found\r" + kPrompt},
        {"LO", "\"LO\" is not a valid command\r" + kPrompt},
        {"R", "None found\r" + kPrompt},
        {"K 1", "No messages Are pending\r" + kPrompt},
        {"del x", "Invalid argument, must be numeric\r" + kPrompt},
        {"H", kPrompt},
        {"SEND", "\"SEND\" is not a valid command\r" + kPrompt},
        {"; a comment", {}},
        {"[Other-1.0-IM$]", {}},
        {"W1AW de Q5XYZ>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Type(c.line), c.reply);
    }
    // With a help file the invalid-command answer points to it.
    ASSERT_TRUE(WriteStringToFile(root_ + "HelpFile.txt", "General help\r\n", false));
    // HelpFile.txt serves until a file with the system's name exists, which then takes its place.
    EXPECT_EQ(Type("HELP"), "General help\r" + kPrompt);
    ASSERT_TRUE(WriteStringToFile(root_ + "HelpFile.Ham.txt", "Ham help\r\n", false));
    EXPECT_EQ(Type("h"), "Ham help\r" + kPrompt);
    EXPECT_EQ(Type("xyz"), "\"XYZ\" is not a valid command\rEnter H for Help\r" + kPrompt);
}

TEST_F(MailboxFixture, KillNeedsAListAndAValidNumber)
{
    // No list exists yet, which differs from the empty list of the test above.
    EXPECT_EQ(Type("K 1"), "Need to list pending messages first, use the L command\r" + kPrompt);
    AddWaiting(3);
    EXPECT_EQ(Type("K 0"), "Invalid argument, must be 1..3\r" + kPrompt);
    EXPECT_EQ(Type("KILL 4"), "Invalid argument, must be 1..3\r" + kPrompt);
    // Index 1 is message number 2, the one deleted below.
    const QByteArray file = engine_->SendList->Items(1)->FileName;
    ASSERT_TRUE(StoredFileExists(file));
    EXPECT_EQ(Type("D 2"), kPrompt);
    EXPECT_FALSE(StoredFileExists(file));
    EXPECT_EQ(engine_->SendList->Count(), 3);  // listed until the list is built again
}

TEST_F(MailboxFixture, ListAndReadAMessageWhichIsConfirmedByTheNextCommand)
{
    AddWaiting(3);
    const QByteArray list = Type("L");
    EXPECT_TRUE(list.startsWith("   Message ID   Size  To      From    Subject\r1. 1_W1AW     ")) << list.constData();
    EXPECT_TRUE(list.endsWith("\r\r" + kPrompt));
    // The heading, three messages, the empty line and the prompt each end in CR.
    EXPECT_EQ(list.count('\r'), 1 + 3 + 1 + 1);

    EXPECT_EQ(Type("R 4"), "Invalid message number, must be 1..3\r" + kPrompt);
    const QByteArray read = Type("R 1");
    EXPECT_TRUE(read.startsWith("Nr: 1_W1AW  To: Q5XYZ  From: W1AW  Filed: ")) << read.constData();
    EXPECT_TRUE(read.contains("\rSubject: Subject 1\r"));
    EXPECT_TRUE(read.contains("Body of 1\r"));
    EXPECT_TRUE(read.endsWith("/EX\r" + kPrompt));
    // Reading alone reports nothing as sent; the caller's next command does.
    EXPECT_TRUE(routed_.isEmpty());
    EXPECT_EQ(engine_->Contact().TxMessages, 0);

    Type("L");
    ASSERT_EQ(routed_.size(), 1);
    // The event, then link kind and caller joined by a dot, then the MID.
    EXPECT_EQ(routed_[0], "Sent HF.Q5XYZ 1_W1AW");
    EXPECT_EQ(engine_->Contact().TxMessages, 1);
    // A further command must not report the same message twice.
    Type("L");
    EXPECT_EQ(routed_.size(), 1);
}

TEST_F(MailboxFixture, ReadByFileNameStaysInsideItsFolders)
{
    AddWaiting(1);
    const QByteArray savedFiles = FilesFolder();
    const QByteArray files = root_ + "Files/";
    CreateFolderPath(files);
    SetFilesFolder(files);
    ASSERT_TRUE(WriteStringToFile(files + "notes.txt", "plain notes\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "secret.txt", "not for callers\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password\r\nQ2DEF,,Secret\r\n", false));
    // The folder has to exist, or sub/../notes would fail for want of it and not because of its
    // form.
    CreateFolderPath(files + "sub/");
    // The name is given without .txt, and the file's CR LF goes out as a single CR, with one more
    // CR before the prompt.
    EXPECT_EQ(Type("R notes"), "plain notes\r\r" + kPrompt);
    // The user data root is the station's: its lists are never sent.
    EXPECT_EQ(Type("R secret"), "secret not found\r" + kPrompt);
    EXPECT_EQ(Type("R Userlist.Ham"), "Userlist.Ham not found\r" + kPrompt);
    EXPECT_EQ(Type("R ../secret"), "../secret not found\r" + kPrompt);
    EXPECT_EQ(Type("R sub/../notes"), "sub/../notes not found\r" + kPrompt);
    // A message whose first line holds the caller's call only inside another word is not the caller's.
    ASSERT_TRUE(WriteStringToFile(InBoxFolder + "9_K9ZZZ.msg", "X-Received: from Q5XYZA by W1AW\r\n\r\nhi\r\n", false));
    // By now five names in a row were not found and the prompt still comes, so a missing file does
    // not count as an invalid command.
    EXPECT_EQ(Type("R 9_K9ZZZ"), "9_K9ZZZ not found\r" + kPrompt);
    SetFilesFolder(savedFiles);
    EXPECT_EQ(Type("R missing"), "missing not found\r" + kPrompt);
    // A message file found by name, whose first line names the caller.
    const QByteArray read = Type("R 1_W1AW");
    EXPECT_TRUE(read.contains("Subject: Subject 1\r")) << read.constData();
    Type("L");
    // Reading by name is confirmed by the next command like reading by number.
    EXPECT_TRUE(routed_.contains("Sent HF.Q5XYZ 1_W1AW"));
}

TEST_F(MailboxFixture, SendingAMessageFilesItInTheInbox)
{
    // No addressee is given, so the message goes to the station itself.
    EXPECT_EQ(Type("SP"), "Enter Subject line followed by Msg:\r");
    EXPECT_TRUE(engine_->ChangeoverRequested);
    TMailboxLayer* box = MailboxOf(*engine_);
    ASSERT_TRUE(box->Entering);
    EXPECT_EQ(box->Entry->SendLine, "SP W1AW < Q5XYZ");
    // The first line is the subject and the following ones are the body; neither gets an answer.
    EXPECT_EQ(Type("Hello there"), "");
    EXPECT_EQ(Type("Two lines of text"), "");
    // Read while the message is still being typed, for comparison with the reply after /ex.
    const QByteArray file = box->Entry->FileName;
    const QByteArray reply = Type("/ex");
    EXPECT_EQ(reply, "Message Filed as " + ExtractFileBaseName(file) + "\r" + kPrompt);
    EXPECT_FALSE(box->Entering);
    EXPECT_EQ(engine_->Contact().RxMessages, 1);

    EXPECT_EQ(Type("SB all @ world"), "Enter Subject line followed by Msg:\r");
    // The blanks around @ are dropped, so what stands on both sides forms one word.
    EXPECT_EQ(box->Entry->SendLine, "SB all@world < Q5XYZ");
}

TEST_F(MailboxFixture, FourthInvalidCommandInARowDisconnects)
{
    // The count goes 1, 2, back to 0 with L, then 1, 2, 3 for x5, which still gets a prompt; x6
    // makes it 4 and ends the session.
    Type("x1");
    Type("x2");
    Type("L");  // a valid command starts the count again
    Type("x3");
    Type("x4");
    EXPECT_EQ(Type("x5"), "\"X5\" is not a valid command\r" + kPrompt);
    EXPECT_FALSE(engine_->DisconnectRequested);
    EXPECT_EQ(Type("x6"), "No valid commands, disconnecting\r; Q5XYZ de W1AW SK\r");
    EXPECT_TRUE(engine_->DisconnectRequested);
    EXPECT_EQ(engine_->Contact().DisconnectStatus, "Command errors");
}

TEST_F(MailboxFixture, LogOffWordsAndTheLastConnectTime)
{
    for (const char* word : {"BYE", "q", "Logoff", "b"}) {
        SCOPED_TRACE(word);
        // Reset so that each word has to set it itself.
        engine_->DisconnectRequested = false;
        EXPECT_EQ(Type(word), "; Q5XYZ de W1AW SK\r");
        EXPECT_TRUE(engine_->DisconnectRequested);
        EXPECT_EQ(engine_->Contact().DisconnectStatus, "Logoff disconnect");
    }
    // 19 characters is the length of a date and time such as 2024/05/06 07:08:09.
    EXPECT_EQ(StationsIni->ReadString("Ham", "Last Q5XYZ Connect", {}).size(), 19);
    // Logging off builds no send list.
    EXPECT_FALSE(engine_->SendList);
}

TEST_F(MailboxFixture, UnansweredChallengeEndsTheMailbox)
{
    // An own challenge still set means the caller has not answered it, so even L is refused: the
    // error and the sign-off go out without a list.
    engine_->Contact().OwnChallenge = "12345678";
    EXPECT_EQ(Type("L"), "; Error- Incorrect password!\r; Q5XYZ de W1AW SK\r");
    EXPECT_TRUE(engine_->DisconnectRequested);
    EXPECT_EQ(engine_->Contact().DisconnectStatus, "Error- Incorrect password");
}

TEST_F(MailboxFixture, LinkLossWhileTypingKeepsTheMessage)
{
    Type("SP");
    Type("Subject of a lost message");
    Type("first line");
    TMailboxLayer* box = MailboxOf(*engine_);
    const QByteArray file = box->Entry->FileName;
    ASSERT_FALSE(file.isEmpty());
    // The link drops in the middle of the message: mailbox and typing both end, and the text so
    // far is saved with a note.
    engine_->SetConnected(false);
    EXPECT_FALSE(box->On);
    EXPECT_FALSE(box->Entering);
    QByteArrayList files;
    // The whole temporary root is searched and the message is found by its text, so the test does
    // not depend on the folder it was saved in.
    ListFilesRecursive(root_ + "*", true, true, 0, 0, files);
    QByteArray kept;
    for (const QByteArray& name : files) {
        const QByteArray text = ReadFileToString(name);
        if (text.contains("first line"))
            kept = text;
    }
    EXPECT_TRUE(kept.contains("[Link to Q5XYZ lost while downloading]")) << files.join('\n').constData();
}

// What the caller types into a message is text: a line that looks like a SID, a capability line or
// a prompt neither starts forwarding nor ends the typing.
TEST_F(MailboxFixture, TypedMessageTextIsNotTakenForASid)
{
    Type("SP");
    TMailboxLayer* box = MailboxOf(*engine_);
    Type("Log of last night");
    // SP N0CALL is a valid command at the prompt; while Entering it must not open a second
    // message.
    for (const char* line : {"[FBB-7.0-AH$]", "; (bv|2|B2F)", ";PQ: 12345678", "N0CALL de W1AW>", "SP N0CALL"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Type(line), "");
        EXPECT_TRUE(box->On);
        EXPECT_TRUE(box->Entering);
        EXPECT_FALSE(engine_->SessionRunning);
    }
    const QByteArray file = box->Entry->FileName;
    EXPECT_EQ(Type("/EX"), "Message Filed as " + ExtractFileBaseName(file) + "\r" + kPrompt);
    // Text taken for protocol would have left its mark in these two fields.
    EXPECT_TRUE(engine_->Contact().RemoteSID.isEmpty());
    EXPECT_TRUE(engine_->Contact().PeerChallenge.isEmpty());
    QByteArrayList files;
    ListFilesRecursive(InBoxFolder + "*", true, true, 0, 0, files);
    ASSERT_EQ(files.size(), 1);
    const QByteArray text = ReadFileToString(files.front());
    // The typed lines ended in CR and are stored with CR LF, in order and unchanged.
    EXPECT_TRUE(text.contains("[FBB-7.0-AH$]\r\n; (bv|2|B2F)\r\n;PQ: 12345678\r\nN0CALL de W1AW>\r\nSP N0CALL"))
        << text.constData();

    // Outside a message the caller's SID still starts the session.
    Type("[FBB-7.0-AH$]");
    EXPECT_FALSE(engine_->Contact().RemoteSID.isEmpty());
}

// Messages typed at the mailbox have no MID of their own: the second and later ones of a session
// are filed as the first was, none is taken for a repeat.
TEST_F(MailboxFixture, EveryTypedMessageIsFiled)
{
    for (const QByteArray& n : {QByteArray("one"), QByteArray("two"), QByteArray("three")}) {
        SCOPED_TRACE(n.constData());
        EXPECT_EQ(Type("SP K2BBB"), "Enter Subject line followed by Msg:\r");
        TMailboxLayer* box = MailboxOf(*engine_);
        const QByteArray file = box->Entry->FileName;
        ASSERT_FALSE(file.isEmpty());
        Type("Subject " + n);
        Type("Text " + n);
        // The message carries the name given to the caller as its MID, so it is filed under it.
        EXPECT_EQ(box->Entry->Mid, ExtractFileBaseName(file));
        EXPECT_EQ(Type("/EX"), "Message Filed as " + ExtractFileBaseName(file) + "\r" + kPrompt);
    }
    EXPECT_EQ(engine_->Contact().RxMessages, 3);
    // MidList starts empty in SetUp, so three entries mean three different MIDs were recorded.
    EXPECT_EQ(MidList->Count(), 3);
}

// A message killed after the list was built stays listed, but reading it sends nothing and it is
// never confirmed as delivered to the caller.
TEST_F(MailboxFixture, KilledMessageIsNotReadNorConfirmed)
{
    AddWaiting(2);
    Type("L");
    // The file goes but the entry stays, so message 2 keeps its number.
    EXPECT_EQ(Type("K 1"), kPrompt);
    EXPECT_EQ(Type("R 1"), kPrompt);
    // R without a number reads the listed messages one after the other and passes over the killed
    // one.
    const QByteArray all = Type("R");
    EXPECT_FALSE(all.contains("Subject 1")) << all.constData();
    EXPECT_TRUE(all.startsWith("Nr: 2_W1AW")) << all.constData();
    EXPECT_TRUE(all.endsWith("/EX\r\r" + kPrompt)) << all.constData();
    Type("L");
    EXPECT_EQ(routed_, QByteArrayList{"Sent HF.Q5XYZ 2_W1AW"});
    EXPECT_EQ(engine_->Contact().TxMessages, 1);
}

// Reading a message by name delivers it only when it was waiting for the caller: the caller's own
// message, read back while it waits in the Outbox to be forwarded, stays posted for its link.
TEST_F(MailboxFixture, ReadingBackOwnMessageLeavesItPosted)
{
    // Both files name Q5XYZ in their first line, so the caller may read both. 7_W1AW came from the
    // caller and is waiting for K2BBB; 8_W1AW is waiting for the caller, and this difference
    // decides what is marked as sent.
    const struct {
        const char* mid;
        const char* received;
        const char* via;
    } messages[] = {{"7_W1AW", "from Q5XYZ(/) by W1AW with /KBD/ id 7_W1AW for K2BBB", "HF.Ham.K2BBB"},
                    {"8_W1AW", "from K2BBB(/) by W1AW with /BBS/ id 8_W1AW for Q5XYZ", "HF.Ham.Q5XYZ"}};
    for (const auto& m : messages) {
        const QByteArray file = OutBoxFolder + m.mid + ".msg";
        ASSERT_TRUE(WriteStringToFile(file,
                                      "X-Received: " + QByteArray(m.received) + "; 06 May 2024 07:08:09 -0000\r\nX-MID: "
                                          + m.mid + "\r\nX-Status: Posted\r\nSubject: Text of " + m.mid
                                          + "\r\n\r\nBody of " + m.mid + "\r\n",
                                      false));
        // The files are written directly, so their status and link are entered in the message list
        // by hand.
        SharedMsgList.SetField(MsgListStatus, file, "Posted");
        SharedMsgList.SetField(MsgListVia, file, m.via);
    }
    EXPECT_TRUE(Type("R 7_W1AW").contains("Body of 7_W1AW"));
    EXPECT_TRUE(Type("R 8_W1AW").contains("Body of 8_W1AW"));
    // The next command confirms what was read; H does so as L does.
    Type("H");
    EXPECT_FALSE(routed_.contains("Sent HF.Q5XYZ 7_W1AW")) << routed_.join('\n').constData();
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, OutBoxFolder + "7_W1AW.msg"), "Posted");
    EXPECT_TRUE(routed_.contains("Sent HF.Q5XYZ 8_W1AW")) << routed_.join('\n').constData();
    // 8_W1AW alone counts as sent.
    EXPECT_EQ(engine_->Contact().TxMessages, 1);
}

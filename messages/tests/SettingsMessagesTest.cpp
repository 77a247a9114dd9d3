/*
 * Builds mails that carry a settings block or a system update, runs them through the processing
 * functions, and judges the result by the settings stores, the files on disk, the rewritten mail
 * body, and the recorded boxes and replies. The fixture points the global UserRootPath at a
 * temporary folder and swaps the message box and reply hooks for recorders, so no operator is
 * needed. Check values are worked out with the keys in force at that moment, so a message must be
 * built after the keys it should match are written. Within a test the steps build on each other:
 * stores, files and recorded lists carry over unless cleared.
 */
#include "SettingsMessages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "ProgramClock.h"
#include "Router.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so tests that need
// the difference check for the file's existence separately.
QByteArray SettingsMessagesReadAll(const QByteArray& fileName)
{
    QFile file(QFile::decodeName(fileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The macro is joined directly to the subfolder name, so BREVANT_TEST_DATA has to end with a
// slash. A missing fixture comes back as empty text and shows up only in the later expectations.
QByteArray FixtureText(const char* name)
{
    return SettingsMessagesReadAll(QByteArray(BREVANT_TEST_DATA) + "settingsmsg/" + name);
}

// Cuts text into lines with either kind of line ending. For example "a\r\nb\r\n" splits into
// "a\r", "b\r" and "", and comes back as "a" and "b".
QByteArrayList SettingsMessagesLines(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // Only the one empty piece after the final line break is dropped. A real blank line at the end
    // of the text stays, and blank lines matter because they close a section in a block.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A per-user root with its settings stores and an empty systems list; boxes and replies recorded.
class SettingsMsgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        outer_ = QFile::encodeName(dir_.path()) + '/';
        // The root sits one level below the temporary folder, so a file name starting with "../"
        // would land in outer_, where a test can look for it and where it still gets deleted with
        // dir_.
        root_ = outer_ + "user/";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root_)));
        // UserRootPath is global and outlives the test, so the old value is kept for TearDown.
        savedRoot_ = UserRootPath;
        UserRootPath = root_;
        // Created after the root folder exists and UserRootPath points at it, so stores and path
        // agree from the start.
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        savedSeams_ = SettingsMessageSeams();
        TSettingsMessageSeams seams;
        // The box never waits: it notes text and kind and returns answer_ as it stands at the time
        // of the call, so a test can change the operator's answer between two messages.
        seams.MessageBox = [this](const QByteArray& text, int kind, int) {
            boxes_.append(text);
            kinds_.append(kind);
            return answer_;
        };
        // Refuses any source but "user", which makes the caller's fallback visible: both attempts
        // are listed in sources_, but only the accepted reply is copied into the reply fields.
        seams.PostReply = [this](TMail& reply, const QByteArray& source) {
            sources_.append(source);
            if (source != "user")
                return false;
            replyTo_ = reply.GetHeader("To");
            replySubject_ = reply.GetHeader("Subject");
            replyBody_ = reply.Body;
            return true;
        };
        SetSettingsMessageSeams(seams);
    }

    // Undoes SetUp in reverse order. The hooks go first because they capture this fixture, and the
    // stores are released while UserRootPath still names their folder.
    void TearDown() override
    {
        SetSettingsMessageSeams(savedSeams_);
        systems_.reset();
        stores_.reset();
        UserRootPath = savedRoot_;
    }

    // A settings message whose block holds the lines; the check value is right unless given.
    std::unique_ptr<TMail> SettingsMessage(const QByteArrayList& block, const QByteArray& from,
                                           QByteArray check = {})
    {
        // An empty check asks for the right one, so a message with a truly empty check value
        // cannot be made here. Twelve digits are enough, as a prefix of eight or more matches.
        if (check.isEmpty())
            check = SettingsBlockDigest(block).left(12);
        auto m = std::make_unique<TMail>();
        // An empty sender leaves the From header out altogether, which is how a test gets an
        // anonymous message.
        if (!from.isEmpty())
            m->SetHeader("From", from);
        m->SetHeader("To", "Q1ABC");
        m->Body << "Hello" << "------Settings------";
        m->Body += block;
        // The text after the closing line lets a test see that the rest of the mail survives when
        // the report is put in.
        m->Body << "------End (Check= " + check + " )------" << "after";
        return m;
    }

    // A system update message for the file lines ("" marks: each line gets ">").
    std::unique_ptr<TMail> UpdateMessage(const QByteArray& name, const QByteArray& date,
                                         const QByteArrayList& fileLines, QByteArray check = {})
    {
        // Lines starting with "+" continue the line before and already have their mark; the others
        // get ">". So "HF=14065,140" travels as ">HF=14065,140", while "+70,14080" travels
        // unchanged.
        QByteArrayList carried;
        for (const QByteArray& line : fileLines)
            carried.append(line.startsWith('+') ? line : '>' + line);
        // The digest covers the lines with their marks, as they travel, not the plain file lines.
        if (check.isEmpty())
            check = SystemUpdateDigest(carried).left(10);
        auto m = std::make_unique<TMail>();
        m->Body << "Update below" << "-------File: " + name + " " + date + "-------";
        m->Body += carried;
        m->Body << "------end of " + name + " Check=" + check + "------";
        return m;
    }

    QTemporaryDir dir_;
    // Parent of the user root, with a trailing slash; nothing may be written here by a message.
    QByteArray outer_;
    QByteArray root_;
    QByteArray savedRoot_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    TSettingsMessageSeams savedSeams_;
    // Box texts in the order shown, with their kinds at the same index in kinds_. Tests clear
    // boxes_ before a step so that index 0 is that step's first box.
    QByteArrayList boxes_;
    QList<int> kinds_;
    // Yes by default, so a refusal seen without changing this comes from the code and not from the
    // operator.
    int answer_ = sbYes;
    // Sources offered to the reply hook, including the refused ones; empty means no reply was even
    // tried.
    QByteArrayList sources_;
    QByteArray replyTo_;
    QByteArray replySubject_;
    QByteArrayList replyBody_;
};

// A check value matches when it is a prefix of the digest with at least eight digits, up to the
// full 32. One digit more than the digest has is a mismatch.
TEST(SettingsMsgCheck, CheckValueLengths)
{
    const QByteArray digest = SettingsBlockDigest({"Add [X]", "a=1"});
    ASSERT_EQ(digest.size(), 32);
    // The same lines give different digests for the two message types, so a check value made for
    // one does not serve for the other.
    EXPECT_NE(digest, SystemUpdateDigest({"Add [X]", "a=1"}));
    // Two rows take their expectation from the digest itself, because its digits are not fixed
    // here. The upper-case prefix matches only if it holds no letters, which pins the comparison
    // as case sensitive.
    struct Case {
        QByteArray check;
        bool matches;
    } cases[] = {
        {digest.left(7), false},  // seven digits never match
        {digest.left(8), true},
        {digest, true},
        {digest + "0", false},
        {digest.left(12).toUpper(), digest.left(12) == digest.left(12).toUpper()},
        {"", false},
        {"0123456789", digest.startsWith("0123456789")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check.constData());
        EXPECT_EQ(CheckValueMatches(c.check, digest), c.matches);
    }
}

TEST_F(SettingsMsgTest, ReplaceAddAndReport)
{
    // One value goes into the section the block replaces and one into the section it adds to: the
    // first must vanish and the second must stay.
    UserIni->WriteString("X", "Old", "gone");
    UserIni->WriteString("Y", "Keep", "1");
    const QByteArrayList block = SettingsMessagesLines(FixtureText("replace.txt"));
    auto m = SettingsMessage(block, "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*m));

    EXPECT_FALSE(UserIni->ValueExists("X", "Old"));
    EXPECT_EQ(UserIni->ReadString("X", "Alpha", {}), "one");
    EXPECT_EQ(UserIni->ReadString("X", "Beta", {}), "two = three");  // "=3D" decoded, <nil> removed
    EXPECT_EQ(UserIni->ReadString("Y", "Keep", {}), "1");
    EXPECT_EQ(UserIni->ReadString("Y", "Joined", {}), "soft break");
    // The report: one line per action, a syntax error on a line of its own.
    const QByteArrayList expected = {
        "Hello",
        "The settings below have been processed as follows:",
        "  Section [X] erased",
        "  2 parameters added to Section [X]",
        "Syntax error: what is this",
        "  1 parameters added to Section [Y]",
        "",
    };
    // Only the head of the body is compared; the original block follows the report's closing empty
    // line.
    EXPECT_EQ(m->Body.mid(0, expected.size()), expected);
    EXPECT_TRUE(sources_.isEmpty());  // no retrieve, no reply, even with Confirm
}

TEST_F(SettingsMsgTest, WrongCheckChangesNothing)
{
    // The first value is a true prefix of the right digest but one digit too short; the second is
    // long enough but wrong. Both must be treated alike.
    for (const QByteArray& check : {SettingsBlockDigest({"Add [X]", "a=1"}).left(7), QByteArray("deadbeefdeadbeef")}) {
        SCOPED_TRACE(check.constData());
        auto m = SettingsMessage({"Add [X]", "a=1"}, "Q2XYZ", check);
        ASSERT_TRUE(ProcessSettingsMessage(*m));
        // The section itself must be missing, which also rules out a block that was partly applied
        // before the check failed.
        EXPECT_FALSE(UserIni->SectionExists("X"));
        EXPECT_EQ(m->Body.value(1), "The following message has been corrupted");
        EXPECT_EQ(m->Body.value(2), "and the settings have NOT been saved.");
    }
    // No block, or no closing line: not a settings message.
    TMail none;
    // The opening line alone does not make a settings message: the function returns false and
    // leaves the three lines as they were.
    none.Body << "------Settings------" << "Add [X]" << "a=1";
    EXPECT_FALSE(ProcessSettingsMessage(none));
    EXPECT_EQ(none.Body.size(), 3);
}

TEST_F(SettingsMsgTest, LongBlockIsWrittenOnceAndReportedInPlace)
{
    // Many keys and many unreadable lines: each costs a share of the block, not the whole block
    // again (a write of the file per key, a move of the body per report line).
    constexpr int count = 20000;
    QByteArrayList block{"Replace [X]"};
    for (int i = 0; i < count; ++i)
        block << "k" + QByteArray::number(i) + "=v" + QByteArray::number(i);
    // The blank line ends the section, so the junk lines that follow cannot be taken for keys of
    // [Y] and are reported as syntax errors.
    block << "" << "Add [Y]" << "a=1" << "";
    for (int i = 0; i < count; ++i)
        block << "junk " + QByteArray::number(i);
    auto m = SettingsMessage(block, "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*m));

    for (const char* key : {"k0", "k9999", "k19999"})
        EXPECT_EQ(UserIni->ReadString("X", key, {}), "v" + QByteArray(key).mid(1));
    EXPECT_EQ(UserIni->ReadString("Y", "a", {}), "1");
    EXPECT_EQ(m->Body.mid(0, 5), QByteArrayList({"Hello", "The settings below have been processed as follows:",
                                                 "  Section [X] erased", "  20000 parameters added to Section [X]",
                                                 "  1 parameters added to Section [Y]"}));
    // The five lines above take indexes 0 to 4, so the 20000 errors fill 5 to 20004, the report's
    // closing empty line is 20005, and the block begins at 20006.
    EXPECT_EQ(m->Body.value(5), "Syntax error: junk 0");
    EXPECT_EQ(m->Body.value(5 + count), "");
    EXPECT_EQ(m->Body.value(6 + count), "Replace [X]");
    EXPECT_EQ(m->Body.last(), "after");
}

TEST_F(SettingsMsgTest, RetrieveReplies)
{
    UserIni->WriteString("Mail", "Server", "mail.example");
    UserIni->WriteString("Mail", "Password", "s3cret");

    // Without a sender nothing is retrieved.
    auto anonymous = SettingsMessage({"Retreive [Mail]"}, {});
    ASSERT_TRUE(ProcessSettingsMessage(*anonymous));
    EXPECT_TRUE(sources_.isEmpty());

    auto whole = SettingsMessage({"Retreive [Mail]"}, "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*whole));
    // The reply is offered as "auto" first and, once that is refused, as "user". The order
    // matters, since the first source to accept ends the search.
    EXPECT_EQ(sources_, (QByteArrayList{"auto", "user"}));
    EXPECT_EQ(replyTo_, "Q2XYZ");
    // The address in brackets is the one the settings message was sent to, so the asker can tell
    // which station answered.
    EXPECT_EQ(replySubject_, "Settings Reply Message (Q1ABC)");
    // A whole section is listed as it stands, but the password's value is replaced by the
    // placeholder; its name still shows that one is set.
    EXPECT_EQ(replyBody_,
              (QByteArrayList{"Retreived section [Mail]", "Server=mail.example", "Password=" + QByteArray(HiddenSettingValue)}));

    QByteArray report;
    // Runs the block directly, without a mail or check value. The "confirm to" line takes the
    // reply away from the sender, is read in lower case and loses its trailing blank. It also adds
    // the report to the reply, and a parameter that does not exist is answered with "<nil>".
    auto reply = RunSettingsBlock({"confirm to: Q3CFM ", "Query [Mail]", "Server", "Missing", "Password"}, "Q2XYZ",
                                  "Q1ABC", report);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetHeader("To"), "Q3CFM");
    EXPECT_EQ(reply->Body, (QByteArrayList{"Retreived parameters from [Mail]", "Server=mail.example", "Missing=<nil>",
                                          "Password=" + QByteArray(HiddenSettingValue),
                                          "  Retrieve message created for Section [Mail]", ""}));
    EXPECT_FALSE(reply->Body.join().contains("s3cret"));

    // The mail server's local users are lines of name=password.
    UserIni->WriteString("Local POP Users", "joe", "jpw");
    // Both ways of reading must hide the value: the whole section and a single named key. Here the
    // key is a user's name, so the key gives no hint that its value is a password. Without a
    // confirm line the reply carries no report lines.
    reply = RunSettingsBlock({"Retreive [Local POP Users]", "", "Query [Local POP Users]", "joe"}, "Q2XYZ", "Q1ABC",
                             report);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body, (QByteArrayList{"Retreived section [Local POP Users]", "joe=" + QByteArray(HiddenSettingValue),
                                          "Retreived parameters from [Local POP Users]",
                                          "joe=" + QByteArray(HiddenSettingValue)}));
}

TEST_F(SettingsMsgTest, SettingsThatNameProgramsOrFoldersAreRefused)
{
    // A block must not choose what the station starts: an attachment opener would run a received
    // file, the connection program and the new-mail file would be started as they stand, the HTML
    // converter would run on the next received message, the propagation engine (its folder's
    // bin_win/icepacw.exe) on the next forecast. Nor where it files what peers send: a received
    // ".desktop" file copied into the autostart folder runs at the next login. A line break inside
    // a name is stored as a blank ("=0D" here).
    UserIni->WriteString("File Associations", "pdf", "/usr/bin/evince");
    UserIni->WriteString("Dialer", "Connection Program", "nmcli");
    UserIni->WriteString("Settings", "New Mail Filename", "ding.wav");
    CommonIni->WriteString("Settings", "HTML Converter", "/opt/tagpeel/tagpeel");
    UserIni->WriteString("Propagation", "Path", "/opt/icepac/");
    UserIni->WriteString("Folders", "FilesFolder", "/home/q1abc/Brevant/Files/");
    // The block is decoded as quoted-printable, so "=" before two hex digits must be written
    // "=3D": "Hours=12" would lose its equals sign to a decoded byte, while "Hours=3D12" becomes
    // "Hours=12". The section name with blanks around it and in lower case checks that such a
    // spelling does not get past the refusal.
    auto m = SettingsMessage({"Add [Propagation]", "path=/home/q1abc/Files/", "Hours=3D12", "",
                              "Add [Folders]", "FilesFolder=/home/q1abc/.config/autostart/", "Toggle Mode=3D1", "",
                              "Add [Copy Attachments]", "9=*.desktop|/home/q1abc/.config/autostart/|1", "",
                              "Add [File Associations]", "txt=/usr/bin/python3", "",
                              "Add [ file associations ]", "grb=/bin/sh", "pdf=/bin/sh", "",
                              "Add [Dialer]", "Connection=0DProgram=/usr/bin/xterm", "Entry=Modem", "",
                              "Add [Settings]", "new mail filename=/usr/bin/xterm", "Send QTH=0",
                              "HTML Converter=/usr/bin/python3", ""},
                             "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*m));

    // An empty value means the key must not exist, as ReadString then falls back to its empty
    // default. The others must hold either the value set above or an accepted one from the block.
    struct Case {
        const char* section;
        const char* key;
        QByteArray value;
    } cases[] = {
        {"File Associations", "txt", {}},
        {"File Associations", "grb", {}},
        {"File Associations", "pdf", "/usr/bin/evince"},
        {"Dialer", "Connection Program", "nmcli"},
        {"Dialer", "Entry", "Modem"},  // the other keys of the sections still go in
        {"Settings", "New Mail Filename", "ding.wav"},
        {"Settings", "Send QTH", "0"},
        {"Propagation", "Path", "/opt/icepac/"},
        {"Propagation", "Hours", "12"},
        {"Folders", "FilesFolder", "/home/q1abc/Brevant/Files/"},
        {"Folders", "Toggle Mode", "1"},
        {"Copy Attachments", "9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.section) + " / " + c.key).constData());
        EXPECT_EQ(UserIni->ReadString(c.section, c.key, {}), c.value);
    }
    // Without a shared data folder the common settings are the same file.
    EXPECT_EQ(CommonIni->ReadString("Settings", "HTML Converter", {}), "/opt/tagpeel/tagpeel");
    // A refusal names the key as the block spelled it, after decoding, so "path" stays in lower
    // case and the line break in the Dialer name shows as a blank. The counts cover accepted keys
    // only: [Settings] offered three and reports one.
    const QByteArray body = m->Body.join("\n");
    EXPECT_TRUE(body.contains("  [File Associations] txt refused: it names a program to start\n"));
    EXPECT_TRUE(body.contains("  [Settings] new mail filename refused: it names a program to start\n"));
    EXPECT_TRUE(body.contains("  [Dialer] Connection Program refused: it names a program to start\n"));
    EXPECT_TRUE(body.contains("  1 parameters added to Section [Dialer]\n"));
    EXPECT_TRUE(body.contains("  1 parameters added to Section [Settings]\n"));
    EXPECT_TRUE(body.contains("  [Propagation] path refused: it names a program to start\n"));
    EXPECT_TRUE(body.contains("  [Folders] FilesFolder refused: it names a folder for received files\n"));
    EXPECT_TRUE(body.contains("  [Copy Attachments] 9 refused: it names a folder for received files\n"));
}

// A Replace erases its section but not what a block may not set: the operator's check keys (without
// them the program's own key, which every copy holds, would open the station again), the openers,
// the store's folders.
TEST_F(SettingsMsgTest, ReplaceKeepsTheSettingsABlockMayNotSet)
{
    UserIni->WriteString("Settings", "Settings Message Key", "harbour gate 7");
    UserIni->WriteString("Settings", "Send QTH", "1");
    UserIni->WriteString("File Associations", "pdf", "/usr/bin/evince");
    UserIni->WriteString("Folders", "InBox Folder", "/home/q1abc/Brevant/Inbox/");
    UserIni->WriteString("Folders", "Toggle Mode", "1");
    // The second Replace carries no keys at all, so a plain erase would leave its section empty.
    // The opener surviving shows that protected entries are kept, not written again from the
    // block.
    const QByteArrayList block = {"Replace [Settings]", "Beacon=1", "", "Replace [File Associations]", "",
                                  "Replace [Folders]", "Last MoveTo=/tmp/", ""};
    // Made with the operator's key (enciphered when first used).
    auto m = SettingsMessage(block, "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*m));
    EXPECT_EQ(m->Body.value(1), "The settings below have been processed as follows:");
    // Read through the secret reader because the key is no longer stored in the clear once a
    // digest has used it.
    EXPECT_EQ(ReadSecretSetting(*UserIni, "Settings", "Settings Message Key"), "harbour gate 7");
    struct Case {
        const char* section;
        const char* key;
        QByteArray value;
    } cases[] = {
        {"Settings", "Send QTH", {}},  // erased
        {"Settings", "Beacon", "1"},
        {"File Associations", "pdf", "/usr/bin/evince"},
        {"Folders", "InBox Folder", "/home/q1abc/Brevant/Inbox/"},
        {"Folders", "Toggle Mode", {}},
        {"Folders", "Last MoveTo", "/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.section) + " / " + c.key).constData());
        EXPECT_EQ(UserIni->ReadString(c.section, c.key, {}), c.value);
    }
}

TEST_F(SettingsMsgTest, OperatorsOwnCheckKeysReplaceTheProgramsAndStayPrivate)
{
    // Made with the program's own keys, which every copy holds.
    const QByteArrayList block = {"Add [X]", "a=1"};
    // Both digests have to be taken before the operator's keys are written below; afterwards the
    // same calls give other values.
    const QByteArray builtInCheck = SettingsBlockDigest(block).left(12);
    const QByteArray builtInUpdate = SystemUpdateDigest({">a=1"});

    // A key written by hand in the clear is enciphered when first used.
    UserIni->WriteString("Settings", "Settings Message Key", "harbour gate 7");
    UserIni->WriteString("Settings", "System Update Key", "tide table 3");
    EXPECT_NE(SystemUpdateDigest({">a=1"}), builtInUpdate);
    const QByteArray ownCheck = SettingsBlockDigest(block).left(12);
    EXPECT_NE(ownCheck, builtInCheck);
    // The clear entry is gone and the enciphered one is stored under the same name with "*" added.
    // The file on disk is checked as well, since a copy left there would still give the key away.
    EXPECT_FALSE(UserIni->ValueExists("Settings", "Settings Message Key"));
    EXPECT_FALSE(SettingsMessagesReadAll(UserIni->FileName()).contains("harbour gate 7"));
    EXPECT_EQ(ReadSecretSetting(*UserIni, "Settings", "Settings Message Key"), "harbour gate 7");

    // The check value was right under the program's key, so this shows that the operator's key
    // replaces that one and is not merely accepted beside it.
    auto stranger = SettingsMessage(block, "Q2XYZ", builtInCheck);
    ASSERT_TRUE(ProcessSettingsMessage(*stranger));
    EXPECT_FALSE(UserIni->SectionExists("X"));
    EXPECT_EQ(stranger->Body.value(1), "The following message has been corrupted");

    // The key holder's block goes in, but cannot change, remove or read the keys.
    auto own = SettingsMessage({"Add [X]", "a=1", "", "Add [Settings]", "Settings Message Key=guessed",
                                "system update key*=x", "", "Retreive [Settings]", "Settings Message Key*", ""},
                               "Q2XYZ");
    ASSERT_TRUE(ProcessSettingsMessage(*own));
    EXPECT_EQ(UserIni->ReadString("X", "a", {}), "1");
    EXPECT_EQ(ReadSecretSetting(*UserIni, "Settings", "Settings Message Key"), "harbour gate 7");
    EXPECT_EQ(ReadSecretSetting(*UserIni, "Settings", "System Update Key"), "tide table 3");
    const QByteArray body = own->Body.join("\n");
    EXPECT_TRUE(body.contains("  [Settings] Settings Message Key refused: it is a check key\n"));
    EXPECT_TRUE(body.contains("  [Settings] system update key* refused: it is a check key\n"));
    // Even the enciphered form must not leave the station in a reply.
    EXPECT_FALSE(replyBody_.join("\n").contains(UserIni->ReadString("Settings", "Settings Message Key*", {})));

    // Without a key of the operator's the program's own holds.
    UserIni->DeleteKey("Settings", "Settings Message Key*");
    EXPECT_EQ(SettingsBlockDigest(block).left(12), builtInCheck);
}

TEST_F(SettingsMsgTest, Wl2kOptions)
{
    TMail m;
    // The first line marks the mail as an options message. The rest covers an empty value, both
    // spellings of a switch, numbers followed by a unit, and a line without a colon, which must do
    // no harm.
    m.Body << "Your account OPTIONS are:" << "Prefix: Q1" << "Suffix:" << "Whitelist: Yes" << "Whitelist Notice: off"
           << "Spam Threshold: 5 points" << "Attachments: 120000 bytes" << "Alternate: me@example.org" << "no colon";
    ProcessWl2kOptionsMessage(m);
    const QByteArray s = Wl2kOptionsSection;
    EXPECT_EQ(UserIni->ReadString(s, "Callsign Prefix", {}), "Q1");
    // Existence is tested because reading an empty value would look the same as a missing key.
    EXPECT_TRUE(UserIni->ValueExists(s, "Callsign Suffix"));
    EXPECT_TRUE(UserIni->ReadBool(s, "Use Whitelist", false));
    EXPECT_FALSE(UserIni->ReadBool(s, "Whitelist Notice", true));
    // Only the number is stored: "5 points" becomes "5", and "120000 bytes" below becomes
    // "120000".
    EXPECT_EQ(UserIni->ReadString(s, "Spam Level", {}), "5");
    EXPECT_EQ(UserIni->ReadString(s, "Attachment Limit", {}), "120000");
    EXPECT_EQ(UserIni->ReadString(s, "Alternate Address", {}), "me@example.org");

    TMail other;
    // Without the marking first line a "Prefix:" line is ordinary text, so the value stored
    // earlier stays.
    other.Body << "Hello" << "Prefix: Q9";
    ProcessWl2kOptionsMessage(other);
    EXPECT_EQ(UserIni->ReadString(s, "Callsign Prefix", {}), "Q1");
}

TEST_F(SettingsMsgTest, SystemUpdateSavedThenApplied)
{
    // The clock is fixed at 1 March 2026 because an update dated in the future is refused; the
    // dates below must lie before it.
    ScopedTestClock clock(ProgramTimeToUtc(EncodeDateTime(2026, 3, 1, 12)));
    // The last line continues the one before it: "HF=14065,140" and "70,14080" join to
    // "HF=14065,14070,14080", with the "+" removed and nothing put between.
    const QByteArrayList file = {"[System]", "Name=Ham", "[Frequency List]", "HF=14065,140", "+70,14080"};
    const QByteArray target = root_ + "System.Ham.ini";

    // No such system yet: saved under the target name for the next start.
    auto m = UpdateMessage("System.Ham.ini", "2026/02/01 10:00:02", file);
    // The second argument is the quiet flag. With false the operator is asked first, and the
    // default Yes lets the save go on, so two boxes appear.
    EXPECT_TRUE(ProcessSystemUpdateMessage(*m, false));
    EXPECT_EQ(boxes_.value(0), "Do you want to save the update settings in this message?");
    EXPECT_TRUE(boxes_.value(1).startsWith("The update settings in this message have been saved"));
    EXPECT_EQ(SettingsMessagesReadAll(target), "[System]\r\nName=Ham\r\n[Frequency List]\r\nHF=14065,14070,14080\r\n");

    // The same message again: already saved.
    boxes_.clear();
    EXPECT_FALSE(ProcessSystemUpdateMessage(*m, false));
    // One box only: the repeat is recognised before the question of saving is asked.
    EXPECT_EQ(boxes_.size(), 1);
    EXPECT_TRUE(boxes_.value(0).startsWith("The update settings in this message have already been saved"));

    // An older update arriving late does not replace the newer one waiting under the name: quiet it
    // is refused, otherwise the operator is warned.
    auto older = UpdateMessage("System.Ham.ini", "2026/01/15 10:00", {"[System]", "Name=Ham"});
    boxes_.clear();
    EXPECT_FALSE(ProcessSystemUpdateMessage(*older, true));
    EXPECT_TRUE(boxes_.isEmpty());
    answer_ = sbNo;
    EXPECT_FALSE(ProcessSystemUpdateMessage(*older, false));
    EXPECT_TRUE(boxes_.value(0).startsWith("A newer update message has already been processed."));
    EXPECT_EQ(SettingsMessagesReadAll(target), "[System]\r\nName=Ham\r\n[Frequency List]\r\nHF=14065,14070,14080\r\n");
    answer_ = sbYes;

    // With the system configured the update is applied and kept as the twin.
    ASSERT_TRUE(QFile::remove(QFile::decodeName(target)));
    ASSERT_TRUE(WriteStringToFile(target, "[Settings]\r\nCallsign=Q1ABC\r\n", false));
    // Once the system is in the list, its settings file counts as in use, and the same message
    // takes the other path: applied at once instead of saved for the next start.
    auto ham = std::make_unique<TSystemsEntry>();
    ham->ReadFromIni("System.Ham.ini", "Ham");
    systems_->List().Add(std::move(ham));
    ASSERT_TRUE(SettingsMessagesReadAll(target).contains("Callsign=Q1ABC"));
    boxes_.clear();
    EXPECT_TRUE(ProcessSystemUpdateMessage(*m, true));
    // The result is shown even in quiet mode; quiet leaves out the questions and refusals seen in
    // this test.
    EXPECT_TRUE(boxes_.value(0).startsWith("The Ham system configuration has been updated"));
    EXPECT_TRUE(StoredFileExists(root_ + "System.Ham.sav.txt"));
    // The live settings file was updated in place, never replaced by the update's text.
    EXPECT_TRUE(SettingsMessagesReadAll(target).contains("Callsign=Q1ABC"));
    EXPECT_TRUE(SettingsMessagesReadAll(target).contains("14065,14070,14080"));
    // No working copy under the ".upd.txt" name may be left once the update is applied.
    EXPECT_FALSE(StoredFileExists(root_ + "System.Ham.upd.txt"));

    // Once more: the twin has the same date; quiet means No, otherwise the question is asked.
    boxes_.clear();
    EXPECT_FALSE(ProcessSystemUpdateMessage(*m, true));
    EXPECT_TRUE(boxes_.isEmpty());
    answer_ = sbNo;
    EXPECT_FALSE(ProcessSystemUpdateMessage(*m, false));
    EXPECT_TRUE(boxes_.value(0).startsWith("The update settings in this message have already been processed."));
}

TEST_F(SettingsMsgTest, SystemUpdateRefusals)
{
    ScopedTestClock clock(ProgramTimeToUtc(EncodeDateTime(2026, 3, 1, 12)));
    const QByteArrayList file = {"[System]", "Name=Ham"};
    struct Case {
        const char* name;
        std::unique_ptr<TMail> message;
        // True where the operator is told that the message is corrupted; the other refusals show
        // no box at all.
        bool corruptedBox;
    };
    // The empty entry is filled in by its index 6 further down, so a row added or removed above it
    // means changing that index too.
    Case cases[] = {
        {"future date", UpdateMessage("System.Ham.ini", "2026/04/01 10:00", file), false},
        {"no date", UpdateMessage("System.Ham.ini", "x", file), false},
        {"leaves the root", UpdateMessage("../System.Ham.ini", "2026/02/01 10:00", file), false},
        {"folder part", UpdateMessage("sub/System.Ham.ini", "2026/02/01 10:00", file), false},
        {"settings store", UpdateMessage("brevant.ini", "2026/02/01 10:00", file), false},
        {"wrong check", UpdateMessage("System.Ham.ini", "2026/02/01 10:00", file, "0123456789abcdef"), true},
        {"unmarked line", nullptr, true},
        // Program files that are no settings file, and the systems' passwords.
        {"address book", UpdateMessage("AddrBook.txt", "2026/02/01 10:00", file), false},
        {"routing rules", UpdateMessage("Routing.txt", "2026/02/01 10:00", file), false},
        {"security file", UpdateMessage("Security.Ham.ini", "2026/02/01 10:00", file), false},
    };
    // The byte A6 is not valid UTF-8 by itself, so a rewrite that passed the text through a
    // decoder would show up in the comparison below.
    const QByteArray addressBook = "Joe=joe@example.com\xA6\r\n";
    ASSERT_TRUE(WriteStringToFile(root_ + "AddrBook.txt", addressBook, false));
    const QByteArray rules = "; rules\r\nReceived,*,*,Store Inbox\r\n";
    ASSERT_TRUE(WriteStringToFile(root_ + "Routing.txt", rules, false));
    {
        // A line with neither mark, under a right check value.
        QByteArrayList carried = {">[System]", "Name=Ham"};
        // Built by hand because UpdateMessage would give the bare line its ">" mark. The check
        // value is right for these lines, so the missing mark is the only reason left to refuse.
        auto m = std::make_unique<TMail>();
        m->Body << "-------File: System.Ham.ini 2026/02/01 10:00-------";
        m->Body += carried;
        m->Body << "------end of System.Ham.ini Check=" + SystemUpdateDigest(carried).left(10) + "------";
        cases[6].message = std::move(m);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        // Not quiet, and the answer is Yes, so neither silence nor the operator can be the cause
        // of the refusal.
        EXPECT_FALSE(ProcessSystemUpdateMessage(*c.message, false));
        EXPECT_EQ(boxes_.size(), c.corruptedBox ? 1 : 0);
        if (c.corruptedBox) {
            EXPECT_TRUE(boxes_.value(0).startsWith("Update message has been corrupted!"));
        }
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(root_ + "System.Ham.ini")));
    // This is where "../System.Ham.ini" would have ended up.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(outer_ + "System.Ham.ini")));
    EXPECT_EQ(SettingsMessagesReadAll(root_ + "AddrBook.txt"), addressBook);
    EXPECT_EQ(SettingsMessagesReadAll(root_ + "Routing.txt"), rules);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(root_ + "Security.Ham.ini")));

    // An earlier update still waiting under the name is a settings file: a newer one replaces it.
    ASSERT_TRUE(WriteStringToFile(root_ + "System.Old.txt", "; old\r\n[System]\r\nName=Old\r\n", false));
    // Sets the date back to 1 January so that the update of 1 February is the newer one; the file
    // would otherwise carry the time it was written.
    SetStoredFileDate(root_ + "System.Old.txt", EncodeDateTime(2026, 1, 1, 10));
    boxes_.clear();
    EXPECT_TRUE(ProcessSystemUpdateMessage(*UpdateMessage("System.Old.txt", "2026/02/01 10:00", {"[System]", "Name=Old", "[Frequency List]"}), false));
    // The comment line is gone as well: a waiting file is replaced as a whole, unlike the live
    // settings file, which is merged into.
    EXPECT_EQ(SettingsMessagesReadAll(root_ + "System.Old.txt"), "[System]\r\nName=Old\r\n[Frequency List]\r\n");
}

TEST_F(SettingsMsgTest, InstalledIntoRouterSeams)
{
    TRouterSeams before;
    // Set beforehand so the test can show that installing fills in its own two hooks and leaves
    // those set by others in place.
    before.RegisterShadow = [](TMail&) {};
    ScopedRouterSeams scoped(before);
    InstallSettingsMessages();
    const TRouterSeams& seams = RouterSeams();
    ASSERT_TRUE(seams.ProcessSettingsMessage);
    ASSERT_TRUE(seams.Wl2kOptions);
    EXPECT_TRUE(seams.RegisterShadow);
    TMail plain;
    plain.Body << "nothing here";
    // Calls through the hook, so it must lead to a working function; a mail without a block is
    // declined.
    EXPECT_FALSE(seams.ProcessSettingsMessage(plain, "user"));
}

}  // namespace

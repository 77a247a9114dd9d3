/*
 * Exercises the copying of stored messages into a folder outside the store under a new extension,
 * first through the export functions and then through the window that drives them. Each test gets
 * a temporary folder holding a small store with two messages and, beside it, an empty export
 * folder; UserRootPath and the settings stores point there until the test ends. The window tests
 * need a QApplication, replace the overwrite question with a function of their own, and wait for
 * the CopyFinished signal before they look at results.
 */
#include "ArchiveTestSupport.h"
#include "ExportMessageForm.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MessageExport.h"
#include "SettingsStores.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>

#include <memory>

using namespace archivetest;

namespace {

class MessageExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        base_ = UnicodeToAnsi(temp_.path()) + '/';
        savedRoot_ = UserRootPath;
        UserRootPath = base_ + "Store/";
        inbox_ = UserRootPath + "Inbox/";
        dest_ = base_ + "export/";
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(inbox_)));
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(dest_)));
        // The stores open in the store's root, which exists by now because creating the Inbox also
        // made its parents.
        stores_ = std::make_unique<ScopedSettingsStores>(UserRootPath);
        // Each message carries its own name in the subject, so the two have equal sizes but
        // different bytes and a mixed-up copy shows in a comparison of contents.
        for (const char* name : {"0001_KX7ABC.msg", "0002_KX7ABC.msg"}) {
            ASSERT_TRUE(WriteBytes(inbox_ + name, QByteArray("Subject: ") + name + "\r\n\r\nbody\r\n"));
            files_.append(inbox_ + name);
        }
    }
    void TearDown() override
    {
        // The stores are closed while their folder still exists; temp_ deletes it only when the
        // fixture object is destroyed.
        stores_.reset();
        UserRootPath = savedRoot_;
        // Done here and not in the test that turns encryption on, because a failed ASSERT would
        // leave that test before its last line.
        EncryptFiles.store(false);
    }

    // Copies the messages once so that both targets exist with the same size and date.
    void MakeDuplicates()
    {
        TMessageExportJob job{files_, dest_, ".txt"};
        TMessageExportProgress progress;
        // A failed ASSERT in this helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(ExportMessages(job, progress).Copied, 2);
        ASSERT_EQ(CountExportDuplicates(files_, dest_, ".txt"), 2);
    }

    QTemporaryDir temp_;
    QByteArray base_, savedRoot_, inbox_, dest_;
    QByteArrayList files_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

TEST(MessageExportNames, ExtensionsAndTargetNames)
{
    // Blanks around the extension are trimmed and a missing dot is added. An empty extension
    // becomes ".", and the target then has no trailing dot: 0001_A.msg turns into 0001_A.
    // ExportTargetPath is given the raw extension, so it has to normalize by itself, and it adds
    // the slash that "/x" lacks.
    const struct {
        const char* extension;
        const char* normalized;
        const char* target;
    } cases[] = {
        {"txt", ".txt", "/x/0001_A.txt"},
        {".txt", ".txt", "/x/0001_A.txt"},
        {" eml ", ".eml", "/x/0001_A.eml"},
        {".", ".", "/x/0001_A"},
        {"", ".", "/x/0001_A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(NormalizeExportExtension(c.extension), QByteArray(c.normalized));
        EXPECT_EQ(ExportTargetPath("/x", "/store/Inbox/0001_A.msg", c.extension), QByteArray(c.target));
    }
}

TEST_F(MessageExportTest, DestinationsInsideTheStoreAreRefused)
{
    // The link lies beside the store but leads into it, so comparing the paths as text would not
    // be enough to refuse it.
    ASSERT_TRUE(QFile::link(AnsiToUnicode(inbox_.chopped(1)), AnsiToUnicode(base_ + "inbox-link")));
    // The folder may come with or without its final slash. The "STORE" row expects InsideStore and
    // not Invalid, even on a file system where case matters and no such folder exists. The ".."
    // row begins in the export folder, so the path has to be resolved before it is compared.
    const struct {
        QByteArray folder;
        TExportDestination state;
    } cases[] = {
        {dest_, TExportDestination::Valid},
        {dest_.chopped(1), TExportDestination::Valid},
        {base_ + "missing/", TExportDestination::Invalid},
        {"", TExportDestination::Invalid},
        {UserRootPath, TExportDestination::InsideStore},
        {UserRootPath.chopped(1), TExportDestination::InsideStore},
        {inbox_, TExportDestination::InsideStore},
        {base_ + "STORE/Inbox/", TExportDestination::InsideStore},
        {base_ + "export/../Store/Inbox/", TExportDestination::InsideStore},
        {base_ + "inbox-link/", TExportDestination::InsideStore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.constData());
        EXPECT_EQ(CheckExportDestination(c.folder, UserRootPath), c.state);
    }
}

TEST_F(MessageExportTest, DuplicatesAreSkippedOrOverwritten)
{
    EXPECT_EQ(CountExportDuplicates(files_, dest_, ".txt"), 0);
    MakeDuplicates();
    EXPECT_EQ(FileBytes(dest_ + "0001_KX7ABC.txt"), FileBytes(files_[0]));
    // The copy has to carry the date of its source, because name, size and date together decide
    // what counts as a duplicate.
    EXPECT_EQ(GetStoredFileDate(dest_ + "0001_KX7ABC.txt"), GetStoredFileDate(files_[0]));

    TMessageExportProgress progress;
    // The extension is given without its dot here, yet must lead to the same targets as ".txt"
    // above.
    TMessageExportJob job{files_, dest_, "txt", TExportOverwrite::Keep};
    TMessageExportResult result = ExportMessages(job, progress);
    EXPECT_EQ(result.Copied, 0);
    EXPECT_EQ(result.Skipped, 2);

    // A changed target is no longer a duplicate; overwriting replaces it.
    ASSERT_TRUE(WriteBytes(dest_ + "0002_KX7ABC.txt", "changed"));
    // The target now has 7 bytes against 34 in its source, so the sizes alone tell them apart and
    // the count falls from 2 to 1.
    EXPECT_EQ(CountExportDuplicates(files_, dest_, ".txt"), 1);
    job.Overwrite = TExportOverwrite::Overwrite;
    // Of three sources the two real ones are copied, and the missing one is counted in Failed
    // instead of ending the run with an error.
    job.Sources.append(inbox_ + "missing.msg");
    result = ExportMessages(job, progress);
    EXPECT_EQ(result.Copied, 2);
    EXPECT_EQ(result.Failed, 1);
    EXPECT_EQ(FileBytes(dest_ + "0002_KX7ABC.txt"), FileBytes(files_[1]));

    // The flag is set before the run begins, so ExportMessages must not clear it on entry.
    progress.Cancel.store(true);
    EXPECT_TRUE(ExportMessages(job, progress).Cancelled);
}

// Messages of one name from different folders (or with another extension, or differing only in
// case) each keep their copy: the later one takes a copy number, whatever the overwrite choice.
TEST_F(MessageExportTest, MessagesOfOneNameInOneRunAreAllCopied)
{
    const QByteArray saved = inbox_ + "Saved/";
    ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(saved)));
    // The order decides the numbers: the first source gets the plain name and the others (2), (3)
    // and (4). The last one differs only in case, yet it continues the same count and keeps its
    // own spelling, 0001_kx7abc(4).txt.
    const QByteArrayList sources{files_[0], saved + "0001_KX7ABC.msg", inbox_ + "0001_KX7ABC.txt",
                                 saved + "0001_kx7abc.msg"};
    // Starts at 1 because SetUp has already written the first source.
    for (int i = 1; i < sources.size(); ++i)
        ASSERT_TRUE(WriteBytes(sources[i], "Subject: copy " + QByteArray::number(i) + "\r\n\r\nbody\r\n"));
    for (const TExportOverwrite overwrite : {TExportOverwrite::Overwrite, TExportOverwrite::Keep}) {
        SCOPED_TRACE(overwrite == TExportOverwrite::Keep ? "keep" : "overwrite");
        // The folder is emptied for each choice; copies left by the first pass would otherwise
        // count as existing targets in the second.
        QDir(AnsiToUnicode(dest_)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(AnsiToUnicode(dest_)));
        TMessageExportProgress progress;
        const TMessageExportResult result = ExportMessages({sources, dest_, ".txt", overwrite}, progress);
        EXPECT_EQ(result.Copied, 4);
        EXPECT_EQ(result.Skipped, 0);
        EXPECT_EQ(FileBytes(dest_ + "0001_KX7ABC.txt"), FileBytes(sources[0]));
        EXPECT_EQ(FileBytes(dest_ + "0001_KX7ABC(2).txt"), FileBytes(sources[1]));
        EXPECT_EQ(FileBytes(dest_ + "0001_KX7ABC(3).txt"), FileBytes(sources[2]));
        EXPECT_EQ(FileBytes(dest_ + "0001_kx7abc(4).txt"), FileBytes(sources[3]));
        // Exactly four files shows that no copy replaced another and that nothing extra was left
        // behind.
        EXPECT_EQ(QDir(AnsiToUnicode(dest_)).entryList(QDir::Files).size(), 4);
    }
}

TEST_F(MessageExportTest, EncipheredMessagesStayEnciphered)
{
    EncryptFiles.store(true);
    const QByteArray source = inbox_ + "0003_KX7ABC.msg";
    ASSERT_TRUE(WriteStringToFile(source, "Subject: secret\r\n", true));
    // An enciphered file is stored under a twin name with its extension in parentheses, while
    // callers go on using the plain name.
    ASSERT_TRUE(Exists(inbox_ + "0003_KX7ABC.(msg)"));
    TMessageExportProgress progress;
    EXPECT_EQ(ExportMessages({{source}, dest_, ".txt"}, progress).Copied, 1);
    EXPECT_TRUE(Exists(dest_ + "0003_KX7ABC.(txt)"));
    EXPECT_FALSE(Exists(dest_ + "0003_KX7ABC.txt"));
    // Reading by the plain name finds the twin and deciphers it, which shows that the exported
    // bytes can still be read after the change of name.
    EXPECT_EQ(ReadFileToString(dest_ + "0003_KX7ABC.txt"), "Subject: secret\r\n");
    // The source is also named plainly, so the duplicate check has to find the twins on both
    // sides.
    EXPECT_EQ(CountExportDuplicates({source}, dest_, "txt"), 1);
}

TEST_F(MessageExportTest, WindowCopiesAndSavesItsSettings)
{
    if (!HaveWidgets())
        GTEST_SKIP() << "no QApplication in this test program";
    // Written before the window is made, because the window takes its folder from the settings
    // when it is constructed.
    UserIni->WriteString(MessageExportSection, MessageExportFolderKey, inbox_);
    // A QPointer becomes null when its object is deleted, which lets the end of the test see that
    // the window is really gone.
    QPointer<TExportMessageForm> form = new TExportMessageForm(nullptr, "Brevant3");
    EXPECT_EQ(ExportMessageForm, form.data());
    form->Files = files_;
    EXPECT_EQ(form->ExtBox->text(), QStringLiteral(".txt"));
    // The saved folder lies in the store: Copy stays off.
    EXPECT_FALSE(form->CopyButton->isEnabled());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Files must be saved into a folder outside Brevant3"));
    form->show();
    EXPECT_EQ(form->InfoLabel->text(), QStringLiteral("2 files are selected, 0 duplicates"));

    form->FolderBox->setText(AnsiToUnicode(dest_));
    EXPECT_TRUE(form->CopyButton->isEnabled());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Click \"Copy\" to begin renaming and coping messages"));
    form->FolderBox->setText(AnsiToUnicode(base_ + "nowhere"));
    EXPECT_FALSE(form->CopyButton->isEnabled());
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Enter a valid destination folder or click \"Browse\""));

    form->FolderBox->setText(AnsiToUnicode(dest_));
    form->ExtBox->setText(QStringLiteral("txt"));
    bool asked = false;
    // Nothing in the target folder is a duplicate, so the question must not come up. If it did,
    // mrCancel would stop the copying and the flag would show why.
    form->AskOverwrite = [&](const QByteArray&) {
        asked = true;
        return int(mrCancel);
    };
    form->CopyButtonClick();
    // The copying ends after the click has returned, so the labels and files are checked only once
    // the signal has come.
    ASSERT_TRUE(WaitForSignal(form.data(), &TExportMessageForm::CopyFinished));
    EXPECT_FALSE(asked);
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("2 messages copied\r\nClick \"Close\" to close this window"));
    EXPECT_EQ(form->CopyButton->text(), QStringLiteral("Close"));
    EXPECT_TRUE(Exists(dest_ + "0001_KX7ABC.txt"));
    form->CopyButtonClick();  // "Close"
    // The closed window is deleted through a deferred event. No event loop runs at this point, so
    // the event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(ExportMessageForm, nullptr);
    // The box held "txt", but the normalized form with its dot is what gets saved.
    EXPECT_EQ(UserIni->ReadString(MessageExportSection, MessageExportExtensionKey, ""), ".txt");
    EXPECT_EQ(UserIni->ReadString(MessageExportSection, MessageExportFolderKey, ""), dest_);
}

TEST_F(MessageExportTest, WindowAsksAboutDuplicates)
{
    if (!HaveWidgets())
        GTEST_SKIP() << "no QApplication in this test program";
    MakeDuplicates();
    UserIni->WriteString(MessageExportSection, MessageExportFolderKey, dest_);
    QPointer<TExportMessageForm> form = new TExportMessageForm(nullptr);
    form->Files = files_;
    form->show();
    EXPECT_EQ(form->InfoLabel->text(), QStringLiteral("2 files are selected, 2 duplicates"));

    QByteArrayList questions;
    // The handler captures this variable by reference, so changing it later changes the reply
    // without a new handler.
    int answer = mrCancel;
    form->AskOverwrite = [&](const QByteArray& text) {
        questions.append(text);
        return answer;
    };
    // Cancel leaves the window as it was.
    form->CopyButtonClick();
    // The question is asked and answered within the click itself, so the state can be checked at
    // once, without waiting for a signal.
    EXPECT_FALSE(form->Copying());
    EXPECT_TRUE(form->CopyButton->isEnabled());
    EXPECT_TRUE(form->BrowseButton->isEnabled());
    EXPECT_FALSE(form->ProgressBar->isVisible());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "2 files of the same name/date/size already exist in the target folder.\r\n"
                            "Do you want to overwrite these files?");

    answer = mrNo;
    // No still runs the job but keeps the existing files, so CopyFinished comes with 0 copied and
    // 2 skipped.
    form->CopyButtonClick();
    ASSERT_TRUE(WaitForSignal(form.data(), &TExportMessageForm::CopyFinished));
    EXPECT_EQ(form->StatusLabel->text(),
              QStringLiteral("0 messages copied (2 duplicate messages skipped)\r\nClick \"Close\" to close this window"));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());

    form = new TExportMessageForm(nullptr);
    form->Files = files_;
    // Yes overwrites the same two duplicates, so this time both count as copied.
    form->AskOverwrite = [&](const QByteArray&) { return int(mrYes); };
    form->show();
    form->CopyButtonClick();
    ASSERT_TRUE(WaitForSignal(form.data(), &TExportMessageForm::CopyFinished));
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("2 messages copied\r\nClick \"Close\" to close this window"));
    form->close();
    // Deletes the window now, before the fixture takes away its settings and folders.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// The index window's own commands offscreen: commands without the main window are disabled with a
// tip, a double click opens the clicked row, a drop of two own messages onto a folder moves files
// and entries together, files that appear in an open folder are listed, the folder commands refuse
// a clash, and the tree follows the folder list the folder thread rewrites.

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "FolderList.h"
#include "Folders.h"
#include "IndexForm.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageOps.h"
#include "MessageParser.h"
#include "MsgList.h"
#include "MsgListTestSupport.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMimeData>
#include <QTableView>
#include <QUrl>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class IndexCommandsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        msglisttest::ResetMsgListState();
        OpenFolders.Clear();
        NewMessageFolders.Clear();
        HiddenFolders.Clear();
        settings_ = std::make_unique<ScopedSettingsStores>(root_.Path());
        savedRoot_ = UserRootPath;
        UserRootPath = root_.Path();
        inbox_ = root_.Path() + "InBox/";
        saved_ = root_.Path() + "Saved/";
        QDir().mkpath(QString::fromLatin1(inbox_));
        QDir().mkpath(QString::fromLatin1(saved_));
        savedAsk_ = TIndexForm::AskHook();
        TIndexForm::AskHook() = [this](const QByteArray& text, int, int, int defaultResult) {
            asked_ += text;
            return defaultResult;
        };
    }
    void TearDown() override
    {
        if (savedAsk_)
            TIndexForm::AskHook() = savedAsk_;
        form_.reset();
        settings_.reset();
        UserRootPath = savedRoot_;
        OpenFolders.Clear();
    }
    QByteArray Store(const QByteArray& folder, const QByteArray& name, const QByteArray& from = "a@example.com")
    {
        const QByteArray file = folder + name;
        EXPECT_TRUE(WriteStringToFile(file,
                                      "From: " + from + "\r\nTo: b@example.com\r\nSubject: " + name +
                                          "\r\nX-Type: Email; InMsg\r\n\r\ntext\r\n",
                                      false));
        auto mail = TMail::CreateFromFile(file);
        UpdateMsgListEntry(*mail);
        return file;
    }
    TIndexForm& Open()
    {
        form_ = std::make_unique<TIndexForm>(nullptr, TIndexTreeSources{"Brevant", root_.Path(), {}});
        form_->resize(900, 500);
        form_->show();
        form_->FormShow();
        return *form_;
    }

    mailtest::ScratchFolder root_;
    std::unique_ptr<ScopedSettingsStores> settings_;
    std::unique_ptr<TIndexForm> form_;
    QByteArray inbox_, saved_, savedRoot_;
    QByteArrayList asked_;
    TIndexForm::TAsk savedAsk_;
};

TEST_F(IndexCommandsWindow, StationCommandsWithoutMainWindowAreDisabledWithATip)
{
    Store(inbox_, "1_A.msg");
    TIndexForm& form = Open();
    form.ClickFolder(inbox_, false);
    form.SelectAll();
    form.UpdateCommandStates();
    EXPECT_FALSE(form.OpenAction->isEnabled());
    EXPECT_FALSE(form.OpenAction->toolTip().isEmpty());
    EXPECT_TRUE(form.MarkReadAction->isEnabled());

    QByteArrayList opened;
    form.Commands.Open = [&](const QByteArrayList& files) { opened = files; };
    form.UpdateCommandStates();
    EXPECT_TRUE(form.OpenAction->isEnabled());
    form.OpenSelected();
    EXPECT_EQ(opened, QByteArrayList{inbox_ + "1_A.msg"});
}

// A double click opens the message of the row clicked, also when the list changed between the two
// clicks (a message posted or arriving gets a row above and takes the lone selection of the top).
TEST_F(IndexCommandsWindow, DoubleClickOpensTheClickedRowAfterTheListChanged)
{
    const QByteArray outbox = root_.Path() + "OutBox/";
    QDir().mkpath(QString::fromLatin1(outbox));
    auto store = [&](const QByteArray& name, int size) {
        const QByteArray file = outbox + name;
        EXPECT_TRUE(WriteStringToFile(file,
                                      "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + name +
                                          "\r\nX-Type: Email; OutMsg\r\n\r\n" + QByteArray(size, 'x') + "\r\n",
                                      false));
        UpdateMsgListEntry(*TMail::CreateFromFile(file));
        return file;
    };
    const QByteArray request = store("1_REQ.msg", 200);
    const QByteArray forward = store("2_FWD.msg", 2200);
    store("3_MID.msg", 900);
    TIndexForm& form = Open();
    form.ClickFolder(outbox, false);
    form.Rules.SortByColumn(IndexColSize);
    ASSERT_EQ(form.GetItemFileName(0), request);
    QByteArrayList opened;
    form.Commands.Open = [&opened](const QByteArrayList& files) { opened += files; };

    QWidget* viewport = form.IndexView->viewport();
    auto rowCenter = [&form](const QByteArray& file) {
        return form.IndexView->visualRect(form.Model->index(form.Rules.IndexOfPath(file), IndexColSubject)).center();
    };
    auto mouse = [viewport](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };

    mouse(QEvent::MouseButtonPress, rowCenter(request));
    mouse(QEvent::MouseButtonRelease, rowCenter(request));
    ASSERT_EQ(form.SelectedFiles(), QByteArrayList{request});
    // Between the clicks the forwarded message shrinks to the top of the list and a larger one comes.
    const QByteArray small = store("2_FWD.msg", 10);
    ASSERT_EQ(small, forward);
    store("4_NEW.msg", 5000);
    form.Rules.UpdateRow(forward);
    form.Rules.UpdateRow(outbox + "4_NEW.msg");
    ASSERT_EQ(form.GetItemFileName(0), forward);
    mouse(QEvent::MouseButtonDblClick, rowCenter(request));
    mouse(QEvent::MouseButtonRelease, rowCenter(request));
    EXPECT_EQ(opened, QByteArrayList{request});
    EXPECT_EQ(form.SelectedFiles(), QByteArrayList{request});
}

TEST_F(IndexCommandsWindow, RetrieveIsOfferedForShadowMessagesOnly)
{
    // The placeholder's own text sends the operator to the list's "Retrieve".
    const QByteArray shadow = root_.Path() + "home/";
    QDir().mkpath(QString::fromLatin1(shadow));
    ShadowFolders.Add(shadow);
    Store(shadow, "shdw_12.msg");
    Store(inbox_, "1_A.msg");
    TIndexForm& form = Open();
    QByteArrayList retrieved;
    form.Commands.Retrieve = [&](const QByteArrayList& files) { retrieved = files; };

    form.ClickFolder(inbox_, false);
    form.SelectAll();
    form.UpdateCommandStates();
    EXPECT_FALSE(form.RetrieveAction->isVisible());

    form.ClickFolder(shadow, false);
    form.SelectAll();
    form.UpdateCommandStates();
    EXPECT_TRUE(form.RetrieveAction->isVisible());
    ASSERT_TRUE(form.RetrieveAction->isEnabled());
    form.RetrieveAction->trigger();
    EXPECT_EQ(retrieved, QByteArrayList{shadow + "shdw_12.msg"});
    ShadowFolders.Clear();
}

TEST_F(IndexCommandsWindow, DropOfTwoOwnMessagesOnAFolderMovesFilesAndEntries)
{
    const QByteArray a = Store(inbox_, "1_A.msg");
    const QByteArray b = Store(inbox_, "2_B.msg");
    TIndexForm& form = Open();
    form.ClickFolder(inbox_, false);
    ASSERT_EQ(form.Model->rowCount(), 2);

    EXPECT_EQ(TIndexForm::AllowedDropAction(true, Qt::NoModifier), Qt::MoveAction);
    EXPECT_EQ(TIndexForm::AllowedDropAction(true, Qt::ControlModifier), Qt::IgnoreAction);
    EXPECT_EQ(TIndexForm::AllowedDropAction(false, Qt::NoModifier), Qt::CopyAction);
    EXPECT_EQ(TIndexForm::AllowedDropAction(false, Qt::ShiftModifier), Qt::MoveAction);
    EXPECT_EQ(TIndexForm::AllowedDropAction(false, Qt::ShiftModifier | Qt::ControlModifier), Qt::CopyAction);

    std::unique_ptr<QMimeData> data(IndexFilesMimeData({a, b}));
    EXPECT_EQ(data->urls().size(), 2);
    // The windows of the messages close before they move, as for Move: a window left open would
    // save its message back into the Inbox, a second copy.
    QByteArrayList closed;
    form.Commands.CloseWindows = [&](const QByteArrayList& files) {
        EXPECT_TRUE(StoredFileExists(files.value(0)));
        closed += files;
        return QByteArrayList();
    };
    form.DragInProgress = true;
    EXPECT_EQ(form.DropOnFolder(data.get(), saved_, Qt::MoveAction), Qt::MoveAction);
    form.DragInProgress = false;
    EXPECT_EQ(closed, (QByteArrayList{a, b}));
    EXPECT_EQ(form.Model->rowCount(), 0) << "the rows left the open folder";
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(saved_, lines);
    EXPECT_EQ(lines.size(), 2);
    SharedMsgList.GetFolderLines(inbox_, lines);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(StoredFileExists(saved_ + "1_A.msg"));
    EXPECT_TRUE(StoredFileExists(saved_ + "2_B.msg"));
    EXPECT_FALSE(StoredFileExists(a));
}

// Drops from other programs onto a folder: file URLs as file managers write them (blanks,
// percent-encoding, a name outside the code page) are imported; a browser's link is imported as
// its text; a folder or a file gone before the drop is refused.
TEST_F(IndexCommandsWindow, DropsFromOtherProgramsOnAFolder)
{
    TMailCodecs codecs;
    codecs.ParseMessage = &ParseMessage;
    codecs.MimeEncodeMail = [](TMail&, const QByteArray&) { return true; };
    SetMailCodecs(codecs);
    QByteArrayList routed;
    TStoreSeams seams;
    seams.RouteMessage = [&routed](TMail& message, const QByteArray&, const QByteArray& event) {
        if (event == "Received")
            routed += message.GetHeader("Subject") + '|' + message.Body.join('|').trimmed();
        return event == "Received";
    };
    ScopedStoreSeams scopedSeams(seams);
    TIndexForm& form = Open();
    const QString src = QString::fromLatin1(root_.Path()) + QStringLiteral("src/");
    QDir().mkpath(src + QStringLiteral("a folder"));
    auto write = [&src](const QString& name, const QByteArray& subject) {
        QFile file(src + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("To: b@example.com\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
        return QUrl::fromLocalFile(src + name);
    };
    const QUrl blanks = write(QStringLiteral("wx 100% report.txt"), "blanks");
    const QUrl foreign = write(QStringLiteral("\u0432\u0435\u0442\u0435\u0440.txt"), "foreign");
    const QUrl folder = QUrl::fromLocalFile(src + QStringLiteral("a folder"));
    const QUrl gone = QUrl::fromLocalFile(src + QStringLiteral("gone.txt"));
    const QUrl web(QStringLiteral("https://example.com/wx?a=1"));

    struct Case {
        const char* name;
        QByteArray uriList;
        QString text;
        Qt::DropAction result;
        QByteArray routed;  // "subject|body" of the message that arrived ("*": any), empty for none
    };
    const Case cases[] = {
        {"blanks and percent", blanks.toEncoded() + "\r\n", QString(), Qt::CopyAction, "blanks|body"},
        {"name outside the code page", foreign.toEncoded() + "\r\n", QString(), Qt::CopyAction, "foreign|body"},
        {"browser link with its text", web.toEncoded() + "\r\n", QStringLiteral("Subject: link\n\nhttps://example.com/wx"),
         Qt::CopyAction, "link|https://example.com/wx"},
        {"link alone", web.toEncoded() + "\r\n", QString(), Qt::CopyAction, "*"},
        {"folder", folder.toEncoded() + "\r\n", QString(), Qt::IgnoreAction, QByteArray()},
        {"file gone", gone.toEncoded() + "\r\n", QString(), Qt::IgnoreAction, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routed.clear();
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), c.uriList);
        if (!c.text.isEmpty())
            data.setText(c.text);
        EXPECT_EQ(form.DropOnFolder(&data, saved_, Qt::CopyAction), c.result);
        ASSERT_EQ(routed.size(), c.routed.isEmpty() ? 0 : 1);
        if (c.routed != "*") {
            EXPECT_EQ(routed.value(0), c.routed);
        }
    }
    SetMailCodecs(TMailCodecs{});
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("wx 100% report.txt"))) << "a copy keeps its source";
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(root_.Path()) + QStringLiteral("~dropfile.txt")));
}

// A message file of the store dropped as a file (from a file manager showing the Inbox) with the
// move key: it is imported as a copy and stays, with its entry; the drop reports a copy, so the
// file manager does not delete it either. It was deleted after the import, which drops a message
// whose MID is known, so the message was gone.
TEST_F(IndexCommandsWindow, StoredMessageDroppedAsAFileWithMoveStays)
{
    TMailCodecs codecs;
    codecs.ParseMessage = &ParseMessage;
    codecs.MimeEncodeMail = [](TMail&, const QByteArray&) { return true; };
    SetMailCodecs(codecs);
    TStoreSeams seams;
    seams.RouteMessage = [](TMail&, const QByteArray&, const QByteArray& event) { return event == "Received"; };
    ScopedStoreSeams scopedSeams(seams);
    const QByteArray stored = Store(inbox_, "1_A.msg");
    TIndexForm& form = Open();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(AnsiToUnicode(stored))});
    EXPECT_EQ(form.DropOnFolder(&data, saved_, Qt::MoveAction), Qt::CopyAction);
    SetMailCodecs(TMailCodecs{});
    EXPECT_TRUE(StoredFileExists(stored));
    EXPECT_FALSE(SharedMsgList.GetEntryLine(stored).isEmpty());

    // A file from outside the store still moves.
    mailtest::ScratchFolder elsewhere;
    const QByteArray outside = elsewhere.File("wx.txt");
    ASSERT_TRUE(WriteStringToFile(outside, "To: b@example.com\r\nSubject: wx\r\n\r\nbody\r\n", false));
    SetMailCodecs(codecs);
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(AnsiToUnicode(outside))});
    EXPECT_EQ(form.DropOnFolder(&other, saved_, Qt::MoveAction), Qt::MoveAction);
    SetMailCodecs(TMailCodecs{});
    EXPECT_FALSE(StoredFileExists(outside));
}

TEST_F(IndexCommandsWindow, FilesAppearingInAnOpenFolderAreListed)
{
    Store(inbox_, "1_A.msg");
    TIndexForm& form = Open();
    form.ClickFolder(inbox_, false);
    ASSERT_EQ(form.Model->rowCount(), 1);
    ASSERT_TRUE(WriteStringToFile(inbox_ + "9_NEW.msg",
                                  "From: c@example.com\r\nTo: b@example.com\r\nSubject: dropped in\r\n"
                                  "X-Type: Email; InMsg\r\n\r\nhi\r\n",
                                  false));
    ASSERT_TRUE(DeleteStoredFile(inbox_ + "1_A.msg"));
    form.SyncFolderFiles(inbox_);
    ASSERT_EQ(form.Model->rowCount(), 1);
    EXPECT_EQ(form.GetItemFileName(0), inbox_ + "9_NEW.msg");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, inbox_ + "9_NEW.msg"), "dropped in");
}

TEST_F(IndexCommandsWindow, KeysInTheListSearchByCorrespondentAndArchive)
{
    Store(inbox_, "1_A.msg", "anna@example.com");
    Store(inbox_, "2_B.msg", "bert@example.com");
    Store(inbox_, "3_C.msg", "anna@example.com");
    TIndexForm& form = Open();
    form.ClickFolder(inbox_, false);
    ASSERT_EQ(form.Model->rowCount(), 3);
    QByteArrayList status;
    form.OnSearchStatus = [&status](const QByteArray& text) { status += text; };
    QByteArrayList archived;
    form.Commands.Archive = [&archived](const QByteArrayList& files) { archived = files; };
    form.IndexView->setFocus();
    auto press = [&form](int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(form.IndexView, &event);
    };
    auto selectedFrom = [&form] {
        const QByteArrayList files = form.SelectedFiles();
        return files.size() == 1 ? SharedMsgList.GetField(MsgListFrom, files.first()) : QByteArray("?");
    };

    // Typed letters find the next row whose From or To begins with them.
    press(Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(selectedFrom(), "bert@example.com");
    EXPECT_EQ(status.value(0), "Target = b");
    press(Qt::Key_Z, QStringLiteral("z"));  // "bz": no row
    EXPECT_EQ(status.value(1), "No match found for bz");

    // F3 and Shift+F3: the next and previous message of the same sender, compared exactly.
    form.Rules.SelectOnly(0);
    const QByteArray first = selectedFrom();
    press(Qt::Key_F3, QString(), Qt::ControlModifier);
    EXPECT_EQ(selectedFrom(), first);
    EXPECT_NE(form.SelectedFiles().value(0), form.GetItemFileName(0));
    EXPECT_TRUE(status.last().startsWith("Target = "));
    press(Qt::Key_F3, QString(), Qt::ShiftModifier);
    EXPECT_EQ(form.SelectedFiles().value(0), form.GetItemFileName(0));

    press(Qt::Key_F2, QString());
    EXPECT_EQ(archived, QByteArrayList{form.GetItemFileName(0)});
}

TEST_F(IndexCommandsWindow, FolderCommands)
{
    QDir().mkpath(QString::fromLatin1(root_.Path() + "Other"));
    TIndexForm& form = Open();
    ASSERT_TRUE(form.SelectFolderNode(saved_));
    const QByteArray made = form.NewFolder();
    EXPECT_EQ(made, saved_ + "NewFolder/");
    EXPECT_TRUE(QDir(QString::fromLatin1(made)).exists());

    EXPECT_FALSE(form.RenameFolder(made, "Other/x")) << "a name stays in its parent";
    ASSERT_TRUE(form.RenameFolder(made, "Keep"));
    EXPECT_TRUE(QDir(QString::fromLatin1(saved_ + "Keep")).exists());
    QDir().mkpath(QString::fromLatin1(saved_ + "Taken"));
    form.RebuildFolderTree();
    EXPECT_FALSE(form.RenameFolder(saved_ + "Keep/", "Taken"));
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_EQ(asked_[0], "\"Taken\" already exists in this folder,\r\nPlease choose another name");

    // A name typed in the tree that the code page cannot spell: an error, the folder keeps its name
    // (it was renamed to question marks).
    ASSERT_TRUE(form.SelectFolderNode(saved_ + "Keep/"));
    form.RenameFolderAction->trigger();
    form.FolderTree->currentItem()->setText(0, QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8"));
    ASSERT_EQ(asked_.size(), 2);
    EXPECT_TRUE(asked_[1].endsWith("the name has characters outside the code page"));
    EXPECT_TRUE(QDir(QString::fromLatin1(saved_ + "Keep")).exists());
    EXPECT_FALSE(QDir(QString::fromLatin1(saved_ + "???")).exists());

    form.HideFolder(saved_ + "Keep/");
    EXPECT_TRUE(HiddenFolders.Contains(saved_ + "Keep/"));
    form.HideFolder(saved_ + "Keep/");
    EXPECT_FALSE(HiddenFolders.Contains(saved_ + "Keep/"));
}

// The lists of a renamed folder and of the folders below it go with it, changes not yet saved
// included (a status that only the list holds, a message moved in); nothing is saved to the old
// place afterwards.
TEST_F(IndexCommandsWindow, RenamedFolderKeepsItsUnsavedListChanges)
{
    const QByteArray sub = saved_ + "Sub/";
    QDir().mkpath(QString::fromLatin1(sub));
    const QByteArray kept = Store(saved_, "1_A.msg");
    ASSERT_TRUE(SharedMsgList.SaveFolder(saved_));
    SharedMsgList.SetField(MsgListStatus, kept, "Deferred: Accept");
    QByteArray moved = saved_ + "2_B.msg";
    ASSERT_TRUE(MoveMessageFile(Store(inbox_, "2_B.msg"), moved, true));
    Store(sub, "3_C.msg");
    ASSERT_TRUE(SharedMsgList.IsFolderChanged(saved_));
    TIndexForm& form = Open();
    form.ClickFolder(sub, false);

    const QByteArray crew = root_.Path() + "Crew/";
    ASSERT_TRUE(form.RenameFolder(saved_, "Crew"));
    EXPECT_EQ(SharedMsgList.GetField(MsgListStatus, crew + "1_A.msg"), "Deferred: Accept");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, crew + "2_B.msg"), "2_B.msg");
    EXPECT_EQ(SharedMsgList.GetField(MsgListSubject, crew + "Sub/3_C.msg"), "3_C.msg");
    EXPECT_TRUE(OpenFolders.Contains(crew + "Sub/"));
    ASSERT_EQ(form.Model->rowCount(), 1);
    EXPECT_EQ(form.GetItemFileName(0), crew + "Sub/3_C.msg");

    EXPECT_TRUE(SharedMsgList.SaveFolder(QByteArray()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(saved_)));
    SharedMsgList.Clear();
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(crew, lines);
    EXPECT_EQ(lines.size(), 2);
    SharedMsgList.GetFolderLines(crew + "Sub/", lines);
    EXPECT_EQ(lines.size(), 1);
}

TEST_F(IndexCommandsWindow, RenamedFolderShowsWhenTheFolderListIsRewritten)
{
    // The tree is read from the folder list, which the folder thread rewrites after the rename.
    bool ok = false;
    ASSERT_TRUE(UpdateIndexTreeFile(root_.Path(), BuildFolderTreeLines("Brevant", root_.Path(), {}, ok)));
    ASSERT_TRUE(ok);
    TIndexForm& form = Open();
    ASSERT_TRUE(form.SelectFolderNode(saved_));
    ASSERT_TRUE(form.RenameFolder(saved_, "Crew"));
    const QByteArray renamed = root_.Path() + "Crew/";
    EXPECT_TRUE(QDir(QString::fromLatin1(renamed)).exists());

    ASSERT_TRUE(UpdateIndexTreeFile(root_.Path(), BuildFolderTreeLines("Brevant", root_.Path(), {}, ok)));
    FolderTreeChanged = true;
    form.PeriodicUpdate();
    EXPECT_FALSE(FolderTreeChanged.load());
    EXPECT_TRUE(form.SelectFolderNode(renamed));
    EXPECT_FALSE(form.SelectFolderNode(saved_));
}

}  // namespace

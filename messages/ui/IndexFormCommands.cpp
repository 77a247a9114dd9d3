// The index window's menus, keys and folder commands; the message commands go through Commands.

#include "IndexForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IndexWindowCommands.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "OutgoingText.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMouseEvent>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTreeWidget>

#include <cerrno>

namespace {

// Role on column 0 under which a tree item carries the address of its folder node as an integer.
// Qt leaves roles from Qt::UserRole upwards to the application, so it does not collide with text
// or icon data.
constexpr int IndexNodeRole = Qt::UserRole + 1;

// Turns the stored integer back into a pointer. An item without the data yields 0 and so a null
// node, as a null item does, and callers must test for it. The item does not own the node: its
// pointer is good only while that node lives.
TIndexFolderNode* IndexNodeOfItem(QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TIndexFolderNode*>(item->data(0, IndexNodeRole).value<quintptr>()) : nullptr;
}

const char NoMainWindowTip[] = "Available when the station's main window runs";

}  // namespace

// The caller owns the returned object until it hands it on; QClipboard and QDrag both take
// ownership of what they are given.
QMimeData* IndexFilesMimeData(const QByteArrayList& files)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QByteArray& file : files)
        urls.append(QUrl::fromLocalFile(AnsiToUnicode(file)));
    data->setUrls(urls);
    // The paths go in as their raw code page bytes, so DropOnFolder can split at the line feeds
    // and use them without another conversion.
    data->setData(QString::fromLatin1(IndexMessagesMimeType), files.join('\n'));
    return data;
}

QStringList DroppedLocalFiles(const QMimeData* data)
{
    QStringList files;
    // Null data or data without URLs gives an empty list, which the callers take as a sign to look
    // for plain text instead.
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.append(url.toLocalFile());
    return files;
}

// Returns a reference to one function-local static, so assigning to it replaces the dialog for all
// index windows until it is assigned again. The default ignores the fourth argument, the default
// result.
TIndexForm::TAsk& TIndexForm::AskHook()
{
    static TAsk ask = [](const QByteArray& text, int kind, int buttons, int) {
        return ShowMessageDialog(nullptr, text, kind, buttons);
    };
    return ask;
}

// Needs FolderTree and IndexView to exist, since it connects their signals and installs the event
// filters. The closing UpdateCommandStates touches nearly all the actions, so it has to stay after
// the last of them is created.
void TIndexForm::BuildMenus()
{
    // The slots passed here take no argument; Qt drops the checked flag of triggered for them. An
    // entry that needs the flag, such as Show Hidden, is connected by hand.
    const auto add = [this](QMenu* menu, const char* caption, auto slot) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    Message1 = menuBar()->addMenu(QStringLiteral("&Message"));
    OpenAction = add(Message1, "&Open", [this] { OpenSelected(); });
    OpenAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    PrintAction = add(Message1, "&Print", [this] { RunHook(Commands.Print); });
    MoveAction = add(Message1, "&Move", [this] {
        if (Commands.Move)
            Commands.Move();
    });
    Message1->addSeparator();
    PostAction = add(Message1, "Pos&t", [this] { RunHook(Commands.Post); });
    ChangePostingAction = add(Message1, "C&hange Posting", [this] { RunHook(Commands.ChangePosting); });
    UnpostAction = add(Message1, "&Unpost", [this] { RunHook(Commands.Unpost); });
    Message1->addSeparator();
    // Reply takes one file, so with several messages selected the first one in the selection is
    // answered.
    ReplyAction = add(Message1, "&Reply", [this] {
        const QByteArrayList files = SelectedFiles();
        if (Commands.Reply && !files.isEmpty())
            Commands.Reply(files.first());
    });
    ForwardAction = add(Message1, "Forward", [this] { RunHook(Commands.Forward); });
    RetrieveAction = add(Message1, "Retrieve", [this] { RunHook(Commands.Retrieve); });
    ArchiveAction = add(Message1, "&Archive", [this] { RunHook(Commands.Archive); });
    DeleteAction = add(Message1, "&Delete", [this] { RunHook(Commands.Delete); });
    Message1->addSeparator();
    MarkRepliedAction = add(Message1, "Mark as Replied", [this] { MarkSelected(2); });
    MarkReadAction = add(Message1, "Mark as Read", [this] { MarkSelected(0); });
    MarkUnreadAction = add(Message1, "Mark as Unread", [this] { MarkSelected(1); });
    Message1->addSeparator();
    AcceptAction = add(Message1, "Accept", [this] { AnswerDeferred(int(TDeferredAnswer::Accept)); });
    RejectAction = add(Message1, "Reject", [this] { AnswerDeferred(int(TDeferredAnswer::Reject)); });
    DeferAction = add(Message1, "Defer", [this] { AnswerDeferred(int(TDeferredAnswer::Defer)); });
    IndexMenu = Message1;

    Edit1 = menuBar()->addMenu(QStringLiteral("&Edit"));
    CutAction = Edit1->addAction(QStringLiteral("Cu&t"));
    CutAction->setEnabled(false);
    // The clipboard gets both the file URLs and the own format, and takes over the object.
    CopyAction = add(Edit1, "&Copy", [this] {
        const QByteArrayList files = SelectedFiles();
        if (!files.isEmpty())
            QApplication::clipboard()->setMimeData(IndexFilesMimeData(files));
    });
    PasteAction = add(Edit1, "&Paste", [this] {
        // Copies of the clipboard's files (or its text) become outgoing messages.
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // With the tree focused the paste goes to its selected folder; otherwise the folder is
        // empty and each file's target comes from ListDropFolder. Messages copied in this window
        // carry the own format too, but no drag is in progress then, so DropOnFolder imports them
        // as copies and does not move them.
        if (data && (data->hasUrls() || data->hasText()))
            DropOnFolder(data, FolderTree->hasFocus() ? SelectedFolder() : QByteArray(), Qt::CopyAction);
    });
    // The same QAction sits in both menus, so one state set in UpdateCommandStates holds for both.
    Edit1->addAction(DeleteAction);
    SelectAllAction = add(Edit1, "Select A&ll", [this] { SelectAll(); });
    FindAction = add(Edit1, "&Find", [this] { ToggleSearchPanel(); });

    TreeMenu = new QMenu(this);
    ShowHiddenAction = TreeMenu->addAction(QStringLiteral("&Show Hidden"));
    ShowHiddenAction->setCheckable(true);
    // triggered comes from the operator's click and not from setChecked, so PrepareTreeMenu can
    // set the check mark without rebuilding the tree.
    connect(ShowHiddenAction, &QAction::triggered, this, [this](bool checked) { SetShowHidden(checked); });
    HideAction = add(TreeMenu, "&Hide", [this] { HideFolder(SelectedFolder()); });
    NewFolderAction = add(TreeMenu, "&New", [this] { NewFolder(); });
    RenameFolderAction = add(TreeMenu, "&Rename", [this] {
        if (QTreeWidgetItem* item = FolderTree->currentItem()) {
            FolderTree->setEditTriggers(QAbstractItemView::AllEditTriggers);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            // Set after setFlags, because changing an item's flags emits itemChanged as well. With
            // renaming_ already filled, the handler below would take that signal for the finished
            // edit and end the rename before the editor opens.
            renaming_ = SelectedFolder();
            FolderTree->editItem(item);
        }
    });
    DeleteFolderAction = add(TreeMenu, "&Delete", [this] { DeleteFolder(SelectedFolder()); });

    connect(Message1, &QMenu::aboutToShow, this, &TIndexForm::UpdateCommandStates);
    // itemChanged reports any change to an item, not just typed names. A filled renaming_ marks
    // the one change that ends a rename; all others are dropped here.
    connect(FolderTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (renaming_.isEmpty() || IndexNodeOfItem(item) == nullptr)
            return;
        // Copied and cleared before anything else runs: the rebuilds below change items again, and
        // their signals must find renaming_ empty.
        const QByteArray folder = renaming_;
        renaming_.clear();
        FolderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // A name the code page lacks letters for would be given "?" in their place.
        QByteArray name;
        // The rebuild after the message discards the typed caption and brings back the folder's
        // present name.
        if (!TryUnicodeToAnsi(item->text(0), name)) {
            AskHook()(name + ": the name has characters outside the code page", mtError, mbOK, mrOk);
            RebuildFolderTree();
            return;
        }
        // A refused or unchanged name leaves the typed text in the item, so the tree is rebuilt
        // from the folders. On success RenameFolder has rebuilt it already.
        if (!RenameFolder(folder, name))
            RebuildFolderTree();
    });
    IndexView->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Mouse, drag and context menu events arrive at a view's viewport, key presses at the view
    // itself. The list therefore needs the filter on both, the tree on its viewport.
    IndexView->viewport()->installEventFilter(this);
    IndexView->installEventFilter(this);
    FolderTree->viewport()->installEventFilter(this);
    // Without this Qt sends the viewports no drag events, and the drop part of eventFilter would
    // not run.
    IndexView->viewport()->setAcceptDrops(true);
    FolderTree->viewport()->setAcceptDrops(true);
    connect(IndexView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // The row clicked: a list change between the clicks may have moved the selection elsewhere.
        const int row = index.row();
        if (index.isValid() && row < Rules.Rows.Count() && !Rules.Rows.At(row).Selected)
            Rules.SelectOnly(row);
        OpenSelected();
    });
    watcher_ = new QFileSystemWatcher(this);
    // WatchOpenFolders registers the paths without their final slash and they come back that way;
    // SyncFolderFiles appends file names directly, so the slash is put back here.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& folder) { SyncFolderFiles(UnicodeToAnsi(folder) + '/'); });
    UpdateCommandStates();
}

// Common guard for menu entries and keys: an unset hook or an empty selection does nothing. The
// list is a copy taken before the call, so the hook may change the rows while it works through it.
void TIndexForm::RunHook(const std::function<void(const QByteArrayList&)>& hook)
{
    const QByteArrayList files = SelectedFiles();
    if (hook && !files.isEmpty())
        hook(files);
}

void TIndexForm::UpdateCommandStates()
{
    // Lets callers run before BuildMenus has made the actions.
    if (!Message1)
        return;
    const QByteArrayList files = SelectedFiles();
    // value(0) gives an empty path when nothing is selected, where first() on an empty list would
    // be an error. Type and status are those of the first selected message, also in a multiple
    // selection; the rules get the number of files beside them.
    const QByteArray first = files.value(0);
    const QByteArray type = first.isEmpty() ? QByteArray() : SharedMsgList.GetField(MsgListType, first);
    const QByteArray status = first.isEmpty() ? QByteArray() : SharedMsgList.GetField(MsgListStatus, first);
    const TIndexListMenu menu =
        PrepareIndexListMenu(int(files.size()), type, status, ShadowFolders.Contains(MsgListFolderOf(first)));
    // Visibility comes from the rules alone, while enabling also needs the hook. An entry without
    // its hook is greyed and carries the tip, and setting the hook later clears the tip at the
    // next update.
    const auto state = [](QAction* action, bool visible, bool enabled, bool hooked) {
        action->setVisible(visible);
        action->setEnabled(enabled && hooked);
        action->setToolTip(hooked ? QString() : QString::fromLatin1(NoMainWindowTip));
    };
    state(OpenAction, true, menu.Open, bool(Commands.Open));
    state(PrintAction, true, menu.Print, bool(Commands.Print));
    state(MoveAction, true, menu.Move, bool(Commands.Move));
    state(PostAction, true, menu.Post, bool(Commands.Post));
    state(ChangePostingAction, true, menu.ChangePosting, bool(Commands.ChangePosting));
    state(UnpostAction, true, menu.Unpost, bool(Commands.Unpost));
    state(ReplyAction, true, menu.Reply, bool(Commands.Reply));
    state(ForwardAction, true, menu.Forward, bool(Commands.Forward));
    // Retrieve passes the same flag twice, so it disappears where it does not apply instead of
    // being greyed.
    state(RetrieveAction, menu.Retrieve, menu.Retrieve, bool(Commands.Retrieve));
    state(ArchiveAction, true, menu.Archive, bool(Commands.Archive));
    state(DeleteAction, true, menu.Delete, bool(Commands.Delete));
    // The mark and answer commands are carried out by this class and need no hook, hence the
    // constant true.
    state(MarkRepliedAction, true, menu.MarkReplied, true);
    state(MarkReadAction, true, menu.MarkRead, true);
    state(MarkUnreadAction, true, menu.MarkUnread, true);
    state(AcceptAction, menu.Accept, menu.AcceptEnabled, true);
    state(RejectAction, menu.Reject, menu.RejectEnabled, true);
    state(DeferAction, menu.Defer, menu.DeferEnabled, true);
    SelectAllAction->setEnabled(Rules.Rows.Count() > 0);
}

void TIndexForm::OpenSelected()
{
    RunHook(Commands.Open);
}

// Works on paths and not on row numbers, so rows that shift meanwhile cannot redirect a mark. Any
// value other than 0 and 1 marks as replied.
void TIndexForm::MarkSelected(int mark)
{
    for (const QByteArray& file : SelectedFiles()) {
        if (mark == 0)
            MarkFileAsRead(file);
        else if (mark == 1)
            MarkFileAsNew(file);
        else
            MarkFileAsReplied(file);
    }
    ApplyPendingChangesNow();
}

void TIndexForm::AnswerDeferred(int answer)
{
    // Taken once, so that the messages answered and the messages reported as changed are the same,
    // whatever happens to the selection in between.
    const QByteArrayList files = SelectedFiles();
    AnswerDeferredMessages(files, TDeferredAnswer(answer));
    for (const QByteArray& file : files)
        NotifyFileChanged(file);
    ApplyPendingChangesNow();
}

// The key acts on the selection kept in Rules; the view has to be synchronised afterwards to show
// it. An empty status leaves the main window's status text as it is.
void TIndexForm::TypeAheadKey(char key)
{
    const QByteArray status = typeAhead_.KeyPress(key, ProgramNow(), Rules);
    SyncSelectionToView();
    if (!status.isEmpty() && OnSearchStatus)
        OnSearchStatus(status);
}

void TIndexForm::FindSameCorrespondent(bool backwards, bool ctrl)
{
    const QByteArray status = typeAhead_.FindSameCorrespondent(backwards, ctrl, Rules);
    SyncSelectionToView();
    if (!status.isEmpty() && OnSearchStatus)
        OnSearchStatus(status);
}

void TIndexForm::SelectAll()
{
    // Sets the flags on the rows directly, then brings the view in line once instead of once per
    // row.
    for (int i = 0; i < Rules.Rows.Count(); ++i)
        Rules.Rows.At(i).Selected = true;
    SyncSelectionToView();
}

// Returns empty, with the selection unchanged, when the path is not listed or is the last row.
// With 5 rows, row 3 selects and returns row 4, while row 4 fails the test because 4 + 1 >= 5.
QByteArray TIndexForm::SelectNextMessage(const QByteArray& path)
{
    const int row = Rules.IndexOfPath(path);
    if (row < 0 || row + 1 >= Rules.Rows.Count())
        return QByteArray();
    Rules.SelectOnly(row + 1);
    SyncSelectionToView();
    return Rules.RowPath(row + 1);
}

QByteArray TIndexForm::SelectPreviousMessage(const QByteArray& path)
{
    const int row = Rules.IndexOfPath(path);
    // One test covers both ends: a negative row means the path is not listed, and row 0 has
    // nothing before it.
    if (row <= 0)
        return QByteArray();
    Rules.SelectOnly(row - 1);
    SyncSelectionToView();
    return Rules.RowPath(row - 1);
}

// Returns how many files really moved. Files already in the target and those in kept are skipped
// without a log line, and a failed move is logged without stopping the rest.
int TIndexForm::MoveSelectedTo(const QByteArray& folder, const QByteArrayList& kept)
{
    int moved = 0;
    // The target needs its final slash both for the comparison with MsgListFolderOf and for
    // appending the file name.
    const QByteArray target = folder.endsWith('/') ? folder : folder + '/';
    // Override cursors stack, so this call must be matched by exactly one restoreOverrideCursor;
    // the loop leaves files out with continue and never returns early.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QByteArray& file : SelectedFiles()) {
        if (MsgListFolderOf(file) == target || kept.contains(file))
            continue;
        QByteArray to = target + ExtractNamePart(file);
        if (MoveMessageFile(file, to, false))
            ++moved;
        else
            WriteDebugLog(2, "Index: cannot move " + file + " to " + target);
    }
    QApplication::restoreOverrideCursor();
    ApplyPendingChangesNow();
    return moved;
}

void TIndexForm::ApplyPendingChangesNow()
{
    // The window's own commands do not wait for the half-second settling of queued changes.
    QByteArrayList queued;
    ChangedFilesQueue.TakeAll(&queued);
    // Cuts each queued line to its path. The last equals sign is the separator, so a path that has
    // one itself survives: "in/a=b.msg=x" becomes "in/a=b.msg". A line without the sign is kept
    // whole.
    for (QByteArray& line : queued) {
        const qsizetype equals = line.lastIndexOf('=');
        if (equals >= 0)
            line.truncate(equals);
    }
    // The rows are brought up to date first; the status text and the command states come last
    // because they describe the resulting list and selection.
    Rules.UpdateRows(queued);
    Rules.ApplyPendingChanges();
    RefreshStatus();
    UpdateCommandStates();
}

// --- Folders -------------------------------------------------------------------------------------

QByteArray TIndexForm::SelectedFolder() const
{
    return TIndexFolderTree::FolderPath(IndexNodeOfItem(FolderTree->currentItem()));
}

// Looks the folder up in Tree, then searches the widget for the item that holds the same node
// pointer. The widget must therefore have been filled from the present tree: after a change on
// disk, call RebuildFolderTree first. Returns false, and leaves the current item alone, if the
// folder is unknown or no item shows it.
bool TIndexForm::SelectFolderNode(const QByteArray& folder)
{
    TIndexFolderNode* node = Tree.FindNode(folder);
    if (!node)
        return false;
    // A std::function and not a plain lambda, because the search calls itself for the children,
    // depth first.
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (IndexNodeOfItem(item) == node)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem* found = find(item->child(i)))
                return found;
        return nullptr;
    };
    for (int i = 0; i < FolderTree->topLevelItemCount(); ++i) {
        if (QTreeWidgetItem* item = find(FolderTree->topLevelItem(i))) {
            FolderTree->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

QByteArray TIndexForm::NewFolder()
{
    const QByteArray parent = SelectedFolder();
    if (parent.isEmpty())
        return QByteArray();
    // The parent's path already ends with a slash, so the free name is appended as it is; the new
    // path gets its own slash, the form the other folder methods work with.
    const QByteArray folder = parent + FirstFreeFolderName(parent) + '/';
    if (!QDir().mkpath(AnsiToUnicode(folder))) {
        WriteDebugLog(2, "Index: cannot create folder " + folder);
        return QByteArray();
    }
    // The new folder has no node until the tree is rebuilt, so selecting it has to wait for this.
    RebuildFolderTree();
    SelectFolderNode(folder);
    FolderTree->expandAll();
    ApplyPendingChanges();
    return folder;
}

// Returns true only after the folder was renamed. Nodes above level 2 in the hierarchy are
// refused, and so are unknown folders.
bool TIndexForm::RenameFolder(const QByteArray& folder, const QByteArray& newName)
{
    TIndexFolderNode* node = Tree.FindNode(folder);
    if (!node || node->Level() < 2)
        return false;
    // Splits the path at its last slash: "in/work/" gives path "in/work" and parent "in/", and the
    // new name "jobs" leads to "in/jobs/".
    const QByteArray path = folder.endsWith('/') ? folder.chopped(1) : folder;
    const QByteArray parent = path.left(path.lastIndexOf('/') + 1);
    const QByteArray name = newName.trimmed();
    // These names are refused without a message. A slash or a dot name would place the folder
    // elsewhere, and an unchanged name leaves nothing to do; the caller restores the caption.
    if (name.isEmpty() || name.contains('/') || name == "." || name == ".." || parent + name == path)
        return false;
    // Checks for a file of that name as well as a folder, since either would occupy the path.
    if (FolderExists(parent + name) || StoredFileExists(parent + name, false)) {
        AskHook()('"' + name + "\" already exists in this folder,\r\nPlease choose another name", mtInformation, mbOK,
                  mrOk);
        return false;
    }
    if (!RenameMessageFolder(path + '/', parent + name + '/')) {
        // errno keeps just the latest error, so no call that could change it belongs between the
        // rename and this message.
        AskHook()("Rename failed, error " + QByteArray::number(errno), mtError, mbOK, mrOk);
        return false;
    }
    // The order matters: the tree is rebuilt with the new name before SelectFolderNode looks for
    // it.
    ApplyPendingChanges();
    RebuildFolderTree();
    SelectFolderNode(parent + name + '/');
    return true;
}

// The question to the operator is left to DeleteFolderWithConfirm; when it returns false, tree and
// list stay untouched. After a deletion the list is rebuilt too, as it may have shown the folder's
// messages.
bool TIndexForm::DeleteFolder(const QByteArray& folder)
{
    TIndexFolderNode* node = Tree.FindNode(folder);
    if (!node || node->Level() < 2)
        return false;
    if (!DeleteFolderWithConfirm(this, folder, true))
        return false;
    RebuildFolderTree();
    Rules.RebuildList(true, true);
    RefreshStatus();
    return true;
}

void TIndexForm::HideFolder(const QByteArray& folder)
{
    // Works as a toggle: if the folder was in the hidden list, removing it there shows it again.
    // Otherwise it is added, provided it is a known folder of level 2 or deeper.
    if (!HiddenFolders.Remove(folder)) {
        TIndexFolderNode* node = Tree.FindNode(folder);
        if (!node || node->Level() < 2)
            return;
        HiddenFolders.Add(folder);
    }
    RebuildFolderTree();
}

void TIndexForm::SetShowHidden(bool show)
{
    Tree.ShowHidden = show;
    RebuildFolderTree();
}

void TIndexForm::PrepareTreeMenu(QTreeWidgetItem* item)
{
    TIndexFolderNode* node = IndexNodeOfItem(item);
    // A click beside the items gives a null node and level 0, and the rules decide what the menu
    // offers then.
    const int level = node ? node->Level() : 0;
    const QByteArray folder = TIndexFolderTree::FolderPath(node);
    const TIndexTreeMenu menu = PrepareIndexTreeMenu(level, folder, Tree.ShowHidden);
    ShowHiddenAction->setChecked(menu.ShowHiddenChecked);
    HideAction->setText(AnsiToUnicode(menu.HideCaption));
    HideAction->setVisible(menu.Hide);
    NewFolderAction->setVisible(menu.New);
    RenameFolderAction->setVisible(menu.Rename);
    DeleteFolderAction->setVisible(menu.Delete);
}

void TIndexForm::WatchOpenFolders()
{
    if (!watcher_)
        return;
    // Starts from nothing each time, so folders closed since the last call are no longer watched.
    // The test avoids the warning Qt prints for an empty list.
    const QStringList watched = watcher_->directories();
    if (!watched.isEmpty())
        watcher_->removePaths(watched);
    for (const QByteArray& folder : OpenFolders.Items())
        if (FolderExists(folder))
            watcher_->addPath(AnsiToUnicode(folder.endsWith('/') ? folder.chopped(1) : folder));
}

void TIndexForm::SyncFolderFiles(const QByteArray& folder)
{
    QByteArrayList lines;
    SharedMsgList.GetFolderLines(folder, lines);
    QSet<QByteArray> listed;
    for (const QByteArray& line : lines) {
        // The file name is the part before the first equals sign; a line without one counts as a
        // name.
        const qsizetype equals = line.indexOf('=');
        listed.insert(equals < 0 ? line : line.left(equals));
    }
    const QStringList names = QDir(AnsiToUnicode(folder)).entryList({QStringLiteral("*.msg")}, QDir::Files);
    QSet<QByteArray> present;
    bool changed = false;
    for (const QString& name : names) {
        const QByteArray file = UnicodeToAnsi(name);
        present.insert(file);
        if (listed.contains(file))
            continue;
        std::unique_ptr<TMail> message = TMail::CreateFromFile(folder + file, 0, true, true);
        // A file that cannot be loaded gets no entry. As it remains unlisted, the next call for
        // this folder tries it again.
        if (message->LoadFailed)
            continue;
        message->FileName = folder + file;
        UpdateMsgListEntry(*message);
        NotifyFileChanged(folder + file);
        changed = true;
    }
    for (const QByteArray& file : listed) {
        // Absence from the listing is not enough: the file is looked up once more, so one that
        // came back after the directory was read keeps its entry.
        if (!present.contains(file) && !StoredFileExists(folder + file)) {
            SharedMsgList.RemoveEntry(folder + file, false);
            changed = true;
        }
    }
    if (changed)
        ApplyPendingChangesNow();
}

// --- Drag and drop -------------------------------------------------------------------------------

Qt::DropAction TIndexForm::AllowedDropAction(bool ownDrag, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (ownDrag)
        return ctrl ? Qt::IgnoreAction : Qt::MoveAction;
    // Shift with Ctrl copies, so for files from elsewhere only Shift without Ctrl moves.
    return shift && !ctrl ? Qt::MoveAction : Qt::CopyAction;
}

bool TIndexForm::DragSelectedMessages()
{
    const QByteArrayList files = SelectedFiles();
    if (files.isEmpty())
        return false;
    // exec below runs its own event loop until the drop, and eventFilter and DropOnFolder are
    // called from inside it. This flag tells them that the data comes from this window; it must be
    // cleared as soon as exec returns.
    DragInProgress = true;
    // Qt deletes the drag object itself once the drag is over, so it is not deleted here.
    auto* drag = new QDrag(this);
    drag->setMimeData(IndexFilesMimeData(files));
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    DragInProgress = false;
    // Whatever the target did, the lists keep only files that are there.
    for (const QByteArray& file : files)
        if (!StoredFileExists(file))
            SharedMsgList.RemoveEntry(file, false);
    ApplyPendingChangesNow();
    return done != Qt::IgnoreAction;
}

// With no folder open the file goes to InBoxFolder, with one open to that one. With several, the
// X-Type picks the folder if it is among the open ones, else the first open folder is used. A file
// that cannot be loaded counts as having no type.
QByteArray TIndexForm::ListDropFolder(const QByteArray& file) const
{
    const QByteArrayList open = OpenFolders.Items();
    if (open.isEmpty())
        return InBoxFolder;
    if (open.size() == 1)
        return open.first();
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file, 0, true, true);
    const QByteArray folder = DefaultFolderForType(message->LoadFailed ? QByteArray() : message->GetHeader("X-Type"));
    return open.contains(folder) ? folder : open.first();
}

Qt::DropAction TIndexForm::DropOnFolder(const QMimeData* data, const QByteArray& folder, Qt::DropAction action)
{
    if (!data || action == Qt::IgnoreAction)
        return Qt::IgnoreAction;
    // From here on nothing may return before the cursor is restored near the end; failures set
    // done and carry on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Qt::DropAction done = action;
    // The format alone is not proof of an own drag, since Copy puts it on the clipboard too; the
    // flag must be set as well.
    const bool own = DragInProgress && data->hasFormat(QString::fromLatin1(IndexMessagesMimeType));
    if (own) {
        // The program's own messages: each moves with its list entry.
        if (folder.isEmpty())
            done = Qt::IgnoreAction;
        QByteArrayList files;
        for (const QByteArray& file : data->data(QString::fromLatin1(IndexMessagesMimeType)).split('\n'))
            if (!file.isEmpty() && !folder.isEmpty() && MsgListFolderOf(file) != folder)
                files.append(file);
        // The hook is asked only when at least one file would move. Files it returns stay in place
        // and do not change the result.
        const QByteArrayList kept =
            !files.isEmpty() && Commands.CloseWindows ? Commands.CloseWindows(files) : QByteArrayList();
        for (const QByteArray& file : std::as_const(files)) {
            if (kept.contains(file))
                continue;
            QByteArray target = folder + ExtractNamePart(file);
            // One failed move turns the whole result into IgnoreAction, although other files may
            // have moved; DragSelectedMessages therefore checks each file on disk afterwards.
            if (!MoveMessageFile(file, target, false))
                done = Qt::IgnoreAction;
        }
    } else if (const QStringList locals = DroppedLocalFiles(data); !locals.isEmpty()) {
        for (const QString& local : locals) {
            // A name the station's code page cannot spell is read through a copy of its own.
            QByteArray file = UnicodeToAnsi(local);
            QByteArray copy;
            // Converting to the code page and back shows whether the name survived. If it did not,
            // file names nothing usable, and the content is read by its Unicode name and imported
            // from the copy.
            if (AnsiToUnicode(file) != local) {
                QFile source(local);
                if (!source.open(QIODevice::ReadOnly)) {
                    done = Qt::IgnoreAction;
                    continue;
                }
                copy = UserRootPath + "~dropfile.txt";
                if (!WriteStringToFile(copy, source.readAll(), false)) {
                    done = Qt::IgnoreAction;
                    continue;
                }
                file = copy;
            }
            const QByteArray target = folder.isEmpty() ? ListDropFolder(file) : folder;
            // A file of the store itself is imported as a copy: it stays with its list entry (a
            // message already known by its MID is not imported again, and would be gone).
            const bool stored = !UserRootPath.isEmpty() && local.startsWith(AnsiToUnicode(UserRootPath));
            if (!ImportMessageFile(file, target)) {
                WriteDebugLog(2, "Index: dropped file not imported: " + file);
                done = Qt::IgnoreAction;
            } else if (action == Qt::MoveAction && stored) {
                // Reports a copy, so that the source does not delete the original. The test keeps
                // an IgnoreAction set by an earlier file.
                if (done == Qt::MoveAction)
                    done = Qt::CopyAction;
            } else if (action == Qt::MoveAction) {
                // Removes the dropped original by its Unicode name; file may be the temporary copy
                // at this point.
                QFile::remove(local);
            }
            // Runs after success and failure alike, because the next such file uses the same
            // temporary name.
            if (!copy.isEmpty())
                DeleteStoredFile(copy);
        }
    } else if (data->hasText()) {
        const QByteArray temp = UserRootPath + "~droptemp.txt";
        QByteArray text = UnicodeToAnsi(data->text());
        // Both steps are needed to end with uniform line ends: "a\r\nb\nc" first becomes
        // "a\nb\nc", then "a\r\nb\r\nc". The second step alone would double the carriage return of
        // the first line.
        text.replace("\r\n", "\n");
        text.replace('\n', "\r\n");
        // If the text could not be written, the import is not attempted; the temporary file is
        // deleted either way.
        if (!WriteStringToFile(temp, text, false) || !ImportMessageFile(temp, folder))
            done = Qt::IgnoreAction;
        DeleteStoredFile(temp);
    } else {
        done = Qt::IgnoreAction;
    }
    QApplication::restoreOverrideCursor();
    ApplyPendingChangesNow();
    return done;
}

// True means the event is used up and the view does not see it. What is not handled here goes on
// to TForm2.
bool TIndexForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool onList = watched == IndexView->viewport();
    const bool onTree = watched == FolderTree->viewport();
    if ((onList || onTree) &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        // Drag enter and drag move events derive from QDropEvent, so one cast serves all three
        // types.
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        const bool own = DragInProgress && data->hasFormat(QString::fromLatin1(IndexMessagesMimeType));
        QByteArray folder;
        bool allowed = false;
        if (onTree) {
            TIndexFolderNode* node = IndexNodeOfItem(FolderTree->itemAt(drop->position().toPoint()));
            // A node without a parent is no target: its folder stays empty and the drop is
            // refused.
            folder = node && node->Parent ? TIndexFolderTree::FolderPath(node) : QByteArray();
            allowed = !folder.isEmpty() && (!DroppedLocalFiles(data).isEmpty() || (!own && data->hasText()));
        } else {
            // Own messages dropped back on the list have no folder to go to, so they are refused.
            allowed = !own && (!DroppedLocalFiles(data).isEmpty() || data->hasText());
        }
        const Qt::DropAction action = allowed ? AllowedDropAction(own, drop->modifiers()) : Qt::IgnoreAction;
        if (action == Qt::IgnoreAction) {
            // The event is refused but still consumed, so that the view's own drag handling cannot
            // accept it.
            drop->ignore();
            return true;
        }
        // Enter and move events merely announce the effect, which sets the cursor shown; files are
        // touched on the drop alone.
        if (event->type() != QEvent::Drop) {
            drop->setDropAction(action);
            drop->accept();
            return true;
        }
        const Qt::DropAction done = DropOnFolder(data, folder, action);
        drop->setDropAction(done);
        if (done == Qt::IgnoreAction)
            drop->ignore();
        else
            drop->accept();
        return true;
    }
    if (onList && event->type() == QEvent::MouseButtonPress) {
        // Only the position is noted. The press still goes on to the view, which needs it for the
        // selection.
        dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (onList && event->type() == QEvent::MouseMove) {
        auto* move = static_cast<QMouseEvent*>(event);
        // The distance is the sum of both axes: with a start distance of 10, moving from (100,50)
        // to (106,54) gives 6 + 4 and starts the drag. Smaller movements stay ordinary clicks.
        if ((move->buttons() & Qt::LeftButton) && !DragInProgress &&
            (move->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance() &&
            Rules.Rows.SelectedCount() > 0) {
            DragSelectedMessages();
            return true;
        }
    }
    if (event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (watched == IndexView->viewport()) {
            UpdateCommandStates();
            IndexMenu->popup(menuEvent->globalPos());
            return true;
        }
        if (watched == FolderTree->viewport()) {
            // The item under the pointer becomes current first, because the menu's commands act on
            // SelectedFolder.
            QTreeWidgetItem* item = FolderTree->itemAt(menuEvent->pos());
            if (item)
                FolderTree->setCurrentItem(item);
            PrepareTreeMenu(item);
            TreeMenu->popup(menuEvent->globalPos());
            return true;
        }
    }
    if (watched == IndexView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OpenSelected();
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            RunHook(Commands.Delete);
            return true;
        }
        // The keypad flag is dropped so that it does not spoil the comparison with NoModifier
        // below.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_F2 && mods == Qt::NoModifier) {
            RunHook(Commands.Archive);
            return true;
        }
        if (key->key() == Qt::Key_F3 && !(mods & Qt::AltModifier)) {
            FindSameCorrespondent(mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
            return true;
        }
        const QString text = key->text();
        // Type-ahead takes one ASCII letter or digit, with or without Shift. The limit of 0x80
        // makes the cast to char exact; a letter such as é (0xE9) goes on to the view.
        if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && text.size() == 1 &&
            text[0].unicode() < 0x80 && text[0].isLetterOrNumber()) {
            TypeAheadKey(char(text[0].unicode()));
            return true;
        }
    }
    return TForm2::eventFilter(watched, event);
}

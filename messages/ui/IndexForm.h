#pragma once
// TIndexForm: the "Message Index" window. The folder tree on the left, the search panel and the
// message list on the right. The rules live in IndexWindow.h, IndexWindowTree.h and
// IndexSearchPanel.h; this class only draws them and forwards the operator's clicks and keys.
//
// The list is a QTableView over TIndexListModel, which reads the rule's row texts on demand: a
// folder of thousands of messages costs one text per row, and only visible cells are parsed.
//
// Main thread only. The main timer calls PeriodicUpdate on every tick while the window shows.

#include "Form2.h"
#include "IndexSearchPanel.h"
#include "IndexWindow.h"
#include "IndexWindowCommands.h"
#include "IndexWindowTree.h"

#include <QAbstractTableModel>
#include <QPoint>
#include <QStringList>

#include <array>

class QAction;
class QComboBox;
class QFileSystemWatcher;
class QItemSelection;
class QMenu;
class QLineEdit;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TIndexListModel : public QAbstractTableModel, public TIndexRowsObserver
{
    Q_OBJECT

public:
    TIndexListModel(TIndexListRules& rules, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row's fields, parsed once for as long as the rows stay unchanged.
    const QByteArrayList& Fields(int row) const;

    void BeginReset() override;
    void EndReset() override;
    void BeginRemoveRow(int row) override;
    void EndRemoveRow() override;
    void BeginInsertRow(int row) override;
    void EndInsertRow() override;
    void FlagsChanged() override;

signals:
    void RowFlagsChanged();

private:
    TIndexListRules& rules_;
    mutable int cachedRow_ = -1;
    mutable QByteArrayList cachedFields_;
};

// The message commands of the station that the index hands its selection to (the message
// windows, posting, deleting, printing and moving live with the main window). A command whose
// entry is not set is disabled with a tip.
// The project's own drag format: the dragged messages' full paths, one a line (Windows-1252).
inline constexpr char IndexMessagesMimeType[] = "application/x-brevant-messages";
class QMimeData;
// File URLs of the files plus the own format.
QMimeData* IndexFilesMimeData(const QByteArrayList& files);
// The local files of a drop or paste; web and mail links (a browser's drag) are not among them.
QStringList DroppedLocalFiles(const QMimeData* data);

struct TIndexCommandHooks {
    std::function<void(const QByteArrayList& files)> Open, Print, Post, ChangePosting, Unpost, Archive, Delete,
        Forward, Retrieve;
    std::function<void(const QByteArray& file)> Reply;
    std::function<void()> Move;
    // Closes the message windows of files that a drop is about to move (as Move does), so that no
    // window saves a message back where it was; returns the files whose window the operator kept
    // open, which stay where they are.
    std::function<QByteArrayList(const QByteArrayList& files)> CloseWindows;
};

class TIndexForm : public TForm2
{
    Q_OBJECT

public:
    TIndexForm(QWidget* owner, const TIndexTreeSources& sources);
    ~TIndexForm() override;

    TIndexListRules Rules;
    TIndexFolderTree Tree;
    TIndexSearchPanelRules Search;

    QSplitter* Splitter = nullptr;
    QTreeWidget* FolderTree = nullptr;
    QTableView* IndexView = nullptr;
    TIndexListModel* Model = nullptr;
    QWidget* SearchPanel = nullptr;
    std::array<QWidget*, 3> SearchRows{};
    std::array<QComboBox*, 3> SearchItemBoxes{};
    std::array<QComboBox*, 3> SearchMatchesBoxes{};
    std::array<QLineEdit*, 3> SearchTargetBoxes{};
    std::array<QPushButton*, 3> MoreButtons{};
    std::array<QPushButton*, 3> LessButtons{};
    QPushButton* SearchGoButton = nullptr;
    QPushButton* SearchCloseButton = nullptr;

    // Called by the main timer on every tick.
    void PeriodicUpdate();
    void ApplyPendingChanges();
    void ReloadIndex();
    void RebuildFolderTree();
    // The first show's work: tree, list, settings.
    void FormShow();
    // Shows the search panel as the rules say.
    void FormResize();

    // Find / Ctrl+F: open or close the search panel. Find focuses the first field box; Ctrl+F and
    // the main window's search button (focusRemembered) the control last used before Close, else
    // the first search text.
    void ToggleSearchPanel(bool focusRemembered = false);
    void SearchGoButtonClick();
    void SearchCloseButtonClick();
    // Opens or closes a folder as a click does (additive: toggle mode, Shift or Ctrl).
    void ClickFolder(const QByteArray& folder, bool additive);

    QByteArray GetItemFileName(int row) const;
    QByteArray GetSelectedFileNames() const;
    QByteArrayList SelectedFiles() const { return Rules.SelectedPaths(); }
    // The path of the row after (before) the file's, selected; empty when none.
    QByteArray SelectNextMessage(const QByteArray& path);
    QByteArray SelectPreviousMessage(const QByteArray& path);
    // Moves every selected file but those kept into the folder (the lists follow).
    int MoveSelectedTo(const QByteArray& folder, const QByteArrayList& kept = {});
    void SelectAll();

    TIndexCommandHooks Commands;
    // Questions of the folder commands (the dialog module by default).
    using TAsk = std::function<int(const QByteArray& text, int kind, int buttons, int defaultResult)>;
    static TAsk& AskHook();
    // Applies the queued changes at once (the window's own commands do not wait for them to settle).
    void ApplyPendingChangesNow();
    // The commands' states from the selection (also when the menus open).
    void UpdateCommandStates();
    // Open (double click, Enter): each selected message in its window.
    void OpenSelected();
    void MarkSelected(int mark);  // 0 read, 1 unread, 2 replied
    void AnswerDeferred(int answer);  // TDeferredAnswer
    // Folder commands on the tree's selected node; the new folder's path or empty.
    QByteArray NewFolder();
    bool RenameFolder(const QByteArray& folder, const QByteArray& newName);
    bool DeleteFolder(const QByteArray& folder);
    void HideFolder(const QByteArray& folder);
    void SetShowHidden(bool show);
    QByteArray SelectedFolder() const;
    bool SelectFolderNode(const QByteArray& folder);
    // Files that appeared in (or left) an open folder without the program get (lose) their entry.
    void SyncFolderFiles(const QByteArray& folder);

    // --- Drag and drop ---
    // Starts a drag of the selected messages (file URLs and the own format); true when dropped.
    bool DragSelectedMessages();
    // The effect a drop may have: own drags move (never with Ctrl), others copy, move with Shift.
    static Qt::DropAction AllowedDropAction(bool ownDrag, Qt::KeyboardModifiers modifiers);
    // A drop onto a folder (tree; empty folder: the list). Own messages move into the folder; files
    // and text from elsewhere become outgoing messages there. Returns the action done (IgnoreAction
    // when nothing was done, so a moving source keeps its files).
    Qt::DropAction DropOnFolder(const QMimeData* data, const QByteArray& folder, Qt::DropAction action);
    // Where a file dropped on the list goes: the one open folder, else by its X-Type.
    QByteArray ListDropFolder(const QByteArray& file) const;
    bool DragInProgress = false;

    QMenu *Edit1 = nullptr, *Message1 = nullptr, *IndexMenu = nullptr, *TreeMenu = nullptr;
    QAction *OpenAction = nullptr, *PrintAction = nullptr, *MoveAction = nullptr, *PostAction = nullptr,
            *ChangePostingAction = nullptr, *UnpostAction = nullptr, *ReplyAction = nullptr,
            *ForwardAction = nullptr, *RetrieveAction = nullptr, *ArchiveAction = nullptr, *DeleteAction = nullptr,
            *MarkRepliedAction = nullptr, *MarkReadAction = nullptr, *MarkUnreadAction = nullptr,
            *AcceptAction = nullptr, *RejectAction = nullptr, *DeferAction = nullptr, *SelectAllAction = nullptr,
            *FindAction = nullptr, *CopyAction = nullptr, *CutAction = nullptr, *PasteAction = nullptr;
    QAction *ShowHiddenAction = nullptr, *HideAction = nullptr, *NewFolderAction = nullptr,
            *RenameFolderAction = nullptr, *DeleteFolderAction = nullptr;
    // n Messages, m Selected.
    QByteArray StatusText() const;

    // The status text changed (the main window shows it in its status bar).
    std::function<void(const QByteArray& text)> OnStatusText;
    // Escape was pressed in the window: the main window closes the first of its list and options
    // windows that is open; false when none was, and the list returns to its default sort.
    std::function<bool()> OnEscape;
    // A search's result ("Target = ..." or "No match found for ...") for the main window's status bar.
    std::function<void(const QByteArray& text)> OnSearchStatus;
    // F6 and F8 with the list or the tree focused: the main window's terminal and propagation.
    std::function<void(int key)> OnFunctionKey;
    // Type-ahead (letters and digits) and F3 in the list.
    void TypeAheadKey(char key);
    void FindSameCorrespondent(bool backwards, bool ctrl);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void PrepareTreeMenu(QTreeWidgetItem* item);
    void WatchOpenFolders();
    void RunHook(const std::function<void(const QByteArrayList&)>& hook);
    void BuildSearchPanel();
    void FillTreeWidget();
    void UpdateTreeIcons();
    void SyncSelectionToView();
    TIndexTypeAhead typeAhead_;
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void TreeItemClicked(QTreeWidgetItem* item);
    std::vector<TIndexSearchRow> SearchRowTexts() const;
    void SearchChanged();
    void RefreshStatus();
    void SaveSettings();

    TIndexTreeSources sources_;
    QFileSystemWatcher* watcher_ = nullptr;
    QByteArray renaming_;
    QPoint dragStart_;
    bool syncing_ = false;
    bool shown_ = false;
};

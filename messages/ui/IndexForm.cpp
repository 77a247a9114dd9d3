/*
 * Joins a folder tree, a search panel and a message table to three rule objects, Tree, Search and
 * Rules, which hold the state that the widgets mirror. A click or key changes a rule object first;
 * UpdateTreeIcons, FormResize, SyncSelectionToView or RefreshStatus then brings the widgets into
 * line. Row changes reach the table through TIndexListModel, which Rules notifies as its Observer.
 * The first show must build the tree and repair the folder lists before it loads rows. After that,
 * PeriodicUpdate applies queued changes and polls the search.
 */
#include "IndexForm.h"

#include "Codepage.h"
#include "FolderList.h"
#include "IndexSearchProgressForm.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Slot for the node's address in a tree item, above Qt::UserRole so that it can't collide with the
// roles Qt uses for text, icon and tool tip.
constexpr int NodeRole = Qt::UserRole + 1;

// Turns the number stored by FillTreeWidget back into a pointer. A null item, or one with nothing
// stored, gives null. The item doesn't own the node, so the widget has to be refilled whenever
// Tree replaces its nodes, as RebuildFolderTree does.
TIndexFolderNode* NodeOf(QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TIndexFolderNode*>(item->data(0, NodeRole).value<quintptr>()) : nullptr;
}

// Several values share one picture, and any value not listed gets the closed folder.
// UpdateTreeIcons adds a tool tip looked up by the exact value.
QIcon TreeIcon(QStyle* style, int icon)
{
    switch (icon) {
    case TreeTop:
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    case TreeOpen:
    case TreeOpenShadow:
        return style->standardIcon(QStyle::SP_DirOpenIcon);
    case TreeHidden:
        return style->standardIcon(QStyle::SP_DialogCancelButton);
    case TreeNewMess:
    case TreeNewShadowFolder:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return style->standardIcon(QStyle::SP_DirClosedIcon);
    }
}

}  // namespace

// --- The list model ---------------------------------------------------------------------------------

TIndexListModel::TIndexListModel(TIndexListRules& rules, QObject* parent) : QAbstractTableModel(parent), rules_(rules)
{
    // Rules keeps this raw pointer and calls the Begin/End methods through it, so it must be
    // cleared before the model goes; ~TIndexForm does that.
    rules_.Observer = this;
}

int TIndexListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent would ask for children of a cell; answering 0 keeps the model a flat table.
    return parent.isValid() ? 0 : rules_.Rows.Count();
}

int TIndexListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : IndexViewColumnCount;
}

// Splits a row's text once for all its columns, since the view asks for one cell at a time. Only
// one row is kept, so the returned reference holds good until another row is requested. Row
// numbers shift on changes: if row 3 is removed, the old row 4 becomes row 3 and would show the
// removed row's fields, which is why each End method resets cachedRow_ to -1.
const QByteArrayList& TIndexListModel::Fields(int row) const
{
    if (row != cachedRow_) {
        cachedFields_ = IndexRowFields(rules_.Rows.Text(row));
        cachedRow_ = row;
    }
    return cachedFields_;
}

QVariant TIndexListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rules_.Rows.Count())
        return QVariant();
    const int column = index.column();
    if (role == Qt::DisplayRole)
        return AnsiToUnicode(IndexCellText(Fields(index.row()), column));
    if (role == Qt::TextAlignmentRole && column == IndexColSize)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // The tip names the type icon and the state icon, joined by a space. Both depend on the folder
    // as well as on the fields, so the folder is taken from field 0 first. A negative icon number
    // means no icon and adds no name.
    if (role == Qt::ToolTipRole && column == IndexColMessageId) {
        const QByteArrayList& fields = Fields(index.row());
        const QByteArray folder = MsgListFolderOf(fields.value(0));
        const int type = IndexTypeIcon(fields.value(MsgListType), folder);
        const int state = IndexStateIcon(fields.value(MsgListStatus), fields.value(MsgListType), folder);
        QByteArrayList names;
        if (type >= 0)
            names.append(IndexTypeIconNames().at(type));
        if (state >= 0)
            names.append(IndexStateIconNames().at(state));
        return AnsiToUnicode(names.join(' '));
    }
    return QVariant();
}

QVariant TIndexListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return AnsiToUnicode(IndexColumnCaption(section));
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == IndexColSize)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

// Qt requires each Begin call before Rows changes and its End call after. A reset also empties the
// view's selection without a selectionChanged signal, so the Selected flags in Rows survive it and
// can be sent to the view again through FlagsChanged.
void TIndexListModel::BeginReset()
{
    beginResetModel();
}

void TIndexListModel::EndReset()
{
    // Dropped before endResetModel, because the signal it emits lets the view read cells at once,
    // and these must not come from the old row.
    cachedRow_ = -1;
    endResetModel();
}

// The row is given as numbered before the removal; first and last are equal because one row goes
// at a time.
void TIndexListModel::BeginRemoveRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
}

void TIndexListModel::EndRemoveRow()
{
    cachedRow_ = -1;
    endRemoveRows();
}

// The row is the place the new line will take; a value equal to the current count appends it.
void TIndexListModel::BeginInsertRow(int row)
{
    beginInsertRows(QModelIndex(), row, row);
}

void TIndexListModel::EndInsertRow()
{
    cachedRow_ = -1;
    endInsertRows();
}

// The model knows nothing of the view's selection, so it passes the news on and the form answers
// with SyncSelectionToView.
void TIndexListModel::FlagsChanged()
{
    emit RowFlagsChanged();
}

// --- The window ---------------------------------------------------------------------------------------

TIndexForm::TIndexForm(QWidget* owner, const TIndexTreeSources& sources) : TForm2(owner), sources_(sources)
{
    setObjectName(QStringLiteral("IndexForm"));
    setWindowTitle(QStringLiteral("Message Index"));

    Splitter = new QSplitter(Qt::Horizontal, this);
    FolderTree = new QTreeWidget(Splitter);
    FolderTree->setObjectName(QStringLiteral("FolderTree"));
    FolderTree->setHeaderHidden(true);
    FolderTree->setIndentation(19);
    FolderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* right = new QWidget(Splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    BuildSearchPanel();
    SearchPanel->setParent(right);
    rightLayout->addWidget(SearchPanel);

    IndexView = new QTableView(right);
    IndexView->setObjectName(QStringLiteral("IndexView"));
    // The model has to be set before the selectionModel() connections below: setModel gives the
    // view a new selection model, and connections made to an earlier one would stay silent.
    Model = new TIndexListModel(Rules, this);
    IndexView->setModel(Model);
    IndexView->setSelectionBehavior(QAbstractItemView::SelectRows);
    IndexView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    IndexView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    IndexView->setShowGrid(false);
    IndexView->setWordWrap(false);
    IndexView->verticalHeader()->hide();
    IndexView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One height for all rows, the font height plus 4 pixels: a 16-pixel font gives rows of 20.
    IndexView->verticalHeader()->setDefaultSectionSize(IndexView->fontMetrics().height() + 4);
    IndexView->horizontalHeader()->setSectionsClickable(true);
    IndexView->horizontalHeader()->setHighlightSections(false);
    rightLayout->addWidget(IndexView, 1);
    Splitter->addWidget(FolderTree);
    Splitter->addWidget(right);
    Splitter->setStretchFactor(1, 1);
    setCentralWidget(Splitter);

    const QByteArray widths = UserIni ? UserIni->ReadString(IndexDisplaySection, IndexColumnWidthsKey, QByteArray())
                                      : QByteArray();
    // The parser also gets an empty string, when there is no UserIni or no saved value. Its result
    // must hold at least IndexViewColumnCount widths, as the loop indexes it without a bounds
    // check.
    const std::vector<int> columnWidths = ParseIndexColumnWidths(widths);
    for (int i = 0; i < IndexViewColumnCount; ++i)
        IndexView->setColumnWidth(i, columnWidths[size_t(i)]);

    // Through these callbacks Rules and Search reach the tree, the status text and the progress
    // window without knowing the form. They are set here, ahead of the first load in FormShow.
    Rules.IsFolderOpen = [this](const QByteArray& folder) { return Tree.IsFolderOpen(folder); };
    Rules.MarkFolderNewMail = [this](const QByteArray& folder) {
        Tree.MarkNewMail(folder);
        UpdateTreeIcons();
    };
    Rules.StatusChanged = [this] { RefreshStatus(); };
    Search.StatusChanged = [this] { RefreshStatus(); };
    // The progress window is looked up among the form's children and not held in a field: the
    // first report creates it, later ones reuse it.
    Search.ShowProgress = [this](int n, int m) {
        auto* progress = findChild<TSearchProgressForm*>();
        if (!progress) {
            progress = new TSearchProgressForm(this);
            progress->show();
        }
        progress->ShowProgress(n, m);
    };
    // deleteLater waits for the event loop, so the window isn't destroyed while one of its own
    // handlers may still be running.
    Search.CloseProgress = [this] {
        if (auto* progress = findChild<TSearchProgressForm*>())
            progress->deleteLater();
    };

    // Two directions meet here: flag changes in Rules go out to the view, and the user's selection
    // comes back into Rows. The syncing_ flag keeps the first from setting off the second.
    connect(Model, &TIndexListModel::RowFlagsChanged, this, &TIndexForm::SyncSelectionToView);
    connect(IndexView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TIndexForm::SelectionChanged);
    connect(IndexView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (syncing_)
                    return;
                // Leaves at most one row focused. When there is no current row, current.row() is
                // -1, which matches no i, so the flag is cleared everywhere.
                for (int i = 0; i < Rules.Rows.Count(); ++i)
                    Rules.Rows.At(i).Focused = i == current.row();
            });
    // Rules sorts its own rows; the view's built-in sorting stays off, so row numbers in the view
    // and in Rows remain the same.
    connect(IndexView->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        Rules.SortByColumn(section);
        RefreshStatus();
    });
    connect(FolderTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { TreeItemClicked(item); });
    // Opening and closing a branch is written to the node, since the items are thrown away at each
    // refill and SaveSettings takes the expansion from Tree.
    connect(FolderTree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
        if (TIndexFolderNode* node = NodeOf(item))
            node->Expanded = true;
    });
    connect(FolderTree, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
        if (TIndexFolderNode* node = NodeOf(item))
            node->Expanded = false;
    });
    BuildMenus();
    // Gives the search rows their first visibility from Search, as all of them were created
    // regardless of how many should show.
    FormResize();
}

TIndexForm::~TIndexForm()
{
    // The model is a child object, deleted by the base class only after this body and the form's
    // own members are finished with. Clearing the pointer stops Rules from calling it during that
    // time.
    Rules.Observer = nullptr;
}

// Creates all three search rows at once; FormResize later shows or hides them, so the box arrays
// can be indexed 0 to 2 at any time after construction.
void TIndexForm::BuildSearchPanel()
{
    SearchPanel = new QWidget(this);
    SearchPanel->setObjectName(QStringLiteral("SearchPanel"));
    auto* layout = new QVBoxLayout(SearchPanel);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    QStringList fields;
    for (const QByteArray& name : IndexSearchFieldNames())
        fields.append(AnsiToUnicode(name));
    QStringList operators;
    for (const QByteArray& name : IndexSearchOperatorNames())
        operators.append(AnsiToUnicode(name));
    // Starting field of each row. They are set before the signals are connected, so building the
    // panel can't start SearchChanged while boxes of later rows don't exist yet.
    const int presets[3] = {SearchFromTo, SearchSubject, SearchMessageText};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget(SearchPanel);
        row->setObjectName(QStringLiteral("SearchPanel%1").arg(i + 1));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        SearchItemBoxes[i] = new QComboBox(row);
        SearchItemBoxes[i]->addItems(fields);
        SearchItemBoxes[i]->setCurrentIndex(presets[i]);
        SearchMatchesBoxes[i] = new QComboBox(row);
        SearchMatchesBoxes[i]->addItems(operators);
        SearchTargetBoxes[i] = new QLineEdit(row);
        SearchTargetBoxes[i]->setPlaceholderText(AnsiToUnicode(IndexSearchPlaceholder));
        MoreButtons[i] = new QPushButton(QStringLiteral("More"), row);
        LessButtons[i] = new QPushButton(QStringLiteral("Less"), row);
        rowLayout->addWidget(SearchItemBoxes[i]);
        rowLayout->addWidget(SearchMatchesBoxes[i]);
        rowLayout->addWidget(SearchTargetBoxes[i], 1);
        rowLayout->addWidget(MoreButtons[i]);
        rowLayout->addWidget(LessButtons[i]);
        layout->addWidget(row);
        SearchRows[i] = row;
        // Search counts rows from 1 and the arrays from 0, so the top row's button calls More(1).
        // FormResize must follow, because Search changes only its count and not the widgets.
        connect(MoreButtons[i], &QPushButton::clicked, this, [this, i] {
            Search.More(i + 1);
            FormResize();
        });
        connect(LessButtons[i], &QPushButton::clicked, this, [this, i] {
            Search.Less(i + 1);
            FormResize();
        });
        connect(SearchItemBoxes[i], &QComboBox::currentIndexChanged, this, [this] { SearchChanged(); });
        connect(SearchMatchesBoxes[i], &QComboBox::currentIndexChanged, this, [this] { SearchChanged(); });
        // textEdited fires for the user's typing but not for setText, so text set by code starts
        // no search.
        connect(SearchTargetBoxes[i], &QLineEdit::textEdited, this, [this] { SearchChanged(); });
        connect(SearchTargetBoxes[i], &QLineEdit::returnPressed, this, &TIndexForm::SearchGoButtonClick);
    }
    auto* buttons = new QWidget(SearchPanel);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    SearchGoButton = new QPushButton(QStringLiteral("Search"), buttons);
    SearchCloseButton = new QPushButton(QStringLiteral("Close"), buttons);
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(SearchGoButton);
    buttonLayout->addWidget(SearchCloseButton);
    layout->addWidget(buttons);
    connect(SearchGoButton, &QPushButton::clicked, this, &TIndexForm::SearchGoButtonClick);
    connect(SearchCloseButton, &QPushButton::clicked, this, &TIndexForm::SearchCloseButtonClick);
}

// Sets visibility, not sizes. With RowsShown() at 2, rows 0 and 1 show and row 2 hides; at 0 the
// whole panel goes. Call it after anything that may change the count: More, Less, Toggle or Close.
void TIndexForm::FormResize()
{
    const int rows = Search.RowsShown();
    SearchPanel->setVisible(rows > 0);
    for (int i = 0; i < 3; ++i) {
        SearchRows[i]->setVisible(i < rows);
        MoreButtons[i]->setVisible(Search.MoreVisible(i + 1));
        LessButtons[i]->setVisible(Search.LessVisible(i + 1));
    }
}

void TIndexForm::FillTreeWidget()
{
    FolderTree->clear();
    // Held in a std::function so that the lambda can call itself for the children. Each item gets
    // its node's address, which NodeOf reads back.
    std::function<void(TIndexFolderNode*, QTreeWidgetItem*)> add = [&](TIndexFolderNode* node, QTreeWidgetItem* item) {
        item->setText(0, AnsiToUnicode(node->Caption));
        item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
        for (auto& child : node->Children)
            add(child.get(), new QTreeWidgetItem(item));
    };
    auto* top = new QTreeWidgetItem(FolderTree);
    add(Tree.Top(), top);
    // Runs over the finished tree and reopens branches from the nodes' Expanded flags. The
    // itemExpanded signal this causes writes back the same true, so nothing changes.
    std::function<void(QTreeWidgetItem*)> expand = [&](QTreeWidgetItem* item) {
        if (TIndexFolderNode* node = NodeOf(item); node && node->Expanded)
            item->setExpanded(true);
        for (int i = 0; i < item->childCount(); ++i)
            expand(item->child(i));
    };
    expand(top);
    UpdateTreeIcons();
}

void TIndexForm::UpdateTreeIcons()
{
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        if (TIndexFolderNode* node = NodeOf(item)) {
            item->setIcon(0, TreeIcon(style(), node->Icon));
            // value() gives an empty text for an icon number without a name, where at() would
            // fail.
            item->setToolTip(0, AnsiToUnicode(IndexTreeIconNames().value(node->Icon)));
        }
        for (int i = 0; i < item->childCount(); ++i)
            visit(item->child(i));
    };
    for (int i = 0; i < FolderTree->topLevelItemCount(); ++i)
        visit(FolderTree->topLevelItem(i));
    // The hint follows the same setting that TreeItemClicked reads; without UserIni both fall back
    // to Shift + Click.
    FolderTree->setToolTip(UserIni && UserIni->ReadBool(IndexToggleModeSection, IndexToggleModeKey, false)
                               ? QStringLiteral("Click a folder to open or close it")
                               : QStringLiteral("Use Shift + Click to open multiple folders"));
}

void TIndexForm::RebuildFolderTree()
{
    // The path is taken before Tree.Rebuild, as the current item's node may not outlive it. With
    // no current item, FolderPath is given null.
    const QByteArray selected = TIndexFolderTree::FolderPath(NodeOf(FolderTree->currentItem()));
    const QByteArray expansion =
        UserIni ? UserIni->ReadString(IndexDisplaySection, IndexTreeExpansionKey, QByteArray()) : QByteArray();
    TIndexFolderNode* reselect = Tree.Rebuild(sources_, expansion, selected);
    FillTreeWidget();
    if (!reselect)
        return;
    // Depth-first search for the item that carries the returned node; comparing addresses works
    // because the items were just filled from the same tree. setCurrentItem only highlights it:
    // itemClicked isn't emitted, so no folder is opened or closed.
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
        if (NodeOf(item) == reselect)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem* found = find(item->child(i)))
                return found;
        return nullptr;
    };
    if (QTreeWidgetItem* item = find(FolderTree->topLevelItem(0)))
        FolderTree->setCurrentItem(item);
}

void TIndexForm::FormShow()
{
    // The work is done once, on the first show. An aborted startup returns before shown_ is set,
    // so nothing is marked as done.
    if (shown_ || StartupAborted)
        return;
    shown_ = true;
    RebuildFolderTree();
    // Damaged lists are repaired (or rebuilt) before the list reads them.
    TIndexFolderNode* firstRoot = Tree.Top()->Children.empty() ? nullptr : Tree.Top()->Children.front().get();
    const QByteArray files = FilesFolder();
    QByteArrayList rebuild;
    // The first root, hidden folders and those matching the import or files folder are left out of
    // the repair. The isEmpty tests keep an unset path out of the comparison.
    Tree.ForEach([&](TIndexFolderNode* node) {
        const QByteArray folder = TIndexFolderTree::FolderPath(node);
        if (node == firstRoot || HiddenFolders.Contains(folder) ||
            (!ImportFolder.isEmpty() && PosNoCase(ImportFolder, folder) > 0) ||
            (!files.isEmpty() && PosNoCase(files, folder) > 0))
            return;
        const TMsgListRepair repair = RepairFolderList(folder);
        // Folders whose list is gone are only noted here and rebuilt after the walk, so
        // RebuildFolderIndex doesn't run while ForEach is still going through the nodes.
        if (repair == TMsgListRepair::Deleted || repair == TMsgListRepair::Missing)
            rebuild.append(folder);
    });
    for (const QByteArray& folder : rebuild)
        RebuildFolderIndex(folder);
    ReloadIndex();
    const int treeWidth = UserIni ? UserIni->ReadInteger(IndexDisplaySection, IndexTreeWidthKey, 140) : 140;
    const bool treeVisible = UserIni ? UserIni->ReadBool(IndexDisplaySection, IndexTreeVisibleKey, true) : true;
    // In a window 800 wide, a saved width of 140 gives 140 and 660. A saved width of 10 is raised
    // to 50, so the tree can't open as an unusable sliver. QSplitter scales the two numbers if
    // their sum differs from the real width.
    Splitter->setSizes({std::max(treeWidth, 50), std::max(width() - treeWidth, 100)});
    FolderTree->setVisible(treeVisible);
    IndexView->setFocus();
}

void TIndexForm::ReloadIndex()
{
    // Emptied before the read, which sees those changes on disk anyway. Clearing it afterwards
    // would lose a change queued while the lists were being read.
    ChangedFilesQueue.Clear();
    Rules.ReloadIndex();
    WatchOpenFolders();
    RefreshStatus();
}

void TIndexForm::ApplyPendingChanges()
{
    Rules.ApplyPendingChanges();
}

// Meant to be called repeatedly. While renaming_ is filled, the && below stops before the
// exchange, so FolderTreeChanged stays set and the rebuild follows on a later call.
void TIndexForm::PeriodicUpdate()
{
    ApplyPendingChanges();
    // The folder thread rewrote the folder list (a folder made, renamed or removed); a rename being
    // typed keeps its editor until it ends.
    if (renaming_.isEmpty() && FolderTreeChanged.exchange(false))
        RebuildFolderTree();
    // exchange reads and clears the flag in one step, ahead of the update; a change signalled
    // during the update sets it again and is handled next time.
    if (FolderIconsChanged.exchange(false)) {
        Tree.UpdateIcons();
        UpdateTreeIcons();
    }
    // Polled last, so the search works on rows that already include the pending changes.
    Search.Poll(Rules, ProgramNow());
}

// Copies the Selected and Focused flags from Rows to the view. syncing_ is set for the duration,
// or the view's signals would come back through SelectionChanged and overwrite the flags being
// copied.
void TIndexForm::SyncSelectionToView()
{
    syncing_ = true;
    QItemSelection selection;
    const int count = Rules.Rows.Count();
    for (int i = 0; i < count;) {
        if (!Rules.Rows.At(i).Selected) {
            ++i;
            continue;
        }
        // Neighbouring rows are joined into one range, which keeps a large selection cheap: rows
        // 2, 3, 4 and 7 become 2 to 4 and 7 to 7.
        int j = i;
        while (j + 1 < count && Rules.Rows.At(j + 1).Selected)
            ++j;
        selection.select(Model->index(i, 0), Model->index(j, IndexViewColumnCount - 1));
        i = j + 1;
    }
    QItemSelectionModel* model = IndexView->selectionModel();
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int focused = Rules.Rows.FocusedIndex();
    if (focused >= 0) {
        // NoUpdate moves the current row without touching the selection just made; the default for
        // a plain click would reduce it to one row.
        model->setCurrentIndex(Model->index(focused, 0), QItemSelectionModel::NoUpdate);
        IndexView->scrollTo(Model->index(focused, 0));
    }
    syncing_ = false;
    RefreshStatus();
}

void TIndexForm::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (syncing_)
        return;
    // Qt reports only the difference: moving from row 5 to row 8 sends 5 as deselected and 8 as
    // selected, and other rows keep their flags. The check against Count() guards against ranges
    // that reach past the present rows.
    for (const QItemSelectionRange& range : deselected)
        for (int row = range.top(); row <= range.bottom() && row < Rules.Rows.Count(); ++row)
            Rules.Rows.At(row).Selected = false;
    for (const QItemSelectionRange& range : selected)
        for (int row = range.top(); row <= range.bottom() && row < Rules.Rows.Count(); ++row)
            Rules.Rows.At(row).Selected = true;
    RefreshStatus();
}

void TIndexForm::TreeItemClicked(QTreeWidgetItem* item)
{
    TIndexFolderNode* node = NodeOf(item);
    // The top item has no parent and stands for no folder, so clicking it does nothing.
    if (!node || !node->Parent)
        return;
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    const bool toggleMode = UserIni && UserIni->ReadBool(IndexToggleModeSection, IndexToggleModeKey, false);
    // With the toggle setting on, a plain click counts as one with Shift or Ctrl held, so it is
    // passed on as additive.
    ClickFolder(TIndexFolderTree::FolderPath(node), toggleMode || (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)));
}

void TIndexForm::ClickFolder(const QByteArray& folder, bool additive)
{
    // A false result means there is nothing to refresh. Otherwise the order matters: the list is
    // rebuilt for the new set of open folders before a live search is started on its rows.
    if (!Tree.ClickFolder(Tree.FindNode(folder), additive))
        return;
    UpdateTreeIcons();
    Rules.RebuildList(true, true);
    WatchOpenFolders();
    if (Search.IsLive(SearchRowTexts()))
        Search.Start(SearchRowTexts(), Rules);
    RefreshStatus();
}

// Returns three entries in screen order, hidden rows included, so an entry's index is the row's
// index whatever RowsShown() says.
std::vector<TIndexSearchRow> TIndexForm::SearchRowTexts() const
{
    std::vector<TIndexSearchRow> rows;
    for (int i = 0; i < 3; ++i) {
        // An empty box only shows its hint: it narrows nothing.
        rows.push_back({UnicodeToAnsi(SearchItemBoxes[i]->currentText()),
                        UnicodeToAnsi(SearchMatchesBoxes[i]->currentText()),
                        UnicodeToAnsi(SearchTargetBoxes[i]->text())});
    }
    return rows;
}

// Runs on each edit, but starts a search only when IsLive accepts the present texts; otherwise the
// user has to press Search or Return.
void TIndexForm::SearchChanged()
{
    if (Search.IsLive(SearchRowTexts()))
        Search.Start(SearchRowTexts(), Rules);
}

void TIndexForm::ToggleSearchPanel(bool focusRemembered)
{
    if (Search.Toggle()) {
        QWidget* focus = SearchItemBoxes[0];
        if (focusRemembered) {
            // The control last used before Close, when its row shows; else the first search text.
            const int control = Search.RememberedControl();
            // Undoes the numbering of SearchCloseButtonClick, row * 3 + kind: 7 is row 2, kind 1,
            // the operator box of the third row. The test for control >= 0 is needed because -1 /
            // 3 is 0 in C++ and would pass for the first row.
            const int row = control / 3;
            focus = SearchTargetBoxes[0];
            if (control >= 0 && row < Search.RowsShown()) {
                const int kind = control % 3;
                focus = kind == 0   ? static_cast<QWidget*>(SearchItemBoxes[row])
                        : kind == 1 ? static_cast<QWidget*>(SearchMatchesBoxes[row])
                                    : static_cast<QWidget*>(SearchTargetBoxes[row]);
            }
        }
        // Comes before setFocus, because a widget that is still hidden can't take the focus at
        // once.
        FormResize();
        focus->setFocus();
        return;
    }
    FormResize();
}

void TIndexForm::SearchGoButtonClick()
{
    // With the panel closed there are no visible criteria, so nothing starts. Unlike
    // SearchChanged, this doesn't ask IsLive.
    if (Search.RowsShown() > 0)
        Search.Start(SearchRowTexts(), Rules);
}

void TIndexForm::SearchCloseButtonClick()
{
    // Read before Close and FormResize, since hiding the panel moves the focus away. The text box
    // of the second row gives 1 * 3 + 2 = 5; focus anywhere else, such as on the Close button,
    // leaves -1.
    int focused = -1;
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < 3; ++i) {
        if (focus == SearchItemBoxes[i])
            focused = i * 3;
        else if (focus == SearchMatchesBoxes[i])
            focused = i * 3 + 1;
        else if (focus == SearchTargetBoxes[i])
            focused = i * 3 + 2;
    }
    Search.Close(focused, Rules);
    FormResize();
}

QByteArray TIndexForm::GetItemFileName(int row) const
{
    return Rules.RowPath(row);
}

QByteArray TIndexForm::GetSelectedFileNames() const
{
    return Rules.SelectedPaths().join(',');
}

QByteArray TIndexForm::StatusText() const
{
    return IndexStatusText(Rules.Rows.Count(), Rules.Rows.SelectedCount());
}

// Call after any change to rows or selection. The counts come from Rows and not from the view, so
// they are right even while the view is still being synchronised.
void TIndexForm::RefreshStatus()
{
    UpdateCommandStates();
    if (OnStatusText)
        OnStatusText(StatusText());
}

// Sees only the keys that the focused child didn't use. Escape undoes one thing per press: the
// search panel first, then whatever OnEscape closes, and last the sort order, if the list has the
// focus. It is never passed on to the base class.
void TIndexForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (Search.RowsShown() > 0) {
            SearchCloseButtonClick();
            return;
        }
        const bool closedOne = OnEscape && OnEscape();
        if (!closedOne && IndexView->hasFocus() && Rules.RestoreDefaultSort())
            RefreshStatus();
        return;
    }
    // F6 and F8 count only without modifiers, with the focus in the list or the tree and a handler
    // set; in other cases they go on to the base class.
    if ((event->key() == Qt::Key_F6 || event->key() == Qt::Key_F8) && event->modifiers() == Qt::NoModifier &&
        (IndexView->hasFocus() || FolderTree->hasFocus()) && OnFunctionKey) {
        OnFunctionKey(event->key());
        return;
    }
    // Tests only the Ctrl bit, so Ctrl+Shift+F opens the panel too.
    if (event->key() == Qt::Key_F && (event->modifiers() & Qt::ControlModifier)) {
        ToggleSearchPanel(true);
        return;
    }
    TForm2::keyPressEvent(event);
}

void TIndexForm::SaveSettings()
{
    if (!UserIni)
        return;
    std::vector<int> widths;
    for (int i = 0; i < IndexViewColumnCount; ++i)
        widths.push_back(IndexView->columnWidth(i));
    UserIni->WriteString(IndexDisplaySection, IndexColumnWidthsKey, FormatIndexColumnWidths(widths));
    UserIni->WriteInteger(IndexDisplaySection, IndexTreeWidthKey, FolderTree->width());
    // isHidden looks at the tree's own setting. isVisible would also be false while the form
    // itself isn't shown, and a shown tree would be saved as hidden.
    UserIni->WriteBool(IndexDisplaySection, IndexTreeVisibleKey, !FolderTree->isHidden());
    UserIni->WriteString(IndexDisplaySection, IndexTreeExpansionKey, Tree.ExpandedFolders());
}

void TIndexForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    FormShow();  // the first show builds the folder tree and reads the lists
}

void TIndexForm::closeEvent(QCloseEvent* event)
{
    // These two calls run on both paths, so column widths and tree layout are also saved when the
    // window is merely minimised.
    AbortIndexSearch();
    SaveSettings();
    if (!MainClosing) {
        // The index stays for the program's life: closing only minimises it.
        event->ignore();
        showMinimized();
        return;
    }
    // Reached only when the program is closing. The placement is stored before the base class
    // handles the close, while the window still has its geometry.
    StopIndexSearch();
    SaveWindowPlacement(this, IndexPlacementName);
    TForm2::closeEvent(event);
}

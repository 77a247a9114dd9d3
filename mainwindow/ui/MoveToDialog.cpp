/*
 * Lets the user pick a destination folder from a tree, and create, rename or delete folders on the
 * way. tree_ holds the folder model and FolderTree shows it; FillTree rebuilds both together, and
 * the other methods find folders again by the path stored on each row, since item pointers do not
 * outlive a refill. AskFolder runs the form modally, showing it loads the saved settings and fills
 * the tree, and OK stores the choice before the modal result is set. Creating, renaming and
 * deleting change the disk first, then call foldersChanged_, then refill.
 */
#include "MoveToDialog.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MessageOps.h"
#include "PostingDialogs.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QDir>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <cerrno>

namespace {

const QByteArray DisplaySection = QByteArrayLiteral("Display");
const QByteArray FoldersSection = QByteArrayLiteral("Folders");
// Each row carries its folder path and its depth in the model, so handlers need no pointer back to
// a tree_ node that the next Build may replace.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;

// A null item gives an empty path, which SelectFolder reports as not found and callers treat as no
// folder.
QByteArray ItemFolder(const QTreeWidgetItem* item)
{
    return item ? UnicodeToAnsi(item->data(0, PathRole).toString()) : QByteArray();
}

}  // namespace

TMoveToForm::TMoveToForm(QWidget* owner, const TIndexTreeSources& sources, bool showHidden,
                         std::function<void()> foldersChanged)
    : TForm2(owner), sources_(sources), defaultShowHidden_(showHidden), foldersChanged_(std::move(foldersChanged))
{
    setObjectName(QStringLiteral("MoveToForm"));
    setWindowTitle(QStringLiteral("Move To"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* label = new QLabel(QStringLiteral("&Move selected messages to:"), central);
    FolderTree = new QTreeWidget(central);
    FolderTree->setHeaderHidden(true);
    // Clicks and keys do not start an edit; a name is edited when Rename or NewFolder calls
    // editItem.
    FolderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    label->setBuddy(FolderTree);
    ShowHiddenBox = new QCheckBox(QStringLiteral("Show hidden folders"), central);
    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), central);
    NewButton = new QPushButton(QStringLiteral("&New"), central);
    RenameButton = new QPushButton(QStringLiteral("&Rename"), central);
    DeleteButton = new QPushButton(QStringLiteral("Delete"), central);
    DeleteButton->setToolTip(QStringLiteral("Delete the selected folder (and any files it may contain - Be Careful!)"));
    for (QPushButton* b : {OKButton, CancelBtn, NewButton, RenameButton, DeleteButton})
        buttons->addWidget(b);
    layout->addWidget(label);
    layout->addWidget(FolderTree, 1);
    layout->addWidget(ShowHiddenBox);
    layout->addLayout(buttons);
    setCentralWidget(central);

    SetDefaultButton(OKButton);
    SetCancelButton(CancelBtn);
    SetButtonModalResult(CancelBtn, mrCancel);
    // The modal result is set after the choice has been stored, so with no folder selected the
    // form stays open.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        if (AcceptChoice())
            SetModalResult(mrOk);
    });
    connect(NewButton, &QPushButton::clicked, this, [this] { NewFolder(); });
    connect(RenameButton, &QPushButton::clicked, this, [this] {
        if (SelectedLevel() >= 2)
            FolderTree->editItem(FolderTree->currentItem());
    });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(FolderTree, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
    connect(FolderTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ItemRenamed(item); });
    // PrepareForShow sets the box from the settings and fills the tree itself, so Loading stops
    // that change from triggering a second fill.
    connect(ShowHiddenBox, &QCheckBox::toggled, this, [this] {
        if (!Loading)
            FillTree(SelectedFolder());
    });
}

TMoveToForm::~TMoveToForm() = default;

void TMoveToForm::PrepareForShow()
{
    Loading = true;
    // The box must be set before FillTree, which copies its state into tree_.ShowHidden.
    ShowHiddenBox->setChecked(UserIni->ReadBool(DisplaySection, QByteArrayLiteral("MoveTo Show Hidden"),
                                                defaultShowHidden_));
    FillTree(UserIni->ReadString(FoldersSection, QByteArrayLiteral("Last MoveTo"), UserRootPath));
    Loading = false;
}

// Copies the open or closed state of the rows back into the model, matching them by path. A node
// with no row keeps the state it had. Call it while the widget and tree_ still come from the same
// Build.
void TMoveToForm::SyncExpansion()
{
    QHash<QByteArray, bool> expanded;
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it)
        expanded.insert(ItemFolder(*it), (*it)->isExpanded());
    tree_.ForEach([&](TIndexFolderNode* node) {
        node->Expanded = expanded.value(TIndexFolderTree::FolderPath(node), node->Expanded);
    });
}

// Rebuilds the model and the rows, then selects the given folder, or the top row if that path is
// empty or absent.
void TMoveToForm::FillTree(const QByteArray& select)
{
    if (FolderTree->topLevelItemCount() > 0)
        SyncExpansion();
    // The user's current expansion wins on a refill. On the first fill the dialog's own saved
    // value is used, then the one under "Folder Tree Expansion", then nothing. It has to be read
    // before Build runs.
    const QByteArray expansion = FolderTree->topLevelItemCount() > 0
                                     ? tree_.ExpandedFolders()
                                     : UserIni->ReadString(DisplaySection, QByteArrayLiteral("MoveTo Expansion"),
                                                           UserIni->ReadString(DisplaySection,
                                                                               QByteArrayLiteral("Folder Tree Expansion"),
                                                                               {}));
    tree_.ShowHidden = ShowHiddenBox->isChecked();
    tree_.Build(sources_, expansion);
    // Filling rows would otherwise emit itemChanged, which ItemRenamed takes for a user's edit.
    // The block lasts to the end of the function, so the currentItemChanged signal is lost too and
    // SelectionChanged is called by hand.
    const QSignalBlocker block(FolderTree);
    FolderTree->clear();
    std::function<void(const TIndexFolderNode*, QTreeWidgetItem*)> add = [&](const TIndexFolderNode* node,
                                                                            QTreeWidgetItem* item) {
        item->setText(0, AnsiToUnicode(node->Caption));
        item->setData(0, PathRole, AnsiToUnicode(TIndexFolderTree::FolderPath(node)));
        item->setData(0, LevelRole, node->Level());
        if (node->Level() >= 2)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        // The child is attached to its parent before the recursive call, because setExpanded has
        // no effect on an item outside a tree.
        for (const auto& child : node->Children)
            add(child.get(), new QTreeWidgetItem(item));
        item->setExpanded(node->Expanded);
    };
    auto* top = new QTreeWidgetItem(FolderTree);
    add(tree_.Top(), top);
    if (!SelectFolder(select))
        FolderTree->setCurrentItem(top);
    SelectionChanged();
}

bool TMoveToForm::SelectFolder(const QByteArray& folder)
{
    if (folder.isEmpty())
        return false;
    for (QTreeWidgetItemIterator it(FolderTree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (ItemFolder(item) == folder) {
            FolderTree->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

// Returns -1 with no current row, which fails every level test in the form.
int TMoveToForm::SelectedLevel() const
{
    const QTreeWidgetItem* item = FolderTree->currentItem();
    return item ? item->data(0, LevelRole).toInt() : -1;
}

// The top row, at level 0, counts as no choice and gives an empty path.
QByteArray TMoveToForm::SelectedFolder() const
{
    return SelectedLevel() >= 1 ? ItemFolder(FolderTree->currentItem()) : QByteArray();
}

void TMoveToForm::SelectionChanged()
{
    // A new folder goes inside a chosen one; only folders under the data root are renamed or deleted.
    const int level = SelectedLevel();
    OKButton->setEnabled(level >= 1);
    NewButton->setEnabled(level >= 1);
    RenameButton->setEnabled(level >= 2);
    DeleteButton->setEnabled(level >= 2);
}

// Creates the folder under a generated name and opens that name for editing. The returned path
// holds the generated name, as any rename comes later through ItemRenamed.
QByteArray TMoveToForm::NewFolder()
{
    const QByteArray parent = SelectedFolder();
    if (parent.isEmpty())
        return {};
    const QByteArray folder = NewFolderName(parent);
    if (!QDir().mkpath(AnsiToUnicode(folder))) {
        WriteDebugLog(2, "Move To: cannot create folder " + folder);
        return {};
    }
    if (foldersChanged_)
        foldersChanged_();
    // Row paths end in a slash, so one is added or SelectFolder would not match the new folder.
    FillTree(folder + '/');
    FolderTree->expandAll();
    FolderTree->editItem(FolderTree->currentItem());
    return folder + '/';
}

// Runs after the edited text is already in the row. The path and name are captured by value
// because the item may be gone when the queued call runs.
void TMoveToForm::ItemRenamed(QTreeWidgetItem* item)
{
    if (!item || item != FolderTree->currentItem())
        return;
    const QByteArray newName = UnicodeToAnsi(item->text(0)).trimmed();
    const QByteArray old = ItemFolder(item);
    // The tree is refilled afterwards, so not while the item's own signal runs.
    QMetaObject::invokeMethod(
        this,
        [this, old, newName] {
            // When the rename is refused or fails, the refill puts the old name back in the row.
            if (!SelectFolder(old) || !RenameSelected(newName))
                FillTree(old);
        },
        Qt::QueuedConnection);
}

bool TMoveToForm::RenameSelected(const QByteArray& newName)
{
    if (SelectedLevel() < 2)
        return false;
    const QByteArray old = ItemFolder(FolderTree->currentItem());
    // For "Data/Work/", oldPath is "Data/Work" and parent is "Data/", so the new name "Jobs" gives
    // "Data/Jobs/".
    const QByteArray oldPath = old.chopped(1);
    const QByteArray parent = oldPath.left(oldPath.lastIndexOf('/') + 1);
    // The name stays inside the parent folder.
    if (newName.isEmpty() || newName.contains('/') || newName == "." || newName == ".." ||
        parent + newName == oldPath)
        return false;
    // A file of that name blocks the rename as well as a folder does.
    if (FolderExists(parent + newName) || StoredFileExists(parent + newName, false)) {
        ShowMessageDialog(this, RenameClashText(newName), mtInformation, mbOK);
        return false;
    }
    if (!RenameMessageFolder(old, parent + newName + '/')) {
        // errno must be read straight after the failed rename, before another call can overwrite
        // it.
        ShowMessageDialog(this, "Rename failed, error " + QByteArray::number(errno), mtError, mbOK);
        return false;
    }
    if (foldersChanged_)
        foldersChanged_();
    FillTree(parent + newName + '/');
    // The refill follows the model's order, so the rows are sorted by caption to put the new name
    // in its place.
    FolderTree->sortItems(0, Qt::AscendingOrder);
    return true;
}

bool TMoveToForm::DeleteSelected()
{
    if (SelectedLevel() < 2)
        return false;
    QTreeWidgetItem* item = FolderTree->currentItem();
    const QByteArray folder = ItemFolder(item);
    const QDir dir(AnsiToUnicode(folder));
    // Both counts cover direct entries, hidden ones included: a folder with 3 files and 2
    // subfolders gives 3 and 2, whatever the subfolders hold.
    const int subfolders = int(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size());
    const int files = int(dir.entryList(QDir::Files | QDir::Hidden | QDir::System).size());
    const QByteArray question = DeleteFolderQuestion(UnicodeToAnsi(item->text(0)), subfolders, files);
    // An empty question skips the confirmation; otherwise any answer but Yes leaves the folder
    // alone.
    if (!question.isEmpty() &&
        ShowMessageDialog(this, question, mtConfirmation, mbYes | mbNo, mbNoBtn) != mrYes)
        return false;
    if (!DeleteFolder(this, folder, true))
        return false;
    // The rows still show the deleted folder here, so its upper neighbour can be found. Its path
    // is taken before FillTree destroys both items.
    QTreeWidgetItem* above = FolderTree->itemAbove(item);
    const QByteArray select = ItemFolder(above);
    if (foldersChanged_)
        foldersChanged_();
    FillTree(select);
    return true;
}

// Stores the folder that PrepareForShow preselects next time. Cancelling leaves the earlier value.
bool TMoveToForm::AcceptChoice()
{
    const QByteArray folder = SelectedFolder();
    if (folder.isEmpty())
        return false;
    UserIni->WriteString(FoldersSection, QByteArrayLiteral("Last MoveTo"), folder);
    return true;
}

void TMoveToForm::showEvent(QShowEvent* event)
{
    PrepareForShow();
    TForm2::showEvent(event);
}

void TMoveToForm::closeEvent(QCloseEvent* event)
{
    UserIni->WriteBool(DisplaySection, QByteArrayLiteral("MoveTo Show Hidden"), ShowHiddenBox->isChecked());
    // ExpandedFolders reads the model, so the rows' state must be copied into it first.
    SyncExpansion();
    UserIni->WriteString(DisplaySection, QByteArrayLiteral("MoveTo Expansion"), tree_.ExpandedFolders());
    TForm2::closeEvent(event);
}

// Returns true with a non-empty path in folder. On cancel, folder keeps the caller's value.
bool TMoveToForm::AskFolder(QWidget* owner, const TIndexTreeSources& sources, bool showHidden, QByteArray& folder,
                            std::function<void()> foldersChanged)
{
    TMoveToForm form(owner, sources, showHidden, std::move(foldersChanged));
    if (form.ShowModal() != mrOk)
        return false;
    folder = form.SelectedFolder();
    return !folder.isEmpty();
}

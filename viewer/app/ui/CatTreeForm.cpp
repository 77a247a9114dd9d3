/*
 * Shows the catalog tree beside either a sortable list of the chosen node's entries or an embedded
 * grib request map, and turns a chosen entry into a fetch request for the main window. The
 * constructor builds the widgets and tries to load the tree; a timer repeats the try while the
 * tree file is absent or empty. Choosing a tree item passes its backslash path to SelectNode,
 * which fills or hides the right-hand side and keeps the path for the Request button. Expansion,
 * selection and scroll positions return from the ini file at the first show and are saved at
 * close, when the window deletes itself.
 */
#include "CatTreeForm.h"

#include "Codepage.h"
#include "FetchRequests.h"
#include "FileIO.h"
#include "GribRequestMapForm.h"
#include "IniFile2.h"
#include "TextUtils.h"
#include "ViewerCatalog.h"
#include "ViewerMainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tovimar {

// The open window, or null. It is set in the constructor and cleared at close or destruction, but
// only while it still points at the window that is going, so a newer window keeps its entry.
TCatTreeForm* CatTreeForm = nullptr;

namespace {
constexpr char CatTreeSection[] = "Cat Tree";
constexpr int CatListColumns = 6;
constexpr int CatCategoryColumn = 2;
// Widths for a 120 dpi screen, scaled by the constructor: at 96 dpi the 140 of "Code" becomes 140
// * 96 / 120 = 112 pixels.
const int CatListDefaultWidths[CatListColumns] = {10, 140, 170, 200, 50, 115};
// Counts the try made in the constructor, so the timer adds at most five.
constexpr int CatTreeTries = 6;

// Walks from the item up to its root, putting each name in front, which gives paths such as
// Catalogs\Loggrove. FindNode takes the same form back.
QByteArray CatTreeNodePath(const QTreeWidgetItem* item)
{
    QByteArrayList names;
    for (const QTreeWidgetItem* at = item; at; at = at->parent())
        names.prepend(UnicodeToAnsi(at->text(0)));
    return names.join('\\');
}

// Adds the paths of the expanded items below the given one, parents before children. The item
// itself is not added, and nothing under a collapsed child is looked at.
void CollectExpanded(const QTreeWidgetItem* item, QByteArrayList& paths)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        if (child->isExpanded()) {
            paths += CatTreeNodePath(child);
            CollectExpanded(child, paths);
        }
    }
}
} // namespace

// The window has no Qt parent and deletes itself in closeEvent. Both the main form and the ini
// file may be null; defaults are then used and nothing is saved.
TCatTreeForm::TCatTreeForm(TMainForm* owner, const QByteArray& folder, TIniFile2* ini)
    : TForm2(nullptr), main_(owner), folder_(folder), ini_(ini)
{
    CatTreeForm = this;
    setObjectName(QStringLiteral("CatTreeForm"));
    setWindowTitle(QStringLiteral("Cat Tree"));
    resize(800, 500);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(central);
    auto* left = new QWidget(Splitter1);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    CatTreeView = new QTreeWidget(left);
    CatTreeView->setObjectName(QStringLiteral("CatTreeView"));
    CatTreeView->setHeaderHidden(true);
    auto* dateGroup = new QGroupBox(QStringLiteral("List Date"), left);
    auto* dateLayout = new QVBoxLayout(dateGroup);
    ListDateBox = new QLabel(dateGroup);
    ListDateBox->setObjectName(QStringLiteral("ListDateBox"));
    dateLayout->addWidget(ListDateBox);
    leftLayout->addWidget(CatTreeView, 1);
    leftLayout->addWidget(dateGroup);
    left->setMinimumWidth(5);

    auto* right = new QWidget(Splitter1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    CatTreeListView = new QTreeWidget(right);
    CatTreeListView->setObjectName(QStringLiteral("CatTreeListView"));
    CatTreeListView->setRootIsDecorated(false);
    CatTreeListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CatTreeListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CatTreeListView->setHeaderLabels({QStringLiteral("  "), QStringLiteral("Code"), QStringLiteral("Category"),
                                      QStringLiteral("Description"), QStringLiteral("Size"), QStringLiteral("Date")});
    CatTreeListView->header()->setSectionsClickable(true);
    for (int c = 0; c < CatListColumns; ++c) {
        // Zero stands for "no width stored" and selects the scaled default. Whatever the source, a
        // column stays at least 3 pixels wide so that it can still be grabbed.
        const int stored = ini_ ? ini_->ReadInteger(CatTreeSection, "Column " + QByteArray::number(c), 0) : 0;
        CatTreeListView->setColumnWidth(
            c, std::max(3, stored > 0 ? stored : CatListDefaultWidths[c] * logicalDpiX() / 120));
    }
    GribPanel = new QWidget(right);
    GribPanel->setObjectName(QStringLiteral("GribPanel"));
    auto* gribLayout = new QVBoxLayout(GribPanel);
    gribLayout->setContentsMargins(0, 0, 0, 0);
    // The panel is empty until SelectNode first meets the grib files node and puts the map in it.
    // It shares its place with the list, and the two are not shown together.
    GribPanel->hide();
    LoggroveRequestBox = new QGroupBox(QStringLiteral("Request from Loggrove"), right);
    LoggroveRequestBox->setObjectName(QStringLiteral("LoggroveRequestBox"));
    auto* box = new QHBoxLayout(LoggroveRequestBox);
    box->addStretch();
    RequestButton = new QPushButton(QStringLiteral("Request"), LoggroveRequestBox);
    RequestButton->setObjectName(QStringLiteral("RequestButton"));
    RequestButton->hide();
    CloseButton3 = new QPushButton(QStringLiteral("Close"), LoggroveRequestBox);
    CloseButton3->setObjectName(QStringLiteral("CloseButton3"));
    box->addWidget(RequestButton);
    box->addWidget(CloseButton3);
    LoggroveRequestBox->hide();
    rightLayout->addWidget(CatTreeListView, 1);
    rightLayout->addWidget(GribPanel, 1);
    rightLayout->addWidget(LoggroveRequestBox);
    layout->addWidget(Splitter1);
    setCentralWidget(central);
    const int treeWidth = ini_ ? ini_->ReadInteger(CatTreeSection, "Tree Width", 140) : 140;
    Splitter1->setSizes({std::max(50, treeWidth), 600});

    // The item is null when the tree is emptied, as LoadTree does before each try; the last chosen
    // path is then kept.
    connect(CatTreeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            SelectNode(CatTreeNodePath(item));
    });
    connect(CatTreeListView, &QTreeWidget::itemSelectionChanged, this, &TCatTreeForm::CatTreeListViewSelectItem);
    connect(CatTreeListView, &QTreeWidget::itemDoubleClicked, this, &TCatTreeForm::RequestButtonClick);
    connect(CatTreeListView->header(), &QHeaderView::sectionClicked, this, &TCatTreeForm::CatTreeListViewColumnClick);
    connect(RequestButton, &QPushButton::clicked, this, &TCatTreeForm::RequestButtonClick);
    connect(CloseButton3, &QPushButton::clicked, this, &TCatTreeForm::close);

    // The tree file may still be being built: tried up to six times, a second apart.
    treeRetry_ = new QTimer(this);
    treeRetry_->setInterval(1000);
    connect(treeRetry_, &QTimer::timeout, this, [this] {
        // A successful load ends the tries before the counter is touched. If the window is already
        // on screen, the restore in showEvent ran on an unfinished tree and has to be repeated;
        // otherwise showEvent will still do it.
        if (LoadTree() || ++treeTries_ >= CatTreeTries) {
            treeRetry_->stop();
            if (shown_)
                RestoreViewState();
        }
    });
    treeTries_ = 1;
    if (!LoadTree())
        treeRetry_->start();
    // The window sees its keys before its controls.
    qApp->installEventFilter(this);
}

TCatTreeForm::~TCatTreeForm()
{
    // The application keeps the filter it was given, so it is taken off before the object starts
    // to come apart.
    qApp->removeEventFilter(this);
    // The map is a child of GribPanel and would otherwise go only with the base class's child
    // widgets, after this class's own members are gone.
    delete map_.data();
    if (CatTreeForm == this)
        CatTreeForm = nullptr;
}

TGribRequestMapForm* TCatTreeForm::GribMap() const
{
    return map_;
}

// Rebuilds the tree from lines whose leading tabs give the depth. The result tells whether the
// file was there with something in it, not whether any items were made.
bool TCatTreeForm::LoadTree()
{
    const QByteArray file = folder_ + ViewerCatalogTreeFileName;
    // Looked up before the reading: a file that appears in between gives false and so one more
    // try, rather than a tree taken as complete too early.
    const bool present = StoredFileExists(file, false) && GetStoredFileSize(file) > 0;
    CatTreeView->clear();
    // Entry i is the latest item at depth i, the chain of ancestors for the next line.
    QList<QTreeWidgetItem*> parents;
    for (const QByteArray& line : ReadViewerCatalogTree(folder_)) {
        int depth = 0;
        while (depth < line.size() && line[depth] == '\t')
            ++depth;
        const QString name = AnsiToUnicode(line.mid(depth).trimmed());
        if (name.isEmpty())
            continue;
        // A line can go at most one level below the one before it: three tabs straight after a
        // root item count as one.
        depth = std::min<int>(depth, int(parents.size()));
        // Drops the items at this depth and deeper, so that the last one left is the parent. After
        // A, tab B, two tabs C, a line with one tab cuts the chain to A.
        parents.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(CatTreeView, {name}) : new QTreeWidgetItem(parents.last(), {name});
        parents += item;
    }
    if (CatTreeView->topLevelItemCount() > 0)
        CatTreeView->topLevelItem(0)->setExpanded(true);
    return present;
}

// Follows the path name by name, ignoring case, and returns the deepest item reached, so a path
// whose end has vanished still gives its nearest ancestor. The result is null if even the first
// name is not found, as with an empty path. With expandAlong the items passed, the last included,
// are opened.
QTreeWidgetItem* TCatTreeForm::FindNode(const QByteArray& path, bool expandAlong) const
{
    const QByteArrayList names = path.split('\\');
    QTreeWidgetItem* at = nullptr;
    for (int level = 0; level < names.size(); ++level) {
        const QString name = AnsiToUnicode(names[level].trimmed());
        QTreeWidgetItem* found = nullptr;
        const int count = at ? at->childCount() : CatTreeView->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* child = at ? at->child(i) : CatTreeView->topLevelItem(i);
            if (child->text(0).compare(name, Qt::CaseInsensitive) == 0)
                found = child;
        }
        if (!found)
            return at;
        at = found;
        if (expandAlong)
            at->setExpanded(true);
    }
    return at;
}

// Sets the right-hand side for one of three kinds of node: outside Loggrove everything is hidden,
// the grib files node shows the map, and any other Loggrove node lists its entries.
void TCatTreeForm::SelectNode(const QByteArray& nodePath)
{
    node_ = nodePath;
    // A request made for the previous node must not outlast the change of node.
    request_.clear();
    RequestButton->hide();
    const bool loggrove = TextEquals(CatalogNodeSource(nodePath), "Loggrove");
    if (!loggrove) {
        CatTreeListView->clear();
        ListDateBox->clear();
        LoggroveRequestBox->hide();
        GribPanel->hide();
        CatTreeListView->hide();
        return;
    }
    if (IsCatalogGribFilesNode(nodePath)) {
        // Already on the map: it is left alone, with whatever the user has set in it.
        if (GribPanel->isVisibleTo(this))
            return;
        CatTreeListView->clear();
        ListDateBox->clear();
        CatTreeListView->hide();
        LoggroveRequestBox->show();
        // Made at the first visit and reused later, so the position and online state handed over
        // are those of that moment.
        if (!map_) {
            const TViewerPosition position = main_ ? main_->Start().Position : TViewerPosition();
            map_ = new TGribRequestMapForm(nullptr, ini_, main_ ? main_->OnlineStatus().State : int(osOffline),
                                           position.Latitude, position.Longitude);
            // The Qt::Widget flag turns the window into an ordinary child of the panel. Changing
            // the parent hides a widget, hence the show call below.
            map_->setParent(GribPanel, Qt::Widget);
            GribPanel->layout()->addWidget(map_);
        }
        GribPanel->show();
        map_->show();
        return;
    }
    CatTreeListView->clear();
    TCatalogListing listing;
    ListCatalogNode(nodePath, listing);
    ListDateBox->setText(AnsiToUnicode(listing.DateText));
    for (const TCatalogRow& row : listing.Rows)
        new QTreeWidgetItem(CatTreeListView, {QString(), AnsiToUnicode(row.Code), AnsiToUnicode(row.SubCategory),
                                              AnsiToUnicode(row.Description), AnsiToUnicode(row.Size),
                                              AnsiToUnicode(row.Date)});
    // A hidden "Category" column keeps its width for when it is shown again.
    if (!listing.HasSubCategory && !CatTreeListView->isColumnHidden(CatCategoryColumn))
        categoryWidth_ = CatTreeListView->columnWidth(CatCategoryColumn);
    // Hidden after its width has been noted, since a hidden column reports a width of zero.
    CatTreeListView->setColumnHidden(CatCategoryColumn, !listing.HasSubCategory);
    if (listing.HasSubCategory && categoryWidth_ > 0)
        CatTreeListView->setColumnWidth(CatCategoryColumn, categoryWidth_);
    // Shown before a row is selected below, because CatTreeListViewSelectItem brings up the
    // Request button only when this box is visible.
    LoggroveRequestBox->show();
    GribPanel->hide();
    CatTreeListView->show();
    if (CatTreeListView->topLevelItemCount() > 0)
        CatTreeListView->setCurrentItem(CatTreeListView->topLevelItem(0));
}

void TCatTreeForm::CatTreeListViewSelectItem()
{
    RequestButton->setVisible(LoggroveRequestBox->isVisibleTo(this) && CatTreeListView->currentItem());
}

// A second click on the same header reverses the order; another header starts its own.
void TCatTreeForm::CatTreeListViewColumnClick(int column)
{
    if (column == sortColumn_) {
        sortDirection_ = -sortDirection_;
    } else {
        sortColumn_ = column;
        sortDirection_ = column == 4 ? -1 : 1;  // "Size" starts descending
    }
    // Taking the rows out loses the current one. The items are not deleted, so this pointer still
    // holds when they are put back.
    QTreeWidgetItem* selected = CatTreeListView->currentItem();
    QList<QTreeWidgetItem*> rows;
    while (CatTreeListView->topLevelItemCount() > 0)
        rows += CatTreeListView->takeTopLevelItem(0);
    const int sortColumn = sortColumn_, direction = sortDirection_;
    // Stable, so rows with equal cells keep the order of the previous sort: sorting by date and
    // then by category leaves the dates in order within a category.
    std::stable_sort(rows.begin(), rows.end(), [sortColumn, direction](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareCatalogCells(UnicodeToAnsi(a->text(sortColumn)), UnicodeToAnsi(b->text(sortColumn)), direction) < 0;
    });
    CatTreeListView->addTopLevelItems(rows);
    if (selected) {
        CatTreeListView->setCurrentItem(selected);
        CatTreeListView->scrollToItem(selected);
    }
}

// Serves both the button and a double click on a row. With a listed Loggrove row it stores the
// request text and notifies the main window; in any other case it just closes the window.
void TCatTreeForm::RequestButtonClick()
{
    const QTreeWidgetItem* row = CatTreeListView->currentItem();
    if (row && CatTreeListView->isVisibleTo(this) && TextEquals(CatalogNodeSource(node_), "Loggrove") &&
        !IsCatalogGribFilesNode(node_)) {
        TFetchIdentity identity;
        if (main_)
            identity = main_->OnlineStatus().Identity;
        // Column 1 is the code, which identifies the entry to be fetched.
        request_ = CatalogFetchRequestText(UnicodeToAnsi(row->text(1)), identity);
        if (main_)
            main_->PostViewerMessage(TViewerMessage::SendRequest);
        return;  // the main window takes the request and closes the window
    }
    close();
}

// Returns true when the key is used up. Escape closes the window even while the map is showing;
// other keys go to the map, first as a key press and, if not taken, as typed input.
bool TCatTreeForm::FormKeyDown(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    if (!map_ || !GribPanel->isVisible())
        return false;
    return map_->FormKeyDown(event) || map_->FormKeyPress(event);
}

bool TCatTreeForm::FormKeyUp(QKeyEvent* event)
{
    return map_ && GribPanel->isVisible() && map_->FormKeyUp(event);
}

// Installed on the application, so events for other windows pass through here too and are let go.
// Returning true keeps the key from the control it was meant for.
bool TCatTreeForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !(widget == this || isAncestorOf(widget)) || !isVisible())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return event->type() == QEvent::KeyPress ? FormKeyDown(key) : FormKeyUp(key);
}

void TCatTreeForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (shown_)
        return;
    // The saved view is restored at the first show only, so hiding and showing again keeps what
    // the user has done since. The retry timer reads the same flag.
    shown_ = true;
    RestoreViewState();
}

void TCatTreeForm::SaveViewState()
{
    if (!ini_)
        return;
    ini_->WriteInteger(CatTreeSection, "Tree Width", Splitter1->sizes().value(0));
    ini_->WriteString(CatTreeSection, "Selected Node", node_);
    // Goes by the name, in any case, so it also covers nodes other than the one that opens the
    // map.
    const bool grib = node_.toLower().contains("grib");
    ini_->WriteString(CatTreeSection, grib ? "Last Grib Node" : "Last Text Node", node_);
    const QTreeWidgetItem* top = CatTreeView->itemAt(0, 0);
    const QByteArray topPath = top ? CatTreeNodePath(top) : QByteArray();
    ini_->WriteString(CatTreeSection, "Top Item", topPath);
    QByteArrayList expanded;
    // The walk starts below the first root, so the root itself is not in the list; LoadTree
    // expands it anyway.
    if (CatTreeView->topLevelItemCount() > 0)
        CollectExpanded(CatTreeView->topLevelItem(0), expanded);
    ini_->WriteString(CatTreeSection, "Expansion", expanded.join(','));
    // The text view's own keys stay untouched while a grib node is selected, so the last text
    // state survives.
    if (!grib) {
        ini_->WriteString(CatTreeSection, "Text Top Item", topPath);
        ini_->WriteString(CatTreeSection, "Text Expansion", expanded.join(','));
    }
    const QTreeWidgetItem* row = CatTreeListView->currentItem();
    // Stored by code and not by row number, so the row can be found again after another sort or in
    // a changed list.
    ini_->WriteString(CatTreeSection, "Selected Line", row ? UnicodeToAnsi(row->text(1)) : QByteArray());
    QTreeWidgetItem* topRow = CatTreeListView->itemAt(0, 0);
    ini_->WriteInteger(CatTreeSection, "Top Line", topRow ? CatTreeListView->indexOfTopLevelItem(topRow) : 0);
    for (int c = 0; c < CatListColumns; ++c) {
        const bool hidden = CatTreeListView->isColumnHidden(c);
        // A hidden category column would be stored as zero, which the constructor takes as no
        // width; the noted width is written in its place.
        ini_->WriteInteger(CatTreeSection, "Column " + QByteArray::number(c),
                           hidden && c == CatCategoryColumn && categoryWidth_ > 0 ? categoryWidth_
                                                                                  : CatTreeListView->columnWidth(c));
    }
}

// The order matters: expanding comes first, then selecting the node, which fills the list through
// SelectNode, and only then can a row be chosen and scrolled to.
void TCatTreeForm::RestoreViewState()
{
    if (!ini_)
        return;
    for (const QByteArray& path : ini_->ReadString(CatTreeSection, "Expansion", "Catalogs\\loggrove").split(','))
        if (!path.trimmed().isEmpty())
            FindNode(path.trimmed(), true);
    if (QTreeWidgetItem* node = FindNode(ini_->ReadString(CatTreeSection, "Selected Node", "Catalogs\\Loggrove"), false))
        CatTreeView->setCurrentItem(node);
    // Scrolled after the selection, because making an item current can itself move the view.
    if (QTreeWidgetItem* top = FindNode(ini_->ReadString(CatTreeSection, "Top Item", {}), false))
        CatTreeView->scrollToItem(top, QAbstractItemView::PositionAtTop);
    // With no stored code, the first row, chosen by SelectNode, stays selected.
    const QByteArray line = ini_->ReadString(CatTreeSection, "Selected Line", {});
    for (int i = 0; i < CatTreeListView->topLevelItemCount() && !line.isEmpty(); ++i) {
        QTreeWidgetItem* row = CatTreeListView->topLevelItem(i);
        if (UnicodeToAnsi(row->text(1)).compare(line, Qt::CaseInsensitive) == 0) {
            CatTreeListView->setCurrentItem(row);
            break;
        }
    }
    const int count = CatTreeListView->topLevelItemCount();
    if (count > 0) {
        const int topLine = std::clamp(ini_->ReadInteger(CatTreeSection, "Top Line", 0), 0, count - 1);
        CatTreeListView->scrollToItem(CatTreeListView->topLevelItem(topLine), QAbstractItemView::PositionAtTop);
    }
}

void TCatTreeForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    // The base class may refuse the close, and a second close event must not save or report again.
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    treeRetry_->stop();
    // Saved while the widgets still hold their state, and before the map is closed.
    SaveViewState();
    if (map_)
        map_->close();
    if (CatTreeForm == this)
        CatTreeForm = nullptr;
    if (main_)
        main_->CatalogWindowClosed();
    // Deleted later and not at once, since this runs inside the window's own event and perhaps
    // inside the click of its Close button.
    deleteLater();
}

} // namespace tovimar

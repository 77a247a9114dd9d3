/*
 * Shows the catalog tree in a window where picking a node lists its bulletins and the boxes below
 * schedule requests for them. A selection runs through NodeChanged to FillList, which loads the
 * catalog file and fills the rows, then ShowRowSchedule copies the current row's schedule into the
 * boxes. User edits go the other way through StoreAndRequest, which stores the row, asks for the
 * request and saves the catalog. Both directions share the updating_ counter: code that changes
 * widgets raises it, so that the resulting signals are not taken for user edits. One tree node
 * replaces the list with an embedded map that posts its own requests.
 */
#include "CatTreeForm.h"

#include "BvDialogs.h"
#include "CatalogFiles.h"
#include "CatalogTree.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "Event.h"
#include "FileIO.h"
#include "Folders.h"
#include "GribParamForm.h"
#include "GribRequestForm.h"
#include "GribRequestWindow.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

// A QPointer turns null by itself once the form is deleted, and WA_DeleteOnClose deletes it on
// closing, so test it before use.
QPointer<TCatTreeForm> CatTreeForm;

namespace {

// Both indexes must match the order of the header labels set in the constructor. Other methods use
// literal columns, such as 0 for the schedule and tick and 1 for the code.
constexpr int CatTreeCategoryColumn = 2;
constexpr int CatTreeSizeColumn = 4;

QByteArray CatTreeText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// Walks from the node up to its top-level parent and prepends each name, so the root comes first:
// a node X under WL2K under Root gives "Root\WL2K\X". A null item gives an empty path, which
// callers rely on when nothing is selected.
QByteArray CatTreeItemPath(const QTreeWidgetItem* item)
{
    QByteArrayList parts;
    for (; item; item = item->parent())
        parts.prepend(UnicodeToAnsi(item->text(0)));
    return parts.join('\\');
}

// Counts the node itself too: a top-level node gives 1, its child 2, and null 0.
int CatTreeLevels(const QTreeWidgetItem* item)
{
    int levels = 0;
    for (; item; item = item->parent())
        ++levels;
    return levels;
}

// Goes down only through expanded nodes, so an open node below a collapsed one is not recorded.
// The root's own path is left out, but its children are still visited.
void CatTreeCollectExpanded(const QTreeWidgetItem* item, bool root, QByteArrayList& paths)
{
    if (!item->isExpanded())
        return;
    if (!root)
        paths.append(CatTreeItemPath(item));
    for (int i = 0; i < item->childCount(); ++i)
        CatTreeCollectExpanded(item->child(i), false, paths);
}

void CatTreeSetIcon(QTreeWidgetItem* item, const QStyle* style)
{
    item->setIcon(0, style->standardIcon(item->isExpanded() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon));
}


} // namespace

// Builds the widgets first, then connects their signals, and loads the tree last. The start mode
// is just kept here; RestoreViewState uses it when the window is first shown.
TCatTreeForm::TCatTreeForm(QWidget* owner, const QByteArray& startMode) : TForm2(owner, false, false)
{
    setObjectName(QStringLiteral("CatTreeForm"));
    setWindowTitle(QStringLiteral("Cat Tree"));
    setAttribute(Qt::WA_DeleteOnClose);
    startMode_ = startMode;
    TidyCatalogSubscriptions(UserRootPath);

    Splitter1 = new QSplitter(this);
    Splitter1->setChildrenCollapsible(false);
    auto* left = new QWidget(Splitter1);
    left->setMinimumWidth(5);
    auto* leftLayout = new QVBoxLayout(left);
    CatTreeView = new QTreeWidget(left);
    CatTreeView->setHeaderHidden(true);
    leftLayout->addWidget(CatTreeView, 1);
    auto* dateGroup = new QGroupBox(QStringLiteral("List Date"), left);
    auto* dateLayout = new QVBoxLayout(dateGroup);
    ListDateBox = new QLabel(dateGroup);
    dateLayout->addWidget(ListDateBox);
    leftLayout->addWidget(dateGroup);

    auto* right = new QWidget(Splitter1);
    auto* rightLayout = new QVBoxLayout(right);
    CatTreeListView = new QTreeWidget(right);
    CatTreeListView->setRootIsDecorated(false);
    CatTreeListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CatTreeListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CatTreeListView->setHeaderLabels({QStringLiteral("Request"), QStringLiteral("Code"), QStringLiteral("Category"),
                                      QStringLiteral("Description"), QStringLiteral("Size"), QStringLiteral("Date")});
    CatTreeListView->header()->setStretchLastSection(false);
    CatTreeListView->header()->setSectionsClickable(true);
    rightLayout->addWidget(CatTreeListView, 1);
    GribPanel = new QWidget(right);
    auto* gribLayout = new QVBoxLayout(GribPanel);
    gribLayout->setContentsMargins(0, 0, 0, 0);
    GribPanel->hide();
    rightLayout->addWidget(GribPanel, 1);

    WL2KRequestBox = new QGroupBox(QStringLiteral("Request the selected bulletin:"), right);
    auto* wl = new QHBoxLayout(WL2KRequestBox);
    WL2KOnceButton = new QRadioButton(QStringLiteral("Once"), WL2KRequestBox);
    WL2KEveryButton = new QRadioButton(QStringLiteral("Request every"), WL2KRequestBox);
    WL2KIntervalBox = new QLineEdit(QStringLiteral("24"), WL2KRequestBox);
    auto* unitBox = new QWidget(WL2KRequestBox);  // its own exclusive group
    auto* units = new QVBoxLayout(unitBox);
    WL2KHoursButton = new QRadioButton(QStringLiteral("hours"), unitBox);
    WL2KDaysButton = new QRadioButton(QStringLiteral("days"), unitBox);
    units->addWidget(WL2KHoursButton);
    units->addWidget(WL2KDaysButton);
    WL2KTimeBox = new QComboBox(WL2KRequestBox);
    WL2KTimeBox->setEditable(true);
    // The box is editable, so these four times are suggestions and other text can be typed.
    for (const char* t : {"00:00", "06:00", "12:00", "18:00"})
        WL2KTimeBox->addItem(QLatin1StringView(t));
    CloseButton1 = new QPushButton(QStringLiteral("Close"), WL2KRequestBox);
    for (QWidget* w : std::initializer_list<QWidget*>{WL2KOnceButton, WL2KEveryButton, WL2KIntervalBox, unitBox})
        wl->addWidget(w);
    wl->addWidget(new QLabel(QStringLiteral("at"), WL2KRequestBox));
    wl->addWidget(WL2KTimeBox);
    wl->addWidget(new QLabel(QStringLiteral("UTC"), WL2KRequestBox));
    wl->addWidget(CloseButton1);
    rightLayout->addWidget(WL2KRequestBox);

    LoggroveRequestBox = new QGroupBox(QStringLiteral("Request from Loggrove"), right);
    auto* lg = new QGridLayout(LoggroveRequestBox);
    LoggroveSendRadioButton = new QRadioButton(QStringLiteral("Request (to be sent once)"), LoggroveRequestBox);
    LoggroveSubscribeRadioButton = new QRadioButton(QStringLiteral("Subscribe for"), LoggroveRequestBox);
    LoggroveSubDaysBox = new QLineEdit(QStringLiteral("14"), LoggroveRequestBox);
    LoggroveSubIntervalBox = new QLineEdit(QStringLiteral("24"), LoggroveRequestBox);
    LoggroveSubTimeBox = new QLineEdit(QStringLiteral("00:00"), LoggroveRequestBox);
    CloseButton3 = new QPushButton(QStringLiteral("Close"), LoggroveRequestBox);
    lg->addWidget(LoggroveSendRadioButton, 0, 0, 1, 3);
    lg->addWidget(LoggroveSubscribeRadioButton, 1, 0);
    lg->addWidget(LoggroveSubDaysBox, 1, 1);
    lg->addWidget(new QLabel(QStringLiteral("days, to be sent every "), LoggroveRequestBox), 1, 2);
    lg->addWidget(LoggroveSubIntervalBox, 1, 3);
    lg->addWidget(new QLabel(QStringLiteral("hours at"), LoggroveRequestBox), 1, 4);
    lg->addWidget(LoggroveSubTimeBox, 1, 5);
    lg->addWidget(new QLabel(QStringLiteral("UTC"), LoggroveRequestBox), 1, 6);
    lg->addWidget(CloseButton3, 0, 6);
    rightLayout->addWidget(LoggroveRequestBox);
    setCentralWidget(Splitter1);

    // Falls back to 96 dpi if the screen reports none. These widths are also the defaults that
    // ApplyColumnWidths passes along for each catalog it loads.
    defaultWidths_ = DefaultCatalogColumnWidths(logicalDpiX() > 0 ? logicalDpiX() : 96);
    for (int i = 0; i < defaultWidths_.size(); ++i)
        CatTreeListView->setColumnWidth(i, defaultWidths_.at(i));
    // The stored tree width is raised to at least 50, and 140 is used without a settings file. The
    // right side gets the rest but asks for at least 200: a 640 wide window with a 140 tree gives
    // it 500.
    const int treeWidth = UserIni ? std::max(50, UserIni->ReadInteger(CatTreeSectionName, "Tree Width", 140)) : 140;
    Splitter1->setSizes({treeWidth, std::max(200, width() - treeWidth)});

    // The signals are connected after the boxes got their first texts, so filling them above
    // stores nothing.
    connect(CatTreeView, &QTreeWidget::currentItemChanged, this, [this] { NodeChanged(); });
    connect(CatTreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { CatTreeSetIcon(item, style()); });
    connect(CatTreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { CatTreeSetIcon(item, style()); });
    connect(CatTreeListView, &QTreeWidget::currentItemChanged, this, [this] {
        if (updating_ == 0)
            ShowRowSchedule();
    });
    connect(CatTreeListView->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    // Reacts to the tick in column 0. The handler also fires when the code itself changes a row's
    // text or tick, and updating_ and inTick_ filter those calls out.
    connect(CatTreeListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (updating_ > 0 || inTick_ || column != 0)
            return;
        SetRowTicked(UnicodeToAnsi(item->text(1)), item->checkState(0) == Qt::Checked);
    });
    connect(WL2KOnceButton, &QRadioButton::clicked, this, [this] { StoreAndRequest(); });
    // Uses clicked, which setChecked does not emit, so buttons set by ShowRowSchedule do not come
    // back here. Blank boxes get a usable default of 24 hours at 00:00 first, under the guard, so
    // that one store follows instead of one per changed box.
    connect(WL2KEveryButton, &QRadioButton::clicked, this, [this] {
        ++updating_;
        if (WL2KIntervalBox->text().trimmed().isEmpty()) {
            WL2KIntervalBox->setText(QStringLiteral("24"));
            WL2KHoursButton->setChecked(true);
        }
        if (WL2KTimeBox->currentText().trimmed().isEmpty())
            WL2KTimeBox->setCurrentText(QStringLiteral("00:00"));
        --updating_;
        StoreAndRequest();
    });
    for (QRadioButton* b : {WL2KHoursButton, WL2KDaysButton})
        connect(b, &QRadioButton::clicked, this, [this] { StoreAndRequest(); });
    connect(WL2KIntervalBox, &QLineEdit::editingFinished, this, [this] { StoreAndRequest(); });
    connect(WL2KTimeBox, &QComboBox::currentTextChanged, this, [this] { StoreAndRequest(); });
    // While the map shows, this box just holds options that PostGribRequest reads later, so there
    // is no row to store. isVisibleTo(this) is used because it also answers correctly before the
    // window itself is on screen.
    connect(LoggroveSendRadioButton, &QRadioButton::clicked, this, [this] {
        if (!GribPanel->isVisibleTo(this))
            StoreAndRequest();
    });
    connect(LoggroveSubscribeRadioButton, &QRadioButton::clicked, this, [this] {
        ++updating_;
        if (LoggroveSubDaysBox->text().trimmed().isEmpty())
            LoggroveSubDaysBox->setText(QStringLiteral("14"));
        if (LoggroveSubIntervalBox->text().trimmed().isEmpty())
            LoggroveSubIntervalBox->setText(QStringLiteral("24"));
        // Unlike the two boxes above, the time is overwritten on each click: 06:00 for map
        // requests, 00:00 for catalog rows.
        LoggroveSubTimeBox->setText(GribPanel->isVisibleTo(this) ? QStringLiteral("06:00") : QStringLiteral("00:00"));
        --updating_;
        if (!GribPanel->isVisibleTo(this))
            StoreAndRequest();
    });
    // editingFinished fires on Enter and when the box loses focus, so a half-typed number is not
    // stored.
    for (QLineEdit* box : {LoggroveSubDaysBox, LoggroveSubIntervalBox, LoggroveSubTimeBox})
        connect(box, &QLineEdit::editingFinished, this, [this] {
            if (!GribPanel->isVisibleTo(this))
                StoreAndRequest();
        });
    for (QPushButton* b : {CloseButton1, CloseButton3})
        connect(b, &QPushButton::clicked, this, &QWidget::close);

    // The map's requests go through this window's Loggrove box while it is open.
    SetGribRequestPoster([this](const QByteArray& line) { return PostGribRequest(line); });

    // A rebuilt tree is read again; the tree file and a catalog that could not be read are tried
    // again here, once a second, never in a loop on the window's thread.
    treeWatch_ = new QTimer(this);
    // The interval is set here, but the timer is started by the first showEvent and stopped by
    // closeEvent.
    treeWatch_->setInterval(1000);
    connect(treeWatch_, &QTimer::timeout, this, [this] {
        // A tick does at most one of three things, in this order: reload a changed tree, retry the
        // tree file, retry a pending catalog. The event is reset before the reload, so a change
        // signalled during the reload stays set for the next tick.
        if (CatalogTreeChanged().IsSet()) {
            CatalogTreeChanged().ResetEvent();
            treeRetries_ = 0;
            ReloadTree();
        } else if (treeRetries_ > 0) {
            --treeRetries_;
            QByteArrayList lines;
            // The file is read here just to see whether it has lines yet. ReloadTree reads it
            // again, and the current view is left alone until that can succeed.
            if (ReadFileToStrings(UserRootPath + CatalogTreeFileName, &lines) && !lines.isEmpty()) {
                treeRetries_ = 0;
                ReloadTree();
            }
        } else if (!pendingFile_.isEmpty()) {
            FillList(pendingFile_, pendingSubPath_);
        }
    });

    LoadTree(true);
    // Installed on the application, not on this window, because keys go to the focused child
    // widget first. eventFilter has to sort out events of other windows itself.
    qApp->installEventFilter(this);
}

// The child widgets still exist here, since the QWidget base deletes them later; SaveLoadedCatalog
// needs the list to read its column widths. The poster holds this pointer, so it must be cleared
// before the form is gone.
TCatTreeForm::~TCatTreeForm()
{
    qApp->removeEventFilter(this);
    SetGribRequestPoster({});
    SaveLoadedCatalog();
}

// Rebuilds the tree from a text file with one node per line, where the number of leading tabs is
// the depth. With fallback set, an unreadable or empty file gives a lone root node and starts the
// retries. Without it, existing nodes are kept.
void TCatTreeForm::LoadTree(bool fallback)
{
    QByteArrayList lines;
    const QByteArray file = UserRootPath + CatalogTreeFileName;
    const bool read = ReadFileToStrings(file, &lines) && !lines.isEmpty();
    if (!read) {
        if (!fallback && CatTreeView->topLevelItemCount() > 0)
            return;  // a reload keeps the nodes it has
        if (fallback)
            treeRetries_ = 5;  // tried again by the watch timer, once a second
        lines = {CatalogTreeRootName};
    }
    // Clearing the tree changes the current item, and the guard keeps NodeChanged from running on
    // a half-built tree.
    ++updating_;
    CatTreeView->clear();
    QList<QTreeWidgetItem*> stack;
    for (const QByteArray& line : lines) {
        if (TrimBlanks(line).isEmpty())
            continue;
        int depth = 0;
        while (depth < line.size() && line.at(depth) == '\t')
            ++depth;
        // stack holds the path from the root to the last node added, so its size is the greatest
        // depth that has a parent. A line with three tabs right after the root is cut to depth 1
        // and becomes the root's child.
        depth = qMin(depth, int(stack.size()));
        // Drops the nodes at this depth and deeper, which leaves the new node's parent last. After
        // lines at depths 0, 1 and 2, a line at depth 1 cuts the stack to the root alone.
        stack.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(CatTreeView) : new QTreeWidgetItem(stack.last());
        item->setText(0, AnsiToUnicode(TrimBlanks(line)));
        CatTreeSetIcon(item, style());
        stack.append(item);
    }
    if (CatTreeView->topLevelItemCount() > 0)
        CatTreeView->topLevelItem(0)->setExpanded(true);
    --updating_;
}

// The order matters: the view state must be taken before LoadTree deletes the nodes, and the
// catalog must be dropped before RestoreViewState, whose node selection then makes FillList load
// the file anew.
void TCatTreeForm::ReloadTree()
{
    SaveViewState();
    LoadTree(false);
    Catalog = TBrowserCatalog();  // read again: the update thread may have merged into it
    RestoreViewState();
}

// Matches one path part per level, starting at the top-level nodes, and takes the first child
// whose name fits. As soon as a level has no match the result is null, not the deepest node found.
QTreeWidgetItem* TCatTreeForm::FindNode(const QByteArray& path) const
{
    const QByteArrayList parts = path.split('\\');
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < CatTreeView->topLevelItemCount() && !item; ++i)
        if (TextEquals(UnicodeToAnsi(CatTreeView->topLevelItem(i)->text(0)), parts.value(0)))
            item = CatTreeView->topLevelItem(i);
    for (int level = 1; item && level < parts.size(); ++level) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (TextEquals(UnicodeToAnsi(item->child(i)->text(0)), parts[level]))
                next = item->child(i);
        item = next;
    }
    return item;
}

// Opens the parents so that the node can be seen and returns false for an unknown path. The list
// is filled as a side effect, through NodeChanged.
bool TCatTreeForm::SelectNode(const QByteArray& path)
{
    QTreeWidgetItem* item = FindNode(path);
    if (!item)
        return false;
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    // Setting the item that is already current emits no signal, so NodeChanged is called directly
    // to refresh the list.
    if (CatTreeView->currentItem() == item)
        NodeChanged();
    else
        CatTreeView->setCurrentItem(item);
    return true;
}

TGribRequestForm* TCatTreeForm::GribMap() const
{
    return gribMap_;
}

QByteArray TCatTreeForm::SelectedNodePath() const
{
    return CatTreeItemPath(CatTreeView->currentItem());
}

// The second path part names the source, so "Root\WL2K\X" gives "WL2K". On the root, or with
// nothing selected, the result is empty.
QByteArray TCatTreeForm::Source() const
{
    return SelectedNodePath().split('\\').value(1);
}

// Chooses what the right side shows for the current node: the map, a list with the request box of
// its source, or nothing. The list and any pending catalog retry of the previous node are dropped
// first.
void TCatTreeForm::NodeChanged()
{
    if (updating_ > 0)
        return;
    CatTreeListView->clear();
    ListDateBox->clear();
    pendingFile_.clear();
    const QTreeWidgetItem* node = CatTreeView->currentItem();
    const QByteArray path = CatTreeItemPath(node);
    const QByteArrayList parts = path.split('\\');
    const QByteArray source = parts.value(1);
    const bool loggrove = TextEquals(source, "Loggrove");
    const bool wl2k = TextEquals(source, "WL2K");
    if (loggrove && TextEquals(parts.value(2), "Grib files")) {
        // A panel that already shows is left alone, because ShowGribPanel would set the request
        // choice back to sending once.
        if (!GribPanel->isVisibleTo(this))
            ShowGribPanel();
        return;
    }
    GribPanel->setVisible(false);
    CatTreeListView->setVisible(loggrove || wl2k);
    LoggroveRequestBox->setVisible(loggrove);
    WL2KRequestBox->setVisible(wl2k);
    // The Loggrove node has a list of its own, but WL2K needs a node below it: "Root\WL2K" has two
    // parts and shows an empty list, "Root\WL2K\X" has three and is filled.
    if (!(loggrove || (wl2k && parts.size() > 2))) {
        ShowRowSchedule();
        return;
    }
    QByteArray category;
    const QByteArray file = CatalogFileForNode(path, CatTreeLevels(node), &category);
    if (file.isEmpty()) {
        ShowRowSchedule();
        return;
    }
    // The category is wrapped in backslashes as a path inside the catalog: category A becomes
    // "\A\", and no category becomes "\" alone.
    FillList(file, category.isEmpty() ? QByteArray("\\") : "\\" + category + "\\");
}

void TCatTreeForm::ShowGribPanel()
{
    // Taken before the panel is shown, since the splitter may squeeze the tree as soon as the
    // right side changes.
    const int treeWidth = Splitter1->sizes().value(0);
    CatTreeListView->setVisible(false);
    WL2KRequestBox->setVisible(false);
    LoggroveRequestBox->setVisible(true);
    GribPanel->setVisible(true);
    // The map is created when its node is first picked and then kept hidden, so returning to the
    // node finds the same map.
    if (!gribMap_) {
        gribMap_ = new TGribRequestForm(GribPanel);
        gribMap_->setWindowFlags(Qt::Widget);  // no border: a part of this window
        GribPanel->layout()->addWidget(gribMap_);
    }
    ++updating_;
    // ShowRowSchedule may have disabled and unchecked these controls for want of a row. The map
    // needs them without one, because PostGribRequest reads its options from them.
    LoggroveSendRadioButton->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{LoggroveSendRadioButton, LoggroveSubscribeRadioButton,
                                                      LoggroveSubDaysBox, LoggroveSubIntervalBox, LoggroveSubTimeBox})
        w->setEnabled(true);
    --updating_;
    gribMap_->show();
    // The map needs more room than the list: the window grows by what is missing, else the
    // splitter squeezes the tree out of sight. The map settles its size after it is shown.
    if (Splitter1->isVisible() && treeWidth > 0) {
        // Runs once control is back in the event loop. Another node may have been picked by then,
        // hence the visibility test. With this form as context, Qt drops the call if the form is
        // deleted first.
        QTimer::singleShot(0, this, [this, treeWidth] {
            if (!GribPanel->isVisible())
                return;
            const int handle = Splitter1->handleWidth();
            // For example, a 140 wide tree, a 5 wide handle and a right side that needs 900 in an
            // 800 wide splitter give 140 + 5 + 900 - 800 = 245, so the window grows by 245. With
            // room to spare the value is negative and the window keeps its size.
            const int missing = treeWidth + handle + Splitter1->widget(1)->minimumSizeHint().width() - Splitter1->width();
            if (missing > 0)
                resize(width() + missing, height());
            Splitter1->setSizes({treeWidth, std::max(0, Splitter1->width() - treeWidth - handle)});
        });
    }
    // During the first show the view is restored while shown_ is still false, and showEvent draws
    // the map itself afterwards. This avoids drawing it twice.
    if (shown_)
        gribMap_->RedrawImage();
}

// Loads the file if it is not the one in memory and lists the rows under subPath. Nodes that share
// a file are served from the loaded catalog, without reading it again.
void TCatTreeForm::FillList(const QByteArray& file, const QByteArray& subPath)
{
    if (Catalog.Path != file) {
        // Must come before Load, which replaces the catalog in memory along with the column widths
        // that belong to it.
        SaveLoadedCatalog();
        if (!Catalog.Load(file)) {
            Catalog = TBrowserCatalog();
            // Remembered for treeWatch_, which calls this method again once a second until the
            // load succeeds or another node is picked.
            pendingFile_ = file;
            pendingSubPath_ = subPath;
            ListDateBox->setText(QStringLiteral("Catalog cannot be read yet"));
            return;
        }
        ApplyColumnWidths();
    }
    pendingFile_.clear();
    // Filling the rows emits itemChanged and currentItemChanged. Without the guard, each ticked
    // row would look like a user's tick and be stored and requested.
    ++updating_;
    CatTreeListView->clear();
    bool anySub = false;
    for (const TCatalogRow& row : CatalogRowsForNode(Catalog, subPath, &anySub)) {
        auto* item = new QTreeWidgetItem(CatTreeListView);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.Ticked ? Qt::Checked : Qt::Unchecked);
        item->setText(0, AnsiToUnicode(row.Schedule));
        item->setText(1, AnsiToUnicode(row.Code));
        item->setText(2, AnsiToUnicode(row.SubCategory));
        item->setText(3, AnsiToUnicode(row.Description));
        item->setText(4, AnsiToUnicode(row.Size));
        item->setText(5, AnsiToUnicode(row.Date));
    }
    // The Category column appears just when CatalogRowsForNode reports through anySub that it is
    // wanted.
    ShowCategoryColumn(anySub);
    ListDateBox->setText(AnsiToUnicode(Catalog.DateText));
    if (CatTreeListView->topLevelItemCount() > 0)
        CatTreeListView->setCurrentItem(CatTreeListView->topLevelItem(0));
    --updating_;
    // The selection above was made under the guard, so the boxes are brought up to date by hand.
    ShowRowSchedule();
}

// A width meant for the hidden Category column goes to categoryWidth_, and ShowCategoryColumn
// applies it when the column appears.
void TCatTreeForm::ApplyColumnWidths()
{
    const QList<int> widths = CatalogColumnWidths(Catalog, defaultWidths_);
    for (int i = 0; i < widths.size(); ++i) {
        if (i == CatTreeCategoryColumn && CatTreeListView->isColumnHidden(i))
            categoryWidth_ = widths.at(i);
        else
            CatTreeListView->setColumnWidth(i, widths.at(i));
    }
}

// Qt reports a hidden column's width as 0, so the remembered width stands in for it. Otherwise
// saving while the column is hidden would lose the user's setting.
QList<int> TCatTreeForm::ColumnWidths() const
{
    QList<int> widths;
    for (int i = 0; i < CatTreeListView->columnCount(); ++i)
        widths.append(i == CatTreeCategoryColumn && CatTreeListView->isColumnHidden(i) ? categoryWidth_
                                                                                       : CatTreeListView->columnWidth(i));
    return widths;
}

// Keeps the width in categoryWidth_ while the column is hidden. It must be read before hiding,
// after which Qt gives 0. If the state already fits, nothing changes.
void TCatTreeForm::ShowCategoryColumn(bool show)
{
    const bool hidden = CatTreeListView->isColumnHidden(CatTreeCategoryColumn);
    if (show && hidden) {
        CatTreeListView->setColumnHidden(CatTreeCategoryColumn, false);
        CatTreeListView->setColumnWidth(CatTreeCategoryColumn, std::max(3, categoryWidth_));
    } else if (!show && !hidden) {
        categoryWidth_ = CatTreeListView->columnWidth(CatTreeCategoryColumn);
        CatTreeListView->setColumnHidden(CatTreeCategoryColumn, true);
    }
}

// Called on leaving the window, switching catalogs, closing and after each stored row. It puts the
// current column widths into the catalog first, and does nothing if no catalog is loaded. A failed
// write is logged, without a dialog.
void TCatTreeForm::SaveLoadedCatalog()
{
    if (Catalog.Path.isEmpty())
        return;
    StoreCatalogColumnWidths(Catalog, ColumnWidths());
    if (!Catalog.Save())
        WriteDebugLog(1, "Catalog " + Catalog.Path + " could not be written");
}

void TCatTreeForm::SortByColumn(int column)
{
    if (column < 0 || column >= CatTreeListView->columnCount())
        return;
    if (column == sortColumn_) {
        // A second click on the same column reverses the order. A new column starts ascending,
        // except Size, which starts with the largest: its first click gives -1, the next one 1.
        sortDirection_ = -sortDirection_;
    } else {
        sortColumn_ = column;
        sortDirection_ = column == CatTreeSizeColumn ? -1 : 1;
    }
    ++updating_;
    // Taking the rows out moves the current item, so it is remembered here and set again after the
    // sort. The row objects themselves are moved, not recreated, and the pointer stays valid.
    QTreeWidgetItem* current = CatTreeListView->currentItem();
    QList<QTreeWidgetItem*> items;
    while (CatTreeListView->topLevelItemCount() > 0)
        items.append(CatTreeListView->takeTopLevelItem(0));
    const int c = sortColumn_, direction = sortDirection_;
    // The sort is stable and the direction goes into the comparison, so equal rows keep their
    // order: sorting by Date and then by Category leaves the dates in order within a category.
    std::stable_sort(items.begin(), items.end(), [c, direction](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return CompareCatalogListTexts(UnicodeToAnsi(a->text(c)), UnicodeToAnsi(b->text(c)), direction) < 0;
    });
    CatTreeListView->addTopLevelItems(items);
    CatTreeListView->header()->setSortIndicatorShown(true);
    CatTreeListView->header()->setSortIndicator(c, direction > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (current) {
        CatTreeListView->setCurrentItem(current);
        CatTreeListView->scrollToItem(current);
    }
    --updating_;
}

QTreeWidgetItem* TCatTreeForm::SelectedRow() const
{
    return CatTreeListView->currentItem();
}

// Translates the current row's schedule text into the state of both request boxes, whichever is
// visible. Without a row, or with the map in place of the list, the controls are disabled and
// cleared. It stores nothing itself.
void TCatTreeForm::ShowRowSchedule()
{
    ++updating_;
    const QTreeWidgetItem* row = CatTreeListView->isVisibleTo(this) || !GribPanel->isVisibleTo(this) ? SelectedRow()
                                                                                                      : nullptr;
    const bool have = row != nullptr;
    const QByteArray schedule = have ? UnicodeToAnsi(row->text(0)) : QByteArray();
    const bool ticked = have && row->checkState(0) == Qt::Checked;
    for (QWidget* w : std::initializer_list<QWidget*>{WL2KOnceButton, WL2KEveryButton, WL2KHoursButton, WL2KDaysButton,
                                                      WL2KTimeBox, WL2KIntervalBox, LoggroveSendRadioButton,
                                                      LoggroveSubscribeRadioButton, LoggroveSubDaysBox,
                                                      LoggroveSubIntervalBox, LoggroveSubTimeBox})
        w->setEnabled(have);
    for (QRadioButton* b : {WL2KOnceButton, WL2KEveryButton, LoggroveSendRadioButton, LoggroveSubscribeRadioButton}) {
        // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted
        // for a moment to reach a state with none chosen.
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    WL2KIntervalBox->clear();
    WL2KTimeBox->setCurrentText(QString());
    if (have) {
        // For "Every 24 hrs at 06:00" the words are 0 Every, 1 24, 2 hrs, 3 at and 4 06:00, which
        // gives an interval of 24, hours and the time 06:00. A unit other than hrs selects days.
        const QByteArrayList words = TrimBlanks(schedule).split(' ');
        if (schedule.startsWith("Once"))
            WL2KOnceButton->setChecked(true);
        else if (schedule.startsWith("Every")) {
            WL2KEveryButton->setChecked(true);
            WL2KIntervalBox->setText(AnsiToUnicode(words.value(1)));
            (words.value(2) == "hrs" ? WL2KHoursButton : WL2KDaysButton)->setChecked(true);
            if (words.value(3) == "at")
                WL2KTimeBox->setCurrentText(AnsiToUnicode(TrimBlanks(words.mid(4).join(' '))));
        }
        // Only the choice of button is restored for Loggrove, and just for a ticked row. Its days,
        // interval and time boxes keep what they last held.
        if (ticked && schedule.startsWith("Once"))
            LoggroveSendRadioButton->setChecked(true);
        else if (ticked && schedule.startsWith("Sub"))
            LoggroveSubscribeRadioButton->setChecked(true);
    }
    --updating_;
}

// Sets the tick of the first row with this code and makes it current, because StoreAndRequest
// works on the current row. An unknown code is ignored.
void TCatTreeForm::SetRowTicked(const QByteArray& code, bool ticked)
{
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < CatTreeListView->topLevelItemCount() && !row; ++i)
        if (TextEquals(UnicodeToAnsi(CatTreeListView->topLevelItem(i)->text(1)), code))
            row = CatTreeListView->topLevelItem(i);
    if (!row || inTick_)
        return;
    // Blocks the itemChanged handler, which would otherwise call this method again for the tick
    // set below.
    inTick_ = true;
    ++updating_;
    row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    CatTreeListView->setCurrentItem(row);
    --updating_;
    ShowRowSchedule();
    if (ticked) {
        // A newly ticked row starts as a single request, whatever the boxes held before. Both
        // sources' buttons are set, as StoreAndRequest reads those of the current source. This
        // must follow ShowRowSchedule, which resets them.
        WL2KOnceButton->setChecked(true);
        LoggroveSendRadioButton->setChecked(true);
    }
    inTick_ = false;
    StoreAndRequest();
}

// Turns the boxes into a schedule text for the current row, stores it, asks for the request and
// saves the catalog. An unticked row is stored with an empty schedule. It returns early during
// updates, without a row or catalog, and while the map shows.
void TCatTreeForm::StoreAndRequest()
{
    QTreeWidgetItem* row = SelectedRow();
    if (updating_ > 0 || !row || Catalog.Path.isEmpty() || GribPanel->isVisibleTo(this))
        return;
    // Stays raised until the end, also while a message dialog is open: a box that loses focus to
    // the dialog emits editingFinished, which would start a second store.
    ++updating_;
    const bool ticked = row->checkState(0) == Qt::Checked;
    const bool wl2k = TextEquals(Source(), "WL2K");
    QByteArray schedule;
    if (ticked && wl2k) {
        if (!WL2KOnceButton->isChecked() && !WL2KEveryButton->isChecked())
            WL2KOnceButton->setChecked(true);
        QByteArray interval = CatTreeText(WL2KIntervalBox), time = UnicodeToAnsi(WL2KTimeBox->currentText());
        bool hours = WL2KHoursButton->isChecked();
        schedule = Wl2kBoxSchedule(WL2KEveryButton->isChecked(), interval, hours, time);
        // The boxes take back the values as Wl2kBoxSchedule leaves them, so they agree with the
        // schedule just stored.
        WL2KIntervalBox->setText(AnsiToUnicode(interval));
        WL2KTimeBox->setCurrentText(AnsiToUnicode(time));
        (hours ? WL2KHoursButton : WL2KDaysButton)->setChecked(WL2KEveryButton->isChecked());
    } else if (ticked) {
        if (!LoggroveSendRadioButton->isChecked() && !LoggroveSubscribeRadioButton->isChecked())
            LoggroveSendRadioButton->setChecked(true);
        schedule = LoggroveBoxSchedule(LoggroveSubscribeRadioButton->isChecked(), CatTreeText(LoggroveSubDaysBox),
                                       CatTreeText(LoggroveSubIntervalBox), CatTreeText(LoggroveSubTimeBox));
    }
    const QByteArray code = UnicodeToAnsi(row->text(1));
    if (StoreCatalogRow(Catalog, code, ticked, schedule))
        row->setText(0, AnsiToUnicode(schedule));
    // shown_ is set at the end of the first showEvent, so nothing is requested while the window is
    // still being set up.
    if (shown_ && !RequestCatalogRow(Catalog, code))
        ShowMessageDialog(this, "The request for " + code + " could not be placed in the Outbox.", mtError, mbOK);
    SaveLoadedCatalog();
    --updating_;
}

// Posts one request line from the map, with the options of the Loggrove box. Returns false after
// telling the user why it failed, and true once it is placed.
bool TCatTreeForm::PostGribRequest(const QByteArray& requestLine)
{
    QByteArray error;
    if (!PostLoggroveGribRequest(requestLine, !LoggroveSubscribeRadioButton->isChecked(),
                                 CatTreeText(LoggroveSubDaysBox), CatTreeText(LoggroveSubIntervalBox),
                                 CatTreeText(LoggroveSubTimeBox), error)) {
        ShowMessageDialog(this, error.isEmpty() ? QByteArray("The request could not be placed in the Outbox.")
                                                : "The request was not placed: " + error,
                          mtError, mbOK);
        return false;
    }
    // The default is true, so the confirmation appears only if the setting is stored as false.
    // Ticking the check box in the dialog writes true and ends it.
    if (UserIni && !UserIni->ReadBool("Settings", "Inhibit grib-request confirmation", true)) {
        bool stop = false;
        ShowMessageDialogWithCheckBox(this,
                                      "A request message has been placed in the Outbox folder\r\n"
                                      "and will be sent on the next connection.",
                                      mtInformation, mbOK, mbAutomatic, mbAutomatic, 0, true, stop,
                                      "Stop showing this message");
        if (stop)
            UserIni->WriteBool("Settings", "Inhibit grib-request confirmation", true);
    }
    return true;
}

// Saves the present view first, so that the state read back for the new mode starts from what the
// user has now.
void TCatTreeForm::ChangeStartMode(const QByteArray& mode)
{
    SaveViewState();
    startMode_ = mode;
    RestoreViewState();
}

// Nodes are saved as name paths and the selected row by its code, not as pointers, so they can be
// found again after the tree and list are rebuilt.
void TCatTreeForm::SaveViewState()
{
    if (!UserIni)
        return;
    TCatTreeViewState state;
    const QList<int> sizes = Splitter1->sizes();
    state.TreeWidth = std::max(50, sizes.value(0, 140));
    state.SelectedNode = SelectedNodePath();
    // The item at point (1, 1) of the view is the topmost one visible. In an empty view it is
    // null, which gives an empty path.
    state.TopItem = CatTreeItemPath(CatTreeView->itemAt(QPoint(1, 1)));
    if (CatTreeView->topLevelItemCount() > 0)
        CatTreeCollectExpanded(CatTreeView->topLevelItem(0), true, state.Expansion);
    if (const QTreeWidgetItem* row = SelectedRow())
        state.SelectedLine = UnicodeToAnsi(row->text(1));
    if (const QTreeWidgetItem* top = CatTreeListView->itemAt(QPoint(1, 1)))
        state.TopLine = CatTreeListView->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(top));
    WriteCatTreeViewState(*UserIni, state);
}

void TCatTreeForm::RestoreViewState()
{
    // Stands in when there is no settings file, so the start mode is still evaluated.
    TIniFile2 scratch{QByteArray()};
    const TCatTreeViewState state = ReadCatTreeViewState(UserIni ? *UserIni : scratch, startMode_);
    ++updating_;
    for (const QByteArray& path : state.Expansion) {
        const QByteArrayList parts = path.split('\\');
        // Opens the path from the root down, one part more each time: "Root\WL2K" opens Root, then
        // Root\WL2K. Parts that no longer exist are skipped.
        for (int level = 1; level <= parts.size(); ++level)
            if (QTreeWidgetItem* item = FindNode(parts.mid(0, level).join('\\')))
                item->setExpanded(true);
    }
    --updating_;
    // Done after the guard is lowered, because NodeChanged must run here and fill the list before
    // its rows are counted below. If the saved node is gone and nothing is current, the first
    // top-level node is taken.
    if (!SelectNode(state.SelectedNode) && !CatTreeView->currentItem() && CatTreeView->topLevelItemCount() > 0)
        CatTreeView->setCurrentItem(CatTreeView->topLevelItem(0));
    if (QTreeWidgetItem* top = FindNode(state.TopItem))
        CatTreeView->scrollToItem(top, QAbstractItemView::PositionAtTop);
    const int rows = CatTreeListView->topLevelItemCount();
    for (int i = 0; i < rows && !state.SelectedLine.isEmpty(); ++i) {
        QTreeWidgetItem* row = CatTreeListView->topLevelItem(i);
        if (TextEquals(UnicodeToAnsi(row->text(1)), state.SelectedLine)) {
            CatTreeListView->setCurrentItem(row);
            break;
        }
    }
    if (rows > 0)
        CatTreeListView->scrollToItem(CatTreeListView->topLevelItem(std::min(state.TopLine, rows - 1)),
                                      QAbstractItemView::PositionAtTop);
    // The start mode applies once. Later calls, such as after a tree reload, read the state
    // without it.
    startMode_.clear();
}

void TCatTreeForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // A window is shown again after being minimized or hidden, and then the view must stay as the
    // user left it.
    if (shown_)
        return;
    treeWatch_->start();
    RestoreViewState();
    CatTreeView->setFocus();
    // Set after RestoreViewState, so that the restored selection cannot place a request or draw
    // the map early.
    shown_ = true;
    if (gribMap_ && GribPanel->isVisible())
        gribMap_->RedrawImage();
}

void TCatTreeForm::changeEvent(QEvent* event)
{
    TForm2::changeEvent(event);
    // Saves when the user switches to another window, so a catalog does not stay unsaved in memory
    // for long.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        SaveLoadedCatalog();
}

// The window sees keys first: Escape closes it; while the map shows, its keys go to the map.
bool TCatTreeForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return TForm2::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the whole application, and an unhandled key again for each
    // parent it is passed to. Accepting just the focused widget or the window itself avoids
    // handling one key press several times, and keys of dialogs are left alone because their
    // window differs.
    if (!widget || widget->window() != this || !(widget == QApplication::focusWidget() || widget == this))
        return TForm2::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        // WA_DeleteOnClose defers the deletion to the event loop, so the form still exists when
        // this returns.
        close();
        return true;
    }
    if (!gribMap_ || !GribPanel->isVisible())
        return TForm2::eventFilter(watched, event);
    if (type == QEvent::KeyRelease)
        return (key->key() == Qt::Key_Space || key->key() == Qt::Key_Alt) ? gribMap_->FormKeyUp(key)
                                                                           : TForm2::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_Alt:
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Keys that the map does not take go on to the normal handling, so they still work in the
        // focused widget.
        if (gribMap_->FormKeyDown(key))
            return true;
        break;
    default:
        break;
    }
    // Compares the typed character, not the key code, so the main keys and the number pad work
    // alike. On a US keyboard = and _ share keys with + and -, which makes Shift unnecessary.
    const QString text = key->text();
    if (text == QLatin1String("+") || text == QLatin1String("-") || text == QLatin1String("=")
        || text == QLatin1String("_"))
        return gribMap_->FormKeyPress(key);
    return TForm2::eventFilter(watched, event);
}

void TCatTreeForm::closeEvent(QCloseEvent* event)
{
    // Stopped first, so that no tick reloads the tree or catalog during closing. The state is then
    // saved while the widgets still hold it.
    treeWatch_->stop();
    SaveLoadedCatalog();
    SaveViewState();
    // Qt sends a close event to the window but not to its child widgets, so the embedded map is
    // closed explicitly.
    if (gribMap_)
        gribMap_->close();
    TForm2::closeEvent(event);
}

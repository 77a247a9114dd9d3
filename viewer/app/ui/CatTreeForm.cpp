#include "CatTreeForm.h"

#include "Codepage.h"
#include "IniFile2.h"
#include "TextUtils.h"
#include "ViewerCatalog.h"
#include "ViewerMainForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tovimar {

TCatTreeForm* CatTreeForm = nullptr;

namespace {
constexpr char CatTreeSection[] = "Cat Tree";
constexpr int CatListColumns = 6;
const int CatListDefaultWidths[CatListColumns] = {10, 140, 170, 200, 50, 115};

QByteArray CatTreeNodePath(const QTreeWidgetItem* item)
{
    QByteArrayList names;
    for (const QTreeWidgetItem* at = item; at; at = at->parent())
        names.prepend(UnicodeToAnsi(at->text(0)));
    return names.join('\\');
}
} // namespace

TCatTreeForm::TCatTreeForm(TMainForm* owner, const QByteArray& folder, TIniFile2* ini)
    : TForm2(owner), main_(owner), folder_(folder), ini_(ini)
{
    CatTreeForm = this;
    setObjectName(QStringLiteral("CatTreeForm"));
    setWindowTitle(QStringLiteral("Cat Tree"));
    resize(800, 500);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Splitter1 = new QSplitter(central);
    CatTreeView = new QTreeWidget(Splitter1);
    CatTreeView->setHeaderHidden(true);
    auto* right = new QWidget(Splitter1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    ListDateBox = new QLabel(right);
    CatTreeListView = new QTreeWidget(right);
    CatTreeListView->setRootIsDecorated(false);
    CatTreeListView->setHeaderLabels({QStringLiteral("  "), QStringLiteral("Code"), QStringLiteral("Category"),
                                      QStringLiteral("Description"), QStringLiteral("Size"), QStringLiteral("Date")});
    CatTreeListView->setSortingEnabled(true);
    for (int c = 0; c < CatListColumns; ++c) {
        const int stored = ini_ ? ini_->ReadInteger(CatTreeSection, "Column " + QByteArray::number(c), 0) : 0;
        CatTreeListView->setColumnWidth(c, std::max(3, stored > 0 ? stored : CatListDefaultWidths[c] * logicalDpiX() / 120));
    }
    GribPanel = new QLabel(QStringLiteral("GRIB files are requested with \"Grib Request\" on the map's pop-up menu."),
                           right);
    GribPanel->setWordWrap(true);
    GribPanel->hide();
    LoggroveRequestBox = new QWidget(right);
    auto* box = new QHBoxLayout(LoggroveRequestBox);
    box->addWidget(new QLabel(QStringLiteral("Request from Loggrove"), LoggroveRequestBox));
    box->addStretch();
    RequestButton = new QPushButton(QStringLiteral("Request"), LoggroveRequestBox);
    RequestButton->hide();
    CloseButton3 = new QPushButton(QStringLiteral("Close"), LoggroveRequestBox);
    box->addWidget(RequestButton);
    box->addWidget(CloseButton3);
    LoggroveRequestBox->hide();
    rightLayout->addWidget(ListDateBox);
    rightLayout->addWidget(CatTreeListView, 1);
    rightLayout->addWidget(GribPanel);
    rightLayout->addWidget(LoggroveRequestBox);
    layout->addWidget(Splitter1);
    setCentralWidget(central);
    const int treeWidth = ini_ ? ini_->ReadInteger(CatTreeSection, "Tree Width", 200) : 200;
    Splitter1->setSizes({treeWidth, 600});

    connect(CatTreeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            SelectNode(CatTreeNodePath(item));
    });
    connect(CatTreeListView, &QTreeWidget::itemSelectionChanged, this, &TCatTreeForm::CatTreeListViewSelectItem);
    connect(CatTreeListView, &QTreeWidget::itemDoubleClicked, this, &TCatTreeForm::RequestButtonClick);
    connect(RequestButton, &QPushButton::clicked, this, &TCatTreeForm::RequestButtonClick);
    connect(CloseButton3, &QPushButton::clicked, this, &TCatTreeForm::close);
    LoadTree();
}

TCatTreeForm::~TCatTreeForm()
{
    if (CatTreeForm == this)
        CatTreeForm = nullptr;
}

void TCatTreeForm::LoadTree()
{
    CatTreeView->clear();
    QList<QTreeWidgetItem*> parents;
    for (const QByteArray& line : ReadViewerCatalogTree(folder_)) {
        int depth = 0;
        while (depth < line.size() && line[depth] == '\t')
            ++depth;
        const QString name = AnsiToUnicode(line.mid(depth).trimmed());
        if (name.isEmpty())
            continue;
        depth = std::min<int>(depth, int(parents.size()));
        parents.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(CatTreeView, {name}) : new QTreeWidgetItem(parents.last(), {name});
        parents += item;
    }
    if (CatTreeView->topLevelItemCount() > 0)
        CatTreeView->topLevelItem(0)->setExpanded(true);
}

void TCatTreeForm::SelectNode(const QByteArray& nodePath)
{
    node_ = nodePath;
    request_.clear();
    CatTreeListView->clear();
    RequestButton->hide();
    const bool loggrove = TextEquals(CatalogNodeSource(nodePath), "Loggrove");
    if (!loggrove) {
        LoggroveRequestBox->hide();
        GribPanel->hide();
        CatTreeListView->hide();
        ListDateBox->clear();
        return;
    }
    LoggroveRequestBox->show();
    if (IsCatalogGribFilesNode(nodePath)) {
        CatTreeListView->hide();
        GribPanel->show();
        return;
    }
    GribPanel->hide();
    TCatalogListing listing;
    ListCatalogNode(nodePath, listing);
    ListDateBox->setText(AnsiToUnicode(listing.DateText));
    CatTreeListView->setSortingEnabled(false);
    for (const TCatalogRow& row : listing.Rows)
        new QTreeWidgetItem(CatTreeListView, {QString(), AnsiToUnicode(row.Code), AnsiToUnicode(row.SubCategory),
                                              AnsiToUnicode(row.Description), AnsiToUnicode(row.Size),
                                              AnsiToUnicode(row.Date)});
    CatTreeListView->setSortingEnabled(true);
    CatTreeListView->setColumnHidden(2, !listing.HasSubCategory);
    CatTreeListView->show();
    if (CatTreeListView->topLevelItemCount() > 0)
        CatTreeListView->setCurrentItem(CatTreeListView->topLevelItem(0));
}

void TCatTreeForm::CatTreeListViewSelectItem()
{
    RequestButton->setVisible(LoggroveRequestBox->isVisibleTo(this) && CatTreeListView->currentItem());
}

void TCatTreeForm::RequestButtonClick()
{
    const QTreeWidgetItem* row = CatTreeListView->currentItem();
    if (row && TextEquals(CatalogNodeSource(node_), "Loggrove") && !IsCatalogGribFilesNode(node_)) {
        request_ = UnicodeToAnsi(row->text(1));
        if (main_)
            main_->PostViewerMessage(TViewerMessage::SendRequest);
        return;  // the main window closes the window once the request went
    }
    close();
}

void TCatTreeForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    if (ini_) {
        for (int c = 0; c < CatListColumns; ++c)
            ini_->WriteInteger(CatTreeSection, "Column " + QByteArray::number(c), CatTreeListView->columnWidth(c));
        ini_->WriteInteger(CatTreeSection, "Tree Width", Splitter1->sizes().value(0));
        ini_->WriteString(CatTreeSection, "Selected Node", node_);
    }
    if (CatTreeForm == this)
        CatTreeForm = nullptr;
    deleteLater();
}

} // namespace tovimar

#include "CatTreeForm.h"

#include "BvDialogs.h"
#include "CatalogFiles.h"
#include "CatalogTree.h"
#include "Codepage.h"
#include "Event.h"
#include "FileIO.h"
#include "Folders.h"
#include "GribParamForm.h"
#include "GribRequestForm.h"
#include "GribRequestWindow.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

QPointer<TCatTreeForm> CatTreeForm;

namespace {

constexpr char CatTreeSection[] = "Cat Tree";

QByteArray CatTreeText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

QByteArray CatTreeItemPath(const QTreeWidgetItem* item)
{
    QByteArrayList parts;
    for (; item; item = item->parent())
        parts.prepend(UnicodeToAnsi(item->text(0)));
    return parts.join('\\');
}

int CatTreeLevels(const QTreeWidgetItem* item)
{
    int levels = 0;
    for (; item; item = item->parent())
        ++levels;
    return levels;
}

} // namespace

TCatTreeForm::TCatTreeForm(QWidget* owner, const QByteArray& startMode) : TForm2(owner, false, false)
{
    setObjectName(QStringLiteral("CatTreeForm"));
    setWindowTitle(QStringLiteral("Cat Tree"));
    auto* splitter = new QSplitter(this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    CatTreeView = new QTreeWidget(left);
    CatTreeView->setHeaderHidden(true);
    leftLayout->addWidget(CatTreeView, 1);
    auto* dateGroup = new QGroupBox(QStringLiteral("List Date"), left);
    auto* dateLayout = new QVBoxLayout(dateGroup);
    ListDateBox = new QLabel(dateGroup);
    dateLayout->addWidget(ListDateBox);
    leftLayout->addWidget(dateGroup);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    CatTreeListView = new QTreeWidget(right);
    CatTreeListView->setRootIsDecorated(false);
    CatTreeListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    CatTreeListView->setHeaderLabels({QStringLiteral("Request"), QStringLiteral("Code"), QStringLiteral("Category"),
                                      QStringLiteral("Description"), QStringLiteral("Size"), QStringLiteral("Date")});
    CatTreeListView->setSortingEnabled(true);
    rightLayout->addWidget(CatTreeListView, 1);
    GribWindowButton = new QPushButton(QStringLiteral("Open Grib-Request Window"), right);
    GribWindowButton->hide();
    rightLayout->addWidget(GribWindowButton);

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
    splitter->setSizes({140, 600});
    setCentralWidget(splitter);

    connect(CatTreeView, &QTreeWidget::currentItemChanged, this, [this] { NodeChanged(); });
    connect(CatTreeListView, &QTreeWidget::currentItemChanged, this, [this] { ShowRowSchedule(); });
    connect(CatTreeListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (updating_ > 0 || inTick_ || column != 0)
            return;
        SetRowTicked(UnicodeToAnsi(item->text(1)), item->checkState(0) == Qt::Checked);
    });
    connect(WL2KOnceButton, &QRadioButton::clicked, this, [this] { StoreAndRequest(); });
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
    for (QRadioButton* b : {WL2KHoursButton, WL2KDaysButton, LoggroveSendRadioButton, LoggroveSubscribeRadioButton})
        connect(b, &QRadioButton::clicked, this, [this] { StoreAndRequest(); });
    connect(WL2KIntervalBox, &QLineEdit::editingFinished, this, [this] { StoreAndRequest(); });
    connect(WL2KTimeBox, &QComboBox::currentTextChanged, this, [this] { StoreAndRequest(); });
    for (QLineEdit* box : {LoggroveSubDaysBox, LoggroveSubIntervalBox, LoggroveSubTimeBox})
        connect(box, &QLineEdit::editingFinished, this, [this] {
            if (!GribWindowButton->isVisible())
                StoreAndRequest();
        });
    for (QPushButton* b : {CloseButton1, CloseButton3})
        connect(b, &QPushButton::clicked, this, &QWidget::close);
    connect(GribWindowButton, &QPushButton::clicked, this, [] {
        if (!GribRequestForm)
            GribRequestForm = new TGribRequestForm(nullptr);
        GribRequestForm->show();
        GribRequestForm->raise();
    });

    // The map's requests go through this window's Loggrove box while it is open.
    SetGribRequestPoster([this](const QByteArray& line) { return PostGribRequest(line); });

    // A rebuilt tree is read again; a catalog that could not be read is tried again here, once a
    // second, never in a loop on the window's thread.
    treeWatch_ = new QTimer(this);
    treeWatch_->setInterval(1000);
    connect(treeWatch_, &QTimer::timeout, this, [this] {
        if (CatalogTreeChanged().IsSet()) {
            CatalogTreeChanged().ResetEvent();
            const QByteArray selected = SelectedNodePath();
            LoadTree();
            Catalog = TBrowserCatalog();
            SelectNode(selected);
        } else if (!pendingFile_.isEmpty()) {
            FillList(pendingFile_, pendingSubPath_);
        }
    });
    treeWatch_->start();

    LoadTree();
    QByteArray node = UserIni ? UserIni->ReadString(CatTreeSection, "Selected Node", "Catalogs\\Loggrove")
                              : QByteArray("Catalogs\\Loggrove");
    if (TextEquals(startMode, "Grib"))
        node = UserIni ? UserIni->ReadString(CatTreeSection, "Last Grib Node", "Catalogs\\Loggrove\\Grib Files")
                       : QByteArray("Catalogs\\Loggrove\\Grib Files");
    else if (TextEquals(startMode, "Text") && UserIni)
        node = UserIni->ReadString(CatTreeSection, "Last Text Node", node);
    if (!SelectNode(node))
        NodeChanged();
}

TCatTreeForm::~TCatTreeForm()
{
    SetGribRequestPoster({});
    Catalog.Save();
}

void TCatTreeForm::LoadTree()
{
    ++updating_;
    CatTreeView->clear();
    QByteArrayList lines;
    const QByteArray file = UserRootPath + CatalogTreeFileName;
    if (!ReadFileToStrings(file, &lines) || lines.isEmpty())
        lines = {CatalogTreeRootName};
    QList<QTreeWidgetItem*> stack;
    for (const QByteArray& line : lines) {
        if (TrimBlanks(line).isEmpty())
            continue;
        int depth = 0;
        while (depth < line.size() && line.at(depth) == '\t')
            ++depth;
        depth = qMin(depth, int(stack.size()));
        stack.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(CatTreeView) : new QTreeWidgetItem(stack.last());
        item->setText(0, AnsiToUnicode(TrimBlanks(line)));
        stack.append(item);
    }
    if (CatTreeView->topLevelItemCount() > 0)
        CatTreeView->topLevelItem(0)->setExpanded(true);
    --updating_;
}

bool TCatTreeForm::SelectNode(const QByteArray& path)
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
        if (!next)
            break;
        item->setExpanded(true);
        item = next;
    }
    if (!item)
        return false;
    CatTreeView->setCurrentItem(item);
    return true;
}

QByteArray TCatTreeForm::SelectedNodePath() const
{
    return CatTreeItemPath(CatTreeView->currentItem());
}

QByteArray TCatTreeForm::Source() const
{
    return SelectedNodePath().split('\\').value(1);
}

void TCatTreeForm::NodeChanged()
{
    if (updating_ > 0)
        return;
    Catalog.Save();
    CatTreeListView->clear();
    ListDateBox->clear();
    pendingFile_.clear();
    const QTreeWidgetItem* node = CatTreeView->currentItem();
    const QByteArray path = CatTreeItemPath(node);
    const QByteArrayList parts = path.split('\\');
    const QByteArray source = parts.value(1);
    const bool loggrove = TextEquals(source, "Loggrove");
    const bool wl2k = TextEquals(source, "WL2K");
    const bool grib = loggrove && TextEquals(parts.value(2), "Grib files");
    CatTreeListView->setVisible((loggrove && !grib) || wl2k);
    GribWindowButton->setVisible(grib);
    LoggroveRequestBox->setVisible(loggrove);
    WL2KRequestBox->setVisible(wl2k);
    if (grib) {
        ++updating_;
        LoggroveSendRadioButton->setChecked(true);
        LoggroveSendRadioButton->setEnabled(true);
        LoggroveSubscribeRadioButton->setEnabled(true);
        for (QLineEdit* box : {LoggroveSubDaysBox, LoggroveSubIntervalBox, LoggroveSubTimeBox})
            box->setEnabled(true);
        --updating_;
        return;
    }
    if (!(loggrove || (wl2k && parts.size() > 2)))
        return;
    QByteArray category;
    const QByteArray file = CatalogFileForNode(path, CatTreeLevels(node), &category);
    if (file.isEmpty())
        return;
    FillList(file, category.isEmpty() ? QByteArray("\\") : "\\" + category + "\\");
}

void TCatTreeForm::FillList(const QByteArray& file, const QByteArray& subPath)
{
    if (Catalog.Path != file) {
        Catalog.Save();
        if (!Catalog.Load(file)) {
            Catalog = TBrowserCatalog();
            pendingFile_ = file;
            pendingSubPath_ = subPath;
            ListDateBox->setText(QStringLiteral("Catalog cannot be read yet"));
            return;
        }
    }
    pendingFile_.clear();
    ++updating_;
    CatTreeListView->setSortingEnabled(false);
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
    CatTreeListView->setColumnHidden(2, !anySub);
    CatTreeListView->setSortingEnabled(true);
    ListDateBox->setText(AnsiToUnicode(Catalog.DateText));
    if (CatTreeListView->topLevelItemCount() > 0)
        CatTreeListView->setCurrentItem(CatTreeListView->topLevelItem(0));
    --updating_;
    ShowRowSchedule();
}

QTreeWidgetItem* TCatTreeForm::SelectedRow() const
{
    return CatTreeListView->currentItem();
}

void TCatTreeForm::ShowRowSchedule()
{
    ++updating_;
    const QTreeWidgetItem* row = SelectedRow();
    const bool have = row != nullptr;
    const QByteArray schedule = have ? UnicodeToAnsi(row->text(0)) : QByteArray();
    const bool ticked = have && row->checkState(0) == Qt::Checked;
    for (QWidget* w : std::initializer_list<QWidget*>{WL2KOnceButton, WL2KEveryButton, WL2KHoursButton, WL2KDaysButton,
                                                      WL2KTimeBox, WL2KIntervalBox, LoggroveSendRadioButton,
                                                      LoggroveSubscribeRadioButton, LoggroveSubDaysBox,
                                                      LoggroveSubIntervalBox, LoggroveSubTimeBox})
        w->setEnabled(have);
    for (QRadioButton* b : {WL2KOnceButton, WL2KEveryButton, LoggroveSendRadioButton, LoggroveSubscribeRadioButton}) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    WL2KIntervalBox->clear();
    WL2KTimeBox->setCurrentText(QString());
    if (have) {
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
        if (ticked && schedule.startsWith("Once"))
            LoggroveSendRadioButton->setChecked(true);
        else if (ticked && schedule.startsWith("Sub"))
            LoggroveSubscribeRadioButton->setChecked(true);
    }
    --updating_;
}

void TCatTreeForm::SetRowTicked(const QByteArray& code, bool ticked)
{
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < CatTreeListView->topLevelItemCount() && !row; ++i)
        if (TextEquals(UnicodeToAnsi(CatTreeListView->topLevelItem(i)->text(1)), code))
            row = CatTreeListView->topLevelItem(i);
    if (!row || inTick_)
        return;
    inTick_ = true;
    ++updating_;
    row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    CatTreeListView->setCurrentItem(row);
    --updating_;
    ShowRowSchedule();
    if (ticked) {
        WL2KOnceButton->setChecked(true);
        LoggroveSendRadioButton->setChecked(true);
    }
    inTick_ = false;
    StoreAndRequest();
}

void TCatTreeForm::StoreAndRequest()
{
    QTreeWidgetItem* row = SelectedRow();
    if (updating_ > 0 || !row || Catalog.Path.isEmpty())
        return;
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
    if (!RequestCatalogRow(Catalog, code))
        ShowMessageDialog(this, "The request for " + code + " could not be placed in the Outbox.", mtError, mbOK);
    Catalog.Save();
    --updating_;
}

bool TCatTreeForm::PostGribRequest(const QByteArray& requestLine)
{
    QByteArray error;
    if (PostLoggroveGribRequest(requestLine, !LoggroveSubscribeRadioButton->isChecked(), CatTreeText(LoggroveSubDaysBox),
                                CatTreeText(LoggroveSubIntervalBox), CatTreeText(LoggroveSubTimeBox), error))
        return true;
    ShowMessageDialog(this, error.isEmpty() ? QByteArray("The request could not be placed in the Outbox.")
                                            : "The request was not placed: " + error,
                      mtError, mbOK);
    return false;
}

void TCatTreeForm::SaveViewState()
{
    if (!UserIni)
        return;
    const QByteArray node = SelectedNodePath();
    UserIni->WriteString(CatTreeSection, "Selected Node", node);
    UserIni->WriteString(CatTreeSection, node.toUpper().contains("GRIB") ? "Last Grib Node" : "Last Text Node", node);
    if (const QTreeWidgetItem* row = SelectedRow())
        UserIni->WriteString(CatTreeSection, "Selected Line", UnicodeToAnsi(row->text(1)));
}

void TCatTreeForm::closeEvent(QCloseEvent* event)
{
    treeWatch_->stop();
    Catalog.Save();
    SaveViewState();
    TForm2::closeEvent(event);
}

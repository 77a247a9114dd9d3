/*
 * Shows the records of a GRIB file as an index table and the values of one chosen record as a
 * grid. The first show fills the index and three dependent lists: the hours determine the
 * parameters, and hours and parameter together determine the levels. Each choice refills the lists
 * below it and lays out an empty grid; loading then looks up the matching record, lays the grid
 * out for it and fills the cells. The filling_ flag keeps the lists' own change signals from
 * starting this chain while code is refilling them.
 */
#include "GribInfoForm.h"

#include "Codepage.h"
#include "FileIO.h"
#include "Grib.h"
#include "GribRecord.h"
#include "GribRecordTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tovimar {

namespace {

QStringList InfoTexts(const QByteArrayList& list)
{
    QStringList texts;
    for (const QByteArray& item : list)
        texts += AnsiToUnicode(item);
    return texts;
}

// Splits at commas, trims each part and drops blank ones, so "6, 12,,18" gives "6", "12" and "18".
// The trimmed texts are later read back from the boxes as lookup keys.
QByteArrayList InfoCommaItems(const QByteArray& text)
{
    QByteArrayList items;
    for (const QByteArray& item : text.split(','))
        if (!item.trimmed().isEmpty())
            items += item.trimmed();
    return items;
}

} // namespace

TGribInfoForm::TGribInfoForm(const TGrib& grib, const QByteArray& fileName, QWidget* owner)
    : TForm2(owner), grib_(grib), fileName_(fileName)
{
    setObjectName(QStringLiteral("GribInfoForm"));
    setWindowTitle(QStringLiteral("Grib Details"));
    resize(794, 638);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    IndexGrid = new QTableWidget(PageControl);
    IndexGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PageControl->addTab(IndexGrid, QStringLiteral("Index"));
    auto* dataSheet = new QWidget(PageControl);
    auto* dataLayout = new QVBoxLayout(dataSheet);
    auto* top = new QHBoxLayout;
    VHBox = new QComboBox(dataSheet);
    ParamBox = new QComboBox(dataSheet);
    LevelBox = new QComboBox(dataSheet);
    LoadBut = new QPushButton(QStringLiteral("&Load"), dataSheet);
    AutoloadBox = new QCheckBox(QStringLiteral("AutoLoad"), dataSheet);
    RawBox = new QCheckBox(QStringLiteral("raw"), dataSheet);
    top->addWidget(new QLabel(QStringLiteral("Valid Time:"), dataSheet));
    top->addWidget(VHBox);
    top->addWidget(new QLabel(QStringLiteral("Parameter"), dataSheet));
    top->addWidget(ParamBox);
    top->addWidget(new QLabel(QStringLiteral("Level"), dataSheet));
    top->addWidget(LevelBox);
    top->addWidget(LoadBut);
    top->addWidget(AutoloadBox);
    top->addWidget(RawBox);
    top->addStretch();
    DataGrid = new QTableWidget(dataSheet);
    DataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dataLayout->addLayout(top);
    dataLayout->addWidget(DataGrid);
    PageControl->addTab(dataSheet, QStringLiteral("Numerical Data"));
    GribFileLabel = new QLabel(central);
    GribFileLabel->setWordWrap(true);
    GribFileLabel->hide();
    layout->addWidget(PageControl);
    layout->addWidget(GribFileLabel);
    setCentralWidget(central);

    connect(LoadBut, &QPushButton::clicked, this, &TGribInfoForm::LoadButClick);
    // The box also signals when code clears or fills it. Without the filling_ test, a refill would
    // re-enter the handlers with half-built lists.
    connect(VHBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            VHBoxChange();
    });
    connect(ParamBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            ParamBoxChange();
    });
    connect(LevelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_)
            AfterChoice();
    });
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int page) {
        // Page 1 is the numerical data tab, the second one added; changing the tab order would
        // break this test.
        if (page == 1 && AutoloadBox->isChecked())
            LoadButClick();
    });
}

void TGribInfoForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // The tables and lists are built on the first show only, so hiding and showing the window
    // again keeps the user's choices and the loaded grid.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TGribInfoForm::FormShow()
{
    PageControl->setCurrentIndex(0);
    const int count = grib_.GetRecordCount();
    IndexGrid->setColumnCount(GribIndexColumns);
    IndexGrid->setHorizontalHeaderLabels(InfoTexts(GribIndexHeaders()));
    const QList<int> widths = GribIndexWidths();
    // The width list must hold at least GribIndexColumns entries. Each width is doubled, so 40
    // becomes 80 pixels.
    for (int c = 0; c < GribIndexColumns; ++c)
        IndexGrid->setColumnWidth(c, widths[c] * 2);
    IndexGrid->verticalHeader()->hide();
    IndexGrid->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        const TGribRecord* record = grib_.Record(i);
        // A record that cannot be had leaves its row blank, so row numbers keep matching record
        // indexes.
        if (!record)
            continue;
        const QByteArrayList row = GribIndexRow(*record, i);
        for (int c = 0; c < row.size(); ++c)
            IndexGrid->setItem(i, c, new QTableWidgetItem(AnsiToUnicode(row[c])));
    }
    // The boxes are filled in order of dependence, hours first, because each later list is built
    // from the current text of the earlier ones.
    filling_ = true;
    VHBox->clear();
    VHBox->addItems(InfoTexts(InfoCommaItems(grib_.GetForecastHoursList(-1))));
    VHBox->setCurrentIndex(VHBox->count() > 0 ? 0 : -1);
    FillParamBox();
    FillLevelBox();
    filling_ = false;
    // This gives the grid the headers of the first record but no values; those come with a load.
    if (count > 0)
        PrepareDataGrid(0);
    setWindowTitle(AnsiToUnicode("Grib Details: " + fileName_));
    QByteArrayList header;
    // The suffix is added to the whole name, so "a.grb" looks for "a.grb.hdr". If that cannot be
    // read, the label stays hidden.
    if (!fileName_.isEmpty() && ReadFileToStrings(fileName_ + ".hdr", &header)) {
        GribFileLabel->setText(AnsiToUnicode(GribMailInformation(header)));
        GribFileLabel->show();
    }
}

int TGribInfoForm::Hours() const
{
    // An empty or non-numeric text gives 0, so the lookups then run with hour 0.
    return VHBox->currentText().toInt();
}

void TGribInfoForm::FillParamBox()
{
    ParamBox->clear();
    ParamBox->addItems(InfoTexts(InfoCommaItems(grib_.GetParameterList(Hours(), false))));
    ParamBox->setCurrentIndex(ParamBox->count() > 0 ? 0 : -1);
}

void TGribInfoForm::FillLevelBox()
{
    LevelBox->clear();
    // Without a parameter there is nothing to look levels up by, so the list stays empty and its
    // index is -1.
    if (ParamBox->currentIndex() >= 0)
        LevelBox->addItems(InfoTexts(GribLevelTexts(grib_, UnicodeToAnsi(ParamBox->currentText()), Hours())));
    LevelBox->setCurrentIndex(LevelBox->count() > 0 ? 0 : -1);
}

void TGribInfoForm::VHBoxChange()
{
    // Both texts are saved first because refilling clears the boxes. The old parameter is put back
    // before the levels are filled, since they depend on it; a choice missing at the new hour
    // falls back to the first entry.
    const QString parameter = ParamBox->currentText();
    const QString level = LevelBox->currentText();
    filling_ = true;
    FillParamBox();
    const int p = ParamBox->findText(parameter);
    if (p >= 0)
        ParamBox->setCurrentIndex(p);
    FillLevelBox();
    const int l = LevelBox->findText(level);
    if (l >= 0)
        LevelBox->setCurrentIndex(l);
    filling_ = false;
    AfterChoice();
}

void TGribInfoForm::ParamBoxChange()
{
    // Unlike a change of hour, a new parameter does not keep the old level: the first one in the
    // new list is selected.
    filling_ = true;
    FillLevelBox();
    filling_ = false;
    AfterChoice();
}

void TGribInfoForm::AfterChoice()
{
    // Laying the grid out again also empties it, so values of the previous choice do not stay
    // under the new one.
    if (grib_.GetRecordCount() > 0)
        PrepareDataGrid(0);
    if (AutoloadBox->isChecked())
        LoadButClick();
}

void TGribInfoForm::PrepareDataGrid(int recordIndex)
{
    const TGribRecord* record = grib_.Record(recordIndex);
    if (!record)
        return;
    const TGribDataLayout layout = LayoutGribData(*record);
    DataGrid->setUpdatesEnabled(false);
    // clear() removes the headers along with the cells, so the labels have to be set after it.
    DataGrid->clear();
    DataGrid->setRowCount(int(layout.RowHeaders.size()));
    DataGrid->setColumnCount(int(layout.ColumnHeaders.size()));
    DataGrid->setVerticalHeaderLabels(InfoTexts(layout.RowHeaders));
    DataGrid->setHorizontalHeaderLabels(InfoTexts(layout.ColumnHeaders));
    DataGrid->setUpdatesEnabled(true);
    // The layout of the record decides the tick, so a caller that wants to keep the user's setting
    // must save it around this call.
    AutoloadBox->setChecked(layout.AutoLoad);
}

// Fills the grid at its present size, so PrepareDataGrid must have run for the same record first.
// The table owns the items and deletes those it replaces.
void TGribInfoForm::FillDataGrid(int recordIndex)
{
    const TGribRecord* record = grib_.Record(recordIndex);
    if (!record)
        return;
    DataGrid->setUpdatesEnabled(false);
    const bool raw = RawBox->isChecked();
    for (int r = 0; r < DataGrid->rowCount(); ++r)
        for (int c = 0; c < DataGrid->columnCount(); ++c)
            DataGrid->setItem(r, c, new QTableWidgetItem(AnsiToUnicode(GribDataCellText(*record, r, c, raw))));
    DataGrid->setUpdatesEnabled(true);
}

void TGribInfoForm::LoadButClick()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The lookup uses the texts shown in the boxes, converted back to the byte strings they came
    // from. A negative result means no match, and the grid and loaded_ then stay as they were.
    const int index = FindGribDataRecord(grib_, UnicodeToAnsi(ParamBox->currentText()),
                                         UnicodeToAnsi(LevelBox->currentText()), Hours());
    if (index >= 0) {
        const bool autoLoad = AutoloadBox->isChecked();
        PrepareDataGrid(index);
        // PrepareDataGrid has just overwritten the tick with the record's own setting, so the
        // user's is put back.
        AutoloadBox->setChecked(autoLoad);
        FillDataGrid(index);
        loaded_ = index;
    }
    // Override cursors are stacked, so each one set needs one restore; an early return above would
    // leave the wait cursor on.
    QGuiApplication::restoreOverrideCursor();
}

} // namespace tovimar

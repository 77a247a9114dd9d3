/*
 * Edits the posting rules in a table and stores them in the user's settings file and in the
 * router's list in memory. LoadGrid fills the table from ForwardingList; typing and the row
 * buttons then change only the table and set Modified. Rows reads the table back and
 * RoutingLinesFromRows turns it into lines, for the check in CanSave as well as the write in
 * SaveGrid. The filling_ flag tells the code's own cell writes from the user's, so it has to be
 * set around SetRow.
 */
#include "OptionRoutingForm.h"

#include "EditForm.h"

#include "Codepage.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Form2.h"
#include "StoreFolders.h"
#include "PostingLists.h"
#include "RoutingLog.h"
#include "SettingsStores.h"
#include "ThreadStringList.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int RoutingColumns = 4;

QByteArray CellText(const QTableWidget* grid, int row, int column)
{
    // A cell without an item, as in a row just added by setRowCount, reads as empty text.
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? UnicodeToAnsi(item->text()) : QByteArray();
}

}  // namespace

TOptionRoutingForm::TOptionRoutingForm(QWidget* parent, TIniFile2* user) : QWidget(parent), user_(user)
{
    auto* layout = new QHBoxLayout(this);
    ForwardingGrid = new QTableWidget(0, RoutingColumns, this);
    ForwardingGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Received Via:"), QStringLiteral("Addressed To:"), QStringLiteral("Post Via..."), QStringLiteral("Comment")});
    ForwardingGrid->setColumnWidth(0, 100);
    ForwardingGrid->setColumnWidth(1, 120);
    ForwardingGrid->setColumnWidth(2, 80);
    ForwardingGrid->horizontalHeader()->setStretchLastSection(true);
    ForwardingGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(ForwardingGrid, 1);

    auto* side = new QVBoxLayout;
    auto* insert = new QPushButton(QStringLiteral("Insert"), this);
    insert->setToolTip(QStringLiteral("Insert a New Line (above selected line)"));
    auto* up = new QPushButton(QStringLiteral("Up"), this);
    up->setToolTip(QStringLiteral("Move selected line UP"));
    auto* down = new QPushButton(QStringLiteral("Down"), this);
    down->setToolTip(QStringLiteral("Move selected line DOWN"));
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    remove->setToolTip(QStringLiteral("Delete selected line"));
    LogRoutingCheck = new QCheckBox(QStringLiteral("Log Routing"), this);
    ViewLogButton = new QPushButton(QStringLiteral("View Log"), this);
    for (QWidget* w : {static_cast<QWidget*>(insert), static_cast<QWidget*>(up), static_cast<QWidget*>(down),
                       static_cast<QWidget*>(remove)})
        side->addWidget(w);
    side->addStretch();
    side->addWidget(LogRoutingCheck);
    side->addWidget(ViewLogButton);
    layout->addLayout(side);

    connect(insert, &QPushButton::clicked, this, &TOptionRoutingForm::InsertButtonClick);
    connect(up, &QPushButton::clicked, this, &TOptionRoutingForm::MoveUpButtonClick);
    connect(down, &QPushButton::clicked, this, &TOptionRoutingForm::MoveDownButtonClick);
    connect(remove, &QPushButton::clicked, this, &TOptionRoutingForm::DeleteButtonClick);
    connect(ViewLogButton, &QPushButton::clicked, this, &TOptionRoutingForm::ViewLogButtonClick);
    // setItem raises itemChanged just as typing does, so without the filling_ test loading the
    // table would mark it as changed.
    connect(ForwardingGrid, &QTableWidget::itemChanged, this, [this] {
        if (!filling_)
            Modified = true;
    });
}

TIniFile2& TOptionRoutingForm::User() const
{
    return user_ ? *user_ : *UserIni;
}

// Replaces the items of an existing row; the table owns them and deletes the old ones. Callers
// hold filling_ and set Modified themselves.
void TOptionRoutingForm::SetRow(int row, const TRoutingRow& cells)
{
    const QByteArray texts[RoutingColumns] = {cells.ReceivedVia, cells.AddressedTo, cells.PostVia, cells.Comment};
    for (int column = 0; column < RoutingColumns; ++column)
        ForwardingGrid->setItem(row, column, new QTableWidgetItem(AnsiToUnicode(texts[column])));
}

void TOptionRoutingForm::LoadGrid()
{
    filling_ = true;
    QByteArrayList lines;
    ForwardingList.CopyToStrings(lines);
    // Ten blank rows follow the stored ones for new entries: 3 lines give 13 rows.
    ForwardingGrid->setRowCount(lines.size() + 10);
    for (int row = 0; row < ForwardingGrid->rowCount(); ++row)
        SetRow(row, row < lines.size() ? RoutingRowFromLine(lines[row]) : TRoutingRow());
    // Takes over the list's own flag, so a list already marked as changed is written by SaveGrid
    // even when nobody edits the table.
    Modified = ForwardingList.Modified;
    LogRoutingCheck->setChecked(LogRouting.load());
    ForwardingGrid->setCurrentCell(0, 0);
    filling_ = false;
}

QList<TRoutingRow> TOptionRoutingForm::Rows() const
{
    QList<TRoutingRow> rows;
    for (int row = 0; row < ForwardingGrid->rowCount(); ++row)
        rows << TRoutingRow{CellText(ForwardingGrid, row, 0), CellText(ForwardingGrid, row, 1), CellText(ForwardingGrid, row, 2),
                            CellText(ForwardingGrid, row, 3)};
    return rows;
}

bool TOptionRoutingForm::IsEditing() const
{
    // A cell editor is a child of the table that holds the focus.
    const QWidget* focus = QApplication::focusWidget();
    // Focus on the table itself means a selected cell, not an edited one, so the table is ruled
    // out.
    return focus && focus != ForwardingGrid && ForwardingGrid->isAncestorOf(focus);
}

// Runs the same conversion as SaveGrid but drops the lines, so nothing is stored. An unchanged
// table passes at once.
bool TOptionRoutingForm::CanSave(QByteArray& error)
{
    if (!Modified)
        return true;
    QByteArrayList lines;
    int errorRow = 0;
    if (RoutingLinesFromRows(Rows(), lines, error, errorRow))
        return true;
    // errorRow counts from 1, and 0 names no row: 3 selects table row 2.
    if (errorRow > 0)
        ForwardingGrid->setCurrentCell(errorRow - 1, 0);
    return false;
}

bool TOptionRoutingForm::SaveGrid()
{
    bool ok = true;
    if (Modified) {
        QByteArrayList lines;
        QByteArray error;
        int errorRow = 0;
        // A row that cannot be converted stops the save before anything is written, the log switch
        // included.
        if (!RoutingLinesFromRows(Rows(), lines, error, errorRow))
            return false;
        ok &= User().WriteSectionValues(QByteArray(ForwardingListSection), lines);
        ForwardingList.Assign(lines);
        ForwardingList.Modified = false;
        Modified = false;
    }
    LogRouting = LogRoutingCheck->isChecked();
    // &= does not short-circuit, so the switch is written even when writing the list has failed.
    ok &= User().WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Log Routing"), LogRoutingCheck->isChecked());
    return ok;
}

// Opens a blank row at the selection, or at the top without one, by moving the rows from there
// down. A blank last row is used up, so the table grows only when its last row holds text or it
// has no rows.
void TOptionRoutingForm::InsertButtonClick()
{
    const int last = ForwardingGrid->rowCount() - 1;
    bool lastFilled = false;
    for (int column = 0; column < RoutingColumns; ++column)
        lastFilled |= last >= 0 && !CellText(ForwardingGrid, last, column).isEmpty();
    filling_ = true;
    if (lastFilled || last < 0)
        ForwardingGrid->setRowCount(ForwardingGrid->rowCount() + 1);
    const int selected = qMax(0, ForwardingGrid->currentRow());
    // Goes from the bottom up because each pass reads the table again: with 13 rows and row 4
    // selected, row 12 takes row 11, and so on until row 5 takes row 4.
    for (int row = ForwardingGrid->rowCount() - 1; row > selected; --row)
        SetRow(row, Rows()[row - 1]);
    SetRow(selected, TRoutingRow());
    filling_ = false;
    Modified = true;
}

void TOptionRoutingForm::DeleteButtonClick()
{
    const int selected = ForwardingGrid->currentRow();
    if (selected < 0)
        return;
    filling_ = true;
    // The later rows move up from this copy and the last one becomes blank, so the row count stays
    // the same.
    const QList<TRoutingRow> rows = Rows();
    for (int row = selected; row < rows.size() - 1; ++row)
        SetRow(row, rows[row + 1]);
    SetRow(rows.size() - 1, TRoutingRow());
    filling_ = false;
    Modified = true;
}

void TOptionRoutingForm::SwapRows(int a, int b)
{
    filling_ = true;
    // One copy serves both writes; reading row a after the first write would give row b's text
    // twice. Both indexes must be valid, which the two callers check.
    const QList<TRoutingRow> rows = Rows();
    SetRow(a, rows[b]);
    SetRow(b, rows[a]);
    filling_ = false;
    Modified = true;
}

void TOptionRoutingForm::MoveUpButtonClick()
{
    const int selected = ForwardingGrid->currentRow();
    if (selected <= 0)
        return;
    SwapRows(selected, selected - 1);
    // The selection follows the moved row, so repeated clicks carry the same row on.
    ForwardingGrid->setCurrentCell(selected - 1, ForwardingGrid->currentColumn());
}

void TOptionRoutingForm::MoveDownButtonClick()
{
    const int selected = ForwardingGrid->currentRow();
    if (selected < 0 || selected >= ForwardingGrid->rowCount() - 1)
        return;
    SwapRows(selected, selected + 1);
    ForwardingGrid->setCurrentCell(selected + 1, ForwardingGrid->currentColumn());
}

void TOptionRoutingForm::ViewLogButtonClick()
{
    // The posting log in the shared text-file editor.
    ShowEditFile(window(), LogsFolder + "Posting.log");
}

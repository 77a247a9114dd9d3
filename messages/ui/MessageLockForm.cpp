/*
 * Displays the current message claims in a two-column grid. Showing the window arms the sub-timer;
 * its callback, RefreshLocks, copies the claims and then sets the next due time itself. Closing
 * the window drops the timer, which ends that chain.
 */
#include "MessageLockForm.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "MailClaims.h"
#include "StringList.h"
#include "SubTimer.h"
#include "ThreadStringList.h"

#include <QHeaderView>
#include <QTableWidget>

#include <cmath>
#include <exception>

TMessageLockForm* MessageLockForm = nullptr;

namespace {

// TDateTime counts days, hence the division by the 86400 seconds of a day.
constexpr TDateTime RefreshInterval = 0.1 / 86400.0;  // 0.1 s

void SetCell(QTableWidget* grid, int row, int column, const QByteArray& text)
{
    // A cell's item is created on first use and reused by later refreshes.
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    item->setText(AnsiToUnicode(text));
}

} // namespace

TMessageLockForm::TMessageLockForm(QWidget* owner) : TForm2(owner)
{
    MessageLockForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MessageLockForm"));
    setWindowTitle(QStringLiteral("Message Locks"));
    Grid1 = new QTableWidget(1, 2, this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->horizontalHeader()->setVisible(false);
    Grid1->verticalHeader()->setVisible(false);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setCentralWidget(Grid1);
    timer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("MessageLockForm"), [this] { RefreshLocks(); });
}

TMessageLockForm::~TMessageLockForm()
{
    timer_.reset();
    if (MessageLockForm == this)
        MessageLockForm = nullptr;
}

void TMessageLockForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    ArmTimer();
}

void TMessageLockForm::ArmTimer()
{
    if (timer_)
        timer_->SetDueTime(ProgramNow() + RefreshInterval);
}

void TMessageLockForm::RefreshLocks()
{
    try {
        // Holds the list for the whole copy, since claims and line refer into it.
        TThreadStringListLocker locker(OpenMailFiles());
        const TStringList& claims = locker.List();
        const int count = claims.Count();
        // With no claims, row 0 stays and the two blank cells below wipe the last claim shown.
        Grid1->setRowCount(std::max(1, count));
        SetCell(Grid1, 0, 0, QByteArray());
        SetCell(Grid1, 0, 1, QByteArray());
        for (int i = 0; i < count; ++i) {
            const QByteArray& line = claims.Get(i);
            // Splits at the first "=": "a.msg=12" has it at 5, giving "a.msg" and "12".
            const qsizetype equals = line.indexOf('=');
            SetCell(Grid1, i, 0, equals < 0 ? line : line.left(equals));
            SetCell(Grid1, i, 1, equals < 0 ? QByteArray() : line.mid(equals + 1));
        }
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("Message lock display: ") + e.what());
    }
    // Stands after the try block so that a failed copy does not stop later refreshes.
    ArmTimer();
}

void TMessageLockForm::closeEvent(QCloseEvent* event)
{
    timer_.reset();
    TForm2::closeEvent(event);
}

void TMessageLockForm::resizeEvent(QResizeEvent* event)
{
    TForm2::resizeEvent(event);
    SizeColumns();
}

void TMessageLockForm::SizeColumns()
{
    const int width = Grid1->viewport()->width();
    // The second column gets the remainder: a width of 401 gives 301 and 100.
    const int first = int(std::lround(width * 0.75));
    Grid1->setColumnWidth(0, first);
    Grid1->setColumnWidth(1, width - first);
}

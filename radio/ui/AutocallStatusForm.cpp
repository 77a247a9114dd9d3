/*
 * Redraws a table of autocall slots and a set of indicators once a second from callbacks that the
 * opener supplies. The constructor makes the timer, restores the placement and calls Refresh, and
 * each Refresh ends by setting the timer for the next one, so the chain goes on until closeEvent
 * cancels it. Indicators are shown as enabled or greyed labels. ShowAutocallStatusForm reuses the
 * window that the global points to; the constructor sets that pointer and the destructor clears
 * it.
 */
#include "AutocallStatusForm.h"

#include "AutocallSchedule.h"
#include "AutocallStatus.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "Decoder.h"
#include "SubTimer.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TAutocallStatusForm* AutocallStatusForm = nullptr;

namespace {

// Pixels. The third value is a minimum, since resizeEvent lets that column take up the spare
// width.
constexpr int AutocallColumnWidths[6] = {70, 60, 165, 56, 56, 56};

bool AutocallAsk(const std::function<bool()>& f)
{
    return f && f();
}

}  // namespace

TAutocallStatusForm::TAutocallStatusForm(QWidget* owner, TAutocallStatusSources sources)
    : TForm2(owner), sources_(std::move(sources))
{
    // ShowAutocallStatusForm drops the result of new and goes on through this pointer, so it must
    // be set here.
    AutocallStatusForm = this;
    setObjectName(QStringLiteral("AutocallStatusForm"));
    setWindowTitle(QStringLiteral("Autocall Status"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Grid1 = new QTableWidget(1, 6, central);
    Grid1->setHorizontalHeaderLabels({QStringLiteral("Timeslot"), QStringLiteral("Callsign"), QStringLiteral("Freq(s)"),
                                      QStringLiteral("Satisfied"), QStringLiteral("Next try"), QStringLiteral("Attempts")});
    Grid1->verticalHeader()->hide();
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int c = 0; c < 6; ++c)
        Grid1->setColumnWidth(c, AutocallColumnWidths[c]);
    layout->addWidget(Grid1, 1);
    auto* labels = new QGridLayout();
    auto label = [central](const char* text) { return new QLabel(QString::fromLatin1(text), central); };
    AutocallEnabledLabel = label("Autocall Enabled");
    StandbyEnabledLabel = label("Standby Enabled");
    AutocallActiveLabel = label("Autocall Active");
    StandbyActivelabel = label("Standby Active");
    LinkDetectLabel = label("Link Detect");
    QRMdetectLabel = label("QRM detect");
    TimeLabel = label("");
    labels->addWidget(AutocallEnabledLabel, 0, 0);
    labels->addWidget(StandbyEnabledLabel, 0, 1);
    labels->addWidget(AutocallActiveLabel, 0, 2);
    labels->addWidget(StandbyActivelabel, 1, 0);
    labels->addWidget(LinkDetectLabel, 1, 1);
    labels->addWidget(QRMdetectLabel, 1, 2);
    labels->addWidget(TimeLabel, 0, 3);
    auto* close = new QPushButton(QStringLiteral("Close"), central);
    labels->addWidget(close, 1, 3);
    layout->addLayout(labels);
    setCentralWidget(central);
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    // Must exist before the first Refresh, which sets its due time.
    refreshTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("Autocall status"), [this] { Refresh(); });
    RestoreWindowPlacement(this, QByteArray(AutocallStatusPlacementName), 3, 450, 200);
    Refresh();
}

TAutocallStatusForm::~TAutocallStatusForm()
{
    // The timer's callback holds this, so the timer goes before the rest of the form is taken
    // down.
    refreshTimer_.reset();
    if (AutocallStatusForm == this)
        AutocallStatusForm = nullptr;
}

void TAutocallStatusForm::Refresh()
{
    TAutocallSchedule* schedule = sources_.Schedule ? sources_.Schedule() : nullptr;
    // Without a schedule the row builder gets a null list.
    const QVector<TAutocallStatusRow> rows = AutocallStatusRows(schedule ? schedule->List.get() : nullptr);
    Grid1->clearContents();
    Grid1->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        // The table owns its items: clearContents above deleted the old ones, and these are
        // deleted in the same way on the next pass.
        for (int c = 0; c < 6; ++c)
            Grid1->setItem(r, c, new QTableWidgetItem(AnsiToUnicode(rows[r][size_t(c)])));
    }
    AutocallEnabledLabel->setEnabled(AutocallAsk(sources_.AutocallEnabled));
    StandbyEnabledLabel->setEnabled(AutocallAsk(sources_.StandbyEnabled));
    // The terminal's other callbacks are called only when this is true, so they may rely on a
    // terminal being there.
    const bool terminal = AutocallAsk(sources_.TerminalExists);
    AutocallActiveLabel->setEnabled(terminal && AutocallAsk(sources_.AutocallActive));
    StandbyActivelabel->setEnabled(terminal && AutocallAsk(sources_.StandbyActive));
    Grid1->clearSelection();
    if (terminal && AutocallAsk(sources_.TerminalVisible) && !rows.isEmpty()) {
        // Picks the row of the current slot, held within the table: a negative index selects row
        // 0, and index 6 with 4 rows selects row 3. An empty table selects nothing.
        const int index = schedule ? schedule->CurrentIndex : -1;
        Grid1->selectRow(index < 0 ? 0 : std::min(index, int(rows.size()) - 1));
    }
    TimeLabel->setText(AnsiToUnicode(FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), ProgramNow())));
    TDecoder* modem = terminal && sources_.TerminalModem ? sources_.TerminalModem() : nullptr;
    // Without a modem both labels are grey. Otherwise this one lights for each status code except
    // 1, and the next one follows the bit of value 16 in the modem lines.
    QRMdetectLabel->setEnabled(modem && modem->StatusCode.load() != 1);
    LinkDetectLabel->setEnabled(modem && (modem->GetModemLines() & 16) != 0);
    // Times are in days, so 1/86400 is one second. The timer is set anew on each pass; leaving
    // this out would stop the clock and the table.
    refreshTimer_->SetDueTime(ProgramNow() + 1.0 / 86400);
}

void TAutocallStatusForm::resizeEvent(QResizeEvent* event)
{
    TForm2::resizeEvent(event);
    int others = 0;
    for (int c = 0; c < 6; ++c)
        others += c == 2 ? 0 : AutocallColumnWidths[c];
    // The other columns take 70 + 60 + 56 + 56 + 56 = 298, and 10 more are kept free. A grid 600
    // wide gives this column 292; one 450 wide would give 142, so the minimum of 165 holds.
    Grid1->setColumnWidth(2, std::max(AutocallColumnWidths[2], Grid1->width() - others - 10));
}

void TAutocallStatusForm::closeEvent(QCloseEvent* event)
{
    // Stops the refresh chain before the window goes away.
    refreshTimer_->Cancel();
    SaveWindowPlacement(this, QByteArray(AutocallStatusPlacementName));
    TForm2::closeEvent(event);
}

void ShowAutocallStatusForm(QWidget* owner, const TAutocallStatusSources& sources)
{
    if (!AutocallStatusForm)
        new TAutocallStatusForm(owner, sources);
    AutocallStatusForm->show();
    AutocallStatusForm->raise();
}

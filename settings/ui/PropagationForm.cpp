/*
 * Charts predicted radio conditions between the user's position and a station picked from a tree,
 * with frequencies down and the hours of a day across. Changes to station, position, sunspots,
 * frequencies or date lead to RefreshChart, which queues requests with PropagationThread; the cell
 * painter looks the results up at each repaint, and RefreshTick asks again while some are
 * outstanding. Edit boxes fill one another, so positionGuard_, gridTyping_ and ssnGuard_ break the
 * loops. shown_ holds handlers back until showEvent has filled the window, and closeEvent stores
 * the state for the next one.
 */
#include "PropagationForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "BvDialogs.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionSettings.h"
#include "ProgramClock.h"
#include "PropagationThread.h"
#include "SettingsStores.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

// The form tests each hook before calling it, so any of them may be left empty.
TPropagationFormHooks PropagationFormHooks;
TPropagationForm* PropagationForm = nullptr;

namespace {

constexpr char kPropFormPlacement[] = "Propagation Form";
const QByteArray kPropSection = QByteArrayLiteral("Propagation");
constexpr char kPropHamFrequencies[] = "3700,7100,10100,14100,18100,21100,24100,28100";
// Holds a station node's index in stations_. It is valid until BuildTree replaces the tree and the
// list together.
constexpr int kPropEntryRole = Qt::UserRole + 1;

QString PropText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray PropBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

QByteArray PropLatitudeText(double value)
{
    return FormatLatitudeDM(0, true, DegreeSign, value);
}

QByteArray PropLongitudeText(double value)
{
    return FormatLongitudeDM(0, true, DegreeSign, value);
}

// Paints the chart's cells as the window decides.
class TPropagationCellDelegate : public QStyledItemDelegate
{
public:
    explicit TPropagationCellDelegate(TPropagationForm* form) : QStyledItemDelegate(form), form_(form) {}
    // The grid is given no items: colour and text are asked from the form at each paint, so
    // updating the viewport is all it takes to show new results.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int column = index.column(), row = index.row();
        const QPalette& palette = option.palette;
        const TPropagationCell look = form_->CellLook(column, row);
        const bool header = row == 0 || column == 0;
        // Rounds to the nearest hour, and the remainder wraps the end of the day: 13:40 is 13.67,
        // so hour 14 and column 15; 23:40 rounds to 24, which becomes hour 0 and column 1.
        const int hour = int(std::lround((ProgramNow() - std::floor(ProgramNow())) * 24)) % 24;
        const bool currentHour = column == hour + 1;
        // Chart row r shows FrequencyRows[r - 1]. The bounds test is needed because the list can
        // change before RefreshChart has adjusted the grid's row count.
        const bool selectedRow = row > 0 && row - 1 < form_->FrequencyRows.size() &&
                                 TextEquals(form_->FrequencyRows[row - 1], form_->SelectedFrequency);
        QColor fill = look.ButtonFace ? palette.color(QPalette::Button) : QColor(look.Red, look.Green, look.Blue);
        QColor ink = palette.color(QPalette::WindowText);
        if (header && ((row == 0 && currentHour && column > 0) || (column == 0 && selectedRow))) {
            fill = palette.color(QPalette::Highlight);
            ink = Qt::white;
        }
        painter->fillRect(option.rect, fill);
        const QByteArray text = form_->CellText(column, row);
        if (!text.isEmpty()) {
            QFont font = option.font;
            // Cell values are drawn two points smaller than the headings. A font sized in pixels
            // reports -1 here and is left as it is, as are sizes up to 4.
            if (!header && font.pointSize() > 4)
                font.setPointSize(font.pointSize() - 2);
            painter->setFont(font);
            painter->setPen(ink);
            painter->drawText(option.rect.adjusted(0, 0, -1, 0), Qt::AlignRight | Qt::AlignVCenter, PropText(text));
        }
        // Drawn last so the fill does not cover them: lines on both sides of the current hour's
        // column and above and below the selected row, which cross in the chart.
        painter->setPen(palette.color(QPalette::Highlight));
        if (currentHour) {
            painter->drawLine(option.rect.topLeft(), option.rect.bottomLeft());
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        }
        if (selectedRow) {
            painter->drawLine(option.rect.topLeft(), option.rect.topRight());
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }
    }

private:
    TPropagationForm* form_;
};

}  // namespace

TPropagationForm::TPropagationForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("PropagationForm"));
    setWindowTitle(QStringLiteral("Propagation"));
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);

    EngineLabel = new QLabel(central);
    EngineLabel->setWordWrap(true);
    outer->addWidget(EngineLabel);

    auto* top = new QHBoxLayout;
    auto* from = new QGroupBox(QStringLiteral("From our location"), central);
    auto* fromLayout = new QGridLayout(from);
    GridBox1 = new QLineEdit(from);
    LatBox1 = new QLineEdit(from);
    LonBox1 = new QLineEdit(from);
    SaveCheck = new QCheckBox(QStringLiteral("Save Position"), from);
    fromLayout->addWidget(new QLabel(QStringLiteral("Lat:"), from), 0, 0);
    fromLayout->addWidget(LatBox1, 0, 1);
    fromLayout->addWidget(new QLabel(QStringLiteral("Lon:"), from), 1, 0);
    fromLayout->addWidget(LonBox1, 1, 1);
    gridLabel1_ = new QLabel(QStringLiteral("Grid:"), from);
    fromLayout->addWidget(gridLabel1_, 2, 0);
    fromLayout->addWidget(GridBox1, 2, 1);
    fromLayout->addWidget(SaveCheck, 3, 0, 1, 2);
    auto* to = new QGroupBox(QStringLiteral("To station location"), central);
    auto* toLayout = new QGridLayout(to);
    GridBox2 = new QLineEdit(to);
    LatBox2 = new QLineEdit(to);
    LonBox2 = new QLineEdit(to);
    toLayout->addWidget(new QLabel(QStringLiteral("Lat:"), to), 0, 0);
    toLayout->addWidget(LatBox2, 0, 1);
    toLayout->addWidget(new QLabel(QStringLiteral("Lon:"), to), 1, 0);
    toLayout->addWidget(LonBox2, 1, 1);
    gridLabel2_ = new QLabel(QStringLiteral("Grid:"), to);
    toLayout->addWidget(gridLabel2_, 2, 0);
    toLayout->addWidget(GridBox2, 2, 1);
    auto* params = new QGroupBox(central);
    auto* paramLayout = new QGridLayout(params);
    SSNbox = new QLineEdit(params);
    SFIbox = new QLineEdit(params);
    DateBox = new QLineEdit(params);
    FreqBox = new QLineEdit(params);
    SNRbutton = new QRadioButton(QStringLiteral("SNR"), params);
    RelButton = new QRadioButton(QStringLiteral("Reliability"), params);
    UpdateButton = new QPushButton(QStringLiteral("&Update"), params);
    PreCalcBox = new QCheckBox(QStringLiteral("Pre-Calc"), params);
    paramLayout->addWidget(new QLabel(QStringLiteral("Sunspots:"), params), 0, 0);
    paramLayout->addWidget(SSNbox, 0, 1);
    paramLayout->addWidget(new QLabel(QStringLiteral("SFI:"), params), 0, 2);
    paramLayout->addWidget(SFIbox, 0, 3);
    paramLayout->addWidget(new QLabel(QStringLiteral("Date:"), params), 1, 0);
    paramLayout->addWidget(DateBox, 1, 1);
    paramLayout->addWidget(SNRbutton, 1, 2);
    paramLayout->addWidget(RelButton, 1, 3);
    paramLayout->addWidget(new QLabel(QStringLiteral("Freq(khz):"), params), 2, 0);
    paramLayout->addWidget(FreqBox, 2, 1, 1, 3);
    paramLayout->addWidget(UpdateButton, 3, 0, 1, 2);
    paramLayout->addWidget(PreCalcBox, 3, 2, 1, 2);
    top->addWidget(from);
    top->addWidget(to);
    top->addWidget(params, 1);
    outer->addLayout(top);
    InfoLabel = new QLabel(central);
    outer->addWidget(InfoLabel);

    Splitter = new QSplitter(central);
    SystemTree = new QTreeWidget(Splitter);
    SystemTree->setHeaderHidden(true);
    // Column 0 holds the frequencies and columns 1 to 24 the hours 0 to 23; row 0 is the heading.
    Grid1 = new QTableWidget(1, 25, Splitter);
    Grid1->horizontalHeader()->setVisible(false);
    Grid1->verticalHeader()->setVisible(false);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->setSelectionMode(QAbstractItemView::NoSelection);
    // The view does not own its delegate; the form, as its parent, deletes it.
    Grid1->setItemDelegate(new TPropagationCellDelegate(this));
    const QFontMetrics metrics(Grid1->font());
    Grid1->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("00000.0")) + 6);
    for (int c = 1; c <= 24; ++c)
        Grid1->setColumnWidth(c, metrics.horizontalAdvance(QStringLiteral("100")) + 6);
    Splitter->setChildrenCollapsible(false);
    Splitter->setStretchFactor(1, 1);
    outer->addWidget(Splitter, 1);
    setCentralWidget(central);
    statusBar();

    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };
    SSNbox->setText(QStringLiteral("100"));
    SFIBoxChange();
    SSNBoxChange();

    connect(GridBox1, &QLineEdit::textChanged, this, [this] { GridBoxChange(1); });
    connect(GridBox2, &QLineEdit::textChanged, this, [this] { GridBoxChange(2); });
    connect(LatBox1, &QLineEdit::textChanged, this, [this] { OwnPositionChange(); });
    connect(LonBox1, &QLineEdit::textChanged, this, [this] { OwnPositionChange(); });
    connect(LatBox2, &QLineEdit::textChanged, this, [this] { StationPositionChange(); });
    connect(LonBox2, &QLineEdit::textChanged, this, [this] { StationPositionChange(); });
    // The rows follow the text even before the window is shown; only the chart refresh waits for
    // shown_.
    connect(FreqBox, &QLineEdit::textChanged, this, [this] {
        SetFrequencyList(PropBytes(FreqBox->text()));
        if (shown_)
            RefreshChart();
    });
    connect(SSNbox, &QLineEdit::textChanged, this, [this] { SSNBoxChange(); });
    connect(SFIbox, &QLineEdit::textChanged, this, [this] { SFIBoxChange(); });
    // Bound to editingFinished, not textChanged, so typing a date does not refresh the chart at
    // each key.
    connect(DateBox, &QLineEdit::editingFinished, this, [this] { RefreshChart(); });
    // A repaint is enough: the requests do not depend on this choice, and CellLook reads the
    // button each time a cell is painted.
    connect(SNRbutton, &QRadioButton::toggled, this, [this] { Grid1->viewport()->update(); });
    connect(UpdateButton, &QPushButton::clicked, this, [this] {
        // Queues the work for all stations, not just the selected one. NoValue stands for an own
        // position that could not be read, and an unreadable sunspot number counts as 100.
        if (PropagationThread && SystemsList)
            PropagationThread->QueueAllStationPredictions(*SystemsList, OwnValid ? OwnLatitude : NoValue,
                                                          OwnValid ? OwnLongitude : NoValue,
                                                          StrToIntDefault(PropBytes(SSNbox->text().trimmed()), 100),
                                                          ProgramNow());
        RefreshChart();
    });
    // clicked comes only from the user, so setting the box from the hook in showEvent does not
    // call back into SetPrecalculate.
    connect(PreCalcBox, &QCheckBox::clicked, this, [this](bool on) {
        if (PropagationFormHooks.SetPrecalculate)
            PropagationFormHooks.SetPrecalculate(on);
    });
    connect(SystemTree, &QTreeWidget::currentItemChanged, this, [this] { TreeChange(); });
    connect(SystemTree, &QTreeWidget::itemDoubleClicked, this, [this] { RefreshChart(); });
    // The signal gives the row first, while SelectCell takes the column first.
    connect(Grid1, &QTableWidget::cellClicked, this, [this](int row, int column) { SelectCell(column, row); });

    RestoreWindowPlacement(this, kPropFormPlacement, 0, 0, 0);
    // The timer gets its first due time in showEvent, so nothing ticks before the window is
    // filled.
    refreshTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("PropagationRefresh"), [this] { RefreshTick(); });
    PropagationForm = this;
}

TPropagationForm::~TPropagationForm()
{
    if (PropagationForm == this)
        PropagationForm = nullptr;
}

// Needs the running thread as well as a hook that reports an engine; either one missing means no
// predictions.
bool TPropagationForm::EngineAvailable() const
{
    return PropagationThread && PropagationFormHooks.EngineAvailable && PropagationFormHooks.EngineAvailable();
}

// Fills the window on the first show only; later show events stop at the shown_ test and keep what
// the user has entered. While shown_ is still false, setting the boxes below starts no chart
// refresh, so one call at the end does the work.
void TPropagationForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (shown_)
        return;
    QByteArray terminalFrequency;
    if (PropagationFormHooks.TerminalSelection &&
        PropagationFormHooks.TerminalSelection(SystemName, StationName, terminalFrequency)) {
        QByteArray rest = terminalFrequency;
        const double khz = TakeLeadingNumber(rest);
        // Brought into the row text form because paint finds the selected row by comparing this
        // text with FrequencyRows. Text without a positive leading number selects no row.
        SelectedFrequency = khz > 0 ? PropagationRowText(khz) : QByteArray();
    }
    const int ssn = PropagationFormHooks.SSN ? PropagationFormHooks.SSN() : 100;
    SSNbox->setText(QString::number(ssn));
    const bool snr = UserIni && UserIni->ReadBool(kPropSection, "SNR mode", false);
    SNRbutton->setChecked(snr);
    RelButton->setChecked(!snr);
    PreCalcBox->setChecked(PropagationFormHooks.Precalculate && PropagationFormHooks.Precalculate());
    {
        positionGuard_ = true;
        // The program's current position wins; the texts saved by closeEvent are used only when
        // either of its coordinates is missing.
        if (!IsNoValue(CurrentLatitude) && !IsNoValue(CurrentLongitude)) {
            LatBox1->setText(PropText(PropLatitudeText(CurrentLatitude)));
            LonBox1->setText(PropText(PropLongitudeText(CurrentLongitude)));
        } else if (UserIni) {
            LatBox1->setText(PropText(UserIni->ReadString(kPropSection, "Latitude", {})));
            LonBox1->setText(PropText(UserIni->ReadString(kPropSection, "Longitude", {})));
        }
        positionGuard_ = false;
    }
    // With the Tidewick network the positions are typed as latitude and longitude only.
    const bool tidewick = SystemsList && SystemsList->IndexOfEnabled(QByteArrayLiteral("Tidewick")) >= 0;
    for (QWidget* widget : std::initializer_list<QWidget*>{GridBox1, GridBox2, gridLabel1_, gridLabel2_})
        widget->setVisible(!tidewick);
    if (EngineAvailable()) {
        EngineLabel->hide();
    } else {
        const QByteArray folder = PropagationFormHooks.EngineFolder ? PropagationFormHooks.EngineFolder() : QByteArray();
        EngineLabel->setText(PropText(
            "No propagation engine: ICEPAC is not part of this program. Install the ITS HF propagation package and "
            "name its folder in the settings ([Propagation] \"Path\"" +
            (folder.isEmpty() ? QByteArray(")") : ", now " + folder + ")") + "; no predictions are shown until then."));
        EngineLabel->show();
    }
    BuildTree();
    if (SystemName.isEmpty() && StationName.isEmpty() && UserIni) {
        const QByteArrayList parts = UserIni->ReadString(kPropSection, "Selected Node", {}).split('|');
        // A station path has three parts, such as Systems, the system and the station. A saved
        // path to a system alone has two and leaves both names empty.
        if (parts.size() == 3) {
            SystemName = parts[1];
            StationName = parts[2];
        }
    }
    DateBox->setText(PropText(FormatDateTimeFixed("yyyy/mm/dd", ProgramNow())));
    UpdateButton->setEnabled(EngineAvailable());
    // Times are in days, so this is one second from now; RefreshTick sets the later ones.
    refreshTimer_->SetDueTime(ProgramNow() + 1.0 / 86400);
    shown_ = true;
    // From here on shown_ is true, so TreeChange does its work. It is called directly because
    // BuildTree may already have made this node current, and then setCurrentItem raises no signal.
    if (!SystemName.isEmpty() && !StationName.isEmpty()) {
        if (QTreeWidgetItem* node = FindNodeByPath("Systems|" + SystemName + '|' + StationName)) {
            SystemTree->setCurrentItem(node);
            TreeChange();
        }
    }
    // Reads the position boxes, fills the grid box and sorts the tree again from that position. It
    // also treats the position as edited, so the flag and SaveCheck are reset right after: the
    // user has typed nothing yet, and closing now must not store a new position.
    OwnPositionChange();
    OwnEdited = false;
    SaveCheck->setEnabled(false);
    SaveCheck->setChecked(!UserIni || UserIni->ReadBool(kPropSection, "LatLon Save", true));
    RefreshChart();
    if (OwnValid) {
        Grid1->setFocus();
    } else {
        LatBox1->setFocus();
        // Posted to the event loop so the show event can finish before a modal message opens. With
        // the form as context, the call is dropped if the form is gone by then.
        QTimer::singleShot(0, this, [this] {
            if (ShowError)
                ShowError(QByteArrayLiteral("Latitude and Longitude have not been entered!\r\n"
                                            "Entered current position under \"From Our Location\""));
        });
    }
}

// Rebuilds the whole tree, so node pointers and station indexes from before are no longer valid.
// Stations are sorted before the nodes are made, because each node stores its index in the sorted
// list.
void TPropagationForm::BuildTree()
{
    SystemTree->clear();
    stations_ = SystemsList ? PropagationStations(*SystemsList) : QList<TPropagationStation>();
    SortPropagationStations(stations_, OwnValid ? OwnLatitude : NoValue, OwnValid ? OwnLongitude : NoValue);
    // The caption is part of every node path: the searches for a station start with this same
    // word.
    auto* root = new QTreeWidgetItem(SystemTree, {QStringLiteral("Systems")});
    // Systems in list order, their stations sorted.
    if (SystemsList) {
        for (int i = 0; i < SystemsList->Count(); ++i) {
            const TSystemsEntry* entry = SystemsList->Entry(i);
            if (!entry || entry->Disabled)
                continue;
            // Made with the first station found, so a system without stations gets no node.
            QTreeWidgetItem* systemNode = nullptr;
            for (int s = 0; s < stations_.size(); ++s) {
                const TPropagationStation& station = stations_[s];
                if (station.System != entry->Name)
                    continue;
                if (!systemNode)
                    systemNode = new QTreeWidgetItem(root, {PropText(entry->Name)});
                auto* node = new QTreeWidgetItem(systemNode, {PropText(station.TreeText)});
                node->setData(0, kPropEntryRole, s);
                // Only greyed: the node can still be chosen.
                if (!station.Selected)
                    node->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
            }
        }
    }
    root->setExpanded(true);
    RestoreTreeState();
}

// Climbs from the item to the root and joins the captions, giving the form that FindNodeByPath
// takes. A null item gives an empty path.
QByteArray TPropagationForm::NodePath(QTreeWidgetItem* item) const
{
    QByteArrayList parts;
    for (; item; item = item->parent())
        parts.prepend(PropBytes(item->text(0)));
    return parts.join('|');
}

// Walks down from the root one caption at a time; the first matching child wins, and a missing
// level ends the search with null. An empty path splits into one empty part, which does not match
// the root, so callers can pass a setting that was not found.
QTreeWidgetItem* TPropagationForm::FindNodeByPath(const QByteArray& path) const
{
    const QByteArrayList parts = path.split('|');
    QTreeWidgetItem* node = SystemTree->topLevelItem(0);
    if (!node || parts.isEmpty() || !TextEquals(PropBytes(node->text(0)), parts[0]))
        return nullptr;
    for (int i = 1; i < parts.size(); ++i) {
        QTreeWidgetItem* next = nullptr;
        for (int c = 0; c < node->childCount() && !next; ++c)
            if (TextEquals(PropBytes(node->child(c)->text(0)), parts[i]))
                next = node->child(c);
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

void TPropagationForm::RestoreTreeState()
{
    // With a station already chosen, a rebuild only selects its node again. Frequencies and
    // station position stay as they are, typed changes included, and the saved state is not
    // consulted even when the node no longer exists.
    if (!SystemName.isEmpty() && !StationName.isEmpty()) {
        if (QTreeWidgetItem* node = FindNodeByPath("Systems|" + SystemName + '|' + StationName)) {
            const bool wasShown = shown_;
            shown_ = false;  // selecting here is no tree change
            SystemTree->setCurrentItem(node);
            shown_ = wasShown;
            SystemTree->scrollToItem(node);
        }
        return;
    }
    if (!UserIni)
        return;
    QByteArray path = UserIni->ReadString(kPropSection, "Selected Node", {});
    QTreeWidgetItem* root = SystemTree->topLevelItem(0);
    // With nothing saved but a known own position, the first station of the first system is taken.
    if (path.isEmpty() && OwnValid && root && root->childCount() > 0 && root->child(0)->childCount() > 0)
        path = NodePath(root->child(0)->child(0));
    // The saved value is a list of node paths with commas between them; paths that no longer exist
    // are skipped.
    for (const QByteArray& expanded : UserIni->ReadString(kPropSection, "Expansion", path).split(','))
        if (QTreeWidgetItem* node = FindNodeByPath(expanded))
            node->setExpanded(true);
    if (QTreeWidgetItem* node = FindNodeByPath(path)) {
        // The signal is silenced and TreeChange called once by hand, so it runs whether or not the
        // current item changed. During the first show it returns at once, because wasShown was
        // false.
        const bool wasShown = shown_;
        shown_ = false;
        SystemTree->setCurrentItem(node);
        shown_ = wasShown;
        TreeChange();  // the station's frequencies and position
    }
    if (QTreeWidgetItem* top = FindNodeByPath(UserIni->ReadString(kPropSection, "Top Item", {})))
        SystemTree->scrollToItem(top, QAbstractItemView::PositionAtTop);
}

void TPropagationForm::SaveTreeState()
{
    if (!UserIni)
        return;
    UserIni->WriteString(kPropSection, "Selected Node", NodePath(SystemTree->currentItem()));
    // The item at the upper left corner is the topmost visible one, which RestoreTreeState scrolls
    // back to.
    UserIni->WriteString(kPropSection, "Top Item", NodePath(SystemTree->itemAt(0, 0)));
    QByteArrayList expanded;
    QList<QTreeWidgetItem*> pending;
    if (QTreeWidgetItem* root = SystemTree->topLevelItem(0))
        for (int c = 0; c < root->childCount(); ++c)
            pending.append(root->child(c));
    // Goes through the tree level by level, so an expanded system is listed before its stations.
    // The root is left out because BuildTree always expands it.
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeFirst();
        if (item->isExpanded())
            expanded.append(NodePath(item));
        for (int c = 0; c < item->childCount(); ++c)
            pending.append(item->child(c));
    }
    UserIni->WriteString(kPropSection, "Expansion", expanded.join(','));
}

void TPropagationForm::TreeChange()
{
    // Also false while the restoring code selects a node, which must not overwrite the boxes.
    if (!shown_)
        return;
    QTreeWidgetItem* node = SystemTree->currentItem();
    if (!node || !node->parent())
        return;
    // A node right below the root is a system. It has no station, so the station's name and key
    // are cleared and the frequencies come from the fixed list for Ham or are emptied.
    if (!node->parent()->parent()) {
        SystemName = PropBytes(node->text(0));
        StationName.clear();
        StationKey.clear();
        FreqBox->setText(TextEquals(SystemName, "Ham") ? QString::fromLatin1(kPropHamFrequencies) : QString());
        RefreshChart();
        return;
    }
    const int index = node->data(0, kPropEntryRole).toInt();
    if (index < 0 || index >= stations_.size())
        return;
    const TPropagationStation& station = stations_[index];
    SystemName = PropBytes(node->parent()->text(0));
    StationName = PropBytes(node->text(0));
    StationKey = station.Key;
    const TSystemsEntry* entry = SystemsList ? SystemsList->FindByNameDef(SystemName, nullptr) : nullptr;
    // The frequencies are stored in the system's own file under the station's key. Setting the box
    // rebuilds FrequencyRows through its signal.
    if (entry && entry->SystemIni)
        FreqBox->setText(PropText(entry->SystemIni->ReadString(FrequencyListSection, StationKey, {})));
    if (!station.Locator.isEmpty()) {
        // Changing this text runs GridBoxChange, which fills latitude and longitude but clears
        // StationLocation. The place is therefore set afterwards, and UpdateInfo runs again to
        // show it.
        GridBox2->setText(PropText(station.Locator));
        StationLocation = station.Place;
        UpdateInfo();
    } else {
        // Without a locator the position boxes are emptied under the guard, so that no handler
        // writes question marks into the grid box.
        positionGuard_ = true;
        LatBox2->clear();
        LonBox2->clear();
        GridBox2->clear();
        positionGuard_ = false;
        StationLocation.clear();
        InfoLabel->clear();
    }
}

// Text that cannot be parsed gives NoValue. A position is valid only with both coordinates, so
// users of these fields test OwnValid or StationValid first.
void TPropagationForm::ReadPositions()
{
    OwnLatitude = ParseLatitude(PropBytes(LatBox1->text()));
    OwnLongitude = ParseLongitude(PropBytes(LonBox1->text()));
    OwnValid = !IsNoValue(OwnLatitude) && !IsNoValue(OwnLongitude);
    StationLatitude = ParseLatitude(PropBytes(LatBox2->text()));
    StationLongitude = ParseLongitude(PropBytes(LonBox2->text()));
    StationValid = !IsNoValue(StationLatitude) && !IsNoValue(StationLongitude);
}

// Turns a typed locator into latitude and longitude. An incomplete or wrong one empties both, so
// an older position does not stay beside it.
void TPropagationForm::GridBoxChange(int group)
{
    if (positionGuard_)
        return;
    QLineEdit* grid = group == 1 ? GridBox1 : GridBox2;
    QLineEdit* lat = group == 1 ? LatBox1 : LatBox2;
    QLineEdit* lon = group == 1 ? LonBox1 : LonBox2;
    const QByteArray locator = PropBytes(grid->text().trimmed());
    positionGuard_ = true;
    double latitude = 0, longitude = 0;
    if (IsLocator(locator) && LocatorToLatLon(locator, latitude, longitude)) {
        lat->setText(PropText(PropLatitudeText(latitude)));
        lon->setText(PropText(PropLongitudeText(longitude)));
        if (group == 2)
            StationLocation.clear();
    } else {
        lat->clear();
        lon->clear();
        if (group == 2)
            StationLocation.clear();
        InfoLabel->clear();
    }
    // The guard has to be down before the position handler is called, since that returns at once
    // while it is up. gridTyping_ takes over and keeps the handler from rewriting the locator
    // under the user's cursor.
    positionGuard_ = false;
    gridTyping_ = true;
    if (group == 1)
        OwnPositionChange();
    else
        StationPositionChange();
    gridTyping_ = false;
}

void TPropagationForm::OwnPositionChange()
{
    if (positionGuard_ || !shown_)
        return;
    ReadPositions();
    // closeEvent stores the position only with this flag, so an unreadable entry is not written
    // over the current position.
    OwnEdited = OwnValid;
    SaveCheck->setEnabled(OwnValid);
    // Without the guard the new grid text would run GridBoxChange, and question marks there would
    // empty the latitude and longitude still being typed.
    positionGuard_ = true;
    if (!gridTyping_)
        GridBox1->setText(PropText(OwnValid ? LatLonToLocator(OwnLatitude, OwnLongitude) : QByteArrayLiteral("??????")));
    positionGuard_ = false;
    UpdateInfo();
    const QByteArray system = SystemName, station = StationName;
    // The stations are sorted by the own position, so a new one needs a new tree.
    BuildTree();
    SystemName = system;
    StationName = station;
    RefreshChart();
}

// Does for the station what OwnPositionChange does for the user, but leaves the tree alone,
// because its order does not depend on the station's position.
void TPropagationForm::StationPositionChange()
{
    if (positionGuard_)
        return;
    ReadPositions();
    positionGuard_ = true;
    if (!gridTyping_)
        GridBox2->setText(
            PropText(StationValid ? LatLonToLocator(StationLatitude, StationLongitude) : QByteArrayLiteral("??????")));
    positionGuard_ = false;
    UpdateInfo();
}

void TPropagationForm::UpdateInfo()
{
    ReadPositions();
    // An invalid position is passed as a NoValue latitude; the longitude beside it is handed over
    // as it is.
    InfoLabel->setText(PropText(PropagationInfoText(StationKey, StationLocation, OwnValid ? OwnLatitude : NoValue,
                                                    OwnLongitude, StationValid ? StationLatitude : NoValue,
                                                    StationLongitude)));
    RefreshChart();
}

// Sunspot number and solar flux show the same quantity, and each box fills the other. The guard
// stops the answer from coming back, which could replace the number being typed with a rounded
// one.
void TPropagationForm::SSNBoxChange()
{
    if (ssnGuard_)
        return;
    ssnGuard_ = true;
    int n = -1;
    if (!TryStrToInt(PropBytes(SSNbox->text().trimmed()), n))
        n = -1;
    // A negative or unreadable number empties the other box. The text is formatted to a width of
    // four, so readers of both boxes trim it first.
    SFIbox->setText(n >= 0 ? PropText(IntToFixedWidth(SolarFluxFromSunspots(n), 4)) : QString());
    ssnGuard_ = false;
    if (shown_)
        RefreshChart();
}

void TPropagationForm::SFIBoxChange()
{
    if (ssnGuard_)
        return;
    ssnGuard_ = true;
    int f = -1;
    if (!TryStrToInt(PropBytes(SFIbox->text().trimmed()), f))
        f = -1;
    const int s = f >= 0 ? SunspotsFromSolarFlux(f) : -1;
    SSNbox->setText(s >= 0 ? PropText(IntToFixedWidth(s, 4)) : QString());
    ssnGuard_ = false;
    if (shown_)
        RefreshChart();
}

void TPropagationForm::SetFrequencyList(const QByteArray& text)
{
    FrequencyRows = PropagationFrequencyRows(text);
}

// Fits the grid to the frequencies, 5 of them needing 6 rows with the heading, and asks for what
// is missing. Without an engine it only repaints, so the headings still follow the inputs.
void TPropagationForm::RefreshChart()
{
    Grid1->setRowCount(int(FrequencyRows.size()) + 1);
    if (!EngineAvailable()) {
        Grid1->viewport()->update();
        return;
    }
    // True while at least one row has no result yet; RefreshTick then keeps asking and ends the
    // wait.
    Waiting = !RequestChartPredictions();
    // The window's own cursor: it cannot outlive the window when the results never come.
    if (Waiting)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    Grid1->viewport()->update();
}

// Returns true when there is nothing to wait for: each row's request reported true, or a missing
// thread, position or date means nothing can be asked. False makes the caller try again later.
bool TPropagationForm::RequestChartPredictions()
{
    ReadPositions();
    if (!PropagationThread || !OwnValid || !StationValid)
        return true;
    const double ssn = StrToFloatDefault(PropBytes(SSNbox->text().trimmed()), false, 100);
    const TDateTime date = ParseDateTimeText(PropBytes(DateBox->text().trimmed()));
    // An unreadable date reads as day 0: the engine would predict December 1899 for the chart.
    if (date <= 0)
        return true;
    bool all = true;
    for (const QByteArray& row : FrequencyRows) {
        const double khz = StrToFloatDefault(row, false, 0);
        // &= does not short-circuit, so the remaining rows are queued even after one has reported
        // false.
        all &= PropagationThread->QueueRequest(true, OwnLatitude, OwnLongitude, StationLatitude, StationLongitude, khz,
                                               ssn, date);
    }
    return all;
}

// Repeats the requests while waiting, and repaints once they all report true. The repeat reads the
// boxes again, so it follows what they hold now.
void TPropagationForm::RefreshTick()
{
    if (Waiting && RequestChartPredictions()) {
        Waiting = false;
        unsetCursor();
        Grid1->viewport()->update();
    }
    QByteArray status;
    if (PropagationThread) {
        status = PropagationThread->StatusText();
        // The last error appears only while the thread has no status of its own to show.
        if (status.isEmpty() && !PropagationThread->LastError().isEmpty())
            status = "Propagation engine failed: " + PropagationThread->LastError();
    }
    statusBar()->showMessage(PropText(status));
    // The timer is armed again at each tick, a tenth of a second ahead.
    refreshTimer_->SetDueTime(ProgramNow() + 0.1 / 86400);
}

// Looks up one cell's prediction, and gives a default cell for headings and for inputs that allow
// none. Painting a cell calls it twice, directly and through CellText, so it should stay a plain
// lookup and queue nothing.
TPropagationCell TPropagationForm::CellLook(int column, int row) const
{
    if (row == 0 || column == 0 || row - 1 >= FrequencyRows.size())
        return {};
    int ssn = -1;
    // Unlike the request, which falls back to 100, the cells stay without a value when the sunspot
    // number is unreadable or negative.
    if (!TryStrToInt(PropBytes(SSNbox->text().trimmed()), ssn) || ssn < 0 || !PropagationThread || !OwnValid ||
        !StationValid)
        return {};
    const double khz = StrToFloatDefault(FrequencyRows[row - 1], false, 0);
    if (khz <= 0)
        return {};
    // A time typed with the date is dropped, so column 1 is midnight: column 14 looks up the day
    // plus 13/24, which is 13:00.
    const TDateTime day = std::floor(ParseDateTimeText(PropBytes(DateBox->text().trimmed())));
    if (day <= 0)
        return {};
    const bool snr = SNRbutton->isChecked();
    const double value = PropagationThread->PredictionAt(snr ? 2 : 1, OwnLatitude, OwnLongitude, StationLatitude,
                                                         StationLongitude, khz, ssn, day + (column - 1) / 24.0);
    return PropagationCellLook(snr, value);
}

// Gives the hour headings, 00 in column 1 up to 23 in column 24, the frequency headings with one
// decimal, and in the other cells the text that CellLook found.
QByteArray TPropagationForm::CellText(int column, int row) const
{
    if (row == 0 && column == 0)
        return {};
    if (row == 0)
        return IntToZeroPadded(column - 1, 2);
    // Also covers a grid row that has no frequency any more, until RefreshChart adjusts the row
    // count.
    if (column == 0)
        return row - 1 < FrequencyRows.size()
                   ? FloatToFixedWidth(7, 1, StrToFloatDefault(FrequencyRows[row - 1], false, 0))
                   : QByteArray();
    return CellLook(column, row).Text;
}

// A second click on the same cell does nothing. A click in the heading row keeps the selected
// frequency but counts as the last cell, so the earlier cell can then be clicked again.
void TPropagationForm::SelectCell(int column, int row)
{
    if (column == lastColumn_ && row == lastRow_)
        return;
    if (row > 0 && row - 1 < FrequencyRows.size()) {
        SelectedFrequency = FrequencyRows[row - 1];
        if (PropagationFormHooks.SelectTerminalStation)
            PropagationFormHooks.SelectTerminalStation(SystemName, StationName, SelectedFrequency);
    }
    Grid1->viewport()->update();
    lastColumn_ = column;
    lastRow_ = row;
}

// Lets the caller move the chart to another station. The call is ignored, not postponed, unless
// Pre-Calc is ticked and the thread's queue is empty, so it adds nothing to work already waiting.
void TPropagationForm::SelectStation(const QByteArray& system, const QByteArray& station, const QByteArray& frequency)
{
    if (!PreCalcBox->isChecked() || !PropagationThread || !PropagationThread->QueueEmpty())
        return;
    SystemName = system;
    StationName = station;
    QByteArray rest = frequency;
    const double khz = TakeLeadingNumber(rest);
    SelectedFrequency = khz > 0 ? PropagationRowText(khz) : QByteArray();
    // Making the node current runs TreeChange, which loads its frequencies and position. A station
    // not in the tree leaves the chart's boxes as they were.
    if (!system.isEmpty() && !station.isEmpty())
        if (QTreeWidgetItem* node = FindNodeByPath("Systems|" + system + '|' + station))
            SystemTree->setCurrentItem(node);
    RefreshChart();
}

// Escape goes through close, so the settings are stored as with any other way of closing.
void TPropagationForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

void TPropagationForm::closeEvent(QCloseEvent* event)
{
    refreshTimer_->Cancel();
    // Without a valid edit the program's position, its time and the saved choice stay untouched.
    if (OwnEdited && UserIni) {
        // The position goes to the running program as well as to the file, so both agree at once.
        if (SaveCheck->isChecked()) {
            CurrentLatitude = OwnLatitude;
            CurrentLongitude = OwnLongitude;
            CurrentPositionTime = ProgramNow();
            UserIni->WriteString("Position Report", "Current Latitude",
                                 FormatLatitudeDM(2, true, DegreeSign, OwnLatitude));
            UserIni->WriteString("Position Report", "Current Longitude",
                                 FormatLongitudeDM(2, true, DegreeSign, OwnLongitude));
            UserIni->WriteString("Position Report", "Current Time",
                                 FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()));
        }
        // Written outside the test above, so clearing the box is remembered too.
        UserIni->WriteBool(kPropSection, "LatLon Save", SaveCheck->isChecked());
    }
    SaveTreeState();
    if (UserIni) {
        UserIni->WriteString(kPropSection, "SSN", PropBytes(SSNbox->text().trimmed()));
        UserIni->WriteBool(kPropSection, "SNR mode", SNRbutton->isChecked());
        // Stored as typed, whether or not SaveCheck is ticked; showEvent falls back on these texts
        // when the program has no current position.
        UserIni->WriteString(kPropSection, "Latitude", PropBytes(LatBox1->text()));
        UserIni->WriteString(kPropSection, "Longitude", PropBytes(LonBox1->text()));
        UserIni->WriteBool(kPropSection, "Precalculate", PreCalcBox->isChecked());
    }
    SaveWindowPlacement(this, kPropFormPlacement);
    TForm2::closeEvent(event);
    // Clearing the pointer at once makes the next ShowPropagationForm build a new window. The
    // deletion is left to the event loop, because this object's event handler is still running.
    if (event->isAccepted()) {
        if (PropagationForm == this)
            PropagationForm = nullptr;
        deleteLater();
    }
}

// Keeps to one window: an open one is brought to the front, and the owner counts only when a new
// one is made. The constructor sets PropagationForm itself.
TPropagationForm* ShowPropagationForm(QWidget* owner)
{
    TPropagationForm* form = PropagationForm ? PropagationForm : new TPropagationForm(owner);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

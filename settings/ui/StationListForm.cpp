/*
 * Shows the station list model as a tree and turns button clicks, label edits and dialogs into
 * changes of that model. Tree items carry only a level and index numbers; RefOf turns these into
 * pointers into Model, and after a change FillTree rebuilds the tree so that the numbers fit
 * again. Edits stay in Model until OK, or Yes when closing, runs ApplyChanges; the system and
 * station dialogs may write some of theirs at once. The window is not modal, loads its data when
 * first shown and deletes itself once a close is accepted.
 */
#include "StationListForm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "StationPropForm.h"
#include "SystemPropForm.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

TStationListForm* StationListForm = nullptr;

namespace {

// Data roles on each tree item: its level (0 root to 3 frequency), then the index of its system,
// station and frequency. An item carries only the indexes its level needs; RefOf reads them in the
// same order.
constexpr int kStationListLevelRole = Qt::UserRole + 1;
constexpr int kStationListSystemRole = Qt::UserRole + 2;
constexpr int kStationListStationRole = Qt::UserRole + 3;
constexpr int kStationListIndexRole = Qt::UserRole + 4;

// The model keeps names as code page bytes while the tree and dialogs hold Unicode, so text
// crosses over through this function and the next.
QString StationListText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray StationListBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

}  // namespace

TStationListForm::TStationListForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("StationListForm"));
    setWindowTitle(QStringLiteral("Station List"));
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    SystemTree = new QTreeWidget(central);
    SystemTree->setHeaderHidden(true);
    // Labels are edited with the edit key or a click on the node already selected. A double click
    // starts no edit.
    SystemTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    layout->addWidget(SystemTree, 1);
    auto* buttons = new QVBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    NewButton = new QPushButton(QStringLiteral("&New"), central);
    EnableButton = new QPushButton(QStringLiteral("&Enable"), central);
    DeleteButton = new QPushButton(QStringLiteral("&Delete"), central);
    SortButton = new QPushButton(QStringLiteral("Sort"), central);
    SettingsButton = new QPushButton(QStringLiteral("Settings"), central);
    for (QPushButton* button : {OKButton, CancelButton, NewButton, EnableButton, DeleteButton, SortButton, SettingsButton})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);
    resize(480, 420);

    connect(SystemTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(SystemTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { ItemChanged(item); });
    connect(NewButton, &QPushButton::clicked, this, [this] { NewButtonClick(); });
    connect(EnableButton, &QPushButton::clicked, this, [this] { EnableButtonClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(SettingsButton, &QPushButton::clicked, this, [this] { SettingsButtonClick(); });
    connect(SortButton, &QPushButton::clicked, this, [this] {
        Model.Sort();
        FillTree();
        SystemTree->setFocus();
    });
    // The window closes only when everything was saved; after a failed save it stays open with the
    // edits still in the model.
    connect(OKButton, &QPushButton::clicked, this, [this] {
        if (ApplyChanges())
            close();
    });
    // Cancel closes through closeEvent, so with unsaved changes the operator is still asked and
    // may save them or stay.
    connect(CancelButton, &QPushButton::clicked, this, [this] { close(); });
    // Registered here rather than in ShowStationListForm, so a form constructed directly is also
    // the one that function finds and raises.
    StationListForm = this;
}

TStationListForm::~TStationListForm()
{
    // The global may already name a newer form: closeEvent clears it and deletes this one later,
    // and in between another may have been opened. Only its own entry is reset.
    if (StationListForm == this)
        StationListForm = nullptr;
}

int TStationListForm::AskBox(const QByteArray& text, int dialogType, int buttons)
{
    return Ask ? Ask(text, dialogType, buttons) : ShowMessageDialog(this, text, dialogType, buttons);
}

bool TStationListForm::AskTextBox(const QByteArray& caption, const QByteArray& prompt, QByteArray& value)
{
    return AskText ? AskText(caption, prompt, value) : ShowInputQuery(this, caption, prompt, value);
}

void TStationListForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Only the first showing loads the data. A later one, such as ShowStationListForm on a hidden
    // window, keeps the model with its unsaved edits.
    if (!built_)
        BuildTree();
}

void TStationListForm::BuildTree()
{
    built_ = true;
    // The decoder type falls back to "PTC-II" both when the key is missing and when there are no
    // user settings at all.
    const QByteArray decoder =
        UserIni ? UserIni->ReadString("Hardware", "DecoderType", "PTC-II") : QByteArrayLiteral("PTC-II");
    // Without a systems list the model stays as it is, and the tree still gets its root.
    if (SystemsList)
        Model.Build(*SystemsList, decoder);
    FillTree();
    if (QTreeWidgetItem* root = SystemTree->topLevelItem(0))
        SystemTree->setCurrentItem(root);
}

void TStationListForm::FillTree()
{
    // Clearing the tree destroys its items, so the selection is kept as a path of names. Names
    // also survive a sort or a deletion that shifts the index numbers.
    const QByteArray selected = SelectedPath();
    // Filling in data, flags and check marks makes the tree emit itemChanged; while this is set
    // ItemChanged ignores those signals instead of taking them for edits by the operator.
    filling_ = true;
    SystemTree->clear();
    auto* root = new QTreeWidgetItem(SystemTree, {QStringLiteral("Systems")});
    root->setData(0, kStationListLevelRole, 0);
    for (int s = 0; s < int(Model.Systems.size()); ++s) {
        TSystemNode& system = *Model.Systems[size_t(s)];
        auto* systemItem = new QTreeWidgetItem(root, {StationListText(system.Name)});
        systemItem->setData(0, kStationListLevelRole, 1);
        systemItem->setData(0, kStationListSystemRole, s);
        // Items are not editable by default. The root is left that way, so its "Systems" label
        // cannot be renamed.
        systemItem->setFlags(systemItem->flags() | Qt::ItemIsEditable);
        if (!system.Enabled) {
            systemItem->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
            systemItem->setToolTip(0, QStringLiteral("Disabled"));
        }
        for (int t = 0; t < system.Stations.size(); ++t) {
            const TStationNode& station = system.Stations[t];
            auto* stationItem = new QTreeWidgetItem(systemItem, {StationListText(station.Name)});
            stationItem->setData(0, kStationListLevelRole, 2);
            stationItem->setData(0, kStationListSystemRole, s);
            stationItem->setData(0, kStationListStationRole, t);
            stationItem->setFlags(stationItem->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
            // The check mark and the Enable button show and change the same InUse value;
            // ItemChanged handles a click on the mark.
            stationItem->setCheckState(0, station.InUse ? Qt::Checked : Qt::Unchecked);
            for (int f = 0; f < station.Frequencies.size(); ++f) {
                auto* freqItem = new QTreeWidgetItem(stationItem, {StationListText(station.Frequencies[f])});
                freqItem->setData(0, kStationListLevelRole, 3);
                freqItem->setData(0, kStationListSystemRole, s);
                freqItem->setData(0, kStationListStationRole, t);
                freqItem->setData(0, kStationListIndexRole, f);
                freqItem->setFlags(freqItem->flags() | Qt::ItemIsEditable);
            }
        }
    }
    root->setExpanded(true);
    // Cleared before the selection is restored, since selecting a node changes no item data and so
    // raises no itemChanged.
    filling_ = false;
    if (!selected.isEmpty())
        SelectPath(selected);
    UpdateButtons();
}

// Finds the model objects behind a tree item by walking down the stored indexes. A null item, or a
// system or station index outside the model, gives an empty reference with Level -1, which the
// callers treat as nothing selected. Index ends up as the position within the direct parent: for
// station 2 of system 5 it is 2.
TStationListForm::TNodeRef TStationListForm::RefOf(QTreeWidgetItem* item) const
{
    TNodeRef ref;
    if (!item)
        return ref;
    ref.Level = item->data(0, kStationListLevelRole).toInt();
    if (ref.Level >= 1) {
        const int s = item->data(0, kStationListSystemRole).toInt();
        if (s < 0 || s >= int(Model.Systems.size()))
            return {};
        ref.System = Model.Systems[size_t(s)].get();
        ref.Index = s;
    }
    if (ref.Level >= 2) {
        const int t = item->data(0, kStationListStationRole).toInt();
        if (t < 0 || t >= ref.System->Stations.size())
            return {};
        // Points into the system's own station list, so it holds only until stations are added,
        // removed or reordered. Take a new reference after such a change.
        ref.Station = &ref.System->Stations[t];
        ref.Index = t;
    }
    // The frequency index is not checked against the list here; ItemChanged does that itself
    // before using it.
    if (ref.Level == 3)
        ref.Index = item->data(0, kStationListIndexRole).toInt();
    return ref;
}

QByteArray TStationListForm::SelectedPath() const
{
    QByteArrayList parts;
    // Climbs from the selected item and stops at the root, which has no parent and is left out. A
    // frequency gives "system|station|frequency"; the root, or no selection, gives an empty path.
    for (QTreeWidgetItem* item = SystemTree->currentItem(); item && item->parent(); item = item->parent())
        parts.prepend(StationListBytes(item->text(0)));
    return parts.join('|');
}

// Walks down from the root one name at a time and selects the deepest node that still matches. If
// "Net|ST1|7100" is asked for and 7100 is gone, ST1 is selected; if Net is gone too, the root is.
// An empty path selects the root. False is returned only when the tree has no root yet.
bool TStationListForm::SelectPath(const QByteArray& path)
{
    QTreeWidgetItem* node = SystemTree->topLevelItem(0);
    if (!node)
        return false;
    if (!path.isEmpty()) {
        for (const QByteArray& part : path.split('|')) {
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; c < node->childCount() && !next; ++c)
                if (TextEquals(StationListBytes(node->child(c)->text(0)), part))
                    next = node->child(c);
            if (!next)
                break;
            node = next;
        }
    }
    SystemTree->setCurrentItem(node);
    return true;
}

void TStationListForm::UpdateButtons()
{
    const TNodeRef ref = RefOf(SystemTree->currentItem());
    // Something new can go under the root, a system or a station, but not under a frequency; Level
    // -1 means nothing is selected.
    NewButton->setEnabled(ref.Level >= 0 && ref.Level <= 2);
    EnableButton->setEnabled(ref.Level == 1 || ref.Level == 2);
    if (ref.Level >= 1)
        DeleteButton->setEnabled(true);
    SettingsButton->setEnabled(ref.Level == 1 || ref.Level == 2);
    // The button names the action that a click would carry out, so it reads "Disable" while the
    // node is enabled.
    if (ref.Level == 1)
        EnableButton->setText(ref.System->Enabled ? QStringLiteral("Disabl&e") : QStringLiteral("&Enable"));
    else if (ref.Level == 2)
        EnableButton->setText(ref.Station->InUse ? QStringLiteral("Disabl&e") : QStringLiteral("&Enable"));
}

// Carries an edit made in the tree over to the model. Whatever the outcome, the tree is then
// refilled from the model, so a refused label returns to its old text and an accepted one appears
// as the model stored it.
void TStationListForm::ItemChanged(QTreeWidgetItem* item)
{
    if (filling_)
        return;
    const TNodeRef ref = RefOf(item);
    const QByteArray text = TrimBlanks(StationListBytes(item->text(0)));
    QByteArray error;
    if (ref.Level == 1) {
        error = Model.RenameSystem(*ref.System, text);
    } else if (ref.Level == 2) {
        // The signal does not tell whether the check mark or the label changed, so the mark is
        // compared with the model first and the label is handed on in either case.
        const bool inUse = item->checkState(0) == Qt::Checked;
        if (inUse != ref.Station->InUse)
            Model.ToggleStation(*ref.System, *ref.Station);
        error = Model.RenameStation(*ref.System, *ref.Station, text);
    } else if (ref.Level == 3 && ref.Index >= 0 && ref.Index < ref.Station->Frequencies.size()) {
        // Commas and semicolons separate the entries of a frequency list (see the scan list split
        // in SettingsButtonClick), so one inside a frequency would turn it into two. "7100,7105"
        // is refused for that reason.
        if (text.isEmpty() || text.contains(',') || text.contains(';'))
            error = '"' + text + "\" is not a frequency";
        else if (ref.Station->Frequencies[ref.Index] != text) {
            ref.Station->Frequencies[ref.Index] = text;
            Model.MarkChanged(ref.System->Name);
        }
    }
    if (!error.isEmpty())
        AskBox(error, mtError, mbOK);
    // Queued, because refilling deletes every item, including the one whose change the tree is
    // still reporting. The rebuild runs once the tree has finished with it.
    QMetaObject::invokeMethod(this, [this] { FillTree(); }, Qt::QueuedConnection);
}

// Asks for a name and adds a child of the kind that belongs under the selected node. When the
// model refuses it, the box comes back with the error as its prompt and the refused text still in
// it, until the model accepts, the operator cancels or the answer is blank.
void TStationListForm::NewButtonClick()
{
    const TNodeRef ref = RefOf(SystemTree->currentItem());
    QByteArray caption, prompt, value;
    if (ref.Level == 0) {
        caption = "New System";
        prompt = "Enter new System Name:";
    } else if (ref.Level == 1) {
        caption = "New Station";
        prompt = "Enter callsign for new " + ref.System->Name + " station:";
    } else if (ref.Level == 2) {
        caption = "New Frequency";
        prompt = "Enter new frequency for station " + ref.Station->Name;
    } else {
        return;
    }
    if (!AskTextBox(caption, prompt, value))
        return;
    while (!TrimBlanks(value).isEmpty()) {
        const QByteArray answer = TrimBlanks(value);
        QByteArray error;
        QByteArray path;
        if (ref.Level == 0) {
            error = Model.AddSystem(answer);
            path = answer;
        } else if (ref.Level == 1) {
            error = Model.AddStation(*ref.System, answer);
            // Built with the callsign in upper case; FillTree has to run first, since SelectPath
            // looks only among existing tree items.
            path = ref.System->Name + '|' + AsciiUpperText(answer);
        } else {
            error = Model.AddFrequency(*ref.System, *ref.Station, answer);
            // The path ends at the station, so the station stays selected and is expanded to show
            // its new frequency; several can be added in a row without selecting it again.
            path = ref.System->Name + '|' + ref.Station->Name;
        }
        if (error.isEmpty()) {
            FillTree();
            SelectPath(path);
            if (QTreeWidgetItem* item = SystemTree->currentItem())
                item->setExpanded(true);
            return;
        }
        if (!AskTextBox(QByteArrayLiteral("Error"), error, value))
            return;
    }
}

void TStationListForm::EnableButtonClick()
{
    const TNodeRef ref = RefOf(SystemTree->currentItem());
    if (ref.Level == 1)
        Model.ToggleSystem(*ref.System);
    else if (ref.Level == 2)
        Model.ToggleStation(*ref.System, *ref.Station);
    else
        return;
    FillTree();
}

void TStationListForm::DeleteButtonClick()
{
    QTreeWidgetItem* item = SystemTree->currentItem();
    const TNodeRef ref = RefOf(item);
    if (ref.Level < 1)
        return;
    // Indexed by level. The empty first entry stands for the root, which has already been turned
    // away above.
    const char* kinds[] = {"", "System", "Station", "Frequency"};
    if (AskBox("Delete " + QByteArray(kinds[ref.Level]) + ' ' + StationListBytes(item->text(0)) + '?',
               mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    if (ref.Level == 1)
        Model.DeleteSystem(ref.Index);
    else if (ref.Level == 2)
        Model.DeleteStation(*ref.System, ref.Index);
    else
        Model.DeleteFrequency(*ref.System, *ref.Station, ref.Index);
    // Selects the parent before refilling, because FillTree restores the selection by path and the
    // deleted node's path would no longer lead to it. Deleting 7100 from ST1 leaves ST1 selected.
    if (QTreeWidgetItem* parent = item->parent())
        SystemTree->setCurrentItem(parent);
    FillTree();
}

// Runs the station dialog on one station and brings its results into the model: the callsign, the
// frequencies, and the station info if the dialog did not write it. The caller refills the tree.
void TStationListForm::ShowStationDialog(TSystemNode& system, TStationNode& station)
{
    if (EditStation) {
        EditStation(system, station);
        return;
    }
    TStationPropForm form(this);
    form.CallsignBox->setText(StationListText(station.Name));
    form.System = TStationListModel::EntryOf(system);
    form.PendingInfo = station.PendingInfo;
    form.SetFrequencies(station.Frequencies);
    // There is no settings file to work on when the system has no entry yet or its entry holds
    // none; the steps that use ini are then skipped.
    TIniFile2* ini = form.System && form.System->SystemIni ? form.System->SystemIni.get() : nullptr;
    QByteArrayList infoBefore;
    // Taken before the dialog opens, because the dialog may write to this section itself; it is
    // the only copy from which another station's info can be put back.
    if (ini)
        ini->ReadWholeSection(StationInfoSection, infoBefore);
    if (form.ShowModal() != mrOk)
        return;
    const QByteArray callsign = TrimBlanks(StationListBytes(form.CallsignBox->text()));
    if (callsign != station.Name) {
        const QByteArray error = Model.RenameStation(system, station, callsign);
        if (!error.isEmpty()) {
            // The dialog wrote the entry under the refused callsign: that station gets its own back,
            // and the entry goes to the station it was edited for.
            if (form.InfoWritten && ini && !callsign.isEmpty()) {
                // Looks for the "callsign=info" line the section held before the dialog. With
                // "ST2=abc" and callsign ST2, the "=" is at 3, so the name is "ST2" and the value
                // put back is "abc". A line without "=" or with nothing before it is passed over.
                // If no line is found, the dialog created the key, and it is deleted.
                const auto former = std::find_if(infoBefore.begin(), infoBefore.end(), [&](const QByteArray& line) {
                    const qsizetype eq = line.indexOf('=');
                    return eq > 0 && TextEquals(line.left(eq), callsign);
                });
                if (former != infoBefore.end())
                    WriteStationInfo(*ini, callsign, former->mid(former->indexOf('=') + 1));
                else
                    ini->DeleteKey(StationInfoSection, callsign);
                WriteStationInfo(*ini, station.Name, form.InfoValue);
            }
            AskBox(error, mtError, mbOK);
        }
    }
    if (form.FrequenciesModified()) {
        station.Frequencies = form.Frequencies();
        Model.MarkChanged(system.Name);
    }
    // Info the dialog did not write is kept on the node, and the system is marked as changed so
    // that it does not go unnoticed at saving. The next opening of the dialog starts from it.
    if (!form.InfoWritten) {
        station.PendingInfo = form.InfoValue;
        Model.MarkChanged(system.Name);
    }
}

void TStationListForm::SettingsButtonClick()
{
    const TNodeRef ref = RefOf(SystemTree->currentItem());
    if (ref.Level == 1) {
        TSystemsEntry* entry = TStationListModel::EntryOf(*ref.System);
        if (!entry) {
            AskBox(QByteArrayLiteral("Save the list first (OK) to edit the settings of a new system."), mtInformation,
                   mbOK);
            return;
        }
        TSystemPropForm form(this);
        form.SystemNameBox->setText(StationListText(ref.System->Name));
        form.Entry = entry;
        form.ModalMode = true;
        // Compared with the value after the dialog, so that unsaved edits to the tree's "SCAN"
        // node are replaced only if the scan list was changed in the dialog.
        const QByteArray scanBefore = SystemsEntryField(entry, &TSystemsEntry::ScanList);
        if (form.ShowModal() == mrOk) {
            // A scan list changed there replaces the "SCAN" node's, which saving writes back.
            const QByteArray scanAfter = SystemsEntryField(entry, &TSystemsEntry::ScanList);
            if (scanAfter != scanBefore)
                for (TStationNode& station : ref.System->Stations)
                    if (TextEquals(station.Name, QByteArray(ScanStationName))) {
                        station.Frequencies.clear();
                        // Splits at both separators and drops blanks: "7100,7105; 7110," gives
                        // 7100, 7105 and 7110, and the empty piece after the last comma is
                        // skipped.
                        for (const QByteArray& token : scanAfter.split(','))
                            for (const QByteArray& item : token.split(';'))
                                if (!TrimBlanks(item).isEmpty())
                                    station.Frequencies.append(TrimBlanks(item));
                    }
            // The dialog renamed the system and its file itself: the node's unsaved edits go along.
            if (entry->Name != ref.System->Name && Model.ChangedSystems.removeAll(ref.System->Name) > 0)
                Model.MarkChanged(entry->Name);
            ref.System->Name = entry->Name;
            FillTree();
        }
    } else if (ref.Level == 2) {
        ShowStationDialog(*ref.System, *ref.Station);
        FillTree();
    }
}

bool TStationListForm::ApplyChanges()
{
    // With no systems list there is nothing to save into; reporting success lets the window close.
    if (!SystemsList)
        return true;
    const QByteArrayList errors = Model.ApplyChanges(*SystemsList);
    if (errors.isEmpty())
        return true;
    AskBox("Some changes could not be saved:\r\n" + errors.join("\r\n"), mtError, mbOK);
    return false;
}

void TStationListForm::closeEvent(QCloseEvent* event)
{
    // While the program or the session is ending, the window closes without a question, so nothing
    // holds up the shutdown.
    if (!MainClosing && !SessionEnding && Model.HasChanges()) {
        const int answer = AskBox(QByteArrayLiteral("Save changes to Systems/Stations?"), mtConfirmation,
                                  mbYes | mbNo | mbCancel);
        if (answer == mrCancel) {
            event->ignore();
            return;
        }
        // A failed save has already been reported by ApplyChanges; the window then stays open, so
        // the edits are not lost.
        if (answer == mrYes && !ApplyChanges()) {
            event->ignore();
            return;
        }
        // Reached after No or a completed save. Dropping the marks means a further close of this
        // form does not ask again.
        Model.ChangedSystems.clear();
        Model.DeletedSystems.clear();
    }
    TForm2::closeEvent(event);
    // The base class may still refuse the close, and then the form has to stay registered and
    // alive.
    if (event->isAccepted()) {
        if (StationListForm == this)
            StationListForm = nullptr;
        // Deleted later because this handler, and the click that called close(), are still running
        // on the form. The global is cleared at once, so opening the list again in the meantime
        // makes a new form instead of reviving this one.
        deleteLater();
    }
}

TStationListForm* ShowStationListForm(QWidget* owner)
{
    // An open window is brought to the front with its unsaved edits; the owner matters only when a
    // new one is made. The form frees itself on closing, so the caller must not delete it or keep
    // the pointer beyond that.
    TStationListForm* form = StationListForm ? StationListForm : new TStationListForm(owner);
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

/*
 * Shows the address list and the one-entry editor, and carries edits between the widgets, a
 * private copy of the book and the shared book. The list window fills its rows from working_; New,
 * Properties and Delete change working_ and the rows together, and CommitWorkingCopy alone puts
 * the copy into the shared book and saves it. The editor gets its values through RunEditor, checks
 * them against the same copy and hands them back only when its modal result is OK. Rows and
 * entries are tied by name, not by position, so each change has to keep both sides in step. While
 * the list window lives, the store reaches it through the seams set in the constructor and taken
 * back in the destructor.
 */
#include "AddressBookForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHash>
#include <QItemSelection>
#include <QKeyEvent>
#include <QSet>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "AddressBook.h"
#include "Addresses.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

// Set by the constructor and cleared by the destructor, so it is null whenever no window exists.
TAddrBookForm* AddrBookForm = nullptr;

// The function object is a local static, made on the first call, so it can be installed before any
// window exists and regardless of static initialisation order. The reference lets the caller
// assign to it.
std::function<QByteArray()>& AddrBookSenderHook()
{
    static std::function<QByteArray()> hook;
    return hook;
}

namespace {

// Widgets hold Unicode while the book and its rules work on ANSI bytes; text passes through this
// pair at that border.
QString Text(const QByteArray& bytes)
{
    return AnsiToUnicode(bytes);
}

QByteArray Bytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

}  // namespace

// --- TAddrEditForm ------------------------------------------------------------------------------

TAddrEditForm::TAddrEditForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("AddrEditForm"));
    setWindowTitle(QStringLiteral("Address Properties"));
    // A default that can be replaced after construction; OKbuttonClick asks only through it, so a
    // test can supply the answer.
    ShowMessage = [this](const QByteArray& text, int buttons) {
        return ShowMessageDialog(this, text, mtError, buttons);
    };
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* address = new QGroupBox(QStringLiteral("Address"), central);
    auto* addressForm = new QFormLayout(address);
    NameBox = new QLineEdit(address);
    NameBox->setToolTip(QStringLiteral("Enter or change the name for this entry"));
    ToBox = new QLineEdit(address);
    ToBox->setToolTip(QStringLiteral("Internet email address (or radio address)"));
    CCbox = new QPlainTextEdit(address);
    CCbox->setToolTip(QStringLiteral("Additional internet addresses for copies \n(not available for radio messages)"));
    addressForm->addRow(QStringLiteral("Name:"), NameBox);
    addressForm->addRow(QStringLiteral("To:"), ToBox);
    addressForm->addRow(QStringLiteral("Cc:"), CCbox);
    auto* options = new QGroupBox(QStringLiteral("Options"), central);
    auto* optionsForm = new QFormLayout(options);
    GateBox = new QLineEdit(options);
    GateBox->setToolTip(QStringLiteral("Optional: Name (and routing) for internet gateway."));
    ViaBox = new QLineEdit(options);
    ViaBox->setToolTip(QStringLiteral("Option: Default station(s) to post message to"));
    SubjectBox = new QLineEdit(options);
    SubjectBox->setToolTip(QStringLiteral("Optional: Default message-subject "));
    TextBox = new QPlainTextEdit(options);
    TextBox->setToolTip(QStringLiteral("Optional: Signature or other fixed text"));
    PosFooterBox = new QCheckBox(QStringLiteral("Add Position Footer for this address"), options);
    optionsForm->addRow(QStringLiteral("Email Gate:"), GateBox);
    optionsForm->addRow(QStringLiteral("Post Via: "), ViaBox);
    optionsForm->addRow(QStringLiteral("Subject:"), SubjectBox);
    optionsForm->addRow(QStringLiteral("Message Text:"), TextBox);
    optionsForm->addRow(PosFooterBox);
    layout->addWidget(address);
    layout->addWidget(options);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKbutton = new QPushButton(QStringLiteral("&OK"), central);
    OKbutton->setToolTip(QStringLiteral("Keep the changes to this entry"));
    CancelButton = new QPushButton(QStringLiteral("&Cancel"), central);
    CancelButton->setToolTip(QStringLiteral("Close without changing this entry"));
    buttons->addWidget(OKbutton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);
    SetButtonModalResult(CancelButton, mrCancel);

    // textEdited fires for typing but not for setText, so filling these boxes in LoadEntry does
    // not count as a change.
    for (QLineEdit* box : {NameBox, ToBox, GateBox, ViaBox, SubjectBox})
        connect(box, &QLineEdit::textEdited, this, [this] { changed_ = true; });
    // QPlainTextEdit has no signal for user edits alone: textChanged also fires on setPlainText.
    // LoadEntry therefore sets changed_ itself after filling the memos.
    for (QPlainTextEdit* memo : {CCbox, TextBox})
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { changed_ = true; });
    // clicked, unlike toggled, stays silent when LoadEntry calls setChecked.
    connect(PosFooterBox, &QCheckBox::clicked, this, [this] { changed_ = true; });
    // When text typed or pasted here holds both a name and an address, it is shared out over the
    // two boxes. The setText calls do not emit textEdited, so this handler does not call itself
    // again.
    connect(NameBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        QByteArray name, addr;
        if (SplitNameBoxText(Bytes(text), name, addr)) {
            NameBox->setText(Text(name));
            ToBox->setText(Text(addr));
        }
    });
    connect(OKbutton, &QPushButton::clicked, this, [this] { OKbuttonClick(); });
    // Leaving the To box: a radio address takes copies only through a gate.
    connect(ToBox, &QLineEdit::editingFinished, this, [this] {
        // The focus has already moved when editingFinished arrives, so this tells that the user is
        // leaving by way of Cancel and the colour no longer matters.
        if (CancelButton->hasFocus())
            return;
        const QByteArray to = TrimBlanks(Bytes(ToBox->text()));
        ShowCopiesWanted(!IsRadioAddress(to) || !TrimBlanks(Bytes(GateBox->text())).isEmpty());
    });
}

// The copy memo stays open for typing; its background only tells whether the entry takes copies
// (the window colour) or not (the button face). Disabled, it kept a new entry from ever having
// copies, and what was typed for them went to the next box.
void TAddrEditForm::ShowCopiesWanted(bool wanted)
{
    QPalette colours = CCbox->palette();
    // The colour comes from the form's palette, not the memo's own, whose Base an earlier call may
    // already have replaced with the button face.
    colours.setColor(QPalette::Base, palette().color(wanted ? QPalette::Base : QPalette::Button));
    CCbox->setPalette(colours);
}

// Decodes the stored fields into the boxes and keeps the name as shownName_, which OKbuttonClick
// passes to the check along with the name then in the box. Anything set through SetWorkingCopy is
// left alone.
void TAddrEditForm::LoadEntry(const QByteArray& name, const QByteArray& fields)
{
    const TAddressEditValues v = LoadAddressEntry(name, fields);
    shownName_ = name;
    NameBox->setText(Text(v.Name));
    ToBox->setText(Text(v.To));
    GateBox->setText(Text(v.Gate));
    CCbox->setPlainText(Text(v.Copies.join("\n")));
    ShowCopiesWanted(v.CopiesEnabled);
    ViaBox->setText(Text(v.Via));
    SubjectBox->setText(Text(v.Subject));
    // The memo works with bare line feeds and the entry with CR LF; Values turns them back. So
    // "a\r\nb" is shown as "a\nb" and returned as "a\r\nb". The temporary copy is needed because
    // replace works in place and v is const.
    TextBox->setPlainText(Text(QByteArray(v.Text).replace("\r\n", "\n")));
    PosFooterBox->setChecked(v.Footer);
    // This has to stay last, since the setPlainText calls above may have set changed_ through
    // textChanged. An entry with only a name counts as unchanged; with other content it counts as
    // changed until ClearChanged is called.
    changed_ = !v.To.isEmpty() || !v.Gate.isEmpty() || !v.Copies.isEmpty() || !v.Via.isEmpty()
               || !v.Subject.isEmpty() || !v.Text.isEmpty() || v.Footer;
}

// Reads the boxes as they stand, without checking them. Name, To and Gate lose surrounding blanks;
// Via, Subject and Text are kept as typed, since blanks may be part of them.
TAddressEditValues TAddrEditForm::Values() const
{
    TAddressEditValues v;
    v.Name = TrimBlanks(Bytes(NameBox->text()));
    v.To = TrimBlanks(Bytes(ToBox->text()));
    v.Gate = TrimBlanks(Bytes(GateBox->text()));
    v.Copies = SplitCopyLines(Bytes(CCbox->toPlainText()).split('\n'));
    v.Via = Bytes(ViaBox->text());
    v.Subject = Bytes(SubjectBox->text());
    v.Text = Bytes(TextBox->toPlainText()).replace('\n', "\r\n");
    v.Footer = PosFooterBox->isChecked();
    return v;
}

// Leaving the switch by break accepts the entry, while return either keeps the editor open or has
// already closed it as cancelled. A new check result must choose between these two ways out.
void TAddrEditForm::OKbuttonClick()
{
    // Stands in for the list when SetWorkingCopy was not called, so the check has a valid list to
    // look through. It is static and const because nothing writes to it.
    static const TStringList empty;
    const TAddressEditValues values = Values();
    const TAddressEntryCheckResult check = CheckAddressEntry(values, shownName_, working_ ? *working_ : empty);
    switch (check.Check) {
    case TAddressCheck::Ok:
        break;
    case TAddressCheck::NameInvalid:
    case TAddressCheck::NameTaken:
    case TAddressCheck::ToEmpty:
        // These failures offer no Ignore: the user either gives up the edit or goes back to the
        // box at fault, To for an empty address and Name for the other two.
        if (ShowMessage(check.Message, mbOK | mbCancel) == mrCancel) {
            SetModalResult(mrCancel);
            close();
        } else {
            (check.Check == TAddressCheck::ToEmpty ? ToBox : NameBox)->setFocus();
        }
        return;
    case TAddressCheck::ToInvalid:
    case TAddressCheck::CopyInvalid: {
        // A doubtful address may be kept: Ignore goes on to the normal close below, Cancel drops
        // the edit, and any other answer leaves the editor open.
        const int answer = ShowMessage(check.Message, mbOK | mbCancel | mbIgnore);
        if (answer == mrIgnore)
            break;
        if (answer == mrCancel) {
            SetModalResult(mrCancel);
            close();
        }
        return;
    }
    }
    // An accepted entry without changes reports mrCancel, so RunEditor returns false and the book
    // is not marked as modified for nothing.
    SetModalResult(changed_ ? mrOk : mrCancel);
    close();
}

// --- TAddrBookForm ------------------------------------------------------------------------------

TAddrBookForm::TAddrBookForm(QWidget* owner) : TForm2(owner)
{
    AddrBookForm = this;
    setObjectName(QStringLiteral("AddrBookForm"));
    setWindowTitle(QStringLiteral("Address Book"));
    AskYesNo = [this](const QByteArray& text) {
        return ShowMessageDialog(this, text, mtConfirmation, mbYes | mbNo) == mrYes;
    };
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };
    // The hook is looked up at each call, not copied here, so one installed after this window was
    // made still takes effect.
    SenderText = [] { return AddrBookSenderHook() ? AddrBookSenderHook()() : QByteArray(); };
    EditEntry = [this](TAddressEditValues& values, bool changedMarks) { return RunEditor(values, changedMarks); };

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    AddrListView = new QTreeWidget(central);
    AddrListView->setObjectName(QStringLiteral("AddrListView"));
    AddrListView->setRootIsDecorated(false);
    AddrListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address")});
    AddrListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AddrListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    AddrListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AddrListView->setToolTip(QStringLiteral("Click to select address"));
    AddrListView->setColumnWidth(0, 150);
    AddrListView->setColumnWidth(1, 200);
    AddrListView->header()->setSectionsClickable(true);
    left->addWidget(AddrListView, 1);
    Memo = new QPlainTextEdit(central);
    Memo->setReadOnly(true);
    left->addWidget(Memo);
    // Resize events of a scroll area's contents go to its viewport, so the filter sits there to
    // follow the width the columns really have.
    AddrListView->viewport()->installEventFilter(this);
    Memo->installEventFilter(this);
    RememberBox = new QCheckBox(QStringLiteral("Remember selection"), central);
    left->addWidget(RememberBox);
    layout->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    OKButton->setToolTip(QStringLiteral("Select the current entry and save changes"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setToolTip(QStringLiteral("Close this window without selecting an address"));
    NewButton = new QPushButton(QStringLiteral("&New"), central);
    NewButton->setToolTip(QStringLiteral("Create a new address entry"));
    PropertiesButton = new QPushButton(QStringLiteral("&Properties"), central);
    PropertiesButton->setToolTip(QStringLiteral("View/change settings for the selected address"));
    DeleteButton = new QPushButton(QStringLiteral("&Delete"), central);
    DeleteButton->setToolTip(QStringLiteral("Delete the selected address"));
    // The filter on the buttons, and on the check box below, lets eventFilter turn arrow and page
    // keys into a move to the list.
    for (QPushButton* button : {OKButton, CancelButton, NewButton, PropertiesButton, DeleteButton}) {
        buttons->addWidget(button);
        button->installEventFilter(this);
    }
    RememberBox->installEventFilter(this);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setCentralWidget(central);
    resize(560, 400);
    SetCancelButton(CancelButton);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(NewButton, &QPushButton::clicked, this, [this] { NewButtonClick(); });
    connect(PropertiesButton, &QPushButton::clicked, this, [this] { PropertiesButtonClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(AddrListView, &QTreeWidget::itemDoubleClicked, this, [this] { OKButtonClick(); });
    // Details and button states follow from the selection alone, so code that changes the
    // selection normally needs no separate refresh.
    connect(AddrListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        FillDetails();
        UpdateEntryButtons();
    });
    connect(AddrListView->header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClicked(column); });

    // The working copy, taken once.
    if (!AddressBookLoaded())
        LoadAddressBook();
    AddressBook.CopyToStringList(working_);
    // An entry of a name listed already updates that row (as AddOrUpdateItem does); the rows are
    // found in a table, not by a search of the list for each of thousands of entries.
    QHash<QByteArray, QTreeWidgetItem*> rows;
    for (int i = 0; i < working_.Count(); ++i) {
        const QByteArray name = working_.GetName(i);
        // Keys are lower-cased, so "Bob" followed by "BOB" gives one row, which ends up with the
        // spelling and address of the second.
        QTreeWidgetItem* item = rows.value(AsciiLowerText(name));
        if (!item) {
            item = new QTreeWidgetItem(AddrListView);
            ShowItem(item, name, working_.ValueFromIndex(i), false);
            rows.insert(AsciiLowerText(Bytes(item->text(0))), item);
        } else {
            ShowItem(item, name, working_.ValueFromIndex(i), false);
        }
    }
    SortBy(0, 1);
    AddressBookModified = false;
    // Without a settings store, or without a stored value, the box starts ticked.
    RememberBox->setChecked(UserIni ? UserIni->ReadBool(AddrBookSettingsSection, AddrBookRememberKey, true) : true);
    // The size set by resize above becomes the smallest allowed. This comes before the placement
    // is restored, so that the restored size does not become the minimum.
    setMinimumSize(size());
    RestoreWindowPlacement(this, AddrBookPlacementName, 0, width(), height());

    // These callbacks capture this, so they may stay installed no longer than the window lives;
    // the destructor replaces them with empty ones.
    TAddressBookWindowSeams seams;
    seams.ResortByName = [this] { SortBy(0, 1); };
    // Entries the store adds while the window exists reach the working copy too, so that a later OK
    // does not write the book back without them.
    seams.ShowEntry = [this](const QByteArray& name, bool select) {
        QByteArray line;
        {
            // The lock covers only the lookup and the copy of the line. It is released at the end
            // of this block, before the widgets are touched, so that signal handlers do not run
            // while the book is locked.
            TThreadStringListLocker book(AddressBook);
            const int index = book.List().IndexOfName(name);
            if (index >= 0)
                line = book.List().Get(index);
        }
        if (line.isEmpty())
            return;
        const int own = working_.IndexOfName(name);
        if (own >= 0)
            working_.Put(own, line);
        else
            working_.Add(line);
        // The line is "name=fields" and is split at the first '=', so later ones stay in the
        // fields: "Bob=a=b" passes on "a=b".
        AddOrUpdateItem(name, line.mid(line.indexOf('=') + 1), select);
    };
    SetAddressBookWindowSeams(seams);
}

TAddrBookForm::~TAddrBookForm()
{
    // After this the store has no callback into the window being destroyed.
    SetAddressBookWindowSeams({});
    // The test keeps the destructor from clearing a pointer that a later window has taken over.
    if (AddrBookForm == this)
        AddrBookForm = nullptr;
}

TAddrBookForm* GetAddrBookForm(QWidget* owner)
{
    // The constructor sets AddrBookForm, so the next call finds the window made here. The owner
    // counts only on the call that makes it.
    return AddrBookForm ? AddrBookForm : new TAddrBookForm(owner);
}

// A linear search by the name shown in the first column; null when no row matches. The pointer
// must not be used after the row is deleted.
QTreeWidgetItem* TAddrBookForm::FindItem(const QByteArray& name) const
{
    for (int i = 0; i < AddrListView->topLevelItemCount(); ++i)
        if (TextEquals(Bytes(AddrListView->topLevelItem(i)->text(0)), name))
            return AddrListView->topLevelItem(i);
    return nullptr;
}

// With several rows selected, the topmost in the current sort order is taken. An empty result
// means that nothing is selected or that the row has no name; callers treat both alike.
QByteArray TAddrBookForm::SelectedName() const
{
    for (int i = 0; i < AddrListView->topLevelItemCount(); ++i)
        if (AddrListView->topLevelItem(i)->isSelected())
            return Bytes(AddrListView->topLevelItem(i)->text(0));
    return {};
}

QByteArray TAddrBookForm::GetSelectedAddresses(bool includeFirst) const
{
    // Each name's first entry, as IndexOfName finds it: a search of the book for each of
    // thousands of selected rows took many seconds.
    QHash<QByteArray, int> entries;
    // The walk runs backwards so that the first entry of a name is inserted last and wins: with
    // "Bob" at 0 and "bob" at 4, index 4 is stored and then replaced by 0.
    for (int i = working_.Count() - 1; i >= 0; --i) {
        const QByteArray& line = working_.Get(i);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0)
            entries.insert(AsciiLowerText(line.left(eq)), i);
    }
    QByteArrayList items;
    bool first = true;
    for (int i = 0; i < AddrListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = AddrListView->topLevelItem(i);
        if (!item->isSelected())
            continue;
        // Only the topmost selected row can be skipped, because first is cleared before the
        // continue. With A, B and C selected and includeFirst false, the result covers B and C.
        const bool skip = first && !includeFirst;
        first = false;
        if (skip)
            continue;
        const QByteArray name = Bytes(item->text(0));
        const int index = name.isEmpty() ? -1 : entries.value(AsciiLowerText(name), -1);
        if (index < 0)
            continue;
        const QByteArray entry = SelectedAddressItem(name, working_.ValueFromIndex(index));
        // Empty results are left out so that the joined text has no separators with nothing
        // between them.
        if (!entry.isEmpty())
            items.append(entry);
    }
    return items.join(", ");
}

// Changes only the list, not working_, so the caller has to store the entry as well. A new row
// goes to the end until SortBy is called.
void TAddrBookForm::AddOrUpdateItem(const QByteArray& name, const QByteArray& fields, bool select)
{
    QTreeWidgetItem* item = FindItem(name);
    if (!item)
        item = new QTreeWidgetItem(AddrListView);
    ShowItem(item, name, fields, select);
}

void TAddrBookForm::ShowItem(QTreeWidgetItem* item, const QByteArray& name, const QByteArray& fields, bool select)
{
    item->setText(0, Text(name));
    item->setText(1, Text(AddressColumnText(fields)));
    // The old selection is cleared first, so this row ends up as the only one selected.
    if (select) {
        AddrListView->clearSelection();
        item->setSelected(true);
        AddrListView->setCurrentItem(item);
        AddrListView->scrollToItem(item);
    }
}

// When no row has this name, nothing stays selected.
void TAddrBookForm::SelectItemByName(const QByteArray& name)
{
    AddrListView->clearSelection();
    if (QTreeWidgetItem* item = FindItem(name)) {
        item->setSelected(true);
        AddrListView->setCurrentItem(item, 0, QItemSelectionModel::Select);
        AddrListView->scrollToItem(item);
    }
}

void TAddrBookForm::SortBy(int column, int direction)
{
    sortColumn_ = column;
    sortDirection_ = direction;
    // The rows go out and come back at once and the rows selected before (each row has a name of
    // its own) are selected again in one step: row by row, each step made the view lay out and
    // show the details again, minutes for thousands of rows.
    QSet<QTreeWidgetItem*> selected;
    for (int i = 0; i < AddrListView->topLevelItemCount(); ++i)
        if (AddrListView->topLevelItem(i)->isSelected())
            selected.insert(AddrListView->topLevelItem(i));
    // Taking the rows out of the view loses their selection, which is why it was collected above.
    // The items themselves live on, so the pointers in the set remain valid.
    QList<QTreeWidgetItem*> items = AddrListView->invisibleRootItem()->takeChildren();
    // The stable sort keeps rows that compare equal in their previous order, so sorting by address
    // after name leaves equal addresses ordered by name.
    std::stable_sort(items.begin(), items.end(), [column, direction](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return CompareAddressRows(Bytes(a->text(column)), Bytes(b->text(column)), direction) < 0;
    });
    AddrListView->addTopLevelItems(items);
    QItemSelection selection;
    for (int first = 0; first < items.size(); ++first) {
        if (!selected.contains(items.at(first)))
            continue;
        // Neighbouring selected rows are joined into one range: rows 2, 3, 4 and 7 give the ranges
        // 2 to 4 and 7 to 7. Setting first to last then resumes the search behind the range.
        int last = first;
        while (last + 1 < items.size() && selected.contains(items.at(last + 1)))
            ++last;
        selection.select(AddrListView->model()->index(first, 0), AddrListView->model()->index(last, 0));
        first = last;
    }
    // The Rows flag widens the ranges, built on column 0 only, to whole rows.
    if (!selection.isEmpty())
        AddrListView->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (QTreeWidgetItem* current = AddrListView->currentItem())
        AddrListView->scrollToItem(current);
}

void TAddrBookForm::HeaderClicked(int column)
{
    // A second click on the same header flips the direction from 1 to -1 or back; another column
    // starts at 1.
    SortBy(column, column == sortColumn_ ? -sortDirection_ : 1);
}

void TAddrBookForm::FillDetails()
{
    // Clearing first means that each early return below leaves the memo empty instead of showing
    // the previous entry.
    Memo->clear();
    const QByteArray name = SelectedName();
    if (name.isEmpty())
        return;
    const int index = working_.IndexOfName(name);
    if (index < 0)
        return;
    const QByteArrayList lines = AddressDetailLines(working_.ValueFromIndex(index));
    if (lines.isEmpty())
        return;
    // The lower bound of 1 protects the division below, which tells the heading how many lines
    // fit: a memo 120 pixels high with a line height of 15 gives 8.
    const int lineHeight = std::max(1, QFontMetrics(Memo->font()).height());
    QByteArrayList text{AddressDetailHeading(int(lines.size()), Memo->height() / lineHeight)};
    text += lines;
    Memo->setPlainText(Text(text.join('\n')));
}

// The columns follow the list's own size and the details the memo's: when the window is first
// shown its resize comes before the layout has sized them, and the name column stayed a sliver.
bool TAddrBookForm::eventFilter(QObject* watched, QEvent* event)
{
    // Page Up, Page Down, Up and Down on a button or the check box take the focus to the list.
    if (event->type() == QEvent::KeyPress && watched != AddrListView->viewport() && watched != Memo) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // The key is used up by the focus change, so the first press does not yet move the
            // selection. The list and the memo are excluded above because they need these keys
            // themselves.
            AddrListView->setFocus();
            return true;
        default:
            break;
        }
    }
    if (event->type() == QEvent::Resize) {
        if (watched == AddrListView->viewport()) {
            const int width = AddrListView->viewport()->width();
            // The name gets 40 percent, rounded, and the address the rest, so the two always add
            // up to the viewport: a width of 333 gives 133 and 200.
            const int nameWidth = int(width * 0.4 + 0.5);
            AddrListView->setColumnWidth(0, nameWidth);
            AddrListView->setColumnWidth(1, width - nameWidth);
        } else if (watched == Memo) {
            // The heading depends on how many lines fit, so a new height means building the text
            // again.
            FillDetails();
        }
    }
    return TForm2::eventFilter(watched, event);
}

// Properties and Delete act on the selected address: without one they are off.
void TAddrBookForm::UpdateEntryButtons()
{
    const bool chosen = !SelectedName().isEmpty();
    PropertiesButton->setEnabled(chosen);
    DeleteButton->setEnabled(chosen);
}

void TAddrBookForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // The same window is shown again and again, so sort order and selection are set afresh here
    // and not in the constructor.
    FormShow();
}

void TAddrBookForm::FormShow()
{
    SortBy(0, 1);
    AddrListView->clearSelection();
    QByteArray name;
    if (RememberBox->isChecked() && UserIni)
        name = UserIni->ReadString(AddrBookSettingsSection, AddrBookSelectionKey, {});
    // With no name remembered the first row is taken, if there is one. A remembered name that is
    // no longer in the list selects nothing.
    QTreeWidgetItem* item = name.isEmpty() ? AddrListView->topLevelItem(0) : FindItem(name);
    if (item) {
        item->setSelected(true);
        AddrListView->setCurrentItem(item, 0, QItemSelectionModel::Select);
        AddrListView->scrollToItem(item);
    }
    // Called directly because a selection that does not change sends no signal: with an empty list
    // the buttons would otherwise keep their enabled state.
    UpdateEntryButtons();
}

bool TAddrBookForm::RunEditor(TAddressEditValues& values, bool changedMarks)
{
    TAddrEditForm editor(this);
    editor.SetWorkingCopy(&working_);
    const int index = working_.IndexOfName(values.Name);
    // Properties loads the stored fields as they are; New, or a name not in the copy, gets its
    // fields built from the values passed in.
    editor.LoadEntry(values.Name, index >= 0 && !changedMarks ? working_.ValueFromIndex(index)
                                                               : BuildAddressEntry(values));
    // For Properties, OK without an edit then counts as Cancel. For New the mark stays, so a
    // filled-in proposal can be accepted without touching it.
    if (!changedMarks)
        editor.ClearChanged();
    RestoreWindowPlacement(&editor, AddrEditPlacementName, 0, editor.width(), editor.height());
    (values.Name.isEmpty() ? editor.NameBox : editor.ToBox)->setFocus();
    const int result = editor.ShowModal();
    SaveWindowPlacement(&editor, AddrEditPlacementName);
    if (result != mrOk)
        return false;
    // values is written only here, so the caller's values stay as they were after a cancel.
    values = editor.Values();
    return true;
}

void TAddrBookForm::NewButtonClick()
{
    QByteArray name, address;
    const QByteArray sender = SenderText();
    // The question comes only when there is a sender. Without one, or after No, the editor opens
    // with empty boxes.
    if (!sender.isEmpty() && AskYesNo("Create new address book entry from \r\n" + sender + " ?")) {
        ProposeEntryFromSender(sender, name, address);
        name = UniqueEntryName(working_, name, address);
    }
    TAddressEditValues values;
    values.Name = name;
    values.To = address;
    // A name of blanks only adds nothing, even when the editor returned true.
    if (EditEntry(values, true) && !TrimBlanks(values.Name).isEmpty()) {
        const QByteArray newName = TrimBlanks(values.Name);
        working_.SetValue(newName, BuildAddressEntry(values));
        // Two flags are set because the store may clear the shared one when it saves on its own;
        // unsaved_ still remembers that this copy holds more.
        AddressBookModified = unsaved_ = true;
        AddOrUpdateItem(newName, BuildAddressEntry(values), true);
        SortBy(0, 1);
        // Sorting has moved the new row, so it is selected again and scrolled into view.
        SelectItemByName(newName);
    }
    AddrListView->setFocus();
}

void TAddrBookForm::PropertiesButtonClick()
{
    const QByteArray oldName = SelectedName();
    QTreeWidgetItem* item = FindItem(oldName);
    if (!item)
        return;
    const int index = working_.IndexOfName(oldName);
    TAddressEditValues values =
        LoadAddressEntry(oldName, index >= 0 ? working_.ValueFromIndex(index) : QByteArray());
    if (EditEntry(values, false)) {
        const QByteArray newName = TrimBlanks(values.Name);
        if (newName.isEmpty()) {
            delete item;
        } else {
            // The edited entry replaces every entry of the row's name, so no stale twin of it
            // stays behind to win the next reading.
            RemoveEntries(oldName);
            // The row is renamed before AddOrUpdateItem runs, which then finds this very row by
            // its new name. Otherwise a rename would add a second row and leave the old one
            // behind.
            item->setText(0, Text(newName));
            // This has to follow RemoveEntries: with the name unchanged, the reverse order would
            // delete the entry just written.
            working_.SetValue(newName, BuildAddressEntry(values));
            AddOrUpdateItem(newName, BuildAddressEntry(values), true);
            SortBy(0, 1);
        }
        AddressBookModified = unsaved_ = true;
    } else if (item->text(0).isEmpty()) {
        delete item;
    }
    AddrListView->setFocus();
}

// A row stands for every entry of its name (any case): a book edited by hand may hold two.
void TAddrBookForm::RemoveEntries(const QByteArray& name)
{
    // The search starts anew after each deletion, because deleting shifts the later indexes. It
    // ends when the name is no longer found.
    for (int index = working_.IndexOfName(name); index >= 0; index = working_.IndexOfName(name))
        working_.Delete(index);
}

// Removes one row per click, the topmost selected one, even when several are selected.
void TAddrBookForm::DeleteButtonClick()
{
    QTreeWidgetItem* item = FindItem(SelectedName());
    if (!item)
        return;
    // The position must be read before the item is deleted; together with the remaining row count
    // it decides which row is selected next. A negative result means that no row is to be
    // selected.
    const int row = AddrListView->indexOfTopLevelItem(item);
    RemoveEntries(Bytes(item->text(0)));
    delete item;
    AddressBookModified = unsaved_ = true;
    AddrListView->clearSelection();
    const int next = RowAfterDelete(row, AddrListView->topLevelItemCount());
    if (next >= 0) {
        QTreeWidgetItem* now = AddrListView->topLevelItem(next);
        now->setSelected(true);
        AddrListView->setCurrentItem(now, 0, QItemSelectionModel::Select);
    }
    AddrListView->setFocus();
}

void TAddrBookForm::CommitWorkingCopy()
{
    // The whole book is replaced, not merged, so an entry absent from working_ disappears from it.
    // The ShowEntry callback keeps the store's own additions from being lost this way.
    AddressBook.Assign(working_);
    AddressBookModified = true;
    // This flag tells only whether the book has taken the changes, so it is cleared even if the
    // write to disk fails afterwards.
    unsaved_ = false;
    // The changes stay in the book and the next save tries again; the operator must know they are
    // not on disk yet.
    if (!SaveAddressBook())
        ShowError("The address book could not be saved:\r\n" + AddressBookPath() + "\r\n" + LastFileError());
}

void TAddrBookForm::OKButtonClick()
{
    // Runs even when nothing was edited, and a double click on a row comes here too.
    CommitWorkingCopy();
    SetModalResult(mrOk);
    close();
}

void TAddrBookForm::CancelButtonClick()
{
    // With nothing selected, GetSelectedAddresses returns nothing after a cancel, and closeEvent
    // leaves the remembered name as it was.
    AddrListView->clearSelection();
    // A save of the store's own (a name lookup saves pending changes) clears the shared flag but not
    // the changes of this working copy.
    if ((AddressBookModified || unsaved_) && AskYesNo(QByteArrayLiteral("Save changes to Address Book?")))
        CommitWorkingCopy();
    // The result is mrCancel even if the changes were just saved: saving the book and choosing an
    // address are separate matters.
    SetModalResult(mrCancel);
    close();
}

void TAddrBookForm::closeEvent(QCloseEvent* event)
{
    SaveWindowPlacement(this, AddrBookPlacementName);
    if (UserIni) {
        UserIni->WriteBool(AddrBookSettingsSection, AddrBookRememberKey, RememberBox->isChecked());
        const QByteArray name = SelectedName();
        // Without a selected name the stored one is kept, so closing by Cancel does not wipe the
        // last choice.
        if (!name.isEmpty())
            UserIni->WriteString(AddrBookSettingsSection, AddrBookSelectionKey, name);
    }
    TForm2::closeEvent(event);
    // At other times the window is kept for its next use. Deletion is deferred because the object
    // is still handling its own close event here.
    if (MainClosing)
        deleteLater();
}

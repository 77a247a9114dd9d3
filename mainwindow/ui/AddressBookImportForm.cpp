/*
 * Lets the user pick an address file, look over its rows in a checkable list and add them to the
 * address book. A new path or option ends in LoadFile, which empties the list, refills it from
 * LoadAddressImportFile and has the status line recomputed. Import reads its rows back from the
 * list rather than from the load result, so edited names and changed check marks count. Two flags
 * hold back signals that the code itself causes: busy_ while Browse sets the path, loading_ while
 * the list is filled. Options are read from UserIni on show and written back on close.
 */
#include "AddressBookImportForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AddressImport.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ProgramStart.h"
#include "SettingsStores.h"

TAddressImportForm* AddressImportForm = nullptr;

namespace {

// Paths, settings and rows are held as byte strings; this turns them into widget text, and
// UnicodeToAnsi goes the other way when widget text is read back.
QString AddressBookImportFormText(const QByteArray& bytes)
{
    return AnsiToUnicode(bytes);
}

// Qt separates the filters with ";;" and offers the first one at the start, so the entry covering
// the three extensions has to stay in front.
const char kFilter[] = "Address Book Files (*.csv *.ldif *.nv);;Outlook Export Files (*.csv);;"
                       "Netscape Save-As Files (*.ldif);;Juno Address Book (*.nv)";

// The hourglass for the length of a scope.
class TBusyCursor
{
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore; the destructor
    // gives it on any way out of the scope.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TAddressImportForm::TAddressImportForm(QWidget* owner) : TForm2(owner)
{
    AddressImportForm = this;
    setObjectName(QStringLiteral("AddressImportForm"));
    setWindowTitle(QStringLiteral("Address Book Import"));
    // Both hooks get their defaults here and are called through the members, so they can be
    // replaced once the window is constructed.
    ShowMessage = [this](const QByteArray& text, int type, int buttons) {
        return ShowMessageDialog(this, text, type, buttons);
    };
    ChooseFile = [this](const QByteArray& folder, const QByteArray& file) {
        // Folder and name are joined without a separator, so the folder must bring its own:
        // "/mail/" and "names.csv" give "/mail/names.csv".
        const QString start = AddressBookImportFormText(file.isEmpty() ? folder : folder + ExtractNamePart(file));
        // A cancelled dialog returns an empty string, which BrowseButtonClick takes as the sign to
        // change nothing.
        return UnicodeToAnsi(QFileDialog::getOpenFileName(this, QString(), start, QLatin1StringView(kFilter)));
    };

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("File Name:"), central));
    FileBox = new QLineEdit(central);
    FileBox->setObjectName(QStringLiteral("FileBox"));
    fileRow->addWidget(FileBox, 1);
    BrowseButton = new QPushButton(QStringLiteral("&Browse"), central);
    LoadButton = new QPushButton(QStringLiteral("Load"), central);
    fileRow->addWidget(BrowseButton);
    fileRow->addWidget(LoadButton);
    layout->addLayout(fileRow);

    layout->addWidget(new QLabel(QStringLiteral("Names to be Imported"), central));
    AddrListView = new QTreeWidget(central);
    AddrListView->setObjectName(QStringLiteral("AddrListView"));
    AddrListView->setRootIsDecorated(false);
    AddrListView->setColumnCount(2);
    AddrListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address")});
    AddrListView->header()->setSectionResizeMode(QHeaderView::Stretch);
    // These triggers work only on items that carry the editable flag, which LoadFile sets. The
    // flag belongs to the whole item, so the address column can be edited as well as the name.
    AddrListView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    layout->addWidget(AddrListView, 1);

    ImportLabel = new QLabel(QStringLiteral("Click \"Browse\" to select a file to import. "), central);
    ImportLabel->setObjectName(QStringLiteral("ImportLabel"));
    ImportLabel->setWordWrap(true);
    layout->addWidget(ImportLabel);

    auto* options = new QHBoxLayout;
    // Radio buttons exclude one another among children of the same parent. The two group boxes
    // therefore keep the name order and the duplicate rule as independent pairs.
    auto* order = new QGroupBox(QStringLiteral("Name Order"), central);
    auto* orderLayout = new QVBoxLayout(order);
    firstnamebox = new QRadioButton(QStringLiteral("First-name Last-name"), order);
    lastnamebox = new QRadioButton(QStringLiteral("Last-name, First-name"), order);
    orderLayout->addWidget(firstnamebox);
    orderLayout->addWidget(lastnamebox);
    auto* dups = new QGroupBox(QStringLiteral("For Duplicate Entries:"), central);
    auto* dupsLayout = new QVBoxLayout(dups);
    BrevantFirst = new QRadioButton(dups);
    ImportFirst = new QRadioButton(QStringLiteral("Use imported entries"), dups);
    dupsLayout->addWidget(BrevantFirst);
    dupsLayout->addWidget(ImportFirst);
    options->addWidget(order);
    options->addWidget(dups);
    layout->addLayout(options);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKbutton = new QPushButton(QStringLiteral("&Import"), central);
    OKbutton->setToolTip(QStringLiteral("Add new entries to address book"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setToolTip(QStringLiteral("Close window without adding entries to address book"));
    buttons->addWidget(OKbutton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    resize(520, 480);

    SetDefaultButton(BrowseButton);
    SetCancelButton(CancelButton);

    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadFile(true); });
    // textChanged comes for typing as well as for setText, so a load is tried at each keystroke;
    // FileBoxChange keeps those loads quiet.
    connect(FileBox, &QLineEdit::textChanged, this, [this] { FileBoxChange(); });
    // clicked is not sent by setChecked, so FormShow can restore the saved choices without
    // starting a load for each of them.
    for (QRadioButton* box : {firstnamebox, lastnamebox, BrevantFirst, ImportFirst})
        connect(box, &QRadioButton::clicked, this, [this] { BrevantFirstClick(); });
    // itemChanged is also sent when code sets flags or check marks; without loading_ the status
    // would be recomputed over a half-filled list for the rows being added.
    connect(AddrListView, &QTreeWidget::itemChanged, this, [this] {
        if (!loading_)
            RefreshStatus();
    });
    connect(AddrListView, &QTreeWidget::itemClicked, this, [this] { RefreshStatus(); });
    connect(AddrListView, &QTreeWidget::itemDoubleClicked, this, [this] { ListEditing(true); });
    connect(AddrListView->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { ListEditing(false); });
    connect(OKbutton, &QPushButton::clicked, this, [this] { OKbuttonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); close(); });
}

TAddressImportForm::~TAddressImportForm()
{
    // A newer window may have taken the pointer over, and its entry must not be cleared by an
    // older one.
    if (AddressImportForm == this)
        AddressImportForm = nullptr;
}

void TAddressImportForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    FormShow();
}

void TAddressImportForm::FormShow()
{
    ImportLabel->setVisible(true);
    BrevantFirst->setText(AddressBookImportFormText("Use " + ProductName + " first"));
    if (!UserIni)
        return;
    // Without saved values the order is first name first, and on duplicates the address book wins.
    const bool byLast = UserIni->ReadBool(AddressImportSection, AddressImportSortByLastKey, false);
    (byLast ? lastnamebox : firstnamebox)->setChecked(true);
    const bool bookFirst = UserIni->ReadBool(AddressImportSection, AddressImportDuplicatesKey, true);
    (bookFirst ? BrevantFirst : ImportFirst)->setChecked(true);
    // The path goes in after the radio buttons, because setting it starts a load that reads them.
    const QString file = AddressBookImportFormText(UserIni->ReadString(AddressImportSection, AddressImportFileKey, {}));
    if (FileBox->text() != file)
        FileBox->setText(file);  // loads quietly
}

void TAddressImportForm::BrowseButtonClick()
{
    const QByteArray folder =
        UserIni ? UserIni->ReadString(AddressImportSection, AddressImportFolderKey, {}) : QByteArray();
    const QByteArray chosen = ChooseFile(folder, UnicodeToAnsi(FileBox->text()));
    if (chosen.isEmpty())
        return;
    // Keeps the textChanged signal of setText from loading quietly first, so the file is read
    // once, by the call below that also shows errors.
    busy_ = true;
    FileBox->setText(AddressBookImportFormText(chosen));
    busy_ = false;
    LoadFile(true);
    if (UserIni) {
        UserIni->WriteString(AddressImportSection, AddressImportFolderKey, ExtractPathPart(chosen));
        UserIni->WriteString(AddressImportSection, AddressImportFileKey, chosen);
    }
}

void TAddressImportForm::FileBoxChange()
{
    if (!busy_)
        LoadFile(false);
}

void TAddressImportForm::BrevantFirstClick()
{
    // Both options are arguments of the load, so a change means reading the file again. The list
    // is rebuilt from it, and edits or check marks made by hand are replaced.
    if (!busy_)
        LoadFile(false);
}

void TAddressImportForm::LoadFile(bool messages)
{
    // The file loaded before may have switched the name order off, so it is offered again before
    // this file's result is known.
    firstnamebox->setEnabled(true);
    lastnamebox->setEnabled(true);
    loading_ = true;
    AddrListView->clear();
    rejected_.clear();
    const QByteArray path = UnicodeToAnsi(FileBox->text());
    // Kept beside rejected_ so that OKbuttonClick files the rejected lines under the path they
    // were read from.
    loadedPath_ = path;
    TAddressImportResult result;
    {
        // The inner scope puts the normal cursor back before an error box can open.
        TBusyCursor busy;
        result = LoadAddressImportFile(path, lastnamebox->isChecked(), BrevantFirst->isChecked());
    }
    if (!result.NameOrderEnabled) {
        firstnamebox->setEnabled(false);
        lastnamebox->setEnabled(false);
    }
    for (const TAddressImportRow& row : result.Rows) {
        // Naming the tree as parent appends the item and gives the tree ownership, so clear()
        // frees it at the next load.
        auto* item = new QTreeWidgetItem(AddrListView, {AddressBookImportFormText(row.Name), AddressBookImportFormText(row.Address)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
    }
    rejected_ = result.Rejected;
    loading_ = false;
    // A quiet load drops the error text; otherwise a half-typed path would raise a box at each
    // key.
    if (messages && !result.Error.isEmpty())
        ShowMessage(result.Error, mtError, mbOK);
    RefreshStatus();
}

QList<TAddressImportRow> TAddressImportForm::ListRows() const
{
    QList<TAddressImportRow> rows;
    for (int i = 0; i < AddrListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = AddrListView->topLevelItem(i);
        // Unchecked rows are included with their flag off. Only the name is trimmed, the address
        // is passed on as it stands.
        rows.append({UnicodeToAnsi(item->text(0)).trimmed(), UnicodeToAnsi(item->text(1)),
                     item->checkState(0) == Qt::Checked});
    }
    return rows;
}

void TAddressImportForm::RefreshStatus()
{
    ImportLabel->setText(AddressBookImportFormText(AddressImportStatusText(ListRows(), BrevantFirst->isChecked())));
}

void TAddressImportForm::ListEditing(bool editing)
{
    // While an editor is open, Enter and Escape should end the edit, not press Browse or Cancel.
    // The delegate's closeEditor signal brings both buttons back.
    SetDefaultButton(editing ? nullptr : BrowseButton);
    SetCancelButton(editing ? nullptr : CancelButton);
}

void TAddressImportForm::OKbuttonClick()
{
    int count = 0;
    {
        TBusyCursor busy;
        count = ImportAddressRows(ListRows());
        WriteRejectedImportLines(UserRootPath, loadedPath_, rejected_);
    }
    // The busy scope has ended by now, so the box shows with the normal cursor. The modal result
    // is set before close() so that ShowModal can hand it back.
    ShowMessage(AddressImportDoneText(count), mtInformation, mbOK);
    SetModalResult(mrOk);
    close();
}

void TAddressImportForm::closeEvent(QCloseEvent* event)
{
    // Runs after Import and after Cancel alike, so the two options are remembered either way. Path
    // and folder are saved only by Browse.
    if (UserIni) {
        UserIni->WriteBool(AddressImportSection, AddressImportSortByLastKey, lastnamebox->isChecked());
        UserIni->WriteBool(AddressImportSection, AddressImportDuplicatesKey, BrevantFirst->isChecked());
    }
    TForm2::closeEvent(event);
}

int ShowAddressImportForm(QWidget* owner)
{
    auto* form = new TAddressImportForm(owner);
    const int result = form->ShowModal();
    delete form;
    return result;
}

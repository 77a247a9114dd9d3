/*
 * Edits the housekeeping schedule and its rules, one row widget per rule. The caller fills Values
 * and calls FormShow, which builds the rows; BuildValues later reads the widgets back into Values,
 * and storing them is up to the caller. Each row translates between the stored rule words and the
 * words shown in its boxes, in LoadRule and RuleText. Inactive rules live in a second list, can be
 * removed but not edited, and keep their stored text unchanged. The column headings have no layout
 * of their own and follow the first row through an event filter.
 */
#include "HousekeeperOptionsForm.h"

#include "BrowseForFolder.h"
#include "Codepage.h"
#include "Folders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// The most recently built page, or null once that page is destroyed.
THousekeeperOptionsForm* HousekeeperOptionsForm = nullptr;

namespace {

QString HkText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray HkBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Words shown in the boxes, not the stored ones: "--any--" and "--none--" stand for an empty
// field, "Trash" for the action Delete and "Move to:" for Move. The code compares box texts with
// these constants, so boxes and comparisons must keep using the same ones.
const char HkAny[] = "--any--";
const char HkNone[] = "--none--";
const char HkTrash[] = "Trash";
const char HkMoveTo[] = "Move to:";

// Shows the text in the box, adding it as an item when the box does not list it.
void HkShowText(QComboBox* box, const QByteArray& text)
{
    const QString shown = HkText(text);
    // Matches without regard to letter case, so a stored "inbox" selects the listed "Inbox".
    int index = box->findText(shown, Qt::MatchFixedString);
    // A box that cannot be edited can show listed items only. Adding the unknown word keeps it
    // visible, and RuleText can return it unchanged.
    if (index < 0 && !box->isEditable()) {
        box->addItem(shown);
        index = box->count() - 1;
    }
    if (index >= 0)
        box->setCurrentIndex(index);
    else
        box->setEditText(shown);
}

}  // namespace

// --- One rule -------------------------------------------------------------------------------------

THousekeeperRuleForm::THousekeeperRuleForm(QWidget* parent, const QByteArrayList& folders) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FolderBox = new QComboBox(this);
    FolderBox->setEditable(true);
    // The two fixed folders come first; a given folder with exactly the same name is not listed
    // twice.
    QByteArrayList names{QByteArrayLiteral("Inbox"), QByteArrayLiteral("Outbox")};
    for (const QByteArray& name : folders)
        if (!names.contains(name))
            names << name;
    for (const QByteArray& name : names)
        FolderBox->addItem(HkText(name));
    // A new row starts with no folder chosen instead of the first one in the list.
    FolderBox->setCurrentIndex(-1);
    StatusBox = new QComboBox(this);
    for (const char* status : {HkAny, "Sent", "Replied"})
        StatusBox->addItem(QString::fromLatin1(status));
    DaysEdit = new QLineEdit(this);
    DaysEdit->setMaximumWidth(60);
    ActionBox = new QComboBox(this);
    DeleteButton = new QPushButton(QStringLiteral("X"), this);
    DeleteButton->setToolTip(QStringLiteral("Delete this Rule"));
    MovetoPanel = new QWidget(this);
    auto* moveLayout = new QHBoxLayout(MovetoPanel);
    moveLayout->setContentsMargins(0, 0, 0, 0);
    MoveToEdit = new QLineEdit(MovetoPanel);
    MoveToEdit->setToolTip(QStringLiteral(
        "Folder to move the messages to.\n%yyyy%, %mm% and %dd% in the folder create date folders;\n"
        "a pattern such as *.txt at the end changes the file extension."));
    BrowseButton = new QPushButton(QStringLiteral("..."), MovetoPanel);
    moveLayout->addWidget(MoveToEdit, 1);
    moveLayout->addWidget(BrowseButton);
    // Hidden, it keeps its room: every row has the same columns, under the page's headings.
    QSizePolicy movetoPolicy = MovetoPanel->sizePolicy();
    movetoPolicy.setRetainSizeWhenHidden(true);
    MovetoPanel->setSizePolicy(movetoPolicy);
    layout->addWidget(FolderBox, 2);
    layout->addWidget(StatusBox, 1);
    layout->addWidget(DaysEdit);
    layout->addWidget(ActionBox, 1);
    layout->addWidget(MovetoPanel, 3);
    layout->addWidget(DeleteButton);
    // The action list is still empty here and is filled by this call, so it has to come before an
    // action is selected. ActionBoxChange then hides the move panel, since the first action is
    // "--none--".
    FolderBoxChange();
    ActionBox->setCurrentIndex(0);
    ActionBoxChange();

    connect(FolderBox, &QComboBox::currentTextChanged, this, [this] { FolderBoxChange(); });
    connect(ActionBox, &QComboBox::currentTextChanged, this, [this] { ActionBoxChange(); });
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    // The row does not delete itself. It reports to its owner, which also has to take it out of
    // its lists.
    connect(DeleteButton, &QPushButton::clicked, this, [this] {
        if (Deleted)
            Deleted(this);
    });
}

// The available actions depend on the folder: messages already in Trash can be deleted or moved,
// others can be saved, trashed or moved.
void THousekeeperRuleForm::FolderBoxChange()
{
    const QString action = ActionBox->currentText();
    const bool trash = FolderBox->currentText().compare(QLatin1String(HkTrash), Qt::CaseInsensitive) == 0;
    // Clearing and refilling would report passing texts, and the move panel would be hidden and
    // shown again for nothing.
    const QSignalBlocker block(ActionBox);
    ActionBox->clear();
    if (trash) {
        for (const char* item : {HkNone, "Delete", HkMoveTo})
            ActionBox->addItem(QString::fromLatin1(item));
    } else {
        for (const char* item : {HkNone, "Save", HkTrash, HkMoveTo})
            ActionBox->addItem(QString::fromLatin1(item));
    }
    // The action text stays as it was.
    if (!action.isEmpty())
        HkShowText(ActionBox, HkBytes(action));
}

void THousekeeperRuleForm::ActionBoxChange()
{
    MovetoPanel->setVisible(ActionBox->currentText() == QLatin1String(HkMoveTo));
}

// Fills the row from a stored rule. The text is also kept as given, because an inactive row hands
// it back unparsed.
void THousekeeperRuleForm::LoadRule(const QByteArray& text)
{
    storedText_ = text;
    const THousekeeperRule rule = ParseHousekeeperRule(text);
    HkShowText(FolderBox, rule.Folder);
    // Called directly as well, since the box signals only when its text really changes. The action
    // list must suit the folder before the action is shown below.
    FolderBoxChange();
    HkShowText(StatusBox, rule.Status.isEmpty() ? QByteArray(HkAny) : rule.Status);
    DaysEdit->setText(HkText(rule.Days));
    QByteArray action = rule.Action;
    if (action == "Move")
        action = HkMoveTo;
    else if (action == "Delete")
        action = HkTrash;
    else if (action.isEmpty())
        action = HkNone;
    HkShowText(ActionBox, action);
    // A target is shown for a move only; with another action the field is emptied.
    MoveToEdit->setText(action == HkMoveTo ? HkText(rule.Target) : QString());
    ActionBoxChange();
}

// The reverse of LoadRule. Folder "Inbox", status "--any--", days "30" and action "Trash" become a
// rule with an empty status, days "30" and the action Delete.
QByteArray THousekeeperRuleForm::RuleText() const
{
    if (inactive_)
        return storedText_;
    THousekeeperRule rule;
    rule.Folder = HkBytes(FolderBox->currentText());
    const QByteArray status = HkBytes(StatusBox->currentText());
    rule.Status = status == HkAny ? QByteArray() : status;
    rule.Days = HkBytes(DaysEdit->text());
    const QByteArray action = HkBytes(ActionBox->currentText());
    if (action == HkNone) {
        rule.Action.clear();
    } else if (action == HkTrash) {
        rule.Action = QByteArrayLiteral("Delete");
    } else if (action == HkMoveTo) {
        rule.Action = QByteArrayLiteral("Move");
        // The target is taken over for a move only, so text left in the hidden field does not get
        // into the rule.
        rule.Target = HousekeeperTargetPath(HkBytes(MoveToEdit->text()));
    } else {
        // An action outside the known words, such as "Save", is stored as shown.
        rule.Action = action;
    }
    return HousekeeperRuleText(rule);
}

void THousekeeperRuleForm::BrowseButtonClick()
{
    // Serves as both the starting folder and the result. The field is left alone when the choice
    // is cancelled.
    QByteArray folder = HkBytes(MoveToEdit->text());
    const QByteArray caption = QByteArrayLiteral("Select Move-To Folder");
    const bool chosen = BrowseFolder ? BrowseFolder(caption, folder) : BrowseForFolder(caption, folder, this);
    if (chosen)
        MoveToEdit->setText(HkText(folder));
}

// Call it after LoadRule, because from here on RuleText returns the text kept there. The delete
// button stays enabled, so the rule can still be removed.
void THousekeeperRuleForm::SetInactive()
{
    inactive_ = true;
    for (QWidget* w : {static_cast<QWidget*>(FolderBox), static_cast<QWidget*>(StatusBox),
                       static_cast<QWidget*>(DaysEdit), static_cast<QWidget*>(ActionBox), MovetoPanel})
        w->setEnabled(false);
    setToolTip(QStringLiteral("Inactive: this rule follows a gap in the rule numbers and has never run."));
}

// --- The page -------------------------------------------------------------------------------------

THousekeeperOptionsForm::THousekeeperOptionsForm(QWidget* parent, const QByteArrayList& folders)
    : QWidget(parent), folders_(folders)
{
    // The constructor builds an empty page; the rows appear when FormShow reads Values.
    HousekeeperOptionsForm = this;
    setWindowTitle(QStringLiteral("Housekeeper Settings"));
    auto* layout = new QVBoxLayout(this);

    auto* schedule = new QGroupBox(QStringLiteral("Housekeeping Schedule"), this);
    auto* scheduleLayout = new QHBoxLayout(schedule);
    AutoCheckBox = new QCheckBox(QStringLiteral("Clean Folders every "), schedule);
    IntervalEdit = new QLineEdit(schedule);
    IntervalEdit->setMaximumWidth(50);
    TimeEdit = new QLineEdit(schedule);
    TimeEdit->setMaximumWidth(60);
    AddRuleButton = new QPushButton(QStringLiteral("Add New Rule"), schedule);
    scheduleLayout->addWidget(AutoCheckBox);
    scheduleLayout->addWidget(IntervalEdit);
    scheduleLayout->addWidget(new QLabel(QStringLiteral("hours at "), schedule));
    scheduleLayout->addWidget(TimeEdit);
    scheduleLayout->addWidget(new QLabel(QStringLiteral("UTC"), schedule));
    scheduleLayout->addStretch();
    scheduleLayout->addWidget(AddRuleButton);
    layout->addWidget(schedule);

    auto* rules = new QGroupBox(QStringLiteral("Rules"), this);
    auto* rulesLayout = new QVBoxLayout(rules);
    // The headings are placed over the rows' columns (PlaceHeadings).
    headingBar_ = new QWidget(rules);
    // The order must match the column lists in MakeRow and PlaceHeadings, as headings and columns
    // are paired by index.
    for (const char* heading : {"Folder", "Status", "after...", "Action", "MoveTo Folder"})
        headings_ << new QLabel(QString::fromLatin1(heading), headingBar_);
    // The labels are placed by hand, so the bar gets no height from a layout and would collapse
    // without this.
    headingBar_->setMinimumHeight(headings_.first()->sizeHint().height());
    headingBar_->installEventFilter(this);
    rulesLayout->addWidget(headingBar_);
    auto* scroll = new QScrollArea(rules);
    scroll->setWidgetResizable(true);
    auto* box = new QWidget(scroll);
    auto* boxLayout = new QVBoxLayout(box);
    rowsLayout_ = new QVBoxLayout;
    boxLayout->addLayout(rowsLayout_);
    InactiveLabel = new QLabel(QStringLiteral("Inactive rules (after a gap in the rule numbers; never run):"), box);
    InactiveLabel->setVisible(false);
    boxLayout->addWidget(InactiveLabel);
    inactiveLayout_ = new QVBoxLayout;
    boxLayout->addLayout(inactiveLayout_);
    boxLayout->addStretch();
    scroll->setWidget(box);
    rulesLayout->addWidget(scroll, 1);
    layout->addWidget(rules, 1);

    connect(AddRuleButton, &QPushButton::clicked, this, [this] { AddRuleButtonClick(); });
}

THousekeeperOptionsForm::~THousekeeperOptionsForm()
{
    if (HousekeeperOptionsForm == this)
        HousekeeperOptionsForm = nullptr;
}

// Creates an empty row and enters it in the layout and list of its kind. LoadRule is left to the
// caller.
THousekeeperRuleForm* THousekeeperOptionsForm::MakeRow(bool inactive)
{
    auto* row = new THousekeeperRuleForm(this, folders_);
    // The page's own BrowseFolder is looked up at the click, so it also takes effect when it is
    // set after the row was made.
    row->BrowseFolder = [this](const QByteArray& caption, QByteArray& folder) {
        return BrowseFolder ? BrowseFolder(caption, folder) : BrowseForFolder(caption, folder, this);
    };
    row->Deleted = [this](THousekeeperRuleForm* r) { RemoveRow(r); };
    // A column that moves or changes its width brings the headings along through eventFilter.
    for (QWidget* column : std::initializer_list<QWidget*>{row->FolderBox, row->StatusBox, row->DaysEdit, row->ActionBox,
                                                          row->MovetoPanel})
        column->installEventFilter(this);
    if (inactive) {
        inactiveLayout_->addWidget(row);
        InactiveRules << row;
        InactiveLabel->setVisible(true);
    } else {
        rowsLayout_->addWidget(row);
        Rules << row;
    }
    return row;
}

void THousekeeperOptionsForm::RemoveRow(THousekeeperRuleForm* row)
{
    // A row is in one of the two lists; removeOne does nothing on the other.
    Rules.removeOne(row);
    InactiveRules.removeOne(row);
    InactiveLabel->setVisible(!InactiveRules.isEmpty());
    row->hide();
    // This runs inside the click of the row's own delete button, so the row must outlive the call.
    // Hiding it closes the gap in the layout at once.
    row->deleteLater();
    PlaceHeadings();
}

bool THousekeeperOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        PlaceHeadings();
    // The events are only watched and go on to their widgets as usual.
    return QWidget::eventFilter(watched, event);
}

void THousekeeperOptionsForm::PlaceHeadings()
{
    // Each heading starts over its column of the rows; with no row they share the width.
    const int count = int(headings_.size());
    QList<int> lefts;
    const THousekeeperRuleForm* row =
        !Rules.isEmpty() ? Rules.first() : !InactiveRules.isEmpty() ? InactiveRules.first() : nullptr;
    // A row that is not visible may have no valid column positions yet, so the even split is used
    // until it is shown.
    if (row && row->isVisible()) {
        // Row and heading bar lie in different branches below the page, so each position is
        // converted to page coordinates and from there to the bar's.
        for (const QWidget* column : std::initializer_list<const QWidget*>{row->FolderBox, row->StatusBox, row->DaysEdit,
                                                                           row->ActionBox, row->MovetoPanel})
            lefts << headingBar_->mapFrom(this, column->mapTo(this, QPoint(0, 0))).x();
    } else {
        // With a bar 500 wide the five headings start at 0, 100, 200, 300 and 400.
        for (int i = 0; i < count; ++i)
            lefts << i * headingBar_->width() / count;
    }
    for (int i = 0; i < count; ++i) {
        const int right = i + 1 < count ? lefts[i + 1] : headingBar_->width();
        // A heading reaches to the start of the next one, but is never narrower than its text,
        // which may then extend over a narrow neighbouring column.
        headings_[i]->setGeometry(lefts[i], 0, std::max(right - lefts[i], headings_[i]->sizeHint().width()),
                                  headingBar_->height());
    }
}

void THousekeeperOptionsForm::ClearRows()
{
    // The rows are freed at once, so this must not be called from a row's own signal. Rows removed
    // earlier have left both lists and are not deleted twice.
    for (THousekeeperRuleForm* row : Rules + InactiveRules)
        delete row;
    Rules.clear();
    InactiveRules.clear();
}

// Can be called again: it starts by dropping the existing rows, so edits not yet collected by
// BuildValues are lost.
void THousekeeperOptionsForm::FormShow()
{
    ClearRows();
    AutoCheckBox->setChecked(Values.Auto);
    // Empty values are shown as 00:00 and 24 hours, and BuildValues then returns these defaults in
    // place of the empty ones.
    TimeEdit->setText(Values.CleaningTime.isEmpty() ? QStringLiteral("00:00") : HkText(Values.CleaningTime));
    IntervalEdit->setText(Values.Interval.isEmpty() ? QStringLiteral("24") : HkText(Values.Interval));
    for (const QByteArray& text : Values.Rules)
        MakeRow(false)->LoadRule(text);
    for (const QByteArray& text : Values.InactiveRules) {
        THousekeeperRuleForm* row = MakeRow(true);
        // The text is loaded first because SetInactive freezes the row on it.
        row->LoadRule(text);
        row->SetInactive();
    }
    InactiveLabel->setVisible(!InactiveRules.isEmpty());
    PlaceHeadings();
}

void THousekeeperOptionsForm::AddRuleButtonClick()
{
    MakeRow(false);
}

// Collects the page into Values without checking the entries. Rules follow the order of the rows,
// new ones at the end, and the two kinds stay apart so that an inactive rule does not become
// active by being saved.
void THousekeeperOptionsForm::BuildValues()
{
    Values.Auto = AutoCheckBox->isChecked();
    Values.CleaningTime = HkBytes(TimeEdit->text());
    Values.Interval = HkBytes(IntervalEdit->text());
    Values.Rules.clear();
    for (const THousekeeperRuleForm* row : Rules)
        Values.Rules << row->RuleText();
    Values.InactiveRules.clear();
    for (const THousekeeperRuleForm* row : InactiveRules)
        Values.InactiveRules << row->RuleText();
}

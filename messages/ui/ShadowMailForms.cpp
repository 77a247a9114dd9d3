/*
 * Provides the windows for setting up shadow mail accounts and their rules, and the dialog for
 * retrieving a message. The setup window holds one tab per account, and a tab opens the rule
 * window for a single rule line. Edits stay in the widgets until OK, when the setup window first
 * checks its tabs, then stores them, then clears up after deleted accounts and posts the settings
 * if needed. The address book and the log viewer are functions handed in from outside. Text passes
 * between Qt strings and the byte strings of the settings through the small helpers at the top.
 */
#include "ShadowMailForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "BvDialogs.h"
#include "Codepage.h"
#include "Folders.h"
#include "Form2.h"
#include "FolderList.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "SettingsStores.h"
#include "IniFile2.h"
#include "OwnAddresses.h"
#include "ShadowMail.h"
#include "StoreFolders.h"
#include "TextUtils.h"

// Set by the constructor and cleared by the destructor, so a non-null value means that a setup
// window exists.
TShadowMailSetupForm* ShadowMailSetupForm = nullptr;

namespace {

// A static inside the function is constructed at first use, so the order in which globals are
// initialized does not matter. It is empty until SetShadowLogViewer fills it, so callers test it
// before calling.
std::function<void(QWidget*, const QByteArray&)>& ShdwLogViewer()
{
    static std::function<void(QWidget*, const QByteArray&)> viewer;
    return viewer;
}

QString ShdwText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray ShdwBytes(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// A disabled box counts as empty. A verb chosen before the subject was changed to "All-Messages"
// is still displayed, but it does not reach the rule.
QByteArray ShdwCombo(const QComboBox* box)
{
    return box->isEnabled() ? UnicodeToAnsi(box->currentText()) : QByteArray();
}

// Text a settings line can hold: Windows-1252 characters and no control characters.
bool ShdwStorable(const QString& text)
{
    QByteArray bytes;
    if (!TryUnicodeToAnsi(text, bytes))
        return false;
    // The cast matters where char is signed: byte 0xE9 would be -23 there, below 0x20, and an
    // accented letter would be refused as a control character.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// findText gives -1 for text that is not in the list, and max turns that into entry 0. In the rule
// boxes entry 0 is the blank choice; in the footer box it is "Normal", which the account window
// corrects afterwards.
void ShdwSelect(QComboBox* box, const QByteArray& text)
{
    box->setCurrentIndex(std::max(0, box->findText(ShdwText(text))));
}

QPushButton* ShdwButton(const char* caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QLatin1StringView(name));
    return button;
}

// Letters, digits and "( ) - _" only.
bool ShdwNameCharsOk(const QByteArray& name)
{
    // An empty name passes this loop, so AddAccount tests for one beforehand.
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '(' ||
                        c == ')' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The blank first entry of each list means that nothing is chosen. The list lengths are written as
// literals in the ShdwChoices calls of the rule window (7 and 6), so a new entry needs a new count
// there too.
const char* const ShdwSubjects[] = {"", "All-Messages", "Any-Recipient", "Subject-line", "From-address", "To-address", "Size"};
// Differs from the first list in "All" and "Recipient", which are already the stored words; the
// second box is therefore loaded without ShdwShownSubject.
const char* const ShdwSubjects2[] = {"", "All", "Recipient", "Subject-line", "From-address", "To-address", "Size"};
const char* const ShdwVerbs[] = {"", "contains", "does-not-contain", "begins-with", "equals", "is-greater-than", "is-less-than"};
const char* const ShdwActions[] = {"", "retrieve", "forward", "delete", "ignore", "quit"};

QComboBox* ShdwChoices(QWidget* parent, const char* name, const char* const* items, int count)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1StringView(name));
    for (int i = 0; i < count; ++i)
        box->addItem(QString::fromLatin1(items[i]));
    return box;
}

// Turns the two longer words of the first subject box into their stored form. Other text passes
// through unchanged, so the second box can use this function as well.
QByteArray ShdwStoredSubject(const QByteArray& shown)
{
    if (shown == "All-Messages")
        return QByteArrayLiteral("All");
    if (shown == "Any-Recipient")
        return QByteArrayLiteral("Recipient");
    return shown;
}

// Reverses ShdwStoredSubject. Without it a stored "All" would not be found in the first box, and
// ShdwSelect would fall back to the blank entry.
QByteArray ShdwShownSubject(const QByteArray& stored)
{
    if (stored == "All")
        return QByteArrayLiteral("All-Messages");
    if (stored == "Recipient")
        return QByteArrayLiteral("Any-Recipient");
    return stored;
}

// Works like ShdwLogViewer. The function returns true once it has put the chosen address into its
// argument.
std::function<bool(QWidget*, QByteArray&)>& ShdwAddressBook()
{
    static std::function<bool(QWidget*, QByteArray&)> book;
    return book;
}

} // namespace

// Until a book is set, the Address Book button of the retrieve dialog does nothing.
void SetShadowAddressBook(std::function<bool(QWidget*, QByteArray& address)> book)
{
    ShdwAddressBook() = std::move(book);
}

// Replaces the former viewer. An empty function brings back the fallback, which opens the log file
// through the desktop.
void SetShadowLogViewer(std::function<void(QWidget*, const QByteArray& file)> viewer)
{
    ShdwLogViewer() = std::move(viewer);
}

// --- Rule window --------------------------------------------------------------------------------

TShadowMailRuleForm::TShadowMailRuleForm(QWidget* owner, const QByteArray& account, int number, const QByteArray& rule)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("ShadowMailRuleForm"));
    setWindowTitle(ShdwText("Shadowmail " + account + " Rule #" + QByteArray::number(number)));
    auto* grid = new QGridLayout(this);
    Subject1Box = ShdwChoices(this, "Subject1Box", ShdwSubjects, 7);
    Verb1Box = ShdwChoices(this, "Verb1Box", ShdwVerbs, 7);
    Target1Box = new QLineEdit(this);
    Subject2Box = ShdwChoices(this, "Subject2Box", ShdwSubjects2, 7);
    Verb2Box = ShdwChoices(this, "Verb2Box", ShdwVerbs, 7);
    Target2Box = new QLineEdit(this);
    ActionBox = ShdwChoices(this, "ActionBox", ShdwActions, 6);
    DestinationBox = new QLineEdit(this);
    DeleteBox = new QCheckBox(QStringLiteral("then delete message from server"), this);
    IgnoreBox = new QCheckBox(QStringLiteral("and ignore this message (don't include in index)"), this);
    QuitButton = new QRadioButton(QStringLiteral("quit checking rules"), this);
    ContinueButton = new QRadioButton(QStringLiteral("continue to next rule"), this);
    grid->addWidget(new QLabel(QStringLiteral("IF"), this), 0, 0);
    grid->addWidget(Subject1Box, 0, 1);
    grid->addWidget(Verb1Box, 0, 2);
    grid->addWidget(Target1Box, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("AND"), this), 1, 0);
    grid->addWidget(Subject2Box, 1, 1);
    grid->addWidget(Verb2Box, 1, 2);
    grid->addWidget(Target2Box, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("THEN"), this), 2, 0);
    grid->addWidget(ActionBox, 2, 1);
    grid->addWidget(DestinationBox, 2, 2, 1, 2);
    grid->addWidget(DeleteBox, 3, 1, 1, 3);
    grid->addWidget(IgnoreBox, 4, 1, 1, 3);
    grid->addWidget(QuitButton, 5, 1);
    grid->addWidget(ContinueButton, 5, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 6, 0, 1, 4);
    // The window closes with Accepted only when RuleError finds nothing, so a caller may take
    // RuleText after that. On an error it stays open with the input kept.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const QByteArray error = RuleError();
        if (error.isEmpty())
            accept();
        else
            ShowMessageDialog(this, error, mtError, mbOK);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The boxes are filled before their change signals are connected further down. UpdateEnabling
    // thus never runs on a half-loaded rule, and the one call at the end sets the state for the
    // whole of it.
    const TShadowRule parsed = ParseShadowRule(rule);
    ShdwSelect(Subject1Box, ShdwShownSubject(parsed.Subject1));
    ShdwSelect(Verb1Box, parsed.Verb1);
    Target1Box->setText(ShdwText(parsed.Target1));
    ShdwSelect(Subject2Box, parsed.Subject2);
    ShdwSelect(Verb2Box, parsed.Verb2);
    Target2Box->setText(ShdwText(parsed.Target2));
    ShdwSelect(ActionBox, parsed.Action);
    DestinationBox->setText(ShdwText(parsed.Destination));
    DeleteBox->setChecked(parsed.Delete);
    IgnoreBox->setChecked(parsed.Ignore);
    (parsed.Quit ? QuitButton : ContinueButton)->setChecked(true);

    for (QComboBox* box : {Subject1Box, Verb1Box, Subject2Box, Verb2Box, ActionBox})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    for (QLineEdit* box : {Target1Box, Target2Box})
        connect(box, &QLineEdit::textChanged, this, [this] { UpdateEnabling(); });
    UpdateEnabling();
}

// Opens the boxes step by step, each depending on those before it. With "Subject-line" the verb
// and target open; "contains" then opens the second subject, and a target such as "invoice" opens
// the action. "All-Messages" opens the action at once and keeps the rest of the conditions closed.
// A closed box keeps its content, which comes back into force when the box reopens.
void TShadowMailRuleForm::UpdateEnabling()
{
    const QString first = Subject1Box->currentText();
    const bool firstOpen = !first.isEmpty() && first != QStringLiteral("All-Messages");
    Verb1Box->setEnabled(firstOpen);
    Target1Box->setEnabled(firstOpen);
    const bool verb1 = firstOpen && !Verb1Box->currentText().isEmpty();
    Subject2Box->setEnabled(verb1);
    const QString second = Subject2Box->currentText();
    // Tests verb1 again because the second subject box keeps its text while it is disabled.
    const bool secondOpen = verb1 && !second.isEmpty() && second != QStringLiteral("All");
    Verb2Box->setEnabled(secondOpen);
    Target2Box->setEnabled(secondOpen);
    ActionBox->setEnabled(first == QStringLiteral("All-Messages") || (verb1 && !Target1Box->text().isEmpty()));
    DestinationBox->setEnabled(ActionBox->isEnabled() && ActionBox->currentText() == QStringLiteral("forward"));
}

// Reads a condition, action or destination box only while it is enabled, so leftovers in closed
// boxes are dropped. This relies on UpdateEnabling having run after the last change, which the
// connected signals see to.
QByteArray TShadowMailRuleForm::RuleText() const
{
    TShadowRule rule;
    // The first subject box is read directly, as UpdateEnabling never disables it.
    rule.Subject1 = ShdwStoredSubject(UnicodeToAnsi(Subject1Box->currentText()));
    rule.Verb1 = ShdwCombo(Verb1Box);
    rule.Target1 = Target1Box->isEnabled() ? ShdwBytes(Target1Box) : QByteArray();
    rule.Subject2 = ShdwStoredSubject(ShdwCombo(Subject2Box));
    rule.Verb2 = ShdwCombo(Verb2Box);
    rule.Target2 = Target2Box->isEnabled() ? ShdwBytes(Target2Box) : QByteArray();
    rule.Action = ShdwCombo(ActionBox);
    rule.Destination = DestinationBox->isEnabled() ? ShdwBytes(DestinationBox) : QByteArray();
    rule.Delete = DeleteBox->isChecked();
    rule.Ignore = IgnoreBox->isChecked();
    rule.Quit = QuitButton->isChecked();
    return FormatShadowRule(rule);
}

// Returns the text of the first problem found, or an empty string if the rule may be accepted.
QByteArray TShadowMailRuleForm::RuleError() const
{
    // The action box is open only when the first condition is complete or is "All-Messages", so
    // its state stands in for checking those boxes one by one.
    if (!ActionBox->isEnabled() || ActionBox->currentText().isEmpty())
        return QByteArrayLiteral("Choose what the rule checks and what to do with the messages it matches.");
    for (const QLineEdit* box : {Target1Box, Target2Box, DestinationBox})
        if (box->isEnabled() && !ShdwStorable(box->text()))
            return "\"" + ShdwBytes(box) + "\" has characters that a rule cannot hold.";
    // The rule line is read back at the first "=", the condition split at the first " and ", the
    // action's flags at ";" or ",".
    for (const QLineEdit* box : {Target1Box, Target2Box})
        if (box->isEnabled() && box->text().contains(QLatin1Char('=')))
            return "\"" + ShdwBytes(box) + "\" holds \"=\", which a rule's text cannot.";
    // Only the first target is tested. "bread and butter" there would be split into two
    // conditions, while in the second target it comes after the " and " that already made the
    // split.
    if (Target1Box->isEnabled() && Target1Box->text().contains(QLatin1String(" and ")))
        return "\"" + ShdwBytes(Target1Box) + "\" holds \" and \", which would start a second condition; use the AND row.";
    if (DestinationBox->isEnabled() &&
        (DestinationBox->text().contains(QLatin1Char(';')) || DestinationBox->text().contains(QLatin1Char(','))))
        return "\"" + ShdwBytes(DestinationBox) + "\": a rule forwards to one address (no \";\" or \",\").";
    return {};
}

// --- Account window -----------------------------------------------------------------------------

TShadowMailAccountForm::TShadowMailAccountForm(QWidget* parent, const QByteArray& account)
    : QWidget(parent), account_(account)
{
    setObjectName(QStringLiteral("ShadowMailAccountForm"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ServerBox = new QLineEdit(this);
    LoginBox = new QLineEdit(this);
    PasswordBox = new QLineEdit(this);
    PasswordBox->setEchoMode(QLineEdit::Password);
    FromNameBox = new QLineEdit(this);
    FromEmailBox = new QLineEdit(this);
    FooterBox = new QComboBox(this);
    FooterBox->addItems({QStringLiteral("Normal"), QStringLiteral("Short"), QStringLiteral("None")});
    ActiveBox = new QCheckBox(QStringLiteral("Account Active"), this);
    form->addRow(QStringLiteral("POP Server:"), ServerBox);
    form->addRow(QStringLiteral("Login Name:"), LoginBox);
    form->addRow(QStringLiteral("Password:"), PasswordBox);
    form->addRow(QString(), ActiveBox);
    form->addRow(QStringLiteral("From Name:"), FromNameBox);
    form->addRow(QStringLiteral("From Email:"), FromEmailBox);
    form->addRow(QStringLiteral("Footer:"), FooterBox);
    top->addLayout(form);
    RuleList = new QListWidget(this);
    top->addWidget(RuleList);
    auto* row = new QHBoxLayout;
    InsertButton = ShdwButton("Insert", "InsertButton", this);
    InsertButton->setToolTip(QStringLiteral("Insert a New Rule (above selected rule)"));
    EditButton = ShdwButton("Edit", "EditButton", this);
    EditButton->setToolTip(QStringLiteral("Edit settings for the selected rule"));
    DeleteButton = ShdwButton("Delete", "DeleteRuleButton", this);
    DeleteButton->setToolTip(QStringLiteral("Delete selected rule"));
    UpButton = ShdwButton("Up", "UpButton", this);
    UpButton->setToolTip(QStringLiteral("Move selected rule UP"));
    DownButton = ShdwButton("Down", "DownButton", this);
    DownButton->setToolTip(QStringLiteral("Move selected rule DOWN"));
    LogButton = ShdwButton("View Log", "LogButton", this);
    for (QPushButton* b : {InsertButton, EditButton, DeleteButton, UpButton, DownButton, LogButton})
        row->addWidget(b);
    top->addLayout(row);

    // AddAccount also creates tabs for names that are not stored yet; the fields then show
    // whatever ReadShadowAccount returns for such a name.
    const TShadowAccountData data = ReadShadowAccount(account);
    ServerBox->setText(ShdwText(data.Server));
    LoginBox->setText(ShdwText(data.Login));
    PasswordBox->setText(ShdwText(data.Password));
    FromNameBox->setText(ShdwText(data.FromName));
    FromEmailBox->setText(ShdwText(data.FromEmail));
    // Remembers the address that belongs to the loaded login, so that LoginChanged can tell a
    // copied From address from one the user typed.
    copiedAddress_ = ShadowLoginAddress(data.Login);
    ShdwSelect(FooterBox, data.Footer);
    // A stored footer that is not in the list has just been shown as "Normal". The comparison
    // notices this and selects entry 2, "None", instead.
    if (FooterBox->currentText() != ShdwText(data.Footer))
        FooterBox->setCurrentIndex(2);
    ActiveBox->setChecked(data.Active);
    for (const TShadowRuleEntry& rule : data.Rules) {
        // Passing RuleList as parent also appends the item, so the rules keep their stored order.
        auto* item = new QListWidgetItem(ShdwText(rule.Text), RuleList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule.Enabled ? Qt::Checked : Qt::Unchecked);
    }

    // A replaceable function, used by RunRuleEditor. It changes text only when the rule window was
    // accepted, and returns false otherwise.
    EditRule = [this](QWidget* owner, int number, QByteArray& text) {
        TShadowMailRuleForm form(owner, account_, number, text);
        if (form.exec() != QDialog::Accepted)
            return false;
        text = form.RuleText();
        return true;
    };
    // textEdited fires for typing but not for setText, so filling the box from code does not run
    // LoginChanged.
    connect(LoginBox, &QLineEdit::textEdited, this, [this] { LoginChanged(); });
    connect(InsertButton, &QPushButton::clicked, this, [this] { InsertRule(); });
    connect(EditButton, &QPushButton::clicked, this, [this] { EditSelectedRule(); });
    connect(RuleList, &QListWidget::itemDoubleClicked, this, [this] { EditSelectedRule(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteSelectedRule(); });
    connect(UpButton, &QPushButton::clicked, this, [this] { MoveSelectedRule(-1); });
    connect(DownButton, &QPushButton::clicked, this, [this] { MoveSelectedRule(1); });
    connect(LogButton, &QPushButton::clicked, this, [this] {
        // The account name is part of the file name: account "Home" gives "Shadow.Home.log".
        // LogsFolder is prepended as it is, with no separator added.
        const QByteArray file = LogsFolder + "Shadow." + account_ + ".log";
        if (ShdwLogViewer())
            ShdwLogViewer()(this, file);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(file)));
    });
}

// Lets the From address follow the login as it is typed, for as long as the box is empty or still
// holds the last copied address. Once the user enters something different, the address is left
// alone.
void TShadowMailAccountForm::LoginChanged()
{
    const QByteArray address = ShadowLoginAddress(ShdwBytes(LoginBox));
    const QByteArray from = ShdwBytes(FromEmailBox);
    if (from.isEmpty() || from == copiedAddress_) {
        FromEmailBox->setText(ShdwText(address));
        copiedAddress_ = address;
    }
    const QByteArray display = ShadowDefaultFromName();
    // A name the user typed is kept; only an empty box or one already holding the default gets the
    // default.
    if (FromNameBox->text().isEmpty() || ShdwBytes(FromNameBox) == display)
        FromNameBox->setText(ShdwText(display));
}

// The row must exist, because the item is used without a test. The rule window gets row + 1, so
// row 0 is shown as "Rule #1". A cancelled edit leaves the item's text and check mark as they
// were.
bool TShadowMailAccountForm::RunRuleEditor(int row)
{
    QListWidgetItem* item = RuleList->item(row);
    QByteArray text = UnicodeToAnsi(item->text());
    if (!EditRule || !EditRule(this, row + 1, text))
        return false;
    item->setText(ShdwText(text));
    // Accepting the editor also enables the rule, even one that was unchecked before.
    item->setCheckState(Qt::Checked);
    return true;
}

void TShadowMailAccountForm::InsertRule()
{
    // With no selection currentRow is -1, and the rule goes to the top. With row 2 selected, the
    // new rule takes row 2 and the selected one moves to row 3.
    const int row = std::max(0, RuleList->currentRow());
    auto* item = new QListWidgetItem(QStringLiteral("New Rule"));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    RuleList->insertItem(row, item);
    RuleList->setCurrentRow(row);
    // The placeholder is inserted before editing so that the editor has a row to work on; on
    // cancel it is removed again. takeItem hands the item to the caller, which must delete it.
    if (!RunRuleEditor(row))
        delete RuleList->takeItem(row);
}

void TShadowMailAccountForm::EditSelectedRule()
{
    // With no rules at all, Edit and Insert do the same.
    if (RuleList->count() == 0) {
        InsertRule();
        return;
    }
    const int row = RuleList->currentRow();
    if (row >= 0)
        RunRuleEditor(row);
}

void TShadowMailAccountForm::DeleteSelectedRule()
{
    const int row = RuleList->currentRow();
    if (row < 0)
        return;
    delete RuleList->takeItem(row);
    // Selects the rule above the deleted one: after row 3 goes, row 2 is selected. After row 0
    // goes, the new first rule is selected.
    if (RuleList->count() > 0)
        RuleList->setCurrentRow(std::max(0, row - 1));
}

// A step of -1 moves the selected rule up and 1 moves it down.
void TShadowMailAccountForm::MoveSelectedRule(int step)
{
    const int row = RuleList->currentRow();
    const int to = row + step;
    // The limit uses the count before the item is taken out. Of three rules, row 1 may move to 2,
    // where the insert appends it to the two left, but row 2 may not move to 3.
    if (row < 0 || to < 0 || to >= RuleList->count())
        return;
    // The same item object is put back, so its check mark moves with it.
    QListWidgetItem* item = RuleList->takeItem(row);
    RuleList->insertItem(to, item);
    RuleList->setCurrentRow(to);
}

// Returns the first problem as a message, or an empty string. The setup window calls this on its
// tabs before it stores anything.
QByteArray TShadowMailAccountForm::CheckError() const
{
    const QByteArray where = " of the shadow account \"" + account_ + "\"";
    const struct {
        const QLineEdit* box;
        const char* name;
    } fields[] = {{ServerBox, "POP server"}, {LoginBox, "login"}, {PasswordBox, "password"},
                  {FromNameBox, "From Name"}, {FromEmailBox, "From Email"}};
    for (const auto& field : fields)
        if (!ShdwStorable(field.box->text()))
            return "The " + QByteArray(field.name) + where + " has characters that the settings file cannot store.";
    // The settings message carries "account=server,login,,password".
    const QString server = ServerBox->text().trimmed();
    // The name is trimmed first, just as Save trims it, so blanks around it are accepted and only
    // one inside it is refused.
    if (server.contains(QLatin1Char(',')) || server.contains(QLatin1Char(' ')))
        return "The POP server" + where + " holds a blank or a comma, which a server name cannot.";
    if (LoginBox->text().contains(QLatin1Char(',')))
        return "The login" + where + " holds a comma, which the settings message cannot carry.";
    return {};
}

// Hands on the result of SaveShadowAccount, which the setup window takes as the sign that the
// settings have to be posted.
bool TShadowMailAccountForm::Save()
{
    TShadowAccountData data;
    data.Server = ShdwBytes(ServerBox).trimmed();
    data.Login = ShdwBytes(LoginBox).trimmed();
    // Stored exactly as typed, including blanks at either end, unlike the server and the login.
    data.Password = ShdwBytes(PasswordBox);
    data.Active = ActiveBox->isChecked();
    data.FromName = ShdwBytes(FromNameBox);
    data.FromEmail = ShdwBytes(FromEmailBox);
    data.Footer = UnicodeToAnsi(FooterBox->currentText());
    // Rules are stored in the order of the list from top to bottom, each with its check mark as
    // the enabled flag.
    for (int i = 0; i < RuleList->count(); ++i) {
        const QListWidgetItem* item = RuleList->item(i);
        data.Rules.append({UnicodeToAnsi(item->text()), item->checkState() == Qt::Checked});
    }
    return SaveShadowAccount(account_, data);
}

// --- Setup window -------------------------------------------------------------------------------

TShadowMailSetupForm::TShadowMailSetupForm(QWidget* owner) : QDialog(owner)
{
    ShadowMailSetupForm = this;
    setObjectName(QStringLiteral("ShadowMailSetupForm"));
    setWindowTitle(QStringLiteral("ShadowMail Setup"));
    setMinimumSize(401, 301);
    auto* top = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    top->addWidget(Pages);
    PopupBox = new QCheckBox(QStringLiteral("Show notification when shadow folders are updated"), this);
    SaveNewmailBox = new QCheckBox(QStringLiteral("Save \"New Mail\" messages (in Inbox/Shadow-Archive)"), this);
    top->addWidget(PopupBox);
    top->addWidget(SaveNewmailBox);
    auto* row = new QHBoxLayout;
    NewButton = ShdwButton("New Account", "NewButton", this);
    DeleteButton = ShdwButton("Delete Account", "DeleteButton", this);
    row->addWidget(NewButton);
    row->addWidget(DeleteButton);
    row->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    row->addWidget(buttons);
    top->addLayout(row);

    for (const QByteArray& name : ReadShadowMailAccounts())
        Pages->addTab(new TShadowMailAccountForm(Pages, name), ShdwText(name));
    Pages->setCurrentIndex(0);
    PopupBox->setChecked(ShowNewmailPopup.load());
    SaveNewmailBox->setChecked(SaveNewmailMessages.load());

    // AskName, Confirm and ShowError are replaceable functions that are tested before use. An
    // empty AskName acts like Cancel, and an empty Confirm like No.
    AskName = [](QWidget* parent, QByteArray& name, const QByteArray& prompt) {
        return ShowInputQuery(parent, QByteArrayLiteral("New Shadow Account"), prompt, name);
    };
    Confirm = [](QWidget* parent, const QByteArray& question) {
        return ShowMessageDialog(parent, question, mtConfirmation, mbYes | mbNo) == mrYes;
    };
    ShowError = [](QWidget* parent, const QByteArray& text) { ShowMessageDialog(parent, text, mtError, mbOK); };
    connect(NewButton, &QPushButton::clicked, this, [this] { NewAccountClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteAccountClick(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // OK closes the window only if Save succeeds; otherwise the user can correct the tab that
        // Save has brought to the front.
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TShadowMailSetupForm::~TShadowMailSetupForm()
{
    if (ShadowMailSetupForm == this)
        ShadowMailSetupForm = nullptr;
}

// Adds a tab for the name and returns an empty string, or returns the text to show above the next
// prompt. Nothing is stored until Save.
QByteArray TShadowMailSetupForm::AddAccount(const QByteArray& name)
{
    // A single blank marks a failure that has no message; NewAccountClick recognizes it by
    // trimming.
    if (name.isEmpty())
        return QByteArrayLiteral(" ");
    // The stored list still holds accounts deleted in this window but not yet saved, so their
    // names stay taken until OK.
    for (const QByteArray& existing : ReadShadowMailAccounts())
        if (TextEquals(existing, name))
            return "There is already an account with the name \"" + name + "\"\r\n\r\n";
    // Covers accounts added in this window, which the stored list does not have yet.
    for (int i = 0; i < Pages->count(); ++i)
        if (TextEquals(UnicodeToAnsi(Pages->tabText(i)), name))
            return "There is already an account with the name \"" + name + "\"\r\n\r\n";
    if (!ShdwNameCharsOk(name))
        return QByteArrayLiteral("Account names may contain only letters or numbers\r\nor the following characters: ( ) - _\r\n\r\n");
    // Longer names get no shadow folder: their notices could not be stored.
    if (name.size() > MaxShadowAccountLength)
        return "Account names may be at most " + QByteArray::number(MaxShadowAccountLength) + " characters long\r\n\r\n";
    // Matters for a name that was added, deleted and added again before OK. If it stayed in
    // deleted_, Save would store the account and then erase its section.
    deleted_.removeAll(name);
    Pages->addTab(new TShadowMailAccountForm(Pages, name), ShdwText(name));
    Pages->setCurrentIndex(Pages->count() - 1);
    return {};
}

void TShadowMailSetupForm::NewAccountClick()
{
    // Asks until an account has been added or the user cancels. The prefix carries the last error
    // into the next prompt, and each round starts with an empty name.
    QByteArray prefix;
    for (;;) {
        QByteArray name;
        if (!AskName || !AskName(this, name, prefix + "New Account Name:"))
            return;
        const QByteArray error = AddAccount(TrimBlanks(name));
        if (error.isEmpty())
            return;
        prefix = error.trimmed().isEmpty() ? QByteArray() : error;
    }
}

void TShadowMailSetupForm::DeleteAccountClick()
{
    // Without tabs currentWidget is null, the cast gives null as well, and the click has no
    // effect.
    auto* page = dynamic_cast<TShadowMailAccountForm*>(Pages->currentWidget());
    if (!page)
        return;
    // Kept in a variable of its own because the page is deleted before the name is added to
    // deleted_.
    const QByteArray name = page->Account();
    if (!Confirm || !Confirm(this, "Are you sure that you want to delete the \"" + name + "\" Shadow Account?"))
        return;
    Pages->removeTab(Pages->currentIndex());
    // removeTab takes the page off the tabs but does not delete the widget.
    delete page;
    // The stored account is untouched until Save works through this list, so Cancel keeps it.
    deleted_ << name;
}

// Runs in two passes. The first checks every account tab and stops at the first error, so a bad
// field in the last tab cannot leave the earlier ones stored. The second pass stores.
bool TShadowMailSetupForm::Save()
{
    for (int i = 0; i < Pages->count(); ++i) {
        auto* page = dynamic_cast<TShadowMailAccountForm*>(Pages->widget(i));
        const QByteArray error = page ? page->CheckError() : QByteArray();
        if (error.isEmpty())
            continue;
        Pages->setCurrentIndex(i);
        if (ShowError)
            ShowError(this, error + "\r\nNothing was stored.");
        return false;
    }
    ShowNewmailPopup = PopupBox->isChecked();
    SaveNewmailMessages = SaveNewmailBox->isChecked();
    if (UserIni) {
        UserIni->WriteBool(QByteArray(ShadowMailSection), QByteArrayLiteral("Show Newmail Popup"), ShowNewmailPopup.load());
        UserIni->WriteBool(QByteArray(ShadowMailSection), QByteArrayLiteral("Save Newmail Messages"), SaveNewmailMessages.load());
    }
    // Becomes true when a page's Save returns true or an account was deleted; only then are the
    // settings posted.
    bool tell = false;
    QByteArrayList accounts;
    QByteArrayList folders;
    for (int i = 0; i < Pages->count(); ++i) {
        auto* page = dynamic_cast<TShadowMailAccountForm*>(Pages->widget(i));
        if (!page)
            continue;
        const QByteArray folder = ShadowAccountFolder(page->Account());
        // An account whose folder comes back empty is still stored, just without a directory or an
        // entry in ShadowFolders.
        if (!folder.isEmpty()) {
            if (!QDir().exists(QString::fromLocal8Bit(folder))) {
                QDir().mkpath(QString::fromLocal8Bit(folder));
                FolderTreeChanged = true;
            }
            if (ShadowFolders.Add(folder))
                FolderTreeChanged = true;
            // Collects the folders still in use; below, the list keeps them from being deleted and
            // decides what leaves ShadowFolders.
            folders << folder;
        }
        accounts << page->Account();
        if (page->Save())
            tell = true;
    }
    WriteShadowMailAccounts(accounts);
    for (const QByteArray& name : std::as_const(deleted_)) {
        tell = true;
        if (UserIni)
            UserIni->EraseSection(ShadowAccountSection(name));
        const QByteArray folder = ShadowAccountFolder(name);
        // The order of the tests matters, because the last one does the deleting. It is reached
        // only for a folder that no remaining account uses and for which SharedMsgList counts no
        // entries.
        if (!folder.isEmpty() && !folders.contains(folder) && SharedMsgList.CountEntries(folder) == 0 &&
            DeleteFolderWithConfirm(this, folder, true))
            FolderTreeChanged = true;
    }
    deleted_.clear();
    // A deleted account's folder leaves ShadowFolders even if its directory stayed because it held
    // messages or was not confirmed.
    for (const QByteArray& folder : ShadowFolders.Items())
        if (!folders.contains(folder))
            ShadowFolders.Remove(folder);
    // Comes last, after the accounts and the deletions have been written, and passes the names of
    // all remaining accounts.
    if (tell)
        PostShadowMailSettings(accounts);
    return true;
}

void ShowShadowMailSetup(QWidget* owner)
{
    // exec runs its own event loop, so a second call can arrive while the window is open; it only
    // raises that window. The form lives on the stack, and its destructor clears the pointer.
    if (ShadowMailSetupForm) {
        ShadowMailSetupForm->raise();
        return;
    }
    TShadowMailSetupForm form(owner);
    form.exec();
}

// --- Retrieve Message dialog --------------------------------------------------------------------

TRetrieveForm::TRetrieveForm(QWidget* owner, const TRetrieveChoice& choice) : QDialog(owner)
{
    setObjectName(QStringLiteral("RetrieveForm"));
    setWindowTitle(QStringLiteral("Retrieve Message"));
    auto* top = new QVBoxLayout(this);

    auto* target = new QGroupBox(QStringLiteral("Forward Message(s) To:"), this);
    auto* targetGrid = new QGridLayout(target);
    // Both radio buttons have the group box as parent, which makes them exclude each other.
    ThisAddressButton = new QRadioButton(QStringLiteral("This address"), target);
    AnotherAddressButton = new QRadioButton(QStringLiteral("Another Address:"), target);
    DestinationBox = new QComboBox(target);
    DestinationBox->setObjectName(QStringLiteral("DestinationBox"));
    DestinationBox->setEditable(true);
    // Pressing Enter on a typed address does not add it to the drop-down list.
    DestinationBox->setInsertPolicy(QComboBox::NoInsert);
    AddressBookButton = ShdwButton("Address Book...", "AddressBookButton", target);
    targetGrid->addWidget(ThisAddressButton, 0, 0, 1, 3);
    targetGrid->addWidget(AnotherAddressButton, 1, 0);
    targetGrid->addWidget(DestinationBox, 1, 1);
    targetGrid->addWidget(AddressBookButton, 1, 2);
    top->addWidget(target);

    auto* removal = new QGroupBox(QStringLiteral("Delete?"), this);
    auto* removalRows = new QVBoxLayout(removal);
    DeleteBox = new QCheckBox(QStringLiteral("After forwarding, delete message(s) from server"), removal);
    removalRows->addWidget(DeleteBox);
    top->addWidget(removal);

    auto* defaults = new QGroupBox(QStringLiteral("Default settings"), this);
    auto* defaultRows = new QVBoxLayout(defaults);
    SaveDefaultsBox = new QCheckBox(QStringLiteral("Save these settings as defaults"), defaults);
    ConfirmBox = new QCheckBox(QStringLiteral("Show this confirmation box next time"), defaults);
    defaultRows->addWidget(SaveDefaultsBox);
    defaultRows->addWidget(ConfirmBox);
    top->addWidget(defaults);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(AddressBookButton, &QPushButton::clicked, this, [this] { AddressBookClick(); });

    for (const QByteArray& item : choice.Destinations)
        DestinationBox->addItem(ShdwText(item));
    DestinationBox->setCurrentIndex(choice.Destinations.isEmpty() ? -1 : 0);
    // Must follow setCurrentIndex, which replaces the edit text with the selected entry or clears
    // it for -1.
    DestinationBox->setEditText(ShdwText(choice.Destination));
    (choice.Forward ? AnotherAddressButton : ThisAddressButton)->setChecked(true);
    DeleteBox->setChecked(choice.Delete);
    ConfirmBox->setChecked(choice.Confirm);
    ConfirmBox->setEnabled(!choice.Forward);
}

void TRetrieveForm::ReadChoice(TRetrieveChoice& choice) const
{
    choice.Destination = TrimBlanks(UnicodeToAnsi(DestinationBox->currentText()));
    choice.Delete = DeleteBox->isChecked();
    choice.Confirm = ConfirmBox->isChecked();
    choice.SaveDefaults = SaveDefaultsBox->isChecked();
}

void TRetrieveForm::AddressBookClick()
{
    QByteArray address;
    // The tests run from left to right: no book set, a cancelled choice or a blank address each
    // leave the dialog as it was.
    if (!ShdwAddressBook() || !ShdwAddressBook()(this, address) || TrimBlanks(address).isEmpty())
        return;
    DestinationBox->setEditText(ShdwText(TrimBlanks(address)));
    // A picked address belongs to the second option, so that option is selected along with it.
    AnotherAddressButton->setChecked(true);
}

bool RunRetrieveForm(QWidget* owner, TRetrieveChoice& choice)
{
    TRetrieveForm form(owner, choice);
    const bool ok = form.exec() == QDialog::Accepted;
    // The choice is filled in after Cancel too, so the caller must go by the return value.
    form.ReadChoice(choice);
    return ok;
}

#pragma once
// The shadow-mail setup windows: TShadowMailSetupForm ("ShadowMail Setup") lists the shadow
// accounts, one page each holding a TShadowMailAccountForm (server, login, password, reply options,
// the ordered rule list); TShadowMailRuleForm edits one rule. OK stores everything and posts the
// settings message to the service when something it needs changed. Main thread only.

#include "ShadowMail.h"
#include "ShadowMailSettings.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QCheckBox;
class QGroupBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

class TShadowMailRuleForm : public QDialog
{

public:
    TShadowMailRuleForm(QWidget* owner, const QByteArray& account, int number, const QByteArray& rule);
    QByteArray RuleText() const;
    // Why OK cannot store the rule (no action, text the rule line cannot carry); empty when it can.
    QByteArray RuleError() const;

    QComboBox *Subject1Box, *Verb1Box, *Subject2Box, *Verb2Box, *ActionBox;
    QLineEdit *Target1Box, *Target2Box, *DestinationBox;
    QCheckBox *DeleteBox, *IgnoreBox;
    QRadioButton *QuitButton, *ContinueButton;

private:
    void UpdateEnabling();
};

class TShadowMailAccountForm : public QWidget
{

public:
    TShadowMailAccountForm(QWidget* parent, const QByteArray& account);
    // Why the page cannot be stored (text the settings file or the settings message cannot carry);
    // empty when it can.
    QByteArray CheckError() const;
    // Stores the page; true when the service must be told.
    bool Save();
    const QByteArray& Account() const { return account_; }

    QLineEdit *ServerBox, *LoginBox, *PasswordBox, *FromNameBox, *FromEmailBox;
    QComboBox* FooterBox;
    QCheckBox* ActiveBox;
    QListWidget* RuleList;
    QPushButton *InsertButton, *EditButton, *DeleteButton, *UpButton, *DownButton, *LogButton;

    // Opens the rule window; replaceable by tests. True for OK with the new text.
    std::function<bool(QWidget*, int number, QByteArray& text)> EditRule;

    void InsertRule();
    void EditSelectedRule();
    void DeleteSelectedRule();
    void MoveSelectedRule(int step);

private:
    void LoginChanged();
    bool RunRuleEditor(int row);

    QByteArray account_;
    QByteArray copiedAddress_;
};

class TShadowMailSetupForm : public QDialog
{

public:
    explicit TShadowMailSetupForm(QWidget* owner);
    ~TShadowMailSetupForm() override;

    QTabWidget* Pages;
    QCheckBox *PopupBox, *SaveNewmailBox;
    QPushButton *NewButton, *DeleteButton;

    // "New Account" with the name already chosen (the input box's checks included): the error text,
    // empty when the page was added.
    QByteArray AddAccount(const QByteArray& name);
    // OK's work; false (nothing stored, the page at fault shown) when a page cannot be stored.
    bool Save();

    // The input box, the question and the error message; replaceable by tests.
    std::function<bool(QWidget*, QByteArray& name, const QByteArray& prompt)> AskName;
    std::function<bool(QWidget*, const QByteArray& question)> Confirm;
    std::function<void(QWidget*, const QByteArray& text)> ShowError;

    void NewAccountClick();
    void DeleteAccountClick();

private:
    QByteArrayList deleted_;
};

// The one setup window while it shows, or null.
extern TShadowMailSetupForm* ShadowMailSetupForm;
// Shows the setup window modally.
void ShowShadowMailSetup(QWidget* owner);
// The log viewer for an account's "Shadow.<account>.log"; without one the file opens read-only.
void SetShadowLogViewer(std::function<void(QWidget*, const QByteArray& file)> viewer);

// The "Retrieve Message" dialog shown before a shadow retrieve or forward request.
class TRetrieveForm : public QDialog
{

public:
    TRetrieveForm(QWidget* owner, const TRetrieveChoice& choice);
    // The destination box's text and the boxes' states into the choice (the rest kept).
    void ReadChoice(TRetrieveChoice& choice) const;
    // The address book's choice into the destination box.
    void AddressBookClick();

    QRadioButton *ThisAddressButton, *AnotherAddressButton;
    QComboBox* DestinationBox;
    QPushButton* AddressBookButton;
    QCheckBox *DeleteBox, *SaveDefaultsBox, *ConfirmBox;
};

// Runs the dialog modally; true for OK. The choice is read back whatever button closed it.
bool RunRetrieveForm(QWidget* owner, TRetrieveChoice& choice);
// The address book window for the dialog's book button: true with the chosen address.
void SetShadowAddressBook(std::function<bool(QWidget*, QByteArray& address)> book);

#pragma once
// TAddrBookForm: the "Address Book" window: pick entries for a message, and create, edit and
// delete entries on a working copy that reaches the book only on OK or the save question of Cancel.
// One instance (AddrBookForm), made by its first user and hidden between uses; freed when the main
// window closes. TAddrEditForm: the "Address Properties" editor of one entry. The rules sit in
// AddressBookWindow.h; questions and the editor run through replaceable hooks so tests need no
// modal loops. Main thread only.

#include <QByteArray>

#include <functional>

#include "AddressBookWindow.h"
#include "Form2.h"
#include "StringList.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class TAddrEditForm : public TForm2
{
    Q_OBJECT

public:
    explicit TAddrEditForm(QWidget* owner);

    QLineEdit* NameBox = nullptr;
    QLineEdit* ToBox = nullptr;
    QPlainTextEdit* CCbox = nullptr;
    QLineEdit* GateBox = nullptr;
    QLineEdit* ViaBox = nullptr;
    QLineEdit* SubjectBox = nullptr;
    QPlainTextEdit* TextBox = nullptr;
    QCheckBox* PosFooterBox = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Error boxes: text, buttons; the answer (mrOk, mrCancel, mrIgnore).
    std::function<int(const QByteArray& text, int buttons)> ShowMessage;

    void SetWorkingCopy(const TStringList* list) { working_ = list; }
    void LoadEntry(const QByteArray& name, const QByteArray& fields);
    void ClearChanged() { changed_ = false; }
    TAddressEditValues Values() const;
    QByteArray BuildEntry() const { return BuildAddressEntry(Values()); }
    // The checks; closes with OK when something changed, else Cancel; stays open on a failure.
    void OKbuttonClick();
    // The copy memo's background: the window colour when the entry takes copies, else the button face.
    void ShowCopiesWanted(bool wanted);

private:
    const TStringList* working_ = nullptr;
    QByteArray shownName_;
    bool changed_ = false;
};

class TAddrBookForm : public TForm2
{
    Q_OBJECT

public:
    explicit TAddrBookForm(QWidget* owner);
    ~TAddrBookForm() override;

    QTreeWidget* AddrListView = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* PropertiesButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QCheckBox* RememberBox = nullptr;

    // Yes/No questions; true for Yes.
    std::function<bool(const QByteArray& text)> AskYesNo;
    // Error boxes.
    std::function<void(const QByteArray& text)> ShowError;
    // The sender text of the active message window, empty when none.
    std::function<QByteArray()> SenderText;
    // Runs the editor on the values (name in values.Name); true on OK with the edited values.
    // changedMarks: the loaded boxes count as changed (New), else not (Properties).
    std::function<bool(TAddressEditValues& values, bool changedMarks)> EditEntry;

    const TStringList& WorkingCopy() const { return working_; }
    QByteArray SelectedName() const;
    QByteArray GetSelectedAddresses(bool includeFirst) const;
    void AddOrUpdateItem(const QByteArray& name, const QByteArray& fields, bool select);
    void SelectItemByName(const QByteArray& name);
    void SortBy(int column, int direction);
    void FillDetails();
    void UpdateEntryButtons();

    void FormShow();
    void NewButtonClick();
    void PropertiesButtonClick();
    void DeleteButtonClick();
    void OKButtonClick();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* FindItem(const QByteArray& name) const;
    // The row's name and address columns; selected and shown when asked.
    void ShowItem(QTreeWidgetItem* item, const QByteArray& name, const QByteArray& fields, bool select);
    void RemoveEntries(const QByteArray& name);
    void CommitWorkingCopy();
    void HeaderClicked(int column);
    bool RunEditor(TAddressEditValues& values, bool changedMarks);

    TStringList working_;
    bool unsaved_ = false;  // the working copy has changes the book has not taken
    int sortColumn_ = 0;
    int sortDirection_ = 1;
};

// The book window while it exists.
extern TAddrBookForm* AddrBookForm;
// The sender text of the message window the main window works on, for New; the station installs
// it. Unset (tests): no sender.
std::function<QByteArray()>& AddrBookSenderHook();
// Makes the window when missing; the one instance.
TAddrBookForm* GetAddrBookForm(QWidget* owner);

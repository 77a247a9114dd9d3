#pragma once
// TAddressImportForm: the "Address Book Import" window, modal, opened by the main window's "Import
// Addresses" command. It loads a CSV, LDIF or .nv address export (AddressImport.h), shows the rows
// in a checkable list whose names can be edited, and adds the checked rows to the address book.
// The questions and the file dialog go through replaceable hooks so tests run without a screen's
// modal loops. Main thread only.

#include <QByteArray>

#include <functional>

#include "Form2.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
struct TAddressImportRow;

class TAddressImportForm : public TForm2
{
    Q_OBJECT

public:
    explicit TAddressImportForm(QWidget* owner);
    ~TAddressImportForm() override;

    QLineEdit* FileBox = nullptr;
    QPushButton* BrowseButton = nullptr;
    QPushButton* LoadButton = nullptr;
    QTreeWidget* AddrListView = nullptr;
    QLabel* ImportLabel = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;
    QRadioButton* firstnamebox = nullptr;
    QRadioButton* lastnamebox = nullptr;
    QRadioButton* BrevantFirst = nullptr;
    QRadioButton* ImportFirst = nullptr;

    // Error and information boxes (ShowMessageDialog by default): text, TMsgDlgType, buttons.
    std::function<int(const QByteArray& text, int type, int buttons)> ShowMessage;
    // The open dialog: start folder and file; the chosen path, empty when cancelled.
    std::function<QByteArray(const QByteArray& folder, const QByteArray& file)> ChooseFile;

    void FormShow();
    void BrowseButtonClick();
    // Loads the file in the box; errors are shown only with messages.
    void LoadFile(bool messages);
    void FileBoxChange();
    void BrevantFirstClick();
    void RefreshStatus();
    // Adds the checked rows to the book, tells how many, closes. The lines no row came from are kept
    // aside in the per-user folder.
    void OKbuttonClick();
    // The rows as shown (edited names, check marks).
    QList<TAddressImportRow> ListRows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ListEditing(bool editing);

    bool busy_ = false;
    bool loading_ = false;
    QByteArray loadedPath_;
    QByteArrayList rejected_;
};

// The window while it exists.
extern TAddressImportForm* AddressImportForm;

// Makes the window, shows it modally and frees it; the modal result.
int ShowAddressImportForm(QWidget* owner);

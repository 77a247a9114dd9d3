#pragma once
// The housekeeping page of the options window ("Housekeeper Settings"): the automatic schedule and
// the ordered rules, one THousekeeperRuleForm row each. The options window fills Values from the
// [Housekeeping] section, calls FormShow, and on OK calls BuildValues and stores Values. Rules that
// follow a gap in the stored numbering have never run: they are listed as inactive rows, which can
// only be deleted, and are stored after a gap again. Main thread.

#include "HousekeepingRules.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class THousekeeperRuleForm : public QWidget
{
    Q_OBJECT

public:
    // folders: the folder names offered ("Inbox" and "Outbox" come first).
    THousekeeperRuleForm(QWidget* parent, const QByteArrayList& folders);

    void LoadRule(const QByteArray& text);
    QByteArray RuleText() const;
    void FolderBoxChange();
    void ActionBoxChange();
    void BrowseButtonClick();
    // An inactive row shows its stored text and gives it back unchanged.
    void SetInactive();
    bool Inactive() const { return inactive_; }

    std::function<bool(const QByteArray& caption, QByteArray& folder)> BrowseFolder;
    // Asked to go (its delete button); the page removes it.
    std::function<void(THousekeeperRuleForm*)> Deleted;

    QComboBox *FolderBox, *StatusBox, *ActionBox;
    QLineEdit *DaysEdit, *MoveToEdit;
    QPushButton *DeleteButton, *BrowseButton;
    QWidget* MovetoPanel = nullptr;

private:
    bool inactive_ = false;
    QByteArray storedText_;
};

class THousekeeperOptionsForm : public QWidget
{
    Q_OBJECT

public:
    THousekeeperOptionsForm(QWidget* parent, const QByteArrayList& folders);
    ~THousekeeperOptionsForm() override;

    void SetFolders(const QByteArrayList& folders) { folders_ = folders; }  // for rows made later
    void FormShow();  // the controls from Values
    void AddRuleButtonClick();
    void BuildValues();  // Values from the controls

    THousekeeperSection Values;
    QList<THousekeeperRuleForm*> Rules;
    QList<THousekeeperRuleForm*> InactiveRules;

    QCheckBox* AutoCheckBox = nullptr;
    QLineEdit *IntervalEdit, *TimeEdit;
    QPushButton* AddRuleButton = nullptr;
    QLabel* InactiveLabel = nullptr;

    std::function<bool(const QByteArray& caption, QByteArray& folder)> BrowseFolder;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    THousekeeperRuleForm* MakeRow(bool inactive);
    void PlaceHeadings();
    void RemoveRow(THousekeeperRuleForm* row);
    void ClearRows();

    QByteArrayList folders_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QVBoxLayout* inactiveLayout_ = nullptr;
    QWidget* headingBar_ = nullptr;
    QList<QLabel*> headings_;
};

// The page of the open options window, or null.
extern THousekeeperOptionsForm* HousekeeperOptionsForm;

#pragma once
// The setup windows of the position window's custom report and position footer: an editing memo
// with a Format and a Preview view, and a context menu that inserts position tags. Modal, main
// thread only.

#include <QDialog>

#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QPlainTextEdit;
class QRadioButton;
class TMail;
class TPositionForm;

// The tags of the insert menu: caption and inserted text.
struct TPositionTagItem {
    const char* Caption;
    const char* Text;
};
extern const TPositionTagItem PositionTagItems[12];

// [Position Report] "Map Link", or the request service's map page.
QByteArray PositionMapLink();

// What the custom report setup uses of the main window; filled at start-up. PickAddresses shows the
// address book modally and gives the selected entries as a "Name" <address> list (empty on
// Cancel); NormalizeAddresses gives a list with the prefixes each address kind needs;
// PostViaForAddress gives the path of a message to the address, asking the operator when needed.
struct TCustomReportSetupHooks {
    std::function<QByteArray(QWidget* owner)> PickAddresses;
    std::function<QByteArray(const QByteArray& list)> NormalizeAddresses;
    std::function<QByteArray(const QByteArray& address)> PostViaForAddress;
};
extern TCustomReportSetupHooks CustomReportSetupHooks;

inline constexpr char CustomReportPlacementName[] = "Custom Report Window";

class TPositionSetupBase : public QDialog
{
    Q_OBJECT

public:
    QPlainTextEdit *EditMemo, *PreviewMemo;
    QRadioButton *FormatButton, *PreviewButton;

protected:
    TPositionSetupBase(TPositionForm* owner, QPlainTextEdit* edit, QPlainTextEdit* preview);
    // The preview text of the memo, expanded with the position window's values.
    QByteArray ExpandedMemo() const;
    virtual void ShowPreview(bool preview);
    TPositionForm* Position;
};

class TCustomReportSetupForm : public TPositionSetupBase
{
    Q_OBJECT

public:
    // Creates the position window's template from its file when it holds none.
    explicit TCustomReportSetupForm(TPositionForm* owner);

    QLineEdit *ToBox, *CCBox, *BCCbox, *SubjectBox, *ViaBox;
    QPushButton *ToButton, *CcButton, *BccButton, *ViaButton;
    QPlainTextEdit *CRMessage, *CRPreview;
    QMenuBar* MainMenu;
    QAction *Close1, *Cut1, *Copy1, *Paste1, *SelectAll1;
    // Writes the boxes into the template, saves it as UserRootPath + "CustomReport.msg".
    bool SaveTemplate();
    bool Modified() const;
    void OkClick();
    // To, Cc, Bcc: the address book's selection appended to the box.
    void AddressButtonClick(QLineEdit* box);
    // Via: the path of a message to the To box's addresses.
    void ViaButtonClick();
    // The Edit menu's states for the focused box and the view.
    void UpdateEditMenu();

protected:
    void ShowPreview(bool preview) override;
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    QByteArray typedSubject_;
    bool settingSubject_ = false;
    bool closing_ = false;
    bool placed_ = false;
};

class TPositionFooterSetupForm : public TPositionSetupBase
{
    Q_OBJECT

public:
    explicit TPositionFooterSetupForm(TPositionForm* owner);

    QPlainTextEdit *PFSetupMemo, *PFpreview;
    void OkClick();
};

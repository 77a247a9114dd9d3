#pragma once
// The setup windows of the position window's custom report and position footer: an editing memo
// with a Format and a Preview view, and a context menu that inserts position tags. Modal, main
// thread only.

#include <QDialog>

class QLineEdit;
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
    QPlainTextEdit *CRMessage, *CRPreview;
    // Writes the boxes into the template, saves it as UserRootPath + "CustomReport.msg".
    bool SaveTemplate();
    bool Modified() const;
    void OkClick();

protected:
    void ShowPreview(bool preview) override;
    void done(int result) override;

private:
    QByteArray typedSubject_;
    bool settingSubject_ = false;
    bool closing_ = false;
};

class TPositionFooterSetupForm : public TPositionSetupBase
{
    Q_OBJECT

public:
    explicit TPositionFooterSetupForm(TPositionForm* owner);

    QPlainTextEdit *PFSetupMemo, *PFpreview;
    void OkClick();
};

#pragma once
// TPostForm: the "Post Message" dialog; the operator picks the posting path (X-Via). The caller
// sets DestinationHint and PostText, shows it modally and reads PostText after OK. The rules are
// in PostingDialogs.h. One instance, owned by the window that first asked for it. Main thread only.

#include "Form2.h"
#include "PostingDialogs.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

class TPostForm : public TForm2
{
    Q_OBJECT

public:
    explicit TPostForm(QWidget* owner);
    ~TPostForm() override;

    QLineEdit* PostText = nullptr;
    QCheckBox* AlwaysPost = nullptr;
    QCheckBox* AlwaysAsk = nullptr;
    QListWidget* PostListBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpButton = nullptr;

    QByteArray DestinationHint;

    // Fills the list and boxes (FormShow); also run when the window is shown.
    void PrepareForShow();
    // OK: false (after the message) when the path is empty.
    bool AcceptPath();

    // The one dialog, made with owner on first use.
    static TPostForm* Instance(QWidget* owner);
    // Shows it modally preset with the hint and path; true on OK with path set.
    static bool AskPostPath(QWidget* owner, const QByteArray& destinationHint, QByteArray& path);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ListClicked();
    void PathEdited();
    void SetStateToControls();

    TPostDialogState state_;
    bool Updating = false;
};

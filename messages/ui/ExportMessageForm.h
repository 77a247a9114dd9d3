#pragma once
// TExportMessageForm, "Export Messages": copies the messages selected in the index window to a
// folder outside the store under a chosen file extension, skipping or overwriting duplicates. The
// copy runs on a worker (MessageExport.h); the window shows its progress. The window frees itself
// when closed. Main thread only.

#include "Form2.h"
#include "MessageExport.h"

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QThread;
class QTimer;

class TExportMessageForm : public TForm2
{
    Q_OBJECT

public:
    // productName is named in the refusal of a folder inside the store.
    explicit TExportMessageForm(QWidget* owner, const QByteArray& productName = QByteArrayLiteral("Brevant"));
    ~TExportMessageForm() override;

    // Full paths of the messages to copy; filled by the creator before the window is shown.
    QByteArrayList Files;
    const QByteArray ProductName;
    // The duplicates question (Yes, No, Cancel); returns mrYes, mrNo or mrCancel. Empty: the
    // program's message box.
    std::function<int(const QByteArray& text)> AskOverwrite;

    QLineEdit* FolderBox = nullptr;
    QPushButton* BrowseButton = nullptr;
    QLineEdit* ExtBox = nullptr;
    QLabel* InfoLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FolderBoxChange();
    void BrowseButtonClick();
    void CopyButtonClick();
    void CancelButtonClick();
    // "n files are selected, d duplicates" for the current folder and extension.
    void ShowSelectionInfo();
    bool Copying() const;

signals:
    void CopyFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RestoreAfterCancel();
    void ShowCopyProgress();
    void CopyDone();
    int Ask(const QByteArray& text);

    std::unique_ptr<QThread> worker_;
    TMessageExportProgress progress_;
    TMessageExportResult result_;
    QTimer* pollTimer_ = nullptr;
    int duplicates_ = 0;
    bool keepExisting_ = false;
    bool done_ = false;
};

// The open export window, or null.
extern TExportMessageForm* ExportMessageForm;

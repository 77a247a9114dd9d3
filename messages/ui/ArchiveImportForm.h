#pragma once
// TImportFilesForm, "Import Files from Archive": shows what a zip archive holds and extracts it
// into the user root with its folder paths. Before extracting it asks about each file that exists
// already; the extraction runs on a worker (Archive.h) and ends with mrOk. The window frees
// itself when closed. Main thread only.

#include "Archive.h"
#include "Form2.h"

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QThread;
class QTimer;

class TImportFilesForm : public TForm2
{
    Q_OBJECT

public:
    explicit TImportFilesForm(QWidget* owner);
    ~TImportFilesForm() override;

    // The archive to import; set by the creator.
    QByteArray ArchiveFile;
    // Where the files go; UserRootPath unless the creator sets another.
    QByteArray TargetFolder;
    TArchiveLimits Limits;
    // Asked for each existing file (relative path): mrYes, mrNo, mrYesToAll, mrNoToAll or mrCancel.
    // Empty: the program's message box.
    std::function<int(const QByteArray& file)> AskOverwrite;
    // The closing box: error false "Extraction finished", true an error text. Empty: message box.
    std::function<void(const QByteArray& text, bool error)> ShowResult;

    QPlainTextEdit* Memo1 = nullptr;
    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ImportButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Fills the memo with the archive's contents; Import is enabled when it holds files.
    void ListArchiveContents();
    void ImportButtonClick();
    void CancelButtonClick();
    bool Importing() const;
    TArchiveImportResult Result() const { return result_; }

signals:
    void ImportFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowImportProgress();
    void ImportDone();

    TArchiveListing listing_;
    std::unique_ptr<QThread> worker_;
    TArchiveImportProgress progress_;
    TArchiveImportResult result_;
    QTimer* pollTimer_ = nullptr;
    bool listed_ = false;
};

extern TImportFilesForm* ImportFilesForm;

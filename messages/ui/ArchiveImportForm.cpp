/*
 * Lists a zip archive when first shown, then extracts it on a QThread while a 50 ms timer copies
 * the shared progress to the widgets. The creator sets ArchiveFile, and TargetFolder and Limits
 * where needed, before the window is shown, because that first show reads them. worker_ doubles as
 * the state: it is non-null from the start of an import until ImportDone has waited for the
 * thread, and the import, cancel and close paths branch on it. The worker fills result_, which
 * ImportDone reads after that wait; meanwhile both threads meet in progress_, whose Cancel flag is
 * a request to stop.
 */
#include "ArchiveImportForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "Folders.h"
#include "MessageOps.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

// Points to the newest window and owns nothing.
TImportFilesForm* ImportFilesForm = nullptr;

TImportFilesForm::TImportFilesForm(QWidget* owner) : TForm2(owner), TargetFolder(UserRootPath)
{
    ImportFilesForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ImportFilesForm"));
    setWindowTitle(QStringLiteral("Import Files from Archive"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* filesBox = new QGroupBox(QStringLiteral("Files to import"), central);
    auto* filesLayout = new QVBoxLayout(filesBox);
    Memo1 = new QPlainTextEdit(filesBox);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    filesLayout->addWidget(Memo1);
    layout->addWidget(filesBox, 1);

    auto* progressBox = new QGroupBox(QStringLiteral("Progress"), central);
    auto* progressLayout = new QVBoxLayout(progressBox);
    ProgressLabel = new QLabel(progressBox);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressBar = new QProgressBar(progressBox);
    ProgressBar->setRange(0, 100);
    progressLayout->addWidget(ProgressLabel);
    progressLayout->addWidget(ProgressBar);
    layout->addWidget(progressBox);

    auto* buttons = new QHBoxLayout;
    ImportButton = new QPushButton(QStringLiteral("Import"), central);
    ImportButton->setObjectName(QStringLiteral("ImportButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(ImportButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);

    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(50);
    connect(pollTimer_, &QTimer::timeout, this, &TImportFilesForm::ShowImportProgress);
    connect(ImportButton, &QPushButton::clicked, this, &TImportFilesForm::ImportButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TImportFilesForm::CancelButtonClick);

    // FormCreate
    ImportButton->setEnabled(false);
    Memo1->clear();
    ProgressLabel->clear();
}

TImportFilesForm::~TImportFilesForm()
{
    // The worker's lambda uses progress_ and result_ through this, so it must have ended before
    // the members are destroyed. Cancel is set first to shorten the wait, which blocks the main
    // thread.
    if (worker_) {
        progress_.Cancel.store(true);
        worker_->wait();
    }
    // A newer window may have taken the pointer over; it then stays as it is.
    if (ImportFilesForm == this)
        ImportFilesForm = nullptr;
}

void TImportFilesForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (!listed_)
        ListArchiveContents();
}

void TImportFilesForm::ListArchiveContents()
{
    listed_ = true;
    // Disabled before the checks, so both early returns leave Import off, also when a second
    // listing follows a good one.
    ImportButton->setEnabled(false);
    listing_ = TArchiveListing();
    if (!IsZipArchivePath(ArchiveFile)) {
        Memo1->setPlainText(QStringLiteral("Specified file is not a \"zip\" archive file"));
        return;
    }
    QByteArray error;
    if (!ListArchive(ArchiveFile, listing_, error, Limits)) {
        Memo1->setPlainText(AnsiToUnicode("Exception opening archive file: " + error));
        return;
    }
    Memo1->setPlainText(AnsiToUnicode(ArchiveListingText(listing_, TargetFolder).join("\n")));
    ImportButton->setEnabled(listing_.FileCount() > 0);
}

void TImportFilesForm::ImportButtonClick()
{
    // The method is public and can be called while the button is disabled, so it checks for a
    // running import and an empty listing itself.
    if (worker_ || listing_.FileCount() == 0)
        return;
    TArchiveImportJob job;
    job.ArchivePath = ArchiveFile;
    job.TargetFolder = TargetFolder;
    job.Limits = Limits;
    // The operator decides about each existing file before anything is written.
    for (const QByteArray& file : ExistingArchiveTargets(listing_, TargetFolder)) {
        int answer = mrNo;
        if (AskOverwrite)
            answer = AskOverwrite(file);
        else
            answer = ShowMessageDialog(this,
                                       "The file \"" + file + "\" already exists in " + TargetFolder +
                                           ".\r\nDo you want to replace it?",
                                       mtConfirmation, mbYes | mbNo | mbYesToAll | mbNoToAll | mbCancel);
        // Answers gather in the job: with files a, b and c, Yes to a and then No to all at b
        // leaves just a in Overwrite. Cancel, or an unexpected answer, returns before the worker
        // exists, so nothing has been extracted.
        if (answer == mrYes)
            job.Overwrite.insert(file);
        else if (answer == mrYesToAll) {
            job.OverwriteAll = true;
            break;
        } else if (answer == mrNoToAll)
            break;
        else if (answer != mrNo)
            return;
    }

    ImportButton->setEnabled(false);
    progress_.Cancel.store(false);
    progress_.Percent.store(0);
    progress_.SetFileName(QByteArray());
    // The job is captured by value, so later changes to the form's public fields do not reach a
    // running import.
    worker_.reset(QThread::create([this, job] {
        result_ = ImportArchive(job, progress_);
        // The messages written into the store's folders get their list entries.
        IndexStoredFiles(result_.Files);
    }));
    // Queued, so ImportDone runs in the main thread's event loop and may destroy the QThread
    // there, outside the emission of its signal.
    connect(worker_.get(), &QThread::finished, this, &TImportFilesForm::ImportDone, Qt::QueuedConnection);
    worker_->start();
    pollTimer_->start();
}

void TImportFilesForm::ShowImportProgress()
{
    ProgressBar->setValue(progress_.Percent.load());
    ProgressLabel->setText(AnsiToUnicode(progress_.FileName()));
}

void TImportFilesForm::ImportDone()
{
    if (!worker_)
        return;
    // finished is emitted shortly before the thread really ends; a QThread must not be destroyed
    // while it still runs.
    worker_->wait();
    pollTimer_->stop();
    ShowImportProgress();
    // Must come before close(), since closeEvent refuses to close while worker_ is set.
    worker_.reset();
    QByteArray text;
    bool error = false;
    if (result_.Cancelled) {
        text = "Extraction cancelled: " + QByteArray::number(result_.Extracted) + " files extracted";
        error = true;
    } else if (!result_.Ok()) {
        // A partial import is not reported as a finished one.
        text = "Exception while extracting files: " + result_.Error;
        if (result_.Failed > 1)
            text += " (" + QByteArray::number(result_.Failed) + " files not extracted)";
        error = true;
    } else {
        text = "Extraction finished";
    }
    if (ShowResult)
        ShowResult(text, error);
    else
        ShowMessageDialog(this, text, error ? mtError : mtInformation, mbOK);
    // Emitted before close(), which leads to the window's deletion, so a receiver can still read
    // Result(). Cancelled and failed imports also end with mrOk; the difference is in that result.
    emit ImportFinished();
    SetModalResult(mrOk);
    close();
}

bool TImportFilesForm::Importing() const
{
    return worker_ != nullptr;
}

void TImportFilesForm::CancelButtonClick()
{
    if (worker_) {
        // The window stays open here; ImportDone reports the cancellation and closes it once the
        // worker has returned.
        progress_.Cancel.store(true);
        return;
    }
    SetModalResult(mrCancel);
    close();
}

void TImportFilesForm::closeEvent(QCloseEvent* event)
{
    if (worker_) {
        // Closing while extracting cancels; the window goes once the worker has stopped.
        progress_.Cancel.store(true);
        event->ignore();
        return;
    }
    TForm2::closeEvent(event);
}

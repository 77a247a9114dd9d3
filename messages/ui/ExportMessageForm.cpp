/*
 * Copies the selected message files to a folder outside the store, with a chosen extension, on a
 * worker thread. The creator fills Files before the window is shown; the show counts duplicates,
 * and CopyButtonClick counts them again, asks about them and starts the worker. The window moves
 * from idle to copying (worker_ set) to finished (done_ set), and its handlers test these two to
 * decide what they may touch. A timer polls the counters in progress_, and CopyDone takes result_
 * once the thread has ended. Closing in any state saves the folder and extension when UserIni
 * exists.
 */
#include "ExportMessageForm.h"

#include "BrowseForFolder.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

TExportMessageForm* ExportMessageForm = nullptr;

namespace {

QString Text(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray Bytes(const QLineEdit* edit)
{
    return UnicodeToAnsi(edit->text());
}

} // namespace

TExportMessageForm::TExportMessageForm(QWidget* owner, const QByteArray& productName)
    : TForm2(owner), ProductName(productName)
{
    ExportMessageForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ExportMessageForm"));
    setWindowTitle(QStringLiteral("Export Messages"));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* intro = new QLabel(QStringLiteral("This function will copy selected messages to another folder and "
                                            "(optionally)  change the file-extension for compatibility with "
                                            "other programs. "),
                             central);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    InfoLabel = new QLabel(central);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    layout->addWidget(InfoLabel);

    auto* extRow = new QHBoxLayout;
    extRow->addWidget(new QLabel(QStringLiteral("Messages will be copied with the same name and this extension: "), central));
    ExtBox = new QLineEdit(central);
    ExtBox->setObjectName(QStringLiteral("ExtBox"));
    extRow->addWidget(ExtBox);
    layout->addLayout(extRow);

    layout->addWidget(new QLabel(QStringLiteral("Copy to this folder:"), central));
    auto* folderRow = new QHBoxLayout;
    FolderBox = new QLineEdit(central);
    FolderBox->setObjectName(QStringLiteral("FolderBox"));
    BrowseButton = new QPushButton(QStringLiteral("Browse"), central);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    folderRow->addWidget(FolderBox, 1);
    folderRow->addWidget(BrowseButton);
    layout->addLayout(folderRow);

    StatusLabel = new QLabel(central);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    layout->addWidget(StatusLabel);
    ProgressBar = new QProgressBar(central);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    layout->addWidget(ProgressBar);

    auto* buttons = new QHBoxLayout;
    CopyButton = new QPushButton(QStringLiteral("Copy"), central);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(CopyButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);

    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(50);
    connect(pollTimer_, &QTimer::timeout, this, &TExportMessageForm::ShowCopyProgress);

    // FormCreate
    CopyButton->setEnabled(false);
    // Without user settings the folder starts empty and the extension gets its default.
    if (UserIni) {
        FolderBox->setText(Text(UserIni->ReadString(MessageExportSection, MessageExportFolderKey, QByteArray())));
        ExtBox->setText(
            Text(UserIni->ReadString(MessageExportSection, MessageExportExtensionKey, MessageExportDefaultExtension)));
    } else {
        ExtBox->setText(QString::fromLatin1(MessageExportDefaultExtension));
    }
    // The texts above were set before textChanged was connected, so the button and status are
    // brought up to date by hand.
    FolderBoxChange();
    connect(FolderBox, &QLineEdit::textChanged, this, &TExportMessageForm::FolderBoxChange);
    connect(BrowseButton, &QPushButton::clicked, this, &TExportMessageForm::BrowseButtonClick);
    connect(CopyButton, &QPushButton::clicked, this, &TExportMessageForm::CopyButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TExportMessageForm::CancelButtonClick);
}

TExportMessageForm::~TExportMessageForm()
{
    // The worker writes to progress_ and result_ in this object, so the members must not go before
    // it has ended.
    if (worker_) {
        progress_.Cancel.store(true);
        worker_->wait();
    }
    if (ExportMessageForm == this)
        ExportMessageForm = nullptr;
}

void TExportMessageForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Showing the window again must not wipe the progress of a running copy or the final message
    // of a finished one.
    if (worker_ || done_)
        return;
    ShowSelectionInfo();
    StatusLabel->clear();
    StatusLabel->setVisible(true);
    ProgressBar->setVisible(false);
}

void TExportMessageForm::ShowSelectionInfo()
{
    // duplicates_ is a snapshot for the present folder and extension. Typing in either field does
    // not renew it; showing the window, browsing and starting a copy do.
    duplicates_ = CountExportDuplicates(Files, Bytes(FolderBox), Bytes(ExtBox));
    InfoLabel->setText(Text(QByteArray::number(Files.size()) + " files are selected, " +
                            QByteArray::number(duplicates_) + " duplicates"));
}

void TExportMessageForm::FolderBoxChange()
{
    // While a copy runs this would enable Copy again; after it, the same button reads Close and
    // must stay enabled whatever the folder field holds.
    if (worker_ || done_)
        return;
    const TExportDestination state = CheckExportDestination(Bytes(FolderBox), UserRootPath);
    CopyButton->setEnabled(state == TExportDestination::Valid);
    if (state == TExportDestination::InsideStore)
        StatusLabel->setText(Text("Files must be saved into a folder outside " + ProductName));
    else if (state == TExportDestination::Valid)
        StatusLabel->setText(QStringLiteral("Click \"Copy\" to begin renaming and coping messages"));
    else
        StatusLabel->setText(QStringLiteral("Enter a valid destination folder or click \"Browse\""));
}

void TExportMessageForm::BrowseButtonClick()
{
    QByteArray folder = Bytes(FolderBox);
    if (BrowseForFolder(QByteArrayLiteral("Select Destination Folder for Copy:"), folder, this)) {
        // setText fires textChanged, so FolderBoxChange has already checked the new folder when
        // the duplicates are counted.
        FolderBox->setText(Text(folder));
        ShowSelectionInfo();
    }
}

int TExportMessageForm::Ask(const QByteArray& text)
{
    // AskOverwrite replaces the message box when set. CopyButtonClick takes mrYes as overwrite,
    // mrNo as keep, and other values as cancel.
    if (AskOverwrite)
        return AskOverwrite(text);
    return ShowMessageDialog(this, text, mtConfirmation, mbYes | mbNo | mbCancel);
}

void TExportMessageForm::RestoreAfterCancel()
{
    // Undoes what CopyButtonClick changed before its question. The status text was merely hidden,
    // so it reappears as it was.
    ProgressBar->setVisible(false);
    StatusLabel->setVisible(true);
    CopyButton->setEnabled(true);
    BrowseButton->setEnabled(true);
}

void TExportMessageForm::CopyButtonClick()
{
    // After a finished copy this button is the Close button.
    if (done_) {
        close();
        return;
    }
    if (worker_)
        return;
    // The folder or extension may have changed since the window was shown.
    ShowSelectionInfo();
    ProgressBar->setRange(0, int(Files.size()));
    ProgressBar->setValue(0);
    ProgressBar->setVisible(true);
    StatusLabel->setVisible(false);
    CopyButton->setEnabled(false);
    BrowseButton->setEnabled(false);

    keepExisting_ = false;
    if (duplicates_ > 0) {
        const int answer = Ask(QByteArray::number(duplicates_) +
                               " files of the same name/date/size already exist in the target folder.\r\n"
                               "Do you want to overwrite these files?");
        if (answer == mrYes) {
            // duplicates_ is also what ShowCopyProgress takes off the total. With 10 files and 3
            // duplicates, Yes sets it to 0 and the text counts up to 10; No leaves it at 3 and the
            // text counts up to 7.
            duplicates_ = 0;
        } else if (answer == mrNo) {
            keepExisting_ = true;
        } else {
            RestoreAfterCancel();
            return;
        }
    }

    TMessageExportJob job;
    // The worker gets its own job, captured by value, so it does not read the widgets or Files
    // from its thread.
    job.Sources = Files;
    job.Destination = Bytes(FolderBox);
    job.Extension = NormalizeExportExtension(Bytes(ExtBox));
    job.Overwrite = keepExisting_ ? TExportOverwrite::Keep : TExportOverwrite::Overwrite;
    // Reset before ShowCopyProgress below, so the first text starts at 0 and an earlier cancel
    // request does not stop this copy.
    progress_.Done.store(0);
    progress_.Copied.store(0);
    progress_.Cancel.store(false);
    StatusLabel->setVisible(true);
    ShowCopyProgress();
    worker_.reset(QThread::create([this, job] { result_ = ExportMessages(job, progress_); }));
    connect(worker_.get(), &QThread::finished, this, &TExportMessageForm::CopyDone, Qt::QueuedConnection);
    worker_->start();
    pollTimer_->start();
}

void TExportMessageForm::ShowCopyProgress()
{
    // The bar follows Done and the text follows Copied; the bar's range is the whole selection,
    // while the text leaves out duplicates being kept.
    ProgressBar->setValue(progress_.Done.load());
    StatusLabel->setText(Text(QByteArray::number(progress_.Copied.load()) + " of " +
                              QByteArray::number(Files.size() - duplicates_) + " messages copied"));
}

void TExportMessageForm::CopyDone()
{
    // Can be reached twice for one copy, directly from closeEvent and through the queued finished
    // signal; the later call must do nothing.
    if (!worker_ || done_)
        return;
    worker_->wait();
    pollTimer_->stop();
    ProgressBar->setValue(progress_.Done.load());
    worker_.reset();
    // There is no way back from this state: BrowseButton stays disabled and the window can just be
    // closed. A copy that was stopped early ends here too, with the number it reached.
    done_ = true;
    QByteArray status = QByteArray::number(result_.Copied) + " messages copied";
    if (keepExisting_)
        status += " (" + QByteArray::number(result_.Skipped) + " duplicate messages skipped)";
    StatusLabel->setText(Text(status + "\r\nClick \"Close\" to close this window"));
    StatusLabel->setVisible(true);
    CopyButton->setText(QStringLiteral("Close"));
    CopyButton->setEnabled(true);
    emit CopyFinished();
}

bool TExportMessageForm::Copying() const
{
    return worker_ != nullptr;
}

void TExportMessageForm::CancelButtonClick()
{
    close();
}

void TExportMessageForm::closeEvent(QCloseEvent* event)
{
    if (worker_) {
        // Stops after the file in hand; the window goes once the worker has ended.
        progress_.Cancel.store(true);
        // Unlike the import window, this one blocks the main thread until the worker ends and then
        // closes in the same event. CopyDone is called directly, so CopyFinished is still emitted
        // before the window goes.
        worker_->wait();
        CopyDone();
    }
    if (UserIni) {
        // Saved on Cancel as well, whether or not anything was copied. The extension is stored in
        // its normalized form, the one given to the copy job.
        UserIni->WriteString(MessageExportSection, MessageExportFolderKey, Bytes(FolderBox));
        UserIni->WriteString(MessageExportSection, MessageExportExtensionKey, NormalizeExportExtension(Bytes(ExtBox)));
    }
    TForm2::closeEvent(event);
}

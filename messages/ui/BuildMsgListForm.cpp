/*
 * Rebuilds one folder's message list on a worker thread and turns its outcome into a modal result.
 * The first show queues Rebuild, a 50 ms timer copies the worker's step and percentage to the
 * widgets, and RebuildFinished collects the result. thread_ is kept after the worker has ended, so
 * Running also asks isFinished, and finished_ lets the closing work happen once.
 */
#include "BuildMsgListForm.h"

#include "Codepage.h"
#include "Folders.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TBuildMsgListForm::TBuildMsgListForm(QWidget* owner, const QByteArray& folder) : TForm2(owner), folder_(folder)
{
    setObjectName(QStringLiteral("BuildMsgListForm"));
    setWindowTitle(QStringLiteral("Brevant Index Rebuild"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Label1 = new QLabel(QStringLiteral("Rebuilding Message Index, Please wait."), central);
    Label2 = new QLabel(central);
    ProgressBar = new QProgressBar(central);
    ProgressBar->setRange(0, 100);
    AbortButton = new QPushButton(QStringLiteral("&Abort"), central);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(ProgressBar);
    layout->addWidget(AbortButton, 0, Qt::AlignHCenter);
    setCentralWidget(central);
    SetCancelButton(AbortButton);
    connect(AbortButton, &QPushButton::clicked, this, &TBuildMsgListForm::AbortButtonClick);

    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(50);
    connect(pollTimer_, &QTimer::timeout, this, &TBuildMsgListForm::ShowProgress);
}

TBuildMsgListForm::~TBuildMsgListForm()
{
    // The worker is told to stop and waited for by its own destructor.
    thread_.reset();
}

void TBuildMsgListForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (started_)
        return;
    // The label shows the path below the root without its final slash: a relative path "Inbox/"
    // appears as "Inbox".
    QByteArray relative = MakeRootRelativePath(folder_);
    if (relative.endsWith('/'))
        relative.chop(1);
    Label1->setText(AnsiToUnicode("Building Message list for\r\n\"" + relative + "\" folder"));
    // Started from the event loop, once the window is up.
    QTimer::singleShot(0, this, &TBuildMsgListForm::Rebuild);
    started_ = true;
}

void TBuildMsgListForm::Rebuild()
{
    if (thread_)
        return;
    // Also set here, so that a direct call before the window is shown keeps showEvent from queuing
    // a second start.
    started_ = true;
    thread_ = std::make_unique<TMsgListRebuildThread>(TMsgListRebuildJob{folder_});
    connect(thread_.get(), &QThread::finished, this, &TBuildMsgListForm::RebuildFinished, Qt::QueuedConnection);
    thread_->start();
    pollTimer_->start();
}

bool TBuildMsgListForm::Running() const
{
    return thread_ && !thread_->isFinished();
}

void TBuildMsgListForm::AbortButtonClick()
{
    if (Running()) {
        thread_->Abort();
        // One request is enough; the window stays until RebuildFinished sets the modal result.
        // Before a worker exists the button cancels at once, and after it has ended a click does
        // nothing.
        AbortButton->setEnabled(false);
    } else if (!thread_)
        SetModalResult(mrCancel);
}

void TBuildMsgListForm::ShowProgress()
{
    if (!thread_)
        return;
    Label2->setText(AnsiToUnicode(thread_->Progress.Step()));
    ProgressBar->setValue(thread_->Progress.Percent.load());
}

void TBuildMsgListForm::RebuildFinished()
{
    if (!thread_ || finished_)
        return;
    finished_ = true;
    pollTimer_->stop();
    // The timer may have missed the last step, so the final values are shown once more.
    ShowProgress();
    thread_->wait();
    result_ = thread_->Result();
    // Results other than Aborted give mrOk; a caller that must tell them apart reads Result().
    SetModalResult(result_ == TMsgListRebuildResult::Aborted ? mrCancel : mrOk);
}

void TBuildMsgListForm::closeEvent(QCloseEvent* event)
{
    // Closing while the rebuild runs aborts it; the window ends when the worker has stopped.
    if (Running()) {
        AbortButtonClick();
        event->ignore();
        return;
    }
    TForm2::closeEvent(event);
}

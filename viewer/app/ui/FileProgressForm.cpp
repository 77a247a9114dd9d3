/*
 * Runs one download at a time on a worker thread and follows it from a timer on the main thread.
 * RunFetch queues the address and starts the timer; each tick drains the thread's status lines
 * into the labels and bar, and the first tick that finds the thread idle stores the reply and
 * reports the path through Done. Closing the window during a fetch only marks it, so the last tick
 * still stores the reply and then frees the window.
 */
#include "FileProgressForm.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FetchRequests.h"
#include "HttpThread.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tovimar {

TFileProgressForm* FileProgressForm = nullptr;

namespace {
constexpr int ProgressPollMs = 50;
constexpr qint64 ProgressDefaultTotal = 1000000;
} // namespace

TFileProgressForm::TFileProgressForm(THTTPThread* thread, const QByteArray& folder, QWidget* owner)
    : TForm2(owner), thread_(thread), folder_(folder)
{
    setObjectName(QStringLiteral("FileProgressForm"));
    setWindowTitle(QStringLiteral("File Download Progress"));
    // Closing must not delete the window by itself, because closeEvent decides whether it can go
    // now or has to wait for the fetch.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    FileLabel = new QLabel(central);
    FileLabel->setObjectName(QStringLiteral("FileLabel"));
    FileLabel->setWordWrap(true);
    ProgressLabel = new QLabel(central);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressBar = new QProgressBar(central);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    StatusLabel = new QLabel(central);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(FileLabel);
    layout->addWidget(ProgressLabel);
    layout->addWidget(ProgressBar);
    layout->addWidget(StatusLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    resize(420, 170);
    SetCancelButton(CancelButton);
    connect(CancelButton, &QPushButton::clicked, this, &TFileProgressForm::CancelButtonClick);
    PollTimer = new QTimer(this);
    PollTimer->setInterval(ProgressPollMs);
    connect(PollTimer, &QTimer::timeout, this, &TFileProgressForm::PollTimerTimer);
    FileProgressForm = this;
}

TFileProgressForm::~TFileProgressForm()
{
    // The global is cleared only if it still points here, since a window created later has already
    // replaced it.
    if (FileProgressForm == this)
        FileProgressForm = nullptr;
}

void TFileProgressForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // A fetch may be started before the window is shown; its texts are then kept, and only an idle
    // window is reset.
    if (!running_) {
        ProgressLabel->clear();
        StatusLabel->clear();
        ProgressBar->setValue(0);
    }
}

bool TFileProgressForm::RunFetch(const QByteArray& url, const QByteArray& requestText, bool statusPending)
{
    path_.clear();
    error_.clear();
    cancelled_ = false;
    // A refused call queues nothing, but the path and error of the previous fetch are already
    // cleared.
    if (!thread_ || url.isEmpty() || thread_->IsBusy() || statusPending || running_)
        return false;
    requestText_ = requestText;
    FileLabel->setText(AnsiToUnicode(requestText));
    ProgressLabel->clear();
    StatusLabel->setText(QStringLiteral("Initiating fetch"));
    thread_->Queue(url, false);
    running_ = true;
    PollTimer->start();
    return true;
}

void TFileProgressForm::PollTimerTimer()
{
    if (!running_)
        return;
    // Busy is read before the lines: a line added before the end is never left behind.
    const bool busy = thread_->IsBusy();
    QByteArray line;
    while (thread_->StatusQueue.TakeFirst(line)) {
        ShowStatusLine(line);
    }
    // The cancel is repeated on every tick until the thread is no longer busy.
    if (cancelled_)
        thread_->Cancel();
    if (!busy)
        Finish();
}

void TFileProgressForm::ShowStatusLine(const QByteArray& line)
{
    DebugLog(line);
    // The split is at the first equals sign, so "Status=a=b" shows "a=b". A line without one is
    // all name with an empty value, and names other than Status and Progress are only logged.
    const qsizetype equals = line.indexOf('=');
    const QByteArray name = equals < 0 ? line : line.left(equals);
    const QByteArray rest = equals < 0 ? QByteArray() : line.mid(equals + 1);
    if (name == "Status") {
        StatusLabel->setText(AnsiToUnicode(rest));
    } else if (name == "Progress") {
        const qsizetype slash = rest.indexOf('/');
        bool ok = false;
        qint64 done = rest.left(slash < 0 ? rest.size() : slash).toLongLong(&ok);
        if (!ok)
            done = 0;
        // A missing, unreadable or non-positive total becomes 1000000, so "300000" alone gives 300
        // per mille, while "50/200" gives 250.
        qint64 total = slash < 0 ? 0 : rest.mid(slash + 1).toLongLong(&ok);
        if (!ok || total <= 0)
            total = ProgressDefaultTotal;
        // The bar counts in per mille, so any size fits its int range.
        ProgressBar->setRange(0, 1000);
        // The cap matters mostly with the assumed total: 2500000 bytes would give 2500, and the
        // bar stops at 1000.
        ProgressBar->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
        ProgressLabel->setText(QStringLiteral("%1/%2 bytes downloaded").arg(done).arg(total));
    }
}

void TFileProgressForm::Finish()
{
    // Polling stops and running_ is cleared before Done is called, so a handler can start the next
    // fetch with RunFetch, which refuses while running_ is set.
    PollTimer->stop();
    running_ = false;
    TFetchReply reply;
    reply.FileName = thread_->FileName();
    reply.Body = thread_->ReplyBody();
    thread_->HeaderList.CopyToStrings(reply.Headers);
    // An empty body is not stored; path_ then stays empty as RunFetch left it, and Done receives
    // that empty path.
    if (!reply.Body.isEmpty()) {
        path_ = StoreFetchReply(folder_, reply, requestText_, UtcNow(), error_);
        if (path_.isEmpty()) {
            WriteDebugLog(1, "Download not stored: " + error_);
            StatusLabel->setText(AnsiToUnicode("Not stored: " + error_));
        }
    }
    // A window closed during the fetch skips Done. Deletion is deferred because this code runs
    // inside the timeout of the window's own timer.
    if (closeWhenDone_) {
        deleteLater();
        return;
    }
    if (Done)
        Done(path_);
}

void TFileProgressForm::CancelButtonClick()
{
    if (running_ && thread_->IsBusy()) {
        // The flag makes later ticks repeat the cancel. It is set before close(), which finds
        // running_ still true and leaves the deletion to Finish.
        cancelled_ = true;
        thread_->Cancel();
    }
    close();
}

void TFileProgressForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    // A refused close leaves the window and its fetch as they are.
    if (!event->isAccepted())
        return;
    // The window lives until its fetch has ended.
    if (running_)
        closeWhenDone_ = true;
    else
        deleteLater();
}

} // namespace tovimar

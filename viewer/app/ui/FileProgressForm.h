#pragma once
// TFileProgressForm ("File Download Progress"): runs one fetch on the fetch thread, shows its
// status and progress, stores what came back in the viewer's temporary file folder and hands the
// stored path to Done. It polls the thread from its own timer (no nested event loop); Cancel
// aborts the request through the thread and closes the window, which frees itself once the
// fetch has ended. Main thread only.

#include "Form2.h"

#include <QByteArray>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class THTTPThread;

namespace tovimar {

class TFileProgressForm : public TForm2
{
    Q_OBJECT

public:
    TFileProgressForm(THTTPThread* thread, const QByteArray& folder, QWidget* owner);
    ~TFileProgressForm() override;

    QLabel* FileLabel = nullptr;
    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* CancelButton = nullptr;
    QTimer* PollTimer = nullptr;

    // Called once when the fetch has ended: the stored path, empty when nothing was stored.
    std::function<void(const QByteArray& path)> Done;

    // Starts the fetch; false (nothing started) without a thread or address, while the thread is
    // busy or while the status login is still outstanding.
    bool RunFetch(const QByteArray& url, const QByteArray& requestText, bool statusPending = false);
    bool Running() const { return running_; }
    // One poll step: status lines taken, labels set; at the end the reply stored.
    void PollTimerTimer();
    void CancelButtonClick();
    // One Status= or Progress= line of the thread onto the labels and the bar.
    void ShowStatusLine(const QByteArray& line);
    QByteArray StoredPath() const { return path_; }
    QByteArray StoreError() const { return error_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish();

    THTTPThread* thread_;
    QByteArray folder_;
    QByteArray requestText_;
    QByteArray path_;
    QByteArray error_;
    bool running_ = false;
    bool cancelled_ = false;
    bool closeWhenDone_ = false;
};

// The one download window while it exists.
extern TFileProgressForm* FileProgressForm;

} // namespace tovimar

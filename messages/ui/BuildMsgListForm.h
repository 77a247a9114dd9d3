#pragma once
// TBuildMsgListForm: the index rebuild window. It runs the rebuild of one folder's message list on
// a worker (MsgListRebuild.h), shows its step and progress, and offers Abort. It ends with mrOk, or
// with mrCancel when the operator aborted (the old list then stays). Main thread only.

#include "Form2.h"
#include "MsgListRebuild.h"

#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

class TBuildMsgListForm : public TForm2
{
    Q_OBJECT

public:
    TBuildMsgListForm(QWidget* owner, const QByteArray& folder);
    ~TBuildMsgListForm() override;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* AbortButton = nullptr;

    // Starts the rebuild (done once, when the window is first shown).
    void Rebuild();
    void AbortButtonClick();
    bool Running() const;
    // The rebuild's result once it has ended.
    TMsgListRebuildResult Result() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowProgress();
    void RebuildFinished();

    QByteArray folder_;
    QTimer* pollTimer_ = nullptr;
    std::unique_ptr<TMsgListRebuildThread> thread_;
    TMsgListRebuildResult result_ = TMsgListRebuildResult::Aborted;
    bool started_ = false;
    bool finished_ = false;
};

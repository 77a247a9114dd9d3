#pragma once
// TMessageLockForm, "Message Locks": the process-wide list of claimed message files
// (OpenMailFiles), path and claiming thread, refreshed ten times a second by a sub-timer. The
// window frees itself when closed. Main thread only.

#include "Form2.h"

#include <memory>

class QTableWidget;
class TSubTimer;

class TMessageLockForm : public TForm2
{
    Q_OBJECT

public:
    explicit TMessageLockForm(QWidget* owner);
    ~TMessageLockForm() override;

    QTableWidget* Grid1 = nullptr;

    // Copies the claim list into the grid (at least one row) and re-arms the sub-timer.
    void RefreshLocks();
    TSubTimer* Timer() const { return timer_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArmTimer();
    void SizeColumns();

    std::unique_ptr<TSubTimer> timer_;
};

extern TMessageLockForm* MessageLockForm;

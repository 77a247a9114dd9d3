#pragma once
// TClearROStatusForm, "Clear Read-Only": the progress and cancel window of the main window's
// clearing of read-only file attributes. The caller sets the file count, reports every file and
// stops when Cancelled is set. The window frees itself when closed. Main thread only (Cancelled
// may be read from any thread).

#include "Form2.h"

#include <atomic>

class QLabel;
class QProgressBar;

class TClearROStatusForm : public TForm2
{
    Q_OBJECT

public:
    explicit TClearROStatusForm(QWidget* owner);
    ~TClearROStatusForm() override;

    std::atomic<bool> Cancelled{false};

    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* CancelButton = nullptr;

    void SetFileCount(int count);
    // Steps the bar and shows "Progress: n/count files checked, fixed fixed".
    void FileChecked(int number, int count, int fixed);
    void CancelButtonClick();
};

extern TClearROStatusForm* ClearROStatusForm;

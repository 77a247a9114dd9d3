#pragma once
// TLogForm, "Recent Log Entries": a memo fed from a line queue that any thread may add to; the
// main timer moves the queued lines into the memo. The window frees itself when closed. Main
// thread only, except Queue.

#include "Form2.h"
#include "ThreadStringList.h"

class QPlainTextEdit;

class TLogForm : public TForm2
{
    Q_OBJECT

public:
    explicit TLogForm(QWidget* owner);
    ~TLogForm() override;

    TThreadStringList Queue;
    QPlainTextEdit* Memo1 = nullptr;

    // Moves every queued line, oldest first, to the end of the memo.
    void ShowPendingLines();
};

extern TLogForm* LogForm;

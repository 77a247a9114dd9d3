#pragma once
// TTerminalCloseForm, "Brevant Terminal": the countdown shown when "Close when done" is on and a
// link has ended. The terminal closes 10 s after it is shown unless the user cancels; OK closes at
// the next second. At most one exists: TerminalCloseForm. Main thread only.

#include <QDialog>

#include "TerminalCommLoss.h"

class QLabel;
class QPushButton;
class QTimer;

class TTerminalCloseForm : public QDialog
{
    Q_OBJECT

public:
    explicit TTerminalCloseForm(QWidget* terminal);
    ~TTerminalCloseForm() override;

    QLabel* Label1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    TCloseCountdown Countdown;

    void CountdownTick();
    void OKButtonClick() { Countdown.CloseNow = true; }
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* terminal_;
    QTimer* timer_;
};

extern TTerminalCloseForm* TerminalCloseForm;

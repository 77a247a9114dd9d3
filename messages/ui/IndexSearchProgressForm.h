#pragma once
// TSearchProgressForm: "Index Search Progress", the small stay-on-top window of a search that runs
// longer than half a second. Cancel aborts the running search; the index window closes the window
// once it finds the search thread idle. Main thread only.

#include "Form2.h"

class QLabel;
class QProgressBar;

class TSearchProgressForm : public TForm2
{
    Q_OBJECT

public:
    explicit TSearchProgressForm(QWidget* owner);

    QLabel* Label = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* CancelButton = nullptr;

    // "Searching n of m messages" and the bar at n * 100 / m.
    void ShowProgress(int n, int m);
    void CancelButtonClick();
};

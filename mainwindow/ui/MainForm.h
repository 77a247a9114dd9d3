#pragma once
// TMainForm: the station's main window, the program's one top-level window. For now it holds the
// caption, the File and Help menus and the status line; its creation step checks for a copy that
// already runs and shows the splash window. Main thread only.

#include "Form2.h"

#include <QByteArray>
#include <QTimer>

class QAction;
class QMenu;

class TMainForm : public TForm2
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;

    // The creation step: the single-instance check (instancePath empty: this executable), then the
    // splash window. False when another copy runs: it was brought to the front, StartupAborted is
    // set and this window must not be shown.
    bool FormCreate(const QByteArray& instancePath = QByteArray());

    void Exit1Click();
    void About1Click();
    // Requests of another copy of the program.
    void HandleRaiseRequest();
    void HandleCloseRequest();

private:
    void ShowSplash();
    void SplashTick();

    // Closes the splash when it is due, until the main timer takes this over.
    QTimer splashTimer_;
};

// The main window while it exists.
extern TMainForm* MainForm;

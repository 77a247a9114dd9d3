#pragma once
// TMainForm: the station's main window, the program's one top-level window. Its creation, show,
// timer and close steps call the rules of MainStartup, MainSettings, MainTimer and MainShutdown;
// the window itself only answers their questions (TMainWindowSeams) with its widgets. The desktop
// session's end (commitDataRequest, aboutToQuit) closes it as the session-end messages would.
// Main thread only.

#include "Form2.h"
#include "MainShutdown.h"
#include "MainTimer.h"
#include "MainWindowSeams.h"

#include <QByteArray>
#include <QTimer>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSessionManager;
class TRouterNotifications;

class TMainForm : public TForm2, public TMainWindowSeams
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QTimer MainTimer;

    // The creation step: the single-instance check (instancePath empty: this executable), then the
    // start-up rules and the splash window. False when the start must end (another copy runs, the
    // login was refused): this window must not be shown.
    bool FormCreate(const QByteArray& instancePath = QByteArray());
    // The show step (once, on the first show): settings, autostart flags, the main timer.
    void FormShow();
    void MainTimerTimer();
    TMainTimer& Timer() { return *timer_; }

    // Any thread: status panel 0 rotation (slots 0 to 4).
    static void SetStatusMessage(int slot, const QByteArray& text);

    void Exit1Click();
    void About1Click();
    // Requests of another copy of the program.
    void HandleRaiseRequest();
    void HandleCloseRequest();
    // Posted by the router when it stored a message with the status New.
    void NewMailMessage();
    // Posted by the router when messages cannot be stored (once until a store works again):
    // a warning that does not stop the main timer.
    void ShowStoreFailure(const QByteArray& text);

    // --- TMainWindowSeams ---
    int ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult) override;
    int ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                             bool& checked) override;
    bool AskPassword(QByteArray& password) override;
    void MinimizeMainWindow() override;
    void CloseMainWindow() override;
    void SetStatusPanel(int panel, const QByteArray& text) override;
    void SetTimerEnabled(bool enabled) override;
    bool SplashExists() override;
    TDateTime SplashShownAt() override;
    void CloseSplash() override;
    void SaveMainWindowPlacement() override;
    void ProcessEvents() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowSplash();
    void CommitData(QSessionManager& manager);
    void ApplicationQuitting();

    std::unique_ptr<TMainTimer> timer_;
    std::unique_ptr<TRouterNotifications> routerNotifications_;
    TNewMailOpener newMail_;
    bool shown_ = false;
    bool closed_ = false;
    bool created_ = false;
};

// The main window while it exists.
extern TMainForm* MainForm;

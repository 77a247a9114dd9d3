#pragma once
// TMainForm of the viewer: its one top-level window. For now it holds the caption, the File menu
// (Open, Exit), a tool bar with its menu button, the status bar and the name of the file shown;
// the picture and GRIB displays are drawn into it later. It publishes itself so that the station
// finds it (a second viewer runs on unpublished), answers raise, open-file and close requests
// through the local socket, and posts its own messages to itself as queued events. Main thread
// only, apart from PostViewerMessage.

#include "Form2.h"
#include "ViewerMessages.h"
#include "ViewerStart.h"

#include <QByteArray>
#include <QByteArrayList>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace tovimar {

class TMainForm : public TForm2, public TViewerNotify
{
    Q_OBJECT

public:
    // programFolder and exeBase empty: those of the running executable.
    explicit TMainForm(const QByteArray& programFolder = QByteArray(), const QByteArray& exeBase = QByteArray(),
                       QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* Exit1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* MenuButton = nullptr;
    QLabel* ImageLabel = nullptr;

    // The creation step: publishes the window under instancePath (empty: this executable), reads
    // the roots, settings and command line, and places the window.
    void FormCreate(const QByteArrayList& arguments, const QByteArray& instancePath = QByteArray());
    // The show step (run once, at the first show): bars, folders, the main program link and the
    // first file, requested with OpenCurrentFile.
    void FormShow();
    // The close step: settings written back, trace written.
    void FormClose();

    void Open1Click();
    void Exit1Click();
    // Shows the file: it becomes the current file and the caption names it.
    void OpenFile(const QByteArray& file);

    void PostViewerMessage(TViewerMessage message) override;

    // Requests of the station or another program.
    void HandleRaiseRequest();
    void HandleOpenFileRequest(const QByteArray& file);
    void HandleCloseRequest();

    TViewerStart& Start() { return start_; }
    // This window serves the viewer's socket (the first viewer started).
    bool Published() const { return published_; }
    bool MenuAttached() const { return menuAttached_; }
    QByteArray ShownFile() const { return shownFile_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void HandleViewerMessage(TViewerMessage message);
    void SetMenuAttached(bool attached);

    TViewerStart start_;
    bool published_ = false;
    bool created_ = false;
    bool shown_ = false;
    bool closed_ = false;
    bool menuAttached_ = true;
    QByteArray shownFile_;
};

// The viewer's main window while it exists.
extern TMainForm* MainForm;

} // namespace tovimar

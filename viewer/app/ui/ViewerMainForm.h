#pragma once
// TMainForm of the viewer: its one top-level window. It shows one file at a time: a picture on
// MainImage (zoom, pan, horizontal scroll, skew correction, rotation, title, reload of a fax still
// being received) or a text file in Memo, or a GRIB file as a map (valid-time box, zoom, pan, the
// weather readouts at the mouse and the own boat). It steps from file to file through the open
// list or the folder watcher's list (valid time to valid time in map mode), opens each new file the
// watcher reports, prints and saves what it shows. It publishes itself so that the station
// finds it (a second viewer runs on unpublished), answers raise, open-file and close requests
// through the local socket, and posts its own messages to itself as queued events. Main thread
// only, apart from PostViewerMessage.

#include "FaxPictureHeader.h"
#include "FaxPictureView.h"
#include "FetchRequests.h"
#include "FileList.h"
#include "Form2.h"
#include "GribView.h"
#include "ViewerMessages.h"
#include "ViewerStart.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMouseEvent;
class QPlainTextEdit;
class QPrinter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class THTTPThread;
class TViewerCatalogTreeThread;
class TNewFolderThread;

namespace tovimar {

class TPictureControl;
class TFileProgressForm;
class TGribInfoForm;
class TGribRequestParamForm;
class TSpotRequestParamForm;

enum class TDisplayMode { NoFile, Picture, Text, Map };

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
    QAction* Print1 = nullptr;
    QAction* PrintSetup1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* MenuButton = nullptr;
    QAction* Delete1 = nullptr;
    QAction* First1 = nullptr;
    // The tool buttons of the previous and next file (valid time on a map).
    QAction* Previous1 = nullptr;
    QAction* Next1 = nullptr;
    // File "Open P&revious" and "Open &Next": the previous and next file in every mode.
    QAction* OpenPrevious1 = nullptr;
    QAction* OpenNext1 = nullptr;
    QAction* Last1 = nullptr;
    QAction* BackOneDay1 = nullptr;
    QAction* AdvanceOneDay1 = nullptr;
    QMenu* Edit1 = nullptr;
    QAction* Undo1 = nullptr;
    QMenu* Image1 = nullptr;
    QAction* ScrollHorizontally1 = nullptr;
    QAction* AdjustSkew1 = nullptr;
    QAction* RotateRight1 = nullptr;
    QAction* RotateLeft1 = nullptr;
    QAction* TurnOver1 = nullptr;
    QAction* Title1 = nullptr;
    QAction* Properties1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* ZoomIn1 = nullptr;
    QAction* ZoomOut1 = nullptr;
    // Tool buttons that stay down (checkable actions).
    QAction* ZoomButton = nullptr;
    QAction* PanButton = nullptr;
    QAction* ScrollButton = nullptr;
    QAction* SkewButton = nullptr;
    QAction* CourseLineButton = nullptr;
    QAction* CourseMarkButton = nullptr;
    QAction* RotateLeftButton = nullptr;
    QAction* RotateRightButton = nullptr;

    QStackedWidget* Panels = nullptr;
    TPictureControl* MainImage = nullptr; // on ImagePanel
    QWidget* TextPanel = nullptr;
    QPlainTextEdit* Memo = nullptr;
    // Holds the catalog window while it is open (made on first use).
    QWidget* GribRequestPanel = nullptr;
    QTimer* ViewTimer = nullptr;
    // Map mode: the valid-time box and its label on the tool bar, the status panels, the pop-up.
    QWidget* GribSettingsPanel = nullptr;
    QComboBox* VTBox = nullptr;
    QLabel* ValidTimeLabel = nullptr;
    QLabel* StatusPanels[4] = {nullptr, nullptr, nullptr, nullptr};
    QMenu* GribPopupMenu = nullptr;
    // Requests: File "&Get Data" (and its tool button), the pop-up's request items, the Tools,
    // Window and Help menus.
    QAction* GetData1 = nullptr;
    QAction* GribDetails1 = nullptr;
    // The GRIB settings window: the tool button, View "&Grib Settings (F11)" and the pop-up item.
    QAction* GribSettingsButton = nullptr;
    QAction* GribSettings1 = nullptr;
    QAction* GribRequest1 = nullptr;
    QAction* SpotRequest1 = nullptr;
    QMenu* Tools1 = nullptr;
    QMenu* Window1 = nullptr;
    QMenu* Help1 = nullptr;
    // Hidden, as the viewer has always had it: the grey-scale tool.
    QAction* BrightnessToolbox1 = nullptr;
    QAction* Catalogs1_ = nullptr;
    // View: the bars and the two toggles; File: the recent files (up to five shown).
    QAction* ToolBarItem1 = nullptr;
    QAction* StatusBarItem1 = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* Bitmaps1 = nullptr;
    QAction* TextFiles1 = nullptr;
    QList<QAction*> RecentItems;
    // The message boxes of the map and save commands (text, dialog type); tests replace it.
    std::function<void(const QByteArray&, int)> ShowMessage;

    // The creation step: publishes the window under instancePath (empty: this executable), reads
    // the roots, settings and command line, and places the window. False (after an error box) when
    // the data folder cannot be used: the viewer must end.
    bool FormCreate(const QByteArrayList& arguments, const QByteArray& instancePath = QByteArray());
    // The show step (run once, at the first show): bars, folders, the main program link and the
    // first file, requested with OpenCurrentFile.
    void FormShow();
    // The close step: settings written back, trace written.
    void FormClose();

    void Open1Click();
    void Exit1Click();
    // The open routine of every path that shows a file: the first item of the text (split at ",")
    // opened as a picture or text file by its extension; GRIB and track files only become the
    // current file for now. A missing or unknown file, or one that is no plain file (a pipe, a
    // device, a folder), loads nothing and changes no caption.
    void OpenFile(const QByteArray& text, bool resetMarks = false);
    // Map mode: redraws the map (fully when forced or when size or view changed) with the boat.
    void RedrawImage(bool force);
    // After a change of VTBox: the stack's valid time, the label, caption and status panel 0.
    void UpdateValidTime();
    void VTBoxChange();
    void StepMapTime(TValidStep step);
    // The readouts of a mouse position over the map: status panels 1 and 2, and the tool tip.
    void ShowMapReadouts(const QPointF& position);
    QByteArray MapHint() const { return mapHint_; }

    // Printing and saving.
    void Print1Click();
    void PrintSetup1Click();
    // Prints the shown map, picture or text on the printer; a printer that cannot be opened is
    // reported (ShowMessage). True when printed.
    bool PrintTo(QPrinter& printer);
    void Save1Click();
    void SaveAs1Click();
    // Save As after the dialog: the chosen name and filter index (1-based).
    void SaveAsTo(const QByteArray& chosen, int filterIndex);

    // Opens what was chosen in the open dialog: one file (put at the top of the recent files);
    // several GRIB or track files together; other files as the open list, the first of them
    // (sorted by name) shown. Their folder becomes the last used one.
    void OpenFiles(const QByteArrayList& files);

    // Navigation (file mode) and Delete.
    void First1Click();
    void Previous1Click();
    void Next1Click();
    void Last1Click();
    void BackOneDay1Click();
    void AdvanceOneDay1Click();
    void Delete1Click();

    // Picture commands.
    void ZoomIn1Click();
    void ZoomOut1Click();
    void RotateClick(int degrees);
    void Undo1Click();
    void Title1Click();
    // The Title command's rule: the comment set (an empty one removed), the sidecar written and
    // the caption renewed.
    void SetPictureTitle(const QByteArray& comment);
    void Properties1Click();
    QByteArray PropertiesText() const;
    // Esc in picture mode: a moved view goes home; true when it did.
    bool ResetView();
    // Fits the window to the picture (the start-up fit with [Settings] "Autosize").
    void FitWindowToPicture();
    // One tick of the view timer: reloads a picture still being received when its file changed.
    void ViewTimerTimer();

    // The mouse on MainImage in picture mode.
    void MainImageMouseDown(QMouseEvent* event);
    void MainImageMouseMove(QMouseEvent* event);
    void MainImageMouseUp(QMouseEvent* event);
    void MainImageDblClick(QMouseEvent* event);

    void PostViewerMessage(TViewerMessage message) override;

    // Online status and requests.
    void GribRequest1Click();
    // Tools, Window and Help: the options window, the position window, the About box (modal).
    void Options1Click();
    void PositionEntry1Click();
    void About1Click();
    // The recent files of the File menu: entries 2 to 6 of the list ("&1 path" ... "&5 path").
    void RefreshRecentItems();
    void RecentItemClick(QAction* item);
    // The keys of the window before its own handling; true when the key was taken.
    bool HandleViewerKey(QKeyEvent* event);
    // File "&Get Data", Window "&Catalogs": the catalog window.
    void GetData1Click();
    // The catalog window closed: the client area shows the file again.
    void CatalogWindowClosed();
    TViewerCatalogTreeThread* CatalogTreeThread() const { return catalogThread_.get(); }
    // Opens or closes the GRIB settings window.
    void GribSettingsButtonClick();
    // The record table of the shown GRIB file, modal.
    void GribDetails1Click();
    void SpotRequest1Click();
    // Sends a request line: fetched over HTTP when online, else left as a request mail for the
    // station; a request that cannot go is reported (ShowMessage). True when it went.
    bool SendRequestText(const QByteArray& request);
    // The send message: the line of the open request dialog.
    void SendPendingRequest();
    // The change message: the open request dialog's values go to the request map when it is open.
    void RequestDialogChanged();
    TOnlineStatus& OnlineStatus() { return online_; }
    THTTPThread* FetchThread() const { return http_.get(); }
    TFileProgressForm* DownloadWindow() const;
    TGribRequestParamForm* GribRequestForm() const;
    TSpotRequestParamForm* SpotRequestForm() const;
    // The folder of the offline request mails (the common root's "Import/").
    QByteArray RequestImportFolder() const;

    // Requests of the station or another program.
    void HandleRaiseRequest();
    void HandleOpenFileRequest(const QByteArray& file);
    void HandleCloseRequest();

    TViewerStart& Start() { return start_; }
    // This window serves the viewer's socket (the first viewer started).
    bool Published() const { return published_; }
    bool MenuAttached() const { return menuAttached_; }
    QByteArray ShownFile() const { return shownFile_; }
    QByteArray CurrentFile() const { return start_.CurrentFile; }
    TDisplayMode DisplayMode() const { return mode_; }
    const QImage& Picture() const { return picture_; }
    const TFaxPictureView& PictureView() const { return view_; }
    TFaxHeader& FaxHeader() { return header_; }
    TFileList& FileList() { return fileList_; }
    TNewFolderThread* FolderWatcher() const { return watcher_.get(); }
    TGribView& GribView() { return grib_; }
    QByteArray RotationKey() const { return rotationKey_; }
    bool HasUndoCopy() const { return undoCopy_.has_value(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HandleViewerMessage(TViewerMessage message);
    void BuildRequestCommands();
    void BuildViewCommands();
    bool HandleNavigationKey(QKeyEvent* event);
    // The window's own handling of a key down or up, before its controls; true when taken.
    bool PreviewKeyDown(QKeyEvent* event);
    bool PreviewKeyUp(QKeyEvent* event);
    void StartOnlineStatus();
    void OnlineStatusTick();
    void StopFetchThread();
    void UpdateRequestControls();
    // Before the GRIB file shown goes: an edit of the settings window still in its pause is
    // saved, and the details window, which reads the file, closes.
    void LeaveGribFile();
    void EnsureFetchThread();
    void SetMenuAttached(bool attached);
    void BuildPictureCommands();
    void StartFolderWatcher();
    void StopFolderWatcher();
    QByteArrayList DateList() const;
    void OpenFound(const QByteArray& file);
    void OpenFileStep(QByteArray (TFileList::*step)(const QByteArrayList&, const QByteArray&));
    void OpenPicture(const QByteArray& file, bool resetMarks);
    void OpenText(const QByteArray& file);
    // file: the first of the files of the open text.
    void OpenGrib(const QByteArray& file, const QByteArray& files);
    // Track files (".CSV") drawn on the map; caption and valid times stay as they were.
    void OpenTracks(const QByteArray& file, const QByteArray& files);
    // Map mode: the panel, the status bar (shown for the map) and the world map.
    void ShowMapPanel();
    void BuildMapControls();
    void FitWindowToMap();
    void DrawOwnBoat();
    void ClearMapPanels();
    void MapMouseDown(QMouseEvent* event);
    void MapMouseMove(QMouseEvent* event);
    void MapMouseUp(QMouseEvent* event);
    void MapZoomIn();
    void MapZoomOut();
    bool SavePictureFile(const QByteArray& file);
    QByteArrayList MemoLines() const;
    void SetStatusPanel(int panel, const QByteArray& text);
    void ShowPanel(TDisplayMode mode);
    void PlacePicture();
    void SetCaption(const QByteArray& caption);
    void UpdateControls();
    void UpdatePictureCursor(bool dragging);

    TViewerStart start_;
    bool published_ = false;
    bool created_ = false;
    bool shown_ = false;
    bool closed_ = false;
    bool menuAttached_ = true;
    QByteArray shownFile_;

    TDisplayMode mode_ = TDisplayMode::NoFile;
    QImage picture_;
    TFaxPictureView view_;
    TFaxHeader header_;
    TFileList fileList_;
    std::unique_ptr<TNewFolderThread> watcher_;
    std::optional<QImage> undoCopy_;
    QByteArray rotationKey_;
    QByteArray runningFile_;
    qint64 runningFileStamp_ = 0;
    QRect imageExtent_;
    // Drag state.
    bool dragging_ = false;
    QPointF dragStart_;
    QPointF dragStartCenter_;
    QRect zoomRectangle_;
    bool zoomDragged_ = false;
    double lastScrollX_ = 0;
    // Map mode.
    TGribView grib_;
    bool fillingTimes_ = false;
    bool resizing_ = false;
    QAction* gribSettingsAction_ = nullptr;
    QAction* menuButtonAction_ = nullptr;
    QByteArray mapHint_;
    QPointF lastMapPoint_;
    const QByteArrayList* settingsStyles_ = nullptr;
    QPointer<TGribInfoForm> gribInfoForm_;
    // Kept for the grey-scale tool only; the picture display does not use them.
    double blackLevel_ = 0;
    double whiteLevel_ = 1;
    bool spacePan_ = false;
    // Requests.
    TOnlineStatus online_;
    std::unique_ptr<THTTPThread> http_;
    std::unique_ptr<TViewerCatalogTreeThread> catalogThread_;
    // Printing and saving.
    std::unique_ptr<QPrinter> printer_;
    bool printerReset_ = false;
    int pictureFilterIndex_ = 1;
};

// The viewer's main window while it exists.
extern TMainForm* MainForm;

} // namespace tovimar

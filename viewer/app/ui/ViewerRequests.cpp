// The main window's request side: the online status in status panel 3, the request commands and
// their enabling, and sending a request (fetched online, or left for the station offline).

#include "ViewerMainForm.h"

#include "BvDialogs.h"
#include "CatTreeForm.h"
#include "Codepage.h"
#include "FileIO.h"
#include "FaxPictureControl.h"
#include "FileProgressForm.h"
#include "Folders.h"
#include "GribInfoForm.h"
#include "GribSettingsForm.h"
#include "GribStyleEdit.h"
#include "GribRequestMapForm.h"
#include "GribRequestParamForm.h"
#include "HttpThread.h"
#include "ViewerCatalog.h"
#include "ViewerToolForms.h"
#include "MapGribLayers.h"
#include "MapLayer.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace tovimar {

namespace {

// Upper limit in milliseconds, so ten seconds, that StopFetchThread lets the fetch thread take to
// end before it gives up waiting.
constexpr int FetchStopTimeoutMs = 10000;

// The station's executable beside the viewer carries offline requests.
bool StationBesideViewer(const QByteArray& programFolder)
{
    // The names are appended as they stand, so the folder must end with its separator. Testing
    // with and without the suffix lets one check serve platforms that name executables either way.
    return StoredFileExists(programFolder + "Brevant3", false) || StoredFileExists(programFolder + "Brevant3.exe", false);
}

} // namespace

// Adds to menus and toolbars that must already exist: View1, File1, ToolBar1, GribPopupMenu and
// the Print1 and Open1 actions used as insertion points. The request and data commands start
// disabled, and OnlineStatusTick enables them once the online state allows it.
void TMainForm::BuildRequestCommands()
{
    GribSettingsButton = new QAction(QStringLiteral("Grib Settings"), this);
    GribSettingsButton->setCheckable(true);
    GribSettingsButton->setToolTip(QStringLiteral("Open Grib settings window"));
    GribSettingsButton->setVisible(false);
    connect(GribSettingsButton, &QAction::triggered, this, &TMainForm::GribSettingsButtonClick);
    ToolBar1->addAction(GribSettingsButton);
    GribSettings1 = View1->addAction(QStringLiteral("&Grib Settings (F11)"), this, &TMainForm::GribSettingsButtonClick);
    GribSettings1->setShortcut(QKeySequence(Qt::Key_F11));
    // On an empty popup menu value(0) gives a null action, and Qt then appends instead of
    // inserting. The toolbar and the popup share this one action, so its visible and checked
    // states agree in both places.
    GribPopupMenu->insertAction(GribPopupMenu->actions().value(0), GribSettingsButton);
    GribDetails1 = new QAction(QStringLiteral("Grib Details"), this);
    connect(GribDetails1, &QAction::triggered, this, &TMainForm::GribDetails1Click);
    // Each insertion goes directly before Print1, so the order of the calls is the order in the
    // menu: Grib Details, Get Data, separator, Print.
    File1->insertAction(Print1, GribDetails1);
    GetData1 = new QAction(QStringLiteral("&Get Data"), this);
    GetData1->setEnabled(false);
    connect(GetData1, &QAction::triggered, this, &TMainForm::GetData1Click);
    File1->insertAction(Print1, GetData1);
    ToolBar1->insertAction(Open1, GetData1);
    File1->insertSeparator(Print1);

    GribPopupMenu->addSeparator();
    GribRequest1 = GribPopupMenu->addAction(QStringLiteral("Grib Request"), this, &TMainForm::GribRequest1Click);
    SpotRequest1 = GribPopupMenu->addAction(QStringLiteral("&Spot Request"), this, &TMainForm::SpotRequest1Click);
    GribRequest1->setEnabled(false);
    SpotRequest1->setEnabled(false);

    Tools1 = menuBar()->addMenu(QStringLiteral("&Tools"));
    Tools1->setToolTipsVisible(true);
    Tools1->addAction(QStringLiteral("&Options"), this, &TMainForm::Options1Click);
    Tools1->addAction(QStringLiteral("&Position Entry"), this, &TMainForm::PositionEntry1Click);
    Window1 = menuBar()->addMenu(QStringLiteral("&Window"));
    Window1->setToolTipsVisible(true);
    // A second action with the same handler as GetData1. It has its own enabled state, so
    // OnlineStatusTick has to set both.
    Catalogs1_ = Window1->addAction(QStringLiteral("&Catalogs"), this, &TMainForm::GetData1Click);
    Window1->addAction(QStringLiteral("&Position Entry"), this, &TMainForm::PositionEntry1Click);
    BrightnessToolbox1 = Window1->addAction(QStringLiteral("B&rightness Toolbox"));
    BrightnessToolbox1->setCheckable(true);
    BrightnessToolbox1->setVisible(false);
    connect(BrightnessToolbox1, &QAction::triggered, this, [this] {
        // The tool gets the main window's level variables by reference, so they must outlive it.
        // Closing the tool deletes it, and the next opening starts from the picture shown then.
        auto* tool = new TBrightToolForm(picture_, blackLevel_, whiteLevel_, this);
        tool->setAttribute(Qt::WA_DeleteOnClose);
        // The guarded pointer turns null when the main window is destroyed, so a late close of the
        // tool touches nothing.
        QPointer<TMainForm> self(this);
        tool->Closed = [self] {
            if (self)
                self->BrightnessToolbox1->setChecked(false);
        };
        tool->show();
    });
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Help1->addAction(QStringLiteral("&About..."), this, &TMainForm::About1Click);
    File1->setToolTipsVisible(true);
}

// Copies the start-up settings into online_ and begins the check of the fetch server. The server,
// identity and callsign go in before StartPing, whose result is the first fetch queued. From then
// on OnlineStatusTick carries the exchange further.
void TMainForm::StartOnlineStatus()
{
    online_.Server = start_.FetchServer;
    online_.Identity.ClientIndex = start_.ClientIndex;
    online_.Identity.ClientName = start_.ClientName;
    online_.Identity.ClientCode = start_.ClientCode;
    online_.Identity.NoCompression = start_.NoCompression;
    online_.Callsign = start_.MainProgram.Callsign;
    online_.Password = start_.MainProgram.Password;
    online_.MainProgramBeside = StationBesideViewer(ProgramRootPath);
    // Offline until an answer proves otherwise, so the panel has a definite text while the ping is
    // under way.
    online_.State = osOffline;
    EnsureFetchThread();
    http_->Queue(online_.StartPing());
    // The viewer's catalog tree, built once a run.
    catalogThread_ = std::make_unique<TViewerCatalogTreeThread>(UserRootPath);
    catalogThread_->start();
    SetStatusPanel(3, OnlineStateText(online_.State));
}

// Creates the fetch thread on first need and keeps an existing one, so start-up and sending can
// both call it freely.
void TMainForm::EnsureFetchThread()
{
    if (!http_)
        http_ = std::make_unique<THTTPThread>();
}

// Shuts down the request side: first the catalog window, then the catalog thread, then the fetch
// thread. When a Stop fails, release() gives up ownership without running the destructor, so the
// object stays alive under its running thread and the reset after it finds nothing to delete.
void TMainForm::StopFetchThread()
{
    if (CatTreeForm)
        CatTreeForm->close();
    // Joined before the process ends; one that does not end in time is left to the process end.
    if (catalogThread_ && !catalogThread_->Stop())
        (void)catalogThread_.release();
    catalogThread_.reset();
    if (!http_)
        return;
    // A thread that does not end in time is left to the end of the process.
    if (!http_->Stop(FetchStopTimeoutMs))
        (void)http_.release();
    http_.reset();
}

// One step of the online check, meant to be called repeatedly. The last address and reply code go
// to online_ only when the thread is idle and an answer is awaited, so a fetch in progress is not
// taken for a result. If Tick answers with a further address, that is queued; an empty one means
// nothing more to ask now. The panel and commands are refreshed on each call, even without news.
void TMainForm::OnlineStatusTick()
{
    if (http_ && !http_->IsBusy() && (online_.WaitingForPing || online_.WaitingForStatus)) {
        const QByteArray next = online_.Tick(http_->LastUrl(), http_->ReplyCode());
        if (!next.isEmpty())
            http_->Queue(next);
    }
    SetStatusPanel(3, OnlineStateText(online_.State));
    GribRequest1->setEnabled(online_.RequestsEnabled());
    SpotRequest1->setEnabled(online_.RequestsEnabled());
    GetData1->setEnabled(online_.GetDataEnabled());
    Catalogs1_->setEnabled(online_.GetDataEnabled());
}

// This and the next two accessors hand out the form pointers that the rest of this code tests for
// null to learn whether such a window is open.
TFileProgressForm* TMainForm::DownloadWindow() const
{
    return FileProgressForm;
}

TGribRequestParamForm* TMainForm::GribRequestForm() const
{
    return GribRequestParamForm;
}

TSpotRequestParamForm* TMainForm::SpotRequestForm() const
{
    return SpotRequestParamForm;
}

QByteArray TMainForm::RequestImportFolder() const
{
    return CommonRootPath + "Import/";
}

// Works as a toggle: with the dialog open, the command closes it.
void TMainForm::GribRequest1Click()
{
    if (GribRequestParamForm) {
        GribRequestParamForm->close();
        return;
    }
    // The map's current view; without a map, the last request's area.
    TMapArea area = LastRequestArea(start_.ViewerIniFile());
    // Layers can exist without a map layer, so both are checked before the view's borders replace
    // the stored area.
    if (grib_.Layers && grib_.Layers->MapLayer) {
        const TMapLayer& view = *grib_.Layers->MapLayer;
        area = TMapArea{view.North, view.South, view.West, view.East};
    }
    const QByteArray model = start_.ViewerIniFile().ReadString("Loggrove", "Grib Model", "GFS");
    // The pointer is not kept here; the other methods reach the dialog through
    // GribRequestParamForm.
    new TGribRequestParamForm(this, true, area.North, area.South, area.West, area.East, model,
                              &start_.ViewerIniFile(), online_.State);
}

// Toggles the spot dialog. The starting position is the last map point, or the operator's own
// position when there are no layers or PointAt finds no coordinates there.
void TMainForm::SpotRequest1Click()
{
    if (SpotRequestParamForm) {
        SpotRequestParamForm->close();
        return;
    }
    double latitude = 0, longitude = 0;
    if (!grib_.Layers || !grib_.PointAt(lastMapPoint_, latitude, longitude)) {
        // NoValue marks an unknown coordinate and must not reach the dialog as a number. Each
        // coordinate is replaced separately, so latitude 47.5 with an unknown longitude gives 47.5
        // and 0.
        latitude = start_.Position.Latitude == NoValue ? 0 : start_.Position.Latitude;
        longitude = start_.Position.Longitude == NoValue ? 0 : start_.Position.Longitude;
    }
    const QByteArray model = start_.ViewerIniFile().ReadString("Loggrove", "Grib Model", "GFS");
    auto* form = new TSpotRequestParamForm(this, latitude, longitude, model, &start_.ViewerIniFile(), online_.State);
    form->show();
}

// Brings the GRIB commands and the settings window into line with the display mode and the loaded
// layers.
void TMainForm::UpdateRequestControls()
{
    const bool map = mode_ == TDisplayMode::Map && grib_.Layers;
    GribDetails1->setEnabled(map && grib_.Layers->Grib);
    GribSettings1->setEnabled(map);
    GribSettingsButton->setVisible(map);
    GribSettingsButton->setChecked(GribSettingsForm != nullptr);
    // The settings window follows the file shown: new panels for another file, closed without one.
    const QByteArrayList* styles = map ? &grib_.Layers->StyleList : nullptr;
    // The address of the style list serves as the mark of the file shown. It is compared with the
    // one remembered from the last call, so the panels are not rebuilt while the same list stays
    // in use.
    if (GribSettingsForm && styles != settingsStyles_) {
        if (styles)
            GribSettingsForm->BuildParameterPanels();
        else
            GribSettingsForm->close();
    }
    settingsStyles_ = styles;
}

void TMainForm::GribSettingsButtonClick()
{
    if (GribSettingsForm) {
        GribSettingsForm->close();
        return;
    }
    // The button is checkable and has already switched itself on by the time this runs, so
    // refusing to open must switch it off again.
    if (mode_ != TDisplayMode::Map || !grib_.Layers) {
        GribSettingsButton->setChecked(false);
        return;
    }
    QPointer<TMainForm> self(this);
    // The form gets a function instead of the list itself, so each time it asks it receives the
    // list of the file on display, or null once the map or this window is gone. Style changes come
    // back as a viewer message.
    auto* form = new TGribSettingsForm(
        [self]() -> QByteArrayList* {
            return self && self->mode_ == TDisplayMode::Map && self->grib_.Layers ? &self->grib_.Layers->StyleList
                                                                                 : nullptr;
        },
        [self] {
            if (self)
                self->PostViewerMessage(TViewerMessage::GribStylesChanged);
        },
        &start_.ViewerIniFile(), this);
    form->Closed = [self] {
        if (self)
            self->GribSettingsButton->setChecked(false);
    };
    // Remembered here so that the next UpdateRequestControls sees the same list and leaves the new
    // panels alone.
    settingsStyles_ = &grib_.Layers->StyleList;
    form->show();
    // Beside the viewer, on its left, placed once its frame is known.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : frameGeometry();
    const QWidget* view = MainImage->isVisible() ? static_cast<QWidget*>(MainImage)
                          : Memo->isVisible()    ? static_cast<QWidget*>(Memo)
                                                 : nullptr;
    const int imageTop = view ? view->mapToGlobal(QPoint(0, 0)).y() : 0;
    const TSettingsPlacement place =
        PlaceSettingsWindow(frameGeometry(), isMaximized(), imageTop, form->frameGeometry().size(), work);
    // The placement is for the outer frame, while resize() takes the inner size, so the decoration
    // is subtracted. With 16 by 38 pixels of frame, a place of 316 by 438 gives a form of 300 by
    // 400. move() counts from the frame already and needs no correction.
    const QSize frame = form->frameGeometry().size() - form->size();
    form->resize(place.Settings.size() - frame);
    form->move(place.Settings.topLeft());
    if (place.Viewer != frameGeometry().topLeft())
        move(place.Viewer);
    GribSettingsButton->setChecked(true);
}

// The form edits start_ directly and has the map redrawn while the land colour is being changed.
// Compression needs a copy afterwards, because online_ keeps its own value for building requests.
void TMainForm::Options1Click()
{
    QPointer<TMainForm> self(this);
    TOptionsForm form(start_, [self] {
        if (self)
            self->RedrawImage(true);
    }, this);
    if (form.ShowModal() == mrOk)
        online_.Identity.NoCompression = start_.NoCompression;  // fetches from now on
}

void TMainForm::PositionEntry1Click()
{
    TPositionForm form(start_, StoredFileExists(UserRootPath + "Brevant.ini", false), this);
    if (form.ShowModal() == mrOk)
        RedrawImage(true);
}

void TMainForm::About1Click()
{
    TAboutBox box(this);
    box.ShowModal();
}

// Opens the catalog window inside the main window; while one exists, the command does nothing. The
// panel that holds it is made on first use and kept for later openings.
void TMainForm::GetData1Click()
{
    if (CatTreeForm)
        return;
    // The catalog window fills the client area, in the hidden request panel, until it closes.
    auto* form = new TCatTreeForm(this, UserRootPath, &start_.ViewerIniFile());
    if (!GribRequestPanel) {
        GribRequestPanel = new QWidget(Panels);
        GribRequestPanel->setObjectName(QStringLiteral("GribRequestPanel"));
        auto* layout = new QVBoxLayout(GribRequestPanel);
        layout->setContentsMargins(0, 0, 0, 0);
        Panels->addWidget(GribRequestPanel);
    }
    // Changing the parent with the Qt::Widget flag turns the form from a window into an embedded
    // child. Qt also hides it in doing so, hence the show() at the end.
    form->setParent(GribRequestPanel, Qt::Widget);
    GribRequestPanel->layout()->addWidget(form);
    Panels->setCurrentWidget(GribRequestPanel);
    form->show();
}

void TMainForm::CatalogWindowClosed()
{
    // If another panel has come to the front in the meantime, it stays there.
    if (GribRequestPanel && Panels->currentWidget() == GribRequestPanel)
        ShowPanel(mode_);
}

void TMainForm::GribDetails1Click()
{
    if (mode_ != TDisplayMode::Map || !grib_.Layers || !grib_.Layers->Grib)
        return;
    TGribInfoForm form(*grib_.Layers->Grib, start_.CurrentFile, this);
    // Lets LeaveGribFile close this form while ShowModal is still running; the form works on the
    // GRIB data of the current layers.
    gribInfoForm_ = &form;
    form.ShowModal();
}

// Must run while the old layers still exist. An active NotifyTimer means a style change is still
// waiting, so the timer is stopped and the settings are saved at once. The details window is
// closed because it was given the GRIB data being left.
void TMainForm::LeaveGribFile()
{
    if (GribSettingsForm && GribSettingsForm->NotifyTimer->isActive()) {
        GribSettingsForm->NotifyTimer->stop();
        if (mode_ == TDisplayMode::Map && grib_.Layers)
            grib_.Layers->SaveSettings(&start_.ViewerIniFile());
    }
    if (gribInfoForm_)
        gribInfoForm_->close();
}

void TMainForm::RequestDialogChanged()
{
    if (GribRequestMapForm)
        GribRequestMapForm->TakeDialogValues();
}

// Picks the one window whose request is meant, in the order catalog, GRIB, spot, and sends its
// text. A successful send returns early; an empty or refused request falls through to the check
// for hidden dialogs at the end.
void TMainForm::SendPendingRequest()
{
    QByteArray request;
    TForm2* source = nullptr;
    // The catalog window holds a request only from its "Request" to here; a GRIB or spot dialog
    // left open beside it did not send this one.
    if (CatTreeForm && !CatTreeForm->RequestText().isEmpty()) {
        request = CatTreeForm->TakeRequestText();
        source = CatTreeForm;
    } else if (GribRequestParamForm) {
        request = GribRequestParamForm->BuildRequestLine();
        source = GribRequestParamForm;
    } else if (SpotRequestParamForm) {
        request = SpotRequestParamForm->BuildSpotLine();
        source = SpotRequestParamForm;
    }
    if (!source)
        return;
    if (request.isEmpty()) {
        ShowMessage("The request could not be built: check the position and the boxes.", mtError);
    } else if (SendRequestText(request)) {
        // The dialog closes only once its request went, so a request that cannot go is not lost;
        // the catalog window (and its request map) closes with it.
        source->close();
        if (CatTreeForm && source != CatTreeForm)
            CatTreeForm->close();
        return;
    }
    // A dialog the map's "Request" button made hidden holds nothing the operator typed: left open,
    // it would make the next press of the button close it instead of sending.
    if (source != CatTreeForm && !source->isVisible())
        source->close();
}

// Sends by the first route open: a direct fetch, or a file posted for the station. Returns true
// when the request was handed on, and the caller closes its dialog on that. Each refusal gives
// false, and most tell the operator why.
bool TMainForm::SendRequestText(const QByteArray& request)
{
    if (online_.DirectFetch()) {
        if (FileProgressForm) {
            ShowMessage("A download is still running. Send the request again when it has ended.", mtWarning);
            return false;
        }
        EnsureFetchThread();
        // The ping and status checks use the same thread, so a request has to wait until they are
        // through.
        if (http_->IsBusy()) {
            ShowMessage("The fetch server is still being asked. Send the request again in a moment.", mtWarning);
            return false;
        }
        auto* window = new TFileProgressForm(http_.get(), start_.TempFilePath, this);
        QPointer<TFileProgressForm> guarded(window);
        // Set before RunFetch so it is in place whenever the fetch ends. The guarded pointer is
        // tested after OpenFile, since the progress window may be gone by then.
        window->Done = [this, guarded](const QByteArray& path) {
            if (path.isEmpty())
                return;  // the window stays open with its report
            OpenFile(path, true);
            if (guarded)
                guarded->close();
        };
        window->show();
        if (window->RunFetch(online_.RequestUrl(request), request, online_.WaitingForStatus))
            return true;
        // Nothing was fetched: no empty window stays behind to block the next request.
        window->close();
        return false;
    }
    if (online_.State == osViaBrevant) {
        if (online_.Callsign.isEmpty()) {
            ShowMessage("No callsign is known from Brevant, so the request cannot be posted. "
                        "Set up Brevant first.", mtWarning);
            return false;
        }
        QByteArray error;
        // An empty path means that nothing was written, and error then holds the text for the
        // operator.
        const QByteArray written = WriteViewerRequestFile(RequestImportFolder(), online_.Callsign, request, error);
        if (written.isEmpty()) {
            ShowMessage("The request could not be posted for Brevant: " + error, mtError);
            return false;
        }
        SetStatusPanel(2, "Request posted for Brevant: " + ExtractNamePart(written));
        return true;
    }
    ShowMessage("Offline: the request was not sent. There is no Internet connection to the fetch server "
                "and no Brevant beside the viewer to send it by radio.", mtWarning);
    return false;
}

} // namespace tovimar

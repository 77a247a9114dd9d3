/*
 * Runs the viewer's main window, showing fax pictures, texts and weather maps and turning menu,
 * toolbar, mouse and key input into changes of that view. The constructor builds the controls,
 * FormCreate must then succeed, and the first show event starts the folder watcher and queues the
 * opening of the start file; FormClose takes these down again. Files are opened through OpenFile,
 * which picks a branch by kind and so sets mode_, the value the input handlers test to decide
 * between picture and map behaviour. The picture control draws from picture_ and view_, which the
 * handlers change before asking for a repaint. For a map, grib_ holds the layers, the zoom and the
 * valid time, and RedrawImage flattens them into picture_. UpdateControls derives the state of the
 * actions from all of this and has to run after a change.
 */
#include "ViewerMainForm.h"

#include "CatTreeForm.h"

#include "BvDialogs.h"
#include "DebugLog.h"
#include "Codepage.h"
#include "FaxPictureControl.h"
#include "FileIO.h"
#include "Folders.h"
#include "FileProgressForm.h"
#include "FolderWatcher.h"
#include "GribSettingsForm.h"
#include "HttpThread.h"
#include "ViewerCatalog.h"
#include "MapReadout.h"
#include "NumberText.h"
#include "PrintSave.h"
#include "PrintSetupForm.h"
#include "SingleInstance.h"
#include "WavExport.h"
#include "WindowHelpers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tovimar {

// Set at the end of the constructor, when the controls exist, and null before that. The destructor
// clears it only while it still points to the window being destroyed, so a second window's pointer
// would survive the end of the first.
TMainForm* MainForm = nullptr;

namespace {

constexpr QSize DesignedSize(800, 600);
// Limits two waits that block the interface thread: the one for the watcher's first scan at start
// and the one for its end at close.
constexpr int WatcherTimeoutMs = 10000;

// Gives the usable part of the window's own screen in desktop coordinates, so its top left corner
// need not be (0, 0) on a second monitor. Without a screen for the window the primary one is used.
QRect WorkArea(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), DesignedSize);
}

} // namespace

// The order of the steps matters. BuildPictureCommands creates actions that the toolbar loop adds,
// BuildMapControls puts its panel into ToolBar1, and UpdateControls comes last because it touches
// actions from all the build methods. No file is opened here; that waits for FormCreate and the
// first show event.
TMainForm::TMainForm(const QByteArray& programFolder, const QByteArray& exeBase, QWidget* owner)
    : TForm2(owner, false, true), start_(programFolder, exeBase)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1StringView(ViewerApplicationTitle));
    resize(DesignedSize);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Open1 = File1->addAction(QStringLiteral("&Open..."));
    Open1->setShortcut(QKeySequence::Open);
    Open1->setToolTip(QStringLiteral("Open a image/text/grib file"));
    connect(Open1, &QAction::triggered, this, &TMainForm::Open1Click);
    // The menu items open files in every mode; their tool buttons step the valid time of a map.
    OpenNext1 = File1->addAction(QStringLiteral("Open &Next"), this, [this] { OpenFileStep(&TFileList::Next); });
    OpenPrevious1 =
        File1->addAction(QStringLiteral("Open P&revious"), this, [this] { OpenFileStep(&TFileList::Previous); });
    File1->addSeparator();
    Save1 = File1->addAction(QStringLiteral("&Save"), this, &TMainForm::Save1Click);
    Save1->setToolTip(QStringLiteral("Saved changes to the current file"));
    SaveAs1 = File1->addAction(QStringLiteral("Save &As..."), this, &TMainForm::SaveAs1Click);
    Delete1 = File1->addAction(QStringLiteral("&Delete"));
    Delete1->setToolTip(QStringLiteral("Delete the currently-open file"));
    connect(Delete1, &QAction::triggered, this, &TMainForm::Delete1Click);
    File1->addSeparator();
    Print1 = File1->addAction(QStringLiteral("&Print"), this, &TMainForm::Print1Click);
    Print1->setToolTip(QStringLiteral("Print the currnet image"));
    PrintSetup1 = File1->addAction(QStringLiteral("Printer Se&tup..."), this, &TMainForm::PrintSetup1Click);
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    // Tool buttons only.
    const auto toolOnly = [this](const char* text, const char* hint, void (TMainForm::*slot)()) {
        auto* action = new QAction(QString::fromLatin1(text), this);
        action->setToolTip(QString::fromLatin1(hint));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    First1 = toolOnly("First", "Display First/Oldest (Alt-Home key)", &TMainForm::First1Click);
    Previous1 = toolOnly("Previous", "Display Previous (Alt-PageUp)", &TMainForm::Previous1Click);
    Next1 = toolOnly("Next", "DisplayNext (Alt-PageDn)", &TMainForm::Next1Click);
    Last1 = toolOnly("Last", "Display Last/Newest (Alt-End key)", &TMainForm::Last1Click);
    BackOneDay1 = toolOnly("Back One Day", "Back One Day (Ctrl-PageUp)", &TMainForm::BackOneDay1Click);
    AdvanceOneDay1 = toolOnly("Advance One Day", "Advance One Day (Ctrl-PageDn)", &TMainForm::AdvanceOneDay1Click);
    BuildPictureCommands();

    // Left to right as the viewer has always had them.
    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    // The click handler reads MenuItem1 when it runs, not when it is connected, so that action may
    // be created later in the constructor. The button's visibility is governed by the action that
    // addWidget returns, because a toolbar lays out its widgets by their actions.
    MenuButton = new QToolButton(ToolBar1);
    MenuButton->setText(QStringLiteral("Menu"));
    // Brings the menu bar back, as View "&Menu" does.
    connect(MenuButton, &QToolButton::clicked, this, [this] { MenuItem1->trigger(); });
    menuButtonAction_ = ToolBar1->addWidget(MenuButton);
    menuButtonAction_->setVisible(false);
    // These are the same QAction objects that the menus use where a command is in both places.
    // Enabling, checking or hiding one of them in UpdateControls therefore changes the menu item
    // and the tool button together.
    for (QAction* action : {Open1, Save1, Print1, Delete1, ZoomIn1, ZoomOut1, ZoomButton, PanButton, RotateLeftButton,
                            RotateRightButton, SkewButton, ScrollButton, CourseLineButton, CourseMarkButton, First1,
                            BackOneDay1, Previous1, Next1, AdvanceOneDay1, Last1})
        ToolBar1->addAction(action);

    Panels = new QStackedWidget(this);
    MainImage = new TPictureControl(Panels);
    // The control receives the addresses of the form's own image and view. Assigning a new image
    // to picture_ is thus enough to change what is shown, provided an update() follows, and both
    // members must stay alive as long as the control can paint.
    MainImage->SetPicture(&picture_, &view_);
    MainImage->MouseDown = [this](QMouseEvent* event) { MainImageMouseDown(event); };
    MainImage->MouseMove = [this](QMouseEvent* event) { MainImageMouseMove(event); };
    MainImage->MouseUp = [this](QMouseEvent* event) { MainImageMouseUp(event); };
    MainImage->DoubleClick = [this](QMouseEvent* event) { MainImageDblClick(event); };
    // A map is rendered at the size of the control, so a new size needs a new rendering, while a
    // picture only has to be placed again. FitWindowToMap sets resizing_ because its two geometry
    // changes would otherwise each render the map, and closed_ stops renderings once the window
    // has been closed.
    MainImage->Resized = [this] {
        if (mode_ == TDisplayMode::Map && !resizing_ && !closed_)
            RedrawImage(false);
        else
            PlacePicture();
    };
    TextPanel = new QWidget(Panels);
    TextPanel->setObjectName(QStringLiteral("TextPanel"));
    Memo = new QPlainTextEdit(TextPanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* textLayout = new QVBoxLayout(TextPanel);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->addWidget(Memo);
    Panels->addWidget(MainImage);
    Panels->addWidget(TextPanel);
    setCentralWidget(Panels);
    BuildMapControls();
    BuildRequestCommands();
    BuildViewCommands();
    statusBar()->hide();

    ViewTimer = new QTimer(this);
    // Ticks ten times a second once FormShow starts the timer; this is also how soon growth of a
    // fax still being received can be noticed.
    ViewTimer->setInterval(100);
    connect(ViewTimer, &QTimer::timeout, this, &TMainForm::ViewTimerTimer);
    MainForm = this;
    // Installed on the application, the filter sees the events of every widget on this thread,
    // dialogs included. eventFilter has to narrow them down to this window itself.
    qApp->installEventFilter(this);
    UpdateControls();
}

// Builds the Edit, Image and View menus and the picture tools. The constructor calls it before it
// fills the toolbar, since the actions made here go there in an order of their own.
void TMainForm::BuildPictureCommands()
{
    Edit1 = menuBar()->addMenu(QStringLiteral("&Edit"));
    Undo1 = Edit1->addAction(QStringLiteral("Undo"), this, &TMainForm::Undo1Click);
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));

    Image1 = menuBar()->addMenu(QStringLiteral("&Image"));
    ScrollHorizontally1 = Image1->addAction(QStringLiteral("&Scroll horizontally"));
    AdjustSkew1 = Image1->addAction(QStringLiteral("Adjust S&kew"));
    Image1->addSeparator();
    RotateRight1 = Image1->addAction(QStringLiteral("Rotate 90\u00B0 Right"), this, [this] { RotateClick(90); });
    RotateLeft1 = Image1->addAction(QStringLiteral("Rotate 90\u00B0 Left"), this, [this] { RotateClick(-90); });
    TurnOver1 = Image1->addAction(QStringLiteral("Rotate 180\u00B0"), this, [this] { RotateClick(180); });
    Image1->addSeparator();
    Title1 = Image1->addAction(QStringLiteral("&Title"), this, &TMainForm::Title1Click);
    Properties1 = Image1->addAction(QStringLiteral("&Properties"), this, &TMainForm::Properties1Click);

    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    ZoomIn1 = new QAction(QStringLiteral("&Zoom In (+)"), this);
    ZoomIn1->setToolTip(QStringLiteral("Zoom In (2x)"));
    ZoomIn1->setIconText(QStringLiteral("Zoom In"));
    connect(ZoomIn1, &QAction::triggered, this, &TMainForm::ZoomIn1Click);
    ZoomOut1 = new QAction(QStringLiteral("Zoom &Out (-)"), this);
    ZoomOut1->setToolTip(QStringLiteral("Zoom Out (2x)"));
    ZoomOut1->setIconText(QStringLiteral("Zoom Out"));
    connect(ZoomOut1, &QAction::triggered, this, &TMainForm::ZoomOut1Click);

    // These tools have no triggered handler. Their checked state is the data: the mouse handlers
    // ask which button is down to decide what a drag means, so checking one from code selects the
    // tool just as a click does.
    auto checkable = [this](const QString& text, const QString& hint) {
        auto* action = new QAction(text, this);
        action->setCheckable(true);
        action->setToolTip(hint);
        return action;
    };
    ZoomButton = checkable(QStringLiteral("Zoom"), QString());
    PanButton = checkable(QStringLiteral("Pan"), QStringLiteral("Cursor in Pan mode"));
    ScrollButton = checkable(QStringLiteral("Scroll"), QStringLiteral("Scroll image left or right (click and drag image)"));
    SkewButton = checkable(QStringLiteral("Skew"),
                           QStringLiteral("De-skew (click and drag a line along any vertical line)"));
    CourseLineButton = checkable(QStringLiteral("Course line"), QString());
    CourseMarkButton = checkable(QStringLiteral("Course mark"), QString());
    // The tool buttons of the rotate items, hidden on a map.
    RotateLeftButton = new QAction(QStringLiteral("Rotate left"), this);
    RotateLeftButton->setToolTip(QStringLiteral("Rotate left"));
    connect(RotateLeftButton, &QAction::triggered, this, [this] { RotateClick(-90); });
    RotateRightButton = new QAction(QStringLiteral("Rotate right"), this);
    RotateRightButton->setToolTip(QStringLiteral("Rorate right"));
    connect(RotateRightButton, &QAction::triggered, this, [this] { RotateClick(90); });
    // The menu items press the one-shot tool buttons.
    connect(ScrollHorizontally1, &QAction::triggered, this, [this] { ScrollButton->setChecked(true); });
    connect(AdjustSkew1, &QAction::triggered, this, [this] { SkewButton->setChecked(true); });
    // At most one of the four tools is down: pressing one releases the others.
    auto* tools = new QActionGroup(this);
    // ExclusiveOptional also allows no tool to be down. The mouse-up handlers rely on it when they
    // release a one-shot tool, and so does the user who clicks a pressed button again; the plain
    // exclusive policy would keep one tool pressed.
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* action : {ZoomButton, PanButton, ScrollButton, SkewButton}) {
        tools->addAction(action);
        // The toggled signal also comes for changes made by code, which triggered does not. Going
        // from Pan to Zoom toggles both actions, so UpdateControls runs twice and has to give the
        // same result each time.
        connect(action, &QAction::toggled, this, [this] { UpdateControls(); });
    }
    // While the course-line button is down the cursor over the picture is the cross.
    connect(CourseLineButton, &QAction::toggled, this, [this] { UpdatePictureCursor(dragging_); });
}

// Requires ToolBar1 to exist, as the valid-time panel becomes part of it. It also fills the
// callable ShowMessage, so nothing earlier in the constructor may report through that member.
void TMainForm::BuildMapControls()
{
    ShowMessage = [this](const QByteArray& text, int type) { ShowMessageDialog(this, text, type, mbOK); };
    GribSettingsPanel = new QWidget(ToolBar1);
    GribSettingsPanel->setObjectName(QStringLiteral("GribSettingsPanel"));
    auto* layout = new QHBoxLayout(GribSettingsPanel);
    layout->setContentsMargins(4, 0, 4, 0);
    VTBox = new QComboBox(GribSettingsPanel);
    VTBox->setObjectName(QStringLiteral("VTBox"));
    VTBox->setToolTip(QStringLiteral("Valid-time (forecast-time) for Grib files"));
    layout->addWidget(new QLabel(QStringLiteral("VT:"), GribSettingsPanel));
    ValidTimeLabel = new QLabel(GribSettingsPanel);
    ValidTimeLabel->setObjectName(QStringLiteral("ValidTimeLabel"));
    layout->addWidget(VTBox);
    layout->addWidget(ValidTimeLabel);
    // The returned action is kept because it is what shows or hides the panel; hiding the widget
    // directly would not take it out of the toolbar's layout. ShowPanel switches it with the
    // display mode.
    gribSettingsAction_ = ToolBar1->addWidget(GribSettingsPanel);
    gribSettingsAction_->setVisible(false);
    // The signal fires for changes by code as well as by the user. While the list is being
    // refilled, clear() and the first addItem() both move the index, and without the flag each of
    // them would select a time and redraw the map halfway through.
    connect(VTBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!fillingTimes_)
            VTBoxChange();
    });

    for (int k = 0; k < 4; ++k) {
        StatusPanels[k] = new QLabel(statusBar());
        StatusPanels[k]->setObjectName(QStringLiteral("StatusPanel%1").arg(k));
        // Panel 2 gets the stretch factor and so the spare width: it carries the weather readout,
        // the longest text. Panel 0 shows the valid-time status or the pixel readout of a picture,
        // and panel 1 the position under the cursor.
        statusBar()->addWidget(StatusPanels[k], k == 2 ? 1 : 0);
    }

    GribPopupMenu = new QMenu(this);
    // "Grib Details" here has never done anything: the File menu's item opens the record table.
    QAction* popupDetails = GribPopupMenu->addAction(QStringLiteral("Grib Details"));
    popupDetails->setEnabled(false);
    popupDetails->setToolTip(QStringLiteral("Use File, Grib Details"));
    GribPopupMenu->setToolTipsVisible(true);
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

// Returns false, after telling the user, when the data folders cannot be used. created_ is then
// still false, which keeps the show event from running FormShow and makes FormClose do nothing, so
// a failed start neither starts the watcher nor saves any state.
bool TMainForm::FormCreate(const QByteArrayList& arguments, const QByteArray& instancePath)
{
    if (!start_.PrepareRoots()) {
        ShowMessage(DataRootProblem() + "\r\nStart the viewer with " + DataRootEnvironmentVariable +
                        " naming a folder that can be used.",
                    mtError);
        return false;
    }
    // The handlers can be called after the window is gone. QPointer turns null when the window is
    // destroyed, whereas a plain captured this would dangle.
    QPointer<TMainForm> self(this);
    TInstanceHandlers handlers;
    handlers.raise = [self] {
        if (self)
            self->HandleRaiseRequest();
    };
    handlers.close = [self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &TMainForm::HandleCloseRequest, Qt::QueuedConnection);
    };
    // The open and close requests are queued and run from the window's event loop, not inside the
    // caller's call. The file name is captured by value because the reference is valid only during
    // that call.
    handlers.openFile = [self](const QByteArray& file) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, file] {
                if (self)
                    self->HandleOpenFileRequest(file);
            }, Qt::QueuedConnection);
    };
    published_ = PublishWindowHandle(instancePath, handlers);

    start_.Create(arguments, DesignedSize, WorkArea(this));
    // The normal bounds are set before the maximised state, so that restoring a window that
    // started maximised brings it back to these bounds.
    setGeometry(start_.WindowBounds);
    if (start_.WindowState == wsMaximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    created_ = true;
    return true;
}

// Runs once, from the first show event after a successful FormCreate. The saved state of the bars
// is applied here and not in the constructor, because it is known only after start_ has been
// created and shown.
void TMainForm::FormShow()
{
    start_.Show();
    const TViewerBars& bars = start_.Bars;
    statusBar()->setVisible(bars.StatusBar);
    ToolBar1->setVisible(bars.ToolBar);
    SetMenuAttached(!bars.MenuBarRemoved);
    menuButtonAction_->setVisible(bars.MenuButtonVisible && !menuAttached_);
    // The message is queued, so its handler runs after this method has returned. By then
    // StartFolderWatcher has waited for the first scan, and DateList can supply the names from
    // which FileToOpenAtStart chooses. Opening the file directly at this point would find an empty
    // list.
    PostViewerMessage(TViewerMessage::OpenCurrentFile);
    StartFolderWatcher();
    StartOnlineStatus();
    ViewTimer->start();
}

void TMainForm::StartFolderWatcher()
{
    watcher_ = std::make_unique<TNewFolderThread>(this);
    // The station's download and fax folders as the start-up found them spelt on this disk.
    const QByteArray current = start_.CurrentFile;
    // The watcher takes its folders as one comma-separated text: the current file's folder, the
    // temporary folder and the default folder. Without a current file the first entry is empty and
    // the text begins with a comma.
    const QByteArray folders = (current.isEmpty() ? QByteArray() : ExtractPathPart(current)) + ',' +
                               start_.TempFilePath + ',' + start_.DefaultPath;
    watcher_->Watch(folders, WatchedExtensions);
    // Blocks until the first scan is done or the time is up. After a timeout the start goes on
    // with whatever the list holds so far.
    watcher_->WaitForScan(WatcherTimeoutMs);
}

void TMainForm::StopFolderWatcher()
{
    if (!watcher_)
        return;
    // A watcher that does not end in time is left to the end of the process.
    if (!watcher_->Stop(WatcherTimeoutMs))
        (void)watcher_.release();
    // Destroys a watcher that has stopped. After the release above the pointer is already null and
    // this does nothing, so the object of a thread that is still running is not deleted under it.
    watcher_.reset();
}

QByteArrayList TMainForm::DateList() const
{
    // The list is empty before FormShow and after the watcher has been stopped, so callers may ask
    // at any time and then find no file to step to.
    return watcher_ ? watcher_->DateList() : QByteArrayList();
}

// Safe to call twice, as closed_ lets the first call alone do the work. The timer stops first so
// that no tick reopens a file during the teardown. The state is collected before start_.Close,
// which receives it, and the fetch thread stops last because the download window reads from it.
void TMainForm::FormClose()
{
    if (closed_ || !created_)
        return;
    closed_ = true;
    ViewTimer->stop();
    LeaveGribFile();
    TViewerCloseState state;
    state.Bounds = geometry();
    state.WindowState = isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
    state.MenuAttached = menuAttached_;
    state.LastShownFile = shownFile_;
    start_.Close(state);
    fileList_.ClearOpenList();
    StopFolderWatcher();
    // The download window polls the fetch thread: it goes first.
    delete DownloadWindow();
    StopFetchThread();
}

// Lets the user pick one or more files. The start-up fit is switched off before the dialog
// appears, so even a cancelled dialog ends it. The folder offered is the one last used or, without
// one, the default folder.
void TMainForm::Open1Click()
{
    // The start-up fit is for the file the viewer was started with.
    start_.FitAtStart = false;
    QFileDialog dialog(this, QStringLiteral("Open"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDirectory(AnsiToUnicode(start_.LastUsedPath.isEmpty() ? start_.DefaultPath : start_.LastUsedPath));
    dialog.setDefaultSuffix(QStringLiteral("tif"));
    // The filter text uses ";;" between its entries. It is split so that the first entry can be
    // selected by its text and its name need not be repeated here.
    const QStringList filters = AnsiToUnicode(DialogFilterText(OpenFilter)).split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QByteArrayList files;
    for (const QString& file : dialog.selectedFiles())
        files += UnicodeToAnsi(file);
    OpenFiles(files);
}

// Sorts a choice of files into three cases, judged by the number of files and the kind of the
// first one. One file is opened and becomes a recent file. Files that open together, such as two
// GRIB files, are joined into one text and shown on one map. Otherwise, with a.tif, b.tif and
// c.tif for example, all three form the open list, a.tif is shown, and Next leads to b.tif.
void TMainForm::OpenFiles(const QByteArrayList& files)
{
    if (files.isEmpty())
        return;
    // The old open list is dropped in all three cases. Left in place, it would keep steering Next
    // and Previous after a single file had been opened.
    fileList_.ClearOpenList();
    start_.LastUsedPath = ExtractPathPart(files.first());
    if (files.size() == 1) {
        OpenFile(files.first(), true);
        start_.AddRecentFile(files.first());
        return;
    }
    // GRIB and track files chosen together are shown together.
    if (OpensTogether(files.first())) {
        OpenFile(JoinOpenItems(files), false);
        return;
    }
    fileList_.SetOpenList(files);
    OpenFile(fileList_.OpenList().first(), true);
}

void TMainForm::Exit1Click()
{
    close();
}

// Opens a text that holds one file name or several joined ones; the first name decides the kind
// and becomes the current file. If that file is missing, is not a plain file or has no known kind,
// the view on screen, its mode and the current file stay as they are. Callers can therefore pass a
// name without checking it first.
void TMainForm::OpenFile(const QByteArray& text, bool resetMarks)
{
    const QByteArray file = FirstOpenItem(text);
    if (file.isEmpty())
        return;
    const TViewerFileKind kind = ViewerFileKind(file);
    // Only plain files are read: a pipe, device or folder of such a name would block or fail.
    const QFileInfo info(AnsiToUnicode(file));
    // A name that does not exist passes this test, because existence is checked separately for the
    // kinds that need it and track files are handed on without that check. A folder called x.tif
    // exists but is no file, so it is refused for every kind.
    const bool plain = !info.exists() || info.isFile();
    const bool exists = plain && StoredFileExists(file);
    const bool opens = exists && (kind == TViewerFileKind::Picture || kind == TViewerFileKind::Text ||
                                  kind == TViewerFileKind::Grib);
    const bool tracks = plain && kind == TViewerFileKind::Track;
    // Everything belonging to the previous file goes before the new one is read. The undo copy
    // matters most: kept, it would let Undo put the pixels of the old file under the name of the
    // new one. A name that will not be opened does not reach this step and costs the user nothing.
    if (opens || tracks) {
        // The layer stack goes with every open.
        LeaveGribFile();
        grib_.Close();
        // A new stack may take the address of the old one: the settings window is rebuilt.
        settingsStyles_ = nullptr;
        MainImage->SetOverlay(QImage());
        ClearMapPanels();
        picture_ = QImage();
        undoCopy_.reset();
        view_.Picture = QSize();
        view_.Home();
    }
    // The GRIB and track branches read every file of the text.
    const QByteArray files = file == text ? JoinOpenItems({file}) : text;
    if (kind == TViewerFileKind::Picture && exists) {
        OpenPicture(file, resetMarks);
    } else if (kind == TViewerFileKind::Text && exists) {
        OpenText(file);
    } else if (kind == TViewerFileKind::Grib && exists) {
        OpenGrib(file, files);
    } else if (tracks) {
        OpenTracks(file, files);
    } else {
        MainImage->update();
    }
    // Takes the current file and not the requested one, because the two differ when no branch
    // above has opened anything. This is the name handed over at close as the last one shown.
    shownFile_ = start_.CurrentFile;
    UpdateControls();
}

// Loads a picture, applies the turn stored for it and sets up what the timer needs to follow a
// growing file. Even when loading fails, the file becomes the current one, with a null picture_,
// so that stepping continues from it and the timer can try again.
void TMainForm::OpenPicture(const QByteArray& file, bool resetMarks)
{
    ShowPanel(TDisplayMode::Picture);
    const QByteArray name = ExtractNamePart(file);
    rotationKey_ = PictureRotationKey(file);
    if (resetMarks)
        CourseLineButton->setChecked(false);
    QByteArray error;
    picture_ = LoadPictureFile(file, &error);
    // The view needs the sizes of the picture and of the control before Home can place the one in
    // the other.
    view_.Picture = picture_.size();
    view_.Control = MainImage->size();
    view_.Home();
    const int rotation = StoredRotation(start_.WxFaxIni(), start_.ViewerIniFile(), rotationKey_);
    if (rotation != 0) {
        // The old size has to be kept because a quarter turn swaps width and height: 1800 x 1200
        // becomes 1200 x 1800, and afterwards picture_ can no longer tell the view what it was.
        const QSize before = picture_.size();
        if (RotatePicture(picture_, rotation))
            view_.Rotated(rotation, before);
    }
    imageExtent_ = QRect(QPoint(0, 0), picture_.size());
    runningFile_ = file;
    // ViewTimerTimer compares this stamp with the file's present one. Each reload comes through
    // here and renews it, so one change of the file leads to one reload and not to a reload on
    // each tick.
    runningFileStamp_ = PictureFileStamp(file);
    if (start_.FitAtStart && start_.Autosize)
        FitWindowToPicture();
    start_.CurrentFile = file;
    header_.Load(FaxSidecarName(file));
    SetCaption(PictureCaption(file, header_.GetValue(FaxHeaderComment)));
    PlacePicture();
    if (picture_.isNull()) {
        WriteDebugLog(1, error);
        // A fax still being received is read again as it grows: no message box each time.
        if (!header_.Running())
            ShowMessage(error, mtError);
    }
}

// Fills the memo and reads the sidecar for the caption. A file that cannot be read gives an empty
// memo and still becomes the current file.
void TMainForm::OpenText(const QByteArray& file)
{
    ShowPanel(TDisplayMode::Text);
    QByteArray text;
    Memo->setPlainText(TryReadFileToString(file, text) ? AnsiToUnicode(text) : QString());
    start_.CurrentFile = file;
    header_.Load(FaxSidecarName(file));
    SetCaption(TextCaption(file, header_.GetValue(FaxHeaderComment)));
}

// Sets the mode and brings the matching page to the front. The mode changes even when the catalog
// window keeps its page in front, so commands and readouts already follow the new file.
void TMainForm::ShowPanel(TDisplayMode mode)
{
    mode_ = mode;
    // OpenGrib calls this method twice for the sake of this line. The first call comes before the
    // layers are loaded and the second after, when the valid-time panel can appear.
    gribSettingsAction_->setVisible(mode == TDisplayMode::Map && grib_.Layers);
    if (GribRequestPanel && Panels->currentWidget() == GribRequestPanel && CatTreeForm)
        return;  // the catalog window keeps the client area until it closes
    Panels->setCurrentWidget(mode == TDisplayMode::Text ? TextPanel : static_cast<QWidget*>(MainImage));
}

void TMainForm::SetCaption(const QByteArray& caption)
{
    setWindowTitle(AnsiToUnicode(caption));
    // Qt adds a non-empty application display name to window titles on some platforms. The empty
    // name leaves the title exactly as it was built here.
    QGuiApplication::setApplicationDisplayName(QString());
}

// Tells the view the present size of the control and asks for a repaint. Zoom and centre are left
// alone, so this is the step to call after any change to picture_ or view_ and after a resize.
void TMainForm::PlacePicture()
{
    view_.Control = MainImage->size();
    MainImage->update();
}

// Derives the state of the actions afresh from the mode, the picture, the current file and the
// pressed tools, keeping no state of its own. It can be called as often as wanted, and signal
// handlers do call it several times for one click. A map counts as shown only when its layers
// exist.
void TMainForm::UpdateControls()
{
    const bool picture = mode_ == TDisplayMode::Picture && !picture_.isNull();
    const bool map = mode_ == TDisplayMode::Map && grib_.Layers;
    const bool moved = view_.Moved();
    for (QAction* action : {RotateRight1, RotateLeft1, TurnOver1, Title1})
        action->setEnabled(picture);
    for (QAction* action : {ZoomButton, PanButton})
        action->setEnabled(mode_ != TDisplayMode::Text);
    // Zooming and the properties need something shown.
    for (QAction* action : {ZoomIn1, ZoomOut1})
        action->setEnabled(mode_ == TDisplayMode::Picture || mode_ == TDisplayMode::Map);
    Properties1->setEnabled(mode_ != TDisplayMode::NoFile && (mode_ != TDisplayMode::Map || map));
    const bool hasFile = !start_.CurrentFile.isEmpty();
    Print1->setEnabled(hasFile);
    Save1->setEnabled(hasFile && mode_ != TDisplayMode::Map);
    SaveAs1->setEnabled(hasFile && (mode_ != TDisplayMode::Map || map));
    // On a map the step buttons move through the valid times, so they are judged by the hour list
    // and the selected entry. OpenPrevious1 and OpenNext1 still step through files and are set
    // from the file list further down.
    if (map) {
        const QByteArrayList& items = grib_.HourItems;
        const int current = VTBox->currentIndex();
        First1->setEnabled(CanStepValidTime(items, current, TValidStep::First));
        Previous1->setEnabled(CanStepValidTime(items, current, TValidStep::Previous));
        Next1->setEnabled(CanStepValidTime(items, current, TValidStep::Next));
        Last1->setEnabled(CanStepValidTime(items, current, TValidStep::Last));
        BackOneDay1->setEnabled(CanStepValidTime(items, current, TValidStep::DayBack));
        AdvanceOneDay1->setEnabled(CanStepValidTime(items, current, TValidStep::DayOn));
    }
    // From the folder list (or the open list): what each step would open.
    const QByteArrayList dates = DateList();
    const QByteArray current = start_.CurrentFile;
    const auto can = [&](QByteArray (TFileList::*step)(const QByteArrayList&, const QByteArray&)) {
        // The step methods are not const and may move the position inside the list. Trying them on
        // a copy answers whether a step would find a file without making that step.
        TFileList probe = fileList_;
        return !(probe.*step)(dates, current).isEmpty();
    };
    const bool previous = can(&TFileList::Previous), next = can(&TFileList::Next);
    OpenPrevious1->setEnabled(previous);
    OpenNext1->setEnabled(next);
    if (!map) {
        First1->setEnabled(can(&TFileList::First));
        BackOneDay1->setEnabled(previous);
        Previous1->setEnabled(previous);
        Next1->setEnabled(next);
        AdvanceOneDay1->setEnabled(next);
        Last1->setEnabled(can(&TFileList::Last));
    }
    // The picture tools are hidden on a map and enabled while a picture is shown.
    for (QAction* action : {ScrollButton, SkewButton, RotateLeftButton, RotateRightButton})
        action->setVisible(mode_ != TDisplayMode::Map);
    RotateLeftButton->setEnabled(picture);
    RotateRightButton->setEnabled(picture);
    // Scrolling and de-skewing start from an unmoved view, so a zoomed or panned picture disables
    // them. A tool that is already down stays enabled, so that it can still be released.
    ScrollButton->setEnabled(picture && (ScrollButton->isChecked() || !moved));
    SkewButton->setEnabled(picture && (SkewButton->isChecked() || !moved));
    ScrollHorizontally1->setEnabled(ScrollButton->isEnabled());
    AdjustSkew1->setEnabled(SkewButton->isEnabled());
    Undo1->setEnabled(undoCopy_.has_value());
    Delete1->setEnabled(!start_.CurrentFile.isEmpty());
    UpdateRequestControls();
    UpdatePictureCursor(dragging_);
}

// The first match decides. The cross for drawing a line beats the hand, and the hand closes while
// the button is held. The caller passes the drag state, which is the reason this is called again
// at the start and end of a drag.
void TMainForm::UpdatePictureCursor(bool dragging)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (CourseLineButton->isChecked() || SkewButton->isChecked())
        shape = Qt::CrossCursor;
    else if (ScrollButton->isChecked() || PanButton->isChecked())
        shape = dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
    MainImage->setCursor(shape);
}

// --- Navigation ---------------------------------------------------------------------------------

void TMainForm::OpenFound(const QByteArray& file)
{
    // An empty name means that there is no file in that direction. The current file then stays on
    // screen.
    if (!file.isEmpty())
        OpenFile(file);
}

// The six step buttons share this pattern: on a map they move the valid time through StepMapTime,
// in the other modes they open another file from the open list or the folder list.
void TMainForm::First1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::First);
        return;
    }
    OpenFound(fileList_.First(DateList(), start_.CurrentFile));
}

// The step to make comes in as a pointer to a member, so both menu items share this method. Unlike
// the buttons it does not look at the mode, and on a map it therefore leaves the map for the
// neighbouring file.
void TMainForm::OpenFileStep(QByteArray (TFileList::*step)(const QByteArrayList&, const QByteArray&))
{
    OpenFound((fileList_.*step)(DateList(), start_.CurrentFile));
}

void TMainForm::Previous1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::Previous);
        return;
    }
    OpenFound(fileList_.Previous(DateList(), start_.CurrentFile));
}

void TMainForm::Next1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::Next);
        return;
    }
    OpenFound(fileList_.Next(DateList(), start_.CurrentFile));
}

void TMainForm::Last1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::Last);
        return;
    }
    OpenFound(fileList_.Last(DateList(), start_.CurrentFile));
}

void TMainForm::BackOneDay1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::DayBack);
        return;
    }
    OpenFound(fileList_.BackOneDay(DateList(), start_.CurrentFile));
}

void TMainForm::AdvanceOneDay1Click()
{
    if (mode_ == TDisplayMode::Map) {
        StepMapTime(TValidStep::DayOn);
        return;
    }
    OpenFound(fileList_.AdvanceOneDay(DateList(), start_.CurrentFile));
}

// Deletes the current file and its sidecar and moves on to a neighbour. The deletion is judged by
// whether the file is still there, so a file that had already disappeared counts as deleted.
void TMainForm::Delete1Click()
{
    const QByteArray deleted = start_.CurrentFile;
    if (deleted.isEmpty())
        return;
    // The list as it was before the watcher sees the file go.
    const QByteArrayList dateList = DateList();
    // A file that stays (a read-only folder or disk) stays shown: stepping on would pass for a delete.
    if (!DeleteStoredFile(deleted) && StoredFileExists(deleted)) {
        ShowMessage("The file could not be deleted: " + deleted, mtError);
        return;
    }
    DeleteStoredFile(FaxSidecarName(deleted));
    QByteArray current;
    // Returns the file to show next and sets current through the reference. The list taken before
    // the deletion is passed in because the neighbours are found from the place of the deleted
    // name, which a fresh list may no longer hold.
    const QByteArray next = fileList_.AfterDelete(dateList, deleted, current);
    start_.CurrentFile = current;
    if (next.isEmpty()) {
        // Nothing left to show.
        picture_ = QImage();
        view_.Picture = QSize();
        mode_ = TDisplayMode::NoFile;
        MainImage->update();
        SetCaption(ViewerApplicationTitle);
        shownFile_ = current;
        UpdateControls();
        return;
    }
    OpenFile(next);
}

// --- Picture commands ---------------------------------------------------------------------------

void TMainForm::ZoomIn1Click()
{
    if (mode_ == TDisplayMode::Map) {
        MapZoomIn();
        return;
    }
    if (mode_ != TDisplayMode::Picture)
        return;
    view_.ZoomIn();
    PlacePicture();
    // Zooming in presses the Pan tool, since the picture may now be larger than the control and
    // the next drag should move it.
    PanButton->setChecked(true);
}

void TMainForm::ZoomOut1Click()
{
    if (mode_ == TDisplayMode::Map) {
        MapZoomOut();
        return;
    }
    if (mode_ != TDisplayMode::Picture)
        return;
    view_.ZoomOut();
    // The zoom is a floating-point number and need not be exactly 1 after several steps. A value
    // such as 1.004 counts as unzoomed and releases the Pan tool.
    if (std::fabs(view_.Zoom - 1) < 0.01)
        PanButton->setChecked(false);
    PlacePicture();
}

// Returns true only if there was a zoom or pan to undo. PreviewKeyDown depends on this: the first
// Escape resets the view, and the next one finds nothing to reset and may close the window.
bool TMainForm::ResetView()
{
    if (mode_ == TDisplayMode::Map) {
        if (!grib_.Zoomed() || !grib_.GoHome())
            return false;
        RedrawImage(true);
        PanButton->setChecked(false);
        return true;
    }
    if (mode_ != TDisplayMode::Picture || !view_.Moved())
        return false;
    view_.Home();
    PlacePicture();
    PanButton->setChecked(false);
    return true;
}

// Turns the picture in memory and records the step in the settings under the picture's key, from
// which OpenPicture applies it at the next opening. The picture file is not written here. If the
// turn fails, view and settings stay untouched.
void TMainForm::RotateClick(int degrees)
{
    if (mode_ != TDisplayMode::Picture || picture_.isNull())
        return;
    const QSize before = picture_.size();
    if (!RotatePicture(picture_, degrees))
        return;
    view_.Rotated(degrees, before);
    imageExtent_ = QRect(QPoint(0, 0), picture_.size());
    PlacePicture();
    if (!rotationKey_.isEmpty())
        StoreRotationStep(start_.WxFaxIni(), start_.ViewerIniFile(), rotationKey_, degrees);
}

// There is one level of undo: the image as it was when the last skew drag began. Using it empties
// the copy, which also disables the command.
void TMainForm::Undo1Click()
{
    if (!undoCopy_)
        return;
    picture_ = *undoCopy_;
    undoCopy_.reset();
    // The copy may predate a turn of the picture.
    if (view_.Picture != picture_.size()) {
        // If the picture was turned after the copy was made, the sizes differ, for example 1200 x
        // 1800 now and 1800 x 1200 in the copy. The old zoom and centre would then refer to the
        // wrong shape, so the view starts afresh.
        view_.Picture = picture_.size();
        view_.Home();
        imageExtent_ = QRect(QPoint(0, 0), picture_.size());
    }
    PlacePicture();
    UpdateControls();
}

// The name is taken before the box opens. The box runs its own event loop, in which timers and
// queued messages go on working, so the current file can change while the user types.
void TMainForm::Title1Click()
{
    const QByteArray file = start_.CurrentFile;
    if (file.isEmpty())
        return;
    QByteArray comment = header_.GetValue(FaxHeaderComment);
    if (!ShowInputQuery(this, ViewerApplicationTitle, "New Image Title: ", comment))
        return;  // cancelled: the title and its sidecar stay as they are
    if (start_.CurrentFile != file) {
        // Another file was opened while the box was up (a fax that arrived): the title still
        // goes to the picture it was asked for.
        TFaxHeader asked;
        asked.Load(FaxSidecarName(file));
        asked.SetValue(FaxHeaderComment, comment);
        asked.SaveTo(FaxSidecarName(file));
        return;
    }
    SetPictureTitle(comment);
}

// The title is kept in the sidecar and not in the picture. With the title "Surface analysis" and
// the file a.tif the caption ends in "Surface analysis  (a.tif)"; an empty title leaves just the
// file name.
void TMainForm::SetPictureTitle(const QByteArray& comment)
{
    if (start_.CurrentFile.isEmpty())
        return;
    header_.SetValue(FaxHeaderComment, comment);
    header_.SaveTo(FaxSidecarName(start_.CurrentFile));
    const QByteArray name = ExtractNamePart(start_.CurrentFile);
    SetCaption(QByteArray(ViewerApplicationTitle) + ": " +
               (comment.isEmpty() ? name : comment + "  (" + name + ')'));
}

// Gives the size of the image for a picture; a text has no size of its own, so the size of the
// memo on screen is used instead.
QByteArray TMainForm::PropertiesText() const
{
    const QSize size = mode_ == TDisplayMode::Picture ? picture_.size() : Memo->size();
    return "Width= " + QByteArray::number(size.width()) + " pixels\r\nHeight= " +
           QByteArray::number(size.height()) + " pixels";
}

void TMainForm::Properties1Click()
{
    if (mode_ == TDisplayMode::Map) {
        if (grib_.Layers && grib_.Layers->Grib)
            ShowMessage(GribPropertiesText(*grib_.Layers->Grib, GetStoredFileSize(start_.CurrentFile)), mtInformation);
        return;
    }
    if (mode_ != TDisplayMode::Picture && mode_ != TDisplayMode::Text)
        return;
    ShowMessageDialog(this, PropertiesText(), mtInformation, mbOK);
}

// Resizes the window so that the picture area takes the size FitClientToPicture allows, then moves
// it back inside the work area. An empty result leaves the window as it is.
void TMainForm::FitWindowToPicture()
{
    if (picture_.isNull())
        return;
    const QRect work = WorkArea(this);
    // Everything around the picture area: frame, title, menu and bars. With a frame of 816 x 700
    // around an area of 800 x 560 this is 16 x 140, so a work area of 1920 x 1040 leaves 1904 x
    // 900 for the picture.
    const QSize frameExtra = frameGeometry().size() - MainImage->size();
    const QSize available = work.size() - frameExtra;
    const QSize client = FitClientToPicture(picture_.size(), available);
    if (client.isEmpty())
        return;
    // resize() excludes the frame, so only the change of the picture area is added. A window of
    // 800 x 660 with an 800 x 560 area that should become 1200 x 800 is resized to 1200 x 900.
    resize(size() + (client - MainImage->size()));
    setGeometry(KeepInsideWorkArea(geometry(), work));
}

// Follows a picture file that is still growing. The name check ensures that the file stamped by
// OpenPicture is still the current one; after a failed deletion check or a switch to text or map
// nothing is reloaded.
void TMainForm::ViewTimerTimer()
{
    OnlineStatusTick();
    if (mode_ != TDisplayMode::Picture || runningFile_.isEmpty() || runningFile_ != start_.CurrentFile)
        return;
    const qint64 now = PictureFileStamp(runningFile_);
    if (RunningPictureChanged(Panels->currentWidget() == MainImage, header_.Running(), runningFileStamp_, now))
        OpenFile(runningFile_);
}

// --- Mouse on the picture -----------------------------------------------------------------------

void TMainForm::MainImageMouseDown(QMouseEvent* event)
{
    if (mode_ == TDisplayMode::Map) {
        MapMouseDown(event);
        return;
    }
    if (mode_ != TDisplayMode::Picture || picture_.isNull() || event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    dragStart_ = event->position();
    // The centre at the start of the drag is kept so that each move can be computed from the whole
    // distance. Adding small moves to a changing centre would let rounding errors build up.
    dragStartCenter_ = QPointF(view_.CenterX, view_.CenterY);
    lastScrollX_ = event->position().x();
    zoomDragged_ = false;
    // The copy is taken before the first skew. It serves Undo later and is the source from which
    // each move of the drag computes the picture anew.
    if (SkewButton->isChecked())
        undoCopy_ = picture_;
    UpdateControls();
}

void TMainForm::MainImageMouseMove(QMouseEvent* event)
{
    if (mode_ == TDisplayMode::Map) {
        MapMouseMove(event);
        return;
    }
    if (mode_ != TDisplayMode::Picture || picture_.isNull())
        return;
    const QPointF at = event->position();
    if (!dragging_) {
        // Both tests below are needed. A QRectF contains its right and bottom edges, so in a
        // picture 1800 wide x = 1800.0 passes contains() although the last column is 1799, and
        // valid() rejects it. The other way round, x = -0.5 is cut to 0 and would pass valid(),
        // but contains() rejects it.
        const QPointF pixel = view_.ControlToPicture(at);
        // In panel 0: a message of the status bar would hide the map's panels after it.
        if (statusBar()->isVisible() && QRectF(picture_.rect()).contains(pixel) &&
            picture_.valid(int(pixel.x()), int(pixel.y())))
            SetStatusPanel(0, PixelReadout(pixel, at, picture_.pixel(int(pixel.x()), int(pixel.y()))));
        return;
    }
    const QRectF placed = view_.PlacePicture();
    if (ZoomButton->isChecked()) {
        const QPoint origin = placed.topLeft().toPoint();
        // The points are made relative to the placed picture, and the smaller and larger
        // coordinates are sorted so that any drag direction works. With the picture at (40, 10), a
        // drag from (140, 60) to (90, 110) gives (100, 50) and (50, 100), and hence a rectangle
        // from (50, 50) to (100, 100).
        const QPoint a = dragStart_.toPoint() - origin, b = at.toPoint() - origin;
        zoomRectangle_ = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
        zoomDragged_ = true;
        // The picture stays where it is until the button is released. The overlay covers only
        // the part of the zoomed picture inside the control.
        const QRect visible = QRect(origin, placed.size().toSize()) & MainImage->rect();
        // The overlay starts at the visible corner and not at the corner of the picture. For a
        // picture placed at (-300, -200) the visible part begins at (0, 0), the offset is (300,
        // 200), and the rectangle is moved back by that much to fit the smaller overlay.
        const QPoint offset = visible.topLeft() - origin;
        MainImage->SetOverlay(ZoomOverlayImage(visible.size(), zoomRectangle_.translated(-offset)), offset);
    } else if (PanButton->isChecked()) {
        view_.Pan(dragStartCenter_, at - dragStart_);
        PlacePicture();
    } else if (ScrollButton->isChecked()) {
        // Scrolling works on the picture itself, so only the distance since the last move may be
        // applied. Scale() turns control units into picture pixels: at a scale of 2, a move of 3
        // units shifts the picture by 6 pixels.
        const double shift = (at.x() - lastScrollX_) * view_.Scale();
        lastScrollX_ = at.x();
        if (ScrollPictureStream(picture_, int(RoundHalfEven(shift))))
            MainImage->update();
    } else if (SkewButton->isChecked() && undoCopy_) {
        // Each move skews the untouched copy into picture_, so the result depends on the present
        // mouse position alone. Skewing picture_ again and again would add up the shifts and wear
        // down the image.
        SkewPicture(*undoCopy_, picture_,
                    SkewShift(at.x(), dragStart_.x(), at.y(), view_.Scale(), MainImage->height()));
        MainImage->update();
    }
}

// Ends the drag and releases the one-shot tools. Scroll and Skew are freed after a single drag,
// while Pan stays down for further ones.
void TMainForm::MainImageMouseUp(QMouseEvent* event)
{
    if (mode_ == TDisplayMode::Map) {
        MapMouseUp(event);
        return;
    }
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (ZoomButton->isChecked()) {
        // A click without a move leaves zoomDragged_ false, which keeps a rectangle from an
        // earlier drag from being used. The Zoom tool still gives way to Pan.
        if (zoomDragged_) {
            // Centring comes before zooming because the rectangle was measured at the present
            // zoom, which the second call changes.
            view_.CenterOnRectangle(zoomRectangle_);
            view_.ZoomToRectangle(zoomRectangle_);
        }
        ZoomButton->setChecked(false);
        MainImage->SetOverlay(QImage());
        PanButton->setChecked(true);
        PlacePicture();
    }
    ScrollButton->setChecked(false);
    SkewButton->setChecked(false);
    UpdateControls();
}

void TMainForm::MainImageDblClick(QMouseEvent*)
{
    if (mode_ != TDisplayMode::Map) {
        ZoomIn1Click();
        return;
    }
    if (grib_.DoubleClickZoom()) {
        RedrawImage(false);
        PanButton->setChecked(true);
    }
}

// Posts the message to the window's event loop and returns at once. The handler therefore runs
// after the current work has finished, and not at all if the window is destroyed first.
void TMainForm::PostViewerMessage(TViewerMessage message)
{
    QPointer<TMainForm> self(this);
    QMetaObject::invokeMethod(this, [self, message] {
        if (self)
            self->HandleViewerMessage(message);
    }, Qt::QueuedConnection);
}

void TMainForm::HandleViewerMessage(TViewerMessage message)
{
    switch (message) {
    case TViewerMessage::OpenCurrentFile:
        OpenFile(FileToOpenAtStart(DateList(), start_.CurrentFile));
        break;
    case TViewerMessage::OpenNextFile:
        // Looks in the folder list alone, so the files of an open list play no part in this step,
        // unlike those of the Next button.
        OpenFound(FindInFolderList(DateList(), start_.CurrentFile, TFolderListKind::Next));
        break;
    case TViewerMessage::GribStylesChanged:
        if (mode_ == TDisplayMode::Map && grib_.Layers) {
            RedrawImage(true);
            grib_.Layers->SaveSettings(&start_.ViewerIniFile());
        }
        break;
    case TViewerMessage::SendRequest:
        SendPendingRequest();
        break;
    case TViewerMessage::RequestChanged:
        RequestDialogChanged();
        break;
    case TViewerMessage::OpenNewFile: {
        QByteArray file;
        // The message carries no file name; the name is fetched from the watcher. The message may
        // arrive after the watcher has been stopped or its file already taken, and then nothing is
        // opened.
        if (watcher_ && watcher_->TakeNewFile(file))
            OpenFile(file);
        break;
    }
    default:
        break;
    }
}

void TMainForm::HandleRaiseRequest()
{
    RestoreAndRaiseWindow(this);
}

void TMainForm::HandleOpenFileRequest(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    // The station names the file to show, listed in a watched folder or not; as a file the viewer
    // is started with, it goes to the top of the recent files.
    OpenFile(file, true);
    start_.AddRecentFile(file);
    RestoreAndRaiseWindow(this);
}

void TMainForm::HandleCloseRequest()
{
    close();
}

// Keeps the flag, the menu bar and the check mark in step. The flag is saved at close and also
// decides whether Escape may close the window. Detaching does not show the menu button here;
// FormShow sets that separately.
void TMainForm::SetMenuAttached(bool attached)
{
    menuAttached_ = attached;
    menuBar()->setVisible(attached);
    MenuItem1->setChecked(attached);
    // The menu button stands in for a hidden menu bar only.
    if (attached)
        menuButtonAction_->setVisible(false);
}

// Show events come again later, for instance when a window is restored, so shown_ limits the
// start-up work to the first one. A window whose FormCreate has failed is skipped as well.
void TMainForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (!shown_ && created_) {
        shown_ = true;
        FormShow();
    }
}

// The state is saved before the base class handles the event, while the window still has its final
// size and its controls.
void TMainForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    TForm2::closeEvent(event);
}

// Receives keys sent to the window itself, or left over by a child control. eventFilter passes
// over the window as a target, so such a key is not tried there first.
void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if (!PreviewKeyDown(event))
        TForm2::keyPressEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees the keys of its own controls before they do (the catalog window, while it
    // exists, takes its keys itself; the menu bar keeps its own keyboard navigation).
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched != this &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this &&
        !qobject_cast<QMenuBar*>(watched) && !CatTreeForm && !closed_) {
        // Of the releases only Space's is taken; the others reach the window in turn.
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress ? PreviewKeyDown(key) : key->key() == Qt::Key_Space && PreviewKeyUp(key))
            return true;
    }
    return TForm2::eventFilter(watched, event);
}

// Returns true when the key has been used up, which keeps it from the control that has the focus.
// The viewer's general keys are tried first, then the day steps of a map, the zoom keys and
// finally Escape as a way to close.
bool TMainForm::PreviewKeyDown(QKeyEvent* event)
{
    if (HandleViewerKey(event))
        return true;
    if (mode_ == TDisplayMode::Map && event->modifiers() == Qt::ControlModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // Day steps from the keys are not guarded: without an item the box loses its selection.
        StepMapTime(event->key() == Qt::Key_PageUp ? TValidStep::DayBack : TValidStep::DayOn);
        return true;
    }
    // Shift is allowed on purpose: on many keyboards plus and underscore are typed with it. With
    // Ctrl or Alt held, the key is left to other commands.
    if ((mode_ == TDisplayMode::Picture || mode_ == TDisplayMode::Map) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomIn1Click();
            return true;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            ZoomOut1Click();
            return true;
        case Qt::Key_Escape:
            if (ResetView())
                return true;
            break;
        default:
            break;
        }
    }
    // Reached by Escape when ResetView found nothing to reset. It closes the window only if the
    // option is set and the menu bar is detached.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && start_.Options.EscCloses &&
        !menuAttached_) {
        close();
        return true;
    }
    return false;
}

// --- Map mode -----------------------------------------------------------------------------------

namespace {

// The platform's short formats for the local valid time.
QByteArray LocalTimeText(TDateTime local, bool withDate)
{
    // The value is already local time, so it is labelled UTC to keep Qt from shifting it a second
    // time. On a machine two hours ahead of UTC, 14:30 must be shown as 14:30 and not as 16:30.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMs(local), Qt::UTC);
    const QLocale locale = QLocale::system();
    return UnicodeToAnsi(withDate ? locale.toString(at, QLocale::ShortFormat)
                                  : locale.toString(at.time(), QLocale::ShortFormat));
}

} // namespace

// Loads one or more GRIB files as a map and fills the list of valid times. The map page and the
// status bar are shown first, because the bar takes height from the picture area and both the fit
// and the drawing depend on that height.
void TMainForm::OpenGrib(const QByteArray& file, const QByteArray& files)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ShowMapPanel();
    start_.CurrentFile = file;
    const bool ok = grib_.OpenGrib(files, start_.ViewerIniFile());
    ShowPanel(TDisplayMode::Map);
    SetCaption(grib_.Caption());

    fillingTimes_ = true;
    VTBox->clear();
    for (const QByteArray& item : grib_.HourItems)
        VTBox->addItem(AnsiToUnicode(item));
    // Selects the first valid time, or none in an empty list. The flag keeps the signal quiet, so
    // the time is applied by the direct call below and the map is drawn once, after the window has
    // been fitted.
    VTBox->setCurrentIndex(grib_.HourItems.isEmpty() ? -1 : 0);
    fillingTimes_ = false;
    ValidTimeLabel->clear();
    if (!grib_.HourItems.isEmpty())
        UpdateValidTime();

    if (start_.FitAtStart)
        FitWindowToMap();
    RedrawImage(false);
    header_.Load(FaxSidecarName(file));
    QGuiApplication::restoreOverrideCursor();
    // The error is shown last, after the wait cursor has gone, because the message box waits for
    // the user.
    if (!ok)
        ShowMessage("Grib format error: " + grib_.ErrorText, mtError);
}

void TMainForm::ShowMapPanel()
{
    ShowPanel(TDisplayMode::Map);
    if (!statusBar()->isVisible()) {
        // Shown for the map; its state is not saved at close.
        statusBar()->show();
        start_.Options.StatusBarGiven = true;
        start_.Options.StatusBarVisible = true;
    }
    if (!start_.MainProgram.CallsignAndPasswordKnown)
        grib_.LoadWorldMap(CommonRootPath, ProgramRootPath);
}

// Shows track files on the map. The joined text goes to grib_ with all its names, while the first
// file alone becomes the current one and supplies the sidecar. The settings window is closed
// before the map is drawn.
void TMainForm::OpenTracks(const QByteArray& file, const QByteArray& files)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ShowMapPanel();
    grib_.OpenTracks(files);
    if (GribSettingsForm)
        GribSettingsForm->close();
    RedrawImage(false);
    start_.CurrentFile = file;
    header_.Load(FaxSidecarName(file));
    QGuiApplication::restoreOverrideCursor();
}

void TMainForm::FitWindowToMap()
{
    const QRect work = WorkArea(this);
    // The right edge of the valid-time panel in window coordinates, plus a margin of 10, is the
    // least width allowed. With the panel at x = 500 and 180 wide this gives 690, so a narrow map
    // area cannot push the panel out of sight.
    const int minWidth = GribSettingsPanel->mapTo(this, QPoint(GribSettingsPanel->width(), 0)).x() + 10;
    const int frameHeight = frameGeometry().height() - MainImage->height();
    const QSize wanted = FitWindowToArea(grib_.Area, grib_.FirstLongitudeStep(), minWidth, frameHeight, work.size());
    if (!wanted.isValid())
        return;
    // Both resize() and setGeometry() can send a resize of the picture control. The flag turns
    // those into a plain placement, and the caller draws the map once at the final size.
    resizing_ = true;
    const QSize frameExtra = frameGeometry().size() - size();
    // The wanted size includes the frame and resize() does not, so the frame is taken off: 1016 x
    // 740 with a frame of 16 x 40 becomes 1000 x 700.
    resize(wanted - frameExtra);
    setGeometry(KeepInsideWorkArea(geometry(), work));
    resizing_ = false;
}

// Renders the map layers at the size of the control and makes the result the picture on screen. In
// another mode, or without layers, it only places what is there, so callers need not check first.
// The force flag is passed on to the rendering.
void TMainForm::RedrawImage(bool force)
{
    if (mode_ != TDisplayMode::Map || !grib_.Layers) {
        PlacePicture();
        return;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    AddTraceLine("Starting RedrawImage");
    MainImage->setUpdatesEnabled(false);
    const QSize size = MainImage->size();
    grib_.Render(size, force);
    // The boat is a layer of its own and has to be drawn between Render and Compose: afterwards it
    // would be missing from the flattened image.
    DrawOwnBoat();
    picture_ = grib_.Compose();
    view_.Picture = picture_.size();
    view_.Control = size;
    // The zoom of a map lives in grib_ and is already part of the image. The picture view is
    // therefore reset, or it would zoom the finished map a second time.
    view_.Home();
    MainImage->setUpdatesEnabled(true);
    AddTraceLine("Starting Refresh");
    MainImage->update();
    AddTraceLine("Ending Refresh");
    QGuiApplication::restoreOverrideCursor();
}

// Draws the own position for the valid time shown. It is left out when a coordinate is unset, when
// the position has no time, or when no GRIB data is loaded, as on a map of tracks alone.
void TMainForm::DrawOwnBoat()
{
    const TViewerPosition& position = start_.Position;
    if (position.Latitude == NoValue || position.Longitude == NoValue || position.Time == 0 || !grib_.Layers ||
        !grib_.Layers->Grib)
        return;
    TMapLayer* layer = grib_.PrepareBoatLayer();
    if (!layer)
        return;
    TReadoutContext context;
    context.Grib = grib_.Layers->Grib.get();
    context.Styles = grib_.Layers->StyleList;
    context.ReferenceTime = grib_.ReferenceTime;
    context.Now = UtcNow();
    DrawBoat(*layer, context, position, grib_.ValidTime(), BoatFillColour, position.ShowWeather);
}

void TMainForm::UpdateValidTime()
{
    // The hour is selected first because ValidTime() in the next line reads the new selection.
    // This method updates the texts but not the map, which is left to the callers.
    grib_.SelectHour(VTBox->currentIndex());
    const TValidTimeTexts texts = FormatValidTime(grib_.ValidTime(), ExtractNamePart(start_.CurrentFile), LocalTimeText);
    ValidTimeLabel->setText(AnsiToUnicode(texts.Label));
    SetCaption(texts.Caption);
    SetStatusPanel(0, texts.Status);
    UpdateControls();
}

void TMainForm::VTBoxChange()
{
    UpdateValidTime();
    RedrawImage(false);
}

void TMainForm::StepMapTime(TValidStep step)
{
    if (mode_ != TDisplayMode::Map || !grib_.Layers)
        return;
    // The signal is held back and VTBoxChange is called directly instead. That gives exactly one
    // update per step, even if the index has not changed and the box would have sent no signal.
    fillingTimes_ = true;
    VTBox->setCurrentIndex(StepValidTime(grib_.HourItems, VTBox->currentIndex(), step));
    fillingTimes_ = false;
    VTBoxChange();
}

void TMainForm::SetStatusPanel(int panel, const QByteArray& text)
{
    const QString shown = AnsiToUnicode(text);
    // Mouse moves call this very often with the same text. Comparing first avoids laying out and
    // painting the status bar again for nothing. The panel number must lie between 0 and 3, as it
    // is not checked here.
    if (StatusPanels[panel]->text() != shown)
        StatusPanels[panel]->setText(shown);
}

void TMainForm::ClearMapPanels()
{
    for (QLabel* panel : StatusPanels)
        panel->clear();
    mapHint_.clear();
}

// Writes the position and the weather under the cursor to the status bar and shows the longer hint
// beside the cursor. PointAt comes last in the test, as it needs a map and also fills in latitude
// and longitude when it succeeds.
void TMainForm::ShowMapReadouts(const QPointF& position)
{
    const TGribLayers* layers = grib_.Layers.get();
    double latitude = 0, longitude = 0;
    if (!layers || !layers->Grib || !layers->MapLayer || !grib_.PointAt(position, latitude, longitude)) {
        SetStatusPanel(2, QByteArray());
        mapHint_.clear();
        return;
    }
    SetStatusPanel(1, CursorReadout(latitude, longitude));
    TReadoutContext context;
    context.Grib = layers->Grib.get();
    context.Styles = layers->StyleList;
    context.ReferenceTime = grib_.ReferenceTime;
    context.Now = UtcNow();
    // The weather is looked up for the valid time on screen and not for the present moment, so the
    // readout agrees with the map drawn.
    const TGribPoint point{latitude, longitude, grib_.ValidTime()};
    SetStatusPanel(2, WeatherReadout(context, point));
    mapHint_ = WeatherHintLines(context, point).join("\r\n");
    // The tip lies to the lower right, clear of the cursor. The line ends are changed in a copy,
    // because replace() alters its own object and mapHint_ should keep its "\r\n".
    if (MainImage->isVisible() && !mapHint_.isEmpty())
        QToolTip::showText(MainImage->mapToGlobal(position.toPoint() + QPoint(20, 32)),
                           AnsiToUnicode(QByteArray(mapHint_).replace("\r\n", "\n")), MainImage);
}

void TMainForm::MapMouseDown(QMouseEvent* event)
{
    lastMapPoint_ = event->position();
    if (event->button() == Qt::RightButton) {
        GribPopupMenu->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton || !grib_.Layers)
        return;
    dragging_ = true;
    dragStart_ = event->position();
    zoomDragged_ = false;
    // Hands over the starting point before any PanTo call. A pan then follows from this point,
    // while the zoom rectangle uses dragStart_.
    grib_.Press(event->position());
    UpdateControls();
}

void TMainForm::MapMouseMove(QMouseEvent* event)
{
    const QPointF at = event->position();
    lastMapPoint_ = at;
    ShowMapReadouts(at);
    if (!dragging_)
        return;
    if (ZoomButton->isChecked()) {
        // No origin is subtracted here, unlike for a picture: the map image is as large as the
        // control, so control and image coordinates are the same and the overlay can cover the
        // whole image.
        const QPoint a = dragStart_.toPoint(), b = at.toPoint();
        zoomRectangle_ = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
        zoomDragged_ = true;
        MainImage->SetOverlay(ZoomOverlayImage(picture_.size(), zoomRectangle_));
    } else if (PanButton->isChecked()) {
        // The map is rendered again only if the pan really moved it, which spares a costly drawing
        // at the edge of the map.
        if (grib_.PanTo(at))
            RedrawImage(false);
    }
}

void TMainForm::MapMouseUp(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (ZoomButton->isChecked()) {
        // A click without a drag does not zoom, and grib_ may also refuse the rectangle. In both
        // cases the Zoom tool is released, but Pan is pressed only after a zoom that worked.
        const bool zoomed = zoomDragged_ && grib_.ZoomToRectangle(zoomRectangle_);
        ZoomButton->setChecked(false);
        MainImage->SetOverlay(QImage());
        if (zoomed) {
            RedrawImage(false);
            PanButton->setChecked(true);
        }
    }
    UpdateControls();
}

void TMainForm::MapZoomIn()
{
    // A refused zoom step ends here, leaving tool and image as they were and avoiding a needless
    // rendering. MapZoomOut works the same way.
    if (!grib_.ZoomIn())
        return;
    PanButton->setChecked(true);
    RedrawImage(false);
}

void TMainForm::MapZoomOut()
{
    if (!grib_.ZoomOut())
        return;
    // At a zoom of 1.0 or less there is nothing left to pan, so the Pan tool is released.
    if (grib_.Zoom <= 1.0)
        PanButton->setChecked(false);
    RedrawImage(false);
}

// --- Printing and saving ------------------------------------------------------------------------

void TMainForm::Print1Click()
{
    if (start_.CurrentFile.isEmpty())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The printer object is created when first needed and then kept, so choices made in one print
    // or in the page setup still hold for the next.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!printerReset_) {
        // The first print of a run starts from the system's default printer.
        printerReset_ = true;
        const QPrinterInfo standard = QPrinterInfo::defaultPrinter();
        if (!standard.isNull())
            printer_->setPrinterName(standard.printerName());
    }
    QGuiApplication::restoreOverrideCursor();
    // Printer and margins (read in the unit shown), then the job in the margin box.
    TPrintSetupForm setup(*printer_, mode_ == TDisplayMode::Map ? grib_.Compose() : picture_, start_.ViewerIniFile(),
                          this);
    if (setup.ShowModal() == mrOk)
        PrintTo(*printer_);
    UpdateControls();
}

void TMainForm::PrintSetup1Click()
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPageSetupDialog dialog(printer_.get(), this);
    dialog.exec();
}

// Prints the memo as text and the other modes as one image fitted to the page, and reports a
// failure itself. A null image returns true: nothing was to be printed, so nothing failed.
bool TMainForm::PrintTo(QPrinter& printer)
{
    bool printed = true;
    if (mode_ == TDisplayMode::Text) {
        // Without a printer the PDF engine has no file to write: the memo would print nothing,
        // and say nothing of it.
        printed = !(printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty());
        if (printed)
            Memo->print(&printer);
        printed = printed && printer.printerState() != QPrinter::Error;
    } else {
        const QImage shown = mode_ == TDisplayMode::Map ? grib_.Compose() : picture_;
        if (shown.isNull())
            return true;
        QPainter painter;
        // begin() fails when the printer cannot be opened, and then nothing may be painted. end()
        // is checked as well, since an error can show up only when the job is finished.
        printed = painter.begin(&printer);
        if (printed) {
            const QRect page = painter.viewport();
            painter.drawImage(FitPictureToPage(shown.size(), QRect(QPoint(0, 0), page.size())), shown);
            printed = painter.end();
        }
    }
    if (!printed)
        ShowMessage(PrintFailedText + ExtractNamePart(start_.CurrentFile), mtError);
    return printed;
}

// The text "a\nb\n" splits into a, b and an empty piece that stands for no line, so that piece is
// dropped. One piece at most is removed: "a\n\n" keeps its blank line, and an empty memo gives no
// lines at all.
QByteArrayList TMainForm::MemoLines() const
{
    QByteArrayList lines = UnicodeToAnsi(Memo->toPlainText()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The sidecar is written only after the picture itself has been saved, so a failed save leaves it
// untouched.
bool TMainForm::SavePictureFile(const QByteArray& file)
{
    if (!SavePicture(picture_, file))
        return false;
    // The sidecar goes back to the name it was loaded from.
    header_.Save();
    return true;
}

void TMainForm::Save1Click()
{
    const QByteArray current = start_.CurrentFile;
    if (current.isEmpty() || mode_ == TDisplayMode::Map)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = true;
    if (mode_ == TDisplayMode::Text)
        ok = SaveTextLines(MemoLines(), current);
    else if (mode_ == TDisplayMode::Picture)
        ok = SavePictureFile(current);
    header_.SaveTo(FaxSidecarName(current));
    QGuiApplication::restoreOverrideCursor();
    if (!ok)
        ShowMessage(FileWriteFailedText, mtError);
    UpdateControls();
}

// Chooses filters, key and extension by mode, asks for a name and leaves the writing to SaveAsTo.
// Each kind has its own key, so texts, maps and pictures each remember a folder of their own.
void TMainForm::SaveAs1Click()
{
    const QByteArray current = start_.CurrentFile;
    if (current.isEmpty())
        return;
    QByteArray filter, key, defaultExtension;
    int index = 1;
    if (mode_ == TDisplayMode::Text) {
        filter = TextSaveFilter, key = LastTextSaveAsFolderKey, defaultExtension = "txt";
    } else if (mode_ == TDisplayMode::Map) {
        if (!grib_.Layers || !grib_.Layers->Grib)
            return;
        filter = GribSaveFilter, key = LastGribSaveAsFolderKey, defaultExtension = "grb";
    } else if (mode_ == TDisplayMode::Picture && !picture_.isNull()) {
        filter = PictureSaveFilter, key = LastSaveAsFolderKey;
        defaultExtension = ExtractFileExtNoDot(current);
        // The filter matching the current file's extension is preselected, with the last index
        // used passed along as the fallback. Filter indexes count from 1 here, while the dialog's
        // list counts from 0, which explains the -1 below.
        pictureFilterIndex_ = FilterIndexForExtension(filter, defaultExtension, pictureFilterIndex_);
        index = pictureFilterIndex_;
    } else {
        return;
    }
    QFileDialog dialog(this, QStringLiteral("Save As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(AnsiToUnicode(SaveAsFolder(start_.ViewerIniFile(), key.constData())));
    dialog.setDefaultSuffix(AnsiToUnicode(defaultExtension));
    const QStringList filters = AnsiToUnicode(DialogFilterText(filter)).split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.value(index - 1));
    dialog.selectFile(AnsiToUnicode(ExtractNamePart(current)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // A name without a Windows-1252 form would be written with "?" in place of its letters.
    QByteArray chosen;
    if (!TryUnicodeToAnsi(dialog.selectedFiles().first(), chosen)) {
        ShowMessage(FileNameNotUsableText, mtError);
        return;
    }
    // A filter that is not found gives -1 and so the index 0, which SaveAsTo takes as no choice
    // and keeps the previous filter.
    SaveAsTo(chosen, int(filters.indexOf(dialog.selectedNameFilter())) + 1);
}

// Writes a copy under the chosen name; the current file stays the current one. The folder is
// remembered only after a successful write. A failure is kept as text and shown at the end, once
// the wait cursor is gone.
void TMainForm::SaveAsTo(const QByteArray& chosen, int filterIndex)
{
    if (start_.CurrentFile.isEmpty() || chosen.isEmpty())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    TIniFile2& ini = start_.ViewerIniFile();
    QByteArray failure;
    if (mode_ == TDisplayMode::Text) {
        if (SaveTextLines(MemoLines(), chosen))
            StoreSaveAsFolder(ini, LastTextSaveAsFolderKey, chosen);
        else
            failure = FileWriteFailedText;
    } else if (mode_ == TDisplayMode::Map && grib_.Layers && grib_.Layers->Grib) {
        if (SaveGribAs(*grib_.Layers->Grib, chosen))
            StoreSaveAsFolder(ini, LastGribSaveAsFolderKey, chosen);
        else
            failure = FileWriteFailedText;
    } else if (mode_ == TDisplayMode::Picture && !picture_.isNull()) {
        if (filterIndex >= 1)
            pictureFilterIndex_ = filterIndex;
        // For a picture the selected filter decides the format, and PictureSaveTarget forms the
        // final name from the chosen name and that extension. The target, not the typed name, is
        // therefore what is written and remembered.
        const QByteArray extension = FilterExtension(PictureSaveFilter, pictureFilterIndex_);
        const QByteArray target = PictureSaveTarget(chosen, extension);
        QByteArray soundError;
        if (extension == ".wav") {
            // The sound of the picture sent as a fax; a failed write is reported.
            if (SaveImageAsWav(picture_, target, soundError))
                StoreSaveAsFolder(ini, LastSaveAsFolderKey, target);
            else
                failure = QByteArray(FileWriteFailedText) + ": " + soundError;
        } else if (SavePictureFile(target)) {
            StoreSaveAsFolder(ini, LastSaveAsFolderKey, target);
        } else {
            failure = FormatNotSupportedText;
        }
    }
    QGuiApplication::restoreOverrideCursor();
    if (!failure.isEmpty())
        ShowMessage(failure, mtError);
    UpdateControls();
}

} // namespace tovimar

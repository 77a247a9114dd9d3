#include "ViewerMainForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "FaxPictureControl.h"
#include "FileIO.h"
#include "Folders.h"
#include "FolderWatcher.h"
#include "NumberText.h"
#include "SingleInstance.h"
#include "WindowHelpers.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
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
#include <QVBoxLayout>

#include <cmath>

namespace tovimar {

TMainForm* MainForm = nullptr;

namespace {

constexpr QSize DesignedSize(800, 600);
constexpr int WatcherTimeoutMs = 10000;

QRect WorkArea(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), DesignedSize);
}

} // namespace

TMainForm::TMainForm(const QByteArray& programFolder, const QByteArray& exeBase, QWidget* owner)
    : TForm2(owner, false, true), start_(programFolder, exeBase)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1StringView(ViewerApplicationTitle));
    resize(DesignedSize);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Open1 = File1->addAction(QStringLiteral("&Open..."));
    Open1->setShortcut(QKeySequence::Open);
    connect(Open1, &QAction::triggered, this, &TMainForm::Open1Click);
    Delete1 = File1->addAction(QStringLiteral("&Delete"));
    Delete1->setToolTip(QStringLiteral("Delete the currently-open file"));
    connect(Delete1, &QAction::triggered, this, &TMainForm::Delete1Click);
    File1->addSeparator();
    First1 = File1->addAction(QStringLiteral("&First"), this, &TMainForm::First1Click);
    Previous1 = File1->addAction(QStringLiteral("&Previous"), this, &TMainForm::Previous1Click);
    Next1 = File1->addAction(QStringLiteral("&Next"), this, &TMainForm::Next1Click);
    Last1 = File1->addAction(QStringLiteral("&Last"), this, &TMainForm::Last1Click);
    BackOneDay1 = File1->addAction(QStringLiteral("Back one day"), this, &TMainForm::BackOneDay1Click);
    AdvanceOneDay1 = File1->addAction(QStringLiteral("Advance one day"), this, &TMainForm::AdvanceOneDay1Click);
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    BuildPictureCommands();

    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    MenuButton = new QToolButton(ToolBar1);
    MenuButton->setText(QStringLiteral("Menu"));
    MenuButton->setMenu(File1);
    MenuButton->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(MenuButton)->setVisible(false);
    ToolBar1->addAction(Open1);
    ToolBar1->addAction(Delete1);
    for (QAction* action : {First1, Previous1, Next1, Last1})
        ToolBar1->addAction(action);
    ToolBar1->addSeparator();
    for (QAction* action : {ZoomButton, PanButton, ScrollButton, SkewButton, RotateLeft1, RotateRight1})
        ToolBar1->addAction(action);

    Panels = new QStackedWidget(this);
    MainImage = new TPictureControl(Panels);
    MainImage->SetPicture(&picture_, &view_);
    MainImage->MouseDown = [this](QMouseEvent* event) { MainImageMouseDown(event); };
    MainImage->MouseMove = [this](QMouseEvent* event) { MainImageMouseMove(event); };
    MainImage->MouseUp = [this](QMouseEvent* event) { MainImageMouseUp(event); };
    MainImage->DoubleClick = [this](QMouseEvent* event) { MainImageDblClick(event); };
    MainImage->Resized = [this] { PlacePicture(); };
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
    statusBar()->hide();

    ViewTimer = new QTimer(this);
    ViewTimer->setInterval(100);
    connect(ViewTimer, &QTimer::timeout, this, &TMainForm::ViewTimerTimer);
    MainForm = this;
    UpdateControls();
}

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
    ZoomIn1 = View1->addAction(QStringLiteral("Zoom &In"), this, &TMainForm::ZoomIn1Click);
    ZoomOut1 = View1->addAction(QStringLiteral("Zoom &Out"), this, &TMainForm::ZoomOut1Click);

    auto checkable = [this](const QString& text, const QString& hint) {
        auto* action = new QAction(text, this);
        action->setCheckable(true);
        action->setToolTip(hint);
        return action;
    };
    ZoomButton = checkable(QStringLiteral("Zoom"), QStringLiteral("Zoom to a rectangle"));
    PanButton = checkable(QStringLiteral("Pan"), QStringLiteral("Move the picture"));
    ScrollButton = checkable(QStringLiteral("Scroll"), QStringLiteral("Scroll horizontally"));
    SkewButton = checkable(QStringLiteral("Skew"),
                           QStringLiteral("De-skew (click and drag a line along any vertical line)"));
    CourseLineButton = checkable(QStringLiteral("Course line"), QStringLiteral("Course line"));
    // The menu items press the one-shot tool buttons.
    connect(ScrollHorizontally1, &QAction::triggered, this, [this] { ScrollButton->setChecked(true); });
    connect(AdjustSkew1, &QAction::triggered, this, [this] { SkewButton->setChecked(true); });
    for (QAction* action : {ZoomButton, PanButton, ScrollButton, SkewButton})
        connect(action, &QAction::toggled, this, [this] { UpdateControls(); });
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate(const QByteArrayList& arguments, const QByteArray& instancePath)
{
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
    handlers.openFile = [self](const QByteArray& file) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, file] {
                if (self)
                    self->HandleOpenFileRequest(file);
            }, Qt::QueuedConnection);
    };
    published_ = PublishWindowHandle(instancePath, handlers);

    start_.Create(arguments, DesignedSize, WorkArea(this));
    setGeometry(start_.WindowBounds);
    if (start_.WindowState == wsMaximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    created_ = true;
}

void TMainForm::FormShow()
{
    start_.Show();
    const TViewerBars& bars = start_.Bars;
    statusBar()->setVisible(bars.StatusBar);
    ToolBar1->setVisible(bars.ToolBar);
    SetMenuAttached(!bars.MenuBarRemoved);
    for (QAction* action : ToolBar1->actions()) {
        if (ToolBar1->widgetForAction(action) == MenuButton)
            action->setVisible(bars.MenuButtonVisible);
    }
    PostViewerMessage(TViewerMessage::OpenCurrentFile);
    StartFolderWatcher();
    ViewTimer->start();
}

void TMainForm::StartFolderWatcher()
{
    watcher_ = std::make_unique<TNewFolderThread>(this);
    // The station's download and fax folders as the start-up found them spelt on this disk.
    const QByteArray current = start_.CurrentFile;
    const QByteArray folders = (current.isEmpty() ? QByteArray() : ExtractPathPart(current)) + ',' +
                               start_.TempFilePath + ',' + start_.DefaultPath;
    watcher_->Watch(folders, WatchedExtensions);
    watcher_->WaitForScan(WatcherTimeoutMs);
}

void TMainForm::StopFolderWatcher()
{
    if (!watcher_)
        return;
    // A watcher that does not end in time is left to the end of the process.
    if (!watcher_->Stop(WatcherTimeoutMs))
        (void)watcher_.release();
    watcher_.reset();
}

QByteArrayList TMainForm::DateList() const
{
    return watcher_ ? watcher_->DateList() : QByteArrayList();
}

void TMainForm::FormClose()
{
    if (closed_ || !created_)
        return;
    closed_ = true;
    ViewTimer->stop();
    TViewerCloseState state;
    state.Bounds = geometry();
    state.WindowState = isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
    state.MenuAttached = menuAttached_;
    state.LastShownFile = shownFile_;
    start_.Close(state);
    fileList_.ClearOpenList();
    StopFolderWatcher();
}

void TMainForm::Open1Click()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QStringLiteral("Open"),
                                                             AnsiToUnicode(start_.LastUsedPath));
    if (chosen.isEmpty())
        return;
    QByteArrayList files;
    for (const QString& file : chosen)
        files += UnicodeToAnsi(file);
    start_.LastUsedPath = ExtractPathPart(files.first());
    OpenFiles(files);
}

void TMainForm::OpenFiles(const QByteArrayList& files)
{
    if (files.isEmpty())
        return;
    fileList_.SetOpenList(files);
    OpenFile(fileList_.OpenList().isEmpty() ? files.first() : fileList_.OpenList().first(), true);
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::OpenFile(const QByteArray& text, bool resetMarks)
{
    const QByteArray file = FirstOpenItem(text);
    if (file.isEmpty())
        return;
    picture_ = QImage();
    undoCopy_.reset();
    view_.Picture = QSize();
    view_.Home();
    const TViewerFileKind kind = ViewerFileKind(file);
    const bool exists = StoredFileExists(file);
    if (kind == TViewerFileKind::Picture && exists) {
        OpenPicture(file, resetMarks);
    } else if (kind == TViewerFileKind::Text && exists) {
        OpenText(file);
    } else if (kind == TViewerFileKind::Grib || kind == TViewerFileKind::Track) {
        // Drawn by the map display; until then the file only becomes the current one.
        ShowPanel(TDisplayMode::Map);
        start_.CurrentFile = file;
        header_.Load(FaxSidecarName(file));
        SetCaption(QByteArray(ViewerApplicationTitle) + ": " + ExtractNamePart(file));
    } else {
        MainImage->update();
    }
    if (!start_.CurrentFile.isEmpty() && start_.CurrentFile == file)
        start_.AddRecentFile(file);
    shownFile_ = start_.CurrentFile;
    UpdateControls();
}

void TMainForm::OpenPicture(const QByteArray& file, bool resetMarks)
{
    ShowPanel(TDisplayMode::Picture);
    const QByteArray name = ExtractNamePart(file);
    rotationKey_ = PictureRotationKey(file);
    if (resetMarks)
        CourseLineButton->setChecked(false);
    picture_ = LoadPictureFile(file);
    view_.Picture = picture_.size();
    view_.Control = MainImage->size();
    view_.Home();
    const int rotation = StoredRotation(start_.WxFaxIni(), start_.ViewerIniFile(), rotationKey_);
    if (rotation != 0) {
        const QSize before = picture_.size();
        if (RotatePicture(picture_, rotation))
            view_.Rotated(rotation, before);
    }
    imageExtent_ = QRect(QPoint(0, 0), picture_.size());
    runningFile_ = file;
    runningFileTime_ = GetStoredFileDate(file);
    if (start_.FitAtStart && start_.Autosize)
        FitWindowToPicture();
    start_.CurrentFile = file;
    header_.Load(FaxSidecarName(file));
    SetCaption(PictureCaption(file, header_.GetValue(FaxHeaderComment)));
    PlacePicture();
}

void TMainForm::OpenText(const QByteArray& file)
{
    ShowPanel(TDisplayMode::Text);
    QByteArray text;
    Memo->setPlainText(TryReadFileToString(file, text) ? AnsiToUnicode(text) : QString());
    start_.CurrentFile = file;
    header_.Load(FaxSidecarName(file));
    SetCaption(TextCaption(file, header_.GetValue(FaxHeaderComment)));
}

void TMainForm::ShowPanel(TDisplayMode mode)
{
    mode_ = mode;
    Panels->setCurrentWidget(mode == TDisplayMode::Text ? TextPanel : static_cast<QWidget*>(MainImage));
}

void TMainForm::SetCaption(const QByteArray& caption)
{
    setWindowTitle(AnsiToUnicode(caption));
    QGuiApplication::setApplicationDisplayName(QString());
}

void TMainForm::PlacePicture()
{
    view_.Control = MainImage->size();
    MainImage->update();
}

void TMainForm::UpdateControls()
{
    const bool picture = mode_ == TDisplayMode::Picture && !picture_.isNull();
    const bool moved = view_.Moved();
    for (QAction* action : {ZoomIn1, ZoomOut1, RotateRight1, RotateLeft1, TurnOver1, Title1, ZoomButton, PanButton})
        action->setEnabled(picture);
    ScrollButton->setEnabled(picture && (ScrollButton->isChecked() || !moved));
    SkewButton->setEnabled(picture && (SkewButton->isChecked() || !moved));
    ScrollHorizontally1->setEnabled(ScrollButton->isEnabled());
    AdjustSkew1->setEnabled(SkewButton->isEnabled());
    Undo1->setEnabled(undoCopy_.has_value());
    Delete1->setEnabled(!start_.CurrentFile.isEmpty());
    UpdatePictureCursor(dragging_);
}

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
    if (!file.isEmpty())
        OpenFile(file);
}

void TMainForm::First1Click()
{
    OpenFound(fileList_.First(DateList(), start_.CurrentFile));
}

void TMainForm::Previous1Click()
{
    OpenFound(fileList_.Previous(DateList(), start_.CurrentFile));
}

void TMainForm::Next1Click()
{
    OpenFound(fileList_.Next(DateList(), start_.CurrentFile));
}

void TMainForm::Last1Click()
{
    OpenFound(fileList_.Last(DateList(), start_.CurrentFile));
}

void TMainForm::BackOneDay1Click()
{
    OpenFound(fileList_.BackOneDay(DateList(), start_.CurrentFile));
}

void TMainForm::AdvanceOneDay1Click()
{
    OpenFound(fileList_.AdvanceOneDay(DateList(), start_.CurrentFile));
}

void TMainForm::Delete1Click()
{
    const QByteArray deleted = start_.CurrentFile;
    if (deleted.isEmpty())
        return;
    // The list as it was before the watcher sees the file go.
    const QByteArrayList dateList = DateList();
    DeleteStoredFile(deleted);
    DeleteStoredFile(FaxSidecarName(deleted));
    QByteArray current;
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
    if (mode_ != TDisplayMode::Picture)
        return;
    view_.ZoomIn();
    PlacePicture();
    PanButton->setChecked(true);
}

void TMainForm::ZoomOut1Click()
{
    if (mode_ != TDisplayMode::Picture)
        return;
    view_.ZoomOut();
    if (std::fabs(view_.Zoom - 1) < 0.01)
        PanButton->setChecked(false);
    PlacePicture();
}

bool TMainForm::ResetView()
{
    if (mode_ != TDisplayMode::Picture || !view_.Moved())
        return false;
    view_.Home();
    PlacePicture();
    PanButton->setChecked(false);
    return true;
}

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

void TMainForm::Undo1Click()
{
    if (!undoCopy_)
        return;
    picture_ = *undoCopy_;
    undoCopy_.reset();
    PlacePicture();
    UpdateControls();
}

void TMainForm::Title1Click()
{
    if (start_.CurrentFile.isEmpty())
        return;
    QByteArray comment = header_.GetValue(FaxHeaderComment);
    ShowInputQuery(this, ViewerApplicationTitle, "New Image Title: ", comment);
    SetPictureTitle(comment);
}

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

QByteArray TMainForm::PropertiesText() const
{
    const QSize size = mode_ == TDisplayMode::Picture ? picture_.size() : Memo->size();
    return "Width= " + QByteArray::number(size.width()) + " pixels\r\nHeight= " +
           QByteArray::number(size.height()) + " pixels";
}

void TMainForm::Properties1Click()
{
    if (mode_ != TDisplayMode::Picture && mode_ != TDisplayMode::Text)
        return;
    ShowMessageDialog(this, PropertiesText(), mtInformation, mbOK);
}

void TMainForm::FitWindowToPicture()
{
    if (picture_.isNull())
        return;
    const QRect work = WorkArea(this);
    const QSize frameExtra = frameGeometry().size() - MainImage->size();
    const QSize available = work.size() - frameExtra;
    const QSize client = FitClientToPicture(picture_.size(), available);
    if (client.isEmpty())
        return;
    resize(size() + (client - MainImage->size()));
    setGeometry(KeepInsideWorkArea(geometry(), work));
}

void TMainForm::ViewTimerTimer()
{
    if (mode_ != TDisplayMode::Picture || runningFile_.isEmpty() || runningFile_ != start_.CurrentFile)
        return;
    const TDateTime now = GetStoredFileDate(runningFile_);
    if (RunningPictureChanged(Panels->currentWidget() == MainImage, header_.Running(), runningFileTime_, now))
        OpenFile(runningFile_);
}

// --- Mouse on the picture -----------------------------------------------------------------------

void TMainForm::MainImageMouseDown(QMouseEvent* event)
{
    if (mode_ != TDisplayMode::Picture || picture_.isNull() || event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    dragStart_ = event->position();
    dragStartCenter_ = QPointF(view_.CenterX, view_.CenterY);
    lastScrollX_ = event->position().x();
    zoomDragged_ = false;
    if (SkewButton->isChecked())
        undoCopy_ = picture_;
    UpdateControls();
}

void TMainForm::MainImageMouseMove(QMouseEvent* event)
{
    if (mode_ != TDisplayMode::Picture || picture_.isNull())
        return;
    const QPointF at = event->position();
    if (!dragging_) {
        const QPointF pixel = view_.ControlToPicture(at);
        if (statusBar()->isVisible() && QRectF(picture_.rect()).contains(pixel))
            statusBar()->showMessage(AnsiToUnicode(
                PixelReadout(pixel, at, picture_.pixel(int(pixel.x()), int(pixel.y())))));
        return;
    }
    const QRectF placed = view_.PlacePicture();
    if (ZoomButton->isChecked()) {
        const QPoint origin = placed.topLeft().toPoint();
        const QPoint a = dragStart_.toPoint() - origin, b = at.toPoint() - origin;
        zoomRectangle_ = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
        zoomDragged_ = true;
        view_.CenterOnRectangle(zoomRectangle_);
        MainImage->SetOverlay(ZoomOverlayImage(placed.size().toSize(), zoomRectangle_));
    } else if (PanButton->isChecked()) {
        view_.Pan(dragStartCenter_, at - dragStart_);
        PlacePicture();
    } else if (ScrollButton->isChecked()) {
        const double shift = (at.x() - lastScrollX_) * view_.Scale();
        lastScrollX_ = at.x();
        if (ScrollPictureStream(picture_, int(RoundHalfEven(shift))))
            MainImage->update();
    } else if (SkewButton->isChecked() && undoCopy_) {
        SkewPicture(*undoCopy_, picture_,
                    SkewShift(at.x(), dragStart_.x(), at.y(), view_.Scale(), MainImage->height()));
        MainImage->update();
    }
}

void TMainForm::MainImageMouseUp(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (ZoomButton->isChecked()) {
        if (zoomDragged_)
            view_.ZoomToRectangle(zoomRectangle_);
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
    ZoomIn1Click();
}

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
        OpenFound(FindInFolderList(DateList(), start_.CurrentFile, TFolderListKind::Next));
        break;
    case TViewerMessage::OpenNewFile: {
        QByteArray file;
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
    // The station names the file to show, listed in a watched folder or not.
    OpenFile(file, true);
    RestoreAndRaiseWindow(this);
}

void TMainForm::HandleCloseRequest()
{
    close();
}

void TMainForm::SetMenuAttached(bool attached)
{
    menuAttached_ = attached;
    menuBar()->setVisible(attached);
}

void TMainForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (!shown_ && created_) {
        shown_ = true;
        FormShow();
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    TForm2::closeEvent(event);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if (mode_ == TDisplayMode::Picture && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomIn1Click();
            return;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            ZoomOut1Click();
            return;
        case Qt::Key_Escape:
            if (ResetView())
                return;
            break;
        default:
            break;
        }
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && start_.Options.EscCloses &&
        !menuAttached_) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

} // namespace tovimar

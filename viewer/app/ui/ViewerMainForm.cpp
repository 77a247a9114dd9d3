#include "ViewerMainForm.h"

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "SingleInstance.h"
#include "WindowHelpers.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace tovimar {

TMainForm* MainForm = nullptr;

namespace {

constexpr QSize DesignedSize(800, 600);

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
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);

    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    MenuButton = new QToolButton(ToolBar1);
    MenuButton->setText(QStringLiteral("Menu"));
    MenuButton->setMenu(File1);
    MenuButton->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(MenuButton)->setVisible(false);
    ToolBar1->addAction(Open1);

    ImageLabel = new QLabel(this);
    ImageLabel->setAlignment(Qt::AlignCenter);
    setCentralWidget(ImageLabel);
    statusBar()->hide();
    MainForm = this;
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
}

void TMainForm::FormClose()
{
    if (closed_ || !created_)
        return;
    closed_ = true;
    TViewerCloseState state;
    state.Bounds = geometry();
    state.WindowState = isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
    state.MenuAttached = menuAttached_;
    state.LastShownFile = shownFile_;
    start_.Close(state);
}

void TMainForm::Open1Click()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open"),
                                                      AnsiToUnicode(start_.LastUsedPath));
    if (file.isEmpty())
        return;
    const QByteArray name = UnicodeToAnsi(file);
    start_.LastUsedPath = ExtractPathPart(name);
    OpenFile(name);
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::OpenFile(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    start_.CurrentFile = file;
    shownFile_ = file;
    start_.AddRecentFile(file);
    const QByteArray name = ExtractNamePart(file);
    setWindowTitle(QLatin1StringView(ViewerApplicationTitle) + QStringLiteral(": ") + AnsiToUnicode(name));
    ImageLabel->setText(AnsiToUnicode(file));
    statusBar()->showMessage(AnsiToUnicode(file));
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
        OpenFile(start_.CurrentFile);
        break;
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
    start_.CurrentFile = file;
    PostViewerMessage(TViewerMessage::OpenCurrentFile);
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
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && start_.Options.EscCloses &&
        !menuAttached_) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

} // namespace tovimar

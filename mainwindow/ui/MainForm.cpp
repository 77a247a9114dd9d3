#include "MainForm.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "HelpAboutForm.h"
#include "ProgramPictures.h"
#include "ProgramStart.h"
#include "SingleInstance.h"
#include "StartupForm.h"
#include "TextUtils.h"
#include "WindowHelpers.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* owner) : TForm2(owner, false, true)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AnsiToUnicode(ApplicationTitle()));
    setWindowIcon(ProgramIcon());
    resize(800, 560);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About..."));
    connect(About1, &QAction::triggered, this, &TMainForm::About1Click);

    auto* centre = new QLabel(AnsiToUnicode(ProductName + ' ' + ProductVersion), this);
    centre->setAlignment(Qt::AlignCenter);
    setCentralWidget(centre);
    statusBar()->showMessage(AnsiToUnicode(ProductName + QByteArrayLiteral(" version ") + ProductVersion));

    splashTimer_.setInterval(100);
    connect(&splashTimer_, &QTimer::timeout, this, &TMainForm::SplashTick);
    MainForm = this;
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

bool TMainForm::FormCreate(const QByteArray& instancePath)
{
    WriteDebugLog(19, QByteArrayLiteral("MainForm.FormCreate entry"), true);
    TInstanceHandlers handlers;
    QPointer<TMainForm> self(this);
    handlers.raise = [self] {
        if (self)
            self->HandleRaiseRequest();
    };
    handlers.close = [self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &TMainForm::HandleCloseRequest, Qt::QueuedConnection);
    };
    handlers.openFile = [](const QByteArray& file) {
        WriteDebugLog(2, QByteArrayLiteral("Open-file request ignored: ") + MakePrintable(file, 80));
    };
    if (CheckSecondInstance(handlers, instancePath))
        return false;
    ShowSplash();
    return true;
}

void TMainForm::ShowSplash()
{
    WriteDebugLog(19, QByteArrayLiteral("FormCreate creating startup form"), true);
    auto* splash = new TStartupForm(this);
    splash->show();
    splashTimer_.start();
}

void TMainForm::SplashTick()
{
    if (!StartupForm) {
        splashTimer_.stop();
        return;
    }
    if (StartupForm->CloseWhenDue())
        splashTimer_.stop();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::About1Click()
{
    THelpABoutForm::ShowAbout(this);
}

void TMainForm::HandleRaiseRequest()
{
    RestoreAndRaiseWindow(this);
}

void TMainForm::HandleCloseRequest()
{
    if (MainClosing) {
        WriteDebugLog(2, ProductName + QByteArrayLiteral(" Close-message received, already closing, ignored"));
        return;
    }
    WriteDebugLog(1, ProductName + QByteArrayLiteral(" \"Close\" message received, closing"));
    close();
}

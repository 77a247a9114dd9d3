#include "MainWindowTestSupport.h"

#include "MainForm.h"
#include "IndexForm.h"
#include "MainShutdown.h"
#include "MessageForm.h"
#include "SingleInstance.h"
#include "StartupForm.h"

#include <QApplication>
#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

// The window needs the QApplication that the program-start tests make.
class MainFormWindow : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", temp_.path().toUtf8());
    }
    void TearDown() override
    {
        if (hadRuntime_)
            qputenv("XDG_RUNTIME_DIR", oldRuntime_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        MainWindowTest::TearDown();
    }
    bool hadRuntime_ = false;
    QByteArray oldRuntime_;
};

}  // namespace

TEST_F(MainFormWindow, CreateShowAndCloseOnRequest)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    UserIni->WriteString("Settings", "Caption", "Station");
    {
        TMainForm form;
        ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Station"));
        EXPECT_EQ(InBoxFolder, root_ + "Inbox/");
        form.show();
        EXPECT_TRUE(form.MainTimer.isActive());
        EXPECT_EQ(form.MainTimer.interval(), 10);
        ASSERT_NE(StartupForm, nullptr);
        form.MainTimerTimer();  // the splash phase: no first-tick checks yet
        EXPECT_FALSE(form.Timer().FirstTickDone);

        TMainWindowSeams& seams = form;
        seams.SetStatusPanel(1, "count");
        EXPECT_EQ(form.StatusPanels[1]->text(), QStringLiteral("count"));

        form.HandleCloseRequest();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(MainClosing);
        EXPECT_FALSE(form.MainTimer.isActive());
        EXPECT_FALSE(UserIni->ReadString("Settings", "Last Closed", {}).isEmpty());
        EXPECT_EQ(UserIni->ReadString("Folders", "InBoxFolder", {}), "Inbox/");
    }
    EXPECT_EQ(MainForm, nullptr);
    ReleaseInstance();
}

TEST_F(MainFormWindow, MainCommandsServeTheMessageWindowUsedLast)
{
    // Using the main window's menu or toolbar makes it the active window; its commands still act on
    // the message (or index) window the operator was working in.
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
        form.show();
        form.ShowIndexWindow();
        QApplication::processEvents();
        const auto activate = [](QWidget* window, QWidget* focus) {
            QApplication::setActiveWindow(window);
            focus->setFocus();
            QApplication::processEvents();
        };
        MessageUnit::TMessageForm* message = form.NewMessageWindow();
        ASSERT_NE(message, nullptr);
        message->show();
        activate(message, message->ToBox);
        ASSERT_EQ(QApplication::activeWindow(), message);
        activate(&form, &form);
        ASSERT_EQ(QApplication::activeWindow(), &form);
        EXPECT_EQ(form.ActiveMessageWindow(), message);
        form.UpdateCommandStates();
        EXPECT_TRUE(form.Command("Save1")->isEnabled());

        activate(form.IndexWindow(), form.IndexWindow());
        activate(&form, &form);
        EXPECT_EQ(form.ActiveMessageWindow(), nullptr);
        EXPECT_EQ(form.CommandWindow(), form.IndexWindow());
        form.UpdateCommandStates();
        EXPECT_FALSE(form.Command("Save1")->isEnabled());
        message->close();
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

namespace {

// The Files submenu of the Window menu, filled as when it opens.
QMenu* OpenFilesMenu(TMainForm& form)
{
    QMenu* window = form.Menu("&Window");
    if (!window)
        return nullptr;
    emit window->aboutToShow();
    for (QAction* action : window->actions()) {
        if (action->menu() && action->text() == QStringLiteral("F&iles")) {
            emit action->menu()->aboutToShow();
            return action->menu();
        }
    }
    return nullptr;
}

QStringList ActionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

}  // namespace

TEST_F(MainFormWindow, AutoMenuAndControllerFilesGoWithTheirFiles)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    ASSERT_TRUE(Write(root_ + "PTC-IIusb Startup.txt", "MYCALL XX1ABC\r\n"));
    struct TCase {
        bool Schedule, Override;
    };
    for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{true, true}}) {
        SCOPED_TRACE(testing::Message() << "schedule " << c.Schedule << ", override " << c.Override);
        QFile::remove(AnsiToUnicode(root_ + "Skedfile.txt"));
        if (c.Schedule)
            ASSERT_TRUE(Write(root_ + "Skedfile.txt", "06:00 08:30 7030.0 Autocall XX1ABC\r\n"));
        UserIni->WriteBool("AutoCall", "Autocall Override", c.Override);
        {
            TMainForm form;
            ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
            form.show();
            form.UpdateCommandStates();
            ASSERT_NE(form.Menu("&Auto"), nullptr);
            EXPECT_EQ(form.Menu("&Auto")->menuAction()->isVisible(), c.Schedule);
            EXPECT_EQ(form.Command("AutoCallStatus1")->isVisible(), c.Schedule);
            EXPECT_EQ(form.Command("AutoCall1")->isEnabled(), c.Schedule && c.Override);
            QMenu* files = OpenFilesMenu(form);
            ASSERT_NE(files, nullptr);
            const QStringList texts = ActionTexts(files);
            EXPECT_EQ(texts.contains(QStringLiteral("A&utocall Schedule")), c.Schedule);
            EXPECT_TRUE(texts.contains(QStringLiteral("Controller Startup")));
            EXPECT_FALSE(texts.contains(QStringLiteral("Controller Shutdown")));  // no such file
            form.HandleCloseRequest();
        }
        ReleaseInstance();
    }
}

TEST_F(MainFormWindow, TheAutocallScheduleIsOfferedInTheFilesMenuForEditing)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    ASSERT_TRUE(Write(root_ + "Skedfile.txt", "06:00 08:30 7030.0 Autocall XX1ABC\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
        form.show();
        QMenu* window = form.Menu("&Window");
        ASSERT_NE(window, nullptr);
        emit window->aboutToShow();
        QMenu* files = nullptr;
        for (QAction* action : window->actions()) {
            if (action->menu() && action->text() == QStringLiteral("F&iles"))
                files = action->menu();
        }
        ASSERT_NE(files, nullptr);
        emit files->aboutToShow();
        QAction* schedule = nullptr;
        for (QAction* action : files->actions()) {
            if (action->text() == QStringLiteral("A&utocall Schedule"))
                schedule = action;
        }
        ASSERT_NE(schedule, nullptr);
        schedule->trigger();
        QApplication::processEvents();
        bool opened = false;
        for (const QPointer<QWidget>& w : form.ProgramWindows()) {
            auto* message = dynamic_cast<MessageUnit::TMessageForm*>(w.data());
            opened = opened || (message && message->Model().FileName.endsWith("Skedfile.txt"));
        }
        EXPECT_TRUE(opened);
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

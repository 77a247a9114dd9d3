/*
 * Drives the real main window and its child windows through their menu commands, then checks the
 * windows, the settings and the files that result. Tests typically write a system INI file, create
 * the form in an inner scope, close it with HandleCloseRequest and call ReleaseInstance before the
 * next form is made. UpdateCommandStates stands in for the refresh of menu items before they are
 * checked or used. A modal box blocks the trigger that opened it, so answers come from timers set
 * up beforehand that fire inside the modal loop. Settings, module flags and open folders are
 * globals that outlast a form, which is why tests set or reset them.
 */
#include "MainWindowTestSupport.h"

#include "MainForm.h"
#include "AddressBook.h"
#include "FreqListForm.h"
#include "RadioControlThread.h"
#include "LoopDrivers.h"
#include "UpdateForm.h"
#include "DumbTermForm.h"
#include "TerminalForm.h"
#include "FileWriteFault.h"
#include "ArchiveImportForm.h"
#include "ClearROStatusForm.h"
#include "IndexForm.h"
#include "KeelnotesForm.h"
#include "MainShutdown.h"
#include "MessageForm.h"
#include "MsgList.h"
#include "MessageOps.h"
#include "SingleInstance.h"
#include "StartupForm.h"
#include "StoreFolders.h"
#include "SystemPropForm.h"
#include "WindowBounds.h"

#include <QApplication>
#include <QClipboard>
#include <QAction>
#include <QLabel>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QLineEdit>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Runs the action once ready() holds, looking every few milliseconds: a loaded machine may take
// long to put a window up. Gives up after a minute.
void WhenReady(std::function<bool()> ready, std::function<void()> action)
{
    // Has no parent and outlives this call; it deletes itself once the action has run or the wait
    // is given up.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // Shared with the callback, which still needs the start time after this function has returned.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(timer, &QTimer::timeout, [timer, since, ready, action] {
        const bool now = ready();
        if (!now && since->elapsed() < 60000)
            return;
        // Stopped before the action runs, because an action may open a modal loop in which this
        // timer would fire again. deleteLater is used because the timer is still delivering its
        // own signal here.
        timer->stop();
        timer->deleteLater();
        if (now)
            action();
    });
    timer->start();
}

// The window needs the QApplication that the program-start tests make.
class MainFormWindow : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        // Whether the variable was set is kept apart from its value: qgetenv gives an empty result
        // both for an unset variable and for one set to nothing.
        hadRuntime_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // Runtime files then land in this test's own folder instead of the user's session folder.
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
    // Created and shown with its timer stopped: the first tick's checks (the setup wizard) would
    // come up modally on a slow machine.
    bool ShowWithoutTimer(TMainForm& form)
    {
        if (!form.FormCreate(root_ + "bin/Brevant3"))
            return false;
        form.show();
        // Comes after show(), which starts the timer. No events are handled between the two calls,
        // so no tick can slip in.
        form.MainTimer.stop();
        return true;
    }
    // A new message window with an address and the text typed in it.
    static MessageUnit::TMessageForm* WriteMessage(TMainForm& form, const QString& text)
    {
        // The caller has to check for null: no window may have been made.
        MessageUnit::TMessageForm* message = form.NewMessageWindow();
        if (message) {
            message->show();
            message->ToBox->setText(QStringLiteral("someone@example.com"));
            // Inserted rather than set, so that Qt counts the text as an edit.
            message->MsgBox->insertPlainText(text);
        }
        return message;
    }
    // The one message file in the Outbox, or empty.
    static QByteArray OnlyOutboxMessage()
    {
        QByteArrayList files;
        // Two or more files also give the empty result, so a message saved twice fails the tests
        // that read this file.
        return ListFiles(OutBoxFolder + "*.msg", files) == 1 ? OutBoxFolder + files[0] : QByteArray();
    }
    bool hadRuntime_ = false;
    QByteArray oldRuntime_;
};

}  // namespace

TEST_F(MainFormWindow, CreateShowAndCloseOnRequest)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    UserIni->WriteString("Settings", "Caption", "Station");
    // Stored before the form is made, as the placement left by an earlier run would be.
    WriteStoredWindowPlacement("Main Window", wsNormal, {60, 40, 500, 400});
    {
        TMainForm form;
        ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Station"));
        // FormCreate derives the data root from the program path it is given: "bin/Brevant3" below
        // root_ leads to root_ itself, and the folder globals follow from that.
        EXPECT_EQ(InBoxFolder, root_ + "Inbox/");
        form.show();
        EXPECT_TRUE(form.MainTimer.isActive());
        EXPECT_EQ(form.MainTimer.interval(), 10);
        ASSERT_NE(StartupForm, nullptr);
        // The splash sits over the middle of the main window where that now stands (its place
        // comes after the splash showed).
        EXPECT_LE((StartupForm->frameGeometry().center() - form.frameGeometry().center()).manhattanLength(), 2);
        // One tick called by hand, so the result does not depend on how fast the machine is.
        form.MainTimerTimer();  // the splash phase: no first-tick checks yet
        EXPECT_FALSE(form.Timer().FirstTickDone);

        // The form is itself the seams object that other modules write to; text set through this
        // interface must reach the status bar's label.
        TMainWindowSeams& seams = form;
        seams.SetStatusPanel(1, "count");
        EXPECT_EQ(form.StatusPanels[1]->text(), QStringLiteral("count"));

        // One call has to hide the window, raise the closing flag, stop the timer and write the
        // settings, all before it returns.
        form.HandleCloseRequest();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(MainClosing);
        EXPECT_FALSE(form.MainTimer.isActive());
        EXPECT_FALSE(UserIni->ReadString("Settings", "Last Closed", {}).isEmpty());
        // Stored relative to the root, not as the full path that InBoxFolder holds at run time.
        EXPECT_EQ(UserIni->ReadString("Folders", "InBoxFolder", {}), "Inbox/");
    }
    // The global is reset when the form goes out of scope.
    EXPECT_EQ(MainForm, nullptr);
    ReleaseInstance();
}

// The journal entry window open at exit: its author, location and position choice are stored as at
// its own close, without the question for the unsent entry.
TEST_F(MainFormWindow, ExitStoresTheJournalWindowsHeaders)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    UserIni->WriteString("Keelnotes", "SendTo Address", "post@example.org");
    UserIni->WriteString("Keelnotes", "Subject Key", "QMZTbvwk");
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // The command creates the window and sets the global KeelnotesForm, which the following
        // lines fill in.
        form.Command("Keelnotes1")->trigger();
        ASSERT_TRUE(KeelnotesForm);
        KeelnotesForm->AuthorBox->setText(QStringLiteral("Ann"));
        KeelnotesForm->LocationBox->setText(QStringLiteral("Horta"));
        KeelnotesForm->IncludePositionBox->setChecked(true);
        KeelnotesForm->MsgBox->insertPlainText(QStringLiteral("Unsent"));
        form.HandleCloseRequest();
        // Read back with an empty default, so a value that was not written fails. The same goes
        // for the position choice, whose default is false and expected value true.
        EXPECT_EQ(UserIni->ReadString("Keelnotes", "Author", {}), "Ann");
        EXPECT_EQ(UserIni->ReadString("Keelnotes", "Location", {}), "Horta");
        EXPECT_TRUE(UserIni->ReadBool("Keelnotes", "Include Position", false));
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, SaveCommandClosesTheMessageWindowWhenSetTo)
{
    // The main window's Save saves the message window in use; with "Close on Save" it also closes it.
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    for (const bool closeOnSave : {false, true}) {
        SCOPED_TRACE(testing::Message() << "close on save " << closeOnSave);
        UserIni->WriteBool("Setup", "Close on Save", closeOnSave);
        {
            TMainForm form;
            ASSERT_TRUE(ShowWithoutTimer(form));
            // A QPointer turns null when the window is destroyed, so the checks after the command
            // can tell a closed window from a freed one.
            QPointer<MessageUnit::TMessageForm> message = form.NewMessageWindow();
            ASSERT_NE(message, nullptr);
            message->show();
            message->MsgBox->setPlainText(QStringLiteral("Saved text"));
            QApplication::setActiveWindow(message);
            message->MsgBox->setFocus();
            // The form learns of the activation through events, so these are handled before it is
            // asked for its active message window.
            QApplication::processEvents();
            ASSERT_EQ(form.ActiveMessageWindow(), message.data());
            form.Command("Save1")->trigger();
            ASSERT_TRUE(message);  // a closed window goes only when the events are next handled
            // Saving gives a new message its file name, after which it no longer counts as
            // untitled.
            EXPECT_FALSE(message->Model().IsUntitled());
            EXPECT_TRUE(StoredFileExists(message->Model().FileName));
            EXPECT_EQ(message->isVisible(), !closeOnSave);
            if (message)
                message->close();
            form.HandleCloseRequest();
        }
        ReleaseInstance();
    }
}

// File > Exit asks each message being written its save question first: Cancel keeps the program
// running with the text; Yes saves it and the program closes.
TEST_F(MainFormWindow, ExitAsksTheMessageWindowsFirstAndCancelKeepsTheProgram)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    // AskHook returns a reference to a shared hook. The old one is put back at the end, since the
    // replacement refers to local variables of this test.
    const auto savedAsk = MessageUnit::TMessageForm::AskHook();
    int answer = MainAsk::ResultCancel;
    QByteArrayList asked;
    // The answer is captured by reference, so changing it between the two exits changes what the
    // open hook returns.
    MessageUnit::TMessageForm::AskHook() = [&](const QByteArray& text, int, int, int) {
        asked += text;
        return answer;
    };
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        QPointer<MessageUnit::TMessageForm> message = WriteMessage(form, QStringLiteral("Half written"));
        ASSERT_NE(message, nullptr);

        // Answered with Cancel: the closing flag must still be down, or the program would go on as
        // if it were shutting down.
        form.Exit1Click();
        EXPECT_EQ(asked, QByteArrayList{"Save changes to new message?"});
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(MainClosing);
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->MsgBox->toPlainText(), QStringLiteral("Half written"));

        answer = MainAsk::ResultYes;
        asked.clear();
        form.Exit1Click();
        EXPECT_EQ(asked, QByteArrayList{"Save changes to new message?"});  // asked once
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(MainClosing);
        // Yes saves the untitled message as a new file in the Outbox.
        const QByteArray saved = OnlyOutboxMessage();
        EXPECT_TRUE(ReadFileToString(saved).contains("Half written")) << saved.constData();
    }
    MessageUnit::TMessageForm::AskHook() = savedAsk;
    ReleaseInstance();
}

// The session ends (or another copy asks to close) while Exit's save question is open: the
// program closes all the same and the message is saved.
TEST_F(MainFormWindow, SessionEndDuringTheExitQuestionClosesAndSaves)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    const auto savedAsk = MessageUnit::TMessageForm::AskHook();
    // Both ways of being told to close must end alike.
    for (const bool closeRequest : {false, true}) {
        SCOPED_TRACE(closeRequest ? "close request" : "session end");
        // These flags are global and were raised by the pass before.
        SessionEnding = false;
        CloseMessageReceived = false;
        MainClosing = false;
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // Closes the program from inside its own question, the way an event could arrive while the
        // box is open.
        MessageUnit::TMessageForm::AskHook() = [&](const QByteArray& text, int, int, int) {
            if (text.startsWith("Save changes")) {
                if (closeRequest)
                    form.HandleCloseRequest();
                else
                    form.HandleSessionEnd();
            }
            // Cancel would normally keep the program running. Here the close that came in
            // meanwhile has to win over it.
            return int(MainAsk::ResultCancel);  // the question put away
        };
        QPointer<MessageUnit::TMessageForm> message = WriteMessage(form, QStringLiteral("Written at logout"));
        ASSERT_NE(message, nullptr);

        form.Exit1Click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(MainClosing);
        const QByteArray saved = OnlyOutboxMessage();
        EXPECT_TRUE(ReadFileToString(saved).contains("Written at logout")) << saved.constData();
        // Removed so that the next pass again finds exactly one message in the Outbox.
        DeleteStoredFile(saved);
        // The hook refers to this pass's form and loop variable, so it is put back before they go
        // out of scope.
        MessageUnit::TMessageForm::AskHook() = savedAsk;
        ReleaseInstance();
    }
}

TEST_F(MainFormWindow, StoredBarSettingsTakeEffectAtStart)
{
    // A toolbar or status bar the operator hid stays hidden on the next start, and the View menu says so.
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    // The four combinations show that the two settings do not affect each other.
    const struct {
        bool toolBar, statusBar;
    } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "toolbar " << c.toolBar << ", status bar " << c.statusBar);
        // Written before the form is created, because they are to take effect at start.
        UserIni->WriteBool("Display", "ToolBar", c.toolBar);
        UserIni->WriteBool("Display", "StatusBar", c.statusBar);
        {
            TMainForm form;
            ASSERT_TRUE(ShowWithoutTimer(form));
            EXPECT_EQ(form.ToolBar->isVisible(), c.toolBar);
            EXPECT_EQ(form.statusBar()->isVisible(), c.statusBar);
            form.UpdateCommandStates();
            EXPECT_EQ(form.Command("ToolBar1")->isChecked(), c.toolBar);
            EXPECT_EQ(form.Command("StatusBar1")->isChecked(), c.statusBar);
            form.HandleCloseRequest();
        }
        ReleaseInstance();
        // The default is the opposite of the expected value, so only a setting really stored can
        // pass.
        EXPECT_EQ(UserIni->ReadBool("Display", "ToolBar", !c.toolBar), c.toolBar);
    }
}

TEST_F(MainFormWindow, MainCommandsServeTheMessageWindowUsedLast)
{
    // Using the main window's menu or toolbar makes it the active window; its commands still act on
    // the message (or index) window the operator was working in.
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        QApplication::processEvents();
        // Stands in for the operator's click: makes the window active, gives the widget the focus
        // and lets the events through, so that the form notes which window was used.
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
        // Only the main window is active from here on, as when its menu is used, yet the commands
        // must still find the message.
        activate(&form, &form);
        ASSERT_EQ(QApplication::activeWindow(), &form);
        EXPECT_EQ(form.ActiveMessageWindow(), message);
        form.UpdateCommandStates();
        EXPECT_TRUE(form.Command("Save1")->isEnabled());

        // With the index used last there is no message window to act on: ActiveMessageWindow is
        // null, CommandWindow gives the index, and Save is switched off.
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
    // Null is returned when the menu or its submenu is not there; the callers assert on that.
    QMenu* window = form.Menu("&Window");
    if (!window)
        return nullptr;
    // The menu is filled when it is about to show. Sending the signal by hand fills it without
    // opening a popup, and the submenu needs the same in its turn.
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
    // The texts keep their "&" accelerator marks, so the strings compared with them need these
    // too.
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

}  // namespace

// The main window's Paste and Copy act on the box the operator was in, not always on the text.
TEST_F(MainFormWindow, EditButtonsActOnTheFocusedBoxOfTheMessageWindow)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        const auto activate = [](QWidget* window, QWidget* focus) {
            QApplication::setActiveWindow(window);
            focus->setFocus();
            QApplication::processEvents();
        };
        // The body starts with one line, so that a paste into the wrong box would change it.
        MessageUnit::TMessageForm* message = form.NewMessageWindow({"Body line"});
        ASSERT_NE(message, nullptr);
        message->show();
        activate(message, message->ToBox);
        activate(&form, &form);
        ASSERT_EQ(form.ActiveMessageWindow(), message);
        // Put on the clipboard before the command states are refreshed, as it would be when the
        // operator opens the menu.
        QApplication::clipboard()->setText(QStringLiteral("joe@example.com"));
        form.UpdateCommandStates();
        form.Command("Paste1")->trigger();
        EXPECT_EQ(message->ToBox->text(), QStringLiteral("joe@example.com"));
        EXPECT_EQ(message->MsgBox->toPlainText(), QStringLiteral("Body line"));

        message->SubjectBox->setText(QStringLiteral("Subject text"));
        activate(message, message->SubjectBox);
        // Copy works on this selection although the main window has been activated in between.
        message->SubjectBox->selectAll();
        activate(&form, &form);
        form.UpdateCommandStates();
        form.Command("Copy1")->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Subject text"));
        // Without this the close would ask whether to save and block the test.
        message->DontAskSave = true;
        message->close();
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, AutoMenuAndControllerFilesGoWithTheirFiles)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    // The type set here is the first part of the controller file's name: "PTC-IIusb" leads to
    // "PTC-IIusb Startup.txt".
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    ASSERT_TRUE(Write(root_ + "PTC-IIusb Startup.txt", "MYCALL XX1ABC\r\n"));
    struct TCase {
        bool Schedule, Override;
    };
    // The schedule file alone shows the Auto menu and the status command, but the AutoCall command
    // also needs the override, so it is enabled in the third case only.
    for (const TCase c : {TCase{false, false}, TCase{true, false}, TCase{true, true}}) {
        SCOPED_TRACE(testing::Message() << "schedule " << c.Schedule << ", override " << c.Override);
        // Starts from no schedule in each pass; the file is written again only where the case asks
        // for it.
        QFile::remove(AnsiToUnicode(root_ + "Skedfile.txt"));
        if (c.Schedule) {
            ASSERT_TRUE(Write(root_ + "Skedfile.txt", "06:00 08:30 7030.0 Autocall XX1ABC\r\n"));
        }
        UserIni->WriteBool("AutoCall", "Autocall Override", c.Override);
        {
            TMainForm form;
            ASSERT_TRUE(ShowWithoutTimer(form));
            form.UpdateCommandStates();
            ASSERT_NE(form.Menu("&Auto"), nullptr);
            // The visibility of a menu in the menu bar is that of its menuAction(), not of the
            // QMenu widget, which is hidden until it pops up.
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
        ASSERT_TRUE(ShowWithoutTimer(form));
        QMenu* window = form.Menu("&Window");
        ASSERT_NE(window, nullptr);
        // As in OpenFilesMenu, both menus are filled by their aboutToShow signal.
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
        // The schedule is opened in an ordinary message window, recognised by its file name. An
        // entry of the window list that has become null is passed over, since a dynamic_cast of
        // null gives null.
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

// Clearing read-only attributes at start-up: every read-only folder and file below the root gets
// write permission back while the progress window counts them; Cancel stops and reports failure.
TEST_F(MainFormWindow, ClearReadOnlyFixesTheStoreOrStopsOnCancel)
{
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // Two folders and one file, the three items the progress text has to report as fixed.
        const QByteArray folder = root_ + "Locked/";
        const QByteArray file = folder + "Inner/X.msg";
        ASSERT_TRUE(CreateFolderPath(folder + "Inner/"));
        ASSERT_TRUE(Write(file, "x"));
        // The execute bit stays on, because a folder without it could not be entered.
        const auto readOnly = [](const QByteArray& path) {
            return QFile::setPermissions(AnsiToUnicode(path), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        };
        // Looks at the mode bits rather than trying to write, so the result is the same for root,
        // who may write regardless.
        const auto writable = [](const QByteArray& path) {
            return bool(QFileInfo(AnsiToUnicode(path)).permissions() & QFileDevice::WriteOwner);
        };
        ASSERT_TRUE(readOnly(file) && readOnly(folder + "Inner") && readOnly(folder));
        // Should the window wait for the operator, Cancel and then closing it end the wait.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (ClearROStatusForm) {
                ClearROStatusForm->CancelButton->click();
                ClearROStatusForm->close();
            }
        });
        guard.start(5000);

        QString progress;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (ClearROStatusForm)
                progress = ClearROStatusForm->ProgressLabel->text();
        });
        // An interval of zero fires whenever the event loop has nothing else to do, so progress
        // ends up with the last text the window showed before it went.
        watch.start(0);
        EXPECT_TRUE(form.ClearReadOnlyAttributes());
        watch.stop();
        EXPECT_TRUE(writable(folder) && writable(folder + "Inner") && writable(file));
        // Only the end of the text is compared: how many files are checked depends on what else
        // lies below the root.
        EXPECT_TRUE(progress.endsWith(QStringLiteral(" files checked, 3 fixed"))) << progress.toStdString();
        // The progress window is let go through the event loop, so the global is checked after the
        // events have been handled.
        QApplication::processEvents();
        EXPECT_EQ(ClearROStatusForm, nullptr);

        ASSERT_TRUE(readOnly(file));
        // Queued now and run when the clearing first handles events with its window open.
        QTimer::singleShot(0, [] {
            if (ClearROStatusForm)
                ClearROStatusForm->CancelButton->click();
        });
        EXPECT_FALSE(form.ClearReadOnlyAttributes());
        guard.stop();
        // Cancel came before this file was reached, so it has kept its read-only mode.
        EXPECT_FALSE(writable(file));
        ASSERT_TRUE(QFile::setPermissions(AnsiToUnicode(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

namespace {

// Saves a message file, lists it in its folder and opens it in a message window (none when it
// could not be saved).
MessageUnit::TMessageForm* OpenStoredMessage(TMainForm& form, const QByteArray& file, const QByteArrayList& lines)
{
    // Null also stands for a failed save, so the callers assert on it. The list entry is made from
    // the saved message, before the window opens the file by name.
    auto mail = TMail::CreateFromLines(lines);
    if (!mail->SaveAs(file))
        return nullptr;
    UpdateMsgListEntry(*mail);
    mail.reset();  // lets go of the file
    return form.OpenMessageFile(file);
}

// Brings the window to the front with the focus on the widget, as the operator's click would.
void Activate(QWidget* window, QWidget* focus)
{
    QApplication::setActiveWindow(window);
    focus->setFocus();
    // Needed before the caller goes on: the form learns of the change only from these events.
    QApplication::processEvents();
}

// Clicks the button of the next question box (the dialog module's button names).
class TAnswerBoxes
{
public:
    // Make one before triggering the command: the trigger does not return while its box is open,
    // and this timer is what answers it. Set tick to have the box's check box ticked as well.
    explicit TAnswerBoxes(const char* button, bool tick = false)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, button, tick] {
            // No box is open yet, or the last one has been answered: look again at the next tick.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Ticked before the button is clicked, because the click closes the box.
            if (auto* check = modal->findChild<QCheckBox*>(QStringLiteral("NoShowCheck")); check && tick)
                check->setChecked(true);
            // A box without this button is left alone, so a "Yes" and an "OK" helper can be active
            // side by side, each taking the boxes that suit it.
            if (auto* push = modal->findChild<QPushButton*>(QString::fromLatin1(button))) {
                ++Count;
                push->click();
            }
        });
        timer_.start();
    }
    // The number of clicks made. Tests use it to prove that a question came once, or not at all.
    int Count = 0;

private:
    // Goes with the object, so the enclosing scope decides how long boxes are answered.
    QTimer timer_;
};

}  // namespace

// "System settings" waits for the default system's properties window, as a modal window does.
TEST_F(MainFormWindow, SystemSettingsShowTheDefaultSystemModally)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // Shared with the callback, which may still be waiting when this scope is left after a
        // failure.
        auto shown = std::make_shared<QString>();
        WhenReady([] { return QApplication::activeModalWidget() != nullptr; }, [shown] {
            QWidget* modal = QApplication::activeModalWidget();
            // The name is checked before the cast. Another modal window leaves the text empty,
            // which fails the comparison, and is closed all the same so that the trigger below can
            // return.
            if (modal->objectName() == QLatin1String("SystemPropForm"))
                *shown = static_cast<TSystemPropForm*>(modal)->SystemNameBox->text();
            modal->close();
        });
        // Does not return until the callback has closed the modal window.
        form.Command("SystemSettings1")->trigger();
        EXPECT_EQ(*shown, QStringLiteral("Ham"));
        QApplication::processEvents();
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

// Also an archive whose name the code page cannot spell (Cyrillic): it was called no zip archive.
TEST_F(MainFormWindow, ImportOfAnArchiveListsAndExtractsTheChosenArchive)
{
    // An archive made by Info-ZIP: notes.txt, Inbox/ and Inbox/ZIPIMPORT01.msg.
    const QByteArray fixture = QByteArray(BREVANT_TEST_DATA) + "archive/store.zip";
    for (const QString& name : {QStringLiteral("store.zip"), QStringLiteral("\u0410\u0440\u0445\u0438\u0432.zip")}) {
        SCOPED_TRACE(name.toStdString());
        // The archive is picked from outside the data root, as from a download folder.
        QTemporaryDir away;
        ASSERT_TRUE(away.isValid());
        const QString archive = away.path() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFile::copy(AnsiToUnicode(fixture), archive));
        // Removes what the pass before extracted, so the files read at the end come from this
        // archive.
        QFile::remove(AnsiToUnicode(root_ + "notes.txt"));
        QFile::remove(AnsiToUnicode(root_ + "Inbox/ZIPIMPORT01.msg"));
        {
            TMainForm form;
            ASSERT_TRUE(form.FormCreate(root_ + "bin/Brevant3"));
            form.show();
            // The first tick's checks would put their own box up in place of the file dialog (the
            // show starts the timer).
            form.MainTimer.stop();
            // Shared pointers, because the nested callbacks copy their captures and write their
            // results after the block that made them has ended.
            auto memo = std::make_shared<QString>();
            auto result = std::make_shared<QByteArray>();
            // Two waits, one inside the other: the first answers the file dialog and only then
            // starts the second, for the import window. Both are set up before the trigger, which
            // blocks until the import is over.
            WhenReady([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, [=] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                dialog->selectFile(archive);
                // accept() is protected in QFileDialog, so it is called through the base class,
                // where it is public.
                static_cast<QDialog*>(dialog)->accept();
                WhenReady([] { return ImportFilesForm && QApplication::activeModalWidget() == ImportFilesForm; }, [=] {
                    TImportFilesForm* window = ImportFilesForm;
                    *memo = window->Memo1->toPlainText();
                    // Records the closing message instead of showing it, which would open one more
                    // box to answer.
                    window->ShowResult = [=](const QByteArray& text, bool) { *result = text; };
                    // If nothing can be imported the window is closed, so the test fails on its
                    // results instead of waiting for good.
                    if (window->ImportButton->isEnabled())
                        window->ImportButtonClick();
                    else
                        window->close();
                });
            });
            form.Command("Import1")->trigger();
            // The folder's line counts the one file in it, while notes.txt at the top level is
            // listed by name.
            EXPECT_EQ(memo->toUtf8(), "Target Folder: " + root_ + "\n\nFiles:\n  notes.txt\n\nFolders:\n  Inbox  (1 file)");
            EXPECT_EQ(*result, "Extraction finished");
            QByteArray extracted;
            QByteArray notes;
            EXPECT_TRUE(ReadFileToBytes(root_ + "Inbox/ZIPIMPORT01.msg", extracted));
            ASSERT_TRUE(ReadFileToBytes(root_ + "notes.txt", notes));
            EXPECT_EQ(notes, "top file\r\n");
            // Compared byte for byte: line ends and the 8-bit character \xe9 must come out
            // unchanged.
            EXPECT_EQ(extracted, "Mid: ZIPIMPORT01\r\nSubject: from the archive\r\n\r\nBody \xe9\r\n");
            EXPECT_FALSE(QFileInfo::exists(AnsiToUnicode(root_ + "~import.zip"))) << "the copy goes";
            QApplication::processEvents();
            form.HandleCloseRequest();
        }
        ReleaseInstance();
    }
}

TEST_F(MainFormWindow, ModuleCommandsFollowTheModulesModemAndCallsign)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    // One row holds the station's state (modules, modem, callsign), then the expected state of the
    // menu items and the tool button, then the button's hint.
    struct TCase {
        const char* Name;
        std::vector<TModule> Available;
        bool HasModem, Ptc2, ValidCall;
        bool ModulesMenu, Terminal, TerminalEnabled, Fax, HFServerEnabled, Button;
        const char* Hint;
    };
    // Fax needs a PTC-II modem. The terminal is shown with a modem, but enabled only with a valid
    // callsign as well. The HF server needs the callsign and no modem. The button follows what its
    // module shows, not the callsign, so it stays visible in the rows with an invalid one.
    const TCase cases[] = {
        {"fax without a PTC-II", {TModule::Fax}, true, false, true, false, false, false, false, false, false, ""},
        {"fax with a PTC-II", {TModule::Fax}, true, true, true, true, false, false, true, false, false, ""},
        {"terminal without modem", {TModule::Terminal}, false, false, true, true, false, false, false, false, false, ""},
        {"terminal", {TModule::Terminal}, true, false, true, true, true, true, false, false, true,
         "Open the Radio-Terminal Window (F6)"},
        {"terminal, invalid callsign", {TModule::Terminal}, true, false, false, true, true, false, false, false, true,
         "Open the Radio-Terminal Window (F6)"},
        {"packet client", {TModule::PacketClient}, false, false, true, true, false, false, false, false, true,
         "Open the Packet Window (F6)"},
        {"HF server, invalid callsign", {TModule::HFServer}, false, false, false, true, false, false, false, false, true,
         "Open the HF-Server Window (F6)"},
        {"HF server", {TModule::HFServer}, false, false, true, true, false, false, false, true, true,
         "Open the HF-Server Window (F6)"},
    };
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // The loop writes the callsign through this pointer.
        ASSERT_NE(DefaultSystem.load(), nullptr);
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            // Emptied for each row, so that modules made available by the row before do not carry
            // over.
            ModuleFlags = TModuleFlagSet();
            for (TModule module : c.Available)
                Flags(ModuleFlags, module).Available = true;
            // Set straight in the global settings, so no modem has to be attached.
            MainSettings.HasModem = c.HasModem;
            MainSettings.IsPtc2Modem = c.Ptc2;
            // An empty callsign stands for the invalid one.
            DefaultSystem.load()->Callsign = c.ValidCall ? "W1AW" : "";
            form.UpdateCommandStates();
            EXPECT_EQ(form.Menu("Mod&ules")->menuAction()->isVisible(), c.ModulesMenu);
            EXPECT_EQ(form.Command("Terminal1")->isVisible(), c.Terminal);
            EXPECT_EQ(form.Command("Terminal1")->isEnabled(), c.TerminalEnabled);
            // Window > Terminal opens the HF terminal by the same rule, modem or not.
            EXPECT_EQ(form.Command("WindowTerminal1")->isEnabled(),
                      c.ValidCall && Flags(ModuleFlags, TModule::Terminal).Available);
            EXPECT_EQ(form.Command("Fax1")->isVisible(), c.Fax);
            EXPECT_EQ(form.Command("HFServer1")->isEnabled(), c.HFServerEnabled);
            QAction* button = form.Command("TerminalButton");
            EXPECT_EQ(button->isVisible(), c.Button);
            // The hint is compared only where the button is shown.
            if (c.Button) {
                EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.Hint));
            }
            if (!c.ValidCall) {
                // F6 reaches the terminal or server only with a valid callsign.
                button->trigger();
                form.Command("WindowTerminal1")->trigger();
                // Triggering must leave no module window behind, whichever of the two commands was
                // used.
                EXPECT_EQ(form.ModuleWindow(TModule::Terminal), nullptr);
                EXPECT_EQ(form.ModuleWindow(TModule::HFServer), nullptr);
            }
        }
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, WindowAndViewItemsFollowTheStation)
{
    // A system named Ham brings the Winlink-2000 submenu, another name does not. Server mode hides
    // the Keelnotes command and leaves the submenu as it is.
    struct TCase {
        const char* System;
        bool Server;
        bool Winlink, Keelnotes;
    };
    for (const TCase c : {TCase{"Ham", false, true, true}, TCase{"Other", false, false, true},
                          TCase{"Ham", true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.System << (c.Server ? " server" : ""));
        // Both files go first, so that the station has just the one system the case names.
        QFile::remove(AnsiToUnicode(root_ + "System.Ham.ini"));
        QFile::remove(AnsiToUnicode(root_ + "System.Other.ini"));
        ASSERT_TRUE(Write(root_ + "System." + c.System + ".ini",
                          QByteArray("[Settings]\r\n") + (c.Server ? "Server=1\r\n" : "")));
        {
            TMainForm form;
            ASSERT_TRUE(ShowWithoutTimer(form));
            // The mode comes from the "Server=1" line written above.
            EXPECT_EQ(bool(ServerMode), c.Server);
            emit form.Menu("&Window")->aboutToShow();
            EXPECT_EQ(form.Menu("&Window/&Winlink-2000")->menuAction()->isVisible(), c.Winlink);
            EXPECT_EQ(form.Command("Keelnotes1")->isVisible(), c.Keelnotes);
            EXPECT_FALSE(form.Command("IridiumDriver1")->isVisible());  // no Tidewick system
            // No propagation engine here: nothing for the propagation window to show.
            EXPECT_FALSE(form.Command("Propagation1")->isEnabled());
            form.HandleCloseRequest();
        }
        ReleaseInstance();
        // The flag is global and would otherwise stay on for the tests that follow.
        ServerMode = false;
    }
}

TEST_F(MainFormWindow, MessageHeaderFromTheMainWindowFoldsTheHeaderIntoTheText)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        MessageUnit::TMessageForm* message = form.NewMessageWindow({"Body line"});
        ASSERT_NE(message, nullptr);
        message->show();
        message->SubjectBox->setText(QStringLiteral("Header kept"));
        // The message window is used first and the main window second, so the View command has to
        // find the message by itself.
        Activate(message, message->MsgBox);
        Activate(&form, &form);
        ASSERT_EQ(form.ActiveMessageWindow(), message);

        form.UpdateCommandStates();  // as the View menu opens
        form.Command("MessageHeader1")->trigger();
        EXPECT_FALSE(message->HeaderPanelShown);
        EXPECT_FALSE(message->HeaderPanel->isVisible());
        // While the panel is folded, the header stands as plain lines in the text, where it can be
        // edited.
        EXPECT_TRUE(message->MsgBox->toPlainText().contains(QStringLiteral("Subject: Header kept")));
        // Saved while folded, the message keeps its header.
        ASSERT_TRUE(message->SaveMessage());
        EXPECT_TRUE(ReadFileToString(message->Model().FileName).contains("Subject: Header kept"));

        // Refreshed again, because the first trigger changed the state this item shows.
        form.UpdateCommandStates();
        form.Command("MessageHeader1")->trigger();
        EXPECT_TRUE(message->HeaderPanelShown);
        // Unfolding moves the header back: the subject returns to its box and its line leaves the
        // text.
        EXPECT_EQ(message->SubjectBox->text(), QStringLiteral("Header kept"));
        EXPECT_FALSE(message->MsgBox->toPlainText().contains(QStringLiteral("Subject:")));
        message->close();
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, MessageHeaderInTheIndexSetsTheNextMessageWindow)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    // Off, so that a panel which appears further down can only come from the command.
    UserIni->WriteBool("Setup", "Show Header Panel", false);
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        // Opens a new message window, reports whether its header panel is shown, and closes it
        // again without a save question.
        const auto open = [&form] {
            MessageUnit::TMessageForm* message = form.NewMessageWindow({"Body line"});
            const bool shown = message && message->HeaderPanelShown;
            // isHidden() is used because the window itself may not be on screen, where isVisible()
            // would be false for its child widgets in either case.
            EXPECT_EQ(message && !message->HeaderPanel->isHidden(), shown);
            if (message) {
                message->DontAskSave = true;
                message->close();
            }
            return shown;
        };
        // The setting: a new window opens with its header in the text.
        EXPECT_FALSE(open());

        // With the index used last, the command has no message to fold and sets the choice for the
        // next window instead.
        Activate(form.IndexWindow(), form.IndexWindow());
        Activate(&form, &form);
        form.UpdateCommandStates();
        ASSERT_TRUE(form.Command("MessageHeader1")->isEnabled());
        EXPECT_FALSE(form.Command("MessageHeader1")->isChecked());
        form.Command("MessageHeader1")->trigger();
        form.UpdateCommandStates();
        EXPECT_TRUE(form.Command("MessageHeader1")->isChecked());
        EXPECT_TRUE(open());   // the next window only
        EXPECT_FALSE(open());  // then the setting again
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

// The main window's commands act on the index window's selected files as they are: a folder
// name may hold ";" or ",".
TEST_F(MainFormWindow, SelectedFilesOfAFolderWhoseNameHoldsSeparators)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    // Both characters could be taken for a list separator, so a selection joined into one string
    // and split again would give wrong paths.
    const QByteArray folder = root_ + "Odd a;b,c/";
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(folder)));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        TIndexForm* index = form.IndexWindow();
        ASSERT_NE(index, nullptr);
        const QByteArrayList paths{folder + "1_ODD.msg", folder + "2_ODD.msg"};
        // The index needs both: the file on disc and an entry for it in the shared list.
        for (const QByteArray& path : paths) {
            ASSERT_TRUE(Write(path, "Subject: odd\r\n\r\nbody\r\n"));
            SharedMsgList.SetField(MsgListSubject, path, "odd");
        }
        // The index shows the open folders, so the folder is set before the rows are loaded.
        OpenFolders.Assign({folder});
        index->ReloadIndex();
        ASSERT_EQ(index->Rules.Rows.Count(), 2);
        index->Rules.Rows.At(0).Selected = index->Rules.Rows.At(1).Selected = true;
        Activate(index, index);
        Activate(&form, &form);
        QByteArrayList selected = form.SelectedFiles();
        // The order of the rows is not tested here, so the paths are sorted before the comparison.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, paths);
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, ForwardFromAMessageWindowFollowsItsHeaderPanel)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        for (const bool panel : {true, false}) {
            SCOPED_TRACE(panel);
            MessageUnit::TMessageForm* message =
                OpenStoredMessage(form, InBoxFolder + (panel ? "F_shown.msg" : "F_hidden.msg"),
                                  {"X-Type: Email; InMail", "From: a@example.com", "To: W1AW", "Subject: Passed on",
                                   QByteArray(), "Body"});
            ASSERT_NE(message, nullptr);
            // The window opens with the panel shown, so one toggle hides it.
            if (!panel)
                message->ToggleHeaderPanel();
            Activate(message, message->MsgBox);
            Activate(&form, &form);
            form.UpdateCommandStates();
            form.Command("Forward1")->trigger();
            QApplication::processEvents();
            // Finds the forwarded message by its being untitled: the one it was made from has a
            // file name.
            MessageUnit::TMessageForm* forward = nullptr;
            for (const QPointer<QWidget>& w : form.ProgramWindows())
                if (auto* m = dynamic_cast<MessageUnit::TMessageForm*>(w.data()); m && m->Model().IsUntitled())
                    forward = m;
            ASSERT_NE(forward, nullptr);
            // The new window takes over the state of the window it was forwarded from.
            EXPECT_EQ(forward->HeaderPanelShown, panel);
            forward->DontAskSave = true;
            forward->close();
            QApplication::processEvents();
        }
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, ChangePostingAndUnpostOnlyForAPostedMessage)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        // The status also goes into the file name, giving P_Posted1.msg, P_Sent1.msg and P_1.msg.
        // Posting is open to all three, while changing the posting and unposting need a message
        // that is posted.
        for (const QByteArray& status : {QByteArray("Posted"), QByteArray("Sent"), QByteArray()}) {
            SCOPED_TRACE(status.constData());
            MessageUnit::TMessageForm* message =
                OpenStoredMessage(form, OutBoxFolder + "P_" + status + "1.msg",
                                  {"X-Type: Email; OutMail", "To: a@example.com", "Subject: s", "X-Status: " + status,
                                   QByteArray(), "Body"});
            ASSERT_NE(message, nullptr);
            Activate(message, message->MsgBox);
            Activate(&form, &form);
            form.UpdateCommandStates();
            EXPECT_TRUE(form.Command("Post1")->isEnabled());
            EXPECT_EQ(form.Command("ChangePosting1")->isEnabled(), status == "Posted");
            EXPECT_EQ(form.Command("Unpost1")->isEnabled(), status == "Posted");
            message->close();
            QApplication::processEvents();
        }
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

TEST_F(MainFormWindow, IndexButtonAsksOnceWhetherToCloseTheMessageWindow)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        form.ShowIndexWindow();
        QAction* button = form.Command("IndexButton");
        // Opens a message and then activates the main window, which is the state in which the
        // operator presses the index button.
        const auto openMessage = [&form] {
            QPointer<MessageUnit::TMessageForm> message = form.NewMessageWindow();
            message->show();
            Activate(message, message->MsgBox);
            Activate(&form, &form);
            form.UpdateCommandStates();
            return message;
        };
        // Asked: "No" leaves the window open behind the index.
        QPointer<MessageUnit::TMessageForm> message = openMessage();
        EXPECT_TRUE(button->isEnabled());
        {
            // Lives only in this block, so the helper cannot answer a question that belongs to a
            // later step.
            TAnswerBoxes answer("No");
            button->trigger();
            EXPECT_EQ(answer.Count, 1);
        }
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->isVisible());
        EXPECT_TRUE(form.IndexWindow()->isVisible());
        // A plain "No" applies to this one time and is not kept as the setting.
        EXPECT_FALSE(MainSettings.IndexShowClose);
        // "Yes" with the stop-asking box closes it, and later ones without asking.
        Activate(message, message->MsgBox);
        Activate(&form, &form);
        {
            TAnswerBoxes answer("Yes", true);
            button->trigger();
            EXPECT_EQ(answer.Count, 1);
        }
        QApplication::processEvents();
        // Either outcome will do: the window is already freed, or it is hidden and waiting to be.
        EXPECT_TRUE(!message || !message->isVisible());
        // The first flag records that the question is settled, the second holds the answer.
        // Together they make the next press close the window without a box.
        EXPECT_TRUE(MainSettings.IndexShowQuery);
        EXPECT_TRUE(MainSettings.IndexShowClose);
        message = openMessage();
        {
            // Present although no box is expected: if one came up, it would be answered and
            // counted instead of blocking the test.
            TAnswerBoxes answer("Yes");
            button->trigger();
            EXPECT_EQ(answer.Count, 0);
        }
        QApplication::processEvents();
        EXPECT_TRUE(!message || !message->isVisible());
        // In the index itself there is nothing to leave.
        Activate(form.IndexWindow(), form.IndexWindow());
        Activate(&form, &form);
        form.UpdateCommandStates();
        // The button leaves a message window for the index, so with the index in use it is off.
        EXPECT_FALSE(button->isEnabled());
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

// A module window closed from its own window is freed: the menu opens a new, working window, and
// shutdown does not wait for one left behind.
TEST_F(MainFormWindow, ClosedModuleWindowsAreFreedAndOpenAgain)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    const struct {
        const char* Command;
        TModule Module;
    } cases[] = {
        {"Fax1", TModule::Fax},                    // no modem here: it says so and closes
        {"MailClient1", TModule::MailClient},
        {"MailServer1", TModule::MailServer},
        {"TelnetClient1", TModule::TelnetClient},
        {"TelnetServer1", TModule::TelnetServer},
        {"PacketClient1", TModule::PacketClient},
        {"PacketServer1", TModule::PacketServer},
        {"PositionReport1", TModule::PositionReport},
    };
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        // Set after the form is created and before the refresh, so that the commands in the table
        // can be used.
        for (const auto& c : cases)
            Flags(ModuleFlags, c.Module).Available = true;
        MainSettings.HasModem = MainSettings.IsPtc2Modem = true;
        form.UpdateCommandStates();
        // processEvents does not deliver deferred deletions here, so they are sent explicitly.
        // Several rounds are made because closing a window can post further events.
        const auto settle = [] {
            for (int i = 0; i < 5; ++i) {
                QApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Command);
            // Either kind of box may come up when a module opens or closes.
            TAnswerBoxes yes("Yes"), ok("OK");
            form.Command(c.Command)->trigger();
            settle();
            // Null for a module that has already closed itself, as Fax does without a modem.
            QPointer<QWidget> first = form.ModuleWindow(c.Module);
            if (first)
                first->close();
            settle();
            EXPECT_EQ(first, nullptr);
            // Both must be gone: the window object and the form's own record of it.
            EXPECT_EQ(form.ModuleWindow(c.Module), nullptr);
            form.Command(c.Command)->trigger();
            settle();
            EXPECT_TRUE(!form.ModuleWindow(c.Module) || form.ModuleWindow(c.Module) != first);
        }
        TAnswerBoxes yes("Yes"), ok("OK");
        // The helpers above stay active through this call, in case a window still open asks
        // something on closing.
        form.HandleCloseRequest();
        settle();
    }
    EXPECT_FALSE(LogText().contains("Timeout waiting for fors to be freed"));
    ReleaseInstance();
}

// Export Addresses writes the file under the name chosen in the dialog; a name the code page cannot
// spell is refused with a box, not written as another file ("?" for each letter it lacks), and a
// full disk is reported.
TEST_F(MainFormWindow, ExportAddressesWritesTheChosenFile)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\n"));
    // The literal is split after \xA6 because a hex escape takes in as many hex digits as follow,
    // and the "a" of "anna" is one.
    ASSERT_TRUE(Write(root_ + AddressBookFileName, "Anna Berg=\xA6" "anna@example.org\r\n"));
    LoadAddressBook();  // another test may have loaded its own
    QTemporaryDir away;
    ASSERT_TRUE(away.isValid());
    ASSERT_TRUE(QDir(away.path()).mkdir(QStringLiteral("full")));
    // The path in the code page's bytes, where the accented letter is \xe9. This is the form in
    // which the setting is stored.
    const QByteArray stored = UnicodeToAnsi(away.path()) + "/Book \xe9.csv";
    const struct {
        QString Name;
        bool Written;
    } cases[] = {{QStringLiteral("Book \u00e9.csv"), true},
                 {QStringLiteral("\u0410\u0434\u0440\u0435\u0441.csv"), false},
                 {QStringLiteral("full/Book.csv"), false}};
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name.toStdString());
            const QString target = away.path() + QLatin1Char('/') + c.Name;
            // Set up before the command, whose file dialog blocks until this callback accepts it.
            WhenReady([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }, [=] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                dialog->selectFile(target);
                static_cast<QDialog*>(dialog)->accept();
            });
            TAnswerBoxes ok("OK");
            // Covers only paths that begin with the "full" folder, so it makes no difference to
            // the first two names.
            SetFileWriteFault(UnicodeToAnsi(away.path()) + "/full/", ENOSPC);
            form.Command("ExportAddresses1")->trigger();
            SetFileWriteFault(QByteArray(), 0);
            // A box appears only on failure; a successful export is silent.
            EXPECT_EQ(ok.Count, c.Written ? 0 : 1);
            EXPECT_EQ(QFileInfo::exists(target), c.Written);
            // Just the one good file. A file written under a name with "?" in it would be listed
            // here as well.
            EXPECT_EQ(QDir(away.path()).entryList(QDir::Files), QStringList{cases[0].Name});
            if (c.Written) {
                QByteArray text;
                ASSERT_TRUE(ReadFileToBytes(UnicodeToAnsi(target), text));
                EXPECT_EQ(text, "Name,E-mail Address\r\n\"Anna Berg\",anna@example.org\r\n");
            }
            EXPECT_EQ(UserIni->ReadString("Folders", "Address Export File", {}), stored);
        }
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

// Dumb Terminal and Update Modem Firmware need the modem's port: the terminal window in the way is
// closed when the operator says Yes, and the window asked for then opens.
TEST_F(MainFormWindow, PortWindowsOpenOnceTheTerminalIsClosed)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    // The loop driver takes the place of a real modem, so the terminal can open its port on a
    // machine without one.
    CommonIni->WriteString("Hardware", "DecoderType", "Local Loop");
    CommonIni->WriteString("Hardware", "Local Loop Port", "U9999");
    UserIni->WriteString(LocalLoopSection, LocalLoopFileKey, root_ + "LocalLoop.txt");
    // Installed before the form is created, so that the driver type named in the settings can be
    // made when the terminal opens.
    InstallLoopDriverCreators();
    InstallRadioControlThread();
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        Flags(ModuleFlags, TModule::Terminal).Available = true;
        MainSettings.HasModem = true;
        ASSERT_NE(DefaultSystem.load(), nullptr);
        DefaultSystem.load()->Callsign = "W1AW";
        form.UpdateCommandStates();
        // Lets closed windows really be deleted, as in the module window test, because the checks
        // below look for null globals.
        const auto settle = [] {
            for (int i = 0; i < 5; ++i) {
                QApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        for (const char* command : {"DumbTerminal1", "UpdateFirmware1"}) {
            SCOPED_TRACE(command);
            TAnswerBoxes ok("OK");
            form.Command("Terminal1")->trigger();
            ASSERT_NE(TerminalForm, nullptr);
            // A question from the terminal itself would mean that it failed to start. It fails the
            // test but is answered, so that the run goes on.
            TerminalForm->Ask = [](const QByteArray& text, int) {
                ADD_FAILURE() << text.constData();
                return int(QMessageBox::Ok);
            };
            settle();
            ASSERT_NE(TerminalForm, nullptr);
            {
                // Made just for this command, so the count covers the one question whether to
                // close the terminal.
                TAnswerBoxes yes("Yes");
                form.Command(command)->trigger();
                EXPECT_EQ(yes.Count, 1);
            }
            settle();
            // The terminal has to be gone, not just hidden, since it holds the port the new window
            // needs.
            EXPECT_EQ(TerminalForm, nullptr);
            // The command decides which of the two globals should now be set; the cast gives both
            // branches one type.
            QWidget* opened = qstrcmp(command, "DumbTerminal1") == 0 ? static_cast<QWidget*>(DumbTermForm)
                                                                    : static_cast<QWidget*>(UpdateForm);
            ASSERT_NE(opened, nullptr);
            EXPECT_TRUE(opened->isVisible());
            // Closed again so that the port is free when the next pass opens the terminal.
            opened->close();
            settle();
        }
        TAnswerBoxes yes("Yes"), ok("OK");
        form.HandleCloseRequest();
        settle();
    }
    ReleaseInstance();
}

// Make Frequency List from a message window: a bulletin pasted into a new message is saved, the
// window closes and the list window takes its text.
TEST_F(MainFormWindow, MakeFrequencyListTakesTheMessageWindowsBulletin)
{
    ASSERT_TRUE(Write(root_ + "System.Ham.ini", "[System]\r\nName=Ham\r\nCallsign=W1AW\r\n"));
    {
        TMainForm form;
        ASSERT_TRUE(ShowWithoutTimer(form));
        QPointer<MessageUnit::TMessageForm> message = form.NewMessageWindow();
        ASSERT_NE(message, nullptr);
        message->show();
        // Not saved by the test: the command has to save the text itself before it can use it.
        message->MsgBox->setPlainText(QStringLiteral("W1AW 7030.0 Pactor bulletin line"));
        Activate(message, message->MsgBox);
        Activate(&form, &form);
        form.UpdateCommandStates();
        // The command is offered because a message window was the one used last.
        ASSERT_TRUE(form.Command("MakeFrequencyList1")->isVisible());
        {
            TAnswerBoxes ok("OK");
            form.Command("MakeFrequencyList1")->trigger();
            EXPECT_EQ(ok.Count, 0) << "no box: the window's text is the bulletin";
        }
        QApplication::processEvents();
        EXPECT_TRUE(!message || !message->isVisible());
        // Exactly one file: the bulletin has been saved once.
        EXPECT_EQ(QDir(AnsiToUnicode(OutBoxFolder)).entryList({QStringLiteral("*.msg")}, QDir::Files).size(), 1);
        ASSERT_NE(FreqListForm, nullptr);
        EXPECT_TRUE(FreqListForm->Text().contains("W1AW 7030.0 Pactor bulletin line")) << FreqListForm->Text().constData();
        // Set before the close, which would otherwise ask about the list.
        FreqListForm->DontAsk = true;
        FreqListForm->close();
        TAnswerBoxes yes("Yes"), ok("OK");
        form.HandleCloseRequest();
    }
    ReleaseInstance();
}

// The telnet client window drawn offscreen: the boxes follow the rules, the engine's display lines
// reach the echo pane, typed text reaches the keyboard pane, and closing saves the settings.

#include "TelnetClientForm.h"

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SessionEngine.h"
#include "SessionPanel.h"
#include "SettingsStores.h"
#include "SystemsList.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Drives the real telnet client window against settings kept in a temporary folder. SetUp points
// the three global root folders there, builds the settings stores and the systems list, and writes
// one system with two stations. The tests then create the form, so whatever it reads at
// construction has to be written before that. They work its controls and check the result in the
// core, the session engine or the ini settings. TearDown takes everything apart in reverse order.
class TelnetClientWindowFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Widgets need a full QApplication. The cast also fails for a plain QCoreApplication, so
        // that case skips as well.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        saved_[0] = UserRootPath;
        saved_[1] = DataRootFolder;
        saved_[2] = CommonRootPath;
        // The roots are globals shared with other tests, so the old values are kept for TearDown.
        // They change before the stores and the list are built.
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // ReadFromIni below names this file without a folder, so it must already exist under the
        // new roots.
        ASSERT_TRUE(WriteStringToFile(root_ + "System.Tidewick.ini", "[Settings]\r\nCallsign=Q2DEF\r\n", false));
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System.Tidewick.ini", "Tidewick");
        systems_->List().Add(std::move(entry));
        UserIni->WriteString("Telnet2 Client", "Tidewick Station List", "TWKA,TWKB");
        UserIni->WriteString("Telnet2 Client", "Tidewick.TWKA Host", "192.0.2.1");
        UserIni->WriteString("Telnet2 Client", "Tidewick.TWKB Host", "192.0.2.2");
        // The second station is selected, so a box that merely fell back to its first entry would
        // show TWKA and fail the check.
        UserIni->WriteString("Telnet2 Client", "Tidewick Selected Station", "TWKB");
    }
    void TearDown() override
    {
        // The pointer is null when the window has already deleted itself, and deleting null does
        // nothing. A form left over goes before the list and the stores.
        delete form_.data();
        systems_.reset();
        stores_.reset();
        UserRootPath = saved_[0];
        DataRootFolder = saved_[1];
        CommonRootPath = saved_[2];
    }
    static TTelnetClientLinks NoLinks()
    {
        TTelnetClientLinks links;
        // Reports that no dialling was started and never calls the callback it is given.
        links.StartDial = [](const std::function<void()>&, const QByteArray&, const QByteArray&, const QByteArray&,
                             const QByteArray&, const QByteArray&) { return false; };
        return links;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray saved_[3];
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
    QPointer<TTelnetClientForm> form_;
};

}  // namespace

TEST_F(TelnetClientWindowFormTest, ControlsPanesAndClose)
{
    form_ = new TTelnetClientForm(nullptr, false, false, NoLinks());
    form_->show();
    EXPECT_FALSE(form_->SystemBox->isVisible()) << "one system: the box is hidden";
    EXPECT_EQ(form_->StationBox->count(), 2);
    EXPECT_EQ(form_->StationBox->currentText(), QStringLiteral("TWKB"));
    EXPECT_EQ(form_->NetworkConnectionBox->count(), 2);  // "Iridium GO!" and "Optimizer"
    // Moves from TWKB (index 1) to TWKA (index 0). The change signal runs synchronously, so host
    // and stored selection can be checked without processing events.
    form_->StationBox->setCurrentIndex(0);
    EXPECT_EQ(form_->Core().Host, "192.0.2.1");
    EXPECT_EQ(UserIni->ReadString("Telnet2 Client", "Tidewick Selected Station", {}), "TWKA");

    // Auto-check: the close button turns into "Hide" and the next check is shown.
    form_->AutoBox->click();
    EXPECT_EQ(form_->CloseButton->text(), QStringLiteral("Hide"));
    EXPECT_TRUE(form_->CheckLabel->text().startsWith(QStringLiteral("Next: ")));

    // Display lines reach the echo pane; keys reach the keyboard pane.
    TSessionEngine& engine = form_->Core().Session();
    engine.ShowLinkMessage("Link up here\r\n");
    // The message gets from the engine to the pane only while events are processed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form_->Session->EchoBox->toPlainText().contains(QStringLiteral("Link up here")));
    form_->Session->KeyboardBox->TypeText("abc");
    EXPECT_EQ(engine.Keyboard().Text, "abc");
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so "abc" is already "ab" on the next line.
    QCoreApplication::sendEvent(form_->Session->KeyboardBox, &backspace);
    EXPECT_EQ(engine.Keyboard().Text, "ab");

    // Closing with auto-check on asks; Yes closes and stores the settings.
    QByteArray asked;
    // Answers in place of a message box, which would block the test, and keeps the question for
    // the check below.
    form_->Ask = [&](QWidget*, const QByteArray& text) {
        asked = text;
        return int(mrYes);
    };
    form_->close();
    EXPECT_TRUE(asked.startsWith("Telnet's Auto-check is enabled"));
    // Closing only posts the deletion. No event loop runs here to carry it out, so it is delivered
    // by hand, and the QPointer then turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form_);
    EXPECT_EQ(TelnetClientForm, nullptr);
    EXPECT_TRUE(UserIni->ReadBool("Telnet2 Client", "Auto Check", false));
}

// The Control menu connects and disconnects as the window's buttons do.
TEST_F(TelnetClientWindowFormTest, ControlMenuConnectsAndDisconnects)
{
    QTcpServer peer;
    // With no port given the system picks a free one, which the station's settings take over
    // below.
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    UserIni->WriteString("Telnet2 Client", "Tidewick.TWKB Host", "127.0.0.1");
    UserIni->WriteString("Telnet2 Client", "Tidewick.TWKB Port", QByteArray::number(peer.serverPort()));
    form_ = new TTelnetClientForm(nullptr, false, false, NoLinks());
    form_->show();
    QMenu* control = nullptr;
    for (QAction* item : form_->menuBar()->actions())
        if (item->text() == QStringLiteral("&Control"))
            control = item->menu();
    ASSERT_NE(control, nullptr);
    auto item = [control](const char* caption) -> QAction* {
        // The menu is never opened on screen, so its signal is emitted by hand to bring the
        // entries up to date. Callers look an item up again after each step instead of keeping the
        // pointer.
        emit control->aboutToShow();
        for (QAction* action : control->actions())
            if (action->text() == QLatin1StringView(caption))
                return action;
        return nullptr;
    };
    ASSERT_NE(item("&Connect"), nullptr);
    ASSERT_TRUE(item("&Connect")->isEnabled());
    item("&Connect")->trigger();
    EXPECT_TRUE(form_->Core().SessionActive);
    EXPECT_TRUE(form_->ConnectButton->isChecked());
    QDeadlineTimer deadline(10000);
    // Waits in slices of 20 ms, for 10 s at most.
    while (!peer.hasPendingConnections() && !deadline.hasExpired())
        peer.waitForNewConnection(20);
    ASSERT_TRUE(peer.hasPendingConnections()) << "the menu's connect reached no station";
    // The socket belongs to the server and is deleted with it.
    QTcpSocket* link = peer.nextPendingConnection();
    EXPECT_FALSE(item("&Connect")->isEnabled());
    ASSERT_NE(item("&Disconnect"), nullptr);
    ASSERT_TRUE(item("&Disconnect")->isEnabled());
    item("&Disconnect")->trigger();
    deadline.setRemainingTime(10000);
    while (link->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        link->waitForDisconnected(20);
    EXPECT_EQ(link->state(), QAbstractSocket::UnconnectedState) << "the menu's disconnect kept the link";
    deadline.setRemainingTime(10000);
    while (form_->Core().SessionActive && !deadline.hasExpired()) {
        // The peer seeing the close is not enough: the test has to run the core's ticks itself
        // until the session is no longer active.
        form_->Core().Tick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(form_->Core().SessionActive);
    EXPECT_FALSE(form_->ConnectButton->isChecked());
}

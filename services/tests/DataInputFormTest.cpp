/*
 * Drives the data input window, the position window and their port dialogs as an operator would,
 * and feeds them through loopback sockets, replaced modem functions or a replay file. Received
 * data passes through the window's reader into its boxes, and from there to the averages, the
 * position window and the re-broadcast clients; the tests call Tick themselves to move it along.
 * Settings go to a temporary file, which must be in place before a window is built, because the
 * constructor reads it. The windows and several switches are globals shared by the tests, so a
 * test deletes its windows and resets the switches before it ends. Without a QApplication the
 * tests are skipped.
 */
#include "DataInputForm.h"
#include "DataPortDialogs.h"
#include "FileIO.h"
#include "GpsdClient.h"
#include "NmeaFields.h"
#include "NmeaSeams.h"
#include "RunState.h"
#include "IniFile2.h"
#include "PositionForm.h"
#include "PositionSettings.h"
#include "RockwellTestSupport.h"
#include "SettingsStores.h"
#include "SignalWait.h"

#include <QApplication>
#include <QFile>
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "NumberText.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

// Points the settings at a test's own file while it runs.
class ScopedDataInputIni
{
public:
    // Windows read and write through the global pointer, so this object must be created before
    // them and outlive them. The earlier pointer comes back at the end.
    explicit ScopedDataInputIni(TIniFile2* ini) : saved_(UserIni) { UserIni = ini; }
    ~ScopedDataInputIni() { UserIni = saved_; }
    // A copy would restore the pointer early, while the test still relies on its own file.
    ScopedDataInputIni(const ScopedDataInputIni&) = delete;
    ScopedDataInputIni& operator=(const ScopedDataInputIni&) = delete;

private:
    TIniFile2* saved_;
};

bool DataInputHasApp()
{
    // Widgets need a QApplication; a plain QCoreApplication is not enough, and the cast gives null
    // for it as well as for no application at all.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

quint16 DataInputFreePort()
{
    // Port 0 lets the system pick a free one. The probe closes when the function returns, so the
    // number can be opened by the caller but is not reserved; use it soon.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A loopback UDP port nobody listens on (0 when none could be had).
quint16 DataInputFreeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : quint16(0);
}

// A position window that switched data input on, its window reading all sentences from a UDP port.
TDataInputForm* DataInputFromPositionWindow(quint16 port)
{
    // Kept in the global pointer because the data input window and the tests look for the position
    // window there.
    PositionForm = new TPositionForm(nullptr);
    // An empty hook takes the place of storing, so positions from the test go nowhere.
    PositionForm->StoreHook = [](const QByteArray&, const QByteArray&, TDateTime, const QByteArray&,
                                 const QByteArray&) {};
    // Setting the box from code sends no clicked signal, so the click handler has to be called by
    // hand. The same pair of calls appears throughout these tests.
    PositionForm->DataInputEnabledBox->setChecked(true);
    PositionForm->DataInputEnabledBoxClick();
    // The click is what creates the data input window. If it did not, the function returns null,
    // and callers check for that.
    if (DataInputForm)
        DataInputForm->ApplyPortSettings("U" + QByteArray::number(port) + ";<all>");
    return DataInputForm.data();
}

// A fix from gpsd reaches the data input window, the position window's stored position and a
// re-broadcast TCP client (the sentence and the $PC GLL sentence).
TEST(DataInputFormTest, GpsdFixesReachThePositionWindowAndTheBroadcastClients)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    QTcpServer gpsd;
    ASSERT_TRUE(gpsd.listen(QHostAddress::LocalHost, 0));
    // Written before the window exists, so that the window connects to the test's own server.
    ini.WriteString(DataInputSection, "GPSD Address", "127.0.0.1:" + QByteArray::number(gpsd.serverPort()));

    // The current position is shared state; one left by an earlier test could pass for the fix
    // expected here.
    ClearCurrentPosition();
    PositionForm = new TPositionForm(nullptr);
    int stored = 0;
    // Adds one for a call that has a time and nothing for a call without, so the count shows that
    // a real fix was stored.
    PositionForm->StoreHook = [&stored](const QByteArray&, const QByteArray&, TDateTime time, const QByteArray&,
                                        const QByteArray&) { stored += time != 0; };
    PositionForm->DataInputEnabledBox->setChecked(true);
    PositionForm->DataInputEnabledBoxClick();
    ASSERT_TRUE(DataInputForm);
    TDataInputForm* form = DataInputForm.data();

    form->BroadcastSettings.Tcp = true;
    // The port is given as text, as it would stand in the settings.
    form->BroadcastSettings.TcpPort = QByteArray::number(DataInputFreePort());
    form->DataBroadcastEnabled->setChecked(true);
    form->ApplyBroadcastSettings();
    ASSERT_TRUE(form->Broadcaster->TcpActive());
    QTcpSocket listener;
    listener.connectToHost(QHostAddress::LocalHost, form->Broadcaster->TcpPort());
    // The broadcaster must know its client before the first fix arrives, or the sentence looked
    // for below could go out to nobody.
    ASSERT_TRUE(WaitUntil([&] { return form->Broadcaster->ConnectionNames().size() == 1; }, 5000));

    form->GpsdEnabledBox->setChecked(true);
    form->GpsdEnabledClick();
    EXPECT_TRUE(form->IsInputActive());
    // The window is the client here and the test plays gpsd, so the fix can be written only once
    // the window has connected.
    ASSERT_TRUE(WaitUntil([&] { return gpsd.hasPendingConnections(); }, 5000));
    QTcpSocket* peer = gpsd.nextPendingConnection();
    // A gpsd report is one line of JSON, and the line break completes it. gpsd gives speed in
    // metres per second: 11.524 m/s is 22.40 knots in the sentence checked below.
    peer->write(R"({"class":"TPV","mode":3,"time":"2024-05-10T11:59:58.050Z","lat":48.1173,"lon":11.516667,"track":84.4,"speed":11.524})" "\n");
    QByteArray received;
    ASSERT_TRUE(WaitUntil([&] {
        form->Tick();
        // A TCP stream may arrive in pieces, so the parts are collected until the last expected
        // sentence is in.
        received += listener.readAll();
        return !form->InputLatitude->text().isEmpty() && received.contains("$PCGLL");
    }, 5000));
    // 0.1173 degrees * 60 = 7.038 minutes. The box cuts this to 07.03 and does not round it to
    // 07.04, while the sentences keep the further digits.
    EXPECT_EQ(form->InputLatitude->text(), QStringLiteral("48°07.03'N"));
    EXPECT_EQ(PositionForm->LatBox->text().isEmpty(), false);
    EXPECT_GT(stored, 0);
    // Built from the report: 11:59:58.050 becomes 115958.05, 10 May 2024 becomes 100524, and
    // 11.516667 degrees becomes 01131.0000.
    EXPECT_TRUE(received.startsWith("$GPRMC,115958.05,A,4807.0380,N,01131.0000,E,22.40,84.4,100524,,,A*"))
        << received.constData();
    // The line break in front shows that this sentence follows a complete one. It has three
    // decimals of the minutes and no checksum.
    EXPECT_TRUE(received.contains("\r\n$PCGLL,4807.038,N,01131.000,E,115958.050\r\n")) << received.constData();

    form->GpsdEnabledBox->setChecked(false);
    form->GpsdEnabledClick();
    EXPECT_FALSE(form->Gpsd->Running());
    // The default is true, so false can come only from a stored value.
    EXPECT_FALSE(ini.ReadBool(DataInputSection, "GPSD Enabled", true));
    delete PositionForm.data();
    delete DataInputForm.data();
}

// A port that shows the Earthmate handshake and then speaks Rockwell binary fills the boxes, and the
// re-broadcast TCP clients get a "$PC" GLL sentence for each fix.
TEST(DataInputFormTest, RockwellBinaryGpsOnAPort)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    // This window is not put into the global pointer, so the test frees it through its own one.
    auto* form = new TDataInputForm(nullptr);

    form->BroadcastSettings.Tcp = true;
    form->BroadcastSettings.TcpPort = QByteArray::number(DataInputFreePort());
    form->DataBroadcastEnabled->setChecked(true);
    form->ApplyBroadcastSettings();
    ASSERT_TRUE(form->Broadcaster->TcpActive());
    QTcpSocket listener;
    listener.connectToHost(QHostAddress::LocalHost, form->Broadcaster->TcpPort());
    ASSERT_TRUE(WaitUntil([&] { return form->Broadcaster->ConnectionNames().size() == 1; }, 5000));

    const quint16 port = DataInputFreeUdpPort();
    ASSERT_NE(port, 0);
    // The ports are set first, since switching the input on opens the ports that are listed at
    // that moment.
    form->Inputs.SetPortList("U" + QByteArray::number(port) + ";<all>");
    form->NMEAenabledBox->setChecked(true);
    // The box can be unticked again when opening fails, which is why its state is checked after
    // the call.
    form->NmeaEnabledClick(true);
    ASSERT_TRUE(form->NMEAenabledBox->isChecked());

    const double latitude = 48 + 7.03 / 60, longitude = 11 + 31.0 / 60;
    QUdpSocket gps;
    // Handshake and binary message travel in one datagram, so the reader has to change its format
    // in the middle of the data it was given. The port is already open, so sending once is enough.
    gps.writeDatagram(QByteArray("EARTHA\r") + RwMessage(1000, RwNavData(latitude, longitude, 1000, 1571)),
                      QHostAddress::LocalHost, port);
    QByteArray received;
    ASSERT_TRUE(WaitUntil([&] {
        form->Tick();
        received += listener.readAll();
        return !form->InputLatitude->text().isEmpty() && received.contains("$PCGLL");
    }, 5000)) << received.constData();
    // 7.03 minutes were sent, and converting to degrees and back must not turn them into 07.02.
    EXPECT_EQ(form->InputLatitude->text(), QStringLiteral("48°07.03'N"));
    EXPECT_EQ(form->InputLongitude->text(), QStringLiteral("011°31.00'E"));
    // A binary fix has no sentence name of its own, so the reader records this word as its source.
    EXPECT_EQ(form->Reader.Data.LastFixSentence, QByteArray("Rockwell"));
    EXPECT_TRUE(received.contains("$PCGLL,4807.030,N,01131.000,E,123519.000\r\n")) << received.constData();

    delete form;
}

// OK in the port settings dialog with the input off: the new ports are opened and the box ticked.
TEST(DataInputFormTest, PortSettingsSwitchTheInputOn)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    auto* form = new TDataInputForm(nullptr);
    // The point of the test is the change from off to on, so it has to start from off.
    ASSERT_FALSE(form->NMEAenabledBox->isChecked());
    const quint16 port = DataInputFreeUdpPort();
    ASSERT_NE(port, 0);
    form->ApplyPortSettings("U" + QByteArray::number(port) + ";<all>");
    EXPECT_TRUE(form->NMEAenabledBox->isChecked());
    // A ticked box alone would not prove that the port was opened; the status text does.
    EXPECT_TRUE(form->PortStatusLabel->text().contains(QStringLiteral("open"))) << form->PortStatusLabel->text().toStdString();
    delete form;
}

// A closed window is freed, so the next opening (menu or position window) gets a running window
// with the saved ports, input switch and averaging period, not the stopped one.
TEST(DataInputFormTest, ClosedWindowIsFreedAndTheNextOneReadsAgain)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    const quint16 port = DataInputFreeUdpPort();
    ASSERT_NE(port, 0);
    const QByteArray ports = "U" + QByteArray::number(port) + ";RMC";

    // The global pointer is used because the test watches it become null when the window is freed.
    DataInputForm = new TDataInputForm(nullptr);
    DataInputForm->ApplyPortSettings(ports);
    DataInputForm->AvgPerBox->setText(QStringLiteral("5"));
    ASSERT_TRUE(DataInputForm->NMEAenabledBox->isChecked());
    // Set only around the close, so that no question box halts the test; left on, it would change
    // how later windows close.
    MainClosing = true;  // closed at shutdown: no question
    DataInputForm->close();
    MainClosing = false;
    // A closed window is freed by a deferred delete, which normally waits for the event loop. The
    // test has no running loop at this point, so the event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(DataInputForm);
    // Does nothing when the pointer is null, and removes the window when the check above has
    // failed.
    delete DataInputForm.data();

    // Nothing is handed over from the old window; ports, switch and period can come only from the
    // settings file.
    DataInputForm = new TDataInputForm(nullptr);
    EXPECT_TRUE(DataInputForm->NMEAenabledBox->isChecked());
    EXPECT_EQ(DataInputForm->Inputs.PortListText(), ports);
    EXPECT_EQ(DataInputForm->AvgPerBox->text(), QStringLiteral("5"));
    QUdpSocket sender;
    const QByteArray rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    EXPECT_TRUE(WaitUntil([&] {
        // UDP gives no sign of loss, so the sentence is sent anew in each round until the box is
        // filled.
        sender.writeDatagram(rmc, QHostAddress::LocalHost, port);
        DataInputForm->Tick();
        return !DataInputForm->InputLatitude->text().isEmpty();
    }, 5000));
    EXPECT_EQ(DataInputForm->InputLatitude->text(), QStringLiteral("48°07.03'N"));
    delete DataInputForm.data();
}

// At shutdown the main window closes the data input window before the position window: the input
// switches and "Data Input Enabled" are stored as the operator left them, so data input starts again
// with the next program start.
TEST(DataInputFormTest, ShutdownKeepsTheStoredInputSwitches)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    const quint16 port = DataInputFreeUdpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(DataInputFromPositionWindow(port));
    ASSERT_TRUE(DataInputForm->NMEAenabledBox->isChecked());

    MainClosing = true;
    // The order counts: the data input window goes first, and its closing must not be taken by the
    // position window as the operator switching data input off.
    DataInputForm->close();
    PositionForm->close();
    MainClosing = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(DataInputForm);
    EXPECT_FALSE(PositionForm);
    // The defaults are false, so these checks pass only when true was really stored.
    EXPECT_TRUE(ini.ReadBool(PositionReportSectionName, DataInputEnabledKey, false));
    EXPECT_TRUE(ini.ReadBool(DataInputSection, "NMEA Enabled", false));

    // The position window of the next start opens the data input with its port input on.
    PositionForm = new TPositionForm(nullptr);
    // No click is made here: the constructor reads the stored switch and opens the data input
    // window by itself.
    EXPECT_TRUE(PositionForm->DataInputEnabledBox->isChecked());
    ASSERT_TRUE(DataInputForm);
    EXPECT_TRUE(DataInputForm->NMEAenabledBox->isChecked());
    delete PositionForm.data();
    delete DataInputForm.data();
}

// The wind direction average keeps the letter of the direction it averages: from a magnetic heading
// with no variation known (no position yet) the wind is magnetic in the boxes and in the position
// window, whose report would otherwise give it as true.
TEST(DataInputFormTest, AverageWindDirectionKeepsTrueOrMagnetic)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    // One case fills only the magnetic heading field of the sentence, the other only the true one.
    // The rest is the same, so a difference in the letter can come only from the heading.
    struct Case { QByteArray vhw; QString shown; };
    // Apparent 045 at 10 kn and 5 kn through the water: true wind 73.7 off the bow, 7.4 kn.
    const Case cases[] = {{"$IIVHW,,T,180.0,M,5.0,N,9.3,K", QStringLiteral("254M")},
                          {"$IIVHW,180.0,T,,M,5.0,N,9.3,K", QStringLiteral("254T")}};
    // Settings, port and windows are new for each case, so no heading or average of the first
    // reaches the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vhw.constData());
        QTemporaryDir dir;
        TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
        const ScopedDataInputIni useIni(&ini);
        const quint16 port = DataInputFreeUdpPort();
        ASSERT_NE(port, 0);
        TDataInputForm* form = DataInputFromPositionWindow(port);
        ASSERT_TRUE(form);
        ASSERT_TRUE(form->NMEAenabledBox->isChecked());

        // Puts the right checksum on a line. NmeaChecksum gets the line with two places behind the
        // star already filled by "00"; these are then replaced by the sum as two capital hex
        // digits, padded so that 5 becomes "05".
        auto sentence = [](QByteArray line) {
            line += "*00";
            const QByteArray sum = QByteArray::number(NmeaChecksum(line), 16).toUpper().rightJustified(2, '0');
            return line.left(line.size() - 2) + sum + "\r\n";
        };
        // Heading and boat speed go first, because the apparent wind (R) can be turned into a true
        // direction only when both are known.
        const QByteArray burst = sentence(c.vhw) + sentence("$IIMWV,045,R,10.0,N,A");
        QUdpSocket sender;
        EXPECT_TRUE(WaitUntil([&] {
            sender.writeDatagram(burst, QHostAddress::LocalHost, port);
            form->Tick();
            // Waits for the average and for the position window, as these are filled later in the
            // chain than the input box.
            return !form->AvgWindDir->text().isEmpty() && !PositionForm->WindDirectionBox->currentText().isEmpty();
        }, 5000));
        EXPECT_EQ(form->InputWindDir->text(), c.shown);
        EXPECT_EQ(form->AvgWindDir->text(), c.shown);
        EXPECT_EQ(PositionForm->WindDirectionBox->currentText(), c.shown);
        delete PositionForm.data();
        delete DataInputForm.data();
    }
}

// The position window switching the data input off closes the (hidden) window: it is freed and
// its ports with it, so switching on again opens them in a new window.
TEST(DataInputFormTest, PositionWindowSwitchingOffFreesThePorts)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    const quint16 port = DataInputFreeUdpPort();
    ASSERT_NE(port, 0);
    // Declared before the window that gets it as parent, so it is still there when that window is
    // freed.
    QWidget mainWindow;
    DataInputForm = new TDataInputForm(&mainWindow);  // as the Modules menu opens it
    DataInputForm->ApplyPortSettings("U" + QByteArray::number(port) + ";<all>");
    ASSERT_TRUE(DataInputForm->NMEAenabledBox->isChecked());
    auto* position = new TPositionForm(nullptr);
    position->StoreHook = [](const QByteArray&, const QByteArray&, TDateTime, const QByteArray&, const QByteArray&) {};
    // The position window was made while data input was running, so its box starts ticked, without
    // a click.
    ASSERT_TRUE(position->DataInputEnabledBox->isChecked());
    DataInputForm->show();
    // With an input active the button hides the window and does not close it, so the window still
    // exists and its ports stay open.
    DataInputForm->CloseButton->click();  // "Hide"
    ASSERT_TRUE(DataInputForm && DataInputForm->isHidden());

    // The click runs from the event loop, as a real one does. Qt carries out a deferred delete
    // only after control is back in the loop, so the window disappears while WaitUntil runs.
    QTimer::singleShot(0, position, [position] { position->DataInputEnabledBox->click(); });
    EXPECT_TRUE(WaitUntil([] { return !DataInputForm; }, 2000));
    EXPECT_FALSE(position->DataInputEnabledBox->isChecked());

    // The port must have been released by now, or the new window could not open it.
    QTimer::singleShot(0, position, [position] { position->DataInputEnabledBox->click(); });
    EXPECT_TRUE(WaitUntil([] { return DataInputForm; }, 2000));
    ASSERT_TRUE(DataInputForm);
    int windows = 0;
    // Hidden windows are in this list too, so an old window that was kept alive would make the
    // count 2.
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<TDataInputForm*>(w) != nullptr;
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(DataInputForm->NMEAenabledBox->isChecked());
    // The status shows that the port was opened a second time, not merely that the box was ticked
    // from the settings.
    EXPECT_TRUE(DataInputForm->PortStatusLabel->text().endsWith(QStringLiteral("port open")))
        << DataInputForm->PortStatusLabel->text().toStdString();
    delete DataInputForm.data();
    delete position;
}

TEST(DataInputFormTest, WindowCaptions)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    auto* form = new TDataInputForm(nullptr);
    // The window is compared as built, with no input active, so the last button reads "Close"
    // here.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brevant Data Input"));
    const std::pair<QAbstractButton*, const char*> captions[] = {
        {form->NMEAenabledBox, "GPS/NMEA Port Enabled:"}, {form->PortSettingsButton, "Settings"},
        {form->RaytechEnabledBox, "RayTech Enabled"},       {form->DfWEnabledBox, "DfW Enabled"},
        {form->DataBroadcastEnabled, "Data Broadcast Enabled"}, {form->ShowLogBox, "Show log"},
        {form->FreezeBox, "Freeze"},                        {form->CaptureBox, "Capture"},
        {form->SimulateBox, "Simulate"},                    {form->ShowHintBox, "Show Hints"},
        {form->ResetAverageButton, "Reset avg."},           {form->CloseButton, "Close"}};
    for (const auto& [button, caption] : captions)
        EXPECT_EQ(button->text(), QString::fromLatin1(caption));
    delete form;
}

TEST(DataInputFormTest, PortSettingsDialogGivesThePortList)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    // An empty port list opens the dialog with one blank tab. The other lists are the ports to
    // choose from and the device names by port.
    TDataInputPortsSettingsForm dialog(nullptr, QByteArray(), {"COM4", "COM5"}, {"COM4=USB GPS"});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("NMEA/GPS Port Settings"));
    dialog.COMButton->setChecked(true);
    dialog.ComPortBox->setCurrentText(QStringLiteral("COM4"));
    // The name is looked up by the text before the "=" sign, "COM4" here.
    EXPECT_EQ(dialog.ComPortLabel->text(), QStringLiteral("(USB GPS)"));
    dialog.BaudRateBox->setCurrentText(QStringLiteral("38400"));
    dialog.SentenceChecks[0]->click();  // RMC
    dialog.SentenceChecks[3]->click();  // GGA
    // Two sentences of several are chosen, so the box for all of them stands between on and off.
    EXPECT_EQ(dialog.AllCheck->checkState(), Qt::PartiallyChecked);
    // Keeps the entries of the first tab and moves to the new one, so the fields set below belong
    // to port 2.
    dialog.AddPortButtonClick();
    EXPECT_EQ(dialog.TabControl->count(), 2);
    EXPECT_EQ(dialog.TabControl->tabText(1), QStringLiteral("Port 2"));
    dialog.UDPButton->setChecked(true);
    dialog.UDPportBox->setText(QStringLiteral("50000"));
    dialog.AllCheck->click();
    dialog.OKbuttonClick();
    // Ports are joined by "|", and ";" separates a port from its sentences. Ticking the box for
    // all writes "<all>" in place of single names.
    EXPECT_EQ(dialog.PortListText(), QByteArray("COM4:38400;RMC,GGA|U50000;<all>"));

    // A new tab starts empty: no device named for a port nobody chose yet.
    TDataInputPortsSettingsForm fresh(nullptr, "COM4:38400;RMC", {"COM4"}, {"COM4=USB GPS"});
    EXPECT_EQ(fresh.ComPortLabel->text(), QStringLiteral("(USB GPS)"));
    fresh.AddPortButtonClick();
    EXPECT_TRUE(fresh.COMButton->isChecked());
    EXPECT_TRUE(fresh.ComPortBox->currentText().isEmpty());
    EXPECT_TRUE(fresh.BaudRateBox->currentText().isEmpty());
    EXPECT_TRUE(fresh.ComPortLabel->text().isEmpty()) << fresh.ComPortLabel->text().toStdString();
    // The fields are shared by the tabs, so going back must fill them again from what was kept for
    // port 1.
    fresh.TabControl->setCurrentIndex(0);
    EXPECT_EQ(fresh.ComPortLabel->text(), QStringLiteral("(USB GPS)"));
    EXPECT_EQ(fresh.BaudRateBox->currentText(), QStringLiteral("38400"));

    // Feeding the result into a second dialog shows that the text can be read back. No ports are
    // offered, yet the saved one must still appear.
    TDataInputPortsSettingsForm again(nullptr, dialog.PortListText(), {}, {});
    EXPECT_EQ(again.TabControl->count(), 2);
    EXPECT_TRUE(again.COMButton->isChecked());
    EXPECT_EQ(again.BaudRateBox->currentText(), QStringLiteral("38400"));
    again.TabControl->setCurrentIndex(1);
    EXPECT_TRUE(again.UDPButton->isChecked());
    // Removes the tab being shown, which is the second, so port 1 must remain with its sentences.
    again.DeletePortButtonClick();
    again.OKbuttonClick();
    EXPECT_EQ(again.PortListText(), QByteArray("COM4:38400;RMC,GGA"));
}

TEST(DataInputFormTest, BroadcastDialogSwitchesTheMasterWithItsOutputs)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TBroadcastSettings settings;
    // A port is set but no output is switched on, so the master switch stays off.
    settings.SerialPort = "COM3:9600";
    TDataBroadcastForm dialog(nullptr, settings, {"COM3"});
    EXPECT_EQ(dialog.BaudRateBox->currentText(), QStringLiteral("9600"));
    EXPECT_FALSE(dialog.Result().Enabled);
    // One active output is enough to turn Enabled on; there is no separate step for it.
    dialog.ComPortEnabled->setChecked(true);
    const TBroadcastSettings result = dialog.Result();
    EXPECT_TRUE(result.Enabled && result.Serial && !result.Tcp);
    // Speed and port come back joined as they were given, so nothing was lost between the two
    // boxes.
    EXPECT_EQ(result.SerialPort, QByteArray("COM3:9600"));
}

} // namespace

#include "Mail.h"
#include "PositionReports.h"
#include "StoreSeams.h"

#include <QPushButton>

namespace {

// Under way with a live data input and nobody pressing Now, the timed Winlink report and the
// navigation log still run (fake clock, one tick every 30 seconds).
TEST(PositionFormReportsTest, TimedReportAndLogRunUnderWay)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    // Time moves only when the test advances it, so two hours pass in a moment and the report
    // times are fixed.
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 8, 0));
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    QByteArrayList bodies;
    TStoreSeams seams;
    // Counts the reports that would go out and keeps their text; returning true marks them as
    // delivered.
    seams.RouteMessage = [&bodies](TMail& mail, const QByteArray&, const QByteArray&) {
        bodies << mail.Body.join('\n');
        return true;
    };
    ScopedStoreSeams scopedSeams(seams);

    auto* form = new TPositionForm(nullptr);
    form->StoreHook = [](const QByteArray&, const QByteArray&, TDateTime, const QByteArray&, const QByteArray&) {};
    // The timed report controls are arrays with one entry for each kind of report.
    const int wl = int(TReportKind::Winlink);
    form->TimedReportBox[wl]->setChecked(true);
    // With a period of 1 hour counted from 00:00, reports fall due on the full hours.
    form->SendPeriodBox[wl]->setText(QStringLiteral("1"));
    form->SendTimeBox[wl]->setText(QStringLiteral("00:00"));
    form->LogEnabledBox->setChecked(true);
    form->LogIntervalBox->setText(QStringLiteral("10"));
    form->CSVFormatButton->setChecked(true);
    form->LogFileBox->setText(dir.filePath(QStringLiteral("track.csv")));
    form->DataInputEnabledBox->setChecked(true);
    // The current speed is a global that is set directly here; it is put back to NoValue at the
    // end so that later tests do not start under way.
    CurrentSpeed = 6;
    // 242 ticks of 30 seconds are 7260 seconds, or 121 minutes: the clock runs from 08:00 to 10:01
    // and passes 09:00 and 10:00.
    for (int tick = 0; tick < 2 * 120 + 2; ++tick) {  // two hours and a minute
        AdvanceTestClock(30);
        // Keeps the data input fresh. This is the condition under test: a steady flow of fixes
        // must not keep putting the report off.
        form->LastDataInput = ProgramNow();  // a fix every tick
        // The integer division changes the position once every ten ticks, from 36.10 up to 36.34
        // minutes.
        form->LatBox->setText(QStringLiteral("47 36.%1N").arg(10 + tick / 10));
        form->LonBox->setText(QStringLiteral("122 20.25W"));
        form->DateTimeBox->setText(AnsiToUnicode(form->FormatDisplayTime(ProgramNow())));
        form->SpeedBox->setText(QStringLiteral("6"));
        form->CourseBox->setText(QStringLiteral("10"));
        // The timer is replaced by this direct call, made after the boxes are filled, so a report
        // takes the values of the same tick.
        form->ReportTimerTick();
    }
    EXPECT_EQ(bodies.size(), 2);  // 09:00 and 10:00
    ASSERT_FALSE(bodies.isEmpty());
    // The last minute digit is left open because the text need not carry the exact minute of the
    // full hour.
    EXPECT_TRUE(bodies[0].contains("TIME: 2024/03/01 09:0")) << bodies[0].constData();
    EXPECT_TRUE(bodies[0].contains("SPEED: 6.0"));
    QFile csv(dir.filePath(QStringLiteral("track.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const int lines = int(csv.readAll().count('\n'));
    // 121 minutes hold 12 intervals of 10, and with the header that makes 13 lines. One more or
    // less is allowed for the entries at the ends.
    EXPECT_GE(lines, 12);  // header and one entry per 10 minutes
    EXPECT_LE(lines, 14);
    CurrentSpeed = NoValue;
    delete form;
}

} // namespace

// The averaging period comes from the settings and the "Avg min's" box, the capture file takes
// every dispatched line with its time, and the Advanced and Waypoint tabs show what the reader
// and the averages found.
TEST(DataInputFormTest, AveragingPeriodCaptureAndAdvancedTabs)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    // Must be written before the window is built, as the period is read only then.
    ini.WriteString(DataInputSection, "Averaging Period", "5");
    auto* form = new TDataInputForm(nullptr);
    EXPECT_EQ(form->AvgPerBox->text(), QStringLiteral("5"));
    EXPECT_EQ(form->Averages.PeriodMinutes, 5);
    // Zero is no usable period, so the average falls back to 10 minutes. It does not keep the 5
    // from before.
    form->AvgPerBox->setText(QStringLiteral("0"));
    EXPECT_EQ(form->Averages.PeriodMinutes, 10);
    form->AvgPerBox->setText(QStringLiteral("15"));
    EXPECT_EQ(form->DataPages->count(), 3);
    EXPECT_EQ(form->DataPages->tabText(1), QStringLiteral("Advanced"));

    // Capture: Cancel unchecks the box; a chosen name without ".txt" or ".log" gets ".txt".
    QByteArray proposed;
    // The folder "caps" does not exist yet, so starting the capture has to create it along with
    // the file.
    const QByteArray chosen = UnicodeToAnsi(dir.filePath(QStringLiteral("caps/run1")));
    // The hook belongs to the class and not to one window, so a replacement would reach later
    // tests; it is put back below.
    const auto savedChoose = TDataInputForm::ChooseCaptureFileHook();
    TDataInputForm::ChooseCaptureFileHook() = [&](QWidget*, const QByteArray& p) {
        proposed = p;
        // An empty name stands for Cancel in the file dialog.
        return QByteArray();
    };
    form->CaptureBox->setChecked(true);
    form->CaptureBoxClick();
    EXPECT_FALSE(form->CaptureBox->isChecked());
    EXPECT_TRUE(proposed.contains("NMEA files/NMEA-")) << proposed.constData();
    EXPECT_TRUE(proposed.endsWith(".txt"));
    TDataInputForm::ChooseCaptureFileHook() = [&](QWidget*, const QByteArray&) { return chosen; };
    form->CaptureBox->setChecked(true);
    form->CaptureBoxClick();
    EXPECT_EQ(form->CaptureFile, chosen + ".txt");
    // Handed straight to the reader, without a port and with "*00" for a checksum, so only what
    // comes after receiving is tested.
    form->Reader.DispatchSentence("$GPRMB,A,,,,,,,,,12.5,270.0,,V*00");
    form->Reader.DispatchSentence("$IIVHW,090.0,T,,M,6.0,N,,K*00");
    // The reader merely keeps the values; this call brings them into the boxes.
    form->ShowReaderData();
    QFile capture(AnsiToUnicode(chosen + ".txt"));
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    const QList<QByteArray> captured = capture.readAll().split('\n');
    // Split at the line breaks, two captured lines give at least two parts, and a break at the end
    // adds an empty one.
    ASSERT_GE(captured.size(), 2);
    EXPECT_TRUE(captured.at(0).contains(" $GPRMB,A,")) << captured.at(0).constData();
    // "yyyy/mm/dd" is 10 characters long, at positions 0 to 9, so the first space stands at 10.
    EXPECT_EQ(captured.at(0).indexOf(' '), 10);  // "yyyy/mm/dd hh:nn:ss " in front
    EXPECT_FALSE(form->DTWbox->text().isEmpty());
    EXPECT_FALSE(form->InputHeading->text().isEmpty());
    EXPECT_FALSE(form->InputBoatSpeed->text().isEmpty());
    // Unticking ends the capture and clears the file name, which is checked next.
    form->CaptureBox->setChecked(false);
    form->CaptureBoxClick();
    EXPECT_TRUE(form->CaptureFile.isEmpty());
    TDataInputForm::ChooseCaptureFileHook() = savedChoose;

    form->SaveSettings();
    // The last text typed was 15, so the value from the start of the test must have been
    // overwritten.
    EXPECT_EQ(ini.ReadString(DataInputSection, "Averaging Period", ""), QByteArray("15"));
    delete form;
}

// "Show Hints" unchecked: the window's hints are not shown; checked again, they are.
TEST(DataInputFormTest, ShowHintsBoxSwitchesTheHints)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    auto* form = new TDataInputForm(nullptr);
    struct TToolTipSpy : QObject {
        int Seen = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            Seen += event->type() == QEvent::ToolTip;
            // Swallows the event, so no real hint window opens during the test; counting is
            // enough.
            return true;
        }
    } spy;
    // The filter sits on one of the window's boxes, so the count tells whether a hint request
    // still gets as far as a control.
    form->AvgPerBox->installEventFilter(&spy);
    auto ask = [&] {
        // Sends the event Qt would create when the mouse rests on the box, so no pointer or
        // waiting is needed.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), form->AvgPerBox->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(form->AvgPerBox, &help);
    };
    EXPECT_TRUE(form->ShowHintBox->isChecked());
    ask();
    EXPECT_EQ(spy.Seen, 1);
    form->ShowHintBox->setChecked(false);
    ask();
    // The count stays at 1, so the request was stopped before it reached the box.
    EXPECT_EQ(spy.Seen, 1);
    form->SaveSettings();
    EXPECT_FALSE(ini.ReadBool(DataInputSection, "Show Hints", true));
    form->ShowHintBox->setChecked(true);
    ask();
    EXPECT_EQ(spy.Seen, 2);
    delete form;
}

// One COM port at 4800 baud is chosen in the quick box; anything else goes through the settings.
TEST(DataInputFormTest, QuickPortChoiceAndSettingsButton)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    auto* form = new TDataInputForm(nullptr);
    // The window is never shown, so isVisible would be false for everything; isVisibleTo asks
    // whether the control would appear together with the window.
    EXPECT_TRUE(form->NMEAComPortBox->isVisibleTo(form));
    EXPECT_FALSE(form->PortSettingsButton->isVisibleTo(form));
    EXPECT_TRUE(form->AdvancedPortPanel->isVisibleTo(form));
    form->NMEAComPortBox->setCurrentText(QStringLiteral("COM5"));
    // Choosing a port is applied at once, with 4800 baud added. Nothing stands behind the ";"
    // because the quick box offers no choice of sentences.
    EXPECT_EQ(form->Inputs.PortListText(), QByteArray("COM5:4800;"));
    // Two ports, one of them a network address, cannot be shown in a single box, so the settings
    // button takes its place.
    form->SetPortList("COM3:4800;|localhost:10110;RMC");
    EXPECT_FALSE(form->NMEAComPortBox->isVisibleTo(form));
    EXPECT_TRUE(form->PortSettingsButton->isVisibleTo(form));
    EXPECT_FALSE(form->AdvancedPortPanel->isVisibleTo(form));
    // Going back to one port at 4800 brings the quick box back with that port selected.
    form->SetPortList("COM3:4800;");
    EXPECT_EQ(form->NMEAComPortBox->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(form->Inputs.PortListText(), QByteArray("COM3:4800;"));
    delete form;
}

// A capture file replayed by the simulator fills the boxes as a live port would.
TEST(DataInputFormTest, SimulatorReplaysACaptureFile)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    const QByteArray file = UnicodeToAnsi(dir.filePath(QStringLiteral("replay.txt")));
    QByteArray rmc = "$GPRMC,120000,A,4736.1234,N,12220.2500,W,5.0,045.0,010324,,*";
    // The line ends at the star. "00" is added just for the sum, as in the other checksum code
    // here, and the real digits are then appended.
    rmc += QByteArray::number(NmeaChecksum(rmc + "00"), 16).toUpper().rightJustified(2, '0');
    // A single sentence makes the number of ticks predictable: the first replays it, the second
    // finds the end.
    ASSERT_TRUE(WriteStringToFile(file, rmc + "\r\n", false));
    auto* form = new TDataInputForm(nullptr);
    const auto saved = TDataInputForm::ChooseSimulationFileHook();
    // An empty name means Cancel, and the box must not stay ticked without a file.
    TDataInputForm::ChooseSimulationFileHook() = [&](QWidget*, const QByteArray&) { return QByteArray(); };
    form->SimulateBox->setChecked(true);
    form->SimulateBoxClick();
    EXPECT_FALSE(form->SimulateBox->isChecked());  // cancelled
    TDataInputForm::ChooseSimulationFileHook() = [&](QWidget*, const QByteArray&) { return file; };
    form->SimulateBox->setChecked(true);
    form->SimulateBoxClick();
    ASSERT_TRUE(form->SimulateBox->isChecked());
    EXPECT_TRUE(form->PanelSimulate->isVisibleTo(form));
    // The simulation counts as an input like a port or gpsd does.
    EXPECT_TRUE(form->IsInputActive());
    form->Tick();
    EXPECT_FALSE(form->InputLatitude->text().isEmpty());
    EXPECT_TRUE(form->NMEAlabel->text().startsWith(QStringLiteral("Simulated NMEA: ")));
    form->Tick();  // past the end without looping: stopped
    EXPECT_FALSE(form->SimulateBox->isChecked());
    EXPECT_FALSE(form->PanelSimulate->isVisibleTo(form));
    // Shared by all windows of the class, so the earlier function has to come back before the next
    // test.
    TDataInputForm::ChooseSimulationFileHook() = saved;
    delete form;
}

// The PTC-II modem's GPS input: offered for that modem only, its lines fill the boxes, unchecking
// gives the driver back, and a modem that cannot be had says why.
TEST(DataInputFormTest, ModemGpsInputThroughTheDecoderList)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    QByteArray rmc = "$GPRMC,120000,A,4736.1234,N,12220.2500,W,5.0,045.0,010324,,*";
    rmc += QByteArray::number(NmeaChecksum(rmc + "00"), 16).toUpper().rightJustified(2, '0');
    QByteArrayList calls;
    QByteArray refuse;
    // Starts from the functions in force and replaces just the modem ones, so the rest go on
    // working.
    TNmeaSeams seams = NmeaSeams();
    seams.ModemGpsType = [] { return QByteArray("PTC-IIex"); };
    // The text in refuse decides the outcome at the time of the call: empty means started,
    // anything else is passed on as the error. The test changes it later without setting the
    // functions again.
    seams.StartModemGps = [&](const QObject*, QByteArray& error) {
        calls.append("start");
        error = refuse;
        return refuse.isEmpty();
    };
    // The modem gives its lines ending in a carriage return alone, which the window must cope
    // with.
    seams.ReadModemGps = [&](const QObject*) {
        calls.append("read");
        return QByteArrayList{rmc + "\r"};
    };
    seams.StopModemGps = [&](const QObject*) { calls.append("stop"); };
    ScopedNmeaSeams scoped(seams);
    auto* form = new TDataInputForm(nullptr);
    EXPECT_TRUE(form->PTC2EnabledBox->isVisibleTo(form));
    // The model name comes from the ModemGpsType function, so the caption names the modem in use.
    EXPECT_EQ(form->PTC2EnabledBox->text(), QStringLiteral("PTC-IIex NMEA data input"));
    form->PTC2EnabledBox->setChecked(true);
    form->Ptc2EnabledClick();
    EXPECT_TRUE(form->IsInputActive());
    form->Tick();
    // One start and one read: a single Tick asks the modem once, and nothing was stopped.
    EXPECT_EQ(calls, QByteArrayList({"start", "read"}));
    EXPECT_FALSE(form->InputLatitude->text().isEmpty());
    EXPECT_TRUE(form->PTC2Label->text().startsWith(QStringLiteral("PTC/NMEA active: ")));
    form->SaveSettings();
    EXPECT_TRUE(ini.ReadBool(DataInputSection, "PTC2 Enabled", false));
    // Escape while an input runs hides the window; the input goes on.
    QPointer<TDataInputForm> alive = form;
    form->show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent directly to the window, so the result does not depend on which control has the focus.
    QCoreApplication::sendEvent(form, &escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(alive.isNull());
    EXPECT_TRUE(form->PTC2EnabledBox->isChecked());
    form->PTC2EnabledBox->setChecked(false);
    form->Ptc2EnabledClick();
    // Unticking must release the modem, or nothing else could use it.
    EXPECT_EQ(calls.last(), QByteArray("stop"));

    // From here on the start function fails, with this text as its reason.
    refuse = "Port COM1 is used by another modem type";
    form->PTC2EnabledBox->setChecked(true);
    form->Ptc2EnabledClick();
    EXPECT_FALSE(form->PTC2EnabledBox->isChecked());
    // The reason replaces the status text, and since the box is unticked again this is all the
    // operator sees.
    EXPECT_EQ(form->PTC2Label->text(), QStringLiteral("Port COM1 is used by another modem type"));
    delete form;
}

// Test mode: typed speed, course and wind run through the averagers every two seconds.
// The variation the operator types, or the one computed for a position the operator types, is the
// one the sentences that follow are made true with.
TEST(DataInputFormTest, TypedPositionAndVariationMakeMagneticHeadingsTrue)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    // A saved variation that differs from the ones used below, so using it by mistake would show
    // as a heading of 80.
    ini.WriteString("Position Data Input", "Mag Variation", "20.0\xB0W");
    const ScopedDataInputIni useIni(&ini);
    // The variation changes from year to year, so the date is fixed to keep the computed value the
    // same.
    ScopedTestClock clock(EncodeDateTime(2026, 3, 1, 12, 0));
    auto* form = new TDataInputForm(nullptr);
    // The saved text is not in force.
    form->Reader.DispatchSentence("$HCHDM,100.0,M*00");
    EXPECT_TRUE(IsNoValue(form->Reader.Data.HeadingTrue));

    form->InputMagVar->setText(QStringLiteral("5W"));
    form->Reader.DispatchSentence("$HCHDM,100.0,M*00");
    // West is subtracted: 100 - 5 = 95.
    EXPECT_DOUBLE_EQ(form->Reader.Data.HeadingTrue, 95);

    // Seattle: 14.9 East in 2026 (WMM2025).
    form->InputLatitude->setText(QStringLiteral("47 36.4N"));
    // Setting a text from code does not send textEdited, which Qt keeps for typing, so the test
    // sends it to act as the operator.
    emit form->InputLatitude->textEdited(form->InputLatitude->text());
    form->InputLongitude->setText(QStringLiteral("122 19.9W"));
    emit form->InputLongitude->textEdited(form->InputLongitude->text());
    // The value computed for the typed position replaces the 5W entered before.
    EXPECT_EQ(form->InputMagVar->text(), QStringLiteral("14.9\u00B0E"));
    form->Reader.DispatchSentence("$HCHDM,100.0,M*00");
    // East is added: 100 + 14.9 = 114.9.
    EXPECT_NEAR(form->Reader.Data.HeadingTrue, 114.9, 0.001);
    delete form;
}

TEST(DataInputFormTest, TestAveragingTakesTheTypedValues)
{
    if (!DataInputHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("Brevant.ini")).toLocal8Bit());
    const ScopedDataInputIni useIni(&ini);
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    auto* plain = new TDataInputForm(nullptr);
    // Outside test mode the control is hidden, so an ordinary window offers no averaging of typed
    // values.
    EXPECT_FALSE(plain->TestAverageBox->isVisibleTo(plain));
    delete plain;
    // Needed only while the window is built; it is reset at once, and the window keeps its test
    // control.
    TestMode = true;
    auto* form = new TDataInputForm(nullptr);
    TestMode = false;
    EXPECT_TRUE(form->TestAverageBox->isVisibleTo(form));
    form->TestAverageBox->setChecked(true);
    form->InputSpeed->setText(QStringLiteral("6"));
    form->InputCourse->setText(QStringLiteral("090"));
    // Typed with a space before the letter, and the average below comes out written the same way.
    form->InputWindDir->setText(QStringLiteral("270 T"));
    form->InputWindSpeed->setText(QStringLiteral("12"));
    for (int i = 0; i < 3; ++i) {
        // 2.5 seconds is more than the two-second interval, so each of the three ticks takes a new
        // sample.
        AdvanceTestClock(2.5);
        form->Tick();
    }
    // The course was typed without a letter, and the average adds T for true.
    EXPECT_EQ(form->AvgCourse->text(), QStringLiteral("090T"));
    // The text may be padded with blanks, so it is trimmed before it is compared.
    EXPECT_EQ(form->AvgSpeed->text().trimmed(), QStringLiteral("6.0"));
    EXPECT_EQ(form->AvgWindDir->text(), QStringLiteral("270 T"));
    EXPECT_EQ(form->AvgWindSpeed->text().trimmed(), QStringLiteral("12.0"));
    delete form;
}

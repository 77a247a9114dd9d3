// Requests from the viewer's window: offline request mails that the station imports (none lost
// when several are made), the reports when a request cannot go, and a request fetched from a local
// fetch server and opened in the viewer.

#include "FetchRequests.h"
#include "Codepage.h"
#include "FaxPictureControl.h"
#include "FileIO.h"
#include "CatTreeForm.h"
#include "FileProgressForm.h"
#include "Folders.h"
#include "GribRequestMapForm.h"
#include "GribRequestParamForm.h"
#include "GribViewTestData.h"
#include "HttpThread.h"
#include "ImportThreads.h"
#include "Mail.h"
#include "MessageIds.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "NumberText.h"
#include "Position.h"
#include "SettingsStores.h"
#include "SingleInstance.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "ThreadStringList.h"
#include "ViewerMainForm.h"
#include "ViewerRequestMap.h"
#include "ViewerToolForms.h"
#include "PythonTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Tests the condition before the clock, so a condition that already holds returns true without an
// event being handled. Between tries it handles pending events for up to about 20 ms, which lets
// timers, sockets and queued calls on this thread make the condition true. The limit is looked at
// once a round, so a slow round can run past ms. The condition is evaluated again and again and
// must have no side effects that matter.
template <typename Condition>
bool RequestWaitFor(Condition condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(ViewerRequestMail, SeveralRequestsAreQueuedAndTheStationImportsEach)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray base = root.path().toUtf8() + '/';
    // These paths are globals of the process, so their old values are kept here and put back at
    // the end of the test for the tests that run after it.
    const QByteArray savedUser = UserRootPath, savedCommon = CommonRootPath, savedOutbox = OutBoxFolder;
    UserRootPath = CommonRootPath = base;
    OutBoxFolder = base + "Outbox/";
    QDir().mkpath(QString::fromUtf8(OutBoxFolder));
    ScopedSettingsStores stores(base);
    ScopedSystemsList systems;
    // Starts with a fresh, empty list, so nothing an earlier test left in MidList can influence
    // the imports below. FreeMidList at the end lets go of this one.
    FreeMidList();
    MidList = new TThreadStringList;
    TMailCodecs codecs;
    codecs.ParseMessage = &ParseMessage;
    codecs.MimeEncodeMail = &MimeEncodeMail;
    SetMailCodecs(codecs);
    QByteArrayList routed;
    TStoreSeams seams;
    // Stands in for routing: it records each imported mail as source|subject|to|body and returns
    // true to report it as handled. The lambda holds routed by reference, so routed is declared
    // before the seams that use it.
    seams.RouteMessage = [&routed](TMail& message, const QByteArray& source, const QByteArray&) {
        routed << source + '|' + message.GetHeader("Subject") + '|' + message.GetHeader("To") + '|' +
                      message.Body.join("\n").trimmed();
        return true;
    };
    {
        // The inner block ends the seams before the codecs, the list and the folder paths are put
        // back.
        ScopedStoreSeams scoped(seams);
        const QByteArray import = base + "Import/";
        // Three different request lines. They contain "|" themselves, which matters when the
        // recorded strings are taken apart further down.
        const QByteArrayList lines = {"GFS:40N,30N,140W>120W|0.5,0.5|24,48|WIND", "ICON:10N,0N,10W>0E|1,1|24|PRMSL",
                                      "spot:20N,30W|5,6|WIND"};
        QByteArrayList written;
        for (const QByteArray& line : lines) {
            QByteArray error;
            // All three are written before any is imported. The plain name is therefore taken from
            // the second one on, which forces the "-2" and "-3" names.
            written += WriteViewerRequestFile(import, "N0CALL", line, error);
            EXPECT_TRUE(error.isEmpty()) << error.constData();
        }
        EXPECT_EQ(written, QByteArrayList({import + "tovimar-request.txt", import + "tovimar-request-2.txt",
                                           import + "tovimar-request-3.txt"}));
        // The mail is checked in two pieces, up to "Date: " and from " -0000" on, because the date
        // between them differs from run to run. Header lines end in CR LF, and an empty line
        // separates them from the body.
        const QByteArray mail = ReadFileToString(written[0]);
        EXPECT_TRUE(mail.startsWith("From: N0CALL@tidewick.net\r\nTo: query@loggrove.org\r\n"
                                    "Subject: Loggrove request\r\nDate: "));
        EXPECT_TRUE(mail.endsWith(" -0000\r\nX-Type: Email; Outmail\r\nX-Status: Posted\r\nX-Via: Tidewick\r\n\r\n"
                                  "send GFS:40N,30N,140W>120W|0.5,0.5|24,48|WIND\r\n"));
        // Importing has to take the file out of the folder as well: the check for a free first
        // name further down relies on it.
        for (const QByteArray& file : written)
            EXPECT_EQ(ImportDroppedFile(file, 0), TImportOutcome::Imported);
        ASSERT_EQ(routed.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(routed[i].startsWith("Import")) << routed[i].constData();
            EXPECT_EQ(routed[i].mid(routed[i].indexOf('|')), "|Loggrove request|query@loggrove.org|send " + lines[i]);
        }
        // Once taken, the first name is free again.
        QByteArray error;
        EXPECT_EQ(WriteViewerRequestFile(import, "N0CALL", "x", error), import + "tovimar-request.txt");
        // A folder that cannot be written is reported.
        ASSERT_TRUE(WriteStringToFile(base + "blocked", "file", false));
        // "blocked" is a plain file by now, so "blocked/" can't be used as a folder. The failure
        // shows as an empty name together with a filled error text.
        EXPECT_TRUE(WriteViewerRequestFile(base + "blocked/", "N0CALL", "x", error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    SetMailCodecs(TMailCodecs{});
    FreeMidList();
    OutBoxFolder = savedOutbox;
    UserRootPath = savedUser;
    CommonRootPath = savedCommon;
}

// Runs a real main window against three temporary folders: program, data and runtime. The tests
// write the station's files first, then call Start, and then mostly wait for an online state
// before they touch a command. Messages from the window are collected in messages_ and files are
// looked up under dataRoot_.
class RequestWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && data_.isValid() && runtime_.isValid());
        oldRoot_ = qgetenv(DataRootEnvironmentVariable);
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // Both variables have to be set before the window is created, so that its settings and its
        // instance entry land in the temporary folders and not in those of the user running the
        // tests.
        qputenv(DataRootEnvironmentVariable, data_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        // Drops an instance that an earlier test in this process may still have published.
        ReleaseInstance();
        dataRoot_ = data_.path().toUtf8() + '/';
        programFolder_ = program_.path().toUtf8() + '/';
    }
    void TearDown() override
    {
        // The window goes first. Its ShowMessage handler appends to messages_, which is declared
        // after form_ and would be destroyed before it if the window were left to the destructor.
        form_.reset();
        ReleaseInstance();
        qputenv(DataRootEnvironmentVariable, oldRoot_);
        qputenv("XDG_RUNTIME_DIR", oldRuntime_);
        if (server_.state() != QProcess::NotRunning) {
            // Closing its standard input gives the server an end of file. If it hasn't ended five
            // seconds later it is killed, so that no process outlives the test.
            server_.closeWriteChannel();
            if (!server_.waitForFinished(5000))
                server_.kill();
        }
    }
    // The station beside the viewer, with its callsign (and password) in the Tidewick system file.
    void InstallStation(const QByteArray& callsign)
    {
        // A stub file with the station's name beside the viewer, plus the system file, is enough
        // for the viewer to take the station as installed. With an empty callsign the file holds
        // just the section header, which is the case in which a request has to be refused.
        ASSERT_TRUE(WriteStringToFile(programFolder_ + "Brevant3", "#!/bin/sh\n", false));
        QByteArray settings = "[Settings]\r\n";
        if (!callsign.isEmpty())
            settings += "Callsign=" + callsign + "\r\nSystemPassword=pw\r\n";
        ASSERT_TRUE(WriteStringToFile(dataRoot_ + "system.tidewick.ini", settings, false));
    }
    void Start(const QByteArray& server = QByteArray())
    {
        // The order counts: FormCreate sets up the settings object that the next lines change, and
        // show() comes last, once the server, the temp path and the message handler are in place.
        form_ = std::make_unique<tovimar::TMainForm>(programFolder_, "Tovimar");
        form_->FormCreate({"-m1"}, programFolder_ + "Tovimar");
        if (!server.isEmpty())
            form_->Start().FetchServer = server;
        // Sends fetched files into the data folder of this test. The fetch test expects its file
        // under exactly this path.
        form_->Start().ViewerIniFile().WriteString("Files", "Temp File Path", dataRoot_ + "Files/temp/");
        // Messages are stored instead of shown, so a test can read their text, count them, or
        // check that there were none.
        form_->ShowMessage = [this](const QByteArray& text, int) { messages_ << text; };
        form_->resize(500, 400);
        form_->show();
    }
    // The station with one catalog, "Loggrove", holding the Alaska pilot chart; then the viewer.
    void StartWithThePilotCatalog()
    {
        // The catalog file has to exist before Start. Its entry reads
        // code=category|description|size|date, so PILOT.ALASKA appears in the tree under "Pilot".
        InstallStation("N0CALL");
        ASSERT_TRUE(WriteStringToFile(dataRoot_ + "Cat3.Loggrove.txt",
                                      "~ColNames=Select|Code|Category|Description|Size|Date|Sel|Sched|Last\r\n"
                                      "~Date=2026/03/01\r\nPILOT.ALASKA=Pilot|Alaska pilot chart|12000|2026/02/01\r\n",
                                      false));
        Start();
    }
    bool WaitForState(int state)
    {
        // Both waiting flags must be down before the state counts. A state seen while the ping or
        // the status answer is outstanding could still change.
        return RequestWaitFor([&] {
            return !form_->OnlineStatus().WaitingForPing && !form_->OnlineStatus().WaitingForStatus &&
                   form_->OnlineStatus().State == state;
        });
    }
    // Opens the dialog through the menu handler and returns what the window holds afterwards,
    // which callers check for null before they use it. The window owns access to the dialog: once
    // it has closed, GribRequestForm() gives null.
    tovimar::TGribRequestParamForm* OpenGribRequest()
    {
        form_->GribRequest1Click();
        return form_->GribRequestForm();
    }

    QTemporaryDir program_, data_, runtime_;
    QByteArray oldRoot_, oldRuntime_, dataRoot_, programFolder_;
    std::unique_ptr<tovimar::TMainForm> form_;
    QByteArrayList messages_;
    QProcess server_;
};

TEST_F(RequestWindowTest, OfflineWithTheStationPostsEachRequest)
{
    InstallStation("N0CALL");
    Start();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    EXPECT_EQ(form_->StatusPanels[3]->text(), QStringLiteral("Offline, via Brevant OK"));
    EXPECT_TRUE(form_->GribRequest1->isEnabled());
    EXPECT_TRUE(form_->SpotRequest1->isEnabled());
    // The first mail is not imported here, so it still occupies the plain name when the second
    // request is posted, and that one becomes "-2".
    for (int n = 1; n <= 2; ++n) {
        auto* dialog = OpenGribRequest();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->RequestButton->text(), QStringLiteral("Post Request"));
        // The east bound differs by round: -120 + 1 gives 119W, then -120 + 2 gives 118W. The
        // record checked at the end must hold 118W, the value of the last request.
        dialog->SetArea(40, 30, -140, -120 + n);
        // The line is taken before the click, because posting closes the dialog and the pointer
        // can't be used after that.
        const QByteArray line = dialog->BuildRequestLine();
        EXPECT_TRUE(line.startsWith("GFS:")) << line.constData();
        dialog->RequestButton->click();
        ASSERT_TRUE(RequestWaitFor([&] { return form_->GribRequestForm() == nullptr; }));
        const QByteArray file = dataRoot_ + "Import/tovimar-request" + (n == 1 ? "" : "-2") + ".txt";
        EXPECT_TRUE(ReadFileToString(file).endsWith("send " + line + "\r\n")) << file.constData();
    }
    EXPECT_TRUE(messages_.isEmpty());
    // The dialog remembered the model's record.
    EXPECT_TRUE(form_->Start().ViewerIniFile().ReadString("Loggrove", "Global Grib Parameters", {})
                    .startsWith("40N,30N,140W,118W,"));
}

TEST_F(RequestWindowTest, CatalogEntryRequestedOfflineAndThreadsJoinedAtClose)
{
    StartWithThePilotCatalog();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    EXPECT_TRUE(form_->GetData1->isEnabled());
    // The thread exists while the window is open. After close() both thread getters must give
    // null, so no worker is left running behind a closed window.
    ASSERT_NE(form_->CatalogTreeThread(), nullptr);
    form_->GetData1Click();
    ASSERT_NE(tovimar::CatTreeForm, nullptr);
    tovimar::CatTreeForm->SelectNode("Catalogs\\Loggrove\\Pilot");
    // Posting an entry closes the catalog window, and its global pointer turning null is the sign
    // the test waits for.
    tovimar::CatTreeForm->RequestButtonClick();
    ASSERT_TRUE(RequestWaitFor([] { return tovimar::CatTreeForm == nullptr; }));
    // The expected text is built with a default identity, so an offline mail has to carry the
    // request without a callsign or password in its text.
    EXPECT_TRUE(ReadFileToString(dataRoot_ + "Import/tovimar-request.txt")
                    .endsWith("send " + CatalogFetchRequestText("PILOT.ALASKA", TFetchIdentity()) + "\r\n"));
    form_->close();
    EXPECT_EQ(form_->CatalogTreeThread(), nullptr);
    EXPECT_EQ(form_->FetchThread(), nullptr);
}

TEST_F(RequestWindowTest, CatalogEntryRequestedWhileTheGribDialogIsOpenSendsTheEntry)
{
    StartWithThePilotCatalog();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    form_->GetData1Click();
    ASSERT_NE(tovimar::CatTreeForm, nullptr);
    // "Next" on the request map opens the GRIB dialog, which stays open beside the catalog.
    tovimar::CatTreeForm->SelectNode("Catalogs\\Loggrove\\Grib files");
    // Selecting the "Grib files" node creates the request map inside the catalog window; GribMap()
    // gives it from then on.
    ASSERT_NE(tovimar::CatTreeForm->GribMap(), nullptr);
    tovimar::CatTreeForm->GribMap()->ParamButton->click();
    ASSERT_NE(form_->GribRequestForm(), nullptr);
    // A catalog entry requested meanwhile is what leaves.
    tovimar::CatTreeForm->SelectNode("Catalogs\\Loggrove\\Pilot");
    tovimar::CatTreeForm->RequestButtonClick();
    ASSERT_TRUE(RequestWaitFor([] { return tovimar::CatTreeForm == nullptr; }));
    // Exactly one "send " in the mail shows that the open GRIB dialog added no request of its own.
    EXPECT_EQ(ReadFileToString(dataRoot_ + "Import/tovimar-request.txt").count("send "), 1);
    EXPECT_TRUE(ReadFileToString(dataRoot_ + "Import/tovimar-request.txt")
                    .endsWith("send " + CatalogFetchRequestText("PILOT.ALASKA", TFetchIdentity()) + "\r\n"));
    EXPECT_TRUE(messages_.isEmpty());
}

// Delivers the event directly to the widget, so it has been handled when the call returns and no
// waiting is needed. On release the set of held buttons is empty, as it is when a user lets go of
// the only pressed button.
void SendMapMouse(QWidget* image, QEvent::Type type, const TMapPoint& at)
{
    const QPointF local(at.X, at.Y);
    QMouseEvent event(type, local, image->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &event);
}

TEST_F(RequestWindowTest, RequestMapAreaDraggedIntoTheDialogAndPosted)
{
    InstallStation("N0CALL");
    Start();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    // Get Data, then the Loggrove "Grib files" node: the request map fills the GRIB panel.
    form_->GetData1->trigger();
    ASSERT_NE(tovimar::CatTreeForm, nullptr);
    tovimar::CatTreeForm->SelectNode("Catalogs\\Loggrove\\Grib files");
    tovimar::TGribRequestMapForm* map = tovimar::CatTreeForm->GribMap();
    ASSERT_NE(map, nullptr);
    // Waits until the image has been laid out. The drag below uses points within the image, which
    // mean little before it has its size.
    ASSERT_TRUE(RequestWaitFor([&] { return map->isVisible() && map->MainImage->width() > 100; }));
    EXPECT_EQ(map->RequestButton->text(), QStringLiteral("Post Request"));
    EXPECT_EQ(map->GribModelBox->itemText(2), QStringLiteral("COAMPS"));
    EXPECT_FALSE(map->TargetSizeCheck->isVisible());

    // "+" typed in the catalog window zooms the map (the window hands its keys on).
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    // The key goes to the tree and not to the map, since handing keys on is what is tested here.
    QCoreApplication::sendEvent(tovimar::CatTreeForm->CatTreeView, &plus);
    EXPECT_DOUBLE_EQ(map->Rules().View.Zoom, 2);

    // "Next" opens the GRIB dialog; a drag on the map selects an area that reaches its boxes.
    map->ParamButton->click();
    tovimar::TGribRequestParamForm* dialog = form_->GribRequestForm();
    ASSERT_NE(dialog, nullptr);
    // A reference, not a copy, so the points below are computed with the zoom that the "+" key has
    // just set.
    const TWorldMapView& view = map->Rules().View;
    double north = 0, south = 0, west = 0, east = 0;
    view.VisibleArea(north, south, west, east);
    // Picks an area well inside the visible one: latitudes at one third and two thirds, longitudes
    // at a quarter and a half. With 60 to 0 north to south and -180 to -20 west to east this gives
    // lat0 20, lat1 40, lon0 -140 and lon1 -100.
    const double lat0 = (north + 2 * south) / 3, lat1 = (2 * north + south) / 3;
    const double lon0 = west + (east - west) / 4, lon1 = west + (east - west) / 2;
    // Drags from the north-west corner to the south-east one, with a move halfway in between.
    SendMapMouse(map->MainImage, QEvent::MouseButtonPress, view.ImagePoint(lat1, lon0));
    SendMapMouse(map->MainImage, QEvent::MouseMove, view.ImagePoint((lat0 + lat1) / 2, (lon0 + lon1) / 2));
    SendMapMouse(map->MainImage, QEvent::MouseMove, view.ImagePoint(lat0, lon1));
    SendMapMouse(map->MainImage, QEvent::MouseButtonRelease, view.ImagePoint(lat0, lon1));
    const TRequestArea area = map->Rules().State.RequestArea;
    // The bounds went through image points and back, so they are compared within 1.5 degrees and
    // not exactly.
    EXPECT_NEAR(area.North, lat1, 1.5);
    EXPECT_NEAR(area.South, lat0, 1.5);
    EXPECT_TRUE(map->Rules().SelectionShown);
    EXPECT_TRUE(static_cast<TViewerRequestMap&>(map->Rules()).AreaChanged);
    // Formats a bound as the dialog's boxes show it. The boxes are compared with the area the map
    // holds and not with the corners aimed at, so the tolerance of the drag plays no part.
    const auto whole = [](double v, bool latitude) {
        return QString::fromLatin1(latitude ? FormatLatitudeDM(-2, false, DegreeSign, v)
                                            : FormatLongitudeDM(-2, false, DegreeSign, v));
    };
    // The numbering differs between test and dialog: Lat0Box holds the north bound, while lat0
    // above is the southern corner.
    EXPECT_EQ(dialog->Lat0Box->text(), whole(area.North, true));
    EXPECT_EQ(dialog->Lat1Box->text(), whole(area.South, true));
    EXPECT_EQ(dialog->Lon0Box->text(), whole(area.West, false));
    EXPECT_EQ(dialog->Lon1Box->text(), whole(area.East, false));

    // The dialog's request leaves as a request mail for the station, with the dragged bounds.
    const QByteArray line = dialog->BuildRequestLine();
    EXPECT_TRUE(line.startsWith("GFS:" + UnicodeToAnsi(dialog->Lat0Box->text()) + ',')) << line.constData();
    dialog->RequestButton->click();
    // Posting has to close both windows, the dialog and the catalog it was opened from.
    ASSERT_TRUE(RequestWaitFor([&] { return form_->GribRequestForm() == nullptr && !tovimar::CatTreeForm; }));
    EXPECT_TRUE(ReadFileToString(dataRoot_ + "Import/tovimar-request.txt").endsWith("send " + line + "\r\n"));
    EXPECT_TRUE(messages_.isEmpty());
    // Closing the catalog closed the map, which kept the dragged area for the global models.
    EXPECT_TRUE(form_->Start().ViewerIniFile().ReadString("Loggrove", "Global Grib Parameters", {})
                    .startsWith(FloatToTextTrimmed(1, area.North) + ',')) ;
    // With the catalog gone, the main window shows its picture panel again.
    EXPECT_EQ(form_->Panels->currentWidget(), static_cast<QWidget*>(form_->MainImage));
}

TEST_F(RequestWindowTest, RequestThatCannotGoIsReportedAndKept)
{
    InstallStation(QByteArray());  // no callsign known
    Start();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    auto* dialog = OpenGribRequest();
    ASSERT_NE(dialog, nullptr);
    dialog->RequestButton->click();
    ASSERT_TRUE(RequestWaitFor([&] { return !messages_.isEmpty(); }));
    EXPECT_TRUE(messages_.first().contains("No callsign")) << messages_.first().constData();
    EXPECT_EQ(form_->GribRequestForm(), dialog);  // kept open: nothing is lost
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(dataRoot_ + "Import/tovimar-request.txt")));
    dialog->close();

    // The map's "Request" button makes the dialog hidden and sends at once: when that send cannot
    // go, the hidden dialog closes, so the next press of the button sends again.
    messages_.clear();
    // The test keeps no pointer to this dialog and doesn't delete it. It watches GribRequestForm()
    // instead, which must fall back to null once the refused send has closed the dialog.
    new tovimar::TGribRequestParamForm(nullptr, false, 40, 30, -140, -120, "GFS",
                                       &form_->Start().ViewerIniFile(), osViaBrevant);
    ASSERT_TRUE(RequestWaitFor([&] { return !messages_.isEmpty(); }));
    EXPECT_TRUE(messages_.first().contains("No callsign")) << messages_.first().constData();
    ASSERT_TRUE(RequestWaitFor([&] { return form_->GribRequestForm() == nullptr; }));

    // Fully offline: the request commands stay disabled, and a request is refused with a word.
    form_->OnlineStatus().State = osOffline;
    messages_.clear();
    EXPECT_FALSE(form_->SendRequestText("GFS:1N,0N,1W>0E|1,1|24|WIND"));
    // One message for one refused request: a report given twice would fail here too.
    EXPECT_EQ(messages_.size(), 1);

    // Online while the status login is still awaited: nothing is fetched, and no empty progress
    // window is left to report a download that is not running.
    form_->OnlineStatus().State = osOnline;
    form_->OnlineStatus().WaitingForStatus = true;
    messages_.clear();
    EXPECT_FALSE(form_->SendRequestText("GFS:1N,0N,1W>0E|1,1|24|WIND"));
    // SendRequestText returned false, so a progress window would have nothing to follow. The
    // request is then sent a second time, to show that the first attempt left nothing behind that
    // changes the answer.
    ASSERT_TRUE(RequestWaitFor([&] { return tovimar::FileProgressForm == nullptr; }));
    EXPECT_FALSE(form_->SendRequestText("GFS:1N,0N,1W>0E|1,1|24|WIND"));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').constData();
    form_->OnlineStatus().WaitingForStatus = false;
}

TEST_F(RequestWindowTest, OnlineRequestIsFetchedAndOpened)
{
    const QString python = TestPython();
    ASSERT_FALSE(python.isEmpty());
    TGrib grib;
    const TMapTestGrid grid{40, -140, -10, 10, 2, 3};
    // Two records of the same field on the same grid, at 0 and 24 hours and with different values,
    // form a small but complete file for the server to hand out.
    grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, 0), false);
    grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101000, 45000, 24), false);
    const QByteArray source = dataRoot_ + "source.grb";
    ASSERT_TRUE(SaveGribToFile(grib, source, false));
    server_.start(python, {QStringLiteral(BREVANT_TEST_DATA "fetch_server.py"), QString::fromUtf8(source)});
    // The first line the server prints is its port. It must have been read before the window
    // starts, since the server's URL is built from it.
    ASSERT_TRUE(server_.waitForStarted(10000) && server_.waitForReadyRead(20000));
    const QByteArray base = "http://127.0.0.1:" + server_.readLine().trimmed();

    InstallStation("N0CALL");
    Start(base);
    // The server answers the ping and refuses the login proof: registered.
    ASSERT_TRUE(WaitForState(osRegistered));
    EXPECT_EQ(form_->StatusPanels[3]->text(), QStringLiteral("Online, Registered"));
    EXPECT_TRUE(form_->GribRequest1->isEnabled());
    auto* dialog = OpenGribRequest();
    ASSERT_NE(dialog, nullptr);
    // The same button is labelled "Post Request" when the request goes through the station and
    // "Fetch" when it is fetched directly.
    EXPECT_EQ(dialog->RequestButton->text(), QStringLiteral("Fetch"));
    dialog->RequestButton->click();
    const QByteArray stored = dataRoot_ + "Files/temp/gfs.grb";
    // The dialog's default model gives the file its name, gfs.grb. If the wait fails, the
    // collected messages are printed to show what the window reported.
    ASSERT_TRUE(RequestWaitFor([&] { return form_->CurrentFile() == stored; })) << messages_.join('\n').constData();
    EXPECT_EQ(form_->DisplayMode(), tovimar::TDisplayMode::Map);
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(stored + ".hdr")));
    EXPECT_EQ(form_->GribRequestForm(), nullptr);
    // The download window may outlast the opening of the file, so its end is waited for
    // separately.
    ASSERT_TRUE(RequestWaitFor([&] { return form_->DownloadWindow() == nullptr; }));
}

TEST_F(RequestWindowTest, SpeedTakenBackToNoneReachesTheRequestMap)
{
    InstallStation("N0CALL");
    Start();
    ASSERT_TRUE(WaitForState(osViaBrevant));
    form_->GetData1->trigger();
    ASSERT_NE(tovimar::CatTreeForm, nullptr);
    tovimar::CatTreeForm->SelectNode("Catalogs\\Loggrove\\Grib files");
    tovimar::TGribRequestMapForm* map = tovimar::CatTreeForm->GribMap();
    ASSERT_NE(map, nullptr);
    // Refers to the live state of the map, so the conditions below see each change the dialog
    // makes.
    const TGribRequestState& state = map->Rules().State;
    map->ParamButton->click();
    tovimar::TGribRequestParamForm* dialog = form_->GribRequestForm();
    ASSERT_NE(dialog, nullptr);
    // A moving area, then the speed taken back to none: the map stops drawing the moving boxes.
    dialog->CourseBox->setText(QStringLiteral("090"));
    dialog->SpeedBox->setText(QStringLiteral("6"));
    // Typed values reach the map through the event loop and not within setText, hence the waits.
    // Both values are awaited, so the step back to 0 starts from a state that really had a moving
    // area.
    ASSERT_TRUE(RequestWaitFor([&] { return state.Speed == 6 && state.Course == 90; }));
    dialog->SpeedBox->setText(QStringLiteral("0"));
    // Two seconds instead of the default 20, so a speed that stays at 6 fails soon.
    EXPECT_TRUE(RequestWaitFor([&] { return state.Speed == 0; }, 2000));
    dialog->close();
    // The spot dialog likewise.
    map->SpotButton->click();
    map->ParamButton->click();
    tovimar::TSpotRequestParamForm* spot = form_->SpotRequestForm();
    ASSERT_NE(spot, nullptr);
    spot->SpeedBox->setText(QStringLiteral("5"));
    ASSERT_TRUE(RequestWaitFor([&] { return state.Speed == 5; }));
    spot->SpeedBox->setText(QStringLiteral("0"));
    EXPECT_TRUE(RequestWaitFor([&] { return state.Speed == 0; }, 2000));
    spot->close();
    // Closed after the dialogs, the map leaves the course and speed they were left with.
    tovimar::CatTreeForm->close();
    ASSERT_TRUE(RequestWaitFor([] { return tovimar::CatTreeForm == nullptr; }));
    // The record is stored as "course,speed", so index 1 is the speed. A missing part gives -1 and
    // fails, which keeps "nothing stored" apart from a stored 0.
    const QByteArrayList motion = form_->Start().ViewerIniFile().ReadString("Loggrove", "Grib Course/speed", {}).split(',');
    EXPECT_EQ(StrToFloatDefault(motion.value(1), false, -1), 0) << motion.join(',').constData();
}

} // namespace

namespace {

TEST_F(RequestWindowTest, CompressionChosenInOptionsReachesTheNextFetch)
{
    InstallStation("N0CALL");
    Start();
    // Options1Click doesn't return until the modal dialog is closed. The clicks are therefore
    // queued first, with a timer of 0 ms that fires inside the dialog's own event loop. Turning
    // the order round would leave the dialog waiting for a user.
    const auto setCompression = [this](bool compressed, bool ok) {
        QTimer::singleShot(0, form_.get(), [&, compressed, ok] {
            auto* options = qobject_cast<tovimar::TOptionsForm*>(QApplication::activeModalWidget());
            ASSERT_NE(options, nullptr);
            options->CompressBox->setChecked(compressed);
            (ok ? options->OKButton : options->CancelButton)->click();
        });
        form_->Options1Click();
    };
    const QByteArray line = "GFS:1N,0N,1W>0E|1,1|24|WIND";
    // The URL ends in "&u" when the reply is wanted uncompressed, so it is absent by default. The
    // steps are: off with OK adds it, on with Cancel leaves it, on with OK takes it away.
    EXPECT_FALSE(form_->OnlineStatus().RequestUrl(line).endsWith("&u"));
    setCompression(false, true);
    EXPECT_TRUE(form_->Start().NoCompression);
    EXPECT_TRUE(form_->OnlineStatus().RequestUrl(line).endsWith("&u"));
    setCompression(true, false);  // Cancel keeps it
    EXPECT_TRUE(form_->OnlineStatus().RequestUrl(line).endsWith("&u"));
    setCompression(true, true);
    EXPECT_FALSE(form_->OnlineStatus().RequestUrl(line).endsWith("&u"));
}

} // namespace

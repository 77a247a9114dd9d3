/*
 * Tests the viewer from its command line to its open window: switches, sidecar files, angle and
 * position helpers, stored settings, and the instance that other processes send requests to. The
 * fixture points the data root and runtime folder at temporary folders and releases the instance
 * before and after each test, so settings and published viewers don't leak between tests. A global
 * environment creates the application object, if there is none yet, before the first test. With
 * the child variable set, the same executable plays a running viewer instead and ends before its
 * tests. The window tests wait by serving the event loop, because files are shown and requests
 * answered from there.
 */
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SingleInstance.h"
#include "ViewerCommandLine.h"
#include "ViewerHelpers.h"
#include "ViewerMainForm.h"
#include "ViewerStart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

// The two-viewer test starts this program again with VIEWER_START_CHILD set; before any test runs
// the child then plays a viewer already running: it publishes under VIEWER_START_PATH, prints
// "published" or "kept", prints each "raise" it gets and ends on "close".
constexpr char ChildVariable[] = "VIEWER_START_CHILD";
constexpr char PathVariable[] = "VIEWER_START_PATH";

// Writes straight to the descriptor, past the buffers of stdio. The parent sees each line at once,
// and nothing is lost when the child leaves through _exit, which flushes no buffers.
void Say(const char* text)
{
    const QByteArray line = QByteArray(text) + '\n';
    (void)!::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
}

// Doesn't return: it ends the process with the exit code of the event loop. A "close" request
// quits the loop with 0, which the parent checks. Leaving through _exit also keeps the test
// framework from running tests or printing a result in the child.
[[noreturn]] void RunViewerChild()
{
    QCoreApplication* app = QCoreApplication::instance();
    TInstanceHandlers handlers;
    handlers.raise = [] { Say("raise"); };
    handlers.close = [app] { app->quit(); };
    Say(PublishWindowHandle(qgetenv(PathVariable), handlers) ? "published" : "kept");
    // A limit for a child whose parent has gone or doesn't send "close". Code 4 tells this end
    // apart from the normal 0.
    QTimer::singleShot(30000, app, [app] { app->exit(4); });
    const int code = app->exec();
    // Must be called by hand, since _exit runs no destructors.
    ReleaseInstance();
    ::_exit(code);
}

// One offscreen QApplication for the window tests (and for the child).
class ViewerStartEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Another part of the test program may have made the application already, and Qt allows
        // one per process. A platform chosen by whoever runs the tests is respected too.
        if (!QCoreApplication::instance()) {
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            // QApplication keeps references to argc and argv, so they are static and live as long
            // as the application does.
            static int argc = 1;
            static char name[] = "viewerapp_tests";
            static char* argv[] = {name, nullptr};
            static QApplication* app = new QApplication(argc, argv);
            (void)app;
        }
        if (!qgetenv(ChildVariable).isEmpty())
            RunViewerChild();
    }
};

// Registered while the globals are initialised, before main runs. The test framework takes over
// the object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const viewerStartEnvironment =
    ::testing::AddGlobalTestEnvironment(new ViewerStartEnvironment);

// With no name it gives the folder with a closing slash, the form in which the folder roots are
// passed on.
QByteArray Path(const QTemporaryDir& dir, const char* name = "")
{
    return dir.path().toUtf8() + '/' + name;
}

// Creates missing parent folders first. A failed assertion ends this helper alone: the calling
// test is marked as failed but goes on.
void WriteFile(const QByteArray& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(QString::fromUtf8(path)).absolutePath());
    QFile file(QString::fromUtf8(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A picture the viewer can show (PNG bytes, whatever the name says).
void WritePicture(const QByteArray& path)
{
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromUtf8(path), "PNG"));
}

// A file that is missing or can't be opened reads as empty, so a check for absent text passes for
// it as well.
QByteArray ReadFile(const QByteArray& path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for a scope.
class ScopedEnvironment
{
public:
    // Remembers whether the variable existed, so that one that was unset is removed again and not
    // left behind empty. The name is kept as a pointer and has to outlive the object, as literals
    // and constants do.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A program folder and one data root (common = per-user) in temporary folders.
class ViewerStartFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && data_.isValid() && runtime_.isValid());
        // These objects are declared after the folders and so are destroyed before them: the old
        // environment is back by the time the folders are deleted.
        dataRoot_ = std::make_unique<ScopedEnvironment>(DataRootEnvironmentVariable, data_.path().toUtf8());
        runtimeDir_ = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        ReleaseInstance();
    }
    void TearDown() override
    {
        // Runs while the runtime variable still points at this test's folder, so the release acts
        // on the instance published there.
        ReleaseInstance();
        // Switch -D creates a trace queue and log name for the whole process; both are cleared for
        // the next test.
        FreeTraceQueue();
        SetDebugLogFileName(QByteArray());
    }
    QByteArray ProgramFolder() const { return Path(program_); }
    QByteArray DataRoot() const { return Path(data_); }

    QTemporaryDir program_;
    QTemporaryDir data_;
    QTemporaryDir runtime_;
    std::unique_ptr<ScopedEnvironment> dataRoot_;
    std::unique_ptr<ScopedEnvironment> runtimeDir_;
};

} // namespace

// --- Command line ---------------------------------------------------------------------------------

TEST(ViewerStartCommandLine, SwitchTable)
{
    struct Case {
        QByteArrayList arguments;
        QByteArray file;
        bool esc, fit, menu, menuGiven, tool, toolGiven, status, statusGiven, trace;
    };
    // With no arguments everything stays off. Any argument, even a lone "-", turns on closing by
    // Esc and fitting, shows the tool bar and marks the bars as given. Switches start with "-" or
    // "/" in either case of letter. "/home/op/fax a.tif" and "/tmp" are still taken as files.
    // "-E7" counts as on, "-Mx" leaves the menu off, and "-Q1" changes nothing. Words left over
    // are joined with a blank: "c:\fax\a" and "b.tif" become one name.
    const Case cases[] = {
        {{}, "", false, false, false, false, false, false, false, false, false},
        {{"-m1", "/t0", "c:\\fax\\a", "b.tif"}, "c:\\fax\\a b.tif", true, true, true, true, false, true, false, true, false},
        {{"/home/op/fax a.tif"}, "/home/op/fax a.tif", true, true, false, true, true, true, false, true, false},
        {{"/tmp", "-D"}, "/tmp", true, true, false, true, true, true, false, true, true},
        {{"-E0", "/z0", "x.tif"}, "x.tif", false, false, false, true, true, true, false, true, false},
        {{"-E7", "-Z", "-Q1", "-s1", "-Mx"}, "", true, true, false, true, true, true, true, true, false},
        {{"-", "/"}, "", true, true, false, true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').constData());
        TViewerOptions options;
        // A fresh options object for each row, so no row sees the flags of the one before.
        ViewerCommandSwitch(c.arguments, options);
        EXPECT_EQ(options.File, c.file);
        EXPECT_EQ(options.EscCloses, c.esc);
        EXPECT_EQ(options.FitToContent, c.fit);
        EXPECT_EQ(options.MenuVisible, c.menu);
        EXPECT_EQ(options.MenuGiven, c.menuGiven);
        EXPECT_EQ(options.ToolBarVisible, c.tool);
        EXPECT_EQ(options.ToolBarGiven, c.toolGiven);
        EXPECT_EQ(options.StatusBarVisible, c.status);
        EXPECT_EQ(options.StatusBarGiven, c.statusGiven);
        EXPECT_EQ(options.Trace, c.trace);
    }
}

TEST(ViewerStartCommandLine, SidecarNamesItsPicture)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    const QByteArray sidecar = Path(dir, "x.hdr");

    // No "Filename": the candidates in turn; only x.jpg exists.
    WriteFile(sidecar, "Comment=Chart\r\nStatus=Running\r\n");
    WriteFile(Path(dir, "x.jpg"), "jpeg");
    // With x.bmp in the folder as well, the answer is still x.jpg, so the jpg comes earlier among
    // the candidates.
    WriteFile(Path(dir, "x.bmp"), "bmp");
    EXPECT_EQ(ResolveFaxSidecar(sidecar), Path(dir, "x.jpg"));

    TViewerOptions options;
    // The sidecar is resolved while the switches are read: File holds the picture's name right
    // after the call.
    ViewerCommandSwitch({Path(dir, "X.HDR").replace("X.HDR", "x.hdr")}, options);
    EXPECT_EQ(options.File, Path(dir, "x.jpg"));

    // A "Filename" (any case) in the sidecar's folder wins, relative or absolute.
    WriteFile(Path(dir, "picture.tif"), "tiff");
    // The key is written in mixed case and with blanks around "=", and is found all the same.
    WriteFile(sidecar, "fileNAME = picture.tif\r\n");
    EXPECT_EQ(ResolveFaxSidecar(sidecar), Path(dir, "picture.tif"));
    WriteFile(sidecar, "FileName=" + Path(dir, "picture.tif") + "\r\n");
    EXPECT_EQ(ResolveFaxSidecar(sidecar), Path(dir, "picture.tif"));

    // A name that leads out of the folder is not followed.
    WriteFile(Path(elsewhere, "secret.txt"), "secret");
    // One absolute path, and one that climbs out with "../" into the neighbouring temporary
    // folder. Both files exist, so it is the place and not a missing file that rules them out, and
    // the search falls back to x.jpg.
    for (const QByteArray& name : {Path(elsewhere, "secret.txt"), QByteArray("../") + QFileInfo(elsewhere.path()).fileName().toUtf8() + "/secret.txt"}) {
        SCOPED_TRACE(name.constData());
        WriteFile(sidecar, "Filename=" + name + "\r\n");
        EXPECT_EQ(ResolveFaxSidecar(sidecar), Path(dir, "x.jpg"));
    }

    // Nothing to show: the sidecar's name stays, also when the sidecar itself is missing.
    QFile::remove(dir.path() + QStringLiteral("/x.jpg"));
    // With both candidates gone the folder still holds picture.tif, but nothing names it any
    // longer, so it must not be picked up.
    QFile::remove(dir.path() + QStringLiteral("/x.bmp"));
    EXPECT_EQ(ResolveFaxSidecar(sidecar), sidecar);
    EXPECT_EQ(ResolveFaxSidecar(Path(dir, "none.hdr")), Path(dir, "none.hdr"));
}

// --- Helpers ----------------------------------------------------------------------------------------

TEST(ViewerStartHelpers, AnglesAcrossTheDateLine)
{
    struct Case { float a, b; bool west, east; };
    // The shorter way round decides. From 170 to -170 it is 20 degrees eastward across the date
    // line, so 170 lies west. Exactly half a turn, as 0 and 180, is neither, and so are equal
    // angles. The last two rows sit on either side of that limit: -90 to 89 is 179 degrees, -90 to
    // 91 is 181 and tips over.
    const Case cases[] = {
        {170, -170, true, false}, {-170, 170, false, true}, {0, 180, false, false}, {10, 10, false, false},
        {10, 20, true, false},    {20, 10, false, true},    {-90, 89, true, false},  {-90, 91, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(IsWestOf(c.a, c.b), c.west);
        EXPECT_EQ(IsEastOf(c.a, c.b), c.east);
    }
    // Each pair is input and result: 270 - 360 = -90 and 181 - 360 = -179. 180 itself stays 180
    // and isn't turned into -180.
    const float wraps[][2] = {{270, -90}, {-90, -90}, {180, 180}, {-360, 0}, {360, 0}, {181, -179}};
    for (const auto& w : wraps)
        EXPECT_EQ(Wrap180(w[0]), w[1]) << w[0];
    float small = 5, large = 2;
    SwapSingles(small, large);
    EXPECT_EQ(small, 2);
    EXPECT_EQ(large, 5);
}

TEST(ViewerStartHelpers, NumbersNamesAndFiles)
{
    // Twelve digits don't fit in 32 bits, so this fails if the value passes through an int on the
    // way.
    EXPECT_EQ(StrToInt64Default("123456789012", -1), 123456789012);
    EXPECT_EQ(StrToInt64Default(" 42", -1), 42);
    EXPECT_EQ(StrToInt64Default("-42", -1), -42);  // not digit arithmetic on the sign
    // Too large for 64 bits: an overflow gives the default, not a wrapped or clipped number.
    // Trailing letters, as in "12a", also give the default and not the leading 12.
    EXPECT_EQ(StrToInt64Default("99999999999999999999", -1), -1);
    EXPECT_EQ(StrToInt64Default("12a", -1), -1);
    EXPECT_EQ(StrToSingleDefault("1,5", true, 0), 1.5f);
    EXPECT_EQ(StrToSingleDefault("x", false, 7), 7.0f);
    // The parentheses go together with their content, but the blanks on both sides stay, hence the
    // two blanks in the result.
    EXPECT_EQ(StripParenthesised("Wind speed (gust) at 10 m"), "Wind speed  at 10 m");
    EXPECT_EQ(StripParenthesised("Pressure"), "Pressure");

    QTemporaryDir dir;
    WriteFile(Path(dir, "a.shp"), "a");
    const QByteArray folder = Path(dir);
    // An empty list asks for nothing and counts as complete. Blanks around a name are ignored, and
    // in a list parted by "," or ";" a single missing file makes the answer false, wherever it
    // stands.
    EXPECT_TRUE(AllFilesExist(folder, "", true));
    EXPECT_TRUE(AllFilesExist(folder, " a.shp ", true));
    EXPECT_FALSE(AllFilesExist(folder, "a.shp,b.shp", true));
    EXPECT_FALSE(AllFilesExist(folder, "b.shp;a.shp", true));
}

TEST(ViewerStartHelpers, MercatorAndDeadReckoning)
{
    EXPECT_NEAR(MercatorY(0, 1), 0, 1e-12);
    // The result is in degrees: ln(tan(67.5°)) is about 0.8814, times 180/π about 50.5. At the
    // pole the formula has no finite value, so NoValue comes back.
    EXPECT_NEAR(MercatorY(45, 1), std::log(std::tan(67.5 * M_PI / 180)) * 180 / M_PI, 1e-9);
    EXPECT_EQ(MercatorY(-90, 1), NoValue);

    TTimedPosition from;
    SetTimedPosition(from, 0, 10, 45000);
    SetTimedPosition(from, 0, 10, 0);  // a time of 0 keeps the stored one
    EXPECT_EQ(from.Time, 45000);
    TTimedPosition to;
    // 6 knots for 10 hours make 60 miles, which is one degree on the equator, so the longitude
    // goes from 10 to 11. Times count in days, so 10 hours add 10/24.
    DeadReckonPosition(from, to, 90, 6, 10);  // 60 miles east on the equator
    EXPECT_NEAR(to.Latitude, 0, 1e-9);
    EXPECT_NEAR(to.Longitude, 11, 1e-9);
    EXPECT_NEAR(to.Time, 45000 + 10.0 / 24, 1e-9);
    SetTimedPosition(from, 60, 170, 0);
    // At 60 degrees north a degree of longitude is half as long as on the equator. 30 miles are
    // half a degree of arc and so a whole degree of longitude: 170 becomes 171.
    DeadReckonPosition(from, to, 90, 30, 1);  // no folding beyond 180
    EXPECT_NEAR(to.Longitude, 171, 1e-9);
    // 60 knots for 30 hours are 1800 miles or 30 degrees, from 60 exactly to 90. The cosine is
    // zero there, and dividing by it would spoil the longitude.
    DeadReckonPosition(from, to, 0, 60, 30);  // to the pole: no east-west scale there
    EXPECT_NEAR(to.Latitude, 90, 1e-9);
    EXPECT_TRUE(std::isfinite(to.Longitude));
}

// --- Settings ----------------------------------------------------------------------------------------

TEST(ViewerStartSettings, PlacementColourAndVersion)
{
    const QRect work(0, 0, 1920, 1040);
    struct Case { QByteArray text; QRect expected; };
    // In turn: a window larger than the screen shrinks to the work area; two numbers get the size
    // 640x480; a window over the right and lower edge is pushed back, to 1920 - 640 = 1280 and
    // 1040 - 480 = 560; a negative left edge becomes 0; with no text the default size is centred,
    // at (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220.
    const Case cases[] = {
        {"-50,-50,5000,5000", QRect(0, 0, 1920, 1040)},
        {"100,50", QRect(100, 50, 640, 480)},
        {"1500,900,640,480", QRect(1280, 560, 640, 480)},
        {"-20,10,300,200", QRect(0, 10, 300, 200)},
        {"", QRect(560, 220, 800, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(PlaceViewerWindow(c.text, QSize(800, 600), work), c.expected);
    }
    // The work area may start away from 0. The width of 3000 is cut to 1000 and starts at the
    // area's left edge of 100, and the height is centred at (800 - 600) / 2 = 100.
    EXPECT_EQ(PlaceViewerWindow("", QSize(3000, 600), QRect(100, 0, 1000, 800)), QRect(100, 100, 1000, 600));

    // Text that isn't hex gives the default colour. The alpha byte of the result is FF whatever
    // was stored, so the 12 in "12FFFFFF" is dropped, and formatting writes the six colour digits
    // without it.
    EXPECT_EQ(ParseLandColor("not hex"), 0xFFF4E8C1u);
    EXPECT_EQ(ParseLandColor("00ff00"), 0xFF00FF00u);
    EXPECT_EQ(ParseLandColor("12FFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(FormatLandColor(0xFF0A0B0Cu), "0A0B0C");

    // Of four parts the third is left out; shorter versions pass unchanged.
    EXPECT_EQ(FormatViewerVersion("5.2.0.10"), "5.2.10");
    EXPECT_EQ(FormatViewerVersion("5.2.10"), "5.2.10");
    EXPECT_EQ(FormatViewerVersion("5"), "5");
}

TEST_F(ViewerStartFixture, PositionFromTheStationOrTheViewersOwnKeys)
{
    const QByteArray root = DataRoot();
    TIniFile2 viewer(root + "Tovimar.ini");
    // No station file and no own keys: nothing known.
    TViewerPosition none = ReadViewerPosition(viewer, root);
    EXPECT_EQ(none.Latitude, NoValue);
    EXPECT_EQ(none.Course, NoValue);
    EXPECT_EQ(none.Time, 0);
    EXPECT_TRUE(none.ShowWeather);

    // The literals are split after \xB0 because a hex escape takes in every hex digit that follows
    // it, and the "36" would become part of it. 47°36.12' is 47 + 36.12 / 60 = 47.602, and west
    // makes the longitude negative. The unreadable speed "x" has to come out as 0.
    WriteFile(root + "Brevant.ini", "[Position Report]\r\nCurrent Latitude=47\xB0" "36.12'N\r\n"
                                    "Current Longitude=122\xB0" "20.50'W\r\nCurrent Course=045T\r\n"
                                    "Current Speed=x\r\nCurrent Time=2024/05/06 07:08:09\r\n");
    // Own keys are stored while the station file exists, to show that the station's position goes
    // first by default.
    ASSERT_TRUE(viewer.WriteString("Position", "Current Latitude", "10 00.00N"));
    ASSERT_TRUE(viewer.WriteString("Position", "Current Longitude", "020 00.00E"));
    ASSERT_TRUE(viewer.WriteString("Position", "Current Time", "2023/01/02 03:04"));
    ASSERT_TRUE(viewer.WriteBool("Position", "Show Weather", false));

    const TViewerPosition station = ReadViewerPosition(viewer, root);
    EXPECT_NEAR(station.Latitude, 47.602, 1e-9);
    EXPECT_NEAR(station.Longitude, -122.341666667, 1e-6);
    EXPECT_EQ(station.Course, 45);
    EXPECT_EQ(station.Speed, 0);
    // Days with the time as a fraction: 07:08:09 is 25689 of 86400 seconds, or 0.297326.
    EXPECT_NEAR(station.Time, 45418.297326, 1e-5);
    // Show Weather comes from the viewer's own settings even when the position comes from the
    // station.
    EXPECT_FALSE(station.ShowWeather);

    ASSERT_TRUE(viewer.WriteBool("Position", "Use Brevant Position", false));
    TViewerPosition own = ReadViewerPosition(viewer, root);
    EXPECT_EQ(own.Latitude, 10);
    EXPECT_EQ(own.Longitude, 20);
    // Own course and speed haven't been stored yet. Beside a known position they read as 0,
    // whereas with no position source at all the course was NoValue.
    EXPECT_EQ(own.Course, 0);
    EXPECT_EQ(own.Speed, 0);
    ASSERT_TRUE(viewer.WriteString("Position", "Current Course", "270T"));
    ASSERT_TRUE(viewer.WriteString("Position", "Current Speed", "6.5"));
    own = ReadViewerPosition(viewer, root);
    EXPECT_EQ(own.Course, 270);
    EXPECT_EQ(own.Speed, 6.5);

    // An own time without ":" is no position.
    ASSERT_TRUE(viewer.WriteString("Position", "Current Time", "20230102"));
    own = ReadViewerPosition(viewer, root);
    EXPECT_EQ(own.Latitude, NoValue);
    // A bad time takes away the position but not the course, which is still read.
    EXPECT_EQ(own.Course, 270);
}

TEST_F(ViewerStartFixture, MainProgramLinkNeedsTheStationAndItsSystemFile)
{
    const QByteArray root = DataRoot();
    const QByteArray program = ProgramFolder();
    EXPECT_FALSE(ReadMainProgramLink(program, root, root).Installed);

    // The password comes from LogonPassword here, as there is no SystemPassword yet.
    // InternetPassword must not be taken.
    WriteFile(root + "System.Tidewick.ini", "[Settings]\r\nCallsign=K1ABC\r\nLogonPassword=secret\r\n"
                                             "InternetPassword=other\r\n");
    EXPECT_EQ(DefaultSystemIniFile(root, root), root + "System.Tidewick.ini");
    EXPECT_FALSE(ReadMainProgramLink(program, root, root).Installed);  // no station beside the viewer

    WriteFile(program + "Brevant3", "");
    TMainProgramLink link = ReadMainProgramLink(program, root, root);
    EXPECT_TRUE(link.Installed);
    EXPECT_EQ(link.Callsign, "K1ABC");
    EXPECT_EQ(link.Password, "secret");
    EXPECT_TRUE(link.CallsignAndPasswordKnown);

    TIniFile2 system(root + "System.Tidewick.ini");
    // SystemPassword goes before LogonPassword once it exists, whether stored as plain text or
    // through WriteSecretSetting, and the link holds it in readable form in both cases.
    ASSERT_TRUE(system.WriteString("Settings", "SystemPassword", "first"));
    EXPECT_EQ(ReadMainProgramLink(program, root, root).Password, "first");
    WriteSecretSetting(system, "Settings", "SystemPassword", "stored encrypted");
    EXPECT_EQ(ReadMainProgramLink(program, root, root).Password, "stored encrypted");
    // Without a callsign the station still counts as installed, but the pair is no longer
    // complete.
    ASSERT_TRUE(system.DeleteKey("Settings", "Callsign"));
    link = ReadMainProgramLink(program, root, root);
    EXPECT_TRUE(link.Installed);
    EXPECT_FALSE(link.CallsignAndPasswordKnown);

    // The file in the common root comes first; the per-user root is looked at when it has none.
    QTemporaryDir common;
    EXPECT_EQ(DefaultSystemIniFile(Path(common), root), root + "System.Tidewick.ini");
    // This file is spelt in lower case and the one above with capitals; both are found, also on a
    // file system that tells the two apart. With a file in both roots the common one wins, so the
    // callsign is W2XYZ.
    WriteFile(Path(common, "system.tidewick.ini"), "[Settings]\r\nCallsign=W2XYZ\r\nSystemPassword=p\r\n");
    EXPECT_EQ(ReadMainProgramLink(program, Path(common), root).Callsign, "W2XYZ");
}

TEST_F(ViewerStartFixture, BarsFromSwitchesOrSettings)
{
    TIniFile2 ini(DataRoot() + "bars.ini");
    struct Case {
        QByteArrayList arguments;
        QByteArray settings;  // MenuVisible, ToolBar, StatusBar as "mts" digits; empty: none stored
        bool status, tool, menu, removed;
    };
    // Nothing stored shows the tool bar and menu. "000" turns the menu off but keeps its bar,
    // since no tool bar is there to bring it back; "011" has a tool bar, so the menu bar goes.
    // With a file on the command line the stored digits don't count: "111" still gives no menu and
    // no status bar. Given as switches, menu and tool bar can both be off and the bar is removed
    // all the same.
    const Case cases[] = {
        {{}, "", false, true, true, false},
        {{}, "000", false, false, false, false},  // no tool bar: the menu bar stays
        {{}, "011", true, true, false, true},
        {{"x.tif"}, "111", false, true, false, true},
        {{"-m1", "-t0", "x"}, "000", false, false, true, false},
        {{"-m0", "-t0", "x"}, "111", false, false, false, true},  // both given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + " / " + c.settings).constData());
        // The same settings file serves every row, so what the last one stored is cleared first.
        ASSERT_TRUE(ini.EraseSection("Settings"));
        if (!c.settings.isEmpty()) {
            ini.WriteBool("Settings", "MenuVisible", c.settings[0] == '1');
            ini.WriteBool("Settings", "ToolBar", c.settings[1] == '1');
            ini.WriteBool("Settings", "StatusBar", c.settings[2] == '1');
        }
        TViewerOptions options;
        ViewerCommandSwitch(c.arguments, options);
        const TViewerBars bars = ResolveViewerBars(options, ini);
        EXPECT_EQ(bars.StatusBar, c.status);
        EXPECT_EQ(bars.ToolBar, c.tool);
        EXPECT_EQ(bars.Menu, c.menu);
        EXPECT_EQ(bars.MenuBarRemoved, c.removed);
        // The button for the menu shows whenever the menu doesn't, also in the row where the menu
        // bar stays.
        EXPECT_EQ(bars.MenuButtonVisible, !c.menu);
    }
}

TEST_F(ViewerStartFixture, CreateShowAndCloseKeepTheSettings)
{
    const QByteArray root = DataRoot();
    const QByteArray iniName = root + "Tovimar.ini";
    // Settings with flaws on purpose: a line with an empty key that Create drops, a colour that
    // isn't hex, three margins instead of four, and a recent file listed twice. Slot 4 is filled
    // from WxFax.ini, slots 5 and 6 are empty, so reading stops before slot 7.
    WriteFile(iniName, "[Settings]\r\n=\r\nWindow Size=10,20,700,500\r\nWindow State=1\r\nLand Color=zz\r\n"
                       "Autosize=0\r\nToolBar=0\r\nFetch Server=fetch.test\r\n"
                       "[Files]\r\nRecent File 1=/a.tif\r\nRecent File 2=/b.tif\r\nRecent File 3=/a.tif\r\n"
                       "Recent File 7=/never.tif\r\n[Print]\r\nPrint Margins=1,2,3\r\n[Display]\r\nLastViewed=/last.tif\r\n");
    WriteFile(root + "WxFax.ini", "[Tovimar]\r\nRecent File 4=/from-wxfax.tif\r\n");
    WriteFile(root + "LogFiles/Tovimar.log", "old");

    {
        TViewerStart start(ProgramFolder(), "Tovimar");
        // "-Z0" turns off fitting to the content. That makes the window's size worth keeping, so
        // Close writes the bounds; the second run below shows the other case.
        start.Create({"-D", "-Z0"}, QSize(800, 600), QRect(0, 0, 1920, 1040));
        EXPECT_EQ(UserRootPath, root);
        EXPECT_EQ(ProgramRootPath, ProgramFolder());
        EXPECT_FALSE(ReadFile(iniName).contains("\r\n=\r\n"));
        EXPECT_EQ(start.ViewerIniFile().ReadString("Folders", "Program Root", {}), ProgramFolder());
        EXPECT_EQ(start.WindowBounds, QRect(10, 20, 700, 500));
        EXPECT_EQ(start.WindowState, wsNormal);
        EXPECT_EQ(start.LandColor, DefaultLandColor);
        EXPECT_EQ(start.RecentFiles, QByteArrayList({"/a.tif", "/b.tif", "/from-wxfax.tif"}));
        EXPECT_EQ(start.PrintMargins[2], 3);
        EXPECT_EQ(start.PrintMargins[3], 0);
        EXPECT_EQ(start.ClientName, DefaultClientName);
        EXPECT_EQ(start.ClientCode, DefaultClientCode);
        EXPECT_EQ(start.FetchServer, "fetch.test");
        EXPECT_TRUE(start.Options.Trace);
        EXPECT_TRUE(TraceQueueExists());
        // Starting with tracing removes the log of the last run.
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(root + "LogFiles/Tovimar.log")));

        start.Show();
        // No file was given, so the one viewed last is taken up again.
        EXPECT_EQ(start.CurrentFile, "/last.tif");
        EXPECT_EQ(start.DefaultPath, root + "Faxfiles/");
        EXPECT_TRUE(start.Bars.ToolBar);  // given by the command line
        AddTraceLine("redraw");
        TViewerCloseState state;
        state.Bounds = QRect(30, 40, 600, 400);
        state.MenuAttached = true;
        state.LastShownFile = "/shown.tif";
        // The new file moves to slot 1 and pushes the rest down by one, so /from-wxfax.tif is
        // expected in slot 4 after the close.
        start.AddRecentFile("/shown.tif");
        start.Close(state);
    }
    // Opened after the close, so the values come from what was written to the file.
    TIniFile2 ini(iniName);
    EXPECT_EQ(ini.ReadString("Settings", "Window Size", {}), "30,40,600,400");
    EXPECT_EQ(ini.ReadInteger("Settings", "Window State", -1), 0);
    EXPECT_EQ(ini.ReadString("Display", "LastViewed", {}), "/shown.tif");
    EXPECT_EQ(ini.ReadString("Print", "Print Margins", {}), "1,2,3,0");
    EXPECT_EQ(ini.ReadString("Settings", "Land Color", {}), "F4E8C1");
    EXPECT_EQ(ini.ReadString("Files", "Recent File 1", {}), "/shown.tif");
    EXPECT_EQ(ini.ReadString("Files", "Recent File 4", {}), "/from-wxfax.tif");
    EXPECT_EQ(ini.ReadString("Files", "Recent File 7", {}), "/never.tif");  // after a gap: not read, left alone
    // The tool bar was shown because of the command line, so the stored "off" must survive the
    // close.
    EXPECT_FALSE(ini.ReadBool("Settings", "ToolBar", true));
    // The log holds the traced line once the start object is gone, and it lies in the data root,
    // not in LogFiles.
    EXPECT_TRUE(ReadFile(root + "Tovimar.log").contains("redraw"));

    // Started with a file: the bars and the fitted window stay out of the settings.
    WriteFile(root + "fax dir/chart.tif", "tiff");
    // A known size is stored first, so the check after the second run can tell "left alone" from
    // "written with 900x900".
    ASSERT_TRUE(ini.WriteString("Settings", "Window Size", "1,2,300,200"));
    {
        TViewerStart start(ProgramFolder(), "Tovimar");
        start.Create({root + "fax dir/chart.tif"}, QSize(800, 600), QRect(0, 0, 1920, 1040));
        start.Show();
        EXPECT_EQ(start.CurrentFile, root + "fax dir/chart.tif");
        EXPECT_EQ(start.RecentFiles.first(), root + "fax dir/chart.tif");
        TViewerCloseState state;
        state.Bounds = QRect(5, 5, 900, 900);
        state.MenuAttached = false;
        start.Close(state);
    }
    EXPECT_EQ(ini.ReadString("Settings", "Window Size", {}), "1,2,300,200");
    EXPECT_FALSE(ini.ReadBool("Settings", "ToolBar", true));
    EXPECT_FALSE(ini.ValueExists("Settings", "MenuVisible"));
}

// --- Window --------------------------------------------------------------------------------------------

namespace {

// Waits (serving the event loop) until the condition holds; false after about 10 s.
template <typename Condition>
bool ViewerStartWaitFor(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sends one request from a worker thread while the main thread serves the socket.
bool SendFromThread(const QByteArray& exePath, TInstanceRequest request, const QByteArray& file = QByteArray())
{
    std::atomic<int> result{-1};
    std::thread sender([&] { result = SendInstanceRequest(exePath, request, file) ? 1 : 0; });
    ViewerStartWaitFor([&] { return result.load() >= 0; });
    sender.join();
    return result.load() == 1;
}

} // namespace

TEST_F(ViewerStartFixture, WindowPublishesOpensFilesAndClosesOnEsc)
{
    // The path of the executable is the name under which the window is published, so sender and
    // window must use the same one.
    const QByteArray exePath = ProgramFolder() + "Tovimar";
    const QByteArray chart = DataRoot() + "chart.tif";
    WritePicture(chart);
    auto form = std::make_unique<tovimar::TMainForm>(ProgramFolder(), "Tovimar");
    form->FormCreate({"-m0", chart}, exePath);
    EXPECT_TRUE(form->Published());
    // Answers come as soon as FormCreate has published the window, before it is shown.
    EXPECT_TRUE(SendFromThread(exePath, TInstanceRequest::Ping));
    form->show();
    ASSERT_TRUE(ViewerStartWaitFor([&] { return form->ShownFile() == chart; }));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tovimar: chart.tif"));
    EXPECT_FALSE(form->MenuAttached());  // menu off, tool bar on: the tool bar's button brings it back
    EXPECT_FALSE(form->menuBar()->isVisible());
    EXPECT_TRUE(form->ToolBar1->isVisible());
    EXPECT_FALSE(form->statusBar()->isVisible());

    // The station hands over another file.
    const QByteArray other = DataRoot() + "other.tif";
    WritePicture(other);
    EXPECT_TRUE(SendFromThread(exePath, TInstanceRequest::OpenFile, other));
    // True from SendFromThread says the request was taken; the picture appears later, from the
    // event loop, and is waited for separately.
    ASSERT_TRUE(ViewerStartWaitFor([&] { return form->ShownFile() == other; }));
    EXPECT_EQ(form->Start().RecentFiles.first(), other);
    EXPECT_TRUE(SendFromThread(exePath, TInstanceRequest::Raise));

    // Esc closes the window while the menu bar is hidden; the close writes the settings.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent returns after the key has been handled, so the window is already hidden on the
    // next line.
    QCoreApplication::sendEvent(form.get(), &escape);
    EXPECT_FALSE(form->isVisible());
    TIniFile2 ini(DataRoot() + "Tovimar.ini");
    EXPECT_EQ(ini.ReadString("Display", "LastViewed", {}), other);
    EXPECT_FALSE(ini.ValueExists("Settings", "MenuVisible"));
}

TEST_F(ViewerStartFixture, FileNamedRelativeToTheWorkingFolderIsShownAndListed)
{
    // Started from a shell in the fax folder, which also holds a newer picture.
    const QByteArray fax = DataRoot() + "Faxfiles/";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(fax)));
    WritePicture(fax + "older.tif");
    WritePicture(fax + "newer.tif");
    // The two pictures are written within moments of each other. Dates one day apart give "next" a
    // definite order.
    ASSERT_TRUE(SetStoredFileDate(fax + "older.tif", 45000));
    ASSERT_TRUE(SetStoredFileDate(fax + "newer.tif", 45001));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromUtf8(fax)));
    auto form = std::make_unique<tovimar::TMainForm>(ProgramFolder(), "Tovimar");
    form->FormCreate({"older.tif"}, ProgramFolder() + "Tovimar");
    // The working folder is changed back before the window is shown, so the relative name has to
    // be turned into a full path within FormCreate.
    ASSERT_TRUE(QDir::setCurrent(before));
    form->show();
    ASSERT_TRUE(ViewerStartWaitFor([&] { return !form->ShownFile().isEmpty(); }));
    EXPECT_EQ(form->ShownFile(), fax + "older.tif");
    EXPECT_EQ(form->Start().RecentFiles.first(), fax + "older.tif");
    // Stepping works only if the shown file is recognised in the folder's list, which holds full
    // paths.
    form->Next1Click();
    EXPECT_EQ(form->ShownFile(), fax + "newer.tif");
    form->close();
}

TEST_F(ViewerStartFixture, ShowingCommandsWaitForAFile)
{
    const QByteArray chart = DataRoot() + "chart.tif";
    WritePicture(chart);
    auto form = std::make_unique<tovimar::TMainForm>(ProgramFolder(), "Tovimar");
    // The data root is empty, so there is no last viewed file to open either, and the window
    // starts with nothing shown.
    form->FormCreate({"-m0"}, ProgramFolder() + "Tovimar");
    form->show();
    // Nothing shown: zooming and the properties have nothing to act on.
    for (QAction* action : {form->ZoomIn1, form->ZoomOut1, form->Properties1})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    form->OpenFile(chart);
    ASSERT_TRUE(ViewerStartWaitFor([&] { return form->ShownFile() == chart; }));
    for (QAction* action : {form->ZoomIn1, form->ZoomOut1, form->Properties1})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    form->close();
}

TEST_F(ViewerStartFixture, SecondViewerRunsBesideThePublishedOne)
{
    const QByteArray exePath = ProgramFolder() + "Tovimar";
    QProcess first;
    // Taken after the fixture has set its variables, so the child looks in the same data and
    // runtime folders as this process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("viewer"));
    env.insert(QString::fromLatin1(PathVariable), QString::fromUtf8(exePath));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The filter has to match at least one test, because the framework sets up no environment when
    // there is nothing to run, and the child's role starts in that setup. The matching tests
    // themselves are not reached.
    first.start(QString::fromUtf8(ExecutablePath()), {QStringLiteral("--gtest_filter=ViewerStartSettings.*")});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray output;
    // Output is gathered over all calls, so a line that arrived earlier is still found. Whole
    // lines are compared.
    auto printed = [&](const QByteArray& line) {
        output += first.readAllStandardOutput();
        return output.split('\n').contains(line);
    };
    // Also ends when the child does, so a child that fails early doesn't cost the full wait; the
    // next line then tells the two cases apart.
    ASSERT_TRUE(ViewerStartWaitFor([&] { return printed("published") || first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(printed("published"));

    {
        tovimar::TMainForm second(ProgramFolder(), "Tovimar");
        second.FormCreate({}, exePath);
        // The name is taken, so the second window stays unpublished and yet runs and shows as
        // usual.
        EXPECT_FALSE(second.Published());
        second.show();
        EXPECT_TRUE(second.isVisible());
        // The station still finds the first viewer.
        EXPECT_TRUE(SendInstanceRequest(exePath, TInstanceRequest::Raise));
        // Sent directly and not through a worker thread, since the viewer that answers is another
        // process.
        EXPECT_TRUE(ViewerStartWaitFor([&] { first.waitForReadyRead(50); return printed("raise"); }));
        second.close();
    }
    // Still reaches the first viewer after the second has closed, so closing an unpublished window
    // doesn't remove the other's entry. Exit code 0 shows that "close" ended the child and not its
    // time limit.
    EXPECT_TRUE(SendInstanceRequest(exePath, TInstanceRequest::Close));
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

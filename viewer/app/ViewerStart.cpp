/*
 * Carries the viewer from launch to exit: it finds the data folders, installs the map drawing
 * hooks, reads the settings and command line, and writes the settings back at the end. Create must
 * come first, because it opens the settings file that Show and Close use. Show then settles bars,
 * folders, the link to the main program and the file to open. The free functions hold rules that
 * need no viewer object, such as window placement and where the position comes from.
 */
#include "ViewerStart.h"

#include "Coastline.h"
#include "Codepage.h"
#include "ContourDraw.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "GribJpeg2000.h"
#include "IconGrid.h"
#include "Position.h"
#include "RenderPasses.h"
#include "SettingsStores.h"
#include "SystemInfo.h"
#include "TextUtils.h"
#include "Track.h"
#include "WindSymbols.h"

#include <QDir>

#ifndef TOVIMAR_FILE_VERSION
// Used when the build defines no version. It has four fields because FormatViewerVersion shortens
// only that form.
#define TOVIMAR_FILE_VERSION "3.5.0.1"
#endif
#ifndef TOVIMAR_FETCH_SERVER
// The last choice for the server: a name given to SetTestFetchServer goes before it, and Create
// puts "Fetch Server" of the settings before both.
#define TOVIMAR_FETCH_SERVER "fetch.loggrove.example"
#endif

namespace {

// Sections and keys of the viewer's settings file.
constexpr char kSettings[] = "Settings";
constexpr char kFiles[] = "Files";
constexpr char kDisplay[] = "Display";
constexpr char kPrint[] = "Print";
constexpr char kFolders[] = "Folders";
constexpr char kPosition[] = "Position";
constexpr char kPositionReport[] = "Position Report";
// The blank at the end belongs to the key, since the number is appended directly: "Recent File 1".
constexpr char kRecentFile[] = "Recent File ";

// The spelling of root + name among the existing folders, matched without regard to case, one
// component at a time ("Faxfiles/" finds "FaxFiles/"); the name as given where nothing matches.
QByteArray ExistingFolderSpelling(const QByteArray& root, const QByteArray& name)
{
    // The root must end with a slash, because each component is appended to it as it is.
    QByteArray path = root;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty())
            continue;
        QByteArray spelt = part;
        const QDir dir(AnsiToUnicode(path));
        // The folder is listed only when the exact name is missing, so an exact match wins over
        // one that differs in case.
        if (!QFileInfo(AnsiToUnicode(path + part)).isDir() && dir.exists()) {
            const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& entry : entries) {
                if (TextEquals(UnicodeToAnsi(entry), part)) {
                    spelt = UnicodeToAnsi(entry);
                    break;
                }
            }
        }
        // Every component gets its slash, so the result can take a file name directly.
        path += spelt + '/';
    }
    return path;
}

// A file of that name in the folder, matched without regard to case; empty when none.
QByteArray FindFileNoCase(const QByteArray& folder, const QByteArray& name)
{
    // With an empty folder the bare name would be looked up relative to the working folder.
    if (folder.isEmpty())
        return QByteArray();
    QByteArrayList found;
    ListFilesWithPath(folder + name, found, true);
    return found.isEmpty() ? QByteArray() : found.first();
}

// Moves a window back inside the work area along one axis and shrinks it only when it cannot fit.
// Example for 0 to 1000: position 800 with size 640 becomes 360, while size 1200 gives -200, then
// position 0 and size 1000.
void ClampAxis(int& position, int& size, int nearEdge, int extent)
{
    const int farEdge = nearEdge + extent;
    if (position + size > farEdge)
        position = farEdge - size;
    // Checked after the far edge, so a window that is too large ends up with its near edge, and so
    // its title, in view.
    if (position < nearEdge) {
        position = nearEdge;
        size = std::min(size, extent);
    }
}

} // namespace

QByteArray FormatViewerVersion(const QByteArray& fileVersion)
{
    QByteArrayList fields = fileVersion.split('.');
    if (fields.size() != 4)
        return fileVersion;
    fields.removeAt(2);
    return fields.join('.');
}

QByteArray ViewerVersionText()
{
    return FormatViewerVersion(QByteArrayLiteral(TOVIMAR_FILE_VERSION));
}

namespace {
// One static text shared by DefaultFetchServer and SetTestFetchServer, created on first use.
QByteArray& FetchServerOverride()
{
    static QByteArray server;
    return server;
}
} // namespace

QByteArray DefaultFetchServer()
{
    const QByteArray& given = FetchServerOverride();
    return given.isEmpty() ? QByteArrayLiteral(TOVIMAR_FETCH_SERVER) : given;
}

// Takes effect only when set before Create, which reads the server once. An empty name brings back
// the built-in one.
void SetTestFetchServer(const QByteArray& server)
{
    FetchServerOverride() = server;
}

// A blank setting centres the designed size; otherwise the text is "left,top,width,height".
QRect PlaceViewerWindow(const QByteArray& windowSize, const QSize& designedSize, const QRect& workArea)
{
    if (TrimBlanks(windowSize).isEmpty()) {
        // Example: 800 by 600 in a work area of 1920 by 1040 at 0,0 goes to 560,220. A larger
        // design is cut to the work area first.
        const int width = std::min(designedSize.width(), workArea.width());
        const int height = std::min(designedSize.height(), workArea.height());
        return QRect(workArea.left() + (workArea.width() - width) / 2,
                     workArea.top() + (workArea.height() - height) / 2, width, height);
    }
    const QByteArrayList fields = windowSize.split(',');
    // Each missing or unreadable field takes its own default, so "100,50" still gives a window of
    // 640 by 480.
    const int defaults[4] = {0, 0, 640, 480};
    int values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = i < fields.size() ? StrToIntDefault(TrimBlanks(fields[i]), defaults[i]) : defaults[i];
    ClampAxis(values[0], values[2], workArea.left(), workArea.width());
    ClampAxis(values[1], values[3], workArea.top(), workArea.height());
    return QRect(values[0], values[1], values[2], values[3]);
}

// Reads hexadecimal colour digits, with the default colour for unreadable text. Whatever was
// stored above the low 24 bits is replaced by full opacity: "FF" gives 0xFF0000FF.
quint32 ParseLandColor(const QByteArray& text)
{
    const int value = HexToIntDefault(TrimBlanks(text), int(DefaultLandColor & 0xFFFFFF));
    return (quint32(value) & 0xFFFFFFu) | 0xFF000000u;
}

// Leaves out the opacity byte, which ParseLandColor puts back on reading.
QByteArray FormatLandColor(quint32 color)
{
    return IntToHexDigits(color & 0xFFFFFFu, 6);
}

// Takes the position from the station's settings file when the option is on, as it is by default,
// and that file exists; otherwise from the viewer's own settings. The two sources are not mixed.
TViewerPosition ReadViewerPosition(const TIniFile2& viewerIni, const QByteArray& userRoot)
{
    TViewerPosition position;
    const QByteArray stationFile = userRoot + ProgramSettingsFileName;
    if (viewerIni.ReadBool(kPosition, "Use Brevant Position", true) && StoredFileExists(stationFile, false)) {
        const TIniFile2 station(stationFile);
        position.Time = ParseDateTimeText(station.ReadString(kPositionReport, "Current Time", {}));
        position.Latitude = ParseLatitude(station.ReadString(kPositionReport, "Current Latitude", {}));
        position.Longitude = ParseLongitude(station.ReadString(kPositionReport, "Current Longitude", {}));
        position.Speed = StrToFloatDefault(station.ReadString(kPositionReport, "Current Speed", {}), false, 0);
        QByteArray course = station.ReadString(kPositionReport, "Current Course", {});
        position.Course = TakeLeadingNumber(course);
    } else {
        const QByteArray time = viewerIni.ReadString(kPosition, "Current Time", {});
        const QByteArray latitude = viewerIni.ReadString(kPosition, "Current Latitude", {});
        const QByteArray longitude = viewerIni.ReadString(kPosition, "Current Longitude", {});
        // Time, latitude and longitude count only together. If one is missing, the position keeps
        // the initial values of TViewerPosition.
        if (time.contains(':') && !latitude.isEmpty() && !longitude.isEmpty()) {
            position.Time = ParseDateTimeText(time);
            position.Latitude = ParseLatitude(latitude);
            position.Longitude = ParseLongitude(longitude);
            // A position without a stored motion stands still; the block below overrides this when
            // both course and speed are present.
            position.Course = 0;
            position.Speed = 0;
        }
        QByteArray course = viewerIni.ReadString(kPosition, "Current Course", {});
        const QByteArray speed = viewerIni.ReadString(kPosition, "Current Speed", {});
        if (!course.isEmpty() && !speed.isEmpty()) {
            position.Course = TakeLeadingNumber(course);
            position.Speed = StrToFloatDefault(speed, false, 0);
        }
    }
    // Comes from the viewer's settings whichever source gave the position.
    position.ShowWeather = viewerIni.ReadBool(kPosition, "Show Weather", true);
    return position;
}

// The common folder goes first. The user folder is searched only when it is a different one, which
// saves a second search of the same place.
QByteArray DefaultSystemIniFile(const QByteArray& commonRoot, const QByteArray& userRoot)
{
    QByteArray file = FindFileNoCase(commonRoot, DefaultSystemIniFileName);
    if (file.isEmpty() && userRoot != commonRoot)
        file = FindFileNoCase(userRoot, DefaultSystemIniFileName);
    return file;
}

// Returns an untouched link when the system settings or the program itself cannot be found, so
// credentials are read only once both are there.
TMainProgramLink ReadMainProgramLink(const QByteArray& programFolder, const QByteArray& commonRoot,
                                     const QByteArray& userRoot)
{
    TMainProgramLink link;
    const QByteArray systemFile = DefaultSystemIniFile(commonRoot, userRoot);
    if (systemFile.isEmpty() || programFolder.isEmpty())
        return link;
    // The program counts as present under either pattern, with or without the .exe ending.
    if (CountFiles(programFolder + "Brevant?") + CountFiles(programFolder + "Brevant?.exe") == 0)
        return link;
    link.Installed = true;
    TIniFile2 system(systemFile);
    link.Callsign = system.ReadString(kSettings, "Callsign", {});
    // Three keys are tried in turn, each only while the password is still empty.
    link.Password = ReadSecretSetting(system, kSettings, "SystemPassword");
    if (link.Password.isEmpty())
        link.Password = system.ReadString(kSettings, "LogonPassword", {});
    if (link.Password.isEmpty())
        link.Password = system.ReadString(kSettings, "InternetPassword", {});
    link.CallsignAndPasswordKnown = !link.Callsign.isEmpty() && !link.Password.isEmpty();
    return link;
}

// A bar named on the command line follows that option; the others follow the settings, where the
// status bar is off and the tool bar and menu are on by default.
TViewerBars ResolveViewerBars(const TViewerOptions& options, const TIniFile2& viewerIni)
{
    TViewerBars bars;
    bars.StatusBar = options.StatusBarGiven ? options.StatusBarVisible : viewerIni.ReadBool(kSettings, "StatusBar", false);
    bars.ToolBar = options.ToolBarGiven ? options.ToolBarVisible : viewerIni.ReadBool(kSettings, "ToolBar", true);
    bars.Menu = options.MenuGiven ? options.MenuVisible : viewerIni.ReadBool(kSettings, "MenuVisible", true);
    // A hidden menu alone does not remove the menu bar: either the tool bar is shown, or both tool
    // bar and menu were given on the command line.
    bars.MenuBarRemoved = !bars.Menu && (bars.ToolBar || (options.ToolBarGiven && options.MenuGiven));
    bars.MenuButtonVisible = !bars.Menu;
    return bars;
}

// --- TViewerStart ---------------------------------------------------------------------------------

TViewerStart::TViewerStart(const QByteArray& programFolder, const QByteArray& exeBase)
    : programFolder_(programFolder), exeBase_(exeBase)
{
    // The base name forms the settings and log file names, so it must not stay empty: the
    // executable's name comes next, then the fixed title.
    if (exeBase_.isEmpty())
        exeBase_ = ExtractFileBaseName(ExecutablePath());
    if (exeBase_.isEmpty())
        exeBase_ = ViewerApplicationTitle;
}

TViewerStart::~TViewerStart()
{
    // The coastline hook reads this object's land colour.
    MapDrawHooks().DrawCoastlines = nullptr;
    FreeCoastlineCache();
}

// Depends on UserRootPath, so the roots must be set before; Create does this first.
QByteArray TViewerStart::ViewerIniFileName() const
{
    return UserRootPath + exeBase_ + ".ini";
}

QByteArray TViewerStart::TraceFileName() const
{
    return UserRootPath + exeBase_ + ".log";
}

// Has the same file name as the trace log but lies in LogFiles, so the two do not collide.
QByteArray TViewerStart::DebugLogFile() const
{
    return UserRootPath + "LogFiles/" + exeBase_ + ".log";
}

// The roots are set first because the check that follows is about them. Create sets them again, so
// it does not depend on this call.
bool TViewerStart::PrepareRoots()
{
    InitRootPaths(programFolder_);
    return DataRootProblem().isEmpty();
}

void TViewerStart::Create(const QByteArrayList& arguments, const QSize& designedSize, const QRect& workArea)
{
    // Everything below builds its paths from these roots.
    InitRootPaths(programFolder_);
    // GRIB2 fields packed with JPEG-2000 and ICON fields on their triangular grid.
    InstallJpeg2000Decoder(UserRootPath);
    InstallIconRemaps(CommonRootPath);
    // What the map's rendering passes draw beyond gradients and the grid.
    InstallWindSymbols();
    InstallContourDrawing();
    InstallTrackDrawing();
    // Coastline shapefiles of the common data root, else those the install put beside the program.
    const QByteArray coastlineFolder =
        StoredFileExists(CommonRootPath + CoastlineFileList(TCoastlineKind::Land, CoastlineResolutions - 1))
            ? CommonRootPath
            : ProgramRootPath;
    // The colour is read through this object at each call, so a later change of LandColor takes
    // effect. It also means the hook must not outlive the object, which is why the destructor
    // clears it.
    InstallCoastlines(coastlineFolder, [this] { return LandColor; });
    const QByteArray iniName = ViewerIniFileName();
    // Runs before the file is opened below, so the settings are read from the cleaned file.
    if (StoredFileExists(iniName, false))
        CleanIniFile(iniName);
    viewerIni_ = std::make_unique<TIniFile2>(iniName);
    wxFaxIni_ = std::make_unique<TIniFile2>(CommonRootPath + WxFaxSettingsFileName);
    TIniFile2& ini = *viewerIni_;
    ini.WriteString(kFolders, GetWindowsUserName() + "'s UserRoot", UserRootPath);
    ini.WriteString(kFolders, "Program Root", ProgramRootPath);

    Autosize = ini.ReadBool(kSettings, "Autosize", true);
    // The fax program's window size serves as the default until the viewer has stored its own.
    const QByteArray windowSize =
        ini.ReadString(kSettings, "Window Size", wxFaxIni_->ReadString(WxFaxViewerSection, "Windowsize", {}));
    WindowCentred = TrimBlanks(windowSize).isEmpty();
    WindowBounds = PlaceViewerWindow(windowSize, designedSize, workArea);
    WindowState = StrToIntDefault(ini.ReadString(kSettings, "Window State", "0"), 0);
    // The viewer does not start minimized, and a number outside the known states counts as normal.
    if (WindowState == wsMinimized || WindowState < wsNormal || WindowState > wsMaximized)
        WindowState = wsNormal;

    QByteArray margins = ini.ReadString(kPrint, "Print Margins", "0,0,0,0");
    // Each call takes the next number off the front of the text, so the margins are filled in
    // stored order.
    for (int& margin : PrintMargins)
        margin = NextTokenInt(margins, ",");

    LandColor = ParseLandColor(ini.ReadString(kSettings, "Land Color", DefaultLandColorText));

    RecentFiles.clear();
    // The first number without a file ends the list, so entries behind a gap are not read. Each
    // number falls back to the fax program's entry, and a repeated file is kept once.
    for (int n = 1;; ++n) {
        const QByteArray key = kRecentFile + QByteArray::number(n);
        const QByteArray file = ini.ReadString(kFiles, key, wxFaxIni_->ReadString(WxFaxViewerSection, key, {}));
        if (file.isEmpty())
            break;
        if (!RecentFiles.contains(file))
            RecentFiles += file;
    }

    ClientIndex = ini.ReadString(kSettings, "Client Index", DefaultClientIndex);
    ClientName = ini.ReadString(kSettings, "Client Name", DefaultClientName);
    ClientCode = ini.ReadString(kSettings, "Client Code", DefaultClientCode);

    ViewerCommandSwitch(arguments, Options);
    // A shell hands over names relative to its working folder: the folder list, the recent files
    // and "LastViewed" hold full paths.
    if (!Options.File.isEmpty() && QDir::isRelativePath(AnsiToUnicode(Options.File)))
        Options.File = UnicodeToAnsi(QDir::cleanPath(QDir::current().absoluteFilePath(AnsiToUnicode(Options.File))));
    FitAtStart = Options.FitToContent;
    if (Options.Trace)
        CreateTraceQueue();

    Position = ReadViewerPosition(ini, UserRootPath);

    const QByteArray logFile = DebugLogFile();
    // The folder must exist before the log is named, and the old log is deleted so that each start
    // begins a new one.
    CreateFolderPath(ExtractPathPart(logFile));
    DeleteStoredFile(logFile, false);
    SetDebugLogFileName(logFile);

    FetchServer = ini.ReadString(kSettings, "Fetch Server", DefaultFetchServer());
    NoCompression = ini.ReadBool(kSettings, "NoCompression", false);
}

// Needs Create to have run, since that opens the settings and parses the options used here.
void TViewerStart::Show()
{
    const TIniFile2& ini = *viewerIni_;
    Bars = ResolveViewerBars(Options, ini);

    const QByteArray faxFiles = ExistingFolderSpelling(CommonRootPath, "Faxfiles");
    DefaultPath = ini.ReadString(kFiles, "Default Path", faxFiles);
    TempFilePath = ini.ReadString(kFiles, "Temp File Path", ExistingFolderSpelling(CommonRootPath, "Files/temp"));
    LastUsedPath = ini.ReadString(kFiles, "Last Used Path", faxFiles);

    MainProgram = ReadMainProgramLink(ProgramRootPath, CommonRootPath, UserRootPath);

    // A file from the command line wins over the last viewed one. It goes to the top of the recent
    // files only if it is new there; a known one keeps its place.
    if (!Options.File.isEmpty()) {
        CurrentFile = Options.File;
        if (!RecentFiles.contains(CurrentFile))
            RecentFiles.prepend(CurrentFile);
    } else {
        CurrentFile = ini.ReadString(kDisplay, "LastViewed", {});
    }
}

void TViewerStart::AddRecentFile(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    // Removing before prepending moves a known file to the top instead of listing it twice; the
    // oldest entries then drop off the end.
    RecentFiles.removeAll(file);
    RecentFiles.prepend(file);
    while (RecentFiles.size() > MaxRecentFiles)
        RecentFiles.removeLast();
}

void TViewerStart::Close(const TViewerCloseState& state)
{
    FlushDebugLog();
    TIniFile2& ini = *viewerIni_;
    // When no file was shown, the entry of the earlier session stays.
    if (!state.LastShownFile.isEmpty())
        ini.WriteString(kDisplay, "LastViewed", state.LastShownFile);
    ini.WriteString(kFiles, "Last Used Path", LastUsedPath);
    ini.WriteBool(kSettings, "Autosize", Autosize);
    // With automatic sizing or a fit to the content, the window's size was not the user's choice,
    // so the stored one is kept.
    if (!FitAtStart && !Autosize) {
        ini.WriteInteger(kSettings, "Window State", state.WindowState);
        // Only a normal window's bounds are stored, in the order PlaceViewerWindow reads them. The
        // bounds of a maximized one would replace the size to return to.
        if (state.WindowState == wsNormal) {
            const QRect& b = state.Bounds;
            ini.WriteString(kSettings, "Window Size",
                            QByteArray::number(b.left()) + ',' + QByteArray::number(b.top()) + ',' +
                                QByteArray::number(b.width()) + ',' + QByteArray::number(b.height()));
        }
    }
    QByteArrayList margins;
    for (const int margin : PrintMargins)
        margins += QByteArray::number(margin);
    ini.WriteString(kPrint, "Print Margins", margins.join(','));
    // A bar given on the command line holds for this run only, so its stored setting is left
    // alone.
    if (!Options.StatusBarGiven)
        ini.WriteBool(kSettings, "StatusBar", Bars.StatusBar);
    if (!Options.ToolBarGiven)
        ini.WriteBool(kSettings, "ToolBar", Bars.ToolBar);
    if (!Options.MenuGiven)
        ini.WriteBool(kSettings, "MenuVisible", state.MenuAttached);
    ini.WriteBool(kSettings, "NoCompression", NoCompression);
    ini.WriteString(kSettings, "Land Color", FormatLandColor(LandColor));
    // Keys count from 1 without gaps, as the loop in Create expects.
    for (int i = 0; i < std::min<int>(int(RecentFiles.size()), MaxRecentFiles); ++i)
        ini.WriteString(kFiles, kRecentFile + QByteArray::number(i + 1), RecentFiles[i]);

    // Comes last, so that the trace also covers the saving above.
    if (Options.Trace && TraceQueueExists())
        FlushTraceLog(TraceFileName(), true);
}

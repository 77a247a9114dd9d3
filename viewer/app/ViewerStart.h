#pragma once
// The viewer between process start and end, apart from its displays: the data roots, its settings
// file and the shared fax settings, the values read at creation (window placement, land colour,
// recent files, client identity, fetch server, position), the bars and folders chosen when the
// window is shown, the main program's callsign and password, and what is written back at close.
//
// The window owns one TViewerStart and calls Create, Show and Close at its own steps; everything
// here runs on the main thread. The viewer writes no debug-log lines; passwords are never logged.

#include "IniFile2.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "ViewerCommandLine.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QRect>
#include <QSize>

#include <memory>

inline constexpr char ViewerApplicationTitle[] = "Tovimar";
inline constexpr char WxFaxSettingsFileName[] = "WxFax.ini";
inline constexpr char WxFaxViewerSection[] = "Tovimar";
// The station's system file that holds the callsign and password, matched without regard to case.
inline constexpr char DefaultSystemIniFileName[] = "system.tidewick.ini";
inline constexpr char DefaultClientIndex[] = "1";
inline constexpr char DefaultClientName[] = "Brevant/Tovimar";
inline constexpr char DefaultClientCode[] = "Kq7Vz3Rw";
inline constexpr char DefaultLandColorText[] = "F4E8C1";
inline constexpr quint32 DefaultLandColor = 0xFFF4E8C1;
inline constexpr int MaxRecentFiles = 6;

// Window states as stored: 0 normal, 1 minimised, 2 maximised.
enum TViewerWindowState : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// "5.2.0.10" -> "5.2.10": a version of four dot-separated fields loses its third; others stay.
QByteArray FormatViewerVersion(const QByteArray& fileVersion);
// The version text of this build.
QByteArray ViewerVersionText();
// The fetch server used when [Settings] "Fetch Server" is absent (a build setting).
QByteArray DefaultFetchServer();
// Test hook: the default above for this process (empty: the build setting again). Main thread,
// before a window is created.
void SetTestFetchServer(const QByteArray& server);

// The window's bounds from a stored "left,top,width,height" (missing fields 0, 0, 640, 480), each
// axis kept inside the work area; an empty text gives the designed size, cut to the work area and
// centred in it.
QRect PlaceViewerWindow(const QByteArray& windowSize, const QSize& designedSize, const QRect& workArea);

// RRGGBB (hex, either case) with the alpha FF; DefaultLandColor when the text is not hexadecimal.
quint32 ParseLandColor(const QByteArray& text);
// The low 24 bits as six upper-case hex digits.
QByteArray FormatLandColor(quint32 color);

struct TViewerPosition {
    double Latitude = NoValue;
    double Longitude = NoValue;
    double Course = NoValue;  // degrees true
    double Speed = NoValue;   // knots
    TDateTime Time = 0;
    bool ShowWeather = true;
};

// The position at start: the station's [Position Report] of userRoot + "Brevant.ini" when
// [Position] "Use Brevant Position" is set and that file exists, else the viewer's own [Position].
TViewerPosition ReadViewerPosition(const TIniFile2& viewerIni, const QByteArray& userRoot);

struct TMainProgramLink {
    QByteArray Callsign;
    QByteArray Password;
    bool CallsignAndPasswordKnown = false;
    bool Installed = false;
};

// The station's Tidewick system file: "system.tidewick.ini" (any case) in the common root, else in
// the per-user root where the station keeps its system files; empty when neither exists.
QByteArray DefaultSystemIniFile(const QByteArray& commonRoot, const QByteArray& userRoot);
// Installed when the system file exists and a "Brevant?" (or "Brevant?.exe") lies in the program
// folder; then [Settings] "Callsign" and "SystemPassword", else "LogonPassword", else
// "InternetPassword".
TMainProgramLink ReadMainProgramLink(const QByteArray& programFolder, const QByteArray& commonRoot,
                                     const QByteArray& userRoot);

// Which bars the shown window has.
struct TViewerBars {
    bool StatusBar = false;
    bool ToolBar = true;
    bool Menu = true;
    bool MenuBarRemoved = false;    // the menu option is off and the tool bar can bring it back
    bool MenuButtonVisible = false; // the tool bar's menu button
};
TViewerBars ResolveViewerBars(const TViewerOptions& options, const TIniFile2& viewerIni);

// What the window tells at close.
struct TViewerCloseState {
    QRect Bounds;
    int WindowState = wsNormal;
    bool MenuAttached = true;
    QByteArray LastShownFile;
};

class TViewerStart
{
public:
    // programFolder and exeBase empty: those of the running executable.
    explicit TViewerStart(const QByteArray& programFolder = QByteArray(), const QByteArray& exeBase = QByteArray());
    ~TViewerStart();

    // The data roots; false when the per-user one cannot be used (DataRootProblem says why): then
    // nothing may be written, or it would go to another folder.
    bool PrepareRoots();
    // Creation: roots, settings files, placement, colour, recent files, client identity, the
    // command line, trace, position, debug-log file, fetch server.
    void Create(const QByteArrayList& arguments, const QSize& designedSize, const QRect& workArea);
    // Showing: bars, folders, the main program link and the first file (put at the top of the
    // recent list when it came from the command line).
    void Show();
    // Closing: settings written back, the trace written when it is on.
    void Close(const TViewerCloseState& state);

    // An opened file goes to the top of the recent list (moved when already in it), cut to six.
    void AddRecentFile(const QByteArray& file);

    TIniFile2& ViewerIniFile() { return *viewerIni_; }
    const TIniFile2& WxFaxIni() const { return *wxFaxIni_; }
    QByteArray ExeBase() const { return exeBase_; }
    QByteArray ViewerIniFileName() const;
    QByteArray TraceFileName() const;
    QByteArray DebugLogFile() const;

    TViewerOptions Options;
    bool FitAtStart = false;
    // Placement.
    bool Autosize = true;
    QRect WindowBounds;
    bool WindowCentred = false;
    int WindowState = wsNormal;
    int PrintMargins[4] = {0, 0, 0, 0};
    quint32 LandColor = DefaultLandColor;
    QByteArrayList RecentFiles;
    // Fetch requests.
    QByteArray ClientIndex;
    QByteArray ClientName;
    QByteArray ClientCode;
    QByteArray FetchServer;
    bool NoCompression = false;
    TViewerPosition Position;
    // Set by Show.
    TViewerBars Bars;
    QByteArray DefaultPath;
    QByteArray TempFilePath;
    QByteArray LastUsedPath;
    TMainProgramLink MainProgram;
    QByteArray CurrentFile;

private:
    QByteArray programFolder_;
    QByteArray exeBase_;
    std::unique_ptr<TIniFile2> viewerIni_;
    std::unique_ptr<TIniFile2> wxFaxIni_;
};

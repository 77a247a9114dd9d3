#pragma once
// The NMEA sentence reader of the data input: it assembles lines from the bytes a port delivers,
// checks their checksum and the port's sentence filter, hands every accepted line on, and lets the
// sentence types set the current navigation and weather data by a fixed priority (RMC before GGA,
// GLL, ZDA and VTG; MWD before MWV, VWT and VWR), with the box texts the data input window shows.
//
// What arrives is outside input: a port's pending text never holds more than its last
// PendingLimit bytes, a malformed line is dropped with one debug-log line per kind of fault (not per
// line), and no value read is infinite or NaN.
//
// Threads: one reader belongs to the data input window and is used on the main thread only.

#include "NmeaFields.h"
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <utility>
#include <vector>

class TBrevPorts;
struct TRockwellNavigation;

// The current data; every item NoValue while missing. Degrees (0..360 unless said), knots.
struct TNmeaData {
    double Latitude, Longitude;       // north and east positive
    TDateTime PositionDateTime;       // shown in InputDateTime
    double CourseTrue, CourseMagnetic;
    double SpeedOverGround;
    double HeadingMagnetic, HeadingTrue;
    double BoatSpeed;                 // through the water
    double WindAngle, WindSpeed;      // true wind relative to the bow, port side negative
    double WindDirTrue, WindDirMagnetic;
    double ApparentWindAngle, ApparentWindSpeed;
    double MagneticVariation;         // East positive, the value in force (computed or typed)
    double InstrumentVariation;       // reported by RMC or HDG
    double WaypointDistance, WaypointBearing;
    TDateTime ZdaDateTime;            // of the last ZDA
    bool PositionSeen = false;        // a position came in since the input was switched on
    bool WindSeen = false;
    TDateTime LastDataTime = 0;       // program time of the last position sentence
    TDateTime LastFixTime = 0;        // program time of the last valid fix
    QByteArray LastFixSentence;

    TNmeaData() { ClearValues(); }
    // Every item above back to NoValue (the flags and times stay).
    void ClearValues();
};

// The texts of the window's read-only boxes, as the handlers set them.
struct TNmeaDisplay {
    QByteArray InputLatitude, InputLongitude, InputDateTime;
    QByteArray InputSpeed, InputCourse, InputHeading, InputBoatSpeed;
    QByteArray InputWindDir, InputWindSpeed;
    QByteArray DTWbox, BTWbox;
};

// Where the reader's results go besides its own record. Empty members do nothing.
struct TNmeaReaderHooks {
    // Every accepted line, checksum included: re-broadcast, the window's log, the capture file.
    std::function<void(const QByteArray& line)> Rebroadcast;
    std::function<void(const QByteArray& line)> LogLine;
    std::function<void(const QByteArray& line)> CaptureLine;
    // An RMC without a valid fix: the window's clearing of all data. Empty: TNmeaReader::ClearData.
    std::function<void()> ClearAllData;
    // A fix came in: the 30-second no-data clearing starts again.
    std::function<void()> RearmNoDataClearing;
    // The magnetic variation for a new position (NoValue when unknown). Empty: left as it is.
    std::function<double(double latitude, double longitude)> ComputeVariation;
    // The wind direction and speed just shown, for the running averages; `letter` is "T" or "M" as
    // the direction box shows it.
    std::function<void(double direction, char letter, double speed)> WindShown;
    // A port that showed the binary GPS handshake: its text goes here (the pending text in and out);
    // true when it gave data. Empty: false.
    std::function<bool(TBrevPorts& port, QByteArray& pending)> ReadBinaryGps;
};

class TNmeaReader
{
public:
    static constexpr int PendingLimit = 1000;    // bytes kept of text without a CR
    static constexpr double KeyLifetimeSeconds = 10;

    // Kinds of dropped input, each logged once.
    enum class TDropKind { Checksum, NoStart, TooShort, Overlong, BadPosition, Count };

    TNmeaData Data;
    TNmeaDisplay Display;
    TNmeaReaderHooks Hooks;
    // Program time of the current tick; 0 means ProgramNow when used.
    TDateTime TickTime = 0;
    // The last accepted line with a log time stamp in front.
    QByteArray LastReceivedLine;
    // Program time of the last ReadPortLines call.
    TDateTime LastInputReadTime = 0;

    // Takes ProgramNow as the tick time.
    void BeginTick();
    // Reads everything the port holds and processes it (below); answers the handshakes on the port.
    bool ReadPortLines(TBrevPorts& port, QByteArray& pending, const QByteArray& filter, bool& binaryGps);
    // Appends received text to a port's pending text and handles every complete line; `answer`
    // writes to the port. True when at least one accepted sentence was used.
    bool ProcessReceived(const QByteArray& received, QByteArray& pending, const QByteArray& filter,
                         bool& binaryGps, const std::function<void(const QByteArray&)>& answer = {});
    // The Rockwell binary messages at the front of a port's pending text (taken off it): every
    // navigation message sets the last data time, a valid one the position, speed and course as a fix
    // "Rockwell", after which `fixTaken` runs. True when one was valid.
    bool ReadRockwell(QByteArray& pending, const std::function<void()>& fixTaken = {});
    bool TakeRockwellNavigation(const TRockwellNavigation& nav);
    // One accepted line to the hooks and its handler; the handler's key, or empty when unused.
    QByteArray DispatchSentence(const QByteArray& line);
    // The keys accepted within the last 10 seconds, joined by ","; older ones are removed.
    QByteArray ReceivedKeys();
    // Whether a key was accepted within the last 10 seconds.
    bool Seen(const QByteArray& key) const;
    // Notes a key as accepted at the tick time.
    void NoteKey(const QByteArray& key);
    // All data items missing and the boxes empty.
    void ClearData();
    // Lines dropped of one kind since the reader was made.
    int DroppedCount(TDropKind kind) const { return dropped_[int(kind)]; }

private:
    TDateTime Now() const;
    void Drop(TDropKind kind, const QByteArray& line);
    bool HandleLine(QByteArray line, const QByteArray& filter, bool& binaryGps,
                    const std::function<void(const QByteArray&)>& answer);
    void SetPosition(const QByteArray& latitude, const QByteArray& northSouth, const QByteArray& longitude,
                     const QByteArray& eastWest);
    void ShowDateTime(TDateTime value);
    void ShowWind(bool speedOnlyWhenKnown);
    void ShowHeading();
    void ApplyWindDirectionRule();
    void ApplyTrueWindRule();
    void TrueWindFromMagnetic();
    void FixTaken(const QByteArray& type);

    QByteArray HandleRmc(const QByteArrayList& f);
    QByteArray HandleGga(const QByteArrayList& f, const QByteArray& type);
    QByteArray HandleGll(const QByteArrayList& f);
    QByteArray HandleRmb(const QByteArrayList& f);
    QByteArray HandleZda(const QByteArrayList& f);
    QByteArray HandleVtg(const QByteArrayList& f);
    QByteArray HandleMwd(const QByteArrayList& f);
    QByteArray HandleMwv(const QByteArrayList& f, bool trueWind);
    QByteArray HandleVwt(const QByteArrayList& f);
    QByteArray HandleVwr(const QByteArrayList& f);
    QByteArray HandleVhw(const QByteArrayList& f);
    QByteArray HandleHdg(const QByteArrayList& f);
    QByteArray HandleHdt(const QByteArrayList& f);
    QByteArray HandleHdm(const QByteArrayList& f);

    std::vector<std::pair<QByteArray, TDateTime>> keys_;
    int dropped_[int(TDropKind::Count)] = {};
};

// The box text of an NMEA latitude or longitude field: 4807.0385 and N give 48°07.03'N.
QByteArray NmeaPositionText(const QByteArray& field, const QByteArray& hemisphere);
// The box text of signed degrees, as from an NMEA field with two decimals of minutes: 48.1173 and
// true give 48°07.04'N; -11.5167 and false give 011°31.00'W.
QByteArray DegreesPositionText(double degrees, bool latitude);
// The signed degrees of an NMEA latitude (or longitude) field and its hemisphere letter; NoValue
// unless the field is "dddmm.mmm" with minutes below 60 and the letter is N or S (E or W).
double NmeaFieldDegrees(const QByteArray& field, const QByteArray& hemisphere, bool latitude);

/*
 * Holds the decisions of the data input window as plain functions on switches, texts and times, so
 * the window itself only carries them out. The ticker and the log hold are the two parts with
 * memory: one remembers when each job last ran, the other the lines that came in while the panel
 * was frozen. The window passes the current time in and acts on the flags or texts that come back.
 */
#include "DataInputRules.h"

#include "DateTimeUtils.h"
#include "PortDescription.h"
#include "PositionWindow.h"
#include "TextUtils.h"

namespace {
// Times are counted in days, so the limits below are multiples of this fraction; ten seconds is
// about 0.000116.
constexpr double Second = 1.0 / 86400;
}

bool IsInputActive(const TDataInputSwitches& s)
{
    return s.Nmea || s.Ptc2 || s.Raytech || s.DfW || s.Simulating || s.Gpsd;
}

QByteArray DataInputCloseQuestion(const TDataInputSwitches& s, bool mainClosing, bool sessionEnding,
                                  bool positionWindowClosingIt)
{
    if (mainClosing || sessionEnding || positionWindowClosingIt)
        return {};
    // The simulator is missing here on purpose of the rule: it counts as active input above, but
    // alone it does not bring up the question.
    if (!(s.Nmea || s.Raytech || s.DfW || s.Ptc2 || s.Gpsd))
        return {};
    return QByteArrayLiteral("Data input is enabled, use the \"Hide\" or \"minimize\" buttons\r\n"
                             "to leave this window active in the background.\r\n\r\n"
                             "Are you sure you want to close this window?");
}

TPositionPush PositionPushTexts(const TDataInputTexts& t, const TDisplayTimeFormat& format)
{
    TPositionPush push;
    push.LatBox = t.InputLatitude;
    push.LonBox = t.InputLongitude;
    // With no input time the box text stays empty, which leaves the position window's own time as
    // it is.
    if (!t.InputDateTime.isEmpty()) {
        const TDateTime value = ParseDateTimeText(t.InputDateTime);
        // A time the display cannot show stays as the data input wrote it rather than vanish.
        push.DateTimeBox = value != 0 ? format.FormatDisplayTime(value) : t.InputDateTime;
    }
    push.CourseBox = t.AvgCourse;
    push.SpeedBox = TrimBlanks(t.AvgSpeed);
    push.WindDirectionBox = t.AvgWindDir;
    push.WindSpeedBox = TrimBlanks(t.AvgWindSpeed);
    return push;
}

// The last-run times start at 0, so the first tick with a real date finds each interval long past.
// The intervals run independently, and a job can only be as punctual as the calls to Tick.
TDataInputTickActions TDataInputTicker::Tick(TDateTime now, const TDataInputSwitches& s, TDateTime lastDataTime,
                                             TDateTime lastFixTime)
{
    TDataInputTickActions a;
    // While simulating, the read time stands still, so ports are due at once when the simulation
    // ends.
    if (!s.Simulating && now - LastInputRead > 0.1 * Second) {
        LastInputRead = now;
        a.ReadPorts = s.Nmea;
    }
    if (now - LastStatusUpdate > 0.5 * Second) {
        LastStatusUpdate = now;
        a.RefreshPortStatus = true;
        // Decided only together with the half-second refresh: with data last seen at 12:00:00, the
        // label comes at the first refresh later than 12:00:10.
        a.NoDataLabel = s.Nmea && now - lastDataTime > 10 * Second;
    }
    // Disarming makes this a single event. Nothing here arms it again, so whoever handles a valid
    // fix must set ClearingArmed, or later losses go unnoticed.
    if (s.Nmea && now - lastFixTime > 30 * Second && ClearingArmed) {
        a.ClearData = true;
        ClearingArmed = false;
    }
    if (s.Ptc2 && now - LastModemRead > 1 * Second) {
        LastModemRead = now;
        a.ReadModem = true;
    }
    return a;
}

QByteArray NmeaLabelText(const QByteArray& receivedKeys)
{
    return receivedKeys.isEmpty() ? QByteArrayLiteral("No NMEA data") : QByteArrayLiteral("NMEA data: ") + receivedKeys;
}

QByteArray ModemGpsPort(const QByteArray& configured)
{
    // The text for an empty setting already has all its parts, so the 57600 defaults serve a
    // configured port that lacks some. Network names have no serial settings and are left as they
    // are.
    QByteArray port = TrimBlanks(configured).isEmpty() ? QByteArrayLiteral("COM1:38400,N,8,1") : TrimBlanks(configured);
    if (!IsNetworkPortName(port))
        FillPortSettingsDefaults(port, QByteArrayLiteral("COM1:57600,N,8,1"));
    return port;
}

QByteArrayList TLogHold::Take(const QByteArray& line)
{
    if (Frozen) {
        // Dropping the oldest line first keeps the count at the limit: with 1000 held, the next
        // line pushes out the first.
        if (held_.size() >= DataInputLogLines)
            held_.removeFirst();
        held_.append(line);
        return {};
    }
    QByteArrayList lines;
    // The swap empties the hold, so held lines come out once, in order and ahead of the new line.
    lines.swap(held_);
    lines.append(line);
    return lines;
}

QByteArray CaptureProposedName(const QByteArray& captureFolder, TDateTime now)
{
    return captureFolder + QByteArrayLiteral("NMEA files/NMEA-") + FormatDateTimeFixed("yyyymmdd-hhnn", now)
           + QByteArrayLiteral(".txt");
}

QByteArray CaptureFileName(const QByteArray& chosen)
{
    // The lowered copy serves only the test: "Trip.LOG" is returned unchanged, while "trip.nmea"
    // becomes "trip.nmea.txt".
    const QByteArray lower = chosen.toLower();
    if (lower.endsWith(".txt") || lower.endsWith(".log"))
        return chosen;
    return chosen + QByteArrayLiteral(".txt");
}

QByteArray CaptureLine(TDateTime now, const QByteArray& line)
{
    return FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", now) + ' ' + line;
}

bool QuickPortChoice(const QByteArray& portList, QByteArray& port)
{
    port.clear();
    QByteArrayList entries;
    // Blank pieces are not counted, so a trailing "|" does not turn one port into two.
    for (const QByteArray& piece : portList.split('|'))
        if (!TrimBlanks(piece).isEmpty())
            entries.append(TrimBlanks(piece));
    if (entries.isEmpty())
        return true;
    if (entries.size() > 1)
        return false;
    const QByteArray description = entries.at(0).left(entries.at(0).indexOf(';') < 0 ? entries.at(0).size()
                                                                                      : entries.at(0).indexOf(';'));
    const qsizetype colon = description.indexOf(':');
    const QByteArray name = TrimBlanks(colon < 0 ? description : description.left(colon));
    QByteArray baud = colon < 0 ? QByteArray() : description.mid(colon + 1);
    // The baud ends at a second colon if there is one, else at a comma. "COM3:4800;" yields COM3,
    // but "COM3:9600,N,8,1" yields 9600 and is refused with port left empty.
    const qsizetype end = baud.indexOf(':') >= 0 ? baud.indexOf(':') : baud.indexOf(',');
    if (end >= 0)
        baud = baud.left(end);
    baud = TrimBlanks(baud);
    if (!IsComPortName(name) || (!baud.isEmpty() && baud != "4800"))
        return false;
    port = name;
    return true;
}

QByteArray QuickPortList(const QByteArray& port)
{
    // The ";" closes the description with nothing after it, and QuickPortChoice reads the result
    // back as the same port.
    return TrimBlanks(port).isEmpty() ? QByteArray() : TrimBlanks(port) + ":4800;";
}

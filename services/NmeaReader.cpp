/*
 * Assembles lines from the bytes of a port, checks and filters them, and hands each accepted
 * sentence to the handler for its type, which fills Data with numbers and Display with texts. The
 * table keys_ remembers when each kind of sentence was last taken, and DispatchSentence uses it to
 * let better sources silence weaker ones. Handlers build on values that earlier sentences left in
 * Data, such as heading, boat speed and variation, so missing values are carried as NoValue
 * through the arithmetic. Rockwell binary messages bypass the line path but set their position
 * through the same SetPosition and FixTaken. BeginTick fixes the time that the steps of one read
 * share.
 */
#include "NmeaReader.h"

#include "BrevPorts.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "Position.h"
#include "RockwellGps.h"
#include "TextUtils.h"

#include <cmath>

namespace {

bool NmeaReaderKnown(double value)
{
    return value != NoValue;
}

QByteArray NmeaReaderField(const QByteArrayList& fields, int n)
{
    return n >= 1 && n < fields.size() ? fields.at(n) : QByteArray();
}

// A field that is absent, empty or no number gives NoValue, so handlers can store the result
// without checking the field count.
double Number(const QByteArrayList& fields, int n)
{
    return ParseNmeaFloat(NmeaReaderField(fields, n));
}

// Wrap360 in double, with NoValue in and out.
double Wrap(double angle)
{
    if (!NmeaReaderKnown(angle) || !std::isfinite(angle))
        return NoValue;
    // Float and double have different markers for a missing value, so the float one must be
    // translated back or it would pass as an angle.
    const float wrapped = Wrap360(float(angle));
    return wrapped == NoValueSingle ? NoValue : double(wrapped);
}

double Sum(double a, double b)
{
    // One missing operand makes the result missing; without the test the marker itself would be
    // added in as a number.
    return NmeaReaderKnown(a) && NmeaReaderKnown(b) ? Wrap(a + b) : NoValue;
}

double Difference(double a, double b)
{
    return NmeaReaderKnown(a) && NmeaReaderKnown(b) ? Wrap(a - b) : NoValue;
}

// A value signed by the first letter of its hemisphere field: E positive, W negative, else missing.
double SignedByLetter(double value, const QByteArray& letter)
{
    // "3.1" with "W" gives -3.1. A value without its letter is useless here, because its direction
    // is unknown, and counts as missing.
    if (!NmeaReaderKnown(value) || letter.isEmpty())
        return NoValue;
    switch (letter.front()) {
    case 'E':
    case 'e':
        return value;
    case 'W':
    case 'w':
        return -value;
    default:
        return NoValue;
    }
}

QByteArray DirectionText(double value, char letter)
{
    // Three digits with leading zeros and the reference letter: 84.4 and 'T' give "084T".
    return TrimBlanks(FloatToZeroPaddedWidth(3, 0, value)) + letter;
}

QByteArray NmeaReaderSpeedText(double value)
{
    return TrimBlanks(FloatToFixedWidth(6, 1, value));
}

QByteArray WindSpeedText(double value)
{
    return TrimBlanks(FloatToFixedWidth(5, 1, value));
}

const char* DropReason(TNmeaReader::TDropKind kind)
{
    // There is no default, so a compiler can warn when a new kind lacks its text. Count is no
    // reason for a drop and gets the empty text.
    switch (kind) {
    case TNmeaReader::TDropKind::Checksum:
        return "sentence with a wrong checksum dropped";
    case TNmeaReader::TDropKind::NoStart:
        return "line without \"$\" or \"!\" in front dropped";
    case TNmeaReader::TDropKind::TooShort:
        return "sentence too short dropped";
    case TNmeaReader::TDropKind::Overlong:
        return "text without a line end cut to its last 1000 characters";
    case TNmeaReader::TDropKind::BadPosition:
        return "position field that is no valid position ignored";
    case TNmeaReader::TDropKind::Count:
        break;
    }
    return "";
}

bool IsUnsignedDecimal(const QByteArray& text)
{
    // The first character must be a digit, which is stricter than ParseNmeaFloat: a sign has no
    // place in a position field, as the hemisphere letter carries it.
    return IsFloatText(text) && text.front() >= '0' && text.front() <= '9';
}

} // namespace

void TNmeaData::ClearValues()
{
    // Only measured values are reset. PositionSeen, WindSeen and the times and type of the last
    // fix are not touched here.
    Latitude = Longitude = NoValue;
    PositionDateTime = NoValue;
    CourseTrue = CourseMagnetic = NoValue;
    SpeedOverGround = NoValue;
    HeadingMagnetic = HeadingTrue = NoValue;
    BoatSpeed = NoValue;
    WindAngle = WindSpeed = NoValue;
    WindDirTrue = WindDirMagnetic = NoValue;
    ApparentWindAngle = ApparentWindSpeed = NoValue;
    MagneticVariation = NoValue;
    InstrumentVariation = NoValue;
    WaypointDistance = WaypointBearing = NoValue;
    ZdaDateTime = NoValue;
}

QByteArray NmeaPositionText(const QByteArray& field, const QByteArray& hemisphere)
{
    // "4807.038" and "N" give "48°07.03'N": the two digits before the point are the minutes, and
    // further decimals are cut, not rounded. Without a point the end of the field takes its place.
    // Empty fields leave just the signs, "°.'", which is how SetPosition shows a missing position.
    qsizetype dot = field.indexOf('.');
    if (dot < 0)
        dot = field.size();
    const qsizetype minutesStart = std::max<qsizetype>(0, dot - 2);
    return field.left(minutesStart) + DegreeSign + field.mid(minutesStart, dot - minutesStart) + '.' +
           field.mid(dot + 1, 2) + '\'' + hemisphere;
}

// "4807.04" (latitude) or "01131.00" (longitude) for the absolute value; minutes that would round
// to 60.00 make the next degree.
static QByteArray DegreesPositionField(double degrees, bool latitude)
{
    // Degrees and minutes are packed as degrees plus minutes / 100, so 0.59995 stands for 59.995
    // minutes. At 48.59996 adding 0.4 gives 48.99996, which prints as "4900.00" instead of
    // "4860.00". The widths 7 and 8 leave two digits for degrees of latitude and three for
    // longitude.
    double packed = DegreesToDegMin(std::fabs(degrees));
    if (packed - std::floor(packed) > 0.6 - 0.00005)
        packed += 0.4;
    return FloatToZeroPaddedWidth(latitude ? 7 : 8, 2, packed * 100);
}

static QByteArray DegreesHemisphere(double degrees, bool latitude)
{
    // Zero counts as N or E, so the equator and the prime meridian have a letter too.
    return degrees >= 0 ? QByteArray(latitude ? "N" : "E") : QByteArray(latitude ? "S" : "W");
}

QByteArray DegreesPositionText(double degrees, bool latitude)
{
    // Takes the way over the sentence format, so decimal degrees look exactly like a position that
    // was received.
    return NmeaPositionText(DegreesPositionField(degrees, latitude), DegreesHemisphere(degrees, latitude));
}

double NmeaFieldDegrees(const QByteArray& field, const QByteArray& hemisphere, bool latitude)
{
    // This test comes first because the code below reads the hemisphere's only letter and relies
    // on a field that starts with a digit.
    if (!IsUnsignedDecimal(field) || hemisphere.size() != 1)
        return NoValue;
    const char letter = AsciiUpper(hemisphere.front());
    if (latitude ? (letter != 'N' && letter != 'S') : (letter != 'E' && letter != 'W'))
        return NoValue;
    qsizetype dot = field.indexOf('.');
    if (dot < 0)
        dot = field.size();
    // At least one digit of degrees must stand before the two digits of minutes. It also keeps dot
    // - 2 from going negative.
    if (dot < 3)
        return NoValue;
    // "4807.038" gives "07.038", so 7.038 minutes. "4860.00" is refused here, before the position
    // parser sees it.
    const double minutes = ParseNmeaFloat(field.mid(dot - 2));
    if (!NmeaReaderKnown(minutes) || minutes >= 60)
        return NoValue;
    const QByteArray text = NmeaPositionText(field, hemisphere);
    // The number is read from the display text, so it has the same two decimals of minutes as the
    // box and the two cannot disagree.
    const double degrees = latitude ? ParseLatitude(text) : ParseLongitude(text);
    if (!NmeaReaderKnown(degrees) || std::fabs(degrees) > (latitude ? 90 : 180))
        return NoValue;
    return degrees;
}

// --- Line assembly --------------------------------------------------------------------------

TDateTime TNmeaReader::Now() const
{
    // While a tick time is set, all steps see the same moment, so a key noted during a read is not
    // older or younger than the fix beside it. TickTime 0 falls back to the running clock.
    return TickTime != 0 ? TickTime : ProgramNow();
}

void TNmeaReader::BeginTick()
{
    TickTime = ProgramNow();
}

void TNmeaReader::Drop(TDropKind kind, const QByteArray& line)
{
    // Each kind has its own counter, and only its first drop is logged, so a noisy line cannot
    // flood the log. The later ones are still counted.
    if (dropped_[int(kind)]++ == 0)
        WriteDebugLog(2, QByteArrayLiteral("NMEA input: ") + DropReason(kind) + ": " +
                             MakePrintable(line, 100) + " (further ones not logged)");
}

bool TNmeaReader::ReadPortLines(TBrevPorts& port, QByteArray& pending, const QByteArray& filter, bool& binaryGps)
{
    BeginTick();
    const QByteArray received = port.Read(0);
    // In binary mode the bytes are not split into lines, as CR and LF may be part of a message.
    // They collect in pending for the hook, which also decides the result; without a hook nothing
    // is handled.
    if (binaryGps) {
        pending += received;
        // The newest bytes are kept, since the end may hold the start of a message still arriving.
        if (pending.size() > PendingLimit)
            pending = pending.right(PendingLimit);
        LastInputReadTime = Now();
        return Hooks.ReadBinaryGps ? Hooks.ReadBinaryGps(port, pending) : false;
    }
    return ProcessReceived(received, pending, filter, binaryGps,
                           [&port](const QByteArray& answer) { port.Write(answer); });
}

bool TNmeaReader::ProcessReceived(const QByteArray& received, QByteArray& pending, const QByteArray& filter,
                                  bool& binaryGps, const std::function<void(const QByteArray&)>& answer)
{
    // pending carries an unfinished line from one read to the next, so each port needs its own
    // buffer.
    pending += received;
    bool handled = false;
    qsizetype start = 0;
    // Every complete line of the text, also when one read brought many of them. A lone LF ends a
    // line too: inside a line it would split the re-broadcast and the capture file, carrying a
    // sentence past the checksum and the port's filter.
    while (!binaryGps) {
        qsizetype cr = start;
        while (cr < pending.size() && pending[cr] != '\r' && pending[cr] != '\n')
            ++cr;
        // No line end yet: the rest waits for the next read.
        if (cr >= pending.size())
            break;
        QByteArray line = pending.mid(start, cr - start);
        // With CR LF the CR ends the line and the LF then ends an empty one, which HandleLine
        // skips. This also works when the pair is split over two reads.
        start = cr + 1;
        if (line.size() > PendingLimit) {
            Drop(TDropKind::Overlong, line.left(100));
            line = line.right(PendingLimit);
        }
        // Noise in front of a "$" goes; a "!" never discards. A sentence holds no "$" of its own, so
        // the last one starts it: binary messages sent between sentences (a u-blox receiver's UBX)
        // may hold the byte "$" too.
        const qsizetype dollar = line.lastIndexOf('$');
        // Without a "$" the index is -1 and the line stays as it is, so sentences with "!" pass
        // through here.
        if (dollar > 0)
            line.remove(0, dollar);
        if (HandleLine(line, filter, binaryGps, answer))
            handled = true;
    }
    // The finished lines are removed in one go, after the loop, because start counts from the
    // front of the unchanged buffer.
    pending.remove(0, start);
    if (pending.size() > PendingLimit) {
        Drop(TDropKind::Overlong, pending.left(100));
        pending = pending.right(PendingLimit);
    }
    LastInputReadTime = Now();
    return handled;
}

bool TNmeaReader::HandleLine(QByteArray line, const QByteArray& filter, bool& binaryGps,
                             const std::function<void(const QByteArray&)>& answer)
{
    // The result is true only when a handler took the sentence. Tests run from cheap to specific,
    // and a line that fails one reaches neither the hooks nor the table of keys.
    line = TrimBlanks(line);
    if (line.isEmpty())
        return false;
    // These two greetings carry no "$", so they must be met before the test for the start
    // character. They are answered with the same word and a CR.
    if (TextEquals(line, QByteArrayLiteral("ASTRAL"))) {
        if (answer)
            answer(QByteArrayLiteral("ASTRAL\r"));
        return false;
    }
    if (TextEquals(line, QByteArrayLiteral("EARTHA"))) {
        if (answer)
            answer(QByteArrayLiteral("EARTHA\r"));
        binaryGps = true;
        return false;
    }
    if (line.front() != '$' && line.front() != '!') {
        Drop(TDropKind::NoStart, line);
        return false;
    }
    // The length test protects what follows: the type is cut from position 3, and DispatchSentence
    // looks at the third byte from the end.
    if (line.size() <= 5) {
        Drop(TDropKind::TooShort, line);
        return false;
    }
    if (!CheckNmeaChecksum(line)) {
        Drop(TDropKind::Checksum, line);
        return false;
    }
    // Set before the filter, so it also shows sentences that the port's filter then refuses.
    LastReceivedLine = LogTimeStamp(false, true) + line;
    // "$GPRMC,..." gives "RMC"; the two letters of the talker are skipped, so the filter works for
    // any talker.
    const QByteArray type = line.mid(3, 3);
    if (!filter.isEmpty() && !TextEquals(filter, QByteArrayLiteral("<all>")) &&
        ListItemPosition(type, filter, QByteArrayLiteral(",")) == 0)
        return false;
    // The key may differ from the type, as "MWV(T)" and "MWV(R)" do. An empty key means that no
    // handler took the sentence, so a silenced GGA is not noted as received.
    const QByteArray key = DispatchSentence(line);
    if (key.isEmpty())
        return false;
    NoteKey(key);
    return true;
}

// --- Rockwell binary GPS ---------------------------------------------------------------------

// A whole message always fits in what a port keeps pending.
static_assert(RockwellMessageLimit <= TNmeaReader::PendingLimit);

bool TNmeaReader::ReadRockwell(QByteArray& pending, const std::function<void()>& fixTaken)
{
    bool taken = false;
    // One read may bring several messages. Each valid one is taken in order and reported through
    // fixTaken, so the last one determines what Data holds.
    for (const TRockwellNavigation& nav : TakeRockwellMessages(pending)) {
        if (TakeRockwellNavigation(nav)) {
            taken = true;
            if (fixTaken)
                fixTaken();
        }
    }
    return taken;
}

bool TNmeaReader::TakeRockwellNavigation(const TRockwellNavigation& nav)
{
    // Set before the validity test: a receiver without a fix still counts as sending data.
    Data.LastDataTime = Now();
    if (!nav.Valid)
        return false;
    ShowDateTime(nav.DateTime != 0 ? UtcToProgramTime(nav.DateTime) : Now());
    // The degrees are turned into NMEA fields first, so range tests, boxes and variation follow
    // the same path as for a sentence. No key is noted, so this fix does not silence any sentence.
    SetPosition(DegreesPositionField(nav.Latitude, true), DegreesHemisphere(nav.Latitude, true),
                DegreesPositionField(nav.Longitude, false), DegreesHemisphere(nav.Longitude, false));
    Data.SpeedOverGround = nav.SpeedOverGround;
    Display.InputSpeed = NmeaReaderSpeedText(Data.SpeedOverGround);
    Data.CourseTrue = nav.CourseTrue;
    Display.InputCourse = DirectionText(Data.CourseTrue, 'T');
    FixTaken(QByteArrayLiteral("Rockwell"));
    return true;
}

// --- Table of received sentences --------------------------------------------------------------

void TNmeaReader::NoteKey(const QByteArray& key)
{
    const TDateTime now = Now();
    // A known key only gets a new time, so each key stands in the table once and Seen can stop at
    // the first match.
    for (auto& pair : keys_) {
        if (pair.first == key) {
            pair.second = now;
            return;
        }
    }
    keys_.emplace_back(key, now);
}

bool TNmeaReader::Seen(const QByteArray& key) const
{
    const TDateTime now = Now();
    for (const auto& pair : keys_) {
        // Times are in days, hence the factor 86400. An expired entry may still be in the table,
        // so its age is tested here and not just its presence.
        if (pair.first == key)
            return (now - pair.second) * 86400 <= KeyLifetimeSeconds;
    }
    return false;
}

QByteArray TNmeaReader::ReceivedKeys()
{
    const TDateTime now = Now();
    QByteArray keys;
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Removes expired entries while it builds the list. The limit is the counterpart of the
        // one in Seen: a key exactly KeyLifetimeSeconds old still counts in both.
        if ((now - it->second) * 86400 > KeyLifetimeSeconds) {
            it = keys_.erase(it);
        } else {
            AppendItem(keys, it->first, QByteArrayLiteral(","));
            ++it;
        }
    }
    return keys;
}

// --- Dispatch ---------------------------------------------------------------------------------

QByteArray TNmeaReader::DispatchSentence(const QByteArray& line)
{
    if (line.size() <= 5)
        return QByteArray();
    // The hooks get the unchanged line with its checksum before the type is known, so sentences
    // that no handler takes, or that a better source silences, are passed on as well.
    if (Hooks.Rebroadcast)
        Hooks.Rebroadcast(line);
    if (Hooks.LogLine)
        Hooks.LogLine(line);
    if (Hooks.CaptureLine)
        Hooks.CaptureLine(line);

    QByteArray body = line;
    // The checksum must go before the split, or the last field would read "A*hh" and fail
    // comparisons with a single letter.
    if (body.at(body.size() - 3) == '*')
        body.chop(3);
    const QByteArrayList f = body.split(',');
    const QByteArray type = AsciiUpperText(f.at(0).mid(3));

    if (type == "RMC")
        return HandleRmc(f);
    // RMC brings date, position, speed and course together, so while it is fresh the sentences
    // with only a part of these are ignored. They take over once RMC has been silent longer than
    // KeyLifetimeSeconds.
    if ((type == "GLP" || type == "GGA" || type == "GXP") && !Seen("RMC"))
        return HandleGga(f, type);
    // GLL ranks last among the position sentences and is used only when none of the others is
    // fresh.
    if (type == "GLL" && !Seen("RMC") && !Seen("GXP") && !Seen("GGA") && !Seen("GLP"))
        return HandleGll(f);
    if (type == "RMB")
        return HandleRmb(f);
    if (type == "ZDA" && !Seen("RMC"))
        return HandleZda(f);
    if (type == "VTG" && !Seen("RMC"))
        return HandleVtg(f);
    // Wind sources rank MWD, MWV(T), VWT, MWV(R), VWR: first a direction measured against north,
    // then true wind against the bow, then apparent wind that must be calculated. Each test lists
    // the sources above its own; a new wind sentence needs a place in this order and in the tests
    // below it.
    if (type == "MWD")
        return HandleMwd(f);
    if (type == "MWV" && NmeaReaderField(f, 2) == "T" && !Seen("MWD"))
        return HandleMwv(f, true);
    if (type == "VWT" && !Seen("MWD") && !Seen("MWV(T)"))
        return HandleVwt(f);
    if (type == "MWV" && NmeaReaderField(f, 2) == "R" && !Seen("MWD") && !Seen("MWV(T)") && !Seen("VWT"))
        return HandleMwv(f, false);
    if (type == "VWR" && !Seen("MWD") && !Seen("MWV(T)") && !Seen("VWT") && !Seen("MWV(R)"))
        return HandleVwr(f);
    if (type == "VHW")
        return HandleVhw(f);
    if (type == "HDG")
        return HandleHdg(f);
    if (type == "HDT")
        return HandleHdt(f);
    if (type == "HDM")
        return HandleHdm(f);
    // Unknown types and silenced ones end here alike, and the empty key keeps them out of the
    // table.
    return QByteArray();
}

// --- Shared steps -----------------------------------------------------------------------------

void TNmeaReader::ClearData()
{
    // Data and Display are cleared together so that the boxes do not outlive their values. The
    // keys of received sentences stay, so the ranking goes on unchanged.
    Data.ClearValues();
    Display = TNmeaDisplay();
}

void TNmeaReader::ShowDateTime(TDateTime value)
{
    Data.PositionDateTime = value;
    Display.InputDateTime = FormatTimeStamp(true, false, value);
}

void TNmeaReader::SetPosition(const QByteArray& latitude, const QByteArray& northSouth, const QByteArray& longitude,
                              const QByteArray& eastWest)
{
    // Each half is judged on its own, so a bad longitude does not remove a good latitude.
    Data.Latitude = NmeaFieldDegrees(latitude, northSouth, true);
    Data.Longitude = NmeaFieldDegrees(longitude, eastWest, false);
    // A field that is no position shows as an empty one: the position window reads these boxes
    // more leniently and would take it, control bytes and all.
    Display.InputLatitude = NmeaReaderKnown(Data.Latitude) ? NmeaPositionText(latitude, northSouth)
                                                           : NmeaPositionText({}, {});
    Display.InputLongitude = NmeaReaderKnown(Data.Longitude) ? NmeaPositionText(longitude, eastWest)
                                                             : NmeaPositionText({}, {});
    // Empty fields are a normal sign of no fix and are not counted; only text that fails to parse
    // is.
    if ((!latitude.isEmpty() && !NmeaReaderKnown(Data.Latitude)) || (!longitude.isEmpty() && !NmeaReaderKnown(Data.Longitude)))
        Drop(TDropKind::BadPosition, latitude + ',' + northSouth + ',' + longitude + ',' + eastWest);
    // Must follow the assignments above, since the variation belongs to the new position. The hook
    // is also called when a coordinate is NoValue.
    if (Hooks.ComputeVariation)
        Data.MagneticVariation = Hooks.ComputeVariation(Data.Latitude, Data.Longitude);
}

void TNmeaReader::FixTaken(const QByteArray& type)
{
    Data.PositionSeen = true;
    if (Hooks.RearmNoDataClearing)
        Hooks.RearmNoDataClearing();
    Data.LastFixTime = Now();
    Data.LastDataTime = Now();
    Data.LastFixSentence = type;
}

void TNmeaReader::ShowWind(bool speedOnlyWhenKnown)
{
    // The true direction is preferred and the letter follows the value chosen. With
    // speedOnlyWhenKnown a sentence without a speed leaves the last speed in its box, while MWD
    // passes false and overwrites it.
    const bool trueKnown = NmeaReaderKnown(Data.WindDirTrue);
    const double direction = trueKnown ? Data.WindDirTrue : Data.WindDirMagnetic;
    const char letter = trueKnown ? 'T' : 'M';
    Display.InputWindDir = DirectionText(direction, letter);
    if (!speedOnlyWhenKnown || NmeaReaderKnown(Data.WindSpeed))
        Display.InputWindSpeed = WindSpeedText(Data.WindSpeed);
    if (Hooks.WindShown)
        Hooks.WindShown(direction, letter, Data.WindSpeed);
}

void TNmeaReader::ShowHeading()
{
    Display.InputHeading = NmeaReaderKnown(Data.HeadingTrue) ? DirectionText(Data.HeadingTrue, 'T')
                                                   : DirectionText(Data.HeadingMagnetic, 'M');
}

void TNmeaReader::ApplyWindDirectionRule()
{
    // The wind angle is measured from the bow, so heading plus angle gives the direction: heading
    // 350 and angle 20 make 370, wrapped to 10. The true heading is preferred, and without any
    // heading the directions stay as they are.
    if (!NmeaReaderKnown(Data.WindAngle))
        return;
    if (NmeaReaderKnown(Data.HeadingTrue))
        Data.WindDirTrue = Sum(Data.HeadingTrue, Data.WindAngle);
    else if (NmeaReaderKnown(Data.HeadingMagnetic))
        Data.WindDirMagnetic = Sum(Data.HeadingMagnetic, Data.WindAngle);
}

void TNmeaReader::ApplyTrueWindRule()
{
    // Adds the boat's own speed, as a vector at 180 degrees, to the apparent wind to take the
    // headwind of sailing out of it. At 5 knots with 15 knots apparent from dead ahead, 10 knots
    // of true wind from ahead remain. If one of the three inputs is missing, WindAngle and
    // WindSpeed are not recalculated.
    if (NmeaReaderKnown(Data.ApparentWindSpeed) && NmeaReaderKnown(Data.ApparentWindAngle) && NmeaReaderKnown(Data.BoatSpeed)) {
        const float angle = VectorSumDirection(float(Data.BoatSpeed), 180, float(Data.ApparentWindSpeed),
                                               float(Data.ApparentWindAngle));
        const float speed = VectorSumMagnitude(float(Data.BoatSpeed), 180, float(Data.ApparentWindSpeed),
                                               float(Data.ApparentWindAngle));
        // The float marker for a missing value becomes the double one, so that later tests
        // recognise it.
        Data.WindAngle = angle == NoValueSingle || !std::isfinite(angle) ? NoValue : double(angle);
        Data.WindSpeed = speed == NoValueSingle || !std::isfinite(speed) ? NoValue : double(speed);
    }
    ApplyWindDirectionRule();
}

void TNmeaReader::TrueWindFromMagnetic()
{
    // Fills a gap only: a true direction already present is not replaced. If the magnetic
    // direction or the variation is missing, the result stays missing.
    if (!NmeaReaderKnown(Data.WindDirTrue))
        Data.WindDirTrue = Sum(Data.WindDirMagnetic, Data.MagneticVariation);
}

// --- Handlers ---------------------------------------------------------------------------------

QByteArray TNmeaReader::HandleRmc(const QByteArrayList& f)
{
    TDateTime when = NmeaTimeDateToDateTime(NmeaReaderField(f, 1), NmeaReaderField(f, 9));
    ShowDateTime(when != 0 ? when : Now());
    // Only status "A" is a usable fix. With another status all values are cleared, so an old
    // position is not taken for a current one.
    if (NmeaReaderField(f, 2) == "A") {
        SetPosition(NmeaReaderField(f, 3), NmeaReaderField(f, 4), NmeaReaderField(f, 5), NmeaReaderField(f, 6));
        Data.SpeedOverGround = Number(f, 7);
        Display.InputSpeed = NmeaReaderSpeedText(Data.SpeedOverGround);
        Data.CourseTrue = Number(f, 8);
        Display.InputCourse = NmeaReaderKnown(Data.CourseTrue) ? DirectionText(Data.CourseTrue, 'T') : QByteArray();
        // "003.1" with "W" is stored as -3.1, ready to be added to a magnetic heading.
        Data.InstrumentVariation = SignedByLetter(Number(f, 10), NmeaReaderField(f, 11));
        FixTaken(QByteArrayLiteral("RMC"));
    } else if (Hooks.ClearAllData) {
        // When this hook is set it is called in place of ClearData, not in addition to it.
        Hooks.ClearAllData();
    } else {
        ClearData();
    }
    Data.LastDataTime = Now();
    // The key is returned for an invalid RMC too, so it goes on silencing GGA, GLL, ZDA and VTG.
    return QByteArrayLiteral("RMC");
}

QByteArray TNmeaReader::HandleGga(const QByteArrayList& f, const QByteArray& type)
{
    // These sentences carry a time but no date, so the day is chosen nearest to the clock.
    const TDateTime when = NmeaTimeDateToDateTime(NmeaReaderField(f, 1));
    ShowDateTime(when != 0 ? when : Now());
    // Fix quality 0 is no fix, also where a receiver repeats its last position in the fields: it
    // reads as a GGA with them empty.
    if (type == "GGA" && NmeaReaderField(f, 6) == "0")
        SetPosition({}, {}, {}, {});
    else
        SetPosition(NmeaReaderField(f, 2), NmeaReaderField(f, 3), NmeaReaderField(f, 4), NmeaReaderField(f, 5));
    FixTaken(type);
    return type;
}

QByteArray TNmeaReader::HandleGll(const QByteArrayList& f)
{
    TDateTime when = 0;
    // An unreadable time would count as midnight, so the field is tested before it is converted.
    if (IsFloatText(NmeaReaderField(f, 5)))
        when = NmeaTimeDateToDateTime(NmeaReaderField(f, 5));
    if (when == 0)
        when = Seen("ZDA") && NmeaReaderKnown(Data.ZdaDateTime) ? Data.ZdaDateTime : Now();
    ShowDateTime(when);
    // Status V is no fix (as fix quality 0 of a GGA); a GLL without the status field is taken.
    if (NmeaReaderField(f, 6) == "V")
        SetPosition({}, {}, {}, {});
    else
        SetPosition(NmeaReaderField(f, 1), NmeaReaderField(f, 2), NmeaReaderField(f, 3), NmeaReaderField(f, 4));
    FixTaken(QByteArrayLiteral("GLL"));
    return QByteArrayLiteral("GLL");
}

QByteArray TNmeaReader::HandleRmb(const QByteArrayList& f)
{
    // Without status "A" the last waypoint values stay, but the sentence still counts as received.
    if (NmeaReaderField(f, 1) == "A") {
        Data.WaypointDistance = Number(f, 10);
        Display.DTWbox = TrimBlanks(FloatToFixedWidth(5, 0, Data.WaypointDistance));
        Data.WaypointBearing = Number(f, 11);
        Display.BTWbox = DirectionText(Data.WaypointBearing, 'T');
    }
    return QByteArrayLiteral("RMB");
}

QByteArray TNmeaReader::HandleZda(const QByteArrayList& f)
{
    // Day, month and year are joined: "23", "03" and "1994" give "23031994". The result is also
    // kept apart in ZdaDateTime, for a GLL that has no time of its own.
    Data.ZdaDateTime = NmeaTimeDateToDateTime(NmeaReaderField(f, 1), NmeaReaderField(f, 2) + NmeaReaderField(f, 3) + NmeaReaderField(f, 4));
    Data.PositionDateTime = Data.ZdaDateTime;
    return QByteArrayLiteral("ZDA");
}

QByteArray TNmeaReader::HandleVtg(const QByteArrayList& f)
{
    // Two layouts exist, told apart by field 2: "054.7,T,034.4,M,005.5,N,010.2,K" has a letter
    // after each value, "054.7,034.4,005.5,010.2" has none. In the second the speed in knots is
    // simply field 3.
    if (NmeaReaderField(f, 2) == "T") {
        Data.CourseTrue = Number(f, 1);
        Data.CourseMagnetic = Number(f, 3);
        // The pairs from field 5 on: field 3 with its "M" is the magnetic course, not metres per second.
        Data.SpeedOverGround = NmeaSpeedKnots(5, f);
    } else {
        Data.CourseTrue = Number(f, 1);
        Data.CourseMagnetic = Number(f, 2);
        Data.SpeedOverGround = Number(f, 3);
    }
    Display.InputCourse = NmeaReaderKnown(Data.CourseTrue) ? DirectionText(Data.CourseTrue, 'T')
                                                 : DirectionText(Data.CourseMagnetic, 'M');
    Display.InputSpeed = NmeaReaderSpeedText(Data.SpeedOverGround);
    return QByteArrayLiteral("VTG");
}

QByteArray TNmeaReader::HandleMwd(const QByteArrayList& f)
{
    Data.WindDirTrue = Number(f, 1);
    Data.WindDirMagnetic = Number(f, 3);
    // Both directions were just replaced from this sentence, so the calculation applies only when
    // it brought no true direction.
    TrueWindFromMagnetic();
    Data.WindSpeed = NmeaSpeedKnots(5, f);
    ShowWind(false);
    Data.WindSeen = true;
    return QByteArrayLiteral("MWD");
}

QByteArray TNmeaReader::HandleMwv(const QByteArrayList& f, bool trueWind)
{
    if (trueWind) {
        Data.WindAngle = Number(f, 1);
        Data.WindSpeed = NmeaSpeedKnots(3, f);
        ApplyWindDirectionRule();
    } else {
        Data.ApparentWindAngle = Number(f, 1);
        Data.ApparentWindSpeed = NmeaSpeedKnots(3, f);
        // An apparent wind needs the boat speed stored by an earlier VHW before it can give a true
        // wind.
        ApplyTrueWindRule();
    }
    TrueWindFromMagnetic();
    ShowWind(true);
    Data.WindSeen = true;
    // The separate keys let DispatchSentence rank a true MWV above VWT and an apparent one below
    // it.
    return trueWind ? QByteArrayLiteral("MWV(T)") : QByteArrayLiteral("MWV(R)");
}

QByteArray TNmeaReader::HandleVwt(const QByteArrayList& f)
{
    Data.WindAngle = Number(f, 1);
    // The side letter becomes a sign, port being negative: 30 "L" is -30, and with a heading of 10
    // the sum of -20 wraps to 340.
    if (NmeaReaderKnown(Data.WindAngle) && NmeaReaderField(f, 2) == "L")
        Data.WindAngle = -Data.WindAngle;
    ApplyWindDirectionRule();
    TrueWindFromMagnetic();
    Data.WindSpeed = NmeaSpeedKnots(3, f);
    ShowWind(true);
    Data.WindSeen = true;
    return QByteArrayLiteral("VWT");
}

QByteArray TNmeaReader::HandleVwr(const QByteArrayList& f)
{
    Data.ApparentWindAngle = Number(f, 1);
    // The sign must be set before ApplyTrueWindRule, which uses the angle in its vector sum.
    if (NmeaReaderKnown(Data.ApparentWindAngle) && NmeaReaderField(f, 2) == "L")
        Data.ApparentWindAngle = -Data.ApparentWindAngle;
    Data.ApparentWindSpeed = NmeaSpeedKnots(3, f);
    ApplyTrueWindRule();
    ShowWind(true);
    Data.WindSeen = true;
    return QByteArrayLiteral("VWR");
}

QByteArray TNmeaReader::HandleVhw(const QByteArrayList& f)
{
    const double headingTrue = Number(f, 1);
    const double headingMagnetic = Number(f, 3);
    // A log that sends no heading leaves the heading of a compass sentence alone.
    const bool compassHeading = Seen("HDG") || Seen("HDM") || Seen("HDT");
    if (NmeaReaderKnown(headingTrue) || NmeaReaderKnown(headingMagnetic) || !compassHeading) {
        Data.HeadingTrue = headingTrue;
        Data.HeadingMagnetic = headingMagnetic;
        // A sentence with only the magnetic heading gets its true one from the computed variation.
        if (!NmeaReaderKnown(Data.HeadingTrue))
            Data.HeadingTrue = Sum(Data.HeadingMagnetic, Data.MagneticVariation);
    }
    ShowHeading();
    Data.BoatSpeed = Number(f, 5);
    Display.InputBoatSpeed = NmeaReaderSpeedText(Data.BoatSpeed);
    // The heading may have changed, so the direction is worked out again from the stored wind
    // angle. A fresh MWD has a measured direction, which this must not replace.
    if (NmeaReaderKnown(Data.WindAngle) && !Seen("MWD")) {
        ApplyWindDirectionRule();
        ShowWind(true);
        Data.WindSeen = true;
    }
    return QByteArrayLiteral("VHW");
}

QByteArray TNmeaReader::HandleHdg(const QByteArrayList& f)
{
    Data.HeadingMagnetic = Number(f, 1);
    const double deviation = SignedByLetter(Number(f, 2), NmeaReaderField(f, 3));
    Data.InstrumentVariation = SignedByLetter(Number(f, 4), NmeaReaderField(f, 5));
    // The variation sent by the instrument goes before the one computed from the position.
    if (NmeaReaderKnown(Data.InstrumentVariation))
        Data.HeadingTrue = Sum(Data.HeadingMagnetic, Data.InstrumentVariation);
    else
        Data.HeadingTrue = Sum(Data.HeadingMagnetic, Data.MagneticVariation);
    // A heading of 100 with variation 3.1 W and deviation 2 E becomes 96.9 and then 98.9.
    // HeadingMagnetic keeps the value as sent, without the deviation.
    if (NmeaReaderKnown(deviation) && NmeaReaderKnown(Data.HeadingTrue))
        Data.HeadingTrue = Sum(Data.HeadingTrue, deviation);
    return QByteArrayLiteral("HDG");
}

QByteArray TNmeaReader::HandleHdt(const QByteArrayList& f)
{
    if (NmeaReaderField(f, 2) == "T") {
        Data.HeadingTrue = Number(f, 1);
        // The way back from true to magnetic subtracts the variation: 90 true with -3.1 gives 93.1
        // magnetic.
        Data.HeadingMagnetic = NmeaReaderKnown(Data.InstrumentVariation) ? Difference(Data.HeadingTrue, Data.InstrumentVariation)
                                                               : Difference(Data.HeadingTrue, Data.MagneticVariation);
    }
    return QByteArrayLiteral("HDT");
}

QByteArray TNmeaReader::HandleHdm(const QByteArrayList& f)
{
    if (NmeaReaderField(f, 2) == "M") {
        Data.HeadingMagnetic = Number(f, 1);
        // The reverse of HandleHdt: 93.1 magnetic plus -3.1 gives 90 true. With no variation
        // known, the true heading becomes missing instead of keeping an old value.
        Data.HeadingTrue = NmeaReaderKnown(Data.InstrumentVariation) ? Sum(Data.HeadingMagnetic, Data.InstrumentVariation)
                                                           : Sum(Data.HeadingMagnetic, Data.MagneticVariation);
    }
    return QByteArrayLiteral("HDM");
}

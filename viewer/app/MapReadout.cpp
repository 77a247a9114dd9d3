/*
 * Turns the GRIB values at a point into texts (a one-line readout, hint lines, callout lines) and
 * paints the own boat with its predicted track into a map layer. The text functions fetch values
 * through the context's GRIB, drop missing ones with Has and use the style lines to choose items.
 * DrawBoat joins the rest: GribValidTimes feeds BoatTrack, BoatAtTime picks the track point for
 * the displayed time, and BoatHull, CalloutTexts and CalloutPolygon supply what is painted there.
 * No state is kept between calls; the context, the position and the layer come from the caller.
 */
#include "MapReadout.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "MapLayer.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"
#include "ViewerHelpers.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A value counts as present when it is neither the no-value marker nor NaN or infinite. NaN needs
// its own test because it compares unequal to the marker.
bool Has(float value)
{
    return value != GribNoValue && std::isfinite(value);
}

// Doubles are tested against a marker constant of their own, so a value must reach the overload of
// the type it was made in.
bool Has(double value)
{
    return value != GribNoValueDouble && std::isfinite(value);
}

// w.d: right-aligned in w characters with d decimals.
QByteArray Fixed(int width, int decimals, double value)
{
    return FloatToFixedWidth(width, decimals, value);
}

// For places where the padding of Fixed would leave a gap in the text.
QByteArray Trimmed(int width, int decimals, double value)
{
    return FloatToFixedWidth(width, decimals, value).trimmed();
}

// z3: a direction as three zero-padded digits.
QByteArray Direction(double value)
{
    return FloatToZeroPaddedWidth(3, 0, value);
}

// Without a GRIB file this gives the no-value marker, so callers need a single Has test for both
// cases.
float Value(const TReadoutContext& context, const char* name, const TGribPoint& point)
{
    return context.Grib ? context.Grib->GetValueAt(QByteArray(name), point, false) : GribNoValue;
}

// The observation time of scatterometer winds: the reference time less TSEC seconds.
bool ObservationAge(const TReadoutContext& context, const TGribPoint& point, TDateTime& observed, double& hours)
{
    const float seconds = Value(context, "TSEC", point);
    if (!Has(seconds))
        return false;
    // TDateTime counts days, hence 86400 seconds. With a reference time of 12:00 and 7200 seconds
    // the observation was at 10:00; at 13:00 its age is 3 hours.
    observed = context.ReferenceTime - seconds / 86400.0;
    hours = (context.Now - observed) * 24.0;
    return true;
}

// The cast gives null without an application object and for a plain QCoreApplication; font metrics
// and text drawing need a QGuiApplication.
bool GuiAvailable()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore; the
// translucent colours below depend on it.
QColor Argb(quint32 argb)
{
    return QColor::fromRgba(argb);
}

} // namespace

QByteArray CursorReadout(double latitude, double longitude)
{
    return "Cursor: " + FormatLatitudeDM(0, true, char(0xB0), latitude) + "  " +
           FormatLongitudeDM(0, true, char(0xB0), longitude);
}

// Finds the name anywhere in a style line, whatever the line's setting, so "TMP" is also found in
// a line for "WTMP/1.0". ParameterShown is the stricter test.
bool ParameterListed(const QByteArrayList& styles, const QByteArray& name)
{
    for (const QByteArray& line : styles)
        if (PosNoCase(name, line) > 0)
            return true;
    return false;
}

// The line must begin with the name and have '1' right after its first '=': "PRMSL=1" counts,
// "PRMSL=0" does not. The name is a prefix, so "TMP" would also accept "TMP/105.2=1". The search
// goes on past a line that is switched off.
bool ParameterShown(const QByteArrayList& styles, const QByteArray& name)
{
    for (const QByteArray& line : styles) {
        if (line.size() < name.size() || !TextEquals(line.left(name.size()), name))
            continue;
        const int eq = line.indexOf('=');
        if (eq >= 0 && eq + 1 < line.size() && line.at(eq + 1) == '1')
            return true;
    }
    return false;
}

// The Marshall-Palmer relation Z = 200 R^1.6 solved for R, with 0.625 = 1 / 1.6. For 40 dBZ, Z is
// 10000, Z / 200 is 50, and 50^0.625 gives about 11.5 mm/hr.
double RainRateFromReflectivity(double dbz)
{
    return std::pow(std::pow(10.0, dbz / 10.0) / 200.0, 0.625);
}

// Builds the one-line form: items in a fixed order, joined by two spaces, with those lacking a
// value at the point left out. Wind depends on the data alone; the other items also need their
// parameter listed in the styles, shown or not.
QByteArray WeatherReadout(const TReadoutContext& context, const TGribPoint& point)
{
    if (!context.Grib)
        return QByteArray();
    const QByteArrayList& styles = context.Styles;
    QByteArrayList items;

    const TGribWind wind = context.Grib->GetWindAt(point, 10);
    const bool hasWind = Has(wind.Speed);
    if (hasWind) {
        QByteArray item = "Wind: " + Fixed(4, 1, wind.Speed) + '@' + Direction(wind.Direction);
        // With scatterometer winds listed, a WXTR value above 0.5 marks the wind as doubtful
        // because of rain, and the age of the observation is added.
        if (ParameterListed(styles, "U SCT")) {
            const float clutter = Value(context, "WXTR", point);
            const bool rain = Has(clutter) && clutter > 0.5f;
            if (rain)
                item += " ??";
            TDateTime observed = 0;
            double age = 0;
            if (ObservationAge(context, point, observed, age)) {
                // The trim covers the whole age text, so the padding of the five-character number
                // goes: 3 hours read "Age: 3hrs (...)".
                item += " Age: " + (Fixed(5, 0, age) + "hrs (" + FormatTimeStamp(false, false, observed) + ')').trimmed();
                if (rain)
                    item += " (rain clutter)";
            }
        }
        if (Has(wind.Gust))
            item += ", Gust=" + Fixed(4, 1, wind.Gust);
        items << item;
        // Asked for inside the 10 m branch, so an 80 m wind is not reported where the 10 m wind is
        // missing.
        const TGribWind high = context.Grib->GetWindAt(point, 80);
        if (Has(high.Speed))
            items << "Wind80m: " + Fixed(4, 1, high.Speed) + '@' + Direction(high.Direction);
    }

    // MSLET goes before PRMSL. The choice falls on what is listed, not on what has a value: a
    // listed MSLET without a value here gives no pressure, even if PRMSL has one.
    const char* pressure = ParameterListed(styles, "MSLET") ? "MSLET" : ParameterListed(styles, "PRMSL") ? "PRMSL" : nullptr;
    if (pressure) {
        const float value = Value(context, pressure, point);
        if (Has(value))
            items << "Press: " + Fixed(6, 1, value);
    }

    // One "TMP" match opens the three temperatures together; the ones without a value are skipped
    // one by one.
    if (ParameterListed(styles, "TMP")) {
        static const char* const kTemperatures[][2] = {
            {"SeaTmp: ", "WTMP/1.0"}, {"SfcTmp: ", "TMP/1.0"}, {"AirTmp: ", "TMP/105.2"}};
        for (const auto& entry : kTemperatures) {
            const float value = Value(context, entry[1], point);
            if (Has(value))
                items << entry[0] + Fixed(4, 1, value) + 'c';
        }
    }

    // Again chosen by listing, HTSGW first. Direction and period come from WVDIR and WVPER for
    // either height.
    const char* waves = ParameterListed(styles, "HTSGW") ? "HTSGW" : ParameterListed(styles, "WVHGT") ? "WVHGT" : nullptr;
    if (waves) {
        const float height = Value(context, waves, point);
        if (Has(height)) {
            QByteArray item = "WaveHt: " + Trimmed(4, 1, height) + 'M';
            const float direction = Value(context, "WVDIR", point);
            if (Has(direction))
                item += '@' + Direction(direction);
            const float period = Value(context, "WVPER", point);
            if (Has(period))
                item += " Per= " + Trimmed(4, 1, period);
            items << item;
        }
    }

    if (ParameterListed(styles, "LFTX")) {
        const float value = Value(context, "LFTX", point);
        if (Has(value))
            items << "LFTX: " + Fixed(4, 1, value);
    }
    if (ParameterListed(styles, "CAPE")) {
        const float value = Value(context, "CAPE", point);
        if (Has(value))
            items << "CAPE: " + Fixed(5, 0, value);
    }
    return items.join("  ");
}

// Builds the multi-line form. Unlike WeatherReadout, most parameters must be switched on in the
// styles (ParameterShown); the wind and wave lines need just a value at the point.
QByteArrayList WeatherHintLines(const TReadoutContext& context, const TGribPoint& point)
{
    QByteArrayList lines;
    if (!context.Grib)
        return lines;
    const QByteArrayList& styles = context.Styles;
    const auto shown = [&](const char* name) { return ParameterShown(styles, QByteArray(name)); };
    const auto value = [&](const char* name) { return Value(context, name, point); };

    const TGribWind wind = context.Grib->GetWindAt(point, 10);
    if (Has(wind.Speed)) {
        // Whole numbers with the gust after a dash: wind 12, gust 18 from 45 degrees reads "Wind:
        // 12-18kts @ 045".
        QByteArray line = "Wind: " + FloatToTextDecimals(0, wind.Speed);
        if (Has(wind.Gust))
            line += '-' + FloatToTextDecimals(0, wind.Gust);
        line += "kts @ " + Direction(wind.Direction);
        QByteArray ageLine;
        if (ParameterListed(styles, "U SCT")) {
            const float clutter = value("WXTR");
            if (Has(clutter) && clutter > 0.5f)
                line += " ??";
            TDateTime observed = 0;
            double age = 0;
            if (ObservationAge(context, point, observed, age))
                ageLine = "age: " + Trimmed(5, 0, age) + "hrs";
        }
        lines << line;
        if (!ageLine.isEmpty())
            lines << ageLine;
        const TGribWind high = context.Grib->GetWindAt(point, 80);
        if (Has(high.Speed))
            lines << "Wind80m: " + Fixed(4, 1, high.Speed) + '@' + Direction(high.Direction);
    }

    const char* pressure = shown("MSLET") ? "MSLET" : shown("PRMSL") ? "PRMSL" : nullptr;
    if (pressure && Has(value(pressure)))
        lines << "Press: " + Trimmed(6, 1, value(pressure));

    QByteArrayList temperatures;
    static const char* const kTemperatures[][2] = {
        {"SeaTmp: ", "WTMP/1.0"}, {"SfcTmp: ", "TMP/1.0"}, {"AirTmp: ", "TMP/105.2"}};
    // The full name with its level is tested here, so each temperature is switched on separately;
    // those left share one line.
    for (const auto& entry : kTemperatures)
        if (shown(entry[1]) && Has(value(entry[1])))
            temperatures << entry[0] + Trimmed(4, 1, value(entry[1])) + 'c';
    if (!temperatures.isEmpty())
        lines << temperatures.join(", ");

    if (Has(value("HTSGW")))
        lines << "Sig Wave Ht: " + (Fixed(4, 1, value("HTSGW")) + 'm').trimmed();
    // A wave line: height (when it has one) in four places and "m", then "@" direction and ", " period "s".
    const auto waveLine = [&](const char* title, const char* height, const char* direction, const char* period) {
        // The value that decides whether the line appears: the height, or the direction for wave
        // kinds without one. With direction 250 and period 8 the primary waves read "Pri waves:
        // @250, 8.0s".
        const char* first = height ? height : direction;
        if (!Has(value(first)))
            return;
        QByteArray line = title;
        if (height)
            line += Fixed(4, 1, value(height)) + "m ";
        if (Has(value(direction)))
            line += '@' + Direction(value(direction));
        if (Has(value(period)))
            line += ", " + FloatToTextDecimals(1, value(period)) + 's';
        lines << line;
    };
    waveLine("Wind waves: ", "WVHGT", "WVDIR", "WVPER");
    waveLine("Swell: ", "SWELL", "SWDIR", "SWPER");
    waveLine("Pri waves: ", nullptr, "DIRPW", "PERPW");
    waveLine("Sec waves: ", nullptr, "DIRSW", "PERSW");

    QByteArrayList stability;
    if (shown("LFTX") && Has(value("LFTX")))
        stability << "LFTX: " + Trimmed(4, 1, value("LFTX")) + 'c';
    if (shown("CAPE") && Has(value("CAPE")))
        stability << "CAPE: " + Trimmed(5, 0, value("CAPE"));
    if (!stability.isEmpty())
        lines << stability.join(", ");

    // The setting of UOGRD alone decides for the current as a whole.
    if (shown("UOGRD")) {
        const TGribCurrent current = context.Grib->GetCurrentAt(point);
        if (Has(current.Speed))
            lines << "Cur: " + Trimmed(4, 1, current.Speed) + '@' + Direction(current.Direction);
    }

    if (shown("ICE C") || shown("ICETK")) {
        const float cover = value("ICE C"), thickness = value("ICETK");
        // One of the two values is enough, and the comma appears when both are there: "Ice: 80%,
        // 1.5 M". The sign of the stored values is dropped.
        if (Has(cover) || Has(thickness)) {
            QByteArray line = "Ice: ";
            if (Has(cover))
                line += Trimmed(3, 0, std::fabs(cover)) + '%';
            if (Has(cover) && Has(thickness))
                line += ", ";
            if (Has(thickness))
                line += FloatToTextDecimals(1, std::fabs(thickness)) + " M";
            lines << line;
        }
    }

    // Unlike the lines above, the radar and rain lines also appear without a value, then with
    // their title alone.
    if (shown("REFC")) {
        QByteArray line = "Radar: ";
        const float reflectivity = value("REFC");
        if (Has(reflectivity)) {
            line += FloatToTextDecimals(1, reflectivity) + "dBZ";
            const double rate = RainRateFromReflectivity(reflectivity);
            // The estimate is left out for weak echoes: 0.5 mm/hr corresponds to about 18.2 dBZ,
            // while 40 dBZ adds "(~12mm/hr)".
            if (rate > 0.5)
                line += "             (~" + FloatToTextDecimals(0, rate) + "mm/hr)";
        }
        lines << line;
    }
    if (shown("P RATE")) {
        QByteArray line = "Rain: ";
        const float rate = value("P RATE");
        if (Has(rate))
            line += FloatToTextDecimals(1, rate) + " mm/hr";
        lines << line;
    }
    return lines;
}

std::vector<TDateTime> GribValidTimes(const TGrib& grib)
{
    std::vector<TDateTime> times;
    for (const QByteArray& text : grib.GetValidTimeList().split(',')) {
        const TDateTime t = ParseDateTimeText(text.trimmed());
        // A parse result of 0 stands for a text that is no time; it is left out.
        if (t != 0)
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Predicts the boat's positions at the valid times by dead reckoning. The first point is the
// boat's own position; with no speed, or one of 0.5 or less, it is the only point, so callers test
// for a size above 1.
std::vector<TTimedPosition> BoatTrack(const TViewerPosition& position, std::vector<TDateTime> validTimes)
{
    std::vector<TTimedPosition> track;
    TTimedPosition here;
    SetTimedPosition(here, position.Latitude, position.Longitude, position.Time);
    track.push_back(here);
    if (!Has(position.Speed) || position.Speed <= 0.5)
        return track;
    // A missing course counts as 0, due north.
    const double course = Has(position.Course) ? position.Course : 0;
    std::sort(validTimes.begin(), validTimes.end());
    for (TDateTime t : validTimes) {
        // Times before the position was taken are skipped; the track runs forward only.
        if (t < position.Time)
            continue;
        TTimedPosition next;
        // A leg starts at the previous point and not at the boat, so its hours are the gap between
        // the two: valid times 0.125 days apart make a leg of 3 hours.
        DeadReckonPosition(track.back(), next, course, position.Speed, (t - track.back().Time) * 24.0);
        next.Time = t;
        track.push_back(next);
    }
    return track;
}

// Picks the last track point reached by the displayed time; there is no interpolation between
// points. A boat too slow for a track, or a displayed time not after the position's, gives the
// start.
TTimedPosition BoatAtTime(const TViewerPosition& position, const std::vector<TTimedPosition>& track,
                          TDateTime displayed)
{
    TTimedPosition at = track.empty() ? TTimedPosition{position.Latitude, position.Longitude, position.Time} : track.front();
    if (!Has(position.Speed) || position.Speed <= 0.5 || !(position.Time < displayed))
        return at;
    // The margin of 0.01 day (14.4 minutes) lets a point at the displayed time count despite
    // rounding. With points at 12:00, 15:00 and 18:00, a displayed 17:00 gives 15:00 and 17:50
    // gives 18:00. The loop has no break, so it needs the ascending times of BoatTrack.
    for (size_t k = 1; k < track.size(); ++k)
        if (track[k].Time < displayed + 0.01)
            at = track[k];
    return at;
}

// The hull is laid out in pixels around the boat with the bow at (0, 20), 40 long and 10 wide,
// then turned to the course.
QPolygonF BoatHull(const QPointF& p, double course)
{
    static const QPointF kHull[] = {{0, 20},  {3, 10},   {5, 0},   {5, -10}, {4, -20},
                                    {-4, -20}, {-5, -10}, {-5, 0}, {-3, 10}, {0, 20}};
    QPolygonF hull;
    for (const QPointF& point : kHull) {
        const double r = std::hypot(point.x(), point.y());
        // The bow has an angle of 90 degrees. Course 0 makes it 180, and sine and cosine give the
        // offset (0, -20), up on the screen, where y grows downwards; course 90 gives (20, 0), to
        // the right.
        const double angle = std::atan2(point.y(), point.x()) + (90.0 - course) * kPi / 180.0;
        hull << p + QPointF(r * std::sin(angle), r * std::cos(angle));
    }
    return hull;
}

// Outlines a speech bubble whose tip is at p. For p (300, 200), width 100, height 30 and course 45
// the box spans x 185 to 285 and y 120 to 150, and the pointer meets its lower edge between x 245
// and 265.
QPolygon CalloutPolygon(const QPointF& p, int width, int height, double course, int layerWidth, QPoint* textOrigin)
{
    // Opposite courses lie on the same line, so 225 is treated like 45. The added 180 lifts the
    // negative remainder fmod gives for a negative course.
    double folded = std::fmod(Has(course) ? course : 0.0, 180.0);
    if (folded < 0)
        folded += 180.0;
    // d is the side, -1 left and 1 right; v is 1 for above. Courses between north and east run to
    // the upper right, so the box goes to the upper left, off the line of the track; between east
    // and south it goes to the upper right.
    double d = std::cos(folded * kPi / 180.0) >= 0 ? -1 : 1;
    double v = 1;
    // How far the box extends sideways from the tip: 55 pixels to the corner of the pointer plus
    // 60 percent of the width.
    const double reach = 1.1 * 50 + 0.6 * width;
    // When the box would cross the side it faces or the top edge, both directions flip, which
    // moves it to the diagonally opposite corner and still off the track line. The flipped place
    // is not tested again.
    if ((d < 0 && p.x() - reach < 0) || (d > 0 && p.x() + reach > layerWidth) || p.y() - 50 - height < 0) {
        d = -d;
        v = -v;
    }
    const int x1 = RoundToPixel(p.x() + d * 1.1 * 50), y1 = RoundToPixel(p.y() - v * 50);
    const int x2 = RoundToPixel(x1 + d * 0.6 * width), y2 = RoundToPixel(y1 - v * height);
    const int x3 = RoundToPixel(x2 - d * width), x4 = RoundToPixel(x1 - d * 0.2 * width);
    const QPoint start = p.toPoint();
    // The flips swap the corners, so the minimum finds the upper left one. The 3 pixels match the
    // margin DrawBoat adds to the text size; a null pointer is accepted.
    if (textOrigin)
        *textOrigin = QPoint(std::min(x2, x3) + 3, std::min(y1, y2) + 3);
    return QPolygon({start, {x1, y1}, {x2, y1}, {x2, y2}, {x3, y2}, {x3, y1}, {x4, y1}, start});
}

QByteArrayList CalloutTexts(const TReadoutContext& context, const TGribPoint& point)
{
    // The list has two entries in every case, wind then waves, empty where there is no value;
    // DrawBoat reads both by index.
    QByteArrayList texts{QByteArray(), QByteArray()};
    if (!context.Grib)
        return texts;
    const TGribWind wind = context.Grib->GetWindAt(point, 10);
    if (Has(wind.Speed))
        texts[0] = "wind:" + Trimmed(4, 1, wind.Speed) + '@' + Direction(wind.Direction);
    const char* waves = ParameterListed(context.Styles, "HTSGW") ? "HTSGW" : "WVHGT";
    const float height = Value(context, waves, point);
    if (Has(height)) {
        texts[1] = "waves:" + Trimmed(4, 1, height) + 'm';
        const float direction = Value(context, "WVDIR", point);
        if (Has(direction))
            texts[1] += '@' + Direction(direction);
    }
    return texts;
}

// Paints from the bottom up: track, boat, the boat at the displayed time, callout. Without a
// position, a GRIB file or a bitmap nothing is drawn.
void DrawBoat(TMapLayer& layer, const TReadoutContext& context, const TViewerPosition& position, TDateTime displayed,
              quint32 fillColour, bool withCallout)
{
    if (!Has(position.Latitude) || !Has(position.Longitude) || !context.Grib || layer.Bitmap.isNull())
        return;
    // The boat goes into the turn of longitudes nearest the middle of the map (a boat at 30 W lies
    // at 330 E of a map from 0 E), its track into the same turn so that the line stays unbroken.
    const double width = layer.PixelsPerDegree > 0 ? layer.BitmapWidth() / layer.PixelsPerDegree : 0;
    const double middle = layer.West + width / 2;
    const double start = std::fmod(position.Longitude, 360.0);
    // The whole turns are counted from the map's middle. On a map from 170 to 210 the middle is
    // 190; a boat at -175 gets round(365 / 360) = 1 turn, lands at 185 and the shift is 360. A
    // track point at -170 then falls at 190.
    const double shift = start + 360 * std::round((middle - start) / 360) - position.Longitude;
    const auto toPixel = [&](double latitude, double longitude) {
        return QPointF((longitude + shift - layer.West) * layer.PixelsPerDegree, layer.LatToPixelY(float(latitude)));
    };
    // Latitudes at or beyond a pole have no row on the map (past it the ordinate repeats).
    const auto onMap = [&](double latitude) {
        return std::fabs(latitude) < 90 && layer.LatToPixelY(float(latitude)) != NoValueSingle;
    };
    if (!onMap(position.Latitude))
        return;
    const double course = Has(position.Course) ? position.Course : 0;
    const QPointF p = toPixel(position.Latitude, position.Longitude);
    std::vector<TTimedPosition> track = BoatTrack(position, GribValidTimes(*context.Grib));
    // Dead reckoning over a pole leaves the map: the track ends before its first point off it.
    track.erase(std::find_if(track.begin(), track.end(), [&](const TTimedPosition& t) { return !onMap(t.Latitude); }),
                track.end());

    QPainter painter(&layer.Bitmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (track.size() > 1) {
        QPainterPath line;
        line.moveTo(toPixel(track.front().Latitude, track.front().Longitude));
        for (size_t k = 1; k < track.size(); ++k)
            line.lineTo(toPixel(track[k].Latitude, track[k].Longitude));
        // The line is turned into an outline 4 pixels wide and filled once, so the translucent
        // colour does not build up where legs meet.
        QPainterPathStroker stroker;
        stroker.setWidth(4);
        painter.fillPath(stroker.createStroke(line), Argb(0xA050A0FFu));
    }

    painter.setPen(QPen(Argb(0x80000000u), 1));
    painter.setBrush(Argb(fillColour));
    painter.drawPolygon(BoatHull(p, course));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawPoint(p);

    // Uses the shortened track, so a boat predicted past a pole stays at its last point on the
    // map.
    const TTimedPosition later = BoatAtTime(position, track, displayed);
    QPointF second = p;
    // The second, pale hull is drawn only when the displayed time picked a point other than the
    // start.
    if (track.size() > 1 && later.Time != track.front().Time) {
        second = toPixel(later.Latitude, later.Longitude);
        painter.setPen(QPen(Argb(0xC0000000u), 1));
        painter.setBrush(Argb(0xA0FFFFFFu));
        painter.drawPolygon(BoatHull(second, course));
    }

    // The values are read where the boat will be, at the displayed time, and not at its present
    // position.
    const QByteArrayList texts =
        withCallout ? CalloutTexts(context, TGribPoint{later.Latitude, later.Longitude, displayed}) : QByteArrayList();
    // Without a callout the list is empty; withCallout must be tested first, or at(0) would reach
    // past its end.
    if (withCallout && (!texts.at(0).isEmpty() || !texts.at(1).isEmpty())) {
        // Without the platform's fonts, a fixed cell stands in for the text metrics.
        const bool fonts = GuiAvailable();
        const QFontMetrics metrics(painter.font());
        const auto textWidth = [&](const QByteArray& text) {
            return fonts ? metrics.horizontalAdvance(AnsiToUnicode(text)) : int(text.size()) * 7;
        };
        const int lineHeight = fonts ? metrics.height() : 13;
        // The wider text sets the width; the 6 is twice the 3 pixel margin of the text origin.
        // With the fixed cell "wind:12.3@045" has 13 characters, so w is 13 * 7 + 6 = 97 and h is
        // 2 * 13 + 6 = 32.
        const int w = std::max(textWidth(texts.at(0)), textWidth(texts.at(1))) + 6;
        const int h = 2 * lineHeight + 6;
        QPoint origin;
        const QPolygon callout = CalloutPolygon(second, w, h, course, layer.BitmapWidth(), &origin);
        // Smoothing goes off for the bubble, whose straight one-pixel edges would blur otherwise.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Argb(0xA0FFFFFFu));
        painter.drawPolygon(callout);
        // Without fonts the bubble is still drawn, but stays empty.
        if (fonts) {
            painter.drawText(QRect(origin, QSize(w, lineHeight)), Qt::AlignLeft | Qt::AlignTop,
                             AnsiToUnicode(texts.at(0)));
            painter.drawText(QRect(origin + QPoint(0, lineHeight), QSize(w, lineHeight)), Qt::AlignLeft | Qt::AlignTop,
                             AnsiToUnicode(texts.at(1)));
        }
    } else {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawPoint(second);
    }
}

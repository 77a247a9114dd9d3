/*
 * Reads tracks from comma-separated text files and draws them on a map layer, single positions as
 * markers and longer tracks as lines. LoadFromFiles passes the lines of each file to AddFromLines,
 * which finds header lines, reads the data below them and appends to Tracks; one points-mode flag
 * carries over from file to file. GetBounds and DrawTracks then work from that list.
 * InstallTrackDrawing has to run before the layers are rendered, because RenderLayers reaches this
 * drawing only through the hook.
 */
#include "Track.h"

#include "DelimitedFields.h"
#include "FileIO.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "NumberText.h"
#include "RenderPasses.h"
#include "TextUtils.h"

#include <QPainter>
#include <QPolygonF>

#include <cmath>

namespace {

struct TNamedColour {
    const char* Name;
    quint32 Argb;
};

// Several spellings share a value, and the first match wins. ParseTrackColor takes only the lower
// 24 bits, so the alpha here has no effect on its result.
constexpr TNamedColour NamedColours[] = {
    {"Black", 0xFF000000u},  {"DimGray", 0xFF3F3F3Fu}, {"DimGrey", 0xFF3F3F3Fu}, {"Gray", 0xFF7F7F7Fu},
    {"Grey", 0xFF7F7F7Fu},   {"LightGray", 0xFFBFBFBFu}, {"White", 0xFFFFFFFFu},  {"Maroon", 0xFF7F0000u},
    {"Green", 0xFF007F00u},  {"Olive", 0xFF7F7F00u},   {"Navy", 0xFF00007Fu},    {"Purple", 0xFF7F007Fu},
    {"Teal", 0xFF007F7Fu},   {"Red", 0xFFFF0000u},     {"Lime", 0xFF00FF00u},    {"Yellow", 0xFFFFFF00u},
    {"Blue", 0xFF0000FFu},   {"Fuchsia", 0xFFFF00FFu}, {"Aqua", 0xFF00FFFFu},
};

struct TStyleWord {
    const char* Word;
    int Style;
};

constexpr TStyleWord StyleWords[] = {
    {"Solid", tsSolid},   {"Line", tsSolid},     {"Dashed", tsDashed}, {"Dotted", tsDotted},
    {"Dots", tsDotted},   {"Diamond", tsDiamond}, {"Mark", tsDiamond},  {"Dot", tsCircle},
    {"Circle", tsCircle}, {"Round", tsCircle},   {"Square", tsSquare}, {"Box", tsSquare},
};

// Columns of a header line (0 = not named).
struct TTrackColumns {
    int Lat = 0, Lon = 0, Style = 0, Color = 0, Size = 0, Width = 0;
};

bool TrackStartsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// Only looks for the two words anywhere in the line; which columns they stand in is worked out
// afterwards by AddFromLines.
bool IsTrackHeader(const QByteArray& line)
{
    return PosNoCase(QByteArrayLiteral("Lat"), line) > 0 && PosNoCase(QByteArrayLiteral("Lon"), line) > 0;
}

// A coordinate of a data line; false when missing, not a number or beyond a single's range.
bool TrackCoordinate(const QByteArray& line, int column, float& value)
{
    if (column <= 0)
        return false;
    // NoValue as the default tells an unreadable field from a real coordinate of 0.
    const double number = StrToFloatDefault(GetCsvField(line, column), false, NoValue);
    if (IsNoValue(number))
        return false;
    // A double too large for a single does not survive the narrowing as a finite number, so the
    // finiteness test has to follow the conversion.
    value = float(number);
    return std::isfinite(value);
}

// A column not named and an unreadable field both give 0, which the callers treat as not set by
// accepting only values above 0.
double CsvNumber(const QByteArray& line, int column)
{
    return column > 0 ? StrToFloatDefault(GetCsvField(line, column), false, 0) : 0;
}

// Brings a longitude within 180 degrees of the reference (steps of 360).
float NearLongitude(float longitude, float reference)
{
    // std::remainder returns a difference between -180 and 180. For longitude -170 and reference
    // 170 the difference -340 becomes 20 and the result is 190.
    return reference + float(std::remainder(double(longitude) - double(reference), 360.0));
}

// A far-off longitude folded into 0..360, so that the layer's own folding (one step of 360 at a
// time) ends; sane values are left to it as they are.
float FoldedLongitude(float longitude)
{
    // Up to three turns either way is left alone. Beyond that fmod keeps the sign, so -1090 gives
    // -10 and then 350.
    if (std::abs(longitude) <= 1080.0f)
        return longitude;
    double folded = std::fmod(double(longitude), 360.0);
    if (folded < 0)
        folded += 360.0;
    return float(folded);
}

// On false the pixel is unchanged and the caller leaves the point out; this covers a latitude the
// layer answers with NoValueSingle.
bool TrackPixel(const TMapLayer& layer, const TTrackPoint& point, QPointF& pixel)
{
    const float y = layer.LatToPixelY(point.Latitude);
    const float x = layer.LonToPixelX(FoldedLongitude(point.Longitude));
    if (y == NoValueSingle || !std::isfinite(x) || !std::isfinite(y))
        return false;
    pixel = QPointF(x, y);
    return true;
}

}  // namespace

// An unknown or empty word means a solid line.
int ParseTrackStyle(const QByteArray& word)
{
    const QByteArray trimmed = TrimBlanks(word);
    for (const TStyleWord& entry : StyleWords)
        if (TextEquals(trimmed, QByteArray(entry.Word)))
            return entry.Style;
    return tsSolid;
}

// Tries a colour name, then a single number, then three channels; text that fits none of them
// gives black. The alpha is worked out separately and is 255 when its text is empty.
quint32 ParseTrackColor(const QByteArray& text, const QByteArray& alphaText)
{
    const QByteArray trimmed = TrimBlanks(text);
    quint32 rgb = 0;
    bool named = false;
    for (const TNamedColour& entry : NamedColours)
        if (TextEquals(trimmed, QByteArray(entry.Name))) {
            rgb = entry.Argb & 0x00FFFFFFu;
            named = true;
            break;
        }
    if (!named) {
        int value = 0;
        const QByteArrayList parts = trimmed.split(',');
        // Red sits in the low byte of such a number, so 255 becomes 0xFF0000 after the swap. Zero
        // and negative numbers leave the colour black.
        if (parts.size() == 1 && TryStrToInt(trimmed, value) && value > 0) {
            // A Windows colour 0x00BBGGRR.
            rgb = (quint32(value & 0xFF) << 16) | (quint32(value) & 0xFF00u) | ((quint32(value) >> 16) & 0xFFu);
        } else if (parts.size() == 3) {
            int channel[3] = {0, 0, 0};
            bool valid = true;
            for (int i = 0; i < 3 && valid; ++i)
                valid = TryStrToInt(TrimBlanks(parts[i]), channel[i]) && channel[i] >= 0;
            // "255,128,0" gives 0xFF8000. Channels above 255 wrap round, 300 becoming 44, while
            // one negative or unreadable channel leaves the whole colour black.
            if (valid)
                rgb = (quint32(channel[0] % 256) << 16) | (quint32(channel[1] % 256) << 8) | quint32(channel[2] % 256);
        }
    }
    int alpha = 255;
    if (!alphaText.isEmpty()) {
        QByteArray rest = alphaText;
        qint64 value = TakeLeadingInt(rest);
        // "50%" is 127.5 and rounds to the even 128; without the percent sign the number is the
        // alpha itself. The clamp below holds it to 0..255.
        if (alphaText.contains('%'))
            value = RoundHalfEven(double(value) * 255.0 / 100.0);
        alpha = int(std::clamp<qint64>(value, 0, 255));
    }
    return (quint32(alpha) << 24) | rgb;
}

// Replaces the tracks held so far. True means that at least one file could be read, even if no
// track was found in it.
bool TTrackList::LoadFromFiles(const QByteArray& fileList)
{
    Clear();
    bool pointsMode = false, anyRead = false;
    QByteArray rest = fileList;
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray name = NextQuotedToken(rest, QByteArrayLiteral(","));
        QByteArrayList lines;
        if (name.isEmpty() || !ReadFileToStrings(name, &lines))
            continue;
        // Spreadsheets save "CSV UTF-8" with a byte-order mark before the first column's name.
        if (!lines.isEmpty() && lines.first().startsWith("\xEF\xBB\xBF"))
            lines.first().remove(0, 3);
        anyRead = true;
        AddFromLines(lines, pointsMode);
    }
    return anyRead;
}

// The outer loop looks for a header or a "Points" line, the inner one reads data with that
// header's columns. Both share the index i, so a line that breaks the inner loop is examined again
// by the outer one.
void TTrackList::AddFromLines(const QByteArrayList& lines, bool& pointsMode)
{
    const QByteArray pointsWord = QByteArrayLiteral("Points");
    TTrack track;
    // Tracks without points are not stored, which makes a second call in a row harmless. The track
    // is reset afterwards because its contents are unspecified once it has been moved from.
    const auto endTrack = [&]() {
        if (!track.Points.empty())
            Tracks.push_back(std::move(track));
        track = TTrack();
    };
    qsizetype i = 0;
    while (i < lines.size()) {
        const QByteArray& line = lines[i++];
        if (TrackStartsWithNoCase(line, pointsWord)) {
            pointsMode = true;
            continue;
        }
        if (!IsTrackHeader(line))
            continue;
        TTrackColumns columns;
        columns.Lat = IndexOfCsvField(line, QByteArrayLiteral("Lat"));
        columns.Lon = IndexOfCsvField(line, QByteArrayLiteral("Lon"));
        columns.Style = IndexOfCsvField(line, QByteArrayLiteral("Style"));
        columns.Color = IndexOfCsvField(line, QByteArrayLiteral("Color"));
        columns.Size = IndexOfCsvField(line, QByteArrayLiteral("Size"));
        columns.Width = IndexOfCsvField(line, QByteArrayLiteral("Width"));
        for (; i < lines.size(); ++i) {
            const QByteArray& data = lines[i];
            TTrackPoint point;
            if (!TrackCoordinate(data, columns.Lat, point.Latitude) ||
                !TrackCoordinate(data, columns.Lon, point.Longitude)) {
                // Ends the track; a header or "Points" line is looked at again, any other is passed.
                endTrack();
                // After any other unreadable line, such as a blank one, reading goes on with the
                // same columns, and the next valid line begins a new track.
                if (IsTrackHeader(data) || TrackStartsWithNoCase(data, pointsWord))
                    break;
                continue;
            }
            // Style, colour and size come from the first point alone; those columns are ignored on
            // the later lines of the same track.
            if (track.Points.empty()) {
                track.Style = columns.Style > 0 ? ParseTrackStyle(GetCsvField(data, columns.Style)) : tsSolid;
                track.Colour = ParseTrackColor(columns.Color > 0 ? GetCsvField(data, columns.Color) : QByteArray());
                const double size = CsvNumber(data, columns.Size), width = CsvNumber(data, columns.Width);
                // A positive size turns on points mode for everything that follows, later files
                // included. A width only sets the size and leaves the points joined as a line.
                if (size > 0) {
                    track.Size = float(size);
                    pointsMode = true;
                } else if (width > 0) {
                    track.Size = float(width);
                }
            }
            track.Points.push_back(point);
            // In points mode each line becomes a track of one point and so keeps its own style,
            // colour and size.
            if (pointsMode)
                endTrack();
        }
        endTrack();
    }
}

// Widens the box point by point, taking each longitude in the turn nearest to the edge being
// tested. Points at 170 and -170 give west 170 and east 190, a span of 20 and not 340, so east may
// exceed 180 and west may fall below -180.
void TTrackList::GetBounds(float& north, float& south, float& west, float& east) const
{
    qsizetype count = 0;
    bool allAround = false;
    for (const TTrack& track : Tracks)
        for (const TTrackPoint& point : track.Points) {
            if (count++ == 0) {
                north = south = point.Latitude;
                west = east = point.Longitude;
                continue;
            }
            north = std::max(north, point.Latitude);
            south = std::min(south, point.Latitude);
            // Once the span is a whole turn every longitude is inside: widening on would move
            // west and east round and round the world.
            if (allAround)
                continue;
            const float towardWest = NearLongitude(point.Longitude, west);
            if (towardWest < west)
                west = towardWest;
            const float towardEast = NearLongitude(point.Longitude, east);
            if (towardEast > east)
                east = towardEast;
            if (east - west >= 360.0f) {
                east = west + 360.0f;
                allAround = true;
            }
        }
    // A single point spans no area, so it gets the same wide default view as an empty list.
    if (count < 2) {
        north = 80;
        south = -80;
        west = -180;
        east = 180;
    }
}

// Takes y before x. The marker reaches half its size to each side: size 10 at x 50 spans 45 to 55.
// A size of 0 or less falls back to the default.
void DrawTrackMarker(int style, quint32 colour, TMapLayer& layer, float size, float y, float x)
{
    if (layer.Bitmap.isNull())
        return;
    const double h = (size > 0 ? size : DefaultTrackMarkerSize) / 2.0;
    QPolygonF marker;
    if (style == tsSquare)
        marker << QPointF(x - h, y - h) << QPointF(x + h, y - h) << QPointF(x + h, y + h) << QPointF(x - h, y + h);
    else
        marker << QPointF(x - h, y) << QPointF(x, y - h) << QPointF(x + h, y) << QPointF(x, y + h);
    QPainter painter(&layer.Bitmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor::fromRgba(colour), 1));
    painter.setBrush(QColor::fromRgba(colour));
    painter.drawPolygon(marker);
}

// The colour argument applies to lines only; tracks of a single point are drawn as markers in
// their own colour and size.
void DrawTracks(const TTrackList& tracks, quint32 colour, TMapLayer& layer)
{
    if (layer.Bitmap.isNull())
        return;
    for (const TTrack& track : tracks.Tracks) {
        if (track.Points.size() == 1) {
            QPointF pixel;
            if (!TrackPixel(layer, track.Points.front(), pixel))
                continue;
            // A map more than half a turn wide shows a position west of its edge again a turn to
            // the east: the marker goes where it can be seen.
            const double turn = 360.0 * layer.PixelsPerDegree;
            // At 2 pixels per degree a turn is 720 pixels, so a marker at x = -100 moves to 620 if
            // the bitmap is wider than that; otherwise it stays outside.
            if (pixel.x() < 0 && pixel.x() + turn < layer.BitmapWidth())
                pixel.rx() += turn;
            DrawTrackMarker(track.Style, track.Colour, layer, track.Size, float(pixel.y()), float(pixel.x()));
            continue;
        }
        QPolygonF line;
        // Points that cannot be placed are left out, and the line then joins their neighbours
        // directly.
        for (const TTrackPoint& point : track.Points) {
            QPointF pixel;
            if (TrackPixel(layer, point, pixel))
                line << pixel;
        }
        if (line.size() < 2)
            continue;
        QPainter painter(&layer.Bitmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The alpha is forced to opaque, so 0x00FF0000 still draws a visible red line.
        painter.setPen(QPen(QColor::fromRgba(colour | 0xFF000000u), 1));
        painter.drawPolyline(line);
    }
}

// Replaces whatever track hook was set before. The lambda captures nothing and takes the tracks
// from the layers object it is given, so one installation serves all of them.
void InstallTrackDrawing()
{
    MapDrawHooks().DrawTracks = [](TGribLayers& layers, TMapLayer& layer) {
        if (layers.Tracks)
            DrawTracks(*layers.Tracks, 0xFF000000u, layer);
    };
}

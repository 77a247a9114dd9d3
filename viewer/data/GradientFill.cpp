/*
 * Turns fractions between 0 and 1 into pixels. ColorRamp supplies the stops, BuildColorTable
 * samples them through ColorAt into one process-wide table, and a TGradientCanvas takes the
 * addresses of that table and of the bitmap's pixels when it is made. The canvas sorts a cell's
 * corners, walks its rows and hands them to Span, which steps through the table in fixed point.
 * The table has to be built before the canvas and left alone while it is in use, as a rebuild can
 * move the entries.
 */
#include "GradientFill.h"

#include "MapLayer.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

std::vector<quint32>& Table()
{
    // Allocated once and never deleted, so it outlives static destruction at exit. The single grey
    // entry gives a canvas something to index before the first BuildColorTable.
    static auto* table = new std::vector<quint32>(1, GradientOutsideColour);
    return *table;
}

// A fraction in table-index units, 16.16 fixed point; outside any table when not a number.
qint64 ToFixed(float t, int entries)
{
    // An infinite or NaN fraction lands so far below zero that FixedToIndex gives -1, which a
    // checked Span paints in the outside grey.
    if (!std::isfinite(t))
        return -(qint64(1) << 40);
    // With 11 entries, 0.5 becomes 5 * 65536 = 327680, index 5. The clamp keeps the conversion to
    // an integer defined for huge fractions.
    const double scaled = double(t) * double(entries - 1) * 65536.0;
    return qint64(std::clamp(scaled, -4e12, 4e12));
}

int FixedToIndex(qint64 fixed)
{
    // Adding half a unit before the shift rounds to the nearest entry: 5.5 gives 6, and -0.5 still
    // gives 0. Anything lower ends as -1.
    return int(std::clamp<qint64>((fixed + 0x8000) >> 16, -1, qint64(1) << 30));
}

bool WritableArgb(const QImage& bitmap)
{
    return !bitmap.isNull() && (bitmap.format() == QImage::Format_ARGB32 || bitmap.format() == QImage::Format_RGB32);
}

}  // namespace

const TColorRamp& ColorRamp(TRampKind kind)
{
    // The order has to match TRampKind, which picks a ramp by position. Stops have to rise in
    // value, but their unit is free, since ColorAt maps 0..1 onto the span from the first stop to
    // the last.
    static const TColorRamp ramps[] = {
        // default
        {{0, 0, 0, 255, 255}, {0.2f, 0, 255, 255, 255}, {0.4f, 0, 255, 0, 255}, {0.6f, 255, 255, 0, 255},
         {0.8f, 255, 0, 0, 255}, {1, 192, 64, 192, 255}},
        // pressure and height
        {{0, 0, 0, 255, 255}, {0.25f, 0, 255, 255, 255}, {0.5f, 0, 255, 0, 255}, {0.75f, 255, 255, 0, 255},
         {1, 255, 0, 0, 255}},
        // temperature
        {{0, 255, 0, 255, 255}, {0.2f, 0, 0, 255, 255}, {0.4f, 0, 255, 255, 255}, {0.6f, 0, 255, 0, 255},
         {0.8f, 255, 255, 0, 255}, {1, 255, 0, 0, 255}},
        // precipitation
        {{0, 0, 0, 255, 0}, {0.05f, 0, 0, 255, 50}, {0.1f, 0, 0, 255, 80}, {0.15f, 0, 250, 0, 120},
         {0.2f, 250, 250, 0, 200}, {0.6f, 255, 100, 0, 255}, {1, 192, 64, 192, 255}},
        // reflectivity (dBZ)
        {{-20, 255, 255, 255, 0}, {0, 255, 255, 255, 0}, {7.5f, 0, 236, 236, 255}, {12.5f, 0, 160, 246, 255},
         {17.5f, 0, 0, 246, 255}, {22.5f, 0, 255, 0, 255}, {27.5f, 0, 200, 0, 255}, {32.5f, 0, 144, 0, 255},
         {37.5f, 255, 255, 0, 255}, {42.5f, 231, 192, 0, 255}, {47.5f, 255, 144, 0, 255}, {52.5f, 255, 0, 0, 255},
         {57.5f, 214, 0, 0, 255}, {62.5f, 192, 0, 0, 255}, {67.5f, 255, 0, 255, 255}, {72.5f, 153, 85, 201, 255},
         {77.5f, 255, 255, 255, 255}},
        // CAPE (J/kg)
        {{0, 0, 0, 255, 0}, {100, 0, 0, 255, 50}, {200, 0, 255, 255, 80}, {400, 0, 250, 0, 120},
         {600, 250, 250, 0, 200}, {800, 255, 100, 0, 255}, {1000, 192, 64, 192, 255}},
        // ice cover
        {{0, 0, 40, 255, 255}, {0.02f, 0, 80, 255, 255}, {0.05f, 0, 120, 200, 255}, {0.2f, 0, 170, 50, 255},
         {0.6f, 250, 250, 0, 255}, {1, 255, 0, 0, 255}},
        // ice thickness
        {{0, 0, 175, 200, 130}, {0.02f, 0, 220, 150, 170}, {0.15f, 0, 250, 0, 255}, {0.3f, 250, 250, 0, 255},
         {0.6f, 255, 100, 0, 255}, {1, 255, 0, 0, 255}},
    };
    return ramps[int(kind)];
}

quint32 ColorAt(const TColorRamp& ramp, float t)
{
    if (ramp.empty())
        return 0;
    const float first = ramp.front().Value, last = ramp.back().Value;
    // For the reflectivity ramp t = 0.5 gives -20 + 0.5 * 97.5 = 28.75. That is a quarter of the
    // way from 27.5 to 32.5, so green becomes 0.75 * 200 + 0.25 * 144 = 186.
    const float v = first + t * (last - first);
    for (size_t i = 1; i < ramp.size(); ++i) {
        const TColorStop& a = ramp[i - 1];
        const TColorStop& b = ramp[i];
        // Written as a negation so that NaN matches no stop and ends in the 0 below.
        if (!(v <= b.Value))
            continue;
        const float width = b.Value - a.Value;
        const float c = width != 0.0f ? (v - a.Value) / width : 1.0f;
        const auto mix = [c](int x, int y) {
            return quint32(std::clamp(RoundToPixel((1.0f - c) * float(x) + c * float(y)), 0, 255));
        };
        return (mix(a.Alpha, b.Alpha) << 24) | (mix(a.Red, b.Red) << 16) | (mix(a.Green, b.Green) << 8) |
               mix(a.Blue, b.Blue);
    }
    return 0;
}

void BuildColorTable(const TColorRamp& ramp, double step)
{
    // A step of 0.1 gives 11 entries. The limits keep the count between 2 and 1025, so the
    // division by entries - 1 below is never by zero.
    const int entries = (step > 1.0 / 1024.0 && step < 1.0) ? RoundToPixel(1.0 / step) + 1 : 1025;
    std::vector<quint32>& table = Table();
    table.assign(size_t(entries), 0);
    for (int i = 0; i < entries; ++i)
        table[size_t(i)] = ColorAt(ramp, float(i) / float(entries - 1));
}

const std::vector<quint32>& ColorTable()
{
    return Table();
}

TGradientCanvas::TGradientCanvas(QImage& bitmap)
{
    if (!WritableArgb(bitmap))
        return;
    // bits() detaches an image that shares its pixels. The pointer holds until this QImage is
    // detached, replaced or destroyed.
    bits_ = bitmap.bits();
    stride_ = bitmap.bytesPerLine();
    width_ = bitmap.width();
    height_ = bitmap.height();
    lastRow_ = height_ - 1;
    table_ = Table().data();
    entries_ = int(Table().size());
}

void TGradientCanvas::LimitRows(int first, int last)
{
    firstRow_ = std::max(first, 0);
    lastRow_ = std::min(last, height_ - 1);
}

// One row of a fill from x0 to x1 (inclusive), fraction fixed0 to fixed1, clipped to the bitmap.
void TGradientCanvas::Span(int y, int x0, int x1, qint64 fixed0, qint64 fixed1, bool checked)
{
    if (y < firstRow_ || y > lastRow_)
        return;
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(fixed0, fixed1);
    }
    const qint64 step = x1 > x0 ? (fixed1 - fixed0) / (x1 - x0) : 0;
    const int first = std::max(x0, 0), last = std::min(x1, width_ - 1);
    if (first > last)
        return;
    auto* line = reinterpret_cast<quint32*>(bits_ + stride_ * y);
    // Clipping on the left must not shift the colours: from x0 = -10 to x1 = 10 with fractions 0
    // to 655360 the step is 32768, so column 0 starts at 327680, index 5.
    qint64 value = fixed0 + step * (first - x0);
    for (int x = first; x <= last; ++x, value += step) {
        int index = FixedToIndex(value);
        if (checked) {
            line[x] = index >= 0 && index < entries_ ? table_[index] : GradientOutsideColour;
        } else {
            // Callers keep fractions within 0..1; the table's ends guard the rest.
            index = std::clamp(index, 0, entries_ - 1);
            line[x] = table_[index];
        }
    }
}

void TGradientCanvas::Quad(TCellVertex topLeft, TCellVertex topRight, TCellVertex bottomLeft, TCellVertex bottomRight)
{
    if (!bits_)
        return;
    // Whole edges are swapped, so each corner keeps its fraction. The rectangle is then defined by
    // the Y of the left corners and the X of the top ones.
    if (topLeft.Y > bottomLeft.Y) {
        std::swap(topLeft, bottomLeft);
        std::swap(topRight, bottomRight);
    }
    if (topLeft.X > topRight.X) {
        std::swap(topLeft, topRight);
        std::swap(bottomLeft, bottomRight);
    }
    const int y0 = topLeft.Y, y1 = bottomLeft.Y;
    const int first = std::max(y0, firstRow_), last = std::min(y1, lastRow_);
    if (first > last)
        return;
    const qint64 tl = ToFixed(topLeft.T, entries_), tr = ToFixed(topRight.T, entries_);
    const qint64 bl = ToFixed(bottomLeft.T, entries_), br = ToFixed(bottomRight.T, entries_);
    const int rows = y1 - y0;
    for (int y = first; y <= last; ++y) {
        // f is measured from the unclipped top edge, so bands of one cell filled separately meet
        // without a seam. A cell one row high takes the top edge's fractions.
        const double f = rows > 0 ? double(y - y0) / rows : 0.0;
        const qint64 left = tl + qint64(double(bl - tl) * f);
        const qint64 right = tr + qint64(double(br - tr) * f);
        Span(y, topLeft.X, topRight.X, left, right, true);
    }
}

void TGradientCanvas::TriangleUp(TCellVertex apex, TCellVertex baseRight, TCellVertex baseLeft)
{
    if (!bits_)
        return;
    if (baseRight.X < baseLeft.X)
        std::swap(baseRight, baseLeft);
    // The strict comparison ends the exchange between the two routines: the other one finds its
    // apex on the proper side and does not call back.
    if (baseLeft.Y < apex.Y) {
        TriangleDown(baseLeft, baseRight, apex);
        return;
    }
    const int height = baseLeft.Y - apex.Y;
    if (height <= 0)
        return;
    const qint64 ta = ToFixed(apex.T, entries_), tl = ToFixed(baseLeft.T, entries_), tr = ToFixed(baseRight.T, entries_);
    const int first = std::max(apex.Y, firstRow_), last = std::min(baseLeft.Y, lastRow_);
    for (int y = first; y <= last; ++y) {
        const double f = double(y - apex.Y) / height;
        const int xl = RoundToPixel(apex.X + (baseLeft.X - apex.X) * f);
        const int xr = RoundToPixel(apex.X + (baseRight.X - apex.X) * f);
        const qint64 left = ta + qint64(double(tl - ta) * f);
        const qint64 right = ta + qint64(double(tr - ta) * f);
        Span(y, xl, xr, left, right, false);
    }
}

void TGradientCanvas::TriangleDown(TCellVertex topLeft, TCellVertex topRight, TCellVertex apex)
{
    if (!bits_)
        return;
    if (topRight.X < topLeft.X)
        std::swap(topRight, topLeft);
    if (apex.Y < topLeft.Y) {
        TriangleUp(apex, topRight, topLeft);
        return;
    }
    const int height = apex.Y - topLeft.Y;
    if (height <= 0)
        return;
    const qint64 ta = ToFixed(apex.T, entries_), tl = ToFixed(topLeft.T, entries_), tr = ToFixed(topRight.T, entries_);
    const int first = std::max(topLeft.Y, firstRow_), last = std::min(apex.Y, lastRow_);
    for (int y = first; y <= last; ++y) {
        // Here f runs from the base to the apex, the reverse of TriangleUp, so both ends close in
        // on apex.X.
        const double f = double(y - topLeft.Y) / height;
        const int xl = RoundToPixel(topLeft.X + (apex.X - topLeft.X) * f);
        const int xr = RoundToPixel(topRight.X + (apex.X - topRight.X) * f);
        const qint64 left = tl + qint64(double(ta - tl) * f);
        const qint64 right = tr + qint64(double(ta - tr) * f);
        Span(y, xl, xr, left, right, false);
    }
}

void FillGradientQuad(QImage& bitmap, TCellVertex topLeft, TCellVertex topRight, TCellVertex bottomLeft,
                      TCellVertex bottomRight)
{
    TGradientCanvas(bitmap).Quad(topLeft, topRight, bottomLeft, bottomRight);
}

void FillGradientTriangleUp(QImage& bitmap, TCellVertex apex, TCellVertex baseRight, TCellVertex baseLeft)
{
    TGradientCanvas(bitmap).TriangleUp(apex, baseRight, baseLeft);
}

void FillGradientTriangleDown(QImage& bitmap, TCellVertex topLeft, TCellVertex topRight, TCellVertex apex)
{
    TGradientCanvas(bitmap).TriangleDown(topLeft, topRight, apex);
}

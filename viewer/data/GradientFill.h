#pragma once
// Colour ramps, the shared colour table and the cell fills of the gradient and shading passes.
// A cell's fractions (0..1) pick colours from the table; pixels are set, not blended (the layer's
// master alpha gives the transparency). The table is process-wide: built on the main thread; a
// pass's canvases may fill bands of rows on the drawing threads while it stays unchanged.

#include <QImage>
#include <QtGlobal>

#include <vector>

struct TColorStop {
    float Value = 0;
    int Red = 0, Green = 0, Blue = 0, Alpha = 0;
};
using TColorRamp = std::vector<TColorStop>;

enum class TRampKind { Default, Pressure, Temperature, Precipitation, Reflectivity, Cape, IceCover, IceThickness };
const TColorRamp& ColorRamp(TRampKind kind);

// ARGB of the ramp at fraction t of its span from the first to the last stop; 0 above every stop.
quint32 ColorAt(const TColorRamp& ramp, float t);

// Fills the shared table: round(1 / step) + 1 entries for 1/1024 < step < 1, else 1025 entries;
// entry i is ColorAt(ramp, i / (entries - 1)).
void BuildColorTable(const TColorRamp& ramp, double step);
const std::vector<quint32>& ColorTable();

// Grey of a fraction that falls outside the table.
inline constexpr quint32 GradientOutsideColour = 0xFF7F7F7Fu;

struct TCellVertex {
    int X = 0;
    int Y = 0;
    float T = 0;
};

// A writable 32-bit bitmap and the colour table, prepared once for many cell fills; rows outside
// first..last (the whole bitmap by default) are left alone, so bands of rows can be filled apart.
// Fills nothing when the bitmap is not 32-bit (A)RGB. The table must not change meanwhile.
class TGradientCanvas
{
public:
    explicit TGradientCanvas(QImage& bitmap);
    void LimitRows(int first, int last);
    // The same fills as the functions below.
    void Quad(TCellVertex topLeft, TCellVertex topRight, TCellVertex bottomLeft, TCellVertex bottomRight);
    void TriangleUp(TCellVertex apex, TCellVertex baseRight, TCellVertex baseLeft);
    void TriangleDown(TCellVertex topLeft, TCellVertex topRight, TCellVertex apex);

private:
    void Span(int y, int x0, int x1, qint64 fixed0, qint64 fixed1, bool checked);
    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    int width_ = 0, height_ = 0;
    int firstRow_ = 0, lastRow_ = -1;
    const quint32* table_ = nullptr;
    int entries_ = 0;
};

// Fills the rectangle between the corners (any orientation), clipped to the bitmap.
void FillGradientQuad(QImage& bitmap, TCellVertex topLeft, TCellVertex topRight, TCellVertex bottomLeft,
                      TCellVertex bottomRight);
// A triangle with its apex above a horizontal base; a base above the apex goes to the other routine.
void FillGradientTriangleUp(QImage& bitmap, TCellVertex apex, TCellVertex baseRight, TCellVertex baseLeft);
// A triangle with a horizontal top edge and its apex below; the mirror case likewise.
void FillGradientTriangleDown(QImage& bitmap, TCellVertex topLeft, TCellVertex topRight, TCellVertex apex);

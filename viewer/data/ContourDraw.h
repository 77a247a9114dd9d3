#pragma once
// The contour pass of the map layers: a record's contour lines at the style line's spacing,
// emphasised levels, level labels and the H/L marks of pressure centres, drawn into a layer.
// Main thread only; tracing, the lines and the label places are shared out to the drawing threads
// (ForEachRowBand, MapLayer.h), text stays on the calling thread. Text (labels, H/L) is drawn
// only while a QGuiApplication exists.

#include "ContourLines.h"
#include "HighsLows.h"

#include <QByteArray>
#include <QPointF>
#include <QtGlobal>

#include <map>
#include <vector>

class QPainter;
class TGribLayers;
class TGribRecord;
class TMapLayer;
struct TLayerDrawRequest;

// Extent of one contour line: its longitudes and Mercator ordinates; Missing when a point has no
// ordinate (a pole).
struct TContourExtent {
    double West = 0, East = 0;
    float Low = 0, High = 0;
    bool Missing = false;
};

// What a record keeps of its contours: the lines traced at ContourSpacing with each point's
// Mercator ordinate and each line's extent, and its highs and lows.
struct TRecordContours {
    double ContourSpacing = 0;
    TContours Contours;
    std::vector<std::vector<float>> Ordinates;
    std::vector<TContourExtent> Extents;
    bool HighsLowsFound = false;
    THighLowList HighsLows;
};

// Contours kept per record of one GRIB file set (TGribLayers::ContourCache). Forget() must run
// whenever the set's records are freed.
class TContourCache
{
public:
    // The record's lines, traced anew when there are none or they were traced at another spacing.
    const TContours& ContoursOf(const TGribRecord& record, double spacing);
    // The same, with the ordinates and extents of the lines.
    const TRecordContours& TracedOf(const TGribRecord& record, double spacing);
    // The record's highs and lows, searched when it has none.
    const THighLowList& HighsLowsOf(const TGribRecord& record);
    // How often lines were traced (for tests).
    int TraceCount() const { return traces_; }
    void Forget() { records_.clear(); }

private:
    std::map<const TGribRecord*, TRecordContours> records_;
    int traces_ = 0;
};

// Emphasised level of a parameter (5640 for "HGT/100.500", 1020 for "PRMSL/102.0" and
// "MSLET/102.0"); false for others.
bool ContourEmphasis(const QByteArray& name, double& level);

// Half width of a line of that level: (width * 2 - 1) / 2 near an emphasised level (within
// spacing / 4), else (width - 1) / 2; below 0.2 it is 0 (a thin line).
double ContourHalfWidth(double width, double level, double spacing, bool emphasised, double emphasisLevel);

// The pass: records by name at the view valid time; colour from the Windows colour number
// (0 when not a number, opaque); spacing 1 and width 0 when not numbers. The layer's master
// alpha becomes the request's alpha.
void DrawContours(TGribLayers& layers, TMapLayer& layer, const TLayerDrawRequest& request);

// Level labels on lines of more than 20 points, at the straightest, most level stretch; the box
// of the text is cleared under it.
// ordinates, when given, hold each point's Mercator ordinate (TRecordContours::Ordinates).
void DrawContourLabels(TMapLayer& layer, const TContours& contours, quint32 colour,
                       const std::vector<std::vector<float>>* ordinates = nullptr);
// "H" and "L" with their values at each entry.
void DrawHighsLows(TMapLayer& layer, const THighLowList& list, quint32 colour);

// Cuts a line of pixel points into the runs to draw: a point joins the current run when it or
// the point before it lies in the bitmap (0..width, 0..height); two outside points in a row end
// the run, and a run that comes back into the view starts at the last point outside it.
// previousVisible carries over from line to line (it starts true for a pass).
void SplitVisibleRuns(const std::vector<QPointF>& points, double width, double height, bool& previousVisible,
                      std::vector<std::vector<QPointF>>& runs);

// Where a label goes on a line of pixel points (more than 20): the point from the fourth to the
// fifth from the end where the line is straightest and most level, and the text's angle in
// degrees (counter-clockwise, y up). False for a shorter line.
bool ContourLabelPlace(const std::vector<QPointF>& points, int& index, double& angle);
// Label text of a level: a whole number.
QByteArray ContourLabelText(double level);

// Installs DrawContours into the map drawing hooks (RenderPasses.h); once at start-up.
void InstallContourDrawing();

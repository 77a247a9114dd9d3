#pragma once

// The spectrum window's signal path and pictures without drawing: scaling of the modem's audio,
// Hann window, FFT levels in dB with a running average, the waterfall colour map, and the scope,
// spectrum and waterfall geometry the window paints.

#include <QByteArray>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QtGlobal>

#include <vector>

inline constexpr int SpectrumBlockSize = 1024;  // samples per request
inline constexpr int SpectrumBins = 512;
inline constexpr double SpectrumBinHz = 9.375;
inline constexpr int SpectrumSpanHz = 3000;
inline constexpr int SpectrumShownBins = 320;
inline constexpr double SpectrumRangeDb = 60;
inline constexpr int SpectrumDefaultFilter = 5;

// Signed 16-bit little-endian samples x 1.477 / 32767; an odd trailing byte is dropped.
std::vector<double> ScaleSpectrumSamples(const QByteArray& bytes);
void ApplyHannWindow(std::vector<double>& samples);
// 20 log10(magnitude / 0.775) - 50; a zero magnitude gives a finite floor far below the display.
double MagnitudeToDb(double magnitude);

// One (value, colour) entry of a colour map; colours are 0xRRGGBB.
struct TColourStop {
    double Value;
    quint32 Colour;
};
// Linear interpolation of red, green and blue between the two entries around value (the table
// ascending or descending); beyond either end that end's colour; equal values take the later one.
quint32 InterpolateColour(const QList<TColourStop>& table, double value);
quint32 WaterfallColour(double db);

// The running spectrum of the modem's audio.
class TSpectrumAnalyzer
{
public:
    // Uses only a complete block of 2 x SpectrumBlockSize bytes; false (nothing changed) otherwise.
    // filterPeriod is the "Filter (sec)" value: the average's weight cap (below 0 counts as 0).
    bool AddBlock(const QByteArray& bytes, int filterPeriod);
    void Reset();

    const std::vector<double>& Samples() const { return samples_; }
    const std::vector<double>& BlockDb() const { return blockDb_; }
    const std::vector<double>& Average() const { return average_; }
    int AverageCount() const { return averageCount_; }

private:
    std::vector<double> samples_;
    std::vector<double> blockDb_;
    std::vector<double> average_ = std::vector<double>(SpectrumBins, -SpectrumRangeDb);
    int averageCount_ = 0;
};

// The "Filter (sec)" box value; 5 when not a number.
int SpectrumFilterPeriod(const QByteArray& text);

// Scope trace: x = i W / N, y = H/2 + round(H x sample / 2).
QList<QPointF> ScopeTrace(const std::vector<double>& samples, int width, int height);

struct TSpectrumGridLine {
    QLineF Line;
    bool Solid = true;
};
struct TSpectrumLabel {
    QByteArray Text;
    QPointF Anchor;        // the axis point the label belongs to
    bool LeftOfAxis = false;  // true: right-aligned left of the axis; false: centred under it
};
struct TSpectrumPlot {
    QLineF Frame[2];  // the left and the bottom axis
    QList<TSpectrumGridLine> Grid;
    QList<TSpectrumLabel> Labels;
    QList<QPointF> Trace;
};
// leftMargin/bottomMargin: the width of "-80" and the height of "1000" in the window's font.
// dialKHz 0: audio scale 0-3000 Hz; else radio-frequency scale from the dial frequency.
TSpectrumPlot LayoutSpectrum(const std::vector<double>& averageDb, int width, int height, int leftMargin,
                             int bottomMargin, double dialKHz);

// The colours of a new top row of the waterfall, one per column from leftMargin to width - 1.
QList<quint32> WaterfallRow(const std::vector<double>& averageDb, int width, int leftMargin);

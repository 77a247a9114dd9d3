/*
 * Audio bytes become levels in AddBlock, which chains scaling, window and FFT and folds the result
 * into a running average. LayoutSpectrum and WaterfallRow turn such a level vector into lines,
 * labels and colours, while ScopeTrace works on the scaled samples before the window. The analyzer
 * alone keeps state between calls; the other functions depend on their arguments only.
 */
#include "SpectrumAnalysis.h"

#include "Fft.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps log10 away from zero: a silent bin comes out at about -287.8 dB instead of minus infinity,
// which would stay in the running average.
constexpr double MagnitudeFloor = 1e-12;

int SpectrumAnalysisRound(double value)
{
    return int(RoundHalfEven(value));
}

// 0 dB is the top edge and -SpectrumRangeDb the bottom one: with plotHeight 240, -20 dB gives y =
// 80. Levels outside that range are not clamped.
double DbToY(double db, int plotHeight)
{
    return SpectrumAnalysisRound(-db * plotHeight / SpectrumRangeDb);
}

}  // namespace

std::vector<double> ScaleSpectrumSamples(const QByteArray& bytes)
{
    std::vector<double> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto low = quint8(bytes[qsizetype(2 * i)]);
        const auto high = quint8(bytes[qsizetype(2 * i + 1)]);
        // The cast through qint16 restores the sign: bytes FF FF form 65535, which becomes -1.
        // Full scale 32767 gives 1.477.
        samples[i] = qint16(quint16(low | (high << 8))) * 1.477 / 32767;
    }
    return samples;
}

void ApplyHannWindow(std::vector<double>& samples)
{
    // Dividing by n rather than n - 1 gives the periodic window: of 1024 samples the first has
    // weight 0, sample 512 has weight 1, and the last stays slightly above 0.
    const double n = double(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] *= 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n);
}

double MagnitudeToDb(double magnitude)
{
    // A magnitude of 0.775 gives -50 dB, so the 0 dB line needs a magnitude of about 245.
    return 20 * std::log10(std::max(magnitude, MagnitudeFloor) / 0.775) - 50;
}

quint32 InterpolateColour(const QList<TColourStop>& table, double value)
{
    if (table.isEmpty())
        return 0;
    if (table.size() == 1)
        return table.front().Colour;
    // The two ends decide the direction, and before() then means "nearer the front" for either
    // order, so one search serves both.
    const bool ascending = table.back().Value >= table.front().Value;
    auto before = [&](double a, double b) { return ascending ? a < b : a > b; };
    if (!before(table.front().Value, value))
        return table.front().Colour;
    if (!before(value, table.back().Value))
        return table.back().Colour;
    for (qsizetype i = 1; i < table.size(); ++i) {
        const TColourStop& a = table[i - 1];
        const TColourStop& b = table[i];
        if (before(value, b.Value) || value == b.Value) {
            if (a.Value == b.Value)
                return b.Colour;
            const double t = (value - a.Value) / (b.Value - a.Value);
            quint32 colour = 0;
            // Each channel is blended by itself, since blending the packed number would carry
            // between channels. In WaterfallColour's map, -25 dB lies halfway between FFB000 and
            // FFFF00: t is 0.5, green 176 + 0.5 * 79 rounds to 216, the result is FFD800.
            for (int shift : {16, 8, 0}) {
                const int ca = int((a.Colour >> shift) & 0xFF);
                const int cb = int((b.Colour >> shift) & 0xFF);
                colour |= quint32(std::clamp(SpectrumAnalysisRound(ca + t * (cb - ca)), 0, 255)) << shift;
            }
            return colour;
        }
    }
    return table.back().Colour;
}

quint32 WaterfallColour(double db)
{
    static const QList<TColourStop> map = {{-10, 0xFF0000}, {-20, 0xFFB000}, {-30, 0xFFFF00}, {-35, 0x00FF00},
                                           {-40, 0x00C0FF}, {-50, 0x0000FF}, {-60, 0x000000}};
    return InterpolateColour(map, db);
}

bool TSpectrumAnalyzer::AddBlock(const QByteArray& bytes, int filterPeriod)
{
    if (bytes.size() != 2 * SpectrumBlockSize)
        return false;
    samples_ = ScaleSpectrumSamples(bytes);
    // The window goes on a copy, so Samples() keeps the unshaped audio.
    std::vector<double> windowed = samples_;
    ApplyHannWindow(windowed);
    std::vector<double> re, im;
    if (!ComputeForwardFFT(SpectrumBlockSize, windowed, {}, re, im))
        return false;
    blockDb_.resize(SpectrumBins);
    const int cap = std::max(filterPeriod, 0);
    // The first block after a reset has k = 0 and replaces the average outright, so the -60 dB
    // filling leaves no trace. With a cap of 5, k settles at 5 and a new block weighs 1/6. The
    // mean is taken over dB values, not magnitudes.
    const double k = averageCount_;
    for (size_t i = 0; i < size_t(SpectrumBins); ++i) {
        blockDb_[i] = MagnitudeToDb(std::hypot(re[i], im[i]));
        average_[i] = (k * average_[i] + blockDb_[i]) / (k + 1);
    }
    // A lowered filter period cuts the count here, so it shows from the next block on.
    averageCount_ = std::min(cap, averageCount_ + 1);
    return true;
}

void TSpectrumAnalyzer::Reset()
{
    samples_.clear();
    blockDb_.clear();
    average_.assign(SpectrumBins, -SpectrumRangeDb);
    averageCount_ = 0;
}

int SpectrumFilterPeriod(const QByteArray& text)
{
    return StrToIntDefault(text.trimmed(), SpectrumDefaultFilter);
}

QList<QPointF> ScopeTrace(const std::vector<double>& samples, int width, int height)
{
    QList<QPointF> points;
    const double n = double(samples.size());
    points.reserve(qsizetype(samples.size()));
    // y grows downwards, so positive samples lie below the middle: height 100 and sample 0.5 give
    // 50 + 25 = 75.
    for (size_t i = 0; i < samples.size(); ++i)
        points.append(QPointF(double(i) * width / n, height / 2 + SpectrumAnalysisRound(height * samples[i] / 2)));
    return points;
}

TSpectrumPlot LayoutSpectrum(const std::vector<double>& averageDb, int width, int height, int leftMargin,
                             int bottomMargin, double dialKHz)
{
    TSpectrumPlot plot;
    const int plotHeight = height - bottomMargin;
    const double plotWidth = width - leftMargin;
    plot.Frame[0] = QLineF(leftMargin, 0, leftMargin, plotHeight);
    plot.Frame[1] = QLineF(leftMargin, plotHeight, width, plotHeight);
    for (int db = 0; db >= -60; db -= 10) {
        const double y = DbToY(db, plotHeight);
        plot.Grid.append({QLineF(leftMargin, y, width, y), db % 20 == 0});
        if (db % 20 == 0)
            plot.Labels.append({QByteArray::number(db), QPointF(leftMargin, y), true});
    }
    if (dialKHz <= 0) {
        for (int f = 0; f <= SpectrumSpanHz; f += 250) {
            const double x = leftMargin + f * plotWidth / SpectrumSpanHz;
            plot.Grid.append({QLineF(x, 0, x, plotHeight), f % 1000 == 0});
            if (f % 1000 == 0)
                plot.Labels.append({QByteArray::number(f), QPointF(x, plotHeight), false});
        }
    } else {
        // Quarter-kHz steps over the span, counted in whole quarters so whole kHz are found
        // exactly; a fixed count, so that a dial too large for quarters to count still ends.
        const double firstQuarter = std::floor((dialKHz + 0.0001) * 4);
        // With the dial at 7030.1 the first quarter is 7030.0, left of the plot and skipped; lines
        // follow from 7030.25 to 7033.0, and 7033.25 lies beyond the span and ends the loop.
        for (int step = 0; step <= SpectrumSpanHz / 250 + 1; ++step) {
            const double quarter = firstQuarter + step;
            const double f = quarter / 4;
            if ((f - dialKHz) * 1000 > SpectrumSpanHz)
                break;
            const double x = leftMargin + (f - dialKHz) * 1000 * plotWidth / SpectrumSpanHz;
            if (x < leftMargin)
                continue;
            const bool whole = std::fmod(quarter, 4) == 0;
            plot.Grid.append({QLineF(x, 0, x, plotHeight), whole});
            if (whole)
                plot.Labels.append({QByteArray::number(f, 'f', 0), QPointF(x, plotHeight), false});
        }
    }
    plot.Trace.append(QPointF(leftMargin, plotHeight));
    // The slope down from bin 0 is held on the baseline until a level is no lower than the one
    // before. Levels -10, -20, -30, -25 leave bins 1 and 2 flat and draw bin 3.
    bool falling = true;
    const int last = std::min<int>(SpectrumShownBins, int(averageDb.size()));
    for (int k = 1; k < last; ++k) {
        if (falling && averageDb[size_t(k)] >= averageDb[size_t(k - 1)])
            falling = false;
        const double x = leftMargin + k * SpectrumBinHz * plotWidth / SpectrumSpanHz;
        plot.Trace.append(QPointF(x, falling ? plotHeight : DbToY(averageDb[size_t(k)], plotHeight)));
    }
    return plot;
}

QList<quint32> WaterfallRow(const std::vector<double>& averageDb, int width, int leftMargin)
{
    QList<quint32> row;
    // Also guards the steps below: a zero plot width would divide by zero, and an empty average
    // would give clamp an upper bound of -1.
    if (width <= leftMargin || averageDb.empty())
        return row;
    const double plotWidth = width - leftMargin;
    for (int column = leftMargin; column < width; ++column) {
        const double f = (column - leftMargin) * SpectrumSpanHz / plotWidth;
        // Takes the nearest bin without blending: on a 600 pixel plot, column offset 100 is 500
        // Hz, 53.33 bins, so bin 53.
        const int bin = std::clamp(SpectrumAnalysisRound(f / SpectrumBinHz), 0, int(averageDb.size()) - 1);
        row.append(WaterfallColour(averageDb[size_t(bin)]));
    }
    return row;
}

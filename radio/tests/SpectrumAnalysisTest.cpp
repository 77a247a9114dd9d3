/*
 * Tests the path from raw sample bytes to what is drawn: the transform, sample scaling and
 * decibels, block averaging, then colours, waterfall rows and plot geometry. The analyzer tests
 * pass synthetic blocks to AddBlock and read the result from Average, BlockDb and Samples. The
 * drawing tests bypass the analyzer and use hand-made bin levels, so a failure there points at the
 * layout and not at the transform.
 */
#include "Fft.h"
#include "SpectrumAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A block of 1024 little-endian samples of a sine; 9600 samples/s, so bin k is k x 9.375 Hz.
QByteArray ToneBlock(double hz, double amplitude)
{
    QByteArray bytes;
    for (int i = 0; i < SpectrumBlockSize; ++i) {
        // Going through quint16 keeps the two's complement bits, so -2 is stored as FE FF. The
        // amplitude has to stay within 32767 for the rounded value to fit qint16.
        const auto v = qint16(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 9600.0)));
        bytes.append(char(quint16(v) & 0xFF));
        bytes.append(char(quint16(v) >> 8));
    }
    return bytes;
}

QByteArray ConstantBlock(qint16 value)
{
    QByteArray bytes;
    for (int i = 0; i < SpectrumBlockSize; ++i) {
        bytes.append(char(quint16(value) & 0xFF));
        bytes.append(char(quint16(value) >> 8));
    }
    return bytes;
}

}  // namespace

TEST(SpectrumFft, MatchesDirectTransformWithPositiveExponent)
{
    const int n = 16;
    std::vector<double> re(n), im(n);
    for (int i = 0; i < n; ++i) {
        // Both parts are filled and neither is symmetrical, so a wrong exponent sign or swapped
        // parts changes the result.
        re[size_t(i)] = std::sin(i * 0.7) + 0.3 * i;
        im[size_t(i)] = std::cos(i * 1.3);
    }
    std::vector<double> outRe, outIm;
    ASSERT_TRUE(ComputeForwardFFT(n, re, im, outRe, outIm));
    for (int k = 0; k < n; ++k) {
        double sr = 0, si = 0;
        for (int j = 0; j < n; ++j) {
            const double a = 2 * M_PI * j * k / n;
            sr += re[size_t(j)] * std::cos(a) - im[size_t(j)] * std::sin(a);
            si += re[size_t(j)] * std::sin(a) + im[size_t(j)] * std::cos(a);
        }
        SCOPED_TRACE(k);
        EXPECT_NEAR(outRe[size_t(k)], sr, 1e-9);
        EXPECT_NEAR(outIm[size_t(k)], si, 1e-9);
    }
}

TEST(SpectrumFft, RejectsBadSizesWithoutStopping)
{
    std::vector<double> in(40000, 1.0), outRe, outIm;
    // 65536 is a power of two, but longer than the 40000 values given. The empty imaginary part is
    // no reason to refuse, as the accepted sizes below show.
    for (int n : {0, 1, 3, 1000, 65536, -8}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(ComputeForwardFFT(n, in, {}, outRe, outIm));
    }
    EXPECT_FALSE(ComputeForwardFFT(64, std::vector<double>(10), {}, outRe, outIm));  // input too short
    EXPECT_TRUE(ComputeForwardFFT(2, in, {}, outRe, outIm));
    EXPECT_TRUE(ComputeForwardFFT(32768, in, {}, outRe, outIm));
    // Bin 0 is the plain sum of the input, so 32768 ones give 32768: the transform does not divide
    // by n.
    EXPECT_NEAR(outRe[0], 32768, 1e-6);
    EXPECT_EQ(NumberOfBitsNeeded(1024), 10);
    // 1 in ten bits becomes 1000000000, which is 512; 6 in three bits is 110 and becomes 011.
    EXPECT_EQ(ReverseBits(1, 10), 512);
    EXPECT_EQ(ReverseBits(6, 3), 3);
}

TEST(SpectrumAnalysis, SampleScalingAndDbScale)
{
    // The length has to be given because the literal holds zero bytes. The pairs are 0x8000,
    // 0x7FFF and 0x0001, low byte first.
    const std::vector<double> s = ScaleSpectrumSamples(QByteArray("\x00\x80\xFF\x7F\x01\x00", 6));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_DOUBLE_EQ(s[0], -32768 * 1.477 / 32767);
    EXPECT_DOUBLE_EQ(s[1], 1.477);
    EXPECT_DOUBLE_EQ(s[2], 1.477 / 32767);
    EXPECT_NEAR(MagnitudeToDb(0.775), -50, 1e-12);
    EXPECT_NEAR(MagnitudeToDb(7.75), -30, 1e-12);
    // Silence must give a finite level, because an infinite one would never leave the running
    // average again.
    EXPECT_TRUE(std::isfinite(MagnitudeToDb(0)));
    EXPECT_LT(MagnitudeToDb(0), -200);
}

TEST(SpectrumAnalysis, PureToneLandsInItsBin)
{
    for (int bin : {32, 107, 200, 319}) {
        SCOPED_TRACE(bin);
        TSpectrumAnalyzer analyzer;
        ASSERT_TRUE(analyzer.AddBlock(ToneBlock(bin * SpectrumBinHz, 16000), 5));
        const std::vector<double>& db = analyzer.Average();
        const auto peak = std::max_element(db.begin(), db.end()) - db.begin();
        EXPECT_EQ(peak, bin);
        // Amplitude 16000/32767 x 1.477 with the Hann window's gain of N/4 at the peak.
        const double expected = MagnitudeToDb(16000 * 1.477 / 32767 * SpectrumBlockSize / 4);
        // The window averages 1/2 and a real sine puts half its amplitude into the positive bin,
        // hence N/4. The level is about 0.721 x 256 = 184.6, or roughly -2.5 dB.
        EXPECT_NEAR(db[size_t(bin)], expected, 0.1);
        EXPECT_LT(db[size_t(bin + 10)], expected - 40);
    }
}

TEST(SpectrumAnalysis, PartialBlockIsIgnored)
{
    TSpectrumAnalyzer analyzer;
    // One byte short of the 2048 that 1024 samples need. A refused block must leave both the count
    // and the samples untouched.
    EXPECT_FALSE(analyzer.AddBlock(ToneBlock(1000, 1000).left(2047), 5));
    EXPECT_FALSE(analyzer.AddBlock(QByteArray(), 5));
    EXPECT_EQ(analyzer.AverageCount(), 0);
    EXPECT_TRUE(analyzer.Samples().empty());
}

TEST(SpectrumAnalysis, RunningAverageWeights)
{
    // A constant input only fills bins 0 and 1 (Hann); bin 0 holds 20 log10 of the level's sum.
    TSpectrumAnalyzer analyzer;
    const QByteArray a = ConstantBlock(1000), b = ConstantBlock(10000);
    ASSERT_TRUE(analyzer.AddBlock(a, 5));
    const double dbA = analyzer.BlockDb()[0];
    EXPECT_DOUBLE_EQ(analyzer.Average()[0], dbA);  // the first block is shown as it is
    ASSERT_TRUE(analyzer.AddBlock(b, 5));
    const double dbB = analyzer.BlockDb()[0];
    EXPECT_NEAR(dbB - dbA, 20, 1e-9);
    EXPECT_NEAR(analyzer.Average()[0], (dbA + dbB) / 2, 1e-9);  // 1:1
    // These bring the count to the period of 5, where it stays. The average weighs as much as the
    // count, so from here on it keeps 5/6 at each new block.
    for (int i = 0; i < 3; ++i)
        analyzer.AddBlock(a, 5);
    EXPECT_EQ(analyzer.AverageCount(), 5);
    const double before = analyzer.Average()[0];
    analyzer.AddBlock(b, 5);  // the sixth block weighs 1/6
    EXPECT_NEAR(analyzer.Average()[0], (5 * before + dbB) / 6, 1e-9);
    EXPECT_EQ(analyzer.AverageCount(), 5);

    TSpectrumAnalyzer negative;  // a negative filter must not divide by zero
    negative.AddBlock(a, -1);
    negative.AddBlock(b, -1);
    EXPECT_NEAR(negative.Average()[0], dbB, 1e-9);
    EXPECT_EQ(SpectrumFilterPeriod("x"), 5);
    EXPECT_EQ(SpectrumFilterPeriod(" 2 "), 2);
}

TEST(SpectrumAnalysis, WaterfallColours)
{
    struct Case {
        double Db;
        quint32 Colour;
    } cases[] = {{0, 0xFF0000}, {-10, 0xFF0000}, {-25, 0xFFD800}, {-30, 0xFFFF00}, {-45, 0x0060FF},
                 {-60, 0x000000}, {-90, 0x000000}, {-37.5, 0x00E080}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Db);
        EXPECT_EQ(WaterfallColour(c.Db), c.Colour);
    }
    // Ascending tables work too; equal values take the later entry.
    const QList<TColourStop> up = {{0, 0x000000}, {10, 0x0A0A0A}, {10, 0xFFFFFF}, {20, 0xFFFFFF}};
    // 5 lies halfway from 0 to 10, so each channel goes halfway from 0x00 to 0x0A.
    EXPECT_EQ(InterpolateColour(up, 5), 0x050505u);
    // Exactly on the doubled value the first of the two stops is returned; above it the second one
    // begins the next span, so 15 is white.
    EXPECT_EQ(InterpolateColour(up, 10), 0x0A0A0Au);
    EXPECT_EQ(InterpolateColour(up, 15), 0xFFFFFFu);
}

TEST(SpectrumAnalysis, WaterfallRowFollowsTheBins)
{
    std::vector<double> avg(SpectrumBins, -60);
    avg[107] = -10;  // about 1003 Hz
    const int margin = 20, width = 320;  // 300 columns: 10 Hz per column
    const QList<quint32> row = WaterfallRow(avg, width, margin);
    ASSERT_EQ(row.size(), 300);
    for (int c = 0; c < row.size(); ++c) {
        // Only column 100 is red: 1000 / 9.375 = 106.7 rounds to bin 107, while columns 99 and 101
        // round to 106 and 108.
        const int bin = int(std::lround(c * 10 / SpectrumBinHz));
        SCOPED_TRACE(c);
        EXPECT_EQ(row[c], bin == 107 ? 0xFF0000u : 0u);
    }
    EXPECT_TRUE(WaterfallRow(avg, 10, 20).isEmpty());
}

TEST(SpectrumAnalysis, ScopeAndSpectrumGeometry)
{
    const QList<QPointF> scope = ScopeTrace({0.0, 1.0, -0.5, 0.25}, 400, 100);
    ASSERT_EQ(scope.size(), 4);
    // Four samples over 400 pixels stand 100 apart. Zero is at y = 50 and positive samples go
    // down, so 1.0 reaches 100 and -0.5 reaches 25.
    EXPECT_EQ(scope[1], QPointF(100, 100));
    EXPECT_EQ(scope[2], QPointF(200, 25));
    EXPECT_EQ(scope[3], QPointF(300, 62));  // 12.5 rounds to even

    std::vector<double> avg(SpectrumBins, -30);
    avg[1] = -40;  // falling at the start: stays on the bottom
    avg[2] = -50;
    const TSpectrumPlot plot = LayoutSpectrum(avg, 330, 130, 30, 10, 0);
    ASSERT_EQ(plot.Trace.size(), 320);
    // The bottom of the plot is 130 - 10 = 120. Bin 0 is drawn there despite its -30 dB, as are
    // the bins after it until the level first rises, at bin 3.
    EXPECT_EQ(plot.Trace[0], QPointF(30, 120));
    EXPECT_EQ(plot.Trace[1].y(), 120);
    EXPECT_EQ(plot.Trace[2].y(), 120);
    EXPECT_EQ(plot.Trace[3].y(), 60);  // -30 dB halfway down
    EXPECT_DOUBLE_EQ(plot.Trace[3].x(), 30 + 3 * SpectrumBinHz / 10);
    QByteArrayList labels;
    for (const TSpectrumLabel& l : plot.Labels)
        labels << l.Text;
    EXPECT_EQ(labels.join(' '), QByteArray("0 -20 -40 -60 0 1000 2000 3000"));
    // Seven level lines come first, then 13 frequency lines: 0 to 3000 Hz in steps of 250, both
    // ends included.
    EXPECT_EQ(plot.Grid.size(), 7 + 13);

    // Radio scale: dial 14100.1 kHz, lines from 14100.25 to 14103.0, labels 14101..14103.
    const TSpectrumPlot radio = LayoutSpectrum(avg, 330, 130, 30, 10, 14100.1);
    labels.clear();
    for (const TSpectrumLabel& l : radio.Labels)
        if (!l.LeftOfAxis)
            labels << l.Text;
    EXPECT_EQ(labels.join(' '), QByteArray("14101 14102 14103"));
    EXPECT_EQ(radio.Grid.size(), 7 + 12);
    // The first quarter line lies 0.15 kHz above the dial, so 15 pixels right of the axis, at x =
    // 45.
    EXPECT_NEAR(radio.Grid[7].Line.x1(), 30 + 150 * 300.0 / 3000, 1e-6);
    EXPECT_FALSE(radio.Grid[7].Solid);

    // Any number typed into the frequency box labels the scale and ends: quarters past 2^63 once
    // overflowed and, where a quarter step no longer changed the value, never ended.
    for (double dial : {1e17, 1e19, 1e300, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(dial);
        const TSpectrumPlot far = LayoutSpectrum(avg, 330, 130, 30, 10, dial);
        EXPECT_LE(far.Grid.size(), 7 + 14);
        EXPECT_EQ(far.Trace.size(), 320);
    }
}

// The fax line decoder fed with synthetic sample streams: start tone, phasing pulses, a known
// picture and the stop tone, cut into the driver's raw-data queue a line at a time.

#include "DriverTestSupport.h"
#include "FaxDecoder.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

class FaxStreamDecoder : public TFakeDecoder
{
public:
    explicit FaxStreamDecoder(int baud, bool host = true) : host_(host)
    {
        Port.Settings = QByteArray::number(baud) + ",n,8,1";
    }
    bool IsFaxHostStream() override { return host_; }

private:
    bool host_;
};

using SampleAt = std::function<quint8(qint64)>;

quint8 Tone(qint64 t, double hz, int rate)
{
    return quint8(128 + std::lround(100 * std::sin(2 * M_PI * hz * double(t) / rate)));
}

// Position of sample t within a transmitted line of `length` samples whose start is at `phase`.
int LinePos(qint64 t, int phase, int length)
{
    return int(((t - phase) % length + length) % length);
}

// Phasing: black with a white pulse of `width` samples centred on the line start.
quint8 Phasing(qint64 t, int phase, int length, int width)
{
    const int u = LinePos(t, phase, length);
    return (u < (width + 1) / 2 || u >= length - width / 2) ? 255 : 0;
}

// The picture: a black bar of 1/20 line at the left edge, a black stripe at 4/9..1/2 of the line,
// white elsewhere.
quint8 Picture(qint64 t, int phase, int length)
{
    const int u = LinePos(t, phase, length);
    return (u < length / 20 || (u >= length * 4 / 9 && u < length / 2)) ? 0 : 255;
}

struct Output {
    QByteArrayList Lines;
    QList<int> Rows;
    bool Started = false;
    int Stopped = 0;
    int MaxState = 0;
};

// Feeds samples [from, to) in chunks, moving the test clock on with the stream, and drains lines.
void Feed(TFaxControl& fax, TDecoder& driver, const SampleAt& at, qint64 from, qint64 to, Output& out,
          int chunk = 900)
{
    for (qint64 t = from; t < to; t += chunk) {
        QByteArray block;
        const qint64 end = std::min(to, t + chunk);
        for (qint64 i = t; i < end; ++i)
            block += char(at(i));
        driver.RawDataQueue.Add(block);
        AdvanceTestClock(double(end - t) / fax.SampleRate);
        QByteArray line;
        int row = 0;
        while (fax.NextImageLine(line, row)) {
            out.Lines += line;
            out.Rows += row;
        }
        if (fax.StartedEvent) {
            out.Started = true;
            fax.StartedEvent = false;
        }
        if (fax.StoppedEvent) {
            ++out.Stopped;
            fax.StoppedEvent = false;
        }
        out.MaxState = std::max(out.MaxState, fax.State);
    }
}

int CountDark(const QByteArray& line, int from, int to)
{
    int n = 0;
    for (int i = from; i < to; ++i)
        n += quint8(line.at(i)) < 128;
    return n;
}

class FaxDecoderTest : public ::testing::Test
{
protected:
    ScopedTestClock clock_{45000.0};
};

TEST_F(FaxDecoderTest, RatesFromPortAndStreamKind)
{
    struct Case {
        int Baud;
        bool Host;
        int Lpm;
        int SampleRate, SamplesPerLine, HistoryRate;
    };
    const Case cases[] = {
        {57600, true, 0, 1800, 900, 1800},   {115200, true, 120, 3600, 1800, 3600},
        {230400, true, 60, 3600, 3600, 3600}, {57600, false, 0, 5760, 1800, 3600},
        {9600, false, 120, 960, 450, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Baud);
        FaxStreamDecoder driver(c.Baud, c.Host);
        TFaxControl fax;
        fax.Decoder = &driver;
        fax.SetLPM(c.Lpm);
        fax.InitReception();
        EXPECT_EQ(fax.SampleRate, c.SampleRate);
        EXPECT_EQ(fax.SamplesPerLine, c.SamplesPerLine);
        EXPECT_EQ(fax.HistoryRate, c.HistoryRate);
        EXPECT_EQ(fax.State, fsIdle);
    }
}

// Start tone, phasing, picture, stop tone: the picture comes out aligned on its black bar.
TEST_F(FaxDecoderTest, FullTransmissionComesOutAligned)
{
    FaxStreamDecoder driver(57600);
    TFaxControl fax;
    fax.Decoder = &driver;
    fax.AutoAlign = true;
    fax.ScopeEnabled = true;
    fax.InitReception();
    const int rate = 1800, length = 900, phase = 337;
    const qint64 phasingStart = 20 * length, pictureStart = phasingStart + 40 * length,
                 stopStart = pictureStart + 80 * length, silenceStart = stopStart + 10 * length,
                 end = silenceStart + 10 * length;
    const SampleAt at = [&](qint64 t) -> quint8 {
        if (t < phasingStart)
            return Tone(t, 300, rate);
        if (t < pictureStart)
            return Phasing(t, phase, length, 45);
        if (t < stopStart)
            return Picture(t, phase, length);
        if (t < silenceStart)
            return Tone(t, 450, rate);
        return 128;
    };
    Output out;
    Feed(fax, driver, at, 0, 900, out);
    EXPECT_TRUE(IsNoValue(fax.NoiseMeasure));  // history not yet full
    EXPECT_EQ(fax.QualityMeasure, 0);
    Feed(fax, driver, at, 900, phasingStart, out);
    EXPECT_EQ(fax.State, fsStarting);
    EXPECT_TRUE(out.Started);
    EXPECT_EQ(fax.IOC, 576);
    Feed(fax, driver, at, phasingStart, pictureStart, out);
    EXPECT_EQ(fax.State, fsPhased);
    EXPECT_EQ(fax.LPM, 120);
    const int phasingLines = int(out.Lines.size());
    Feed(fax, driver, at, pictureStart, stopStart, out);
    EXPECT_EQ(fax.State, fsRunning);
    EXPECT_TRUE(fax.Receiving);
    EXPECT_GT(fax.QualityMeasure, 0.9);
    QByteArray block;
    EXPECT_TRUE(fax.NextScopeBlock(block));
    EXPECT_EQ(block.size(), length);

    // At 900 samples a line every second decoded line is kept; rows count from the picture start.
    const QByteArrayList picture = out.Lines.mid(phasingLines);
    ASSERT_GE(picture.size(), 36);
    ASSERT_LE(picture.size(), 42);
    for (int i = 2; i < picture.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray& line = picture.at(i);
        ASSERT_EQ(line.size(), length);
        EXPECT_GE(CountDark(line, 3, 42), 38);   // the left bar
        EXPECT_LE(CountDark(line, 48, 395), 1);
        EXPECT_GE(CountDark(line, 403, 447), 43);  // the stripe
        EXPECT_LE(CountDark(line, 453, 897), 1);
    }
    EXPECT_EQ(out.Rows.last(), fax.LineCount - 1);
    EXPECT_EQ(out.Stopped, 0);

    Feed(fax, driver, at, stopStart, end, out);
    EXPECT_EQ(out.Stopped, 2);  // at the tone and at its end
    EXPECT_EQ(fax.State, fsIdle);
    EXPECT_FALSE(fax.Receiving);
}

// The clock set back hours just after the start tone and just after the stop tone (a GPS fix):
// phasing and the return to idle come after their two seconds, not after the jump as well.
TEST_F(FaxDecoderTest, ToneWaitsAfterTheClockWasSetBack)
{
    FaxStreamDecoder driver(57600);
    TFaxControl fax;
    fax.Decoder = &driver;
    fax.InitReception();
    const int rate = 1800, length = 900, phase = 337;
    const qint64 phasingStart = 20 * length, pictureStart = phasingStart + 40 * length,
                 stopStart = pictureStart + 40 * length, silenceStart = stopStart + 10 * length,
                 end = silenceStart + 10 * length;
    const SampleAt at = [&](qint64 t) -> quint8 {
        if (t < phasingStart)
            return Tone(t, 300, rate);
        if (t < pictureStart)
            return Phasing(t, phase, length, 45);
        if (t < stopStart)
            return Picture(t, phase, length);
        if (t < silenceStart)
            return Tone(t, 450, rate);
        return 128;
    };
    // A second after each tone: the tone has been heard to its end.
    const qint64 afterStart = phasingStart + 2 * length, afterStop = silenceStart + 2 * length;
    Output out;
    Feed(fax, driver, at, 0, afterStart, out);
    EXPECT_EQ(fax.State, fsStarting);
    AdvanceTestClock(-3 * 3600.0);
    Feed(fax, driver, at, afterStart, pictureStart, out);
    EXPECT_EQ(fax.State, fsPhased);
    Feed(fax, driver, at, pictureStart, afterStop, out);
    EXPECT_EQ(fax.State, fsStopping);
    AdvanceTestClock(-3 * 3600.0);
    Feed(fax, driver, at, afterStop, end, out);
    EXPECT_EQ(fax.State, fsIdle);
    EXPECT_FALSE(fax.Receiving);
    EXPECT_EQ(out.Stopped, 2);
}

// Automatic LPM and IOC: each picture gets its own, a 675 Hz start tone meaning IOC 288, and the
// decoder is back on automatic between pictures (a 60 LPM chart after a 120 LPM one).
TEST_F(FaxDecoderTest, AutomaticRatesMeasuredForEachPicture)
{
    FaxStreamDecoder driver(57600);
    TFaxControl fax;
    fax.Decoder = &driver;
    fax.InitReception();
    const int rate = 1800;
    struct Transmission {
        int StartTone;
        int Length;  // samples a transmitted line
        int Lpm, Ioc;
    };
    const Transmission transmissions[] = {{675, 1800, 60, 288}, {300, 900, 120, 576}, {675, 1800, 60, 288}};
    qint64 from = 0;
    for (const Transmission& p : transmissions) {
        SCOPED_TRACE(p.Lpm * 1000 + p.Ioc);
        const int phase = 211;
        const qint64 phasingStart = from + 10 * rate, pictureStart = phasingStart + 30 * rate,
                     stopStart = pictureStart + 30 * p.Length, silenceStart = stopStart + 5 * rate,
                     end = silenceStart + 10 * rate;
        const SampleAt at = [&](qint64 t) -> quint8 {
            if (t < phasingStart)
                return Tone(t, p.StartTone, rate);
            if (t < pictureStart)
                return Phasing(t, phase, p.Length, p.Length / 20);
            if (t < stopStart)
                return Picture(t, phase, p.Length);
            if (t < silenceStart)
                return Tone(t, 450, rate);
            return 128;
        };
        Output out;
        Feed(fax, driver, at, from, stopStart, out);
        EXPECT_TRUE(out.Started);
        EXPECT_EQ(fax.State, fsRunning);
        EXPECT_EQ(fax.LPM, p.Lpm);
        EXPECT_EQ(fax.IOC, p.Ioc);
        EXPECT_NEAR(fax.LineCount, 30 * (p.Ioc == 288 ? 1.0 : 0.5), 2.0);
        Feed(fax, driver, at, stopStart, end, out);
        EXPECT_EQ(fax.State, fsIdle);
        EXPECT_EQ(fax.LPM, 0);
        EXPECT_EQ(fax.IOC, 0);
        from = end;
    }
}

// A manual start on a picture without phasing: the first alignment finds the bar within 200
// samples, then the lines stay on it; Skew corrects a line slightly longer than nominal.
TEST_F(FaxDecoderTest, ManualStartAlignsOnBar)
{
    struct Case {
        int Phase;
        int Length;
        float Skew;
    };
    const Case cases[] = {{-80, 900, 0}, {-320, 900, 0}, {-150, 901, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Phase);
        FaxStreamDecoder driver(57600);
        TFaxControl fax;
        fax.Decoder = &driver;
        fax.AutoAlign = true;
        fax.Skew = c.Skew;
        fax.InitReception();
        fax.ForceStart();
        EXPECT_EQ(fax.State, fsPhasing);
        const SampleAt at = [&](qint64 t) { return Picture(t, c.Phase, c.Length); };
        Output out;
        Feed(fax, driver, at, 0, qint64(c.Length) * 140, out, c.Length);
        EXPECT_EQ(fax.State, fsRunning);  // the phasing search timed out; a manual start runs on
        ASSERT_GT(out.Lines.size(), 50);
        for (int i = int(out.Lines.size()) - 10; i < out.Lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(CountDark(out.Lines.at(i), 3, 40), 36);
            EXPECT_LE(CountDark(out.Lines.at(i), 48, 395), 1);
            EXPECT_LE(CountDark(out.Lines.at(i), 850, 897), 1);
        }
    }
}

// Lines kept per decoded line: about 1 at IOC 576 and 1800 samples, 2 at IOC 288, 1/2 at 900.
TEST_F(FaxDecoderTest, AspectCorrectionByIocAndWidth)
{
    struct Case {
        int Baud;
        int Ioc;
        double PerLine;
    };
    const Case cases[] = {{115200, 576, 1.0}, {115200, 288, 2.0}, {57600, 576, 0.5}, {57600, 288, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Baud * 1000 + c.Ioc);
        FaxStreamDecoder driver(c.Baud);
        TFaxControl fax;
        fax.Decoder = &driver;
        fax.SetIOC(c.Ioc);
        fax.InitReception();
        fax.ForceStart();
        Output out;
        const int spl = fax.SamplesPerLine;
        Feed(fax, driver, [](qint64) { return quint8(128); }, 0, qint64(spl) * 40, out, spl);
        EXPECT_EQ(fax.LinesDecoded, 40);
        EXPECT_NEAR(out.Lines.size(), 40 * c.PerLine, 1.0);
        EXPECT_EQ(out.Lines.first().size(), spl);
    }
}

// After a start tone without phasing: "Required" goes back to Idle with an empty history,
// otherwise the picture runs; a pulse wider than a fifth of a line is no phasing pulse.
TEST_F(FaxDecoderTest, PhasingSearchOutcome)
{
    struct Case {
        bool Required;
        int PulseWidth;  // 0: no phasing at all
        int Expected;
    };
    const Case cases[] = {{true, 0, fsIdle}, {false, 0, fsRunning}, {true, 200, fsIdle}, {true, 45, fsPhased}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Required * 1000 + c.PulseWidth);
        FaxStreamDecoder driver(57600);
        TFaxControl fax;
        fax.Decoder = &driver;
        fax.PhasingRequired = c.Required;
        fax.InitReception();
        const qint64 toneEnd = 20 * 900;
        const SampleAt at = [&](qint64 t) -> quint8 {
            if (t < toneEnd)
                return Tone(t, 300, 1800);
            return c.PulseWidth ? Phasing(t, 100, 900, c.PulseWidth) : quint8(128);
        };
        Output out;
        Feed(fax, driver, at, 0, toneEnd + 110 * 900, out);
        EXPECT_EQ(out.MaxState >= fsPhasing, true);
        EXPECT_EQ(fax.State, c.Expected);
        if (c.Expected == fsIdle) {
            EXPECT_LT(fax.HistoryFill(), 9000);
            EXPECT_FALSE(fax.AlignActive);
        }
    }
}

// 3600 samples a second at 60 LPM: lines of 3600 samples fit the line area.
TEST_F(FaxDecoderTest, WideLinesAtSixtyLpm)
{
    FaxStreamDecoder driver(115200);
    TFaxControl fax;
    fax.Decoder = &driver;
    fax.SetLPM(60);
    fax.InitReception();
    ASSERT_EQ(fax.SamplesPerLine, 3600);
    fax.ForceStart();
    Output out;
    Feed(fax, driver, [](qint64 t) { return Picture(t, 0, 3600); }, 0, 3600 * 6, out, 3600);
    EXPECT_EQ(fax.LinesDecoded, 6);
    ASSERT_FALSE(out.Lines.isEmpty());
    EXPECT_EQ(out.Lines.first().size(), 3600);
}

// Samples trickling in (fills failing for lack of data) decode exactly as when they come at once.
TEST_F(FaxDecoderTest, TrickledInputDecodesTheSame)
{
    auto run = [](int chunk) {
        FaxStreamDecoder driver(57600, false);
        TFaxControl fax;
        fax.Decoder = &driver;
        fax.Skew = 0.3f;
        fax.InitReception();
        fax.ForceStart();
        Output out;
        Feed(fax, driver, [](qint64 t) { return quint8((t * 7) % 251); }, 0, 2880 * 12, out, chunk);
        return out.Lines;
    };
    const QByteArrayList whole = run(2880 * 12);
    EXPECT_GE(whole.size(), 10);
    EXPECT_EQ(run(97), whole);
}

TEST_F(FaxDecoderTest, ForceStopAndStateNames)
{
    FaxStreamDecoder driver(57600);
    TFaxControl fax;
    fax.Decoder = &driver;
    fax.AutoAlign = true;
    fax.InitReception();
    fax.ForceStart();
    EXPECT_TRUE(fax.StartedEvent && fax.Receiving && fax.AlignActive);
    fax.ForceStop();
    EXPECT_TRUE(fax.StoppedEvent);
    EXPECT_FALSE(fax.Receiving || fax.AlignActive);
    EXPECT_EQ(fax.State, fsIdle);
    EXPECT_EQ(FaxStateName(fsRunning), QByteArrayLiteral("Running"));
    EXPECT_EQ(FaxStateName(7), QByteArrayLiteral("???"));
}

}  // namespace

/*
 * Runs weather-fax reception one line at a time. NextImageLine and NextScopeBlock call Decode,
 * which repeats DecodeOneLine until the input falls short; Fill resamples the input into area_
 * and, in the same pass, into the history ring. Tone and phasing detection read only that ring,
 * while alignment and the picture work on area_. StepState then moves State on, and finished lines
 * wait in lines_. InitReception has to run first, because it derives the rates, sizes area_ and
 * leaves fsOff, the state in which Decode does nothing.
 */
#include "FaxDecoder.h"

#include "Decoder.h"
#include "DebugLog.h"
#include "Fft.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <stdexcept>

namespace {

constexpr double SecondsPerDay = 86400.0;
constexpr int LookAhead = 200;
constexpr int ShiftRoom = 200;  // room behind the look-ahead for a line shifted later
constexpr int MinLineArea = 2202;

int Round(double value)
{
    return int(std::lround(value));
}

// Automatic (0) counts as 120 LPM in the rate formulas, so Fill can run before the speed has been
// measured and no rate is divided by zero.
int EffectiveLpm(int lpm)
{
    return lpm == 0 ? 120 : lpm;
}

double SecondsSince(TDateTime when)
{
    return (ProgramNow() - when) * SecondsPerDay;
}

}  // namespace

QByteArray FaxStateName(int state)
{
    static const char* const names[] = {"Fax off", "Idle", "Starting", "Phasing", "Phased", "Running", "Stopping"};
    if (state < 0 || state > 6)
        return QByteArrayLiteral("???");
    return QByteArray(names[state]);
}

TFaxControl::TFaxControl()
    : area_(size_t(FaxLookBehind + MinLineArea + ShiftRoom), 0), fftRe_(FaxFftSize), fftIm_(FaxFftSize)
{
}

void TFaxControl::InitReception()
{
    const int baud = Decoder ? Decoder->Port.BaudRate() : 0;
    const int lpm = EffectiveLpm(LPM);
    if (Decoder && Decoder->IsFaxHostStream()) {
        // 115200 baud gives 3600 samples a second and, at 120 LPM, 1800 samples a line; the cap
        // holds faster ports to the same rate.
        SampleRate = std::min(baud / 32, 3600);
        SamplesPerLine = Round(SampleRate / (lpm / 60.0));
        LineRate = HistoryRate = SampleRate;
    } else {
        SampleRate = baud / 10;
        SamplesPerLine = 1800;
        // Halves the width until a line needs no more samples than arrive: 19200 baud gives 1920 a
        // second, 960 per line at 120 LPM, so 1800 becomes 900. Without a driver the rate is 0,
        // the loop stops at 1 and Fill then refuses to run.
        while (SamplesPerLine > SampleRate / (lpm / 60.0) && SamplesPerLine > 1)
            SamplesPerLine /= 2;
        // Two lines a second, the 120 LPM rate. Fill recomputes LineRate from LPM later, but
        // HistoryRate stays as set here, and the tone and phasing searches count in it.
        LineRate = HistoryRate = 2 * SamplesPerLine;
    }
    SamplesPerLine = std::max(SamplesPerLine, 1);
    // Room for the look-behind, a line with its look-ahead, and a shift of up to 200 samples;
    // lines wider than 2002 samples (3600 samples a second at 60 or 90 LPM) get a larger area.
    area_.assign(size_t(FaxLookBehind + std::max(MinLineArea, SamplesPerLine + LookAhead + 2) + ShiftRoom), 0);
    Receiving = false;
    manualStart_ = false;
    // Samples are compared with this integer, 128 for a Threshold of 0.5; a later change of
    // Threshold takes effect at the next InitReception.
    thresholdLevel_ = Round(Threshold * 256);
    State = fsIdle;
    ResetHistory();
    AlignActive = false;
    fillResidue_ = 0;
    pendingSkip_ = 0;
}

void TFaxControl::ResetHistory()
{
    std::fill(history_.begin(), history_.end(), quint8(255));
    historyFill_ = 0;
    historyWrite_ = 0;
    // Counts the 200 look-ahead samples as present, so the next Fill asks for exactly one line and
    // does not have to fill the gap first.
    lineFill_ = FaxLookBehind;
}

void TFaxControl::ForceStart()
{
    StartedEvent = true;
    if (State > fsOff)
        State = fsPhasing;
    Receiving = true;
    // Lets the phasing timeout in StepState go on to fsRunning even when PhasingRequired is set.
    manualStart_ = true;
    LineCount = LinesSinceStart = LinesDecoded = 0;
    aligned_ = false;
    if (AutoAlign)
        AlignActive = true;
    skewAccumulator_ = 0;
}

void TFaxControl::ForceStop()
{
    StoppedEvent = true;
    Receiving = false;
    State = fsIdle;
    ResetHistory();
    AlignActive = false;
    manualStart_ = false;
}

bool TFaxControl::NextImageLine(QByteArray& line, int& row)
{
    Decode();
    line.clear();
    row = 0;
    if (lines_.isEmpty())
        return false;
    // Must be computed before takeFirst: with LineCount 10 and 3 lines waiting the oldest is row
    // 7. The clamp covers lines still queued when LineCount was reset.
    row = std::max(0, LineCount - int(lines_.size()));
    line = lines_.takeFirst();
    return true;
}

bool TFaxControl::NextScopeBlock(QByteArray& block)
{
    Decode();
    block.clear();
    if (scopeBlocks_.isEmpty())
        return false;
    block = scopeBlocks_.takeFirst();
    return true;
}

bool TFaxControl::TakeInput(int need, QByteArray& samples)
{
    const int a = std::min<int>(need, int(PendingInput.size()));
    const int available = Decoder ? Decoder->RawDataCount() : 0;
    const int b = std::min(need - a, available);
    // All or nothing: a short supply leaves both PendingInput and the driver's queue untouched, so
    // the caller can retry later.
    if (a + b < need)
        return false;
    samples = PendingInput.left(a);
    PendingInput.remove(0, a);
    if (b > 0)
        samples += Decoder->ReadRawData(b);
    return samples.size() == need;
}

// Reads the input that corresponds to count line samples and writes it from index on, relative to
// LineStart. With store false the input is only consumed, which shifts the line phase.
bool TFaxControl::Fill(int count, int index, bool store)
{
    LineRate = SamplesPerLine * EffectiveLpm(LPM) / 60;
    const double inRate = (SamplesPerLine + double(Skew)) / SamplesPerLine * SampleRate;
    if (inRate <= 0 || LineRate <= 0)
        return false;
    outPerIn_ = LineRate / inRate;
    historyPerIn_ = HistoryRate / inRate;
    const double x = count / outPerIn_;
    // Carries the rounding error to the next call. With Skew 0.4, 1800 samples a line and equal
    // rates, x is 1800.4: the first call reads 1800 and the second 1801, so the picture does not
    // slant.
    const int need = Round(x + fillResidue_);
    QByteArray samples;
    if (need > 0 && !TakeInput(need, samples))
        return false;  // the residue is kept as it was, so a retry asks for the same count
    fillResidue_ += x - need;
    if (!store)
        return true;
    int j = 0, k = 0;
    quint8* line = LineStart();
    const int capacity = LineCapacity();
    for (int i = 0; i < need; ++i) {
        const quint8 sample = quint8(samples.at(i));
        // Resamples by picking: an input sample is stored when its scaled position reaches the
        // next output index, otherwise it is dropped. The history uses its own ratio and counter
        // k.
        if (j <= i * outPerIn_) {
            if (index + j >= capacity || index + j < -FaxLookBehind)
                throw std::range_error("RarUraLine index exceeds buffer");
            line[index + j] = sample;
            ++j;
        }
        if (k < i * historyPerIn_) {
            history_[size_t(historyWrite_)] = sample;
            historyWrite_ = (historyWrite_ + 1) % FaxHistorySize;
            historyFill_ = std::min(historyFill_ + 1, FaxHistorySize);
            ++k;
        }
    }
    return true;
}

void TFaxControl::Decode()
{
    if (State == fsOff)
        return;
    try {
        while (DecodeOneLine()) {
        }
    } catch (const std::exception& error) {
        WriteDebugLog(0, QByteArray(error.what()));
    }
}

bool TFaxControl::DecodeOneLine()
{
    if (PendingCorrection != 0) {
        // Moved and cleared at once, so a retry after a short Fill does not apply the manual shift
        // twice.
        pendingSkip_ += PendingCorrection;
        PendingCorrection = 0;
    }
    if (pendingSkip_ != 0) {
        pendingSkip_ %= SamplesPerLine;
        if (pendingSkip_ < 0)
            pendingSkip_ += SamplesPerLine;  // a shift to the left is the rest of a line to the right
        if (pendingSkip_ != 0) {
            // Without enough input pendingSkip_ stays set, and the next Decode tries the same skip
            // again.
            if (!Fill(pendingSkip_, 0, false))
                return false;
            pendingSkip_ = 0;
        }
    }
    // Normally reads SamplesPerLine samples behind the look-ahead. After AlignLine moved the line
    // left by 5, lineFill_ is 195 and 5 more are read, which restores the full look-ahead.
    if (!Fill(FaxLookBehind - lineFill_ + SamplesPerLine, lineFill_, true))
        return false;
    lineFill_ = FaxLookBehind;

    const quint8* line = LineStart();
    if (ScopeEnabled) {
        // Bounds the queue at four blocks when nobody fetches them. The copy is taken before
        // StepState, so it shows the line before alignment.
        while (scopeBlocks_.size() > 3)
            scopeBlocks_.removeFirst();
        scopeBlocks_ += QByteArray(reinterpret_cast<const char*>(line), SamplesPerLine);
    }

    // Has to precede StepState, because StartToneHeard tests NoiseMeasure.
    ComputeMeasures();
    StepState();

    const bool pictureLine = ShowPhaseBars ? State > fsIdle : (State >= fsStarting && State <= fsRunning);
    if (pictureLine) {
        ++LinesDecoded;
        if (IOC == 0)
            IOC = 576;
        // Keeps the aspect ratio by repeating or dropping lines. With 1800 samples, IOC 576 gives
        // about 0.996, so roughly one line in 226 is dropped; IOC 288 gives about 1.99, so most
        // lines are queued twice.
        const double wanted = (576.0 / IOC) * (SamplesPerLine / 1808.0);
        while (wanted > double(LineCount) / LinesDecoded) {
            lines_ += QByteArray(reinterpret_cast<const char*>(LineStart()), SamplesPerLine);
            ++LineCount;
        }
    }

    // The current line becomes the look-behind, the look-ahead the start of the next line.
    std::memmove(area_.data(), LineStart() + SamplesPerLine - FaxLookBehind, size_t(FaxLookBehind + lineFill_));
    return true;
}

void TFaxControl::ComputeMeasures()
{
    if (historyFill_ < FaxHistorySize) {
        NoiseMeasure = NoValue;
        QualityMeasure = 0;
        GreyMeasure = 0;
        return;
    }
    int whites = 0, blacks = 0, greys = 0;
    for (quint8 value : history_) {
        whites += value == 255;
        blacks += value == 0;
        greys += value > 64 && value < 192;
    }
    // Large only when both extremes are frequent: one eighth pure white and one eighth pure black
    // give 1 * 1 = 1, while a history without either gives 0.
    NoiseMeasure = (8.0 * whites / FaxHistorySize) * (8.0 * blacks / FaxHistorySize);
    GreyMeasure = 2.0 * greys / FaxHistorySize;
    const int span = FaxHistorySize - SamplesPerLine;
    if (span <= 0) {
        QualityMeasure = 0;
        return;
    }
    qint64 difference = 0;
    // Compares samples one line width apart; identical neighbouring lines give a quality of 1. A
    // width of 1800 leaves 7200 pairs.
    for (int i = 0; i < span; ++i)
        difference += std::abs(int(history_[size_t(i)]) - int(history_[size_t(i + SamplesPerLine)]));
    QualityMeasure = 1.0 - double(difference) / (256.0 * span);
}

quint8 TFaxControl::HistoryAt(int age) const
{
    // With a full ring the oldest sample sits at historyWrite_, about to be overwritten; before
    // that it lies historyFill_ places behind.
    const int oldest = (historyWrite_ - historyFill_ + FaxHistorySize) % FaxHistorySize;
    return history_[size_t((oldest + age) % FaxHistorySize)];
}

double TFaxControl::DarkFraction(const quint8* data, int n) const
{
    if (n <= 0)
        return 0;
    int dark = 0;
    for (int i = 0; i < n; ++i)
        dark += data[i] < thresholdLevel_;
    return double(dark) / n;
}

// Transforms the newest 2048 history samples and compares the mean of five bins around the tone
// with the mean of the 250 to 650 Hz band. More than five times the band counts as heard, and the
// stored level is scaled so that 1 is that limit.
bool TFaxControl::DetectTone(int frequency)
{
    if (historyFill_ < FaxFftSize || HistoryRate <= 0)
        return false;
    for (int i = 0; i < FaxFftSize; ++i) {
        fftRe_[size_t(i)] = HistoryAt(historyFill_ - FaxFftSize + i) / 256.0;
        fftIm_[size_t(i)] = 0;
    }
    std::vector<double> re, im;
    if (!ComputeForwardFFT(FaxFftSize, fftRe_, fftIm_, re, im))
        return false;
    // Reuses the input buffer for the magnitudes; the next call refills it from the history.
    for (int i = 0; i < FaxFftSize; ++i)
        fftRe_[size_t(i)] = std::hypot(re[size_t(i)], im[size_t(i)]);
    const double w = double(HistoryRate) / FaxFftSize;
    const int low = std::clamp(Round(250 / w), 0, FaxFftSize - 1);
    const int high = std::clamp(Round(650 / w), 0, FaxFftSize - 1);
    double reference = 0;
    for (int i = low; i <= high; ++i)
        reference += fftRe_[size_t(i)];
    reference /= std::max(1, high - low + 1);
    // At 3600 samples a second a bin is about 1.76 Hz wide, so 300 Hz falls in bin 171 and bins
    // 169 to 173 are averaged. A tone too close to either end of the spectrum leaves peak at 0.
    const int k = Round(frequency / w);
    double peak = 0;
    if (k - 2 > 1 && k + 2 < FaxFftSize - 1) {
        for (int i = k - 2; i <= k + 2; ++i)
            peak += fftRe_[size_t(i)];
        peak /= 5;
    }
    const double ratio = reference > 0 ? peak / reference : 0;
    if (frequency == 450)
        StopToneLevel = ratio / 5;
    else
        StartToneLevel = ratio / 5;
    return ratio > 5;
}

bool TFaxControl::StartToneHeard()
{
    // For 5 seconds after a stop tone, and while the history is mostly extremes, no start tone is
    // accepted.
    if (SecondsSince(StopToneTime) <= 5 || NoiseMeasure >= 0.5)
        return false;
    if (IOC == 288)
        return DetectTone(675);
    if (DetectTone(300)) {
        if (IOC == 0)
            IOC = 576;
        return true;
    }
    // Automatic IOC: the 675 Hz start tone announces IOC 288. The level shown is the stronger tone's.
    if (IOC != 0)
        return false;
    const double level300 = StartToneLevel;
    if (DetectTone(675)) {
        IOC = 288;
        return true;
    }
    StartToneLevel = std::max(StartToneLevel, level300);
    return false;
}

bool TFaxControl::StopToneHeard()
{
    return DetectTone(450);
}

bool TFaxControl::DetectPhasing(int& skip)
{
    // Counted before the early returns, so lines spent waiting for a full history also use up the
    // 100-line limit in StepState.
    ++phaseSearchCount_;
    skip = 0;
    if (historyFill_ < FaxHistorySize || HistoryRate <= 0)
        return false;
    std::vector<quint8> h(FaxHistorySize);
    for (int i = 0; i < FaxHistorySize; ++i)
        h[size_t(i)] = HistoryAt(i);
    // Phasing lines are dark apart from a short bright pulse, so a history that is not more than
    // 90% dark is rejected before the costlier search.
    if (DarkFraction(h.data(), FaxHistorySize) <= 0.9)
        return false;
    const int level = thresholdLevel_;
    auto allAtMost = [&](int from, int n) {
        for (int i = from; i < from + n; ++i)
            if (h[size_t(i)] > level)
                return false;
        return true;
    };
    auto allAtLeast = [&](int from, int n) {
        for (int i = from; i < from + n; ++i)
            if (h[size_t(i)] < level)
                return false;
        return true;
    };
    int b = 0;
    // Finds the dark-to-bright edge, ten samples on either side. The limit of 8980 keeps the last
    // index read, b + 19, inside the history.
    while (b < 8980 && !(allAtMost(b, 10) && allAtLeast(b + 10, 10)))
        ++b;
    if (b >= 8980)
        return false;
    int c = b + 21;
    while (c < 8980 && !(allAtLeast(c, 10) && allAtMost(c + 10, 10)))
        ++c;
    // A bright stretch of a fifth of a line or more (360 samples of 1800) is too wide for a
    // phasing pulse.
    if (c >= 8980 || c - b >= SamplesPerLine / 5)
        return false;
    const int p1 = (b + c + 22) / 2;
    int p2 = -1;
    int run = 0;
    // Starts 0.33 seconds on, past the rest of the first pulse but before the next one, which
    // comes after 0.5 seconds at 120 LPM. Eleven bright samples in a row are required, so single
    // spikes do not count.
    for (int i = p1 + Round(HistoryRate * 0.33); i < FaxHistorySize; ++i) {
        run = h[size_t(i)] > level ? run + 1 : 0;
        if (run >= 11) {
            p2 = i;
            break;
        }
    }
    if (p2 < 0)
        return false;
    const double period = double(p2 - p1) / HistoryRate;
    const double m = 60 / period;
    int measured = 0;
    // A tolerance of 10% around the three speeds; the ranges do not overlap.
    if (std::abs(m - 60) < 6)
        measured = 60;
    else if (std::abs(m - 90) < 9)
        measured = 90;
    else if (std::abs(m - 120) < 12)
        measured = 120;
    if (measured == 0) {
        WriteDebugLog(1, "Bogus phase period = " + FloatToFixedWidth(5, 2, period) + ", " +
                             IntToFixedWidth(Round(m), 3) + " LPM");
        if (LPM == 0)
            LPM = 120;
        return false;
    }
    // Steps from the pulse in whole line periods past the end of the history; what remains is the
    // distance to the next pulse. With p1 = 700 and a period of 1800, 8300 becomes -700, so the
    // pulse is 700 samples ahead.
    int r = FaxHistorySize - p1;
    const int linePeriod = std::max(1, Round(HistoryRate * 60.0 / measured));
    while (r > 0)
        r -= linePeriod;
    r = -r;
    // Converts history samples to line samples, then adds the 200 look-ahead samples already in
    // area_, which the skip does not remove. The 700 above gives 900 at 120 LPM, 1800 samples a
    // line and 3600 a second.
    skip = Round(r * double(SamplesPerLine * measured / 60) / HistoryRate) + LookAhead;
    if (LPM == 0)
        LPM = measured;
    WriteDebugLog(1, "Phase detected, period = " + FloatToFixedWidth(5, 2, period) + ", " +
                         IntToFixedWidth(measured, 3) + " LPM");
    WriteDebugLog(1, "  Initial phase count = " + IntToFixedWidth(p1, 4) + ", Corrected count = " +
                         IntToFixedWidth(skip, 4));
    return true;
}

bool TFaxControl::PhasingFound()
{
    int skip = 0;
    if (!DetectPhasing(skip))
        return false;
    // Carried out by the next DecodeOneLine, which reduces it modulo the line width.
    pendingSkip_ = skip;
    if (IOC == 0)
        IOC = 576;
    State = ShowPhaseBars ? fsRunning : fsPhased;
    if (AutoAlign)
        AlignActive = true;
    return true;
}

// Looks for a bright-to-dark edge near the line start and shifts area_ so that it lands on index
// 0. Returns false, with nothing moved, when no edge is in reach.
bool TFaxControl::AlignLine()
{
    const int n = Round(SamplesPerLine * 30 / 1800.0);
    const int m = Round(SamplesPerLine * 20 / 1800.0);
    // Before the first lock the edge may be anywhere within 199 samples; afterwards a narrow
    // search keeps dark picture detail from being taken for the bar.
    const int reach = aligned_ ? 20 : 200;
    const quint8* line = LineStart();
    auto matches = [&](int pos) {
        if (pos - n < -FaxLookBehind || pos + m >= LineCapacity())
            return false;
        for (int i = pos - n; i < pos; ++i)
            if (line[i] < thresholdLevel_)
                return false;
        for (int i = pos; i <= pos + m; ++i)
            if (line[i] > thresholdLevel_)
                return false;
        return true;
    };
    int pos = 0;
    bool found = false;
    // Searches outward from 0, so the nearest edge wins, and the right-hand one on a tie.
    for (int step = 0; step < reach && !found; ++step) {
        if (matches(step)) {
            pos = step;
            found = true;
        } else if (step > 0 && matches(-step)) {
            pos = -step;
            found = true;
        }
    }
    if (!found)
        return false;
    if (aligned_) {
        // Once locked, the offset is smoothed and at most one sample is corrected per line. A
        // steady offset of 5 adds 0.25 a line: the fifth line reaches 1.25, shifts by 1 and keeps
        // 0.25.
        skewAccumulator_ += pos / 20.0;
        if (std::abs(skewAccumulator_) > 1) {
            pos = skewAccumulator_ > 0 ? 1 : -1;
            skewAccumulator_ -= pos;
        } else {
            pos = 0;
        }
    }
    quint8* area = area_.data();
    // Leaves room for the offset, so neither end of the move runs past area_.
    const int span = std::min(FaxLookBehind + SamplesPerLine + lineFill_, int(area_.size()) - std::abs(pos));
    if (pos > 0)
        std::memmove(area, area + pos, size_t(span));
    else if (pos < 0)
        std::memmove(area - pos, area, size_t(span));
    // A shift to the left uses up look-ahead and one to the right adds to it; the next Fill reads
    // correspondingly more or less.
    lineFill_ -= pos;
    if (std::abs(pos) > 1)
        WriteDebugLog(2, "Fax line realigned by " + IntToFixedWidth(pos, 6).trimmed() + " pixels, relock= 0");
    double whole = 0;
    const double fraction = std::modf(skewAccumulator_, &whole);
    TrackTotal = std::trunc(TrackTotal) + pos + fraction;
    return true;
}

void TFaxControl::PictureStart()
{
    StartedEvent = true;
    StartToneTime = ProgramNow();
    Receiving = true;
    LineCount = LinesSinceStart = LinesDecoded = 0;
    aligned_ = false;
    skewAccumulator_ = 0;
}

void TFaxControl::StepState()
{
    // Tone stamps ahead of now: the clock was set back since; the waits count from here.
    const TDateTime now = ProgramNow();
    StartToneTime = std::min(StartToneTime, now);
    StopToneTime = std::min(StopToneTime, now);
    switch (State) {
    case fsIdle:
        // Restored on idle lines before detection, since StartToneHeard and DetectPhasing fill in
        // values that were automatic.
        LPM = lpmSetting_;
        IOC = iocSetting_;
        StopToneLevel = 0;
        if (StartToneHeard()) {
            WriteDebugLog(1, "PTC Start tone detected (" + FloatToFixedWidth(4, 1, StartToneLevel).trimmed() +
                                 "), IOC=" + QByteArray::number(IOC));
            PictureStart();
            State = fsStarting;
        } else {
            // Picks up a transmission whose start tone was not heard. PhasingFound has already set
            // State, and PictureStart leaves it alone.
            if (PhasingFound()) {
                WriteDebugLog(1, "Phasing detected, fax started, IOC=" + QByteArray::number(IOC));
                PictureStart();
            }
        }
        // DetectPhasing counts idle calls too; clearing here gives fsPhasing its full 100 lines.
        phaseSearchCount_ = 0;
        break;
    case fsStarting:
        if (StartToneHeard())
            StartToneTime = ProgramNow();
        else if (SecondsSince(StartToneTime) > 2)
            State = fsPhasing;
        break;
    case fsPhasing:
        StartToneLevel = 0;
        if (phaseSearchCount_ >= 100) {
            WriteDebugLog(1, QByteArrayLiteral("Phase search timed out after 100 lines"));
            phaseSearchCount_ = 0;
            if (manualStart_ || !PhasingRequired) {
                State = fsRunning;
            } else {
                State = fsIdle;
                ResetHistory();
                AlignActive = false;
            }
        } else {
            PhasingFound();
        }
        break;
    case fsPhased:
        // Restarts the picture at row 0 on phasing lines, so the bars do not take up rows.
        if (!ShowPhaseBars) {
            LinesDecoded = 0;
            LineCount = 0;
        }
        // Phasing lines are almost wholly dark; the first line less than 75% dark is taken as
        // picture.
        if (DarkFraction(LineStart(), SamplesPerLine) < 0.75)
            State = fsRunning;
        break;
    case fsRunning:
        // The lock has to be gained within the first 20 running lines; once gained, tracking goes
        // on for the rest of the picture.
        if (AutoAlign && AlignActive && (LinesSinceStart < 20 || aligned_) && AlignLine())
            aligned_ = true;
        ++LinesSinceStart;
        if (StopToneHeard()) {
            StopToneTime = ProgramNow();
            StoppedEvent = true;
            WriteDebugLog(1, "PTC-II Stop tone detected: " + FloatToFixedWidth(4, 1, StopToneLevel).trimmed());
            State = fsStopping;
        }
        break;
    case fsStopping:
        if (StopToneHeard())
            StopToneTime = ProgramNow();
        // Waits until the tone has been gone for 2 seconds, then clears the history so that its
        // remains cannot influence the next detection.
        if (SecondsSince(StopToneTime) > 2) {
            Receiving = false;
            manualStart_ = false;
            State = fsIdle;
            ResetHistory();
            AlignActive = false;
            StoppedEvent = true;
        }
        break;
    default:
        WriteDebugLog(0, "Bad FaxState Code = " + QByteArray::number(State));
        break;
    }
}

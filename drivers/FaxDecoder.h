#pragma once
// TFaxControl: the weather-fax line decoder. Turns the grey-level samples a modem delivers in fax
// mode (one byte a sample, 0 black .. 255 white, read from the driver's raw-data queue) into
// picture lines: it hears the start and stop tones, measures the lines per minute from the
// phasing pulses, cuts the stream into lines of SamplesPerLine samples, keeps each line aligned on
// the black bar at the left edge and queues raw line blocks for a scope.
//
// Threads: main thread only (the fax window's tick). The driver's raw-data queue is thread-safe on
// its side; this object takes no lock. It owns its buffers; the driver is not owned.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

class TDecoder;

// Decoder states (the window shows FaxStateName).
enum TFaxState : int {
    fsOff = 0,
    fsIdle = 1,
    fsStarting = 2,
    fsPhasing = 3,
    fsPhased = 4,
    fsRunning = 5,
    fsStopping = 6,
};

QByteArray FaxStateName(int state);  // "Fax off", "Idle", ... ; "???" outside 0..6

inline constexpr int FaxHistorySize = 9000;
inline constexpr int FaxFftSize = 2048;
inline constexpr int FaxLookBehind = 200;

class TFaxControl
{
public:
    TFaxControl();

    // --- Set by the owner -------------------------------------------------------------------
    TDecoder* Decoder = nullptr;
    double Threshold = 0.5;       // dark/bright threshold, fraction of full scale
    float Skew = 0;               // samples per line by which the input rate is corrected
    bool PhasingRequired = false; // a picture without phasing is abandoned after the search
    bool ShowPhaseBars = false;   // phasing lines stay in the picture
    bool AutoAlign = false;
    bool ScopeEnabled = false;
    bool AlignActive = false;
    int LinesSinceStart = 0;
    int PendingCorrection = 0;    // manual shift in samples, applied at the next decoding step
    QByteArray PendingInput;      // samples taken ahead of the driver's (a replayed capture)

    // --- Read by the owner (some also cleared or set by it) --------------------------------
    int SamplesPerLine = 1800;
    int LPM = 0;  // 60, 90, 120; 0 automatic
    int IOC = 0;  // 576, 288; 0 automatic
    int SampleRate = 0;
    int LineRate = 0;
    int HistoryRate = 0;
    int State = fsOff;
    bool Receiving = false;
    bool StartedEvent = false;
    bool StoppedEvent = false;
    int LineCount = 0;
    int LinesDecoded = 0;
    double TrackTotal = 0;
    double NoiseMeasure = 0;
    double QualityMeasure = 0;
    double GreyMeasure = 0;
    double StartToneLevel = 0;
    double StopToneLevel = 0;
    TDateTime StartToneTime = 0;
    TDateTime StopToneTime = 0;

    // --- Operations --------------------------------------------------------------------------
    // The owner's choices; LPM and IOC return to them whenever the decoder is idle, so a value
    // measured on one picture (0, automatic) does not stay for the next.
    void SetLPM(int lpm) { LPM = lpmSetting_ = lpm; }
    void SetIOC(int ioc) { IOC = iocSetting_ = ioc; }
    // Rates and line width from the driver's port and stream kind; State becomes Idle.
    void InitReception();
    void ForceStart();
    void ForceStop();
    // Decodes what is available, then hands the oldest waiting line and its row in the picture.
    bool NextImageLine(QByteArray& line, int& row);
    // Decodes what is available, then hands the oldest raw line block for the scope.
    bool NextScopeBlock(QByteArray& block);

    // --- Exposed for tests -------------------------------------------------------------------
    void ResetHistory();
    int HistoryFill() const { return historyFill_; }
    int PendingSkip() const { return pendingSkip_; }
    int WaitingLines() const { return int(lines_.size()); }

private:
    void Decode();
    bool DecodeOneLine();
    bool Fill(int count, int index, bool store);
    bool TakeInput(int need, QByteArray& samples);
    void ComputeMeasures();
    void StepState();
    void PictureStart();
    bool DetectTone(int frequency);
    bool StartToneHeard();
    bool StopToneHeard();
    bool DetectPhasing(int& skip);
    bool AlignLine();
    bool PhasingFound();  // DetectPhasing, its skip, and the move to Phased or Running
    double DarkFraction(const quint8* data, int n) const;
    quint8 HistoryAt(int age) const;  // 0 the oldest sample held
    quint8* LineStart() { return area_.data() + FaxLookBehind; }
    int LineCapacity() const { return int(area_.size()) - FaxLookBehind; }  // from the line start

    int lpmSetting_ = 0;
    int iocSetting_ = 0;
    int pendingSkip_ = 0;
    int phaseSearchCount_ = 0;
    bool manualStart_ = false;
    bool aligned_ = false;
    double skewAccumulator_ = 0;
    double outPerIn_ = 0;
    double historyPerIn_ = 0;
    double fillResidue_ = 0;
    int thresholdLevel_ = 128;
    int lineFill_ = FaxLookBehind;

    std::vector<quint8> history_ = std::vector<quint8>(FaxHistorySize, 255);
    int historyWrite_ = 0;
    int historyFill_ = 0;
    std::vector<quint8> area_;  // look-behind, line, look-ahead and room for a shift
    QByteArrayList lines_;
    QByteArrayList scopeBlocks_;
    std::vector<double> fftRe_, fftIm_;
};

#pragma once

// Rules of the audio amplitude tool: scroll bar set-up, the FSK/PSK Track coupling, the Auto Set
// search against the radio's power meter, and Apply's settings.

#include <QByteArray>

#include <functional>

class TIniFile2;

struct TAmplitudeScroll {
    int Min = 0;
    int Max = 0;
    int LargeStep = 0;
    int SmallStep = 0;
    int Position = 0;
};
// Large step max / 10, small step that / 10 (integer division).
TAmplitudeScroll AmplitudeScrollSetup(int minimum, int maximum, int position);
// The small step after a move: the larger of 1 and 1 % of the position (halves to even).
int AmplitudeSmallStep(int position);
int TrackedPsk(int fsk);  // fsk x 1.333
int TrackedFsk(int psk);  // psk / 1.333

// The two levels with the Track coupling; a moved scroll bar calls FskChanged / PskChanged. The
// hooks stand for the window's scroll bars and the driver; a scroll bar moved by a hook echoes
// back into its handler, which the moving flags keep from bouncing.
class TAmplitudeLevels
{
public:
    std::function<void(int)> SendFsk, SendPsk;          // the driver's SetFSKAmplitude / SetPSKAmplitude
    std::function<void(int)> MoveFskScroll, MovePskScroll;  // default: calls the handler directly

    bool Shown = false;
    bool Track = true;
    bool LevelsChanged = false;

    void FskChanged(int position);
    void PskChanged(int position);
    int Fsk() const { return fsk_; }
    int Psk() const { return psk_; }
    int FskSmallStep() const { return fskSmallStep_; }
    int PskSmallStep() const { return pskSmallStep_; }

private:
    int fsk_ = 0, psk_ = 0;
    int fskSmallStep_ = 1, pskSmallStep_ = 1;
    bool fskMoving_ = false, pskMoving_ = false;
};

// Radios whose power meter Auto Set reads against a fixed target.
enum class TAutosetGroup { None, A, B, C };
TAutosetGroup AutosetGroupFor(const QByteArray& radioType, const QByteArray& icomAddress);
double AutosetTarget(TAutosetGroup group);  // 7.55, 5.75, 5.25; 0 for None
// low + (target - trunc(target)) x (high - low), halves to even.
int AutosetInterpolate(double target, int high, int low);

// The Auto Set search. ReadPower returns a reading (0 or more) or -1 when none came. SetFsk
// returns the level actually taken (the scroll bar keeps its range); the search goes on from it.
struct TAutosetHooks {
    std::function<double()> ReadPower;
    std::function<int(int)> SetFsk;
    std::function<void(int)> SleepMs;
    std::function<bool()> StopRequested;
};
struct TAutosetResult {
    bool Found = false;
    int Fsk = 0;
    int Psk = 0;
};
// Caps on the raise/lower and search steps so missing readings cannot run forever.
inline constexpr int AutosetMaxSteps = 200;
// Starts from fsk; fullScale is the meter's full scale (group None aims at half of it).
TAutosetResult RunAutoset(TAutosetGroup group, double fullScale, int fsk, const TAutosetHooks& hooks);

// Apply: the modem type's " FSK Amplitude"/" PSK Amplitude" keys of "Hardware" written, or removed
// when equal to the radio type's default; "Track Amplitudes" written.
void ApplyAmplitudeSettings(TIniFile2& ini, const QByteArray& modemType, const QByteArray& radioType, int fsk,
                            int psk, bool track);

inline constexpr char AmplitudeInterferenceQuestion[] =
    "Have you checked this frequency carefully to make sure there no interference?";
// The interference question: yes at once with "Levels No Ask"; ask(ticked) returns the answer and
// reports whether the don't-ask-again box was ticked, which is then stored.
bool AmplitudeMayTransmit(TIniFile2& ini, const std::function<bool(bool& dontAskAgain)>& ask);
// "test test test de " + own call in lower case + CR.
QByteArray AmplitudeTestLine(const QByteArray& ownCall);

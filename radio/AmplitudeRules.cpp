/*
 * Works out the FSK and PSK audio levels of a radio: how one follows the other, how a level is
 * searched for against the power meter, and how the result is stored. A scroll bar move enters
 * TAmplitudeLevels, which sends the level and moves the other one by a fixed ratio. RunAutoset
 * works apart from that class and takes its target from the group it is given. Windows, driver and
 * meter are reached through callbacks, each of which may be empty.
 */
#include "AmplitudeRules.h"

#include "DebugLog.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "RadioControl.h"

#include <algorithm>
#include <cmath>

namespace {

const QByteArray Hardware = QByteArrayLiteral("Hardware");

int Round(double value)
{
    return int(RoundHalfEven(value));
}

}  // namespace

TAmplitudeScroll AmplitudeScrollSetup(int minimum, int maximum, int position)
{
    TAmplitudeScroll s;
    s.Min = minimum;
    s.Max = maximum;
    s.LargeStep = maximum / 10;
    s.SmallStep = s.LargeStep / 10;
    s.Position = position;
    return s;
}

int AmplitudeSmallStep(int position)
{
    // A position of 40 gives 0.4, which rounds to 0 and is raised to 1, so the step cannot vanish.
    return std::max(1, Round(position * 0.01));
}

int TrackedPsk(int fsk)
{
    // 100 gives 133.3, so 133; TrackedFsk turns 133 back into 99.8, so 100.
    return Round(fsk * 1.333);
}

int TrackedFsk(int psk)
{
    return Round(psk / 1.333);
}

void TAmplitudeLevels::FskChanged(int position)
{
    // Until Shown is set a move is dropped: nothing is stored, sent or marked as changed.
    if (!Shown)
        return;
    // Must be set before the PSK level is moved: PskChanged then stores and sends its level but
    // does not move FSK again.
    fskMoving_ = true;
    fsk_ = position;
    if (SendFsk)
        SendFsk(position);
    fskSmallStep_ = AmplitudeSmallStep(position);
    if (Track && !pskMoving_) {
        const int psk = TrackedPsk(position);
        if (MovePskScroll)
            MovePskScroll(psk);
        else
            PskChanged(psk);
    }
    LevelsChanged = true;
    fskMoving_ = false;
}

void TAmplitudeLevels::PskChanged(int position)
{
    if (!Shown)
        return;
    // Without the flag, rounding would shift the level just chosen: PSK 2 gives FSK 1.5004, so 2,
    // and that gives 2.666, so PSK 3.
    pskMoving_ = true;
    psk_ = position;
    if (SendPsk)
        SendPsk(position);
    pskSmallStep_ = AmplitudeSmallStep(position);
    if (Track && !fskMoving_) {
        const int fsk = TrackedFsk(position);
        if (MoveFskScroll)
            MoveFskScroll(fsk);
        else
            FskChanged(fsk);
    }
    LevelsChanged = true;
    pskMoving_ = false;
}

TAutosetGroup AutosetGroupFor(const QByteArray& radioType, const QByteArray& icomAddress)
{
    if (radioType == "Icom-NMEA") {
        const int address = StrToIntDefault(icomAddress.trimmed(), -1);
        if (address >= 1 && address <= 3)
            return TAutosetGroup::A;
        if (address == 8)
            return TAutosetGroup::C;
        if (address == 20)
            return TAutosetGroup::B;
        return TAutosetGroup::None;
    }
    if (radioType == "Icom-M803" || radioType == "Icom-803")
        return TAutosetGroup::B;
    if (radioType == "Icom-M802" || radioType == "Icom-M801e" || radioType == "Icom-802")
        return TAutosetGroup::C;
    if (radioType == "Icom-M710" || radioType == "Icom-M710RT" || radioType == "Icom-M700pro" ||
        radioType == "Icom-710")
        return TAutosetGroup::A;
    return TAutosetGroup::None;
}

double AutosetTarget(TAutosetGroup group)
{
    switch (group) {
    case TAutosetGroup::A:
        return 7.55;
    case TAutosetGroup::B:
        return 5.75;
    case TAutosetGroup::C:
        return 5.25;
    case TAutosetGroup::None:
        break;
    }
    return 0;
}

int AutosetInterpolate(double target, int high, int low)
{
    const double b = std::trunc(target);
    // Target 7.55 with high 120 and low 100 gives 0.55 x 20 = 11, so 111.
    return Round((target - b) * (high - low)) + low;
}

TAutosetResult RunAutoset(TAutosetGroup group, double fullScale, int fsk, const TAutosetHooks& hooks)
{
    TAutosetResult result;
    auto stopped = [&] { return hooks.StopRequested && hooks.StopRequested(); };
    auto sleep = [&](int ms) {
        if (hooks.SleepMs)
            hooks.SleepMs(ms);
    };
    // Without a ReadPower hook each reading counts as missing, which ends the search with Found
    // false.
    auto read = [&] { return hooks.ReadPower ? hooks.ReadPower() : -1.0; };
    auto set = [&](int level) {
        fsk = hooks.SetFsk ? hooks.SetFsk(level) : level;
    };
    if (group != TAutosetGroup::None) {
        const double t = AutosetTarget(group);
        const int b = int(std::trunc(t));
        // Raise until the meter shows b + 1; a missing reading or a stop ends the search.
        bool failed = false;
        int steps = 0;
        // Group A has b = 7, so the level rises by 10 % a step until the reading rounds to 8. A
        // missing reading of -1 lies below b + 1 too, so it enters the loop and is caught there.
        // The step cap also ends a search whose level is held at the top of its range.
        for (double r = read(); Round(r) < b + 1; r = read()) {
            if (r < 0 || stopped() || ++steps > AutosetMaxSteps) {
                failed = true;
                break;
            }
            set(Round(fsk * 1.1));
            sleep(500);
        }
        int high = fsk;
        steps = 0;
        // Comes down by 1 % a step until the reading rounds below b. high ends as the last level
        // that still read b + 1 or more and low as the first that read below b, which gives the
        // two points to interpolate between.
        while (!failed) {
            set(Round(fsk * 0.99));
            sleep(500);
            const double r = read();
            if (r < 0 || stopped() || ++steps > AutosetMaxSteps) {
                failed = true;
                break;
            }
            if (Round(r) >= b + 1)
                high = fsk;
            if (Round(r) < b)
                break;
        }
        if (!failed) {
            const int low = fsk;
            set(AutosetInterpolate(t, high, low));
            WriteDebugLog(10, QByteArrayLiteral("Autoset: FSKA low=") + QByteArray::number(low) +
                                  QByteArrayLiteral(", FSK high=") + QByteArray::number(high) +
                                  QByteArrayLiteral(", interpolated=") + QByteArray::number(fsk));
            result.Found = true;
        }
    } else if (fullScale > 0) {
        const int step = fsk / 2;
        for (int steps = 0; step >= 1 && !stopped() && steps < AutosetMaxSteps; ++steps) {
            sleep(500);
            read();  // the first reading after a change is dropped
            double sum = 0;
            int count = 0;
            for (int i = 0; i < 4; ++i) {
                const double r = read();
                if (r < 0) {
                    // With no reading at all the average becomes -1 and ends the search; a gap
                    // after one or more readings just averages those that came.
                    if (count == 0)
                        sum = r, count = 1;
                    break;
                }
                sum += r;
                ++count;
            }
            const double average = count ? sum / count : -1;
            if (stopped() || average < 0)
                break;
            const double ratio = average / fullScale;
            const int old = fsk;
            // Within 1 % of half scale: with a full scale of 100, an average of 50.4 is off by
            // 0.008 and is accepted, while 51 is off by 0.02 and is not.
            if (std::fabs(0.5 - ratio) / 0.5 < 0.01) {
                result.Found = true;
                break;
            }
            set(ratio >= 0.5 ? fsk - step : fsk + step);
            WriteDebugLog(10, QByteArrayLiteral("Autoset: power=") + FloatToTextTrimmed(2, average) +
                                  QByteArrayLiteral(", old fsk=") + QByteArray::number(old) +
                                  QByteArrayLiteral(", new fsk=") + QByteArray::number(fsk) +
                                  QByteArrayLiteral(", new step=") + QByteArray::number(step));
        }
    }
    // After a failed or stopped search this is the last level taken, which may differ from the
    // starting one.
    result.Fsk = fsk;
    result.Psk = TrackedPsk(fsk);
    return result;
}

void ApplyAmplitudeSettings(TIniFile2& ini, const QByteArray& modemType, const QByteArray& radioType, int fsk,
                            int psk, bool track)
{
    const struct {
        QByteArray Key;
        int Value;
        QByteArray Default;
    } items[] = {{modemType + QByteArrayLiteral(" FSK Amplitude"), fsk, DefaultFSKAmplitude(radioType)},
                 {modemType + QByteArrayLiteral(" PSK Amplitude"), psk, DefaultPSKAmplitude(radioType)}};
    for (const auto& item : items) {
        // The comparison is on text: a default written as 080 differs from 80, so the key would be
        // written.
        if (QByteArray::number(item.Value) != item.Default.trimmed())
            ini.WriteString(Hardware, item.Key, QByteArray::number(item.Value));
        else
            ini.RemoveKey(Hardware, item.Key);
    }
    ini.WriteBool(Hardware, QByteArrayLiteral("Track Amplitudes"), track);
}

bool AmplitudeMayTransmit(TIniFile2& ini, const std::function<bool(bool& dontAskAgain)>& ask)
{
    if (ini.ReadBool(Hardware, QByteArrayLiteral("Levels No Ask"), false))
        return true;
    bool dontAsk = false;
    const bool yes = ask && ask(dontAsk);
    if (dontAsk)
        ini.WriteBool(Hardware, QByteArrayLiteral("Levels No Ask"), true);
    return yes;
}

QByteArray AmplitudeTestLine(const QByteArray& ownCall)
{
    return QByteArrayLiteral("test test test de ") + ownCall.toLower() + '\r';
}

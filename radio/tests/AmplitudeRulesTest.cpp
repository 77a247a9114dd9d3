#include "AmplitudeRules.h"
#include "IniFile2.h"
#include "RadioControl.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

TEST(AmplitudeRules, ScrollSetupAndSteps)
{
    const TAmplitudeScroll s = AmplitudeScrollSetup(20, 2000, 600);  // a PTC-IIe
    EXPECT_EQ(s.Min, 20);
    EXPECT_EQ(s.Max, 2000);
    EXPECT_EQ(s.LargeStep, 200);
    EXPECT_EQ(s.SmallStep, 20);
    EXPECT_EQ(AmplitudeSmallStep(50), 1);
    EXPECT_EQ(AmplitudeSmallStep(250), 2);  // 2.5 to even
    EXPECT_EQ(AmplitudeSmallStep(350), 4);
}

TEST(AmplitudeRules, TrackCouplingWithoutEcho)
{
    TAmplitudeLevels levels;
    QList<int> fskSent, pskSent;
    levels.SendFsk = [&](int v) { fskSent << v; };
    levels.SendPsk = [&](int v) { pskSent << v; };
    levels.FskChanged(500);  // before Show: ignored
    EXPECT_TRUE(fskSent.isEmpty());
    levels.Shown = true;

    levels.FskChanged(600);
    EXPECT_EQ(levels.Psk(), 800);
    EXPECT_EQ(fskSent, QList<int>{600});
    EXPECT_EQ(pskSent, QList<int>{800});
    EXPECT_TRUE(levels.LevelsChanged);

    fskSent.clear();
    pskSent.clear();
    levels.PskChanged(800);
    EXPECT_EQ(levels.Fsk(), 600);
    EXPECT_EQ(fskSent, QList<int>{600});
    EXPECT_EQ(pskSent, QList<int>{800});

    levels.Track = false;
    fskSent.clear();
    levels.PskChanged(900);
    EXPECT_TRUE(fskSent.isEmpty());
    EXPECT_EQ(levels.Fsk(), 600);
}

TEST(AmplitudeRules, AutosetGroupsAndInterpolation)
{
    struct Case {
        const char* Type;
        const char* Address;
        TAutosetGroup Group;
    } cases[] = {{"Icom-NMEA", "01", TAutosetGroup::A}, {"Icom-NMEA", "3", TAutosetGroup::A},
                 {"Icom-NMEA", "08", TAutosetGroup::C}, {"Icom-NMEA", "20", TAutosetGroup::B},
                 {"Icom-NMEA", "4", TAutosetGroup::None}, {"Icom-M803", "", TAutosetGroup::B},
                 {"Icom-M801e", "", TAutosetGroup::C}, {"Icom-M710RT", "", TAutosetGroup::A},
                 {"Kenwood", "", TAutosetGroup::None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Type);
        EXPECT_EQ(AutosetGroupFor(c.Type, c.Address), c.Group);
    }
    EXPECT_EQ(AutosetInterpolate(7.55, 520, 500), 511);
    EXPECT_EQ(AutosetInterpolate(5.25, 510, 500), 502);  // 2.5 goes to the even 2
}

namespace {

// A meter that reads level x gain, clipped at full scale; the level keeps the scroll bar's range.
struct FakeMeter {
    double Gain;
    double Full;
    int Fsk = 0;
    int Reads = 0;
    bool Fail = false;
    int MaxFsk = 2000;
    TAutosetHooks Hooks()
    {
        TAutosetHooks h;
        h.ReadPower = [this] {
            ++Reads;
            return Fail ? -1.0 : std::min(Full, Fsk * Gain);
        };
        h.SetFsk = [this](int v) { return Fsk = std::clamp(v, 20, MaxFsk); };
        return h;
    }
};

}  // namespace

TEST(AmplitudeRules, AutosetGroupSearchEndsBetweenHighAndLow)
{
    FakeMeter meter{0.016, 10};
    meter.Fsk = 300;
    const TAutosetResult r = RunAutoset(TAutosetGroup::A, 255, meter.Fsk, meter.Hooks());
    EXPECT_TRUE(r.Found);
    // The meter shows 8 (b + 1) from about 470 up and 6 below about 406: the level lands between.
    EXPECT_GT(r.Fsk, 406);
    EXPECT_LT(r.Fsk, 480);
    EXPECT_EQ(r.Psk, TrackedPsk(r.Fsk));
    EXPECT_EQ(meter.Fsk, r.Fsk);
}

TEST(AmplitudeRules, AutosetHalfScaleSearchAndMissingReadings)
{
    FakeMeter meter{0.01, 8};  // half scale (4) at 400
    meter.Fsk = 200;
    TAutosetResult r = RunAutoset(TAutosetGroup::None, 8, meter.Fsk, meter.Hooks());
    EXPECT_TRUE(r.Found);
    EXPECT_NEAR(r.Fsk, 400, 4);

    // Readings that never come end both searches at once instead of raising without end.
    for (TAutosetGroup g : {TAutosetGroup::A, TAutosetGroup::None}) {
        FakeMeter dead{0.01, 8};
        dead.Fail = true;
        r = RunAutoset(g, 8, 300, dead.Hooks());
        EXPECT_FALSE(r.Found);
        EXPECT_EQ(r.Fsk, 300);
        EXPECT_LT(dead.Reads, 5);
    }
    // A meter that never reaches the target stops at the step cap, with the level at the top of
    // its range: raised past it, the level went on growing out of the bar's sight until it
    // overflowed, and the PSK level was then set from that.
    FakeMeter weak{0.0, 255};
    weak.Fsk = 300;
    r = RunAutoset(TAutosetGroup::B, 255, 300, weak.Hooks());
    EXPECT_FALSE(r.Found);
    EXPECT_LE(weak.Reads, AutosetMaxSteps + 2);
    EXPECT_EQ(r.Fsk, weak.MaxFsk);
    EXPECT_EQ(r.Psk, TrackedPsk(weak.MaxFsk));
}

TEST(AmplitudeRules, ApplyWritesOrRemovesKeysAndAsksOnce)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.filePath(QStringLiteral("common.ini")).toUtf8());
    const QByteArray def = DefaultFSKAmplitude("Kenwood");
    ini.WriteString("Hardware", "PTC-IIe FSK Amplitude", "123");
    ApplyAmplitudeSettings(ini, "PTC-IIe", "Kenwood", def.toInt(), 901, false);
    EXPECT_EQ(ini.ReadString("Hardware", "PTC-IIe FSK Amplitude", "none"), QByteArray("none"));
    EXPECT_EQ(ini.ReadString("Hardware", "PTC-IIe PSK Amplitude", ""), QByteArray("901"));
    EXPECT_FALSE(ini.ReadBool("Hardware", "Track Amplitudes", true));

    int asked = 0;
    EXPECT_FALSE(AmplitudeMayTransmit(ini, [&](bool& box) { ++asked; box = false; return false; }));
    EXPECT_TRUE(AmplitudeMayTransmit(ini, [&](bool& box) { ++asked; box = true; return true; }));
    EXPECT_TRUE(AmplitudeMayTransmit(ini, [&](bool&) { ++asked; return false; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(AmplitudeTestLine("W1AW"), QByteArray("test test test de w1aw\r"));
}

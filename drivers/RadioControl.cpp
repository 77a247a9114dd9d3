/*
 * Holds the one installed creator of transceiver control objects and answers questions about radio
 * types from two fixed lists. InstallRadioControlCreator has to run before CreateRadioControl can
 * return an object; until then the result is null.
 */
#include "RadioControl.h"

#include "ItemLists.h"
#include "TextUtils.h"

namespace {

TRadioControlCreator& Creator()
{
    // Built at the first call, so it exists whichever caller comes first.
    static TRadioControlCreator creator;
    return creator;
}

constexpr char MarineIcomRadios[] =
    "Icom-NMEA,Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802,Icom-710";

// A comma-separated group of radio types that share the same default levels, kept as setting text.
struct TAmplitudeDefaults {
    const char* radios;
    const char* fsk;
    const char* psk;
};

constexpr TAmplitudeDefaults AmplitudeDefaults[] = {
    {"Icom-M803", "900", "1200"},
    {"Icom-M802,Icom-M710,Icom-M700pro,Icom-M710RT,Icom-NMEA,Icom-710,Icom-802", "250", "330"},
    {"Icom-M801e", "1200", "1600"},
    {"Icom-CIV", "330", "440"},
    {"Furuno-1503", "330", "440"},
    {"SEA-235", "1200", "1600"},
};

const TAmplitudeDefaults* AmplitudeDefaultsOf(const QByteArray& radioType)
{
    // The first row naming the type wins; null sends both callers to their own defaults, "330" and
    // "440".
    for (const TAmplitudeDefaults& entry : AmplitudeDefaults) {
        if (IsInList(radioType, QByteArray(entry.radios), ','))
            return &entry;
    }
    return nullptr;
}

}  // namespace

bool TRadioControl::IsIcomMarineRadio() const
{
    return (ControlMode == 1 || ControlMode == 2) && IsInList(RadioType, QByteArray(MarineIcomRadios), ',');
}

void InstallRadioControlCreator(TRadioControlCreator creator)
{
    Creator() = std::move(creator);
}

std::unique_ptr<TRadioControl> CreateRadioControl()
{
    return Creator() ? Creator()() : nullptr;
}

QByteArray DefaultFSKAmplitude(const QByteArray& radioType)
{
    const TAmplitudeDefaults* entry = AmplitudeDefaultsOf(radioType);
    return QByteArray(entry ? entry->fsk : "330");
}

QByteArray DefaultPSKAmplitude(const QByteArray& radioType)
{
    const TAmplitudeDefaults* entry = AmplitudeDefaultsOf(radioType);
    return QByteArray(entry ? entry->psk : "440");
}

#include "TerminalGps.h"

#include "Decoder.h"
#include "NmeaFields.h"
#include "NmeaReader.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionSettings.h"
#include "RadioControlThread.h"
#include "TerminalCore.h"

namespace {

constexpr double kGpsSecond = 1.0 / 86400;

}  // namespace

TNmeaFix::TNmeaFix() : Latitude(NoValue), Longitude(NoValue), Speed(NoValue), Course(NoValue) {}

TTerminalGps::TTerminalGps(TTerminalCore& core) : core_(core) {}

void TTerminalGps::Install()
{
    core_.Hooks.ReadGpsInput = [this] { ReadGpsInput(); };
}

bool TTerminalGps::GpsOk() const
{
    return LastFixTime > 0 && ProgramNow() - LastFixTime < 60 * kGpsSecond;
}

bool TTerminalGps::TakeSentence(const QByteArray& text, TNmeaFix& fix)
{
    QByteArray sentence = text.left(text.indexOf('\r') < 0 ? text.size() : text.indexOf('\r'));
    if (!sentence.startsWith('$') || !CheckNmeaChecksum(sentence))
        return false;
    const qsizetype star = sentence.lastIndexOf('*');
    if (star >= 0 && star == sentence.size() - 3)
        sentence.truncate(star);
    const QByteArrayList f = sentence.split(',');
    const QByteArray type = f.value(0).mid(3);
    // A field with a sign, minutes of 60 or more, a position off the globe or a missing
    // hemisphere gives no value rather than a position somewhere else.
    auto position = [&](int at, double& latitude, double& longitude) {
        latitude = NmeaFieldDegrees(f.value(at), f.value(at + 1), true);
        longitude = NmeaFieldDegrees(f.value(at + 2), f.value(at + 3), false);
    };
    if (type == "RMC") {
        fix.Time = NmeaTimeDateToDateTime(f.value(1), f.value(9));
        if (fix.Time == 0)
            fix.Time = ProgramNow();
        if (f.value(2) != "A")
            return false;
        position(3, fix.Latitude, fix.Longitude);
        fix.Speed = ParseNmeaFloat(f.value(7));
        fix.Course = ParseNmeaFloat(f.value(8));
        RmcSeen = true;
        return true;
    }
    // A GGA of fix quality 0 and a GLL of status V hold no fix, whatever position they repeat.
    if ((type == "GGA" || type == "GLP" || type == "GXP") && !RmcSeen) {
        if (type == "GGA" && f.value(6) == "0")
            return false;
        fix.Time = NmeaTimeDateToDateTime(f.value(1));
        if (fix.Time == 0)
            fix.Time = ProgramNow();
        position(2, fix.Latitude, fix.Longitude);
        GgaSeen = true;
        return true;
    }
    if (type == "GLL" && !RmcSeen && !GgaSeen) {
        if (f.value(6) == "V")
            return false;
        fix.Time = f.size() > 5 && !IsNoValue(ParseNmeaFloat(f.value(5))) ? NmeaTimeDateToDateTime(f.value(5)) : ProgramNow();
        position(1, fix.Latitude, fix.Longitude);
        return true;
    }
    return false;
}

void TTerminalGps::ReadGpsInput()
{
    TDecoder* modem = core_.Decoder;
    if (!modem || (DataInputOpen && DataInputOpen()))
        return;
    // Every tick: another user of the modem's GPS (the data input window) switches the input off
    // when it lets go, and so does the driver when it leaves a mode.
    modem->SetNMEAInput(true);
    // The modem's GPS first, then the sentences a marine radio sent among its replies.
    TRadioControlThread* radio = core_.Trx();
    const bool fromModem = modem->HasNMEAInput();
    if (!fromModem && !(radio && radio->RadioPositionSentences.Count() > 0))
        return;
    TNmeaFix fix;
    QByteArray sentence;
    while (modem->NMEAQueue.TakeFirst(sentence))
        TakeSentence(sentence, fix);
    while (radio && radio->RadioPositionSentences.TakeFirst(sentence))
        TakeSentence(sentence, fix);
    if (fix.Time == 0 || IsNoValue(fix.Latitude) || IsNoValue(fix.Longitude))
        return;
    LastFixTime = fix.Time;
    CurrentPositionTime = fix.Time;
    CurrentLatitude = fix.Latitude;
    CurrentLongitude = fix.Longitude;
    CurrentCourse = fix.Course;
    CurrentSpeed = fix.Speed;
    if (FixStored)
        FixStored();
}

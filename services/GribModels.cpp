/*
 * Answers questions about forecast models from text tables compiled into the program. The lines
 * are copied into three lists; the getters look up a model's line, cut out one semicolon field
 * and, for the two hour fields, expand its ranges into a plain comma list. The numeric getters
 * build on these by cutting out a comma field and converting it. Readers reach the lists through
 * LoadedTables, which fills them on first use. ExpandRangeList and CompressRangeList convert
 * between the long and short forms of an hour list and need no table.
 */
#include "GribModels.h"

#include "DebugLog.h"
#include "DelimitedFields.h"
#include "NumberText.h"
#include "StringList.h"
#include "TextUtils.h"

#include <algorithm>
#include <mutex>

namespace {

// Adjacent literals join into one line, so the comma after a model's last literal is what
// separates it from the next model. Fields are found by position: the NDFD lines stop after the
// sixth, so their default parameters read as empty.
const char* const kModelLines[] = {
    "GFS=80s,80n,000e,000w;0.25,0.25;1,1;0,1..24,27..192,198..240,252..384;24,48,72;"
    "MSLP,PRMSL,WIND,GUST,HGT500,SFCTMP,TMP500,TMP850,WAVES,DIRPW,PERPW,RAIN,REFC,CAPE,CLOUDS,LFTX;"
    "MSLP,WIND",
    "FV3GFS=80s,80n,000e,000w;0.25,0.25;1,1;0,3..180,192..240,252..384;24,48,72;"
    "MSLP,PRMSL,WIND,GUST,HGT500,SFCTMP,TMP500,TMP850,WAVES,DIRPW,PERPW,RAIN,REFC,CAPE,CLOUDS,LFTX;"
    "MSLP,WIND",
    "NAVGEM=80s,80n,000e,000w;0.5,0.5;1,1;0,3..96,102..144;24,48,72;MSLP,WIND,HGT500,SFCTMP;MSLP,WIND",
    "ww3wna=00n,50n,098w,030w;0.333,0.25;1,1;0,3..180;24,48,72;"
    "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW;WIND,HTSGW,WVDIR,WVPER",
    "ww3enp=05n,60n,170w,077w;0.333,0.25;1,1;0,3..180;24,48,72;"
    "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW;WIND,HTSGW,WVDIR,WVPER",
    "ww3akw=45n,75n,159w,124w;0.333,0.50;1,1;0,3..180;24,48,72;"
    "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW;WIND,HTSGW,WVDIR,WVPER",
    "ww3med=29n,66n,015w,045e;0.20,0.20;1,1;0,3..180;24,48,72;"
    "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW;WIND,HTSGW,WVDIR,WVPER",
    "WW3=80s,80n,000e,000w;1,1.25;1,1;0,3..180;24,48,72;"
    "WIND,HTSGW,WVDIR,WVHGT,WVPER,SWDIR,SWELL,SWPER,DIRPW,PERPW,DIRSW,PERSW;WIND,HTSGW,WVDIR,WVPER",
    "ICON=80s,80n,000e,000w;0.125,0.125;1,1;0,3..180;24,48,72;WIND,MSLP,HGT500,GUST,SFCTMP,AIRTMP;WIND,MSLP",
    "ICON-eu=29.5n,70.5n,023.5w,045.0e;0.0625,0.0625;1,1;0,0,3..120;24,48,72;"
    "WIND,MSLP,HGT500,GUST,SFCTMP,AIRTMP;WIND,MSLP",
    "RTOFS=80s,80n,000e,000w;0.08333,0.08333;1,1;0,3..72,78..192;24,48,72;CUR,WTMP,ICE,ICETHK;CUR,WTMP",
    "RTOFS-ice=80s,80n,000e,000w;0.08333,0.08333;1,1;0,24..96;0,24,48,72;ICE,ICETHK;ICE,ICETHK",
    "NAM=20n,60n,160w,040w;0.10,0.10;0.5,0.5;0,1..84;12,24,36,48;"
    "WIND,MSLP,GUST,HGT500,TMP500,AIRTMP,SFCTMP,APCP;WIND,MSLP",
    "COAMPS-nepac=34n,64n,172w,118w;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "COAMPS-socal=22n,43n,128w,109w;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "COAMPS-eqam=12s,32.5n,122w,058w;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "COAMPS-watl=20n,55n,093w,055w;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "COAMPS-euro=29n,66n,015w,040e;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "COAMPS=80s,80n,000e,000w;0.2,0.2;1,1;0,6..72;24,48,72;WIND,MSLP;WIND,MSLP",
    "HRRR=20n,55n,135w,060w;0.025,0.025;0.25,0.25;0,1..36;3,6,9,12;"
    "WIND,MSLP,GUST,SFCTMP,AIRTMP,TMP500,RAIN,REFC,CAPE,LFTX;WIND",
    "OSCAR=80s,80n,000e,000w;0.3333,0.3333;1,1;0;0;CUR;CUR",
    "NDFD=80s,80n,000e,000w;0.125,0.125;1,1;0,3..72,78..144;24,48,72;WIND,WAVES",
    "NDFD-n=30n,49n,133w,064w;0.125,0.125;1,1;0,3..72,78..144;24,48,72;WIND,WAVES",
    "NDFD-m=03n,30n,140w,010w;0.125,0.125;1,1;0,3..72,78..144;24,48,72;WIND,WAVES",
    "NDFD-s=20s,03n,120w,070w;0.125,0.125;1,1;0,3..72,78..144;24,48,72;WIND,WAVES",
    "NDFD-h=18n,24n,162w,153w;0.125,0.125;1,1;0,3..72,78..144;24,48,72;WIND,WAVES",
    "ECMWF=80s,80n,000e,000w;0.5,0.5;1,1;0,24..240;24,48,72;MSLP,HGT500,TMP850,WIND850;MSLP,HGT500",
};

// The members are themselves names for the model lookup, which finds WW3enp under ww3enp because
// letter case does not count. WW3 is both a group and a member of that group.
const char* const kGroupLines[] = {
    "COAMPS=COAMPS-nepac,COAMPS-socal,COAMPS-eqam,COAMPS-watl,COAMPS-euro",
    "WW3=WW3enp,WW3wna,WW3akw,WW3med,WW3",
    "NDFD=NDFD-n,NDFD-m,NDFD-s,NDFD-h",
};

const char* const kDescriptionLines[] = {
    "GFS=Global Forecast System, NOAA's global model",
    "NAVGEM=US Navy Global Environmental Model",
    "WW3=Wave Watch III, NOAA's global wave model",
    "NDFD=US NWS forecaster- generated forecast data (EPac + WAtl)",
    "NAM=NOAA's Meso-scale forecast (North Americas + Cont-US)",
    "COAMPS=US Navy Meso-scale forecast (NoAm + Europe)",
    "HRRR=High-Res Rapid-Refresh US weather forecast",
    "RTOFS=Real-Time Ocean Forecast System (global current forecasts)",
    "RTOFS-ICE=Real-Time Ocean Forecast System Ice Forecast",
    "OSCAR=Ocean Surface Current Analysis (global average current)",
    "FV3GFS=NOAA's next-generation GFS model (Finite-Volume cubed)",
    "ICON=DWD's (German Met) Global Forecast Model",
    "ECMWF=European Global FOrecast Model-- WMO \"Essential\" data ONLY",
};

// Each name here has a line of its own in kModelLines; a name without one would give empty fields.
const char* const kModelBoxNames[] = {"GFS", "WW3",  "ICON", "NAVGEM", "COAMPS", "NAM",
                                      "HRRR", "NDFD", "RTOFS", "OSCAR", "ECMWF"};

struct ModelTables {
    TStringList models, groups, descriptions;
};

ModelTables& Tables()
{
    // A function-local static is built on the first call, so even a lookup made during static
    // initialisation finds constructed lists.
    static ModelTables tables;
    return tables;
}

// Taking the array by reference deduces N, so a line added to a table is picked up without a
// separate count.
template <size_t N>
void Fill(TStringList& list, const char* const (&lines)[N])
{
    list.Clear();
    for (const char* line : lines)
        list.Add(QByteArray(line));
}

void FillTables()
{
    ModelTables& t = Tables();
    Fill(t.models, kModelLines);
    Fill(t.groups, kGroupLines);
    Fill(t.descriptions, kDescriptionLines);
}

const ModelTables& LoadedTables()
{
    static std::once_flag once;
    // Threads that arrive during the first fill wait here until it is done.
    std::call_once(once, [] {
        if (Tables().models.IsEmpty())
            FillTables();
    });
    return Tables();
}

QByteArray ModelField(const QByteArray& model, int n)
{
    return GetDelimitedField(LoadedTables().models.GetValue(model), n, ';');
}

double CommaFieldNumber(const QByteArray& text, int n)
{
    return StrToFloatDefault(TrimBlanks(GetDelimitedField(text, n, ',')), false, 0);
}

int HourItem(const QByteArray& hours, int n, int defaultValue)
{
    return StrToIntDefault(TrimBlanks(GetDelimitedField(hours, n, ',')), defaultValue);
}

// A whole number of 0 or more, else -1.
int HourValue(const QByteArray& item)
{
    const int value = StrToIntDefault(TrimBlanks(item), -1);
    return value >= 0 ? value : -1;
}

} // namespace

void LoadGribModels()
{
    // The once flag is used up before the refill, so a later lookup cannot start another fill.
    // FillTables takes no lock and empties the lists first, which is why no other thread may be
    // reading yet.
    LoadedTables();
    FillTables();
}

const TStringList& GribModelList()
{
    return LoadedTables().models;
}

const TStringList& GribGroupList()
{
    return LoadedTables().groups;
}

const TStringList& GribDescriptionList()
{
    return LoadedTables().descriptions;
}

QByteArrayList GribModelBoxNames()
{
    QByteArrayList names;
    for (const char* name : kModelBoxNames)
        names.append(QByteArray(name));
    return names;
}

QByteArray GetModelArea(const QByteArray& model) { return ModelField(model, 1); }
QByteArray GetModelResolution(const QByteArray& model) { return ModelField(model, 2); }
QByteArray GetModelSnapStep(const QByteArray& model) { return ModelField(model, 3); }
// The table holds the hours in range form, and they are expanded on every call: GFS's 0,1..24,27
// comes out as 0,1,2 and so on up to 24, then 27.
QByteArray GetModelHours(const QByteArray& model) { return ExpandRangeList(ModelField(model, 4)); }
QByteArray GetModelDefaultHours(const QByteArray& model) { return ExpandRangeList(ModelField(model, 5)); }
QByteArray GetModelParameters(const QByteArray& model) { return ModelField(model, 6); }
QByteArray GetModelDefaultParameters(const QByteArray& model) { return ModelField(model, 7); }

QByteArray GetModelGroup(const QByteArray& model)
{
    return LoadedTables().groups.GetValue(model);
}

double GetModelResolutionLat(const QByteArray& model) { return CommaFieldNumber(GetModelResolution(model), 1); }
double GetModelResolutionLon(const QByteArray& model) { return CommaFieldNumber(GetModelResolution(model), 2); }
double GetModelSnapLat(const QByteArray& model) { return CommaFieldNumber(GetModelSnapStep(model), 1); }
double GetModelSnapLon(const QByteArray& model) { return CommaFieldNumber(GetModelSnapStep(model), 2); }

QByteArray GetModelTimeStep(const QByteArray& model)
{
    const QByteArray hours = GetModelHours(model);
    // GFS offers 0,1 and gives 1; ECMWF offers 0,24 and gives 24; OSCAR offers 0 alone and gives
    // the default 3. The qint64 keeps the subtraction from overflowing.
    return QByteArray::number(qint64(HourItem(hours, 2, 3)) - HourItem(hours, 1, 0));
}

QByteArray GetModelMaxDays(const QByteArray& model)
{
    const QByteArray hours = GetModelHours(model);
    // Integer division drops a part of a day: NAM's 84 hours give 3, GFS's 384 give 16.
    return QByteArray::number(HourItem(hours, CountFields(hours, ','), 0) / 24);
}

QByteArray ExpandRangeList(const QByteArray& text)
{
    if (!text.contains(".."))
        return text;
    QByteArray rest = text;
    // The longest joint goes first: replacing ".." earlier would turn "...." into two bars and
    // leave a dot of "..." behind. The last two take away a comma next to the dots, so "3,..,12"
    // also becomes "3|12".
    for (const char* joint : {"....", "...", "..", ",|", "|,"})
        rest.replace(joint, "|");

    QByteArray result;
    int count = 0;
    // -1 stands for no usable number, so a step is not measured across a dropped item.
    qint64 previous = -1;
    qint64 step = -1;
    auto append = [&](qint64 hour) {
        if (!result.isEmpty())
            result += ',';
        result += QByteArray::number(hour);
        ++count;
    };

    // Read in place: copying the rest for every piece would make long texts take quadratic time.
    const auto restHoldsText = [&rest] {
        return std::any_of(rest.cbegin(), rest.cend(), [](char c) { return uchar(c) > 0x20 && uchar(c) != 0xA0; });
    };
    while (restHoldsText()) {
        QByteArray piece = NextToken(rest, QByteArrayLiteral("|"));
        while (!piece.isEmpty()) {
            const qint64 item = HourValue(NextToken(piece, QByteArrayLiteral(",")));
            if (item >= 0) {
                if (count >= MaxExpandedHours)
                    break;
                append(item);
            }
            if (previous >= 0 && item >= 0)
                step = item - previous;
            previous = item;
        }

        const auto stop = std::find_if(rest.cbegin(), rest.cend(), [](char c) { return c == ',' || c == '|'; });
        // The end of the range is only looked at here and stays in rest. For "0,3..12" the first
        // round appends 0 and 3 and finds step 3, the loop below fills in 6 and 9, and the next
        // round appends 12 as an ordinary item. A step of 0 or less would not get to the end, so
        // it fills nothing.
        const qint64 end = HourValue(rest.left(stop - rest.cbegin()));
        if (end > 0 && step > 0) {
            for (qint64 hour = previous + step; hour < end; hour += step) {
                if (count >= MaxExpandedHours)
                    break;
                append(hour);
            }
        }
        if (count >= MaxExpandedHours) {
            WriteDebugLog(2, QByteArrayLiteral("Forecast hour list cut at ")
                                 + QByteArray::number(MaxExpandedHours) + QByteArrayLiteral(" hours: ")
                                 + MakePrintable(text, 60));
            break;
        }
    }
    return result;
}

QByteArray CompressRangeList(const QByteArray& text)
{
    QList<qint64> hours;
    for (const QByteArray& item : text.split(',')) {
        const qint64 hour = HourValue(item);
        if (hour >= 0)
            hours.append(hour);
    }

    // Only a positive step makes a run: ExpandRangeList fills nothing for any other.
    auto insideRun = [&](qsizetype i) {
        // An hour can be left out when it continues the step of the two before it and the next
        // hour continues it too. In 0,3,6,9,12 that holds for 6 and 9; in 0,3,6 for none, as the
        // first two hours and the last are written in any case.
        if (i < 2 || i + 1 >= hours.size())
            return false;
        const qint64 step = hours[i] - hours[i - 1];
        return step > 0 && hours[i - 1] - hours[i - 2] == step && hours[i + 1] - hours[i] == step;
    };

    QByteArray result;
    for (qsizetype i = 0; i < hours.size(); ++i) {
        if (insideRun(i)) {
            // One ".." stands for the whole run, and the hour after it takes no comma:
            // 0,1,2,3,6,9,12 becomes 0,1..3,6..12.
            if (!result.endsWith(".."))
                result += "..";
            continue;
        }
        if (!result.isEmpty() && !result.endsWith(".."))
            result += ',';
        result += QByteArray::number(hours[i]);
    }
    return result;
}

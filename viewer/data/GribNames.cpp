/*
 * Translates between GRIB parameter numbers, abbreviations, units, GRIB2 triplets and ECMWF codes,
 * and turns record names into request words. Built-in text is parsed once, on the first lookup
 * that needs it, into one shared set of arrays and hashes that later lookups read. The alias part
 * alone can be replaced afterwards, through InitGribNameTables. Lookups read the set after the
 * mutex is released, so that call belongs before other threads ask for request words. The ECMWF
 * lookup stands apart: it scans a constant table of its own and needs no setup.
 */
#include "GribNames.h"

#include "FileIO.h"
#include "TextUtils.h"

#include <QByteArrayList>
#include <QHash>
#include <QMutex>

#include <array>

namespace {

// The number ends at the first blank and the rest is the name, which may hold blanks itself: "39 V
// VEL" is number 39, name "V VEL".
struct ParamEntry {
    const char* units;
    const char* list;  // "number name;number name;..."
};

// GRIB1 parameter table, grouped by units text (the conversions to display units go by it).
const ParamEntry kParamGroups[] = {
    {"Pa", "1 PRES;2 PRMSL;26 PRESA;55 VAPP;56 SAT D;128 MSLSA;129 MSLMA;130 MSLET"},
    {"Pa/s", "3 PTEND;39 V VEL"},
    {"", "4 ;127 IMG D;140 WXTR;141 CFRZR;142 CICEP;143 CSNOW"},
    {"M", "5 ICAHT"},
    {"m2/s2", "6 GP;37 MNTSF"},
    {"gpm", "7 HGT;27 GP A"},
    {"m", "8 DIST;9 HSTDV;20 VIS;66 SNO D;67 MIXHT;68 TTHDP;69 MTHD;70 MTH A;82 DSL M;83 SFC R;"
          "92 ICETK;100 HTSGW;102 WVHGT;105 SWELL"},
    {"Dobson", "10 TOZNE"},
    {"K", "11 TMP;12 VTMP;13 POT;14 EPOT;15 T MAX;16 T MIN;17 DPT;18 DEPR;24 PLI;25 TMP A;77 BLI;"
          "80 WTMP;85 TSOIL;118 BRTMP"},
    {"K/m", "19 LAPR"},
    {"-", "21 RDSP1;22 RDSP2;23 RDSP3;28 WVSP1;29 WVSP2;30 WVSP3"},
    {"deg true", "31 WDIR;47 DIR C;101 WVDIR;104 SWDIR;107 DIRPW;109 DIRSW"},
    {"deg. true", "93 DICED"},
    {"m/s", "32 WIND;33 U GRD;34 V GRD;40 DZDT;48 SP C;49 UOGRD;50 VOGRD;94 SICED;95 U ICE;96 V ICE;"
            "97 ICE G;180 GUST;190 U SCT;191 V SCT"},
    {"m2/s", "35 STRM;36 V POT"},
    {"/s", "38 SGCVV;41 ABS V;42 ABS D;43 REL V;44 REL D;45 VUCSH;46 VVCSH;98 ICE D;136 VW SH"},
    {"kg/kg", "51 SPF H;53 MIXR;88 SALTY"},
    {"Kg/kg", "153 CLWMR"},
    {"%", "52 R H;60 TSTM;71 T CDC;72 CDCON;73 L CDC;74 M CDC;75 H CDC;84 ALBDO;87 VEG"},
    {"kg/m2", "54 P WAT;57 EVP;58 C ICE;61 A PCP;62 NCPCP;63 ACPCP;65 WEASD;76 C WAT;78 SNO C;"
              "79 SNO L;86 SOIL M;90 WATR;99 SNO M"},
    {"kg/m2/s", "59 P RATE;64 SRWEQ"},
    {"fraction", "81 LAND;91 ICE C"},
    {"kg/m3", "89 DEN"},
    {"s", "103 WVPER;106 SWPER;108 PERPW;110 PERSW"},
    {"sec", "171 TSEC"},
    {"W/m2", "111 NSWRS;112 NLWRS;113 NSWRT;114 NLWRT;115 LWAVR;116 SWAVR;117 G RAD;121 LHTFL;"
             "122 SHTFL;123 BLYDP;200 EVCW"},
    {"W/srm2", "119 LWRAD;120 SWRAD"},
    {"N/m2", "124 U FLX;125 V FLX"},
    {"J", "126 WMIXE"},
    {"C", "131 LFTX;132 4LFTX"},
    {"J/Kg", "156 CON;157 CAPE"},
    {"dBZ", "212 REFC"},
};

// Keys are GRIB2 discipline, category and parameter number. Several keys may share a name (0.3.0,
// 0.3.1 and 0.3.198 all give PRMSL), so the map cannot be reversed. The literals join into one
// string: each line but the last must end in ";", or two entries would run together.
const char kGrib2Map[] =
    "0.3.1=PRMSL;0.3.0=PRMSL;0.3.198=PRMSL;0.3.192=MSLET;0.2.0=WDIR;0.2.1=WIND;0.2.2=U GRD;"
    "0.2.3=V GRD;0.2.22=GUST;0.0.0=TMP;0.0.6=DPT;0.3.5=HGT;0.1.8=A PCP;0.1.7=P RATE;0.1.3=P WAT;"
    "0.1.1=R H;0.2.8=V VEL;0.2.10=ABS V;0.7.10=LFTX;0.7.11=4LFTX;0.7.192=LFTX;0.7.193=4LFTX;"
    "0.7.6=CAPE;0.6.1=T CDC;0.14.192=O3MR;0.16.196=REFC;10.2.0=ICE C;0.19.217=HAZARDS;"
    "10.0.3=HTSGW;10.0.4=WVDIR;10.0.5=WVHGT;10.0.6=WVPER;10.0.7=SWDIR;10.0.8=SWELL;10.0.9=SWPER;"
    "10.0.10=DIRPW;10.0.11=PERPW;10.0.12=DIRSW;10.0.13=PERSW;10.1.2=UOGRD;10.1.3=VOGRD;"
    "10.3.0=WTMP;10.3.1=DSL_M;10.4.3=SALTY;3.1.192=U SCT;3.1.193=V SCT;0.1.192=WXTR;"
    "0.191.194=TSEC;2.0.0=LAND";

// Built-in alias lines: request word, models, "=", record keys.
const char* const kAliasLines[] = {
    "WIND(GRIB,GFS*,FV3GFS,ECMWF*,ICON*,NAM,COAMPS,NAVGEM,NOGAPS,NDFD,HRRR*)=U_GRD/105.10,V_GRD/105.10",
    "WIND80(GFS*)=U_GRD/105.80,V_GRD/105.80",
    "MSLP(GRIB,GFS*,FV3GFS,ECMWF*,ICON*,NAM,COAMPS,NAVGEM)=PRMSL/102.0",
    "MSLP(NAM,HRRR*)=MSLET/102.0",
    "Air Temp(GFS*,ECMWF*,ICON*,NAM,COAMPS)=TMP/105.2",
    "Sfc Temp(GFS*,ICON*)=TMP/1.0",
    "RH(GFS*,ICON*,NAM)=R_H/105.2",
    "DPT(GFS*,ECMWF*,NAM)=DPT/105.2",
    "HGT850(GFS*)=HGT/100.850",
    "WIND850(GFS*)=U_GRD/100.850,V_GRD/100.850",
    "TMP850(GFS*)=TMP/100.850",
    "RH850(GFS*)=R_H/100.850",
    "HGT700(GFS*)=HGT/100.700",
    "WIND700(GFS*)=U_GRD/100.700,V_GRD/100.700",
    "HGT(GFS*,ECMWF*,ICON*)=HGT/100.500",
    "WIND500(GFS*)=U_GRD/100.500,V_GRD/100.500",
    "TMP500(GFS*)=TMP/100.500",
    "RH500(GFS*)=R_H/100.500",
    "HGT300(GFS*)=HGT/100.300",
    "WIND300(GFS*)=U_GRD/100.300,V_GRD/100.300",
    "TMP300(GFS*)=TMP/100.300",
    "HGT200(GFS*)=HGT/100.200",
    "MaxWind(GFS*)=U_GRD/6.0,V_GRD/6.0",
    "HGTMax(GFS*)=HGT/6.0",
    "TmpMAX(GFS*)=TMP/6.0",
    "Sct Wind(ASCAT)=U_SCT/1.0,V_SCT/1.0",
    "AbsV(GFS*)=ABS_V/100.500",
    "LI(GFS*)=LFTX/1.0",
    "4LFTX(GFS*)=4LFTX/1.0",
    "CAPE(GFS*,ECMWF*,ICON*,NAM)=CAPE/1.0",
    "PWAT(GFS*)=P_WAT/200.0",
    "Rain(GFS*,ECMWF*,ICON*,NAM,COAMPS)=P_RATE/1.0",
    "APCP(GFS*,NAM)=A_PCP/1.0",
    "REFC(GFS*,HRRR*)=REFC/200.0",
    "Clouds(GFS*,ECMWF*,ICON*)=T_CDC/200.0",
    "HTSGW(ww3,ww3euro,ww3med,ww3enp,ww3akw,ww3wna,GRIB,GFS*,FV3GFS,ECMWF*,ICON*,NDFD)=HTSGW/1.0",
    "WVDIR(ww3)=WVDIR/1.0",
    "WVHGT(ww3)=WVHGT/1.0",
    "WVPER(ww3)=WVPER/1.0",
    "SWDIR(ww3)=SWDIR/1.0",
    "SWELL(ww3)=SWELL/1.0",
    "SWPER(ww3)=SWPER/1.0",
    "DIRPW(ww3)=DIRPW/1.0",
    "PERPW(ww3)=PERPW/1.0",
    "DIRSW(ww3)=DIRSW/1.0",
    "PERSW(ww3)=PERSW/1.0",
    "WindSpd(NDFD)=WIND/1.0",
    "WindDir(NDFD)=WDIR/1.0",
    "Sfc Wind(NDFD)=U_GRD/1.0,V_GRD/1.0",
    "Gust(GFS*,ECMWF*,ICON*,NDFD)=GUST/1.0",
    "WXTR(NDFD)=WXTR/1.0",
    "TSEC/1.0(RTOFS)=TSEC/1.0",
    "Current(RTOFS,OSCAR)=UOGRD/1.0,VOGRD/1.0",
    "Water temp(RTOFS,GFS*)=WTMP/1.0",
    "Sea_Level_Dev(RTOFS)=DSL_M/1.0",
    "Salinity(RTOFS)=SALTY/1.0",
    "ICE(GFS*)=ICE_C/1.0",
    "ICETK(RTOFS)=ICETK/1.0",
    "LAND(GFS*)=LAND/1.0",
};

// Both arrays are indexed by GRIB1 number; an empty name marks a number without an abbreviation.
// After the first build only the aliases change.
struct Tables {
    std::array<QByteArray, 256> names;
    std::array<QByteArray, 256> units;
    QHash<QByteArray, int> numberByName;  // upper-case abbreviation
    QHash<QByteArray, QByteArray> grib2;
    QHash<QByteArray, QByteArray> aliases;  // upper-case key -> word
    bool built = false;
};

// Gives the set as it stands, perhaps still empty; lookups go through Ready, which fills it first.
Tables& TheTables()
{
    static Tables tables;
    return tables;
}

QMutex& TablesLock()
{
    static QMutex lock;
    return lock;
}

// Replaces all aliases; the caller holds TablesLock. Of the record keys after "=" only the first
// two count: the first leads to the request word, the second to "nil", so that a pair of
// components yields one word. "WIND(GRIB)=U_GRD/105.10,V_GRD/105.10" stores U_GRD/105.10 as WIND
// and V_GRD/105.10 as nil.
void BuildAliases(Tables& t, const QByteArrayList& lines)
{
    t.aliases.clear();
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray word = line.left(eq);
        // The model list is cut out and plays no part in the lookup; without a closing bracket
        // everything from "(" on goes.
        const int open = word.indexOf('(');
        if (open >= 0) {
            const int close = word.indexOf(')', open);
            word.remove(open, close < 0 ? word.size() - open : close - open + 1);
        }
        word = TrimBlanks(word);
        const QByteArrayList keys = line.mid(eq + 1).split(',');
        const QByteArray first = AsciiUpperText(TrimBlanks(keys.value(0)));
        // The earliest line for a first key wins, and a later one is dropped whole, its second key
        // included.
        if (first.isEmpty() || t.aliases.contains(first))
            continue;
        t.aliases.insert(first, word);
        if (keys.size() > 1) {
            const QByteArray second = AsciiUpperText(TrimBlanks(keys.at(1)));
            // A key that already leads to a word keeps it rather than being silenced as a second
            // component.
            if (!second.isEmpty() && !t.aliases.contains(second))
                t.aliases.insert(second, QByteArrayLiteral("nil"));
        }
    }
}

// Runs once, from Ready under the lock. Numbers index the arrays unchecked, so the parameter table
// must stay within 0 to 255.
void BuildFixed(Tables& t)
{
    for (const ParamEntry& group : kParamGroups) {
        for (const QByteArray& item : QByteArray(group.list).split(';')) {
            const int blank = item.indexOf(' ');
            const int number = item.left(blank).toInt();
            const QByteArray name = item.mid(blank + 1);
            t.names[number] = name;
            t.units[number] = group.units;
            // Number 4 has a blank name; entering it would make an empty name resolve to 4 instead
            // of 0.
            if (!name.isEmpty())
                t.numberByName.insert(AsciiUpperText(name), number);
        }
    }
    for (const QByteArray& item : QByteArray(kGrib2Map).split(';')) {
        const int eq = item.indexOf('=');
        if (!t.grib2.contains(item.left(eq)))
            t.grib2.insert(item.left(eq), item.mid(eq + 1));
    }
}

QByteArrayList BuiltInAliasLines()
{
    QByteArrayList lines;
    for (const char* line : kAliasLines)
        lines.append(QByteArray(line));
    return lines;
}

// Takes the lock on every call, so a thread that finds the set built also sees its full contents.
// The lock ends with the return, which suits the names, units and GRIB2 map because they never
// change again. QMutex is not recursive by default: calling this with TablesLock held would
// deadlock.
const Tables& Ready()
{
    Tables& t = TheTables();
    QMutexLocker locker(&TablesLock());
    if (!t.built) {
        BuildFixed(t);
        BuildAliases(t, BuiltInAliasLines());
        t.built = true;
    }
    return t;
}

// Drops the level part: "tmp/105.2" gives "TMP". Inner blanks stay, as the number table is keyed
// by names such as "U GRD".
QByteArray NamePart(const QByteArray& name)
{
    const int slash = name.indexOf('/');
    return AsciiUpperText(TrimBlanks(slash < 0 ? name : name.left(slash)));
}

}  // namespace

// The folder is joined to the file name as it is, so it must end in "/". One line with text is
// enough for the file to replace the built-in aliases entirely; nothing is merged. An empty folder
// name restores the built-in ones.
void InitGribNameTables(const QByteArray& aliasFolder)
{
    // Marks the set as built beforehand; otherwise the first lookup would build it later and
    // overwrite the file's aliases with the built-in ones.
    Ready();
    QByteArrayList lines;
    if (!aliasFolder.isEmpty())
        ReadFileToStrings(aliasFolder + "GribNameList.txt", &lines);
    bool any = false;
    for (const QByteArray& line : lines)
        any = any || !TrimBlanks(line).isEmpty();
    // Taken only now, after Ready has released it and the file has been read, so lookups do not
    // wait for the disk.
    QMutexLocker locker(&TablesLock());
    BuildAliases(TheTables(), any ? lines : BuiltInAliasLines());
}

// 0 means unknown; no table entry uses that number.
int GribNameToNumber(const QByteArray& name)
{
    return Ready().numberByName.value(NamePart(name), 0);
}

// Numbers out of range or without a name come back as decimal text, 4 as "4"; GribNameToNumber
// does not turn such text back into the number.
QByteArray GribNumberToName(int number)
{
    if (number >= 1 && number <= 255 && !Ready().names[number].isEmpty())
        return Ready().names[number];
    return QByteArray::number(number);
}

// An unknown name becomes number 0, which is out of range below and so gives empty units.
QByteArray GribNameToUnits(const QByteArray& name)
{
    return GribNumberToUnits(GribNameToNumber(name));
}

QByteArray GribNumberToUnits(int number)
{
    if (number < 1 || number > 255)
        return QByteArray();
    return Ready().units[number];
}

// The key must match exactly, as in "0.2.2" for U GRD; an unknown one gives an empty result.
QByteArray Grib2NameToAbbreviation(const QByteArray& key)
{
    return Ready().grib2.value(key);
}

// Keeps the order of the names and matches name and level together. "U GRD/105.10,V
// GRD/105.10,TMP/105.2" becomes "WIND,Air Temp" with the built-in aliases: the V component is nil
// and drops out, even when asked for alone. A name without an alias passes through with its case
// kept.
QByteArray GribNamesToRequestWords(const QByteArray& names)
{
    const Tables& t = Ready();
    QByteArrayList words;
    for (const QByteArray& item : names.split(',')) {
        QByteArray key = TrimBlanks(item);
        if (key.isEmpty())
            continue;
        // Alias keys are stored as written, so those in a file need underscores for inner blanks
        // to match here.
        key.replace(' ', '_');
        const auto found = t.aliases.constFind(AsciiUpperText(key));
        if (found == t.aliases.constEnd())
            words.append(key);
        else if (found.value() != "nil")
            words.append(found.value());
    }
    return words.join(',');
}

// Returns false and leaves out untouched for an unlisted pair. A level type and level of -1 mean
// that the entry fixes no level: 131 and 165 of table 128 both give number 33, but only 165 sets
// 105 and 10. The shift is reported, not applied: parameter 228 gives 61 with shift 3, so 0.005 m
// stands for 5 kg/m2.
bool GribEcmwfParam(int table, int param, TGribEcmwfParam& out)
{
    struct Entry {
        short table, param, number, levelType, level, shift;
    };
    // ECMWF number, table-2 number, level, and the power of ten from ECMWF units to table-2 units.
    static const Entry kEntries[] = {
        {128, 31, 91, -1, -1, 0},    {128, 34, 80, -1, -1, 0},    {128, 49, 180, 105, 10, 0},
        {128, 59, 157, -1, -1, 0},   {128, 129, 6, -1, -1, 0},    {128, 130, 11, -1, -1, 0},
        {128, 131, 33, -1, -1, 0},   {128, 132, 34, -1, -1, 0},   {128, 133, 51, -1, -1, 0},
        {128, 134, 1, -1, -1, 0},    {128, 135, 39, -1, -1, 0},   {128, 136, 54, -1, -1, 0},
        {128, 143, 63, -1, -1, 3},   {128, 151, 2, 102, 0, 0},    {128, 156, 7, -1, -1, 0},
        {128, 157, 52, -1, -1, 0},   {128, 164, 71, -1, -1, 2},   {128, 165, 33, 105, 10, 0},
        {128, 166, 34, 105, 10, 0},  {128, 167, 11, 105, 2, 0},   {128, 168, 17, 105, 2, 0},
        {128, 172, 81, -1, -1, 0},   {128, 186, 73, -1, -1, 2},   {128, 187, 74, -1, -1, 2},
        {128, 188, 75, -1, -1, 2},   {128, 201, 15, 105, 2, 0},   {128, 202, 16, 105, 2, 0},
        {128, 207, 32, 105, 10, 0},  {128, 228, 61, -1, -1, 3},   {140, 229, 100, -1, -1, 0},
        {140, 230, 107, -1, -1, 0},  {140, 232, 108, -1, -1, 0},  {140, 234, 102, -1, -1, 0},
        {140, 235, 101, -1, -1, 0},  {140, 236, 103, -1, -1, 0},  {140, 237, 105, -1, -1, 0},
        {140, 238, 104, -1, -1, 0},  {140, 239, 106, -1, -1, 0},
    };
    for (const Entry& e : kEntries) {
        if (e.table == table && e.param == param) {
            out.Number = e.number;
            out.LevelType = e.levelType;
            out.Level = e.level;
            out.DecimalShift = e.shift;
            return true;
        }
    }
    return false;
}

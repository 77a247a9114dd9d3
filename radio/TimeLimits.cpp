#include "TimeLimits.h"

#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

constexpr double kTimeLimitsMinutesPerDay = 1440;

struct TLimitFile
{
    QByteArray fileName;  // full path; empty when none is configured
    int field = 2;
    bool update = false;
};

bool UsesUserList(TSystemsEntry& system)
{
    return IsInList(TimeLimitColumn, TSystemsList::UserListFields(system), ',');
}

TLimitFile LimitFileOf(const TSystemsEntry& system)
{
    TLimitFile file;
    QByteArray name = DefaultTimeLimitsFile;
    if (UserIni) {
        name = UserIni->ReadString(TimeLimitsSection, "File Name", name);
        file.field = UserIni->ReadInteger(TimeLimitsSection, "Field", file.field);
        file.update = UserIni->ReadBool(TimeLimitsSection, "Update", file.update);
    }
    if (system.SystemIni) {
        name = system.SystemIni->ReadString(TimeLimitsSection, "FileName", name);
        file.field = system.SystemIni->ReadInteger(TimeLimitsSection, "Field", file.field);
        file.update = system.SystemIni->ReadBool(TimeLimitsSection, "Update", file.update);
    }
    name = TrimBlanks(name);
    if (!name.isEmpty())
        file.fileName = MakeAbsolutePath(name, UserRootPath);
    return file;
}

bool IsComment(const QByteArray& line)
{
    return line.startsWith(';');
}

char SeparatorOf(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines) {
        // A blank line (one left at the top by an editor) shows no separator.
        if (IsComment(line) || TrimBlanks(line).isEmpty())
            continue;
        if (line.contains('\t'))
            return '\t';
        return line.contains(';') ? ';' : ',';
    }
    return ',';
}

// The index of the first data line whose field 1 is the call sign; -1 when none.
int FindStationLine(const QByteArrayList& lines, const QByteArray& callsign, char separator)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (!IsComment(lines[i]) && TextEquals(TrimBlanks(GetDelimitedField(lines[i], 1, separator)), callsign))
            return i;
    }
    return -1;
}

// The stored allowance of the station in minutes; NoTimeLimit minutes for a record without a
// number. False when the station has no record (or the store cannot be read).
bool ReadAllowance(const QByteArray& call, TSystemsEntry& system, double& minutes)
{
    if (UsesUserList(system)) {
        const QByteArray value = TrimBlanks(TSystemsList::GetUserListValue(system, call, TimeLimitColumn));
        minutes = StrToFloatDefault(value, false, NoTimeLimit);
        return true;
    }
    const TLimitFile file = LimitFileOf(system);
    QByteArrayList lines;
    if (file.fileName.isEmpty() || file.field < 1 || !StoredFileExists(file.fileName, true) ||
        !ReadFileToStrings(file.fileName, &lines))
        return false;
    const char separator = SeparatorOf(lines);
    const int index = FindStationLine(lines, call, separator);
    if (index < 0)
        return false;
    minutes = StrToFloatDefault(TrimBlanks(GetDelimitedField(lines[index], file.field, separator)), false, NoTimeLimit);
    return true;
}

}  // namespace

double GetTimeLimit(const QByteArray& callsign, TSystemsEntry& system)
{
    double minutes = 0;
    if (!ReadAllowance(TrimBlanks(callsign), system, minutes))
        return NoTimeLimit;
    return minutes / kTimeLimitsMinutesPerDay;
}

void BookLinkTime(const QByteArray& callsign, TSystemsEntry& system, double span)
{
    double minutes = 0;
    // A station without a limit keeps it: its record is not turned into a balance that runs out.
    if (!ReadAllowance(TrimBlanks(callsign), system, minutes) || minutes == NoTimeLimit)
        return;
    UpdateTimeLimit(callsign, system, minutes / kTimeLimitsMinutesPerDay - span);
}

void UpdateTimeLimit(const QByteArray& callsign, TSystemsEntry& system, double remaining)
{
    const QByteArray call = TrimBlanks(callsign);
    QByteArray minutes = TrimBlanks(FloatToFixedWidth(8, 2, remaining * kTimeLimitsMinutesPerDay));
    // Too wide for the column (an allowance of years): the whole number, not the overflow stars,
    // which would read back as no number at all.
    if (minutes.startsWith('*'))
        minutes = FloatToTextDecimals(2, remaining * kTimeLimitsMinutesPerDay);
    if (UsesUserList(system)) {
        TSystemsList::SetUserListValue(system, call, TimeLimitColumn, minutes);
        return;
    }
    const TLimitFile file = LimitFileOf(system);
    if (!file.update || file.fileName.isEmpty() || file.field < 1 || !StoredFileExists(file.fileName, true))
        return;
    QByteArrayList lines;
    if (!ReadFileToStrings(file.fileName, &lines)) {
        WriteDebugLog(2, "Time limits: cannot read " + file.fileName);
        return;
    }
    const char separator = SeparatorOf(lines);
    const int index = FindStationLine(lines, call, separator);
    if (index < 0)
        return;
    SetDelimitedField(minutes, lines[index], file.field, separator);
    // Written back in the form it is stored in, comment lines kept.
    QByteArray stored = file.fileName;
    const bool encrypted = ResolveEncryptedFileName(stored);
    if (!WriteStringsToFile(file.fileName, lines, encrypted))
        WriteDebugLog(2, "Time limits: cannot write " + file.fileName);
}

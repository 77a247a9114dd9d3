/*
 * Turns a timetable file into the stations to call or stand by for now. LoadAutocallSchedule
 * parses the lines, places each time window around the present and merges the open ones into List,
 * where an entry is matched by station and keeps its tries from load to load. PickNextAutocall
 * then chooses a due call, or standby when none is due, and leaves its slot in CurrentIndex for
 * CurrentEntry. Load first: without a list there is nothing to pick. Slot numbers are held between
 * calls, so removing an entry empties its slot and moves no other.
 */
#include "AutocallSchedule.h"

#include <algorithm>
#include <cmath>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "PostingLists.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "SystemsList.h"
#include "TextUtils.h"

TAutocallSchedule AutocallSchedule;

namespace {

constexpr double kMinute = 1.0 / 1440;
constexpr double kHour = 1.0 / 24;
constexpr double kHalfSecond = 0.5 / 86400;
constexpr int kFieldCount = 5;

// A line whose fourth field is no known word parses well but stays Inert, and the loader passes
// over it.
enum class TLineKind { Inert, Standby, Autocall };

struct TScheduleLine
{
    double startTime = 0;
    double endTime = 0;
    QByteArray frequencies;
    TLineKind kind = TLineKind::Inert;
    QByteArray station;
    QByteArrayList items;  // key=value
};

bool IsTimeText(const QByteArray& text)
{
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != ':' && c != '.')
            return false;
    }
    return digit;
}

// Reads one time field; false when it is not a time of day (24:00 allowed). Minutes or seconds
// past 59 ("06:75", "0690") make no time.
bool ReadTime(const QByteArray& text, double& value)
{
    if (!IsTimeText(text))
        return false;
    QByteArray parts = text;
    // The colon goes into a copy made for the range check, so that 0690 is seen as 06:90 and
    // refused. ParseTimeOfDay gets the text as written.
    if (!parts.contains(':') && !parts.contains('.') && parts.size() == 4)
        parts.insert(2, ':');
    parts.replace('.', ':');
    const QByteArrayList fields = parts.split(':');
    for (qsizetype i = 1; i < fields.size(); ++i) {
        if (fields[i].toInt() > 59)
            return false;
    }
    value = ParseTimeOfDay(text);
    return value >= 0 && value <= 1;
}

// Parses a trimmed, non-comment line. `last` holds each field's last given value (ditto marks).
bool ParseScheduleLine(QByteArray text, const QByteArray& productName, QByteArray (&last)[kFieldCount],
                       TScheduleLine& line, QByteArray& error)
{
    // Joins a frequency list into one token before the split at blanks. One pass turns two blanks
    // after a comma into one, hence the loop.
    while (text.contains(", "))
        text.replace(", ", ",");
    text.replace('\t', ' ');
    QByteArrayList tokens;
    for (const QByteArray& token : text.split(' ')) {
        if (!token.isEmpty())
            tokens.append(token);
    }
    // Fields 1..n with ditto marks resolved; fields 3 to 5 upper-cased.
    auto field = [&](int index, QByteArray& value) {
        if (index >= tokens.size()) {
            error = "field " + QByteArray::number(index + 1) + " missing";
            return false;
        }
        value = tokens[index];
        if (value == "\"") {
            if (last[index].isEmpty()) {
                error = "ditto mark in field " + QByteArray::number(index + 1) + " without an earlier value";
                return false;
            }
            value = last[index];
        }
        if (index >= 2)
            value = AsciiUpperText(value);
        // Kept as soon as the field is read, so a line refused later, say for its times, still
        // supplies values for ditto marks below it.
        last[index] = value;
        return true;
    };
    QByteArray start, end, kind;
    if (!field(0, start) || !field(1, end) || !field(2, line.frequencies) || !field(3, kind))
        return false;
    if (!ReadTime(start, line.startTime) || !ReadTime(end, line.endTime)) {
        error = "unreadable time";
        return false;
    }
    int next = 4;
    if (kind == "STANDBY" || (!productName.isEmpty() && TextEquals(kind, productName))) {
        line.kind = TLineKind::Standby;
        // Each standby line gets this one name, so FindStation leads them all to a single entry.
        line.station = StandbyStationName;
    } else if (kind == "AUTOCALL") {
        line.kind = TLineKind::Autocall;
        if (!field(4, line.station))
            return false;
        next = 5;
    }
    for (int i = next; i < tokens.size(); ++i)
        line.items.append(tokens[i]);
    return true;
}

int ItemValue(const QByteArray& text)
{
    return StrToIntDefault(TrimBlanks(text), 0);
}

void ApplyItems(const QByteArrayList& items, TAutocallListEntry& entry)
{
    // Items apply in order, so a later one wins; those without "=" and unknown keys are passed
    // over. A value that is no number counts as 0, which Power raises to 1. Interval=10 is stored
    // as 10/1440 of a day, Inhibit=2 as 2/24.
    for (const QByteArray& item : items) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = TrimBlanks(item.left(equals));
        const int value = ItemValue(item.mid(equals + 1));
        if (TextEquals(key, "Interval") || TextEquals(key, "Retry"))
            entry.RetryInterval = value * kMinute;
        else if (TextEquals(key, "Inhibit"))
            entry.Inhibit = value * kHour;
        else if (TextEquals(key, "MaxTries"))
            entry.MaxTries = value;
        else if (TextEquals(key, "Power"))
            entry.PowerPercent = std::clamp(value, 1, 100);
        else if (TextEquals(key, "Defer"))
            entry.DeferLimit = value;
        else if (TextEquals(key, "Call"))
            entry.CallValue = value;
    }
}

int CountListItems(const QByteArray& list)
{
    int count = 0;
    for (const QByteArray& item : list.split(',')) {
        if (!TrimBlanks(item).isEmpty())
            ++count;
    }
    return count;
}

// The slot of the last entry for the station (any case); -1 when none.
int FindStation(const TAutocallList& list, const QByteArray& station)
{
    int found = -1;
    for (int i = 0; i < list.SlotCount(); ++i) {
        const TAutocallListEntry* entry = list.GetEntry(i);
        if (entry && TextEquals(entry->Station, station))
            found = i;
    }
    return found;
}

// The end of the minute in which the time lies.
TDateTime EndOfMinute(TDateTime time)
{
    return (std::floor(time * 1440 + 1e-9) + 1) / 1440;
}

}  // namespace

// --- Entries and the list ---------------------------------------------------------------------

bool TAutocallListEntry::IsStandby() const
{
    return TextEquals(Station, StandbyStationName);
}

TAutocallList::TAutocallList()
{
    slots_.resize(1);
}

TAutocallListEntry* TAutocallList::GetEntry(int index) const
{
    if (index < 0 || index >= SlotCount())
        return nullptr;
    // The list keeps ownership. The entry stays in place when slots_ grows, but the pointer is
    // dead once SetEntry replaces the entry.
    return slots_[size_t(index)].get();
}

void TAutocallList::SetEntry(int index, std::unique_ptr<TAutocallListEntry> entry)
{
    if (index < 0 || index >= SlotCount())
        return;
    slots_[size_t(index)] = std::move(entry);
}

int TAutocallList::CountEntries() const
{
    return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot != nullptr; }));
}

int TAutocallList::NewEntry()
{
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) {
            slots_[i] = std::make_unique<TAutocallListEntry>();
            return int(i);
        }
    }
    slots_.push_back(std::make_unique<TAutocallListEntry>());
    return SlotCount() - 1;
}

void TAutocallList::TrimTrailingSlots()
{
    // Gaps in the middle stay: closing them would shift the slots that CurrentIndex and LastIndex
    // refer to.
    while (slots_.size() >= 2 && !slots_.back())
        slots_.pop_back();
}

// --- The schedule -----------------------------------------------------------------------------

bool TAutocallSchedule::MailWaitingFor(const QByteArray& station) const
{
    if (Context.MailWaiting)
        return Context.MailWaiting(station);
    return CollectPostedMessages({}, station, {}, {}, false, false, nullptr) > 0;
}

// Reads the file again when its date changed, the minute of the last load has passed, the clock
// went back or no list exists; otherwise the list is left as it is. The two flags are applied in
// that reload alone, so a change to them may show only once the minute is over.
bool TAutocallSchedule::LoadAutocallSchedule(bool standbyEnabled, bool autocallEnabled)
{
    const TDateTime now = ProgramNow();
    const TDateTime fileTime = GetStoredFileDate(TimerFile, true);
    // A last load ahead of now: the clock was set back since, and the windows are those of the new time.
    if (fileTime != FileTime || now > EndOfMinute(LastLoad) || now < LastLoad || !List) {
        LastLoad = now;
        QByteArrayList lines;
        if (!TimerFile.isEmpty() && StoredFileExists(TimerFile, true) && !ReadFileToStrings(TimerFile, &lines))
            WriteDebugLog(2, "Autocall: cannot read " + TimerFile);
        NextEvent = AutocallFarFuture;
        NextStart = AutocallFarFuture;
        if (!List)
            List = std::make_unique<TAutocallList>();
        // Mark and sweep: lines with an open window set Seen again, and the loop after the lines
        // handles the entries left unmarked.
        for (int i = 0; i < List->SlotCount(); ++i) {
            if (TAutocallListEntry* entry = List->GetEntry(i))
                entry->Seen = false;
        }

        const TDateTime today = std::floor(now);
        QByteArray last[kFieldCount];
        int lineNumber = 0;
        for (const QByteArray& raw : lines) {
            ++lineNumber;
            const QByteArray text = TrimBlanks(raw);
            if (text.isEmpty() || text.startsWith(';'))
                continue;
            TScheduleLine line;
            QByteArray error;
            if (!ParseScheduleLine(text, Context.ProductName, last, line, error)) {
                WriteDebugLog(2, "Autocall: line " + QByteArray::number(lineNumber) + " skipped (" + error + "): " + text);
                continue;
            }
            if ((line.kind == TLineKind::Standby && !standbyEnabled) ||
                (line.kind == TLineKind::Autocall && !autocallEnabled) || line.kind == TLineKind::Inert)
                continue;

            const TDateTime t = now;
            TDateTime start = today + line.startTime;
            TDateTime end = today + line.endTime;
            // An end at or before the start lies on the next day, so 22:00 to 02:00 lasts four
            // hours and equal times a whole day.
            if (end <= start)
                end += 1;
            // A window that runs past midnight may have begun yesterday.
            if (start - 1 <= t && t <= end - 1) {
                // At 01:00 a window from 22:00 to 02:00 first stands at the coming night; moved
                // back a day it covers the present.
                start -= 1;
                end -= 1;
            } else if (t > end) {
                start += 1;
                end += 1;
            }
            // Done before closed windows are passed over, so that their coming start counts as
            // well. NextEvent takes ends too, NextStart starts alone.
            if (start >= t) {
                NextEvent = std::min(NextEvent, start);
                NextStart = std::min(NextStart, start);
            }
            if (end >= t)
                NextEvent = std::min(NextEvent, end);
            if (!(start <= t && t <= end))
                continue;

            int index = FindStation(*List, line.station);
            if (index < 0)
                index = List->NewEntry();
            TAutocallListEntry& entry = *List->GetEntry(index);
            if (line.kind == TLineKind::Standby && entry.Seen) {
                // Open standby lines add up: 08:00 to 12:00 and 10:00 to 14:00 become 08:00 to
                // 14:00 with both frequency lists. A second open autocall line for one station
                // instead replaces the window and frequencies of the first.
                entry.StartTime = std::min(entry.StartTime, start);
                entry.EndTime = std::max(entry.EndTime, end);
                entry.Frequencies = JoinScanLists(entry.Frequencies, line.frequencies);
            } else {
                // The window that follows the one the entry was made for (a line from 12:00 after
                // one to 12:00, a whole-day line at midnight): a new occurrence books its calls
                // afresh, or a call done or out of tries before would never be made again.
                if (!entry.Seen && entry.EndTime > 0 && start >= entry.EndTime - kHalfSecond) {
                    // Half a second of slack lets a start equal to the old end pass despite
                    // rounding. Within the same window the start lies well before the stored end,
                    // so a reload keeps the tries and the booked call.
                    entry.FrequencyIndex = 0;
                    entry.FrequenciesTried = 0;
                    entry.Tries = 0;
                    entry.NextCallTime = 0;
                    entry.Done = false;
                }
                entry.StartTime = start;
                entry.EndTime = end;
                entry.Frequencies = line.frequencies;
            }
            // Defaults are set on each load before ApplyItems, so an item removed from the file
            // loses its effect. Five frequencies allow five tries, one or two still three.
            entry.RetryInterval = 5 * kMinute;
            entry.MaxTries = std::max(3, CountListItems(entry.Frequencies));
            entry.Station = line.station;
            entry.Inhibit = 0;
            entry.PowerPercent = 100;
            entry.DeferLimit = 0;
            entry.CallValue = 0;
            entry.Seen = true;
            ApplyItems(line.items, entry);
            // A NextCallTime of 0 means no call is booked yet. A recent connect puts the call off
            // until the inhibit time has run out, unless mail is waiting. This reads Inhibit, so
            // it must follow ApplyItems.
            if (entry.NextCallTime == 0 && !MailWaitingFor(entry.Station))
                entry.NextCallTime = InhibitUntil(entry.Station, entry.Inhibit);
        }

        for (int i = 0; i < List->SlotCount(); ++i) {
            const TAutocallListEntry* entry = List->GetEntry(i);
            if (!entry || entry->Seen)
                continue;
            // A call in use is kept; with Seen false PickNextAutocall passes it over, and a later
            // load can drop it once CurrentIndex has moved on.
            if (i == CurrentIndex) {
                if (!entry->IsStandby())
                    continue;  // the terminal is still working it
                CurrentIndex = -1;
            }
            List->SetEntry(i, nullptr);
        }
        List->TrimTrailingSlots();
        FileTime = fileTime;
    }

    Until = 0;
    for (int i = 0; List && i < List->SlotCount(); ++i) {
        if (const TAutocallListEntry* entry = List->GetEntry(i))
            Until = std::max(Until, entry->EndTime);
    }
    const bool any = List && List->CountEntries() > 0;
    if (!any)
        LastIndex = -1;
    return any;
}

bool TAutocallSchedule::IsAutocallPending() const
{
    for (int i = 0; List && i < List->SlotCount(); ++i) {
        const TAutocallListEntry* entry = List->GetEntry(i);
        if (!entry)
            continue;
        if (entry->IsStandby())
            return true;
        // A call booked for the window's end or later can no longer be made in it, so it does not
        // count.
        if (!entry->Done && entry->HasTriesLeft() && entry->NextCallTime < entry->EndTime)
            return true;
    }
    return false;
}

bool TAutocallSchedule::PickNextAutocall()
{
    if (!List || List->CountEntries() == 0)
        return false;
    CurrentIndex = -1;
    const TDateTime now = ProgramNow();
    const int slotCount = List->SlotCount();
    // The search starts after the last call picked, so stations take turns: with four slots and
    // LastIndex 2 the order is 3, 0, 1, 2. The remainder also brings a LastIndex beyond a
    // shortened list back into range.
    const int first = LastIndex < 0 ? 0 : (LastIndex + 1) % slotCount;
    int standby = -1;
    for (int k = 0; k < slotCount; ++k) {
        const int i = (first + k) % slotCount;
        const TAutocallListEntry* entry = List->GetEntry(i);
        if (!entry || !entry->Seen)
            continue;
        if (entry->IsStandby()) {
            standby = i;
            continue;
        }
        if (!entry->Done && entry->HasTriesLeft() && entry->NextCallTime < now) {
            CurrentIndex = i;
            LastIndex = i;
            return true;
        }
    }
    if (standby < 0)
        return false;
    // LastIndex stays as it is, so standby does not disturb the turn of the calls.
    CurrentIndex = standby;
    return true;
}

TAutocallListEntry* TAutocallSchedule::CurrentEntry() const
{
    return List ? List->GetEntry(CurrentIndex) : nullptr;
}

// --- Helpers ----------------------------------------------------------------------------------

QByteArray AutocallTimerFileFromSettings()
{
    QByteArray name = DefaultAutocallTimerFile;
    if (UserIni) {
        name = UserIni->ReadString(AutoAnswerSettingsSection, AutocallTimerFileKey, name);
        // The value read from the auto answer section serves as the default here, so the autocall
        // section wins.
        name = UserIni->ReadString(AutocallSettingsSection, AutocallTimerFileKey, name);
    }
    return MakeAbsolutePath(name, UserRootPath);
}

TDateTime InhibitUntil(const QByteArray& station, double inhibit)
{
    if (!StationsIni)
        return 0;
    const TSystemsEntry* system = SystemsList ? SystemsList->SystemForName(station) : NoSystemEntry();
    const QByteArray section = SystemsEntryField(system, &TSystemsEntry::Name);
    const QByteArray text = StationsIni->ReadString(section, "Last " + station + " Connect", {});
    if (text.isEmpty() || PosNoCase(QByteArrayLiteral("Link Lost"), text) > 0)
        return 0;
    const TDateTime last = ParseDateTimeText(text);
    if (last == 0)
        return 0;
    // A connect stamped ahead of now was made before the clock was set back: it counts as now.
    const TDateTime now = ProgramNow();
    const TDateTime until = std::min(last, now) + inhibit;
    // With an inhibit of 2 hours a connect at 10:00 gives 12:00 when asked at 11:00, and 0,
    // meaning no wait, when asked at 13:00. A connect stamped 15:00 but read at 11:00 counts from
    // 11:00 and gives 13:00.
    return until > now ? until : 0;
}

QByteArray ExpandScanWord(const QByteArray& word)
{
    if (!TextEquals(TrimBlanks(word), ScanStationName))
        return word;
    QByteArray list;
    // The default system's list comes first, the user's scanner list when that is empty. With
    // neither, the word becomes an empty list.
    if (const TSystemsEntry* system = DefaultSystem.load(); system && system->SystemIni)
        list = system->SystemIni->ReadString(SystemFrequencySetupSection, FrequencyScanListKey, {});
    if (list.isEmpty() && UserIni)
        list = UserIni->ReadString("Scanner", "Scan List", {});
    return list;
}

QByteArray JoinScanLists(const QByteArray& first, const QByteArray& second)
{
    // Each side is expanded before joining because ExpandScanWord matches the word only when it is
    // the whole text; inside a longer list it would be left as it is.
    QByteArray joined = ExpandScanWord(first);
    if (!second.isEmpty())
        AppendNonEmptyItem(joined, ExpandScanWord(second), QByteArrayLiteral(","));
    return joined;
}

#include "CatalogSchedule.h"

#include "CatalogFiles.h"
#include "CatalogRequests.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "NumberText.h"
#include "TextUtils.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

namespace {

constexpr double StampMinuteSpan = 59.0 / 86400;

QByteArrayList Words(const QByteArray& text)
{
    QByteArrayList words;
    for (const QByteArray& word : text.split(' '))
        if (!word.isEmpty())
            words.append(word);
    return words;
}

bool WordIs(const QByteArray& word, const char* name)
{
    return TextEquals(word, QByteArray(name));
}

// Due for a "," list of times: the latest moment at one of the times (today, or yesterday while
// today's is still ahead) lies after the last request. Times that cannot be read are ignored.
bool TimeListDue(const QByteArray& schedule, TDateTime last, TDateTime now)
{
    for (const QByteArray& item : schedule.split(',')) {
        const QByteArray time = TrimBlanks(item);
        if (time.isEmpty() || !IsTimeListText(time))
            continue;
        TDateTime moment = std::floor(now) + ParseTimeOfDay(time);
        if (moment > now)
            moment -= 1;
        if (moment > last)
            return true;
    }
    return false;
}

// Modification time and size, to notice that another thread rewrote the file.
void ScheduleFileStamp(const QByteArray& path, QDateTime& time, qint64& size)
{
    const QFileInfo info(AnsiToUnicode(path));
    time = info.exists() ? info.lastModified() : QDateTime();
    size = info.exists() ? info.size() : -1;
}

QByteArray GlobalDateOf(const QByteArray& file)
{
    QByteArrayList lines;
    ReadCatalogFile(file, lines);
    return CatalogHeaderValue(lines, QByteArrayLiteral("~Global Date"));
}

} // namespace

TEverySchedule ParseEverySchedule(const QByteArray& schedule)
{
    TEverySchedule every;
    const QByteArray text = TrimBlanks(schedule);
    const QByteArrayList words = Words(text);
    const qsizetype blank = text.indexOf(' ');
    QByteArray rest = blank < 0 ? QByteArray() : text.mid(blank + 1);
    double n = TakeLeadingNumber(rest);
    if (IsNoValue(n))
        n = 0;
    const bool hours = words.size() > 2 && words.at(2) == "hrs";
    double interval = hours ? n / 24.0 : n;
    if (interval < 0.0415)
        interval = 1;
    double at = 0;
    if (words.size() > 4 && words.at(3) == "at")
        at = ParseTimeOfDay(words.at(4));
    // A time of day equal to the interval is the same as 0; left there the next due time would
    // skip a whole interval after every request. The remainder is taken at once: a far-off time
    // read from a catalog ("at 99999:00") would otherwise take the interval off billions of times.
    if (at > 0 && at >= interval)
        at = std::fmod(at, interval);
    every.Interval = interval;
    every.At = at;
    return every;
}

TDateTime NextEveryDueTime(const TEverySchedule& every, TDateTime last)
{
    return (std::trunc((last + 0.001) / every.Interval) + 1) * every.Interval + every.At;
}

bool IsCatalogScheduleDue(const QByteArray& schedule, const QByteArray& word, TDateTime last, TDateTime now)
{
    if (WordIs(word, "Once") || WordIs(word, "Send") || WordIs(word, "Sub") || WordIs(word, "Always"))
        return last == 0;
    if (WordIs(word, "Every")) {
        // A stamp keeps whole minutes: the request may have been made up to a minute after it.
        // Taken at the minute itself, a request made in the last 26 seconds of the margin before
        // its due time counted for the interval before, and the next run asked again.
        const TDateTime made = last > 0 ? last + StampMinuteSpan : last;
        return now > NextEveryDueTime(ParseEverySchedule(schedule), made) - 0.001;
    }
    if (WordIs(word, "weekly"))
        return now > last + 7;
    if (WordIs(word, "monthly"))
        return now > last + 30;
    return TimeListDue(schedule, last, now);
}

void UpdateCatRequestMessages()
{
    const TDateTime now = ProgramNow();
    WriteDebugLog(3, QByteArrayLiteral("Starting UpdateCatRequestMessages"));
    QByteArrayList files;
    ListFilesWithPath(UserRootPath + CatalogFileMask, files, true);
    for (const QByteArray& file : files) {
        const QByteArrayList parts = CatalogNameParts(file);
        if (parts.isEmpty())
            continue;
        const QByteArray source = parts.at(0);
        const bool wl2k = TextEquals(source, QByteArrayLiteral("WL2K"));
        const bool loggrove = TextEquals(source, QByteArrayLiteral("Loggrove"));
        if (!wl2k && !loggrove)
            continue;
        const TCatalogAddress address = CatalogRequestAddressFor(source, parts.value(1));
        const bool global = wl2k && TextEquals(parts.value(1), QByteArrayLiteral("global"));

        QByteArrayList lines;
        QDateTime readTime;
        qint64 readSize = -1;
        ScheduleFileStamp(file, readTime, readSize);
        if (!ReadCatalogFile(file, lines))
            continue;
        const QByteArray globalDate = !wl2k ? QByteArray()
                                      : global ? CatalogHeaderValue(lines, QByteArrayLiteral("~Global Date"))
                                               : GlobalDateOf(UserRootPath + GlobalCatalogName);
        const QByteArray catalogDate = CatalogHeaderValue(lines, QByteArrayLiteral("~Date"));
        const int q = CatalogSelectionField(lines);
        const QByteArray stamp = FormatTimeStamp(false, false, now);
        QByteArrayList stamped;
        for (QByteArray& entry : lines) {
            if (IsCatalogHeaderLine(entry) || !entry.contains('='))
                continue;
            const QByteArray code = CatalogLineCode(entry);
            QByteArray value = CatalogLineValue(entry);
            if (code.isEmpty() || GetDelimitedField(value, q, '|') != "1")
                continue;
            const QByteArray schedule = GetDelimitedField(value, q + 1, '|');
            const QByteArray lastText = TrimBlanks(GetDelimitedField(value, q + 2, '|'));
            const TDateTime last = lastText.isEmpty() ? 0 : ParseDateTimeText(lastText);

            QByteArray word = FirstWord(TrimBlanks(schedule));
            QByteArray line = code;
            QByteArray key = code;
            if (loggrove) {
                line = LoggroveRequestLine(code, TrimBlanks(schedule), catalogDate);
                if (!WordIs(word, "Every"))
                    word = FirstWord(line);
                else
                    line = code;
                key = code;
            } else if (TextEquals(code, QByteArrayLiteral("UPDATE")) && !global && !globalDate.isEmpty()) {
                line = key = "LIST " + globalDate;  // a station catalog asks for the list since the global one
            }
            const bool once = WordIs(word, "Once") || WordIs(word, "Send") || WordIs(word, "Sub") || WordIs(word, "Always");
            if (last > now && !once) {
                // Stamped ahead of the clock: the clock was set back since. The stamp becomes now,
                // else the entry would wait until the clock caught up, for a wrong year a year.
                SetDelimitedField(stamp, value, q + 2, '|');
                entry = code + '=' + value;
                stamped.append(code);
                continue;
            }
            if (!IsCatalogScheduleDue(schedule, word, last, now))
                continue;
            // Not placed in the Outbox (logged there): left unstamped, so the next run asks again.
            if (!AddRequestX(address.To, address.Subject, address.Via, key, line, true))
                continue;
            SetDelimitedField(stamp, value, q + 2, '|');
            entry = code + '=' + value;
            stamped.append(code);
        }
        if (stamped.isEmpty())
            continue;
        QDateTime time;
        qint64 size = -1;
        ScheduleFileStamp(file, time, size);
        QByteArrayList fresh;
        if ((time != readTime || size != readSize) && ReadCatalogFile(file, fresh)) {
            // Rewritten while the requests were placed (a merge on the update thread): only the
            // stamps go into the fresh file, so the merge is kept.
            const int freshQ = CatalogSelectionField(fresh);
            for (const QByteArray& code : std::as_const(stamped)) {
                const int i = FindCatalogEntry(fresh, code);
                if (i < 0)
                    continue;
                QByteArray value = CatalogLineValue(fresh.at(i));
                SetDelimitedField(stamp, value, freshQ + 2, '|');
                fresh[i] = CatalogLineCode(fresh.at(i)) + '=' + value;
            }
            lines = fresh;
        }
        WriteCatalogFile(file, lines);
    }
    WriteDebugLog(3, QByteArrayLiteral("Finishing UpdateCatRequestMessages"));
}

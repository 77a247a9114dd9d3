/*
 * Reads catalog text files, turns their entries into list rows and writes the user's ticks,
 * schedules and column widths back. An entry is a line "code=value" with fields separated by '|';
 * three neighbouring fields, from the selection field on, hold tick, schedule and request time.
 * StoreCatalogRow, RequestCatalogRow and StoreCatalogColumnWidths change the loaded lines and note
 * what they changed, and TBrowserCatalog::Save uses those notes to merge with a file rewritten
 * meanwhile. TidyCatalogSubscriptions works on the files directly, without a loaded catalog. The
 * rest builds schedule texts, compares list cells and keeps the tree view's state in the ini file.
 */
#include "CatalogBrowser.h"

#include "Codepage.h"
#include "CatalogFiles.h"
#include "CatalogRequests.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// True for a whole number above 0, blanks around it allowed: " 12 " gives 12, while "0", "-3",
// "2.5" and empty text fail. value is overwritten on failure too, so a caller must not count on
// its earlier default then.
bool BrowserWholeNumber(const QByteArray& text, int& value)
{
    bool ok = false;
    value = TrimBlanks(text).toInt(&ok);
    return ok && value > 0;
}

// The catalog's source and third name part from its file name.
QByteArrayList BrowserNameParts(const TBrowserCatalog& catalog)
{
    return CatalogNameParts(catalog.Path);
}

} // namespace

namespace {

// A missing file gives a null time and size -1, which keeps it apart from an empty file with size
// 0.
void BrowserFileStamp(const QByteArray& path, QDateTime& time, qint64& size)
{
    const QFileInfo info(AnsiToUnicode(path));
    time = info.exists() ? info.lastModified() : QDateTime();
    size = info.exists() ? info.size() : -1;
}

} // namespace

bool TBrowserCatalog::Load(const QByteArray& path)
{
    QByteArrayList lines;
    // The stamp is taken before the read. If the file is rewritten between the two, the stamp is
    // the older one and Save notices the difference; the other way round the rewrite would go
    // unseen.
    BrowserFileStamp(path, FileTime, FileSize);
    if (!ReadCatalogFile(path, lines))
        return false;
    Path = path;
    Lines = lines;
    Changed = false;
    WidthsChanged = false;
    ChangedCodes.clear();
    Columns = CatalogColumnCount(Lines);
    const QByteArray global = CatalogHeaderValue(Lines, "~Global Date");
    const QByteArray local = CatalogHeaderValue(Lines, "~List Date");
    // The first header with a value wins: global date, then list date, then plain date. Without
    // one of them the text ends after "List Date: ".
    DateText = !global.isEmpty()  ? "Global List Date: " + global
               : !local.isEmpty() ? "Local List Date: " + local
                                  : "List Date: " + CatalogHeaderValue(Lines, "~Date");
    return true;
}

// Writes the catalog if something changed. After a failed write the change notes stay set, so a
// later Save tries again.
bool TBrowserCatalog::Save()
{
    if (!Changed)
        return true;
    QDateTime time;
    qint64 size = -1;
    BrowserFileStamp(Path, time, size);
    QByteArrayList fresh;
    // The loaded lines are written as they are when time and size still match the stamp, or when
    // the file can't be read again.
    if ((time != FileTime || size != FileSize) && ReadCatalogFile(Path, fresh)) {
        // Rewritten meanwhile: this copy's own changes go into the fresh file.
        const int b = SelectionField();
        // The fresh file may have another number of columns, so its selection field is looked up
        // separately. With 5 here and 6 there, fields 5, 6 and 7 go into 6, 7 and 8.
        const int freshB = CatalogSelectionField(fresh);
        for (const QByteArray& code : std::as_const(ChangedCodes)) {
            const int mine = FindCatalogEntry(Lines, code);
            const int theirs = FindCatalogEntry(fresh, code);
            // An entry that one of the two copies lacks is passed over, so one removed from the
            // file does not come back through the merge.
            if (mine < 0 || theirs < 0)
                continue;
            const QByteArray value = CatalogLineValue(Lines.at(mine));
            QByteArray target = CatalogLineValue(fresh.at(theirs));
            for (int k = 0; k < 3; ++k)
                SetDelimitedField(GetDelimitedField(value, b + k, '|'), target, freshB + k, '|');
            // Just the three selection fields come from this copy; code, category, description and
            // the rest stay as the fresh file has them.
            fresh[theirs] = CatalogLineCode(fresh.at(theirs)) + '=' + target;
        }
        if (WidthsChanged)
            SetCatalogHeader(fresh, "~ColWidth", CatalogHeaderValue(Lines, "~ColWidth"));
        // The merged lines replace the loaded ones, so line indexes and rows taken before Save may
        // no longer fit.
        Lines = fresh;
        Columns = CatalogColumnCount(Lines);
    }
    if (!WriteCatalogFile(Path, Lines))
        return false;
    // Stamped again after our own write; otherwise the next Save would take that write for
    // somebody else's and merge.
    BrowserFileStamp(Path, FileTime, FileSize);
    Changed = false;
    WidthsChanged = false;
    ChangedCodes.clear();
    return true;
}

int TBrowserCatalog::SelectionField() const
{
    return CatalogSelectionField(Lines);
}

// Lists the entries at or below a tree node. subPath needs a backslash at both ends, as in
// "\Atlantic\", and the root is a single backslash. anySubCategory may be null; otherwise it tells
// whether a row lies deeper than the node itself.
QList<TCatalogRow> CatalogRowsForNode(const TBrowserCatalog& catalog, const QByteArray& subPath, bool* anySubCategory)
{
    QList<TCatalogRow> rows;
    bool anySub = false;
    const int b = catalog.SelectionField();
    const int description = CatalogColumnField(catalog.Lines, "Description");
    const int size = CatalogColumnField(catalog.Lines, "Size");
    const int date = CatalogColumnField(catalog.Lines, "Date");
    const QByteArray upperSub = AsciiUpperText(subPath);
    for (const QByteArray& line : catalog.Lines) {
        if (IsCatalogHeaderLine(line) || !line.contains('='))
            continue;
        const QByteArray value = CatalogLineValue(line);
        const QByteArray category = TrimBlanks(GetDelimitedField(value, 1, '|'));
        const QByteArray upperCategory = AsciiUpperText(category);
        // These categories are kept out of the list, but only when the whole category field is
        // that one word.
        if (upperCategory == "INACTIVE" || upperCategory == "DELETED" || upperCategory == "GRIB FILES")
            continue;
        QByteArray subCategory;
        bool shown = false;
        if (category.isEmpty()) {
            // An entry without a category has no node of its own, so it appears at the root alone.
            shown = subPath == "\\";
        } else {
            QByteArray normalised = category;
            // An entry may name several categories, split by comma or semicolon. The first one
            // that fits the node decides and ends the search, so the entry gives one row at most.
            normalised.replace(',', ';');
            for (const QByteArray& item : normalised.split(';')) {
                // On the tree's form of the path, so every node the tree shows lists its entries.
                const QByteArray path = CatalogCategoryNodePath(item);
                // The closing backslash makes whole names match: "\ATLANTIC EAST\" does not start
                // with "\ATLANTIC\".
                const QByteArray full = "\\" + AsciiUpperText(path) + "\\";
                if (full.startsWith(upperSub)) {
                    shown = true;
                    // Cuts the node's own part off. For path "Atlantic\Winds" under "\Atlantic\"
                    // (10 characters) the rest from index 9 is "Winds"; path has no leading
                    // backslash, hence the minus 1. For the node itself the rest is empty.
                    subCategory = path.mid(upperSub.size() - 1);
                    subCategory.replace('\\', '/');
                    break;
                }
            }
        }
        if (!shown)
            continue;
        TCatalogRow row;
        row.Code = CatalogLineCode(line);
        row.SubCategory = subCategory;
        row.Ticked = GetDelimitedField(value, b, '|') == "1";
        row.Schedule = row.Ticked ? GetDelimitedField(value, b + 1, '|') : QByteArray();
        // A column number of 0 or below counts as absent and gives an empty cell; the same goes
        // for size and date.
        row.Description = description > 0 ? GetDelimitedField(value, description, '|') : QByteArray();
        row.Size = size > 0 ? GetDelimitedField(value, size, '|') : QByteArray();
        row.Date = date > 0 ? GetDelimitedField(value, date, '|') : QByteArray();
        anySub = anySub || !subCategory.isEmpty();
        rows.append(row);
    }
    if (anySubCategory)
        *anySubCategory = anySub;
    return rows;
}

// Builds a schedule such as "Every 6 hrs at 12:00" from the boxes, or "Once". interval, hours and
// time are references because unusable input is replaced in them too, so the caller can show the
// values the schedule was built from. A blank or unreadable time becomes "00:00".
QByteArray Wl2kBoxSchedule(bool every, QByteArray& interval, bool& hours, QByteArray& time)
{
    if (!every)
        return "Once";
    int number = 0;
    if (!BrowserWholeNumber(interval, number)) {
        interval = "24";
        hours = false;
    }
    if (TrimBlanks(time).isEmpty() || !IsTimeListText(TrimBlanks(time)))
        time = "00:00";
    return "Every " + TrimBlanks(interval) + (hours ? " hrs" : " days") + " at " + TrimBlanks(time);
}

// Names just the values that differ from 14 days, 24 hours and 00:00. Days 7, interval 24 and time
// 06:00 give "Sub days=7 time=06:00"; with the three defaults the result is plain "Sub".
QByteArray LoggroveBoxSchedule(bool subscribe, const QByteArray& days, const QByteArray& interval, const QByteArray& time)
{
    if (!subscribe)
        return "Once";
    QByteArray schedule = "Sub";
    if (days != "14")
        schedule += " days=" + TrimBlanks(days);
    if (interval != "24")
        schedule += " interval=" + TrimBlanks(interval);
    if (time != "00:00")
        schedule += " time=" + TrimBlanks(time);
    return schedule;
}

// Sets tick and schedule of one entry in memory; Save brings them to the file. Unticking empties
// the schedule as well. False means that nothing changed: the code is unknown or the values were
// there already, and the catalog is then not marked for saving.
bool StoreCatalogRow(TBrowserCatalog& catalog, const QByteArray& code, bool ticked, const QByteArray& schedule)
{
    const int index = FindCatalogEntry(catalog.Lines, code);
    if (index < 0)
        return false;
    const int b = catalog.SelectionField();
    QByteArray value = CatalogLineValue(catalog.Lines[index]);
    const QByteArray selection = ticked ? QByteArray("1") : QByteArray();
    const QByteArray stored = ticked ? schedule : QByteArray();
    if (GetDelimitedField(value, b, '|') == selection && GetDelimitedField(value, b + 1, '|') == stored)
        return false;
    SetDelimitedField(selection, value, b, '|');
    SetDelimitedField(stored, value, b + 1, '|');
    catalog.Lines[index] = CatalogLineCode(catalog.Lines[index]) + '=' + value;
    catalog.Changed = true;
    // The code is noted as the line spells it; Save uses it to find the entry in both copies.
    catalog.ChangedCodes.insert(CatalogLineCode(catalog.Lines[index]));
    return true;
}

// Passes the entry's current tick and schedule on as a request, so StoreCatalogRow has to run
// first if the user changed them. The time field is touched after AddRequestX has succeeded, and a
// refused request leaves the catalog as it was.
bool RequestCatalogRow(TBrowserCatalog& catalog, const QByteArray& code)
{
    const QByteArrayList parts = BrowserNameParts(catalog);
    if (parts.isEmpty())
        return false;
    const QByteArray source = parts.at(0);
    const TCatalogAddress address = CatalogRequestAddressFor(source, parts.value(1));
    if (!address.Requestable)
        return false;
    const int index = FindCatalogEntry(catalog.Lines, code);
    if (index < 0)
        return false;
    const int b = catalog.SelectionField();
    QByteArray value = CatalogLineValue(catalog.Lines[index]);
    const bool ticked = GetDelimitedField(value, b, '|') == "1";
    const QByteArray schedule = GetDelimitedField(value, b + 1, '|');
    QByteArray key = CatalogLineCode(catalog.Lines[index]);
    QByteArray line;
    // For Loggrove the schedule goes into a request line; for other sources line stays empty and
    // the key alone names what is wanted.
    if (TextEquals(source, "Loggrove")) {
        line = CatalogRequestLine(source, key, schedule);
    } else if (TextEquals(key, "UPDATE") && !TextEquals(parts.value(1), "global")) {
        // An UPDATE entry outside the global catalog asks for "LIST " plus the stored global
        // catalog's date. If that catalog can't be read or has no date, the key stays UPDATE.
        QByteArrayList global;
        if (ReadCatalogFile(UserRootPath + GlobalCatalogName, global)) {
            const QByteArray date = CatalogHeaderValue(global, "~Global Date");
            if (!date.isEmpty())
                key = "LIST " + date;
        }
    }
    if (!AddRequestX(address.To, address.Subject, address.Via, key, line, ticked))
        return false;
    // A ticked entry gets the time of this request, an unticked one loses its old time.
    SetDelimitedField(ticked ? FormatTimeStamp(false, false, ProgramNow()) : QByteArray(), value, b + 2, '|');
    catalog.Lines[index] = CatalogLineCode(catalog.Lines[index]) + '=' + value;
    catalog.Changed = true;
    catalog.ChangedCodes.insert(CatalogLineCode(catalog.Lines[index]));
    return true;
}

// Posts a one-time request or a subscription. error is set for unusable input; when AddRequestX
// itself fails the result is false with error left alone, so a caller can't rely on a text being
// there.
bool PostLoggroveGribRequest(const QByteArray& requestLine, bool once, const QByteArray& days,
                             const QByteArray& interval, const QByteArray& time, QByteArray& error)
{
    const TCatalogAddress address = CatalogRequestAddressFor("Loggrove", QByteArray());
    if (once)
        return AddRequestX(address.To, address.Subject, QByteArray(), "send " + requestLine, QByteArray(), true);
    // Blank boxes keep these defaults; text that is no whole number above 0 is refused and not
    // replaced.
    int dayCount = 14, hours = 24;
    if (!TrimBlanks(days).isEmpty() && !BrowserWholeNumber(days, dayCount)) {
        error = "\"" + days + "\" is not a number of days.";
        return false;
    }
    if (!TrimBlanks(interval).isEmpty() && !BrowserWholeNumber(interval, hours)) {
        error = "\"" + interval + "\" is not a number of hours.";
        return false;
    }
    double timeOfDay = 0;
    if (!TrimBlanks(time).isEmpty()) {
        const QByteArray t = TrimBlanks(time);
        // One time is wanted, so a list with a comma or semicolon gets -1 and fails the range test
        // below. The test accepts fractions of a day from 0 up to, but not including, 1.
        timeOfDay = IsTimeListText(t) && !t.contains(',') && !t.contains(';') ? ParseTimeOfDay(t) : -1;
        if (!(timeOfDay >= 0 && timeOfDay < 1)) {
            error = "\"" + time + "\" is not a time of day (hh:mm).";
            return false;
        }
    }
    QByteArray line = "sub " + requestLine;
    if (dayCount != 14)
        line += " Days=" + QByteArray::number(dayCount);
    if (hours != 24)
        line += " interval=" + QByteArray::number(hours);
    // Rounded, because a day fraction is seldom exact: 06:30 is about 0.270833, times 1440 gives
    // 390 minutes, so 6 and 30. Cutting off could yield 06:29. A value that rounds up to 1440
    // wraps to 0, which leaves the time out like midnight.
    const int minutes = int(std::lround(timeOfDay * 1440)) % 1440;
    if (minutes != 0)
        line += " time=" + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
                + QByteArray::number(minutes % 60).rightJustified(2, '0');
    // The key carries no options, so it is the same for a given requestLine whatever days,
    // interval or time go into line.
    return AddRequestX(address.To, address.Subject, QByteArray(), "sub " + requestLine, line, true);
}

namespace {

// One catalog's subscriptions tidied; true when its lines changed.
bool TidyBrowserCatalog(const QByteArrayList& parts, const TCatalogAddress& address, QByteArrayList& lines)
{
    bool changed = false;
    // The selection field is taken from the column count: 7 columns give 6. With a count of 0 or 1
    // there is nothing to derive, and 5 is used.
    int b = CatalogColumnCount(lines) - 1;
    if (b <= 0)
        b = 5;
    if (TextEquals(parts.value(0), "WL2K")) {
        const int first = int(std::find_if(lines.cbegin(), lines.cend(),
                                           [](const QByteArray& l) { return !IsCatalogHeaderLine(l); })
                              - lines.cbegin());
        // A file of headers alone is left as it is. Both lines go in at the same index, so UPDATE,
        // inserted last, ends up above LIST; the next run finds it there and adds nothing.
        if (first < lines.size() && !AsciiUpperText(lines.at(first)).contains("UPDATE")) {
            lines.insert(first, "LIST=|Request a complete new list");
            lines.insert(first, "UPDATE=|Request an update from WL2K");
            changed = true;
        }
    }
    for (QByteArray& line : lines) {
        if (IsCatalogHeaderLine(line) || !line.contains('='))
            continue;
        QByteArray value = CatalogLineValue(line);
        if (GetDelimitedField(value, b, '|') != "1")
            continue;
        const QByteArray code = CatalogLineCode(line);
        const QByteArray schedule = TrimBlanks(GetDelimitedField(value, b + 1, '|'));
        const QByteArray word = AsciiUpperText(schedule.left(schedule.indexOf(' ') < 0 ? schedule.size()
                                                                                         : schedule.indexOf(' ')));
        const QByteArray upper = AsciiUpperText(schedule);
        // Sorts a ticked entry by its schedule. "Once" and "Sub" last as long as their request is
        // pending. Older forms are rewritten: "Weekly" becomes "Every 7 days at 00:00", a bare
        // "06:00" becomes "Every 24 hrs at 06:00". "Send" and "Every" stay, and empty or unknown
        // text clears the entry.
        bool clear = false;
        QByteArray replaced;
        if (word == "ONCE" || word == "SUB")
            clear = !address.Requestable || !IsCatalogRequestPending(address.To, address.Subject, code, address.Via);
        else if (upper == "ALWAYS")
            replaced = "Every 3 hrs at 00:00";
        else if (upper == "WEEKLY")
            replaced = "Every 7 days at 00:00";
        else if (upper == "MONTHLY")
            replaced = "Every 30 days at 00:00";
        else if (word == "SEND" || word == "EVERY")
            continue;
        else if (!schedule.isEmpty() && IsTimeListText(schedule))
            replaced = "Every 24 hrs at " + schedule;
        else
            clear = true;
        if (clear) {
            // Tick, schedule and request time go together, so no schedule or time is left on an
            // unticked entry.
            for (int f = b; f <= b + 2; ++f)
                SetDelimitedField(QByteArray(), value, f, '|');
        } else if (!replaced.isEmpty()) {
            SetDelimitedField(replaced, value, b + 1, '|');
        } else {
            continue;
        }
        line = line.left(line.indexOf('=') + 1) + value;
        changed = true;
    }
    return changed;
}

// A list cell as a whole number: a non-whole number counts as 0.
qint64 BrowserCellNumber(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = TrimBlanks(text).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

// Tidies the WL2K and Loggrove catalogs in folder and returns how many were rewritten; deleted
// files don't count. folder must end with a separator, as the file pattern is appended directly.
int TidyCatalogSubscriptions(const QByteArray& folder)
{
    QByteArrayList files;
    ListFilesWithPath(folder + "Cat3.*.txt", files, true);
    int written = 0;
    for (const QByteArray& file : files) {
        const QByteArrayList parts = CatalogNameParts(file);
        const bool wl2k = TextEquals(parts.value(0), "WL2K");
        if (!wl2k && !TextEquals(parts.value(0), "Loggrove"))
            continue;
        // For WL2K just the Global catalog is kept. A file that can't be deleted is logged and the
        // loop goes on.
        if (wl2k && !TextEquals(parts.value(1), "Global")) {
            if (!DeleteStoredFile(file))
                WriteDebugLog(1, "Old station catalog " + file + " could not be deleted");
            continue;
        }
        QByteArrayList lines;
        if (!ReadCatalogFile(file, lines))
            continue;
        const TCatalogAddress address = CatalogRequestAddressFor(parts.value(0), parts.value(1));
        if (TidyBrowserCatalog(parts, address, lines)) {
            if (WriteCatalogFile(file, lines))
                ++written;
            else
                WriteDebugLog(1, "Catalog " + file + " could not be written");
        }
    }
    return written;
}

// Compares two list cells without regard to case; direction is 1 or -1 and turns the result round.
// Ascending, text comes before numbers, and "9" comes before "10" because two numbers are compared
// by value. Empty cells return before direction is applied.
int CompareCatalogListTexts(const QByteArray& a, const QByteArray& b, int direction)
{
    const bool emptyA = a.isEmpty(), emptyB = b.isEmpty();
    if (emptyA && emptyB)
        return 0;
    if (emptyA)
        return 1;  // last in both directions
    if (emptyB)
        return -1;
    const bool numberA = IsFloatText(TrimBlanks(a)), numberB = IsFloatText(TrimBlanks(b));
    int result = 0;
    if (numberA && !numberB)
        result = 1;
    else if (!numberA && numberB)
        result = -1;
    else if (numberA) {
        const qint64 x = BrowserCellNumber(a), y = BrowserCellNumber(b);
        result = x < y ? -1 : x > y ? 1 : 0;
    } else {
        const QByteArray x = AsciiUpperText(a), y = AsciiUpperText(b);
        result = x < y ? -1 : x > y ? 1 : 0;
    }
    return result * direction;
}

// The base widths are for 96 dpi and are scaled and rounded: at 144 dpi 140 becomes 210, at 120
// dpi 50 becomes 63. No column gets narrower than 3.
QList<int> DefaultCatalogColumnWidths(int dpi)
{
    QList<int> widths;
    for (int w : {80, 140, 170, 200, 50, 115})
        widths.append(std::max(3, int(std::lround(double(w) * dpi / 96.0))));
    return widths;
}

// Stored widths replace the defaults by position. A missing, unreadable or out-of-range one keeps
// its default: "100||20000" over 80, 140, 170 gives 100, 140, 170. A stored 0 is accepted.
QList<int> CatalogColumnWidths(const TBrowserCatalog& catalog, const QList<int>& defaults)
{
    QList<int> widths = defaults;
    const QByteArrayList stored = CatalogHeaderValue(catalog.Lines, "~ColWidth").split('|');
    for (int i = 0; i < widths.size() && i < stored.size(); ++i) {
        bool ok = false;
        const int w = TrimBlanks(stored.at(i)).toInt(&ok);
        if (ok && w >= 0 && w <= 10000)
            widths[i] = w;
    }
    return widths;
}

// False when no catalog is loaded or the header already holds these widths, so redrawing the same
// layout causes no save.
bool StoreCatalogColumnWidths(TBrowserCatalog& catalog, const QList<int>& widths)
{
    QByteArrayList texts;
    for (int w : widths)
        texts.append(QByteArray::number(w));
    const QByteArray text = texts.join('|');
    if (catalog.Path.isEmpty() || CatalogHeaderValue(catalog.Lines, "~ColWidth") == text)
        return false;
    SetCatalogHeader(catalog.Lines, "~ColWidth", text);
    catalog.Changed = true;
    catalog.WidthsChanged = true;
    return true;
}

// Restores the tree view for a start mode. "Grib" uses a fixed expansion and top item with its own
// last node; "Text" prefers the text keys and falls back to the general node and top item; other
// modes use the general keys.
TCatTreeViewState ReadCatTreeViewState(const TIniFile2& ini, const QByteArray& startMode)
{
    const QByteArray section = CatTreeSectionName;
    TCatTreeViewState state;
    state.TreeWidth = std::max(50, ini.ReadInteger(section, "Tree Width", 140));
    const QByteArray selected = ini.ReadString(section, "Selected Node", QByteArray());
    QByteArray expansion;
    if (TextEquals(startMode, "Grib")) {
        expansion = "Catalogs\\loggrove";
        state.SelectedNode = ini.ReadString(section, "Last Grib Node", "Catalogs\\Loggrove\\Grib Files");
        state.TopItem = CatalogTreeRootName;
    } else if (TextEquals(startMode, "Text")) {
        expansion = ini.ReadString(section, "Text Expansion", "Catalogs\\loggrove");
        state.SelectedNode = ini.ReadString(section, "Last Text Node",
                                            selected.isEmpty() ? QByteArray("Catalogs\\Loggrove\\Atlantic") : selected);
        state.TopItem = ini.ReadString(section, "Text Top Item", ini.ReadString(section, "Top Item", QByteArray()));
    } else {
        expansion = ini.ReadString(section, "Expansion", "Catalogs\\loggrove");
        state.SelectedNode = selected.isEmpty() ? QByteArray("Catalogs\\Loggrove") : selected;
        state.TopItem = ini.ReadString(section, "Top Item", QByteArray());
    }
    // The expansion is one comma-separated text; blank pieces are dropped, so an empty value gives
    // no expanded nodes.
    for (const QByteArray& path : expansion.split(','))
        if (!TrimBlanks(path).isEmpty())
            state.Expansion.append(TrimBlanks(path));
    state.SelectedLine = ini.ReadString(section, "Selected Line", QByteArray());
    state.TopLine = std::max(0, ini.ReadInteger(section, "Top Line", 0));
    return state;
}

// Stores the state under the general keys and, by the selected node, under the Grib or Text ones
// that ReadCatTreeViewState looks for. A node counts as Grib when its path contains "GRIB" in
// upper or lower case.
void WriteCatTreeViewState(TIniFile2& ini, const TCatTreeViewState& state)
{
    const QByteArray section = CatTreeSectionName;
    const bool grib = AsciiUpperText(state.SelectedNode).contains("GRIB");
    ini.WriteInteger(section, "Tree Width", state.TreeWidth);
    ini.WriteString(section, "Selected Node", state.SelectedNode);
    ini.WriteString(section, grib ? "Last Grib Node" : "Last Text Node", state.SelectedNode);
    ini.WriteString(section, "Top Item", state.TopItem);
    ini.WriteString(section, "Expansion", state.Expansion.join(','));
    // With a Grib node selected the text keys keep their old values, so a later "Text" start
    // returns to the last text view.
    if (!grib) {
        ini.WriteString(section, "Text Top Item", state.TopItem);
        ini.WriteString(section, "Text Expansion", state.Expansion.join(','));
    }
    ini.WriteString(section, "Selected Line", state.SelectedLine);
    ini.WriteInteger(section, "Top Line", state.TopLine);
}

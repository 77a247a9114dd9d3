/*
 * Turns bulletin text into per-station frequency and locator entries, and stores edited lists in
 * the settings. ParseBulletin cuts the text into lines that remember their byte offsets, then
 * handles one station block per pass: find a callsign, read its bracket, collect in-band numbers
 * until the block ends. A station named twice is merged by its upper-cased name. SaveBulletinLists
 * queues all changes and hands them over in one call, and the RTF pair converts the same text to
 * and from rich text. Nothing is kept between calls.
 */
#include "FrequencyBulletin.h"

#include <QHash>

#include <cctype>

#include "Callsigns.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "StationFrequencies.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

// Offset counts in the original text, byte-order mark and line ends included, so marks built from
// it fit the text the caller passed in.
struct TBulletinLine
{
    QByteArray Text;  // without CR LF
    int Offset = 0;   // of its first byte in the whole text
};

// "A\r\nB" gives {"A", 0} and {"B", 3}. A last line without a line end is kept, while a final line
// end adds no empty line after it.
QList<TBulletinLine> bulletinSplitLines(const QByteArray& text)
{
    QList<TBulletinLine> lines;
    // A text file saved as UTF-8 may begin with its byte-order mark, glued to the first word.
    int start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        int end = int(text.indexOf('\n', start));
        const int next = end < 0 ? int(text.size()) : end + 1;
        if (end < 0)
            end = int(text.size());
        QByteArray line = text.mid(start, end - start);
        // The CR goes from the end of the line, so positions inside the line still match the
        // original text.
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append({line, start});
        start = next;
    }
    return lines;
}

bool bulletinIsBlank(const QByteArray& text)
{
    return TrimBlanks(text).isEmpty();
}

// A word of the line from pos on: skips delimiters, returns the word and its start; pos ends after it.
QByteArray bulletinNextWord(const QByteArray& line, int& pos, const char* delimiters, int& start)
{
    // A zero byte also counts as a delimiter, because strchr finds the terminator of the delimiter
    // string. When the rest of the line holds nothing but delimiters, the word is empty and start
    // equals the line's size.
    while (pos < line.size() && std::strchr(delimiters, line[pos]))
        ++pos;
    start = pos;
    while (pos < line.size() && !std::strchr(delimiters, line[pos]))
        ++pos;
    return line.mid(start, pos - start);
}

// A callsign to name a station by: the settings key and the connect command take it as it is, so
// no blank or control byte may hide before its "-" (IsValidHamCallsign trims there).
bool bulletinIsStationName(const QByteArray& word)
{
    return IsValidHamCallsign(word) &&
           std::all_of(word.begin(), word.end(), [](char c) { return uchar(c) > 0x20 && uchar(c) < 0x7F; });
}

// Callsign "=" something from pos on.
bool bulletinHasCallsignKey(const QByteArray& line, int pos)
{
    // The whole text between pos and the first "=" must be the callsign, and something must
    // follow: "W1ABC = 7101.2" passes, a bare "W1ABC=" does not.
    const QByteArray rest = line.mid(pos);
    const qsizetype eq = rest.indexOf('=');
    return eq > 0 && bulletinIsStationName(TrimBlanks(rest.left(eq))) && !bulletinIsBlank(rest.mid(eq + 1));
}

bool bulletinEndsBlock(const QByteArray& line)
{
    return bulletinIsBlank(line) || line.contains("====");
}

// On false the value is left untouched, so callers must test the result before using it.
bool bulletinNumber(const QByteArray& token, double& value)
{
    const QByteArray text = CommaDecimalToPoint(token);
    if (!IsFloatText(text))
        return false;
    value = text.toDouble();
    return true;
}

}  // namespace

bool IsBandFrequency(double khz)
{
    // Both limits are excluded: 7000 is outside and 7000.1 inside. 1900 falls between the first
    // two ranges and is therefore rejected.
    static const double bands[][2] = {{1800.1, 1899.9}, {1900.1, 1999.9}, {3500, 4000},   {5250, 5450},
                                      {7000, 7300},     {10000, 10200},   {14000, 14350}, {18000, 18200},
                                      {21000, 21450},   {24800, 25000},   {28000, 29700}};
    for (const auto& band : bands)
        if (khz > band[0] && khz < band[1])
            return true;
    return false;
}

QByteArray FormatListFrequency(const QByteArray& token, bool listIsCenter, bool displayIsCenter)
{
    // The marker is taken off before the number is read and handed to the formatter separately,
    // because the quote or hash sign would keep the text from being a number.
    TChannelMarker marker = TChannelMarker::None;
    QByteArray text = token;
    if (token.contains('"')) {
        marker = TChannelMarker::Pactor2;
        text.replace('"', QByteArray());
    } else if (token.contains('#')) {
        marker = TChannelMarker::Pactor3;
        text.replace('#', QByteArray());
    }
    double khz = 0;
    if (!bulletinNumber(TrimBlanks(text), khz))
        return token;
    // A shift happens when the two conventions differ; with equal flags the number is formatted as
    // it stands.
    if (!listIsCenter && displayIsCenter)
        khz = MarkToCenterKhz(khz);
    else if (listIsCenter && !displayIsCenter)
        khz = CenterToMarkKhz(khz);
    return FormatBulletinFrequency(khz, marker);
}

TBulletinResult ParseBulletin(const QByteArray& text, bool listIsCenter, bool displayIsCenter)
{
    TBulletinResult result;
    // Each pass of the main loop either moves index on or moves startPos further along the same
    // line, which is what makes the loop end.
    const QList<TBulletinLine> lines = bulletinSplitLines(text);
    // Index of each station's entry in Frequencies and in Info (a list may name thousands), by the
    // upper-cased name: settings keys do not tell letter cases apart, so "w1abc" is W1ABC again.
    QHash<QByteArray, int> frequencyAt;
    // Separate from frequencyAt because a station may have a locator without frequencies or the
    // reverse, so its positions in the two lists can differ.
    QHash<QByteArray, int> infoAt;
    // Each station's name and value, joined into Frequencies at the end: a station named again
    // appends to its value in place.
    QByteArrayList stationNames;
    // Runs parallel to stationNames: the same index means the same station.
    QByteArrayList stationValues;

    int index = 0;
    int startPos = 0;  // where the header scan of line index begins
    while (index < lines.size()) {
        const QByteArray& line = lines[index].Text;
        // Tested at the start of a line only. With startPos above 0 the line has already passed
        // these tests and is being resumed at a later callsign.
        if (startPos == 0 && (line.startsWith(';') || bulletinIsBlank(line) || line.contains("====") ||
                              line.contains("--------"))) {
            ++index;
            continue;
        }
        // Header: a callsign among the first words of the line.
        int pos = startPos;
        QByteArray name;
        int nameStart = 0;
        bool first = true;
        while (pos < line.size()) {
            int wordStart = 0;
            // The first word also ends at "/" and "=", so "W1ABC=7101.2" yields W1ABC. Later words
            // keep those characters and then do not pass as a callsign.
            const QByteArray word = bulletinNextWord(line, pos, first ? " .@/=" : " .@", wordStart);
            first = false;
            if (word.isEmpty())
                break;
            if (bulletinIsStationName(word)) {
                name = word;
                nameStart = wordStart;
                // Without this step the "=" would stick to the first frequency, since it is no
                // delimiter in the frequency scan, and that number would be lost.
                if (pos < line.size() && line[pos] == '=')
                    ++pos;  // the settings form: CALL=frequencies
                break;
            }
            // Keeps the search to the beginning of the line: the first word that starts at offset
            // 11 or later is still tested, then the scan gives up.
            if (wordStart + 1 >= 12)
                break;
        }
        if (name.isEmpty()) {
            // Not a header: on to a line that may start a block.
            int next = index;
            int nextPos = pos;
            // Looks first at the rest of the current line, then at the following ones, for a
            // "CALL=..." form or the end of the block. A callsign without "=" does not stop this
            // search; such a header is recognised again after an empty or "====" line.
            while (next < lines.size()) {
                const QByteArray& candidate = lines[next].Text;
                const int from = next == index ? nextPos : 0;
                if (next != index && bulletinEndsBlock(candidate))
                    break;
                // The second condition demands progress on the current line; resuming where this
                // pass began would loop forever.
                if (bulletinHasCallsignKey(candidate, from) && !(next == index && from <= startPos))
                    break;
                ++next;
            }
            // The callsign key is further along the same line, so the header scan restarts there,
            // with "=" again ending its first word.
            if (next == index) {
                startPos = nextPos;
            } else {
                index = next;
                startPos = 0;
            }
            continue;
        }

        // Locator and place in brackets after the name.
        const QByteArray header = line;
        int scan = pos;
        const int open = int(header.indexOf('[', scan));
        const int close = open < 0 ? -1 : int(header.indexOf(']', open + 1));
        bool locatorFound = false;
        // An empty "[]" or a bracket left open is passed over here, and the frequency scan then
        // starts right after the name.
        if (open >= 0 && close > open + 1) {
            const QByteArray inside = header.mid(open + 1, close - open - 1);
            const qsizetype colon = inside.indexOf(':');
            QByteArray locator = TrimBlanks(colon < 0 ? inside : inside.left(colon));
            QByteArray place = colon < 0 ? QByteArray() : TrimBlanks(inside.mid(colon + 1));
            // ";" ends the place field of "Station Info": a place holding one would replace the
            // station's modes and description.
            place.replace(';', ',');
            // Trailing dashes are padding: "FN31--" is tested and stored as "FN31".
            while (locator.endsWith('-'))
                locator.chop(1);
            if (IsLocator(locator)) {
                locatorFound = true;
                const auto known = infoAt.constFind(AsciiUpperText(name));
                // A later locator replaces the earlier one, whereas frequencies of a repeated
                // station add up. The name keeps the spelling of its first appearance.
                if (known != infoAt.constEnd()) {
                    QByteArray& entry = result.Info[known.value()];
                    entry = entry.left(entry.indexOf('=')) + '=' + locator + ':' + place;
                } else {
                    infoAt.insert(AsciiUpperText(name), int(result.Info.size()));
                    result.Info.append(name + '=' + locator + ':' + place);
                }
            }
            // Moves on even when the locator was not valid, so that digits inside the bracket are
            // not taken for frequencies.
            scan = close + 1;
        }

        // Frequencies: this line from scan on, then the following lines of the block.
        QByteArrayList items;
        bool groupMark = false;
        int lineIndex = index;
        int from = scan;
        QList<TBulletinMark> marks;
        // One turn per line of the block; the first turn starts behind the header, later ones at
        // the beginning of their line.
        while (true) {
            const QByteArray& current = lines[lineIndex].Text;
            int p = from;
            while (p < current.size()) {
                int tokenStart = 0;
                // The dash and colon split tokens as well, so "7101.2-7103.4" gives two
                // frequencies.
                const QByteArray raw = bulletinNextWord(current, p, " ,-:\t", tokenStart);
                const QByteArray token = TrimBlanks(raw);
                if (token.isEmpty() || token.contains('['))
                    continue;
                if (TextEquals(token, QByteArrayLiteral("Station"))) {
                    groupMark = true;
                    continue;
                }
                // The markers come off just for the test. The token itself keeps them, as
                // FormatListFrequency needs them to choose the channel marker.
                QByteArray bare = token;
                bare.replace('"', QByteArray()).replace('#', QByteArray());
                double khz = 0;
                // The band test is what separates frequencies from other numbers in the text, such
                // as times or speeds.
                if (!bulletinNumber(bare, khz) || !IsBandFrequency(khz))
                    continue;
                // "Station" before the first frequency opens no group; otherwise a repeated
                // station's new frequencies would be joined to its earlier ones with ";" instead
                // of ",".
                if (items.isEmpty())
                    groupMark = false;
                // The separator travels as the first byte of the item, so it can be dropped later
                // if the item turns out to begin the value.
                items.append((groupMark ? ";" : ",") + FormatListFrequency(token, listIsCenter, displayIsCenter));
                groupMark = false;
                // The mark also covers the byte after the token, limited to the line: a 6-byte
                // token at 10 in a 16-byte line gets min(7, 6) = 6.
                marks.append({TBulletinMark::Frequency, lines[lineIndex].Offset + tokenStart,
                              int(std::min<qsizetype>(token.size() + 1, current.size() - tokenStart))});
            }
            if (lineIndex + 1 >= lines.size())
                break;
            // The next line is checked before it is entered, so a line that ends the block is left
            // for the main loop. A callsign without "=" does not end the block.
            const QByteArray& following = lines[lineIndex + 1].Text;
            if (bulletinEndsBlock(following) || bulletinHasCallsignKey(following, 0))
                break;
            ++lineIndex;
            from = 0;
        }
        // A block without frequencies makes no station entry and no marks, though a locator found
        // in it stays in Info.
        if (!items.isEmpty()) {
            result.Marks.append({TBulletinMark::Station, lines[index].Offset + nameStart, int(name.size())});
            if (locatorFound)
                result.Marks.append({TBulletinMark::Locator, lines[index].Offset + open, close - open + 1});
            result.Marks += marks;
            int at = frequencyAt.value(AsciiUpperText(name), -1);
            if (at < 0) {
                at = int(stationNames.size());
                frequencyAt.insert(AsciiUpperText(name), at);
                stationNames.append(name);
                stationValues.append(QByteArray());
            }
            QByteArray& value = stationValues[at];
            // For frequencies a and b with "Station" between them the items are ",a" and ";b",
            // giving "a;b". If the station already had a value, ",a" is appended whole.
            for (const QByteArray& item : items)
                value += value.isEmpty() ? item.mid(1) : item;
        }
        index = lineIndex + 1;
        startPos = 0;
    }
    for (int i = 0; i < stationNames.size(); ++i)
        result.Frequencies.append(stationNames[i] + '=' + stationValues[i]);
    return result;
}

QByteArray PlainTextToRtf(const QByteArray& text)
{
    // The header declares code page 1252, which is what gives the escaped high bytes below their
    // meaning.
    QByteArray rtf = QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\r\n"
                                       "\\f0\\fs20 ");
    for (char c : text) {
        const uchar u = uchar(c);
        // Line end, CR and tab must be handled before the test for bytes under 0x20, which would
        // otherwise escape them as hex. The CR is dropped because the LF alone makes the
        // paragraph.
        if (c == '\n')
            rtf += "\\par\r\n";
        else if (c == '\r')
            continue;
        else if (c == '\\' || c == '{' || c == '}')
            rtf += '\\' + QByteArray(1, c);
        else if (c == '\t')
            rtf += "\\tab ";
        else if (u >= 0x80 || u < 0x20)
            rtf += "\\'" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            rtf += c;
    }
    rtf += "}\r\n";
    return rtf;
}

QByteArray RtfToPlainText(const QByteArray& rtf)
{
    // Text that is not RTF comes back unchanged, so the caller need not know which kind the file
    // holds.
    if (!rtf.startsWith("{\\rtf"))
        return rtf;
    QByteArray text;
    // A stack with one entry per open group. The bottom entry is never removed, so last() stays
    // valid even with surplus closing braces.
    QList<bool> hidden{false};  // per group: its text is not shown
    int i = 0;
    const int n = int(rtf.size());
    while (i < n) {
        const char c = rtf[i];
        if (c == '{') {
            // A group inside a hidden group inherits the hiding. The 12 bytes looked at are enough
            // for the longest word compared, "\stylesheet" with 11.
            bool hide = hidden.last();
            const QByteArray next = rtf.mid(i + 1, 12);
            if (next.startsWith("\\*") || next.startsWith("\\fonttbl") || next.startsWith("\\colortbl") ||
                next.startsWith("\\stylesheet") || next.startsWith("\\info") || next.startsWith("\\pict"))
                hide = true;
            hidden.append(hide);
            ++i;
        } else if (c == '}') {
            if (hidden.size() > 1)
                hidden.removeLast();
            ++i;
        } else if (c == '\\' && i + 1 < n) {
            const char d = rtf[i + 1];
            if (d == '\\' || d == '{' || d == '}') {
                if (!hidden.last())
                    text += d;
                i += 2;
            } else if (d == '\'' && i + 3 < n) {
                // Bytes that are not hex digits add nothing, but all four bytes of the escape are
                // still skipped.
                bool ok = false;
                const int value = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (ok && !hidden.last())
                    text += char(value);
                i += 4;
            } else {
                // A control word is its letters, an optional signed number and one blank that
                // belongs to it: "\fs20 W1ABC" skips "\fs20 " and leaves W1ABC. A second blank
                // would be text.
                int j = i + 1;
                while (j < n && std::isalpha(uchar(rtf[j])))
                    ++j;
                const QByteArray word = rtf.mid(i + 1, j - i - 1);
                if (j < n && (rtf[j] == '-' || std::isdigit(uchar(rtf[j])))) {
                    ++j;
                    while (j < n && std::isdigit(uchar(rtf[j])))
                        ++j;
                }
                if (j < n && rtf[j] == ' ')
                    ++j;
                // For a control symbol such as "\~" there are no letters; the symbol is skipped
                // too, or it would appear as text.
                if (word.isEmpty())
                    j = std::max(j, i + 2);
                if (!hidden.last()) {
                    if (word == "par" || word == "line")
                        text += "\r\n";
                    else if (word == "tab")
                        text += '\t';
                }
                i = j;
            }
        } else {
            // Raw line ends in RTF are layout, not text. This also keeps "\par" followed by CR LF,
            // as PlainTextToRtf writes it, from giving two line ends.
            if (!hidden.last() && c != '\r' && c != '\n')
                text += c;
            ++i;
        }
    }
    return text;
}

TBulletinInfo SplitBulletinInfo(const QByteArray& name, const QByteArray& value)
{
    // "FN31:Boston;P3" gives Locator FN31, Place Boston and Rest P3. The first ";" is cut before
    // the colon is looked for, so a colon in Rest does not matter.
    TBulletinInfo info;
    info.Name = name;
    const qsizetype semi = value.indexOf(';');
    const QByteArray first = semi < 0 ? value : value.left(semi);
    info.Rest = semi < 0 ? QByteArray() : value.mid(semi + 1);
    const qsizetype colon = first.indexOf(':');
    info.Locator = colon < 0 ? first : first.left(colon);
    info.Place = colon < 0 ? QByteArray() : TrimBlanks(first.mid(colon + 1));
    return info;
}

QByteArrayList StationsDroppedBy(const TIniFile2& ham, const QList<TBulletinStation>& stations)
{
    // Selected is not considered: a station present but unselected counts as kept. The result
    // follows the order of the saved list.
    QByteArrayList dropped;
    for (const QByteArray& name : StationNamesOf(ham)) {
        const bool kept = std::any_of(stations.begin(), stations.end(),
                                      [&](const TBulletinStation& s) { return TextEquals(s.Name, name); });
        if (!kept)
            dropped.append(name);
    }
    return dropped;
}

bool SaveBulletinLists(TIniFile2& ham, const QList<TBulletinStation>& stations, const QList<TBulletinInfo>& info,
                       bool displayCenter, bool listCenter, const QByteArray& listDate)
{
    // One write of the file for all of it: a received list may hold thousands of stations.
    const QByteArray setup = SystemFrequencySetupSection;
    const QByteArray list = FrequencyListSection;
    const QByteArray stationInfo = StationInfoSection;
    QList<TIniChange> changes;
    // An empty date leaves the stored one as it is.
    if (!listDate.isEmpty())
        changes.append({setup, FrequencyListDateKey, listDate});
    changes.append({setup, FrequencyDisplayCenterKey, displayCenter ? "1" : "0"});
    changes.append({setup, FrequencyListCenterKey, listCenter ? "1" : "0"});
    // The section is cleared by this entry, so it must come before the station entries; the same
    // holds for Station Info below.
    changes.append({list, {}, {}, true});
    QByteArrayList selected;
    for (const TBulletinStation& station : stations) {
        changes.append({list, station.Name, station.Frequencies});
        if (station.Selected)
            selected.append(station.Name);
    }
    changes.append({setup, FrequencySelectedKey, SelectedStationsText(selected, stations.size())});
    QByteArrayList former;
    // The old entries are read while they still exist: the changes so far are merely queued, and
    // WriteChanges below replaces the section.
    ham.ReadWholeSection(stationInfo, former);
    QHash<QByteArray, QByteArray> formerValues;  // upper-cased name: value (the last one)
    for (const QByteArray& line : former) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            formerValues.insert(AsciiUpperText(line.left(eq)), line.mid(eq + 1));
    }
    changes.append({stationInfo, {}, {}, true});
    for (const TBulletinInfo& row : info) {
        QByteArray rest = row.Rest;
        // An empty Rest means "keep what is stored", so a row cannot clear the old text by leaving
        // it empty.
        if (rest.isEmpty()) {
            const auto known = formerValues.constFind(AsciiUpperText(row.Name));
            if (known != formerValues.constEnd())
                rest = SplitBulletinInfo(row.Name, known.value()).Rest;
        }
        // SplitBulletinInfo cuts the ";" off, so it is put back in front of the rest here.
        changes.append({stationInfo, row.Name, FormatBulletinStationInfo(row.Locator, row.Place, ';' + rest)});
    }
    return ham.WriteChanges(changes);
}

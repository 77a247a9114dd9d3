/*
 * Gathers independent helpers around messages: a text describing the station, the date shown for a
 * message, the tests that decide which paths are message files, text wrapping and decoding, and
 * the posting of automatic messages. The station text is built in two steps, first the facts of
 * the machine and then the layout together with the "Hardware" settings. Most helpers work on
 * their arguments alone; the others read shared state such as the folder settings, CommonIni,
 * FpuSpeed and the router entry in StoreSeams.
 */
#include "MessageUtils.h"

#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemInfo.h"
#include "TextUtils.h"

#include <QFile>

#include <cmath>

#include <sys/sysinfo.h>

// Stays 0 until a measurement is stored. It is atomic, so one thread may store it while another
// builds the station text, which shows it divided by a million: 2500000 appears as "2.50".
std::atomic<double> FpuSpeed{0};

namespace {

const QByteArray kHardware = QByteArrayLiteral("Hardware");
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Item n (from 0) of a ","-separated list; empty outside it.
QByteArray ItemWord(int n, const char* list)
{
    return n < 0 ? QByteArray() : GetItemAtIndex(n, QByteArray(list), QByteArrayLiteral(","));
}

// An empty folder setting matches nothing.
bool BeginsWithFolder(const QByteArray& path, const QByteArray& folder)
{
    // startsWith is true for an empty prefix, so without the first test an unset folder would
    // match every path.
    return !folder.isEmpty() && path.startsWith(folder);
}

qint64 RoundedMB(qint64 bytes)
{
    // Rounds to the nearest whole number, halves upwards for sizes: 1572864 bytes are 1.5 and give
    // 2.
    return qint64(std::llround(double(bytes) / 1048576.0));
}

// A "/proc/meminfo" value in bytes; -1 when absent.
qint64 MemInfoBytes(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // The colon belongs to the comparison, so a key does not match a longer name that begins
        // with it. A line "MemTotal:   16384 kB" yields 16384 * 1024 = 16777216.
        if (!line.startsWith(key + ':'))
            continue;
        bool ok = false;
        const qint64 kb = line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? kb * 1024 : -1;
    }
    return -1;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters IsHexDigit accepts; 'C' gives 'c' - 'a' + 10 = 12.
int MessageUtilsHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return AsciiLower(c) - 'a' + 10;
}

// Blanks and control characters off the end.
QByteArray TrimRight(const QByteArray& text)
{
    int n = int(text.size());
    // The cast matters: as a signed char, a byte from 0x80 up would be negative and be cut off
    // like a blank, damaging UTF-8 text.
    while (n > 0 && quint8(text.at(n - 1)) <= 0x20)
        --n;
    return text.left(n);
}

}  // namespace

// --- Station information block ------------------------------------------------------------------

TStationFacts CurrentStationFacts()
{
    TStationFacts facts;
    facts.OsWord = GetOSName();
    facts.FpuSpeed = FpuSpeed.load();
    QFile file(QStringLiteral("/proc/meminfo"));
    qint64 available = -1;
    qint64 total = -1;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        available = MemInfoBytes(text, QByteArrayLiteral("MemAvailable"));
        total = MemInfoBytes(text, QByteArrayLiteral("MemTotal"));
    }
    // If either value is missing both are replaced, so that free and total come from the same
    // source. Free memory from sysinfo leaves out reclaimable cache and can be well below
    // MemAvailable.
    if (available < 0 || total < 0) {
        struct sysinfo info {};
        if (::sysinfo(&info) == 0) {
            // sysinfo counts in units of mem_unit bytes. Widening before the multiplication keeps
            // large sizes from overflowing where long has 32 bits.
            available = qint64(info.freeram) * info.mem_unit;
            total = qint64(info.totalram) * info.mem_unit;
        }
    }
    // A value still at -1 is reported as 0.
    facts.FreeMemoryMB = available > 0 ? RoundedMB(available) : 0;
    facts.TotalMemoryMB = total > 0 ? RoundedMB(total) : 0;
    return facts;
}

QByteArray BuildStationInfoText(const TIniFile2& ini, const TStationFacts& facts)
{
    auto read = [&ini](const QByteArray& key, const QByteArray& defaultValue = QByteArray()) {
        return ini.ReadString(kHardware, key, defaultValue);
    };
    auto readInt = [&ini](const QByteArray& key) { return ini.ReadInteger(kHardware, key, 0); };

    QByteArray text = QByteArrayLiteral("Brevant info:") + kCrLf;
    text += "sys: " + facts.OsWord + '/' + QByteArray::number(facts.FreeMemoryMB) + '/' +
            QByteArray::number(facts.TotalMemoryMB) + "MB/" +
            TrimBlanks(QByteArray::number(facts.FpuSpeed / 1000000.0, 'f', 2)) + kCrLf;

    const QByteArray modemType = read(QByteArrayLiteral("DecoderType"), QByteArrayLiteral("?"));
    // The modem type is itself part of the key, so the port and centre tone are read from the
    // entries of the selected modem.
    const QByteArray modemPort = read(modemType + " Port");
    text += "modem: " + modemType + '/' + PortNameFromSpec(modemPort) + '/' + BaudTextFromSpec(modemPort) + '/' +
            ItemWord(readInt(QByteArrayLiteral("Radio Mode")), "?,CW,USB,LSB,FSK,AFS") + '/' +
            read(modemType + " Center Tone", QByteArrayLiteral("?"));
    // Six characters are compared, so "PTC-IIIusb" also passes and gets its firmware version.
    if (modemType.size() >= 6 && TextEquals(modemType.left(6), QByteArrayLiteral("PTC-II")))
        text += '/' + read(QByteArrayLiteral("Firmware Version"));
    text += kCrLf;

    const int controlMode = readInt(QByteArrayLiteral("Control Mode"));
    // Without radio control the whole radio line is left out.
    if (controlMode > 0) {
        // The inner read supplies the default: "RadioType" counts only when "Radio Type*" is not
        // set.
        const QByteArray radioType = read(QByteArrayLiteral("Radio Type*"), read(QByteArrayLiteral("RadioType")));
        const QByteArray radioPort = read(QByteArrayLiteral("RadioPort"));
        // The port name is given for mode 1 only, but its slash is written regardless, so the
        // later parts keep their places in the line.
        text += "radio: " + ItemWord(controlMode, "none,dCOM,dPTC,vPTC,?") + '/' + radioType + '/' +
                (controlMode == 1 ? PortNameFromSpec(radioPort) : QByteArray()) + '/' + BaudTextFromSpec(radioPort);
        if (IsInList(modemType,
                     QByteArrayLiteral("PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400"), ','))
            text += '/' + ItemWord(readInt(radioType + " RS232mode"), "ttl,rs232");
        text += '/' + AsciiUpperText(read(QByteArrayLiteral("VFO/Memory"), QByteArrayLiteral("A"))) + '/' +
                read(QByteArrayLiteral("IcomAddress")) + '/' +
                ItemWord(readInt(QByteArrayLiteral("Radio Filters")), "-,nar,nml,w") + kCrLf;
    }
    return text;
}

QByteArray BuildStationInfoText()
{
    const TIniFile2 none{QByteArray()};
    // CommonIni may be null; the nameless ini then takes its place and a text is still built.
    return BuildStationInfoText(CommonIni ? *CommonIni : none, CurrentStationFacts());
}

// --- Messages and files ---------------------------------------------------------------------------

QByteArray GetMessageDateText(int style, const QByteArrayList& lines)
{
    const QByteArray date = GetHeaderValue(QByteArrayLiteral("Date"), lines);
    // A filled Date decides alone: if it cannot be parsed it is returned as written, and the other
    // date fields are not tried.
    if (!date.isEmpty()) {
        QByteArray result;
        // Mail and B2 dates are UTC; what is shown is in the program's time, as the station's stamps.
        const TDateTime value = ParseMailDate(date);
        if (value != 0)
            result = style != 0 ? FormatDateTimeDisplay(true, UtcToProgramTime(value))
                                : FormatTimeStamp(true, false, UtcToProgramTime(value));
        return result.isEmpty() ? date : result;
    }
    const QByteArray wl2kDate = GetHeaderValue(QByteArrayLiteral("X-WL2K-Date"), lines);
    if (!wl2kDate.isEmpty()) {
        const TDateTime value = ParseSlashDateTime(wl2kDate);
        // Zero marks an unreadable date and must not go through the time conversion, which could
        // shift it to a value that looks real.
        return FormatDateTimeDisplay(style != 0, value == 0 ? 0 : UtcToProgramTime(value));
    }
    const QByteArray xDate = GetHeaderValue(QByteArrayLiteral("X-Date"), lines);
    // X-Date is formatted without conversion, unlike the two UTC fields above.
    if (!xDate.isEmpty())
        return FormatDateTimeDisplay(style != 0, ParseDateTimeText(xDate));
    return {};
}

bool IsMessageFolderFile(const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    // A file lying directly in the user root belongs to no message folder; only the folders below
    // can hold messages.
    if (!UserRootPath.isEmpty() && ExtractPathPart(path) == UserRootPath)
        return false;
    if (BeginsWithFolder(path, CaptureFolder) || BeginsWithFolder(path, LogsFolder) ||
        BeginsWithFolder(path, FilesFolder()))
        return false;
    return DictionaryFolder.isEmpty() || !path.contains(DictionaryFolder);
}

bool IsIndexableFile(const QByteArray& path)
{
    const QByteArray base = ExtractFileBaseName(path);
    if (base.isEmpty() || TextEquals(base, QByteArrayLiteral("MsgList")) || base.startsWith('~'))
        return false;
    const QByteArray extension = AsciiLowerText(ExtractFileExtNoDot(path));
    // Fax files are settled here by their ".hdr" sidecar alone and never reach the message folder
    // test.
    if (BeginsWithFolder(path, FaxFilesFolder))
        return extension == "hdr" && GetStoredFileSize(path) > 0;
    if (!IsMessageFolderFile(path))
        return false;
    static const QByteArrayList kExtensions = {"dnl", "upl", "txt", "msg", "eml"};
    // The ".bin" test is for side files such as "X.bin.txt", whose extension would otherwise pass.
    // The size is asked last, so the disk is touched only for names that fit; an empty file is not
    // indexed.
    return kExtensions.contains(extension) && PosNoCase(QByteArrayLiteral(".bin"), path) == 0 &&
           GetStoredFileSize(path) > 0;
}

// --- Text -----------------------------------------------------------------------------------------

QByteArray WrapBbsMessageText(QByteArrayList& lines, int width, int firstLine)
{
    if (width >= 1) {
        // The size is read anew each round, so a remainder inserted below is wrapped in its turn.
        for (int i = std::max(firstLine, 0); i < lines.size(); ++i) {
            const QByteArray line = lines.at(i);
            if (line.size() <= width)
                continue;
            // Positions from 1: the break keeps characters 1..p.
            int p = width;
            // A blank just past the limit may serve as the break, because it is trimmed off: width
            // 5 splits "hello world" into "hello" and "world".
            if (CharAt(line, width + 1) == ' ')
                p = width + 1;
            int q = p;
            while (q >= 1 && line.at(q - 1) != ' ' && line.at(q - 1) != '-')
                --q;
            // No blank or hyphen was found, so the word is cut at the width. The cut is thus never
            // 0 and each remainder is shorter than its line, which ends the loop.
            if (q < 1)
                q = width;
            lines[i] = TrimRight(line.left(q));
            lines.insert(i + 1, line.mid(q));
        }
    }
    // "/EX" at a line's start, or a Ctrl-Z anywhere in it, would end the message on the BBS.
    for (QByteArray& line : lines) {
        // Has to come after the wrapping, which can move "/EX" to the start of a line. All lines
        // are treated, also those before firstLine; "/exit" becomes "'/ex'it" and may exceed the
        // width by two.
        if (line.size() >= 3 && TextEquals(line.left(3), QByteArrayLiteral("/EX")))
            line = '\'' + line.left(3) + '\'' + line.mid(3);
        line.replace('\x1A', QByteArrayLiteral("^Z"));
    }
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + kCrLf;
    return text;
}

QByteArray WordWrapText(const QByteArray& text, int width)
{
    if (width < 1)
        return text;
    QByteArray s = text;
    qsizetype lineStart = 0;
    qsizetype lastBlank = -1;
    qsizetype i = 0;
    while (i < s.size()) {
        const char c = s.at(i);
        // Only CR LF starts a new line here; both characters are skipped and do not count towards
        // the width.
        if (c == '\r' && i + 1 < s.size() && s.at(i + 1) == '\n') {
            i += 2;
            lineStart = i;
            lastBlank = -1;
            continue;
        }
        if (c == ' ')
            lastBlank = i;
        if (i - lineStart + 1 > width) {
            if (lastBlank >= lineStart) {
                // The blank gives way to the line break. With width 5, "ab cde" overflows at "e"
                // (index 5) and becomes "ab", "cde": the new line starts at 2 + 2 = 4 and "e" now
                // stands at 6.
                s.replace(lastBlank, 1, kCrLf);
                lineStart = lastBlank + 2;
                ++i;  // the text grew by one before i
            } else {
                s.insert(i, kCrLf);
                i += 2;
                lineStart = i;
            }
            // The break used the latest blank, so the part already carried over to the new line
            // holds none.
            lastBlank = -1;
        }
        ++i;
    }
    return s;
}

qint64 SumOfCharCodes(const QByteArray& text)
{
    qint64 sum = 0;
    // Bytes count as 0 to 255; with a signed char, 0xE9 would add -23 instead of 233.
    for (const char c : text)
        sum += quint8(c);
    return sum;
}

void DecodeQuotedPrintableText(QByteArray& text)
{
    // Soft line breaks.
    qsizetype i = text.indexOf("=\r\n");
    while (i >= 0) {
        // An "=" before the soft break means this one is not treated as a break, so "==" at a line
        // end stays.
        if (i == 0 || text.at(i - 1) == '=') {
            i = text.indexOf("=\r\n", i + 1);
            continue;
        }
        text.remove(i, 3);
        i = text.indexOf("=\r\n", i);
    }
    // "=XX" codes; the search goes on after the decoded byte.
    QByteArray out;
    // Decoding into a second buffer keeps results from being decoded again: "=3D41" gives "=41",
    // not "A". An "=" without two hex digits after it is copied as it is.
    out.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char c = text.at(k);
        if (c == '=' && k + 2 < text.size() && IsHexDigit(text.at(k + 1)) && IsHexDigit(text.at(k + 2))) {
            out += char(MessageUtilsHexValue(text.at(k + 1)) * 16 + MessageUtilsHexValue(text.at(k + 2)));
            k += 2;
        } else {
            out += c;
        }
    }
    text = out;
}

QByteArray DecodedQuotedPrintableText(const QByteArray& text)
{
    QByteArray result = text;
    DecodeQuotedPrintableText(result);
    return result;
}

QByteArray ReadFileWithoutNulls(const QByteArray& file)
{
    QByteArray text = ReadFileToString(file);
    text.replace('\0', QByteArray());
    return text;
}

void SplitIntoList(const QByteArray& text, QByteArrayList& list)
{
    list.clear();
    if (text.isEmpty())
        return;
    qsizetype start = 0;
    // Runs one step past the end to add the last item. Empty items are kept, so "a;b," gives "a",
    // "b" and an empty item, while an empty text gives none.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text.at(i) == ';' || text.at(i) == ',') {
            list.append(TrimBlanks(text.mid(start, i - start)));
            start = i + 1;
        }
    }
}

// --- Posting --------------------------------------------------------------------------------------

bool PostAutoMessage(TMail& message)
{
    // Set before routing so that the router sees it; it stays set when posting fails.
    message.SetHeader(QByteArrayLiteral("X-Priority"), QByteArrayLiteral("2"));
    const auto& route = StoreSeams().RouteMessage;
    if (!route)
        return false;
    if (route(message, QByteArrayLiteral("auto"), QByteArrayLiteral("Post")))
        return true;
    // The second attempt, as "user", is made only when the router has refused the message as
    // "auto".
    return route(message, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
}

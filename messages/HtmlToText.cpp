/*
 * Turns the HTML part of a mail text into plain text and reports which stretch of the text that
 * part covered. HtmlToText picks the document element, then hands it to the external converter or
 * to the built-in path: ConvertHtmlElement lists the content's tags once and walks them
 * recursively, after which leftover tags are removed, references decoded and line breaks tidied,
 * in that order. Until the last step a marker byte stands for each line break the conversion
 * makes. The positions in the public tag routines count from 1, while the helpers below them work
 * with offsets from 0. The mutex covers just the external converter, whose input and output files
 * have fixed names.
 */
#include "HtmlToText.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MailHeaders.h"
#include "MimeBuild.h"
#include "Processes.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>

#include <cctype>
#include <utility>
#include <vector>

namespace {

// Plain char may be signed, and a byte such as 0xA0 would then compare as a negative number.
// IsTrimmedByte needs the value from 0 to 255.
inline unsigned char HtmlToTextU(char c)
{
    return static_cast<unsigned char>(c);
}

// Written by ElementPrefix and for BR, and turned into CR LF at the very end of HtmlToText. A real
// line end could not be used in between, because CollapseHtmlWhitespace treats those in the source
// as blanks.
constexpr char Marker = HtmlLineBreakMarker;

// --- Character tables -------------------------------------------------------------------------------

// Characters of the bytes 0x80-0xFF of the Windows code pages; 0 where a byte has none.
constexpr char16_t HighHalf1250[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
constexpr char16_t HighHalf1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr char16_t HighHalf1253[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0000, 0x2030, 0x0000, 0x2039, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0000, 0x203A, 0x0000, 0x0000, 0x0000, 0x0000,
    0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x0000, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x00B5, 0x00B6, 0x00B7,
    0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F,
    0x0390, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397,
    0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F,
    0x03A0, 0x03A1, 0x0000, 0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7,
    0x03A8, 0x03A9, 0x03AA, 0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF,
    0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF,
    0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4, 0x03C5, 0x03C6, 0x03C7,
    0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0x0000,
};
constexpr char16_t HighHalf1254[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x0000, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x011E, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0130, 0x015E, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x011F, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0131, 0x015F, 0x00FF,
};
constexpr char16_t HighHalf1255[128] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0000, 0x2039, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0000, 0x203A, 0x0000, 0x0000, 0x0000, 0x0000,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AA, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00D7, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00F7, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x05B0, 0x05B1, 0x05B2, 0x05B3, 0x05B4, 0x05B5, 0x05B6, 0x05B7,
    0x05B8, 0x05B9, 0x0000, 0x05BB, 0x05BC, 0x05BD, 0x05BE, 0x05BF,
    0x05C0, 0x05C1, 0x05C2, 0x05C3, 0x05F0, 0x05F1, 0x05F2, 0x05F3,
    0x05F4, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7,
    0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF,
    0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7,
    0x05E8, 0x05E9, 0x05EA, 0x0000, 0x0000, 0x200E, 0x200F, 0x0000,
};
constexpr char16_t HighHalf1256[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,
};

// The result is null for a code page without a table. That includes 1252, which UnicodeToLocalChar
// serves through UnicodeToAnsi before it asks here.
const char16_t* HighHalfOf(int codePage)
{
    switch (codePage) {
    case 1250: return HighHalf1250;
    case 1251: return HighHalf1251;
    case 1253: return HighHalf1253;
    case 1254: return HighHalf1254;
    case 1255: return HighHalf1255;
    case 1256: return HighHalf1256;
    default: return nullptr;
    }
}

// The byte of the code page that holds the character; -1 when it has none.
int ByteInTable(const char16_t* highHalf, int codePoint)
{
    // The lower half is the same as ASCII in these code pages. A negative value would also pass
    // through here, so callers must rule it out first, as UnicodeToLocalChar does.
    if (codePoint < 0x80)
        return codePoint;
    for (int i = 0; i < 128; ++i) {
        // The index counts from byte 0x80: in HighHalf1251 the character 0x0410 stands at index
        // 64, so its byte is 0x80 + 64 = 0xC0.
        if (highHalf[i] != 0 && highHalf[i] == codePoint)
            return 0x80 + i;
    }
    return -1;
}

// Value 0 gives an array of one zero byte, not an empty one. The difference matters because
// DecodeHtmlEntities takes an empty replacement to mean that there is none.
QByteArray ByteText(int value)
{
    return QByteArray(1, char(value));
}

struct TEntity {
    const char* name;
    // Unsigned, so that the bytes from 0x80 up stay positive and cannot be mixed up with the -1
    // that EntityValue returns for an unknown name.
    unsigned char value;
};

// The named references and their bytes; the Latin-1 names stand for 0xA0 to 0xFF in order.
const char* const Latin1EntityNames[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The rest of the named references that have a Windows-1252 byte, as mailers write them.
const TEntity OtherEntities[] = {
    {"lt", '<'},     {"gt", '>'},      {"amp", '&'},     {"quot", '"'},     {"apos", '\''},   {"lsquo", 0x91},
    {"rsquo", 0x92}, {"ldquo", 0x93},  {"rdquo", 0x94},  {"euro", 0x80},    {"sbquo", 0x82},  {"fnof", 0x83},
    {"bdquo", 0x84}, {"hellip", 0x85}, {"dagger", 0x86}, {"Dagger", 0x87},  {"circ", 0x88},   {"permil", 0x89},
    {"Scaron", 0x8A}, {"lsaquo", 0x8B}, {"OElig", 0x8C}, {"Zcaron", 0x8E},  {"bull", 0x95},   {"ndash", 0x96},
    {"mdash", 0x97}, {"tilde", 0x98},  {"trade", 0x99},  {"scaron", 0x9A},  {"rsaquo", 0x9B}, {"oelig", 0x9C},
    {"zcaron", 0x9E}, {"Yuml", 0x9F}};

// The byte of a named reference (case-sensitive); -1 when unknown.
int EntityValue(const QByteArray& name)
{
    // Case has to count here: "dagger" is 0x86 and "Dagger" 0x87, just as "eacute" and "Eacute"
    // differ in the other list.
    for (const TEntity& entity : OtherEntities) {
        if (name == entity.name)
            return entity.value;
    }
    for (int i = 0; i < 96; ++i) {
        // The place in the list is the value, so no name may be inserted or moved: "eacute" is at
        // index 73, and 0xA0 + 73 = 0xE9.
        if (name == Latin1EntityNames[i])
            return 0xA0 + i;
    }
    return -1;
}

// --- Tags ---------------------------------------------------------------------------------------------

bool IsWhite(char c)
{
    // The no-break space 0xA0 is not among these, so a decoded one survives collapsing and goes
    // only when it stands at an end of the finished text.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The inner text of a tag split into its upper-cased name and the trimmed rest. A "/" that closes
// an empty element ("<br/>") is not part of the name.
void SplitTag(const QByteArray& inner, QByteArray& name, QByteArray& attributes)
{
    qsizetype i = 0;
    // Blanks after the "<" are passed over, so "< br>" is still read as BR.
    while (i < inner.size() && IsWhite(inner[i]))
        ++i;
    const qsizetype begin = i;
    while (i < inner.size() && !IsWhite(inner[i]))
        ++i;
    name = AsciiUpperText(inner.mid(begin, i - begin));
    attributes = TrimBlanks(inner.mid(i));
    // "br/" becomes BR, but a lone "/" is kept as the name. In "<br />" the slash stands after a
    // blank and ends up in the attributes instead.
    if (name.size() > 1 && name.endsWith('/')) {
        name.chop(1);
    }
    // Strips the tabs and line ends that TrimBlanks may leave at either side. FindHtmlElement
    // compares the whole attribute text for equality, so stray white space would spoil a match.
    while (!attributes.isEmpty() && IsWhite(attributes.back()))
        attributes.chop(1);
    while (!attributes.isEmpty() && IsWhite(attributes.front()))
        attributes.remove(0, 1);
}

// What the searches of one text have learnt: from NoCommentEndFrom on the text holds no "-->", so
// many unended comments are not each searched to the end of the text.
struct THtmlTagScan {
    // -1 while nothing is known. The offset is valid for one text alone, so a scan must not be
    // carried over to another text or to a changed copy of it.
    qsizetype NoCommentEndFrom = -1;
};

// Just after the comment whose "<!--" is at open: its "-->", else (unended) its next ">"; -1 when
// there is neither.
qsizetype HtmlCommentEnd(const QByteArray& text, qsizetype open, THtmlTagScan& scan)
{
    // A search is needed when nothing is known yet or when this comment starts before the known
    // offset, since the stretch between could still hold an end. With 50 known, a start at 60
    // skips the search and a start at 30 repeats it.
    if (scan.NoCommentEndFrom < 0 || open + 4 < scan.NoCommentEndFrom) {
        // Starting behind the four bytes of "<!--" keeps its own dashes from counting as the end.
        // In "<!--x-->" the "-->" is found at offset 5 and the result is 8.
        const qsizetype close = text.indexOf("-->", open + 4);
        if (close >= 0)
            return close + 3;
        scan.NoCommentEndFrom = open + 4;
    }
    const qsizetype gt = text.indexOf('>', open + 4);
    return gt < 0 ? -1 : gt + 1;
}

// Index of the next "<" at or after index from that starts a tag, skipping comments; with
// restartAtInner a "<" met before the ">" starts the search again from there. Returns the index of
// the "<" and sets end to the index of its ">"; -1 when none.
qsizetype FindTag(const QByteArray& text, qsizetype from, bool restartAtInner, qsizetype& end,
                  THtmlTagScan* scan = nullptr)
{
    // Without a scan from the caller, what is learnt lasts for this one call, which still helps
    // when it has to step over many comments.
    THtmlTagScan local;
    if (!scan)
        scan = &local;
    qsizetype i = from;
    for (;;) {
        const qsizetype lt = text.indexOf('<', i);
        if (lt < 0)
            return -1;
        // The view looks at the rest of the text without copying it; a copy at each "<" would make
        // long mails slow.
        if (QByteArrayView(text).sliced(lt).startsWith("<!--")) {
            // A result of -1 means that no ">" follows the comment's opening, so no later tag
            // could be complete either and the whole search can stop.
            i = HtmlCommentEnd(text, lt, *scan);
            if (i < 0)
                return -1;
            continue;
        }
        qsizetype j = lt + 1;
        // In "1 < 2 <b>" the restarting search finds "<b>", while the other one takes "< 2 <b>" as
        // a single tag. The second way keeps a "<" inside an attribute value from cutting the tag
        // short.
        if (restartAtInner) {
            while (j < text.size() && text[j] != '<' && text[j] != '>')
                ++j;
        } else {
            while (j < text.size() && text[j] != '>')
                ++j;
        }
        if (j >= text.size())
            return -1;
        // The search resumes on the inner "<" itself, not behind it, so that it is checked for a
        // comment opening as well.
        if (text[j] == '<') {
            i = j;
            continue;
        }
        end = j;
        return lt;
    }
}

// NextHtmlTagName and NextHtmlTag with what earlier searches of the text learnt.
QByteArray HtmlTagNameFrom(int& position, int& tagLength, const QByteArray& text, THtmlTagScan* scan)
{
    // Length 0 is the sign for "no tag". The returned name cannot serve for that, because "<>" is
    // a tag with an empty name and length 2. When nothing is found, position keeps its value.
    tagLength = 0;
    qsizetype end = 0;
    const qsizetype lt = FindTag(text, qMax(position, 1) - 1, true, end, scan);
    if (lt < 0)
        return QByteArray();
    QByteArray name, attributes;
    SplitTag(text.mid(lt + 1, end - lt - 1), name, attributes);
    // For "a<br>" the offsets are 1 and 4, giving position 2 and length 4. Adding the length to
    // the position gives 6, just behind the tag, which is how callers step on.
    position = int(lt) + 1;
    tagLength = int(end - lt) + 1;
    return name;
}

// Unlike HtmlTagNameFrom, this runs to the next ">" even across another "<", so attributes holding
// a "<" stay whole. The result is a bool because an empty name is a valid find.
bool HtmlTagFrom(int& position, int& tagLength, const QByteArray& text, QByteArray& name, QByteArray& attributes,
                 THtmlTagScan* scan)
{
    tagLength = 0;
    name.clear();
    attributes.clear();
    qsizetype end = 0;
    const qsizetype lt = FindTag(text, qMax(position, 1) - 1, false, end, scan);
    if (lt < 0)
        return false;
    SplitTag(text.mid(lt + 1, end - lt - 1), name, attributes);
    position = int(lt) + 1;
    tagLength = int(end - lt) + 1;
    return true;
}

// --- Element conversion -----------------------------------------------------------------------------

// Deeper nesting than this is taken as plain text (its tags are removed afterwards): hostile input
// must not exhaust the stack.
constexpr int MaxElementDepth = 200;

// Expects the upper-cased name. Closing names such as "/P" and unknown tags yield nothing, so
// ConvertElement can also call this for tags that have no partner.
QByteArray ElementPrefix(const QByteArray& tag)
{
    if (tag == "DIV" || tag == "TR" || tag == "TD")
        return QByteArray(1, Marker);
    if (tag == "P" || tag == "H1" || tag == "H2" || tag == "H3")
        return QByteArray(2, Marker);
    if (tag == "LI")
        return QByteArray(1, Marker) + "  ";
    return QByteArray();
}

// Tags listed here do not count as real markup: a text made of paragraphs, links and breaks alone
// gets no "(Converted from HTML)" line. A closing tag that was not paired, such as a stray "/P",
// is not in the list and does count.
bool IsPlainMarkupTag(const QByteArray& tag)
{
    return tag == "FONT" || tag == "A" || tag == "IMG" || tag == "P" || tag == "HR" || tag == "BR";
}

// Joins pieces so that words from neighbouring elements do not run together. An empty piece leaves
// the result untouched and so adds no blank.
void AppendPiece(QByteArray& result, const QByteArray& piece)
{
    if (piece.isEmpty())
        return;
    // No blank goes behind a marker, which would indent the new line. One may still land in front
    // of a marker; SqueezeLineBreaks removes it later.
    if (!result.isEmpty() && !result.endsWith(Marker))
        result.append(' ');
    result.append(piece);
}

// The tags of an element's content in the order NextHtmlTagName finds them, each named tag with
// the index of its closing tag: the first later "/" + name at which the tags of that name opened
// since are all closed (-1 when there is none), as FindHtmlElement would find it. Found once for the
// whole content: content with many unclosed or nested tags must not be searched again for each.
struct THtmlContentTag {
    int Position = 0;  // 1-based
    int Length = 0;
    QByteArray Name;
    // An index into the tag list, not a text position. It is greater than the tag's own index,
    // because a closing tag is matched with openings already listed.
    int Close = -1;
};

// Keeps a stack of still unclosed tags for each name. In "<b><b></b>" the closing tag goes to the
// second opening, and the first keeps -1.
std::vector<THtmlContentTag> HtmlContentTags(const QByteArray& content)
{
    std::vector<THtmlContentTag> tags;
    QHash<QByteArray, std::vector<int>> open;
    THtmlTagScan scan;
    int position = 1;
    for (;;) {
        THtmlContentTag tag;
        tag.Position = position;
        tag.Name = HtmlTagNameFrom(tag.Position, tag.Length, content, &scan);
        if (tag.Length == 0)
            break;
        position = tag.Position + tag.Length;
        const int index = int(tags.size());
        // A bare "/" closes nothing. A closing tag whose name has no waiting opening simply stays
        // in the list without a partner.
        if (tag.Name.size() > 1 && tag.Name.startsWith('/')) {
            const auto waiting = open.find(tag.Name.mid(1));
            if (waiting != open.end() && !waiting->empty()) {
                // The innermost opening of that name is taken first, which gives the same result
                // as the depth count in FindHtmlElement.
                tags[size_t(waiting->back())].Close = index;
                waiting->pop_back();
            }
        }
        // Any name opens an element of its own, "/P" too (closed by "//P").
        if (!tag.Name.isEmpty())
            open[tag.Name].push_back(index);
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Converts the element content of bytes begin..end of the text, whose tags are tags[first..last).
// A tag is taken with its closing tag when that lies inside the content too.
void ConvertElement(const QByteArray& tag, const QByteArray& text, qsizetype begin, qsizetype end,
                    const std::vector<THtmlContentTag>& tags, size_t first, size_t last, QByteArray& converted,
                    bool& markup, int depth)
{
    const QByteArray prefix = ElementPrefix(tag);
    // The content of these elements is dropped together with its tags, but an element's own prefix
    // is kept, so an empty "<p></p>" still separates two paragraphs.
    if (begin >= end || tag == "SCRIPT" || tag == "STYLE" || tag == "NAV" || tag == "SELECT" || tag == "LABEL") {
        converted = prefix;
        return;
    }
    // The content is taken raw, without prefix or collapsing, so its line ends and blanks survive
    // this step. Tags inside it are left for RemoveHtmlTagsAndComments, and its line ends become
    // markers in HtmlToText.
    if (tag == "PRE" || tag == "TEXTAREA") {
        converted = text.mid(begin, end - begin);
        return;
    }
    QByteArray result;
    // The outermost call has depth 0, so levels up to 200 are converted and level 201 is
    // flattened. Blocks inside the flattened part lose their line breaks, but their text is kept.
    if (depth > MaxElementDepth) {
        AppendPiece(result, CollapseHtmlWhitespace(text.mid(begin, end - begin)));
        converted = prefix + result;
        return;
    }
    qsizetype done = begin;  // the first byte not yet taken
    for (size_t i = first; i < last; ++i) {
        const THtmlContentTag& found = tags[i];
        const qsizetype at = found.Position - 1;
        const QByteArray& name = found.Name;
        AppendPiece(result, CollapseHtmlWhitespace(text.mid(done, at - done)));
        // The flag is shared by all levels of the recursion and is just ever raised, so one such
        // tag at any depth marks the whole conversion.
        if (!IsPlainMarkupTag(name))
            markup = true;
        // BR is handled before pairing, since it has no content. A later "</br>" is then an
        // unpaired tag with an empty prefix.
        if (name == "BR") {
            AppendPiece(result, QByteArray(1, Marker));
            done = at + found.Length;
            continue;
        }
        // An element written as "<div/>" must not swallow the text up to some later "</div>", so
        // it gives its prefix and nothing more.
        const bool selfClosed = text.mid(at, found.Length).endsWith("/>");
        // A name FindHtmlElement would trim is never found where it stands.
        if (!name.isEmpty() && !selfClosed && found.Close >= 0 && size_t(found.Close) < last
            && TrimBlanks(name) == name) {
            // The partner lies inside this element, as checked above. In "<b><i></b></i>" the list
            // is b 0, i 1, /b 2, /i 3; within b the range ends before 2, so i with partner 3 is
            // treated as unpaired and cannot reach beyond its parent.
            const THtmlContentTag& close = tags[size_t(found.Close)];
            QByteArray inner;
            ConvertElement(name, text, at + found.Length, close.Position - 1, tags, i + 1, size_t(found.Close), inner,
                           markup, depth + 1);
            AppendPiece(result, inner);
            // Text and tag index must move together: both continue behind the closing tag, with
            // the loop's own increment stepping over it. Otherwise the inner text would be
            // converted a second time.
            done = close.Position - 1 + close.Length;
            i = size_t(found.Close);
            continue;
        }
        // An unpaired tag still starts its line, which is what keeps list items apart when they
        // are written as "<li>one<li>two" without closing tags.
        AppendPiece(result, ElementPrefix(name));
        done = at + found.Length;
    }
    AppendPiece(result, CollapseHtmlWhitespace(text.mid(done, end - done)));
    converted = prefix + result;
}

// Drops the blanks in front of each line-break marker and keeps at most two markers in a row.
QByteArray SqueezeLineBreaks(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != Marker) {
            out.append(c);
            continue;
        }
        // Blanks go first, so markers parted by nothing but blanks become neighbours and count as
        // one run below.
        while (out.endsWith(' '))
            out.chop(1);
        // Two markers in a row make one empty line, so a third and later ones are dropped however
        // many nested blocks produced them.
        if (out.size() < 2 || out[out.size() - 1] != Marker || out[out.size() - 2] != Marker)
            out.append(c);
    }
    return out;
}

// Covers the control bytes up to 0x19, the blank and the no-break space, which "&#160;" decodes
// to. The bytes 0x1A to 0x1F are kept.
bool IsTrimmedByte(char c)
{
    const unsigned char u = HtmlToTextU(c);
    return u <= 0x19 || u == 0x20 || u == 0xA0;
}

// A local static is created on first use, and the language makes that safe when several threads
// arrive together.
QMutex& ConverterMutex()
{
    static QMutex mutex;
    return mutex;
}

// The built-in name in the program folder is used when there are no common settings or when the
// configured value is blank.
QByteArray ConverterProgram()
{
    const QByteArray fallback = ProgramRootPath + HtmlConverterProgramName;
    if (!CommonIni)
        return fallback;
    const QByteArray configured =
        TrimLine(CommonIni->ReadString(QByteArray(HtmlConverterSection), QByteArray(HtmlConverterKey), QByteArray()));
    return configured.isEmpty() ? fallback : configured;
}

} // namespace

// --- Tag routines -----------------------------------------------------------------------------------

QByteArray NextHtmlTagName(int& position, int& tagLength, const QByteArray& text)
{
    // Each call starts without knowledge of earlier ones. Loops in this unit therefore call
    // HtmlTagNameFrom with a scan of their own instead.
    return HtmlTagNameFrom(position, tagLength, text, nullptr);
}

bool NextHtmlTag(int& position, int& tagLength, const QByteArray& text, QByteArray& name, QByteArray& attributes)
{
    return HtmlTagFrom(position, tagLength, text, name, attributes, nullptr);
}

// Reads the META tags up to BODY and returns the first usable character set in lower case, or an
// empty text. Both charset="utf-8" and content="text/html; charset=utf-8" are understood, because
// the word is searched for in the whole attribute text.
QByteArray HtmlDocumentCharset(const QByteArray& text)
{
    THtmlTagScan scan;
    int position = 1;
    int tagLength = 0;
    QByteArray name, attributes;
    while (HtmlTagFrom(position, tagLength, text, name, attributes, &scan) && name != "BODY") {
        position += tagLength;
        if (name != "META")
            continue;
        const QByteArray lower = AsciiLowerText(attributes);
        qsizetype at = lower.indexOf("charset");
        if (at < 0)
            continue;
        // Steps over the seven letters of "charset". What follows must be "=", with blanks allowed
        // before it; otherwise the tag is passed over and the search goes on.
        at += 7;
        while (at < lower.size() && IsWhite(lower[at]))
            ++at;
        if (at >= lower.size() || lower[at] != '=')
            continue;
        ++at;
        // An opening quote is skipped here and a closing one ends the value below, so quoted and
        // bare values give the same result.
        while (at < lower.size() && (IsWhite(lower[at]) || lower[at] == '"' || lower[at] == '\''))
            ++at;
        qsizetype end = at;
        while (end < lower.size() && !IsWhite(lower[end]) && !QByteArrayView("\"';/>").contains(lower[end]))
            ++end;
        // An empty value does not end the search: a later META may still name a character set.
        if (end > at)
            return lower.mid(at, end - at);
    }
    return QByteArray();
}

// Finds an element from position on and reports its opening tag's position, its length including
// both tags, and its content. The name may carry attributes after a blank, as in "div class=x",
// and then a tag must have that whole attribute text.
bool FindHtmlElement(const QByteArray& name, int& position, int& length, QByteArray& content, const QByteArray& text)
{
    content.clear();
    QByteArray wanted = AsciiUpperText(TrimBlanks(name));
    QByteArray wantedAttributes;
    const qsizetype blank = wanted.indexOf(' ');
    if (blank >= 0) {
        // Cut from the name as given, not from its upper-cased copy, so attributes are compared
        // with their case. The index fits both, since upper-casing ASCII keeps the length.
        wantedAttributes = TrimBlanks(TrimBlanks(name).mid(blank + 1));
        wanted = wanted.left(blank);
    }
    if (wanted.isEmpty())
        return false;

    THtmlTagScan scan;
    int at = qMax(position, 1);
    int openLength = 0;
    for (;;) {
        QByteArray tagName, attributes;
        if (!HtmlTagFrom(at, openLength, text, tagName, attributes, &scan))
            return false;
        if (tagName == wanted && (wantedAttributes.isEmpty() || attributes == wantedAttributes))
            break;
        at += openLength;
    }
    // Set before the closing tag is looked for, so position can have moved even when the result is
    // false. Callers that search again from the start must reset it.
    position = at;

    const QByteArray closing = '/' + wanted;
    int depth = 0;
    int scanAt = at + openLength;
    for (;;) {
        int tagLength = 0;
        // This search restarts at an inner "<", so a stray "<" in the content cannot hide the
        // closing tag.
        const QByteArray tagName = HtmlTagNameFrom(scanAt, tagLength, text, &scan);
        if (tagLength == 0)
            return false;
        // A nested element of the same name adds a level whatever its attributes are, and its
        // closing tag is then not taken for the wanted one.
        if (tagName == wanted) {
            ++depth;
        } else if (tagName == closing) {
            if (depth == 0) {
                const int contentStart = at + openLength;
                // For "<b>hi</b>" the opening is at 1 with length 3, so the content starts at 4
                // and the closing tag is at 6: that gives two bytes of content and a length of 6 +
                // 4 - 1 = 9.
                content = text.mid(contentStart - 1, scanAt - contentStart);
                length = scanAt + tagLength - at;
                return true;
            }
            --depth;
        }
        scanAt += tagLength;
    }
}

// Makes each run of white space and "&nbsp;" one blank and drops it at the start. One blank at the
// end is kept. Other references are left for DecodeHtmlEntities.
QByteArray CollapseHtmlWhitespace(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    auto blank = [&out]() {
        if (!out.isEmpty() && !out.endsWith(' '))
            out.append(' ');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsWhite(c)) {
            blank();
        } else if (c == '&' && text.mid(i, 6) == "&nbsp;") {
            blank();
            // The loop's increment passes the sixth byte of "&nbsp;".
            i += 5;
        } else {
            out.append(c);
        }
    }
    if (out == " ")
        out.clear();
    return out;
}

// Works in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". References that are unknown or have no local character stay as written.
QByteArray DecodeHtmlEntities(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype taken = 0;  // the text before this is in out
    qsizetype i = 0;
    while ((i = text.indexOf('&', i)) >= 0) {
        QByteArray replacement;
        qsizetype referenceLength = 0;
        // "&#233;" or "&#xE9;" (any case of the x and the digits).
        const bool hex = i + 3 < text.size() && text[i + 1] == '#' && (text[i + 2] | 0x20) == 'x' &&
                         std::isxdigit(uchar(text[i + 3]));
        if (hex || (i + 2 < text.size() && text[i + 1] == '#' && text[i + 2] >= '0' && text[i + 2] <= '9')) {
            qsizetype j = hex ? i + 3 : i + 2;
            long long code = 0;
            while (j < text.size() && (hex ? std::isxdigit(uchar(text[j])) : text[j] >= '0' && text[j] <= '9')) {
                // Once the code is beyond the Unicode range, further digits are consumed but no
                // longer added, so a long row of digits cannot overflow. For "&#xE9;" the steps
                // are 14, then 14 * 16 + 9 = 233.
                if (code <= 0x10FFFF)
                    code = code * (hex ? 16 : 10) + (text[j] <= '9' ? text[j] - '0' : (text[j] | 0x20) - 'a' + 10);
                ++j;
            }
            // The semicolon is optional after a number but required after a name.
            if (j < text.size() && text[j] == ';')
                ++j;
            referenceLength = j - i;
            // A code below 256 is inserted as that very byte, whatever the code page. Larger ones
            // are translated, and everything beyond the range becomes 0x110000, which
            // UnicodeToLocalChar rejects.
            replacement = code < 256 ? ByteText(int(code)) : UnicodeToLocalChar(code > 0x10FFFF ? 0x110000 : int(code));
        } else {
            // A name has at most seven characters: the ";" is looked for no further, or every "&"
            // of a text without one would search the rest of the text.
            const qsizetype semi = QByteArrayView(text).first(qMin(text.size(), i + 9)).indexOf(';', i + 1);
            // At least one character must stand between "&" and ";", so "&;" stays text.
            if (semi > i + 1) {
                const int value = EntityValue(text.mid(i + 1, semi - i - 1));
                if (value >= 0) {
                    // A Windows-1252 byte from 0x80 to 0x9F names a character of its own (the euro sign,
                    // the dashes): in the code page in use as its numeric reference.
                    replacement = value >= 0x80 && value < 0xA0
                                      ? UnicodeToLocalChar(AnsiToUnicode(ByteText(value)).at(0).unicode())
                                      : ByteText(value);
                    referenceLength = semi - i + 1;
                }
            }
        }
        // Nothing to put in, so the "&" remains as text and the search goes on just behind it.
        // This also happens in code pages 1255 and 1256 for characters they cannot show.
        if (replacement.isEmpty()) {
            ++i;
            continue;
        }
        out.append(text.constData() + taken, i - taken);
        out.append(replacement);
        i += referenceLength;
        taken = i;
    }
    out.append(text.constData() + taken, text.size() - taken);
    return out;
}

QByteArray RemoveHtmlTagsAndComments(const QByteArray& text)
{
    // Each search goes on where the last tag ended, so the text between the tags is copied once.
    QByteArray out;
    out.reserve(text.size());
    THtmlTagScan scan;
    qsizetype done = 0;
    for (;;) {
        qsizetype end = 0;
        // Comments are stepped over in this pass and copied along with the text, so tags inside a
        // comment are not taken out singly. The restarting search leaves the "<" of "1 < 2 <b>" in
        // place and removes just "<b>".
        const qsizetype lt = FindTag(text, done, true, end, &scan);
        if (lt < 0)
            break;
        out.append(text.constData() + done, lt - done);
        done = end + 1;
    }
    out.append(text.constData() + done, text.size() - done);

    // Then the comments of what is left, an unended one to its next ">" (or its "<!--" alone).
    QByteArray result;
    result.reserve(out.size());
    // The offsets have shifted now that the tags are gone, so what the first scan learnt does not
    // hold for this text.
    THtmlTagScan outScan;
    qsizetype kept = 0;
    qsizetype open = 0;
    while ((open = out.indexOf("<!--", kept)) >= 0) {
        result.append(out.constData() + kept, open - kept);
        const qsizetype end = HtmlCommentEnd(out, open, outScan);
        // Either way the position moves at least four bytes on, so the loop ends even when a
        // comment has neither end nor ">".
        kept = end >= 0 ? end : open + 4;
    }
    result.append(out.constData() + kept, out.size() - kept);
    return result;
}

// Sets text to the result but can only raise markup, so the caller must start it as false. The tag
// list is made for this content, and its positions are valid for this content alone.
void ConvertHtmlElement(const QByteArray& tagName, const QByteArray& content, QByteArray& text, bool& markup)
{
    const std::vector<THtmlContentTag> tags = HtmlContentTags(content);
    ConvertElement(AsciiUpperText(tagName), content, 0, content.size(), tags, 0, tags.size(), text, markup, 0);
}

// Gives the bytes that show a character in the code page in use. Without a match the result is
// "?", except in 1255 and 1256, where it can be empty and DecodeHtmlEntities then leaves the
// reference as written. It may be longer than one byte.
QByteArray UnicodeToLocalChar(int codePoint)
{
    const int codePage = AnsiCodePage;
    if (codePoint < 0 || codePoint > 0x10FFFF)
        return codePage == 1255 || codePage == 1256 ? QByteArray() : QByteArrayLiteral("?");
    if (codePage == 1252) {
        // A QChar holds one UTF-16 unit, so a character above 0xFFFF would be cut to a wrong one.
        if (codePoint > 0xFFFF)
            return QByteArrayLiteral("?");
        return UnicodeToAnsi(QString(QChar(char16_t(codePoint))));
    }
    const char16_t* highHalf = HighHalfOf(codePage);
    // With a table the character is looked up rather than taken as its own byte: in 1255 the sign
    // 0xD7 is at index 42 and becomes 0xAA, and in 1251 the letter 0xE9 has no byte and becomes
    // "?".
    if (codePoint <= 0xFF) {
        if (!highHalf)
            return ByteText(codePoint);
        const int value = ByteInTable(highHalf, codePoint);
        return value >= 0 ? ByteText(value) : QByteArrayLiteral("?");
    }
    if (codePage == 1255) {
        // HighHalf1255 has no character at 0xCA, so the lookup below could not find this one.
        if (codePoint == 0x05BA)
            return ByteText(0xCA);
        const int value = codePoint == 0x20AA ? -1 : ByteInTable(highHalf, codePoint);
        return value >= 0 ? ByteText(value) : QByteArray();
    }
    if (codePage == 1256) {
        const int value = codePoint == 0x0652 ? -1 : ByteInTable(highHalf, codePoint);
        return value >= 0 ? ByteText(value) : QByteArray();
    }
    if (highHalf) {
        const int value = ByteInTable(highHalf, codePoint);
        return value >= 0 ? ByteText(value) : QByteArrayLiteral("?");
    }
    // Reached in code pages without a table, for characters above 0xFF. Common dashes, quotes,
    // bullets and the ellipsis are spelt in ASCII instead of being lost as "?".
    switch (codePoint) {
    case 0x2013: return QByteArrayLiteral("-");
    case 0x2014: return QByteArrayLiteral("--");
    case 0x2018: case 0x2019: case 0x201A: return QByteArrayLiteral("'");
    case 0x201C: case 0x201D: case 0x201E: return QByteArrayLiteral("\"");
    case 0x2022: return QByteArrayLiteral("*");
    case 0x2026: return QByteArrayLiteral("...");
    default: return QByteArrayLiteral("?");
    }
}

// --- Whole documents --------------------------------------------------------------------------------

QByteArray RunHtmlConverter(const QByteArray& html, const QByteArray& programFolder, const QByteArray& program,
                            int timeoutMs)
{
    // Held until the return, because all runs in one folder share the same two file names and
    // would overwrite each other's files.
    QMutexLocker locker(&ConverterMutex());
    QByteArray folder = programFolder;
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder.append('/');
    const QByteArray input = folder + HtmlConverterInputName;
    const QByteArray output = folder + HtmlConverterOutputName;
    if (!WriteStringToFile(input, html, false)) {
        WriteDebugLog(2, "HtmlToText: cannot write " + input);
        return QByteArray();
    }
    // An output left by an earlier run would be taken for this one's.
    DeleteStoredFile(output, false);

    // Checked before the start so that a wrong setting gives its own log line. By then the input
    // file has been written and the old output removed.
    const QFileInfo info(AnsiToUnicode(program));
    if (!info.isFile() || !info.isExecutable()) {
        WriteDebugLog(2, "HtmlToText: converter " + program + " is not an executable file");
        return QByteArray();
    }
    // The arguments are bare file names, so the folder is passed beside them for the program to
    // find its files in.
    std::unique_ptr<QProcess> process =
        ShellExecuteProcess(program, QByteArray(HtmlConverterInputName) + ' ' + HtmlConverterOutputName, folder,
                            QByteArrayLiteral("open"), 6);
    if (!process) {
        WriteDebugLog(2, "HtmlToText: converter " + program + " did not start");
        return QByteArray();
    }
    QElapsedTimer elapsed;
    elapsed.start();
    bool written = false;
    for (;;) {
        written = GetStoredFileSize(output) > 0;
        // QProcess learns of the program's end in its wait calls when no event loop runs, so the
        // waits in this loop also keep the state up to date.
        const bool running = process->state() != QProcess::NotRunning;
        if (!running || elapsed.elapsed() >= timeoutMs)
            break;
        if (written) {
            // Let it finish writing before the file is read.
            process->waitForFinished(int(qMax<qint64>(0, timeoutMs - elapsed.elapsed())));
            break;
        }
        process->waitForFinished(100);
    }
    // A program that outlasts the timeout is ended, and the wait gives it time to go before its
    // file is read.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    // Measured again because the program may have written during the last wait. What a killed
    // program had already written is still used.
    written = GetStoredFileSize(output) > 0;
    if (!written) {
        WriteDebugLog(2, "HtmlToText: converter " + program + " wrote nothing");
        return QByteArray();
    }
    const QByteArray converted = ReadFileToString(output);
    if (converted.isEmpty())
        return QByteArray();
    // The note goes in front of real text only, so an empty result keeps meaning that nothing was
    // converted.
    return "(Converted from HTML by Tagpeel)\r\n" + converted;
}

void HtmlToText(const QByteArray& text, int& start, int& length, QByteArray& plain)
{
    plain.clear();
    // Until an element is found, the range is the whole text. Start counts from 1.
    start = 1;
    length = int(text.size());

    QByteArray content = text;
    bool found = false;
    for (const char* name : {"HTML", "X-HTML", "BODY"}) {
        int position = 1;
        int elementLength = 0;
        QByteArray elementContent;
        if (!FindHtmlElement(QByteArray(name), position, elementLength, elementContent, text))
            continue;
        // A blank element is taken just when nothing was found before it, and the search goes on
        // for a better one. With "<html></html><body>x</body>" the empty HTML is taken first and
        // then replaced by BODY.
        if (!found || !TrimLine(elementContent).isEmpty()) {
            content = elementContent;
            start = position;
            length = elementLength;
        }
        found = true;
        if (!TrimLine(elementContent).isEmpty())
            break;
    }
    // Extends the range back over a document type or opening tag in front of the element, leaving
    // its end where it was. For "<!DOCTYPE html><html>" the start moves from 16 to 1 and the
    // length grows by 15.
    if (found) {
        int first = start;
        for (const char* opening : {"<HTML", "<X-HTML", "<!DOCTYPE"}) {
            const int at = PosNoCase(QByteArray(opening), text);
            if (at > 0 && at < first)
                first = at;
        }
        length += start - first;
        start = first;
    }
    if (content.isEmpty())
        return;

    // The presence of this file in the program folder selects the external converter. Its result
    // is final: if the run fails, plain stays empty and the built-in conversion is not tried.
    if (!ProgramRootPath.isEmpty() && StoredFileExists(ProgramRootPath + HtmlConverterIniName, false)) {
        plain = RunHtmlConverter(content, ProgramRootPath, ConverterProgram());
        return;
    }

    int position = 1;
    int elementLength = 0;
    QByteArray inner;
    if (FindHtmlElement(QByteArrayLiteral("BODY"), position, elementLength, inner, content)) {
        // With a BODY the head is left out altogether. Without one, the title is cut out together
        // with its tags, so that it does not appear in the message text.
        content = inner;
    } else if (FindHtmlElement(QByteArrayLiteral("TITLE"), position, elementLength, inner, content)) {
        content.remove(position - 1, elementLength);
    }

    bool markup = false;
    QByteArray converted;
    ConvertHtmlElement(QByteArrayLiteral("BODY"), content, converted, markup);
    // Tags go before references are decoded: "&lt;b&gt;" is text, not a tag to drop.
    converted = DecodeHtmlEntities(RemoveHtmlTagsAndComments(converted));

    const QByteArray marker(1, Marker);
    // The pair has to be replaced before the single characters, or each CR LF would give two
    // markers. Line ends reach this point from PRE content and from references such as "&#10;".
    converted.replace(QByteArrayLiteral("\r\n"), marker);
    converted.replace(QByteArrayLiteral("\n"), marker);
    converted.replace(QByteArrayLiteral("\r"), marker);
    // Done before squeezing, so that blanks made from tabs in front of a line break are dropped
    // too.
    converted.replace(QByteArrayLiteral("\t"), QByteArrayLiteral("   "));
    converted = SqueezeLineBreaks(converted);
    converted.replace(marker, QByteArrayLiteral("\r\n"));

    // The trimmed bytes include CR and LF, so empty lines at both ends go as well, and a text of
    // nothing but blanks leaves plain empty.
    qsizetype begin = 0;
    qsizetype end = converted.size();
    while (begin < end && IsTrimmedByte(converted[begin]))
        ++begin;
    while (end > begin && IsTrimmedByte(converted[end - 1]))
        --end;
    converted = converted.mid(begin, end - begin);
    if (converted.isEmpty())
        return;
    // After the trimming, the text ends with exactly one line end.
    plain = converted + "\r\n";
    if (markup)
        plain.prepend("(Converted from HTML)\r\n");
}

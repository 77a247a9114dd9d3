/*
 * Collects the text of a text-mode reception into a file with a sidecar, loads and saves the fax
 * window's settings, and finds the port of a USB modem. A reception runs through Start, then
 * Append as text comes in, then File, which splits the collected text into lines and hands them to
 * the picture. The picture's TextFileName, set by Start, marks a reception as running, and both
 * Append and File test it. Append itself calls File and Start when the text grows too long. The
 * settings and the model check share no state with the reception.
 */
#include "FaxTextModes.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DecoderSeams.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <algorithm>

namespace {

// FaxTextModeOf hands out pointers into this table. It lives as long as the program, so a
// reception may keep such a pointer from Start until a later Append.
constexpr TFaxTextMode FaxTextModeTable[] = {
    {16, "Manual FEC/Navtex Mode", "FEC mode", "FEC", "FEC", "FEC: ", "FEC Mode", "FEC", 0},
    {17, "Manual RTTY Mode", "RTTY mode", "RTTY", "RTTY", "RTTY: ", "RTTY Mode", "RTTY", 0},
    {18, "Manual CW Mode", "CW mode", "Morse", "CW", "CW: ", "CW Mode", "CW", 1},
};

QByteArray FaxTextNamePart(const QByteArray& path)
{
    // Without a slash lastIndexOf gives -1, so the part starts at 0 and the whole text is
    // returned.
    return path.mid(path.lastIndexOf('/') + 1);
}

}  // namespace

const TFaxTextMode* FaxTextModeOf(int code)
{
    for (const TFaxTextMode& mode : FaxTextModeTable)
        if (mode.Code == code)
            return &mode;
    return nullptr;
}

QByteArray FaxReceivedText(const QByteArray& text)
{
    QByteArray result;
    // A character grows to two at most, so the text fits without a second allocation.
    result.reserve(text.size() * 2);
    // Decided once for the whole text, not line by line: "ab\rcd" becomes "AB\r\nCD", while
    // "ab\r\ncd\n" drops its CR and becomes "AB\r\nCD\r\n".
    const bool hasLineFeed = text.contains('\n');
    for (const char c : text) {
        if (hasLineFeed) {
            if (c == '\r')
                continue;
            if (c == '\n') {
                result += "\r\n";
                continue;
            }
        } else if (c == '\r') {
            result += "\r\n";
            continue;
        }
        result += c;
    }
    return AsciiUpperText(result);
}

QByteArray FaxReceivedText(const QByteArray& text, bool& crEnded)
{
    // crEnded is both read and set, so the caller keeps one flag per stream and passes it with
    // each piece. "ab\r" followed by "\ncd" gives "AB\r\n" and then "CD", not an empty line
    // between them.
    const QByteArray piece = crEnded && text.startsWith('\n') ? text.mid(1) : text;
    // A CR at the end of a piece that also holds a LF was dropped and ended no line, so the flag
    // stays false. After "a\nb\r" the LF of a following "\nc" must still end the line of "b".
    crEnded = !piece.contains('\n') && piece.endsWith('\r');
    return FaxReceivedText(piece);
}

int FaxBoxNumber(const QByteArray& text, int fallback)
{
    return StrToIntDefault(text.trimmed(), fallback);
}

// --- TFaxTextReception -------------------------------------------------------------------------------

QByteArray TFaxTextReception::Start(const TFaxTextMode& mode, const QByteArray& folder, TDateTime start,
                                    double frequencyKHz, int speed)
{
    // Only the address is kept, so the mode passed in has to outlive the reception; the table
    // entries do.
    mode_ = &mode;
    folder_ = folder;
    frequencyKHz_ = frequencyKHz;
    speed_ = speed;
    text_.clear();
    picture_.TextLines.clear();
    picture_.Header.Clear();
    TFaxSidecar& header = picture_.Header;
    header.SetValue(QByteArrayLiteral("Decoder Mode"), mode.DecoderMode);
    // CW stores its speed as "WPM" and RTTY as "Baud"; FEC gets neither key.
    if (mode.Code == 18)
        header.SetValue(QByteArrayLiteral("WPM"), QByteArray::number(speed));
    else if (mode.Code == 17)
        header.SetValue(QByteArrayLiteral("Baud"), QByteArray::number(speed));
    header.SetValue(FaxKeyStartTime, FormatTimeStamp(true, false, start));
    // The sidecar of every reception is written at its start, so a second one in the same minute
    // finds it and takes the next free name.
    picture_.TextFileName = FaxPictureBasePath(folder, start) + ".txt";
    WriteDebugLog(1, QByteArray(mode.LogWord) + " copy started: " + picture_.TextFileName);
    header.SetValue(FaxKeyFileName, picture_.TextFileName);
    header.SetValue(FaxKeyStatus, QByteArrayLiteral("Running"));
    header.SetValue(FaxKeyFreq, FloatToFixedWidth(8, 2, frequencyKHz) + "kHz");
    header.SetValue(FaxKeyComment, QByteArray());
    header.SetValue(FaxKeyTimer, QByteArrayLiteral("Manual"));
    // The sidecar shares the base name of the text file. A failed write is logged and the
    // reception goes on.
    const QByteArray sidecar = FaxChangeExtension(picture_.TextFileName, QByteArrayLiteral(".hdr"));
    if (!header.SaveTo(sidecar))
        WriteDebugLog(2, "Fax sidecar could not be written: " + sidecar);
    return QByteArray(mode.Caption) + FaxTextNamePart(picture_.TextFileName);
}

QByteArray TFaxTextReception::Append(const QByteArray& text)
{
    text_ += text;
    QByteArray caption;
    // One long text can need several rounds: 600 KB without a line feed is filed as 256 KB and 256
    // KB, and the last 88 KB stays in text_. The caption returned is that of the last reception
    // started.
    while (text_.size() > MaxTextLength && Running() && mode_) {
        // The search starts at index MaxTextLength, which exists because the text is longer than
        // that. The cut may therefore be one byte past the limit, and it is at least 1, so the
        // loop always gets shorter text.
        const qsizetype lineEnd = text_.lastIndexOf('\n', MaxTextLength);
        const qsizetype cut = lineEnd >= 0 ? lineEnd + 1 : MaxTextLength;
        QByteArray rest = text_.mid(cut);
        text_.truncate(cut);
        WriteDebugLog(1, QByteArray(mode_->LogWord) + " copy of " + QByteArray::number(cut) + " bytes filed as " +
                             picture_.TextFileName + "; it goes on in a new file");
        File();
        // Start clears text_, which is why the rest was copied out before and is put back
        // afterwards. Mode, folder, frequency and speed are those of the first Start, while the
        // time is the present one, so the new file gets its own name.
        caption = Start(*mode_, folder_, ProgramNow(), frequencyKHz_, speed_);
        text_ = std::move(rest);
    }
    return caption;
}

bool TFaxTextReception::File()
{
    if (!Running())
        return false;
    // "A\r\nB\r\n" splits into "A\r", "B\r" and an empty piece, and ends as the lines "A" and "B".
    // Just one empty piece is removed at the end, so a blank last line of the text survives; an
    // empty text leaves no lines at all.
    QByteArrayList lines = text_.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // FileReception takes its lines from the picture, so they must be in place before the call;
    // they are cleared again after it so that they do not stay with the picture.
    picture_.TextLines = lines;
    text_.clear();
    const bool routed = picture_.FileReception();
    picture_.TextLines.clear();
    return routed;
}

// --- Settings ----------------------------------------------------------------------------------------

int FaxBoundedMaxLines(int lines)
{
    // 50 becomes 100 and 9000 becomes 8000.
    return std::clamp(lines, FaxLowestMaxLines, FaxHighestMaxLines);
}

int FaxMaxLinesFromText(const QByteArray& text)
{
    bool ok = false;
    // A number too large for an int also fails here and gives the fallback, not the upper bound.
    const int value = text.trimmed().toInt(&ok);
    return FaxBoundedMaxLines(ok ? value : FaxDialogMaxLinesFallback);
}

void TFaxWindowSettings::Load(const TIniFile2& ini)
{
    const QByteArray s(FaxSettingsSection);
    // Bounded on reading as well as on saving, since the ini file may hold any number.
    MaxFaxLines = FaxBoundedMaxLines(ini.ReadInteger(s, QByteArrayLiteral("DefaultSizeLimit"), FaxDefaultMaxLines));
    BufferSize = ini.ReadInteger(s, QByteArrayLiteral("BufferSize"), 32768);
    GreyThreshold =
        StrToFloatDefault(ini.ReadString(s, QByteArrayLiteral("Grayness Threshhold"), "0.4"), true, 0.4);
    Skew = StrToFloatDefault(ini.ReadString(s, QByteArrayLiteral("Skew"), "0"), true, 0);
    AutoTrack = ini.ReadBool(s, QByteArrayLiteral("AutoTrack"), true);
    Grayscale = ini.ReadBool(s, QByteArrayLiteral("Grayscale"), false);
    MorseWPM = ini.ReadString(s, QByteArrayLiteral("Morse WPM"), "Auto");
    RTTYBaud = ini.ReadString(s, QByteArrayLiteral("RTTY Baud"), "50");
    RTTYShift = ini.ReadString(s, QByteArrayLiteral("RTTY Shift"), "450");
    RTTYInvert = ini.ReadBool(s, QByteArrayLiteral("RTTY Invert"), true);
    FECShift = ini.ReadString(s, QByteArrayLiteral("FEC Shift"), "200");
    FECInvert = ini.ReadBool(s, QByteArrayLiteral("FEC Invert"), false);
    FaxHostmodeDisabled = ini.ReadBool(s, QByteArrayLiteral("Fax Hostmode Disabled"), false);
    InitialMode = ini.ReadString(s, QByteArrayLiteral("Initial Mode"), "Fax");
    UpdateNoshow = ini.ReadBool(s, QByteArrayLiteral("Update Noshow"), false);
}

void TFaxWindowSettings::Save(TIniFile2& ini) const
{
    // BufferSize, GreyThreshold and Skew are read by Load but not written here, so their entries
    // in the file stay as they are.
    const QByteArray s(FaxSettingsSection);
    ini.WriteInteger(s, QByteArrayLiteral("DefaultSizeLimit"), FaxBoundedMaxLines(MaxFaxLines));
    ini.WriteBool(s, QByteArrayLiteral("AutoTrack"), AutoTrack);
    ini.WriteBool(s, QByteArrayLiteral("Grayscale"), Grayscale);
    ini.WriteString(s, QByteArrayLiteral("Morse WPM"), MorseWPM);
    ini.WriteString(s, QByteArrayLiteral("RTTY Baud"), RTTYBaud);
    ini.WriteString(s, QByteArrayLiteral("RTTY Shift"), RTTYShift);
    ini.WriteBool(s, QByteArrayLiteral("RTTY Invert"), RTTYInvert);
    ini.WriteString(s, QByteArrayLiteral("FEC Shift"), FECShift);
    ini.WriteBool(s, QByteArrayLiteral("FEC Invert"), FECInvert);
    ini.WriteBool(s, QByteArrayLiteral("Fax Hostmode Disabled"), FaxHostmodeDisabled);
    ini.WriteString(s, QByteArrayLiteral("Initial Mode"), InitialMode);
    ini.WriteBool(s, QByteArrayLiteral("AutoFaxMode"), false);
    ini.WriteBool(s, QByteArrayLiteral("Update Noshow"), UpdateNoshow);
}

// --- Model check -------------------------------------------------------------------------------------

TFaxModemChoice FaxModelCheck(const QByteArray& modemType, const QByteArray& port)
{
    // The order is the priority when no type is configured: the first device found wins.
    static const char* const devices[][2] = {{"SCS DRAGON 7800", "DR-7800"},
                                             {"SCS DRAGON 7400", "DR-7400"},
                                             {"SCS PTC-IIusb", "PTC-IIusb"},
                                             {"SCS PTC-IIIusb", "PTC-IIIusb"}};
    const TDecoderSeams& seams = DecoderSeams();
    // Either seam may be unset; the search then counts as having found nothing.
    auto find = [&](const QByteArray& device, QByteArray& found) {
        return seams.FindComPortByDeviceName && seams.FindComPortByDeviceName(device, found);
    };
    TFaxModemChoice choice;
    choice.ModemType = modemType;
    choice.Port = TextEquals(port.trimmed(), QByteArrayLiteral("<none>")) ? QByteArray() : port;
    // Without a type a configured port is dropped too. A device found at "COM5" gives
    // "COM5:115200" and sets Changed; the fallback "PTC-II" leaves Changed false, so it is not
    // reported as a find.
    if (modemType.trimmed().isEmpty()) {
        choice.ModemType = QByteArrayLiteral("PTC-II");
        choice.Port.clear();
        for (const auto& device : devices) {
            QByteArray found;
            if (find(QByteArray(device[0]), found)) {
                choice.ModemType = device[1];
                choice.Port = found + ":115200";
                choice.Changed = true;
                break;
            }
        }
        return choice;
    }
    for (const auto& device : devices) {
        const QByteArray type(device[1]);
        if (!TextEquals(type, modemType) || type == "DR-7400")
            continue;
        const QByteArray name(device[0]);
        // The scan for another port runs only when the device is not at the configured one. When
        // it is found nowhere, type and port stay as configured.
        const bool onPort = seams.ComPortHasDeviceName && seams.ComPortHasDeviceName(name, choice.Port);
        QByteArray found;
        if (!onPort && find(name, found)) {
            choice.Port = found + ":115200";
            choice.Changed = true;
        }
    }
    return choice;
}

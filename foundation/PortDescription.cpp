/*
 * Tests, splits, completes and describes port texts, and turns COM numbers into serial device
 * paths and back. Nearly everything rests on cutting a text at ':'. SplitPortParts gives the first
 * two parts trimmed, while PortNameFromSpec and PortSettingsFromSpec give the untrimmed text on
 * either side of the first ':'. Tests on those parts then decide between the serial and the
 * network reading. The only shared data is the constant ComBlocks table, which ComDevicePath and
 * ComNameForDevice read in opposite directions, so a changed block alters both.
 */
#include "PortDescription.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>

#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

// Only the text is raised to upper case, so the prefix has to be passed in capitals.
bool StartsNoCase(const QByteArray& text, const char* prefix)
{
    return AsciiUpperText(text.left(qsizetype(qstrlen(prefix)))) == prefix;
}

// "T"/"U" (either case) followed by a numeric text.
bool IsLetterPort(const QByteArray& text, char letter)
{
    // The size test comes first because at(0) needs a non-empty text; it also refuses a lone
    // letter without a number.
    return text.size() > 1 && AsciiUpper(text.at(0)) == letter && IsFloatText(text.mid(1));
}

bool IsTOrUPort(const QByteArray& text)
{
    return IsLetterPort(text, 'T') || IsLetterPort(text, 'U');
}

// a = the text before the first ':', b = the next ':'-separated part (both trimmed).
void SplitPortParts(const QByteArray& text, QByteArray& a, QByteArray& b)
{
    QByteArray rest = text;
    a = NextToken(rest, QByteArrayLiteral(":"));
    b = NextToken(rest, QByteArrayLiteral(":"));
}

QByteArray StripDevicePrefix(const QByteArray& name)
{
    // Both spellings are four bytes long. The prefix has to go before a test for a leading '/', or
    // "//./COM1" would pass as a device path.
    if (name.startsWith("//./") || name.startsWith("\\\\.\\"))
        return name.mid(4);
    return name;
}

struct TComBlock
{
    // First COM number of the block, which runs to First + ComBlockSize - 1: 33 covers COM33 to
    // COM64.
    int First;
    const char* Prefix;
};
// Blocks of 32 COM numbers each, in order from COM1.
constexpr TComBlock ComBlocks[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}, {97, "/dev/rfcomm"}};
constexpr int ComBlockSize = 32;

}  // namespace

bool IsDevicePathName(const QByteArray& text)
{
    return StripDevicePrefix(text).startsWith('/');
}

bool IsComPortName(const QByteArray& text)
{
    QByteArray rest = text;
    QByteArray name = NextTokenUntrimmed(rest, QByteArrayLiteral(":;,|"));
    // A bare "/" names no device, hence the size test.
    if (IsDevicePathName(name))
        return name.size() > 1;
    if (!StartsNoCase(name, "COM"))
        return false;
    const QByteArray number = name.mid(3);
    if (!IsIntegerText(number))
        return false;
    const int n = StrToIntDefault(number, 0);
    // Checks the number only, not that a device belongs to it: COM200 passes, yet ComDevicePath
    // gives an empty path for it.
    return n >= 1 && n <= 254;
}

bool IsIpAddress(const QByteArray& text)
{
    QByteArray rest = text;
    for (int i = 0; i < 4; ++i) {
        const QByteArray part = NextToken(rest, QByteArrayLiteral("."));
        // A text with too few parts ends here: "10.0.0" leaves the fourth part empty.
        if (part.isEmpty() || !IsFloatText(part))
            return false;
        if (StrToIntDefault(part, 0) >= 256)
            return false;
    }
    return true;
}

bool IsLocalOrIpAddress(const QByteArray& text)
{
    return IsIpAddress(text) || TextEquals(text, QByteArrayLiteral("local")) ||
           TextEquals(text, QByteArrayLiteral("localhost"));
}

bool IsNetworkPortName(const QByteArray& text)
{
    QByteArray a, b;
    SplitPortParts(text, a, b);
    // A number or T/U form in first place needs no address. Otherwise the first part must be an
    // address, so "printer:T23" is refused.
    if (IsFloatText(a) || IsTOrUPort(a))
        return true;
    return IsLocalOrIpAddress(a) && (IsFloatText(b) || IsTOrUPort(b));
}

bool IsSerialPortName(const QByteArray& text)
{
    const QByteArray name = PortNameFromSpec(text);
    // Looser than IsComPortName: the number after "COM" is not looked at, so "COM999" still takes
    // the serial road.
    return StartsNoCase(name, "COM") || name.startsWith('/');
}

QByteArray DescribePortName(const QByteArray& text)
{
    const QByteArray whole = TrimBlanks(text);
    // The forms without an address are handled first; IsNetworkPortName accepts them too, but the
    // host branches below need a second part.
    if (IsIntegerText(whole))
        return "UDP broadcast port " + QByteArray::number(StrToIntDefault(whole, 0));
    if (IsLetterPort(whole, 'U') && IsIntegerText(whole.mid(1)))
        return "UDP broadcast port " + QByteArray::number(StrToIntDefault(whole.mid(1), 0));
    if (IsLetterPort(whole, 'T') && IsIntegerText(whole.mid(1)))
        return "Local computer TCP port " + QByteArray::number(StrToIntDefault(whole.mid(1), 0));
    if (!IsNetworkPortName(text))
        return {};
    QByteArray host, rest;
    SplitPortParts(text, host, rest);
    if (IsIntegerText(rest))
        return host + " TCP port " + QByteArray::number(StrToIntDefault(rest, 0));
    if (IsLetterPort(rest, 'T') && IsIntegerText(rest.mid(1)))
        return host + " TCP port " + QByteArray::number(StrToIntDefault(rest.mid(1), 0));
    if (IsLetterPort(rest, 'U') && IsIntegerText(rest.mid(1)))
        return host + " UDP port " + QByteArray::number(StrToIntDefault(rest.mid(1), 0));
    return {};
}

QByteArray PortDeviceDescription(const QByteArrayList& pairs, const QByteArray& port)
{
    // A device path, also a persistent link to the device, is the port of its COM name.
    QByteArray comName = port;
    if (IsDevicePathName(port)) {
        const QByteArray path = StripDevicePrefix(port);
        // canonicalFilePath follows links and is empty when the file does not exist; the path as
        // given is used then. A link to /dev/ttyUSB0 is thus looked up as COM33.
        const QString target = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
        comName = ComNameForDevice(target.isEmpty() ? path : QFile::encodeName(target));
    }
    for (const QByteArray& pair : pairs) {
        // Only the first '=' divides, so a device name may hold another one. A pair with nothing
        // before '=' is skipped, and the first match wins.
        const int eq = int(pair.indexOf('='));
        if (eq > 0 && (TextEquals(pair.left(eq), port) || TextEquals(pair.left(eq), comName)))
            return pair.mid(eq + 1);
    }
    const QByteArray network = DescribePortName(port);
    return network.isEmpty() ? QByteArrayLiteral("selected port not found") : network;
}

void FillPortSettingsDefaults(QByteArray& description, const QByteArray& defaultDescription)
{
    QByteArray a, b;
    SplitPortParts(description, a, b);
    if (IsLocalOrIpAddress(a) || IsFloatText(a))
        return;
    // A host name or "T"/"U" form carries a network port part, not serial settings.
    if (!a.isEmpty() && !IsSerialPortName(a))
        return;

    // Cuts a description into its untrimmed port and four trimmed fields. Without ':' the fields
    // stay empty, so the defaults fill them all.
    auto split = [](const QByteArray& text, QByteArray& port, QByteArray fields[4]) {
        const int colon = int(text.indexOf(':'));
        port = colon < 0 ? text : text.left(colon);
        QByteArray rest = colon < 0 ? QByteArray() : text.mid(colon + 1);
        for (int i = 0; i < 4; ++i)
            fields[i] = NextToken(rest, QByteArrayLiteral(","));
    };
    QByteArray port, defaultPort;
    QByteArray fields[4], defaults[4];
    split(description, port, fields);
    split(defaultDescription, defaultPort, defaults);
    // An empty port part got past the checks above on purpose: ":9600" takes the port of the
    // default description.
    if (TrimBlanks(port).isEmpty())
        port = defaultPort;
    QByteArray result = port + ':';
    // Exactly four fields are written. "COM3:9600" supplies the first, the default the other
    // three; anything after a fourth field is dropped.
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            result += ',';
        result += fields[i].isEmpty() ? defaults[i] : fields[i];
    }
    description = result;
}

QByteArray PortNameFromSpec(const QByteArray& description)
{
    const int colon = int(description.indexOf(':'));
    return StripDevicePrefix(colon < 0 ? description : description.left(colon));
}

QByteArray PortSettingsFromSpec(const QByteArray& description)
{
    const int colon = int(description.indexOf(':'));
    return colon < 0 ? description : description.mid(colon + 1);
}

QByteArray PortKeyFromSpec(const QByteArray& description)
{
    QByteArray a, b;
    SplitPortParts(description, a, b);
    // One address can serve several ports, so the second part belongs to the key. A third part is
    // left out.
    if (IsLocalOrIpAddress(a))
        return a + ':' + b;
    if (IsFloatText(a) || IsTOrUPort(b))
        return a;
    return description;
}

QByteArray BaudTextFromSpec(const QByteArray& description)
{
    QByteArray rest = description;
    NextToken(rest, QByteArrayLiteral(":"));
    // A second part is dropped only while another ':' follows; otherwise this call would swallow
    // the settings. "COM1:57600,N,8,1" has none left here and yields "57600".
    if (rest.contains(':'))
        NextToken(rest, QByteArrayLiteral(":"));
    return NextToken(rest, QByteArrayLiteral(","));
}

int BaudRateFromSpec(const QByteArray& description)
{
    return StrToIntDefault(BaudTextFromSpec(description), 0);
}

QByteArray ComDevicePath(const QByteArray& portName)
{
    const QByteArray name = StripDevicePrefix(PortNameFromSpec(portName));
    if (name.startsWith('/'))
        return name;
    // A blank between "COM" and the number is refused separately from the integer test.
    if (!StartsNoCase(name, "COM") || !IsIntegerText(name.mid(3)) || name.mid(3).startsWith(' '))
        return {};
    const int n = StrToIntDefault(name.mid(3), 0);
    for (const TComBlock& block : ComBlocks) {
        // COM40 falls in the block from 33, and 40 - 33 gives /dev/ttyUSB7. COM129 lies past the
        // last block (97 + 32) and matches none.
        if (n >= block.First && n < block.First + ComBlockSize)
            return block.Prefix + QByteArray::number(n - block.First);
    }
    return {};
}

QByteArray ComNameForDevice(const QByteArray& devicePath)
{
    for (const TComBlock& block : ComBlocks) {
        const QByteArray prefix(block.Prefix);
        if (!devicePath.startsWith(prefix))
            continue;
        const QByteArray number = devicePath.mid(prefix.size());
        bool ok = false;
        const int index = number.toInt(&ok);
        // Comparing with the number written back refuses spellings such as "01", so the COM name
        // leads back to this same path. Index 32 and above belongs to no block, and the path is
        // returned unchanged.
        if (ok && index >= 0 && index < ComBlockSize && number == QByteArray::number(index))
            return "COM" + QByteArray::number(block.First + index);
    }
    return devicePath;
}

QByteArray SerialPortSpec(const QByteArray& device, const QByteArray& settings, QByteArray* error)
{
    // PortNameFromSpec cuts at the first ':', so such a path would lose its end when the
    // description is read again.
    if (device.contains(':')) {
        if (error)
            *error = "The serial device path " + device + " holds ':' and cannot name a port; use a link without ':' to it";
        return {};
    }
    if (error)
        error->clear();
    return settings.isEmpty() ? device : device + ':' + settings;
}

QByteArray ResolveHostIPv4(const QByteArray& name)
{
    QByteArray host = TrimBlanks(name);
    if (host.isEmpty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type. The call
    // may block while the name is looked up.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &result) != 0 || result == nullptr)
        return {};
    QByteArray address;
    for (addrinfo* item = result; item != nullptr; item = item->ai_next) {
        if (item->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            address = text;
            // The first address that converts is taken. Leave the loop rather than the function,
            // so that freeaddrinfo still runs.
            break;
        }
    }
    freeaddrinfo(result);
    return address;
}

QByteArray CapturePrintable(const QByteArray& data, int max)
{
    // A negative max counts as 0; non-empty data then gives just "...".
    const int n = int(qMin<qsizetype>(data.size(), qMax(max, 0)));
    QByteArray result;
    result.reserve(n * 2);
    for (int i = 0; i < n; ++i) {
        // Unsigned, because a negative char would pass for a byte below 0x20 and its shift would
        // not give a digit from 0 to 15. Byte 0x0D becomes "[0D]".
        const auto byte = static_cast<unsigned char>(data.at(i));
        if (byte < 0x20 || byte > 0x7A) {
            result += '[';
            result += HexDigitChar(byte >> 4);
            result += HexDigitChar(byte & 0x0F);
            result += ']';
        } else {
            result += char(byte);
        }
    }
    if (data.size() > n)
        result += "...";
    return result;
}

QByteArray CaptureFileName(const QByteArray& portName, const QByteArray& settings, bool withTime)
{
    const QByteArray date = FormatDateTimeFixed(withTime ? QByteArrayLiteral("yyyymmdd-hhnn") : QByteArrayLiteral("yyyymmdd"),
                                                ProgramNow());
    if (IsDevicePathName(portName)) {
        const QByteArray path = StripDevicePrefix(portName);
        // Only the last name of the path is used, since '/' cannot stand in a file name.
        return "Capture " + path.mid(path.lastIndexOf('/') + 1) + ' ' + date + ".txt";
    }
    if (StartsNoCase(portName, "COM"))
        return "Capture " + portName + ' ' + date + ".txt";
    if (IsLocalOrIpAddress(portName)) {
        // Keeps the port part of the settings alone, so no ':' from them reaches the file name.
        const int colon = int(settings.indexOf(':'));
        return "Capture " + portName + '(' + (colon < 0 ? settings : settings.left(colon)) + ") " + date + ".txt";
    }
    return "Capture " + date + ".txt";
}

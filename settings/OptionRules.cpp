/*
 * Holds the rules behind the option pages, apart from any window: checks of typed values, and
 * conversions between ini text and the rows a page edits. The checks return a TOptionCheck that
 * passes, advises, asks whether to ignore, or refuses, together with the message; they change
 * nothing, so acting on the answer is up to the caller. The conversions come in pairs, such as
 * RoutingRowFromLine with RoutingLinesFromRows and ReadModuleRows with WriteModuleRows, and each
 * pair has to agree on separators and order. The routines keep no state between calls; what is
 * stored comes from the ini object passed in.
 */
#include "OptionRules.h"

#include "Callsigns.h"
#include "ConnectionSettings.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "Position.h"
#include "TextUtils.h"

namespace {

TOptionCheck MakeCheck(TOptionCheck::Kind kind, const QByteArray& text, bool warning = false)
{
    TOptionCheck check;
    check.Result = kind;
    check.Text = text;
    check.Warning = warning;
    return check;
}

// Empty or unreadable text counts as 0, so the range checks below treat it as the value 0.
int IntOrZero(const QByteArray& text)
{
    return StrToIntDefault(TrimBlanks(text), 0);
}

}  // namespace

// Lists the port names the NMEA input occupies, for the clash tests of the modem and radio ports.
// A disabled input occupies none, whatever is stored for it.
QByteArrayList NmeaInputPorts(const TIniFile2& user)
{
    QByteArrayList ports;
    const QByteArray section = QByteArrayLiteral("Position Data Input");
    if (!user.ReadBool(section, QByteArrayLiteral("NMEA Enabled"), false))
        return ports;
    const QByteArrayList items = user.ReadString(section, QByteArrayLiteral("NMEA Port Settings"), QByteArray()).split('|');
    for (const QByteArray& item : items) {
        int end = item.size();
        // Finds the earliest of the three separators, since the name ends at whichever comes
        // first: "COM3:4800,x" gives "COM3".
        for (char c : {':', ';', ','}) {
            const int at = item.indexOf(c);
            if (at >= 0 && at < end)
                end = at;
        }
        const QByteArray port = TrimBlanks(item.left(end));
        if (!port.isEmpty())
            ports << port;
    }
    return ports;
}

namespace {

// The network-port test of the two port checks; Pass when the text is a network port.
TOptionCheck CheckOtherPortText(const QByteArray& port)
{
    if (IsNetworkPortName(port))
        return TOptionCheck::Ok();
    // The order of the tests picks the message: an IP or local address that failed the network
    // test gets the one about the port number, other text the general one. "host:abc" is
    // questioned, "host:8000" passes.
    const int colon = port.indexOf(':');
    const QByteArray host = colon < 0 ? port : port.left(colon);
    if (IsLocalOrIpAddress(host))
        return MakeCheck(TOptionCheck::AskIgnore, QByteArrayLiteral("IP address must be followed by colon and valid port number"), true);
    if (colon < 0 || !IsIntegerText(port.mid(colon + 1)))
        return MakeCheck(TOptionCheck::AskIgnore, '"' + port + "\" is not a valid port, select a port from the list.", true);
    return TOptionCheck::Ok();
}

bool StartsWithCom(const QByteArray& text)
{
    return AsciiUpperText(text).startsWith("COM");
}

}  // namespace

// A network port has no baud rate to check, and an empty text passes as not set. Non-numeric text
// is refused, while a low rate only brings advice: 4799 does, 4800 does not. Local loop types are
// spared the advice.
TOptionCheck CheckModemBaud(const QByteArray& modemPort, const QByteArray& modemType, const QByteArray& baud)
{
    if (IsNetworkPortName(modemPort))
        return TOptionCheck::Ok();
    const QByteArray text = TrimBlanks(baud);
    if (text.isEmpty())
        return TOptionCheck::Ok();
    if (!IsIntegerText(text))
        return MakeCheck(TOptionCheck::Refuse, '"' + text + "\" is not a proper baud rate, must be numeric.");
    if (IntOrZero(text) < 4800 && !IsLocalLoopType(modemType))
        return MakeCheck(TOptionCheck::Advisory,
                         "A baud rate of " + text + " will work but will be slow, particular when initializing.\r\n"
                         "It is recommended that you set the controller to at least 4800 baud for best performance.\r\n"
                         "See your controller manual or the Brevant Help files for more information",
                         true);
    return TOptionCheck::Ok();
}

// The limits come from the modem type and are both allowed values; a type without a range passes,
// as does "***". psk and panelWording choose only the wording, not the limits.
TOptionCheck CheckAmplitude(const QByteArray& modemType, const QByteArray& text, bool psk, bool panelWording)
{
    int low = 0, high = 0;
    if (text == "***" || !AmplitudeRange(modemType, low, high))
        return TOptionCheck::Ok();
    const int value = IntOrZero(text);
    if (value >= low && value <= high)
        return TOptionCheck::Ok();
    const char* what = panelWording ? (psk ? " modem, PSK Amplitude must be between " : " modem, FSK Amplitude must be between ")
                                    : (psk ? " modem, PSK amplitude must be between " : " modem, FSK must be between ");
    return MakeCheck(TOptionCheck::Refuse,
                     "For the " + modemType + what + QByteArray::number(low) + " and " + QByteArray::number(high));
}

// Both limits are allowed values. An empty text counts as 0 and is refused.
TOptionCheck CheckCenterFrequency(const QByteArray& text)
{
    const int value = IntOrZero(text);
    if (value >= 300 && value <= 2700)
        return TOptionCheck::Ok();
    return MakeCheck(TOptionCheck::Refuse, QByteArrayLiteral("The audio center frequency must be between 300 and 2700 hz"));
}

// Clashes are looked for only among COM ports and device paths; other text goes to the
// network-port test. The radio is compared before the NMEA inputs, so with both in conflict the
// user sees the radio message.
TOptionCheck CheckModemPort(const QByteArray& modemPort, const QByteArray& modemType, bool radioDirectCom,
                            const QByteArray& radioPort, const TIniFile2& user)
{
    const QByteArray port = TrimBlanks(modemPort);
    if (port.isEmpty())
        return TOptionCheck::Ok();
    if (StartsWithCom(port) || IsDevicePathName(port)) {
        // Both sides go through PortNameFromSpec, so the port names are compared rather than the
        // whole stored texts. The radio port matters only when the radio is controlled directly
        // over a COM port.
        if (radioDirectCom && TextEquals(PortNameFromSpec(radioPort), PortNameFromSpec(port)))
            return MakeCheck(TOptionCheck::AskIgnore,
                             "The same COM port cannot be used for both the modem and radio control.\r\n"
                             "If radio control is connected to a PTC-II or IIpro, then select \"Direct using PTC-II control port.\r\n"
                             "If no radio control is connected, then select \"None\".",
                             true);
        for (const QByteArray& nmea : NmeaInputPorts(user))
            if (TextEquals(nmea, PortNameFromSpec(port)))
                return MakeCheck(TOptionCheck::AskIgnore,
                                 port + " is already assigned to the NMEA/GPS input\r\nPlease choose another port for the " + modemType, true);
        return TOptionCheck::Ok();
    }
    return CheckOtherPortText(port);
}

// The counterpart of CheckModemPort seen from the radio side. In other control modes the radio
// port is not used, so its text is not checked.
TOptionCheck CheckRadioPort(const QByteArray& radioPort, int controlMode, const QByteArray& modemPort,
                            const QByteArray& modemType, const TIniFile2& user)
{
    if (controlMode != RadioControlDirectCom)
        return TOptionCheck::Ok();
    const QByteArray port = TrimBlanks(radioPort);
    if (port.isEmpty())
        return TOptionCheck::Ok();
    if (StartsWithCom(port) || IsDevicePathName(port)) {
        // A local loop modem type does not count as occupying its port.
        if (!IsLocalLoopType(modemType) && TextEquals(PortNameFromSpec(port), PortNameFromSpec(TrimBlanks(modemPort))))
            return MakeCheck(TOptionCheck::AskIgnore,
                             port + " is already assigned to the " + modemType + "\r\nPlease choose another port for the radio.", true);
        for (const QByteArray& nmea : NmeaInputPorts(user))
            if (TextEquals(nmea, PortNameFromSpec(port)))
                return MakeCheck(TOptionCheck::AskIgnore,
                                 port + " is already assigned to the NMEA/GPS input\r\nPlease choose another port for the radio", true);
        return TOptionCheck::Ok();
    }
    return CheckOtherPortText(port);
}

// The trimmed text is tested but the message shows it as typed. There is no early pass for an
// empty text here; IsValidBbsRoute decides on it.
TOptionCheck CheckHomeBbs(const QByteArray& text)
{
    if (IsValidBbsRoute(TrimBlanks(text)))
        return TOptionCheck::Ok();
    return MakeCheck(TOptionCheck::Refuse,
                     text + " is not a valid MBO address,\r\n"
                            "It must be of the form \"Callsign.xxx.yyy.zzz\" where xxx and yyy\r\n"
                            "are local and regional designators and zzz is a global designator:\r\n"
                            "NA, SA, OC, EU, AF, AS, NOAM, SOAM, MDLE, or ASIA.");
}

// True only when both halves are blank. One digit in either half makes the location count as
// filled in.
bool IsEmptyLocation(const QByteArray& latitude, const QByteArray& longitude)
{
    // Empty, the blank templates, and the question-mark forms of no position.
    auto empty = [](const QByteArray& text) {
        for (char c : text)
            if (c != ' ' && c != '?' && c != '.' && c != '\'' && c != DegreeSign && !QByteArray("NSEW").contains(c))
                return false;
        return true;
    };
    return empty(latitude) && empty(longitude);
}

TOptionCheck CheckLocation(const QByteArray& latitude, const QByteArray& longitude)
{
    // No position at all is allowed. Once either half is filled in, both go to the parsers,
    // latitude first.
    if (IsEmptyLocation(latitude, longitude))
        return TOptionCheck::Ok();
    if (IsNoValue(ParseLatitude(latitude)))
        return MakeCheck(TOptionCheck::Refuse, '"' + latitude + "\" is not a correct format for latitude");
    if (IsNoValue(ParseLongitude(longitude)))
        return MakeCheck(TOptionCheck::Refuse, '"' + longitude + "\" is not a correct format for longitude");
    return TOptionCheck::Ok();
}

// The stored callsign passes without a check, so opening and closing the page does not question a
// callsign already in use.
TOptionCheck CheckCallsign(const QByteArray& callsign, const QByteArray& storedCallsign)
{
    const QByteArray text = TrimBlanks(callsign);
    if (text == storedCallsign || IsValidStationCallsign(text))
        return TOptionCheck::Ok();
    return MakeCheck(TOptionCheck::AskIgnore,
                     QByteArrayLiteral("Callsigns must contain letters and numbers only, and be 2 to 8 caracters long."), true);
}

// Passes an unchanged or empty ID; otherwise the callsign, without its SSID, has to appear in it
// with little around it.
TOptionCheck CheckIDString(const QByteArray& idString, const QByteArray& storedIdString, const QByteArray& callsign)
{
    const QByteArray id = TrimBlanks(idString);
    if (idString == storedIdString || id.isEmpty())
        return TOptionCheck::Ok();
    const QByteArray call = TrimBlanks(callsign);
    const int p = PosNoCase(StripCallsignSsid(call), id);
    // p is a 1-based position, so a prefix may have up to four characters, and for a callsign
    // without SSID a suffix up to five. "VE3/N0CALL/P" has p = 5 and 5 + 6 >= 12 - 4, so it
    // passes; six characters after a leading N0CALL give 1 + 6 >= 8, which fails.
    if (p >= 1 && p <= 5 && p + call.size() >= id.size() - 4)
        return TOptionCheck::Ok();
    return MakeCheck(TOptionCheck::AskIgnore,
                     QByteArrayLiteral("The ID string should be your callsign, preceeded by \r\n"
                                       "an optional prefix and followed by an optional suffix.\r\n"
                                       "The prefix and suffix can be delimited by a slash."),
                     true);
}

// Takes digits only, at most six after trimming, so the largest value is 999999 and toInt cannot
// overflow. value is left alone when the result is false.
bool ParseMessageNumber(const QByteArray& text, int& value)
{
    const QByteArray t = TrimBlanks(text);
    if (t.isEmpty() || t.size() > 6)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    value = t.toInt();
    return true;
}

// --- Routing ---

bool TRoutingRow::IsEmpty() const
{
    // A row with nothing but a comment is not empty, so storing it reports the missing address
    // instead of dropping the comment silently.
    return TrimBlanks(ReceivedVia).isEmpty() && TrimBlanks(AddressedTo).isEmpty() && TrimBlanks(PostVia).isEmpty() &&
           TrimBlanks(Comment).isEmpty();
}

// Splits a stored line "via,address=post(comment)" into a row. "AA,BB=CC(note)" gives AA, BB, CC
// and note; "BB=CC" has no source, so ReceivedVia shows "<any>".
TRoutingRow RoutingRowFromLine(const QByteArray& line)
{
    TRoutingRow row;
    const int eq = line.indexOf('=');
    const QByteArray left = TrimBlanks(eq < 0 ? line : line.left(eq));
    QByteArray right = eq < 0 ? QByteArray() : line.mid(eq + 1);
    const int comma = left.indexOf(',');
    // The first comma ends the source, so later commas belong to the address: "AA,B,C" is source
    // AA with address "B,C".
    if (comma >= 0) {
        row.ReceivedVia = left.left(comma);
        row.AddressedTo = left.mid(comma + 1);
    } else {
        row.ReceivedVia = left.isEmpty() ? QByteArray() : QByteArrayLiteral("<any>");
        row.AddressedTo = left;
    }
    const int open = right.indexOf('(');
    if (open >= 0) {
        // Without a closing parenthesis the comment runs to the end of the line. Text after the
        // closing one stays part of the target: "CC(note)DD" gives "CCDD".
        const int close = right.indexOf(')', open + 1);
        const int end = close < 0 ? right.size() : close;
        row.Comment = right.mid(open + 1, end - open - 1);
        right.remove(open, (close < 0 ? right.size() : close + 1) - open);
    }
    row.PostVia = TrimBlanks(right);
    return row;
}

// Tells whether a source means no restriction. It has to accept the "<any>" that
// RoutingRowFromLine fills in, or a row read and stored unchanged would gain a literal source.
bool IsAnySource(const QByteArray& text)
{
    const QByteArray t = TrimBlanks(text);
    return t.isEmpty() || IsInList(t, QByteArrayLiteral("any,(any),<any>,<any portal>"), ',');
}

// Builds the stored lines from the rows and stops at the first row that cannot be stored. After a
// false return lines holds just the rows ahead of the bad one, so it must not be written.
bool RoutingLinesFromRows(const QList<TRoutingRow>& rows, QByteArrayList& lines, QByteArray& error, int& errorRow)
{
    lines.clear();
    QByteArrayList keys;
    QList<int> keyRows;
    for (int i = 0; i < rows.size(); ++i) {
        const TRoutingRow& row = rows[i];
        if (row.IsEmpty())
            continue;
        // Set before the checks so that each error return below already names its row. It counts
        // from 1 and includes empty rows, matching the grid the user sees; success resets it to 0.
        errorRow = i + 1;
        const QByteArray via = IsAnySource(row.ReceivedVia) ? QByteArray() : TrimBlanks(row.ReceivedVia);
        const QByteArray address = TrimBlanks(row.AddressedTo);
        const QByteArray post = TrimBlanks(row.PostVia);
        const QByteArray comment = TrimBlanks(row.Comment);
        const QByteArray where = "Line " + QByteArray::number(i + 1) + ": ";
        if (address.isEmpty() || post.isEmpty()) {
            error = where + "\"Addressed To:\" and \"Post Via...\" must both be filled in.";
            return false;
        }
        // Reading back splits the line at the first "=" and the key at its first ",", so these
        // characters would move text into the wrong field. An "=" in the target is harmless,
        // because the first one has already ended the key.
        if (via.contains(',') || via.contains('=') || address.contains('=')) {
            error = where + "\"Received Via:\" may not hold \",\" or \"=\", and \"Addressed To:\" may not hold \"=\".";
            return false;
        }
        // Without a source the key is the address alone; a "," in it would read back as a source.
        if (via.isEmpty() && address.contains(',')) {
            error = where + "\"Addressed To:\" may not hold \",\" when \"Received Via:\" is empty or <any>.";
            return false;
        }
        // Parentheses mark the comment in the stored line, so one inside either text would change
        // where the comment begins or ends.
        if (post.contains('(') || post.contains(')') || comment.contains('(') || comment.contains(')')) {
            error = where + "\"Post Via...\" and \"Comment\" may not hold \"(\" or \")\".";
            return false;
        }
        const QByteArray key = via.isEmpty() ? address : via + ',' + address;
        // The comparison uses the finished key, so an empty source and "<any>" with the same
        // address count as duplicates.
        for (int k = 0; k < keys.size(); ++k)
            if (TextEquals(keys[k], key)) {
                error = where + "the same \"Received Via:\" and \"Addressed To:\" as line " + QByteArray::number(keyRows[k]) +
                        "; remove one of them.";
                return false;
            }
        keys << key;
        // Empty rows are skipped, so positions in keys differ from row numbers; this parallel list
        // gives the message the right line.
        keyRows << i + 1;
        lines << key + '=' + post + (comment.isEmpty() ? QByteArray() : '(' + comment + ')');
    }
    errorRow = 0;
    error.clear();
    return true;
}

// --- Folders ---

QByteArray FolderDisplayName(const QByteArray& root, const QByteArray& folder)
{
    QByteArray rootNoSlash = root;
    if (rootNoSlash.endsWith('/'))
        rootNoSlash.chop(1);
    const int slash = rootNoSlash.lastIndexOf('/');
    // With root "/data/mail/", the folder "/data/mail/In/" shows as "/In" and the root itself as
    // "/". A folder beside the root is cut at the root's last slash, so "/data/other/" shows as
    // "/other".
    QByteArray name = folder.startsWith(root) ? '/' + folder.mid(root.size()) : folder.mid(qMax(0, slash));
    if (name.endsWith('/') && name.size() > 1)
        name.chop(1);
    return name;
}

QByteArray FolderFromDisplayName(const QByteArray& root, const QByteArray& displayName)
{
    // Undoes FolderDisplayName for folders below the root: "/In" becomes root + "In/". The root's
    // own display name "/" gives an empty result, so callers have to treat empty as no subfolder.
    QByteArray name = displayName;
    while (name.startsWith('/'))
        name.remove(0, 1);
    if (name.isEmpty())
        return QByteArray();
    return root + name + '/';
}

// Accepts one path component only. Separators of either kind, "." and ".." are refused, since they
// would lead to another folder than a direct child; a NUL would cut the name short in system
// calls.
bool IsValidFolderName(const QByteArray& name)
{
    const QByteArray t = TrimBlanks(name);
    return !t.isEmpty() && t != "." && t != ".." && !t.contains('/') && !t.contains('\\') && !t.contains('\0');
}

// Lets users type a bare extension: "pdf" and ".pdf" both become "*.pdf". A pattern with a dot
// further in, such as "report.pdf" or "*.pdf", stays as typed apart from outer blanks.
QByteArray NormaliseAttachmentPattern(const QByteArray& pattern)
{
    const QByteArray p = TrimBlanks(pattern);
    if (p.startsWith('.'))
        return '*' + p;
    if (!p.contains('.'))
        return "*." + p;
    return p;
}

// Each value reads pattern|folder|mode. The key is dropped and the order of the section decides
// the order of the rules.
QList<TCopyRule> ReadCopyRules(const TIniFile2& user)
{
    QList<TCopyRule> rules;
    QByteArrayList values;
    user.ReadWholeSection(QByteArrayLiteral("Copy Attachments"), values);
    for (const QByteArray& line : values) {
        const QByteArray value = line.mid(line.indexOf('=') + 1);
        const QByteArrayList parts = value.split('|');
        // A value without a folder is not a rule and is skipped; one without a mode, or with an
        // unreadable one, gets mode 1.
        if (parts.size() < 2)
            continue;
        TCopyRule rule;
        rule.Pattern = parts[0];
        rule.Folder = parts[1];
        rule.Mode = parts.size() > 2 ? StrToIntDefault(parts[2], 1) : 1;
        rules << rule;
    }
    return rules;
}

// Stores the rules in list order and drops those without a folder.
bool WriteCopyRules(TIniFile2& user, const QList<TCopyRule>& rules)
{
    QByteArrayList lines;
    for (const TCopyRule& rule : rules) {
        if (rule.Folder.isEmpty())
            continue;
        // The number comes from the lines already made, not from the rule's index, so dropped
        // rules leave no gap in the keys.
        lines << QByteArray::number(lines.size() + 1) + '=' + NormaliseAttachmentPattern(rule.Pattern) + '|' + rule.Folder + '|' +
                     QByteArray::number(rule.Mode);
    }
    bool ok = user.WriteSectionValues(QByteArrayLiteral("Copy Attachments"), lines);
    // Storing rules also removes this single-folder setting. It is looked up first, so a missing
    // key is not deleted and cannot affect the result.
    if (user.ValueExists(QByteArrayLiteral("Folders"), QByteArrayLiteral("Save Attachments To")))
        ok &= user.DeleteKey(QByteArrayLiteral("Folders"), QByteArrayLiteral("Save Attachments To"));
    return ok;
}

// --- Auto answer ---

QByteArray DefaultWelcomeText(const QByteArray& systemName, const QByteArray& callsign)
{
    // The 0xB6 character stands for a line break, since an ini value has to stay on one line; Load
    // turns it into a real one.
    if (TextEquals(systemName, QByteArrayLiteral("HAM")) || TextEquals(systemName, QByteArrayLiteral("WL2K")))
        return "Welcome to " + callsign + "'s Brevant box,\xB6Please type H for Help";
    return "Connected to " + callsign;
}

// The first system's name and callsign serve only to build the default greeting, which applies
// while none is stored.
void TAutoAnswerSettings::Load(const TIniFile2& user, const QByteArray& firstSystemName, const QByteArray& firstCallsign,
                               const QByteArray& stampDefault)
{
    const QByteArray s = QByteArrayLiteral("AutoAnswer");
    Enabled = user.ReadBool(s, QByteArrayLiteral("AutoAnswer Enabled"), true);
    WelcomeText = user.ReadString(s, QByteArrayLiteral("WelcomeString"), DefaultWelcomeText(firstSystemName, firstCallsign));
    WelcomeText.replace('\xB6', "\r\n");
    HomeBBS = user.ReadString(s, QByteArrayLiteral("MyHomeBBS"), QByteArray());
    ZipCode = user.ReadString(s, QByteArrayLiteral("MyZipCode"), QByteArray());
    RoutingStampID = user.ReadString(s, QByteArrayLiteral("MyRoutingStampID"), stampDefault);
    StampOutgoing = user.ReadBool(s, QByteArrayLiteral("Stamp All Outgoing"), false);
    StampIncoming = user.ReadBool(s, QByteArrayLiteral("Stamp All Incoming"), false);
    // Splits a stored comma list and leaves out blank items, so "a,,b" gives two entries.
    auto items = [&](const char* key) {
        QByteArrayList list;
        for (const QByteArray& item : user.ReadString(s, QByteArray(key), QByteArray()).split(','))
            if (!TrimBlanks(item).isEmpty())
                list << TrimBlanks(item);
        return list;
    };
    Allowed = items("Connections Allowed");
    Excluded = items("Connections Excluded");
}

bool TAutoAnswerSettings::Save(TIniFile2& user) const
{
    const QByteArray s = QByteArrayLiteral("AutoAnswer");
    // Makes the text that the list reader in Load splits again. Quotes are removed before
    // trimming, so blanks just inside them go too, and an item left empty is not stored. A comma
    // within an item would read back as two items.
    auto joined = [](const QByteArrayList& list) {
        QByteArrayList clean;
        for (QByteArray item : list) {
            item.replace('"', QByteArray());
            item = TrimBlanks(item);
            if (!item.isEmpty())
                clean << item;
        }
        return clean.join(',');
    };
    QByteArray welcome = WelcomeText;
    // The pair has to be replaced before the single newline; the other way round each break would
    // leave a stray carriage return behind.
    welcome.replace("\r\n", "\xB6");
    welcome.replace('\n', '\xB6');
    // The writes are combined with &=, which does not short-circuit, so each one runs even after
    // an earlier failure.
    bool ok = user.WriteBool(s, QByteArrayLiteral("AutoAnswer Enabled"), Enabled);
    ok &= user.WriteString(s, QByteArrayLiteral("WelcomeString"), welcome);
    ok &= user.WriteString(s, QByteArrayLiteral("MyHomeBBS"), AsciiUpperText(TrimBlanks(HomeBBS)));
    ok &= user.WriteString(s, QByteArrayLiteral("MyZipCode"), ZipCode);
    ok &= user.WriteString(s, QByteArrayLiteral("MyRoutingStampID"), RoutingStampID);
    ok &= user.WriteBool(s, QByteArrayLiteral("Stamp All Outgoing"), StampOutgoing);
    ok &= user.WriteBool(s, QByteArrayLiteral("Stamp All Incoming"), StampIncoming);
    ok &= user.WriteString(s, QByteArrayLiteral("Connections Allowed"), joined(Allowed));
    ok &= user.WriteString(s, QByteArrayLiteral("Connections Excluded"), joined(Excluded));
    return ok;
}

// --- Modules ---

const QList<TModuleRowInfo>& ModuleRows()
{
    // The position in this table is the index into the state lists of ReadModuleRows and
    // WriteModuleRows, so a change of order affects both sides together. The prefix starts the
    // row's ini keys; an empty one marks the row stored under "Shadowmail" with a Visible key
    // alone.
    static const QList<TModuleRowInfo> rows = {
        {"Terminal Window", 0x001, "Terminal1", false, false, true},
        {"HF Sever", 0x200, "HFServer1", false, true, true},
        {"Mail (pop/smtp) Client", 0x002, "MailClient1", false, false, true},
        {"VHF Packet Client", 0x008, "PacketClient1", false, true},
        {"Internet Access (Telnet)", 0x020, "TelnetClient1", false, false, true},
        {"Mail (pop/smtp) Server", 0x004, "MailServer1", false, true},
        {"VHF Packet Server", 0x010, "PacketServer1", false, true},
        {"Internet Gateway Server", 0x040, "TelnetServer1", false, false},
        {"File Sync Client", 0x100, "FTPClient1", false, false},
        {"Position Reports", 0x080, "PosReport1", false, false, true},
        {"ShadowMail", 0x400, "", false, true},
        {"Weather Fax", 0x800, "Fax1", false, false, true},
    };
    return rows;
}

QList<quint32> ModuleStoreOrder()
{
    // The order of the stored lines, which differs from the table's. Each bit of the table has to
    // appear here: WriteModuleRows rewrites the section from this list, so a shown module whose
    // bit is absent would lose its keys.
    return {0x001, 0x800, 0x200, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x100, 0x080, 0x400};
}

// Returns one state per table row, in table order, whether or not the page shows the row.
QList<TModuleRowState> ReadModuleRows(const TIniFile2& user)
{
    QList<TModuleRowState> states;
    const QByteArray m = QByteArrayLiteral("Modules");
    for (const TModuleRowInfo& row : ModuleRows()) {
        TModuleRowState state;
        const QByteArray prefix(row.Prefix);
        if (prefix.isEmpty()) {
            // This row has no taskbar or autostart key, so those two flags keep their initial
            // values.
            state.Available = user.ReadBool(m, QByteArrayLiteral("Shadowmail Visible"), false);
        } else {
            state.Available = user.ReadBool(m, prefix + " Visible", row.VisibleDefault);
            state.Taskbar = user.ReadBool(m, prefix + " Taskbar", false);
            state.Autostart = user.ReadBool(m, prefix + " Autostart", row.AutostartDefault);
        }
        states << state;
    }
    return states;
}

// rows has to cover the whole table, as from ReadModuleRows, since it is indexed by table
// position; mask tells which rows the page shows and therefore which are written anew.
bool WriteModuleRows(TIniFile2& user, const QList<TModuleRowState>& rows, quint32 mask)
{
    const QByteArray m = QByteArrayLiteral("Modules");
    // Rows not shown keep their keys: collect them before the section is rewritten.
    QByteArrayList kept;
    QByteArrayList values;
    user.ReadWholeSection(m, values);
    const QList<TModuleRowInfo>& info = ModuleRows();
    for (const QByteArray& line : values) {
        const QByteArray name = TrimBlanks(line.left(line.indexOf('=')));
        bool shownRow = false;
        bool anyRow = false;
        for (const TModuleRowInfo& row : info) {
            const QByteArray prefix = row.Prefix[0] ? QByteArray(row.Prefix) : QByteArrayLiteral("Shadowmail");
            // The blank after the prefix makes the match end at a whole word, so "Fax1" does not
            // claim a key that begins with "Fax10". Case is ignored on both sides.
            if (AsciiUpperText(name).startsWith(AsciiUpperText(prefix) + ' ')) {
                anyRow = true;
                shownRow = (mask & row.Bit) != 0;
            }
        }
        // Carries over lines of modules that are not shown. Lines of shown ones are left out
        // because they are made afresh below, and lines that belong to no module are not carried
        // over.
        if (anyRow && !shownRow)
            kept << line;
    }
    QByteArrayList lines = kept;
    for (quint32 bit : ModuleStoreOrder()) {
        if (!(mask & bit))
            continue;
        // The store order holds bits while rows is indexed by table position, so the bit is looked
        // up to find the index.
        for (int i = 0; i < info.size(); ++i) {
            if (info[i].Bit != bit)
                continue;
            const QByteArray prefix(info[i].Prefix);
            if (prefix.isEmpty()) {
                lines << QByteArrayLiteral("Shadowmail Visible=") + (rows[i].Available ? '1' : '0');
            } else {
                lines << prefix + " Visible=" + (rows[i].Available ? '1' : '0');
                lines << prefix + " Taskbar=" + (rows[i].Taskbar ? '1' : '0');
                lines << prefix + " Autostart=" + (rows[i].Autostart ? '1' : '0');
            }
        }
    }
    bool ok = user.WriteSectionValues(m, lines);
    // The table contains this bit, so the index is valid when it is used below.
    const int shadow = [&info] {
        for (int i = 0; i < info.size(); ++i)
            if (info[i].Bit == 0x400)
                return i;
        return -1;
    }();
    // The same switch is also kept in its own section, so both have to change together. When the
    // row is not shown, neither is touched.
    if (mask & 0x400)
        ok &= user.WriteBool(QByteArrayLiteral("Shadow Mail"), QByteArrayLiteral("Shadow Mail Enabled"), rows[shadow].Available);
    return ok;
}

// Builds the question to ask before the service is switched off. An empty result means there is no
// active account and nothing to ask.
QByteArray ShadowMailQuestion(const QByteArray& activeAccounts, bool shadowMailAvailable)
{
    QByteArrayList items;
    // Blank items do not count, so "a, ,b" is two accounts, shown as "a, b".
    for (const QByteArray& item : activeAccounts.split(','))
        if (!TrimBlanks(item).isEmpty())
            items << TrimBlanks(item);
    const int n = items.size();
    if (n < 1)
        return QByteArray();
    QByteArray text = n == 1 ? "There is currently one active Shadowmail account for \"" + items[0] + "\"."
                             : "There are currently " + QByteArray::number(n) + " active Shadowmail accounts (" + items.join(", ") + ").";
    text += "\r\n";
    // With the module already off, the text says instead that the accounts were left active and
    // what answering yes does to them.
    if (shadowMailAvailable)
        text += n == 1 ? "Disabling the Shadowmail module will also disable this account."
                       : "Disabling the Shadowmail module will also disable these accounts.";
    else
        text += n == 1 ? "The Shadowmail module was previously disabled but this account was left active, clicking \"Yes\" will de-active it."
                       : "The Shadowmail module was previously disabled but these accounts were left active, clicking \"Yes\" will de-activate them.";
    text += "\r\nDo you want to completely disable the Shadowmail service?\r\n(This will also send a message to update the server settings).";
    return text;
}

/*
 * Turns the first body lines of radio messages into mail header fields, and finds the routing
 * lines that replies need. Each Read...Form function works on one TMail: it reads the form line at
 * the top of Body, writes fields into Header, and removes the lines it has used up, so the order
 * of reading and deleting matters. The small GetSendLine... functions pick one part each out of a
 * send line and leave that line alone. ConvertB2HeaderBlock instead rewrites a list of lines in
 * place, collecting the values first and then building the new block. No state is kept between
 * calls.
 */
#include "RadioForms.h"

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageParser.h"
#include "OwnAddresses.h"
#include "StoreSeams.h"
#include "TextUtils.h"

namespace {

// A text shorter than the prefix does not match; the comparison ignores case.
bool RadioFormsBeginsNoCase(const QByteArray& text, const char* prefix)
{
    const QByteArray head(prefix);
    return text.size() >= head.size() && TextEquals(text.left(head.size()), head);
}

// The parser fills Header directly: TMail::SetHeader would reload a file that changed meanwhile,
// and the parser runs inside that very load.
QByteArray RadioFormsField(const TMail& message, const char* name)
{
    return GetHeaderValue(QByteArray(name), message.Header);
}

void RadioFormsSetField(TMail& message, const char* name, const QByteArray& value)
{
    SetHeaderValue(message.Header, QByteArray(name), value);
}

void RadioFormsDeleteLeadingEmptyLines(QByteArrayList& body)
{
    while (!body.isEmpty() && TrimLine(body.first()).isEmpty())
        body.removeFirst();
}

void DeleteFirstLines(QByteArrayList& body, qsizetype count)
{
    // The count is cut to the body's size, so a form with fewer lines than its layout calls for
    // just leaves an empty body.
    body.remove(0, std::min(count, body.size()));
}

// The text after the first occurrence of the key (any case); false when it is not there.
bool TextAfterNoCase(const QByteArray& text, const QByteArray& key, QByteArray& rest)
{
    // PosNoCase counts from 1 and gives 0 for not found, hence the -1 below. For key " To:" in
    // "Nr: 5 To: JOE" it gives 6, so the rest starts at index 6 - 1 + 4 = 9 and is " JOE".
    const int at = PosNoCase(key, text);
    if (at <= 0)
        return false;
    rest = text.mid(at - 1 + key.size());
    return true;
}

// The address with the address book's name for it: name <address>. A name holding a list separator
// or a double quote is quoted, so the result stays one address.
QByteArray WithAddressBookName(const QByteArray& address)
{
    const TAddressBookNames* book = StoreSeams().AddressBook;
    QByteArray name;
    // Without an address book, for an empty address or without a match, the bare address is the
    // result.
    if (!book || address.isEmpty() || !book->LookUpAddressBookName(address, name))
        return address;
    name = TrimLine(name);
    if (name.isEmpty() || TextEquals(name, address))
        return address;
    // Double quotes inside the name are dropped before the outer pair is added, so none can end
    // the quoted part early: Net "A", East becomes "Net A, East".
    if (name.contains(',') || name.contains(';') || name.contains('"'))
        name = '"' + QByteArray(name).replace('"', QByteArray()) + '"';
    return name + " <" + address + '>';
}

// The send line without anything from its first CR on.
QByteArray SendLineText(const QByteArray& line)
{
    const qsizetype cr = line.indexOf('\r');
    return cr >= 0 ? line.left(cr) : line;
}

QByteArray WithoutRadioPrefix(const QByteArray& address)
{
    return RadioFormsBeginsNoCase(address, "radio:") ? address.mid(6) : address;
}

} // namespace

// --- Send lines ---------------------------------------------------------------------------------------

QByteArray ProposalToSendLine(const QByteArray& line)
{
    // Empty pieces are skipped, so double spaces between the words do not shift the positions used
    // below.
    QByteArrayList tokens;
    for (const QByteArray& token : SendLineText(line).split(' '))
        if (!token.isEmpty())
            tokens.append(token);
    // The highest index read below is 5, the bid, so six words are the least that can be
    // converted.
    if (tokens.size() < 6) {
        WriteDebugLog(2, "ProposalToSendLine: malformed proposal kept as it is: " + MakePrintable(line, 120));
        return line;
    }
    while (tokens.size() < 7)
        tokens.append(QByteArray());
    QByteArray type = tokens[1];
    if (!TextEquals(type, "P") && !TextEquals(type, "B") && !TextEquals(type, "T"))
        type = "P";
    // "FA B JOE BBS1 ALL 12_BBS1 300" has the words JOE, BBS1, ALL and 12_BBS1 at 2 to 5 and gives
    // "SB ALL @ BBS1 < JOE $12_BBS1"; the size is not carried over.
    return 'S' + type + ' ' + tokens[4] + " @ " + tokens[3] + " < " + tokens[2] + " $" + tokens[5];
}

// The three characters of the form word and its space are cut only when they are there, so a line
// without them is read from its start.
QByteArray GetSendLineRecipient(const QByteArray& line)
{
    QByteArray text = SendLineText(line);
    if (IsSendFormLine(text))
        text.remove(0, 3);
    return NextToken(text, QByteArrayLiteral(" @"));
}

QByteArray GetSendLineAtBbs(const QByteArray& line)
{
    // An "@" in the sender's part ("< joe@example.com") names no BBS of the recipient.
    QByteArray text = SendLineText(line);
    // Cutting at the "<" first means that "SP ANN < joe@host" gives no BBS, while "SP ANN @ BBS1 <
    // JOE" gives BBS1.
    const qsizetype sender = text.indexOf('<');
    if (sender >= 0)
        text.truncate(sender);
    const qsizetype at = text.indexOf('@');
    if (at < 0)
        return QByteArray();
    QByteArray rest = TrimLine(text.mid(at + 1));
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '<')
        ++end;
    return rest.left(end);
}

// Without a "<" the sender is empty, and ReadSendForm then leaves X-From unset.
QByteArray GetSendLineSender(const QByteArray& line)
{
    const QByteArray text = SendLineText(line);
    const qsizetype open = text.indexOf('<');
    return open < 0 ? QByteArray() : FirstWord(text.mid(open + 1));
}

// Everything after the first "$" belongs to the bid, so the bid has to stand last on the line.
QByteArray GetSendLineBid(const QByteArray& line)
{
    const QByteArray text = SendLineText(line);
    const qsizetype dollar = text.indexOf('$');
    return dollar < 0 ? QByteArray() : TrimLine(text.mid(dollar + 1));
}

// Index 0 is the send line and index 1 the line after it, so the search starts at 2 and stops at
// the first line that is not "R:". For a send line, a subject, "R:a", "R:b", an empty line and
// text, the result is "R:a; R:b" and the body keeps the send line, the subject and the text.
QByteArray TakeSendRoutingLines(QByteArrayList& body)
{
    QByteArray result;
    if (body.size() <= 2 || !(RadioFormsBeginsNoCase(body[0], "SP") || RadioFormsBeginsNoCase(body[0], "SB") || RadioFormsBeginsNoCase(body[0], "ST")))
        return result;
    // Taken out in one go: a line taken from the middle moves all the lines after it.
    qsizetype end = 2;
    while (end < body.size() && RadioFormsBeginsNoCase(body[end], "R:"))
        AppendItem(result, body[end++], QByteArrayLiteral("; "));
    body.remove(2, end - 2);
    // This also applies when no routing line was found; just one empty line is removed.
    if (body.size() >= 3 && TrimLine(body[2]).isEmpty())
        body.removeAt(2);
    return result;
}

// New copies go behind those already in Cc. The first line without "cc:" ends the run, so a "cc:"
// further down stays in the text, and without any such line the field is not touched.
void ReadLeadingCcLines(QByteArrayList& body, TMail& message)
{
    QByteArray cc = RadioFormsField(message, "Cc");
    bool taken = false;
    while (!body.isEmpty() && RadioFormsBeginsNoCase(body.first(), "cc:")) {
        AppendNonEmptyItem(cc, TrimLine(body.takeFirst().mid(3)), QByteArrayLiteral(", "));
        taken = true;
    }
    if (taken)
        RadioFormsSetField(message, "Cc", cc);
}

// --- Forms ----------------------------------------------------------------------------------------------

bool IsSendFormLine(const QByteArray& line)
{
    // The space after the two letters is part of the test, so a text starting with a word like
    // "SPECIAL" is not taken for a send line.
    return RadioFormsBeginsNoCase(line, "SP ") || RadioFormsBeginsNoCase(line, "SB ") || RadioFormsBeginsNoCase(line, "ST ");
}

bool IsTrafficFormLine(const QByteArray& line)
{
    return RadioFormsBeginsNoCase(line, "Nr:") && PosNoCase(QByteArrayLiteral("To:"), line) > 0
           && PosNoCase(QByteArrayLiteral("From:"), line) > 0;
}

bool IsIntFormLine(const QByteArray& line)
{
    return RadioFormsBeginsNoCase(line, "INT ");
}

bool IsServiceFormLine(const QByteArray& line)
{
    // The whole line has to be the word; "SVC" followed by more text is not this form.
    return TextEquals(line, QByteArrayLiteral("SVC"));
}

// The body must not be empty. X-To and X-From are set first and then replaced by To and From when
// they prove to be e-mail addresses; after that the body lines are used up from the top.
void ReadSendForm(TMail& message)
{
    QByteArrayList& body = message.Body;
    const QByteArray sendLine = body.first();

    // Stays empty for "SP", and no X-Type is then written by this function.
    QByteArray type;
    if (RadioFormsBeginsNoCase(sendLine, "ST"))
        type = "NTS; InMsg";
    else if (RadioFormsBeginsNoCase(sendLine, "SB"))
        type = "Bulletin; InMsg";

    QByteArray recipient = GetSendLineRecipient(sendLine);
    QByteArray bbs = GetSendLineAtBbs(sendLine);
    // A gateway named on both sides of the "@" would otherwise end up as a doubled name in X-To.
    if (IsGatewayAddress(recipient, false) && TextEquals(recipient, bbs))
        bbs.clear();
    if (!bbs.isEmpty())
        recipient += '@' + bbs;
    // The prefix becomes part of the recipient, so the address checks below see it too: "SB ALL @
    // BBS1" gives "Bulletin:ALL@BBS1".
    if (type.startsWith("NTS"))
        recipient.prepend("NTS:");
    else if (type.startsWith("Bulletin"))
        recipient.prepend("Bulletin:");

    RadioFormsSetField(message, "X-To", recipient);
    if (!IsGatewayAddress(recipient, false))
        RadioFormsSetField(message, "X-BV-RCPT", recipient);
    QByteArray sender = GetSendLineSender(sendLine);
    if (!sender.isEmpty())
        RadioFormsSetField(message, "X-From", sender);
    const QByteArray bid = GetSendLineBid(sendLine);
    if (!bid.isEmpty())
        RadioFormsSetField(message, "X-MID", bid);

    // Remembers whether To or From was filled with an e-mail address or through a gateway; "cc:"
    // lines are taken from the text in that case only.
    bool emailAddressSet = false;
    if (GetAddressKind(recipient) == kAddressEmail) {
        RadioFormsSetField(message, "To", recipient);
        RadioFormsSetField(message, "X-To", QByteArray());
        emailAddressSet = true;
    }
    if (GetAddressKind(sender) == kAddressEmail) {
        RadioFormsSetField(message, "From", WithAddressBookName(sender));
        RadioFormsSetField(message, "X-From", QByteArray());
        emailAddressSet = true;
    }

    // Has to come before the first lines are deleted, because the function recognises the send
    // line at index 0 and counts the routing lines from index 2.
    RadioFormsSetField(message, "X-Routing", TakeSendRoutingLines(body));

    // From here on body[1] exists.
    if (body.size() <= 1)
        return;
    const bool gateway = IsGatewaySendLine(recipient);
    // After a gateway send line come the real address and then the subject, three lines in all;
    // otherwise the subject follows directly and two lines are used up.
    if (gateway) {
        RadioFormsSetField(message, "To", WithAddressBookName(TrimLine(body[1])));
        emailAddressSet = true;
        if (body.size() > 2)
            RadioFormsSetField(message, "Subject", body[2]);
    } else {
        RadioFormsSetField(message, "Subject", body[1]);
    }
    DeleteFirstLines(body, gateway ? 3 : 2);
    if (emailAddressSet)
        ReadLeadingCcLines(body, message);
    ReadEmbeddedHeaders(message);
    // Set after the embedded headers have been read, so the type from the send line is the one
    // written last.
    if (!type.isEmpty())
        RadioFormsSetField(message, "X-Type", type);
    // Empty lines and the begin marker are removed in any mixture, up to the first line of real
    // text.
    while (!body.isEmpty()
           && (TrimLine(body.first()).isEmpty() || TextEquals(body.first(), QByteArrayLiteral("---- Begin of message ----"))))
        body.removeFirst();
}

// The body must not be empty. The first line is copied because it is deleted further down.
void ReadTrafficForm(TMail& message)
{
    QByteArrayList& body = message.Body;
    const QByteArray first = body.first();
    QByteArray rest;
    // The space in front of the key makes it match only as the start of a word. A key with nothing
    // behind it leaves the field as it was.
    if (TextAfterNoCase(first, QByteArrayLiteral(" To:"), rest) && !FirstWord(rest).isEmpty())
        RadioFormsSetField(message, "X-To", FirstWord(rest));
    if (TextAfterNoCase(first, QByteArrayLiteral(" From:"), rest) && !FirstWord(rest).isEmpty())
        RadioFormsSetField(message, "X-From", FirstWord(rest));
    if (TextAfterNoCase(first, QByteArrayLiteral(" Filed:"), rest) && !FirstWord(rest).isEmpty())
        RadioFormsSetField(message, "Date", FirstWord(rest));
    if (body.size() > 1)
        RadioFormsSetField(message, "Subject", body[1]);
    DeleteFirstLines(body, 2);
    ReadEmbeddedHeaders(message);
    RadioFormsDeleteLeadingEmptyLines(body);
}

void ReadIntForm(TMail& message)
{
    QByteArrayList& body = message.Body;
    // Skips the four characters of "INT "; the rest of the line is the recipient.
    RadioFormsSetField(message, "To", TrimLine(body.first().mid(4)));
    body.removeFirst();
    // The subject line is only read here and stays in the body as text. "Subj" is tried when
    // "Subject" is missing or empty.
    QByteArray subject = GetHeaderValue(QByteArrayLiteral("Subject"), body);
    if (subject.isEmpty())
        subject = GetHeaderValue(QByteArrayLiteral("Subj"), body);
    if (!subject.isEmpty())
        RadioFormsSetField(message, "Subject", subject);
}

void ReadServiceForm(TMail& message)
{
    QByteArrayList& body = message.Body;
    const QByteArray to = GetHeaderValue(QByteArrayLiteral("To"), body);
    QByteArray subject = GetHeaderValue(QByteArrayLiteral("Subject"), body);
    if (subject.isEmpty())
        subject = GetHeaderValue(QByteArrayLiteral("Subj"), body);
    if (!to.isEmpty())
        RadioFormsSetField(message, "To", to);
    if (!subject.isEmpty())
        RadioFormsSetField(message, "Subject", subject);
    // Only the form word goes; the To and Subject lines remain in the text.
    body.removeFirst();
}

// --- Winlink B2 header blocks ---------------------------------------------------------------------------

QByteArray NormaliseB2Address(const QByteArray& text)
{
    QByteArray address = TrimLine(text);
    // Trimmed again after the prefix, since blanks may follow the colon. The callsign test has to
    // see the address without "smtp:".
    if (RadioFormsBeginsNoCase(address, "smtp:"))
        address = TrimLine(address.mid(5));
    if (IsCallsignAtDomainAddress(address))
        address.prepend("radio:");
    return address;
}

// The order of the tests decides: a message from an own address to an own address is "InMsg",
// because the recipients are looked at first. With an empty sender and own recipients the first
// test fails and the result is "OutMail".
QByteArray GetPrivateDirection(const QByteArray& from, const QByteArray& recipients)
{
    if (from.isEmpty() && recipients.isEmpty())
        return QByteArray();
    if ((IsOwnAddress(recipients) && !from.isEmpty())
        || TextEquals(TrimLine(recipients), QByteArrayLiteral("Brevanters")))
        return QByteArrayLiteral("InMsg");
    if (from.isEmpty() || IsOwnAddress(from))
        return QByteArrayLiteral("OutMail");
    return QByteArrayLiteral("Thru");
}

// All values are collected before the block is cleared, so a line with a key not listed here does
// not survive.
void ConvertB2HeaderBlock(QByteArrayList& block)
{
    QByteArray from, recipients, copies, mbo, type, subject, mid, date;
    const QByteArray listSeparator = QByteArrayLiteral("; ");
    // To and Cc may occur several times and are gathered into a list; for the other keys the last
    // line wins.
    for (const QByteArray& line : block) {
        if (RadioFormsBeginsNoCase(line, "From:"))
            from = NormaliseB2Address(line.mid(5));
        else if (RadioFormsBeginsNoCase(line, "To:"))
            AppendNonEmptyItem(recipients, NormaliseB2Address(line.mid(3)), listSeparator);
        else if (RadioFormsBeginsNoCase(line, "Cc:"))
            AppendNonEmptyItem(copies, NormaliseB2Address(line.mid(3)), listSeparator);
        else if (RadioFormsBeginsNoCase(line, "Mbo:"))
            mbo = TrimLine(line.mid(4));
        else if (RadioFormsBeginsNoCase(line, "Type:"))
            type = TrimLine(line.mid(5));
        else if (RadioFormsBeginsNoCase(line, "Subject:"))
            subject = TrimLine(line.mid(8));
        else if (RadioFormsBeginsNoCase(line, "Mid:"))
            mid = TrimLine(line.mid(4));
        else if (RadioFormsBeginsNoCase(line, "Date:"))
            date = TrimLine(line.mid(5));
    }
    block.clear();

    // Without a From line the Mbo station counts as the sender, also for the direction below.
    if (from.isEmpty())
        from = mbo;
    QByteArray kind;
    if (IsRadioAddress(from)) {
        QByteArray radioSender = WithoutRadioPrefix(from);
        // A service sender is only distinct together with its station: SERVICE with Mbo BBS1
        // becomes SERVICE@BBS1.
        if (RadioFormsBeginsNoCase(radioSender, "SERVIC"))
            radioSender += '@' + mbo;
        SetHeaderValue(block, "X-From", radioSender);
        kind = "radio";
    } else {
        SetHeaderValue(block, "X-From", mbo);
        SetHeaderValue(block, "From", from);
        kind = "email";
    }

    // Only "Private" works out a direction. Other types stay "InMsg", and an unknown type keeps
    // the kind found from the sender, giving for example "radio; InMsg".
    QByteArray direction = "InMsg";
    if (TextEquals(type, QByteArrayLiteral("Bulletin"))
        || (PosNoCase(QByteArrayLiteral("SERVIC"), from) > 0
            && (PosNoCase(QByteArrayLiteral("Cached:"), subject) > 0 || PosNoCase(QByteArrayLiteral("Inquiry:"), subject) > 0))) {
        kind = "Bulletin";
    } else if (TextEquals(type, QByteArrayLiteral("NTS"))) {
        kind = "NTS";
    } else if (TextEquals(type, QByteArrayLiteral("Private"))) {
        QByteArray all = recipients;
        AppendNonEmptyItem(all, copies, QByteArrayLiteral(", "));
        direction = GetPrivateDirection(from, all);
    }

    if (!recipients.isEmpty()) {
        // X-To takes a single radio address without its prefix. A list goes to To as a whole,
        // where "radio:" still marks the radio addresses among the others.
        if (!recipients.contains(';') && !recipients.contains(',') && IsRadioAddress(recipients))
            SetHeaderValue(block, "X-To", WithoutRadioPrefix(recipients));
        else
            SetHeaderValue(block, "To", recipients);
    }
    SetHeaderValue(block, "Cc", copies);
    // The block's subject would otherwise be lost with the block's lines.
    SetHeaderValue(block, "Subject", subject);
    SetHeaderValue(block, "X-WL2K-Type", type);
    SetHeaderValue(block, "X-Mid", mid);
    if (!date.isEmpty()) {
        const TDateTime value = ParseSlashDateTime(date);
        // 0 means the date could not be read; the original text is then written, so the
        // information is not lost.
        if (value == 0)
            WriteDebugLog(2, "ConvertB2HeaderBlock: unreadable date kept as it is: " + MakePrintable(date, 80));
        SetHeaderValue(block, "Date", value == 0 ? date : FormatMailDate(UtcToProgramTime(value)));  // B2 dates are UTC
    }
    // The direction is empty for a private message with neither sender nor recipients, and X-Type
    // is then left out.
    if (!kind.isEmpty() && !direction.isEmpty())
        SetHeaderValue(block, "X-Type", kind + "; " + direction);
}

// --- Routing lines for replies ------------------------------------------------------------------------

bool GetRoutingLines(const QByteArrayList& lines, QByteArrayList& list)
{
    list.clear();
    if (IsHeaderBlock(lines)) {
        // Passed as the default value, so that a missing field can be told from an empty one: the
        // empty field gives true with an empty list.
        static const QByteArray absent = QByteArrayLiteral("\x01");
        const QByteArray value = GetHeaderValue(QByteArrayLiteral("X-Routing"), lines, absent);
        if (value == absent)
            return false;
        for (const QByteArray& item : value.split(';')) {
            const QByteArray trimmed = TrimLine(item);
            if (!trimmed.isEmpty())
                list.append(trimmed);
        }
        return true;
    }
    // The first two lines are passed over, as in TakeSendRoutingLines, and the first other line
    // ends the run.
    for (qsizetype i = 2; i < lines.size() && lines[i].startsWith("R:"); ++i)
        list.append(lines[i]);
    return !list.isEmpty();
}

QByteArray GetLastRoutingLine(const QByteArrayList& lines)
{
    QByteArrayList list;
    GetRoutingLines(lines, list);
    // The list decides, not the return value, because an empty X-Routing field also returns true.
    return list.isEmpty() ? QByteArray() : list.last();
}

QByteArray GetRoutingLineStation(const QByteArray& line)
{
    if (!RadioFormsBeginsNoCase(line, "R:"))
        return QByteArray();
    // "@:" is tried first, since a search for "@" alone would leave the colon on the name: "R:1
    // @:BBS1.EU" gives BBS1.EU.
    qsizetype at = line.indexOf("@:");
    if (at >= 0)
        return FirstWord(line.mid(at + 2));
    at = line.indexOf('@');
    return at >= 0 ? FirstWord(line.mid(at + 1)) : QByteArray();
}

/*
 * Turns the raw lines of a message into header fields and a shorter body, working in place on
 * Header and Body of one TMail. ParseMessage tests the first line, hands the body to at most one
 * form reader, then completes X-Type, strips the closing trailer and, on request, decodes MIME and
 * converts UTF-8. The header block reader goes further: it peels embedded blocks and then routing
 * lines off the top of the body. These steps see only what the earlier ones left at the top, so
 * their order matters.
 */
#include "MessageParser.h"

#include "Addresses.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MimeParse.h"
#include "OwnAddresses.h"
#include "RadioForms.h"
#include "TextUtils.h"

#include <QSet>

namespace {

const QByteArray kSemicolonSeparator = QByteArrayLiteral("; ");
const QByteArray kCommaSeparator = QByteArrayLiteral(", ");

bool MessageParserBeginsNoCase(const QByteArray& text, const char* prefix)
{
    const QByteArray head(prefix);
    return text.size() >= head.size() && TextEquals(text.left(head.size()), head);
}

// Header fields are read and set on Header directly (see MessageParser.h: no reload inside a load).
QByteArray Field(const TMail& message, const char* name)
{
    return GetHeaderValue(QByteArray(name), message.Header);
}

void SetField(TMail& message, const QByteArray& name, const QByteArray& value)
{
    SetHeaderValue(message.Header, name, value);
}

void DeleteLeadingEmptyLines(QByteArrayList& body)
{
    while (!body.isEmpty() && TrimLine(body.first()).isEmpty())
        body.removeFirst();
}

QByteArrayList AddressItems(QByteArray list)
{
    // The parameter is a private copy that TakeFirstAddress consumes from the front. The loop ends
    // only when the copy is empty, so each call has to shorten it.
    QByteArrayList items;
    while (!list.isEmpty()) {
        const QByteArray item = TakeFirstAddress(list);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

// Cc keeps its items in order without those of To and without repeats (any case).
void CleanCc(TMail& message)
{
    QSet<QByteArray> seen;  // lower case: a long list must not be searched once for each item
    for (const QByteArray& item : AddressItems(Field(message, "To")))
        seen.insert(AsciiLowerText(item));
    // With To "ab" and Cc "AB, cd, CD" only "cd" is kept: "AB" repeats the To item, and the first
    // spelling of a repeated Cc item wins.
    QByteArrayList kept;
    for (const QByteArray& item : AddressItems(Field(message, "Cc"))) {
        const QByteArray key = AsciiLowerText(item);
        if (!seen.contains(key)) {
            seen.insert(key);
            kept.append(item);
        }
    }
    SetField(message, "Cc", kept.join(kCommaSeparator));
}

// The fields of a forwarded header block, each set with the block's value (Cc added to the message's).
// The block is read once and the header changed once: a block of many fields is not searched again
// for each of them.
void SetForwardedFields(TMail& message, const QByteArrayList& block)
{
    // The lookup below uses lower-case names. A hash has no order, so the names are collected
    // separately to set the fields in the order of the block.
    const QHash<QByteArray, QByteArray> values = GetHeaderValues(block);

    // The names in the order of their first field line, as written there.
    QByteArrayList names;
    QSet<QByteArray> done;
    for (const QByteArray& line : block) {
        if (!IsHeaderLine(line))
            continue;
        const QByteArray name = GetHeaderName(line);
        // Received lines describe the way of the inner message and are not copied over those of
        // this one.
        if (name.isEmpty() || TextEquals(name, QByteArrayLiteral("Received")))
            continue;
        const QByteArray key = AsciiLowerText(name);
        if (done.contains(key))
            continue;
        done.insert(key);
        names.append(name);
    }
    // Starts from the Cc the message already has. A name occurs once in the list, so the Cc of the
    // block is added once.
    QByteArray cc = Field(message, "Cc");
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (const QByteArray& name : names) {
        QByteArray value = values.value(AsciiLowerText(name));
        if (TextEquals(name, QByteArrayLiteral("Cc"))) {
            AppendNonEmptyItem(cc, value, kCommaSeparator);
            value = cc;
        }
        fields.append({name, value});
    }
    SetHeaderValues(message.Header, fields);
}

// Here the values of the block replace those of the message, Cc included. A repeated name is
// looked up over the whole block again and gets the same value, so no set of finished names is
// needed.
void SetConvertedFields(TMail& message, const QByteArrayList& block)
{
    for (const QByteArray& line : block) {
        const QByteArray name = GetHeaderName(line);
        if (!name.isEmpty())
            SetField(message, name, GetHeaderValue(name, block));
    }
}

void ReadHeaderBlockForm(TMail& message)
{
    QByteArrayList& body = message.Body;
    UnfoldHeaderLines(body);
    qsizetype count = 0;
    // Without an empty line the whole text becomes the header and the body ends up empty.
    while (count < body.size() && !TrimLine(body[count]).isEmpty())
        ++count;
    message.Header = body.mid(0, count);
    body.remove(0, count);
    DeleteLeadingEmptyLines(body);

    // The e-mail gateway and the network's service stations carry the real header inside the body.
    const QByteArray from = Field(message, "From");
    const QByteArray xFrom = Field(message, "X-From");
    // A filled X-WL2K-Type holds back only the SMTP case; the other two sender tests do not look
    // at it.
    if (MessageParserBeginsNoCase(from, "Veruv") || MessageParserBeginsNoCase(xFrom, "SERVIC")
        || (Field(message, "X-WL2K-Type").isEmpty() && MessageParserBeginsNoCase(xFrom, "SMTP")))
        ReadEmbeddedHeaders(message);

    // Has to follow the embedded headers: routing lines are recognised only at the very top of the
    // body, where an embedded block may have stood until now.
    const QByteArray routing = TakeRoutingLines(body);
    if (!routing.isEmpty()) {
        QByteArray value = Field(message, "X-Routing");
        AppendItem(value, routing, kSemicolonSeparator);
        SetField(message, QByteArrayLiteral("X-Routing"), value);
    }
}

// An mbox separator line: "From <sender> <weekday> <month> <day> <hh:mm[:ss]> ...". A text line that
// merely begins with "From " is part of the message.
bool IsMboxSeparatorLine(const QByteArray& line)
{
    if (!line.startsWith("From "))
        return false;
    // Runs of blanks collapse, so a padded day still splits cleanly: "From ab Mon Jan  5 10:20:30
    // 2024" gives weekday, month, day and time as words 2 to 5. A sender containing a blank shifts
    // the words and fails the test.
    const QByteArrayList words = line.simplified().split(' ');
    if (words.size() < 6)
        return false;
    static const QByteArrayList weekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const QByteArrayList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!weekdays.contains(words[2]) || !months.contains(words[3]))
        return false;
    bool dayOk = false;
    const int day = words[4].toInt(&dayOk);
    const QByteArrayList time = words[5].split(':');
    return dayOk && day >= 1 && day <= 31 && time.size() >= 2 && !time[0].isEmpty() && !time[1].isEmpty();
}

// Mid and Via are single words, Date is the rest of the line up to the bracket. A failed
// ReadTrailerLine can leave it partly filled, so its fields count only after a true result.
struct TTrailer {
    QByteArray Mid;
    QByteArray Via;
    QByteArray Date;
};

// "[MID: <mid> Via: <via> Date: <date>]" (or "[REF# "); false unless all three parts are there.
bool ReadTrailerLine(const QByteArray& line, TTrailer& trailer)
{
    if (!MessageParserBeginsNoCase(line, "[MID: ") && !MessageParserBeginsNoCase(line, "[REF# "))
        return false;
    // Both openings are six characters long, so one offset fits either.
    trailer.Mid = FirstWord(line.mid(6));
    // PosFrom counts from 1 and mid from 0, hence the "- 1". In "[MID: AB12 Via: XY Date: ..." the
    // text " Via: " is found at 11, and 11 - 1 + 6 = 16 is the index of "X". Starting at 8 leaves
    // room for at least one character of the MID.
    const int via = PosFrom(8, QByteArrayLiteral(" Via: "), line);
    if (via <= 0)
        return false;
    trailer.Via = FirstWord(line.mid(via - 1 + 6));
    const int date = PosFrom(via + 6, QByteArrayLiteral(" Date: "), line);
    if (date <= 0)
        return false;
    QByteArray text = TrimLine(line.mid(date - 1 + 7));
    if (text.endsWith(']'))
        text.chop(1);
    trailer.Date = TrimLine(text);
    return !trailer.Mid.isEmpty() && !trailer.Via.isEmpty() && !trailer.Date.isEmpty();
}

} // namespace

void ParseMessage(TMail& message, int options)
{
    // Done before the empty test, so an empty body also loses any earlier fields and gets no
    // X-Type.
    message.Header.clear();
    QByteArrayList& body = message.Body;
    if (body.isEmpty())
        return;
    // A proposal is rewritten first and then goes through the form tests below in its new shape.
    if (MessageParserBeginsNoCase(body.first(), "FA ") || MessageParserBeginsNoCase(body.first(), "FB "))
        body.first() = ProposalToSendLine(body.first());
    // An mbox separator line ("From " + sender + date) above the header is no part of the message.
    if (body.size() > 1 && IsMboxSeparatorLine(body.first()) && IsHeaderLine(body.at(1)))
        body.removeFirst();

    // The plain header test comes last, so a line that one of the special forms accepts is never
    // read as an ordinary field.
    const QByteArray first = body.first();
    if (IsSendFormLine(first))
        ReadSendForm(message);
    else if (IsTrafficFormLine(first))
        ReadTrafficForm(message);
    else if (IsIntFormLine(first))
        ReadIntForm(message);
    else if (IsServiceFormLine(first))
        ReadServiceForm(message);
    else if (IsHeaderLine(first))
        ReadHeaderBlockForm(message);

    // The type is inferred from address fields, so the form reader must have filled the header by
    // now.
    if (Field(message, "X-Type").isEmpty())
        SetField(message, QByteArrayLiteral("X-Type"), InferMessageType(message));
    ReadMidTrailer(message);

    if (options != 0) {
        // A multipart body cut before its closing boundary still shows the parts it has.
        CheckMimeEnding(message);
        if (!Field(message, "MIME-Version").isEmpty())
            MimeDecodeMail(message, QByteArray());
        // Runs after the MIME step, and also for mail without MIME-Version.
        ConvertUtf8MailToLocal(message);
    }
}

QByteArray InferMessageType(TMail& message)
{
    const QByteArray current = Field(message, "X-Type");
    // "Radio, InMsg" is cut at 5 and comes back as "Radio; InMsg". Without a separator cut equals
    // the size and the direction is empty; the kind is then dropped too and both parts are worked
    // out anew.
    qsizetype cut = 0;
    while (cut < current.size() && current[cut] != ';' && current[cut] != ',')
        ++cut;
    const QByteArray currentKind = TrimLine(current.left(cut));
    const QByteArray currentDirection = TrimLine(current.mid(cut + 1));
    if (cut < current.size() && !currentKind.isEmpty() && !currentDirection.isEmpty())
        return currentKind + "; " + currentDirection;

    const QByteArray xTo = Field(message, "X-To");
    QByteArray recipients = Field(message, "X-BV-RCPT");
    if (recipients.isEmpty())
        recipients = JoinNonEmptyComma(Field(message, "To"), Field(message, "Cc"));
    if (recipients.isEmpty())
        recipients = xTo;

    // The result is a set of bits, as a list may mix kinds. The order of the tests is the
    // precedence: a list with a bulletin and a radio address gives "Bulletin".
    const int kinds = GetAddressListKinds(recipients);
    QByteArray kind;
    if (kinds & kAddressNts)
        kind = "NTS";
    else if (kinds & kAddressBulletin)
        kind = "Bulletin";
    else if (kinds & kAddressRadio)
        kind = "Radio";
    else
        kind = "Email";

    // A recipient of our own wins over the sender, so a message from the station to itself is
    // "InMsg". X-From outranks From: a foreign X-From gives "Thru" even when From is our own. With
    // no sender at all the message counts as outgoing.
    const QByteArray everyone = JoinNonEmptyComma(recipients, xTo);
    const QByteArray xFrom = Field(message, "X-From");
    const QByteArray from = Field(message, "From");
    QByteArray direction;
    if (IsOwnAddress(everyone))
        direction = "InMsg";
    else if (IsOwnAddress(xFrom))
        direction = "OutMail";
    else if (!xFrom.isEmpty())
        direction = "Thru";
    else if (IsOwnAddress(from))
        direction = "OutMail";
    else if (!from.isEmpty())
        direction = "Thru";
    else
        direction = "OutMail";
    return kind + "; " + direction;
}

int ReadTopHeaderBlock(const QByteArrayList& body, QByteArrayList& block, bool firstBlock)
{
    block.clear();
    // A later block may be a single Subject line with no field below it. Only that line is taken;
    // an empty line after it stays, and the next call returns 0 there.
    if (!firstBlock && body.size() >= 2 && IsHeaderLine(body[0])
        && TextEquals(GetHeaderName(body[0]), QByteArrayLiteral("Subject")) && !IsHeaderLine(body[1])) {
        block.append(body[0]);
        return 1;
    }
    // An attachment reference also ends the block, so that it stays in the body.
    qsizetype taken = 0;
    while (taken < body.size() && !TrimLine(body[taken]).isEmpty() && !MessageParserBeginsNoCase(body[taken], "[Attachment:"))
        block.append(body[taken++]);
    // The block length is kept apart from the total: three fields and two empty lines give 3 here
    // and a return value of 5.
    const qsizetype blockLines = taken;
    while (taken < body.size() && TrimLine(body[taken]).isEmpty())
        ++taken;
    if (firstBlock) {
        // A leading blank turns a stray line into a continuation, so a "cd" below "To: ab" does
        // not by itself spoil the block.
        for (QByteArray& line : block)
            if (!IsHeaderLine(line) && !IsContinuationLine(line))
                line.prepend(' ');
    }
    if (blockLines == 0 || !IsHeaderBlock(block))
        return 0;
    return int(taken);
}

void ReadEmbeddedHeaders(TMail& message)
{
    static const QByteArray knownFields = QByteArrayLiteral(
        "From,To,Date,Cc,Subject,Message-ID,MIME-Version,Content-Type,Content-Transfer-Encoding,MID,"
        "X-WL2K-Inquiry-Server,X-BV-RCPT");
    QByteArrayList& body = message.Body;
    DeleteLeadingEmptyLines(body);
    // Only the first header block is read leniently. A recipient list does not raise the count, so
    // the block after it is still the first.
    int blockCount = 1;
    bool took = true;
    while (took && !body.isEmpty()) {
        took = false;
        if (MessageParserBeginsNoCase(body.first(), "Recipient List:")) {
            body.removeFirst();
            QByteArray cc = Field(message, "Cc");
            while (!body.isEmpty() && !TrimLine(body.first()).isEmpty())
                AppendItem(cc, TrimLine(body.takeFirst()), kCommaSeparator);
            DeleteLeadingEmptyLines(body);
            SetField(message, QByteArrayLiteral("Cc"), cc);
            took = true;
            continue;
        }
        QByteArrayList block;
        const int taken = ReadTopHeaderBlock(body, block, blockCount == 1);
        if (taken <= 0)
            break;
        ++blockCount;
        if (MessageParserBeginsNoCase(block.first(), "Mid:")) {
            ConvertB2HeaderBlock(block);
            SetConvertedFields(message, block);
        } else if (IsKnownHeaderLine(block.first(), knownFields)) {
            // Only the first line of the block is checked against the known names; the fields
            // below it are taken over whatever they are called.
            SetForwardedFields(message, block);
        } else {
            // Leaves before the removal, so an unknown block stays in the body as text.
            break;
        }
        // A round that gets here removes at least one line, which is what ends the loop.
        body.remove(0, taken);
        took = true;
    }
    // Done once at the end, because any block may have changed To or Cc.
    CleanCc(message);
}

QByteArray TakeRoutingLines(QByteArrayList& body)
{
    if (body.isEmpty() || !MessageParserBeginsNoCase(body.first(), "R:"))
        return QByteArray();
    // The whole stretch is checked before anything is removed, so a refusal leaves the body
    // untouched.
    qsizetype count = 0;
    while (count < body.size() && !TrimLine(body[count]).isEmpty()) {
        if (!MessageParserBeginsNoCase(body[count], "R:"))
            return QByteArray();
        ++count;
    }
    const QByteArray result = body.mid(0, count).join(kSemicolonSeparator);
    // Takes the closing empty line as well: two routing lines and an empty one remove 3. The
    // minimum covers a body that ends with the last routing line.
    body.remove(0, std::min(count + 1, body.size()));
    return result;
}

void ReadMidTrailer(TMail& message)
{
    QByteArrayList& body = message.Body;
    // Trailing empty lines go even when no trailer follows, since the trailer is looked for in the
    // last line only.
    while (!body.isEmpty() && TrimLine(body.last()).isEmpty())
        body.removeLast();
    if (body.isEmpty())
        return;
    TTrailer trailer;
    // The lowest trailer supplies the values, and only for fields still missing. Those above it
    // are just deleted; an empty line or a "[REF# " line between them ends that.
    if (ReadTrailerLine(body.last(), trailer)) {
        if (Field(message, "X-Via").isEmpty())
            SetField(message, QByteArrayLiteral("X-Via"), trailer.Via);
        if (Field(message, "X-Date").isEmpty())
            SetField(message, QByteArrayLiteral("X-Date"), trailer.Date);
        if (Field(message, "X-MID").isEmpty())
            SetField(message, QByteArrayLiteral("X-MID"), trailer.Mid);
        body.removeLast();
    }
    // Repeated trailers of earlier hops; an incomplete one is text and stays.
    while (!body.isEmpty() && MessageParserBeginsNoCase(body.last(), "[MID: ") && ReadTrailerLine(body.last(), trailer))
        body.removeLast();
}

void InstallMessageParser()
{
    TMailCodecs codecs = MailCodecs();
    codecs.ParseMessage = &ParseMessage;
    SetMailCodecs(codecs);
}

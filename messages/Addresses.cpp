/*
 * Takes apart, classifies and rebuilds mail address text: lists split at ',' or ';', display
 * names, comments in parentheses, addresses in <...> or [...], and prefixes such as "SMTP:". The
 * list functions work on a copy of the list and let TakeFirstAddress eat it from the front,
 * usually until nothing is left. For a single address, ExtractAddress and GetAddressKind share
 * WalkAddress, which tries the bracketed text before the text around it; one asks it for the bare
 * address, the other for kind bits. BareAddressKind goes by a prefix when there is one and
 * otherwise runs the syntax tests, which call ExtractAddress in turn. No state is kept between
 * calls.
 */
#include "Addresses.h"

#include <cstring>
#include <memory>
#include <vector>

#include "IniFile2.h"
#include "Mail.h"
#include "SystemsEntry.h"
#include "TextUtils.h"
#include "Wildcard.h"

namespace {

const QByteArray kQuote = QByteArrayLiteral("\"");
const QByteArray kParenOpen = QByteArrayLiteral("(");
const QByteArray kParenClose = QByteArrayLiteral(")");
const QByteArray kAngleOpen = QByteArrayLiteral("<");
const QByteArray kAngleClose = QByteArrayLiteral(">");

// ASCII only and independent of the locale: a byte from 0x80 up is neither letter nor digit.
bool IsLetterOrDigit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool InSet(char c, const char* set)
{
    // The loop stops before the terminating zero, so a zero byte in an address never counts as a
    // member of the set.
    for (const char* p = set; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

bool StartsWithNoCase(const QByteArray& text, const QByteArray& start)
{
    return text.size() >= start.size() && TextEquals(text.left(start.size()), start);
}

// Position of the ')' closing the '(' at open, nesting counted; -1 when none.
qsizetype MatchingParen(const QByteArray& text, qsizetype open)
{
    // The '(' at open is already counted, so the scan starts behind it at depth 1. For "(a(b)c)"
    // and open 0 the ')' at 4 only lowers the depth from 2 to 1, and 6 is returned.
    int depth = 1;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (depth == 1)
                return i;
            --depth;
        }
    }
    return -1;
}

// Every double-quoted part, then every parenthesised part cut out, as repeated cuts of the first
// such part would do, in one pass each; trimmed.
QByteArray CutQuotesAndComments(const QByteArray& text)
{
    QByteArray noQuotes;
    // Only complete pairs are cut. With an odd number of quotes the last one stays as ordinary
    // text: a"b"c"d has one pair and becomes ac"d.
    qsizetype pairs = text.count('"') / 2;
    if (pairs == 0) {
        noQuotes = text;
    } else {
        noQuotes.reserve(text.size());
        bool inside = false;
        for (char c : text) {
            if (c == '"' && (inside || pairs > 0)) {
                // A pair is used up at its closing quote, not at the opening one; the test of
                // inside above lets the closing quote through whatever the count is.
                if (inside)
                    --pairs;
                inside = !inside;
            } else if (!inside) {
                noQuotes.append(c);
            }
        }
    }
    if (!noQuotes.contains('('))
        return TrimBlanks(noQuotes);

    QByteArray result;
    result.reserve(noQuotes.size());
    qsizetype i = 0;
    while (i < noQuotes.size()) {
        if (noQuotes[i] == '(') {
            const qsizetype close = MatchingParen(noQuotes, i);
            if (close < 0) {
                // The first '(' has no partner: nothing more is cut.
                result.append(noQuotes.mid(i));
                break;
            }
            // Continuing behind the partner drops nested comments together with the outer one. A
            // ')' that has no '(' before it is copied like other text.
            i = close + 1;
            continue;
        }
        result.append(noQuotes[i]);
        ++i;
    }
    return TrimBlanks(result);
}

bool IsBlank(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and all
    // pass the <= 0x19 test.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x19 || b == 0x20 || b == 0xA0;
}

// An address text after its quoted parts and comments are cut out and "[" "]" read as "<" ">",
// with the partner of every '<'. Cutting a matched <...> part leaves the partners of the other
// brackets unchanged, so the parts and rests of the text can be walked on this one copy.
struct PreparedAddress
{
    QByteArray text;
    std::vector<qsizetype> angleMatch;  // partner '>' of each '<', -1 when none
    bool plain = true;  // no '(' and no pair of '"': cutting quotes and comments changes no part

    explicit PreparedAddress(const QByteArray& source)
        : text(CutQuotesAndComments(source))
    {
        for (char& c : text) {
            if (c == '[')
                c = '<';
            else if (c == ']')
                c = '>';
        }
        // Must be taken after the cuts. A '(' can survive them when it has no partner in the whole
        // text, yet a slice of that text may cut differently, so such texts are not walked in
        // place.
        plain = !text.contains('(') && text.count('"') < 2;
        // Same length as text, so a position in the text is also the index here. It holds only as
        // long as text is not changed afterwards.
        angleMatch.assign(static_cast<size_t>(text.size()), -1);
        std::vector<qsizetype> open;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '<') {
                open.push_back(i);
            } else if (text[i] == '>' && !open.empty()) {
                // The innermost open '<' gets the '>'. In "<a<b>" the '<' at 2 is paired with 4,
                // while the one at 0 keeps -1.
                angleMatch[static_cast<size_t>(open.back())] = i;
                open.pop_back();
            }
        }
    }
};

// A part of a prepared text: [begin, end) without the <...> parts that start before cut.
struct AddressView
{
    // Shared, because a view and the rests waiting in WalkAddress point into the same prepared
    // text, and the text must live as long as the last of them.
    std::shared_ptr<const PreparedAddress> prepared;
    qsizetype begin = 0;
    qsizetype end = 0;
    // Lies between begin and end. Equal to begin, nothing has been cut yet; otherwise it is the
    // position just behind the last part removed.
    qsizetype cut = 0;

    QByteArray Text() const
    {
        const QByteArray& text = prepared->text;
        QByteArray result;
        qsizetype i = begin;
        while (i < cut) {
            const qsizetype close = text[i] == '<' ? prepared->angleMatch[static_cast<size_t>(i)] : -1;
            // A '<' without a partner inside the view is kept as plain text. Skipping to the
            // partner also drops the brackets nested in that part.
            if (close >= 0 && close < end) {
                i = close + 1;
                continue;
            }
            result.append(text[i]);
            ++i;
        }
        result.append(text.mid(cut, end - cut));
        return TrimBlanks(result);
    }
};

AddressView ViewOf(const QByteArray& text)
{
    auto prepared = std::make_shared<const PreparedAddress>(text);
    // The size is read before the pointer is moved into the view; afterwards prepared is null.
    const qsizetype size = prepared->text.size();
    return AddressView{std::move(prepared), 0, size, 0};
}

// The address structure, walked without recursion: a text with a non-empty first <...> part
// stands for its inner text, or, when that gives nothing, for the rest of the text; a text
// without one is a leaf. Returns the first non-empty leaf value in that order.
template <typename Leaf>
auto WalkAddress(const QByteArray& source, Leaf leaf) -> decltype(leaf(QByteArray()))
{
    using Value = decltype(leaf(QByteArray()));
    // Example "a <b <c> d> e": the rests pushed are "a  e" and then "b  d", and the walk reaches
    // the leaf "c". If that gives nothing, "b  d" is tried next and "a  e" last. An explicit stack
    // keeps deeply nested input from using up the call stack.
    std::vector<AddressView> pending;  // rests still to try, the innermost last
    AddressView view = ViewOf(source);
    for (;;) {
        const PreparedAddress& prepared = *view.prepared;
        const QByteArray& text = prepared.text;
        qsizetype open = -1;
        // The search starts at cut, not at begin, so the parts already removed are not found
        // again.
        if (view.cut < view.end) {
            const void* found = std::memchr(text.constData() + view.cut, '<', size_t(view.end - view.cut));
            if (found)
                open = static_cast<const char*>(found) - text.constData();
        }
        const qsizetype close = open < 0 ? -1 : prepared.angleMatch[static_cast<size_t>(open)];

        Value value{};
        // The first '<' decides: when it has no partner, the whole view is one leaf and its
        // brackets stay in the text.
        if (close < 0 || close >= view.end) {
            value = leaf(view.Text());
        } else {
            qsizetype innerBegin = open + 1;
            qsizetype innerEnd = close;
            while (innerBegin < innerEnd && IsBlank(text[innerBegin]))
                ++innerBegin;
            while (innerEnd > innerBegin && IsBlank(text[innerEnd - 1]))
                --innerEnd;
            AddressView rest = view;
            // Moving cut behind the '>' is all it takes to remove the part, as Text() leaves it
            // out when the rest is read.
            rest.cut = close + 1;
            // An empty or blank part such as in "Bob < >" has no inner text to try, so the
            // remaining text, here "Bob", is read as a leaf at once.
            if (innerBegin == innerEnd) {
                value = leaf(rest.Text());
            } else {
                if (prepared.plain) {
                    pending.push_back(rest);
                    view = AddressView{view.prepared, innerBegin, innerEnd, innerBegin};
                } else {
                    // Cutting quotes or comments may change the parts: start again on copies.
                    pending.push_back(ViewOf(rest.Text()));
                    view = ViewOf(text.mid(innerBegin, innerEnd - innerBegin));
                }
                continue;
            }
        }
        // An empty text or a kind of 0 means that the leaf gave nothing, and the walk goes on with
        // the innermost waiting rest. With no rest left that empty value is the result.
        if (value != Value{} || pending.empty())
            return value;
        view = std::move(pending.back());
        pending.pop_back();
    }
}

// Kind bits of the known prefixes.
int PrefixKind(const QByteArray& prefix)
{
    struct Entry { const char* prefix; int kind; };
    // Ham, bulletin and NTS prefixes also carry the radio bit, so a test for radio alone covers
    // them. None of the entries combines radio with e-mail.
    static const Entry kPrefixes[] = {
        {"SMTP", kAddressEmail},
        {"Email", kAddressEmail},
        {"mailto", kAddressEmail},
        {"Radio", kAddressRadio},
        {"Ham", kAddressRadio | kAddressHam},
        {"Bulletin", kAddressRadio | kAddressHam | kAddressBulletin},
        {"NTS", kAddressRadio | kAddressHam | kAddressNts},
    };
    for (const Entry& e : kPrefixes)
        if (TextEquals(prefix, e.prefix))
            return e.kind;
    return 0;
}

// Position (0-based) of the ':' that ends a prefix; -1 when the text has none.
qsizetype PrefixColon(const QByteArray& text)
{
    const qsizetype colon = text.indexOf(':');
    // A colon at either end is no prefix, so ":x" and "SMTP:" are left whole and a prefix always
    // has some text behind it.
    if (colon <= 0 || colon == text.size() - 1)
        return -1;
    for (qsizetype i = 0; i < colon; ++i)
        if (text[i] == '.' || text[i] == '@')
            return -1;
    return colon;
}

int BareAddressKind(const QByteArray& bare)
{
    // The prefix alone decides and the text behind it is not tested: "SMTP:abc" counts as e-mail.
    // An unknown prefix gives 0, even in front of a well-formed address.
    if (PrefixColon(bare) >= 0)
        return PrefixKind(GetAddressPrefix(bare));
    // Without a prefix the tests are independent and their bits add up, so one address can be both
    // radio and e-mail.
    int kind = 0;
    if (IsValidEmailSyntax(bare))
        kind |= kAddressEmail;
    if (IsStationAddress(bare))
        kind |= kAddressRadio;
    if (IsHamAddress(bare))
        kind |= kAddressHam;
    if (IsNtsAddress(bare))
        kind |= kAddressNts;
    return kind;
}

// The shared test for station and ham addresses, which differ only in the callsign check passed
// in. Accepted are a callsign alone, or a callsign and a BBS route joined by exactly one '@'.
bool IsStationAddressWith(const QByteArray& text, bool (*isCallsign)(const QByteArray&))
{
    const QByteArray bare = ExtractAddress(text, false);
    if (isCallsign(bare))
        return true;
    if (bare.count('@') != 1)
        return false;
    const qsizetype at = bare.indexOf('@');
    return isCallsign(bare.left(at)) && IsValidBbsRoute(bare.mid(at + 1));
}

bool IsEmailLocalChar(char c)
{
    // The '.' is missing from the set because IsValidEmailSyntax splits the local part at the dots
    // before it tests the characters.
    return IsLetterOrDigit(c) || InSet(c, "!#$%&'*+-/=?@^_`{|}~");
}

} // namespace

// --- Lists ---

namespace {

// The bytes TrimBlanks drops.
bool IsAddressListBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x19 || u == 0x20 || u == 0xA0;
}

} // namespace

QByteArray TakeFirstAddress(QByteArray& list)
{
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if ((c == ',' || c == ';') && !quoted && depth == 0) {
            const QByteArray item = TrimBlanks(list.left(i));
            // The rest stays in place (dropping the front copies nothing): a long list is taken
            // apart in one pass, not copied once for each of its items.
            list.remove(0, i + 1);
            qsizetype lead = 0;
            while (lead < list.size() && IsAddressListBlank(list[lead]))
                ++lead;
            list.remove(0, lead);
            while (!list.isEmpty() && IsAddressListBlank(list.back()))
                list.chop(1);
            return item;
        }
    }
    const QByteArray item = TrimBlanks(list);
    list.clear();
    return item;
}

// Returns the item as written, with its name and comment; only empty items in front are skipped.
QByteArray GetFirstNonEmptyAddress(const QByteArray& list)
{
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        const QByteArray item = TakeFirstAddress(rest);
        if (!item.isEmpty())
            return item;
    }
    return {};
}

// n counts from 1 and empty items count too: in "a,,b" number 2 is empty and number 3 is "b". An n
// below 1 or beyond the end gives an empty text.
QByteArray GetNthAddress(const QByteArray& list, int n)
{
    QByteArray rest = TrimBlanks(list);
    for (int i = 1; !rest.isEmpty(); ++i) {
        QByteArray item = TakeFirstAddress(rest);
        if (i == n) {
            CutBetween(kParenOpen, kParenClose, item);
            return TrimBlanks(item);
        }
    }
    return {};
}

int CountAddresses(const QByteArray& list)
{
    // Trimmed first, since a list of nothing but blanks would otherwise count as one item. Empty
    // items between separators are counted: "a,,b" gives 3, matching the numbering of
    // GetNthAddress.
    QByteArray rest = TrimBlanks(list);
    int count = 0;
    while (!rest.isEmpty()) {
        TakeFirstAddress(rest);
        ++count;
    }
    return count;
}

QByteArray FindAddressByComment(const QByteArray& list, const QByteArray& comment)
{
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        QByteArray item = TakeFirstAddress(rest);
        bool found = false;
        const QByteArray itemComment = CutBetweenEx(kParenOpen, kParenClose, item, found);
        // The found flag keeps an item without any comment from matching when an empty comment is
        // searched for.
        if (found && TextEquals(itemComment, comment))
            return TrimBlanks(item);
    }
    return {};
}

bool HasMoreThanOneAddress(const QByteArray& list)
{
    QByteArray rest = list;
    TakeFirstAddress(rest);
    return !rest.isEmpty();
}

QByteArray FormatAddressList(const QByteArray& list, bool quoteNames, bool lookUpNames,
                             const TAddressBookNames* addressBook)
{
    static const QByteArray kSmtp = QByteArrayLiteral("SMTP:");
    QByteArray result;
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        QByteArray item = TakeFirstAddress(rest);
        ReplaceAllNoCase(QByteArrayLiteral("SMTP: "), kSmtp, item);
        if (item.isEmpty())
            continue;

        bool quotedName = false;
        // The quoted name is cut out before the search for '<', so a bracket inside the quotes is
        // not mistaken for the start of the address.
        QByteArray name = TrimBlanks(CutBetweenEx(kQuote, kQuote, item, quotedName));
        QByteArray address;
        QByteArray comment;
        const qsizetype open = item.indexOf('<');
        if (open < 0) {
            comment = TrimBlanks(CutBetween(kParenOpen, kParenClose, item));
            // Without brackets only the first word is the address. The comment has to be cut
            // before this, as it may stand in front.
            address = FirstWord(item);
        } else {
            QByteArray left;
            // Without a quoted name all text before the '<' is the name. With one, that text is
            // kept in left, so that a comment standing between name and bracket is still found.
            if (name.isEmpty())
                name = TrimBlanks(item.left(open));
            else
                left = item.left(open);
            const qsizetype close = item.indexOf('>', open + 1);
            if (close < 0) {
                address = TrimBlanks(item.mid(open + 1));
            } else {
                QByteArray bracketed = item.mid(open);
                bool matched = false;
                address = TrimBlanks(CutBetweenEx(kAngleOpen, kAngleClose, bracketed, matched));
                // There is a '>' but the cut found no matching pair, so the address is taken up to
                // the first '>' and the rest begins behind it.
                if (!matched) {
                    address = TrimBlanks(item.mid(open + 1, close - open - 1));
                    bracketed = item.mid(close + 1);
                }
                left += bracketed;
                comment = TrimBlanks(CutBetween(kParenOpen, kParenClose, left));
            }
        }
        ReplaceAllNoCase(kSmtp, QByteArray(), address);
        address = TrimBlanks(address);

        if (lookUpNames && name.isEmpty() && addressBook) {
            QByteArray found;
            // Looked up by the bare address; when the book has no entry, the name stays empty and
            // the address is written without brackets.
            if (addressBook->LookUpAddressBookName(ExtractAddress(address), found))
                name = found;
        }

        QByteArray formatted;
        if (!name.isEmpty()) {
            formatted = quoteNames ? kQuote + name + kQuote : name;
            formatted += " <" + address + '>';
        } else {
            formatted = address;
        }
        if (!comment.isEmpty())
            formatted += " (" + comment + ')';
        if (!result.isEmpty())
            result += ", ";
        result += formatted;
    }
    return result;
}

bool MoveExtraToAddressesToCc(TMail& message)
{
    static const QByteArray kTo = QByteArrayLiteral("To");
    static const QByteArray kCc = QByteArrayLiteral("Cc");
    QByteArray rest = message.GetHeader(kTo);
    const QByteArray first = TakeFirstAddress(rest);
    if (!(GetAddressKind(first) & kAddressEmail))
        return false;
    if (rest.isEmpty())
        return true;
    QByteArray moved;
    while (!rest.isEmpty()) {
        const QByteArray item = TakeFirstAddress(rest);
        if (!item.isEmpty())
            moved += (moved.isEmpty() ? "" : "; ") + item;
    }
    const QByteArray cc = TrimBlanks(message.GetHeader(kCc));
    if (!cc.isEmpty())
        moved += (moved.isEmpty() ? "" : "; ") + cc;
    message.SetHeader(kCc, moved);
    message.SetHeader(kTo, first);
    return true;
}

// --- Parts of an address ---

QByteArray ExtractAddress(const QByteArray& text, bool keepPrefix)
{
    return WalkAddress(text, [keepPrefix](const QByteArray& rest) {
        return keepPrefix ? rest : RemoveAddressPrefix(rest);
    });
}

QByteArray GetEmailPart(const QByteArray& text)
{
    if (GetAddressKind(text) & kAddressEmail)
        return ExtractAddress(text);
    return {};
}

QByteArray GetAddressDisplayName(const QByteArray& text)
{
    bool found = false;
    QByteArray copy = text;
    const QByteArray quoted = CutBetweenEx(kQuote, kQuote, copy, found);
    // A quoted part wins even when it is empty. Otherwise the name is what stands outside the
    // first <...>, so a plain address without brackets comes back whole as its own name.
    if (found)
        return quoted;
    copy = text;
    CutBetween(kAngleOpen, kAngleClose, copy);
    return TrimBlanks(copy);
}

QByteArray GetDisplayNameOrAddress(const QByteArray& text)
{
    const QByteArray name = GetAddressDisplayName(text);
    return name.isEmpty() ? ExtractAddress(text) : name;
}

QByteArray GetAddressPrefix(const QByteArray& text)
{
    const qsizetype colon = PrefixColon(text);
    return colon < 0 ? QByteArray() : TrimBlanks(text.left(colon));
}

QByteArray RemoveAddressPrefix(const QByteArray& text)
{
    const qsizetype colon = PrefixColon(text);
    return colon < 0 ? text : TrimBlanks(text.mid(colon + 1));
}

QByteArray GetAddressLocalPart(const QByteArray& text, bool cutAtDot)
{
    QByteArray local = StripAddressDomain(text);
    if (cutAtDot) {
        const qsizetype dot = local.indexOf('.');
        if (dot >= 0)
            local.truncate(dot);
    }
    return local;
}

QByteArray StripAddressDomain(const QByteArray& text)
{
    const qsizetype at = text.indexOf('@');
    return at < 0 ? text : text.left(at);
}

// Split at the first '@', as in StripAddressDomain, so the two results and that '@' make up the
// text again. No '@' gives an empty domain.
QByteArray GetAddressDomain(const QByteArray& text)
{
    const qsizetype at = text.indexOf('@');
    return at < 0 ? QByteArray() : text.mid(at + 1);
}

QByteArray HostNameWithoutDomain(const QByteArray& text)
{
    // A text without a dot is returned untouched, blanks included; spaces are removed only when
    // there is a domain to cut: "my host.x.org" gives "myhost".
    if (!text.contains('.'))
        return text;
    QByteArray host = text;
    host.replace(' ', QByteArray());
    return host.left(host.indexOf('.'));
}

QByteArray GetRecipientHeaderValue(TMail& message, const TSystemsEntry* gatewaySystem)
{
    const QByteArray recipient = message.GetHeader(QByteArrayLiteral("X-BV-RCPT"));
    // The message's own header comes first. The gateway setting is read only when that header is
    // empty and the system has a SystemIni.
    if (!recipient.isEmpty() || !gatewaySystem || !gatewaySystem->SystemIni)
        return recipient;
    const QByteArray setting = gatewaySystem->SystemIni->ReadString(
        QByteArrayLiteral("Gateway"), QByteArrayLiteral("SMTP-Recipient Header"), QByteArray());
    // The setting is a header name, optionally followed by ':' and a wildcard pattern. Only the
    // first colon splits, so the pattern may hold more of them.
    const qsizetype colon = setting.indexOf(':');
    const QByteArray header = TrimBlanks(colon < 0 ? setting : setting.left(colon));
    const QByteArray pattern = colon < 0 ? QByteArray() : TrimBlanks(setting.mid(colon + 1));
    if (header.isEmpty())
        return {};
    const QByteArray value = message.GetHeader(header);
    QByteArray matched;
    // With a pattern that matches, the matched text is the result; with no pattern or no match it
    // is the whole header value.
    if (!pattern.isEmpty() && MatchWildcard(value, pattern, matched))
        return matched;
    return value;
}

// --- Kinds and tests ---

int GetAddressKind(const QByteArray& text)
{
    // A part whose kind is 0 counts as giving nothing, so the text around a bracket is classified
    // when the text inside it is not recognised.
    return WalkAddress(text, [](const QByteArray& rest) { return BareAddressKind(rest); });
}

int GetAddressListKinds(const QByteArray& list)
{
    int kinds = 0;
    QByteArray rest = list;
    while (!rest.isEmpty())
        kinds |= GetAddressKind(TakeFirstAddress(rest));
    return kinds;
}

bool IsRadioAddress(const QByteArray& text)
{
    return GetAddressKind(text) & kAddressRadio;
}

bool IsCallsignAtDomainAddress(const QByteArray& text)
{
    const int kind = GetAddressKind(text);
    // Both bits can only come from an address without a prefix that passes both syntax tests, such
    // as a callsign in front of an Internet domain; no known prefix sets the two together.
    return (kind & kAddressRadio) && (kind & kAddressEmail);
}

// True only when the list holds something and each item is e-mail. An empty item between two
// separators makes it false, a single trailing separator does not.
bool IsEmailAddressList(const QByteArray& list)
{
    QByteArray rest = TrimBlanks(list);
    if (rest.isEmpty())
        return false;
    while (!rest.isEmpty())
        if (!(GetAddressKind(TakeFirstAddress(rest)) & kAddressEmail))
            return false;
    return true;
}

bool AllEmailAddresses(const QByteArray& list)
{
    return IsEmailAddressList(list);
}

bool AddressListMixesKinds(const QByteArray& list)
{
    constexpr int kMask = kAddressEmail | kAddressRadio;
    int first = -1;
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        const int kind = GetAddressKind(TakeFirstAddress(rest)) & kMask;
        // An item with neither the e-mail nor the radio bit is passed over and does not become the
        // kind that later items are compared with.
        if (kind == 0)
            continue;
        if (first < 0) {
            first = kind;
            continue;
        }
        if (kind == kAddressRadio || kind != first)
            return true;
    }
    return false;
}

bool IsGatewayAddress(const QByteArray& text, bool exact)
{
    static const QByteArray kGateways[] = {QByteArrayLiteral("Veruv"), QByteArrayLiteral("Email"),
                                           QByteArrayLiteral("SMTP")};
    const QByteArray bare = ExtractAddress(text);
    for (const QByteArray& gateway : kGateways) {
        // When not exact, the gateway name only has to start the address, so "Email2" passes too.
        if (exact ? TextEquals(bare, gateway) : StartsWithNoCase(bare, gateway))
            return true;
    }
    return false;
}

bool IsGatewaySendLine(const QByteArray& text)
{
    static const QByteArray kSend = QByteArrayLiteral("SP ");
    const QByteArray trimmed = TrimBlanks(text);
    // Accepts the line with or without the leading "SP " command: "SP SMTP" and "SMTP" both pass.
    // Trimming first keeps leading blanks from hiding the command.
    return IsGatewayAddress(StartsWithNoCase(trimmed, kSend) ? trimmed.mid(kSend.size()) : trimmed, false);
}

bool IsValidEmailSyntax(const QByteArray& text)
{
    const qsizetype at = text.indexOf('@');
    if (at < 0)
        return false;
    const QByteArray local = text.left(at);
    const QByteArray domain = text.mid(at + 1);
    // Splitting turns a leading, trailing or doubled dot into an empty piece, which is refused. An
    // empty local part, as in "@x.org", is one empty piece and fails in the same way.
    for (const QByteArray& piece : local.split('.')) {
        if (piece.isEmpty())
            return false;
        for (char c : piece)
            if (!IsEmailLocalChar(c))
                return false;
    }
    // Lets names such as "localhost" through, which have no dot and would fail the two-label rule
    // below. Nothing behind these five letters is checked.
    if (StartsWithNoCase(domain, QByteArrayLiteral("local")))
        return true;
    const QByteArrayList labels = domain.split('.');
    if (labels.size() < 2)
        return false;
    // Because the text was split at the first '@', a second one ends up in a label here and is
    // refused.
    for (const QByteArray& label : labels) {
        if (label.isEmpty() || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (char c : label)
            if (!IsLetterOrDigit(c) && c != '-')
                return false;
    }
    return true;
}

bool IsStationAddress(const QByteArray& text)
{
    return IsStationAddressWith(text, IsValidStationCallsign);
}

bool IsHamAddress(const QByteArray& text)
{
    return IsStationAddressWith(text, IsValidHamCallsign);
}

bool IsNtsAddress(const QByteArray& text)
{
    static const QByteArray kNts = QByteArrayLiteral("NTS");
    const QByteArray bare = ExtractAddress(text, false);
    const qsizetype at = bare.indexOf('@');
    // Without an '@' the address is "NTS" and two more characters. With one, digits or a station
    // callsign stand in front and such a five-character name behind: "12345@NTSNY" passes.
    if (at < 0)
        return bare.size() == 5 && StartsWithNoCase(bare, kNts);
    const QByteArray station = bare.left(at);
    const QByteArray net = bare.mid(at + 1);
    return (IsDigitsText(station) || IsValidStationCallsign(station)) && net.size() == 5 &&
           net.startsWith(kNts);
}

// Works in two stages: quotes, parentheses and brackets are counted first, and only a balanced
// text is searched for a second <...> part. On success error is left empty.
bool CheckAddressSyntax(const QByteArray& text, QByteArray& error)
{
    bool quoted = false;
    int depth = 0;
    int angles = 0;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            // Nothing inside quotes counts, and brackets inside a comment are ignored as well, so
            // "a <b" as a quoted name does no harm.
            continue;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && (c == '<' || c == '[')) {
            ++angles;
        } else if (depth == 0 && (c == '>' || c == ']')) {
            --angles;
        }
    }
    error.clear();
    if (quoted)
        error = QByteArrayLiteral("quotes do not match");
    // A later test overwrites the message of an earlier one, so a text with several faults reports
    // the last of them.
    if (depth != 0)
        error = QByteArrayLiteral("()'s do not match");
    if (angles != 0)
        error = QByteArrayLiteral("<>'s do not match");
    if (!error.isEmpty())
        return false;

    QByteArray rest = text;
    rest.replace('[', '<').replace(']', '>');
    CutBetween(kParenOpen, kParenClose, rest);
    CutBetween(kQuote, kQuote, rest);
    const QByteArray first = CutBetween(kAngleOpen, kAngleClose, rest);
    bool second = false;
    CutBetweenEx(kAngleOpen, kAngleClose, rest, second);
    // The first part has been cut out by now, so second tells whether another pair is left. An
    // empty first part is let pass, in line with WalkAddress, which reads the remaining text in
    // that case.
    if (!first.isEmpty() && second) {
        error = QByteArrayLiteral("multiple <>'s not allowed");
        return false;
    }
    return true;
}

/*
 * Turns an entry's delimited fields into edit values, checks them and turns them back, and
 * prepares the texts, names and row order for showing a list of entries. The routines keep no
 * state between calls and work only on what they are given, including a working copy of the list,
 * not on the shared book. LoadAddressEntry and BuildAddressEntry are counterparts and must agree
 * on where each value is stored. BuildAddressEntry checks nothing itself, so CheckAddressEntry
 * belongs before it.
 */
#include "AddressBookWindow.h"

#include "AddressBook.h"
#include "Addresses.h"
#include "DelimitedFields.h"
#include "StringList.h"
#include "TextUtils.h"

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Expects the fields alone, without "name=", unlike GetAddressBookField, which takes the whole
// line.
QByteArray Field(const QByteArray& fields, int n)
{
    return GetDelimitedField(fields, n, AddressBookDelimiter);
}

bool IsPlaceholderSubject(const QByteArray& subject)
{
    return TextEquals(subject, QByteArrayLiteral("(subject)"));
}

QByteArrayList SplitAddressLines(QByteArray text)
{
    // The pair must go first: replacing each "\r" before it would turn "\r\n" into two breaks and
    // add an empty line.
    text.replace("\r\n", "\n").replace('\r', '\n');
    return text.split('\n');
}

QByteArray RightTrimmed(const QByteArray& line)
{
    int end = int(line.size());
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return line.left(end);
}

// A name as the quoted display name of an address list item. A '"' in it would end the quotes and
// a parenthesis without its partner would hide every separator after it (the list counts them
// inside quotes too), so the selected addresses ran into one: the first becomes "'", the second goes.
QByteArray QuotableName(QByteArray name)
{
    name.replace('"', '\'');
    // Equal counts are not enough: "a)b(" stops at the first ")" with depth -1 and loses its
    // parentheses, while "(a)" ends at 0 and keeps them.
    int depth = 0;
    for (const char c : name) {
        if (c == '(')
            ++depth;
        else if (c == ')' && --depth < 0)
            break;
    }
    if (depth != 0)
        name.removeIf([](char c) { return c == '(' || c == ')'; });
    return name;
}

}  // namespace

TAddressEditValues LoadAddressEntry(const QByteArray& name, const QByteArray& fields)
{
    TAddressEditValues v;
    v.Name = name;
    const QByteArray email = Field(fields, abEmail);
    if (!email.isEmpty()) {
        v.To = email;
        v.Gate = Field(fields, abGateway);
        // One address a line, cut where an address list is: a "," or ";" inside a quoted name or a
        // comment stays in its address.
        QByteArray rest = Field(fields, abCc);
        // TakeFirstAddress takes its item off rest, which is what ends the loop; empty items are
        // dropped.
        while (!rest.isEmpty()) {
            const QByteArray copy = TakeFirstAddress(rest);
            if (!copy.isEmpty())
                v.Copies.append(copy);
        }
        v.CopiesEnabled = true;
    } else {
        // Without an e-mail address the gateway field is the main address, so it is shown as To
        // and no gate or copies are read.
        v.To = Field(fields, abGateway);
        v.CopiesEnabled = false;
    }
    v.Via = Field(fields, abVia);
    const QByteArray subject = Field(fields, abSubject);
    v.Subject = IsPlaceholderSubject(subject) ? QByteArray() : subject;
    v.Text = Field(fields, abText).replace(AddressBookLineBreak, kCrLf);
    v.Footer = Field(fields, abFooter) == "1";
    return v;
}

// A radio address without a gate goes into the gateway field and its copies are dropped, matching
// how LoadAddressEntry reads such an entry. With a gate, the To address goes into the e-mail
// field, even if it is a radio address.
QByteArray BuildAddressEntry(const TAddressEditValues& v)
{
    QByteArray fields;
    const auto set = [&fields](int n, const QByteArray& value) {
        if (!value.isEmpty())
            SetDelimitedField(value, fields, n, AddressBookDelimiter);
    };
    if (IsRadioAddress(v.To) && v.Gate.isEmpty()) {
        set(abGateway, v.To);
    } else {
        set(abEmail, v.To);
        set(abGateway, v.Gate);
        QByteArrayList copies;
        for (const QByteArray& copy : v.Copies)
            if (!TrimBlanks(copy).isEmpty())
                copies.append(QByteArray(copy).replace(AddressBookDelimiter, QByteArray()));
        set(abCc, copies.join(','));
    }
    set(abVia, v.Via);
    set(abSubject, v.Subject);
    set(abText, QByteArray(v.Text).replace(kCrLf, QByteArray(1, AddressBookLineBreak)));
    if (v.Footer)
        set(abFooter, QByteArrayLiteral("1"));
    return fields;
}

TAddressEntryCheckResult CheckToAddress(const QByteArray& to)
{
    TAddressEntryCheckResult result;
    if (to.isEmpty()) {
        result.Check = TAddressCheck::ToEmpty;
        result.Message = QByteArrayLiteral("A \"To\" address must be entered");
    } else if (!IsValidEmailSyntax(to) && !IsRadioAddress(to)) {
        result.Check = TAddressCheck::ToInvalid;
        result.Message = '"' + to + "\" is not a proper address";
    }
    return result;
}

// Checks the name, then To, then the copies, and returns the first failure; BadCopy is the index
// of the failing copy, from 0.
TAddressEntryCheckResult CheckAddressEntry(const TAddressEditValues& values, const QByteArray& shownName,
                                      const TStringList& workingCopy)
{
    TAddressEntryCheckResult result;
    const QByteArray name = TrimBlanks(values.Name);
    // A name holding "=" or a line break would split the book's line: never stored.
    if (name.contains('=') || name.contains('\r') || name.contains('\n')) {
        result.Check = TAddressCheck::NameInvalid;
        result.Message = '"' + name + "\" cannot be used as a name (\"=\" is not allowed)";
        return result;
    }
    // An entry may keep the name it is shown under; a different name must be free in the working
    // copy.
    if (!TextEquals(name, shownName) && workingCopy.IndexOfName(name) >= 0) {
        result.Check = TAddressCheck::NameTaken;
        result.Message = '"' + name + "\" is already in the address book." + kCrLf + "Please choose another name";
        return result;
    }
    result = CheckToAddress(values.To);
    if (result.Check != TAddressCheck::Ok)
        return result;
    for (int i = 0; i < values.Copies.size(); ++i) {
        const QByteArray& copy = values.Copies[i];
        if (!(GetAddressKind(copy) & (kAddressEmail | kAddressRadio))) {
            result.Check = TAddressCheck::CopyInvalid;
            result.Message = '"' + copy + "\" is not a proper address";
            result.BadCopy = i;
            return result;
        }
    }
    return result;
}

QByteArray AddressColumnText(const QByteArray& fields)
{
    const QByteArray email = Field(fields, abEmail);
    if (email.isEmpty())
        return Field(fields, abGateway);
    return Field(fields, abCc).isEmpty() ? email : email + " ...";
}

QByteArray SelectedAddressItem(const QByteArray& name, const QByteArray& fields)
{
    QByteArray address = Field(fields, abEmail);
    if (address.isEmpty()) {
        address = Field(fields, abGateway);
        // Only an address taken from the gateway field can get the "radio:" prefix; the e-mail
        // field is used as it stands.
        if (IsCallsignAtDomainAddress(address))
            address = "radio:" + address;
    }
    if (name.isEmpty() || address.isEmpty())
        return {};
    return '"' + QuotableName(name) + "\" <" + address + '>';
}

QByteArrayList AddressDetailLines(const QByteArray& fields)
{
    QByteArrayList lines;
    const auto add = [&lines](const char* label, const QByteArray& value) {
        if (!value.isEmpty())
            lines.append(label + value);
    };
    add("Cc: ", Field(fields, abCc).replace(";", "; "));
    add("Send Via: ", Field(fields, abVia));
    // Without an e-mail address the gateway field is the main address, not a gate, so it is left
    // out here.
    if (!Field(fields, abEmail).isEmpty())
        add("Email Gate: ", Field(fields, abGateway));
    const QByteArray subject = Field(fields, abSubject);
    if (!IsPlaceholderSubject(subject))
        add("Subject: ", subject);
    add("Reply-to: ", Field(fields, abFrom));
    const QByteArray text = Field(fields, abText);
    if (!text.isEmpty()) {
        lines.append(QByteArrayLiteral("Message text: "));
        for (const QByteArray& line : text.split(AddressBookLineBreak))
            lines.append("     " + line);
    }
    return lines;
}

QByteArray AddressDetailHeading(int lineCount, int visibleLines)
{
    // The heading takes a line itself: 5 lines with 5 visible make 6 > 5 and choose the "view all"
    // text, while 4 lines still fit.
    return lineCount + 1 > visibleLines ? QByteArrayLiteral("Parameters: (use the Properties button to view all)")
                                        : QByteArrayLiteral("Parameters: (use the Properties button to change)");
}

void ProposeEntryFromSender(const QByteArray& sender, QByteArray& name, QByteArray& address)
{
    address = GetEmailPart(sender);
    name = TrimBlanks(GetAddressDisplayName(sender));
    // A display name that only repeats the address or the whole sender tells nothing new, so the
    // address without its domain is used, and the raw sender if that is empty too.
    if (name.isEmpty() || name == address || name == TrimBlanks(sender))
        name = StripAddressDomain(address);
    if (name.isEmpty())
        name = TrimBlanks(sender);
}

QByteArray UniqueEntryName(const TStringList& workingCopy, const QByteArray& name, const QByteArray& address)
{
    if (address.isEmpty())
        return name;
    const int index = workingCopy.IndexOfName(name);
    // The same address under this name means the entry is already there, so the name is reused,
    // not numbered.
    if (index < 0 || TextEquals(Field(workingCopy.ValueFromIndex(index), abEmail), address))
        return name;
    QByteArray base = name;
    if (base.endsWith(')')) {
        const int open = int(base.lastIndexOf('('));
        bool number = open >= 0;
        const QByteArray digits = open >= 0 ? base.mid(open + 1, base.size() - open - 2) : QByteArray();
        // "Bob(2)" is cut to "Bob" and numbering starts again at "Bob(1)". "Bob(x)" and "Bob()"
        // hold no number, so they stay whole and "Bob(x)" leads to "Bob(x)(1)".
        if (digits.toInt(&number) >= 0 && number)
            base = base.left(open);
    }
    for (int n = 1; n <= workingCopy.Count() + 1; ++n) {
        const QByteArray candidate = base + '(' + QByteArray::number(n) + ')';
        if (workingCopy.IndexOfName(candidate) < 0)
            return candidate;
    }
    return name;  // unreachable: more candidates than entries
}

int CompareAddressRows(const QByteArray& a, const QByteArray& b, int direction)
{
    // Empty texts go last in both directions, as direction is not applied to them. Two empty ones
    // must compare equal to keep the order consistent.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
    return CompareTextNoCase(a, b) * direction;
}

QByteArrayList SplitPastedCopies(const QByteArray& memoText)
{
    QByteArrayList lines;
    // Cuts at each "," and ";", even inside a quoted name, unlike SplitCopyLines. "a, b" gives "a"
    // and " b", since only trailing blanks are removed.
    for (const QByteArray& line : SplitAddressLines(QByteArray(memoText).replace(',', '\n').replace(';', '\n'))) {
        const QByteArray trimmed = RightTrimmed(line);
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

QByteArrayList SplitCopyLines(const QByteArrayList& lines)
{
    QByteArrayList result;
    for (const QByteArray& line : lines) {
        if (IsEmailAddressList(line)) {
            QByteArray rest = line;
            while (!rest.isEmpty()) {
                const QByteArray item = TakeFirstAddress(rest);
                if (!item.isEmpty())
                    result.append(item);
            }
        } else if (!TrimBlanks(line).isEmpty()) {
            // A line that is not an address list is kept whole, so a mistyped address is not lost.
            result.append(line);
        }
    }
    return result;
}

// Both results are written only on success, so after false the caller's values are unchanged. Text
// without "<" is refused, which leaves a plain name or bare address as typed.
bool SplitNameBoxText(const QByteArray& text, QByteArray& name, QByteArray& address)
{
    if (!text.contains('<') || !IsEmailAddressList(text))
        return false;
    const QByteArray display = TrimBlanks(GetAddressDisplayName(text));
    const QByteArray bare = GetEmailPart(text);
    if (display.isEmpty() || bare.isEmpty())
        return false;
    name = display;
    address = bare;
    return true;
}

// Takes count as the rows left after the deletion. Of rows 0 to 2, deleting 2 leaves count 2 and
// gives 1; deleting 0 gives 0, the row that moved up.
int RowAfterDelete(int deleted, int count)
{
    if (count <= 0)
        return -1;
    return deleted < count ? deleted : count - 1;
}

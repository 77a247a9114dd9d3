/*
 * Exercises the address routines behind mail headers: splitting a list into items, taking one item
 * apart, classifying it, checking its syntax and writing lists back out. Most tests are tables of
 * input and expected output, with the input as the trace, so a failure names the row that broke.
 * List routines cut at separators first, and the single-address routines then work on the item
 * that results; the comparison with Python at the end runs that whole path. The other tests go
 * beyond plain strings: they use a stub address book, real mail objects, a settings file in a
 * temporary folder, and very long or deeply nested input that has to stay fast.
 */
#include "Addresses.h"

#include "IniFile2.h"
#include "Mail.h"
#include "SystemsEntry.h"
#include "PythonTestSupport.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray AddressesData(const char* name)
{
    // Nothing is put between the parts, so BREVANT_TEST_DATA has to end in a slash.
    return QByteArray(BREVANT_TEST_DATA) + "addresses/" + name;
}

class BookNames : public TAddressBookNames
{
public:
    QMap<QByteArray, QByteArray> names;
    bool LookUpAddressBookName(const QByteArray& address, QByteArray& name) const override
    {
        const auto it = names.constFind(address.toLower());
        // On a miss, name keeps whatever the caller had in it; only the return value tells.
        if (it == names.constEnd())
            return false;
        name = *it;
        return true;
    }
};

} // namespace

// TakeFirstAddress returns the first item trimmed and leaves the remainder in its argument without
// the separator. " a ;  b , c " gives "a" and leaves "b , c": the ends are trimmed, the spaces
// inside stay. Separators within quotes or (nested) parentheses do not split.
TEST(AddressesTest, TakeFirstAddressHonoursQuotesAndParentheses)
{
    struct Case { const char* list; const char* item; const char* rest; };
    const Case cases[] = {
        {"\"Doe, Jo\" <jo@x.org>, Q1ABC", "\"Doe, Jo\" <jo@x.org>", "Q1ABC"},
        {"a (x, y), b", "a (x, y)", "b"},
        {"a (x (y, z) w); b", "a (x (y, z) w)", "b"},
        {" a ;  b , c ", "a", "b , c"},
        {"Q1ABC", "Q1ABC", ""},
        {"<a,b>, c", "<a", "b>, c"},  // angle brackets do not protect separators
        {", b", "", "b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // A fresh copy for each row, because the call shortens the list it is given.
        QByteArray list(c.list);
        EXPECT_EQ(TakeFirstAddress(list), QByteArray(c.item));
        EXPECT_EQ(list, QByteArray(c.rest));
    }
}

// A received header may carry tens of thousands of addresses: the list is taken apart in one pass
// (it was copied whole for each item) and every item comes out in order.
TEST(AddressesTest, LongListIsTakenApartWhole)
{
    QByteArray list;
    for (int i = 0; i < 60000; ++i)
        list += "x" + QByteArray::number(i) + "@y.z ,\t";
    EXPECT_EQ(CountAddresses(list), 60000);
    // Both arrays share one buffer until rest is changed, so the check of list at the end shows
    // that taking items from rest detaches it.
    QByteArray rest = list;
    for (int i = 0; i < 60000; ++i)
        ASSERT_EQ(TakeFirstAddress(rest), "x" + QByteArray::number(i) + "@y.z");
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_EQ(list.left(8), "x0@y.z ,");  // the caller's copy is left as it was
}

TEST(AddressesTest, ListRoutines)
{
    // Both separators, a quoted comma and an item without a comment, so that each routine below
    // meets all of them.
    const QByteArray list = "a@x.org (Home), \"Bo, B\" <b@y.org> (Work); Q1ABC";
    EXPECT_EQ(CountAddresses(list), 3);
    EXPECT_EQ(CountAddresses(""), 0);
    EXPECT_EQ(CountAddresses("  "), 0);
    // A blank between two separators is an item of its own, although a list of nothing but blanks
    // counts 0.
    EXPECT_EQ(CountAddresses("a, , b"), 3);
    // Positions start at 1, and the comment in parentheses is not part of the result. Position 0
    // and positions past the end give an empty string.
    EXPECT_EQ(GetNthAddress(list, 1), "a@x.org");
    EXPECT_EQ(GetNthAddress(list, 2), "\"Bo, B\" <b@y.org>");
    EXPECT_EQ(GetNthAddress(list, 3), "Q1ABC");
    EXPECT_EQ(GetNthAddress(list, 4), "");
    EXPECT_EQ(GetNthAddress(list, 0), "");
    // The comment is matched without regard to case, and the address comes back without it. An
    // empty comment finds nothing, not even Q1ABC, which has none.
    EXPECT_EQ(FindAddressByComment(list, "work"), "\"Bo, B\" <b@y.org>");
    EXPECT_EQ(FindAddressByComment(list, "HOME"), "a@x.org");
    EXPECT_EQ(FindAddressByComment(list, "boat"), "");
    EXPECT_EQ(FindAddressByComment(list, ""), "");
    EXPECT_EQ(GetFirstNonEmptyAddress(" , ; Q2XYZ, a"), "Q2XYZ");
    EXPECT_EQ(GetFirstNonEmptyAddress(" , "), "");
    EXPECT_TRUE(HasMoreThanOneAddress("a, b"));
    EXPECT_FALSE(HasMoreThanOneAddress("\"a, b\" <c@d.org>"));
    // A trailing separator does not make a second address.
    EXPECT_FALSE(HasMoreThanOneAddress("a,"));
}

TEST(AddressesTest, ExtractAddress)
{
    struct Case { const char* text; bool keepPrefix; const char* bare; };
    const Case cases[] = {
        {"\"Joe Q\" <joe@x.org> (home)", false, "joe@x.org"},
        {"\"Joe Q\" [joe@x.org]", false, "joe@x.org"},
        {"SMTP:joe@x.org", false, "joe@x.org"},
        {"SMTP:joe@x.org", true, "SMTP:joe@x.org"},
        {"SMTP: joe@x.org", false, "joe@x.org"},
        {"Joe <SMTP:joe@x.org>", false, "joe@x.org"},
        {"Joe <SMTP:joe@x.org>", true, "SMTP:joe@x.org"},
        {"joe@x.org (Joe <j@y.org>)", false, "joe@x.org"},
        {"\"a <b>\" c@d.org", false, "c@d.org"},
        {"<<Q1ABC>>", false, "Q1ABC"},
        {"<a@b.org> <c@d.org>", false, "a@b.org"},
        {"< > Q1ABC", false, "Q1ABC"},
        {"<<>> Q1ABC", false, "Q1ABC"},
        {"<<> x> y", false, "x"},
        {"<a@b.org", false, "<a@b.org"},
        {"(only a comment)", false, ""},
        {"http://x.org", false, "//x.org"},
        {"Radio:", false, "Radio:"},
        {"a@b.org:25", false, "a@b.org:25"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractAddress(c.text, c.keepPrefix), QByteArray(c.bare));
    }
}

TEST(AddressesTest, PartsOfAnAddress)
{
    EXPECT_EQ(GetAddressDisplayName("\"Joe Q\" <j@x.org>"), "Joe Q");
    EXPECT_EQ(GetAddressDisplayName("Joe Q <j@x.org>"), "Joe Q");
    // Without a separate name the address itself is returned, so the result is not empty here.
    EXPECT_EQ(GetAddressDisplayName("j@x.org"), "j@x.org");
    EXPECT_EQ(GetDisplayNameOrAddress("<j@x.org>"), "j@x.org");
    EXPECT_EQ(GetDisplayNameOrAddress("Jo <j@x.org>"), "Jo");

    EXPECT_EQ(GetAddressPrefix("SMTP:a@b.org"), "SMTP");
    // A dot or an @ before the colon rules out a prefix, as does an empty remainder after it.
    EXPECT_EQ(GetAddressPrefix("a.b:c"), "");
    EXPECT_EQ(GetAddressPrefix("a@b:c"), "");
    EXPECT_EQ(GetAddressPrefix("Radio:"), "");
    EXPECT_EQ(GetAddressPrefix("Q1ABC"), "");
    EXPECT_EQ(RemoveAddressPrefix("SMTP: a@b.org"), "a@b.org");
    EXPECT_EQ(RemoveAddressPrefix("a@b.org"), "a@b.org");

    EXPECT_EQ(GetAddressLocalPart("john.doe@x.org", false), "john.doe");
    // With true the local part is cut again at its first dot.
    EXPECT_EQ(GetAddressLocalPart("john.doe@x.org", true), "john");
    EXPECT_EQ(GetAddressLocalPart("Q1ABC", true), "Q1ABC");
    // Both halves split at the first @, so a second one stays in the domain.
    EXPECT_EQ(StripAddressDomain("a@b@c"), "a");
    EXPECT_EQ(GetAddressDomain("a@b@c"), "b@c");
    EXPECT_EQ(GetAddressDomain("Q1ABC"), "");
    // Blanks are removed only when a domain was cut off; a name without a dot is returned
    // unchanged.
    EXPECT_EQ(HostNameWithoutDomain("my host.example.com"), "myhost");
    EXPECT_EQ(HostNameWithoutDomain("my host"), "my host");

    EXPECT_EQ(GetEmailPart("Jo <j@x.org>"), "j@x.org");
    // Q1ABC is no e-mail address, so nothing is returned rather than the bare text.
    EXPECT_EQ(GetEmailPart("Jo <Q1ABC>"), "");
}

TEST(AddressesTest, AddressKinds)
{
    struct Case { const char* text; int kind; };
    // Kinds are bits that add up: 14 is 12 with the e-mail bit 2. A known prefix decides before
    // the text behind it, so "SMTP:Q1ABC" is 2 while plain "Q1ABC" is 12. Case can matter after
    // the @: "Q1ABC@NTSCA" gives 44, "Q1ABC@ntsca" only 12.
    const Case cases[] = {
        {"Bulletin:ALL", 28},
        {"bulletin:whatever@x.org", 28},
        {"mailto:x", 2},
        {"SMTP:Q1ABC", 2},
        {"Email:x", 2},
        {"Radio:x", 4},
        {"Ham:x", 12},
        {"NTS:x", 44},
        {"http://x", 0},
        {"Q1ABC", 12},
        {"Q1ABC-5", 12},
        {"QQQQ", 4},
        {"joe@example.com", 2},
        {"\"Joe\" <joe@example.com> (home)", 2},
        {"Joe <Q1ABC>", 12},
        {"Q1ABC@Q3BBS.#NE.MA.USA.NOAM", 12},
        {"Q1ABC@Q3BBS.NA", 14},
        {"Q1ABC@", 12},
        {"12345@NTSCA", 36},
        {"NTSMA", 36},
        {"Q1ABC@NTSCA", 44},
        {"Q1ABC@ntsca", 12},
        {"<> Q1ABC", 12},
        {"<!!> Q1ABC", 12},
        {"", 0},
        {"a b c", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetAddressKind(c.text), c.kind);
    }
    // The kinds of the items are combined with OR: 2 | 28 = 30.
    EXPECT_EQ(GetAddressListKinds("joe@example.com, Bulletin:ALL"), 30);
    EXPECT_TRUE(IsRadioAddress("Q1ABC"));
    EXPECT_FALSE(IsRadioAddress("joe@example.com"));
    EXPECT_TRUE(IsCallsignAtDomainAddress("Q1ABC@Q3BBS.NA"));
    EXPECT_FALSE(IsCallsignAtDomainAddress("q1abc@winlink.org"));
}

TEST(AddressesTest, EmailListsAndMixedKinds)
{
    EXPECT_TRUE(IsEmailAddressList("a@b.org, \"C\" <c@d.org>"));
    EXPECT_TRUE(AllEmailAddresses("a@b.org"));
    EXPECT_FALSE(IsEmailAddressList("a@b.org, Q1ABC"));
    // An empty list is not a list of e-mail addresses, and one empty item spoils an otherwise good
    // list.
    EXPECT_FALSE(IsEmailAddressList(""));
    EXPECT_FALSE(IsEmailAddressList(", a@b.org"));

    struct Case { const char* list; bool mixes; };
    // The answer is also true for "Q1ABC, Q2DEF", two addresses of the same sort, so it does not
    // mean that an e-mail address is present. One address alone never mixes, and an item of no
    // kind, such as "!!", is ignored.
    const Case cases[] = {
        {"a@b.org, c@d.org", false},
        {"a@b.org, Q1ABC", true},
        {"Q1ABC, a@b.org", true},
        {"Q1ABC", false},
        {"Q1ABC, Q2DEF", true},
        {"a@b.org, !!, c@d.org", false},
        {"Q1ABC@Q3BBS.NA, a@b.org", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(AddressListMixesKinds(c.list), c.mixes);
    }
}

TEST(AddressesTest, GatewayAddresses)
{
    struct Case { const char* text; bool exact; bool prefix; };
    const Case cases[] = {
        {"Veruv", true, true},      {"veruv", true, true},     {"EMAIL", true, true},
        {"SMTP", true, true},       {"<Email>", true, true},   {"Veruv2", false, true},
        {"SMTPGATE", false, true},  {"SMTP:x@y.org", false, false},
        {"Q1ABC", false, false},    {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsGatewayAddress(c.text, true), c.exact);
        EXPECT_EQ(IsGatewayAddress(c.text, false), c.prefix);
    }
    EXPECT_TRUE(IsGatewaySendLine("SP VERUV"));
    EXPECT_TRUE(IsGatewaySendLine("sp email"));
    EXPECT_TRUE(IsGatewaySendLine("VERUV"));
    EXPECT_FALSE(IsGatewaySendLine("SP Q1ABC"));
}

TEST(AddressesTest, EmailSyntax)
{
    struct Case { const char* text; bool valid; };
    // Only a bare address passes, so a list item with a display name has to go through
    // ExtractAddress first. The domain needs a dot, except for localhost and LocalNet, and its
    // labels may not begin or end with a hyphen.
    const Case cases[] = {
        {"joe@example.com", true},
        {"j.o.e@mail.example.com", true},
        {"!#$%&'*+-/=?^_`{|}~@x.org", true},
        {"joe@localhost", true},
        {"joe@LocalNet", true},
        {"joe@a-b.c-d", true},
        {"joe@example", false},
        {".joe@example.com", false},
        {"joe.@example.com", false},
        {"jo..e@example.com", false},
        {"joe@-example.com", false},
        {"joe@example-.com", false},
        {"joe@example.com.", false},
        {"joe@exa_mple.com", false},
        {"jo e@example.com", false},
        {"jo\"e@example.com", false},
        {"@example.com", false},
        {"joe", false},
        {"", false},
        {"Joe <joe@example.com>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidEmailSyntax(c.text), c.valid);
    }
}

TEST(AddressesTest, StationHamAndNtsAddresses)
{
    struct Case { const char* text; bool station; bool ham; bool nts; };
    // In these rows a ham or NTS address is a station address too, but not the other way round:
    // "QQQQ" is a station only. NTS needs exactly two characters after it behind the @, so
    // "12345@NTSCA" qualifies and "12345@NTSCAX" does not.
    const Case cases[] = {
        {"Q1ABC", true, true, false},
        {"QQQQ", true, false, false},
        {"Q1ABC@Q3BBS.#NE.MA.USA.NOAM", true, true, false},
        {"Q1ABC@Q3BBS.USA", false, false, false},
        {"QQQQ@Q3BBS", true, false, false},
        {"Q1ABC@Q3BBS@X", false, false, false},
        {"Radio:Q1ABC", true, true, false},
        {"NTS12", true, false, true},
        {"nts12", true, false, true},
        {"NTS1", true, false, false},
        {"12345@NTSCA", true, false, true},
        {"12345@NTSCAX", true, false, false},
        {"1.5@NTSCA", false, false, false},
        {"joe@example.com", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsStationAddress(c.text), c.station);
        EXPECT_EQ(IsHamAddress(c.text), c.ham);
        EXPECT_EQ(IsNtsAddress(c.text), c.nts);
    }
}

TEST(AddressesTest, CheckAddressSyntax)
{
    struct Case { const char* text; const char* error; };
    // Only one error is reported, and the order of the checks shows when two apply: "<a (b" names
    // the angle brackets, "(a \"b" the parentheses. Square brackets count as angle brackets.
    // Brackets inside quotes or parentheses are ignored, and an empty pair does not count towards
    // "multiple".
    const Case cases[] = {
        {"\"Joe <joe@x.org>", "quotes do not match"},
        {"Joe <a@x.org> <b@x.org>", "multiple <>'s not allowed"},
        {"Joe [a@x.org] <b@x.org>", "multiple <>'s not allowed"},
        {"Joe [a@x.org", "<>'s do not match"},
        {"Joe (x <a@x.org>", "()'s do not match"},
        {"(a \"b", "()'s do not match"},
        {"<a (b", "<>'s do not match"},
        {"\"a <b\" c@d.org", ""},
        {"(a <b) c@d.org", ""},
        {"\"Joe\" <joe@x.org> (home)", ""},
        {"<> <b@x.org>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand to show that a valid address clears the old text.
        QByteArray error = "stale";
        EXPECT_EQ(CheckAddressSyntax(c.text, error), QByteArray(c.error).isEmpty());
        EXPECT_EQ(error, QByteArray(c.error));
    }
}

TEST(AddressesTest, FormatAddressList)
{
    BookNames book;
    book.names.insert("bob@z.org", "Bob Z");

    // One list with a prefix, a comment, a quoted name, an unquoted name, an empty item and a bare
    // address that the book knows. The output drops the prefix and the empty item and joins with
    // ", " whichever separator was used.
    const QByteArray list = "SMTP: joe@x.org (Joe), \"Ann Lee\" <ann@y.org>; Al <al@y.org> (work), , bob@z.org";
    // The first flag puts display names in quotes, adding them to Al as well; without it they are
    // taken off Ann Lee too.
    EXPECT_EQ(FormatAddressList(list, true, false),
              "joe@x.org (Joe), \"Ann Lee\" <ann@y.org>, \"Al\" <al@y.org> (work), bob@z.org");
    EXPECT_EQ(FormatAddressList(list, false, true, &book),
              "joe@x.org (Joe), Ann Lee <ann@y.org>, Al <al@y.org> (work), Bob Z <bob@z.org>");
    // A comment standing before the address is moved behind it.
    EXPECT_EQ(FormatAddressList("\"Ann\" (desk) <smtp:ann@y.org>", true, true, &book),
              "\"Ann\" <ann@y.org> (desk)");
    // A null book is allowed.
    EXPECT_EQ(FormatAddressList("Q1ABC", true, true, nullptr), "Q1ABC");
    EXPECT_EQ(FormatAddressList("", true, false), "");
}

TEST(AddressesTest, MoveExtraToAddressesToCc)
{
    // The first address stays in To. The others go in front of the present Cc with their own
    // separators kept, and "; " joins the two parts.
    auto mail = TMail::CreateFromText("To: a@b.org, Q1ABC; \"C, D\" <c@d.org>\r\nCc: x@y.org\r\n\r\nbody\r\n");
    EXPECT_TRUE(MoveExtraToAddressesToCc(*mail));
    EXPECT_EQ(mail->GetHeader("To"), "a@b.org");
    EXPECT_EQ(mail->GetHeader("Cc"), "Q1ABC; \"C, D\" <c@d.org>; x@y.org");

    // When the first address is not an e-mail address the mail is left alone and the result is
    // false.
    auto radio = TMail::CreateFromText("To: Q1ABC, a@b.org\r\n\r\nbody\r\n");
    EXPECT_FALSE(MoveExtraToAddressesToCc(*radio));
    EXPECT_EQ(radio->GetHeader("To"), "Q1ABC, a@b.org");
    EXPECT_EQ(radio->GetHeader("Cc"), "");

    auto single = TMail::CreateFromText("To: a@b.org\r\n\r\nbody\r\n");
    // True does not mean that something moved: a single address has nothing to move and still
    // succeeds.
    EXPECT_TRUE(MoveExtraToAddressesToCc(*single));
    EXPECT_EQ(single->GetHeader("Cc"), "");
}

TEST(AddressesTest, RecipientHeaderValue)
{
    // Declared before gateway so that it is destroyed after it; the settings object is gone before
    // its folder is removed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSystemsEntry gateway;
    gateway.SystemIni = std::make_unique<TIniFile2>(QFile::encodeName(dir.path()) + "/Server.Base.ini");

    auto mail = TMail::CreateFromText("X-Envelope-To: <joe@x.org>\r\nTo: all@x.org\r\n\r\nbody\r\n");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, nullptr), "");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, &gateway), "");
    gateway.SystemIni->WriteString("Gateway", "SMTP-Recipient Header", "X-Envelope-To");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, &gateway), "<joe@x.org>");
    gateway.SystemIni->WriteString("Gateway", "SMTP-Recipient Header", "X-Envelope-To:<*>");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, &gateway), "joe@x.org");
    gateway.SystemIni->WriteString("Gateway", "SMTP-Recipient Header", "X-Envelope-To:[*]");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, &gateway), "<joe@x.org>");
    // This header wins over the configured one, which is still present in the mail.
    mail->SetHeader("X-BV-RCPT", "ann@y.org");
    EXPECT_EQ(GetRecipientHeaderValue(*mail, &gateway), "ann@y.org");
}

// Deeply nested brackets are walked without recursion and in linear time.
TEST(AddressesTest, DeeplyNestedBrackets)
{
    const int depth = 100000;
    const QByteArray nested = QByteArray(depth, '<') + "joe@example.com" + QByteArray(depth, '>');
    EXPECT_EQ(ExtractAddress(nested), "joe@example.com");
    EXPECT_EQ(GetAddressKind(nested), kAddressEmail);
    // Brackets around nothing give an empty address, not the brackets.
    EXPECT_EQ(ExtractAddress(QByteArray(depth, '[') + QByteArray(depth, ']')), "");
    EXPECT_EQ(GetAddressKind("\"Joe\" " + QByteArray(depth, '<') + "Q1ABC" + QByteArray(depth, '>')), 12);

    // Empty parts before the address: each rest is tried in turn.
    QByteArray chain;
    for (int i = 0; i < 20000; ++i)
        chain += "a <<>> ";
    EXPECT_EQ(ExtractAddress(chain + "<x@y.org>"), "x@y.org");
    EXPECT_EQ(GetAddressKind(chain + "<x@y.org>"), kAddressEmail);

    // Unbalanced: nothing matches, the text is its own bare address.
    const QByteArray open = QByteArray(depth, '<') + "joe@example.com";
    EXPECT_EQ(ExtractAddress(open), open);
    QByteArray error;
    EXPECT_FALSE(CheckAddressSyntax(open, error));
    EXPECT_EQ(error, "<>'s do not match");
}

// Python's email.utils.getaddresses judges ordinary lists (no prefixes, no nested parentheses).
TEST(AddressesTest, AgreesWithPythonOnOrdinaryLists)
{
    const QString python = TestPython();
    // Python is optional on the test machine; without it there is nothing to compare with.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found";
    QFile file(QString::fromUtf8(AddressesData("ordinary-lists.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = file.readAll().split('\n');

    QProcess process;
    // The script prints one line for each input line, its addresses joined by tabs, so the answers
    // can be matched by position.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import sys\n"
                                          "from email.utils import getaddresses\n"
                                          "for line in sys.stdin.read().split('\\n'):\n"
                                          "    if line:\n"
                                          "        print('\\t'.join(a for _, a in getaddresses([line])))\n")});
    ASSERT_TRUE(process.waitForStarted());
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            process.write(line + '\n');
    // The script reads its input to the end before it prints, so without this it would wait until
    // the timeout below.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    // Trimming removes the last line break, which would otherwise add an empty answer and upset
    // the final count.
    const QByteArrayList expected = process.readAllStandardOutput().trimmed().split('\n');

    int n = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        SCOPED_TRACE(line.constData());
        // Guards the index below: too few answers stop the test here instead of reading past the
        // end.
        ASSERT_LT(n, expected.size());
        const QByteArrayList addresses = expected[n++].trimmed().split('\t');
        ASSERT_EQ(CountAddresses(line), addresses.size());
        QByteArray rest = line;
        for (const QByteArray& address : addresses) {
            const QByteArray item = TakeFirstAddress(rest);
            EXPECT_EQ(ExtractAddress(item), address);
            // Tests the bit, not equality, because an address may have further kinds.
            EXPECT_TRUE(GetAddressKind(item) & kAddressEmail);
            QByteArray error;
            EXPECT_TRUE(CheckAddressSyntax(item, error)) << error.constData();
        }
    }
    // Each answer must have been used, so surplus output fails as well.
    EXPECT_EQ(n, expected.size());
}

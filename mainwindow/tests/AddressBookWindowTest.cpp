/*
 * Checks the rules behind the address book window on plain values, without creating a window. An
 * entry is a byte string of fields parted by \xA6: gate or radio call first, then To, copies,
 * sender, send-via, subject, text and footer. LoadAddressEntry turns such a string into editor
 * values, CheckAddressEntry judges them against a book, and BuildAddressEntry writes them back.
 * The other tests cover the list column, the details, new names, sorting and typed text. The tests
 * share two input builders but no state.
 */
#include "AddressBookWindow.h"

#include <gtest/gtest.h>

#include "AddressBook.h"
#include "Addresses.h"
#include "StringList.h"

namespace {

const char kAddressBookWindowBar = '\xA6';
// Stands for a line break inside the text field, so "one\xB6two" loads as "one\r\ntwo".
const char kAddressBookWindowPilcrow = '\xB6';

QByteArray Fields(std::initializer_list<const char*> values)
{
    QByteArrayList list;
    for (const char* value : values)
        list.append(value);
    return list.join(kAddressBookWindowBar);
}

TStringList Book(std::initializer_list<const char*> lines)
{
    TStringList list;
    for (const char* line : lines)
        list.Add(QByteArray(line).replace('|', kAddressBookWindowBar));
    return list;
}

TEST(AddressBookWindowRules, LoadAndBuildRoundTrip)
{
    // An e-mail entry with gate, copies, text and footer; the sender field is dropped on rebuild.
    const QByteArray email = Fields({"Veruv", "vera@x.example", "a@x.example;b@x.example", "me@x.example", "Q1BBS",
                                     "(Subject)", "one\xB6two", "1"});
    TAddressEditValues v = LoadAddressEntry("Vera", email);
    EXPECT_EQ(v.To, "vera@x.example");
    EXPECT_EQ(v.Gate, "Veruv");
    EXPECT_EQ(v.Copies, (QByteArrayList{"a@x.example", "b@x.example"}));
    // A subject in parentheses counts as a placeholder and loads as empty, so the rebuilt entry
    // has an empty sixth field.
    EXPECT_TRUE(v.Subject.isEmpty());
    EXPECT_EQ(v.Text, "one\r\ntwo");
    EXPECT_TRUE(v.Footer);
    EXPECT_TRUE(v.CopiesEnabled);
    // The copies come back joined by "," although they were read with ";". The dropped sender
    // leaves an empty field, without which the later fields would move up one place.
    EXPECT_EQ(BuildAddressEntry(v),
              Fields({"Veruv", "vera@x.example", "a@x.example,b@x.example", "", "Q1BBS", "", "one\xB6two", "1"}));

    // A radio entry: To from field 1, copies disabled; rebuilt into field 1.
    v = LoadAddressEntry("Radio", Fields({"Q1RAD", "", "", "", "Q1BBS"}));
    EXPECT_EQ(v.To, "Q1RAD");
    EXPECT_FALSE(v.CopiesEnabled);
    // Exactly five fields are expected, so the empty subject, text and footer after the last
    // filled field must not leave bars at the end.
    EXPECT_EQ(BuildAddressEntry(v), Fields({"Q1RAD", "", "", "", "Q1BBS"}));

    // A radio To with a gate stays in field 2; a copy holding the separator loses it; a subject
    // holding the separator reads back whole.
    v = TAddressEditValues();
    v.To = "Q1RAD";
    v.Gate = "Veruv";
    // The empty second copy must vanish as well, leaving a list of one after the round trip.
    v.Copies = {"c\xA6@x.example", ""};
    v.Subject = "a\xA6" "b";
    const QByteArray built = BuildAddressEntry(v);
    const TAddressEditValues back = LoadAddressEntry("x", built);
    EXPECT_EQ(back.To, "Q1RAD");
    EXPECT_EQ(back.Gate, "Veruv");
    EXPECT_EQ(back.Copies, QByteArrayList{"c@x.example"});
    EXPECT_EQ(back.Subject, "a\xA6" "b");

    // Copies whose quoted names hold "," or ";" come back as they were kept, and pass the checks.
    const QByteArray quoted = Fields({"", "vera@x.example", "\"Doe, John\" <j@x.example>;b@x.example,(a; b) c@x.example"});
    v = LoadAddressEntry("Vera", quoted);
    EXPECT_EQ(v.Copies, (QByteArrayList{"\"Doe, John\" <j@x.example>", "b@x.example", "(a; b) c@x.example"}));
    // The book is empty, so the name cannot clash and the result rests on the addresses alone.
    EXPECT_EQ(CheckAddressEntry(v, "Vera", TStringList()).Check, TAddressCheck::Ok);
    EXPECT_EQ(BuildAddressEntry(v),
              Fields({"", "vera@x.example", "\"Doe, John\" <j@x.example>,b@x.example,(a; b) c@x.example"}));
    (void)kAddressBookWindowPilcrow;
}

// Each row of the table gives one edited entry and the verdict expected for it, together with the
// exact message. Ok goes with an empty message.
TEST(AddressBookWindowRules, EditorChecksInOrder)
{
    const TStringList book = Book({"Bob=|bob@x.example", "Ann=|ann@x.example"});
    struct Case {
        const char* name;
        // The name under which the entry was opened, empty for a new one. It lets an entry keep
        // its own name: "BOB" passes when opened as "Bob", while "bob" opened as "Ann" clashes
        // with the other entry. Case is ignored in both.
        const char* shown;
        const char* to;
        QByteArrayList copies;
        TAddressCheck check;
        const char* message;
    };
    const Case cases[] = {
        {"bob", "Ann", "ann@x.example", {}, TAddressCheck::NameTaken,
         "\"bob\" is already in the address book.\r\nPlease choose another name"},
        {"BOB", "Bob", "bob@x.example", {}, TAddressCheck::Ok, ""},
        {"A=B", "", "a@x.example", {}, TAddressCheck::NameInvalid,
         "\"A=B\" cannot be used as a name (\"=\" is not allowed)"},
        {"New", "", "", {}, TAddressCheck::ToEmpty, "A \"To\" address must be entered"},
        {"New", "", "not an address!", {}, TAddressCheck::ToInvalid, "\"not an address!\" is not a proper address"},
        {"New", "", "Q1RAD", {}, TAddressCheck::Ok, ""},
        {"New", "", "n@x.example", {"c@x.example", "junk here"}, TAddressCheck::CopyInvalid,
         "\"junk here\" is not a proper address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + QByteArray(" / ") + c.to).constData());
        TAddressEditValues v;
        v.Name = c.name;
        v.To = c.to;
        v.Copies = c.copies;
        const TAddressEntryCheckResult result = CheckAddressEntry(v, c.shown, book);
        EXPECT_EQ(result.Check, c.check);
        EXPECT_EQ(result.Message, QByteArray(c.message));
        // BadCopy counts from 0, so "junk here", the second copy, gives 1.
        if (c.check == TAddressCheck::CopyInvalid) {
            EXPECT_EQ(result.BadCopy, 1);
        }
    }
}

TEST(AddressBookWindowRules, ColumnsItemsAndDetails)
{
    // The dots mark an entry that has copies; the next line has the same To without them.
    EXPECT_EQ(AddressColumnText(Fields({"Veruv", "v@x.example", "c@x.example"})), "v@x.example ...");
    EXPECT_EQ(AddressColumnText(Fields({"Veruv", "v@x.example"})), "v@x.example");
    EXPECT_EQ(AddressColumnText(Fields({"Q1RAD"})), "Q1RAD");

    EXPECT_EQ(SelectedAddressItem("Vera", Fields({"Veruv", "v@x.example"})), "\"Vera\" <v@x.example>");
    // A radio address that contains "@" gets the "radio:" prefix, which tells it from an e-mail
    // address. The bare call on the next line goes without it.
    EXPECT_EQ(SelectedAddressItem("Stn", Fields({"Q1ABC@Q3BBS.NA"})), "\"Stn\" <radio:Q1ABC@Q3BBS.NA>");
    EXPECT_EQ(SelectedAddressItem("Plain", Fields({"Q1RAD"})), "\"Plain\" <Q1RAD>");
    // Without a name or without an address there is no item at all, rather than a half-filled one.
    EXPECT_TRUE(SelectedAddressItem("", Fields({"", "v@x.example"})).isEmpty());
    EXPECT_TRUE(SelectedAddressItem("Empty", QByteArray()).isEmpty());

    // Items of names holding a quote or a parenthesis without its partner still part where the list
    // does, each to its own address; balanced parentheses stay.
    const QByteArrayList names{"Smiley :-)", "5\" floppy, Al", "Ann (home)", "Bob ((", "Quote \"Q\" Name"};
    QByteArrayList items;
    // The row index goes into the address (p0, p1 and so on), so a wrong split shows which name
    // caused it.
    for (int i = 0; i < names.size(); ++i)
        items.append(SelectedAddressItem(names[i], Fields({"", "p" + QByteArray::number(i) + "@x.example"})));
    EXPECT_EQ(items[2], "\"Ann (home)\" <p2@x.example>");
    QByteArray list = items.join(", ");
    QByteArrayList addresses;
    // TakeFirstAddress also removes what it returns from the list; the loop ends only because of
    // that.
    while (!list.isEmpty())
        addresses.append(ExtractAddress(TakeFirstAddress(list), false));
    EXPECT_EQ(addresses, (QByteArrayList{"p0@x.example", "p1@x.example", "p2@x.example", "p3@x.example", "p4@x.example"}));

    const QByteArray full = Fields({"Veruv", "v@x.example", "a@x;b@x", "me@x.example", "Q1BBS", "Hi", "l1\xB6l2"});
    // The lines follow an order of their own, not that of the fields: copies come first and the
    // text last. The text is split at \xB6 and indented by five blanks.
    EXPECT_EQ(AddressDetailLines(full),
              (QByteArrayList{"Cc: a@x; b@x", "Send Via: Q1BBS", "Email Gate: Veruv", "Subject: Hi",
                              "Reply-to: me@x.example", "Message text: ", "     l1", "     l2"}));
    // A radio entry shows no gate; "(subject)" and empty fields are left out.
    EXPECT_EQ(AddressDetailLines(Fields({"Q1RAD", "", "", "", "", "(subject)"})), QByteArrayList{});
    EXPECT_EQ(AddressDetailHeading(3, 4), "Parameters: (use the Properties button to change)");
    // The wording changes as soon as the first number reaches the second: 3 against 4 still offers
    // a change, 4 against 4 offers to view all.
    EXPECT_EQ(AddressDetailHeading(4, 4), "Parameters: (use the Properties button to view all)");
}

TEST(AddressBookWindowRules, NewEntryNamesAndSorting)
{
    QByteArray name, address;
    ProposeEntryFromSender("\"Bob\" <bob@y.example>", name, address);
    EXPECT_EQ(name, "Bob");
    EXPECT_EQ(address, "bob@y.example");
    ProposeEntryFromSender("carl@y.example", name, address);
    // With no display name, the part before "@" serves as the name.
    EXPECT_EQ(name, "carl");
    EXPECT_EQ(address, "carl@y.example");

    TStringList book = Book({"Bob=|bob@x.example"});
    // The same address in another case means the same entry, so the name is kept. A different
    // address needs a new name, and an empty one asks for no change.
    EXPECT_EQ(UniqueEntryName(book, "Bob", "BOB@x.example"), "Bob");
    EXPECT_EQ(UniqueEntryName(book, "Bob", "bob@y.example"), "Bob(1)");
    EXPECT_EQ(UniqueEntryName(book, "Bob", ""), "Bob");
    book.Add(QByteArray("Bob(1)=|bob1@x.example").replace('|', kAddressBookWindowBar));
    EXPECT_EQ(UniqueEntryName(book, "Bob", "bob@y.example"), "Bob(2)");
    // A number already at the end is counted up, so the result is "Bob(2)" and not "Bob(1)(1)".
    EXPECT_EQ(UniqueEntryName(book, "Bob(1)", "bob@y.example"), "Bob(2)");

    // Empty texts sort last in both directions.
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        EXPECT_GT(CompareAddressRows("", "a", direction), 0);
        EXPECT_LT(CompareAddressRows("a", "", direction), 0);
        EXPECT_EQ(CompareAddressRows("", "", direction), 0);
        EXPECT_EQ(CompareAddressRows("ann", "ANN", direction), 0);
    }
    // Only the order of filled texts turns round with the direction.
    EXPECT_LT(CompareAddressRows("ann", "Bob", 1), 0);
    EXPECT_GT(CompareAddressRows("ann", "Bob", -1), 0);

    // The arguments are the deleted row and the rows left. Deleting row 2 with two left selects
    // row 1, now the last; -1 means that nothing is left to select.
    EXPECT_EQ(RowAfterDelete(2, 2), 1);
    EXPECT_EQ(RowAfterDelete(0, 2), 0);
    EXPECT_EQ(RowAfterDelete(0, 0), -1);
}

TEST(AddressBookWindowRules, CopyMemoAndNameBoxTyping)
{
    // Semicolons, commas and line breaks all part copies here; trailing blanks and empty lines
    // yield none.
    EXPECT_EQ(SplitPastedCopies("a@x.example;b@x.example,c@x.example  \r\n\r\n"),
              (QByteArrayList{"a@x.example", "b@x.example", "c@x.example"}));
    EXPECT_EQ(SplitCopyLines({"a@x.example, \"B\" <b@x.example>", "", "  ", "Q1RAD"}),
              (QByteArrayList{"a@x.example", "\"B\" <b@x.example>", "Q1RAD"}));

    QByteArray name, address;
    ASSERT_TRUE(SplitNameBoxText("Dora Day <dora@x.example>", name, address));
    EXPECT_EQ(name, "Dora Day");
    EXPECT_EQ(address, "dora@x.example");
    // A name alone or an address alone is not split; both parts must be present.
    EXPECT_FALSE(SplitNameBoxText("Dora Day", name, address));
    EXPECT_FALSE(SplitNameBoxText("dora@x.example", name, address));
}

}  // namespace

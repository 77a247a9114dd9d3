/*
 * Fixes the behaviour of helpers for delimited item lists: joining, membership, lookup by
 * position, number ranges, sorted comparison, and two small helpers for swapping integers and
 * freeing an object. The lookups ignore ASCII case but compare bytes above 0x7F exactly. The
 * helpers differ on purposefully similar inputs in three ways that callers depend on: whether
 * blanks around an item are trimmed, whether counting starts at 0 or 1, and which separators split
 * the list.
 */
#include "ItemLists.h"

#include <gtest/gtest.h>

TEST(TextItemLists, AppendAndJoin)
{
    QByteArray list;
    // The separator goes in only if the list already has text. An empty item at the start
    // therefore leaves no trace, while one added after "a" does: "a" becomes "a,", and the next
    // item makes "a,, " plus its byte.
    AppendItem(list, "", ",");
    EXPECT_EQ(list, "");
    AppendItem(list, "a", ",");
    AppendItem(list, "", ",");
    AppendItem(list, "\xE4", ", ");
    EXPECT_EQ(list, "a,, \xE4");
    QByteArray other;
    AppendNonEmptyItem(other, "", ";");
    AppendNonEmptyItem(other, "x", ";");
    AppendNonEmptyItem(other, "", ";");
    AppendNonEmptyItem(other, "y", ";");
    EXPECT_EQ(other, "x;y");

    EXPECT_EQ(JoinNonEmpty("first", " - ", "a", "", "c"), "first - a - c");
    // An empty first part brings no separator either, so a lone "b" comes out bare.
    EXPECT_EQ(JoinNonEmpty("", "/", "", "b", ""), "b");
    EXPECT_EQ(JoinNonEmptyComma("1", "", "\xB0", "3", ""), "1,\xB0,3");
}

TEST(TextItemLists, Membership)
{
    struct Case { const char* name; const char* list; char separator; bool expected; };
    // A separator of '\0' means the list decides: "," if it holds a comma, otherwise ";". In
    // "a,b;c" the items are thus "a" and "b;c", and "c" alone is not found. Blanks count as part
    // of an item here.
    const Case cases[] = {
        {"b", "a, b", '\0', false},        // the item is " b"
        {"b", "a;b", '\0', true},          // automatic ";"
        {"A", "a,b;c", '\0', true},        // comma present: split at ","
        {"b;c", "a,b;c", '\0', true},
        {"c", "a,b;c", '\0', false},
        {"x", "", '\0', false},
        {"", "a,,b", '\0', true},
        {"\xC4", "\xE4;b", '\0', false},   // no folding above ASCII
        {"\xE4", "\xE4;b", '\0', true},
        {"b", "a|b", '|', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QByteArray(c.name) + " in " + c.list).constData());
        EXPECT_EQ(IsInList(c.name, c.list, c.separator), c.expected);
    }
    // Each list picks its own separator, so "c;x" is split at the semicolon although "a,b" is
    // split at the comma.
    EXPECT_TRUE(IsInAnyList("x", "a,b", "", "c;x"));
    EXPECT_FALSE(IsInAnyList("x", "a,b", "c;d", "", "e", "f"));

    // Unlike IsInList, this trims the items. Positions count from 1, and 0 means not found.
    EXPECT_EQ(ListItemPosition("B", " a , b ,c", ","), 2);
    EXPECT_EQ(ListItemPosition("z", "a,b,c", ","), 0);
    EXPECT_EQ(ListItemPosition("", "a,b,  ", ","), 0);   // a blank rest ends the scan
    // The last argument is a set of separator characters, not one separator string.
    EXPECT_EQ(ListItemPosition("\xFC", "a;\xFC", ";,"), 2);
    EXPECT_EQ(IndexOfDelimitedItem("a|b|c", "C", '|'), 3);

    const QByteArray items = "zero, one ,two";
    // GetItemAtIndex counts from 0 and takes a negative index as 0; GetNthItem counts from 1 and
    // gives an empty result for 0. Swapping one for the other shifts the item by one.
    EXPECT_EQ(GetItemAtIndex(0, items, ","), "zero");
    EXPECT_EQ(GetItemAtIndex(1, items, ","), "one");
    EXPECT_EQ(GetItemAtIndex(-4, items, ","), "zero");
    EXPECT_EQ(GetItemAtIndex(3, items, ","), "");
    EXPECT_EQ(GetNthItem(3, items, ","), "two");
    EXPECT_EQ(GetNthItem(0, items, ","), "");
    EXPECT_EQ(GetNthItem(4, items, ","), "");

    EXPECT_TRUE(ListContainsAll("A,b", "a,B"));
    // The first list is the one searched, the second holds the wanted items. Both ";" and ","
    // split, even mixed in one list.
    EXPECT_TRUE(ListContainsAll("a; b ,c", "C,a"));
    EXPECT_FALSE(ListContainsAll("a,b", "a,d"));
    EXPECT_FALSE(ListContainsAll("", "a"));
    // An empty wanted list is not contained in "a", but it is in an empty list.
    EXPECT_FALSE(ListContainsAll("a", ""));
    EXPECT_TRUE(ListContainsAll("", ""));
    EXPECT_TRUE(ListContainsAll("\xE4,x", "\xE4"));

    EXPECT_TRUE(ContainsWordsInOrder("quick, FOX", "The quick brown fox"));
    EXPECT_FALSE(ContainsWordsInOrder("fox,quick", "The quick brown fox"));
    // An empty word between two commas makes the whole test fail; it is not skipped.
    EXPECT_FALSE(ContainsWordsInOrder("quick,,fox", "The quick brown fox"));
    EXPECT_FALSE(ContainsWordsInOrder("ab,ab", "xaby"));   // the second must start after the first
    EXPECT_TRUE(ContainsWordsInOrder("ab,ab", "abab"));
    EXPECT_TRUE(ContainsWordsInOrder("\xE4" "x", "y\xE4X"));
}

TEST(TextItemLists, NumberRanges)
{
    struct Case { const char* text; const char* expected; };
    // Numbers that are zero or unreadable are dropped, and a reversed range such as 5-3 yields
    // nothing.
    const Case expand[] = {
        {"1,3-5", "1,3,4,5"},
        {"2-2,7", "2,7"},
        {"0,1", "1"},
        {"x-3,9", "3,9"},          // a dropped range start: its end stands alone
        {"4-x,9", "4,9"},
        {"5-3", ""},
        {"", ""},
        {" 1 , 2 - 3 ", "1,2,3"},
        {"\xE4,6", "6"},
    };
    for (const Case& c : expand) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpandNumberRanges(c.text), QByteArray(c.expected));
    }
    // A huge stated range is cut short instead of exhausting memory.
    EXPECT_LE(ExpandNumberRanges("1-2147483647").count(','), 100000);

    // The numbers are sorted by value first, so 10,9,8,7 becomes 7-10. A run needs three numbers
    // to be shortened: "1,2" stays. A duplicate breaks the run, so 1,2,2,3 is two runs of two and
    // stays whole. Unreadable text counts as -1 here instead of being dropped.
    const Case compress[] = {
        {"5,3,4,1", "1,3-5"},
        {"1,2,3,5", "1-3,5"},
        {"1,2", "1,2"},
        {"1,2,2,3", "1,2,2,3"},
        {"x,1", "-1,1"},
        {"10,9,8,7", "7-10"},
        {"", ""},
    };
    for (const Case& c : compress) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompressNumberRanges(c.text), QByteArray(c.expected));
    }
}

TEST(TextItemLists, CollationAndDiff)
{
    EXPECT_EQ(CompareTextCollated("abc", "ABC"), 0);
    EXPECT_LT(CompareTextCollated("abc", "abd"), 0);
    EXPECT_LT(CompareTextCollated("ab", "abc"), 0);
    EXPECT_LT(CompareTextCollated("Zeta", "\xC4rger"), 0);   // bytes compare unsigned
    EXPECT_LT(CompareTextCollated("\x7F", "\x80"), 0);
    EXPECT_LT(CompareTextCollated("_x", "ax"), 0);           // folded to lower case: '_' < 'a'

    QByteArrayList lines = {"b", "\xE4", "A", "_", "a", "C"};
    EXPECT_FALSE(IsSortedText(lines));
    SortTextList(lines);
    EXPECT_EQ(lines, (QByteArrayList{"_", "A", "a", "b", "C", "\xE4"}));   // stable for equal lines
    EXPECT_TRUE(IsSortedText(lines));
    EXPECT_TRUE(IsSortedText({}));

    QByteArrayList onlyFirst, onlySecond, both;
    // The inputs need not be sorted. Matches ignore ASCII case and keep the first list's spelling,
    // hence "B" and not "b".
    DiffSortedLists({"d", "B", "a", "\xF6"}, {"c", "b", "\xF6", "E"}, &onlyFirst, &onlySecond, &both);
    EXPECT_EQ(onlyFirst, (QByteArrayList{"a", "d"}));
    EXPECT_EQ(onlySecond, (QByteArrayList{"c", "E"}));
    EXPECT_EQ(both, (QByteArrayList{"B", "\xF6"}));
    DiffSortedLists({"x"}, {}, nullptr, nullptr, nullptr);   // absent outputs are skipped

    // Name lists: ordered by the name, not the whole line ("a b=2" sorts after "a=1" by name).
    onlyFirst.clear();
    onlySecond.clear();
    both.clear();
    // As whole lines "a b=2" comes before "a=1", because a blank is less than "=". Walking both
    // lists in that order would pass the "A" of the second list too early. The outputs hold bare
    // names without their values.
    DiffSortedNameLists({"a b=2", "a=1", "c=3"}, {"A", "c", "d"}, &onlyFirst, &onlySecond, &both);
    EXPECT_EQ(onlyFirst, (QByteArrayList{"a b"}));
    EXPECT_EQ(onlySecond, (QByteArrayList{"d"}));
    EXPECT_EQ(both, (QByteArrayList{"a", "c"}));
}

TEST(TextItemLists, SwapAndFree)
{
    int a = 1, b = 2;
    SwapIntegers(a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);

    struct Probe
    {
        // A reference to the pointer variable itself, so the destructor sees its value at that
        // moment.
        Probe*& holder;
        bool* sawEmpty;
        ~Probe() { *sawEmpty = holder == nullptr; }
    };
    Probe* held = nullptr;
    bool sawEmpty = false;
    // Binds holder to held before held receives the new address.
    held = new Probe{held, &sawEmpty};
    FreeAndNilObject(held);
    EXPECT_EQ(held, nullptr);
    EXPECT_TRUE(sawEmpty);   // the variable was emptied before the object went
    FreeAndNilObject(held);  // nothing held: no effect
}

/*
 * Checks the callsign functions: which ham callsigns, station callsigns and BBS routes are
 * accepted, how a numeric suffix is cut off, and how a four-letter selcall is derived. Apart from
 * the suffix test, each test walks a table of inputs and expected answers. SCOPED_TRACE names the
 * failing row by its text, and EXPECT lets the remaining rows run. The tests share no state, so
 * their order does not matter.
 */
#include "Callsigns.h"

#include <gtest/gtest.h>

namespace {

struct BoolCase { const char* text; bool expected; };

} // namespace

TEST(CallsignsTest, HamCallsigns)
{
    // Neighbouring rows mark the limits: CIW12 and CIW123 pass but CIW1 fails, NCS needs at least
    // one digit, and a suffix may be 5, 12 or X but not AB, 123456 or empty.
    const BoolCase cases[] = {
        {"Q1ABC", true},     {"q1abc", true},       {"Q1ABC-5", true},   {"Q1ABC-12", true},
        {"Q1ABC-X", true},   {"QQ1QQQ", true},      {"1Q1QQQ", true},    {"Q12QQQ", true},
        {"QQQ1QQQQ", true},  {"Q1A", true},         {"CIW123", true},    {"CIW12", true},
        {"NCS1", true},      {"NCS1234", true},
        {"Q1ABC-AB", false}, {"QQQQ-1", false},     {"Q1ABCDEFG", false}, {"", false},
        {"Q1ABC-", false},   {"Q1ABC-1.5", false},  {"Q1ABC-+5", false}, {"CIW1", false},
        {"CIW1234X", false}, {"NCS", false},        {"Q1ABCD", false},   {"QQQ1Q1", false},
        {"Q1 ABC", false},   {"QQQQ", false},       {"1234", false},     {"Q1ABC-123456", false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidHamCallsign(c.text), c.expected);
    }
}

TEST(CallsignsTest, StationCallsigns)
{
    // Outer spaces are accepted while the inner one in "Q1 AB" fails. A remark in parentheses
    // passes after a name but not on its own.
    const BoolCase cases[] = {
        {"Q1ABC", true},      {"QA", true},        {"9QRZ", true},      {"Q1ABC-10", true},
        {"Q1@B", true},       {"ship (at sea)", true}, {" Q1ABC ", true}, {"Q~#$&'*+", true},
        {"Q", false},         {"Q1ABCDEFG", false}, {"-Q1", false},     {"Q1 AB", false},
        {"Q1A.B", false},     {"Q1A/B", false},    {"Q1A\x7F", false},  {"Q1A\xE9", false},
        {"", false},          {"(Q1ABC)", false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidStationCallsign(c.text), c.expected);
    }
}

TEST(CallsignsTest, BbsRoutes)
{
    // The ending matters: Q3BBS.EU passes and Q3BBS.USA fails, although USA is accepted inside the
    // longer route that ends in NOAM.
    const BoolCase cases[] = {
        {"", true},
        {"Q3BBS.#NE.MA.USA.NOAM", true},
        {"q3bbs.#ne.ma.usa.noam", true},
        {"Q3BBS", true},
        {"ALLBBS", true},
        {"Q3BBS . NA", true},
        {"Q3BBS.EU", true},
        {"Q3BBS.USA", false},
        {"Q3BBS.MA/X.NA", false},
        {"NOTHAM.NA", false},
        {"Q3BBS.NA.", false},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidBbsRoute(c.text), c.expected);
    }
}

TEST(CallsignsTest, StripSsid)
{
    EXPECT_EQ(StripCallsignSsid("Q1ABC-5"), "Q1ABC");
    EXPECT_EQ(StripCallsignSsid("Q1ABC-15"), "Q1ABC");
    // A letter suffix stays, even though HamCallsigns accepts this form, and so does a bare
    // hyphen.
    EXPECT_EQ(StripCallsignSsid("Q1ABC-X"), "Q1ABC-X");
    EXPECT_EQ(StripCallsignSsid("Q1ABC-"), "Q1ABC-");
    EXPECT_EQ(StripCallsignSsid("Q1ABC"), "Q1ABC");
}

TEST(CallsignsTest, Selcall)
{
    struct Case { const char* callsign; const char* selcall; };
    // Q1ABCDE gives QCDE, its first letter and last three. All-digit input works with four or five
    // digits; three or six give an empty result. For the five-digit rows compare 1234, which gives
    // XQKM: a leading 0 changes only the first letter (BQKM), a leading 4 the first two (BUKM).
    const Case cases[] = {
        {"Q1ABC", "QABC"},   {"Q1B", "QQQB"},     {"q1b", "QQQB"},     {"Q1ABCDE", "QCDE"},
        {"Q", "QQQQ"},       {"(Q1XY) boat", "QQXY"}, {"1234", "XQKM"},
        {"123", ""},         {"123456", ""},      {"", ""},            {"12-34", ""},
        // Five digits: the first picks the positions that take the first letter set.
        {"01234", "BQKM"},   {"11234", "XUKM"},   {"21234", "XQEM"},   {"31234", "XQKO"},
        {"41234", "BUKM"},   {"51234", "BQEM"},   {"61234", "BQKO"},   {"71234", "XUEM"},
        {"81234", "XUKO"},   {"91234", "XQEO"},   {"05678", "ICYF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsign);
        EXPECT_EQ(MakeSelcall(c.callsign), QByteArray(c.selcall));
    }
}

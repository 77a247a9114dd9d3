/*
 * Translates between decoder mode codes and text in both directions, and prepares call texts for
 * connecting. Parsing splits a list at semicolons and commas and looks the words up in one table;
 * display goes through switches that give a long name or a two-letter code. The link variants
 * prefer the submode and fall back on the mode, and the driver overloads merely load the current
 * values and pass them on. The selcal and connect-call functions are independent of the modes and
 * work on their text alone.
 */
#include "ModeNames.h"

#include "Decoder.h"

#include "TextUtils.h"

namespace {

struct TModeWord {
    const char* word;
    int mode;
};

// In the order they are compared.
constexpr TModeWord ModeWords[] = {
    {"Pactor", dmPactor},  {"P1", dmPactor1},   {"Pactor1", dmPactor1}, {"P2", dmPactor2},  {"Pactor2", dmPactor2},
    {"P3", dmPactor3},     {"Pactor3", dmPactor3}, {"P4", dmPactor4},   {"Pactor4", dmPactor4}, {"Amtor", dmAmtor},
    {"Sitor", dmSitor},    {"Clover", dmClover}, {"GTor", dmGTor},      {"Packet", dmPacket}, {"Fax", dmFax},
    {"FEC", dmFEC},        {"RTTY", dmRTTY},     {"CW", dmCW},          {"Ro", dmRobust},     {"Robust", dmRobust},
    {"Longpath", dmLongpath},
};

// Returns the mode of the first matching entry, or 0 for an unknown word, which both parsers below
// take as nothing to add.
int ModeOfWord(const QByteArray& word)
{
    for (const TModeWord& entry : ModeWords) {
        if (TextEquals(word, QByteArray(entry.word)))
            return entry.mode;
    }
    return 0;
}

// Without withStates, the initializing, failed, local and unknown codes give an empty text, so
// only real operating modes are named.
QByteArray ModeName(int mode, bool withStates)
{
    switch (mode) {
    case dmInitializing: return withStates ? QByteArrayLiteral("Initializing") : QByteArray();
    case dmInitFailed: return withStates ? QByteArrayLiteral("Init Failed") : QByteArray();
    case dmPactor: return QByteArrayLiteral("Pactor");
    case dmPactor1: return QByteArrayLiteral("Pactor1");
    case dmPactor2: return QByteArrayLiteral("Pactor2");
    case dmPactor3: return QByteArrayLiteral("Pactor3");
    case dmPactor4: return QByteArrayLiteral("Pactor4");
    case dmClover: return QByteArrayLiteral("Clover");
    case dmGTor: return QByteArrayLiteral("GTor");
    case dmAmtor: return QByteArrayLiteral("Amtor");
    case dmSitor: return QByteArrayLiteral("Sitor");
    case dmPacket: return QByteArrayLiteral("Packet");
    case dmFax: return QByteArrayLiteral("Fax");
    case dmFEC: return QByteArrayLiteral("FEC");
    case dmRTTY: return QByteArrayLiteral("RTTY");
    case dmCW: return QByteArrayLiteral("CW");
    case dmLocal: return withStates ? QByteArrayLiteral("Local") : QByteArray();
    default: return withStates ? QByteArrayLiteral("???") : QByteArray();
    }
}

// Selective-call letters of a digit in the first and the second alphabet.
constexpr char SelcalFirst[] = "TBUEOIRZDA";
constexpr char SelcalSecond[] = "VXQKMPCYFS";
// Positions (1..4) of the first alphabet for each leading digit of a five-digit number.
constexpr int SelcalFirstPositions[10][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 2},
                                             {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};

}  // namespace

// The last recognised word wins: "Pactor;Fax" gives dmFax. Unknown words are passed over, and 0
// means that none was recognised.
int ModeFromText(const QByteArray& text)
{
    int result = 0;
    QByteArray rest = text;
    while (!TrimBlanks(rest).isEmpty()) {
        const int mode = ModeOfWord(NextToken(rest, QByteArrayLiteral(";,")));
        if (mode != 0)
            result = mode;
    }
    return result;
}

TDecoderModes ModeSetFromText(const QByteArray& text)
{
    TDecoderModes modes = 0;
    QByteArray rest = text;
    // Relies on NextToken taking the token out of rest; otherwise the loop would not end.
    while (!TrimBlanks(rest).isEmpty()) {
        const int mode = ModeOfWord(NextToken(rest, QByteArrayLiteral(";,")));
        if (mode != 0)
            modes |= DecoderModeBit(TDecoderMode(mode));
    }
    // Plain Pactor stands for the whole family, so its four levels are added while its own bit
    // stays set.
    if (HasDecoderMode(modes, dmPactor)) {
        modes |= DecoderModeBit(dmPactor1) | DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) |
                 DecoderModeBit(dmPactor4);
    }
    return modes;
}

QByteArray ModeToText(int mode)
{
    return ModeName(mode, false);
}

QByteArray ModeCodeText(int mode)
{
    return ModeName(mode, true);
}

QByteArray ModeCodeShortText(int mode)
{
    switch (mode) {
    case dmPactor: return QByteArrayLiteral("Pr");
    case dmPactor1: return QByteArrayLiteral("P1");
    case dmPactor2: return QByteArrayLiteral("P2");
    case dmPactor3: return QByteArrayLiteral("P3");
    case dmPactor4: return QByteArrayLiteral("P4");
    case dmClover: return QByteArrayLiteral("Cl");
    case dmGTor: return QByteArrayLiteral("Gt");
    case dmAmtor: return QByteArrayLiteral("At");
    case dmSitor: return QByteArrayLiteral("St");
    case dmPacket: return QByteArrayLiteral("Pt");
    case dmFax: return QByteArrayLiteral("Fx");
    case dmFEC: return QByteArrayLiteral("Fc");
    case dmRTTY: return QByteArrayLiteral("Rt");
    case dmCW: return QByteArrayLiteral("CW");
    case dmLocal: return QByteArrayLiteral("LL");
    default: return QByteArray();
    }
}

QByteArray LinkModeText(int mode, int submode)
{
    // Tested before the submode, so a packet link is named Packet whatever submode is stored.
    if (mode == dmPacket)
        return QByteArrayLiteral("Packet");
    switch (submode) {
    case lmPactor1: return QByteArrayLiteral("Pactor1");
    case lmPactor2: return QByteArrayLiteral("Pactor2");
    case lmPactor3: return QByteArrayLiteral("Pactor3");
    case lmPactor4: return QByteArrayLiteral("pactor4");
    case lmClover: return QByteArrayLiteral("Clover");
    case lmGTor: return QByteArrayLiteral("GTor");
    case lmAmtor: return QByteArrayLiteral("Amtor");
    case lmSitor: return QByteArrayLiteral("Sitor");
    case lmUnproto: return QByteArrayLiteral("Unproto");
    case lmToneGen: return QByteArrayLiteral("ToneGen");
    case lmPacket: return QByteArrayLiteral("Packet");
    // A submode without a name of its own shows the mode, including states such as Initializing.
    default: return ModeCodeText(mode);
    }
}

QByteArray LinkModeShortText(int mode, int submode)
{
    switch (submode) {
    case lmPactor1: return QByteArrayLiteral("P1");
    case lmPactor2: return QByteArrayLiteral("P2");
    case lmPactor3: return QByteArrayLiteral("P3");
    case lmPactor4: return QByteArrayLiteral("P4");
    case lmClover: return QByteArrayLiteral("Cl");
    case lmGTor: return QByteArrayLiteral("Gt");
    case lmPacket: return QByteArrayLiteral("Pt");
    // Amtor, Sitor, Unproto and ToneGen have no case here and show the code of the mode.
    default: return ModeCodeShortText(mode);
    }
}

QByteArray GetModeText(const TDecoder& driver)
{
    return ModeCodeText(driver.Mode.load());
}

QByteArray GetModeShortText(const TDecoder& driver)
{
    return ModeCodeShortText(driver.Mode.load());
}

QByteArray GetLinkModeText(const TDecoder& driver)
{
    return LinkModeText(driver.Mode.load(), driver.LinkSubmode.load());
}

QByteArray GetLinkModeShortText(const TDecoder& driver)
{
    return LinkModeShortText(driver.Mode.load(), driver.LinkSubmode.load());
}

// Builds a four-letter selective call from letters or from a number of four or five digits.
// Letters take precedence: once there is one, digits and other characters are ignored. Input that
// fits neither form gives an empty result.
QByteArray MakeSelcal(const QByteArray& text)
{
    QByteArray source = ExtractBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), text, text);
    source = AsciiUpperText(source);
    QByteArray letters;
    int digits = 0;
    for (char c : std::as_const(source)) {
        if (c >= 'A' && c <= 'Z')
            letters.append(c);
        else if (c >= '0' && c <= '9')
            ++digits;
    }
    if (!letters.isEmpty()) {
        // Pads by repeating the first letter, so AB becomes AAAB.
        while (letters.size() <= 3)
            letters.prepend(letters.at(0));
        // Keeps the first letter and the last three: ABCDEF becomes ADEF.
        if (letters.size() > 4)
            letters = letters.left(1) + letters.right(3);
        return letters;
    }
    const QByteArray number = TrimBlanks(source);
    // Comparing the digit count with the length rejects mixed input such as 12-34, so the
    // subtractions of '0' below stay within 0 to 9 and index the tables validly.
    if (digits != number.size() || (digits != 4 && digits != 5))
        return QByteArray();
    const QByteArray group = number.right(4);
    QByteArray result;
    for (int position = 1; position <= 4; ++position) {
        const int digit = group.at(position - 1) - '0';
        bool first = false;
        // The leading digit selects which positions use the first alphabet; the other four digits
        // supply the letters. 12345 has lead 1, hence position 2, and gives QEMP; 2345 alone gives
        // QKMP.
        if (digits == 5) {
            const int lead = number.at(0) - '0';
            first = SelcalFirstPositions[lead][0] == position || SelcalFirstPositions[lead][1] == position;
        }
        result.append(first ? SelcalFirst[digit] : SelcalSecond[digit]);
    }
    return result;
}

// Reduces a connect target to the bare call: one leading ! or %, a prefix up to the first colon
// and whatever follows the call are removed. "%port:ABC/7 x" gives "ABC".
QByteArray ExtractConnectCall(const QByteArray& target)
{
    QByteArray text = TrimBlanks(target);
    if (text.startsWith('!'))
        text.remove(0, 1);
    else if (text.startsWith('%'))
        text.remove(0, 1);
    const qsizetype colon = text.indexOf(':');
    if (colon >= 0)
        text = text.mid(colon + 1);
    // Blanks after the marker or the colon must go first, since a leading blank would end the scan
    // below at once with an empty call.
    text = TrimBlanks(text);
    qsizetype end = 0;
    while (end < text.size() && !QByteArrayLiteral(" ,;/").contains(text.at(end)))
        ++end;
    return TrimBlanks(text.left(end));
}

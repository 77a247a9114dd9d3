/*
 * Checks the functions that build, cut out and decode the framed byte messages exchanged with a
 * KAM modem, using fixed byte strings and no port. The tests follow a message from escaping and
 * framing, through cutting it out of a receive buffer, to reading its content: free-byte reports,
 * link status and call signs. The last test covers the settings derived from the model name and
 * the transmit-level commands. TakeKamFrame consumes its buffer argument, so the steps of that
 * test depend on their order.
 */
#include "KAMFrames.h"

#include "Decoder.h"
#include "ModemRoutines.h"

#include <gtest/gtest.h>

namespace {

// Takes the size explicitly because a QByteArray made from a bare char pointer ends at the first
// NUL, which would cut "\xDB\x00" to one byte.
QByteArray Bytes(const char* text, int size)
{
    return QByteArray(text, size);
}

}  // namespace

TEST(KamFrames, EscapingEveryByteValue)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray escaped = KamEscape(all);
    EXPECT_EQ(escaped.size(), 258);
    EXPECT_EQ(escaped.count(KamFend), 0);
    // Bytes 0x00 to 0xBF pass unchanged, so the pair for 0xC0 starts at index 0xC0. That pair adds
    // one byte, which moves the pair for 0xDB to index 0xDB + 1.
    EXPECT_EQ(escaped.mid(0xC0, 2), "\xDB\xDC");
    EXPECT_EQ(escaped.mid(0xDB + 1, 2), "\xDB\xDD");
    EXPECT_EQ(KamUnescape(escaped), all);

    // The escape byte 0xDB must itself be escaped, or the plain bytes DB DC would read as an
    // escaped C0. They become DB DD DC, where the last DC is ordinary data. Without a DB in front,
    // DD DC goes through unchanged.
    struct Case {
        QByteArray plain;
        QByteArray wire;
    } cases[] = {
        {"\xC0", "\xDB\xDC"},
        {"\xDB", "\xDB\xDD"},
        {"\xDB\xDC", "\xDB\xDD\xDC"},
        {"\xC0\xDB", "\xDB\xDC\xDB\xDD"},
        {"\xDB\xC0", "\xDB\xDD\xDB\xDC"},
        {"\xDD\xDC", "\xDD\xDC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.toHex().constData());
        EXPECT_EQ(KamEscape(c.plain), c.wire);
        EXPECT_EQ(KamUnescape(c.wire), c.plain);
    }
}

TEST(KamFrames, FramesOnTheWire)
{
    // The literals are split because a hex escape takes in all hex digits that follow it: in
    // "\xC0C20" the command letter and both digits would become part of the escape.
    EXPECT_EQ(KamCommandFrame('2', '0', "XFLOW OFF"), "\xC0" "C20XFLOW OFF" "\xC0");
    EXPECT_EQ(KamCommandFrame('1', KamStreamLetter(1), "MY AA1"), "\xC0" "C1AMY AA1" "\xC0");
    EXPECT_EQ(KamDataFrame('2', '0', "a\xC0z"), "\xC0" "D20a\xDB\xDCz" "\xC0");
    // Stream 10 maps to J. The NUL needs no escape and must not end the payload: C0, D, 1, J, DB,
    // DD, 00, C0 are the 8 bytes given as size.
    EXPECT_EQ(KamDataFrame('1', KamStreamLetter(10), Bytes("\xDB\x00", 2)), Bytes("\xC0" "D1J\xDB\xDD\x00\xC0", 8));
    EXPECT_EQ(KamImmediateFrame('?'), "\xC0?\xC0");
    EXPECT_EQ(KamImmediateFrame(KamFlush), "\xC0\x18\xC0");
    EXPECT_EQ(KamBytes({KamFend, KamLeaveHost, KamFend}), "\xC0q\xC0");
}

TEST(KamFrames, CuttingFramesOutOfTheStream)
{
    // Bytes before the first FEND go with the frame; a run of FENDs is one start.
    QByteArray buffer = "junk\xC0\xC0\xC0" "D20hi\xDB\xDC" "\xC0" "\xC0S";
    TKamFrame frame;
    ASSERT_TRUE(TakeKamFrame(buffer, frame));
    // Raw has lost the junk and the extra FENDs but is still escaped, while Payload holds the
    // decoded C0.
    EXPECT_EQ(frame.Raw, "\xC0" "D20hi\xDB\xDC" "\xC0");
    EXPECT_EQ(frame.Type, 'D');
    EXPECT_EQ(frame.Channel, 0);
    EXPECT_EQ(frame.Payload, "hi\xC0");
    // Only the frame's own closing FEND is consumed; the next one has to stay because it opens the
    // following frame.
    EXPECT_EQ(buffer, "\xC0S");

    // Fewer than four bytes after the FEND, or no closing FEND: nothing happens.
    EXPECT_FALSE(TakeKamFrame(buffer, frame));
    // A failed attempt must leave the buffer as it was, so that bytes arriving later can complete
    // the same frame.
    buffer += "1B*** CONNECTED to K1ABC";
    EXPECT_FALSE(TakeKamFrame(buffer, frame));
    EXPECT_EQ(buffer, "\xC0S1B*** CONNECTED to K1ABC");
    buffer += "\xC0";
    ASSERT_TRUE(TakeKamFrame(buffer, frame));
    EXPECT_EQ(frame.Type, 'S');
    EXPECT_EQ(frame.Stream, 'B');
    EXPECT_EQ(frame.Channel, 2);
    EXPECT_EQ(frame.Payload, "*** CONNECTED to K1ABC");
    EXPECT_TRUE(buffer.isEmpty());

    // A link-status answer and an empty reply.
    buffer = Bytes("\xC0?2H\x02\x20\x00\xC0\xC0" "C20\xC0", 13);
    ASSERT_TRUE(TakeKamFrame(buffer, frame));
    EXPECT_EQ(frame.Type, '?');
    // Skipping the FEND, the type and the port digit leaves a letter and three bytes, the layout
    // DecodeKamLinkStatus is given below.
    EXPECT_EQ(frame.Raw.mid(3, 4), Bytes("H\x02\x20\x00", 4));
    // C20 and its closing FEND are exactly four bytes after the opening one, just enough for a
    // frame, so an empty payload is a valid result.
    ASSERT_TRUE(TakeKamFrame(buffer, frame));
    EXPECT_EQ(frame.Type, 'C');
    EXPECT_TRUE(frame.Payload.isEmpty());
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(KamFrames, FreeBytesReport)
{
    struct Case {
        QByteArray payload;
        bool packet;
        bool found;
        int value;
    } cases[] = {
        {"FREE BYTES 1500/3800", true, true, 1500},
        {"FREE BYTES 1500/3800", false, true, 3800},
        {"free bytes  2000\r\nSTREAM A", false, true, 2000},
        {"FREE BYTES 120,40", true, true, 120},
        {"FREE BYTES none", false, true, 0},
        {"FREE BYTES", true, true, 0},
        {"STATUS OK", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.constData());
        // Starting at -1 tells a payload that is no report, which leaves the output untouched,
        // from a report without a number, which sets 0.
        int value = -1;
        EXPECT_EQ(ParseKamFreeBytes(c.payload, c.packet, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(KamFrames, LinkStatusAnswers)
{
    // The new state depends on the phase and the state before it: phase 0 ends a connected link
    // but leaves a call in progress alone. In phase 2, bit 0x20 of f turns the direction from 2 to
    // 1. Only the low three bits of the phase count, so 8 + 2 acts as 2.
    struct Case {
        const char* name;
        char letter;
        int phase, f, g;
        int mode;
        quint8 linkState;
        bool freesig;
        quint8 submode, status, newState, direction;
    } cases[] = {
        {"pactor link up, sending", 'H', 2, 0x20, 0, dmPactor1, lsConnecting, false, lmPactor1, 0, lsConnected, 1},
        {"pactor link ends", 'I', 0, 0, 0, dmPactor1, lsConnected, false, lmPactor1, 1, lsIdle, 4},
        {"idle while calling", 'H', 0, 0, 0, dmPactor1, lsConnecting, false, lmPactor1, 1, lsConnecting, 4},
        {"idle while unproto", 'H', 0, 0, 0, dmPactor1, lsUnproto, false, lmPactor1, 1, lsUnproto, 4},
        {"link set-up from idle", 'D', 1, 0, 0, dmSitor, lsIdle, false, lmSitor, 2, lsLinkSetup, 2},
        {"link set-up while calling", 'D', 1, 0, 0, dmAmtor, lsConnecting, false, lmAmtor, 2, lsConnecting, 2},
        {"sitor idle with freesig", 'G', 0, 0, 0, dmSitor, lsIdle, true, lmSitor, 9, lsIdle, 4},
        {"sitor idle", 'G', 0, 0, 0, dmSitor, lsIdle, false, lmSitor, 8, lsIdle, 4},
        {"gtor disconnecting", 'J', 3, 0x01, 0, dmGTor, lsConnected, false, lmGTor, 4, lsDisconnecting, 2},
        {"flag bits 1 and 3 give 3", 'H', 2, 0x0A, 0x04, dmPactor1, lsConnected, false, lmPactor1, 3, lsConnected, 2},
        {"G bit 2 alone", 'H', 2, 0, 0x04, dmPactor1, lsConnected, false, lmPactor1, 7, lsConnected, 2},
        {"unproto phase", 'H', 6, 0, 0, dmPactor1, lsUnproto, false, lmUnproto, 0, lsUnproto, 1},
        {"unknown letter, phase bits above 7 ignored", 'Z', 8 + 2, 0, 0, dmPactor1, lsConnected, false, 0, 0,
         lsConnected, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Joined byte by byte because phase, f and g may be zero: the first row gives 48 02 20 00
        // in hex.
        const QByteArray bytes = QByteArray(1, c.letter) + char(c.phase) + char(c.f) + char(c.g);
        const TKamLinkStatus status = DecodeKamLinkStatus(bytes, c.mode, c.linkState, c.freesig);
        EXPECT_EQ(status.Submode, c.submode);
        EXPECT_EQ(status.StatusCode, c.status);
        EXPECT_EQ(status.LinkState, c.newState);
        EXPECT_EQ(status.Direction, c.direction);
    }
}

TEST(KamFrames, CallOfAConnectText)
{
    EXPECT_EQ(ConnectedCallOfText("*** CONNECTED to W1AW>"), "W1AW");
    EXPECT_EQ(ConnectedCallOfText("LINKED TO K1ABC via DIGI"), "K1ABC");
    EXPECT_EQ(ConnectedCallOfText("*** CONNECTED to  W2XY\r\n"), "W2XY");
    EXPECT_EQ(ConnectedCallOfText("*** CONNECTED"), "");
}

TEST(KamFrames, ModelsAndTransmitLevels)
{
    struct ModelCase {
        QByteArray type;
        char port;
        bool single, singleMonitor, shift, pmodePacket, hostSettings;
        TKamTxLevel level;
    } models[] = {
        {"KAM", '2', false, false, true, false, true, TKamTxLevel::None},
        {"KAM+", '2', false, false, true, false, true, TKamTxLevel::None},
        {"KAM-98", '1', true, true, false, true, true, TKamTxLevel::XMITLVL},
        {"KPC-3", '1', true, false, true, false, false, TKamTxLevel::XM},
        {"KAM-XL", '2', false, false, true, false, true, TKamTxLevel::XMITLVL},
        {"kam-98", '2', false, false, true, false, true, TKamTxLevel::None},  // the exact text decides
    };
    for (const ModelCase& c : models) {
        SCOPED_TRACE(c.type.constData());
        const TKamModel model = KamModelOf(c.type);
        EXPECT_EQ(model.CommandPort, c.port);
        EXPECT_EQ(model.SingleValues, c.single);
        EXPECT_EQ(model.SingleMonitor, c.singleMonitor);
        EXPECT_EQ(model.ShiftModem, c.shift);
        EXPECT_EQ(model.PmodePacket, c.pmodePacket);
        EXPECT_EQ(model.HostSettings, c.hostSettings);
        EXPECT_EQ(model.TxLevel, c.level);
    }

    // XM doubles levels up to 128 (100 gives 200) and rises more slowly above: 1000 gives only
    // 312. XMITLVL maps 4000 to 255 and stays there for 9000; 2000 gives 2000 * 255 / 4000 = 127.5
    // before rounding. An empty command means there is nothing to send.
    struct LevelCase {
        TKamTxLevel kind;
        int level;
        QByteArray command;
    } levels[] = {
        {TKamTxLevel::XM, 300, "XM 267"},       {TKamTxLevel::XM, 1000, "XM 312"},
        {TKamTxLevel::XM, 128, "XM 256"},       {TKamTxLevel::XM, 100, "XM 200"},
        {TKamTxLevel::XM, 20000, "XM 502"},     {TKamTxLevel::XMITLVL, 4000, "XMITLVL 255"},
        {TKamTxLevel::XMITLVL, 9000, "XMITLVL 255"}, {TKamTxLevel::XMITLVL, 2000, "XMITLVL 128"},  // 127.5 to even
        {TKamTxLevel::XMITLVL, 0, ""},          {TKamTxLevel::None, 300, ""},
    };
    for (const LevelCase& c : levels) {
        SCOPED_TRACE(c.command.constData());
        EXPECT_EQ(KamTxLevelCommand(c.kind, c.level), c.command);
    }
}

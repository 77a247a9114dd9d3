#include "PKBlocks.h"

#include "EmulatedPk.h"
#include "ModemRoutines.h"

#include <gtest/gtest.h>

TEST(PkBlocks, StuffingEveryByteValue)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray stuffed = PkStuff(all);
    EXPECT_EQ(stuffed.size(), 259);
    EXPECT_EQ(PkUnstuff(stuffed), all);

    struct Case {
        QByteArray plain;
        QByteArray stuffed;
    } cases[] = {
        {"\x01\x10\x17", "\x10\x01\x10\x10\x10\x17"},
        {"abc", "abc"},
        {"\x10", "\x10\x10"},
        {"\x03\x3F\x4F\x18", "\x03\x3F\x4F\x18"},  // nothing else is stuffed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.toHex().constData());
        EXPECT_EQ(PkStuff(c.plain), c.stuffed);
        EXPECT_EQ(PkUnstuff(c.stuffed), c.plain);
    }
}

TEST(PkBlocks, BlocksOnTheWire)
{
    EXPECT_EQ(PkBlock(PkCommandCtl, "PA"), "\x01OPA\x17");
    EXPECT_EQ(PkBlock(PkDataCtl, "\x01\x10\x17"), "\x01\x20\x10\x01\x10\x10\x10\x17\x17");
    EXPECT_EQ(PkChangeoverBlock(), "\x01\x20\x1A\x17");
    EXPECT_EQ(PkLeaveHostBlock(), "\x01OHON\x17");
    struct Case {
        int channel;
        char command, data;
    } channels[] = {{1, 0x40, 0x20}, {2, 0x41, 0x21}, {10, 0x49, 0x29}, {0, 0x40, 0x20}, {11, 0x40, 0x20}};
    for (const Case& c : channels) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(PkChannelCtl(PkChannelCommandCtl, c.channel), c.command);
        EXPECT_EQ(PkChannelCtl(PkDataCtl, c.channel), c.data);
    }
    EXPECT_EQ(PkLogForm("\x01O\x10\x17Z\x03?", 20), "[SOH ][cmdCTL ][DLE ][ETB ][5A][CMD ][dataCTL ]");
    EXPECT_EQ(PkLogForm("\x01O", 1), "[SOH ]...");
}

TEST(PkBlocks, CuttingBlocksOutOfTheStream)
{
    QByteArray buffer, block, discarded;

    // A stuffed ETB does not end a block; bytes before the SOH are handed back.
    buffer = "ab\x01\x30x\x10\x17y\x17\x01\x4F";
    ASSERT_TRUE(TakePkBlock(buffer, block, discarded));
    EXPECT_EQ(discarded, "ab");
    EXPECT_EQ(block, "\x01\x30x\x17y\x17");
    EXPECT_EQ(buffer, "\x01\x4F");

    // Too short or no ETB yet: the bytes stay.
    EXPECT_FALSE(TakePkBlock(buffer, block, discarded));
    EXPECT_TRUE(discarded.isEmpty());
    buffer += "ZF12";
    EXPECT_FALSE(TakePkBlock(buffer, block, discarded));
    buffer += "\x10";  // a DLE at the very end: the next byte is still to come
    buffer += "\x17";
    EXPECT_FALSE(TakePkBlock(buffer, block, discarded));
    buffer += "\x17";
    ASSERT_TRUE(TakePkBlock(buffer, block, discarded));
    EXPECT_EQ(block, "\x01\x4FZF12\x17\x17");
    EXPECT_TRUE(buffer.isEmpty());

    // A plain SOH inside a block starts it again.
    buffer = "\x01\x30lost\x01\x31kept\x17";
    ASSERT_TRUE(TakePkBlock(buffer, block, discarded));
    EXPECT_EQ(block, "\x01\x31kept\x17");
    EXPECT_TRUE(discarded.isEmpty());

    // Bytes without any SOH are given up at once.
    buffer = "noise";
    EXPECT_FALSE(TakePkBlock(buffer, block, discarded));
    EXPECT_EQ(discarded, "noise");
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(PkBlocks, CallOfAConnectMessage)
{
    EXPECT_EQ(ConnectedCallOfText("*** CONNECTED to W1AW>"), "W1AW");
    EXPECT_EQ(ConnectedCallOfText("LINKED TO K1ABC\r\n"), "K1ABC");
    EXPECT_EQ(ConnectedCallOfText("*** CONNECTED"), "");
}

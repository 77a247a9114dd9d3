/*
 * Checks the helpers behind a dumb terminal: how bytes are shown, which host reset bytes a modem
 * name and number give, and when typed keys are sent.
 */
#include "DumbTerminal.h"

#include <gtest/gtest.h>

TEST(DumbTerminalRules, DisplayResetAndTyping)
{
    EXPECT_EQ(DumbTerminalDisplayText(QByteArray("ok\r\n\x07\xFF", 6)), "ok\r\n[07][FF]");
    EXPECT_EQ(DumbTerminalHostReset("ptc-iiusb", 1), QByteArray("\xAA\xAA\x1F\x01\x05\x4A\x48\x4F\x53\x54\x30\x47\x54", 13));
    EXPECT_EQ(DumbTerminalHostReset("PTC-II", 2), QByteArray("\xAA\xAA\x1F\xC1\x05\x4A\x48\x4F\x53\x54\x30\x54\xFA", 13));
    EXPECT_EQ(DumbTerminalHostReset("KAM-XL", 1), QByteArray("\xC0q\xC0", 3));
    EXPECT_EQ(DumbTerminalHostReset("PK-232", 1), QByteArray("\x17\x01OHON\x17", 7));
    EXPECT_TRUE(DumbTerminalHostReset("AGW-PE", 1).isEmpty());
    EXPECT_TRUE(DumbTerminalNeedsEscAfterReset("DR-7800"));

    QByteArray buffer;
    QByteArray sent;
    // Each call's result is closed with '|', so three empty results show that abc waited in the
    // buffer until the carriage return.
    for (char key : QByteArray("abc\r"))
        sent += DumbTerminalTypedKey(buffer, key, true) + '|';
    EXPECT_EQ(sent, "|||abc\r|");  // one write on UDP
    EXPECT_EQ(DumbTerminalTypedKey(buffer, 'x', false), "x");
}

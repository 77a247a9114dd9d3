/*
 * Checks the conversion between single bytes and Unicode text both ways, so that the 256 byte
 * values survive a round trip and a character without a byte becomes a question mark.
 */
#include "Codepage.h"

#include <gtest/gtest.h>

TEST(Codepage, AllBytesRoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = AnsiToUnicode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(UnicodeToAnsi(text), all);
}

TEST(Codepage, KnownCharacters)
{
    struct Case { unsigned char byte; char16_t ch; };
    // Bytes 0x80, 0x93 and 0x94 map elsewhere, while 0x81 keeps its own number as a control
    // character.
    const Case cases[] = {
        {0x41, u'A'}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
        {0x90, 0x0090}, {0x93, 0x201C}, {0x94, 0x201D}, {0x9D, 0x009D}, {0xA6, 0x00A6},
        {0xB0, 0x00B0}, {0xB6, 0x00B6}, {0xFF, 0x00FF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        const QByteArray one(1, static_cast<char>(c.byte));
        EXPECT_EQ(AnsiToUnicode(one), QString(QChar(c.ch)));
        EXPECT_EQ(UnicodeToAnsi(QString(QChar(c.ch))), one);
    }
    EXPECT_EQ(UnicodeToAnsi(QString(QChar(0x4E2D))), QByteArray("?"));
}

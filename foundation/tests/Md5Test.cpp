/*
 * Checks MD5 digests, keyed HMAC-MD5 values and a login made of a random challenge and a response
 * computed from it. Digests and responses are compared with tables of known answers. The challenge
 * is random, so its form and spread are checked over many draws instead.
 */
#include "Md5.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(Md5Hash, Rfc1321Vectors)
{
    // Each text is checked in two forms, as lower-case hex and as the 16 raw bytes.
    const struct { QByteArray text; const char* hex; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(MD5Hex(c.text), QByteArray(c.hex));
        EXPECT_EQ(MD5Digest(c.text), QByteArray::fromHex(c.hex));
    }
}

TEST(Md5Hash, HmacRfc2202AndLongKeysCut)
{
    // The last key has 65 bytes, 00 to 40 hex, one more than the block of 64, so just its final
    // byte is cut. Hashing the long keys first, as standard HMAC does, would give other values and
    // break these cases.
    const struct { QByteArray key; QByteArray message; const char* hex; } cases[] = {
        {QByteArray(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {QByteArray(16, '\xaa'), QByteArray(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {QByteArray(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        // 80-byte keys: cut to 64 bytes (Python: hmac.new(key[:64], msg, 'md5')), not hashed.
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "cfa7cadd3e5538d2567116f061e0c424"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "01b959136a52436c6ead838003a7ec95"},
        {QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                             "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40"),
         "what do ya want for nothing?", "1febc4e155fc69ff7ca35fcbed89172c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        SCOPED_TRACE(c.message.constData());
        // The message comes first and the key second. Both are byte arrays, so swapped arguments
        // would still compile.
        EXPECT_EQ(HMACMD5Hex(c.message, c.key), QByteArray(c.hex));
    }
}

TEST(Md5Login, ResponseTable)
{
    // Values from Python: str(int.from_bytes(md5(a+b+c)[:4], 'little') & 0x3FFFFFFF)[-8:]
    const struct { QByteArray a, b, c, response; } cases[] = {
        {"12345678", "secret", "", "45115932"},
        {"87654321", "PassWord", "CMS", "90020413"},
        {"00000001", "x", QByteArray::fromHex("00ff10"), "39389973"},
        {"55550000", "\xe9t\xe9", "fixed", "38597407"},
        {"00000058", "pw", "", "725569"},  // under 8 digits: not padded
        {"", "pw", "x", ""},
        {"12345678", "", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.constData());
        EXPECT_EQ(MakeLoginResponse(c.a, c.b, c.c), c.response);
    }
}

TEST(Md5Login, ChallengeIsEightRandomDigits)
{
    QSet<QByteArray> seen;
    bool leadingZero = false;
    for (int i = 0; i < 300; ++i) {
        const QByteArray challenge = MakeLoginChallenge();
        // Small numbers must keep their leading zeros: 1234 has to come out as 00001234.
        ASSERT_EQ(challenge.size(), 8) << challenge.constData();
        for (const char c : challenge)
            ASSERT_TRUE(c >= '0' && c <= '9') << challenge.constData();
        leadingZero = leadingZero || challenge.startsWith('0');
        seen.insert(challenge);
    }
    // A few repeats are allowed because the draws are random. With 100 million possible values,
    // even one repeat in 300 draws has a chance of about 0.05 percent.
    EXPECT_GE(seen.size(), 295);  // not derived from the clock
    EXPECT_TRUE(leadingZero);      // 1 in 10 starts with 0; missing all 300 is ~1e-14
}

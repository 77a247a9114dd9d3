/*
 * Checks the host mode framing in both directions: building and stuffing outgoing frames, and
 * cutting replies out of a byte stream. A frame is channel, code, length byte and content,
 * followed by its CRC; all of this is stuffed and put behind a bare AA AA header. The reader
 * collects bytes through Append, and Step then looks for a reply on the expected channel. Expected
 * bytes are written out as hex where the exact wire form matters, and otherwise checked by
 * un-stuffing and the CRC residue.
 */
#include "PTC2HostFrames.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray AllBytes()
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    return all;
}

// A reply on the wire: header, stuffed frame and CRC.
QByteArray WireReply(const QByteArray& frame)
{
    // The CRC is taken over the unstuffed frame and sent low byte first. Stuffing comes afterwards
    // and covers the CRC too, while the header stays outside it, or its AA bytes would no longer
    // mark a start.
    const quint16 crc = PtcCrc16(frame);
    return QByteArrayLiteral("\xAA\xAA") + PtcStuff(frame + char(crc & 0xFF) + char(crc >> 8));
}

}  // namespace

TEST(Ptc2Frames, CrcKnownAnswers)
{
    // 0x906E is the published check value of CRC-16/X-25 for this string.
    EXPECT_EQ(PtcCrc16(QByteArrayLiteral("123456789")), 0x906E);
    const QByteArray poll = Hex("ffc10047");
    const quint16 crc = PtcCrc16(poll);
    EXPECT_EQ(crc, 0x5FF1);
    EXPECT_TRUE(PtcCrcResidueOk(poll + char(crc & 0xFF) + char(crc >> 8)));
    // One flipped bit in the high CRC byte must be enough to fail the residue test.
    EXPECT_FALSE(PtcCrcResidueOk(poll + char(crc & 0xFF) + char((crc >> 8) ^ 1)));
    EXPECT_FALSE(PtcCrcResidueOk(QByteArray()));
}

TEST(Ptc2Frames, EncodeTable)
{
    // An empty wire means that no exact bytes are compared. With restart and toggle both set, code
    // 01 goes out as C1; with both clear it stays 01. In the fourth row the CRC is AA42, sent as
    // 42 AA, and the AA gains a 00 after it.
    struct Case {
        const char* name;
        QByteArray unframed;
        bool restart, toggle;
        QByteArray wire;
    };
    const Case cases[] = {
        {"G poll after restart", MakePtcCommand(255, "G"), true, true, Hex("aaaaffc1004" "7f15f")},
        {"JHOST0 after restart", MakePtcCommand(31, "JHOST0"), true, true,
         Hex("aaaa1fc105") + QByteArrayLiteral("JHOST0") + Hex("54fa")},
        {"second frame has no bits", MakePtcCommand(255, "G"), false, false, Hex("aaaaff0100476b55")},
        {"CRC high byte AA is stuffed", MakePtcData(5, Hex("a9")), false, false, Hex("aaaa050000a942aa00")},
        {"info AA is stuffed", MakePtcData(5, Hex("aa")), false, false, QByteArray()},
        {"one byte passes unchanged", QByteArrayLiteral("x"), true, true, QByteArrayLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray wire = EncodePtcFrame(c.unframed, c.restart, c.toggle);
        if (!c.wire.isEmpty()) {
            EXPECT_EQ(wire.toHex(), c.wire.toHex());
        }
        // A single byte is sent bare, without header or CRC, so there is nothing to un-stuff.
        if (c.unframed.size() > 1) {
            // Whatever the frame, the body un-stuffs to the frame and its CRC.
            const QByteArray body = PtcUnstuff(wire.mid(2));
            EXPECT_TRUE(PtcCrcResidueOk(body));
            // Skips channel, code and length in front and the two CRC bytes at the end. The code
            // byte is left out because the flags may have changed it.
            EXPECT_EQ(body.mid(3, body.size() - 5), c.unframed.mid(3));
        }
    }
    // Offset 5 is past the two header bytes and the three bytes of channel, code and length, so it
    // is where the content starts.
    EXPECT_EQ(EncodePtcFrame(MakePtcData(5, Hex("aa")), false, false).mid(5, 2).toHex(), QByteArray("aa00"));
    EXPECT_TRUE(MakePtcCommand(3, QByteArray()).isEmpty());
    // The length byte holds the count less one, so 256 bytes is the most a frame carries; of 300
    // bytes the rest is cut off.
    EXPECT_EQ(MakePtcData(3, QByteArray(300, 'x')).size(), 3 + 256);
}

TEST(Ptc2Frames, EveryByteValueThroughStuffingAndReader)
{
    const QByteArray info = AllBytes();
    const QByteArray wire = EncodePtcFrame(MakePtcData(7, info), false, true);
    // After the header no 0xAA stands without its 0x00.
    const QByteArray body = wire.mid(2);
    for (int i = 0; i < body.size(); ++i)
        if (quint8(body.at(i)) == 0xAA) {
            ASSERT_LT(i + 1, body.size());
            EXPECT_EQ(body.at(i + 1), '\0');
            ++i;
        }
    // AA occurs once among the 256 values, so stuffing adds exactly one byte.
    EXPECT_EQ(PtcStuff(info).size(), 257);
    EXPECT_EQ(PtcUnstuff(PtcStuff(info)), info);

    // The same bytes as a reply (code 7), fed to the reader one byte at a time.
    const QByteArray reply = QByteArray(1, char(7)) + char(7) + char(255) + info;
    const QByteArray stream = WireReply(reply);
    TPtcReplyReader reader;
    TPtcReplyReader::Result result = TPtcReplyReader::Result::NeedMore;
    // Step must ask for more at each byte before the last, including between an AA and its 00, and
    // deliver the frame with the final CRC byte.
    for (int i = 0; i < stream.size(); ++i) {
        reader.Append(stream.mid(i, 1));
        result = reader.Step(7, false);
        if (i + 1 < stream.size()) {
            ASSERT_EQ(result, TPtcReplyReader::Result::NeedMore) << "at byte " << i;
        }
    }
    ASSERT_EQ(result, TPtcReplyReader::Result::Frame);
    EXPECT_TRUE(PtcCrcResidueOk(reader.Frame()));
    EXPECT_EQ(reader.Frame().mid(3, 256), info);
    EXPECT_TRUE(reader.IsEmpty());
}

TEST(Ptc2Frames, ReaderTable)
{
    using R = TPtcReplyReader::Result;
    const QByteArray ok = WireReply(Hex("1f0700") + "x");
    const QByteArray text = WireReply(Hex("1f01") + "OK" + Hex("00"));
    // channel and extension are what Step is told to expect; tossed counts the bytes dropped
    // before the header.
    struct Case {
        const char* name;
        QByteArray input;
        int channel;
        bool extension;
        R result;
        QByteArray frameStart;  // expected start of the frame (without CRC)
        int tossed;
    };
    // AA AA AA 55 is a NAK, while a third AA before a normal reply is harmless. Both 1f1605 rows
    // have length byte 5: with the extension on, the count is 256 + 5 + 1 = 262, with it off 5 + 1
    // = 6. Code 0 is complete after two bytes, and text must reach its NUL within
    // PtcMaxTextLength.
    const Case cases[] = {
        {"data reply", ok, 31, false, R::Frame, Hex("1f0700") + "x", 0},
        {"text reply to its NUL", text, 31, false, R::Frame, Hex("1f01") + "OK" + Hex("00"), 0},
        {"noise before header", QByteArrayLiteral("zz\x01") + ok, 31, false, R::Frame, Hex("1f0700") + "x", 3},
        {"extra header byte", QByteArrayLiteral("\xAA") + ok, 31, false, R::Frame, Hex("1f0700") + "x", 0},
        {"NAK", Hex("aaaaaa55"), 31, false, R::Nak, QByteArray(), 0},
        {"other channel", ok, 30, false, R::Mismatch, QByteArray(), 0},
        {"code 9", WireReply(Hex("1f0900") + "x"), 31, false, R::Mismatch, QByteArray(), 0},
        {"short code 0", WireReply(Hex("1f00")), 31, false, R::Frame, Hex("1f00"), 0},
        {"length extension", WireReply(Hex("1f1605") + QByteArray(262, 'a')), 31, true, R::Frame,
         Hex("1f1605") + QByteArray(262, 'a'), 0},
        {"same bytes without extension", WireReply(Hex("1f1605") + QByteArray(6, 'a')), 31, false, R::Frame,
         Hex("1f1605") + QByteArray(6, 'a'), 0},
        {"text without end", Hex("aaaa1f01") + QByteArray(PtcMaxTextLength + 1, 'a'), 31, false, R::Overlong,
         QByteArray(), 0},
        {"incomplete", ok.left(ok.size() - 1), 31, false, R::NeedMore, QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPtcReplyReader reader;
        reader.Append(c.input);
        const R result = reader.Step(c.channel, c.extension);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(reader.Tossed().size()), c.tossed);
        if (result == R::Frame) {
            EXPECT_TRUE(PtcCrcResidueOk(reader.Frame()));
            // The last two bytes are the CRC, which frameStart does not contain.
            EXPECT_EQ(reader.Frame().left(reader.Frame().size() - 2).toHex(), c.frameStart.toHex());
        }
    }
}

TEST(Ptc2Frames, NoiseWithoutHeaderIsNotKept)
{
    TPtcReplyReader reader;
    reader.Append(QByteArray(5000, 'n') + char(0xAA));
    EXPECT_EQ(reader.Step(31, false), TPtcReplyReader::Result::NeedMore);
    // The 5000 noise bytes are given up at once, so the buffer cannot grow on a noisy line, but
    // the trailing AA is held back.
    EXPECT_EQ(reader.Tossed().size(), 5000);
    // The kept 0xAA can still begin the next header.
    reader.Append(WireReply(Hex("1f0700") + "x").mid(1));
    EXPECT_EQ(reader.Step(31, false), TPtcReplyReader::Result::Frame);
}

/*
 * Serial settings are tested as text, as termios flags and on an open device. The conversions are
 * checked by going there and back, so a field lost on either way shows up as a difference. The
 * device tests use a linked pair of terminals, where bytes written at one end are read at the
 * other, and are skipped when the pair cannot be made. Line error counts come from a class in the
 * test, which lets it raise them at will.
 */
#include "SerialDevice.h"
#include "PortsTestSupport.h"

#include <gtest/gtest.h>

#include <termios.h>

TEST(SerialDeviceSettings, ParseTable)
{
    struct TCase
    {
        const char* Text;
        qint32 Baud;
        char Parity;
        int Data;
        // Stop bits are counted double, so that 1.5 is the whole number 3.
        int Stop2;
        bool Xon;
        bool Rts;
    };
    // Blanks and lower case are accepted, and fields left out take N, 8 and 1, as "38400" shows.
    // The optional fifth field picks flow control: x for XON/XOFF, P for RTS/CTS.
    const TCase valid[] = {
        {"57600,N,8,1", 57600, 'N', 8, 2, false, false},
        {"2400,n,8,1", 2400, 'N', 8, 2, false, false},
        {" 9600 , e , 7 , 2 ", 9600, 'E', 7, 4, false, false},
        {"4800,O,8,1", 4800, 'O', 8, 2, false, false},
        {"1200,M,7,1", 1200, 'M', 7, 2, false, false},
        {"300,S,6,2", 300, 'S', 6, 4, false, false},
        {"110,N,5,1.5", 110, 'N', 5, 3, false, false},
        {"115200,N,8,1,x", 115200, 'N', 8, 2, true, false},
        {"19200,N,8,1,P", 19200, 'N', 8, 2, false, true},
        {"38400", 38400, 'N', 8, 2, false, false},
    };
    for (const TCase& item : valid) {
        SCOPED_TRACE(item.Text);
        TSerialSettings settings;
        QByteArray error;
        ASSERT_TRUE(ParseSerialSettings(item.Text, settings, error)) << error.constData();
        EXPECT_EQ(settings.BaudRate, item.Baud);
        EXPECT_EQ(settings.Parity, item.Parity);
        EXPECT_EQ(settings.DataBits, item.Data);
        EXPECT_EQ(settings.StopBitsTimes2, item.Stop2);
        EXPECT_EQ(settings.XonXoff, item.Xon);
        EXPECT_EQ(settings.RtsCts, item.Rts);
        // Writing the settings out and parsing them again must give an equal value, flow control
        // included.
        TSerialSettings again;
        ASSERT_TRUE(ParseSerialSettings(SerialSettingsText(settings), again, error));
        EXPECT_EQ(again, settings);
    }

    // Some rows are wrong only as a combination: 1.5 stop bits are refused with 8 data bits, and 2
    // with 5 data bits. 12345 is a proper number but not an accepted speed, and "9600,N,8,1,x,1"
    // has one field too many.
    const char* invalid[] = {"", "fast,N,8,1", "9600,X,8,1", "9600,N,9,1", "9600,N,4,1", "9600,N,8,3",
                             "9600,N,8,1.5", "9600,N,5,2", "9600,N,8,1,z", "9600,N,8,1,x,1", "12345,N,8,1", "-9600"};
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        TSerialSettings settings;
        QByteArray error;
        EXPECT_FALSE(ParseSerialSettings(text, settings, error));
        EXPECT_TRUE(error.startsWith("invalid serial settings")) << error.constData();
    }
}

TEST(SerialDeviceSettings, TermiosRoundTripIsRaw)
{
    for (const char parity : {'N', 'E', 'O', 'M', 'S'}) {
        for (int data = 5; data <= 8; ++data) {
            for (const int stop : {2, 3, 4}) {
                // Keeps the valid pairs only: 5 data bits go with 1 or 1.5 stop bits, 6 to 8 with
                // 1 or 2. For example, stop 4 with data 5 is skipped, while stop 3 with data 5
                // stays. termios has a single flag for more than one stop bit, so the way back has
                // to tell 1.5 from 2 by the data size.
                if ((stop == 3) != (data == 5) && stop != 2)
                    continue;
                TSerialSettings settings;
                settings.BaudRate = 9600;
                settings.Parity = parity;
                settings.DataBits = data;
                settings.StopBitsTimes2 = stop;
                // Tying flow control to the data size covers each kind switched on and off without
                // two more loops; the two are never on together here.
                settings.XonXoff = data == 7;
                settings.RtsCts = data == 6;
                SCOPED_TRACE(SerialSettingsText(settings).constData());
                termios tty{};
                // Start from a cooked terminal: everything must be switched off.
                tty.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
                tty.c_iflag = ICRNL | IXANY | ISTRIP;
                tty.c_oflag = OPOST | ONLCR;
                QByteArray error;
                ASSERT_TRUE(SerialSettingsToTermios(settings, tty, error));
                EXPECT_TRUE(TermiosIsRaw(tty));
                // IXON is the one input flag that may stay on in a raw terminal, and it has to
                // follow the setting.
                EXPECT_EQ((tty.c_iflag & IXON) != 0, settings.XonXoff);
                TSerialSettings back;
                ASSERT_TRUE(SerialSettingsFromTermios(tty, back, error));
                EXPECT_EQ(back, settings);
            }
        }
    }
}

// A serial device that kept another speed or frame than asked (tcsetattr takes any part of a
// setting) is refused with both; one that kept them all is not.
TEST(SerialDeviceSettings, FrameHeldComparesSpeedAndFrame)
{
    TSerialSettings wanted;
    wanted.BaudRate = 4800;
    wanted.Parity = 'E';
    wanted.DataBits = 7;
    wanted.StopBitsTimes2 = 2;
    wanted.RtsCts = true;
    QByteArray error;
    TSerialSettings held = wanted;
    held.RtsCts = false;  // flow control is not compared
    EXPECT_TRUE(SerialFrameHeld(wanted, held, error));
    held.Parity = 'N';
    held.DataBits = 8;
    EXPECT_FALSE(SerialFrameHeld(wanted, held, error));
    // The message names the wanted settings first, then those the device kept. RTS/CTS is on in
    // the wanted ones, yet the text has no fifth field, as only speed and frame are compared.
    EXPECT_EQ(error, "the device does not support 4800,E,7,1 (it set 4800,N,8,1)");
    // Starting again from the wanted settings leaves the speed as the only difference; the same is
    // done below for the stop bits.
    held = wanted;
    held.BaudRate = 9600;
    EXPECT_FALSE(SerialFrameHeld(wanted, held, error));
    held = wanted;
    held.StopBitsTimes2 = 4;
    EXPECT_FALSE(SerialFrameHeld(wanted, held, error));
}

class SerialDevicePty : public ::testing::Test
{
protected:
    // A skip in SetUp also keeps the test body from running, so the tests may rely on the pair
    // being there.
    void SetUp() override
    {
        if (!pair_.Ok())
            GTEST_SKIP() << "socat is not available";
    }
    TPtyPair pair_;
};

TEST_F(SerialDevicePty, AllBytesBothWaysAndReadBack)
{
    TSerialDevice a, b;
    ASSERT_EQ(a.Open(pair_.A()), SerialOpenOk);
    ASSERT_EQ(b.Open(pair_.B()), SerialOpenOk);
    TSerialSettings settings;
    QByteArray error;
    ASSERT_TRUE(ParseSerialSettings("115200,N,8,2", settings, error));
    ASSERT_TRUE(a.Apply(settings, error)) << error.constData();
    ASSERT_TRUE(b.Apply(settings, error)) << error.constData();

    TSerialSettings back;
    ASSERT_TRUE(a.ReadBack(back, error)) << error.constData();
    EXPECT_EQ(back, settings);
    termios tty{};
    ASSERT_EQ(tcgetattr(a.Handle(), &tty), 0);
    EXPECT_TRUE(TermiosIsRaw(tty));

    const QByteArray all = AllByteValues();
    // Writes the whole block at one end and gathers it at the other. A read without time-outs may
    // return just a part, so it is repeated through ReadUntil for the full size. A terminal that
    // is not raw would act on some control bytes or change them, and the blocks would differ.
    auto pass = [&](TSerialDevice& from, TSerialDevice& to) {
        EXPECT_TRUE(from.Write(all, error)) << error.constData();
        return ReadUntil(all.size(), [&] {
            QByteArray data;
            to.Read(512, 0, 0, data, error);
            return data;
        });
    };
    EXPECT_EQ(pass(a, b), all);
    EXPECT_EQ(pass(b, a), all);

    // With time-outs a read waits for what is on the way and stops at the gap after it.
    EXPECT_TRUE(b.Write("abc", error));
    QByteArray data;
    // Up to 10 bytes are asked for and 3 come: a short read is a success, not an error.
    EXPECT_TRUE(a.Read(10, 2000, 50, data, error));
    EXPECT_EQ(data, QByteArray("abc"));
}

TEST_F(SerialDevicePty, ExclusiveOpenAndErrors)
{
    TSerialDevice first, second;
    ASSERT_EQ(first.Open(pair_.A()), SerialOpenOk);
    EXPECT_EQ(second.Open(pair_.A()), SerialErrorInUse);
    // Closing must give up the exclusive hold, or the next open of the same end would fail too.
    first.Close();
    EXPECT_EQ(second.Open(pair_.A()), SerialOpenOk);

    EXPECT_EQ(first.Open(pair_.Folder() + "/missing"), SerialErrorNotFound);
    // Not a terminal: refused before anything is written to it.
    QFile plain(QString::fromUtf8(pair_.Folder() + "/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // An errno without a code of its own is added to SerialErrorSystemBase, so the cause can still
    // be told. The refused open must leave the device closed.
    EXPECT_EQ(first.Open(pair_.Folder() + "/plain"), SerialErrorSystemBase + ENOTTY);
    EXPECT_FALSE(first.IsOpen());

    EXPECT_EQ(SerialErrorFromErrno(EACCES), SerialErrorPermission);
    EXPECT_EQ(SerialErrorFromErrno(EBUSY), SerialErrorInUse);
    EXPECT_EQ(SerialErrorFromErrno(ENXIO), SerialErrorNotFound);
    EXPECT_EQ(SerialErrorFromErrno(EIO), SerialErrorSystemBase + EIO);
}

namespace {
// Only the error counts are answered; the line calls report failure. Counts is public so that a
// test can change it between two calls.
class TCountingLines : public TSerialLines
{
public:
    TSerialErrorCounts Counts;
    bool SetDtr(int, bool) override { return false; }
    bool SetRts(int, bool) override { return false; }
    bool GetModemLines(int, int&) override { return false; }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = Counts;
        return true;
    }
};
}  // namespace

TEST_F(SerialDevicePty, LineErrorsBecomeCommBits)
{
    TSerialDevice device;
    ASSERT_EQ(device.Open(pair_.A()), SerialOpenOk);
    // The test keeps its own shared pointer, so it can go on changing the counts the device reads.
    auto lines = std::make_shared<TCountingLines>();
    lines->Counts.Frame = 7;  // counted before: not an error of ours
    device.SetLines(lines);
    EXPECT_EQ(device.TakeLineErrors(), 0u);
    // Each call reports what has grown since the one before: Frame goes from 7 to 8 and Overrun
    // from 0 to 1, which gives two bits. The repeat without a change gives 0.
    lines->Counts.Frame = 8;
    lines->Counts.Overrun = 1;
    EXPECT_EQ(device.TakeLineErrors(), CeFrame | CeOverrun);
    EXPECT_EQ(device.TakeLineErrors(), 0u);
    // The size of the step does not matter: Parity grows by 2 and still gives one bit. Frame stays
    // at 8, so its bit does not come back.
    lines->Counts.Parity = 2;
    lines->Counts.BufferOverrun = 1;
    lines->Counts.Break = 1;
    EXPECT_EQ(device.TakeLineErrors(), CeRxParity | CeRxOver | CeBreak);
}

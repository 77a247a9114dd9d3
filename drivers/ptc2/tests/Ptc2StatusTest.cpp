/*
 * Checks how the driver turns modem status bytes and link texts into link state, and which command
 * lines it sends to set up a mode. The decode tests need no serial traffic: they preset public
 * fields, call the decoder directly or fill the status and terminal queues before ProcessInput,
 * then read the resulting state and the queued host commands. The mode tests run Initialize
 * against a fake serial stream that answers a carriage return with a prompt and records the lines
 * it got. Expected command lists are compared in order, so a change in the set-up sequence shows
 * up here even when the final mode is right.
 */
#include "PTC2Driver.h"
#include "PTC2Modes.h"

#include "PTC2HostFrames.h"
#include "ProgramClock.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

namespace {

// A modem in TERM 4 that answers every command line with an empty reply and its prompt, and
// records the lines and raw bytes it was sent and the descriptions it was opened with.
class TRecordingPtc : public TPTC2Stream
{
public:
    // Accepts any description and stores it, so a test can read the port speed of a reopening from
    // the last entry of Opens().
    bool Open(const QByteArray& description, int, int, quint8) override
    {
        QMutexLocker locker(&lock_);
        opens_ << description;
        return open_ = true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    QByteArray ErrorText() override { return {}; }
    // The swap empties out_ under the lock, so a reply is delivered once and nothing that Write
    // adds in between is lost.
    QByteArray ReadAll() override
    {
        QMutexLocker locker(&lock_);
        QByteArray out;
        out.swap(out_);
        return out;
    }
    // Works byte by byte because a command may arrive in pieces: characters collect in in_ across
    // calls until a carriage return completes the line. "TR 0\r" stores "TR 0" and queues one
    // prompt; without that prompt the driver would find no answer to its command.
    void Write(const QByteArray& data) override
    {
        QMutexLocker locker(&lock_);
        for (char c : data) {
            if (c == '\x1E' || c == '\x1B')
                continue;  // keep-alive and prompt requests
            // Recorded at once as a line of its own, with no carriage return and no prompt in
            // reply. The fixed-speed CW case expects it between two ordinary commands.
            if (c == '\x06') {
                lines_ << QByteArrayLiteral("^F");
                continue;
            }
            if (c != '\r') {
                in_.append(c);
                continue;
            }
            lines_ << in_;
            in_.clear();
            // The literal is split because a hex escape takes as many hex digits as follow:
            // "\x04cmd" would start with the single character 0x4C instead of 0x04 and "c".
            out_ += QByteArrayLiteral("\x01\x04" "cmd: \x01");
        }
    }
    void SetDTR(bool) override {}
    quint8 ModemLines() override { return 0x15; }
    QByteArray Name() override { return QByteArrayLiteral("COM9"); }

    // Returns a copy made under the lock, so a test can compare it without holding up the writer.
    QByteArrayList Lines()
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    QByteArrayList Opens()
    {
        QMutexLocker locker(&lock_);
        return opens_;
    }
    // Drops only the completed lines. The recorded openings and a line still being collected stay.
    void Forget()
    {
        QMutexLocker locker(&lock_);
        lines_.clear();
    }

private:
    QMutex lock_;
    bool open_ = false;
    // in_ holds the characters since the last carriage return, out_ the prompts that ReadAll has
    // not yet taken.
    QByteArray in_, out_;
    QByteArrayList lines_, opens_;
};

// TDateTime counts in days, so a second is 1/86400 of the unit.
constexpr TDateTime kSecond = 1.0 / 86400;

// A driver that has passed its terminal initialisation (at the prompt, terminal mode).
std::unique_ptr<TPTC2Control> ReadyDriver(TRecordingPtc& modem, const QByteArray& port = "COM9:38400")
{
    // Declare the modem before the driver in a test: the driver works on it by reference, and
    // locals are destroyed in reverse order.
    auto driver = std::make_unique<TPTC2Control>(QByteArrayLiteral("PTC-IIusb"), modem);
    EXPECT_TRUE(driver->OpenPort(port, 0, 0, 0));
    // Set by hand so that Initialize goes straight to the commands of the mode. Otherwise the
    // terminal initialisation would run first and its lines would end up in the recorded list.
    driver->Initialized = true;
    driver->PromptSeen = true;
    driver->Mode = dmNone;
    driver->CommandTimeout = 2 * kSecond;
    driver->MyCall = QByteArrayLiteral("DL1ABC");
    // The tones in the mode tests follow from these two values: 1500 with a 200 Hz shift and radio
    // mode 3 gives mark 1400 and space 1600.
    driver->CenterTone = 1500;
    driver->RadioMode = 3;
    return driver;
}

// Reading takes the items out of the channel, so a second call returns only what came later. The
// kinds are appended in step with the items; a list passed in is not cleared first.
QByteArrayList ReceivedItems(TDecoder& driver, int channel, QList<int>* kinds = nullptr)
{
    QByteArrayList items;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, channel, text, kind)) {
        items << text;
        if (kinds)
            kinds->append(kind);
    }
    return items;
}

// The host-mode command texts queued on a channel.
QByteArrayList HostCommands(TDecoder& driver, int channel)
{
    // Only looks at the queue and leaves it filled, so a later call sees the old commands again
    // unless the test clears them. A channel without a queue gives an empty list.
    QByteArrayList commands;
    if (TThreadStringList* queue = driver.ChannelSendQueue(channel)) {
        for (int i = 0; i < queue->Count(); ++i) {
            const QByteArray frame = queue->Get(i);
            // A frame is channel, code, length less one, then the text, so the text starts at
            // index 3: FF 01 00 47 is the command "G" on channel 255. A code other than 0x01 is
            // marked "data:" to tell payload from commands.
            commands << (frame.at(1) == 0x01 ? QByteArray() : QByteArrayLiteral("data:")) + frame.mid(3);
        }
    }
    return commands;
}

// Takes int because values such as 0xFB do not fit a signed char in a braced list. The cast keeps
// the bit pattern, which the decoder reads back as -5.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

}  // namespace

// --- Status bytes -----------------------------------------------------------------------------------

TEST(Ptc2StatusDecode, StatusBytesGiveSubmodeSpeedErrorDirectionAndCode)
{
    // The fields up to status are the state before decoding, the want fields the state after it. A
    // wantError of -1000 means that no frequency error is known.
    struct Case {
        const char* name;
        int mode, submode, linkState;
        bool listen;
        QByteArray status;
        int wantSubmode, wantLevel;
        const char* wantText;
        const char* wantLabel;
        int wantError, wantDirection, wantCode;
    };
    // The bytes are status, submode, level index and signed error. For 2A 03 02 05 the submode is
    // 3, index 2 gives level 3 and the error is 5; bit 0x08 of the status gives direction 1. A
    // lone 0x23 says Pactor without a level, so submode 2 is kept and 0 becomes 1. A second byte
    // of 5 names no submode and leaves the old one.
    const Case cases[] = {
        {"pactor3 sl3", dmPactor, 0, lsConnected, false, Bytes({0x2A, 3, 2, 5}), 3, 3, "600", "SL3 (600)", 5, 1, 3},
        {"single 0x23 keeps P2", dmPactor, 2, lsConnected, false, Bytes({0x23}), 2, 0, "", "", -1000, 2, 4},
        {"single 0x23 from none", dmPactor, 0, lsConnected, false, Bytes({0x23}), 1, 0, "", "", -1000, 2, 4},
        {"pactor4 top level, -5 Hz", dmPactor, 0, lsConnected, false, Bytes({0x20, 4, 9, 0xFB}), 4, 10, "5500",
         "SL10 (5500)", -5, 2, 6},
        {"pactor1 sl2", dmPactor1, 0, lsConnected, false, Bytes({0x21, 1, 1, 0x7F}), 1, 2, "200", "SL2 (200)", 127, 2, 5},
        {"amtor idle", dmAmtor, 0, lsIdle, true, Bytes({0x17}), lmAmtor, 0, "", "", -1000, 4, 2},
        {"sitor idle", dmSitor, 0, lsIdle, false, Bytes({0x17}), lmSitor, 0, "", "", -1000, 4, 2},
        {"0xF7", dmPactor, 3, lsIdle, false, Bytes({0xF7}), 0, 0, "", "", -1000, 4, 8},
        {"idle listening", dmPactor, 0, lsIdle, true, Bytes({0x04}), 0, 0, "", "", -1000, 3, 7},
        {"level byte 5 leaves submode", dmPactor, 3, lsConnected, false, Bytes({0x26, 5}), 3, 0, "", "", -1000, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver per row, because submode, speed and error partly survive from one status to
        // the next.
        TRecordingPtc modem;
        TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
        driver.Mode = quint8(c.mode);
        driver.LinkSubmode = quint8(c.submode);
        driver.LinkState = quint8(c.linkState);
        driver.ListenMode = c.listen;
        driver.DecodeStatus(c.status);
        EXPECT_EQ(driver.LinkSubmode.load(), c.wantSubmode);
        EXPECT_EQ(driver.GetSpeedLevel(), c.wantLevel);
        EXPECT_EQ(driver.GetSpeedText(), QByteArray(c.wantText));
        EXPECT_EQ(driver.GetSpeedLevelText(), QByteArray(c.wantLabel));
        EXPECT_EQ(driver.GetFrequencyError(), c.wantError);
        EXPECT_EQ(driver.DirectionCode.load(), c.wantDirection);
        EXPECT_EQ(driver.StatusCode.load(), c.wantCode);
        EXPECT_GT(driver.GetLastStatusTime(), 0);
    }
}

TEST(Ptc2StatusDecode, ValuesKeptAcrossStatusesAndLinkStart)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    driver.Mode = dmPactor;
    driver.LinkState = lsNone;
    // 0xF6 is 246 - 256 = -10, and index 4 is speed level 5. As the first error of the link it
    // also becomes the start error.
    driver.DecodeStatus(Bytes({0x2A, 3, 4, 0xF6}));
    EXPECT_EQ(driver.LinkState.load(), lsIdle);  // none becomes idle
    EXPECT_EQ(driver.GetSpeedLevelText(), QByteArray("SL5 (2000)"));
    EXPECT_EQ(driver.GetFrequencyError(), -10);
    EXPECT_EQ(driver.GetLinkStartFrequencyError(), -10);
    EXPECT_EQ(driver.GetMaxSpeedLevel(), 6);
    // 0x80 keeps the error; an index outside the row keeps text and label; only the first error
    // of a link is its start error.
    driver.DecodeStatus(Bytes({0x2A, 3, 6, 0x80}));
    EXPECT_EQ(driver.GetFrequencyError(), -10);
    EXPECT_EQ(driver.GetSpeedText(), QByteArray("2000"));
    EXPECT_EQ(driver.GetSpeedLevelText(), QByteArray("SL5 (2000)"));
    // The number still follows the byte, 6 + 1 = 7, past the maximum of 6 read above, while the
    // text and label stay at the last index found in the row.
    EXPECT_EQ(driver.GetSpeedLevel(), 7);
    driver.DecodeStatus(Bytes({0x2A, 3, 1, 4}));
    EXPECT_EQ(driver.GetFrequencyError(), 4);
    EXPECT_EQ(driver.GetLinkStartFrequencyError(), -10);
    // A new link takes a new start error.
    driver.DecodeLinkText(driver.PactorChannel, QByteArrayLiteral("*** CONNECTED to DK0XYZ\r\n"));
    // The connect text resets the error to unknown; the next status that carries one then sets
    // both the current and the start error.
    EXPECT_EQ(driver.GetFrequencyError(), -1000);
    driver.DecodeStatus(Bytes({0x2A, 3, 1, 2}));
    EXPECT_EQ(driver.GetLinkStartFrequencyError(), 2);
    // Fewer than three bytes clear the label; fewer than four the error.
    driver.DecodeStatus(Bytes({0x2A, 3}));
    // Two bytes carry neither a level index nor an error, so this one status clears both.
    EXPECT_EQ(driver.GetSpeedLevelText(), QByteArray());
    EXPECT_EQ(driver.GetFrequencyError(), -1000);
}

TEST(Ptc2StatusDecode, StatusClassAndSupportedModes)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    driver.Mode = dmPactor;
    driver.DecodeStatus(Bytes({0xF7}));
    EXPECT_EQ(driver.GetStatusClass(), 2);
    driver.DecodeStatus(Bytes({0x20}));
    EXPECT_EQ(driver.GetStatusClass(), 1);
    driver.Mode = dmSitor;
    // No new status came in: the class depends on the mode as well as on the last status byte.
    EXPECT_EQ(driver.GetStatusClass(), 0);

    TPTC2Version version;
    // A version with default flags stands for the basic modem, which has Pactor 2 but neither
    // Pactor 3 nor Robust.
    const TDecoderModes base = PTC2SupportedModes(version);
    EXPECT_TRUE(HasDecoderMode(base, dmPactor2));
    EXPECT_FALSE(HasDecoderMode(base, dmPactor3));
    EXPECT_FALSE(HasDecoderMode(base, dmRobust));
    // Both flags are set together, so the checks below hold for the pair and do not tell which
    // flag brings which mode.
    version.Level3 = version.P4Capable = true;
    const TDecoderModes full = PTC2SupportedModes(version);
    EXPECT_TRUE(HasDecoderMode(full, dmPactor3));
    EXPECT_TRUE(HasDecoderMode(full, dmPactor4));
    EXPECT_TRUE(HasDecoderMode(full, dmRobust));
}

// --- Link texts -------------------------------------------------------------------------------------

TEST(Ptc2StatusLinkText, PactorChannelTexts)
{
    struct Case {
        const char* text;
        int startState;
        int wantState;
        const char* wantCall;
        bool wantMarker;  // the empty kind-1 disconnect marker
    };
    const Case cases[] = {
        {"*** CONNECTED to DK0XYZ\r\n", lsConnecting, lsConnected, "DK0XYZ", false},
        {"*** connected To  dk0xyz  \r\n", lsConnecting, lsConnected, "dk0xyz", false},
        {"*** CONNECTED\r\n", lsConnecting, lsConnected, "???", false},
        {"*** CONNECTED to \r\n", lsConnecting, lsConnected, "???", false},
        {"*** DISCONNECTED\r\n", lsConnected, lsIdle, "", true},
        {"*** STBY\r\n", lsDisconnecting, lsIdle, "", true},
        {"AMTOR/PTC-II\r\n", lsConnected, lsIdle, "", true},
        {"*** CALLING DK0XYZ\r\n", lsIdle, lsConnecting, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TRecordingPtc modem;
        TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
        driver.LinkState = quint8(c.startState);
        // Set before decoding so that the rows ending idle can show that the end of the link
        // clears it.
        driver.Outgoing = true;
        driver.DecodeLinkText(driver.PactorChannel, QByteArray(c.text));
        EXPECT_EQ(driver.LinkState.load(), c.wantState);
        // An empty wantCall means that the row makes no claim about the remote call.
        if (*c.wantCall) {
            EXPECT_EQ(driver.RemoteCall, QByteArray(c.wantCall));
        }
        QList<int> kinds;
        const QByteArrayList items = ReceivedItems(driver, driver.PactorChannel, &kinds);
        // The marker is an empty item of kind rkProtocolData, which tells the reader of the
        // channel that the link ended. Rows that connect or call must not produce it.
        EXPECT_EQ(items.contains(QByteArray()) && kinds.contains(rkProtocolData), c.wantMarker);
        if (c.wantState == lsIdle) {
            EXPECT_FALSE(driver.Outgoing.load());
        }
        // The CALLING text marks this station as the caller; the disconnect tests below start from
        // the same flag.
        if (c.wantState == lsConnecting) {
            EXPECT_TRUE(driver.LinkStatus.ConnectSent);
        }
    }
}

TEST(Ptc2StatusLinkText, HostStatusQueueLinesAndPacketChannels)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    // In host mode ProcessInput works through the status queue: "L=" lines carry a channel number
    // and a link text, "S=" lines the raw status bytes.
    driver.HostModeActive = true;
    driver.StayInHost = true;
    driver.Channels[2].Outgoing = true;
    // The digit before the colon is the radio port: "2:DB7ABC" is split into port 2 and call
    // DB7ABC.
    driver.StatusQueue.Add(QByteArrayLiteral("L=2;*** CONNECTED to 2:DB7ABC"));
    driver.StatusQueue.Add(QByteArrayLiteral("L=3;*** CALLING DB7XYZ"));
    driver.StatusQueue.Add(QByteArrayLiteral("L=4;*** MYCALL RECEIVED"));
    driver.StatusQueue.Add(QByteArrayLiteral("L=300;*** CONNECTED to DB7ABC"));  // no such channel
    // A channel that is no number is skipped like one out of range. Such lines are still taken off
    // the queue, as is the unknown "X=" line, so they cannot block the ones behind them.
    driver.StatusQueue.Add(QByteArrayLiteral("L=x;*** CONNECTED to DB7ABC"));
    // The connect frame is stored without its brackets and the blank before the closing one, and
    // does not change the Pactor link although it comes on channel 31.
    driver.StatusQueue.Add(QByteArrayLiteral("L=31;[Connect Frame: DB7ABC>DL1ABC SABM ]"));
    // Six bytes, of which the last two are ignored: the result is the same level 3 and error 5 as
    // with four bytes.
    driver.StatusQueue.Add(QByteArrayLiteral("S=") + Bytes({0x2A, 3, 2, 5, 9, 9}));
    driver.StatusQueue.Add(QByteArrayLiteral("X=junk"));
    // Still in time, since nothing is decoded before ProcessInput; the MYCALL RECEIVED line queued
    // above needs a set flag to clear.
    driver.Channels[4].Outgoing = true;
    driver.ProcessInput();
    EXPECT_EQ(driver.StatusQueue.Count(), 0);
    EXPECT_EQ(driver.Channels[2].LinkState, lsConnected);
    EXPECT_EQ(driver.Channels[2].RadioPort, 2);
    EXPECT_EQ(driver.Channels[2].RemoteCall, QByteArray("DB7ABC"));
    EXPECT_EQ(driver.Channels[3].LinkState, lsConnecting);
    EXPECT_TRUE(driver.Channels[3].Outgoing);
    EXPECT_FALSE(driver.Channels[4].Outgoing);
    EXPECT_EQ(driver.ConnectFrameText, QByteArray("Connect Frame: DB7ABC>DL1ABC SABM"));
    EXPECT_EQ(driver.GetSpeedLevelText(), QByteArray("SL3 (600)"));
    EXPECT_EQ(driver.GetFrequencyError(), 5);
    EXPECT_EQ(driver.RemoteCall, QByteArray());  // the Pactor link was not touched

    // A packet channel's disconnect leaves the Pactor link alone.
    driver.LinkState = lsConnected;
    driver.DecodeLinkText(2, QByteArrayLiteral("*** DISCONNECTED"));
    EXPECT_EQ(driver.Channels[2].LinkState, lsIdle);
    EXPECT_EQ(driver.LinkState.load(), lsConnected);
}

TEST(Ptc2StatusLinkText, PositionReplyGoesToTheNmeaQueue)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    // The flag is good for one reply: decoding the sentence clears it, and the text goes to the
    // NMEA queue without its trailing blank and line end. The same kind of text later is left out
    // of that queue.
    driver.PositionReplyExpected = true;
    driver.DecodeLinkText(driver.PactorChannel, QByteArrayLiteral("$GPRMC,1,2*00 \r\n"));
    EXPECT_FALSE(driver.PositionReplyExpected);
    QByteArray line;
    ASSERT_TRUE(driver.NMEAQueue.TakeFirst(line));
    EXPECT_EQ(line, QByteArray("$GPRMC,1,2*00"));
    // Not expected: not a position.
    driver.DecodeLinkText(driver.PactorChannel, QByteArrayLiteral("$GPRMC,3"));
    EXPECT_EQ(driver.NMEAQueue.Count(), 0);
}

// --- Disconnect and identification --------------------------------------------------------------------

TEST(Ptc2StatusDisconnect, CallerIdentificationThenUnprotoEnds)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    // Without this feature a disconnect goes straight to idle, as the second driver of the next
    // test shows.
    driver.Version.Features.IdAfterDisconnect = true;
    driver.HostModeActive = true;
    driver.ShowLinkMessages = true;
    driver.Mode = dmPactor;
    driver.LinkState = lsConnected;
    // Makes this station the caller of the link, the situation in which CallerIdText is sent.
    driver.LinkStatus.ConnectSent = true;
    driver.CallerIdText = QByteArrayLiteral("de DL1ABC");
    // Data left over from the link must not go out after the disconnect; the queue is expected
    // empty below.
    driver.OutputDataQueue.Add(QByteArrayLiteral("pending data"));

    driver.DecodeLinkText(driver.PactorChannel, QByteArrayLiteral("*** DISCONNECTED"));
    // The disconnect text does not end in idle here: the link stays in lsCallerId until the
    // identification has been sent. The text is used up, so it cannot go out twice.
    EXPECT_EQ(driver.LinkState.load(), lsCallerId);
    EXPECT_TRUE(driver.LinkStatus.IdSent);
    EXPECT_TRUE(driver.LocalEcho);
    EXPECT_TRUE(driver.CallerIdText.isEmpty());
    EXPECT_EQ(driver.OutputDataQueue.Count(), 0);
    const QByteArrayList queued = HostCommands(driver, driver.PactorChannel);
    // The identification is queued as data, in lower case and with a carriage return, ahead of the
    // two commands. HostCommands keeps the queue order, so a swap fails the comparison.
    EXPECT_EQ(queued, (QByteArrayList{"data:de dl1abc\r", "#U *1", "#U 1"}));
    QList<int> kinds;
    const QByteArrayList items = ReceivedItems(driver, driver.PactorChannel, &kinds);
    ASSERT_GE(items.size(), 2);
    // The empty disconnect marker must come before the echoed identification, so the reader sees
    // the end of the link first.
    EXPECT_EQ(items.at(0), QByteArray());
    EXPECT_EQ(kinds.at(0), rkProtocolData);
    EXPECT_TRUE(items.join().contains("< de DL1ABC > "));

    // The unproto transmission runs; the modem's unproto status ends it with "D".
    driver.ChannelSendQueue(driver.PactorChannel)->Clear();
    driver.DecodeStatus(Bytes({0x30}));
    EXPECT_EQ(driver.LinkSubmode.load(), lmUnproto);
    EXPECT_FALSE(driver.LinkStatus.IdSent);
    EXPECT_TRUE(driver.LinkStatus.StatusDisconnectArmed);
    EXPECT_EQ(HostCommands(driver, driver.PactorChannel), QByteArrayList{"#D"});
    // The next idle status ends the link.
    driver.DecodeStatus(Bytes({0x07}));
    EXPECT_EQ(driver.LinkState.load(), lsIdle);
    EXPECT_FALSE(driver.LinkStatus.StatusDisconnectArmed);
    EXPECT_EQ(driver.DirectionCode.load(), 4);
}

TEST(Ptc2StatusDisconnect, TrailingIdentificationAndPlainDisconnect)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    driver.Version.Features.IdAfterDisconnect = true;
    driver.Version.Features.IdKeepsEcho = true;
    driver.HostModeActive = true;
    // This link was being taken down with no ConnectSent flag, so the trailing text is used and
    // the state becomes lsLinkId instead of lsCallerId.
    driver.LinkState = lsDisconnecting;
    driver.TrailingIdText = QByteArrayLiteral("DK0XYZ de DL1ABC");
    driver.DecodeLinkText(driver.PactorChannel, QByteArrayLiteral("*** DISCONNECTED"));
    EXPECT_EQ(driver.LinkState.load(), lsLinkId);
    EXPECT_FALSE(driver.LocalEcho);  // 3.3b keeps the modem's echo

    // Without an identification: idle, the host left and a deferred disabling carried out.
    TPTC2Control plain(QByteArrayLiteral("PTC-IIusb"), modem);
    plain.HostModeActive = true;
    plain.LinkState = lsConnected;
    plain.LinkStatus.DisableConnectionsLater = true;
    plain.TrailingIdText = QByteArrayLiteral("ignored without 3.3a");
    plain.DecodeLinkText(plain.PactorChannel, QByteArrayLiteral("*** DISCONNECTED"));
    EXPECT_EQ(plain.LinkState.load(), lsIdle);
    EXPECT_TRUE(plain.LeaveHostWanted);
    EXPECT_TRUE(plain.ConnectionsDisabled);
    EXPECT_FALSE(plain.LinkStatus.DisableConnectionsLater);
}

TEST(Ptc2StatusDisconnect, IdleStatusSetsTheDeadlineThatEndsTheLink)
{
    // A fixed clock lets the test work out the deadline exactly and pass it without waiting.
    ScopedTestClock clock(45000.5);
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    driver.Mode = dmPactor;
    driver.LinkState = lsConnected;
    driver.DecodeStatus(Bytes({0x27}));  // Pactor bits: no deadline
    EXPECT_EQ(driver.LinkStatus.DisconnectDeadline, 0);
    driver.DecodeStatus(Bytes({0x07}));
    // The deadline lies three poll intervals ahead. The tolerance of 1e-9 days is less than a
    // tenth of a millisecond.
    EXPECT_NEAR(driver.LinkStatus.DisconnectDeadline, 45000.5 + 3 * driver.PollInterval, 1e-9);
    // The clock has not moved, so the check must leave the link connected; an idle status alone
    // does not end it.
    driver.CheckDisconnectDeadline();
    EXPECT_EQ(driver.LinkState.load(), lsConnected);
    // A link status clears it again.
    driver.DecodeStatus(Bytes({0x12}));
    EXPECT_EQ(driver.LinkStatus.DisconnectDeadline, 0);
    driver.DecodeStatus(Bytes({0x07}));
    // Goes beyond the three poll intervals, so the next ProcessInput finds the deadline passed,
    // ends the link and sets the deadline back to 0.
    AdvanceTestClock(4);
    driver.ProcessInput();  // terminal mode, not initialised: only the deadline check
    EXPECT_EQ(driver.LinkState.load(), lsIdle);
    EXPECT_EQ(driver.LinkStatus.DisconnectDeadline, 0);
    // No deadline while this station is calling.
    driver.LinkState = lsConnected;
    // An idle status is no sign of a lost link while this station is the caller, so it must not
    // start the deadline.
    driver.LinkStatus.ConnectSent = true;
    driver.DecodeStatus(Bytes({0x07}));
    EXPECT_EQ(driver.LinkStatus.DisconnectDeadline, 0);
}

TEST(Ptc2StatusTerminal, StatusByteIsTakenAsItCame)
{
    // In TERM 4 the byte after 0x1E is the status byte, whatever its value: the idle status 0x07
    // is no BEL, 0x0A and 0x0D are no line ends, 0x01 to 0x05 and 0x1E no stream switches. The
    // received text around it stays whole, also when the stream is split between the two bytes.
    struct Case {
        const char* name;
        int status;
        int wantSubmode, wantDirection, wantCode;
    };
    // The expected codes can be read from the bits: 0x0A has 0x08 set and 2 in its low bits,
    // giving direction 1 and code 3. 0x01 lacks 0x08 and gives direction 2. Low bits 7, as in
    // 0x07, give direction 4.
    const Case cases[] = {
        {"standby idle 0x07", 0x07, lmNone, 4, 1},
        {"standby 0x0A", 0x0A, lmNone, 1, 3},
        {"standby 0x0D", 0x0D, lmNone, 1, 2},
        {"standby 0x01", 0x01, lmNone, 2, 5},
        {"standby 0x04", 0x04, lmNone, 2, 7},
        {"amtor 0x1E", 0x1E, lmAmtor, 1, 2},
        {"pactor 0x2A", 0x2A, lmPactor1, 1, 3},
    };
    for (const Case& c : cases) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? " split" : ""));
            TRecordingPtc modem;
            TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
            driver.Mode = dmAmtor;
            driver.Initialized = true;
            driver.LinkState = lsConnected;
            // Split so that the letters A, B and C are not read as further digits of the hex
            // escape. The leading 0x02 switches the stream and the closing 0x1E announces a status
            // byte.
            const QByteArray first = QByteArrayLiteral("\x02" "ABC\x1E");
            const QByteArray second = char(c.status) + QByteArrayLiteral("DEF");
            if (split) {
                driver.HostThread().Link().TerminalInput.Add(first);
                // The input ends on the 0x1E here, so the driver has to remember across calls that
                // the next byte is a status.
                driver.ProcessInput();
                driver.HostThread().Link().TerminalInput.Add(second);
            } else {
                driver.HostThread().Link().TerminalInput.Add(first + second);
            }
            driver.ProcessInput();
            EXPECT_EQ(driver.LinkSubmode.load(), c.wantSubmode);
            EXPECT_EQ(driver.DirectionCode.load(), c.wantDirection);
            EXPECT_EQ(driver.StatusCode.load(), c.wantCode);
            // The stream switch, the 0x1E and the status byte are all taken out, and the text on
            // both sides joins up without a gap.
            EXPECT_EQ(ReceivedItems(driver, driver.PactorChannel).join(), QByteArray("ABCDEF"));
        }
    }
}

TEST(Ptc2StatusDisconnect, ChangeoverAndBreakInEndWhenSending)
{
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    driver.LinkState = lsConnected;
    driver.LinkStatus.BreakInPending = true;
    driver.LinkStatus.ChangeoverPending = true;
    driver.DecodeStatus(Bytes({0x22}));  // receiving
    EXPECT_TRUE(driver.LinkStatus.BreakInPending);
    // Differs from 0x22 only in bit 0x08, the sending direction. That change alone ends both
    // pending requests.
    driver.DecodeStatus(Bytes({0x2A}));  // sending
    EXPECT_FALSE(driver.LinkStatus.BreakInPending);
    EXPECT_FALSE(driver.LinkStatus.ChangeoverPending);
    // The list covers both statuses, since nothing emptied the queue: no command while receiving,
    // and a single "%O" once sending.
    EXPECT_EQ(HostCommands(driver, driver.PactorChannel), QByteArrayList{"%O"});
}

// --- Mode set-up ------------------------------------------------------------------------------------

TEST(Ptc2Modes, ShiftTones)
{
    struct Case {
        int center, shift, radioMode;
        bool reverse;
        int mark, space;
    };
    // Mark is the centre less half the shift and space the centre plus half: 1500 and 170 give
    // 1415 and 1585. Radio mode 2 or the reverse flag swaps them. The half is a whole number, so a
    // shift of 201 gives the same tones as 200.
    const Case cases[] = {
        {1500, 200, 3, false, 1400, 1600}, {1500, 200, 2, false, 1600, 1400}, {1500, 170, 4, false, 1415, 1585},
        {1500, 170, 4, true, 1585, 1415},  {1500, 201, 2, false, 1600, 1400}, {2000, 400, 5, true, 2200, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.center << "/" << c.shift << "/" << c.radioMode << c.reverse);
        int mark = 0, space = 0;
        PTC2ShiftTones(c.center, c.shift, c.radioMode, c.reverse, mark, space);
        EXPECT_EQ(mark, c.mark);
        EXPECT_EQ(space, c.space);
    }
    // Speed 0 gives no value. Speed 20 gives five times as much, 100, while 7 gives 40 and not 35,
    // because smaller results are raised to 40.
    EXPECT_EQ(PTC2CWSpeedValue(0), QByteArray());
    EXPECT_EQ(PTC2CWSpeedValue(7), QByteArray("40"));
    EXPECT_EQ(PTC2CWSpeedValue(20), QByteArray("100"));
}

TEST(Ptc2Modes, EachModeSendsItsCommands)
{
    struct Case {
        const char* name;
        int mode;
        // Changes the ready driver just before Initialize, so a row names only what differs from
        // the settings of ReadyDriver.
        std::function<void(TPTC2Control&)> setup;
        QByteArrayList want;
    };
    const Case cases[] = {
        {"pactor best of P2 modem", dmPactor, [](TPTC2Control&) {},
         {"TONES 2", "MARK 1400", "SPACE 1600", "MYLEV 2", "TXD 4", "CSD 0", "MYcall DL1ABC", "ARX 0", "L 0", "CWID 0"}},
        {"pactor3 level-3 listen cwid", dmPactor3,
         [](TPTC2Control& d) {
             d.Version.Level3 = true;
             d.ListenMode = true;
             d.CWIDActive = d.CWIDEnabled = true;
             d.CWIDSpeed = 20;
             // The modem counts this delay in steps of 5: 25 becomes "CSD 5".
             d.CSDelay = 25;
         },
         {"TONES 4", "MYLEV 3", "TXD 4", "CSD 5", "MYcall DL1ABC", "ARX 0", "L 1", "CWID 4", "CWS 100",
          "CONType 3"}},
        {"pactor best falls to 3", dmPactor, [](TPTC2Control& d) { d.Version.Level3 = true; },
         {"TONES 4", "MYLEV 3", "TXD 4", "CSD 0", "MYcall DL1ABC", "ARX 0", "L 0", "CWID 0", "CONType 3"}},
        {"pactor4 on DR", dmPactor4,
         [](TPTC2Control& d) {
             d.Version.Level3 = d.Version.P4Capable = true;
             d.Version.Features.Version26 = true;
             d.CWIDActive = d.CWIDEnabled = true;
             // Five times 5 would be 25; the lower limit turns it into "CWS 40".
             d.CWIDSpeed = 5;
         },
         {"TONES 4", "MYLEV 4", "TXD 4", "CSD 0", "MYcall DL1ABC", "ARX 0", "L 0", "CWID 4 2", "CWS 40",
          "CONType 3"}},
        {"amtor professional", dmAmtor,
         [](TPTC2Control& d) {
             d.Version.Professional = true;
             d.Answerback = QByteArrayLiteral("1234 DL1ABC");
             d.Selcal = QByteArrayLiteral("DABC");
         },
         {"TONES 2", "MARK 1400", "SPACE 1600", "TXD 4", "CSD 0", "AM", "TR 0", "MYSelc DABC", "ANS 1234 DL1ABC",
          "CONType 3"}},
        {"sitor txd 40", dmSitor,
         [](TPTC2Control& d) {
             // The delay is sent in steps of 5, so 40 gives "TXD 8" and 45 in the next row "TXD
             // 9". With the alternative firmware the mode command is "SI", without it "AM".
             d.TxDelay = 40;
             d.Selcal = QByteArrayLiteral("DABC");
             d.Version.AlternativeFirmware = true;
         },
         {"TONES 2", "MARK 1415", "SPACE 1585", "TXD 8", "SI", "TR 0", "MYcall DABC"}},
        {"sitor txd 45", dmSitor,
         [](TPTC2Control& d) {
             d.TxDelay = 45;
             d.Selcal = QByteArrayLiteral("DABC");
             // Listening adds "MON" at the very end, after the call has been set.
             d.ListenMode = true;
         },
         {"TONES 2", "MARK 1415", "SPACE 1585", "TXD 9", "AM", "TR 0", "MYcall DABC", "MON"}},
        {"fec inverted", dmFEC, [](TPTC2Control& d) { d.FECInvert = true; },
         {"TONES 2", "MARK 1400", "SPACE 1600", "L 1", "ARX 1", "BC 1", "AM", "TR 3"}},
        {"rtty 10 baud", dmRTTY, [](TPTC2Control& d) { d.RTTYBaud = 10; },
         {"TONES 2", "MARK 1300", "SPACE 1700", "BAU 50", "TR 0"}},
        {"rtty 75 baud usb", dmRTTY,
         [](TPTC2Control& d) {
             d.RTTYBaud = 75;
             d.RTTYShift = 170;
             d.RTTYInvert = true;
             // Radio mode 2 puts mark above space: 1500 + 85 = 1585. The inversion shows as "TR 3"
             // and does not swap the tones back.
             d.RadioMode = 2;
         },
         {"TONES 2", "MARK 1585", "SPACE 1415", "BAU 75", "TR 3"}},
        {"rtty no tones below 400 Hz", dmRTTY, [](TPTC2Control& d) { d.CenterTone = 300; }, {"BAU 50", "TR 0"}},
        {"cw slow", dmCW, [](TPTC2Control& d) { d.CWSpeed = 8; }, {"CWTerm"}},
        {"cw fixed", dmCW, [](TPTC2Control& d) { d.CWSpeed = 20; }, {"CWTerm", "^F", "CWS 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingPtc modem;
        auto driver = ReadyDriver(modem);
        c.setup(*driver);
        EXPECT_TRUE(driver->Initialize(c.mode));
        // The whole list is compared in order, so an extra, a missing or a moved command fails the
        // row.
        EXPECT_EQ(modem.Lines(), c.want);
        EXPECT_EQ(driver->Mode.load(), c.mode);
        // The fixed speed starts at 9. Speed 8 sends only "CWTerm" and leaves the flag off, while
        // 20 also sends "^F" and the speed.
        EXPECT_EQ(driver->LinkStatus.CWFixedSpeed, c.mode == dmCW && driver->CWSpeed >= 9);
    }
}

TEST(Ptc2Modes, SameModeSendsNothingAndUnknownModesFail)
{
    TRecordingPtc modem;
    auto driver = ReadyDriver(modem);
    ASSERT_TRUE(driver->Initialize(dmPactor));
    // Clears the record of the first set-up, so the checks below see only what a change of mode
    // sends.
    modem.Forget();
    EXPECT_TRUE(driver->Initialize(dmPactor));
    EXPECT_TRUE(modem.Lines().isEmpty());
    // Pactor to another Pactor level: no terminal set-up again, tones unchanged.
    EXPECT_TRUE(driver->Initialize(dmPactor1));
    EXPECT_EQ(modem.Lines(), (QByteArrayList{"MYLEV 1", "CWID 0"}));
    modem.Forget();
    EXPECT_FALSE(driver->Initialize(0));
    EXPECT_FALSE(driver->Initialize(dmGTor));
    EXPECT_FALSE(driver->Initialize(14));  // spectrum needs 3.4i
    EXPECT_TRUE(modem.Lines().isEmpty());
    // A refused mode must leave the driver where it was, with no command sent and the old mode
    // still set.
    EXPECT_EQ(driver->Mode.load(), dmPactor1);
    // NMEA input: the mode stays.
    EXPECT_TRUE(driver->Initialize(15));
    // Mode 15 is accepted but only switches this flag on, so the Pactor mode carries on beside it.
    EXPECT_TRUE(driver->NMEAInputOn);
    EXPECT_EQ(driver->Mode.load(), dmPactor1);
}

TEST(Ptc2Modes, TerminalFaxCapsThePortSpeed)
{
    TRecordingPtc modem;
    auto driver = ReadyDriver(modem, QByteArrayLiteral("COM9:230400"));
    // A deviation of 0 is replaced by 500 in the first command instead of being sent as it is.
    driver->FaxDeviation = 0;
    ASSERT_TRUE(driver->Initialize(dmFax));
    const QByteArrayList lines = modem.Lines();
    // Only the first three lines are compared; what follows is left open.
    EXPECT_EQ(lines.mid(0, 3), (QByteArrayList{"FAX Dev 500", "FAX MB 115200", "FAX FM"}));
    // 230400 is above what this mode uses, so the modem is told 115200 and the port is opened
    // again at that speed. Both ends must change together or they could no longer read each other.
    EXPECT_EQ(driver->PortBaud, 115200);
    // last() must not be called on an empty list, so the test stops here if the port was never
    // opened.
    ASSERT_FALSE(modem.Opens().isEmpty());
    EXPECT_TRUE(modem.Opens().last().contains("115200"));
    EXPECT_EQ(driver->Mode.load(), dmFax);
}

TEST(Ptc2Modes, InitializeFailsWithoutTheModem)
{
    // The port never opened: the terminal initialisation fails and the mode says so.
    TRecordingPtc modem;
    TPTC2Control driver(QByteArrayLiteral("PTC-IIusb"), modem);
    // Short quiet times keep the test quick, as no answer can come from a port that is not open.
    driver.TermQuietMs = 20;
    driver.PromptQuietMs = 10;
    EXPECT_FALSE(driver.Initialize(dmPactor));
    EXPECT_EQ(driver.Mode.load(), dmInitFailed);
    // The second call must fail too: a failed initialisation may not pass for a mode that is
    // already set.
    EXPECT_FALSE(driver.Initialize(dmPactor));
    EXPECT_EQ(driver.Mode.load(), dmInitFailed);
}

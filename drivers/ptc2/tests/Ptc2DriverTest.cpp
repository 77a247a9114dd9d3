#include "PTC2Driver.h"

#include "DecoderList.h"
#include "ModemRoutines.h"
#include "TextUtils.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

namespace {

// An emulated PTC-II on the link's byte stream, built from a table of settings, with faults to arm.
class TEmulatedPtc : public TPTC2Stream
{
public:
    enum class State { Plain, Term4, Host, Tnc, Silent };
    enum class Fault { None, Silence, StartInHost, TncMode, RefuseCommand, MuteCommand, NoGReply, BadCrcOnce };

    TEmulatedPtc()
    {
        settings = {{"QRTC", "4"}, {"ESC", "30"}, {"PTCH", "31"}, {"MAXE", "35"}, {"LF", "0"}, {"CM", "0"},
                    {"REM", "0"}, {"BOX", "0"}, {"MAIL", "0"}, {"CHOB", "0"}, {"UML", "0"}, {"TRX S", "0"},
                    {"TRX DU", "0"}, {"TRX RTS", "1"}, {"U *", "1"}, {"CHO", "25"}, {"BK", "24"}, {"FSKA", "200"},
                    {"PSKA", "300"}, {"TXD", "20"}, {"CSD", "5"}, {"L", "0"}, {"ST", "2"}, {"PAC PRB", "0"},
                    {"PAC CM", "0"}, {"PAC CB", "0"}, {"PAC M", "0"}, {"PAC US", "10"}, {"FR MO", "0"},
                    {"TONES", "4"}, {"TR", "1"}, {"SERB", "38400 (auto)"}, {"PTCC", "0"}};
    }

    // --- TPTC2Stream (host thread) ---
    bool Open(const QByteArray&, int, int, quint8) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    QByteArray ErrorText() override { return QByteArrayLiteral("refused"); }
    QByteArray ReadAll() override
    {
        QMutexLocker locker(&lock_);
        QByteArray out;
        out.swap(out_);
        return out;
    }
    void Write(const QByteArray& data) override
    {
        QMutexLocker locker(&lock_);
        wire_ += data;
        in_ += data;
        Process();
    }
    void SetDTR(bool) override {}
    quint8 ModemLines() override { return 0x15; }
    QByteArray Name() override { return QByteArrayLiteral("COM7"); }

    // --- Test side ---
    void Arm(Fault fault, const QByteArray& command = QByteArray())
    {
        fault_ = fault;
        faultCommand_ = command;
        if (fault == Fault::Silence)
            state_ = State::Silent;
        else if (fault == Fault::StartInHost)
            state_ = State::Host;
        else if (fault == Fault::TncMode)
            state_ = State::Tnc;
    }
    QByteArrayList Lines()
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    QByteArrayList HostCommands()
    {
        QMutexLocker locker(&lock_);
        return hostCommands_;
    }
    QByteArray Wire()
    {
        QMutexLocker locker(&lock_);
        return wire_;
    }
    State CurrentState()
    {
        QMutexLocker locker(&lock_);
        return state_;
    }
    bool Sent(const QByteArray& line) { return Lines().contains(line); }

    QList<std::pair<QByteArray, QByteArray>> settings;
    QByteArray version = "PTC-IIusb Version 3.8d Level-3\r\nPacket Radio Port 2: SCS - 1200/2400";

private:
    static QByteArray HostReply(int channel, int code, const QByteArray& info)
    {
        QByteArray frame(1, char(channel));
        frame.append(char(code));
        if (code >= 1 && code <= 5)
            frame.append(info + '\0');
        const quint16 crc = PtcCrc16(frame);
        return QByteArrayLiteral("\xAA\xAA") + PtcStuff(frame + char(crc & 0xFF) + char(crc >> 8));
    }

    void Reply(const QByteArray& text)
    {
        if (state_ == State::Term4)
            out_ += "\x01" + text + (text.isEmpty() ? "" : "\r") + "\x04" + "cmd: \x01";
        else
            out_ += "\r\n" + text + (text.isEmpty() ? "" : "\r\n") + "cmd: ";
    }

    int FindSetting(const QByteArray& line, QByteArray& value)
    {
        int best = -1;
        for (int i = 0; i < settings.size(); ++i) {
            const QByteArray& name = settings[i].first;
            if (AsciiUpperText(line).startsWith(name) &&
                (line.size() == name.size() || line.at(name.size()) == ' ' || name.endsWith('*')) &&
                (best < 0 || name.size() > settings[best].first.size()))
                best = i;
        }
        if (best >= 0)
            value = TrimBlanks(line.mid(settings[best].first.size()));
        return best;
    }

    void Command(const QByteArray& line)
    {
        lines_ << line;
        if (!faultCommand_.isEmpty() && TextEquals(line, faultCommand_)) {
            if (fault_ == Fault::MuteCommand)
                return;
            if (fault_ == Fault::RefuseCommand)
                return Reply(QByteArrayLiteral("ERROR: command refused"));
        }
        if (state_ == State::Tnc) {
            if (line == "TNC 0") {
                state_ = State::Plain;
                return Reply({});
            }
            out_ += "\r\n* ";
            return;
        }
        const QByteArray upper = AsciiUpperText(line);
        if (upper == "TERM 4") {
            state_ = State::Term4;
            return Reply({});
        }
        if (upper == "JHOST4" || upper == "JHOST5") {
            state_ = State::Host;
            return;
        }
        if (upper == "VER")
            return Reply(version);
        if (upper == "SYS SERN")
            return Reply(QByteArrayLiteral("Serial number: 0A1B2C3D"));
        if (upper == "TRX TY")
            return Reply(QByteArrayLiteral("Type: ICOM\rBaudrate: 4800 baud\rVFO: A\rInterface: RS232"));
        QByteArray value;
        const int index = FindSetting(line, value);
        if (index < 0)
            return Reply({});
        if (value.isEmpty())
            return Reply(settings[index].first + ": " + settings[index].second);
        settings[index].second = value;
        Reply({});
    }

    void HostFrame(const QByteArray& frame)
    {
        const int channel = quint8(frame.at(0));
        const int code = quint8(frame.at(1)) & 0x0F;
        const QByteArray info = frame.mid(3, quint8(frame.at(2)) + 1);
        if (code == 1)
            hostCommands_ << QByteArray::number(channel) + ':' + info;
        else
            hostCommands_ << QByteArray::number(channel) + ":data:" + info;
        if (channel == 255 && fault_ == Fault::NoGReply)
            return;
        if (fault_ == Fault::BadCrcOnce) {
            fault_ = Fault::None;
            QByteArray bad = HostReply(channel, 0, {});
            bad[bad.size() - 2] = char(bad.at(bad.size() - 2) ^ 0x01);  // the CRC's low byte
            out_ += bad;
            return;
        }
        out_ += HostReply(channel, 0, {});
        if (info == "JHOST0")
            state_ = fault_ == Fault::StartInHost ? State::Plain : State::Term4;
    }

    void Process()
    {
        if (state_ == State::Silent) {
            in_.clear();
            return;
        }
        if (state_ == State::Host) {
            for (;;) {
                const int start = int(in_.indexOf("\xAA\xAA"));
                if (start < 0)
                    return;
                const QByteArray body = PtcUnstuff(in_.mid(start + 2));
                if (body.size() < 3 || body.size() < 3 + quint8(body.at(2)) + 1 + 2)
                    return;
                const int length = 3 + quint8(body.at(2)) + 1;
                // Consume the stuffed bytes of this frame.
                int consumed = 0, plain = 0;
                const QByteArray rest = in_.mid(start + 2);
                while (plain < length + 2) {
                    if (quint8(rest.at(consumed)) == 0xAA && consumed + 1 < rest.size() && rest.at(consumed + 1) == 0)
                        ++consumed;
                    ++consumed;
                    ++plain;
                }
                in_.remove(0, start + 2 + consumed);
                HostFrame(body.left(length));
                if (state_ != State::Host)
                    break;
            }
        }
        for (;;) {
            if (in_.isEmpty() || state_ == State::Host)
                return;
            const char first = in_.at(0);
            if (first == '\x1B' || first == '\x1E' || quint8(first) == 0xFF) {
                in_.remove(0, 1);
                if (first == '\x1B' && state_ == State::Tnc)
                    out_ += "\r\n* ";
                else if (first == '\x1B')
                    Reply({});
                else if (first == '\x1E' && state_ == State::Term4)
                    out_ += QByteArrayLiteral("\x1E\x27");
                continue;
            }
            const int cr = int(in_.indexOf('\r'));
            if (cr < 0)
                return;
            const QByteArray line = in_.left(cr);
            in_.remove(0, cr + 1);
            Command(line);
        }
    }

    QMutex lock_;
    bool open_ = false;
    State state_ = State::Plain;
    Fault fault_ = Fault::None;
    QByteArray faultCommand_;
    QByteArray in_, out_, wire_;
    QByteArrayList lines_, hostCommands_;
};

using Fault = TEmulatedPtc::Fault;

// A driver over the emulated modem, its port open, with short terminal read pauses.
std::unique_ptr<TPTC2Control> MakeDriver(TEmulatedPtc& modem)
{
    auto driver = std::make_unique<TPTC2Control>(QByteArrayLiteral("PTC-IIusb"), modem);
    driver->TermQuietMs = 40;
    driver->PromptQuietMs = 20;
    driver->ShowLinkMessages = true;
    EXPECT_TRUE(driver->OpenPort(QByteArrayLiteral("COM7:38400"), 0, 0, 0));
    return driver;
}

QByteArrayList LinkMessages(TDecoder& driver)
{
    QByteArrayList lines;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, 31, text, kind))
        if (kind == rkLinkMessage)
            lines << text;
    return lines;
}

bool AnyContains(const QByteArrayList& lines, const char* text)
{
    for (const QByteArray& line : lines)
        if (line.contains(text))
            return true;
    return false;
}

class Ptc2Driver : public ::testing::Test
{
protected:
    void SetUp() override { driver = MakeDriver(modem); }
    void TearDown() override
    {
        driver->ClearState();
        driver.reset();
    }
    QByteArrayList LinkMessages() { return ::LinkMessages(*driver); }

    TEmulatedPtc modem;
    std::unique_ptr<TPTC2Control> driver;
};

TEST(Ptc2DriverVersion, ModelFirmwareAndFeatures)
{
    struct Case {
        const char* type;
        const char* text;
        const char* model;
        const char* version;
        int statusLevel;
        bool jhost5, trx253, faxInHost;
        const char* port1;
        const char* port2;
    } cases[] = {
        {"PTC-IIusb", "SCS PTC-IIusb Version 3.8d\r\n", "PTC-IIusb", "3.8d", 3, true, true, true, "DSP", ""},
        {"PTC-IIex", "PTC-IIex Firmware V.3.1i Level 3\r\n", "PTC-IIex", "3.1i", 1, false, false, false, "DSP", ""},
        {"PTC-II", "PTC-II Version 3.1i\r\nPacket Radio Port 1: SCS - HIGH SPEED\r\nPacket Radio Port 2: NO MODEM\r\n",
         "PTC-II", "3.1i", 1, false, true, false, "FSK", ""},
        {"PTC-IIpro", "PTC-IIpro Version 2.5\r\n", "PTC-IIpro", "2.5", 0, false, false, false, "", ""},
        {"DR-7800", "DR-7800 Version 2.30.20\r\n", "DR-7800", "2.30.20", 3, true, true, true, "DSP", ""},
        {"PTC-II", "garbled reply\r\n", "", "", 0, false, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TPTC2Version v = ParsePTC2Version(QByteArray(c.text), QByteArray(c.type));
        EXPECT_EQ(v.Model, QByteArray(c.model));
        EXPECT_EQ(v.Version, QByteArray(c.version));
        EXPECT_EQ(v.Features.StatusLevel, c.statusLevel);
        EXPECT_EQ(v.Features.Jhost5, c.jhost5);
        EXPECT_EQ(v.Features.TrxChannel253, c.trx253);
        EXPECT_EQ(v.Features.FaxInHost, c.faxInHost);
        EXPECT_EQ(v.RadioPort1Modem, QByteArray(c.port1));
        EXPECT_EQ(v.RadioPort2Modem, QByteArray(c.port2));
    }
    const TPTC2Version dr = ParsePTC2Version("DR-7800 Version 2.30.20\r\n", "DR-7800");
    EXPECT_TRUE(dr.Features.DrModemLog && dr.Features.Dr7800 && dr.P4Capable);
    EXPECT_TRUE(ParsePTC2Version("PTC-IIusb Version 3.8d Level-III\r\n", "PTC-IIusb").Level3);
}

TEST_F(Ptc2Driver, InitialisesConfiguresAndRestores)
{
    driver->RestoreSettings = true;
    driver->LockBaudRate = -1;
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    EXPECT_EQ(driver->Version.Model, QByteArrayLiteral("PTC-IIusb"));
    EXPECT_EQ(driver->FirmwareVersion, QByteArrayLiteral("3.8d"));
    EXPECT_EQ(driver->Version.RadioPort2Modem, QByteArrayLiteral("AFSK"));
    EXPECT_EQ(driver->ModemSerial, QByteArrayLiteral("0A1B2C3D"));
    EXPECT_TRUE(driver->StayInHost);  // 3.1i on a plain type
    EXPECT_EQ(modem.CurrentState(), TEmulatedPtc::State::Term4);
    // Already 4: not sent, not kept; 30: changed and kept; the old TR value kept with AM and PT.
    EXPECT_FALSE(modem.Sent("QRTC 4"));
    EXPECT_TRUE(modem.Sent("ESC 27"));
    EXPECT_TRUE(modem.Sent("TR 0"));
    const QByteArrayList restore = driver->RestoreList.Strings();
    EXPECT_FALSE(AnyContains(restore, "QRTC"));
    EXPECT_TRUE(restore.contains("ESC 30"));
    EXPECT_TRUE(restore.contains("TR 1"));
    EXPECT_TRUE(restore.contains("TONES 4"));
    EXPECT_TRUE(restore.contains("TRX TY I 4800 A R"));
    // LockBaudRate -1 never changes SERB.
    for (const QByteArray& line : modem.Lines())
        EXPECT_FALSE(line.startsWith("SERB "));
    const QByteArrayList messages = LinkMessages();
    EXPECT_TRUE(AnyContains(messages, "< Modem serial#: 0A1B2C3D >"));
    EXPECT_TRUE(AnyContains(messages, "< Firmware version: 3.8d >"));
    EXPECT_EQ(driver->LinkState.load(), lsIdle);

    driver->ClearState();
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(modem.Sent("ESC 30"));
    EXPECT_TRUE(modem.Sent("TR 1"));
    EXPECT_TRUE(modem.Sent("T 0"));
    EXPECT_FALSE(modem.Sent("ST 0"));  // only without "Restore settings"
}

TEST(Ptc2DriverStart, FaultsAtStartUp)
{
    struct Case {
        const char* name;
        Fault fault;
        const char* command;
        bool initialised;
        const char* errorText;
        const char* mustSend;
    } cases[] = {
        {"silence", Fault::Silence, "", false, "No data received from modem", ""},
        {"left in host mode", Fault::StartInHost, "", true, "", "VER"},
        {"packet emulation", Fault::TncMode, "", true, "", "TNC 0"},
        {"PTCC refused", Fault::RefuseCommand, "PTCC", true, "", "TERM 4"},
        {"TERM 4 unanswered", Fault::MuteCommand, "TERM 4", false, "", "TERM 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEmulatedPtc modem;
        std::unique_ptr<TPTC2Control> driver = MakeDriver(modem);
        driver->PollInterval = 0.2 / 86400;
        modem.Arm(c.fault, c.command);
        EXPECT_EQ(driver->TermInit(0.5 / 86400), c.initialised);
        EXPECT_EQ(driver->IsInitialized(), c.initialised);
        EXPECT_EQ(driver->InitErrorText, QByteArray(c.errorText));
        if (*c.mustSend) {
            EXPECT_TRUE(modem.Sent(c.mustSend));
        }
        if (c.fault == Fault::StartInHost) {
            EXPECT_TRUE(modem.Wire().contains(QByteArray::fromHex("aaaa1fc1054a484f53543054fa")));
        }
        if (c.fault == Fault::RefuseCommand) {
            EXPECT_EQ(driver->PTCCValue, -1);
        }
        if (c.fault == Fault::TncMode) {
            EXPECT_TRUE(driver->TNCModeLeft);
            driver->ClearState();
            EXPECT_TRUE(modem.Sent("TNC 2"));
        }
    }
}

TEST_F(Ptc2Driver, RestartIsSentWhenAsked)
{
    driver->RestartModem = true;
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    EXPECT_TRUE(modem.Sent("RESTART"));
    EXPECT_TRUE(AnyContains(LinkMessages(), "< modem reset >"));
}

TEST_F(Ptc2Driver, HostModeCommandsDataAndBack)
{
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    driver->StayInHost = false;
    ASSERT_TRUE(driver->StartHostMode(3.0 / 86400));
    EXPECT_TRUE(driver->HostModeActive.load());
    EXPECT_TRUE(modem.Sent("JHOST5"));  // firmware 3.8d
    EXPECT_EQ(driver->BusyCount.load(), 0);

    driver->SendCommand(QByteArrayLiteral("\x1B" "TONES 4"));
    driver->SendData(QByteArrayLiteral("hello"));
    ASSERT_TRUE(driver->WaitForCommands(3.0 / 86400));
    const QByteArrayList frames = modem.HostCommands();
    EXPECT_TRUE(frames.contains("255:G"));
    EXPECT_TRUE(frames.contains("31:%M1"));
    EXPECT_TRUE(frames.contains("31:#TONES 4"));
    EXPECT_TRUE(frames.contains("31:data:hello"));
    EXPECT_TRUE(AnyContains(LinkMessages(), "<BreVant: host mode started>"));

    driver->LeaveHostMode();
    EXPECT_FALSE(driver->HostModeActive.load());
    EXPECT_TRUE(modem.HostCommands().contains("31:JHOST0"));
    EXPECT_EQ(modem.CurrentState(), TEmulatedPtc::State::Term4);
    EXPECT_TRUE(AnyContains(LinkMessages(), "<BreVant: host mode off>"));
    // Terminal commands work again.
    driver->SendCommand(QByteArrayLiteral("MYCALL"));
    EXPECT_TRUE(driver->WaitForCommands(3.0 / 86400));
    for (int i = 0; i < 100 && !modem.Sent("MYCALL"); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(modem.Sent("MYCALL"));
}

TEST_F(Ptc2Driver, HostModeFaults)
{
    ASSERT_TRUE(driver->TermInit(3.0 / 86400));
    driver->PollInterval = 0.5 / 86400;
    driver->SetCommandTimeout(1);

    modem.Arm(Fault::BadCrcOnce);
    driver->ChangeBusy(true);  // a window's own wait around the start
    ASSERT_TRUE(driver->StartHostMode(3.0 / 86400));
    EXPECT_EQ(driver->BusyCount.load(), 1);
    EXPECT_EQ(modem.HostCommands().count("255:G"), 2);  // sent again after the bad CRC
    driver->ChangeBusy(false);
    driver->LeaveHostMode();
    ASSERT_FALSE(driver->HostModeActive.load());

    modem.Arm(Fault::NoGReply);
    EXPECT_FALSE(driver->StartHostMode(3.0 / 86400));
    EXPECT_FALSE(driver->HostModeActive.load());
    EXPECT_EQ(driver->BusyCount.load(), 0);
    EXPECT_TRUE(driver->HostThread().Link().FrameInFlight().isEmpty());
    EXPECT_TRUE(AnyContains(LinkMessages(), "<BreVant: host mode startup failed>"));
}

TEST(Ptc2DriverFactory, CreatesTheFamily)
{
    InstallPTC2DriverCreator();
    for (const char* type : {"PTC-IIusb", "DR-7400", "PTC-IInet"}) {
        SCOPED_TRACE(type);
        QByteArray error;
        std::unique_ptr<TDecoder> driver = CreateDriver(QByteArray(type), error);
        ASSERT_TRUE(driver);
        EXPECT_NE(dynamic_cast<TPTC2Control*>(driver.get()), nullptr);
        EXPECT_EQ(driver->ModemType, QByteArray(type));
    }
    InstallDriverCreator(TDriverFamily::PTC2, {});
}

}  // namespace

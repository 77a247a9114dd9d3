/*
 * Checks how the driver turns its operations into modem commands, at three levels. The rules tests
 * call plain functions that compute numbers and command lines. The terminal tests run a live
 * driver against the emulated modem and compare the lines it recorded, with ResetReadyDriver
 * restoring the shared driver between rows. The queue tests use a driver whose host thread doesn't
 * run, so frames stay where QueuedFrames can look at them, and tests must clear leftovers
 * themselves.
 */
#include "Ptc2CommandSupport.h"

#include "PTC2Commands.h"
#include "PTC2HostFrames.h"

#include "ModeNames.h"
#include "ProgramClock.h"

namespace {

QByteArray Repeat(int count)
{
    return QByteArray(count, 'x');
}

// The frames queued on a channel: "text" for a command, "data:<length>" for data.
QByteArrayList QueuedFrames(TDecoder& driver, int channel)
{
    // A frame is a channel byte, a code byte, a length byte holding the size minus one, and then
    // the text or data. Looking at the queue doesn't empty it, so successive calls see the same
    // frames again.
    QByteArrayList frames;
    // A channel without a queue gives an empty list, which lets tests ask about channels the
    // driver doesn't serve.
    if (TThreadStringList* queue = driver.ChannelSendQueue(channel)) {
        for (int i = 0; i < queue->Count(); ++i) {
            const QByteArray frame = queue->Get(i);
            const QByteArray info = frame.mid(3);
            EXPECT_EQ(quint8(frame.at(0)), channel);
            EXPECT_EQ(quint8(frame.at(2)) + 1, info.size());
            frames << (frame.at(1) == 0x01 ? info : "data:" + QByteArray::number(info.size()));
        }
    }
    return frames;
}

// Sets a ready driver back to the state ReadyPtcDriver gives, for the next case.
void ResetReadyDriver(TPTC2Control& d)
{
    // Settling comes first, so that output still on its way from the last case goes out under the
    // old settings and can't reach the modem later. The caller clears the modem's record only
    // after this function. A case that changes a field not restored here has to add it, or later
    // cases inherit the change.
    SettlePtc(d);
    d.ModemType = "PTC-IIusb";
    d.Version = TPTC2Version();
    d.LinkStatus = TPTC2LinkStatus();
    d.Mode = dmNone;
    d.LinkState = lsIdle;
    d.LinkSubmode = lmNone;
    d.DirectionCode = 4;
    d.RemoteCall.clear();
    d.Outgoing = false;
    d.DisconnectRequested = false;
    d.MyCall = "DL1ABC";
    d.Selcal.clear();
    d.AmplitudeScale = 1.0;
    d.FSKAmplitudeTable.clear();
    d.PSKAmplitudeTable.clear();
    // An amplitude equal to the last one isn't sent again, so a remembered level could swallow the
    // command a later case expects.
    d.LastFSKAmplitude = d.LastPSKAmplitude = 0;
    // -1 is no real tone value, so tones set by one case can't pass for the current ones in the
    // next.
    d.ToneMode = d.Mark = d.Space = -1;
    d.TxDelay = 20;
    d.CSDelay = 0;
    d.ToneGenParam1 = 1500;
    // A second tone of 0 is left out of the command: the row with just the first tone sends "TONE
    // 1500", the one with 2100 set sends "TONE 1500 2100".
    d.ToneGenParam2 = 0;
    d.UnprotoParams.clear();
    d.TrailingIdText.clear();
    d.ConnectionsDisabled = false;
    d.CWIDActive = d.CWIDEnabled = false;
    d.CWIDSpeed = d.CWSpeed = 0;
    d.TrxRtsOff = d.Compression = d.LinkEncoding = d.ListenMode = false;
    d.RTTYBaud = d.RTTYShift = d.FECShift = 0;
    d.RTTYInvert = d.FECInvert = false;
    // With TrxTypeSent false the next radio request sends its "TRX TY" line first, which each
    // radio case expects.
    d.TrxDU = d.TrxTypeSent = false;
    d.LocalEcho = false;
    d.OutputDataQueue.Clear();
    d.RadioRequestQueue.Clear();
    // The result is thrown away on purpose; the call is there to empty the message queue.
    PtcLinkMessages(d);
}

// A driver whose host thread never runs: what it queues stays in its queues.
std::unique_ptr<TPTC2Control> QueueDriver(TEmulatedPtc& modem, bool hostMode)
{
    // OpenPort isn't called here, in contrast to ReadyPtcDriver. Waiting for commands to be
    // delivered makes no sense with this driver; tests read its queues instead.
    auto driver = std::make_unique<TPTC2Control>(QByteArrayLiteral("PTC-IIusb"), modem);
    driver->Initialized = true;
    driver->HostModeActive = hostMode;
    driver->ShowLinkMessages = true;
    driver->Mode = dmPactor1;
    driver->LinkState = lsConnected;
    return driver;
}

}  // namespace

// --- Plain rules ------------------------------------------------------------------------------------

TEST(Ptc2CommandRules, UnprotoModeNumbers)
{
    // Letter case doesn't matter, and text without a known level gives 1. A level without a speed
    // takes its lowest number: P2 gives 3, P3 gives 30, P4 gives 401. "long" adds 4 within P2 (3
    // to 7) and 10 within P4, so "P4 SL2 long" is 402 + 10 = 412.
    const std::pair<const char*, int> cases[] = {
        {"P3 1400 long", 38}, {"p4 SL10", 410}, {"P1 200", 2},  {"", 1},          {"P2 800", 6},
        {"p2 Long", 7},       {"P2", 3},        {"P3 600", 31}, {"P3 3600", 35},  {"P4 SL1", 401},
        {"P4 SL2 long", 412}, {"P4", 401},      {"P3", 30},     {"x long", 1},    {"P2 400 LONG", 9},
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PTC2UnprotoModeNumber(QByteArray(text)), number);
    }
}

TEST(Ptc2CommandRules, AmplitudeValuesAndLimits)
{
    // Model names are compared without regard to case, and the three ranges shown are 10 to 1000,
    // 20 to 2000 and 30 to 3000.
    EXPECT_EQ(PTC2MaxAmplitude("PTC-II"), 1000);
    EXPECT_EQ(PTC2MinAmplitude("ptc-ii"), 10);
    EXPECT_EQ(PTC2MaxAmplitude("PTC-IIe"), 2000);
    EXPECT_EQ(PTC2MinAmplitude("PTC-IIe"), 20);
    EXPECT_EQ(PTC2MaxAmplitude("PTC-IIusb"), 3000);
    EXPECT_EQ(PTC2MinAmplitude("DR-7800"), 30);
    struct Case {
        // The value is the level times the square root of the scale, rounded and then kept within
        // 20 to 2000. For example 400 x sqrt(2) = 565.7 gives 566, and 2 x sqrt(0.5625) = 1.5
        // rounds to 2 and is raised to 20. A level or scale of zero or below gives 0 and isn't
        // raised to the minimum.
        int level;
        double scale;
        int value;
    } cases[] = {
        {400, 2.0, 566}, {5, 1.0, 20}, {2500, 1.0, 2000}, {0, 1.0, 0},     {-5, 1.0, 0},
        {300, 0.0, 0},   {300, -1, 0}, {2, 0.5625, 20},   {3, 0.25, 20},   {1000, 1.0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " x " << c.scale);
        EXPECT_EQ(PTC2AmplitudeValue(c.level, c.scale, 20, 2000), c.value);
    }
    // Halves go to the even neighbour: 1 x sqrt(6.25) = 2.5 -> 2, 3 x sqrt(2.25) = 4.5 -> 4.
    EXPECT_EQ(PTC2AmplitudeValue(1, 6.25, 1, 100), 2);
    // Ordinary rounding of halves would give 3 and 5 in these two checks, so they pin down the
    // rounding rule.
    EXPECT_EQ(PTC2AmplitudeValue(3, 2.25, 1, 100), 4);
    EXPECT_EQ(PTC2AmplitudeValue(1, 0.01, 1, 100), 0);  // 0.1 rounds to 0: nothing is sent
}

TEST(Ptc2CommandRules, PortBaudsChunksPathsAndTypeLines)
{
    EXPECT_TRUE(PTC2PortBaudValid("DSP", "R600"));
    EXPECT_TRUE(PTC2PortBaudValid("DSP", "9600"));
    EXPECT_FALSE(PTC2PortBaudValid("DSP", "2400"));
    EXPECT_TRUE(PTC2PortBaudValid("AFSK", "2400"));
    EXPECT_FALSE(PTC2PortBaudValid("AFSK", "9600"));
    EXPECT_TRUE(PTC2PortBaudValid("FSK", "115200"));
    EXPECT_FALSE(PTC2PortBaudValid("Unknown", "1200"));
    // An unset length of 0 falls back to 120, and 255 is the ceiling.
    EXPECT_EQ(PTC2PacketChunkSize(0), 120);
    EXPECT_EQ(PTC2PacketChunkSize(100), 100);
    EXPECT_EQ(PTC2PacketChunkSize(255), 255);
    EXPECT_EQ(PTC2PacketChunkSize(256), 255);
    // Both "v" and "via" are dropped in any letter case, leaving the target call followed by the
    // relay calls with single blanks.
    EXPECT_EQ(PTC2ConnectPath("DK0XYZ v DB0ABC DB0DEF"), QByteArray("DK0XYZ DB0ABC DB0DEF"));
    EXPECT_EQ(PTC2ConnectPath("DK0XYZ VIA DB0ABC"), QByteArray("DK0XYZ DB0ABC"));

    // Empty fields take defaults: 1200 baud, VFO A, address $00. An Icom type carries its address
    // instead of a VFO. RS232 makes the Icom row a "K" type and ends the line in "V"; otherwise
    // the PTC-IIusb and DR-7800 rows end in "T" and those of the PTC-II and PTC-IIe have no
    // ending. The noVfo flag writes "-" where the VFO would stand.
    struct Case {
        const char* modem;
        const char* radio;
        const char* baud;
        const char* vfo;
        const char* address;
        bool rs232, noVfo;
        const char* line;
    } cases[] = {
        {"PTC-IIusb", "Icom", "4800", "", "58", false, false, "TRX TY I 4800 $58 T"},
        {"PTC-IIusb", "Icom", "4800", "", "58", true, true, "TRX TY K 4800 - V"},
        {"PTC-IIusb", "SGC-2000", "", "", "", true, false, "TRX TY S 1200 A V"},
        {"PTC-II", "Kenwood", "9600", "B", "", false, false, "TRX TY K 9600 B"},
        {"PTC-II", "Yaesu-817", "4800", "", "", false, true, "TRX TY Y 4800 -"},
        {"PTC-IIe", "T-Bus", "", "", "", false, false, "TRX TY K 1200 A"},
        {"PTC-IIe", "Codan-9390", "", "", "", false, false, "TRX TY I 1200 $00"},
        {"DR-7800", "SEA-235", "4800", "", "", false, false, "TRX TY I 4800 $00 T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TRadioOutputParams request;
        request.RadioType = c.radio;
        request.BaudText = c.baud;
        request.Vfo = c.vfo;
        request.IcomAddress = c.address;
        request.RS232Mode = c.rs232;
        EXPECT_EQ(PTC2TrxTypeLine(QByteArray(c.modem), request, c.noVfo), QByteArray(c.line));
    }
    TRadioOutputParams icom;
    icom.RadioType = "Icom";
    // This line, used when the modem itself sets the frequency, spells out the radio's name where
    // the other one has a single letter. The defaults are the same.
    EXPECT_EQ(PTC2FrequencyTypeLine("PTC-IIusb", icom), QByteArray("TRX TY Icom 1200 $00 T"));
    TRadioOutputParams kenwood;
    kenwood.RadioType = "Kenwood";
    kenwood.BaudText = "4800";
    EXPECT_EQ(PTC2FrequencyTypeLine("PTC-II", kenwood), QByteArray("TRX TY Kenwood 4800 A"));
}

// --- Terminal mode ----------------------------------------------------------------------------------

TEST(Ptc2CommandTerminal, EachOperationSendsItsCommands)
{
    using Setup = std::function<void(TPTC2Control&)>;
    struct Case {
        const char* name;
        Setup setup;
        Setup action;
        // The exact lines in order, without the carriage return. Control bytes handled on their
        // own by the emulated modem appear as "^" and a letter.
        QByteArrayList want;
        Setup check;
    };
    auto mode = [](int code, quint8 state = lsIdle) {
        return [code, state](TPTC2Control& d) {
            d.Mode = quint8(code);
            d.LinkState = state;
        };
    };
    auto radioLine = [](const QByteArray& bytes, double rx, const char* radio) {
        // The same frequency serves for receive and transmit. The final false selects the
        // connection without RS232, hence the "T" endings below.
        return TDecoder::MakeRadioRequestLine(bytes, "", rx, rx, "58", QByteArray(radio), "4800", false);
    };
    const Case cases[] = {
        {"fsk amplitude scaled, sent once", [](TPTC2Control& d) { d.AmplitudeScale = 2.0; },
         [](TPTC2Control& d) {
             // 400 x sqrt(2.0) gives 566. The second call arrives at the same value and sends
             // nothing.
             d.SetFSKAmplitude(400);
             d.SetFSKAmplitude(400);
         },
         {"FSKA 566"}, {}},
        {"psk amplitude kept within the PTC-IIe's range", [](TPTC2Control& d) { d.ModemType = "PTC-IIe"; },
         [](TPTC2Control& d) {
             // The PTC-IIe's range is 20 to 2000, so 5 is raised and 2500 is cut.
             d.SetPSKAmplitude(5);
             d.SetPSKAmplitude(2500);
         },
         {"PSKA 20", "PSKA 2000"}, {}},
        {"fsk amplitude restarts the tone generator", mode(dmPactor1, lsToneGen),
         [](TPTC2Control& d) { d.SetFSKAmplitude(300); }, {"Q", "FSKA 300", "Aud", "TONE 1500"},
         [](TPTC2Control& d) {
             // "Q" has to stop the tone before the new amplitude is set, then "Aud" and "TONE"
             // start it again. From outside the generator appears to run on, so state and submode
             // must be unchanged.
             EXPECT_EQ(d.LinkState.load(), lsToneGen);
             EXPECT_EQ(d.LinkSubmode.load(), lmToneGen);
         }},
        {"tx frequency picks the table level", [](TPTC2Control& d) { d.FSKAmplitudeTable = "3500/100,14000/200"; },
         [](TPTC2Control& d) { d.SetTxFrequency(14100); }, {"FSKA 200"}, {}},
        {"delays", {},
         [](TPTC2Control& d) {
             // Both delays go out in steps of five: 47 becomes 9 and 12 becomes 2, without the
             // remainder.
             d.SetTxDelay(47);
             d.SetCSDelay(12);
         },
         {"TXD 9", "CSD 2"}, {}},
        {"unproto text while sending unproto", mode(dmPactor, lsUnproto),
         [](TPTC2Control& d) { d.SetUnprotoParams("P3 1400 long"); }, {"DD", "U 38"},
         [](TPTC2Control& d) { EXPECT_EQ(d.LinkState.load(), lsUnproto); }},
        {"unproto text in Amtor", mode(dmAmtor, lsUnproto), [](TPTC2Control& d) { d.SetUnprotoParams("P2"); },
         {"DD", "FEC"}, {}},
        {"unproto text while idle is only stored", mode(dmPactor), [](TPTC2Control& d) { d.SetUnprotoParams("P2"); },
         {}, [](TPTC2Control& d) { EXPECT_EQ(d.UnprotoParams, QByteArray("P2")); }},
        {"connections disabled and enabled", mode(dmPactor2),
         [](TPTC2Control& d) {
             // Disabling puts RPCFN in place of the own call, and enabling restores it. The
             // repeated enable changes nothing and sends nothing.
             d.SetConnectionsDisabled(true);
             d.SetConnectionsDisabled(false);
             d.SetConnectionsDisabled(false);
         },
         {"MYcall RPCFN", "MYcall DL1ABC"}, [](TPTC2Control& d) { EXPECT_FALSE(d.ConnectionsDisabled); }},
        {"disabling waits for the link to end", mode(dmPactor2, lsConnected),
         [](TPTC2Control& d) { d.SetConnectionsDisabled(true); }, {},
         [](TPTC2Control& d) {
             // Changing the call during a link isn't allowed, so the wish is just noted in
             // DisableConnectionsLater and ConnectionsDisabled stays false until it is carried
             // out.
             EXPECT_FALSE(d.ConnectionsDisabled);
             EXPECT_TRUE(d.LinkStatus.DisableConnectionsLater);
         }},
        {"cw identification in Pactor", [](TPTC2Control& d) {
             d.Mode = dmPactor1;
             d.CWIDSpeed = 20;
             d.LinkStatus.CWIDOffForConnect = true;
         },
         [](TPTC2Control& d) {
             // Speeds are sent at five times their value, but not below 40: 20 gives "CWS 100",
             // and 5 gives "CWS 40" instead of 25. Setting the identification here also clears the
             // flag that says it was off for a connect.
             d.SetCWIDActive(true);
             d.SetCWIDEnabled(true);
             d.SetCWIDSpeed(5);
             d.SetCWIDEnabled(false);
         },
         {"CWID 0", "CWID 4", "CWS 100", "CWS 40", "CWID 0"},
         [](TPTC2Control& d) { EXPECT_FALSE(d.LinkStatus.CWIDOffForConnect); }},
        {"cw identification outside Pactor is only stored", mode(dmAmtor),
         [](TPTC2Control& d) { d.SetCWIDActive(true); }, {}, {}},
        {"trx rts from firmware 3.6a", [](TPTC2Control& d) { d.Version.Features.TrxRtsCommand = true; },
         [](TPTC2Control& d) {
             // The sense is reversed between driver and modem: switching RTS off sends 0.
             d.SetTrxRtsOff(true);
             d.SetTrxRtsOff(false);
         },
         {"TRX RTS 0", "TRX RTS 1"}, {}},
        {"trx rts before 3.6a is only stored", {}, [](TPTC2Control& d) { d.SetTrxRtsOff(true); }, {},
         [](TPTC2Control& d) { EXPECT_TRUE(d.TrxRtsOff); }},
        {"compression only when it changes", {},
         [](TPTC2Control& d) {
             // "MODE 0" turns the modem's own compression off when the program's is switched on,
             // and "MODE 2" gives it back. The repeated call sends nothing.
             d.SetCompression(true);
             d.SetCompression(true);
             d.SetCompression(false);
         },
         {"MODE 0", "MODE 2"}, {}},
        {"link encoding keeps the modem's compression off",
         [](TPTC2Control& d) {
             // With link encoding on, switching the program's compression off must not bring the
             // modem's back, so "MODE 0" is sent here too.
             d.LinkEncoding = true;
             d.Compression = true;
         },
         [](TPTC2Control& d) { d.SetCompression(false); }, {"MODE 0"}, {}},
        {"listen in Pactor", mode(dmPactor2),
         [](TPTC2Control& d) {
             d.SetListenMode(true);
             d.SetListenMode(true);
             d.SetListenMode(false);
         },
         {"L 1", "L 0"}, {}},
        {"listen in Amtor", mode(dmAmtor),
         [](TPTC2Control& d) {
             // Amtor has no on and off form: "MON" enters listening, and "AM" ends it by choosing
             // the mode again.
             d.SetListenMode(true);
             d.SetListenMode(false);
         },
         {"MON", "AM"}, {}},
        {"listen off in Sitor, alternative firmware",
         [](TPTC2Control& d) {
             // Sitor with the alternative firmware ends listening by entering its mode again, here
             // with "SI".
             d.Mode = dmSitor;
             d.ListenMode = true;
             d.Version.AlternativeFirmware = true;
         },
         [](TPTC2Control& d) { d.SetListenMode(false); }, {"SI"}, {}},
        {"listen in Pactor 4 is only stored", mode(dmPactor4), [](TPTC2Control& d) { d.SetListenMode(true); }, {},
         [](TPTC2Control& d) { EXPECT_TRUE(d.ListenMode); }},
        {"cw speed in the CW terminal", mode(dmCW),
         [](TPTC2Control& d) {
             // The first speed sends Ctrl-F to switch to a fixed speed and then sets it. The
             // second finds it fixed and sends just the new value. The 5 is too low for a fixed
             // speed here, so a second Ctrl-F switches back and no "CWS" follows.
             d.SetCWSpeed(20);
             d.SetCWSpeed(25);
             d.SetCWSpeed(5);
         },
         {"^F", "CWS 100", "CWS 125", "^F"}, [](TPTC2Control& d) { EXPECT_FALSE(d.LinkStatus.CWFixedSpeed); }},
        {"cw speed in other modes", mode(dmPactor1),
         [](TPTC2Control& d) {
             // Outside the CW terminal there is no Ctrl-F, and a low speed is raised to the
             // minimum: 5 gives "CWS 40", 12 gives "CWS 60".
             d.SetCWSpeed(5);
             d.SetCWSpeed(12);
         },
         {"CWS 40", "CWS 60"}, {}},
        {"rtty settings in RTTY", mode(dmRTTY),
         [](TPTC2Control& d) {
             // The tones lie half the shift either side of the centre of 1500 set by
             // ReadyPtcDriver: 1500 - 85 = 1415 and 1500 + 85 = 1585.
             d.SetRTTYBaud(75);
             d.SetRTTYInvert(true);
             d.SetRTTYShift(170);
         },
         {"BAU 75", "TR 3", "TONES 2", "MARK 1415", "SPACE 1585"}, {}},
        {"fec settings in FEC, rtty ones stored", mode(dmFEC),
         [](TPTC2Control& d) {
             // The RTTY speed belongs to another mode and is stored without a command, while the
             // FEC values are sent: a shift of 200 gives 1400 and 1600.
             d.SetRTTYBaud(75);
             d.SetFECInvert(true);
             d.SetFECShift(200);
         },
         {"TR 3", "TONES 2", "MARK 1400", "SPACE 1600"}, [](TPTC2Control& d) { EXPECT_EQ(d.RTTYBaud, 75); }},
        {"own call in Pactor while idle", mode(dmPactor1), [](TPTC2Control& d) { d.SetMyCall("DL2XYZ"); },
         {"MYcall DL2XYZ"}, {}},
        {"own call during a link is only stored", mode(dmPactor1, lsConnected),
         [](TPTC2Control& d) { d.SetMyCall("DL2XYZ"); }, {}, {}},
        {"selcal in Sitor", mode(dmSitor), [](TPTC2Control& d) { d.SetSelcal("DL2XYZ"); },
         {"MYSelc " + MakeSelcal("DL2XYZ")}, {}},
        {"trx du when it changes", {},
         [](TPTC2Control& d) {
             d.SetTrxDU(true);
             d.SetTrxDU(true);
             d.SetTrxDU(false);
         },
         {"TRX DU 1", "TRX DU 0"}, {}},
        {"connect in Amtor", mode(dmAmtor), [](TPTC2Control& d) { d.Connect("DK0XYZ"); }, {"CWID 0", "C DK0XYZ"},
         [](TPTC2Control& d) {
             // The identification is switched off ahead of the connect, and CWIDOffForConnect
             // remembers this. The state moves to connecting at once, without waiting for the
             // modem to report.
             EXPECT_TRUE(d.LinkStatus.ConnectSent);
             EXPECT_TRUE(d.LinkStatus.CWIDOffForConnect);
             EXPECT_EQ(d.LinkState.load(), lsConnecting);
             EXPECT_EQ(d.RemoteCall, QByteArray("DK0XYZ"));
         }},
        {"disconnect twice while connecting", mode(dmPactor1, lsConnecting),
         [](TPTC2Control& d) {
             // While connecting there is nothing worth delivering, so even the first call clears
             // the transmit data with "CL". In the connected row below, the first call sends "D"
             // alone. The second call here moves on to the dirty "DD".
             d.Disconnect();
             d.Disconnect();
         },
         {"CL", "D", "CL", "DD"},
         [](TPTC2Control& d) {
             EXPECT_TRUE(d.LinkStatus.StatusDisconnectArmed);
             EXPECT_EQ(d.LinkState.load(), lsDisconnecting);
         }},
        {"disconnect while connected", mode(dmPactor1, lsConnected), [](TPTC2Control& d) { d.Disconnect(); }, {"D"},
         [](TPTC2Control& d) { EXPECT_FALSE(d.LinkStatus.StatusDisconnectArmed); }},
        {"disconnect ends unproto with Ctrl-D", mode(dmPactor1, lsUnproto), [](TPTC2Control& d) { d.Disconnect(); },
         {"^D"}, {}},
        {"dirty disconnect", mode(dmPactor1, lsConnected), [](TPTC2Control& d) { d.DisconnectNow(); }, {"CL", "DD"},
         [](TPTC2Control& d) { EXPECT_TRUE(d.LinkStatus.StatusDisconnectArmed); }},
        {"tone generator started and stopped",
         [](TPTC2Control& d) {
             d.Mode = dmPactor1;
             d.Version.Features.IdAfterDisconnect = true;
             d.ToneGenParam2 = 2100;
         },
         [](TPTC2Control& d) {
             // A new tone while running needs just another "TONE" line, without "Aud". Disconnect
             // must notice the running generator and send "Q", not a link's "D".
             d.StartToneGenerator();
             d.SetToneGenParam1(1600);
             d.Disconnect();
         },
         {"Aud", "TONE 1500 2100", "TONE 1600 2100", "Q"},
         [](TPTC2Control& d) { EXPECT_NE(d.LinkState.load(), lsToneGen); }},
        {"unproto started twice",
         [](TPTC2Control& d) {
             d.Mode = dmPactor2;
             d.UnprotoParams = "P2 400";
             d.TrailingIdText = "DK0XYZ de DL1ABC";
         },
         [](TPTC2Control& d) {
             // The second start has to end the running transmission with "DD" before setting it up
             // again. "P2 400" translates to mode number 5.
             d.StartUnproto();
             d.StartUnproto();
         },
         {"U *2", "U 5", "DD", "U *2", "U 5"},
         [](TPTC2Control& d) {
             EXPECT_EQ(d.LinkState.load(), lsUnproto);
             EXPECT_TRUE(d.TrailingIdText.isEmpty());
         }},
        {"unproto in Amtor is FEC", mode(dmAmtor), [](TPTC2Control& d) { d.StartUnproto(); }, {"FEC"}, {}},
        {"no unproto in RTTY", mode(dmRTTY),
         [](TPTC2Control& d) {
             // RTTY supports none of the three, so no command may go out and the state has to stay
             // idle.
             d.StartUnproto();
             d.StartPactorUnproto();
             d.StartToneGenerator();
         },
         {}, [](TPTC2Control& d) { EXPECT_EQ(d.LinkState.load(), lsIdle); }},
        {"break-in and change-over as control bytes", mode(dmPactor1, lsConnected),
         [](TPTC2Control& d) {
             // These are bare control bytes without a carriage return, so they act at once instead
             // of waiting for the modem to read a line.
             d.BreakIn();
             d.Changeover();
         },
         {"^X", "^Y"}, [](TPTC2Control& d) { EXPECT_TRUE(d.LinkStatus.BreakInPending); }},
        {"leaving Sitor", [](TPTC2Control& d) {
             // Leaving stops the link, returns to Pactor with "PT" and restores what Sitor had
             // changed, including the delay (45 gives 9) and the tones for a shift of 200.
             d.Mode = dmSitor;
             d.TxDelay = 45;
         },
         [](TPTC2Control& d) { EXPECT_EQ(d.LeaveMode(), 1); }, {"DD", "PT", "ARX 0", "TXD 9", "TONES 2", "MARK 1400",
                                                               "SPACE 1600"},
         [](TPTC2Control& d) { EXPECT_EQ(d.Mode.load(), dmNone); }},
        {"leaving no mode sends nothing", {}, [](TPTC2Control& d) { EXPECT_EQ(d.LeaveMode(), 1); }, {}, {}},
        {"power off a PTC-IIe", [](TPTC2Control& d) { d.ModemType = "PTC-IIe"; },
         [](TPTC2Control& d) { EXPECT_TRUE(d.PowerOff()); }, {"OFF"}, {}},
        {"no power off on a PTC-IIusb", {}, [](TPTC2Control& d) { EXPECT_FALSE(d.PowerOff()); }, {}, {}},
        {"radio command as text, then the frequency",
         [&](TPTC2Control& d) { d.RadioRequestQueue.Add(radioLine("FA00007070000;", 7070, "Kenwood")); },
         [](TPTC2Control& d) { d.Poll(); },
         {"TRX TY K 4800 A T", "TRX T FA00007070000;", "TRX F  7070.000"}, {}},
        {"radio command as a hex line from firmware 2.6",
         [&](TPTC2Control& d) {
             // The command goes out as hex digits after a control byte and "#TX:", and "TRX DU 1"
             // must come before it. A frequency of 0 means none is to be set, so no "TRX F" line
             // follows.
             d.Version.Features.Version26 = true;
             d.RadioRequestQueue.Add(radioLine(QByteArray::fromHex("fefe58e003fd"), 0, "Icom"));
         },
         [](TPTC2Control& d) { d.Poll(); }, {"TRX TY I 4800 $58 T", "TRX DU 1", "\x05#TX:FEFE58E003FD"},
         [](TPTC2Control& d) { EXPECT_TRUE(d.TrxDU); }},
        {"frequency set by the modem",
         [&](TPTC2Control& d) {
             // An empty command leaves the tuning to the modem. The type line and "TRX OFF 0" are
             // sent once for both requests, and the frequency is padded to nine characters, hence
             // the extra blank before 3583.000.
             d.RadioRequestQueue.Add(radioLine("", 14100.5, "Icom"));
             d.RadioRequestQueue.Add(radioLine("", 3583, "Icom"));
         },
         [](TPTC2Control& d) {
             d.Poll();
             d.Poll();
         },
         {"TRX TY Icom 4800 $58 T", "TRX OFF 0", "TRX F 14100.500", "TRX F  3583.000"}, {}},
    };
    // One driver for all cases (opening and stopping its thread is slow), set back before each.
    TEmulatedPtc modem;
    auto driver = ReadyPtcDriver(modem);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReadyDriver(*driver);
        // This must follow the reset, which may still deliver lines of the previous case.
        modem.Forget();
        if (c.setup)
            c.setup(*driver);
        c.action(*driver);
        SettlePtc(*driver);
        // All commands share one stream in terminal mode, so the full order can be compared
        // without sorting by channel.
        EXPECT_EQ(modem.Lines(), c.want);
        if (c.check)
            c.check(*driver);
    }
}

TEST(Ptc2CommandTerminal, RawStreamEndsAtThePromptAfterEscape)
{
    // The modem ignores 0xFF here; ESC brings its prompt back within the short wait.
    TEmulatedPtc modem;
    auto driver = ReadyPtcDriver(modem);
    driver->Mode = dmFax;
    EXPECT_EQ(driver->LeaveRawMode(), 1);
    EXPECT_EQ(driver->Mode.load(), dmNone);
    // The emulated modem takes these two bytes out before it records lines, so the raw wire is the
    // place to see that 0xFF went directly ahead of ESC.
    EXPECT_TRUE(modem.Wire().contains("\xFF\x1B"));

    // Suspended for a radio command and resumed: "FAX FM" again and the fax mode back.
    driver->Mode = dmFax;
    driver->PollInterval = 0.1 * kPtcSecond;
    modem.Forget();
    // Suspending remembers the fax mode, reports no mode and stays busy, so that the radio command
    // can use the prompt. A second suspend must return false and leave that saved mode alone.
    EXPECT_TRUE(driver->SuspendRawMode());
    EXPECT_FALSE(driver->SuspendRawMode());  // once
    EXPECT_EQ(driver->Mode.load(), dmNone);
    EXPECT_TRUE(driver->IsBusy());
    driver->ResumeRawMode();
    EXPECT_EQ(driver->Mode.load(), dmFax);
    EXPECT_FALSE(driver->IsBusy());
    EXPECT_FALSE(driver->FaxSuspended);
    SettlePtc(*driver);
    // Just the resume shows up as a line; the suspend works with control bytes, which aren't
    // recorded here.
    EXPECT_EQ(modem.Lines(), QByteArrayList{"FAX FM"});
}

// --- Queues (no host thread running) -------------------------------------------------------------------

TEST(Ptc2CommandQueues, ChannelDataIsCutByThePortsPacketLength)
{
    TEmulatedPtc modem;
    auto driver = QueueDriver(modem, true);
    // The two lengths differ, and the second lies above the ceiling of 255, so each result below
    // shows which set was used and whether it was limited.
    driver->PacketParams1.PacketLength = 100;
    driver->PacketParams2.PacketLength = 300;
    // The Pactor channel ignores both packet lengths and cuts at 254: 254 + 254 + 92 = 600.
    driver->SendChannelData(0, driver->PactorChannel, Repeat(600));
    EXPECT_EQ(QueuedFrames(*driver, 31), (QByteArrayList{"data:254", "data:254", "data:92"}));
    driver->SendChannelData(1, 3, Repeat(250));
    EXPECT_EQ(QueuedFrames(*driver, 3), (QByteArrayList{"data:100", "data:100", "data:50"}));
    driver->SendChannelData(2, 4, Repeat(300));
    EXPECT_EQ(QueuedFrames(*driver, 4), (QByteArrayList{"data:255", "data:45"}));
    driver->PacketParams2.PacketLength = 0;
    // Port 0 follows PacketParams2 here: its 0 becomes 120, giving 120 + 10. The length of 100 in
    // PacketParams1 would have given 100 + 30.
    driver->SendChannelData(0, 5, Repeat(130));
    EXPECT_EQ(QueuedFrames(*driver, 5), (QByteArrayList{"data:120", "data:10"}));
    // Nothing for an empty block, a channel out of range, or outside host mode.
    driver->SendChannelData(0, 6, QByteArray());
    driver->SendChannelData(0, 256, Repeat(10));
    driver->SendChannelData(0, -1, Repeat(10));
    EXPECT_TRUE(QueuedFrames(*driver, 6).isEmpty());
    driver->HostModeActive = false;
    driver->SendChannelData(0, 7, Repeat(10));
    EXPECT_TRUE(QueuedFrames(*driver, 7).isEmpty());
    // Data of the session go the same way.
    driver->HostModeActive = true;
    // Nothing takes frames out of the queue in this test, so the 600 bytes sent at the start are
    // still there and would spoil the comparison.
    driver->ChannelSendQueue(31)->Clear();
    driver->SendData(Repeat(300));
    EXPECT_EQ(QueuedFrames(*driver, 31), (QByteArrayList{"data:254", "data:46"}));
}

TEST(Ptc2CommandQueues, FlushKeepsCommandsAndBreakInGoesFirst)
{
    TEmulatedPtc modem;
    auto driver = QueueDriver(modem, true);
    driver->SendData(QByteArrayLiteral("one"));
    driver->SendCommand(QByteArrayLiteral("MYcall DL1ABC"));
    driver->SendData(QByteArrayLiteral("two"));
    // The flush removes the data on both sides of the command, keeps the command, and adds "%C" so
    // that the modem drops what it already holds.
    driver->FlushTransmit();
    EXPECT_EQ(QueuedFrames(*driver, 31), (QByteArrayList{"#MYcall DL1ABC", "%C"}));
    driver->BreakIn();
    // Break-in is placed at the head of the queue; behind the waiting frames it would come too
    // late to be of use.
    EXPECT_EQ(QueuedFrames(*driver, 31).first(), QByteArray("%I"));
    EXPECT_TRUE(driver->LinkStatus.BreakInPending);

    // Terminal mode: "CL" and the output data dropped.
    auto terminal = QueueDriver(modem, false);
    terminal->OutputDataQueue.Add(QByteArrayLiteral("pending"));
    terminal->FlushTransmit();
    EXPECT_EQ(terminal->OutputDataQueue.Count(), 0);
    ASSERT_EQ(terminal->CommandQueue.Count(), 1);
    EXPECT_EQ(terminal->CommandQueue.Get(0), QByteArray("CL\r"));
}

TEST(Ptc2CommandQueues, UnansweredBreakInIsRepeatedByPoll)
{
    // The program clock stands still at this time, so the break-in times out when the test
    // advances it and not through a slow run.
    ScopedTestClock clock(45000.5);
    TEmulatedPtc modem;
    auto driver = QueueDriver(modem, true);
    driver->BreakIn();
    // With the first "%I" removed, any frame found later must be a repeat.
    driver->ChannelSendQueue(31)->Clear();
    driver->DirectionCode = 2;
    driver->StatusCode = 4;
    driver->Poll();  // not yet timed out
    EXPECT_TRUE(QueuedFrames(*driver, 31).isEmpty());
    AdvanceTestClock(4);
    driver->DirectionCode = 1;  // sending: the modem took it
    driver->Poll();
    EXPECT_TRUE(QueuedFrames(*driver, 31).isEmpty());
    // The poll while sending held the repeat back but didn't give the break-in up, so once the
    // direction is 2 again the overdue "%I" goes out.
    driver->DirectionCode = 2;
    driver->Poll();
    EXPECT_EQ(QueuedFrames(*driver, 31), QByteArrayList{"%I"});
    bool retryShown = false;
    for (const QByteArray& line : PtcLinkMessages(*driver))
        retryShown = retryShown || line.contains("<link switch-to-transmit retry>");
    EXPECT_TRUE(retryShown);
}

TEST(Ptc2CommandQueues, ChannelsConnectAndDisconnect)
{
    TEmulatedPtc modem;
    auto driver = QueueDriver(modem, true);
    // Calls are put in upper case, "via" is dropped and commas become blanks. A port other than 0
    // is written in front as "2:", while port 0 leaves the choice open.
    driver->ConnectChannel(2, 3, "dk0xyz via db0abc,db0def");
    EXPECT_EQ(QueuedFrames(*driver, 3), QByteArrayList{"C 2:DK0XYZ DB0ABC DB0DEF"});
    driver->ConnectChannel(0, 4, "dk0xyz v db0abc");
    EXPECT_EQ(QueuedFrames(*driver, 4), QByteArrayList{"C DK0XYZ DB0ABC"});
    // The leading ESC marks a terminal command and is replaced by the "#" that passes it through
    // host mode.
    driver->SendChannelCommand(0, 5, "\x1B" "MYcall DL1ABC");
    EXPECT_EQ(QueuedFrames(*driver, 5), QByteArrayList{"#MYcall DL1ABC"});

    // First disconnect lets the data drain, a second one flushes them.
    driver->ChannelSendQueue(3)->Clear();
    // The channel has to count as connected, so that the first disconnect takes the gentle path
    // and leaves the queued data ahead of its "D".
    driver->Channels[3].LinkState = lsConnected;
    driver->SendChannelData(1, 3, Repeat(10));
    driver->DisconnectChannel(0, 3);
    EXPECT_EQ(QueuedFrames(*driver, 3), (QByteArrayList{"data:10", "D"}));
    EXPECT_EQ(driver->Channels[3].LinkState, lsDisconnecting);
    // The data frame goes, the earlier "D" stays as a command, and "%C" with another "D" follows
    // it.
    driver->DisconnectChannel(0, 3);
    EXPECT_EQ(QueuedFrames(*driver, 3), (QByteArrayList{"D", "%C", "D"}));
    // The immediate form ends with the flush in front and two "D" frames behind it, so no
    // disconnect is left waiting ahead of "%C".
    driver->DisconnectChannelNow(0, 3);
    EXPECT_EQ(QueuedFrames(*driver, 3), (QByteArrayList{"%C", "D", "D"}));
    // Channels above the Pactor channel get nothing.
    driver->DisconnectChannel(0, 40);
    EXPECT_TRUE(QueuedFrames(*driver, 40).isEmpty());

    // Terminal mode goes through the packet menu.
    auto terminal = QueueDriver(modem, false);
    terminal->ConnectChannel(0, 2, "DK0XYZ");
    terminal->DisconnectChannelNow(0, 2);
    QByteArrayList commands;
    terminal->CommandQueue.CopyToStrings(commands);
    // The packet menu acts on the selected channel, so each command needs its own "Pac S 2" first,
    // even twice in a row for the same channel.
    EXPECT_EQ(commands, (QByteArrayList{"Pac S 2\r", "Pac C DK0XYZ\r", "Pac S 2\r", "Pac D\r"}));
    EXPECT_EQ(terminal->Channels[2].LinkState, lsDisconnecting);
}

TEST(Ptc2CommandQueues, RadioRequestsWaitForALiveLink)
{
    TEmulatedPtc modem;
    auto driver = QueueDriver(modem, true);
    // Host mode still counts as active here, but the modem no longer answers.
    driver->HostLinkLost = true;
    driver->RadioRequestQueue.Add(
        TDecoder::MakeRadioRequestLine("\xFE\xFE", "", 7070, 7070, "58", "Icom", "4800", false));
    driver->Poll();
    EXPECT_EQ(driver->RadioRequestQueue.Count(), 0);  // taken and dropped
    EXPECT_TRUE(QueuedFrames(*driver, 31).isEmpty());
    EXPECT_TRUE(QueuedFrames(*driver, 253).isEmpty());
    // Since the type line wasn't sent, the flag must stay false; otherwise the first request after
    // the link returns would go out without it.
    EXPECT_FALSE(driver->TrxTypeSent);
}

// The base's operations carried out with PTC-II commands.
#include "PTC2Commands.h"
#include "PTC2Driver.h"
#include "PTC2Modes.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "ItemLists.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>

namespace {

// Control characters for the terminal: Ctrl-D ends an unproto transmission, Ctrl-F toggles the CW
// speed mode, Ctrl-X breaks in and Ctrl-Y hands over the link.
constexpr char kEsc = 0x1B;
constexpr char kCtrlD = 0x04;
constexpr char kCtrlF = 0x06;
constexpr char kCtrlX = 0x18;
constexpr char kCtrlY = 0x19;
// A Mode value handled together with dmFax below: both are raw streams that are stopped before
// other commands are sent.
constexpr int kSpectrumMode = 14;

QByteArray Number(int value)
{
    return QByteArray::number(value);
}

bool TypeIs(const QByteArray& type, const char* name)
{
    return TextEquals(type, QByteArray(name));
}

bool TypeIn(const QByteArray& type, const char* list)
{
    return IsInList(type, QByteArray(list), ',');
}

// Models that switch between Pactor and packet ("PR"/"PT") instead of running both.
bool PacketSwitchType(const QByteArray& modemType)
{
    // EnterPacketMode starts these from dmNone alone and queues "PR"; LeavePacketMode queues "PT"
    // to switch back.
    return TypeIn(modemType, "PTC-IIe,PTC-IIex,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx");
}

// Adding 0.5 before the cut rounds non-negative times to the nearest millisecond.
int DaysToMs(TDateTime days)
{
    return int(days * 86400000.0 + 0.5);
}

}  // namespace

// --- Plain rules ----------------------------------------------------------------------------------

int PTC2UnprotoModeNumber(const QByteArray& text)
{
    // The number is a base for the mode, a step for the speed and an offset for the long path: "P2
    // 400 LONG" gives 5 + 4 = 9, "P3 3200 LONG" gives 34 + 6 = 40. Text with neither P2, P3 nor P4
    // in front gives 1, or 2 if it holds "200".
    const QByteArray upper = AsciiUpperText(text);
    const bool longPath = upper.contains("LONG");
    auto holds = [&text](const char* part) { return text.contains(part); };
    if (upper.startsWith("P2")) {
        const int number = holds("800") ? 6 : holds("400") ? 5 : holds("200") ? 4 : 3;
        return number + (longPath ? 4 : 0);
    }
    if (upper.startsWith("P3")) {
        int number = 30;
        // "3600" also contains "600", so it has to be tested before the short number.
        if (holds("3600"))
            number = 35;
        else if (holds("3200"))
            number = 34;
        else if (holds("2800"))
            number = 33;
        else if (holds("1400"))
            number = 32;
        else if (holds("600"))
            number = 31;
        return number + (longPath ? 6 : 0);
    }
    if (upper.startsWith("P4")) {
        // Stays 401 for SL1 and for text without a level. "P4 SL7 LONG" gives 407 + 10 = 417.
        int number = 401;
        for (int level = 10; level >= 2; --level) {
            if (holds(QByteArray("SL" + Number(level)).constData())) {
                number = 400 + level;
                break;
            }
        }
        return number + (longPath ? 10 : 0);
    }
    return holds("200") ? 2 : 1;
}

// Upper clamp for both FSKA and PSKA values where the callers use it; a model not named here gets
// the widest limit.
int PTC2MaxAmplitude(const QByteArray& modemType)
{
    if (TypeIs(modemType, "PTC-II"))
        return 1000;
    if (TypeIs(modemType, "PTC-IIe"))
        return 2000;
    return 3000;
}

int PTC2MinAmplitude(const QByteArray& modemType)
{
    if (TypeIs(modemType, "PTC-II"))
        return 10;
    if (TypeIs(modemType, "PTC-IIe"))
        return 20;
    return 30;
}

// The level is multiplied by the square root of the scale, then rounded and clamped: 1000 at scale
// 0.25 gives 500, and 40 at 0.25 gives 20, which a minimum of 30 raises to 30. Zero tells the
// callers to send nothing.
int PTC2AmplitudeValue(int level, double scale, int minimum, int maximum)
{
    // Written as a negation so that a NaN scale is refused too.
    if (level <= 0 || !(scale > 0))
        return 0;
    const double exact = level * std::sqrt(scale);
    if (!std::isfinite(exact))
        return 0;
    const qint64 value = RoundHalfEven(exact);
    // Checked before the clamp, so a product that rounds to zero stays "send nothing" and isn't
    // raised to the minimum: level 1 at scale 0.04 is 0.2.
    if (value <= 0)
        return 0;
    return int(qBound(qint64(minimum), value, qint64(maximum)));
}

// Data bytes per packet frame: 120 if no length is set, otherwise the length itself, with 256 and
// above cut to 255.
int PTC2PacketChunkSize(int packetLength)
{
    if (packetLength <= 0)
        return 120;
    return packetLength >= 256 ? 255 : packetLength;
}

// The valid rates depend on the modem fitted to the port. An unknown modem has none, which makes
// EnterPacketMode leave the port's rate alone.
bool PTC2PortBaudValid(const QByteArray& modem, const QByteArray& baud)
{
    if (TypeIs(modem, "DSP"))
        return TypeIn(baud, "R300,R600,300,1200,9600,19200");
    if (TypeIs(modem, "AFSK"))
        return TypeIn(baud, "1200,2400");
    if (TypeIs(modem, "FSK"))
        return TypeIn(baud, "4800,9600,19200,28800,38400,57600,115200");
    return false;
}

// Models whose type lines end in " V" or " T" for the interface level.
bool PTC2TrxInterfaceType(const QByteArray& modemType)
{
    return TypeIn(modemType, "PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400");
}

QByteArray PTC2TrxTypeLine(const QByteArray& modemType, const TRadioOutputParams& request, bool noVfo)
{
    const QByteArray& radio = request.RadioType;
    const bool interfaceType = PTC2TrxInterfaceType(modemType);
    char letter = 'I';
    // RS232 mode on these models takes letter K whatever the radio, SGC-2000 excepted, so this
    // test must stay ahead of the radio lists. A radio in no list keeps 'I' and so gets an address
    // field.
    if (interfaceType && request.RS232Mode && !TypeIs(radio, "SGC-2000"))
        letter = 'K';
    else if (TypeIn(radio, "Kenwood,Kenwood*,Elecraft"))
        letter = 'K';
    else if (TypeIn(radio, "Icom-NMEA,Icom-M803,Icom-M802,Icom-M801e,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802,"
                           "Icom-710,Icom,Icom*,SEA-235"))
        letter = 'I';
    else if (AsciiUpperText(radio).startsWith("YAESU"))
        letter = 'Y';
    else if (TypeIs(radio, "SGC-2000"))
        letter = 'S';
    else if (TypeIn(radio, "Furuno-1503,Tentec-Orion,Orion,T-Bus,Samyung-3150"))
        letter = 'K';
    QByteArray line = QByteArrayLiteral("TRX TY ") + letter + ' ' +
                      (request.BaudText.isEmpty() ? QByteArrayLiteral("1200") : request.BaudText);
    if (letter == 'I')
        line += " $" + (request.IcomAddress.isEmpty() ? QByteArrayLiteral("00") : request.IcomAddress);
    else if (noVfo)
        line += " -";
    else
        line += ' ' + (request.Vfo.isEmpty() ? QByteArrayLiteral("A") : request.Vfo);
    if (interfaceType)
        line += request.RS232Mode ? " V" : " T";
    return line;
}

// Unlike PTC2TrxTypeLine, this puts the radio's name itself in the line, and just the name "Icom"
// gets an address instead of a VFO.
QByteArray PTC2FrequencyTypeLine(const QByteArray& modemType, const TRadioOutputParams& request)
{
    QByteArray line = "TRX TY " + request.RadioType + ' ' +
                      (request.BaudText.isEmpty() ? QByteArrayLiteral("1200") : request.BaudText);
    if (TypeIs(request.RadioType, "Icom"))
        line += " $" + (request.IcomAddress.isEmpty() ? QByteArrayLiteral("00") : request.IcomAddress);
    else
        line += ' ' + (request.Vfo.isEmpty() ? QByteArrayLiteral("A") : request.Vfo);
    if (PTC2TrxInterfaceType(modemType))
        line += request.RS232Mode ? " V" : " T";
    return line;
}

// These radios get their command as plain text after "TRX T"; SendRadioCommand turns the bytes
// into hex for others.
bool PTC2RadioTakesText(const QByteArray& radioType)
{
    return TypeIn(radioType, "Kenwood,Kenwood*,Elecraft,Furuno-1503,Samyung-3150");
}

// The modem's path is a list of calls with blanks between: "K1ABC via W1AW" becomes "K1ABC W1AW".
// The words are replaced only with a blank on both sides, so a V inside a call stays.
QByteArray PTC2ConnectPath(const QByteArray& target)
{
    QByteArray path = target;
    ReplaceAllNoCase(QByteArrayLiteral(" via "), QByteArrayLiteral(" "), path);
    ReplaceAllNoCase(QByteArrayLiteral(" v "), QByteArrayLiteral(" "), path);
    return path;
}

// --- Small helpers ----------------------------------------------------------------------------------

bool TPTC2Control::InPactorMode() const
{
    // Read once, so both comparisons see the same mode. The range test relies on the Pactor modes
    // having consecutive values.
    const int mode = Mode.load();
    return mode >= dmPactor && mode <= dmPactor4;
}

void TPTC2Control::PactorCommand(const QByteArray& text)
{
    // In host mode the text goes as a frame on the Pactor channel, otherwise as a terminal line.
    // The caller must use a command that reads the same in both, as "D" and "DD" do.
    if (HostModeActive.load())
        QueueHostCommand(PactorChannel, text);
    else
        SendCommand(text);
}

QByteArray TPTC2Control::ToneCommand() const
{
    // The second tone is added only if it is above zero and the firmware flag is set: 1400 and
    // 1600 give "TONE 1400 1600", 1400 and 0 give "TONE 1400".
    QByteArray command = "TONE " + Number(ToneGenParam1);
    if (ToneGenParam2 > 0 && Version.Features.IdAfterDisconnect)
        command += ' ' + Number(ToneGenParam2);
    return command;
}

void TPTC2Control::FlushChannel(int channel)
{
    if (channel < 0 || channel >= DecoderChannelCount)
        return;
    // Host mode has two stores to empty: the frames still queued here, and what the modem already
    // holds, which "%C" clears.
    if (HostModeActive.load()) {
        if (TThreadStringList* queue = ChannelSendQueue(channel)) {
            TStringList& lines = queue->Lock();
            // Runs backwards so that a deletion doesn't shift the entries still to be visited. A
            // second byte of 0x00 marks a data frame; command frames stay queued and keep their
            // order.
            for (int i = lines.Count() - 1; i >= 0; --i) {
                const QByteArray& frame = lines.Get(i);
                if (frame.size() >= 2 && frame.at(1) == 0x00)
                    lines.Delete(i);
            }
            queue->Unlock();
        }
        QueueHostCommand(channel, QByteArrayLiteral("%C"));
        return;
    }
    // The terminal has one data queue, that of the Pactor link, so for other channels nothing
    // happens here.
    if (channel == PactorChannel) {
        SendCommand(QByteArrayLiteral("CL"));
        OutputDataQueue.Clear();
    }
}

// --- Amplitudes and tones ---------------------------------------------------------------------------

int TPTC2Control::MaxFSKAmplitude()
{
    return PTC2MaxAmplitude(ModemType);
}

int TPTC2Control::MinFSKAmplitude()
{
    return PTC2MinAmplitude(ModemType);
}

void TPTC2Control::SendFSKAmplitude()
{
    // Before the set-up is complete there is nothing to send to. The level isn't lost: it is
    // worked out anew from the stored settings on each call.
    if (!Initialized && !HostModeActive.load())
        return;
    const int value = PTC2AmplitudeValue(FSKAmplitudeForFrequency(TxFrequency), AmplitudeScale, MinFSKAmplitude(),
                                         MaxFSKAmplitude());
    if (value <= 0)
        return;
    if (LinkState.load() == lsToneGen) {
        // The tone generator is stopped for the new level and started again.
        SendCommand(QByteArrayLiteral("Q"));
        WaitForCommands(CommandTimeout);
        // An unchanged value skips just the FSKA line; the tone is still stopped and started
        // again.
        if (value != LastFSKAmplitude) {
            SendCommand("FSKA " + Number(value));
            LastFSKAmplitude = value;
        }
        WaitForCommands(CommandTimeout);
        SendCommand(QByteArrayLiteral("Aud"));
        SendCommand(ToneCommand());
        WaitForCommands(CommandTimeout);
        LinkState = lsToneGen;
        LinkSubmode = lmToneGen;
        return;
    }
    if (value != LastFSKAmplitude) {
        SendCommand("FSKA " + Number(value));
        // Remembers the value sent, so that a repeated call with the same result causes no
        // traffic. Code that makes the modem forget its level has to reset this as well.
        LastFSKAmplitude = value;
        WaitForCommands(CommandTimeout);
    }
}

void TPTC2Control::SendPSKAmplitude()
{
    if (!Initialized && !HostModeActive.load())
        return;
    const int value = PTC2AmplitudeValue(PSKAmplitudeForFrequency(TxFrequency), AmplitudeScale, MinPSKAmplitude(),
                                         MaxPSKAmplitude());
    // Zero means no usable level, and an equal value is already in the modem; neither is sent.
    if (value <= 0 || value == LastPSKAmplitude)
        return;
    SendCommand("PSKA " + Number(value));
    LastPSKAmplitude = value;
    WaitForCommands(CommandTimeout);
}

void TPTC2Control::SetFSKAmplitude(int level)
{
    // The base goes first because SendFSKAmplitude works from the stored settings, not from the
    // argument.
    TDecoder::SetFSKAmplitude(level);
    SendFSKAmplitude();
}

void TPTC2Control::SetPSKAmplitude(int level)
{
    TDecoder::SetPSKAmplitude(level);
    SendPSKAmplitude();
}

void TPTC2Control::SetTxFrequency(double kHz)
{
    // Levels are looked up by transmit frequency, so both amplitudes are worked out again after a
    // change.
    TDecoder::SetTxFrequency(kHz);
    SendFSKAmplitude();
    SendPSKAmplitude();
}

void TPTC2Control::SetAmplitudeScale(double value)
{
    TDecoder::SetAmplitudeScale(value);
    SendFSKAmplitude();
    SendPSKAmplitude();
}

void TPTC2Control::SetTxDelay(int ms)
{
    TDecoder::SetTxDelay(ms);
    // The modem counts in steps of 5 ms and the division drops the rest: 33 ms becomes "TXD 6".
    SendCommand("TXD " + Number(ms / 5));
}

void TPTC2Control::SetCSDelay(int ms)
{
    TDecoder::SetCSDelay(ms);
    // Same 5 ms steps as TXD: 25 ms becomes "CSD 5".
    SendCommand("CSD " + Number(ms / 5));
}

void TPTC2Control::SetToneGenParam1(int value)
{
    TDecoder::SetToneGenParam1(value);
    // Sent at once only while the tone runs; otherwise StartToneGenerator builds the command from
    // the stored values.
    if (LinkState.load() == lsToneGen)
        SendCommand(ToneCommand());
}

void TPTC2Control::SetToneGenParam2(int value)
{
    TDecoder::SetToneGenParam2(value);
    if (LinkState.load() == lsToneGen)
        SendCommand(ToneCommand());
}

// --- Settings of the modes --------------------------------------------------------------------------

void TPTC2Control::SetUnprotoParams(const QByteArray& text)
{
    TDecoder::SetUnprotoParams(text);
    if (LinkState.load() != lsUnproto)
        return;
    // A running transmission keeps its old mode, so it is broken off with "DD" and started again
    // with the new one.
    SendCommand(QByteArrayLiteral("DD"));
    if (Mode.load() == dmAmtor)
        SendCommand(QByteArrayLiteral("FEC"));
    else
        SendCommand("U " + Number(PTC2UnprotoModeNumber(UnprotoParams)));
}

// Connections are refused by giving the modem the call RPCFN in place of the own one, and allowed
// by sending the own call again. During a Pactor link the change is put off, since the link is
// using the call.
void TPTC2Control::SetConnectionsDisabled(bool on)
{
    if (!on) {
        // Enabling also cancels a request to disable that was still waiting for the link to end.
        LinkStatus.DisableConnectionsLater = false;
        // Already enabled: the modem holds the own call (every Pactor set-up enables again).
        if (!ConnectionsDisabled)
            return;
        if (HostModeActive.load())
            QueueHostCommand(PactorChannel, "I " + MyCall);
        else
            SendCommand("MYcall " + MyCall);
        ConnectionsDisabled = false;
        LinkMessage("<connections enabled, callsign set to " + MyCall + '>');
        return;
    }
    if (!InPactorMode() || LinkState.load() == lsIdle) {
        if (HostModeActive.load())
            QueueHostCommand(PactorChannel, QByteArrayLiteral("I RPCFN"));
        else
            SendCommand(QByteArrayLiteral("MYcall RPCFN"));
        LinkMessage(QByteArrayLiteral("<connections disabled, callsign set to RPCFN>"));
        ConnectionsDisabled = true;
        return;
    }
    LinkStatus.DisableConnectionsLater = true;  // carried out when the link is idle
}

void TPTC2Control::SetCWIDActive(bool on)
{
    TDecoder::SetCWIDActive(on);
    // The identification needs both switches, CWIDActive and CWIDEnabled. Outside Pactor the
    // setting is just stored.
    if (InPactorMode()) {
        if (CWIDActive && CWIDEnabled)
            SendCWIdentification();
        else
            SendCommand(QByteArrayLiteral("CWID 0"));
    }
    // Connect sets this mark when it turns the identification off for a call. A new setting from
    // the user replaces that state.
    LinkStatus.CWIDOffForConnect = false;
}

void TPTC2Control::SetCWIDEnabled(bool on)
{
    TDecoder::SetCWIDEnabled(on);
    if (InPactorMode()) {
        if (CWIDActive && CWIDEnabled)
            SendCWIdentification();
        else
            SendCommand(QByteArrayLiteral("CWID 0"));
    }
    LinkStatus.CWIDOffForConnect = false;
}

void TPTC2Control::SetCWIDSpeed(int value)
{
    TDecoder::SetCWIDSpeed(value);
    if (InPactorMode() && CWIDActive && CWIDEnabled) {
        const QByteArray speed = PTC2CWSpeedValue(CWIDSpeed);
        // An empty text means there is no value to send for this speed, and the modem keeps the
        // old one.
        if (!speed.isEmpty())
            SendCommand("CWS " + speed);
    }
    LinkStatus.CWIDOffForConnect = false;
}

void TPTC2Control::SetTrxRtsOff(bool on)
{
    TDecoder::SetTrxRtsOff(on);
    // The sense is reversed: "off" switched on sends "TRX RTS 0".
    if (Version.Features.TrxRtsCommand)
        SendCommand(on ? QByteArrayLiteral("TRX RTS 0") : QByteArrayLiteral("TRX RTS 1"));
}

void TPTC2Control::SetCompression(bool on)
{
    if (on == Compression)
        return;
    // Turning compression off while LinkEncoding is set still sends "MODE 0", because the encoded
    // link data keep the modem's own compression off.
    TDecoder::SetCompression(on);
    // Compressed link data: the modem's own compression goes off.
    SendCommand(on || LinkEncoding ? QByteArrayLiteral("MODE 0") : QByteArrayLiteral("MODE 2"));
}

void TPTC2Control::SetListenMode(bool on)
{
    // Compares with the old value, which is why the base stores the new one only at the end.
    // Moving that call up would make each change look like no change.
    if (on != ListenMode) {
        const int mode = Mode.load();
        if (mode >= dmPactor && mode <= dmPactor3) {
            if (HostModeActive.load())
                QueueHostCommand(PactorChannel, on ? QByteArrayLiteral("%L1") : QByteArrayLiteral("%L0"));
            else
                SendCommand(on ? QByteArrayLiteral("L 1") : QByteArrayLiteral("L 0"));
        } else if (mode == dmAmtor || mode == dmSitor) {
            // Amtor and Sitor have no listen switch here: "MON" starts listening, and the way back
            // is the mode's own command, whose name depends on the firmware.
            if (on)
                SendCommand(QByteArrayLiteral("MON"));
            else
                SendCommand(Version.AlternativeFirmware ? QByteArrayLiteral("SI") : QByteArrayLiteral("AM"));
        }
    }
    TDecoder::SetListenMode(on);
}

void TPTC2Control::SetCWSpeed(int value)
{
    TDecoder::SetCWSpeed(value);
    if (Mode.load() != dmCW) {
        // Sent as five times the speed, so 20 gives "CWS 100". Speeds of 7 and below mean
        // automatic and send 40.
        SendCommand("CWS " + (CWSpeed > 7 ? Number(CWSpeed * 5) : QByteArrayLiteral("40")));
        return;
    }
    // The CW terminal toggles between fixed and automatic speed with Ctrl-F.
    if (CWSpeed > 7) {
        // Ctrl-F is a toggle, so CWFixedSpeed has to follow the terminal's state. Sending it when
        // the speed is already fixed would turn automatic speed back on.
        if (!LinkStatus.CWFixedSpeed) {
            LinkStatus.CWFixedSpeed = true;
            // The character goes out directly, not through the command queue, so queued commands
            // are finished first.
            if (WaitForCommands(CommandTimeout))
                SendPTCOutput(QByteArray(1, kCtrlF), false);
        }
        SendCommand("CWS " + Number(CWSpeed * 5));
    } else if (LinkStatus.CWFixedSpeed) {
        LinkStatus.CWFixedSpeed = false;
        if (WaitForCommands(CommandTimeout))
            SendPTCOutput(QByteArray(1, kCtrlF), false);
    }
}

void TPTC2Control::SetRTTYBaud(int value)
{
    TDecoder::SetRTTYBaud(value);
    // In other modes the value is just stored by the base; the same holds for the shift and
    // polarity settings below.
    if (Mode.load() == dmRTTY)
        SendCommand("BAU " + Number(RTTYBaud));
}

void TPTC2Control::SetRTTYShift(int value)
{
    TDecoder::SetRTTYShift(value);
    if (Mode.load() == dmRTTY)
        SetShiftTones(RTTYShift);
}

void TPTC2Control::SetRTTYInvert(bool on)
{
    TDecoder::SetRTTYInvert(on);
    if (Mode.load() == dmRTTY)
        SendCommand(RTTYInvert ? QByteArrayLiteral("TR 3") : QByteArrayLiteral("TR 0"));
}

void TPTC2Control::SetFECShift(int value)
{
    TDecoder::SetFECShift(value);
    if (Mode.load() == dmFEC)
        SetShiftTones(FECShift);
}

void TPTC2Control::SetFECInvert(bool on)
{
    TDecoder::SetFECInvert(on);
    if (Mode.load() == dmFEC)
        SendCommand(FECInvert ? QByteArrayLiteral("TR 3") : QByteArrayLiteral("TR 0"));
}

void TPTC2Control::SetMyCall(const QByteArray& call)
{
    TDecoder::SetMyCall(call);
    // During a link, or outside Pactor, the new call is stored but not sent, so the call of a
    // running link doesn't change.
    if (!InPactorMode() || LinkState.load() != lsIdle)
        return;
    if (HostModeActive.load()) {
        QueueHostCommand(PactorChannel, "I " + call);
        LinkMessage("<callsign set: " + call + '>');
    } else {
        SendCommand("MYcall " + call);
    }
}

void TPTC2Control::SetSelcal(const QByteArray& text)
{
    TDecoder::SetSelcal(text);
    const int mode = Mode.load();
    // As with the own call, the modem is told only while idle. The text sent is the code that
    // MakeSelcal forms from the stored setting.
    if ((mode == dmAmtor || mode == dmSitor) && LinkState.load() == lsIdle)
        SendCommand("MYSelc " + MakeSelcal(Selcal));
}

void TPTC2Control::SetTrxDU(bool on)
{
    // SendRadioCommand asks for this before each "#TX" line; the test keeps the command from going
    // out every time.
    if (on == TrxDU)
        return;
    if (!HostModeActive.load()) {
        SendCommand(on ? QByteArrayLiteral("TRX DU 1") : QByteArrayLiteral("TRX DU 0"));
        WaitForCommands(CommandTimeout);
    }
    TrxDU = on;
}

void TPTC2Control::SetChannelMyCall(int channel, const QByteArray& call)
{
    TDecoder::SetChannelMyCall(channel, call);
    // PactorChannel is left out because SetMyCall looks after its call. PacketMode must already be
    // set, which matters to EnterPacketMode.
    if (PacketMode && HostModeActive.load() && channel >= 0 && channel < PactorChannel)
        QueueHostCommand(channel, "I" + call);
}

// --- Links on the Pactor channel ----------------------------------------------------------------------

void TPTC2Control::Connect(const QByteArray& target)
{
    if (PacketMode) {
        // Packet links made through the plain interface use channel 1 with no radio port named.
        ConnectChannel(0, 1, target);
        return;
    }
    // If host mode can't be started, HostModeActive stays false and the call below goes out as a
    // terminal line.
    if (InPactorMode() && !HostModeActive.load())
        StartHostMode(CommandTimeout);
    SendCommand(QByteArrayLiteral("CWID 0"));
    LinkStatus.CWIDOffForConnect = true;
    if (HostModeActive.load()) {
        // The prefix value has to be with the modem before the "C" that uses it.
        if (SpareValue2 > 0 && Version.Features.ConnectPrefix)
            QueueHostCommand(PactorChannel, "%n " + Number(SpareValue2));
        QueueHostCommand(PactorChannel, "C " + target);
    } else {
        SendCommand("C " + target);
    }
    LinkStatus.ConnectSent = true;
    // The echo setting exists twice, here and in the state shared with the host thread; both must
    // change together.
    LocalEcho = false;
    thread_->Shared.LocalEcho = false;
    TDecoder::Connect(target);
}

// The first request ends the link in order with "D", after the data already queued. A second one,
// seen by DisconnectRequested, drops the data and sends "DD". The tone generator and unproto have
// their own ways to stop.
void TPTC2Control::Disconnect()
{
    if (PacketMode) {
        DisconnectChannel(0, 1);
        return;
    }
    const quint8 state = LinkState.load();
    if (state == lsToneGen) {
        SendCommand(QByteArrayLiteral("Q"));
        WaitForCommands(CommandTimeout);
        // StartToneGenerator left host mode, so it is started again here if the driver is meant to
        // stay in it.
        LinkState = lsNone;
        if (InPactorMode() && StayInHost)
            StartHostMode(CommandTimeout);
    } else if (!DisconnectRequested) {
        // In the terminal the Ctrl-D travels as data behind the text still to be sent, so that
        // text goes out first.
        if (state == lsUnproto) {
            if (HostModeActive.load())
                SendCommand(QByteArrayLiteral("D"));
            else
                SendData(QByteArray(1, kCtrlD));
        } else {
            // Without a connection the queued data have nobody to go to and are dropped. On a
            // connected link they stay and are sent before it ends.
            if (state != lsConnected)
                FlushChannel(PactorChannel);
            PactorCommand(QByteArrayLiteral("D"));
        }
    } else {
        FlushChannel(PactorChannel);
        PactorCommand(QByteArrayLiteral("DD"));
        // Armed only if the link isn't idle already and no deadline is running.
        if (state != lsIdle && LinkStatus.DisconnectDeadline == 0) {
            LinkStatus.StatusDisconnectArmed = true;
            WriteDebugLog(10, "Second disconnect, Status-Disconnect Armed");
        }
    }
    // Called last, because the branches above must see DisconnectRequested as it was before this
    // request.
    TDecoder::Disconnect();
}

void TPTC2Control::DisconnectNow()
{
    // Leaves out the orderly first step of Disconnect: queued data are dropped and "DD" is sent
    // even on the first call.
    if (LinkState.load() == lsToneGen) {
        SendCommand(QByteArrayLiteral("Q"));
        if (InPactorMode() && StayInHost)
            StartHostMode(CommandTimeout);
        return;
    }
    if (PacketMode) {
        DisconnectChannelNow(0, 1);
        return;
    }
    FlushChannel(PactorChannel);
    PactorCommand(QByteArrayLiteral("DD"));
    if (LinkState.load() != lsIdle && LinkStatus.DisconnectDeadline == 0) {
        LinkStatus.StatusDisconnectArmed = true;
        WriteDebugLog(10, "Dirty disconnect, Status-Disconnect Armed");
    }
}

void TPTC2Control::FlushTransmit()
{
    // Packet mode may have several links open, so none of their queues is touched.
    if (!PacketMode)
        FlushChannel(PactorChannel);
}

void TPTC2Control::StartUnproto()
{
    // Works in Amtor as well as Pactor; each has its own start command. An unproto transmission
    // already running is broken off first.
    const bool amtor = Mode.load() == dmAmtor;
    if (!InPactorMode() && !amtor)
        return;
    if (LinkState.load() == lsUnproto)
        SendCommand(QByteArrayLiteral("DD"));
    TrailingIdText.clear();
    if (amtor) {
        SendCommand(QByteArrayLiteral("FEC"));
    } else {
        SendCommand(QByteArrayLiteral("U *2"));
        SendCommand("U " + Number(PTC2UnprotoModeNumber(UnprotoParams)));
    }
    LinkState = lsUnproto;
    TDecoder::StartUnproto();
}

void TPTC2Control::StartPactorUnproto()
{
    // Pactor only, and without the "DD" that StartUnproto sends to a running transmission.
    if (!InPactorMode())
        return;
    TrailingIdText.clear();
    SendCommand(QByteArrayLiteral("U *2"));
    SendCommand("U " + Number(PTC2UnprotoModeNumber(UnprotoParams)));
    LinkState = lsUnproto;
    TDecoder::StartUnproto();
}

void TPTC2Control::StartToneGenerator()
{
    if (!InPactorMode())
        return;
    // "Aud" and "TONE" are sent as terminal commands, so host mode must be left before them.
    // Disconnect brings it back.
    LeaveHostMode();
    SendCommand(QByteArrayLiteral("Aud"));
    SendCommand(ToneCommand());
    LinkState = lsToneGen;
    LinkSubmode = lmToneGen;
    TDecoder::StartToneGenerator();
}

void TPTC2Control::BreakIn()
{
    const int mode = Mode.load();
    if (!InPactorMode() && mode != dmAmtor && mode != dmSitor)
        return;
    // The mark and the time let RetryBreakIn repeat the request if the direction doesn't change.
    LinkStatus.BreakInPending = true;
    BreakInTime = ProgramNow();
    // In host mode the request goes ahead of the commands already queued. In the terminal Ctrl-X
    // joins the data queue and waits behind the data in it.
    if (HostModeActive.load())
        QueueHostCommandFirst(PactorChannel, QByteArrayLiteral("%I"));
    else
        OutputDataQueue.Add(QByteArray(1, kCtrlX));
}

void TPTC2Control::RetryBreakIn()
{
    if (!LinkStatus.BreakInPending || ProgramNow() <= BreakInTime + CommandTimeout)
        return;
    // Repeats only while the link is still in direction 2 with status 4. BreakIn sets the time
    // anew, so repeats are more than one CommandTimeout apart.
    if (DirectionCode.load() != 2 || StatusCode.load() != 4)
        return;
    WriteDebugLog(1, "Break command timeout out, re-sent");
    LinkMessage(QByteArrayLiteral("<link switch-to-transmit retry>"));
    BreakIn();
}

void TPTC2Control::Changeover()
{
    const int mode = Mode.load();
    if (!InPactorMode() && mode != dmAmtor && mode != dmSitor)
        return;
    if (!HostModeActive.load()) {
        // Placed in the data queue, so the handover follows the text queued before it.
        OutputDataQueue.Add(QByteArray(1, kCtrlY));
        return;
    }
    // Sending at once is right only when this station is sending and has no data left; otherwise
    // "%O" would overtake the data.
    if (DirectionCode.load() == 1 && OutputDataQueue.Count() == 0) {
        QueueHostCommand(PactorChannel, QByteArrayLiteral("%O"));
        return;
    }
    // Sent by whichever sees this station sending first: the host thread or the status decoder.
    LinkStatus.ChangeoverPending = true;
    thread_->Shared.ChangeOverPending = true;
}

// --- Leaving modes and the raw streams --------------------------------------------------------------

int TPTC2Control::LeaveMode()
{
    if (HostModeActive.load()) {
        const int mode = Mode.load();
        if ((mode == dmFax || mode == kSpectrumMode) && !HostLinkLost.load())
            LeaveRawMode();
        SetNMEAInput(false);
        if (PacketMode)
            Initialize(dmPactor);
        else
            LeaveHostMode();
    }
    FaxSuspended = false;
    // If host mode is still on after the steps above, or no mode was set, there is nothing to undo
    // in the terminal.
    if (HostModeActive.load() || Mode.load() == dmNone)
        return 1;
    if (IsPortReady()) {
        const int mode = Mode.load();
        if (mode == dmFax) {
            LeaveRawMode();
        } else if (!HostLinkLost.load()) {
            if (PacketMode) {
                LeavePacketMode();
                Mode = dmNone;
            } else {
                SendCommand(QByteArrayLiteral("DD"));
                SendCommand(QByteArrayLiteral("PT"));
                SendCommand(QByteArrayLiteral("ARX 0"));
                // The stored transmit delay is sent again on leaving Sitor.
                if (mode == dmSitor)
                    SendCommand("TXD " + Number(TxDelay / 5));
                SetShiftTones(200);
                WaitForCommands(CommandTimeout);
            }
        }
    }
    Mode = dmNone;
    // Waiting input and half-read lines belong to the old mode and would otherwise be read as the
    // start of the next one's text.
    ReadString(0);
    linkText_.clear();
    replyText_.clear();
    promptText_.clear();
    trxText_.clear();
    return 1;
}

bool TPTC2Control::LeaveTerminalRawStream()
{
    // Stops a raw stream by sending 0xFF at no more than 115200 baud, then goes back to the normal
    // port speed and waits half a second for a prompt, then a tenth of a second more after an ESC.
    // Four rounds wait about 2.4 seconds at the longest.
    const int configured = BaudRateFromSpec(PortDescription);
    bool ok = false;
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
        // No configured speed counts as 115200: 0 gives 115200, 38400 stays, 230400 is cut to
        // 115200.
        SetPortBaud(qMin(115200, configured > 0 ? configured : 115200));
        WriteString(QByteArray(1, '\xFF'));
        RestorePortBaud();
        ok = WaitForPrompt(0.5 / 86400);
        if (!ok) {
            WriteString(QByteArray(1, kEsc));
            ok = WaitForPrompt(0.1 / 86400);
        }
    }
    return ok;
}

int TPTC2Control::LeaveRawMode()
{
    // In host mode the stream ends but Mode stays as it was; the terminal way also sets dmNone.
    if (HostModeActive.load()) {
        QueueHostCommand(PactorChannel, QByteArrayLiteral("@f0"));
        return WaitForCommands(CommandTimeout) ? 1 : 0;
    }
    const bool ok = LeaveTerminalRawStream();
    Mode = dmNone;
    return ok ? 1 : 0;
}

bool TPTC2Control::SuspendRawMode()
{
    const int mode = Mode.load();
    if ((mode != dmFax && mode != kSpectrumMode) || FaxSuspended)
        return false;
    // Set before the stream is stopped and kept even if stopping fails. The caller must therefore
    // call ResumeRawMode whatever the result, or the busy state stays on.
    FaxSuspended = true;
    FaxSuspendedAt = ProgramNow();
    ChangeBusy(true);
    bool ok = false;
    if (HostModeActive.load()) {
        QueueHostCommand(PactorChannel, QByteArrayLiteral("@f0"));
        ok = WaitForCommands(CommandTimeout);
    } else {
        ReadString(0);
        ok = LeaveTerminalRawStream();
    }
    // Kept for ResumeRawMode, since Mode is dmNone during the break.
    ModeBeforeSuspend = quint8(mode);
    Mode = dmNone;
    return ok;
}

void TPTC2Control::ResumeRawMode()
{
    if (!FaxSuspended)
        return;
    WaitForCommands(CommandTimeout);
    if (HostModeActive.load()) {
        // The stream was stopped with "@f0"; "@f1" starts it again (a terminal "FAX FM" would leave
        // host mode behind the link's back).
        QueueHostCommand(PactorChannel, QByteArrayLiteral("@f1"));
    } else {
        SendCommand(QByteArrayLiteral("FAX FM"));
    }
    Poll();
    // Cleared by hand so that the restart command isn't left waiting for a reply while the raw
    // stream runs.
    CommandInFlight.clear();
    Mode = ModeBeforeSuspend;
    qsizetype scrap = 0;
    if (ModeBeforeSuspend == dmFax) {
        // Restart on the fax line clock: a whole number of half poll intervals after the stop.
        const double half = PollInterval / 2;
        const double elapsed = ProgramNow() - FaxSuspendedAt;
        if (half > 0 && elapsed >= 0) {
            // Picks the first multiple of the half interval more than 0.25 s ahead. With a half
            // interval of 0.25 s and 1.1 s elapsed, 1.35 / 0.25 is 5.4, so k is 6 and the wait is
            // 1.5 - 1.1 = 0.4 s.
            const double k = std::trunc((elapsed + 0.25 / 86400) / half) + 1;
            const int sleepMs = DaysToMs(k * half - elapsed);
            if (sleepMs > 0)
                QThread::msleep(quint32(sleepMs));
        }
        // Bytes that came in before the restart point would shift the picture against its line
        // clock, so they are thrown away and only counted for the log.
        scrap = ReadString(0).size();
    }
    ChangeBusy(false);
    FaxSuspended = false;
    WriteDebugLog(5, "Fax interrupted at " + FormatTimeStamp(true, false, FaxSuspendedAt) + ", restarted at " +
                         FormatTimeStamp(true, false, ProgramNow()) + ", input scrap= " + Number(int(scrap)));
}

bool TPTC2Control::RequestSpectrum()
{
    const bool drModel = Version.Model.startsWith("DR");
    // DR models answer in any mode, the others only while in the spectrum mode; host mode and the
    // firmware flag are needed in both cases.
    if (!Version.Features.SpectrumAtS || !HostModeActive.load() || !(drModel || Mode.load() == kSpectrumMode))
        return false;
    QueueHostCommand(PactorChannel, QByteArrayLiteral("@s"));
    return WaitForCommands(CommandTimeout);
}

bool TPTC2Control::PowerOff()
{
    if (HostModeActive.load() || !TypeIn(ModemType, "PTC-IIe,PTC-IIex,PTC-IIpro"))
        return false;
    // Written straight to the port, past the command queue. The true returned says that the line
    // was written, not that the modem has switched off.
    WriteString(QByteArrayLiteral("OFF\r"));
    QThread::msleep(100);
    return true;
}

// --- Channels ---------------------------------------------------------------------------------------

void TPTC2Control::SendChannelCommand(int, int channel, const QByteArray& text)
{
    if (!HostModeActive.load())
        return;
    QByteArray command = text;
    // One leading ESC, as typed for a terminal, is removed: the '#' takes its place in front of
    // the command.
    if (command.startsWith(kEsc))
        command.remove(0, 1);
    QueueHostCommand(channel, '#' + command);
}

void TPTC2Control::SendChannelData(int radioPort, int channel, const QByteArray& data)
{
    // Without host mode there is no channel to carry the data, so nothing is queued.
    // SendRadioCommand uses channel 253, which must stay below DecoderChannelCount.
    if (!HostModeActive.load() || channel < 0 || channel >= DecoderChannelCount || data.isEmpty())
        return;
    // Pactor data are cut into frames of 254 bytes, so 300 bytes make 254 and 46. Packet channels
    // use the frame size set for their radio port.
    int chunk = 254;
    if (channel != PactorChannel)
        chunk = PTC2PacketChunkSize(radioPort == 1 ? PacketParams1.PacketLength : PacketParams2.PacketLength);
    TThreadStringList& queue = EnsureChannelSendQueue(channel);
    for (qsizetype at = 0; at < data.size(); at += chunk)
        queue.Add(MakePtcData(channel, data.mid(at, chunk)));
}

void TPTC2Control::ConnectChannel(int radioPort, int channel, const QByteArray& target)
{
    TDecoder::ConnectChannel(radioPort, channel, target);
    // The base decides whether the call may start. Unless it has put the channel in lsConnecting,
    // no command is sent.
    if (channel < 0 || channel >= DecoderChannelCount || Channels[size_t(channel)].LinkState != lsConnecting)
        return;
    const QByteArray path = PTC2ConnectPath(Channels[size_t(channel)].RemoteCall);
    if (!HostModeActive.load()) {
        // The terminal works on one selected channel, so "Pac S" must come right before the
        // command meant for it.
        SendCommand("Pac S " + Number(channel));
        SendCommand("Pac C " + path);
    } else if (radioPort > 0) {
        // The port goes in front of the path: port 2 with "K1ABC via W1AW" gives "C 2:K1ABC W1AW".
        QueueHostCommand(channel, "C " + Number(radioPort) + ':' + path);
    } else {
        QueueHostCommand(channel, "C " + path);
    }
}

void TPTC2Control::DisconnectChannel(int radioPort, int channel)
{
    if (channel >= 0 && channel <= PactorChannel) {
        if (HostModeActive.load()) {
            // A second request while the link is already ending gives up the data still queued.
            // The base is called afterwards, so this test sees the state before the request.
            if (Channels[size_t(channel)].LinkState == lsDisconnecting)
                FlushChannel(channel);
            QueueHostCommand(channel, QByteArrayLiteral("D"));
        } else {
            SendCommand("Pac S " + Number(channel));
            SendCommand(QByteArrayLiteral("Pac D"));
        }
    }
    TDecoder::DisconnectChannel(radioPort, channel);
}

void TPTC2Control::DisconnectChannelNow(int radioPort, int channel)
{
    if (channel >= 0 && channel <= PactorChannel) {
        if (HostModeActive.load()) {
            // Empties the whole queue, commands included, where FlushChannel would remove just the
            // data frames.
            if (TThreadStringList* queue = ChannelSendQueue(channel))
                queue->Clear();
            QueueHostCommand(channel, QByteArrayLiteral("%C"));
            QueueHostCommand(channel, QByteArrayLiteral("D"));
            QueueHostCommand(channel, QByteArrayLiteral("D"));
        } else {
            DisconnectChannel(radioPort, channel);
        }
    }
    // The base's own step (its DisconnectChannel would send the commands again).
    TDecoder::DisconnectChannel(radioPort, channel);
}

// --- Packet mode --------------------------------------------------------------------------------------

bool TPTC2Control::PacketBesidePactor()
{
    // On these models EnterPacketMode names the port with "%P" before its settings. A model in
    // neither list, such as DR-7800, takes the same Pactor path without "%P".
    return TypeIn(ModemType, "PTC-II,PTC-IIpro");
}

bool TPTC2Control::HasRadioPort(int port)
{
    // A port counts as present if the modem reported a modem type for it; numbers other than 1 and
    // 2 give false.
    if (port == 1)
        return !Version.RadioPort1Modem.isEmpty();
    if (port == 2)
        return !Version.RadioPort2Modem.isEmpty();
    return false;
}

// Brings the modem to the required starting mode, turns host mode on, then queues the general,
// port and channel settings. False means that some step failed; PacketMode is then false too.
bool TPTC2Control::EnterPacketMode(const QByteArray& call)
{
    if (PacketMode)
        return true;
    if (!Initialized && !TermInit(CommandTimeout))
        return false;
    const bool switchType = PacketSwitchType(ModemType);
    // Models that switch must start with no mode set. The others need Pactor running first and are
    // put in it if no mode is set.
    if (switchType) {
        if (Mode.load() != dmNone)
            return false;
    } else {
        if (Mode.load() == dmNone) {
            LeaveHostMode();
            Initialize(dmPactor);
        }
        if (!InPactorMode())
            return false;
    }
    if (!HasRadioPort(1) && !HasRadioPort(2))
        return false;
    if (!HostModeActive.load())
        StartHostMode(CommandTimeout);
    if (!HostModeActive.load())
        return false;
    if (switchType)
        QueueHostCommand(0, QByteArrayLiteral("PR"));
    // Already set here because SetChannelMyCall sends nothing unless PacketMode is on.
    PacketMode = WaitForCommands(CommandTimeout);
    if (!PacketMode)
        return false;

    // These timing and retry values are sent once for both ports and come from the first port's
    // settings.
    const TPacketParams& first = PacketParams1;
    QueueHostCommand(0, "F " + Number(first.FrackTime));
    QueueHostCommand(0, "@T2 " + Number(first.ResponseDelay));
    QueueHostCommand(0, "@T3 " + Number(first.CheckTime));
    QueueHostCommand(0, "O " + Number(first.MaxFrames));
    QueueHostCommand(0, "N " + Number(first.MaxTries));
    auto portSettings = [this](int port, const TPacketParams& params, const QByteArray& modem) {
        if (PacketBesidePactor())
            QueueHostCommand(0, "%P" + Number(port));
        const QByteArray txd = "T " + Number(params.TxDelay);
        const QByteArray persistence = "P " + Number(params.Persistence);
        const QByteArray slot = "W " + Number(params.SlotTime);
        QueueHostCommand(0, txd);
        QueueHostCommand(0, port == 2 ? persistence : slot);
        QueueHostCommand(0, port == 2 ? slot : persistence);
        const QByteArray& rx = params.RadioBaud;
        const QByteArray& tx = params.RadioBaud2;
        // Both rates must suit the port's modem, or neither is sent. Equal rates are sent once,
        // different ones as receive then transmit, for instance "%B 1200 9600".
        if (PTC2PortBaudValid(modem, rx) && PTC2PortBaudValid(modem, tx))
            QueueHostCommand(0, "%B " + (TextEquals(rx, tx) ? rx : rx + ' ' + tx));
        // Levels below 20 count as not set and those above 3000 are cut. The transmit rate decides
        // between the F and A forms of the command.
        if (params.TxLevel >= 20 && TypeIs(modem, "DSP")) {
            const QByteArray level = Number(qMin(params.TxLevel, 3000));
            const bool fsk = tx == "9600" || tx == "19200";
            QueueHostCommand(0, (fsk ? "#PAC TXL F " : "#PAC TXL A ") + level);
        }
    };
    // Port 2 goes first, so where "%P" is used port 1, if present, is the one left selected.
    if (HasRadioPort(2))
        portSettings(2, PacketParams2, Version.RadioPort2Modem);
    if (HasRadioPort(1))
        portSettings(1, PacketParams1, Version.RadioPort1Modem);
    QueueHostCommand(0, "Y " + Number(PacketChannelCount));
    for (int channel = 0; channel <= 31; ++channel) {
        TDecoderChannel& entry = Channels[size_t(channel)];
        // A call set for the channel itself wins over the common one passed in.
        SetChannelMyCall(channel, entry.MyCall.isEmpty() ? call : entry.MyCall);
        entry.LinkState = lsIdle;
    }
    // The first wait covered just the switch; this one decides whether all the settings were
    // taken.
    PacketMode = WaitForCommands(CommandTimeout);
    return PacketMode;
}

void TPTC2Control::LeavePacketMode()
{
    if (!PacketMode)
        return;
    if (PacketSwitchType(ModemType))
        QueueHostCommand(0, QByteArrayLiteral("PT"));
    const int mode = Mode.load();
    // Host mode is given up only if no mode is set, or if Pactor is idle and the driver isn't
    // meant to stay in host mode. A Pactor link still running keeps it.
    if (mode == dmNone || (InPactorMode() && LinkState.load() == lsIdle && !StayInHost))
        RequestLeaveHost();
    PacketMode = false;
}

// --- Radio port and scanning --------------------------------------------------------------------------

bool TPTC2Control::CanPollRadio()
{
    // In host mode radio traffic needs channel 253; in the terminal it is possible with any
    // firmware.
    return Version.Features.TrxChannel253 || !HostModeActive.load();
}

bool TPTC2Control::IsChannelFree()
{
    return (GetModemLines() & 0x20) != 0;  // carrier detect off
}

bool TPTC2Control::RequestScanLock()
{
    // The result is kept because PollScanLock, ReleaseScanLock and IsOkToScan all depend on
    // whether the modem was asked.
    ScanLockRequested = Version.Features.ScanLockW && HostModeActive.load();
    if (ScanLockRequested)
        QueueCommandForReply(PactorChannel, QByteArrayLiteral("%W"));
    return ScanLockRequested;
}

bool TPTC2Control::PollScanLock(quint8& answer)
{
    // Without a lock from the modem, the carrier-detect line answers at once.
    if (!ScanLockRequested) {
        answer = IsChannelFree() ? 1 : 0;
        return true;
    }
    const QByteArray reply = GetCommandReply(PactorChannel, QByteArrayLiteral("%W"));
    // A single zero byte means the reply hasn't come yet: answer is left untouched and the caller
    // asks again.
    if (reply == QByteArray(1, '\0'))
        return false;
    answer = reply == "1" ? 1 : 0;
    return true;
}

void TPTC2Control::ReleaseScanLock()
{
    // ScanLockRequested stays set, so that IsOkToScan can look for the reply to this release.
    if (ScanLockRequested)
        QueueCommandForReply(PactorChannel, QByteArrayLiteral("%W1"));
}

bool TPTC2Control::IsOkToScan()
{
    if (!ScanLockRequested)
        return true;
    // Any reply to the release will do; just the zero byte, meaning no reply yet, holds scanning
    // back.
    return GetCommandReply(PactorChannel, QByteArrayLiteral("%W1")) != QByteArray(1, '\0');
}

// --- Radio requests -----------------------------------------------------------------------------------

void TPTC2Control::ProcessRadioRequest()
{
    // Sending waits for commands, and a call made during such a wait must not take a second
    // request and overwrite RadioRequest. Each call handles one request.
    if (radioRequestRunning_)
        return;
    QByteArray line;
    if (!RadioRequestQueue.TakeFirst(line))
        return;
    radioRequestRunning_ = true;
    RadioRequest = ParseRadioRequestLine(line);
    if (!RadioRequest.CommandBytes.isEmpty() && !HostLinkLost.load())
        SendRadioCommand(RadioRequest.CommandBytes);
    // The link is tested again because sending the bytes above may be what found it lost.
    if (RadioRequest.RxKHz != 0 && !HostLinkLost.load())
        SetRadioFrequency(RadioRequest.RxKHz);
    radioRequestRunning_ = false;
}

void TPTC2Control::SendRadioCommand(const QByteArray& bytes)
{
    const TRadioOutputParams& request = RadioRequest;
    const QByteArray& radio = request.RadioType;
    // The type line is sent once, before the first command, and again only after the flag has been
    // cleared.
    if (!TrxTypeSent) {
        SendCommand(PTC2TrxTypeLine(ModemType, request, Version.Features.TrxTypeNoVfo));
        if (PTC2TrxInterfaceType(ModemType) && Version.Features.TrxParity)
            SendCommand(TypeIs(radio, "T-Bus") ? QByteArrayLiteral("TRX PARITY 1") : QByteArrayLiteral("TRX PARITY 0"));
        WaitForCommands(CommandTimeout);
        TrxTypeSent = true;
    }
    const bool sgcTooOld = TypeIs(radio, "SGC-2000") && !Version.Features.SgcOver253;
    // Picks the route for the bytes: as they are over channel 253 in host mode, as a "#TX" line in
    // the terminal of newer firmware, or with "TRX T" otherwise. An SGC-2000 uses channel 253 only
    // if the firmware flag allows it.
    if (HostModeActive.load() && Version.Features.TrxChannel253 && !sgcTooOld) {
        SendChannelData(0, 253, bytes);
    } else if (!HostModeActive.load() && Version.Features.Version26) {
        SetTrxDU(true);
        // The "#TX" line is written directly to the port, so queued commands must be finished
        // before it.
        WaitForCommands(CommandTimeout);
        WriteString("\x05#TX:" + StringToHex(bytes) + '\r');
    } else if (PTC2RadioTakesText(radio)) {
        SendCommand("TRX T " + bytes);
    } else {
        SendCommand("TRX T " + StringToHex(bytes));
    }
}

void TPTC2Control::SetRadioFrequency(double kHz)
{
    // Shares TrxTypeSent with SendRadioCommand: whichever runs first sends its own form of the
    // type line, and the other then sends none.
    if (!TrxTypeSent) {
        SendCommand(PTC2FrequencyTypeLine(ModemType, RadioRequest));
        SendCommand(QByteArrayLiteral("TRX OFF 0"));
        TrxTypeSent = true;
    }
    // Three decimals, padded on the left to nine characters: 7101.2 becomes " 7101.200", 14105.5
    // becomes "14105.500".
    SendCommand("TRX F " + QByteArray::number(kHz, 'f', 3).rightJustified(9, ' '));
}

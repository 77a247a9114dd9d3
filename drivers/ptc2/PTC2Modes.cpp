// Putting the PTC-II into each operating mode the windows ask for.
#include "PTC2Driver.h"
#include "PTC2Modes.h"

#include "DebugLog.h"
#include "ModeNames.h"
#include "PortDescription.h"
#include "TextUtils.h"

namespace {

// The test takes in every value between the two ends, so the Pactor codes must stay in one
// unbroken run. dmPactor, the request with no fixed level, counts as Pactor too.
bool IsPactorMode(int mode)
{
    return mode >= dmPactor && mode <= dmPactor4;
}

QByteArray PTC2ModesNumber(int value)
{
    return QByteArray::number(value);
}

}  // namespace

// Speeds 1 to 7 get the value that 8 gives (8 x 5 = 40), so 40 is the floor. Zero and negative
// speeds give an empty value, which makes SendCWIdentification leave out the speed command.
QByteArray PTC2CWSpeedValue(int speed)
{
    if (speed > 7)
        return PTC2ModesNumber(speed * 5);
    if (speed >= 1)
        return QByteArrayLiteral("40");
    return {};
}

// With center 1500 and shift 200, half is 100: radio mode 2 gives mark 1600 and space 1400, and
// the negated case gives mark 1400 and space 1600. An odd shift loses one: 85 gives a half of 42
// and tones 84 apart.
void PTC2ShiftTones(int center, int shift, int radioMode, bool fskReverse, int& mark, int& space)
{
    int half = shift / 2;  // truncated toward 0
    if (!(radioMode == 2 || (fskReverse && (radioMode == 4 || radioMode == 5))))
        half = -half;
    mark = center + half;
    space = center - half;
}

// ToneMode, Mark and Space hold what was last sent, so a repeated set-up sends only what changed.
// Nothing is sent when SetTones is off or the center is below 400.
void TPTC2Control::SetShiftTones(int shift)
{
    const int center = CenterTone.load();
    if (!SetTones || center < 400)
        return;
    int mark = 0, space = 0;
    PTC2ShiftTones(center, shift, RadioMode, RadioFSKReverse, mark, space);
    if (ToneMode != 2) {
        SendCommand(QByteArrayLiteral("TONES 2"));
        ToneMode = 2;
    }
    if (mark != Mark) {
        SendCommand("MARK " + PTC2ModesNumber(mark));
        Mark = mark;
    }
    if (space != Space) {
        SendCommand("SPACE " + PTC2ModesNumber(space));
        Space = space;
    }
}

void TPTC2Control::SendCWIdentification()
{
    SendCommand(Version.Features.Version26 ? QByteArrayLiteral("CWID 4 2") : QByteArrayLiteral("CWID 4"));
    const QByteArray speed = PTC2CWSpeedValue(CWIDSpeed);
    if (!speed.isEmpty())
        SendCommand("CWS " + speed);
}

// Brings the modem from its present mode into modeCode: leaves packet mode where needed,
// initializes once, leaves the old mode, sends the new mode's commands and waits for them. Mode
// takes the new code only after the last wait succeeded, so callers can read it as the mode
// reached; packet mode sets it earlier and NMEA input leaves it alone. A request for the mode
// already set returns true without sending the mode's commands again.
bool TPTC2Control::SetUpMode(int modeCode)
{
    const int current = Mode.load();
    // Packet mode is kept only on the two plain models, and there only for a change from one
    // Pactor mode to another. In all other changes it is left before the new mode's commands go
    // out.
    if (PacketMode && modeCode != current && modeCode != dmPacket) {
        const bool plainModel = TextEquals(ModemType, QByteArrayLiteral("PTC-II")) ||
                                TextEquals(ModemType, QByteArrayLiteral("PTC-IIpro"));
        if (!plainModel || !IsPactorMode(modeCode) || !IsPactorMode(current))
            LeavePacketMode();
    }
    if (!Initialized) {
        // Mode shows dmInitializing while TermInit runs. An exception is logged and leaves ok
        // false, so it ends in the same branch as a plain failure.
        Mode = dmInitializing;
        bool ok = false;
        try {
            ok = TermInit(CommandTimeout);
        } catch (const std::exception& e) {
            WriteDebugLog(1, "PTC-II TermInit exception: " + QByteArray(e.what()));
        }
        if (ok && Initialized) {
            WriteDebugLog(2, "PTC-II initialized OK");
            LinkMessage(QByteArrayLiteral("<Brevant: PTC-II initialized OK>"));
        } else {
            WriteDebugLog(1, "PTC-II Init failed");
        }
        // From here Initialized alone decides whether set-up goes on. dmNone lets the code below
        // treat the modem as being in no mode, so there is nothing to leave.
        Mode = dmNone;
        LinkStatus.InitializedTime = ProgramNow();
        if (!Initialized) {
            Mode = dmInitFailed;
            return false;
        }
    }
    // Mode is read again because the initialization above changes it; the value in current may be
    // out of date.
    const int mode = Mode.load();
    if (modeCode == mode)
        return true;

    const bool pactorRequest = IsPactorMode(modeCode);
    const bool fromNonPactor = !IsPactorMode(mode);
    if (pactorRequest && mode != dmNone && fromNonPactor)
        LeaveMode();

    const bool alternative = Version.AlternativeFirmware;
    const QByteArray audioMode = alternative ? QByteArrayLiteral("SI") : QByteArrayLiteral("AM");
    // Both delays are sent in steps of 5 with the remainder dropped: a TxDelay of 54 gives "TXD
    // 10", the same as 50.
    const QByteArray txd = "TXD " + PTC2ModesNumber(TxDelay / 5);
    const QByteArray csd = "CSD " + PTC2ModesNumber(CSDelay / 5);
    auto contype = [this] {
        if (Version.Professional || Version.Level3)
            CheckSet(QByteArrayLiteral("CONType"), QByteArrayLiteral("3"));
    };

    bool ok = true;
    if (pactorRequest) {
        // dmPactor asks for the best level: the search starts at dmPactor4 and steps down to the
        // first level offered. A fixed level steps down the same way, so dmPactor3 on a modem
        // without it becomes dmPactor2. dmPactor1 ends the search without being checked. Mode
        // later holds the requested code, not the level found here.
        int level = modeCode == dmPactor ? int(dmPactor4) : modeCode;
        const TDecoderModes offered = GetSupportedModes();
        while (level > dmPactor1 && !HasDecoderMode(offered, TDecoderMode(level)))
            --level;
        // Leaving host first: the leave clears the Pactor channel's queue.
        if (fromNonPactor)
            LeaveHostMode();
        switch (level) {
        case dmPactor1:
        case dmPactor2: {
            const int n = level == dmPactor1 ? 1 : 2;
            SetShiftTones(200);
            SendCommand("MYLEV " + PTC2ModesNumber(n));
            LinkMessage("<Brevant set MYLEVEL=" + PTC2ModesNumber(n) + ", TONES=2 >");
            break;
        }
        default: {
            const int n = level == dmPactor3 ? 3 : 4;
            SendCommand(QByteArrayLiteral("TONES 4"));
            // Recorded so that the next SetShiftTones sees a difference and sends "TONES 2" again.
            ToneMode = 4;
            SendCommand("MYLEV " + PTC2ModesNumber(n));
            LinkMessage("<Brevant set MYLEVEL=" + PTC2ModesNumber(n) + ", TONES=4 >");
            break;
        }
        }
        // These settings are sent on entry from outside Pactor, which includes the first set-up
        // after initialization. A change of level within Pactor skips them.
        if (fromNonPactor) {
            SendCommand(txd);
            SendCommand(csd);
            SendCommand("MYcall " + MyCall);
            if (HostModeActive.load()) {
                QueueHostCommand(PactorChannel, ListenMode ? QByteArrayLiteral("%L1") : QByteArrayLiteral("%L0"));
            } else {
                SendCommand(QByteArrayLiteral("ARX 0"));
                SendCommand(ListenMode ? QByteArrayLiteral("L 1") : QByteArrayLiteral("L 0"));
            }
        }
        if (CWIDActive && CWIDEnabled)
            SendCWIdentification();
        else
            SendCommand(QByteArrayLiteral("CWID 0"));
        if (Version.Level3)
            CheckSet(QByteArrayLiteral("CONType"), QByteArrayLiteral("3"));
        ok = WaitForCommands(CommandTimeout);
        // Connections are allowed again only once the wait for the commands has succeeded, and
        // host mode starts last because the settings above are sent as terminal commands when it
        // is off.
        if (ok) {
            SetConnectionsDisabled(false);
            if (StayInHost && !HostModeActive.load())
                ok = StartHostMode(CommandTimeout);
        }
    } else {
        switch (modeCode) {
        case dmAmtor:
            LeaveHostMode();
            SetShiftTones(200);
            SendCommand(txd);
            SendCommand(csd);
            SendCommand(audioMode);
            SendCommand(QByteArrayLiteral("TR 0"));
            // An empty Selcal is replaced by one derived from MyCall.
            SendCommand("MYSelc " + (Selcal.isEmpty() ? MakeSelcal(MyCall) : Selcal));
            if (Version.Professional)
                SendCommand("ANS " + Answerback);
            if (ListenMode)
                SendCommand(QByteArrayLiteral("MON"));
            contype();
            break;
        case dmSitor:
            LeaveHostMode();
            SetShiftTones(170);
            // The delay value never drops below 8: a TxDelay of 41 gives 41 / 5 = 8, and anything
            // smaller is raised to it.
            SendCommand(TxDelay < 41 ? QByteArrayLiteral("TXD 8") : txd);
            SendCommand(audioMode);
            SendCommand(QByteArrayLiteral("TR 0"));
            SendCommand("MYcall " + MakeSelcal(Selcal));
            if (ListenMode)
                SendCommand(QByteArrayLiteral("MON"));
            contype();
            break;
        case dmPacket:
            LeaveHostMode();
            ok = EnterPacketMode(MyCall);
            if (ok)
                Mode = dmPacket;
            break;
        case dmFax: {
            // Fax runs inside host mode when the firmware can do it and terminal fax is not
            // chosen; otherwise host mode is left and the data come over the plain port.
            const int configured = BaudRateFromSpec(PortDescription);
            const QByteArray deviation = "FAX Dev " + PTC2ModesNumber(FaxDeviation < 1 ? 500 : FaxDeviation);
            if (Version.Features.FaxInHost && !LinkStatus.TerminalFax) {
                if (!HostModeActive.load())
                    ok = StartHostMode(CommandTimeout);
                if (ok) {
                    SendCommand(deviation);
                    SendCommand(QByteArrayLiteral("FAX FR 3"));
                    SendCommand("FAX MB " + PTC2ModesNumber(configured));
                    ok = WaitForCommands(CommandTimeout);
                }
                if (ok) {
                    QueueHostCommand(PactorChannel, QByteArrayLiteral("@f1"));
                    ok = WaitForCommands(CommandTimeout);
                }
            } else {
                LeaveHostMode();
                SendCommand(deviation);
                // The plain fax path is capped at 115200. A port configured at 230400 is therefore
                // switched down, but only after "FAX FM" has been sent at the old speed.
                const int speed = qMin(configured, 115200);
                SendCommand("FAX MB " + PTC2ModesNumber(speed));
                ok = WaitForCommands(CommandTimeout);
                if (ok) {
                    SendCommand(QByteArrayLiteral("FAX FM"));
                    Poll();
                    // The command is dropped from flight after one poll, so its reply is not
                    // waited for.
                    CommandInFlight.clear();
                    if (speed != configured)
                        SetPortBaud(speed);
                }
            }
            // Reset on both fax paths, even after a failure, so that values of an earlier fax do
            // not carry over.
            thread_->Shared.FirstFaxDataTime = 0;
            thread_->Shared.RawBytesReceived = 0;
            break;
        }
        case 14:  // spectrum display
            if (!Version.Features.SpectrumAtS) {
                ok = false;
                break;
            }
            if (!HostModeActive.load())
                ok = StartHostMode(CommandTimeout);
            if (ok) {
                QueueHostCommand(PactorChannel, QByteArrayLiteral("@f1"));
                ok = WaitForCommands(CommandTimeout);
            }
            break;
        case 15:  // NMEA input on; the mode stays
            // Host mode is started only when StayInHost asks for it and it is not yet running.
            ok = !StayInHost || HostModeActive.load() || StartHostMode(CommandTimeout);
            if (ok)
                SetNMEAInput(true);
            LinkStatus.InitializedTime = ProgramNow();
            // Returns before the common end, so Mode keeps the mode that was running.
            return ok;
        case dmFEC:
            LeaveHostMode();
            SetShiftTones(FECShift < 1 ? 200 : FECShift);
            SendCommand(QByteArrayLiteral("L 1"));
            SendCommand(QByteArrayLiteral("ARX 1"));
            SendCommand(QByteArrayLiteral("BC 1"));
            SendCommand(audioMode);
            SendCommand(FECInvert ? QByteArrayLiteral("TR 3") : QByteArrayLiteral("TR 0"));
            break;
        case dmRTTY:
            LeaveHostMode();
            SetShiftTones(RTTYShift < 1 ? 400 : RTTYShift);
            // A rate outside 20 to 300 falls back to 50, as a shift below 1 falls back to 400
            // above.
            SendCommand("BAU " + PTC2ModesNumber(RTTYBaud >= 20 && RTTYBaud <= 300 ? RTTYBaud : 50));
            SendCommand(RTTYInvert ? QByteArrayLiteral("TR 3") : QByteArrayLiteral("TR 0"));
            break;
        case dmCW:
            LeaveHostMode();
            SendCommand(QByteArrayLiteral("CWTerm"));
            // Below 9 no speed is sent. From 9 up the speed is fixed, and 9 gives "CWS 45".
            if (CWSpeed < 9) {
                LinkStatus.CWFixedSpeed = false;
            } else {
                // The control byte is raw terminal input, not a command, so it goes out only after
                // the wait for "CWTerm" has succeeded.
                if (WaitForCommands(CommandTimeout))
                    WriteString(QByteArray(1, '\x06'));
                LinkStatus.CWFixedSpeed = true;
                SendCommand("CWS " + PTC2ModesNumber(CWSpeed * 5));
            }
            break;
        default:
            ok = false;
            break;
        }
    }
    // A branch that already failed skips this wait and leaves Mode as it was.
    if (ok)
        ok = WaitForCommands(CommandTimeout);
    if (ok)
        Mode = quint8(modeCode);
    LinkStatus.InitializedTime = ProgramNow();
    return ok;
}

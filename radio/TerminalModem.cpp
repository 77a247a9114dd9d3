/*
 * Brings the terminal's modem from stored settings to a working decoder, in two stages driven by
 * repeated calls. StartModem clears conflicting windows, works out modem type and port, acquires
 * the shared decoder and sets the poll timer. InitializeModem then opens the ports, checks them,
 * counts down the start-up delay and hands over to RunInitialization, which sets the station
 * identity and starts the mode. Neither stage sleeps: a wait returns false and keeps its progress
 * in members, so a later call resumes there. Failures end in CloseRequested or CloseWindow, and
 * the free functions supply port, power, firmware and message rules that need no terminal object.
 */
#include "TerminalModem.h"

#include "TerminalCore.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "ModeNames.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RadioControlThread.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

// One second as a fraction of a day, the unit in which TDateTime values are added and compared
// here.
constexpr double TerminalModemOneSecond = 1.0 / 86400;

// The three readers share one settings section and give the default when CommonIni is not there,
// so callers need no null check.
QByteArray Hw(const QByteArray& key, const QByteArray& def)
{
    return CommonIni ? CommonIni->ReadString(QByteArray(TerminalHardwareSection), key, def) : def;
}

bool HwFlag(const QByteArray& key, bool def)
{
    return CommonIni ? CommonIni->ReadBool(QByteArray(TerminalHardwareSection), key, def) : def;
}

int HwInt(const QByteArray& key, int def)
{
    return CommonIni ? CommonIni->ReadInteger(QByteArray(TerminalHardwareSection), key, def) : def;
}

}  // namespace

// Blanks are trimmed first, so a padded "no port" entry still gives an empty result, which the
// rest of the start treats as "nothing to open". Network names are returned without serial
// defaults; other names get the missing port settings filled in, with a separate default set for
// local loop modems.
QByteArray CompleteTerminalPortText(const QByteArray& path, const QByteArray& modemType)
{
    QByteArray result = TrimBlanks(path);
    if (TextEquals(result, QByteArray(TerminalNoPort)))
        return {};
    if (result.isEmpty() || IsNetworkPortName(result))
        return result;
    FillPortSettingsDefaults(result, IsLocalLoopType(modemType) ? QByteArray(TerminalLocalLoopPortSpec)
                                                                : QByteArray(TerminalDefaultPortSpec));
    return result;
}

// Turns a percentage into a fraction: "15" gives 0.15 and "100" gives 1.0. Zero or negative input
// is raised to 0.01, but input above 100 is not capped at full power: "250" becomes 2.5 and then
// drops to the default 0.15.
double TunePowerFromPercent(const QByteArray& text)
{
    double value = StrToFloatDefault(TrimBlanks(text), true, 15) / 100;
    if (value < 0.01)
        value = 0.01;
    if (value > 1.0)
        value = 0.15;
    return value;
}

// Built from two independent choices: the power hint depends on the exact model first and the
// PTC-II family second, while the "Also," wording depends on the family alone. A type outside both
// gets no power hint, just the connection and port advice.
QByteArray InitFailureText(const QByteArray& modemType)
{
    const bool ptc2 = IsPTC2FamilyType(modemType);
    QByteArray text = modemType + " initialization failed.\r\n";
    if (IsInList(modemType, QByteArrayLiteral("PTC-IIIusb,DR-7400"), ','))
        text += "Make sure that the modem is powered on (\"Stby\" light is green, not red).\r\n";
    else if (ptc2)
        text += "Check that the modem is powered on (lights are on).\r\n";
    text += ptc2 ? QByteArrayLiteral("Also, make sure that the modem is properly connected, and that \r\n")
                 : QByteArrayLiteral("Make sure that the modem is properly connected, and that \r\n");
    text += "the correct COM-port is selected (Tools, Options, Connection tab).";
    return text;
}

// The version in the wording is fixed text, while CheckPtcFirmware compares with
// PtcBinaryFirmware, so a change to one needs the other changed too.
QByteArray FirmwareLevelQuestion(const QByteArray& firmware)
{
    return "Current PTC-II firmware is version " + firmware +
           "\r\nVersion 2.4 or later is required to use FBB binary modes.\r\n"
           "FBB ASCII mode will be selected, and can be changed back to \r\n"
           "FBB binary 0 or 1 after the PTC-II firmware us updated.";
}

QByteArray FirmwareReminderText()
{
    return QByteArrayLiteral("Please update to SCS Version 3.3c (or later) firmware!\r\n"
                             "If you have already downloaded the new firmware, then use\r\n"
                             "    Brevant's Update-firmware window (Tools menu) to update the modem\r\n"
                             "Firmware files are available with Brevant updates\r\n"
                             "or from the modem maker's web site, www.p4dragon.com");
}

// Not a pure query: once an earlier acceptance has run out, both stored keys are deleted before
// true is returned, so call it only when the reminder can really be shown. A missing flag means
// due at once. The difference of two TDateTime values is in days, which is why it compares
// directly with FirmwareNagDays.
bool FirmwareReminderDue(TIniFile2& common, TDateTime now)
{
    const QByteArray section(TerminalHardwareSection);
    if (!common.ReadBool(section, QByteArray(FirmwareNagKey), false))
        return true;
    // A date that does not come out above zero counts as expired, so a flag without a usable date
    // cannot silence the reminder for good.
    const TDateTime accepted = ParseDateTimeText(common.ReadString(section, QByteArray(FirmwareNagDateKey), {}));
    if (accepted > 0 && now - accepted < FirmwareNagDays)
        return false;
    common.DeleteKey(section, QByteArray(FirmwareNagKey));
    common.DeleteKey(section, QByteArray(FirmwareNagDateKey));
    return true;
}

// Compares as numbers because plain text order would put "10.0" before "9.0". Equal versions are
// not below.
bool FirmwareBelow(const QByteArray& firmware, const QByteArray& version)
{
    return VersionTextToNumber(firmware) < VersionTextToNumber(version);
}

// --- Modem start ----------------------------------------------------------------------------------

bool TTerminalCore::StartModem()
{
    // Returns false only while a conflicting window is still closing, which asks the caller to
    // call again; true means the start is finished, whether it succeeded or failed.
    if (View.SetBusyCursor)
        View.SetBusyCursor(true);
    // Each repeated call runs the checks from the top, so text from an earlier pass must not count
    // as a refusal now.
    ErrorText.clear();
    // 1.
    if (!StartupAborted.load()) {
        SetPanel(0, QByteArrayLiteral("Checking for conflicts"));
        const QList<TConflictingWindow> windows =
            TerminalSeams().ConflictingWindows ? TerminalSeams().ConflictingWindows() : QList<TConflictingWindow>();
        for (const TConflictingWindow& window : windows) {
            if (!ErrorText.isEmpty())
                break;
            if (!window.IsOpen || !window.IsOpen())
                continue;
            // A fax window is never asked to close while it cannot release the modem; lacking the
            // CanReleaseModem callback counts as cannot.
            if (window.IsFax && !(window.CanReleaseModem && window.CanReleaseModem())) {
                ErrorText = QByteArrayLiteral("The modem is in use by Fax window.\r\n"
                                              "To use Terminal window, first finish  and close Fax window.");
                break;
            }
            // Asked to close once; the start is called again every 100 ms until it is gone, 5 s at most.
            if (!conflictsAsked_.contains(window.Name)) {
                // Recorded before Close is called, so the repeated passes wait for this window
                // without asking it again.
                conflictsAsked_ << window.Name;
                if (window.Close)
                    window.Close();
            }
            // Looks again because Close may have taken effect at once. The step count is shared by
            // all windows: if one uses up the limit, the start goes on even with a window still
            // open, and later windows get no wait of their own.
            if (window.IsOpen() && conflictWaitSteps_ < TerminalConflictWaitSteps) {
                ++conflictWaitSteps_;
                if (View.SetBusyCursor)
                    View.SetBusyCursor(false);
                return false;
            }
        }
    }
    // Reached once no more waiting is needed; the reset gives a later start a fresh request and a
    // full wait.
    conflictsAsked_.clear();
    conflictWaitSteps_ = 0;
    // 2.
    if (ErrorText.isEmpty()) {
        ModemType = Hw(QByteArrayLiteral("DecoderType"), {});
        SetPanel(0, "Initializing " + ModemType + " modem");
        QByteArray port = Hw(ModemType + " Port", QByteArray(TerminalNoPort));
        // Detection runs only when no modem type is configured. It works on copies, so a failed
        // search leaves ModemType and the port as they were, and a hit is stored so that the next
        // start finds it in the settings.
        if (TrimBlanks(ModemType).isEmpty()) {
            QByteArray type = ModemType;
            QByteArray found = port;
            if (FindUSBmodem(type, found) && CommonIni) {
                ModemType = type;
                port = found;
                CommonIni->WriteString(QByteArray(TerminalHardwareSection), QByteArrayLiteral("DecoderType"), ModemType);
                CommonIni->WriteString(QByteArray(TerminalHardwareSection), ModemType + " Port", port);
            }
        }
        // 3.
        PortSpec = CompleteTerminalPortText(port, ModemType);
        HardwareFlow = SoftwareFlow = false;
        // Flow control is read only for a real serial port; an empty or network port keeps both
        // flags off.
        if (!PortSpec.isEmpty() && !IsNetworkPortName(PortSpec)) {
            HardwareFlow = HwFlag(ModemType + " Hardware Flow Control", false);
            SoftwareFlow = HwFlag(ModemType + " Software Flow Control", false);
        }
        // 4.
        QByteArray refusal;
        Decoder = DecoderList().AcquireDecoder(Owner, PortSpec, SoftwareFlow, HardwareFlow, refusal, UsagePactor,
                                               QByteArray(TerminalHardwareSection), ModemType);
        Acquired = Decoder != nullptr;
        // Keeps the port text used for acquiring, since PortSpec may be cleared just below.
        AcquiredPort = PortSpec;
        ErrorText = refusal;
        RadioThread = Decoder ? DecoderList().FindRadioThread(PortSpec) : nullptr;
        // For a local loop modem on such a port, a refusal is dropped and the port emptied, so the
        // terminal runs on without one; InitializeModem treats an empty PortSpec as nothing to
        // open.
        if (Decoder && IsLocalLoopType(ModemType) && PortSpec.startsWith('U') && !ErrorText.isEmpty()) {
            ErrorText.clear();
            Decoder->PortErrorText.clear();
            PortSpec.clear();
        }
    }
    // 5.
    if (!ErrorText.isEmpty() || !Decoder || !RadioThread || StartupAborted.load()) {
        if (ErrorText.isEmpty() && Decoder && !RadioThread)
            ErrorText = QByteArrayLiteral("No radio control for the modem.");
        if (View.SetBusyCursor)
            View.SetBusyCursor(false);
        // Cleared before CloseWindow so that the forced close raises no question.
        AskBeforeClose = false;
        if (View.ShowError)
            View.ShowError(ErrorText + "\r\n" + TerminalWillBeClosed);
        Running = false;
        if (View.CloseWindow)
            View.CloseWindow();
        return true;
    }
    // 6. (the first poll tick comes 100 ms later, so the RTS line has settled before the modem is used)
    Decoder->SetTrxRtsOff(true);
    // The stored value is divided by 1000, so "1500" becomes 1.5.
    DialOffset = StrToIntDefault(Hw(QByteArrayLiteral("Dial Offset"), QByteArrayLiteral("0")), 0) / 1000.0;
    TRadioControlThread* trx = Trx();
    if (trx)
        trx->DialCalibration = StrToFloatDefault(Hw(QByteArrayLiteral("Dial Offset Hz per MHz"), "0.0"), true, 0);
    // Without a stored setting, the modem log is disabled in server mode and enabled otherwise.
    Decoder->DisableModemLog = HwFlag(ModemType + " Disable Modem Log", ::ServerMode.load());
    DefaultRadioMode = RadioThread->RadioMode;
    ShowLinkMessages = Decoder->ShowLinkMessages;
    Decoder->IgnoreCTS = HwFlag(ModemType + " Ignore CTS", Decoder->IgnoreCTS);
    if (TerminalSeams().LinkEncoding)
        Decoder->LinkEncoding = StrToIntDefault(TerminalSeams().LinkEncoding(), 0) > 0;
    DefaultFskAmplitude = Decoder->FSKAmplitudeTable;
    DefaultPskAmplitude = Decoder->PSKAmplitudeTable;
    TunePower = TunePowerFromPercent(Hw(ModemType + " Tune Power Percent", QByteArrayLiteral("15")));
    const TDecoderModes modes = ModemModes();
    // One shared mode bit is enough: the option shows if the modem has any of Pactor 2, 3 or 4.
    Controls.PskUnprotoVisible = (modes & (DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) |
                                           DecoderModeBit(dmPactor4))) != 0;
    StartupDelay = qMax(0, HwInt(ModemType + " Startup Delay", 0));
    // Earliest moment for initialisation: three seconds from now if the modem is powered off at
    // close, otherwise one second after the decoder's DTR time.
    InitNotBefore = Decoder->PowerOffAtClose ? ProgramNow() + 3 * TerminalModemOneSecond : Decoder->GetDTRTime() + TerminalModemOneSecond;
    if (View.SetBusyCursor)
        View.SetBusyCursor(false);
    Changed();
    // 7.
    if (PollTimer())
        PollTimer()->SetDueTime(ProgramNow() + TerminalPollMs * TerminalModemOneSecond / 1000);
    return true;
}

// --- Modem initialisation -------------------------------------------------------------------------

bool TTerminalCore::InitializeModem()
{
    if (!Decoder)
        return false;
    // Once an attempt has been made, later calls skip the whole block and just report whether the
    // port is usable.
    if (!InitAttempted) {
        // 1. Ports opened here are looked at on the next tick, 100 ms on.
        TRadioControlThread* trx = Trx();
        const bool directRadio = RadioThread && RadioThread->ControlMode == 1;
        // The first pass opens what is closed and returns; the second skips opening and judges the
        // result, so a port that failed to open is reported instead of being retried endlessly.
        if (!portsSettling_) {
            bool opened = false;
            if (!PortSpec.isEmpty() && !Decoder->IsPortOpen()) {
                // Flow is a bit mask: 1 software, 2 hardware, 3 both.
                const int flow = (SoftwareFlow ? 1 : 0) + (HardwareFlow ? 2 : 0);
                Decoder->OpenPort(PortSpec, 0, flow, 0);
                opened = true;
            }
            if (directRadio && trx && !trx->IsRadioPortOpen()) {
                RadioThread->OpenRadioPort();
                opened = true;
            }
            if (opened && !Closed && !CloseRequested) {
                portsSettling_ = true;
                return false;
            }
        }
        portsSettling_ = false;
        // 2.
        InitAttempted = true;
        if (Closed || CloseRequested)
            return Decoder && Decoder->IsPortOpen();
        if (View.SetBusyCursor)
            View.SetBusyCursor(true);
        // Unattended stations close without a question, and a view without AskOkIgnore counts as
        // OK. Choosing Ignore leaves the terminal open with the port still unavailable.
        auto failAndMaybeClose = [this](const QByteArray& text) {
            if (Unattended()) {
                AskBeforeClose = false;
                CloseRequested = true;
                return;
            }
            const bool ok = !View.AskOkIgnore || View.AskOkIgnore(text);
            if (ok) {
                AskBeforeClose = false;
                CloseRequested = true;
            }
        };
        if (!PortSpec.isEmpty() && !Decoder->IsPortOpen()) {
            // 3.
            QByteArray text = Decoder->PortErrorText;
            if (text.isEmpty())
                text = "Failed to open port: " + PortNameFromSpec(PortSpec);
            failAndMaybeClose(text + "\r\nCheck Options settings and connections.");
        } else if (directRadio && trx && !trx->IsRadioPortOpen()) {
            // 4.
            // The port's own reason (in use, permission denied, not there).
            QByteArray text = trx->Port.ErrorText();
            if (text.isEmpty())
                text = "Failed to open port: " + PortNameFromSpec(RadioThread->RadioPort);
            failAndMaybeClose(text + "\r\nCheck Options settings and connections.");
        } else if (!Decoder->IsPortReady()) {
            // 5.
            const QByteArray text = "No Ready signal (CTS) from " + PortNameFromSpec(PortSpec) +
                                    "\r\nModem power may be off, also check connections and try again.";
            if (Unattended()) {
                AskBeforeClose = false;
                CloseRequested = true;
            } else if (!View.AskOkIgnore || View.AskOkIgnore(text)) {
                AskBeforeClose = false;
                CloseRequested = true;
            } else {
                Decoder->IgnoreCTS = true;
            }
        } else if (Running) {
            // 6. The start-up delay counts down on the poll tick, one second a step.
            const TDateTime now = ProgramNow();
            // Below zero means no countdown is running. With StartupDelay 2, the panel shows
            // "Delay 2", a second later "Delay 1", and initialisation follows one more second on,
            // because nextDelayStep_ must also have passed after the count reaches 0.
            if (delayLeft_ < 0)
                delayLeft_ = StartupDelay;
            if (delayLeft_ > 0 || now < nextDelayStep_) {
                if (delayLeft_ > 0 && now >= nextDelayStep_) {
                    SetPanel(1, "Delay " + QByteArray::number(delayLeft_));
                    --delayLeft_;
                    nextDelayStep_ = now + TerminalModemOneSecond;
                }
                // Taken back so that the next poll tick enters the block again and continues the
                // countdown.
                InitAttempted = false;
                if (View.SetBusyCursor)
                    View.SetBusyCursor(false);
                return false;
            }
            // Back to the idle values, so a later initialisation starts its own full delay.
            delayLeft_ = -1;
            nextDelayStep_ = 0;
            if (!Closed && !CloseRequested && Decoder)
                RunInitialization();
        }
        if (Decoder && !Decoder->IsPortOpen() && !PortSpec.isEmpty())
            SetPanel(1, QByteArrayLiteral("Port Unavailable"));
        if (View.SetBusyCursor)
            View.SetBusyCursor(false);
    }
    // An empty PortSpec counts as ready, since such a modem has no port to open.
    return Decoder && (PortSpec.isEmpty() || Decoder->IsPortOpen());
}

void TTerminalCore::RunInitialization()
{
    CurrentMode = InitialMode;
    // 6.1
    SetPanel(0, "Intializing " + ModeCodeText(CurrentMode) + " mode");
    // 6.2
    if (SystemEntry) {
        // Call sign, selcal and listen mode are handed over before Initialize is called.
        Decoder->SetMyCall(SystemEntry->Callsign);
        Decoder->SetSelcal(SystemEntry->Selcall);
        if (!SystemEntry->Answerback.isEmpty())
            Decoder->SetAnswerback(SystemEntry->Answerback);
        else
            SystemEntry->Answerback = "de " + SystemEntry->Callsign;
    }
    Decoder->SetListenMode(Controls.MonitoringEnabled);
    SetPanel(1, QByteArrayLiteral("Initializing"));
    // 6.3
    if (Decoder->Initialize(CurrentMode)) {
        ModemInitialised = true;
        LinkMessage(Decoder->ModemType + " modem initialized OK");
        SetPanel(0, ModeCodeText(CurrentMode) + " mode intialized OK");
        Decoder->SetAmplitudeScale(1.0);
        // Done only after a successful Initialize, and before the link controls are enabled, so
        // that any FBB level limit is already set by then.
        CheckPtcFirmware();
        if (TerminalSeams().ModemReady)
            TerminalSeams().ModemReady(*Decoder);
        EnableLinkControls();
        // Busy again because a dialog or hook above may have changed the cursor; InitializeModem
        // clears it after this returns.
        if (View.SetBusyCursor)
            View.SetBusyCursor(true);
        SystemBoxChange();
        return;
    }
    // 6.4
    WriteDebugLog(1, Decoder->ModemType + " modem initialization failed");
    LinkMessage(Decoder->ModemType + " modem initialization failed");
    const QByteArray text = InitFailureText(ModemType);
    const bool close = Unattended() || !View.AskOkIgnore || View.AskOkIgnore(text);
    if (close) {
        AskBeforeClose = false;
        CloseRequested = true;
        // The restart request is taken only when the terminal is closing; if the user chooses
        // Ignore, it is left alone.
        if (TakeTerminalRestart() && TerminalSeams().RestartTerminalModule)
            TerminalSeams().RestartTerminalModule(AutoStarted);
    }
}

void TTerminalCore::CheckPtcFirmware()
{
    const QByteArray model = Decoder->ModemType;
    // The prefix also matches PTC-III names such as "PTC-IIIusb", since "PTC-III" begins with
    // "PTC-II". Modems capable of Pactor 4 are left out.
    if (!AsciiUpperText(model).startsWith("PTC-II") || HasDecoderMode(ModemModes(), dmPactor4))
        return;
    const QByteArray firmware = Decoder->FirmwareVersion;
    if (firmware.isEmpty())
        return;
    // Applies only if the station's protocol level is above 1, the level it would be limited to.
    // Cancelling the question leaves FbbLevelLimit untouched.
    if (FirmwareBelow(firmware, QByteArray(PtcBinaryFirmware)) && SystemEntry && SystemEntry->ProtocolLevel > 1) {
        // Old firmware cannot carry the binary modes: fall back to FBB ASCII. Nobody is asked while
        // the station runs unattended.
        if (Unattended() || !View.AskOkCancel || View.AskOkCancel(FirmwareLevelQuestion(firmware)))
            FbbLevelLimit = 1;
    }
    // FirmwareReminderDue stands last on purpose: it can delete the stored acceptance, so it must
    // run only when all other conditions hold and the reminder will be offered.
    if (FirmwareBelow(firmware, QByteArray(PtcReminderFirmware)) && SystemsList &&
        SystemsList->HasSystem(QByteArrayLiteral("Ham")) && !Unattended() && CommonIni &&
        FirmwareReminderDue(*CommonIni, ProgramNow())) {
        if (View.AskFirmwareReminder && View.AskFirmwareReminder(FirmwareReminderText())) {
            // Flag and date are written together because FirmwareReminderDue needs both to stay
            // quiet. If the reminder is not accepted, nothing is stored and it is due again at the
            // next check.
            CommonIni->WriteBool(QByteArray(TerminalHardwareSection), QByteArray(FirmwareNagKey), true);
            CommonIni->WriteString(QByteArray(TerminalHardwareSection), QByteArray(FirmwareNagDateKey),
                                   FormatTimeStamp(true, false, ProgramNow()));
        }
    }
}

/*
 * Watches for a modem that has stopped answering and decides what happens then. Install puts
 * CheckCommLoss into the core's hook, and the core's poll tick calls it there. The check works
 * through flags of the core and the driver: unattended it clears ModemInitialised so that the
 * modem is initialised again, otherwise it sets CloseRequested, which the same tick picks up at
 * its end. HostLinkLost and LastActivityTime of the driver are its two signs of trouble. The
 * countdown label at the end is separate from all this.
 */
#include "TerminalCommLoss.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "RadioControl.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TerminalCore.h"

#include <cmath>

namespace {

constexpr double kCommLossSecond = 1.0 / 86400;
constexpr char kCommLossHardware[] = "Hardware";
constexpr char kCloseOnCtsFalseKey[] = "Close On CTS false";

// The last count lines: 25 lines with count 20 start at index 5. A shorter list gives a negative
// start, which is held at 0, so it comes back whole.
QByteArrayList CommLossLastLines(const QByteArrayList& lines, int count)
{
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

}  // namespace

TTerminalCommLoss::TTerminalCommLoss(TTerminalCore& core) : core_(core) {}

void TTerminalCommLoss::Install()
{
    core_.Hooks.CheckCommLoss = [this] { CheckCommLoss(); };
}

QByteArray TTerminalCommLoss::ModelText() const
{
    return core_.ModemType.isEmpty() ? QByteArrayLiteral("modem") : core_.ModemType;
}

// The modem has had a command outstanding for more than a minute.
bool TTerminalCommLoss::Silent() const
{
    const TDateTime last = core_.Decoder->LastActivityTime;
    // Times are in days, so the limit is 60/86400 of a day. A LastActivityTime of 0 does not count
    // as silence, however long it stays so.
    return last > 0 && ProgramNow() - last > CommLossSilenceSeconds * kCommLossSecond;
}

// CommLossIgnored is tested first, so once the user has chosen Ignore the unattended branch is off
// as well. The ModemInitialised test keeps the check quiet while the modem is still being set up.
void TTerminalCommLoss::CheckCommLoss()
{
    TDecoder* modem = core_.Decoder;
    // A port that closed under the driver (the modem unplugged) is the modem lost, not a port
    // never opened.
    if (CommLossIgnored || !modem || (!modem->IsPortOpen() && !modem->HostLinkLost.load()) ||
        !core_.ModemInitialised || !core_.ControlsEnabled)
        return;
    const QByteArray model = ModelText();
    const QByteArray lostText = "ERROR: Communications with the " + model + " have been lost.";
    if (core_.Unattended()) {
        // Unattended, a silent modem is re-initialised too, not only one the driver gave up on.
        if (!modem->HostLinkLost.load() && !Silent())
            return;
        core_.SetPanel(1, QByteArray(CommLossPanelText));
        core_.LinkMessage(lostText);
        WriteDebugLog(0, lostText);
        modem->SetTrxRtsOff(false);
        core_.InitAttempted = false;
        modem->ClearState();
        // Restarts the silent minute; with the old time kept, Silent would be true again as soon
        // as the modem is initialised.
        modem->LastActivityTime = ProgramNow();
        core_.ModemInitialised = false;
        core_.DisableLinkControls();
        if (core_.RadioThread)
            core_.RadioThread->ClearCommands();
        core_.Changed();
        return;
    }
    if (core_.CloseRequested)
        return;
    if (!modem->HostLinkLost.load() && !Silent())
        return;
    const bool closeOnCts = CommonIni && CommonIni->ReadBool(QByteArray(kCommLossHardware), QByteArray(kCloseOnCtsFalseKey), false);
    const bool ready = modem->IsPortReady();
    if (closeOnCts && !ready) {
        // With AskBeforeClose off, FormCloseQuery does not put its own question on top of a close
        // already decided.
        core_.AskBeforeClose = false;
        core_.CloseRequested = true;
        return;
    }
    const int unrecoverable = modem->HostLinkCounters[2].load();
    QByteArray reason;
    // The order picks the most telling cause: a false ready signal outranks the error counters,
    // and a ready port with no unrecoverable errors leaves plain silence.
    if (!ready) {
        reason = "modem-ready signal has gone false, power may be off";
    } else if (unrecoverable == 0) {
        reason = "no reponse from modem";
    } else {
        const int connected = modem->HostLinkCounters[0].load(), idle = modem->HostLinkCounters[1].load();
        reason = "unrecoverable CRC error in modem serial comm's,\r\n  total errors while connected= " +
                 QByteArray::number(connected) + ", not connected= " + QByteArray::number(idle);
        if (idle == 0)
            reason += "\r\n  most likey problem is RF interference in serial cable";
    }
    modem->HostLinkLost = true;
    WriteDebugLog(0, "ERROR: Communications with the " + model + " have been lost (" + reason + ')');
    // The report is written before the box opens, so the file is there whatever the user answers.
    if (modem->WriteDebugInfo || unrecoverable > 0)
        WriteCommLossReport("Log file for \"Comm's Lost\" Error at " + FormatTimeStamp(true, false, ProgramNow()));
    if (core_.RadioThread)
        core_.RadioThread->ClearCommands();
    core_.SetPanel(1, QByteArray(CommLossPanelText));
    core_.LinkMessage(lostText);
    bool ticked = false;
    const QByteArray text = "Communications with the " + model + " have been lost.\r\n(" + reason + ")\r\n" +
                            QByteArray(TerminalWillBeClosed);
    const bool ok = AskCommLoss ? AskCommLoss(text, ticked) : true;
    if (ok) {
        // The tick is stored with OK but not with Ignore. From then on a port that is not ready
        // closes the window at the closeOnCts test above, without a box.
        if (ticked && CommonIni)
            CommonIni->WriteBool(QByteArray(kCommLossHardware), QByteArray(kCloseOnCtsFalseKey), true);
        core_.AskBeforeClose = false;
        core_.CloseRequested = true;
    } else {
        CommLossIgnored = true;
    }
}

// Collects up to 20 debug log lines and 50 capture lines under their headings. An unreadable log
// or an absent decoder leaves its heading empty and does not stop the report.
QByteArray TTerminalCommLoss::WriteCommLossReport(const QByteArray& title)
{
    QByteArrayList lines{title, QByteArray(), QByteArrayLiteral("Recent debug.log file entries:")};
    QByteArrayList log;
    if (ReadFileToStrings(DebugLogFileName(), &log))
        lines += CommLossLastLines(log, 20);
    lines << QByteArray() << QByteArrayLiteral("Recent Comm Port Capture:");
    if (core_.Decoder) {
        QByteArrayList capture;
        core_.Decoder->Port.CaptureLines.CopyToStrings(capture);
        lines += CommLossLastLines(capture, 50);
    }
    const QByteArray folder = CaptureFolder + "Debug Files/";
    if (!CreateFolderPath(folder))
        return {};
    const QByteArray path = folder + FormatDateTimeFixed(QByteArrayLiteral("yyyymmdd_hhnnss"), ProgramNow()) + ".log";
    return WriteStringsToFile(path, lines, false) ? path : QByteArray();
}

QByteArray TCloseCountdown::LabelText(TDateTime now) const
{
    // Rounds to the nearest second and never goes below 0: 1.4 s left reads "1 second", 0.4 s
    // reads "0 seconds" although Due is not yet true.
    const int n = std::max(0, int(std::lround((CloseTime - now) / kCommLossSecond)));
    return "Close-when-done mode is selected.\r\nTerminal Window will be closing in " + QByteArray::number(n) +
           (n == 1 ? " second" : " seconds") +
           "\r\nClick \"Cancel\" to leave Terminal Window open\r\nClick \"OK\" to close without delay";
}

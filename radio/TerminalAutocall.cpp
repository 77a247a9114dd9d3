/*
 * Runs two step machines from the terminal's tick, and neither blocks: what cannot proceed returns
 * and is looked at again on a later tick. A scan step asks for the lock, polls the answer, moves
 * to the next channel and releases the lock. AutocallTick picks a schedule entry; a standby entry
 * only sets up station and list for scanning, while a call entry sets AutocallInProgress and is
 * worked through by AutocallStep, whose state 6 undoes what the call changed. Both halves act on
 * the station, frequency and listen mode held by the core and its modem.
 */
#include "TerminalAutocall.h"

#include "AutocallSchedule.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TerminalCore.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Clock values count in days, so intervals in seconds are multiplied by this before they are added
// to a time or compared with a difference.
constexpr double kAutocallSecond = 1.0 / 86400;

// Blank items are dropped, so "7030, ,10140" gives two entries and the size can serve as the
// number of usable frequencies.
QByteArrayList AutocallListItems(const QByteArray& list)
{
    QByteArrayList items;
    for (const QByteArray& item : list.split(',')) {
        const QByteArray trimmed = TrimBlanks(item);
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

}  // namespace

double LeadingFrequency(const QByteArray& item)
{
    QByteArray text = TrimBlanks(item);
    const double value = TakeLeadingNumber(text);
    return IsNoValue(value) ? 0 : value;
}

TTerminalAutocall::TTerminalAutocall(TTerminalCore& core, TAutocallSchedule& schedule)
    : core_(core), schedule_(schedule)
{
}

void TTerminalAutocall::Install()
{
    core_.Hooks.ScanStep = [this] { ScanStep(); };
    core_.Hooks.AutocallTick = [this] { AutocallTick(); };
    core_.Hooks.AutocallFinished = [this] { LinkEnded(); };
    core_.Hooks.FindAutoScanSystem = [this] { return FindAutoScanSystem(); };
}

// Scan interval and delay each fall back from the user's setting to the system's setup and then to
// a fixed default. ScanStep calls this only while TimingsRead is false, so a later change of
// system does not by itself bring in that system's timings.
void TTerminalAutocall::ReadTimings()
{
    TimingsRead = true;
    TFrequencySetup setup;
    if (core_.SystemEntry && core_.SystemEntry->SystemIni)
        setup = ReadFrequencySetup(*core_.SystemEntry->SystemIni, core_.SystemEntry->Server);
    const QByteArray scanner(ScannerSettingsSection);
    // Read as text and converted, so that a fraction such as 2.5 s is possible; anything below 1
    // counts as not set.
    ScanInterval = UserIni ? StrToFloatDefault(UserIni->ReadString(scanner, QByteArrayLiteral("Scan Interval"), "0"), true, 0)
                           : 0;
    if (ScanInterval < 1)
        ScanInterval = setup.ScanInterval;
    if (ScanInterval < 1)
        ScanInterval = 2;
    ScanDelay = UserIni ? UserIni->ReadInteger(scanner, QByteArrayLiteral("Scan Delay"), 0) : 0;
    if (ScanDelay == 0)
        ScanDelay = setup.ScanDelay;
    if (ScanDelay == 0)
        ScanDelay = 10;
    TuneInterval = CommonIni ? CommonIni->ReadInteger(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Tune Interval"), 600)
                             : 600;
    MonitorPeriod = UserIni ? UserIni->ReadInteger(QByteArray(AutocallSettingsSection), QByteArrayLiteral("Monitor Period"), 20)
                            : 20;
}

bool TTerminalAutocall::LinkIdle() const
{
    return core_.LinkState() == kTermIdle;
}

// Without a decoder the channel counts as busy, so no entry is picked and no quiet period can
// build up.
bool TTerminalAutocall::ChannelFree() const
{
    return core_.Decoder && core_.Decoder->IsChannelFree();
}

// May be null; the callers test it before use.
TAutocallListEntry* TTerminalAutocall::Entry() const
{
    return schedule_.CurrentEntry();
}

// --- Scanner ---------------------------------------------------------------------------------------

void TTerminalAutocall::ScanStep()
{
    TRadioControlThread* trx = core_.Trx();
    TDecoder* modem = core_.Decoder;
    const TDateTime now = ProgramNow();
    // With scanning off, a lock request still open is given back first, so that it does not
    // outlive the scan.
    if (!core_.Scanning) {
        if (scanLockPending_)
            GiveUpScanLock();
        if (trx) {
            trx->PollMeters = true;
            trx->SetScanMode(false);
        }
        return;
    }
    // Pushing the step ahead on each tick means the first one comes a full interval after the
    // modem is ready.
    if (!core_.ModemInitialised || !modem) {
        NextScanStep = now + ScanInterval * kAutocallSecond;
        return;
    }
    if (!TimingsRead)
        ReadTimings();
    if (modem->ListenMode)
        modem->SetListenMode(false);
    // Each busy tick moves the next step on, so scanning resumes ScanDelay seconds after the link
    // was last seen busy. Setting NextTuneTime to now makes a tune due at the next visit to the
    // top frequency.
    if (!LinkIdle()) {
        if (scanLockPending_)
            GiveUpScanLock();
        NextScanStep = now + ScanDelay * kAutocallSecond;
        if (trx)
            trx->PollMeters = true;
        NextTuneTime = now;
        return;
    }
    // Meter polling keeps a quarter second clear of the channel change on both sides: with a 2 s
    // interval it runs from about 0.25 s to 1.75 s after a step.
    if (trx)
        trx->PollMeters = now - LastScanStep > 0.25 * kAutocallSecond && NextScanStep - now > 0.25 * kAutocallSecond;
    if (!core_.Controls.BBSDown) {
        core_.Controls.BBSDown = true;
        core_.Controls.KeyboardDown = false;
        core_.Engine().SetBBSMode(true);
        core_.Changed();
    }
    // The due time matters only before a request; once the lock is asked for, later ticks go
    // straight to the poll. With interval 2 and delay 10 the bound is 11 s, so a step found 40 s
    // ahead is taken as due.
    if (!scanLockPending_) {
        // A step further ahead than it is ever set: the clock was set back since, and the step
        // is due now instead of after the jump.
        if (now <= NextScanStep && NextScanStep - now <= (std::max(ScanInterval, ScanDelay) + 1) * kAutocallSecond)
            return;
        modem->RequestScanLock();
        scanLockPending_ = true;
        scanLockAsked_ = now;
    }
    // The answer is polled once a tick; a modem that never answers ends the wait after a bound.
    quint8 answer = 0;
    if (!modem->PollScanLock(answer)) {
        // The second test covers a clock set back during the wait, when the elapsed time would be
        // negative and the limit would be reached far too late.
        if (now - scanLockAsked_ > ScanLockLimitSeconds * kAutocallSecond || now < scanLockAsked_) {
            GiveUpScanLock();
            WriteDebugLog(0, QByteArray(ScanLockNoAnswerText));
            core_.SetPanel(1, QByteArray(ScanLockNoAnswerText));
            core_.LinkMessage(QByteArray(ScanLockNoAnswerText));
            NextScanStep = now + ScanInterval * kAutocallSecond;
        }
        return;
    }
    scanLockPending_ = false;
    if (answer == 0)
        return;  // refused: the next tick asks again
    // The lock is still held here; FinishScanStep releases it only after the new frequency has
    // been applied.
    AdvanceScanChannel();
    FinishScanStep();
}

// The release is sent although no grant has been seen here, because the modem may have given the
// lock since the last poll.
void TTerminalAutocall::GiveUpScanLock()
{
    scanLockPending_ = false;
    if (core_.Decoder)
        core_.Decoder->ReleaseScanLock();
}

void TTerminalAutocall::AdvanceScanChannel()
{
    TTerminalControls& c = core_.Controls;
    // Keeps the box changes below from being handled as a user's selection.
    core_.SuppressBoxEvents = true;
    // The item the last step set, when the box still shows it: a frequency listed twice would
    // otherwise send the scan back to its first place, and the items after it never come.
    int index = scanIndex_;
    // In the list 7030, 10140, 7030, 14100 with scanIndex_ 2, the box matches and 14100 comes
    // next, where a search by text would find place 0. Text that is not in the list gives -1, so
    // the scan starts at the first item.
    if (c.FreqBox.Items.value(index) != c.FreqBox.Text)
        index = c.FreqBox.Items.indexOf(c.FreqBox.Text);
    if (index + 1 < c.FreqBox.Items.size()) {
        c.FreqBox.Text = c.FreqBox.Items.at(index + 1);
        scanIndex_ = index + 1;
    } else {
        if (TextEquals(c.StationBox.Text, QByteArray(ScanStationName)) && SystemsList) {
            // The next enabled system with a scan list after the current one, wrapping around.
            const int count = SystemsList->EnabledCount();
            const int current = SystemsList->IndexOfEnabled(core_.SystemName());
            // Starting one past the current system and taking count steps ends on the current
            // system itself: with 3 systems and current 2 the order is 0, 1, 2. If it is the only
            // one with a list, the loop stops there without a switch. Adding count keeps the index
            // from going negative.
            for (int step = 1; step <= count; ++step) {
                TSystemsEntry* next = SystemsList->EnabledEntry((current + step + count) % count);
                if (!next || next->ScanList.isEmpty())
                    continue;
                if (!TextEquals(next->Name, core_.SystemName())) {
                    c.StationBox.Text = QByteArray(ScanStationName);
                    core_.SelectSystem(next->Name);
                }
                break;
            }
        }
        // Read after a possible change of system, so it is the first item of the list the box
        // holds by then; an empty list gives empty text.
        c.FreqBox.Text = c.FreqBox.Items.value(0);
        scanIndex_ = 0;
    }
    core_.SuppressBoxEvents = false;
}

void TTerminalAutocall::FinishScanStep()
{
    const TDateTime now = ProgramNow();
    TRadioControlThread* trx = core_.Trx();
    if (trx)
        trx->SetScanMode(true);
    core_.ApplyFrequency(false, true);
    LastScanStep = now;
    // Tuning happens only on the highest frequency FindAutoScanSystem found, with 0.1 of tolerance
    // for rounding, and at most once per TuneInterval. That keeps it to one channel of the cycle
    // instead of every step.
    if (std::fabs(LeadingFrequency(core_.Controls.FreqBox.Text) - TopScanFrequency) <= 0.1 && now > NextTuneTime) {
        if (trx)
            trx->QueueTune();
        LastTunedFrequency = core_.TxFrequency;
        NextTuneTime = now + TuneInterval * kAutocallSecond;
    }
    // Counted from the start of this function, not from the old due time, so a late step is not
    // followed by a burst of catching up.
    NextScanStep = now + ScanInterval * kAutocallSecond;
    if (core_.Decoder)
        core_.Decoder->ReleaseScanLock();
}

// Besides the name, this sets TopScanFrequency, which FinishScanStep relies on. The loop therefore
// runs on after a match: the maximum is taken over all enabled systems, while the name is that of
// the first one with AutoScanStart and at least one positive frequency.
QByteArray TTerminalAutocall::FindAutoScanSystem()
{
    QByteArray found;
    TopScanFrequency = 0;
    if (!SystemsList)
        return found;
    for (int i = 0; i < SystemsList->EnabledCount(); ++i) {
        const TSystemsEntry* entry = SystemsList->EnabledEntry(i);
        bool positive = false;
        for (const QByteArray& part : entry->ScanList.split(';')) {
            for (const QByteArray& item : part.split(',')) {
                const double value = LeadingFrequency(item);
                positive = positive || value > 0;
                TopScanFrequency = std::max(TopScanFrequency, value);
            }
        }
        if (positive && entry->AutoScanStart && found.isEmpty())
            found = entry->Name;
    }
    return found;
}

// --- Autocall --------------------------------------------------------------------------------------

void TTerminalAutocall::AutocallTick()
{
    // A call still being worked when autocall was switched off is finished all the same.
    if (!core_.Controls.AutocallDown && !core_.AutocallInProgress)
        return;
    const TDateTime now = ProgramNow();
    // A last tick ahead of now: the clock was set back since, and the driver goes on at once.
    if (now >= AutocallTickTime && now - AutocallTickTime < kAutocallSecond)
        return;
    AutocallTickTime = now;
    if (core_.AutocallInProgress) {
        AutocallStep();
        return;
    }
    // Only the start of an entry needs a free channel; a call in progress has already gone to
    // AutocallStep above.
    if (!LinkIdle() || !ChannelFree())
        return;
    if (schedule_.PickNextAutocall()) {
        TAutocallListEntry* e = Entry();
        if (!e)
            return;
        if (e->IsStandby()) {
            // The same standby list coming up again leaves the running scan alone; restarting it
            // each second would reapply the station every time.
            if (!StandbyScanActive || StandbyList != e->Frequencies) {
                StartStandbyScan(e->Frequencies);
                StandbyList = e->Frequencies;
                StandbyScanActive = true;
            }
        } else {
            // The station from before standby is put back before the call begins, so that the
            // standby selection does not stay behind.
            if (StandbyScanActive) {
                StandbyScanActive = false;
                core_.RestoreLastStation();
            }
            core_.AutocallInProgress = true;
            core_.AutocallStation = e->Station;
            AutocallState = 0;
        }
    } else if (!schedule_.IsAutocallPending() && AutocallState == 0) {
        // Nothing could be picked, nothing is pending and no call is being worked: autocall
        // switches itself off and asks for the terminal to close.
        core_.Controls.AutocallDown = false;
        if (TerminalSeams().SetAutocallActive)
            TerminalSeams().SetAutocallActive(false);
        core_.ClosePending = true;
        core_.Changed();
    }
}

void TTerminalAutocall::StartStandbyScan(const QByteArray& list)
{
    TTerminalControls& c = core_.Controls;
    TSystemsEntry* defaultSystem = DefaultSystem.load();
    // The default system is selected first, because the list below is stored in whichever system
    // entry is current.
    if (defaultSystem && !TextEquals(defaultSystem->Name, core_.SystemName())) {
        core_.SuppressBoxEvents = true;
        core_.SelectSystem(defaultSystem->Name);
        core_.SuppressBoxEvents = false;
    }
    if (TextEquals(list, QByteArray(ScanStationName))) {
        c.StationBox.Text = QByteArray(ScanStationName);
    } else {
        if (core_.SystemEntry)
            core_.SystemEntry->StandbyScanList = list;  // in memory only
        // Standby can start many times in a session, so the box item and the map line are added
        // only when absent.
        if (!c.StationBox.Items.contains(QByteArray(StandbyStationBoxName)))
            c.StationBox.Items << QByteArray(StandbyStationBoxName);
        if (!core_.StationMap.contains(QByteArrayLiteral("STANDBY=STANDBY")))
            core_.StationMap << QByteArrayLiteral("STANDBY=STANDBY");
        c.StationBox.Text = QByteArray(StandbyStationBoxName);
    }
    core_.ApplyStation();
    core_.SetPanel(2, QByteArrayLiteral("Auto Standby"));
}

// The order matters: the system comes first so that the callsign is looked up among its stations,
// and the frequency comes last so that applying the station cannot replace it. A station that
// resolves to no system stays with the current one.
void TTerminalAutocall::SetAutocallTarget(const QByteArray& station, const QByteArray& frequency)
{
    // Our own selection is no user change: the call goes on.
    const bool inProgress = core_.AutocallInProgress;
    const bool down = core_.Controls.AutocallDown;
    core_.AutocallStation = station;
    if (SystemsList) {
        const QByteArray system = SystemsList->ResolveSystemName(station);
        if (!system.isEmpty() && !TextEquals(system, core_.SystemName())) {
            core_.SuppressBoxEvents = true;
            core_.SelectSystem(system);
            core_.SuppressBoxEvents = false;
        }
    }
    core_.SelectStationByCallsign(station);
    core_.ApplyStation();
    // Selecting a system or station can end a running call as a user's change would, so both flags
    // get back the values saved above.
    core_.AutocallInProgress = inProgress;
    core_.Controls.AutocallDown = down;
    core_.Controls.FreqBox.Text = frequency;
    core_.ApplyFrequency(false, true);
    // Starts the 30 s that state 3 allows for this frequency.
    FrequencySetTime = ProgramNow();
}

// Only requests the end: state 6 does the clean-up on a later tick, once the link is idle. State 0
// is left alone, since nothing has been changed yet.
void TTerminalAutocall::StopAutocall()
{
    if (AutocallState != 0 && AutocallState != 6)
        AutocallState = 6;
}

// Advances the call by at most one state per tick: 0 prepares, 1 sets the next frequency, 2 starts
// the quiet clock, 3 listens, 4 waits for the connection, 5 waits for its end, 6 cleans up.
void TTerminalAutocall::AutocallStep()
{
    TAutocallListEntry* e = Entry();
    // With the entry gone or autocall switched off, a call not yet begun is simply dropped.
    // Otherwise the state is now 6, the one state that does not use e, so the null pointer is not
    // followed.
    if (!e || !core_.Controls.AutocallDown) {
        StopAutocall();
        if (AutocallState != 6) {
            core_.AutocallInProgress = false;
            return;
        }
        e = nullptr;
    }
    TDecoder* modem = core_.Decoder;
    if (modem && modem->ListenMode)
        modem->SetListenMode(false);
    const TDateTime now = ProgramNow();
    // Stamps ahead of now: the clock was set back since; the quiet period and the 30 s on a
    // frequency count from here, not from after the jump.
    if (core_.QrmCheckStart > now)
        core_.QrmCheckStart = now;
    if (FrequencySetTime > now)
        FrequencySetTime = now;
    const bool idle = LinkIdle();
    const bool quiet = idle && ChannelFree();
    // Tuning and listening do not wait for a busy channel to clear: a carrier that never goes
    // away counts as noise on that frequency, so the call moves on instead of waiting for ever.
    switch (AutocallState) {
    case 0:
        StandbyScanActive = false;
        core_.QrmCheckStart = now;
        AutocallFrequency.clear();
        e->FrequenciesTried = 0;
        AutocallState = 1;
        break;
    case 1: {
        if (!idle)
            break;
        const QByteArrayList items = AutocallListItems(e->Frequencies);
        if (items.isEmpty()) {
            StopAutocall();
            break;
        }
        // The index counts from 1 and stays in the entry, so the next call goes on with the
        // following frequency: of three items, 3 is followed by 1.
        e->FrequencyIndex = e->FrequencyIndex + 1 > items.size() ? 1 : e->FrequencyIndex + 1;
        AutocallFrequency = items.at(e->FrequencyIndex - 1);
        SetAutocallTarget(e->Station, AutocallFrequency);
        core_.SetPanel(2, QByteArrayLiteral("Autocall: Frequency Set"));
        core_.QrmCheckStart = ProgramNow();
        AutocallState = 2;
        break;
    }
    case 2:
        if (!idle)
            break;
        core_.QrmCheckStart = now;
        AutocallState = 3;
        break;
    case 3: {
        if (!idle)
            break;
        // A busy channel or a status other than 1 restarts the quiet clock, so quietFor measures
        // unbroken silence.
        if (!quiet || (modem && modem->StatusCode.load() != 1))
            core_.QrmCheckStart = now;
        const double quietFor = (now - core_.QrmCheckStart) / kAutocallSecond;
        const int left = std::max(0, int(MonitorPeriod - quietFor));
        core_.SetPanel(2, "Autocall: Checking QRM " + QByteArray::number(left));
        if (quietFor < MonitorPeriod) {
            // With a monitor period of 20 s, the silence has to begin within about 10 s of setting
            // the frequency, or the next one is tried.
            if ((now - FrequencySetTime) / kAutocallSecond > 30) {
                ++e->FrequenciesTried;
                if (e->FrequenciesTried < AutocallListItems(e->Frequencies).size()) {
                    AutocallState = 1;
                } else {
                    // All frequencies were noisy: this counts as a try, and the entry waits out
                    // its retry interval. Tries are counted only for entries with a limit.
                    e->NextCallTime = now + e->RetryInterval;
                    if (e->MaxTries > 0)
                        ++e->Tries;
                    StopAutocall();
                    core_.SetPanel(2, QByteArrayLiteral("Autocall: reset"));
                }
            }
            break;
        }
        AutocallState = 4;
        WriteDebugLog(1, "Autocall to " + e->Station + " on " + AutocallFrequency + " KHz");
        core_.SetPanel(2, QByteArrayLiteral("Autocall: Calling"));
        // Retry time and try count are booked before the call goes out, so the attempt counts
        // however it ends.
        e->NextCallTime = now + e->RetryInterval;
        if (e->MaxTries > 0)
            ++e->Tries;
        // 50 percent becomes a scale of 0.5; state 6 sets it back to 1.0.
        if (modem && e->PowerPercent > 0)
            modem->SetAmplitudeScale(e->PowerPercent / 100.0);
        core_.ConnectButtonClick();
        break;
    }
    // An idle link here means the call ended without being seen connected, so state 5 is skipped.
    case 4:
        if (core_.LinkState() == kTermConnected)
            AutocallState = 5;
        else if (idle)
            AutocallState = 6;
        break;
    case 5:
        if (idle)
            AutocallState = 6;
        break;
    case 6:
        // A stop during a connection waits here until the link has ended by other means; nothing
        // in this state disconnects it.
        if (!idle)
            break;
        core_.Controls.SystemBox.Enabled = core_.Controls.StationBox.Enabled = core_.Controls.FreqBox.Enabled = true;
        if (modem && modem->ListenMode != core_.Controls.MonitoringEnabled)
            modem->SetListenMode(core_.Controls.MonitoringEnabled);
        if (modem)
            modem->SetAmplitudeScale(1.0);
        core_.AutocallInProgress = false;
        core_.RestoreLastStation();
        // Clears the schedule's selection, so the finished entry is no longer the current one
        // until another is picked.
        schedule_.CurrentIndex = -1;
        AutocallState = 0;
        core_.Changed();
        break;
    default:
        AutocallState = 0;
        break;
    }
}

void TTerminalAutocall::LinkEnded()
{
    // Only a link that was connected and ended without error completes an entry; after a failed
    // call it stays open for its retry.
    if (!core_.AutocallInProgress || core_.LastActiveState != kTermConnected || core_.SessionEndedWithError)
        return;
    TAutocallListEntry* e = Entry();
    // The callsign check keeps a connection with some other station from completing the entry.
    if (e && !e->IsStandby() && TextEquals(e->Station, core_.RemoteCall()))
        e->Done = true;
}

// --- Menu --------------------------------------------------------------------------------------------

void TTerminalAutocall::ScanFrequenciesClick()
{
    core_.Scanning = !core_.Scanning;
    // Scanning needs listen mode off. When it stops, the user's monitoring choice returns, except
    // during an autocall, which needs listen mode off too and restores it in state 6.
    if (TDecoder* modem = core_.Decoder) {
        if (core_.Scanning)
            modem->SetListenMode(false);
        else if (!core_.AutocallInProgress)
            modem->SetListenMode(core_.Controls.MonitoringEnabled);
    }
    if (!core_.Controls.BBSDown) {
        core_.Controls.BBSDown = true;
        core_.Controls.KeyboardDown = false;
        core_.Engine().SetBBSMode(true);
    }
    core_.Changed();
}

void TTerminalAutocall::AutocallEnabledClick()
{
    const bool on = !core_.Controls.AutocallDown;
    core_.Controls.AutocallDown = on;
    if (TerminalSeams().SetAutocallActive)
        TerminalSeams().SetAutocallActive(on);
    // The call does not end at once: AutocallTick keeps running while AutocallInProgress is set,
    // so state 6 can still restore the station and the power scale.
    if (!on)
        StopAutocall();
    core_.Changed();
}

// An HF server channel's system, station and frequency, band filters and power meter, and its
// part in the scan cycle.

#include "HFChannel.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "FileIO.h"
#include "Folders.h"
#include "HFStationThreads.h"
#include "IniFile2.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TerminalSelection.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double HFSelSecond = 1.0 / 86400;
// Bits 3 to 7 of a mode set. SelectStation treats them as one group: a saved mode from the group
// brings back the best allowed mode of the group, not the saved mode itself.
constexpr TDecoderModes HFSelPactorBits = 0xF8;

QByteArray HFSelCommonText(const QByteArray& section, const QByteArray& key, const QByteArray& def)
{
    return CommonIni ? CommonIni->ReadString(section, key, def) : def;
}

}  // namespace

// --- System, station and frequency ------------------------------------------------------------------

void THFChannel::SelectSystem(const QByteArray& name)
{
    // A nested call returns at once and leaves the work to the outer one. Every path after this
    // test has to reach the reset at the end, because an early return would block all later
    // selections.
    if (selectingSystem_)
        return;
    selectingSystem_ = true;
    Controls.SystemBox.Text = name;
    if (SystemsList) {
        const int index = SystemsList->IndexOfEnabled(name);
        if (index >= 0)
            System = SystemsList->EnabledEntry(index);
    }
    const bool bbs = System && System->BBSEnable;
    Controls.BBSEnabled = bbs;
    Controls.BBSDown = bbs;
    Controls.KeyboardDown = !bbs;
    if (engine_)
        engine_->SetBBSMode(bbs);
    if (ControlsEnabled && Decoder && System)
        ApplyIdentity();
    FillStationBox(true);
    selectingSystem_ = false;
}

// An empty callsign means the system's own; ScanStep passes the callsign of the scan entry
// instead. Each value is handed over only where the decoder holds another one, so calling this at
// every scan step sends nothing when nothing has changed.
void THFChannel::ApplyIdentity(const QByteArray& callsign)
{
    if (!Decoder || !ControlsEnabled || !System)
        return;
    const QByteArray call = callsign.isEmpty() ? System->Callsign : callsign;
    if (Decoder->MyCall != call)
        Decoder->SetMyCall(call);
    if (Decoder->Answerback != System->Answerback)
        Decoder->SetAnswerback(System->Answerback);
    if (Decoder->Selcal != System->Selcall)
        Decoder->SetSelcal(System->Selcall);
    if (Decoder->CWIDActive != System->CWIDPermitted)
        Decoder->SetCWIDActive(System->CWIDPermitted);
    if (Decoder->CWIDEnabled != System->CWIDEnabled)
        Decoder->SetCWIDEnabled(System->CWIDEnabled);
    const QByteArray fsk = System->FSKAmplitude.isEmpty() ? DefaultFskAmplitude : System->FSKAmplitude;
    const QByteArray psk = System->PSKAmplitude.isEmpty() ? DefaultPskAmplitude : System->PSKAmplitude;
    if (Decoder->FSKAmplitudeTable != fsk)
        Decoder->FSKAmplitudeTable = fsk;
    if (Decoder->PSKAmplitudeTable != psk)
        Decoder->PSKAmplitudeTable = psk;
    Status.Callsign = call;
}

void THFChannel::FillStationBox(bool setFrequency)
{
    if (!System || !System->SystemIni)
        return;
    const TIniFile2& ini = *System->SystemIni;
    // Read before the text is overwritten below: a channel standing on the scan station stays on
    // it when its system changes, as happens in ScanStep.
    const bool wasScan = TextEquals(Controls.StationBox.Text, QByteArray(ScanStationName));
    Controls.StationBox.Items.clear();
    const TFrequencySetup setup = ReadFrequencySetup(ini, System->Server);
    if (!TrimBlanks(setup.Selected).isEmpty()) {
        QByteArray selected = setup.Selected;
        selected.replace(';', ',');
        for (const QByteArray& item : selected.split(',')) {
            if (!TrimBlanks(item).isEmpty())
                Controls.StationBox.Items << TrimBlanks(item);
        }
    } else {
        Controls.StationBox.Items = ReadStationNames(ini);
    }
    if (!ScanList.Entries.isEmpty())
        Controls.StationBox.Items << QByteArray(ScanStationName);
    if (!ScanList.FirstSystem.isEmpty() || wasScan) {
        Controls.StationBox.Text = QByteArray(ScanStationName);
    } else {
        const QByteArray last =
            StationsIni ? StationsIni->ReadString(System->Name, "Last " + System->Name + " Station", {}) : QByteArray();
        Controls.StationBox.Text = last.isEmpty() ? Controls.StationBox.Items.value(0) : last;
    }
    Controls.FreqHint = setup.DisplayCenter ? QByteArrayLiteral("Center frequency") : QByteArrayLiteral("Mark frequency");
    SelectStation(setFrequency);
}

// The order of the steps matters. The allowed modes settle the preferred mode, and SetFrequency,
// called near the end, uses both along with DisplayOffset and ScanningActive, so all of them have
// to be set by then.
void THFChannel::SelectStation(bool setFrequency)
{
    if (!Decoder || !System || !System->SystemIni)
        return;
    const TIniFile2& ini = *System->SystemIni;
    const QByteArray station = TrimBlanks(Controls.StationBox.Text);
    const bool isScanStation = TextEquals(station, QByteArray(ScanStationName));
    // 1.
    QByteArray savedFrequency, savedModes;
    if (!isScanStation && StationsIni) {
        // SetFrequency stores this value as frequency, semicolon and modes. From
        // "7103.5;Pactor,Robust" the first token is 7103.5, and "Pactor,Robust" remains as the
        // saved modes.
        QByteArray last = StationsIni->ReadString(System->Name, "Last " + station + " Freq", {});
        char delimiter = 0;
        savedFrequency = NextTokenAndDelimiter(last, QByteArrayLiteral(",;"), delimiter);
        savedModes = last;
    }
    // 2.
    ScanningActive = false;
    const TDecoderModes supported = ModemModes();
    // Station and system modes are joined, then cut down to what the modem can do. If nothing is
    // left, all the modem's modes are allowed, so the channel does not end up without one.
    AllowedModes = supported & (ModeSetFromText(ReadStationInfo(ini, station).Modes) | ModeSetFromText(System->Modes));
    if (AllowedModes == 0)
        AllowedModes = supported;
    // 3.
    if (ModemInitialised) {
        const TDecoderModes s = supported & ModeSetFromText(savedModes);
        int mode = 0;
        if (s & HFSelPactorBits)
            mode = Decoder->BestModeOfSet(AllowedModes & HFSelPactorBits);
        else if (s)
            mode = Decoder->BestModeOfSet(s);
        else
            mode = Decoder->BestModeOfSet(AllowedModes);
        if (mode > 0)
            PreferredMode = mode;
    } else {
        const int mode = Decoder->BestModeOfSet(ModeSetFromText(System->Modes));
        if (mode > 0)
            InitMode = mode;
    }
    // 4.
    RobustConnect = HasDecoderMode(AllowedModes, dmRobust);
    bool isScan = false;
    const QByteArray list = TSystemsList::ExpandFrequencyList(*System, station, supported, true, isScan);
    Controls.FreqBox.Items = FrequencyBoxItems(list);
    ScanningActive = isScan && !Controls.FreqBox.Items.isEmpty() && !Controls.ToolsShown;
    // 5.
    DisplayOffset = ReadFrequencySetup(ini, System->Server).DisplayCenter ? 0 : -MarkCenterOffsetKhz;
    // 6.
    if (ModemInitialised) {
        // Without a saved frequency the channel number picks the entry, held to the last one: with
        // two frequencies, channel 1 takes the first and channel 3, at index min(2, 1), the
        // second.
        if (!isScanStation && !savedFrequency.isEmpty())
            Controls.FreqBox.Text = savedFrequency;
        else if (!Controls.FreqBox.Items.isEmpty())
            Controls.FreqBox.Text = Controls.FreqBox.Items.value(std::min(Number - 1, int(Controls.FreqBox.Items.size()) - 1));
        if (setFrequency)
            SetFrequency(false);
        if (Controls.FreqBox.Items.size() <= 1 || Controls.ToolsShown)
            ScanningActive = false;
        if (!ScanningActive && StationsIni)
            StationsIni->WriteString(System->Name, "Last " + Controls.SystemBox.Text + " Station", station);
        // A channel the scan had parked takes its callsign back once it serves a station again.
        if (!ScanningActive && Decoder->MyCall == ScanParkCallsign)
            ApplyIdentity();
    } else if (!isScanStation) {
        Controls.FreqBox.Text = savedFrequency;
    }
}

// Takes the frequency from the box text and carries it to the radio, the decoder, the band filter
// and the settings. The tune argument reaches the band filter alone; ScanStep queues the tuning
// itself. Text that yields no receive frequency moves nothing, though the mode can still change.
void THFChannel::SetFrequency(bool tune)
{
    const QByteArray text = TrimBlanks(Controls.FreqBox.Text);
    // 1.
    if (text.startsWith('(')) {
        // For "(7103.5)" the closing bracket is at index 7, so six characters from index 1 give
        // 7103.5; without a bracket the rest of the text is taken. Frequency and mode stay as they
        // were.
        const int close = int(text.indexOf(')'));
        SetPanel(2, text.mid(1, close < 0 ? -1 : close - 1) + " is for Pactor-2 only");
        return;
    }
    // 2.
    const TFrequencyParse parse = ParseTerminalFrequency(text, true, DisplayOffset, 0);
    const double rx = parse.Rx;
    const double tx = parse.Tx;
    // 3.
    TRadioControlThread* trx = Trx();
    if (RadioThread) {
        if (parse.MarkerP3) {
            if (trx) {
                trx->SetRadioMode(2);
                trx->SetRadioFilters(2);
            }
            if (HasDecoderMode(ModemModes(), dmPactor3))
                PreferredMode = dmPactor3;
        } else {
            // A preferred mode left from another station may no longer be allowed. The best
            // allowed one then replaces it, before step 4 starts the decoder in it.
            if (!HasDecoderMode(AllowedModes, TDecoderMode(PreferredMode)) && Decoder) {
                const int best = Decoder->BestModeOfSet(AllowedModes);
                if (best > 0)
                    PreferredMode = best;
            }
            const bool wide = PreferredMode == 6 || PreferredMode == 7;
            if (trx) {
                trx->SetRadioMode(wide ? 2 : DefaultRadioMode);
                trx->SetRadioFilters(wide ? 2 : DefaultRadioFilters);
            }
        }
    }
    // 4.
    if (Decoder && PreferredMode > 0) {
        // Mode is read once, so the three tests see the same value. Modes 13 and 14 are left
        // running, and a decoder already in the preferred mode is not initialized again.
        const int mode = Decoder->Mode.load();
        if (mode != 13 && mode != 14 && mode != PreferredMode)
            Decoder->Initialize(PreferredMode);
    }
    // 5.
    if (rx != 0) {
        if (RadioCommandable() && trx) {
            trx->QueueFrequency(true, rx, tx);
            if (TraceOn && AddTrace)
                AddTrace("Radio " + QByteArray::number(Number) + " set to " + FloatToFixedWidth(9, 3, rx) + " kHz");
        }
        RxFrequency = rx;
        TxFrequency = tx;
        if (Decoder) {
            Decoder->SetTxFrequency(tx);
            Decoder->SetRxFrequency(rx);
        }
        Status.Frequency = Controls.FreqBox.Text;
        SendBandFilter(tune, rx);
    }
    // 6.
    if (!ScanningActive && rx != 0 && ModemInitialised && Decoder && System && StationsIni) {
        // Frequencies visited while scanning are not stored, so they do not replace the one chosen
        // for a fixed station. Code 5, and code 4 on a modem without Pactor 2, are stored under
        // the name Pactor in place of the decoder's own mode text.
        QByteArray mode = GetModeText(*Decoder);
        const int code = Decoder->Mode.load();
        if (code == 5 || (code == 4 && !HasDecoderMode(ModemModes(), dmPactor2)))
            mode = QByteArrayLiteral("Pactor");
        if (RobustConnect)
            mode += ",Robust";
        StationsIni->WriteString(System->Name, "Last " + TrimBlanks(Controls.StationBox.Text) + " Freq",
                                 Controls.FreqBox.Text + ';' + mode);
    }
    // 7.
    if (DebugLevel.load() > 10 && !LogsFolder.isEmpty() && Decoder) {
        const QByteArray line = FormatTimeStamp(true, false) + ' ' + QByteArray::number(Number) + ' ' +
                                (System ? System->Name : QByteArray()).leftJustified(9, ' ', true) +
                                Decoder->MyCall.leftJustified(9, ' ', true) + FloatToFixedWidth(8, 2, rx) + ' ' +
                                GetModeShortText(*Decoder) + "\r\n";
        AppendStringToFile(LogsFolder + "ScanDebug.log", line);
    }
}

// --- Band filters and power meter ------------------------------------------------------------------

void THFChannel::LoadBandFilters()
{
    if (!System || !System->SystemIni)
        return;
    QByteArrayList lines;
    System->SystemIni->ReadSectionValues("Radio-" + QByteArray::number(Number) + " Filters", lines);
    filterRecords_ = ParseFilterLines(lines);
    if (filterRecords_.empty())
        return;
    // The thread is made once and keeps its host, port and delay when the records are read again.
    // Channels do not share a port: it is the base plus the channel number.
    if (!filterThread_) {
        const QByteArray host = HFSelCommonText(QByteArrayLiteral("Hardware"), QByteArray(FilterDriverHostKey),
                                           QByteArray(FilterDriverDefaultHost));
        const int delay = CommonIni ? CommonIni->ReadInteger(QByteArrayLiteral("Hardware"),
                                                             QByteArrayLiteral("FilterDriver Delay"), 50)
                                    : 50;
        filterThread_ = std::make_unique<TFilterDriverThread>(host, quint16(FilterDriverBasePort + Number), delay);
        filterThread_->start();
    }
}

void THFChannel::SendBandFilter(bool tune, double rxKHz)
{
    // The reset command is taken from the last record, so an empty list has to be turned away
    // before back() is called.
    if (!filterThread_ || filterRecords_.empty())
        return;
    filterThread_->Trace = TraceOn || FilterTraceOn;
    filterThread_->SetResetCommand(filterRecords_.back().Command + '\r');
    if (const TFilterRecord* band = FindFilterBand(filterRecords_, rxKHz)) {
        filterThread_->SetCommand(band->Command + '\r', tune);
        if (TraceOn || FilterTraceOn)
            AddTraceLine("Filter string sent to thread: " + TrimBlanks(band->Command));
    }
}

void THFChannel::StartPowerMeter()
{
    if (powerMeter_)
        return;
    QByteArray description = HFSelCommonText(Section, QByteArrayLiteral("PowerMaster Port"), {});
    if (TrimBlanks(description).isEmpty())
        return;
    if (!IsNetworkPortName(description))
        FillPortSettingsDefaults(description, QByteArrayLiteral("COM1:38400,N,8,1"));
    powerMeter_ = std::make_unique<TPowerMeterThread>(description);
    powerMeter_->start();
    Controls.PowerPanelVisible = true;
}

// --- Scanning -------------------------------------------------------------------------------------------

void THFChannel::SetTraceSwitches(bool trace, bool filterTrace)
{
    TraceOn = trace;
    FilterTraceOn = filterTrace;
}

void THFChannel::SetHolding(bool holding)
{
    Holding = holding;
}

bool THFChannel::RadioBusy() const
{
    return RadioThread && RadioThread->IsCommandPending();
}

// Opens the channel's part in a cycle by asking the decoder for the lock. A channel turned away by
// the tests below has LockRequested false, which ScanLockPoll turns into an immediate answer of
// no.
void THFChannel::ScanLockRequest()
{
    // With a single entry there is nowhere else to go, so such a channel asks until it has a
    // frequency and then stops asking.
    const bool canScan = Controls.FreqBox.Text.isEmpty() || ScanList.Entries.size() > 1;
    // The bound in the next test is the larger of ScanDelaySeconds and the 5 s that ScanStep sets
    // after a tune. With a delay of 2 s, a tune hold of 5 s is thus left alone.
    const TDateTime now = ProgramNow();
    // A hold further ahead than it is ever set: the clock was set back since; the hold counts
    // again from here instead of lasting the jump.
    if (ScanHoldUntil - now > std::max(ScanDelaySeconds, 5.0) * HFSelSecond)
        ScanHoldUntil = now + ScanDelaySeconds * HFSelSecond;
    const bool ok = Decoder && RadioThread && ModemInitialised && ControlsEnabled && !RadioThread->IsCommandPending() &&
                    ScanningActive && canScan && now >= ScanHoldUntil;
    if (!ok) {
        LockRequested = false;
        return;
    }
    if (LinkState() == kTermIdle)
        LockRequested = Decoder->RequestScanLock();
}

// Returns whether the question is settled, not whether the channel may scan; that is in
// ScanOKAnswer, where nonzero means yes.
bool THFChannel::ScanLockPoll()
{
    Holding = false;
    bool answered = true;
    if (!LockRequested) {
        ScanOKAnswer = 0;
    } else if (Decoder) {
        answered = Decoder->PollScanLock(ScanOKAnswer);
    }
    PollFrequency = Controls.FreqBox.Text;
    // Meter polling stops while the lock is held, which leaves the radio to the scan's commands.
    // ScanLockReleased turns it on again.
    if (answered && ScanOKAnswer != 0) {
        if (TRadioControlThread* trx = Trx())
            trx->PollMeters = false;
    }
    return answered;
}

bool THFChannel::ScanLockRelease()
{
    if (RadioThread && ScanOKAnswer != 0) {
        // The lock is held while the radio has commands left, and a false ReleaseRequested tells
        // ScanLockReleased that there is no release to wait for.
        if (RadioThread->IsCommandPending()) {
            ReleaseRequested = false;
            return false;
        }
        if (Decoder)
            Decoder->ReleaseScanLock();
        ReleaseRequested = true;
        WriteDebugLog(20, QByteArrayLiteral("ScanLock release requested"));
        return true;
    }
    ReleaseRequested = false;
    return true;
}

// Asked again until it returns true. ScanOKAnswer is cleared once the decoder confirms, so the
// permission does not outlive its cycle, and meter polling resumes at the same moment.
bool THFChannel::ScanLockReleased()
{
    if (!RadioThread)
        return true;
    bool result = true;
    if (ReleaseRequested) {
        result = Decoder ? Decoder->IsOkToScan() : true;
        if (result) {
            ScanOKAnswer = 0;
            WriteDebugLog(20, QByteArrayLiteral("OKtoScan reset"));
        }
    }
    if (TRadioControlThread* trx = Trx())
        trx->PollMeters = result;
    return result;
}

QByteArray THFChannel::ScanStep(QByteArrayList& inUse, QByteArrayList& lastUse)
{
    TRadioControlThread* trx = Trx();
    if (!ScanningActive) {
        if (trx) {
            trx->PollMeters = true;
            trx->SetScanMode(false);
        }
        return {};
    }
    if (!Controls.BBSDown && !Controls.ToolsShown)
        BBSbuttonClick();
    const TDateTime now = ProgramNow();
    const int b = PickNextScanEntry(ScanList.Entries, inUse, lastUse, now);
    // Every entry is too close to a frequency in use, or there are no entries, so the channel is
    // parked. One that already shows the park frequency is not set to it again at each cycle.
    if (b < 0) {
        if (!Controls.FreqBox.Text.isEmpty() && Controls.FreqBox.Text != ScanParkFrequency) {
            Controls.FreqBox.Text = QByteArray(ScanParkFrequency);
            SetFrequency(true);
        }
        if (Decoder)
            Decoder->SetMyCall(QByteArray(ScanParkCallsign));
        return {};
    }
    if (trx)
        trx->SetScanMode(true);
    // An entry starts as frequency, callsign and system; the fourth field, its time of last use,
    // is added on the first visit. The padding makes fields[3] valid before that.
    QByteArrayList fields = ScanList.Entries[b].split(';');
    while (fields.size() < 4)
        fields << QByteArray();
    const QByteArray frequency = fields[0];
    const QByteArray call = fields[1];
    const QByteArray system = fields[2];
    if (SystemsList && SystemsList->EnabledCount() > 1 && System && !TextEquals(system, System->Name)) {
        const int index = SystemsList->IndexOfEnabled(system);
        if (index >= 0) {
            Controls.SystemBox.Text = system;
            System = SystemsList->EnabledEntry(index);
            // FillStationBox runs SelectStation, which works out ScanningActive anew, so the value
            // is kept and put back. The argument is false because the entry's own frequency is set
            // further down.
            const bool wasScanning = ScanningActive;
            FillStationBox(false);
            ScanningActive = wasScanning;
            Status.Callsign = call;
        }
    }
    // This has to come before ApplyIdentity, which gives the decoder the new callsign and so ends
    // the difference tested here.
    if (Decoder && Decoder->MyCall != call && Decoder->MyCall != "*SCSPTC*" && Decoder->MyCall != ScanParkCallsign) {
        Status.Callsign = call;
        Status.CallsignVisible = true;
    }
    ApplyIdentity(call);
    // 5. The cycle books the frequency in the in-use and last-use lists.
    fields[3] = FormatTimeStamp(true, false, now);
    ScanList.Entries[b] = fields.join(';');
    // 6. and 7.
    const bool tune = std::fabs(ScanFrequencyNumber(frequency) - ScanList.Highest) < 0.1 && now >= NextTune;
    Controls.FreqBox.Text = frequency;
    SetFrequency(tune);
    // A tune falls due on the highest frequency, at most once per TuneIntervalSeconds. Whole kHz
    // are compared, so an entry of 14105.9 matches a Highest of 14105. The tune is queued after
    // SetFrequency so that it runs on the new frequency, and the 5 s hold makes ScanLockRequest
    // refuse to move the channel meanwhile.
    if (tune) {
        if (Decoder)
            Decoder->DisconnectNow();
        if (trx && trx->TuneEnabled)
            trx->QueueTune();
        ScanHoldUntil = now + 5 * HFSelSecond;
        NextTune = now + TuneIntervalSeconds * HFSelSecond;
    }
    Q_UNUSED(inUse);
    Q_UNUSED(lastUse);
    return frequency;
}

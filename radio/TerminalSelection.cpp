/*
 * Turns the terminal's system, station and frequency box texts into a mode, a pair of frequencies
 * and radio and decoder settings. Choosing a system runs down a chain: SelectSystem takes over the
 * entry, FillStationBox rebuilds the station list, ApplyStation derives the modes and frequency
 * items, and ApplyFrequency tunes. A box change enters the same chain at its own level.
 * StationMap, StationModes, CurrentMode and DisplayCorrection are shared along the way, so the
 * earlier steps must have set them before ApplyFrequency reads them. The last station and
 * frequency are kept in StationsIni and steer the next selection. The free routines at the top
 * hold the text and ranking rules.
 */
#include "TerminalSelection.h"

#include "TerminalCore.h"

#include "Decoder.h"
#include "IniFile2.h"
#include "ModeNames.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "Position.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StationFrequencies.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Any of these bits in a remembered mode counts as "Pactor was used"; ApplyStation then picks the
// level afresh from what the station offers.
constexpr TDecoderModes PactorBits = DecoderModeBit(dmPactor) | DecoderModeBit(dmPactor1) |
                                     DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) | DecoderModeBit(dmPactor4);
// The modes that need a forced frequency (see ApplyFrequency) and put the radio on USB.
constexpr TDecoderModes WideBits = DecoderModeBit(dmPactor3) | DecoderModeBit(dmPactor4);
// Same code that SidebandName shows as "USB".
constexpr int RadioModeUsb = 2;

// Removes the first occurrence of the marker (any case); true when it was there.
bool RemoveMarker(QByteArray& text, const QByteArray& marker)
{
    const int at = PosNoCase(marker, text);
    if (at == 0)
        return false;
    // PosNoCase counts from 1 and gives 0 for "not found", while QByteArray counts from 0, hence
    // the minus one.
    text.remove(at - 1, marker.size());
    return true;
}

// Unreadable text gives 0, which the callers take as "no frequency"; a typing error therefore
// never reaches the radio as a number.
double ParseKhz(const QByteArray& text)
{
    const QByteArray t = TrimBlanks(text);
    return IsFloatText(t) ? StrToFloatDefault(t, false, 0) : 0;
}

// The text is the ini key itself: FillStationBox, ApplyStation and RestoreLastStation must build
// it alike, and a change here loses the stored stations.
QByteArray LastStationKey(const QByteArray& systemBoxText)
{
    return "Last " + systemBoxText + " Station";
}

// Key of the "frequency;mode words" entry that SaveLastFrequency writes and ApplyStation and
// RestoreLastStation take apart. It uses the station's call sign, not the alias shown in the box.
QByteArray LastFreqKey(const QByteArray& callsign)
{
    return "Last " + callsign + " Freq";
}

}  // namespace

// The order of the steps matters: brackets, hint and markers are cut out first, because what is
// left in the first token must be a plain number. With correction -1 and dialOffset 0.5,
// "7050/7060 {abc}" gives Rx 7049.5, Tx 7059.5 and Hint "ABC".
TFrequencyParse ParseTerminalFrequency(const QByteArray& boxText, bool testMarkers, double correction,
                                       double dialOffset)
{
    TFrequencyParse result;
    QByteArray text = TrimBlanks(boxText);
    if (text.startsWith('(')) {
        const int close = int(text.indexOf(')'));
        // The bracketed part goes in front, so its number is the one read: "(7050) net" becomes
        // "7050 net".
        if (close > 0) {
            text = TrimBlanks(text.mid(1, close - 1) + ' ' + text.mid(close + 1));
            result.ListenOnly = true;
        }
    }
    const int open = int(text.indexOf('{'));
    if (open >= 0) {
        // Searching from the opening brace on keeps a stray "}" before it from matching; without a
        // closing brace the text stays as it is and there is no hint.
        const int close = int(text.indexOf('}', open));
        if (close > open) {
            result.Hint = AsciiUpperText(TrimBlanks(text.mid(open + 1, close - open - 1)));
            text.remove(open, close - open + 1);
        }
    }
    // Every marker is taken out of the number; only the first one found counts when asked.
    static const char* const markers[] = {"(p4)", "(p3)", "#"};
    for (const char* marker : markers) {
        // RemoveMarker stands first in the condition so that the marker is cut out even when
        // testMarkers is false; left in, "14105#" would not be read as a number.
        if (RemoveMarker(text, QByteArray(marker)) && testMarkers)
            result.MarkerP3 = true;
    }
    // Must come before the split below, where "," is a delimiter: "14105,5" would otherwise lose
    // its decimals.
    text = CommaDecimalToPoint(TrimBlanks(text));
    QByteArray rest = text;
    QByteArray token = NextToken(rest, QByteArrayLiteral(" ,"));
    const int slash = int(token.indexOf('/'));
    double rx = ParseKhz(slash >= 0 ? token.left(slash) : token);
    double tx = slash >= 0 ? ParseKhz(token.mid(slash + 1)) : 0;
    // Corrections are added only to a value that was read, so 0 keeps its meaning of "no
    // frequency".
    if (rx != 0)
        rx += correction + dialOffset;
    if (tx != 0)
        tx += correction + dialOffset;
    // Done after the corrections, so the copied value is not corrected a second time.
    if (tx == 0)
        tx = rx;
    result.Rx = rx;
    // A tx without a readable rx is dropped: "x/7060" gives 0 for both.
    result.Tx = rx == 0 ? 0 : tx;
    return result;
}

// Order and duplicates are kept. "7050, 7060;14105" gives the three items "7050", "7060" and
// "14105".
QByteArrayList FrequencyBoxItems(const QByteArray& list)
{
    QByteArrayList items;
    QByteArray rest = list;
    while (!rest.isEmpty()) {
        const QByteArray item = TrimBlanks(NextToken(rest, QByteArrayLiteral(",;")));
        if (!item.isEmpty())
            items << item;
    }
    return items;
}

QByteArray SidebandName(int radioMode)
{
    switch (radioMode) {
    case 2: return QByteArrayLiteral("USB");
    case 3: return QByteArrayLiteral("LSB");
    case 4: return QByteArrayLiteral("FSK");
    case 5: return QByteArrayLiteral("AFS");
    default: return QByteArrayLiteral("???");
    }
}

// 7050.5 is formatted as "7050.500" and shown as "7050.50", while 14105.125 keeps its three
// decimals.
QByteArray DialFrequencyText(double kHz)
{
    QByteArray text = FloatToFixedWidth(9, 3, kHz);
    if (text.endsWith('0'))
        text.chop(1);
    return TrimBlanks(text);
}

QByteArray DialStatusText(const QByteArray& rx, const QByteArray& rxLabel, const QByteArray& tx,
                          const QByteArray& txLabel, const QByteArray& hint)
{
    QByteArray text;
    // The frequencies are compared as formatted texts, so a difference too small to be displayed
    // counts as equal. Unequal labels are tested next, as each frequency then needs its own label:
    // "7050.00 FSK/7052.00 LSB".
    if (rx == tx && rxLabel == txLabel)
        text = "Dial freq= " + rx + ' ' + rxLabel;
    else if (rxLabel != txLabel)
        text = "Dial (Rx/Tx)= " + rx + ' ' + rxLabel + '/' + tx + ' ' + txLabel;
    else
        text = "Dial (Rx/Tx)= " + rx + '/' + tx + ' ' + rxLabel;
    if (!hint.isEmpty())
        text += " {" + hint + '}';
    return text;
}

QByteArray LastFrequencyModeWords(int mode, bool modemHasPactor2, bool robust, bool longPath)
{
    QByteArray words;
    // Pactor-2 is stored as plain "Pactor", and so is Pactor-1 when the modem has nothing better
    // in that pair. With a Pactor-2 modem, Pactor-1 gets its own ModeToText name, so a deliberate
    // choice of it stays distinguishable.
    if (mode == dmPactor2 || (mode == dmPactor1 && !modemHasPactor2))
        words = QByteArrayLiteral("Pactor");
    else if (mode == dmPacket)
        words = QByteArrayLiteral("Packet");
    else
        words = ModeToText(mode);
    if (robust)
        words += ",Robust";
    if (longPath)
        words += ",Longpath";
    return words;
}

int ModeFromLastWords(const QByteArray& words)
{
    // The search is for substrings, so the numbered names must stand before "Pactor", which would
    // otherwise match "Pactor3" as well.
    static const struct {
        const char* word;
        int mode;
    } table[] = {{"Pactor4", dmPactor4}, {"Pactor3", dmPactor3}, {"Pactor2", dmPactor2}, {"Pactor", dmPactor},
                 {"Clover", dmClover},   {"GTor", dmGTor},       {"Amtor", dmAmtor},     {"Sitor", dmSitor},
                 {"Packet", dmPacket}};
    for (const auto& entry : table) {
        if (PosNoCase(QByteArray(entry.word), words) > 0)
            return entry.mode;
    }
    return 0;
}

QByteArray ConnectHintForMode(int mode)
{
    switch (mode) {
    case dmPactor3:
    case dmPactor4: return QByteArrayLiteral("Connect, after listening first for a QUIET frequency!");
    case dmPactor1:
    case dmPactor2:
    case dmClover:
    case dmGTor:
    case dmAmtor:
    case dmSitor: return QByteArrayLiteral("Connect, after listening first for a clear frequency!");
    default: return QByteArrayLiteral("Connect");
    }
}

// Returns the first mode of the order below that is in the set, and 0 when none is; callers then
// keep the mode they had. For {Pactor-3, Clover, Packet} the result is Pactor-3 with wide modes
// and Clover without. The plain dmPactor bit is not ranked, so a set holding nothing else gives 0.
int BestModeOfSet(TDecoderModes modes, bool wideModes)
{
    if (!wideModes)
        modes &= ~WideBits;
    static constexpr TDecoderMode order[] = {dmPactor4, dmPactor3, dmPactor2, dmClover, dmPactor1, dmGTor, dmAmtor,
                                             dmSitor,   dmPacket,  dmFax,     dmFEC,    dmRTTY,    dmCW};
    for (TDecoderMode mode : order) {
        if (HasDecoderMode(modes, mode))
            return mode;
    }
    return 0;
}

double StationDistanceNm(const TIniFile2& systemIni, const QByteArray& station, double latitude, double longitude)
{
    const TStationInfo info = ReadStationInfo(systemIni, station);
    if (!info.HasPosition)
        return 0;
    const double nm = GreatCircleDistanceNm(latitude, longitude, info.Latitude, info.Longitude);
    // An unknown distance becomes 0, so in FillStationBox such stations sort ahead of those with a
    // real distance.
    return IsNoValue(nm) ? 0 : nm;
}

// The first "=" divides the line, so a station may contain "=" but a shown name may not. A line
// without "=" serves as both parts.
QByteArray StationMapShown(const QByteArray& line)
{
    const int eq = int(line.indexOf('='));
    return eq < 0 ? line : line.left(eq);
}

QByteArray StationMapStation(const QByteArray& line)
{
    const int eq = int(line.indexOf('='));
    return eq < 0 ? line : line.mid(eq + 1);
}

// --- The core's selection -------------------------------------------------------------------------

QByteArray TTerminalCore::GetSelectedCallsign() const
{
    // The box may show an alias, so the text is looked up in StationMap; the first line showing
    // that name wins. A typed call sign that is not in the map is returned as it stands.
    const QByteArray text = TrimBlanks(Controls.StationBox.Text);
    for (const QByteArray& line : StationMap) {
        if (TextEquals(StationMapShown(line), text))
            return StationMapStation(line);
    }
    return text;
}

// Only sets the box text, as the alias if the map has one. The caller has to run ApplyStation to
// make the choice effective.
void TTerminalCore::SelectStationByCallsign(const QByteArray& station)
{
    for (const QByteArray& line : std::as_const(StationMap)) {
        if (TextEquals(StationMapStation(line), station)) {
            Controls.StationBox.Text = StationMapShown(line);
            return;
        }
    }
    Controls.StationBox.Text = station;
}

void TTerminalCore::SystemBoxChange()
{
    SelectSystem(Controls.SystemBox.Text);
}

void TTerminalCore::SelectSystem(const QByteArray& name)
{
    // ApplyFrequency can call back into here when a frequency names another system in its hint.
    // While a selection is already running that request is ignored, which stops two systems from
    // calling each other without end.
    if (selectingSystem_)
        return;
    selectingSystem_ = true;
    Controls.SystemBox.Text = name;
    TSystemsEntry* found = nullptr;
    if (SystemsList) {
        const int index = SystemsList->IndexOfEnabled(name);
        if (index >= 0)
            found = SystemsList->EnabledEntry(index);
    }
    // An unknown or disabled name leaves the previous SystemEntry in force; the BBS state below
    // then follows that old entry.
    if (found)
        SystemEntry = found;
    const bool bbs = SystemEntry && SystemEntry->BBSEnable;
    Controls.BBSEnabled = bbs;
    Controls.BBSDown = bbs;
    Controls.KeyboardDown = !bbs;
    if (engine_)
        engine_->SetBBSMode(bbs);
    if (found) {
        // 1.
        if (!ModemInitialised && Decoder) {
            // Before the modem is initialised only InitialMode is preset here, limited to what the
            // modem and the system's defaults share. CurrentMode is left alone.
            const int mode = BestModeOfSet(ModemModes() & ModeSetFromText(found->DefaultModes), true);
            if (mode > 0)
                InitialMode = mode;
        }
        // 2.
        Controls.MonitoringEnabled =
            found->MonitorSave && found->SystemIni &&
            found->SystemIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Monitoring Enabled"), false);
        // 3.
        if (ControlsEnabled && Decoder) {
            // Each setter is called only when the value differs, so choosing the same system again
            // sends nothing needless to the decoder.
            if (Decoder->MyCall != found->Callsign)
                Decoder->SetMyCall(found->Callsign);
            if (Decoder->Answerback != found->Answerback)
                Decoder->SetAnswerback(found->Answerback);
            if (Decoder->Selcal != found->Selcall)
                Decoder->SetSelcal(found->Selcall);
            if (Decoder->CWIDActive != found->CWIDPermitted)
                Decoder->SetCWIDActive(found->CWIDPermitted);
            // An empty table in the system entry means the default amplitudes.
            Decoder->FSKAmplitudeTable = found->FSKAmplitude.isEmpty() ? DefaultFskAmplitude : found->FSKAmplitude;
            Decoder->PSKAmplitudeTable = found->PSKAmplitude.isEmpty() ? DefaultPskAmplitude : found->PSKAmplitude;
            if (Decoder->ListenMode != Controls.MonitoringEnabled)
                Decoder->SetListenMode(Controls.MonitoringEnabled);
        }
        // 4.
        FillStationBox();
    }
    // Comes after FillStationBox because ApplyStation has by then updated Scanning and
    // AutocallInProgress; a system visited during a scan or an autocall is not remembered as the
    // last one.
    if (!Scanning && !AutocallInProgress && UserIni)
        UserIni->WriteString(QByteArrayLiteral("Stations"), QByteArrayLiteral("Last System"), Controls.SystemBox.Text);
    selectingSystem_ = false;
    Changed();
}

void TTerminalCore::FillStationBox()
{
    if (!SystemEntry || !SystemEntry->SystemIni)
        return;
    const TIniFile2& ini = *SystemEntry->SystemIni;
    // Read before the box is rebuilt below, as its old text tells whether SCAN was selected.
    // StartOnScan works once and is then cleared.
    bool selectScan = StartOnScan || TextEquals(Controls.StationBox.Text, QByteArray(ScanStationName));
    StartOnScan = false;
    Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
    StationMap.clear();
    const TFrequencySetup setup = ReadFrequencySetup(ini, SystemEntry->Server);
    QByteArrayList names;
    // A non-blank selection in the frequency setup replaces the full station list and also gives
    // its order.
    if (!TrimBlanks(setup.Selected).isEmpty()) {
        for (const QByteArray& item : setup.Selected.split(',')) {
            if (!TrimBlanks(item).isEmpty())
                names << TrimBlanks(item);
        }
    } else {
        names = ReadStationNames(ini);
    }
    struct TShown {
        QByteArray Line;
        double Distance = 0;
    };
    std::vector<TShown> shown;
    double latitude = 0, longitude = 0;
    const bool havePosition = TerminalSeams().CurrentPosition && TerminalSeams().CurrentPosition(latitude, longitude) &&
                              !IsNoValue(latitude) && !IsNoValue(longitude);
    for (const QByteArray& name : std::as_const(names)) {
        QByteArray show = name;
        if (SystemEntry->UseStationAlias) {
            const QByteArray place = ReadStationInfo(ini, name).PlaceName;
            if (!place.isEmpty())
                show = place;
        }
        // Each line is "shown=station". The alias is for display only; ini lookups go by the
        // station behind the "=".
        shown.push_back({show + '=' + name, havePosition ? StationDistanceNm(ini, name, latitude, longitude) : 0});
    }
    // The stable sort keeps the configured order among stations at equal distance. Without an own
    // position nothing is sorted.
    if (havePosition)
        std::stable_sort(shown.begin(), shown.end(), [](const TShown& a, const TShown& b) { return a.Distance < b.Distance; });
    for (const TShown& item : shown)
        StationMap << item.Line;
    // SCAN is offered only if it has frequencies. It is appended after the sort, so it stays at
    // the end of the list.
    const bool hasScan = !ReadStationFrequencies(ini, QByteArray(ScanStationName)).isEmpty();
    if (hasScan)
        StationMap << QByteArrayLiteral("SCAN=SCAN");
    else
        selectScan = false;
    Controls.StationBox.Items.clear();
    for (const QByteArray& line : std::as_const(StationMap))
        Controls.StationBox.Items << StationMapShown(line);
    // Preference: SCAN if it was asked for and exists, then the last station used with this
    // system, then SCAN again, then the first station. value(0) gives an empty text for an empty
    // list.
    if (selectScan) {
        Controls.StationBox.Text = QByteArray(ScanStationName);
    } else {
        const QByteArray last = StationsIni ? StationsIni->ReadString(SystemEntry->Name,
                                                                      LastStationKey(Controls.SystemBox.Text), {})
                                            : QByteArray();
        if (!last.isEmpty())
            SelectStationByCallsign(last);
        else if (hasScan)
            Controls.StationBox.Text = QByteArray(ScanStationName);
        else
            Controls.StationBox.Text = Controls.StationBox.Items.value(0);
    }
    Controls.FreqHint = setup.DisplayCenter ? QByteArrayLiteral("Center frequency") : QByteArrayLiteral("Mark frequency");
    ApplyStation();
}

void TTerminalCore::StationBoxChange()
{
    ApplyStation();
    Changed();
}

void TTerminalCore::ApplyStation()
{
    if (!SystemEntry || !SystemEntry->SystemIni)
        return;
    const TIniFile2& ini = *SystemEntry->SystemIni;
    const QByteArray callsign = GetSelectedCallsign();
    QByteArray last = StationsIni ? StationsIni->ReadString(SystemEntry->Name, LastFreqKey(callsign), {}) : QByteArray();
    char delimiter = 0;
    // The stored entry looks like "14105.0;Pactor3,Longpath". This takes "14105.0" off the front,
    // and lastWords becomes "Pactor3,Longpath".
    const QByteArray lastFrequency = NextTokenAndDelimiter(last, QByteArrayLiteral(",;"), delimiter);
    QByteArray rest = last;
    const QByteArray lastWords = NextToken(rest, QByteArrayLiteral(";"));
    if (!Decoder)
        return;
    // 1.
    Scanning = false;
    // Choosing a station other than the one being called ends the autocall; reapplying the same
    // station lets it go on.
    if (AutocallInProgress && !TextEquals(AutocallStation, callsign)) {
        AutocallInProgress = false;
        Controls.AutocallDown = false;
    }
    // 2.
    const TDecoderModes modem = ModemModes();
    const TStationInfo info = ReadStationInfo(ini, callsign);
    const TDecoderModes stationOwn = ModeSetFromText(info.Modes);
    const TDecoderModes lastUsedRaw = ModeSetFromText(lastWords);
    // A mode counts for the station if the modem has it and either the station or the system's
    // defaults name it.
    StationModes = modem & (stationOwn | ModeSetFromText(SystemEntry->DefaultModes));
    const TDecoderModes lastUsed = modem & lastUsedRaw;
    int mode = 0;
    // After any Pactor contact the best Pactor level of the station is taken, not the remembered
    // one: a stored "Pactor" with a station offering Pactor-3 gives Pactor-3. Another remembered
    // mode is used again as long as the modem has it, even if StationModes lacks it.
    if (lastUsed & PactorBits)
        mode = BestModeOfSet(StationModes & PactorBits, true);
    else if (lastUsed)
        mode = BestModeOfSet(lastUsed, true);
    else
        mode = BestModeOfSet(StationModes, true);
    if (mode > 0) {
        if (ModemInitialised)
            CurrentMode = mode;
        else
            InitialMode = mode;
    }
    Controls.RobustConnect = HasDecoderMode(stationOwn | lastUsedRaw, dmRobust);
    Controls.LongPath = PosNoCase(QByteArrayLiteral("Longpath"), lastWords) > 0;
    // 3.
    bool isScan = false;
    const QByteArray list = TSystemsList::ExpandFrequencyList(*SystemEntry, callsign, modem, true, isScan);
    Controls.FreqBox.Items = FrequencyBoxItems(list);
    Scanning = isScan && !Controls.FreqBox.Items.isEmpty();
    // The parser adds this to each frequency, so it must be set before ApplyFrequency below.
    // Listed centre frequencies need no shift.
    DisplayCorrection = ReadFrequencySetup(ini, SystemEntry->Server).DisplayCenter ? 0 : -MarkCenterOffsetKhz;
    // 4.
    if (ModemInitialised) {
        // The remembered frequency wins over the first item of the list, and ApplyFrequency then
        // tunes to the text set here.
        Controls.FreqBox.Text = !lastFrequency.isEmpty() ? lastFrequency : Controls.FreqBox.Items.value(0);
        ApplyFrequency(false, true);
        if (Scanning) {
            if (Decoder->ListenMode)
                Decoder->SetListenMode(false);
        } else if (!AutocallInProgress && Decoder->ListenMode != Controls.MonitoringEnabled) {
            Decoder->SetListenMode(Controls.MonitoringEnabled);
        }
        // Cleared only after ApplyFrequency, so a scan list with a single item is tuned without
        // SaveLastFrequency storing it, yet the station itself is remembered below.
        if (Controls.FreqBox.Items.size() <= 1)
            Scanning = false;
        if (!Scanning && !AutocallInProgress && StationsIni)
            StationsIni->WriteString(SystemEntry->Name, LastStationKey(Controls.SystemBox.Text), callsign);
        ShowStationInfo();
    } else {
        Controls.FreqBox.Text = lastFrequency;
    }
    Changed();
}

void TTerminalCore::FreqBoxChange()
{
    ApplyFrequency(false, true);
    Changed();
}

void TTerminalCore::ApplyFrequency(bool forcedP3, bool fromList)
{
    // SelectStationFrequency sets this while it switches system and station, so that no
    // intermediate frequency gets tuned.
    if (SuppressBoxEvents)
        return;
    // 1. to 4.
    RxFrequency = TxFrequency = 0;
    const bool stationWide = (StationModes & WideBits) != 0;
    // "Forced" permits the wide modes. It comes from the caller, from a list frequency of a
    // station with wide modes, or from a marker in the text; the markers are looked at only if the
    // first two did not decide.
    bool forced = forcedP3 || (fromList && stationWide);
    const TFrequencyParse parse =
        ParseTerminalFrequency(Controls.FreqBox.Text, fromList && !forced, DisplayCorrection, DialOffset);
    forced = forced || parse.MarkerP3;
    Controls.ConnectEnabled = !parse.ListenOnly && ModemInitialised;
    RxFrequency = parse.Rx;
    TxFrequency = parse.Tx;
    // 5.
    TRadioControlThread* trx = Trx();
    const TDecoderModes modem = ModemModes();
    if (RadioThread) {
        // A forced frequency on a Pactor-3 modem sets USB. CurrentMode stays if it is already
        // Pactor-3 or -4, otherwise the higher of the two that the modem has is taken.
        if (forced && HasDecoderMode(modem, dmPactor3)) {
            if (trx)
                trx->SetRadioMode(RadioModeUsb);
            if (CurrentMode != dmPactor3 && CurrentMode != dmPactor4)
                CurrentMode = HasDecoderMode(modem, dmPactor4) ? dmPactor4 : dmPactor3;
        } else {
            // Two corrections in turn: a mode the station does not offer gives way to its best
            // one, then a wide mode without "forced" steps down to the best narrow one. If the
            // station has no such mode, CurrentMode stays, and the radio mode is chosen from the
            // result.
            if (!HasDecoderMode(StationModes, TDecoderMode(CurrentMode))) {
                const int best = BestModeOfSet(StationModes, forced);
                if (best > 0)
                    CurrentMode = best;
            }
            if ((CurrentMode == dmPactor3 || CurrentMode == dmPactor4) && !forced) {
                const int best = BestModeOfSet(StationModes, false);
                if (best > 0)
                    CurrentMode = best;
            }
            if (trx)
                trx->SetRadioMode(CurrentMode == dmPactor3 || CurrentMode == dmPactor4 ? RadioModeUsb : DefaultRadioMode);
        }
    }
    // 6.
    const int driverMode = Decoder ? int(Decoder->Mode.load()) : 0;
    // Follows the mode choice above, so the driver starts once, in the final mode. It is left
    // alone while it reports dmFax or 14.
    if (Decoder && ModemInitialised && CurrentMode > 0 && driverMode != dmFax && driverMode != 14 &&
        driverMode != CurrentMode)
        Decoder->Initialize(CurrentMode);
    // 7.
    if (RxFrequency != 0) {
        if (RadioControlActive && trx) {
            trx->QueueFrequency(true, RxFrequency, TxFrequency);
            if (TerminalSeams().FrequencySent)
                TerminalSeams().FrequencySent(RxFrequency, TxFrequency);
        }
        // Recorded even when no radio is controlled.
        SentRxFrequency = RxFrequency;
        SentTxFrequency = TxFrequency;
        if (Decoder) {
            Decoder->SetTxFrequency(TxFrequency);
            Decoder->SetRxFrequency(RxFrequency);
        }
        // The dial offset depends on CurrentMode, so this must follow the mode choice.
        ShowDialFrequency();
        // A hint naming another system's call sign moves the whole selection to that system, which
        // can bring control back into this method.
        if (!parse.Hint.isEmpty() && parse.Hint != SystemCallsign() && SystemsList) {
            const QByteArray other = SystemsList->ResolveSystemName(parse.Hint);
            if (!other.isEmpty() && !TextEquals(other, SystemName()))
                SelectSystem(other);
        }
        QrmCheckStart = ProgramNow();
    }
    // 8.
    SaveLastFrequency();
    // Not reported back when the choice came from the propagation side, as SelectStationFrequency
    // would otherwise trigger its own source.
    if (OnPropagationSelect && !SelectingFromPropagation)
        OnPropagationSelect(SystemName(), GetSelectedCallsign(), Controls.FreqBox.Text);
    Changed();
}

void TTerminalCore::ShowDialFrequency()
{
    TRadioControlThread* trx = Trx();
    if (!trx || !Decoder)
        return;
    // The box is parsed again rather than using RxFrequency, because the hint is shown too.
    const TFrequencyParse parse = ParseTerminalFrequency(Controls.FreqBox.Text, false, DisplayCorrection, DialOffset);
    if (parse.Rx == 0)
        return;
    const int sideband = trx->RadioMode;
    QByteArray rxLabel = SidebandName(sideband);
    const QByteArray txLabel = rxLabel;
    const double offset = trx->DialOffsetForMode(CurrentMode, sideband);
    const double tx = parse.Tx + offset;
    double rx = parse.Rx;
    // For radio type "H" receive is labelled FSK and takes only the mark-to-centre shift, or none
    // when the dial shows the centre. Transmit keeps the mode's offset and the sideband label, so
    // the two halves can differ.
    if (TextEquals(trx->RadioType, QByteArrayLiteral("H"))) {
        rxLabel = QByteArrayLiteral("FSK");
        if (!trx->FSKDialCenter)
            rx += MarkCenterOffsetKhz;
    } else {
        rx += offset;
    }
    SetPanel(2, DialStatusText(DialFrequencyText(rx), rxLabel, DialFrequencyText(tx), txLabel, parse.Hint));
}

void TTerminalCore::SaveLastFrequency()
{
    // Frequencies met during a scan or an autocall must not replace the one the user last chose
    // for the station.
    if (AutocallInProgress || Scanning || RxFrequency == 0 || !ModemInitialised || !Decoder || !StationsIni ||
        !SystemEntry)
        return;
    // The driver's mode is stored, not CurrentMode, so ApplyFrequency calls this after
    // initialising the decoder.
    const int mode = Decoder->Mode.load();
    const QByteArray words = LastFrequencyModeWords(mode, HasDecoderMode(ModemModes(), dmPactor2),
                                                    Controls.RobustConnect, Controls.LongPath);
    StationsIni->WriteString(SystemEntry->Name, LastFreqKey(GetSelectedCallsign()), Controls.FreqBox.Text + ';' + words);
}

void TTerminalCore::RestoreLastStation()
{
    Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
    Controls.SystemBox.Text = StartSystem;
    if (StationsIni) {
        const QByteArray station = StationsIni->ReadString(StartSystem, LastStationKey(StartSystem), {});
        Controls.StationBox.Text = station;
        QByteArray last = StationsIni->ReadString(StartSystem, LastFreqKey(station), {});
        // NextToken takes the frequency off the front of the entry, so the mode words are left in
        // it for ModeFromLastWords.
        Controls.FreqBox.Text = NextToken(last, QByteArrayLiteral(" ,;"));
        const int mode = ModeFromLastWords(last);
        // Needs the box texts set above, as it ends in ApplyFrequency. SelectSystem comes last and
        // rebuilds the lists around the restored names.
        if (mode > 0)
            ModeMenuClick(mode);
    }
    SelectSystem(Controls.SystemBox.Text);
}

void TTerminalCore::ShowStationInfo()
{
    // Shares panel 2 with the dial frequency. ApplyStation calls this after ApplyFrequency, so the
    // station text replaces the dial text while the station box has the focus.
    if (!View.StationBoxFocused || !View.StationBoxFocused() || !SystemEntry || !SystemEntry->SystemIni)
        return;
    const QByteArray station = GetSelectedCallsign();
    const TStationInfo info = ReadStationInfo(*SystemEntry->SystemIni, station);
    const TDecoderModes modes = ModeSetFromText(info.Modes);
    QByteArray text = station;
    if (HasDecoderMode(modes, dmPactor4))
        text += "(p4)";
    else if (HasDecoderMode(modes, dmPactor3))
        text += "(p3)";
    text += ' ' + info.PlaceName;
    if (!info.Description.isEmpty())
        text += " (" + info.Description + ')';
    SetPanel(2, text);
}

void TTerminalCore::ModeMenuClick(int mode)
{
    const bool forced = mode == dmPactor3 || mode == dmPactor4;
    // A range test on the mode codes: it depends on their order in the enumeration.
    const bool fromList = mode >= dmClover && mode <= dmPacket;
    SetMode(mode, forced, fromList);
}

void TTerminalCore::SetMode(int mode, bool forcedP3, bool fromList)
{
    // The packet parameters must be in the decoder before Initialize switches it to packet; if it
    // is already in packet they are not read again.
    if (Decoder && mode == dmPacket && Decoder->Mode.load() != dmPacket) {
        ReadPacketParams(QByteArrayLiteral("Packet Client"), 1, Decoder->PacketParams1);
        ReadPacketParams(QByteArrayLiteral("Packet Client"), 2, Decoder->PacketParams2);
    }
    if (Decoder && ModemInitialised && Decoder->Mode.load() != mode)
        Decoder->Initialize(mode);
    CurrentMode = mode;
    if (TRadioControlThread* trx = Trx())
        trx->SetRadioMode(mode == dmPactor3 || mode == dmPactor4 ? RadioModeUsb : DefaultRadioMode);
    Controls.LongPath = false;
    Controls.RobustConnect = mode == dmClover;
    Controls.ConnectHint = ConnectHintForMode(mode);
    // Has the last word on the mode: with a radio thread, a mode the station does not offer is
    // replaced by the station's best one.
    ApplyFrequency(forcedP3, fromList);
}

TTerminalCore::TModeMenu TTerminalCore::ModeMenu() const
{
    TModeMenu menu;
    const TDecoderModes modem = ModemModes();
    // Visible is what the system or station uses, Enabled is what the modem can do. A plain
    // "Pactor" in the former opens all numbered levels, as the menu has to offer a definite one.
    menu.Visible = (SystemEntry ? ModeSetFromText(SystemEntry->Modes) : 0) | StationModes;
    if (HasDecoderMode(menu.Visible, dmPactor) && (modem & PactorBits))
        menu.Visible |= PactorBits & ~DecoderModeBit(dmPactor);
    menu.Enabled = modem;
    const int mode = Decoder ? int(Decoder->Mode.load()) : 0;
    menu.Checked = mode;
    // Plain Pactor is ticked as Pactor-2 if that entry is both visible and enabled, otherwise as
    // Pactor-1.
    if (mode == dmPactor)
        menu.Checked = HasDecoderMode(menu.Visible & menu.Enabled, dmPactor2) ? dmPactor2 : dmPactor1;
    menu.LongPathEnabled = mode >= dmPactor && mode <= dmPactor4 && !Controls.RobustConnect;
    menu.RobustEnabled = HasDecoderMode(modem, dmRobust);
    return menu;
}

void TTerminalCore::RobustClick()
{
    Controls.RobustConnect = !Controls.RobustConnect;
    // Robust and long path exclude each other here; ModeMenu also disables long path while robust
    // is on.
    Controls.LongPath = false;
    SaveLastFrequency();
    Changed();
}

void TTerminalCore::LongPathClick()
{
    Controls.LongPath = !Controls.LongPath;
    Changed();
}

void TTerminalCore::SelectStationFrequency(const QByteArray& system, const QByteArray& station,
                                           const QByteArray& frequency)
{
    // A disabled box means the selection is locked, so the request is dropped whole.
    if (!Controls.SystemBox.Enabled || !Controls.StationBox.Enabled || !Controls.FreqBox.Enabled)
        return;
    SelectingFromPropagation = true;
    SuppressBoxEvents = true;
    if (!TextEquals(system, SystemName())) {
        Controls.SystemBox.Text = system;
        SelectSystem(system);
    }
    // Compared after the system switch, which may already have selected the wanted station.
    if (!TextEquals(station, GetSelectedCallsign())) {
        SelectStationByCallsign(station);
        ApplyStation();
    }
    SuppressBoxEvents = false;
    QByteArray wanted = frequency;
    const double khz = TakeLeadingNumber(wanted);
    for (const QByteArray& item : std::as_const(Controls.FreqBox.Items)) {
        QByteArray copy = item;
        const double value = TakeLeadingNumber(copy);
        // Only the leading numbers are compared, within 0.001 kHz (1 Hz), so 14105 finds "14105.0
        // {ABC}". The first match is used; without one the frequency box stays as it is.
        if (!IsNoValue(khz) && !IsNoValue(value) && std::fabs(value - khz) < 0.001) {
            if (Controls.FreqBox.Text != item) {
                Controls.FreqBox.Text = item;
                ApplyFrequency(false, true);
            }
            break;
        }
    }
    SelectingFromPropagation = false;
    Changed();
}

/*
 * Places calls on the modem, supervises the link they make and ends it. A call resets the engine's
 * contact record, fills it and hands the target to the driver; an incoming link gets the same
 * record once it is connected. UpdateLinkStatus then compares the driver's link state with
 * LastLinkState, acts on changes, moves received data into the engine through DataPump and, when
 * the link turns idle, has BookLinkEnd write the records. For the close, StartDisconnect is
 * followed by repeated DisconnectStep calls, which poll the driver and run UpdateLinkStatus
 * themselves. The contact record, LastLinkState and the disconnect flags are shared by these
 * steps, so their order matters.
 */
#include "TerminalLink.h"

#include <algorithm>

#include "TerminalCore.h"

#include "Callsigns.h"
#include "ContactSummary.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "ModeNames.h"
#include "NumberText.h"
#include "RadioControlThread.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "TimeLimits.h"

namespace {

// TDateTime counts days, so a second is 1/86400 and spans built from these constants compare
// directly with differences of two times.
constexpr double TerminalLinkOneSecond = 1.0 / 86400;
constexpr double OneMinute = 1.0 / 1440;

// A range test: it relies on the Pactor modes lying together in the enum, from dmPactor to
// dmPactor4.
bool IsPactorMode(int mode)
{
    return mode >= dmPactor && mode <= dmPactor4;
}

}  // namespace

// Gives an empty result when the text names no station that can be called, which makes
// ConnectButtonClick ask for one.
QByteArray ConnectTargetFromText(const QByteArray& text, int displayMode)
{
    // Without a parenthesis the first 8 characters count: "ab1cde-7 note" becomes "AB1CDE-7". With
    // one, the text before it is taken in the modes from dmPactor to dmGTor; in other modes the
    // whole text goes on to the callsign check.
    QByteArray target = AsciiUpperText(TrimBlanks(text));
    const int paren = int(target.indexOf('('));
    if (paren >= 0) {
        if (displayMode >= dmPactor && displayMode <= dmGTor)
            target = TrimBlanks(target.left(paren));
    } else {
        target = TrimBlanks(target.left(8));
    }
    // STANDBY and SCAN are entries of the station box that stand for no station, so they must not
    // be dialled.
    if (!IsValidStationCallsign(target) || TextEquals(target, QByteArrayLiteral("STANDBY")) ||
        TextEquals(target, QByteArrayLiteral("SCAN")))
        return {};
    return target;
}

// Returns 3 * n + 3, where n is the number of channels in the group that holds the chosen
// frequency; 0 for a scan list or an empty list. Commas separate channels and semicolons separate
// groups. With "7050,7060;14070,14080,14090", the text "7050" gives n = 2 and 9 repeats, "14080"
// gives n = 3 and 12.
int ConnectRepeatsFromList(const QByteArray& channelList, bool isScanList, const QByteArray& frequencyText)
{
    if (isScanList || TrimBlanks(channelList).isEmpty())
        return 0;
    const QByteArray wanted = TrimBlanks(frequencyText);
    int count = 0;
    // -1 means no group has matched so far; a matched group holds at least one channel, so its
    // count cannot be mistaken for this.
    int markedCount = -1;
    bool marked = false;
    QByteArray rest = channelList;
    while (!rest.isEmpty()) {
        char delimiter = 0;
        const QByteArray item = NextTokenAndDelimiter(rest, QByteArrayLiteral(",;"), delimiter);
        if (!item.isEmpty()) {
            ++count;
            // A prefix match, so an item may carry more text after the frequency. An empty
            // frequency text marks nothing, although every item starts with an empty string.
            if (!wanted.isEmpty() && item.startsWith(wanted))
                marked = true;
        }
        if (delimiter != ',' || rest.isEmpty()) {
            // A ";" (or the end) closes the group.
            if (marked && markedCount < 0)
                markedCount = count;
            if (rest.isEmpty() || delimiter == ';') {
                // The first matching group decides; later groups are not read.
                if (markedCount >= 0)
                    break;
                // The count starts again for the next group, but is kept when the list is used up,
                // because the fallback below needs the last group's count.
                if (!rest.isEmpty())
                    count = 0;
                marked = false;
            }
        }
    }
    // When no group holds the frequency, the last group's count is used: "7100" with the list
    // "7050,7060;14070" gives n = 1 and 6 repeats.
    const int n = markedCount >= 0 ? markedCount : count;
    return n > 0 ? 3 * n + 3 : 0;
}

// The result is a span in days, ready for comparison with the time since LastActivity; the minutes
// differ for outgoing and incoming links.
double ActivityTimeout(bool outgoing)
{
    return (outgoing ? OutgoingActivityMinutes : IncomingActivityMinutes) * OneMinute;
}

// Splits "minutes,file": "20,notice.txt" gives 20 and "notice.txt". A missing or unreadable number
// gives -1000, which PrepareContact takes as not configured; the text after the comma is returned
// all the same.
void ParseTimeLimitSetting(const QByteArray& value, double& minutes, QByteArray& message)
{
    QByteArray rest = value;
    const QByteArray first = NextToken(rest, QByteArrayLiteral(","));
    minutes = first.isEmpty() ? -1000 : StrToFloatDefault(first, true, -1000);
    message = TrimBlanks(rest);
}

// --- The core's link control ----------------------------------------------------------------------

int TTerminalCore::DisplayModeCode() const
{
    if (!Decoder)
        return 0;
    const int mode = Decoder->Mode.load();
    // A Pactor decoder can end up with an AMTOR link; the mode shown is then AMTOR for as long as
    // that link is connected, while the decoder's own mode stays Pactor.
    if (IsPactorMode(mode) && LinkState() == kTermConnected && Decoder->LinkSubmode.load() == lmAmtor)
        return dmAmtor;
    return mode;
}

// Expands the system's frequency list for this station, limited to the modem's modes. The
// expansion also reports whether the result is a scan list, for which no repeats are counted.
int TTerminalCore::ConnectRepeatCount(const QByteArray& target, const QByteArray& frequencyText) const
{
    if (!SystemEntry)
        return 0;
    bool isScan = false;
    const QByteArray list = TSystemsList::ExpandFrequencyList(*SystemEntry, target, ModemModes(), true, isScan);
    return ConnectRepeatsFromList(list, isScan, frequencyText);
}

// A new call is placed just from the idle state. The station comes from the box, or from a
// question when the box holds no callable station.
void TTerminalCore::ConnectButtonClick()
{
    if (Decoder && engine_ && LinkState() == kTermIdle) {
        QByteArray text = TrimBlanks(Controls.StationBox.Text);
        // The box may show a name in place of the station: with the line "HOME=AB1CDE" in the map,
        // the text "HOME" is replaced by "AB1CDE".
        for (const QByteArray& line : std::as_const(StationMap)) {
            if (TextEquals(line.left(line.indexOf('=')), text))
                text = line.mid(line.indexOf('=') + 1);
        }
        QByteArray target = ConnectTargetFromText(text, DisplayModeCode());
        if (target.isEmpty()) {
            QByteArray answer;
            if (View.InputQuery && View.InputQuery(QByteArrayLiteral("Connect"), QByteArrayLiteral("Connect to:"), answer)) {
                answer = AsciiUpperText(TrimBlanks(answer));
                // The answer goes into the box and into the stations file before the call, so it
                // is remembered even when the call fails.
                Controls.StationBox.Text = answer;
                if (StationsIni && SystemEntry)
                    StationsIni->WriteString(SystemEntry->Name, "Last " + Controls.SystemBox.Text + " Station", answer);
                // An answer with a parenthesis is kept whole, otherwise it is cut to 8 characters,
                // the same length ConnectTargetFromText uses.
                target = answer.contains('(') ? answer : answer.left(8);
            }
        }
        // A cancelled question leaves the target empty, and this length test then stops the call.
        if (target.size() >= 2)
            ConnectTarget(target);
    }
    Controls.ConnectDown = LinkState() == kTermConnected;
    Changed();
}

// Needs Decoder and engine_ to be set, which ConnectButtonClick has tested. It starts the call and
// returns at once; UpdateLinkStatus notices later whether the link is made.
bool TTerminalCore::ConnectTarget(QByteArray target)
{
    // Comes first because it resets the session: whatever was written to the contact record
    // earlier would be lost, LastActivity below included.
    PrepareContact(true, ExtractCallsignPart(target));
    const int mode = Decoder->Mode.load();
    QByteArray prefix;
    if (IsPactorMode(mode) && Controls.LongPath)
        prefix = QByteArrayLiteral("!");
    // Replaces the long path mark rather than adding to it: with both options on, the target is
    // sent with "%" alone. The prefix is used in the last branch below; the selcal and packet
    // calls go without it.
    if (HasDecoderMode(ModemModes(), dmRobust) && Controls.RobustConnect)
        prefix = QByteArrayLiteral("%");
    // AMTOR and SITOR address a station by a selcal, so the callsign is converted. Packet calls go
    // through the terminal's fixed channel.
    if (mode == dmAmtor || mode == dmSitor) {
        Decoder->Connect(MakeSelcal(target));
    } else if (mode == dmPacket) {
        Decoder->ConnectChannel(0, TerminalPacketChannel, target);
    } else {
        QByteArray id;
        if (IsPactorMode(mode) && SystemEntry && SystemEntry->SendCallerID)
            id = "de " + (SystemEntry->IDString.isEmpty() ? SystemEntry->Callsign : SystemEntry->IDString);
        // Both texts are set before Connect, so nothing from the previous call is left in the
        // driver. The trailing text is filled in UpdateLinkStatus once an outgoing link is
        // connected.
        Decoder->CallerIdText = id;
        Decoder->TrailingIdText.clear();
        // The drivers have no connect-repeat setting yet; the count is kept for them.
        ConnectRepeats = Controls.FreqBox.Items.isEmpty() ? 0 : ConnectRepeatCount(target, Controls.FreqBox.Text);
        Decoder->Connect(prefix + target);
    }
    Controls.ConnectDown = true;
    // Drops a disconnect still pending from the last link, which could otherwise cut the new one.
    ResetLinkSupervision();
    engine_->Contact().LastActivity = ProgramNow();
    // The selection stays locked while the call and the link last; BookLinkEnd unlocks it.
    Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = false;
    return true;
}

// Asks for a station, selects it and then uses the connect button's path. The selection has to
// come first, since ConnectButtonClick reads the station box.
void TTerminalCore::Connect1Click()
{
    QByteArray answer = Controls.ConnectEnabled ? Controls.StationBox.Text : QByteArray();
    if (!View.InputQuery || !View.InputQuery(QByteArrayLiteral("Connect"), QByteArrayLiteral("Connect to: "), answer))
        return;
    answer = AsciiUpperText(TrimBlanks(answer));
    if (answer.isEmpty())
        return;
    SelectStationByCallsign(answer);
    ConnectButtonClick();
}

// A first request asks for an orderly end. A repeated one, while the driver still has
// DisconnectRequested set, also discards unsent data. StartDisconnect and DisconnectStep use both.
void TTerminalCore::DisconnectButtonClick()
{
    if (!Decoder)
        return;
    // The text is chosen before the driver is called, while DisconnectRequested still speaks of an
    // earlier request. UpdateLinkStatus looks for exactly "Disconnecting" to replace it by
    // "Disconnected", so the two texts must stay the same.
    SetPanel(2, Decoder->DisconnectRequested && LinkState() != kTermIdle ? QByteArrayLiteral("Dirty Disconnect")
                                                                        : QByteArrayLiteral("Disconnecting"));
    if (PacketMode()) {
        Decoder->DisconnectChannel(0, TerminalPacketChannel);
    } else {
        // The flush must precede the disconnect. In keyboard mode a first request skips it, so
        // text already typed is not thrown away.
        if (Controls.BBSDown || Decoder->DisconnectRequested)
            Decoder->FlushTransmit();
        Decoder->Disconnect();
    }
    // UpdateLinkStatus uses this status to tell a cancelled call from one that got no answer, and
    // BookLinkEnd takes an empty status as a lost link.
    if (engine_)
        engine_->Contact().DisconnectStatus = QByteArrayLiteral("manual");
}

// Sends an identified test signal as an unproto pass: for the callsign AB1CDE, four lines "vvv de
// ab1cde". TuneButtonUp has to follow, because the reduced amplitude stays set until then.
void TTerminalCore::TuneButtonDown()
{
    if (!Decoder)
        return;
    Decoder->SetUnprotoParams(QByteArrayLiteral("P1 100"));
    // Set before the pass starts, so that it does not begin at full amplitude; the default of
    // TunePower is 0.15.
    Decoder->SetAmplitudeScale(TunePower);
    Decoder->StartUnproto();
    const QByteArray line = "vvv de " + AsciiLowerText(SystemCallsign()) + '\r';
    for (int i = 0; i < 4; ++i)
        Decoder->SendData(line);
    Decoder->Disconnect();
}

// Ends the pass at once, whatever is left of the test lines, and restores full amplitude for the
// next call.
void TTerminalCore::TuneButtonUp()
{
    if (!Decoder)
        return;
    Decoder->DisconnectNow();
    Decoder->SetAmplitudeScale(1.0);
}

// Starts an undirected transmission typed at the keyboard, so the BBS side is switched off and its
// button locked.
void TTerminalCore::FSKUnprotoClick()
{
    if (!Decoder)
        return;
    Decoder->StartUnproto();
    SetPanel(2, QByteArrayLiteral("FSK Unproto"));
    engine_->Contact().LastActivity = ProgramNow();
    Controls.BBSEnabled = false;
    // The control and the engine must both change: UpdateLinkStatus copies BBSDown into the engine
    // on each pass and would undo a change made in the engine alone. BookLinkEnd presses the
    // button again if the system has its BBS enabled.
    Controls.BBSDown = false;
    Controls.KeyboardDown = true;
    engine_->SetBBSMode(false);
    Changed();
}

// Works like FSKUnprotoClick, but starts the driver's Pactor unproto instead.
void TTerminalCore::PSKUnprotoClick()
{
    if (!Decoder)
        return;
    Decoder->StartPactorUnproto();
    SetPanel(2, QByteArrayLiteral("PSK Unproto"));
    engine_->Contact().LastActivity = ProgramNow();
    Controls.BBSEnabled = false;
    Controls.BBSDown = false;
    Controls.KeyboardDown = true;
    engine_->SetBBSMode(false);
    Changed();
}

// The command reaches the modem as typed, without trimming or upper case; a cancelled question
// sends nothing.
void TTerminalCore::TNCCommandClick()
{
    QByteArray command;
    if (Decoder && View.InputQuery &&
        View.InputQuery(QByteArrayLiteral("TNC Command"), QByteArrayLiteral("Enter Controller Command:"), command))
        Decoder->SendCommand(command);
}

// In these modes one station sends at a time, and break-in is the receiving side's request for its
// turn. Other modes ignore the click.
void TTerminalCore::InterruptLinkClick()
{
    if (!Decoder)
        return;
    const int mode = Decoder->Mode.load();
    if (IsPactorMode(mode) || mode == dmGTor || mode == dmAmtor)
        Decoder->BreakIn();
}

// The counterpart of break-in: the sending side hands over its turn, which makes sense just on a
// connected link.
void TTerminalCore::ChangeoverClick()
{
    if (!Decoder || LinkState() != kTermConnected)
        return;
    if (IsPactorMode(CurrentMode) || CurrentMode == dmGTor || CurrentMode == dmAmtor)
        Decoder->Changeover();
}

// Runs before a link and again after it, so no compression or transparency setting carries over to
// the next one. DataPump sets transparency again from what the engine wants.
void TTerminalCore::ResetLinkOptions()
{
    if (!Decoder)
        return;
    Decoder->SetCompression(false);
    Decoder->SetBinaryTransparent(false);
}

// Runs when a call starts and once more when a link is connected. LinkSinceIdle ends up false
// here, so the connected step sets it after this call.
void TTerminalCore::ResetLinkSupervision()
{
    ResetLinkOptions();
    DirtyDisconnectPending = false;
    DisconnectRequestTime = 0;
    NextTuneAllowed = ProgramNow();
    LinkSinceIdle = false;
}

// Fills the contact record the engine works from: before the call for an outgoing link, on the
// connected state for an incoming one.
void TTerminalCore::PrepareContact(bool outgoing, const QByteArray& remoteCall)
{
    engine_->ResetSession();
    // The default system chosen here stays selected in SystemEntry; it can still be null, which is
    // why the code below keeps testing it.
    if (!SystemEntry)
        SystemEntry = DefaultSystem.load();
    TContactLog& c = engine_->Contact();
    c.System = SystemEntry;
    c.FilesFolder = FilesFolder();
    c.LinkKind = QByteArrayLiteral("HF");
    c.SystemName = SystemName();
    c.MyCall = SystemCallsign();
    c.RemoteCall = remoteCall;
    c.Frequency = Controls.FreqBox.Text;
    c.LinkMode = PacketMode() ? QByteArrayLiteral("Pkt") : ModeText();
    // The lowest of several limits wins. A system level of 3 with a FbbLevelLimit of 4 stays 3,
    // but drops to 1 if the driver cannot carry binary data or the LZH codec is absent.
    int level = SystemEntry ? SystemEntry->ProtocolLevel : kLevelB2;
    if (!TerminalSeams().LzhAvailable)
        level = qMin(level, 1);
    level = qMin(level, 4);
    level = qMin(level, FbbLevelLimit);
    if (Decoder && !Decoder->SupportsBinaryTransfer())
        level = qMin(level, 1);
    c.OfferedLevel = level;
    c.ReceiveFirst = SystemEntry && SystemEntry->ProtocolReceiveFirst;
    c.AllowMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Allow Mime Encoding"), false);
    c.ForceMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Force Mime Encoding"), false);
    // The box is in KB of 1000 bytes: "50" becomes 50000.
    c.DeferSizeLimit = DeferLimitBytes(Controls.DeferText);
    c.RejectSizeLimit = UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Reject Size Limit"), 0) : 0;
    if (SystemEntry) {
        c.TimeLimits.Remaining = GetTimeLimit(remoteCall, *SystemEntry);
        // The user's setting is the default and the system's own file overrides it; a system
        // without such a file uses the user's value.
        auto limitText = [this](const char* key) {
            const QByteArray def = UserIni ? UserIni->ReadString(QByteArrayLiteral("Time Limits"), QByteArray(key), {})
                                           : QByteArray();
            return SystemEntry->SystemIni ? SystemEntry->SystemIni->ReadString(QByteArrayLiteral("Time Limits"),
                                                                               QByteArray(key), def)
                                          : def;
        };
        // The settings are in minutes, the record holds spans (days); not configured: -999.
        double minutes = 0;
        // "30,notice.txt" gives 30 / 1440, about 0.0208 days, and the notice file.
        ParseTimeLimitSetting(limitText("Disconnect"), minutes, c.TimeLimits.NoticeFile);
        c.TimeLimits.Minimum = minutes <= -1000 ? -999 : minutes / 1440;
        ParseTimeLimitSetting(limitText("Warning"), minutes, c.TimeLimits.WarningFile);
        c.TimeLimits.WarningThreshold = minutes <= -1000 ? -999 : minutes / 1440;
        const bool announceDefault =
            UserIni && UserIni->ReadBool(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Announce"), false);
        c.TimeLimits.Announce = SystemEntry->SystemIni
                                    ? SystemEntry->SystemIni->ReadBool(QByteArrayLiteral("Time Limits"),
                                                                       QByteArrayLiteral("Announce"), announceDefault)
                                    : announceDefault;
        const bool stampOut = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"),
                                                           QByteArrayLiteral("Stamp All Outgoing"), false);
        const bool stampIn = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"),
                                                          QByteArrayLiteral("Stamp All Incoming"), false);
        // Either switch is enough: the user's setting for the direction or the system's RStamps
        // for both.
        c.StampOutgoing = stampOut || SystemEntry->RStamps;
        c.StampIncoming = stampIn || SystemEntry->RStamps;
        if (CipherSelfTestOK.load()) {
            // The system's level is the default, or 0 when secure connections are off. The value
            // in SecurityIni replaces it in both cases and is then held to 0..2, so 5 becomes 2.
            const int def = SystemEntry->SecureConnectionEnabled ? SystemEntry->SecureConnectionLevel : 0;
            int secure = def;
            if (SystemEntry->SecurityIni)
                secure = SystemEntry->SecurityIni->ReadInteger(QByteArrayLiteral("SecureLink"),
                                                               QByteArrayLiteral("SecurityLevel"), def);
            c.SecurityLevel = qint8(qBound(0, secure, 2));
        }
    }
    c.SIDName = TerminalSeams().ProductName;
    c.SIDVersion = TerminalSeams().ProductVersion;
    c.IsCaller = outgoing;
    c.Channel = TerminalPacketChannel;
    engine_->ChannelNumber = TerminalPacketChannel;
    engine_->SetBBSMode(Controls.BBSDown);
}

// Received data goes to the engine first, then the requests the engine has raised go to the
// driver. Each request flag is cleared once handled, so it causes one driver call and not one per
// tick.
void TTerminalCore::DataPump()
{
    TSessionEngine& engine = *engine_;
    QByteArray text;
    int kind = 0;
    if (PacketMode()) {
        while (Decoder->ReadChannel(0, TerminalPacketChannel, text, kind))
            engine.QueueReceivedData(text, kind);
        // Packet has no sending turn to take or give, so these requests are dropped instead of
        // being left for a later link in another mode.
        engine.BreakInRequested = false;
        engine.ChangeoverRequested = false;
    } else {
        while (Decoder->ReadDefaultChannel(text, kind))
            engine.QueueReceivedData(text, kind);
        if (engine.BreakInRequested)
            Decoder->BreakIn();
        Decoder->SetBinaryTransparent(engine.BinaryReceive);
        if (engine.ChangeoverRequested)
            Decoder->Changeover();
        engine.BreakInRequested = false;
        engine.ChangeoverRequested = false;
    }
    // Unlike the disconnect button, this does not flush the driver's transmit data first, so the
    // engine's last lines are not discarded here.
    if (engine.DisconnectRequested) {
        engine.DisconnectRequested = false;
        Decoder->Disconnect();
    }
}

// One pass of link supervision. The numbered steps depend on their order: LastLinkState is updated
// near the end, so the earlier steps can still see what the link came from.
void TTerminalCore::UpdateLinkStatus()
{
    if (!Decoder || !engine_)
        return;
    TSessionEngine& engine = *engine_;
    TContactLog& c = engine.Contact();
    // Read once, so that all steps of the pass judge the same state even if the driver's changes
    // meanwhile.
    const quint8 s = LinkState();
    TRadioControlThread* trx = Trx();
    const TDateTime now = ProgramNow();
    // 1.
    if (s == kTermConnected) {
        c.FreqOffset = Decoder->GetFrequencyError();
        c.SpeedText = Decoder->GetSpeedText();
        c.ModemModeText = LinkModeText();
    }
    // 2.
    if (s != LastLinkState) {
        if (s == kTermConnected) {
            if (trx)
                trx->SetScanMode(false);
            ResetLinkSupervision();
            Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = false;
            const QByteArray remote = RemoteCall();
            if (IsOutgoingLink()) {
                SetPanel(2, "Connected to " + remote);
                LinkMessage("Connected to " + remote);
                DebugLog("Connected to " + remote);
                LinkSinceIdle = true;
                const int mode = Decoder->Mode.load();
                QByteArray trailing;
                // The trailing identification needs the remote callsign and is therefore built
                // now. It is left out while the driver identifies in CW; the empty text then
                // clears the old one.
                if (IsPactorMode(mode) && !Decoder->CWIDActive && SystemEntry && SystemEntry->SendTrailingID)
                    trailing = remote + " de " + (SystemEntry->IDString.isEmpty() ? SystemEntry->Callsign : SystemEntry->IDString);
                Decoder->TrailingIdText = trailing;
            } else {
                // An outgoing link had its record prepared by ConnectTarget; for an incoming one
                // this is the first moment the caller is known.
                PrepareContact(false, remote);
                QByteArray place;
                if (Scanning) {
                    place = " on " + Controls.FreqBox.Text + " kHz";
                    if (Decoder->LinkEncoding)
                        place += " (encrypted)";
                }
                Decoder->TrailingIdText.clear();
                SetPanel(2, "Connect from " + remote + " (" + LinkModeText() + ')');
                LinkMessage("Incoming connect from " + remote + place + " (" + LinkModeText() + ')');
                DebugLog("Incoming connect from " + remote + place);
            }
            // Must come after PrepareContact, whose session reset would undo it. The activity time
            // starts here, so time spent calling does not count as silence.
            engine.SetConnected(true);
            engine.Contact().LastActivity = now;
        } else if (s == kTermConnecting) {
            if (trx)
                trx->SetScanMode(false);
            SetPanel(2, "Calling " + c.RemoteCall);
            QByteArray place;
            if (RadioThread && RadioThread->ControlMode != 0 && !Controls.FreqBox.Text.isEmpty()) {
                place = " on " + Controls.FreqBox.Text + " kHz";
                if (ShowLinkMessages)
                    place += "\r\n";
            }
            LinkMessage("Calling " + c.RemoteCall + place);
            WriteDebugLog(2, "Calling " + c.RemoteCall + place);
        } else if (s == kTermUnproto) {
            if (trx)
                trx->SetScanMode(false);
            // Tells BookLinkEnd that the BBS button is to be given back when the pass ends.
            LinkLockedBBS = true;
        }
    }
    // 3.
    engine.SetBBSMode(Controls.BBSDown);
    DataPump();
    // 4.
    TContactLog& contact = engine.Contact();
    // Catches the one pass in which the session stopped, by comparing with the value step 6 saved
    // last time; saving it earlier would hide the change.
    if (SessionWasRunning && !engine.SessionRunning && !contact.DisconnectStatus.isEmpty()) {
        SetPanel(2, "Disconnect: " + contact.DisconnectStatus);
        if (PosNoCase(QByteArrayLiteral("Error"), contact.DisconnectStatus) > 0)
            SessionEndedWithError = true;
        // An earlier request time is kept, because BookLinkEnd takes it as the end of the link.
        if (contact.DisconnectRequestTime == 0)
            contact.DisconnectRequestTime = now;
    }
    // 5.
    if (RadioControlActive && trx && now - LastRadioRead >= 0.25 * TerminalLinkOneSecond) {
        LastRadioRead = now;
        trx->QueueReadRadio();
    }
    // 6.
    SessionWasRunning = engine.SessionRunning;
    // 7.
    if (s == LastLinkState) {
        // Covers a disconnect click on a link that was already idle: no state change follows, so
        // the panel is put right here.
        if (s == kTermIdle && Controls.Panels[2] == "Disconnecting")
            SetPanel(2, QByteArrayLiteral("Disconnected"));
        // Stamps ahead of now: the clock was set back since; the silence counts from here, not
        // from after the jump.
        if (contact.LastActivity > now)
            contact.LastActivity = now;
        if (DisconnectRequestTime > now)
            DisconnectRequestTime = now;
        // The pending flag keeps this from repeating on each tick. A LastActivity of 0 means no
        // activity time was set and does not count as silence.
        if (s == kTermConnected && contact.LastActivity > 0 &&
            now - contact.LastActivity > ActivityTimeout(IsOutgoingLink()) && !DirtyDisconnectPending) {
            Decoder->Disconnect();
            DebugLog(QByteArrayLiteral("No activity, timed out"));
            SetPanel(2, QByteArrayLiteral("Activity timeout"));
            LinkMessage(QByteArrayLiteral("No activity, disconnecting"));
            DirtyDisconnectPending = true;
            DisconnectRequestTime = now;
        }
        // The orderly disconnect had its time and the state has not moved, so the link is cut. The
        // new request time spaces further attempts by the same interval.
        if (s != kTermIdle && DirtyDisconnectPending && now - DisconnectRequestTime > DirtyDisconnectSeconds * TerminalLinkOneSecond) {
            Decoder->DisconnectNow();
            DisconnectRequestTime = now;
            DebugLog(QByteArrayLiteral("Timeout, dirty disconnect..."));
            LinkMessage(QByteArrayLiteral("Timeout, dirty disconnect..."));
        }
    }
    // 8.
    if (s != LastLinkState) {
        // The call went idle without having been connected.
        if (s == kTermIdle && (LastLinkState == 1 || LastLinkState == 2)) {
            DebugLog("No answer from " + RemoteCall() + " (" + contact.DisconnectStatus + ')');
            if (TextEquals(contact.DisconnectStatus, QByteArrayLiteral("Manual")))
                LinkMessage(QByteArrayLiteral("Call canceled"));
            else
                LinkMessage("No answer from " + contact.RemoteCall);
        }
        if (s == kTermIdle) {
            // Runs before LastLinkState is updated, because it still reads the previous state.
            BookLinkEnd();
            // The packet channel is free for the next station that calls in.
            if (PacketMode())
                Decoder->ReleaseChannel(TerminalPacketChannel);
        }
        else if (s == kTermDisconnecting)
            SetPanel(2, QByteArrayLiteral("Disconnecting"));
        // Disconnecting is not stored, so when idle follows, the change is still seen as coming
        // from the connected or calling state.
        if (s != kTermDisconnecting) {
            LastLinkState = s;
            if (s == kTermConnecting || s == kTermConnected || s == kTermUnproto)
                LastActiveState = s;
        }
    }
    // 9.
    Changed();
}

// Runs on the change to idle, including the first idle state after the start and the end of an
// unproto pass. ConnectTime and LastActiveState sort out which records such an end deserves.
void TTerminalCore::BookLinkEnd()
{
    TSessionEngine& engine = *engine_;
    TContactLog& c = engine.Contact();
    const TDateTime now = ProgramNow();
    // A previous state of 0 means no link state was taken over before, so there is nothing to
    // report as disconnected.
    if (LastLinkState != 0)
        SetPanel(2, QByteArrayLiteral("Disconnected"));
    Controls.ConnectDown = false;
    if (engine.Connected())
        engine.SetConnected(false);
    if (LinkLockedBBS && SystemEntry && SystemEntry->BBSEnable) {
        Controls.BBSEnabled = true;
        Controls.BBSDown = true;
        Controls.KeyboardDown = false;
        engine.SetBBSMode(true);
    }
    LinkLockedBBS = false;
    const QByteArray remote = c.RemoteCall;
    const QByteArray stamp = FormatTimeStamp(true, false, c.ConnectTime);
    // A link is booked once: an unproto or tune pass that ends in idle keeps the old record.
    if (c.ConnectTime > 0 && c.ConnectTime != LastBookedConnect) {
        LastBookedConnect = c.ConnectTime;
        c.DisconnectTime = now;
        if (SystemEntry && SystemEntry->SystemIni) {
            TIniFile2& ini = *SystemEntry->SystemIni;
            ini.WriteString(QByteArrayLiteral("Status"), QByteArrayLiteral("Last Connected Station"), remote);
            ini.WriteString(QByteArrayLiteral("Status"), "Last " + remote + " Connection", stamp);
            // These two statuses mark a session that ended by the protocol; links that ended
            // otherwise update just the "Last Connected" entries.
            if (c.DisconnectStatus == "FBB Disconnect received" || c.DisconnectStatus == "FBB Disconnect sent") {
                ini.WriteString(QByteArrayLiteral("Status"), QByteArrayLiteral("Last Completed Connection"), stamp);
                ini.WriteString(QByteArrayLiteral("Status"), QByteArrayLiteral("Last Completed Station"), remote);
            }
        }
        // Counts up to the disconnect request if one was noted: connected at 12:00, requested at
        // 12:10 and idle at 12:11 makes 10 minutes, so a slow disconnect is not charged to the
        // station.
        c.ConnectTimeSpan =
            LinkDuration(c.ConnectTime, c.DisconnectRequestTime > 0 ? c.DisconnectRequestTime : c.DisconnectTime);
        if (SystemEntry)
            BookLinkTime(remote, *SystemEntry, c.ConnectTimeSpan);
        const TLinkFigures link = LinkFiguresFromContact(c);
        const bool summary = TerminalSeams().LogSummaryEnabled ? TerminalSeams().LogSummaryEnabled() : ::ServerMode.load();
        if (summary && !LogsFolder.isEmpty())
            LogSummary().WriteLogSummary(link, LogsFolder);
        if (SystemEntry)
            SendContactSummary(link, *SystemEntry);
    }
    engine.ClearKeyboardBox();
    // A call without an answer leaves calling as the last active state and so writes no disconnect
    // entry.
    if (LastActiveState == kTermConnected) {
        DebugLog("Disconnected from " + remote + " (" + c.DisconnectStatus + ')');
        LinkMessage("Disconnected from " + remote);
        if (StationsIni) {
            QByteArray when = FormatTimeStamp(true, false, now);
            if (c.DisconnectStatus.isEmpty())
                when += " (Link lost)";
            StationsIni->WriteString(SystemName(), "Last " + remote + " Connect", when);
            if (!c.RemoteProgram.isEmpty())
                StationsIni->WriteString(SystemName(), remote + " Protocol", ContactProtocolValue(c, true));
        }
    }
    // Keeps the modem for a while after an autocall link; CanReleaseModem waits for this time to
    // pass.
    if (AutocallInProgress)
        AutocallHoldOff = now + AutocallHoldOffSeconds * TerminalLinkOneSecond;
    if (Hooks.AutocallFinished)
        Hooks.AutocallFinished();
    ResetLinkOptions();
    LastDisconnectTime = now;
    // Undoes the lock set by ConnectTarget or on the connected state.
    Controls.SystemBox.Enabled = Controls.StationBox.Enabled = Controls.FreqBox.Enabled = true;
    SaveMidList();
}

// Returns true at once when there is nothing to disconnect. Otherwise it asks, unless nobody is
// there to answer, and starts the disconnect without waiting for it.
bool TTerminalCore::LinkCloseQuery()
{
    if (!Decoder || !ControlsEnabled)
        return true;
    const quint8 s = LinkState();
    const bool lost = Decoder->HostLinkLost.load();
    const bool unattended = AutocallActive() || lost ||
                            (TerminalSeams().AutoStartedUnopened && TerminalSeams().AutoStartedUnopened()) ||
                            (TerminalSeams().CloseMessageReceived && TerminalSeams().CloseMessageReceived()) ||
                            SessionEnding.load();
    // A timed-out link already has its disconnect under way, so a second one is not started.
    if (DirtyDisconnectPending || (s != kTermConnecting && s != kTermConnected))
        return true;
    // With the modem itself gone, an orderly disconnect could not reach the other station, and
    // waiting for it would just delay the close.
    if (s == kTermConnected && lost)
        return true;
    if (!unattended) {
        const QByteArray question = s == kTermConnecting ? "Still calling " + RemoteCall() + ", Quit?"
                                                         : "Still connected to " + RemoteCall() + ", Disconnect?";
        if (View.AskOkCancel && !View.AskOkCancel(question))
            return false;
    }
    const bool ending = SessionEnding.load();
    // The waits add up to about 25 seconds normally and about 4 when SessionEnding is set.
    StartDisconnect(ending ? 1 : 10, ending ? 3 : 15);
    return true;
}

// Seconds become 100 ms steps, so 10 and 15 are 100 and 150 steps. On an idle link the phase stays
// 0 and the first DisconnectStep returns true.
void TTerminalCore::StartDisconnect(int firstWaitSeconds, int secondWaitSeconds)
{
    disconnectWait_ = {};
    if (!Decoder || LinkState() == kTermIdle)
        return;
    disconnectWait_.FirstSteps = firstWaitSeconds * 10;
    disconnectWait_.SecondSteps = secondWaitSeconds * 10;
    disconnectWait_.Phase = 1;
    DisconnectButtonClick();
}

// Call it every 100 ms until it returns true. With waits of 1 and 3 seconds on a link that does
// not end, the 10th call sends the second disconnect and the 39th returns true, so the close goes
// on even then.
bool TTerminalCore::DisconnectStep()
{
    TDisconnectWait& wait = disconnectWait_;
    while (wait.Phase != 0) {
        if (!Decoder) {
            wait = {};
            break;
        }
        // Steps are counted, not timed: a stopped clock must not hold the close.
        Decoder->PollAndCheckPending();
        // The supervision has to run here too: it notices the idle state and books the link before
        // the wait is given up.
        UpdateLinkStatus();
        if (LinkState() == kTermIdle) {
            wait = {};
            break;
        }
        if (++wait.Steps < (wait.Phase == 1 ? wait.FirstSteps : wait.SecondSteps))
            return false;
        if (wait.Phase == 2) {
            wait = {};
            break;
        }
        // The loop goes round again after the second request and polls at once, so this call
        // already counts as the first step of the new phase.
        wait.Phase = 2;
        wait.Steps = 0;
        DisconnectButtonClick();
    }
    return true;
}

// The PTC-II's status bytes and link texts, decoded into the link model.
#include "PTC2Driver.h"
#include "PTC2Modes.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "TextUtils.h"

namespace {

constexpr quint8 kStatusNoError = 0x80;  // frequency error byte: no value

// PosNoCase counts from 1, so 0 means the word is absent.
bool PTC2StatusHolds(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

bool PTC2StatusIsPactorMode(int mode)
{
    return mode >= dmPactor && mode <= dmPactor4;
}

// "2:CALL" -> port 2 and "CALL"; anything else leaves the port at -1.
void SplitPortCall(const QByteArray& word, int& port, QByteArray& call)
{
    // The number is held to 0 to 255 because the caller stores it in a quint8. A word such as
    // ":CALL" or "X:CALL" comes back whole as the call.
    port = -1;
    call = word;
    const int colon = int(word.indexOf(':'));
    if (colon <= 0)
        return;
    bool ok = false;
    const int number = word.left(colon).toInt(&ok);
    if (ok && number >= 0 && number <= 255) {
        port = number;
        call = word.mid(colon + 1);
    }
}

}  // namespace

// The index counts from 0, so index 2 at lmPactor3 gives "600". On false the text is left
// untouched, which DecodeStatus uses to keep the last good value.
bool PTC2SpeedText(int submode, int index, QByteArray& text)
{
    static const char* const p12[] = {"100", "200"};
    static const char* const p3[] = {"80", "250", "600", "1200", "2000", "2700"};
    static const char* const p4[] = {"50", "85", "150", "300", "450", "1100", "2200", "3300", "4400", "5500"};
    const char* const* row = nullptr;
    int size = 0;
    if (submode == lmPactor1 || submode == lmPactor2) {
        row = p12;
        size = 2;
    } else if (submode == lmPactor3) {
        row = p3;
        size = 6;
    } else if (submode == lmPactor4) {
        row = p4;
        size = 10;
    }
    if (row == nullptr || index < 0 || index >= size)
        return false;
    text = QByteArray(row[index]);
    return true;
}

// These counts must match the row sizes in PTC2SpeedText. A result of 0 tells DecodeStatus that
// the submode has no speed levels.
int PTC2MaxSpeedLevel(int submode)
{
    switch (submode) {
    case lmPactor1:
    case lmPactor2:
        return 2;
    case lmPactor3:
        return 6;
    case lmPactor4:
        return 10;
    default:
        return 0;
    }
}

TDecoderModes PTC2SupportedModes(const TPTC2Version& version)
{
    TDecoderModes modes = DecoderModeBit(dmPactor1) | DecoderModeBit(dmPactor2) | DecoderModeBit(dmAmtor) |
                          DecoderModeBit(dmSitor) | DecoderModeBit(dmPacket) | DecoderModeBit(dmLongpath);
    if (version.Level3)
        modes |= DecoderModeBit(dmPactor3);
    if (version.P4Capable)
        modes |= DecoderModeBit(dmPactor4);
    if (version.Professional || version.Level3)
        modes |= DecoderModeBit(dmRobust);
    return modes;
}

// Code 8 comes only from a status byte of 0xF7 in DecodeStatus.
quint8 TPTC2Control::GetStatusClass()
{
    if (Mode.load() == dmSitor)
        return 0;
    return StatusCode.load() == 8 ? 2 : 1;
}

// In fax mode the answer is how the modem is running now. Outside it, the answer is the way
// SetUpMode would choose, so the two conditions must stay the same.
bool TPTC2Control::IsFaxHostStream()
{
    if (Mode.load() == dmFax)
        return HostModeActive.load();
    return Version.Features.FaxInHost && !LinkStatus.TerminalFax;
}

// --- Status bytes ---------------------------------------------------------------------------------

void TPTC2Control::DecodeStatus(const QByteArray& status)
{
    // The bytes are, in order: state bits, submode, speed index and frequency error. Later bytes
    // may be absent, and each block below handles its own absence. An empty status changes
    // nothing, not even LastStatus.
    if (status.isEmpty())
        return;
    TPTC2LinkStatus& s = LinkStatus;
    const TDateTime now = ProgramNow();
    LastStatus = now;
    const quint8 byte1 = quint8(status.at(0));
    if (status.size() >= 2) {
        // This value is provisional: the mode bits further down overwrite it except when they are
        // 0x20, the Pactor case.
        const quint8 level = quint8(status.at(1));
        if (level <= 4)
            LinkSubmode = level;
    }
    if (status.size() >= 3) {
        // At lmPactor3 an index of 2 gives SpeedLevel 3 and the label "SL3 (600)". An index past
        // the row keeps the old label; only a submode without levels clears it.
        const int index = quint8(status.at(2));
        s.SpeedLevel = index + 1;
        QByteArray text;
        if (PTC2SpeedText(LinkSubmode.load(), index, text)) {
            s.SpeedText = text;
            s.SpeedLabel = "SL" + QByteArray::number(index + 1) + " (" + text + ')';
        } else if (PTC2MaxSpeedLevel(LinkSubmode.load()) == 0) {
            s.SpeedLabel.clear();
        }
    } else {
        s.SpeedLabel.clear();
    }
    if (status.size() >= 4) {
        const quint8 error = quint8(status.at(3));
        if (error != kStatusNoError) {
            // The byte is signed, so 0xF6 means -10. The first value after a link start is also
            // kept apart, until a connect or disconnect clears the flag. The no-value byte leaves
            // the last reading in place, while a status without this byte resets it.
            s.FrequencyError = qint8(error);
            if (!s.LinkStartErrorTaken) {
                s.LinkStartFrequencyError = s.FrequencyError;
                s.LinkStartErrorTaken = true;
            }
        }
    } else {
        s.FrequencyError = -1000;
    }

    const quint8 modeBits = byte1 & 0x70;
    switch (modeBits) {
    case 0x10:
        LinkSubmode = Mode.load() == dmSitor ? lmSitor : lmAmtor;
        break;
    case 0x20:
        // A one-byte status cannot tell the Pactor level, so level 1 is assumed unless level 1 or
        // 2 is already known.
        if (status.size() == 1 && LinkSubmode.load() != lmPactor1 && LinkSubmode.load() != lmPactor2)
            LinkSubmode = lmPactor1;
        break;
    case 0x30:
    case 0x40:
        LinkSubmode = lmUnproto;
        // The identification begun by HandleDisconnect is on the air now, so the disconnect is
        // sent behind it, once. The armed flag then lets the next idle status finish the link
        // through HandleDisconnect.
        if (s.IdSent) {
            if (HostModeActive.load())
                SendCommand(QByteArrayLiteral("D"));
            else
                SendData(QByteArray(1, '\x04'));
            s.IdSent = false;
            s.StatusDisconnectArmed = true;
        }
        break;
    default:
        LinkSubmode = lmNone;
        break;
    }
    // Signs of an active mode cancel a running deadline, so a short idle spell does not end the
    // link.
    if (modeBits >= 0x10 && modeBits <= 0x40)
        s.DisconnectDeadline = 0;
    if (LinkSubmode.load() == lmAmtor)
        PTSent = false;

    // Bit 0x08 decides first; without it the link state and ListenMode do. The idle case below
    // overrides the result with 4.
    if (byte1 & 0x08)
        DirectionCode = 1;
    else if (LinkState.load() != lsIdle)
        DirectionCode = 2;
    else
        DirectionCode = ListenMode ? 3 : 4;

    // The low three bits choose the code. For example, 0x2A has mode bits 0x20, bit 0x08 set and
    // low bits 2, giving direction 1 and code 3. 0xF7 has low bits 7 but neither 0x10 nor 0x20 as
    // mode bits, so its 8 survives the idle case.
    quint8 code = byte1 == 0xF7 ? 8 : 1;
    switch (byte1 & 7) {
    case 0: code = 6; break;
    case 1: code = 5; break;
    case 2: code = 3; break;
    case 3: code = 4; break;
    case 4: code = 7; break;
    case 5:
    case 6: code = 2; break;
    default: {  // 7: idle
        if (modeBits == 0x10 || modeBits == 0x20)
            code = 2;
        DirectionCode = 4;
        // This must come before the link state is read: it ends the link, and the check below then
        // sees it as down and sets no deadline.
        if (s.StatusDisconnectArmed)
            HandleDisconnect(PactorChannel);
        const quint8 state = LinkState.load();
        const bool linkUp = state == lsCallerId || state == lsConnected || state == lsDisconnecting ||
                            state == lsLinkId || state == lsUnproto;
        // An idle modem with a link still marked as up gets three poll intervals before
        // CheckDisconnectDeadline drops it. ConnectSent keeps out a call still being set up. A
        // deadline already running is not pushed back.
        if (linkUp && modeBits != 0x20 && !s.ConnectSent && s.DisconnectDeadline == 0) {
            s.DisconnectDeadline = now + 3 * PollInterval;
            WriteDebugLog(10, "fDiscTimeout set to " + FormatTimeStamp(true, false, s.DisconnectDeadline));
        }
        break;
    }
    }
    StatusCode = code;

    // A pending changeover waits until direction 1 is reported and the output queue is empty, so
    // that no queued data are left behind it.
    if (DirectionCode.load() == 1) {
        s.BreakInPending = false;
        if (s.ChangeoverPending && OutputDataQueue.Count() == 0) {
            QueueHostCommand(PactorChannel, QByteArrayLiteral("%O"));
            s.ChangeoverPending = false;
        }
    }
    if (LinkState.load() == lsNone)
        LinkState = lsIdle;
    LastActivityTime = now;
}

// --- Link texts -----------------------------------------------------------------------------------

void TPTC2Control::DecodeLinkText(int channel, const QByteArray& text)
{
    // The channel indexes Channels below, so a number out of range is logged and dropped here.
    if (channel < 0 || channel >= DecoderChannelCount) {
        WriteDebugLog(1, "PTC-II link text on bad channel " + QByteArray::number(channel) + ": " +
                             MakePrintable(text.left(40)));
        return;
    }
    TPTC2LinkStatus& s = LinkStatus;
    const bool pactor = channel == PactorChannel;
    // Only one position reply is taken for each expectation. A text of three characters or fewer
    // is discarded but still ends the expectation.
    if (text.startsWith('$') && PositionReplyExpected) {
        if (text.size() > 3)
            NMEAQueue.Add(TrimBlanks(text));
        PositionReplyExpected = false;
        return;
    }
    // This test must stay ahead of the one for "CONNECTED", because "DISCONNECTED" contains that
    // word as well.
    if (PTC2StatusHolds(text, "DISCONNECT") || PTC2StatusHolds(text, "AMTOR/PTC-II")) {
        HandleDisconnect(channel);
    } else if (PTC2StatusHolds(text, "MYCALL RECEIVED")) {
        if (pactor)
            Outgoing = false;
        else
            Channels[size_t(channel)].Outgoing = false;
    } else if (PTC2StatusHolds(text, "CONNECTED")) {
        const int to = PosNoCase(QByteArrayLiteral(" TO"), text);
        QByteArray call;
        // The position counts from 1, so to - 1 is the index of " TO" and 4 more skips it and the
        // blank after it. In "CONNECTED TO AB", to is 10 and the call starts at index 13.
        if (to > 0)
            call = FirstWord(TrimBlanks(text.mid(to - 1 + 4)));
        if (call.isEmpty())
            call = QByteArrayLiteral("???");
        if (pactor) {
            LinkState = lsConnected;
            LocalEcho = false;
            RemoteCall = call;
            const quint8 submode = LinkSubmode.load();
            if ((submode == lmPactor1 || submode == lmPactor2) && !HostModeActive.load())
                RequestStartHost();
            // Forgets the readings of the previous link, so the first error value that follows
            // becomes the link start value.
            s.FrequencyError = -1000;
            s.LinkStartFrequencyError = -1000;
            s.LinkStartErrorTaken = false;
            if (s.CWIDOffForConnect && PTC2StatusIsPactorMode(Mode.load()) && CWIDActive && CWIDEnabled)
                SendCWIdentification();
            s.CWIDOffForConnect = false;
            s.ConnectSent = false;
        } else {
            TDecoderChannel& entry = Channels[size_t(channel)];
            entry.LinkState = lsConnected;
            int port = -1;
            QByteArray bare;
            SplitPortCall(call, port, bare);
            // Without a port prefix RadioPort keeps its earlier value.
            if (port >= 0)
                entry.RadioPort = quint8(port);
            entry.RemoteCall = bare;
        }
    } else if (PTC2StatusHolds(text, "CALLING")) {
        if (pactor) {
            LinkState = lsConnecting;
            // While this is set, DecodeStatus starts no disconnect deadline, and a disconnect that
            // comes before "CONNECTED" counts as a failed call.
            s.ConnectSent = true;
            LocalEcho = false;
        } else {
            Channels[size_t(channel)].LinkState = lsConnecting;
            Channels[size_t(channel)].Outgoing = true;
        }
    } else if (PTC2StatusHolds(text, "STBY")) {
        HandleDisconnect(channel);
    } else {
        const int start = PosNoCase(QByteArrayLiteral("[CONNECT FRAME: "), text);
        // 16 is the length of "[CONNECT FRAME: ", and start counts from 1. A frame without its
        // closing bracket is ignored.
        const int end = start > 0 ? int(text.indexOf(']', start - 1 + 16)) : -1;
        if (end >= 0) {
            ConnectFrameText = "Connect Frame: " + TrimBlanks(text.mid(start - 1 + 16, end - (start - 1 + 16)));
            s.ConnectFrameShownTime = 0;
        }
    }
}

void TPTC2Control::FlushChannelData(int channel)
{
    // Stand-in for the command mapping's flush: queued data go, queued commands stay.
    if (channel == PactorChannel)
        OutputDataQueue.Clear();
    TThreadStringList* queue = ChannelSendQueue(channel);
    if (queue == nullptr)
        return;
    // The list stays locked until Unlock at the end, so no return may be added in between.
    TStringList& lines = queue->Lock();
    // Runs backwards so that a deletion does not shift entries not yet visited. A second byte of 0
    // marks a data frame; shorter entries are kept.
    for (int i = lines.Count() - 1; i >= 0; --i) {
        const QByteArray& frame = lines.Get(i);
        if (frame.size() >= 2 && frame.at(1) == 0x00)
            lines.Delete(i);
    }
    queue->Unlock();
}

// On the Pactor channel a disconnect can take two passes. The first may send an identification and
// leave the link in lsCallerId or lsLinkId; the pass after it, from the armed idle status or
// another disconnect text, goes to lsIdle. The other channels go idle at once.
void TPTC2Control::HandleDisconnect(int channel)
{
    TPTC2LinkStatus& s = LinkStatus;
    if (channel == PactorChannel) {
        const quint8 state = LinkState.load();
        // Data are not flushed in the two identification states, since what is queued then may be
        // the identification itself.
        if (state != lsCallerId && state != lsLinkId && state != lsIdle)
            FlushChannelData(channel);
        QueueReceived(PactorChannel, QByteArray(), rkProtocolData);
        const bool canIdentify = Version.Features.IdAfterDisconnect && HostModeActive.load();
        // Clears idText through the reference, so each text is sent only once. IdSent makes
        // DecodeStatus follow up with the disconnect.
        auto identify = [&](QByteArray& idText, quint8 newState) {
            if (!Version.Features.IdKeepsEcho)
                LocalEcho = true;
            if (ShowLinkMessages)
                QueueReceived(PactorChannel, "< " + idText + " > ", rkLinkMessage);
            SendData(AsciiLowerText(idText) + '\r');
            SendCommand(QByteArrayLiteral("U *1"));
            SendCommand(QByteArrayLiteral("U 1"));
            s.IdSent = true;
            LinkState = newState;
            idText.clear();
        };
        // A call that never connected still has ConnectSent set and sends the caller text. A link
        // that was up has it cleared by "CONNECTED" and sends the trailing text.
        if (canIdentify && s.ConnectSent && !CallerIdText.isEmpty()) {
            identify(CallerIdText, lsCallerId);
        } else if (canIdentify && (state == lsConnected || state == lsDisconnecting) && !TrailingIdText.isEmpty()) {
            identify(TrailingIdText, lsLinkId);
        } else {
            // Leaving host mode and the postponed disabling of connections happen only here, so
            // after an identification they wait for the second pass.
            LinkState = lsIdle;
            if (HostModeActive.load() && !PacketMode && !StayInHost)
                RequestLeaveHost();
            if (s.DisableConnectionsLater) {
                s.DisableConnectionsLater = false;
                SetConnectionsDisabled(true);
            }
            s.LinkStartErrorTaken = false;
            s.CWIDOffForConnect = false;
        }
        // Cleared on both paths. With ConnectSent off, the second pass cannot start another caller
        // identification.
        Outgoing = false;
        s.ConnectSent = false;
        DisconnectRequested = false;
        s.DisconnectDeadline = 0;
        s.StatusDisconnectArmed = false;
    } else if (channel >= 0 && channel < DecoderChannelCount) {
        TDecoderChannel& entry = Channels[size_t(channel)];
        if (entry.LinkState != lsIdle)
            FlushChannelData(channel);
        entry.LinkState = lsIdle;
        entry.Outgoing = false;
    }
    WriteDebugLog(10, "DISCONNECT message received");
}

// Ends a link whose modem stayed idle without a disconnect text, using the deadline set in
// DecodeStatus. It repeats the final idle steps of HandleDisconnect but sends no identification,
// flushes no data and queues no protocol entry, so a change to those steps belongs in both places.
void TPTC2Control::CheckDisconnectDeadline()
{
    TPTC2LinkStatus& s = LinkStatus;
    if (s.DisconnectDeadline == 0 || ProgramNow() <= s.DisconnectDeadline)
        return;
    LinkState = lsIdle;
    if (HostModeActive.load() && !PacketMode && !StayInHost)
        RequestLeaveHost();
    if (s.DisableConnectionsLater) {
        s.DisableConnectionsLater = false;
        SetConnectionsDisabled(true);
    }
    s.LinkStartErrorTaken = false;
    s.CWIDOffForConnect = false;
    Outgoing = false;
    s.ConnectSent = false;
    DisconnectRequested = false;
    s.DisconnectDeadline = 0;
    WriteDebugLog(10, "Disconnect timout");
}

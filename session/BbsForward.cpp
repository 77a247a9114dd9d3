/*
 * Exchanges mail with a BBS peer one text line at a time, as a small state machine driven by
 * HandleBbsLine. The caller waits for a prompt, offers its messages one by one, then sends "F>" to
 * let the peer send; the other side starts with a prompt and sends its own mail when it gets "F>".
 * An offer is a send line, answered by OK or NO, and the text after OK ends with "/EX". The
 * message on offer stays first in the engine's send list until the peer's next prompt confirms it,
 * so a link lost earlier leaves it there to be reposted.
 */
#include "BbsForward.h"

#include "Callsigns.h"
#include "ContactRecord.h"
#include "DebugLog.h"
#include "FbbExchange.h"
#include "MessageConversion.h"
#include "MessageUtils.h"
#include "MsgList.h"
#include "RadioForms.h"
#include "SendList.h"
#include "StationSide.h"
#include "SystemsEntry.h"
#include "TextUtils.h"

namespace {

// Without a BuildIdentLine callback the result is empty and the tail is dropped with it, so
// callers can't count on their line end or " SK" being sent.
QByteArray IdentLine(TSessionEngine& engine, const QByteArray& tail)
{
    return engine.Opening.BuildIdentLine ? engine.Opening.BuildIdentLine(tail) : QByteArray();
}

} // namespace

TBbsForward* BbsForwardOf(TSessionEngine& engine)
{
    return engine.FindLayer<TBbsForward>();
}

// False means the engine has no BBS layer, and then nothing has been sent or changed.
bool StartBbsSession(TSessionEngine& engine, bool caller)
{
    TBbsForward* layer = BbsForwardOf(engine);
    if (!layer)
        return false;
    layer->StartBbsSession(engine, caller);
    return true;
}

bool SendBbsPrompt(TSessionEngine& engine)
{
    TBbsForward* layer = BbsForwardOf(engine);
    if (!layer)
        return false;
    layer->SendBbsPrompt(engine);
    return true;
}

// Drops a half-received message without storing it and reposts nothing; EndBbsSession is the path
// that does both.
void TBbsForward::Reset(TSessionEngine&)
{
    State = Ended;
    Caller = false;
    MessageSent = false;
    ProposalsAnswered = 0;
    ReceiveEntry.reset();
}

// False leaves the line unhandled, which is the case for every session kind but BBS.
bool TBbsForward::SessionLine(TSessionEngine& engine, const QByteArray& line)
{
    if (engine.SessionKind != kSessionBbs)
        return false;
    HandleBbsLine(engine, line);
    return true;
}

void TBbsForward::EndSession(TSessionEngine& engine, int kind)
{
    if (kind == kSessionBbs)
        EndBbsSession(engine);
}

// SessionKind must be set here, as SessionLine turns lines away until it is kSessionBbs. The
// caller sends nothing yet, because the peer's prompt comes first.
void TBbsForward::StartBbsSession(TSessionEngine& engine, bool caller)
{
    engine.SessionRunning = true;
    engine.SessionKind = kSessionBbs;
    MessageSent = false;
    Caller = caller;
    if (caller)
        State = WaitPrompt;
    else
        SendBbsPrompt(engine);
}

// Both forms end in '>', which is what a peer in WaitPrompt looks for. The prompt also tells the
// peer that its last text was stored, so it may go out only after FinishReceivedMessage has
// succeeded.
void TBbsForward::SendBbsPrompt(TSessionEngine& engine)
{
    const TContactLog& contact = engine.Contact();
    if (Caller)
        engine.SendText(QByteArrayLiteral("F>\r\n"), false);
    else
        engine.SendText(StripCallsignSsid(contact.RemoteCall) + " de " + contact.MyCall + ">\r\n", false);
    engine.ChangeoverRequested = true;
    State = WaitCommand;
}

// Run before acting on a prompt or command. An OwnChallenge still set at that point ends the
// session. So does a system that demands a password check when the peer sent no challenge and none
// was answered; a contact without a system record makes no such demand. On false the state is
// Ended and the caller must return at once.
bool TBbsForward::PasswordGate(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    if (!contact.OwnChallenge.isEmpty()) {
        engine.SendText("; Error- Incorrect password!\r\n" + IdentLine(engine, QByteArrayLiteral(" SK\r\n")), false);
        Fail(engine, QByteArrayLiteral("Error- Incorrect password"));
        return false;
    }
    const bool mustCheck = contact.System != nullptr && contact.System->MustCheckPassword;
    if (contact.PeerChallenge.isEmpty() && !contact.ChallengeAnswered && mustCheck) {
        engine.SendText("; Error: Password not checked!\r" + IdentLine(engine, QByteArrayLiteral(" SK\r")), false);
        Fail(engine, QByteArrayLiteral("Error- Password not checked"));
        return false;
    }
    return true;
}

void TBbsForward::Fail(TSessionEngine& engine, const QByteArray& reason)
{
    engine.Contact().DisconnectStatus = reason;
    engine.DisconnectRequested = true;
    State = Ended;
}

// Our current message reached the peer (or the peer had it already).
void TBbsForward::Delivered(TSessionEngine& engine, const QByteArray& note)
{
    TSendMessageEntry* entry = engine.SendList ? engine.SendList->Items(0) : nullptr;
    if (!entry)
        return;
    TContactLog& contact = engine.Contact();
    // The entry has to be confirmed before DeleteAt takes it off the list; after that the pointer
    // must not be used, and index 0 is the next message. Declined messages come through here too
    // and also count in TxMessages.
    ConfirmDelivered(*entry, note, FbbRouteSource(contact));
    contact.TxMessages += 1;
    engine.SendList->DeleteAt(0);
}

void TBbsForward::HandleBbsLine(TSessionEngine& engine, const QByteArray& received)
{
    // A line arriving in Ended starts the exchange over, and the same line is then handled in the
    // new state.
    if (State == Ended) {
        if (Caller)
            State = WaitPrompt;
        else
            SendBbsPrompt(engine);
    }
    TContactLog& contact = engine.Contact();
    // Lines starting with ';' are remarks and never reach the states below, so a password response
    // can arrive ahead of the prompt or command that runs the gate. Inside a message text such a
    // line is ordinary content and is kept.
    if (State != MessageText && received.startsWith(';')) {
        if (received.contains("(bv|") && engine.Opening.ParseCapabilityLine)
            engine.Opening.ParseCapabilityLine(received);
        if (received.startsWith(";PR:") && !contact.OwnChallenge.isEmpty() && engine.Opening.CheckPasswordResponse)
            engine.Opening.CheckPasswordResponse(received);
        return;
    }
    const QByteArray line = TrimBlanks(received);
    // Other programs may write their commands and answers in lower case.
    const char first = line.isEmpty() ? '\0' : AsciiUpperText(line.left(1)).at(0);
    switch (State) {
    case WaitPrompt:
        // Greeting lines without a closing '>' are skipped before the gate, so they can't fail it.
        if (!line.endsWith('>') || !PasswordGate(engine))
            return;
        // Confirmation has to come before NextBbsMessage, which offers whatever is at index 0 and
        // would otherwise offer the same message again.
        if (MessageSent)
            Delivered(engine, QByteArray());
        MessageSent = false;
        NextBbsMessage(engine);
        return;
    case WaitAnswer: {
        // A blank line (a peer ending its lines CR CR LF) is no answer, nor is a prompt: the
        // peer's prompt after its "NO" comes when our next send command is already out.
        if (line.isEmpty() || line.endsWith('>'))
            return;
        TSendMessageEntry* entry = engine.SendList ? engine.SendList->Items(0) : nullptr;
        // Only the first letter counts, so "OK" and "ok, go ahead" both match. With no entry on
        // the list, either answer is treated as improper.
        if (first == 'O' && entry) {
            if (!entry->FileName.isEmpty())
                SharedMsgList.SetField(MsgListVia, entry->FileName, StripCallsignSsid(contact.RemoteCall));
            SendBbsMessageText(engine, *entry);
            engine.ChangeoverRequested = true;
            // The confirming prompt reaches the caller in WaitPrompt, but reaches the other side
            // as "F>" in WaitCommand. MessageSent carries the open confirmation across to either
            // one.
            State = Caller ? WaitPrompt : WaitCommand;
            MessageSent = true;
        } else if (first == 'N' && entry) {
            Delivered(engine, QByteArrayLiteral("declined"));
            NextBbsMessage(engine);
        } else {
            engine.SendText("; Error - \"" + line + "\" is not a proper reply!\r\n", false);
            Fail(engine, QByteArrayLiteral("Error- improper BBS reply"));
        }
        return;
    }
    case WaitCommand:
        if (!PasswordGate(engine))
            return;
        if (first == 'S') {
            ReceiveEntry = std::make_unique<TSendMessageEntry>();
            ReceiveEntry->Contact = &contact;
            ReceiveEntry->SendLine = line;
            ReceiveEntry->Mid = GetSendLineBid(line);
            // The send line is the message's first line: it gives the recipient, sender and type.
            if (StartReceivedMessage(*ReceiveEntry, line, true)) {
                // The 2 stands for the CR LF taken off the line: a send line of 30 characters
                // counts as 32 bytes.
                ReceiveEntry->ReceivedBytes = int(line.size()) + 2;
                engine.SendText(QByteArrayLiteral("OK\r\n"), false);
                engine.ChangeoverRequested = true;
                State = MessageText;
            } else {
                ReceiveEntry.reset();
                // The refusal and the new prompt go out together. A peer that has already offered
                // its next message on the "NO" skips this "F>" while waiting for an answer.
                engine.SendText(QByteArrayLiteral("NO Duplicate MID\r\nF>\r\n"), false);
                engine.ChangeoverRequested = true;
                State = WaitCommand;
            }
        } else if (line == "F>" && !Caller) {
            // Only the side that was called sends its mail on "F>"; for a caller this line does
            // nothing.
            if (MessageSent)
                Delivered(engine, QByteArray());
            MessageSent = false;
            NextBbsMessage(engine);
        }
        return;
    case MessageText:
        if (!ReceiveEntry) {
            SendBbsPrompt(engine);
            return;
        }
        // Message text keeps its blanks; only commands are trimmed.
        if (!received.contains('\x1A') && !TextEquals(line, "/EX")) {
            AddReceivedLine(received, *ReceiveEntry);
            engine.UpdateRxProgress(0, int(received.size()) + 2);
            return;
        }
        if (!FinishReceivedMessage(*ReceiveEntry, QByteArrayLiteral("Complete"))) {
            // No prompt: the peer keeps the message and sends it again next time.
            ReceiveEntry.reset();
            engine.SendText(QByteArrayLiteral("*** Error: message could not be stored\r\n"), false);
            engine.Contact().DisconnectStatus =
                QByteArrayLiteral("BBS Error: received message could not be stored (disk full or folder not writable)");
            engine.ShowTextLine(engine.Contact().DisconnectStatus);
            engine.DisconnectRequested = true;
            return;
        }
        ReceiveEntry.reset();
        ProposalsAnswered += 1;
        SendBbsPrompt(engine);
        return;
    default:
        return;
    }
}

// With nothing left to offer, the caller hands over with "F>", while the called side, whose turn
// comes last, ends the link.
void TBbsForward::NextBbsMessage(TSessionEngine& engine)
{
    if (SendBbsSendCommand(engine)) {
        State = WaitAnswer;
        return;
    }
    if (Caller)
        SendBbsPrompt(engine);
    else
        SendDisconnectLine(engine, QByteArrayLiteral("BBS slave-mode disconnect"));
}

bool TBbsForward::SendBbsSendCommand(TSessionEngine& engine)
{
    // The list is built only when there is none. One that has been worked down to empty is not
    // refilled here, which lets the session come to its end.
    if (!engine.SendList)
        RefillSendList(engine.SendList, &engine.Contact());
    TSendMessageEntry* entry = engine.SendList->Items(0);
    if (!entry)
        return false;
    engine.SendText(IdentLine(engine, QByteArrayLiteral("\r\n")) + entry->SendLine + "\r\n", false);
    engine.ChangeoverRequested = true;
    // On a message being sent, this field counts outgoing bytes: a send line of 40 characters and
    // a text of 500 give 540. The ident line and the CR LF after the send line are left out.
    entry->ReceivedBytes = int(entry->SendLine.size());
    entry->StartTime = ProgramNow();
    return true;
}

void TBbsForward::SendBbsMessageText(TSessionEngine& engine, TSendMessageEntry& entry)
{
    // Wrapping works on a copy, so the entry keeps its own lines if it has to be sent again.
    QByteArrayList lines = entry.Lines;
    const QByteArray text = WrapBbsMessageText(lines, engine.MessageLineWidth, 2) + "/EX\r\n";
    engine.SendText(text, false);
    entry.ReceivedBytes += int(text.size());
}

void TBbsForward::EndBbsSession(TSessionEngine& engine)
{
    // A partly received message that already has a file is closed with a note and the status "Link
    // Lost" rather than thrown away. This must come before the reset below, which discards the
    // entry.
    if (ReceiveEntry && !ReceiveEntry->FileName.isEmpty()) {
        AddReceivedLine(QByteArray(), *ReceiveEntry);
        AddReceivedLine("[Link to " + engine.Contact().RemoteCall + " lost while downloading]", *ReceiveEntry);
        FinishReceivedMessage(*ReceiveEntry, QByteArrayLiteral("Link Lost"));
    }
    ReceiveEntry.reset();
    // Entries still on the list go back here, including one whose text went out but was never
    // confirmed by a prompt.
    RepostUnsent(engine);
    MessageSent = false;
    TTransferProgress& progress = engine.Progress();
    progress.RxPosition = 0;
    progress.TxPosition = 0;
    progress.RxStatus.clear();
    progress.TxStatus.clear();
    engine.SessionKind = kSessionNone;
    State = Ended;
}

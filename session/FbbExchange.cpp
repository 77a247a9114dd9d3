/*
 * Runs an FBB session as turns in which one side proposes up to five messages, the other answers,
 * and the accepted ones follow. Received lines reach HandleFbbLine, which acts on State; in binary
 * transfers HandleReceivedBinary first cuts the stream into pieces and passes them the same way.
 * Our batch stays in BatchList until the peer's next command proves it arrived; ConfirmBatch then
 * queues it and ConfirmDelivery does the slower routing once something has been sent. Accepted
 * incoming messages are fetched one after another through ReceiveIndex. EndFbbSession keeps
 * partial downloads and posts unsent messages again, and must run before the lists are dropped.
 */
#include "FbbExchange.h"

#include "B2Message.h"
#include "Callsigns.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "HeaderDecode.h"
#include "IncomingDecisions.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageConversion.h"
#include "MessageOps.h"
#include "MessageUtils.h"
#include "MsgList.h"
#include "Proposals.h"
#include "RunState.h"
#include "SendList.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"
#include "IniFile2.h"
#include "TextUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

const QByteArray kBreak(1, kLineBreakMark);
// Our "FF" is out: a link that drops now ends the session as the peer may end it.
const QByteArray kFfSentStatus("FF Sent (may disconnect)");
constexpr int kBatchSize = 5;
// Peers propose five messages a block; far more is no block at all and would only fill memory.
constexpr int kMaxReceivedProposals = 100;

bool Route(TMail& message, const QByteArray& source, const QByteArray& event)
{
    // With no route function set in the store seams nothing happens and the result is false.
    if (const auto& route = StoreSeams().RouteMessage)
        return route(message, source, event);
    return false;
}

bool IsProposalWord(const QByteArray& word)
{
    return word == "FA" || word == "FB" || word == "FC";
}

// Characters for received bytes at the ratio of the proposal's sizes, which the peer states: at
// most the largest int.
int FbbCharsFor(double bytes, double ratio)
{
    // The clamp works on the double before the cast, since converting a double beyond the int
    // range is undefined. 100 bytes at a ratio of 2.5 count as 250 characters.
    return int(std::clamp(std::round(bytes * ratio), 0.0, double(INT_MAX)));
}

// The most a peer may send for a message it proposed: twice the proposed size and 64 KB. A peer
// never sends much more; far more would only fill memory.
qint64 FbbAllowedReceiveBytes(const TSendMessageEntry& entry)
{
    // The sum is made in 64 bits, so doubling a size near INT_MAX does not overflow. A message
    // proposed with 10000 characters in 4000 bytes may bring 2 * 10000 + 65536 = 85536 bytes.
    return 2 * qMax<qint64>(qMax(entry.Size, entry.CompressedSize), 0) + 65536;
}

// The first number after the text, and the next two (0 when missing).
void ReadQtc(const QByteArray& line, int& messages, int& chars, int& bytes)
{
    const qsizetype at = line.indexOf("QTC:");
    QList<int> numbers;
    QByteArray digits;
    // The line must contain "QTC:", which PreCheck tests first. The loop runs one step past the
    // end and sees a blank there, so a number that closes the line is still taken: "QTC: 3 4500
    // 2100" gives 3, 4500 and 2100.
    for (qsizetype i = at + 4; i <= line.size() && numbers.size() < 3; ++i) {
        const char c = i < line.size() ? line.at(i) : ' ';
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (!digits.isEmpty()) {
            // Nine digits fit an int whatever they are; further digits of a longer number are
            // dropped.
            numbers += digits.left(9).toInt();
            digits.clear();
        }
    }
    messages = numbers.value(0);
    chars = numbers.value(1);
    bytes = numbers.value(2);
}

bool PriorityIsHigh(const TSendMessageEntry& entry)
{
    if (!entry.Mail)
        return false;
    QByteArray priority = entry.Mail->GetHeader("X-Priority");
    if (priority.isEmpty())
        priority = entry.Mail->GetHeader("Priority");
    bool ok = false;
    const int value = TrimBlanks(priority).toInt(&ok);
    return (ok && value > 3) || PosNoCase("High", priority) > 0;
}

} // namespace

// --- Helpers shared with plain BBS forwarding ---------------------------------------------------------

QByteArray FbbRouteSource(const TContactLog& contact)
{
    return contact.SystemName + '.' + contact.LinkKind + '.' + StripCallsignSsid(contact.RemoteCall);
}

void AddDeliveredHeader(TMail& message, const QByteArray& mid, const QByteArray& note, const TContactLog& contact)
{
    // Server mode writes the line under a default name; otherwise one is written only if the
    // system's settings name a header. A blank name means no line at all.
    const QByteArray fallback = ServerMode ? QByteArrayLiteral("X-Delivered") : QByteArray();
    QByteArray name = fallback;
    if (contact.System != nullptr && contact.System->SystemIni)
        name = contact.System->SystemIni->ReadString("Gateway", "X-Delivered header", fallback);
    name = TrimBlanks(name);
    if (name.isEmpty())
        return;
    QByteArray line = name + ": to " + contact.RemoteCall + " (" + contact.RemoteSID + ") by " + contact.MyCall;
    if (contact.Channel > 0)
        line += '-' + QByteArray::number(contact.Channel);
    line += " with " + contact.LinkMode + '/' + contact.ProtocolName + '/' + contact.Frequency + " id " + mid;
    const QByteArray xTo = message.GetHeader("X-To");
    if (!xTo.isEmpty())
        line += " for " + xTo;
    if (!note.isEmpty())
        line += " (" + note + ')';
    line += "; " + MailDateNow();
    // The newest delivery goes on top of the header, above lines of earlier stations.
    message.Header.insert(0, line);
}

void ConfirmDelivered(TSendMessageEntry& entry, const QByteArray& note, const QByteArray& source)
{
    if (!entry.Mail || entry.Contact == nullptr)
        return;
    FlagSending(entry);
    TMail& mail = *entry.Mail;
    const TMail::TReloadHold hold(&mail);
    mail.SetHeader("X-Date", QByteArray());
    mail.SetHeader("X-Via", QByteArray());
    // A message with no sender in either header gets our callsign, so that the stored copy names
    // one.
    if (mail.GetHeader("X-From").isEmpty() && mail.GetHeader("From").isEmpty())
        mail.SetHeader("X-From", entry.Contact->MyCall);
    // The delivery line has to be in the header before the message is routed as "Sent", or the
    // routed message would lack it.
    AddDeliveredHeader(mail, entry.Mid, note, *entry.Contact);
    Route(mail, source, "Sent");
}

void RepostUnsent(TSessionEngine& engine)
{
    const TContactLog& contact = engine.Contact();
    const QByteArray source = contact.SystemName + '.' + contact.LinkKind;
    // Two sources are joined: files the peer deferred and whatever is in the send list. A file may
    // appear in both.
    QByteArrayList files = engine.DeferredList;
    if (engine.SendList) {
        for (int i = 0; i < engine.SendList->Count(); ++i)
            files += engine.SendList->Items(i)->FileName;
    }
    for (const QByteArray& file : std::as_const(files)) {
        if (file.isEmpty())
            continue;
        // Only messages still flagged "Sending" go back to posted; one already routed as sent or
        // failed keeps its new status. Delivered messages must therefore be confirmed before this
        // runs, or they would be posted and sent a second time.
        if (TextEquals(SharedMsgList.GetField(MsgListStatus, file), "Sending")) {
            if (const auto& route = StoreSeams().RouteMessageFile)
                route(file, source, "Flag:Posted");
        }
        // Released whether or not it was posted again, because the session is done with each of
        // these files.
        ReleaseMailFile(file);
    }
}

TFbbExchange* FbbExchangeOf(TSessionEngine& engine)
{
    return engine.FindLayer<TFbbExchange>();
}

bool StartFbbSession(TSessionEngine& engine)
{
    TFbbExchange* layer = FbbExchangeOf(engine);
    if (!layer)
        return false;
    layer->StartFbbSession(engine);
    return true;
}

// --- Layer --------------------------------------------------------------------------------------------

void TFbbExchange::Reset(TSessionEngine& engine)
{
    // Runs first, because the delivered messages still waiting are looked up in the engine's send
    // list. It also empties the waiting list, so nothing carries over into the next connection.
    ConfirmDelivery(engine);
    State = TFbbState::Ended;
    LevelOffset = 0;
    ProposalsAnswered = 0;
    ReceiveIndex = -1;
    SendListCount = 0;
    BytesReceived = 0;
    Cutter.Clear();
    noticeSent_ = false;
    postingsSeen_ = 0;
}

bool TFbbExchange::SessionLine(TSessionEngine& engine, const QByteArray& line)
{
    // False tells the engine that the line was not taken; EndFbbSession clears SessionKind, so
    // lines after the end are turned away here.
    if (engine.SessionKind != kSessionFbb)
        return false;
    HandleFbbLine(engine, line);
    return true;
}

bool TFbbExchange::BinaryData(TSessionEngine& engine, const QByteArray& data)
{
    if (engine.SessionKind != kSessionFbb)
        return false;
    HandleReceivedBinary(engine, data);
    return true;
}

void TFbbExchange::EndSession(TSessionEngine& engine, int kind)
{
    if (kind == kSessionFbb)
        EndFbbSession(engine);
}

int TFbbExchange::Level(const TSessionEngine& engine) const
{
    return engine.Contact().Level;
}

QByteArray TFbbExchange::IdentLine(TSessionEngine& engine, const QByteArray& tail) const
{
    return engine.Opening.BuildIdentLine ? engine.Opening.BuildIdentLine(tail) : QByteArray();
}

void TFbbExchange::StartFbbSession(TSessionEngine& engine)
{
    engine.SessionKind = kSessionFbb;
    engine.BatchList.clear();
    engine.ReceiveList = std::make_unique<TSendMessageList>();
    engine.DeferredList.clear();
    Cutter.Clear();
    engine.BinaryDownloadActive = false;
    engine.BinaryReceive = false;
    engine.SessionRunning = true;
    // The decoders take the level relative to B0: B0 gives 0, B1 gives 1, B2 gives 2. FBB ASCII
    // gives -1, but its messages come as text and never reach them.
    LevelOffset = engine.Contact().Level - 2;
    ReceiveIndex = -1;
    // The caller has the first turn and proposes at once; the answering side waits for the peer's
    // proposals or "FF".
    if (engine.Contact().IsCaller) {
        SendProposals(engine, false);
    } else {
        State = TFbbState::Proposals;
    }
}

// Asks for the disconnect and stops the state machine, but leaves the lists alone. Partial
// downloads and unsent messages are settled by EndFbbSession, which runs separately.
void TFbbExchange::AbortSession(TSessionEngine& engine, const QByteArray& reason)
{
    const QByteArray ident = IdentLine(engine, QByteArrayLiteral(" SK\r"));
    if (!ident.isEmpty())
        engine.SendText(ident, false);
    engine.Contact().DisconnectStatus = reason;
    engine.DisconnectRequested = true;
    State = TFbbState::Ended;
    engine.ShowTextLine(reason);
}

void TFbbExchange::SetTxTotals(TSessionEngine& engine)
{
    TTransferProgress& progress = engine.Progress();
    int chars = 0, bytes = 0;
    for (int i = 0; engine.SendList && i < engine.SendList->Count(); ++i) {
        chars += engine.SendList->Items(i)->Size;
        bytes += engine.SendList->Items(i)->CompressedSize;
    }
    // Progress counts characters in FBB ASCII and compressed bytes at the binary levels. The total
    // not in use is set to 0.
    if (Level(engine) < kLevelB0) {
        progress.TxCharsTotal = chars;
        progress.TxBytesTotal = 0;
    } else {
        progress.TxBytesTotal = bytes;
        progress.TxCharsTotal = 0;
    }
    // Remembered so that SendProposals can tell whether a new search added messages and the totals
    // need counting again.
    SendListCount = engine.SendList ? engine.SendList->Count() : 0;
}

// True means proposals went out and their answers are awaited. False means the turn was passed on
// with "FF" or, with final set, the session was closed with "FQ". final is set when the peer has
// just said it has nothing left.
bool TFbbExchange::SendProposals(TSessionEngine& engine, bool final)
{
    TContactLog& contact = engine.Contact();
    // The password response goes ahead of our proposals, so that the peer has it before it must
    // decide on them.
    if (!contact.PeerChallenge.isEmpty() && engine.Opening.PasswordResponseLine)
        engine.SendText(engine.Opening.PasswordResponseLine(), false);
    if (!engine.SendList) {
        // The count is taken before the search: a message posted while the folders are being read
        // changes it afterwards and so causes another search, where a later reading would hide it.
        postingsSeen_ = MsgListPostingCount();
        engine.SendList = std::make_unique<TSendMessageList>();
        // Messages are not flagged as being sent while the list is filled; HandleAnswers flags a
        // batch once the peer has answered it.
        engine.SendList->DeferSendingFlags = true;
        RefillSendList(engine.SendList, &contact);
        SetTxTotals(engine);
    }
    engine.BatchList.clear();
    // Messages posted for the peer during the session join the list; the folders are searched
    // again only when something may have been posted since the last search.
    if (engine.RefreshSendList && engine.SendList->Count() < kBatchSize && MsgListPostingCount() != postingsSeen_) {
        postingsSeen_ = MsgListPostingCount();
        engine.SendList->Fill(&contact);
        if (engine.SendList->Count() != SendListCount)
            SetTxTotals(engine);
    }

    // With ReceiveFirst, only priority messages are offered until the peer has proposed as many as
    // it announced: with 3 announced and 1 answered the others wait. When final is set the limit
    // falls, since this is the last chance to offer them.
    const bool priorityOnly = contact.ReceiveFirst && !final &&
                              ProposalsAnswered < engine.Progress().AnnouncedMessages;
    QByteArray batch;
    QByteArrayList proposals;
    for (int i = 0; i < engine.SendList->Count() && engine.BatchList.size() < kBatchSize; ++i) {
        TSendMessageEntry* entry = engine.SendList->Items(i);
        // Marked entries were in an earlier batch of this session, whatever the answer was, and
        // are not offered twice.
        if (entry->Marked || entry->Proposal.isEmpty())
            continue;
        if (priorityOnly && !PriorityIsHigh(*entry))
            continue;
        // Zero stands for "no answer yet" and is no accept code, so ConfirmBatch cannot count the
        // entry as delivered before an answer comes.
        entry->Answer = 0;
        engine.BatchList += entry->Mid;
        proposals += entry->Proposal;
        batch += entry->Proposal + '\r';
    }
    if (!proposals.isEmpty()) {
        // The end line is computed over exactly these proposals in this order; the peer checks it
        // against the lines it got.
        engine.SendText(IdentLine(engine, QByteArrayLiteral("\r")) + batch + MakeBatchEndLine(proposals) + '\r', false);
        State = TFbbState::Answers;
        return true;
    }
    if (final) {
        engine.SendText(QByteArrayLiteral("FQ\r"), false);
        // The lists are settled before AbortSession, which sets the final status and asks for the
        // disconnect.
        EndFbbSession(engine);
        AbortSession(engine, QByteArrayLiteral("FBB disconnect sent"));
        contact.DisconnectTime = ProgramNow();
        return false;
    }
    engine.SendText(IdentLine(engine, QByteArrayLiteral("\r")) + "FF\r", false);
    // The line is out, so the disk work for delivered messages can run while the peer prepares its
    // answer.
    ConfirmDelivery(engine);
    State = TFbbState::Proposals;
    engine.ReceiveList = std::make_unique<TSendMessageList>();
    contact.DisconnectStatus = kFfSentStatus;
    return false;
}

// --- Received lines -------------------------------------------------------------------------------------

bool TFbbExchange::PreCheck(TSessionEngine& engine, const QByteArray& line)
{
    // The comparison relies on the order of the states in the enum: the message states must stay
    // together between AsciiText and BinaryBlock. Inside a message a blank line or one starting
    // with ';' is content and must not be swallowed here.
    const bool inMessage = State >= TFbbState::AsciiText && State <= TFbbState::BinaryBlock;
    // A blank line carries nothing: peers that end their lines CR CR LF, or put a blank line
    // after their prompt, send one between their commands.
    if (!inMessage && TrimBlanks(line).isEmpty())
        return true;
    if (inMessage || !(line.startsWith(';') || line.startsWith("**")))
        return false;
    // A network server's error line ("*** ...") before it drops the link: the session did not end
    // as our "FF" lets the peer end it.
    if (line.startsWith("***") && engine.Contact().DisconnectStatus == kFfSentStatus)
        engine.Contact().DisconnectStatus.clear();
    if (line.contains("(bv|") && engine.Opening.ParseCapabilityLine)
        engine.Opening.ParseCapabilityLine(line);
    // Looked at only while our challenge is open; after a good login a further response line is
    // passed over.
    if (line.startsWith(";PR:") && !engine.Contact().OwnChallenge.isEmpty() && engine.Opening.CheckPasswordResponse)
        engine.Opening.CheckPasswordResponse(line);
    if (line.contains("QTC:")) {
        TTransferProgress& progress = engine.Progress();
        int messages = 0, chars = 0, bytes = 0;
        ReadQtc(line, messages, chars, bytes);
        progress.AnnouncedMessages = messages;
        progress.AnnouncedChars = chars;
        // FBB ASCII has no compressed size, so a byte total there would never be reached.
        progress.AnnouncedBytes = Level(engine) >= kLevelB0 ? bytes : 0;
        // A total announced by the peer replaces one that HandleBatchEnd worked out from the
        // batches.
        progress.BytesFromBatch = false;
        engine.UpdateRxProgress(0, 0);
    }
    // Comment and "**" lines end here even when nothing in them was recognised, so they never
    // count as a bad command.
    return true;
}

void TFbbExchange::HandleFbbLine(TSessionEngine& engine, const QByteArray& line)
{
    if (State >= TFbbState::BinaryStart) {
        // A blank line behind "F>" in the same piece is the rest of its line end (CR CR LF).
        if (!line.isEmpty())
            HandleBinaryPiece(engine, line);
        return;
    }
    if (PreCheck(engine, line))
        return;
    switch (State) {
    case TFbbState::Answers: HandleAnswers(engine, line); break;
    case TFbbState::Proposals: HandleProposalState(engine, line); break;
    case TFbbState::AsciiText: HandleAsciiText(engine, line); break;
    default:
        WriteDebugLog(3, engine.WindowName + ": FBB line after the session ended: " + MakePrintable(line, 40));
        break;
    }
}

// Called whenever the peer answers, ends a batch or passes the turn. False means the session has
// already been aborted, so the caller must return at once without sending more.
bool TFbbExchange::PasswordGate(TSessionEngine& engine, const QByteArray& incorrectReason)
{
    TContactLog& contact = engine.Contact();
    // A response that matched would have cleared our challenge, so one still set here means that
    // none came or it was wrong.
    if (!contact.OwnChallenge.isEmpty()) {
        engine.SendText(QByteArrayLiteral("*** Error: Incorrect password!\r"), false);
        AbortSession(engine, incorrectReason);
        return false;
    }
    const bool mustCheck = contact.System != nullptr && contact.System->MustCheckPassword;
    // Some systems demand that the peer checks our password. If it never sent a challenge, neither
    // a waiting nor an answered one, the session is refused.
    if (contact.PeerChallenge.isEmpty() && !contact.ChallengeAnswered && mustCheck) {
        engine.SendText(QByteArrayLiteral("*** Error: Password not checked!\r"), false);
        AbortSession(engine, QByteArrayLiteral("Error: password not checked"));
        return false;
    }
    return true;
}

void TFbbExchange::SendNoticeOnce(TSessionEngine& engine)
{
    const TContactLog& contact = engine.Contact();
    // The notice waits while a challenge of the peer is still unanswered, and goes out once per
    // connection. It is sent as a ';' line, which an FBB peer reads as a comment.
    if (noticeSent_ || !contact.PeerChallenge.isEmpty() || !contact.PasswordMismatch || contact.UserNotice.isEmpty())
        return;
    noticeSent_ = true;
    engine.SendText("; NOTICE: " + contact.UserNotice + '\r', false);
}

void TFbbExchange::HandleAnswers(TSessionEngine& engine, const QByteArray& line)
{
    if (!PasswordGate(engine, QByteArrayLiteral("Error: incorrect password")))
        return;
    std::vector<TFsAnswer> answers;
    // The number of proposals is passed along so that the answers can be matched to them: the n-th
    // code belongs to the n-th MID of BatchList.
    switch (ParseFsAnswers(line, int(engine.BatchList.size()), answers)) {
    case TFsParseResult::NotFs:
        // An "FF" while answers are due is passed over and the wait goes on; any other line that
        // is no "FS" ends the session.
        if (TextEquals(line.left(2), "FF"))
            return;
        engine.BreakInRequested = true;
        engine.SendText(QByteArrayLiteral("*** Error: FS reply not found\r"), false);
        AbortSession(engine, QByteArrayLiteral("FBB Error: no FS"));
        return;
    case TFsParseResult::UnknownCode:
        engine.BreakInRequested = true;
        engine.SendText(QByteArrayLiteral("*** Error: Unknown reply code\r"), false);
        AbortSession(engine, QByteArrayLiteral("FBB Error: unknown reply"));
        return;
    case TFsParseResult::Ok:
        break;
    }
    if (std::any_of(answers.begin(), answers.end(), [](const TFsAnswer& a) { return IsAcceptAnswer(a.Code); }))
        engine.BreakInRequested = true;

    TContactLog& contact = engine.Contact();
    const QByteArray source = FbbRouteSource(contact);
    // After "FS +-=" for three messages the first is sent now, the second is stored as delivered
    // with the note "declined", and the third is left for another session.
    for (int i = 0; i < engine.BatchList.size() && i < int(answers.size()); ++i) {
        TSendMessageEntry* entry = engine.SendList ? engine.SendList->FindByMid(engine.BatchList.at(i)) : nullptr;
        if (!entry)
            continue;
        const TFsAnswer& answer = answers[size_t(i)];
        // Kept in the entry because ConfirmBatch later uses it to pick out the accepted messages.
        entry->Answer = answer.Code;
        switch (answer.Code) {
        case '!':
        case '+':
        case 'H':
        case 'Y':
            if (answer.Code == '!')
                entry->Offset = int(std::clamp<qint64>(answer.Offset, 0, qMax(entry->CompressedSize, 0)));
            // A send that failed took the link down: nothing more goes into it.
            if (engine.DisconnectRequested)
                break;
            engine.Progress().TxProgressOn = true;
            if (!SendMessageBody(engine, *entry))
                WriteDebugLog(1, engine.WindowName + ": FBB message could not be sent: " + entry->Mid);
            break;
        case '-':
        case 'N':
            // The peer does not want the message, so it is settled as sent, with the reason in its
            // delivery line, and is not offered again in later sessions.
            ConfirmDelivered(*entry, QByteArrayLiteral("declined"), source);
            contact.TxMessages += 1;
            // The full size is added although nothing was sent, since it is part of the total and
            // the display would otherwise stop short of the end.
            engine.UpdateTxProgress(entry->CompressedSize, entry->Size);
            if (!entry->FileName.isEmpty())
                DeleteStoredFile(entry->FileName + ".bin", false);
            break;
        case '=':
        case 'L':
            // A deferred message keeps its .bin file and is noted here, so that RepostUnsent can
            // put it back to posted at the end of the session.
            if (!entry->FileName.isEmpty())
                engine.DeferredList += entry->FileName;
            engine.UpdateTxProgress(entry->CompressedSize, entry->Size);
            break;
        case 'E':
        case 'R':
            if (entry->Mail) {
                // Both codes settle the message as failed, with the cause in the routing event, so
                // it does not go back to posted when the session ends.
                FlagSending(*entry);
                entry->Mail->SetHeader("X-Date", QByteArray());
                entry->Mail->SetHeader("X-Via", QByteArray());
                Route(*entry->Mail, source,
                      answer.Code == 'E' ? QByteArrayLiteral("Sent:Failed: Error") : QByteArrayLiteral("Sent:Failed: Refused"));
            }
            engine.UpdateTxProgress(entry->CompressedSize, entry->Size);
            if (!entry->FileName.isEmpty())
                DeleteStoredFile(entry->FileName + ".bin", false);
            break;
        default:
            break;
        }
    }
    // The batch is on its way: its messages are flagged while the peer takes them.
    for (const QByteArray& mid : std::as_const(engine.BatchList)) {
        if (TSendMessageEntry* entry = engine.SendList ? engine.SendList->FindByMid(mid) : nullptr)
            FlagSending(*entry);
    }
    // BatchList stays filled on purpose: the bodies are out, but their arrival is confirmed only
    // by the peer's next command in HandleProposalState.
    State = TFbbState::Proposals;
    engine.ReceiveList = std::make_unique<TSendMessageList>();
    // Other programs wait for our next step after refusing a whole batch; copies take their turn.
    const bool accepted =
        std::any_of(answers.begin(), answers.end(), [](const TFsAnswer& a) { return IsAcceptAnswer(a.Code); });
    if (!accepted && !PeerIsThisProgram(contact) && !engine.DisconnectRequested) {
        // Has to come before the next proposals: it marks the refused messages, which
        // SendProposals would otherwise offer again, and empties BatchList.
        ConfirmBatch(engine);
        SendProposals(engine, false);
    }
    // Settles an earlier batch that the peer confirmed with "FF" and that was followed directly by
    // these proposals. Its disk work was held back until the bodies were out.
    ConfirmDelivery(engine);
}

// The peer moved on, so our accepted messages arrived.
void TFbbExchange::ConfirmBatch(TSessionEngine& engine)
{
    ConfirmDelivery(engine);
    TContactLog& contact = engine.Contact();
    TTransferProgress& progress = engine.Progress();
    // The echoed frames stood for the batch while it went out; its confirmed messages take their
    // place, after the bytes of the batches before.
    progress.TxScaledSent = 0;
    progress.TxFramedEchoed = 0;
    progress.TxCharsEchoed = 0;
    for (const QByteArray& mid : std::as_const(engine.BatchList)) {
        TSendMessageEntry* entry = engine.SendList ? engine.SendList->FindByMid(mid) : nullptr;
        // Declined, deferred and failed messages were dealt with in HandleAnswers and must not be
        // counted or routed again.
        if (!entry || !IsAcceptAnswer(entry->Answer))
            continue;
        // Only queued here. Routing writes to the store, and doing it now would delay our reply to
        // the peer.
        deliveredPending_ += mid;
        contact.TxMessages += 1;
        engine.UpdateTxProgress(entry->CompressedSize, entry->Size);
    }
    for (const QByteArray& mid : std::as_const(engine.BatchList)) {
        // The whole batch is marked, refused and deferred messages too, so none of it is offered
        // again in this session.
        if (engine.SendList)
            engine.SendList->MarkByMid(mid);
    }
    // An empty list tells HandleProposalState that nothing awaits confirmation, so the peer's
    // further proposal lines do not count the batch again.
    engine.BatchList.clear();
}

// The peer has our delivered messages: each is routed "Sent" (its store and list entry written)
// while the peer works on what we sent it last; at the latest when the session ends.
void TFbbExchange::ConfirmDelivery(TSessionEngine& engine)
{
    if (deliveredPending_.isEmpty())
        return;
    // The waiting list is emptied before any routing, so a call made from within the routing finds
    // nothing and no message is routed twice.
    const QByteArrayList mids = std::exchange(deliveredPending_, QByteArrayList());
    const QByteArray source = FbbRouteSource(engine.Contact());
    for (const QByteArray& mid : mids) {
        TSendMessageEntry* entry = engine.SendList ? engine.SendList->FindByMid(mid) : nullptr;
        if (!entry)
            continue;
        ConfirmDelivered(*entry, QByteArray(), source);
        // The message is delivered, so the .bin file beside it has no further use for a resumed
        // transfer.
        if (!entry->FileName.isEmpty())
            DeleteStoredFile(entry->FileName + ".bin", false);
    }
}

void TFbbExchange::SettlePending(TSessionEngine& engine)
{
    ConfirmDelivery(engine);
}

void TFbbExchange::HandleProposalState(TSessionEngine& engine, const QByteArray& line)
{
    // A command from the peer means that our sending is over.
    engine.Progress().TxProgressOn = false;
    // Other programs may write the commands in lower case.
    const QByteArray word = AsciiUpperText(NthWord(line, 1));
    // The first two characters are enough for "F>", whose checksum may follow without a blank and
    // would then make the first word longer.
    const QByteArray head = AsciiUpperText(TrimBlanks(line).left(2));
    // The peer goes on to its own proposals or passes the turn only after taking our bodies, so
    // these commands serve as the receipt for the batch. This comes first because the branches
    // below may start a new batch in BatchList.
    if (!engine.BatchList.isEmpty() && (IsProposalWord(word) || word == "FF" || word == "FQ"))
        ConfirmBatch(engine);

    if (head == "FF") {
        engine.BreakInRequested = true;
        if (!PasswordGate(engine, QByteArrayLiteral("Error: incorrect password")))
            return;
        SendNoticeOnce(engine);
        // The peer has nothing left, so this either offers what we still have or closes the
        // session with "FQ".
        SendProposals(engine, true);
        return;
    }
    if (IsProposalWord(word)) {
        if (engine.ReceiveList->Count() >= kMaxReceivedProposals) {
            engine.SendText(QByteArrayLiteral("*** Error: Too many proposals\r"), false);
            AbortSession(engine, QByteArrayLiteral("FBB Error: too many proposals"));
            return;
        }
        // The peer goes on with messages of its own: a link lost from here on breaks the session.
        if (engine.Contact().DisconnectStatus == kFfSentStatus)
            engine.Contact().DisconnectStatus.clear();
        const int index = engine.ReceiveList->AddNew();
        TSendMessageEntry& entry = *engine.ReceiveList->Items(index);
        entry.Contact = &engine.Contact();
        // Kept exactly as received, since HandleBatchEnd needs the original text for the checksum.
        entry.Proposal = line;
        TProposalLine proposal;
        ParseProposalLine(line, proposal);
        entry.Mid = proposal.Mid;
        // Sizes are outside input: kept within int.
        entry.Size = int(std::clamp<qint64>(proposal.Size, 0, INT_MAX));
        entry.CompressedSize = int(std::clamp<qint64>(proposal.CompressedSize, 0, INT_MAX));
        entry.CompressionType = proposal.CompressionType;
        // Used to estimate characters from received bytes: 9000 characters in 3000 bytes give 3.0.
        // A missing compressed size gives 0 and avoids a division by zero.
        if (word == "FC")
            engine.Progress().CharsPerByte =
                entry.CompressedSize > 0 ? double(entry.Size) / entry.CompressedSize : 0.0;
        return;
    }
    if (head == "F>") {
        HandleBatchEnd(engine, TrimBlanks(line));
        return;
    }
    if (head == "FQ") {
        PeerQuit(engine);
        return;
    }
    // Three characters of the line are echoed, enough to show the code without sending a long line
    // back.
    engine.SendText("*** Error: Bad proposal code: " + line.left(3) + '\r', false);
    AbortSession(engine, QByteArrayLiteral("FBB Error: Bad proposal code"));
}

void TFbbExchange::PeerQuit(TSessionEngine& engine)
{
    State = TFbbState::Ended;
    // Partial downloads and unsent messages are settled before the status and time are written.
    EndFbbSession(engine);
    TContactLog& contact = engine.Contact();
    contact.DisconnectStatus = QByteArrayLiteral("FBB disconnect received");
    contact.DisconnectTime = ProgramNow();
    engine.ShowTextLine(contact.DisconnectStatus);
    // Other programs leave the link to the side that got their "FQ".
    if (!PeerIsThisProgram(contact))
        engine.DisconnectRequested = true;
}

void TFbbExchange::HandleBatchEnd(TSessionEngine& engine, const QByteArray& line)
{
    engine.BreakInRequested = true;
    if (!PasswordGate(engine, QByteArrayLiteral("Error - incorrect password")))
        return;
    SendNoticeOnce(engine);

    TSendMessageList& received = *engine.ReceiveList;
    QByteArrayList proposals;
    for (int i = 0; i < received.Count(); ++i)
        proposals += received.Items(i)->Proposal;
    int got = 0, expected = 0;
    // One damaged proposal line spoils the sum for the block, so the session ends before any
    // message is accepted on wrong sizes or a wrong MID.
    if (!CheckBatchEndLine(line, proposals, got, expected)) {
        engine.SendText(ChecksumMismatchText(got, expected) + '\r', false);
        AbortSession(engine, QByteArrayLiteral("FBB Error: proposal checksum"));
        return;
    }
    const int level = Level(engine);
    // The whole batch is checked against the agreed level before the first decision is made, so a
    // wrong code further down leaves nothing half accepted.
    for (const QByteArray& proposal : std::as_const(proposals)) {
        if (!ProposalKindAllowed(level, AsciiUpperText(NthWord(proposal, 1)))) {
            engine.SendText(QByteArrayLiteral("*** Error: incorrect proposal code for the FBB level\r"), false);
            AbortSession(engine, QByteArrayLiteral("FBB Error: wrong FA/FB code"));
            return;
        }
    }

    QByteArray answers;
    QByteArrayList mids;
    TTransferProgress& progress = engine.Progress();
    qint64 batchBytes = 0, batchChars = 0;  // sums of sizes the peer states
    for (int i = 0; i < received.Count(); ++i) {
        TSendMessageEntry& entry = *received.Items(i);
        // mids holds the MIDs earlier in this batch, so the decision can take account of a message
        // proposed twice in one block.
        const QByteArray answer = DecideIncomingProposal(engine, entry, mids);
        mids += entry.Mid;
        // An answer can be longer than one character, as a resume answer carries its offset. The
        // entry keeps the code alone, while the full text goes into the "FS" line.
        entry.Answer = answer.at(0);
        if (!IsAcceptAnswer(entry.Answer))
            entry.FileName.clear();
        answers += answer;
        ProposalsAnswered += 1;
        batchBytes += entry.CompressedSize;
        batchChars += entry.Size;
    }
    // The answer goes out before the delivered messages are routed, so the peer can start sending
    // while we write to disk.
    engine.SendText("FS " + answers + '\r', false);
    ConfirmDelivery(engine);
    progress.BatchBytes = int(qMin<qint64>(batchBytes, INT_MAX));
    progress.BatchChars = int(qMin<qint64>(batchChars, INT_MAX));
    // A peer that announced no byte total gets one for each batch: what came so far and the batch.
    if ((progress.AnnouncedBytes == 0 || progress.BytesFromBatch) && ProposalsAnswered >= progress.AnnouncedMessages) {
        // With 2000 bytes received so far and a batch of 3000 the total becomes 5000. The flag
        // lets the next batch raise it again.
        progress.AnnouncedBytes = int(qMin<qint64>(progress.RxBytes + batchBytes, INT_MAX));
        progress.BytesFromBatch = true;
    }

    if (StartNextDownload(engine, 0))
        return;
    // A whole batch refused: a copy of this program waits for our turn, other programs go on
    // with their next batch or "FF" themselves.
    if (PeerIsThisProgram(engine.Contact()))
        SendProposals(engine, false);
    else
        engine.ReceiveList = std::make_unique<TSendMessageList>();
}

int TFbbExchange::NextAccepted(const TSessionEngine& engine, int from) const
{
    // Refused entries had their file name cleared in HandleBatchEnd, and the test on the name
    // passes over anything without a file to receive into.
    for (int i = qMax(from, 0); i < engine.ReceiveList->Count(); ++i) {
        const TSendMessageEntry* entry = engine.ReceiveList->Items(i);
        if (IsAcceptAnswer(entry->Answer) && !entry->FileName.isEmpty())
            return i;
    }
    return -1;
}

// Makes the next accepted entry current: FBB ASCII waits for its text, binary levels for its
// header frame. False when none is left.
bool TFbbExchange::StartNextDownload(TSessionEngine& engine, int from)
{
    ReceiveIndex = NextAccepted(engine, from);
    if (ReceiveIndex < 0)
        return false;
    TSendMessageEntry& entry = *engine.ReceiveList->Items(ReceiveIndex);
    entry.StartTime = 0;
    if (Level(engine) <= kLevelFbbAscii) {
        State = TFbbState::AsciiText;
        return true;
    }
    engine.BinaryDownloadActive = true;
    engine.BinaryReceive = true;
    // The peer may have sent the start of the transfer together with what came before it. Those
    // bytes are already in the buffer and must outlive the clearing, or the transfer would lose
    // its beginning.
    const QByteArray rest = Cutter.Buffer;
    Cutter.Clear();
    Cutter.Buffer = rest;
    // A transfer opens with two bytes, SOH and the length of the header.
    Cutter.Wanted = 2;
    // A resumed message counts from the bytes already kept.
    BytesReceived = entry.Offset;
    State = TFbbState::BinaryStart;
    return true;
}

// Every accepted message of the peer's batch is in: our turn.
void TFbbExchange::FinishBatch(TSessionEngine& engine)
{
    engine.ReceiveList = std::make_unique<TSendMessageList>();
    ReceiveIndex = -1;
    engine.BreakInRequested = true;
    SendProposals(engine, false);
}

void TFbbExchange::HandleAsciiText(TSessionEngine& engine, const QByteArray& line)
{
    TSendMessageEntry* entry = engine.ReceiveList->Items(ReceiveIndex);
    if (!entry) {
        FinishBatch(engine);
        return;
    }
    // A line with Ctrl-Z or a lone "/EX" in either case closes the message and is not stored
    // itself.
    if (!line.contains('\x1A') && !TextEquals(TrimBlanks(line), "/EX")) {
        if (entry->StartTime == 0)
            entry->StartTime = ProgramNow();
        // Up to here at most the first line has been stored, so a line starting with ';' is a
        // remark ahead of the text. Further down the same line is part of the message and is kept.
        if (entry->Lines.size() <= 1 && line.startsWith(';'))
            return;
        // The 2 stands for the line end that was cut off. The limit is tested before the line is
        // added, so the entry never grows beyond it.
        if (entry->ReceivedBytes + line.size() + 2 > FbbAllowedReceiveBytes(*entry)) {
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Message text longer than proposed"),
                          QByteArrayLiteral("[Error: Message text longer than proposed]"),
                          QByteArrayLiteral("FBB Error: message size"));
            return;
        }
        AddReceivedLine(line, *entry);
        engine.UpdateRxProgress(0, int(line.size()) + 2);
        return;
    }
    if (!FinishReceivedMessage(*entry, QByteArrayLiteral("New"))) {
        StoreFailure(engine);
        return;
    }
    entry->EndTime = ProgramNow();
    // The search starts behind the finished entry; when no accepted one is left the turn is ours.
    if (!StartNextDownload(engine, ReceiveIndex + 1))
        FinishBatch(engine);
}

// --- Binary receive --------------------------------------------------------------------------------------

void TFbbExchange::HandleReceivedBinary(TSessionEngine& engine, const QByteArray& data)
{
    TContactLog& contact = engine.Contact();
    contact.LastActivity = ProgramNow();
    QByteArray bytes = data;
    // On a ciphered link the bytes mean nothing until decrypted, so this comes before any look at
    // their content.
    if (engine.LinkCipherOn && !DecryptString(bytes, contact.SecureKey, 1, false))
        WriteDebugLog(1, "Error calling DecryptString: " + LastFileError());
    // A transfer opens with SOH: line-end bytes before it are the rest of the end of the peer's
    // "F>" line, come in a piece of their own (a CR LF cut after its CR, CR CR LF).
    if (State == TFbbState::BinaryStart && Cutter.Buffer.isEmpty() && !engine.LinkCipherOn) {
        qsizetype skip = 0;
        // A piece of LF, SOH, length loses its LF here, and the cutter starts on SOH as it should.
        // Only an empty buffer allows this; later the same byte values may be data.
        while (skip < bytes.size() && (bytes.at(skip) == '\r' || bytes.at(skip) == '\n' || bytes.at(skip) == '\0'))
            ++skip;
        bytes.remove(0, skip);
    }
    Cutter.Buffer += bytes;
    if (engine.VerboseTransfer)
        engine.ShowInfoText(QByteArrayLiteral("."));
    QByteArray piece;
    // Each piece sets the size of the next one in Cutter.Wanted before the loop asks again. The
    // loop stops when too few bytes are left or when the piece ended the download.
    while (engine.BinaryDownloadActive && Cutter.Take(piece))
        HandleFbbLine(engine, piece);
    // The part of a block that came moves the Rx figures before the block is whole (a block takes
    // seconds on a slow link).
    if (State == TFbbState::BinaryBlock) {
        TTransferProgress& progress = engine.Progress();
        progress.RxPartialBinary = int(Cutter.Buffer.size());
        progress.RxPartialChars = FbbCharsFor(double(Cutter.Buffer.size()), progress.CharsPerByte);
        progress.UpdateRx(0, 0);
    } else {
        engine.Progress().RxPartialBinary = 0;
        engine.Progress().RxPartialChars = 0;
    }
    if (!engine.BinaryDownloadActive && !Cutter.Buffer.isEmpty()) {
        // Text after the last message: back to the line handler.
        const QByteArray rest = Cutter.Buffer;
        // Emptied before the text is handed on: that text may itself start a new download, and
        // StartNextDownload keeps what is in the buffer, so the bytes would be read twice.
        Cutter.Buffer.clear();
        engine.HandleReceivedText(rest);
    }
}

// Nothing more is stored here, unlike in BinaryFailure, because writing to the store is what has
// just failed.
void TFbbExchange::StoreFailure(TSessionEngine& engine)
{
    engine.BinaryDownloadActive = false;
    engine.BinaryReceive = false;
    Cutter.Clear();
    engine.SendText(QByteArrayLiteral("*** Error: message could not be stored\r"), false);
    AbortSession(engine, QByteArrayLiteral("FBB Error: received message could not be stored (disk full or folder not writable)"));
}

// An empty messageText means that no message is stored, as for errors in the transfer header.
// Otherwise what came so far is stored with that text as its last line and the status "Error".
// HandleAsciiText uses it as well.
void TFbbExchange::BinaryFailure(TSessionEngine& engine, const QByteArray& peerLine, const QByteArray& messageText,
                                 const QByteArray& reason)
{
    engine.BinaryDownloadActive = false;
    engine.BinaryReceive = false;
    engine.BreakInRequested = true;
    engine.SendText(peerLine + '\r', false);
    TSendMessageEntry* entry = engine.ReceiveList->Items(ReceiveIndex);
    if (entry && !messageText.isEmpty() && !entry->FileName.isEmpty()) {
        // The kept data goes too, so that a later session does not resume from a transfer that
        // went wrong.
        DeleteStoredFile(entry->FileName + ".bin", false);
        AddReceivedLine(messageText, *entry);
        FinishReceivedMessage(*entry, QByteArrayLiteral("Error"));
    }
    Cutter.Clear();
    AbortSession(engine, reason);
}

// Takes one piece of a transfer, whose size the step before has set. The order is BinaryStart (2
// bytes), BinaryHeader, then BinaryFrame (1 byte), which leads to BinaryLength and BinaryBlock and
// back after STX, or to BinaryEnd after EOT. A step that sets the wrong Cutter.Wanted puts all
// later pieces out of step.
void TFbbExchange::HandleBinaryPiece(TSessionEngine& engine, const QByteArray& piece)
{
    TSendMessageEntry* entry = engine.ReceiveList->Items(ReceiveIndex);
    if (!entry) {
        BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary header format"), QByteArray(),
                      QByteArrayLiteral("FBB Error: binary header format"));
        return;
    }
    TTransferProgress& progress = engine.Progress();
    const double ratio = entry->CompressedSize > 0 ? double(entry->Size) / entry->CompressedSize : 0.0;
    switch (State) {
    case TFbbState::BinaryStart: {
        // Other programs may quit instead of sending the message they were to send.
        if (piece == "FQ") {
            PeerQuit(engine);
            return;
        }
        if (piece.size() != 2 || piece.at(0) != kSoh) {
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary header format"), QByteArray(),
                          QByteArrayLiteral("FBB Error: binary header format"));
            return;
        }
        const int length = quint8(piece.at(1));
        // A length byte cannot express 256, so 0 stands for it. The quint8 above keeps values over
        // 127 from turning negative.
        Cutter.Wanted = length == 0 ? 256 : length;
        entry->StartTime = ProgramNow();
        engine.ShowInfoText(kBreak + "Receiving " + entry->Mid);
        State = TFbbState::BinaryHeader;
        break;
    }
    case TFbbState::BinaryHeader: {
        // The header is the title, a NUL, the offset in digits and a NUL. "Test", NUL, "1200", NUL
        // gives the title "Test" and the offset 1200; a missing offset counts as 0.
        const qsizetype nul = piece.indexOf('\0');
        const QByteArray title = nul < 0 ? piece : piece.left(nul);
        QByteArray offsetText;
        if (nul >= 0) {
            const qsizetype end = piece.indexOf('\0', nul + 1);
            offsetText = end < 0 ? piece.mid(nul + 1) : piece.mid(nul + 1, end - nul - 1);
        }
        bool ok = true;
        const qint64 offset = offsetText.isEmpty() ? 0 : offsetText.toLongLong(&ok);
        // The offset must be one we can resume from: never past the bytes kept.
        if (!ok || offset < 0 || offset > entry->Data.size()) {
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Invalid offset character"), QByteArray(),
                          QByteArrayLiteral("FBB Error: header offset"));
            return;
        }
        entry->Title = title;
        entry->Offset = int(offset);
        // The peer chooses where to go on. With 5000 bytes kept and an offset of 4000 the last
        // 1000 are dropped, because they are about to come again.
        entry->Data.truncate(entry->Offset);
        AddReceivedLine(title, *entry);
        engine.UpdateRxProgress(int(piece.size()), 0);
        BytesReceived = entry->Offset;
        // The bytes kept from an earlier session count as received, so the progress of a resumed
        // message starts at its offset and not at 0.
        engine.UpdateRxProgress(entry->Offset, FbbCharsFor(entry->Offset, ratio));
        // Other programs may send the title as RFC 2047 words.
        const QByteArray shown = DecodeRfc2047Text(title);
        QByteArray info;
        if (engine.VerboseTransfer) {
            info = " \"" + shown + "\", " + QByteArray::number(entry->Size) + " char";
            if (entry->CompressedSize != 0)
                info += '/' + QByteArray::number(entry->CompressedSize) + " bytes";
            if (entry->Offset > 0)
                info += ", offset=" + QByteArray::number(entry->Offset);
            info += kBreak;
        } else {
            info = " \"" + shown + (engine.Contact().SecurityLevelInUse == 1 ? " (secure)..." : "\"...");
        }
        engine.ShowInfoText(info);
        Cutter.Wanted = 1;
        // The sum covers the blocks of one message, so it starts anew here. Started is cleared
        // with it, so that the first block is tested for repeated bytes.
        Cutter.Checksum = 0;
        Cutter.Started = false;
        State = TFbbState::BinaryFrame;
        break;
    }
    case TFbbState::BinaryFrame:
        // A block joins the data only when the byte behind it has come. Until then it waits in
        // Cutter.Pending, and a link lost in between leaves it out of entry->Data.
        if (!Cutter.Pending.isEmpty()) {
            entry->Data += Cutter.Pending;
            BytesReceived += int(Cutter.Pending.size());
            Cutter.Pending.clear();
        }
        // Other programs may quit between two blocks: what came is kept for resume, no message
        // is stored. The "Q" after an "F" is waited for.
        if (piece.at(0) == 'F' && piece.size() < 2) {
            // The 'F' goes back to the front of the buffer and two bytes are asked for. If the
            // pair is not "FQ" it fails below as neither STX nor EOT.
            Cutter.Buffer.prepend(piece);
            Cutter.Wanted = 2;
            break;
        }
        if (piece == "FQ") {
            PeerQuit(engine);
            return;
        }
        if (piece.at(0) == kStx) {
            Cutter.Wanted = 1;
            State = TFbbState::BinaryLength;
        } else if (piece.at(0) == kEot) {
            Cutter.Wanted = 1;
            State = TFbbState::BinaryEnd;
        } else {
            if (DebugLevel > 5 && !engine.CaptureFolder.isEmpty())
                WriteStringToFile(engine.CaptureFolder + "BinaryError.bin", Cutter.Buffer + piece + Cutter.Pending,
                                  false);
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary format (STX/EOT not found)"),
                          QByteArrayLiteral("[Error: Binary format error (STX/EOT not found)]"),
                          QByteArrayLiteral("FBB Error: STX/EOT not found"));
        }
        break;
    case TFbbState::BinaryLength: {
        const int length = quint8(piece.at(0));
        Cutter.Wanted = length == 0 ? 256 : length;
        Cutter.BlockCount += 1;
        if (engine.VerboseTransfer)
            engine.ShowInfoText(kBreak + "block " + QByteArray::number(Cutter.BlockCount) + ", " +
                                QByteArray::number(Cutter.Wanted) + " bytes");
        State = TFbbState::BinaryBlock;
        break;
    }
    case TFbbState::BinaryBlock: {
        // The checksum covers the block as sent, so it is summed before any repeated bytes are
        // removed.
        for (const char c : piece)
            Cutter.Checksum = quint8(Cutter.Checksum + quint8(c));
        QByteArray block = piece;
        // A resumed transfer may open with the first bytes of the data again; other senders go
        // straight on from the offset, so the bytes are dropped only when they are that repeat.
        if (!Cutter.Started && entry->Offset > 0 && block.size() >= kResumeBytes) {
            const qsizetype compared = qMin<qsizetype>(kResumeBytes, entry->Data.size());
            if (block.left(compared) == entry->Data.left(compared))
                block.remove(0, kResumeBytes);
        }
        // Tested before the block is kept, so the data stays within what the proposal allows.
        if (entry->Data.size() + block.size() > FbbAllowedReceiveBytes(*entry)) {
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary data longer than proposed"),
                          QByteArrayLiteral("[Error: Binary data longer than proposed]"),
                          QByteArrayLiteral("FBB Error: binary size"));
            return;
        }
        Cutter.Started = true;
        Cutter.Pending = block;
        entry->ReceivedBytes += int(piece.size());
        progress.RxPartialBinary = 0;
        progress.RxPartialChars = 0;
        engine.UpdateRxProgress(int(piece.size()), FbbCharsFor(double(piece.size()), ratio));
        Cutter.Wanted = 1;
        State = TFbbState::BinaryFrame;
        break;
    }
    case TFbbState::BinaryEnd:
        // The closing byte brings the sum of all block bytes to 0 modulo 256: a sum of 0x3A needs
        // 0xC6, as together they make 0x100.
        if (quint8(Cutter.Checksum + quint8(piece.at(0))) != 0) {
            BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary checksum"),
                          QByteArrayLiteral("[Error: Checksum Error in binary file]"),
                          QByteArrayLiteral("FBB Error: binary checksum"));
            return;
        }
        DecodeBinaryMessage(engine, *entry);
        break;
    default:
        break;
    }
}

void TFbbExchange::DecodeBinaryMessage(TSessionEngine& engine, TSendMessageEntry& entry)
{
    const QByteArray kind = AsciiUpperText(NthWord(entry.Proposal, 1));
    const TContactLog& contact = engine.Contact();
    // Stays false for a proposal kind with no decoder below, which then ends like damaged data.
    bool ok = false;
    if (kind == "FA")
        ok = DecodeFbbMessage(entry, LevelOffset, entry.CompressionType);
    else if (kind == "FB")
        ok = DecodeFbbFile(entry, LevelOffset, entry.CompressionType);
    else if (kind == "FC")
        ok = ReadB2Message(entry, entry.CompressionType, contact.SecurityLevelInUse == 1);
    // Asked before the general failure, which would try to store an error message and tell the
    // peer that its data was bad, though the trouble is on our disk.
    if (!ok && entry.StoreFailed) {
        StoreFailure(engine);
        return;
    }
    if (!ok) {
        BinaryFailure(engine, QByteArrayLiteral("*** Error: Binary file CRC"),
                      QByteArrayLiteral("[Error: Binary file decompression failed- CRC error]"),
                      QByteArrayLiteral("FBB Error: binary CRC"));
        return;
    }
    // Without a compressed size the ratio was 0 and no characters were counted during the blocks,
    // so they are added here in one go.
    if (entry.CompressedSize == 0)
        engine.UpdateRxProgress(0, entry.Size);
    if (engine.VerboseTransfer) {
        if (entry.CompressedSize == 0)
            entry.CompressedSize = BytesReceived + entry.Offset;
        QByteArray text = kBreak + "Message " + ExtractFileBaseName(entry.FileName) + " decoded OK";
        // 3000 bytes for 10000 characters are shown as 70% compressed.
        if (entry.Size > 0)
            text += " (" + QByteArray::number(qint64(std::lround((1.0 - double(BytesReceived) / entry.Size) * 100.0))) +
                    "% compressed)";
        engine.ShowInfoText(text + kBreak);
    } else {
        engine.ShowInfoText("Decoded OK" + kBreak);
    }
    if (!FinishReceivedMessage(entry, QByteArrayLiteral("New"))) {
        StoreFailure(engine);
        return;
    }
    entry.EndTime = ProgramNow();
    // A session that has ended by now must not start another download or take a turn.
    if (State == TFbbState::Ended)
        return;
    if (!StartNextDownload(engine, ReceiveIndex + 1)) {
        // Binary mode is switched off before FinishBatch sends anything, so that the peer's answer
        // is read as lines. HandleReceivedBinary also hands on bytes left in its buffer only once
        // this flag is off.
        engine.BinaryDownloadActive = false;
        engine.BinaryReceive = false;
        State = TFbbState::Proposals;
        FinishBatch(engine);
    }
}

// --- End of the session ------------------------------------------------------------------------------------

void TFbbExchange::EndFbbSession(TSessionEngine& engine)
{
    // Must come before RepostUnsent: a delivered message not yet routed would still be flagged
    // "Sending" and would go out again in a later session.
    ConfirmDelivery(engine);
    TContactLog& contact = engine.Contact();
    const int level = contact.Level;
    for (int i = 0; engine.ReceiveList && i < engine.ReceiveList->Count(); ++i) {
        TSendMessageEntry& entry = *engine.ReceiveList->Items(i);
        if (entry.FileName.isEmpty())
            continue;
        // Text received so far is readable, so it is stored as a message with a closing note. Part
        // of a compressed message is not, so at the binary levels the raw data is kept for
        // resuming.
        if (level <= kLevelFbbAscii) {
            AddReceivedLine(QByteArray(), entry);
            AddReceivedLine("[Link to " + contact.RemoteCall + " lost while downloading]", entry);
            FinishReceivedMessage(entry, QByteArrayLiteral("Link Lost"));
            continue;
        }
        // Only a stub the message was to replace goes; a file that came to the name since is another
        // message (stored by another session, or under a MID that makes the same name).
        if (entry.FileStatus != "Deferred: Accept" && ReceivedStubInPlace(entry) && StoredFileExists(entry.FileName)) {
            QByteArray file = entry.FileName;
            DeleteMessageFile(file, true, false);
        }
        KeepResumeData(entry, level);
        // Cleared after the data is kept, since the name is needed until then; an entry without a
        // name is passed over if the list is gone through again.
        entry.FileName.clear();
    }
    // Kept or stored as far as it came: another session may take each message now.
    for (int i = 0; engine.ReceiveList && i < engine.ReceiveList->Count(); ++i)
        engine.ReceiveList->Items(i)->MidHold.reset();
    // Everything delivered has its final status by now, so what is still "Sending" really did not
    // arrive.
    RepostUnsent(engine);
    Cutter.Clear();
    engine.BinaryDownloadActive = false;
    engine.BinaryReceive = false;
    ReceiveIndex = -1;
    TTransferProgress& progress = engine.Progress();
    progress.RxPosition = 0;
    progress.TxPosition = 0;
    progress.TxProgressOn = false;
    // From here on SessionLine and BinaryData turn data away, so late input cannot reach the
    // cleared state.
    engine.SessionKind = kSessionNone;
}

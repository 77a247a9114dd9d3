/*
 * Chooses the answer to each message the peer proposes, and prepares the entry for download or
 * writes a notice in its place. DecideIncomingProposal first claims the MID for its engine, then
 * DecideProposal checks for duplicates, size limits and resume data in that order, and the claim
 * is dropped again unless the answer accepts the message. Claims sit in one table shared by the
 * sessions' threads behind a mutex, and each lasts as long as the TIncomingMidHold that the entry
 * owns.
 */
#include "IncomingDecisions.h"

#include "Callsigns.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "FbbTransfer.h"
#include "FileIO.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "NumberText.h"
#include "Proposals.h"
#include "SendList.h"
#include "SessionEngine.h"
#include "SystemsEntry.h"
#include "TextUtils.h"

#include <QHash>
#include <QMutex>

namespace {

// The MIDs held by sessions receiving them, by lower-case MID: the owner and its count of holds.
struct THeldMid {
    // Serves as an identity only: it is compared by address and not dereferenced here.
    const void* Owner = nullptr;
    // One owner may hold a MID more than once. When a batch names it twice the count reaches 2,
    // and refusing the second entry brings it back to 1, so the first entry's claim survives.
    int Count = 0;
};
// Guards heldMids, which sessions on different threads use.
QMutex heldMidsLock;
QHash<QByteArray, THeldMid> heldMids;

const QByteArray kIncomingDecisionsBreak(1, kLineBreakMark);

bool ServerSystem(const TContactLog& contact)
{
    return contact.System != nullptr && contact.System->Server;
}

QByteArray KiloText(int limit)
{
    // Kilo means 1000 here, not 1024: a limit of 120000 is shown as 120.
    return FloatToTextDecimals(0, limit / 1000.0);
}

void CountAsReceived(TSessionEngine& engine, const TSendMessageEntry& entry)
{
    // Both sizes are reported to the Rx progress although nothing of the message is downloaded
    // now; each refusing or postponing answer goes through here.
    engine.UpdateRxProgress(entry.CompressedSize, entry.Size);
}

// The proposal is answered "later" ("L", or "=" below level 3): nothing of it is downloaded now.
QByteArray AnswerLater(TSessionEngine& engine, TSendMessageEntry& entry)
{
    // A FileName left in place would mark the entry for download.
    entry.FileName.clear();
    CountAsReceived(engine, entry);
    return engine.Contact().Level >= kLevelB1 ? QByteArrayLiteral("L") : QByteArrayLiteral("=");
}

// The MID list value of the MID ("date[,sizes]"); empty when unknown.
QByteArray MidListEntry(const QByteArray& mid)
{
    if (MidList == nullptr || mid.isEmpty())
        return QByteArray();
    return MidList->GetValue(mid);
}

// The notice message that stands in the Inbox for a message not downloaded.
void WriteNotice(TSendMessageEntry& entry, const QByteArray& subject, const QByteArray& status,
                 const QByteArrayList& body)
{
    // The entry's Contact must be set by now; DecideProposal fills it in when it is null.
    const TContactLog& contact = *entry.Contact;
    // The empty last line ends the header, so the body has to be appended after it.
    entry.Lines = {"X-To: " + contact.MyCall,
                   "X-From: " + StripCallsignSsid(contact.RemoteCall),
                   "Subject: " + subject,
                   "X-Date: " + FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow()),
                   "X-Status: " + status,
                   QByteArray()};
    entry.Lines += body;
    FinishReceivedMessage(entry, status);
}

} // namespace

QByteArray ProposalSizeText(int size, int compressedSize)
{
    if (compressedSize < 1)
        return QByteArray::number(size) + " chars";
    return QByteArray::number(compressedSize) + " bytes (" + QByteArray::number(size) + " chars)";
}

int ProposalLimitSize(int size, int compressedSize)
{
    // A packed size of 0 means none is known: sizes 1200 and 0 are compared as 1200, while 1200
    // and 800 are compared as 800.
    return compressedSize == 0 ? size : compressedSize;
}

std::unique_ptr<TIncomingMidHold> TIncomingMidHold::Take(const QByteArray& mid, const void* owner)
{
    if (mid.isEmpty())
        return nullptr;
    // MIDs are compared without regard to case, so the key is lowered before the lookup.
    QByteArray key = AsciiLowerText(mid);
    QMutexLocker lock(&heldMidsLock);
    // The lookup inserts an unclaimed record when the MID is new. The refusal below happens only
    // for a record with a count above 0, so it leaves no empty record behind.
    THeldMid& held = heldMids[key];
    if (held.Count > 0 && held.Owner != owner)
        return nullptr;
    held.Owner = owner;
    ++held.Count;
    return std::unique_ptr<TIncomingMidHold>(new TIncomingMidHold(std::move(key)));
}

TIncomingMidHold::~TIncomingMidHold()
{
    QMutexLocker lock(&heldMidsLock);
    const auto held = heldMids.find(key_);
    // The record goes with its last hold, so the table keeps no owner pointer beyond the holds
    // that owner has.
    if (held != heldMids.end() && --held->Count <= 0)
        heldMids.erase(held);
}

namespace {

// The order of the tests matters: a duplicate is refused before any limit is looked at, the reject
// limit wins over the defer limit, and resume files are touched only once the message is accepted.
QByteArray DecideProposal(TSessionEngine& engine, TSendMessageEntry& entry, const QByteArrayList& earlierMids)
{
    TContactLog& contact = engine.Contact();
    if (entry.Contact == nullptr)
        entry.Contact = &contact;
    const bool binaryAnswers = contact.Level >= kLevelB1;
    const bool server = ServerSystem(contact);

    if (engine.DeferAll)
        return AnswerLater(engine, entry);

    // A MID proposed twice in one batch is taken once; the second never gets an Inbox file.
    const bool unique = std::none_of(earlierMids.begin(), earlierMids.end(),
                                     [&](const QByteArray& mid) { return TextEquals(mid, entry.Mid); });
    // Read before StartReceivedMessage runs, so the texts below rest on what the list held before
    // this proposal, whatever that call does to it.
    const QByteArray seen = MidListEntry(entry.Mid);
    bool accepted = false;
    if (unique)
        accepted = StartReceivedMessage(entry, QByteArray(), false);

    // A repeat within the batch is refused silently, while a message that StartReceivedMessage
    // turns down is also reported: to the peer when this side is a server, otherwise to the local
    // user.
    if (!unique || !accepted) {
        entry.FileName.clear();
        if (unique && !accepted) {
            const QByteArray date = seen.left(seen.indexOf(',') < 0 ? seen.size() : seen.indexOf(','));
            if (server)
                engine.SendText("; " + entry.Mid + " was previously sent " + date + "\r", false);
            else
                engine.ShowInfoText(kIncomingDecisionsBreak + "Message " + entry.Mid + " already received " + date + kIncomingDecisionsBreak);
        }
        CountAsReceived(engine, entry);
        return binaryAnswers ? QByteArrayLiteral("N") : QByteArrayLiteral("-");
    }

    // Has the same form as the sizes part of the MID list value, so the two can be compared as
    // text.
    const QByteArray sizes = QByteArray::number(entry.Size) + ' ' + QByteArray::number(entry.CompressedSize);
    if (!seen.isEmpty()) {
        // A value "D,1200 800" splits into date D and sizes "1200 800"; without a comma the whole
        // value is the date and the size comparison is left out.
        const qsizetype comma = seen.indexOf(',');
        const QByteArray date = comma < 0 ? seen : seen.left(comma);
        const QByteArray stored = comma < 0 ? QByteArray() : seen.mid(comma + 1);
        const TDateTime when = ParseDateTimeText(date);
        // The difference of the two times is in days. A date that does not give a positive time
        // shows 0 days rather than a huge number.
        QByteArray note = kIncomingDecisionsBreak + "(Note: " + entry.Mid + " was seen " +
                          QByteArray::number(when > 0 ? RoundHalfEven(ProgramNow() - when) : 0) + " days ago";
        if (!stored.isEmpty()) {
            if (TextEquals(stored, sizes))
                note += ", same size";
            else
                note += "but different size- was " + stored + ", now " + sizes;
        }
        engine.ShowInfoText(note + ')' + kIncomingDecisionsBreak);
    }

    // Levels 1 and 2 skip this block, so neither the size limits nor the user's reject mark
    // applies there.
    if (binaryAnswers) {
        const int limitSize = ProposalLimitSize(entry.Size, entry.CompressedSize);
        const QByteArray sizeText = ProposalSizeText(entry.Size, entry.CompressedSize);
        const QByteArray baseName = ExtractFileBaseName(entry.FileName);
        const bool userReject = entry.FileStatus.contains("Deferred: Reject");
        const int reject = contact.RejectSizeLimit;
        // A limit of 0 switches the test off, and a message exactly at the limit passes. The
        // user's own reject mark works at any size.
        if (userReject || (reject > 0 && reject < limitSize)) {
            QByteArrayList body;
            if (userReject) {
                body += QByteArrayLiteral("This message has been rejected as requested.");
                engine.ShowInfoText(kIncomingDecisionsBreak + baseName + " was rejected per request" + kIncomingDecisionsBreak);
            } else {
                body += "This message is " + sizeText + " which exceeds the current reject limit of " +
                        QByteArray::number(reject) +
                        " set in the Tools/Options window, Settings tab. The message is rejected and will not be "
                        "downloaded.";
                engine.ShowInfoText(kIncomingDecisionsBreak + baseName + " exceeds reject limit and was rejected" + kIncomingDecisionsBreak);
                if (server)
                    engine.SendText("; REJECTED: Message# " + entry.Mid + " exceeds max size of " + KiloText(reject) +
                                        "KB\r",
                                    false);
            }
            WriteNotice(entry, "Rejected message", "Rejected", body);
            CountAsReceived(engine, entry);
            return QByteArrayLiteral("R");
        }
        const int defer = contact.DeferSizeLimit;
        // The user's accept mark lifts only the defer limit; a message above the reject limit has
        // already been refused.
        if (defer > 0 && defer < limitSize && !entry.FileStatus.contains("Deferred: Accept")) {
            const QByteArrayList body = {
                "This message is " + sizeText + " which exceeds the current defer limit of " +
                    QByteArray::number(defer) + ".",
                "If you want to download this message, right-click it in the index and select \"Accept\" and "
                "reconnect. If you want to reject it permamently, right-click and select \"Reject\". Otherwise it "
                "will remain in \"Deferred\" status. "};
            engine.ShowInfoText(kIncomingDecisionsBreak + baseName + " exceeds defer limit and was deferred" + kIncomingDecisionsBreak);
            if (server)
                engine.SendText("; DEFFERED: Message# " + entry.Mid + " exceeds max size of " + KiloText(defer) +
                                    "KB\r",
                                false);
            WriteNotice(entry, "Deferred message", "Deferred", body);
            CountAsReceived(engine, entry);
            return QByteArrayLiteral("L");
        }
    }

    // A message's proposal line (FBB ASCII, or a packed "FA" message at B0 and B1) is the message's
    // first line: it gives the recipient and the sender, as a send line does. A B2 message has its
    // own header; a packed "FB" is a file.
    const QByteArray kind = AsciiUpperText(NthWord(entry.Proposal, 1));
    if (contact.Level <= kLevelFbbAscii || (contact.Level < kLevelB2 && kind == "FA"))
        AddReceivedLine(entry.Proposal, entry);
    entry.ReceivedBytes = int(entry.Proposal.size());
    if (!binaryAnswers) {
        TakeResumeData(entry, entry.Size, entry.CompressedSize, contact.Level);  // drops what an older transfer left
        return QByteArrayLiteral("+");
    }
    // Called only now because it deletes the kept files. With 800 bytes kept from the same packing
    // the answer is "!800" and Data already holds those bytes; with none it is "Y".
    entry.Offset = TakeResumeData(entry, entry.Size, entry.CompressedSize, contact.Level);
    return entry.Offset > 0 ? "!" + QByteArray::number(entry.Offset) : QByteArrayLiteral("Y");
}

} // namespace

QByteArray DecideIncomingProposal(TSessionEngine& engine, TSendMessageEntry& entry, const QByteArrayList& earlierMids)
{
    // When everything is deferred nothing will be received, so no claim is made that could hold up
    // another session.
    if (!engine.DeferAll) {
        entry.MidHold = TIncomingMidHold::Take(entry.Mid, &engine);
        // Take also returns null for an empty MID; such a message goes on without a claim instead
        // of being put off.
        if (!entry.MidHold && !entry.Mid.isEmpty()) {
            engine.ShowInfoText(kIncomingDecisionsBreak + "Message " + entry.Mid +
                                " is being received on another link: answered later" + kIncomingDecisionsBreak);
            return AnswerLater(engine, entry);
        }
    }
    const QByteArray answer = DecideProposal(engine, entry, earlierMids);
    // A refused or postponed message gives up its claim at once, so another session can take it.
    // An accepted one keeps it in the entry.
    if (answer.isEmpty() || !IsAcceptAnswer(answer.at(0)))
        entry.MidHold.reset();
    return answer;
}

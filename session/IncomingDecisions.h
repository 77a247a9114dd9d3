#pragma once
// The decision on each message the peer proposes, once its batch is closed with "F>": take it,
// refuse it as a duplicate, defer or reject it by the user's size limits (levels 3 and 4 only),
// or resume a transfer that broke off earlier. A deferred or rejected message leaves a short notice
// in the Inbox so the user sees what was not downloaded and can accept or reject it next time.
//
// Thread use: the session's thread (the engine's).

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class TSessionEngine;
class TSendMessageEntry;

// Decides the entry (its Mid, Size, CompressedSize and Contact set) at the contact's level and
// returns its answer code: "+", "-", "=" (levels 1, 2), "Y", "N", "L", "R" or "!" + offset (3, 4).
// earlierMids are the MIDs proposed before it in this batch. An entry left with a FileName is to be
// downloaded. A MID another session is taking is answered "later" ("=" or "L"); an accepted one is
// held by the entry (MidHold) so that no other session takes it meanwhile.
QByteArray DecideIncomingProposal(TSessionEngine& engine, TSendMessageEntry& entry, const QByteArrayList& earlierMids);

// A MID being received by one session (any thread): another session's proposal of it waits until
// the hold ends, so that one message is not stored twice.
class TIncomingMidHold
{
public:
    // Null when another owner holds the MID (an empty MID is never held).
    static std::unique_ptr<TIncomingMidHold> Take(const QByteArray& mid, const void* owner);
    ~TIncomingMidHold();
    TIncomingMidHold(const TIncomingMidHold&) = delete;
    TIncomingMidHold& operator=(const TIncomingMidHold&) = delete;

private:
    explicit TIncomingMidHold(QByteArray key) : key_(std::move(key)) {}
    QByteArray key_;
};

// The size text of a notice: Size + " chars" when CompressedSize is below 1, else CompressedSize +
// " bytes (" + Size + " chars)".
QByteArray ProposalSizeText(int size, int compressedSize);
// The size a limit is compared with: CompressedSize, or Size when that is 0.
int ProposalLimitSize(int size, int compressedSize);

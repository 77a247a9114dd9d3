#pragma once
// The decision on each message the peer proposes, once its batch is closed with "F>": take it,
// refuse it as a duplicate, defer or reject it by the user's size limits (levels 3 and 4 only),
// or resume a transfer that broke off earlier. A deferred or rejected message leaves a short notice
// in the Inbox so the user sees what was not downloaded and can accept or reject it next time.
//
// Thread use: the session's thread (the engine's).

#include <QByteArray>
#include <QByteArrayList>

class TSessionEngine;
class TSendMessageEntry;

// Decides the entry (its Mid, Size, CompressedSize and Contact set) at the contact's level and
// returns its answer code: "+", "-", "=" (levels 1, 2), "Y", "N", "L", "R" or "!" + offset (3, 4).
// earlierMids are the MIDs proposed before it in this batch. An entry left with a FileName is to be
// downloaded.
QByteArray DecideIncomingProposal(TSessionEngine& engine, TSendMessageEntry& entry, const QByteArrayList& earlierMids);

// The size text of a notice: Size + " chars" when CompressedSize is below 1, else CompressedSize +
// " bytes (" + Size + " chars)".
QByteArray ProposalSizeText(int size, int compressedSize);
// The size a limit is compared with: CompressedSize, or Size when that is 0.
int ProposalLimitSize(int size, int compressedSize);

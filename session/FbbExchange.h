#pragma once
// The FBB forwarding session (levels 1 FBB ASCII to 4 B2): the two sides take turns; each turn one
// side proposes up to five messages ("FA", "FB" or "FC" lines closed by "F>" and a checksum), the
// other answers with one "FS" line, the accepted messages cross the link (FbbTransfer.h), and the
// turn passes. "FF": nothing (more) to propose; "FQ": end of the session.
//
//   caller:     start -> SendProposals -> 3 -> (FS, uploads) -> 5 -> (peer's F>, FS, downloads)
//               -> SendProposals -> 3 ...
//   answering:  5 -> ...
// Any protocol error is answered with a "*** Error: " line and AbortSession (state 0, disconnect
// requested, the reason in the contact's DisconnectStatus). When the link drops the engine calls
// EndSession: partly received B1/B2 messages are kept for resume, our unconfirmed messages are
// posted again.
//
// The layer plugs into TSessionEngine (AddLayer); the opening layer starts it with StartFbbSession.
// Thread use: the engine's thread.

#include <QByteArray>

#include "FbbTransfer.h"
#include "SessionEngine.h"

class TMail;

enum class TFbbState : quint8 {
    Ended = 0,          // nothing: ended or aborted
    Answers = 3,        // the "FS" answer to our batch
    Proposals = 5,      // the peer's proposals, "FF" or "FQ"
    AsciiText = 6,      // the text of an FBB ASCII message
    BinaryStart = 7,    // SOH and the header length
    BinaryHeader = 8,   // the header
    BinaryFrame = 9,    // STX or EOT
    BinaryLength = 10,  // a block's length
    BinaryBlock = 11,   // a block's bytes
    BinaryEnd = 12,     // the checksum byte
};

class TFbbExchange : public TSessionLayer
{
public:
    void Reset(TSessionEngine& engine) override;
    bool SessionLine(TSessionEngine& engine, const QByteArray& line) override;
    bool BinaryData(TSessionEngine& engine, const QByteArray& data) override;
    void EndSession(TSessionEngine& engine, int kind) override;
    void SettlePending(TSessionEngine& engine) override;

    // SessionKind 2, lists and receive state cleared, SessionRunning; the caller sends its first
    // batch at once, the answering side waits for proposals.
    void StartFbbSession(TSessionEngine& engine);
    // A received text line, or a piece cut by the binary receiver.
    void HandleFbbLine(TSessionEngine& engine, const QByteArray& line);
    // Binary data while a download runs (the receive cutter).
    void HandleReceivedBinary(TSessionEngine& engine, const QByteArray& data);
    // The next batch, else "FF" (not final) or "FQ" (final); true when a batch went out.
    bool SendProposals(TSessionEngine& engine, bool final);
    void AbortSession(TSessionEngine& engine, const QByteArray& reason);
    // Link lost or "FQ" exchanged: keeps partial downloads, posts our unconfirmed messages again.
    void EndFbbSession(TSessionEngine& engine);

    TFbbState State = TFbbState::Ended;
    int LevelOffset = 0;        // level - 2: -1 ASCII, 0 B0, 1 B1, 2 B2
    int ProposalsAnswered = 0;  // all batches
    int ReceiveIndex = -1;      // current entry of the receive list
    int SendListCount = 0;      // at the last announcement
    int BytesReceived = 0;      // of the current binary message
    TBinaryCutter Cutter;

private:
    int Level(const TSessionEngine& engine) const;
    bool PreCheck(TSessionEngine& engine, const QByteArray& line);
    void HandleAnswers(TSessionEngine& engine, const QByteArray& line);
    void HandleProposalState(TSessionEngine& engine, const QByteArray& line);
    // The peer's "FQ": the session ends; a message coming in is kept for resume.
    void PeerQuit(TSessionEngine& engine);
    void HandleBatchEnd(TSessionEngine& engine, const QByteArray& line);
    void HandleAsciiText(TSessionEngine& engine, const QByteArray& line);
    void HandleBinaryPiece(TSessionEngine& engine, const QByteArray& piece);
    void DecodeBinaryMessage(TSessionEngine& engine, TSendMessageEntry& entry);
    // A received message or file could not be stored: an error line, no F-line, and the link is
    // dropped, so the peer keeps its batch.
    void StoreFailure(TSessionEngine& engine);
    void BinaryFailure(TSessionEngine& engine, const QByteArray& peerLine, const QByteArray& messageText,
                       const QByteArray& reason);
    // False (and the session aborted) when the password check fails.
    bool PasswordGate(TSessionEngine& engine, const QByteArray& incorrectReason);
    void SendNoticeOnce(TSessionEngine& engine);
    // Our batch arrived: its accepted messages are counted and marked at once; routing them "Sent"
    // waits for the next moment the peer has work of its own (ConfirmDelivery).
    void ConfirmBatch(TSessionEngine& engine);
    void ConfirmDelivery(TSessionEngine& engine);
    // The next entry we accepted, from the given index on; -1 when none.
    int NextAccepted(const TSessionEngine& engine, int from) const;
    bool StartNextDownload(TSessionEngine& engine, int from);
    void FinishBatch(TSessionEngine& engine);
    void SetTxTotals(TSessionEngine& engine);
    QByteArray IdentLine(TSessionEngine& engine, const QByteArray& tail) const;

    bool noticeSent_ = false;
    quint64 postingsSeen_ = 0;  // MsgListPostingCount at the last search for our messages
    QByteArrayList deliveredPending_;  // MIDs of delivered messages not yet routed "Sent"
};

// The FBB layer of the engine; null when none was added.
TFbbExchange* FbbExchangeOf(TSessionEngine& engine);
// Starts the FBB session on the engine's FBB layer; false when it has none.
bool StartFbbSession(TSessionEngine& engine);

// The source our messages are routed from: system "." link kind "." remote base callsign.
QByteArray FbbRouteSource(const TContactLog& contact);
// The delivery line (the system's "Gateway"/"X-Delivered header" setting names the header;
// default "X-Delivered" in server mode, else none) inserted as the message's first header line.
void AddDeliveredHeader(TMail& message, const QByteArray& mid, const QByteArray& note, const TContactLog& contact);
// Our message reached the peer (or the peer had it: note "declined"): X-Date and X-Via removed,
// X-From = MyCall when it has no sender, the delivery line added, routed "Sent" from the source.
void ConfirmDelivered(TSendMessageEntry& entry, const QByteArray& note, const QByteArray& source);
// Every message of the list (and every deferred file) still "Sending" is posted again; this
// thread's claims are dropped.
void RepostUnsent(TSessionEngine& engine);

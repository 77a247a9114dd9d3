#pragma once
// Plain BBS forwarding (protocol level 0): messages go one at a time as plain text. The sender
// gives a send command ("SP", "SB" or "ST" line), the receiver answers "OK" or "NO", the text
// follows closed by "/EX", and a prompt hands the turn back; the next prompt confirms delivery.
//
//   caller:     2 -(prompt)-> 3 -(OK: text)-> 2 -(prompt: delivered)-> 3 ... nothing left: "F>", 4
//               -(S line: OK)-> 5 -(/EX: prompt)-> 4 ...
//   answering:  prompt, 4 -(S line)-> 5 -(/EX)-> prompt, 4 -(F>)-> 3 -(OK: text)-> 4
//               -(F>: delivered)-> ... nothing left: "BBS slave-mode disconnect"
//
// The layer plugs into TSessionEngine (AddLayer) and runs as SessionKind 1; the opening starts it
// with StartBbsSession, the station mailbox sends its prompt with SendBbsPrompt.
// Thread use: the engine's thread.

#include <QByteArray>

#include <memory>

#include "SessionEngine.h"

class TBbsForward : public TSessionLayer
{
public:
    enum : quint8 { Ended = 0, WaitPrompt = 2, WaitAnswer = 3, WaitCommand = 4, MessageText = 5 };

    void Reset(TSessionEngine& engine) override;
    bool SessionLine(TSessionEngine& engine, const QByteArray& line) override;
    void EndSession(TSessionEngine& engine, int kind) override;

    void StartBbsSession(TSessionEngine& engine, bool caller);
    void HandleBbsLine(TSessionEngine& engine, const QByteArray& line);
    // "F>" (caller) or remote base callsign + " de " + MyCall + ">" (answering side, mailbox);
    // changeover; state 4.
    void SendBbsPrompt(TSessionEngine& engine);
    // The next send command (state 3), else "F>" (caller) or the end of the session (answering side).
    void NextBbsMessage(TSessionEngine& engine);
    // False when the send list is empty.
    bool SendBbsSendCommand(TSessionEngine& engine);
    void SendBbsMessageText(TSessionEngine& engine, TSendMessageEntry& entry);
    // Link lost: a message being received is kept ("Link Lost"), ours still "Sending" posted again.
    void EndBbsSession(TSessionEngine& engine);

    quint8 State = Ended;
    bool Caller = false;
    bool MessageSent = false;  // our last message is out; the next prompt confirms it
    int ProposalsAnswered = 0;
    std::unique_ptr<TSendMessageEntry> ReceiveEntry;

private:
    bool PasswordGate(TSessionEngine& engine);
    void Delivered(TSessionEngine& engine, const QByteArray& note);
    void Fail(TSessionEngine& engine, const QByteArray& reason);
};

// The plain BBS layer of the engine; null when none was added.
TBbsForward* BbsForwardOf(TSessionEngine& engine);
// Start and prompt on the engine's plain BBS layer; false when it has none.
bool StartBbsSession(TSessionEngine& engine, bool caller);
bool SendBbsPrompt(TSessionEngine& engine);

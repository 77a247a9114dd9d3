#pragma once
// The station mailbox: after the banner a caller that does not start forwarding types commands:
// L(ist), R(ead) [n | file], K(ill)/D(elete) n, S/SP/SB (send a message), H(elp), I(nfo),
// B(ye)/Q(uit)/Logo(ff). Every received line goes to HandleMailboxCommand while the mailbox is on
// and no session runs; the caller's SID starting a session switches it off.
//
// Thread use: that of the engine.

#include <QByteArray>

#include <memory>

#include "SessionEngine.h"

class TSendMessageEntry;

class TMailboxLayer : public TSessionLayer
{
public:
    TMailboxLayer();
    ~TMailboxLayer() override;

    bool On = false;
    bool Entering = false;                        // a message is being typed after a send command
    std::unique_ptr<TSendMessageEntry> Entry;     // the message being typed
    std::unique_ptr<TSendMessageEntry> ReadByName;  // the entry last read by file name
    QByteArray ReadList;                          // comma-separated send-list indexes read with R
    int InvalidCount = 0;

    void Reset(TSessionEngine& engine) override;
    bool MailboxActive(const TSessionEngine&) const override { return On; }
    bool MailboxLine(TSessionEngine& engine, const QByteArray& line) override;
    void EndMailbox(TSessionEngine& engine) override;
};

TMailboxLayer* MailboxOf(const TSessionEngine& engine);
// Switches the mailbox on (the banner) or off (a session starts); nothing without a mailbox layer.
void SetMailboxOn(TSessionEngine& engine, bool on);

void HandleMailboxCommand(TSessionEngine& engine, const QByteArray& line);
void SendMailboxList(TSessionEngine& engine);
// Sends the message of the entry ("Nr:" line, "Subject:", the wrapped text and "/EX").
// False when the message file is gone and nothing was sent.
bool SendMailboxMessage(TSessionEngine& engine, TSendMessageEntry& entry, bool keepRoutingLines);
void SendMailboxFile(TSessionEngine& engine, const QByteArray& file, bool keepRoutingLines);
// A file by name in the Inbox, Outbox and External folders (with an extension: the last that
// exists; without: ".dnl", ".upl", ".msg", ".txt" in turn); empty when none.
QByteArray FindMailboxFile(const QByteArray& name);
bool FileFirstLineHasCall(const QByteArray& file, const QByteArray& callsign);
// The answering side's prompt (the plain BBS layer's SendBbsPrompt when the engine has one):
// remote base call " de " MyCall ">" CR LF; ChangeoverRequested.
void SendMailboxPrompt(TSessionEngine& engine);

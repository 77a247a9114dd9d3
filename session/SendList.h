#pragma once
// The messages one session sends: a TSendMessageList of TSendMessageEntry objects, filled from the
// messages posted for the link, system and station, each converted for the link (proposal line,
// title, text lines, compressed form) and ready to propose. The same entry class holds an incoming
// message while it is received.
//
// Thread use: a list and its entries belong to the thread that runs the session; the message file
// claims taken while filling are that thread's. Fill converts and packs B2 messages on worker
// threads of its own, joined before it returns.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>
#include <vector>

#include "ProgramClock.h"

class TContactLog;
class TMail;
class TIncomingMidHold;

// A message built for the link whose packing is still to be done (see PrepareB2Entry).
struct TPendingPack {
    QByteArray Block;  // uncompressed
    int Level = 4;
    bool Bzip2Allowed = false;
    int SecurityLevelInUse = 0;
    // Results of the packing.
    bool Packed = false;
    QByteArray Data;
    int CompressionType = 0;
};

class TSendMessageEntry
{
public:
    TSendMessageEntry();
    ~TSendMessageEntry();  // frees Mail (dropping this thread's claim of its file) and OwnContact
    TSendMessageEntry(const TSendMessageEntry&) = delete;
    TSendMessageEntry& operator=(const TSendMessageEntry&) = delete;

    QByteArray FileName;  // message file; empty for a file entry made from an attachment
    bool Marked = false;
    QByteArray Proposal;  // "FA ...", "FB ..." or "FC EM ..."
    QByteArray Title;
    QByteArray SendLine;  // plain BBS: "SP ...", "ST ..." or "SB ..."
    QByteArray Mid;       // at most 12 characters
    QByteArray FileStatus;
    char Answer = 0;  // the peer's answer code
    int Offset = 0;   // resume offset
    int Size = 0;     // uncompressed
    int CompressedSize = 0;
    int ReceivedBytes = 0;
    int ReceivedLines = 0;
    int CompressionType = 0;  // 0 LZH, 1 bzip2
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    TContactLog* Contact = nullptr;  // the session's record, or OwnContact for a file entry
    QByteArrayList Lines;
    QByteArray Data;  // compressed form as it goes on the link
    std::unique_ptr<TMail> Mail;
    QByteArrayList Attachments;  // "name=path" per attachment sent as a file of its own
    bool AttachmentsSplit = false;
    bool StoreFailed = false;  // the received message or file could not be written (disk full)
    bool SendingFlagDue = false;  // listed "Sending", not yet routed "Flag:Sending" (FlagSending)
    std::unique_ptr<TPendingPack> Pending;
    std::unique_ptr<TIncomingMidHold> MidHold;  // a received message's MID, while it is being taken

    // A file entry's own copy of the message's record (Contact points at it).
    std::unique_ptr<TContactLog> OwnContact;
};

// How an entry is converted for the link: FBB proposal (levels 1 and up, B2 at 4) or plain BBS
// send line (level 0), and the packing of a file entry's data. Empty entries mean the proposal
// unit's BuildFbbProposal and BuildBbsSendLine and CompressForLink; a test may set its own.
struct TSendListConverters {
    bool (*BuildFbbProposal)(TSendMessageEntry& entry) = nullptr;
    bool (*BuildBbsSendLine)(TSendMessageEntry& entry) = nullptr;
    // Packs data for the link at the level, without bzip2 and encryption; false on failure.
    bool (*CompressFile)(const QByteArray& data, int level, QByteArray& packed) = nullptr;
};
TSendListConverters SendListConverters();  // every entry filled in
void SetSendListConverters(const TSendListConverters& converters);

class TSendMessageList
{
public:
    // Filled at once when a contact is given.
    explicit TSendMessageList(TContactLog* contact = nullptr);
    ~TSendMessageList();
    TSendMessageList(const TSendMessageList&) = delete;
    TSendMessageList& operator=(const TSendMessageList&) = delete;

    int Count() const { return int(entries_.size()); }
    TSendMessageEntry* Items(int index) const;  // null outside the list
    // First entry whose Mid equals the text exactly (case-sensitive); null when none.
    TSendMessageEntry* FindByMid(const QByteArray& mid) const;
    void MarkByMid(const QByteArray& mid);
    int AddNew();  // index of the new empty entry
    void InsertNew(int index);
    void DeleteAt(int index);
    void Clear();

    // Adds the messages posted for the contact's link, system and station that are not in the
    // list yet, converts each for the contact's level and routes it "Flag:Sending"; a message
    // that cannot be converted is logged, routed "Sent:Failed: Conversion error" and left out.
    // At level 3 attachments are then split into file entries. Returns the number of entries.
    // With DeferSendingFlags a B2 entry is only listed "Sending" here; FlagSending routes it once
    // it goes out, so the routing of a long list waits for no one.
    int Fill(TContactLog* contact);

    bool DeferSendingFlags = false;

private:
    void SplitByRecipients(TSendMessageEntry& entry, TContactLog& contact);
    void SplitAttachments();

    std::vector<std::unique_ptr<TSendMessageEntry>> entries_;
};

// Creates the list when null, clears it and fills it again for the contact.
void RefillSendList(std::unique_ptr<TSendMessageList>& list, TContactLog* contact);

// Routes "Flag:Sending" for an entry whose flag Fill left due; nothing otherwise.
void FlagSending(TSendMessageEntry& entry);

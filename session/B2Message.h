#pragma once
// The B2 message: one block of header lines, body and files, packed and proposed with "FC EM".
//
//   "MID: " mid / "Date: " yyyy/mm/dd hh:nn / "Type: " type / "From: " [smtp:]sender /
//   "To: " [smtp:]address (one per recipient) / "Cc: " ... / "Bcc: " ... (header option 1 only) /
//   "Subject: " / "Mbo: " / "X-BV-RCPT: " (full headers with option 1) / "X-CS: utf-8" /
//   "Body: " length / "File: " length name (one per file)
//   CR LF, body (exactly the length) CR LF, each file's bytes CR LF.
// Lines end with CR LF. Radio addresses go bare, every other address with "smtp:".
//
// Reading is bounded by the block: a body or files longer than the bytes left make the block
// malformed (false, logged); nothing is sized by a stated length before it is checked.
// Thread use: no shared state; the message objects belong to the caller.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>
#include <vector>

#include "MessageLimits.h"

class TMail;

struct TB2File {
    QByteArray Name;
    QByteArray Data;
};

// A B2 block in its parts. Address values are kept as written (with "smtp:" where it stands).
struct TB2Message {
    QByteArray Mid;
    QByteArray Date;
    QByteArray Type;
    QByteArray From;
    QByteArrayList To;
    QByteArrayList Cc;
    QByteArrayList Bcc;
    QByteArray Subject;
    QByteArray Mbo;
    QByteArray BvRcpt;       // written only when not empty
    QByteArray Charset;      // "utf-8" writes "X-CS: utf-8"
    QByteArray Body;
    std::vector<TB2File> Files;
    QByteArrayList OtherLines;  // header lines of a received block that are none of the above
};

// The block bytes of the message.
QByteArray FormatB2Block(const TB2Message& message);
// Takes a block apart. False (and a logged reason in error) when it has no end of header, or when
// the body or the files announce more bytes than are left. A block whose files are not separated
// by CR LF still reads when the announced sizes add up to the bytes left.
bool ParseB2Block(const QByteArray& block, TB2Message& message, QByteArray& error);

// "smtp:" taken off (any case); "radio:" put before a callsign@domain address; else unchanged.
QByteArray B2AddressToHeader(const QByteArray& address);
// The value of a From/To/Cc/Bcc line: bare unless full headers; radio addresses without their
// prefix, any other with "smtp:".
QByteArray B2AddressValue(const QByteArray& address, bool fullHeaders);

// What the builder needs of the link's contact record and system.
struct TB2BuildContext {
    int Level = 4;
    bool FullHeaders = false;
    int HeaderOptions = 0;   // 1 names and Bcc kept, 2 no From from the domain, 4 UTF-8 body
    bool Bzip2Allowed = false;
    int SecurityLevelInUse = 0;
    QByteArray MyCall;
    QByteArray FilesFolder;  // attachments of a MIME message are decoded here
    TLimitsContact LimitsContact;
    const TRadioLimits* Limits = nullptr;  // null: the system's limits file
    // The system.
    QByteArray FriendlyName;
    bool FriendlyNameDisabled = false;
    QByteArray SystemCallsign;
    QByteArray Domains;
    // The message's date field of its folder index (used when it has no usable date).
    QByteArray IndexDate;
};

// The builder's results, the fields of the send-list entry.
struct TB2Built {
    QByteArray Mid;
    QByteArray Title;
    QByteArray Block;            // uncompressed
    QByteArray Data;             // packed (and enciphered on a secure link)
    qint64 Size = 0;
    qint64 CompressedSize = 0;
    int CompressionType = 0;
    QByteArray Proposal;         // "FC EM ..."
    QByteArrayList Attachments;  // name "=" path, one per file sent
    QByteArray Body;             // the body as sent (without the CR LF after it)
};

// Builds the B2 block of the message (the message itself only gets a From made from the system's
// friendly name and domain when it had none). False when the message has no recipient or cannot
// be packed.
bool BuildB2Message(TMail& message, const TB2BuildContext& context, TB2Built& built);
// BuildB2Message up to the uncompressed block (Proposal, Data and CompressedSize stay empty).
bool PrepareB2Message(TMail& message, const TB2BuildContext& context, TB2Built& built);
// The message's B2 parts before packing (steps shared with BuildB2Message). False: no recipient.
bool MakeB2Parts(TMail& message, const TB2BuildContext& context, TB2Message& parts, QByteArrayList& attachments);

// Reads a received B2 block into a new message. The proposal's third word is the MID when the
// block names none; remoteProgram "Brevant" fills X-BV-RCPT from To, Cc and Bcc when none came.
bool B2BlockToMail(const QByteArray& block, const QByteArray& proposal, const QByteArray& remoteProgram,
                   std::unique_ptr<TMail>& mail);
// Deciphers (with decrypt), unpacks (type 0 LZH, 1 bzip2, header with CRC-16 and length) and reads
// received data. False when it does not unpack or read; mail is then left as it was.
bool ReadB2Message(const QByteArray& data, int compressionType, bool decrypt, const QByteArray& proposal,
                   const QByteArray& remoteProgram, std::unique_ptr<TMail>& mail,
                   const QByteArray& messageFileName = QByteArray());

// The folder of the transfer capture files (per-user root + "hbfcapture/"); they are written only
// while that folder exists.
QByteArray HbfCaptureFolder();

// --- Send-list entries --------------------------------------------------------------------------

class TContactLog;
class TSendMessageEntry;
struct TPendingPack;

// The builder's context from the contact record and its system (the limits file of the system).
TB2BuildContext MakeB2BuildContext(const TContactLog& contact);
// Level 4: fills Proposal, Mid, Title, Lines (the body), Attachments, Data, Size, CompressedSize
// and CompressionType of the entry from its message. False: no recipient, or it does not pack.
bool BuildB2Message(TSendMessageEntry& entry);
// BuildB2Message in steps, for building entries on other threads. PrepareB2Entry changes only the
// entry and reads its message, attachment files, the context and the (locked) limits cache; a
// message with MIME parts also has its attachments written into the files folder. It keeps the
// block in the entry's Pending part: PackPendingB2 packs it (on any thread, touching nothing but
// the part) and FinishPendingB2 then fills Data, CompressedSize, CompressionType and Proposal (false
// when it did not pack; true for an entry without a Pending part). SaveB2EntryCopy writes the debug
// copy of the block beside the message file (debug level 3 and up).
bool PrepareB2Entry(TSendMessageEntry& entry, const TB2BuildContext& context);
void SaveB2EntryCopy(const TSendMessageEntry& entry);
bool PackPendingB2(TPendingPack& pending);
bool FinishPendingB2(TSendMessageEntry& entry);
// Builds the entry's Mail from its received Data (Mid from its proposal when the block has none;
// the peer's program from its contact). False when the data do not unpack or read.
bool ReadB2Message(TSendMessageEntry& entry, int compressionType, bool decrypt);

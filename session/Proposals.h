#pragma once
// FBB proposal lines and answers as they go on the link, and the text helpers of the proposal
// builders.
//
//   level 1        "FB" type from at to MID size          (upper-cased as a whole)
//   levels 2, 3    "FA" type from at to MID size          (upper-cased as a whole)
//   level 3 file   "FB" ... with the file's MID and compressed size
//   level 4 (B2)   "FC EM " MID size compressed-size compression-type   (case kept)
// A batch ends with "F> " and two upper-case hex digits: the two's complement (mod 256) of the sum of
// the byte values of every proposal line followed by CR. The answer is "FS " and one code per
// proposal: + - = (levels 1, 2), Y N L R and "!" + offset (levels 3, 4), E and H understood.
//
// Everything here is plain text work; safe from any thread.

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

class TMail;

// --- Proposal lines -----------------------------------------------------------------------------

// "B" when the X-Type holds "Bulletin", else "T" when it holds "NTS", else "P" (any case).
QByteArray ProposalTypeLetter(const QByteArray& xType);
// "FB " (level 1) or "FA " (levels 2, 3) + type + from + at + to + MID + size, upper-cased.
QByteArray MakeFbbProposalLine(int level, const QByteArray& xType, const QByteArray& from, const QByteArray& at,
                               const QByteArray& to, const QByteArray& mid, qint64 size);
// "FC EM " MID size compressed-size compression-type.
QByteArray MakeB2ProposalLine(const QByteArray& mid, qint64 size, qint64 compressedSize, int compressionType);
// The FB line of a file entry made from its message's proposal: field 1 "FB", field 6 the file's
// MID, field 7 its compressed size.
QByteArray MakeFileProposalLine(const QByteArray& messageProposal, const QByteArray& fileMid, qint64 compressedSize);
// "SP ", "ST " or "SB " + recipient + " < " + sender + " $" + MID, upper-cased.
QByteArray MakeBbsSendLine(const QByteArray& xType, const QByteArray& recipient, const QByteArray& sender,
                           const QByteArray& mid);

// The at-field and recipient of an FA/FB line (step "at-field" of the builder): a recipient holding
// "@" is split there; a valid station callsign is its own at-field (MyCall for a bulletin); every
// other recipient gets MyCall.
void SplitProposalRecipient(QByteArray& recipient, QByteArray& at, const QByteArray& xType, const QByteArray& myCall);

// A received proposal line, taken apart.
struct TProposalLine {
    QByteArray Kind;  // "FA", "FB" or "FC"
    QByteArray Mid;
    qint64 Size = 0;
    qint64 CompressedSize = 0;  // FC only
    int CompressionType = 0;    // FC only: 0 LZH, 1 bzip2
};
// False when the first word is not FA, FB or FC. FA/FB: word 6 MID, word 7 size; FC: word 3 MID,
// word 4 size, word 5 compressed size, word 6 type. Numbers that do not read count as 0.
bool ParseProposalLine(const QByteArray& line, TProposalLine& proposal);
// At level 1 only FB, at 2 only FA, at 3 FA and FB, at 4 FA, FB and FC.
bool ProposalKindAllowed(int level, const QByteArray& kind);

// --- Batch checksum -----------------------------------------------------------------------------

// (-(sum of byte values of each proposal + CR)) mod 256.
int ProposalChecksum(const QByteArrayList& proposals);
// "F> " + the checksum as two upper-case hex digits.
QByteArray MakeBatchEndLine(const QByteArrayList& proposals);
// Checks an "F>" line against the batch. True when it matches or carries no value; otherwise
// false with the two values (an unreadable value counts as 0).
bool CheckBatchEndLine(const QByteArray& line, const QByteArrayList& proposals, int& received, int& expected);
// "*** Error: Proposal checksum mismatch: " + received "<>" expected (two hex digits each).
QByteArray ChecksumMismatchText(int received, int expected);

// --- FS answers ---------------------------------------------------------------------------------

struct TFsAnswer {
    char Code = 0;       // one of + - = ! E H L N R Y (upper case); "A" is read as "!"
    qint64 Offset = 0;   // after "!" or "A"
};
enum class TFsParseResult { Ok, NotFs, UnknownCode };
// Reads "FS " + codes for a batch of batchSize proposals. NotFs when the line does not begin "FS "
// or is shorter than 3 + batchSize; UnknownCode for a code outside the list, an offset that does
// not fit, or fewer answers than proposals (answers beyond the batch are left to the caller).
TFsParseResult ParseFsAnswers(const QByteArray& line, int batchSize, std::vector<TFsAnswer>& answers);
// "FS " + the codes ("!" with its offset).
QByteArray MakeFsLine(const std::vector<TFsAnswer>& answers);
// The code accepts the message (+ Y H !).
bool IsAcceptAnswer(char code);

// --- Text helpers of the builders ---------------------------------------------------------------

// True when the line begins (any case) with "NNNN", "CNCN", "KKKK" or "/EX".
bool IsMessageTerminator(const QByteArray& line);
// Deletes from the end: terminator lines, then empty lines, then lines beginning "[MID:" (any case),
// then empty lines again.
void TrimMessageEnd(QByteArrayList& lines);
// The title of an FA/FB/B2 message: cut to 240 characters and "..." when longer than 243.
QByteArray LimitTitle(const QByteArray& title);

// X-BV-RCPT names the real recipients ("address (name)"): a missing X-To becomes the first item's
// address; each To and Cc item whose bare address equals an item's comment (any case) becomes
// "\"name\" <address>" with that item's address.
void FixRecipientNames(TMail& message);

// The settings the routing stamp reads.
struct TRoutingStampSettings {
    QByteArray MyHomeBBS;          // AutoAnswer/MyHomeBBS
    QByteArray MyRoutingStampID;   // AutoAnswer/MyRoutingStampID
    QByteArray MyZipCode;          // AutoAnswer/MyZipCode
    QByteArray ProgramName;
    QByteArray ProgramVersion;
};
// The settings from UserIni (program name and version as given).
TRoutingStampSettings ReadRoutingStampSettings(const QByteArray& programName, const QByteArray& programVersion);
// "R:" yymmdd/hhnn "z @:" home, then " [id]" or " [from call]", [" Z:" zip], " $:" MID base name.
// now 0: ProgramNow.
QByteArray MakeRoutingStamp(const QByteArray& systemName, const QByteArray& callsign, const QByteArray& mid,
                            const TRoutingStampSettings& settings, double now = 0);

// --- Send-list entries --------------------------------------------------------------------------

class TContactLog;
class TSendMessageEntry;

// The text block of levels 0 to 3: line 0 empty, line 1 the title (63 characters of the subject),
// the gateway address and "cc:" lines where the message goes to e-mail, the routing block, then
// the body (and, with full headers or MIME, the kept header lines). At level 3 with an attachment
// list the attachments are listed ("name=path") and referred to by "[Attachment: name as MID]";
// at other levels each is replaced by a line saying it could not be sent.
void BuildMessageLines(QByteArrayList& lines, QByteArrayList* attachments, TMail& message, const QByteArray& mid,
                       const TContactLog& contact);
// Levels 1 to 3 (4 and above: BuildB2Message). Fills Proposal, Mid, Title, Lines, Data, Size,
// CompressedSize and CompressionType; false when the message has no recipient or does not pack.
bool BuildFbbProposal(TSendMessageEntry& entry);
// Level 0: fills SendLine and Lines.
bool BuildBbsSendLine(TSendMessageEntry& entry);
// Puts the builders and the file packer into the send list's converters.
void InstallSendListConverters();

#pragma once
// Packing of messages and files for a radio link and the byte-level steps of receiving them: the
// choice between LZH and bzip2, the optional cipher of a secure link, unpacking, the duplicate check
// against the list of recently seen MIDs, the name a received file is stored under, and the
// "X-Received:" line of a received message.
//
// Levels: the contact's protocol level (1 FBB ASCII, 2 B0, 3 B1, 4 B2) when packing; the session
// engine's binary level (-1 ASCII, 0 B0, 1 B1, 2 B2) when unpacking. The header with CRC-16 and
// length goes with level 3 and above (binary level 1 and above).
//
// Thread use: no state of its own; MidList is the shared thread-safe list of MessageIds.h.

#include <QByteArray>

#include "ProgramClock.h"

// Compression types of the B2 proposal and the send-list entry.
enum : int { CompressionLzh = 0, CompressionBzip2 = 1 };

// Packs the text with LZH and, when allowed, bzip2, and keeps the shorter (LZH on equal lengths
// or when bzip2 failed). With encrypt >= 1 the result is enciphered with the file cipher. False
// with an empty output when no packer succeeded.
bool CompressForLink(const QByteArray& text, int level, bool allowBzip2, QByteArray& output, int encrypt,
                     int& compressionType);
// Unpacks data of the compression type (0 LZH, 1 bzip2; any other fails) at the binary level.
bool UnpackFromLink(const QByteArray& data, int binaryLevel, int compressionType, QByteArray& text);
// The file cipher of a secure link, both ways (same length as the data).
QByteArray EncipherLinkData(const QByteArray& data);
QByteArray DecipherLinkData(const QByteArray& data);

// The trimmed text before the first "(" (else "@", else "."); the whole text, untrimmed, when none
// of them occurs; empty when the text begins with it.
QByteArray ExtractCallsignPart(const QByteArray& text);

// Duplicate check of one MID list value ("date[,size compressed]"): true (receive it) when the date
// is older than now - maxMidDays days, or when a sizes part exists and differs (any case) from
// size + " " + compressed size; sizes "0 0" on either side (unknown) never count as different.
bool MidEntryAllowsReceive(const QByteArray& entryValue, qint64 size, qint64 compressedSize, TDateTime now,
                           int maxMidDays);
// The same against MidList and MaxMidDays; true when the MID has no entry (or no list exists).
bool MidListAllowsReceive(const QByteArray& mid, qint64 size, qint64 compressedSize);
// The MID list value of a received message: X-Date "," size " " compressed size.
QByteArray MidListValue(const QByteArray& xDate, qint64 size, qint64 compressedSize);

// The name a received file (FB proposal title, outside input) is stored under in the Files
// folder: the title trimmed and reduced to a bare file name; "Received.bin" when nothing usable is
// left.
QByteArray ReceivedFileBaseName(const QByteArray& title);

// What the "X-Received:" header of a received message says.
struct TReceivedLineInfo {
    QByteArray RemoteCall;
    QByteArray RemoteSID;
    QByteArray RemoteLocation;
    QByteArray MyCall;
    int Channel = 0;
    QByteArray LinkMode;
    QByteArray ProtocolName;
    QByteArray Frequency;
    QByteArray Mid;
    QByteArray XTo;
    TDateTime Now = 0;  // 0: ProgramNow
};
// "X-Received: from " call "(" SID "/" location ")" " by " mycall ["-" channel] " with " mode "/"
// protocol "/" frequency " id " MID [" for " X-To] "; " mail date.
QByteArray MakeReceivedHeaderLine(const TReceivedLineInfo& info);

// --- Receiving into send-list entries -----------------------------------------------------------
// The entry's Contact must be set. Binary levels as above (-1 ASCII ... 2 B2).

class TSendMessageEntry;

// Duplicate check and file choice: false (FileName cleared) for a MID seen recently with the same
// sizes; else FileName is a deferred Inbox file of this MID or a new name made from the MID,
// FileStatus its status in the Inbox list, StartTime now, and with addLine the line is added.
bool StartReceivedMessage(TSendMessageEntry& entry, const QByteArray& firstLine, bool addLine);
// The entry's file is still the deferred or failed stub its message is to replace: its status in the
// Inbox list is the one StartReceivedMessage found. A message stored under the name since (by
// another session) is not.
bool ReceivedStubInPlace(const TSendMessageEntry& entry);
// Appends the line while the entry has a FileName, counting its bytes (+ 2) and lines.
void AddReceivedLine(const QByteArray& line, TSendMessageEntry& entry);
// Unpacks a received FA message into Lines and resolves its "[Attachment: name as MID]" lines to
// the files received before it; on failure adds "Brevant- Binary Decompression Error". Data and
// the ".bin" and ".bin.txt" files beside the message file are cleared either way.
bool DecodeFbbMessage(TSendMessageEntry& entry, int binaryLevel, int compressionType);
// Unpacks a received FB file into the Files folder and turns Lines into its handle message. A file
// that cannot be written gives false with StoreFailed set.
bool DecodeFbbFile(TSendMessageEntry& entry, int binaryLevel, int compressionType);
// Completes the headers of a received message, routes it "Received" and records its MID. False with
// StoreFailed set when the message could not be stored: nothing is recorded as received.
bool FinishReceivedMessage(TSendMessageEntry& entry, const QByteArray& status);

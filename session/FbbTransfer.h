#pragma once
// FBB message transfer: an accepted message crosses the link as plain text closed by "/EX" (FBB
// ASCII) or as one binary transfer of its packed form (B0, B1, B2):
//
//   header   SOH, n (n mod 256; a received 0 is 256), title, NUL, offset digits, NUL
//   resume   STX, 6, the first 6 bytes of the packed data (B1 and B2 with an offset above 0)
//   block    STX, length (1..250; a received 0 is 256), the bytes
//   end      EOT, (-sum) mod 256 of every data byte sent (the resume bytes included)
//
// A broken B1/B2 download leaves the bytes received so far beside the Inbox message file
// (file + ".bin", and its uncompressed size as text in file + ".bin.txt") so that the next proposal
// of the same message resumes where it stopped.
//
// Thread use: the session's thread (the engine's).

#include <QByteArray>
#include <QByteArrayList>

class TSessionEngine;
class TSendMessageEntry;

inline constexpr char kSoh = 0x01;
inline constexpr char kStx = 0x02;
inline constexpr char kEot = 0x04;
inline constexpr int kBinaryBlockSize = 250;
inline constexpr int kResumeBytes = 6;

// The header frame of a binary transfer.
QByteArray MakeBinaryHeaderFrame(const QByteArray& title, qint64 offset);
// The frames after the header: the resume block (withResume and offset above 0), the data blocks
// from the offset on and the end frame. An offset past the data sends no block.
QByteArrayList MakeBinaryDataFrames(const QByteArray& data, qint64 offset, bool withResume);
// The checksum byte that closes a transfer of these bytes.
quint8 BinaryEndChecksum(const QByteArray& bytes);

// Sends one accepted message at the contact's level; true on success.
bool SendMessageBody(TSessionEngine& engine, TSendMessageEntry& entry);

// The resume offset for an incoming proposal (levels 3 and 4): when the size is not 0 and the size
// and packed size equal the two numbers kept in file + ".bin.txt", the size of file + ".bin",
// whose bytes become the entry's Data. Both files are deleted in every case (also at level 2,
// where the offset is always 0).
int TakeResumeData(TSendMessageEntry& entry, qint64 size, qint64 compressedSize, int level);
// What a broken download leaves: levels 3 and 4 keep Data, and Size and CompressedSize, beside the
// message file; level 2 deletes file + ".bin".
void KeepResumeData(const TSendMessageEntry& entry, int level);

// The receive cutter: bytes wait in Buffer until the number wanted next is there.
struct TBinaryCutter {
    QByteArray Buffer;
    int Wanted = 0;
    QByteArray Pending;    // the last data block, not yet appended
    quint8 Checksum = 0;
    int BlockCount = 0;
    bool Started = false;  // the first block of this transfer is still to come when false
    void Clear();
    // Takes the next piece of Wanted bytes off the front; false while not enough are there.
    bool Take(QByteArray& piece);
};

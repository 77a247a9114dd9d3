/*
 * Puts accepted messages on the link as FBB text or binary frames, and keeps or recovers the bytes
 * of downloads that broke off. SendMessageBody sends wrapped text at the ASCII level; above it, it
 * packs the message if needed and sends a header frame followed by the data frames, which the Make
 * functions build without touching the session. On the receiving side KeepResumeData writes a pair
 * of files that a later TakeResumeData checks and consumes, so the two must agree on file names
 * and on the "size packed-size" text. TBinaryCutter slices buffered input into pieces of the
 * requested length.
 */
#include "FbbTransfer.h"

#include "ContactRecord.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "MessageConversion.h"
#include "MessageUtils.h"
#include "SendList.h"
#include "SessionEngine.h"
#include "TextUtils.h"

#include <cmath>
#include <exception>

namespace {

const QByteArray kFbbTransferBreak(1, kLineBreakMark);

QByteArray BinFile(const TSendMessageEntry& entry)
{
    return entry.FileName + ".bin";
}

QByteArray BinSizeFile(const TSendMessageEntry& entry)
{
    return entry.FileName + ".bin.txt";
}

// Frames are written as binary; the framed byte count feeds the Tx progress of the upload.
void SendBinaryBlock(TSessionEngine& engine, const QByteArray& bytes)
{
    engine.SendText(bytes, true);
    engine.Progress().TxFramedTotal += int(bytes.size());
}

} // namespace

QByteArray MakeBinaryHeaderFrame(const QByteArray& title, qint64 offset)
{
    // The length byte counts the title, both NULs and the digits: title "Hello" with offset 0
    // gives 5 + 1 + 1 + 1 = 8. A total of 256 goes out as 0, so the title must leave the total at
    // 256 or less.
    const QByteArray rest = title + '\0' + QByteArray::number(offset) + '\0';
    return QByteArray(1, kSoh) + char(quint8(rest.size() % 256)) + rest;
}

quint8 BinaryEndChecksum(const QByteArray& bytes)
{
    // The sum may wrap without harm, since 2^32 is a multiple of 256. The cast to quint8 keeps
    // bytes above 127 from counting as negative.
    quint32 sum = 0;
    for (const char c : bytes)
        sum += quint8(c);
    // Bytes summing to 131 give 125, and 131 + 125 = 256. The outer modulo turns the 256 of a zero
    // remainder into 0.
    return quint8((256 - sum % 256) % 256);
}

QByteArrayList MakeBinaryDataFrames(const QByteArray& data, qint64 offset, bool withResume)
{
    // With 700 bytes, offset 100 and resume on, the frames are a 6-byte block, blocks of 250, 250
    // and 100 bytes, and the end frame, whose checksum covers 606 bytes.
    QByteArrayList frames;
    QByteArray summed;
    if (withResume && offset > 0) {
        const QByteArray first = data.left(kResumeBytes);
        frames += QByteArray(1, kStx) + char(first.size()) + first;
        summed += first;
    }
    // A negative offset counts as 0; an offset at or past the end leaves no data blocks, but the
    // end frame still follows.
    const QByteArray rest = offset < data.size() ? data.mid(qMax<qint64>(offset, 0)) : QByteArray();
    for (qsizetype at = 0; at < rest.size(); at += kBinaryBlockSize) {
        const QByteArray block = rest.mid(at, kBinaryBlockSize);
        frames += QByteArray(1, kStx) + char(quint8(block.size())) + block;
    }
    summed += rest;
    frames += QByteArray(1, kEot) + char(BinaryEndChecksum(summed));
    return frames;
}

bool SendMessageBody(TSessionEngine& engine, TSendMessageEntry& entry)
{
    TContactLog& contact = engine.Contact();
    if (contact.Level <= kLevelFbbAscii) {
        QByteArrayList lines = QByteArrayList{entry.Title} + entry.Lines;
        QByteArray text = WrapBbsMessageText(lines, engine.MessageLineWidth, 0);
        // The offset is cut from the wrapped text before "/EX" is added, so even a large offset
        // cannot remove the terminator.
        if (entry.Offset > 0)
            text.remove(0, entry.Offset);
        text += "/EX\r\n";
        engine.SendText(text, false);
        entry.ReceivedBytes += int(text.size());  // the sent count of an outgoing entry
        return true;
    }
    try {
        TTransferProgress& progress = engine.Progress();
        // The totals are cleared only when no upload is active; while the flag stays set, further
        // messages add to the same totals.
        if (!engine.BinaryUploadActive) {
            engine.BinaryUploadActive = true;
            progress.TxCompressedTotal = 0;
            progress.TxFramedTotal = 0;
            progress.TxFramedEchoed = 0;
        }
        const QByteArray header = MakeBinaryHeaderFrame(entry.Title, entry.Offset);
        SendBinaryBlock(engine, header);
        entry.ReceivedBytes += int(header.size());

        // Data that is already filled is sent as it stands; otherwise the lines, each closed by CR
        // LF, are packed for the contact's level. The header frame has gone out by now, so a false
        // return leaves a transfer begun on the link.
        if (entry.Data.isEmpty()) {
            int type = CompressionLzh;
            QByteArray text;
            for (const QByteArray& line : std::as_const(entry.Lines))
                text += line + "\r\n";
            if (!CompressForLink(text, contact.Level, false, entry.Data, 0, type)) {
                WriteDebugLog(1, "FBB upload: message could not be packed: " + entry.Mid);
                return false;
            }
            entry.CompressionType = type;
        }
        entry.CompressedSize = int(entry.Data.size());
        progress.TxCompressedTotal += entry.CompressedSize;
        entry.ReceivedBytes += entry.CompressedSize;

        QByteArray text;
        // At this security level the status text shows the MID instead of the title.
        if (contact.SecurityLevelInUse == 1) {
            text = "Sending " + entry.Mid + " (secure), " + QByteArray::number(entry.CompressedSize) + " bytes";
        } else {
            text = "Sending \"" + entry.Title + "\", " + QByteArray::number(entry.CompressedSize) + " bytes";
            // Skipping size 0 avoids a division by zero. A message of 2000 bytes packed to 800
            // shows as 60% compressed.
            if (entry.Size > 0) {
                const double saved = (1.0 - double(entry.CompressedSize) / entry.Size) * 100.0;
                text += " (" + QByteArray::number(qint64(std::lround(saved))) + "% compressed)";
            }
        }
        engine.ShowInfoText(kFbbTransferBreak + text + kFbbTransferBreak);

        const bool resume = contact.Level >= kLevelB1 && entry.Offset >= 1;
        if (resume)
            entry.ReceivedBytes += entry.Offset;
        for (const QByteArray& frame : MakeBinaryDataFrames(entry.Data, entry.Offset, resume)) {
            // The link's owner raises the disconnect request when a write fails: the rest is lost.
            if (engine.DisconnectRequested)
                return false;
            SendBinaryBlock(engine, frame);
        }
        // The last frame's own write can raise the request after the loop has tested it, so it is
        // tested once more.
        return !engine.DisconnectRequested;
    } catch (const std::exception& e) {
        WriteDebugLog(1, QByteArrayLiteral("FBB upload exception: ") + e.what());
        return false;
    }
}

int TakeResumeData(TSendMessageEntry& entry, qint64 size, qint64 compressedSize, int level)
{
    if (entry.FileName.isEmpty())
        return 0;
    int offset = 0;
    if (level >= kLevelB1 && size != 0 && StoredFileExists(BinSizeFile(entry))) {
        // The kept bytes fit only the same packing: the sender may pack the message again into
        // other bytes of the same plain size, and the rest of those would not fit them.
        const QByteArrayList kept = TrimBlanks(ReadFileToString(BinSizeFile(entry))).split(' ');
        // Text that is not a number converts to 0; the two flags keep such a 0 from matching a
        // packed size of 0.
        bool sizeOk = false, packedOk = false;
        const bool same = kept.size() == 2 && kept.at(0).toLongLong(&sizeOk) == size &&
                          kept.at(1).toLongLong(&packedOk) == compressedSize && sizeOk && packedOk;
        QByteArray data;
        if (same && ReadFileToBytes(BinFile(entry), data) && !data.isEmpty()) {
            entry.Data = data;
            offset = int(data.size());
        }
    }
    // The bytes are already in memory here. If this download breaks too, KeepResumeData has to
    // write both files again.
    DeleteStoredFile(BinFile(entry), false);
    DeleteStoredFile(BinSizeFile(entry), false);
    return offset;
}

void KeepResumeData(const TSendMessageEntry& entry, int level)
{
    if (entry.FileName.isEmpty())
        return;
    // Nothing received yet: nothing to resume from, so no empty files are left in the Inbox.
    if (level >= kLevelB1 && !entry.Data.isEmpty()) {
        // The size file is written only after the data file succeeded. A failure is only logged:
        // without a matching pair the next transfer starts from the beginning.
        if (!WriteStringToFile(BinFile(entry), entry.Data, false) ||
            !WriteStringToFile(BinSizeFile(entry),
                               QByteArray::number(entry.Size) + ' ' + QByteArray::number(entry.CompressedSize), false))
            WriteDebugLog(1, "FBB resume data could not be kept: " + BinFile(entry));
    } else {
        DeleteStoredFile(BinFile(entry), false);
        DeleteStoredFile(BinSizeFile(entry), false);
    }
}

void TBinaryCutter::Clear()
{
    *this = TBinaryCutter();
}

bool TBinaryCutter::Take(QByteArray& piece)
{
    // A Wanted of 0 or less yields nothing, so a caller looping on Take does not receive empty
    // pieces forever.
    if (Wanted <= 0 || Buffer.size() < Wanted)
        return false;
    piece = Buffer.left(Wanted);
    Buffer.remove(0, Wanted);
    return true;
}

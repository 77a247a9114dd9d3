#include "MessageConversion.h"

#include "Addresses.h"
#include "Codepage.h"
#include "Compression.h"
#include "ContactRecord.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageOps.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MsgList.h"
#include "Router.h"
#include "SendList.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Lzh.h"
#include "MessageIds.h"
#include "ThreadStringList.h"
#include "TextUtils.h"

#include <algorithm>
#include <optional>

bool CompressForLink(const QByteArray& text, int level, bool allowBzip2, QByteArray& output, int encrypt,
                     int& compressionType)
{
    const bool withHeader = level > 2;
    QByteArray lzh;
    const bool lzhOk = LZHCompressString(text, lzh, withHeader);
    QByteArray bz2;
    const bool bz2Ok = allowBzip2 && BZ2CompressString(text, bz2, withHeader, withHeader);
    if (bz2Ok && (!lzhOk || bz2.size() < lzh.size())) {
        compressionType = CompressionBzip2;
        output = bz2;
    } else {
        compressionType = CompressionLzh;
        output = lzhOk ? lzh : QByteArray();
    }
    if (output.isEmpty()) {
        WriteDebugLog(1, "Message could not be packed for the link (" + QByteArray::number(text.size()) + " bytes)");
        return false;
    }
    if (encrypt >= 1)
        output = EncipherLinkData(output);
    return true;
}

bool UnpackFromLink(const QByteArray& data, int binaryLevel, int compressionType, QByteArray& text)
{
    const bool withHeader = binaryLevel > 0;
    text.clear();
    if (compressionType == CompressionLzh)
        return LZHDecompressString(data, text, withHeader);
    if (compressionType == CompressionBzip2)
        return BZ2DecompressString(data, text, withHeader, withHeader);
    WriteDebugLog(1, "Unknown compression type " + QByteArray::number(compressionType));
    return false;
}

QByteArray EncipherLinkData(const QByteArray& data)
{
    return EncryptText(data, 0);
}

QByteArray DecipherLinkData(const QByteArray& data)
{
    return DecryptText(data, 0);
}

QByteArray ExtractCallsignPart(const QByteArray& text)
{
    for (char mark : {'(', '@', '.'}) {
        const int at = text.indexOf(mark);
        if (at >= 0)
            return TrimBlanks(text.left(at));
    }
    return text;
}

bool MidEntryAllowsReceive(const QByteArray& entryValue, qint64 size, qint64 compressedSize, TDateTime now,
                           int maxMidDays)
{
    const int comma = entryValue.indexOf(',');
    const QByteArray dateText = comma < 0 ? entryValue : entryValue.left(comma);
    const TDateTime seen = ParseDateTimeText(TrimBlanks(dateText));
    if (seen < now - maxMidDays)
        return true;
    if (comma < 0)
        return false;
    const QByteArray sizes = entryValue.mid(comma + 1);
    // Sizes unknown on either side (a plain BBS send line carries none) tell no two messages apart:
    // the same bulletin from a plain BBS and an FBB partner is one message.
    const QByteArray unknown = QByteArrayLiteral("0 0");
    const QByteArray offered = QByteArray::number(size) + ' ' + QByteArray::number(compressedSize);
    if (TextEquals(TrimBlanks(sizes), unknown) || offered == unknown)
        return false;
    return !sizes.isEmpty() && !TextEquals(sizes, offered);
}

bool MidListAllowsReceive(const QByteArray& mid, qint64 size, qint64 compressedSize)
{
    // A message without a MID (typed at the mailbox, a BBS send line without a BID) is never a repeat.
    if (MidList == nullptr || mid.isEmpty() || MidList->IndexOfName(mid) < 0)
        return true;
    return MidEntryAllowsReceive(MidList->GetValue(mid), size, compressedSize, ProgramNow(), MaxMidDays.load());
}

QByteArray MidListValue(const QByteArray& xDate, qint64 size, qint64 compressedSize)
{
    return xDate + ',' + QByteArray::number(size) + ' ' + QByteArray::number(compressedSize);
}

QByteArray ReceivedFileBaseName(const QByteArray& title)
{
    QByteArray name = TrimBlanks(title);
    name.replace('\\', '/');
    name = TrimBlanks(RemoveInvalidFileNameChars(ExtractNamePart(name)));
    QByteArray clean;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20)
            clean += c;
    while (clean.startsWith('.'))
        clean.remove(0, 1);
    clean = TrimBlanks(clean);
    if (clean.isEmpty()) {
        WriteDebugLog(1, "Received file name not usable, stored as Received.bin: " + MakePrintable(title, 80));
        return QByteArrayLiteral("Received.bin");
    }
    // A file system takes names of up to 255 bytes as stored (UTF-8, up to three bytes a character
    // here): a longer title is cut before its extension, leaving room for a copy number.
    constexpr qsizetype maxStoredBytes = 200;
    if (AnsiToUnicode(clean).toUtf8().size() > maxStoredBytes) {
        const qsizetype dot = clean.lastIndexOf('.');
        const QByteArray extension = dot > 0 && clean.size() - dot <= 10 ? clean.mid(dot) : QByteArray();
        QByteArray base = clean.left(clean.size() - extension.size());
        while (!base.isEmpty() && AnsiToUnicode(base + extension).toUtf8().size() > maxStoredBytes)
            base.chop(1);
        base = TrimBlanks(base);
        clean = (base.isEmpty() ? QByteArrayLiteral("Received") : base) + extension;
    }
    return clean;
}

QByteArray MakeReceivedHeaderLine(const TReceivedLineInfo& info)
{
    QByteArray line = "X-Received: from " + info.RemoteCall + '(' + info.RemoteSID + '/' + info.RemoteLocation + ')' +
                      " by " + info.MyCall;
    if (info.Channel > 0)
        line += '-' + QByteArray::number(info.Channel);
    line += " with " + info.LinkMode + '/' + info.ProtocolName + '/' + info.Frequency + " id " + info.Mid;
    if (!info.XTo.isEmpty())
        line += " for " + info.XTo;
    line += "; " + FormatMailDate(info.Now != 0 ? info.Now : ProgramNow());
    return line;
}

// --- Receiving into send-list entries ---

namespace {

QByteArray EntryFilesFolder(const TSendMessageEntry& entry)
{
    if (entry.Contact != nullptr && !entry.Contact->FilesFolder.isEmpty())
        return entry.Contact->FilesFolder;
    return FilesFolder();
}

void DeleteBinFiles(const TSendMessageEntry& entry)
{
    if (entry.FileName.isEmpty())
        return;
    DeleteStoredFile(entry.FileName + ".bin", false);
    DeleteStoredFile(entry.FileName + ".bin.txt", false);
}

// A MID from the link names a handle message file; it may not lead out of its folder.
bool IsSafeMidName(const QByteArray& mid)
{
    return !mid.isEmpty() && RemoveInvalidFileNameChars(mid) == mid && !mid.contains("..");
}

// The handle message of a file received before its message: its file's path, the handle deleted.
bool TakeFileHandle(const QByteArray& mid, const QByteArray& filesFolder, QByteArray& path)
{
    if (!IsSafeMidName(mid)) {
        WriteDebugLog(1, "Attachment reference with an unusable MID: " + MakePrintable(mid, 40));
        return false;
    }
    for (const QByteArray& folder : {filesFolder, InBoxFolder}) {
        if (folder.isEmpty())
            continue;
        QByteArray handle = folder + mid + ".msg";
        if (!StoredFileExists(handle))
            continue;
        std::unique_ptr<TMail> message = TMail::CreateFromFile(handle, 0, true);
        for (const TAttachmentRef& ref : GetAttachmentRefs(message->Body)) {
            path = ref.Path;
            if (TextEquals(ref.Tag, FileHandleTag))
                break;
            path.clear();
        }
        message.reset();
        if (path.isEmpty())
            continue;
        // Our handles name a file of the Files folder; any other path is not taken.
        if (ExtractPathPart(path).isEmpty() && path != "." && path != "..") {
            path = filesFolder + path;
        } else if (!path.startsWith(filesFolder) || path.contains("/../")) {
            WriteDebugLog(1, "File handle " + mid + " names a file outside the Files folder: " + MakePrintable(path, 80));
            path.clear();
            return false;
        }
        DeleteMessageFile(handle, false, false);
        return true;
    }
    return false;
}

} // namespace

bool StartReceivedMessage(TSendMessageEntry& entry, const QByteArray& firstLine, bool addLine)
{
    if (!MidListAllowsReceive(entry.Mid, entry.Size, entry.CompressedSize)) {
        entry.FileName.clear();
        return false;
    }
    // A deferred notice, or the stub of a transfer that failed, gives way to the message itself.
    QByteArrayList deferred;
    if (!InBoxFolder.isEmpty() && !entry.Mid.isEmpty() &&
        SharedMsgList.FindMessages(InBoxFolder, MsgListMid, &deferred, "Deferred*,Error", MsgListStatus, entry.Mid) > 0) {
        entry.FileName = deferred.first();
    } else {
        QByteArray mid = entry.Mid;
        MakeMessageFileName(InBoxFolder, mid, entry.FileName);
        // A message without a MID (typed at the mailbox, a BBS send line without a BID) is filed
        // under the name made for it.
        if (entry.Mid.isEmpty())
            entry.Mid = mid;
    }
    entry.FileStatus = SharedMsgList.GetField(MsgListStatus, entry.FileName);
    entry.StartTime = ProgramNow();
    if (addLine)
        AddReceivedLine(firstLine, entry);
    return true;
}

bool ReceivedStubInPlace(const TSendMessageEntry& entry)
{
    const QByteArray& status = entry.FileStatus;
    if (entry.FileName.isEmpty() || status.isEmpty())
        return false;
    return (status == "Deferred" || status == "Deferred: Accept" || status == "Deferred: Reject" || status == "Error") &&
           SharedMsgList.GetField(MsgListStatus, entry.FileName) == status;
}

void AddReceivedLine(const QByteArray& line, TSendMessageEntry& entry)
{
    if (entry.FileName.isEmpty())
        return;
    // A received line in the form of a reference stays text: it never makes the station read a file.
    // Breaks inside (a lone LF, a CR in a title) would part it when stored: each part is a line of its own.
    if (line.contains('\r') || line.contains('\n')) {
        for (const QByteArray& part : SplitTextLines(line))
            entry.Lines.append(NeutralisedAttachmentLine(part));
    } else {
        entry.Lines.append(NeutralisedAttachmentLine(line));
    }
    entry.ReceivedBytes += int(line.size()) + 2;
    entry.ReceivedLines += 1;
    if (entry.StartTime == 0)
        entry.StartTime = ProgramNow();
}

bool DecodeFbbMessage(TSendMessageEntry& entry, int binaryLevel, int compressionType)
{
    QByteArray text;
    const bool ok = UnpackFromLink(entry.Data, binaryLevel, compressionType, text);
    if (ok) {
        const QByteArrayList lines = SplitTextLines(text);
        const int first = int(entry.Lines.size());
        entry.Lines += lines;
        entry.ReceivedBytes += int(text.size());
        entry.ReceivedLines = int(entry.Lines.size());
        const QByteArray filesFolder = EntryFilesFolder(entry);
        for (int i = first; i < entry.Lines.size(); ++i) {
            QByteArray path, tag, alternative, name;
            const QByteArrayList one = {entry.Lines.at(i)};
            if (!FindNthAttachmentRef(0, one, path, tag, alternative, name))
                continue;
            QByteArray filePath;
            if (TextEquals(tag, AttachmentTag) && !alternative.isEmpty() &&
                TakeFileHandle(alternative, filesFolder, filePath)) {
                entry.Lines[i] = "[Attachment: " + (name.isEmpty() ? path : name) + '<' + filePath + ">]";
            } else {
                // The sender's text: only the files received before the message are named.
                entry.Lines[i] = NeutralisedAttachmentLine(entry.Lines.at(i));
            }
        }
    } else {
        WriteDebugLog(1, "FBB message could not be unpacked: " + entry.Mid);
        entry.Lines.append(QByteArrayLiteral("Brevant- Binary Decompression Error"));
    }
    entry.Data.clear();
    DeleteBinFiles(entry);
    return ok;
}

bool DecodeFbbFile(TSendMessageEntry& entry, int binaryLevel, int compressionType)
{
    if (entry.Lines.isEmpty())
        return false;
    const QByteArray folder = EntryFilesFolder(entry);
    QByteArray data;
    const bool ok = UnpackFromLink(entry.Data, binaryLevel, compressionType, data);
    const QByteArray path = MakeUniqueFileName(folder + ReceivedFileBaseName(entry.Lines.first()), data);
    const QByteArray relative = path.startsWith(folder) ? path.mid(folder.size()) : path;
    // The title is the peer's text: a "<" or ">" in it would take the place of the stored file's name,
    // a line break would part the handle line.
    QByteArray name = TrimBlanks(entry.Lines.first());
    name.removeIf([](char c) { return c == '<' || c == '>' || c == '\r' || c == '\n'; });
    entry.Lines.insert(1, QByteArrayLiteral("This message is a temporary handle for a file, don't mess with it!"));
    entry.Lines.insert(2, "[File Handle: " + name + '<' + relative + ">]");
    entry.Data.clear();
    DeleteBinFiles(entry);
    if (ok) {
        if (!WriteStringToFile(path, data, false)) {
            const QByteArray error = LastFileError();
            WriteDebugLog(1, "Received file could not be written: " + path + ": " + error);
            ReportStoreFailure(folder, error);
            entry.StoreFailed = true;
            return false;
        }
    } else {
        WriteDebugLog(1, "FBB file could not be unpacked: " + entry.Mid);
        entry.Lines.insert(3, QByteArrayLiteral("Error- binary file could not be decompressed"));
    }
    return ok;
}

bool FinishReceivedMessage(TSendMessageEntry& entry, const QByteArray& status)
{
    const TDateTime now = ProgramNow();
    if (entry.EndTime == 0)
        entry.EndTime = now;
    if (!entry.Mail)
        entry.Mail = TMail::CreateFromLines(entry.Lines);
    TMail& mail = *entry.Mail;
    std::optional<TMail::TReloadHold> hold;
    hold.emplace(&mail);
    TContactLog empty;
    const TContactLog& contact = entry.Contact != nullptr ? *entry.Contact : empty;

    const QByteArray xDate = FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", now);
    mail.SetHeader("X-Status", status);
    mail.SetHeader("X-Via", QByteArray());
    mail.SetHeader("X-MID", entry.Mid);
    mail.SetHeader("X-Date", xDate);
    mail.SetHeader("X-System-Context", contact.SystemName);
    auto addUserStatus = [&mail](const QByteArray& word) {
        const QByteArray old = mail.GetHeader("X-User-Status");
        mail.SetHeader("X-User-Status", old.isEmpty() ? word : old + ',' + word);
    };
    if (contact.LimitedAccess)
        addUserStatus("Limited");
    if (contact.PasswordMismatch)
        addUserStatus("Password Mismatch");

    TReceivedLineInfo info;
    info.RemoteCall = contact.RemoteCall;
    info.RemoteSID = contact.RemoteSID;
    info.RemoteLocation = contact.RemoteLocation;
    info.MyCall = contact.MyCall;
    info.Channel = contact.Channel;
    info.LinkMode = contact.LinkMode;
    info.ProtocolName = contact.ProtocolName;
    info.Frequency = contact.Frequency;
    info.Mid = entry.Mid;
    info.XTo = mail.GetHeader("X-To");
    info.Now = now;
    mail.Header.insert(0, MakeReceivedHeaderLine(info));

    const QByteArray xTo = mail.GetHeader("X-To");
    if (mail.GetHeader("X-BV-RCPT").isEmpty() && !xTo.isEmpty()) {
        if (IsGatewayAddress(xTo, false)) {
            QByteArrayList bare;
            for (const QByteArray& list : {mail.GetHeader("To"), mail.GetHeader("Cc")}) {
                QByteArray rest = list;
                while (!rest.isEmpty()) {
                    const QByteArray address = ExtractAddress(TakeFirstAddress(rest));
                    if (!address.isEmpty())
                        bare.append(address);
                }
            }
            mail.SetHeader("X-BV-RCPT", bare.join(", "));
        } else {
            const QByteArray domain = GetAddressDomain(xTo);
            QByteArray rcpt = GetAddressLocalPart(xTo);
            if (!domain.isEmpty()) {
                const int dot = domain.indexOf('.');
                const QByteArray first = dot < 0 ? domain : domain.left(dot);
                rcpt += '@' + first;
                // The domain is the peer's text: in the settings file a bracket, "=" or a line break in
                // it would start a section or a key of its own.
                const bool plain = std::none_of(domain.cbegin(), domain.cend(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == '[' || c == ']' || c == '=';
                });
                if (dot > 0 && plain && UserIni != nullptr)
                    UserIni->WriteString("H-Addresses", first, domain);
            }
            mail.SetHeader("X-BV-RCPT", rcpt);
        }
    }

    DecodeHeaderWords(mail);
    if (mail.Attachments.Count() > 0)
        MimeEncodeMail(mail, FileTempFolder());

    // The stub the message replaces is set aside (under a name the index leaves out) until the
    // message is stored: a store that fails (a full disk) puts it back with its index entry.
    QByteArray aside;
    QByteArrayList stubEntry;
    if (ReceivedStubInPlace(entry)) {
        const QByteArray name = ExtractPathPart(entry.FileName) + '~' + ExtractNamePart(entry.FileName);
        ParseMsgListEntry(SharedMsgList.GetEntryLine(entry.FileName), stubEntry);
        if (RenameStoredFile(entry.FileName, name))
            aside = name;
        else
            DeleteStoredFile(entry.FileName);
        SharedMsgList.RemoveEntry(entry.FileName, false);
    }
    hold.reset();
    RouteMessage(&mail, contact.SystemName + '.' + contact.LinkKind + '.' + contact.RemoteCall, "Received");
    const QByteArray stub = entry.FileName;
    entry.FileName.clear();
    if (mail.StoreFailed) {
        // Not received: the peer keeps the message and may offer it again.
        WriteDebugLog(1, "Received message " + entry.Mid + " could not be stored");
        if (!aside.isEmpty() && RenameStoredFile(aside, stub, true)) {
            QList<std::pair<int, QByteArray>> columns;
            for (int i = 1; i < stubEntry.size(); ++i)
                columns.append({i, stubEntry.at(i)});
            SharedMsgList.SetFieldsInOrder(stub, columns);
        }
        entry.StoreFailed = true;
        entry.Mail.reset();
        return false;
    }
    if (!aside.isEmpty())
        DeleteStoredFile(aside);
    if (entry.Contact != nullptr)
        entry.Contact->RxMessages += 1;
    // The MID list holds one "MID=value" line each: a MID with a line break or "=" would add others.
    const bool listable = !entry.Mid.isEmpty() &&
                          std::none_of(entry.Mid.cbegin(), entry.Mid.cend(),
                                       [](char c) { return c == '=' || static_cast<unsigned char>(c) < 0x20; });
    if ((status == "New" || status == "Complete") && MidList != nullptr && listable)
        MidList->SetValue(entry.Mid, MidListValue(xDate, entry.Size, entry.CompressedSize));
    entry.Mail.reset();
    return true;
}

/*
 * Carries out the steps of a sync script over one TSyncProtocol: mirroring a server folder of
 * messages, downloading files, sending posted messages and sending delivery confirmations.
 * ParseSyncScriptLine turns a script line into a step kind with two arguments, and the step
 * functions take those arguments plus a shared TSyncStepContext holding the connection, temp
 * folder, header lists and callbacks. A step first makes sure of a login, then works through its
 * items, asking MayGoOn before the next one and passing content through a file in the temp folder.
 * What was done is remembered in message headers, the message index or a record file, so a later
 * run can pick up the rest.
 */
#include "SyncScript.h"

#include <QThread>

#include <algorithm>

#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MimeBuild.h"
#include "MsgList.h"
#include "GatewayForward.h"
#include "PostingLists.h"
#include "StoreSeams.h"
#include "SyncProtocol.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "UserLists.h"

namespace {
const QByteArray kGateway = QByteArrayLiteral("Gateway");
constexpr int CopyAttempts = 5;

// Reads one key from the Gateway section of a system's own ini file. A null entry or one without
// an ini gives an empty value, so callers can pass a lookup result straight in.
QByteArray GatewayValue(const TSystemsEntry* entry, const char* key)
{
    if (!entry || !entry->SystemIni)
        return QByteArray();
    return TrimBlanks(entry->SystemIni->ReadString(kGateway, QByteArray(key), QByteArray()));
}

// Text up to the next "," (trimmed); the rest keeps what follows.
QByteArray TakeArgument(QByteArray& rest)
{
    // With rest "a, b,c" this returns "a" and leaves " b,c"; the next call returns "b" and leaves
    // "c". Without a comma the whole text is taken and rest becomes empty, so further calls give
    // empty arguments.
    const qsizetype comma = rest.indexOf(',');
    const QByteArray part = comma < 0 ? rest : rest.left(comma);
    rest = comma < 0 ? QByteArray() : rest.mid(comma + 1);
    return TrimBlanks(part);
}

bool Connected(TSyncStepContext& c)
{
    return c.Sync->Connected();
}

// A thread told to stop takes no further item: a command written now would go unanswered.
bool MayGoOn(TSyncStepContext& c)
{
    // The error count belongs to the whole run, not to one step, so errors from an earlier step
    // also bring a later one to a halt. Exactly SyncMaxRunErrors errors still pass; one more stops
    // the loop.
    return Connected(c) && c.Sync->ErrorCount <= SyncMaxRunErrors && !c.Sync->Cancel.load() &&
           !c.Sync->Quit.load() && !c.Sync->Terminated.load();
}

void Status(TSyncStepContext& c, const QByteArray& text)
{
    if (c.Status)
        c.Status(text);
}

void Error(TSyncStepContext& c, const QByteArray& text)
{
    if (c.Error)
        c.Error(text);
}

void Renew(TSyncStepContext& c)
{
    if (c.Renew)
        c.Renew();
}

// Keeps a login that is still up and otherwise tries one connect. A null abortText makes a failure
// silent here.
bool ConnectOrSay(TSyncStepContext& c, const char* abortText)
{
    if (Connected(c) || c.Sync->SyncConnect(true))
        return true;
    if (abortText)
        Status(c, QByteArray(abortText));
    return false;
}

QByteArray Number(qint64 n)
{
    return QByteArray::number(n);
}

// The file's index status is still "Sending": the router puts it back to Posted.
void ReturnToPosted(const QByteArray& file)
{
    // Acts on the index status rather than the file, so a second call, or a call for a message
    // that has moved on to another status, changes nothing. The send loop relies on this when it
    // calls it without checking the outcome.
    if (!TextEquals(SharedMsgList.GetField(MsgListStatus, file), QByteArray(MailStatus::Sending)))
        return;
    if (const auto& route = StoreSeams().RouteMessageFile)
        route(file, QByteArray(), QByteArrayLiteral("Flag:Posted"));
}

QByteArray HeaderList(const char* fields, const TSyncStepContext& c)
{
    // Builds the comma-separated list of headers that survive in an outgoing copy. Fields
    // "From,To" with sender header "X-A" and delivered header "X-B" become "From,To,X-A,X-B".
    QByteArray list(fields);
    AppendNonEmptyItem(list, c.SenderHeaders, QByteArrayLiteral(","));
    AppendNonEmptyItem(list, c.DeliveredHeaders, QByteArrayLiteral(","));
    return list;
}
} // namespace

// --- Script lines -------------------------------------------------------------------------------

bool ParseSyncScriptLine(const QByteArray& line, TSyncScriptLine& parsed)
{
    // Clears what an earlier line left behind, so a reused object cannot keep an old kind or
    // argument.
    parsed = TSyncScriptLine();
    const QByteArray text = TrimBlanks(line);
    if (text.isEmpty() || text.startsWith(';'))
        return false;
    // The keyword ends at the first comma or space, so "GetFiles pub/a.zip, in" gives keyword
    // "GetFiles", First "pub/a.zip" and Second "in". "GetFiles, pub/a.zip, in" gives the same.
    // Text after a second argument's comma is dropped.
    qsizetype end = 0;
    while (end < text.size() && text[end] != ',' && text[end] != ' ')
        ++end;
    parsed.Keyword = text.left(end);
    QByteArray rest = text.mid(end + 1);
    parsed.First = TakeArgument(rest);
    parsed.Second = TakeArgument(rest);
    static const struct {
        const char* word;
        TSyncStepKind kind;
    } words[] = {
        {"MessageSync", TSyncStepKind::MessageSync},
        {"GetFiles", TSyncStepKind::GetFiles},
        {"SendMessages", TSyncStepKind::SendMessages},
        {"SendConfirmation", TSyncStepKind::SendConfirmation},
        {"PullMessages", TSyncStepKind::PullMessages},
        {"Repeat", TSyncStepKind::Repeat},
    };
    // An unknown keyword still makes the function return true, with Kind left at its default and
    // Keyword holding the text. False is kept for blank lines and ";" comments.
    for (const auto& w : words) {
        if (TextEquals(parsed.Keyword, QByteArray(w.word)))
            parsed.Kind = w.kind;
    }
    return true;
}

void SplitSyncServerPath(const QByteArray& path, QByteArray& folder, QByteArray& mask)
{
    // The mask is whatever follows the folder part, so folder + mask gives back the trimmed path.
    // Callers list with folder + mask but fetch with folder + name, which is why the two are kept
    // apart. A path that is all folder lists "*.*".
    const QByteArray text = TrimBlanks(path);
    folder = ExtractPathPart(text);
    mask = text.mid(folder.size());
    if (mask.isEmpty())
        mask = QByteArrayLiteral("*.*");
}

// A blank script argument means the user root; other text is trimmed and expanded.
QByteArray SyncLocalFolder(const QByteArray& argument)
{
    return TrimBlanks(argument).isEmpty() ? UserRootPath : ExpandFolderPath(TrimBlanks(argument));
}

QByteArray SyncRecordFileName(const QByteArray& serverPath)
{
    // Slashes would act as path separators inside a file name, so they become blanks:
    // "/pub/files/" is recorded in "SyncUIDlist (pub files).txt". The mask is part of the name
    // too, so two masks on one folder keep separate records.
    QByteArray path = serverPath;
    path.replace('/', ' ');
    return UserRootPath + "SyncUIDlist (" + TrimBlanks(path) + ").txt";
}

QByteArray SyncUidOfDirectoryLine(const QByteArray& line)
{
    // "a.msg=1200;01-02-24 03:04PM" becomes "a.msg=1200-01-02-24 03:04PM". This form is what
    // MessageSync stores in X-BV-UID and compares on the next run, so changing it would make
    // stored messages look new.
    QByteArray uid = line;
    return uid.replace(';', '-');
}

// Reads the number between "=" and the next "-". For "a.msg=1200-01-02-24" the "=" is at 5 and the
// dash at 10, so 10 - 5 - 1 = 4 characters give 1200. A missing or unreadable number counts as 0.
qint64 SyncUidSize(const QByteArray& uid)
{
    const qsizetype eq = uid.indexOf('=');
    if (eq < 0)
        return 0;
    const qsizetype dash = uid.indexOf('-', eq + 1);
    bool ok = false;
    const qint64 n = TrimBlanks(uid.mid(eq + 1, dash < 0 ? -1 : dash - eq - 1)).toLongLong(&ok);
    return ok && n >= 0 ? n : 0;
}

void SyncGatewayHeaderNames(QByteArray& senderNames, QByteArray& deliveredNames)
{
    // The sender list starts empty, while the delivered list starts with the standard name, which
    // therefore stands even when no system is configured.
    senderNames.clear();
    deliveredNames = QByteArrayLiteral("X-Delivered");
    if (!SystemsList)
        return;
    // Held over the whole loop because the entry pointers and their ini objects are used until the
    // last value has been read. The loop ends at the first null entry.
    QMutexLocker lock(&SystemsEntriesLock());
    for (int i = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(i); ++i) {
        AppendNonEmptyItem(senderNames, GatewayValue(entry, "X-Sender Header"), QByteArrayLiteral(","));
        AppendNonEmptyItem(deliveredNames, GatewayValue(entry, "X-Delivered Header"), QByteArrayLiteral(","));
    }
}

void SyncSystemIdentity(const QByteArray& systemName, QByteArray& domain, QByteArray& callsign)
{
    // Both outputs are cleared first, so an unknown system, or the placeholder entry for no
    // system, leaves them empty instead of holding earlier values.
    domain.clear();
    callsign.clear();
    if (!SystemsList)
        return;
    // The values are copied out while the lock is held; the entry pointer must not be used after
    // it is released.
    QMutexLocker lock(&SystemsEntriesLock());
    const TSystemsEntry* entry = SystemsList->FindByName(systemName);
    if (!entry || entry == NoSystemEntry())
        return;
    domain = GatewayValue(entry, "Primary Domain");
    callsign = entry->Callsign;
}

// --- MessageSync ----------------------------------------------------------------------------------

bool SyncMessageSyncStep(TSyncStepContext& c, const QByteArray& serverPath, const QByteArray& localFolder)
{
    // The result tells whether the comparison with the server was carried through, not whether
    // each message arrived: single failures are reported and the loop goes on. No connection, no
    // listing or an exception gives false.
    TSyncProtocol& sync = *c.Sync;
    if (!ConnectOrSay(c, "Message sync aborted, no connection"))
        return false;
    bool result = false;
    try {
        CreateFolderPath(c.TempFolder);
        const QByteArray local = SyncLocalFolder(localFolder);
        // The mirror folder may not exist yet on a new station.
        if (!FolderExists(local))
            CreateFolderPath(local);
        QByteArray folder, mask;
        SplitSyncServerPath(serverPath, folder, mask);

        Status(c, "Retrieving message directory for " + serverPath);
        // Leaving here on a failed listing protects the mirror: the deletion below takes a message
        // missing from the directory as removed on the server.
        if (!sync.SyncGetDirectory(folder + mask))
            return false;
        Status(c, QByteArrayLiteral("Directory retreival complete, making lists"));
        QByteArrayList directory = sync.DirectoryList;
        // The diff functions below work on sorted lists, so the order is set here on the step's
        // own copy.
        SortSyncDirectory(directory);

        QByteArrayList localLines;
        SharedMsgList.GetFolderLines(local, localLines);
        QByteArrayList localUids;
        for (const QByteArray& line : std::as_const(localLines)) {
            QByteArrayList fields;
            // A local message without a stored UID adds nothing to this list, so its server
            // counterpart counts as new and is fetched again.
            if (ParseMsgListEntry(line, fields) && fields.size() > MsgListBvUid && !fields[MsgListBvUid].isEmpty())
                localUids << fields[MsgListBvUid];
        }

        // The folder mirrors the server's: what the server no longer has goes.
        QByteArrayList gone;
        // Deletion goes by name while fetching goes by UID. If "a.msg" grows from 1200 to 1300
        // bytes, its name still matches and it stays, but its UID differs, so it is retrieved
        // again and saved over the old one.
        if (!localLines.isEmpty())
            DiffSortedNameLists(localLines, directory, &gone, nullptr, nullptr);
        if (!sync.Details && !gone.isEmpty())
            Status(c, "Deleting " + Number(gone.size()) + " messages, no longer on server");
        int deleted = 0;
        for (const QByteArray& name : std::as_const(gone)) {
            QByteArray file = local + name;
            if (DeleteMessageFile(file, false, true))
                ++deleted;
            if (sync.Details)
                Status(c, "Deleting message " + name + ", no longer on server");
            Renew(c);
        }
        if (deleted > 0)
            Status(c, QByteArrayLiteral("Message deletion finished"));

        // Converted to the stored UID form first; raw directory lines contain ";" and would match
        // no X-BV-UID value.
        QByteArrayList serverUids;
        for (const QByteArray& line : std::as_const(directory))
            serverUids << SyncUidOfDirectoryLine(line);
        QByteArrayList fresh;
        DiffSortedLists(serverUids, localUids, &fresh, nullptr, nullptr);
        // From here on the step counts as done, even when cancelled or cut short. Messages not
        // fetched have no stored UID and turn up as new next time.
        result = true;
        if (sync.Cancel.load())
            return result;
        // With 10 messages on the server and 3 of them new, this reports 7 skipped.
        if (!sync.Details)
            Status(c, "Skipping " + Number(serverUids.size() - fresh.size()) + " messages, already received");
        Status(c, "Retrieving " + Number(fresh.size()) + " new message(s)");
        for (const QByteArray& uid : std::as_const(fresh)) {
            if (!MayGoOn(c))
                break;
            const qsizetype eq = uid.indexOf('=');
            const QByteArray name = eq < 0 ? uid : uid.left(eq);
            const qint64 size = SyncUidSize(uid);
            // The download goes to the temp folder, and the mirror gets the message only after it
            // has loaded, so a broken transfer does not replace a good local copy.
            const QByteArray temp = c.TempFolder + name;
            if (sync.Details)
                Status(c, "Retrieving " + name + " (" + Number(size) + " bytes)");
            bool stored = false;
            if (sync.SyncGetFile(folder + name, temp, size)) {
                auto mail = TMail::CreateFromFile(temp);
                if (mail->LoadFailed) {
                    Error(c, "Cannot load " + temp + " (error " + Number(mail->LastError) + ')');
                } else {
                    // Must be set before SaveAs, because the saved UID is what keeps this message
                    // from being fetched again on the next run.
                    mail->SetHeader(QByteArrayLiteral("X-BV-UID"), uid);
                    if (!mail->SaveAs(local + name)) {
                        Error(c, "Cannot save " + local + name + ": " + LastFileError());
                    } else {
                        stored = true;
                        // Routing comes after the save, so a message that could not be stored is
                        // not posted; it remains new for the next run.
                        if (const auto& route = StoreSeams().RouteMessage)
                            route(*mail, c.SystemName + ".FTP", QByteArrayLiteral("Post"));
                    }
                }
            }
            if (!stored)
                Status(c, "File retrieval failed: " + name + " (" + Number(GetStoredFileSize(temp)) + " bytes)");
            // Comes after the failure line above, which still reads the size of the temp file.
            DeleteStoredFile(temp);
            Renew(c);
        }
    } catch (const std::exception& e) {
        Error(c, "Exception in SyncMEssageSync: " + QByteArray(e.what()));
        // A stream failure thrown as ESyncError also lands here. Messages stored before it keep
        // their UIDs, so the work done is not lost although the step returns false.
        sync.DisconnectRequested = true;
        return false;
    }
    return result;
}

// --- GetFiles -------------------------------------------------------------------------------------

bool SyncGetFilesStep(TSyncStepContext& c, const QByteArray& serverPath, const QByteArray& localFolder)
{
    TSyncProtocol& sync = *c.Sync;
    if (!ConnectOrSay(c, "GetFiles aborted, no connection"))
        return false;
    try {
        const QByteArray recordFile = SyncRecordFileName(serverPath);
        QByteArrayList oldRecord;
        // The record holds lines of folder plus directory line, such as "pub/a.zip=1200;01-02-24
        // 03:04PM". Name, size and date are thus compared together, and a change in one of them
        // leads to a new download.
        ReadFileToStrings(recordFile, &oldRecord);
        QByteArrayList newRecord;
        CreateFolderPath(c.TempFolder);
        const QByteArray local = SyncLocalFolder(localFolder);
        QByteArray folder, mask;
        SplitSyncServerPath(serverPath, folder, mask);

        // A failed listing keeps the old record, so the next run does not fetch everything again.
        if (!sync.SyncGetDirectory(folder + mask))
            return false;
        QByteArrayList directory = sync.DirectoryList;

        int skipped = 0;
        // The loop header has no increment because removeAt moves the following entry into
        // position i. Advancing there as well would skip that entry.
        for (qsizetype i = 0; i < directory.size();) {
            const QByteArray entry = folder + directory[i];
            const QByteArray name = directory[i].left(directory[i].indexOf('='));
            const bool known = std::any_of(oldRecord.cbegin(), oldRecord.cend(),
                                           [&entry](const QByteArray& r) { return TextEquals(r, entry); });
            // The record alone is not enough: a file deleted locally is downloaded again even
            // though the server's copy has not changed.
            if (known && StoredFileExists(local + name)) {
                ++skipped;
                // Carried over at once, so that files skipped now are still known when the new
                // record replaces the old one.
                newRecord << entry;
                directory.removeAt(i);
                if (sync.Details)
                    Status(c, "Skipping " + name + ", unchanged since last download");
            } else {
                ++i;
            }
        }
        if (!sync.Details && skipped > 0)
            Status(c, "Skipping " + Number(skipped) + " file(s), already received");

        while (!directory.isEmpty() && MayGoOn(c)) {
            const QByteArray line = directory.takeFirst();
            const qsizetype eq = line.indexOf('=');
            const QByteArray name = line.left(eq);
            const QByteArray value = line.mid(eq + 1);
            bool ok = false;
            // For the value "1200;01-02-24 03:04PM" the part before ";" gives 1200. Text that is
            // not a number, or is negative, becomes 0.
            qint64 size = TrimBlanks(value.left(value.indexOf(';'))).toLongLong(&ok);
            if (!ok || size < 0)
                size = 0;
            const QByteArray temp = c.TempFolder + name;
            const QByteArray target = local + name;
            Status(c, "Retrieving  " + name + " (" + Number(size) + " bytes)");
            if (sync.SyncGetFile(folder + name, temp, size)) {
                const qint64 stored = GetStoredFileSize(temp);
                // The stored size must equal the listed one before the target is touched, so a
                // short or overlong transfer leaves the existing local file as it was.
                if (stored == size) {
                    bool copied = false;
                    // The target may be in use by another program, so the copy is tried up to five
                    // times with a pause after each failure. With CopyRetryMs at 200 the pauses
                    // add up to at most one second, during which this thread does nothing else.
                    for (int attempt = 0; attempt < CopyAttempts && !copied; ++attempt) {
                        copied = CopyStoredFile(temp, target, false);
                        if (!copied)
                            QThread::msleep(c.CopyRetryMs);
                    }
                    // Recorded only once the copy is in place; a file that failed at an earlier
                    // point is missing from the record and is tried again next run.
                    if (copied)
                        newRecord << folder + line;
                    else
                        Status(c, "ERROR: File transfer failed, local file locked: " + target);
                } else {
                    Status(c, "Error Wrong file size: " + name + " (" + Number(stored) + " bytes)");
                }
            } else {
                Status(c, "File retrieval failed: " + name + " (" + Number(GetStoredFileSize(temp)) + " bytes)");
            }
            DeleteStoredFile(temp);
            Renew(c);
        }
        // Entries of files no longer on the server drop out here.
        if (!WriteStringsToFile(recordFile, newRecord, false))
            WriteDebugLog(2, "Sync: cannot write " + recordFile + ": " + LastFileError());
        return true;
    } catch (const std::exception& e) {
        Error(c, "Exception in SyncGetFiles: " + QByteArray(e.what()));
        return false;
    }
}

// --- SendMessages ---------------------------------------------------------------------------------

bool SyncSendMessagesStep(TSyncStepContext& c, const QByteArray& serverFolder)
{
    TSyncProtocol& sync = *c.Sync;
    QByteArrayList files;
    // Collected before connecting, so a run with nothing to send returns below without opening a
    // connection. The files in this list have to be released again, which the loop and the tail of
    // the function do.
    CollectPostedMessages(QByteArrayLiteral("FTP"), QByteArray(), QByteArray(), QByteArray(), false, true, &files);
    CreateFolderPath(c.TempFolder);
    if (files.isEmpty())
        return false;
    bool result = false;
    try {
        // Does not return on failure, because the collected files must still go through the
        // closing loop to become posted and released.
        if (!ConnectOrSay(c, "Send posted messages aborted, no connection")) {
            // All of them go back below.
        } else {
            while (!files.isEmpty() && MayGoOn(c)) {
                // Taken off the list so that the closing loop sees just the files this loop did
                // not get to.
                const QByteArray file = files.takeFirst();
                const QByteArray name = ExtractNamePart(file);
                const QByteArray temp = c.TempFolder + name;
                {
                    auto message = TMail::CreateFromFile(file);
                    if (message->LoadFailed) {
                        WriteDebugLog(0, "File error opening " + file + " (error " + Number(message->LastError) + ')');
                    } else {
                        QByteArray id;
                        // Done on the original before copying, so the sent copy and the local
                        // message can share one Message-ID.
                        EnsureMessageId(*message, GatewayDomainValue(), id);
                        auto copy = TMail::CreateCopy(*message, false);
                        // Header trimming, the From line and MIME encoding are applied to a copy;
                        // the local message keeps its full headers and its own body.
                        copy->KeepOnlyHeaders(HeaderList(SyncSendHeaderFields, c));
                        // X-From is read from the original because the copy's headers have already
                        // been cut down. If it yields no address, the station's callsign is used
                        // to form one.
                        if (copy->GetHeader(QByteArrayLiteral("From")).isEmpty()) {
                            QByteArray from;
                            GetUserEmailAddress(message->GetHeader(QByteArrayLiteral("X-From")), c.GatewayDomain, from);
                            if (from.isEmpty())
                                GetUserEmailAddress(c.Callsign, c.GatewayDomain, from);
                            copy->SetHeader(QByteArrayLiteral("From"), from);
                        }
                        MimeEncodeMail(*copy, FilesFolder());
                        if (!copy->SaveAs(temp)) {
                            Error(c, "Cannot write " + temp + ": " + LastFileError());
                        } else {
                            Status(c, "Sending " + name + " (" + Number(copy->EstimateSize()) + " bytes)");
                            // The message is routed as Sent and saved only after the upload
                            // succeeded. Marking it earlier would lose a message whose transfer
                            // failed.
                            if (sync.SyncPutFile(serverFolder + name, temp)) {
                                if (const auto& route = StoreSeams().RouteMessage)
                                    route(*message, QByteArrayLiteral("FTP"), QByteArrayLiteral("Sent"));
                                message->Save();
                            } else {
                                ReturnToPosted(file);
                            }
                        }
                    }
                }
                DeleteStoredFile(temp);
                // Catches the paths that do not reach the upload, such as a message that cannot be
                // loaded or a copy that cannot be written. It comes before the release, while this
                // step still holds the file.
                ReturnToPosted(file);
                ReleaseMailFile(file);
                Renew(c);
            }
            result = true;
        }
    } catch (const std::exception& e) {
        Error(c, "Exception in SyncSendPostedMessages: " + QByteArray(e.what()));
        sync.DisconnectRequested = true;
        result = false;
    }
    // What was not attempted stays posted.
    for (const QByteArray& file : std::as_const(files)) {
        ReturnToPosted(file);
        ReleaseMailFile(file);
    }
    return result;
}

// --- SendConfirmation -----------------------------------------------------------------------------

bool SyncSendConfirmationStep(TSyncStepContext& c, const QByteArray& localFolder, const QByteArray& serverFolder)
{
    // Returns true when the loop ends normally, also with nothing to confirm or when it was
    // stopped early. Messages without a successful upload keep the status Sent and are found again
    // next time.
    TSyncProtocol& sync = *c.Sync;
    if (!ConnectOrSay(c, "Send confirmations aborted, no connection"))
        return false;
    QByteArrayList claimed;
    bool result = false;
    try {
        CreateFolderPath(c.TempFolder);
        const QByteArray local = SyncLocalFolder(localFolder);
        CreateFolderPath(local);
        QByteArrayList sent;
        SharedMsgList.FindByField(local, MsgListStatus, &sent, QByteArray(MailStatus::Sent));
        for (const QByteArray& file : std::as_const(sent)) {
            // An index entry whose file is gone is passed over, as is a file whose claim fails, so
            // the count reported below covers just the files held here.
            if (StoredFileExists(file) && ClaimMailFile(file))
                claimed << file;
        }
        Status(c, "Sending " + Number(claimed.size()) + " delivery confirmation(s)");
        for (const QByteArray& file : std::as_const(claimed)) {
            if (!MayGoOn(c))
                break;
            const QByteArray name = ExtractNamePart(file);
            const QByteArray temp = c.TempFolder + name;
            Status(c, "Sending " + name + " (" + Number(GetStoredFileSize(file)) + " bytes)");
            {
                auto message = TMail::CreateFromFile(file);
                if (message->LoadFailed) {
                    WriteDebugLog(0, "File error opening " + file + " (error " + Number(message->LastError) + ')');
                } else {
                    auto copy = TMail::CreateCopy(*message, false);
                    // Uses the confirmation header set instead of the one for sending, on a copy,
                    // so the local message loses no headers.
                    copy->KeepOnlyHeaders(HeaderList(SyncConfirmHeaderFields, c));
                    if (!copy->SaveAs(temp)) {
                        Error(c, "Cannot write " + temp + ": " + LastFileError());
                    } else if (sync.SyncPutFile(serverFolder + name, temp)) {
                        // The new status goes into the header first, then from the message into
                        // the index, then to disk, so index and file both say Confirmed.
                        message->SetHeader(QByteArrayLiteral("X-Status"), QByteArray(MailStatus::Confirmed));
                        UpdateMsgListEntry(*message);
                        message->Save();
                    }
                }
            }
            DeleteStoredFile(temp);
            Renew(c);
        }
        result = true;
    } catch (const std::exception& e) {
        Error(c, "Exception in SyncSendConfirmation: " + QByteArray(e.what()));
        sync.DisconnectRequested = true;
        result = false;
    }
    // Placed after the try block so that both the normal end and a caught exception release the
    // claims, including those for files the loop did not reach. The early return above happens
    // before anything is claimed.
    ReleaseMailFiles(claimed);
    return result;
}

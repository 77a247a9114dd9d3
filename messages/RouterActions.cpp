#include "MessageParser.h"
#include "RouterActions.h"

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "OwnAddresses.h"
#include "PostingLists.h"
#include "ProgramClock.h"
#include "Router.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "RunState.h"
#include "SessionSeam.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TextUtils.h"

namespace {

bool RouterActionsContainsNoCase(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

bool RouterActionsBeginsNoCase(const QByteArray& text, const char* prefix)
{
    const QByteArray p(prefix);
    return text.size() >= p.size() && TextEquals(text.left(p.size()), p);
}

// X-Type split at its first ";" or ",": kind and direction, trimmed.
void SplitType(const QByteArray& type, QByteArray& kind, QByteArray& direction)
{
    qsizetype sep = -1;
    for (qsizetype i = 0; i < type.size() && sep < 0; ++i)
        if (type[i] == ';' || type[i] == ',')
            sep = i;
    kind = TrimBlanks(sep < 0 ? type : type.left(sep));
    direction = sep < 0 ? QByteArray() : TrimBlanks(type.mid(sep + 1));
}

bool HasKindAndDirection(const QByteArray& type)
{
    QByteArray kind, direction;
    SplitType(type, kind, direction);
    return !kind.isEmpty() && !direction.isEmpty();
}

// The first "/" part of an action argument, trimmed.
QByteArray FolderPart(const QByteArray& argument)
{
    const qsizetype slash = argument.indexOf('/');
    return TrimBlanks(slash < 0 ? argument : argument.left(slash));
}

bool RouterActionsUserSetting(const char* section, const char* key, bool defaultValue)
{
    return UserIni ? UserIni->ReadBool(QByteArray(section), QByteArray(key), defaultValue) : defaultValue;
}

// A path given by a message header that names a file of the store: absolute, under the data root
// and without ".." parts.
bool PathInsideDataRoot(const QByteArray& path)
{
    QByteArray p = path;
    p.replace('\\', '/');
    if (DataRootFolder.isEmpty() || !p.startsWith(DataRootFolder))
        return false;
    for (const QByteArray& part : p.split('/'))
        if (part == "..")
            return false;
    return true;
}

// The folder a Store action writes to (name: the argument's folder part, or a folder path the
// router itself gives); empty when none can be made.
QByteArray StoreFolder(TRouterCall& call, QByteArray name)
{
    if (TextEquals(name, "<shadowfolder>") || RouterActionsBeginsNoCase(call.Source, "PopQ") || RouterActionsBeginsNoCase(call.Source, "Shadow")) {
        const QByteArray account = SourceAccountPart(call.Source);
        if (IsStoreRelativeFolderName(account)) {
            const QByteArray folder = ExpandAndCreateFolder(account);
            if (!folder.isEmpty())
                ShadowFolders.Add(folder);
            return folder;
        }
        // No account, or one that would lead outside the data root: the message goes to the Inbox.
        AddRouterNote(2, "Store: no usable account folder in source " + MakePrintable(call.Source) + ", stored in the Inbox",
                      call.LogText);
        WriteDebugLog(2, "Router Store: source " + MakePrintable(call.Source) +
                             " names no usable account folder; message stored in the Inbox");
        return ExpandAndCreateFolder(InBoxFolder);
    }
    if (TextEquals(name, "<outbox>"))
        name = OutBoxFolder;
    else if (name.isEmpty() || TextEquals(name, "<inbox>"))
        name = InBoxFolder;
    else if (call.ArgumentFromMessage && !IsStoreRelativeFolderName(name)) {
        AddRouterNote(2, "Store: folder " + MakePrintable(name) + " not allowed, stored in the Inbox", call.LogText);
        WriteDebugLog(2, "Router Store: folder " + MakePrintable(name) +
                             " from the message would lead outside the data root; stored in the Inbox");
        name = InBoxFolder;
    }
    return ExpandAndCreateFolder(name);
}

void SetNow(TMail& message, const char* field)
{
    message.SetHeader(QByteArray(field), FormatTimeStamp(true, false));
}

// Saves the message and rewrites its list entry.
void SaveAndIndex(TMail& message)
{
    if (message.FileName.isEmpty())
        return;
    // A file read before it was deleted or moved (the operator's delete while a link sent the
    // message) is not written back: that would bring it back where it was, with a list entry.
    if (message.FileDate != 0 && !StoredFileExists(message.FileName)) {
        WriteDebugLog(2, "Router: " + message.FileName + " was moved or deleted meanwhile; not saved again");
        return;
    }
    if (!message.Save())
        WriteDebugLog(2, "Router: cannot save " + message.FileName + ": " + LastFileError());
    UpdateMsgListEntry(message);
}

// X-In-Reply-To names the message replied to; only a file of the store is touched.
void MarkRepliedMessage(TMail& message)
{
    const QByteArray name = TrimBlanks(message.GetHeader("X-In-Reply-To"));
    if (name.isEmpty())
        return;
    if (!ExtractPathPart(name).isEmpty() && !PathInsideDataRoot(name)) {
        WriteDebugLog(2, "Router Post: X-In-Reply-To " + MakePrintable(name, 200) +
                             " names a file outside the data root; not marked as replied");
        return;
    }
    MarkFileAsReplied(name);
}

// The copy of ForwardCopy, ForwardOrig and LocalForward, before its own fields are set.
std::unique_ptr<TMail> MakeForwardCopy(TMail& message)
{
    std::unique_ptr<TMail> copy = TMail::CreateCopy(message, false);
    if (copy->GetHeader("To").isEmpty())
        copy->SetHeader("To", message.GetHeader("X-To"));
    if (copy->GetHeader("From").isEmpty())
        copy->SetHeader("From", message.GetHeader("X-From"));
    if (copy->GetHeader("Date").isEmpty())
        copy->SetHeader("Date", MailDateNow());
    MailCodecs().MimeEncodeMail(*copy, FilesFolder());
    copy->KeepOnlyHeaders(QByteArrayLiteral(
        "To,From,Reply-To,Cc,Bcc,Subject,Date,Message-ID,MIME-Version,Content-Type,Content-Transfer-Encoding"));
    return copy;
}

// Stores a copy in the Transit folder and posts it from "Forward"; the copy's result does not
// change the handled flag of the message it was made from.
void StoreAndPostCopy(TMail& copy, TRouterCall& call, const QByteArray& postArgument)
{
    TRouterCall child{QByteArrayLiteral("Forward"), QByteArrayLiteral("Post"), call.Depth, call.LogText};
    StoreInFolder(copy, child, TransitFolder);
    if (child.StoreFailed) {
        call.StoreFailed = true;
        return;
    }
    PostAction(copy, child, postArgument);
}

}  // namespace

// --- Small parts ------------------------------------------------------------------------------

QByteArray RouterEventKey(const QByteArray& event)
{
    const qsizetype colon = event.indexOf(':');
    return TrimBlanks(colon < 0 ? event : event.left(colon));
}

QByteArray RouterEventDetail(const QByteArray& event)
{
    const qsizetype colon = event.indexOf(':');
    return colon < 0 ? QByteArray() : TrimBlanks(event.mid(colon + 1));
}

bool IsStoreRelativeFolderName(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/') || name.startsWith('\\') || name.contains(':'))
        return false;
    QByteArray p = name;
    p.replace('\\', '/');
    for (const QByteArray& part : p.split('/'))
        if (TrimBlanks(part) == "..")
            return false;
    return true;
}

QByteArray SourceAccountPart(const QByteArray& source)
{
    const qsizetype dot = source.lastIndexOf('.');
    return dot < 0 ? QByteArray() : TrimBlanks(source.mid(dot + 1));
}

QByteArray RequestQueryAddress()
{
    const QByteArray fallback = QByteArrayLiteral("query@");
    if (!UserIni)
        return fallback;
    const QByteArray value = TrimBlanks(UserIni->ReadString(QByteArrayLiteral("Setup"), QByteArrayLiteral("Query Address"), fallback));
    return value.isEmpty() ? fallback : value;
}

// --- Store, Flag, Post ------------------------------------------------------------------------

void StoreAction(TMail& message, TRouterCall& call, const QByteArray& argument)
{
    StoreInFolder(message, call, FolderPart(argument));
}

namespace {

// StoreInFolder up to the save and the list entry; false when nothing was stored.
bool StoreWithoutDecoding(TMail& message, TRouterCall& call, const QByteArray& folderName)
{
    QByteArray mid = message.GetHeader("X-MID");
    const bool hadMid = !mid.isEmpty();
    if (!message.FileName.isEmpty()) {
        // A stored message stays where it is.
        if (!hadMid && !message.Header.isEmpty())
            message.SetHeader("X-MID", ExtractFileBaseName(message.FileName));
    } else {
        const QByteArray folder = StoreFolder(call, folderName);
        QByteArray file;
        if (!folder.isEmpty())
            MakeMessageFileName(folder, mid, file);
        if (file.isEmpty()) {
            WriteDebugLog(2, "Router Store: no file name for the message in " + MakePrintable(folder) + " (" +
                                 MakePrintable(call.Source) + ")");
            return false;
        }
        if ((!hadMid || mid != message.GetHeader("X-MID")) && !message.Header.isEmpty())
            message.SetHeader("X-MID", mid);
        message.SetFileName(file);
    }
    const bool newFile = !StoredFileExists(message.FileName);
    if (message.GetHeader("X-Date").isEmpty())
        SetNow(message, "X-Date");
    if (!HasKindAndDirection(message.GetHeader("X-Type"))) {
        message.SetHeader("X-Type", InferMessageType(message));
    }
    if (!message.SaveAs(message.FileName)) {
        const QByteArray error = LastFileError();
        WriteDebugLog(1, "Router Store: cannot save " + message.FileName + ": " + error);
        AddRouterNote(0, "Store failed: " + message.FileName + ": " + error, call.LogText);
        const QByteArray folder = ExtractPathPart(message.FileName);
        // Nothing half-stored: a new message keeps no file name (the writer leaves no file behind).
        if (newFile)
            message.SetFileName(QByteArray());
        message.StoreFailed = true;
        call.StoreFailed = true;
        ReportStoreFailure(folder, error);
        return false;
    }
    StoreSucceeded();
    UpdateMsgListEntry(message);
    return true;
}

}  // namespace

void StoreInFolder(TMail& message, TRouterCall& call, const QByteArray& folderName)
{
    if (StoreWithoutDecoding(message, call, folderName))
        MailCodecs().MimeDecodeMail(message, QByteArray());
}

namespace {

// The headers the Flag action sets; returns the status. X-Date is the file's date (empty for a
// message not stored yet, which the store then dates).
QByteArray SetFlagHeaders(TMail& message, TRouterCall& call, const QByteArray& argument)
{
    const QByteArray detail = RouterEventDetail(call.Event);
    const QByteArray status = detail.isEmpty() ? TrimBlanks(argument) : detail;
    message.SetHeader("X-Status", status);
    if (message.GetHeader("X-Via").isEmpty() || RouterActionsBeginsNoCase(TrimBlanks(argument), "Sent"))
        message.SetHeader("X-Via", call.Source);
    message.SetHeader("X-Date", message.FileName.isEmpty() ? QByteArray() : GetFileDateText(message.FileName));
    return status;
}

// Now, as a file's date reads back (GetStoredFileDate: an even second).
TDateTime FileDateNow()
{
    qint64 seconds = DateTimeToUnixMs(ProgramTimeToUtc(ProgramNow())) / 1000;
    seconds -= ((seconds % 2) + 2) % 2;
    return UtcToProgramTime(UnixMsToDateTime(seconds * 1000));
}

// A stored message flagged New: its folder is marked and the window told.
void AnnounceFlagged(const TMail& message, const QByteArray& status)
{
    if (!RouterActionsContainsNoCase(status, "New"))
        return;
    const QByteArray folder = ExtractPathPart(message.FileName);
    if (!folder.isEmpty() && !OpenFolders.Contains(folder) && NewMessageFolders.Add(folder))
        FolderIconsChanged = true;
    if (TRouterNotifications* notify = RouterNotifications())
        notify->NewMailMessage();
}

}  // namespace

void FlagAction(TMail& message, TRouterCall& call, const QByteArray& argument)
{
    const QByteArray status = SetFlagHeaders(message, call, argument);
    AnnounceFlagged(message, status);
    SaveAndIndex(message);
}

void PostAction(TMail& message, TRouterCall& call, const QByteArray& argument)
{
    const bool query = RouterActionsContainsNoCase(call.Event, "Query");
    if (message.FileName.isEmpty() && !query) {
        StoreAction(message, call, QByteArrayLiteral("Outbox"));
        if (call.StoreFailed)
            return;
    }

    // X-Type: primary "; " secondary.
    QByteArray primary, secondary;
    SplitType(message.GetHeader("X-Type"), primary, secondary);
    ReplaceAllNoCase(QByteArrayLiteral("InMsg"), QByteArrayLiteral("Thru"), secondary);
    if (primary.isEmpty())
        primary = "Email";
    if (secondary.isEmpty())
        secondary = "Outmail";
    message.SetHeader("X-Type", primary + "; " + secondary);
    if (message.GetHeader("X-MID").isEmpty() && !message.FileName.isEmpty())
        message.SetHeader("X-MID", ExtractFileBaseName(message.FileName));

    QByteArray path = argument;
    if (TextEquals(TrimBlanks(argument), "<forward>")) {
        QByteArray list = message.GetHeader("X-BV-RCPT");
        if (list.isEmpty())
            list = message.GetHeader("X-To");
        if (list.isEmpty())
            list = message.GetHeader("To");
        const QByteArray recipient = ExtractAddress(TakeFirstAddress(list), true);
        QByteArray system = TrimBlanks(message.GetHeader("X-System-Context"));
        if (system.isEmpty()) {
            if (const auto& find = RouterSeams().FindSystemOfUser) {
                const QByteArray who = call.Source.contains('.') ? SourceAccountPart(call.Source) : recipient;
                QByteArray domain;
                if (!find(who, domain, system))
                    system.clear();
            }
        }
        const QByteArray sourceKey = system.isEmpty() ? call.Source : system + '.' + call.Source;
        path = LookupPostingList(sourceKey, recipient);
    }

    QByteArray target;
    if (path.contains('!')) {
        target = path;
        target.replace('!', QByteArray());
    } else {
        const QByteArray via = message.GetHeader("X-Via");
        target = via.isEmpty() ? path : via;
    }
    target = TrimBlanks(target);
    if (TextEquals(target, "ask") || TextEquals(target, "always ask"))
        target.clear();
    target.replace("POP.", QByteArray());

    if (target.isEmpty() || target.contains('?')) {
        message.SetHeader("X-Status", MailStatus::Unknown);
        message.SetHeader("X-Via", QByteArray());
        SetNow(message, "X-Date");
        AddRouterNote(2, QByteArrayLiteral("Unknown posting"), call.LogText);
        call.Handled = false;
    } else {
        message.SetHeader("X-Status", MailStatus::Posted);
        message.SetHeader("X-Via", target);
        SetNow(message, "X-Date");
        // A trial posting changes no other message.
        if (!query)
            MarkRepliedMessage(message);
        AddRouterNote(3, "Posted to " + target, call.LogText);
    }

    if (message.FileName.isEmpty())
        return;
    SaveAndIndex(message);
    if (RouterActionsContainsNoCase(target, "FTP") && !query)
        if (TRouterNotifications* notify = RouterNotifications())
            notify->SyncClientSendNow();
    if (PosNoCase(RequestQueryAddress(), message.GetHeader("To")) > 0 &&
        RouterActionsContainsNoCase(message.GetHeader("X-Via"), "Tidewick"))
        if (TSessionWindows* windows = SessionWindows())
            windows->TelnetClientAutoSend();
}

// --- Move, Delete -----------------------------------------------------------------------------

void MoveAction(TMail& message, TRouterCall& call, const QByteArray& argument)
{
    if (message.FileName.isEmpty()) {
        AddRouterNote(2, QByteArrayLiteral("Error in Move: no file name"), call.LogText);
        return;
    }
    if (TrimBlanks(argument).isEmpty()) {
        AddRouterNote(2, QByteArrayLiteral("Error in Move: no destination folder"), call.LogText);
        return;
    }
    QByteArray name = FolderPart(argument);
    if (name.isEmpty())
        name = "Inbox";
    if (call.ArgumentFromMessage && !IsStoreRelativeFolderName(name)) {
        AddRouterNote(2, "Error in Move: folder " + MakePrintable(name) + " not allowed", call.LogText);
        WriteDebugLog(2, "Router Move: folder " + MakePrintable(name) +
                             " from the message would lead outside the data root; not moved");
        return;
    }
    const QByteArray folder = ExpandAndCreateFolder(name);
    QByteArray target = folder + ExtractNamePart(message.FileName);
    if (folder.isEmpty() || !MoveMessageFile(message.FileName, target, true)) {
        AddRouterNote(2, "Error in Move: cannot move to " + folder, call.LogText);
        return;
    }
    message.SetFileName(target);
    if (!message.Save())
        WriteDebugLog(2, "Router Move: cannot save " + target + ": " + LastFileError());
}

void DeleteAction(TMail& message, TRouterCall&)
{
    if (message.FileName.isEmpty())
        return;
    QByteArray file = message.FileName;
    DeleteMessageFile(file, true, true);
    // The object follows its file (into the Trash, or nowhere), so a later save cannot bring the
    // deleted file back.
    message.SetFileName(!file.isEmpty() && StoredFileExists(file) ? file : QByteArray());
}

// --- Copies -----------------------------------------------------------------------------------

int ForwardCopyAction(TMail& message, TRouterCall& call, const QByteArray& argument, bool original)
{
    if (TrimBlanks(argument).isEmpty() || RouterActionsContainsNoCase(message.GetHeader("X-Type"), "File Handle"))
        return 0;
    int made = 0;
    for (const QByteArray& item : argument.split(',')) {
        const QByteArray address = TrimBlanks(item);
        if (address.isEmpty())
            continue;
        std::unique_ptr<TMail> copy = MakeForwardCopy(message);
        copy->SetHeader("X-BV-RCPT", address);
        copy->SetHeader("X-MID", original && made == 0 ? message.GetHeader("X-MID") : NewMid());
        copy->SetHeader("X-Type", QByteArrayLiteral("Email; Thru"));
        StoreAndPostCopy(*copy, call, QByteArrayLiteral("<forward>"));
        if (call.StoreFailed)
            break;
        ++made;
    }
    // The original goes only when every copy of it was stored.
    if (original && made > 0 && !call.StoreFailed && !message.FileName.isEmpty()) {
        QByteArray file = message.FileName;
        DeleteMessageFile(file, false, true);
        message.SetFileName(QByteArray());
    }
    return made;
}

void LocalForwardAction(TMail& message, TRouterCall& call)
{
    if (!RouterActionsUserSetting("Modules", "MailServer1 Visible", false) || !RouterActionsUserSetting("Mail Server", "POP Enabled", true))
        return;
    const QByteArray event = TrimBlanks(call.Event);
    if (TextEquals(event, "Received")) {
        if (RouterActionsBeginsNoCase(call.Source, "SMTP.local") || !RouterActionsUserSetting("Mail Server", "Copy Incoming", !ServerMode.load()))
            return;
    } else if (TextEquals(event, "Sent")) {
        if (RouterActionsBeginsNoCase(call.Source, "POP") || !RouterActionsUserSetting("Mail Server", "Copy Outgoing", false))
            return;
    }
    QByteArrayList users;
    if (UserIni)
        UserIni->ReadSection(QByteArrayLiteral("Local POP Users"), users);
    for (const QByteArray& user : users) {
        if (TrimBlanks(user).isEmpty())
            continue;
        std::unique_ptr<TMail> copy = MakeForwardCopy(message);
        copy->SetHeader("X-BV-RCPT", user);
        copy->SetHeader("X-MID", NewMid());
        copy->SetHeader("X-Via", QByteArray());
        copy->SetHeader("X-Type", QByteArrayLiteral("Email; Thru"));
        StoreAndPostCopy(*copy, call, "POP." + user);
    }
}

void StoreFlagged(TMail& message, TRouterCall& call, const QByteArray& folderName, const QByteArray& flag)
{
    if (!message.FileName.isEmpty()) {
        StoreInFolder(message, call, folderName);
        if (!call.StoreFailed)
            FlagAction(message, call, flag);
        return;
    }
    // A new message is flagged before it is stored, so it is written once; again only when
    // decoding its MIME parts changed it.
    // Flag dates a message by its file, whose date is read to an even second: the message takes
    // that date now and the file is given it once written.
    const QByteArray status = SetFlagHeaders(message, call, flag);
    const TDateTime fileDate = FileDateNow();
    message.SetHeader("X-Date", FormatTimeStamp(true, false, fileDate));
    const bool stored = StoreWithoutDecoding(message, call, folderName);
    if (call.StoreFailed)
        return;
    if (stored && SetStoredFileDate(message.FileName, fileDate + 0.25 / 86400.0))
        message.FileDate = GetStoredFileDate(message.FileName);
    const QByteArrayList header = message.Header;
    const QByteArrayList body = message.Body;
    if (stored)
        MailCodecs().MimeDecodeMail(message, QByteArray());
    AnnounceFlagged(message, status);
    if (stored && (message.Header != header || message.Body != body))
        SaveAndIndex(message);
}

void StoreAsLocalMessage(TMail& message, TRouterCall& call)
{
    const QByteArray status = message.GetHeader("X-Status");
    message.SetHeader("X-Type", QByteArrayLiteral("email; inmsg"));
    // The statuses a link gives what it could not take whole stay, so the stub shows what it is.
    const bool keep = TextEquals(status, MailStatus::Rejected) || TextEquals(status, MailStatus::Deferred) ||
                      TextEquals(status, "Error") || TextEquals(status, "Link Lost");
    StoreFlagged(message, call, InBoxFolder, keep ? status : QByteArray(MailStatus::New));
    if (call.StoreFailed)
        return;
    AddRouterNote(2, QByteArrayLiteral("No recipients, stored as local message"), call.LogText);
}

// --- Dispatch ---------------------------------------------------------------------------------

void RunRouterAction(const TRoutingAction& action, TMail* message, TRouterCall& call)
{
    if (!message)
        return;
    TMail& m = *message;
    const QByteArray& name = action.Name;
    const QByteArray& argument = action.Argument;
    const TRouterSeams& seams = RouterSeams();
    if (TextEquals(name, "Store"))
        StoreAction(m, call, argument);
    else if (TextEquals(name, "Flag"))
        FlagAction(m, call, argument);
    else if (TextEquals(name, "Post"))
        PostAction(m, call, argument);
    else if (TextEquals(name, "Move"))
        MoveAction(m, call, argument);
    else if (TextEquals(name, "Delete")) {
        DeleteAction(m, call);
        call.Disposed = true;
    }
    else if (TextEquals(name, "ForwardCopy"))
        ForwardCopyAction(m, call, argument, false);
    else if (TextEquals(name, "ForwardOrig")) {
        // Handed on only when a copy was made; otherwise the message is still to be stored.
        if (ForwardCopyAction(m, call, argument, true) > 0)
            call.Disposed = true;
    }
    else if (TextEquals(name, "LocalForward"))
        LocalForwardAction(m, call);
    else if (TextEquals(name, "Xforward")) {
        call.Disposed = true;
        if (seams.Xforward)
            seams.Xforward(m, call);
        else
            StoreAsLocalMessage(m, call);
    } else if (TextEquals(name, "Settings")) {
        if (!seams.ProcessSettingsMessage || !seams.ProcessSettingsMessage(m, call.Source))
            call.Handled = false;
        else
            call.Disposed = true;
    } else if (TextEquals(name, "Catalog")) {
        QByteArray reason;
        if (seams.IsCatalogUpdateMessage && seams.IsCatalogUpdateMessage(m, reason) && seams.QueueCatalogUpdate)
            seams.QueueCatalogUpdate(m);
    } else if (TextEquals(name, "WL2KOptions")) {
        if (seams.Wl2kOptions)
            seams.Wl2kOptions(m);
    } else if (TextEquals(name, "RegisterShadow")) {
        if (seams.RegisterShadow)
            seams.RegisterShadow(m);
    } else if (TextEquals(name, "ParseShadow")) {
        // A placeholder the station made (its sender matched the notice rule) is no notice: it
        // goes to its shadow folder as the shadow rule would store it.
        if (RouterActionsBeginsNoCase(call.Source, "Shadow") || RouterActionsBeginsNoCase(call.Source, "PopQ")) {
            StoreAction(m, call, QByteArrayLiteral("<shadowfolder>"));
            if (!call.StoreFailed)
                FlagAction(m, call, QByteArrayLiteral("New"));
            return;
        }
        call.Disposed = true;
        const bool notice = !seams.ParseShadow || seams.ParseShadow(m, call.Source);
        // A message from a sender that only looks like the service is kept whatever the setting.
        if (!notice || RouterActionsUserSetting("Shadow Mail", "Save Newmail Messages", true)) {
            StoreAction(m, call, QByteArrayLiteral("Inbox\\Shadow-Archive"));
            if (!call.StoreFailed)
                FlagAction(m, call, QByteArrayLiteral("New"));
        }
    }
}

/*
 * Serves a caller who types commands to the station: it lists, sends and deletes messages and
 * takes in new ones. HandleMailboxCommand gets the received lines; while Entering is set they go
 * into Entry until an end mark, otherwise the first word picks the action. The numbers the caller
 * types refer to engine.SendList, which is built on first need and then kept. Reading a message
 * only notes it in ReadList or ReadByName, and the next command confirms it as delivered. When a
 * session starts or the link ends, RepostUnsent is called for what is left.
 */
#include "Mailbox.h"

#include "Addresses.h"
#include "BbsForward.h"
#include "Callsigns.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FbbExchange.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageConversion.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MessageUtils.h"
#include "MsgList.h"
#include "PostingLists.h"
#include "Proposals.h"
#include "RadioForms.h"
#include "SendList.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "TextUtils.h"

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

QByteArray SystemNameOf(const TContactLog& contact)
{
    // System may be null or have an empty name; the contact's own SystemName then stands in. The
    // result can still be empty, so test it before using it as a key.
    return contact.System && !contact.System->Name.isEmpty() ? contact.System->Name : contact.SystemName;
}

QByteArray UserRootOf(const TSessionEngine& engine)
{
    return engine.UserRootFolder.isEmpty() ? UserRootPath : engine.UserRootFolder;
}

// The command is a non-empty beginning of the word.
bool IsAbbreviationOf(const QByteArray& command, const char* word)
{
    // The comparison is case-sensitive, so the command must already be in upper case. For "KILL",
    // the commands "K", "KI" and "KILL" match, while "KILLS" is too long and does not.
    const QByteArray full(word);
    return !command.isEmpty() && command.size() <= full.size() && full.startsWith(command);
}

// Blanks and tabs folded into single blanks, trimmed.
QByteArray NormaliseCommandLine(const QByteArray& line)
{
    QByteArray text = line;
    text.replace('\t', ' ');
    // Inner runs of blanks fold as well, so the caller can split at the first blank: "R \t 3 "
    // becomes "R 3".
    return text.simplified();
}

QByteArray PadCut(const QByteArray& text, int width)
{
    // The last argument makes leftJustified cut as well as pad, so a long value cannot push the
    // later columns. At width 3, "1. " stays as it is, "10. " becomes "10." and "100. " becomes
    // "100".
    return text.leftJustified(width, ' ', true);
}

// A name the caller gave stays a bare file name: no folder part, no "." or "..".
bool IsSafeRequestName(const QByteArray& name)
{
    return !name.isEmpty() && IsValidFileName(name) && name != "." && name != ".." && !name.contains('\0');
}

// The help or info file: the system's, else the general one; empty when neither exists.
QByteArray SystemTextFile(const TSessionEngine& engine, const QByteArray& stem)
{
    const QByteArray root = UserRootOf(engine);
    // With the stem "HelpFile" and the system "ABC" this looks for "HelpFile.ABC.txt", then for
    // "HelpFile.txt". The root is joined without a separator, so it has to end with one.
    const QByteArray own = root + stem + '.' + SystemNameOf(engine.Contact()) + ".txt";
    if (StoredFileExists(own))
        return own;
    const QByteArray general = root + stem + ".txt";
    return StoredFileExists(general) ? general : QByteArray();
}

void EnsureSendList(TSessionEngine& engine)
{
    // An existing list is left alone, so the numbers the caller has already seen keep their
    // meaning. Callers still test for null afterwards.
    if (!engine.SendList)
        RefillSendList(engine.SendList, &engine.Contact());
}

// A message the caller read is delivered.
void ConfirmRead(TSessionEngine& engine, TSendMessageEntry& entry)
{
    TContactLog& contact = engine.Contact();
    // Without Mail the message was never loaded for sending here, so nothing is confirmed and
    // TxMessages is not raised.
    if (!entry.Mail)
        return;
    // The delivery is recorded under the link kind and the base call: the link kind "X" and the
    // call "CALL-7" give "X.CALL".
    ConfirmDelivered(entry, {}, contact.LinkKind + '.' + StripCallsignSsid(contact.RemoteCall));
    ++contact.TxMessages;
}

// A message read by name was waiting for the caller when it is in the send list or posted for the
// caller's link; any other (one the caller sent, still to be forwarded) is not delivered by reading it.
bool WaitingForCaller(const TSessionEngine& engine, const QByteArray& file)
{
    // The list can be null here, as reading by file name does not build one; the search of the
    // postings below then decides alone.
    if (engine.SendList) {
        for (int i = 0; i < engine.SendList->Count(); ++i) {
            if (TextEquals(engine.SendList->Items(i)->FileName, file))
                return true;
        }
    }
    const TContactLog& contact = engine.Contact();
    // Two postings are tried: the caller's own call first, if it can stand as one posting item,
    // then "<any>".
    QByteArrayList names = {QByteArrayLiteral("<any>")};
    if (IsOnePostingItem(contact.RemoteCall))
        names.prepend(contact.RemoteCall);
    for (const QByteArray& name : names) {
        QByteArrayList parts;
        // Blank parts are left out so that the joined text has no empty item. The link kind "X"
        // without a system name gives "X.CALL", not "X..CALL".
        for (const QByteArray& part : {contact.LinkKind, contact.SystemName, name}) {
            if (!TrimBlanks(part).isEmpty())
                parts += TrimBlanks(part);
        }
        QByteArrayList posted;
        SharedMsgList.CountPostedVia(ExtractPathPart(file), parts.join('.'), &posted);
        for (const QByteArray& path : std::as_const(posted)) {
            if (TextEquals(path, file))
                return true;
        }
    }
    return false;
}

void SendPrompt(TSessionEngine& engine) { SendMailboxPrompt(engine); }

void SendIdentDisconnect(TSessionEngine& engine, const QByteArray& text, const QByteArray& reason)
{
    // The text is handed over before the disconnect is requested. The link is not closed here;
    // DisconnectRequested only asks the engine for it.
    engine.SendText(text + BuildIdentLine(engine, QByteArrayLiteral(" SK\r\n")), false);
    engine.Contact().DisconnectStatus = reason;
    engine.DisconnectRequested = true;
}

bool ParseNumber(const QByteArray& text, int& value)
{
    bool ok = false;
    // Both tests must pass: toInt fails on overflow, as with "99999999999", but accepts a sign. It
    // writes to value even when it fails, so use value only after a true result.
    value = text.toInt(&ok);
    return ok && IsDigitsText(text);
}

} // namespace

// --- The layer ------------------------------------------------------------------------------------

TMailboxLayer::TMailboxLayer() = default;
// Defined here because unique_ptr needs the complete TSendMessageEntry to delete it, and the
// header only declares that type. Code that drops ReadByName first passes its file name to
// ReleaseMailFile; Reset, EndMailbox, SendMailboxFile and HandleMailboxCommand keep the same rule.
TMailboxLayer::~TMailboxLayer()
{
    if (ReadByName && !ReadByName->FileName.isEmpty())
        ReleaseMailFile(ReadByName->FileName);
}

void TMailboxLayer::Reset(TSessionEngine&)
{
    On = false;
    Entering = false;
    // A message still being typed is discarded here without being filed; EndMailbox is the path
    // that keeps it.
    Entry.reset();
    if (ReadByName && !ReadByName->FileName.isEmpty())
        ReleaseMailFile(ReadByName->FileName);
    ReadByName.reset();
    ReadList.clear();
    InvalidCount = 0;
}

bool TMailboxLayer::MailboxLine(TSessionEngine& engine, const QByteArray& line)
{
    HandleMailboxCommand(engine, line);
    return true;
}

// Link lost while the mailbox serves the caller: a message being typed is kept as "Link Lost",
// our messages still "Sending" are posted again.
void TMailboxLayer::EndMailbox(TSessionEngine& engine)
{
    if (Entering && Entry) {
        AddReceivedLine(QByteArray(), *Entry);
        AddReceivedLine("[Link to " + engine.Contact().RemoteCall + " lost while downloading]", *Entry);
        FinishReceivedMessage(*Entry, QByteArrayLiteral("Link Lost"));
    }
    Entering = false;
    Entry.reset();
    // The file last read by name is released without ConfirmRead: delivery counts only when
    // another command follows, and none came.
    if (ReadByName && !ReadByName->FileName.isEmpty())
        ReleaseMailFile(ReadByName->FileName);
    ReadByName.reset();
    RepostUnsent(engine);
    engine.Progress().Reset();
    On = false;
}

TMailboxLayer* MailboxOf(const TSessionEngine& engine)
{
    return engine.FindLayer<TMailboxLayer>();
}

void SetMailboxOn(TSessionEngine& engine, bool on)
{
    TMailboxLayer* mailbox = MailboxOf(engine);
    if (!mailbox)
        return;
    // A session starts: the list the keyboard commands built holds no proposals for it. Its
    // messages are posted again, for the session to list them its own way.
    if (mailbox->On && !on && engine.SendList) {
        // The order matters: the messages are posted again while the list still exists. ReadList
        // holds indexes into that list, so it has to be emptied along with it.
        RepostUnsent(engine);
        engine.SendList.reset();
        mailbox->ReadList.clear();
    }
    mailbox->On = on;
}

void SendMailboxPrompt(TSessionEngine& engine)
{
    // When SendBbsPrompt reports true, its prompt is the whole answer and nothing more is sent or
    // requested here.
    if (SendBbsPrompt(engine))
        return;
    const TContactLog& contact = engine.Contact();
    // Only the caller's call loses its SSID; the station's is sent as it stands. For "CALL-7"
    // calling "BASE" the prompt is "CALL de BASE>".
    engine.SendText(StripCallsignSsid(contact.RemoteCall) + " de " + contact.MyCall + '>' + kCrLf, false);
    engine.ChangeoverRequested = true;
}

// --- Commands -------------------------------------------------------------------------------------

void HandleMailboxCommand(TSessionEngine& engine, const QByteArray& line)
{
    TMailboxLayer* box = MailboxOf(engine);
    if (!box)
        return;
    TContactLog& contact = engine.Contact();

    // Typing mode is tested before all else, because the text of a message may look like a command
    // or begin with ";" or "[". Only the three end marks have a meaning here.
    if (box->Entering) {
        const QByteArray trimmed = TrimBlanks(line);
        if (TextEquals(trimmed, "/EX") || TextEquals(trimmed, "NNNN") || TextEquals(trimmed, "KKKK")) {
            engine.BreakInRequested = true;
            const QByteArray filedName = ExtractFileBaseName(box->Entry->FileName);
            // The entry is dropped whether or not storing worked, so after the error reply the
            // caller has to enter the message again.
            if (FinishReceivedMessage(*box->Entry, QByteArrayLiteral("Complete")))
                engine.SendText("Message Filed as " + filedName + kCrLf, false);
            else
                engine.SendText(QByteArrayLiteral("*** Error: message could not be stored") + kCrLf, false);
            SendPrompt(engine);
            box->Entering = false;
            box->Entry.reset();
        } else {
            // The line is added as received, not trimmed, so leading blanks in the text are kept.
            AddReceivedLine(line, *box->Entry);
        }
        return;
    }

    // These lines get no reply and leave before the confirmation step below, so they do not mark
    // an earlier message as delivered.
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('[') || line.startsWith('!'))
        return;
    engine.BreakInRequested = true;

    // While OwnChallenge is still set no command is carried out: the first one ends the contact.
    // The test stands before parsing and confirming, so no message is sent, deleted or confirmed
    // by such a line.
    if (!contact.OwnChallenge.isEmpty()) {
        SendIdentDisconnect(engine, QByteArrayLiteral("; Error- Incorrect password!\r\n"),
                            QByteArrayLiteral("Error- Incorrect password"));
        engine.ShowTextLine(QByteArrayLiteral("Incorrect password"));
        return;
    }

    const QByteArray text = NormaliseCommandLine(line);
    // A line ending in ">" has the form of a prompt, like the one SendMailboxPrompt sends.
    // Answering it would count it as a bad command and send a prompt back. Trailing blanks are
    // already gone, so they cannot hide the mark.
    if (text.endsWith('>'))
        return;
    const qsizetype blank = text.indexOf(' ');
    // Only the command is put in upper case; the argument keeps its case for use as a file name or
    // address. "r Msg1" gives "R" and "Msg1".
    const QByteArray command = AsciiUpperText(blank < 0 ? text : text.left(blank));
    const QByteArray argument = blank < 0 ? QByteArray() : TrimBlanks(text.mid(blank + 1));

    // What the caller read is delivered once the next command arrives.
    if (!box->ReadList.isEmpty()) {
        // A list of "0,2" confirms the first and third entries. This runs before the new command
        // is looked at, so even an invalid command confirms, and clearing the list afterwards
        // keeps a later command from confirming them again.
        for (const QByteArray& item : box->ReadList.split(',')) {
            int index = -1;
            if (engine.SendList && ParseNumber(item, index))
                if (TSendMessageEntry* entry = engine.SendList->Items(index))
                    ConfirmRead(engine, *entry);
        }
        box->ReadList.clear();
    }
    if (box->ReadByName) {
        // The file is released and the entry dropped whether it was confirmed or not, so one read
        // by name is confirmed at most once.
        if (WaitingForCaller(engine, box->ReadByName->FileName))
            ConfirmRead(engine, *box->ReadByName);
        if (!box->ReadByName->FileName.isEmpty())
            ReleaseMailFile(box->ReadByName->FileName);
        box->ReadByName.reset();
    }

    // Indexes are kept from zero, while the caller counts from one: "R 3" stores 2.
    auto addRead = [box](int index) {
        if (!box->ReadList.isEmpty())
            box->ReadList += ',';
        box->ReadList += QByteArray::number(index);
    };

    bool valid = true;
    if (command == "SP" || command == "SB" || command == "S") {
        // Without an argument the message is addressed to the station itself. "S JOE @ XYZ" from
        // CALL becomes "SP JOE@XYZ < CALL": the blanks round "@" go, the sender is added as no "<"
        // is present, and S turns into SP.
        QByteArray address = argument.isEmpty() ? contact.MyCall : argument;
        address.replace(" @ ", "@");
        if (!address.contains('<'))
            address += " < " + contact.RemoteCall;
        const QByteArray sendLine = (command == "S" ? QByteArrayLiteral("SP") : command) + ' ' + address;
        box->Entry = std::make_unique<TSendMessageEntry>();
        box->Entry->SendLine = sendLine;
        box->Entry->Contact = &contact;
        // A failed start is only logged and typing goes on; the caller is told about storage by
        // the result of FinishReceivedMessage at the end mark.
        if (!StartReceivedMessage(*box->Entry, sendLine, true))
            WriteDebugLog(1, engine.WindowName + ": the message of " + contact.RemoteCall + " cannot be filed");
        // The 2 counts the line end, which is not part of line: "SP JOE" counts as 8 bytes.
        box->Entry->ReceivedBytes = int(line.size()) + 2;
        // FinishReceivedMessage counts the message in RxMessages.
        box->Entering = true;
        engine.SendText((IsGatewaySendLine(address) ? QByteArrayLiteral("Enter email addr, Subject line, then Msg:")
                                                    : QByteArrayLiteral("Enter Subject line followed by Msg:"))
                            + kCrLf,
                        false);
        // No prompt follows in this branch, so the changeover is requested here to let the caller
        // type.
        engine.ChangeoverRequested = true;
    } else if (command.startsWith('R') && argument.isEmpty()) {
        // Without an argument, a command that begins with R, such as "R" or "READ", sends the
        // whole list; only "RH" keeps the routing lines. With an argument just "R" and "RH" are
        // accepted.
        EnsureSendList(engine);
        const bool keep = command == "RH";
        if (!engine.SendList || engine.SendList->Count() == 0) {
            engine.SendText(QByteArrayLiteral("None found") + kCrLf, false);
        } else {
            // A message killed since the list was built is not sent, nor confirmed as read.
            for (int i = 0; i < engine.SendList->Count(); ++i) {
                if (!SendMailboxMessage(engine, *engine.SendList->Items(i), keep))
                    continue;
                engine.SendText(kCrLf, false);
                addRead(i);
            }
        }
        SendPrompt(engine);
    } else if (command == "R" || command == "RH") {
        const bool keep = command == "RH";
        int number = 0;
        // A numeric argument is taken as a list number, so a file called "12" cannot be asked for
        // by that name. A number too large for int fails here and is treated as a file name.
        if (ParseNumber(argument, number)) {
            EnsureSendList(engine);
            const int count = engine.SendList ? engine.SendList->Count() : 0;
            if (number >= 1 && number <= count) {
                if (SendMailboxMessage(engine, *engine.SendList->Items(number - 1), keep))
                    addRead(number - 1);
            } else {
                engine.SendText("Invalid message number, must be 1.." + QByteArray::number(count) + kCrLf, false);
            }
        } else {
            QByteArray file;
            if (IsSafeRequestName(argument)) {
                // "NOTE" is tried as typed, then as "NOTE_" with the caller's call, then as
                // "NOTE_" with the station's call, the longer names passed through ShortenMid. The
                // first file found ends the search.
                const QByteArray candidates[] = {argument, ShortenMid(argument + '_' + contact.RemoteCall),
                                                 ShortenMid(argument + '_' + contact.MyCall)};
                for (const QByteArray& name : candidates) {
                    file = FindMailboxFile(name);
                    if (!file.isEmpty())
                        break;
                }
                // The file goes out only if its first line names the caller. Otherwise it is
                // treated as not found, and the later candidates are not tried.
                if (!file.isEmpty() && !FileFirstLineHasCall(file, contact.RemoteCall))
                    file.clear();
            } else {
                WriteDebugLog(2, engine.WindowName + ": file name refused: " + MakePrintable(argument, 80));
            }
            if (!file.isEmpty()) {
                SendMailboxFile(engine, file, keep);
            } else {
                // Text files only from the Files folder: the user data root holds the station's own
                // lists (user lists with their passwords, the message index), never sent to a caller.
                QByteArray text;
                const QByteArray folder = FilesFolder();
                // ".txt" is added to what was typed, so "R NOTES" reads NOTES.txt. A failed read
                // and an empty file both end in the "not found" reply.
                if (IsSafeRequestName(argument) && !folder.isEmpty() &&
                    !TryReadFileToString(folder + argument + ".txt", text))
                    text.clear();
                if (!text.isEmpty()) {
                    // A plain text file is sent as it is; it is not a message to confirm.
                    engine.SendText(text + kCrLf, false);
                } else {
                    engine.SendText(argument + " not found" + kCrLf, false);
                }
            }
        }
        SendPrompt(engine);
    } else if (command == "LM" || IsAbbreviationOf(command, "LIST")) {
        // "L", "LI", "LIS", "LIST" and "LM" come here. "LOGO" does not begin LIST and goes on to
        // the logoff branch.
        SendMailboxList(engine);
        SendPrompt(engine);
    } else if (IsAbbreviationOf(command, "KILL") || IsAbbreviationOf(command, "DELETE")) {
        int number = 0;
        // The list is not built here: a number is only meaningful against a list that already
        // exists, and a fresh one could number the messages differently.
        const int count = engine.SendList ? engine.SendList->Count() : 0;
        if (!engine.SendList)
            engine.SendText(QByteArrayLiteral("Need to list pending messages first, use the L command") + kCrLf, false);
        else if (!ParseNumber(argument, number))
            engine.SendText(QByteArrayLiteral("Invalid argument, must be numeric") + kCrLf, false);
        else if (count == 0)
            engine.SendText(QByteArrayLiteral("No messages Are pending") + kCrLf, false);
        else if (number < 1 || number > count)
            engine.SendText("Invalid argument, must be 1.." + QByteArray::number(count) + kCrLf, false);
        else {
            // The entry stays in the list, so the other numbers do not shift: after "K 2", message
            // 3 is still 3. A later read of 2 finds no file and sends nothing.
            QByteArray file = engine.SendList->Items(number - 1)->FileName;
            if (!file.isEmpty() && !DeleteMessageFile(file, true, false))
                WriteDebugLog(1, engine.WindowName + ": could not delete " + file);
        }
        SendPrompt(engine);
    } else if (IsAbbreviationOf(command, "HELP") || IsAbbreviationOf(command, "INFO")) {
        // Only beginnings of HELP and INFO get here, so the first letter is enough to choose the
        // file. With no file the caller just gets the prompt.
        const QByteArray file = SystemTextFile(engine, command.startsWith('H') ? "HelpFile" : "InfoFile");
        if (!file.isEmpty())
            engine.SendText(ReadFileToString(file), false);
        SendPrompt(engine);
    } else if (command.startsWith("LOGO") || command.startsWith('B') || command.startsWith('Q')) {
        engine.SendText(BuildIdentLine(engine, QByteArrayLiteral(" SK\r\n")), false);
        contact.DisconnectStatus = QByteArrayLiteral("Logoff disconnect");
        engine.DisconnectRequested = true;
        const QByteArray system = SystemNameOf(contact);
        // The system name is the section of the entry, so nothing is written without one. The key
        // holds the caller's full call, as in "Last CALL-7 Connect".
        if (StationsIni && !system.isEmpty())
            StationsIni->WriteString(system, "Last " + contact.RemoteCall + " Connect",
                                     FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), ProgramNow()));
        // Messages read before this command were confirmed at the top of this function, so
        // reposting concerns what is left. It has to happen before the list is freed.
        RepostUnsent(engine);
        engine.SendList.reset();
    } else {
        valid = false;
        // Three bad commands in a row get a reply and a prompt; the fourth ends the contact. A
        // known command sets the count back to 0, even when its argument is wrong.
        ++box->InvalidCount;
        if (box->InvalidCount < 4) {
            QByteArray reply = '"' + command + "\" is not a valid command" + kCrLf;
            if (!SystemTextFile(engine, "HelpFile").isEmpty())
                reply += "Enter H for Help" + kCrLf;
            engine.SendText(reply, false);
            SendPrompt(engine);
        } else {
            SendIdentDisconnect(engine, "No valid commands, disconnecting" + kCrLf, QByteArrayLiteral("Command errors"));
            engine.ShowTextLine(QByteArrayLiteral("Disconnected"));
        }
    }
    if (valid)
        box->InvalidCount = 0;
}

void SendMailboxList(TSessionEngine& engine)
{
    EnsureSendList(engine);
    if (!engine.SendList || engine.SendList->Count() == 0) {
        engine.SendText(QByteArrayLiteral("None found") + kCrLf, false);
        return;
    }
    QByteArray text = QByteArrayLiteral("   Message ID   Size  To      From    Subject") + kCrLf;
    for (int i = 0; i < engine.SendList->Count(); ++i) {
        const QByteArray& file = engine.SendList->Items(i)->FileName;
        // The columns come from the shared message index, not from the message file. With no
        // sender there, the station's own call is shown.
        QByteArray from = SharedMsgList.GetField(MsgListFrom, file);
        if (from.isEmpty())
            from = engine.Contact().MyCall;
        // The widths match the heading: 3 for the number, 12 for the ID, 6 for the size and 1
        // blank put "To" at column 22, counted from zero, "From" at 30 and "Subject" at 38. Change
        // both together.
        text += PadCut(QByteArray::number(i + 1) + ". ", 3) + PadCut(ExtractFileBaseName(file), 12)
                + SharedMsgList.GetField(MsgListSize, file).rightJustified(6, ' ', true) + ' '
                + PadCut(SharedMsgList.GetField(MsgListTo, file), 8) + PadCut(from, 8)
                + SharedMsgList.GetField(MsgListSubject, file).left(24) + kCrLf;
    }
    engine.SendText(text + kCrLf, false);
}

bool SendMailboxMessage(TSessionEngine& engine, TSendMessageEntry& entry, bool keepRoutingLines)
{
    TContactLog& contact = engine.Contact();
    QByteArray file = entry.FileName;
    // A name without an extension takes the first that exists, in this order. Only the local copy
    // changes; entry.FileName stays as it was.
    if (ExtractFileExtNoDot(file).isEmpty()) {
        for (const char* extension : {".dnl", ".upl", ".msg", ".txt"}) {
            if (StoredFileExists(file + extension)) {
                file += extension;
                break;
            }
        }
    }
    if (file.isEmpty() || !StoredFileExists(file))
        return false;
    // The loaded Mail stays in the entry, because ConfirmRead does nothing without it when the
    // next command arrives.
    if (!entry.Mail) {
        entry.Mail = TMail::CreateFromFile(file);
        if (entry.Mail->LoadFailed)
            return false;
    }
    if (!entry.Contact)
        entry.Contact = &contact;
    QByteArrayList lines;
    if (BuildBbsSendLine(entry)) {
        lines = entry.Lines;
    } else {
        lines = entry.Lines;
        // With no send line, clearing it skips the "Nr:" line below. A leading empty line is
        // removed so that the subject is taken from the first line with text, if it comes next.
        entry.SendLine.clear();
        if (!lines.isEmpty() && lines.front().isEmpty())
            lines.removeFirst();
    }
    const QByteArray sendLine = entry.SendLine;
    if (sendLine.startsWith("SP ") || sendLine.startsWith("SB ") || sendLine.startsWith("ST ")) {
        QByteArray sender = GetSendLineSender(sendLine);
        if (sender.isEmpty())
            sender = contact.MyCall;
        const TDateTime filed = ParseDateTimeText(SharedMsgList.GetField(MsgListDate, file));
        engine.SendText("Nr: " + ExtractFileBaseName(file) + "  To: " + GetSendLineRecipient(sendLine) + "  From: "
                            + sender + "  Filed: " + FormatDateTimeFixed(QByteArrayLiteral("mm/dd hh:nn"), filed)
                            + " utc" + kCrLf,
                        false);
        if (!keepRoutingLines) {
            while (lines.size() > 2 && lines.at(2).startsWith("R:"))
                lines.removeAt(2);
            if (lines.size() > 2 && lines.at(2).isEmpty())
                lines.removeAt(2);
        }
    }
    // Removes such lines from the end only; one inside the text stays, as does one followed by
    // another line.
    while (!lines.isEmpty() && TextEquals(lines.back().left(5), "[MID:"))
        lines.removeLast();
    QByteArray subject;
    if (!lines.isEmpty())
        subject = lines.takeFirst();
    engine.SendText("Subject: " + subject + kCrLf, false);
    // The closing "/EX" is the same mark HandleMailboxCommand accepts as the end of a typed
    // message.
    engine.SendText(WrapBbsMessageText(lines, engine.MessageLineWidth, 0) + "/EX" + kCrLf, false);
    return true;
}

void SendMailboxFile(TSessionEngine& engine, const QByteArray& file, bool keepRoutingLines)
{
    TMailboxLayer* box = MailboxOf(engine);
    if (!box)
        return;
    if (box->ReadByName && !box->ReadByName->FileName.isEmpty())
        ReleaseMailFile(box->ReadByName->FileName);
    // The entry lives on after this call, so the next command can check whether the file was
    // waiting for the caller and confirm it. Its file name is the full path, which
    // WaitingForCaller compares.
    box->ReadByName = std::make_unique<TSendMessageEntry>();
    box->ReadByName->FileName = file;
    box->ReadByName->Contact = &engine.Contact();
    box->ReadByName->Mail = TMail::CreateFromFile(file);
    SendMailboxMessage(engine, *box->ReadByName, keepRoutingLines);
}

QByteArray FindMailboxFile(const QByteArray& name)
{
    // Names built by adding a callsign come through here too, so the result is tested and not just
    // what the caller typed.
    if (!IsSafeRequestName(name))
        return {};
    const QByteArray folders[] = {InBoxFolder, OutBoxFolder, ExternalFolder};
    if (!ExtractFileExtNoDot(name).isEmpty()) {
        QByteArray found;
        for (const QByteArray& folder : folders) {
            if (!folder.isEmpty() && StoredFileExists(folder + name))
                found = folder + name;
        }
        return found;
    }
    // The extension is the outer loop, so it outranks the folder: a ".dnl" in the external folder
    // is found before a ".msg" in the inbox.
    for (const char* extension : {".dnl", ".upl", ".msg", ".txt"}) {
        for (const QByteArray& folder : folders) {
            if (!folder.isEmpty() && StoredFileExists(folder + name + extension))
                return folder + name + extension;
        }
    }
    return {};
}

bool FileFirstLineHasCall(const QByteArray& file, const QByteArray& callsign)
{
    QByteArrayList lines;
    // indexOf finds an empty text at position 0, so an empty callsign is refused before the
    // search.
    if (callsign.isEmpty() || !ReadFileToStrings(file, &lines) || lines.isEmpty())
        return false;
    // The callsign as a word: a short login name inside another call or word names nobody.
    const QByteArray line = AsciiUpperText(lines.front());
    const QByteArray call = AsciiUpperText(callsign);
    const auto wordChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // Looking for "AB1" in "SP AB12 < AB1", the hit at 3 fails because "2" follows; the search
    // goes on from 4, and the hit at 10 has a blank before it and the line end after it. A hyphen
    // is no word character, so "AB1-7" matches too.
    for (qsizetype at = line.indexOf(call); at >= 0; at = line.indexOf(call, at + 1)) {
        const qsizetype end = at + call.size();
        if ((at == 0 || !wordChar(line.at(at - 1))) && (end == line.size() || !wordChar(line.at(end))))
            return true;
    }
    return false;
}

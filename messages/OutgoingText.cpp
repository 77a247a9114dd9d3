/*
 * Turns a text file from outside into mail messages and hands them to the router.
 * ImportMessageFile gets the lines, either read from the file or made up by
 * PredictWindRequestLines; CutImportMessages cuts them into messages, and ImportOne takes each
 * through attachment check, MID, type, posting path, encoding and routing, in that order. The
 * outcome of ImportOne decides whether the loop goes on and what the caller is told. MidList
 * carries state from one call to the next: a MID is entered there only after the router took the
 * message, so a failed message can be tried again.
 */
#include "OutgoingText.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Mail.h"
#include "MessageIds.h"
#include "ProgramClock.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <memory>

QByteArray PredictWindRequestExtension;
QByteArray PredictWindRequestAddress;
QByteArray PredictWindRequestSubject;

namespace {

// How one message ended. Placed, Duplicate and Ignored let the file count as handled; Refused
// makes its result false, but the messages after it are still tried; NotStored stops the file at
// that message.
enum class TImportOutcome { Placed, Duplicate, Ignored, Refused, NotStored };

bool OutgoingTextBeginsNoCase(const QByteArray& line, const char* prefix)
{
    // left() gives a line shorter than the prefix back whole, so such a line simply compares as
    // different.
    return TextEquals(line.left(qsizetype(qstrlen(prefix))), QByteArray(prefix));
}

bool IsSendBlockStart(const QByteArray& line)
{
    return OutgoingTextBeginsNoCase(line, "SP") || OutgoingTextBeginsNoCase(line, "SB") || OutgoingTextBeginsNoCase(line, "ST");
}

QByteArray OutgoingTextWithSlash(const QByteArray& folder)
{
    // An empty folder stays empty: with a slash added it would name the root.
    if (folder.isEmpty() || folder.endsWith('/'))
        return folder;
    return folder + '/';
}

QByteArray WithDot(const QByteArray& extension)
{
    return extension.startsWith('.') ? extension : '.' + extension;
}

bool HasControlChars(const QByteArray& text)
{
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Whether the text names its own X-Type in its header block (the parser infers one otherwise).
bool NamesOwnType(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines) {
        // A blank line ends the header block; an "X-Type:" further down is body text.
        if (TrimBlanks(line).isEmpty())
            return false;
        // The first such line decides, and one with an empty value counts as none. 7 is the length
        // of "X-Type:".
        if (OutgoingTextBeginsNoCase(line, "X-Type:"))
            return !TrimBlanks(line.mid(7)).isEmpty();
    }
    return false;
}

// Stand-in for the main window's posting-path query (GetPostViaForAddress without asking): a
// message with only that To is queried from "auto", then from "user".
QByteArray QueryPostVia(const QByteArray& to)
{
    const auto& route = StoreSeams().RouteMessage;
    if (!route)
        return QByteArray();
    TMail query;
    query.SetHeader(QByteArrayLiteral("To"), to);
    bool handled = route(query, QByteArrayLiteral("auto"), QByteArrayLiteral("Post:Query"));
    if (!handled)
        handled = route(query, QByteArrayLiteral("user"), QByteArrayLiteral("Post:Query"));
    // The router leaves its answer in the query's own X-Via header. An empty result makes the
    // caller leave X-Via unset.
    return handled ? query.GetHeader(QByteArrayLiteral("X-Via")) : QByteArray();
}

// Completes and routes one message. The steps before routing only change the message object, so a
// return there leaves MidList as it was.
TImportOutcome ImportOne(const QByteArrayList& lines, const QByteArray& folder)
{
    if (lines.isEmpty() || OutgoingTextBeginsNoCase(lines.first(), "***"))
        return TImportOutcome::Ignored;

    std::unique_ptr<TMail> message = TMail::CreateFromLines(lines);

    QByteArray reason;
    if (!CheckImportAttachments(message->Body, folder, reason)) {
        WriteDebugLog(2, "ImportOneMessage: message refused, " + reason);
        return TImportOutcome::Refused;
    }

    QByteArray mid = message->GetHeader(QByteArrayLiteral("X-MID"));
    // "=" ends a name in the MID list: such a MID could not be found again and would list another.
    if (mid.contains('=')) {
        WriteDebugLog(2, "ImportOneMessage: message refused, MID " + MakePrintable(mid) + " holds \"=\"");
        return TImportOutcome::Refused;
    }
    if (mid.isEmpty()) {
        mid = NewMid();
        message->SetHeader(QByteArrayLiteral("X-MID"), mid);
    }
    // A MID counts as known only when its value in the list is not empty, which is why the entry
    // made below must carry a date.
    if (MidList && !MidList->GetValue(mid).isEmpty()) {
        WriteDebugLog(2, "ImportOneMessage: duplicate " + MakePrintable(mid) + " dropped");
        return TImportOutcome::Duplicate;
    }

    if (!NamesOwnType(lines)) {
        // Both folders get a closing slash, so "/x/out" and "/x/out/" compare as equal. The test
        // for an empty folder keeps it from matching an OutBoxFolder that is empty too.
        const bool outbox = !folder.isEmpty() && TextEquals(OutgoingTextWithSlash(folder), OutgoingTextWithSlash(OutBoxFolder));
        message->SetHeader(QByteArrayLiteral("X-Type"),
                           outbox ? QByteArrayLiteral("Email; Outmail") : QByteArrayLiteral("Email; Inmsg"));
    }
    QByteArray via = message->GetHeader(QByteArrayLiteral("X-Via"));
    // Only an outgoing message without a posting path of its own is queried. This has to follow
    // the type step above, which may have just made the message an Outmail.
    if (via.isEmpty() && PosNoCase(QByteArrayLiteral("Outmail"), message->GetHeader(QByteArrayLiteral("X-Type"))) > 0) {
        via = QueryPostVia(message->GetHeader(QByteArrayLiteral("To")));
        if (!via.isEmpty())
            message->SetHeader(QByteArrayLiteral("X-Via"), via);
    }
    // A via of "abc" gives the source "Import.abc"; without one it is plain "Import".
    QByteArray source = QByteArrayLiteral("Import");
    if (!via.isEmpty())
        source += '.' + via;

    if (!MailCodecs().MimeEncodeMail(*message, folder)) {
        WriteDebugLog(2, "ImportOneMessage: message " + MakePrintable(mid) + " could not be encoded");
        return TImportOutcome::Refused;
    }

    const auto& route = StoreSeams().RouteMessage;
    if (!route || !route(*message, source, QByteArrayLiteral("Received"))) {
        // A false from the router has two meanings, told apart by StoreFailed: a message that
        // could not be written is worth another try later, a message nobody placed is not.
        if (message->StoreFailed) {
            WriteDebugLog(1, "ImportOneMessage: message " + MakePrintable(mid) + " could not be stored");
            return TImportOutcome::NotStored;
        }
        WriteDebugLog(2, "ImportOneMessage: message " + MakePrintable(mid) + " was not placed by the router");
        return TImportOutcome::Refused;
    }

    if (MidList) {
        // A message without X-Date is entered with the current time, so that its value is not
        // empty and the duplicate check finds it.
        QByteArray date = message->GetHeader(QByteArrayLiteral("X-Date"));
        if (date.isEmpty())
            date = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), ProgramNow());
        MidList->Add(mid + '=' + date);
    }
    return TImportOutcome::Placed;
}

} // namespace

QByteArrayList SplitImportLines(const QByteArrayList& lines)
{
    QByteArrayList result;
    result.reserve(lines.size());
    for (const QByteArray& line : lines) {
        if (!line.contains('\n')) {
            result.append(line);
            continue;
        }
        // "a\n\nb" becomes "a", "" and "b". The empty part is kept, as a blank line divides header
        // from body.
        const QList<QByteArray> parts = line.split('\n');
        for (const QByteArray& part : parts)
            result.append(part);
    }
    return result;
}

QList<QByteArrayList> CutImportMessages(QByteArrayList lines)
{
    QList<QByteArrayList> messages;
    while (!lines.isEmpty()) {
        // Comments and blank lines are dropped only between messages; inside a block they are kept
        // as text.
        while (!lines.isEmpty() && (lines.first().startsWith(';') || TrimBlanks(lines.first()).isEmpty()))
            lines.removeFirst();
        if (lines.isEmpty())
            return messages;

        if (lines.first() == ImportBreakLine) {
            lines.removeFirst();
            QByteArrayList message;
            // The next break line ends the message but stays in the list, where it opens the
            // following block. A break line at the very end thus gives an empty message, which is
            // left out.
            while (!lines.isEmpty() && lines.first() != ImportBreakLine)
                message.append(lines.takeFirst());
            if (!message.isEmpty())
                messages.append(message);
            continue;
        }
        if (IsSendBlockStart(lines.first())) {
            QByteArrayList message;
            while (!lines.isEmpty()) {
                QByteArray line = lines.takeFirst();
                // The "/EX" line is taken off the list but not added to the message. Without one
                // the block runs to the end of the text.
                if (OutgoingTextBeginsNoCase(line, "/EX"))
                    break;
                message.append(line);
            }
            if (!message.isEmpty())
                messages.append(message);
            continue;
        }
        // Neither kind of block starts here, so all that is left, later break lines included, goes
        // into one message.
        break;
    }

    // The rest is one message. A forwarded PACTOR send block with its "R:" line above is turned
    // the right way up.
    if (lines.size() > 5 && lines.at(1).startsWith("R:") && lines.at(3).startsWith("SB PACTOR")) {
        lines.prepend(lines.takeAt(3));
        if (TrimBlanks(lines.at(3)).isEmpty() && TrimBlanks(lines.at(4)).isEmpty())
            lines.removeAt(3);
    }
    if (!lines.isEmpty())
        messages.append(lines);
    return messages;
}

QByteArrayList PredictWindRequestLines(const QByteArray& file)
{
    // The name is written into a message line, which a CR or LF in it would break in two.
    if (HasControlChars(file))
        return QByteArrayList();
    // The reference is read back with the parser for such lines; only a path that comes back
    // unchanged is used.
    QByteArray reference = "[Attachment: " + file + ']';
    // A path the reference line would read differently (" as ", a leading quote) is quoted.
    if (GetNthAttachmentLinePath(0, QByteArrayList{reference}) != file) {
        if (file.contains('"'))
            return QByteArrayList();
        reference = "[Attachment: \"" + file + "\"]";
        if (GetNthAttachmentLinePath(0, QByteArrayList{reference}) != file)
            return QByteArrayList();
    }
    // The x-Type line makes NamesOwnType true, so the folder the request was found in does not set
    // its type. The empty line ends the header block.
    return QByteArrayList{"To: " + PredictWindRequestAddress, "Subject: " + PredictWindRequestSubject,
                          QByteArrayLiteral("x-Type: Email; Outmail"), QByteArray(), reference};
}

bool CheckImportAttachments(const QByteArrayList& body, const QByteArray& folder, QByteArray& reason)
{
    if (folder.isEmpty())
        return true;
    for (const TAttachmentRef& ref : GetAttachmentRefs(body)) {
        if (!TextEquals(ref.Tag, QByteArrayLiteral("Attachment")))
            continue;
        QByteArray path = ref.Path;
        // The same rule as the MIME encoder's: a name without a folder is taken in the folder.
        if (ExtractPathPart(path).isEmpty())
            path = OutgoingTextWithSlash(folder) + path;
        if (!PathLiesInFolder(path, folder)) {
            reason = "attachment " + MakePrintable(path) + " lies outside " + MakePrintable(folder);
            return false;
        }
        // canonicalFilePath is empty for a file that does not exist; the other two tests turn away
        // folders and unreadable files.
        const QString canonical = QFileInfo(AnsiToUnicode(path)).canonicalFilePath();
        if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !QFileInfo(canonical).isReadable()) {
            reason = "attachment " + MakePrintable(path) + " cannot be read";
            return false;
        }
    }
    return true;
}

bool ImportOneMessage(const QByteArrayList& lines, const QByteArray& folder)
{
    const TImportOutcome outcome = ImportOne(lines, folder);
    return outcome == TImportOutcome::Placed || outcome == TImportOutcome::Duplicate;
}

bool ImportMessageFile(const QByteArray& file, const QByteArray& folder, bool* storeFailed, TImportResume* resume)
{
    if (storeFailed)
        *storeFailed = false;
    if (!StoredFileExists(file)) {
        WriteDebugLog(2, "ImportMessageFile: " + MakePrintable(file) + " does not exist");
        return false;
    }

    QByteArrayList lines;
    // The setting may be written with or without its dot: "pwr" and ".pwr" both match a file
    // ending in ".pwr".
    if (!PredictWindRequestExtension.isEmpty() && !PredictWindRequestAddress.isEmpty() &&
        TextEquals('.' + ExtractFileExtNoDot(file), WithDot(PredictWindRequestExtension))) {
        lines = PredictWindRequestLines(file);
        if (lines.isEmpty()) {
            WriteDebugLog(2, "ImportMessageFile: request file name " + MakePrintable(file) + " cannot be attached");
            return false;
        }
    } else if (!ReadTextFileToStrings(file, lines)) {
        WriteDebugLog(2, "ImportMessageFile: cannot read " + MakePrintable(file) + ": " + LastFileError());
        return false;
    }

    TImportResume none;
    // Without a resume from the caller a local one stands in, so the loop below needs no null
    // tests.
    TImportResume& done = resume ? *resume : none;
    // A refusal in an earlier try still counts: the file's result stays false even if the rest now
    // goes through.
    bool allHandled = !done.Refused;
    try {
        const QList<QByteArrayList> messages = CutImportMessages(lines);
        // The file is cut anew at each try, so Handled fits only if the text is unchanged. With
        // Handled at 2 the third message is the first one tried.
        for (qsizetype i = done.Handled; i < messages.size(); ++i) {
            const TImportOutcome outcome = ImportOne(messages.at(i), folder);
            if (outcome == TImportOutcome::NotStored) {
                // The rest would fail the same way; the file is kept whole for a later pass.
                if (storeFailed)
                    *storeFailed = true;
                // i is the message that failed, so the next try begins with it again.
                done.Handled = int(i);
                allHandled = false;
                break;
            }
            if (outcome == TImportOutcome::Refused) {
                done.Refused = true;
                allHandled = false;
            }
        }
    } catch (const std::exception& e) {
        WriteDebugLog(2, QByteArrayLiteral("ImportMessageFile exception: ") + e.what());
        allHandled = false;
    } catch (...) {
        WriteDebugLog(2, QByteArrayLiteral("ImportMessageFile exception"));
        allHandled = false;
    }
    if (!allHandled)
        WriteDebugLog(2, "ImportMessageFile: " + MakePrintable(file) + " was not imported whole");
    return allHandled;
}

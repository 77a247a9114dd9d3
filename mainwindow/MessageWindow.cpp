/*
 * Works out how a message file may be opened, checks and rewrites address text, and carries one
 * message from disk to the edit window and back. The free functions keep no state of their own;
 * TMessageWindowModel holds the message, its file name, flags and header lines between calls.
 * LoadFile comes first, and when it reports Locked the same name can be passed to LoadReadOnly;
 * NewMessage starts from nothing instead. SaveMessage then merges the panel fields or the typed
 * header into Mail, picks a file name when there is none, and writes it. The address functions
 * share one splitter and one prefix rule, so checking and normalizing agree on the same text.
 */
#include "MessageWindow.h"

#include "MessageAttachments.h"

#include "ReplyForward.h"

#include "Addresses.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "ProgramClock.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>

#include "Codepage.h"

namespace {

bool ContainsNoCase(const QByteArray& text, const QByteArray& part)
{
    return text.toLower().contains(part.toLower());
}

// The list is taken by value because TakeFirstAddress cuts each item off its front, and that
// shortening is what ends the loop. Items can come back empty, so callers that count or join them
// skip the empty ones.
QByteArrayList SplitBoxItems(QByteArray list)
{
    QByteArrayList items;
    while (!list.trimmed().isEmpty())
        items += TakeFirstAddress(list);
    return items;
}

// The prefix rule for one item.
QByteArray FixItemPrefix(const QByteArray& item)
{
    const int kind = GetAddressKind(item);
    // NTS and bulletin addresses, and those of the callsign-at-domain form, must carry a prefix.
    // An item that already has one, whichever it is, stays as typed; a bare one gets "NTS:" for
    // the NTS kind and "radio:" otherwise.
    const bool needsPrefix = (kind & (kAddressNts | kAddressBulletin)) || IsCallsignAtDomainAddress(item);
    if (needsPrefix) {
        if (GetAddressPrefix(item).isEmpty())
            return ((kind & kAddressNts) ? QByteArrayLiteral("NTS:") : QByteArrayLiteral("radio:")) + item;
        return item;
    }
    QByteArray out = item;
    // The search starts again from the front after each removal because cutting can join a new
    // match: "radradio:io:x" becomes "radio:x" and then "x". Lowering the case keeps the length,
    // so the position found also fits out.
    for (int at = out.toLower().indexOf("radio:"); at >= 0; at = out.toLower().indexOf("radio:"))
        out.remove(at, 6);
    return out.trimmed();
}

}  // namespace

int GetOpenMode(TMail& message)
{
    const QByteArray status = message.GetHeader(QByteArrayLiteral("X-Status")).trimmed().toLower();
    // The status must equal one of the three words, while X-Type need only contain its word.
    // Status is tested first, so a message that meets both conditions opens as a sent copy.
    if (status == "sent" || status == "delivered" || status == "confirmed")
        return MessageOpen::SentCopy;
    if (ContainsNoCase(message.GetHeader(QByteArrayLiteral("X-Type")), QByteArrayLiteral("InMsg")))
        return MessageOpen::ReadOnly;
    return MessageOpen::Editable;
}

// A setting that is not blank replaces every part of base, styles included. "Arial,12,bold" gives
// Arial, 12 and bold; "Arial" alone gives size 0, which the limits below turn into 8, and neither
// style.
TMessageFont ApplyFontSetting(const QByteArray& setting, const TMessageFont& base, bool headerFont)
{
    TMessageFont font = base;
    if (!setting.trimmed().isEmpty()) {
        const QByteArrayList items = setting.split(',');
        font.Name = items.value(0).trimmed();
        bool ok = false;
        const int size = items.value(1).trimmed().toInt(&ok);
        font.Size = ok ? size : 0;
        const QByteArray rest = items.mid(2).join(',').toLower();
        font.Bold = rest.contains("bold");
        font.Italic = rest.contains("italic");
    }
    // The two fonts differ only above the range: size 20 becomes 8 for the header font but 16 for
    // the message font.
    if (headerFont) {
        if (font.Size < 8 || font.Size > 16)
            font.Size = 8;
    } else {
        font.Size = qBound(8, font.Size, 16);
    }
    return font;
}

QByteArray PanelTypeText(const QByteArray& to, const QByteArray& cc, const QByteArray& bcc)
{
    int kinds = 0;
    for (const QByteArray& box : {to, cc, bcc}) {
        for (const QByteArray& item : SplitBoxItems(box))
            kinds |= GetAddressKind(item);
    }
    // The order of the tests is the precedence: one bulletin address decides the type whatever
    // else is present, then one NTS address. Three empty boxes leave kinds at 0, which passes the
    // third test and counts as radio.
    if (kinds & kAddressBulletin)
        return QByteArrayLiteral("Bulletin; Outmail");
    if (kinds & kAddressNts)
        return QByteArrayLiteral("NTS; Outmail");
    if ((kinds & ~(kAddressRadio | kAddressHam)) == 0)
        return QByteArrayLiteral("Radio; Outmail");
    return QByteArrayLiteral("Email; Outmail");
}

// Edits the given lines in place, so headers the panel does not show survive a save. The type is
// worked out again from the address boxes on each call and replaces the earlier X-Type.
void UpdatePanelHeaderLines(QByteArrayList& lines, const THeaderPanelFields& f)
{
    const auto set = [&lines](const char* name, const QByteArray& value) {
        SetHeaderValue(lines, QByteArray(name), value.trimmed());
    };
    set("To", f.To);
    set("From", f.From);
    set("X-To", f.Gate);
    set("Cc", f.Cc);
    set("Bcc", f.Bcc);
    set("X-Via", f.Via);
    set("X-Type", PanelTypeText(f.To, f.Cc, f.Bcc));
    if (!f.From.trimmed().isEmpty())
        set("From", f.From);
    set("Subject", f.Subject.trimmed().isEmpty() ? QByteArrayLiteral("(no subject)") : f.Subject);
    if (!f.Via.trimmed().isEmpty())
        set("X-Via", f.Via);
    // With the footer box hidden, an X-Footer line already among the lines is left alone rather
    // than emptied.
    if (f.FooterShown)
        set("X-Footer", f.Footer);
}

int AllowedAddressKinds(const QByteArray& via)
{
    if (!SystemsList || SystemsList->Count() == 0)
        return kAddressEmail | kAddressRadio;
    // The null default makes an unknown Via name recognizable, so the default system can be tried
    // next. NoSystemEntry is a placeholder and is treated like no system at all.
    TSystemsEntry* system = SystemsList->FindByNameDef(via.trimmed(), nullptr);
    if (!system)
        system = DefaultSystem.load();
    if (!system || system == NoSystemEntry())
        return kAddressEmail | kAddressRadio;
    return SystemsEntryField(system, &TSystemsEntry::AddressTypes);
}

// Checks the boxes in the order To, Cc, Bcc and records only the first error. Later items are
// still copied, unchecked and unchanged, so a box that is rebuilt loses none of its addresses.
// After an error, Kinds covers the items up to and including the failing one.
TAddressCheckResult CheckAddressBoxes(const QByteArray& to, const QByteArray& cc, const QByteArray& bcc,
                                      int allowedKinds)
{
    TAddressCheckResult r;
    const QByteArray boxes[3] = {to, cc, bcc};
    // Counts across all three boxes, since the single-destination rules apply to the whole message
    // and not to one box.
    int count = 0;
    for (int b = 0; b < 3; ++b) {
        const QByteArrayList items = SplitBoxItems(boxes[b]);
        QByteArrayList fixed;
        bool altered = false;
        for (int i = 0; i < items.size(); ++i) {
            const QByteArray& item = items[i];
            if (item.isEmpty())
                continue;
            ++count;
            if (!r.Ok) {
                fixed += item;
                continue;
            }
            const int kind = GetAddressKind(item);
            r.Kinds |= kind & (kAddressEmail | kAddressRadio | kAddressBulletin | kAddressNts);
            QByteArray error;
            // The empty branch keeps the text CheckAddressSyntax put in error and skips the tests
            // below, which would replace it. The next test finds kinds the system lacks: with 6
            // allowed, a bulletin gives 16 & ~6 = 16 and is refused.
            if (!CheckAddressSyntax(item, error)) {
            } else if (kind & ~allowedKinds & (kAddressEmail | kAddressRadio | kAddressBulletin | kAddressNts)) {
                error = QByteArrayLiteral("This is not a valid address format for this system");
            } else if ((r.Kinds & kAddressNts) && count > 1) {
                // Kinds collects over all items, so the second address is reported whichever of
                // the two is NTS. An NTS address in To and an e-mail address in Cc give ErrorBox 1
                // and ErrorItem 0.
                error = QByteArrayLiteral("Multiple destination addresses cannot be specified for NTS traffic messages");
            } else if ((r.Kinds & kAddressBulletin) && count > 1) {
                error = QByteArrayLiteral("Multiple destination addresses cannot be specified for Bulletin messages");
            }
            if (!error.isEmpty()) {
                r.Ok = false;
                r.ErrorBox = b;
                r.ErrorItem = i;
                r.Error = error;
                fixed += item;
                continue;
            }
            fixed += FixItemPrefix(item);
            altered = altered || fixed.last() != item;
        }
        r.Changed[b] = altered;
        // A box without prefix changes keeps the exact text the user typed, spacing and empty
        // items included; only an altered one is joined anew.
        r.Boxes[b] = altered ? fixed.join(", ") : boxes[b];
    }
    return r;
}

QByteArray AddressErrorText(const TAddressCheckResult& result)
{
    return QByteArrayLiteral("Format error: ") + result.Error + '.';
}

// Applies the prefix rule of CheckAddressBoxes without any checking, and likewise returns the text
// untouched when no item changed.
QByteArray NormalizeAddressPrefixes(const QByteArray& box)
{
    QByteArrayList fixed;
    bool altered = false;
    for (const QByteArray& item : SplitBoxItems(box)) {
        if (item.isEmpty())
            continue;
        fixed += FixItemPrefix(item);
        altered = altered || fixed.last() != item;
    }
    return altered ? fixed.join(", ") : box;
}

QByteArray TidyAddressBox(const QByteArray& box)
{
    QByteArrayList items;
    for (const QByteArray& item : SplitBoxItems(box)) {
        if (!item.isEmpty())
            items += item;
    }
    return items.join(", ");
}

// An empty box takes the addresses exactly as given. Otherwise they go in between two commas, and
// TidyAddressBox drops the empty items this leaves.
QByteArray InsertAddressesInto(const QByteArray& box, int selStart, int selLength, const QByteArray& addresses)
{
    if (box.isEmpty())
        return addresses;
    QByteArray text = box;
    selStart = qBound(0, selStart, int(text.size()));
    text.remove(selStart, qMax(0, selLength));
    int caret = qMax(0, selStart - 4);
    while (caret < text.size() && (caret == 0 || text.at(caret - 1) != ','))
        ++caret;
    text.insert(caret, ',' + addresses + ',');
    return TidyAddressBox(text);
}

QByteArray PastedAddresses(const QByteArray& text, QByteArray* subject)
{
    QByteArray list = text;
    // The pair "\r\n" must be replaced first, or one line break would give two separators.
    list.replace("\r\n", ", ").replace('\r', ", ").replace('\n', ", ");
    QByteArrayList items;
    for (QByteArray item : SplitBoxItems(list)) {
        if (item.contains("[mailto:")) {
            item.replace("[mailto:", "<").replace("< ", "<").replace(']', '>');
            const qsizetype query = item.indexOf('?');
            if (query >= 0)
                item.truncate(query);
        } else if (TextEquals(LeftChars(item, 7), "mailto:")) {
            item.remove(0, 7);
            const qsizetype query = item.indexOf('?');
            if (query >= 0) {
                const QByteArray rest = item.mid(query + 1);
                // The subject is read before the item is cut at "?". "mailto:a@b?subject=Hi" gives
                // the item "a@b" and the subject "Hi". A subject that already has text is kept, so
                // the first link that supplies one wins, and a null pointer means the caller does
                // not want it.
                if (subject && subject->isEmpty() && TextEquals(LeftChars(rest, 8), "subject="))
                    *subject = TrimBlanks(rest.mid(8));
                item.truncate(query);
            }
        }
        item = TrimBlanks(item);
        if (!item.isEmpty())
            items += item;
    }
    return items.join(", ");
}

QByteArray SaveQuestionText(const QByteArray& fileName, const QByteArray& caption)
{
    if (fileName.isEmpty() || fileName == "Untitled")
        return QByteArrayLiteral("Save changes to new message?");
    return QByteArrayLiteral("Save changes to message \"") + caption.trimmed() + QByteArrayLiteral("\"?");
}

// --- TMessageWindowModel --------------------------------------------------------------------------

TMessageWindowModel::TMessageWindowModel() : Mail(std::make_unique<TMail>()) {}
// Defined here because the header only declares TMail, and the unique_ptr needs the complete type
// to delete it.
TMessageWindowModel::~TMessageWindowModel() = default;

bool TMessageWindowModel::IsUntitled() const
{
    return FileName.isEmpty() || FileName == "Untitled";
}

// The old message is dropped before anything can fail. After Locked, Mail is null and must not be
// used until another load succeeds; HeaderLines is set only when a message loads.
TMessageWindowModel::TLoad TMessageWindowModel::LoadFile(const QByteArray& fileName, int openFlags, bool decode)
{
    Mail.reset();
    FileName = fileName;
    OpenFlags = openFlags;
    TypeFlags = 0;
    SourceFile.clear();
    PlainText.clear();
    if (openFlags & MessageOpen::PlainText) {
        PlainTextFile = true;
        SentCopy = false;
        Outgoing = false;
        Mail = std::make_unique<TMail>();
        QByteArray text;
        if (!TryReadFileToString(fileName, text)) {
            WriteDebugLog(2, QByteArrayLiteral("Message window: cannot read ") + fileName);
            return TLoad::Failed;
        }
        // Zero bytes are taken out of the text before it is kept for the window.
        PlainText = text.replace('\0', QByteArray());
        return TLoad::Loaded;
    }
    PlainTextFile = false;
    if (!ClaimMailFile(fileName))
        return TLoad::Locked;
    // The claim only tests whether another holder has the file, and is given back before the file
    // is read.
    ReleaseMailFile(fileName);
    Mail = TMail::CreateFromFile(fileName, decode ? 1 : 0);
    if (Mail->LoadFailed) {
        WriteDebugLog(2, QByteArrayLiteral("Message window: cannot load ") + fileName);
        return TLoad::Failed;
    }
    // The result replaces all the flags passed in, so FromMessage itself is gone afterwards and
    // SentCopy below follows the message's own status.
    if (OpenFlags & MessageOpen::FromMessage)
        OpenFlags = GetOpenMode(*Mail);
    TypeFlags = GetMessageTypeFlags(*Mail);
    SentCopy = OpenFlags & MessageOpen::SentCopy;
    Outgoing = TypeFlags & 16;
    ClearNewStatus(*Mail);
    if (decode)
        DecodeBody();
    if (Outgoing) {
        // For an outgoing reply, finds the message it answers: the header value "123" leads to
        // "123.msg" in the in box. SourceFile stays empty when the value holds a "/" or no such
        // file exists.
        const QByteArray reply = Mail->GetHeader(QByteArrayLiteral("X-In-Reply-To")).trimmed();
        if (!reply.isEmpty() && !reply.contains('/')) {
            SourceFile = InBoxFolder + reply + QByteArrayLiteral(".msg");
            if (!StoredFileExists(SourceFile))
                SourceFile.clear();
        }
    }
    HeaderLines = Mail->Header;
    return TLoad::Loaded;
}

void TMessageWindowModel::DecodeBody()
{
    DecodeUUBlocks(*Mail);
    LoadAttachmentLines(*Mail, StationDataFolders());
}

// Reads the lines into memory without claiming the file, and leaves a New status as it is. When
// reading fails the model is unchanged, which after a Locked result means Mail is still null.
bool TMessageWindowModel::LoadReadOnly(const QByteArray& fileName, int openFlags, bool decode)
{
    QByteArrayList lines;
    if (!ReadFileToStrings(fileName, &lines)) {
        WriteDebugLog(2, QByteArrayLiteral("Message window: cannot read ") + fileName);
        return false;
    }
    Mail = TMail::CreateFromLines(lines, decode ? 1 : 0);
    Mail->ReadOnly = true;
    if (decode)
        DecodeBody();
    FileName = fileName;
    // FromMessage is removed and ReadOnly forced, so the message's own status has no say in the
    // mode here.
    OpenFlags = (openFlags & ~MessageOpen::FromMessage) | MessageOpen::ReadOnly;
    TypeFlags = GetMessageTypeFlags(*Mail);
    SentCopy = false;
    PlainTextFile = false;
    Outgoing = TypeFlags & 16;
    HeaderLines = Mail->Header;
    return true;
}

void TMessageWindowModel::NewMessage(const QByteArrayList& presetLines)
{
    Mail = std::make_unique<TMail>();
    Mail->Body = presetLines;
    FileName.clear();
    OpenFlags = MessageOpen::Editable;
    TypeFlags = 0;
    Outgoing = true;
    SentCopy = false;
    PlainTextFile = false;
    HeaderLines.clear();
}

bool TMessageWindowModel::SaveMessage(const QByteArray& editText, bool panelShown, const THeaderPanelFields* panel)
{
    // An empty name makes the code below choose a new file. A sent copy therefore does not
    // overwrite the message it came from.
    if (IsUntitled() || SentCopy)
        FileName.clear();
    // Blank space at both ends goes, and text that is not empty ends in exactly one line break, so
    // repeated saves do not add lines.
    QByteArray text = editText.trimmed();
    if (!text.isEmpty())
        text += "\r\n";
    if (PlainTextFile) {
        if (FileName.isEmpty())
            return false;
        return WriteStringToFile(FileName, text, false);
    }
    // With the panel shown, the edit box holds only the body and the header comes from
    // HeaderLines; a null panel leaves those lines as they were. Without it the edit box holds
    // both, and what was typed replaces the whole header.
    if (panelShown) {
        if (panel)
            UpdatePanelHeaderLines(HeaderLines, *panel);
        Mail->Header = HeaderLines;
        Mail->Body = SplitTextLines(text);
    } else {
        QByteArrayList header, body;
        SplitHeaderAndBody(SplitTextLines(text), &header, &body);
        Mail->Header = header;
        Mail->Body = body;
    }
    if (FileName.isEmpty()) {
        FileName = NewMessageFileName(OutBoxFolder, QByteArrayLiteral(".msg"));
        if (FileName.isEmpty())
            return false;
        Mail->SetFileName(FileName);
        // The identifier is the file name without folder and last extension, so "123.msg" gives
        // "123". Message-ID and Date are emptied so that the new message does not carry those of
        // the one it was made from.
        Mail->SetHeader(QByteArrayLiteral("X-MID"), QFileInfo(AnsiToUnicode(FileName)).completeBaseName().toLatin1());
        Mail->SetHeader(QByteArrayLiteral("Message-ID"), {});
        Mail->SetHeader(QByteArrayLiteral("Date"), {});
    }
    Mail->SetHeader(QByteArrayLiteral("X-Date"), FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), ProgramNow()));
    if (Mail->GetHeader(QByteArrayLiteral("X-Type")).isEmpty())
        Mail->SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("; OutMail"));
    // X-Status must be read before it is emptied. Only a status containing "Sent" turns X-Via into
    // its reply form; "Delivered" and "Confirmed" leave it alone.
    if (SentCopy) {
        if (ContainsNoCase(Mail->GetHeader(QByteArrayLiteral("X-Status")), QByteArrayLiteral("Sent")))
            Mail->SetHeader(QByteArrayLiteral("X-Via"), GetReplyVia(Mail->GetHeader(QByteArrayLiteral("X-Via"))));
        Mail->SetHeader(QByteArrayLiteral("X-Status"), {});
    }
    // On failure SentCopy is still set, so another attempt at a sent copy again picks a new file
    // name.
    if (!Mail->SaveAs(FileName)) {
        WriteDebugLog(2, QByteArrayLiteral("Message window: cannot save ") + FileName);
        return false;
    }
    UpdateMsgListEntry(*Mail);
    SentCopy = false;
    OpenFlags = (OpenFlags & ~MessageOpen::SentCopy) | MessageOpen::Editable;
    // Takes over the headers set above. Otherwise the next save with the panel shown would put the
    // older lines back and lose X-MID.
    HeaderLines = Mail->Header;
    // For "123.msg" this is "123.bin" in the same folder. It is removed only after the message was
    // written, so a failed save leaves it in place.
    const QByteArray bin = FileName.left(FileName.lastIndexOf('.')) + QByteArrayLiteral(".bin");
    if (QFileInfo::exists(AnsiToUnicode(bin)))
        QFile::remove(AnsiToUnicode(bin));
    return true;
}

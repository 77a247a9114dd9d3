/*
 * Builds reply and forward messages and quoted text from stored message files. The entry points
 * read a source through LoadSource and work on that loaded copy; the results stay in memory for
 * the caller. Forwarding and appending share one path: PrepareQuotedHeaders, which a forward may
 * leave out, trims the header, and then QuotedBlock frames the message. A reply instead derives
 * its headers from the source and leaves the body empty, while quoting sends the body through
 * QuoteText and WrapLine. Settings and system data come from the shared UserIni and SystemsList,
 * which may be null.
 */
#include "ReplyForward.h"

#include "AddressBook.h"
#include "Addresses.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MimeBuild.h"
#include "MsgList.h"
#include "OwnAddresses.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <QFileInfo>

namespace {

const QByteArray kSettings = QByteArrayLiteral("Settings");

QByteArray UserSetting(const QByteArray& section, const QByteArray& key)
{
    return UserIni ? UserIni->ReadString(section, key, QByteArray()) : QByteArray();
}

bool BeginsNoCase(const QByteArray& text, const char* start)
{
    return text.toLower().startsWith(QByteArray(start).toLower());
}

// An encrypted store keeps the file as its twin: the stored form counts.
bool FileExists(const QByteArray& path)
{
    return !path.isEmpty() && StoredFileExists(path);
}

// Null means that the file could not be loaded and that this is already logged; every caller must
// test for it. BuildForward skips such a file, the others give up.
std::unique_ptr<TMail> LoadSource(const QByteArray& file)
{
    auto mail = TMail::CreateFromFile(file, 1, true);
    if (mail->LoadFailed) {
        WriteDebugLog(2, QByteArrayLiteral("Reply/forward: cannot load ") + file);
        return nullptr;
    }
    return mail;
}

// From, To and Date filled from their X- fields, then only the quoted fields kept.
void PrepareQuotedHeaders(TMail& message)
{
    // The sender falls back to X-From, then to the callsign of the system named in X-Via. These X-
    // fields must be read before KeepOnlyHeaders drops them.
    if (message.GetHeader(QByteArrayLiteral("From")).isEmpty()) {
        QByteArray from = message.GetHeader(QByteArrayLiteral("X-From"));
        if (from.isEmpty()) {
            const QByteArray via = message.GetHeader(QByteArrayLiteral("X-Via"));
            const TSystemsEntry* system = SystemsList ? SystemsList->FindByName(via) : NoSystemEntry();
            from = SystemsEntryField(system, &TSystemsEntry::Callsign);
        }
        message.SetHeader(QByteArrayLiteral("From"), from);
    }
    if (message.GetHeader(QByteArrayLiteral("To")).isEmpty())
        message.SetHeader(QByteArrayLiteral("To"), message.GetHeader(QByteArrayLiteral("X-To")));
    if (message.GetHeader(QByteArrayLiteral("Date")).isEmpty())
        message.SetHeader(QByteArrayLiteral("Date"), message.GetHeader(QByteArrayLiteral("X-Date")));
    message.KeepOnlyHeaders(QByteArrayLiteral("From,To,Cc,Subject,Date"));
}

QByteArrayList QuotedBlock(TMail& message)
{
    QByteArrayList lines;
    lines += QByteArrayLiteral("----- Original Message -----");
    lines += message.Header;
    lines += QByteArray();
    lines += message.Body;
    lines += QByteArrayLiteral("----- End of Original Message -----");
    return lines;
}

QByteArrayList WrapLine(const QByteArray& line, int width)
{
    // The rest is where the line goes on from: a paragraph of thousands of lines is not copied
    // again for each line taken off its front.
    QByteArrayList out;
    qsizetype from = 0;
    // The width must be at least 1; QuoteText sees to that. With width 10, "hello big world" has
    // its last blank up to position 10 at 9, so "hello big" is cut off and from moves to 10,
    // leaving "world".
    while (line.size() - from > width) {
        const qsizetype before = line.lastIndexOf(' ', from + width);
        qsizetype cut = before >= from ? before - from : -1;
        // There is no blank within the width, or only one at the very start: the cut moves to the
        // next blank further on, so a long word stays whole and its line exceeds the width.
        // Without such a blank the rest goes out in one piece.
        if (cut <= 0) {
            const qsizetype after = line.indexOf(' ', from + width);
            cut = after >= 0 ? after - from : -1;
        }
        if (cut <= 0)
            break;
        out += line.mid(from, cut).trimmed();
        from += cut + 1;
    }
    out += line.mid(from);
    return out;
}

}  // namespace

QByteArray ReplySubject(const QByteArray& subject, const QByteArray& stripList)
{
    QByteArray result = subject;
    QByteArray list = stripList;
    while (!list.trimmed().isEmpty()) {
        QByteArray item = NextTokenUntrimmed(list, QByteArrayLiteral(",")).trimmed();
        if (item.size() >= 2 && item.startsWith('"') && item.endsWith('"'))
            item = item.mid(1, item.size() - 2);
        if (!item.isEmpty())
            ReplaceAllNoCase(item, QByteArray(), result);
    }
    result = result.trimmed();
    if (!BeginsNoCase(result, "Re:"))
        result = QByteArrayLiteral("Re: ") + result;
    // The double blank is closed first so that the next line can match: "Re:  Re: Test" becomes
    // "Re: Re: Test" and then "Re: Test".
    result = ReplacedAllNoCase(QByteArrayLiteral("Re:  "), QByteArrayLiteral("Re: "), result);
    result = ReplacedAllNoCase(QByteArrayLiteral("Re: Re:"), QByteArrayLiteral("Re:"), result);
    return result;
}

QByteArray ForwardSubject(const QByteArray& subject)
{
    if (BeginsNoCase(subject, "Fw:") || BeginsNoCase(subject, "Fwd:"))
        return subject;
    return QByteArrayLiteral("Fwd: ") + subject;
}

// Treats via as a path with dots. The loop tries each part before a dot, and the last known system
// wins; rest ends as the part after the last dot. For "A.B.C" it tries A and B and leaves C, which
// is resolved itself only when neither is known.
QByteArray GetReplyVia(const QByteArray& via)
{
    if (via.isEmpty() || !SystemsList)
        return via;
    QByteArray rest = via;
    const TSystemsEntry* system = nullptr;
    while (rest.contains('.')) {
        const int dot = rest.indexOf('.');
        const QByteArray part = rest.left(dot);
        rest = rest.mid(dot + 1);
        if (SystemsList->HasSystem(part))
            system = SystemsList->FindByNameDef(part, nullptr);
    }
    if (!system) {
        const QByteArray name = SystemsList->ResolveSystemName(rest);
        if (!name.isEmpty())
            system = SystemsList->FindByNameDef(name, nullptr);
    }
    if (!system)
        return rest;
    const QByteArray name = SystemsEntryField(system, &TSystemsEntry::Name);
    // A HAM system answers "WL2K" or the last part, never its own name, even when PostToSystem is
    // set; another system answers its name if PostToSystem is set.
    if (name.compare("HAM", Qt::CaseInsensitive) == 0) {
        if (SystemsUseWl2kProtocol(rest, true))
            return QByteArrayLiteral("WL2K");
    } else if (SystemsEntryField(system, &TSystemsEntry::PostToSystem)) {
        return name;
    }
    return rest;
}

// Reads the last entry of X-Routing: from "a@N1; b@:N2 x" it takes "b@:N2 x", then what follows
// the "@", drops the colon and stops at the blank, which gives "N2". Without the field, or without
// an "@" in that entry, the result is empty.
QByteArray LastRoutingStation(const TMail& message)
{
    const QByteArray routing = GetHeaderValue(QByteArrayLiteral("X-Routing"), message.Header);
    if (routing.isEmpty())
        return {};
    QByteArray last = routing.mid(routing.lastIndexOf(';') + 1).trimmed();
    const int at = last.indexOf('@');
    if (at < 0)
        return {};
    QByteArray station = last.mid(at + 1);
    if (station.startsWith(':'))
        station = station.mid(1);
    station = station.trimmed();
    const int end = station.indexOf(' ');
    if (end >= 0)
        station = station.left(end);
    return station;
}

TReplyResult BuildReply(const QByteArray& sourceFile)
{
    TReplyResult result;
    auto source = LoadSource(sourceFile);
    if (!source)
        return result;
    auto reply = std::make_unique<TMail>();

    const QByteArray fileName = QFileInfo(AnsiToUnicode(sourceFile)).fileName().toLatin1();
    QByteArray via = source->GetHeader(QByteArrayLiteral("X-Via"));
    if (via.isEmpty())
        via = SharedMsgList.GetField(MsgListVia, sourceFile);

    // The order is Reply-to, From, then X-From with a "radio:" mark. A single Reply-to that only
    // repeats the sender's bare address gives way to From.
    const QByteArray from = source->GetHeader(QByteArrayLiteral("From"));
    const QByteArray replyTo = source->GetHeader(QByteArrayLiteral("Reply-to"));
    QByteArray target;
    // A Reply-To of several addresses is taken whole, even when the sender is the first of them.
    if (!replyTo.isEmpty()
        && (HasMoreThanOneAddress(replyTo) || ExtractAddress(replyTo).compare(ExtractAddress(from), Qt::CaseInsensitive) != 0))
        target = replyTo;
    else if (!from.isEmpty())
        target = from;
    else
        target = QByteArrayLiteral("radio:") + MailCodecs().DecodeRfc2047Text(source->GetHeader(QByteArrayLiteral("X-From")));
    const QByteArray targetBare = ExtractAddress(target);
    // Every address the reply goes to: none of them is repeated in the Cc.
    QByteArrayList recipients;
    for (QByteArray rest = target; !rest.trimmed().isEmpty();) {
        const QByteArray bare = ExtractAddress(TakeFirstAddress(rest));
        if (!bare.isEmpty())
            recipients += bare;
    }
    // Captures by reference, so addresses added in the Cc loop below count too, and a repeated one
    // is kept once.
    const auto isRecipient = [&recipients](const QByteArray& bare) {
        for (const QByteArray& known : recipients)
            if (known.compare(bare, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };

    QByteArray list = source->GetHeader(QByteArrayLiteral("To"));
    if (list.isEmpty()) {
        const QByteArray xTo = source->GetHeader(QByteArrayLiteral("X-To"));
        if (!xTo.isEmpty())
            list = QByteArrayLiteral("radio:") + xTo;
    }
    const QByteArray cc = source->GetHeader(QByteArrayLiteral("Cc"));
    if (!cc.isEmpty())
        list = list.isEmpty() ? cc : list + ',' + cc;
    QByteArray rcpt = source->GetHeader(QByteArrayLiteral("X-BV-RCPT"));
    // Takes the text between the first "(" and the next ")": "x (a@b) y" gives "a@b". Without such
    // a pair rcpt is empty, and the comparison in the loop is switched off.
    const int open = rcpt.indexOf('('), close = rcpt.indexOf(')', open + 1);
    rcpt = (open >= 0 && close > open) ? rcpt.mid(open + 1, close - open - 1).trimmed() : QByteArray();
    QByteArrayList ccItems;
    QByteArray fromCandidate;
    while (!list.trimmed().isEmpty()) {
        const QByteArray item = TakeFirstAddress(list);
        if (item.isEmpty())
            continue;
        const QByteArray bare = ExtractAddress(item);
        // An empty group ("undisclosed-recipients:;") names nobody to answer.
        if (bare.endsWith(':'))
            continue;
        // Own addresses, addresses the reply already goes to and rcpt stay out. With target a@x, a
        // To of "b@x, A@X" and a Cc of "B@x", none of them own, only b@x remains.
        if (!IsOwnAddress(bare) && !isRecipient(bare)
            && (rcpt.isEmpty() || bare.compare(rcpt, Qt::CaseInsensitive) != 0)) {
            ccItems += item;
            if (!bare.isEmpty())
                recipients += bare;
        }
        // Own addresses are tried here too, though the Cc leaves them out; the first address for
        // which FindReplyFromAddress finds something decides.
        if (fromCandidate.isEmpty() && (GetAddressKind(item) & kAddressEmail))
            fromCandidate = FindReplyFromAddress(bare);
    }
    // A candidate that is already in this list of own addresses is dropped again, and the reply
    // then takes its From from the "Default From-address" setting.
    if (!fromCandidate.isEmpty()) {
        QByteArray own = ListOwnEmailAddresses(false);
        while (!own.trimmed().isEmpty()) {
            if (ExtractAddress(TakeFirstAddress(own)).compare(ExtractAddress(fromCandidate), Qt::CaseInsensitive) == 0) {
                fromCandidate.clear();
                break;
            }
        }
    }

    QByteArray entryName;
    // Nothing is left to do in this branch, because ApplyAddressBookEntry works on reply within
    // the condition. If the lookup or the entry fails, the kind of the address decides below.
    if (LookUpAddressBookName(targetBare, entryName) && ApplyAddressBookEntry(entryName, reply.get())) {
    } else if (IsRadioAddress(target)) {
        // A radio address without a station gets the last routing station: "radio:N1" with the
        // station N2 becomes "radio:N1@N2", and X-To receives "N1@N2".
        if (!target.contains('@')) {
            const QByteArray station = LastRoutingStation(*source);
            if (!station.isEmpty())
                target += '@' + station;
        }
        if (BeginsNoCase(target.trimmed(), "radio:"))
            target = target.trimmed().mid(6).trimmed();
        reply->SetHeader(QByteArrayLiteral("X-To"), target);
    } else if (IsEmailAddressList(target)) {
        // An e-mail target goes to To, while X-To takes the EmailGate of the system named by via;
        // an unknown system sets no X-To here.
        if (SystemsList) {
            const TSystemsEntry* system = SystemsList->FindByNameDef(via, nullptr);
            if (system && system != NoSystemEntry())
                reply->SetHeader(QByteArrayLiteral("X-To"), SystemsEntryField(system, &TSystemsEntry::EmailGate));
        }
        reply->SetHeader(QByteArrayLiteral("To"), target);
    } else {
        reply->SetHeader(QByteArrayLiteral("To"), target);
    }

    reply->SetHeader(QByteArrayLiteral("Subject"),
                     ReplySubject(source->GetHeader(QByteArrayLiteral("Subject")), UserSetting(kSettings, QByteArrayLiteral("Strip from reply"))));
    reply->SetHeader(QByteArrayLiteral("X-In-Reply-To"), QFileInfo(AnsiToUnicode(fileName)).completeBaseName().toLatin1());
    reply->SetHeader(QByteArrayLiteral("X-Via"), GetReplyVia(via));
    result.Cc = ccItems.join(", ");
    reply->SetHeader(QByteArrayLiteral("Cc"), result.Cc);
    reply->SetHeader(QByteArrayLiteral("From"),
                     fromCandidate.isEmpty() ? UserSetting(kSettings, QByteArrayLiteral("Default From-address")) : fromCandidate);
    reply->SetHeader(QByteArrayLiteral("X-BVC-CT"), LocalCharset + " (" + QByteArray::number(AnsiCodePage) + ')');
    reply->Body.clear();
    result.Mail = std::move(reply);
    return result;
}

std::unique_ptr<TMail> BuildForward(const QByteArray& fileList, bool keepHeaders)
{
    auto forward = std::make_unique<TMail>();
    QByteArrayList files;
    const QByteArrayList pieces = fileList.split(',');
    for (int i = 0; i < pieces.size(); ++i) {
        // A folder name may hold a ",": the pieces that together name a file are one item.
        QByteArray item = pieces[i];
        // Pieces are joined until they name a file: of "/m/a,b/1.msg,/m/2.msg" the first two form
        // "/m/a,b/1.msg", and i moves on to the second. If no join fits, the piece stays alone and
        // is left to LoadSource.
        if (!FileExists(item.trimmed())) {
            QByteArray longer = item;
            for (int k = i + 1; k < pieces.size(); ++k) {
                longer += ',' + pieces[k];
                if (FileExists(longer.trimmed())) {
                    item = longer;
                    i = k;
                    break;
                }
            }
        }
        if (!item.trimmed().isEmpty())
            files += item.trimmed();
    }
    QByteArray subject;
    bool first = true;
    for (int i = 0; i < files.size(); ++i) {
        auto source = LoadSource(files[i]);
        if (!source)
            continue;
        if (!keepHeaders)
            PrepareQuotedHeaders(*source);
        forward->Body += QuotedBlock(*source);
        if (i + 1 < files.size())
            forward->Body += QByteArray();
        // The flag stays true until a file loads, so the subject comes from the first readable
        // file, not the first listed. Subject is among the fields PrepareQuotedHeaders keeps.
        if (first)
            subject = ForwardSubject(source->GetHeader(QByteArrayLiteral("Subject")));
        first = false;
        for (int a = 0; a < source->Attachments.Count(); ++a)
            forward->Attachments.AddAttachment(source->Attachments.GetName(a), source->Attachments.GetData(a));
    }
    forward->SetHeader(QByteArrayLiteral("Subject"), subject);
    forward->SetHeader(QByteArrayLiteral("From"), UserSetting(kSettings, QByteArrayLiteral("Default From-address")));
    return forward;
}

int QuoteLineWidth()
{
    return UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Keyboard Settings"), QByteArrayLiteral("Line Width"), 72)
                   : 72;
}

QByteArray QuoteText(const QByteArray& text, int lineWidth, bool reformat)
{
    QByteArray t = text;
    // CR LF goes first: replacing the CR alone would turn it into two line feeds, and so into a
    // paragraph break.
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    QByteArrayList paragraphs;
    if (reformat) {
        // Double breaks are marked before single ones become blanks, or paragraphs would run
        // together. "a\nb\n\nc" becomes "a b" and "c", and the result is the lines ">a b", ">" and
        // ">c".
        t.replace("\n\n", "\xB6\xB6");
        t.replace('\n', ' ');
        // Paragraphs end at the marker pair (one empty line between them); a lone 0xB6 is text.
        qsizetype from = 0;
        for (;;) {
            const qsizetype mark = t.indexOf("\xB6\xB6", from);
            const QByteArray paragraph = t.mid(from, mark < 0 ? -1 : mark - from);
            if (!paragraph.isEmpty()) {
                if (!paragraphs.isEmpty())
                    paragraphs += QByteArray();
                paragraphs += paragraph;
            }
            if (mark < 0)
                break;
            from = mark + 2;
        }
    } else {
        paragraphs = t.split('\n');
    }
    // A setting of 72 leaves 68 characters of text, 69 with the ">"; qMax keeps the width for
    // WrapLine at 1 or more when the setting is small.
    const int width = qMax(1, lineWidth - 4);
    QByteArrayList lines;
    for (const QByteArray& paragraph : paragraphs)
        lines += WrapLine(paragraph, width);
    // The trim removes empty lines at both ends. Empty text still yields one line with ">" alone;
    // QuoteSourceMessage returns before it comes to that.
    QByteArray joined = lines.join("\r\n").trimmed();
    QByteArray out;
    for (const QByteArray& line : joined.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        out += '>' + l + "\r\n";
    }
    return out;
}

QByteArray QuoteSourceMessage(const QByteArray& sourceFile)
{
    if (!FileExists(sourceFile))
        return {};
    auto source = LoadSource(sourceFile);
    if (!source)
        return {};
    QByteArrayList body = source->Body;
    // Runs backwards because removeAt shifts the later lines down. Each line is tested as a list
    // of its own, so index 0 asks whether this very line holds a reference.
    for (int i = body.size() - 1; i >= 0; --i) {
        QByteArray path, tag, alternative, name;
        if (FindNthAttachmentRef(0, QByteArrayList{body[i]}, path, tag, alternative, name))
            body.removeAt(i);
    }
    const QByteArray text = body.join("\r\n");
    if (text.trimmed().isEmpty())
        return {};
    return QuoteText(text, QuoteLineWidth(), true);
}

bool AppendOriginalMessage(TMail& mail, const QByteArray& editText, const QByteArray& sourceFile,
                           bool (*askInclude)(void* context), void* context)
{
    // The mail is touched only after the source has loaded, so a return of false leaves it
    // unchanged.
    if (!FileExists(sourceFile))
        return false;
    auto source = LoadSource(sourceFile);
    if (!source)
        return false;
    PrepareQuotedHeaders(*source);
    QByteArrayList body = SplitTextLines(editText);
    body += QuotedBlock(*source);
    mail.Body = body;
    // The question is asked only when there are attachments; without a callback they are left out.
    if (source->Attachments.Count() > 0 && askInclude && askInclude(context)) {
        for (int a = 0; a < source->Attachments.Count(); ++a)
            mail.Attachments.AddAttachment(source->Attachments.GetName(a), source->Attachments.GetData(a));
    }
    return true;
}

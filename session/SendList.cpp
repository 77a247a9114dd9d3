#include "SendList.h"

#include "Addresses.h"
#include "MessageConversion.h"
#include "MsgList.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageIds.h"
#include "OwnAddresses.h"
#include "PostingLists.h"
#include "Proposals.h"
#include "StoreSeams.h"
#include "TextUtils.h"

#include <QMutex>
#include <QSet>

namespace {

QMutex convertersLock;
TSendListConverters converters;

bool SendListRoute(TMail& message, const QByteArray& source, const QByteArray& event)
{
    if (const auto& route = StoreSeams().RouteMessage)
        return route(message, source, event);
    return false;
}

// The text after the first ";" of an X-Type value, trimmed.
QByteArray TypeRest(const QByteArray& type)
{
    const qsizetype semi = type.indexOf(';');
    return semi < 0 ? QByteArray() : TrimBlanks(type.mid(semi + 1));
}

bool SendListCompressFileForLink(const QByteArray& data, int level, QByteArray& packed)
{
    int type = CompressionLzh;
    return CompressForLink(data, level, false, packed, 0, type);
}

QByteArray LinesText(const QByteArrayList& lines)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

TSendListConverters SendListConverters()
{
    QMutexLocker lock(&convertersLock);
    TSendListConverters result = converters;
    if (!result.BuildFbbProposal)
        result.BuildFbbProposal = BuildFbbProposal;
    if (!result.BuildBbsSendLine)
        result.BuildBbsSendLine = BuildBbsSendLine;
    if (!result.CompressFile)
        result.CompressFile = SendListCompressFileForLink;
    return result;
}

void SetSendListConverters(const TSendListConverters& value)
{
    QMutexLocker lock(&convertersLock);
    converters = value;
}

// --- Entry ------------------------------------------------------------------------------------------

TSendMessageEntry::TSendMessageEntry() = default;
TSendMessageEntry::~TSendMessageEntry() = default;

// --- List -------------------------------------------------------------------------------------------

TSendMessageList::TSendMessageList(TContactLog* contact)
{
    if (contact)
        Fill(contact);
}

TSendMessageList::~TSendMessageList() = default;

TSendMessageEntry* TSendMessageList::Items(int index) const
{
    return index >= 0 && index < Count() ? entries_[size_t(index)].get() : nullptr;
}

TSendMessageEntry* TSendMessageList::FindByMid(const QByteArray& mid) const
{
    for (const auto& entry : entries_) {
        if (entry->Mid == mid)
            return entry.get();
    }
    return nullptr;
}

void TSendMessageList::MarkByMid(const QByteArray& mid)
{
    if (TSendMessageEntry* entry = FindByMid(mid))
        entry->Marked = true;
}

int TSendMessageList::AddNew()
{
    entries_.push_back(std::make_unique<TSendMessageEntry>());
    return Count() - 1;
}

void TSendMessageList::InsertNew(int index)
{
    index = std::clamp(index, 0, Count());
    entries_.insert(entries_.begin() + index, std::make_unique<TSendMessageEntry>());
}

void TSendMessageList::DeleteAt(int index)
{
    if (index >= 0 && index < Count())
        entries_.erase(entries_.begin() + index);
}

void TSendMessageList::Clear()
{
    entries_.clear();
}

int TSendMessageList::Fill(TContactLog* contact)
{
    if (!contact)
        return Count();
    QByteArray names = contact->RemoteCall + ",<any>";
    if (SystemsUseWl2kProtocol(contact->RemoteCall, false) && TextEquals(contact->SystemName, "HAM"))
        names += ",WL2K";
    QByteArrayList paths;
    CollectPostedMessages(contact->LinkKind, contact->SystemName, names, QByteArray(), true, false, &paths);

    const TSendListConverters convert = SendListConverters();
    const QByteArray sendingSource = contact->SystemName + ',' + contact->LinkKind;
    const QByteArray dottedSource = contact->SystemName + '.' + contact->LinkKind;
    QSet<QByteArray> known;
    for (const auto& entry : entries_)
        known.insert(AsciiLowerText(entry->FileName));
    for (const QByteArray& path : paths) {
        if (known.contains(AsciiLowerText(path)))
            continue;
        const int index = AddNew();
        TSendMessageEntry& entry = *entries_[size_t(index)];
        entry.Contact = contact;
        entry.FileName = path;
        entry.Mail = TMail::CreateFromFile(path);
        if (entry.Mail->LoadFailed) {
            WriteDebugLog(1, "Send list: message file could not be read, left posted: " + path);
            ReleaseMailFile(path);
            DeleteAt(index);
            continue;
        }
        if (entry.Mail->GetHeader("Date").isEmpty())
            entry.Mail->SetHeader("Date", MailDateNow());
        if (contact->Level <= kLevelB1)
            SplitByRecipients(entry, *contact);
        entry.Mid = entry.Mail->GetHeader("X-MID");
        if (entry.Mid.isEmpty())
            entry.Mid = ExtractFileBaseName(path);

        bool (*build)(TSendMessageEntry&) = contact->Level > kLevelBbs ? convert.BuildFbbProposal : convert.BuildBbsSendLine;
        const bool converted = build(entry);
        if (entry.Size == 0)
            entry.Size = int(LinesText(entry.Lines).size() + entry.Title.size() + 4);

        if (converted) {
            SendListRoute(*entry.Mail, sendingSource, "Flag:Sending");
        } else {
            WriteDebugLog(1, "Format Error, Message file could not be converted, deleted: " + path);
            ReleaseMailFile(path);
            SendListRoute(*entry.Mail, dottedSource, "Sent:Failed: Conversion error");
            DeleteAt(index);
        }
    }
    if (contact->Level == kLevelB1)
        SplitAttachments();
    return Count();
}

// A message to several radio stations, or to radio and e-mail addresses, becomes one message per
// radio address and one for all e-mail addresses: the first on the entry's own message, the others
// posted as new outgoing messages for a later list.
void TSendMessageList::SplitByRecipients(TSendMessageEntry& entry, TContactLog& contact)
{
    TMail& mail = *entry.Mail;
    if (!mail.GetHeader("X-To").isEmpty())
        return;
    QByteArray list = mail.GetHeader("To");
    const QByteArray cc = mail.GetHeader("Cc");
    if (!cc.isEmpty())
        list += ", " + cc;
    if (!AddressListMixesKinds(list))
        return;

    const std::unique_ptr<TMail> original = TMail::CreateCopy(mail, false);
    const QByteArray typeRest = TypeRest(mail.GetHeader("X-Type"));
    const QByteArray postSource = contact.SystemName + '.' + contact.LinkKind;
    bool ownUsed = false;
    auto finish = [&](TMail& target, bool own) {
        if (own) {
            if (!target.Save())
                WriteDebugLog(1, "Send list: split message could not be saved: " + target.FileName);
        } else {
            target.SetHeader("X-MID", QByteArray());
            SendListRoute(target, postSource, "Post");
        }
    };

    QByteArrayList emails;
    while (!list.isEmpty()) {
        const QByteArray item = TakeFirstAddress(list);
        if (item.isEmpty())
            continue;
        if (GetAddressKind(item) & kAddressEmail) {
            emails += item;
            continue;
        }
        // Every other item is a station: none is dropped.
        std::unique_ptr<TMail> copy;
        TMail* target = &mail;
        if (ownUsed) {
            copy = TMail::CreateCopy(*original, false);
            target = copy.get();
        }
        target->SetHeader("X-To", ExtractAddress(item));
        target->SetHeader("To", QByteArray());
        target->SetHeader("Cc", QByteArray());
        target->SetHeader("Bcc", QByteArray());
        target->SetHeader("X-Type", "Radio; " + typeRest);
        finish(*target, !ownUsed);
        ownUsed = true;
    }
    if (!emails.isEmpty()) {
        std::unique_ptr<TMail> copy;
        TMail* target = &mail;
        if (ownUsed) {
            copy = TMail::CreateCopy(*original, false);
            target = copy.get();
        }
        target->SetHeader("X-To", QByteArray());
        target->SetHeader("To", emails.takeFirst());
        target->SetHeader("Cc", emails.join("; "));
        target->SetHeader("Bcc", QByteArray());
        target->SetHeader("X-Type", "Email; " + typeRest);
        finish(*target, !ownUsed);
    }
}

// Level 3 without MIME: each attachment goes as an FB file entry just before its message.
void TSendMessageList::SplitAttachments()
{
    const TSendListConverters convert = SendListConverters();
    for (int i = 0; i < Count(); ++i) {
        TSendMessageEntry* message = entries_[size_t(i)].get();
        if (message->AttachmentsSplit || !message->Contact || message->Contact->SendMime)
            continue;
        message->AttachmentsSplit = true;
        for (int k = 0; k < message->Attachments.size(); ++k) {
            const QByteArray& line = message->Attachments.at(k);
            const qsizetype eq = line.indexOf('=');
            const QByteArray name = eq < 0 ? line : line.left(eq);
            const QByteArray path = eq < 0 ? QByteArray() : line.mid(eq + 1);
            QByteArray contents;
            if (path.isEmpty() || !StoredFileExists(path) || !ReadFileToBytes(path, contents)) {
                WriteDebugLog(3, "Send list: attachment file missing, not sent: " + path);
                continue;
            }
            auto file = std::make_unique<TSendMessageEntry>();
            file->OwnContact = std::make_unique<TContactLog>();
            CopyContactLog(*file->OwnContact, *message->Contact);
            file->Contact = file->OwnContact.get();
            file->Mid = ShortenMid(message->Mid + char('0' + k));
            file->Proposal = message->Proposal;
            file->Title = name;
            if (!convert.CompressFile(contents, message->Contact->Level, file->Data)) {
                WriteDebugLog(1, "Send list: attachment could not be packed, not sent: " + path);
                continue;
            }
            file->CompressionType = 0;
            file->Size = int(contents.size());
            file->CompressedSize = int(file->Data.size());
            file->Proposal = MakeFileProposalLine(message->Proposal, file->Mid, file->CompressedSize);
            entries_.insert(entries_.begin() + i, std::move(file));
            ++i;  // the message moved one on
        }
    }
}

void RefillSendList(std::unique_ptr<TSendMessageList>& list, TContactLog* contact)
{
    if (!list)
        list = std::make_unique<TSendMessageList>();
    list->Clear();
    list->Fill(contact);
}

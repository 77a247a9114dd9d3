/*
 * Builds and keeps the list of outgoing messages for one session. Fill gathers the paths of the
 * posted messages and turns each into an entry with its loaded mail and its form for the link: at
 * B2 with the standard builder on worker threads, otherwise one by one on the calling thread. Both
 * ways collect their entries for one closing pass that finishes the packing and marks the messages
 * as being sent, and at level B1 attachments are then placed before their message as entries of
 * their own. Status changes and new posts go through the store's route function, and an entry that
 * fails has its file claim released before it leaves the list.
 */
#include "SendList.h"

#include "Addresses.h"
#include "B2Message.h"
#include "MessageConversion.h"
#include "MsgList.h"
#include "ContactRecord.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IncomingDecisions.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "OwnAddresses.h"
#include "PostingLists.h"
#include "Proposals.h"
#include "StoreSeams.h"
#include "TextUtils.h"

#include <QMutex>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Guards converters. Readers take a copy under the lock and call through the copy, so no
// conversion runs while it is held.
QMutex convertersLock;
TSendListConverters converters;

// Without a route function in the store seams nothing is routed and the result is false; the
// callers here do not look at it.
bool SendListRoute(TMail& message, const QByteArray& source, const QByteArray& event)
{
    if (const auto& route = StoreSeams().RouteMessage)
        return route(message, source, event);
    return false;
}

// The text after the first ";" of an X-Type value, trimmed.
QByteArray TypeRest(const QByteArray& type)
{
    // "Radio; Fast" gives "Fast"; a value without a semicolon gives an empty text.
    const qsizetype semi = type.indexOf(';');
    return semi < 0 ? QByteArray() : TrimBlanks(type.mid(semi + 1));
}

bool SendListCompressFileForLink(const QByteArray& data, int level, QByteArray& packed)
{
    // The type is a local that goes no further: with bzip2 not allowed the caller can record LZH
    // (0) itself, as SplitAttachments does.
    int type = CompressionLzh;
    return CompressForLink(data, level, false, packed, 0, type);
}

QByteArray LinesText(const QByteArrayList& lines)
{
    // Each line counts with its two end bytes, so "ab" and "c" make 4 + 3 = 7 bytes. The callers
    // use only the size.
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

// One posted message of a B2 list built off this thread: loaded, converted and packed.
struct TSendListJob {
    std::unique_ptr<TSendMessageEntry> Entry;
    // Each job has its own copy, with its own IndexDate, so the workers share no context.
    TB2BuildContext Context;
    bool LoadFailed = false;
    bool NeedsOwner = false;  // MIME parts: converted on the list's thread, in order
    bool Converted = false;
};

// The date and MID fixes and the B2 conversion of a loaded entry; the block is packed too.
bool SendListConvertB2(TSendListJob& job)
{
    // Runs on a worker or on the list's thread, and touches only this job's entry and context.
    // Date and Mid are settled first, because PrepareB2Entry works from the entry.
    TSendMessageEntry& entry = *job.Entry;
    if (entry.Mail->GetHeader("Date").isEmpty())
        entry.Mail->SetHeader("Date", MailDateNow());
    entry.Mid = entry.Mail->GetHeader("X-MID");
    if (entry.Mid.isEmpty())
        entry.Mid = ExtractFileBaseName(entry.FileName);
    const bool converted = PrepareB2Entry(entry, job.Context);
    // Only for a builder that set no size: 7 bytes of lines and a title of 5 characters give 7 + 5
    // + 4 = 16.
    if (entry.Size == 0)
        entry.Size = int(LinesText(entry.Lines).size() + entry.Title.size() + 4);
    // Packing is the slow part worth doing on a worker. A true result from PrepareB2Entry has to
    // come with Pending set, as it is dereferenced here; FinishPendingB2 picks the result up later
    // in Fill.
    if (converted)
        PackPendingB2(*entry.Pending);
    return converted;
}

// Converts a loaded job. Out of order a message with MIME parts is left to the list's thread:
// decoding it writes files whose names depend on the order of the messages.
void SendListConvertJob(TSendListJob& job, bool inOrder)
{
    TSendMessageEntry& entry = *job.Entry;
    const TMail::TReloadHold hold(entry.Mail.get());
    // Either header is enough to put the message off. Converted then stays false until
    // RunSendListJobs has done the conversion on the list's thread.
    if (!inOrder && (!entry.Mail->GetHeader("MIME-Version").isEmpty() ||
                     !entry.Mail->GetHeader("Content-Type").isEmpty()))
        job.NeedsOwner = true;
    else
        job.Converted = SendListConvertB2(job);
}

// Worker threads, and then this one, load the messages read-only (this thread holds their claims),
// convert and pack them; each job then goes to ready on this thread, in list order. While a worker
// has it the message is read-only: a reload there neither waits for nor takes a claim.
void RunSendListJobs(std::vector<TSendListJob>& jobs, const std::function<void(TSendListJob&)>& ready)
{
    // One message gives no workers, and neither does a machine with one ideal thread; two messages
    // on eight threads give min(7, 3, 2) = 2. The jobs vector must not change size from here on,
    // since the threads hold references into it.
    const int count = int(jobs.size());
    // Three workers beside this thread; more only contend for the store.
    const int workers = count < 2 ? 0 : std::min({QThread::idealThreadCount() - 1, 3, count});
    // Guards done and stop. The jobs themselves need no lock: next hands each index to one thread,
    // and the list's thread touches that job only after its done mark.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> done(size_t(count), 0);
    bool stop = false;
    std::atomic<int> next{0};
    auto converter = [&] {
        for (;;) {
            {
                // Stop is looked at between jobs only, so a message already begun is finished
                // before the thread ends.
                std::lock_guard<std::mutex> guard(lock);
                if (stop)
                    return;
            }
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            TSendListJob& job = jobs[size_t(i)];
            job.Entry->Mail = TMail::CreateFromFile(job.Entry->FileName, 0, true);
            // A failed load is only noted here. Logging it and dropping the claim are left to
            // ready, on the thread that owns the claims.
            job.LoadFailed = job.Entry->Mail->LoadFailed;
            if (!job.LoadFailed)
                SendListConvertJob(job, false);
            {
                // Setting the mark under the lock also makes everything written to the job visible
                // to the thread that waits for it.
                std::lock_guard<std::mutex> guard(lock);
                done[size_t(i)] = 1;
            }
            changed.notify_all();
        }
    };
    // Declared before join, as are the lock and the marks, so that join is destroyed first and the
    // threads have ended before anything they use goes away.
    std::vector<std::thread> threads;
    // The workers stop and are joined however this function is left.
    struct TJoin {
        std::vector<std::thread>& Threads;
        bool& Stop;
        std::mutex& Lock;
        ~TJoin()
        {
            {
                // Under the lock, because the workers read Stop under it.
                std::lock_guard<std::mutex> guard(Lock);
                Stop = true;
            }
            for (std::thread& thread : Threads)
                thread.join();
        }
    } join{threads, stop, lock};
    for (int t = 0; t < workers; ++t)
        threads.emplace_back(converter);
    // This thread takes jobs from the same counter until none are left. Without workers it skips
    // this, and the loop below loads and converts each message in turn.
    if (workers > 0)
        converter();
    for (int i = 0; i < count; ++i) {
        TSendListJob& job = jobs[size_t(i)];
        if (workers > 0) {
            std::unique_lock<std::mutex> guard(lock);
            // Waits for job i alone, which gives the list order: if job 2 is done before job 0, it
            // stays until 0 and 1 have been handed over. A job already marked passes without
            // waiting.
            changed.wait(guard, [&] { return done[size_t(i)] != 0; });
        } else {
            // Loaded without the read-only arguments, and converted in order, so MIME parts need
            // no second step here.
            job.Entry->Mail = TMail::CreateFromFile(job.Entry->FileName);
            job.LoadFailed = job.Entry->Mail->LoadFailed;
            if (!job.LoadFailed)
                SendListConvertJob(job, true);
        }
        // No worker has the message any more. Done before the conversion below and before ready,
        // and also after a failed load, so Mail must be set in both cases.
        job.Entry->Mail->ReadOnly = false;
        // These conversions run here one after another in list order, which keeps the names of the
        // decoded files the same as without workers.
        if (job.NeedsOwner) {
            const TMail::TReloadHold hold(job.Entry->Mail.get());
            job.NeedsOwner = false;
            job.Converted = SendListConvertB2(job);
        }
        // The callback may move the entry away or free it, so nothing may use job.Entry after this
        // call.
        ready(job);
    }
}

} // namespace

// Fills the gaps in the copy only; the stored set keeps its empty entries. Fill compares
// BuildFbbProposal with the standard builder, so the default has to be that very function for the
// threaded way to be chosen.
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

// Replaces the whole set, and an empty entry goes back to the standard function. A Fill that has
// taken its copy goes on with it, while SplitAttachments fetches a fresh one.
void SetSendListConverters(const TSendListConverters& value)
{
    QMutexLocker lock(&convertersLock);
    converters = value;
}

// --- Entry ------------------------------------------------------------------------------------------

TSendMessageEntry::TSendMessageEntry() = default;
// Defined here because the header only forward-declares TMail, TContactLog and TIncomingMidHold,
// and unique_ptr needs the full types to delete them.
TSendMessageEntry::~TSendMessageEntry() = default;

// --- List -------------------------------------------------------------------------------------------

TSendMessageList::TSendMessageList(TContactLog* contact)
{
    // DeferSendingFlags still has its default false at this point, so a list filled by its
    // constructor routes the Sending flags at once.
    if (contact)
        Fill(contact);
}

TSendMessageList::~TSendMessageList() = default;

// The pointer stays good while the entry is in the list, also when others are inserted before it:
// the vector moves only the owning pointers.
TSendMessageEntry* TSendMessageList::Items(int index) const
{
    return index >= 0 && index < Count() ? entries_[size_t(index)].get() : nullptr;
}

TSendMessageEntry* TSendMessageList::FindByMid(const QByteArray& mid) const
{
    // An entry from AddNew or InsertNew has an empty Mid until it is given one, so an empty text
    // finds the first of those.
    for (const auto& entry : entries_) {
        if (entry->Mid == mid)
            return entry.get();
    }
    return nullptr;
}

// Marks the first match only; an unknown MID changes nothing.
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
    // An index out of range is pulled to the nearest end: -1 inserts at the front, one past
    // Count() appends.
    index = std::clamp(index, 0, Count());
    entries_.insert(entries_.begin() + index, std::make_unique<TSendMessageEntry>());
}

// An index outside the list is ignored. The entry is freed with its mail, so pointers to it end
// here.
void TSendMessageList::DeleteAt(int index)
{
    if (index >= 0 && index < Count())
        entries_.erase(entries_.begin() + index);
}

void TSendMessageList::Clear()
{
    entries_.clear();
}

// Can be called again on a filled list: it adds what is new, and the result counts the whole list,
// not the additions. The order is load, convert, finish and flag, remove failures, split
// attachments.
int TSendMessageList::Fill(TContactLog* contact)
{
    if (!contact)
        return Count();
    // An answering link's call comes from the peer: one that would name other channels gets only
    // the messages for any station.
    QByteArray names = QByteArrayLiteral("<any>");
    // The names are joined with commas, so a peer's call goes in only if it is a single item. An
    // accepted call N0CALL gives "N0CALL,<any>"; our own choice of station, when we are the
    // caller, is taken as it is.
    if (contact->IsCaller || IsOnePostingItem(contact->RemoteCall))
        names = contact->RemoteCall + ",<any>";
    else
        WriteDebugLog(1, "Send list: the caller's call " + MakePrintable(contact->RemoteCall, 40)
                             + " names no posting channel, only messages for any station are listed");
    if (SystemsUseWl2kProtocol(contact->RemoteCall, false) && TextEquals(contact->SystemName, "HAM"))
        names += ",WL2K";
    QByteArrayList paths;
    CollectPostedMessages(contact->LinkKind, contact->SystemName, names, QByteArray(), true, false, &paths);

    const TSendListConverters convert = SendListConverters();
    // The Sending flag is routed with a comma between system and link kind, failures and new posts
    // with a dot. FlagSending builds the comma form again and has to match.
    const QByteArray sendingSource = contact->SystemName + ',' + contact->LinkKind;
    const QByteArray dottedSource = contact->SystemName + '.' + contact->LinkKind;
    // Reads the entry's name and mail, so callers free the entry only afterwards.
    auto convertFailed = [&](TSendMessageEntry& entry) {
        WriteDebugLog(1, "Format Error, Message file could not be converted, deleted: " + entry.FileName);
        ReleaseMailFile(entry.FileName);
        SendListRoute(*entry.Mail, dottedSource, "Sent:Failed: Conversion error");
    };
    // Names of the entries from before this call, in lower case, since the paths are compared
    // without regard to ASCII case.
    QSet<QByteArray> known;
    for (const auto& entry : entries_)
        known.insert(AsciiLowerText(entry->FileName));
    // Plain pointers are enough, because entries_ holds each entry through its own unique_ptr and
    // its growth does not move them.
    std::vector<TSendMessageEntry*> built;
    // A converter that was set with SetSendListConverters fails this comparison and goes the
    // one-by-one way, so it need not work on several threads.
    if (contact->Level >= kLevelB2 && convert.BuildFbbProposal == &BuildFbbProposal) {
        // B2 with the standard builder: the messages are loaded, converted and packed on worker
        // threads; failures, the debug copies and the routing stay here, in list order, and every
        // failure is handled before the first message is flagged, as when built one by one.
        std::vector<TSendListJob> jobs;
        // Made once from the contact on this thread and then copied into each job; the index date
        // is also read here, before the workers start.
        const TB2BuildContext context = MakeB2BuildContext(*contact);
        for (const QByteArray& path : paths) {
            if (known.contains(AsciiLowerText(path)))
                continue;
            TSendListJob job;
            job.Entry = std::make_unique<TSendMessageEntry>();
            job.Entry->Contact = contact;
            job.Entry->FileName = path;
            job.Context = context;
            job.Context.IndexDate = SharedMsgList.GetField(MsgListDate, path);
            jobs.push_back(std::move(job));
        }
        RunSendListJobs(jobs, [&](TSendListJob& job) {
            TSendMessageEntry& entry = *job.Entry;
            if (job.LoadFailed) {
                WriteDebugLog(1, "Send list: message file could not be read, left posted: " + entry.FileName);
                // An unreadable message only loses its claim. It is not routed, so its status
                // stays as it was and a later list can try again.
                ReleaseMailFile(entry.FileName);
                job.Entry.reset();
                return;
            }
            if (!job.Converted) {
                convertFailed(entry);
                job.Entry.reset();
                return;
            }
            SaveB2EntryCopy(entry);
            // Only the owning pointer moves, so the entry keeps its address and built can refer to
            // it.
            entries_.push_back(std::move(job.Entry));
            built.push_back(entries_.back().get());
        });
        // Leaves the loop below nothing to do; both ways meet again at the pass over built.
        paths.clear();
    }
    for (const QByteArray& path : paths) {
        if (known.contains(AsciiLowerText(path)))
            continue;
        // The entry joins the list before it is loaded. It is still the last one when a failure
        // deletes it by this index.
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
        bool converted = false;
        {
            const TMail::TReloadHold hold(entry.Mail.get());
            if (entry.Mail->GetHeader("Date").isEmpty())
                entry.Mail->SetHeader("Date", MailDateNow());
            // Must come before the build, because it rewrites the recipient headers of the entry's
            // own mail. Skipped above B1.
            if (contact->Level <= kLevelB1)
                SplitByRecipients(entry, *contact);
            entry.Mid = entry.Mail->GetHeader("X-MID");
            if (entry.Mid.isEmpty())
                entry.Mid = ExtractFileBaseName(path);

            // Level 0 gets a plain send line, every higher level a proposal.
            bool (*build)(TSendMessageEntry&) =
                contact->Level > kLevelBbs ? convert.BuildFbbProposal : convert.BuildBbsSendLine;
            converted = build(entry);
            if (entry.Size == 0)
                entry.Size = int(LinesText(entry.Lines).size() + entry.Title.size() + 4);
        }
        if (converted) {
            built.push_back(&entry);
        } else {
            convertFailed(entry);
            DeleteAt(index);
        }
    }
    // Entries whose packing fails are removed only after the whole pass, so built is never walked
    // past a freed entry.
    std::vector<TSendMessageEntry*> failed;
    for (TSendMessageEntry* entry : built) {
        if (FinishPendingB2(*entry)) {
            if (DeferSendingFlags && contact->Level >= kLevelB2 && !entry->FileName.isEmpty()) {
                // The index shows "Sending" already, though nothing is routed yet.
                // TSessionEngine::RepostSending goes by that status, so a message that never went
                // out is posted again too.
                SharedMsgList.SetField(MsgListStatus, entry->FileName, QByteArray(MailStatus::Sending));
                entry->SendingFlagDue = true;
            } else {
                SendListRoute(*entry->Mail, sendingSource, "Flag:Sending");
            }
        } else {
            convertFailed(*entry);
            failed.push_back(entry);
        }
    }
    for (TSendMessageEntry* entry : failed) {
        // Found by address, as every removal shifts the indexes behind it.
        const auto at = std::find_if(entries_.begin(), entries_.end(), [entry](const auto& e) { return e.get() == entry; });
        if (at != entries_.end())
            entries_.erase(at);
    }
    // Comes last, so a message that failed leaves no file entries behind.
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
    // Each radio part gets an X-To below, so it is not split again when a later list picks it up.
    if (!mail.GetHeader("X-To").isEmpty())
        return;
    QByteArray list = mail.GetHeader("To");
    const QByteArray cc = mail.GetHeader("Cc");
    if (!cc.isEmpty())
        list += ", " + cc;
    if (!AddressListMixesKinds(list))
        return;

    // Taken before the first part overwrites the headers: all further parts are copied from this
    // one, not from the changed mail.
    const std::unique_ptr<TMail> original = TMail::CreateCopy(mail, false);
    const QByteArray typeRest = TypeRest(mail.GetHeader("X-Type"));
    const QByteArray postSource = contact.SystemName + '.' + contact.LinkKind;
    bool ownUsed = false;
    // The entry's own message is saved in place and keeps its MID. A copy loses the original's
    // X-MID before it is posted, so the two do not share one.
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
    // Station S1, e-mail E1, station S2 and e-mail E2 give three messages: the entry's own goes to
    // S1, a posted copy to S2, and another copy has E1 in To and E2 in Cc.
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
        // Only the part before the semicolon changes: "Email; Fast" becomes "Radio; Fast".
        target->SetHeader("X-Type", "Radio; " + typeRest);
        finish(*target, !ownUsed);
        ownUsed = true;
    }
    if (!emails.isEmpty()) {
        std::unique_ptr<TMail> copy;
        TMail* target = &mail;
        // Without a station before them, the e-mail addresses take the entry's own message.
        if (ownUsed) {
            copy = TMail::CreateCopy(*original, false);
            target = copy.get();
        }
        target->SetHeader("X-To", QByteArray());
        // takeFirst also removes the address, so the Cc line must come after it; with a single
        // address Cc becomes empty.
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
    // Count() is read anew on each pass, since the loop itself inserts entries.
    for (int i = 0; i < Count(); ++i) {
        TSendMessageEntry* message = entries_[size_t(i)].get();
        if (message->AttachmentsSplit || !message->Contact || message->Contact->SendMime)
            continue;
        // Set before the files are tried, so a second Fill neither repeats the file entries nor
        // retries one that was skipped.
        message->AttachmentsSplit = true;
        for (int k = 0; k < message->Attachments.size(); ++k) {
            const QByteArray& line = message->Attachments.at(k);
            // Split at the first "=": "a.txt=in/a.txt" gives name "a.txt" and path "in/a.txt".
            // Without one the path is empty and the attachment is skipped.
            const qsizetype eq = line.indexOf('=');
            const QByteArray name = eq < 0 ? line : line.left(eq);
            const QByteArray path = eq < 0 ? QByteArray() : line.mid(eq + 1);
            QByteArray contents;
            if (path.isEmpty() || !StoredFileExists(path) || !ReadFileToBytes(path, contents)) {
                WriteDebugLog(3, "Send list: attachment file missing, not sent: " + path);
                continue;
            }
            auto file = std::make_unique<TSendMessageEntry>();
            // The file entry owns its copy of the record, and Contact points into the same entry,
            // so both live equally long.
            file->OwnContact = std::make_unique<TContactLog>();
            CopyContactLog(*file->OwnContact, *message->Contact);
            file->Contact = file->OwnContact.get();
            // The message's MID with the attachment's number added: "0" for the first, "1" for the
            // second.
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
            // Built after the packing, because the proposal line carries the compressed size.
            file->Proposal = MakeFileProposalLine(message->Proposal, file->Mid, file->CompressedSize);
            // With the message at 0 and two files, the first goes to 0 and the message to 1, then
            // the second goes to 1 and the message to 2. The files keep their order, and message
            // stays valid because only owning pointers shift.
            entries_.insert(entries_.begin() + i, std::move(file));
            ++i;  // the message moved one on
        }
    }
}

// The mark is cleared before anything else, so the flag is routed at most once, and an entry
// without mail or contact just loses it.
void FlagSending(TSendMessageEntry& entry)
{
    if (!entry.SendingFlagDue)
        return;
    entry.SendingFlagDue = false;
    if (entry.Mail && entry.Contact != nullptr)
        SendListRoute(*entry.Mail, entry.Contact->SystemName + ',' + entry.Contact->LinkKind, "Flag:Sending");
}

// An existing list object is kept, and with it its DeferSendingFlags; a new one starts with
// immediate flags. A null contact leaves the list empty.
void RefillSendList(std::unique_ptr<TSendMessageList>& list, TContactLog* contact)
{
    if (!list)
        list = std::make_unique<TSendMessageList>();
    list->Clear();
    list->Fill(contact);
}

/*
 * Composes the mails that ask a service for catalog documents and keeps them up to date while they
 * wait in the Outbox. The source of a catalog decides the addressing and the wording of a request
 * line; AddRequestX then merges that line into a matching waiting message, or builds a new one and
 * hands it to the router. Waiting messages are found through the message index, then confirmed
 * from their own headers. The state shared with other threads is the claim on a mail file: whoever
 * receives a message from TakeWaitingMessage holds its claim and must release it after dropping
 * the TMail object.
 */
#include "CatalogRequests.h"

#include "Addresses.h"
#include "CatalogFiles.h"
#include "DebugLog.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "TextUtils.h"

#include <memory>

namespace {

// The default serves both as ReadString's fallback and as the result while UserIni is null.
QByteArray CatalogSetting(const char* key, const char* defaultValue)
{
    const QByteArray fallback(defaultValue);
    return UserIni ? UserIni->ReadString(QByteArray(CatalogsSection), QByteArray(key), fallback) : fallback;
}

bool BeginsWithWord(const QByteArray& text, const char* word)
{
    const QByteArray w(word);
    return text.size() >= w.size() && TextEquals(text.left(w.size()), w);
}

// To and X-Via are compared by their extracted address, the subject without outer blanks. An empty
// via accepts a message with any X-Via or none.
bool MatchesAddressing(TMail& mail, const QByteArray& to, const QByteArray& subject, const QByteArray& via)
{
    if (!TextEquals(ExtractAddress(mail.GetHeader(QByteArrayLiteral("To"))), to))
        return false;
    if (!TextEquals(TrimBlanks(mail.GetHeader(QByteArrayLiteral("Subject"))), subject))
        return false;
    return via.isEmpty() || TextEquals(ExtractAddress(mail.GetHeader(QByteArrayLiteral("X-Via"))), via);
}

// The Outbox files whose index says "Posted" with the subject.
QByteArrayList PostedCandidates(const QByteArray& subject)
{
    QByteArrayList files;
    // The index only narrows the search by status and subject; To and X-Via are checked later on
    // the loaded message.
    if (!OutBoxFolder.isEmpty())
        SharedMsgList.FindMessages(OutBoxFolder, MsgListStatus, &files, subject, MsgListSubject,
                                   QByteArrayLiteral("Posted"));
    return files;
}

// The first waiting message of the addressing, loaded and claimed by this thread; null when none.
std::unique_ptr<TMail> TakeWaitingMessage(const QByteArray& to, const QByteArray& subject, const QByteArray& via,
                                          QByteArray& file)
{
    for (const QByteArray& candidate : PostedCandidates(subject)) {
        // The claim comes before the load, so the content read here is still current when the
        // caller changes and saves it. On a match the claim stays held and passes to the caller
        // together with file.
        if (!ClaimMailFile(candidate))
            continue;  // another thread has it (being sent, being read)
        std::unique_ptr<TMail> mail = TMail::CreateFromFile(candidate);
        if (!mail->LoadFailed && MatchesAddressing(*mail, to, subject, via)) {
            file = candidate;
            return mail;
        }
        // The object goes before the claim, so none is left on this file once another thread may
        // take it.
        mail.reset();
        ReleaseMailFile(candidate);
    }
    return nullptr;
}

} // namespace

TCatalogAddress CatalogRequestAddressFor(const QByteArray& source, const QByteArray& third)
{
    TCatalogAddress address;
    if (TextEquals(source, QByteArrayLiteral("WL2K"))) {
        address.Requestable = true;
        address.To = CatalogSetting(Wl2kCatalogToKey, DefaultWl2kCatalogTo);
        address.Subject = CatalogSetting(Wl2kCatalogSubjectKey, DefaultWl2kCatalogSubject);
        // "Cat3.WL2K.Global.txt" and a bare "Cat3.WL2K.txt" both give the path WL2K; any other
        // third part is itself the path. Loggrove leaves Via empty, so its requests match on To
        // and Subject alone.
        address.Via = third.isEmpty() || TextEquals(third, QByteArrayLiteral("global")) ? QByteArrayLiteral("WL2K")
                                                                                        : third;
    } else if (TextEquals(source, QByteArrayLiteral("Loggrove"))) {
        address.Requestable = true;
        address.To = CatalogSetting(LoggroveCatalogToKey, DefaultLoggroveCatalogTo);
        address.Subject = CatalogSetting(LoggroveCatalogSubjectKey, DefaultLoggroveCatalogSubject);
    }
    return address;
}

TCatalogAddress CatalogRequestAddress(const QByteArray& catalogFile)
{
    const QByteArrayList parts = CatalogNameParts(catalogFile);
    if (parts.isEmpty())
        return {};
    return CatalogRequestAddressFor(parts.at(0), parts.value(1));
}

QByteArray LoggroveRequestLine(const QByteArray& code, const QByteArray& schedule, const QByteArray& date)
{
    const bool isCatalog = TextEquals(code, QByteArrayLiteral("Catalog"));
    QByteArray d = date;
    // Keeps the date a single word within the blank-separated request line.
    d.replace(' ', '_');
    // The schedule's own first word is kept and the code put behind it: code "ABC" with "Sub daily
    // 3" gives "Sub ABC daily 3". With "Sub" alone the trailing blank is trimmed, giving "Sub
    // ABC".
    if (BeginsWithWord(schedule, "sub")) {
        const qsizetype blank = schedule.indexOf(' ');
        const QByteArray first = blank < 0 ? schedule : schedule.left(blank);
        const QByteArray rest = blank < 0 ? QByteArray() : schedule.mid(blank + 1);
        const QByteArray what = isCatalog ? "Catalog update=" + d : code;
        return TrimBlanks(first + ' ' + what + ' ' + rest);
    }
    return isCatalog ? "Send Catalog update=" + d : "Send " + code;
}

QByteArray CatalogRequestLine(const QByteArray& source, const QByteArray& code, const QByteArray& schedule)
{
    if (TextEquals(source, QByteArrayLiteral("WL2K")))
        return code;
    if (!TextEquals(source, QByteArrayLiteral("Loggrove")))
        return QByteArray();
    // Stays empty for other codes, which do not use it, and when the catalog cannot be read; the
    // line then ends in "update=".
    QByteArray date;
    if (TextEquals(code, QByteArrayLiteral("Catalog"))) {
        QByteArrayList lines;
        if (ReadCatalogFile(UserRootPath + LoggroveCatalogName, lines))
            date = CatalogHeaderValue(lines, QByteArrayLiteral("~Date"));
    }
    return LoggroveRequestLine(code, schedule, date);
}

QByteArray ReduceRequestKey(const QByteArray& text)
{
    // The blank is part of each word, so "Subject" is left whole. At most one word is removed.
    for (const char* word : {"Sub ", "Send "}) {
        if (BeginsWithWord(text, word))
            return text.mid(qsizetype(qstrlen(word)));
    }
    return text;
}

bool RequestLineMatchesKey(const QByteArray& line, const QByteArray& key)
{
    const QByteArray k = ReduceRequestKey(key);
    const QByteArray l = ReduceRequestKey(line);
    // An empty reduced key matches nothing; otherwise a key such as "Send " could remove unrelated
    // lines.
    if (k.isEmpty() || l.size() < k.size() || !TextEquals(l.left(k.size()), k))
        return false;
    // For key "ABC" the line "Sub ABC daily" reduces to "ABC daily" and matches, since a blank
    // follows at index 3; "ABCD" does not.
    return l.size() == k.size() || l[k.size()] == ' ';
}

bool AddRequestX(const QByteArray& to, const QByteArray& subject, const QByteArray& via, const QByteArray& key,
                 const QByteArray& line, bool add)
{
    const TCatalogHost host = CatalogHost();
    if (host.ReserveAddress)
        host.ReserveAddress(to);
    WriteDebugLog(3, "Starting AddRequestX for " + key + (add ? " (add)" : " (remove)"));

    QByteArray file;
    std::unique_ptr<TMail> mail = TakeWaitingMessage(to, subject, via, file);
    // Remembered because it later chooses between saving and routing, and whether there is a claim
    // to release.
    const bool waiting = mail != nullptr;
    if (!mail)
        mail = std::make_unique<TMail>();

    mail->SetHeader(QByteArrayLiteral("To"), to);
    mail->SetHeader(QByteArrayLiteral("Subject"), subject);
    if (!via.isEmpty())
        mail->SetHeader(QByteArrayLiteral("X-Via"), via);
    mail->SetHeader(QByteArrayLiteral("X-Priority"), QByteArrayLiteral("4"));

    // Runs backwards so a removal does not shift lines still to be checked. Removing before
    // appending makes an add replace the earlier request instead of duplicating it.
    for (int i = int(mail->Body.size()) - 1; i >= 0; --i)
        if (RequestLineMatchesKey(mail->Body.at(i), key))
            mail->Body.removeAt(i);
    if (add)
        mail->Body.append(line.isEmpty() ? key : line);

    bool ok = true;
    // Removing a key when no message waits leaves a new, empty message: nothing is posted and the
    // result is true.
    if (!mail->Body.isEmpty()) {
        if (waiting) {
            ok = mail->Save();
            if (!ok)
                WriteDebugLog(1, "AddRequestX: request message " + file + " could not be saved");
        } else {
            const auto& route = StoreSeams().RouteMessage;
            // "user" is tried only after "auto" fails; without a router the result is false.
            ok = route && (route(*mail, QByteArrayLiteral("auto"), QByteArrayLiteral("Post")) ||
                           route(*mail, QByteArrayLiteral("user"), QByteArrayLiteral("Post")));
            if (!ok)
                WriteDebugLog(1, "AddRequestX: request message to " + to + " was not posted");
        }
    } else if (waiting) {
        // A copy, so file still holds the claimed name for the release below.
        QByteArray target = file;
        ok = DeleteMessageFile(target, false, false);
        if (!ok)
            WriteDebugLog(1, "AddRequestX: request message " + file + " could not be deleted");
    }
    mail.reset();
    if (waiting)
        ReleaseMailFile(file);
    WriteDebugLog(3, "Ending AddRequestX for " + key);
    return ok;
}

// Looks only into the first matching message it can claim, so one held by another thread counts as
// not pending.
bool IsCatalogRequestPending(const QByteArray& to, const QByteArray& subject, const QByteArray& key,
                             const QByteArray& via)
{
    QByteArray file;
    std::unique_ptr<TMail> mail = TakeWaitingMessage(to, subject, via, file);
    if (!mail)
        return false;
    bool found = false;
    for (const QByteArray& line : mail->Body)
        found = found || RequestLineMatchesKey(line, key);
    mail.reset();
    ReleaseMailFile(file);
    return found;
}

QByteArrayList FindWaitingRequestFiles(const QByteArray& to, const QByteArray& subject, const QByteArray& via)
{
    QByteArrayList found;
    // Takes no claims, so files held by other threads are listed too and the caller has nothing to
    // release.
    for (const QByteArray& candidate : PostedCandidates(subject)) {
        std::unique_ptr<TMail> mail = TMail::CreateFromFile(candidate, 0, true);
        if (!mail->LoadFailed && MatchesAddressing(*mail, to, subject, via))
            found.append(candidate);
    }
    return found;
}

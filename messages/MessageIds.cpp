#include "MessageIds.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QSet>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

TThreadStringList* MidList = nullptr;
std::atomic<int> MaxMidDays{3};

namespace {

const QByteArray kSection = QByteArrayLiteral("Message ID");

// The counter, under g_counterLock.
QMutex g_counterLock;
qint32 g_lastMid = DefaultLastMidUsed;

// The stores have one writer at a time (g_storeWriting); g_lastWritten is the value the last
// finished write put into all three. Both under g_storeLock, which is taken before g_counterLock.
QMutex g_storeLock;
QWaitCondition g_storeWritten;
bool g_storeWriting = false;
qint32 g_lastWritten = 0;

QMutex g_pruneLock;
TDateTime g_lastPrune = 0;

constexpr int kMaxNameTries = 1000;

bool IsControl(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

// Characters a file name (and a MID, which is a file's base name) never holds.
QByteArray RemoveFileNameUnsafeChars(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size());
    for (char c : RemoveInvalidFileNameChars(text))
        if (!IsControl(c) && c != '=')
            result.append(c);
    return result;
}

QByteArray RemoveBlanks(const QByteArray& text)
{
    QByteArray result = text;
    result.replace(" ", "");
    return result;
}

QByteArray MidCounterPath(const QByteArray& root)
{
    return root + MidCounterFileName;
}

// "mid.txt" as a whole number; false when missing or not a number.
bool ReadMidCounterFile(const QByteArray& fileName, qint32& value)
{
    QByteArray text;
    if (!TryReadFileToString(fileName, text))
        return false;
    int number = 0;
    if (!TryStrToInt(TrimBlanks(text), number)) {
        WriteDebugLog(2, fileName + " does not hold a number: " + MakePrintable(text, 40));
        return false;
    }
    value = number;
    return true;
}

void WriteMidCounterFile(qint32 value)
{
    if (CommonRootPath.isEmpty()) {
        WriteDebugLog(2, "Message ID counter " + QByteArray::number(value) + " not saved: no common root");
        return;
    }
    const QByteArray fileName = MidCounterPath(CommonRootPath);
    if (!WriteStringToFile(fileName, QByteArray::number(value), false))
        WriteDebugLog(2, "Message ID counter " + QByteArray::number(value) + " could not be written to " + fileName +
                             ": " + LastFileError());
}

// The three stores; the caller holds g_storeLock.
void WriteCounterStores(qint32 value)
{
    if (UserIni && !UserIni->WriteInteger(kSection, LastMidUsedKey, value))
        WriteDebugLog(2, "Message ID counter " + QByteArray::number(value) + " not written to the user settings");
    if (SettingsRegistry && !SettingsRegistry->WriteInteger(kSection, LastMidUsedKey, value))
        WriteDebugLog(2, "Message ID counter " + QByteArray::number(value) + " not written to the registry store");
    WriteMidCounterFile(value);
}

// Bytes a Message-ID's local part may hold (RFC 5322 dot-atom); runs of "." become one and no "."
// stands at either end.
QByteArray CleanForMessageId(const QByteArray& text)
{
    static const QByteArray specials = QByteArrayLiteral("!#$%&'*+-/=?^_`{|}~");
    QByteArray result;
    for (char c : text) {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letterOrDigit || specials.contains(c))
            result.append(c);
        else if (c == '.' && !result.isEmpty() && !result.endsWith('.'))
            result.append(c);
    }
    while (result.endsWith('.'))
        result.chop(1);
    return result;
}

bool IsUsableDomain(const QByteArray& domain)
{
    if (domain.isEmpty() || domain.startsWith('.') || domain.endsWith('.'))
        return false;
    for (char c : domain) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray WithTrailingSlash(const QByteArray& folder)
{
    if (folder.isEmpty() || folder.endsWith('/'))
        return folder;
    return folder + '/';
}

}  // namespace

QByteArray ShortenMid(const QByteArray& text)
{
    QByteArray mid = RemoveBlanks(text);
    if (mid.size() > MidLength)
        mid.replace("_", "");
    if (mid.size() > MidLength)
        mid.replace("-", "");
    if (mid.size() > MidLength)
        mid = mid.right(MidLength);
    return mid;
}

QByteArray MakeOwnMid(qint32 counter, const QByteArray& callsign)
{
    QByteArray mid = QByteArray::number(counter) + "_" + RemoveBlanks(RemoveFileNameUnsafeChars(callsign));
    if (mid.size() > MidLength)
        mid.replace("_", "");
    if (mid.size() > MidLength)
        mid.replace("-", "");
    // The counter comes first: cutting the end keeps all its digits.
    if (mid.size() > MidLength)
        mid.truncate(MidLength);
    return mid;
}

// --- The counter ---

namespace {

// Waits until no other thread writes the stores and takes the writer's part.
void BeginStoreWrite()
{
    while (g_storeWriting)
        g_storeWritten.wait(&g_storeLock);
    g_storeWriting = true;
}

void EndStoreWrite(qint32 written)
{
    g_lastWritten = written;
    g_storeWriting = false;
    g_storeWritten.wakeAll();
}

// Makes the stores hold at least value before returning. A value that a finished write covers
// writes nothing; otherwise the counter as it stands now is written, which covers the calls that
// wait meanwhile. The counter only grows between two writes, so no store is ever written with less
// than the value before.
void UpdateCounterStores(qint32 value)
{
    QMutexLocker lock(&g_storeLock);
    while (g_storeWriting && value > g_lastWritten)
        g_storeWritten.wait(&g_storeLock);
    if (value <= g_lastWritten)
        return;
    BeginStoreWrite();
    qint32 current;
    {
        QMutexLocker counterLock(&g_counterLock);
        current = g_lastMid;
    }
    lock.unlock();
    WriteCounterStores(current);
    lock.relock();
    EndStoreWrite(current);
}

}  // namespace

qint32 LastMidUsed()
{
    QMutexLocker lock(&g_counterLock);
    return g_lastMid;
}

void InitLastMidUsed()
{
    QMutexLocker storeLock(&g_storeLock);
    BeginStoreWrite();
    QMutexLocker lock(&g_counterLock);
    const qint32 settings = UserIni ? UserIni->ReadInteger(kSection, LastMidUsedKey, DefaultLastMidUsed)
                                    : DefaultLastMidUsed;
    qint32 fileValue = DefaultLastMidUsed;
    if (!ReadMidCounterFile(MidCounterPath(CommonRootPath), fileValue))
        fileValue = DefaultLastMidUsed;
    // Older versions wrote "mid.txt" in the per-user root.
    qint32 userFileValue = 0;
    if (!UserRootPath.isEmpty() && UserRootPath != CommonRootPath &&
        ReadMidCounterFile(MidCounterPath(UserRootPath), userFileValue))
        fileValue = std::max(fileValue, userFileValue);
    const qint32 registry = SettingsRegistry
                                ? SettingsRegistry->ReadInteger(kSection, LastMidUsedKey, DefaultLastMidUsed)
                                : fileValue;
    const qint32 best = std::max(fileValue, registry);
    g_lastMid = settings;
    if (best > settings) {
        g_lastMid = best;
        if (UserIni)
            UserIni->WriteInteger(kSection, LastMidUsedKey, best);
    }
    WriteMidCounterFile(g_lastMid);
    EndStoreWrite(g_lastMid);
    WriteDebugLog(19, "Last MID used: " + QByteArray::number(g_lastMid));
}

void SetLastMidUsed(qint32 value)
{
    QMutexLocker storeLock(&g_storeLock);
    BeginStoreWrite();
    {
        QMutexLocker lock(&g_counterLock);
        g_lastMid = value;
    }
    WriteCounterStores(value);
    EndStoreWrite(value);
}

QByteArray NewMid()
{
    const QByteArray callsign = SystemsEntryField(DefaultSystem.load(), &TSystemsEntry::Callsign);
    qint32 value = 0;
    for (;;) {
        {
            QMutexLocker lock(&g_counterLock);
            if (g_lastMid < INT_MAX) {
                value = ++g_lastMid;
                break;
            }
        }
        WriteDebugLog(1, "Message ID counter reached its limit; starting again at " +
                             QByteArray::number(DefaultLastMidUsed));
        SetLastMidUsed(DefaultLastMidUsed);
    }
    // Before the MID is handed out, every store holds at least its value.
    UpdateCounterStores(value);
    return MakeOwnMid(value, callsign);
}

// --- Message file names ---

QByteArray NewMessageFileName(const QByteArray& folder, const QByteArray& extension)
{
    const QByteArray dir = WithTrailingSlash(folder);
    const QByteArray ext = extension.isEmpty() || extension.startsWith('.') ? extension : "." + extension;
    QByteArrayList names;
    ListFiles(dir + "*", names);
    QSet<QByteArray> taken;
    for (const QByteArray& name : names)
        taken.insert(AsciiLowerText(name));
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        const QByteArray name = NewMid() + ext;
        if (!taken.contains(AsciiLowerText(name)) && !StoredFileExists(dir + name)) {
            if (tries > 0)
                WriteDebugLog(2, "NewMessageFileName: " + QByteArray::number(tries) +
                                     " message file names already taken in " + dir + "; using " + name);
            return dir + name;
        }
    }
    WriteDebugLog(2, "NewMessageFileName: no free message file name in " + dir + " after " +
                         QByteArray::number(kMaxNameTries) + " tries");
    return {};
}

void MakeMessageFileName(const QByteArray& folder, QByteArray& mid, QByteArray& fileName)
{
    // A MID from outside that would give an empty, hidden or over-long name gets the store's own.
    const QByteArray base = RemoveFileNameUnsafeChars(mid);
    if (!base.isEmpty() && !base.startsWith('.') && base.size() <= MaxMidFileNameLength) {
        fileName = MakeUniqueFileName(WithTrailingSlash(folder) + base + ".msg", QByteArray());
        return;
    }
    fileName = NewMessageFileName(folder, QByteArrayLiteral("msg"));
    mid = ExtractFileBaseName(fileName);
}

// --- Message-ID header ---

QByteArray MessageIdDomain()
{
    if (!UserIni)
        return DefaultMessageIdDomain;
    const QByteArray domain = TrimBlanks(UserIni->ReadString(kSection, MessageIdDomainKey, DefaultMessageIdDomain));
    if (IsUsableDomain(domain))
        return domain;
    WriteDebugLog(2, "Message-ID domain " + MakePrintable(domain) + " is not a domain name; using " +
                         DefaultMessageIdDomain);
    return DefaultMessageIdDomain;
}

QByteArray EnsureMessageId(TMail& message, const QByteArray& domain, QByteArray& messageId)
{
    const QByteArray header = message.GetHeader(QByteArrayLiteral("Message-ID"));
    QByteArray outside = header;
    bool found = false;
    const QByteArray inner = CutBetweenEx(QByteArrayLiteral("<"), QByteArrayLiteral(">"), outside, found);
    const qsizetype at = inner.indexOf('@');
    const QByteArray local = at < 0 ? inner : inner.left(at);
    const QByteArray host = at < 0 ? QByteArray() : inner.mid(at + 1);
    bool onlyBlanks = true;
    for (char c : outside)
        if (c != ' ' && c != '\t')
            onlyBlanks = false;
    if (found && !local.isEmpty() && !host.isEmpty() && !host.contains('@') && onlyBlanks) {
        messageId = header;
        return header;
    }

    // The digest of the message's text, taken line by line.
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (const QByteArray& line : std::as_const(message.Header)) {
        hash.addData(line);
        hash.addData(QByteArrayView("\r\n", 2));
    }
    hash.addData(QByteArrayView("\r\n", 2));
    for (const QByteArray& line : std::as_const(message.Body)) {
        hash.addData(line);
        hash.addData(QByteArrayView("\r\n", 2));
    }
    QByteArray newLocal = hash.result().toHex().left(16);
    QByteArray suffix = message.GetHeader(QByteArrayLiteral("X-MID"));
    if (suffix.isEmpty() && !message.FileName.isEmpty())
        suffix = ExtractFileBaseName(message.FileName);
    suffix = CleanForMessageId(suffix);
    if (!suffix.isEmpty())
        newLocal += "." + suffix;
    const QByteArray newDomain = domain.isEmpty() ? MessageIdDomain() : domain;
    message.SetHeader(QByteArrayLiteral("Message-Id"), "<" + newLocal + "@" + newDomain + ">");
    messageId = message.GetHeader(QByteArrayLiteral("Message-ID"));
    return messageId;
}

// --- Recently seen MIDs ---

void PruneMidList()
{
    TThreadStringList* list = MidList;
    if (!list)
        return;
    QMutexLocker pruneLock(&g_pruneLock);
    const TDateTime now = ProgramNow();
    const int maxDays = MaxMidDays.load();
    // A last prune ahead of now: the clock was set back since, and the list would grow until the
    // clock caught up.
    if (g_lastPrune != 0 && now <= g_lastPrune + maxDays / 10.0 && now >= g_lastPrune)
        return;
    g_lastPrune = now;
    const TDateTime limit = now - maxDays;
    TThreadStringListLocker locker(*list);
    int deleted = 0;
    for (int i = list->Count() - 1; i >= 0; --i) {
        const QByteArray line = list->Get(i);
        const qsizetype eq = line.indexOf('=');
        QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1);
        const qsizetype comma = value.indexOf(',');
        if (comma >= 0)
            value.truncate(comma);
        if (ParseDateTimeText(TrimBlanks(value)) < limit) {
            list->Delete(i);
            ++deleted;
        }
    }
    if (deleted > 0)
        WriteDebugLog(3, "MID list pruned: " + QByteArray::number(deleted) + " old entries deleted");
}

namespace {

// A message is stored before its MID is written to the list: after a stop in between, the Inbox
// holds received ("New") messages the list does not name. Their MIDs join the list, so a second
// copy offered again is refused. Files are dated to the even second before they were written,
// hence the margin; notices of messages not downloaded have other statuses and stay out.
void AddMidsStoredSince(TDateTime listDate)
{
    if (InBoxFolder.isEmpty())
        return;
    const TDateTime since = std::max(listDate - 1.0 / 1440, ProgramNow() - MaxMidDays.load());
    QByteArrayList names;
    ListFiles(InBoxFolder + "*.msg", names);
    for (const QByteArray& name : std::as_const(names)) {
        const QByteArray path = InBoxFolder + name;
        const TDateTime date = GetStoredFileDate(path);
        if (date < since)
            continue;
        const std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0, true, true);
        if (message->LoadFailed || !TextEquals(TrimBlanks(message->GetHeader("X-Status")), QByteArrayLiteral("New")))
            continue;
        const QByteArray mid = TrimBlanks(message->GetHeader("X-MID"));
        const bool listable =
            !mid.isEmpty() && std::none_of(mid.cbegin(), mid.cend(), [](char c) { return c == '=' || IsControl(c); });
        if (!listable || MidList->IndexOfName(mid) >= 0)
            continue;
        MidList->SetValue(mid, FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", date));
        WriteDebugLog(2, "MID list: " + mid + " of " + path + " added, stored after the list was last written");
    }
}

}  // namespace

void LoadMidList()
{
    if (!MidList)
        MidList = new TThreadStringList;
    const QByteArray fileName = UserRootPath + MidListFileName;
    TDateTime listDate = 0;
    if (StoredFileExists(fileName)) {
        listDate = GetStoredFileDate(fileName);
        if (ReadFileToThreadList(fileName, *MidList))
            MidList->Modified = false;
        else
            WriteDebugLog(2, "MID list " + fileName + " could not be read: " + LastFileError());
    }
    AddMidsStoredSince(listDate);
    PruneMidList();
}

void SaveMidList()
{
    TThreadStringList* list = MidList;
    if (!list || !list->Modified)
        return;
    // One save at a time: sessions on other threads save after each message they store, and a
    // second writer would find the file locked and leave the list unsaved.
    static QMutex saveLock;
    const QMutexLocker saving(&saveLock);
    if (!list->Modified)
        return;
    PruneMidList();
    // Cleared first: a line added while the file is written marks the list again.
    list->Modified = false;
    const QByteArray fileName = UserRootPath + MidListFileName;
    if (!WriteThreadListToFile(fileName, *list, EncryptFiles)) {
        list->Modified = true;
        WriteDebugLog(2, "MID list " + fileName + " could not be written: " + LastFileError());
    }
}

void FreeMidList()
{
    delete MidList;
    MidList = nullptr;
    QMutexLocker lock(&g_pruneLock);
    g_lastPrune = 0;
}

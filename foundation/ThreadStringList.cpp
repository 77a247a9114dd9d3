#include "ThreadStringList.h"

#include <QMutexLocker>

namespace {

using Guard = QMutexLocker<QRecursiveMutex>;

} // namespace

TThreadStringList::TThreadStringList() = default;

TThreadStringList::~TThreadStringList()
{
    Guard guard(&lock_);
    list_.Clear();
}

TStringList& TThreadStringList::Lock()
{
    lock_.lock();
    return list_;
}

bool TThreadStringList::TryLock()
{
    return lock_.tryLock();
}

void TThreadStringList::Unlock()
{
    lock_.unlock();
}

int TThreadStringList::Add(const QByteArray& line)
{
    Guard guard(&lock_);
    Modified = true;
    return list_.Add(line);
}

int TThreadStringList::AddObject(const QByteArray& line, TStringList::Object object)
{
    Guard guard(&lock_);
    Modified = true;
    return list_.AddObject(line, object);
}

void TThreadStringList::AddStrings(const TStringList& lines)
{
    Guard guard(&lock_);
    Modified = true;
    list_.AddStrings(lines);
}

void TThreadStringList::AddStrings(const QByteArrayList& lines)
{
    Guard guard(&lock_);
    Modified = true;
    list_.AddStrings(lines);
}

void TThreadStringList::Insert(int index, const QByteArray& line)
{
    Guard guard(&lock_);
    Modified = true;
    list_.Insert(index, line);
}

void TThreadStringList::Assign(const TStringList& source)
{
    Guard guard(&lock_);
    Modified = true;
    list_.Assign(source);
}

void TThreadStringList::Assign(const QByteArrayList& source)
{
    Guard guard(&lock_);
    Modified = true;
    list_.Assign(source);
}

void TThreadStringList::Clear()
{
    Guard guard(&lock_);
    Modified = true;
    list_.Clear();
}

void TThreadStringList::Delete(int index)
{
    Guard guard(&lock_);
    Modified = true;
    list_.Delete(index);
}

void TThreadStringList::SetText(const QByteArray& text)
{
    Guard guard(&lock_);
    Modified = true;
    list_.SetText(text);
}

void TThreadStringList::SetCommaText(const QByteArray& text)
{
    Guard guard(&lock_);
    Modified = true;
    list_.SetCommaText(text);
}

void TThreadStringList::SetValue(const QByteArray& name, const QByteArray& value)
{
    Guard guard(&lock_);
    Modified = true;
    list_.SetValue(name, value);
}

void TThreadStringList::PutObject(int index, TStringList::Object object)
{
    Guard guard(&lock_);
    Modified = true;
    if (index >= 0 && index < list_.Count())
        list_.PutObject(index, object);
}

void TThreadStringList::Sort()
{
    Guard guard(&lock_);
    Modified = true;
    list_.Sort();
}

void TThreadStringList::SetDuplicates(TDuplicates rule)
{
    Guard guard(&lock_);
    list_.SetDuplicates(rule);
}

bool TThreadStringList::SaveToFile(const QString& fileName)
{
    Guard guard(&lock_);
    return list_.SaveToFile(fileName);
}

int TThreadStringList::Count()
{
    Guard guard(&lock_);
    return list_.Count();
}

QByteArray TThreadStringList::Get(int index)
{
    Guard guard(&lock_);
    return (index >= 0 && index < list_.Count()) ? list_.Get(index) : QByteArray();
}

TStringList::Object TThreadStringList::GetObject(int index)
{
    Guard guard(&lock_);
    return (index >= 0 && index < list_.Count()) ? list_.GetObject(index) : nullptr;
}

QByteArray TThreadStringList::GetName(int index)
{
    Guard guard(&lock_);
    return list_.GetName(index);
}

QByteArray TThreadStringList::GetValue(const QByteArray& name)
{
    Guard guard(&lock_);
    return list_.GetValue(name);
}

int TThreadStringList::IndexOf(const QByteArray& line)
{
    Guard guard(&lock_);
    return list_.IndexOf(line);
}

int TThreadStringList::IndexOfName(const QByteArray& name)
{
    Guard guard(&lock_);
    return list_.IndexOfName(name);
}

QByteArray TThreadStringList::Text()
{
    Guard guard(&lock_);
    return list_.Text();
}

void TThreadStringList::CopyToStringList(TStringList& target)
{
    Guard guard(&lock_);
    target.Clear();
    target.AddStrings(list_.Strings());
}

void TThreadStringList::CopyToStrings(QByteArrayList& target)
{
    Guard guard(&lock_);
    target = list_.Strings();
}

bool TThreadStringList::TakeFirst(QByteArray& line)
{
    TStringList::Object object = nullptr;
    return TakeFirstWithObject(line, object);
}

bool TThreadStringList::TakeFirstWithObject(QByteArray& line, TStringList::Object& object)
{
    Guard guard(&lock_);
    Modified = true;
    line.clear();
    object = nullptr;
    if (list_.IsEmpty())
        return false;
    object = list_.GetObject(0);
    line = list_.TakeFirst();
    return true;
}

bool TThreadStringList::TryTakeFirst(QByteArray& line)
{
    line.clear();
    if (!TryLock())
        return false;
    const bool taken = TakeFirst(line);
    Unlock();
    return taken;
}

bool TThreadStringList::TakeAll(TStringList* target)
{
    if (!target)
        return false;
    target->Clear();
    Guard guard(&lock_);
    const bool any = !list_.IsEmpty();
    if (any) {
        Modified = true;
        target->AddStrings(list_);
        list_.Clear();
    }
    return any;
}

bool TThreadStringList::TakeAll(QByteArrayList* target)
{
    if (!target)
        return false;
    target->clear();
    Guard guard(&lock_);
    const bool any = !list_.IsEmpty();
    if (any) {
        Modified = true;
        *target = list_.Strings();
        list_.Clear();
    }
    return any;
}

bool TThreadStringList::TryTakeAll(TStringList* target)
{
    if (!target)
        return false;
    target->Clear();
    if (!TryLock())
        return false;
    const bool any = TakeAll(target);
    Unlock();
    return any;
}

bool TThreadStringList::TryTakeAll(QByteArrayList* target)
{
    if (!target)
        return false;
    target->clear();
    if (!TryLock())
        return false;
    const bool any = TakeAll(target);
    Unlock();
    return any;
}

bool TThreadStringList::TryTrimToCount(int n)
{
    if (!TryLock())
        return false;
    const int excess = list_.Count() - std::max(n, 0);
    if (excess > 0) {
        Modified = true;
        for (int i = 0; i < excess; ++i)
            list_.TakeFirst();
    }
    Unlock();
    return excess > 0;
}

bool TThreadStringList::TakeText(int n, QByteArray& text)
{
    text.clear();
    Guard guard(&lock_);
    if (n <= 0) {
        if (list_.IsEmpty())
            return false;
        Modified = true;
        for (const QByteArray& line : list_.Strings())
            text += line;
        list_.Clear();
        return true;
    }
    qsizetype available = 0;
    for (int i = 0; i < list_.Count() && available < n; ++i)
        available += list_.Get(i).size();
    if (available < n)
        return false;
    Modified = true;
    text.reserve(n);
    while (n > 0 && !list_.IsEmpty()) {
        const QByteArray& first = list_.Get(0);
        if (first.size() > n) {
            text += first.left(n);
            list_.Put(0, first.mid(n));
            break;
        }
        n -= int(first.size());
        text += list_.TakeFirst();
    }
    return true;
}

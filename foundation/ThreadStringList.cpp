/*
 * Lets several threads share one string list by doing the work on the inner list under a single
 * re-entrant mutex. Operations that change lines raise Modified and, unless they can keep it
 * right, mark the hash of names as stale; the next name look-up in a long list rebuilds it.
 * Because the mutex is re-entrant, a Try operation can take it without waiting and then call the
 * plain operation, which locks it again. A successful Lock or TryLock needs one Unlock from the
 * same thread.
 */
#include "ThreadStringList.h"

#include "TextUtils.h"

#include <QMutexLocker>

namespace {

using Guard = QMutexLocker<QRecursiveMutex>;

// Shorter lists are searched line by line.
constexpr int kThreadListIndexedNames = 32;

} // namespace

TThreadStringList::TThreadStringList() = default;

// Waits for an operation still running in another thread. The guard lets go at the end of the
// body, before lock_ itself is destroyed, so no thread may start an operation once destruction has
// begun.
TThreadStringList::~TThreadStringList()
{
    Guard guard(&lock_);
    list_.Clear();
}

// The mutex stays held after the return, so the reference may be used only until the matching
// Unlock(). Modified is not touched here.
TStringList& TThreadStringList::Lock()
{
    lock_.lock();
    namesValid_ = false;  // the caller may change the lines
    return list_;
}

// On false nothing is held and Unlock() must not be called.
bool TThreadStringList::TryLock()
{
    if (!lock_.tryLock())
        return false;
    namesValid_ = false;
    return true;
}

// Call with lock_ held, as namesValid_ is a plain bool. The entries of names_ are left alone,
// which lets Add() put the flag back when they still hold.
void TThreadStringList::Changed()
{
    Modified = true;
    namesValid_ = false;
}

// Call with lock_ held. A list of 31 lines is searched directly; from 32 lines on the hash
// answers, built here if it is stale. Returns -1 when no line has the name.
int TThreadStringList::FindName(const QByteArray& name)
{
    if (list_.Count() < kThreadListIndexedNames)
        return list_.IndexOfName(name);
    if (!namesValid_) {
        names_.clear();
        names_.reserve(list_.Count());
        for (int i = 0; i < list_.Count(); ++i) {
            const QByteArray& line = list_.Get(i);
            // A line without "=" has no name and stays out of the hash; a line such as "=x" is
            // entered under the empty name.
            const qsizetype eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const QByteArray key = AsciiLowerText(line.left(eq));
            if (!names_.contains(key))  // the first line of a name counts
                names_.insert(key, i);
        }
        namesValid_ = true;
    }
    const auto found = names_.constFind(AsciiLowerText(name));
    return found == names_.cend() ? -1 : found.value();
}

void TThreadStringList::Unlock()
{
    lock_.unlock();
}

int TThreadStringList::Add(const QByteArray& line)
{
    Guard guard(&lock_);
    // Must be read before Changed() drops the flag.
    const bool indexed = namesValid_;
    Changed();
    const int added = list_.Add(line);
    // A line appended keeps the index of names (the first line of a name counts).
    if (indexed && added == list_.Count() - 1 && !list_.Sorted()) {
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0) {
            const QByteArray key = AsciiLowerText(line.left(eq));
            if (!names_.contains(key))
                names_.insert(key, added);
        }
        namesValid_ = true;
    }
    return added;
}

int TThreadStringList::AddObject(const QByteArray& line, TStringList::Object object)
{
    Guard guard(&lock_);
    Changed();
    return list_.AddObject(line, object);
}

void TThreadStringList::AddStrings(const TStringList& lines)
{
    Guard guard(&lock_);
    Changed();
    list_.AddStrings(lines);
}

void TThreadStringList::AddStrings(const QByteArrayList& lines)
{
    Guard guard(&lock_);
    Changed();
    list_.AddStrings(lines);
}

void TThreadStringList::Insert(int index, const QByteArray& line)
{
    Guard guard(&lock_);
    Changed();
    list_.Insert(index, line);
}

void TThreadStringList::Assign(const TStringList& source)
{
    Guard guard(&lock_);
    Changed();
    list_.Assign(source);
}

void TThreadStringList::Assign(const QByteArrayList& source)
{
    Guard guard(&lock_);
    Changed();
    list_.Assign(source);
}

void TThreadStringList::Clear()
{
    Guard guard(&lock_);
    Changed();
    list_.Clear();
}

void TThreadStringList::Delete(int index)
{
    Guard guard(&lock_);
    Changed();
    list_.Delete(index);
}

void TThreadStringList::SetText(const QByteArray& text)
{
    Guard guard(&lock_);
    Changed();
    list_.SetText(text);
}

void TThreadStringList::SetCommaText(const QByteArray& text)
{
    Guard guard(&lock_);
    Changed();
    list_.SetCommaText(text);
}

// Sets, replaces or removes the line of a name; an empty value removes it. Modified is set
// directly instead of through Changed(), which would drop the hash just before FindName() needs it
// and force a rebuild on each call.
void TThreadStringList::SetValue(const QByteArray& name, const QByteArray& value)
{
    Guard guard(&lock_);
    Modified = true;
    const int index = FindName(name);
    if (value.isEmpty()) {
        if (index >= 0) {
            list_.Delete(index);
            // The lines behind the deleted one have moved up by one, so their stored indexes no
            // longer fit.
            namesValid_ = false;
        }
        return;
    }
    const QByteArray line = name + '=' + value;
    if (index >= 0 && !list_.Sorted()) {
        list_.Put(index, line);  // same name: the index holds
        return;
    }
    // In a sorted list the new text may belong elsewhere, so the list places the line itself and
    // the hash is given up.
    if (index >= 0) {
        list_.SetValue(name, value);
        namesValid_ = false;
        return;
    }
    // The name is new here. Its hash entry can be added only if the line went to the very end; a
    // line placed further up would shift the indexes behind it.
    const int added = list_.Add(line);
    if (namesValid_ && added == list_.Count() - 1 && !list_.Sorted())
        names_.insert(AsciiLowerText(name), added);
    else
        namesValid_ = false;
}

void TThreadStringList::PutObject(int index, TStringList::Object object)
{
    Guard guard(&lock_);
    Changed();
    if (index >= 0 && index < list_.Count())
        list_.PutObject(index, object);
}

void TThreadStringList::Sort()
{
    Guard guard(&lock_);
    Changed();
    list_.Sort();
}

// The rule alone changes no line, so Modified and the hash stay as they are.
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

// Unlike Get() and GetObject(), this hands the index on without checking its range.
QByteArray TThreadStringList::GetName(int index)
{
    Guard guard(&lock_);
    return list_.GetName(index);
}

QByteArray TThreadStringList::GetValue(const QByteArray& name)
{
    Guard guard(&lock_);
    return list_.ValueFromIndex(FindName(name));
}

int TThreadStringList::IndexOf(const QByteArray& line)
{
    Guard guard(&lock_);
    return list_.IndexOf(line);
}

int TThreadStringList::IndexOfName(const QByteArray& name)
{
    Guard guard(&lock_);
    return FindName(name);
}

QByteArray TThreadStringList::Text()
{
    Guard guard(&lock_);
    return list_.Text();
}

// Only the texts are passed on, so objects attached to the lines do not reach the target.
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

// The object is read before the line is taken, since afterwards index 0 is the next line. On an
// empty list both results are reset and the answer is false.
bool TThreadStringList::TakeFirstWithObject(QByteArray& line, TStringList::Object& object)
{
    Guard guard(&lock_);
    Changed();
    line.clear();
    object = nullptr;
    if (list_.IsEmpty())
        return false;
    object = list_.GetObject(0);
    line = list_.TakeFirst();
    return true;
}

// TakeFirst() locks a second time on this thread, which the re-entrant mutex allows; the Unlock()
// here matches TryLock() only.
bool TThreadStringList::TryTakeFirst(QByteArray& line)
{
    line.clear();
    if (!TryLock())
        return false;
    const bool taken = TakeFirst(line);
    Unlock();
    return taken;
}

// Empties the list into the target in one step, so no line can be added between the copy and the
// clearing. The target loses its old content even when there is nothing to take.
bool TThreadStringList::TakeAll(TStringList* target)
{
    if (!target)
        return false;
    target->Clear();
    Guard guard(&lock_);
    const bool any = !list_.IsEmpty();
    if (any) {
        Changed();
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
        Changed();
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

// Drops lines from the front until n are left: with 10 lines and n = 4 the first 6 go. A negative
// n counts as 0. False means either that the lock was busy or that nothing had to go.
bool TThreadStringList::TryTrimToCount(int n)
{
    if (!TryLock())
        return false;
    const int excess = list_.Count() - std::max(n, 0);
    if (excess > 0) {
        Changed();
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
    // Here success depends on there being lines, not bytes: a list of empty lines gives true with
    // an empty text.
    if (n <= 0) {
        if (list_.IsEmpty())
            return false;
        Changed();
        for (const QByteArray& line : list_.Strings())
            text += line;
        list_.Clear();
        return true;
    }
    // Counts only until n bytes are found, so a long list is not read to its end. Nothing has been
    // changed yet if there are too few.
    qsizetype available = 0;
    for (int i = 0; i < list_.Count() && available < n; ++i)
        available += list_.Get(i).size();
    if (available < n)
        return false;
    Changed();
    text.reserve(n);
    // With lines "abc" and "defg" and n = 5, "abc" is taken whole and leaves n = 2; "de" is then
    // cut off and "fg" stays as the first line for the next call.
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

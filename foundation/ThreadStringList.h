#pragma once
// TThreadStringList: a TStringList behind one re-entrant lock, the way threads hand lines to each
// other. Every operation is atomic; Lock() gives one thread the inner list for a sequence of steps
// (it may call the object's own operations meanwhile). The Try operations never wait while another
// thread holds the lock. Lines handed out are copies.

#include "StringList.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QRecursiveMutex>
#include <QString>
#include <atomic>

class TThreadStringList
{
public:
    TThreadStringList();
    ~TThreadStringList();
    TThreadStringList(const TThreadStringList&) = delete;
    TThreadStringList& operator=(const TThreadStringList&) = delete;

    // Set by every change of the lines; owners clear it after saving.
    std::atomic<bool> Modified{false};

    TStringList& Lock();  // pair with Unlock()
    bool TryLock();
    void Unlock();

    int Add(const QByteArray& line);
    int AddObject(const QByteArray& line, TStringList::Object object);
    void AddStrings(const TStringList& lines);
    void AddStrings(const QByteArrayList& lines);
    void Insert(int index, const QByteArray& line);
    void Assign(const TStringList& source);
    void Assign(const QByteArrayList& source);
    void Clear();
    void Delete(int index);
    void SetText(const QByteArray& text);
    void SetCommaText(const QByteArray& text);
    void SetValue(const QByteArray& name, const QByteArray& value);
    void PutObject(int index, TStringList::Object object);
    void Sort();
    void SetDuplicates(TDuplicates rule);
    bool SaveToFile(const QString& fileName);
    int Count();
    QByteArray Get(int index);  // empty outside the list
    TStringList::Object GetObject(int index);
    QByteArray GetName(int index);
    QByteArray GetValue(const QByteArray& name);
    int IndexOf(const QByteArray& line);
    int IndexOfName(const QByteArray& name);
    QByteArray Text();
    void CopyToStringList(TStringList& target);
    void CopyToStrings(QByteArrayList& target);

    // Queue operations, taking lines from the front.
    bool TakeFirst(QByteArray& line);
    bool TakeFirstWithObject(QByteArray& line, TStringList::Object& object);
    bool TryTakeFirst(QByteArray& line);
    bool TakeAll(TStringList* target);
    bool TakeAll(QByteArrayList* target);
    bool TryTakeAll(TStringList* target);
    bool TryTakeAll(QByteArrayList* target);
    bool TryTrimToCount(int n);
    // The lines as one byte stream: n = 0 takes all; otherwise exactly n bytes or nothing.
    bool TakeText(int n, QByteArray& text);

private:
    void Changed();  // Modified, and the name index rebuilt at the next look-up
    int FindName(const QByteArray& name);

    QRecursiveMutex lock_;
    TStringList list_;
    // Lower-case name -> index of its first "name=value" line, so name look-ups in a long list
    // (the MID list) do not read every line.
    QHash<QByteArray, int> names_;
    bool namesValid_ = false;
};

// Holds a TThreadStringList's lock for a scope.
class TThreadStringListLocker
{
public:
    explicit TThreadStringListLocker(TThreadStringList& list) : list_(list), inner_(list.Lock()) {}
    ~TThreadStringListLocker() { list_.Unlock(); }
    TThreadStringListLocker(const TThreadStringListLocker&) = delete;
    TThreadStringListLocker& operator=(const TThreadStringListLocker&) = delete;
    TStringList& List() { return inner_; }

private:
    TThreadStringList& list_;
    TStringList& inner_;
};

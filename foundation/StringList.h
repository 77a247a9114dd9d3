#pragma once
// TStringList: an ordered list of byte-string lines, each with an optional object reference (not
// owned), name=value access and the program's one collated sort. Not thread-safe by itself; see
// TThreadStringList for the shared form.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>

enum class TDuplicates { Ignore, Accept, Error };

class TStringList
{
public:
    using Object = void*;  // a reference the list does not own

    int Count() const { return int(lines_.size()); }
    bool IsEmpty() const { return lines_.isEmpty(); }
    const QByteArray& Get(int index) const { return lines_.at(index); }
    const QByteArray& operator[](int index) const { return lines_.at(index); }
    void Put(int index, const QByteArray& line) { lines_[index] = line; }
    Object GetObject(int index) const { return objects_.at(index); }
    void PutObject(int index, Object object) { objects_[index] = object; }
    const QByteArrayList& Strings() const { return lines_; }

    // On a sorted list Add places the line in order and applies the duplicates rule
    // (Ignore or Error: nothing added, result -1 for Error and the existing index for Ignore).
    int Add(const QByteArray& line);
    int AddObject(const QByteArray& line, Object object);
    void AddStrings(const TStringList& other);
    void AddStrings(const QByteArrayList& lines);
    void Insert(int index, const QByteArray& line);
    void InsertObject(int index, const QByteArray& line, Object object);
    void Delete(int index);
    void Clear();
    void Assign(const TStringList& other);
    void Assign(const QByteArrayList& lines);
    QByteArray TakeFirst();  // removes and returns the first line; the list must not be empty

    int IndexOf(const QByteArray& line) const;       // case-insensitive (ASCII); -1 when none
    int IndexOfName(const QByteArray& name) const;   // lines holding "=" whose name matches; -1 when none
    QByteArray GetName(int index) const;             // text before the first "="; empty without "="
    QByteArray ValueFromIndex(int index) const;      // text after the first "="
    QByteArray GetValue(const QByteArray& name) const;
    // Adds or replaces "name=value"; an empty value removes the line.
    void SetValue(const QByteArray& name, const QByteArray& value);

    QByteArray Text() const;  // every line followed by CR LF
    void SetText(const QByteArray& text);  // split at CR LF, CR or LF
    QByteArray CommaText() const;
    void SetCommaText(const QByteArray& text);

    void Sort();  // stable, CompareTextCollated
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates rule) { duplicates_ = rule; }
    // On a sorted list: the index of the line or where it would go.
    bool Find(const QByteArray& line, int& index) const;

    // Lines with CR LF after each, plain; false when the file cannot be written.
    bool SaveToFile(const QString& fileName) const;

private:
    QByteArrayList lines_;
    QList<Object> objects_;
    bool sorted_ = false;
    TDuplicates duplicates_ = TDuplicates::Ignore;
};

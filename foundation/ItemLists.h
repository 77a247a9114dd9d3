#pragma once
// Item lists held in one text ("a,b,c"), number ranges, sorted-list comparison and two small
// utilities. Case-insensitive means ASCII letters folded only.

#include <QByteArray>
#include <QByteArrayList>

void AppendItem(QByteArray& list, const QByteArray& item, const QByteArray& separator);
void AppendNonEmptyItem(QByteArray& list, const QByteArray& item, const QByteArray& separator);
QByteArray JoinNonEmpty(const QByteArray& first, const QByteArray& separator, const QByteArray& a,
                        const QByteArray& b = QByteArray(), const QByteArray& c = QByteArray());
QByteArray JoinNonEmptyComma(const QByteArray& first, const QByteArray& a, const QByteArray& b = QByteArray(),
                             const QByteArray& c = QByteArray(), const QByteArray& d = QByteArray());
// Items untrimmed; separator '\0': "," when the list holds a comma, else ";".
bool IsInList(const QByteArray& name, const QByteArray& list, char separator = '\0');
bool IsInAnyList(const QByteArray& name, const QByteArray& list1, const QByteArray& list2 = QByteArray(),
                 const QByteArray& list3 = QByteArray(), const QByteArray& list4 = QByteArray(),
                 const QByteArray& list5 = QByteArray());
// 1-based position of the first trimmed item equal to the name; 0 when none.
int ListItemPosition(const QByteArray& name, const QByteArray& list, const QByteArray& delimiters);
int IndexOfDelimitedItem(const QByteArray& list, const QByteArray& name, char delimiter);
QByteArray GetItemAtIndex(int index, const QByteArray& list, const QByteArray& delimiters);  // 0-based
QByteArray GetNthItem(int n, const QByteArray& list, const QByteArray& delimiters);          // 1-based
bool ListContainsAll(const QByteArray& list, const QByteArray& items);
bool ContainsWordsInOrder(const QByteArray& words, const QByteArray& text);
QByteArray ExpandNumberRanges(const QByteArray& text);    // "1,3-5" -> "1,3,4,5"
QByteArray CompressNumberRanges(const QByteArray& text);  // "5,3,4,1" -> "1,3-5"

// The one sort order of line lists ("collation, case-insensitive"): bytes compared as unsigned
// values with the ASCII letters A-Z folded to a-z; nothing depends on the machine's locale.
// Lines that differ only in ASCII case are equal.
int CompareTextCollated(const QByteArray& a, const QByteArray& b);
void SortTextList(QByteArrayList& lines);  // stable, by CompareTextCollated
bool IsSortedText(const QByteArrayList& lines);
// Any output may be null. Inputs are sorted (copies) unless already in order.
void DiffSortedLists(const QByteArrayList& first, const QByteArrayList& second, QByteArrayList* onlyFirst,
                     QByteArrayList* onlySecond, QByteArrayList* both);
// As DiffSortedLists; a list whose first line holds "=" is compared by the names before "=".
void DiffSortedNameLists(const QByteArrayList& first, const QByteArrayList& second, QByteArrayList* onlyFirst,
                         QByteArrayList* onlySecond, QByteArrayList* both);

void SwapIntegers(int& a, int& b);

// Empties the variable first, then destroys the object it held.
template <class T>
void FreeAndNilObject(T*& object)
{
    T* held = object;
    object = nullptr;
    delete held;
}

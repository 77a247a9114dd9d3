#pragma once
// The rows of the "Autocall Status" window: one per slot of the autocall list, in six columns
// ("Timeslot", "Callsign", "Freq(s)", "Satisfied", "Next try", "Attempts"). Plain routines.

#include <QByteArray>
#include <QVector>

#include <array>

class TAutocallList;
struct TAutocallListEntry;

using TAutocallStatusRow = std::array<QByteArray, 6>;

// The cells of one slot; an empty slot shows "(empty)" in its first column.
TAutocallStatusRow AutocallStatusRow(const TAutocallListEntry* entry);
QVector<TAutocallStatusRow> AutocallStatusRows(const TAutocallList* list);

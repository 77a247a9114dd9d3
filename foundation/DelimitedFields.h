#pragma once
// Numbered fields of one-line records. Delimited lines: a field holding the delimiter is wrapped
// in 0x93 ... 0x94 (an 0x93 quotes only when an 0x94 follows later in the line). CSV lines: a field
// holding "," or '"' is wrapped in '"' with inner quotes doubled. Field numbers start at 1.

#include <QByteArray>
#include <QByteArrayList>

int CountFields(const QByteArray& line, char delimiter);
// Position of the n-th delimiter outside quoted stretches; length + 1 when fewer; 0 for n = 0.
int FindDelimiterPosition(const QByteArray& line, int n, char delimiter);
QByteArray GetDelimitedField(const QByteArray& line, int n, char delimiter);
// Every field as GetDelimitedField gives it, field 1 first, in one pass over the line.
QByteArrayList GetDelimitedFields(const QByteArray& line, char delimiter);
// A value that must be wrapped has its inner 0x93/0x94 turned into '"' so it reads back whole.
void SetDelimitedField(const QByteArray& value, QByteArray& line, int n, char delimiter);

int CsvFieldCount(const QByteArray& line);
int FindCsvDelimiterPosition(const QByteArray& line, int n);
QByteArray GetCsvField(const QByteArray& line, int n);
void SetCsvField(const QByteArray& value, QByteArray& line, int n);
int IndexOfCsvField(const QByteArray& line, const QByteArray& name);

#pragma once
// TDateTime arithmetic, the program's fixed-format date writers and the parsers of the date and
// time texts it meets (its own stamps, user entries, mail "Date:" headers). Nothing here reads or
// changes a process-wide locale or format setting; all functions are safe from any thread.

#include "ProgramClock.h"

#include <QByteArray>

// Fields of a TDateTime. Decoding rounds to the nearest millisecond first, so a value built by
// arithmetic that lies a hair below a whole second decodes as that second.
struct DateTimeFields {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 6; // 0 Sunday .. 6 Saturday
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1..12
// False for a date outside 0001-01-01 .. 9999-12-31 or a time outside 00:00:00.000 .. 23:59:59.999.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction);
// 0 when the fields are invalid.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
DateTimeFields DecodeDateTime(TDateTime value);

// Formats with a pattern of case-insensitive elements: d dd ddd dddd, m mm mmm mmmm (m and mm after
// an hour element are minutes), yy yyyy, h hh, n nn, s ss, am/pm (12-hour clock, written in the
// pattern's letter case), "quoted text"; "/" and ":" are always written as such, any other byte is
// copied. Weekday and month names are English. Empty when the pattern holds a "d" and the value is 0.
QByteArray FormatDateTimeFixed(const QByteArray& pattern, TDateTime value);
// For the user's eyes: the locale's long date and short time; empty for 0. With toLocal set (and
// the program working in UTC) the value is first converted to local time.
QByteArray FormatDateTimeDisplay(bool toLocal, TDateTime value);
// "yyyy/mm/dd hh:nn", with seconds ":ss", with milliseconds also ".zzz". Value 0 means now; with
// milliseconds, now comes from the high-resolution counter.
QByteArray FormatTimeStamp(bool withSeconds, bool withMilliseconds, TDateTime value = 0);
// Mail "Date:" text such as "05 Mar 2024 14:07:09 -0000" (no weekday); the zone suffix is the
// local offset in force at that instant when local time is used or shown.
QByteArray FormatMailDate(TDateTime value);
QByteArray MailDateNow();

// Fraction of a day from "hh:nn[:ss]" (or "." between fields, or four digits "hhnn"); no range check.
double ParseTimeOfDay(const QByteArray& text);
// Date ("yyyy/mm/dd", "mm/dd/yyyy", "dd.mm.yyyy", "yyyy-mm-dd" or "yyyymmdd") and/or time; 0 when
// nothing can be read. An invalid date gives 0, an invalid time the date alone.
TDateTime ParseDateTimeText(const QByteArray& text);
// "m/d/y [h:n[:s]]" when the first field is 1990 or less, else "y/m/d ..."; 0 on any error.
TDateTime ParseSlashDateTime(const QByteArray& text);
// A mail "Date:" header as UTC; 0 when it cannot be read.
TDateTime ParseMailDate(const QByteArray& text);

// A ";" or "," list of times "hh:nn", "hhnn" or hours "hh".
bool IsTimeListText(const QByteArray& text);
// "3.5" -> 3050000, "3.5.012" -> 3051200, "3.5.012B" -> 3051202; a text with "/" is a date and gives
// its day number. Parts too large for the number are capped, never wrapped.
qint64 VersionTextToNumber(const QByteArray& text);

#pragma once
// The frequency bulletin of the amateur relay stations: a text listing each station's callsign,
// its "[locator:place]" and its frequencies, turned into the amateur ("HAM") system's
// [Frequency List], [Station Info] and [Frequency Setup] "Selected" (StationFrequencies.h).
//
// A station block starts at a header line (a callsign among the first words of the line, or a
// settings-form line "CALL=frequencies") and runs over the following lines until an empty line,
// a "====" line or another "CALL=..." line. Frequencies are numbers inside the amateur bands; the
// word "Station" between them starts a new group (";" in the list).
//
// Plain routines without state; any thread may call them.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

class TIniFile2;

// What the parser recognised, for colouring the text (byte offsets into the parsed text).
struct TBulletinMark
{
    enum Kind { Station, Locator, Frequency } What = Frequency;
    int Start = 0;
    int Length = 0;
};

struct TBulletinResult
{
    QByteArrayList Frequencies;  // "station=value", in order of first appearance
    QByteArrayList Info;         // "station=locator:place"
    QList<TBulletinMark> Marks;
};

// Strictly inside one of the amateur bands (kHz).
bool IsBandFrequency(double khz);
// The list's form of a bulletin token ('"' or '#' marker kept): mark/center shifted to the display's
// choice, zero-padded kHz; a token that is not a number comes back as it was.
QByteArray FormatListFrequency(const QByteArray& token, bool listIsCenter, bool displayIsCenter);
TBulletinResult ParseBulletin(const QByteArray& text, bool listIsCenter, bool displayIsCenter);

// One station row of the bulletin window's lists.
struct TBulletinStation
{
    QByteArray Name;
    QByteArray Frequencies;
    bool Selected = true;
};

struct TBulletinInfo
{
    QByteArray Name;
    QByteArray Locator;
    QByteArray Place;
    QByteArray Rest;  // the stored entry's text after its first ";"
};

// "locator:place[;rest]" split for the info list.
TBulletinInfo SplitBulletinInfo(const QByteArray& name, const QByteArray& value);

// "FreqList.rtf" holds the bulletin text as rich text: plain Windows-1252 text written as RTF, and
// the text of an RTF file (control words and hidden groups dropped, \par and \line as line ends).
QByteArray PlainTextToRtf(const QByteArray& text);
QByteArray RtfToPlainText(const QByteArray& rtf);

// The stations of the saved list that a new list would drop.
QByteArrayList StationsDroppedBy(const TIniFile2& ham, const QList<TBulletinStation>& stations);

// Writes the lists into the HAM system's settings: "Frequency List" and "Station Info" rewritten,
// "Selected" (empty when all are selected), the center choices and the list date. An info row
// without its own rest keeps the rest of the entry it replaces.
bool SaveBulletinLists(TIniFile2& ham, const QList<TBulletinStation>& stations, const QList<TBulletinInfo>& info,
                       bool displayCenter, bool listCenter, const QByteArray& listDate);

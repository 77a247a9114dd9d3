#pragma once
// Reading a message list's lines: where each line ends and whether it stands exactly in the form the
// list is written in. Only the few places that need it are looked at closely; they are found 64
// bytes at a time.

#include <QtAlgorithms>
#include <QtGlobal>

// The bytes the reader trims, as TrimBlanks: 0x00-0x19, blank and 0xA0.
inline bool IsMsgListTrimmed(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x19 || u == 0x20 || u == 0xA0;
}

// What one block of 64 passes on to the next: its last byte's kind.
struct TMsgListScanCarry {
    quint64 semi = 0;
    quint64 trim = 0;
    quint64 cr = 0;
};

struct TMsgListScannedLine;

// Finds, in order, the places where reading a list's lines needs a closer look: CR, LF, "=", the
// quotes, and a ";" next to a byte the reader trims.
// The text is classified up to 4 KB ahead at a time; the many plain ";" are passed over. The text
// may grow while it is read (Extend); until its end is known only whole blocks of 64 are looked at.
// ScanMsgListLine takes the places one after another.
class TMsgListScanner
{
public:
    void Extend(const char* data, qsizetype size, bool end)
    {
        data_ = data;
        size_ = size;
        end_ = end;
    }

private:
    friend TMsgListScannedLine ScanMsgListLine(TMsgListScanner& scanner, const char* data, qsizetype size,
                                               qsizetype start, qsizetype& next);
    static constexpr qsizetype Step = 64;
    static constexpr int Blocks = 64;

    // Classifies the blocks after those done; false when none is ready.
    bool Fill();

    const char* data_ = nullptr;
    qsizetype size_ = 0;
    bool end_ = false;
    qsizetype classified_ = 0;  // the text classified so far
    qsizetype base_ = 0;        // where the current block starts
    quint64 mask_ = 0;          // the current block's places not yet given
    TMsgListScanCarry carry_;
    quint64 places_[Blocks];
    int filled_ = 0;
    int current_ = 0;
};

// One line of the text read, as the scanner cuts it.
struct TMsgListScannedLine {
    qsizetype start = 0;
    qsizetype end = 0;       // its line end (or the text's end)
    qsizetype nameEnd = -1;  // its first "=", -1 when none
    // Exactly what FormatMsgListEntry writes for the entry it reads as: a storable name, cleaned
    // columns, quotes only around a ";", no trailing empty column.
    bool stored = false;
};

// Reads the line starting at `start` up to its line end (CR LF, CR or LF); `next` gets the start
// of the line after it. Judges on the way whether the line is in stored form.
TMsgListScannedLine ScanMsgListLine(TMsgListScanner& scanner, const char* data, qsizetype size, qsizetype start,
                                    qsizetype& next);

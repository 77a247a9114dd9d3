#pragma once

// Rules of the frequency control window: the frequency command built from its boxes, stepping a
// frequency box, memory entries and the named groups kept in the user settings.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;
class TRadioControlThread;

enum class TControlMode { None, USB, LSB, FSK, AFSK, CW, AM };
enum class TControlFilter { Normal, Narrow, Wide };

struct TFrequencyBoxes {
    QByteArray Rx, Tx, Offset;  // kHz, kHz, Hz
    QByteArray Vfo = QByteArrayLiteral("A");
    bool Duplex = false;
    TControlMode Mode = TControlMode::None;
    TControlFilter Filter = TControlFilter::Normal;
};

struct TFrequencyCommand {
    bool Send = false;
    double Rx = 0, Tx = 0;   // kHz; Tx 0: none
    int RadioMode = -1;      // -1: leave the thread's mode
    int Filters = 2;
    bool DialOffset = false;  // FSK and AFSK
    QByteArray Vfo;
};

// A kHz text ("," accepted as the decimal point); false when not a number.
bool ParseKHzText(const QByteArray& text, double& value);
// The command for the boxes; Send is false for a non-number receive box or a frequency at or
// below 500 kHz.
TFrequencyCommand FrequencyCommandFor(const TFrequencyBoxes& boxes);
// Hands the command to the thread (its control mode must not be 0); false when nothing was sent.
bool QueueFrequencyCommand(TRadioControlThread& thread, const TFrequencyCommand& command);

// The box text stepped by stepKHz up or down; the text unchanged when it is not a number.
QByteArray StepFrequencyText(const QByteArray& text, double stepKHz, bool up);

// Memory entry: rx "/" tx "/" mode word "/" vfo "/" filter word.
QByteArray MemoryEntryFor(const TFrequencyBoxes& boxes);
TFrequencyBoxes BoxesForMemoryEntry(const QByteArray& entry, const QByteArray& offset);

inline constexpr char FrequencyControlSection[] = "Frequency Control";
// A group's entries: keys group + "." + n from 1 up to the first missing or empty one.
QByteArrayList LoadFrequencyGroup(const TIniFile2& ini, const QByteArray& group);
// Writes the entries from 1 and empties each following key that still holds a value.
void SaveFrequencyGroup(TIniFile2& ini, const QByteArray& group, const QByteArrayList& entries);

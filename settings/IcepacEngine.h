#pragma once
// The adapter to the outside ICEPAC propagation program (the ITS HF propagation package). No engine
// ships with the station: its folder is the setting [Propagation] "Path". A run writes the input
// deck into "<engine>/run/", starts "<engine>/bin_win/icepacw.exe" with the engine folder, the deck
// name and the output name as separate arguments (working directory: the engine folder), ends it
// when it outlives its time limit, and reads the output file's SNR and REL columns.
//
// Each copy of the program uses its own deck and output names (the process id is in them), and runs
// are serialised between copies with a lock file in the run folder, since the engine keeps its own
// scratch files there.
//
// Runs on the propagation worker thread; the routines hold no state.

#include <QByteArray>
#include <QByteArrayList>

struct TPropEntry;

// The engine program under its folder ("/" at the end): "bin_win/icepacw.exe" or
// "bin_win/Icepacw.exe", whichever exists; empty when neither does.
QByteArray IcepacExecutable(const QByteArray& engineFolder);

// The 17 deck lines for the head of a batch (its frequency list names the kHz of the batch).
QByteArrayList BuildIcepacDeck(const TPropEntry& head);

// The comma texts of 24 hourly values per frequency (frequencies of the batch in order), read from
// the output lines. False, nothing filled, when the output is malformed.
bool ReadIcepacOutput(const QByteArrayList& lines, int frequencies, QByteArrayList& rel, QByteArrayList& snr);

enum class TIcepacRunResult { Finished, NoEngine, StartFailed, TimedOut, Failed };

struct TIcepacRun
{
    QByteArray EngineFolder;  // with "/"
    QByteArray RunName;       // base name of the deck and output files ("brevant<pid>")
    int TimeLimitMs = 10000;
};

// Writes the deck, runs the engine and reads its output file into the texts. error tells why a run
// failed (for the log and the window).
TIcepacRunResult RunIcepac(const TIcepacRun& run, const QByteArrayList& deck, QByteArrayList& outputLines,
                           QByteArray& error);

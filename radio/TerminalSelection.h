#pragma once
// The HF terminal's system, station, frequency and mode selection (the TTerminalCore members live
// in TerminalSelection.cpp): the rules that need no driver are here. Plain routines without state.

#include <QByteArray>
#include <QByteArrayList>

#include "DecoderModes.h"

class TIniFile2;

// A frequency box text taken apart.
struct TFrequencyParse {
    double Rx = 0;  // kHz with the corrections; 0 when unreadable
    double Tx = 0;
    QByteArray Hint;      // upper-cased call sign between "{" and "}"
    bool ListenOnly = false;  // the text began with a parenthesised part
    bool MarkerP3 = false;    // "(p4)", "(p3)" or "#" was found (when asked to look)
};
// Parses the text: a leading "(...)" moves in front of the rest (listen only), "{...}" is cut out as
// the hint, "(p4)", "(p3)" and "#" are removed (testMarkers: the first one present sets MarkerP3),
// a decimal comma becomes a point; the first token (up to a blank or ",") is rx or "rx/tx" in kHz.
// Non-zero values get correction + dialOffset; a zero tx becomes rx.
TFrequencyParse ParseTerminalFrequency(const QByteArray& boxText, bool testMarkers, double correction,
                                       double dialOffset);
// The frequency box items of an expanded frequency list: cut at "," and at the ";" of a group
// boundary, trimmed, empty ones left out.
QByteArrayList FrequencyBoxItems(const QByteArray& list);
// "USB", "LSB", "FSK", "AFS" for the radio modes 2..5, else "???".
QByteArray SidebandName(int radioMode);
// Width 9 with 3 decimals, one trailing "0" dropped.
QByteArray DialFrequencyText(double kHz);
// Status text of the dial frequencies.
QByteArray DialStatusText(const QByteArray& rx, const QByteArray& rxLabel, const QByteArray& tx,
                          const QByteArray& txLabel, const QByteArray& hint);
// The mode words stored with the last frequency of a station.
QByteArray LastFrequencyModeWords(int mode, bool modemHasPactor2, bool robust, bool longPath);
// The first of "Pactor4", "Pactor3", "Pactor2", "Pactor", "Clover", "GTor", "Amtor", "Sitor",
// "Packet" found in the text (any case) as a mode code; 0 when none.
int ModeFromLastWords(const QByteArray& words);
// The hint of the connect button for a mode.
QByteArray ConnectHintForMode(int mode);
// The best mode of a set in the drivers' order; without wide modes Pactor-3 and -4 are left out.
int BestModeOfSet(TDecoderModes modes, bool wideModes);
// Nautical miles to the centre of the station's locator; 0 without a valid locator or position.
double StationDistanceNm(const TIniFile2& systemIni, const QByteArray& station, double latitude, double longitude);
// The shown name of a station map line "shown=station" and its station.
QByteArray StationMapShown(const QByteArray& line);
QByteArray StationMapStation(const QByteArray& line);

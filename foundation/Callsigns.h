#pragma once
// Callsign tests: any station's callsign, amateur callsigns with their suffixes, BBS routes,
// SSIDs and the four-letter selective call. They live in foundation because the systems list
// checks user lists and derives selcalls with them; the address routines build on them.

#include <QByteArray>

// 2 to 8 characters after the first "(...)" part is cut out, first a letter or digit, the rest
// from the callsign character set (no blank, nothing outside 33..126 but a few punctuation marks).
bool IsValidStationCallsign(const QByteArray& text);

// An amateur callsign by the pattern list (or a "CIW"/"NCS" number), optionally with "-" and a
// one-character or numeric suffix; at most 8 characters in all.
bool IsValidHamCallsign(const QByteArray& text);

// Empty, a station callsign alone, or an amateur BBS callsign followed by dot-separated parts that
// end in a continent code (NA, SA, OC, EU, AF, AS, NOAM, SOAM, MDLE, ASIA).
bool IsValidBbsRoute(const QByteArray& route);

// The callsign without a numeric suffix after its first "-"; otherwise unchanged.
QByteArray StripCallsignSsid(const QByteArray& callsign);

// The four-letter selective call of a station: from the letters of the callsign, or from a
// 4- or 5-digit number through the selective-call letter table. Empty for any other text.
QByteArray MakeSelcall(const QByteArray& callsign);

// True when the text is one or more ASCII digits and nothing else. Used where the system asks
// for "a number" in a callsign suffix or an NTS address.
bool IsDigitsText(const QByteArray& text);

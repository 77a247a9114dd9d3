#pragma once
// Modem routines of the options window, the setup wizard, the packet windows and the drivers:
// packet parameters from the settings, serial speeds per modem type, the search for a USB modem's
// COM port, and audio amplitude tables. No state; safe from any thread except FindUSBmodem, which
// asks the COM-port scan (DecoderSeams) and runs on the main thread.

#include <QByteArray>

struct TPacketParams;

// Modem types of the PTC-II family.
inline constexpr char PTC2FamilyTypes[] =
    "PTC-II,PTC-IIe,PTC-IIex,PTC-IIpro,PTC-IIusb,PTC-IIIusb,PTC-IInet,PTC-IItrx,DR-7800,DR-7400";
bool IsPTC2FamilyType(const QByteArray& modemType);

// Fills the record from the common settings' section; radio port 2 adds " 2" to every key.
void ReadPacketParams(const QByteArray& section, int radioPort, TPacketParams& params);
// Comma-separated serial speeds offered for the modem type.
QByteArray ModemBaudRates(const QByteArray& modemType);
// Finds the COM port of a USB modem; may change the type and the description. False: both unchanged.
bool FindUSBmodem(QByteArray& modemType, QByteArray& portDescription);
// A plain level, or the level of the "frequency/level" item nearest to the frequency (kHz); items
// below 1000 are MHz. 0 for an empty table.
int AmplitudeFromTable(const QByteArray& table, double kHz);
// The remote call of a controller's connect text ("*** CONNECTED to W1AW>", "LINKED TO K1ABC via
// DIGI"): the word after " to" (any case) without ">"; empty without one.
QByteArray ConnectedCallOfText(const QByteArray& text);

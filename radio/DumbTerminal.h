#pragma once
// Rules of the dumb terminal that need no widgets: how received bytes are shown, the bytes that
// get a controller out of host mode, and what a typed key sends. Main thread.

#include <QByteArray>
#include <QByteArrayList>

// Received bytes as shown: line feeds dropped, CR as CR LF, printable bytes (0x20..0x7F) as they
// are, anything else as "[hh]".
QByteArray DumbTerminalDisplayText(const QByteArray& received);

// The host-mode exit of the modem type ("Reset Host"), or empty for a type without one. `press` is
// the count of presses in this run, from 1 (PTC-II frames alternate their counter bit). For the
// PTC-II family an ESC follows 500 ms later (DumbTerminalNeedsEscAfterReset).
QByteArray DumbTerminalHostReset(const QByteArray& modemType, int press);
bool DumbTerminalNeedsEscAfterReset(const QByteArray& modemType);

// The output buffer of typed keys: on a UDP port it goes out when a control key is typed, on any
// other port at once. Returns what to write now.
QByteArray DumbTerminalTypedKey(QByteArray& buffer, char key, bool udpPort);

// The items of a port box from a modem port list (ListModemPorts), each port once: a network port
// as it stands, a serial port by its name without the settings.
QByteArrayList ModemPortBoxNames(const QByteArrayList& modemPorts);
// The baud rate the modem port list gives for a serial port name; empty when it gives none.
QByteArray ModemPortBaud(const QByteArrayList& modemPorts, const QByteArray& name);
// "port=device name" of each port the port scan found (none without a scan).
QByteArrayList ScannedPortDescriptions();

#pragma once
// Port descriptions: the texts an operator types to name a port, such as "COM1:57600,N,8,1",
// "/dev/ttyUSB0:4800,N,8,1", "192.168.1.20:T23", "T2000", "U10110" or "10110". A description is a
// port part, optionally ":" and a settings part. These routines test, split, complete and describe
// them; all compare without regard to case and are safe from any thread.
//
// COM names on this machine: "COMn" stands for a serial device by a fixed rule (ComDevicePath):
//   COM1-COM32    /dev/ttyS0 - /dev/ttyS31
//   COM33-COM64   /dev/ttyUSB0 - /dev/ttyUSB31
//   COM65-COM96   /dev/ttyACM0 - /dev/ttyACM31
//   COM97-COM128  /dev/rfcomm0 - /dev/rfcomm31
//   COM129-COM254 no device
// A device path ("/dev/...") is accepted wherever a COM name is. A path that itself holds ":" cannot
// stand in a description (SerialPortSpec refuses it).

#include <QByteArray>
#include <QByteArrayList>

// The port part names a serial port: "COM" + 1..254 (before the first ':', ';', ',' or '|'), or a
// device path beginning with "/".
bool IsComPortName(const QByteArray& text);
// Each of the first four '.'-separated parts is numeric with an integer value below 256.
bool IsIpAddress(const QByteArray& text);
// IsIpAddress, or "local" / "localhost".
bool IsLocalOrIpAddress(const QByteArray& text);
// A bare port number, "T"/"U" + number, or an address followed by ":" and one of those. A host
// name is not a network port name.
bool IsNetworkPortName(const QByteArray& text);
// Which road SetActive takes for a description or port name: true for "COM..." (also behind
// "\\.\" or "//./") and for a device path, false for everything else (network).
bool IsSerialPortName(const QByteArray& text);
// The port part is a device path ("/...").
bool IsDevicePathName(const QByteArray& text);

// "UDP broadcast port n", "Local computer TCP port n", host + " TCP port n", host + " UDP port n";
// empty for anything else.
QByteArray DescribePortName(const QByteArray& text);
// The text shown under a port box: the scanned device name of the port (pairs: "port=device
// name"; a device path, also a link to the device, finds its COM name), else the readable name of
// a network port, else "selected port not found".
QByteArray PortDeviceDescription(const QByteArrayList& pairs, const QByteArray& port);
// Completes a serial description from a default one ("COM3:9600" + "COM1:57600,N,8,1" gives
// "COM3:9600,N,8,1"; "" gives the default). Network descriptions and host names stay unchanged.
void FillPortSettingsDefaults(QByteArray& description, const QByteArray& defaultDescription);
// Text before the first ':' (all without one), without a leading "//./" or "\\.\".
QByteArray PortNameFromSpec(const QByteArray& description);
// Text after the first ':' (all without one).
QByteArray PortSettingsFromSpec(const QByteArray& description);
// The identity of the port a description names (two descriptions of one port give one key).
QByteArray PortKeyFromSpec(const QByteArray& description);
// The baud field of a description: the first ',' field after the port part (and a second ':' part).
QByteArray BaudTextFromSpec(const QByteArray& description);
int BaudRateFromSpec(const QByteArray& description);  // 0 when not an integer

// Serial device of a COM name or device path (see the rule above); empty when there is none.
QByteArray ComDevicePath(const QByteArray& portName);
// The COM name of a device the rule covers ("/dev/ttyUSB0" gives "COM33"); else the path itself.
QByteArray ComNameForDevice(const QByteArray& devicePath);
// device + ":" + settings; empty with a reason in `error` when the device path holds ':'.
QByteArray SerialPortSpec(const QByteArray& device, const QByteArray& settings, QByteArray* error = nullptr);

// IPv4 address of a host name ("localhost" gives "127.0.0.1"); empty when it cannot be resolved.
QByteArray ResolveHostIPv4(const QByteArray& name);

// The first `max` bytes, each byte below 0x20 or above 'z' as "[XX]"; "..." when cut.
QByteArray CapturePrintable(const QByteArray& data, int max);
// "Capture COM1 20240105.txt", "Capture 10.0.0.5(T23) 20240105-1530.txt" or "Capture 20240105.txt"
// from a port's name and settings and ProgramNow; a device path contributes its last name.
QByteArray CaptureFileName(const QByteArray& portName, const QByteArray& settings, bool withTime);

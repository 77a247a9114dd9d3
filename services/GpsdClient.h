#pragma once
// A GPS through a local gpsd: a client of gpsd's JSON protocol on a TCP socket (by default
// 127.0.0.1:2947). It asks for the reports with ?WATCH, and turns every TPV report that holds a fix
// into an RMC sentence (with its checksum) for the NMEA reader, so a gpsd fix takes the same path
// as a position from an NMEA port: the boxes, the averages, the re-broadcast and the position window.
//
// What gpsd sends is outside input: a line is capped at MaxLineBytes, a report that is not JSON or
// lacks a fix is dropped, and no number read is infinite or NaN.
//
// Threads: main thread only (the socket is a QTcpSocket driven by the event loop).

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>

class QTcpSocket;

inline constexpr char DefaultGpsdAddress[] = "127.0.0.1:2947";
inline constexpr char GpsdWatchCommand[] = "?WATCH={\"enable\":true,\"json\":true};\n";

// One fix as gpsd reported it, and its RMC sentence.
struct TGpsdFix {
    QByteArray Sentence;
    double Latitude = 0, Longitude = 0;   // degrees, north and east positive
    TDateTime Time = 0;                   // UTC
};

// The fix of one gpsd JSON line: Sentence empty unless it is a TPV report with mode 2 or 3, a
// latitude and a longitude. A report without "time" takes UtcNow; one with a time that cannot be
// read gives nothing.
TGpsdFix GpsdLineToFix(const QByteArray& jsonLine);
// The RMC sentence of one gpsd JSON line: empty unless GpsdLineToFix gives a fix. Speed (m/s)
// becomes knots at 1,852 m per nautical mile; a missing speed or track stays an empty field.
QByteArray GpsdLineToRmc(const QByteArray& jsonLine);
// "host:port" split; the default port 2947 when none is given. False for an empty host or a port
// outside 1..65535.
bool ParseGpsdAddress(const QByteArray& address, QByteArray& host, quint16& port);

class TGpsdClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxLineBytes = 65536;
    static constexpr double RetrySeconds = 5;

    explicit TGpsdClient(QObject* parent = nullptr);
    ~TGpsdClient() override;

    // Connects to the address and keeps the connection (a lost one is tried again by Poll).
    // False, with the status text saying why, for an address that cannot be read.
    bool Start(const QByteArray& address);
    void Stop();
    bool Running() const { return running_; }
    bool Connected() const;
    // Reconnects when the connection is lost and RetrySeconds have passed since the last try.
    void Poll(TDateTime now);
    // The fixes received since the last call, oldest first.
    QList<TGpsdFix> TakeFixes();
    // "gpsd: connected to 127.0.0.1:2947", "gpsd: connecting to ...", "gpsd: <error>" or empty.
    QByteArray StatusText() const { return status_; }
    // Lines dropped as too long or as no JSON object.
    int DroppedLines() const { return dropped_; }

signals:
    void SentenceReady();

private:
    void Connect();
    void ReadLines();
    void HandleLine(const QByteArray& line);

    QTcpSocket* socket_ = nullptr;
    QByteArray host_;
    quint16 port_ = 2947;
    bool running_ = false;
    TDateTime lastTry_ = 0;
    QByteArray pending_;
    QList<TGpsdFix> fixes_;
    QByteArray status_;
    int dropped_ = 0;
};

#pragma once
// The booking of a finished link: a fixed-column line in "LogSummary.txt" (in the logs folder) and
// a "Contact Summary" mail to the operator of a server station. Other parts of the program read
// "LogSummary.txt" as written here.
//
// The figures come from the session's contact record; the link window copies them into
// TLinkFigures when the link ends. Thread use: the link window's thread (the main thread).

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

#include "ProgramClock.h"

class TContactLog;
class TMail;
class TSystemsEntry;

inline constexpr char LogSummaryFileName[] = "LogSummary.txt";
inline constexpr char LogSummaryHeader[] =
    ";Date      Time       Station  Mode     Freq      Software  TotalMin  Rx:msg  bytes   min  Tx:msg  bytes   min";
inline constexpr char ConnectReportSection[] = "Connect Report";
// The frequency error of a link the modem did not measure.
inline constexpr int FrequencyErrorUnknown = -1000;

// What the booking needs of one link. Spans are TDateTime spans (days).
struct TLinkFigures
{
    QByteArray RemoteCall;
    QByteArray Direction;  // ">" outgoing, "<" incoming, empty when not set
    QByteArray ConnectMode;
    QByteArray Frequency;  // kHz as text
    QByteArray Protocol;
    QByteArray SoftwareName;
    QByteArray SoftwareVersion;
    TDateTime ConnectedAt = 0;
    TDateTime DisconnectInitiatedAt = 0;
    TDateTime DisconnectedAt = 0;
    double ConnectSpan = 0;
    QByteArray DisconnectStatus;
    double TxTime = 0;
    double RxTime = 0;
    int TxBytes = 0;
    int RxBytes = 0;
    int TxMessages = 0;
    int RxMessages = 0;
    QByteArray Location;
    int FrequencyError = FrequencyErrorUnknown;
    QByteArray SystemName;
    QByteArray LinkKind;  // "HF"
    QByteArray MyCall;
    int Channel = 0;  // the HF server channel; 0 for the terminal
};

// The length of a link from its program-time stamps (a TDateTime span), measured in UTC so that a
// change of the local clock to or from summer time inside the link does not count; never below 0,
// so that a clock set back during the link credits nothing.
double LinkDuration(TDateTime connected, TDateTime ended);

// The figures of a finished link from the session's contact record.
TLinkFigures LinkFiguresFromContact(const TContactLog& c);

// The link's "LogSummary.txt" line; empty unless both the connect and the disconnect time are set.
QByteArray BuildLogSummaryLine(const TLinkFigures& link);

// The lines not yet written to "LogSummary.txt"; they live with the link window.
class TLogSummaryBook
{
public:
    // Adds the link's line and appends every pending line to logsFolder + "LogSummary.txt", which
    // is made with its header line first when it does not exist. Lines that could not be written
    // stay pending for the next link. True when nothing is left pending.
    bool WriteLogSummary(const TLinkFigures& link, const QByteArray& logsFolder);
    const QByteArrayList& Pending() const { return pending_; }

private:
    QByteArrayList pending_;
};

// The "Contact Summary: <call>" mail from the figures.
std::unique_ptr<TMail> BuildContactSummaryMail(const TLinkFigures& link, const QByteArray& sendTo,
                                               const QByteArray& sendFrom);
// For a server system: builds the summary for its "Connect Report" addresses ("Send To" must be
// e-mail addresses only) and hands it to the router as received from system.HF.mycall. False when
// nothing was sent (not a server, addresses missing or not e-mail, or no rule took it). An HF server
// channel n > 0 marks the recipients: "a@b" becomes "a-n@b".
bool SendContactSummary(const TLinkFigures& link, TSystemsEntry& system, int channel = 0);
// The recipients of channel n's report ("a@b" -> "a-n@b"); unchanged for channel 0.
QByteArray ContactReportRecipient(const QByteArray& sendTo, int channel);

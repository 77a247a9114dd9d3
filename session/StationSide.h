#pragma once
// The station side of a connection: when this program answers a call in automatic (BBS) mode it
// greets the caller once: registration check, limited access, the time allowance, the notices
// for discontinued frequencies and callsigns, then the banner (SID, capability line, welcome,
// notices, the caller's traffic and the prompt), after which the station mailbox runs. Also the
// two connect-report mails the server windows send about a caller.
//
// Thread use: that of the engine.

#include <QByteArray>

#include "SessionEngine.h"

class TContactLog;

class TStationSideLayer : public TSessionLayer
{
public:
    bool BannerSent = false;  // per connection
    // Set by the owner (kept across connections): the notices for a caller on a discontinued
    // frequency or calling a discontinued callsign (empty: the built-in text; 0xB6 is a line
    // break), and whether the caller is then disconnected.
    QByteArray DiscontinuedFrequencyNotice;
    bool DiscontinuedFrequencyDisconnect = false;
    QByteArray DiscontinuedCallsignNotice;
    bool DiscontinuedCallsignDisconnect = false;

    void Reset(TSessionEngine&) override { BannerSent = false; }
    void StationSideStart(TSessionEngine& engine) override;
};

// Acts once per connection: BBSMode on, answering side, banner not yet sent, caller not refused.
void StartStationSide(TSessionEngine& engine);
// Sends BuildIdentLine(" SK" CR LF), raises DisconnectRequested, DisconnectStatus = reason.
void SendDisconnectLine(TSessionEngine& engine, const QByteArray& reason);

// The welcome text for the caller, macros expanded and "#sfi#" filled from the solar flux file
// when it is younger than 7 days.
QByteArray BuildWelcomeText(const TContactLog& contact, int channel, const QByteArray& userRoot);
// A time notice: "##.#" -> minutes with one decimal, "###" -> whole minutes, "##0" -> the next
// multiple of ten minutes.
QByteArray ExpandAllowanceNotice(const QByteArray& text, double minutes);

// The connect-report mails (routed "Received"); false when nothing was sent.
bool SendPasswordMismatchReport(const TContactLog& contact, const QByteArray& windowKind);
bool SendLimitedAccessReport(const TContactLog& contact);

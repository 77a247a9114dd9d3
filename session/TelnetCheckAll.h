#pragma once
// The telnet client's "Check All": a plan of steps worked from the top, one connection to every
// station marked "Include" (bringing a satellite or dial-up link up first and down at the end), the
// timed auto-check that starts it every n minutes at a fixed offset, and the rules for the
// auto-check settings. The window (TelnetClientWindow.h) runs the sequence.
//
// Thread use: main thread (the telnet client window).

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

class TIniFile2;
class TSubTimer;

namespace TelnetCheckAllKeys {
inline constexpr char AutoCheck[] = "Auto Check";
inline constexpr char AutoPeriod[] = "Auto Period";
inline constexpr char AutoTime[] = "Auto Time";
inline constexpr char Hours[] = "Hours";  // old: the period was in hours
}  // namespace TelnetCheckAllKeys

// The link names the window treats specially.
inline constexpr char IridiumGoLink[] = "Iridium GO!";
inline constexpr char OptimizerLink[] = "Optimizer";
inline constexpr char NetworkSystemName[] = "Tidewick";

// True without "First connect to" or when the link is not the Iridium GO!; over the GO! only a
// numeric IPv4 host is reachable.
bool TelnetStationReachable(bool dialFirst, const QByteArray& link, const QByteArray& host);
// Any station of any of the systems has "Include" set.
bool AnyIncludedStation(const TIniFile2& ini, const QByteArrayList& systems);
bool IsNumericIPv4Address(const QByteArray& host);

class TTelnetCheckPlan
{
public:
    QByteArrayList Lines;  // "Dial:" link, "Connect:" system "," station, "Disconnect:" link
    QByteArray FirewallList;  // host "-" port "-tcp" items joined by ";" (Iridium GO! plans)

    // dialLink: the link to bring up first (empty without "First connect to"). No systems given:
    // the network system (any case) followed by every other enabled system, or nothing without it.
    // Systems are split at "," or ";". Only included, reachable stations get a step. False (and
    // the plan empty) when no connection step was made.
    bool Build(const TIniFile2& ini, const QByteArrayList& systems, const QByteArrayList& stations,
               const QByteArray& dialLink);
    // Drops lines up to the next "Connect:" line and takes it; false when none is left.
    bool NextStep(QByteArray& system, QByteArray& station);
    // Removes the "Connect:" steps of the system (any case).
    void DropSystem(const QByteArray& system);
    void Clear();
};

// The auto-check boxes and their settings in "Telnet2 Client".
struct TAutoCheckSettings {
    bool Enabled = false;
    QByteArray Period = QByteArrayLiteral("60");  // minutes, as typed
    QByteArray Offset = QByteArrayLiteral("00");  // minutes past the even interval

    // "Hours" set: cleared, and the period (1 when not a number) multiplied by 60.
    void Load(TIniFile2& ini);
    // The three values written, "Hours" removed.
    void Save(TIniFile2& ini) const;
};

enum class TPeriodCheck { Ok, NotNumber, TooShort };
// Leaving the period box with auto-check on: an error for a period that is not a number, a
// warning under 10 minutes; the message to show.
TPeriodCheck CheckAutoPeriod(const QByteArray& period, QByteArray& message);

// With auto-check on: the timer set to the next point of the grid Offset + k * Period minutes and
// the label "Next: hh:mm:ss"; off: the timer cancelled and the label empty. Returns the due time
// (0 when off).
TDateTime ScheduleAutoCheck(TSubTimer& timer, const TAutoCheckSettings& settings, QByteArray& label);

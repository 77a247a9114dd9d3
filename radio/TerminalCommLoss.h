#pragma once
// Two guards of the HF terminal. TTerminalCommLoss notices that the modem no longer answers (no
// reply for a minute, unrecoverable errors on the serial line, the modem's ready signal gone) and
// either re-initialises it (unattended operation) or tells the user and closes the window, leaving
// a diagnostic file behind. TCloseCountdown holds the rules of the close-when-done countdown
// dialog. Main thread only.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

#include "ProgramClock.h"

class TTerminalCore;

inline constexpr int CommLossSilenceSeconds = 60;
inline constexpr char CommLossPanelText[] = "ERROR: Comm's Lost, re-init";
inline constexpr char CommLossCheckBoxText[] = "Stop telling me this, just close!";

class TTerminalCommLoss
{
public:
    explicit TTerminalCommLoss(TTerminalCore& core);
    void Install();  // the core's CheckCommLoss hook

    // The user's answer to the error box: OK (true) closes, Ignore keeps the window; ticked is the
    // check box. Empty: OK, not ticked.
    std::function<bool(const QByteArray& text, bool& ticked)> AskCommLoss;

    bool CommLossIgnored = false;
    void CheckCommLoss();
    // The diagnostic file; its path, empty when it could not be written.
    QByteArray WriteCommLossReport(const QByteArray& title);

private:
    bool Silent() const;
    QByteArray ModelText() const;
    TTerminalCore& core_;
};

// The countdown of "Close when done": closes the terminal 10 s after it was shown.
class TCloseCountdown
{
public:
    TDateTime CloseTime = 0;
    bool Cancelled = false;
    bool CloseNow = false;
    void Start(TDateTime now) { CloseTime = now + 10.0 / 86400; }
    // Run on each tick: a close time further ahead than the countdown means the clock was set
    // back since; the countdown starts again from now instead of lasting the jump.
    void Follow(TDateTime now)
    {
        if (CloseTime - now > 10.0 / 86400)
            Start(now);
    }
    // The label for the seconds left.
    QByteArray LabelText(TDateTime now) const;
    // True when the dialog must close now (the terminal closes too unless cancelled).
    bool Due(TDateTime now) const { return CloseNow || now >= CloseTime; }
};

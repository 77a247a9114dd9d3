#pragma once
// Texts of the HF terminal's status bar. Main thread.

#include <QByteArray>

// Panel 1: the link mode name; for a mode code above 2 the direction (1 ": Send", 2 ": Receive",
// 3 ": Monitor", 4 ": Standby"); then the link phase (2 ": Phasing", 3 ": Traffic", 4 ": Idle",
// 5 ": Request", 6 ": Retry", 8 ": Occupied", 9 ": FreeSig").
QByteArray TerminalLinkStatusText(const QByteArray& modeName, int modeCode, int direction, int phase);

// A meter reading smoothed over about a quarter second: the weight of a new reading grows with the
// time since the last one and is full after 0.25 s (or after Clear).
struct TSmoothedReading {
    double Value = 0;
    double LastUpdate = 0;  // TDateTime; 0 = none yet
    double Update(double reading, double now);
    void Clear() { LastUpdate = 0; }
};

// Panel 2's driver notice: a notice posted at a new time is shown and stamped; once shown for more
// than 10 s it is dropped, and the panel is cleared when it still shows it. Update returns true
// and sets `panel` when the panel changes.
struct TTransientNotice {
    double PostedAt = 0;  // TDateTime of the notice shown or dropped last
    double ShownAt = 0;   // 0: nothing shown
    QByteArray Text;
    bool Update(const QByteArray& text, double postedAt, double now, const QByteArray& current, QByteArray& panel);
};

// Panel 2 draws the lock picture before its text on an encrypted link when the text says "Connected".
bool TerminalPanelShowsLock(bool encryptedLink, const QByteArray& panelText);

// "io=" with the host frame and reply rates, shown when frames arrive at all and either the debug
// level is above 1 or the frame rate is below 30; empty otherwise.
QByteArray TerminalHostRateText(double frameRate, double replyRate, int debugLevel);

// The connected-link speed item: short mode name, "Freq= " with the signed error when known
// (-1000 = unknown), and the speed text; empty without a speed text.
QByteArray TerminalSpeedItem(const QByteArray& shortMode, int frequencyError, const QByteArray& speedText);

// Panel 1's bar: width inside the right half of the panel (a quarter of it when the level is about
// nil) and its colour picked from the panel text.
enum TTerminalBarColour { tbcFace, tbcRed, tbcYellow, tbcLime };
int TerminalSpeedBarWidth(int level, int maxLevel, int halfWidth);
TTerminalBarColour TerminalSpeedBarColour(const QByteArray& panelText);

// "Settings"/"Terminal Font": name "," size, then ",Bold" and/or ",Italic". Read back: the first
// item is the name, the second the size when it is a number (else 0), and "bold" / "italic"
// anywhere in the rest (any case) set the styles.
struct TTerminalFontSetting {
    QByteArray Name;
    int Size = 0;
    bool Bold = false;
    bool Italic = false;
};
TTerminalFontSetting ParseTerminalFont(const QByteArray& text);
QByteArray FormatTerminalFont(const TTerminalFontSetting& font);

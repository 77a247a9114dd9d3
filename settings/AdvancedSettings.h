#pragma once
// The settings of the advanced settings dialog: keyboard mode of the terminal windows, the size
// limits for incoming messages, the header panel, the close-replied-message switch and the two
// time settings. The check boxes show the running values, which the program keeps in its own
// copies; storing updates those copies. Main thread.

#include <QByteArray>

class TIniFile2;

// The running copies the dialog shows and updates.
struct TAdvancedLiveSettings
{
    int LineWidth = 72;
    bool ShowHeaderPanel = true;
    bool ShowLocalTime = false;
    bool UseLocalTime = false;
    bool CloseReplyMessage = true;
};

struct TAdvancedSettings
{
    bool WholeLines = false;
    QByteArray AutoWrap = QByteArrayLiteral("72");
    QByteArray LineWidth = QByteArrayLiteral("72");
    QByteArray DeferLimit = QByteArrayLiteral("0");
    QByteArray RejectLimit = QByteArrayLiteral("0");
    bool ShowHeaderPanel = true;
    bool ShowLocalTime = false;
    bool UseLocalTime = false;
    bool CloseReplyMessage = true;

    void Load(const TIniFile2& ini, const TAdvancedLiveSettings& live);
    // Writes the keys and updates `live`. The time keys are written only when a time box differs
    // from its running value (then *timeChanged is true: the message index must follow). A size
    // limit that is not a number leaves its stored value. False when a write failed.
    bool Store(TIniFile2& ini, TAdvancedLiveSettings& live, bool* timeChanged) const;
};

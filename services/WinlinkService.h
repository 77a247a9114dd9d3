#pragma once
// Winlink service messages: the account options message (or the empty query for the options
// status) and the position request, with the rules of their two small windows (the size-limit
// check, the Winlink path test, the settings of section "WL2K Options"). The windows ask the
// operator through TWinlinkServiceAsk and post through the router as program-made mail.
//
// Threads: main thread (the windows).

#include "SettingsMessages.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <vector>

class TMail;

// User settings, section "WL2K Options" (Wl2kOptionsSection, named with the router's "WL2KOptions"
// action that writes it too).
inline constexpr char Wl2kOptionsOldSection[] = "WL2K Optons";  // an old misspelt section, erased on save
inline constexpr char Wl2kSizeLimitKey[] = "Message Size Limit";
inline constexpr char Wl2kAlternateKey[] = "Alternate Address";
inline constexpr char Wl2kPrefixKey[] = "Callsign Prefix";
inline constexpr char Wl2kSuffixKey[] = "Callsign Suffix";
inline constexpr char Wl2kWhitelistKey[] = "Use Whitelist";
inline constexpr char Wl2kSendViaKey[] = "Send Via";

// What the options window shows and sends.
struct TWl2kOptions {
    QByteArray SizeLimit = QByteArrayLiteral("100");  // kilobytes, as typed
    QByteArray Alternate;
    QByteArray Prefix;
    QByteArray Suffix;
    bool Whitelist = true;
    QByteArray Via = QByteArrayLiteral("WL2K");
};
// From UserIni (defaults "20000", "", "", "", true, "WL2K"; an empty size limit shows "0").
TWl2kOptions LoadWl2kOptions();
// Writes the six settings and erases the old misspelt section.
void SaveWl2kOptions(const TWl2kOptions& options);

// One row of the position request grid.
struct TPositionRequestRow {
    QByteArray Callsigns;  // one or more, separated by ";" or ","
    QByteArray Count;      // optional number of recent reports
};

// The messages, not yet posted. query: the options message without a body.
std::unique_ptr<TMail> BuildWl2kOptionsMessage(const TWl2kOptions& options, bool query);
QByteArrayList PositionRequestBody(const std::vector<TPositionRequestRow>& rows, const QByteArrayList& copyLines);
std::unique_ptr<TMail> BuildPositionRequestMessage(const QByteArray& via, const std::vector<TPositionRequestRow>& rows,
                                                   const QByteArrayList& copyLines);

// --- The windows' rules ---------------------------------------------------------------------------

// The operator's answers. Empty entries answer No / OK (stop).
struct TWinlinkServiceAsk {
    std::function<void(const QByteArray& text)> Error;          // error box, OK
    std::function<bool(const QByteArray& text)> ConfirmYesNo;   // question: true for Yes
    std::function<bool(const QByteArray& text)> WarnOkIgnore;   // warning: true for Ignore
};

enum class TWinlinkSendResult {
    Posted,      // the message was handed to the router and placed (modal result OK)
    PostFailed,  // built but no rule placed it (logged; the window still closes with OK)
    FocusLimit,  // stopped at the size-limit box
    FocusVia,    // stopped at the Via box
};

// "Message size limit (KB) must be a number, no commas or punctuation"
inline constexpr char Wl2kSizeLimitError[] = "Message size limit (KB) must be a number, no commas or punctuation";
QByteArray Wl2kSizeLimitQuestion(const QByteArray& limitText);
// The warning for a Via that is not a Winlink system (options or position request window).
QByteArray NotWinlinkStationText(const QByteArray& via, bool optionsWindow);

// The options window's "Send" (query false) and "Query only" (query true): an empty Via becomes
// "WL2K", the size limit is trimmed (Send checks it), the path is tested, the message posted.
TWinlinkSendResult SendWl2kOptions(TWl2kOptions& options, bool query, const TWinlinkServiceAsk& ask);
// The position request window's "&Send".
TWinlinkSendResult SendPositionRequest(QByteArray& via, const std::vector<TPositionRequestRow>& rows,
                                       const QByteArrayList& copyLines, const TWinlinkServiceAsk& ask);

#pragma once
// Remote configuration by mail: settings messages (a checked block of commands on the user
// settings, with an optional reply), system update messages (a checked system settings file that
// the operator saves and applies) and Winlink options confirmations.
//
// These messages are outside input. A settings block reaches only sections of the user settings
// file, and no setting that names a program to start; a system update names a plain file in the
// per-user root and nothing else, and replaces no file there but a settings file (never a security
// file); retrieved password values never leave the station and no value is written to the debug
// log.
//
// Threads: ProcessSettingsMessage and ProcessWl2kOptionsMessage run wherever the router runs;
// ProcessSystemUpdateMessage on the main thread (it asks the operator through the dialog seam).

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

class TMail;

// --- Keyed check values ----------------------------------------------------------------------

// Lower-case hex MD5 of the lines (each followed by CR LF) and the key of the kind: the user
// settings' [Settings] "Settings Message Key" or "System Update Key" (kept enciphered), else the
// program's own string.
QByteArray SettingsBlockDigest(const QByteArrayList& lines);
QByteArray SystemUpdateDigest(const QByteArrayList& lines);
// Longer than 7 characters: that many leading digits of the digest; otherwise the whole digest.
// Case-sensitive.
bool CheckValueMatches(const QByteArray& checkValue, const QByteArray& digest);

// --- Settings messages -------------------------------------------------------------------------

// True when the body holds a settings block (whatever its check value); the message is changed
// in memory only (the opening line becomes the result text).
bool ProcessSettingsMessage(TMail& message);
// Carries out the commands on UserIni; returns the reply (null when it has no body lines) without
// posting it. The report gets one CR LF-ended line per action. [File Associations], [Dialer]
// "Connection Program", [Settings] "New Mail Filename" and "HTML Converter", [Propagation] "Path",
// the folders of [Folders] and [Copy Attachments] are refused (reported and logged).
std::unique_ptr<TMail> RunSettingsBlock(const QByteArrayList& lines, const QByteArray& from, const QByteArray& to,
                                        QByteArray& report);
// RunSettingsBlock, then the reply is posted through the seam (PostReply).
void ProcessSettingsBlock(const QByteArrayList& lines, const QByteArray& from, const QByteArray& to,
                          QByteArray& report);

// Value sent in a reply in place of a retrieved password (a key naming one, or a local POP user's).
inline constexpr char HiddenSettingValue[] = "<hidden>";

// --- Winlink options ---------------------------------------------------------------------------

inline constexpr char Wl2kOptionsSection[] = "WL2K Options";
// Stores the options in UserIni; nothing unless the first body line contains "options".
void ProcessWl2kOptionsMessage(TMail& message);

// --- System updates ----------------------------------------------------------------------------

// True when the update was saved (and then applied to its system when possible).
bool ProcessSystemUpdateMessage(TMail& message, bool quiet);

// --- Seams ---------------------------------------------------------------------------------------
// Box kinds and buttons use the numbers of the dialog module (foundation/ui/BvDialogs.h).
enum TSettingsBoxKind : int { sbWarning = 0, sbError = 1, sbInformation = 2, sbConfirmation = 3 };
inline constexpr int sbYes = 1 << 0;
inline constexpr int sbNo = 1 << 1;
inline constexpr int sbOK = 1 << 2;

struct TSettingsMessageSeams {
    // Shows a box and returns the button pressed (sbYes...). Empty: logged, questions answered No.
    std::function<int(const QByteArray& text, int kind, int buttons)> MessageBox;
    // Posts a settings reply from the source; true when a rule placed it. Empty: RouteMessage "Post".
    std::function<bool(TMail& reply, const QByteArray& source)> PostReply;
    // The program's name in the boxes.
    QByteArray ProductName = QByteArrayLiteral("Brevant");
};
const TSettingsMessageSeams& SettingsMessageSeams();
void SetSettingsMessageSeams(const TSettingsMessageSeams& seams);

// Puts ProcessSettingsMessage and ProcessWl2kOptionsMessage into the router's seams, keeping the
// others. Start-up, main thread.
void InstallSettingsMessages();

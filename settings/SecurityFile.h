#pragma once
// The station's security file "bvsf" in the common root: name=value lines ("Login Required",
// "Login Password", "Admin Password", "File Encoding", "File Password"), stored as one text
// enciphered with the default file pass phrase and Base64-coded. Start-up and the security editor
// read it through ReadSecurityText, so both decode it the same way. Nothing here logs the text.
// Any thread.

#include <QByteArray>

class TThreadStringList;

inline constexpr char SecurityFileBaseName[] = "bvsf";

// CommonRootPath + "bvsf".
QByteArray SecurityFilePath();

enum class TSecurityRead {
    Missing,      // no file: text empty
    Read,         // text decoded (empty when the file holds the coding of an empty text)
    Undecodable,  // the file exists but does not decode to settings text (or cannot be read)
};
TSecurityRead ReadSecurityText(const QByteArray& file, QByteArray& text);
// Enciphers the text and writes the file (plain, never as an encrypted twin). False on failure.
bool WriteSecurityText(const QByteArray& file, const QByteArray& text);

// Replaces the program's security settings with the text, keeping the run-time marks "Login OK"
// and "Admin Login OK" where they were "1" and dropping any "Password" entry.
void ApplySecurityText(TThreadStringList& settings, const QByteArray& text);

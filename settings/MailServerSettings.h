#pragma once
// The [Mail Server] settings of the local SMTP and POP3 servers as the settings dialog edits them,
// and the local POP users (section "Local POP Users", name=password, read by the mail server
// window). Main thread.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

struct TMailServerSettings
{
    bool PopEnabled = true;
    QByteArray PopPort = QByteArrayLiteral("110");
    bool PopLocalOnly = true;
    bool PopCreateLocal = true;
    bool CopyIncoming = true;
    bool CopyOutgoing = false;
    bool SmtpEnabled = true;
    QByteArray SmtpPort = QByteArrayLiteral("25");  // one port or a comma list ("25,2525")
    bool SmtpLocalOnly = true;
    bool SmtpRequireLogon = true;
    bool SmtpRelayEnabled = true;
    bool PreserveSmtpFrom = false;
    bool ShowHints = true;
    // name=password lines, every one of the section, in file order.
    QByteArrayList LocalPopUsers;

    // Defaults hang on whether the station is a server (ServerMode).
    void Load(const TIniFile2& ini, bool serverMode);
    // Without a server the two local-only switches are stored on. The users section is rewritten
    // from LocalPopUsers, dropping lines without a name. False when a write failed.
    bool Store(TIniFile2& ini, bool serverMode) const;
};

// A port text: one number 1-65535, or (commaList) several such numbers separated by ",".
bool IsValidPortText(const QByteArray& text, bool commaList);

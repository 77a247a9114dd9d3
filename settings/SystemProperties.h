#pragma once
// The settings the system properties dialog edits, as one value: loaded from a system's entry, its
// settings file ([Gateway], [Short footer domains]) and its user and exclude lists, and saved back.
// Saving renames the settings file with the system ("System.<old>.ini" -> "System.<new>.ini"),
// refuses a name that would lead outside the data root, writes the gateway booleans whose default
// can be true as false when they are off, and reports the files it could not write.
//
// Main thread.

#include <QByteArray>
#include <QByteArrayList>

class TSystemsEntry;

struct TSystemProperties
{
    QByteArray Name;
    QByteArray Callsign, Prefix, Suffix;
    QByteArray Answerback, Selcall, Password;
    bool MustCheck = false, AutoRegister = false;
    bool Pactor[4] = {false, false, false, false};
    bool Packet = false, Clover = false, GTor = false, Amtor = false, Sitor = false, Robust = false;
    bool CWID = false;
    QByteArray ScanList;
    bool AutoScan = false;
    // [Gateway]
    QByteArray PrimaryDomain, AlternateDomain, LocalAddress;
    QByteArray SmtpAccount, Pop3Account;
    bool RouteIncomingPop3 = false, RouteIncomingSmtp = false;
    bool UseRcptHeader = false;
    QByteArray RcptHeader;
    bool ParseReceived = false, SendInternetBounce = false, SendRadioBounce = false;
    int AttachmentLimit = 0;
    bool AcceptAttachments = false;
    QByteArray AcceptFileTypes;
    bool AddFooter = false;
    QByteArrayList ShortFooterDomains;
    // Lists
    QByteArrayList Users;  // CSV lines
    bool UsersReadOnly = true;
    QByteArrayList Excluded;
    bool Welcome = false;  // "Welcome.<name>.txt" exists (shown only)
};

// defaultAccount: the per-user [Mail Client] "Account 1".
TSystemProperties LoadSystemProperties(TSystemsEntry& entry, const QByteArray& defaultAccount);
// The mode list: "Pactor" when all four Pactor levels are on, else "Pactor1".."Pactor4" each, then
// the other modes, joined by ",".
QByteArray SystemModesText(const TSystemProperties& p);
// The prefix and suffix around the callsign in an ID string, without "/".
void SplitIdString(const QByteArray& idString, const QByteArray& callsign, QByteArray& prefix, QByteArray& suffix);
QByteArray JoinIdString(const QByteArray& prefix, const QByteArray& callsign, const QByteArray& suffix);
// Renames the system's files with it: the settings file within its folder ("System.<old>.ini" ->
// "System.<new>.ini"; "Client." and "Server." likewise), then in the per-user root its security
// file, default-named user list, exclude list, welcome text and limits file, each when it is there
// and the new name is free. Does not set the entry's name. Adds the error texts; false (nothing
// renamed) when the settings file cannot be renamed.
bool RenameSystemFiles(TSystemsEntry& entry, const QByteArray& newName, QByteArrayList& errors);
// Saves into the entry and its files; the error texts (empty when all went well).
QByteArrayList SaveSystemProperties(TSystemsEntry& entry, const TSystemProperties& p, const QByteArray& defaultAccount);

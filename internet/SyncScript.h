#pragma once
// The sync client's script: one step a line ("MessageSync", "GetFiles", "SendMessages",
// "SendConfirmation", "PullMessages", "Repeat"; ";" starts a comment), and the steps themselves,
// each run over a logged-in (or connectable) TSyncProtocol:
//   MessageSync      mirrors a server folder of messages into a local message folder
//   GetFiles         downloads the files of a server folder that changed since the last fetch
//   SendMessages     sends the messages posted via "FTP" and files them as sent
//   SendConfirmation tells the host which of its messages were delivered (status "Sent")
// Messages that arrive enter the store through the router (StoreSeams().RouteMessage); a message
// that could not be sent goes back to Posted through the router's "Flag:Posted".
//
// Threads: the steps run on the sync client thread that owns the protocol; message files are
// claimed (MailClaims.h) while a step works on them.

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

class TSyncProtocol;

// --- Script lines -------------------------------------------------------------------------------

enum class TSyncStepKind { MessageSync, GetFiles, SendMessages, SendConfirmation, PullMessages, Repeat, Other };

struct TSyncScriptLine {
    TSyncStepKind Kind = TSyncStepKind::Other;
    QByteArray Keyword;  // up to the first "," or blank
    QByteArray First;    // up to the next ","
    QByteArray Second;   // up to the next ","
};

// False for a blank line and a comment (first character ";"). Keywords match in any case.
bool ParseSyncScriptLine(const QByteArray& line, TSyncScriptLine& parsed);
// A server argument split at its last "/", "\" or ":" into folder (with the separator) and mask;
// an empty mask is "*.*".
void SplitSyncServerPath(const QByteArray& path, QByteArray& folder, QByteArray& mask);
// A local folder argument: empty gives the user root, else ExpandFolderPath.
QByteArray SyncLocalFolder(const QByteArray& argument);
// GetFiles' record of what it fetched: user root + "SyncUIDlist (" + the path with every "/" a
// blank, trimmed + ").txt".
QByteArray SyncRecordFileName(const QByteArray& serverPath);
// A directory line "name=size;date" as the UID the mirror keeps in X-BV-UID: every ";" a "-".
QByteArray SyncUidOfDirectoryLine(const QByteArray& line);
// The size in a UID "name=size-date" (0 when not a number).
qint64 SyncUidSize(const QByteArray& uid);

// Header fields a sent message and a delivery confirmation keep (then the systems' sender and
// delivered header names).
inline constexpr char SyncSendHeaderFields[] =
    "X-Received,Received,To,From,Cc,Bcc,Subject,Date,Message-ID,MIME-Version,Content-Type,"
    "Content-Transfer-Encoding,X-Priority,X-BV-Sender,X-BV-RCPT";
inline constexpr char SyncConfirmHeaderFields[] =
    "X-To,To,From,Cc,Subject,Date,X-Date,X-Via,X-Status,X-MID,Message-ID,MIME-Version,Content-Type,"
    "Content-Transfer-Encoding";

// Every enabled system's [Gateway] "X-Sender Header" values joined by ","; and "X-Delivered"
// followed by each "X-Delivered Header".
void SyncGatewayHeaderNames(QByteArray& senderNames, QByteArray& deliveredNames);
// The named system's [Gateway] "Primary Domain" and callsign (empty for an unknown system).
void SyncSystemIdentity(const QByteArray& systemName, QByteArray& domain, QByteArray& callsign);

// --- Steps --------------------------------------------------------------------------------------

// What the steps share with the thread that runs them.
struct TSyncStepContext {
    TSyncProtocol* Sync = nullptr;
    QByteArray TempFolder;        // "FTPtemp" under the files folder; created when needed
    QByteArray SystemName;        // received messages come from SystemName + ".FTP"
    QByteArray GatewayDomain;     // the sync system's primary domain (From addresses)
    QByteArray Callsign;          // the sync system's callsign (the last From fallback)
    QByteArray SenderHeaders;     // see SyncGatewayHeaderNames
    QByteArray DeliveredHeaders;
    std::function<void(const QByteArray& text)> Status;
    std::function<void(const QByteArray& text)> Error;
    // The run is still alive (the window's watchdog deadline moves on).
    std::function<void()> Renew;
    // Between attempts to copy a fetched file over a locked one (5 attempts).
    int CopyRetryMs = 1000;
};

// The error limit of one run: the script stops when the count passes it.
inline constexpr int SyncMaxRunErrors = 20;

bool SyncMessageSyncStep(TSyncStepContext& context, const QByteArray& serverPath, const QByteArray& localFolder);
bool SyncGetFilesStep(TSyncStepContext& context, const QByteArray& serverPath, const QByteArray& localFolder);
bool SyncSendMessagesStep(TSyncStepContext& context, const QByteArray& serverFolder);
bool SyncSendConfirmationStep(TSyncStepContext& context, const QByteArray& localFolder,
                              const QByteArray& serverFolder);

#pragma once
// Shadow mail: the request service watches the station's Internet mailboxes and mails notices
// listing new messages. Each listed message becomes a header-only placeholder "shdw_<n>.msg" in the
// account's shadow folder (data root + the account's part after its last "." + "/", where the
// router stores them); the operator asks the service, through one pending request message in the
// Outbox, to send, forward or delete a message on the server.
//
// Notices are outside input: an account name must be a plain folder name (no path separators, no
// ".." part, not absolute) and a message number plain digits, so nothing is written or deleted
// outside the account's folder; header lines, preview lines and their count are capped. An entry
// that does not fit is logged and skipped; the notice itself stays (the router keeps it).
//
// Settings: [Shadow Mail] (with a blank) "Server", "Allowed Domains", "Shadow Mail Enabled";
// [ShadowMail] (without) "Confirm", "Delete", "Delete Forward", "Forward Destinations",
// "Default Destination"; [Settings] "Reserved Addresses".
//
// Threads: notices are processed on whatever thread routes them; requests on the main thread.

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <functional>

class TMail;

// Program-wide state (set at start-up; registration sets ShadowMailEnabled).
extern std::atomic<bool> ShadowMailEnabled;
extern std::atomic<bool> ShowNewmailPopup;
extern std::atomic<bool> SaveNewmailMessages;

inline constexpr char ShadowRequestSection[] = "ShadowMail";  // the retrieve settings, no blank
// The request service's mail domain (deployment configuration): the default [Shadow Mail] "Server"
// and "Allowed Domains".
inline constexpr char DefaultShadowServer[] = "loggrove.org";
inline constexpr char DefaultShadowAllowedDomains[] = "loggrove.org";
inline constexpr char ShadowRequestSubject[] = "ShadowMail Request";
inline constexpr char ShadowRequestVia[] = "Tidewick";

// Caps applied to a notice.
inline constexpr int MaxShadowFieldLength = 998;    // From, To, Subject, Date, Message-ID, preview line
inline constexpr int MaxShadowPreviewLines = 100;   // preview lines kept per entry
inline constexpr int MaxShadowAccountLength = 64;
inline constexpr int MaxShadowNumberDigits = 9;

// What the Retrieve Message dialog shows and gives back.
struct TRetrieveChoice {
    bool Forward = false;            // "Another Address:" selected, confirmation box locked
    QByteArrayList Destinations;     // the destination box's items; the first is selected
    QByteArray Destination;          // in: the first item; out: the box's text
    bool Delete = false;             // "After forwarding, delete message(s) from server"
    bool Confirm = true;             // "Show this confirmation box next time"
    bool SaveDefaults = false;       // "Save these settings as defaults"
};

// Hooks to the windows. Each empty one has the default in its comment.
struct TShadowMailSeams {
    // The main window's queue of messages for the operator ("//" is a line break). Empty: nothing.
    std::function<void(const QByteArray& text)> QueueOperatorMessage;
    // The modal Retrieve Message dialog; true for OK. Empty: Cancel.
    std::function<bool(TRetrieveChoice& choice)> ShowRetrieveForm;
};
const TShadowMailSeams& ShadowMailSeams();
void SetShadowMailSeams(const TShadowMailSeams& seams);

// --- Notices and registration ---------------------------------------------------------------

// Turns the notice's entries into placeholders and carries out its "No longer on server" lines;
// three lines are put at the top of its body. False when shadow mail is not enabled.
bool ProcessShadowNotice(TMail& message);
// Loads the file and processes it; false when it cannot be loaded or is not processed.
bool ProcessShadowNoticeFile(const QByteArray& file);
// Checks a notice before processing it from a message window; false with the reason.
bool ValidateShadowNoticeEntries(TMail& message, QByteArray& reason);
// The registration message: its From domain must be in "Allowed Domains" and its Subject begin with
// "Shadow"; then the server is that domain and shadow mail is enabled.
bool RegisterShadowService(TMail& message);

// The shadow folder of an account (with "/"), the one the router stores its placeholders in; empty
// for a name that is not a plain folder name or ends in ".".
QByteArray ShadowAccountFolder(const QByteArray& account);
// True when the folder of every file of the ";"/","-separated list is in ShadowFolders (empty: true).
bool AllInShadowFolders(const QByteArray& files);

// --- Requests -------------------------------------------------------------------------------

// The service's request address: "Shadow@" + [Shadow Mail] "Server".
QByteArray ShadowRequestAddress();
// Retrieve (or forward) the placeholders of the ";"/","-separated file list.
void RequestShadowMailRetrieve(const QByteArray& files, bool forward);
// Asks the server to delete the messages of the files (X-Shadow-ID, else X-PopQ-ID).
void RequestShadowDelete(const QByteArray& files);
// Adds the command ("verb numbers;tail") to the pending request message.
void QueueShadowRequest(const QByteArray& to, const QByteArray& subject, const QByteArray& via,
                        const QByteArray& command);
// "shadow@" + [Shadow Mail] "Server": where the settings message goes.
QByteArray ShadowSettingsAddress();
// Finds the pending Outbox message ("Posted") with this To, Subject and X-Via, or makes a new one,
// lets fill change it, and saves it (or posts the new one). what names it in log lines.
void PostShadowServiceMessage(const QByteArray& to, const QByteArray& subject, const QByteArray& via,
                              const std::function<void(TMail&)>& fill, const QByteArray& what);
// Merges the command into the request body's lines (exposed for tests).
void MergeShadowCommand(QByteArrayList& body, const QByteArray& command);

// Appends "yyyy/mm/dd hh:nn:ss text" to LogsFolder + "Shadow.<account>.log", or "Shadowmail.log"
// without an account.
void ShadowLog(const QByteArray& text, const QByteArray& account);

// Puts the routines into the router's RegisterShadow/ParseShadow seams and the store's
// RequestShadowDelete, keeping the other members. Start-up, main thread.
void InstallShadowMail();

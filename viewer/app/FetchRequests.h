#pragma once
// The addresses the viewer asks the request service's fetch server for ("/ping", "/status?",
// "/fetch?"), the fetch token, the names under which a fetched reply is stored, and the offline
// request mail that the station's import thread turns into an outgoing message.
//
// The server address is the setting [Settings] "Fetch Server": a host (with an optional port), or
// an address that names its scheme ("http://127.0.0.1:8080"). A bare host is asked over https
// first; http is used only when https gets no answer at all (TFetchServer).
//
// Plain functions; any thread.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

// The fixed text that the viewer and the fetch server mix into the status login.
inline constexpr char FetchStatusSalt[] = "q4t8m2vx7kc9w3nb5hzr";
// The file name of the offline request mail in the common root's "Import/" folder; further requests
// made before the station took the first one get "-2", "-3", ... before the extension.
inline constexpr char ViewerRequestFileName[] = "tovimar-request.txt";
inline constexpr char ViewerRequestSubject[] = "Loggrove request";
inline constexpr char ViewerRequestQueryAddress[] = "query@loggrove.org";
// A text reply stored without a request text.
inline constexpr char FetchTempFileName[] = "fetchtemp.txt";
// A reply whose file name has nothing usable left.
inline constexpr char FetchFallbackFileName[] = "fetched.dat";

struct TFetchIdentity {
    QByteArray ClientIndex = "1";
    QByteArray ClientName = "Brevant/Tovimar";
    QByteArray ClientCode = "Kq7Vz3Rw";
    bool NoCompression = false;
};

// The setting's scheme ("http" or "https", lower case), empty when it names none.
QByteArray FetchServerScheme(const QByteArray& server);
// scheme + "://" + host, without a trailing "/"; a server that names its scheme keeps it.
QByteArray FetchServerBase(const QByteArray& server, const QByteArray& scheme);

QByteArray FetchPingUrl(const QByteArray& base);
// base + "/status?" + callsign "&" nonce "&" response (callsign percent-encoded).
QByteArray FetchStatusUrl(const QByteArray& base, const QByteArray& callsign, const QByteArray& nonce,
                          const QByteArray& response);
// The first ten lower-case hex digits of the MD5 digest of line + " " + name + "/" + code.
QByteArray FetchToken(const QByteArray& line, const QByteArray& clientName, const QByteArray& clientCode);
// The catalog window's request for an entry code C: C ";fetch?" C "&" index "=" token of C.
QByteArray CatalogFetchRequestText(const QByteArray& code, const TFetchIdentity& identity);
// base + "/fetch?" + the line percent-encoded + "&" + index "=" + token, "&u" with NoCompression.
QByteArray FetchRequestUrl(const QByteArray& base, const QByteArray& line, const TFetchIdentity& identity);

// The bare name a reply may be stored under: its last path component, without the characters
// / \ : * ? " < > |, control characters and leading or trailing blanks and dots, at most 120
// characters. Empty when nothing usable is left.
QByteArray SafeFetchFileName(const QByteArray& name);
// The name of a text reply: the request text up to the first / \ : * ? " < > | , ; then "-",
// the time as yyyymmddhhnnss and ".txt"; "fetchtemp.txt" without a request text.
QByteArray FetchTextFileName(const QByteArray& requestText, TDateTime now);

// The lines of the offline request mail (CR LF joined by the writer).
QByteArrayList ViewerRequestMail(const QByteArray& callsign, const QByteArray& request, const QByteArray& mailDate);
// Writes the mail into importFolder under the first free request file name (a file that the
// station has not yet taken is never replaced); written under a temporary name and renamed, so the
// import thread never sees half a file. The path written, or empty with the cause in error.
QByteArray WriteViewerRequestFile(const QByteArray& importFolder, const QByteArray& callsign,
                                  const QByteArray& request, QByteArray& error);

// What a finished fetch handed back.
struct TFetchReply {
    QByteArray FileName;  // empty for a text reply
    QByteArray Body;
    QByteArrayList Headers;
};
// Stores a reply in folder (made when missing): a file under its safe name with the header lines
// beside it in name + ".hdr", a text under FetchTextFileName. An existing file is never replaced:
// the name gets "(2)", "(3)", ... The stored path, or empty with the cause in error (also for an
// empty body).
QByteArray StoreFetchReply(const QByteArray& folder, const TFetchReply& reply, const QByteArray& requestText,
                           TDateTime now, QByteArray& error);

// The viewer's online status (status panel 3).
enum TOnlineState : int {
    osOffline = 0,
    osOnline = 1,
    osRegistered = 2,
    osAuthOK = 3,
    osViaBrevant = 4,
};
QByteArray OnlineStateText(int state);

// The status machine of the main window's timer: the ping at start (https first when the setting
// names no scheme, then http), the status login, and what the state allows.
class TOnlineStatus
{
public:
    QByteArray Server;  // [Settings] "Fetch Server"
    TFetchIdentity Identity;
    QByteArray Callsign;
    QByteArray Password;
    bool MainProgramBeside = false;  // the station's executable lies beside the viewer

    int State = osOffline;
    bool WaitingForPing = false;
    bool WaitingForStatus = false;
    TDateTime PingAnswerTime = 0;

    // The address of the first ping; sets the wait.
    QByteArray StartPing();
    // One tick with the fetch thread idle: its last address and HTTP code (0: no answer). The
    // address to queue next (a second ping or the status login), or empty.
    QByteArray Tick(const QByteArray& lastUrl, int replyCode);
    // "Grib Request", "Spot Request": 2, 3 and 4. "Get Data": 1 to 4.
    bool RequestsEnabled() const { return State >= osRegistered; }
    bool GetDataEnabled() const { return State >= osOnline; }
    // 1 to 3: requests go straight to the fetch server.
    bool DirectFetch() const { return State >= osOnline && State <= osAuthOK; }
    QByteArray Base() const { return FetchServerBase(Server, scheme_); }
    QByteArray RequestUrl(const QByteArray& line) const { return FetchRequestUrl(Base(), line, Identity); }

private:
    QByteArray scheme_ = "https";
    bool fallbackTried_ = false;
};

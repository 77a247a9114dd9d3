#pragma once
// The router: the one door into the message store. Every message received, sent, failed, posted
// or flagged is handed to RouteMessage with a source and an event; the rules of RoutingRules.h are
// walked from the top and the matching rules' actions (RouterActions.h) store, flag, post, move,
// delete or copy the message. The result is the handled flag: true when a rule took the message.
//
// Events: "Received" (built in memory, the rules store it), "Sent", "Sent:Failed: <reason>",
// "Post", "Post:Query" (works out X-Via without storing), "Flag:Sending", "Flag:Posted". The part
// before the first ":" is what rules match; the rest is the event detail.
//
// Every call writes one line to the router log (RoutingLog.h).
//
// Threads: routing runs on the main thread and on the mail, sync, housekeeping and import threads.
// The walk holds no lock: it reads a copy of the rules (CurrentRoutingRules). Windows are told
// through TRouterNotifications, which only posts. The seams below are set at start-up on the main
// thread before worker threads run.

#include <QByteArray>

#include <functional>

class TMail;
struct TRouterCall;

// Results of an evaluation nested this deep (or deeper) are refused.
inline constexpr int MaxRouterDepth = 5;

// Routes the message with a fresh depth; false without a message. A received message that no rule
// stored is kept in the faulty folder (FaultyRouterFolder) so nothing is lost. When a Store could
// not write the message, the walk stops, the result is false and message->StoreFailed is set: the
// caller must then keep the input (refuse it, leave it at the source).
bool RouteMessage(TMail* message, const QByteArray& source, const QByteArray& event);
// Loads the file, routes it and saves the object under its (possibly new) file name. A file that
// cannot be loaded is left as it is (logged) and gives false.
bool RouteMessageFile(const QByteArray& file, const QByteArray& source, const QByteArray& event);
// The evaluation; depth is the caller's counter (incremented on entry, decremented on exit).
// The router's own follow-up messages pass the depth of the action that made them.
bool EvaluateRoutingRules(TMail* message, const QByteArray& source, const QByteArray& event, int& depth);

// Puts RouteMessage and RouteMessageFile into the store's router hooks (StoreSeams.h), keeping the
// other seams. Start-up, main thread.
void InstallRouter();

// A message or received file could not be written to the folder: logged, and the operator is told
// once (TRouterNotifications::StoreFailed) until StoreSucceeded. Any thread.
void ReportStoreFailure(const QByteArray& folder, const QByteArray& error);
void StoreSucceeded();

// Data-root folder name where received messages no rule stored are kept.
inline constexpr char FaultyRouterFolder[] = "Faulty";

// --- Condition tests (exposed for tests) -----------------------------------------------------

// One condition: field, operator, value; capture receives the wildcard capture of the last
// wildcard comparison made.
bool EvaluateRoutingCondition(TMail& message, const QByteArray& field, const QByteArray& op,
                              const QByteArray& value, QByteArray& capture);
// A rule's whole condition field, combined by the connectors; true when empty.
bool EvaluateRoutingConditions(TMail& message, const QByteArray& conditions, QByteArray& capture);

// --- Window notifications ----------------------------------------------------------------------

// What the router tells the windows; posted, never waited for. The main window implements it.
class TRouterNotifications
{
public:
    virtual ~TRouterNotifications() = default;
    // The main window: a message was stored with the status New (WM_USER + 17).
    virtual void NewMailMessage() {}
    // The sync client window, when open: send now (WM_USER + 4).
    virtual void SyncClientSendNow() {}
    // Messages cannot be stored (disk full, folder not writable): told once until a store works again.
    virtual void StoreFailed(const QByteArray& text) { (void)text; }
};
TRouterNotifications* RouterNotifications();  // null until set: nothing is told
void SetRouterNotifications(TRouterNotifications* notifications);

// --- Seams to the processors of later units -----------------------------------------------------
// Each empty entry has the default given in its comment.
struct TRouterSeams {
    // Gateway forwarding by recipient. Empty: the received message is stored in the Inbox as a
    // local message with the status New (StoreAsLocalMessage).
    std::function<void(TMail& message, TRouterCall& call)> Xforward;
    // Settings-message processor; false when the message holds no settings block. Empty: false.
    std::function<bool(TMail& message, const QByteArray& source)> ProcessSettingsMessage;
    // Catalog updates: the test and the queue. Empty: not a catalog update.
    std::function<bool(TMail& message, QByteArray& reason)> IsCatalogUpdateMessage;
    std::function<void(TMail& message)> QueueCatalogUpdate;
    // Winlink options confirmation, shadow-service registration, shadow-mail notice. Empty: nothing.
    std::function<void(TMail& message)> Wl2kOptions;
    std::function<void(TMail& message)> RegisterShadow;
    // ParseShadow: false when the message held no notice lines (no entry, no delete line).
    std::function<bool(TMail& message, const QByteArray& source)> ParseShadow;
    // The system a callsign belongs to (its name and domain). Empty: none found.
    std::function<bool(const QByteArray& callsign, QByteArray& domain, QByteArray& system)> FindSystemOfUser;
};
const TRouterSeams& RouterSeams();
void SetRouterSeams(const TRouterSeams& seams);

class ScopedRouterSeams
{
public:
    explicit ScopedRouterSeams(const TRouterSeams& seams);
    ~ScopedRouterSeams();
    ScopedRouterSeams(const ScopedRouterSeams&) = delete;
    ScopedRouterSeams& operator=(const ScopedRouterSeams&) = delete;

private:
    TRouterSeams saved_;
};

#pragma once
// The router's rules: one ordered list made of the built-in leading rules, the operator's rules
// from "Routing.txt" in the per-user data folder, and the built-in catch-all rules. The program
// never writes the file; LoadRoutingList re-reads it whenever it changed.
//
// Rule line: events;sources;conditions;actions;comment. Fields are split at ";" from the left and
// trimmed (TrimBlanks); what follows the fourth ";" is a comment and is dropped. Items inside a
// field are separated by ",". A line whose first character is ";" is a comment; blank lines are
// ignored. A line that is not a rule (see RoutingLineProblem) is logged with its line number and
// skipped; the other lines load.
//
// Threads: routing runs on the main thread and on worker threads. RouterLock guards the clearing and
// refilling of RoutingList. An evaluation holds the rules of the last build through
// SharedRoutingRules, so a reload in another thread never frees what it reads.

#include "RunState.h"  // ServerMode chooses the built-in rules
#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QRecursiveMutex>

#include <atomic>
#include <memory>
#include <vector>


inline constexpr char RoutingFileName[] = "Routing.txt";

// One condition item: field/operator/value/connector, each trimmed; the connector combines the
// next condition with the result so far.
struct TRoutingCondition {
    QByteArray Field;
    QByteArray Operator;
    QByteArray Value;
    QByteArray Connector;
};

// One action item: the name before its first "/" (trimmed) and the rest as the argument.
struct TRoutingAction {
    QByteArray Name;
    QByteArray Argument;
};

// One rule.
class TRoutingEntry
{
public:
    QByteArray Event;       // comma list of event names and the flags "continue", "restart"
    QByteArray Source;      // comma list of source prefixes; empty: any source
    QByteArray Conditions;  // comma list of conditions; empty: always true
    QByteArray Actions;     // comma list of actions

    // Whether an item of Event equals the word, whole and in any case (items are not trimmed:
    // "received, continue" does not carry the flag "continue").
    bool HasEventItem(const QByteArray& word) const;
    bool Continues() const;  // "continue" is an item of Event
    bool Restarts() const;   // "restart" is an item of Event
    // The items of Source, trimmed.
    QByteArrayList SourceItems() const;
    QList<TRoutingCondition> ConditionItems() const;
    // The actions as written; the router replaces "*" by its wildcard capture first and parses
    // that text with ParseRoutingActions.
    QList<TRoutingAction> ActionItems() const;
};

QList<TRoutingCondition> ParseRoutingConditions(const QByteArray& conditions);
QList<TRoutingAction> ParseRoutingActions(const QByteArray& actions);

// The first four ";" fields of a rule line; missing fields are empty.
TRoutingEntry ParseRoutingLine(const QByteArray& line);
// Why a line is no rule, or empty when it is one: fewer than four fields, no event, no action,
// an action name the router does not know (an empty action item is passed over), an empty source
// item, or a condition item without field, operator and value.
QByteArray RoutingLineProblem(const QByteArray& line);
// An action name of RunRouterAction (any case), or one with a "*" that the capture fills in.
bool IsKnownRoutingAction(const QByteArray& name);
// The event items of a rule that are neither an event the router is called with (Received,
// Sent, Post, Flag, Store) nor a flag (continue, restart), as written (" continue" included):
// such an item never matches. The rule still loads; the loader logs them.
QByteArrayList UnknownRoutingEventItems(const QByteArray& event);
// What a rule that loads does otherwise than it may seem to: event items that never match, and
// Store or Move arguments whose folder is cut at a "/" (subfolders are written with "\").
QByteArrayList RoutingLineWarnings(const QByteArray& line);

// An ordered list that owns its entries.
class TRoutingList
{
public:
    TRoutingList() = default;
    TRoutingList(const TRoutingList&) = delete;
    TRoutingList& operator=(const TRoutingList&) = delete;

    // Appends a new empty entry and returns it.
    TRoutingEntry* Add();
    TRoutingEntry* Item(int index) const;  // null outside the list
    int Count() const { return int(entries_.size()); }
    void Clear() { entries_.clear(); }

private:
    std::vector<std::unique_ptr<TRoutingEntry>> entries_;
};

// The program's rule list: null until the first LoadRoutingList. Read and change it only inside
// RouterLock.
extern std::unique_ptr<TRoutingList> RoutingList;
extern QRecursiveMutex RouterLock;
// Last-write time of "Routing.txt" at the last good read (0 at program start).
extern std::atomic<TDateTime> RoutingFileTime;

// The sender addresses in the conditions of the built-in client rules (user settings [Router];
// an empty setting gives the default).
struct TRouterSenders {
    QByteArray WinlinkService;      // "Winlink Service Sender"
    QByteArray RegistrationReply;   // "Registration Reply Sender": a local part and "@"
    QByteArray ShadowReply;         // "Shadow Reply Sender": a local part and "@"
};
TRouterSenders RouterSenders();

// The built-in rule lines of a mode, with their comments.
QByteArrayList LeadingRoutingRules(bool serverMode);
QByteArrayList TrailingRoutingRules(bool serverMode);

// Brings RoutingList up to date with "Routing.txt" (UserRootPath) and the built-in rules of the
// current ServerMode. Does nothing while the file and the mode are unchanged since the last build.
// A file that cannot be read leaves the list as it is (or the built-in rules when there is none)
// and is tried again at the next call.
void LoadRoutingList();
// LoadRoutingList, then a copy of the rules taken inside RouterLock.
std::vector<TRoutingEntry> CurrentRoutingRules();
// LoadRoutingList, then the rules as the last build made them (what an evaluation walks): shared,
// never changed, replaced by the next build. Null before any build.
std::shared_ptr<const std::vector<TRoutingEntry>> SharedRoutingRules();
// Frees RoutingList and forgets the file's time (program end, tests).
void ResetRoutingList();

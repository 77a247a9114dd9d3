#pragma once
// The router's actions: what a matching rule does with a message (Router.h walks the rules).
// Each action takes the message, the routing call's state and the action's argument (the text
// after the action name's first "/"). Actions do nothing without a message.
//
// Outside input: a received message's headers never choose a path outside the store. A folder
// argument made from a rule's wildcard capture, a folder named after a source's account part and
// the file named by X-In-Reply-To must stay inside the data root; when they do not, the action
// notes it and keeps the message in the store's own folder.
//
// Threads: any thread that routes; an action keeps no state between calls.

#include <QByteArray>

class TMail;
struct TRoutingAction;

// The state one routing call shares with its actions.
struct TRouterCall {
    QByteArray Source;
    QByteArray Event;
    int& Depth;             // the evaluation's depth counter
    QByteArray& LogText;    // the call's router-log text
    bool Handled = false;
    // The action's argument came (in part) from a wildcard capture, so from the message.
    bool ArgumentFromMessage = false;
    // A Store could not write its file: the walk stops and the call reports failure.
    bool StoreFailed = false;
    // An action took the message away on purpose (deleted, forwarded, handed on).
    bool Disposed = false;
};

// The event key (before the first ":", trimmed) and the event detail (after it, trimmed).
QByteArray RouterEventKey(const QByteArray& event);
QByteArray RouterEventDetail(const QByteArray& event);

// Carries out one action; an unknown name does nothing.
void RunRouterAction(const TRoutingAction& action, TMail* message, TRouterCall& call);

void StoreAction(TMail& message, TRouterCall& call, const QByteArray& argument);
// Store with a folder path given by the router itself (not split at "/").
void StoreInFolder(TMail& message, TRouterCall& call, const QByteArray& folderName);
void FlagAction(TMail& message, TRouterCall& call, const QByteArray& argument);
void PostAction(TMail& message, TRouterCall& call, const QByteArray& argument);
void MoveAction(TMail& message, TRouterCall& call, const QByteArray& argument);
void DeleteAction(TMail& message, TRouterCall& call);
// original: ForwardOrig (the first copy keeps X-MID; the message's file is deleted afterwards).
// The number of copies made.
int ForwardCopyAction(TMail& message, TRouterCall& call, const QByteArray& argument, bool original);
void LocalForwardAction(TMail& message, TRouterCall& call);
// Store into the folder, then Flag with the status; a message not stored yet is written once.
void StoreFlagged(TMail& message, TRouterCall& call, const QByteArray& folderName, const QByteArray& flag);
// The received message stored in the Inbox as a local message flagged New (the gateway's own
// fall-back, and the Xforward default).
void StoreAsLocalMessage(TMail& message, TRouterCall& call);

// A folder name that cannot lead outside the data root: not absolute, no drive, no ".." part.
bool IsStoreRelativeFolderName(const QByteArray& name);
// The part of a dotted source ("Shadow.<account>", "PopQ.<account>") after its last ".", trimmed;
// empty for an undotted source. Store keeps such a source's messages in the folder of that name.
QByteArray SourceAccountPart(const QByteArray& source);
// The request service's query address: user setting [Setup] "Query Address" (default "query@").
QByteArray RequestQueryAddress();

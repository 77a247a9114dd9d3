#pragma once
// One running copy per program and user, and the requests programs send each other.
//
// A program is known by its key: a short hash of its full executable path (so a copy started from
// another path is another program). The copy that holds the lock file <runtime>/<key>.lock serves
// the local socket <runtime>/<key>.sock, where <runtime> is the user's runtime folder (owner only;
// when there is none, "brevant" in the user's cache folder, never the shared temporary folder) and
// the socket itself is owner only. A lock or socket left by a copy that died is taken over by
// the next start.
//
// Requests are single lines answered with "ok": "raise" (come to the front), "close" (close the
// program), "open <file>" and "ping". The handlers run on the thread that took the instance (the
// main thread), from its event loop. Main thread only.

#include <QByteArray>

#include <functional>

enum class TInstanceRequest { Ping, Raise, Close, OpenFile };

struct TInstanceHandlers {
    std::function<void()> raise;
    std::function<void()> close;
    std::function<void(const QByteArray& file)> openFile;
};

// "brevant-" followed by 16 hex digits of a hash of the canonical executable path.
QByteArray InstanceKey(const QByteArray& exePath);
QByteArray InstanceSocketPath(const QByteArray& exePath);
QByteArray InstanceLockPath(const QByteArray& exePath);

// The station: true when a copy from the same executable path (empty: the running one) already
// runs; that copy has been asked to come to the front and this one should end. Otherwise this copy
// now holds the instance for the rest of the run and serves requests with the handlers.
bool CheckPreviousInstance(const TInstanceHandlers& handlers, const QByteArray& exePath = QByteArray());
// The viewer: serves the socket for exePath when no other live copy does; true when it now does.
// A second copy never takes over or removes the first one's socket.
bool PublishWindowHandle(const QByteArray& exePath, const TInstanceHandlers& handlers);
// Gives up the instance (socket and lock); also done when the application object ends.
void ReleaseInstance();

// True when a copy of that program answers on its socket.
bool FindRegisteredWindow(const QByteArray& exePath);
// Sends one request; true when the running copy answered it.
bool SendInstanceRequest(const QByteArray& exePath, TInstanceRequest request, const QByteArray& file = QByteArray());
// Asks a running copy to come to the front, else starts the program (no parameters, its own folder).
bool ActivateOrStartProgram(const QByteArray& exePath);

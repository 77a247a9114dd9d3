#pragma once
// The catalog tree builder: one background thread that rewrites UserRootPath + "CatTree.txt" from
// the catalog files whenever asked (CatalogFiles.h), and the event CatalogTreeChanged, set each
// time the file was rewritten, that the catalog browser watches.
//
// Threads: RebuildCatalogTree and StopCatalogTreeThread are called on the main thread (the
// bulletin-list writer and the catalog migration may call RebuildCatalogTree from a session
// thread); the builder touches only files and reaches the window only through the status slots.
// The thread is made on the first request and lives until StopCatalogTreeThread.

#include <QByteArray>

#include <functional>

class TEvent;

// Set (manual reset) each time "CatTree.txt" has been rewritten; the browser resets it.
TEvent& CatalogTreeChanged();

// Asks for a rebuild. Nothing happens under the "nothreads" switch. A request while one is
// pending is served by it; a request while one runs makes one more run follow it (the files it
// read may be older than the change). With wait, returns when no rebuild is pending or running
// (or the thread has ended).
void RebuildCatalogTree(bool wait);
// Whether a rebuild is pending or running.
bool CatalogTreeBusy();
// Stops the thread: true when it ended within 10 seconds (or there was none). The main window
// logs "Timeout stopping CatTreeThread from Main" otherwise.
bool StopCatalogTreeThread();

// Test hook: called on the builder thread at the start of each attempt.
void SetCatalogTreeAttemptHook(std::function<void()> hook);

#pragma once
// OpenMailFiles: the process-wide list of message files claimed by threads, so that a second
// thread's TMail::Load of a file waits until the first lets go. Each line is the file path, "=" and
// the claiming thread's tag ("$" and the kernel thread id as 8 upper-case hexadecimal digits).
// Paths compare without regard to ASCII case. A claim names a thread, not an object: two objects
// of one thread on one file share the single line. Release operations remove only the calling
// thread's own line. The claim is advisory: saving, deleting and moving files do not consult it.
//
// Thread use: any thread; every read and change of the list happens under its one (re-entrant) lock.

#include <QByteArray>
#include <QByteArrayList>

class TStringList;
class TThreadStringList;

// The claim list itself (made on first use, lives for the whole run).
TThreadStringList& OpenMailFiles();

// "$" + the calling thread's kernel id as 8 upper-case hexadecimal digits.
QByteArray MailThreadTag();

// Enters a line for the file with this thread's tag; false when the name is empty or any thread
// (this one included) already holds the file.
bool ClaimMailFile(const QByteArray& file);
// Removes the calling thread's line for the file when present.
void ReleaseMailFile(const QByteArray& file);
void ReleaseMailFiles(const QByteArrayList& names);
// Removes every line of the calling thread (server threads call it when they end).
void ReleaseThreadMailFiles();

// Work on the inner list of a locked OpenMailFiles (callers hold the lock).
namespace MailClaims {
// The tag of the thread holding the file; empty when nobody does.
QByteArray HolderOf(const TStringList& claims, const QByteArray& file);
// Adds a line for the file with the tag unless some thread holds it; true when added.
bool ClaimIfFree(TStringList& claims, const QByteArray& file, const QByteArray& tag);
// Removes the line "file=tag" when present.
void RemoveClaim(TStringList& claims, const QByteArray& file, const QByteArray& tag);
} // namespace MailClaims

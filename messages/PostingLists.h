#pragma once
// The posting list: by which path a message from a given source to a given destination leaves
// the station. Lines "key=target(comment)" kept in the user settings section [Forwarding List]:
// the key is "source,destination" or "destination" alone (any source), compared without regard
// to case; the target is a posting path ("To" stands for the destination's own callsign, "?" or
// empty for no posting); the comment in parentheses is for the operator.
//
// Also here: the collection of posted messages for a link (by their X-Via, the posting path).
//
// Threads: ForwardingList is a thread-safe list; lookups and changes may come from any thread.

#include <QByteArray>
#include <QByteArrayList>

class TThreadStringList;

inline constexpr char ForwardingListSection[] = "Forwarding List";
inline constexpr char OldForwardingSection[] = "Forwarding";

// The posting list (lives for the whole run).
extern TThreadStringList ForwardingList;

// The target for a source key (a dotted name) and a destination: "?" when nothing matched; for a
// matched "To", the destination's local part when it is a radio address, else empty. With
// LogRouting on, the lookup is traced to "Posting.log".
QByteArray LookupPostingList(const QByteArray& sourceKey, const QByteArray& destination);

// Sets "source,destination" (just the destination when the source is empty) to the target and
// the comment, put in parentheses unless it begins with "(". Marks the list modified.
void AddPostingEntry(const QByteArray& source, const QByteArray& destination, const QByteArray& target,
                     const QByteArray& comment);
// Deletes the line of the key "source,destination"; true when there was one.
bool RemovePostingEntry(const QByteArray& source, const QByteArray& destination);

// Start-up, when ForwardingList is empty: seeds it, or converts the old [Forwarding] section.
// True when some converted lines are marked for the operator to check.
bool ConvertOldForwardingList();
// Start-up: adds the default entries of the current mode that the lookups do not settle yet, and
// writes [Forwarding List] back when the list changed.
void AddPostingListDefaults();

// Start-up in one call: fills ForwardingList from [Forwarding List], converts the old list when it
// is empty, adds the defaults and saves when changed. Returns ConvertOldForwardingList's result
// (false when it did not run).
bool LoadPostingList();
// Rewrites [Forwarding List] from ForwardingList when it is modified, and clears the flag.
// False when the write failed.
bool SavePostingList();

// Finds the messages posted to a link. For each item of `items` (split at ";" and ","; one pass
// when it is empty) the channel name is the non-empty ones of first, second and the item joined
// with "."; the folder's message list (or, without a folder, OutBoxFolder, TransitFolder and
// ExternalFolder when it exists) gives the entries posted to that channel. A file found for two
// channels counts once. With a result list (which is filled, not cleared): files that no longer
// exist or are claimed already are dropped, the rest are claimed for the calling thread. sort:
// priority digit (column 11, default 3) high first, then date (column 7) ascending. mark: each
// message's list status becomes "Sending". Returns the count.
int CollectPostedMessages(const QByteArray& first, const QByteArray& second, const QByteArray& items,
                          const QByteArray& folder, bool sort, bool mark, QByteArrayList* result);
// Whether a peer's name stands as one item there: it holds no item separator ("," or ";") and no
// "." (which would add channel parts), and is no link's or service's name (IsChannelName, "PSK",
// "POP3"), so it cannot name the messages of other stations or links.
bool IsOnePostingItem(const QByteArray& name);

#pragma once
// The routed-copy list (RoutedUidList): the duplicate keys of the copies the gateway forwarding has
// made (target ":" Message-ID ":" body length), each with the time it was first seen, so the same
// message is not forwarded twice to the same recipients. Kept across restarts in
// UserRootPath + "BV-UID.txt" as "key=yyyy/mm/dd hh:nn:ss" lines (stored-file writer, encrypted
// when file encryption is on). Keys older than 14 days are pruned when the list is saved.
//
// Thread use: every routing thread and the housekeeping thread; all access is inside RoutedUidLock.

#include <QByteArray>
#include <QByteArrayList>

class QMutex;

inline constexpr char RoutedUidFileName[] = "BV-UID.txt";
inline constexpr int RoutedUidKeepDays = 14;

QMutex& RoutedUidLock();

// True when the key (every "=" removed) is in the list; otherwise it is added with the current
// program time, the list is marked changed and the result is false. An empty key gives false.
bool IsDuplicateRouting(const QByteArray& key);
// Takes a key out again (every "=" removed): the copy it was added for could not be stored, so the
// same message arriving again is to be forwarded.
void ForgetRoutedKey(const QByteArray& key);

// Start-up: the list from UserRootPath + "BV-UID.txt" (empty when missing); not marked changed.
void LoadRoutedUidList();
// Housekeeping: when changed, prunes lines older than 14 days and writes the file; the changed
// flag is cleared when the write succeeds. False when a write failed.
bool SaveRoutedUidList();
// Program end: the file is written when the list holds lines and deleted when it is empty.
bool WriteRoutedUidListAtExit();

// For tests and the housekeeping display: a copy of the lines, the changed flag, and a reset.
QByteArrayList RoutedUidListLines();
bool RoutedUidListChanged();
void ClearRoutedUidList();

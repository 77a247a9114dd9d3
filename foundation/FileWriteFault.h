#pragma once
// Test hook of the file writer (FileIO.cpp): from the call on, every write, replacement or append of
// a file under the folder fails with the errno given (ENOSPC: a full disk, EROFS: a read-only one),
// as the real file system would. Error 0 lifts the fault. Any thread.

#include <QByteArray>

void SetFileWriteFault(const QByteArray& folder, int error);

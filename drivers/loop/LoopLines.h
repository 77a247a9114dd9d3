#pragma once
// The line protocol of the local loop and D-Star drivers, and the shared loop file that copies of
// the program on one computer (or on a shared folder) exchange these lines through.
//
// A line is: command letter, blank, addressee call, " de ", sender call; a data line adds ": " and
// the data in base64. Letters: C connect request, c connect accepted, D data, d data received,
// X disconnect request, x disconnect accepted.
//
// The loop file holds one line a row, each after the sending time "yyyy/mm/dd hh:nn:ss" and a
// blank, ended by CR LF. Every access takes an exclusive lock on a lock file beside it (flock, so a
// copy that dies releases it); several TLoopFile objects on one file, in one process or several,
// exclude each other. Any thread may use its own TLoopFile object.

#include "ProgramClock.h"

#include <QByteArray>

// One received line taken apart. Letter is 0 for an empty line.
struct TLoopLine {
    char Letter = 0;
    QByteArray Addressee;
    QByteArray Sender;
    QByteArray Data;  // decoded; empty when the line has none
};

// "C B de A"; with data: "D B de A: <base64>".
QByteArray MakeLoopLine(char letter, const QByteArray& addressee, const QByteArray& sender);
QByteArray MakeLoopDataLine(const QByteArray& addressee, const QByteArray& sender, const QByteArray& data);
// Splits at the first ":" (the rest, trimmed, is base64, decoded up to the first byte outside the
// alphabet); before it the first word's first byte is the letter, the second word the addressee,
// the third is skipped and the trimmed rest is the sender.
TLoopLine ParseLoopLine(const QByteArray& line);

class TLoopFile
{
public:
    explicit TLoopFile(const QByteArray& fileName = QByteArray());

    QByteArray FileName() const { return fileName_; }
    void SetFileName(const QByteArray& fileName);
    // The lock file: the loop file's name + ".lock".
    QByteArray LockFileName() const { return fileName_ + ".lock"; }

    // Appends stamp + " " + line + CR LF under the lock. False when the lock was not had within
    // lockWaitMs or the file could not be written (logged).
    bool AppendLine(const QByteArray& line, TDateTime now, int lockWaitMs);
    // Under the lock: deletes every line older than maxAge (a span) up to the first one addressed to
    // `call` (without regard to case), which is taken out without its stamp into `line`. Lines for
    // other calls stay. The file is rewritten only when a line was deleted. False when the lock was
    // not had or the file could not be read or written; true otherwise (line empty when none came).
    bool TakeLine(const QByteArray& call, TDateTime now, TDateTime maxAge, int lockWaitMs, QByteArray& line);

private:
    // An open descriptor of the lock file holding the lock, or -1.
    int Lock(int waitMs);
    static void Unlock(int fd);

    QByteArray fileName_;
};

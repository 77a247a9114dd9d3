/*
 * Keeps track of which thread holds which message file, as "path=tag" lines in one shared list.
 * The functions outside the MailClaims namespace take the list's lock and supply the calling
 * thread's tag; those inside it take no lock and work on the list they are given. Looking for a
 * claim and adding one happen under the same lock, so two threads cannot both find a file free. A
 * tag holds no "=", so the last "=" of a line parts path from tag.
 */
#include "MailClaims.h"

#include "NumberText.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <unistd.h>

namespace {

// Equal without regard to ASCII case, compared from the end: paths in one folder differ there.
bool SameTextFromEnd(const char* a, const char* b, qsizetype size)
{
    for (qsizetype i = size - 1; i >= 0; --i)
        if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Whether the claim line names the file: the path before the line's last "=" (a path may itself
// hold "="). The texts are compared first: most lines differ there.
bool ClaimNames(const QByteArray& line, const QByteArray& file)
{
    // For the file "in/a" the line "in/a=b=$000004D2" has "=" at index 4 and the same text before
    // it, but a further "=" follows, so the claim belongs to "in/a=b".
    const qsizetype size = file.size();
    return line.size() > size && line.at(size) == '=' &&
           SameTextFromEnd(line.constData(), file.constData(), size) && line.indexOf('=', size + 1) < 0;
}

bool SamePath(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && SameTextFromEnd(a.constData(), b.constData(), a.size());
}

int IndexOfClaim(const TStringList& claims, const QByteArray& file)
{
    for (int i = 0; i < claims.Count(); ++i)
        if (ClaimNames(claims[i], file))
            return i;
    return -1;
}

} // namespace

TThreadStringList& OpenMailFiles()
{
    static TThreadStringList* list = new TThreadStringList;  // outlives every thread's last release
    return *list;
}

QByteArray MailThreadTag()
{
    // Worked out once per thread and then reused: thread 1234 is 0x4D2, which gives "$000004D2".
    thread_local const QByteArray tag = '$' + IntToHexDigits(static_cast<quint32>(gettid()), 8);
    return tag;
}

namespace MailClaims {

QByteArray HolderOf(const TStringList& claims, const QByteArray& file)
{
    const int i = IndexOfClaim(claims, file);
    if (i < 0)
        return QByteArray();
    const QByteArray& line = claims[i];
    return line.mid(line.lastIndexOf('=') + 1);
}

bool ClaimIfFree(TStringList& claims, const QByteArray& file, const QByteArray& tag)
{
    if (file.isEmpty() || IndexOfClaim(claims, file) >= 0)
        return false;
    claims.Add(file + '=' + tag);
    return true;
}

void RemoveClaim(TStringList& claims, const QByteArray& file, const QByteArray& tag)
{
    if (file.isEmpty())
        return;
    const QByteArray line = file + '=' + tag;
    for (int i = 0; i < claims.Count(); ++i) {
        // The tag is part of the compared text, so another thread's claim on the same file does
        // not match and stays.
        if (SamePath(claims[i], line)) {
            claims.Delete(i);
            return;
        }
    }
}

} // namespace MailClaims

bool ClaimMailFile(const QByteArray& file)
{
    TThreadStringListLocker locker(OpenMailFiles());
    return MailClaims::ClaimIfFree(locker.List(), file, MailThreadTag());
}

void ReleaseMailFile(const QByteArray& file)
{
    if (file.isEmpty())
        return;
    TThreadStringListLocker locker(OpenMailFiles());
    MailClaims::RemoveClaim(locker.List(), file, MailThreadTag());
}

void ReleaseMailFiles(const QByteArrayList& names)
{
    if (names.isEmpty())
        return;
    TThreadStringListLocker locker(OpenMailFiles());
    const QByteArray tag = MailThreadTag();
    for (const QByteArray& name : names)
        MailClaims::RemoveClaim(locker.List(), name, tag);
}

void ReleaseThreadMailFiles()
{
    TThreadStringListLocker locker(OpenMailFiles());
    TStringList& claims = locker.List();
    const QByteArray tag = MailThreadTag();
    // Runs backwards so that a deletion shifts only lines already looked at.
    for (int i = claims.Count() - 1; i >= 0; --i) {
        const QByteArray& line = claims[i];
        if (line.mid(line.lastIndexOf('=') + 1) == tag)
            claims.Delete(i);
    }
}

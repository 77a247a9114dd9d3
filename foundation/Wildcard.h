#pragma once
// Wildcard matching of texts: "*", "?", sets in [] (no ranges) and literal runs compared
// case-insensitively (ASCII). No backtracking: a literal after "*" takes its first occurrence.

#include <QByteArray>

// `capture`: what the last "*" before a literal skipped, the characters "?" took, or the rest
// taken by a final "*".
bool MatchWildcard(const QByteArray& text, const QByteArray& pattern, QByteArray& capture);
bool MatchesWildcard(const QByteArray& text, const QByteArray& pattern);

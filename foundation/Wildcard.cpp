/*
 * Matches a text against a pattern by cutting the pattern into tokens and then consuming the text
 * from its front, token by token. A star only sets a mark; the literal that follows decides how
 * much it skipped. The match holds if the text is used up at the end or a final star takes what is
 * left.
 */
#include "Wildcard.h"

#include "TextUtils.h"

#include <QList>

namespace {

enum class TokenKind { Star, Question, Set, Literal };

struct Token
{
    TokenKind kind;
    QByteArray text;
};

// Every token of the pattern, however many.
QList<Token> tokenize(const QByteArray& pattern)
{
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '*' || c == '?') {
            tokens.append({c == '*' ? TokenKind::Star : TokenKind::Question, QByteArray(1, c)});
            ++i;
        } else if (c == '[') {
            const qsizetype close = pattern.indexOf(']', i + 1);
            // Without a closing bracket the rest of the pattern becomes one set.
            if (close < 0) {
                tokens.append({TokenKind::Set, pattern.mid(i) + ']'});
                i = pattern.size();
            } else {
                tokens.append({TokenKind::Set, pattern.mid(i, close - i + 1)});
                i = close + 1;
            }
        } else {
            qsizetype end = i;
            while (end < pattern.size() && pattern[end] != '*' && pattern[end] != '?' && pattern[end] != '[')
                ++end;
            tokens.append({TokenKind::Literal, pattern.mid(i, end - i)});
            i = end;
        }
    }
    return tokens;
}

} // namespace

// "report12.txt" against "*.txt" finds the literal at position 9, so capture is "report12" and
// nothing is left over. An empty pattern matches only an empty text. After a false result capture
// may hold parts collected on the way.
bool MatchWildcard(const QByteArray& text, const QByteArray& pattern, QByteArray& capture)
{
    const QList<Token> tokens = tokenize(pattern);
    capture.clear();
    QByteArray rest = text;
    bool pendingStar = false;
    for (qsizetype t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        switch (token.kind) {
        case TokenKind::Star:
            if (t == tokens.size() - 1) {
                capture = rest;
                return true;
            }
            pendingStar = true;
            break;
        case TokenKind::Question:
            if (rest.isEmpty())
                return false;
            // Appends, so "a?c?" on "abcd" captures "bd"; the star cases assign and replace what
            // was collected before.
            capture.append(rest[0]);
            rest.remove(0, 1);
            break;
        case TokenKind::Set: {
            if (rest.isEmpty())
                return false;
            const char first = AsciiLower(rest[0]);
            bool found = false;
            for (char c : token.text)
                found = found || AsciiLower(c) == first;
            if (!found)
                return false;
            rest.remove(0, 1);
            break;
        }
        case TokenKind::Literal:
            if (pendingStar) {
                // The position counts from 1, with 0 for not found, hence the "at - 1" below.
                const int at = PosNoCase(token.text, rest);
                if (at == 0)
                    return false;
                capture = rest.left(at - 1);
                rest.remove(0, at - 1 + token.text.size());
                pendingStar = false;
            } else {
                // A text shorter than the literal gives a shorter left part and so fails the
                // comparison.
                if (!TextEquals(rest.left(token.text.size()), token.text))
                    return false;
                rest.remove(0, token.text.size());
            }
            break;
        }
    }
    return rest.isEmpty();
}

bool MatchesWildcard(const QByteArray& text, const QByteArray& pattern)
{
    QByteArray capture;
    return MatchWildcard(text, pattern, capture);
}

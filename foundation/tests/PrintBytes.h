#pragma once
// Byte strings in test failures: printable bytes as they are, others as [XX].

#include "TextUtils.h"

#include <QByteArray>

#include <ostream>

inline void PrintTo(const QByteArray& text, std::ostream* out)
{
    *out << '"' << MakePrintableText(text).toStdString() << '"';
}

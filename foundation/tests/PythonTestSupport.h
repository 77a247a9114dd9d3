#pragma once
// The python3 that tests run their small peers with: the system's own when there is one, since a
// version manager's shim can take seconds to start on a busy machine.

#include <QFile>
#include <QStandardPaths>
#include <QString>

inline QString TestPython()
{
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

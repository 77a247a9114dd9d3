#include "SecurityFile.h"

#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

namespace {

// A decoded security file: name=value lines of text. A wrong key or a damaged file gives bytes.
bool IsSecuritySettingsText(const QByteArray& text)
{
    if (!text.contains('='))
        return false;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 && c != '\r' && c != '\n' && c != '\t' && c != '\0')
            return false;
    }
    return true;
}

}  // namespace

QByteArray SecurityFilePath()
{
    return CommonRootPath + SecurityFileBaseName;
}

TSecurityRead ReadSecurityText(const QByteArray& file, QByteArray& text)
{
    text.clear();
    if (!StoredFileExists(file))
        return TSecurityRead::Missing;
    QByteArray coded;
    if (!TryReadFileToString(file, coded))
        return TSecurityRead::Undecodable;
    coded = TrimBlanks(coded);
    if (coded.isEmpty())
        return TSecurityRead::Read;
    QByteArray plain = DecryptText(coded, 1);
    // The coded text is NUL-padded before enciphering.
    while (plain.endsWith('\0'))
        plain.chop(1);
    if (plain.trimmed().isEmpty())
        return TSecurityRead::Read;
    if (!IsSecuritySettingsText(plain))
        return TSecurityRead::Undecodable;
    text = plain;
    return TSecurityRead::Read;
}

bool WriteSecurityText(const QByteArray& file, const QByteArray& text)
{
    return WriteStringToFile(file, EncryptText(text, 1), false);
}

void ApplySecurityText(TThreadStringList& settings, const QByteArray& text)
{
    const bool login = settings.GetValue(QByteArrayLiteral("Login OK")) == "1";
    const bool admin = settings.GetValue(QByteArrayLiteral("Admin Login OK")) == "1";
    // The "Password" entries dropped in one pass (a search of the list for each took hours for a
    // file of many).
    TStringList lines;
    lines.SetText(text);
    QByteArrayList kept;
    kept.reserve(lines.Count());
    for (int i = 0; i < lines.Count(); ++i)
        if (!TextEquals(lines.GetName(i), QByteArrayLiteral("Password")))
            kept.append(lines.Get(i));
    settings.Assign(kept);
    if (login)
        settings.SetValue(QByteArrayLiteral("Login OK"), QByteArrayLiteral("1"));
    if (admin)
        settings.SetValue(QByteArrayLiteral("Admin Login OK"), QByteArrayLiteral("1"));
}

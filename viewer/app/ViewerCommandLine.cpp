/*
 * Reads the viewer's arguments into TViewerOptions and turns a fax sidecar into the picture to
 * open. Defaults are set first and the switches overwrite them in turn, so the last valid one of a
 * letter wins. The other arguments gather into one file name, which is resolved after the loop.
 * Sidecar resolution always returns a name, if need be the sidecar's own.
 */
#include "ViewerCommandLine.h"

#include "Codepage.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool SwitchOn(char value)
{
    return value == '1';
}

// The canonical folder of an existing path; empty when it does not exist.
QString CanonicalFolderOf(const QByteArray& path)
{
    const QFileInfo info(AnsiToUnicode(path));
    if (!info.exists())
        return QString();
    // The canonical path has links and ".." resolved, so a link inside a folder that points
    // elsewhere yields the folder of its target.
    return QFileInfo(info.canonicalFilePath()).absolutePath();
}

// The sidecar's "Filename" value (name compared without regard to case), trimmed.
QByteArray SidecarFileName(const QByteArrayList& lines)
{
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        // A line that starts with "=" has no name and is passed over. The first match decides,
        // even if its value is empty.
        if (equals > 0 && TextEquals(TrimBlanks(line.left(equals)), QByteArrayLiteral("Filename")))
            return TrimBlanks(line.mid(equals + 1));
    }
    return QByteArray();
}

} // namespace

bool IsViewerSwitch(const QByteArray& argument)
{
    if (argument.startsWith('-'))
        return true;
    // "/M1" is a switch, while "/tmp" is too long and "/a/" has a second slash, so both count as
    // paths.
    return argument.startsWith('/') && argument.size() <= 3 && argument.indexOf('/', 1) < 0;
}

void ViewerCommandSwitch(const QByteArrayList& arguments, TViewerOptions& options)
{
    if (arguments.isEmpty())
        return;
    options.EscCloses = true;
    options.FitToContent = true;
    options.MenuVisible = false;
    options.MenuGiven = true;
    options.ToolBarVisible = true;
    options.ToolBarGiven = true;
    options.StatusBarVisible = false;
    options.StatusBarGiven = true;

    QByteArray file;
    for (const QByteArray& argument : arguments) {
        if (!IsViewerSwitch(argument)) {
            // An unquoted name such as "My Fax.tif" arrives as two arguments and is put together
            // again here.
            if (!file.isEmpty())
                file += ' ';
            file += argument;
            continue;
        }
        const char letter = AsciiUpper(CharAt(argument, 2));
        const char value = CharAt(argument, 3);
        switch (letter) {
        case 'D':
            options.Trace = true;
            break;
        case 'E':
            // E and Z keep their setting unless the value is 0 or 1, whereas M, S and T take any
            // value but 1 as off.
            if (value == '0' || value == '1')
                options.EscCloses = SwitchOn(value);
            break;
        case 'M':
            options.MenuVisible = SwitchOn(value);
            options.MenuGiven = true;
            break;
        case 'S':
            options.StatusBarVisible = SwitchOn(value);
            options.StatusBarGiven = true;
            break;
        case 'T':
            options.ToolBarVisible = SwitchOn(value);
            options.ToolBarGiven = true;
            break;
        case 'Z':
            if (value == '0' || value == '1')
                options.FitToContent = SwitchOn(value);
            break;
        default:
            break;
        }
    }
    // Tested only now because the ending may have come in a later argument than the start of the
    // name.
    if (TextEquals(RightChars(file, 4), QByteArrayLiteral(".hdr")))
        file = ResolveFaxSidecar(file);
    options.File = file;
}

QByteArray ResolveFaxSidecar(const QByteArray& sidecarName)
{
    QByteArrayList lines;
    if (ReadFileToStrings(sidecarName, &lines)) {
        const QByteArray named = SidecarFileName(lines);
        if (!named.isEmpty()) {
            const QString sidecarFolder = CanonicalFolderOf(sidecarName);
            // A relative name is tied to the sidecar's folder, not to the current directory of the
            // process.
            const QByteArray path = QDir::isAbsolutePath(AnsiToUnicode(named))
                                        ? named
                                        : ExtractPathPart(sidecarName) + named;
            const QFileInfo info(AnsiToUnicode(path));
            // Both folders are compared in canonical form. The test for an empty one keeps two
            // unresolved folders from counting as equal.
            if (info.isFile() && !sidecarFolder.isEmpty() && CanonicalFolderOf(path) == sidecarFolder)
                return path;
        }
    }
    // Takes off the four characters of ".hdr", so "fax.hdr" leads to "fax.tif" first.
    const QByteArray base = DropLastChars(sidecarName, 4);
    for (const char* extension : {".tif", ".jpg", ".bmp"}) {
        const QByteArray candidate = base + extension;
        if (QFileInfo(AnsiToUnicode(candidate)).isFile())
            return candidate;
    }
    return sidecarName;
}

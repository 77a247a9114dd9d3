/*
 * Turns UU blocks and reference lines of a message body into attachments, and finds the programs
 * and the question for opening one. Both body passes scan the lines as they came in, add to the
 * message's Attachments and take the used lines out of Body. LoadAttachmentLines accepts a path
 * only when PathInsideFolders finds it under the caller's folder list, which StationDataFolders
 * can supply. The extension rules share ExtensionListed, and no state is kept here between calls.
 */
#include "MessageAttachments.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "StoreFolders.h"
#include "TextUtils.h"
#include "UUCode.h"

#include <QDir>
#include <QFileInfo>

QByteArray AttachmentCaption(const QByteArray& name, qint64 size)
{
    // Integer division plus one, so the caption never shows 0KB: 0 and 1023 bytes give 1KB, 1024
    // bytes give 2KB.
    return name + " (" + QByteArray::number(size / 1024 + 1) + "KB)";
}

QByteArray AttachmentNameOfCaption(const QByteArray& caption)
{
    const QByteArray text = caption.trimmed();
    if (!text.endsWith(')'))
        return text;
    // The last parenthesis is the size, so "map (1).png (3KB)" gives back "map (1).png".
    const qsizetype open = text.lastIndexOf('(');
    return open < 0 ? text : text.left(open).trimmed();
}

int DecodeUUBlocks(TMail& message)
{
    // One pass: the lines go to a new body, the decoded blocks left out.
    const QByteArrayList lines = message.Body;
    QByteArrayList body;
    int decoded = 0;
    int from = 0;
    while (from < lines.size()) {
        QByteArray name;
        int begin = 0, end = 0;
        if (!FindUUEncodedBlock(lines, name, begin, end, from))
            break;
        body.append(lines.mid(from, begin - from));
        QByteArray data;
        // The end index is inclusive, hence the + 1: begin 4 and end 9 take six lines.
        const QByteArray block = lines.mid(begin, end - begin + 1).join("\r\n") + "\r\n";
        const QByteArray safe = BareUUFileName(name);
        // A name that reduces to nothing counts as a failed block, so its lines stay in the body.
        if (!safe.isEmpty() && UUDecode(block, data)) {
            message.Attachments.AddAttachment(safe, data);
            ++decoded;
        } else {
            WriteDebugLog(2, "Message window: UU block \"" + name + "\" does not decode");
            body.append(QByteArrayLiteral("[Brevant UU-decode error: malformed block]"));
            body.append(lines.mid(begin, end - begin + 1));
        }
        from = end + 1;
    }
    // Each block found either raises decoded or leaves the error line in body, so both being empty
    // means no block was found and the message stays untouched. A return of 0 can therefore still
    // go with a changed body.
    if (decoded == 0 && body.isEmpty())
        return 0;
    body.append(lines.mid(from));
    message.Body = body;
    return decoded;
}

bool PathInsideFolders(const QByteArray& path, const QByteArrayList& folders)
{
    const QString given = AnsiToUnicode(path);
    if (given.isEmpty() || QDir::isRelativePath(given))
        return false;
    const QString clean = QDir::cleanPath(given);
    for (const QByteArray& folder : folders) {
        // An empty folder would become the root "/" below and let absolute paths through.
        if (folder.isEmpty())
            continue;
        QString root = QDir::cleanPath(AnsiToUnicode(folder));
        // The closing slash makes the prefix end at a folder boundary; without it "/data/Files2/a"
        // would pass for "/data/Files".
        if (!root.endsWith(QLatin1Char('/')))
            root += QLatin1Char('/');
        if (clean.startsWith(root))
            return true;
    }
    return false;
}

QByteArrayList StationDataFolders()
{
    QByteArrayList folders{UserRootPath, CommonRootPath, DataRootFolder, FilesFolder(), FileTempFolder()};
    folders.removeAll(QByteArray());
    return folders;
}

int LoadAttachmentLines(TMail& message, const QByteArrayList& allowedFolders)
{
    int added = 0;
    QByteArrayList kept;
    std::vector<int> taken;
    for (const TAttachmentRef& ref : GetAttachmentRefs(message.Body)) {
        QByteArray path = ref.Path;
        if (!ResolveAttachmentPath(path, ref.AlternativeName))
            continue;
        const QByteArray& name = ref.Name;
        const QByteArray& alternative = ref.AlternativeName;
        const int line = ref.Line;
        QByteArray slashed = path;
        // Backslashes become slashes in a copy, so that ".." is also found as a path part where
        // the platform does not treat the backslash as a separator.
        slashed.replace('\\', '/');
        if (slashed.split('/').contains("..") || !PathInsideFolders(path, allowedFolders)) {
            WriteDebugLog(2, "Message window: attachment reference outside the station's folders refused: " + path);
            continue;
        }
        // A file missing below the program root is looked for at the same relative place below the
        // user root.
        if (!StoredFileExists(path) && !ProgramRootPath.isEmpty() && path.startsWith(ProgramRootPath)) {
            const QByteArray other = UserRootPath + path.mid(ProgramRootPath.size());
            if (StoredFileExists(other))
                path = other;
        }
        QByteArray data;
        if (!StoredFileExists(path) || !TryReadFileToString(path, data)) {
            WriteDebugLog(2, "Message window: attachment file missing: " + path);
            continue;
        }
        // The shown name is the alternative name, else the reference's name, else the file name
        // from the path.
        QByteArray shown = name.isEmpty() ? ExtractNamePart(path) : ExtractNamePart(name);
        if (!alternative.isEmpty())
            shown = ExtractNamePart(alternative);
        message.Attachments.AddAttachment(shown, data, path);
        taken.push_back(line);
        ++added;
    }
    if (taken.empty())
        return 0;
    std::sort(taken.begin(), taken.end());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        message.Body.removeAt(*it);
    while (!message.Body.isEmpty() && message.Body.last().trimmed().isEmpty())
        message.Body.removeLast();
    return added;
}

namespace {

// The first program with a given base name wins, so the order of calls sets the priority.
void AddOpenerIfNew(std::vector<TAttachmentOpener>& openers, const QByteArray& program)
{
    const QByteArray path = program.trimmed();
    if (path.isEmpty() || !QFileInfo(AnsiToUnicode(path)).isFile())
        return;
    const QByteArray name = UnicodeToAnsi(QFileInfo(AnsiToUnicode(path)).completeBaseName());
    for (const TAttachmentOpener& opener : openers)
        if (TextEquals(opener.Name, name))
            return;
    openers.push_back({name, path});
}

bool ExtensionListed(const QByteArray& list, const QByteArray& extension)
{
    QByteArray items = list;
    items.replace(';', ',');
    // The empty extension matches nothing, so a gap as in "JPG,,BMP" does not claim files without
    // one.
    for (const QByteArray& item : items.split(','))
        if (!extension.isEmpty() && TextEquals(item.trimmed(), extension))
            return true;
    return false;
}

}  // namespace

std::vector<TAttachmentOpener> FindOpeners(const QByteArray& attachmentPath, const TIniFile2* ini,
                                           const QByteArray& programFolder)
{
    const QByteArray extension = ExtractFileExtNoDot(attachmentPath);
    QByteArrayList lines;
    if (ini)
        ini->ReadSectionValues(FileAssociationsSection, lines);
    // Put last in the same "list=program" form, so the user's associations come first; without an
    // ini it is the only line.
    lines.append("GRB,JPG,JPEG,BMP,TIF,PNG,GIF=" + programFolder + ViewerProgramName);
    std::vector<TAttachmentOpener> openers;
    for (const QByteArray& line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && ExtensionListed(line.left(equals), extension))
            AddOpenerIfNew(openers, line.mid(equals + 1));
    }
    return openers;
}

bool IsSafeAttachmentOpen(const QByteArray& program, const QByteArray& attachmentPath, bool inhibitQuery)
{
    if (inhibitQuery)
        return true;
    if (!program.isEmpty() && TextEquals(UnicodeToAnsi(QFileInfo(AnsiToUnicode(program)).completeBaseName()),
                                         QByteArray(ViewerProgramName)))
        return true;
    return ExtensionListed(QByteArrayLiteral("JPG,JPEG,BMP,TIF,TIFF,TXT,GRB,PDF"), ExtractFileExtNoDot(attachmentPath));
}

QByteArray AttachmentOpenWarning()
{
    return QByteArrayLiteral("Executable files and some types of document files can contain\r\n"
                             "a computer virus. For maximum safety, first scan Brevant's Files\r\n"
                             "folder with a virus checking program.\r\n"
                             "Do you want to go ahead and open this file?");
}

QByteArray TextBlockText(char letter, const QByteArray& userRoot)
{
    // The uchar cast keeps a letter above 127 from becoming a negative value where char is signed.
    const char upper = char(QChar::toUpper(uchar(letter)));
    QByteArray text;
    // An empty signature file falls through to "Ctrl-S.txt". The names are appended directly, so
    // userRoot must end with a separator.
    if (upper == 'S' && TryReadFileToString(userRoot + "Signature.txt", text) && !text.isEmpty())
        return text;
    text.clear();
    if (TryReadFileToString(userRoot + "Ctrl-" + QByteArray(1, upper) + ".txt", text))
        return text;
    return QByteArray();
}

bool IsTextInsertFile(const QByteArray& path)
{
    return ExtensionListed(QByteArrayLiteral("msg,txt,upl,dnl,tmp,eml"), ExtractFileExtNoDot(path));
}

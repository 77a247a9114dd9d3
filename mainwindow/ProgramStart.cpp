/*
 * Brings the program up before its window opens and turns mailto: links into stored outgoing
 * messages. RunProgramStart fixes the order: version strings, data roots, number format, cipher
 * self-test, then ProcessCommandLine, which sets flags, asks a running copy to close or hands a
 * link to ImportMailtoLink. The steps share global strings and flags, and StartupAborted stops the
 * reading of parameters. CommonRootPath and CommonImportFolder must be filled before the command
 * line is read, because a link is written to disk at once. Link fields are decoded, checked by
 * name and cleaned of line breaks before they enter a message.
 */
#include "ProgramStart.h"

#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "ItemLists.h"
#include "Mail.h"
#include "MainShutdown.h"
#include "SettingsStores.h"
#include "SingleInstance.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QLocale>

#include <clocale>

// An empty ProductName tells RunProgramStart that SetVersionStrings has not run yet, so strings
// set earlier survive the start.
QByteArray ProductName;
QByteArray ProductShortVersion;
QByteArray ProductVersion;
QByteArray CommonImportFolder;
QByteArray MailtoText;


namespace {

// Header names a mailto: link may not set.
constexpr char RefusedMailtoHeaders[] =
    "Apparently-To,BCC,Content-Encoding,Content-Length,Content-Transfer-Encoding,Content-Type,Date,"
    "Distribution,FCC,Followup-To,From,Lines,MIME-Version,Message-ID,Newsgroups,Organization,Reply-To,"
    "Sender,X-UIDL,XRef,X-sender,X-receiver";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Printable ASCII without ":" (RFC 5322 field name).
bool IsHeaderName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b > 126 || c == ':')
            return false;
    }
    return true;
}

// A header value on one line: control bytes (line breaks above all) become blanks.
QByteArray OneLineValue(const QByteArray& value)
{
    // Bytes are replaced, not removed, so the length stays: a decoded "Hi\r\nBcc: x" becomes "Hi",
    // two blanks and "Bcc: x" on one line and cannot start a header of its own.
    QByteArray result = value;
    for (char& c : result) {
        // The cast keeps bytes from 128 up out of this test: as negative signed chars they would
        // count as below 32, and accented letters would turn into blanks.
        if (static_cast<unsigned char>(c) < 32 && c != '\t')
            c = ' ';
    }
    return result;
}

// Tries the line against each of the three tags and drops the parsed parts; only the yes or no
// matters to ImportMailtoLink.
bool IsAttachmentReference(const QByteArray& line)
{
    QByteArray path, tag, alternative, name;
    for (const char* t : {EmbeddedFileTag, AttachmentTag, FileHandleTag}) {
        if (ParseAttachmentLine(QByteArray(t), line, path, tag, alternative, name))
            return true;
    }
    return false;
}

QByteArray MessageFileText(TMail& message)
{
    QByteArray text;
    for (const QByteArray& line : message.GetFullText())
        text += line + "\r\n";
    return text;
}

} // namespace

// --- Product and version ------------------------------------------------------------------------

bool ReadVersionBlock(QByteArray& fileVersion, QByteArray& productVersion)
{
#if defined(BREVANT_FILE_VERSION) && defined(BREVANT_PRODUCT_VERSION)
    fileVersion = QByteArray(BREVANT_FILE_VERSION);
    productVersion = QByteArray(BREVANT_PRODUCT_VERSION);
    return true;
#else
    fileVersion.clear();
    productVersion.clear();
    return false;
#endif
}

QByteArray FormatFileVersion(const QByteArray& fileVersion)
{
    QByteArrayList fields = fileVersion.split('.');
    // Only a version of exactly four fields loses one. With five fields nothing is dropped:
    // "1.2.3.4.5" becomes "1.2.003.4.5".
    if (fields.size() == 4)
        fields.removeAt(2);
    if (fields.size() < 3)
        return fileVersion;
    bool ok = false;
    const int third = fields[2].trimmed().toInt(&ok);
    // Padding does not cut longer numbers: "4.1.0.1234" gives "4.1.1234", while "3.5.xx" gives
    // "3.5.000".
    fields[2] = QByteArray::number(ok ? third : 0).rightJustified(3, '0');
    return fields.join('.');
}

void SetVersionStrings(const QByteArray& fileVersion, const QByteArray& productVersion)
{
    ProductName = DefaultProductName;
    ProductShortVersion = DefaultProductShortVersion;
    ProductVersion = DefaultProductVersion;
    if (!fileVersion.isEmpty())
        ProductVersion = FormatFileVersion(fileVersion);
    if (!productVersion.isEmpty())
        ProductShortVersion = productVersion;
}

QByteArray ApplicationTitle()
{
    return ProductName + ' ' + ProductShortVersion;
}

// --- Run state ----------------------------------------------------------------------------------

void ResetRunState()
{
    for (std::atomic<bool>* flag : {&StartupAborted, &MainClosing, &SessionEnding, &ServerMode, &TestMode,
                                    &NoPortScan, &NoThreads, &TestWin10, &CipherSelfTestOK, &CloseMessageReceived})
        flag->store(false);
    MailtoText.clear();
}

void FixNumberFormat()
{
    // On Unix the Qt application object sets the C locale from the environment, which would undo
    // this call if it came first. Functions such as printf and strtod follow LC_NUMERIC, while
    // default-constructed QLocale objects follow the second call.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

bool RunCipherSelfTest()
{
    CipherSelfTestOK = false;
    TCryptKey key;
    if (!CreateCryptKey(FilePassPhrase(), key, 1, 56)) {
        WriteDebugLog(9, QByteArrayLiteral("Cipher self-test: no key"));
        return false;
    }
    QByteArray pattern(1024, '\0');
    // Byte i - 1 holds i modulo 256, so each byte value occurs four times in the 1,024 bytes;
    // index 0 holds 1 and index 255 holds 0.
    for (int i = 1; i <= pattern.size(); ++i)
        pattern[i - 1] = char(i % 256);
    QByteArray copy = pattern;
    // The && chain skips decryption when encryption fails, changes the length or leaves the text
    // as it was; the last comparison proves the round trip.
    bool ok = EncryptString(copy, key, 1, true) && copy.size() == pattern.size() && copy != pattern;
    ok = ok && DecryptString(copy, key, 1, true) && copy == pattern;
    ReleaseCryptKey(key);
    CipherSelfTestOK = ok;
    WriteDebugLog(9, ok ? QByteArrayLiteral("Cipher self-test passed") : QByteArrayLiteral("Cipher self-test failed"));
    return ok;
}

// --- Command line -------------------------------------------------------------------------------

bool BroadcastShutdown(const QByteArray& exePath)
{
    const bool taken = SendInstanceRequest(exePath, TInstanceRequest::Close);
    WriteDebugLog(1, taken ? QByteArrayLiteral("Close request sent to the running copy")
                           : QByteArrayLiteral("Close request: no running copy answered"));
    return taken;
}

void ProcessCommandLine(const QByteArrayList& parameters, const QByteArray& exePath)
{
    // StartupAborted is tested before each parameter: if RunProgramStart has already set it for a
    // data root problem, nothing is read.
    for (int i = 0; i < parameters.size() && !StartupAborted; ++i) {
        const QByteArray& parameter = parameters[i];
        if (IsInList(parameter, QByteArrayLiteral("Close,Shutdown"), ',')) {
            BroadcastShutdown(exePath);
            // Set whether or not a running copy answered, so a start with this parameter only
            // delivers the request.
            StartupAborted = true;
        } else if (TextEquals(parameter, QByteArrayLiteral("noportscan"))) {
            NoPortScan = true;
        } else if (TextEquals(LeftChars(parameter, 7), QByteArrayLiteral("mailto:"))) {
            if (!CommonImportFolder.isEmpty() && !FolderExists(CommonImportFolder)
                && !CreateFolderPath(CommonImportFolder))
                WriteDebugLog(1, QByteArrayLiteral("Cannot create folder ") + CommonImportFolder);
            // A link with unescaped blanks arrives as several parameters, so the rest is joined
            // again: "mailto:a@b?subject=Big" and "news" become one link with the subject "Big
            // news".
            MailtoText = parameters.mid(i).join(' ');
            // Ends the loop, since the remaining parameters belong to the link: a "test" after it
            // is text, not a switch.
            i = int(parameters.size());
            if (!CommonRootPath.isEmpty() && !WriteStringToFile(CommonRootPath + MailtoCopyFileName, MailtoText, false))
                WriteDebugLog(2, QByteArrayLiteral("Cannot write ") + CommonRootPath + MailtoCopyFileName);
            ImportMailtoLink(MailtoText);
        } else if (TextEquals(parameter, QByteArrayLiteral("test"))) {
            TestMode = true;
        } else if (TextEquals(parameter, QByteArrayLiteral("debuglevel20"))) {
            StartStartupLog(ProgramRootPath);
        } else if (TextEquals(parameter, QByteArrayLiteral("nothreads"))) {
            NoThreads = true;
        } else if (TextEquals(parameter, QByteArrayLiteral("testwin10"))) {
            TestWin10 = true;
        }
    }
}

// --- mailto: links ------------------------------------------------------------------------------

QByteArray DecodeUrlToken(const QByteArray& text)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound i + 2 keeps both digits inside the text. "%41" becomes "A" (4 * 16 + 1 = 65),
        // while "%4" at the end or "%zz" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            result += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

bool ImportMailtoLink(const QByteArray& text, QByteArray* storedPath)
{
    // Cleared up front so that every failing return leaves the caller an empty path.
    if (storedPath)
        storedPath->clear();
    TMail message;
    QByteArray rest = text;
    if (!TextEquals(NextToken(rest, QByteArrayLiteral(":")), QByteArrayLiteral("mailto"))) {
        WriteDebugLog(2, QByteArrayLiteral("Not a mailto link: ") + MakePrintable(text, 80));
        return false;
    }
    rest = TrimBlanks(rest);
    if (TextEquals(LeftChars(rest, 3), QByteArrayLiteral("To=")))
        rest = rest.mid(3);
    const QByteArray address = NextToken(rest, QByteArrayLiteral("?"));
    if (address.isEmpty()) {
        WriteDebugLog(2, QByteArrayLiteral("mailto link without address: ") + MakePrintable(text, 80));
        return false;
    }
    message.SetHeader(QByteArrayLiteral("To"), OneLineValue(address));
    while (!TrimBlanks(rest).isEmpty()) {
        // The text is cut at "=" and "&" before decoding, so "a%26b" stays one value and becomes
        // "a&b". The name is decoded before the check, so "%42CC" is caught as "BCC".
        const QByteArray name = DecodeUrlToken(NextToken(rest, QByteArrayLiteral("=")));
        const QByteArray value = DecodeUrlToken(NextToken(rest, QByteArrayLiteral("&")));
        if (IsInList(name, QByteArray(RefusedMailtoHeaders), ','))
            continue;
        if (TextEquals(name, QByteArrayLiteral("Body")) || TextEquals(name, QByteArrayLiteral("Text"))) {
            QByteArrayList lines;
            // Decoding may have produced CR LF or bare LF breaks: "a%0D%0Ab" becomes the two body
            // lines "a" and "b".
            for (const QByteArray& line : value.split('\n'))
                lines += line.endsWith('\r') ? line.chopped(1) : line;
            // A reference line would attach a local file when the message is sent.
            for (QByteArray& line : lines) {
                if (IsAttachmentReference(line))
                    line.prepend(' ');
            }
            // Assigned, not appended: if a link has several Body or Text fields, the last one
            // counts.
            message.Body = lines;
            continue;
        }
        if (!IsHeaderName(name) || TextEquals(LeftChars(name, 2), QByteArrayLiteral("X-"))) {
            WriteDebugLog(2, QByteArrayLiteral("mailto link: header refused: ") + MakePrintable(name, 40));
            continue;
        }
        message.SetHeader(name, OneLineValue(value));
    }
    // Set after the link's own fields; the loop refuses X- names, so these two cannot come from
    // the link.
    message.SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("Email; Outmail"));
    message.SetHeader(QByteArrayLiteral("X-BVSource"), QByteArrayLiteral("mailto"));

    const QByteArray folder = !CommonImportFolder.isEmpty() ? CommonImportFolder : ImportFolder;
    if (folder.isEmpty()) {
        WriteDebugLog(1, QByteArrayLiteral("mailto link: no import folder"));
        return false;
    }
    const QByteArray content = MessageFileText(message);
    const QByteArray fileName = MakeUniqueFileName(folder + MailtoMessageFileName, content);
    if (!WriteStringToFile(fileName, content, false)) {
        WriteDebugLog(1, QByteArrayLiteral("mailto link: cannot write ") + fileName);
        return false;
    }
    WriteDebugLog(1, QByteArrayLiteral("mailto link stored as ") + fileName);
    if (storedPath)
        *storedPath = fileName;
    return true;
}

// --- Start and exit -------------------------------------------------------------------------------

void RunProgramStart(const QByteArrayList& parameters)
{
    if (ProductName.isEmpty()) {
        QByteArray fileVersion, productVersion;
        ReadVersionBlock(fileVersion, productVersion);
        SetVersionStrings(fileVersion, productVersion);
    }
    InitRootPaths();
    CommonImportFolder = CommonRootPath + CommonImportFolderName;
    FixNumberFormat();
    // The result is not tested here; it stays in CipherSelfTestOK, and the start goes on either
    // way.
    RunCipherSelfTest();
    // Without a data root nothing can be stored, not even a mailto: link.
    if (!DataRootProblem().isEmpty())
        StartupAborted = true;
    ProcessCommandLine(parameters);
}

bool CheckSecondInstance(const TInstanceHandlers& handlers, const QByteArray& exePath)
{
    if (!CheckPreviousInstance(handlers, exePath))
        return false;
    StartupAborted = true;
    return true;
}

void RunProgramExit()
{
    FlushDebugLog(true);
    CloseSettingsStores();
}

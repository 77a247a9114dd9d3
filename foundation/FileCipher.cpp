/*
 * Enciphers strings with an RC4 key made from the MD5 digest of a pass phrase, and maps a file
 * name to that of its enciphered twin, whose extension stands in parentheses. EncryptText and
 * DecryptText build a TCryptKey through CreateCryptKey, run it over the data and add or undo
 * Base64 as the mode asks. ResolveEncryptedFileName decides which of the two files on disk is
 * meant, guided by the EncryptFiles switch. TestFileEncryption tries the path through a real file.
 */
#include "FileCipher.h"

#include "Base64.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Md5.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <exception>
#include <functional>

std::atomic<bool> EncryptFiles{false};

namespace {

QString ToPath(const QByteArray& name)
{
    return AnsiToUnicode(name);
}

const unsigned char DefaultPassPhraseBytes[65] = {
    0x44, 0x2a, 0x32, 0xfe, 0x9b, 0x40, 0xb8, 0xa4, 0x54, 0x41, 0x14, 0x23, 0xd6, 0xd6, 0xa1, 0xdc,
    0x25, 0xdf, 0x22, 0x54, 0x2d, 0x22, 0xa0, 0x9a, 0xc1, 0x9a, 0x05, 0x45, 0x39, 0x93, 0x51, 0x47,
    0x0b, 0x72, 0x29, 0xea, 0xe9, 0x55, 0x42, 0x6a, 0x54, 0xb0, 0x3e, 0x01, 0x2b, 0x2a, 0xe6, 0x5b,
    0x51, 0xd6, 0xc9, 0xf9, 0x32, 0x6a, 0x51, 0xa5, 0xad, 0x03, 0x54, 0xab, 0x30, 0x03, 0x4a, 0xe6,
    0x27};

QMutex& PassPhraseLock()
{
    static QMutex lock;
    return lock;
}

// Starts as the built-in phrase on first use. The result is a reference to the shared value, so
// PassPhraseLock must be held for as long as it is used.
QByteArray& PassPhraseValue()
{
    static QByteArray value = DefaultFilePassPhrase();
    return value;
}

// Index of the dot that starts the extension of the file-name part; -1 when there is none.
qsizetype ExtensionDot(const QByteArray& name)
{
    // Both separators count, so a dot in a folder name is not taken for an extension: "a.b/file"
    // has its last dot at 1 and its slash at 3, which gives -1.
    const qsizetype slash = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    const qsizetype dot = name.lastIndexOf('.');
    return dot > slash ? dot : -1;
}

bool SameIgnoringCase(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// File dates are compared at the two-second resolution of a packed file date.
qint64 StoredDate(const QFileInfo& info)
{
    // Times of 4000 and 5999 ms both give 2 and count as equal, while 6000 gives 3.
    return info.lastModified().toMSecsSinceEpoch() / 2000;
}

} // namespace

QByteArray DefaultFilePassPhrase()
{
    return QByteArray(reinterpret_cast<const char*>(DefaultPassPhraseBytes), sizeof DefaultPassPhraseBytes);
}

QByteArray FilePassPhrase()
{
    QMutexLocker locker(&PassPhraseLock());
    return PassPhraseValue();
}

void SetFilePassPhrase(const QByteArray& passPhrase)
{
    QMutexLocker locker(&PassPhraseLock());
    PassPhraseValue() = passPhrase;
}

bool FilePassPhraseIsDefault()
{
    return FilePassPhrase() == DefaultFilePassPhrase();
}

// --- Twin names ---------------------------------------------------------------------------------

bool IsEncryptedFileName(const QByteArray& name)
{
    const qsizetype dot = ExtensionDot(name);
    return dot >= 0 && dot + 2 < name.size() && name.at(dot + 1) == '(' && name.endsWith(')');
}

bool HasEncryptedFileNameForm(const QByteArray& name)
{
    const qsizetype dot = ExtensionDot(name);
    return dot >= 0 && dot + 1 < name.size();
}

// "a.txt" becomes "a.(txt)". A name without an extension, or one already in twin form, comes back
// unchanged, so applying this twice gives the same as once.
QByteArray ToEncryptedFileName(const QByteArray& name)
{
    if (!HasEncryptedFileNameForm(name) || IsEncryptedFileName(name))
        return name;
    const qsizetype dot = ExtensionDot(name);
    return name.left(dot + 1) + '(' + name.mid(dot + 1) + ')';
}

QByteArray FromEncryptedFileName(const QByteArray& name)
{
    if (!IsEncryptedFileName(name))
        return name;
    const qsizetype dot = ExtensionDot(name);
    return name.left(dot + 1) + name.mid(dot + 2, name.size() - dot - 3);
}

// True means that name now is, or already was, the enciphered twin; false leaves name as it was.
// With encryption on, the call may also delete the older of two files that both exist, so it is
// more than a lookup.
bool ResolveEncryptedFileName(QByteArray& name)
{
    if (!HasEncryptedFileNameForm(name))
        return false;
    if (!EncryptFiles) {
        // Files enciphered before encryption was switched off stay readable until written again:
        // the twin stands in for a plain file that is missing (one stat on the common path).
        if (IsEncryptedFileName(name) || StoredFileExists(name, false))
            return false;
        const QByteArray twin = ToEncryptedFileName(name);
        if (!StoredFileExists(twin, false))
            return false;
        name = twin;
        return true;
    }
    const QByteArray twin = ToEncryptedFileName(name);
    // The conversion changed nothing, so the name is a twin already; the answer is true without a
    // look at whether the file exists.
    if (SameIgnoringCase(twin, name))
        return true;
    const QFileInfo twinInfo(ToPath(twin));
    if (!twinInfo.isFile())
        return false;
    const QFileInfo plainInfo(ToPath(name));
    if (plainInfo.isFile()) {
        // The newer one wins; on equal dates the twin. A failed deletion (another thread got
        // there first) does no harm.
        if (StoredDate(plainInfo) > StoredDate(twinInfo)) {
            QFile::remove(twinInfo.filePath());
            return false;
        }
        QFile::remove(plainInfo.filePath());
    }
    name = twin;
    return true;
}

// --- RC4 ----------------------------------------------------------------------------------------

void TCryptKey::Clear()
{
    m_key.fill('\0');
    m_key.clear();
    m_s.fill(0);
    m_i = m_j = 0;
    m_valid = false;
}

// The old key is wiped first, so a refused key (empty or longer than 256 bytes) leaves the object
// invalid instead of keeping the previous one.
bool TCryptKey::SetRawKey(const QByteArray& key)
{
    Clear();
    if (key.isEmpty() || key.size() > 256)
        return false;
    m_key = key;
    m_valid = true;
    Restart();
    return true;
}

// RC4 key setup: fills the state with 0 to 255 and shuffles it by the key bytes, repeating a
// shorter key through i % n. Each new stream needs this, since Apply keeps changing the state.
void TCryptKey::Restart()
{
    if (!m_valid)
        return;
    for (int i = 0; i < 256; ++i)
        m_s[i] = static_cast<std::uint8_t>(i);
    const auto* k = reinterpret_cast<const std::uint8_t*>(m_key.constData());
    const qsizetype n = m_key.size();
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + m_s[i] + k[i % n]);
        std::swap(m_s[i], m_s[j]);
    }
    m_i = m_j = 0;
}

// XORs the data in place with the key stream, so the same call enciphers and deciphers. With final
// false the position is kept and the next call continues the stream; with final true the next call
// starts at its beginning. Without a valid key the data stays unchanged.
void TCryptKey::Apply(char* data, qsizetype length, bool final)
{
    if (!m_valid)
        return;
    std::uint8_t i = m_i;
    std::uint8_t j = m_j;
    auto* p = reinterpret_cast<std::uint8_t*>(data);
    for (qsizetype n = 0; n < length; ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        const std::uint8_t si = m_s[i];
        j = static_cast<std::uint8_t>(j + si);
        const std::uint8_t sj = m_s[j];
        m_s[i] = sj;
        m_s[j] = si;
        p[n] ^= m_s[static_cast<std::uint8_t>(si + sj)];
    }
    m_i = i;
    m_j = j;
    if (final)
        Restart();
}

// A keyBits of 0 stands for 128. Other sizes must be whole bytes from 40 to 128 bits; a refused
// size gives an empty key, which SetRawKey then rejects. 56 bits takes the first 7 digest bytes.
QByteArray Rc4KeyFromDigest(const QByteArray& digest, int keyBits)
{
    if (keyBits == 0)
        keyBits = 128;
    if (digest.size() != 16 || keyBits < 40 || keyBits > 128 || keyBits % 8 != 0)
        return {};
    QByteArray key = digest.left(keyBits / 8);
    // 5 digest bytes and 11 zeros make a 16-byte key. The zeros take part in the key setup, so the
    // bare 5 bytes would give a different stream.
    if (keyBits == 40)
        key.append(11, '\0');  // the provider's zero salt for 40-bit keys
    return key;
}

QByteArray DeriveRc4Key(const QByteArray& passPhrase, int keyBits)
{
    return Rc4KeyFromDigest(MD5Digest(passPhrase), keyBits);
}

bool CreateCryptKey(const QByteArray& passPhrase, TCryptKey& key, int method, int keyBits)
{
    key.Clear();
    if (method != 1)
        return false;
    return key.SetRawKey(DeriveRc4Key(passPhrase, keyBits));
}

void ReleaseCryptKey(TCryptKey& key)
{
    key.Clear();
}

namespace {

// Method 0 passes the text through and counts as success. An unknown method or an invalid key
// empties the text, so unprocessed input is not mistaken for a result.
bool CipherString(QByteArray& text, TCryptKey& key, int method, bool final)
{
    if (method == 0)
        return true;
    if (method != 1 || !key.IsValid()) {
        text.clear();
        return false;
    }
    // An empty text does not restart the key, even with final set.
    key.Apply(text.data(), text.size(), final && !text.isEmpty());
    return true;
}

} // namespace

bool EncryptString(QByteArray& text, TCryptKey& key, int method, bool final)
{
    return CipherString(text, key, method, final);
}

bool DecryptString(QByteArray& text, TCryptKey& key, int method, bool final)
{
    return CipherString(text, key, method, final);
}

// --- Text coding --------------------------------------------------------------------------------

namespace {

bool IsPrintable(char c)
{
    return static_cast<unsigned char>(c) >= 32;
}

// Applies fn to each run of printable bytes and copies the control bytes between runs.
template <typename Fn>
QByteArray MapPrintableRuns(const QByteArray& data, Fn fn)
{
    QByteArray out;
    qsizetype i = 0;
    const qsizetype n = data.size();
    while (i < n) {
        qsizetype end = i;
        while (end < n && IsPrintable(data.at(end)))
            ++end;
        if (end > i)
            out.append(fn(data.mid(i, end - i)));
        qsizetype next = end;
        while (next < n && !IsPrintable(data.at(next)))
            ++next;
        out.append(data.mid(end, next - end));
        i = next;
    }
    return out;
}

} // namespace

// Mode 0 gives raw cipher bytes, mode 1 Base64 of the whole data, mode 2 Base64 of each printable
// run with control bytes such as line breaks left in place. Another mode, or a method for which no
// key can be made, returns the data unchanged. An empty passPhrase selects the shared file pass
// phrase.
QByteArray EncryptText(const QByteArray& data, int mode, const QByteArray& passPhrase, int method, int padTo)
{
    const QByteArray phrase = passPhrase.isEmpty() ? FilePassPhrase() : passPhrase;
    if (method <= 0)
        return data;
    TCryptKey key;
    switch (mode) {
    case 0: {
        if (!CreateCryptKey(phrase, key, method))
            return data;
        QByteArray text = data;
        EncryptString(text, key, method, true);
        return text;
    }
    case 1: {
        if (!CreateCryptKey(phrase, key, method))
            return data;
        QByteArray text = data;
        // Five bytes with padTo 16 get 11 zeros, so the cipher text has 16 bytes and its Base64
        // form 24 characters. DecryptText cuts at the first zero byte, which removes the padding.
        if (padTo > 0 && text.size() < padTo)
            text.append(padTo - text.size(), '\0');
        if (!EncryptString(text, key, method, true))
            return {};
        return Base64Encode(text);
    }
    case 2: {
        if (!CreateCryptKey(phrase, key, method))
            return data;
        return MapPrintableRuns(data, [&](QByteArray run) {
            // A new key for each run starts the stream afresh, so a run can be deciphered without
            // the ones before it; DecryptText does the same.
            CreateCryptKey(phrase, key, method);
            EncryptString(run, key, method, true);
            return Base64Encode(run);
        });
    }
    default:
        return data;
    }
}

QByteArray DecryptText(const QByteArray& data, int mode, const QByteArray& passPhrase, int method)
{
    const QByteArray phrase = passPhrase.isEmpty() ? FilePassPhrase() : passPhrase;
    if (method <= 0)
        return data;
    TCryptKey key;
    switch (mode) {
    case 0: {
        if (!CreateCryptKey(phrase, key, method))
            return data;
        QByteArray text = data;
        DecryptString(text, key, method, true);
        return text;
    }
    case 1: {
        QByteArray text = data;
        if (CreateCryptKey(phrase, key, method)) {
            text = Base64Decode(data);
            DecryptString(text, key, method, true);
        }
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        return text;
    }
    case 2: {
        if (!CreateCryptKey(phrase, key, method))
            return data;
        return MapPrintableRuns(data, [&](const QByteArray& run) {
            QByteArray plain = Base64Decode(run);
            CreateCryptKey(phrase, key, method);
            DecryptString(plain, key, method, true);
            return plain;
        });
    }
    default:
        return data;
    }
}

// --- Self-test ----------------------------------------------------------------------------------

bool WarnIfDefaultPassPhrase()
{
    static std::atomic<bool> warned{false};
    // The exchange stands last, so calls with encryption off or with another pass phrase do not
    // use up the single warning.
    if (!EncryptFiles || !FilePassPhraseIsDefault() || warned.exchange(true))
        return false;
    WriteDebugLog(1, QByteArrayLiteral("File encryption uses the built-in pass phrase: it only hides files from "
                             "casual reading. Set a file password for real protection."));
    return true;
}

bool TestFileEncryption(const QByteArray& folder)
{
    WarnIfDefaultPassPhrase();
    const QByteArray name = folder + QByteArrayLiteral("cryptest.txt");
    const QString plainPath = ToPath(name);
    const QString twinPath = ToPath(ToEncryptedFileName(name));
    const auto removeTestFiles = [&] {
        QFile::remove(plainPath);
        QFile::remove(twinPath);
    };
    // The destructor removes both test files on each way out, early returns and exceptions
    // included.
    struct Cleanup {
        std::function<void()> fn;
        ~Cleanup() { fn(); }
    } cleanup{removeTestFiles};
    removeTestFiles();  // a stale one from an earlier run

    try {
        const QByteArray written = QByteArrayLiteral("This is a test...");
        if (!WriteStringToFile(name, written, true)) {
            WriteDebugLog(9, QByteArrayLiteral("File encryption failed, could not write test file: ")
                                 + LastFileError());
            return false;
        }
        // Reading the text back cannot show whether it was stored enciphered, so the twin must
        // exist under its own name.
        if (!QFileInfo(twinPath).isFile()) {
            WriteDebugLog(9, QByteArrayLiteral("File encryption failed, encrypted test file not found"));
            return false;
        }
        const QByteArray read = ReadFileToString(name);
        WriteDebugLog(9, QByteArrayLiteral("test string written: ") + written);
        WriteDebugLog(9, QByteArrayLiteral("read of test string: ") + read);
        if (read != written) {
            WriteDebugLog(9, QByteArrayLiteral("File encryption failed, string mismatch: \"") + read
                                 + QByteArrayLiteral("\" should be \"") + written + '"');
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        WriteDebugLog(9, QByteArrayLiteral("File encryption failed with exception: ") + QByteArray(e.what()));
        return false;
    }
}

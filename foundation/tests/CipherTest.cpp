/*
 * Exercises file and text encryption: the names of encrypted twins, the choice between a plain
 * file and its twin, RC4 with keys cut from an MD5 digest, unpadded base64, the text modes and the
 * on-disk self-test. Expected bytes come from the openssl program, from fixed answers or from a
 * helper that keys the cipher directly. A key object remembers its place in the stream between
 * calls, so call order and the final flag decide the output. Tests that change the encryption
 * switch or the file pass phrase use a fixture that restores both.
 */
#include "Base64.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Md5.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The cipher functions take file names as UTF-8 bytes, while Qt's file classes take QString.
QByteArray Bytes(const QString& path)
{
    return path.toUtf8();
}

// Writes the bytes as given, without encryption. An invalid date, the default, leaves the file's
// own date alone. A failed ASSERT leaves only this helper: the test is marked as failed but runs
// on.
void WriteRaw(const QString& path, const QByteArray& data, const QDateTime& modified = {})
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
    // Buffered bytes must reach the file before its date is set, since a later write would move
    // the modification time to the present.
    ASSERT_TRUE(f.flush());
    if (modified.isValid()) {
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same to the caller.
QByteArray ReadRaw(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the program-wide cipher settings as they were.
class CipherSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_encrypt = EncryptFiles;
        m_phrase = FilePassPhrase();
    }
    // Runs even when a test stops at a failed ASSERT, so a changed switch or pass phrase does not
    // reach the next test.
    void TearDown() override
    {
        EncryptFiles = m_encrypt;
        SetFilePassPhrase(m_phrase);
    }

private:
    bool m_encrypt = false;
    QByteArray m_phrase;
};

using CipherNames = CipherSettings;
using CipherFiles = CipherSettings;
using CipherText = CipherSettings;

// Reference result for the tests: keys RC4 with the given bytes, bypassing the pass phrase. The
// data is a by-value copy enciphered in place, and the new key object starts at the beginning of
// the stream.
QByteArray Cipher(const QByteArray& rawKey, QByteArray data, bool final = true)
{
    TCryptKey key;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(key.SetRawKey(rawKey));
    key.Apply(data.data(), data.size(), final);
    return data;
}

} // namespace

TEST_F(CipherNames, TwinForms)
{
    // The plain column is what the twin column turns back into, so the row for x.(txt), already a
    // twin, gives x.txt. A name with nothing after its last dot, such as "x.", has no twin form
    // and passes through unchanged.
    const struct { QByteArray name, twin; bool hasForm; QByteArray plain; } cases[] = {
        {"Brevant.ini", "Brevant.(ini)", true, "Brevant.ini"},
        {"a.b.txt", "a.b.(txt)", true, "a.b.txt"},
        {"x", "x", false, "x"},
        {"x.", "x.", false, "x."},
        {"x.(txt)", "x.(txt)", true, "x.txt"},
        {"/home/op/.local/share/Brevant/Inbox/AB12_X.msg", "/home/op/.local/share/Brevant/Inbox/AB12_X.(msg)",
         true, "/home/op/.local/share/Brevant/Inbox/AB12_X.msg"},
        // The only dot lies in a folder name: no twin form.
        {"/home/op/.local/share/Brevant/Settings", "/home/op/.local/share/Brevant/Settings", false,
         "/home/op/.local/share/Brevant/Settings"},
        {"C:\\Data.d\\file", "C:\\Data.d\\file", false, "C:\\Data.d\\file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.constData());
        EXPECT_EQ(ToEncryptedFileName(c.name), c.twin);
        EXPECT_EQ(HasEncryptedFileNameForm(c.name), c.hasForm);
        EXPECT_EQ(FromEncryptedFileName(c.twin), c.plain);
    }
    EXPECT_EQ(FromEncryptedFileName("x.(txt)"), QByteArray("x.txt"));
    EXPECT_TRUE(IsEncryptedFileName("x.(txt)"));
    EXPECT_FALSE(IsEncryptedFileName("x.txt"));
    // Parentheses in a folder name do not count; only the last part of the path decides.
    EXPECT_FALSE(IsEncryptedFileName("/a.(b)/c"));
    EXPECT_EQ(FromEncryptedFileName("/a.(b)/c"), QByteArray("/a.(b)/c"));
}

TEST_F(CipherNames, ResolveKeepsTheNewerForm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("x.txt"));
    const QString twin = dir.filePath(QStringLiteral("x.(txt)"));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-3600);
    EncryptFiles = true;

    // The last two fields say which form survives. The losing file is deleted, and a tie goes to
    // the twin.
    struct Case { const char* what; int plainAge; int twinAge; bool result; bool plainLeft; bool twinLeft; };
    // Ages in seconds before t0; -1 means the file is absent.
    const Case cases[] = {
        {"plain newer", 0, 100, false, true, false},
        {"twin newer", 100, 0, true, false, true},
        {"same date", 0, 0, true, false, true},
        {"within the two-second grain", 0, 1, true, false, true},
        {"only plain", 0, -1, false, true, false},
        {"only twin", -1, 0, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clear the previous row's survivor, or it would stand in for a file that this row wants
        // absent.
        QFile::remove(plain);
        QFile::remove(twin);
        // An odd second: it and the second before share one two-second grain.
        const QDateTime base = QDateTime::fromSecsSinceEpoch(t0.toSecsSinceEpoch() / 2 * 2 + 1, Qt::UTC);
        // If t0 is 1000 or 1001 seconds, base is 1001. A twin one second older is dated 1000, and
        // both halve to 500, so they count as equally old. A gap of 100 seconds is well outside
        // the grain.
        if (c.plainAge >= 0)
            WriteRaw(plain, "p", base.addSecs(-c.plainAge));
        if (c.twinAge >= 0)
            WriteRaw(twin, "t", base.addSecs(-c.twinAge));
        // The name goes in as the plain form and is rewritten in place when the twin wins.
        QByteArray name = Bytes(plain);
        EXPECT_EQ(ResolveEncryptedFileName(name), c.result);
        EXPECT_EQ(name, c.result ? Bytes(twin) : Bytes(plain));
        EXPECT_EQ(QFile::exists(plain), c.plainLeft);
        EXPECT_EQ(QFile::exists(twin), c.twinLeft);
    }

    // The last row left only the twin on disk. Passing the twin's own name also succeeds and
    // leaves the name as it is.
    QByteArray twinName = Bytes(twin);
    EXPECT_TRUE(ResolveEncryptedFileName(twinName));
    EXPECT_EQ(twinName, Bytes(twin));

    // Off: nothing resolves and nothing is deleted.
    WriteRaw(plain, "p");
    // The plain file was just written and the twin is about an hour old, so with the switch on the
    // twin would be deleted. Finding both files afterwards shows that the switch is respected.
    EncryptFiles = false;
    QByteArray name = Bytes(plain);
    EXPECT_FALSE(ResolveEncryptedFileName(name));
    EXPECT_TRUE(QFile::exists(plain) && QFile::exists(twin));

    // A name without a dot of its own, in a dotted folder, has no twin.
    EncryptFiles = true;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral(".local")));
    QByteArray bare = Bytes(dir.filePath(QStringLiteral(".local/Settings")));
    WriteRaw(QString::fromUtf8(bare), "s");
    EXPECT_FALSE(ResolveEncryptedFileName(bare));
    EXPECT_EQ(bare, Bytes(dir.filePath(QStringLiteral(".local/Settings"))));
}

TEST(CipherRc4, FileKeyMatchesOpenSsl)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    ASSERT_FALSE(openssl.isEmpty()) << "openssl is needed (scripts/install-deps.sh)";
    const QByteArray phrase = "a pass phrase";
    QByteArray data(5000, '\0');
    // A fixed seed gives the same data on every run.
    QRandomGenerator rng(5);
    for (char& c : data)
        c = static_cast<char>(rng.bounded(256));

    QProcess proc;
    // -K hands over the raw key, here the MD5 digest of the phrase, so openssl derives nothing
    // itself. OpenSSL 3 keeps RC4 in its legacy provider, which has to be loaded by name.
    proc.start(openssl, {QStringLiteral("enc"), QStringLiteral("-rc4"), QStringLiteral("-K"),
                         QString::fromLatin1(MD5Digest(phrase).toHex()), QStringLiteral("-nosalt"),
                         QStringLiteral("-provider"), QStringLiteral("legacy"), QStringLiteral("-provider"),
                         QStringLiteral("default")});
    ASSERT_TRUE(proc.waitForStarted());
    proc.write(data);
    // Signals end of input; without it openssl would keep waiting for data and the wait below
    // would time out.
    proc.closeWriteChannel();
    ASSERT_TRUE(proc.waitForFinished(10000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
    const QByteArray expected = proc.readAllStandardOutput();
    ASSERT_EQ(expected.size(), data.size());

    TCryptKey key;
    ASSERT_TRUE(CreateCryptKey(phrase, key, 1, 128));
    QByteArray whole = data;
    ASSERT_TRUE(EncryptString(whole, key, 1, true));
    EXPECT_TRUE(whole == expected);

    // Three consecutive calls, final on the last only, give the same bytes; the same key object then
    // starts anew.
    QByteArray parts[3] = {data.left(1000), data.mid(1000, 2049), data.mid(3049)};
    QByteArray joined;
    for (int i = 0; i < 3; ++i) {
        // Final is true only for the third part. Were it set on the first, the key would restart
        // and the second part would reuse the opening stream bytes, so joined would differ from
        // byte 1,000 on.
        ASSERT_TRUE(EncryptString(parts[i], key, 1, i == 2));
        joined += parts[i];
    }
    EXPECT_TRUE(joined == expected);
    QByteArray again = expected;
    // Works with the same key object because the last final call put it back to the start of the
    // stream.
    ASSERT_TRUE(DecryptString(again, key, 1, true));
    EXPECT_TRUE(again == data);
}

TEST(CipherRc4, ShortKeysKnownAnswers)
{
    const QByteArray digest = QByteArray::fromHex("7340e6e274b8ea399395aa29d638b52a");
    QByteArray counting;
    for (int i = 0; i < 32; ++i)
        counting += static_cast<char>(i);
    EXPECT_EQ(Rc4KeyFromDigest(digest, 56), digest.left(7));
    EXPECT_EQ(Cipher(Rc4KeyFromDigest(digest, 56), counting).toHex(),
              QByteArray("2ae2993dad43a2cb6a6bfa88af2df099b49e5ea0007e39b4b6f0ed8baf16593c"));
    // At 40 bits the five digest bytes are filled with zeros to 16, while 56 bits stays at seven
    // bare bytes. RC4 repeats a short key while mixing it in, so a zero-filled key and a bare one
    // produce different streams.
    EXPECT_EQ(Rc4KeyFromDigest(digest, 40), digest.left(5) + QByteArray(11, '\0'));
    EXPECT_EQ(Cipher(Rc4KeyFromDigest(digest, 40), counting).toHex(),
              QByteArray("2659de2444fa369c110cbb9db6a2bd24042ee3ba7276f3278dd5b42f56cff8c9"));
    EXPECT_EQ(Rc4KeyFromDigest(digest, 128), digest);
    EXPECT_EQ(Rc4KeyFromDigest(digest, 0), digest);

    TCryptKey key;
    EXPECT_TRUE(CreateCryptKey("phrase", key, 1, 56));
    EXPECT_EQ(key.RawKey(), MD5Digest("phrase").left(7));
    // Refused are lengths that are too short, not a multiple of 8, over 128 or negative. The key
    // is still valid from the 56-bit call on entry, so the first pass also shows that a refusal
    // invalidates an existing key.
    for (const int bits : {32, 57, 136, -8}) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(CreateCryptKey("phrase", key, 1, bits));
        EXPECT_FALSE(key.IsValid());
    }
    EXPECT_FALSE(CreateCryptKey("phrase", key, 2, 128));
    EXPECT_FALSE(CreateCryptKey("phrase", key, 0, 128));
}

TEST(CipherRc4, StreamCarriesOverUntilFinal)
{
    TCryptKey key;
    ASSERT_TRUE(CreateCryptKey("k", key, 1));
    // Three equal chunks, so any difference in the output comes from the position in the stream: a
    // and c use bytes 0 to 99, b uses 100 to 199.
    const QByteArray chunk(100, 'a');
    QByteArray a = chunk, b = chunk, c = chunk;
    ASSERT_TRUE(EncryptString(a, key, 1, false));
    ASSERT_TRUE(EncryptString(b, key, 1, true));   // continues the stream, then re-keys
    ASSERT_TRUE(EncryptString(c, key, 1, false));  // starts anew
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);

    // The start-up self-test: 1,024 characters, code i mod 256 at position i, a 56-bit key from the
    // built-in pass phrase, one final chunk each way with the same key object.
    QByteArray pattern;
    // Position 255 holds 255 and position 256 holds 0, so 1,024 characters are four full rounds of
    // all byte values, zero included.
    for (int i = 1; i <= 1024; ++i)
        pattern += static_cast<char>(i % 256);
    TCryptKey startKey;
    ASSERT_TRUE(CreateCryptKey(DefaultFilePassPhrase(), startKey, 1, 56));
    QByteArray copy = pattern;
    ASSERT_TRUE(EncryptString(copy, startKey, 1, true));
    EXPECT_NE(copy, pattern);
    ASSERT_TRUE(DecryptString(copy, startKey, 1, true));
    EXPECT_EQ(copy, pattern);
    ReleaseCryptKey(startKey);
    EXPECT_FALSE(startKey.IsValid());
}

TEST(CipherRc4, MethodsAndMissingKey)
{
    TCryptKey key;
    QByteArray text = "text";
    EXPECT_TRUE(EncryptString(text, key, 0, true));  // method 0 leaves the text
    EXPECT_EQ(text, QByteArray("text"));
    EXPECT_FALSE(EncryptString(text, key, 1, true));  // no key made
    // A failed call empties the buffer, so a caller that ignores the result cannot pass clear text
    // on as enciphered.
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(CreateCryptKey("k", key, 1));
    text = "text";
    EXPECT_FALSE(DecryptString(text, key, 2, true));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(DefaultFilePassPhrase().size(), 65);
}

TEST(CipherBase64, UnpaddedAndStopping)
{
    const struct { QByteArray data; QByteArray text; } encodes[] = {
        {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {"abcd", "YWJjZA"},
    };
    for (const auto& c : encodes) {
        SCOPED_TRACE(c.data.constData());
        EXPECT_EQ(Base64Encode(c.data), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.data);
    }
    // Decoding stops at the first character outside the alphabet. The end of the text or "=" still
    // yields the whole bytes of a part group, so YWJ and YWI= both give ab. Any other foreign
    // character drops the part group, so the ZG before the line break adds nothing. A single
    // character carries 6 bits, too few for a byte, which is why M= gives nothing.
    const struct { QByteArray text; QByteArray data; } decodes[] = {
        {"YWI=", "ab"}, {"YQ==", "a"}, {"YWJj*ZGVm", "abc"}, {"YWJjZG\nVm", "abc"}, {"!YWJj", ""},
        {"YWJ", "ab"}, {"Y", ""}, {"M=", ""}, {"YWJjM=", "abc"},
    };
    for (const auto& c : decodes) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(Base64Decode(c.text), c.data);
    }
    QByteArray all;
    // 770 bytes are 256 groups of three plus two over, so the text ends in a part group. As 37 is
    // odd, its multiples run through all 256 byte values.
    for (int i = 0; i < 256 * 3 + 2; ++i)
        all += static_cast<char>(i * 37);
    EXPECT_EQ(Base64Encode(all), all.toBase64(QByteArray::OmitTrailingEquals));
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST_F(CipherText, Modes)
{
    const QByteArray phrase = "text phrase";
    // Mode 0: raw cipher bytes.
    const QByteArray raw = EncryptText("secret", 0, phrase);
    // Rebuilding the result from the full 16-byte digest pins down the key derivation. No salt is
    // involved, so the same text and phrase give the same bytes each time.
    EXPECT_EQ(raw, Cipher(MD5Digest(phrase), "secret"));
    EXPECT_EQ(DecryptText(raw, 0, phrase), QByteArray("secret"));

    // Mode 1 with padTo 24: 32 base64 characters whatever the password's length.
    const QByteArray stored = EncryptText("pass5", 1, phrase, 1, 24);
    EXPECT_EQ(stored.size(), 32);
    // The zeros are added before enciphering: 5 + 19 = 24 bytes, and 24 / 3 * 4 = 32 characters.
    // Decrypting removes them again.
    EXPECT_EQ(stored, Base64Encode(Cipher(MD5Digest(phrase), QByteArray("pass5") + QByteArray(19, '\0'))));
    EXPECT_EQ(DecryptText(stored, 1, phrase), QByteArray("pass5"));
    EXPECT_EQ(EncryptText("longer password", 1, phrase, 1, 24).size(), 32);
    EXPECT_EQ(DecryptText(EncryptText("no pad", 1, phrase), 1, phrase), QByteArray("no pad"));

    // Mode 2: each line enciphered with a fresh key, line ends kept.
    const QByteArray lines = "line one\r\nline one\r\n\tx";
    const QByteArray coded = EncryptText(lines, 2, phrase);
    // With a fresh key for each piece, equal lines give equal text. The tab ends a piece just as
    // line ends do, so the x behind it is enciphered from the start of the stream. None of these
    // separators is a base64 character, so decrypting can find the pieces again.
    const QByteArray run = Base64Encode(Cipher(MD5Digest(phrase), "line one"));
    EXPECT_EQ(coded, run + "\r\n" + run + "\r\n\t" + Base64Encode(Cipher(MD5Digest(phrase), "x")));
    EXPECT_EQ(DecryptText(coded, 2, phrase), lines);

    // Method 0 returns the input; an empty pass phrase means the file pass phrase.
    EXPECT_EQ(EncryptText(lines, 1, phrase, 0), lines);
    EXPECT_EQ(DecryptText(lines, 2, phrase, 0), lines);
    SetFilePassPhrase("file phrase");
    EXPECT_EQ(EncryptText("abc", 1), EncryptText("abc", 1, "file phrase"));
    EXPECT_EQ(DecryptText(EncryptText("abc", 1), 1, "file phrase"), QByteArray("abc"));
    // A key that cannot be made (unknown method) leaves the data as it is.
    EXPECT_EQ(EncryptText("abc", 1, phrase, 5), QByteArray("abc"));
}

TEST_F(CipherFiles, SelfTestPassesAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EncryptFiles = true;
    SetFilePassPhrase("self test phrase");
    const QString plain = dir.filePath(QStringLiteral("cryptest.txt"));
    const QString twin = dir.filePath(QStringLiteral("cryptest.(txt)"));
    // Leftovers of both forms must neither upset the self-test nor outlive it.
    WriteRaw(plain, "stale");
    WriteRaw(twin, "stale");
    EXPECT_TRUE(TestFileEncryption(Bytes(dir.path() + QLatin1Char('/'))));
    EXPECT_FALSE(QFile::exists(plain));
    EXPECT_FALSE(QFile::exists(twin));
    // Hidden files are listed too, so a leftover under another name would also be caught.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CipherFiles, SelfTestFailsWhereItCannotWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EncryptFiles = true;
    const QString logFile = dir.filePath(QStringLiteral("Debug.log"));
    // The fixture does not cover the log settings, so they are saved here and put back by hand.
    // The checks in between are EXPECTs, which do not leave the test before that happens.
    const int oldLevel = DebugLevel;
    const QByteArray oldLog = DebugLogFileName();
    // Drops lines queued by earlier tests, which would otherwise end up in this test's log.
    ClearDebugLogQueue();
    SetDebugLogFileName(Bytes(logFile));
    DebugLevel = 9;

    // A regular file where the folder should be: nothing can be created below it, even as root.
    const QString notFolder = dir.filePath(QStringLiteral("file"));
    WriteRaw(notFolder, "x");
    EXPECT_FALSE(TestFileEncryption(Bytes(notFolder + QLatin1Char('/'))));
    // Must come before the old log name is restored, while the queued message still goes to the
    // file read below.
    FlushDebugLog(true);

    DebugLevel = oldLevel;
    SetDebugLogFileName(oldLog);
    EXPECT_TRUE(ReadRaw(logFile).contains("File encryption failed, could not write test file: "))
        << ReadRaw(logFile).constData();
}

TEST_F(CipherFiles, DefaultPassPhraseWarnsOnce)
{
    EncryptFiles = true;
    SetFilePassPhrase(DefaultFilePassPhrase());
    EXPECT_TRUE(FilePassPhraseIsDefault());
    // The result is not checked: the warning comes once per run, so it depends on whether
    // something in this process has already warned. Only the second call has a certain answer.
    WarnIfDefaultPassPhrase();
    EXPECT_FALSE(WarnIfDefaultPassPhrase());  // once per run
    SetFilePassPhrase("own phrase");
    EXPECT_FALSE(FilePassPhraseIsDefault());
    EXPECT_FALSE(WarnIfDefaultPassPhrase());
}

#pragma once
// File cipher: encrypted twin names ('name.ext' stored as 'name.(ext)'), the RC4 stream cipher with
// its key derived from the MD5 digest of a pass phrase, and the text coding built on it.
//
// An encrypted file is exactly as long as its content: byte i is content byte i XOR key stream byte i,
// no header. The key stream carries over from call to call; a call with `final` set re-keys afterwards,
// so the next call starts the stream anew (as the Windows provider does).
//
// Thread use: no shared state besides EncryptFiles and the pass phrase; every caller makes its own
// TCryptKey. Names are byte strings (Windows-1252), as elsewhere in the core.

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>

// --- Program-wide switch and pass phrase -------------------------------------------------------

// Whether files are stored encrypted. Set at start-up; cleared when TestFileEncryption fails.
extern std::atomic<bool> EncryptFiles;

// The file pass phrase (built-in default until start-up replaces it from the settings).
QByteArray FilePassPhrase();
void SetFilePassPhrase(const QByteArray& passPhrase);
// The built-in default (65 fixed bytes) and whether the pass phrase in use is still that default.
QByteArray DefaultFilePassPhrase();
bool FilePassPhraseIsDefault();

// --- Encrypted twin names ----------------------------------------------------------------------
// The dot is looked for in the file-name part only (after the last '/' or '\'). A name without a dot
// in its file-name part, or with nothing after that dot, has no twin form.

bool HasEncryptedFileNameForm(const QByteArray& name);     // a twin form exists for this name
QByteArray ToEncryptedFileName(const QByteArray& name);    // 'a.txt' -> 'a.(txt)'; else unchanged
QByteArray FromEncryptedFileName(const QByteArray& name);  // 'a.(txt)' -> 'a.txt'; else unchanged
bool IsEncryptedFileName(const QByteArray& name);          // ends with '.(' ... ')'

// Writers check HasEncryptedFileNameForm first: a name without a twin form is stored plain.

// When EncryptFiles is on: picks the stored form of the name (deleting the older one when both
// exist; on equal dates the twin wins). True with the name set to the twin when the twin is the
// stored form (or the name already is a twin); false and the name unchanged otherwise.
// When it is off: the twin only when the plain file is missing (nothing is deleted).
bool ResolveEncryptedFileName(QByteArray& name);

// --- RC4 key ------------------------------------------------------------------------------------

// One key object: the RC4 key bytes and the running stream state. Method 1 is the only method.
class TCryptKey
{
public:
    bool IsValid() const { return m_valid; }
    void Clear();
    // Key from raw RC4 key bytes (1..256 bytes).
    bool SetRawKey(const QByteArray& key);
    const QByteArray& RawKey() const { return m_key; }

    // XORs the key stream over the bytes; when final is set the stream restarts afterwards.
    void Apply(char* data, qsizetype length, bool final);
    void Restart();

private:
    QByteArray m_key;
    std::array<std::uint8_t, 256> m_s{};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
    bool m_valid = false;
};

// The RC4 key of keyBits bits derived from the MD5 digest of the pass phrase: 128 bits -> the whole
// 16-byte digest; shorter keys (multiples of 8 from 40 to 120) -> the first keyBits/8 bytes of the
// digest, and a 40-bit key gets eleven zero salt bytes after its five. keyBits 0 means 128.
// Empty result for a length the cipher does not take.
QByteArray DeriveRc4Key(const QByteArray& passPhrase, int keyBits);
QByteArray Rc4KeyFromDigest(const QByteArray& digest, int keyBits);

// Fills the key (method 1 only). False for any other method or key length; the key is then empty.
bool CreateCryptKey(const QByteArray& passPhrase, TCryptKey& key, int method, int keyBits = 128);
void ReleaseCryptKey(TCryptKey& key);

// Method 0: text unchanged, true. Method 1: enciphers in place (in 2,048-byte pieces; final re-keys
// after the last). Other methods, or a key not made: text emptied, false.
bool EncryptString(QByteArray& text, TCryptKey& key, int method, bool final);
bool DecryptString(QByteArray& text, TCryptKey& key, int method, bool final);

// --- Text coding --------------------------------------------------------------------------------
// Modes: 0 raw cipher bytes; 1 base64 of the cipher bytes (NUL-padded to padTo first); 2 each run of
// printable bytes (32 and above) enciphered with a fresh key and base64-coded, control bytes kept.
// An empty pass phrase means FilePassPhrase(); method 0 or below returns the data unchanged.
QByteArray EncryptText(const QByteArray& data, int mode, const QByteArray& passPhrase = {},
                       int method = 1, int padTo = 0);
QByteArray DecryptText(const QByteArray& data, int mode, const QByteArray& passPhrase = {},
                       int method = 1);

// --- Self-test ----------------------------------------------------------------------------------

// Writes a known text encrypted to folder + "cryptest.txt", reads it back and compares. The test
// file (plain and twin) is removed on every path out. Messages at debug level 9.
bool TestFileEncryption(const QByteArray& folder);

// Logs once per run when files are encrypted under the built-in pass phrase (true when it logged
// now). Called by TestFileEncryption; safe to call again.
bool WarnIfDefaultPassPhrase();

#pragma once
// Start of the station before any window exists: the product and version strings, the data roots
// and the common import folder, the number format, the file-cipher self-test and the command line.
// Also the run-state flags that every part of the program reads.
//
// The strings are set on the main thread at start-up and only read afterwards; the flags are
// atomic and may be read from any thread.

#include "RunState.h"
#include <QByteArray>
#include <QByteArrayList>

#include <atomic>

struct TInstanceHandlers;

// --- Product and version ------------------------------------------------------------------------

extern QByteArray ProductName;          // "Brevant"
extern QByteArray ProductShortVersion;  // the version block's ProductVersion ("3.5")
extern QByteArray ProductVersion;       // from the FileVersion ("3.5.054"), default "3.5.xx"

inline constexpr char DefaultProductName[] = "Brevant";
inline constexpr char DefaultProductShortVersion[] = "3.5";
inline constexpr char DefaultProductVersion[] = "3.5.xx";

// The executable's version block; false (both empty) when it has none.
bool ReadVersionBlock(QByteArray& fileVersion, QByteArray& productVersion);
// A four-field version drops its third field; the third field then becomes an integer padded to
// three digits (0 when not a number): "3.5.0.54" -> "3.5.054", "3.5.7" -> "3.5.007". A version of
// fewer than three fields comes back as it is.
QByteArray FormatFileVersion(const QByteArray& fileVersion);
// The defaults, then the given version block (empty texts keep the defaults).
void SetVersionStrings(const QByteArray& fileVersion, const QByteArray& productVersion);
// ProductName + " " + ProductShortVersion.
QByteArray ApplicationTitle();

// --- Folders ------------------------------------------------------------------------------------

// CommonRootPath + "Import/": offline request mails and mailto messages for the import thread.
extern QByteArray CommonImportFolder;
inline constexpr char CommonImportFolderName[] = "Import/";

// --- Run-state flags ----------------------------------------------------------------------------

// Puts every run-state flag (RunState.h, CloseMessageReceived) back to false and MailtoText to empty (tests).
void ResetRunState();

// --- Start-up -------------------------------------------------------------------------------------

// Numbers are written and read with "." and "," whatever the machine's locale: the C library's
// LC_NUMERIC and Qt's default locale are set to C. Call after the application object exists.
void FixNumberFormat();

// Encrypts and decrypts a 1,024-byte pattern with a 56-bit RC4 key from the current file pass
// phrase; sets and returns CipherSelfTestOK. The cipher text must differ from the pattern.
bool RunCipherSelfTest();

// The mailto: parameter and the parameters after it, joined by single blanks.
extern QByteArray MailtoText;
inline constexpr char MailtoCopyFileName[] = "x-mailto.txt";
inline constexpr char MailtoMessageFileName[] = "mailto.msg";

// Reads the parameters (without the program name) in order, each compared whole and without regard
// to case; stops once StartupAborted is set. exePath names the program copy that "Close" and
// "Shutdown" ask to close (empty: this executable).
void ProcessCommandLine(const QByteArrayList& parameters, const QByteArray& exePath = QByteArray());

// Asks the running copy of the program at exePath (empty: this executable) to close. True when it
// took the request.
bool BroadcastShutdown(const QByteArray& exePath = QByteArray());

// %XX (two hexadecimal digits) becomes that byte; anything else, "+" included, stays.
QByteArray DecodeUrlToken(const QByteArray& text);

// Builds an outgoing message from a mailto: link and stores it as "mailto.msg" (made unique) in
// CommonImportFolder, else in ImportFolder. Header names the link may not set are skipped, and so
// are names that are not header names and the program's own "X-" fields; line breaks in header
// values become blanks; body lines that would name a local file to attach are indented. The path
// stored comes back in storedPath. False, nothing stored, when the scheme is not "mailto", the
// address is empty or the file cannot be written.
bool ImportMailtoLink(const QByteArray& text, QByteArray* storedPath = nullptr);

// The whole start before the main window: version strings (when ProductName is empty), data roots
// and CommonImportFolder, number format, cipher self-test, then the command line.
void RunProgramStart(const QByteArrayList& parameters);

// The main window's single-instance check: true when a copy from the same executable path already
// runs (it was asked to come to the front); StartupAborted is then set and this start must end.
// Otherwise this copy serves the handlers' requests for the rest of the run.
bool CheckSecondInstance(const TInstanceHandlers& handlers, const QByteArray& exePath = QByteArray());

// The exit step after the message loop: flushes the debug log and closes the settings stores.
void RunProgramExit();

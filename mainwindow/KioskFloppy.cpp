/*
 * Carries mail and settings to and from another computer by way of one folder, normally a
 * removable disc. CreateKioskFloppy writes the installer, the settings file, the matching .ini
 * files and Outbox.txt, stopping at the first failure and telling the user the outcome through the
 * seams. UpdateFromKioskFloppy takes the settings file back, then feeds Inbox.txt and Outbox.txt
 * through TakeKioskFile into the message folders. The two directions are tied together by the form
 * feed that separates messages, by the last used MID, which travels out and back in the settings
 * file, and by the .bak rename that marks a disc file as taken.
 */
#include "KioskFloppy.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MainWindowSeams.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "MimeBuild.h"
#include "PostingLists.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "ThreadStringList.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>
#include <memory>

namespace {

const QByteArray kInstaller = "VoskInstall.exe";
const QByteArray kKioskIni = "VoskBrevant.ini";

void KioskTell(TMainWindowSeams& seams, const QByteArray& text, int kind)
{
    seams.ShowMessage(text, kind, MainAsk::OK, MainAsk::ResultOK);
}

bool NotEmptyFile(const QByteArray& file)
{
    return GetStoredFileSize(file) > 0;
}

bool SameSizeAndTime(const QByteArray& a, const QByteArray& b)
{
    // Both files must exist: two missing ones would otherwise compare as equal, each with size 0
    // and no time.
    const QFileInfo x(QFile::decodeName(a)), y(QFile::decodeName(b));
    return x.exists() && y.exists() && x.size() == y.size() && x.lastModified() == y.lastModified();
}

// The kiosk's settings: made once from the user's mail and telnet settings, with the kiosk's own
// last MID each time. They hold the account passwords: our copy is the owner's only.
bool WriteKioskIni(const QByteArray& floppy)
{
    const QByteArray own = UserRootPath + kKioskIni;
    TIniFile2 kiosk(own);
    // Taken before anything is written to the file, since a test after the first write would find
    // it existing.
    const bool fresh = !StoredFileExists(own);
    KeepSettingsFilePrivate(kiosk);
    if (fresh) {
        QByteArrayList sections = {"Mail Client"};
        // Accounts are numbered from 1 and the first empty entry ends the list: with Account 1 and
        // Account 3 set, just the section of Account 1 is copied.
        for (int n = 1;; ++n) {
            const QByteArray account = UserIni->ReadString("Mail Client", "Account " + QByteArray::number(n), {});
            if (account.isEmpty())
                break;
            sections += "MailClient." + account;
        }
        sections += "Telnet2 Client";
        QList<TIniChange> changes;
        for (const QByteArray& section : sections) {
            QByteArrayList lines;
            UserIni->ReadWholeSection(section, lines);
            for (const QByteArray& line : lines) {
                const qsizetype eq = line.indexOf('=');
                // Split at the first =, so a value may hold more of them: Key=a=b gives the key
                // Key and the value a=b.
                changes.append(TIniChange{section, line.left(eq), eq < 0 ? QByteArray() : line.mid(eq + 1)});
            }
        }
        changes.append(TIniChange{"Setup", "MyCallsign", SystemsEntryField(DefaultSystem.load(), &TSystemsEntry::Callsign)});
        if (!kiosk.WriteChanges(changes))
            return false;
    }
    // Done for an existing file too, so the disc carries the current number out;
    // UpdateFromKioskFloppy reads the same entry to bring it back.
    if (!kiosk.WriteString("Message ID", "Last MID Used", UserIni->ReadString("Message ID", "Last Vosk MID Used", "100")))
        return false;
    return CopyStoredFile(own, floppy + kKioskIni, false);
}

// The posted kiosk messages, MIME-encoded, each followed by a form feed.
bool WriteKioskOutbox(const QByteArray& floppy)
{
    QByteArrayList files;
    CollectPostedMessages("Vosk", "Tidewick", QByteArray(), QByteArray(), false, false, &files);
    CollectPostedMessages("Vosk", "WL2K", QByteArray(), QByteArray(), false, false, &files);
    QByteArray text;
    bool ok = true;
    for (const QByteArray& file : files) {
        QByteArray message;
        // One file that cannot be read or encoded fails the whole outbox. The loop is left by
        // break, not return, so that ReleaseMailFiles below still runs for the list.
        if (!TryReadFileToString(file, message)) {
            ok = false;
            break;
        }
        // A form feed inside a message would be taken for its end when the text is split, so it is
        // removed before the separator is added.
        message.replace('\f', QByteArray());
        if (!MimeEncodeMessageText(message, FilesFolder())) {
            ok = false;
            break;
        }
        text += message;
        text += '\f';
    }
    ReleaseMailFiles(files);
    // After a failed message Outbox.txt is not written at all, rather than with part of the
    // messages.
    return ok && WriteStringToFile(floppy + "Outbox.txt", text, false);
}

// Each part of a disc file (split at form feeds) stored as a message of the folder, then the disc
// file renamed to ".bak". All or nothing: when a part cannot be stored or the disc file cannot be
// renamed (a write-protected disc), the messages stored are deleted again and the disc file stays
// to be taken again; otherwise each of them would be stored twice.
bool TakeKioskFile(const QByteArray& file, const QByteArray& folder, bool listMids)
{
    // A missing file counts as taken. That lets an update be repeated after Outbox.txt failed:
    // Inbox.txt is already renamed by then and is passed over.
    if (!StoredFileExists(file))
        return true;
    QByteArray text;
    if (!TryReadFileToString(file, text))
        return false;
    const QByteArray now = FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", ProgramNow());
    QByteArrayList stored, received;
    bool ok = true;
    // The form feed after the last message leaves an empty piece: A, form feed, B, form feed
    // splits into A, B and nothing, and the last is skipped.
    for (const QByteArray& part : text.split('\f')) {
        if (part.trimmed().isEmpty())
            continue;
        std::unique_ptr<TMail> message = TMail::CreateFromText(part);
        if (!message) {
            ok = false;
            break;
        }
        message->SetHeader("X-Date", now);
        // The MID is read before one is made up, so that a message arriving without one gets a
        // name and an X-MID but is not added to the received list.
        QByteArray mid = message->GetHeader("X-MID");
        // Listed as received only once taken: a listed MID refuses the message when offered again.
        if (listMids && MidList && !mid.isEmpty())
            received += mid + '=' + now;
        if (mid.isEmpty())
            mid = NewMid();
        QByteArray fileName;
        MakeMessageFileName(folder, mid, fileName);
        message->SetHeader("X-MID", mid);
        if (!message->SaveAs(fileName)) {
            WriteDebugLog(1, "Kiosk floppy: message not stored in " + folder + ": " + LastFileError());
            ok = false;
            break;
        }
        stored += message->FileName;
        UpdateMsgListEntry(*message);
    }
    // Cuts the last three characters, so the name must end in a three-letter extension: Inbox.txt
    // becomes Inbox.bak.
    const QByteArray backup = file.left(file.size() - 3) + "bak";
    if (ok) {
        DeleteStoredFile(backup);
        ok = RenameStoredFile(file, backup);
        if (!ok)
            WriteDebugLog(1, "Kiosk floppy: " + file + " not renamed, the messages taken from it are removed");
    }
    if (!ok) {
        for (QByteArray name : stored)
            DeleteMessageFile(name, false, false);
        return false;
    }
    // Reached after the rename succeeded. The list stays empty when MidList is null, so the
    // pointer is not used then.
    for (const QByteArray& line : received)
        MidList->Add(line);
    if (listMids)
        SaveMidList();
    return true;
}

}  // namespace

QByteArray KioskFloppyFolder()
{
    QByteArray folder = UserIni ? UserIni->ReadString(KioskFloppySection, KioskFloppyFolderKey, KioskFloppyDefaultFolder)
                                : QByteArray(KioskFloppyDefaultFolder);
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

void CreateKioskFloppy(TMainWindowSeams& seams)
{
    const QByteArray installer = ProgramRootPath + kInstaller;
    if (!StoredFileExists(installer)) {
        KioskTell(seams, "Could not create floppy, VoskBrevant has not been installed.", MainAsk::Error);
        return;
    }
    const QByteArray floppy = KioskFloppyFolder();
    KioskTell(seams,
              "This will create a floppy with your outgoing\r\nmessage files for use by \"VoskBrevant\".\r\n\r\n"
              "Place a formatted, empty floppy disc (or a previously-used\r\nVoskBrevant disc) in the \"" +
                  floppy + "\" (floppy) drive and click \"OK\".",
              MainAsk::Information);
    try {
        // Text still in either file means an exchange that was not taken back, since a finished
        // update renames both to .bak. Any answer but Yes leaves the disc untouched.
        if ((NotEmptyFile(floppy + "Outbox.txt") || NotEmptyFile(floppy + "Inbox.txt")) &&
            seams.ShowMessage("Floppy has not been tranferred back to Brevant,\r\nMessages will be lost!\r\n"
                              "Do you want to continue?",
                              MainAsk::Warning, MainAsk::Yes | MainAsk::No, MainAsk::ResultNo) != MainAsk::ResultYes)
            return;
        bool ok = SameSizeAndTime(installer, floppy + kInstaller) || CopyStoredFile(installer, floppy + kInstaller, false);
        ok = ok && WriteKioskIni(floppy);
        if (ok) {
            for (const char* mask : {"*.Tidewick.ini", "*.Ham.ini", "*.WL2K.ini"}) {
                QByteArrayList names;
                ListFiles(CommonRootPath + mask, names);
                for (const QByteArray& name : names) {
                    ok = CopyStoredFile(CommonRootPath + name, floppy + name, false);
                    if (!ok)
                        break;
                }
                if (!ok)
                    break;
            }
        }
        ok = ok && WriteKioskOutbox(floppy);
        if (ok)
            KioskTell(seams,
                      "VoskBrevant floppy disc is ready!\r\n\r\nOn a computer with Internet access run \"VoskInstall\" "
                      "from the floppy, then bring the same floppy back here and use \"Update from floppy\".",
                      MainAsk::Information);
        else
            KioskTell(seams, "Floppy setup failed, check write-protect and available space", MainAsk::Error);
    } catch (const std::exception& e) {
        KioskTell(seams, "Floppy disc error (" + QByteArray(e.what()) + ")", MainAsk::Error);
    }
}

void UpdateFromKioskFloppy(TMainWindowSeams& seams)
{
    const QByteArray floppy = KioskFloppyFolder();
    if (!StoredFileExists(floppy + kKioskIni)) {
        KioskTell(seams, "No VoskBrevant files found, check floppy", MainAsk::Error);
        return;
    }
    try {
        const QByteArray own = UserRootPath + kKioskIni;
        // Our copy is replaced whole. The next CreateKioskFloppy finds it in place and does not
        // build it again from the user's settings.
        if (!CopyStoredFile(floppy + kKioskIni, own, false))
            throw std::runtime_error("settings not copied");
        // The copy took the disc file's mode.
        RestrictFileToOwner(own);
        UserIni->WriteString("Message ID", "Last Vosk MID Used",
                             TIniFile2(own).ReadString("Message ID", "Last MID Used", "100"));
        // The MIDs from Inbox.txt are recorded as received, those from Outbox.txt are not. A throw
        // here leaves Outbox.txt untouched for the next try.
        if (!TakeKioskFile(floppy + "Inbox.txt", InBoxFolder, true))
            throw std::runtime_error("Inbox.txt not taken");
        if (!TakeKioskFile(floppy + "Outbox.txt", OutBoxFolder, false))
            throw std::runtime_error("Outbox.txt not taken");
    } catch (const std::exception& e) {
        KioskTell(seams, "Floppy disc error (" + QByteArray(e.what()) + ")", MainAsk::Error);
    }
}

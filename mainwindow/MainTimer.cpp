/*
 * Drives the periodic work of the main window from one timer. Tick waits for the splash to close,
 * runs FirstTickChecks once with the timer off, and from then on calls LaterTick, which polls the
 * schedules, queues and status panels. A check that must end the program sets AbortStart; the
 * steps after it are then skipped and the tick closes the main window. Windows and threads are
 * reached through the seams object, while due times are compared with the tick's own time so that
 * a clock set back cannot stall them. The rules for disk space, housekeeping, clock text and
 * status messages stand apart from the timer and take the time or sizes as arguments.
 */
#include "MainTimer.h"

#include "AddressBook.h"
#include "CatalogUpdate.h"
#include "Callsigns.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "ModemRoutines.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "ProgramStart.h"
#include "Router.h"
#include "RoutingLog.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "ThreadStringList.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>

#include <cmath>

// Stays set until THousekeepingSchedule::Decide takes it, so a request made while housekeeping is
// not ready is kept, not lost.
std::atomic<bool> HousekeepingRequested{false};
// This flag and the next stay false until FirstTickChecks sets them, which happens before it
// starts the worker threads.
std::atomic<bool> Bzip2Available{false};
std::atomic<bool> LzhAvailable{false};
TStatusMessages StatusMessages;

namespace {

// Times are counted in days, so one second is 1/86400 and an hour is 1/24.
constexpr TDateTime kSecond = 1.0 / 86400;
const QByteArray kMainTimerCrLf = QByteArrayLiteral("\r\n");

// More than `step` since `last`. A `last` ahead of now means the clock was set back since: that
// counts as passed, or the work would stop until the clock caught up with the jump.
bool StepPassed(TDateTime now, TDateTime last, TDateTime step)
{
    return now - last > step || now < last;
}

// `next` has passed, or lies further ahead than it is ever set (the clock was set back since).
bool NextPassed(TDateTime now, TDateTime next, TDateTime farthest)
{
    return now > next || next - now > farthest;
}

// The default system is loaded from the atomic once, so the null test and the callsign check look
// at the same entry. An empty systems list counts as not valid.
bool DefaultCallsignValid()
{
    if (!SystemsList || SystemsList->Count() == 0)
        return false;
    TSystemsEntry* def = DefaultSystem.load();
    return def && IsValidStationCallsign(SystemsEntryField(def, &TSystemsEntry::Callsign));
}

// Looks at the owner's write permission only. A path that does not exist is not read-only, which
// lets callers pass names that may be missing.
bool IsReadOnly(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

}  // namespace

// --- Status messages --------------------------------------------------------------------------

void TStatusMessages::Set(int slot, const QByteArray& text, TDateTime now)
{
    // A slot number outside 0 to 4 is dropped silently. Slot 0 is the urgent one: Show takes it
    // ahead of the rotation.
    if (slot < 0 || slot > 4)
        return;
    QMutexLocker lock(&lock_);
    slots_[slot].Text = text;
    // The text stays in the rotation for ten seconds; setting the slot again replaces the text and
    // starts the time anew.
    slots_[slot].Expiry = now + 10 * kSecond;
    slots_[slot].New = true;
}

// True means the caller must write the text to the panel, even when it is empty; false means the
// panel is left as it stands.
bool TStatusMessages::Show(TDateTime now, QByteArray& text)
{
    QMutexLocker lock(&lock_);
    // A new text in slot 0 skips the two-second wait. It also restarts that wait, so the rotation
    // does not replace it on the very next tick.
    if (slots_[0].New && !slots_[0].Text.isEmpty()) {
        text = slots_[0].Text;
        slots_[0].New = false;
        showsMessage_ = true;
        lastRotation_ = now;
        return true;
    }
    if (!StepPassed(now, lastRotation_, 2 * kSecond))
        return false;
    lastRotation_ = now;
    // The search starts after the slot shown last and goes round once, ending at that same slot. A
    // single filled slot is therefore found again, and several take turns.
    for (int step = 0; step < SlotCount; ++step) {
        rotation_ = (rotation_ + 1) % SlotCount;
        Slot& slot = slots_[rotation_];
        if (slot.Text.isEmpty())
            continue;
        text = slot.Text;
        slot.New = false;
        // The text was copied out above, so clearing the slot here does not affect what is shown
        // now. Even a text that expired before its turn is seen once.
        if (now > slot.Expiry)
            slot.Text.clear();  // shown one last time
        showsMessage_ = true;
        return true;
    }
    // Nothing to show: clear the panel only when a message stands in it (a hint may).
    const bool wasShowing = showsMessage_;
    // Only the first call that finds nothing returns true with an empty text. The following ones
    // return false, so a hint written to the panel in the meantime is not wiped.
    showsMessage_ = false;
    text.clear();
    return wasShowing;
}

// --- Single rules -------------------------------------------------------------------------------

TDiskVerdict JudgeDiskSpace(qint64 freeBytes, qint64 totalBytes)
{
    // Sizes that make no sense count as Fine, which also keeps the division below from a zero
    // total.
    if (totalBytes <= 0 || freeBytes < 0)
        return TDiskVerdict::Fine;
    const double ratio = double(freeBytes) / double(totalBytes);
    // The ratio alone decides here, whatever the disk's size: 10 GB free of 1000 GB is 0.01 and
    // gives AlmostFull.
    if (ratio < 0.02)
        return TDiskVerdict::AlmostFull;
    // Both limits must be undercut, so a large disk does not warn too early. 0.5 GB free of 10 GB
    // (0.05) gives NinetyPercent, while 50 GB free of 1000 GB has the same ratio and is Fine.
    if (ratio < 0.1 && freeBytes < 1000000000LL)
        return TDiskVerdict::NinetyPercent;
    return TDiskVerdict::Fine;
}

// A start mark without a finish mark means the last scan broke off. No start mark at all means
// none was begun, which counts as complete.
bool ComPortScanComplete(const QByteArray& started, const QByteArray& finished)
{
    return started.isEmpty() || !finished.isEmpty();
}

// Rounds to the nearest full hour and adds one, so the result lies between half an hour and one
// and a half hours ahead: 10:20 gives 11:00, 10:40 gives 12:00. LaterTick's limit for this time
// relies on that upper bound.
TDateTime NextHourlyTime(TDateTime now)
{
    return (std::round(now * 24) + 1) / 24;
}

// With useLocalTime off, now is UTC and is converted only when local time is to be shown. With it
// on, now is shown unchanged, and the "utc" mark is left out.
QByteArray ClockPanelText(TDateTime now, bool useLocalTime, bool showLocalTime)
{
    if (showLocalTime && !useLocalTime)
        return FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), UtcToLocal(now));
    QByteArray text = FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), now);
    if (!showLocalTime && !useLocalTime)
        text += QByteArrayLiteral(" utc");
    return text;
}

// Stops at the first read-only entry found. The folder names must end with a separator, because
// the file names are appended directly.
bool ReadOnlyFilesPresent(const QByteArrayList& folders)
{
    QByteArrayList roots = {CommonRootPath};
    // When both roots are the same folder it is looked at only once.
    if (UserRootPath != CommonRootPath)
        roots += UserRootPath;
    for (const QByteArray& folder : roots + folders) {
        if (folder.isEmpty())
            continue;
        // Both spellings are tried because they are two different files where the file system
        // minds upper and lower case.
        if (IsReadOnly(AnsiToUnicode(folder)) || IsReadOnly(AnsiToUnicode(folder + "msglist.txt")) ||
            IsReadOnly(AnsiToUnicode(folder + "MsgList.txt")))
            return true;
    }
    for (const QByteArray& root : roots) {
        // Only the ini and txt files directly in the root are checked here; subfolders are not
        // entered.
        QDirIterator it(AnsiToUnicode(root), {QStringLiteral("*.ini"), QStringLiteral("*.txt")}, QDir::Files);
        while (it.hasNext()) {
            if (IsReadOnly(it.next()))
                return true;
        }
    }
    return false;
}

// The paths are collected before the first change, so that step gets a fixed total to show
// progress against. A false from step ends the walk at once and is passed on; true means the walk
// reached its end, not that each entry could be changed.
bool ClearReadOnlyEntries(const std::function<bool(int index, int total, int fixed)>& step)
{
    QStringList entries;
    QStringList roots = {AnsiToUnicode(CommonRootPath)};
    if (UserRootPath != CommonRootPath)
        roots += AnsiToUnicode(UserRootPath);
    for (const QString& root : std::as_const(roots)) {
        if (root.isEmpty() || !QFileInfo(root).isDir())
            continue;
        entries += root;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries += it.next();
    }
    const int total = int(entries.size());
    int fixed = 0;
    for (int index = 0; index < total; ++index) {
        const QFileInfo info(entries[index]);
        // Symbolic links are left alone, because a permission change would go through to the
        // target, which may lie outside the roots.
        if (!info.isSymLink() && info.exists() && !(info.permissions() & QFileDevice::WriteOwner)) {
            // Only the owner's write bit is added and the other permissions stay. A failure is
            // logged and the walk goes on; fixed counts the successes.
            if (QFile::setPermissions(entries[index], info.permissions() | QFileDevice::WriteOwner))
                ++fixed;
            else
                WriteDebugLog(2, "Cannot clear the read-only state of " + UnicodeToAnsi(entries[index]));
        }
        if (!step(index, total, fixed))
            return false;
    }
    return true;
}

QByteArray AutocallStatusText(TDateTime now, TDateTime nextStart, TDateTime latestEnd, bool current)
{
    // The text holds a time of day without a date, so a time a full day or more ahead would
    // mislead. The empty result makes the caller leave the panel unchanged.
    if (nextStart - now >= 1 || latestEnd - now >= 1)
        return {};
    if (!current)
        return QByteArrayLiteral("Next Autocall at ") + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), nextStart);
    return QByteArrayLiteral("Autocall until ") + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), latestEnd);
}

// Returns -1 for nothing to do, 0 for a requested run, 1 for the first or a periodic run and 3 for
// a cleaning. The later tests overwrite the earlier ones, so several reasons due at once give a
// single run, with the cleaning winning. A call uses up what it reports, so the caller must start
// the run.
int THousekeepingSchedule::Decide(TDateTime now)
{
    int mode = -1;
    // A request that comes too soon after the last requested run is not cleared; it waits until
    // the debounce time has passed.
    if (HousekeepingRequested && StepPassed(now, LastHousekeepingRun, HousekeepingRequestDebounce)) {
        LastHousekeepingRun = now;
        HousekeepingRequested = false;
        mode = 0;
    }
    // The first call asks for a run even when Auto is off.
    if (!FirstRunDone) {
        FirstRunDone = true;
        mode = 1;
    }
    if (Auto) {
        // An interval under ten minutes, zero included, is replaced by one hour, which also keeps
        // the division below valid.
        const TDateTime interval = Interval < 10.0 / 1440 ? 1.0 / 24 : Interval;
        const TDateTime day = std::floor(LastPeriodicRun);
        // Slots are counted from midnight, so a late run does not shift the ones after it: with a
        // one-hour interval and a last run at 10:20 the slot starts at 10:00 and the next run is
        // due after 11:00. The small addend keeps a quotient just under a whole number, a rounding
        // effect, from falling into the slot before.
        const TDateTime slotStart = day + std::floor((LastPeriodicRun - day) / interval + 1e-6) * interval;
        if (now > slotStart + interval || now < LastPeriodicRun) {
            LastPeriodicRun = now;
            mode = 1;
        }
        // A cleaning more than a day ahead: the clock was set back; it keeps its time of day.
        if (NextCleaning - now > 1)
            NextCleaning -= std::floor(NextCleaning - now);
        // Zero means no cleaning is planned. A cleaning due Monday 03:00 and first seen on
        // Thursday at 08:00 runs now and is next due on Friday at 03:00.
        if (NextCleaning != 0 && now > NextCleaning) {
            // After a long pause the cleaning runs once, then keeps its time of day.
            while (NextCleaning <= now)
                NextCleaning += 1;
            mode = 3;
        }
    }
    return mode;
}

// Read afresh for each run that is started, so changed settings count from the next run on.
// Without a user store the defaults of the structure are returned.
THousekeepingRunSettings LoadHousekeepingSettings()
{
    THousekeepingRunSettings s;
    if (!UserIni)
        return s;
    const QByteArray section = QByteArrayLiteral("HouseKeeping");
    QByteArray log = UserIni->ReadString(section, QByteArrayLiteral("LogFile"), {});
    // Backslashes are turned before the test for a leading slash, so a path written with them is
    // recognised as absolute too. Other names are placed under LogsFolder.
    log.replace('\\', '/');
    if (!log.isEmpty() && !log.startsWith('/'))
        log = LogsFolder + log;
    s.LogFile = log;
    s.LogFilesMaxDays = UserIni->ReadInteger(section, QByteArrayLiteral("Log Files Max Days"), 14);
    s.CaptureFilesMaxDays = UserIni->ReadFloat(section, QByteArrayLiteral("Capture Files Max Days"), 0);
    s.RecentContactsMaxDays = UserIni->ReadInteger(section, QByteArrayLiteral("Recent Contacts Max Days"), 0);
    s.CheckAttachments = UserIni->ReadBool(section, QByteArrayLiteral("Check Attachments"), true);
    // The rules are numbered from 1 without gaps: the first empty one ends the list, so with Rule1
    // and Rule3 set only Rule1 is read.
    for (int i = 1;; ++i) {
        const QByteArray rule = UserIni->ReadString(section, "Rule" + QByteArray::number(i), {});
        if (rule.isEmpty())
            break;
        s.Rules += rule;
    }
    return s;
}

// Handles at most one file per call, the first one listed. The folder name must end with a
// separator. True means a file was taken out and handled, which includes one that was put back
// after a failed store.
bool ProcessAutoSendFolder(const QByteArray& folder, TMainWindowSeams& seams)
{
    QByteArrayList names;
    if (folder.isEmpty() || ListFiles(folder + "*.txt", names) == 0)
        return false;
    const QByteArray file = folder + names.first();
    QByteArrayList lines;
    if (!ReadFileToStrings(file, &lines)) {
        WriteDebugLog(2, QByteArrayLiteral("AutoSend: cannot read ") + file);
        return false;
    }
    // Sent only once: a file that cannot be deleted would be sent again every second.
    if (!DeleteStoredFile(file)) {
        WriteDebugLog(1, QByteArrayLiteral("AutoSend: cannot delete ") + file + QByteArrayLiteral(", not sent"));
        return false;
    }
    // Lines that begin as a mail go straight to routing; other text is opened in a message window
    // for the user.
    if (IsHeaderBlock(lines)) {
        TMail message;
        message.LoadFromLines(lines);
        // When routing as "autosend" returns false, the message is routed a second time as "user".
        if (!RouteMessage(&message, QByteArrayLiteral("autosend"), QByteArrayLiteral("Post")))
            RouteMessage(&message, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
        // Stored nowhere (a full disk): the file comes back and is tried again on a later pass.
        if (message.StoreFailed && message.FileName.isEmpty()) {
            // The file was deleted above, so it is written again from the lines still in memory.
            // If that fails too, the text is lost, hence the log entry at level 0.
            if (WriteStringsToFile(file, lines, false))
                WriteDebugLog(1, QByteArrayLiteral("AutoSend: ") + file + QByteArrayLiteral(" could not be stored, kept for a later try"));
            else
                WriteDebugLog(0, QByteArrayLiteral("AutoSend: ") + file + QByteArrayLiteral(" could not be stored nor kept: ") +
                                     LastFileError());
        }
    } else {
        seams.OpenMessageWindow(lines);
    }
    return true;
}

// --- The timer ----------------------------------------------------------------------------------

void TMainTimer::Tick()
{
    FlushDebugLog(false);
    // A message box opened during a tick can let the timer fire again. Such a nested tick skips
    // this block, but still flushes the debug log and shows the queued boxes.
    if (!timerBusy_) {
        timerBusy_ = true;
        const TDateTime now = ProgramNow();
        if (MinimizePending) {
            seams_.MinimizeMainWindow();
            MinimizePending = false;
        }
        if (!seams_.IndexWindowExists())
            seams_.CreateIndexWindow();
        // A clock set back under the splash must not hold the start until it catches up again.
        if (seams_.SplashExists() && StepPassed(now, seams_.SplashShownAt(), 3 * kSecond))
            seams_.CloseSplash();
        seams_.MoveLogLines();
        // Asked again after the possible close above, so the work can begin in the same tick.
        // While the splash stands, neither the checks nor the schedules run.
        if (!seams_.SplashExists()) {
            if (StartupAborted)
                AbortStart = true;
            if (!FirstTickDone)
                FirstTickChecks();
            // Tested after FirstTickChecks, which may have set AbortStart itself; the periodic
            // work must not begin in a program that is about to close.
            if (!AbortStart)
                LaterTick(now);
            if (!LogsFolder.isEmpty())
                FlushTraceLog(LogsFolder + "Trace.log", false);
            if (AbortStart)
                seams_.CloseMainWindow();
        }
        timerBusy_ = false;
    }
    ShowQueuedMessageBoxes();
}

void TMainTimer::ShowQueuedMessageBoxes()
{
    // This needs a flag of its own, because Tick calls it outside the timerBusy_ block and a
    // nested tick would otherwise open a second box over the first.
    if (messageBoxBusy_)
        return;
    messageBoxBusy_ = true;
    while (MessageBoxQueue.Count() > 0) {
        QByteArray text = MessageBoxQueue.Get(0);
        // The text leaves the queue before its box opens. Texts queued while the box is open are
        // picked up by the loop, which counts again each time round.
        MessageBoxQueue.Delete(0);
        text.replace("//", kMainTimerCrLf);
        seams_.ShowMessage(text, MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
    }
    messageBoxBusy_ = false;
}

void TMainTimer::FirstTickChecks()
{
    // The checks below wait for answers in message boxes; with the timer off no tick comes in
    // between. It is turned on again at the end, also when the start is aborted, since no step
    // returns early.
    seams_.SetTimerEnabled(false);
    // The housekeeping schedule as start-up read it.
    Housekeeping.Auto = MainSettings.HousekeepingAuto;
    Housekeeping.Interval = MainSettings.HousekeepingInterval;
    Housekeeping.NextCleaning = MainSettings.NextCleaning;
    // No systems.
    if (!AbortStart && (!SystemsList || SystemsList->Count() == 0)) {
        seams_.ShowMessage(QByteArrayLiteral("No system ini-file, installation is incomplete."), MainAsk::Error,
                           MainAsk::OK, MainAsk::ResultOK);
        AbortStart = true;
    }
    // Disk space.
    if (!AbortStart) {
        // Only the disk of the user root is judged. Storage that cannot be queried is passed over
        // without a message.
        const QStorageInfo storage(AnsiToUnicode(UserRootPath));
        if (storage.isValid()) {
            const TDiskVerdict verdict = JudgeDiskSpace(storage.bytesAvailable(), storage.bytesTotal());
            if (verdict == TDiskVerdict::AlmostFull) {
                const int answer = seams_.ShowMessage(
                    QByteArrayLiteral("This disk is almost completely full!\r\n"
                                      "There is a serious risk of loss of data, do you really want to contunue?\r\n"
                                      "(Recommendation is to click \"No\" and clean up the disk)"),
                    MainAsk::Warning, MainAsk::Yes | MainAsk::No, MainAsk::ResultNo);
                // Anything but a clear Yes ends the start. Unlike the 90% warning below, this
                // question cannot be turned off.
                if (answer != MainAsk::ResultYes)
                    AbortStart = true;
            } else if (verdict == TDiskVerdict::NinetyPercent && UserIni &&
                       UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Check Disk Free Space"), true)) {
                bool stop = false;
                seams_.ShowMessageWithCheck(
                    QByteArrayLiteral("Disk is more than 90% full, this could cause performance problems or loss of data"),
                    MainAsk::Warning, MainAsk::OK, MainAsk::ResultOK, stop);
                if (stop)
                    UserIni->WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Check Disk Free Space"), false);
            }
        }
    }
    // Read-only files.
    if (!AbortStart && ReadOnlyFilesPresent(FolderPathList)) {
        const int answer = seams_.ShowMessage(
            QByteArrayLiteral("One or more files or folders are marked READ-ONLY.\r\n"
                              "(This usually happens when files are copied from a CD-rom)\r\n\r\n"
                              "Do you want to clear the Read-only file attributes for\r\n"
                              "all files and folders? (This will take some time)\r\n\r\n"
                              "Clicking \"Yes\" will clear the Read-Only attribute for all files.\r\n"
                              "Clicking \"No\" will terminate the application."),
            MainAsk::Error, MainAsk::Yes | MainAsk::No, MainAsk::ResultYes);
        // The start goes on only if the user agreed and the clearing ran through; a refused or
        // broken-off clearing ends it.
        if (answer != MainAsk::ResultYes || !seams_.ClearReadOnlyAttributes())
            AbortStart = true;
    }
    if (!AbortStart && !MainSettings.FreqListUpdateFile.isEmpty())
        OfferFrequencyListUpdate();
    // No common controls library here; the LZH codec is built in; bzip2 is always there.
    MainSettings.Comctl32VersionOK = true;
    LzhAvailable = true;
    Bzip2Available = true;
    if (!AbortStart && MainSettings.RoutingListConverted) {
        seams_.ShowMessage(QByteArrayLiteral("The format of the Routing-List has changed!\r\n"
                                             "Your previous list was converted to the new format\r\n"
                                             "but some entries could not be automatically updated.\r\n"
                                             "Check by opening Options window (Tools menu), Routing tab."),
                           MainAsk::Warning, MainAsk::OK, MainAsk::ResultOK);
        // The notice is given once. Routing is logged from now on, in memory for this run and in
        // the settings for later ones.
        MainSettings.RoutingListConverted = false;
        LogRouting = true;
        if (UserIni)
            UserIni->WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Log Routing"), true);
    }
    // Worker threads.
    if (!AbortStart && !NoThreads) {
        seams_.StartFolderThread();
        if (MainSettings.IcepacPresent)
            seams_.StartPropagationThread();
        if (!seams_.ComPortScanAvailable())
            NoComPortScan = true;
        if (!NoComPortScan && UserIni && CommonIni) {
            const QByteArray section = QByteArrayLiteral("COM Port Scan");
            const QByteArray noScan = QByteArrayLiteral("No Scan");
            // The user's own setting wins; the common one serves as its default, and without
            // either the scan is allowed.
            NoComPortScan = UserIni->ReadBool(section, noScan, CommonIni->ReadBool(section, noScan, false));
            bool scan = !NoComPortScan;
            if (scan && !ComPortScanComplete(UserIni->ReadString(section, QByteArrayLiteral("Scan started"), {}),
                                             UserIni->ReadString(section, QByteArrayLiteral("Scan finished"), {}))) {
                bool stop = false;
                const int answer = seams_.ShowMessageWithCheck(
                    QByteArrayLiteral("A previous COM-Port check did not complete. \r\n"
                                      "This may indicate a corrupted Windows com-port driver.\r\n"
                                      "Click \"Yes\" to try again, click \"No\" to skip the test, \r\n"
                                      "and check the \"stop asking\" box to never see this again."),
                    MainAsk::Confirmation, MainAsk::Yes | MainAsk::No, MainAsk::ResultNo, stop);
                if (answer != MainAsk::ResultYes) {
                    scan = false;
                    // Stored only when the box was ticked. Without it the old marks stay as they
                    // are, so the question comes again at the next start.
                    if (stop)
                        UserIni->WriteBool(section, noScan, true);
                }
            }
            if (scan) {
                // Written before the scan begins, so a scan that hangs or crashes leaves a start
                // without a finish. LaterTick adds the finish mark.
                UserIni->WriteString(section, QByteArrayLiteral("Scan started"), FormatTimeStamp(true, false, ProgramNow()));
                // A finish mark of an earlier run must not vouch for this scan.
                UserIni->DeleteKey(section, QByteArrayLiteral("Scan finished"));
                seams_.StartComPortLists();
            } else {
                // Tells LaterTick not to wait for the end of a scan that was never started.
                NoComPortScan = true;
            }
        }
        seams_.RebuildCatalogTree();
        seams_.StartImportThread();
    }
    if (!AbortStart)
        CheckSetup();
    if (!AbortStart)
        CheckAddressBookBackup();
    // Set after an aborted start too, so the checks and their questions are not repeated while the
    // window closes.
    FirstTickDone = true;
    seams_.SetTimerEnabled(true);
}

void TMainTimer::OfferFrequencyListUpdate()
{
    const QByteArray file = MainSettings.FreqListUpdateFile;
    // Cleared first, so the offer is made only once per run whatever the answer.
    MainSettings.FreqListUpdateFile.clear();
    TSystemsEntry* ham = SystemsList ? SystemsList->FindByNameDef(QByteArrayLiteral("HAM"), nullptr) : nullptr;
    if (!StoredFileExists(file, false) || !ham)
        return;
    const QByteArray list = UserRootPath + "FreqList.rtf";
    const QByteArray done = QByteArrayLiteral("Frequency List Update has finished. \r\n"
                                              "You can check the new list or make changes by selecting\r\n"
                                              "\"MBO Bulletin\" from the \"View\" menu,\r\n"
                                              "or check the selected stations with \"View/Frequency List\".");
    // A list never saved from a bulletin has no date: "New", the first bulletin is taken unasked.
    const QByteArray listDate =
        ham->SystemIni ? ham->SystemIni->ReadString(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("List Date"),
                                                    QByteArrayLiteral("New"))
                       : QByteArrayLiteral("New");
    if (!StoredFileExists(list, false) && listDate == "New") {
        if (seams_.OpenFrequencyListWindow(file))
            seams_.ShowMessage(done, MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
        return;
    }
    const int answer = seams_.ShowMessage(QByteArrayLiteral("An updated MBO Bulletin is available, \r\n"
                                                            "Do you want to update your Frequency List?\r\n"
                                                            "(If you choose No then the new list will be saved)."),
                                          MainAsk::Confirmation, MainAsk::Yes | MainAsk::No, MainAsk::ResultYes);
    if (answer == MainAsk::ResultYes) {
        const QByteArray old = UserRootPath + "FreqList.old.rtf";
        // The present list is moved aside so that a new one can be saved under its name. The
        // result is kept, because only a list that was really moved may be moved back.
        const bool moved = RenameStoredFile(list, old);
        if (seams_.OpenFrequencyListWindow(file))
            seams_.ShowMessage(done, MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
        else if (moved && !StoredFileExists(list, false))
            RenameStoredFile(old, list);  // nothing was saved: the list's text stays
    } else {
        // After a No the list keeps its text and only takes over the file date of the bulletin.
        SetStoredFileDate(list, GetStoredFileDate(file, false));
        seams_.ShowMessage(QByteArrayLiteral("You can update your Frequency List later by deleting\r\n"
                                             "the \"FreqList.rtf\" file and restarting ") +
                               ProductName + '.',
                           MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
    }
}

void TMainTimer::CheckSetup()
{
    QByteArrayList missing;
    for (int i = 0; SystemsList && i < SystemsList->Count(); ++i) {
        TSystemsEntry* entry = SystemsList->Entry(i);
        // Systems whose callsign is not valid are collected by name; one is enough to bring up the
        // wizard or the server's message.
        if (!IsValidStationCallsign(SystemsEntryField(entry, &TSystemsEntry::Callsign)))
            missing += SystemsEntryField(entry, &TSystemsEntry::Name);
    }
    if (!ServerMode) {
        const bool wizardDone =
            UserIni && UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Setup Wizard"), false);
        // The wizard also runs when all callsigns are valid but it has not been recorded as done.
        // A server gets only a message, and only for missing callsigns.
        if (!missing.isEmpty() || !wizardDone) {
            seams_.RunSetupWizard();
            if (CommonIni)
                ReadModemFlags(*CommonIni, MainSettings);
        }
    } else if (!missing.isEmpty()) {
        seams_.ShowMessage(QByteArrayLiteral("Missing callsign for ") + missing.first() +
                               QByteArrayLiteral("\r\nOpen Options window to complete setup"),
                           MainAsk::Warning, MainAsk::OK, MainAsk::ResultOK);
    }
}

// With a book present its backup is renewed; with only a backup left the user is asked. When
// neither exists nothing is done here.
void TMainTimer::CheckAddressBookBackup()
{
    const QByteArray book = UserRootPath + AddressBookFileName;
    const QByteArray backup = UserRootPath + "AddrBook.bak";
    if (StoredFileExists(book)) {
        // The copy replaces the backup whole: one that fails (a full disk) leaves the backup there.
        QByteArray stored = book;
        // The backup takes the same form as the book: resolving the name shows whether the book is
        // stored encrypted, and the copy is then expected under the encrypted name.
        const QByteArray copy =
            ResolveEncryptedFileName(stored) && IsEncryptedFileName(stored) ? ToEncryptedFileName(backup) : backup;
        if (!CopyStoredFile(book, backup, false)) {
            WriteDebugLog(1, "Address book backup " + backup + " not renewed: " + LastFileError());
            return;
        }
        // The backup of before in the other form would be found in place of the new one.
        const QByteArray other = copy == backup ? ToEncryptedFileName(backup) : backup;
        if (other != copy)
            DeleteStoredFile(other, false);
        return;
    }
    if (!StoredFileExists(backup))
        return;
    const int answer = seams_.ShowMessage(
        QByteArrayLiteral("There is NO address-book file, but there is a backup file.\r\n"
                          "Do you want to use the backup file dated ") +
            FormatTimeStamp(true, false, GetStoredFileDate(backup)) +
            QByteArrayLiteral("\r\nas your address book?\r\n"
                              "If you click \"No\" then a new, blank address-book will be created\r\n"
                              "and your backup file will be lost.\r\n"
                              "If you click \"Cancel\" then ") +
            ProductName + QByteArrayLiteral(" will exit, and you can invesitage further."),
        MainAsk::Warning, MainAsk::Yes | MainAsk::No | MainAsk::Cancel, MainAsk::ResultYes);
    // Cancel ends the start with both files untouched. No goes on without a book; the backup is
    // not deleted here, but is overwritten at a later start once a book exists.
    if (answer == MainAsk::ResultCancel)
        AbortStart = true;
    else if (answer == MainAsk::ResultYes && !CopyStoredFile(backup, book, false)) {
        // Started without the book, the empty one would be saved and later copied over the backup.
        const QByteArray error = LastFileError();
        WriteDebugLog(0, "Address book backup " + backup + " could not be copied to " + book + ": " + error);
        seams_.ShowMessage("The backup file could not be copied to the address book (" + error + ").\r\n" + ProductName +
                               " will exit; the backup file is kept.",
                           MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        AbortStart = true;
    }
}

// Opens the waiting modules in the fixed order below and returns how many were opened. It runs on
// each later tick, so a module held back now gets its chance again.
int TMainTimer::AutostartModules()
{
    static const TModule order[] = {TModule::Terminal,     TModule::Fax,          TModule::HFServer,
                                    TModule::MailClient,   TModule::MailServer,   TModule::TelnetClient,
                                    TModule::TelnetServer, TModule::PacketClient, TModule::PacketServer,
                                    TModule::SyncClient,   TModule::PositionReport};
    int opened = 0;
    bool callsignKnown = false, callsignValid = false;
    for (TModule module : order) {
        TModuleFlags& f = Flags(ModuleFlags, module);
        if (!f.Available || !f.AutostartPending || f.StartedByAutostart || seams_.ModuleWindowExists(module))
            continue;
        // These two need a valid default callsign. The check is made at most once per call, and
        // only if one of them is waiting.
        if (module == TModule::Terminal || module == TModule::HFServer) {
            if (!callsignKnown) {
                callsignValid = DefaultCallsignValid();
                callsignKnown = true;
            }
            if (!callsignValid)
                continue;  // tried again next tick
        }
        seams_.CreateModuleWindow(module, true, f.OwnTaskbar);
        // Changed only after the window was created; from then on the test above passes this
        // module over, so later ticks do not open it again.
        f.AutostartPending = false;
        f.StartedByAutostart = true;
        ++opened;
    }
    return opened;
}

void TMainTimer::LaterTick(TDateTime now)
{
    // Completes the start mark written by FirstTickChecks, once per run. Until then the scan
    // counts as broken off.
    if (!NoComPortScan && !ScanFinishedRecorded && seams_.ComPortFirstScanDone()) {
        ScanFinishedRecorded = true;
        if (UserIni)
            UserIni->WriteString(QByteArrayLiteral("COM Port Scan"), QByteArrayLiteral("Scan finished"),
                                 FormatTimeStamp(true, false, now));
    }
    AutostartModules();
    if (MainSettings.AutocallScheduleAvailable)
        CheckAutocallSchedule(now);
    if (seams_.IndexWindowVisible())
        seams_.UpdateIndexWindow();
    const QByteArray clock = ClockPanelText(now, UseLocalTime, ShowLocalTime);
    // The panel is written only when the text differs, so ticks within the same second cause no
    // redraw.
    if (clock != clockText_) {
        clockText_ = clock;
        seams_.SetStatusPanel(2, clock);
    }
    // The update thread merged catalog mails: the browser's tree is built again from the files.
    if (CatalogsUpdated.exchange(false))
        seams_.RebuildCatalogTree();
    if (seams_.PropagationThreadExists() && MainSettings.PropagationPrecalculate &&
        NextPassed(now, NextPropagationPoll, kSecond)) {
        seams_.PollPropagation();
        NextPropagationPoll = now + kSecond;
    }
    // The limit is the farthest NextHourlyTime can reach, one and a half hours, plus a second of
    // slack. A time beyond it shows that the clock was set back.
    if (NextPassed(now, NextHourly, 1.5 / 24 + kSecond)) {
        seams_.UpdateCatRequestMessages();
        NextHourly = NextHourlyTime(now);
    }
    if (NextPassed(now, NextAutoSend, kSecond)) {
        if (!AutoSendFolder.isEmpty() && FolderExists(AutoSendFolder))
            ProcessAutoSendFolder(AutoSendFolder, seams_);
        NextAutoSend = now + kSecond;
    }
    CheckHousekeepingSchedule(now);
    RunDueSubTimers();
    ShowQueuedPopup();
    QByteArray status;
    if (StatusMessages.Show(now, status))
        seams_.SetStatusPanel(0, status);
}

void TMainTimer::CheckHousekeepingSchedule(TDateTime now)
{
    // This must come before Decide, which clears the request and moves the due times on: a run
    // decided while housekeeping is not ready would be lost.
    if (!seams_.HousekeepingReady(!NoThreads))
        return;
    const int mode = Housekeeping.Decide(now);
    if (mode >= 0)
        seams_.StartHousekeeping(mode, LoadHousekeepingSettings());
}

void TMainTimer::CheckAutocallSchedule(TDateTime now)
{
    // Runs about once a second. The last check is cut to its whole second, so after one at
    // 10:00:00.7 the next is due past 10:00:01.0, and late ticks do not add up. A clock set back
    // lets the check through.
    if (std::floor(LastAutocallCheck * 86400) / 86400 + kSecond >= now && now >= LastAutocallCheck)
        return;
    const bool terminalShown = seams_.ModuleWindowExists(TModule::Terminal) && seams_.ModuleWindowVisible(TModule::Terminal);
    if (!terminalShown)
        AutocallOpenedTerminal = false;
    LastAutocallCheck = now;
    seams_.LoadAutocallSchedule(MainSettings.AutoStandbyEnabled, MainSettings.AutoCallEnabled);
    if (seams_.IsAutocallPending()) {
        // AutocallActive keeps the terminal from being opened again if the user closes it during
        // the same pending autocall. It is set only when the terminal was opened here: one that
        // was already shown and is then closed comes back at the next check.
        if (!terminalShown && !AutocallActive) {
            AutocallOpenedTerminal = true;
            // A terminal that exists but is hidden is not created again, only shown.
            if (!seams_.ModuleWindowExists(TModule::Terminal))
                seams_.CreateModuleWindow(TModule::Terminal, false, Flags(ModuleFlags, TModule::Terminal).OwnTaskbar);
            AutocallActive = true;
            seams_.ShowModuleWindow(TModule::Terminal);
        }
    } else {
        AutocallActive = false;
    }
    // The count panel is renewed every three seconds at most; an empty text leaves the former one
    // standing.
    if (StepPassed(now, LastCountPanelWrite, 3 * kSecond)) {
        TDateTime nextStart = 0, latestEnd = 0;
        bool current = false;
        seams_.AutocallTimes(nextStart, latestEnd, current);
        const QByteArray text = AutocallStatusText(now, nextStart, latestEnd, current);
        if (!text.isEmpty())
            seams_.SetStatusPanel(1, text);
    }
}

void TMainTimer::ShowQueuedPopup()
{
    // In server mode the texts stay in the queue and no box is opened, since nobody may be there
    // to answer it.
    if (ServerMode || PopupQueue.Count() == 0)
        return;
    QByteArray text;
    {
        TThreadStringListLocker lock(PopupQueue);
        // Counted again under the lock, because the test above was made without it. The lock ends
        // with this block, before the box opens, so other threads can go on queueing while it
        // waits. One text is shown per tick.
        if (lock.List().Count() == 0)
            return;
        text = lock.List().Get(0);
        lock.List().Delete(0);
    }
    text.replace('\xB6', kMainTimerCrLf);
    seams_.ShowMessage(text, MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
}

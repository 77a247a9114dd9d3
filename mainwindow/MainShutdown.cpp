/*
 * Decides whether the main window may close and then takes the program down in a fixed order.
 * MainCloseQuery asks the questions; RunMainFormClose asks none itself, but stops the timer and
 * threads, closes the windows, saves the settings and waits a limited time for the windows to go.
 * RunMainFormDestroy frees the lists and so has to follow the saving. The request handlers near
 * the end tell their caller whether to start a close. SessionEnding and CloseMessageReceived
 * silence the questions, and MainClosing keeps a second close from starting while one is running.
 */
#include "MainShutdown.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "LinkDialer.h"
#include "Mail.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "MessageIds.h"
#include "MsgList.h"
#include "PostingLists.h"
#include "ProgramStart.h"
#include "RoutedCopies.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "ThreadStringList.h"

#include <QElapsedTimer>
#include <QThread>

// Set by OnCloseRequest and read by the close questions. Nothing in the shutdown sequence clears
// it, so one request keeps the questions away from then on.
std::atomic<bool> CloseMessageReceived{false};

namespace {

// StopWorkerThreads works through this table from top to bottom, one thread after another, so the
// time-outs add up: the seven threads stopped through the seams can take about 5000 + 6 * 10000 =
// 65000 ms in the worst case. The AutoDial entry supplies only its log line there, because the
// dialer is not given the time-out.
const TThreadStopRule kStopRules[] = {
    {TWorkerThread::Housekeeping, 5000, "Timeout stopping HouseKeepingThread from Main"},
    {TWorkerThread::Propagation, 10000, "Timeout stopping PropagationThread from Main"},
    {TWorkerThread::CatalogTree, 10000, "Timeout stopping CatTreeThread from Main"},
    {TWorkerThread::CatalogUpdate, 10000, "Timeout closing CatUpdateThread from Main"},
    {TWorkerThread::Import, 10000, "Timeout stopping ImportThread from Main"},
    {TWorkerThread::FolderList, 10000, "Timeout stopping FolderThread from Main"},
    {TWorkerThread::ComPortList, 10000, "Timeout stopping ComportListThread from Main"},
    {TWorkerThread::AutoDial, 10000, "Timeout stopping AutoDialThread from Main"},
};

// Windows whose server role makes the close ask first.
const TModule kServerWindows[] = {TModule::HFServer, TModule::Terminal, TModule::MailServer, TModule::SyncClient,
                                  TModule::TelnetServer};

// PositionReport and ShadowMail are not listed: CloseModuleWindows closes the first between two
// other windows and leaves the second alone. A new module with a window needs an entry here, or
// AnyModuleWindowLeft may wait for that window in vain.
const TModule kModuleCloseOrder[] = {TModule::Terminal,     TModule::HFServer,     TModule::Fax,
                                     TModule::TelnetClient, TModule::TelnetServer, TModule::MailClient,
                                     TModule::MailServer,   TModule::PacketClient, TModule::PacketServer,
                                     TModule::SyncClient};
// The Log window is not listed; RunMainFormClose still moves lines into it after these windows
// have been closed.
const TOtherWindow kOtherCloseOrder[] = {TOtherWindow::Options, TOtherWindow::DataInput, TOtherWindow::AddressBook,
                                         TOtherWindow::Propagation};

// The folder list as root-relative names joined with ";".
QByteArray RelativeFolders(const TFolderSet& set)
{
    return FolderSetText(set.Items());
}

// Serves as the condition of the last wait in RunMainFormClose. Options and Propagation are not
// counted, so a slow close of either does not hold up the end of the program.
bool AnyModuleWindowLeft(TMainWindowSeams& seams)
{
    // The cast relies on the module values running from 0 to ModuleCount - 1 without gaps.
    for (int i = 0; i < ModuleCount; ++i) {
        const auto module = static_cast<TModule>(i);
        // CloseModuleWindows does not close the ShadowMail window, so counting an open one would
        // make the final wait run its full five seconds.
        if (module != TModule::ShadowMail && seams.ModuleWindowExists(module))
            return true;
    }
    for (TOtherWindow w : {TOtherWindow::DataInput, TOtherWindow::AddressBook}) {
        if (seams.OtherWindowExists(w))
            return true;
    }
    return false;
}

// Waits up to ms while the condition holds, letting events through every 10 ms; false on time-out.
template <class F>
bool WaitWhile(TMainWindowSeams& seams, int ms, F condition)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that is already false succeeds at once,
    // even with ms at 0. The limit is checked only between rounds, so the wait can overrun by one
    // ProcessEvents call and one sleep.
    while (condition()) {
        if (timer.elapsed() >= ms)
            return false;
        // The wait blocks the main thread, so without this call a window that needs an event to
        // finish closing would never go.
        seams.ProcessEvents();
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

// Each of the five conditions can rule the question out on its own: with ServerMode on and a
// Terminal window open it is asked, but the same state with SessionEnding set gives false.
bool CloseNeedsConfirmation(bool startAborted, bool anyServerWindowOpen)
{
    return !SessionEnding && !CloseMessageReceived && !startAborted && ServerMode && anyServerWindowOpen;
}

bool MainCloseQuery(TMainWindowSeams& seams, bool startAborted)
{
    // The message windows are asked first: a Cancel there keeps the program running with the text.
    // A session end or a close request while the questions are open closes all the same.
    const auto unasked = [] { return SessionEnding || CloseMessageReceived; };
    // The flags are read again after MessageWindowsMayClose because its questions can stay open
    // for a while. If the session begins to end in that time, the second unasked() overrules the
    // refusal and the close goes on.
    if (!unasked() && !startAborted && !StartupAborted && !seams.MessageWindowsMayClose() && !unasked())
        return false;
    bool serverWindow = false;
    for (TModule module : kServerWindows)
        serverWindow = serverWindow || seams.ModuleWindowExists(module);
    // Either abort flag suppresses the question: the one the caller passes or the program-wide
    // StartupAborted.
    if (CloseNeedsConfirmation(StartupAborted || startAborted, serverWindow)) {
        const int answer = seams.ShowMessage(ProductName + QByteArrayLiteral(" is active!\r\n"
                                                                         "Are you sure you want to close this window?"),
                                             MainAsk::Confirmation, MainAsk::Yes | MainAsk::No, MainAsk::ResultYes);
        if (answer != MainAsk::ResultYes && !unasked())
            return false;
    }
    // Reached only when both rounds of questions have let the close through, so a refused close
    // leaves the help open.
    seams.CloseHelp();
    return true;
}

const TThreadStopRule* ThreadStopRules(int& count)
{
    count = int(std::size(kStopRules));
    return kStopRules;
}

// Carries on after a time-out, so one hanging thread does not keep the others from being told to
// stop. RunMainFormClose ignores the returned count; there the log lines are the only trace of a
// time-out.
int StopWorkerThreads(TMainWindowSeams& seams)
{
    int timeouts = 0;
    for (const TThreadStopRule& rule : kStopRules) {
        const bool stopped = rule.Thread == TWorkerThread::AutoDial ? StopAutoDialThread()
                                                                    : seams.StopWorkerThread(rule.Thread, rule.TimeoutMs);
        if (!stopped) {
            WriteDebugLog(1, QByteArray(rule.TimeoutLine));
            ++timeouts;
        }
    }
    return timeouts;
}

// Nothing here checks that a window has really gone. RunMainFormClose does that later with
// AnyModuleWindowLeft, after the settings have been saved.
void CloseModuleWindows(TMainWindowSeams& seams)
{
    for (TModule module : kModuleCloseOrder) {
        if (seams.ModuleWindowExists(module))
            seams.CloseModuleWindow(module);
    }
    // The position reports window closes between data input and the address book.
    for (TOtherWindow w : kOtherCloseOrder) {
        // This depends on AddressBook being an entry of kOtherCloseOrder, not on an address book
        // being open. Without that entry PositionReport would no longer be closed.
        if (w == TOtherWindow::AddressBook && seams.ModuleWindowExists(TModule::PositionReport))
            seams.CloseModuleWindow(TModule::PositionReport);
        if (seams.OtherWindowExists(w))
            seams.CloseOtherWindow(w);
    }
}

void SaveShutdownSettings()
{
    // These two saves come before the test of the settings stores because they do not go through
    // them, and a start that ended before InitFolderRoots may have left the stores unopened.
    SharedMsgList.SaveFolder(QByteArray());
    WriteRoutedUidListAtExit();
    if (!UserIni || !CommonIni)
        return;
    TIniFile2& user = *UserIni;
    const QByteArray folders = QByteArrayLiteral("Folders");
    // InitFolderRoots compares the user store's value with the root of the next start and rewrites
    // the stored paths when they differ. Without it a moved data folder would go unnoticed.
    CommonIni->WriteString(folders, QByteArrayLiteral("RootFolder"), UserRootPath);
    user.WriteString(folders, QByteArrayLiteral("RootFolder"), UserRootPath);
    const std::pair<const char*, QByteArray> paths[] = {
        {"BullFolder", BullFolder},       {"SavedBullFolder", SavedBullFolder},   {"InBoxFolder", InBoxFolder},
        {"SavedInboxFolder", SavedInboxFolder}, {"TransitFolder", TransitFolder}, {"OutBoxFolder", OutBoxFolder},
        {"SavedOutboxFolder", SavedOutboxFolder}, {"TrashFolder", TrashFolder},   {"CaptureFolder", CaptureFolder},
    };
    for (const auto& [key, path] : paths) {
        // An empty path is skipped so that it does not overwrite the stored value with nothing.
        if (!path.isEmpty())
            user.WriteString(folders, QByteArray(key), MakeRootRelativePath(path));
    }
    user.WriteBool(folders, QByteArrayLiteral("Folder Tree No Ask"), MainSettings.FolderTreeNoAsk);
    user.WriteString(folders, QByteArrayLiteral("HiddenFolders-3"), RelativeFolders(HiddenFolders));
    user.WriteString(folders, QByteArrayLiteral("ShadowFolders"), RelativeFolders(ShadowFolders));
    user.WriteString(folders, QByteArrayLiteral("OpenFolders"), RelativeFolders(OpenFolders));
    user.WriteString(folders, QByteArrayLiteral("New Message Folders"), RelativeFolders(NewMessageFolders));

    const TMainSettings& s = MainSettings;
    user.WriteString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Reserved Addresses"), s.ReservedAddresses);
    QByteArray margins;
    // Each margin is stored as a whole number of thousandths: 0.75, 0.5, 1 and 1 become
    // "750,500,1000,1000".
    for (int i = 0; i < 4; ++i)
        margins += (i ? "," : "") + QByteArray::number(qRound(s.Print.Margins[i] * 1000));
    user.WriteString(QByteArrayLiteral("Print"), QByteArrayLiteral("Margins"), margins);
    user.WriteString(QByteArrayLiteral("Print"), QByteArrayLiteral("Font"),
                     s.Print.FontName + ',' + QByteArray::number(s.Print.FontSize));
    user.WriteInteger(QByteArrayLiteral("Print"), QByteArrayLiteral("Copies"), s.Print.Copies);
    user.WriteBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Auto Call Enabled"), s.AutoCallEnabled);
    user.WriteBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Auto Standby Enabled"), s.AutoStandbyEnabled);
    user.WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("IndexShow Query"), s.IndexShowQuery);
    user.WriteBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("IndexShow Close"), s.IndexShowClose);
    user.WriteBool(QByteArrayLiteral("Display"), QByteArrayLiteral("ToolBar"), s.ToolBar);
    user.WriteBool(QByteArrayLiteral("Display"), QByteArrayLiteral("StatusBar"), s.StatusBar);
    // Both sizes must be known before they are stored; otherwise the previous "Screen Size" stays
    // in the file.
    if (s.ScreenWidth > 0 && s.ScreenHeight > 0)
        user.WriteString(QByteArrayLiteral("Display"), QByteArrayLiteral("Screen Size"),
                         QByteArray::number(s.ScreenWidth) + ',' + QByteArray::number(s.ScreenHeight));
    CommonIni->WriteBool(QByteArrayLiteral("Hardware"), QByteArrayLiteral("Spectrum Available"), s.SpectrumAvailable);

    // An unchanged list is not written again. The flag is cleared after the write, so a second
    // call does nothing until the list changes.
    if (ForwardingList.Modified) {
        QByteArrayList lines;
        ForwardingList.CopyToStrings(lines);
        user.WriteSectionValues(QByteArrayLiteral("Forwarding List"), lines);
        ForwardingList.Modified = false;
    }

    const QByteArray propagation = QByteArrayLiteral("Propagation");
    user.WriteInteger(propagation, QByteArrayLiteral("Queued SSN"), s.QueuedSSN);
    user.WriteString(propagation, QByteArrayLiteral("Queued Lat"), s.QueuedLat);
    user.WriteString(propagation, QByteArrayLiteral("Queued Lon"), s.QueuedLon);
    user.WriteString(propagation, QByteArrayLiteral("Queued Date"), s.QueuedDate);
    user.WriteInteger(propagation, QByteArrayLiteral("SSN"), s.PropagationSSN);
    SaveMidList();
}

void CleanTemporaryFolders()
{
    // With an empty UserRootPath the name would shrink to the relative "Temp/", and the purge
    // could hit a folder of that name in the current directory.
    if (!UserRootPath.isEmpty() && FolderExists(UserRootPath + "Temp/"))
        PurgeFolderTree(UserRootPath + "Temp/", 0);
    const QByteArray fileTemp = FileTempFolder();
    if (!fileTemp.isEmpty() && FolderExists(fileTemp))
        PurgeFolderTree(fileTemp, 3);
}

void RunMainFormClose(TMainWindowSeams& seams)
{
    WriteDebugLog(1, ProductName + QByteArrayLiteral(" main window closing..."));
    seams.SetTimerEnabled(false);
    // Set before the first step that lets events through. A session-end message or close request
    // arriving during the waits below finds it set and returns false.
    MainClosing = true;
    // Threads first, so that none posts into a window that is going away.
    StopWorkerThreads(seams);
    CloseModuleWindows(seams);
    seams.CloseMessageWindows();
    seams.SaveMainWindowPlacement();
    SaveShutdownSettings();
    seams.CloseHelp();
    CleanTemporaryFolders();
    WriteDebugLog(2, QByteArrayLiteral("Main window closing, flushing debug file (queue=") +
                         QByteArray::number(QueuedDebugLogLines()) + ')');
    if (seams.OtherWindowExists(TOtherWindow::Log)) {
        WriteDebugLog(2, QByteArrayLiteral("Main window closing, updating log display"));
        seams.MoveLogLines();
        WaitWhile(seams, 5000, [] { return true; });
    }
    if (UserIni)
        UserIni->WriteString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Closed"),
                             FormatTimeStamp(true, false, ProgramNow()));
    // A time-out is only logged; the shutdown goes on with the windows still there.
    if (!WaitWhile(seams, 5000, [&seams] { return AnyModuleWindowLeft(seams); }))
        WriteDebugLog(1, QByteArrayLiteral("Timeout waiting for fors to be freed"));
    WriteDebugLog(1, QByteArrayLiteral("Main window closed!"));
    // Has to stay the last step, so that the lines logged above are covered by the flush.
    FlushDebugLog(true);
}

// Must run after SaveShutdownSettings, which calls SaveMidList and still needs the list freed
// here.
void RunMainFormDestroy()
{
    FreeMainFormLists();
    FreeMidList();
}

// --- Requests from outside ----------------------------------------------------------------------

bool OnSessionEndQuery()
{
    // Set first and in both cases: a question open in MainCloseQuery at this moment reads the flag
    // when it ends and then lets the close through.
    SessionEnding = true;
    if (MainClosing) {
        WriteDebugLog(2, QByteArrayLiteral("WMQueryEndSession message received by main window, already closing, ignored"));
        return false;
    }
    WriteDebugLog(1, QByteArrayLiteral("WMQueryEndSession message received by main window, closing"));
    return true;
}

bool OnSessionEnd(bool ending)
{
    // A cancelled session end takes the flag back; otherwise the next ordinary close would skip
    // its questions.
    if (!ending) {
        SessionEnding = false;
        WriteDebugLog(2, QByteArrayLiteral("WMEndSession message received by main window, not ending..."));
        return false;
    }
    SessionEnding = true;
    if (MainClosing) {
        WriteDebugLog(2, QByteArrayLiteral("WMEndSession message received by main window, already closing, ignored"));
        return false;
    }
    WriteDebugLog(1, QByteArrayLiteral("WMEndSession message received by main window, closing"));
    return true;
}

bool OnCloseRequest()
{
    // The exchange sets the flag and returns its old value in one step, so of several requests
    // only the first gets past this line. Later ones are dropped without a log line.
    if (CloseMessageReceived.exchange(true))
        return false;
    if (MainClosing) {
        WriteDebugLog(2, ProductName + QByteArrayLiteral(" Close-message received, already closing, ignored"));
        return false;
    }
    WriteDebugLog(1, ProductName + QByteArrayLiteral(" \"Close\" message received, closing"));
    return true;
}

bool TNewMailOpener::ShouldOpen(TDateTime now, const QByteArray& fileName)
{
    // Times are counted in days, so ten seconds are 10 / 86400. With lastOpen_ starting at 0, the
    // first request with a present-day time passes the time test.
    if (now - lastOpen_ <= 10.0 / 86400 || fileName.isEmpty() || !StoredFileExists(fileName, false))
        return false;
    // Only an accepted request restarts the interval. After an opening at 12:00:00, one at
    // 12:00:05 is refused and one at 12:00:11 is accepted.
    lastOpen_ = now;
    return true;
}

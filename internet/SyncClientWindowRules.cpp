/*
 * Settles what the sync window does next while leaving the threads, the dialer and the controls to
 * its caller. Free functions turn settings, script texts and mail into plain values; a small state
 * machine follows one run at a time. A press goes through SyncNowClicked, then either directly to
 * StartRun or through DialAnswered and a wait for the dialer. StatusLine and PollTick notice the
 * end of the run, and PollTick alone closes it and returns flags the caller carries out. The sync
 * report is posted before a run, and an unsent copy is deleted once the run closes or the dial
 * fails.
 */
#include "SyncClientWindowRules.h"

#include <algorithm>

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "NumberText.h"
#include "PostingLists.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SyncClientThread.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {
const QByteArray kSection = QByteArray(SyncClientSection);
// A TDateTime counts days, so 120 minutes is 120 / 1440.0, about 0.083. Being a double, it keeps
// the division by an int limit from truncating to 0.
constexpr double MinutesPerDay = 1440.0;
constexpr int DefaultMinutes = 120;

QByteArray Key(const char* key)
{
    return QByteArray(key);
}
} // namespace

// --- Settings -------------------------------------------------------------------------------------

TSyncClientSettings ReadSyncClientSettings(const TIniFile2& ini)
{
    TSyncClientSettings s;
    s.RemoteHost = ini.ReadString(kSection, Key("Remote Host"), {});
    s.LoginName = ini.ReadString(kSection, Key("Login Name"), {});
    s.Password = ini.ReadString(kSection, Key("Password"), {});
    s.ScriptFileName = ini.ReadString(kSection, Key("Sync-Script File Name"), {});
    // Both numbers stay text here; one that can't be parsed is replaced by 120 only where
    // SyncNumberOrDefault reads it.
    s.Timeout = ini.ReadString(kSection, Key("Timeout"), QByteArrayLiteral("120"));
    s.TimeLimit = ini.ReadString(kSection, Key("Time Limit"), QByteArrayLiteral("120"));
    s.AutoCheck = ini.ReadBool(kSection, Key("Auto Check"), false);
    s.AutoPeriod = ini.ReadString(kSection, Key("Auto Period"), {});
    s.AutoTime = ini.ReadString(kSection, Key("Auto Time"), {});
    s.DialupAccount = ini.ReadString(kSection, Key("Dialup Account"), {});
    s.DialFirst = ini.ReadBool(kSection, Key("Dial First"), false);
    s.CheckBeforeDialing = ini.ReadBool(kSection, Key("Check before dialing"), false);
    s.ThenHangup = ini.ReadBool(kSection, Key("Then Hangup"), false);
    // Must come after Dial First is read, since that value supplies the default: with neither key
    // present, DialFirst is false and ImmediateSend becomes true, unlike the struct's own initial
    // value.
    s.ImmediateSend = ini.ReadBool(kSection, Key("Immediate Send"), !s.DialFirst);
    s.UseBase64 = ini.ReadBool(kSection, Key("Use Base64"), false);
    s.LastSyncTime = ini.ReadString(kSection, Key("Last Sync Time"), {});
    return s;
}

void WriteSyncClientSettings(TIniFile2& ini, const TSyncClientSettings& s)
{
    ini.WriteBool(kSection, Key("Auto Check"), s.AutoCheck);
    ini.WriteString(kSection, Key("Auto Period"), s.AutoPeriod);
    ini.WriteString(kSection, Key("Auto Time"), s.AutoTime);
    ini.WriteString(kSection, Key("Dialup Account"), s.DialupAccount);
    ini.WriteBool(kSection, Key("Dial First"), s.DialFirst);
    ini.WriteBool(kSection, Key("Check before dialing"), s.CheckBeforeDialing);
    ini.WriteBool(kSection, Key("Then Hangup"), s.ThenHangup);
    // Once written, this key holds a value of its own, and later reads no longer derive it from
    // Dial First.
    ini.WriteBool(kSection, Key("Immediate Send"), s.ImmediateSend);
    ini.WriteBool(kSection, Key("Use Base64"), s.UseBase64);
}

void WriteLastSyncTime(TIniFile2& ini, TDateTime time)
{
    ini.WriteString(kSection, Key("Last Sync Time"), FormatTimeStamp(true, false, time));
}

// --- Threads and script -----------------------------------------------------------------------------

int SyncNumberOrDefault(const QByteArray& text, int defaultValue)
{
    int value = 0;
    // Only text that fails to parse gives the default. "0" parses and is returned as 0, so callers
    // must cope with it: the thread treats a time-out of 0 as 120, while a time limit of 0 lets a
    // press cancel the run at once.
    return TryStrToInt(TrimBlanks(text), value) ? value : defaultValue;
}

// Call it before Resume or while the thread waits, because most of these fields are plain and not
// atomic. The role indexes SyncThreadRoles directly, so the enum and the table must keep the same
// order.
void ConfigureSyncThread(TSyncClientThread& thread, TSyncThreadIndex role, const TSyncThreadSetup& setup)
{
    const TSyncThreadRole& r = SyncThreadRoles[role];
    thread.ThreadName = QByteArray(r.Name);
    thread.Port = r.Port;
    thread.WaitPeriodSeconds = r.WaitPeriodSeconds;
    thread.StartDelaySeconds = r.StartDelaySeconds;
    thread.NoIdle = r.NoIdle;
    thread.HostList = setup.HostList;
    thread.UserName = setup.LoginName;
    thread.Password = setup.Password;
    thread.SystemName = setup.SystemName;
    thread.TempFolder = setup.TempFolder;
    thread.TimeoutSeconds = SyncNumberOrDefault(setup.TimeoutText, 120);
    thread.Details = setup.Details;
    thread.Base64 = setup.Base64;
    thread.Trace = false;
    thread.KeepConnected = setup.KeepConnected;
    if (role == SyncThreadPull) {
        // Cleared first so that configuring the same thread again doesn't double its script. The
        // other two roles keep whatever script they have.
        thread.Script.Clear();
        thread.Script.Add(QByteArrayLiteral("PullMessages external"));
        thread.Script.Add(QByteArrayLiteral("Repeat"));
    }
}

QByteArrayList DefaultSyncScript()
{
    return {QByteArrayLiteral("GetFiles /stationfiles/"), QByteArrayLiteral("SendConfirmation external, /itorsent/"),
            QByteArrayLiteral("MessageSync /itor/, external"), QByteArray(SyncPushScriptLine)};
}

QByteArrayList SyncScriptFor(bool read, const QByteArray& fileText)
{
    // Only a failed read brings in the default script. A file that was read but is empty gives an
    // empty script.
    if (!read)
        return DefaultSyncScript();
    QByteArrayList lines;
    QByteArray text = fileText;
    QByteArray line;
    while (TryTakeLine(text, line))
        lines << line;
    // What remains after the last full line is a final line without a line end; without this step
    // it would be lost.
    if (!text.isEmpty())
        lines << text;
    return lines;
}

bool SyncPullThreadWanted(const QByteArray& scriptFileText)
{
    // The position is 1-based and 0 means not found. The word counts anywhere in the text, even
    // inside a longer word or a comment.
    return PosNoCase(QByteArrayLiteral("custom"), scriptFileText) == 0;
}

QByteArray ChooseSyncSystemName()
{
    QByteArray name;
    if (const TSystemsEntry* entry = DefaultSystem.load())
        name = SystemsEntryField(entry, &TSystemsEntry::Name);
    if (!SystemsList)
        return name;
    // The walk ends at the first null entry. The first enabled system that matches wins, even over
    // the default system, which serves only when none does.
    for (int i = 0; const TSystemsEntry* entry = SystemsList->EnabledEntry(i); ++i) {
        const QByteArray system = SystemsEntryField(entry, &TSystemsEntry::Name);
        if (TextEquals(TrimBlanks(LookupPostingList(system, QByteArray())), QByteArrayLiteral("FTP")))
            return system;
    }
    return name;
}

// --- Decisions --------------------------------------------------------------------------------------

TSyncClientWindowRules::TSyncNowAction TSyncClientWindowRules::SyncNowClicked(TDateTime now,
                                                                             const QByteArray& timeLimitText,
                                                                             bool dialFirst)
{
    // Waiting for the dial is part of the run: a second press would start the script before the
    // link is up and forget that this window dialed (so the link would never be hung up).
    if (StartWaiting || WaitingForDial)
        return TSyncNowAction::Nothing;
    if (Running) {
        // A start ahead of now: the clock was set back since; the limit counts from here.
        StartTime = std::min(StartTime, now);
        const int limit = SyncNumberOrDefault(timeLimitText, DefaultMinutes);
        // With a start at 10:00 and a limit of 120, a press at 11:59 does nothing and one at 12:01
        // asks for a cancel. Running stays set here; the run is closed later by PollTick or
        // CancelClicked.
        return now > StartTime + limit / MinutesPerDay ? TSyncNowAction::CancelRun : TSyncNowAction::Nothing;
    }
    // Forgets the dial of an earlier run, so a run that doesn't dial itself won't hang up the
    // link. DialAnswered sets it again.
    Dialed = false;
    return dialFirst ? TSyncNowAction::Dial : TSyncNowAction::StartScript;
}

// A refusal leaves Dialed false, so the script runs over whatever link exists and that link is
// left up afterwards. After an acceptance, PollTick watches for the dialer to finish.
bool TSyncClientWindowRules::DialAnswered(bool accepted)
{
    if (!accepted)
        return true;
    WaitingForDial = true;
    Dialed = true;
    return false;
}

bool TSyncClientWindowRules::StartRun(TDateTime now, int threadRuns)
{
    if (Running)
        return false;
    // If the last run began at count 3 and ended on a status line, ClosedRuns is 4. While the
    // thread still reports 3 the start is put off; begun now, the run would record 3 and the late
    // step to 4 would look like its own end.
    StartWaiting = threadRuns < ClosedRuns;
    if (StartWaiting)
        return false;
    RunStarted = true;
    Running = true;
    RunEnded = false;
    StartTime = now;
    // PollTick takes a count above this as the end of the run.
    RunsAtStart = threadRuns;
    return true;
}

TSyncLineVerdict TSyncClientWindowRules::StatusLine(const QByteArray& line)
{
    TSyncLineVerdict verdict;
    // Lines holding "Status:" stay out of the memo and can end the run only through a retry. The
    // others are shown, and end it only on these three case-sensitive marks, whose "SYNC: " prefix
    // keeps out the lines of the other threads.
    if (PosNoCase(QByteArrayLiteral("Status:"), line) == 0) {
        verdict.Show = true;
        verdict.EndsRun = Running && (line.contains("SYNC: Error") || line.contains("SYNC: Logged off") ||
                                      line.contains("SYNC: Exception"));
    } else {
        // Only the SYNC thread's own retry ends its run: a PUSH or PULL thread that cannot reach
        // its port says nothing about the run.
        verdict.EndsRun = Running && line.contains("SYNC: ") && PosNoCase(QByteArrayLiteral("retry"), line) > 0;
    }
    // Only marks the end; the next PollTick does the closing, so the button, the report and the
    // link are handled in one place.
    if (verdict.EndsRun)
        RunEnded = true;
    return verdict;
}

// The steps run in a fixed order: release a postponed start, settle the dial, detect an unmarked
// end, then close the run. StartRun in the outcome is only a request, which the caller passes on
// to the method of that name.
TSyncClientWindowRules::TPollOutcome TSyncClientWindowRules::PollTick(const TPollInput& in)
{
    TPollOutcome out;
    if (StartWaiting && (in.SyncThreadRuns >= ClosedRuns || in.SyncThreadFinished)) {
        StartWaiting = false;
        out.StartRun = true;
    }
    if (WaitingForDial && in.DialerDone) {
        WaitingForDial = false;
        // No script ran, but the report was already posted before dialing, so it has to be removed
        // here as well.
        if (in.DialerError) {
            // The dialer's own lines say why; Sync Now asks it again.
            Running = false;
            RunEnded = false;
            out.EnableSyncButton = true;
            out.DeleteUnsentReports = true;
        } else {
            out.StartRun = true;
        }
    }
    // A run can also end without one of the marked lines (a refused login, a lost connection, too
    // many errors): the thread finished a run or stopped altogether.
    if (Running && !RunEnded && (in.SyncThreadFinished || in.SyncThreadRuns > RunsAtStart))
        RunEnded = true;
    if (Running && RunEnded) {
        Running = false;
        RunEnded = false;
        // A run begun at count 3 is closed at 4. If the thread's count ended the run, that is
        // already reached and the next start needn't wait; if a line did, it may still be pending.
        // The maximum keeps the mark from moving back.
        ClosedRuns = std::max(ClosedRuns, RunsAtStart + 1);
        out.DeleteUnsentReports = true;
        out.HangUp = in.DialTicked && in.HangupTicked && Dialed;
        // Any error keeps the last sync time as it was, even when part of the script succeeded.
        if (!in.FirstError.isEmpty())
            out.ShowError = true;
        else if (RunStarted)
            out.RecordSyncTime = true;
        RunStarted = false;
        out.EnableSyncButton = true;
    }
    return out;
}

bool TSyncClientWindowRules::CancelClicked(bool dialerExists, bool dialTicked, bool hangupTicked)
{
    bool hangUp = false;
    if (dialerExists) {
        // A dial still in progress is stopped whatever the boxes say. Clearing the flag also keeps
        // a later tick from starting the script when the dialer reports that it is done.
        if (WaitingForDial) {
            hangUp = true;
            WaitingForDial = false;
        } else {
            hangUp = dialTicked && hangupTicked && Dialed;
        }
    }
    // The user's way out: nothing waits for the thread to count a cancelled run.
    Running = false;
    // With Running and RunEnded both clear, PollTick won't close this run: it records no sync time
    // and deletes no report for it. ClosedRuns is untouched, so a cancelled run doesn't hold up
    // the next start.
    RunEnded = false;
    StartWaiting = false;
    return hangUp;
}

QByteArray TSyncClientWindowRules::CloseQuestion(bool mainClosing, bool sessionEnding, bool autoTicked) const
{
    if (mainClosing || sessionEnding)
        return QByteArray();
    const QByteArray sure = QByteArrayLiteral("\r\nAre you sure you want to close this window?");
    // A run in progress takes precedence over the auto-check question, so at most one question is
    // asked.
    if (Running)
        return "A SYNC Session is currently in progress," + sure;
    if (autoTicked)
        return "Auto-check is enabled, use the \"Hide\" button to continue checking in the background." + sure;
    return QByteArray();
}

bool SyncImmediateSendAllowed(bool stayConnected, bool dialTicked)
{
    return stayConnected && !dialTicked;
}

void TrimSyncMemo(QByteArrayList& memo, int maxLines)
{
    while (memo.size() > maxLines)
        memo.removeFirst();
}

// --- Sync report -----------------------------------------------------------------------------------

bool SyncReportAddresses(const QByteArray& systemName, QByteArray& sendTo, QByteArray& sendFrom)
{
    // Cleared up front, so a false result leaves both addresses empty.
    sendTo.clear();
    sendFrom.clear();
    if (!SystemsList)
        return false;
    // Held until the return, because the entry and its settings are read through pointers into the
    // shared list.
    QMutexLocker lock(&SystemsEntriesLock());
    const TSystemsEntry* entry = SystemsList->FindByNameDef(systemName, nullptr);
    if (!entry || !entry->SystemIni)
        return false;
    const TIniFile2& ini = *entry->SystemIni;
    sendTo = TrimBlanks(ini.ReadString(Key("Sync Report"), Key("Send To"), QByteArray(DefaultSyncReportAddress)));
    const QByteArray connectFrom = ini.ReadString(Key("Connect Report"), Key("Send From"), QByteArray());
    // The other section's address is passed as the default. It may be empty too, and then
    // PostSyncReport posts nothing.
    sendFrom = TrimBlanks(ini.ReadString(Key("Sync Report"), Key("Send From"), connectFrom));
    return true;
}

// Only builds the mail; PostSyncReport routes it. DeleteUnsentSyncReports later recognizes it by
// the To and From set here, so both must take them from SyncReportAddresses.
std::unique_ptr<TMail> BuildSyncReport(const QByteArray& sendTo, const QByteArray& sendFrom, TDateTime now)
{
    auto mail = std::make_unique<TMail>();
    mail->SetHeader(QByteArrayLiteral("To"), sendTo);
    mail->SetHeader(QByteArrayLiteral("From"), sendFrom);
    mail->SetHeader(QByteArrayLiteral("Subject"), QByteArrayLiteral("Sync Confirmation"));
    mail->SetHeader(QByteArrayLiteral("X-BV-RCPT"), sendTo);
    mail->SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("Email; Outmail"));
    mail->Body << "Created: " + FormatTimeStamp(true, false, now);
    return mail;
}

bool PostSyncReport(const QByteArray& systemName, TDateTime now)
{
    QByteArray sendTo, sendFrom;
    if (!SyncReportAddresses(systemName, sendTo, sendFrom) || sendTo.isEmpty() || sendFrom.isEmpty())
        return false;
    const auto& route = StoreSeams().RouteMessage;
    if (!route)
        return false;
    auto mail = BuildSyncReport(sendTo, sendFrom, now);
    // The "user" route is tried only when "auto" returns false, so a report accepted by the first
    // isn't posted twice.
    return route(*mail, QByteArrayLiteral("auto"), QByteArrayLiteral("Post")) ||
           route(*mail, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
}

int DeleteUnsentSyncReports(const QByteArray& systemName)
{
    QByteArray sendTo, sendFrom;
    // Without both no report is posted: a message that matches is not one.
    if (!SyncReportAddresses(systemName, sendTo, sendFrom) || sendTo.isEmpty() || sendFrom.isEmpty())
        return 0;
    QByteArrayList files;
    SharedMsgList.CountPostedVia(OutBoxFolder, QByteArrayLiteral("FTP"), &files);
    int deleted = 0;
    for (QByteArray file : std::as_const(files)) {
        // The inner block ends the loaded mail's life before its file is deleted; only the verdict
        // outlives it.
        bool report = false;
        {
            auto mail = TMail::CreateFromFile(file, 0, true);
            report = !mail->LoadFailed &&
                     PosNoCase(QByteArray(MailStatus::Posted), mail->GetHeader(QByteArrayLiteral("X-Status"))) > 0 &&
                     TextEquals(TrimBlanks(mail->GetHeader(QByteArrayLiteral("To"))), sendTo) &&
                     TextEquals(TrimBlanks(mail->GetHeader(QByteArrayLiteral("From"))), sendFrom);
        }
        // Counts only the files that were really deleted; a failed one is passed over and the loop
        // goes on.
        if (report && DeleteMessageFile(file, false, false))
            ++deleted;
    }
    return deleted;
}

/*
 * Owns the POP3 and SMTP servers, feeds them settings and user lists, and carries what they
 * collect back to disk. FormCreate loads the saved state, calls ApplySettings to configure and
 * start the servers, then arms a timer. Each ServerTimer tick refreshes the users, saves changed
 * local users, and turns queued failed logons and relay traffic into blacklists that go back to
 * the servers. Log lines take another path: they wait in the servers' queues until TakePopLog or
 * TakeSmtpLog fetches them, which also appends them to the daily file. The SMTP server may hold a
 * pointer into the POP3 server, so POP3 is set up first and freed last.
 */
#include "MailServerWindow.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "MailServerShared.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "RunState.h"

#include <algorithm>
#include <map>

namespace {

// TDateTime counts in days, so a minute is 1/1440 and a second 1/86400; intervals given in hours
// are divided by 24 for the same reason.
constexpr double kMinute = 1.0 / 1440;
constexpr double kMailServerWindowSecond = 1.0 / 86400;

// This and the two readers below fall back to the default while UserIni is null, so the servers
// can be configured without a settings store.
QByteArray ServerSetting(const char* key, const QByteArray& def)
{
    return UserIni ? UserIni->ReadString(MailServerKeys::Section, key, def) : def;
}
bool ServerBool(const char* key, bool def)
{
    return UserIni ? UserIni->ReadBool(MailServerKeys::Section, key, def) : def;
}
int ServerInt(const char* key, int def)
{
    return UserIni ? UserIni->ReadInteger(MailServerKeys::Section, key, def) : def;
}

QByteArray Stamp(TDateTime time)
{
    return FormatTimeStamp(true, false, time);
}

// The time after the last "," of a list line; 0 when it cannot be read.
TDateTime LineTime(const QByteArray& line)
{
    const int comma = line.lastIndexOf(',');
    // Cutting at the last comma lets one function serve both list formats, "address,stamp" and the
    // longer traffic records. A line without a comma gets time 0, which lies before the purge
    // limit, so the next purge drops it.
    return comma < 0 ? 0 : ParseSlashDateTime(line.mid(comma + 1));
}

// Skipping empty items keeps stray commas out of the joined list: "a", "" and "b" give "a,b".
void AppendItem(QByteArray& list, const QByteArray& item)
{
    if (item.isEmpty())
        return;
    if (!list.isEmpty())
        list += ',';
    list += item;
}

QByteArrayList ReadLines(const QByteArray& fileName)
{
    QByteArrayList lines;
    ReadFileToStrings(CommonRootPath + fileName, &lines);
    return lines;
}

// The failure is logged here because the callers in this window ignore the result and carry on
// with the lists in memory.
bool WriteLines(const QByteArray& fileName, const QByteArrayList& lines)
{
    const bool ok = WriteStringsToFile(CommonRootPath + fileName, lines, false);
    if (!ok)
        WriteDebugLog(1, "Mail server: cannot write " + CommonRootPath + fileName + ": " + LastFileError());
    return ok;
}

}  // namespace

TMailServerWindow::TMailServerWindow() = default;

TMailServerWindow::~TMailServerWindow()
{
    // The timer goes first so that no tick can reach a server being torn down. SavePending must
    // run while smtp_ still exists, since it drains that server's traffic queue.
    timer_.reset();
    SavePending();
    // The SMTP server may point at the POP3 server's local users: it goes first.
    smtp_.reset();
    pop_.reset();
}

// --- Creation -----------------------------------------------------------------------------------

void TMailServerWindow::GatherSystemValues()
{
    localDomains_.clear();
    limitedAddresses_.clear();
    if (!SystemsList)
        return;
    // EnabledEntry returns null past the last enabled system, which ends the loop. Either settings
    // store of an entry may be missing, so each is tested on its own.
    for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n) {
        if (entry->SystemIni) {
            AppendItem(localDomains_, TrimBlanks(entry->SystemIni->ReadString("Gateway", "Primary Domain", {})));
            AppendItem(localDomains_, TrimBlanks(entry->SystemIni->ReadString("Gateway", "Alternate Domain", {})));
        }
        if (entry->SecurityIni) {
            QByteArray text = entry->SecurityIni->ReadString("LimitedAccess", "LimitedAddresses", {});
            // NextToken takes one item off the front of text, so the loop ends when text is used
            // up. Both separators become commas: "a;b" is stored as "a,b".
            while (!text.isEmpty())
                AppendItem(limitedAddresses_, NextToken(text, ";,"));
        }
    }
}

// Restores the failure history so that counting continues across a restart. The interval is kept
// in days: the default of 1 hour becomes 1/24. The blacklist itself is not loaded here;
// ApplySettings reads that file straight into the server.
void TMailServerWindow::LoadFailedState(TFailedLogonState& state, const char* listFile, const char* blacklistFile,
                                        const char* hoursKey, const char* countKey)
{
    state.ListFile = listFile;
    state.BlacklistFile = blacklistFile;
    state.List = ReadLines(state.ListFile);
    state.IntervalDays = ServerInt(hoursKey, 1) / 24.0;
    state.MaxCount = ServerInt(countKey, 20);
}

void TMailServerWindow::FormCreate()
{
    // Forgetting the file dates makes the RefreshUserList call inside ApplySettings see the user
    // lists as changed and read them again.
    userFileDates_.clear();
    userList_.Clear();
    GatherSystemValues();
    // These values must be set before ApplySettings, which uses them through RefreshUserList and
    // the blacklist tests but does not read them again. A change to them in the settings therefore
    // takes effect with FormCreate, not with ApplySettings alone.
    otherUsersFile_ = ServerSetting(MailServerKeys::SmtpOtherUsersFile, {});
    otherUsersSection_ = ServerSetting(MailServerKeys::SmtpOtherUsersSection, {});
    blacklistsEnabled_ = ServerBool(MailServerKeys::BlacklistsEnabled, ServerMode);
    if (blacklistsEnabled_) {
        LoadFailedState(popFailed_, Pop3FailedAuthFileName, Pop3BlacklistFileName, MailServerKeys::Pop3BlacklistHours,
                        MailServerKeys::Pop3BlacklistMaxCount);
        LoadFailedState(smtpFailed_, SmtpFailedAuthFileName, SmtpBlacklistFileName, MailServerKeys::SmtpBlacklistHours,
                        MailServerKeys::SmtpBlacklistMaxCount);
        traffic_.List = ReadLines(SmtpUserTrafficFileName);
        traffic_.MaxCount = ServerInt(MailServerKeys::SmtpMaxUserTrafficCount, 1000);
        // The default of 26 hours gives a window of about 1.083 days, over which relayed
        // recipients are summed per user.
        traffic_.WindowDays = ServerInt(MailServerKeys::SmtpMaxUserTrafficHours, 26) / 24.0;
    }
    ApplySettings();
    // Created after the servers are configured, so the first tick, due one second later, finds
    // them in place.
    timer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("MailServerTimer"), [this] { ServerTimer(); });
    timer_->SetDueTime(ProgramNow() + kMailServerWindowSecond);
}

// --- Settings -----------------------------------------------------------------------------------

QByteArray TMailServerWindow::ListenAddress()
{
    return ServerBool(MailServerKeys::ListenLoopbackOnly, false) ? QByteArrayLiteral("127.0.0.1") : BindAddress;
}

void TMailServerWindow::ApplySettings()
{
    // Both servers are switched off before their lists and options are replaced. Whether they were
    // on has to be noted first, because the "disabled" log line is written just for a server that
    // was running until now.
    const bool popWasOn = pop_ && pop_->Enabled();
    const bool smtpWasOn = smtp_ && smtp_->Enabled();
    if (pop_)
        pop_->SetEnabled(false);
    if (smtp_)
        smtp_->SetEnabled(false);
    // The result does not matter here: when nothing changed or a file could not be read, userList_
    // keeps its former content and the servers start with that.
    RefreshUserList();

    popEnabled_ = ServerBool(MailServerKeys::PopEnabled, true);
    if (popEnabled_) {
        // The server object is created once and then reused. Turning POP3 off in the settings
        // leaves the object alive, which keeps the SMTP server's pointer to its LocalUsers valid.
        if (!pop_) {
            pop_ = std::make_unique<TPOPServer>();
            pop_->NotifyLog = [this] {
                if (NotifyPop)
                    NotifyPop();
            };
        }
        pop_->Users.Assign(userList_);
        pop_->Port = ServerInt(MailServerKeys::PopPort, 110);
        pop_->LocalOnly = ServerBool(MailServerKeys::PopLocalOnly, !ServerMode);
        pop_->CreateLocal = ServerBool(MailServerKeys::PopCreateLocal, false);
        pop_->LocalDomains = localDomains_;
        pop_->BindAddress = ListenAddress();
        pop_->ProductName = ProductName;
        QByteArrayList local;
        if (UserIni)
            UserIni->ReadWholeSection(MailServerKeys::LocalPopUsersSection, local);
        pop_->LocalUsers.Assign(local);
        // The list has just been filled from the settings section, so there is nothing for the
        // next timer tick to write back.
        pop_->LocalUsers.Modified = false;
        if (blacklistsEnabled_)
            pop_->IPBlacklist.Assign(ReadLines(Pop3BlacklistFileName));
        // An empty user list stops the server unless it is local-only. The flag is kept because
        // ServerTimer uses it to call ApplySettings again once a user list has been read.
        popNoUsers_ = userList_.IsEmpty() && !pop_->LocalOnly;
        if (popNoUsers_)
            AddPopLogLine(QByteArrayLiteral("Userlist not available, POP3 Server disabled"));
        else
            pop_->SetEnabled(true);
    } else {
        popNoUsers_ = false;
        if (popWasOn)
            AddPopLogLine(QByteArrayLiteral("POP3 Server disabled"));
    }

    smtpEnabled_ = ServerBool(MailServerKeys::SmtpEnabled, true);
    if (smtpEnabled_) {
        if (!smtp_) {
            smtp_ = std::make_unique<TSMTPServer>();
            smtp_->NotifyLog = [this] {
                if (NotifySmtp)
                    NotifySmtp();
            };
        }
        smtp_->Users.Assign(userList_);
        smtp_->Ports = ServerSetting(MailServerKeys::SmtpPort, QByteArrayLiteral("25"));
        smtp_->LocalOnly = ServerBool(MailServerKeys::SmtpLocalOnly, !ServerMode);
        smtp_->RequireLogon = ServerBool(MailServerKeys::SmtpRequireLogon, true);
        smtp_->RelayEnabled = ServerBool(MailServerKeys::SmtpRelayEnabled, true);
        // Outside ServerMode, local relay follows the relay setting; in ServerMode it stays off
        // whatever the setting says.
        smtp_->LocalRelay = smtp_->RelayEnabled && !ServerMode;
        smtp_->AllowSubaddresses = ServerBool(MailServerKeys::SmtpAllowSubaddresses, false);
        smtp_->DropFolder = ExpandAndCreateFolder(ServerSetting(MailServerKeys::SmtpDropFolder, {}));
        smtp_->RelayDropFolder = ExpandAndCreateFolder(ServerSetting(MailServerKeys::SmtpRelayDropFolder, {}));
        smtp_->LocalDomains = localDomains_;
        smtp_->LimitedAddresses = limitedAddresses_;
        // Points into pop_ and does not copy, so both servers see the same local users. It is null
        // when no POP3 server was ever created, and this is why the POP3 part of this method comes
        // first.
        smtp_->LocalUsers = pop_ ? &pop_->LocalUsers : nullptr;
        smtp_->BindAddress = ListenAddress();
        smtp_->ProductName = ProductName;
        smtp_->ProductVersion = ProductVersion;
        if (blacklistsEnabled_) {
            // Starting from the saved files keeps earlier blacklistings in force before the first
            // evaluation on the timer.
            smtp_->IPBlacklist.Assign(ReadLines(SmtpBlacklistFileName));
            smtp_->UserBlacklist.Assign(ReadLines(SmtpUserBlacklistFileName));
        }
        smtpNoUsers_ = userList_.IsEmpty() && !smtp_->LocalOnly;
        if (smtpNoUsers_)
            AddSmtpLogLine(QByteArrayLiteral("Userlist not available, SMTP Server disabled"));
        else
            smtp_->SetEnabled(true);
    } else {
        smtpNoUsers_ = false;
        if (smtpWasOn)
            AddSmtpLogLine(QByteArrayLiteral("SMTP Server disabled"));
    }
}

QByteArray TMailServerWindow::PopSettingsText() const
{
    // Reads the settings, not the running server, so after an edit the text can differ from what
    // is listening until ApplySettings runs.
    if (!ServerBool(MailServerKeys::PopEnabled, true))
        return QByteArrayLiteral("POP disabled");
    return "POP enabled, port " + ServerSetting(MailServerKeys::PopPort, QByteArrayLiteral("110"));
}

QByteArray TMailServerWindow::SmtpSettingsText() const
{
    if (!ServerBool(MailServerKeys::SmtpEnabled, true))
        return QByteArrayLiteral("SMTP disabled");
    return "SMTP enabled, port " + ServerSetting(MailServerKeys::SmtpPort, QByteArrayLiteral("25"));
}

// --- User list ----------------------------------------------------------------------------------

bool TMailServerWindow::RefreshUserList()
{
    // Works in two passes: compare the file dates, then rebuild the whole list if one of them
    // differs. The members are replaced at the very end, so a false return leaves the old list in
    // use. True means that a new, non-empty list was installed and the servers need a copy of it.
    std::vector<TSystemsEntry*> systems;
    if (SystemsList)
        for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n)
            systems.push_back(entry);

    bool changed = false;
    for (TSystemsEntry* entry : systems) {
        const QByteArray path = TSystemsList::UserListFileName(*entry);
        const auto it = userFileDates_.find(path);
        // A path not seen before is compared with an empty date, so a newly enabled system counts
        // as changed as soon as its file has a date.
        const QByteArray known = it == userFileDates_.end() ? QByteArray() : it->second;
        if (GetFileDateText(path) != known)
            changed = true;
    }
    if (!otherUsersFile_.isEmpty() && GetFileDateText(otherUsersFile_) != otherUsersDate_)
        changed = true;
    if (!changed)
        return false;

    TStringList list;
    std::map<QByteArray, QByteArray> dates;
    for (TSystemsEntry* entry : systems) {
        const QByteArray path = TSystemsList::UserListFileName(*entry);
        // The date is taken before the file is read. If the file is rewritten during the read, the
        // stored date is the older one and the next tick loads it again.
        const QByteArray date = GetFileDateText(path);
        QByteArrayList rows;
        if (!TSystemsList::LoadUserList(*entry, &rows, true)) {
            WriteDebugLog(2, "Mail server: cannot read the user list " + path);
            // The new dates are not stored on this path, so the files still look changed and the
            // read is tried again on the next tick.
            return false;
        }
        const QByteArray fields = TSystemsList::UserListFields(*entry);
        // Field positions count from 1, so a position of 0 or below means the user list has no
        // such column.
        const int pop3pw = IndexOfCsvField(fields, QByteArrayLiteral("pop3pw"));
        const int password = IndexOfCsvField(fields, QByteArrayLiteral("Password"));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QByteArray name = GetCsvField(rows[i], 1);
            // Just the first row can be a header, recognised by "Callsign" in its first field; the
            // same text further down is taken as a name.
            if (i == 0 && TextEquals(name, QByteArrayLiteral("Callsign")))
                continue;
            if (name.isEmpty())
                continue;
            // The pop3pw column wins when it is filled, otherwise Password is used. When both are
            // empty the user is still listed, as "name=" with no value.
            QByteArray value = pop3pw > 0 ? GetCsvField(rows[i], pop3pw) : QByteArray();
            if (value.isEmpty() && password > 0)
                value = GetCsvField(rows[i], password);
            list.Add(name + '=' + value);
        }
        dates[path] = date;
    }

    QByteArray otherDate = otherUsersDate_;
    if (!otherUsersFile_.isEmpty()) {
        if (!otherUsersSection_.isEmpty()) {
            QByteArrayList keys;
            TIniFile2(otherUsersFile_).ReadSection(otherUsersSection_, keys);
            if (keys.isEmpty()) {
                WriteDebugLog(2, "Mail server: no section [" + otherUsersSection_ + "] in " + otherUsersFile_);
                return false;
            }
            // With a section configured, its keys are the user names and their values are not
            // read. These users get an empty value in the list.
            for (const QByteArray& key : std::as_const(keys))
                list.Add(key + '=');
        } else {
            QByteArray text;
            if (!TryReadFileToString(otherUsersFile_, text)) {
                WriteDebugLog(2, "Mail server: cannot read the other-users file " + otherUsersFile_);
                return false;
            }
            TStringList lines;
            lines.SetText(text);  // any line end: the file may come from another program
            for (const QByteArray& line : lines.Strings()) {
                // Takes the text after the first "=", or the whole line when there is none,
                // because indexOf then gives -1 and mid starts at 0. Both "1=anna" and "anna" give
                // the name "anna".
                const QByteArray name = TrimBlanks(line.mid(line.indexOf('=') + 1));
                if (!name.isEmpty())
                    list.Add(name + '=');
            }
        }
        otherDate = GetFileDateText(otherUsersFile_);
    }

    // An empty result never replaces a working list. The dates stay unrecorded too, so the files
    // are looked at again on the next tick.
    if (list.IsEmpty())
        return false;
    userList_.Assign(list);
    userFileDates_ = std::move(dates);
    otherUsersDate_ = otherDate;
    return true;
}

// --- Timer --------------------------------------------------------------------------------------

void TMailServerWindow::ServerTimer()
{
    // The servers hold their own copies of the user list, so a refreshed list must be assigned to
    // each of them. A full ApplySettings, which stops and restarts both, is kept for the case
    // where one was held back for lack of users.
    if (RefreshUserList()) {
        if (pop_)
            pop_->Users.Assign(userList_);
        if (smtp_)
            smtp_->Users.Assign(userList_);
        if (popNoUsers_ || smtpNoUsers_)
            ApplySettings();
    }
    if (pop_ && pop_->LocalUsers.Modified && UserIni) {
        QByteArrayList lines;
        {
            // The copy and the reset of Modified share one lock. Cleared after the lock was
            // released, the flag could hide a change made in between, and that change would not be
            // saved.
            TThreadStringListLocker lock(pop_->LocalUsers);
            lines = lock.List().Strings();
            pop_->LocalUsers.Modified = false;
        }
        // Lines of name=password.
        KeepSettingsFilePrivate(*UserIni);
        UserIni->WriteSectionValues(MailServerKeys::LocalPopUsersSection, lines);
    }
    if (blacklistsEnabled_ && smtp_) {
        ProcessFailedLogons(smtp_->FailedLogons, smtp_->IPBlacklist, smtpFailed_);
        ProcessTraffic();
    }
    if (blacklistsEnabled_ && pop_)
        ProcessFailedLogons(pop_->FailedLogons, pop_->IPBlacklist, popFailed_);
    // The interval counts from the end of this tick's work, so a slow tick pushes the next one
    // back.
    if (timer_)
        timer_->SetDueTime(ProgramNow() + MailServerTimerSeconds * kMailServerWindowSecond);
}

// Moves new failures from the server's queue into the history, recounts them per address, then
// saves and publishes the blacklist. The recount runs just when Changed is set, by new failures or
// by ClearBlacklists. Saving and publishing have pending flags of their own, because either may
// have to wait for a later tick.
void TMailServerWindow::ProcessFailedLogons(TThreadStringList& queue, TThreadStringList& ipBlacklist,
                                            TFailedLogonState& state)
{
    const TDateTime now = ProgramNow();
    QByteArrayList arrived;
    if (queue.TryTakeAll(&arrived) && !arrived.isEmpty()) {
        for (const QByteArray& address : std::as_const(arrived))
            state.List += address + ',' + Stamp(now);
        state.Changed = true;
    }
    if (state.Changed) {
        state.Changed = false;
        // Purging parses the stamp of each line, so it runs at most once in 3 minutes; between
        // purges, entries slightly older than the interval still count.
        if (now - state.LastPurge > 3 * kMinute) {
            state.LastPurge = now;
            const TDateTime oldest = now - state.IntervalDays;
            state.List.removeIf([oldest](const QByteArray& line) { return LineTime(line) < oldest; });
        }
        std::sort(state.List.begin(), state.List.end());
        std::map<QByteArray, int> counts;
        for (const QByteArray& line : std::as_const(state.List))
            ++counts[line.left(line.indexOf(','))];
        state.Blacklist.clear();
        // The limit itself is still allowed: with the default of 20, an address is listed at its
        // 21st failure within the interval.
        for (const auto& [address, count] : counts)
            if (count > state.MaxCount && !address.isEmpty())
                state.Blacklist += address;
        state.SavePending = true;
        state.PublishPending = true;
    }
    // Limits disk writes to about one a minute during a burst of failures; SavePending carries the
    // unsaved state to a later tick or to the destructor.
    if (state.SavePending && now - state.LastSave > kMinute) {
        state.LastSave = now;
        SaveFailedState(state);
    }
    // Does not wait for the lock: if a server thread holds the list, PublishPending stays set and
    // the next tick tries again.
    if (state.PublishPending && ipBlacklist.TryLock()) {
        ipBlacklist.Assign(state.Blacklist);
        ipBlacklist.Unlock();
        state.PublishPending = false;
    }
}

void TMailServerWindow::SaveFailedState(TFailedLogonState& state)
{
    // An empty name means LoadFailedState never ran for this state, so there is no file to write.
    if (state.ListFile.isEmpty())
        return;
    state.SavePending = false;
    WriteLines(state.ListFile, state.List);
    WriteLines(state.BlacklistFile, state.Blacklist);
}

void TMailServerWindow::ProcessTraffic()
{
    if (!smtp_)
        return;
    const TDateTime now = ProgramNow();
    QByteArrayList arrived;
    if (smtp_->TrafficQueue.TryTakeAll(&arrived) && !arrived.isEmpty()) {
        // The stamp goes at the end of the record, where LineTime looks for it; the fields before
        // it keep their positions.
        for (const QByteArray& record : std::as_const(arrived))
            traffic_.List += record + ',' + Stamp(now);
        traffic_.Changed = true;
    }
    // Records wait for the next evaluation, which runs at most every 3 minutes.
    if (!traffic_.Changed || now - traffic_.LastEvaluation <= 3 * kMinute)
        return;
    traffic_.Changed = false;
    traffic_.LastEvaluation = now;
    const TDateTime oldest = now - traffic_.WindowDays;
    traffic_.List.removeIf([oldest](const QByteArray& line) { return LineTime(line) < oldest; });

    std::map<QByteArray, qint64> sums;  // by user name, any case
    std::map<QByteArray, QByteArray> spelling;
    for (const QByteArray& line : std::as_const(traffic_.List)) {
        const QByteArray user = GetCsvField(line, 1);
        const QByteArray key = AsciiLowerText(user);
        // The lower-case key joins "Anna" and "anna" into one sum. emplace does not overwrite, so
        // the first spelling met is the one written to the files and the blacklist.
        spelling.emplace(key, user);
        // Field 4 holds the number added to the user's sum; text that is not a number adds 0.
        sums[key] += GetCsvField(line, 4).toLongLong();
    }
    QByteArrayList names;
    for (const auto& [key, user] : spelling)
        names += user;
    WriteLines(SmtpUserTrafficSumFileName, names);

    const QByteArray stamp = Stamp(now);
    QByteArrayList userBlacklist;
    {
        TThreadStringListLocker lock(smtp_->UserBlacklist);
        TStringList& list = lock.List();
        for (const auto& [key, sum] : sums)
            if (sum > traffic_.MaxCount) {
                WriteDebugLog(2, "SMTP server: user " + spelling[key] + " blacklisted, " + QByteArray::number(sum) +
                                     " relayed recipients");
                // The stamp is renewed at each evaluation that finds the user over the limit, so
                // the blacklist period runs from the last such evaluation, not from the first.
                smtp_->UserBlacklist.SetValue(spelling[key], stamp);
            }
        const TDateTime expired = now - SmtpUserBlacklistHours / 24.0;
        // Runs backwards because deleting an entry shifts the ones after it; those have been
        // checked by then.
        for (int i = list.Count() - 1; i >= 0; --i)
            if (ParseSlashDateTime(list.ValueFromIndex(i)) < expired)
                smtp_->UserBlacklist.Delete(i);
        // Copied under the lock so that the files can be written after its release, without
        // holding up server threads that need the list.
        userBlacklist = list.Strings();
    }
    SaveTraffic();
    WriteLines(SmtpUserBlacklistFileName, userBlacklist);
}

void TMailServerWindow::SaveTraffic()
{
    traffic_.LastSave = ProgramNow();
    WriteLines(SmtpUserTrafficFileName, traffic_.List);
}

void TMailServerWindow::ClearBlacklists()
{
    if (!blacklistsEnabled_)
        return;
    // Clears just the failure histories. With Changed set, the next tick recounts the empty lists
    // and then saves and publishes empty address blacklists. The user blacklist from relay traffic
    // is left as it is.
    popFailed_.List.clear();
    popFailed_.Changed = true;
    smtpFailed_.List.clear();
    smtpFailed_.Changed = true;
}

void TMailServerWindow::SavePending()
{
    if (!blacklistsEnabled_)
        return;
    // Writes at once what the timer was still holding back, without regard to the one-minute
    // limit.
    if (popFailed_.SavePending)
        SaveFailedState(popFailed_);
    if (smtpFailed_.SavePending)
        SaveFailedState(smtpFailed_);
    // Records taken since the last evaluation would be lost with the window.
    if (smtp_) {
        QByteArrayList arrived;
        if (smtp_->TrafficQueue.TryTakeAll(&arrived) && !arrived.isEmpty()) {
            const QByteArray stamp = Stamp(ProgramNow());
            for (const QByteArray& record : std::as_const(arrived))
                traffic_.List += record + ',' + stamp;
            traffic_.Changed = true;
        }
    }
    // Changed is also set when ProcessTraffic took records that were still waiting for their
    // evaluation, so those are saved here too.
    if (traffic_.Changed)
        SaveTraffic();
}

// --- Logs ---------------------------------------------------------------------------------------

QByteArray TMailServerWindow::DailyLogFileName(bool smtp)
{
    // An empty LogsFolder turns the daily files off: AppendDailyLog returns when it gets an empty
    // name.
    if (LogsFolder.isEmpty())
        return {};
    // The date is that of the write, so lines queued before midnight but fetched after it go into
    // the new day's file.
    const QByteArray date = FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd"), ProgramNow());
    return smtp ? LogsFolder + SmtpServerLogFolder + "SMTP_" + date + ".log"
                : LogsFolder + Pop3ServerLogFolder + "POP3_" + date + ".log";
}

void TMailServerWindow::AppendDailyLog(bool smtp, const QByteArrayList& lines)
{
    const QByteArray file = DailyLogFileName(smtp);
    if (file.isEmpty() || lines.isEmpty())
        return;
    CreateFolderPath(ExtractPathPart(file));
    QByteArrayList copy = lines;
    if (!AppendStringsToFile(file, copy, false))
        WriteDebugLog(1, "Mail server: cannot append to " + file + ": " + LastFileError());
}

QByteArrayList TMailServerWindow::TakeLog(bool smtp)
{
    QByteArrayList lines;
    // The queue is null until the server has been created. Taking empties the queue, so each line
    // is handed out once, and server lines reach the daily file just through this call.
    TThreadStringList* queue = smtp ? (smtp_ ? &smtp_->LogQueue : nullptr) : (pop_ ? &pop_->LogQueue : nullptr);
    if (!queue || !queue->TryTakeAll(&lines))
        return {};
    // Queued lines may carry their CR LF; it is removed so that it does not show up as an extra
    // line end in the file or the window.
    for (QByteArray& line : lines)
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
    AppendDailyLog(smtp, lines);
    return lines;
}

QByteArrayList TMailServerWindow::TakePopLog()
{
    return TakeLog(false);
}

QByteArrayList TMailServerWindow::TakeSmtpLog()
{
    return TakeLog(true);
}

void TMailServerWindow::AddOwnLogLine(bool smtp, const QByteArray& text)
{
    // The window's own messages bypass the server's queue, so they can be logged when the server
    // is off or was never created. They may appear ahead of older lines still waiting in the
    // queue. The show callback is optional; the daily file gets the line either way.
    const QByteArray line = LogTimeStamp(false, true) + text;
    const auto& show = smtp ? ShowSmtpLine : ShowPopLine;
    if (show)
        show(line);
    AppendDailyLog(smtp, {line});
}

void TMailServerWindow::AddPopLogLine(const QByteArray& text)
{
    AddOwnLogLine(false, text);
}

void TMailServerWindow::AddSmtpLogLine(const QByteArray& text)
{
    AddOwnLogLine(true, text);
}

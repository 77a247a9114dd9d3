/*
 * Runs the answering side of a contact up to its first prompt. StartStationSide judges the caller,
 * builds one banner from notices, the welcome text, warnings and a count of waiting mail, sends
 * it, and calls SendDisconnectLine when it found a reason to end. Its decisions stay in the
 * contact (NewUser, LimitedAccess, Refused) and in the layer's BannerSent flag, which together
 * keep a second call from repeating the work. SendLimitedAccessReport reads the LimitedAccess flag
 * set there, so it has something to report only afterwards, while SendPasswordMismatchReport
 * depends on the contact's PasswordMismatch flag. Both mail their summary through SendReport.
 */
#include "StationSide.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "Capabilities.h"
#include "ContactRecord.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "Mailbox.h"
#include "MsgList.h"
#include "NumberText.h"
#include "PostingLists.h"
#include "Position.h"
#include "Processes.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "SystemsEntry.h"
#include "TextUtils.h"
#include "UserLists.h"

#include <cmath>

namespace {

const QByteArray kStationSideCrLf = QByteArrayLiteral("\r\n");

// The name in the system record wins; the contact's own SystemName stands in when there is no
// record or its name is empty.
QByteArray StationSideSystemNameOf(const TContactLog& contact)
{
    return contact.System && !contact.System->Name.isEmpty() ? contact.System->Name : contact.SystemName;
}

// A missing system or settings store reads the same as an unset key, so callers need to test only
// for an empty result.
QByteArray SecurityString(const TContactLog& contact, const QByteArray& section, const QByteArray& key)
{
    if (!contact.System || !contact.System->SecurityIni)
        return {};
    return contact.System->SecurityIni->ReadString(section, key, {});
}

bool LimitedAccessEnabled(const TContactLog& contact)
{
    return contact.System && contact.System->SecurityIni
           && contact.System->SecurityIni->ReadBool("LimitedAccess", "Enabled", false);
}

QByteArray Minutes1(double minutes)
{
    return FloatToTextDecimals(1, minutes);
}

// A file's text, the name made absolute against the per-user root; empty when missing.
QByteArray ReadNamedFile(const QByteArray& name, const QByteArray& userRoot)
{
    if (name.isEmpty())
        return {};
    return ReadFileToString(MakeAbsolutePath(name, userRoot));
}

QByteArray WithBreaks(const QByteArray& text)
{
    QByteArray out = text;
    out.replace(QByteArray(1, kLineBreakMark), kStationSideCrLf);
    return out;
}

bool ListHas(const QByteArrayList& list, const QByteArray& value)
{
    // A blank value matches nothing, so a contact without a frequency is not caught by an empty
    // list entry.
    const QByteArray wanted = TrimBlanks(value);
    if (wanted.isEmpty())
        return false;
    for (const QByteArray& item : list) {
        if (TextEquals(TrimBlanks(item), wanted))
            return true;
    }
    return false;
}

// The first word of a command line (double quotes respected) and the rest.
void SplitCommandLine(const QByteArray& commandLine, QByteArray& program, QByteArray& parameters)
{
    const QByteArray text = TrimBlanks(commandLine);
    qsizetype end = 0;
    if (text.startsWith('"')) {
        const qsizetype close = text.indexOf('"', 1);
        // A quoted program may contain blanks: "C:\My Tools\a.exe" -v gives the path without its
        // quotes and -v as parameters. With no closing quote the whole rest is the program and no
        // parameters are left.
        program = close > 0 ? text.mid(1, close - 1) : text.mid(1);
        end = close > 0 ? close + 1 : text.size();
    } else {
        end = text.indexOf(' ');
        if (end < 0)
            end = text.size();
        program = text.left(end);
    }
    parameters = TrimBlanks(text.mid(end));
}

QByteArray StationSideUserRootOf(const TSessionEngine& engine)
{
    return engine.UserRootFolder.isEmpty() ? UserRootPath : engine.UserRootFolder;
}

// False means that the sender or recipient is missing or the recipient failed the address check.
// True means that the report was composed, also when no router is set and only a log line is
// written.
bool SendReport(const TContactLog& contact, const QByteArray& recipient, bool mismatch)
{
    QByteArray sender;
    if (contact.System && contact.System->SystemIni)
        sender = contact.System->SystemIni->ReadString("Connect Report", "Send From", {});
    if (sender.isEmpty() && UserIni)
        sender = UserIni->ReadString("AutoAnswer", "Send Connect Report From", {});
    if (recipient.isEmpty() || sender.isEmpty() || !AllEmailAddresses(recipient))
        return false;
    // The channel number goes in before the @, so on channel 3 the sender's name ends in -3 and
    // shows which channel reported.
    sender.replace("@", "-" + QByteArray::number(contact.Channel) + "@");

    TMail message;
    message.SetHeader("To", recipient);
    message.SetHeader("From", sender);
    message.SetHeader("Subject", (mismatch ? QByteArrayLiteral("Password Mismatch: ")
                                           : QByteArrayLiteral("Non-registered Connection from: "))
                                     + contact.RemoteCall);
    message.SetHeader("X-BV-RCPT", recipient);
    message.SetHeader("X-Type", "Email; Outmail");
    message.Body += mismatch ? QByteArrayLiteral("Password Mismatch for the following user:")
                             : QByteArrayLiteral("Non-registered connection from the following user:");
    message.Body += "  Their callsign: " + contact.RemoteCall;
    message.Body += "  Software version: " + contact.RemoteProgram + ' ' + contact.RemoteVersion;
    message.Body += "  Reported location: " + LocatorToLatLonText(contact.RemoteLocation, 1);
    QByteArray via = contact.MyCall;
    if (contact.Channel > 0)
        via += '-' + QByteArray::number(contact.Channel);
    message.Body += "  Connected via: " + via + " on " + contact.Frequency;
    // A limited-access report takes this first branch each time, because SendLimitedAccessReport
    // requires the flag. The other two outcomes come only from password mismatch reports.
    if (contact.LimitedAccess)
        message.Body += "Connection accepted but limited to " + contact.LimitedAddresses;
    else if (contact.Refused)
        message.Body += QByteArrayLiteral("Connection Refused");
    else
        message.Body += QByteArrayLiteral("Connection Accepted without limitations");
    const QByteArray source = StationSideSystemNameOf(contact) + '.' + contact.LinkKind + '.'
                              + (contact.System ? contact.System->Callsign : QByteArray());
    if (const auto& route = StoreSeams().RouteMessage)
        route(message, source, "Received");
    else
        WriteDebugLog(1, "Connect report about " + contact.RemoteCall + " not routed: no router");
    return true;
}

} // namespace

void TStationSideLayer::StationSideStart(TSessionEngine& engine)
{
    StartStationSide(engine);
}

// With 12.3 minutes, "###" becomes 12 and "##0" becomes 20, the next full ten. An overdrawn
// balance of -12.3 gives -12 and -10, as both roundings then go towards zero. "##.#" takes the
// same text as the built-in notices, through Minutes1.
QByteArray ExpandAllowanceNotice(const QByteArray& text, double minutes)
{
    QByteArray out = text;
    out.replace("##.#", Minutes1(minutes));
    out.replace("###", QByteArray::number(qint64(std::trunc(minutes))));
    out.replace("##0", QByteArray::number(qint64(std::ceil(minutes / 10.0) * 10.0)));
    return out;
}

// The first text that is not empty wins: the new user file, the file for channel and system, the
// one for the system, the general one, the setting, then a built-in line. An empty file counts as
// missing. File names are appended directly to userRoot, so it must end with a path separator.
QByteArray BuildWelcomeText(const TContactLog& contact, int channel, const QByteArray& userRoot)
{
    const QByteArray system = StationSideSystemNameOf(contact);
    QByteArray welcome;
    if (contact.NewUser)
        welcome = ReadFileToString(userRoot + "Newuser." + system + ".txt");
    const QByteArray names[] = {"Welcome." + QByteArray::number(channel) + '.' + system + ".txt",
                                "Welcome." + system + ".txt", QByteArrayLiteral("welcome.txt")};
    for (const QByteArray& name : names) {
        if (!welcome.isEmpty())
            break;
        welcome = ReadFileToString(userRoot + name);
    }
    if (welcome.isEmpty() && UserIni)
        welcome = UserIni->ReadString("AutoAnswer", "WelcomeString", {});
    if (welcome.isEmpty()) {
        if (TextEquals(system, "HAM") || TextEquals(system, "WL2K"))
            welcome = "Welcome to " + contact.MyCall + "'s Brevant box,//Type I for Info, H for Help, B for Bye";
        else
            welcome = "Welcome to " + contact.MyCall;
    }
    welcome = contact.ExpandMacros(welcome);

    const QByteArray sfiName = UserIni ? UserIni->ReadString("AutoAnswer", "SFI filename", "wwv-sfi.txt")
                                       : QByteArrayLiteral("wwv-sfi.txt");
    const QByteArray sfiFile = MakeAbsolutePath(sfiName, userRoot);
    if (StoredFileExists(sfiFile)) {
        const TDateTime fileDate = GetStoredFileDate(sfiFile);
        // Dates count in days, so the file is used only while it is less than a week old.
        // Otherwise the placeholder stays in the text as it was.
        if (ProgramNow() - fileDate < 7) {
            QByteArrayList lines;
            ReadFileToStrings(sfiFile, &lines);
            QByteArray sfi;
            QByteArray date = GetFileDateText(sfiFile);
            for (const QByteArray& line : lines) {
                const qsizetype eq = line.indexOf('=');
                if (eq < 0)
                    continue;
                const QByteArray key = TrimBlanks(line.left(eq));
                const QByteArray value = TrimBlanks(line.mid(eq + 1));
                if (TextEquals(key, "sfi"))
                    sfi = value;
                else if (TextEquals(key, "date") && !value.isEmpty())
                    date = value;
            }
            if (!sfi.isEmpty())
                ReplaceAllNoCase(QByteArrayLiteral("#sfi#"), "{SFI = " + sfi + " on " + date + '}', welcome);
        }
    }
    return welcome;
}

void StartStationSide(TSessionEngine& engine)
{
    TStationSideLayer* layer = engine.FindLayer<TStationSideLayer>();
    TContactLog& contact = engine.Contact();
    // BannerSent stops a second run after an accepted contact, and Refused does so after a
    // rejected one, for which BannerSent stays false.
    if (!layer || !engine.BBSMode() || contact.IsCaller || layer->BannerSent || contact.Refused)
        return;
    TOpeningLayer* opening = OpeningState(engine);
    const QByteArray userRoot = StationSideUserRootOf(engine);
    const QByteArray system = StationSideSystemNameOf(contact);
    const QByteArray baseCall = StripCallsignSsid(contact.RemoteCall);

    engine.BreakInRequested = true;
    // What came in before the banner is dropped, so it cannot be read later as an answer to it.
    engine.ReceiveQueue.Clear();
    engine.ClearReceivedTextBuffer();

    QByteArray banner;
    QByteArray endReason;

    bool accepted = true;
    // Only a server system looks the caller up; on other systems the caller counts as accepted
    // here. The lookup gets a copy of the name, so the one used in file names below keeps its
    // value.
    if (contact.System && contact.System->Server) {
        QByteArray systemName = system;
        bool registered = false;
        accepted = FindSystemUser(baseCall, systemName, registered);
        contact.NewUser = accepted && registered;
    }
    if (!accepted && LimitedAccessEnabled(contact)) {
        accepted = true;
        contact.LimitedAccess = true;
        contact.LimitedAddresses = SecurityString(contact, "LimitedAccess", "LimitedAddresses");
        QByteArrayList lines;
        // Messages are numbered from 1 and reading stops at the first empty one: with 1, 2 and 4
        // set, only the first two are shown.
        for (int n = 1;; ++n) {
            const QByteArray line = SecurityString(contact, "LimitedAccess", "DisplayMessage" + QByteArray::number(n));
            if (line.isEmpty())
                break;
            lines += line;
        }
        if (!lines.isEmpty())
            banner += contact.ExpandMacros(lines.join("\r\n")) + kStationSideCrLf;
    }

    if (!accepted) {
        contact.Refused = true;
        QByteArray text = ReadFileToString(userRoot + "NotRegistered." + system + ".txt");
        if (text.isEmpty())
            text = QByteArrayLiteral("*** Sorry, \"#callsign#\" is not a registered user\r\n");
        // Assigned and not appended, since a refused caller gets this text alone, without the
        // welcome or the prompt.
        banner = contact.ExpandMacros(text);
        endReason = QByteArrayLiteral("Not registered");
    } else {
        const TTimeLimitParams& limits = contact.TimeLimits;
        // Remaining is in days, so 0.01 is 14.4 minutes. It is compared with Minimum in days, and
        // a negative Minimum turns the test off.
        const double minutes = limits.Remaining * 1440.0;
        if (limits.Minimum >= 0 && limits.Remaining < limits.Minimum) {
            QByteArray notice = ReadNamedFile(limits.NoticeFile, userRoot);
            if (notice.isEmpty())
                notice = "; Sorry, your time allowance is overdrawn (balance= " + Minutes1(minutes) + " mins)";
            else
                notice = ExpandAllowanceNotice(notice, minutes);
            banner += notice + kStationSideCrLf;
            endReason = QByteArrayLiteral("Negative time balance");
        } else if (ListHas(contact.DiscontinuedFrequencies, contact.Frequency)) {
            // Reached only when the time balance passed, and the callsign test below runs only
            // when this one finds nothing, so at most one of the three notices is sent. The
            // contact ends here only if the layer's disconnect flag is set.
            QByteArray notice = layer->DiscontinuedFrequencyNotice;
            if (notice.isEmpty())
                notice = "NOTICE! YOU HAVE CONNECTED ON A DISCONTUNUED FREQUENCY" + QByteArray(1, kLineBreakMark)
                         + "PLEASE UPDATE YOUR FREQUENCY SETTINGS";
            banner += WithBreaks(notice) + kStationSideCrLf;
            if (layer->DiscontinuedFrequencyDisconnect)
                endReason = QByteArrayLiteral("Discontinued frequency");
        } else if (ListHas(contact.DiscontinuedCallsigns, contact.MyCall)) {
            QByteArray notice = layer->DiscontinuedCallsignNotice;
            if (notice.isEmpty())
                notice = "NOTICE! THE CALLSIGN " + contact.MyCall + " IS DISCONTUNUED!" + QByteArray(1, kLineBreakMark)
                         + "PLEASE UPDATE YOUR STATIONS LIST";
            banner += WithBreaks(notice) + kStationSideCrLf;
            if (layer->DiscontinuedCallsignDisconnect)
                endReason = QByteArrayLiteral("Discontinued Callsign");
        }

        // A contact that is about to be ended gets no SID or capability line, though the welcome
        // text and the prompt still follow.
        if (endReason.isEmpty())
            banner += MakeSIDLine(contact.OfferedLevel, contact.SIDName, contact.SIDVersion)
                      + BuildCapabilityLine(engine, false);

        banner += BuildWelcomeText(contact, contact.Channel, userRoot) + kStationSideCrLf;

        if (engine.ServerNoticeEnabled && OpeningSeams().LastServerContact) {
            const TDateTime last = OpeningSeams().LastServerContact();
            const TDateTime now = ProgramNow();
            if (last > 0 && now > last + engine.ServerNoticeHours / 24.0) {
                QByteArray notice = ReadNamedFile(engine.ServerNoticeFile, userRoot);
                if (notice.isEmpty())
                    notice = QByteArrayLiteral(
                        "NOTICE: This station has not connected to the server via Internet in ### hours.");
                // Here and in the low-allowance warning "###" takes the decimal text, unlike in
                // ExpandAllowanceNotice, where it is cut to whole minutes.
                notice.replace("###", FloatToTextDecimals(1, (now - last) * 24.0));
                banner += notice + kStationSideCrLf;
            }
        }

        // The warning replaces the plain announcement, so the balance is not given twice. A
        // negative threshold turns the warning off.
        if (limits.WarningThreshold >= 0 && limits.Remaining < limits.WarningThreshold) {
            QByteArray notice = ReadNamedFile(limits.WarningFile, userRoot);
            if (notice.isEmpty())
                notice = QByteArrayLiteral("NOTICE: Your time allowance is getting low: ### minutes remaining)");
            notice.replace("###", Minutes1(minutes));
            banner += notice + kStationSideCrLf;
        } else if (limits.Announce) {
            banner += Minutes1(minutes) + " minutes remaining" + kStationSideCrLf;
        }

        QByteArrayList files;
        if (IsOnePostingItem(baseCall))
            CollectPostedMessages(contact.LinkKind, system, baseCall, {}, false, false, &files);
        // The banner needs only the number and total size of the waiting messages, so each file is
        // released as soon as its size is read. A size field that is not a number adds 0.
        qint64 size = 0;
        for (const QByteArray& file : files) {
            size += SharedMsgList.GetField(MsgListSize, file).toLongLong();
            ReleaseMailFile(file);
        }
        QByteArray qtc;
        if (files.isEmpty())
            banner += QByteArrayLiteral("No Traffic") + kStationSideCrLf;
        else
            qtc = " QTC " + QByteArray::number(files.size()) + " msg " + QByteArray::number(size) + " char";
        // The line ends in '>' as the prompt. Two messages of 3500 characters together add " QTC 2
        // msg 3500 char" before it; with no mail, "No Traffic" stands on the line above instead.
        banner += contact.RemoteCall + " de " + contact.MyCall + qtc + '>' + kStationSideCrLf;

        engine.ChangeoverRequested = true;
        if (opening) {
            opening->IdentSent = true;
            opening->PeerWantsIdent = true;
        }
        SetMailboxOn(engine, true);
        contact.ProtocolName = QByteArrayLiteral("KBD");

        if (contact.NewUser && contact.System && contact.System->SystemIni) {
            // The command runs before the banner is sent. A failed start is only logged, so the
            // caller still gets the banner.
            const QByteArray command = contact.System->SystemIni->ReadString("Settings", "New User Execute", {});
            if (!TrimBlanks(command).isEmpty()) {
                QByteArray program, parameters;
                SplitCommandLine(command, program, parameters);
                if (!ShellExecuteFile(program, parameters, {}, "open"))
                    WriteDebugLog(1, "New User Execute could not start " + program);
            }
        }
    }

    if (!contact.Refused)
        layer->BannerSent = true;
    // The notice goes out before the disconnect line, so the caller is told why before the contact
    // ends.
    engine.SendText(banner, false);
    if (!endReason.isEmpty())
        SendDisconnectLine(engine, endReason);
}

// An empty ident line is skipped, but the disconnect is requested all the same. The request
// follows the text, and the reason is kept in the contact's DisconnectStatus.
void SendDisconnectLine(TSessionEngine& engine, const QByteArray& reason)
{
    const QByteArray line = BuildIdentLine(engine, QByteArrayLiteral(" SK\r\n"));
    if (!line.isEmpty())
        engine.SendText(line, false);
    engine.DisconnectRequested = true;
    engine.Contact().DisconnectStatus = reason;
}

// Needs both the check enabled for this kind of window and a mismatch noted on the contact. With
// no ReportTo address SendReport returns false and nothing is mailed.
bool SendPasswordMismatchReport(const TContactLog& contact, const QByteArray& windowKind)
{
    if (!SoftPasswordCheckEnabled(contact, windowKind) || !contact.PasswordMismatch)
        return false;
    return SendReport(contact, SoftPasswordSetting(contact, windowKind, "ReportTo", {}), true);
}

// The flag is set when StartStationSide lets in a caller its lookup did not accept, so a caller
// who was refused outright gives no report here. The setting is read again and must still be
// enabled.
bool SendLimitedAccessReport(const TContactLog& contact)
{
    if (!LimitedAccessEnabled(contact) || !contact.LimitedAccess)
        return false;
    return SendReport(contact, SecurityString(contact, "LimitedAccess", "ReportTo"), false);
}

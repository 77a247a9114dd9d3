/*
 * Carries a system's settings between its entry, settings file and user lists on one side and the
 * plain TSystemProperties values on the other. LoadSystemProperties fills the values;
 * SaveSystemProperties checks the name, moves the files if it changed, sets the entry's fields
 * under the systems lock and then writes the files. What one reads as a default the other may
 * leave out of the file, so the two must be changed together. RenameSystemFiles also serves the
 * station list's save and expects the entry to carry the old name still.
 */
#include "SystemProperties.h"

#include <QMutexLocker>

#include "Callsigns.h"
#include "DelimitedFields.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "RoutingRules.h"
#include "StationListModel.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

const QByteArray kSysPropGateway = QByteArrayLiteral("Gateway");
const QByteArray kSysPropShortFooter = QByteArrayLiteral("Short footer domains");

// Whole items are compared, so "Pactor2" in the list does not answer for "Pactor".
bool sysPropHasMode(const QByteArrayList& modes, const char* word)
{
    for (const QByteArray& mode : modes)
        if (TextEquals(TrimBlanks(mode), QByteArray(word)))
            return true;
    return false;
}

QByteArray sysPropExcludeFile(const QByteArray& name)
{
    return UserRootPath + "Userlist." + name + ".exclude.txt";
}

// Another system of the program's list (disabled ones too) carries the name.
bool sysPropNameTaken(const TSystemsEntry& entry, const QByteArray& name)
{
    // Without a systems list no name is taken. The entry itself and deleted ones do not count, so
    // a deleted system's name is free again.
    for (int i = 0; SystemsList && i < SystemsList->Count(); ++i) {
        const TSystemsEntry* other = SystemsList->Entry(i);
        if (other && other != &entry && !other->Deleted &&
            TextEquals(SystemsEntryField(other, &TSystemsEntry::Name), name))
            return true;
    }
    return false;
}

}  // namespace

// Positions count from 1. In "F/AB1CD/P" the callsign AB1CD is found at 3: left(2) is "F/", mid(7)
// is "/P", and without the slashes F and P remain. If the callsign is empty or not found, both
// parts come back empty.
void SplitIdString(const QByteArray& idString, const QByteArray& callsign, QByteArray& prefix, QByteArray& suffix)
{
    prefix.clear();
    suffix.clear();
    if (callsign.isEmpty())
        return;
    const int at = PosNoCase(callsign, idString);
    if (at <= 0)
        return;
    prefix = idString.left(at - 1);
    suffix = idString.mid(at - 1 + callsign.size());
    prefix.replace('/', QByteArray());
    suffix.replace('/', QByteArray());
}

// Supplies a slash where a part lacks it: "F" and "AB1CD" without a suffix give "F/AB1CD". With
// neither part the result is empty, not the bare callsign.
QByteArray JoinIdString(const QByteArray& prefix, const QByteArray& callsign, const QByteArray& suffix)
{
    if (prefix.isEmpty() && suffix.isEmpty())
        return {};
    QByteArray pre = prefix, post = suffix;
    if (!pre.isEmpty() && !pre.endsWith('/'))
        pre += '/';
    if (!post.isEmpty() && !post.startsWith('/'))
        post.prepend('/');
    return pre + callsign + post;
}

TSystemProperties LoadSystemProperties(TSystemsEntry& entry, const QByteArray& defaultAccount)
{
    TSystemProperties p;
    p.Name = entry.Name;
    p.Callsign = entry.Callsign;
    SplitIdString(entry.IDString, entry.Callsign, p.Prefix, p.Suffix);
    p.Answerback = entry.Answerback;
    p.Selcall = entry.Selcall;
    p.Password = entry.SystemPassword;
    p.MustCheck = entry.MustCheckPassword;
    p.AutoRegister = entry.AutoRegister;
    const QByteArrayList modes = entry.Modes.split(',');
    // The single word "Pactor" stands for all four levels; otherwise item i of the array is set by
    // the word for level i + 1.
    const bool allPactor = sysPropHasMode(modes, "Pactor");
    const char* pactorWords[] = {"Pactor1", "Pactor2", "Pactor3", "Pactor4"};
    for (int i = 0; i < 4; ++i)
        p.Pactor[i] = allPactor || sysPropHasMode(modes, pactorWords[i]);
    p.Packet = sysPropHasMode(modes, "Packet");
    p.Clover = sysPropHasMode(modes, "Clover");
    p.GTor = sysPropHasMode(modes, "GTor");
    p.Amtor = sysPropHasMode(modes, "Amtor");
    p.Sitor = sysPropHasMode(modes, "Sitor");
    p.Robust = sysPropHasMode(modes, "Robust");
    p.CWID = entry.CWIDEnabled;
    p.ScanList = entry.ScanList;
    p.AutoScan = entry.AutoScanStart;
    p.Welcome = StoredFileExists(UserRootPath + "Welcome." + entry.Name + ".txt", false);
    if (entry.SystemIni) {
        const TIniFile2& ini = *entry.SystemIni;
        const QByteArray& g = kSysPropGateway;
        p.PrimaryDomain = ini.ReadString(g, "Primary Domain", {});
        p.AlternateDomain = ini.ReadString(g, "Alternate Domain", {});
        p.LocalAddress = ini.ReadString(g, "Local Address", {});
        // A missing account key means the default account; the save leaves the key out again when
        // the value equals it, so the system follows a later change of the default.
        p.SmtpAccount = ini.ReadString(g, "SMTP Account", defaultAccount);
        p.Pop3Account = ini.ReadString(g, "POP3 Account", defaultAccount);
        // Takes its default from the account just read, so it must come after it: without a key,
        // routing is on if there is an account.
        p.RouteIncomingPop3 = ini.ReadBool(g, "Route Incoming POP3", !p.Pop3Account.isEmpty());
        p.RouteIncomingSmtp = ini.ReadBool(g, "Route Incoming SMTP", false);
        p.RcptHeader = ini.ReadString(g, "SMTP-Recipient Header", {});
        p.UseRcptHeader = !p.RcptHeader.isEmpty();
        p.ParseReceived = ini.ReadBool(g, "Parse Received Headers", false);
        p.SendInternetBounce = ini.ReadBool(g, "Send Internet Bounce", false);
        p.SendRadioBounce = ini.ReadBool(g, "Send Radio Bounce", false);
        p.AttachmentLimit = ini.ReadInteger(g, "Attachment Limit", 0);
        // Without its own key this follows the limit: 0 means off, 5000 means on.
        p.AcceptAttachments = ini.ReadBool(g, "Accept Attachments", p.AttachmentLimit > 0);
        p.AcceptFileTypes = ini.ReadString(g, "Accept only file types", {});
        const QByteArray footer = ini.ReadString(g, "RtoI Footer File", {});
        p.AddFooter = ini.ReadBool(g, "Add RtoI Footer",
                                   !footer.isEmpty() && StoredFileExists(MakeAbsolutePath(footer, UserRootPath), false));
        ini.ReadSection(kSysPropShortFooter, p.ShortFooterDomains);
    }
    p.UsersReadOnly = TSystemsList::IsUserListReadOnly(entry);
    TSystemsList::LoadUserList(entry, &p.Users, false);
    ReadFileToStrings(sysPropExcludeFile(entry.Name), &p.Excluded);
    return p;
}

// Reverse of the mode words read above: levels 1 and 3 with Packet give "Pactor1,Pactor3,Packet",
// all four levels give "Pactor". The text is built from the flags alone, so a new mode needs its
// word here and in LoadSystemProperties, or a save drops it.
QByteArray SystemModesText(const TSystemProperties& p)
{
    QByteArrayList modes;
    if (p.Pactor[0] && p.Pactor[1] && p.Pactor[2] && p.Pactor[3]) {
        modes.append("Pactor");
    } else {
        for (int i = 0; i < 4; ++i)
            if (p.Pactor[i])
                modes.append("Pactor" + QByteArray::number(i + 1));
    }
    const std::pair<bool, const char*> others[] = {{p.Packet, "Packet"}, {p.Clover, "Clover"}, {p.GTor, "GTor"},
                                                   {p.Amtor, "Amtor"},   {p.Sitor, "Sitor"},   {p.Robust, "Robust"}};
    for (const auto& [on, word] : others)
        if (on)
            modes.append(word);
    return modes.join(',');
}

// False means that the settings file kept its old name and nothing else was moved. True may come
// with error texts for companion files; the settings file has moved by then, so the caller goes on
// under the new name and sets entry.Name itself.
bool RenameSystemFiles(TSystemsEntry& entry, const QByteArray& newName, QByteArrayList& errors)
{
    const QByteArray oldName = entry.Name;
    // Asked before anything changes, while the entry still describes the old state. A user list
    // kept under another file name is not the system's default one and stays where it is.
    const bool defaultUserList =
        TSystemsList::UserListFileName(entry) == UserRootPath + "Userlist." + oldName + ".txt";
    if (entry.SystemIni) {
        const QByteArray oldFile = entry.SystemIni->FileName();
        const QByteArray base = ExtractNamePart(oldFile);
        const qsizetype dot = base.indexOf('.');
        // Keeps the part up to the first dot: "System.Alpha.ini" renamed to Beta becomes
        // "System.Beta.ini", in the same folder.
        const QByteArray newFile = ExtractPathPart(oldFile) + base.left(dot + 1) + newName + ".ini";
        // The ini object is tied to the old file name, so it is dropped before the move and made
        // anew after it; references to the old object end here.
        entry.SystemIni.reset();
        if (!RenameStoredFile(oldFile, newFile, true)) {
            errors.append("Cannot rename " + oldFile + " to " + newFile + ": " + LastFileError());
            entry.SystemIni = std::make_unique<TIniFile2>(oldFile);
            return false;
        }
        entry.SystemIni = std::make_unique<TIniFile2>(newFile);
    }
    // Left under the old name, the security settings (secure link, limited access) and the user
    // lists would silently stop applying to the system.
    QByteArrayList companions = {"Security.%1.ini", "Userlist.%1.exclude.txt", "Welcome.%1.txt", "Limits.%1.txt"};
    if (defaultUserList)
        companions.append("Userlist.%1.txt");
    for (const QByteArray& pattern : companions) {
        const QByteArray from = UserRootPath + QByteArray(pattern).replace("%1", oldName);
        const QByteArray to = UserRootPath + QByteArray(pattern).replace("%1", newName);
        if (from == to || !StoredFileExists(from))
            continue;
        // An existing target is kept and reported, and the remaining files are still tried.
        if (StoredFileExists(to) || !RenameStoredFile(from, to, true))
            errors.append("Cannot rename " + from + " to " + to + ": " +
                          (StoredFileExists(to) ? QByteArrayLiteral("the file exists") : LastFileError()));
    }
    // Opened after the loop, which moves the security file to the new name.
    entry.SecurityIni = OpenSecurityIni(newName);
    return true;
}

QByteArrayList SaveSystemProperties(TSystemsEntry& entry, const TSystemProperties& p, const QByteArray& defaultAccount)
{
    QByteArrayList errors;
    // An unchanged name is not tested, so a system loaded with a name the editor would refuse can
    // still be saved.
    if (p.Name != entry.Name && !IsSafeEditorName(p.Name))
        return {'"' + p.Name + "\" cannot be a system name"};
    // Two systems of one name: lookups find only one, and the next start loads only one.
    if (!TextEquals(p.Name, entry.Name) && sysPropNameTaken(entry, p.Name))
        return {'"' + p.Name + "\" already exists, enter a different name"};
    if (entry.SystemIni && !TextEquals(p.Name, entry.Name)) {
        if (!RenameSystemFiles(entry, p.Name, errors))
            return errors;
        // Taken after the files have moved, since RenameSystemFiles reads the old name from the
        // entry, and released at the end of this block, before the next block takes it again.
        QMutexLocker lock(&SystemsEntriesLock());
        entry.Name = p.Name;
        entry.Modified = true;
    }
    if (!entry.SystemIni)
        entry.SystemIni = std::make_unique<TIniFile2>(UserRootPath + "System." + p.Name + ".ini");
    {
        QMutexLocker lock(&SystemsEntriesLock());
        entry.Name = p.Name;
        entry.Callsign = p.Callsign;
        entry.IDString = JoinIdString(p.Prefix, p.Callsign, p.Suffix);
        entry.Answerback = p.Answerback;
        entry.Selcall = p.Selcall;
        entry.SystemPassword = p.Password;
        entry.MustCheckPassword = p.MustCheck;
        entry.AutoRegister = p.AutoRegister;
        entry.ScanList = p.ScanList;
        entry.AutoScanStart = p.AutoScan;
        entry.Modes = SystemModesText(p);
        entry.CWIDEnabled = p.CWID;
        if (p.CWID)
            entry.CWIDPermitted = true;
    }

    TIniFile2& ini = *entry.SystemIni;
    CreateOwnerOnlyFile(ini.FileName());
    bool ok = true;
    const QByteArray& g = kSysPropGateway;
    // The section is rebuilt from nothing, so emptied values leave no old line behind. A key added
    // to it elsewhere must be written here too, or a save removes it.
    ini.EraseSection(g);
    ok &= ini.WriteString(g, "Primary Domain", p.PrimaryDomain);
    if (!p.AlternateDomain.isEmpty())
        ok &= ini.WriteString(g, "Alternate Domain", p.AlternateDomain);
    if (!p.LocalAddress.isEmpty())
        ok &= ini.WriteString(g, "Local Address", p.LocalAddress);
    if (!p.AcceptFileTypes.isEmpty())
        ok &= ini.WriteString(g, "Accept only file types", p.AcceptFileTypes);
    if (p.UseRcptHeader)
        ok &= ini.WriteString(g, "SMTP-Recipient Header", p.RcptHeader);
    // These are read with a default of false, so off needs no line.
    for (const auto& [on, key] : {std::pair<bool, const char*>{p.ParseReceived, "Parse Received Headers"},
                                  {p.SendInternetBounce, "Send Internet Bounce"},
                                  {p.SendRadioBounce, "Send Radio Bounce"},
                                  {p.RouteIncomingSmtp, "Route Incoming SMTP"}})
        if (on)
            ok &= ini.WriteBool(g, key, true);
    // These default to true in some cases: off is written, so that it stays off.
    ok &= ini.WriteBool(g, "Accept Attachments", p.AcceptAttachments);
    ok &= ini.WriteBool(g, "Route Incoming POP3", p.RouteIncomingPop3);
    ok &= ini.WriteBool(g, "Add RtoI Footer", p.AddFooter);
    if (p.AttachmentLimit != 0)
        ok &= ini.WriteInteger(g, "Attachment Limit", p.AttachmentLimit);
    if (p.AddFooter)
        ok &= ini.WriteString(g, "RtoI Footer File", "RtoIfooter." + p.Name + ".txt");
    if (!p.SmtpAccount.isEmpty() && p.SmtpAccount != defaultAccount)
        ok &= ini.WriteString(g, "SMTP Account", p.SmtpAccount);
    if (!p.Pop3Account.isEmpty() && p.Pop3Account != defaultAccount)
        ok &= ini.WriteString(g, "POP3 Account", p.Pop3Account);
    ini.EraseSection(kSysPropShortFooter);
    for (const QByteArray& domain : p.ShortFooterDomains)
        if (!TrimBlanks(domain).isEmpty())
            ok &= ini.WriteString(kSysPropShortFooter, TrimBlanks(domain), {});
    if (!ok)
        errors.append("Cannot write " + ini.FileName() + ": " + LastFileError());

    if (!TSystemsList::IsUserListReadOnly(entry)) {
        const QByteArray file = TSystemsList::UserListFileName(entry);
        // The window shows the rows with a callsign first: the column line and the other rows stay.
        QByteArrayList users;
        QByteArrayList former;
        if (StoredFileExists(file, true) && TSystemsList::ReadUserListLines(entry, &former) && !former.isEmpty() &&
            TSystemsList::IsUserListColumnLine(former.front()))
            users.append(former.takeFirst());
        const qsizetype columnLines = users.size();
        for (QByteArray line : p.Users) {
            // Trailing empty fields go: "AB1CD,x,," becomes "AB1CD,x", and a row of commas alone
            // becomes empty and is dropped.
            while (line.endsWith(','))
                line.chop(1);
            if (!line.isEmpty())
                users.append(line);
        }
        // Old rows with a valid callsign are not copied, as p.Users stands for them; otherwise a
        // user deleted in the window would return.
        for (const QByteArray& line : std::as_const(former))
            if (!TrimBlanks(line).isEmpty() && !IsValidStationCallsign(GetCsvField(line, 1)))
                users.append(line);
        // Compared with the number of column lines, 0 or 1: if nothing was added, the file is
        // removed rather than left with its heading.
        if (users.size() == columnLines) {
            if (StoredFileExists(file, false) && !DeleteStoredFile(file, false))
                errors.append("Cannot delete " + file + ": " + LastFileError());
        } else if (!TSystemsList::SaveUserList(entry, users)) {
            errors.append("Cannot write " + file + ": " + LastFileError());
        }
    }
    const QByteArray exclude = sysPropExcludeFile(p.Name);
    QByteArrayList excluded;
    for (const QByteArray& line : p.Excluded)
        if (!TrimBlanks(line).isEmpty())
            excluded.append(line);
    if (excluded.isEmpty()) {
        if (StoredFileExists(exclude, false))
            DeleteStoredFile(exclude, false);
    } else if (!WriteStringsToFile(exclude, excluded, false)) {
        errors.append("Cannot write " + exclude + ": " + LastFileError());
    }
    // SaveToIni runs in any case, as it stands first; the test of ok spares a second message about
    // the same file.
    if (!entry.SaveToIni() && ok)
        errors.append("Cannot write " + ini.FileName() + ": " + LastFileError());
    RoutingFileTime = 0;
    return errors;
}

/*
 * Supplies the text and copy work around a connection's record. ExpandMacros fills station texts
 * from the record, and CopyContactLog carries chosen fields into a second record, since the class
 * itself forbids copying. The rest builds the SID line, writes the protocol value from the peer's
 * details, recognises a copy of this program and picks words out of lines. None of it keeps state
 * of its own; apart from the copy's destination, records are only read.
 */
#include "ContactRecord.h"

#include "SystemsEntry.h"
#include "TextUtils.h"

namespace {

// Only the text is folded to lower case, so the word passed in must already be lower case. A word
// that would run past the end of the text does not match.
bool MatchesAt(const QByteArray& text, qsizetype at, const char* word)
{
    const qsizetype n = qsizetype(qstrlen(word));
    if (at + n > text.size())
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (AsciiLower(text.at(at + i)) != word[i])
            return false;
    }
    return true;
}

} // namespace

// One pass over the text, so that a replaced value (the peer's callsign) is never expanded again.
QByteArray TContactLog::ExpandMacros(const QByteArray& text) const
{
    // The attached system's name wins over the SystemName text, which serves only when no system
    // is set.
    const QByteArray systemName = System ? System->Name : SystemName;
    const struct {
        const char* word;
        const QByteArray* value;
    } macros[] = {{"#callsign#", &RemoteCall}, {"%callsign%", &RemoteCall}, {"#mycall#", &MyCall},
                  {"%mycall%", &MyCall},       {"#sysname#", &systemName}};
    QByteArray result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text.at(i);
        if (c == char(0xB6)) {
            result += "\r\n";
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text.at(i + 1) == '/') {
            result += "\r\n";
            i += 2;
            continue;
        }
        bool replaced = false;
        // A '#' or '%' that opens no listed macro is copied as it stands and the scan goes on with
        // the next character. "%sysname%" is not in the table and so comes out unchanged.
        if (c == '#' || c == '%') {
            for (const auto& macro : macros) {
                if (MatchesAt(text, i, macro.word)) {
                    result += *macro.value;
                    i += qsizetype(qstrlen(macro.word));
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            result += c;
            ++i;
        }
    }
    return result;
}

// A field added to the record is not copied until it gets a line here. System is copied as a
// pointer, so both records refer to the same entry and neither owns it.
void CopyContactLog(TContactLog& d, const TContactLog& s)
{
    d.ConnectTime = s.ConnectTime;
    d.DisconnectRequestTime = s.DisconnectRequestTime;
    d.DisconnectTime = s.DisconnectTime;
    d.ConnectTimeSpan = s.ConnectTimeSpan;
    d.RemoteCall = s.RemoteCall;
    d.MyCall = s.MyCall;
    d.PeerChallenge = s.PeerChallenge;
    d.ChallengeAnswered = s.ChallengeAnswered;
    d.OwnChallenge = s.OwnChallenge;
    d.KeyChallenge = s.KeyChallenge;
    d.Refused = s.Refused;
    d.LimitedAccess = s.LimitedAccess;
    d.LimitedAddresses = s.LimitedAddresses;
    d.PasswordMismatch = s.PasswordMismatch;
    d.IsCaller = s.IsCaller;
    d.System = s.System;
    d.FilesFolder = s.FilesFolder;
    d.SystemName = s.SystemName;
    d.LinkKind = s.LinkKind;
    d.LinkMode = s.LinkMode;
    d.RemoteSID = s.RemoteSID;
    d.ConnectMode = s.ConnectMode;
    d.Direction = s.Direction;
    d.Frequency = s.Frequency;
    d.ProtocolName = s.ProtocolName;
    d.RemoteProgram = s.RemoteProgram;
    d.RemoteVersion = s.RemoteVersion;
    d.RemoteFeatures = s.RemoteFeatures;
    d.PeerLevel = s.PeerLevel;
    d.OfferedLevel = s.OfferedLevel;
    d.Level = s.Level;
    d.DisconnectStatus = s.DisconnectStatus;
    d.AllowMime = s.AllowMime;
    d.ForceMime = s.ForceMime;
    d.SendMime = s.SendMime;
    d.FullHeaders = s.FullHeaders;
    d.StampOutgoing = s.StampOutgoing;
    d.StampIncoming = s.StampIncoming;
    d.ReceiveFirst = s.ReceiveFirst;
    d.RejectSizeLimit = s.RejectSizeLimit;
    d.DeferSizeLimit = s.DeferSizeLimit;
    d.TimeLimits = s.TimeLimits;
    d.NewUser = s.NewUser;
    d.LastActivity = s.LastActivity;
    d.SIDName = s.SIDName;
    d.SIDVersion = s.SIDVersion;
    d.TxTime = s.TxTime;
    d.RxTime = s.RxTime;
    d.TxBytes = s.TxBytes;
    d.RxBytes = s.RxBytes;
    d.TxMessages = s.TxMessages;
    d.RxMessages = s.RxMessages;
    d.SecureKeyText = s.SecureKeyText;
    d.SecurityLevel = s.SecurityLevel;
    d.PeerSecurityLevel = s.PeerSecurityLevel;
    d.SecurityLevelInUse = s.SecurityLevelInUse;
}

QByteArray MakeSIDLine(int level, const QByteArray& name, const QByteArray& version)
{
    // The default covers plain BBS, an unknown level and any level not listed. Name "X", version
    // "1.0" and level 4 give "[X-1.0-B2FHIM$]" and a line end.
    const char* features = "IHM";
    switch (level) {
    case kLevelFbbAscii: features = "FHIM"; break;
    case kLevelB0: features = "BFHIM"; break;
    case kLevelB1: features = "B1FHIM"; break;
    case kLevelB2: features = "B2FHIM"; break;
    default: break;
    }
    return '[' + name + '-' + version + '-' + features + "$]\r\n";
}

QByteArray ContactProtocolValue(const TContactLog& contact, bool withLocation)
{
    // Levels are written as plain numbers, so a level not yet known appears as -1.
    QByteArray value = contact.RemoteProgram + ';' + contact.RemoteVersion + ';' +
                       QByteArray::number(contact.PeerLevel) + ';' + QByteArray::number(contact.OfferedLevel) + ';' +
                       contact.ConnectMode;
    if (withLocation)
        value += ';' + contact.RemoteLocation;
    return StripControlChars(value);
}

bool PeerIsThisProgram(const TContactLog& contact)
{
    if (contact.PeerIsCopy || TextEquals(contact.RemoteProgram, "Brevant"))
        return true;
    // The test for an empty SIDName matters: otherwise a contact with neither name filled in would
    // compare two empty texts and pass as a copy of this program.
    return !contact.SIDName.isEmpty() && TextEquals(contact.RemoteProgram, contact.SIDName);
}

QByteArray NthWord(const QByteArray& text, int n)
{
    if (n < 1)
        return {};
    const QList<QByteArray> words = text.split(' ');
    int seen = 0;
    for (const QByteArray& word : words) {
        const QByteArray trimmed = TrimBlanks(word);
        // Blanks in a row make empty pieces when the text is split. They are not counted, so word
        // 2 of "FB  P" is "P".
        if (trimmed.isEmpty())
            continue;
        if (++seen == n)
            return trimmed;
    }
    return {};
}

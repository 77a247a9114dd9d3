/*
 * Trades capability items with the peer and keeps what was agreed in the contact. Challenges run
 * both ways: BuildCapabilityLine stores ours in OwnChallenge, and a matching "pr" item clears it,
 * so a challenge still set later means the peer has not proved its password. The peer's challenge
 * waits in PeerChallenge until BuildCapabilityLine or BuildCapabilityReply answers and clears it,
 * whichever runs first. ParseCapabilityLine also settles security level, MIME, header options,
 * bzip2 and location. The soft password settings decide whether a failed login ends in a refusal
 * or in a session that goes on with a notice and perhaps limited access.
 */
#include "Capabilities.h"

#include "Callsigns.h"
#include "ContactRecord.h"
#include "DebugLog.h"
#include "IniFile2.h"
#include "Md5.h"
#include "Position.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

// Blank text and text that is neither a known word nor a whole number give the default. Any number
// but 0 is true: "2" gives true, "0" false, "maybe" the default.
bool ReadBoolText(const QByteArray& text, bool defaultValue)
{
    const QByteArray value = TrimBlanks(text);
    if (value.isEmpty())
        return defaultValue;
    if (TextEquals(value, "true") || TextEquals(value, "yes") || TextEquals(value, "on"))
        return true;
    if (TextEquals(value, "false") || TextEquals(value, "no") || TextEquals(value, "off"))
        return false;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number != 0 : defaultValue;
}

// Letter-number pairs of a "pf" value ("p4y2").
int PairValue(const QByteArray& value, char letter, bool& found)
{
    // Cleared on entry because ParseCapabilityLine passes the same flag to two searches in a row;
    // a hit for "p" must not count as one for "y".
    found = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A letter with no digit behind it does not end the search. In "p4y2" the letter 'y' gives
        // 2, and in "pp3" the first 'p' is passed over and the second gives 3.
        if (AsciiLower(value.at(i)) != letter)
            continue;
        qsizetype end = i + 1;
        while (end < value.size() && value.at(end) >= '0' && value.at(end) <= '9')
            ++end;
        if (end > i + 1) {
            found = true;
            // Six digits at most are read, so the value always fits an int: "p12345678" gives
            // 123456.
            return value.mid(i + 1, qMin<qsizetype>(end - i - 1, 6)).toInt();
        }
    }
    return 0;
}

bool PositionAllowed(const TContactLog& contact)
{
    // True also promises that CurrentPosition is set, so BuildCapabilityLine can call it without a
    // test of its own.
    const TOpeningSeams& seams = OpeningSeams();
    return seams.SendPosition && seams.SendPosition() && contact.System && contact.System->SendQTH
           && seams.CurrentPosition;
}

// The peer's "pr" item against our challenge; the soft password check on a mismatch.
void CheckCapabilityResponse(TSessionEngine& engine, const QByteArray& value)
{
    TContactLog& contact = engine.Contact();
    // With no challenge open there is nothing to compare, and a contact already limited stays
    // limited whatever response comes later.
    if (contact.OwnChallenge.isEmpty() || contact.LimitedAccess)
        return;
    const QByteArray password = UserListPassword(contact);
    const QByteArray answer = TrimBlanks(value);
    const QByteArray expected = MakeLinkLoginResponse(contact.OwnChallenge, password, 1);
    // The lower-case form of the listed password is accepted too, so a peer whose copy differs
    // from the list only by being in lower case still logs in.
    const QByteArray expectedLower = MakeLinkLoginResponse(contact.OwnChallenge, AsciiLowerText(password), 1);
    // An empty response (no password listed) never logs in.
    if (!answer.isEmpty() && (answer == expected || answer == expectedLower)) {
        // Clearing the challenge is what marks the login as proved; TFbbExchange::PasswordGate
        // ends the session while it is set.
        contact.OwnChallenge.clear();
        return;
    }
    WriteDebugLog(2, engine.WindowName + ": login response of " + contact.RemoteCall + " does not match");
    // Without the soft check OwnChallenge stays set on purpose, so the session is refused at the
    // next password gate.
    if (!SoftPasswordCheckEnabled(contact, engine.WindowKind))
        return;
    // The soft check lets the session go on: the mismatch is recorded, but the challenge is
    // cleared so that the gate passes. TFbbExchange::SendNoticeOnce later sends UserNotice to the
    // peer.
    contact.PasswordMismatch = true;
    contact.OwnChallenge.clear();
    contact.UserNotice = SoftPasswordSetting(contact, engine.WindowKind, "DisplayMessage", {});
    if (ReadBoolText(SoftPasswordSetting(contact, engine.WindowKind, "LimitedAccess", {}), false)) {
        contact.LimitedAccess = true;
        contact.LimitedAddresses = contact.System && contact.System->SecurityIni
                                       ? contact.System->SecurityIni->ReadString("LimitedAccess", "LimitedAddresses", {})
                                       : QByteArray();
    }
}

} // namespace

QByteArray UserListPassword(const TContactLog& contact)
{
    if (!contact.System || contact.RemoteCall.isEmpty())
        return {};
    return TSystemsList::GetUserListValue(*contact.System, StripCallsignSsid(contact.RemoteCall), "Password");
}

QByteArray SoftPasswordSetting(const TContactLog& contact, const QByteArray& windowKind, const QByteArray& key,
                               const QByteArray& defaultValue)
{
    if (!contact.System || !contact.System->SecurityIni)
        return defaultValue;
    const TIniFile2& ini = *contact.System->SecurityIni;
    // The override works key by key, not by section. A window section holding only "Enabled" still
    // takes "DisplayMessage" from the general section.
    const QByteArray special = windowKind + ".SoftPasswordCheck";
    if (!windowKind.isEmpty() && ini.ValueExists(special, key))
        return ini.ReadString(special, key, defaultValue);
    return ini.ReadString("SoftPasswordCheck", key, defaultValue);
}

bool SoftPasswordCheckEnabled(const TContactLog& contact, const QByteArray& windowKind)
{
    return ReadBoolText(SoftPasswordSetting(contact, windowKind, "Enabled", {}), false);
}

QByteArray BuildCapabilityLine(TSessionEngine& engine, bool leadingSemicolon)
{
    TContactLog& contact = engine.Contact();
    QByteArrayList items;
    // A challenge goes out only when the user list has a password to check the response against.
    // Without one no response could match, and the open challenge would block the session.
    if (!contact.LoggedInByPassword && !UserListPassword(contact).isEmpty()) {
        const QByteArray challenge = MakeLoginChallenge();
        contact.OwnChallenge = challenge;
        // KeyChallenge holds whichever challenge was stored last, ours here or the peer's in
        // ParseCapabilityLine.
        contact.KeyChallenge = challenge;
        items += "pq:" + challenge;
    }
    if (!contact.PeerChallenge.isEmpty()) {
        const QByteArray password = contact.System ? contact.System->SystemPassword : QByteArray();
        items += "pr:" + MakeLinkLoginResponse(contact.PeerChallenge, password, 1);
        // Cleared once answered, so a later BuildCapabilityReply returns nothing and the same
        // challenge is not answered twice.
        contact.PeerChallenge.clear();
        contact.ChallengeAnswered = true;
    }
    // Level 4 with security level 2 gives "pf:p4y2"; with security level 0 the "y" part is left
    // out and the item is "pf:p4".
    QByteArray pf = "pf:p" + QByteArray::number(contact.OfferedLevel);
    if (contact.SecurityLevel != 0)
        pf += 'y' + QByteArray::number(contact.SecurityLevel);
    items += pf;
    QByteArray em = ServerMode ? QByteArrayLiteral("em:h7") : QByteArrayLiteral("em:h5");
    if (contact.AllowMime)
        em += 'm';
    if (OpeningSeams().Bzip2Ability && OpeningSeams().Bzip2Ability())
        em += 'z';
    items += em;
    TOpeningLayer* state = OpeningState(engine);
    if (state && !state->PositionSent && PositionAllowed(contact)) {
        double latitude = 0, longitude = 0;
        if (OpeningSeams().CurrentPosition(latitude, longitude)) {
            const QByteArray locator = LatLonToLocator(latitude, longitude);
            if (!locator.contains('?'))
                items += "g:" + locator;
            // Set even when the locator held a '?' and was left out, so it is not tried again.
            // When no position could be read the flag stays clear and a later line may still carry
            // one.
            state->PositionSent = true;
        }
    }
    if (items.isEmpty())
        return {};
    return (leadingSemicolon ? QByteArrayLiteral(";") : QByteArray()) + "(bv|" + items.join(',') + ")\r\n";
}

QByteArray BuildCapabilityReply(TSessionEngine& engine, bool leadingSemicolon)
{
    TContactLog& contact = engine.Contact();
    if (contact.PeerChallenge.isEmpty())
        return {};
    const QByteArray password = contact.System ? contact.System->SystemPassword : QByteArray();
    const QByteArray response = MakeLinkLoginResponse(contact.PeerChallenge, password, 1);
    contact.PeerChallenge.clear();
    contact.ChallengeAnswered = true;
    return (leadingSemicolon ? QByteArrayLiteral(";") : QByteArray()) + "(bv|pr:" + response + ")\r\n";
}

void SendCapabilityReply(TSessionEngine& engine)
{
    TOpeningLayer* state = OpeningState(engine);
    if (!state || state->CapabilityReplied || !state->CapabilityReceived)
        return;
    // Set before the reply is built, so a call with no challenge to answer also uses up the one
    // reply.
    state->CapabilityReplied = true;
    const QByteArray reply = BuildCapabilityReply(engine, true);
    if (!reply.isEmpty())
        engine.SendText(reply, false);
}

bool ParseCapabilityLine(TSessionEngine& engine, const QByteArray& line)
{
    QByteArray work = line;
    bool found = false;
    const QByteArray body = CutBetweenEx(QByteArrayLiteral("(bv|"), QByteArrayLiteral(")"), work, found);
    if (!found)
        return false;
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    if (state)
        state->CapabilityReceived = true;
    // This makes PeerIsThisProgram true, which changes who takes the turn after a refused batch
    // and who drops the link after "FQ".
    contact.PeerIsCopy = true;
    const bool bzip2 = OpeningSeams().Bzip2Ability && OpeningSeams().Bzip2Ability();

    for (const QByteArray& item : body.split(',')) {
        const qsizetype colon = item.indexOf(':');
        // An item without a colon is passed over, as is an unknown name further down, so neither
        // fails the line.
        if (colon < 0)
            continue;
        const QByteArray name = AsciiLowerText(TrimBlanks(item.left(colon)));
        const QByteArray value = TrimBlanks(item.mid(colon + 1));
        if (name == "pq") {
            if (IsDigitsText(value) && value.size() <= 16) {
                contact.PeerChallenge = value;
                contact.KeyChallenge = value;
            } else {
                WriteDebugLog(2, engine.WindowName + ": capability challenge ignored: " + MakePrintable(value, 40));
            }
        } else if (name == "pr") {
            CheckCapabilityResponse(engine, value);
        } else if (name == "pf") {
            bool has = false;
            const int level = PairValue(value, 'p', has);
            if (has)
                contact.PeerLevel = level;
            const int security = PairValue(value, 'y', has);
            if (has)
                contact.PeerSecurityLevel = qint8(qBound(0, security, 9));
            // The weaker side decides: our 1 against "p4y2" gives 1. A "pf" without "y" leaves the
            // peer's level as it was, 0 at first, and so gives no security.
            contact.SecurityLevelInUse = qMin(contact.SecurityLevel, contact.PeerSecurityLevel);
            if (contact.SecurityLevelInUse == 2 && state)
                state->CipherWanted = true;
        } else if (name == "em") {
            bool has = false;
            const int options = PairValue(value, 'h', has);
            if (has) {
                contact.FullHeaders = true;
                contact.HeaderOptions = options;
                if (contact.AllowMime && contact.ForceMime)
                    contact.SendMime = true;
            }
            // An 'm' counts only once full headers are on, normally through the "h" number of the
            // same item, so "h7m" turns MIME on and a lone "m" does not.
            if (value.contains('m') && contact.AllowMime && contact.FullHeaders)
                contact.SendMime = true;
            if (value.contains('z') && bzip2)
                contact.Bzip2Allowed = true;
        } else if (name == "g") {
            if (IsLocator(value)) {
                contact.RemoteLocation = value;
                if (state)
                    state->LocationSeen = true;
            } else {
                WriteDebugLog(2, engine.WindowName + ": capability locator ignored: " + MakePrintable(value, 40));
            }
        }
    }
    return true;
}

/*
 * Turns the lines received before a session runs into a description of the peer, a protocol level
 * and then a started session. HandleOpeningLine is the centre: it passes each line to the parsers,
 * which store what they find in the contact and in the engine's TOpeningLayer, and then picks a
 * start function by level and role. A SID that announces "H" must come first, since ParseSid alone
 * sets the flags that let either side start. After that the caller waits for the peer's prompt,
 * and the answering side waits until its own banner is out. The ident line, link cipher and login
 * functions work on the same contact, and several are also offered to other layers through the
 * engine's Opening hooks.
 */
#include "SessionOpening.h"

#include "BbsForward.h"
#include "Callsigns.h"
#include "Capabilities.h"
#include "CatalogMigration.h"
#include "ContactRecord.h"
#include "DebugLog.h"
#include "FbbExchange.h"
#include "FileCipher.h"
#include "IniFile2.h"
#include "Mailbox.h"
#include "Md5.h"
#include "NumberText.h"
#include "Position.h"
#include "SettingsStores.h"
#include "StationSide.h"
#include "SystemsEntry.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// The function-local static is built on first use, so code that runs during static initialisation
// can already ask for the seams. The reference is to the one shared set: whoever holds it sees a
// later replacement at once.
TOpeningSeams& SeamStore()
{
    static TOpeningSeams seams;
    return seams;
}

// The SID of a line: the text between "[" and the matching "$]".
bool FindSid(const QByteArray& line, QByteArray& sid)
{
    // The search runs on a copy, so the caller's line stays whole for the parsers that read it
    // next.
    QByteArray work = line;
    bool found = false;
    sid = CutBetweenEx(QByteArrayLiteral("["), QByteArrayLiteral("$]"), work, found);
    return found;
}

bool IsPromptText(const QByteArray& line)
{
    const QByteArray text = TrimBlanks(line);
    return text.endsWith('>') && !text.endsWith("->");
}

QByteArray SystemName(const TContactLog& contact)
{
    // The name in the attached systems entry wins; the contact's own SystemName serves when there
    // is no entry or its name is empty.
    if (contact.System && !contact.System->Name.isEmpty())
        return contact.System->Name;
    return contact.SystemName;
}

// The number at the start of the text (blanks skipped); false when none.
bool LeadingNumber(const QByteArray& text, double& value)
{
    const QByteArray trimmed = TrimBlanks(text);
    qsizetype end = 0;
    while (end < trimmed.size() && ((trimmed.at(end) >= '0' && trimmed.at(end) <= '9') || trimmed.at(end) == '.'))
        ++end;
    if (end == 0)
        return false;
    bool ok = false;
    value = trimmed.left(end).toDouble(&ok);
    return ok;
}

// The number between open and close in the line; 0 when none.
double NumberBetween(const QByteArray& open, const QByteArray& close, const QByteArray& line)
{
    QByteArray work = line;
    bool found = false;
    const QByteArray text = CutBetweenEx(open, close, work, found);
    double value = 0;
    // Zero doubles as "not found", so callers must test for a value above 0. A negative number
    // cannot come back, since LeadingNumber takes no sign.
    if (!found || !LeadingNumber(text, value))
        return 0;
    return value;
}

const char kFixedFirst[] =
    "\xf3\x31\x59\x04\xd4\x8b\xca\x7c\x23\x49\x29\x26\xfb\xfe\xc2\x6f\x3c\xda\xa6\xad\x76\xa0\xa3\x9c"
    "\xd7\xe8\xe0\xe6\xfc\x18\xd6\xca\x64\xbb\xbb\x14\x8a\xd6\x58\x15\x12\xf5\x44\x5f\x0d\xc1\xca\xd4"
    "\xe5\x78\xf7\xc5\x8e\x62\xd5\x04\x71\x67\x64\x65\x7c\x9e\x0a\x2b";
const char kFixedSecond[] =
    "\x4d\xc5\x65\xce\xbe\xf9\x5d\xc8\x33\xf3\x5d\xed\x47\x5e\xef\x8a\x44\x6c\x46\xb9\xe1\x89\xd9\x10"
    "\x33\x7a\xc1\x30\xc2\xc3\xc6\xaf\xac\xa9\x46\x54\x3d\x3e\x68\xba\x72\x34\x3d\xa8\x42\x81\xc0\xd0"
    "\xbb\xf9\xe8\xc1\x29\x71\x29\x2d\xf0\x10\x1d\xe4\xd0\xe4\x3d\x14";
// 64 bytes plus the terminating zero that a string literal adds. LoginFixedString copies exactly
// 64 bytes, so a byte lost or added while editing the tables must stop the build here.
static_assert(sizeof(kFixedFirst) == 65 && sizeof(kFixedSecond) == 65);

// Our SID followed by our capability line when the peer sent one, else by the ";PR: " answer to
// a network station's challenge.
QByteArray CallerIdentText(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    QByteArray text = MakeSIDLine(contact.Level, contact.SIDName, contact.SIDVersion);
    // The two additions exclude each other: once a capability line has come in, the ";PR: " line
    // is not added here. PasswordResponseLine also uses up the challenge, so a second call of this
    // function would return the SID without an answer.
    if (state && state->CapabilityReceived)
        text += BuildCapabilityLine(engine, true);
    else if (TextEquals(contact.RemoteProgram, "WL2K") && !contact.PeerChallenge.isEmpty())
        text += PasswordResponseLine(engine);
    return text;
}

// Without the layer that runs the session the engine is still marked as in a session, so that
// the opening stops.
void MarkSession(TSessionEngine& engine, int kind)
{
    WriteDebugLog(1, engine.WindowName + ": no layer to run the session of kind " + QByteArray::number(kind));
    engine.SessionKind = kind;
    engine.SessionRunning = true;
}

void EnterFbbSession(TSessionEngine& engine)
{
    if (!StartFbbSession(engine))
        MarkSession(engine, kSessionFbb);
}

void EnterBbsSession(TSessionEngine& engine, bool caller)
{
    if (!StartBbsSession(engine, caller))
        MarkSession(engine, kSessionBbs);
}

} // namespace

const TOpeningSeams& OpeningSeams() { return SeamStore(); }
void SetOpeningSeams(const TOpeningSeams& seams) { SeamStore() = seams; }

// The initialiser copies the current set before the body replaces it, and the destructor puts that
// copy back. Nested scopes therefore have to end in reverse order, as local objects do.
ScopedOpeningSeams::ScopedOpeningSeams(const TOpeningSeams& seams) : saved_(SeamStore())
{
    SeamStore() = seams;
}

ScopedOpeningSeams::~ScopedOpeningSeams() { SeamStore() = saved_; }

// --- The layer ----------------------------------------------------------------------------------

void TOpeningLayer::Reset(TSessionEngine&)
{
    *this = TOpeningLayer();
}

bool TOpeningLayer::OpeningLine(TSessionEngine& engine, const QByteArray* line)
{
    HandleOpeningLine(engine, line);
    return false;
}

void TOpeningLayer::LocationComment(TSessionEngine& engine, const QByteArray& line)
{
    CheckLocationLine(engine, line);
}

// Answering side, before the caller's SID: a line that deciphers to a SID switches the link
// cipher on; the engine then deciphers every line.
void TOpeningLayer::SecureLinkDetect(TSessionEngine& engine, QByteArray& line)
{
    if (SidReceived || engine.LinkCipherOn)
        return;
    QByteArray sid;
    const bool plainSid = FindSid(line, sid);
    // Started even before it is known whether the line is enciphered: CreateLinkKey, reached
    // through this call, fills SecureKeyText, which the trial below deciphers with. The branches
    // that find no secure link switch the cipher off again.
    StartLinkCipher(engine);
    if (plainSid) {
        StopLinkCipher(engine);
        return;
    }
    // The deciphered text serves only for this test; the line itself is left as it was received.
    const QByteArray deciphered = DecryptText(line, 2, engine.Contact().SecureKeyText);
    if (FindSid(deciphered, sid)) {
        engine.ShowInfoText(QByteArrayLiteral("(Secure link established)"));
        return;
    }
    // Neither the plain nor the deciphered text held a SID. With the cipher off and SidReceived
    // still false, the next line gets a trial of its own.
    StopLinkCipher(engine);
}

TOpeningLayer* OpeningState(const TSessionEngine& engine)
{
    return engine.FindLayer<TOpeningLayer>();
}

void AddOpeningLayers(TSessionEngine& engine)
{
    engine.AddLayer(std::make_unique<TOpeningLayer>());
    engine.AddLayer(std::make_unique<TStationSideLayer>());
    engine.AddLayer(std::make_unique<TMailboxLayer>());
    // The hooks are stored in the engine and hold a plain pointer back to it, so the engine must
    // stay at the same address for as long as they are set.
    TSessionEngine* e = &engine;
    engine.Opening.BuildIdentLine = [e](const QByteArray& tail) { return BuildIdentLine(*e, tail); };
    engine.Opening.ParseCapabilityLine = [e](const QByteArray& line) { return ParseCapabilityLine(*e, line); };
    // The result is dropped here. A user of this hook can tell a match by OwnChallenge having
    // become empty.
    engine.Opening.CheckPasswordResponse = [e](const QByteArray& line) { CheckPasswordResponse(*e, line); };
    engine.Opening.PasswordResponseLine = [e] { return PasswordResponseLine(*e); };
}

void AddMailLayers(TSessionEngine& engine)
{
    AddOpeningLayers(engine);
    engine.AddLayer(std::make_unique<TFbbExchange>());
    engine.AddLayer(std::make_unique<TBbsForward>());
}

// --- The opening handler --------------------------------------------------------------------------

void HandleOpeningLine(TSessionEngine& engine, const QByteArray* line)
{
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    if (!state || engine.SessionRunning || TextEquals(contact.LinkMode, "Sitor"))
        return;
    // A line of a message the caller is typing is text, not a SID or a prompt.
    const TMailboxLayer* mailbox = MailboxOf(engine);
    if (line && mailbox && mailbox->On && mailbox->Entering)
        return;
    if (line) {
        // Kept because the caller also gets here on steps without a line. The prompt test further
        // down reads this copy, so a prompt that arrived earlier can still start the session on a
        // later step.
        state->LastOpeningLine = *line;
        if (!state->SidReceived)
            ParseSid(engine, *line);
        if (!state->CapabilityReceived)
            ParseCapabilityLine(engine, *line);
        // TakePasswordChallenge looks at RemoteProgram, which ParseSid fills in, so the SID has to
        // be read first. A challenge already held is not overwritten by a later line.
        if (contact.PeerChallenge.isEmpty())
            TakePasswordChallenge(contact, *line);
        CheckPrompt(engine, *line);
        TakeSunspotNumber(*line);
    }

    // The answering side does not wait for a prompt. It needs the caller's "H" and its own banner
    // sent, and it returns afterwards so that the caller's branch below is not tried as well.
    if (state->StationMayStart && state->IdentSent && engine.BBSMode()) {
        switch (contact.Level) {
        case kLevelBbs: StartPlainBbsAsStation(engine); break;
        case kLevelFbbAscii:
        case kLevelB0:
        case kLevelB1:
        case kLevelB2: StartFbbAsStation(engine); break;
        case kLevelTwp: StartTwpAsStation(engine); break;
        default: break;
        }
        return;
    }

    if (state->SidReceived && IsPromptText(state->LastOpeningLine)) {
        if (state->CallerMayStart && engine.BBSMode()) {
            // Both ends must be at security level 2. The cipher goes on before a start function
            // sends our SID, because the answering side recognises a secure link in
            // SecureLinkDetect by a line that deciphers to a SID.
            if (contact.SecurityLevel == 2 && contact.PeerSecurityLevel == 2 && !engine.LinkCipherOn) {
                StartLinkCipher(engine);
                engine.ShowInfoText(QByteArrayLiteral("(Secure link established)"));
            }
            switch (contact.Level) {
            case kLevelBbs: StartPlainBbsAsCaller(engine); break;
            case kLevelFbbAscii:
            case kLevelB0:
            case kLevelB1:
            case kLevelB2: StartFbbAsCaller(engine); break;
            case kLevelTwp: StartTwpAsCaller(engine); break;
            default: break;
            }
        } else {
            // Reached after a prompt when the peer's SID had no "H", when we are the answering
            // side, or when the engine is not in BBS mode.
            SendCapabilityReply(engine);
        }
    }
}

bool ParseSid(TSessionEngine& engine, const QByteArray& line)
{
    TOpeningLayer* state = OpeningState(engine);
    TContactLog& contact = engine.Contact();
    QByteArray sid;
    // Nothing has been changed up to here, so a line without a SID leaves the contact and the
    // opening state as they were.
    if (!FindSid(line, sid))
        return false;
    // The SID goes into message headers and the station records: a line break the link left in
    // it (radio lines end at CR only) would start a header line of the peer's making there.
    const QByteArray clean = StripControlChars(sid);
    if (clean != sid) {
        WriteDebugLog(2, engine.WindowName + ": control bytes left out of the SID " + MakePrintable(sid, 80));
        sid = clean;
    }
    if (state)
        state->SidReceived = true;
    // FindSid cuts at "$]", so the "$" is put back; the brackets stay off.
    contact.RemoteSID = sid + '$';

    // The first and last dash split the SID. "ABC-1.2-B2FHIM" gives program "ABC", version "1.2"
    // and features "B2FHIM"; further dashes in between stay in the version. With one dash, as in
    // "ABC-FH", the version is empty. With none, the whole text counts as features, because
    // lastIndexOf returns -1 and mid starts at 0, and the program is empty.
    const qsizetype first = sid.indexOf('-');
    const qsizetype last = sid.lastIndexOf('-');
    contact.RemoteProgram = first >= 0 ? sid.left(first) : QByteArray();
    contact.RemoteFeatures = sid.mid(last + 1);
    contact.RemoteVersion = first >= 0 && last > first ? sid.mid(first + 1, last - first - 1) : QByteArray();

    const QByteArray& features = contact.RemoteFeatures;
    if (state) {
        state->PeerWantsIdent = features.contains('I');
        state->PeerFeatureM = features.contains('M');
        state->PeerFeatureU = features.contains('U');
    }

    // The connect mode goes into the station record below, so it is settled first.
    if (contact.LinkMode.isEmpty())
        contact.LinkMode = contact.ModemModeText;
    contact.ConnectMode = ConnectModeForLinkMode(contact.LinkMode);

    // Without "H" no level is chosen and neither start flag is set, so HandleOpeningLine does not
    // start a session for this peer.
    if (features.contains('H')) {
        ChooseProtocolLevel(contact);
        if (state) {
            if (contact.IsCaller)
                state->CallerMayStart = true;
            else
                state->StationMayStart = true;
        }
        const QByteArray baseCall = StripCallsignSsid(contact.RemoteCall);
        if (!contact.RemoteProgram.isEmpty()) {
            // The entry is filed under the full call, SSID included, while the catalog update and
            // the reports get the base call. It is written only when the store, a system name and
            // the call are all there, since section and key are made from them.
            const QByteArray system = SystemName(contact);
            if (StationsIni && !system.isEmpty() && !contact.RemoteCall.isEmpty()) {
                StationsIni->WriteString(system, contact.RemoteCall + " Protocol", ContactProtocolValue(contact, true));
            }
            if (TextEquals(contact.RemoteProgram, "Winlink"))
                UpdateAutoPullCatalog(baseCall);
        }
        // Stands outside the test for a program name, so the reports can be called with an empty
        // first argument.
        if (const auto& reports = OpeningSeams().ReportsOnConnect)
            reports(contact.RemoteProgram, baseCall);
    }
    return true;
}

int ChooseProtocolLevel(TContactLog& contact)
{
    const QByteArray& features = contact.RemoteFeatures;
    contact.PeerLevel = 0;
    contact.Level = 0;
    if (features.contains('F') && contact.OfferedLevel > 0) {
        contact.PeerLevel = 1;
        const qsizetype b = features.indexOf('B');
        if (b >= 0) {
            // The digit behind the first "B" is added to 2, and a "B" without a digit counts as 0.
            // "B2FHIM" gives 4, "BFHM" gives 2, and "FHM", which has no "B", stays at 1. Without
            // "F" the level is 0 whatever else is listed.
            const char digit = b + 1 < features.size() ? features.at(b + 1) : '\0';
            contact.PeerLevel = 2 + (digit >= '0' && digit <= '9' ? digit - '0' : 0);
        }
    }
    // The smaller level is one that both sides can handle: with 3 offered and 4 read from the
    // peer, the result is 3. It also caps a large digit in the peer's SID.
    contact.Level = qMin(contact.OfferedLevel, contact.PeerLevel);
    return contact.Level;
}

bool ParsePromptQtc(const QByteArray& line, int& messages, int& chars, int& bytes)
{
    messages = chars = bytes = 0;
    const int at = PosNoCase(QByteArrayLiteral("QTC"), line);
    if (at == 0)
        return false;
    // PosNoCase counts from 1 and mid from 0, so at + 2 is the first character behind "QTC": found
    // at position 1, the text starts at index 3.
    const QByteArray text = line.mid(at + 2);
    bool first = true;
    bool haveChars = false;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) < '0' || text.at(i) > '9') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9')
            ++end;
        // Nine digits at most, because 999999999 still fits an int while a longer run might not.
        // The scan then goes on behind the whole run, so the digits cut off are not read as
        // another number.
        const int value = text.mid(i, end - i).left(9).toInt();
        // Apart from the first number, which is the message count, a number is told by the word
        // within the next eight characters. "QTC 2 msg 3400 char 1200 byte>" gives 2 messages,
        // 3400 characters and 1200 bytes; a number followed by some other word is passed over.
        const QByteArray behind = AsciiLowerText(TrimBlanks(text.mid(end, 8)));
        if (first) {
            messages = value;
            first = false;
        } else if (behind.startsWith("char")) {
            chars = value;
            haveChars = true;
        } else if (behind.startsWith("byte")) {
            bytes = value;
        }
        i = end;
    }
    // A prompt that gives only bytes still yields a size in characters: "QTC 1 msg 500 byte" sets
    // both to 500.
    if (!haveChars && bytes > 0)
        chars = bytes;
    return true;
}

bool CheckPrompt(TSessionEngine& engine, const QByteArray& line)
{
    if (!IsPromptText(line))
        return false;
    TOpeningLayer* state = OpeningState(engine);
    // Only the first prompt is searched for counts. PromptSeen is set below even when that prompt
    // had no "QTC", so counts in a later prompt do not change the announced totals.
    if (state && !state->PromptSeen) {
        int messages = 0, chars = 0, bytes = 0;
        if (ParsePromptQtc(line, messages, chars, bytes)) {
            state->PeerQtcMessages = messages;
            state->PeerQtcChars = chars;
            state->PeerQtcBytes = bytes;
            TTransferProgress& progress = engine.Progress();
            progress.AnnouncedMessages = messages;
            progress.AnnouncedChars = chars;
            progress.AnnouncedBytes = bytes;
            progress.BytesFromBatch = false;
            engine.UpdateRxProgress(0, 0);
        }
    }
    if (state)
        state->PromptSeen = true;
    return true;
}

void TakePasswordChallenge(TContactLog& contact, const QByteArray& line)
{
    if (!TextEquals(contact.RemoteProgram, "WL2K"))
        return;
    if (!TextEquals(line.left(4), ";PQ:"))
        return;
    // If nothing follows the mark, the challenge stays empty, and HandleOpeningLine goes on
    // looking for one in later lines.
    contact.PeerChallenge = TrimBlanks(line.mid(4));
}

int SunspotNumberFromLine(const QByteArray& line)
{
    // A larger number in a banner is no solar index (and would not fit an int).
    constexpr double kMaxSolarIndex = 1000;
    // The form with braces is tried both when the bracket form is absent and when its number is
    // out of range, as in "[SSN = 5000 on ". The SFI conversion comes last, as it only derives the
    // number.
    double ssn = NumberBetween(QByteArrayLiteral("[SSN = "), QByteArrayLiteral(" on "), line);
    if (ssn <= 0 || ssn > kMaxSolarIndex)
        ssn = NumberBetween(QByteArrayLiteral("{SSN = "), QByteArrayLiteral(" on "), line);
    if (ssn > 0 && ssn <= kMaxSolarIndex)
        return int(RoundHalfEven(ssn));
    const double sfi = NumberBetween(QByteArrayLiteral("{SFI = "), QByteArrayLiteral(" on "), line);
    if (sfi <= 0 || sfi > kMaxSolarIndex)
        return 0;
    // The positive root n of SFI = 0.000895 n² + 0.727 n + 63.8, with the constants already
    // combined. An SFI of 150 gives sqrt(0.837) = 0.9149, less 0.727 is 0.1879, and divided by
    // 0.00179 about 105. Below an SFI of about 64 the result turns negative.
    const double value = (std::sqrt(0.00358 * sfi + 0.3) - 0.727) / 0.00179;
    return int(RoundHalfEven(value));
}

void TakeSunspotNumber(const QByteArray& line)
{
    // Drops both "none" and the zero or negative values that a low SFI converts to.
    const int ssn = SunspotNumberFromLine(line);
    if (ssn <= 0)
        return;
    if (const auto& set = OpeningSeams().SetSunspotNumber)
        set(ssn);
}

void CheckLocationLine(TSessionEngine& engine, const QByteArray& line)
{
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    // One location comment is taken per session, and none during a binary download.
    if ((state && state->LocationSeen) || engine.BinaryDownloadActive)
        return;
    if (!line.startsWith(';') || !line.contains("de ") || contact.RemoteCall.isEmpty()
        || PosNoCase(contact.RemoteCall, line) == 0)
        return;
    // Set before the locator is checked: the first comment that names the peer ends the search
    // even when its brackets hold no valid locator, and RemoteLocation then keeps its former
    // value.
    if (state)
        state->LocationSeen = true;
    const QByteArray locator = TrimBlanks(ExtractBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), line));
    if (IsLocator(locator))
        contact.RemoteLocation = locator;
}

QByteArray BuildIdentLine(TSessionEngine& engine, const QByteArray& tail)
{
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    // The answering side sends the line in any case; a caller sends it only if the peer's SID had
    // "I". Without an opening layer that is read straight from the features.
    const bool wanted = !contact.IsCaller || (state ? state->PeerWantsIdent : contact.RemoteFeatures.contains('I'));
    if (!wanted)
        return {};
    const QByteArray id = contact.System && !contact.System->IDString.isEmpty() ? contact.System->IDString
                                                                                 : contact.MyCall;
    QByteArray line = "; " + contact.RemoteCall + " de " + id;
    if (!state)
        return line + tail;

    const TOpeningSeams& seams = OpeningSeams();
    // The position goes out only from the caller, only with the user's consent and the system's
    // SendQTH set, and not again once either flag records it as sent. Each seam is tested before
    // it is called, because calling an empty std::function throws.
    if (contact.IsCaller && !state->IdentPositionSent && !state->PositionSent && seams.SendPosition
        && seams.SendPosition() && contact.System && contact.System->SendQTH && seams.CurrentPosition) {
        double latitude = 0, longitude = 0;
        if (seams.CurrentPosition(latitude, longitude)) {
            const QByteArray locator = LatLonToLocator(latitude, longitude);
            // A locator containing "?" is left out, and as IdentPositionSent stays false a later
            // ident line tries again.
            if (!locator.contains('?')) {
                line += " (" + locator + ')';
                state->IdentPositionSent = true;
            }
        }
    }
    // Two messages of 1000 and 2400 characters, compressed to 600 and 900 bytes, give " QTC: 2
    // 3400", and " QTC: 2 3400 1500" at the levels B0 to B2. An empty list leaves QtcAnnounced
    // unset, so messages queued later can still be announced.
    if (!state->QtcAnnounced && engine.SendList && engine.SendList->Count() > 0) {
        qint64 chars = 0, bytes = 0;
        for (int i = 0; i < engine.SendList->Count(); ++i) {
            chars += engine.SendList->Items(i)->Size;
            bytes += engine.SendList->Items(i)->CompressedSize;
        }
        line += " QTC: " + QByteArray::number(engine.SendList->Count()) + ' ' + QByteArray::number(chars);
        if (contact.Level >= kLevelB0 && contact.Level <= kLevelB2)
            line += ' ' + QByteArray::number(bytes);
        state->QtcAnnounced = true;
    }
    return line + tail;
}

// --- Link cipher ----------------------------------------------------------------------------------

void CreateLinkKey(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    // A valid key is kept, so repeated starts of the cipher do not make a new one.
    if (contact.SecureKey.IsValid())
        return;
    if (contact.SecureKeyText.isEmpty()) {
        // The calls are ordered by role, not by which of them is ours, so both ends arrive at the
        // same text. Leaving off the SSID and using upper case removes differences in how each end
        // writes a call. A key text that is already set is used as it stands.
        const QByteArray caller = contact.IsCaller ? contact.MyCall : contact.RemoteCall;
        const QByteArray answerer = contact.IsCaller ? contact.RemoteCall : contact.MyCall;
        contact.SecureKeyText = FilePassPhrase() + AsciiUpperText(StripCallsignSsid(caller))
                                + AsciiUpperText(StripCallsignSsid(answerer)) + contact.KeyChallenge;
    }
    if (!CreateCryptKey(contact.SecureKeyText, contact.SecureKey, 1, 56))
        WriteDebugLog(1, engine.WindowName + ": the link key could not be made");
}

void StartLinkCipher(TSessionEngine& engine)
{
    engine.LinkCipherOn = true;
    if (TOpeningLayer* state = OpeningState(engine))
        state->CipherWanted = true;
    CreateLinkKey(engine);
}

void StopLinkCipher(TSessionEngine& engine)
{
    engine.LinkCipherOn = false;
    if (TOpeningLayer* state = OpeningState(engine))
        state->CipherWanted = false;
    // Only the key is released. SecureKeyText stays, so a later start, such as the next trial in
    // SecureLinkDetect, derives the key from the same text.
    ReleaseCryptKey(engine.Contact().SecureKey);
}

// --- Session starts --------------------------------------------------------------------------------

void StartPlainBbsAsCaller(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    // Here the session is entered before our SID is sent, the reverse of the order in
    // StartFbbAsCaller.
    EnterBbsSession(engine, true);
    engine.SendText(CallerIdentText(engine), false);
    if (TOpeningLayer* state = OpeningState(engine))
        state->IdentSent = true;
    engine.ChangeoverRequested = true;
    contact.ProtocolName = QByteArrayLiteral("BBS");
}

void StartFbbAsCaller(TSessionEngine& engine)
{
    TOpeningLayer* state = OpeningState(engine);
    // IdentSent limits the SID, and a challenge answer sent with it, to one transmission; the
    // session is entered either way.
    if (state && !state->IdentSent) {
        const QByteArray text = CallerIdentText(engine);
        state->IdentSent = true;
        engine.SendText(text, false);
    }
    engine.Contact().ProtocolName = ProtocolNameForLevel(engine.Contact().Level);
    EnterFbbSession(engine);
}

void StartTwpAsCaller(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    TOpeningLayer* state = OpeningState(engine);
    if (state && !state->IdentSent) {
        // Built here and not with CallerIdentText, so a held challenge is not answered in this
        // start.
        QByteArray text = MakeSIDLine(contact.Level, contact.SIDName, contact.SIDVersion);
        if (state->CapabilityReceived)
            text += BuildCapabilityLine(engine, true);
        state->IdentSent = true;
        engine.SendText(text, false);
    }
    // A level-10 session that already exists is kept when this start is reached again.
    if (!engine.Level10)
        engine.StartLevel10();
    contact.ProtocolName = QByteArrayLiteral("TWP");
}

void StartPlainBbsAsStation(TSessionEngine& engine)
{
    engine.Contact().ProtocolName = QByteArrayLiteral("BBS");
    // The mailbox takes text typed by the caller, so it goes off before the forwarding session is
    // entered.
    SetMailboxOn(engine, false);
    EnterBbsSession(engine, false);
}

void StartFbbAsStation(TSessionEngine& engine)
{
    engine.Contact().ProtocolName = ProtocolNameForLevel(engine.Contact().Level);
    SetMailboxOn(engine, false);
    EnterFbbSession(engine);
}

void StartTwpAsStation(TSessionEngine& engine)
{
    if (!engine.Level10)
        engine.StartLevel10();
    SetMailboxOn(engine, false);
    engine.Contact().ProtocolName = QByteArrayLiteral("TWP");
}


// --- Login ----------------------------------------------------------------------------------------

QByteArray LoginFixedString(int which)
{
    // Any value other than 2 selects the first string.
    return which == 2 ? QByteArray(kFixedSecond, 64) : QByteArray(kFixedFirst, 64);
}

QByteArray MakeLinkLoginResponse(const QByteArray& challenge, const QByteArray& password, int fixedString)
{
    // For string 2 a short answer is filled with zeros on the left, "12345" becoming "00012345"; a
    // longer one is not cut. An empty response stays empty and does not turn into eight zeros.
    const QByteArray response = MakeLoginResponse(challenge, password, LoginFixedString(fixedString));
    // Network stations take only an eight-digit answer.
    if (fixedString == 2 && !response.isEmpty())
        return response.rightJustified(8, '0');
    return response;
}

QByteArray PasswordResponseLine(TSessionEngine& engine)
{
    TContactLog& contact = engine.Contact();
    if (contact.PeerChallenge.isEmpty())
        return {};
    const bool network = TextEquals(contact.RemoteProgram, "WL2K");
    const QByteArray password = contact.System ? contact.System->SystemPassword : QByteArray();
    // A missing password is logged but does not stop the function: a line is still returned and
    // the challenge still counts as answered.
    if (password.isEmpty())
        WriteDebugLog(1, engine.WindowName + ": no system password to answer the login challenge of "
                             + contact.RemoteCall);
    const QByteArray response = MakeLinkLoginResponse(contact.PeerChallenge, password, network ? 2 : 1);
    // Cleared once the response is made, so a second request, from CallerIdentText or through the
    // Opening hook, gets an empty text and the challenge is answered once.
    contact.PeerChallenge.clear();
    contact.ChallengeAnswered = true;
    return (network ? QByteArrayLiteral(";PR: ") : QByteArrayLiteral(";PR:")) + response + "\r\n";
}

bool CheckPasswordResponse(TSessionEngine& engine, const QByteArray& line)
{
    TContactLog& contact = engine.Contact();
    if (contact.OwnChallenge.isEmpty() || !TextEquals(line.left(4), ";PR:"))
        return false;
    // Trimming accepts the answer with or without a blank behind the colon, and text after the
    // first word is ignored.
    const QByteArray answer = FirstWord(TrimBlanks(line.mid(4)));
    const QByteArray expected = MakeLinkLoginResponse(contact.OwnChallenge, UserListPassword(contact), 1);
    // An empty response (no password listed) never logs in.
    if (expected.isEmpty() || answer != expected)
        return false;
    // With the challenge gone, the test at the top turns away a repeat of the same line, so one
    // challenge is good for one login.
    contact.OwnChallenge.clear();
    return true;
}

QByteArray ProtocolNameForLevel(int level)
{
    switch (level) {
    case kLevelBbs: return QByteArrayLiteral("BBS");
    case kLevelFbbAscii: return QByteArrayLiteral("FBB-A");
    case kLevelB0:
    case kLevelB1:
    // Takes off the 2 that ChooseProtocolLevel adds to the digit behind "B": level 4 gives
    // "FBB-2".
    case kLevelB2: return "FBB-" + QByteArray::number(level - 2);
    case kLevelTwp: return QByteArrayLiteral("TWP");
    default: return {};
    }
}

QByteArray ConnectModeForLinkMode(const QByteArray& linkMode)
{
    // The numbered modes must be tested before the prefix "Pactor", which would match them too and
    // report them as "P1". A name outside this family is shortened, "Telnet" to "Tel" for example.
    if (TextEquals(linkMode, "Pactor4"))
        return QByteArrayLiteral("P4");
    if (TextEquals(linkMode, "Pactor3"))
        return QByteArrayLiteral("P3");
    if (TextEquals(linkMode, "Pactor2"))
        return QByteArrayLiteral("P2");
    if (TextEquals(linkMode.left(6), "Pactor"))
        return QByteArrayLiteral("P1");
    return linkMode.left(3);
}

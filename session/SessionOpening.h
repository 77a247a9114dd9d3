#pragma once
// The opening of a session: reading the peer's SID and prompt, choosing the protocol level,
// answering a network station's password challenge, the identification comment line, the link
// cipher, and the start of the plain BBS, FBB or level-10 session.
//
// TOpeningLayer keeps the opening state of one engine; the functions below reach it through the
// engine (OpeningState). AddOpeningLayers puts the opening, station-side and mailbox layers into
// an engine and fills the engine's Opening hooks for the forwarding layers.
//
// Thread use: that of the engine (its owner's thread).

#include <QByteArray>

#include <functional>

#include "ProgramClock.h"
#include "SessionEngine.h"

class TContactLog;

// What the opening and the station banner use of the main window, the position reports and the
// propagation window. Each is a function object; an empty one gives the result in its comment. The
// program sets them at start-up on the main thread; a test sets its own with ScopedOpeningSeams.
struct TOpeningSeams {
    // The program can pack with bzip2 (start-up check). Empty: false.
    std::function<bool()> Bzip2Ability;
    // The user sends the own position (the user's "Send QTH", i.e. not SuppressQTH). Empty: false.
    std::function<bool()> SendPosition;
    // The current position in degrees; false when there is none. Empty: none.
    std::function<bool(double& latitude, double& longitude)> CurrentPosition;
    // The peer identified itself with a hierarchical SID: the on-connect position reports (the
    // Winlink report for "WL2K"), the catalog requests, the custom, blog and MarineTraffic
    // reports. Empty: nothing.
    std::function<void(const QByteArray& remoteProgram, const QByteArray& remoteBaseCall)> ReportsOnConnect;
    // A sunspot number taken from a banner (the propagation window's box and PropagationSSN).
    // Empty: nothing.
    std::function<void(int sunspotNumber)> SetSunspotNumber;
    // The last contact with the network's server over the Internet; 0 when none. Empty: 0.
    std::function<TDateTime()> LastServerContact;
};
const TOpeningSeams& OpeningSeams();
void SetOpeningSeams(const TOpeningSeams& seams);

class ScopedOpeningSeams
{
public:
    explicit ScopedOpeningSeams(const TOpeningSeams& seams);
    ~ScopedOpeningSeams();
    ScopedOpeningSeams(const ScopedOpeningSeams&) = delete;
    ScopedOpeningSeams& operator=(const ScopedOpeningSeams&) = delete;

private:
    TOpeningSeams saved_;
};

// The opening state of one engine (cleared by ResetSession).
class TOpeningLayer : public TSessionLayer
{
public:
    bool SidReceived = false;
    bool IdentSent = false;        // our SID (caller) or banner (answering side) is out
    bool CallerMayStart = false;   // the peer's SID announced "H" (we call)
    bool StationMayStart = false;  // the caller's SID announced "H" (we answer)
    bool PromptSeen = false;
    bool CapabilityReceived = false;
    bool CapabilityReplied = false;
    bool LocationSeen = false;
    bool PeerWantsIdent = false;  // "I" in the peer's SID (assumed by the answering side)
    bool PeerFeatureM = false;
    bool PeerFeatureU = false;
    bool QtcAnnounced = false;
    bool IdentPositionSent = false;
    bool PositionSent = false;
    bool CipherWanted = false;
    QByteArray LastOpeningLine;
    int PeerQtcMessages = 0;
    int PeerQtcChars = 0;
    int PeerQtcBytes = 0;

    void Reset(TSessionEngine& engine) override;
    bool OpeningLine(TSessionEngine& engine, const QByteArray* line) override;
    void LocationComment(TSessionEngine& engine, const QByteArray& line) override;
    void SecureLinkDetect(TSessionEngine& engine, QByteArray& line) override;
};

// The engine's opening state; null when the engine has no opening layer.
TOpeningLayer* OpeningState(const TSessionEngine& engine);

// Adds the opening, station-side and mailbox layers (in that order) and fills engine.Opening.
void AddOpeningLayers(TSessionEngine& engine);
// The layers of a link that carries mail: the opening layers, then the FBB exchange and BBS forwarding.
void AddMailLayers(TSessionEngine& engine);

// Called for every received line while no session runs (line set) and on every step of a caller
// (null). Does nothing while a session runs or in link mode "Sitor".
void HandleOpeningLine(TSessionEngine& engine, const QByteArray* line);

// Reads the SID ("[" ... "$]", nesting counted) of the line into the contact; false when none.
bool ParseSid(TSessionEngine& engine, const QByteArray& line);
// PeerLevel from RemoteFeatures and OfferedLevel; Level = the smaller of both. Returns Level.
int ChooseProtocolLevel(TContactLog& contact);
// A trimmed line ending in ">" but not "->". The first prompt's "QTC" numbers are taken.
bool CheckPrompt(TSessionEngine& engine, const QByteArray& line);
// The QTC counts of a prompt ("QTC 2 msg 3400 char"); false when the line holds no "QTC".
bool ParsePromptQtc(const QByteArray& line, int& messages, int& chars, int& bytes);
// ";PQ:" from a "WL2K" peer: PeerChallenge.
void TakePasswordChallenge(TContactLog& contact, const QByteArray& line);
// The sunspot number of a banner line ("[SSN = n on", "{SSN = n on", else from "{SFI = f on");
// 0 when none. A number above 1000 is not taken.
int SunspotNumberFromLine(const QByteArray& line);
void TakeSunspotNumber(const QByteArray& line);
// The peer's location comment ("; ... de " + RemoteCall + " (locator)").
void CheckLocationLine(TSessionEngine& engine, const QByteArray& line);
// "; " + remote call + " de " + our ID, the locator and the QTC once, then the tail; empty when
// the peer did not announce "I".
QByteArray BuildIdentLine(TSessionEngine& engine, const QByteArray& tail);

// The link cipher (secure link).
void CreateLinkKey(TSessionEngine& engine);
void StartLinkCipher(TSessionEngine& engine);
void StopLinkCipher(TSessionEngine& engine);

// The session starts by level.
void StartPlainBbsAsCaller(TSessionEngine& engine);
void StartFbbAsCaller(TSessionEngine& engine);
void StartTwpAsCaller(TSessionEngine& engine);
void StartPlainBbsAsStation(TSessionEngine& engine);
void StartFbbAsStation(TSessionEngine& engine);
void StartTwpAsStation(TSessionEngine& engine);
// The sessions themselves are entered by StartFbbSession (FbbExchange.h) and StartBbsSession
// (BbsForward.h).

// Login responses. The two fixed strings are mixed into the MD5 input: the first between copies
// of this program, the second toward a network station ("WL2K").
QByteArray LoginFixedString(int which);  // 1 or 2; 64 bytes
QByteArray MakeLinkLoginResponse(const QByteArray& challenge, const QByteArray& password, int fixedString);
// Our answer to PeerChallenge as a line: ";PR: " + response + CR LF toward "WL2K" (second fixed
// string), else ";PR:" + response + CR LF (first); clears PeerChallenge, sets ChallengeAnswered.
// Empty when no challenge is held.
QByteArray PasswordResponseLine(TSessionEngine& engine);
// A ";PR:" line checked against OwnChallenge with the peer's user-list password; a match clears
// OwnChallenge. True when it matched.
bool CheckPasswordResponse(TSessionEngine& engine, const QByteArray& line);

// "BBS", "FBB-A", "FBB-0".."FBB-2", "TWP"; empty for another level.
QByteArray ProtocolNameForLevel(int level);
// "P4", "P3", "P2", "P1" (any "Pactor..."), else the first three characters.
QByteArray ConnectModeForLinkMode(const QByteArray& linkMode);

#pragma once
// The capability line two copies of this program exchange after the SID:
//   [";"] "(bv|" item "," item ... ")" CR LF, each item name ":" value:
//   pq  our 8-digit challenge          pr  the response to the peer's challenge
//   pf  "p" offered level ["y" security level]
//   em  "h7" (server) or "h5", "m" MIME allowed, "z" bzip2
//   g   our 6-character locator
// The opening state (TOpeningLayer) keeps whether a line was received or our reply sent.
//
// Thread use: that of the engine.

#include <QByteArray>

class TContactLog;
class TSessionEngine;

// Our line (the banner without ";", the caller's starts with it); empty when no item applies.
QByteArray BuildCapabilityLine(TSessionEngine& engine, bool leadingSemicolon);
// "(bv|pr:" + response + ")" CR LF while PeerChallenge is set (then cleared, ChallengeAnswered
// set); else empty.
QByteArray BuildCapabilityReply(TSessionEngine& engine, bool leadingSemicolon);
// Sends the reply (with ";") once per connection, when a capability line was received.
void SendCapabilityReply(TSessionEngine& engine);
// Takes the capability line of the line into the contact; false when the line holds none.
bool ParseCapabilityLine(TSessionEngine& engine, const QByteArray& line);

// The "Password" column of the remote station's (base callsign) row in the contact system's user
// list; empty when none.
QByteArray UserListPassword(const TContactLog& contact);

// A soft-password-check setting of the contact's system security file: section
// "SoftPasswordCheck", overridden by windowKind + ".SoftPasswordCheck" when the key is there.
QByteArray SoftPasswordSetting(const TContactLog& contact, const QByteArray& windowKind, const QByteArray& key,
                               const QByteArray& defaultValue);
bool SoftPasswordCheckEnabled(const TContactLog& contact, const QByteArray& windowKind);

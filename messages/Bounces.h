#pragma once
// The bounce messages the gateway forwarding sends back to a sender: limited access (the sender
// may only write to certain addresses), Internet (returned mail for an invalid recipient) and radio
// (invalid radio recipients). Each makes a new message file, saves it and routes it from the source
// "Router" with the event "Post" at the depth of the action that asked for it.
//
// Thread use: any routing thread.

#include <QByteArray>

class TMail;

inline constexpr char DefaultInternetBounceReason[] = "is not valid address";
// The body lines of the bounced message an Internet bounce quotes.
inline constexpr int InternetBounceBodyLines = 6;

// Does nothing for an empty bounce list or a message without X-From and From. The texts come from
// the system's security settings [LimitedAccess] "SystemName", "LimitedAddresses", "ContactAddress";
// X-User-Status holding "Password Mismatch" selects the password wording. Saved in TransitFolder
// with X-Via the source. True when a bounce was saved.
bool SendLimitedAccessBounce(TMail& message, const QByteArray& bounceList, const QByteArray& forwardedList,
                             const QByteArray& system, int depth, const QByteArray& source,
                             const QByteArray& domain);

// Answers the return address (Return-Path, Reply-To, From, X-From) unless a domain, the list or an
// e-mail return address is missing, the list names "Postmaster", or Return-Path is present and not
// an e-mail address (such as "<>"). Empty reason: DefaultInternetBounceReason. Saved in OutBoxFolder.
bool SendInternetBounce(TMail& message, const QByteArray& bounceList, const QByteArray& reason, int depth,
                        const QByteArray& domain);

// Does nothing for an empty bounce list or a message without From and X-From. Saved in
// TransitFolder with X-Via the source, so it goes back the way the message came.
bool SendRadioBounce(TMail& message, const QByteArray& bounceList, const QByteArray& domain, int depth,
                     const QByteArray& source);

#pragma once
// Gateway forwarding: the router's Xforward action. A received message is split by recipient into
// one copy per destination: copies for this station go to the Inbox flagged New, the others to
// Transit, posted on the path the posting list gives. In server mode radio users' callsigns are
// turned into their e-mail addresses and back, limited-access senders are held to their allowed
// addresses, copies already made are suppressed (RoutedCopies.h) and undeliverable recipients are
// bounced (Bounces.h) or the message goes to Trash.
//
// Also the user lookups the gateway, the Post action and the posting-list code share.
//
// Outside input: a received message's attachment reference lines never name a file outside
// FilesFolder for the attachment filter; such lines are dropped.
//
// Thread use: any routing thread; nothing is kept between calls.

#include <QByteArray>

class TMail;
struct TRouterCall;

// The first enabled system whose callsign is the callsign or whose user list has it (first
// column), with its [Gateway] "Primary Domain"; else, for a key of [Local POP Users], true with
// the gateway system's name and domain when exactly one system is configured.
bool FindSystemOfUser(const QByteArray& callsign, QByteArray& domain, QByteArray& system);
bool IsSystemUser(const QByteArray& callsign);
bool IsUserOfSystem(const QByteArray& callsign, const QByteArray& system);
// The first enabled system whose [Gateway] "Primary Domain" or "Alternate Domain" is the domain
// of the address (any case).
bool FindSystemByDomain(const QByteArray& address, QByteArray& system);
// The user an e-mail address belongs to: within the address's own system (by domain) the local
// part or the "Alias" column matches; otherwise only the "Alias" column of every enabled system.
bool FindUserByEmail(const QByteArray& address, QByteArray& callsign, QByteArray& system);

// One of "HF,PKT,Telnet,TNS,SMTP,POP,FTP,shadow,FAX,autosend,user,test,Router,housekeeper,build,
// auto" (any case).
bool IsChannelName(const QByteArray& name);

// Radio to Internet: the new From for the old one and the sender's e-mail address.
QByteArray RewriteRadioFrom(const QByteArray& oldFrom, const QByteArray& senderAddress);
// Radio to Internet: radio addresses (not NTS, not bulletins) of the list become their users'
// e-mail addresses (GetUserEmailAddress with the domain); items joined with ", ".
QByteArray ConvertRadioAddresses(const QByteArray& list, const QByteArray& domain);

// The gateway system's [Gateway] "Primary Domain"; empty without a gateway system.
QByteArray GatewayDomainValue();

// The Xforward action.
void XforwardAction(TMail& message, TRouterCall& call);

// Puts XforwardAction and FindSystemOfUser into the router's seams, keeping the others.
// Start-up, main thread, after InstallRouter.
void InstallGatewayForwarding();

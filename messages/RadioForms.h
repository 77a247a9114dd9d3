#pragma once
// Radio message forms read by the whole-message parser (MessageParser.h): BBS send lines ("SP",
// "SB", "ST") and the FBB proposals ("FA"/"FB") rewritten to them, the one-line traffic form
// ("Nr: ... To: ... From: ..."), the "INT" and "SVC" forms, Winlink B2 header blocks, and the
// routing lines ("R:") that replies look at. None of these fail; missing parts read as empty.
// Thread use: as MessageParser.h.

#include <QByteArray>
#include <QByteArrayList>

class TMail;

// --- Send lines -----------------------------------------------------------------------------------

// "FA P <sender> <bbs> <recipient> <bid> <size>" -> "SP <recipient> @ <bbs> < <sender> $<bid>"; a type
// other than P, B or T becomes P. A line of fewer than six words is returned unchanged.
QByteArray ProposalToSendLine(const QByteArray& line);
// Parts of a send line (the text up to its first CR). The BBS is the word after an "@" that stands
// before the sender's "<".
QByteArray GetSendLineRecipient(const QByteArray& line);
QByteArray GetSendLineAtBbs(const QByteArray& line);
QByteArray GetSendLineSender(const QByteArray& line);
QByteArray GetSendLineBid(const QByteArray& line);

// The "R:" lines from the third body line on (after a send line), joined with "; " and deleted, and
// then an empty third line.
QByteArray TakeSendRoutingLines(QByteArrayList& body);
// Moves leading "cc:" lines into the message's Cc.
void ReadLeadingCcLines(QByteArrayList& body, TMail& message);

// --- Forms (the parser has chosen the form by the first body line; Header is being filled) ------

bool IsSendFormLine(const QByteArray& line);     // "SP ", "SB ", "ST " (any case)
bool IsTrafficFormLine(const QByteArray& line);  // "Nr:" ... "To:" ... "From:" (any case)
bool IsIntFormLine(const QByteArray& line);      // "INT " (any case)
bool IsServiceFormLine(const QByteArray& line);  // "SVC" (any case)
void ReadSendForm(TMail& message);
void ReadTrafficForm(TMail& message);
void ReadIntForm(TMail& message);
void ReadServiceForm(TMail& message);

// --- Winlink B2 header blocks ---------------------------------------------------------------------

// Rewrites a B2 block ("Mid:", "From:", "To:", "Cc:", "Mbo:", "Type:", "Subject:", "Date:") in place as
// store header lines (From/X-From, To/X-To, Cc, Subject, Date, X-WL2K-Type, X-Mid, X-Type).
void ConvertB2HeaderBlock(QByteArrayList& block);
// Trimmed, without an "smtp:" prefix; a callsign@domain address gets "radio:" in front.
QByteArray NormaliseB2Address(const QByteArray& text);
// "InMsg", "OutMail", "Thru" or empty (both empty) for a private B2 message.
QByteArray GetPrivateDirection(const QByteArray& from, const QByteArray& recipients);

// --- Routing lines for replies --------------------------------------------------------------------

// A header block gives the items of its X-Routing field (true when the field is there); other lines
// give their "R:" lines from the third line on, up to the first other line (true when any).
bool GetRoutingLines(const QByteArrayList& lines, QByteArrayList& list);
QByteArray GetLastRoutingLine(const QByteArrayList& lines);
// The station a routing line names: the first word after "@:", else after "@"; empty otherwise.
QByteArray GetRoutingLineStation(const QByteArray& line);

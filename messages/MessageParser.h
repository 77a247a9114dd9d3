#pragma once
// The whole-message parser: turns the text of a message (all lines in Body) into the store's header
// fields and a body without the lines that carried them. It reads RFC 822 header blocks, the radio
// forms of RadioForms.h (BBS send lines, FBB proposals, one-line traffic, "INT" and "SVC" forms),
// header blocks embedded at the top of the body ("Recipient List:", Winlink B2 and forwarded
// headers) and a closing "[MID: ... Via: ... Date: ...]" trailer; it infers X-Type when the text
// names none and, with non-zero options, decodes MIME and converts UTF-8 text.
//
// Received messages are outside input: nothing here fails or throws; a text that matches no form is
// kept whole as the body.
//
// Thread use: works on one message object of the calling thread; reads the systems list, the user
// settings (own addresses) and the address book (StoreSeams().AddressBook) through their own
// locks. Runs inside TMail::Load while that holds the open-file lock, so it never reloads the file.

#include <QByteArray>
#include <QByteArrayList>

class TMail;

// The whole parser: Header is cleared and refilled from Body.
void ParseMessage(TMail& message, int options);

// The X-Type of the message: its own when it names a kind and a direction, else "<kind>; <direction>"
// made from its addresses (kind NTS, Bulletin, Radio or Email; direction InMsg, OutMail or Thru).
QByteArray InferMessageType(TMail& message);

// The header block at the top of the body: the number of body lines it takes (block and the empty
// lines after it), 0 when the top is no header block. Lines of a first block that are neither
// fields nor continuations are taken as continuations of the field above.
int ReadTopHeaderBlock(const QByteArrayList& body, QByteArrayList& block, bool firstBlock);

// Takes "Recipient List:", B2 ("Mid:") and forwarded header blocks from the top of the body into the
// header, then drops Cc items that repeat a To item or an earlier Cc item.
void ReadEmbeddedHeaders(TMail& message);

// Leading "R:" lines closed by an empty line (or the end), joined with "; " and deleted; nothing when
// any line of that stretch is no routing line.
QByteArray TakeRoutingLines(QByteArrayList& body);

// A last body line "[MID: <mid> Via: <via> Date: <date>]" (or "[REF# ...") fills X-MID, X-Via and
// X-Date where they are missing and is deleted; repeated complete trailers above it go too. A
// trailer lacking " Via: " or " Date: " stays in the body.
void ReadMidTrailer(TMail& message);

// Puts ParseMessage into the message codecs (TMailCodecs), keeping the other entries.
void InstallMessageParser();

#pragma once
// MIME decoding of received messages: the multipart tree is flattened into one plain body, non-text
// parts go into the attachment list (or into a folder, with a reference line in the body), text is
// decoded from base64 / quoted-printable, HTML is turned into text and header words are decoded.
//
// Received mail is outside input: an attachment name is cut to its file-name part and never leaves
// the folder it is saved in; nesting deeper than MaxMimeDepth is left undecoded; malformed structure
// is logged and the message keeps its text. Nothing throws out of these routines.
//
// No state is kept between calls: any thread may decode its own message objects at the same time.

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

class TMail;

// Multipart and message/rfc822 levels decoded inside one another; deeper parts stay as they are.
inline constexpr int MaxMimeDepth = 32;

// --- Attachment copy rules -------------------------------------------------------------------------
// Rules of the user's [Copy Attachments] settings: an attachment whose name matches the pattern
// (wildcards, without regard to case) is also written into the folder. Only rules whose mode has the
// bit of value 1 apply to decoded attachments. Set by the main window at start-up.
struct TCopyAttachmentRule {
    QByteArray Pattern;
    QByteArray Folder;  // with a trailing "/"
    int Mode = 0;
};
void SetCopyAttachmentRules(const std::vector<TCopyAttachmentRule>& rules);
std::vector<TCopyAttachmentRule> CopyAttachmentRules();

// The name an attachment of a received message is saved under: its file-name part without the bytes
// no file name may hold (control bytes included), cut to 200 bytes before its extension; a name by
// the MIME type (else "noname") when nothing usable is left; "noname" in front of a name that would
// begin with "." (a hidden file).
QByteArray SafeAttachmentName(const QByteArray& given, const QByteArray& type);

// --- Decoding ----------------------------------------------------------------------------------------

// Decodes the message in place; true when the last part decoded well. An empty folder keeps the
// attachments in the message's list; a folder saves them there as files, named by reference lines
// "[Attachment: name<path>]". On a failure the header and body are restored and the first body
// line reads "<< Exception decoding mime: " + reason + " >>" (false).
bool MimeDecodeMail(TMail& message, const QByteArray& folder);
// Repairs a last line "--" + boundary into the closing boundary line; true for a non-multipart MIME
// message or when the closing line is present. False without MIME-Version, boundary or body.
bool CheckMimeEnding(TMail& message);
// DecodeRfc2047Text on every header field (DecodeRfc2047Address on address fields); a field folded
// among its encoded words becomes one line.
void DecodeHeaderWords(TMail& message);
// A UTF-8 body (charset parameter "UTF-8") decoded from its transfer encoding and converted to the
// local code page, the charset then named LocalCharset: true. A body without a charset has its
// Latin-1 letters in two-byte UTF-8 form repaired (false). A UTF-8 body labelled "7bit" or with no
// transfer encoding is not converted.
bool ConvertUtf8MailToLocal(TMail& message);

// Puts MimeDecodeMail and DecodeRfc2047Text into the message codecs (TMailCodecs), keeping the
// other entries.
void InstallMimeParsing();

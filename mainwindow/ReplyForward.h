#pragma once
// Rules of the reply and forward windows: the reply's headers and path, the forward's body, and the
// quoting and appending of the source message. Source messages are loaded with MIME decoding.
// Main thread only.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class TMail;

// Settings/"Strip from reply" texts removed (any case), "Re: " put in front unless there, then
// "Re:  " -> "Re: " and "Re: Re:" -> "Re:" (one pass each).
QByteArray ReplySubject(const QByteArray& subject, const QByteArray& stripList);
// "Fwd: " in front unless the subject begins with "Fw:" or "Fwd:".
QByteArray ForwardSubject(const QByteArray& subject);
// The X-Via of a reply (and of a re-saved sent copy).
QByteArray GetReplyVia(const QByteArray& via);

// The station of the last "R:" routing line ("@" + station), empty when none.
QByteArray LastRoutingStation(const TMail& message);

struct TReplyResult {
    std::unique_ptr<TMail> Mail;  // the reply's headers, empty body
    QByteArray Cc;                // the "reply to everyone" list (also in Mail)
};
// Builds the reply to a message file; null Mail when it cannot be loaded.
TReplyResult BuildReply(const QByteArray& sourceFile);

// Builds the forward of the files (a "," list): body, subject, From and attachments.
std::unique_ptr<TMail> BuildForward(const QByteArray& fileList, bool keepHeaders);

// Quotes a text: with reformat, paragraph breaks kept and other line breaks joined by blanks; then
// wrapped at width - 4, trimmed, each line with ">" in front and a line break after it.
QByteArray QuoteText(const QByteArray& text, int lineWidth, bool reformat);
// The Keyboard Settings/"Line Width" setting (default 72).
int QuoteLineWidth();
// The quote of the source message's body (reference lines removed); empty without one.
QByteArray QuoteSourceMessage(const QByteArray& sourceFile);
// Appends the source message to the edit text; attachments copied into mail when asked.
// False (nothing changed) when the source file does not exist. hasAttachments tells the window
// whether to ask about them; includeAttachments is the answer (asked through the callback).
bool AppendOriginalMessage(TMail& mail, const QByteArray& editText, const QByteArray& sourceFile,
                           bool (*askInclude)(void* context), void* context);

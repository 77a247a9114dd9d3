#pragma once
// Outgoing-message text files: a text file handed to the station by another program (dropped into
// an import folder, dragged, pasted or opened) is cut into messages ("###break###" blocks, BBS send
// blocks ended by "/EX", or the whole text), each completed (X-MID, X-Type, X-Via, attachments)
// and routed as "Received" from the source "Import[.<via>]". A PredictWind request file becomes one
// request message with the file attached.
//
// The file is outside input. Lines end at CR, CR LF or a bare LF, so no line can carry a second
// header field. Attachment references are taken only inside the file's folder and must name a
// readable file; a message that breaks either rule is not routed (logged) and the file's result is
// false, so the import thread moves it to "Faulty" rather than deleting it as handled.
//
// Thread use: runs on the import thread and on the main thread; each call works on its own lists
// and message objects. MidList is a thread-safe list; the router is reached through StoreSeams().

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// Settings of the PredictWind request files (user settings "PredictWind"); set at start-up only
// when the PredictWind folder exists, else empty (request files are then read as text).
extern QByteArray PredictWindRequestExtension;  // "Request File Extension", default ".pwr"
extern QByteArray PredictWindRequestAddress;    // "Request Address"
extern QByteArray PredictWindRequestSubject;    // "Request Subject", default "PredictWind Request"

inline constexpr char ImportBreakLine[] = "###break###";

// Where a try at a file stopped because a message could not be stored: the messages before it
// were handled (one of them refused when Refused is set).
struct TImportResume {
    int Handled = 0;
    bool Refused = false;
};

// False when the file does not exist, cannot be read, or one of its messages was refused (bad
// attachment reference, not placed by the router, an exception); true when every message was
// placed, was a duplicate or was marked to be ignored ("***"). folder: where the file was found or
// dropped (may be empty: attachment reference lines then stay in the body). storeFailed: set when a
// message could not be written (disk full); the rest of the file is then not tried. resume: where an
// earlier try at the unchanged file stopped (those messages are passed over: without X-MID they
// would come in twice); set to where this one stops.
bool ImportMessageFile(const QByteArray& file, const QByteArray& folder, bool* storeFailed = nullptr,
                       TImportResume* resume = nullptr);

// True when the message was placed by the router or was a duplicate; false when it was ignored
// ("***" first line, no lines) or refused.
bool ImportOneMessage(const QByteArrayList& lines, const QByteArray& folder);

// --- Parts (exposed for tests) -------------------------------------------------------------------

// The lines of a file's text: split at CR, CR LF and bare LF.
QByteArrayList SplitImportLines(const QByteArrayList& lines);
// Cuts the lines into messages (comments skipped, break blocks, send blocks, the rest as one).
QList<QByteArrayList> CutImportMessages(QByteArrayList lines);
// The lines of the request message for a PredictWind request file; empty when the path cannot be
// written as an attachment reference.
QByteArrayList PredictWindRequestLines(const QByteArray& file);
// Checks every "Attachment" reference of the body against the folder: the file must lie inside it
// and be readable. False with the reason when one does not. An empty folder passes (the lines stay).
bool CheckImportAttachments(const QByteArrayList& body, const QByteArray& folder, QByteArray& reason);

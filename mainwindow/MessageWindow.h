#pragma once
// Rules of the message window (TMessageForm) without widgets: the open mode, the font settings,
// the header lines the panel writes, the address check, inserting addresses, loading a message file
// and saving it. The window keeps one TMessageWindowModel and calls these from its events.
// Main thread only.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class TMail;

// Open flags of a message window.
namespace MessageOpen {
inline constexpr int FromMessage = 1;  // decide the mode from the message itself
inline constexpr int ReadOnly = 2;
inline constexpr int SentCopy = 4;  // saving makes a new message
inline constexpr int Editable = 8;
inline constexpr int PlainText = 16;  // a text file, no message
}  // namespace MessageOpen

// 4 when X-Status is one of Sent, Delivered, Confirmed; else 2 when X-Type holds "InMsg"; else 8.
int GetOpenMode(TMail& message);

// --- Fonts -----------------------------------------------------------------------------------------
struct TMessageFont {
    QByteArray Name;
    int Size = 0;
    bool Bold = false;
    bool Italic = false;
};
// Settings/"Message Font" or "Header Font": "name,size[,styles]". The message font's size is held
// between 8 and 16; the header font's size outside 8..16 becomes 8. An empty setting keeps base
// (its size still held).
TMessageFont ApplyFontSetting(const QByteArray& setting, const TMessageFont& base, bool headerFont);

// --- Header panel --------------------------------------------------------------------------------
struct THeaderPanelFields {
    QByteArray To, From, Gate, Cc, Bcc, Via, Subject, Footer;
    bool FooterShown = false;
};
// X-Type of the kinds of all addresses: "Bulletin; Outmail", "NTS; Outmail", "Radio; Outmail"
// (radio and ham kinds only, or none), else "Email; Outmail".
QByteArray PanelTypeText(const QByteArray& to, const QByteArray& cc, const QByteArray& bcc);
// Sets the panel's fields in the header lines (each replacing earlier ones, empty removes).
void UpdatePanelHeaderLines(QByteArrayList& headerLines, const THeaderPanelFields& fields);

// --- Address check -------------------------------------------------------------------------------
enum TAddressBox : int { ToAddressBox = 0, CcAddressBox = 1, BccAddressBox = 2 };

struct TAddressCheckResult {
    bool Ok = true;
    int ErrorBox = -1;   // TAddressBox of the first error
    int ErrorItem = -1;  // its item, from 0
    QByteArray Error;    // without "Format error: " and "."
    int Kinds = 0;       // e-mail 2, radio 4, bulletin 16, NTS 32 of all items
    QByteArray Boxes[3];  // the texts with their prefixes fixed
    bool Changed[3] = {false, false, false};
};
// The allowed kinds of the system the Via text names, else the default system; 6 without systems.
int AllowedAddressKinds(const QByteArray& via);
TAddressCheckResult CheckAddressBoxes(const QByteArray& to, const QByteArray& cc, const QByteArray& bcc,
                                      int allowedKinds);
// "Format error: <message>."
QByteArray AddressErrorText(const TAddressCheckResult& result);
// The prefix rule for every item of a box: "radio:" or "NTS:" added where needed, "radio:" removed
// where not; items joined by ", ".
QByteArray NormalizeAddressPrefixes(const QByteArray& box);
// Items taken one by one, empty ones dropped, joined by ", ".
QByteArray TidyAddressBox(const QByteArray& box);
// Puts addresses into a box at the caret (0-based), replacing the selection; see the window.
QByteArray InsertAddressesInto(const QByteArray& box, int selStart, int selLength, const QByteArray& addresses);
// Clipboard text pasted into an address box: line breaks separate items; "Name [mailto:a@b]" becomes
// "Name <a@b>" and "mailto:a@b?..." becomes "a@b" (without the query). The items joined by ", ".
// subject gets the "subject=" value of the first mailto link that has one.
QByteArray PastedAddresses(const QByteArray& text, QByteArray* subject);

// "Save changes to new message?" or "Save changes to message "<caption>"?"
QByteArray SaveQuestionText(const QByteArray& fileName, const QByteArray& caption);

// --- The message of a window ---------------------------------------------------------------------
class TMessageWindowModel
{
public:
    TMessageWindowModel();
    ~TMessageWindowModel();

    enum class TLoad { Loaded, Locked, Failed };
    // Loads a message or plain text file. Locked: another holder claims it (the window asks whether
    // to open it read only, then calls LoadReadOnly). Clears a New status.
    // decode (the header panel shows): MIME parts, UTF-8 text, UU blocks and reference lines become
    // text and attachments; else the file's text stays as it is.
    TLoad LoadFile(const QByteArray& fileName, int openFlags, bool decode = true);
    bool LoadReadOnly(const QByteArray& fileName, int openFlags, bool decode = true);
    // UU blocks and reference lines of Mail's body into attachments.
    void DecodeBody();
    // An empty outgoing message with the preset lines as its body.
    void NewMessage(const QByteArrayList& presetLines);

    // Saves the window: bodyText (the edit box), the panel's header lines when shown (else the text
    // is split into header and body). Returns false when the file could not be written.
    bool SaveMessage(const QByteArray& editText, bool panelShown, const THeaderPanelFields* panel);

    bool IsEditable() const { return !(OpenFlags & MessageOpen::ReadOnly); }
    bool IsUntitled() const;

    std::unique_ptr<TMail> Mail;
    QByteArray FileName;  // empty or "Untitled" until saved
    QByteArray PlainText;  // plain text files: their text
    QByteArray SourceFile;
    QByteArrayList HeaderLines;
    int OpenFlags = 0;
    int TypeFlags = 0;
    bool Outgoing = false;
    bool SentCopy = false;
    bool PlainTextFile = false;
};

#pragma once
// The main window's message commands without widgets: the recipient check and the posting that
// every "post" goes through, unposting, the index window's delete with its unread question, the
// folder tests that enable the commands, the print page rectangle and printed header.
//
// Threads: main thread. The windows the commands need (questions, the posting dialog, message
// windows) are reached through TMainCommandSeams; its defaults answer with the default button and
// cancel the posting dialog, so the rules run in tests.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;
class TMail;

// Buttons and results beyond MainAsk's (the dialog module's values).
namespace MainAskMore {
inline constexpr int Ignore = 1 << 6, NoToAll = 1 << 8, YesToAll = 1 << 9;
inline constexpr int ResultIgnore = 5, ResultNoToAll = 9, ResultYesToAll = 10;
}  // namespace MainAskMore

inline constexpr char UnreadDeleteCheckCaption[] = "Just do this each time and Stop Asking!";

class TMainCommandSeams
{
public:
    virtual ~TMainCommandSeams() = default;
    // A modal box (MainAsk kinds and buttons); returns the result.
    virtual int ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult)
    {
        (void)text, (void)dialogType, (void)buttons;
        return defaultResult;
    }
    // The same with the stop-asking box; checked returns its state.
    virtual int ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                                     const QByteArray& checkCaption, bool& checked)
    {
        (void)checkCaption;
        checked = false;
        return ShowMessage(text, dialogType, buttons, defaultResult);
    }
    // The Post Message dialog preset with the hint and the path; true on OK with path set.
    virtual bool ShowPostDialog(const QByteArray& destinationHint, QByteArray& path)
    {
        (void)destinationHint, (void)path;
        return false;
    }
    // The router's door (RouteMessage by default).
    virtual bool Route(TMail& message, const QByteArray& source, const QByteArray& event);
    virtual void CloseMessageWindow(const QByteArray& file) { (void)file; }
};
TMainCommandSeams& DefaultMainCommandSeams();

// --- Addresses and recipients -------------------------------------------------------------------

// For an address with "@" the part between it and the next "."; otherwise the address itself.
QByteArray SystemPartOfAddress(const QByteArray& address);
// The posting dialog's hint: the system part of X-To, else "Email" for an e-mail To, else the system
// part of the bare To.
QByteArray PostDestinationHint(TMail& message);
// False with "(Incomplete header)", "(Bulletin cannot exceed 8 char)" or "(\"addr\" is not a proper
// address)" in error.
bool CheckRecipients(TMail& message, QByteArray& error);

// --- Posting ------------------------------------------------------------------------------------

// Checks, strips own From fields, applies the footer and tags (ini and userRoot as for
// ApplyFooterAndTags), and routes "user"/"Post"; a given path is set as X-Via. path returns X-Via.
bool PostMail(TMail& message, bool ask, QByteArray& path, TMainCommandSeams& seams, const TIniFile2& ini,
              const QByteArray& userRoot);
// Loads the file and posts it without asking; false when it cannot be loaded.
bool PostMessageFile(const QByteArray& file, TMainCommandSeams& seams, const TIniFile2& ini,
                     const QByteArray& userRoot);
// The X-Via the router would choose ("Post:Query"); empty when no rule handled it.
QByteArray GetPostVia(TMail& message, bool ask, TMainCommandSeams& seams);
QByteArray GetPostViaForAddress(const QByteArray& address, bool ask, TMainCommandSeams& seams);
// Removes X-Status "Posted", rewrites the index entry and saves. False when it cannot be loaded.
bool UnpostFile(const QByteArray& file);

// --- Selection tests (from the folder index) ----------------------------------------------------

bool IsOutgoingType(const QByteArray& type);  // holds "Out" or "Thru"
bool IsIncomingType(const QByteArray& type);  // holds "InMsg"
bool IsPostableFolder(const QByteArray& folder);    // Outbox, Transit, External
bool IsArchivableFolder(const QByteArray& folder);  // Inbox, Bulletin, Outbox
// The file's folder (with "/").
QByteArray FolderOfFile(const QByteArray& file);
// Outgoing by its index entry and lying in a postable folder.
bool CanPostFile(const QByteArray& file);
// Index Post: each outgoing file in a postable folder, asking again for sent ones; the count posted.
int PostIndexFiles(const QByteArrayList& files, TMainCommandSeams& seams, const TIniFile2& ini,
                   const QByteArray& userRoot);

// --- Deleting from the index --------------------------------------------------------------------

// Deletes the files of the selection with the unread and shadow questions; ini is the user ini
// ([Confirmation] "Confirm Unread Deletion", "Delete Unread"). Returns the files deleted.
QByteArrayList DeleteIndexFiles(const QByteArrayList& files, TMainCommandSeams& seams, TIniFile2& ini);

// --- Printing -----------------------------------------------------------------------------------

// What the page rectangle is computed from (dots and dots per inch).
struct TPrinterMetrics {
    int DpiX = 0, DpiY = 0;
    int PageWidth = 0, PageHeight = 0;          // printable area
    int PhysicalWidth = 0, PhysicalHeight = 0;  // whole sheet
    int OffsetX = 0, OffsetY = 0;               // unprintable left and top strips
};
struct TPrintMargins {
    double Left = 0, Right = 0, Top = 0, Bottom = 0;  // inches
};
struct TPrintRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// Margins less the unprintable strips, in dots of the printable area; never outside it.
TPrintRect PrintPageRect(const TPrintMargins& margins, const TPrinterMetrics& printer);
// The printer's unprintable margins in inches (the print dialog's margins when none are stored).
TPrintMargins PrinterOwnMargins(const TPrinterMetrics& printer);
// The printed header lines, each only when present.
QByteArrayList PrintHeaderLines(TMail& message, bool timeStamp);

#pragma once
// The station's message commands on windows: the one place that opens message windows (one per
// file), new messages, replies and forwards, and that posts, deletes, moves and prints messages from
// a message window or from the index window's selection. The main window calls these; the index
// window and the message windows reach them through their menus, keys and buttons.
//
// Main thread only. Questions use the dialog module; the posting path comes from the Post Message
// dialog; printing from the Print Message dialog.

#include "IndexWindowTree.h"
#include "MainCommands.h"

#include <QByteArray>
#include <QByteArrayList>

class QPrinter;
class QWidget;
class TIndexForm;
struct TPrintSetup;
namespace MessageUnit {
class TMessageForm;
}

// The questions and dialogs of the commands, with the program's windows.
class TWindowCommandSeams : public TMainCommandSeams
{
public:
    int ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult) override;
    int ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                             const QByteArray& checkCaption, bool& checked) override;
    bool ShowPostDialog(const QByteArray& destinationHint, QByteArray& path) override;
    void CloseMessageWindow(const QByteArray& file) override;
};
// The seams the commands use; tests may replace it (null: the window seams again).
TMainCommandSeams& MessageCommandSeams();
void SetMessageCommandSeams(TMainCommandSeams* seams);

// The window that owns new message windows (the main window); null makes them top-level.
void SetMessageWindowOwner(QWidget* owner);

// --- Message windows ------------------------------------------------------------------------------

// The open message window of the file (exact path), or null.
MessageUnit::TMessageForm* FindMessageWindow(const QByteArray& file);
QList<MessageUnit::TMessageForm*> MessageWindows();
// Brings the file's window forward, else opens one (flags MessageOpen, icon index of the index);
// null when the file could not be opened. The window is shown inside the screen.
MessageUnit::TMessageForm* OpenMessageWindow(const QByteArray& file, int openFlags = 1, int iconIndex = -1);
// A new outgoing message (the preset lines as its body).
MessageUnit::TMessageForm* NewMessageWindow(const QByteArrayList& presetLines = {});
MessageUnit::TMessageForm* ReplyToMessage(const QByteArray& file);
// Files separated by ","; keepHeaders forwards the messages with their whole header.
MessageUnit::TMessageForm* ForwardMessages(const QByteArray& fileList, bool keepHeaders = false);
void CloseMessageWindow(const QByteArray& file);
// Closes the window of a message that a command is about to move: a modified one asks its save
// question first (Yes saves it where it is, so the edit moves with it). False when the operator
// kept the window open (Cancel); the command then leaves that message where it is.
bool CloseMessageWindowAsking(const QByteArray& file);
// Closes every message window (each asks its save question unless sessionEnding).
void CloseMessageWindows(bool sessionEnding);
// Asks each modified message window its save question; false when the operator keeps one open.
bool MessageWindowsMayClose();
// Sizes the window to fit the screen's work area and moves it inside.
void FitWindowToScreen(QWidget* window);
// Escape in the index and message windows: closes the first open one of the frequency-list,
// station-list, propagation and options windows; false when none was open.
bool CloseFirstOpenListWindow();
// Runs a main-window command by its name ("WindowTerminal1") from another window.
void TriggerMainCommand(const char* name);

// --- Commands -----------------------------------------------------------------------------------

// Post from a message window: saves it, posts its file, closes the window when posted. ask: the
// Change Posting command (the posting dialog always shows).
bool PostMessageWindow(MessageUnit::TMessageForm& form, bool ask = false);
// Post from the index: each outgoing message in a postable folder; the count posted.
int PostMessageFiles(const QByteArrayList& files);
// Unpost from the index or a window.
int UnpostMessageFiles(const QByteArrayList& files);
// Delete from a message window (to Trash, or for good inside Trash); closes it.
bool DeleteMessageWindow(MessageUnit::TMessageForm& form);
// Delete from the index with the unread questions; the files deleted.
QByteArrayList DeleteMessageFiles(const QByteArrayList& files);
// Archive into the saved folders; the count archived.
int ArchiveMessageFiles(const QByteArrayList& files);
// The Move To dialog, then the index moves its selection; false on Cancel.
bool MoveIndexSelection(TIndexForm& index);
// The Print Message dialog, then the files (header lines and body) on the printer.
bool PrintMessageFiles(QWidget* parent, const QByteArrayList& files);
// The text printed for a message: PrintHeaderLines (with the Sent/Received line when
// PrintTimeStamp is set), an empty line, the body.
QByteArray PrintedMessageText(TMail& message);
// The files on a printer set up already; false (after "Print Failed") for any that did not print.
bool PrintMessageFilesOn(QPrinter& printer, const TPrintSetup& setup, const QByteArrayList& files);

// --- The index window ---------------------------------------------------------------------------

// The sources of the folder tree (program title, user root, configured folders).
TIndexTreeSources StationTreeSources();
// Gives the index window its message commands (open, reply, forward, post, delete, move, print).
void InstallIndexCommands(TIndexForm& index);
// The index window of the program, created on first use with its commands installed.
TIndexForm* CreateIndexWindow(QWidget* owner);
TIndexForm* IndexWindow();

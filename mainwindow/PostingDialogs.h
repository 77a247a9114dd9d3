#pragma once
// The rules of the Post Message, Move To and Print Message dialogs, without widgets: what the
// posting dialog lists, selects and writes on OK, the folder chooser's new-folder name and delete
// question, the print dialog's margin texts.
//
// Threads: main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

class TIniFile2;

inline constexpr char PostListSection[] = "Post List";
inline constexpr char PostListKey[] = "Post List";
inline constexpr char PostEmptyPathError[] =
    "You need to enter a callsign or select one (or more) from the list.\r\n"
    "Enter \"<any>\" to send the message to any connected station.";

// What the posting dialog shows.
struct TPostDialogState {
    QByteArrayList Items;   // the station list
    QList<bool> Selected;   // one per item
    QByteArray PostText;    // the path box
    QByteArray PostingKey;  // the name a default path is kept under
    QByteArray OldForwardingEntry;
    QByteArray AlwaysPostCaption;
    bool AlwaysPost = false;
    bool AlwaysAsk = false;
};

// A name the dialog treats as a station: a ham callsign, exactly a gateway pseudo-address, a name
// with an old [Forwarding] entry, or "Brevanters".
bool IsPostingStation(const QByteArray& name, const TIniFile2& ini);
// The dialog when shown: choices is the configured systems' posting choices (comma list).
TPostDialogState PreparePostDialog(const QByteArray& destinationHint, const QByteArray& currentPath,
                                   const QByteArray& choices, const TIniFile2& ini);
// A click in the list: the selected items in list order, joined by ",".
QByteArray PathFromSelection(const TPostDialogState& state);
// Typing in the path box: selects the items equal to its items and unchecks AlwaysPost.
void SelectFromPath(TPostDialogState& state);
// OK: false with error for an empty path; else writes the default path and the history.
bool AcceptPostDialog(TPostDialogState& state, TIniFile2& ini, QByteArray& error);

// --- Move To ----------------------------------------------------------------------------------

// "NewFolder" under the folder (with "/"), or "NewFolder (n)" for the first n from 2 that is free.
QByteArray NewFolderName(const QByteArray& parent);
// The question before deleting a folder; empty when there is nothing to ask (no subfolders and at
// most one file).
QByteArray DeleteFolderQuestion(const QByteArray& name, int subfolders, int files);
QByteArray RenameClashText(const QByteArray& newName);

// --- Print --------------------------------------------------------------------------------------

// A margin as the dialog shows it: 5 characters wide, 3 decimals.
QByteArray FormatMarginText(double inches);
// A decimal number typed in a box (always "." as the point); false when it is none.
bool ParseDecimalText(const QByteArray& text, double& value);
// The copies box: its integer, 1 when it is not one or below 1.
int ParseCopiesText(const QByteArray& text);

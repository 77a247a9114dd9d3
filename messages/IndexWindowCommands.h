#pragma once
// The index window's commands, without widgets: type-ahead and F3 searches in the list, which items
// the list's and the tree's pop-up menus show, the first free new-folder name, and the operator's
// answers to deferred messages. Main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <array>

class TIndexListRules;

// Type-ahead state: the typed text, the exact flag, the time of the last key and the columns a
// search compares (view columns 0-7; File is never compared).
class TIndexTypeAhead
{
public:
    QByteArray Text;
    bool Exact = false;
    TDateTime LastKey = 0;
    std::array<bool, 8> Columns{};

    // A character key: within a second of the last key the search may stay on the current row;
    // later the text starts again (From and To only) from the next row. An upper-case letter
    // searches upwards. Returns the status text ("Target = ..." or "No match found for ...").
    QByteArray KeyPress(char key, TDateTime now, TIndexListRules& list);
    // F3 (Shift+F3 backwards): the next message of the same correspondent. Ctrl or no kept text
    // takes the selected row's own text, exactly.
    QByteArray FindSameCorrespondent(bool backwards, bool ctrl, TIndexListRules& list);
};

// The row found from start stepping by step (+1/-1), or -1: the text (cut before "(", "@" and "*")
// compared with each flagged column's text (cut before "(" and "@"), by prefix unless exact.
int FindTypeAhead(const TIndexListRules& list, const QByteArray& text, bool exact, int start, int step,
                  const std::array<bool, 8>& columns);

// The list's pop-up menu, from the selection's size and its first row.
struct TIndexListMenu {
    bool Open = false, Print = false, Move = false, Delete = false, ReplySeparator = false;
    bool PostSeparator = false, Post = false, ChangePosting = false, Unpost = false;
    bool Reply = false, Forward = false, Archive = false, Retrieve = false;
    bool MarkSeparator = false, MarkReplied = false, MarkRead = false, MarkUnread = false;
    bool AcceptSeparator = false, Accept = false, Reject = false, Defer = false;
    bool AcceptEnabled = false, RejectEnabled = false, DeferEnabled = false;
};
TIndexListMenu PrepareIndexListMenu(int selected, const QByteArray& type, const QByteArray& status,
                                    bool inShadowFolder);

// The tree's pop-up menu for a node at a level (0 top, 1 root folder, 2+ below).
struct TIndexTreeMenu {
    bool ShowHiddenChecked = false;
    QByteArray HideCaption;  // "&Hide" or "Un&hide"
    bool Hide = false, New = false, Rename = false, Delete = false;
};
TIndexTreeMenu PrepareIndexTreeMenu(int level, const QByteArray& folder, bool showHidden);

// "NewFolder", else "NewFolder (n)" for n = 2, 3, ...: the first that does not exist in the parent.
QByteArray FirstFreeFolderName(const QByteArray& parentFolder);

// Accept, Reject and Defer: the list status and subject of each file, and the message's Subject.
enum class TDeferredAnswer { Accept, Reject, Defer };
QByteArray DeferredAnswerStatus(TDeferredAnswer answer);
QByteArray DeferredAnswerSubject(TDeferredAnswer answer);
// Returns the number of messages changed.
int AnswerDeferredMessages(const QByteArrayList& paths, TDeferredAnswer answer);

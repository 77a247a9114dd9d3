/*
 * Carries out the index window's list searches, pop-up menu choices and answers to deferred
 * messages. Both searches cut the wanted text and each compared cell down to a bare name, step
 * through the rows and select the hit in the list they were handed. They share the kept text,
 * exact flag and column flags, so a correspondent search can go on with what was typed. Menu
 * states are computed from the arguments and the folder settings, while an answer to a deferred
 * message goes to both the shared message list and the message file.
 */
#include "IndexWindowCommands.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "IndexWindow.h"
#include "Mail.h"
#include "MsgList.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QFileInfo>

namespace {

// Times count in days, so one second is 1/86400.
constexpr double OneSecond = 1.0 / 86400.0;
constexpr int FromColumn = IndexColFrom;
constexpr int ToColumn = IndexColTo;

// Without c the whole text stays; blanks are trimmed either way.
QByteArray CutBefore(QByteArray text, char c)
{
    const qsizetype at = text.indexOf(c);
    if (at >= 0)
        text.truncate(at);
    return TrimBlanks(text);
}

// Each cut is at the first such mark, so "ann@host (Ann)" becomes "ann".
QByteArray SearchText(const QByteArray& text)
{
    return CutBefore(CutBefore(CutBefore(text, '('), '@'), '*');
}

// Positions count from 1, so 0 means absent. The word may sit anywhere, even inside a longer one.
bool IndexWindowCommandsHas(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

// A failed search leaves the selection as it was.
QByteArray Found(TIndexListRules& list, int row, const QByteArray& text)
{
    if (row < 0)
        return "No match found for " + text;
    list.SelectOnly(row);
    return "Target = " + text;
}

}  // namespace

// The start row is tested too, and a start outside the list gives -1 at once. Step must not be 0.
// All flagged columns of a row are tried before the next row.
int FindTypeAhead(const TIndexListRules& list, const QByteArray& text, bool exact, int start, int step,
                  const std::array<bool, 8>& columns)
{
    const QByteArray wanted = SearchText(text);
    for (int row = start; row >= 0 && row < list.Rows.Count(); row += step) {
        const QByteArrayList fields = IndexRowFields(list.Rows.Text(row));
        for (int column = 0; column < int(columns.size()); ++column) {
            if (!columns[size_t(column)])
                continue;
            QByteArray cell = CutBefore(CutBefore(IndexCellText(fields, column), '('), '@');
            // For the typed text "jo", the cell "John Smith" shrinks to "Jo" and matches, as case
            // is ignored.
            if (!exact)
                cell.truncate(wanted.size());
            if (TextEquals(cell, wanted))
                return row;
        }
    }
    return -1;
}

QByteArray TIndexTypeAhead::KeyPress(char key, TDateTime now, TIndexListRules& list)
{
    if (list.Rows.Count() == 0)
        return QByteArray();
    // The search needs a current row to start from.
    if (list.Rows.FirstSelected() < 0)
        list.SelectOnly(0);
    const int current = list.Rows.FirstSelected();
    const int step = key >= 'A' && key <= 'Z' ? -1 : 1;
    int start = current;
    // With row 4 current, "j" starts at row 5 and may hit row 9. An "o" typed quickly then tests
    // row 9 first, so the hit stays if it also fits "jo".
    if (now - LastKey > OneSecond) {
        Text.clear();
        Columns.fill(false);
        Columns[FromColumn] = Columns[ToColumn] = true;
        start = current + step;
    }
    LastKey = now;
    Text += key;
    Exact = false;
    return Found(list, FindTypeAhead(list, Text, Exact, start, step, Columns), SearchText(Text));
}

// Unlike typing, this starts past the current row, so the selected message does not find itself.
QByteArray TIndexTypeAhead::FindSameCorrespondent(bool backwards, bool ctrl, TIndexListRules& list)
{
    const int current = list.Rows.FirstSelected();
    if (current < 0)
        return QByteArray();
    const QByteArray path = list.RowPath(current);
    Columns.fill(false);
    // Paths with "Inbox" skip To and paths with "Outbox" skip From; other folders compare both.
    Columns[ToColumn] = !IndexWindowCommandsHas(path, "Inbox");
    Columns[FromColumn] = !IndexWindowCommandsHas(path, "Outbox");
    if (Text.isEmpty() || ctrl) {
        const QByteArrayList fields = IndexRowFields(list.Rows.Text(current));
        Text.clear();
        // The rightmost flagged column with text wins; column 0 is not tried.
        for (int column = 7; column >= 1 && Text.isEmpty(); --column)
            if (Columns[size_t(column)])
                Text = IndexCellText(fields, column);
        // Stays set for later repeats, until the next typed key clears it.
        Exact = true;
    }
    const int step = backwards ? -1 : 1;
    return Found(list, FindTypeAhead(list, Text, Exact, current + step, step, Columns), SearchText(Text));
}

TIndexListMenu PrepareIndexListMenu(int selected, const QByteArray& type, const QByteArray& status,
                                    bool inShadowFolder)
{
    TIndexListMenu menu;
    if (selected <= 0)
        return menu;
    menu.Open = menu.Print = menu.Move = menu.Delete = menu.ReplySeparator = true;
    if (IndexWindowCommandsHas(type, "Out")) {
        // Post excludes the other two: a posted message can only be changed or unposted.
        menu.Post = !IndexWindowCommandsHas(status, "Posted");
        menu.ChangePosting = menu.Unpost = !menu.Post;
        menu.PostSeparator = menu.Forward = menu.Archive = true;
    }
    if (IndexWindowCommandsHas(type, "In")) {
        menu.Reply = menu.Forward = menu.Archive = true;
        menu.MarkSeparator = menu.MarkReplied = menu.MarkRead = menu.MarkUnread = true;
        menu.Retrieve = inShadowFolder;
    }
    if (IndexWindowCommandsHas(status, "Deferred")) {
        menu.AcceptSeparator = menu.Accept = menu.Reject = menu.Defer = true;
        // The answer already given is disabled: "Deferred: Accept" leaves only Reject and Defer
        // enabled.
        menu.AcceptEnabled = !TextEquals(status, DeferredAnswerStatus(TDeferredAnswer::Accept));
        menu.RejectEnabled = !TextEquals(status, DeferredAnswerStatus(TDeferredAnswer::Reject));
        menu.DeferEnabled = !TextEquals(status, DeferredAnswerStatus(TDeferredAnswer::Defer));
    }
    return menu;
}

TIndexTreeMenu PrepareIndexTreeMenu(int level, const QByteArray& folder, bool showHidden)
{
    TIndexTreeMenu menu;
    menu.ShowHiddenChecked = showHidden;
    menu.HideCaption = HiddenFolders.Contains(folder) ? QByteArrayLiteral("Un&hide") : QByteArrayLiteral("&Hide");
    menu.Hide = level >= 2;
    menu.New = level >= 1;
    const QByteArray files = FilesFolder();
    // An unset files folder is left out of the comparison, or an empty path would count as a store
    // folder.
    const bool storeFolder = folder == InBoxFolder || folder == OutBoxFolder || folder == BullFolder ||
                             folder == TransitFolder || (!files.isEmpty() && folder == files);
    menu.Rename = menu.Delete = level >= 2 && !storeFolder;
    return menu;
}

// The parent must end with "/", as the name is appended directly. Plain files block a name too. If
// "NewFolder" and "NewFolder (2)" exist, the result is "NewFolder (3)".
QByteArray FirstFreeFolderName(const QByteArray& parentFolder)
{
    QByteArray name = "NewFolder";
    for (int n = 2; QFileInfo::exists(AnsiToUnicode(parentFolder + name)); ++n)
        name = "NewFolder (" + QByteArray::number(n) + ")";
    return name;
}

// Every result contains "Deferred", so an answered message still passes the check in
// AnswerDeferredMessages and can be answered again.
QByteArray DeferredAnswerStatus(TDeferredAnswer answer)
{
    switch (answer) {
    case TDeferredAnswer::Accept:
        return "Deferred: Accept";
    case TDeferredAnswer::Reject:
        return "Deferred: Reject";
    default:
        return "Deferred";
    }
}

QByteArray DeferredAnswerSubject(TDeferredAnswer answer)
{
    switch (answer) {
    case TDeferredAnswer::Accept:
        return "Accept Deferred Message";
    case TDeferredAnswer::Reject:
        return "REJECT Deferred Message";
    default:
        return "Deferred Message";
    }
}

int AnswerDeferredMessages(const QByteArrayList& paths, TDeferredAnswer answer)
{
    int changed = 0;
    const QByteArray status = DeferredAnswerStatus(answer);
    const QByteArray subject = DeferredAnswerSubject(answer);
    for (const QByteArray& path : paths) {
        if (path.isEmpty())
            continue;
        std::unique_ptr<TMail> message = TMail::CreateFromFile(path, 0, false, true);
        if (message->LoadFailed) {
            WriteDebugLog(2, "Deferred answer: message not readable: " + path);
            continue;
        }
        // Only stubs take an answer: a whole message selected with them keeps its subject and status.
        QByteArray current = SharedMsgList.GetField(MsgListStatus, path);
        // A message without a status in the list is judged by its file's header.
        if (current.isEmpty())
            current = message->GetHeader(QByteArrayLiteral("X-Status"));
        if (PosNoCase(QByteArrayLiteral("Deferred"), current) <= 0)
            continue;
        // The status lives only in the list; the file keeps its X-Status.
        SharedMsgList.SetField(MsgListStatus, path, status);
        SharedMsgList.SetField(MsgListSubject, path, subject);
        message->SetHeader(QByteArrayLiteral("Subject"), subject);
        // Only saved messages count; a failure is logged and the loop goes on.
        if (message->Save())
            ++changed;
        else
            WriteDebugLog(2, "Deferred answer: message not saved: " + path);
    }
    return changed;
}

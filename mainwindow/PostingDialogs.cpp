/*
 * Works out what the posting dialog lists and preselects, applies the user's clicks and typing to
 * that state, and stores the outcome on OK. PreparePostDialog builds a TPostDialogState,
 * PathFromSelection and SelectFromPath translate between list and path box, and AcceptPostDialog
 * writes the default path and the station history that the next PreparePostDialog uses for its
 * order. Items and Selected run in parallel, so whatever changes the list must rebuild the
 * selection. The remaining functions are independent helpers that form or parse texts for the
 * folder and print dialogs.
 */
#include "PostingDialogs.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "OwnAddresses.h"
#include "PostingLists.h"
#include "TextUtils.h"

#include <cmath>

namespace {

// NextToken takes each item off the front of rest, which ends the loop. Blank items are dropped,
// so "A, ,B" gives two items.
QByteArrayList SplitItems(const QByteArray& text, const QByteArray& delimiters)
{
    QByteArrayList items;
    QByteArray rest = text;
    while (!rest.isEmpty()) {
        const QByteArray item = TrimBlanks(NextToken(rest, delimiters));
        if (!item.isEmpty())
            items += item;
    }
    return items;
}

int IndexOfNoCase(const QByteArrayList& items, const QByteArray& name)
{
    for (int i = 0; i < items.size(); ++i) {
        if (TextEquals(items.at(i), name))
            return i;
    }
    return -1;
}

}  // namespace

bool IsPostingStation(const QByteArray& name, const TIniFile2& ini)
{
    // An empty name is turned away before it can be used as a key in the settings lookup below.
    if (name.isEmpty())
        return false;
    return IsValidHamCallsign(name) || IsGatewayAddress(name, true) ||
           !ini.ReadString(QByteArray(OldForwardingSection), name, {}).isEmpty() ||
           TextEquals(name, OwnStationsAddress);
}

TPostDialogState PreparePostDialog(const QByteArray& destinationHint, const QByteArray& currentPath,
                                   const QByteArray& choices, const TIniFile2& ini)
{
    TPostDialogState state;
    state.PostText = currentPath;
    const int at = destinationHint.indexOf('@');
    // The host is what follows the first "@", in capitals: "w1aw@n0ary" gives "N0ARY". A hint
    // without "@" is used whole.
    const QByteArray host = AsciiUpperText(at < 0 ? destinationHint : destinationHint.mid(at + 1));

    const QByteArrayList choiceItems = SplitItems(choices, QByteArrayLiteral(","));
    const QByteArrayList history =
        SplitItems(ini.ReadString(QByteArray(PostListSection), QByteArray(PostListKey), {}), QByteArrayLiteral(","));
    // Callsigns are listed in capitals, and an item already present in whatever case is not added
    // again.
    auto addItem = [&](const QByteArray& item) {
        const QByteArray shown = IsValidHamCallsign(item) ? AsciiUpperText(item) : item;
        if (IndexOfNoCase(state.Items, shown) < 0)
            state.Items += shown;
    };
    // The history only decides the order. With choices "A,B,C" and history "C,X,A" this adds C and
    // A, and the next loop adds B; X is no longer a choice and is left out.
    for (const QByteArray& item : history) {
        const int choice = IndexOfNoCase(choiceItems, item);
        if (choice >= 0)
            addItem(choiceItems.at(choice));
    }
    for (const QByteArray& item : choiceItems)
        addItem(item);

    auto putOnTop = [&](const QByteArray& item) {
        if (IndexOfNoCase(state.Items, item) < 0)
            state.Items.prepend(item);
    };
    const bool hostIsStation = IsPostingStation(host, ini);
    if (hostIsStation) {
        // Each new item goes to the front, so path items end up in reverse order and the host,
        // added last, stands first. A gateway pseudo-address is not listed as a host.
        for (const QByteArray& item : SplitItems(currentPath, QByteArrayLiteral(",")))
            putOnTop(item);
        if (!IsGatewayAddress(host, true))
            putOnTop(host);
    }

    // Sized only now, because the steps above still add items and each item needs its own flag.
    state.Selected = QList<bool>(state.Items.size(), false);
    if (!destinationHint.isEmpty()) {
        const QByteArrayList pathItems = SplitItems(currentPath, QByteArrayLiteral(",;"));
        for (int i = 0; i < state.Items.size(); ++i) {
            const QByteArray& item = state.Items.at(i);
            state.Selected[i] = IndexOfNoCase(pathItems, item) >= 0 || TextEquals(item, destinationHint) ||
                                TextEquals(item, host);
        }
        // An empty path box is filled from the preselected items, such as the host itself. A path
        // passed in by the caller is left as it is.
        if (state.PostText.isEmpty())
            state.PostText = PathFromSelection(state);
    }

    state.PostingKey = host;
    state.AlwaysPostCaption = "Always use this path for " + host;
    state.OldForwardingEntry = ini.ReadString(QByteArray(OldForwardingSection), host, {});
    if (TextEquals(state.OldForwardingEntry, "always ask")) {
        state.AlwaysAsk = true;
    } else {
        // The box starts checked in two cases: there is no old entry and the current path is a
        // usable destination, or the old entry already covers the current path. The path passed in
        // counts here, not one filled in from the selection.
        state.AlwaysPost = (state.OldForwardingEntry.isEmpty() && !currentPath.isEmpty() &&
                            IsUsableDestination(currentPath)) ||
                           (!state.OldForwardingEntry.isEmpty() &&
                            ListContainsAll(state.OldForwardingEntry, currentPath));
    }
    return state;
}

QByteArray PathFromSelection(const TPostDialogState& state)
{
    QByteArrayList chosen;
    // Both sizes limit the loop, so a Selected list that is too short counts as not selected for
    // the rest.
    for (int i = 0; i < state.Items.size() && i < state.Selected.size(); ++i) {
        if (state.Selected.at(i))
            chosen += state.Items.at(i);
    }
    return chosen.join(',');
}

// PostText itself is not rewritten, so the user's typing stays as entered even when parts of it
// match no item.
void SelectFromPath(TPostDialogState& state)
{
    const QByteArrayList pathItems = SplitItems(state.PostText, QByteArrayLiteral(","));
    state.Selected = QList<bool>(state.Items.size(), false);
    for (int i = 0; i < state.Items.size(); ++i)
        state.Selected[i] = IndexOfNoCase(pathItems, state.Items.at(i)) >= 0;
    state.AlwaysPost = false;
}

// An empty path returns before anything in state or the settings changes, so the dialog can stay
// open with its contents.
bool AcceptPostDialog(TPostDialogState& state, TIniFile2& ini, QByteArray& error)
{
    const QByteArray path = TrimBlanks(state.PostText);
    if (path.isEmpty()) {
        error = PostEmptyPathError;
        return false;
    }
    error.clear();
    // A default needs a name to be kept under.
    if (!state.PostingKey.isEmpty()) {
        // AlwaysPost wins when both flags are set. With neither set no posting entry is written,
        // and only the history changes.
        if (state.AlwaysPost)
            AddPostingEntry(QByteArrayLiteral("User"), state.PostingKey, path,
                            QByteArrayLiteral("(Default for locally-created msgs)"));
        else if (state.AlwaysAsk)
            AddPostingEntry(QByteArrayLiteral("User"), state.PostingKey, QByteArrayLiteral("ask"),
                            QByteArrayLiteral("No default posting for locally-created messages"));
    }
    // Moves each path item to the front, so the last one ends up first: path "a;b" with the list
    // "C,B" gives "B,A,C". "<any>" keeps its spelling while the others are put in capitals.
    const QByteArrayList pathItems = SplitItems(path, QByteArrayLiteral(";,"));
    for (const QByteArray& raw : pathItems) {
        const QByteArray item = TextEquals(raw, "<any>") ? raw : AsciiUpperText(raw);
        // Runs from the end because removeAt shifts the items behind it.
        for (int i = state.Items.size() - 1; i >= 0; --i) {
            if (TextEquals(state.Items.at(i), item))
                state.Items.removeAt(i);
        }
        state.Items.prepend(item);
    }
    // The items have moved, so the old flags no longer match them and all are cleared.
    state.Selected = QList<bool>(state.Items.size(), false);
    ini.WriteString(QByteArray(PostListSection), QByteArray(PostListKey), state.Items.join(','));
    state.PostText = path;
    return true;
}

// --- Move To ----------------------------------------------------------------------------------

QByteArray NewFolderName(const QByteArray& parent)
{
    // The parent must already end in its separator, since the name is simply appended. A file of
    // the same name also counts as taken. Only the name is made here, not the folder.
    QByteArray name = parent + "NewFolder";
    for (int n = 2; FolderExists(name) || StoredFileExists(name, false); ++n)
        name = parent + "NewFolder (" + QByteArray::number(n) + ")";
    return name;
}

QByteArray DeleteFolderQuestion(const QByteArray& name, int subfolders, int files)
{
    // One file is left out of the count, here and in the text: 2 subfolders and 5 files give "2
    // folders and 4 messages", while a single file with no subfolders needs no question.
    if (subfolders <= 0 && files <= 1)
        return {};
    QByteArray text = "Folder " + name + " contains ";
    if (subfolders > 0)
        text += QByteArray::number(subfolders) + " folders";
    if (subfolders > 0 && files > 1)
        text += " and ";
    if (files > 1)
        text += QByteArray::number(files - 1) + " messages";
    return text + ", Delete All?";
}

QByteArray RenameClashText(const QByteArray& newName)
{
    return "\"" + newName + "\" already exists in this folder,\r\nPlease choose another name";
}

// --- Print --------------------------------------------------------------------------------------

QByteArray FormatMarginText(double inches)
{
    // Values from 0 up to below 10 already fill the width, as 0.5 gives "0.500". Longer texts are
    // not cut: 10.25 gives "10.250".
    return QByteArray::number(inches, 'f', 3).rightJustified(5, ' ');
}

bool ParseDecimalText(const QByteArray& text, double& value)
{
    bool ok = false;
    const double parsed = TrimBlanks(text).toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

int ParseCopiesText(const QByteArray& text)
{
    bool ok = false;
    const int copies = TrimBlanks(text).toInt(&ok);
    // "0", "2.5", an empty text and a number too large for int all give 1.
    return ok && copies >= 1 ? copies : 1;
}

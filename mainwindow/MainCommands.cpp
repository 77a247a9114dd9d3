/*
 * Applies the rules behind posting, unposting, deleting and printing messages, leaving windows and
 * routing to the TMainCommandSeams object passed in. A selection to post goes from PostIndexFiles
 * through CanPostFile and PostMessageFile to PostMail, which checks the recipients, edits the
 * headers and hands the message to Route. Choices about a selected file rest on its folder path
 * and on its entry in SharedMsgList, so UnpostFile updates that entry once the file is saved.
 * DeleteIndexFiles works through its selection in one pass and carries the user's earlier answers
 * forward. The print functions work on the values given to them and open no window.
 */
#include "MainCommands.h"

#include "Addresses.h"
#include "CustomReport.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainWindowSeams.h"
#include "MessageOps.h"
#include "MsgList.h"
#include "OwnAddresses.h"
#include "Router.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

const QByteArray ConfirmationSection = QByteArrayLiteral("Confirmation");
const QByteArray ConfirmUnreadKey = QByteArrayLiteral("Confirm Unread Deletion");
const QByteArray DeleteUnreadKey = QByteArrayLiteral("Delete Unread");

bool HoldsNoCase(const QByteArray& text, const char* word)
{
    return AsciiLowerText(text).contains(AsciiLowerText(QByteArray(word)));
}

bool SameFolder(const QByteArray& folder, const QByteArray& known)
{
    // A known folder that is not set is empty, and so is FolderOfFile of a bare file name; without
    // the first test the two would match.
    return !known.isEmpty() && folder == known;
}

}  // namespace

bool TMainCommandSeams::Route(TMail& message, const QByteArray& source, const QByteArray& event)
{
    return RouteMessage(&message, source, event);
}

TMainCommandSeams& DefaultMainCommandSeams()
{
    static TMainCommandSeams seams;
    return seams;
}

// --- Addresses and recipients -------------------------------------------------------------------

QByteArray SystemPartOfAddress(const QByteArray& address)
{
    const int at = address.indexOf('@');
    if (at < 0)
        return address;
    QByteArray rest = address.mid(at + 1);
    const int dot = rest.indexOf('.');
    return dot < 0 ? rest : rest.left(dot);
}

QByteArray PostDestinationHint(TMail& message)
{
    const QByteArray xTo = message.GetHeader(QByteArrayLiteral("X-To"));
    if (!xTo.isEmpty())
        return SystemPartOfAddress(xTo);
    const QByteArray to = message.GetHeader(QByteArrayLiteral("To"));
    if (GetAddressKind(to) & kAddressEmail)
        return QByteArrayLiteral("Email");
    return SystemPartOfAddress(ExtractAddress(to));
}

bool CheckRecipients(TMail& message, QByteArray& error)
{
    error.clear();
    const QByteArray to = message.GetHeader(QByteArrayLiteral("To"));
    if (to.isEmpty() && message.GetHeader(QByteArrayLiteral("X-To")).isEmpty()) {
        error = QByteArrayLiteral("(Incomplete header)");
        return false;
    }
    // Walks copies, because TakeFirstAddress shortens the list it is given and the loop ends when
    // nothing is left.
    for (QByteArray list : {to, message.GetHeader(QByteArrayLiteral("Cc"))}) {
        while (!list.isEmpty()) {
            const QByteArray item = TakeFirstAddress(list);
            if (item.isEmpty())
                continue;
            const int kind = GetAddressKind(item);
            // The kind is a set of bits. Bulletin is tested first, so the length limit holds even
            // when other bits are set too: a bare address of 8 characters passes, one of 9 fails.
            // Any other item needs at least one of the three bits below.
            if (kind & kAddressBulletin) {
                if (ExtractAddress(item).size() > 8) {
                    error = QByteArrayLiteral("(Bulletin cannot exceed 8 char)");
                    return false;
                }
            } else if (!(kind & (kAddressNts | kAddressEmail | kAddressRadio))) {
                error = "(\"" + item + "\" is not a proper address)";
                return false;
            }
        }
    }
    return true;
}

// --- Posting ------------------------------------------------------------------------------------

bool PostMail(TMail& message, bool ask, QByteArray& path, TMainCommandSeams& seams, const TIniFile2& ini,
              const QByteArray& userRoot)
{
    QByteArray error;
    if (!CheckRecipients(message, error)) {
        // The user may override the check: Ignore goes on with the message as it is, any other
        // answer stops before a header is touched. The default answer is OK, so seams that show no
        // window do not post it.
        const int answer = seams.ShowMessage("Not a proper message format\r\n" + error +
                                                 "\r\nPlease correct and try again.",
                                             MainAsk::Error, MainAsk::OK | MainAskMore::Ignore, MainAsk::ResultOK);
        if (answer != MainAskMore::ResultIgnore)
            return false;
    }
    if (message.Header.isEmpty())
        return true;

    for (const QByteArray& name : {QByteArrayLiteral("X-From"), QByteArrayLiteral("From")}) {
        const QByteArray value = message.GetHeader(name);
        if (!value.isEmpty() && IsOwnCallsign(value))
            message.SetHeader(name, {});
    }
    ApplyFooterAndTags(message, ini, userRoot);

    const QByteArray source = QByteArrayLiteral("user");
    const QByteArray event = QByteArrayLiteral("Post");
    // A path from the caller is final: no dialog opens even with ask set, and the router's answer
    // is the result.
    if (!path.isEmpty()) {
        message.SetHeader(QByteArrayLiteral("X-Via"), path);
        return seams.Route(message, source, event);
    }
    // With ask set the router is not tried first, because the || stops at ask and the dialog comes
    // up directly. Without ask the dialog appears only when Route returns false.
    if (ask || !seams.Route(message, source, event)) {
        QByteArray via = message.GetHeader(QByteArrayLiteral("X-Via"));
        // Cancel leaves the message unposted rather than routing it anyway.
        if (!seams.ShowPostDialog(PostDestinationHint(message), via))
            return false;
        message.SetHeader(QByteArrayLiteral("X-Via"), via);
        seams.Route(message, source, event);
    }
    // Read back from the header, since the router may have set X-Via itself when no dialog was
    // shown.
    path = message.GetHeader(QByteArrayLiteral("X-Via"));
    return true;
}

bool PostMessageFile(const QByteArray& file, TMainCommandSeams& seams, const TIniFile2& ini,
                     const QByteArray& userRoot)
{
    auto message = TMail::CreateFromFile(file);
    if (message->LoadFailed) {
        WriteDebugLog(2, "PostMessageFile: cannot load " + file);
        return false;
    }
    QByteArray path;
    return PostMail(*message, false, path, seams, ini, userRoot);
}

QByteArray GetPostVia(TMail& message, bool ask, TMainCommandSeams& seams)
{
    const QByteArray via = QByteArrayLiteral("X-Via");
    if (ask) {
        QByteArray path = message.GetHeader(via);
        if (seams.ShowPostDialog(PostDestinationHint(message), path))
            message.SetHeader(via, path);
    }
    // The event differs from the one PostMail sends, so the router can tell a question from a real
    // posting. The message is changed all the same: its X-Via holds the returned value afterwards.
    if (!seams.Route(message, QByteArrayLiteral("user"), QByteArrayLiteral("Post:Query")))
        message.SetHeader(via, {});
    return message.GetHeader(via);
}

QByteArray GetPostViaForAddress(const QByteArray& address, bool ask, TMainCommandSeams& seams)
{
    TMail message;
    message.SetHeader(QByteArrayLiteral("To"), address);
    return GetPostVia(message, ask, seams);
}

bool UnpostFile(const QByteArray& file)
{
    auto message = TMail::CreateFromFile(file);
    if (message->LoadFailed) {
        WriteDebugLog(2, "UnpostFile: cannot load " + file);
        return false;
    }
    // Other states such as Sent are left alone, yet the file is still saved and its index entry
    // refreshed.
    if (TextEquals(message->GetHeader(QByteArrayLiteral("X-Status")), "Posted"))
        message->SetHeader(QByteArrayLiteral("X-Status"), {});
    // The list follows the file: a file not written stays posted in both.
    if (!message->Save()) {
        WriteDebugLog(2, "UnpostFile: cannot save " + file);
        return false;
    }
    UpdateMsgListEntry(*message);
    return true;
}

// --- Selection tests ----------------------------------------------------------------------------

bool IsOutgoingType(const QByteArray& type)
{
    return HoldsNoCase(type, "Out") || HoldsNoCase(type, "Thru");
}

bool IsIncomingType(const QByteArray& type)
{
    return HoldsNoCase(type, "InMsg");
}

bool IsPostableFolder(const QByteArray& folder)
{
    return SameFolder(folder, OutBoxFolder) || SameFolder(folder, TransitFolder) ||
           SameFolder(folder, ExternalFolder);
}

bool IsArchivableFolder(const QByteArray& folder)
{
    return SameFolder(folder, InBoxFolder) || SameFolder(folder, BullFolder) || SameFolder(folder, OutBoxFolder);
}

QByteArray FolderOfFile(const QByteArray& file)
{
    // A path /a/b gives /a/ with its slash. Without a slash lastIndexOf returns -1, so the length
    // is 0 and the folder empty.
    return file.left(file.lastIndexOf('/') + 1);
}

bool CanPostFile(const QByteArray& file)
{
    return IsPostableFolder(FolderOfFile(file)) && IsOutgoingType(SharedMsgList.GetField(MsgListType, file));
}

int PostIndexFiles(const QByteArrayList& files, TMainCommandSeams& seams, const TIniFile2& ini,
                   const QByteArray& userRoot)
{
    int posted = 0;
    for (const QByteArray& file : files) {
        if (!CanPostFile(file))
            continue;
        const QByteArray status = SharedMsgList.GetField(MsgListStatus, file);
        // Only these three states bring up the question. Its default is Yes, so seams that show no
        // window post the message again.
        if (TextEquals(status, "Sent") || TextEquals(status, "Delivered") || TextEquals(status, "Confirmed")) {
            if (seams.ShowMessage(QByteArrayLiteral("Message already sent, Send again?"), MainAsk::Confirmation,
                                  MainAsk::Yes | MainAsk::No, MainAsk::ResultYes) == MainAsk::ResultNo)
                continue;
        }
        if (PostMessageFile(file, seams, ini, userRoot)) {
            ++posted;
            seams.CloseMessageWindow(file);
        }
    }
    return posted;
}

// --- Deleting from the index --------------------------------------------------------------------

QByteArrayList DeleteIndexFiles(const QByteArrayList& files, TMainCommandSeams& seams, TIniFile2& ini)
{
    bool confirm = ini.ReadInteger(ConfirmationSection, ConfirmUnreadKey, 1) != 0;
    bool deleteUnread = ini.ReadInteger(ConfirmationSection, DeleteUnreadKey, 0) != 0;
    // Serves both questions below, so an answer for all given about an unread message also settles
    // the later shadow messages, and the other way round.
    int toAll = 0;  // MainAskMore::ResultYesToAll or ResultNoToAll once given
    QByteArrayList deleted;
    for (int i = 0; i < files.size(); ++i) {
        QByteArray file = files.at(i);
        // The for-all buttons appear only while more files follow: of 3 files the first two offer
        // them, the last has Yes and No alone.
        const int buttons = MainAsk::Yes | MainAsk::No |
                            (i + 1 < files.size() ? MainAskMore::NoToAll | MainAskMore::YesToAll : 0);
        const QByteArray subject = SharedMsgList.GetField(MsgListSubject, file);
        bool doDelete = true;
        bool serverDelete = false;
        if (!ShadowFolders.Contains(FolderOfFile(file))) {
            if (TextEquals(SharedMsgList.GetField(MsgListStatus, file), "New")) {
                // An answer for all outranks the settings; after it comes the question, and the
                // stored choice is used only when the question is switched off.
                if (toAll != 0) {
                    doDelete = toAll == MainAskMore::ResultYesToAll;
                } else if (confirm) {
                    bool checked = false;
                    const int answer = seams.ShowMessageWithCheck(
                        "Message " + subject + " has not been read,\r\nDelete it anyway?", MainAsk::Confirmation,
                        buttons, MainAsk::ResultYes, QByteArray(UnreadDeleteCheckCaption), checked);
                    if (answer == MainAskMore::ResultYesToAll || answer == MainAskMore::ResultNoToAll)
                        toAll = answer;
                    doDelete = answer == MainAsk::ResultYes || answer == MainAskMore::ResultYesToAll;
                    // The box stores the answer just given, and the local copies change with it so
                    // that the rest of this run follows. Checked together with No, it writes 0 to
                    // both keys and later unread messages are kept.
                    if (checked) {
                        confirm = false;
                        deleteUnread = doDelete;
                        ini.WriteInteger(ConfirmationSection, ConfirmUnreadKey, 0);
                        ini.WriteInteger(ConfirmationSection, DeleteUnreadKey, doDelete ? 1 : 0);
                    }
                } else {
                    doDelete = deleteUnread;
                }
            }
        } else if (toAll != 0) {
            // For a shadow message the answer governs the original on the server alone; doDelete
            // stays true, so the local file is deleted even after No.
            serverDelete = toAll == MainAskMore::ResultYesToAll;
        } else {
            const int answer = seams.ShowMessage("Message " + subject +
                                                     " is a shadow message,\r\nDo you want to delete the original "
                                                     "from the server?",
                                                 MainAsk::Confirmation, buttons, MainAsk::ResultYes);
            if (answer == MainAskMore::ResultYesToAll || answer == MainAskMore::ResultNoToAll)
                toAll = answer;
            serverDelete = answer == MainAsk::ResultYes || answer == MainAskMore::ResultYesToAll;
        }
        if (!doDelete)
            continue;
        seams.CloseMessageWindow(file);
        const QByteArray original = file;
        if (DeleteMessageFile(file, true, serverDelete))
            deleted += original;
        else
            WriteDebugLog(2, "Delete: cannot delete " + original);
    }
    return deleted;
}

// --- Printing -----------------------------------------------------------------------------------

TPrintRect PrintPageRect(const TPrintMargins& margins, const TPrinterMetrics& printer)
{
    const int unprintableRight = printer.PhysicalWidth - printer.PageWidth - printer.OffsetX;
    const int unprintableBottom = printer.PhysicalHeight - printer.PageHeight - printer.OffsetY;
    TPrintRect rect;
    // The margin counts from the sheet's edge, the result from the printable area's. At 300 dpi
    // and an offset of 75, 1 inch gives 300 - 75 = 225; 0.1 inch gives 30 - 75 = -45, raised to 0.
    rect.Left = std::max(0, int(std::lround(margins.Left * printer.DpiX)) - printer.OffsetX);
    rect.Top = std::max(0, int(std::lround(margins.Top * printer.DpiY)) - printer.OffsetY);
    // The same from the far side: a sheet of 2550 and a page of 2400 leave a right strip of 2550 -
    // 2400 - 75 = 75, so 1 inch gives 2400 - (300 - 75) = 2175. A margin narrower than the strip
    // is held at the page width.
    rect.Right = std::min(printer.PageWidth,
                          printer.PageWidth - (int(std::lround(margins.Right * printer.DpiX)) - unprintableRight));
    rect.Bottom = std::min(printer.PageHeight,
                           printer.PageHeight - (int(std::lround(margins.Bottom * printer.DpiY)) - unprintableBottom));
    // Margins wider than the page leave an empty rectangle, never a negative one.
    rect.Right = std::max(rect.Right, rect.Left);
    rect.Bottom = std::max(rect.Bottom, rect.Top);
    return rect;
}

TPrintMargins PrinterOwnMargins(const TPrinterMetrics& printer)
{
    TPrintMargins margins;
    // A resolution of 0 leaves the margins of that axis at 0 instead of dividing by it. With 300
    // dpi, offset 75, page 2400 and sheet 2550, left is 0.25 and right 8.5 - 8 - 0.25 = 0.25.
    // PrintPageRect turns these back into the full printable width.
    if (printer.DpiX > 0) {
        margins.Left = double(printer.OffsetX) / printer.DpiX;
        margins.Right = double(printer.PhysicalWidth) / printer.DpiX - double(printer.PageWidth) / printer.DpiX -
                        margins.Left;
    }
    if (printer.DpiY > 0) {
        margins.Top = double(printer.OffsetY) / printer.DpiY;
        margins.Bottom = double(printer.PhysicalHeight) / printer.DpiY -
                         double(printer.PageHeight) / printer.DpiY - margins.Top;
    }
    return margins;
}

namespace {

QByteArray AsMailDate(const QByteArray& text)
{
    // A mail date is read as UTC, a stamp of ours is in the program's time.
    TDateTime value = ParseMailDate(text);
    if (value != 0)
        value = UtcToProgramTime(value);
    else
        value = ParseDateTimeText(text);
    // Text that neither parser can read is printed unchanged rather than dropped; 0 is the sign
    // for that.
    return value == 0 ? text : FormatMailDate(value);
}

}  // namespace

QByteArrayList PrintHeaderLines(TMail& message, bool timeStamp)
{
    QByteArrayList lines;
    const QByteArray date = message.GetHeader(QByteArrayLiteral("Date"));
    if (!date.isEmpty())
        lines += "Date: " + AsMailDate(date);
    for (const char* name : {"From", "To", "Cc", "Subject"}) {
        const QByteArray value = message.GetHeader(QByteArray(name));
        if (!value.isEmpty())
            lines += QByteArray(name) + ": " + value;
    }
    // X-MID stands in when there is no Message-ID, under the same label, so the line is missing
    // only when both are empty.
    QByteArray id = message.GetHeader(QByteArrayLiteral("Message-ID"));
    if (id.isEmpty())
        id = message.GetHeader(QByteArrayLiteral("X-MID"));
    if (!id.isEmpty())
        lines += "Message-ID: " + id;
    const QByteArray xDate = message.GetHeader(QByteArrayLiteral("X-Date"));
    if (timeStamp && !xDate.isEmpty())
        lines += "Sent/Received: " + AsMailDate(xDate);
    return lines;
}

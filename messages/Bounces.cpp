/*
 * Builds the notice that tells a sender which recipients were not reached, saves it as a new
 * message file and hands it to the routing rules. The three public functions follow one path: they
 * return false before making a file when there is nobody to answer or nothing to report, then
 * NewBounce sets the headers, the body is appended line by line, and StoreAndRoute names, saves
 * and routes the result. They differ in which sender header they prefer, in the folder used and in
 * whether the bounce records where the message came from. The bounced message is only read;
 * quoting its header works on a copy.
 */
#include "Bounces.h"

#include <memory>

#include "Addresses.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageIds.h"
#include "MessageUtils.h"
#include "Router.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

const QByteArray kIndent = QByteArrayLiteral("   ");

// Names the bounce after a new message file in the folder, saves and routes it. False (logged)
// when no name is free or the save fails.
bool StoreAndRoute(TMail& bounce, const QByteArray& folder, const QByteArray& via, int depth)
{
    const QByteArray fileName = NewMessageFileName(folder, QByteArrayLiteral("msg"));
    if (fileName.isEmpty()) {
        WriteDebugLog(1, "Bounce not sent: no message file name free in " + folder);
        return false;
    }
    // The message id is the base name of the file just chosen, so id and file name agree. It has
    // to be set before SaveAs, or the stored file would lack it.
    bounce.SetHeader(QByteArrayLiteral("X-MID"), ExtractFileBaseName(fileName));
    if (!via.isEmpty())
        bounce.SetHeader(QByteArrayLiteral("X-Via"), via);
    if (!bounce.SaveAs(fileName)) {
        WriteDebugLog(1, "Bounce not sent: cannot write " + fileName);
        return false;
    }
    // The result of the rules is not looked at: true means that the bounce was saved, not that a
    // rule acted on it. The caller's depth is passed on, so the bounce counts as part of the
    // action that caused it.
    int nested = depth;
    EvaluateRoutingRules(&bounce, QByteArrayLiteral("Router"), QByteArrayLiteral("Post"), nested);
    return true;
}

// The caller owns the new message, which exists only in memory until StoreAndRoute saves it, so
// leaving early leaves no file behind.
std::unique_ptr<TMail> NewBounce(const QByteArray& to, const QByteArray& from, const QByteArray& subject)
{
    auto bounce = std::make_unique<TMail>();
    bounce->SetHeader(QByteArrayLiteral("To"), to);
    bounce->SetHeader(QByteArrayLiteral("From"), from);
    bounce->SetHeader(QByteArrayLiteral("Subject"), subject);
    return bounce;
}

QByteArray StationAddress(const QByteArray& local, const QByteArray& domain)
{
    return domain.isEmpty() ? local : local + '@' + domain;
}

// The kind is tested as a bit, so an address that carries other kind flags as well still counts as
// e-mail.
bool IsEmailAddress(const QByteArray& text)
{
    return (GetAddressKind(ExtractAddress(text)) & kAddressEmail) != 0;
}

}  // namespace

bool SendLimitedAccessBounce(TMail& message, const QByteArray& bounceList, const QByteArray& forwardedList,
                             const QByteArray& system, int depth, const QByteArray& source,
                             const QByteArray& domain)
{
    if (TrimBlanks(bounceList).isEmpty())
        return false;
    // X-From is preferred over From here, the reverse of the order in SendRadioBounce.
    QByteArray sender = message.GetHeader(QByteArrayLiteral("X-From"));
    if (sender.isEmpty())
        sender = message.GetHeader(QByteArrayLiteral("From"));
    if (sender.isEmpty())
        return false;

    // The name passed in is the fallback: it stays when the system is not listed, has no security
    // settings or has no "SystemName" there. The address list and the contact then stay empty.
    QByteArray systemName = system;
    QByteArray limited;
    QByteArray contact;
    if (SystemsList) {
        const TSystemsEntry* entry = SystemsList->FindByNameDef(system, nullptr);
        if (entry && entry->SecurityIni) {
            const QByteArray section = QByteArrayLiteral("LimitedAccess");
            systemName = entry->SecurityIni->ReadString(section, QByteArrayLiteral("SystemName"), system);
            limited = entry->SecurityIni->ReadString(section, QByteArrayLiteral("LimitedAddresses"), {});
            contact = entry->SecurityIni->ReadString(section, QByteArrayLiteral("ContactAddress"), {});
        }
    }
    limited.replace(',', QByteArrayLiteral(", "));
    // This flag selects the wording twice: the opening sentence and the end of the contact line. A
    // wrong password does not call for help with registration.
    const bool password = message.GetHeader(QByteArrayLiteral("X-User-Status")).contains("Password Mismatch");

    std::unique_ptr<TMail> bounce = NewBounce(sender, StationAddress(QByteArrayLiteral("station"), domain),
                                              QByteArrayLiteral("Undelivered mail: unauthorized recipient"));
    QByteArrayList& body = bounce->Body;
    if (password)
        body.append("Your " + systemName +
                    " password is not correct, so messages can only be sent to the following addresses:");
    else
        body.append("You are not a registered member of " + systemName +
                    ", so messages can only be sent to the following addresses:");
    body.append(kIndent + limited);
    if (!contact.isEmpty())
        body.append("Please contact " + contact + (password ? " for assistance" : " for assistance with registration"));
    body.append(QByteArray());
    body.append("Your Message id# " + message.GetHeader(QByteArrayLiteral("X-MID")) +
                " was not delivered to the following recipient(s):");
    // Each refused recipient gets a line of its own; empty items, as from a doubled comma, are
    // passed over.
    QByteArrayList items;
    SplitIntoList(bounceList, items);
    for (const QByteArray& item : items)
        if (!item.isEmpty())
            body.append(kIndent + item);
    body.append(QByteArray());
    // The sender also learns which copies did go out. A comma in the list is what selects the
    // plural, and an empty list leaves the sentence out.
    if (!forwardedList.isEmpty()) {
        if (forwardedList.contains(','))
            body.append("The copies to " + forwardedList + " were forwarded.");
        else
            body.append("The copy to " + forwardedList + " was forwarded.");
    }
    return StoreAndRoute(*bounce, TransitFolder, source, depth);
}

bool SendInternetBounce(TMail& message, const QByteArray& bounceList, const QByteArray& reason, int depth,
                        const QByteArray& domain)
{
    const QByteArray why = reason.isEmpty() ? QByteArray(DefaultInternetBounceReason) : reason;
    const QByteArray returnPath = message.GetHeader(QByteArrayLiteral("Return-Path"));
    // The first non-empty address wins, in the order Return-Path, Reply-to, From, X-From. Only
    // Return-Path goes through ExtractAddress; the other headers are taken as they stand and are
    // checked below.
    QByteArray returnAddress = ExtractAddress(returnPath);
    for (const char* name : {"Reply-to", "From", "X-From"})
        if (returnAddress.isEmpty())
            returnAddress = message.GetHeader(QByteArray(name));

    if (domain.isEmpty() || TrimBlanks(bounceList).isEmpty() || returnAddress.isEmpty())
        return false;
    // "postmaster" is searched for in the whole list in any case, so one such address suppresses
    // the bounce for the other recipients too.
    if (!IsEmailAddress(returnAddress) || bounceList.toLower().contains("postmaster"))
        return false;
    // A Return-Path that is present but is no e-mail address stops the bounce even when Reply-to
    // or From gave a usable address. In mail "<>" marks an automatic notice, and answering one
    // could start a loop.
    if (!returnPath.isEmpty() && !IsEmailAddress(returnPath)) {
        WriteDebugLog(3, "No bounce for a message with Return-Path " + returnPath);
        return false;
    }

    std::unique_ptr<TMail> bounce = NewBounce(returnAddress, "grinch@" + domain,
                                              QByteArrayLiteral("Returned mail: User unknown"));
    // The bounce carries the empty return path itself, so if it is ever handed to this function
    // the Return-Path test above ends the exchange.
    bounce->SetHeader(QByteArrayLiteral("Return-Path"), QByteArrayLiteral("<>"));
    QByteArrayList& body = bounce->Body;
    body.append(QByteArrayLiteral("   ----- The following addresses had permanent fatal errors -----"));
    body.append(bounceList);
    body.append(QByteArray());
    body.append(QByteArrayLiteral("   ----- Transcript of session follows -----"));
    // One pass over the list, each item as GetNthAddress gives it: a long list is not read again
    // from its start for each of its addresses.
    int count = 0;
    // The loop works on a copy because TakeFirstAddress takes each item off the front of it; the
    // loop ends when nothing is left.
    QByteArray rest = TrimBlanks(bounceList);
    while (!rest.isEmpty()) {
        QByteArray item = TakeFirstAddress(rest);
        CutBetween(QByteArrayLiteral("("), QByteArrayLiteral(")"), item);
        body.append('<' + TrimBlanks(item) + "> " + why);
        ++count;
    }
    body.append(QByteArray());
    body.append(count == 1 ? QByteArrayLiteral("The following message could not be delivered to that recipient:")
                           : QByteArrayLiteral("The following message could not be delivered to those recipients:"));
    body.append(QByteArray());
    // The headers are reduced on a copy, so the caller's message keeps its own and can still be
    // forwarded to other recipients.
    std::unique_ptr<TMail> original = TMail::CreateCopy(message, false);
    original->KeepOnlyHeaders({});
    body.append(original->Header);
    body.append(QByteArray());
    // A body of six lines is quoted whole without the closing marker; one of seven gives six lines
    // and the marker.
    body.append(message.Body.mid(0, InternetBounceBodyLines));
    if (message.Body.size() > InternetBounceBodyLines)
        body.append(QByteArrayLiteral("... remainder deleted ..."));
    // The empty source means that StoreAndRoute writes no X-Via header.
    return StoreAndRoute(*bounce, OutBoxFolder, {}, depth);
}

bool SendRadioBounce(TMail& message, const QByteArray& bounceList, const QByteArray& domain, int depth,
                     const QByteArray& source)
{
    if (TrimBlanks(bounceList).isEmpty())
        return false;
    // From comes first here and X-From is only the substitute.
    QByteArray sender = message.GetHeader(QByteArrayLiteral("From"));
    if (sender.isEmpty())
        sender = message.GetHeader(QByteArrayLiteral("X-From"));
    if (sender.isEmpty())
        return false;

    std::unique_ptr<TMail> bounce = NewBounce(sender, StationAddress(QByteArrayLiteral("grinch"), domain),
                                              QByteArrayLiteral("Returned mail: Invalid address"));
    const QByteArray mid = message.GetHeader(QByteArrayLiteral("X-MID"));
    QByteArrayList& body = bounce->Body;
    // A comma in the list selects the plural text. Unlike the limited access bounce, the list
    // stays on one line as it was passed in.
    if (bounceList.contains(',')) {
        body.append("Message id# " + mid + " could not be sent to the following recipients:");
        body.append(kIndent + bounceList);
        body.append(QByteArrayLiteral("These are not valid addresses. The message was forwarded to other recipients (if any)."));
    } else {
        body.append("Message id# " + mid + " could not be sent to the following recipient:");
        body.append(kIndent + bounceList);
        body.append(QByteArrayLiteral("This is not a valid address. The message was forwarded to other recipients (if any)."));
    }
    return StoreAndRoute(*bounce, TransitFolder, source, depth);
}

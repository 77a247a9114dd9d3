/*
 * Walks the routing rules over one message and carries out the actions of the rules that match.
 * RouteMessage and RouteMessageFile both go through EvaluateRoutingRules, which tests event,
 * source and conditions for a rule, then hands its actions to RunRouterAction with a shared
 * TRouterCall that carries the flags Handled, Disposed and StoreFailed back. An empty FileName
 * means that the message is not stored yet, and the fallback into the faulty folder depends on it.
 * The notification pointer, the seams and the store-failure flag are shared by the whole process.
 */
#include "Router.h"

#include "Addresses.h"
#include "Callsigns.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MessageIds.h"
#include "MessageOps.h"
#include "OwnAddresses.h"
#include "RouterActions.h"
#include "RoutingLog.h"
#include "RoutingRules.h"
#include "StoreSeams.h"
#include "TextUtils.h"
#include "Wildcard.h"

#include <atomic>
#include <exception>

namespace {

// Atomic because routing threads read it while another thread may set it. The pointer is not owned
// here, so the object must outlive its use or be replaced by null first.
std::atomic<TRouterNotifications*> notifications{nullptr};
// The operator has been told that messages cannot be stored; cleared by the next good store.
std::atomic<bool> storeFailureTold{false};

// Built on first use, so it is ready even for code that runs during static initialisation. Reads
// and writes take no lock.
TRouterSeams& MutableRouterSeams()
{
    static TRouterSeams seams;
    return seams;
}

bool RouterContainsNoCase(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

bool RouterBeginsNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

// The text a condition's field selects.
QByteArray ConditionFieldText(TMail& message, const QByteArray& field)
{
    if (TextEquals(field, "<any header>"))
        return message.Header.join("\r\n");
    if (TextEquals(field, "<body>"))
        return message.Body.join("\r\n");
    if (TextEquals(field, "<recipient>")) {
        const QByteArray first = GetNthAddress(message.GetHeader("X-BV-RCPT"), 1);
        return first.isEmpty() ? GetNthAddress(message.GetHeader("To"), 1) : first;
    }
    if (TextEquals(field, "<any recipient>")) {
        QByteArrayList parts;
        // Joined with commas because EvaluateRoutingCondition splits the "<any" fields at commas
        // again. A missing header leaves an empty part, which is skipped there.
        for (const char* name : {"X-BV-RCPT", "X-RCPT-TO", "X-To", "To", "Cc", "Bcc"})
            parts << message.GetHeader(name);
        return parts.join(',');
    }
    // A named field is tested as it reads, its encoded words decoded (as the stored copy shows it).
    if (TextEquals(field, "From") || TextEquals(field, "<from>")) {
        const QByteArray from = message.GetHeader("From");
        return MailCodecs().DecodeRfc2047Text(from.isEmpty() ? message.GetHeader("X-From") : from);
    }
    return MailCodecs().DecodeRfc2047Text(message.GetHeader(field));
}

// The "equal" test of one item against a token or a wildcard pattern.
bool ItemEquals(const QByteArray& item, const QByteArray& value, QByteArray& capture)
{
    // The tokens are looked for anywhere in the value and come before the wildcard match. They
    // leave capture untouched; only MatchWildcard is given it.
    if (RouterContainsNoCase(value, "<hamcall"))
        return IsValidHamCallsign(item);
    if (RouterContainsNoCase(value, "<callsign"))
        return IsRadioAddress(item);
    if (RouterContainsNoCase(value, "<emailaddr>"))
        return IsEmailAddressList(item);
    if (RouterContainsNoCase(value, "<ouraddress>"))
        return IsOwnAddress(item);
    if (RouterContainsNoCase(value, "<ourcall>"))
        return IsOwnCallsign(item);
    return MatchWildcard(item, value, capture);
}

// The order of the tests matters: "contain" and "begin" both hold the letters "in", so the "in"
// test must come after them. With "in" first, "begin" would accept the value anywhere in the item.
bool ItemPasses(const QByteArray& item, const QByteArray& op, const QByteArray& value, QByteArray& capture)
{
    if (RouterContainsNoCase(op, "contain"))
        return PosNoCase(value, item) > 0 || value.isEmpty();
    if (RouterContainsNoCase(op, "begin"))
        return RouterBeginsNoCase(item, value);
    if (RouterContainsNoCase(op, "in"))
        return PosNoCase(value, item) > 0 || value.isEmpty();
    if (RouterContainsNoCase(op, "equal"))
        return ItemEquals(item, value, capture);
    // An unknown operator matches nothing, but with "not" in it the caller turns this into a
    // match.
    return false;
}

// A rule without a source takes any source; otherwise one fitting prefix is enough, so "POP" also
// takes "POP.user".
bool SourceMatches(const QByteArray& source, const TRoutingEntry& rule)
{
    if (rule.Source.isEmpty())
        return true;
    for (const QByteArray& prefix : rule.SourceItems())
        if (RouterBeginsNoCase(source, prefix))
            return true;
    return false;
}

// A received message that no rule put into a file: kept aside so nothing is lost.
void KeepUnstoredMessage(TMail& message, const QByteArray& source, const QByteArray& event)
{
    const QByteArray folder = ExpandAndCreateFolder(QByteArray(FaultyRouterFolder));
    QByteArray mid = message.GetHeader("X-MID");
    QByteArray file;
    if (!folder.isEmpty())
        MakeMessageFileName(folder, mid, file);
    if (file.isEmpty() || !message.SaveAs(file)) {
        const QByteArray error = LastFileError();
        WriteDebugLog(1, "RouteMessage: received message from " + MakePrintable(source) +
                             " was not stored by any rule and could not be kept: " + error);
        if (!file.isEmpty())
            message.SetFileName(QByteArray());
        // Tells RouteMessage's caller that the message exists nowhere in the store and the input
        // must be kept.
        message.StoreFailed = true;
        ReportStoreFailure(folder, error);
        return;
    }
    StoreSucceeded();
    WriteDebugLog(2, "RouteMessage: received message from " + MakePrintable(source) + " (" + MakePrintable(event) +
                         ") was not stored by any rule; kept as " + file);
}

}  // namespace

bool EvaluateRoutingCondition(TMail& message, const QByteArray& field, const QByteArray& op,
                              const QByteArray& value, QByteArray& capture)
{
    if (field.isEmpty())
        return true;
    const QByteArray text = ConditionFieldText(message, field);
    QByteArrayList items;
    if (RouterContainsNoCase(field, "<any")) {
        QByteArray rest = text;
        rest.replace(';', ',');
        for (const QByteArray& item : rest.split(','))
            items << TrimBlanks(item);
    } else {
        items << text;
    }
    bool result = false;
    for (const QByteArray& item : items) {
        // Empty items are not tested, so a missing header fails even an "equal" with an empty
        // value, and passes a "not" operator.
        if (item.isEmpty())
            continue;
        // No early exit after a match: the remaining items are still compared and may change
        // capture.
        if (ItemPasses(item, op, value, capture))
            result = true;
    }
    // Negated once, after all items, so "not equal" means that no item is equal. With items a and
    // b, "not equal b" is false although a differs.
    if (RouterContainsNoCase(op, "not"))
        result = !result;
    return result;
}

// Combines strictly from left to right, without precedence: "A or B and C" is (A or B) and C, so
// true, false, false gives false. Each condition is evaluated even when the result is already
// settled, because a later one may set capture.
bool EvaluateRoutingConditions(TMail& message, const QByteArray& conditions, QByteArray& capture)
{
    const QList<TRoutingCondition> items = ParseRoutingConditions(conditions);
    bool result = true;
    for (int i = 0; i < items.size(); ++i) {
        const TRoutingCondition& c = items.at(i);
        const bool value = EvaluateRoutingCondition(message, c.Field, c.Operator, c.Value, capture);
        if (i == 0) {
            result = value;
            continue;
        }
        // The connector is kept with the condition before it. Anything other than "and" or
        // "unless", an empty one included, counts as "or".
        const QByteArray& connector = items.at(i - 1).Connector;
        if (RouterContainsNoCase(connector, "and"))
            result = result && value;
        else if (RouterContainsNoCase(connector, "unless"))
            result = result && !value;
        else
            result = result || value;
    }
    return result;
}

bool EvaluateRoutingRules(TMail* message, const QByteArray& source, const QByteArray& event, int& depth)
{
    if (!message)
        return false;
    const TMail::TReloadHold hold(message);
    // Noted before the walk, since a Store action gives the message a file name.
    const bool unstored = message->FileName.isEmpty();
    QByteArray logText = source + ' ' + event;
    ++depth;
    // Counted from 1 for a fresh call, so levels 1 to 4 run and the fifth is refused. Each way out
    // must take the increment back, as the caller goes on using the counter.
    if (depth >= MaxRouterDepth) {
        AddRouterNote(0, "Too many Router recursions, processing aborted. " + message->FileName + ", " + source + ", " +
                             event, logText);
        WriteRouterLogEntry(message, logText, depth);
        --depth;
        return false;
    }

    TRouterCall call{source, event, depth, logText};
    const QByteArray key = RouterEventKey(event);
    // Holding the shared pointer keeps this rule list alive until the walk ends.
    const std::shared_ptr<const std::vector<TRoutingEntry>> shared = SharedRoutingRules();
    static const std::vector<TRoutingEntry> noRules;
    const std::vector<TRoutingEntry>& rules = shared ? *shared : noRules;
    const int count = int(rules.size());
    int index = 0;
    try {
        int examined = 0;
        while (index < count) {
            // A restart does not reset this count. With 3 rules, 30 examinations are allowed and
            // the next one ends the walk.
            if (++examined > 10 * count) {
                AddRouterNote(0, QByteArrayLiteral("Router loop, aborted"), logText);
                break;
            }
            const TRoutingEntry& rule = rules[size_t(index)];
            QByteArray capture;
            const bool matches = rule.HasEventItem(key) && SourceMatches(source, rule) &&
                                 EvaluateRoutingConditions(*message, rule.Conditions, capture);
            if (!matches) {
                ++index;
                continue;
            }
            // Set before the actions run, because an action such as Post or Settings may clear it
            // again.
            call.Handled = true;
            // "*" is put into each item after the items are split, so a capture cannot add actions.
            for (TRoutingAction action : rule.ActionItems()) {
                // Must be read before the replacement below removes the "*". Store and Move use it
                // to refuse a folder outside the data root when message text had a part in the
                // name.
                call.ArgumentFromMessage = action.Argument.contains('*');
                action.Name.replace('*', capture);
                action.Argument.replace('*', capture);
                RunRouterAction(action, message, call);
                if (call.StoreFailed)
                    break;
            }
            call.ArgumentFromMessage = false;
            if (call.StoreFailed)
                break;
            // After a restart the rules are tested against the message as the actions left it, so
            // an earlier rule may match now.
            if (rule.Restarts())
                index = 0;
            else if (rule.Continues())
                ++index;
            else
                break;
        }
    } catch (const std::exception& e) {
        // The exception ends the walk but not the function, so the log line is still written and
        // depth is still restored.
        AddRouterNote(0, QByteArrayLiteral("Exception in Routing Loop: ") + e.what() + " (index=" +
                             QByteArray::number(index) + ")",
                      logText);
    } catch (...) {
        AddRouterNote(0, "Exception in Routing Loop: unknown (index=" + QByteArray::number(index) + ")", logText);
    }
    // Rules that matched a received message but neither stored nor disposed of it (a Flag alone,
    // an aborted loop) did not take it: the caller keeps it rather than lose it.
    if (call.Handled && !call.Disposed && !call.StoreFailed && unstored && message->FileName.isEmpty() &&
        TextEquals(key, QByteArrayLiteral("Received"))) {
        AddRouterNote(2, QByteArrayLiteral("Not stored by any rule"), logText);
        call.Handled = false;
    }
    WriteRouterLogEntry(message, logText, depth);
    --depth;
    if (call.StoreFailed) {
        message->StoreFailed = true;
        return false;
    }
    return call.Handled;
}

bool RouteMessage(TMail* message, const QByteArray& source, const QByteArray& event)
{
    if (!message)
        return false;
    const bool unstored = message->FileName.isEmpty();
    // Clears the result of an earlier attempt, so a message routed again is judged by this walk
    // alone.
    message->StoreFailed = false;
    int depth = 0;
    const bool handled = EvaluateRoutingRules(message, source, event, depth);
    if (message->StoreFailed)
        return false;
    // FileName is checked again because unhandled does not mean unstored: a Post without a known
    // target stores the message in the Outbox and then clears Handled.
    if (unstored && !handled && message->FileName.isEmpty() &&
        TextEquals(RouterEventKey(event), QByteArrayLiteral("Received")))
        KeepUnstoredMessage(*message, source, event);
    return handled;
}

bool RouteMessageFile(const QByteArray& file, const QByteArray& source, const QByteArray& event)
{
    std::unique_ptr<TMail> message = TMail::CreateFromFile(file);
    if (message->LoadFailed) {
        // Saving the empty object would overwrite the file: leave it as it is.
        WriteDebugLog(2, "RouteMessageFile: cannot load " + file + " (" + MakePrintable(source) + " " +
                             MakePrintable(event) + "); the file is left as it is");
        return false;
    }
    int depth = 0;
    const bool handled = EvaluateRoutingRules(message.get(), source, event, depth);
    // Delete clears the name when no file remains, so this save cannot bring a deleted message
    // back.
    if (!message->FileName.isEmpty())
        message->Save();
    return handled;
}

void InstallRouter()
{
    TStoreSeams seams = StoreSeams();
    seams.RouteMessage = [](TMail& message, const QByteArray& source, const QByteArray& event) {
        return RouteMessage(&message, source, event);
    };
    seams.RouteMessageFile = &RouteMessageFile;
    SetStoreSeams(seams);
}

void ReportStoreFailure(const QByteArray& folder, const QByteArray& error)
{
    // The exchange lets just one of several failing threads report; the others return without
    // logging.
    if (storeFailureTold.exchange(true))
        return;
    const QByteArray text = "Messages cannot be stored in " + (folder.isEmpty() ? QByteArrayLiteral("the data folder") : folder) +
                            ": " + (error.isEmpty() ? QByteArrayLiteral("write failed") : error) +
                            ". Incoming messages are refused and stay with the sender until this is mended.";
    WriteDebugLog(0, text);
    if (TRouterNotifications* notify = RouterNotifications())
        notify->StoreFailed(text);
}

void StoreSucceeded()
{
    storeFailureTold = false;
}

TRouterNotifications* RouterNotifications()
{
    return notifications.load();
}

void SetRouterNotifications(TRouterNotifications* routerNotifications)
{
    notifications = routerNotifications;
}

const TRouterSeams& RouterSeams()
{
    return MutableRouterSeams();
}

void SetRouterSeams(const TRouterSeams& seams)
{
    MutableRouterSeams() = seams;
}

// The old seams are saved before the body replaces them. Nested objects must end in reverse order,
// or an outer set is restored too early.
ScopedRouterSeams::ScopedRouterSeams(const TRouterSeams& seams) : saved_(MutableRouterSeams())
{
    MutableRouterSeams() = seams;
}

ScopedRouterSeams::~ScopedRouterSeams()
{
    MutableRouterSeams() = saved_;
}

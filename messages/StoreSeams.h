#pragma once
// Seams from the message store to the parts built on it: the address book, the station's reserved
// and own addresses, the router, shadow mail and the store's windows. Each is a function object;
// an empty one does nothing (the result given in its comment). The program sets them at start-up
// on the main thread before worker threads run; a test sets its own with ScopedStoreSeams.

#include <QByteArray>

#include <functional>

class QObject;
class TAddressBookNames;
class TMail;

struct TStoreSeams {
    // The address book's names (may be null: no names known).
    const TAddressBookNames* AddressBook = nullptr;
    // Whether an address (the decoded To item) is one of the reserved addresses. Empty: false.
    std::function<bool(const QByteArray& address)> IsReservedAddress;
    // Whether an address is one of the station's own. Empty: false.
    std::function<bool(const QByteArray& address)> IsOwnAddress;
    // The router: true when a rule handled the message. Empty: false.
    std::function<bool(TMail& message, const QByteArray& source, const QByteArray& event)> RouteMessage;
    std::function<bool(const QByteArray& file, const QByteArray& source, const QByteArray& event)>
        RouteMessageFile;
    // Queues the delete request for the message's shadow copy on the mail server. Empty: nothing.
    std::function<void(const QByteArray& file)> RequestShadowDelete;
    // Shows the index rebuild window for the folder modally; true when it ended with OK. Empty: false.
    std::function<bool(const QByteArray& folder)> ShowRebuildWindow;
    // Asks the operator a Yes/No warning; true for Yes. Empty: false (No).
    std::function<bool(QObject* owner, const QByteArray& text)> AskYesNoWarning;
    // The index window applies its pending folder changes. Empty: nothing.
    std::function<void()> ApplyIndexChanges;
};

const TStoreSeams& StoreSeams();
void SetStoreSeams(const TStoreSeams& seams);

// Sets seams for a scope and restores the previous ones afterwards.
class ScopedStoreSeams
{
public:
    explicit ScopedStoreSeams(const TStoreSeams& seams);
    ~ScopedStoreSeams();
    ScopedStoreSeams(const ScopedStoreSeams&) = delete;
    ScopedStoreSeams& operator=(const ScopedStoreSeams&) = delete;

private:
    TStoreSeams saved_;
};

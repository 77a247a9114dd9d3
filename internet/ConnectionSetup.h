#pragma once
// The rules of the connection setup dialogs, without widgets: "Network Connection Setup" (a dial-up
// entry's modem, phone number, login name and password) and "Iridium GO! Settings" (a satellite
// device's address, login and minimum signal). The dial-up entries are reached through
// TDialEntryStore, so the rules are tested against a store of the test's own.
//
// Threads: main thread only.

#include <QByteArray>
#include <QByteArrayList>

// The dial-up entries' properties and stored credentials.
class TDialEntryStore
{
public:
    virtual ~TDialEntryStore() = default;
    // 0 with the entry's device name, device type and phone number; 623 when there is no such
    // entry; another code on other errors.
    virtual int ReadProperties(const QByteArray& entry, QByteArray& deviceName, QByteArray& deviceType,
                               QByteArray& phoneNumber) = 0;
    // Creates the entry when it is missing.
    virtual bool WriteProperties(const QByteArray& entry, const QByteArray& deviceName,
                                 const QByteArray& phoneNumber) = 0;
    // False when the credentials cannot be read; the flags tell which fields the store holds.
    virtual bool ReadCredentials(const QByteArray& entry, QByteArray& userName, bool& hasUserName,
                                 QByteArray& password, bool& hasPassword) = 0;
    // Writes the fields whose flag is set.
    virtual bool WriteCredentials(const QByteArray& entry, const QByteArray& userName, bool setUserName,
                                  const QByteArray& password, bool setPassword) = 0;
    virtual bool DeleteEntry(const QByteArray& entry) = 0;
};

// The dial-up entries as NetworkManager keeps them, through its command-line program (an argument
// list, never a shell): a "gsm" or "cdma" profile is an entry of device type "modem" whose device is
// the profile's interface name and whose phone number, user name and password are the profile's
// number, username and password; other profiles show their NetworkManager type. A new entry is a
// "gsm" profile. The password reaches the program as an argument of its "modify" command.
class TNmcliEntryStore : public TDialEntryStore
{
public:
    explicit TNmcliEntryStore(const QByteArray& program = QByteArray());

    int ReadProperties(const QByteArray& entry, QByteArray& deviceName, QByteArray& deviceType,
                       QByteArray& phoneNumber) override;
    bool WriteProperties(const QByteArray& entry, const QByteArray& deviceName, const QByteArray& phoneNumber) override;
    bool ReadCredentials(const QByteArray& entry, QByteArray& userName, bool& hasUserName, QByteArray& password,
                         bool& hasPassword) override;
    bool WriteCredentials(const QByteArray& entry, const QByteArray& userName, bool setUserName,
                          const QByteArray& password, bool setPassword) override;
    bool DeleteEntry(const QByteArray& entry) override;
    // The modem devices NetworkManager knows (types "gsm", "cdma" and "modem").
    bool ListModems(QByteArrayList& modems);

    int TimeoutMs = 30000;

private:
    // "name:value" lines of "connection show" for the fields; the exit code.
    int ShowFields(const QByteArray& entry, const QByteArray& fields, bool secrets, QByteArrayList& values);
    // The profile's type: "gsm", "cdma", another, or empty when it cannot be read.
    QByteArray ProfileType(const QByteArray& entry, int* exitCode = nullptr, QByteArray* device = nullptr);

    QByteArray program_;
};

struct TDialEntryInfo
{
    QByteArray DeviceName, DeviceType, PhoneNumber, UserName, Password;
};

// Reads an entry's properties and credentials; false (info untouched) when its properties cannot
// be read. Credentials that cannot be read leave the user name and password empty.
bool GetEntryInfo(TDialEntryStore& store, const QByteArray& entry, TDialEntryInfo& info);
// Writes what differs from the stored entry (creating it when missing); true when every write made
// succeeded.
bool SetEntryInfo(TDialEntryStore& store, const QByteArray& entry, const QByteArray& deviceName,
                  const QByteArray& phoneNumber, const QByteArray& userName, const QByteArray& password);

// The label under the port box: "(" + the text in the first parentheses of the port's description
// + ")", "(selected port not found)" when the port is not listed; empty for an empty port.
// ports: "port name=device description" lines.
QByteArray PortDescriptionLabel(const QByteArrayList& ports, const QByteArray& port);

// The state of "Network Connection Setup": the boxes' values and the values loaded with the entry.
class TModemSetupRules
{
public:
    explicit TModemSetupRules(TDialEntryStore& store) : store_(store) {}

    QByteArray Entry;
    QByteArray Modem, PhoneNumber, LoginName, Password;  // the boxes

    // The entry change: loads a "modem" entry (any case) into the boxes; any other kind, or one
    // that cannot be read, leaves them as they were. True when loaded.
    bool SelectEntry(const QByteArray& entry);
    // New Connection: creates the entry with only its name (an existing one keeps its properties)
    // and selects it.
    bool NewConnection(const QByteArray& name);
    bool DeleteConnection() { return store_.DeleteEntry(Entry); }
    // "Delete Network Connection "<entry>"?"
    QByteArray DeleteQuestion() const;
    // Close: writes the entry when a box differs from what was loaded; true when nothing needed
    // writing or the write succeeded.
    bool Close();
    bool Changed() const;

private:
    TDialEntryStore& store_;
    QByteArray loadedModem_, loadedPhone_, loadedLogin_, loadedPassword_;
};

// "Iridium GO! Settings": the device's values, with the terminal's built-in ones as defaults.
struct TIridiumGoSettings
{
    QByteArray Address;
    QByteArray UserName;
    QByteArray Password;
    int MinSignal = 5;
    bool ShowMinSignal = true;  // hidden for the Optimizer
};
// The defaults for a device name ("Iridium GO!" or "Optimizer", any case): the [Dialer] settings,
// else the device's built-in values.
TIridiumGoSettings DefaultDeviceSettings(const QByteArray& device);

/*
 * Keeps dial-up entries in a map behind the TDialEntryStore interface, so tests can seed entries,
 * run the dialog or its rules over them and look at the result. Property and credential writes are
 * counted apart, and FailWrites makes both kinds fail.
 */
#pragma once
// Dial-up entries in memory for the connection setup tests.

#include "ConnectionSetup.h"
#include "RasDial.h"

#include <map>

// Dial-up entries in memory; counts the writes.
class TMemoryEntries : public TDialEntryStore
{
public:
    struct TEntry
    {
        // Tests seed entries by position in this order. The default type makes an entry first
        // created by a write a modem entry.
        QByteArray Device, Type = "modem", Phone, User, Password;
    };
    std::map<QByteArray, TEntry> Entries;
    int PropertyWrites = 0, CredentialWrites = 0;
    bool FailWrites = false;  // every write fails

    int ReadProperties(const QByteArray& entry, QByteArray& device, QByteArray& type, QByteArray& phone) override
    {
        auto it = Entries.find(entry);
        if (it == Entries.end())
            return RasErrorCannotFindEntry;
        device = it->second.Device;
        type = it->second.Type;
        phone = it->second.Phone;
        return 0;
    }
    bool WriteProperties(const QByteArray& entry, const QByteArray& device, const QByteArray& phone) override
    {
        // Counted before the failure check, so a refused write counts too.
        ++PropertyWrites;
        if (FailWrites)
            return false;
        // operator[] creates a missing entry, which is how a new connection comes into being.
        Entries[entry].Device = device;
        Entries[entry].Phone = phone;
        return true;
    }
    bool ReadCredentials(const QByteArray& entry, QByteArray& user, bool& hasUser, QByteArray& password,
                         bool& hasPassword) override
    {
        auto it = Entries.find(entry);
        if (it == Entries.end())
            return false;
        user = it->second.User;
        password = it->second.Password;
        // Both count as present even when empty.
        hasUser = hasPassword = true;
        return true;
    }
    bool WriteCredentials(const QByteArray& entry, const QByteArray& user, bool setUser, const QByteArray& password,
                          bool setPassword) override
    {
        ++CredentialWrites;
        if (FailWrites)
            return false;
        // The flag decides, not the text: an empty user with setUser clears the stored name.
        if (setUser)
            Entries[entry].User = user;
        if (setPassword)
            Entries[entry].Password = password;
        return true;
    }
    bool DeleteEntry(const QByteArray& entry) override { return Entries.erase(entry) == 1; }
};

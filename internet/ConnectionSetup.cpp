#include "ConnectionSetup.h"

#include "IridiumGoHttp.h"
#include "IridiumGo.h"
#include "Optimizer.h"
#include "RasDial.h"
#include "TextUtils.h"

bool GetEntryInfo(TDialEntryStore& store, const QByteArray& entry, TDialEntryInfo& info)
{
    TDialEntryInfo read;
    if (store.ReadProperties(entry, read.DeviceName, read.DeviceType, read.PhoneNumber) != 0)
        return false;
    bool hasUser = false, hasPassword = false;
    QByteArray user, password;
    if (store.ReadCredentials(entry, user, hasUser, password, hasPassword)) {
        if (hasUser)
            read.UserName = user;
        if (hasPassword)
            read.Password = password;
    }
    info = read;
    return true;
}

bool SetEntryInfo(TDialEntryStore& store, const QByteArray& entry, const QByteArray& deviceName,
                  const QByteArray& phoneNumber, const QByteArray& userName, const QByteArray& password)
{
    QByteArray storedDevice, storedType, storedPhone;
    const int result = store.ReadProperties(entry, storedDevice, storedType, storedPhone);
    if (result != 0 && result != RasErrorCannotFindEntry)
        return false;
    bool ok = true;
    const bool isNew = result == RasErrorCannotFindEntry;
    bool copied = false;
    if (TextDiffers(deviceName, storedDevice)) {
        storedDevice = deviceName;
        copied = true;
    }
    if (TextDiffers(phoneNumber, storedPhone)) {
        storedPhone = phoneNumber;
        copied = true;
    }
    if (copied || isNew)
        ok = store.WriteProperties(entry, storedDevice, storedPhone) && ok;

    QByteArray storedUser, storedPassword;
    bool hasUser = false, hasPassword = false;
    if (store.ReadCredentials(entry, storedUser, hasUser, storedPassword, hasPassword)) {
        const bool setUser = TextDiffers(userName, hasUser ? storedUser : QByteArray());
        // A password differs in any letter's case too.
        const bool setPassword = password != (hasPassword ? storedPassword : QByteArray());
        if (setUser || setPassword)
            ok = store.WriteCredentials(entry, userName, setUser, password, setPassword) && ok;
    }
    return ok;
}

QByteArray PortDescriptionLabel(const QByteArrayList& ports, const QByteArray& port)
{
    if (port.isEmpty())
        return QByteArray();
    QByteArray text = QByteArrayLiteral("selected port not found");
    for (const QByteArray& line : ports) {
        const int equals = line.indexOf('=');
        if (equals >= 0 && TextEquals(line.left(equals), port)) {
            const QByteArray description = line.mid(equals + 1);
            const int open = description.indexOf('(');
            const int close = open < 0 ? -1 : description.indexOf(')', open + 1);
            if (close > open)
                text = description.mid(open + 1, close - open - 1);
            break;
        }
    }
    return '(' + text + ')';
}

bool TModemSetupRules::SelectEntry(const QByteArray& entry)
{
    Entry = entry;
    TDialEntryInfo info;
    if (!GetEntryInfo(store_, entry, info) || !TextEquals(info.DeviceType, "modem"))
        return false;
    loadedModem_ = Modem = info.DeviceName;
    loadedPhone_ = PhoneNumber = info.PhoneNumber;
    loadedLogin_ = LoginName = info.UserName;
    loadedPassword_ = Password = info.Password;
    return true;
}

bool TModemSetupRules::NewConnection(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    TDialEntryInfo existing;
    const bool exists = GetEntryInfo(store_, name, existing);
    // An existing entry keeps what it holds; a new one is made with only its name.
    const bool ok = exists ? true
                           : SetEntryInfo(store_, name, QByteArray(), QByteArray(), QByteArray(), QByteArray());
    SelectEntry(name);
    return ok;
}

QByteArray TModemSetupRules::DeleteQuestion() const
{
    return "Delete Network Connection \"" + Entry + "\"?";
}

bool TModemSetupRules::Changed() const
{
    return PhoneNumber != loadedPhone_ || LoginName != loadedLogin_ || Password != loadedPassword_ ||
           Modem != loadedModem_;
}

bool TModemSetupRules::Close()
{
    if (!Changed() || Entry.isEmpty())
        return true;
    return SetEntryInfo(store_, Entry, Modem, PhoneNumber, LoginName, Password);
}

TIridiumGoSettings DefaultDeviceSettings(const QByteArray& device)
{
    const bool optimizer = TextEquals(device, OptimizerDeviceName);
    const auto read = DialerSetting;
    TIridiumGoSettings settings;
    if (optimizer) {
        settings.Address = read(OptimizerAddressKey, OptimizerDefaultAddress);
        settings.UserName = read(OptimizerUserNameKey, OptimizerDefaultUserName);
        settings.Password = read(OptimizerPasswordKey, OptimizerDefaultPassword);
        settings.ShowMinSignal = false;
    } else {
        settings.Address = read(IridiumGoAddressKey, IridiumGoDefaultAddress);
        settings.UserName = read(IridiumGoUserNameKey, IridiumGoDefaultUserName);
        settings.Password = read(IridiumGoPasswordKey, IridiumGoDefaultPassword);
    }
    return settings;
}

/*
 * Reads and writes connection entries held by NetworkManager through its command-line program, and
 * applies the rules of a modem setup form on top. TNmcliEntryStore turns requests into program
 * runs and exit codes into results, and keeps no copy of an entry between calls. GetEntryInfo and
 * SetEntryInfo work on a TDialEntryStore; TModemSetupRules holds the edited fields beside the
 * values last loaded and saves through SetEntryInfo on Close. The last function picks the starting
 * settings for a device by its name.
 */
#include "ConnectionSetup.h"

#include "IridiumGoHttp.h"
#include "IridiumGo.h"
#include "Optimizer.h"
#include "RasDial.h"
#include "TextUtils.h"

// --- NetworkManager's entries -------------------------------------------------------------------------

namespace {

bool NmcliIsModemType(const QByteArray& type)
{
    return type == "gsm" || type == "cdma";
}

}  // namespace

TNmcliEntryStore::TNmcliEntryStore(const QByteArray& program)
    : program_(program.isEmpty() ? DialerProgram() : program)
{
}

// Fills values with one item for each requested field, in the order asked, so callers may index it
// even after a failed run; a field that is not in the output stays empty. The terse output has one
// "name:value" line per property: when gsm.number is asked for, the line "gsm.number:*99#" yields
// "*99#". Returns the program's exit code.
int TNmcliEntryStore::ShowFields(const QByteArray& entry, const QByteArray& fields, bool secrets,
                                 QByteArrayList& values)
{
    QByteArrayList arguments{QByteArrayLiteral("-t"), QByteArrayLiteral("-f"), fields};
    // The option that reveals secrets is a global one and has to stand before the word
    // "connection".
    if (secrets)
        arguments.prepend(QByteArrayLiteral("-s"));
    arguments << QByteArrayLiteral("connection") << QByteArrayLiteral("show") << QByteArrayLiteral("id") << entry;
    QByteArray output;
    const int code = RunDialerProgram(program_, arguments, TimeoutMs, &output);
    values.clear();
    const QByteArrayList names = fields.split(',');
    for (const QByteArray& name : names) {
        QByteArray value;
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith(name + ':')) {
                value = line.mid(name.size() + 1);
                if (value.endsWith('\r'))
                    value.chop(1);
                break;
            }
        }
        values << value;
    }
    return code;
}

// The type is empty unless the run succeeded, so callers that ignore the exit code can test the
// type alone. Both pointers may be null.
QByteArray TNmcliEntryStore::ProfileType(const QByteArray& entry, int* exitCode, QByteArray* device)
{
    QByteArrayList values;
    const int code = ShowFields(entry, QByteArrayLiteral("connection.type,connection.interface-name"), false, values);
    if (exitCode)
        *exitCode = code;
    if (device)
        *device = values.value(1);
    return code == 0 ? values.value(0) : QByteArray();
}

// Returns 0 or a RAS error number. Exit code 10 means that the entry does not exist and must stay
// apart from the other failures, because SetEntryInfo creates an entry on that answer and gives up
// on the others.
int TNmcliEntryStore::ReadProperties(const QByteArray& entry, QByteArray& deviceName, QByteArray& deviceType,
                                     QByteArray& phoneNumber)
{
    int code = 0;
    QByteArray device;
    const QByteArray type = ProfileType(entry, &code, &device);
    if (code == 10)
        return RasErrorCannotFindEntry;
    if (code != 0 || type.isEmpty())
        return RasErrorPortNotConnected;
    deviceName = device;
    phoneNumber.clear();
    if (!NmcliIsModemType(type)) {
        deviceType = type;
        return 0;
    }
    // Both broadband types are reported as "modem", the word SelectEntry tests for. A number that
    // cannot be read is left empty and does not fail the call.
    deviceType = QByteArrayLiteral("modem");
    QByteArrayList values;
    if (ShowFields(entry, type + ".number", false, values) == 0)
        phoneNumber = values.value(0);
    return 0;
}

// Creates the entry when it does not exist, else changes its interface and number; a profile that
// is not a modem type is refused and left as it is. An empty device on a new entry becomes "*",
// which binds it to no particular interface.
bool TNmcliEntryStore::WriteProperties(const QByteArray& entry, const QByteArray& deviceName,
                                       const QByteArray& phoneNumber)
{
    int code = 0;
    QByteArray type = ProfileType(entry, &code);
    if (code == 10) {
        // A new entry: a mobile-broadband profile that is not brought up by itself.
        return RunDialerProgram(program_,
                                {QByteArrayLiteral("connection"), QByteArrayLiteral("add"), QByteArrayLiteral("type"),
                                 QByteArrayLiteral("gsm"), QByteArrayLiteral("con-name"), entry,
                                 QByteArrayLiteral("ifname"),
                                 deviceName.isEmpty() ? QByteArrayLiteral("*") : deviceName,
                                 QByteArrayLiteral("connection.autoconnect"), QByteArrayLiteral("no"),
                                 QByteArrayLiteral("gsm.number"), phoneNumber},
                                TimeoutMs, nullptr) == 0;
    }
    if (code != 0 || !NmcliIsModemType(type))
        return false;
    return RunDialerProgram(program_,
                            {QByteArrayLiteral("connection"), QByteArrayLiteral("modify"), QByteArrayLiteral("id"), entry,
                             QByteArrayLiteral("connection.interface-name"), deviceName, type + ".number", phoneNumber},
                            TimeoutMs, nullptr) == 0;
}

// The two flags report that the properties were read, not that they hold text: an entry without a
// password gives hasPassword true and an empty password.
bool TNmcliEntryStore::ReadCredentials(const QByteArray& entry, QByteArray& userName, bool& hasUserName,
                                       QByteArray& password, bool& hasPassword)
{
    const QByteArray type = ProfileType(entry);
    if (!NmcliIsModemType(type))
        return false;
    QByteArrayList values;
    if (ShowFields(entry, type + ".username," + type + ".password", true, values) != 0)
        return false;
    userName = values.value(0);
    password = values.value(1);
    hasUserName = hasPassword = true;
    return true;
}

bool TNmcliEntryStore::WriteCredentials(const QByteArray& entry, const QByteArray& userName, bool setUserName,
                                        const QByteArray& password, bool setPassword)
{
    const QByteArray type = ProfileType(entry);
    if (!NmcliIsModemType(type))
        return false;
    QByteArrayList arguments{QByteArrayLiteral("connection"), QByteArrayLiteral("modify"), QByteArrayLiteral("id"),
                             entry};
    if (setUserName)
        arguments << type + ".username" << userName;
    if (setPassword)
        arguments << type + ".password" << password;
    // Four arguments are the bare command with nothing to set; that counts as success without
    // running the program.
    return arguments.size() == 4 || RunDialerProgram(program_, arguments, TimeoutMs, nullptr) == 0;
}

bool TNmcliEntryStore::DeleteEntry(const QByteArray& entry)
{
    return !entry.isEmpty() &&
           RunDialerProgram(program_, {QByteArrayLiteral("connection"), QByteArrayLiteral("delete"),
                                       QByteArrayLiteral("id"), entry},
                            TimeoutMs, nullptr) == 0;
}

// Appends to modems without clearing it; a failed run leaves it as it was. An output line
// "ttyUSB0:gsm" adds ttyUSB0, while "eth0:ethernet" adds nothing.
bool TNmcliEntryStore::ListModems(QByteArrayList& modems)
{
    QByteArray output;
    if (RunDialerProgram(program_, {QByteArrayLiteral("-t"), QByteArrayLiteral("-f"), QByteArrayLiteral("DEVICE,TYPE"),
                                    QByteArrayLiteral("device")},
                         TimeoutMs, &output) != 0)
        return false;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArrayList fields = SplitTerseLine(line.trimmed());
        const QByteArray type = fields.value(1);
        if (!fields.value(0).isEmpty() && (NmcliIsModemType(type) || type == "modem"))
            modems << fields.value(0);
    }
    return true;
}

// --- Entry rules -----------------------------------------------------------------------------------------

bool GetEntryInfo(TDialEntryStore& store, const QByteArray& entry, TDialEntryInfo& info)
{
    // Collected in a local copy, so info is untouched when the entry cannot be read. Unreadable
    // credentials are no failure: the user name and password are just not filled in.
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

// Compares with what the store holds now and writes only the differences. Properties go first,
// since a new entry must exist before WriteCredentials can find its type.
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
    // A new entry is written even when both values are empty, or NewConnection would create
    // nothing.
    if (copied || isNew)
        ok = store.WriteProperties(entry, storedDevice, storedPhone) && ok;

    QByteArray storedUser, storedPassword;
    bool hasUser = false, hasPassword = false;
    if (store.ReadCredentials(entry, storedUser, hasUser, storedPassword, hasPassword)) {
        const bool setUser = TextDiffers(userName, hasUser ? storedUser : QByteArray());
        // A password differs in any letter's case too.
        const bool setPassword = password != (hasPassword ? storedPassword : QByteArray());
        // The store call stands before "&& ok", so credentials are written even when the
        // properties failed, and the earlier failure still shows in the result.
        if (setUser || setPassword)
            ok = store.WriteCredentials(entry, userName, setUser, password, setPassword) && ok;
    }
    return ok;
}

// Expects "port=description" lines and shows what the description has in parentheses. For port
// ttyS0 the line "ttyS0=Serial port (COM1)" has them at positions 12 and 17 of the description, so
// the four characters from 13 give "(COM1)". An empty port gives an empty label.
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
    // Field and loaded copy are set together, so Changed is false until a field is edited.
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
    // This is false for other read errors too, but SetEntryInfo reads again and creates only when
    // the entry is reported as not found.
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

// Without a change or a selected entry nothing is written and the result is true.
bool TModemSetupRules::Close()
{
    if (!Changed() || Entry.isEmpty())
        return true;
    return SetEntryInfo(store_, Entry, Modem, PhoneNumber, LoginName, Password);
}

// A name other than the optimizer's gets the Iridium GO settings, and there ShowMinSignal keeps
// the default of its struct.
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

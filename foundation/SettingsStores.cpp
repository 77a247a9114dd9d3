/*
 * Keeps four INI stores behind global pointers and hands out their ownership as a set: SetStores
 * fills all the slots and deletes what they held, while ScopedSettingsStores first lifts the
 * current stores out so that they survive. Passwords go through the same stores, enciphered under
 * a starred key or plain, and the file's mode is narrowed before the value is written.
 */
#include "SettingsStores.h"

#include "FileCipher.h"
#include "IniFile2.h"
#include "SystemsEntry.h"

#include <memory>

TIniFile2* CommonIni = nullptr;
TIniFile2* UserIni = nullptr;
TIniFile2* StationsIni = nullptr;
TIniFile2* SettingsRegistry = nullptr;

namespace {

TIniFile2** const Stores[4] = {&CommonIni, &UserIni, &StationsIni, &SettingsRegistry};

// Takes ownership of the arguments. The slot gets its new store before the old one is deleted, so
// it never points at a freed object; passing the store a slot already holds would delete it in
// place.
void SetStores(TIniFile2* common, TIniFile2* user, TIniFile2* stations, TIniFile2* registry)
{
    TIniFile2* const fresh[4] = {common, user, stations, registry};
    for (int i = 0; i < 4; ++i) {
        TIniFile2* old = *Stores[i];
        *Stores[i] = fresh[i];
        delete old;
    }
}

}  // namespace

void OpenSettingsStores(const QByteArray& commonRoot, const QByteArray& userRoot)
{
    SetStores(new TIniFile2(commonRoot + ProgramSettingsFileName), new TIniFile2(userRoot + ProgramSettingsFileName),
              new TIniFile2(userRoot + StationsSettingsFileName), new TIniFile2(userRoot + RegistrySettingsFileName));
}

void CloseSettingsStores()
{
    SetStores(nullptr, nullptr, nullptr, nullptr);
}

ScopedSettingsStores::ScopedSettingsStores(const QByteArray& folder)
{
    // Emptying the slots leaves SetStores nothing to delete, so the saved stores stay alive.
    for (int i = 0; i < 4; ++i) {
        m_saved[i] = *Stores[i];
        *Stores[i] = nullptr;
    }
    OpenSettingsStores(folder, folder);
}

ScopedSettingsStores::~ScopedSettingsStores()
{
    // Deletes the scope's own stores; nested scopes must therefore end in reverse order.
    SetStores(m_saved[0], m_saved[1], m_saved[2], m_saved[3]);
}

QByteArray ReadSecretSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key, const QByteArray& def)
{
    // Presence decides, not content: for key "Pin", an existing "Pin*" wins even when its value is
    // empty.
    const QByteArray starred = key + '*';
    if (ini.ValueExists(section, starred))
        return DecryptText(ini.ReadString(section, starred, QByteArray()), 1);
    return ini.ReadString(section, key, def);
}

QByteArray SecretSettingValue(const QByteArray& secret)
{
    return EncryptText(secret, 1, QByteArray(), 1, 24);
}

void KeepSettingsFilePrivate(const TIniFile2& ini)
{
    CreateOwnerOnlyFile(ini.FileName());
    RestrictFileToOwner(ini.FileName());
}

bool WriteSecretSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key, const QByteArray& secret)
{
    // The cipher's phrase is the program's own: only the file's mode keeps others out.
    KeepSettingsFilePrivate(ini);
    // The plain key is deleted only after the write succeeded, so a failure never loses the only
    // copy.
    return ini.WriteString(section, key + '*', SecretSettingValue(secret)) && ini.DeleteKey(section, key);
}

void WritePlainPasswordSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key,
                               const QByteArray& password)
{
    if (!password.isEmpty())
        KeepSettingsFilePrivate(ini);
    ini.WriteString(section, key, password);
}

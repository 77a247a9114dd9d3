#pragma once
// The program-wide settings stores, opened at start-up and read everywhere:
//   CommonIni          common root + "Brevant.ini" (hardware shared by all users)
//   UserIni            per-user root + "Brevant.ini" (everything else)
//   StationsIni        per-user root + "Stations.ini"
//   SettingsRegistry   per-user root + "Registry.ini": stands in for the registry key
//                      "Software\Morvek Vantorquist\Brevant\" (section = subkey, key = value name)
// The pointers are null until OpenSettingsStores. Tests point them at temporary files with
// ScopedSettingsStores. Set and cleared on the main thread only; other threads just use them.

#include <QByteArray>

class TIniFile2;

extern TIniFile2* CommonIni;
extern TIniFile2* UserIni;
extern TIniFile2* StationsIni;
extern TIniFile2* SettingsRegistry;

inline constexpr char ProgramSettingsFileName[] = "Brevant.ini";
inline constexpr char StationsSettingsFileName[] = "Stations.ini";
inline constexpr char RegistrySettingsFileName[] = "Registry.ini";

// Roots are folder paths ending with "/". Replaces stores already open.
void OpenSettingsStores(const QByteArray& commonRoot, const QByteArray& userRoot);
void CloseSettingsStores();

// A secret setting (a password): the encrypted "<key>*" (file cipher, base64, padded to 24) when
// present, else the older plain "<key>", else def. Writing stores "<key>*" and removes the plain key;
// false when the file could not be written (a plain key then stays).
QByteArray ReadSecretSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key,
                             const QByteArray& def = {});
bool WriteSecretSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key, const QByteArray& secret);
// The value "<key>*" holds for a secret.
QByteArray SecretSettingValue(const QByteArray& secret);
// Makes the settings file readable and writable by its owner only (made so when missing), before
// a password goes into it: plain, or under the cipher, whose phrase is the program's own.
void KeepSettingsFilePrivate(const TIniFile2& ini);
// A password kept as it is under the key, for the settings that are read so; the file is kept
// private first when the password is not empty.
void WritePlainPasswordSetting(TIniFile2& ini, const QByteArray& section, const QByteArray& key,
                               const QByteArray& password);

// Opens all four stores in one folder for a scope and restores the previous ones afterwards.
class ScopedSettingsStores
{
public:
    explicit ScopedSettingsStores(const QByteArray& folder);
    ~ScopedSettingsStores();
    ScopedSettingsStores(const ScopedSettingsStores&) = delete;
    ScopedSettingsStores& operator=(const ScopedSettingsStores&) = delete;

private:
    TIniFile2* m_saved[4];
};

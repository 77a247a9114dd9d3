#pragma once
// The telnet client's station lists: per system a list of station names, the selected one, and for
// each station its host, port, time-out, password, protocol choice and auto-check flag, kept in the
// per-user settings section "Telnet2 Client". Also the conversion of the older "Telnet Client"
// section, the default entries of the network's and the ham system, and the rules of the station
// settings dialog (TTelnetStationEditor; the dialog itself is a window).
//
// Thread use: main thread (the telnet client window and its dialog).

#include <QByteArray>
#include <QByteArrayList>

#include <vector>

class TIniFile2;
class TSystemsEntry;

namespace TelnetClientKeys {
inline constexpr char Section[] = "Telnet2 Client";
inline constexpr char OldSection[] = "Telnet Client";
inline constexpr char SelectedSystem[] = "Selected System";
// system + suffix
inline constexpr char StationList[] = " Station List";
inline constexpr char SelectedStation[] = " Selected Station";
// system "." station " " + key
inline constexpr char Alias[] = "Alias";
inline constexpr char Host[] = "Host";
inline constexpr char Port[] = "Port";
inline constexpr char Timeout[] = "Timeout";
inline constexpr char LocalCallsign[] = "Local Callsign";
inline constexpr char Password[] = "Password";
inline constexpr char B1Protocol[] = "B1Protocol";
inline constexpr char Include[] = "Include";
// In a system's own settings file.
inline constexpr char SystemSettingsSection[] = "Settings";
inline constexpr char DefaultTelnetServers[] = "Default Telnet Servers";
inline constexpr char InternetGatewaySection[] = "Internet Gateway";
}  // namespace TelnetClientKeys

// Built-in "Default Telnet Servers" of the network system (callsign,host,port items joined by ";")
// and of the ham system (name,host,port,password).
inline constexpr char DefaultNetworkTelnetServers[] = "TWKA,telnet1.tidewick.net,50;TWKB,telnet2.tidewick.net,50";
inline constexpr char DefaultHamTelnetServers[] = "WL2K,cms.winlink.org,8772,QRVportal";
inline constexpr int DefaultTelnetTimeout = 60;
inline constexpr int DefaultStationTimeout = 120;

// system "." station " " key
QByteArray TelnetStationKey(const QByteArray& system, const QByteArray& station, const QByteArray& key);

// Converts the old section when "Telnet2 Client" has no keys; true when it did.
bool MigrateTelnetSettings(TIniFile2& ini);
// The default entries of the enabled "Tidewick" and "Ham" systems (SystemsList).
void MakeDefaultStationLists(TIniFile2& ini);

// One station's values as the client window uses them.
struct TTelnetStation {
    QByteArray Name;
    QByteArray Alias;  // the name when absent
    QByteArray Host;
    int Port = 0;
    int Timeout = DefaultTelnetTimeout;
    QByteArray LocalCallsign;
    QByteArray Password;
    bool B1Protocol = false;
    bool Include = false;
};
// The values of a station of the system: the password is the station's (the system's telnet
// password by default) when the system has telnet passwords, else the system password; B1 only
// when the system allows a protocol choice.
TTelnetStation ReadTelnetStation(const TIniFile2& ini, const TSystemsEntry& system, const QByteArray& station);
QByteArrayList ReadTelnetStationList(const TIniFile2& ini, const QByteArray& system);

// The rules of the station settings dialog (caption system + " Internet Settings"): one tab per
// station of the system's list. Each tab's boxes are kept while other tabs are shown, and OK
// writes every tab that was changed.
class TTelnetStationEditor
{
public:
    enum class TField { None, RemoteId, Host, Port };
    struct TBoxes {
        QByteArray RemoteId;
        QByteArray Host;
        QByteArray Port;
        QByteArray Timeout;
        QByteArray Password;
        bool B1Protocol = false;
        bool Include = false;
    };

    TTelnetStationEditor(TIniFile2& ini, const TSystemsEntry* system, const QByteArray& station);

    QByteArray Caption() const;
    QByteArrayList Tabs() const;
    int CurrentTab() const { return current_; }
    bool ShowPassword() const;  // the system has telnet passwords
    bool ShowProtocol() const;  // the system allows a protocol choice
    // The current tab's boxes; empty boxes without a system or station. Editing them marks the tab.
    const TBoxes& Boxes() const;
    TBoxes& EditBoxes();

    void SelectTab(int index);
    // The "Remote ID:" box typed: the tab and the station take the text.
    void SetRemoteId(const QByteArray& text);
    // New: false for an empty name (nothing added), a name in use (message "Server name is already
    // in use") or one holding "," or "="; else the tab goes after the current one and is selected.
    bool AddStation(const QByteArray& name, QByteArray& message);
    void DeleteCurrent();
    // OK: false with the message and the box to focus when a tab is incomplete, or its name is taken
    // or unusable (that tab becomes current); else the lists and the changed stations are written.
    bool Accept(QByteArray& message, TField& focus);

private:
    struct TTab {
        QByteArray Name;
        TBoxes Boxes;
        bool Changed = false;
    };
    TBoxes LoadBoxes(const QByteArray& station) const;
    bool Check(int index, QByteArray& message, TField& focus);
    void WriteTab(const TTab& tab);

    TIniFile2& ini_;
    const TSystemsEntry* system_;
    std::vector<TTab> tabs_;
    int current_ = -1;
    TBoxes empty_;
};

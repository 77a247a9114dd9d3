#pragma once
// The rules of the telnet server window ("Telnet Server"): it owns the server core (TelnetServer.h)
// with a session engine per slot carrying the opening, station-side, mailbox, FBB and plain BBS
// layers, loads and stores the window's settings, starts and stops listening from the "Enabled"
// box, follows the system box, refreshes a slot's tab, and decides the close question and the
// close button's caption. The window (ui/TelnetServerForm) mirrors the control fields.
//
// Threads: main thread, except the channel handler, which the server's connection threads call (the
// window posts ChannelChanged to itself).

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>
#include <mutex>

class TSessionEngine;
class TTelnetServer;

inline constexpr char TelnetServerPlacementName[] = "Telnet Server Window";

// The layers and folders every link window's engine gets: the opening layers, then the FBB
// exchange and plain BBS forwarding.
void AddLinkLayers(TSessionEngine& engine);

class TTelnetServerWindow
{
public:
    // bindAddress: where the ports listen (tests: 127.0.0.1).
    explicit TTelnetServerWindow(const QByteArray& bindAddress = QByteArrayLiteral("0.0.0.0"));
    ~TTelnetServerWindow();  // FormDestroy: settings written, listening stopped, sessions closed
    TTelnetServerWindow(const TTelnetServerWindow&) = delete;
    TTelnetServerWindow& operator=(const TTelnetServerWindow&) = delete;

    // The handler connection threads call with a slot number (0 when none was taken). When this
    // returns, the handler it replaces is neither running nor called again.
    void SetChannelChangedHandler(std::function<void(int slot)> handler);

    // --- Controls ---
    QByteArray PortsText;
    bool Enabled = false;
    QByteArrayList Systems;
    QByteArray SystemName;
    bool SystemBoxVisible = false;
    QByteArray PasswordText;
    QByteArray CloseCaption = QByteArrayLiteral("&Close");

    TTelnetServer& Server() { return *server_; }
    TSessionEngine& Session(int slot);

    // Settings read, the system box filled; listening starts when "Enabled" is set.
    void FormCreate();
    void EnabledBoxClick(bool checked);
    void SystemBoxChange(const QByteArray& system);
    void PasswordChange(const QByteArray& text);
    // The tab of a slot: caption and highlight; false when its lock was busy (nothing changes).
    bool ChannelChanged(int slot, QByteArray& caption, bool& highlighted);
    // The close question (empty: none).
    QByteArray CloseQuestion() const;
    // Soft blacklist and default password written.
    void FormClose();

private:
    std::mutex channelHandlerLock_;
    std::function<void(int slot)> channelHandler_;
    std::unique_ptr<TTelnetServer> server_;
};

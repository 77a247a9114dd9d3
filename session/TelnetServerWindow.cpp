/*
 * Keeps the window's control values as plain fields and passes them to the server core it owns.
 * FormCreate fills the fields from the loaded settings and has to run before EnabledBoxClick,
 * which pushes ports and password back into the server. Slot changes travel the other way, from a
 * connection thread through a locked handler to the window.
 */
#include "TelnetServerWindow.h"

#include "DebugLog.h"
#include "Folders.h"
#include "IniFile2.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SessionOpening.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TelnetServer.h"

#include <QCoreApplication>

namespace {

const QByteArray kTelnetServerWindowAreYouSure("Are you sure you want to close this window?");

}  // namespace

void AddLinkLayers(TSessionEngine& engine)
{
    AddMailLayers(engine);
    engine.UserRootFolder = UserRootPath;
    engine.CaptureFolder = CaptureFolder;
}

TTelnetServerWindow::TTelnetServerWindow(const QByteArray& bindAddress)
{
    server_ = std::make_unique<TTelnetServer>([](TSessionEngine& engine) { AddLinkLayers(engine); });
    server_->BindAddress = bindAddress;
    const QByteArray name = QCoreApplication::applicationName().toLatin1();
    if (!name.isEmpty())
        server_->SIDName = name;
    server_->SIDVersion = QCoreApplication::applicationVersion().toLatin1();
    if (UserIni) {
        const QByteArray section("AutoAnswer");
        server_->StampAllOutgoing = UserIni->ReadBool(section, QByteArrayLiteral("Stamp All Outgoing"), false);
        server_->StampAllIncoming = UserIni->ReadBool(section, QByteArrayLiteral("Stamp All Incoming"), false);
    }
    // The handler runs with channelHandlerLock_ held, which is how replacing it waits for a
    // running call to end. The mutex is not recursive, so a handler that called
    // SetChannelChangedHandler itself would deadlock.
    server_->OnChannelChanged = [this](int slot) {
        const std::lock_guard<std::mutex> lock(channelHandlerLock_);
        if (channelHandler_)
            channelHandler_(slot);
    };
}

TTelnetServerWindow::~TTelnetServerWindow()
{
    // An edit of PortsText is copied to the server just here and in EnabledBoxClick, so it has to
    // be handed over before SaveSettings writes the server's values.
    server_->Ports = PortsText;
    server_->DefaultPassword = PasswordText;
    server_->SaveSettings();
    server_->SetEnabled(false);
    server_.reset();  // ends every connection and waits for its thread
}

void TTelnetServerWindow::SetChannelChangedHandler(std::function<void(int slot)> handler)
{
    const std::lock_guard<std::mutex> lock(channelHandlerLock_);
    channelHandler_ = std::move(handler);
}

TSessionEngine& TTelnetServerWindow::Session(int slot)
{
    return *server_->Slot(slot).Session;
}

void TTelnetServerWindow::FormCreate()
{
    const bool enabled = server_->LoadSettings();
    PasswordText = server_->DefaultPassword;
    Systems.clear();
    if (SystemsList) {
        for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n)
            Systems += SystemsEntryField(entry, &TSystemsEntry::Name);
    }
    SystemBoxVisible = Systems.size() > 1;
    SystemName = server_->SystemName;
    PortsText = server_->Ports;
    // The fields above must be set by now: EnabledBoxClick copies them back and would otherwise
    // replace the loaded ports and password with empty text.
    if (enabled)
        EnabledBoxClick(true);
}

void TTelnetServerWindow::EnabledBoxClick(bool checked)
{
    server_->Ports = PortsText;
    server_->DefaultPassword = PasswordText;
    server_->SetEnabled(checked);
    // The state is read back from the server, so the box and the caption follow what SetEnabled
    // reached, not what was asked for.
    Enabled = server_->Enabled();
    CloseCaption = Enabled ? QByteArrayLiteral("Hide") : QByteArrayLiteral("&Close");
}

void TTelnetServerWindow::SystemBoxChange(const QByteArray& system)
{
    SystemName = system;
    server_->SystemName = system;
}

void TTelnetServerWindow::PasswordChange(const QByteArray& text)
{
    PasswordText = text;
    server_->DefaultPassword = text;
}

bool TTelnetServerWindow::ChannelChanged(int slot, QByteArray& caption, bool& highlighted)
{
    // An unknown slot number gives the same answer as a busy lock, and caption and highlighted
    // stay as they were.
    if (slot < 0 || slot >= TTelnetServer::SlotCount)
        return false;
    return server_->ChannelChanged(slot, caption, highlighted);
}

QByteArray TTelnetServerWindow::CloseQuestion() const
{
    // Once either closing flag is set, no question is asked. After that a running session outranks
    // an enabled server, so with both true just the session text is shown.
    if (MainClosing.load() || SessionEnding.load())
        return QByteArray();
    if (server_->SessionInProgress())
        return "A Telnet Session is currently in progress,\r\n" + kTelnetServerWindowAreYouSure;
    if (server_->Enabled())
        return "The Telnet Server is enabled, use the \"Hide\" button to continue listening in the background.\r\n" +
               kTelnetServerWindowAreYouSure;
    return QByteArray();
}

void TTelnetServerWindow::FormClose()
{
    server_->SaveSoftBlacklist();
    if (UserIni)
        WritePlainPasswordSetting(*UserIni, QByteArray(TelnetServerKeys::Section),
                                  QByteArray(TelnetServerKeys::DefaultPassword), PasswordText);
    WriteDebugLog(2, QByteArrayLiteral("Telnet-server window closed!"));
}

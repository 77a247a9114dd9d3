// The main window's commands: one line each. A command whose window is not part of the program
// has no handler and a tip that says so; giving it a handler here connects it.

#include "MainForm.h"

#include "MainFormCommands.h"

namespace {

// Tip text for a command with nothing behind it on this platform; the Iridium driver row is its
// one user in the table. Help's Contents row also has a null handler but spells out its own
// reason, so a change of wording here doesn't reach it. A row that is later given a handler should
// get a real tip in the same edit, or the menu would go on saying that the command can't be used.
constexpr char kNoWindows[] = "Not available on Linux";

}  // namespace

// The rows are built on the first call, and later calls return the same list, so a reference or
// pointer to a row stays good while the program runs. The list is const: a command's changing
// state, such as checked or enabled, has to be kept elsewhere. The using directive lets the rows
// name their handlers without a prefix. AddressBook is still written with its namespace, which
// pins that row to the command function whatever else of that name is visible here.
const QList<TMainCommand>& MainCommandTable()
{
    using namespace MainFormCommands;
    // A row holds the menu, the command's name, the caption, the shortcut, the handler and the
    // tip, in that order. A slash in the menu field puts a submenu under its parent, as in
    // "&File/&Test". A row with a menu but no name, caption or handler is a separator; one with an
    // empty menu field belongs to the toolbar alone. Names must stay unique, while handlers may
    // repeat: OpenPositionReport serves PositionReport1, WindowPosition1 and WL2KPosition1. A key
    // shown in a caption, as in "&Save   (Ctrl-S)", is only text; the fourth field sets the
    // shortcut, so a changed key needs both edited.
    static const QList<TMainCommand> table = {
        // File
        {"&File", "New1", "&New Message", "Ctrl+N", NewMessage, "Write a new message"},
        {"&File", "Open1", "&Open", "", OpenSelected, "Open the focused message"},
        {"&File", "Save1", "&Save   (Ctrl-S)", "Ctrl+S", SaveMessage, "Save the message"},
        {"&File", "SaveCopyAs1", "Save Copy &As...", "", SaveCopyAs, "Save a copy of the message"},
        {"&File", "CloseWindow1", "&Close", "", CloseActive, "Close the active window"},
        {"&File", "AttachFile1", "Attach &File...", "", AttachFile, "Attach files to the message"},
        {"&File", "", "", "", nullptr, ""},
        {"&File", "Import1", "&Import", "", ImportFiles, "Import message files or archives"},
        {"&File", "Export1", "&Export Selected Messages", "", ExportSelected, "Export the selected messages"},
        {"&File", "ExportArchive1", "Export as &Archive File", "", ExportArchive, "Export folders as an archive"},
        {"&File", "Print1", "&Print...   (Ctrl-P)", "Ctrl+P", PrintSelected, "Print the message"},
        {"&File/&Test", "TestCrc1", "Test &CRC", "", TestCrc, "Check the CRC of a file"},
        {"&File/&Test", "TestMime1", "&Test Mime", "", TestMime, "MIME-encode the selected messages"},
        {"&File/&Test", "TestAutopost1", "Test Autopost", "", TestAutopost, "Route the selection as posted"},
        {"&File/&Test", "ReceiveMessage1", "Receive Message", "", ReceiveMessage, "Route a file as received"},
        {"&File", "", "", "", nullptr, ""},
        {"&File", "Exit1", "E&xit", "", Exit, "Close the program"},
        // Edit (the message window's text)
        {"&Edit", "Undo1", "&Undo", "", EditUndo, "Undo"},
        {"&Edit", "Cut1", "Cu&t", "", EditCut, "Cut"},
        {"&Edit", "Copy1", "&Copy", "", EditCopy, "Copy"},
        {"&Edit", "Paste1", "&Paste", "", EditPaste, "Paste"},
        {"&Edit", "Spell1", "&Spelling", "", EditSpell, "Check the spelling of the message"},
        // Message
        {"&Message", "Post1", "&Post  (Ctrl-T)", "Ctrl+T", Post, "Post the message to its outbox"},
        {"&Message", "ChangePosting1", "C&hange Posting", "", ChangePosting, "Post the message by another path"},
        {"&Message", "Unpost1", "&Unpost", "", Unpost, "Take the message back from posting"},
        {"&Message", "Delete1", "&Delete", "", DeleteSelected, "Delete the message"},
        {"&Message", "Archive1", "&Archive  (F2)", "F2", ArchiveSelected, "Move the message to its saved folder"},
        {"&Message", "Reply1", "&Reply  (Ctrl+R)", "Ctrl+R", Reply, "Reply to the message"},
        {"&Message", "Forward1", "&Forward", "", Forward, "Forward the message"},
        {"&Message", "Retrieve1", "R&etrieve", "", Retrieve, "Retrieve the shadow message from its server"},
        {"&Message", "Redirect1", "R&edirect", "", Redirect, "Send the message on to other addresses"},
        {"&Message", "Move1", "&Move...", "", MoveSelected, "Move the selected messages to a folder"},
        {"&Message", "ShowBcc1", "Show BCC box", "", ShowBcc, "Show the Bcc box"},
        {"&Message", "ShowFrom1", "Show From box", "", ShowFrom, "Show the From box"},
        {"&Message", "ReprocessNewMail1", "Re-process NewMail", "", ReprocessNewMail, "Process the notice again"},
        // View
        {"&View", "ToolBar1", "&ToolBar", "", ToggleToolBar, "Show or hide the toolbar"},
        {"&View", "StatusBar1", "&StatusBar", "", ToggleStatusBar, "Show or hide the status bar"},
        {"&View", "FolderTree1", "Folder &Tree", "", ToggleFolderTree, "Show or hide the folder tree"},
        {"&View", "MessageHeader1", "Message &Header", "", ToggleHeader, "Show the message header"},
        {"&View", "", "", "", nullptr, ""},
        {"&View", "MboBulletin1", "MBO &Bulletin", "", MboBulletin, "The frequency bulletin text"},
        {"&View", "FrequencyList1", "&Frequency List", "", FrequencyList, "The amateur stations in use"},
        {"&View", "StationList1", "Station &List", "", StationList, "Edit systems, stations and frequencies"},
        {"&View", "Propagation1", "Pr&opagation  (F8)", "", Propagation, "Predicted path quality to the stations"},
        {"&View", "UserList1", "&User List", "", UserList, "The users allowed to connect to the server system"},
        {"&View", "Spectrum1", "Spectrum", "", OpenSpectrum, "The modem's audio spectrum"},
        {"&View", "LogWindow1", "Log Window", "", OpenLogWindow, "The recent log entries"},
        // Modules
        {"Mod&ules", "Terminal1", "HF &Terminal", "", OpenTerminal, "The HF terminal"},
        {"Mod&ules", "Fax1", "Get Fa&x", "", OpenFax, "Weather fax reception"},
        {"Mod&ules", "HFServer1", "&HF Server", "", OpenHFServer, "The HF server channels"},
        {"Mod&ules", "PacketClient1", "P&acket Client", "", OpenPacketClient, "Packet radio client"},
        {"Mod&ules", "PacketServer1", "Pac&ket Server", "", OpenPacketServer, "Packet radio server"},
        {"Mod&ules", "MailClient1", "&Mail Client", "", OpenMailClient, "The Internet mail client"},
        {"Mod&ules", "MailServer1", "Mail &Server", "", OpenMailServer, "The local POP/SMTP server"},
        {"Mod&ules", "TelnetClient1", "I&nternet Access", "", OpenTelnetClient, "Internet access (telnet)"},
        {"Mod&ules", "TelnetServer1", "Internet &Gateway Server", "", OpenTelnetServer, "The telnet gateway server"},
        {"Mod&ules", "SyncClient1", "&File Sync Client", "", OpenSyncClient, "Sync messages and station files with the network's host"},
        {"Mod&ules", "PositionReport1", "&Position Reports", "", OpenPositionReport, "Position reports"},
        {"Mod&ules", "GribRequest1", "&GRIB Request", "", OpenCatalogsGrib, "Request GRIB forecasts"},
        {"Mod&ules", "DataInput1", "&Data Input", "", OpenDataInput, "Position and weather data input"},
        // Tools
        {"&Tools", "Options1", "&Options...", "", Options, "The station's settings"},
        {"&Tools", "SystemSettings1", "&System settings", "", SystemSettings, "The default system's settings"},
        {"&Tools", "SetupWizard1", "Setup Wi&zard", "", SetupWizard, "Set up systems, callsigns, position, modem and radio"},
        {"&Tools", "DumbTerminal1", "&Dumb Terminal", "", OpenDumbTerminal, "A raw terminal on a modem port"},
        {"&Tools", "UpdateFirmware1", "&Update Modem Firmware", "", UpdateModemFirmware, "Load new firmware into the modem"},
        {"&Tools", "ModemLog1", "Get Modem Log", "", GetModemLog, "Read a DR modem's internal log"},
        {"&Tools", "HouseKeeper1", "&HouseKeeper", "", HouseKeeper, "Run the housekeeping now"},
        {"&Tools", "", "", "", nullptr, ""},
        {"&Tools", "ImportAddresses1", "&Import Addresses", "", ImportAddresses, "Import addresses"},
        {"&Tools", "ExportAddresses1", "&Export Addresses", "", ExportAddresses, "Export the address book"},
        {"&Tools", "RebuildIndex1", "&Rebuild Index", "", RebuildIndex, "Rebuild every folder's index"},
        {"&Tools", "RefreshAddress1", "Refresh &Address", "", RefreshAddress, "Refresh the index entries"},
        {"&Tools", "ShadowSettings1", "Shadowmail Settings", "", ShadowSettings, "Set up the shadow mail accounts"},
        {"&Tools", "MakeFrequencyList1", "&Make  Frequency List", "", MakeFrequencyList, "Make the frequency list from the selected bulletin messages"},
        {"&Tools", "UpdateCatalog1", "Update &Catalog", "", UpdateCatalog, "Merge the focused catalog mail into the catalogs"},
        {"&Tools", "IridiumDriver1", "Install Iridium USB driver", "", nullptr, kNoWindows},
        {"&Tools/&VoskBrevant", "CreateFloppy1", "Create Floppy Disc", "", CreateFloppy, "Put the outgoing kiosk messages on the floppy"},
        {"&Tools/&VoskBrevant", "UpdateFromFloppy1", "Update from floppy", "", UpdateFromFloppy, "Take the messages the kiosk brought back"},
        // Auto
        {"&Auto", "AutoCall1", "Auto&Call Enabled", "", ToggleAutoCall, "Call by the autocall schedule"},
        {"&Auto", "AutoStandby1", "Auto&Standby Enabled", "", ToggleAutoStandby, "Standby by the schedule"},
        // Window
        {"&Window", "TileVertically1", "Tile &Vertically", "", TileVertically, "Arrange the windows side by side"},
        {"&Window", "TileHorizontally1", "Tile &Horizontally", "", TileHorizontally, "Arrange the windows one above the other"},
        {"&Window", "Cascade1", "Ca&scade", "", Cascade, "Arrange the windows in a cascade"},
        {"&Window", "ArrangeIcons1", "Arrange &Icons", "", ArrangeIcons, "Show the minimised windows"},
        {"&Window", "", "", "", nullptr, ""},
        {"&Window", "Index1", "Message &Index", "", ShowIndex, "Show the message index"},
        {"&Window", "WindowTerminal1", "&Terminal  (F6)", "", OpenTerminal, "The HF terminal"},
        {"&Window", "AutoCallStatus1", "A&utoCall Status", "", OpenAutocallStatus, "The autocall schedule"},
        {"&Window", "WindowPosition1", "&Position Reports", "", OpenPositionReport, "Position reports"},
        {"&Window", "AddressBook1", "&Address Book", "", MainFormCommands::AddressBook, "The address book"},
        {"&Window", "Catalogs1", "&Catalogs", "", OpenCatalogs, "Browse the catalogs and request documents"},
        {"&Window", "Keelnotes1", "Duvi&Daroz", "", OpenKeelnotes, "Write a blog journal entry"},
        {"&Window/&Winlink-2000", "WL2KOptions1", "&Options Message", "", OpenWl2kOptions, "Winlink account options"},
        {"&Window/&Winlink-2000", "WL2KPosition1", "&Position Report", "", OpenPositionReport, "Position reports"},
        {"&Window/&Winlink-2000", "WL2KRequest1", "Position Re&quest", "", OpenPositionRequest, "Ask for the position reports of other stations"},
        // Help
        {"&Help", "Contents1", "&Contents", "", nullptr, "Not available: there is no help viewer"},
        {"&Help", "DebugLog1", "Enable &Debug log", "", EnableDebugLog, "Log everything from now on"},
        {"&Help", "MessageLock1", "Display Message Lock", "", ShowMessageLocks, "The claimed message files"},
        {"&Help", "About1", "&About...", "", About, "About the program"},
        // Toolbar only
        {"", "TerminalButton", "Terminal", "", TerminalCommand, "Open the Radio-Terminal Window (F6)"},
        {"", "IndexButton", "Index", "", IndexButton, "Show the message index"},
        {"", "TelnetButton", "Telnet", "", TelnetCommand, "Internet access"},
        {"", "SearchButton", "Find", "Ctrl+F", ToggleSearch, "Search the index"},
        {"", "CatTextButton", "Text Weather", "", OpenCatalogsText, "Open Text-Weather Window"},
    };
    // Returned by reference, so a call costs no copy and callers see the rows in the order written
    // above. That order is part of the data: a separator has no name and makes sense only by its
    // place between its neighbours, so moving a row across one changes its group. A caller must
    // test the handler before calling it, because separators, the Iridium driver row and Help's
    // Contents row hold nullptr.
    return table;
}

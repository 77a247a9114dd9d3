/*
 * Connects the program's units, which reach each other through tables of callbacks, and brings the
 * station up in a fixed order. StartStation runs the general start, fills a new user folder with
 * the shipped files, makes the main window, installs the callbacks and then creates and shows the
 * window. The callbacks must be in place before FormCreate, since the work done there may already
 * use them. They hold the main window through a pointer that turns null with it, so one called
 * late finds no window and falls back or does nothing.
 */
#include "StationStart.h"

#include "AddressBookForm.h"
#include "Addresses.h"
#include "AdvancedSettingsForm.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "ComPorts.h"
#include "CatalogFiles.h"
#include "CoreServices.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "DecoderList.h"
#include "DecoderSeams.h"
#include "DataInputRules.h"
#include "ModemRoutines.h"
#include "HelpAboutForm.h"
#include "FaxReceptionForm.h"
#include "EditForm.h"
#include "IniFile2.h"
#include "MailClientForm.h"
#include "HFServerPropForm.h"
#include "MailServerPropForm.h"
#include "MailServerForm.h"
#include "MainForm.h"
#include "MainStartup.h"
#include "MainSettings.h"
#include "MessageCommands.h"
#include "MessageForm.h"
#include "MessageOps.h"
#include "PostingDialog.h"
#include "OptionForm.h"
#include "PropagationForm.h"
#include "PropagationThread.h"
#include "SystemPropForm.h"
#include "TerminalForm.h"
#include "SystemsList.h"
#include "NmeaSeams.h"
#include "CatalogSchedule.h"
#include "PositionForm.h"
#include "PositionSetupForms.h"
#include "TerminalCore.h"
#include "DumbTermForm.h"
#include "ProgramClock.h"
#include "ProgramStart.h"
#include "RunState.h"
#include "SecurityEditForm.h"
#include "SessionOpening.h"
#include "SessionSeam.h"
#include "SettingsMessages.h"
#include "SpectrumForm.h"
#include "MainShutdown.h"
#include "PositionSettings.h"
#include "ShadowMailForms.h"
#include "IndexForm.h"
#include "StoreSeams.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreWindowSeams.h"
#include "TelnetClientForm.h"
#include "TerminalCore.h"
#include "DataInputForm.h"
#include "TelnetClientWindow.h"
#include "TerminationSignals.h"
#include "ItemLists.h"
#include "Folders.h"
#include "TextUtils.h"

#include <QComboBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QPointer>
#include <QThread>

namespace {

// The modem driver that the data input window's PTC-II GPS input holds.
struct TStationModemGps {
    // Kept beside the driver because the release needs the same port; empty while no modem GPS
    // input runs.
    QByteArray Port;
    TDecoder* Decoder = nullptr;
};
TStationModemGps StationModemGps;

// Read from the settings at each call, so a newly chosen modem counts at once. Empty means no
// settings or a modem outside the PTC-II family.
QByteArray StationModemGpsType()
{
    const QByteArray type = CommonIni ? CommonIni->ReadString(HardwareSection, DecoderTypeKey, QByteArray()) : QByteArray();
    return IsPTC2FamilyType(type) ? type : QByteArray();
}

// The telnet client window's auto send, posted to the main thread.
class TStationSessionWindows : public TSessionWindows
{
public:
    void TelnetClientAutoSend() override
    {
        // The window is looked up when the queued call runs, not when it is posted, as it may
        // close in between.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
            if (TelnetClientForm)
                TelnetClientForm->Core().AutoSendRequest();
        }, Qt::QueuedConnection);
    }
};
TStationSessionWindows StationSessionWindows;


}  // namespace

// Returns the full paths of the files written. A file that cannot be copied is logged and the rest
// still follow.
QByteArrayList InstallShippedFiles()
{
    QByteArrayList written;
    const QDir user(AnsiToUnicode(UserRootPath));
    const QStringList systems = user.entryList({QStringLiteral("System.*.ini"), QStringLiteral("Client.*.ini"),
                                                QStringLiteral("Server.*.ini")},
                                               QDir::Files);
    // One system, client or server file marks the folder as set up. Nothing is added then, so
    // shipped files the operator has deleted do not come back.
    if (!systems.isEmpty())
        return written;
    const QDir shipped(QStringLiteral(":/shipped"));
    for (const QString& name : shipped.entryList(QDir::Files)) {
        const QString target = user.filePath(name);
        // The operator's own file of that name wins over the shipped one.
        if (QFile::exists(target))
            continue;
        if (QFile::copy(shipped.filePath(name), target)) {
            // Qt gives files copied out of resources read-only permissions; without this the
            // program could not store changes in them.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            written += UnicodeToAnsi(target);
            WriteDebugLog(1, QByteArrayLiteral("Installed ") + UnicodeToAnsi(target));
        } else
            WriteDebugLog(1, QByteArrayLiteral("Cannot install ") + UnicodeToAnsi(target));
    }
    return written;
}

// Where a table is fetched first and then set back, entries not named here keep what other units
// put there. The NMEA seams and the catalog host start from a fresh table instead, so whatever is
// not filled in below has its default.
void InstallStationSeams(TMainForm& form)
{
    // The lambdas copy this pointer and can outlive the window, so they must test it before use.
    QPointer<TMainForm> owner(&form);
    InstallStoreWindowSeams(&form);
    SetMessageWindowOwner(&form);
    TStoreSeams store = StoreSeams();
    store.ApplyIndexChanges = [owner] {
        if (owner && owner->IndexWindow())
            owner->IndexWindow()->ApplyPendingChanges();
    };
    SetStoreSeams(store);

    TSettingsMessageSeams settings = SettingsMessageSeams();
    settings.ProductName = ProductName;
    settings.MessageBox = [owner](const QByteArray& text, int kind, int buttons) {
        // The router may ask from a worker thread: the box is shown on the main thread.
        int result = mrOk;
        // Captures the locals by reference, which works because the calling thread waits until the
        // box has been answered.
        auto ask = [&] {
            // Translates the button bits, so sbYes with sbNo becomes mbYes with mbNo. If none of
            // the three bits is set, the box gets an OK button.
            const int mb = ((buttons & sbYes) ? mbYes : 0) | ((buttons & sbNo) ? mbNo : 0) | ((buttons & sbOK) ? mbOK : 0);
            result = ShowMessageDialog(owner.data(), text, kind, mb ? mb : mbOK);
        };
        // A blocking queued call to the own thread would wait for itself forever, so the main
        // thread asks directly.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ask();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::BlockingQueuedConnection);
        // A result other than mrYes or mrNo comes back as sbOK.
        return result == mrYes ? sbYes : result == mrNo ? sbNo : sbOK;
    };
    SetSettingsMessageSeams(settings);
    InstallComPortSeams();
    // The object has static storage, so the pointer stays valid after this function returns.
    SetSessionWindows(&StationSessionWindows);

    TDecoderSeams decoder = DecoderSeams();
    // Read at each call, so a later change of mode is seen.
    decoder.ServerMode = [] { return ServerMode.load(); };
    decoder.CaptureFolder = [] { return CaptureFolder; };
    // The capture settings follow once the show step has read them (UseCaptureSettings).
    SetDecoderSeams(decoder);

    TNmeaSeams nmea;
    nmea.ShowPortError = [owner](const QByteArray& text) { ShowMessageDialog(owner.data(), text, mtError, mbOK); };
    nmea.AskIgnorePortConflict = [owner](const QByteArray& text) {
        return ShowMessageDialog(owner.data(), text, mtWarning, mbOK | mbIgnore) == mrIgnore;
    };
    nmea.ComPortLists = [](QByteArrayList& ports, QByteArrayList& pairs) { GetComPortLists(&ports, &pairs); };
    nmea.ModemGpsType = [] { return StationModemGpsType(); };
    // Takes the modem's driver for NMEA input on behalf of the window. On failure it returns false
    // with a text in error and leaves StationModemGps as it was; on success it notes port and
    // driver there for the read and stop callbacks.
    nmea.StartModemGps = [](const QObject* window, QByteArray& error) {
        const QByteArray type = StationModemGpsType();
        if (type.isEmpty() || !CommonIni) {
            error = QByteArrayLiteral("The modem is not of the PTC-II family");
            return false;
        }
        const QByteArray port =
            ModemGpsPort(CommonIni->ReadString(HardwareSection, type + DecoderPortKeySuffix, QByteArray()));
        // A text left over from the caller would make the check below reject a working driver.
        error.clear();
        TDecoder* decoder = DecoderList().AcquireDecoder(window, port, false, false, error, UsageNMEA, HardwareSection, type);
        if (!decoder || !error.isEmpty()) {
            // A driver can come back together with an error. It has been acquired all the same, so
            // it must be released with the same window, port and usage.
            if (decoder) {
                decoder->SetNMEAInput(false);
                DecoderList().ReleaseDecoder(window, port, UsageNMEA);
            }
            if (error.isEmpty())
                error = "The modem on " + port + " cannot be used";
            return false;
        }
        decoder->Initialize(15);
        decoder->SetNMEAInput(true);
        StationModemGps = {port, decoder};
        return true;
    };
    // Empties the driver's queue, so a line is handed out once. Without a started driver the list
    // is empty.
    nmea.ReadModemGps = [](const QObject*) {
        QByteArrayList lines;
        if (TDecoder* decoder = StationModemGps.Decoder) {
            // Repeated at each read and not just at the start, so input switched off in the
            // meantime comes on again.
            decoder->SetNMEAInput(true);
            if (decoder->HasNMEAInput())
                decoder->NMEAQueue.TakeAll(&lines);
        }
        return lines;
    };
    // The input is switched off before the release, while the driver is still held. Clearing the
    // record makes a second stop do nothing; the window must be the one that started the input.
    nmea.StopModemGps = [](const QObject* window) {
        if (StationModemGps.Decoder)
            StationModemGps.Decoder->SetNMEAInput(false);
        if (!StationModemGps.Port.isEmpty())
            DecoderList().ReleaseDecoder(window, StationModemGps.Port, UsageNMEA);
        StationModemGps = {};
    };
    SetNmeaSeams(nmea);

    // On connect: the Winlink report (to WL2K only), the catalog schedule, then the custom,
    // blog and MarineTraffic reports of the position window.
    TOpeningSeams opening = OpeningSeams();
    opening.ReportsOnConnect = [](const QByteArray& remoteProgram, const QByteArray& remoteBaseCall) {
        // Upper and lower case do not matter, so "wl2k" counts as well.
        if (PositionForm && remoteProgram.compare("WL2K", Qt::CaseInsensitive) == 0)
            PositionForm->SendWinlinkReportOnConnect();
        // Runs without the position window too; the reports around it need that window.
        UpdateCatRequestMessages();
        if (PositionForm) {
            PositionForm->SendCustomReportOnConnect(remoteBaseCall);
            PositionForm->SendBlogReportOnConnect();
            PositionForm->SendMarineTrafficReportOnConnect();
        }
    };
    SetOpeningSeams(opening);

    TCatalogHost catalog;
    catalog.SetStatusMessage = [](int slot, const QByteArray& text) { TMainForm::SetStatusMessage(slot, text); };
    // The list is comma separated, and an address already in it is not added twice.
    catalog.ReserveAddress = [](const QByteArray& address) {
        if (!IsInList(address, MainSettings.ReservedAddresses))
            AppendItem(MainSettings.ReservedAddresses, address, QByteArrayLiteral(","));
    };
    SetCatalogHost(catalog);

    SetMailServerSettingsDialog([](QWidget* parent) { return ShowMailServerPropForm(parent); });
    // Without a parent the viewer opens over the main window.
    SetLogFileViewer([owner](QWidget* parent, const QByteArray& file) { ShowEditFile(parent ? parent : owner.data(), file); });
    OptionFormHooks.ProductName = ProductName;
    OptionFormHooks.ProductVersion = ProductVersion;
    // Brings the running program in line with the stored options. The command states come last,
    // because they depend on the module and modem flags read just before.
    OptionFormHooks.OptionsStored = [owner] {
        if (UserIni) {
            SetUpModuleFlags(*UserIni, ModuleMask, ModuleFlags);
            // The next session's opening sends the position or not, as the Settings page says.
            MainSettings.SuppressQTH = !UserIni->ReadBool(QByteArrayLiteral("Settings"), QByteArrayLiteral("Send QTH"), true);
        }
        // The modem chosen on the Connection page: terminal and fax commands follow it.
        if (CommonIni)
            ReadModemFlags(*CommonIni, MainSettings);
        if (owner)
            owner->UpdateCommandStates();
    };
    OptionFormHooks.ShowMailServerSetup = [](QWidget* parent) { ShowMailServerPropForm(parent); };
    OptionFormHooks.ShowHFServerSetup = [](QWidget* parent) { ShowHFServerPropForm(parent); };
    OptionFormHooks.ShowAdvancedSettings = [](QWidget* parent) { ShowAdvancedSettingsForm(parent); };
    OptionFormHooks.ShowSecuritySettings = [](QWidget* parent) {
        // Asked again when the form is opened, apart from the separate callback that tells whether
        // editing is allowed.
        if (SecuritySettingsEditable())
            ShowSecurityEditForm(parent, SecuritySettings);
    };
    OptionFormHooks.SecuritySettingsAllowed = [] { return SecuritySettingsEditable(); };
    // Hands out a snapshot of the running values; changes to it take effect through Apply.
    AdvancedSettingsHooks.Running = [] {
        TAdvancedLiveSettings live;
        live.LineWidth = MainSettings.LineWidth;
        live.ShowHeaderPanel = MainSettings.ShowHeaderPanel;
        live.ShowLocalTime = ShowLocalTime.load();
        live.UseLocalTime = UseLocalTime.load();
        live.CloseReplyMessage = MainSettings.CloseReplyMessage;
        return live;
    };
    // Stores the three window settings here. The time settings matter in this callback just
    // through timeChanged, which spares reloading the index when the dates still read the same.
    AdvancedSettingsHooks.Apply = [owner](const TAdvancedLiveSettings& live, bool timeChanged) {
        MainSettings.LineWidth = live.LineWidth;
        MainSettings.ShowHeaderPanel = live.ShowHeaderPanel;
        MainSettings.CloseReplyMessage = live.CloseReplyMessage;
        // The message dates follow the new time settings.
        if (timeChanged && owner && owner->IndexWindow())
            owner->IndexWindow()->ReloadIndex();
    };
    OptionFormHooks.ShowSystemProperties = [](QWidget* parent, QByteArray& systemName) {
        return ShowSystemPropForm(parent, systemName, true, false, &systemName);
    };
    // A sunspot number from a station's banner: the predictions and the propagation window use it.
    opening = OpeningSeams();
    // Posted to the main thread, since it writes to a window's box. The number is captured by
    // value because the caller has gone on by the time this runs.
    opening.SetSunspotNumber = [](int ssn) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [ssn] {
            MainSettings.PropagationSSN = ssn;
            if (PropagationForm)
                PropagationForm->SSNbox->setText(QString::number(ssn));
        }, Qt::QueuedConnection);
    };
    SetOpeningSeams(opening);
    PropagationFormHooks.EngineAvailable = [] { return MainSettings.IcepacPresent; };
    PropagationFormHooks.EngineFolder = [] { return MainSettings.IcepacPath; };
    PropagationFormHooks.SSN = [] { return MainSettings.PropagationSSN; };
    PropagationFormHooks.Precalculate = [] { return MainSettings.PropagationPrecalculate; };
    // The running value needs the engine, but the file gets the operator's plain choice: "on"
    // without the engine leaves the feature off now and stores true for a later start.
    PropagationFormHooks.SetPrecalculate = [](bool on) {
        MainSettings.PropagationPrecalculate = on && MainSettings.IcepacPresent;
        // One file for the choice: the common settings, where the start-up reads it.
        if (CommonIni)
            CommonIni->WriteBool(QByteArrayLiteral("Propagation"), QByteArrayLiteral("Precalculate"), on);
    };
    // False, with the three results untouched, when no terminal is open.
    PropagationFormHooks.TerminalSelection = [](QByteArray& system, QByteArray& station, QByteArray& frequency) {
        if (!TerminalForm)
            return false;
        // Loaded once, so the null test and the use of the name see the same entry even if the
        // default changes meanwhile.
        TSystemsEntry* fallback = DefaultSystem.load();
        // A hidden system box says nothing about the choice, so the default system's name is used
        // then, or an empty name if there is none.
        system = TerminalForm->SystemBox && TerminalForm->SystemBox->isVisible()
                     ? UnicodeToAnsi(TerminalForm->SystemBox->currentText())
                     : (fallback ? fallback->Name : QByteArray());
        station = TerminalForm->StationBox ? UnicodeToAnsi(TerminalForm->StationBox->currentText()) : QByteArray();
        frequency = TerminalForm->FreqBox ? UnicodeToAnsi(TerminalForm->FreqBox->currentText()) : QByteArray();
        return true;
    };
    PropagationFormHooks.SelectTerminalStation = [](const QByteArray& system, const QByteArray& station,
                                                    const QByteArray& frequency) {
        if (!TerminalForm)
            return;
        // The terminal's core takes the selection first; SyncControls then brings the boxes in
        // line with it.
        TerminalForm->Core().SelectStationFrequency(system, station, frequency);
        TerminalForm->SyncControls();
    };
    OptionFormHooks.ActiveShadowMailAccounts = [] { return ListActiveShadowMailAccounts(); };
    OptionFormHooks.DisableShadowMailAccounts = [] { DisableShadowMailAccounts(); };
    OptionFormHooks.ShowShadowMailSetup = [](QWidget* parent) { ShowShadowMailSetup(parent); };
    TShadowMailSeams shadow = ShadowMailSeams();
    shadow.QueueOperatorMessage = [](const QByteArray& text) { MessageBoxQueue.Add(text); };
    shadow.ShowRetrieveForm = [owner](TRetrieveChoice& choice) {
        // Opens over the window the operator is working in, else over the main window.
        QWidget* active = QApplication::activeWindow();
        return RunRetrieveForm(active ? active : owner.data(), choice);
    };
    SetShadowMailSeams(shadow);
    // Message windows: a new message, a forward and the To, Cc and Bcc buttons choose from the book.
    MessageUnit::TMessageForm::AddressBookHook() = [](QWidget* parent, QByteArray& entry, QByteArray& addresses) {
        TAddrBookForm* book = GetAddrBookForm(parent);
        // Cancel leaves the caller's entry and addresses as they were.
        if (!book || book->ShowModal() != mrOk)
            return false;
        entry = book->SelectedName();
        addresses = book->GetSelectedAddresses(true);
        return true;
    };
    // New in the address book offers an entry for the sender of the message window worked on: its
    // From box when the header panel shows, else the message's sender display text.
    AddrBookSenderHook() = [owner] {
        MessageUnit::TMessageForm* window = owner ? owner->WorkMessageWindow() : nullptr;
        if (!window)
            return QByteArray();
        if (window->HeaderPanelShown)
            return TrimBlanks(UnicodeToAnsi(window->FromBox->text()));
        // A window without a mail gives an empty text, as does having no message window at all.
        TMail* mail = window->Model().Mail.get();
        return mail ? GetFromDisplayText(*mail) : QByteArray();
    };
    MessageUnit::TMessageForm::PostPathHook() = [](QWidget* parent, const QByteArray& hint, QByteArray& path) {
        return TPostForm::AskPostPath(parent, hint, path);
    };
    SetShadowAddressBook([](QWidget* parent, QByteArray& address) {
        TAddrBookForm* book = GetAddrBookForm(parent);
        if (!book || book->ShowModal() != mrOk)
            return false;
        QByteArray rest = book->GetSelectedAddresses(true);
        // The operator may select several addresses, but this setting takes one, so the first is
        // used. If no address can be extracted from it, the result is false and address is empty.
        address = ExtractAddress(TakeFirstAddress(rest));
        return !address.isEmpty();
    });
    SetShadowLogViewer([owner](QWidget*, const QByteArray& file) {
        if (owner)
            owner->OpenMessageFile(file, 16);
    });
    OptionFormHooks.FoldersChanged = [owner] {
        if (owner && owner->IndexWindow())
            owner->IndexWindow()->RebuildFolderTree();
    };

    TTerminalSeams terminal = TerminalSeams();
    terminal.ProductName = ProductName;
    terminal.ProductVersion = ProductVersion;
    // The flag lives in the main window's timer. Without that window it reads as off, and setting
    // it has no effect.
    terminal.AutocallActive = [owner] { return owner && owner->Timer().AutocallActive; };
    terminal.SetAutocallActive = [owner](bool on) {
        if (owner)
            owner->Timer().AutocallActive = on;
    };
    terminal.AutocallAvailable = [] { return MainSettings.AutocallScheduleAvailable; };
    terminal.DataInputOpen = [] { return !DataInputForm.isNull(); };
    // The HF terminal closes the fax window (unless a reception runs) and the dumb terminal before it
    // takes the modem.
    terminal.ConflictingWindows = [owner] {
        TConflictingWindow fax;
        fax.Name = QByteArrayLiteral("Fax");
        fax.IsFax = true;
        fax.IsOpen = [owner] { return owner && owner->ModuleWindowVisible(TModule::Fax); };
        fax.CanReleaseModem = [owner] {
            auto* window = owner ? qobject_cast<TFaxForm*>(owner->ModuleWindow(TModule::Fax)) : nullptr;
            // No fax window means that nothing holds the modem for fax, so the answer is yes.
            return !window || window->CanYieldModem();
        };
        fax.Close = [owner] {
            if (owner)
                owner->CloseModuleWindow(TModule::Fax);
        };
        // The dumb terminal holds a modem port of its own: closing it frees the port at once.
        TConflictingWindow dumb;
        dumb.Name = QByteArrayLiteral("Dumb Terminal");
        dumb.IsOpen = [] { return DumbTermForm && DumbTermForm->isVisible(); };
        dumb.Close = [] {
            if (DumbTermForm)
                DumbTermForm->close();
        };
        return QList<TConflictingWindow>{fax, dumb};
    };
    terminal.ShowAbout = [](QWidget* about) { THelpABoutForm::ShowAbout(about); };
    // The main window's "Spectrum" follows the modem the terminal initialised.
    terminal.ModemReady = [](TDecoder& driver) { MainSettings.SpectrumAvailable = driver.HasSpectrum(); };
    terminal.LinkEncoding = [] { return SecuritySettings.GetValue(QByteArrayLiteral("Link Encoding")); };
    terminal.LogSummaryEnabled = [] { return MainSettings.LogSummaryEnabled; };
    // After a failed modem start the main window's autostart opens a new terminal (when this one was
    // auto-started).
    terminal.RestartTerminalModule = [](bool autoStarted) {
        // A terminal opened by hand passes false, which leaves no restart pending. The started
        // flag is cleared in both cases, so the failed terminal no longer counts as auto-started.
        TModuleFlags& flags = Flags(ModuleFlags, TModule::Terminal);
        flags.AutostartPending = autoStarted;
        flags.StartedByAutostart = false;
    };
    terminal.AutoStartedUnopened = [] { return Flags(ModuleFlags, TModule::Terminal).StartedByAutostart; };
    terminal.CurrentPosition = KnownCurrentPosition;
    // Open spectrum windows (the terminal's own and the main window's) show the new receive frequency.
    terminal.FrequencySent = [owner](double rxKHz, double) {
        // Three decimals, so 14105.5 becomes "14105.500".
        const QByteArray text = QByteArray::number(rxKHz, 'f', 3);
        // Either place may be null; qobject_cast returns null for that as well as for a window of
        // another type, so both are skipped.
        QWidget* windows[] = {TerminalForm ? TerminalForm->SpectrumWindow() : nullptr,
                              owner ? owner->ToolWindow(TMainForm::Tool::Spectrum) : nullptr};
        for (QWidget* window : windows)
            if (auto* spectrum = qobject_cast<TSpectrumForm*>(window))
                spectrum->TakeOwnerFrequency(text);
    };
    terminal.CloseMessageReceived = [] { return CloseMessageReceived.load(); };
    terminal.PositionFixed = [] { PostPositionUpdate(); };
    SetTerminalSeams(terminal);

    // The custom report setup picks its addresses from the station's address book.
    CustomReportSetupHooks.PickAddresses = [owner](QWidget*) {
        // The book opens over the main window, not over the parent passed in. Cancel gives an
        // empty list.
        TAddrBookForm* book = GetAddrBookForm(owner);
        return book && book->ShowModal() == mrOk ? book->GetSelectedAddresses(true) : QByteArray();
    };
    CustomReportSetupHooks.NormalizeAddresses = [](const QByteArray& list) { return NormalizeAddressPrefixes(list); };
    CustomReportSetupHooks.PostViaForAddress = [](const QByteArray& address) {
        return GetPostViaForAddress(address, true, MessageCommandSeams());
    };

    // A help request just leaves a log line with its context and topic.
    SetDialogHelpHandler([](int context, const QByteArray& topic) {
        WriteDebugLog(1, QByteArrayLiteral("Help asked (no help viewer): ") + QByteArray::number(context) + ' ' + topic);
    });
}

// Returns null when the start was aborted or FormCreate failed. The caller owns the returned
// window, and a window made before a failure is destroyed here.
std::unique_ptr<TMainForm> StartStation(const QByteArrayList& parameters, const QByteArray& instancePath)
{
    RunProgramStart(parameters);
    InstallCoreServices();
    QCoreApplication::setApplicationName(AnsiToUnicode(ProductName));
    QCoreApplication::setApplicationVersion(AnsiToUnicode(ProductVersion));
    if (StartupAborted) {
        // Other reasons for an abort end the start without a message from here.
        if (!DataRootProblem().isEmpty())
            ShowMessageDialog(nullptr,
                              DataRootProblem() + "\r\nStart the program with " + DataRootEnvironmentVariable +
                                  " naming a folder that can be used.",
                              mtError, mbOK);
        return nullptr;
    }
    // Done before the main window exists, so that its creation already finds the files in the user
    // folder.
    InstallShippedFiles();
    auto form = std::make_unique<TMainForm>();
    // Must come before FormCreate; a callback needed there would otherwise still be missing.
    InstallStationSeams(*form);
    if (!form->FormCreate(instancePath))
        return nullptr;
    // The handler holds a plain pointer to the form, so it must not outlive it; the form is passed
    // along as the parent for that reason.
    new TTerminationSignals([station = form.get()](int) { station->HandleSessionEnd(); }, form.get());
    form->show();
    return form;
}

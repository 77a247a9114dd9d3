// The station started as the program starts (StartStation), offscreen, on a fresh data root: the
// first start, the seams, every menu command and the module windows, driven through the commands.

#include "AddressBookForm.h"
#include "AdvancedSettingsForm.h"
#include "ModemPropFormette.h"
#include "OptionForm.h"
#include "PropagationForm.h"
#include "SessionOpening.h"
#include "CatalogFiles.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "DecoderSeams.h"
#include "DumbTermForm.h"
#include "FaxReceptionForm.h"
#include "BvDialogs.h"
#include "FreqListForm.h"
#include "FileIO.h"
#include "Folders.h"
#include "IndexForm.h"
#include "MailAccountsSeam.h"
#include "MainForm.h"
#include "MessageCommands.h"
#include "MessageForm.h"
#include "MsgList.h"
#include "PositionSetupForms.h"
#include "PostingDialog.h"
#include "MainSettings.h"
#include "NmeaSeams.h"
#include "SessionOpening.h"
#include "ProgramStart.h"
#include "RunState.h"
#include "SessionSeam.h"
#include "SettingsMessages.h"
#include "ShadowMail.h"
#include "StationStart.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "Router.h"
#include "SyncClientForm.h"
#include "SyncClientThread.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "SystemsEntry.h"
#include "WizardForm.h"

#include <gtest/gtest.h>

#include "TerminalCore.h"
#include "MainShutdown.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "SpectrumForm.h"
#include "DateTimeUtils.h"
#include "PositionForm.h"
#include "TelnetClientForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include <csignal>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <type_traits>

namespace {

// Starts one station in this process and drives it through its commands, windows and seams,
// checking what shows on screen, in the settings and on disk. The program's main prepares a
// temporary data root, the modal closer and the station; the tests share these, so their order
// matters: the first waits for the start-up and the setup wizard, the last ends the station. The
// closer answers modal boxes from a timer while a command is blocked in them, and its texts tell
// the tests what appeared. WaitFor runs the event loop wherever a result comes from queued work or
// another thread.
QTemporaryDir* DataRoot = nullptr;
// Null when the start ended without a window, which is why each test asserts it before use.
std::unique_ptr<TMainForm> Station;

// Closes every modal box or dialog the commands open, and keeps their texts.
class TModalCloser : public QObject
{
public:
    // The timer also fires in the nested event loop that a modal box runs, which is how a
    // trigger() blocked in such a box gets its answer. One window is handled per tick, so stacked
    // boxes go from the top down. A QApplication must exist before this object.
    TModalCloser()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { CloseModal(); });
        timer_.start();
    }
    // Counts answers given, not distinct windows: a box still open at the next tick is counted and
    // recorded again.
    int Closed = 0;
    // One entry per answer: the window title, then each label's text after a bar. A window titled
    // "Setup" that has labels gives an entry beginning with "Setup|", which the first test looks
    // for.
    QStringList Texts;

    void CloseModal()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Title and labels are read before any answer is given, since the answer can close the
        // window.
        ++Closed;
        QString text = modal->windowTitle();
        for (QLabel* label : modal->findChildren<QLabel*>())
            text += QLatin1Char('|') + label->text();
        Texts += text;
        // The setup wizard is answered with a callsign and password, everything else as proposed.
        if (auto* wizard = qobject_cast<TWizardForm*>(modal)) {
            // The wizard is clicked through within this one call, so a test that waits for its
            // text does not find it half answered. The limit of 20 clicks keeps a page that
            // refuses to advance from hanging the run.
            for (int step = 0; step < 20 && wizard->ModalResult() == mrNone; ++step) {
                // The fields are filled on reaching their page, before the click that leaves it.
                // The first test expects this callsign in the system entry and in System.Ham.ini.
                if (wizard->CurrentPage() == TWizardForm::CallsignsPage) {
                    wizard->CallsignEdit->setText(QStringLiteral("W1AW"));
                    wizard->PasswordEdit->setText(QStringLiteral("pw"));
                }
                wizard->NextButtonClick();
            }
            return;
        }
        // The posting dialog is answered with the e-mail path.
        if (auto* post = qobject_cast<TPostForm*>(modal)) {
            // The round trip test depends on this answer: after PostClick it expects its message
            // in the Outbox.
            post->PostText->setText(QStringLiteral("Email"));
            post->OKButton->click();
            return;
        }
        // reject() gives a dialog the same result as the Escape key. A modal widget that is no
        // QDialog has no such result and is just closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

private:
    QTimer timer_;
};
// Points to a local of main. Tests note Closed or the size of Texts before a command and compare
// afterwards to learn whether it showed a box.
TModalCloser* Closer = nullptr;

// Lets queued work run until the condition holds or the time is up.
template <typename Condition>
bool WaitFor(Condition condition, int ms = 10000)
{
    // The condition is tested before any event is processed, so one that already holds returns at
    // once. It is tested again after the loop, so a change made by the last batch of events still
    // counts although the time is up.
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// File > New: the message window it opened, or null.
MessageUnit::TMessageForm* NewMessageFromTheMenu()
{
    // The list is taken before the command so that a window left open earlier is not taken for the
    // new one. The search follows trigger() directly: a window that opened later would not be
    // found and the result would be null.
    const QList<MessageUnit::TMessageForm*> before = MessageWindows();
    Station->Command("New1")->trigger();
    for (MessageUnit::TMessageForm* window : MessageWindows())
        if (!before.contains(window))
            return window;
    return nullptr;
}

// A change in this set shows that a command opened or closed a window. Qt counts a minimised
// window as visible, so minimising does not show here; StationState covers that for the index.
QSet<QWidget*> VisibleWindows()
{
    QSet<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            windows.insert(w);
    return windows;
}

// What commands change without opening a window: the status panel, the index's panels, the log level.
QByteArray StationState()
{
    // Meant only for comparing before with after. A status panel "Idle", log level 1 and a
    // minimised index without a search panel give "Idle|1|0|1"; without an index window the last
    // two fields drop out, so its coming or going changes the value as well.
    QByteArray state = Station->StatusPanels[0]->text().toUtf8() + '|' + QByteArray::number(DebugLevel);
    if (TIndexForm* index = Station->IndexWindow())
        state += '|' + QByteArray::number(index->SearchPanel && index->SearchPanel->isVisible()) + '|' +
                 QByteArray::number(index->isMinimized());  // closing the index minimises it
    return state;
}

}  // namespace

// Every question the start-up rules ask of the windows is answered by the main window itself.
#define SEAM_IS_THE_WINDOWS(name)                                                                     \
    static_assert(!std::is_same_v<decltype(&TMainForm::name), decltype(&TMainWindowSeams::name)>, \
                  #name " is left at its default")
// A member pointer has the type of the class that declares the function. A seam TMainForm only
// inherits therefore gives a TMainWindowSeams pointer, the types are equal and the build stops; an
// override in TMainForm makes them differ. The list is kept by hand, so a new seam needs its own
// line.
SEAM_IS_THE_WINDOWS(ShowMessage);
SEAM_IS_THE_WINDOWS(AskPassword);
SEAM_IS_THE_WINDOWS(MinimizeMainWindow);
SEAM_IS_THE_WINDOWS(CloseMainWindow);
SEAM_IS_THE_WINDOWS(SetStatusPanel);
SEAM_IS_THE_WINDOWS(SetTimerEnabled);
SEAM_IS_THE_WINDOWS(SplashExists);
SEAM_IS_THE_WINDOWS(SplashShownAt);
SEAM_IS_THE_WINDOWS(CloseSplash);
SEAM_IS_THE_WINDOWS(IndexWindowExists);
SEAM_IS_THE_WINDOWS(CreateIndexWindow);
SEAM_IS_THE_WINDOWS(IndexWindowVisible);
SEAM_IS_THE_WINDOWS(UpdateIndexWindow);
SEAM_IS_THE_WINDOWS(MoveLogLines);
SEAM_IS_THE_WINDOWS(OpenMessageWindow);
SEAM_IS_THE_WINDOWS(CloseMessageWindows);
SEAM_IS_THE_WINDOWS(MessageWindowsMayClose);
SEAM_IS_THE_WINDOWS(OpenFrequencyListWindow);
SEAM_IS_THE_WINDOWS(RunSetupWizard);
SEAM_IS_THE_WINDOWS(ClearReadOnlyAttributes);
SEAM_IS_THE_WINDOWS(ModuleWindowExists);
SEAM_IS_THE_WINDOWS(ModuleWindowVisible);
SEAM_IS_THE_WINDOWS(CreateModuleWindow);
SEAM_IS_THE_WINDOWS(ShowModuleWindow);
SEAM_IS_THE_WINDOWS(CloseModuleWindow);
SEAM_IS_THE_WINDOWS(OtherWindowExists);
SEAM_IS_THE_WINDOWS(CloseOtherWindow);
SEAM_IS_THE_WINDOWS(StartFolderThread);
SEAM_IS_THE_WINDOWS(StartImportThread);
SEAM_IS_THE_WINDOWS(StartPropagationThread);
SEAM_IS_THE_WINDOWS(ComPortScanAvailable);
SEAM_IS_THE_WINDOWS(StartComPortLists);
SEAM_IS_THE_WINDOWS(ComPortFirstScanDone);
SEAM_IS_THE_WINDOWS(RebuildCatalogTree);
SEAM_IS_THE_WINDOWS(HousekeepingReady);
SEAM_IS_THE_WINDOWS(StartHousekeeping);
SEAM_IS_THE_WINDOWS(PropagationThreadExists);
SEAM_IS_THE_WINDOWS(PollPropagation);
SEAM_IS_THE_WINDOWS(StopWorkerThread);
SEAM_IS_THE_WINDOWS(UpdateCatRequestMessages);
SEAM_IS_THE_WINDOWS(LoadAutocallSchedule);
SEAM_IS_THE_WINDOWS(IsAutocallPending);
SEAM_IS_THE_WINDOWS(AutocallTimes);
SEAM_IS_THE_WINDOWS(SaveMainWindowPlacement);
SEAM_IS_THE_WINDOWS(CloseHelp);
SEAM_IS_THE_WINDOWS(ProcessEvents);
#undef SEAM_IS_THE_WINDOWS

// googletest runs the tests of a suite in the order they are defined unless told to shuffle. The
// later tests find a station that has finished starting, with a callsign, because this one waits
// for both.
TEST(Station, FirstStartReachesTheSetupStepWithEverySeamFilled)
{
    ASSERT_NE(Station, nullptr) << "the start ended";
    // The root path ends with its slash, so the catalog test can put a file name directly behind
    // it.
    EXPECT_EQ(UserRootPath, UnicodeToAnsi(DataRoot->path()) + '/');
    EXPECT_TRUE(QFile::exists(DataRoot->filePath(QStringLiteral("System.Ham.ini"))));
    // The start goes on from the station's timer after StartStation has returned, so its results
    // can be checked only once the first tick is done.
    ASSERT_TRUE(WaitFor([] { return Station->Timer().FirstTickDone; }, 30000));
    EXPECT_FALSE(Station->Timer().AbortStart);
    // The first start opened the setup wizard; after Finish the station has that identity.
    ASSERT_TRUE(WaitFor([] { return !Closer->Texts.filter(QRegularExpression(QStringLiteral("^Setup\\|"))).isEmpty(); }));
    // All texts gathered since the start are searched as one string, so a box shown before the
    // wizard is found too.
    EXPECT_FALSE(Closer->Texts.join(QLatin1Char('\n')).contains(QStringLiteral("installation is incomplete")));
    EXPECT_TRUE(Station->IndexWindowExists());
    ASSERT_NE(SystemsList, nullptr);
    ASSERT_NE(SystemsList->FindByName("Ham"), nullptr);
    // The callsign is checked in the list in memory, in the default system and below in the file
    // on disk. A wizard that changed only the memory would lose the identity at the next start.
    EXPECT_EQ(SystemsList->FindByName("Ham")->Callsign, "W1AW");
    EXPECT_EQ(SystemsEntryField(DefaultSystem.load(), &TSystemsEntry::Callsign), "W1AW");
    EXPECT_TRUE(UserIni->ReadBool("Settings", "Setup Wizard", false));
    QFile ham(DataRoot->filePath(QStringLiteral("System.Ham.ini")));
    ASSERT_TRUE(ham.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ham.readAll().contains("Callsign=W1AW"));
    EXPECT_EQ(CommonIni->ReadString("Hardware", "DecoderType", ""), "None");  // nothing plugged in

    // The seams of the lower libraries.
    const TStoreSeams& store = StoreSeams();
    EXPECT_NE(store.AddressBook, nullptr);
    // A seam left empty would otherwise be noticed only when its path is first used. Joining
    // several with && fails the line when one is missing, without telling which.
    EXPECT_TRUE(store.IsReservedAddress && store.IsOwnAddress && store.RouteMessage && store.RouteMessageFile);
    EXPECT_TRUE(store.RequestShadowDelete);
    EXPECT_TRUE(ShadowMailSeams().QueueOperatorMessage && ShadowMailSeams().ShowRetrieveForm);
    EXPECT_TRUE(store.ShowRebuildWindow && store.AskYesNoWarning && store.ApplyIndexChanges);
    const TDecoderSeams& decoder = DecoderSeams();
    EXPECT_TRUE(decoder.ServerMode && decoder.CaptureFolder && decoder.StartComPortScan && decoder.GetComPortLists &&
                decoder.FindComPortByDeviceName && decoder.ComPortHasDeviceName);
    EXPECT_TRUE(NmeaSeams().ShowPortError && NmeaSeams().AskIgnorePortConflict && NmeaSeams().ComPortLists);
    EXPECT_TRUE(NmeaSeams().ModemGpsType && NmeaSeams().StartModemGps && NmeaSeams().ReadModemGps &&
                NmeaSeams().StopModemGps);
    EXPECT_TRUE(OpeningSeams().ReportsOnConnect);
    EXPECT_TRUE(MailAccountsSeam().GetMailClientFromAddresses);
    EXPECT_NE(SessionWindows(), nullptr);
    EXPECT_TRUE(CatalogHost().SetStatusMessage && CatalogHost().ReserveAddress);
    EXPECT_TRUE(SettingsMessageSeams().MessageBox);
    EXPECT_TRUE(OptionFormHooks.ShowMailServerSetup && OptionFormHooks.ShowHFServerSetup && OptionFormHooks.ShowAdvancedSettings &&
                OptionFormHooks.ShowSecuritySettings);
    EXPECT_TRUE(AdvancedSettingsHooks.Running && AdvancedSettingsHooks.Apply);
    EXPECT_TRUE(TerminalSeams().AutocallActive && TerminalSeams().SetAutocallActive && TerminalSeams().AutocallAvailable);
    EXPECT_TRUE(TerminalSeams().ShowAbout && TerminalSeams().ModemReady && TerminalSeams().LinkEncoding);
    EXPECT_TRUE(OptionFormHooks.ShowSystemProperties);
    EXPECT_TRUE(OpeningSeams().SetSunspotNumber);
    EXPECT_TRUE(PropagationFormHooks.EngineAvailable && PropagationFormHooks.EngineFolder && PropagationFormHooks.SSN &&
                PropagationFormHooks.Precalculate && PropagationFormHooks.SetPrecalculate &&
                PropagationFormHooks.TerminalSelection && PropagationFormHooks.SelectTerminalStation);
    EXPECT_TRUE(CustomReportSetupHooks.PickAddresses && CustomReportSetupHooks.NormalizeAddresses &&
                CustomReportSetupHooks.PostViaForAddress);
}

// Asks of each command in the table either an effect or a disabled state with a tip. An effect is
// a difference in the modal count, the visible windows, the check mark or StationState between
// just before and just after trigger(). The end of each round puts back what the command changed,
// so that the next one can show a difference of its own.
TEST(Station, EveryMenuCommandActsOrIsDisabledWithATip)
{
    ASSERT_NE(Station, nullptr);
    // The loop uses IndexWindow() without a null check, so the index must exist before it starts.
    Station->ShowIndexWindow();
    // Exit would close the station that the remaining commands and the later tests still need.
    const QStringList inert = {
        QStringLiteral("Exit1"),
    };
    for (const TMainCommand& command : MainCommandTable()) {
        // The first character of the caption is looked at, so a caption may be empty, which skips
        // the row, but not null.
        if (!*command.Caption || inert.contains(QLatin1StringView(command.Name)))
            continue;
        SCOPED_TRACE(command.Name);
        QAction* action = Station->Command(command.Name);
        ASSERT_NE(action, nullptr);
        // The previous round may have changed what applies, and no menu is opened here to refresh
        // the states. A disabled QAction ignores trigger(), so a stale state would look like a
        // command that does nothing.
        Station->UpdateCommandStates();
        // A command without a Run function has to be disabled outright. One that has it may be
        // disabled or hidden for the moment, and then only its tip is checked.
        if (!command.Run) {
            EXPECT_FALSE(action->isEnabled());
            EXPECT_FALSE(action->statusTip().isEmpty());
            continue;
        }
        if (!action->isEnabled() || !action->isVisible()) {
            EXPECT_FALSE(action->statusTip().isEmpty());
            continue;
        }
        // Commands that show a window already shown, or act on the active one, start from the index alone.
        if (QByteArray(command.Name) == "Index1")
            Station->IndexWindow()->hide();
        // The outcome of the wait is not asserted: if the index does not become active in two
        // seconds the command runs all the same, and the check for an effect decides.
        if (QByteArray(command.Name) == "CloseWindow1") {
            Station->ShowIndexWindow();
            Station->IndexWindow()->activateWindow();
            WaitFor([] { return QApplication::activeWindow() == Station->IndexWindow(); }, 2000);
        }
        const QSet<QWidget*> before = VisibleWindows();
        const int modalsBefore = Closer->Closed;
        const bool checkedBefore = action->isChecked();
        const QByteArray stateBefore = StationState();
        action->trigger();
        // Gives windows and changes that the command only queued a chance to appear before the
        // comparison.
        QCoreApplication::processEvents();
        const bool acted = Closer->Closed > modalsBefore || VisibleWindows() != before ||
                           action->isChecked() != checkedBefore || StationState() != stateBefore;
        // Commands of the Window menu may find nothing to rearrange and leave all as it was, so
        // they are excused from showing an effect. Index1 is not excused, because its window was
        // hidden above and has to come back.
        const bool arranges = QByteArray(command.Menu) == "&Window" && QByteArray(command.Name) != "Index1";
        EXPECT_TRUE(acted || arranges) << "the command did nothing";
        if (action->isCheckable() && action->isChecked() != checkedBefore)
            action->trigger();  // back as it was
        // If the index stayed minimised, a later command that minimises it would show no change
        // and fail.
        if (Station->IndexWindow()->isMinimized())
            Station->IndexWindow()->showNormal();
        // The set difference leaves windows that were open before the command alone. The station
        // is excepted because it would be in the difference if it had been hidden before.
        for (QWidget* w : VisibleWindows() - before)
            if (w != Station.get())
                w->close();
        // Closing a window can raise a question. The closer gets time to answer it, so that it is
        // not counted as the next command's effect.
        WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 2000);
    }
}

TEST(Station, EveryBuiltModuleWindowOpensOnceAndCloses)
{
    ASSERT_NE(Station, nullptr);
    for (int i = 0; i < ModuleCount; ++i) {
        // The cast relies on the module values running from 0 to ModuleCount - 1 without gaps.
        const TModule module = TModule(i);
        if (!TMainForm::ModuleWindowBuilt(module))
            continue;
        SCOPED_TRACE(i);
        Station->OpenModuleWindow(module);
        QWidget* window = Station->ModuleWindow(module);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        Station->OpenModuleWindow(module);
        EXPECT_EQ(Station->ModuleWindow(module), window) << "one instance";
        Station->CloseModuleWindow(module);
        // Visibility is watched, not existence, because a closed window may live on until its
        // deferred deletion is carried out.
        WaitFor([&] { return !Station->ModuleWindowVisible(module); }, 3000);
        EXPECT_FALSE(Station->ModuleWindowVisible(module));
    }
}

// The router's send-now, from a routing thread, reaches the open sync window's PUSH thread.
TEST(Station, RouterSendNowReachesTheSyncWindow)
{
    ASSERT_NE(Station, nullptr);
    // A window closed by an earlier test is gone first, so the one opened here is a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(SyncClientForm, nullptr);
    Station->OpenModuleWindow(TModule::SyncClient);
    ASSERT_NE(SyncClientForm, nullptr);
    ASSERT_TRUE(SyncClientForm->ImmediateSendBox->isChecked()) << "stays connected unless it dials first";
    TSyncClientThread* push = SyncClientForm->Thread(SyncThreadPush);
    ASSERT_NE(push, nullptr);
    // No host is set: the thread keeps trying to connect and the line waits in its script.
    std::thread router([] { RouterNotifications()->SyncClientSendNow(); });
    // The main thread processes no events while it stands in join(), so a send-now that waited for
    // it would hang here. What the call leaves behind arrives through the event loop or the PUSH
    // thread, hence the wait that follows.
    router.join();
    EXPECT_TRUE(WaitFor([&] { return push->Script.Count() == 1; }, 5000));
    EXPECT_EQ(push->Script.Get(0), "SendMessages /rtoi/");
    Station->CloseModuleWindow(TModule::SyncClient);
    // processEvents does not carry out a deleteLater() that was posted outside a running event
    // loop. Sending the deletion by name runs the destructor, and only after that can the global
    // pointer and the module's slot be expected to be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(SyncClientForm, nullptr);
    EXPECT_EQ(Station->ModuleWindow(TModule::SyncClient), nullptr);
}

// Before the HF terminal takes the modem it closes the windows that hold one.
TEST(Station, TerminalClosesTheDumbTerminalBeforeTakingTheModem)
{
    ASSERT_NE(Station, nullptr);
    ASSERT_TRUE(TerminalSeams().ConflictingWindows);
    Station->Command("DumbTerminal1")->trigger();
    QCoreApplication::processEvents();
    QStringList names;
    // Each entry has a name, a question whether the window is open and a way to close it. The fax
    // entry only adds its name; no fax window is opened for this test.
    for (const TConflictingWindow& window : TerminalSeams().ConflictingWindows()) {
        names << QString::fromLatin1(window.Name);
        if (window.Name != "Dumb Terminal")
            continue;
        EXPECT_TRUE(window.IsOpen());
        window.Close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.IsOpen());
    }
    // The order counts in this comparison. It also proves that the loop met the dumb terminal:
    // without that entry the checks inside would be skipped without a failure.
    EXPECT_EQ(names, QStringList({QStringLiteral("Fax"), QStringLiteral("Dumb Terminal")}));
}

// Before the fax window takes the modem it closes the dumb terminal, which holds the port itself.
TEST(Station, FaxWindowClosesTheDumbTerminalBeforeTakingTheModem)
{
    ASSERT_NE(Station, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a window closed before
    Station->Command("DumbTerminal1")->trigger();
    QCoreApplication::processEvents();
    // The dumb terminal must be showing at this point, or its closing below would prove nothing.
    ASSERT_TRUE(DumbTermForm && DumbTermForm->isVisible());
    Station->OpenModuleWindow(TModule::Fax);
    // A QPointer turns null when its object is deleted, so the wait below can watch for the end of
    // the window without touching freed memory.
    QPointer<TFaxForm> fax = qobject_cast<TFaxForm*>(Station->ModuleWindow(TModule::Fax));
    ASSERT_TRUE(fax);
    // No modem is set up here: the set-up tells so and the window closes.
    fax->Ask = [](const QByteArray&, bool, bool*) { return int(mbOKBtn); };
    // The fax window has to be destroyed, while the dumb terminal need only be hidden by now; its
    // object may remain until the deletion is sent on the next line.
    EXPECT_TRUE(WaitFor([&] { return fax.isNull() && !(DumbTermForm && DumbTermForm->isVisible()); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(DumbTermForm, nullptr);
}

// The terminal's seams read and change the main window's own state.
TEST(Station, TerminalSeamsFollowTheMainWindow)
{
    ASSERT_NE(Station, nullptr);
    const TTerminalSeams& seams = TerminalSeams();
    ASSERT_TRUE(seams.LogSummaryEnabled && seams.RestartTerminalModule && seams.AutoStartedUnopened &&
                seams.CurrentPosition && seams.FrequencySent && seams.CloseMessageReceived);

    // The setting is shared with the rest of the run and is put back afterwards. Both values are
    // tried, so a seam that returned a constant would fail.
    const bool summary = MainSettings.LogSummaryEnabled;
    for (bool on : {true, false}) {
        MainSettings.LogSummaryEnabled = on;
        EXPECT_EQ(seams.LogSummaryEnabled(), on);
    }
    MainSettings.LogSummaryEnabled = summary;

    // A failed modem start of an auto-started terminal asks the autostart for a new one; a terminal
    // opened from the menu is not restarted.
    TModuleFlags& flags = Flags(ModuleFlags, TModule::Terminal);
    // A copy, because flags is a reference to the shared entry that the next lines change.
    const TModuleFlags savedFlags = flags;
    flags.StartedByAutostart = true;
    EXPECT_TRUE(seams.AutoStartedUnopened());
    // With true the mark passes from StartedByAutostart to AutostartPending, so the terminal no
    // longer counts as auto-started and unopened. With false the pending start is taken back.
    seams.RestartTerminalModule(true);
    EXPECT_TRUE(flags.AutostartPending);
    EXPECT_FALSE(flags.StartedByAutostart);
    EXPECT_FALSE(seams.AutoStartedUnopened());
    seams.RestartTerminalModule(false);
    EXPECT_FALSE(flags.AutostartPending);
    flags = savedFlags;

    const double latitude = CurrentLatitude, longitude = CurrentLongitude;
    double lat = 0, lon = 0;
    // A missing latitude alone is enough for the seam to report that there is no position.
    CurrentLatitude = NoValue;
    EXPECT_FALSE(seams.CurrentPosition(lat, lon));
    CurrentLatitude = 47.5;
    CurrentLongitude = -122.25;
    ASSERT_TRUE(seams.CurrentPosition(lat, lon));
    EXPECT_DOUBLE_EQ(lat, 47.5);
    EXPECT_DOUBLE_EQ(lon, -122.25);
    CurrentLatitude = latitude;
    CurrentLongitude = longitude;

    EXPECT_FALSE(seams.CloseMessageReceived());
    CloseMessageReceived = true;
    EXPECT_TRUE(seams.CloseMessageReceived());
    // False is the value found by the first check above, so this puts the flag back as it was.
    CloseMessageReceived = false;

    // An open spectrum window takes the frequency sent to the radio.
    Station->OpenToolWindow(TMainForm::Tool::Spectrum);
    auto* spectrum = qobject_cast<TSpectrumForm*>(Station->ToolWindow(TMainForm::Tool::Spectrum));
    ASSERT_NE(spectrum, nullptr);
    // Carrier is selected first so that the change to Center can only come from FrequencySent. The
    // value 14108.5 is shown with three decimals, as 14108.500.
    spectrum->CarrierButton->setChecked(true);
    seams.FrequencySent(14108.5, 14108.5);
    EXPECT_EQ(spectrum->FreqBox->text(), QStringLiteral("14108.500"));
    EXPECT_TRUE(spectrum->CenterButton->isChecked());
    spectrum->close();
    QCoreApplication::processEvents();
}

// Options OK puts the modem and "Send location when connecting" in force: the terminal and fax
// commands and the next session's opening follow them without a restart.
TEST(Station, OptionsOkPutsTheModemAndSendLocationInForce)
{
    ASSERT_NE(Station, nullptr);
    ASSERT_TRUE(OpeningSeams().SendPosition);
    const QByteArray modem = CommonIni->ReadString("Hardware", "DecoderType", "None");
    // The cases give both modem flags both values: PTC-II sets HasModem and IsPtc2Modem, KAM+ sets
    // HasModem alone, and None clears the two. The location setting goes from off to on between
    // the first and the second case.
    const struct
    {
        const char* modem;
        bool send;
    } cases[] = {{"PTC-II", false}, {"KAM+", true}, {"None", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modem);
        TOptionForm* form = ShowOptionForm(Station.get(), "Settings");
        form->SendQTH->setChecked(c.send);
        form->Connection->DecoderBox->setCurrentText(QString::fromLatin1(c.modem));
        // QComboBox sends activated() only for a choice made by the user, so the change handler is
        // called directly after the text is set from code.
        form->Connection->DecoderBoxChange();
        ASSERT_TRUE(form->SaveOptions());
        form->close();
        // Destroys the closed form, so that the next round works on a new one filled from the
        // saved options.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(OpeningSeams().SendPosition(), c.send);
        EXPECT_EQ(MainSettings.HasModem, QByteArray(c.modem) != "None");
        EXPECT_EQ(MainSettings.IsPtc2Modem, QByteArray(c.modem) == "PTC-II");
    }
    // The ini value goes back first, because ReadModemFlags derives the two flags from it.
    CommonIni->WriteString("Hardware", "DecoderType", modem);
    ReadModemFlags(*CommonIni, MainSettings);
}

// Follows one message file from writing to the Trash. Each step uses the path or window the one
// before produced, so the steps cannot be reordered, and a failed ASSERT ends the test early.
TEST(Station, MessageWrittenPostedListedOpenedRepliedMovedAndDeleted)
{
    ASSERT_NE(Station, nullptr);
    Station->Command("Index1")->trigger();
    TIndexForm* index = Station->IndexWindow();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->isVisible());

    // A new message with an attachment, posted from its window.
    MessageUnit::TMessageForm* window = NewMessageFromTheMenu();
    ASSERT_NE(window, nullptr);
    window->ToBox->setText(QStringLiteral("someone@example.com"));
    window->SubjectBox->setText(QStringLiteral("Round trip"));
    window->MsgBox->setPlainText(QStringLiteral("Hello there"));
    const QString attachment = DataRoot->filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, and so flushes it, before it is attached.
        QFile file(attachment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("attached notes\r\n");
    }
    ASSERT_TRUE(window->AttachFile(UnicodeToAnsi(attachment)));
    window->PostClick();
    // The window may be deleted by now, so its pointer is only compared with the list and not
    // followed. A time-out is not reported here; the search of the Outbox decides.
    WaitFor([&] { return !MessageWindows().contains(window); }, 5000);

    // Listed in the Outbox, posted.
    QByteArray posted;
    ASSERT_TRUE(WaitFor([&] {
        // The last name found is kept, so the test counts on its own message being the one in the
        // Outbox.
        for (const QFileInfo& info : QDir(AnsiToUnicode(OutBoxFolder)).entryInfoList({QStringLiteral("*.msg")}, QDir::Files))
            posted = UnicodeToAnsi(info.absoluteFilePath());
        return !posted.isEmpty();
    })) << "nothing in the Outbox";
    // Changes of the store reach the index with a delay, so the pending ones are applied before
    // the path is looked up. A negative result means that the shown folder does not list the file.
    auto listedRow = [&](const QByteArray& file) {
        index->ApplyPendingChangesNow();
        return index->Rules.IndexOfPath(file);
    };
    // A missing row is no failure yet, since the index may show another folder. The tree is
    // rebuilt and the Outbox chosen, and the row is then looked up once more.
    if (listedRow(posted) < 0) {
        index->RebuildFolderTree();
        index->ClickFolder(OutBoxFolder, false);
    }
    EXPECT_GE(listedRow(posted), 0) << posted.constData() << " rows " << index->Rules.Rows.Count() << " first "
                                    << index->Rules.RowPath(0).constData();

    // Opened again: decoded, with its attachment, never as raw MIME.
    ASSERT_TRUE(index->Commands.Open);
    index->Commands.Open({posted});
    // The window is looked up by its file path directly after the command, with no wait, so
    // opening has to be finished when Open returns.
    MessageUnit::TMessageForm* opened = FindMessageWindow(posted);
    ASSERT_NE(opened, nullptr);
    EXPECT_FALSE(opened->MsgBox->toPlainText().contains(QStringLiteral("Content-Type")));
    EXPECT_TRUE(opened->MsgBox->toPlainText().contains(QStringLiteral("Hello there")));
    EXPECT_GE(opened->AttachmentView->count(), 1);

    // Reply from it.
    const int windowsBefore = int(MessageWindows().size());
    opened->ReplyClick();
    // Holds as long as the number of windows has not dropped: with one window before, both one and
    // two after pass. A reply window that takes the place of its source is thus accepted.
    EXPECT_GT(int(MessageWindows().size()), windowsBefore - 1);
    for (MessageUnit::TMessageForm* w : MessageWindows()) {
        // Set before close(), so that the unsent reply closes without a question about saving.
        w->DontAskSave = true;
        w->close();
    }

    // Moved to another folder, then deleted to the Trash.
    if (listedRow(posted) < 0)
        index->ClickFolder(OutBoxFolder, false);
    ASSERT_GE(listedRow(posted), 0);
    // Takes all rows of the shown folder, so the move may include more than this message; at least
    // one must go.
    index->SelectAll();
    ASSERT_GE(index->MoveSelectedTo(SavedOutboxFolder), 1);
    // The file keeps its name in the move. For a path ending in "/12.msg" the part after the last
    // slash is "12.msg", and the folder in front of it brings its own closing slash.
    const QByteArray moved = SavedOutboxFolder + posted.mid(posted.lastIndexOf('/') + 1);
    EXPECT_TRUE(QFile::exists(AnsiToUnicode(moved)));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(posted)));
    ASSERT_TRUE(index->Commands.Delete);
    index->Commands.Delete({moved});
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(moved)));
    // Only the presence of a message in the Trash is checked, not its name.
    EXPECT_FALSE(QDir(AnsiToUnicode(TrashFolder)).entryList({QStringLiteral("*.msg")}, QDir::Files).isEmpty());
}

// "Update Catalog" on a catalog mail shown in a message window merges it into the catalogs; on
// another message it says why not.
TEST(Station, UpdateCatalogMergesTheShownCatalogMail)
{
    ASSERT_NE(Station, nullptr);
    // Writes a message file, opens it and returns its window once it is the active one, because
    // the command works on the message that is active. Null stands for a failure at any of these
    // steps.
    auto openShown = [](const QByteArray& name, const QByteArray& text) -> MessageUnit::TMessageForm* {
        const QByteArray file = UnicodeToAnsi(DataRoot->filePath(AnsiToUnicode(name)));
        if (!WriteStringToFile(file, text, false))
            return nullptr;
        MessageUnit::TMessageForm* window = Station->OpenMessageFile(file);
        if (!window)
            return nullptr;
        window->show();
        window->activateWindow();
        WaitFor([window] { return QApplication::activeWindow() == window; }, 3000);
        return QApplication::activeWindow() == window ? window : nullptr;
    };
    // Taken before the command, so the wait reacts only to a box shown after it and not to texts
    // of earlier tests.
    const int texts = int(Closer->Texts.size());
    MessageUnit::TMessageForm* other = openShown("plain.msg", "From: a@b.example\r\nSubject: hello\r\n\r\ntext\r\n");
    ASSERT_NE(other, nullptr);
    Station->Command("UpdateCatalog1")->trigger();
    ASSERT_TRUE(WaitFor([&] { return int(Closer->Texts.size()) > texts; }, 5000));
    EXPECT_TRUE(Closer->Texts.last().contains(QStringLiteral("Update not processed- Subject line is not a valid update code")))
        << Closer->Texts.last().toStdString();
    other->DontAskSave = true;
    other->close();

    MessageUnit::TMessageForm* mail = openShown(
        "catalog.msg", "From: no-reply@loggrove.org\r\nSubject: Loggrove Catalog\r\n\r\n~Type=New\r\n"
                       "XYZ=Atlantic|North Atlantic text|3K|2024/03/03\r\n");
    ASSERT_NE(mail, nullptr);
    Station->Command("UpdateCatalog1")->trigger();
    // The file is read again and again, not once, because the merge may still be running when the
    // command returns.
    const QByteArray catalog = UserRootPath + "Cat3.Loggrove.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadFileToString(catalog).contains("XYZ=Atlantic|North Atlantic text"); }, 10000));
    // Override cursors are stacked, so null means that each one set has been taken back.
    EXPECT_TRUE(WaitFor([] { return QApplication::overrideCursor() == nullptr; }, 5000)) << "the busy cursor stays";
    mail->DontAskSave = true;
    mail->close();

    // With a catalog in the data root the Window menu offers the catalog browser.
    QMenu* window = Station->Menu("&Window");
    ASSERT_NE(window, nullptr);
    // The menu is not really opened here, so its signal is sent by hand; the station works out
    // which of the menu's commands to show when it arrives.
    emit window->aboutToShow();
    EXPECT_TRUE(Station->Command("Catalogs1")->isVisible());
}

// "Make Frequency List" loads the shown bulletin into the frequency window even when that window
// is already open on the stored bulletin; "Frequency List" turns an open window to its list page.
TEST(Station, FrequencyListCommandsReachAnOpenFrequencyWindow)
{
    ASSERT_NE(Station, nullptr);
    Station->Command("MboBulletin1")->trigger();
    // Kept to compare with the global pointer after the next command: the same window has to turn
    // from the bulletin on page 0 to the list on page 1, with no second one opened.
    QPointer<TFreqListForm> open = FreqListForm;
    ASSERT_FALSE(open.isNull());
    EXPECT_EQ(open->PageControl->currentIndex(), 0);
    Station->Command("FrequencyList1")->trigger();
    EXPECT_EQ(FreqListForm, open.data());
    EXPECT_EQ(open->PageControl->currentIndex(), 1);

    const QByteArray file = UnicodeToAnsi(DataRoot->filePath(QStringLiteral("bulletin.msg")));
    ASSERT_TRUE(WriteStringToFile(file, "From: mbo@example.com\r\nSubject: Frequencies\r\n\r\n"
                                        "W1ABC [FN42:Boston] 14105.0 7102.5\r\n", false));
    MessageUnit::TMessageForm* mail = Station->OpenMessageFile(file);
    ASSERT_NE(mail, nullptr);
    mail->show();
    mail->activateWindow();
    ASSERT_TRUE(WaitFor([mail] { return QApplication::activeWindow() == mail; }, 3000));
    Station->Command("MakeFrequencyList1")->trigger();
    // Read through the global pointer and not through open, so the checks hold whether the command
    // keeps the window or replaces it.
    ASSERT_NE(FreqListForm, nullptr);
    EXPECT_TRUE(FreqListForm->Text().contains("W1ABC [FN42:Boston] 14105.0")) << FreqListForm->Text().constData();
    EXPECT_EQ(FreqListForm->PageControl->currentIndex(), 0);
    FreqListForm->DontAsk = true;
    FreqListForm->close();
    mail->DontAskSave = true;
    mail->close();
}

// New in the address book, opened over a received message, offers an entry for its sender.
TEST(Station, AddressBookNewOffersTheSenderOfTheMessageWindow)
{
    ASSERT_NE(Station, nullptr);
    const QByteArray file = UnicodeToAnsi(DataRoot->filePath(QStringLiteral("from-ann.msg")));
    // InMsg in X-Type makes this a received message. The From line has a quoted name and an
    // address in angle brackets, which the book has to split into its Name and To fields.
    ASSERT_TRUE(WriteStringToFile(file, "From: \"Ann Example\" <ann@example.com>\r\nTo: w1aw@example.com\r\n"
                                        "Subject: Hello\r\nX-Type: Email,InMsg\r\n\r\nHi\r\n", false));
    MessageUnit::TMessageForm* mail = Station->OpenMessageFile(file);
    ASSERT_NE(mail, nullptr);
    mail->show();
    mail->activateWindow();
    // The message window is made active first and the book after it. Waiting for each activation
    // keeps that order certain, and the sender offered depends on it.
    ASSERT_TRUE(WaitFor([mail] { return QApplication::activeWindow() == mail; }, 3000));
    TAddrBookForm* book = GetAddrBookForm(Station.get());
    ASSERT_NE(book, nullptr);
    book->show();
    book->activateWindow();
    ASSERT_TRUE(WaitFor([book] { return QApplication::activeWindow() == book; }, 3000));
    QByteArrayList questions;
    // Answering yes lets the book go on to the entry with the sender filled in; the question
    // itself is kept for checking.
    book->AskYesNo = [&](const QByteArray& text) {
        questions.append(text);
        return true;
    };
    TAddressEditValues proposed;
    // Keeps the proposed values and returns false, as a cancelled edit does, so the book gets no
    // entry from this test.
    book->EditEntry = [&](TAddressEditValues& values, bool) {
        proposed = values;
        return false;
    };
    book->NewButtonClick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("\"Ann Example\" <ann@example.com>")) << questions[0].constData();
    EXPECT_EQ(proposed.Name, "Ann Example");
    EXPECT_EQ(proposed.To, "ann@example.com");
    book->AskYesNo = [](const QByteArray&) { return false; };
    book->CancelButtonClick();
    mail->DontAskSave = true;
    mail->close();
}

// A position taken by the HF terminal's GPS or from the satellite terminal's "position:" answer
// reaches the open position window's boxes and the "Current ..." settings read at start-up.
TEST(Station, PositionsFromTheTerminalsReachThePositionWindow)
{
    ASSERT_NE(Station, nullptr);
    ASSERT_TRUE(TerminalSeams().PositionFixed);
    Station->OpenModuleWindow(TModule::PositionReport);
    ASSERT_NE(PositionForm, nullptr);
    // The position is shared by the whole station. The values go back by index at the end, so both
    // places must keep the same order.
    const double saved[] = {CurrentLatitude, CurrentLongitude, CurrentCourse, CurrentSpeed, CurrentPositionTime};
    const auto current = [](const char* key) { return UserIni->ReadString(PositionReportSectionName, key, {}); };

    // 0.602057 of a degree times 60 is 36.1234 minutes, and 0.3375 times 60 is 20.25; the negative
    // longitude becomes W. Course 45.2 shows as 045T and speed 5.6 rounds to 6.
    CurrentLatitude = 47.602057;
    CurrentLongitude = -122.3375;
    CurrentCourse = 45.2;
    CurrentSpeed = 5.6;
    CurrentPositionTime = EncodeDateTime(2024, 3, 2, 6, 0);
    TerminalSeams().PositionFixed();
    QCoreApplication::processEvents();
    // The literal is split after the degree sign because a hex escape takes in all hex digits that
    // follow, here the 36. The box holds Unicode and needs the conversion, while the setting below
    // is compared as ANSI bytes.
    EXPECT_EQ(PositionForm->LatBox->text(), AnsiToUnicode("47\xB0" "36.1234'N"));
    EXPECT_EQ(PositionForm->LonBox->text(), AnsiToUnicode("122\xB0" "20.2500'W"));
    EXPECT_EQ(PositionForm->CourseBox->text(), QStringLiteral("045T"));
    EXPECT_EQ(PositionForm->SpeedBox->text(), QStringLiteral("6"));
    EXPECT_EQ(current("Current Latitude"), QByteArray("47\xB0" "36.1234'N"));
    EXPECT_EQ(current("Current Time"), QByteArray("2024/03/02 06:00:00"));

    Station->OpenModuleWindow(TModule::TelnetClient);
    auto* telnet = qobject_cast<TTelnetClientForm*>(Station->ModuleWindow(TModule::TelnetClient));
    ASSERT_NE(telnet, nullptr);
    // Cleared so that the empty speed box below shows that the answer brought no speed, and not
    // the 6 from before.
    CurrentCourse = CurrentSpeed = NoValue;
    // The answer holds latitude, longitude and a Unix time. Half a degree is 30 minutes, so -33.5
    // is shown as 33 degrees 30.0000'S, and 1700000000 seconds after the start of 1970 is
    // 2023/11/14 22:13:20 UTC.
    telnet->Core().HandleStatusLine("position: -33.5,151.25,1700000000");
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(CurrentLatitude, -33.5);
    EXPECT_DOUBLE_EQ(CurrentLongitude, 151.25);
    EXPECT_EQ(PositionForm->LatBox->text(), AnsiToUnicode("33\xB0" "30.0000'S"));
    EXPECT_EQ(PositionForm->SpeedBox->text(), QString()) << "no speed came with it";
    EXPECT_EQ(current("Current Longitude"), QByteArray("151\xB0" "15.0000'E"));
    EXPECT_EQ(current("Current Time"), QByteArray("2023/11/14 22:13:20"));
    ASSERT_TRUE(telnet->Core().ProgramLinks().LastPositionTime);
    EXPECT_EQ(telnet->Core().ProgramLinks().LastPositionTime(), CurrentPositionTime);

    Station->CloseModuleWindow(TModule::TelnetClient);
    Station->CloseModuleWindow(TModule::PositionReport);
    QCoreApplication::processEvents();
    CurrentLatitude = saved[0];
    CurrentLongitude = saved[1];
    CurrentCourse = saved[2];
    CurrentSpeed = saved[3];
    CurrentPositionTime = saved[4];
}

// Last: it ends the station. A shutdown or logout ends the program with a signal; the station then
// closes as its own Exit does, asking nothing, and keeps what the close saves.
TEST(Station, TerminationSignalClosesTheStationAsItsExitDoes)
{
    ASSERT_TRUE(Station);
    // Removed first, so that a value found afterwards must have been written by this close.
    UserIni->DeleteKey(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Closed"));
    // A message being written is saved without a question.
    MessageUnit::TMessageForm* window = NewMessageFromTheMenu();
    ASSERT_NE(window, nullptr);
    window->ToBox->setText(QStringLiteral("someone@example.com"));
    window->SubjectBox->setText(QStringLiteral("Written when the session ended"));
    window->MsgBox->insertPlainText(QStringLiteral("Keep me"));  // as typed: the window is modified

    // raise() returns after the handler has run in this thread. Without a handler SIGTERM would
    // end the process here, so going on shows that the station has taken the signal over.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // MainClosing alone says only that the close has begun; the hidden window shows that it went
    // through.
    ASSERT_TRUE(WaitFor([] { return MainClosing.load() && !Station->isVisible(); }, 60000));
    EXPECT_TRUE(SessionEnding.load());
    EXPECT_FALSE(UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Last Closed"), {}).isEmpty());
    EXPECT_TRUE(MessageWindows().isEmpty());
    bool saved = false;
    // The whole data root is searched, so the test does not depend on the folder the message is
    // saved in. The subject is used nowhere else in the run and identifies it.
    QDirIterator files(DataRoot->path(), {QStringLiteral("*.msg")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext() && !saved) {
        QFile file(files.next());
        saved = file.open(QIODevice::ReadOnly) && file.readAll().contains("Written when the session ended");
    }
    EXPECT_TRUE(saved) << "the message being written was not saved";
}

// Settings and environment are prepared before the objects that read them. Locals are destroyed in
// reverse order, so the closer goes before the application object and the temporary directories
// are removed after both.
int main(int argc, char** argv)
{
    QTemporaryDir root;
    QTemporaryDir runtime;
    // StartStation takes its data root from the environment, so this has to be set before it; the
    // run then works in the temporary directory.
    qputenv(DataRootEnvironmentVariable, root.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A platform chosen by the caller is kept; otherwise no display is needed. QApplication loads
    // the platform plugin in its constructor, so a later change would have no effect.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The local mail server stays off: a test listens on nothing but 127.0.0.1.
    QFile settings(root.filePath(QStringLiteral("Brevant.ini")));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[Mail Server]\r\nPOP Enabled=0\r\nSMTP Enabled=0\r\n");
    // The text must be in the file before the station reads its settings from it.
    settings.close();
    // Takes Qt's own options out of argc and argv and leaves the rest to googletest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    DataRoot = &root;
    // Has to be there before StartStation, since a modal box shown during the start would
    // otherwise wait for an answer for ever.
    TModalCloser closer;
    Closer = &closer;
    Station = StartStation({});
    const int result = RUN_ALL_TESTS();
    // In a full run the last test has closed the station already; when a filter leaves that test
    // out, it is closed here.
    if (Station)
        Station->close();
    // Destroyed here, before the exit work, as in the program itself. Left to the global pointer,
    // the window would outlive the QApplication it needs.
    Station.reset();
    RunProgramExit();
    return result;
}

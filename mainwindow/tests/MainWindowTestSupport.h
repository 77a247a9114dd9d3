/*
 * Lets the main window rules run without real windows, questions or worker threads. The rules talk
 * to TRecordingSeams through its base interface: a test fills in the answers first, runs the rule,
 * and reads the recorded lists afterwards. MainWindowTest first saves the program-wide paths and
 * version strings, then points them at a temporary folder, and only then creates the settings
 * stores and the systems list. TearDown removes these in reverse order before it puts the saved
 * values back, so a test has to clean up only what the fixture does not cover.
 */
#pragma once
// Fixtures of the main window rule tests: a temporary data root with the settings stores and an
// empty systems list, the program-wide values put back afterwards, a recording seams object and a
// debug-log capture.

#include "Codepage.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "MainWindowSeams.h"
#include "MessageIds.h"
#include "ProgramClock.h"
#include "ProgramStart.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "SystemsEntry.h"
#include "SystemsList.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>

// Records what the rules asked of the windows; questions answer from a table (else the default).
class TRecordingSeams : public TMainWindowSeams
{
public:
    QByteArrayList Shown;       // texts of the boxes
    QByteArrayList Calls;       // other calls, by name
    // Keys are compared with the start of the text in sorted order and the first match wins. If
    // both "An" and "An updated" were present, the shorter key would answer.
    std::map<QByteArray, int> Answers;  // first words of a box text -> result
    bool CheckAnswer = false;
    bool PasswordGiven = false;
    QByteArray Password;
    QByteArrayList OpenedLines;
    std::vector<TModule> Created, Closed;
    std::map<int, bool> Existing;  // module -> window exists
    std::map<int, bool> StopResult;  // worker thread -> stopped in time
    std::vector<TWorkerThread> Stopped;
    bool HousekeepingIdle = true;
    std::vector<int> HousekeepingModes;

    // Notes the text before looking for an answer, so a box without an entry is recorded too and
    // gets the caller's default.
    int Answer(const QByteArray& text, int defaultResult)
    {
        Shown += text;
        for (const auto& [start, result] : Answers) {
            if (text.startsWith(start))
                return result;
        }
        return defaultResult;
    }
    int ShowMessage(const QByteArray& text, int, int, int defaultResult) override { return Answer(text, defaultResult); }
    int ShowMessageWithCheck(const QByteArray& text, int, int, int defaultResult, bool& checked) override
    {
        // The check box state is handed back whatever the answer is, so a test can combine it with
        // Yes, No or Cancel.
        checked = CheckAnswer;
        return Answer(text, defaultResult);
    }
    bool AskPassword(QByteArray& password) override
    {
        Calls += "AskPassword";
        // The password is filled in even when PasswordGiven is false, so a rule has to go by the
        // result and not by the text.
        password = Password;
        return PasswordGiven;
    }
    void CloseMainWindow() override { Calls += "CloseMainWindow"; }
    // Replaces the lines instead of adding to them: only the last window opened can be checked.
    void OpenMessageWindow(const QByteArrayList& lines) override { OpenedLines = lines; }
    void RunSetupWizard() override { Calls += "RunSetupWizard"; }
    bool FrequencyListSaved = true;
    bool OpenFrequencyListWindow(const QByteArray&) override
    {
        Calls += "OpenFrequencyListWindow";
        return FrequencyListSaved;
    }
    bool ComPortScanAvailable() override { return true; }
    void StartComPortLists() override { Calls += "StartComPortLists"; }
    void RebuildCatalogTree() override { Calls += "RebuildCatalogTree"; }
    // A module without an entry counts as not open; the lookup adds it as false.
    bool ModuleWindowExists(TModule module) override { return Existing[int(module)]; }
    void CreateModuleWindow(TModule module, bool, bool) override
    {
        Created.push_back(module);
        // From here on the window counts as open, so a later autostart pass leaves this module
        // alone, as it would with a real window.
        Existing[int(module)] = true;
    }
    void CloseModuleWindow(TModule module) override
    {
        Closed.push_back(module);
        Existing[int(module)] = false;
    }
    bool StopWorkerThread(TWorkerThread thread, int) override
    {
        Stopped.push_back(thread);
        auto it = StopResult.find(int(thread));
        // A thread without an entry in StopResult counts as stopped in time; only an entry of
        // false plays one that hangs.
        return it == StopResult.end() || it->second;
    }
    bool HousekeepingReady(bool) override { return HousekeepingIdle; }
    // Keeps the modes in the order of the starts but not the settings, which tests check through
    // LoadHousekeepingSettings.
    void StartHousekeeping(int mode, const THousekeepingRunSettings&) override { HousekeepingModes.push_back(mode); }
    // Off by default: a test that expects PollPropagation calls has to switch it on first.
    bool PropagationThread = false;
    bool PropagationThreadExists() override { return PropagationThread; }
    void PollPropagation() override { Calls += "PollPropagation"; }
    void UpdateCatRequestMessages() override { Calls += "UpdateCatRequestMessages"; }
    bool LoadAutocallSchedule(bool, bool) override
    {
        Calls += "LoadAutocallSchedule";
        return false;
    }
};

// A temporary data root (common = per-user root) with its settings stores, an empty program systems
// list, and the program-wide values of the main window put back afterwards.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        // The slash at the end lets tests write root_ + "name" directly.
        root_ = UnicodeToAnsi(temp_.path()) + '/';
        // TearDown reads this list by position: 0 to 3 are the root paths, 4 the debug log name, 5
        // to 7 the product strings. A new value belongs at the end, or the positions there must
        // change too.
        saved_ = {ProgramRootPath, CommonRootPath, UserRootPath, DataRootFolder, DebugLogFileName(), ProductName,
                  ProductShortVersion, ProductVersion};
        savedLevel_ = DebugLevel;
        savedEncrypt_ = EncryptFiles;
        // The program folder is a subfolder of its own, while the common, user and data roots all
        // share root_.
        ProgramRootPath = root_ + "prog/";
        CommonRootPath = UserRootPath = DataRootFolder = root_;
        CreateFolderPath(ProgramRootPath);
        SetVersionStrings(QByteArrayLiteral("3.5.0.54"), QByteArrayLiteral("3.5"));
        ResetRunState();
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        systems_ = std::make_unique<ScopedSystemsList>();
        // Fresh settings and module flags keep values set by one test from reaching the next.
        MainSettings = TMainSettings();
        ModuleFlags = TModuleFlagSet();
        DebugLevel = 2;
        SetDebugLogFileName(root_ + "Debug.log");
    }

    void TearDown() override
    {
        FreeMainFormLists();
        FreeMidList();
        // The systems list goes before the stores, the reverse of their creation.
        systems_.reset();
        stores_.reset();
        ResetRunState();
        ClearStoreFolderPaths();
        SetFilesFolder({});
        SetFileTempFolder({});
        // Lines still queued belong to this test. They are dropped before the old file name
        // returns, or they could end up in that log.
        ClearDebugLogQueue();
        SetDebugLogFileName(saved_[4]);
        DebugLevel = savedLevel_;
        EncryptFiles = savedEncrypt_;
        ProgramRootPath = saved_[0];
        CommonRootPath = saved_[1];
        UserRootPath = saved_[2];
        DataRootFolder = saved_[3];
        ProductName = saved_[5];
        ProductShortVersion = saved_[6];
        ProductVersion = saved_[7];
        // These two are not saved in SetUp; they are simply set to false for the next test.
        UseLocalTime = false;
        ShowLocalTime = false;
    }

    QByteArray LogText()
    {
        // Log lines wait in a queue, so they must be flushed to the file before it is read.
        FlushDebugLog(true);
        return ReadFileToString(root_ + "Debug.log");
    }

    // Replaces the whole file and returns true only if it could be opened and took every byte. It
    // fails if the folder does not exist, so tests create that first.
    static bool Write(const QByteArray& path, const QByteArray& bytes)
    {
        QFile file(AnsiToUnicode(path));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // Adds a system to the program's list.
    TSystemsEntry* AddSystem(const QByteArray& name, const QByteArray& callsign, bool server = false)
    {
        auto entry = std::make_unique<TSystemsEntry>();
        entry->Name = name;
        entry->Callsign = callsign;
        entry->Server = server;
        // Taken before the move, after which entry is null. The list owns the system, so callers
        // must not delete the pointer.
        TSystemsEntry* raw = entry.get();
        SystemsList->Add(std::move(entry));
        // Adding a second system does not change the default: it is the first entry of the list
        // each time.
        DefaultSystem = SystemsList->Entry(0);
        return raw;
    }

    // Declared before the stores and the list, so the folder is deleted after them, as members are
    // destroyed in reverse order.
    QTemporaryDir temp_;
    QByteArray root_;
    QByteArrayList saved_;
    int savedLevel_ = 0;
    bool savedEncrypt_ = false;
    std::unique_ptr<ScopedSettingsStores> stores_;
    std::unique_ptr<ScopedSystemsList> systems_;
};

/*
 * Carries out the commands of the main window's menus and toolbar as free functions that take the
 * main form and keep no window list of their own. A command first asks the form what it acts on,
 * the active message window or the selected files, then passes the work to a window method, a mail
 * or routing function, or a dialog. With a message window active, several commands work on that
 * window and turn to the index selection only without one. Module and tool windows open through
 * the form, which holds one of each. Shared state lives in globals such as MainSettings,
 * TerminalForm and CatTreeForm, so commands that change settings read by the menus finish with
 * UpdateCommandStates.
 */
#include "MainFormCommands.h"

#include "CatTreeForm.h"
#include "CatalogUpdate.h"
#include "KeelnotesForm.h"
#include "WinlinkServiceForms.h"

#include "AddressBook.h"
#include "Addresses.h"
#include "AddressImport.h"
#include "AddressBookForm.h"
#include "AddressBookImportForm.h"
#include "AutocallSchedule.h"
#include "AutocallStatusForm.h"
#include "ArchiveImportForm.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "Compression.h"
#include "FileIO.h"
#include "KioskFloppy.h"
#include "DebugLog.h"
#include "ExportArchiveForm.h"
#include "ExportMessageForm.h"
#include "Folders.h"
#include "FreqListForm.h"
#include "PropagationForm.h"
#include "StationListForm.h"
#include "SystemPropForm.h"
#include "SystemsList.h"
#include "Callsigns.h"
#include "ProgramStart.h"
#include "HelpAboutForm.h"
#include "IndexForm.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainForm.h"
#include "MainSettings.h"
#include "MainStartup.h"
#include "MessageCommands.h"
#include "MessageForm.h"
#include "MessageLockForm.h"
#include "MessageOps.h"
#include "MimeBuild.h"
#include "OptionForm.h"
#include "OutgoingText.h"
#include "Router.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "ShadowMailForms.h"
#include "StoreFolders.h"
#include "TerminalCore.h"
#include "TerminalForm.h"
#include "TextUtils.h"
#include "TerminalForm.h"
#include "UpdateForm.h"
#include "GetLogForm.h"
#include "DumbTermForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QPointer>
#include <QToolBar>

using MsgForm = MessageUnit::TMessageForm;

namespace MainFormCommands {

namespace {

// UserIni is dereferenced without a test, so it must be set up before a command that reads or
// stores a setting runs.
TIniFile2& Ini()
{
    return *UserIni;
}

// The case of the name does not matter: "A.ZIP" and "a.zip" both count as archives, and
// "a.zip.txt" does not.
bool HasZipExtension(const QByteArray& file)
{
    return file.toLower().endsWith(".zip");
}

// "Name,E-mail Address", then name and second field of every entry that has one.
bool ExportAddressBookCsv(const QByteArray& file)
{
    // The book may not have been read yet in this run; without this the export would write
    // whatever the unloaded book holds.
    if (!AddressBookLoaded())
        LoadAddressBook();
    // The leading :: below is needed because this namespace has a command called AddressBook too,
    // which would otherwise hide the global book.
    QByteArrayList lines;
    ::AddressBook.CopyToStrings(lines);
    return WriteStringToFile(file, AddressBookCsvText(lines), false);
}

// The message windows to close after a command acted on their files.
void CloseWindowsOf(TMainForm& form, const QByteArrayList& files)
{
    // The list is the caller's own copy, so windows that close during the loop cannot change what
    // is being walked.
    for (const QByteArray& file : files)
        form.CloseMessageWindow(file);
}

// A cancelled dialog gives an empty name, which the callers take as the sign to stop. The name
// comes back in the program's code page, not in Unicode.
QByteArray PickFile(TMainForm& form, const char* title, const char* filter)
{
    return UnicodeToAnsi(QFileDialog::getOpenFileName(&form, QString::fromLatin1(title), QString(),
                                                      QString::fromLatin1(filter)));
}

// Mode 0 lays the windows side by side, mode 1 stacks them from top to bottom, and any other value
// cascades them. Only visible windows that are not minimized take part, so hidden ones leave no
// gaps.
void Arrange(TMainForm& form, int mode)
{
    QList<QWidget*> windows;
    for (const QPointer<QWidget>& w : form.ProgramWindows())
        if (w && w->isVisible() && !w->isMinimized())
            windows += w.data();
    // Besides having nothing to do, an empty list must not go on: the count is the divisor further
    // down.
    if (windows.isEmpty())
        return;
    // availableGeometry leaves out the space of taskbars and docks; the fixed rectangle stands in
    // when the form has no screen.
    const QRect area = form.screen() ? form.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QWidget* w = windows[i];
        // Positions multiply before they divide so that rounding does not add up. With a width of
        // 1000 and three windows, the left edges are 0, 333 and 666 and each window is 333 wide,
        // which leaves one pixel free at the right.
        if (mode == 0)
            w->setGeometry(area.x() + i * area.width() / n, area.y(), area.width() / n, area.height());
        else if (mode == 1)
            w->setGeometry(area.x(), area.y() + i * area.height() / n, area.width(), area.height() / n);
        else {
            // A cascade keeps the window sizes and shifts each one by 30 pixels more than the one
            // before: 0, 30, 60 and so on from the corner of the area.
            w->move(area.x() + 30 * i, area.y() + 30 * i);
            // Raised in list order, the windows end up with the last one on top and the title bars
            // of the earlier ones showing.
            w->raise();
        }
    }
}

}  // namespace

// --- File ---------------------------------------------------------------------------------------

void NewMessage(TMainForm& form)
{
    form.NewMessageWindow();
}

void OpenSelected(TMainForm& form)
{
    const QByteArrayList files = form.SelectedFiles();
    // With several files selected only the first one opens.
    if (!files.isEmpty())
        form.OpenMessageFile(files.first());
}

void SaveMessage(TMainForm& form)
{
    MsgForm* window = form.ActiveMessageWindow();
    // The window closes only after SaveClick reported success, so a failed or cancelled save
    // leaves the text on screen. The order of the tests matters: CloseOnSave is looked at after
    // the save has run.
    if (window && window->SaveClick() && MainSettings.CloseOnSave)
        window->close();
}

// Without an active message window this becomes ExportSelected, which then works on the index
// selection because its own window branch finds nothing either.
void SaveCopyAs(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->SaveCopyAsClick();
    else
        ExportSelected(form);
}

// Closes the window in front, but never the main window: when that one is active, or no visible
// window is, the index window is closed instead.
void CloseActive(TMainForm& form)
{
    QWidget* active = QApplication::activeWindow();
    if (!active || active == &form || !active->isVisible())
        active = form.IndexWindow();
    if (active)
        active->close();
}

void AttachFile(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->AttachFileClick();
}

// Each chosen file is handled on its own, so one that cannot be read is logged and skipped while
// the rest go on. Archives open a modal form to pick from; anything else is imported straight into
// the Outbox.
void ImportFiles(TMainForm& form)
{
    const QStringList chosen = QFileDialog::getOpenFileNames(
        &form, QStringLiteral("Select File(s) for Import:"), QString(),
        QStringLiteral("Archive Files (*.zip);;Messages (*.msg *.txt);;All Files (*)"));
    for (const QString& name : chosen) {
        QByteArray file = UnicodeToAnsi(name);
        // A name the code page cannot spell is read through a copy of its own.
        QByteArray copy;
        // The name goes to the code page and back; if it returns changed, a character was lost and
        // the converted name would point to no file or to a different one.
        if (AnsiToUnicode(file) != name) {
            const QString suffix = QFileInfo(name).suffix();
            const QByteArray extension = UnicodeToAnsi(suffix);
            // The copy keeps the suffix only if that survives the code page as well. A zip archive
            // becomes "~import.zip" under the user root, so the extension test below still
            // recognises it; a suffix that cannot be spelled is dropped.
            copy = UserRootPath + "~import" + (extension.isEmpty() || AnsiToUnicode(extension) != suffix
                                                   ? QByteArray() : '.' + extension);
            // QFile::copy refuses to overwrite, so a copy left from an earlier import has to go
            // first.
            QFile::remove(AnsiToUnicode(copy));
            if (!QFile::copy(name, AnsiToUnicode(copy))) {
                WriteDebugLog(2, "Import: cannot read " + file);
                continue;
            }
            file = copy;
        }
        if (HasZipExtension(file)) {
            auto* window = new TImportFilesForm(&form);
            window->ArchiveFile = file;
            window->ShowModal();
            delete window;
        } else
            ImportMessageFile(file, OutBoxFolder);
        // Removed only after the modal form or the import has returned, since both read from the
        // copy. It also frees the name for the next file in the loop, which may use the same one.
        if (!copy.isEmpty())
            QFile::remove(AnsiToUnicode(copy));
    }
}

// A message window takes precedence over the selection, and an untitled one ends the command
// because it has no file to export yet. From the index, one file uses the message window's static
// export and several share one export form.
void ExportSelected(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow()) {
        if (window->Model().IsUntitled())
            return;
        // The attachments are shown again only after an export that succeeded, and only where the
        // header panel is open.
        if (MsgForm::ExportMessageFile(window->Model().FileName, window->Model().FileName) &&
            window->HeaderPanelShown)
            window->ShowAttachments();
        return;
    }
    const QByteArrayList files = form.SelectedFiles();
    if (files.size() == 1) {
        MsgForm::ExportMessageFile(files.first(), files.first());
    } else if (files.size() > 1) {
        auto* window = new TExportMessageForm(&form, ProductName);
        window->Files = files;
        window->ShowModal();
        delete window;
    }
}

void ExportArchive(TMainForm& form)
{
    auto* window = new TExportArchiveForm(&form);
    window->ShowModal();
    delete window;
}

void PrintSelected(TMainForm& form)
{
    const QByteArrayList files = form.SelectedFiles();
    if (!files.isEmpty())
        PrintMessageFiles(&form, files);
}

void CreateFloppy(TMainForm& form)
{
    CreateKioskFloppy(form);
}

void UpdateFromFloppy(TMainForm& form)
{
    UpdateFromKioskFloppy(form);
}

void TestCrc(TMainForm& form)
{
    // Cancelling the file dialog ends the command with no message, so a result box appears only
    // for a file that was checked.
    const QByteArray file = PickFile(form, "Test CRC", "All files (*)");
    if (file.isEmpty())
        return;
    if (VerifyFileCrc16(file))
        form.ShowMessage(QByteArrayLiteral("CRC is good"), MainAsk::Information, MainAsk::OK, MainAsk::ResultOK);
    else
        form.ShowMessage(QByteArrayLiteral("CRC Error!"), MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
}

void TestMime(TMainForm& form)
{
    // Every selected file is given the same output path, so this is of use with one file at a
    // time.
    for (const QByteArray& file : form.SelectedFiles())
        MimeEncodeMessageFile(file, CommonRootPath + "foobar.txt", FilesFolder());
}

// Each file is offered to the router as coming from port "test" first; only when that call returns
// false is the same file posted again as coming from "user".
void TestAutopost(TMainForm& form)
{
    for (const QByteArray& file : form.SelectedFiles()) {
        if (!RouteMessageFile(file, QByteArrayLiteral("test"), QByteArrayLiteral("Post")))
            RouteMessageFile(file, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
    }
}

// Plays a stored message file through the router as if it had just been received, on a port the
// operator types in.
void ReceiveMessage(TMainForm& form)
{
    const QByteArray file = PickFile(form, "Receive Message", "Message files (*.msg);;All files (*)");
    if (file.isEmpty())
        return;
    TMail message;
    if (!message.Load(file))
        return;
    // The file name is cleared after loading so that the message no longer refers to the picked
    // file when it is routed.
    message.SetFileName(QByteArray());
    // Static so that the port typed last is offered again the next time, for as long as the
    // program runs.
    static QByteArray port;
    if (ShowInputQuery(&form, QByteArrayLiteral("Received"), QByteArrayLiteral("Simulate port: "), port))
        RouteMessage(&message, port, QByteArrayLiteral("Received"));
}

void Exit(TMainForm& form)
{
    form.Exit1Click();
}

// --- Edit ---------------------------------------------------------------------------------------

void EditUndo(TMainForm& form)
{
    // Like the other Edit commands, this does nothing unless a message window is the one being
    // worked in; the window's own handler decides which of its boxes is meant.
    if (MsgForm* window = form.ActiveMessageWindow())
        window->Undo1Click();
}

void EditCut(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->Cut1Click();
}

void EditCopy(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->Copy1Click();
}

void EditPaste(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->Paste1Click();
}

void EditSpell(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->SpellCheckClick();
}

// --- Message ------------------------------------------------------------------------------------

void Post(TMainForm& form)
{
    // An open message is posted through its window, not through its file, so the window's own
    // state takes part; the selected files are used only when there is no such window.
    if (MsgForm* window = form.ActiveMessageWindow()) {
        PostMessageWindow(*window);
        return;
    }
    PostMessageFiles(form.SelectedFiles());
}

// Uses the same window routine as Post with its second argument set. From the index the work
// belongs to a callback of the index window, which may be unset; the command then does nothing.
void ChangePosting(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow()) {
        PostMessageWindow(*window, true);
        return;
    }
    if (TIndexForm* index = form.IndexWindow(); index && index->Commands.ChangePosting)
        index->Commands.ChangePosting(form.SelectedFiles());
}

void Unpost(TMainForm& form)
{
    UnpostMessageFiles(form.SelectedFiles());
}

// An open message is deleted through its window so that the window is dealt with together with the
// file; otherwise the index selection is deleted.
void DeleteSelected(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow()) {
        DeleteMessageWindow(*window);
        return;
    }
    DeleteMessageFiles(form.SelectedFiles());
}

void ArchiveSelected(TMainForm& form)
{
    ArchiveMessageFiles(form.SelectedFiles());
    // Archiving can leave the selection empty or changed, so the commands are enabled afresh.
    form.UpdateCommandStates();
}

void Reply(TMainForm& form)
{
    const QByteArrayList files = form.SelectedFiles();
    if (!files.isEmpty())
        ReplyToMessage(files.first());
}

void Forward(TMainForm& form)
{
    const QByteArrayList files = form.SelectedFiles();
    if (files.isEmpty())
        return;
    // The forward keeps the headers in its text when the header panel is hidden: in the message
    // window, or for the next window when the command comes from the index.
    const MsgForm* window = form.ActiveMessageWindow();
    // Read before the windows are closed below, because the window pointer must not be used after
    // that. A hidden header panel gives true: with HeaderPanelShown false, keepHeaders is true.
    const bool keepHeaders = window ? !window->HeaderPanelShown : !MessageUnit::NextWindowHeaderPanel;
    // The files are forwarded from disk, so their windows are closed first; the list of names was
    // taken earlier and stays valid.
    CloseWindowsOf(form, files);
    const QByteArray list = files.join(',');
    // When all the files lie in shadow folders, the messages are requested with the forward flag
    // set and marked as read, instead of being forwarded from what is stored here. A mixed
    // selection takes the ordinary forward.
    if (AllInShadowFolders(list)) {
        RequestShadowMailRetrieve(list, true);
        for (const QByteArray& file : files)
            MarkFileAsRead(file);
    } else
        ForwardMessages(list, keepHeaders);
}

// The counterpart of the shadow branch in Forward: the same request with the flag false, after
// which the notices count as read.
void Retrieve(TMainForm& form)
{
    const QByteArrayList files = form.SelectedFiles();
    CloseWindowsOf(form, files);
    RequestShadowMailRetrieve(files.join(','), false);
    for (const QByteArray& file : files)
        MarkFileAsRead(file);
}

void Redirect(TMainForm& form)
{
    // The selection is taken before the address book opens, so a change of focus or selection
    // during the dialog does not alter which messages are redirected.
    const QByteArrayList files = form.SelectedFiles();
    TAddrBookForm* book = GetAddrBookForm(&form);
    if (!book || book->ShowModal() != mrOk)
        return;
    const QByteArray addresses = book->GetSelectedAddresses(true);
    if (addresses.isEmpty())
        return;
    // Every file is loaded into a fresh message, so headers of one cannot reach the next. A file
    // that fails to load is passed over and the others are still sent.
    for (const QByteArray& file : files) {
        TMail message;
        if (!message.Load(file))
            continue;
        // Without its file name the message is routed as a new one. The picked addresses go into
        // X-BV-Rcpt, leaving the visible recipient headers as they are, and X-Via is blanked so
        // that the old value does not travel along.
        message.SetFileName(QByteArray());
        message.SetHeader(QByteArrayLiteral("X-BV-Rcpt"), addresses);
        message.SetHeader(QByteArrayLiteral("X-Via"), QByteArray());
        RouteMessage(&message, QByteArrayLiteral("user"), QByteArrayLiteral("Post"));
    }
}

// Works on the index window's own selection even while a message window is active, unlike the
// commands that ask for SelectedFiles.
void MoveSelected(TMainForm& form)
{
    if (TIndexForm* index = form.IndexWindow())
        MoveIndexSelection(*index);
}

void ShowBcc(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->ShowBccBox();
}

void ShowFrom(TMainForm& form)
{
    if (MsgForm* window = form.ActiveMessageWindow())
        window->ShowFromBox();
}

void ReprocessNewMail(TMainForm& form)
{
    // A message window's notice is checked first; the index's selected files are processed as they are.
    if (MsgForm* window = form.ActiveMessageWindow()) {
        if (!window->Model().Mail)
            return;
        QByteArray reason;
        // Processing runs only if validation passed, because || stops at the first true operand. A
        // failed validation normally brings its own reason; an empty one gets the default text
        // below.
        if (!ValidateShadowNoticeEntries(*window->Model().Mail, reason) || !ProcessShadowNotice(*window->Model().Mail)) {
            if (reason.isEmpty())
                reason = QByteArrayLiteral("shadow mail is not enabled");
            form.ShowMessage("Message not processed- " + reason, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        }
        return;
    }
    for (const QByteArray& file : form.SelectedFiles())
        ProcessShadowNoticeFile(file);
}

// --- View ---------------------------------------------------------------------------------------

void ToggleToolBar(TMainForm& form)
{
    // The new setting is taken from what is on screen, not from the stored value, so the two agree
    // again after the click even if they had drifted apart.
    MainSettings.ToolBar = !form.ToolBar->isVisible();
    form.ToolBar->setVisible(MainSettings.ToolBar);
}

void ToggleStatusBar(TMainForm& form)
{
    MainSettings.StatusBar = !form.statusBar()->isVisible();
    form.statusBar()->setVisible(MainSettings.StatusBar);
}

// The index window is shown first, so the tree's visibility is judged in a window that is on
// screen.
void ToggleFolderTree(TMainForm& form)
{
    form.ShowIndexWindow();
    TIndexForm* index = form.IndexWindow();
    if (!index || !index->FolderTree)
        return;
    // Remembered before the question and the change, since the later steps need to know which way
    // the toggle goes.
    const bool hiding = index->FolderTree->isVisible();
    // Hiding the tree with the Inbox or Outbox closed leaves new messages out of the list: ask first.
    if (hiding && (!OpenFolders.Contains(InBoxFolder) || !OpenFolders.Contains(OutBoxFolder)) &&
        !MainSettings.FolderTreeNoAsk && !ServerMode) {
        bool stopAsking = MainSettings.FolderTreeNoAsk;
        const int answer = form.ShowMessageWithCheck(
            QByteArrayLiteral("Some folders used for new messages are closed!\r\n(That means the index may be incomplete)"),
            MainAsk::Warning, MainAsk::OK | MainAsk::Cancel, MainAsk::ResultOK, stopAsking);
        // The check box is stored even when the operator cancels, so the question stays away from
        // then on although the tree was not hidden this time.
        MainSettings.FolderTreeNoAsk = stopAsking;
        if (answer != MainAsk::ResultOK)
            return;
    }
    index->FolderTree->setVisible(!hiding);
    // Focus moves to the list when the tree goes, because a hidden widget cannot take keys, and to
    // the tree when it appears.
    if (hiding)
        index->IndexView->setFocus();
    else
        index->FolderTree->setFocus();
    form.UpdateCommandStates();
}

// With the index or no window as the command window, this flips the setting for the next message
// window to open. Any other window in front, such as the catalog browser, leaves everything
// unchanged.
void ToggleHeader(TMainForm& form)
{
    // Folds the header panel into the text or parses it back, as the window's own command does.
    if (MsgForm* window = form.ActiveMessageWindow())
        window->ToggleHeaderPanel();
    else if (QWidget* active = form.CommandWindow(); !active || active == form.IndexWindow())
        MessageUnit::NextWindowHeaderPanel = !MessageUnit::NextWindowHeaderPanel;
}

void OpenSpectrum(TMainForm& form)
{
    form.OpenToolWindow(TMainForm::Tool::Spectrum);
}

void OpenLogWindow(TMainForm& form)
{
    form.OpenToolWindow(TMainForm::Tool::Log);
}

// --- Modules ------------------------------------------------------------------------------------

static bool DefaultCallsignValid()
{
    // A missing or empty systems list counts as invalid before the default entry is read.
    return SystemsList && SystemsList->Count() > 0 &&
           IsValidStationCallsign(SystemsEntryField(DefaultSystem.load(), &TSystemsEntry::Callsign));
}

// The HF terminal and the HF server call with the default system's callsign: without a valid one
// they do not open.
void OpenTerminal(TMainForm& form)
{
    if (Flags(ModuleFlags, TModule::Terminal).Available && DefaultCallsignValid())
        form.OpenModuleWindow(TModule::Terminal);
}

// Being available is not enough for the fax window: it opens only with the modem type that
// IsPtc2Modem stands for.
void OpenFax(TMainForm& form)
{
    if (Flags(ModuleFlags, TModule::Fax).Available && MainSettings.IsPtc2Modem)
        form.OpenModuleWindow(TModule::Fax);
}

void OpenMailClient(TMainForm& form)
{
    form.OpenModuleWindow(TModule::MailClient);
}

void OpenMailServer(TMainForm& form)
{
    form.OpenModuleWindow(TModule::MailServer);
}

void OpenSyncClient(TMainForm& form)
{
    form.OpenModuleWindow(TModule::SyncClient);
}

void OpenPacketClient(TMainForm& form)
{
    form.OpenModuleWindow(TModule::PacketClient);
}

void OpenPacketServer(TMainForm& form)
{
    form.OpenModuleWindow(TModule::PacketServer);
}

namespace {

// The HF terminal holds the modem's port: a window that needs the port asks to close it first.
// True when no terminal window is in the way any more.
bool TerminalLetsGoOfThePort(TMainForm& form, const QByteArray& what)
{
    // With no terminal there is nothing to ask. Otherwise No is the default answer, and the
    // terminal may still refuse to close, in which case it stays and the caller gives up.
    if (!TerminalForm)
        return true;
    if (form.ShowMessage(what + " cannot be used while Terminal Window is open.\r\nDo you want to close the Terminal Window?",
                         MainAsk::Error, MainAsk::Yes | MainAsk::No, MainAsk::ResultNo) == MainAsk::ResultYes &&
        TerminalForm->close()) {
        // Freed now rather than by the event loop later: the port is wanted at once.
        delete TerminalForm;
    }
    // The global is read again after the delete, so it has to become null when the form is
    // destroyed; the same result covers a No and a refused close.
    return !TerminalForm;
}

}  // namespace

void UpdateModemFirmware(TMainForm& form)
{
    if (!TerminalLetsGoOfThePort(form, QByteArrayLiteral("Firmware Update")))
        return;
    // The result of new is not stored here, yet UpdateForm is used right after, so the constructor
    // must set that global itself. The same holds for DumbTermForm in the next command.
    if (!UpdateForm)
        new TUpdateForm(&form);
    UpdateForm->show();
    UpdateForm->raise();
}

void OpenDumbTerminal(TMainForm& form)
{
    if (!TerminalLetsGoOfThePort(form, QByteArrayLiteral("Dumb Terminal Window")))
        return;
    if (!DumbTermForm)
        new TDumbTermForm(&form);
    DumbTermForm->show();
    DumbTermForm->raise();
}

void GetModemLog(TMainForm& form)
{
    // One log window at a time: while it exists, the command has no effect.
    if (GetLogForm)
        return;
    (new TGetLogForm(&form))->show();
}

void OpenTelnetClient(TMainForm& form)
{
    form.OpenModuleWindow(TModule::TelnetClient);
}

void OpenTelnetServer(TMainForm& form)
{
    form.OpenModuleWindow(TModule::TelnetServer);
}

void OpenHFServer(TMainForm& form)
{
    if (Flags(ModuleFlags, TModule::HFServer).Available && DefaultCallsignValid())
        form.OpenModuleWindow(TModule::HFServer);
}

// The status form gets callbacks instead of values, so it sees settings and terminal as they are
// at each call. They capture nothing and test TerminalForm each time, because the terminal can be
// closed while the status form is open.
void OpenAutocallStatus(TMainForm& form)
{
    TAutocallStatusSources sources;
    sources.AutocallEnabled = [] { return MainSettings.AutoCallEnabled; };
    sources.StandbyEnabled = [] { return MainSettings.AutoStandbyEnabled; };
    sources.Schedule = [] {
        // The schedule as the timer file holds it now.
        AutocallSchedule.TimerFile = MainSettings.AutocallTimerFile;
        // Asking for the schedule also reloads the shared AutocallSchedule object, and what is
        // returned is a pointer to that object, not a copy.
        AutocallSchedule.LoadAutocallSchedule(MainSettings.AutoStandbyEnabled, MainSettings.AutoCallEnabled);
        return &AutocallSchedule;
    };
    sources.TerminalExists = [] { return TerminalForm != nullptr; };
    sources.TerminalVisible = [] { return TerminalForm && TerminalForm->isVisible(); };
    // AutocallActive and StandbyActive split one state by station name: a call in progress to
    // StandbyStationName counts as standby, to any other station as autocall, so both are never
    // true together.
    sources.AutocallActive = [] {
        return TerminalForm && TerminalForm->Core().AutocallInProgress &&
               !TextEquals(TerminalForm->Core().AutocallStation, QByteArray(StandbyStationName));
    };
    sources.StandbyActive = [] {
        return TerminalForm && TerminalForm->Core().AutocallInProgress &&
               TextEquals(TerminalForm->Core().AutocallStation, QByteArray(StandbyStationName));
    };
    sources.TerminalModem = []() -> TDecoder* { return TerminalForm ? TerminalForm->Core().Decoder : nullptr; };
    ShowAutocallStatusForm(&form, sources);
}

void OpenPositionReport(TMainForm& form)
{
    form.OpenModuleWindow(TModule::PositionReport);
}

// Opens the same form as FrequencyList, differing only in the third flag, which MakeFrequencyList
// sets as well.
void MboBulletin(TMainForm& form)
{
    ShowFreqListForm(&form, false, false, true, {});
}

void FrequencyList(TMainForm& form)
{
    ShowFreqListForm(&form, false, false, false, {});
}

void MakeFrequencyList(TMainForm& form)
{
    QByteArrayList files;
    if (MsgForm* window = form.ActiveMessageWindow()) {
        // A bulletin pasted into a new message is saved first; the window then makes way for the list.
        if (window->Model().IsUntitled() && !window->SaveMessage()) {
            form.ShowMessage("Cannot save " + window->Model().FileName, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
            return;
        }
        // Taken after the save, which is what gives an untitled message its name, and before the
        // close, after which the window must not be used.
        const QByteArray file = window->Model().FileName;
        // A window that refuses to close ends the command, and no list is made.
        if (!window->close())
            return;
        files = {file};
    } else
        files = form.SelectedFiles();
    if (files.isEmpty()) {
        ShowMessageDialog(&form, QByteArrayLiteral("Select the bulletin messages first."), mtInformation, mbOK);
        return;
    }
    ShowFreqListForm(&form, true, false, true, files.join(','));
}

// The message held by an active window is preferred over a file; the first selected file is looked
// up only when there is no such message. QueueCatalogUpdateOf only queues the work, so the command
// returns while the merge still runs.
void UpdateCatalog(TMainForm& form)
{
    TMail* mail = nullptr;
    QByteArray file;
    if (MsgForm* window = form.ActiveMessageWindow())
        mail = window->Model().Mail.get();
    if (!mail) {
        const QByteArrayList files = form.SelectedFiles();
        file = files.isEmpty() ? QByteArray() : files.first();
    }
    QByteArray reason;
    if (!QueueCatalogUpdateOf(mail, file, reason)) {
        ShowMessageDialog(&form, "Update not processed- " + reason, mtError, mbOK);
        return;
    }
    // The merge runs on the update thread; the command shows a busy cursor until it is done,
    // polling every 100 ms, for at most two minutes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto* poll = new QTimer(&form);
    // Lives on the heap because it must outlast this function; the timer's handler deletes it in
    // its final run.
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, &form, [poll, elapsed] {
        // A wait time of zero makes this a plain question, so the window stays responsive. The
        // handler returns early until the thread is idle or 120000 ms have passed, about 1200
        // ticks of 100 ms.
        const bool idle = WaitCatalogUpdateIdle(0);
        if (!idle && elapsed->elapsed() < 120000)
            return;
        // Giving up ends only the waiting: the update goes on in its thread, and the status line
        // says so.
        if (!idle)
            TMainForm::SetStatusMessage(2, QByteArrayLiteral("Catalog update still running"));
        delete elapsed;
        poll->stop();
        poll->deleteLater();
        // Balances the setOverrideCursor above. Qt stacks override cursors, so each one set needs
        // exactly one restore or the busy cursor would remain.
        QApplication::restoreOverrideCursor();
    });
    poll->start();
}

void StationList(TMainForm& form)
{
    ShowStationListForm(&form);
}

void Propagation(TMainForm& form)
{
    ShowPropagationForm(&form);
}

void SystemSettings(TMainForm& form)
{
    // The shared pointer is loaded once into a local, so the test and the use see the same entry
    // even if the default changes. Without a default system the form gets an empty name.
    TSystemsEntry* system = DefaultSystem.load();
    ShowSystemPropForm(&form, system ? system->Name : QByteArray(), true);
}

void UserList(TMainForm& form)
{
    // The form opens only when the systems list can name a single server; otherwise the command
    // does nothing.
    const QByteArray name = SystemsList ? SystemsList->SingleServerName() : QByteArray();
    if (!name.isEmpty())
        ShowSystemPropForm(&form, name, false, true);
}

void OpenDataInput(TMainForm& form)
{
    form.OpenToolWindow(TMainForm::Tool::DataInput);
}

void OpenCatalogs(TMainForm& form)
{
    form.OpenToolWindow(TMainForm::Tool::Catalogs);
}

namespace {

// The one browser: made in the mode, or switched to it when it exists.
void OpenCatalogsIn(TMainForm& form, const QByteArray& mode)
{
    // The browser is made or switched before OpenToolWindow is called, so the window that comes up
    // is already in the wanted mode.
    if (CatTreeForm)
        CatTreeForm->ChangeStartMode(mode);
    else
        CatTreeForm = new TCatTreeForm(&form, mode);
    form.OpenToolWindow(TMainForm::Tool::Catalogs);
}

}  // namespace

void OpenCatalogsText(TMainForm& form)
{
    OpenCatalogsIn(form, QByteArrayLiteral("Text"));
}

void OpenCatalogsGrib(TMainForm& form)
{
    OpenCatalogsIn(form, QByteArrayLiteral("Grib"));
}

void OpenWl2kOptions(TMainForm& form)
{
    TWL2KOptionsForm dialog(&form);
    dialog.exec();
}

void OpenPositionRequest(TMainForm& form)
{
    TPositionRequestForm dialog(&form);
    dialog.exec();
}

void OpenKeelnotes(TMainForm& form)
{
    if (!KeelnotesForm)
        KeelnotesForm = new TKeelnotesForm(&form);
    // showNormal also brings back a window that was minimized, which raise alone would not do.
    KeelnotesForm->showNormal();
    KeelnotesForm->raise();
}

void TerminalCommand(TMainForm& form)
{
    // The first available module's own command: an HF server or terminal without a valid callsign
    // does not open, and the button then does nothing.
    const struct {
        TModule Module;
        void (*Open)(TMainForm&);
    } order[] = {{TModule::HFServer, OpenHFServer},
                 {TModule::Terminal, OpenTerminal},
                 {TModule::PacketClient, OpenPacketClient},
                 {TModule::TelnetClient, OpenTelnetClient}};
    // The order of the table is the priority. With only the packet and telnet clients available,
    // the packet client opens and the telnet client is not tried.
    for (const auto& entry : order) {
        if (Flags(ModuleFlags, entry.Module).Available) {
            entry.Open(form);
            return;
        }
    }
}

// The button is never idle for lack of a telnet client: the mail client opens in its place.
void TelnetCommand(TMainForm& form)
{
    form.OpenModuleWindow(Flags(ModuleFlags, TModule::TelnetClient).Available ? TModule::TelnetClient
                                                                              : TModule::MailClient);
}

// --- Tools --------------------------------------------------------------------------------------

void Options(TMainForm& form)
{
    ShowOptionForm(&form);
}

void SetupWizard(TMainForm& form)
{
    form.RunSetupWizard();
}

void HouseKeeper(TMainForm& form)
{
    form.HouseKeeperCommand();
}

void ImportAddresses(TMainForm& form)
{
    ShowAddressImportForm(&form);
}

void ExportAddresses(TMainForm& form)
{
    // The path of the last successful export is offered again, or a fixed name when none is stored
    // yet.
    const QByteArray stored = Ini().ReadString(QByteArrayLiteral("Folders"), QByteArrayLiteral("Address Export File"),
                                               QByteArrayLiteral("Brevant Address Book"));
    const QString target = QFileDialog::getSaveFileName(&form, QStringLiteral("Export Addresses"), AnsiToUnicode(stored),
                                                        QStringLiteral("CSV format (*.csv)"));
    if (target.isEmpty())
        return;
    QByteArray file;
    if (!TryUnicodeToAnsi(target, file)) {
        // Its spelling in the code page would be another file.
        form.ShowMessage("Cannot write " + file + ": the name has characters outside the code page", MainAsk::Error,
                         MainAsk::OK, MainAsk::ResultOK);
        return;
    }
    // The path is remembered only after the file was written, so a failed target is not suggested
    // next time.
    if (ExportAddressBookCsv(file))
        Ini().WriteString(QByteArrayLiteral("Folders"), QByteArrayLiteral("Address Export File"), file);
    else
        form.ShowMessage(QByteArrayLiteral("Address book file could not be saved, drive may be full or write-protected"),
                         MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
}

void RebuildIndex(TMainForm& form)
{
    // No is the default, so pressing Enter by reflex does not start the long rebuild.
    const int answer = form.ShowMessage(
        QByteArrayLiteral("This will delete and rebuild all message index files.\r\n"
                          "This is normally not necessary and can take a long time to complete.\r\n"
                          "Are you sure that you want to continue?"),
        MainAsk::Warning, MainAsk::Yes | MainAsk::No, MainAsk::ResultNo);
    if (answer != MainAsk::ResultYes)
        return;
    TIndexForm* index = form.IndexWindow();
    QByteArrayList folders;
    // The folders are collected before anything is rebuilt, so the tree is not walked while the
    // work goes on. Nodes without a path, the user root itself and folders that appear twice are
    // left out.
    if (index)
        index->Tree.ForEach([&folders](TIndexFolderNode* node) {
            const QByteArray folder = TIndexFolderTree::FolderPath(node);
            if (!folder.isEmpty() && folder != UserRootPath && !folders.contains(folder))
                folders += folder;
        });
    for (const QByteArray& folder : folders) {
        // The old list is kept as MsgList.bak beside the new one, so the copy has to come before
        // the rebuild replaces it.
        CopyStoredFile(folder + "MsgList.txt", folder + "MsgList.bak", false);
        // The first failure ends the loop and the remaining folders keep their old index.
        if (!RebuildFolderIndex(folder))
            break;
    }
    // Reloaded even after a failure, because folders earlier in the list may already have new
    // index files.
    if (index)
        index->ReloadIndex();
}

void ShadowSettings(TMainForm& form)
{
    ShowShadowMailSetup(&form);
}

void RefreshAddress(TMainForm& form)
{
    for (const QByteArray& file : form.SelectedFiles())
        UpdateMsgListTypeFieldsForFile(file);
}

// Only the switch and the timer's flag change here. While a terminal is visible the flag is left
// alone, so a call that may be running is not forgotten.
void ToggleAutoCall(TMainForm& form)
{
    MainSettings.AutoCallEnabled = !MainSettings.AutoCallEnabled;
    // The schedule is read again on the next check; a call is not under way without a terminal.
    if (!TerminalForm || !TerminalForm->isVisible())
        form.Timer().AutocallActive = false;
    form.UpdateCommandStates();
}

void ToggleAutoStandby(TMainForm& form)
{
    MainSettings.AutoStandbyEnabled = !MainSettings.AutoStandbyEnabled;
    // The schedule is read again on the next check; a call is not under way without a terminal.
    if (!TerminalForm || !TerminalForm->isVisible())
        form.Timer().AutocallActive = false;
    form.UpdateCommandStates();
}

// --- Window -------------------------------------------------------------------------------------

void TileVertically(TMainForm& form)
{
    Arrange(form, 0);
}

void TileHorizontally(TMainForm& form)
{
    Arrange(form, 1);
}

void Cascade(TMainForm& form)
{
    Arrange(form, 2);
}

// Restores the minimized windows to normal size; windows already open are not moved.
void ArrangeIcons(TMainForm& form)
{
    for (const QPointer<QWidget>& w : form.ProgramWindows())
        if (w && w->isMinimized())
            w->showNormal();
}

void ShowIndex(TMainForm& form)
{
    form.ShowIndexWindow();
}

void IndexButton(TMainForm& form)
{
    QWidget* current = form.CommandWindow();
    // Only message windows and the catalog browser may be closed by this button. The test for null
    // comes first because without a browser CatTreeForm is null too, and two null pointers would
    // compare equal.
    const bool closable = dynamic_cast<MsgForm*>(current) || (current && current == CatTreeForm.data());
    // A true IndexShowQuery means the question is no longer asked; the stored IndexShowClose then
    // decides alone.
    if (closable && !MainSettings.IndexShowQuery) {
        bool stopAsking = false;
        const int answer = form.ShowMessageWithCheck(
            QByteArrayLiteral("Do you want to close \r\nthe current window?\r\n"
                              "(Click \"No\" to leave the current window open behind the message index)"),
            MainAsk::Confirmation, MainAsk::Yes | MainAsk::No,
            MainSettings.IndexShowClose ? MainAsk::ResultYes : MainAsk::ResultNo, stopAsking);
        MainSettings.IndexShowQuery = stopAsking;
        // The answer is stored on every question, so it also becomes the default button of the
        // next one. After Yes with the box ticked, later clicks close the window without asking.
        MainSettings.IndexShowClose = answer == MainAsk::ResultYes;
    }
    if (closable && MainSettings.IndexShowClose)
        current->close();
    // Shown in all cases, also when the window stayed open or refused to close; the index then
    // comes up in front of it.
    form.ShowIndexWindow();
}

void ToggleSearch(TMainForm& form)
{
    form.ShowIndexWindow();
    // Asked for again after ShowIndexWindow, which may only just have created the window.
    if (TIndexForm* index = form.IndexWindow())
        index->ToggleSearchPanel(true);
}

void AddressBook(TMainForm& form)
{
    TAddrBookForm* book = GetAddrBookForm(&form);
    if (!book || book->ShowModal() != mrOk)
        return;
    MsgForm* window = form.ActiveMessageWindow();
    const QByteArray addresses = book->GetSelectedAddresses(true);
    if (!window || addresses.isEmpty())
        return;
    // The box the operator was in when the main window took the focus.
    QWidget* focused = window->focusWidget();
    // In a text box that can be edited the addresses become lines of the message, one each. A
    // read-only text falls through to the address boxes below.
    if (focused == window->MsgBox && !window->MsgBox->isReadOnly()) {
        QByteArrayList lines;
        QByteArray rest = addresses;
        // TakeFirstAddress has to shorten rest on each pass, or the loop would not end. Blank
        // pieces are dropped, and three addresses give three lines with two line breaks, none at
        // the end.
        while (!rest.trimmed().isEmpty()) {
            const QByteArray address = TakeFirstAddress(rest).trimmed();
            if (!address.isEmpty())
                lines += address;
        }
        window->InsertTextInto(window->MsgBox, lines.join("\r\n"));
        return;
    }
    // The copy box is used only if it exists and had the focus; every other case, including no
    // focus at all, goes to the To box.
    QLineEdit* box = window->ccbox && focused == window->ccbox ? window->ccbox : window->ToBox;
    window->InsertAddresses(addresses, box);
}

// --- Help ---------------------------------------------------------------------------------------

void EnableDebugLog(TMainForm& form)
{
    (void)form;
    // Raised before the log call so that the entry is judged by the new level. The level is not
    // written to the settings here.
    DebugLevel = 20;
    WriteDebugLog(9, QByteArrayLiteral("Debug level set to 20 from Help menu"));
}

void ShowMessageLocks(TMainForm& form)
{
    form.OpenToolWindow(TMainForm::Tool::MessageLock);
}

void About(TMainForm& form)
{
    form.About1Click();
}

}  // namespace MainFormCommands

/*
 * Carries out the message commands for open message windows and for files selected in the index.
 * Requests arrive from a message window, from the hooks that InstallIndexCommands puts into the
 * index window, or by direct call. A command typically settles the windows showing its files, runs
 * the store operation, then has the index apply its pending changes. Questions raised by store
 * operations go through a replaceable seams object, so the same code can run without dialogs.
 * Shared state is the owner widget, the list of open windows and the index pointer, held as
 * guarded pointers that turn null when their widget is destroyed.
 */
#include "MessageCommands.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "FreqListForm.h"
#include "Folders.h"
#include "IndexForm.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainSettings.h"
#include "MessageForm.h"
#include "MessageOps.h"
#include "MoveToDialog.h"
#include "OptionForm.h"
#include "MsgList.h"
#include "PostingDialog.h"
#include "PrintDialog.h"
#include "PropagationForm.h"
#include "ProgramStart.h"
#include "SettingsStores.h"
#include "ShadowMail.h"
#include "StationListForm.h"
#include "StoreFolders.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QPrinter>
#include <QScreen>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

using TMsgWindow = MessageUnit::TMessageForm;

namespace {

// Parent given to new message windows and to the posting dialog. It is null until
// SetMessageWindowOwner is called, and again once that widget is destroyed; Register then skips
// its placement step.
QPointer<QWidget> MessageOwner;
// Windows that went through Register, in opening order. Entries of destroyed windows stay as null
// until the next Register removes them, so read the list through MessageWindows().
QList<QPointer<TMsgWindow>> OpenWindows;
QPointer<TIndexForm> TheIndexWindow;
// Not owned: whoever sets it must keep the object alive until it is replaced or set back to
// nullptr.
TMainCommandSeams* CommandSeamsOverride = nullptr;

TWindowCommandSeams& WindowSeams()
{
    static TWindowCommandSeams seams;
    return seams;
}

// Gives callers a valid reference even when no user settings are loaded; the fallback is built
// from no data, so lookups in it find nothing.
const TIniFile2& CommandIni()
{
    static TIniFile2 empty{QByteArray()};
    return UserIni ? *UserIni : empty;
}

// Last step for each newly created message window: records it, places it, shows it. A null form,
// from a failed create, passes straight through, so callers can wrap the create call without a
// check.
TMsgWindow* Register(TMsgWindow* form)
{
    if (!form)
        return nullptr;
    // Null entries go first because the list's size sets the offset below; otherwise windows long
    // gone would push new ones further down.
    OpenWindows.removeAll(QPointer<TMsgWindow>());
    OpenWindows.append(form);
    // A new window opens on the main window's work area, each a step below and right of the one
    // before (it opened in the screen's corner).
    if (!form->testAttribute(Qt::WA_Moved))
        if (auto* main = qobject_cast<QMainWindow*>(MessageOwner.data()); main && main->centralWidget()) {
            // The new window is already counted, so the first gets 0, the second 24 and the eighth
            // 168 pixels; the ninth starts again at 0. A form that already carries WA_Moved keeps
            // its own position.
            const int step = 24 * int((OpenWindows.size() - 1) % 8);
            form->move(main->centralWidget()->mapToGlobal(QPoint(step, step)));
        }
    FitWindowToScreen(form);
    form->show();
    form->raise();
    form->activateWindow();
    form->UpdateCommandStates();
    return form;
}

// Makes the index show a change at once. The batch commands call it once after their loop, not for
// each file. Without an index window it does nothing.
void AfterStoreChange()
{
    if (TheIndexWindow)
        TheIndexWindow->ApplyPendingChangesNow();
}

}  // namespace

// --- Seams ----------------------------------------------------------------------------------------

int TWindowCommandSeams::ShowMessage(const QByteArray& text, int dialogType, int buttons, int defaultResult)
{
    return TMsgWindow::AskHook()(text, dialogType, buttons, defaultResult);
}

// The unnamed byte array is not passed on; the hook receives the other arguments and reports the
// box through checked.
int TWindowCommandSeams::ShowMessageWithCheck(const QByteArray& text, int dialogType, int buttons, int defaultResult,
                                              const QByteArray&, bool& checked)
{
    return TMsgWindow::AskWithCheckHook()(text, dialogType, buttons, defaultResult, checked);
}

bool TWindowCommandSeams::ShowPostDialog(const QByteArray& destinationHint, QByteArray& path)
{
    return TPostForm::AskPostPath(MessageOwner, destinationHint, path);
}

// The leading :: matters: without it the name would resolve to this member, which would call
// itself without end.
void TWindowCommandSeams::CloseMessageWindow(const QByteArray& file)
{
    ::CloseMessageWindow(file);
}

// Looked up at each use, so an override takes effect with the next command. Passing nullptr to
// SetMessageCommandSeams brings back the window version.
TMainCommandSeams& MessageCommandSeams()
{
    return CommandSeamsOverride ? *CommandSeamsOverride : WindowSeams();
}

void SetMessageCommandSeams(TMainCommandSeams* seams)
{
    CommandSeamsOverride = seams;
}

void SetMessageWindowOwner(QWidget* owner)
{
    MessageOwner = owner;
}

// --- Message windows ------------------------------------------------------------------------------

QList<TMsgWindow*> MessageWindows()
{
    QList<TMsgWindow*> windows;
    for (const QPointer<TMsgWindow>& form : OpenWindows)
        if (form && !form->isHidden())
            windows.append(form.data());
    return windows;
}

// Compares names byte for byte, so a path spelled differently counts as another message. An empty
// name finds nothing.
TMsgWindow* FindMessageWindow(const QByteArray& file)
{
    if (file.isEmpty())
        return nullptr;
    for (TMsgWindow* form : MessageWindows())
        if (form->Model().FileName == file)
            return form;
    return nullptr;
}

void FitWindowToScreen(QWidget* window)
{
    if (!window)
        return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The size is first held below the free area, then raised to at least 200 by 150, then capped
    // by the area itself in case the screen is smaller than that minimum. On a 1024 by 768 area
    // the limit is 1008 by 720.
    QSize size = window->size().boundedTo(area.size() - QSize(16, 48));
    size = size.expandedTo(QSize(200, 150)).boundedTo(area.size());
    window->resize(size);
    // The extra 32 pixels allow for a title bar, which size() doesn't include. Example on a 1024
    // by 768 area at 0,0: an 800 by 600 window at 400,300 has its right edge at 1199 and its
    // bottom at 931; pulled back to 1023 and 767, it lands at 224,136.
    QRect frame(window->pos(), size + QSize(0, 32));
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    // Left and top are corrected last so that they win when the frame is too large for both edges:
    // the title bar stays within reach.
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    window->move(frame.topLeft());
}

TMsgWindow* OpenMessageWindow(const QByteArray& file, int openFlags, int iconIndex)
{
    // One window per file: an open one is restored and brought forward, and openFlags and
    // iconIndex are then ignored. A second window could save over the first one's changes.
    if (TMsgWindow* form = FindMessageWindow(file)) {
        form->showNormal();
        form->raise();
        form->activateWindow();
        return form;
    }
    TMsgWindow* form = TMsgWindow::CreateFromFile(MessageOwner, iconIndex, openFlags, file);
    if (!form)
        return nullptr;
    AfterStoreChange();  // the New status may have gone
    return Register(form);
}

TMsgWindow* NewMessageWindow(const QByteArrayList& presetLines)
{
    return Register(TMsgWindow::CreateNew(MessageOwner, presetLines, 2));
}

TMsgWindow* ReplyToMessage(const QByteArray& file)
{
    if (file.isEmpty())
        return nullptr;
    // A copy: the name may belong to the window closed here.
    const QByteArray source = file;
    // The result of close() is not used: if the operator keeps the original open, the reply is
    // still created from the stored file.
    if (MainSettings.CloseReplyMessage) {
        if (TMsgWindow* original = FindMessageWindow(source))
            original->close();  // asks first when it holds changes
    }
    return Register(TMsgWindow::CreateReply(MessageOwner, 2, source));
}

TMsgWindow* ForwardMessages(const QByteArray& fileList, bool keepHeaders)
{
    if (fileList.isEmpty())
        return nullptr;
    return Register(TMsgWindow::CreateForward(MessageOwner, keepHeaders, 2, fileList));
}

// Closes without asking, so unsaved changes are dropped. Use CloseMessageWindowAsking where the
// operator should be able to refuse.
void CloseMessageWindow(const QByteArray& file)
{
    if (TMsgWindow* form = FindMessageWindow(file)) {
        form->DontAskSave = true;
        form->close();
    }
}

// True means that no window stands in the way: either none was open or it agreed to close. On
// false the caller must leave the file alone.
bool CloseMessageWindowAsking(const QByteArray& file)
{
    TMsgWindow* form = FindMessageWindow(file);
    return !form || form->close();
}

void CloseMessageWindows(bool sessionEnding)
{
    for (TMsgWindow* form : MessageWindows()) {
        if (sessionEnding) {
            // At the end of a session the answer is ignored and the save question switched off, so
            // a refusal here doesn't stop the loop.
            form->CanClose(true);
            form->DontAskSave = true;
        }
        form->close();
    }
}

// Only asks and closes nothing. The first refusal ends the loop, so later windows are not asked.
bool MessageWindowsMayClose()
{
    for (TMsgWindow* form : MessageWindows()) {
        if (!form->CanClose(false))
            return false;
    }
    return true;
}

// --- Commands -----------------------------------------------------------------------------------

bool PostMessageWindow(TMsgWindow& form, bool ask)
{
    // Empty for a message that has no file yet, which skips the folder test below. An existing
    // message must be outgoing and lie in a postable folder; otherwise the command ends before
    // anything is saved.
    const QByteArray before = form.Model().IsUntitled() ? QByteArray() : form.Model().FileName;
    if (!before.isEmpty() && !(form.Model().Outgoing && IsPostableFolder(MsgListFolderOf(before))))
        return false;
    if (!form.SaveMessage()) {
        form.AskHook()("Cannot save " + form.Model().FileName, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    // Read again after the save, since an untitled message has its file name only from then on.
    const QByteArray file = form.Model().FileName;
    bool posted = false;
    // With ask, the message is loaded and handed to PostMail with an empty path for the operator's
    // choice; without it, PostMessageFile works from the file name alone.
    if (ask) {
        auto message = TMail::CreateFromFile(file);
        QByteArray path;
        posted = !message->LoadFailed && PostMail(*message, true, path, MessageCommandSeams(), CommandIni(), UserRootPath);
    } else {
        posted = PostMessageFile(file, MessageCommandSeams(), CommandIni(), UserRootPath);
    }
    // Runs even when posting failed, because the save above has already changed the file.
    NotifyFileChanged(file);
    AfterStoreChange();
    if (posted) {
        form.DontAskSave = true;
        form.close();
    }
    return posted;
}

int PostMessageFiles(const QByteArrayList& files)
{
    const int posted = PostIndexFiles(files, MessageCommandSeams(), CommandIni(), UserRootPath);
    AfterStoreChange();
    return posted;
}

// Open windows are closed first, without a save question, so none goes on showing the old state.
// Returns how many files were really unposted, which may be fewer than were given.
int UnpostMessageFiles(const QByteArrayList& files)
{
    int done = 0;
    for (const QByteArray& file : files) {
        CloseMessageWindow(file);
        if (UnpostFile(file))
            ++done;
    }
    AfterStoreChange();
    return done;
}

bool DeleteMessageWindow(TMsgWindow& form)
{
    if (form.Model().IsUntitled())
        return false;
    // A shadow message may also go from the server, when the operator says so.
    bool serverDelete = false;
    if (ShadowMailEnabled.load() && form.Model().Mail &&
        !form.Model().Mail->GetHeader(QByteArrayLiteral("X-Shadow-Server")).trimmed().isEmpty()) {
        const int answer = MessageCommandSeams().ShowMessage(
            "This is a shadow message. Do you also want to delete the original message from the server?\r\n"
            "Click \"Yes\" to delete from both this index and the server\r\n"
            "Click \"No\" to delete from this index but leave a copy on the server; \r\n"
            "Click \"Cancel\" to not delete anything",
            MainAsk::Confirmation, MainAsk::Yes | MainAsk::No | MainAsk::Cancel, MainAsk::ResultCancel);
        // Anything but a clear Yes or No counts as Cancel, including a dialog closed some other
        // way. This comes before the window is closed, so cancelling leaves everything as it was.
        if (answer != MainAsk::ResultYes && answer != MainAsk::ResultNo)
            return false;
        serverDelete = answer == MainAsk::ResultYes;
    }
    QByteArray file = form.Model().FileName;
    form.DontAskSave = true;
    form.close();
    const bool deleted = DeleteMessageFile(file, true, serverDelete);
    if (!deleted)
        WriteDebugLog(2, "Delete: cannot delete " + form.Model().FileName);
    AfterStoreChange();
    return deleted;
}

QByteArrayList DeleteMessageFiles(const QByteArrayList& files)
{
    // CommandIni() returns a const object, while this call is given a writable one; without user
    // settings it gets this scratch copy.
    static TIniFile2 scratch{QByteArray()};
    const QByteArrayList deleted = DeleteIndexFiles(files, MessageCommandSeams(), UserIni ? *UserIni : scratch);
    AfterStoreChange();
    return deleted;
}

int ArchiveMessageFiles(const QByteArrayList& files)
{
    int archived = 0;
    for (QByteArray file : files) {
        // A refused close skips only this file; the rest are still archived and the count leaves
        // it out.
        if (!CloseMessageWindowAsking(file))
            continue;
        if (ArchiveMessageFile(file))
            ++archived;
    }
    AfterStoreChange();
    return archived;
}

bool MoveIndexSelection(TIndexForm& index)
{
    if (index.SelectedFiles().isEmpty())
        return false;
    QByteArray folder;
    // The callback lets the dialog have the index refreshed while it is still open, so that the
    // folder tree matches the store.
    if (!TMoveToForm::AskFolder(&index, StationTreeSources(), index.Tree.ShowHidden, folder,
                                [&index] {
                                    index.ApplyPendingChanges();
                                    index.RebuildFolderTree();
                                }))
        return false;
    // The selection is read again after the dialog, because the callback may have refreshed the
    // index. Files whose windows refuse to close go into kept, which MoveSelectedTo receives
    // beside the target folder.
    QByteArrayList kept;
    for (const QByteArray& file : index.SelectedFiles())
        if (!CloseMessageWindowAsking(file))
            kept += file;
    index.MoveSelectedTo(folder, kept);
    return true;
}

bool PrintMessageFiles(QWidget* parent, const QByteArrayList& files)
{
    if (files.isEmpty())
        return false;
    QPrinter printer;
    TPrintSetup& setup = MainSettings.Print;
    if (!TPrintForm::AskPrintSetup(parent, setup, printer))
        return false;
    return PrintMessageFilesOn(printer, setup, files);
}

QByteArray PrintedMessageText(TMail& message)
{
    // Header lines, one empty line, then the body, so the printout has the usual gap between the
    // two.
    QByteArrayList text = PrintHeaderLines(message, MainSettings.PrintTimeStamp);
    text.append(QByteArray());
    text += message.Body;
    return text.join('\n');
}

namespace {

// The text laid out on the printer's page rectangle (inside the margins), page by page.
bool PrintTextPages(QPrinter& printer, const QString& text, const QFont& font)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    QTextDocument document;
    // Set before any text is laid out, so that line and page breaks are measured at the printer's
    // resolution and not the screen's.
    document.documentLayout()->setPaintDevice(&printer);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    const QRectF page(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
    document.setPageSize(page.size());
    document.setPlainText(text);
    bool ok = true;
    for (int i = 0; i < document.pageCount() && ok; ++i) {
        if (i > 0)
            ok = printer.newPage();
        painter.save();
        // The document is one tall strip. For page i the painter moves up by i page heights and
        // the clip rectangle down by the same amount: with a height of 1000, the third page shows
        // 2000 to 3000 at the top of the sheet.
        painter.translate(0, -i * page.height());
        document.drawContents(&painter, page.translated(0, i * page.height()));
        painter.restore();
    }
    // end() stands first so that it runs even when a new page failed; the other way round, &&
    // would skip it.
    return painter.end() && ok;
}

}  // namespace

bool PrintMessageFilesOn(QPrinter& printer, const TPrintSetup& setup, const QByteArrayList& files)
{
    const TPrintMargins margins{setup.Margins[0], setup.Margins[2], setup.Margins[1], setup.Margins[3]};
    printer.setFullPage(false);
    // Stored settings may be zero or unset: copies become at least 1 and the font at least 6
    // points, so a size of 0 prints at 6 and a size of 10 stays 10.
    printer.setCopyCount(std::max(1, setup.Copies));
    const QFont font(AnsiToUnicode(setup.FontName), std::max(6, setup.FontSize));
    bool ok = true;
    for (const QByteArray& file : files) {
        auto message = TMail::CreateFromFile(file, 1, true);
        // A file that can't be loaded makes the result false but shows no message, and printing
        // goes on with the next.
        if (message->LoadFailed) {
            ok = false;
            continue;
        }
        printer.setDocName(AnsiToUnicode(ExtractNamePart(file)));
        // The margins are multiplied by 25.4 to turn inches into millimetres: 0.5 becomes 12.7.
        printer.setPageMargins(QMarginsF(margins.Left * 25.4, margins.Top * 25.4, margins.Right * 25.4,
                                         margins.Bottom * 25.4),
                               QPageLayout::Millimeter);
        // Without a printer the PDF engine has no file to write and prints nothing, silently.
        const bool noTarget = printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty();
        const bool printed = !noTarget && PrintTextPages(printer, AnsiToUnicode(PrintedMessageText(*message)), font);
        if (!printed || printer.printerState() == QPrinter::Error) {
            ok = false;
            TMsgWindow::AskHook()("Print Failed: " + ExtractNamePart(file), MainAsk::Error, MainAsk::OK,
                                    MainAsk::ResultOK);
            if (noTarget)
                break;  // the other files would fail the same way
        }
    }
    return ok;
}

// --- The index window ---------------------------------------------------------------------------

TIndexTreeSources StationTreeSources()
{
    TIndexTreeSources sources;
    sources.Title = ProductName.isEmpty() ? QByteArray(DefaultProductName) : ProductName;
    sources.UserRoot = UserRootPath;
    // Empty and repeated names are dropped and the first place kept: if two settings name the same
    // folder, the tree receives it once.
    for (const QByteArray& folder : {InBoxFolder, OutBoxFolder, BullFolder, TransitFolder, ExternalFolder,
                                     SavedInboxFolder, SavedOutboxFolder, SavedBullFolder, TrashFolder})
        if (!folder.isEmpty() && !sources.ConfiguredFolders.contains(folder))
            sources.ConfiguredFolders.append(folder);
    return sources;
}

void InstallIndexCommands(TIndexForm& index)
{
    TheIndexWindow = &index;
    TIndexCommandHooks& c = index.Commands;
    c.Open = [](const QByteArrayList& files) {
        for (const QByteArray& file : files) {
            // A message whose status contains "Sending", in upper or lower case, opens read-only,
            // so that it can't be edited while it is on its way.
            const bool sending = PosNoCase(QByteArrayLiteral("Sending"), SharedMsgList.GetField(MsgListStatus, file)) > 0;
            OpenMessageWindow(file, sending ? MessageOpen::ReadOnly : MessageOpen::FromMessage, GetMessageIconIndex(file));
        }
    };
    c.Reply = [](const QByteArray& file) { ReplyToMessage(file); };
    c.Forward = [](const QByteArrayList& files) {
        for (const QByteArray& file : files)
            CloseMessageWindow(file);
        // Shadow messages: the server forwards the original.
        if (AllInShadowFolders(files.join(','))) {
            RequestShadowMailRetrieve(files.join(','), true);
            for (const QByteArray& file : files)
                MarkFileAsRead(file);
        } else
            ForwardMessages(files.join(','), false);
    };
    c.Retrieve = [](const QByteArrayList& files) {
        for (const QByteArray& file : files)
            CloseMessageWindow(file);
        RequestShadowMailRetrieve(files.join(','), false);
        for (const QByteArray& file : files)
            MarkFileAsRead(file);
    };
    c.Post = [](const QByteArrayList& files) { PostMessageFiles(files); };
    c.ChangePosting = [](const QByteArrayList& files) {
        for (const QByteArray& file : files) {
            auto message = TMail::CreateFromFile(file);
            QByteArray path;
            if (!message->LoadFailed && PostMail(*message, true, path, MessageCommandSeams(), CommandIni(), UserRootPath))
                CloseMessageWindow(file);
        }
        AfterStoreChange();
    };
    c.Unpost = [](const QByteArrayList& files) { UnpostMessageFiles(files); };
    // Returns the files whose windows refused to close, so the index can leave them out of what it
    // does next.
    c.CloseWindows = [](const QByteArrayList& files) {
        QByteArrayList kept;
        for (const QByteArray& file : files)
            if (!CloseMessageWindowAsking(file))
                kept += file;
        return kept;
    };
    c.Archive = [](const QByteArrayList& files) { ArchiveMessageFiles(files); };
    c.Delete = [](const QByteArrayList& files) { DeleteMessageFiles(files); };
    // Here and in Move the index is captured by reference; the hooks live inside that same index,
    // so they don't outlast it.
    c.Print = [&index](const QByteArrayList& files) { PrintMessageFiles(&index, files); };
    c.Move = [&index] { MoveIndexSelection(index); };
    index.UpdateCommandStates();
}

// Closes at most one window per call, in the fixed order below. True means one was found, so a
// caller can repeat until it gets false.
bool CloseFirstOpenListWindow()
{
    if (FreqListForm) {
        FreqListForm->close();
        return true;
    }
    if (StationListForm) {
        StationListForm->close();
        return true;
    }
    if (PropagationForm) {
        PropagationForm->close();
        return true;
    }
    if (OptionForm) {
        CloseOptionForm();
        return true;
    }
    return false;
}

// Finds the action by object name in the window called "MainForm" and stops there; an unknown
// name, or no such window, does nothing.
void TriggerMainCommand(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("MainForm"))
            continue;
        if (auto* action = window->findChild<QAction*>(QLatin1String(name)))
            action->trigger();
        return;
    }
}

TIndexForm* CreateIndexWindow(QWidget* owner)
{
    // There is one index at a time: a second call returns it and ignores owner. Once it is
    // destroyed the pointer is null and a new one is built.
    if (TheIndexWindow)
        return TheIndexWindow;
    auto* index = new TIndexForm(owner, StationTreeSources());
    InstallIndexCommands(*index);
    // Without a saved place the index covers the main window's work area.
    if (auto* main = qobject_cast<QMainWindow*>(owner); main && main->centralWidget()) {
        index->resize(main->centralWidget()->size());
        index->move(main->centralWidget()->mapToGlobal(QPoint(0, 0)));
    }
    FitWindowToScreen(index);
    QByteArray stored;
    // The stored text serves only as a test that a saved place exists; without one the size and
    // position set above remain. The caller has to show the window.
    if (ReadStoredWindowSize(IndexPlacementName, stored))
        RestoreWindowPlacement(index, IndexPlacementName, 0, 300, 200);
    return index;
}

TIndexForm* IndexWindow()
{
    return TheIndexWindow;
}

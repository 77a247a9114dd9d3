// The message window's menus, toolbar, keys, attachments, inserts and drops.

#include "MessageForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "HeaderDecode.h"
#include "HtmlToText.h"
#include "MailHeaders.h"
#include "IndexForm.h"
#include "IndexWindowCommands.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MainSettings.h"
#include "MainWindowSeams.h"
#include "MessageAttachments.h"
#include "MessageCommands.h"
#include "MessageUtils.h"
#include "MimeBuild.h"
#include "MsgList.h"
#include "OptionForm.h"
#include "ReplyForward.h"
#include "SettingsMessages.h"
#include "SettingsStores.h"
#include "SpellChecker.h"
#include "SpellWidgets.h"
#include "StoreFolders.h"
#include "TextUtils.h"
#include "UUCode.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QSaveFile>
#include <QStyle>
#include <QTextEdit>
#include <QToolBar>
#include <QUrl>

namespace MessageUnit {

namespace {

// MU and MA carry text between the station's code page bytes and Qt strings. A round trip that
// changes the text shows that it held characters outside the code page, and several callers test
// file names that way.
QString MU(const QByteArray& text)
{
    return AnsiToUnicode(text);
}
// Loses characters the code page lacks. A name from a file dialog must therefore be compared with
// MU(MA(name)), or converted with TryUnicodeToAnsi, before it serves as a path.
QByteArray MA(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Without an open UserIni the fallback comes back, so callers need no test of their own.
QByteArray ReadUserSetting(const char* section, const char* key, const QByteArray& fallback)
{
    return UserIni ? UserIni->ReadString(QByteArray(section), QByteArray(key), fallback) : fallback;
}

// Without an open UserIni the value is dropped without a word; the setting then falls back at the
// next read.
void WriteUserSetting(const char* section, const char* key, const QByteArray& value)
{
    if (UserIni)
        UserIni->WriteString(QByteArray(section), QByteArray(key), value);
}

// toPlainText ends its lines with a bare line feed, while files written from this window use CR
// LF. "a", line feed, "b" becomes three bytes plus one: "a\r\nb".
QByteArray EditTextOf(const QTextEdit* box)
{
    QByteArray text = MA(box->toPlainText());
    text.replace('\n', "\r\n");
    return text;
}

// A file the desktop names (a dialog, a drop) is read through that name: one outside the code page
// has no spelling in the station's bytes.
bool ReadDesktopFile(const QString& local, QByteArray& data)
{
    data.clear();
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // readAll returns whatever it got before an error, so the file's error state decides. Part of
    // a file is thrown away, and a false result always comes with empty data.
    data = file.readAll();
    if (file.error() == QFileDevice::NoError)
        return true;
    data.clear();
    return false;
}

// The file's name as an attachment's: a character the code page lacks becomes "_".
QByteArray DesktopFileName(const QString& local)
{
    // The replacement catches the "?" that stands in for a lost character and a real "?" in the
    // name alike: "a?b.txt" is attached as "a_b.txt".
    return MA(QFileInfo(local).fileName()).replace('?', '_');
}

// Turns a dialog result into the button flag the dialog module wants for its default button. A
// result without a case here leaves the choice of default to the dialog.
int MessageDefaultButton(int result)
{
    switch (result) {
    case mrYes:
        return mbYesBtn;
    case mrNo:
        return mbNoBtn;
    case mrOk:
        return mbOKBtn;
    case mrCancel:
        return mbCancelBtn;
    default:
        return mbAutomatic;
    }
}

}  // namespace

// --- Hooks ---------------------------------------------------------------------------------------

TMessageForm::TAskWithCheck& TMessageForm::AskWithCheckHook()
{
    // The function object is made at the first call and returned by reference, so assigning to the
    // hook replaces the question for every message window from then on. The other hooks below work
    // the same way.
    static TAskWithCheck ask = [](const QByteArray& text, int kind, int buttons, int defaultResult, bool& checked) {
        return ShowMessageDialogWithCheckBox(nullptr, text, kind, buttons, MessageDefaultButton(defaultResult),
                                             mbAutomatic, 0, true, checked);
    };
    return ask;
}

TMessageForm::TChooseFiles& TMessageForm::ChooseFilesHook()
{
    static TChooseFiles choose = [](bool save, const QString& caption, const QString& folder, const QString& fileName,
                                    const QString& filter) {
        // On Cancel getSaveFileName gives an empty string. It is turned into an empty list here,
        // so that callers can test isEmpty() for both kinds of dialog; a list holding one empty
        // string would pass as a choice.
        if (save) {
            // Folder and name are joined without a separator, so the folder must end with "/". The
            // folders stored by this window are cut just after their last slash for that reason.
            const QString name = QFileDialog::getSaveFileName(nullptr, caption, folder + fileName, filter);
            return name.isEmpty() ? QStringList() : QStringList{name};
        }
        return QFileDialog::getOpenFileNames(nullptr, caption, folder, filter);
    };
    return choose;
}

TMessageForm::TStartProgram& TMessageForm::StartProgramHook()
{
    static TStartProgram start = [](const QString& program, const QStringList& arguments) {
        // The program runs in its own folder, not in that of the station. The result tells only
        // whether it could be started, not how it ended.
        return QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath());
    };
    return start;
}

TMessageForm::TOpenWithDesktop& TMessageForm::OpenWithDesktopHook()
{
    static TOpenWithDesktop open = [](const QString& file) {
        // fromLocalFile keeps characters such as "#" and "%" as part of the path; a URL parsed
        // from the bare string would read them as its own syntax.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    };
    return open;
}

// --- Menus and toolbar ---------------------------------------------------------------------------

void TMessageForm::BuildMenus()
{
    // Makes one menu entry, ties it to its slot and hands it back for the member that
    // UpdateCommandStates works on. A key given here acts in the whole window. Where the caption
    // spells a key out, that is plain text and must be changed together with the key sequence.
    const auto add = [this](QMenu* menu, const char* caption, const QKeySequence& key, auto slot) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        if (!key.isEmpty()) {
            action->setShortcut(key);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    SaveAction = add(File1, "&Save   (Ctrl-S)", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { SaveClick(); });
    SaveCopyAsAction = add(File1, "Save Copy &As...", {}, [this] { SaveCopyAsClick(); });
    File1->addSeparator();
    AttachAction = add(File1, "Attach &File...", {}, [this] { AttachFileClick(); });
    SaveAttachmentsAction = add(File1, "Save Attachment(s)...", {}, [this] { SaveSelectedAttachments(); });
    ImportAction = add(File1, "&Import...", {}, [this] {
        const QStringList files = ChooseFilesHook()(false, QStringLiteral("Select File(s) for Import:"), QString(),
                                                    QString(), QStringLiteral("Message files (*.msg);;All Files (*)"));
        for (const QString& file : files) {
            // A name that fits the code page goes through ImportFile, which does its own read-only
            // test. Any other name is read through the desktop's spelling, and since
            // ImportFileData does not test for read-only, that test stands here.
            QByteArray data, name;
            if (TryUnicodeToAnsi(file, name))
                ImportFile(name);
            else if (!MsgBox->isReadOnly() && ReadDesktopFile(file, data))
                ImportFileData(data, DesktopFileName(file), MA(file));
        }
    });
    File1->addSeparator();
    PrintAction = add(File1, "&Print...   (Ctrl-P)", QKeySequence(Qt::CTRL | Qt::Key_P), [this] { PrintClick(); });
    File1->addSeparator();
    CloseAction = add(File1, "&Close", {}, [this] { close(); });

    Edit1 = menuBar()->addMenu(QStringLiteral("&Edit"));
    UndoAction = add(Edit1, "&Undo", {}, [this] { Undo1Click(); });
    Edit1->addSeparator();
    CutAction = add(Edit1, "Cu&t", {}, [this] { Cut1Click(); });
    CopyAction = add(Edit1, "&Copy", {}, [this] { Copy1Click(); });
    PasteAction = add(Edit1, "&Paste", {}, [this] { Paste1Click(); });
    PasteQuoteAction = add(Edit1, "Paste >&Quote", {}, [this] {
        MsgBox->setFocus();
        PasteQuote1Click();
    });
    DeleteTextAction = add(Edit1, "&Delete", {}, [this] { DeleteSelectionClick(); });
    Edit1->addSeparator();
    SelectAllAction = add(Edit1, "Select A&ll", {}, [this] {
        if (AttachmentView->hasFocus())
            AttachmentView->selectAll();
        else if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
            line->selectAll();
        else
            MsgBox->selectAll();
    });
    Edit1->addSeparator();
    AppendAction = add(Edit1, "Append Original Message", {}, [this] { AppendOriginalMessage1Click(); });
    QuoteAction = add(Edit1, "Quote Original Message", {}, [this] { QuoteOriginalMessage1Click(); });
    InsertFileAction = add(Edit1, "Insert From File", {}, [this] { InsertFromFileClick(); });
    SpellSeparator = Edit1->addSeparator();
    SpellAction = add(Edit1, "&Spell Check", {}, [this] { SpellCheckClick(); });
    ThesaurusAction = add(Edit1, "T&hesaurus", {}, [this] { ThesaurusClick(); });
    Edit1->addSeparator();
    MimeFilterAction = add(Edit1, "&Mime Filter", {}, [this] { MimeFilter1Click(); });
    UnlockAction = add(Edit1, "&Unlock read-only", {}, [this] { UnlockReadOnly(); });
    FontAction = add(Edit1, "F&ont", {}, [this] { FontClick(); });
    WordWrapAction = add(Edit1, "&WordWrap", {}, [this](bool checked) {
        MsgBox->setLineWrapMode(checked ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    });
    // setChecked does not emit triggered, so the slot above does not run now. The mark simply
    // agrees with the QTextEdit default, which wraps at the width of the widget.
    WordWrapAction->setCheckable(true);
    WordWrapAction->setChecked(true);
    FindAction = add(Edit1, "&Find...", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        // Selected text is proposed first, then the last search. ok tells Cancel from an empty
        // entry; both leave the last search as it was, so Find Next still repeats it.
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Find"), QStringLiteral("Find what:"),
                                                   QLineEdit::Normal,
                                                   MsgBox->textCursor().selectedText().isEmpty()
                                                       ? LastFindText
                                                       : MsgBox->textCursor().selectedText(),
                                                   &ok);
        if (ok && !text.isEmpty())
            FindText(text, false);
    });
    FindNextAction = add(Edit1, "Find &Next", QKeySequence(Qt::Key_F3), [this] {
        if (!LastFindText.isEmpty())
            FindText(LastFindText, LastFindMatchCase);
    });
    ExportAction = add(Edit1, "&Export", {}, [this] { ExportClick(); });
    PasteSettingsAction = add(Edit1, "Paste Settings", {}, [this] { PasteSettingsClick(); });
    SwitchToCcAction = add(Edit1, "&Switch To and Cc", {}, [this] {
        const QString to = ToBox->text();
        ToBox->setText(ccbox->text());
        ccbox->setText(to);
        // setText does not emit textEdited, so nothing that listens for typing notices the swap.
        // Both flags are set by hand, or the exchanged addresses would not count as a change.
        HeaderChanged = AddressesChanged = true;
    });
    Edit1->addSeparator();
    AcceptAction = add(Edit1, "Accept", {}, [this] { DeferredAnswerClick(int(TDeferredAnswer::Accept)); });
    RejectAction = add(Edit1, "Reject", {}, [this] { DeferredAnswerClick(int(TDeferredAnswer::Reject)); });
    DeferAction = add(Edit1, "Defer", {}, [this] { DeferredAnswerClick(int(TDeferredAnswer::Defer)); });

    Message1 = menuBar()->addMenu(QStringLiteral("&Message"));
    PostAction = add(Message1, "&Post  (Ctrl-T)", QKeySequence(Qt::CTRL | Qt::Key_T), [this] { PostClick(); });
    ChangePostingAction = add(Message1, "C&hange Posting", {}, [this] {
        if (PostMessageWindow(*this, true))
            return;
    });
    Message1->addSeparator();
    ReplyAction = add(Message1, "&Reply  (Ctrl+R)", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { ReplyClick(); });
    ForwardAction = add(Message1, "&Forward", {}, [this] { ForwardClick(); });
    DeleteAction = add(Message1, "&Delete", {}, [this] { DeleteClick(); });
    Message1->addSeparator();
    ShowFromAction = add(Message1, "Show From box", {}, [this] { ShowFromBox(); });
    ShowBccAction = add(Message1, "Show BCC box", {}, [this] { ShowBccBox(); });
    HeaderAction = add(Message1, "Message &Header", {}, [this] { ToggleHeaderPanel(); });
    HeaderAction->setCheckable(true);
    HeaderAction->setChecked(HeaderPanelShown);
    InsertInfoAction = add(Message1, "Insert System &Info", {}, [this] { InsertStationInfo(); });

    ToolBar = addToolBar(QStringLiteral("Message"));
    ToolBar->setObjectName(QStringLiteral("MessageToolBar"));
    QStyle* look = style();
    SaveAction->setIcon(look->standardIcon(QStyle::SP_DialogSaveButton));
    PostAction->setIcon(look->standardIcon(QStyle::SP_ArrowForward));
    ReplyAction->setIcon(look->standardIcon(QStyle::SP_ArrowBack));
    AttachAction->setIcon(look->standardIcon(QStyle::SP_FileLinkIcon));
    PrintAction->setIcon(look->standardIcon(QStyle::SP_FileIcon));
    DeleteAction->setIcon(look->standardIcon(QStyle::SP_TrashIcon));
    ToolBar->addAction(SaveAction);
    ToolBar->addAction(PostAction);
    ToolBar->addAction(ReplyAction);
    ToolBar->addAction(ForwardAction);
    ToolBar->addAction(AttachAction);
    ToolBar->addAction(PrintAction);
    ToolBar->addAction(DeleteAction);
    SaveAction->setToolTip(QStringLiteral("Save the message"));
    PostAction->setToolTip(QStringLiteral("Save and post the message"));

    // The toolbar shares its actions with the menus, so refreshing only when a menu opens is not
    // enough. Text, selection and typing in the header boxes refresh the states as well.
    for (QMenu* menu : {File1, Edit1, Message1})
        connect(menu, &QMenu::aboutToShow, this, &TMessageForm::UpdateCommandStates);
    connect(MsgBox, &QTextEdit::textChanged, this, &TMessageForm::UpdateCommandStates);
    connect(MsgBox, &QTextEdit::selectionChanged, this, &TMessageForm::UpdateCommandStates);
    for (QLineEdit* box : {FromBox, ToBox, ccbox, BccBox, SubjectBox, ViaBox, GateBox})
        connect(box, &QLineEdit::textEdited, this, &TMessageForm::UpdateCommandStates);

    // In a scrolling widget the keys and the focus reach the widget itself, while mouse, drag and
    // context menu events reach its viewport. eventFilter needs both kinds, so the filter goes on
    // both.
    MsgBox->installEventFilter(this);
    MsgBox->viewport()->installEventFilter(this);
    // The box passes this flag on to its viewport, so the viewport is switched on second; in the
    // other order drops on the text would be off.
    MsgBox->setAcceptDrops(false);
    MsgBox->viewport()->setAcceptDrops(true);
    AttachmentView->installEventFilter(this);
    AttachmentView->viewport()->installEventFilter(this);
    AttachmentView->setAcceptDrops(true);
    AttachmentView->viewport()->setAcceptDrops(true);
    // The list's own dragging stays off because eventFilter starts the drag itself, with the
    // attachments as file URLs.
    AttachmentView->setDragEnabled(false);
    for (QLineEdit* box : {FromBox, ToBox, ccbox, BccBox, SubjectBox, ViaBox, GateBox})
        box->installEventFilter(this);
}

void TMessageForm::SetTabOrder()
{
    // setTabOrder links two widgets at a time, so the ten entries give nine links and the loop
    // stops one short of the end. A new box must be put into this array at its place in the Tab
    // order.
    QWidget* order[] = {FromBox, ToBox, ccbox, BccBox, SubjectBox, ViaBox, GateBox, FooterComboBox, MsgBox,
                        AttachmentView};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    // These two boxes are left out of the chain and take the focus by mouse only.
    DateBox->setFocusPolicy(Qt::ClickFocus);
    FooterEditBox->setFocusPolicy(Qt::ClickFocus);
}

// Sets every command's state from the model, the focused box and the clipboard. It is cheap enough
// in effect to be called after any change, and it changes no message data. Other code relies on
// its results: HeaderBoxMenu reads the visibility of SwitchToCcAction.
void TMessageForm::UpdateCommandStates()
{
    // Signals may come before the menus exist or before the model holds a mail; nothing can be set
    // then.
    if (!SaveAction || !model_.Mail)
        return;
    // The model and the edit box each hold a read-only state, and both must allow editing.
    // UnlockReadOnly clears the two together.
    const bool editable = model_.IsEditable() && !MsgBox->isReadOnly();
    const bool message = !model_.PlainTextFile;
    // An untitled window counts as having no file, whatever name the model carries. The empty name
    // then turns off the commands that work on a stored message, such as Forward, Delete and
    // Print.
    const QByteArray file = model_.IsUntitled() ? QByteArray() : model_.FileName;
    const QByteArray folder = file.isEmpty() ? QByteArray() : MsgListFolderOf(file);
    // A message without a file can be posted. One with a file must be outgoing and lie in a folder
    // that takes postings.
    const bool postable = message && (file.isEmpty() || (model_.Outgoing && IsPostableFolder(folder)));
    // A plain text file can be saved even when the model does not call it editable, but in either
    // case only after a change.
    SaveAction->setEnabled(IsModified() && (editable || model_.PlainTextFile));
    SaveCopyAsAction->setEnabled(true);
    PostAction->setEnabled(postable && HeaderPanelShown ? true : postable);
    const QByteArray status = file.isEmpty() ? QByteArray() : SharedMsgList.GetField(MsgListStatus, file);
    ChangePostingAction->setEnabled(postable && TextEquals(status.trimmed(), QByteArrayLiteral("Posted")));
    AttachAction->setVisible(editable && message);
    ImportAction->setEnabled(editable);
    SaveAttachmentsAction->setVisible(message && AttachmentView->count() > 0);
    ReplyAction->setEnabled(message && !file.isEmpty() && (model_.TypeFlags & 8));
    ForwardAction->setEnabled(message && !file.isEmpty());
    DeleteAction->setEnabled(message && !file.isEmpty());
    PrintAction->setEnabled(message && !file.isEmpty());
    ShowFromAction->setVisible(model_.Outgoing && HeaderPanelShown);
    ShowBccAction->setVisible(model_.Outgoing && HeaderPanelShown);
    InsertInfoAction->setEnabled(editable);
    // Qt flips the mark of a checkable entry at the click itself. This puts it back in step with
    // the panel.
    HeaderAction->setChecked(HeaderPanelShown);
    HeaderAction->setEnabled(message);

    QWidget* focus = QApplication::focusWidget();
    auto* line = qobject_cast<QLineEdit*>(focus);
    const bool list = focus == AttachmentView;
    const bool clipText = !QApplication::clipboard()->text().isEmpty();
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    const bool clipFiles = clip && clip->hasUrls();
    // The edit commands follow the focus in three cases: a line edit, the attachment list, and
    // anything else, which counts as the edit box. Having no focused widget at all thus leaves the
    // commands on the message text.
    if (line) {
        UndoAction->setEnabled(line->isUndoAvailable());
        CutAction->setEnabled(line->hasSelectedText() && !line->isReadOnly());
        CopyAction->setEnabled(line->hasSelectedText());
        PasteAction->setEnabled(clipText && !line->isReadOnly());
        PasteQuoteAction->setEnabled(false);
        DeleteTextAction->setEnabled(line->hasSelectedText() && !line->isReadOnly());
        SelectAllAction->setEnabled(!line->text().isEmpty());
    } else if (list) {
        UndoAction->setEnabled(false);
        CutAction->setEnabled(false);
        CopyAction->setEnabled(true);
        // The list can take files only, so text on the clipboard does not enable Paste here, while
        // the edit box below accepts both.
        PasteAction->setEnabled(clipFiles && editable);
        PasteQuoteAction->setEnabled(false);
        DeleteTextAction->setEnabled(editable);
        SelectAllAction->setEnabled(true);
    } else {
        const bool selected = MsgBox->textCursor().hasSelection();
        UndoAction->setEnabled(editable && MsgBox->document()->isUndoAvailable());
        CutAction->setEnabled(selected && editable);
        CopyAction->setEnabled(selected);
        PasteAction->setEnabled((clipText || clipFiles) && editable);
        PasteQuoteAction->setEnabled(clipText && editable);
        DeleteTextAction->setEnabled(selected && editable);
        SelectAllAction->setEnabled(!MsgBox->document()->isEmpty());
    }
    const bool source = !model_.SourceFile.isEmpty();
    AppendAction->setVisible(source && !line && !list);
    QuoteAction->setVisible(source && !line && !list);
    InsertFileAction->setVisible(editable && !line && !list);
    MimeFilterAction->setEnabled(!list);
    UnlockAction->setEnabled(MsgBox->isReadOnly());
    PasteSettingsAction->setVisible(MainSettings.AdminUnlocked);
    PasteSettingsAction->setEnabled(clipText && editable && !line && !list);
    // Spelling and thesaurus with the edit box focused, when their files were found.
    const bool onText = !line && !list;
    SpellAction->setVisible(onText && SpellChecker().Ready());
    ThesaurusAction->setVisible(onText && SpellChecker().ThesaurusAvailable());
    SpellSeparator->setVisible(SpellAction->isVisible() || ThesaurusAction->isVisible());
    const bool live = message && HeaderPanelShown && SpellChecker().Ready();
    // This function runs at each text change, so the spelling is switched only when its state
    // differs. The member is set before the call, so that a nested run started by the switch finds
    // nothing left to do.
    if (live != LiveSpelling) {
        LiveSpelling = live;
        SetLiveSpelling(MsgBox, live);
    }
    // HeaderBoxMenu looks at this visibility to decide whether a header box gets the entry, so it
    // must depend on the focused box.
    SwitchToCcAction->setVisible((focus == ToBox || focus == ccbox) && !ToBox->isReadOnly());
    // PosNoCase counts from 1 and gives 0 for no match, so the word may stand anywhere in the
    // status.
    const bool deferred = PosNoCase(QByteArrayLiteral("Deferred"), status) > 0;
    const struct {
        QAction* action;
        TDeferredAnswer answer;
    } answers[] = {{AcceptAction, TDeferredAnswer::Accept},
                   {RejectAction, TDeferredAnswer::Reject},
                   {DeferAction, TDeferredAnswer::Defer}};
    // The three answers appear together. The one that the status already shows is disabled, while
    // the other two stay open for a change of mind.
    for (const auto& a : answers) {
        a.action->setVisible(deferred);
        a.action->setEnabled(!TextEquals(status.trimmed(), DeferredAnswerStatus(a.answer)));
    }
}

// --- Attachments ---------------------------------------------------------------------------------

void TMessageForm::BuildAttachmentMenu()
{
    AttachmentPopupMenu = new QMenu(this);
    // These four entries must be the first ones added: the handler for aboutToShow reaches them as
    // actions 0 to 3 of the menu. An entry put before them would be renamed and hidden in their
    // place.
    for (int i = 0; i < 4; ++i) {
        QAction* action = AttachmentPopupMenu->addAction(QStringLiteral("Open with"));
        action->setObjectName(QStringLiteral("Openwith%1").arg(i));
        connect(action, &QAction::triggered, this, [this, i] {
            // The list of paths holds only the openers found for the current row, so it can be
            // shorter than the four entries.
            if (i < openWithPaths_.size())
                OpenSelectedAttachments(openWithPaths_.at(i));
        });
    }
    connect(AttachmentPopupMenu->addAction(QStringLiteral("&Open")), &QAction::triggered, this,
            [this] { OpenSelectedAttachments(); });
    connect(AttachmentPopupMenu->addAction(QStringLiteral("Open with &Desktop")), &QAction::triggered, this, [this] {
        // With nothing selected the first attachment is taken. If there is none at all,
        // AttachmentDiskPath gives an empty path and nothing is opened.
        const QList<int> rows = SelectedAttachments();
        const QByteArray path = AttachmentDiskPath(rows.isEmpty() ? 0 : rows.first());
        if (!path.isEmpty() && !OpenWithDesktopHook()(MU(path)))
            AskHook()("There is no associated application for this file type.", MainAsk::Warning, MainAsk::OK,
                      MainAsk::ResultOK);
    });
    AttachmentPopupMenu->addSeparator();
    QAction* saveAs = AttachmentPopupMenu->addAction(QStringLiteral("&Save As..."));
    connect(saveAs, &QAction::triggered, this, [this] { SaveSelectedAttachments(); });
    connect(AttachmentPopupMenu->addAction(QStringLiteral("&Copy")), &QAction::triggered, this,
            [this] { CopyAttachments(); });
    QAction* remove = AttachmentPopupMenu->addAction(QStringLiteral("&Delete"));
    connect(remove, &QAction::triggered, this, [this] { RemoveSelectedAttachments(); });
    QAction* rename = AttachmentPopupMenu->addAction(QStringLiteral("Rename"));
    connect(rename, &QAction::triggered, this, [this] {
        // currentRow is -1 when no row is current.
        const int row = AttachmentView->currentRow();
        if (row < 0 || row >= model_.Mail->Attachments.Count())
            return;
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("Name:"),
                                                   QLineEdit::Normal, MU(model_.Mail->Attachments.GetName(row)), &ok);
        if (ok)
            RenameAttachment(row, MA(name));
    });
    connect(AttachmentPopupMenu->addAction(QStringLiteral("Select &All")), &QAction::triggered, this,
            [this] { AttachmentView->selectAll(); });
    connect(AttachmentPopupMenu, &QMenu::aboutToShow, this, [this, saveAs, remove, rename] {
        const bool editable = model_.IsEditable() && !MsgBox->isReadOnly();
        rename->setVisible(editable);
        remove->setVisible(editable);
        saveAs->setVisible(true);
        // Names and paths are rebuilt each time the menu opens, since another attachment type has
        // other openers. With two openers, entries 0 and 1 show and get paths 0 and 1, and entries
        // 2 and 3 are hidden. Openers beyond the fourth are not offered.
        openWithPaths_.clear();
        const int row = AttachmentView->currentRow();
        std::vector<TAttachmentOpener> openers;
        // An attachment without data gets no openers, in line with OpenAttachment, which refuses
        // it.
        if (row >= 0 && row < model_.Mail->Attachments.Count() && !model_.Mail->Attachments.GetData(row).isEmpty())
            openers = FindOpeners(model_.Mail->Attachments.GetName(row), UserIni, ProgramRootPath);
        const QList<QAction*> actions = AttachmentPopupMenu->actions();
        for (int i = 0; i < 4; ++i) {
            const bool shown = i < int(openers.size());
            actions[i]->setVisible(shown);
            if (shown) {
                actions[i]->setText(QStringLiteral("Open with ") + MU(openers[size_t(i)].Name));
                openWithPaths_.append(openers[size_t(i)].Path);
            }
        }
    });
    connect(AttachmentView, &QListWidget::itemDoubleClicked, this, [this] { OpenSelectedAttachments(); });
}

void TMessageForm::ShowAttachments()
{
    AttachmentView->clear();
    TMail& mail = *model_.Mail;
    QStyle* look = style();
    for (int i = 0; i < mail.Attachments.Count(); ++i) {
        const QByteArray data = mail.Attachments.GetData(i);
        auto* item = new QListWidgetItem(MU(AttachmentCaption(mail.Attachments.GetName(i), data.size())));
        // The icon tells three cases apart: a warning for an attachment without data, a file for a
        // type with a known opener, and a plain contents icon for the rest.
        const bool known = !FindOpeners(mail.Attachments.GetName(i), UserIni, ProgramRootPath).empty();
        item->setIcon(look->standardIcon(data.isEmpty() ? QStyle::SP_MessageBoxWarning
                                         : known       ? QStyle::SP_FileIcon
                                                       : QStyle::SP_FileDialogContentsView));
        AttachmentView->addItem(item);
    }
    // With the panel hidden the edit box shows the whole message text, and the list stays hidden
    // even if there are attachments.
    AttachmentView->setVisible(HeaderPanelShown && mail.Attachments.Count() > 0);
    // A list freshly built from the message counts as unchanged. After an edit the flag must be
    // set again, which AttachmentsEdited does.
    AttachmentsChanged = false;
}

void TMessageForm::AttachmentsEdited()
{
    const bool keep = true;
    // ShowAttachments clears AttachmentsChanged, so the flag is set after it; the other way round
    // the edit would go unrecorded.
    ShowAttachments();
    AttachmentsChanged = keep;
    UpdateCommandStates();
}

bool TMessageForm::AttachFile(const QByteArray& path)
{
    QByteArray data;
    if (!StoredFileExists(path) || !TryReadFileToString(path, data)) {
        // A failure is only logged here. Telling the operator is left to the caller, as
        // AttachFileClick does.
        WriteDebugLog(2, "Message window: cannot attach " + path);
        return false;
    }
    model_.Mail->Attachments.AddAttachment(ExtractNamePart(path), data);
    AttachmentsEdited();
    return true;
}

bool TMessageForm::RemoveAttachment(int index)
{
    if (index < 0 || index >= model_.Mail->Attachments.Count())
        return false;
    model_.Mail->Attachments.DeleteAttachment(index);
    AttachmentsEdited();
    return true;
}

// The rows come in ascending order. RemoveSelectedAttachments depends on that when it walks them
// backwards.
QList<int> TMessageForm::SelectedAttachments() const
{
    QList<int> rows;
    for (int i = 0; i < AttachmentView->count(); ++i)
        if (AttachmentView->item(i)->isSelected())
            rows.append(i);
    return rows;
}

void TMessageForm::RemoveSelectedAttachments()
{
    if (!model_.IsEditable() || MsgBox->isReadOnly())
        return;
    const QList<int> rows = SelectedAttachments();
    // Deletes from the highest row down, so that the rows still to come keep their numbers. With
    // rows 1 and 3 selected, deleting 1 first would move the other one to row 2, and the wrong
    // attachment would go.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        model_.Mail->Attachments.DeleteAttachment(*it);
    if (!rows.isEmpty())
        AttachmentsEdited();
}

QByteArray TMessageForm::AttachmentDiskPath(int index)
{
    if (index < 0 || index >= model_.Mail->Attachments.Count())
        return QByteArray();
    // The temporary folder is set at the first need, before the attachment is asked for its path.
    // A folder set earlier is kept.
    if (FileTempFolder().isEmpty() && !UserRootPath.isEmpty())
        SetFileTempFolder(UserRootPath + "FileTemp/");
    return model_.Mail->Attachments.GetFilePath(index);
}

bool TMessageForm::OpenAttachment(int index, const QByteArray& program)
{
    if (index < 0 || index >= model_.Mail->Attachments.Count() || model_.Mail->Attachments.GetData(index).isEmpty())
        return false;
    const QByteArray path = AttachmentDiskPath(index);
    if (path.isEmpty())
        return false;
    QByteArray opener = program;
    // The program passed in wins, then the first opener found for the file, and with neither the
    // desktop decides further down.
    if (opener.isEmpty()) {
        const std::vector<TAttachmentOpener> openers = FindOpeners(path, UserIni, ProgramRootPath);
        if (!openers.empty())
            opener = openers.front().Path;
    }
    const bool inhibit = UserIni && UserIni->ReadBool(QByteArrayLiteral("Settings"), InhibitAttachmentQueryKey, false);
    if (!IsSafeAttachmentOpen(opener, path, inhibit)) {
        // The question defaults to No, and any result other than Yes, such as a closed dialog,
        // opens nothing.
        bool checked = false;
        const int answer = AskWithCheckHook()(AttachmentOpenWarning(), MainAsk::Warning, MainAsk::Yes | MainAsk::No,
                                              MainAsk::ResultNo, checked);
        if (checked && UserIni)
            UserIni->WriteBool(QByteArrayLiteral("Settings"), InhibitAttachmentQueryKey, true);
        if (answer != MainAsk::ResultYes)
            return false;
    }
    if (!opener.isEmpty()) {
        // A program gets the file as its one argument; no shell ever sees the name.
        if (StartProgramHook()(MU(opener), {MU(path)}))
            return true;
        // A program that does not start is reported and ends the attempt; the desktop's opener is
        // not tried in its place.
        AskHook()("The Brevant association for \"" + ExtractFileExtNoDot(path) + "\" files is not valid,\r\nthe program \"" +
                      opener + "\" could not be executed.",
                  MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    if (OpenWithDesktopHook()(MU(path)))
        return true;
    AskHook()(QByteArrayLiteral("There is no associated application for this file type."), MainAsk::Warning,
              MainAsk::OK, MainAsk::ResultOK);
    return false;
}

void TMessageForm::OpenSelectedAttachments(const QByteArray& program)
{
    // The selection is taken once before the loop, so questions or programs that come up in
    // between do not change which rows are opened.
    for (int row : SelectedAttachments())
        OpenAttachment(row, program);
}

bool TMessageForm::SaveAttachmentAs(int index, const QByteArray& target)
{
    if (index < 0 || index >= model_.Mail->Attachments.Count() || target.isEmpty())
        return false;
    if (!WriteStringToFile(target, model_.Mail->Attachments.GetData(index), false)) {
        AskHook()("Cannot write " + target + ": " + LastFileError(), MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    // The folder is remembered only after a successful write. "/home/u/a.txt" gives "/home/u/",
    // with the slash that the file dialog hook needs.
    WriteUserSetting("Folders", AttachmentSaveAsFolderKey, target.left(target.lastIndexOf('/') + 1));
    return true;
}

void TMessageForm::SaveSelectedAttachments()
{
    QList<int> rows = SelectedAttachments();
    // No selection means all attachments.
    if (rows.isEmpty() && AttachmentView->count() > 0)
        for (int i = 0; i < AttachmentView->count(); ++i)
            rows.append(i);
    // Read once before the loop, so each dialog starts in the same folder even though
    // SaveAttachmentAs stores a new one meanwhile.
    const QByteArray folder = ReadUserSetting("Folders", AttachmentSaveAsFolderKey, QByteArray());
    for (int row : rows) {
        const QStringList chosen = ChooseFilesHook()(true, QStringLiteral("Save Attachment"), MU(folder),
                                                     MU(model_.Mail->Attachments.GetName(row)),
                                                     QStringLiteral("All files (*)"));
        // Cancel skips this attachment only; the dialog for the next one still comes.
        if (chosen.isEmpty())
            continue;
        const QByteArray target = MA(chosen.first());
        // If the name survives the way to the code page and back, the station's own file functions
        // can write it.
        if (MU(target) == chosen.first()) {
            SaveAttachmentAs(row, target);
            continue;
        }
        // Written under the name chosen: the code page's spelling of it would be another file.
        QSaveFile file(chosen.first());
        const QByteArray data = model_.Mail->Attachments.GetData(row);
        // QSaveFile writes to a temporary file, and only commit puts it under the chosen name. If
        // any of the three steps fails, a file already there keeps its old contents.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
            AskHook()("Cannot write " + target + ": " + MA(file.errorString()), MainAsk::Error, MainAsk::OK,
                      MainAsk::ResultOK);
    }
}

bool TMessageForm::RenameAttachment(int index, const QByteArray& newName)
{
    if (index < 0 || index >= model_.Mail->Attachments.Count())
        return false;
    const QByteArray name = newName.trimmed();
    // An unchanged name succeeds before the checks and without marking the message as changed.
    if (name == model_.Mail->Attachments.GetName(index))
        return true;
    // A name of dots only (or none) names no file: the attachment could not be opened or dragged.
    const bool dotsOnly = name.count('.') == name.size();
    // An empty name counts as dots only, since 0 dots equal a size of 0, just as ".." gives 2 and
    // 2. Both slashes are tested as well, because the name must stay a bare file name without a
    // folder.
    if (dotsOnly || !IsValidFileName(name) || name.contains('/') || name.contains('\\')) {
        AskHook()(QByteArrayLiteral("Not a legal file name.File names cannot contain /\\:*?\"<>|"), MainAsk::Error,
                  MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    model_.Mail->Attachments.SetName(index, name);
    // The stored path belongs to the old name. It is emptied so that the next use asks for a path
    // under the new one.
    model_.Mail->Attachments.SetFilePath(index, QByteArray());
    AttachmentsEdited();
    return true;
}

QByteArrayList TMessageForm::SelectedAttachmentPaths()
{
    QByteArrayList paths;
    for (int row : SelectedAttachments()) {
        // An attachment for which no disk path can be had is left out, so the result can be
        // shorter than the selection.
        const QByteArray path = AttachmentDiskPath(row);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

// The caller owns the result and must hand it on; the clipboard and QDrag both take it over. Null
// means there is no file to offer, and no empty drag or copy should be started.
QMimeData* TMessageForm::AttachmentMimeData()
{
    const QByteArrayList paths = SelectedAttachmentPaths();
    if (paths.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QByteArray& path : paths)
        urls.append(QUrl::fromLocalFile(MU(path)));
    data->setUrls(urls);
    return data;
}

void TMessageForm::CopyAttachments()
{
    // With nothing to copy, the clipboard keeps what it holds.
    if (QMimeData* data = AttachmentMimeData())
        QApplication::clipboard()->setMimeData(data);
}

void TMessageForm::AttachFileClick()
{
    QByteArray folder = ReadUserSetting("Folders", "Import File", QByteArray());
    if (folder.isEmpty())
        folder = FilesFolder();
    const QStringList files =
        ChooseFilesHook()(false, QStringLiteral("Attach File"), MU(folder), QString(), QStringLiteral("All files (*)"));
    for (const QString& file : files) {
        const QByteArray path = MA(file);
        // The folder is kept before the file is attached, so the next dialog opens there even if
        // this file fails.
        WriteUserSetting("Folders", "Import File", path.left(path.lastIndexOf('/') + 1));
        bool attached = false;
        QByteArray data;
        // A name that does not survive the code page must not be used as a path: its altered
        // spelling could name another file. Such a file is read through the desktop's name and
        // attached here directly.
        if (MU(path) == file) {
            attached = AttachFile(path);
        } else if (ReadDesktopFile(file, data)) {
            model_.Mail->Attachments.AddAttachment(DesktopFileName(file), data);
            AttachmentsEdited();
            attached = true;
        }
        if (!attached)
            AskHook()("Error attaching file: " + path, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
    }
}

// --- Inserts, filters, drops ---------------------------------------------------------------------

void TMessageForm::InsertTextInto(QWidget* box, const QByteArray& text)
{
    // The Qt boxes break lines at a bare line feed, so CR LF is reduced first. All inserts into
    // the edit box go through here, so they share the modified mark and the refresh of the
    // commands.
    QString shown = MU(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
        line->insert(shown);
        HeaderChanged = true;
    } else if (auto* edit = qobject_cast<QTextEdit*>(box)) {
        edit->insertPlainText(shown);
        edit->document()->setModified(true);
    }
    UpdateCommandStates();
}

void TMessageForm::InsertFileText(QByteArray text, bool atCaret)
{
    // NUL bytes are taken out, as the text is to be shown and edited.
    text.replace('\0', QByteArray());
    if (!atCaret) {
        // The file's lines follow the last line of the text.
        const QString current = MsgBox->toPlainText();
        // A break is put in only when it is needed: after "a" the text "b" gives "a", a break and
        // "b", while an empty text or one that already ends in a line feed gets none.
        if (!current.isEmpty() && !current.endsWith(QLatin1Char('\n')))
            text.prepend("\r\n");
        MsgBox->moveCursor(QTextCursor::End);
        InsertTextInto(MsgBox, text);
        return;
    }
    // Taken before the insert, which replaces the selection and leaves the caret behind the new
    // text.
    const int start = MsgBox->textCursor().selectionStart();
    InsertTextInto(MsgBox, text);
    // The caret goes back to the start of the text; a first word in double quotes is selected with
    // the blanks and breaks after it, so that typing replaces it.
    QTextCursor cursor = MsgBox->textCursor();
    cursor.setPosition(start);
    QString shown = MU(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // close is the index of the second quote, or -1 if the text does not begin with one. For
    // "name" in quotes followed by two blanks and more text, close is 5 and end moves from 6 to 8,
    // so the first 8 characters are selected. A quoted word with nothing after it selects nothing.
    const qsizetype close = shown.startsWith(QLatin1Char('"')) ? shown.indexOf(QLatin1Char('"'), 1) : -1;
    if (close > 0 && close < shown.size() - 1) {
        qsizetype end = close + 1;
        while (end < shown.size() && (shown.at(end) == QLatin1Char(' ') || shown.at(end) == QLatin1Char('\n') ||
                                      shown.at(end) == QLatin1Char('\r')))
            ++end;
        // The selection is measured in the same text that the box received, with bare line feeds;
        // counting in the CR LF form would reach one too far for each break.
        cursor.setPosition(start + int(end), QTextCursor::KeepAnchor);
        MsgBox->setTextCursor(cursor);
        MsgBox->verticalScrollBar()->setValue(0);
        return;
    }
    MsgBox->setTextCursor(cursor);
}

bool TMessageForm::InsertFromFile(const QByteArray& path)
{
    QByteArray text;
    if (!TryReadFileToString(path, text))
        return false;
    InsertFileText(text, MsgBox->hasFocus());
    return true;
}

void TMessageForm::InsertFromFileClick()
{
    // With the focus elsewhere (a header box, the attachments) the text goes at the end.
    const bool atCaret = MsgBox->hasFocus();
    const QByteArray folder = ReadUserSetting("Folders", InsertFromFileFolderKey, QByteArray());
    const QStringList files = ChooseFilesHook()(false, QStringLiteral("Insert From File"), MU(folder), QString(),
                                                QStringLiteral("Text/Message files (*.txt *.eml *.dnl *.upl);;All Files (*)"));
    if (files.isEmpty())
        return;
    const QByteArray path = MA(files.first());
    WriteUserSetting("Folders", InsertFromFileFolderKey, path.left(path.lastIndexOf('/') + 1));
    QByteArray text;
    // Each half of the condition is true when its read fails. Nothing is inserted then.
    if (MU(path) == files.first() ? !TryReadFileToString(path, text) : !ReadDesktopFile(files.first(), text))
        return;
    InsertFileText(text, atCaret);
    MsgBox->setFocus();
}

bool TMessageForm::ImportFile(const QByteArray& path)
{
    if (MsgBox->isReadOnly() || !StoredFileExists(path))
        return false;
    QByteArray data;
    if (!TryReadFileToString(path, data))
        return false;
    return ImportFileData(data, ExtractNamePart(path), path);
}

bool TMessageForm::ImportFileData(QByteArray data, const QByteArray& name, const QByteArray& path)
{
    // The extension is compared in lower case, so "README.TXT" counts as text. The name decides
    // alone; the contents are not looked at.
    const QByteArray extension = ExtractFileExtNoDot(name).toLower();
    if (extension == "txt" || extension == "dnl" || extension == "upl" || extension == "htm") {
        InsertTextInto(MsgBox, data.replace('\0', QByteArray()));
        return true;
    }
    // Any other file goes into the text UU-encoded under its bare name.
    const QByteArray encoded = UUEncode(data, name);
    // An empty result is how a failed encoding shows.
    if (encoded.isEmpty()) {
        AskHook()("Error encoding UU-coding non-text file:\r\n" + path, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    InsertTextInto(MsgBox, encoded);
    return true;
}

bool TMessageForm::InsertTextBlock(char letter)
{
    if (MsgBox->isReadOnly())
        return false;
    const QByteArray text = TextBlockText(letter, UserRootPath);
    // No text for this letter means false, and HandleShortCut then leaves the key to the edit box.
    if (text.isEmpty())
        return false;
    InsertTextInto(MsgBox, text);
    return true;
}

void TMessageForm::InsertStationInfo()
{
    if (MsgBox->isReadOnly())
        return;
    // The info goes to the end, wherever the caret stands, and on lines of its own.
    MsgBox->moveCursor(QTextCursor::End);
    InsertTextInto(MsgBox, "\r\n" + BuildStationInfoText() + "\r\n");
}

void TMessageForm::MimeFilter1Click()
{
    // setPlainText further down resets the modified mark. The old state is put back there, so that
    // only filtering the view does not make the message look edited.
    const bool modified = MsgBox->document()->isModified();
    QByteArrayList lines = SplitTextLines(MA(MsgBox->toPlainText()));
    QuotedPrintableDecodeLines(lines);
    QByteArray text = lines.join("\r\n");
    // A closing tag that is missing is added before the text is written and converted. The two
    // tests do not overlap, since "<X-HTML>" does not contain "<HTML>".
    if (PosNoCase("<HTML>", text) > 0 && PosNoCase("</HTML>", text) == 0)
        text += "</HTML>";
    if (PosNoCase("<X-HTML>", text) > 0 && PosNoCase("</X-HTML>", text) == 0)
        text += "</X-HTML>";
    const QByteArray folder = ExpandAndCreateFolder(FileTempFolder().isEmpty() ? UserRootPath + "FileTemp/" : FileTempFolder());
    // The page is named after the message without its last extension: "a.b.msg" gives "a.b.htm". A
    // window without a file name uses "Untitled".
    QByteArray base = ExtractNamePart(model_.FileName.isEmpty() ? QByteArrayLiteral("Untitled") : model_.FileName);
    if (base.contains('.'))
        base = base.left(base.lastIndexOf('.'));
    const QByteArray html = MakeUniqueFileName(folder + base + ".htm", text);
    if (WriteStringToFile(html, text, false))
        TempFiles.append(MU(html));
    int start = 0, length = 0;
    QByteArray plain;
    HtmlToText(text, start, length, plain);
    // The region is counted from 1.
    QByteArray converted = text.left(start - 1) + plain + text.mid(start - 1 + length);
    while (converted.startsWith("\r\n"))
        converted.remove(0, 2);
    converted += "\r\n[Attachment: " + html + "]";
    MsgBox->setPlainText(MU(converted).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    MsgBox->document()->setModified(modified);
    MsgBox->moveCursor(QTextCursor::Start);
}

bool TMessageForm::DropMimeData(const QMimeData* data, bool onText)
{
    if (!data || !model_.IsEditable() || MsgBox->isReadOnly())
        return false;
    bool ok = true;
    // Files come before text, because a drop from a file manager often carries the paths as text
    // too, which would otherwise be inserted.
    if (const QStringList locals = DroppedLocalFiles(data); !locals.isEmpty()) {
        for (const QString& local : locals) {
            const QByteArray path = MA(local);
            QByteArray data;
            if (!QFileInfo::exists(local) && StoredFileExists(path)) {
                // A message of the index kept enciphered: its twin is read.
                if (!ReadFileToBytes(path, data) || data.isEmpty())
                    continue;
            } else {
                // Folders and empty files are passed over without a message; the remaining files
                // are still handled.
                if (!QFileInfo(local).isFile() || QFileInfo(local).size() == 0)
                    continue;
                ReadDesktopFile(local, data);
            }
            // On the edit box a file of a text type is inserted; on the attachment list the same
            // file becomes an attachment.
            if (onText && IsTextInsertFile(path)) {
                InsertTextInto(MsgBox, data.replace('\0', QByteArray()));
            } else if (!data.isEmpty()) {
                model_.Mail->Attachments.AddAttachment(DesktopFileName(local), data);
                AttachmentsEdited();
            } else {
                // Data left empty by a failed read ends up here. The loop goes on, so one bad file
                // does not stop the others, but the result is false.
                ok = false;
                AskHook()("Error attaching file: " + path, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
            }
        }
        return ok;
    }
    if (onText && data->hasText()) {
        InsertTextInto(MsgBox, MA(data->text()));
        return true;
    }
    return false;
}

// --- Edit commands -------------------------------------------------------------------------------
// They act on the box that has the focus in this window, also when the main window's buttons call
// them while the main window is active.

void TMessageForm::Undo1Click()
{
    // The window's own focusWidget remembers its last focused box while another window is active.
    // QApplication::focusWidget would give the box or button of the active window instead, and the
    // main window's Undo would miss its target.
    if (auto* line = qobject_cast<QLineEdit*>(focusWidget()))
        line->undo();
    else
        MsgBox->undo();
}

void TMessageForm::Cut1Click()
{
    if (auto* line = qobject_cast<QLineEdit*>(focusWidget()))
        line->cut();
    else
        MsgBox->cut();
}

void TMessageForm::Copy1Click()
{
    if (focusWidget() == AttachmentView)
        CopyAttachments();
    else if (auto* line = qobject_cast<QLineEdit*>(focusWidget()))
        line->copy();
    else
        MsgBox->copy();
}

void TMessageForm::Paste1Click()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasUrls() && !data->hasText()) {
        DropMimeData(data, false);
        return;
    }
    const QByteArray text = MA(QApplication::clipboard()->text()).trimmed();
    if (auto* line = qobject_cast<QLineEdit*>(focusWidget())) {
        if (line == ToBox || line == ccbox || line == BccBox) {
            QByteArray subject;
            // The address boxes take only what PastedAddresses recognises; if it finds none,
            // nothing is inserted. A subject is asked for in the To box alone.
            const QByteArray addresses = PastedAddresses(text, line == ToBox ? &subject : nullptr);
            if (!addresses.isEmpty())
                InsertAddresses(addresses, line);
            // A subject already typed is kept. As setText does not count as typing, the change is
            // marked by hand.
            if (!subject.isEmpty() && SubjectBox->text().isEmpty()) {
                SubjectBox->setText(MU(subject));
                HeaderChanged = true;
            }
            return;
        }
        InsertTextInto(line, text);
        return;
    }
    InsertTextInto(MsgBox, text);
}

// --- Other commands ------------------------------------------------------------------------------

void TMessageForm::DeferredAnswerClick(int answer)
{
    if (model_.IsUntitled())
        return;
    // A stub gone from the disk (deleted from the index meanwhile) keeps the window as it is.
    if (AnswerDeferredMessages({model_.FileName}, TDeferredAnswer(answer)) == 0) {
        UpdateCommandStates();
        return;
    }
    NotifyFileChanged(model_.FileName);
    if (HeaderPanelShown) {
        SubjectBox->setText(MU(DeferredAnswerSubject(TDeferredAnswer(answer))));
        // The subject shown belongs to an answer already given to the stored message, so it is not
        // an edit waiting to be saved.
        HeaderChanged = false;
    }
    UpdateCommandStates();
}

bool TMessageForm::SaveCopyAs(const QByteArray& target)
{
    if (target.isEmpty())
        return false;
    // PosNoCase counts from 1, so 1 means that the target begins with the user folder. With
    // "/home/u/mail/" as that folder, "/home/u/mail/in/x.msg" is refused and "/home/u/x.msg" is
    // not.
    if (!UserRootPath.isEmpty() && PosNoCase(UserRootPath, target) == 1) {
        AskHook()(QByteArrayLiteral("A copy of a message cannot be saved into an Brevant folder.Please select a different folder."),
                  MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    bool written = false;
    if (model_.PlainTextFile) {
        written = WriteStringToFile(target, EditTextOf(MsgBox), false);
    } else {
        // The copy is built in a mail of its own, so the window's message keeps its file name and
        // contents.
        std::unique_ptr<TMail> copy = std::make_unique<TMail>();
        const QByteArray text = EditTextOf(MsgBox);
        // With the panel shown the edit box holds the body only, and the header comes from the
        // panel, or from the loaded mail if it cannot be edited. With the panel hidden the box
        // holds header and body together.
        if (HeaderPanelShown) {
            UpdateHeaderLines();
            copy->Header = model_.IsEditable() ? model_.HeaderLines : model_.Mail->Header;
            copy->Body = SplitTextLines(text);
        } else {
            copy->SetFullText(SplitTextLines(text));
        }
        // The edit box does not hold the attachments in either mode, so they are carried over
        // separately.
        copy->Attachments.AssignFrom(model_.Mail->Attachments);
        written = copy->SaveAs(target);
    }
    if (written)
        WriteUserSetting("Folders", "Message SaveAs Directory", target.left(target.lastIndexOf('/') + 1));
    else
        AskHook()("Cannot write " + target, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
    return written;
}

void TMessageForm::SaveCopyAsClick()
{
    const QByteArray folder = ReadUserSetting("Folders", "Message SaveAs Directory", QByteArray());
    const QStringList chosen = ChooseFilesHook()(
        true, QStringLiteral("Save Copy As"), MU(folder), QFileInfo(MU(model_.FileName)).fileName(),
        QStringLiteral("Text File (*.txt);;Message file (*.msg);;Outlook message (*.eml)"));
    if (chosen.isEmpty())
        return;
    QByteArray target;
    if (!TryUnicodeToAnsi(chosen.first(), target)) {
        // Its spelling in the code page would be another file.
        AskHook()("Cannot write " + target + ": the name has characters outside the code page", MainAsk::Error,
                  MainAsk::OK, MainAsk::ResultOK);
        return;
    }
    // A name typed without an extension gets ".txt", even if another filter was chosen in the
    // dialog.
    if (ExtractFileExtNoDot(target).isEmpty())
        target += ".txt";
    SaveCopyAs(target);
}

void TMessageForm::ToggleHeaderPanel()
{
    if (model_.PlainTextFile)
        return;
    if (HeaderPanelShown) {
        // Asked before anything is moved, because replacing the text resets the document's mark.
        const bool modified = IsModified();
        if (!model_.IsEditable()) {
            // The flag is set before the load, so that the file is shown in the new mode. A
            // message that cannot be edited has no edits to lose, so it is simply read again.
            HeaderPanelShown = false;
            LoadFile(model_.FileName, model_.OpenFlags);
        } else {
            // An editable message may hold unsaved edits, so it is not reloaded. Panel and body
            // are gathered into the mail first, and the box is then filled with the full text.
            UpdateHeaderLines();
            model_.Mail->Header = model_.HeaderLines;
            model_.Mail->Body = SplitTextLines(EditTextOf(MsgBox));
            HeaderPanelShown = false;
            HeaderPanel->hide();
            AttachmentView->hide();
            MsgBox->setPlainText(MU(model_.Mail->GetFullText().join('\n')));
            // The mark of the document now stands for all earlier changes, those in the header
            // boxes included.
            MsgBox->document()->setModified(modified);
        }
    } else {
        const bool modified = IsModified();
        HeaderPanelShown = true;
        if (!model_.IsEditable()) {
            LoadFile(model_.FileName, model_.OpenFlags);
        } else {
            QByteArrayList header, body;
            // The way back: the text in the box is split again, so header lines edited by hand
            // appear in the panel boxes.
            SplitHeaderAndBody(SplitTextLines(EditTextOf(MsgBox)), &header, &body);
            model_.Mail->Header = header;
            model_.Mail->Body = body;
            ShowHeaders();
            ShowAttachments();
            MsgBox->setPlainText(MU(model_.Mail->Body.join('\n')));
            MsgBox->document()->setModified(modified);
        }
    }
    UpdateCommandStates();
}

void TMessageForm::UnlockReadOnly()
{
    MsgBox->setReadOnly(false);
    // The read-only state is held in the edit box, the open flags and the mail, and all three must
    // change. The flags also go into the next LoadFile from ToggleHeaderPanel, which would lock
    // the window again if they kept ReadOnly.
    model_.OpenFlags = (model_.OpenFlags & ~MessageOpen::ReadOnly) | MessageOpen::Editable;
    if (model_.Mail)
        model_.Mail->ReadOnly = false;
    // The panel is laid out anew for the state the model has now.
    if (HeaderPanelShown)
        LayoutHeaderPanel();
    UpdateCommandStates();
}

void TMessageForm::DeleteSelectionClick()
{
    if (AttachmentView->hasFocus()) {
        if (model_.IsEditable())
            RemoveSelectedAttachments();
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        if (line->hasSelectedText() && !line->isReadOnly()) {
            line->del();
            HeaderChanged = true;
        }
        return;
    }
    // textCursor returns a copy, but a cursor works on the document itself, so the text is really
    // removed.
    if (!MsgBox->isReadOnly() && MsgBox->textCursor().hasSelection())
        MsgBox->textCursor().removeSelectedText();
    UpdateCommandStates();
}

void TMessageForm::ExportClick()
{
    // An untitled window has no file to copy, so its whole text is selected and goes out like a
    // selection. If that is empty too, the test for an empty source ends the export.
    if (model_.IsUntitled())
        MsgBox->selectAll();
    const QTextCursor cursor = MsgBox->textCursor();
    QByteArray source = model_.FileName;
    bool temporary = false;
    if (cursor.hasSelection()) {
        // The selected text goes out through a file of its own, removed afterwards.
        QString text = cursor.selectedText();
        // selectedText separates paragraphs with the Unicode paragraph separator instead of a line
        // feed; written as it is, the file would have no line breaks.
        text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
        source = UserRootPath + "~export.tmp";
        if (!WriteStringToFile(source, MA(text), false))
            return;
        temporary = true;
    }
    if (source.isEmpty())
        return;
    // The proposed name comes from the message even when the data comes from the temporary file.
    ExportMessageFile(source, model_.FileName.isEmpty() ? source : model_.FileName);
    if (temporary)
        DeleteStoredFile(source, false);
}

bool TMessageForm::ExportMessageFile(const QByteArray& source, const QByteArray& nameFrom)
{
    const QByteArray folder = ReadUserSetting("Folders", "Export Folder", GetDocumentsFolder());
    QByteArray extension = ReadUserSetting("Folders", "Export Message Extension", QByteArrayLiteral(".txt"));
    // The setting may be stored with or without its dot: "msg" becomes ".msg".
    if (!extension.isEmpty() && !extension.startsWith('.'))
        extension.prepend('.');
    const QStringList chosen =
        ChooseFilesHook()(true, QStringLiteral("Export"), MU(folder),
                          MU(RemoveShortExtension(ExtractNamePart(nameFrom)) + extension),
                          QStringLiteral("Text file (*.txt);;Message file (*.msg);;Email file (*.eml);;All files (*)"));
    if (chosen.isEmpty())
        return false;
    QByteArray target;
    if (!TryUnicodeToAnsi(chosen.first(), target)) {
        // Its spelling in the code page would be another file.
        AskHook()("The export failed: the name " + target + " has characters outside the code page", MainAsk::Error,
                  MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    // Folder and extension are kept as soon as the choice is made, so they hold for the next
    // export even if the copy fails.
    const QByteArray chosenExtension = ExtractFileExtNoDot(ExtractNamePart(target));
    WriteUserSetting("Folders", "Export Folder", ExtractPathPart(target));
    WriteUserSetting("Folders", "Export Message Extension",
                     chosenExtension.isEmpty() ? QByteArray() : '.' + chosenExtension);
    if (CopyStoredFile(source, target, false))
        return true;
    AskHook()("The export failed: " + LastFileError(), MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
    return false;
}

void TMessageForm::PasteSettingsClick()
{
    const QString clip = QApplication::clipboard()->text().trimmed();
    if (clip.isEmpty() || !MsgBox->hasFocus() || MsgBox->isReadOnly())
        return;
    QByteArray text = MA(clip);
    text.replace("\r\n", "\n");
    QByteArrayList lines = text.split('\n');
    QuotedPrintableEncodeLines(lines, 68);
    // Blank lines at the end are dropped before the digest is taken, since they would change it.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // The digest covers the encoded lines alone, without the two marker lines, so it must be taken
    // after the encoding. Its first 8 characters go into the closing line.
    const QByteArray check = SettingsBlockDigest(lines).left(8);
    InsertTextInto(MsgBox, "-----Settings (QP-encoded)-----\n" + lines.join('\n') + "\n-----End (Check=" + check +
                               ")-----\n");
}

void TMessageForm::SpellCheckClick()
{
    if (!SpellChecker().Ready())
        return;
    // The menu may have taken the focus, so the edit box gets it back before the dialog works on
    // its text.
    MsgBox->setFocus();
    RunSpellCheck(MsgBox, this);
    UpdateCommandStates();
}

void TMessageForm::ThesaurusClick()
{
    if (!SpellChecker().ThesaurusAvailable())
        return;
    MsgBox->setFocus();
    RunThesaurus(MsgBox, this);
    UpdateCommandStates();
}

void TMessageForm::FindText(const QString& text, bool matchCase)
{
    LastFindText = text;
    LastFindMatchCase = matchCase;
    const QTextDocument::FindFlags flags = matchCase ? QTextDocument::FindCaseSensitively : QTextDocument::FindFlags();
    // The search runs from the caret to the end. When nothing more is found the caret goes to the
    // start, so that the next Find Next begins again at the top.
    if (!MsgBox->find(text, flags))
        MsgBox->moveCursor(QTextCursor::Start);
}

bool TMessageForm::HandleShortCut(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    // Other modifiers are masked out. The Enter key of the number pad carries a keypad modifier
    // and would otherwise not count as a plain key.
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // This answer is final: if the letter has no text block, false lets the edit box handle the
    // key itself.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && focus == MsgBox && key >= Qt::Key_A && key <= Qt::Key_Z)
        return InsertTextBlock(char('A' + (key - Qt::Key_A)));
    if (modifiers & Qt::AltModifier) {
        const bool next = key == Qt::Key_Down || key == Qt::Key_PageDown;
        const bool previous = key == Qt::Key_Up || key == Qt::Key_PageUp;
        if ((next || previous) && !model_.IsUntitled()) {
            if (TIndexForm* index = IndexWindow()) {
                const QByteArray file =
                    next ? index->SelectNextMessage(model_.FileName) : index->SelectPreviousMessage(model_.FileName);
                // The next message replaces this one in the same window, so the close question
                // comes first. The index has already moved its selection by then, even if the
                // operator decides to stay.
                if (!file.isEmpty() && CanClose(false))
                    LoadFile(file, MessageOpen::FromMessage);
            }
            // The key counts as used even when there is no index or no further message, so it does
            // not reach the edit box as a caret movement.
            return true;
        }
        if (key == Qt::Key_Home) {
            if (TIndexForm* index = IndexWindow()) {
                index->showNormal();
                index->raise();
                index->activateWindow();
            }
            return true;
        }
    }
    // Enter walks through the header: from To to the Via box if it is visible, otherwise to
    // Subject, from the other boxes to Subject, and from there to the text. In the edit box none
    // of these cases applies, and Enter stays a line break.
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (focus == ToBox) {
            (ViaBox->isVisibleTo(this) ? static_cast<QWidget*>(ViaBox) : SubjectBox)->setFocus();
            return true;
        }
        if (focus == ViaBox || focus == ccbox || focus == BccBox || focus == GateBox || focus == FromBox) {
            SubjectBox->setFocus();
            return true;
        }
        if (focus == SubjectBox) {
            MsgBox->setFocus();
            return true;
        }
        if (focus == AttachmentView && !SelectedAttachments().isEmpty()) {
            OpenSelectedAttachments();
            return true;
        }
    }
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) {
        // Escape closes an open list window first; only when there is none does this window close.
        if (!CloseFirstOpenListWindow())
            close();
        return true;
    }
    if (mods == Qt::NoModifier && (key == Qt::Key_F6 || key == Qt::Key_F8)) {
        TriggerMainCommand(key == Qt::Key_F6 ? "TerminalButton" : "Propagation1");
        return true;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_Delete && focus == AttachmentView) {
        RemoveSelectedAttachments();
        return true;
    }
    if (mods == Qt::ControlModifier && focus == AttachmentView) {
        if (key == Qt::Key_A) {
            AttachmentView->selectAll();
            return true;
        }
        if (key == Qt::Key_C) {
            CopyAttachments();
            return true;
        }
    }
    if (mods == Qt::ControlModifier && key == Qt::Key_N) {
        NewMessageWindow();
        return true;
    }
    return false;
}

QMenu* TMessageForm::HeaderBoxMenu(QLineEdit* box)
{
    // The visibility of the "Switch To and Cc" entry is read below, so it must be set for the
    // present focus first. The caller owns the menu that comes back.
    UpdateCommandStates();
    QMenu* menu = box->createStandardContextMenu();
    // Paste goes through the window's own, which takes address lists and mailto links apart.
    for (QAction* action : menu->actions()) {
        // disconnect is true only if there was such a connection, which finds the Paste entry
        // without looking at its translated caption. Both forms are tried, as Qt may have
        // connected it by function pointer or by name.
        if (QObject::disconnect(action, &QAction::triggered, box, &QLineEdit::paste) ||
            QObject::disconnect(action, SIGNAL(triggered()), box, SLOT(paste())))
            connect(action, &QAction::triggered, this, [this] { Paste1Click(); });
    }
    if (SwitchToCcAction->isVisible()) {
        menu->addSeparator();
        // The action still belongs to the window, so deleting this menu does not delete it.
        menu->addAction(SwitchToCcAction);
    }
    return menu;
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool onText = watched == MsgBox->viewport();
    const bool onList = watched == AttachmentView->viewport();
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (HandleShortCut(key->key(), key->modifiers()))
            return true;
        break;
    }
    case QEvent::FocusIn:
        UpdateCommandStates();
        // Moving into the text is the moment the addresses are checked, except while the window
        // fills its own header boxes.
        if (watched == MsgBox && !fillingHeaders_)
            CheckAddresses();
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (onText || onList) {
            auto* drag = static_cast<QDropEvent*>(event);
            const QMimeData* data = drag->mimeData();
            const bool editable = model_.IsEditable() && !MsgBox->isReadOnly();
            const bool accepted = editable && (!DroppedLocalFiles(data).isEmpty() || (onText && data->hasText()));
            if (accepted) {
                // Copy is set whatever the source proposes, so a file manager does not remove a
                // file that was dropped as a move.
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // True also for a refused drag, or the edit box would go on to treat it in its own
            // way.
            return true;
        }
        break;
    case QEvent::Drop:
        if (onText || onList) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DropMimeData(drop->mimeData(), onText)) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
        break;
    case QEvent::ContextMenu:
        if (auto* box = qobject_cast<QLineEdit*>(watched)) {
            // The focus must be on the clicked box before the menu is built: both the command
            // states and Paste1Click go by the focused box.
            box->setFocus(Qt::MouseFocusReason);
            std::unique_ptr<QMenu> menu(HeaderBoxMenu(box));
            // exec returns only after the choice is made, so the menu can be deleted at the end of
            // this block.
            menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        if (onText) {
            // The text's menu holds the Edit menu's entries.
            UpdateCommandStates();
            Edit1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        if (onList && !SelectedAttachments().isEmpty()) {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            AttachmentPopupMenu->popup(menuEvent->globalPos() + QPoint(10, 16));
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        if (onList)
            dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    case QEvent::MouseMove:
        if (onList) {
            auto* move = static_cast<QMouseEvent*>(event);
            // A drag starts after 6 pixels to the side: from x 20 it begins at 26 but not at 25.
            // Moving straight up or down does not start one.
            if ((move->buttons() & Qt::LeftButton) && std::abs(move->position().toPoint().x() - dragStart_.x()) >= 6 &&
                !SelectedAttachments().isEmpty()) {
                if (QMimeData* data = AttachmentMimeData()) {
                    auto* drag = new QDrag(this);
                    drag->setMimeData(data);
                    // The result of the drag is not used, so the attachments stay in the message
                    // even if the target takes them as a move. The drag object owns the data
                    // handed to it.
                    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
                    return true;
                }
            }
        }
        break;
    default:
        break;
    }
    return TForm2::eventFilter(watched, event);
}

// --- Station commands ----------------------------------------------------------------------------

bool TMessageForm::SaveClick()
{
    // Moving the focus to the text brings on the FocusIn case of eventFilter, which checks the
    // addresses before the message is written.
    MsgBox->setFocus();
    if (SaveMessage())
        return true;
    AskHook()("Cannot save " + model_.FileName, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
    return false;
}

bool TMessageForm::PostClick()
{
    return PostMessageWindow(*this, false);
}

void TMessageForm::ReplyClick()
{
    if (!model_.IsUntitled())
        ReplyToMessage(model_.FileName);
}

void TMessageForm::ForwardClick()
{
    if (model_.IsUntitled())
        return;
    // File name and panel state are read while the window is still open. After close() the window
    // may be on its way out, so the forward works with these two copies only.
    const QByteArray file = model_.FileName;
    const bool keepHeaders = !HeaderPanelShown;
    if (CanClose(false)) {
        // CanClose has just asked about changes; this keeps close() from asking a second time.
        DontAskSave = true;
        close();
        ForwardMessages(file, keepHeaders);
    }
}

bool TMessageForm::DeleteClick()
{
    return DeleteMessageWindow(*this);
}

void TMessageForm::PrintClick()
{
    if (model_.IsUntitled())
        return;
    // Printing reads the stored file, so unsaved changes are written first or they would be
    // missing on paper.
    if (IsModified() && model_.IsEditable())
        SaveMessage();
    PrintMessageFiles(this, {model_.FileName});
}

}  // namespace MessageUnit

/*
 * Edits one text file in a window shared through the EditForm pointer. ShowEditFile makes or
 * re-parents the window and calls ShowFile; the Open, Save and Save As entries work on the same
 * state: FileName, encrypted_ and unread_, which must change together when another file is taken.
 * The document's modified mark drives the rest: CanReplaceText asks only when it is set, a
 * successful save clears it, and the event filter uses it to decide whether the window must
 * outlive its owner. Text is Unicode in the memo and code page bytes in files and names.
 */
#include "EditForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

// Null while no editor exists. ShowEditFile sets it and the destructor clears it.
TEditForm* EditForm = nullptr;

namespace {

// The key for both restoring and saving the placement; the two calls must use the same one.
constexpr char kEditFormPlacement[] = "Edit Form";

QString EdText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

TEditForm::TEditForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("EditForm"));
    setWindowTitle(QStringLiteral("Log File"));
    LogMemo = new QPlainTextEdit(this);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    setCentralWidget(LogMemo);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newAction = file->addAction(QStringLiteral("&New"));
    connect(file->addAction(QStringLiteral("&Open")), &QAction::triggered, this, [this] { Open1Click(); });
    connect(file->addAction(QStringLiteral("&Save")), &QAction::triggered, this, [this] { Save1Click(); });
    connect(file->addAction(QStringLiteral("Save &As...")), &QAction::triggered, this, [this] { SaveAs1Click(); });
    QAction* print = file->addAction(QStringLiteral("&Print"));
    QAction* printSetup = file->addAction(QStringLiteral("Prin&t Setup..."));
    file->addSeparator();
    connect(file->addAction(QStringLiteral("E&xit")), &QAction::triggered, this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    connect(edit->addAction(QStringLiteral("Cu&t")), &QAction::triggered, LogMemo, &QPlainTextEdit::cut);
    connect(edit->addAction(QStringLiteral("&Copy")), &QAction::triggered, LogMemo, &QPlainTextEdit::copy);
    connect(edit->addAction(QStringLiteral("&Paste")), &QAction::triggered, LogMemo, &QPlainTextEdit::paste);
    QAction* find = edit->addAction(QStringLiteral("&Find..."));
    QAction* replace = edit->addAction(QStringLiteral("R&eplace..."));
    for (QAction* idle : {newAction, print, printSetup, find, replace}) {
        idle->setEnabled(false);
        idle->setToolTip(QStringLiteral("Not available in this editor."));
    }

    Ask = [this](const QByteArray& text, int type, int buttons) { return ShowMessageDialog(this, text, type, buttons); };
    // chosen goes in as the suggested name and is changed only when the function returns true, so
    // callers may cancel without losing their value. For saving, Qt's dialog itself asks before an
    // existing file is taken.
    ChooseFile = [this](QByteArray& chosen, bool save) {
        const QString filter = QStringLiteral("Text files (*.txt);;All files (*)");
        const QString name = save ? QFileDialog::getSaveFileName(this, QString(), EdText(chosen), filter)
                                  : QFileDialog::getOpenFileName(this, QString(), EdText(chosen), filter);
        if (name.isEmpty())
            return false;
        // A name the code page lacks letters for would be read or written with "?" in their place.
        QByteArray ansi;
        if (!TryUnicodeToAnsi(name, ansi)) {
            Ask(ansi + ": the name has characters outside the code page", mtError, mbOK);
            return false;
        }
        chosen = ansi;
        return true;
    };
    RestoreWindowPlacement(this, kEditFormPlacement, 0, 0, 0);
    WatchOwner();
}

// Moves the event filter to the top-level window of the present parent. It must run after each
// change of parent, or the editor would go on watching the former owner. With no parent nothing is
// watched.
void TEditForm::WatchOwner()
{
    if (owner_)
        owner_->removeEventFilter(this);
    owner_ = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner_)
        owner_->installEventFilter(this);
}

// A spontaneous hide comes from the window system, for example on minimizing, and does not mean
// that the owner is finished. An unedited text has nothing to lose, so the editor then stays with
// its owner. An owner without a parent leaves no window to move to.
bool TEditForm::eventFilter(QObject* watched, QEvent* event)
{
    // The owner is put away (closed, or its dialog ended) and would take this window and its edited
    // text along unasked: the editor moves to the owner's own owner and stays open.
    if (watched == owner_ && event->type() == QEvent::Hide && !event->spontaneous() && isVisible() &&
        LogMemo->document()->isModified()) {
        if (QWidget* next = owner_->parentWidget() ? owner_->parentWidget()->window() : nullptr)
            MoveToOwner(next);
    }
    return TForm2::eventFilter(watched, event);
}

// setParent hides the window and can disturb its position, so visibility and geometry are read
// before it and restored after it. The window flags are passed along because without them the
// editor would become a child area inside the new owner.
void TEditForm::MoveToOwner(QWidget* window)
{
    const bool shown = isVisible();
    const QRect place = geometry();
    setParent(window, windowFlags());
    setGeometry(place);
    if (shown)
        show();
    WatchOwner();
}

TEditForm::~TEditForm()
{
    // Done here and not in closeEvent, because an owner that is destroyed deletes the editor too,
    // without closing it first.
    if (EditForm == this)
        EditForm = nullptr;
}

void TEditForm::ShowFile(const QByteArray& path, const QByteArray& caption, bool atTop)
{
    // When the operator cancels or the save fails, the old text stays and its window is brought to
    // the front, and the requested file is not shown.
    if (!CanReplaceText()) {
        show();
        raise();
        return;
    }
    LogMemo->clear();
    setWindowTitle(caption.isEmpty() ? QFileInfo(EdText(path)).completeBaseName() : EdText(caption));
    FileName = path;
    // The lookup works on a copy, so FileName keeps the path as the caller gave it.
    QByteArray stored = path;
    encrypted_ = ResolveEncryptedFileName(stored);
    unread_ = false;
    QByteArrayList lines;
    const bool read = ReadFileToStrings(path, &lines);
    // A file that does not exist is no error: the memo stays empty and Save creates the file under
    // this name.
    if (!read && StoredFileExists(path)) {
        // A file there that could not be read (in use, not deciphered) is not saved over unasked.
        unread_ = true;
        Ask("\"" + path + "\" could not be read (in use, or not deciphered); Save asks for a file name", mtError,
            mbOK);
    }
    if (read) {
        const QFontMetrics metrics(LogMemo->font());
        int widest = 0;
        for (const QByteArray& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(EdText(line)));
        const int frame = width() - LogMemo->viewport()->width();
        // Widens the window to its longest line, up to the width of the screen, and centres it.
        // With a window of 600, a viewport of 580 and a longest line of 900, the frame is 20 and
        // the wanted width 900 + 10 + 20 = 930; on a screen area 1920 wide starting at 0 the left
        // edge becomes (1920 - 930) / 2 = 495.
        int wanted = std::max(width(), widest + 10 + frame);
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            wanted = std::min(wanted, area.width());
            resize(wanted, height());
            move(area.left() + (area.width() - wanted) / 2, y());
        }
        LogMemo->setPlainText(EdText(lines.join('\n')));
        LogMemo->document()->setModified(false);
        if (!atTop) {
            LogMemo->moveCursor(QTextCursor::End);
            LogMemo->ensureCursorVisible();
        }
    }
    show();
    raise();
}

bool TEditForm::Save1Click()
{
    // Also catches a path that ends in a separator and so names no file. SaveAs1Click calls back
    // here once it has a name and has cleared unread_, so the two do not loop. It returns nothing,
    // so the modified mark tells whether the edited text was written.
    if (QFileInfo(EdText(FileName)).fileName().isEmpty() || unread_) {
        SaveAs1Click();
        return !LogMemo->document()->isModified();
    }
    QByteArray text;
    // Converted before the file is touched: one character outside the code page stops the save and
    // leaves the stored file as it was.
    if (!TryUnicodeToAnsi(LogMemo->toPlainText(), text)) {
        Ask("\"" + FileName + "\" was not written: the text holds characters that the file cannot store",
            mtError, mbOK);
        return false;
    }
    // Every line of the memo (an empty last one too) ends with CR LF, as the file's lines did.
    text.replace('\n', QByteArrayLiteral("\r\n"));
    // "a" and "b" on two lines become "a\r\nb\r\n", while an empty memo gives an empty file and
    // not a single line end.
    if (!text.isEmpty())
        text += "\r\n";
    if (!WriteStringToFile(FileName, text, encrypted_)) {
        Ask("\"" + FileName + "\" could not be written: " + LastFileError(), mtError, mbOK);
        return false;
    }
    LogMemo->document()->setModified(false);
    return true;
}

void TEditForm::SaveAs1Click()
{
    QByteArray chosen = FileName;
    if (!ChooseFile(chosen, true))
        return;
    FileName = chosen;
    QByteArray stored = chosen;
    // The new name decides afresh about encryption; the setting of the former file must not carry
    // over.
    encrypted_ = ResolveEncryptedFileName(stored);
    // The operator has now named the target, so the protection of an unread file ends. Without
    // this, Save1Click would ask for a name again.
    unread_ = false;
    Save1Click();
}

void TEditForm::Open1Click()
{
    if (!CanReplaceText())
        return;
    QByteArray chosen = FileName;
    if (!ChooseFile(chosen, false))
        return;
    QByteArray text;
    // Read into a local first: if it fails, the shown text, its name and its flags all still
    // belong together.
    if (!TryReadFileToString(chosen, text)) {
        Ask("\"" + chosen + "\" could not be read (in use, or not deciphered)", mtError, mbOK);
        return;
    }
    FileName = chosen;
    QByteArray stored = chosen;
    encrypted_ = ResolveEncryptedFileName(stored);
    unread_ = false;
    // The memo separates lines with a single line feed; Save1Click puts the CR LF pairs back.
    LogMemo->setPlainText(EdText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    LogMemo->document()->setModified(false);
}

// True means that the caller may drop the text. After No the modified mark is still set, so the
// caller has to replace the text or clear the mark itself.
bool TEditForm::CanReplaceText()
{
    if (!LogMemo->document()->isModified())
        return true;
    const int answer = Ask(QByteArrayLiteral("Save changes?"), mtConfirmation, mbYes | mbNo | mbCancel);
    if (answer == mrCancel)
        return false;
    if (answer == mrYes)
        return Save1Click();
    return true;
}

void TEditForm::closeEvent(QCloseEvent* event)
{
    if (!CanReplaceText()) {
        event->ignore();
        return;
    }
    // After No the mark is still set; clearing it keeps the discarded text from being asked about
    // again or moved to another owner.
    LogMemo->document()->setModified(false);
    SaveWindowPlacement(this, kEditFormPlacement);
    TForm2::closeEvent(event);
    if (event->isAccepted())
        deleteLater();
}

void TEditForm::keyPressEvent(QKeyEvent* event)
{
    // Uses close(), so Escape passes through closeEvent and its question like any other way of
    // closing.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TForm2::keyPressEvent(event);
}

TEditForm* ShowEditFile(QWidget* owner, const QByteArray& path, const QByteArray& caption, bool atTop)
{
    if (!EditForm) {
        EditForm = new TEditForm(owner);
    } else if (owner && owner->window()->isModal()) {
        // A modal caller blocks every window outside it: the open editor comes under it.
        bool inside = false;
        // Walks up the chain of parents. An editor already somewhere below the modal window is
        // left where it is; otherwise it is moved, with its text and position kept.
        for (const QWidget* w = EditForm->parentWidget(); w && !inside; w = w->parentWidget())
            inside = w == owner->window();
        if (!inside)
            EditForm->MoveToOwner(owner->window());
    }
    EditForm->ShowFile(path, caption, atTop);
    return EditForm;
}

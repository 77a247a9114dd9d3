/*
 * Fills image lists from named resources, scrolls and wraps edit boxes, moves combo items to and
 * from text, and brings a window forward. The routines keep no state between calls, except that
 * KeepLongWordsUnwrapped leaves a connection that lasts as long as its edit box and document. A
 * missing image is logged and its place filled with an empty icon.
 */
#include "WindowHelpers.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "ItemLists.h"
#include "TextUtils.h"

#include <QBitmap>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QString FindResource(const QString& folder, const QByteArray& name, std::initializer_list<const char*> extensions)
{
    for (const char* extension : extensions) {
        const QString path = folder + AnsiToUnicode(name) + QLatin1StringView(extension);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// The longest run without a blank that is still wrapped anywhere: about a millisecond of layout.
constexpr int LongestWrappedWord = 10000;

// Scans whole paragraphs from block to last inclusive. Each paragraph starts a new run, and the
// 10001st character without a blank ends the search. An invalid last lets the scan run to the end
// of the document.
bool HasLongWord(QTextBlock block, const QTextBlock& last)
{
    for (; block.isValid(); block = block.next()) {
        int run = 0;
        for (const QChar c : block.text()) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > LongestWrappedWord)
                return true;
        }
        if (block == last)
            break;
    }
    return false;
}

// Blank names are dropped and take no position: "a, ,b" gives two names, not three.
QByteArrayList SplitNames(const QByteArray& names)
{
    QByteArrayList result;
    for (const QByteArray& name : names.split(',')) {
        const QByteArray trimmed = TrimBlanks(name);
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

} // namespace

bool LoadIconsIntoImageList(TImageList& list, const QByteArray& names)
{
    list.images.clear();
    for (const QByteArray& name : SplitNames(names)) {
        const QString path = FindResource(QStringLiteral(":/icons/"), name, {".png", ".svg", ".ico"});
        if (path.isEmpty())
            WriteDebugLog(1, QByteArrayLiteral("Icon resource missing: ") + name);
        list.images.append(path.isEmpty() ? QIcon() : QIcon(path));
    }
    return true;
}

bool LoadBitmapsIntoImageList(TImageList& list, const QByteArray& names)
{
    list.images.clear();
    for (const QByteArray& name : SplitNames(names)) {
        const QString path = FindResource(QStringLiteral(":/bitmaps/"), name, {".bmp", ".png"});
        QImage image(path);
        if (path.isEmpty() || image.isNull()) {
            WriteDebugLog(1, QByteArrayLiteral("Bitmap resource missing: ") + name);
            list.images.append(QIcon());
            continue;
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb transparent = image.pixel(0, image.height() - 1);
        QPixmap pixmap = QPixmap::fromImage(image);
        // Masked before scaling, because smooth scaling blends edge pixels and they would no
        // longer equal the transparent colour exactly.
        pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent, Qt::MaskInColor)));
        list.images.append(QIcon(pixmap.scaled(list.width, list.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    return true;
}

void ScrollMemoToEnd(QPlainTextEdit* edit)
{
    if (!edit)
        return;
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
    // Switched on last, so a caller that had turned drawing off gets its repaint at the final
    // position.
    edit->setUpdatesEnabled(true);
}

void ScrollMemoToEnd(QTextEdit* edit)
{
    if (!edit)
        return;
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
    edit->setUpdatesEnabled(true);
}

void KeepLongWordsUnwrapped(QTextEdit* edit)
{
    if (!edit)
        return;
    QTextDocument* document = edit->document();
    const QTextOption::WrapMode own = edit->wordWrapMode();
    QObject::connect(document, &QTextDocument::contentsChange, edit, [edit, document, own](int from, int, int added) {
        QTextOption::WrapMode wanted = edit->wordWrapMode();
        // Only the changed paragraphs are scanned. characterCount includes the closing paragraph
        // mark, hence the 1: for the text "abc" it is 4, and a change at 0 that adds 3 counts as a
        // full replacement. A smaller edit without a long run leaves the current wrapping as it
        // is.
        if (HasLongWord(document->findBlock(from), document->findBlock(from + added)))
            wanted = QTextOption::WordWrap;
        else if (from == 0 && added >= document->characterCount() - 1)
            wanted = own;
        if (wanted != edit->wordWrapMode())
            edit->setWordWrapMode(wanted);
    });
}

void SetComboItemsFromText(QComboBox* combo, const QByteArray& text, char separator)
{
    if (!combo)
        return;
    combo->clear();
    QByteArray rest = text;
    const QByteArray delimiters(1, separator);
    while (!TrimBlanks(rest).isEmpty())
        combo->addItem(AnsiToUnicode(NextToken(rest, delimiters)));
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

// The current text goes first, so SetComboItemsFromText selects it again on reload: items a, b, c
// with b current give "b,a,c" for a comma.
QByteArray GetComboItemsText(QComboBox* combo, char separator)
{
    if (!combo)
        return QByteArray();
    QByteArray result = UnicodeToAnsi(combo->currentText());
    for (int i = 0; i < combo->count(); ++i) {
        const QByteArray item = UnicodeToAnsi(combo->itemText(i));
        if (!IsInList(item, result, separator)) {
            if (!result.isEmpty())
                result.append(separator);
            result.append(item);
        }
    }
    return result;
}

void RestoreAndRaiseWindow(QWidget* window)
{
    if (!window)
        return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

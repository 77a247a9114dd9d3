#pragma once
// Small window routines: image lists from the program's resources, edit boxes, combo boxes, and
// bringing a window to the front. Main thread only.

#include <QByteArray>
#include <QIcon>
#include <QList>

class QComboBox;
class QPlainTextEdit;
class QTextEdit;
class QWidget;

// A list of images of one size, drawn transparent.
struct TImageList {
    int width = 16;
    int height = 16;
    QList<QIcon> images;
};

// Clears the list, then adds one icon per comma-separated name, in order, from the resources
// ":/icons/<name>" (.png, .svg or .ico). A missing name adds an empty icon, so that the positions
// of the others stay, and is logged. Returns true.
bool LoadIconsIntoImageList(TImageList& list, const QByteArray& names);
// The same with bitmaps from ":/bitmaps/<name>" (.bmp or .png), each scaled to the list's size
// and masked by its own transparent colour (its bottom-left pixel).
bool LoadBitmapsIntoImageList(TImageList& list, const QByteArray& names);

// Caret after the last character, scrolled into view, drawing switched back on.
void ScrollMemoToEnd(QPlainTextEdit* edit);
void ScrollMemoToEnd(QTextEdit* edit);

// Qt wraps a run of characters without a blank in time that grows with the square of its length,
// so a long base64 line or inline picture in a shown text froze the window for minutes. While the
// box holds such a run it wraps at blanks only (the run scrolls sideways); a text replaced whole
// without one gets the box's own wrapping back.
void KeepLongWordsUnwrapped(QTextEdit* edit);

// Replaces the items by those of the text (NextToken with the separator until the rest is blank)
// and selects the first.
void SetComboItemsFromText(QComboBox* combo, const QByteArray& text, char separator);
// The current text followed by every item not already in it (IsInList), joined by the separator.
QByteArray GetComboItemsText(QComboBox* combo, char separator);

// Restores a minimised window, shows it, raises it and makes it active.
void RestoreAndRaiseWindow(QWidget* window);

/*
 * Shows a session on screen and passes the user's typing to the engine. The engine's panes hold
 * the real text; the two views only draw it, the echo view through hooks piece by piece, the
 * keyboard view by a full redraw after each edit. TSessionPanel joins them with the transfer
 * figures. The engine's calls to the panel may come from other threads and are therefore queued to
 * the window's thread. The engine must outlive these widgets, whose destructors take their hooks
 * out of it.
 */
#include "SessionPanel.h"

#include "Level10.h"
#include "RadioNoticeForm.h"

#include "Codepage.h"
#include "SessionEngine.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

QColor ScreenColour(quint32 colour)
{
    // This value stands for the default text colour and has to be caught before the bytes are
    // split. In other values red is the lowest byte, so 0x0000FF is pure red.
    if (colour == kColourWindowText)
        return QColor(Qt::black);
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

namespace {

QString ScreenText(const QByteArray& text)
{
    QByteArray lines = text;
    // Pairs first: replacing lone CRs before them would turn each CR LF into two line ends.
    lines.replace("\r\n", "\n");
    lines.replace('\r', '\n');
    return AnsiToUnicode(lines);
}

}  // namespace

// --- TEchoView ------------------------------------------------------------------------------------

TEchoView::TEchoView(TSessionEngine& engine, QWidget* parent) : QTextEdit(parent), engine_(engine)
{
    setObjectName(QStringLiteral("EchoBox"));
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    TEchoPane& pane = engine_.Echo();
    pane.OnAppend = [this](const QByteArray& piece, quint32 colour) { Append(piece, colour); };
    pane.OnDeleteLast = [this](int count) { DeleteLast(count); };
    pane.OnCutFront = [this](int count) { CutFront(count); };
    // The pane may hold text already, which no hook will report again.
    Reload();
}

TEchoView::~TEchoView()
{
    TEchoPane& pane = engine_.Echo();
    pane.OnAppend = nullptr;
    pane.OnDeleteLast = nullptr;
    pane.OnCutFront = nullptr;
}

// Rebuilds the view from the pane, one coloured run at a time.
void TEchoView::Reload()
{
    clear();
    const TEchoPane& pane = engine_.Echo();
    for (const TEchoRun& run : pane.Runs)
        Append(pane.Text.mid(run.Start, run.Length), run.Colour);
}

void TEchoView::Append(const QByteArray& piece, quint32 colour)
{
    QScrollBar* bar = verticalScrollBar();
    // Must be read before the insert, which raises the maximum. The view follows new text unless
    // the user has the focus in it and has scrolled up to read.
    const bool follow = !hasFocus() || bar->value() == bar->maximum();
    // A separate cursor, so the user's own cursor and selection are not used for the insert.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(ScreenColour(colour));
    cursor.insertText(ScreenText(piece), format);
    if (follow)
        bar->setValue(bar->maximum());
}

void TEchoView::DeleteLast(int count)
{
    // The pane deletes one character or one CR LF, which is one character on the screen; a peer's
    // run of backspaces must not rebuild the whole text for each.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    for (int i = count == 2 ? 1 : count; i > 0; --i)
        cursor.deletePreviousChar();
}

void TEchoView::CutFront(int /*count*/)
{
    // The pane's runs give the colours of what is left, so the view is drawn anew from them and
    // the count is not needed.
    Reload();
}

void TEchoView::focusInEvent(QFocusEvent* event)
{
    engine_.Echo().Focused = true;
    QTextEdit::focusInEvent(event);
}

void TEchoView::focusOutEvent(QFocusEvent* event)
{
    engine_.Echo().Focused = false;
    QTextEdit::focusOutEvent(event);
}

// --- TKeyboardView --------------------------------------------------------------------------------

TKeyboardView::TKeyboardView(TSessionEngine& engine, QWidget* parent) : QPlainTextEdit(parent), engine_(engine)
{
    setObjectName(QStringLiteral("KeyboardBox"));
    Refresh();
}

void TKeyboardView::Refresh()
{
    const TKeyboardPane& pane = engine_.Keyboard();
    clear();
    QTextCursor cursor(document());
    QTextCharFormat sent;
    sent.setForeground(ScreenColour(kColourWindowText));
    QTextCharFormat typed;
    typed.setForeground(ScreenColour(kColourTyped));
    // Kept within the text, so a mark beyond its end cannot split it wrongly: everything then
    // counts as sent.
    const int mark = qBound(0, pane.SentMark, int(pane.Text.size()));
    cursor.insertText(ScreenText(pane.Text.left(mark)), sent);
    cursor.insertText(ScreenText(pane.Text.mid(mark)), typed);
    // After the inserts the cursor stands at the end, which puts the caret there too.
    setTextCursor(cursor);
}

void TKeyboardView::TypeText(const QByteArray& text)
{
    for (const char c : text) {
        // Enter is passed on as CR alone, so "a\r\nb" goes to the engine as a, CR, b and not as
        // two line ends.
        if (c == '\n')
            continue;
        engine_.KeyboardBoxKeyPress(c);
    }
    Refresh();
}

// Edits are made in the pane and then redrawn, never left to the text box, which would otherwise
// show text the engine does not have. Text before SentMark has gone out and cannot be changed.
void TKeyboardView::keyPressEvent(QKeyEvent* event)
{
    TKeyboardPane& pane = engine_.Keyboard();
    if (event->key() == Qt::Key_Backspace) {
        if (pane.Text.size() > pane.SentMark) {
            // A CR LF goes as one, unless its CR is already sent: with "ab\r\n" and a mark of 3,
            // only the LF is dropped.
            const int drop = pane.Text.endsWith("\r\n") && pane.Text.size() - 2 >= pane.SentMark ? 2 : 1;
            pane.Text.chop(drop);
            pane.Caret = int(pane.Text.size());
            pane.TextChanged();
        }
        Refresh();
        return;
    }
    // Delete edits the box (its key text is DEL, which must not be typed and sent).
    if (event->key() == Qt::Key_Delete) {
        const int at = textCursor().position();
        // A line end is one character in the box but two bytes in the pane. In "ab\r\ncd" the
        // caret before "c" is at 3 in the box, and one line end before it makes 4 in the pane.
        const int paneAt = at + int(toPlainText().left(at).count(QLatin1Char('\n')));
        if (paneAt >= pane.SentMark && paneAt < pane.Text.size()) {
            pane.Text.remove(paneAt, pane.Text.mid(paneAt, 2) == "\r\n" ? 2 : 1);
            pane.TextChanged();
        }
        Refresh();
        QTextCursor cursor = textCursor();
        // Refresh moved the caret to the end, so it is put back. The character count includes the
        // closing paragraph mark, hence one less as the last valid position.
        cursor.setPosition(qMin(at, int(document()->characterCount()) - 1));
        setTextCursor(cursor);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        engine_.KeyboardBoxKeyPress('\r');
        Refresh();
        return;
    }
    const QByteArray text = UnicodeToAnsi(event->text());
    if (text.isEmpty()) {
        QPlainTextEdit::keyPressEvent(event);  // moves and selections
        return;
    }
    TypeText(text);
}

void TKeyboardView::insertFromMimeData(const QMimeData* source)
{
    // Both kinds of line end become CR, pairs first; a bare LF would be skipped by TypeText and
    // the lines would run together.
    if (source && source->hasText())
        TypeText(UnicodeToAnsi(source->text()).replace("\r\n", "\r").replace('\n', '\r'));
}

// --- TSessionPanel --------------------------------------------------------------------------------

TSessionPanel::TSessionPanel(TSessionEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    EchoBox = new TEchoView(engine_, splitter);
    KeyboardBox = new TKeyboardView(engine_, splitter);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    StatusPanel = new QWidget(this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    auto* status = new QHBoxLayout(StatusPanel);
    status->setContentsMargins(0, 0, 0, 0);
    auto makeGroup = [&](const char* title, QLabel*& label, QLabel*& statusLabel, QProgressBar*& bar) {
        auto* group = new QGroupBox(QLatin1StringView(title), StatusPanel);
        auto* groupLayout = new QVBoxLayout(group);
        label = new QLabel(QStringLiteral("0/0 bytes"), group);
        statusLabel = new QLabel(group);
        bar = new QProgressBar(group);
        // A maximum of 0 would make Qt show a moving busy bar instead of an empty one.
        bar->setMaximum(1);
        bar->setTextVisible(false);
        groupLayout->addWidget(bar);
        groupLayout->addWidget(label);
        groupLayout->addWidget(statusLabel);
        status->addWidget(group, 1);
        return group;
    };
    GroupBoxTx = makeGroup("Tx Data", TxLabel, TxStatus, TxProgressBar);
    GroupBoxRx = makeGroup("Rx Data", RxLabel, RxStatus, RxProgressBar);
    layout->addWidget(StatusPanel);

    engine_.OnDisplayQueued = [this] {
        // Queued on this object, so the work runs on its thread, and calls still waiting are
        // dropped when the panel is destroyed.
        QMetaObject::invokeMethod(this, &TSessionPanel::DrainDisplay, Qt::QueuedConnection);
    };
    // May come from a connection thread: widgets change on this thread only.
    engine_.OnLayoutChanged = [this] {
        QMetaObject::invokeMethod(this, &TSessionPanel::UpdateLayout, Qt::QueuedConnection);
    };
    FiguresTimer = new QTimer(this);
    FiguresTimer->setInterval(500);
    connect(FiguresTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            RefreshFigures();
    });
    FiguresTimer->start();
    // A complete notice from the peer opens its window (owned by this window's top level).
    engine_.OnShowNotice = [this](const TNoticeText& notice) {
        // Copied, because the queued call runs after this one has returned and the notice may be
        // gone by then.
        const QByteArrayList lines = notice.Lines;
        QMetaObject::invokeMethod(
            this,
            [this, lines] {
                // While a notice window is open further notices are added to it, so a peer sending
                // many cannot fill the screen with windows.
                if (NoticeForm && NoticeForm->isVisible()) {
                    NoticeForm->AddNotice(lines);
                    NoticeForm->raise();
                } else {
                    NoticeForm = ShowRadioNotice(window(), lines);
                }
            },
            Qt::QueuedConnection);
    };
    UpdateLayout();
}

TSessionPanel::~TSessionPanel()
{
    // A connection thread may be calling them: the engine waits for that call to end.
    engine_.ClearWindowHooks();
}

// Shows what the engine has queued, then updates the figures at once without waiting for the
// timer.
void TSessionPanel::DrainDisplay()
{
    engine_.DrainDisplayQueue();
    RefreshFigures();
}

void TSessionPanel::RefreshFigures()
{
    const TSessionEngine::TPanelFigures figures = engine_.PanelFigures();
    const TTransferProgress& p = figures.Progress;
    TxProgressBar->setMaximum(qMax(1, p.TxMaximum));
    // Held within the range because QProgressBar ignores a value outside it and would keep showing
    // the old one.
    TxProgressBar->setValue(qBound(0, p.TxPosition, qMax(1, p.TxMaximum)));
    RxProgressBar->setMaximum(qMax(1, p.RxMaximum));
    RxProgressBar->setValue(qBound(0, p.RxPosition, qMax(1, p.RxMaximum)));
    TxLabel->setText(AnsiToUnicode(p.TxLabel));
    RxLabel->setText(AnsiToUnicode(p.RxLabel));
    TxStatus->setText(AnsiToUnicode(p.TxStatus));
    RxStatus->setText(AnsiToUnicode(p.RxStatus));
}

// Reads the current state from the engine when it runs, so several queued calls in a row all end
// in the latest layout.
void TSessionPanel::UpdateLayout()
{
    const TSessionEngine::TPanelFigures figures = engine_.PanelFigures();
    KeyboardBox->setVisible(figures.KeyboardVisible);
    StatusPanel->setVisible(figures.StatusPanelVisible);
}

#pragma once
// The session engine's panes on screen: TEchoView mirrors the engine's echo pane (coloured runs
// appended, trailing characters deleted, the front cut), TKeyboardView shows the keyboard pane
// (sent text in the window colour, typed text in red) and hands every key to the engine's key
// handler, and TSessionPanel puts them together with the Tx/Rx status panel. Main thread only;
// the engine's display queue is drained here when it posts (also from other threads).

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

class QGroupBox;
class QLabel;
class QProgressBar;
class QTimer;
class TRadioNoticeForm;
class TSessionEngine;

// A Windows colour value (0x00BBGGRR, or the window-text colour) for the screen.
QColor ScreenColour(quint32 colour);

class TEchoView : public QTextEdit
{
    Q_OBJECT

public:
    TEchoView(TSessionEngine& engine, QWidget* parent);
    ~TEchoView() override;
    // The pane's whole text again (after a scrollback load).
    void Reload();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Append(const QByteArray& piece, quint32 colour);
    void DeleteLast(int count);
    void CutFront(int count);

    TSessionEngine& engine_;
};

class TKeyboardView : public QPlainTextEdit
{
    Q_OBJECT

public:
    TKeyboardView(TSessionEngine& engine, QWidget* parent);
    // Shows the pane's text again.
    void Refresh();
    // Typed (or pasted) text, byte by byte through the engine's key handler.
    void TypeText(const QByteArray& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    TSessionEngine& engine_;
};

class TSessionPanel : public QWidget
{
    Q_OBJECT

public:
    TSessionPanel(TSessionEngine& engine, QWidget* parent);
    ~TSessionPanel() override;

    TEchoView* EchoBox = nullptr;
    TKeyboardView* KeyboardBox = nullptr;
    QWidget* StatusPanel = nullptr;
    QGroupBox* GroupBoxTx = nullptr;
    QGroupBox* GroupBoxRx = nullptr;
    QLabel* TxLabel = nullptr;
    QLabel* TxStatus = nullptr;
    QLabel* RxLabel = nullptr;
    QLabel* RxStatus = nullptr;
    QProgressBar* TxProgressBar = nullptr;
    QProgressBar* RxProgressBar = nullptr;

    // Refreshes the Tx/Rx figures while the panel is shown: a binary transfer queues no display
    // lines, so the drain alone would leave the bars standing until the message is done.
    QTimer* FiguresTimer = nullptr;
    // The notice window while it is open: the peer's later notices are added to it, so a peer that
    // sends notice after notice does not open window after window.
    QPointer<TRadioNoticeForm> NoticeForm;

    TSessionEngine& Engine() { return engine_; }
    // The display drain and the status panel's figures.
    void DrainDisplay();
    void RefreshFigures();
    void UpdateLayout();

private:
    TSessionEngine& engine_;
};

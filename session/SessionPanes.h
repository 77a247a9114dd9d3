#pragma once
// The text behind the session engine's two panes and its progress figures, without widgets: the
// echo pane (received and sent text, coloured runs, time stamps, trimming), the keyboard pane
// (typed text, the part already taken for sending, word wrap and chunking), and the Tx/Rx transfer
// counters with their bar, label and time-left texts. The session window (ui/) mirrors these.
//
// Thread use: main thread only (the engine's display drain and key handling).

#include <QByteArray>

#include <functional>
#include <vector>

// Colours as Windows colour values (0x00BBGGRR); kColourWindowText is the system's window text.
enum : quint32 {
    kColourBlack = 0x000000,
    kColourSent = 0xFF0000,     // blue
    kColourInfo = 0x008000,     // green
    kColourLink = 0x0000FF,     // red
    kColourMonitor = 0x808080,  // grey
    kColourTyped = 0x0000FF,    // red: keyboard text not yet sent
    kColourWindowText = 0xFF000008,
};

// Both panes are cut back to below this many characters, from the first line break at or after
// kPaneTrimFrom.
inline constexpr int kPaneMaxLength = 20000;
inline constexpr int kPaneTrimFrom = 5000;

// Cuts the text up to and including the first CR LF at or after position `from` (1-based) when it
// is longer than maxLength; returns the number of characters removed (0 when none).
int TrimPaneText(QByteArray& text, int maxLength = kPaneMaxLength, int from = kPaneTrimFrom);

// --- Echo pane ------------------------------------------------------------------------------------

struct TEchoRun {
    int Start = 0;  // 0-based
    int Length = 0;
    quint32 Colour = kColourWindowText;
};

class TEchoPane
{
public:
    QByteArray Text;  // lines end with CR LF
    std::vector<TEchoRun> Runs;
    int Caret = 0;  // selection start, 0-based
    int SelectionLength = 0;
    bool Focused = false;

    // Mirrors for a view: the text an Append added, in one piece per colour run (a view that lays out
    // every "[nn]" or backspace of a long line on its own takes quadratic time), each deletion of
    // trailing characters shown before, each cut at the front.
    std::function<void(const QByteArray& piece, quint32 colour)> OnAppend;
    std::function<void(int count)> OnDeleteLast;
    std::function<void(int count)> OnCutFront;

    // Fewer than 2 characters, or ends with CR LF.
    bool AtLineStart() const;
    // The echo append: new line when asked and not at a line start; time stamp and direction tag
    // ("[tx] ", "[rx] ", "[r-] ", "[--] ") at line starts when timeStamps; CR -> CR LF; 0x08 deletes
    // the last character (both of a CR LF); TAB -> four blanks; other control characters as "[nn]".
    // Every piece added is handed to `fragment`, flagged when it is text (not a stamp, line break
    // or deletion). The caret follows the
    // end when it was there or the pane is not focused; otherwise it stays.
    void Append(const QByteArray& text, quint32 colour, bool startOnNewLine, bool timeStamps,
                const std::function<void(const QByteArray&, bool)>& fragment = {});
    // While set, what Append adds waits for Flush (one drain of many display lines reaches the view
    // in few pieces); a deletion or cut hands it over first.
    bool HoldView = false;
    void Flush();
    // TrimPaneText keeping the caret's distance from the end; text longer than kPaneMaxLength with
    // no line break to cut at keeps its newest kPaneMaxLength - kPaneTrimFrom characters. Returns
    // the characters removed.
    int Trim();
    void Clear();

private:
    void AddPiece(const QByteArray& piece, quint32 colour, const std::function<void(const QByteArray&, bool)>& fragment,
                  bool text = false);
    void DeleteLast(int count);

    QByteArray viewPending_;  // the end of Text not yet handed to OnAppend
    quint32 viewPendingColour_ = 0;
};

// The stamp put before a line: "yyyy/mm/dd hh:nn:ss " of the program clock and the colour's tag.
QByteArray EchoLineStamp(quint32 colour);

// --- Keyboard pane ----------------------------------------------------------------------------------

class TKeyboardPane
{
public:
    QByteArray Text;  // typed text, line ends CR LF
    int SentMark = 0;  // characters already taken for sending (shown in window text, protected)
    int LengthSeen = -1;  // text length at the last wrap check
    int Caret = 0;
    bool Focused = false;
    bool Visible = true;

    // KeyboardBoxChange: a text shorter than the mark pulls the mark back to its end.
    void TextChanged();
    // Whether a change at position (0-based) removing `removed` characters may touch protected text:
    // when the engine clears the box (override), or an insertion at the very end.
    bool AllowChange(int position, int removed, bool override) const;
    // Inserts typed text at the caret (at the end when the caret is in the protected part).
    void Insert(const QByteArray& text);
    // One chunk for sending (with word wrap first when wrapWidth > 0 and the length changed): up to
    // and including the first blank (words mode), else the first CR LF, else 0x19, 0x18 or 0x04,
    // extended over following 0x04, 0x18 and 0x19. False when no chunk is complete.
    bool TakeChunk(int wrapWidth, bool wordsMode, QByteArray& chunk);
    int Trim();  // as the echo pane; the mark moves with the text
    void Clear();
};

// --- Transfer progress ----------------------------------------------------------------------------

class TTransferProgress
{
public:
    // Rx
    int RxBytes = 0;  // bytes received
    int RxChars = 0;  // characters received
    int RxPartialBinary = 0;
    int RxPartialChars = 0;
    int AnnouncedMessages = 0;  // the peer's announced totals (opening)
    int AnnouncedChars = 0;
    int AnnouncedBytes = 0;
    bool BytesFromBatch = false;  // AnnouncedBytes was made from the batch, not announced
    int BatchChars = 0;  // accepted proposals of the current batch
    int BatchBytes = 0;
    double CharsPerByte = 0;
    // Tx
    int TxBytesTotal = 0;  // to send
    int TxCharsTotal = 0;
    int TxBytesSent = 0;
    int TxCharsSent = 0;
    int TxFramedEchoed = 0;
    int TxCharsEchoed = 0;  // text lines of the batch echoed while it goes out
    int TxScaledSent = 0;  // framed bytes echoed as payload bytes
    int TxCompressedTotal = 0;  // of the upload
    int TxFramedTotal = 0;
    bool TxProgressOn = false;

    // What the status panel shows.
    int RxMaximum = 1, RxPosition = 0;
    int TxMaximum = 1, TxPosition = 0;
    QByteArray RxLabel = QByteArrayLiteral("0/0 bytes");
    QByteArray TxLabel = QByteArrayLiteral("0/0 bytes");
    QByteArray RxStatus, TxStatus;

    void Reset();
    void UpdateRx(int bytes, int chars);
    void UpdateTx(int bytes, int chars);
    // Framed bytes echoed during a binary upload, scaled to payload bytes; updates the Tx figures.
    void AddFramedEchoed(int count);
    // Characters of the batch's text echoed while it goes out; updates the Tx figures.
    void AddCharsEchoed(int count);
    // Time-left texts. doneTime is a TDateTime span; doneBytes the contact record's byte count.
    void UpdateRxTimeLeft(double doneTime, int doneBytes, bool perSecond);
    void UpdateTxTimeLeft(double doneTime, int doneBytes, bool perSecond);
};

// The time-left text: total to move, moved so far (for the start threshold), bytes counted over the
// time span (for the rate). Empty `status` unchanged when the threshold is not passed (returns false).
bool TimeLeftText(const char* prefix, int total, int done, double timeSpan, int countedBytes, bool perSecond,
                  QByteArray& status);

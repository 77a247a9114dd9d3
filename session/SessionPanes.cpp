/*
 * Holds the text of the echo and keyboard panes and the transfer figures as plain data that a
 * window can mirror. Echo text enters through TEchoPane::Append, which grows Text and Runs
 * together and passes the same pieces to a view through a pending buffer that Flush empties. Typed
 * text enters through TKeyboardPane::Insert and leaves in chunks through TakeChunk, with SentMark
 * dividing what is taken from what is still editable. Both panes cut old text with TrimPaneText
 * and then shift their own offsets to match. TTransferProgress adds up counts and rebuilds
 * position, maximum and label from them.
 */
#include "SessionPanes.h"

#include "DateTimeUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The cut falls just behind a CR LF, so the kept text starts on a whole line. With 20001
// characters and a break at index 5010, 5012 characters go. When no break follows the start
// position nothing is removed and the text stays over the limit.
int TrimPaneText(QByteArray& text, int maxLength, int from)
{
    if (text.size() <= maxLength)
        return 0;
    const qsizetype at = text.indexOf("\r\n", std::max(0, from - 1));
    if (at < 0)
        return 0;
    const int removed = int(at + 2);
    text.remove(0, removed);
    return removed;
}

// --- Echo pane ------------------------------------------------------------------------------------

QByteArray EchoLineStamp(quint32 colour)
{
    QByteArray stamp = FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), ProgramNow()) + ' ';
    switch (colour) {
    case kColourSent: return stamp + "[tx] ";
    case kColourWindowText: return stamp + "[rx] ";
    case kColourMonitor: return stamp + "[r-] ";
    default: return stamp + "[--] ";
    }
}

bool TEchoPane::AtLineStart() const
{
    return Text.size() < 2 || Text.endsWith("\r\n");
}

// Append adds all its text through here, which keeps Runs in step with Text. The fragment callback
// gets each piece at once, even while HoldView delays the view.
void TEchoPane::AddPiece(const QByteArray& piece, quint32 colour,
                         const std::function<void(const QByteArray&, bool)>& fragment, bool text)
{
    if (piece.isEmpty())
        return;
    if (!Runs.empty() && Runs.back().Colour == colour && Runs.back().Start + Runs.back().Length == Text.size())
        Runs.back().Length += int(piece.size());
    else
        Runs.push_back({int(Text.size()), int(piece.size()), colour});
    Text += piece;
    if (OnAppend) {
        if (!viewPending_.isEmpty() && viewPendingColour_ != colour)
            Flush();
        viewPending_ += piece;
        viewPendingColour_ = colour;
    }
    if (fragment)
        fragment(piece, text);
}

void TEchoPane::Flush()
{
    if (viewPending_.isEmpty())
        return;
    // The buffer is emptied before the call, so a callback that comes back into the pane does not
    // hand over the same text twice.
    const QByteArray piece = viewPending_;
    viewPending_.clear();
    if (OnAppend)
        OnAppend(piece, viewPendingColour_);
}

void TEchoPane::DeleteLast(int count)
{
    count = std::min<int>(count, int(Text.size()));
    if (count <= 0)
        return;
    Text.chop(count);
    // Runs that start at or past the new end go whole, and the last one left is shortened. With
    // runs of 10 and 2 characters, deleting 3 drops the second and cuts the first to 9.
    while (!Runs.empty() && Runs.back().Start >= Text.size())
        Runs.pop_back();
    if (!Runs.empty())
        Runs.back().Length = std::min<int>(Runs.back().Length, int(Text.size()) - Runs.back().Start);
    // What the view has not been handed yet is simply not handed.
    if (viewPending_.size() >= count) {
        viewPending_.chop(count);
        return;
    }
    // The view must hold the pending characters before it is told to delete, because the count
    // reaches past them into text it already shows.
    Flush();
    if (OnDeleteLast)
        OnDeleteLast(count);
}

void TEchoPane::Append(const QByteArray& text, quint32 colour, bool startOnNewLine, bool timeStamps,
                       const std::function<void(const QByteArray&, bool)>& fragment)
{
    // Decided before anything is added, since afterwards a caret at the old end would look as if
    // it had been moved back.
    const bool follow = !Focused || Caret + SelectionLength >= Text.size();
    if (startOnNewLine && !AtLineStart())
        AddPiece(QByteArrayLiteral("\r\n"), colour, fragment);
    if (timeStamps && AtLineStart())
        AddPiece(EchoLineStamp(colour), kColourBlack, fragment);

    QByteArray work = text;
    // CR LF and a lone CR both become one CR, which the loop turns into one line break. A lone LF
    // stays and is shown as "[10]".
    work.replace("\r\n", "\r");
    qsizetype i = 0;
    while (i < work.size()) {
        const auto c = static_cast<unsigned char>(work.at(i));
        if (c >= 32) {
            qsizetype j = i;
            while (j < work.size() && static_cast<unsigned char>(work.at(j)) >= 32)
                ++j;
            AddPiece(work.mid(i, j - i), colour, fragment, true);
            i = j;
            continue;
        }
        ++i;
        switch (c) {
        case 0x08:
            DeleteLast(Text.endsWith("\r\n") ? 2 : 1);
            break;
        case 0x09:
            AddPiece(QByteArrayLiteral("    "), colour, fragment, true);
            break;
        case '\r':
            AddPiece(QByteArrayLiteral("\r\n"), colour, fragment);
            // A break at the very end gets no stamp here. The next Append finds the pane at a line
            // start and puts its own stamp there, so no line is stamped twice.
            if (timeStamps && i < work.size())
                AddPiece(EchoLineStamp(colour), kColourBlack, fragment);
            break;
        default: {
            char code[8];
            std::snprintf(code, sizeof code, "[%02u]", unsigned(c));
            AddPiece(QByteArray(code), colour, fragment);
            break;
        }
        }
    }
    if (!HoldView)
        Flush();
    if (follow) {
        Caret = int(Text.size());
        SelectionLength = 0;
    } else {
        Caret = std::min<int>(Caret, int(Text.size()));
        SelectionLength = std::min<int>(SelectionLength, int(Text.size()) - Caret);
    }
}

int TEchoPane::Trim()
{
    // OnCutFront counts characters the view already has, so pending text goes out first. The caret
    // is then measured from the end, which the cut leaves in place.
    Flush();
    const int fromEnd = int(Text.size()) - Caret;
    int removed = TrimPaneText(Text);
    // Shown text with no line break to cut at (monitor text of LF-ended lines, whose LFs are
    // dropped) is cut all the same, keeping its newest part.
    if (removed == 0 && Text.size() > kPaneMaxLength) {
        removed = int(Text.size()) - (kPaneMaxLength - kPaneTrimFrom);
        Text.remove(0, removed);
    }
    if (removed == 0)
        return 0;
    std::vector<TEchoRun> kept;
    for (TEchoRun run : Runs) {
        // A run that straddles the cut loses its front: start 4000, length 3000 and a cut of 5000
        // give start 0, length 2000. Runs wholly inside the cut end at 0 or below and are dropped.
        const int end = run.Start + run.Length - removed;
        run.Start = std::max(0, run.Start - removed);
        run.Length = end - run.Start;
        if (run.Length > 0)
            kept.push_back(run);
    }
    Runs.swap(kept);
    Caret = std::clamp(int(Text.size()) - fromEnd, 0, int(Text.size()));
    SelectionLength = std::min<int>(SelectionLength, int(Text.size()) - Caret);
    if (OnCutFront)
        OnCutFront(removed);
    return removed;
}

void TEchoPane::Clear()
{
    viewPending_.clear();
    Text.clear();
    Runs.clear();
    Caret = 0;
    SelectionLength = 0;
}

// --- Keyboard pane ----------------------------------------------------------------------------------

void TKeyboardPane::TextChanged()
{
    if (Text.size() < SentMark)
        SentMark = int(Text.size());
    Caret = std::min<int>(Caret, int(Text.size()));
}

bool TKeyboardPane::AllowChange(int position, int removed, bool override) const
{
    if (override || position >= SentMark)
        return true;
    return removed == 0 && position == Text.size();
}

void TKeyboardPane::Insert(const QByteArray& text)
{
    TextChanged();
    int at = std::clamp(Caret, 0, int(Text.size()));
    if (at < SentMark)
        at = int(Text.size());
    Text.insert(at, text);
    Caret = at + int(text.size());
}

// Wrapping comes before the search, so a break it inserts can complete a chunk in the same call.
// Text may therefore have changed even when the result is false.
bool TKeyboardPane::TakeChunk(int wrapWidth, bool wordsMode, QByteArray& chunk)
{
    TextChanged();
    if (SentMark >= Text.size())
        return false;
    // LengthSeen is stored after the wrap, so calling again with unchanged text does not wrap
    // again, and one change in length gives at most one break.
    if (wrapWidth > 0 && Text.size() != LengthSeen) {
        const qsizetype lineStart = SentMark > 0 ? Text.lastIndexOf('\n', SentMark - 1) + 1 : 0;
        qsizetype lineEnd = Text.indexOf('\r', lineStart);
        if (lineEnd < 0)
            lineEnd = Text.size();
        if (lineEnd - lineStart > wrapWidth && !Text.mid(lineStart, wrapWidth + 1).contains('\r')) {
            // The break goes behind the last blank within the width, or exactly at the width when
            // there is none. Width 10 splits "hello world foo" into "hello " and "world foo".
            const qsizetype blank = Text.lastIndexOf(' ', lineStart + wrapWidth - 1);
            const qsizetype at = blank >= lineStart ? blank + 1 : lineStart + wrapWidth;
            Text.insert(at, "\r\n");
            if (at < SentMark)
                SentMark += 2;
            if (Caret >= at)
                Caret += 2;
            if (at + 2 < Text.size() && Text.at(at + 2) == ' ') {
                Text.remove(at + 2, 1);
                if (Caret > at + 2)
                    --Caret;
            }
        }
        LengthSeen = int(Text.size());
    }
    const qsizetype from = SentMark;
    qsizetype end = -1;
    int endLength = 1;
    // A blank wins even over an earlier CR LF, so the chunk can span lines. A pane that is not
    // visible ignores words mode and waits for a line end or control mark.
    if (wordsMode && Visible)
        end = Text.indexOf(' ', from);
    if (end < 0) {
        end = Text.indexOf("\r\n", from);
        endLength = 2;
    }
    // Marks are tried by kind, not by place: with 0x04 at index 3 and 0x19 at index 8, the chunk
    // ends at 8.
    for (char mark : {char(0x19), char(0x18), char(0x04)}) {
        if (end >= 0)
            break;
        end = Text.indexOf(mark, from);
        endLength = 1;
    }
    if (end < 0)
        return false;
    qsizetype stop = end + endLength;
    while (stop < Text.size() && (Text.at(stop) == 0x04 || Text.at(stop) == 0x18 || Text.at(stop) == 0x19))
        ++stop;
    chunk = Text.mid(from, stop - from);
    SentMark = int(stop);
    Caret = int(Text.size());
    return true;
}

int TKeyboardPane::Trim()
{
    const int fromEnd = int(Text.size()) - Caret;
    const int removed = TrimPaneText(Text);
    if (removed == 0)
        return 0;
    SentMark = std::max(0, SentMark - removed);
    // -1 means no wrap check yet and must stay. Other values move with the text, so a cut alone
    // does not count as a change in length.
    if (LengthSeen >= 0)
        LengthSeen = std::max(0, LengthSeen - removed);
    Caret = std::clamp(int(Text.size()) - fromEnd, 0, int(Text.size()));
    return removed;
}

void TKeyboardPane::Clear()
{
    Text.clear();
    SentMark = 0;
    LengthSeen = -1;
    Caret = 0;
}

// --- Transfer progress ----------------------------------------------------------------------------

void TTransferProgress::Reset()
{
    *this = TTransferProgress();
}

namespace {

QByteArray FigureLabel(int position, int maximum, const char* unit)
{
    return QByteArray::number(position) + '/' + QByteArray::number(maximum) + unit;
}

// Received counts grow by sizes the peer states (any up to the largest int): they stop at the ends
// of the int range.
int PanesCappedSum(double a, double b)
{
    // Adding as doubles keeps the sum from overflowing before it is clamped.
    return int(std::clamp(std::round(a + b), double(INT_MIN), double(INT_MAX)));
}

} // namespace

void TTransferProgress::UpdateRx(int bytes, int chars)
{
    RxBytes = PanesCappedSum(RxBytes, bytes);
    double added = chars;
    // Bytes that come without a character count are converted by the batch's ratio: 1000 bytes in
    // a batch of 3000 characters and 1500 bytes count as 2000 characters.
    if (chars == 0 && BatchBytes > 0)
        added = double(RoundHalfEven(qMin(double(bytes) * BatchChars / BatchBytes, double(INT_MAX))));
    RxChars = PanesCappedSum(RxChars, added);
    if (AnnouncedBytes > 0) {
        RxMaximum = AnnouncedBytes;
        RxPosition = PanesCappedSum(RxBytes, RxPartialBinary);
        RxLabel = FigureLabel(RxPosition, RxMaximum, " bytes");
    } else if (AnnouncedChars > 0) {
        RxMaximum = AnnouncedChars;
        RxPosition = PanesCappedSum(RxChars, RxPartialChars);
        RxLabel = FigureLabel(RxPosition, RxMaximum, " char");
    } else {
        RxMaximum = 1;
        RxPosition = 0;
        RxLabel = QByteArrayLiteral("0/0");
    }
}

void TTransferProgress::UpdateTx(int bytes, int chars)
{
    if (TxBytesTotal > 0) {
        TxBytesSent += bytes;
        TxMaximum = TxBytesTotal;
        TxPosition = TxScaledSent + TxBytesSent;
        TxLabel = FigureLabel(TxPosition, TxMaximum, " bytes");
    } else if (TxCharsTotal > 0) {
        TxCharsSent += chars;
        TxMaximum = TxCharsTotal;
        TxPosition = TxCharsSent + TxCharsEchoed;
        TxLabel = FigureLabel(TxPosition, TxMaximum, " char");
    } else {
        TxMaximum = 1;
        TxPosition = 0;
        TxLabel = QByteArrayLiteral("0/0");
    }
}

void TTransferProgress::AddFramedEchoed(int count)
{
    TxFramedEchoed += count;
    // Scaled from the running total and not per call, so rounding errors do not add up. With
    // totals of 1000 compressed and 1050 framed, 525 framed bytes count as 500.
    if (TxCompressedTotal > 1 && TxFramedTotal > 1)
        TxScaledSent = int(RoundHalfEven(double(TxFramedEchoed) * TxCompressedTotal / TxFramedTotal));
    else
        TxScaledSent = TxFramedEchoed;
    UpdateTx(0, 0);
}

void TTransferProgress::AddCharsEchoed(int count)
{
    TxCharsEchoed += count;
    UpdateTx(0, 0);
}

// With 20000 of 60000 bytes done in 2 minutes the rate is 10000 per minute and the text reads "Tx
// time left: 4 min (10000 bytes/min)". perSecond changes only the rate shown, here to 167
// bytes/sec; the time left stays in minutes. Below 0.1 minute only the rate is shown.
bool TimeLeftText(const char* prefix, int total, int done, double timeSpan, int countedBytes, bool perSecond,
                  QByteArray& status)
{
    if (total <= 0 || !(done > 500 || done > total / 10.0))
        return false;
    const double minutes = timeSpan * 1440.0;
    const double rate = minutes > 0 ? countedBytes / minutes : 0;
    // Without a usable rate the old text is cleared, so no outdated estimate stays on show, and
    // the result is still true.
    if (minutes <= 0 || rate <= 1) {
        status.clear();
        return true;
    }
    const double left = (total - done) / rate;
    const QByteArray rateText = QByteArray::number(RoundHalfEven(perSecond ? rate / 60.0 : rate))
                                + (perSecond ? " bytes/sec)" : " bytes/min)");
    const QByteArray head = QByteArray(prefix) + " time left: ";
    if (left < 0.1)
        status = '(' + rateText;
    else if (left >= 1)
        status = head + QByteArray::number(RoundHalfEven(left)) + " min (" + rateText;
    else
        status = head + "<1 min (" + rateText;
    return true;
}

void TTransferProgress::UpdateRxTimeLeft(double doneTime, int doneBytes, bool perSecond)
{
    TimeLeftText("Rx", AnnouncedBytes, RxBytes, doneTime, doneBytes, perSecond, RxStatus);
}

void TTransferProgress::UpdateTxTimeLeft(double doneTime, int doneBytes, bool perSecond)
{
    TimeLeftText("Tx", TxBytesTotal, TxBytesSent + TxScaledSent, doneTime, doneBytes, perSecond, TxStatus);
}

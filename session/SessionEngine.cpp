/*
 * Drives the session of one window: received pieces, echoes of what was sent, link messages and
 * typed text wait in queues, and ProcessLinkQueues works them off in steps under a state lock.
 * Text is cut into lines, deciphered when the link is secured and offered to the session layers in
 * the order they were added; what they answer leaves through SendText. Everything to be shown goes
 * into a display queue with a two-character tag, which DrainDisplayQueue later turns into coloured
 * text, capture file and notices. When a session is reset or the engine destroyed, messages still
 * marked as being sent are posted again, which has to happen while the lists and the contact
 * record exist.
 */
#include "SessionEngine.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "MailClaims.h"
#include "MsgList.h"
#include "StoreSeams.h"
#include "SubTimer.h"
#include "TextUtils.h"

#include <climits>

namespace {

// The kind number travels as the pointer value of the queue item. It points at nothing and must
// never be dereferenced; ObjectKind turns it back.
TStringList::Object KindObject(int kind)
{
    return reinterpret_cast<TStringList::Object>(static_cast<quintptr>(kind));
}

int ObjectKind(TStringList::Object object)
{
    return int(reinterpret_cast<quintptr>(object));
}

// Monitor text: LF dropped, CR shown as a line break.
QByteArray MonitorText(const QByteArray& data)
{
    QByteArray text = data;
    // LF goes first, so CR LF does not end up with two LFs: "a\r\nb\r" becomes "a\r\nb\r\n".
    text.replace('\n', QByteArray());
    text.replace("\r", "\r\n");
    return text;
}

// Takes the complete lines (ended by CR; an LF right after it dropped) off the buffer, each without
// leading LF characters.
QByteArrayList TakeLines(QByteArray& buffer)
{
    // "ab\r\ncd" gives the line "ab" and leaves "cd" in the buffer until its CR arrives.
    QByteArrayList lines;
    // The taken lines leave the buffer at once at the end: a large piece of many short lines (as
    // fast as a peer sends them) costs in proportion to its size.
    qsizetype start = 0;
    qsizetype cr;
    while ((cr = buffer.indexOf('\r', start)) >= 0) {
        // Catches the LF of a CR LF that was split between two pieces: it then stands at the front
        // of the next line.
        qsizetype lf = start;
        while (lf < cr && buffer.at(lf) == '\n')
            ++lf;
        lines += buffer.mid(lf, cr - lf);
        start = cr + 1;
        if (start < buffer.size() && buffer.at(start) == '\n')
            ++start;
    }
    buffer.remove(0, start);
    return lines;
}

// The same for a telnet link, whose peers end lines with CR, LF, CR LF, LF CR, CR NUL or CR CR LF
// (a line end doubled by a text stream): a line ends at CR or LF, and the rest of a two- or
// three-byte end is dropped, also when it comes in a later piece (lastEnd keeps the end of the last
// line until the next byte is seen; 0 when none; CR CR LF is known when its LF comes with its second
// CR). An LF right after CR LF ends no empty line, as CR LF LF peers send it; after a line an LF
// alone ended, it ends the empty line of an LF peer.
QByteArrayList TakeTelnetLines(QByteArray& buffer, char& lastEnd)
{
    // For "ab\r\n" the CR ends the line "ab" and is kept in lastEnd; the LF then forms a pair with
    // it and only moves start on. An unfinished rest stays in the buffer and is scanned again next
    // time, which does no harm as it holds no line end.
    QByteArrayList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const char c = buffer.at(i);
        // Remembered apart, because lastEnd is cleared before the test for an empty line needs it.
        const char previous = lastEnd;
        if (lastEnd != 0) {
            const bool pair = IsTelnetLineEndPair(lastEnd, c);
            // Looks from the current byte onwards: at the second CR of CR CR LF it must see the LF
            // that follows.
            const bool doubled = IsTelnetDoubledLineEnd(lastEnd, QByteArrayView(buffer).sliced(i));
            lastEnd = 0;
            if (pair || doubled) {
                // A doubled end is two bytes from here, so one more is skipped than for a pair.
                i += doubled ? 1 : 0;
                start = i + 1;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            // A CR always ends a line, even an empty one. An LF without text before it does so
            // only right after an LF: in CR LF LF the pair has cleared lastEnd, so the last LF
            // adds nothing, while LF LF gives an empty line.
            if (c == '\r' || i > start || previous == '\n')
                lines += buffer.mid(start, i - start);
            lastEnd = c;
            start = i + 1;
        }
    }
    buffer.remove(0, start);
    return lines;
}

// One byte that stands for a line break inside queued display text; DrainDisplayQueue replaces it,
// and at the front of a text it asks for a fresh line.
const QByteArray kSessionEngineBreak(1, kLineBreakMark);
constexpr qsizetype kSessionHeldLineLimit = 1024 * 1024;  // bytes held while waiting for a line end
constexpr qsizetype kCapturePendingLimit = 1024 * 1024;   // capture text kept while its file fails

// The control characters that ProcessLinkQueues takes off the end of a typed chunk and turns into
// requests.
bool IsChunkMark(char c)
{
    return c == 0x04 || c == 0x18 || c == 0x19;
}

// The contact record's byte counts are 32-bit: a link that moves more than 2 GB stops them there.
void CountLinkBytes(int& count, qsizetype more)
{
    // Added in 64 bits, so the sum cannot overflow before it is cut to INT_MAX.
    count = int(qMin<qint64>(qint64(count) + more, INT_MAX));
}

} // namespace

// The kind is the part of the name before the first dot: "Packet.2" gives "Packet", a name without
// a dot stays whole. The contact record and receive list exist from here on, and other methods use
// the record without checking.
TSessionEngine::TSessionEngine(const QByteArray& windowName)
    : WindowName(windowName), WindowKind(windowName.split('.').constFirst()),
      ReceiveList(std::make_unique<TSendMessageList>()), contact_(std::make_unique<TContactLog>())
{
    rxTimer_ = std::make_unique<TSubTimer>(WindowName + " Rx time left", [this] { UpdateRxTimeLeft(); });
    txTimer_ = std::make_unique<TSubTimer>(WindowName + " Tx time left", [this] { UpdateTxTimeLeft(); });
}

// The queued lines are drawn first so that they reach the capture and the scrollback file.
// RepostSending needs SendList, Level10 and the contact record, so these go after it; the timers'
// callbacks use this object, so they are ended here as well.
TSessionEngine::~TSessionEngine()
{
    DrainDisplayQueue();
    FlushCapture();
    if (!UserRootFolder.isEmpty())
        WriteStringToFile(ScrollbackFileName(), echo_.Text, false);
    RepostSending();
    Level10.reset();
    SendList.reset();
    ReceiveList.reset();
    rxTimer_.reset();
    txTimer_.reset();
}

// Messages of ours the session left marked "Sending" are posted again, and their claims dropped.
// The level-10 output side's list is flagged "Sending" when made, though nothing goes out: its
// messages are posted again too.
void TSessionEngine::RepostSending()
{
    // The layers settle first, because the loop below decides by the status each message has in
    // the index.
    if (SendList) {
        for (const auto& layer : layers_)
            layer->SettlePending(*this);
    }
    const QByteArray source = contact_->SystemName + '.' + contact_->LinkKind;
    auto repost = [&source](const TSendMessageList* list) {
        for (int i = 0; list && i < list->Count(); ++i) {
            TSendMessageEntry* entry = list->Items(i);
            // File entries made from attachments have no message file, and so neither status nor
            // claim.
            if (entry->FileName.isEmpty())
                continue;
            // Messages with another status, such as those already sent, are left as they are; the
            // claim is released in both cases.
            if (TextEquals(SharedMsgList.GetField(MsgListStatus, entry->FileName), "Sending")) {
                if (const auto& route = StoreSeams().RouteMessageFile)
                    route(entry->FileName, source, "Flag:Posted");
            }
            ReleaseMailFile(entry->FileName);
        }
    };
    repost(SendList.get());
    if (Level10 && Level10->Output())
        repost(Level10->Output()->SendList());
}

// The order of adding is the order in which the layers are offered lines; a null layer is ignored.
void TSessionEngine::AddLayer(std::unique_ptr<TSessionLayer> layer)
{
    if (layer)
        layers_.push_back(std::move(layer));
}

void TSessionEngine::StartLevel10()
{
    // The protocol gets a plain pointer to the contact record, so Level10 has to be reset before
    // contact_ is replaced, as ResetSession does.
    Level10 = std::make_unique<TTWProtocol>(contact_->IsCaller ? 1 : 0, contact_.get());
    contact_->ProtocolName = QByteArrayLiteral("TWP");
}

// --- Operations of the owner ------------------------------------------------------------------------

void TSessionEngine::QueueReceivedData(const QByteArray& data, int kind)
{
    // Called from within a step, the item is only queued and ProcessLinkQueues returns at once; on
    // a live link the receive loop already running still takes it.
    ReceiveQueue.AddObject(data, KindObject(kind));
    ProcessLinkQueues();
}

void TSessionEngine::SetConnected(bool value)
{
    // ProcessLinkQueues takes the same lock again, so stateLock_ has to be recursive. With value
    // false the step started here ends a running session.
    QMutexLocker locker(&stateLock_);
    connected_ = value;
    ProcessLinkQueues();
}

void TSessionEngine::SetBBSMode(bool value)
{
    QMutexLocker locker(&stateLock_);
    // An unchanged mode starts no step and no new layout.
    if (value == bbsMode_)
        return;
    bbsMode_ = value;
    ProcessLinkQueues();
    ApplyKeyboardVisibility();
}

void TSessionEngine::ApplyKeyboardVisibility()
{
    QMutexLocker locker(&stateLock_);
    // While a session runs the keyboard box stays as it is; the status panel follows the mode at
    // any time. In compact display both are hidden.
    if (!SessionRunning)
        keyboard_.Visible = !bbsMode_ && !CompactDisplay;
    statusPanelVisible_ = bbsMode_ && !CompactDisplay;
    NotifyLayoutChanged();
}

void TSessionEngine::NotifyLayoutChanged()
{
    // The callback runs with the lock held, so ClearWindowHooks waits for one that is under way on
    // another thread.
    QMutexLocker locker(&hooksLock_);
    if (OnLayoutChanged)
        OnLayoutChanged();
}

// Once this returns, no other thread is inside one of these hooks and none will be called again.
// OnTextLine, OnEchoChanged and OnSendData are called without this lock and are not cleared here.
void TSessionEngine::ClearWindowHooks()
{
    QMutexLocker locker(&hooksLock_);
    OnDisplayQueued = nullptr;
    OnLayoutChanged = nullptr;
    OnShowNotice = nullptr;
}

bool TSessionEngine::MailboxActive() const
{
    return std::any_of(layers_.begin(), layers_.end(), [this](const auto& l) { return l->MailboxActive(*this); });
}

// A copy taken under the lock, so the figures belong together even while a step changes them.
TSessionEngine::TPanelFigures TSessionEngine::PanelFigures() const
{
    QMutexLocker locker(&stateLock_);
    TPanelFigures figures;
    figures.Progress = progress_;
    figures.KeyboardVisible = keyboard_.Visible;
    figures.StatusPanelVisible = statusPanelVisible_;
    return figures;
}

// One step: end what a lost link leaves open, empty the receive queue, then send one typed chunk.
// Layers called from here may queue data or send text without starting a second step.
void TSessionEngine::ProcessLinkQueues()
{
    QMutexLocker locker(&stateLock_);
    // The lock is recursive, so it does not stop a nested call on the same thread; this flag does.
    if (inStep_)
        return;
    inStep_ = true;
    // Used until the end of the step, so contact_ must not be replaced by a layer called in
    // between.
    TContactLog& contact = *contact_;

    if (SessionRunning && !connected_) {
        // Read before the loop, so every layer is told the same kind even if one of them changes
        // SessionKind.
        const int kind = SessionKind;
        for (auto& layer : layers_)
            layer->EndSession(*this, kind);
        SessionRunning = false;
        if (LinkCipherOn) {
            LinkCipherOn = false;
            ShowInfoText(QByteArrayLiteral("(Secure link disconnected)"));
        }
        // ApplyKeyboardVisibility left the box alone during the session, so it is brought back
        // here.
        if (!bbsMode_ && !CompactDisplay && !keyboard_.Visible) {
            keyboard_.Visible = true;
            NotifyLayoutChanged();
        }
    }
    if (!connected_ && MailboxActive()) {
        for (auto& layer : layers_)
            layer->EndMailbox(*this);
    }

    TStringList::Object object = nullptr;
    QByteArray data;
    if (connected_) {
        // A zero time marks the first step of a connection; ResetSession brings it back with a new
        // record.
        if (contact.ConnectTime == 0) {
            contact.ConnectTime = ProgramNow();
            contact.Direction = contact.IsCaller ? QByteArrayLiteral(">") : QByteArrayLiteral("<");
        }
        // Comes in every connected step and before any received data. The null pointer means that
        // there is no line yet; the first layer to return true ends the round, while on the
        // answering side all layers are called.
        if (contact.IsCaller) {
            for (auto& layer : layers_) {
                if (layer->OpeningLine(*this, nullptr))
                    break;
            }
        } else {
            for (auto& layer : layers_)
                layer->StationSideStart(*this);
        }
        // Runs until the queue is empty, so the echo of text a layer sends while handling an item
        // is shown in the same step.
        while (ReceiveQueue.TakeFirstWithObject(data, object)) {
            switch (ObjectKind(object)) {
            case kReceiveData:
                // Taken once per contact record: by the caller at the first received data, by the
                // answering side at the first echo of its own text.
                if (!contact.StartFreqOffsetTaken && contact.IsCaller) {
                    contact.StartFreqOffset = contact.FreqOffset;
                    contact.StartFreqOffsetTaken = true;
                    ShowLinkHeader();
                }
                // Binary data goes to the layers in the pieces it came in, without cutting into
                // lines.
                if (BinaryDownloadActive) {
                    for (auto& layer : layers_) {
                        if (layer->BinaryData(*this, data))
                            break;
                    }
                } else {
                    HandleReceivedText(data);
                }
                // Counted after the layers have handled the piece, so during their calls RxBytes
                // does not yet include it.
                CountLinkBytes(contact.RxBytes, data.size());
                break;
            case kReceiveOwnSent:
                if (!contact.StartFreqOffsetTaken && !contact.IsCaller) {
                    contact.StartFreqOffset = contact.FreqOffset;
                    contact.StartFreqOffsetTaken = true;
                    ShowLinkHeader();
                }
                HandleOwnSentText(data);
                break;
            case kReceiveLink:
                ShowLinkMessage(data);
                break;
            case kReceiveMonitor: {
                const QByteArray text = MonitorText(data);
                if (!text.isEmpty())
                    ShowMonitorText(text);
                break;
            }
            case kReceiveInfo:
                ShowInfoText(data);
                break;
            default:
                WriteDebugLog(1, WindowName + ": receive item of unknown kind dropped");
                break;
            }
        }
    } else {
        // Without a connection nothing is offered to the layers or counted as received. Data is
        // shown as received text with LocalEcho on, otherwise as monitor text, and other kinds are
        // dropped without a log line.
        while (ReceiveQueue.TakeFirstWithObject(data, object)) {
            switch (ObjectKind(object)) {
            case kReceiveData:
            case kReceiveMonitor: {
                const QByteArray text = MonitorText(data);
                if (text.isEmpty())
                    break;
                if (LocalEcho)
                    ShowReceivedText(text);
                else
                    ShowMonitorText(text);
                break;
            }
            case kReceiveOwnSent:
                HandleOwnSentText(data);
                break;
            case kReceiveLink:
                ShowLinkMessage(data);
                break;
            default:
                break;
            }
        }
    }

    // One keyboard chunk per step. Trailing marks are acted on, never sent.
    QByteArray chunk;
    if (KeyboardQueue.TakeFirst(chunk)) {
        // "bye" followed by 0x04 sets DisconnectRequested and sends "bye". Several marks at the
        // end are taken one by one from the back.
        while (!chunk.isEmpty() && IsChunkMark(chunk.back())) {
            switch (chunk.back()) {
            case 0x04: DisconnectRequested = true; break;
            case 0x18: BreakInRequested = true; break;
            default: ChangeoverRequested = true; break;
            }
            chunk.chop(1);
        }
        SendText(chunk, false);
        contact.LastActivity = ProgramNow();
    }
    // Set back only here, after the typed text is sent, so SendText cannot start a nested step
    // either.
    inStep_ = false;
}

void TSessionEngine::QueueKeyboardText()
{
    // Typed text stays in the box while there is neither a link nor local echo, or while the box
    // is hidden.
    if (!(connected_ || LocalEcho) || !keyboard_.Visible)
        return;
    bool ok = false;
    // A wrap setting that is not a number, also an empty one, counts as 72 columns.
    int width = WrapText.trimmed().toInt(&ok);
    if (!ok)
        width = 72;
    QByteArray chunk;
    while (keyboard_.TakeChunk(width, WordsMode, chunk))
        KeyboardQueue.Add(chunk);
}

void TSessionEngine::ClearKeyboardBox()
{
    // Chunks already moved to KeyboardQueue are not affected and will still be sent.
    keyboard_.Clear();
}

// True means the key was handled here and the box must not insert it as well; false leaves it to
// the box.
bool TSessionEngine::KeyboardBoxKeyPress(char key)
{
    keyboard_.TextChanged();
    if (key == 0x08)
        return false;  // backspace: the box's own
    // Ctrl-B becomes the break-in mark, Ctrl-K and Ctrl-O the changeover mark. This comes before
    // the file lookup, so these keys have no text file.
    if (key == 0x02)
        key = 0x18;
    else if (key == 0x0B || key == 0x0F)
        key = 0x19;
    const bool sitor = TextEquals(contact_->LinkMode, "Sitor") || TextEquals(contact_->LinkMode, "amtor");
    QByteArray insert;
    if (key == '\r') {
        // In these modes a line ending in "+" is completed to "+?" with a line break, whether the
        // user types "?" or just presses Enter.
        insert = sitor && keyboard_.Text.endsWith('+') ? QByteArrayLiteral("?\r\n") : QByteArrayLiteral("\r\n");
    } else if (key == '?' && sitor && keyboard_.Text.endsWith('+')) {
        insert = QByteArrayLiteral("?\r\n");
    } else if (key >= 0x01 && key <= 0x1A && key != 0x04 && key != 0x18 && key != 0x19) {
        // Key 0x01 reads "Ctrl-A.txt", 0x1A "Ctrl-Z.txt". The three marks are left out above;
        // without a user folder, or with an empty or missing file, the control character itself is
        // inserted.
        const QByteArray file = UserRootFolder + "Ctrl-" + char('A' + key - 1) + ".txt";
        if (!UserRootFolder.isEmpty())
            insert = ReadFileToString(file);
        if (insert.isEmpty())
            insert = QByteArray(1, key);
    } else {
        insert = QByteArray(1, key);
    }
    // Without focus the caret may stand anywhere, so it is moved to the end and the key adds to
    // the text.
    if (!keyboard_.Focused) {
        keyboard_.Focused = true;
        keyboard_.Caret = int(keyboard_.Text.size());
    }
    keyboard_.Insert(insert);
    QueueKeyboardText();
    ProcessLinkQueues();
    return true;
}

void TSessionEngine::ResetSession()
{
    // The main thread's time-left timers and PanelFigures read the contact record and progress.
    QMutexLocker locker(&stateLock_);
    SessionRunning = false;
    SessionKind = kSessionNone;
    // The layers are reset while the old lists and contact record are still there.
    for (auto& layer : layers_)
        layer->Reset(*this);
    ReceiveQueue.Clear();
    BinaryReceive = false;
    BinaryDownloadActive = false;
    BinaryUploadActive = false;
    lastBinaryDownload_ = false;
    lastBinaryUpload_ = false;
    LinkCipherOn = false;
    // The rest of an unfinished line and the last line end must not run into the first line of the
    // next link.
    receivedBuffer_.clear();
    receivedLineEnd_ = 0;
    ownSentBuffer_.clear();
    // Before the lists go and before the new record: it reads the messages from the lists and the
    // source name from the old contact.
    RepostSending();
    Level10.reset();
    SendList.reset();
    ReceiveList = std::make_unique<TSendMessageList>();
    BatchList.clear();
    DeferredList.clear();
    contact_ = std::make_unique<TContactLog>();
    // Works only because SessionRunning is already false; otherwise the keyboard box would keep
    // its state.
    ApplyKeyboardVisibility();
    progress_.Reset();
    rxTimer_->Cancel();
    txTimer_->Cancel();
}

// The day is part of the name, so capture goes on in a new file after midnight. The folder is
// joined as it stands and has to end with its separator.
QByteArray TSessionEngine::CaptureFileName() const
{
    return CaptureFolder + WindowName + '.' + FormatDateTimeFixed(QByteArrayLiteral("yymmdd"), ProgramNow())
           + ".txt";
}

QByteArray TSessionEngine::ScrollbackFileName() const
{
    return UserRootFolder + WindowName + ".Scrollback.rtf";
}

// The text is cleared only after a successful append; after a failure it stays for the next call.
void TSessionEngine::FlushCapture()
{
    if (capturePending_.isEmpty() || CaptureFolder.isEmpty())
        return;
    if (AppendStringToFile(CaptureFileName(), capturePending_)) {
        capturePending_.clear();
        return;
    }
    // The newest text waits for the next try, from a line start; a window that shows text for
    // weeks would otherwise keep all of it.
    if (capturePending_.size() > kCapturePendingLimit) {
        // With 1,500,000 bytes waiting, the search for a line end starts at 1,500,000 - 1,048,576
        // = 451,424 and the text is cut after the first one found. If there is none, exactly those
        // 451,424 bytes are dropped.
        const qsizetype lineEnd = capturePending_.indexOf("\r\n", capturePending_.size() - kCapturePendingLimit);
        capturePending_.remove(0, lineEnd < 0 ? capturePending_.size() - kCapturePendingLimit : lineEnd + 2);
    }
}

// The echo text is captured as it is appended; this writes what an earlier append could not and
// moves the mark.
void TSessionEngine::SaveCapture()
{
    // Text put in with AppendToEchoBox sets this mark; without new text there is nothing to do.
    if (!echoChanged_)
        return;
    FlushCapture();
    captureMark_ = int(echo_.Text.size());
    echoChanged_ = false;
}

void TSessionEngine::LoadScrollback()
{
    QByteArray text;
    if (UserRootFolder.isEmpty() || !ReadFileToBytes(ScrollbackFileName(), text))
        return;
    echo_.Clear();
    // Appended directly and not through AppendToEchoBox, so old text is neither captured a second
    // time nor searched for notices. The mark then goes to its end.
    echo_.Append(text, kColourWindowText, false, false);
    echo_.Caret = int(echo_.Text.size());
    captureMark_ = int(echo_.Text.size());
}

bool TSessionEngine::EndedByDisconnect() const
{
    // Any case: the FBB end reasons read "FBB disconnect sent" and "FBB disconnect received".
    return PosNoCase(QByteArrayLiteral("disconnect"), contact_->DisconnectStatus) > 0;
}

// --- Write-back and display ---------------------------------------------------------------------------

void TSessionEngine::SendText(const QByteArray& data, bool binary)
{
    QByteArray out = data;
    // Lines end with CR alone on the link. This comes before the encryption, which therefore works
    // on the final form of the text.
    if (!binary)
        out.replace("\r\n", "\r");
    // Without a send hook nothing goes out and nothing is echoed.
    if (!OnSendData)
        return;
    if (LinkCipherOn) {
        if (!binary) {
            out = EncryptText(out, 2, contact_->SecureKeyText);
        } else {
            QByteArray work = out;
            if (EncryptString(work, contact_->SecureKey, 1, false))
                out = work;
            else
                WriteDebugLog(1, "Error calling EncryptString: " + LastFileError());
        }
    }
    OnSendData(out, binary, ChannelNumber);
    // The echo holds the data as it went out, encrypted on a secure link; HandleOwnSentText
    // deciphers it for display.
    if (EchoOwnSent)
        ReceiveQueue.AddObject(out, KindObject(kReceiveOwnSent));
}

// The line is in the queue before the hook is called, so a drain started by the hook finds it.
void TSessionEngine::QueueDisplay(const QByteArray& line)
{
    DisplayQueue.Add(line);
    QMutexLocker locker(&hooksLock_);
    if (OnDisplayQueued)
        OnDisplayQueued();
}

// Has no tag, so DrainDisplayQueue passes the line to OnTextLine and not to the echo box. The tags
// of the others choose the colour there.
void TSessionEngine::ShowTextLine(const QByteArray& text) { QueueDisplay(text); }
void TSessionEngine::ShowReceivedText(const QByteArray& text) { QueueDisplay("#R" + text); }
void TSessionEngine::ShowMonitorText(const QByteArray& text) { QueueDisplay("#M" + text); }
void TSessionEngine::ShowSentText(const QByteArray& text) { QueueDisplay("#E" + text); }
void TSessionEngine::ShowLinkMessage(const QByteArray& text) { QueueDisplay("#L" + text); }
void TSessionEngine::ShowInfoText(const QByteArray& text) { QueueDisplay("#I" + text); }

void TSessionEngine::DrainDisplayQueue()
{
    QByteArray line;
    // Holds the view for the whole batch, so many queued lines cost one refresh at Flush.
    echo_.HoldView = true;
    while (DisplayQueue.TakeFirst(line)) {
        quint32 colour = 0;
        const QByteArray tag = line.left(2);
        if (tag == "#E")
            colour = kColourSent;
        else if (tag == "#I")
            colour = kColourInfo;
        else if (tag == "#L")
            colour = kColourLink;
        else if (tag == "#M")
            colour = kColourMonitor;
        else if (tag == "#R")
            colour = kColourWindowText;
        else {
            if (OnTextLine)
                OnTextLine(line);
            continue;
        }
        // Hidden monitor text is dropped altogether: capture happens in AppendToEchoBox, so it
        // does not reach the file either.
        if (colour == kColourMonitor && HideMonitor)
            continue;
        QByteArray text = line.mid(2);
        // The marks are replaced before the test below, so a leading mark counts as a leading line
        // break. Mark, "End of binary upload", mark becomes that text with a line end, started on
        // a new line.
        text.replace(kSessionEngineBreak, "\r\n");
        bool newLine = false;
        if (text.startsWith("\r\n")) {
            text.remove(0, 2);
            newLine = true;
        }
        AppendToEchoBox(text, colour, newLine);
    }
    echo_.HoldView = false;
    echo_.Flush();
    // The capture file is appended once for all the lines taken.
    FlushCapture();
    // Trimming removes text from the box, which makes the old mark meaningless.
    if (echo_.Trim() > 0)
        captureMark_ = int(echo_.Text.size());
    keyboard_.Trim();
}

void TSessionEngine::AppendToEchoBox(const QByteArray& text, quint32 colour, bool startOnNewLine)
{
    // All pieces go to the capture, but only those flagged as text are offered to the notice
    // search. Captured text waits in capturePending_ until FlushCapture.
    echo_.Append(text, colour, startOnNewLine, TimeStampLines, [this](const QByteArray& piece, bool isText) {
        if (!CaptureFolder.isEmpty())
            capturePending_ += piece;
        if (isText)
            OfferNoticeFragment(piece);
    });
    echoChanged_ = true;
    if (OnEchoChanged)
        OnEchoChanged(ChannelNumber);
}

void TSessionEngine::OfferNoticeFragment(const QByteArray& fragment)
{
    if (ServerMode)
        return;
    // The first rule line opens a notice and its length is kept; the next one closes and shows it.
    // Lines between are collected, and one that AddNoticeLine refuses, or a text above the limit,
    // drops the whole notice.
    if (IsNoticeRule(fragment)) {
        if (!notice_) {
            notice_ = std::make_unique<TNoticeText>();
            notice_->RuleLength = int(fragment.size());
        } else {
            notice_->Shown = true;
            QMutexLocker locker(&hooksLock_);
            if (OnShowNotice)
                OnShowNotice(*notice_);
            notice_.reset();
        }
        return;
    }
    if (notice_ && (!AddNoticeLine(*notice_, fragment) || notice_->Size > kNoticeTextLimit))
        notice_.reset();
}

// --- Received and own sent text -------------------------------------------------------------------------

void TSessionEngine::HandleReceivedText(const QByteArray& data)
{
    TContactLog& contact = *contact_;
    contact.LastActivity = ProgramNow();
    // Received text means that the peer is answering again, so an upload still marked as active is
    // over.
    if (BinaryUploadActive) {
        BinaryUploadActive = false;
        lastBinaryUpload_ = false;
        if (VerboseTransfer)
            ShowInfoText(kSessionEngineBreak + "End of binary upload" + kSessionEngineBreak);
    }
    if (BinaryDownloadActive != lastBinaryDownload_) {
        lastBinaryDownload_ = BinaryDownloadActive;
        ShowInfoText(kSessionEngineBreak + "End of binary download" + kSessionEngineBreak);
    }
    // Pieces can end anywhere in a line; the rest waits here for the next piece.
    receivedBuffer_ += data;
    QByteArrayList lines =
        TelnetLineEnds ? TakeTelnetLines(receivedBuffer_, receivedLineEnd_) : TakeLines(receivedBuffer_);
    // A peer that never ends its line gets it cut, so it cannot fill memory.
    if (receivedBuffer_.size() > kSessionHeldLineLimit) {
        // The cut piece is handled like any other line, and what follows it starts a new one.
        lines.append(receivedBuffer_);
        receivedBuffer_.clear();
    }
    for (QByteArray line : lines) {
        // Tried only on the answering side, at security level 2 and before a SID is known. It
        // stands before the decipher test, so if a layer switches the cipher on here, this same
        // line is already deciphered.
        if (!SessionRunning && contact.RemoteSID.isEmpty() && !LinkCipherOn && contact.SecurityLevel == 2
            && !contact.IsCaller) {
            for (auto& layer : layers_)
                layer->SecureLinkDetect(*this, line);
        }
        if (LinkCipherOn)
            line = DecipherLine(line);
        ShowReceivedText(line + "\r\n");
        // Tested for every line, not once per piece: a layer can start the session on one line,
        // and the next line of the same piece then goes to SessionLine.
        if (SessionRunning) {
            if (contact.RemoteLocation.isEmpty() && !BinaryDownloadActive) {
                for (auto& layer : layers_)
                    layer->LocationComment(*this, line);
            }
            for (auto& layer : layers_) {
                if (layer->SessionLine(*this, line))
                    break;
            }
        } else {
            for (auto& layer : layers_) {
                if (layer->OpeningLine(*this, &line))
                    break;
            }
            // Asked after the opening layers have seen the line, so a mailbox they start on it
            // receives that line too.
            if (MailboxActive()) {
                for (auto& layer : layers_) {
                    if (layer->MailboxLine(*this, line))
                        break;
                }
            }
        }
    }
}

void TSessionEngine::HandleOwnSentText(const QByteArray& data)
{
    TContactLog& contact = *contact_;
    contact.LastActivity = ProgramNow();
    if (lastBinaryDownload_ && !BinaryDownloadActive) {
        lastBinaryDownload_ = false;
        if (VerboseTransfer)
            ShowInfoText(kSessionEngineBreak + "End of binary download" + kSessionEngineBreak);
    }
    // The marks differ only at the first echo after a change, so start and end are each announced
    // once.
    if (BinaryUploadActive != lastBinaryUpload_) {
        lastBinaryUpload_ = BinaryUploadActive;
        if (VerboseTransfer)
            ShowInfoText(kSessionEngineBreak + (BinaryUploadActive ? "Starting binary upload" : "End of binary upload") + kSessionEngineBreak);
    }
    CountLinkBytes(contact.TxBytes, data.size());
    // A binary upload shows one dot per piece in place of its data, and progress counts its framed
    // bytes.
    if (BinaryUploadActive) {
        if (VerboseTransfer)
            ShowSentText(QByteArrayLiteral("."));
        if (progress_.TxProgressOn) {
            progress_.AddFramedEchoed(int(data.size()));
            UpdateTxProgress(0, 0);
        }
        return;
    }
    // The echo is cut at CR even on a telnet link, since SendText turned the line ends into CR.
    ownSentBuffer_ += data;
    const QByteArrayList lines = TakeLines(ownSentBuffer_);
    for (QByteArray line : lines) {
        if (LinkCipherOn)
            line = DecipherLine(line);
        ShowSentText(line + "\r\n");
        if (progress_.TxProgressOn) {
            // Counts the deciphered line without its CR.
            progress_.AddCharsEchoed(int(line.size()));
            UpdateTxProgress(0, 0);
        }
    }
}

QByteArray TSessionEngine::DecipherLine(const QByteArray& line)
{
    // Must use the same mode and key text as SendText does for text, as both directions pass
    // through here.
    return DecryptText(line, 2, contact_->SecureKeyText);
}

// --- Progress ---------------------------------------------------------------------------------------

void TSessionEngine::UpdateRxProgress(int bytes, int chars)
{
    progress_.UpdateRx(bytes, chars);
    // Times are in days, so 1.0 / 86400 is one second. Each update sets the due time anew.
    rxTimer_->SetDueTime(ProgramNow() + 1.0 / 86400.0);
}

void TSessionEngine::UpdateTxProgress(int bytes, int chars)
{
    progress_.UpdateTx(bytes, chars);
    // Half a second, in the same unit.
    txTimer_->SetDueTime(ProgramNow() + 0.5 / 86400.0);
    NotifyLayoutChanged();
}

void TSessionEngine::UpdateRxTimeLeft()
{
    // Called by the timer outside the session's steps, so it takes the lock before reading the
    // contact record.
    QMutexLocker locker(&stateLock_);
    progress_.UpdateRxTimeLeft(contact_->RxTime, contact_->RxBytes, RateInSeconds);
}

void TSessionEngine::UpdateTxTimeLeft()
{
    QMutexLocker locker(&stateLock_);
    progress_.UpdateTxTimeLeft(contact_->TxTime, contact_->TxBytes, RateInSeconds);
}

void TSessionEngine::ShowLinkHeader()
{
    const TContactLog& contact = *contact_;
    // Without a mode text there is nothing to show, and LinkMode stays unset.
    if (contact.ModemModeText.isEmpty())
        return;
    QByteArrayList parts;
    if (!contact.SpeedText.isEmpty())
        parts += "Speed= " + contact.SpeedText;
    // Only the plus sign has to be added, as a negative number brings its own. Mode "P3", speed
    // "1200" and offset 50 show "<P3: Speed= 1200, Freq= +50>".
    if (contact.FreqOffset != kNoFreqOffset)
        parts += "Freq= " + QByteArray(contact.FreqOffset >= 0 ? "+" : "") + QByteArray::number(contact.FreqOffset);
    ShowLinkMessage('<' + contact.ModemModeText + ": " + parts.join(", ") + ">\r\n");
    // A link mode that is already known is kept.
    if (contact_->LinkMode.isEmpty())
        contact_->LinkMode = contact.ModemModeText;
}

#pragma once
// TSessionEngine: the message-exchange session engine of every link window (the core of the
// system's TRadioProtocolForm). The link window owns the link; the engine owns everything above it:
// the echo and keyboard panes, the receive, display and keyboard queues, the contact record of the
// current connection, the send and receive lists, and the protocol layers.
//
// Contract with the owner: before the first step of a connection it calls ResetSession and fills
// Contact(); it hands received data in with QueueReceivedData, calls ProcessLinkQueues from its
// timer, writes what OnSendData gets to its link, and after each step acts on (and clears)
// BreakInRequested, ChangeoverRequested, DisconnectRequested and passes BinaryReceive to its driver.
//
// Protocol layers (opening and identification, capability line, FBB proposals and transfer,
// station side, mailbox, plain BBS) plug in as TSessionLayer objects (AddLayer). The engine offers
// each hook to the layers in the order they were added; a handler hook stops at the first layer
// that takes it.
//
// Thread use: the owner calls everything on the main thread, except the telnet server, whose
// connection thread calls QueueReceivedData, SetConnected, ShowTextLine and ProcessLinkQueues on
// its own channel's engine. The three queues are thread-safe; every display queue operation calls
// OnDisplayQueued (which only posts), and DrainDisplayQueue runs on the main thread. The window
// reads the progress and layout through PanelFigures (a locked copy); OnLayoutChanged may come from
// the connection thread, so the window only posts from it.

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ContactRecord.h"
#include "Level10.h"
#include "SendList.h"
#include "SessionPanes.h"
#include "ThreadStringList.h"

#include <QMutex>
#include <QRecursiveMutex>

class TSessionEngine;
class TSubTimer;

// Receive kinds of ReceiveQueue entries.
enum : int {
    kReceiveData = 1,     // protocol data from the peer
    kReceiveMonitor = 2,  // other stations' traffic, modem status text
    kReceiveOwnSent = 3,  // our own data as sent
    kReceiveLink = 4,     // link message from the owner
    kReceiveInfo = 5,     // information line
};

// Session kinds.
enum : int { kSessionNone = 0, kSessionBbs = 1, kSessionFbb = 2 };

// The character that stands for a line break in display lines and protocol notices.
inline constexpr char kLineBreakMark = char(0xB6);

// On a telnet link: whether the byte after a line end is the second byte of that end (CR LF, CR NUL
// or LF CR), dropped with it.
inline constexpr bool IsTelnetLineEndPair(char end, char next)
{
    return (end == '\r' && (next == '\n' || next == '\0')) || (end == '\n' && next == '\r');
}

// Whether the bytes after a line end begin with CR LF that make it CR CR LF (a line end doubled by the
// peer's text stream), dropped with it. A CR peer's empty line has no LF, a CR LF peer's no CR CR.
inline bool IsTelnetDoubledLineEnd(char end, QByteArrayView next)
{
    return end == '\r' && next.startsWith("\r\n");
}

// One protocol layer. Every hook has a do-nothing default; handlers return true when they took the
// input. The engine owns its layers.
class TSessionLayer
{
public:
    virtual ~TSessionLayer() = default;
    // ResetSession: clear this layer's per-session state.
    virtual void Reset(TSessionEngine&) {}
    // Caller side: the opening line handler, with a received line, or null to re-check its start
    // conditions (every connected step).
    virtual bool OpeningLine(TSessionEngine&, const QByteArray*) { return false; }
    // Answering side: the station-side start, every connected step (the layer acts once).
    virtual void StationSideStart(TSessionEngine&) {}
    // A line of a running session (SessionKind 1 or 2).
    virtual bool SessionLine(TSessionEngine&, const QByteArray&) { return false; }
    // The peer's location comment while none was seen (running session, no binary download).
    virtual void LocationComment(TSessionEngine&, const QByteArray&) {}
    // Answering side, before the line is shown: secure-link detection; may start the cipher and
    // change the line.
    virtual void SecureLinkDetect(TSessionEngine&, QByteArray&) {}
    // Binary data while a binary download is active (the block cutter).
    virtual bool BinaryData(TSessionEngine&, const QByteArray&) { return false; }
    // The station mailbox.
    virtual bool MailboxActive(const TSessionEngine&) const { return false; }
    virtual bool MailboxLine(TSessionEngine&, const QByteArray&) { return false; }
    virtual void EndMailbox(TSessionEngine&) {}
    // The session of this kind ended by link loss (clean-up: keep partial messages, re-post ours).
    virtual void EndSession(TSessionEngine&, int) {}
    // Work the layer left for a quiet moment of the link is done now (before statuses are read).
    virtual void SettlePending(TSessionEngine&) {}
};

class TSessionEngine
{
public:
    TSessionEngine(const QByteArray& windowName);
    ~TSessionEngine();  // drains the display, saves the scrollback, re-posts messages still "Sending"
    TSessionEngine(const TSessionEngine&) = delete;
    TSessionEngine& operator=(const TSessionEngine&) = delete;

    // --- Owner settings ---
    std::function<void(const QByteArray& data, bool binary, int channel)> OnSendData;
    std::function<void(const QByteArray& line)> OnTextLine;
    std::function<void(int channel)> OnEchoChanged;
    // Called after every display queue operation, from the queuing thread; the window posts a
    // drain. Null: the owner drains itself.
    std::function<void()> OnDisplayQueued;
    // Called when the keyboard pane's visibility or the status panel's changes (window).
    std::function<void()> OnLayoutChanged;
    // The window's three hooks (display, layout, notice) are set before the engine is shared and
    // called under a lock; clearing them waits for a call in progress on another thread, and none
    // reaches the window afterwards.
    void ClearWindowHooks();

    int ChannelNumber = 0;
    int MessageLineWidth = 72;
    bool EchoOwnSent = false;
    bool HideMonitor = false;
    bool VerboseTransfer = false;
    bool RateInSeconds = false;
    bool TimeStampLines = false;
    bool DeferAll = false;
    bool RefreshSendList = false;
    bool LocalEcho = false;
    bool CompactDisplay = false;
    bool ServerMode = false;  // no notice windows
    // A telnet link: a bare LF ends a received line too, and CR LF, LF CR and CR NUL are one end.
    bool TelnetLineEnds = false;
    // Station-side server notice.
    bool ServerNoticeEnabled = false;
    double ServerNoticeHours = 0;
    QByteArray ServerNoticeFile;
    // Folders (with trailing "/"): captures and the per-user data root (scrollback, Ctrl files).
    QByteArray CaptureFolder;
    QByteArray UserRootFolder;
    // Keyboard send options: wrap width text and words mode.
    QByteArray WrapText = QByteArrayLiteral("72");
    bool WordsMode = false;

    const QByteArray WindowName;
    const QByteArray WindowKind;

    // --- Link state and requests ---
    bool Connected() const { return connected_; }
    bool BBSMode() const { return bbsMode_; }
    bool SessionRunning = false;
    int SessionKind = kSessionNone;
    bool BreakInRequested = false;
    bool ChangeoverRequested = false;
    bool DisconnectRequested = false;
    bool BinaryReceive = false;
    // Binary transfer state of the transfer layer.
    bool BinaryDownloadActive = false;
    bool BinaryUploadActive = false;
    // The link cipher (secure link); key text and key are the contact record's.
    bool LinkCipherOn = false;
    bool KeyboardVisible() const { return keyboard_.Visible; }
    bool StatusPanelVisible() const { return statusPanelVisible_; }

    // --- Queues ---
    TThreadStringList ReceiveQueue;  // object = receive kind
    TThreadStringList DisplayQueue;
    TThreadStringList KeyboardQueue;

    // --- Session objects ---
    TContactLog& Contact() { return *contact_; }
    const TContactLog& Contact() const { return *contact_; }
    std::unique_ptr<TSendMessageList> SendList;
    std::unique_ptr<TSendMessageList> ReceiveList;
    QByteArrayList BatchList;
    QByteArrayList DeferredList;
    std::unique_ptr<TTWProtocol> Level10;
    // Starts the level-10 protocol for the contact (ProtocolName "TWP").
    void StartLevel10();

    TEchoPane& Echo() { return echo_; }
    TKeyboardPane& Keyboard() { return keyboard_; }
    // The engine's own figures: its thread only (the connection's step, or the main thread).
    TTransferProgress& Progress() { return progress_; }
    // What the window shows, copied under the engine's lock: any thread.
    struct TPanelFigures {
        TTransferProgress Progress;
        bool KeyboardVisible = false;
        bool StatusPanelVisible = false;
    };
    TPanelFigures PanelFigures() const;
    TNoticeText* PendingNotice() const { return notice_.get(); }
    // The window takes a finished notice to show it.
    std::function<void(const TNoticeText&)> OnShowNotice;

    void AddLayer(std::unique_ptr<TSessionLayer> layer);
    // The layers in the order they were added; FindLayer gives the first of a type (null: none).
    int LayerCount() const { return int(layers_.size()); }
    TSessionLayer* Layer(int index) const
    {
        return index >= 0 && index < LayerCount() ? layers_[size_t(index)].get() : nullptr;
    }
    template <class T>
    T* FindLayer() const
    {
        for (const auto& layer : layers_) {
            if (T* found = dynamic_cast<T*>(layer.get()))
                return found;
        }
        return nullptr;
    }

    // Services of the opening layer that the forwarding layers call; the opening layer fills them.
    // An empty one gives the default in its comment.
    struct TOpeningHooks {
        // The identification comment line ending in the tail. Empty: no line.
        std::function<QByteArray(const QByteArray& tail)> BuildIdentLine;
        // The capability line parser; true when the line held one. Empty: false.
        std::function<bool(const QByteArray& line)> ParseCapabilityLine;
        // A ";PR:" line checked against OwnChallenge (cleared when right). Empty: nothing.
        std::function<void(const QByteArray& line)> CheckPasswordResponse;
        // Our ";PR:" line (CR LF ended) answering PeerChallenge, which it clears, setting
        // ChallengeAnswered. Empty: no line.
        std::function<QByteArray()> PasswordResponseLine;
    };
    TOpeningHooks Opening;

    // --- Operations of the owner ---
    void QueueReceivedData(const QByteArray& data, int kind);
    void SetConnected(bool value);
    void SetBBSMode(bool value);
    void ProcessLinkQueues();
    void QueueKeyboardText();
    void ClearKeyboardBox();
    // The key handler; returns false for a key left to the box (backspace).
    bool KeyboardBoxKeyPress(char key);
    void ResetSession();
    void SaveCapture();
    void LoadScrollback();
    bool EndedByDisconnect() const;

    // --- Write-back and display ---
    void SendText(const QByteArray& data, bool binary);
    void ShowTextLine(const QByteArray& text);
    void ShowReceivedText(const QByteArray& text);
    void ShowMonitorText(const QByteArray& text);
    void ShowSentText(const QByteArray& text);
    void ShowLinkMessage(const QByteArray& text);
    void ShowInfoText(const QByteArray& text);
    // The display drain: renders every queued line into the echo pane, then trims both panes.
    void DrainDisplayQueue();
    void AppendToEchoBox(const QByteArray& text, quint32 colour, bool startOnNewLine);

    // --- Progress (transfer layer) ---
    void UpdateRxProgress(int bytes, int chars);
    void UpdateTxProgress(int bytes, int chars);
    void UpdateRxTimeLeft();
    void UpdateTxTimeLeft();
    void ShowLinkHeader();

    // Day capture file: CaptureFolder + WindowName + "." + yymmdd + ".txt".
    QByteArray CaptureFileName() const;
    QByteArray ScrollbackFileName() const;

    // The received-text and own-sent-text handlers (the binary cutter hands text after a download
    // back to the first).
    void HandleReceivedText(const QByteArray& data);
    void HandleOwnSentText(const QByteArray& data);
    // Drops the partial received line (the station side's banner start).
    void ClearReceivedTextBuffer() { receivedBuffer_.clear(); }

private:
    void OfferNoticeFragment(const QByteArray& fragment);
    void FlushCapture();
    void ApplyKeyboardVisibility();
    void QueueDisplay(const QByteArray& line);
    QByteArray DecipherLine(const QByteArray& line);
    bool MailboxActive() const;
    void RepostSending();

    // Held by every step of the engine (the connection thread's ProcessLinkQueues, SetConnected)
    // and by the main thread's time-left timers and PanelFigures: guards the progress figures, the
    // contact record's counters and the layout flags between the two threads.
    mutable QRecursiveMutex stateLock_;
    // Held while a window hook runs and while the hooks are cleared.
    QMutex hooksLock_;
    void NotifyLayoutChanged();
    std::unique_ptr<TContactLog> contact_;
    bool inStep_ = false;
    std::vector<std::unique_ptr<TSessionLayer>> layers_;
    // Read by the main thread (the telnet server's close question) while a connection thread sets it.
    std::atomic<bool> connected_{false};
    bool bbsMode_ = false;
    bool statusPanelVisible_ = false;
    QByteArray receivedBuffer_;
    char receivedLineEnd_ = 0;  // telnet: the end of the last received line, its pair not yet seen
    QByteArray ownSentBuffer_;
    bool lastBinaryDownload_ = false;
    bool lastBinaryUpload_ = false;
    TEchoPane echo_;
    TKeyboardPane keyboard_;
    TTransferProgress progress_;
    std::unique_ptr<TNoticeText> notice_;
    QByteArray capturePending_;
    int captureMark_ = 0;
    bool echoChanged_ = false;
    std::unique_ptr<TSubTimer> rxTimer_;
    std::unique_ptr<TSubTimer> txTimer_;
};

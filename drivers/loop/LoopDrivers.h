#pragma once
// The two drivers that carry the message exchange without a radio modem, over the line protocol of
// LoopLines.h, presenting themselves as a modem in the mode "Local" that connects, sends data,
// acknowledges and disconnects like an ARQ modem:
//   tUDPLoop       ("Local Loop", "LocalLoop", "Local-Loop"): copies of the program exchange the
//                  lines through the shared loop file (an empty description or one beginning with
//                  ":"), or over a real port when given one.
//   TDStarDecoder  ("D-Star"): the lines over a serial port to D-STAR equipment (slow data).
// Received items go to the Pactor channel's receive queue: data of this station's link with kind 1,
// lines meant for other links with kind 2, own sent data 3, link messages 4.
//
// Threads: like every driver, created and freed by the decoder list on the main thread; the owning
// window's timer calls Poll and the link operations. Poll, Connect, Disconnect and SendData hold
// PollLock, so a poll from the radio thread never meets them halfway. A loop file wait (the lock,
// at most sixty poll intervals) blocks the calling thread.

#include "LoopLines.h"

#include "Decoder.h"

#include <QByteArray>
#include <QByteArrayList>

// Per-user settings key ("Hardware" section) holding the loop file's path.
inline constexpr char LocalLoopSection[] = "Hardware";
inline constexpr char LocalLoopFileKey[] = "Local Loop Folder";
inline constexpr char LocalLoopDefaultFileName[] = "LocalLoop.txt";

// What both drivers share: the line handling and the link operations.
class TLoopLineDecoder : public TDecoder
{
public:
    explicit TLoopLineDecoder(const QByteArray& modemType);

    TDateTime ConnectTime = 0;  // time of the last Connect
    // Received text without CR past this is dropped. A data line carries one send whole, in Base64.
    static constexpr qsizetype MaxLineLength = qsizetype(64) << 20;

    bool SupportsBinaryTransfer() override { return true; }
    TDecoderModes GetSupportedModes() override;  // Pactor1 to Pactor4 and Clover (496)
    int MaxFSKAmplitude() override { return 1000; }
    int MaxPSKAmplitude() override { return 1000; }
    bool IsChannelFree() override { return true; }
    bool RequestScanLock() override { return true; }
    bool PollScanLock(quint8& answer) override
    {
        answer = 1;
        return true;
    }
    bool Initialize(int modeCode) override;
    int LeaveMode() override { return 1; }
    void Connect(const QByteArray& target) override;
    void Disconnect() override;
    void SendData(const QByteArray& text) override;

    // Handles one received line (the Poll step; public for the tests).
    void HandleLine(const QByteArray& line);

protected:
    void DoPoll() override;
    // Sends a reply line (c, d, x) at once; it never waits for an acknowledgement.
    virtual void SendControlLine(const QByteArray& line) = 0;
    // Sends a line of our own (C, X, D): at once to the loop file, or queued for the port.
    virtual void SendLinkLine(const QByteArray& line) = 0;
    // Reads at most one received line; empty when none.
    virtual QByteArray ReadLine() = 0;
    // Step after the line: the call time-out of the local loop.
    virtual void AfterLine() {}
    // The D-Star driver drops its queued data when the other side ends the link.
    virtual bool DropsDataOnDisconnectRequest() const { return false; }

    void QueueLinkMessage(const QByteArray& text);
    // Over a port: everything waiting is appended to ReceiveBuffer; the text before the first CR,
    // trimmed, is the line. Text without CR that grows past MaxLineLength is dropped (logged).
    QByteArray ReadPortLine();
    // Ends the link: not outgoing, idle, no submode, no disconnect request, status 4.
    void SetIdle();

private:
    qsizetype scannedTo_ = 0;  // ReceiveBuffer holds no CR before this
};

class tUDPLoop : public TLoopLineDecoder
{
public:
    explicit tUDPLoop(const QByteArray& modemType);

    QByteArray LoopFileName;
    bool FileMode = false;  // working on the shared loop file

    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;
    void ClosePort() override;
    bool IsPortOpen() override;
    // Opens the loop file when the driver was never given a port (see the .cpp).
    bool Initialize(int modeCode) override;

    // Lines that the loop file did not take (its lock not had); written first at the next poll.
    int PendingFileLineCount() const { return int(pendingFileLines_.size()); }

protected:
    void SendControlLine(const QByteArray& line) override;
    void SendLinkLine(const QByteArray& line) override;
    QByteArray ReadLine() override;
    void AfterLine() override;

private:
    int LockWaitMs() const;
    void WriteFileLine(const QByteArray& line);
    void FlushPendingFileLines();

    TLoopFile file_;
    QByteArrayList pendingFileLines_;
};

class TDStarDecoder : public TLoopLineDecoder
{
public:
    explicit TDStarDecoder(const QByteArray& modemType);

    bool CallPending = false;  // set by Connect
    int CommandTries = 0;

    // Always XON/XOFF, whatever the caller asked.
    bool OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize) override;
    bool IsPortReady() override { return Port.IsOpen(); }
    // A command without an answer is written again every two poll intervals; the tenth time-out
    // drops it and ends the link.
    void ProcessCommandQueue() override;
    void Connect(const QByteArray& target) override;

protected:
    void SendControlLine(const QByteArray& line) override;
    void SendLinkLine(const QByteArray& line) override;
    QByteArray ReadLine() override { return ReadPortLine(); }
    bool DropsDataOnDisconnectRequest() const override { return true; }
};

// Installs both creators into the decoder list's factory (main thread, at start-up).
void InstallLoopDriverCreators();

/*
 * Runs a simple link protocol over text lines, in which the letters C, D and X request a
 * connection, carry data and end the link, and c, d and x answer them. The shared base class holds
 * the link state and the protocol; its two subclasses decide how lines travel, through a common
 * file or a port for the local loop and through a port for D-Star. A poll takes at most one line,
 * lets HandleLine change the state and send the answer, then calls AfterLine. HandleLine and the
 * user actions Connect, Disconnect and SendData change the link under PollLock.
 */
#include "LoopDrivers.h"

#include "DecoderList.h"

#include "DebugLog.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <algorithm>

namespace {

constexpr char CR = '\r';

}  // namespace

// --- Shared line handling -------------------------------------------------------------------------

TLoopLineDecoder::TLoopLineDecoder(const QByteArray& modemType) : TDecoder(modemType)
{
    SetAmplitudeScale(1.0);
}

TDecoderModes TLoopLineDecoder::GetSupportedModes()
{
    return DecoderModeBit(dmPactor1) | DecoderModeBit(dmPactor2) | DecoderModeBit(dmPactor3) |
           DecoderModeBit(dmPactor4) | DecoderModeBit(dmClover);
}

bool TLoopLineDecoder::Initialize(int modeCode)
{
    // Lasts only until the next DoPoll, which sets dmLocal.
    Mode = quint8(modeCode);
    return true;
}

void TLoopLineDecoder::QueueLinkMessage(const QByteArray& text)
{
    QueueReceived(PactorChannel, text, rkLinkMessage);
}

// Leaves RemoteCall alone, so callers can still name the station in the message or answer that
// follows. Clearing the data queues is also left to them.
void TLoopLineDecoder::SetIdle()
{
    Outgoing = false;
    LinkState = lsIdle;
    LinkSubmode = lmNone;
    DisconnectRequested = false;
    StatusCode = 4;
}

QByteArray TLoopLineDecoder::ReadPortLine()
{
    // Takes one line per call; further complete lines wait in the buffer. With "abc" searched and
    // "d\r" arriving, the search starts at 3, finds the CR at 4 and returns "abcd".
    ReadPortIntoBuffer();
    // The bytes before scannedTo_ hold no CR: only what came since is searched.
    const qsizetype end = ReceiveBuffer.indexOf(CR, std::min(scannedTo_, ReceiveBuffer.size()));
    if (end < 0) {
        scannedTo_ = ReceiveBuffer.size();
        // Keeps a source that sends no CR from growing the buffer without limit.
        if (ReceiveBuffer.size() > MaxLineLength) {
            WriteDebugLog(1, ModemType + ": " + QByteArray::number(ReceiveBuffer.size()) +
                                 " received bytes without CR dropped");
            ReceiveBuffer.clear();
            scannedTo_ = 0;
        }
        return {};
    }
    const QByteArray line = TrimBlanks(ReceiveBuffer.left(end));
    ReceiveBuffer.remove(0, end + 1);
    // The bytes behind the CR have not been searched. With an old offset of 3, a remaining "x\ry"
    // would hide its CR at index 1.
    scannedTo_ = 0;
    return line;
}

void TLoopLineDecoder::DoPoll()
{
    // These defaults come before the line is handled, because HandleLine may change the direction
    // to 2 for received data. AfterLine runs without a line too, which the call timeout of the
    // local loop relies on.
    Mode = dmLocal;
    DirectionCode = 4;
    TDecoder::DoPoll();
    const QByteArray line = ReadLine();
    if (!line.isEmpty())
        HandleLine(line);
    AfterLine();
    LastActivityTime = ProgramNow();
}

void TLoopLineDecoder::HandleLine(const QByteArray& line)
{
    QMutexLocker locker(&PollLock);
    const TLoopLine parsed = ParseLoopLine(line);
    // A line sent under our own call is dropped before it touches any state, StatusCode included.
    if (TextEquals(parsed.Sender, MyCall))
        return;
    StatusCode = 3;
    const quint8 state = LinkState.load();
    // A link being closed still counts here, so X and x can finish it. Data needs lsConnected
    // itself: what arrives after Disconnect is shown as monitor text and gets no d.
    const bool connected = state == lsConnected || state == lsDisconnecting;
    const bool forMe = TextEquals(parsed.Addressee, MyCall);
    const bool ourLink = forMe && TextEquals(parsed.Sender, RemoteCall);
    const QByteArray pair = parsed.Addressee + " de " + parsed.Sender;
    switch (parsed.Letter) {
    case 'C':
        // A call is accepted only when idle or closing. In other states, even while calling that
        // same station, it is just reported as monitor text.
        if ((state == lsDisconnecting || state == lsIdle) && forMe) {
            Outgoing = false;
            LinkState = lsConnected;
            // Set before the answer and the message, as both are built from it.
            RemoteCall = parsed.Sender;
            SendControlLine(MakeLoopLine('c', RemoteCall, MyCall));
            QueueLinkMessage("<Connected to " + RemoteCall + ">\r\n");
        } else {
            QueueReceived(PactorChannel, "<Connect request " + pair + ">\r\n", rkMonitor);
        }
        break;
    case 'D':
        if (state == lsConnected && ourLink) {
            // An empty item in a receive queue marks a disconnect, so empty data is not queued.
            if (parsed.Data.isEmpty())
                WriteDebugLog(2, "Local loop: data line without data: " + MakePrintableText(line, 200));
            else
                QueueReceived(PactorChannel, parsed.Data, rkProtocolData);
            // An empty data line is answered too, since d is what lets the sender clear its
            // DataInFlight.
            SendControlLine(MakeLoopLine('d', RemoteCall, MyCall));
            DirectionCode = 2;
        } else if (!parsed.Data.isEmpty()) {
            QueueReceived(PactorChannel, parsed.Data, rkMonitor);
        }
        break;
    case 'X':
        if (connected && ourLink) {
            // Clearing the queue cannot lose the x below, because SendControlLine does not go
            // through OutputDataQueue.
            if (DropsDataOnDisconnectRequest())
                OutputDataQueue.Clear();
            SetIdle();
            QueueLinkMessage("<Disconnected from " + RemoteCall + ">\r\n");
            SendControlLine(MakeLoopLine('x', RemoteCall, MyCall));
        } else {
            QueueReceived(PactorChannel, "<Disconnect request: " + pair + ">\r\n", rkMonitor);
        }
        break;
    case 'c':
        // An answer that comes after the call was given up finds another state and is ignored.
        if (state == lsConnecting && ourLink) {
            LinkState = lsConnected;
            QueueLinkMessage("<Connected to " + RemoteCall + ">\r\n");
            DataInFlight.clear();
        }
        break;
    case 'd':
        if (state == lsConnected && ourLink)
            DataInFlight.clear();
        break;
    case 'x':
        if (connected && ourLink) {
            SetIdle();
            OutputDataQueue.Clear();
            QueueLinkMessage("<Disconnected from " + RemoteCall + ">\r\n");
            DataInFlight.clear();
        }
        break;
    default:
        break;
    }
}

void TLoopLineDecoder::Connect(const QByteArray& target)
{
    QMutexLocker locker(&PollLock);
    TDecoder::Connect(target);
    // Checked after the base call; without a remote station no line goes out and the timeout clock
    // is not started.
    if (RemoteCall.isEmpty())
        return;
    SendLinkLine(MakeLoopLine('C', RemoteCall, MyCall));
    QueueLinkMessage("<Calling " + RemoteCall + ">\r\n");
    ConnectTime = ProgramNow();
}

void TLoopLineDecoder::Disconnect()
{
    QMutexLocker locker(&PollLock);
    const quint8 state = LinkState.load();
    // Outside these three states there is no partner to tell, so the state just returns to idle.
    if (state != lsConnecting && state != lsConnected && state != lsDisconnecting) {
        LinkState = lsIdle;
        return;
    }
    if (!RemoteCall.isEmpty()) {
        SendLinkLine(MakeLoopLine('X', RemoteCall, MyCall));
        QueueLinkMessage("<Disconnecting from " + RemoteCall + ">\r\n");
    }
    // The first Disconnect on a live link waits for x in lsDisconnecting. A second one, or one
    // during a call, sends X and goes idle at once, so a silent partner cannot hold the link.
    if (state == lsConnecting || state == lsDisconnecting) {
        LinkState = lsIdle;
    } else {
        LinkState = lsDisconnecting;
        DisconnectRequested = true;
    }
}

void TLoopLineDecoder::SendData(const QByteArray& text)
{
    QMutexLocker locker(&PollLock);
    // Needs a station and some text, but not a link: a receiver without one shows the line as
    // monitor text. The text is echoed as own text when handed over, not when acknowledged.
    if (RemoteCall.isEmpty() || text.isEmpty())
        return;
    SendLinkLine(MakeLoopDataLine(RemoteCall, MyCall, text));
    QueueReceived(PactorChannel, text, rkOwnSent);
    DirectionCode = 1;
}

// --- Local loop -----------------------------------------------------------------------------------

tUDPLoop::tUDPLoop(const QByteArray& modemType) : TLoopLineDecoder(modemType)
{
    const QByteArray fallback = CommonRootPath + LocalLoopDefaultFileName;
    // UserIni may be null, in which case the default file under the common root is used.
    const QByteArray name =
        UserIni ? UserIni->ReadString(LocalLoopSection, LocalLoopFileKey, fallback) : fallback;
    LoopFileName = MakeAbsolutePath(name);
    file_.SetFileName(LoopFileName);
}

bool tUDPLoop::OpenPort(const QByteArray& description, int inBufferSize, int flowOptions, int outBufferSize)
{
    // An empty description or one starting with a colon selects the loop file. The name is set
    // again here so that the current LoopFileName counts.
    if (description.isEmpty() || description.startsWith(':')) {
        file_.SetFileName(LoopFileName);
        const QByteArray folder = ExtractPathPart(LoopFileName);
        if (!folder.isEmpty() && !FolderExists(folder))
            CreateFolderPath(folder);
        FileMode = true;
        return true;
    }
    // A port given after the loop file replaces it.
    FileMode = false;
    // Applies to serial ports only and is set before the port is opened.
    if (IsSerialPortName(description))
        IgnoreCTS = true;
    return TDecoder::OpenPort(description, inBufferSize > 0 ? inBufferSize : DecoderPortBufferSize, flowOptions,
                              outBufferSize > 0 ? outBufferSize : DecoderPortBufferSize);
}

void tUDPLoop::ClosePort()
{
    // Without this, IsPortOpen would go on reporting an open port in file mode.
    FileMode = false;
    TDecoder::ClosePort();
}

bool tUDPLoop::IsPortOpen()
{
    return FileMode || Port.IsOpen();
}

bool tUDPLoop::Initialize(int modeCode)
{
    // The decoder list opens no port for an empty description, which is how the loop file is
    // chosen: a driver that was never given a port works on the loop file.
    if (!IsPortOpen() && PortDescription.isEmpty())
        OpenPort(QByteArray(), 0, 0, 0);
    return TLoopLineDecoder::Initialize(modeCode);
}

int tUDPLoop::LockWaitMs() const
{
    // PollInterval is a fraction of a day, hence the 86400000 ms per day. An interval of 100 ms
    // gives about 6000 ms.
    return int(60 * PollInterval * 86400000.0);
}

void tUDPLoop::FlushPendingFileLines()
{
    while (!pendingFileLines_.isEmpty()) {
        // A line leaves the list only once it is written, and the first failure ends the loop, so
        // nothing is lost or overtaken.
        if (!file_.AppendLine(pendingFileLines_.first(), ProgramNow(), LockWaitMs()))
            return;
        pendingFileLines_.removeFirst();
    }
}

void tUDPLoop::WriteFileLine(const QByteArray& line)
{
    // Lines keep their order: while older ones wait, a new one waits behind them.
    FlushPendingFileLines();
    // If A is still waiting when B comes, B is not tried and the list becomes A, B. If the flush
    // got A out, B is written directly.
    if (pendingFileLines_.isEmpty() && file_.AppendLine(line, ProgramNow(), LockWaitMs()))
        return;
    WriteDebugLog(2, "Local loop: line kept for the next poll: " + line.left(80));
    pendingFileLines_.append(line);
}

void tUDPLoop::SendControlLine(const QByteArray& line)
{
    // On a port, answers are written at once, ahead of anything in OutputDataQueue. The CR is
    // added only there; the loop file gets the bare line.
    if (FileMode)
        WriteFileLine(line);
    else
        WriteString(line + CR);
}

void tUDPLoop::SendLinkLine(const QByteArray& line)
{
    if (FileMode)
        WriteFileLine(line);
    else
        OutputDataQueue.Add(line + CR);
}

QByteArray tUDPLoop::ReadLine()
{
    if (!FileMode) {
        // Without DataAck nothing waits for a d, so data counts as delivered at the next poll. In
        // file mode this holds regardless of DataAck.
        if (!DataAck)
            DataInFlight.clear();
        return ReadPortLine();
    }
    // Retries waiting lines on each poll, so they go out even if nothing new is sent.
    FlushPendingFileLines();
    DataInFlight.clear();
    QByteArray line;
    // The result comes back through line; if it stays empty, DoPoll handles nothing.
    file_.TakeLine(MyCall, ProgramNow(), 30 * PollInterval, LockWaitMs(), line);
    return line;
}

void tUDPLoop::AfterLine()
{
    // Runs after HandleLine, so a c read in the same poll still beats the timeout. With a poll
    // interval of 100 ms a call is given up after about 2 seconds.
    if (LinkState.load() != lsConnecting || ProgramNow() - ConnectTime <= 20 * PollInterval)
        return;
    SetIdle();
    QueueLinkMessage("<Call timeout, no response from " + RemoteCall + ">\r\n");
}

// --- D-Star ---------------------------------------------------------------------------------------

TDStarDecoder::TDStarDecoder(const QByteArray& modemType) : TLoopLineDecoder(modemType)
{
}

bool TDStarDecoder::OpenPort(const QByteArray& description, int inBufferSize, int /*flowOptions*/,
                             int outBufferSize)
{
    // The caller's flow option is ignored; 1 is passed whatever it was.
    return TDecoder::OpenPort(description, inBufferSize, 1, outBufferSize);
}

void TDStarDecoder::Connect(const QByteArray& target)
{
    TLoopLineDecoder::Connect(target);
    CallPending = true;
}

void TDStarDecoder::ProcessCommandQueue()
{
    const TDateTime now = ProgramNow();
    // One command is outstanding at a time; the next leaves only when CommandInFlight is empty.
    if (!CommandInFlight.isEmpty()) {
        if (now <= CommandSentTime + 2 * PollInterval)
            return;
        ++CommandTries;
        // Tries 1 to 9 send the command again and the tenth expiry gives up, so it is sent ten
        // times in all, with more than two poll intervals after each.
        if (CommandTries < 10) {
            WriteDebugLog(2, "Retry #" + QByteArray::number(CommandTries) + ": " + CommandInFlight);
            WriteString(CommandInFlight);
            CommandSentTime = now;
            return;
        }
        ++TimeoutCount;
        SetIdle();
        QueueLinkMessage("<Command timeout, no response from " + RemoteCall + ">\r\n");
        WriteDebugLog(1, "Timeout in ProcessCommandQueue... dumped: " + CommandInFlight);
        // Cleared last because the log line above still needs the text; the next queued command
        // then starts on a later call.
        CommandInFlight.clear();
        CommandTries = 0;
        return;
    }
    if (DataInFlight.isEmpty())
        TimeoutCount = 0;
    LastActivityTime = now;
    QByteArray command;
    if (CommandQueue.TakeFirst(command)) {
        // Line feeds are removed before the command is stored, so a retry sends the same bytes as
        // the first attempt.
        command.replace('\n', QByteArray());
        CommandInFlight = command;
        CommandTries = 0;
        WriteString(command);
        CommandSentTime = now;
    }
}

void TDStarDecoder::SendControlLine(const QByteArray& line)
{
    WriteString(line + CR);
}

void TDStarDecoder::SendLinkLine(const QByteArray& line)
{
    // Requests and data wait in OutputDataQueue, not in CommandQueue, so the retry count above
    // does not apply to them.
    OutputDataQueue.Add(line + CR);
}

// --- Factory --------------------------------------------------------------------------------------

void InstallLoopDriverCreators()
{
    // Has to run before a driver of either family is requested. The creators capture nothing and
    // hand each new decoder to the caller, who owns it.
    InstallDriverCreator(TDriverFamily::LocalLoop, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<tUDPLoop>(modemType);
    });
    InstallDriverCreator(TDriverFamily::DStar, [](const QByteArray& modemType) -> std::unique_ptr<TDecoder> {
        return std::make_unique<TDStarDecoder>(modemType);
    });
}

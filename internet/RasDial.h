#pragma once
// Dial-up entries. On Linux an entry is a NetworkManager connection profile: the layer lists the
// profiles, brings one up and down with the connection program (user setting [Dialer]
// "Connection Program", "nmcli" by default; started with an argument list, never a shell) and
// reports the dial's progress through the notifier in the RAS state and error codes the dialer
// understands.
//
// Threads: the dialer thread calls Dial, HangUp, GetConnectStatus and CountConnections; the
// notifier runs on the layer's own dial thread. The windows call EnumEntries on the main thread.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// RAS connection states and error codes the dialer acts on.
inline constexpr int RASCS_OpenPort = 0;
inline constexpr int RASCS_ConnectDevice = 2;
inline constexpr int RASCS_Connected = 8192;
inline constexpr int RASCS_Disconnected = 8193;
inline constexpr int RasErrorPending = 600;
inline constexpr int RasErrorBufferTooSmall = 603;
inline constexpr int RasErrorCannotFindEntry = 623;
inline constexpr int RasErrorPortNotConnected = 651;
inline constexpr int RasErrorNoResponses = 668;
inline constexpr int RasErrorPppTimeout = 718;
inline constexpr int RasErrorInvalidHandle = 6;

QByteArray RasStateText(int state);
QByteArray RasErrorText(int code);

struct TRasDialParams
{
    QByteArray EntryName;
    QByteArray PhoneNumber;
    QByteArray CallbackNumber;
    QByteArray UserName;
    QByteArray Password;
    QByteArray Domain;
};

// Called with (connection state, error code); error 0 means none, 600 pending.
using TRasNotifier = std::function<void(int state, int error)>;

class TRasLayer
{
public:
    virtual ~TRasLayer() = default;
    // Adds the entry names; false when they cannot be listed.
    virtual bool EnumEntries(QByteArrayList& names) = 0;
    virtual bool GetEntryDialParams(const QByteArray& entry, TRasDialParams& params) = 0;
    // Starts a dial and returns at once: 0 with a handle, or an error code (a handle may still come
    // back, to be hung up).
    virtual int Dial(const TRasDialParams& params, const TRasNotifier& notifier, quintptr& handle) = 0;
    // quick: at shutdown, with short time limits.
    virtual int HangUp(quintptr handle, bool quick) = 0;
    // 0 with the connection's state, or an error code (6: the connection is gone).
    virtual int GetConnectStatus(quintptr handle, int& state) = 0;
    // Dial-up connections up now; 0 on any error.
    virtual int CountConnections() = 0;
};

// The process-wide layer (the NetworkManager one unless a test installed another). LoadRasApi
// makes it on first use: true when it is usable.
bool LoadRasApi();
TRasLayer* RasLayer();
void InstallRasLayer(std::unique_ptr<TRasLayer> layer);

// NetworkManager through its command-line program.
class TNmcliRasLayer : public TRasLayer
{
public:
    explicit TNmcliRasLayer(const QByteArray& program = QByteArray());
    ~TNmcliRasLayer() override;

    bool EnumEntries(QByteArrayList& names) override;
    bool GetEntryDialParams(const QByteArray& entry, TRasDialParams& params) override;
    int Dial(const TRasDialParams& params, const TRasNotifier& notifier, quintptr& handle) override;
    int HangUp(quintptr handle, bool quick) override;
    int GetConnectStatus(quintptr handle, int& state) override;
    int CountConnections() override;

    // Time limits of one program run.
    int DialTimeoutMs = 120000;
    int CommandTimeoutMs = 30000;
    int QuickTimeoutMs = 3000;

private:
    struct Dialing;
    // Runs the program with the arguments; the exit code (-1: not started or crashed) and its output.
    int Run(const QByteArrayList& arguments, int timeoutMs, QByteArray* output = nullptr);
    bool ActiveNames(QByteArrayList& names, QByteArrayList* types);
    void Join(Dialing& dial);

    QByteArray program_;
    QMutex lock_;
    quintptr nextHandle_ = 1;
    std::map<quintptr, std::shared_ptr<Dialing>> dials_;
};

// One field of a "nmcli -t" line: "\:" and "\\" unescaped.
QByteArrayList SplitTerseLine(const QByteArray& line);

// Runs the connection program with an argument list (no shell): its exit code (-1 when it did not
// start, crashed, ran past timeoutMs, was cancelled or printed more than a megabyte; then it and
// what it started are killed) and its standard output as Windows-1252 text.
int RunDialerProgram(const QByteArray& program, const QByteArrayList& arguments, int timeoutMs, QByteArray* output,
                     const std::atomic<bool>* cancel = nullptr);
// [Dialer] "Connection Program", "nmcli" when not set.
QByteArray DialerProgram();

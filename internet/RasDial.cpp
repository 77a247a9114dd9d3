/*
 * Dials, hangs up and queries network connections by running NetworkManager's command-line client,
 * and presents the results as RAS-style states and error codes. Callers get the one process-wide
 * layer from RasLayer, which builds a TNmcliRasLayer on first use unless another layer was
 * installed. Dial returns at once and leaves the work to a thread that reports through the
 * notifier; HangUp cancels that thread, waits for it and then takes the profile down. The program
 * runs go through RunDialerProgram, which polls so that a time limit, a cancel flag or excessive
 * output can stop the child. The table of dials is shared between threads under lock_, and it is
 * not held while a program runs.
 */
#include "RasDial.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

#include <signal.h>
#include <unistd.h>

// An empty text means a known state with nothing to show, unlike "unknown status" for a number
// that has no case. The nmcli layer below reports just four of these states: opening port,
// connecting device, connected and disconnected.
QByteArray RasStateText(int state)
{
    switch (state) {
    case 0: return QByteArrayLiteral("Opening port");
    case 1: return QByteArrayLiteral("Port opened");
    case 2: return QByteArrayLiteral("Connecting");
    case 3: return QByteArrayLiteral("Device connected");
    case 4: return QByteArrayLiteral("All devices connected");
    case 5: return QByteArrayLiteral("Validating username and password");
    case 6:
    case 10:
    case 18: return QByteArray();
    case 7: return QByteArrayLiteral("Authentication retry");
    case 8: return QByteArrayLiteral("Authentication callback");
    case 9: return QByteArrayLiteral("Authentication change password");
    case 11: return QByteArrayLiteral("Calculating link speed");
    case 12: return QByteArrayLiteral("Authentication acknowledged");
    case 13: return QByteArrayLiteral("Re-authenticating");
    case 14: return QByteArrayLiteral("Login Authenticated");
    case 15: return QByteArrayLiteral("Preparing for callback");
    case 16: return QByteArrayLiteral("Waiting for modem reset");
    case 17: return QByteArrayLiteral("Waiting for callback");
    case 19: return QByteArrayLiteral("Starting re-authentication");
    case 20: return QByteArrayLiteral("Callback complete");
    case 21: return QByteArrayLiteral("Logging onto network");
    case 4096: return QByteArrayLiteral("Paused");
    case 4097: return QByteArrayLiteral("Retrying authentication");
    case 4098: return QByteArrayLiteral("Callback set by user");
    case 4099: return QByteArrayLiteral("Password expired");
    case RASCS_Connected: return QByteArrayLiteral("Connected");
    case RASCS_Disconnected: return QByteArrayLiteral("Disconnected");
    default: return QByteArrayLiteral("unknown status");
    }
}

QByteArray RasErrorText(int code)
{
    // The codes this layer reports, and the ones a dial-up peer is known to send back.
    switch (code) {
    case RasErrorPending: return QByteArrayLiteral("An operation is pending.");
    case RasErrorBufferTooSmall: return QByteArrayLiteral("Caller's buffer is too small.");
    case RasErrorCannotFindEntry: return QByteArrayLiteral("The connection entry could not be found.");
    case RasErrorPortNotConnected: return QByteArrayLiteral("The connecting device reported an error.");
    case RasErrorNoResponses: return QByteArrayLiteral("The connection was dropped.");
    case RasErrorPppTimeout: return QByteArrayLiteral("Timed out waiting for a valid response from the remote peer.");
    case 742: return QByteArrayLiteral("The remote server does not support encryption.");
    case 752: return QByteArrayLiteral("A syntax error was encountered while processing a script");
    default: return QByteArrayLiteral("??");
    }
}

// --- The process-wide layer ------------------------------------------------------------------------

namespace {
// Guards the pointer, not the calls made through it.
QMutex layerLock;
std::unique_ptr<TRasLayer> layer;
}  // namespace

bool LoadRasApi()
{
    QMutexLocker locker(&layerLock);
    // The program setting is read when the layer is built; a later change has no effect until the
    // layer is replaced.
    if (!layer)
        layer = std::make_unique<TNmcliRasLayer>(DialerProgram());
    return true;
}

TRasLayer* RasLayer()
{
    // Must run before the lock is taken: it locks the same mutex, which is not recursive. The
    // pointer returned stays owned by this module and is valid until InstallRasLayer replaces the
    // layer.
    LoadRasApi();
    QMutexLocker locker(&layerLock);
    return layer.get();
}

void InstallRasLayer(std::unique_ptr<TRasLayer> newLayer)
{
    QMutexLocker locker(&layerLock);
    // Destroys the previous layer while the lock is held, and a TNmcliRasLayer waits for its dial
    // threads as it goes. Installing null makes the next LoadRasApi build the default layer again.
    layer = std::move(newLayer);
}

// --- NetworkManager --------------------------------------------------------------------------------

QByteArrayList SplitTerseLine(const QByteArray& line)
{
    // Undoes the client's terse format, where ':' separates fields and a backslash protects the
    // next character: "a\:b:vpn" gives "a:b" and "vpn". A single backslash at the very end is
    // kept, and an empty line gives one empty field.
    QByteArrayList fields;
    QByteArray field;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            field += line.at(++i);
        } else if (c == ':') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

// One dial attempt, held jointly by the table, the worker thread and a running HangUp, so it
// outlives its removal from the table. The two flags are atomic because they are set and read on
// different threads.
struct TNmcliRasLayer::Dialing
{
    QByteArray Entry;
    // Set by HangUp and the destructor; RunDialerProgram polls it while the program runs.
    std::atomic<bool> Cancel{false};
    // Set once the program has reported success; HangUp uses it to decide whether a failed "down"
    // matters.
    std::atomic<bool> Up{false};
    std::thread Worker;
};

TNmcliRasLayer::TNmcliRasLayer(const QByteArray& program)
    : program_(program.isEmpty() ? QByteArrayLiteral("nmcli") : program)
{
}

TNmcliRasLayer::~TNmcliRasLayer()
{
    std::map<quintptr, std::shared_ptr<Dialing>> dials;
    {
        QMutexLocker locker(&lock_);
        // The table is emptied under the lock but the threads are joined outside it, so a notifier
        // that calls back into the layer does not block the wait. Connections that are already up
        // are left up.
        dials.swap(dials_);
    }
    for (auto& [handle, dial] : dials) {
        dial->Cancel = true;
        Join(*dial);
    }
}

void TNmcliRasLayer::Join(Dialing& dial)
{
    // A notifier runs on the worker thread and may end up in HangUp; a thread cannot wait for
    // itself.
    if (dial.Worker.joinable() && dial.Worker.get_id() != std::this_thread::get_id())
        dial.Worker.join();
}

// Returns the exit code, or -1 if the program did not start, crashed, ran out of time, was
// cancelled or printed too much. The output is filled in only when the program ended by itself
// within the limit.
int RunDialerProgram(const QByteArray& program, const QByteArrayList& arguments, int timeoutMs, QByteArray* output,
                     const std::atomic<bool>* cancel)
{
    QStringList args;
    for (const QByteArray& argument : arguments)
        args << AnsiToUnicode(argument);
    QProcess process;
    // Keeps error messages out of the standard output, which callers split into profile names.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Its own process group, so that stopping it also stops what it started (a script's pppd).
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(AnsiToUnicode(program), args);
    if (!process.waitForStarted(5000)) {
        WriteDebugLog(1, "Dialer: " + program + " could not be started");
        return -1;
    }
    // Error output is kept only as far as it is logged; standard output only when wanted, up to a
    // limit (a program that prints without end is stopped, not buffered until memory runs out).
    constexpr qint64 MaxOutputBytes = 1 << 20;
    constexpr qsizetype MaxErrorBytes = 300;
    QByteArray errors;
    // Reads everything waiting, even beyond what is kept, so the child does not stall on a full
    // pipe.
    const auto takeErrors = [&] {
        const QByteArray more = process.readAllStandardError();
        if (errors.size() < MaxErrorBytes)
            errors += more.left(MaxErrorBytes - errors.size());
    };
    // Waits in slices of 100 ms, so a cancel is noticed within about one slice. The time limit is
    // counted in slices as well: with 1000 the eleventh wait is the last, after roughly 1.1
    // seconds.
    for (int waited = 0; !process.waitForFinished(100); waited += 100) {
        takeErrors();
        if (!output)
            process.readAllStandardOutput();
        const bool tooMuch = process.bytesAvailable() > MaxOutputBytes;
        if (tooMuch || waited >= timeoutMs || (cancel && cancel->load())) {
            // A negative number addresses the whole process group. The id is 0 when the process is
            // no longer running, and kill with 0 would hit this program's own group.
            if (process.processId() > 0)
                ::kill(-pid_t(process.processId()), SIGKILL);
            process.kill();
            // Gives the killed child time to be collected before the QProcess object is destroyed.
            process.waitForFinished(2000);
            if (tooMuch)
                WriteDebugLog(1, "Dialer: " + program + " stopped: too much output");
            return -1;
        }
    }
    // Repeats the limit for output that arrived after the last pass, or from a program that
    // finished before the loop body ran at all.
    if (output && process.bytesAvailable() > MaxOutputBytes) {
        WriteDebugLog(1, "Dialer: " + program + ": too much output");
        return -1;
    }
    // The program writes the locale's encoding (profile names, numbers, passwords).
    if (output)
        *output = UnicodeToAnsi(QString::fromLocal8Bit(process.readAllStandardOutput()));
    // Picks up errors written after the last pass. They are logged even if the program succeeded.
    takeErrors();
    errors = errors.trimmed();
    if (!errors.isEmpty())
        WriteDebugLog(2, "Dialer: " + program + ": " + errors);
    // After a crash the exit code means nothing, so the caller gets -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray DialerProgram()
{
    // May run before the settings are open; a null UserIni counts as an empty setting.
    const QByteArray program = UserIni ? UserIni->ReadString(QByteArrayLiteral("Dialer"),
                                                             QByteArrayLiteral("Connection Program"), QByteArray())
                                       : QByteArray();
    return program.isEmpty() ? QByteArrayLiteral("nmcli") : program;
}

namespace {
// nmcli's exit codes as dial errors.
int DialErrorOfExitCode(int exitCode)
{
    // The client exits with 3 when its own wait timed out and with 10 when the profile does not
    // exist. The -1 of RunDialerProgram, including its time limit, falls under the default.
    switch (exitCode) {
    case 3: return RasErrorPppTimeout;
    case 10: return RasErrorCannotFindEntry;
    default: return RasErrorPortNotConnected;
    }
}
}  // namespace

int TNmcliRasLayer::Run(const QByteArrayList& arguments, int timeoutMs, QByteArray* output)
{
    // Passes no cancel flag, so these short commands are bounded by their time limit alone.
    return RunDialerProgram(program_, arguments, timeoutMs, output, nullptr);
}

bool TNmcliRasLayer::EnumEntries(QByteArrayList& names)
{
    QByteArray output;
    if (Run({QByteArrayLiteral("-t"), QByteArrayLiteral("-f"), QByteArrayLiteral("NAME"), QByteArrayLiteral("connection"),
             QByteArrayLiteral("show")},
            CommandTimeoutMs, &output) != 0)
        return false;
    for (const QByteArray& line : output.split('\n')) {
        // Names are added to what the caller's list already holds. The split also turns an escaped
        // ':' within a name back into a plain one.
        const QByteArray name = SplitTerseLine(line.trimmed()).value(0);
        if (!name.isEmpty())
            names << name;
    }
    return true;
}

bool TNmcliRasLayer::GetEntryDialParams(const QByteArray& entry, TRasDialParams& params)
{
    // The profile keeps its own number and credentials; the entry only has to exist.
    QByteArrayList names;
    if (!EnumEntries(names) || !names.contains(entry))
        return false;
    // Clears whatever the caller's structure held before, so no old number or password stays in
    // it.
    params = TRasDialParams();
    params.EntryName = entry;
    return true;
}

int TNmcliRasLayer::Dial(const TRasDialParams& params, const TRasNotifier& notifier, quintptr& handle)
{
    // A return of 0 means the attempt has started, not that the line is up; the outcome arrives
    // through the notifier. On an error the handle stays 0.
    handle = 0;
    if (params.EntryName.isEmpty())
        return RasErrorCannotFindEntry;
    // A bare name is looked up beforehand so that a missing program is reported at once. A path
    // goes unchecked, and a failure to start it comes back later as a disconnected event.
    if (QStandardPaths::findExecutable(AnsiToUnicode(program_)).isEmpty() && !program_.contains('/'))
        return RasErrorPortNotConnected;
    auto dial = std::make_shared<Dialing>();
    dial->Entry = params.EntryName;
    {
        QMutexLocker locker(&lock_);
        // Handle and table entry are in place before the thread starts, because the notifier may
        // be called before Dial has returned.
        handle = nextHandle_++;
        dials_[handle] = dial;
    }
    // The thread gets copies and does not use the layer object itself.
    const QByteArray program = program_;
    const int timeoutMs = DialTimeoutMs;
    dial->Worker = std::thread([dial, notifier, program, timeoutMs] {
        notifier(RASCS_OpenPort, 0);
        notifier(RASCS_ConnectDevice, 0);
        const int exitCode = RunDialerProgram(program,
                                        {QByteArrayLiteral("connection"), QByteArrayLiteral("up"), QByteArrayLiteral("id"),
                                         dial->Entry},
                                        timeoutMs, nullptr, &dial->Cancel);
        // A cancelled attempt ends silently, even if the program succeeded at the same moment. Up
        // then stays false, but HangUp still sends the "down" command.
        if (dial->Cancel.load())
            return;
        if (exitCode == 0) {
            dial->Up = true;
            notifier(RASCS_Connected, 0);
        } else {
            notifier(RASCS_Disconnected, DialErrorOfExitCode(exitCode));
        }
    });
    return 0;
}

int TNmcliRasLayer::HangUp(quintptr handle, bool quick)
{
    std::shared_ptr<Dialing> dial;
    {
        QMutexLocker locker(&lock_);
        auto it = dials_.find(handle);
        if (it == dials_.end())
            return RasErrorInvalidHandle;
        dial = it->second;
        // Removed first, so a second HangUp for the same handle gets RasErrorInvalidHandle.
        dials_.erase(it);
    }
    // The worker has to be finished before "down" is sent, or its "up" could still bring the
    // connection up afterwards.
    dial->Cancel = true;
    Join(*dial);
    const int exitCode = Run({QByteArrayLiteral("connection"), QByteArrayLiteral("down"), QByteArrayLiteral("id"), dial->Entry},
                             quick ? QuickTimeoutMs : CommandTimeoutMs);
    // A profile that was never brought up is not active: nothing to take down.
    if (exitCode == 0 || !dial->Up.load())
        return 0;
    return DialErrorOfExitCode(exitCode);
}

bool TNmcliRasLayer::ActiveNames(QByteArrayList& names, QByteArrayList* types)
{
    QByteArray output;
    if (Run({QByteArrayLiteral("-t"), QByteArrayLiteral("-f"), QByteArrayLiteral("NAME,TYPE"), QByteArrayLiteral("connection"),
             QByteArrayLiteral("show"), QByteArrayLiteral("--active")},
            CommandTimeoutMs, &output) != 0)
        return false;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArrayList fields = SplitTerseLine(line.trimmed());
        if (fields.value(0).isEmpty())
            continue;
        // Both lists grow together, so types[i] belongs to names[i]; a missing type is stored as
        // empty.
        names << fields.value(0);
        if (types)
            *types << fields.value(1);
    }
    return true;
}

int TNmcliRasLayer::GetConnectStatus(quintptr handle, int& state)
{
    QByteArray entry;
    {
        QMutexLocker locker(&lock_);
        auto it = dials_.find(handle);
        if (it == dials_.end())
            return RasErrorInvalidHandle;
        // Copied under the lock, which is then released, because the query below may take as long
        // as CommandTimeoutMs.
        entry = it->second->Entry;
    }
    QByteArrayList names;
    // A profile that is not active and a query that failed both look like an invalid handle, and
    // state is left unchanged.
    if (!ActiveNames(names, nullptr) || !names.contains(entry))
        return RasErrorInvalidHandle;
    state = RASCS_Connected;
    return 0;
}

int TNmcliRasLayer::CountConnections()
{
    // Connections of the kinds a dial-up entry makes: modems, PPPoE, DSL, Bluetooth and VPNs.
    static const QByteArrayList dialKinds = {QByteArrayLiteral("gsm"),   QByteArrayLiteral("cdma"),
                                             QByteArrayLiteral("pppoe"), QByteArrayLiteral("adsl"),
                                             QByteArrayLiteral("bluetooth"), QByteArrayLiteral("vpn")};
    QByteArrayList names, types;
    // A failed query counts as no connections.
    if (!ActiveNames(names, &types))
        return 0;
    int count = 0;
    // Counts active profiles whoever started them, not just those dialled here: "vpn" and
    // "802-11-wireless" together give 1.
    for (const QByteArray& type : types)
        count += dialKinds.contains(type) ? 1 : 0;
    return count;
}

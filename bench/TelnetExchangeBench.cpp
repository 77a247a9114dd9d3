// B2 over telnet on loopback: the telnet client window (its connection thread) sends posted
// messages to this program's telnet server through real sockets into a real store in a temporary
// data root; compared with the time the codec alone needs to pack and unpack the same messages.
// BREVANT_BENCH_MESSAGES sets the number of messages (1000 when unset).

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "Folders.h"
#include "GatewayForward.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailClaims.h"
#include "MessageConversion.h"
#include "MessageParser.h"
#include "MimeBuild.h"
#include "MimeParse.h"
#include "MessageIds.h"
#include "MsgList.h"
#include "ProgramClock.h"
#include "Proposals.h"
#include "Router.h"
#include "RoutingRules.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "SystemsList.h"
#include "TelnetClient.h"
#include "TelnetClientWindow.h"
#include "TelnetServer.h"
#include "TelnetServerWindow.h"
#include "ThreadStringList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <ctime>
#include <memory>
#include <optional>

namespace {

const QByteArray kTelnetBenchSection = "Telnet2 Client";

int TelnetBenchMessageCount()
{
    const int n = qEnvironmentVariableIntValue("BREVANT_BENCH_MESSAGES");
    return n > 0 ? n : 1000;
}

// About 2.3 KB of ordinary text, different for every message.
QByteArrayList TelnetBenchBody(int index)
{
    static const char* const words[] = {"position", "weather", "harbour", "fuel", "crew", "anchor", "wind",
                                        "forecast", "arrival", "repairs", "supplies", "passage", "tide"};
    QByteArrayList lines;
    quint32 seed = quint32(index) * 2654435761u + 12345u;
    int size = 0;
    while (size < 2300) {
        QByteArray line;
        while (line.size() < 64) {
            seed = seed * 1103515245u + 12345u;
            line += words[(seed >> 16) % 13];
            line += (seed >> 8) % 7 == 0 ? ". " : " ";
        }
        line += QByteArray::number(index);
        size += int(line.size()) + 2;
        lines += line;
    }
    return lines;
}

// A temporary data root with the store, two systems and the client's station pointing at the server.
class TTelnetBenchStation
{
public:
    TTelnetBenchStation()
    {
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        stores_.emplace(root_);
        SharedMsgList.Clear();
        EncryptFiles = false;
        ServerMode = false;
        UserRootPath = DataRootFolder = CommonRootPath = root_;
        InBoxFolder = Make("Inbox/");
        OutBoxFolder = Make("Outbox/");
        TransitFolder = Make("Transit/");
        TrashFolder = Make("Trash/");
        LogsFolder = Make("Logs/");
        ExternalFolder = root_ + "External/";
        SetFilesFolder(Make("Files/"));
        SetFileTempFolder(Make("Temp/"));
        TMailCodecs codecs;
        codecs.ParseMessage = &ParseMessage;
        codecs.MimeDecodeMail = &MimeDecodeMail;
        codecs.MimeEncodeMail = &MimeEncodeMail;
        SetMailCodecs(codecs);
        ResetRoutingList();
        routerSeams_.emplace(RouterSeams());
        InstallRouter();
        InstallGatewayForwarding();  // as the program's start-up does
        MidList = new TThreadStringList();
        MaxMidDays = 3;
        InstallSendListConverters();
        AddSystem("Tidewick", "[Settings]\r\nCallsign=Q2DEF\r\nSystemPasswordSupported=1\r\nSystemPassword=Secret\r\n");
        AddSystem("Ham", "[Settings]\r\nCallsign=Q1HAM\r\nAuto Register=0\r\n");
        WriteStringToFile(root_ + "Userlist.Ham.txt", "Callsign,Alias,Password,Forwarding\r\nQ2DEF,,Secret,\r\n", false);
        UserIni->WriteString(kTelnetBenchSection, "Tidewick Station List", "Q1HAM");
        UserIni->WriteString(kTelnetBenchSection, "Tidewick Selected Station", "Q1HAM");
        UserIni->WriteString(kTelnetBenchSection, "Selected System", "Tidewick");
        UserIni->WriteString(kTelnetBenchSection, "Tidewick.Q1HAM Host", "127.0.0.1");
        UserIni->WriteString(kTelnetBenchSection, "Tidewick.Q1HAM Timeout", "30");
        UserIni->WriteBool(kTelnetBenchSection, "Tidewick.Q1HAM Include", true);
    }
    ~TTelnetBenchStation()
    {
        ReleaseThreadMailFiles();
        FreeMidList();
        ResetRoutingList();
        SetMailCodecs(TMailCodecs{});
        SharedMsgList.Clear();
        routerSeams_.reset();
        stores_.reset();
    }

    QByteArray Make(const char* name)
    {
        const QByteArray path = root_ + name;
        QDir().mkpath(AnsiToUnicode(path));
        return path;
    }
    void AddSystem(const QByteArray& name, const QByteArray& ini)
    {
        WriteStringToFile(root_ + "System." + name + ".ini", ini, false);
        auto entry = std::make_unique<TSystemsEntry>();
        entry->ReadFromIni("System." + name + ".ini", name);
        systems_.List().Add(std::move(entry));
    }
    // Posted in the Outbox for Q1HAM over telnet; returns the file's text.
    QByteArray Post(const QByteArray& mid, const QByteArrayList& body)
    {
        const QByteArray path = OutBoxFolder + mid + ".msg";
        QByteArrayList lines = {"X-MID: " + mid, "X-Type: Radio; OutMail", "X-Status: Posted", "X-To: Q1HAM",
                                "To: Q1HAM", "From: Q2DEF", "Subject: Report " + mid,
                                "Date: " + FormatMailDate(ProgramNow()), QByteArray()};
        lines += body;
        WriteStringsToFile(path, lines, false);
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListMid, path, mid);
        SharedMsgList.SetField(MsgListDate, path, "2024/05/06 07:00");
        SharedMsgList.SetField(MsgListVia, path, "Telnet.Tidewick.Q1HAM");
        SharedMsgList.SetField(MsgListPriority, path, "3");
        return lines.join("\r\n") + "\r\n";
    }
    // Posted in the Outbox for Q2DEF at the telnet server, with one attachment of the given bytes.
    void PostForClient(const QByteArray& mid, const QByteArray& attachment)
    {
        const QByteArray path = OutBoxFolder + mid + ".msg";
        TMail mail;
        mail.Header = {"X-MID: " + mid, "X-Type: Radio; OutMail", "X-Status: Posted", "X-To: Q2DEF",
                       "To: Q2DEF", "From: Q1HAM", "Subject: Chart " + mid, "Date: " + FormatMailDate(ProgramNow())};
        mail.Body = TelnetBenchBody(0);
        mail.Attachments.AddAttachment("chart.bin", attachment);
        mail.SaveAs(path);
        SharedMsgList.SetField(MsgListStatus, path, "Posted");
        SharedMsgList.SetField(MsgListMid, path, mid);
        SharedMsgList.SetField(MsgListDate, path, "2024/05/06 07:00");
        SharedMsgList.SetField(MsgListVia, path, "TNS.Ham.Q2DEF");
        SharedMsgList.SetField(MsgListPriority, path, "3");
    }
    int ReceivedCount() const
    {
        return int(QDir(AnsiToUnicode(InBoxFolder)).entryList({QStringLiteral("*.msg")}, QDir::Files).size());
    }

private:
    QTemporaryDir dir_;
    QByteArray root_;
    std::optional<ScopedSettingsStores> stores_;
    std::optional<ScopedRouterSeams> routerSeams_;
    ScopedSystemsList systems_;
};

TTelnetClientLinks TelnetBenchLinks()
{
    TTelnetClientLinks links;
    links.StartDial = [](const std::function<void()>&, const QByteArray&, const QByteArray&, const QByteArray&,
                         const QByteArray&, const QByteArray&) { return false; };
    links.HangUp = [] { return true; };
    links.DialerState = [] { return -1; };
    links.OperationDone = [] { return false; };
    links.TakeDialerLines = [](QByteArrayList&, QByteArrayList&) {};
    links.PhoneBookEntries = [](QByteArrayList&) {};
    links.RouteHelperInstalled = [] { return true; };
    links.RouteHelper = [](int, quint32) { return 0; };
    links.IsUserAdmin = [] { return true; };
    return links;
}

// The telnet server listening on a free loopback port, and a client window set to call it (none
// when the server did not listen).
struct TTelnetBenchPair {
    std::unique_ptr<TTelnetServerWindow> Server;
    std::unique_ptr<TTelnetClientWindow> Client;
};

TTelnetBenchPair StartTelnetBenchPair()
{
    TTelnetBenchPair pair;
    pair.Server = std::make_unique<TTelnetServerWindow>("127.0.0.1");
    pair.Server->FormCreate();
    pair.Server->SystemBoxChange("Ham");
    pair.Server->PortsText = "0";
    pair.Server->EnabledBoxClick(true);
    const std::vector<quint16> ports = pair.Server->Server().ListeningPorts();
    if (ports.empty())
        return pair;
    UserIni->WriteString(kTelnetBenchSection, "Tidewick.Q1HAM Port", QByteArray::number(ports.front()));
    pair.Client = std::make_unique<TTelnetClientWindow>(TelnetBenchLinks());
    pair.Client->FormCreate();
    return pair;
}

// With BREVANT_BENCH_SHOW set, the client's session text is printed.
void ShowTelnetBenchSession(TTelnetClientWindow& client)
{
    if (!qEnvironmentVariableIsSet("BREVANT_BENCH_SHOW"))
        return;
    QByteArray line;
    while (client.Session().DisplayQueue.TakeFirst(line))
        std::printf("%s\n", line.constData());
}

// Runs the client's session as the window does: received data wakes the main thread and pumps at
// once; a timer keeps the time-outs going. The longest single pump is what the window stands still
// for.
struct TTelnetBenchRun {
    double Seconds = 0;
    double LongestPumpSeconds = 0;
    double LongestPumpCpuSeconds = 0;  // processor time of the main thread in that pump
};

double TelnetBenchThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

TTelnetBenchRun RunTelnetBenchClient(TTelnetClientWindow& client)
{
    TTelnetBenchRun run;
    QSemaphore wake;
    client.Thread().SetQueuedHook([&wake] { wake.release(); });
    QElapsedTimer timer;
    timer.start();
    client.CheckAll();
    qint64 lastTick = 0;
    auto pump = [&](const std::function<void()>& step) {
        const qint64 before = timer.nsecsElapsed();
        const double cpuBefore = TelnetBenchThreadCpuSeconds();
        step();
        const double seconds = (timer.nsecsElapsed() - before) / 1e9;
        if (seconds > run.LongestPumpSeconds) {
            run.LongestPumpSeconds = seconds;
            run.LongestPumpCpuSeconds = TelnetBenchThreadCpuSeconds() - cpuBefore;
        }
    };
    while (client.SessionActive && timer.elapsed() < 600000) {
        const int untilTick = int(qBound<qint64>(qint64(0), lastTick + 20 - timer.elapsed(), qint64(20)));
        if (wake.tryAcquire(1, untilTick)) {
            wake.tryAcquire(wake.available());
            pump([&] { client.Pump(); });
        }
        if (timer.elapsed() - lastTick >= 20) {
            lastTick = timer.elapsed();
            pump([&] { client.Tick(); });
            // As the station's index window does on its timer: a long queue of list changes
            // is dropped for one rebuild.
            if (ChangedFilesQueue.Count() > 50)
                ChangedFilesQueue.Clear();
        }
    }
    run.Seconds = timer.nsecsElapsed() / 1e9;
    client.Thread().SetQueuedHook({});
    return run;
}

// User and system time of this process (both copies, every thread).
double TelnetBenchCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_TelnetExchange(benchmark::State& state)
{
    const int count = TelnetBenchMessageCount();
    for (auto _ : state) {
        TTelnetBenchStation station;
        QByteArrayList texts;
        for (int i = 0; i < count; ++i)
            texts += station.Post(QByteArray::number(100000 + i) + "_Q2DEF", TelnetBenchBody(i));

        // The codec alone: each message packed for the link and unpacked again.
        const double codecCpuBefore = TelnetBenchCpuSeconds();
        QElapsedTimer codecTimer;
        codecTimer.start();
        qint64 codecBytes = 0;
        for (const QByteArray& text : texts) {
            QByteArray packed, unpacked;
            int type = CompressionLzh;
            CompressForLink(text, 4, false, packed, 0, type);
            UnpackFromLink(packed, 2, type, unpacked);
            codecBytes += unpacked.size();
        }
        const double codecSeconds = codecTimer.nsecsElapsed() / 1e9;
        const double codecCpuSeconds = TelnetBenchCpuSeconds() - codecCpuBefore;
        benchmark::DoNotOptimize(codecBytes);

        TTelnetBenchPair pair = StartTelnetBenchPair();
        if (!pair.Client) {
            state.SkipWithError("the telnet server did not listen");
            return;
        }
        std::unique_ptr<TTelnetServerWindow>& server = pair.Server;
        std::unique_ptr<TTelnetClientWindow>& client = pair.Client;
        const double cpuBefore = TelnetBenchCpuSeconds();
        const double seconds = RunTelnetBenchClient(*client).Seconds;
        const double cpuSeconds = TelnetBenchCpuSeconds() - cpuBefore;
        ShowTelnetBenchSession(*client);
        client.reset();
        server.reset();
        const int received = station.ReceivedCount();
        state.SetIterationTime(seconds);
        state.counters["messages"] = count;
        state.counters["received"] = received;
        state.counters["exchange_s"] = seconds;
        state.counters["codec_s"] = codecSeconds;
        state.counters["ratio"] = codecSeconds > 0 ? seconds / codecSeconds : 0;
        state.counters["exchange_cpu_s"] = cpuSeconds;
        // The processor time of both copies (user and system, every thread) tells what the exchange
        // costs when other work on the machine stretches the elapsed time.
        std::printf("B2 over telnet: %d messages (%d stored) in %.3f s (goal: under 3 s); codec alone %.3f s; "
                    "ratio %.2f (goal: at most 1.5)\n",
                    count, received, seconds, codecSeconds, codecSeconds > 0 ? seconds / codecSeconds : 0.0);
        std::printf("  processor time: exchange %.3f s (both copies), codec alone %.3f s, ratio %.2f\n", cpuSeconds,
                    codecCpuSeconds, codecCpuSeconds > 0 ? cpuSeconds / codecCpuSeconds : 0.0);
        if (received != count)
            state.SkipWithError("not every message was stored");
    }
}
BENCHMARK(BM_TelnetExchange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The other way: the telnet server sends the client one message with a large attachment that
// hardly packs (BREVANT_BENCH_ATTACHMENT_MB, 20 when unset). The window must keep returning to its
// event loop while the message comes in: the longest single pump is the time it stands still.
void BM_TelnetReceiveLarge(benchmark::State& state)
{
    const int megabytes = qEnvironmentVariableIntValue("BREVANT_BENCH_ATTACHMENT_MB") > 0
                              ? qEnvironmentVariableIntValue("BREVANT_BENCH_ATTACHMENT_MB")
                              : 20;
    for (auto _ : state) {
        TTelnetBenchStation station;
        QByteArray attachment(qsizetype(megabytes) * 1000 * 1000, Qt::Uninitialized);
        quint32 seed = 12345u;
        for (char& c : attachment) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 24);
        }
        station.PostForClient("200000_Q1HAM", attachment);
        attachment.clear();

        TTelnetBenchPair pair = StartTelnetBenchPair();
        if (!pair.Client) {
            state.SkipWithError("the telnet server did not listen");
            return;
        }
        std::unique_ptr<TTelnetServerWindow>& server = pair.Server;
        std::unique_ptr<TTelnetClientWindow>& client = pair.Client;
        const double cpuBefore = TelnetBenchCpuSeconds();
        const TTelnetBenchRun run = RunTelnetBenchClient(*client);
        const double cpuSeconds = TelnetBenchCpuSeconds() - cpuBefore;
        ShowTelnetBenchSession(*client);
        client.reset();
        server.reset();
        const int received = station.ReceivedCount();
        state.SetIterationTime(run.Seconds);
        state.counters["received"] = received;
        state.counters["exchange_s"] = run.Seconds;
        state.counters["longest_pump_s"] = run.LongestPumpSeconds;
        state.counters["longest_pump_cpu_s"] = run.LongestPumpCpuSeconds;
        state.counters["exchange_cpu_s"] = cpuSeconds;
        std::printf("B2 over telnet, server to client: %d MB attachment (%d stored) in %.3f s; longest pump %.3f s "
                    "(%.3f s processor time; goal: under 0.25 s); processor time %.3f s (both copies)\n",
                    megabytes, received, run.Seconds, run.LongestPumpSeconds, run.LongestPumpCpuSeconds, cpuSeconds);
        if (received != 1)
            state.SkipWithError("the message was not stored");
    }
}
BENCHMARK(BM_TelnetReceiveLarge)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Message lists of 100,000 entries: loading one, changing one field and saving it, and scanning it
// with FindMessages and CountPostedVia. BM_MsgListLoadSaveVsRaw times a load plus a save beside a
// raw read plus write of the same bytes in the same run and prints their ratio (goal: 2 or less).

#include "Codepage.h"
#include "MsgList.h"
#include "ThreadStringList.h"

#include <QFile>
#include <QTemporaryDir>

#include <ctime>

#include <benchmark/benchmark.h>

namespace {

// Numbers are padded to six digits, so they run from 000000 to 099999, and 050000, which two
// benchmarks below change, is an entry in the middle of the list.
constexpr int EntryCount = 100000;

// A folder holding a saved list of EntryCount entries, made once.
const QByteArray& BenchFolder()
{
    // Declared before folder because the lambda needs its path. As a function static it lives
    // until the program ends, and the temporary folder is removed with it.
    static QTemporaryDir dir;
    static const QByteArray folder = [] {
        // The trailing slash matters: the benchmarks append file names directly to the returned
        // folder.
        const QByteArray path = UnicodeToAnsi(dir.path()) + '/';
        std::vector<QByteArrayList> entries;
        entries.reserve(EntryCount);
        for (int i = 0; i < EntryCount; ++i) {
            const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
            // One entry in ten is Posted (10,000) and one in three has WL2K (33,334, since 0
            // counts). Both hold for multiples of 30, which makes 3,334 entries.
            entries.push_back({number + "_KX7ABC.msg", "Email,OutMail", i % 10 ? "Sent" : "Posted",
                               number + "_KX7ABC", "anna@example.org", "Bo Berg",
                               "Position and weather; report " + number, "2026/09/01 12:00:00",
                               QByteArray::number(1000 + i), i % 3 ? "Tidewick.Telnet" : "WL2K", "", "3"});
        }
        SharedMsgList.ReplaceFolder(path, entries);
        // Dropped from memory once saved, so the first benchmark to use the folder starts from the
        // file.
        SharedMsgList.DropFolder(path);
        return path;
    }();
    return folder;
}

void BM_MsgListLoad(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    for (auto _ : state) {
        // The drop is inside the timed loop, so a pass pays for freeing the old list as well as
        // for loading it again.
        SharedMsgList.DropFolder(folder);
        benchmark::DoNotOptimize(SharedMsgList.CountEntries(folder));
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_MsgListLoad)->Unit(benchmark::kMillisecond);

// CPU time of this thread (user and system): both sides are judged alike on a busy machine.
double MsgListSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_MsgListLoadSaveVsRaw(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    const QString listName = AnsiToUnicode(MsgListFileName(folder));
    const QString copyName = AnsiToUnicode(folder) + QStringLiteral("raw-copy.txt");
    const QByteArray path = folder + "050000_KX7ABC.msg";
    double raw = 0;
    double list = 0;
    double load = 0;  // of list: the load
    int n = 0;
    for (auto _ : state) {
        SharedMsgList.DropFolder(folder);  // frees the previous list, untimed
        double start = MsgListSeconds();
        {
            // The inner braces end the lives of both files before the clock is read, so the flush
            // and close of the copy count as raw time.
            QFile in(listName);
            in.open(QIODevice::ReadOnly);
            const QByteArray bytes = in.readAll();
            QFile out(copyName);
            out.open(QIODevice::WriteOnly | QIODevice::Truncate);
            out.write(bytes);
        }
        raw += MsgListSeconds() - start;
        start = MsgListSeconds();
        // The status alternates, so two passes in a row do not set the same value.
        SharedMsgList.SetField(MsgListStatus, path, n++ % 2 ? "Sent" : "Posted");  // loads the list
        const double loaded = MsgListSeconds();
        benchmark::DoNotOptimize(SharedMsgList.SaveFolder(folder));
        const double end = MsgListSeconds();
        load += loaded - start;
        list += end - start;
        // Emptied after the last clock reading, so queued list changes neither pile up over the
        // passes nor count in the ratio.
        ChangedFilesQueue.Clear();
    }
    // The sums are in seconds over the whole run; kAvgIterations divides them by the passes,
    // giving milliseconds per pass.
    state.counters["raw_ms"] = benchmark::Counter(raw * 1000, benchmark::Counter::kAvgIterations);
    state.counters["list_ms"] = benchmark::Counter(list * 1000, benchmark::Counter::kAvgIterations);
    state.counters["load_ms"] = benchmark::Counter(load * 1000, benchmark::Counter::kAvgIterations);
    // A ratio of the two totals: 0.5 s raw and 0.8 s list give 1.6.
    state.counters["ratio"] = raw > 0 ? list / raw : 0;
}
BENCHMARK(BM_MsgListLoadSaveVsRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Without a DropFolder in the loop the list stays in memory between passes, so this times the
// change and the save, not a load per pass.
void BM_MsgListChangeOneFieldAndSave(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    const QByteArray path = folder + "050000_KX7ABC.msg";
    int n = 0;
    for (auto _ : state) {
        SharedMsgList.SetField(MsgListStatus, path, n++ % 2 ? "Sent" : "Posted");
        benchmark::DoNotOptimize(SharedMsgList.SaveFolder(folder));
        ChangedFilesQueue.Clear();
    }
}
BENCHMARK(BM_MsgListChangeOneFieldAndSave)->Unit(benchmark::kMillisecond);

void BM_MsgListFindMessages(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    QByteArrayList found;
    for (auto _ : state) {
        found.clear();
        benchmark::DoNotOptimize(
            SharedMsgList.FindMessages(folder, MsgListStatus, &found, "wl*", MsgListVia, "posted"));
    }
    // Counts entries scanned, not matches found.
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_MsgListFindMessages)->Unit(benchmark::kMillisecond);

void BM_MsgListCountPostedVia(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    for (auto _ : state)
        benchmark::DoNotOptimize(SharedMsgList.CountPostedVia(folder, "telnet.tidewick", nullptr));
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_MsgListCountPostedVia)->Unit(benchmark::kMillisecond);

}  // namespace

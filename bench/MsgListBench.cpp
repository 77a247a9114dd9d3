// Message lists of 100,000 entries: loading one, changing one field and saving it, and scanning it
// with FindMessages and CountPostedVia.

#include "Codepage.h"
#include "MsgList.h"
#include "ThreadStringList.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int EntryCount = 100000;

// A folder holding a saved list of EntryCount entries, made once.
const QByteArray& BenchFolder()
{
    static QTemporaryDir dir;
    static const QByteArray folder = [] {
        const QByteArray path = UnicodeToAnsi(dir.path()) + '/';
        std::vector<QByteArrayList> entries;
        entries.reserve(EntryCount);
        for (int i = 0; i < EntryCount; ++i) {
            const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
            entries.push_back({number + "_KX7ABC.msg", "Email,OutMail", i % 10 ? "Sent" : "Posted",
                               number + "_KX7ABC", "anna@example.org", "Bo Berg",
                               "Position and weather; report " + number, "2026/09/01 12:00:00",
                               QByteArray::number(1000 + i), i % 3 ? "Tidewick.Telnet" : "WL2K", "", "3"});
        }
        SharedMsgList.ReplaceFolder(path, entries);
        SharedMsgList.DropFolder(path);
        return path;
    }();
    return folder;
}

void BM_MsgListLoad(benchmark::State& state)
{
    const QByteArray& folder = BenchFolder();
    for (auto _ : state) {
        SharedMsgList.DropFolder(folder);
        benchmark::DoNotOptimize(SharedMsgList.CountEntries(folder));
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_MsgListLoad)->Unit(benchmark::kMillisecond);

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

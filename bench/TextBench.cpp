// CRC-16 throughput and draining a long TThreadStringList line by line.
#include "Crc16.h"
#include "ThreadStringList.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// The fixed seed gives the same bytes in each run, so results can be compared. The buffer starts
// uninitialized and is filled completely before the timed loop.
void BM_Crc16(benchmark::State& state)
{
    QByteArray data(state.range(0), Qt::Uninitialized);
    std::mt19937 random(42);
    for (char& c : data)
        c = char(random() & 0xFF);
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCrc16(data, 0));
    // Bytes over the whole run: 1,000 passes of 4,096 bytes make 4,096,000, which is 4.096 in the
    // MB/s counter before it is divided by the time.
    const double bytes = double(state.iterations()) * double(data.size());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Adds to what the list already holds, so callers must hand it an empty list for their line counts
// to be right.
void fill(TThreadStringList& list, int lines)
{
    for (int i = 0; i < lines; ++i)
        list.Add(QByteArrayLiteral("QRV 14.105 kHz line ") + QByteArray::number(i));
}

// Takes a 100,000-line queue apart one line at a time, as the main timer drains a worker's queue.
void BM_DrainThreadStringList(benchmark::State& state)
{
    const int lines = int(state.range(0));
    TThreadStringList list;
    for (auto _ : state) {
        // Filling is kept out of the timing. TakeFirst has emptied the list by the end of the
        // previous pass.
        state.PauseTiming();
        fill(list, lines);
        state.ResumeTiming();
        QByteArray line;
        while (list.TakeFirst(line))
            benchmark::DoNotOptimize(line);
    }
    const double taken = double(state.iterations()) * lines;
    state.SetItemsProcessed(int64_t(taken));
    state.counters["lines/s"] = benchmark::Counter(taken, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainThreadStringList)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same queue read as a byte stream in 256-byte pieces.
void BM_TakeTextThreadStringList(benchmark::State& state)
{
    const int lines = int(state.range(0));
    TThreadStringList list;
    for (auto _ : state) {
        state.PauseTiming();
        fill(list, lines);
        state.ResumeTiming();
        QByteArray text;
        while (list.TakeText(256, text))
            benchmark::DoNotOptimize(text);
        // Takes what the 256-byte loop may have left, so the next fill starts on an empty queue.
        list.TakeText(0, text);
    }
    const double taken = double(state.iterations()) * lines;
    state.counters["lines/s"] = benchmark::Counter(taken, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TakeTextThreadStringList)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Whole-file reading and writing of a 64 MB file of 80-byte lines, plain and encrypted, beside a
// plain QFile::readAll of the same file. ReadLinesVsWhole times reading and splitting the lines
// beside reading the same bytes whole, in the same run, and prints the ratio; ReadLineViewsVsWhole
// does the same with the lines as views into the text read (goal: 1.5 or less).

#include "Codepage.h"
#include "FileCipher.h"
#include "FileIO.h"

#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

// Times the helpers that read and write lists of lines against a bare QFile read of the same
// bytes. One shared set of test files, built on first use, serves every benchmark here, together
// with the list of lines it was written from, which gives the expected line count. EncryptFiles is
// global state: it is switched on for encrypted work and put back to false, so that no benchmark
// leaves it on for the next. The two comparison benchmarks take their own CPU times and report the
// ratio as a counter.
constexpr qsizetype FileBytes = 64 * 1024 * 1024;
constexpr int LineBytes = 80;  // with CR LF

struct Files
{
    // Owns the folder: its destructor removes the folder with both files, so the paths below are
    // good only while this object lives.
    QTemporaryDir dir;
    QByteArrayList lines;
    QByteArray plain;
    QByteArray encrypted;

    Files()
    {
        const QByteArray folder = UnicodeToAnsi(dir.path()) + '/';
        plain = folder + "plain.txt";
        encrypted = folder + "secret.txt";
        // 67,108,864 / 80 rounds down to 838,860 lines, the count the readers are checked against.
        const int count = int(FileBytes / LineBytes);
        lines.reserve(count);
        for (int i = 0; i < count; ++i) {
            QByteArray line = "Line " + QByteArray::number(i) + " ";
            line += QByteArray(LineBytes - 2 - line.size(), char('a' + i % 26));
            lines.append(line);
        }
        WriteStringsToFile(plain, lines, false);
        EncryptFiles = true;
        WriteStringsToFile(encrypted, lines, true);
        EncryptFiles = false;
    }
};

// The static is built once, by the first benchmark that runs. Each benchmark calls this before its
// loop, so writing the files is never part of a measured time.
Files& TheFiles()
{
    static Files files;
    return files;
}

void QFileReadAll(benchmark::State& state)
{
    Files& files = TheFiles();
    for (auto _ : state) {
        // Opening the file, allocating the buffer and freeing it all fall inside the timed loop.
        QFile f(AnsiToUnicode(files.plain));
        f.open(QIODevice::ReadOnly);
        QByteArray all = f.readAll();
        benchmark::DoNotOptimize(all.data());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

// Argument 0 reads the plain file and 1 the encrypted one. The list is local to the loop body, so
// freeing its lines is timed here, unlike in ReadLinesVsWhole.
void ReadLines(benchmark::State& state)
{
    Files& files = TheFiles();
    const bool encrypted = state.range(0) != 0;
    EncryptFiles = encrypted;
    for (auto _ : state) {
        QByteArrayList lines;
        if (!ReadFileToStrings(encrypted ? files.encrypted : files.plain, &lines) || lines.size() != files.lines.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(lines.data());
    }
    EncryptFiles = false;
    state.SetBytesProcessed(state.iterations() * FileBytes);
    state.SetLabel(encrypted ? "encrypted" : "plain");
}

// CPU time of this thread (user and system): both sides are judged alike on a busy machine.
double FileBenchSeconds()
{
    // Only differences between two readings mean anything. Seconds and nanoseconds are joined into
    // one number: 2 s and 500,000,000 ns give 2.5.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void ReadLinesVsWhole(benchmark::State& state)
{
    Files& files = TheFiles();
    double whole = 0;
    double lines = 0;
    for (auto _ : state) {
        double start = FileBenchSeconds();
        {
            QFile f(AnsiToUnicode(files.plain));
            f.open(QIODevice::ReadOnly);
            const QByteArray all = f.readAll();
            benchmark::DoNotOptimize(all.data());
            // The time is taken before the scope ends, so closing the file and freeing the buffer
            // are left out, just as freeing the list is left out below.
            whole += FileBenchSeconds() - start;
        }
        QByteArrayList list;
        start = FileBenchSeconds();
        if (!ReadFileToStrings(files.plain, &list) || list.size() != files.lines.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list.data());
        lines += FileBenchSeconds() - start;
        // The list is freed outside the timed part.
    }
    // The sums are in seconds; kAvgIterations divides by the iteration count, so 0.4 s over 8
    // iterations shows as 50 ms.
    state.counters["whole_ms"] = benchmark::Counter(whole * 1000, benchmark::Counter::kAvgIterations);
    state.counters["lines_ms"] = benchmark::Counter(lines * 1000, benchmark::Counter::kAvgIterations);
    // A ratio of the sums, not a mean of ratios: 0.6 s for lines against 0.4 s whole gives 1.5.
    // The test avoids dividing by zero.
    state.counters["ratio"] = whole > 0 ? lines / whole : 0;
}

// As ReadLinesVsWhole, with the lines as views into the text read (TFileLines).
void ReadLineViewsVsWhole(benchmark::State& state)
{
    Files& files = TheFiles();
    double whole = 0;
    double lines = 0;
    for (auto _ : state) {
        double start = FileBenchSeconds();
        {
            QFile f(AnsiToUnicode(files.plain));
            f.open(QIODevice::ReadOnly);
            const QByteArray all = f.readAll();
            benchmark::DoNotOptimize(all.data());
            whole += FileBenchSeconds() - start;
        }
        // Created before the clock starts and destroyed at the end of the iteration, after the
        // time is taken.
        auto views = std::make_unique<TFileLines>();
        start = FileBenchSeconds();
        if (!views->Read(files.plain) || views->size() != files.lines.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(views->at(0).data());
        lines += FileBenchSeconds() - start;
        // The lines are freed outside the timed part.
    }
    state.counters["whole_ms"] = benchmark::Counter(whole * 1000, benchmark::Counter::kAvgIterations);
    state.counters["lines_ms"] = benchmark::Counter(lines * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = whole > 0 ? lines / whole : 0;
}

// Writes the same lines to the same paths as the Files constructor did, so the shared files still
// match the list afterwards.
void WriteLines(benchmark::State& state)
{
    Files& files = TheFiles();
    const bool encrypted = state.range(0) != 0;
    EncryptFiles = encrypted;
    for (auto _ : state)
        if (!WriteStringsToFile(encrypted ? files.encrypted : files.plain, files.lines, encrypted))
            state.SkipWithError("write failed");
    EncryptFiles = false;
    state.SetBytesProcessed(state.iterations() * FileBytes);
    state.SetLabel(encrypted ? "encrypted" : "plain");
}

void ReadWholeText(benchmark::State& state)
{
    Files& files = TheFiles();
    for (auto _ : state) {
        QByteArray text = ReadFileToString(files.plain);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

// Fixed iteration counts keep the run short with files this large, instead of letting the library
// repeat until a minimum time is reached.
BENCHMARK(QFileReadAll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadWholeText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadLinesVsWhole)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(ReadLineViewsVsWhole)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(WriteLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

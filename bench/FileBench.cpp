// Whole-file reading and writing of a 64 MB file of 80-byte lines, plain and encrypted, beside a
// plain QFile::readAll of the same file.

#include "Codepage.h"
#include "FileCipher.h"
#include "FileIO.h"

#include <QByteArrayList>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype FileBytes = 64 * 1024 * 1024;
constexpr int LineBytes = 80;  // with CR LF

struct Files
{
    QTemporaryDir dir;
    QByteArrayList lines;
    QByteArray plain;
    QByteArray encrypted;

    Files()
    {
        const QByteArray folder = UnicodeToAnsi(dir.path()) + '/';
        plain = folder + "plain.txt";
        encrypted = folder + "secret.txt";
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

Files& TheFiles()
{
    static Files files;
    return files;
}

void QFileReadAll(benchmark::State& state)
{
    Files& files = TheFiles();
    for (auto _ : state) {
        QFile f(AnsiToUnicode(files.plain));
        f.open(QIODevice::ReadOnly);
        QByteArray all = f.readAll();
        benchmark::DoNotOptimize(all.data());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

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

BENCHMARK(QFileReadAll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadWholeText)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WriteLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

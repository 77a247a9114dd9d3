// LZH and bzip2 on the same 1 MB mail-like corpus (compress and unpack), and the RC4 file cipher.
// Throughput shows as bytes_per_second; the LZH and BZ2 rows of one step sit side by side.

#include "Compression.h"
#include "FileCipher.h"
#include "Lzh.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {

const QByteArray& Corpus()
{
    static const QByteArray corpus = [] {
        static const char* words[] = {"the", "wind", "position", "vessel", "received", "forecast",
                                      "message", "station", "north", "knots", "harbour", "weather",
                                      "Subject:", "From:", "regards", "GRIB", "request", "pressure"};
        QRandomGenerator rng(42);
        QByteArray text;
        int n = 0;
        while (text.size() < 1024 * 1024) {
            if (n % 40 == 0)
                text += "From: ZZ9ABC@winlink.org\r\nTo: KX1YZ\r\nSubject: Report " + QByteArray::number(n)
                        + "\r\nMessage-ID: <" + QByteArray::number(rng.generate()) + "_ZZ9ABC>\r\n\r\n";
            const int count = rng.bounded(6, 14);
            for (int i = 0; i < count; ++i)
                text += QByteArray(words[rng.bounded(18)]) + ' ';
            text += QByteArray::number(rng.bounded(100000)) + "\r\n";
            ++n;
        }
        text.truncate(1024 * 1024);
        return text;
    }();
    return corpus;
}

void Compress_LZH(benchmark::State& state)
{
    QByteArray packed;
    for (auto _ : state) {
        LZHCompressString(Corpus(), packed, true);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * Corpus().size());
    state.counters["ratio"] = double(packed.size()) / Corpus().size();
}

void Compress_BZ2(benchmark::State& state)
{
    QByteArray packed;
    for (auto _ : state) {
        BZ2CompressString(Corpus(), packed, true, true);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * Corpus().size());
    state.counters["ratio"] = double(packed.size()) / Corpus().size();
}

void Unpack_LZH(benchmark::State& state)
{
    QByteArray packed;
    LZHCompressString(Corpus(), packed, true);
    QByteArray text;
    for (auto _ : state) {
        LZHDecompressString(packed, text, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * Corpus().size());
}

void Unpack_BZ2(benchmark::State& state)
{
    QByteArray packed;
    BZ2CompressString(Corpus(), packed, true, true);
    QByteArray text;
    for (auto _ : state) {
        BZ2DecompressString(packed, text, true, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * Corpus().size());
}

void Cipher_RC4(benchmark::State& state)
{
    TCryptKey key;
    CreateCryptKey("bench phrase", key, 1, 128);
    QByteArray data = Corpus();
    for (auto _ : state) {
        EncryptString(data, key, 1, false);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

} // namespace

BENCHMARK(Compress_LZH)->Unit(benchmark::kMillisecond);
BENCHMARK(Compress_BZ2)->Unit(benchmark::kMillisecond);
BENCHMARK(Unpack_LZH)->Unit(benchmark::kMillisecond);
BENCHMARK(Unpack_BZ2)->Unit(benchmark::kMillisecond);
BENCHMARK(Cipher_RC4)->Unit(benchmark::kMillisecond);

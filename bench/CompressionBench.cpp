// LZH against libbz2 (level 9) on 1 MB of mail-like text and on 1 MB of random bytes, and the RC4
// file cipher. The Speed rows time both codecs in the same run and print the ratio bz2/lzh
// ("speedup"); the goals are 1.6 for packing and 2 for unpacking.

#include "Compression.h"
#include "FileCipher.h"
#include "Lzh.h"

#include <QByteArrayList>
#include <QRandomGenerator>

#include <ctime>
#include <functional>

#include <benchmark/benchmark.h>

namespace {

constexpr int CorpusBytes = 1024 * 1024;

// Mail-like text: headers, a large vocabulary of made-up words in a skewed spread, numbers,
// positions and times, so that it packs about as well as real mail does.
QByteArray MakeMailText()
{
    QRandomGenerator rng(42);
    QByteArrayList words;
    static const char* syllables[] = {"the", "an", "re", "in", "er", "on", "at", "en", "st", "ing", "es", "or",
                                      "al", "ve", "se", "ti", "ar", "le", "wi", "ra", "co", "de", "ma", "pe",
                                      "ly", "ne", "ro", "si", "to", "un", "ha", "wa", "be", "ch", "ea", "po"};
    for (int i = 0; i < 1500; ++i) {
        QByteArray word;
        const int count = 1 + rng.bounded(3);
        for (int k = 0; k < count; ++k)
            word += syllables[int(rng.generateDouble() * rng.generateDouble() * 36)];
        words.append(word);
    }
    QByteArray text;
    int n = 0;
    while (text.size() < CorpusBytes) {
        if (n % 30 == 0)
            text += "From: " + words[rng.bounded(1500)].toUpper() + "@winlink.org\r\nTo: KX" +
                    QByteArray::number(rng.bounded(10)) + words[rng.bounded(1500)].left(3).toUpper() +
                    "\r\nSubject: " + words[rng.bounded(400)] + ' ' + words[rng.bounded(1500)] +
                    "\r\nDate: 2026/" + QByteArray::number(1 + rng.bounded(12)) + '/' +
                    QByteArray::number(1 + rng.bounded(28)) + ' ' + QByteArray::number(rng.bounded(24)) + ':' +
                    QByteArray::number(rng.bounded(60)) + "\r\nMessage-ID: <" + QByteArray::number(rng.generate()) +
                    ">\r\n\r\n";
        const int count = rng.bounded(6, 14);
        for (int i = 0; i < count; ++i) {
            // Skewed: common words come often, the long tail rarely.
            const double u = rng.generateDouble();
            text += words[int(u * u * u * 1500)];
            text += rng.bounded(12) == 0 ? ", " : " ";
        }
        if (rng.bounded(8) == 0)
            text += QByteArray::number(rng.bounded(90)) + '.' + QByteArray::number(rng.bounded(100000)) + "N " +
                    QByteArray::number(rng.bounded(180)) + '.' + QByteArray::number(rng.bounded(100000)) + "W ";
        if (rng.bounded(3) == 0)
            text += QByteArray::number(rng.bounded(1000));
        text += ".\r\n";
        ++n;
    }
    text.truncate(CorpusBytes);
    return text;
}

QByteArray MakeRandomBytes()
{
    QRandomGenerator rng(7);
    QByteArray bytes(CorpusBytes, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), CorpusBytes / 4);
    return bytes;
}

const QByteArray& Corpus(int which)
{
    static const QByteArray text = MakeMailText();
    static const QByteArray random = MakeRandomBytes();
    return which == 0 ? text : random;
}

const char* CorpusName(int which)
{
    return which == 0 ? "mail text" : "random bytes";
}

// CPU time of this thread: both sides are judged alike on a busy machine.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const std::function<void()>& work)
{
    const double start = ThreadSeconds();
    work();
    return ThreadSeconds() - start;
}

// Both codecs, turn about, in every iteration; the counters are the summed times and their ratio.
void Report(benchmark::State& state, double lzh, double bz2, qsizetype lzhSize, qsizetype bz2Size)
{
    const int which = int(state.range(0));
    state.counters["lzh_ms"] = benchmark::Counter(lzh * 1000, benchmark::Counter::kAvgIterations);
    state.counters["bz2_ms"] = benchmark::Counter(bz2 * 1000, benchmark::Counter::kAvgIterations);
    state.counters["speedup"] = lzh > 0 ? bz2 / lzh : 0;
    state.counters["lzh_size"] = double(lzhSize) / Corpus(which).size();
    state.counters["bz2_size"] = double(bz2Size) / Corpus(which).size();
    state.SetLabel(CorpusName(which));
}

void Speed_Compress(benchmark::State& state)
{
    const QByteArray& input = Corpus(int(state.range(0)));
    QByteArray lzhPacked;
    QByteArray bz2Packed;
    double lzh = 0;
    double bz2 = 0;
    for (auto _ : state) {
        // The previous results are freed outside the timed calls; each call sizes a fresh buffer.
        lzhPacked = QByteArray();
        bz2Packed = QByteArray();
        lzh += Seconds([&] { LZHCompressString(input, lzhPacked, true); });
        bz2 += Seconds([&] { BZ2CompressString(input, bz2Packed, true, true); });
        benchmark::DoNotOptimize(lzhPacked.data());
        benchmark::DoNotOptimize(bz2Packed.data());
    }
    Report(state, lzh, bz2, lzhPacked.size(), bz2Packed.size());
}

void Speed_Unpack(benchmark::State& state)
{
    const QByteArray& input = Corpus(int(state.range(0)));
    QByteArray lzhPacked;
    QByteArray bz2Packed;
    LZHCompressString(input, lzhPacked, true);
    BZ2CompressString(input, bz2Packed, true, true);
    QByteArray lzhText;
    QByteArray bz2Text;
    double lzh = 0;
    double bz2 = 0;
    for (auto _ : state) {
        lzhText = QByteArray();
        bz2Text = QByteArray();
        lzh += Seconds([&] {
            if (!LZHDecompressString(lzhPacked, lzhText, true) || lzhText.size() != input.size())
                state.SkipWithError("LZH unpack failed");
        });
        bz2 += Seconds([&] {
            if (!BZ2DecompressString(bz2Packed, bz2Text, true, true) || bz2Text.size() != input.size())
                state.SkipWithError("bzip2 unpack failed");
        });
    }
    Report(state, lzh, bz2, lzhPacked.size(), bz2Packed.size());
}

void Cipher_RC4(benchmark::State& state)
{
    TCryptKey key;
    CreateCryptKey("bench phrase", key, 1, 128);
    QByteArray data = Corpus(0);
    for (auto _ : state) {
        EncryptString(data, key, 1, false);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

} // namespace

BENCHMARK(Speed_Compress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Speed_Unpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(Cipher_RC4)->Unit(benchmark::kMillisecond);

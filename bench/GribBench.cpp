// GRIB edition 1 reading: records decoded and unpacked per second on a 0.5-degree global grid.
#include "Grib.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Builds GRIB messages byte by byte, writes eight of them to a temporary file and times TGrib
// loading it, with and without unpacking the values. Numbers in the section headers go through one
// helper that emits the low n bytes, highest first, so 500 in two bytes becomes 01 F4. Each
// section starts with its own length, so a change to its fields must keep that length right.
QByteArray Be(quint32 value, int n)
{
    QByteArray bytes;
    for (int k = n - 1; k >= 0; --k)
        bytes.append(char((value >> (8 * k)) & 0xFF));
    return bytes;
}

// One simply packed message: 361 x 720 points, 12 bits, reference 0 (IBM zero).
QByteArray GlobalMessage(int param, int hours)
{
    const int rows = 361, cols = 720, bits = 12;
    // The fields add up to the 28 bytes stated first. The closing 1 is the decimal scale, so a
    // packed code of 42 stands for 4.2.
    QByteArray pds = Be(28, 3) + Be(2, 1) + Be(7, 1) + Be(81, 1) + Be(4, 1) + Be(0x80, 1) + Be(param, 1) +
                     Be(105, 1) + Be(10, 2) + Be(24, 1) + Be(3, 1) + Be(5, 1) + Be(12, 1) + Be(0, 1) +
                     Be(1, 1) + Be(hours, 1) + Be(0, 1) + Be(0, 1) + Be(0, 2) + Be(0, 1) + Be(21, 1) +
                     Be(0, 1) + Be(1, 2);
    // Angles are in thousandths of a degree, with the top bit as the sign: 0x800000 | 90000 is 90
    // south. The last longitude is 719 steps of 500, or 359500.
    QByteArray gds = Be(32, 3) + Be(0, 1) + Be(255, 1) + Be(0, 1) + Be(cols, 2) + Be(rows, 2) + Be(90000, 3) +
                     Be(0, 3) + Be(0x80, 1) + Be(0x800000 | 90000, 3) + Be(359500, 3) + Be(500, 2) + Be(500, 2) +
                     Be(0, 1) + Be(0, 4);
    const qint64 dataBits = qint64(rows) * cols * bits;
    QByteArray data((dataBits + 7) / 8, '\0');
    for (qint64 k = 0; k < qint64(rows) * cols; ++k) {
        // 37 is odd, so the codes run through all 4096 values before they repeat: 5, 42, 79 and
        // on.
        const quint32 code = quint32((k * 37 + 5) % 4096);
        for (int b = 0; b < bits; ++b) {
            if (code & (1u << (bits - 1 - b))) {
                // Codes are packed highest bit first with no gaps. For k = 1 the code is 42, whose
                // top set bit is b = 6: bit 18, which is mask 0x20 in byte 2.
                const qint64 bit = k * bits + b;
                data[bit >> 3] = char(quint8(data[bit >> 3]) | (0x80 >> (bit & 7)));
            }
        }
    }
    int unused = int(data.size() * 8 - dataBits);
    // Keeps the section length even. The 389,880 data bytes plus 11 header bytes are odd, so one
    // byte is added and its 8 bits count as unused.
    if ((11 + data.size()) % 2) {
        data.append('\0');
        unused += 8;
    }
    QByteArray bds = Be(11 + data.size(), 3) + Be(unused, 1) + Be(0, 2) + Be(0, 4) + Be(bits, 1) + data;
    const QByteArray body = pds + gds + bds;
    return QByteArrayLiteral("GRIB") + Be(8 + body.size() + 4, 3) + Be(1, 1) + body + QByteArrayLiteral("7777");
}

void BM_GribReadGlobalRecords(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/global.grb";
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    const int records = 8;
    for (int k = 0; k < records; ++k)
        file.write(GlobalMessage(k % 2 ? 34 : 33, 3 * (k / 2)));
    // Closing flushes the buffered bytes, which must be on file before LoadFiles opens it by path.
    file.close();
    const bool unpack = state.range(0) != 0;
    for (auto _ : state) {
        // A new object each time, so every load starts empty; destroying it is timed too.
        TGrib grib;
        grib.LoadFiles(path, true, true, unpack);
        benchmark::DoNotOptimize(grib.GetRecordCount());
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.SetLabel(unpack ? "decode+unpack" : "decode only");
}
BENCHMARK(BM_GribReadGlobalRecords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

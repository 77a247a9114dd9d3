// GRIB edition 2 loading against ecCodes: a file of 10 global 0.25-degree fields (1440 x 721),
// written here by ecCodes in each packing, loaded into a file set and decoded by ecCodes in the
// same run. The "ecCodes/ours" counter is ecCodes' time divided by ours (above 1: we are faster).
// ecCodes decodes the messages one after the other on one thread; our loader decodes them on as
// many threads as the "threads" counter shows (it starts workers only for messages that are slow
// to decode, such as large JPEG-2000 fields, one message per thread); "cores" is the processor
// time of our loading over its wall time. Both use OpenJPEG for JPEG-2000, so there the ratio
// depends on the processors the machine has free.
#include "Grib.h"
#include "GribJpeg2000.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <eccodes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

constexpr int kFields = 10;
constexpr long kCols = 1440, kRows = 721;

const char* const kPackings[] = {"grid_simple", "grid_complex", "grid_complex_spatial_differencing", "grid_jpeg"};

// A smooth global field with some detail, different for each field.
std::vector<double> FieldValues(int field)
{
    std::vector<double> values(size_t(kCols * kRows));
    for (long r = 0; r < kRows; ++r) {
        const double lat = 90 - r * 0.25;
        for (long c = 0; c < kCols; ++c) {
            const double lon = c * 0.25;
            values[size_t(r * kCols + c)] = 101325 + 1500 * std::sin((lat + field) * M_PI / 45) *
                                                         std::cos((lon - 7 * field) * M_PI / 60) +
                                            40 * std::sin(lon * 0.7 + lat * 1.3);
        }
    }
    return values;
}

// Writes the file of the packing once; empty on failure.
QByteArray WriteFile(const QTemporaryDir& dir, int packing)
{
    const QByteArray path = QFile::encodeName(dir.path()) + "/fields" + QByteArray::number(packing) + ".grb2";
    if (QFile::exists(QString::fromLocal8Bit(path)))
        return path;
    FILE* out = std::fopen(path.constData(), "wb");
    if (!out)
        return {};
    bool ok = true;
    for (int field = 0; field < kFields && ok; ++field) {
        codes_handle* h = codes_grib_handle_new_from_samples(nullptr, "regular_ll_sfc_grib2");
        if (!h) {
            ok = false;
            break;
        }
        codes_set_long(h, "Ni", kCols);
        codes_set_long(h, "Nj", kRows);
        codes_set_double(h, "latitudeOfFirstGridPointInDegrees", 90);
        codes_set_double(h, "longitudeOfFirstGridPointInDegrees", 0);
        codes_set_double(h, "latitudeOfLastGridPointInDegrees", -90);
        codes_set_double(h, "longitudeOfLastGridPointInDegrees", 359.75);
        codes_set_double(h, "iDirectionIncrementInDegrees", 0.25);
        codes_set_double(h, "jDirectionIncrementInDegrees", 0.25);
        codes_set_long(h, "discipline", 0);
        codes_set_long(h, "parameterCategory", 3);
        codes_set_long(h, "parameterNumber", 1);
        codes_set_long(h, "forecastTime", 3 * field);
        codes_set_long(h, "bitsPerValue", 16);
        const std::vector<double> values = FieldValues(field);
        ok = codes_set_double_array(h, "values", values.data(), values.size()) == 0;
        // ecCodes repacks the values it holds when the packing changes: the values go in first
        // (the sample's constant field cannot be complex-packed).
        size_t length = strlen(kPackings[packing]);
        ok = ok && codes_set_string(h, "packingType", kPackings[packing], &length) == 0;
        const void* message = nullptr;
        size_t size = 0;
        ok = ok && codes_get_message(h, &message, &size) == 0 && std::fwrite(message, 1, size, out) == size;
        codes_handle_delete(h);
    }
    std::fclose(out);
    return ok ? path : QByteArray();
}

// ecCodes decoding every field of the file (read into memory first, like our loader does).
double EcCodesSeconds(const QByteArray& bytes)
{
    const auto start = std::chrono::steady_clock::now();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    std::vector<double> values;
    while (p < end) {
        codes_handle* h = codes_handle_new_from_message(nullptr, p, size_t(end - p));
        if (!h)
            break;
        size_t count = 0, total = 0;
        codes_get_size(h, "values", &count);
        values.resize(count);
        codes_get_double_array(h, "values", values.data(), &count);
        codes_get_message_size(h, &total);
        benchmark::DoNotOptimize(values.data());
        codes_handle_delete(h);
        p += total;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the first field loaded equals ecCodes' values (to single precision).
bool SameAsEcCodes(const QByteArray& bytes, const TGrib& grib)
{
    codes_handle* h = codes_handle_new_from_message(nullptr, bytes.constData(), size_t(bytes.size()));
    if (!h || grib.GetRecordCount() < 1)
        return false;
    size_t count = 0;
    codes_get_size(h, "values", &count);
    std::vector<double> values(count);
    codes_get_double_array(h, "values", values.data(), &count);
    codes_handle_delete(h);
    const TGribRecord& r = *grib.Record(0);
    if (r.Values.size() != count)
        return false;
    for (size_t k = 0; k < count; ++k) {
        if (std::fabs(r.Values[k] - values[k]) > 1e-6 * std::max(1.0, std::fabs(values[k])))
            return false;
    }
    return true;
}

// Processor time of the whole process so far, in seconds.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double OursSeconds(const QByteArray& path, int& threads, double& cpuSeconds)
{
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    TGrib grib;
    grib.LoadFiles(path, true, true, true);
    benchmark::DoNotOptimize(grib.GetRecordCount());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += ProcessCpuSeconds() - cpuStart;
    threads = std::max(threads, grib.DecodeThreadsUsed);
    return seconds;
}

void BM_GribLoadAgainstEcCodes(benchmark::State& state)
{
    static QTemporaryDir dir;
    InstallJpeg2000Decoder(QFile::encodeName(dir.path()) + '/');
    const int packing = int(state.range(0));
    const QByteArray path = WriteFile(dir, packing);
    QFile file(QString::fromLocal8Bit(path));
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("ecCodes could not write the file");
        return;
    }
    const QByteArray bytes = file.readAll();
    TGrib check;
    if (!check.LoadFiles(path, true, true, true) || check.GetRecordCount() != kFields) {
        state.SkipWithError(("not all fields loaded: " + check.ErrorText).constData());
        return;
    }
    if (!SameAsEcCodes(bytes, check)) {
        state.SkipWithError("the values differ from ecCodes' values");
        return;
    }
    double ours = 0, theirs = 0;
    int threads = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double t = OursSeconds(path, threads, cpu);
        theirs += EcCodesSeconds(bytes);
        ours += t;
        state.SetIterationTime(t);
    }
    state.counters["ecCodes/ours"] = ours > 0 ? theirs / ours : 0;
    state.counters["threads"] = threads;
    // Processors our loading had on average: below the threads when the machine is busy.
    state.counters["cores"] = ours > 0 ? cpu / ours : 0;
    state.SetLabel(kPackings[packing]);
}
BENCHMARK(BM_GribLoadAgainstEcCodes)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

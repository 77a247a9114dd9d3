// Drawing a loaded GRIB file the way the viewer does: 10 global 0.25-degree fields (1440 x 721) of
// wind, pressure, precipitation rate and temperature at two forecast hours, written here by ecCodes,
// loaded into the viewer's layers with their default styles (barbs, contours, shading, gradient)
// and drawn on the offscreen platform into a window-sized image. "first draw" is the draw right
// after loading (contours traced); "redraw" draws the same view again.
#include "ContourDraw.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "WindSymbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <eccodes.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr long kDrawCols = 1440, kDrawRows = 721;
constexpr int kDrawWidth = 1200, kDrawHeight = 800;

// GRIB1 parameter (NCEP table 2), level type and level of each field, at hours 0 and 6.
struct TDrawField {
    long Param, LevelType, Level;
};
constexpr TDrawField kDrawFields[] = {{33, 105, 10}, {34, 105, 10}, {2, 102, 0}, {59, 1, 0}, {11, 105, 2}};

double DrawFieldValue(long param, int hour, double lat, double lon)
{
    const double wave = std::sin((lat + hour) * M_PI / 30) * std::cos((lon - hour) * M_PI / 40);
    switch (param) {
    case 33:
        return 12 * wave + 3 * std::sin(lon * 0.3);
    case 34:
        return 9 * std::cos((lat - hour) * M_PI / 25) * std::sin(lon * M_PI / 50);
    case 2:
        return 101325 + 2500 * wave + 60 * std::sin(lon * 0.7 + lat * 1.3);
    case 59:
        return std::max(0.0, 0.002 * wave);
    default:
        return 288 - 40 * std::fabs(lat) / 90 + 5 * wave;
    }
}

// Writes the file once with ecCodes (GRIB edition 1, simple packing); empty on failure.
QByteArray WriteDrawFile(const QTemporaryDir& dir)
{
    const QByteArray path = QFile::encodeName(dir.path()) + "/wind-pressure.grb";
    if (QFile::exists(QString::fromLocal8Bit(path)))
        return path;
    FILE* out = std::fopen(path.constData(), "wb");
    if (!out)
        return {};
    bool ok = true;
    std::vector<double> values(size_t(kDrawCols * kDrawRows));
    for (int hour : {0, 6}) {
        for (const TDrawField& field : kDrawFields) {
            codes_handle* h = codes_grib_handle_new_from_samples(nullptr, "regular_ll_sfc_grib1");
            if (!h) {
                ok = false;
                break;
            }
            codes_set_long(h, "centre", 7);
            codes_set_long(h, "table2Version", 2);
            codes_set_long(h, "Ni", kDrawCols);
            codes_set_long(h, "Nj", kDrawRows);
            codes_set_double(h, "latitudeOfFirstGridPointInDegrees", 90);
            codes_set_double(h, "longitudeOfFirstGridPointInDegrees", 0);
            codes_set_double(h, "latitudeOfLastGridPointInDegrees", -90);
            codes_set_double(h, "longitudeOfLastGridPointInDegrees", 359.75);
            codes_set_double(h, "iDirectionIncrementInDegrees", 0.25);
            codes_set_double(h, "jDirectionIncrementInDegrees", 0.25);
            codes_set_long(h, "indicatorOfParameter", field.Param);
            codes_set_long(h, "indicatorOfTypeOfLevel", field.LevelType);
            codes_set_long(h, "level", field.Level);
            codes_set_long(h, "stepRange", hour);
            codes_set_long(h, "bitsPerValue", 16);
            for (long r = 0; r < kDrawRows; ++r)
                for (long c = 0; c < kDrawCols; ++c)
                    values[size_t(r * kDrawCols + c)] = DrawFieldValue(field.Param, hour, 90 - r * 0.25, c * 0.25);
            const void* message = nullptr;
            size_t size = 0;
            ok = codes_set_double_array(h, "values", values.data(), values.size()) == 0 &&
                 codes_get_message(h, &message, &size) == 0 && std::fwrite(message, 1, size, out) == size;
            codes_handle_delete(h);
            if (!ok)
                break;
        }
    }
    std::fclose(out);
    return ok ? path : QByteArray();
}

// The offscreen platform for the painters (fonts of the labels included).
void EnsureOffscreenApplication()
{
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "GribDrawEcCodesBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

void BM_GribDrawGlobalFile(benchmark::State& state)
{
    EnsureOffscreenApplication();
    InstallContourDrawing();
    InstallWindSymbols();
    static QTemporaryDir dir;
    const QByteArray path = WriteDrawFile(dir);
    TGribLayers layers;
    if (path.isEmpty() || !layers.LoadGribFile(path) || layers.Grib->GetRecordCount() != 10) {
        state.SkipWithError(("the file did not load: " + layers.ErrorText).constData());
        return;
    }
    // As the viewer opens a file: the blank world map, the first hour, the default styles.
    QImage world(WorldMapWidth, WorldMapHeight, QImage::Format_RGB32);
    world.fill(0xFFFFFFFFu);
    layers.WorldBitmap = &world;
    layers.ViewValidTime = layers.Grib->Record(0)->RefTime;
    layers.LoadSettings(nullptr);
    // Arguments 2 and up redraw one style line alone (its index + 2), to show what each costs.
    if (state.range(0) >= 2) {
        const int only = int(state.range(0)) - 2;
        if (only >= layers.StyleList.size()) {
            state.SkipWithError("no such style line");
            return;
        }
        layers.StyleList = QByteArrayList{layers.StyleList.at(only)};
    }
    const bool first = state.range(0) == 0;
    TMapImage image(kDrawWidth, kDrawHeight);
    layers.Image = &image;
    if (!first)
        layers.RenderLayers(image, true);
    // Processor time of every thread of the process, to tell the drawing threads' work from waits
    // for a busy machine.
    const auto processSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    double processTotal = 0;
    for (auto _ : state) {
        if (first)
            layers.ContourCache.reset();  // as right after loading
        const double processStart = processSeconds();
        const auto start = std::chrono::steady_clock::now();
        layers.RenderLayers(image, true);
        const QImage shown = image.Compose();
        benchmark::DoNotOptimize(shown.constBits());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        processTotal += processSeconds() - processStart;
    }
    state.counters["all_threads_ms"] =
        benchmark::Counter(processTotal * 1000, benchmark::Counter::kAvgIterations);
    // GRIB_DRAW_DUMP=folder keeps every layer and the composed picture as PNG files, to compare
    // the pictures of two builds.
    const QString dump = qEnvironmentVariable("GRIB_DRAW_DUMP");
    if (!dump.isEmpty()) {
        const QString tag = QString::number(state.range(0));
        for (int k = 0; k < image.LayerCount(); ++k)
            image.Layer(k)->Bitmap.save(dump + QStringLiteral("/%1-%2.png").arg(tag).arg(k));
        image.Compose().save(dump + QStringLiteral("/%1-composed.png").arg(tag));
    }
    state.counters["layers"] = image.LayerCount();
    state.SetLabel((first ? "first draw: " : "redraw: ") + layers.StyleList.join(' ').toStdString());
}
BENCHMARK(BM_GribDrawGlobalFile)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Keeps two views of the layers: each image's stack owns them and sets the drawing order, while a
 * registry shared by all images lists them for lookup by name, joined in the constructor and left
 * in the destructor. A latitude becomes a row through its Mercator ordinate, measured down from
 * that of North, and a longitude becomes a column by plain scaling from West, so the bounds and
 * PixelsPerDegree must be set before converting. Compose flattens a stack into one picture, in
 * parallel bands of rows where the layers permit it. Neither the registry nor the stacks are
 * locked.
 */
#include "MapLayer.h"

#include "NumberText.h"

#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

constexpr float kMapLayerDegToRad = float(3.14159265358979323846 / 180.0);
constexpr float kMapLayerRadToDeg = float(180.0 / 3.14159265358979323846);

// Every layer alive, in creation order; created on first use and never freed.
std::vector<TMapLayer*>& Registry()
{
    // Left allocated on purpose: a layer destroyed while the program's statics are torn down can
    // still take itself out of the list.
    static auto* layers = new std::vector<TMapLayer*>;
    return *layers;
}

}  // namespace

float MercatorOrdinate(float latitude)
{
    // Latitude 60 gives tan(75 degrees) = 3.732, whose logarithm in degrees is about 75.46. The
    // equator gives tan(45 degrees) = 1 and so ordinate 0.
    const float angle = (latitude / 2.0f + 45.0f) * kMapLayerDegToRad;
    const float tangent = std::tan(angle);
    const float ordinate = std::log(tangent) * kMapLayerRadToDeg;
    // At -90 the tangent is 0 and its logarithm minus infinity; a negative tangent gives NaN. Both
    // become the no-value, which OrdinateToPixelY hands on in place of a row.
    if (!std::isfinite(ordinate))
        return NoValueSingle;
    return ordinate;
}

int RoundToPixel(double value)
{
    // Infinities are caught here as well as NaN and also give 0, not the bound.
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp<qint64>(RoundHalfEven(value), -(qint64(1) << 30), qint64(1) << 30));
}

float InverseMercatorOrdinate(float ordinate)
{
    const float m = ordinate * kMapLayerDegToRad;
    return 2.0f * std::atan(std::exp(m)) * kMapLayerRadToDeg - 90.0f;
}

TMapLayer::TMapLayer(TMapImage& image, const QByteArray& name) : Image(&image), Name(name)
{
    Registry().push_back(this);
}

// The registry holds plain pointers, so a layer that stayed listed would be read after its death
// by the next lookup by name.
TMapLayer::~TMapLayer()
{
    auto& layers = Registry();
    layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
}

void TMapLayer::SetSize(int width, int height)
{
    // With size and format unchanged the old pixels stay, so a caller that wants an empty layer
    // must still call Clear. Negative sizes count as 0, which gives a null bitmap.
    if (Bitmap.width() != width || Bitmap.height() != height || Bitmap.format() != QImage::Format_ARGB32)
        Bitmap = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32);
}

void TMapLayer::Clear(quint32 argb)
{
    if (!Bitmap.isNull())
        Bitmap.fill(argb);
}

// Scales from the layer's rectangle to its bitmap: with Location from 100 to 300 across and a
// bitmap 400 wide, control x 150 becomes (150 - 100) * 400 / 200 = 100. Location must have a width
// and height.
QPointF TMapLayer::ControlToBitmap(QPointF point) const
{
    const float left = float(Location.left()), top = float(Location.top());
    const float width = float(Location.right()) - left, height = float(Location.bottom()) - top;
    const float x = (float(point.x()) - left) * float(BitmapWidth()) / width;
    const float y = (float(point.y()) - top) * float(BitmapHeight()) / height;
    return QPointF(x, y);
}

float TMapLayer::LatToPixelY(float latitude) const
{
    return OrdinateToPixelY(TopOrdinate(), MercatorOrdinate(latitude));
}

float TMapLayer::OrdinateToPixelY(float top, float ordinate) const
{
    if (top == NoValueSingle || ordinate == NoValueSingle)
        return NoValueSingle;
    // Rows grow southwards. With North at 60 and 8 pixels per degree, the equator lies at (75.46 -
    // 0) * 8, about row 604.
    return (top - ordinate) * PixelsPerDegree;
}

// Brings the longitude into West - 180 to West + 360 before scaling. With West 350 and 8 pixels
// per degree, 10 becomes 370 and column 160, while 340 stays as it is and gives -80, just left of
// the view.
float TMapLayer::LonToPixelX(float longitude) const
{
    // A far-off value first comes within a few turns: stepping 360 at a time would never end.
    if (std::fabs(longitude - West) > 1080.0f)
        longitude = West + std::fmod(longitude - West, 360.0f);
    while (longitude < West - 180.0f)
        longitude += 360.0f;
    // Strictly greater, so a point exactly one turn east of West stays at the right edge and does
    // not jump to column 0.
    while (longitude > West + 360.0f)
        longitude -= 360.0f;
    return (longitude - West) * PixelsPerDegree;
}

float TMapLayer::PixelYToLat(float row) const
{
    // The equator has ordinate 0, so its row less the given row, divided by the scale, is the
    // ordinate of that row.
    const float m = (LatToPixelY(0.0f) - row) / PixelsPerDegree;
    return InverseMercatorOrdinate(m);
}

// The result is not wrapped: with West 350 and 8 pixels per degree, column 160 gives 370, not 10.
float TMapLayer::PixelXToLon(float column) const
{
    return column / PixelsPerDegree + West;
}

void TMapLayer::PixelToLatLon(float x, float y, double& latitude, double& longitude) const
{
    latitude = PixelYToLat(y);
    longitude = PixelXToLon(x);
}

TMapImage::~TMapImage()
{
    ClearLayers();
}

void TMapImage::SetSize(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
}

int TMapImage::IndexOf(const TMapLayer* layer) const
{
    for (size_t k = 0; k < layers_.size(); ++k)
        if (layers_[k].get() == layer)
            return int(k);
    return -1;
}

TMapLayer* TMapImage::AddLayer(const QByteArray& name)
{
    layers_.push_back(std::make_unique<TMapLayer>(*this, name));
    return layers_.back().get();
}

// Destroys the layer, so pointers to it kept elsewhere dangle afterwards. A layer of another
// stack, or nullptr, is ignored.
void TMapImage::RemoveLayer(TMapLayer* layer)
{
    const int index = IndexOf(layer);
    if (index >= 0)
        layers_.erase(layers_.begin() + index);
}

void TMapImage::ClearLayers()
{
    // Top first, so a layer never outlives the ones drawn over it.
    while (!layers_.empty())
        layers_.pop_back();
}

void TMapImage::BringToFront(TMapLayer* layer)
{
    const int index = IndexOf(layer);
    if (index < 0)
        return;
    // Ownership is taken out first; erasing the slot while it still held the layer would destroy
    // it.
    auto owned = std::move(layers_[size_t(index)]);
    layers_.erase(layers_.begin() + index);
    layers_.push_back(std::move(owned));
}

void TMapImage::SendToBack(TMapLayer* layer)
{
    const int index = IndexOf(layer);
    if (index < 0)
        return;
    auto owned = std::move(layers_[size_t(index)]);
    layers_.erase(layers_.begin() + index);
    // Every layer that was below this one moves up an index, so indexes obtained earlier no longer
    // hold.
    layers_.insert(layers_.begin(), std::move(owned));
}

QImage TMapImage::Compose(quint32 background) const
{
    QImage result(width_, height_, QImage::Format_ARGB32);
    result.fill(background);
    if (result.isNull())
        return result;
    const auto place = [](QPainter& painter, const TMapLayer& layer) {
        painter.setOpacity(std::min(layer.MasterAlpha, 255) / 255.0);
        // Source replaces what lies below, transparent pixels included, when the opacity is full;
        // SourceOver lets the lower layers show through by the pixel's alpha.
        painter.setCompositionMode(layer.DrawMode == TLayerDrawMode::Blend ? QPainter::CompositionMode_SourceOver
                                                                           : QPainter::CompositionMode_Source);
    };
    // Layers that cover the picture pixel for pixel are put on bands of rows at once (each pixel
    // blended alone); any other layer makes it one painter over the whole picture.
    const QRectF whole(0, 0, width_, height_);
    bool pixelForPixel = true;
    // Layers that will not be drawn (no bitmap or no alpha) do not count against the band path.
    for (const auto& layer : layers_)
        pixelForPixel = pixelForPixel && (layer->Bitmap.isNull() || layer->MasterAlpha <= 0 ||
                                          (layer->Location == whole && layer->Bitmap.size() == result.size()));
    if (!pixelForPixel) {
        QPainter painter(&result);
        for (const auto& layer : layers_) {
            if (layer->Bitmap.isNull() || layer->MasterAlpha <= 0)
                continue;
            place(painter, *layer);
            painter.drawImage(layer->Location, layer->Bitmap);
        }
        return result;
    }
    const TBitmapBands bands(result);
    ForEachRowBand(height_, 64, [&](int first, int last) {
        QImage band = bands.Band(first, last);
        QPainter painter(&band);
        for (const auto& layer : layers_) {
            if (layer->Bitmap.isNull() || layer->MasterAlpha <= 0)
                continue;
            place(painter, *layer);
            // The source rectangle starts at the band's first row, because row 0 of the band
            // bitmap is row first of the picture.
            painter.drawImage(QRectF(0, 0, width_, band.height()), layer->Bitmap,
                              QRectF(0, first, width_, band.height()));
        }
    });
    return result;
}

TMapLayer* FindOrCreateMapLayer(TMapImage& image, const QByteArray& name)
{
    TMapLayer* layer = nullptr;
    // The registry is in creation order, so if an image holds two layers of one name the older is
    // found, wherever it stands in the stack.
    for (TMapLayer* candidate : Registry()) {
        if (candidate->Image == &image && candidate->Name == name) {
            layer = candidate;
            break;
        }
    }
    if (!layer)
        layer = image.AddLayer(name);
    layer->MouseEvents = false;
    layer->DisplayScale = 1.0f;
    return layer;
}

TMapLayer* FindMapLayer(const QByteArray& name)
{
    for (TMapLayer* candidate : Registry())
        if (candidate->Name == name)
            return candidate;
    return nullptr;
}

namespace {

// 0 means no number has been set and the processor count decides.
std::atomic<int> gDrawingThreads{0};

}  // namespace

int DrawingThreads()
{
    const int threads = gDrawingThreads.load();
    return threads > 0 ? threads : std::clamp(QThread::idealThreadCount(), 1, 8);
}

void SetDrawingThreads(int threads)
{
    // Zero or a negative number returns to the automatic choice.
    gDrawingThreads.store(std::clamp(threads, 0, 64));
}

// The calling thread takes bands like the helpers do, so the work advances even if no pool thread
// is free. The work function is held by reference, which holds up because this call does not
// return before the last band has finished with it.
void ForEachRowBand(int rows, int minimumRows, const std::function<void(int first, int last)>& work)
{
    if (rows <= 0)
        return;
    // Drawing threads of their own, so a band never waits behind other work of the program.
    static QThreadPool pool;
    const int threads = DrawingThreads();
    // A few bands per thread, taken in turn by whichever thread is free: on a busy machine a thread
    // that is kept waiting holds back one small band, not a share of the work.
    const int bands = threads <= 1 ? 1 : std::clamp(rows / std::max(minimumRows, 1), 1, threads * 4);
    if (bands == 1) {
        work(0, rows - 1);
        return;
    }
    // Shared with the helpers, which may start after the last band is done: they then find no band
    // left and touch nothing else.
    struct TBandState {
        std::atomic<int> Next{0};
        QSemaphore Done;
        std::mutex FailedLock;
        std::exception_ptr Failed;
    };
    const auto state = std::make_shared<TBandState>();
    const auto runBands = [state, &work, rows, bands] {
        for (int band = state->Next++; band < bands; band = state->Next++) {
            try {
                // Adjoining bands share a boundary computed the same way, so no row is missed or
                // done twice: 1000 rows in 15 bands start with 0..65 and 66..132. The product is
                // 64-bit so that it cannot overflow.
                work(int(qint64(rows) * band / bands), int(qint64(rows) * (band + 1) / bands) - 1);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(state->FailedLock);
                if (!state->Failed)
                    state->Failed = std::current_exception();
            }
            // Released for a failed band too; otherwise the wait below for all the bands would not
            // end.
            state->Done.release();
        }
    };
    const int helpers = std::min(threads, bands) - 1;
    // The limit is only raised, since the pool is shared by successive calls.
    pool.setMaxThreadCount(std::max(pool.maxThreadCount(), helpers));
    for (int k = 0; k < helpers; ++k)
        pool.start(runBands);
    runBands();
    // Waits for bands, not helpers, so a helper still queued does not delay the return. It also
    // makes Failed readable without its lock.
    state->Done.acquire(bands);
    if (state->Failed)
        std::rethrow_exception(state->Failed);
}

TBitmapBands::TBitmapBands(QImage& bitmap)
{
    // A bitmap of another depth leaves the members empty, and Band then returns null images.
    if (bitmap.isNull() || bitmap.depth() != 32)
        return;
    // This bits() detaches the bitmap from any copies that share its pixels, hence once and before
    // the threads start. The pointer holds only while the bitmap is neither resized, detached nor
    // destroyed.
    bits_ = bitmap.bits();
    bytesPerLine_ = bitmap.bytesPerLine();
    width_ = bitmap.width();
    height_ = bitmap.height();
    format_ = bitmap.format();
}

QImage TBitmapBands::Band(int first, int last) const
{
    first = std::max(first, 0);
    last = std::min(last, height_ - 1);
    if (!bits_ || first > last)
        return QImage();
    // Wraps the rows without copying or owning them, so painting on the band changes the original
    // bitmap.
    return QImage(bits_ + bytesPerLine_ * first, width_, last - first + 1, bytesPerLine_, format_);
}

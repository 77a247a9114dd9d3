#pragma once
// The viewer's map drawing surface without widgets: TMapImage is a stack of named bitmap layers
// (bottom to top) that the window composes over its picture, and TMapLayer one such layer with the
// geometry of the Mercator view it shows, so drawing code turns latitude and longitude into pixels
// of the layer and back. Layer bitmaps are 32-bit ARGB (QImage::Format_ARGB32, not premultiplied),
// written directly. Used on the viewer's main thread only, apart from ForEachRowBand's bands.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <vector>

class TMapImage;

// How a layer's pixels go onto the layers below it.
enum class TLayerDrawMode { Opaque, Blend };

// Mercator ordinate of a latitude, in degrees: ln(tan(lat/2 + 45 degrees)) * 180/pi, in single
// precision; the no-value 1e-37 where it cannot be computed (-90 degrees and beyond the poles).
float MercatorOrdinate(float latitude);
// Latitude of a Mercator ordinate in degrees.
float InverseMercatorOrdinate(float ordinate);
// A pixel position rounded to the nearest (halves to even), bounded; 0 for a non-number.
int RoundToPixel(double value);

class TMapLayer
{
public:
    TMapLayer(TMapImage& image, const QByteArray& name);
    ~TMapLayer();  // leaves the layer registry
    TMapLayer(const TMapLayer&) = delete;
    TMapLayer& operator=(const TMapLayer&) = delete;

    QImage Bitmap;
    QRectF Location;  // in control coordinates
    int MasterAlpha = 255;
    TLayerDrawMode DrawMode = TLayerDrawMode::Opaque;
    bool MouseEvents = true;

    float PixelsPerDegree = 0;
    float DisplayScale = 1.0f;
    float South = 0, North = 0, West = 0, East = 0;
    // Second copy of the view bounds, filled when the map layer is built.
    float MapSouth = 0, MapNorth = 0, MapWest = 0, MapEast = 0;
    TMapImage* Image = nullptr;
    QByteArray Name;

    // Sets the bitmap size (contents undefined until cleared).
    void SetSize(int width, int height);
    void Clear(quint32 argb);
    int BitmapWidth() const { return Bitmap.width(); }
    int BitmapHeight() const { return Bitmap.height(); }

    QPointF ControlToBitmap(QPointF point) const;
    float LatToPixelY(float latitude) const;
    // LatToPixelY in two steps for many points: the ordinate of North once (TopOrdinate), then
    // each point's MercatorOrdinate, which does not change with the view and can be kept.
    float TopOrdinate() const { return MercatorOrdinate(North); }
    float OrdinateToPixelY(float top, float ordinate) const;
    float LonToPixelX(float longitude) const;
    float PixelYToLat(float row) const;
    float PixelXToLon(float column) const;
    void PixelToLatLon(float x, float y, double& latitude, double& longitude) const;
};

// The image control's layer collection: it owns its layers; index 0 is the bottom of the stack.
class TMapImage
{
public:
    TMapImage(int width = 0, int height = 0) : width_(width), height_(height) {}
    ~TMapImage();
    TMapImage(const TMapImage&) = delete;
    TMapImage& operator=(const TMapImage&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetSize(int width, int height);

    int LayerCount() const { return int(layers_.size()); }
    TMapLayer* Layer(int index) const { return layers_.at(size_t(index)).get(); }
    int IndexOf(const TMapLayer* layer) const;  // -1 when not in this stack
    TMapLayer* AddLayer(const QByteArray& name);  // on top
    void RemoveLayer(TMapLayer* layer);
    void ClearLayers();
    void BringToFront(TMapLayer* layer);
    void SendToBack(TMapLayer* layer);

    // The layers drawn bottom to top over the background at the control's size, each into its
    // location rectangle at its master alpha.
    QImage Compose(quint32 background = 0xFFFFFFFF) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::unique_ptr<TMapLayer>> layers_;
};

// Splits the rows 0..rows-1 into bands of at least minimumRows (a few per drawing thread) and calls
// work(first, last) for each band, at once on the calling thread and a small pool of drawing
// threads; returns when all are done. A band's work must write only its own rows and only read
// shared data. One band on the calling thread when there are few rows or one drawing thread. The
// first exception thrown by a band is thrown again once all bands are done.
void ForEachRowBand(int rows, int minimumRows, const std::function<void(int first, int last)>& work);
// Most bands ForEachRowBand makes: the processors (at most 8) unless set; 1 draws on the calling
// thread alone (tests compare the two).
int DrawingThreads();
void SetDrawingThreads(int threads);
// Bands of a 32-bit bitmap's rows as bitmaps of their own that share its pixels, to paint each
// band with a painter of its own (translated by -first to draw in the whole bitmap's coordinates).
// Made on the calling thread before the bands are painted; Band may be called from any thread.
class TBitmapBands
{
public:
    explicit TBitmapBands(QImage& bitmap);
    // Rows first..last (clipped); a null image when there are none.
    QImage Band(int first, int last) const;

private:
    uchar* bits_ = nullptr;
    qsizetype bytesPerLine_ = 0;
    int width_ = 0, height_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
};

// The layer of that name (exact) in the image's stack, else a new one on top of it, registered and
// named. Either way its mouse events go off and its display scale to 1.0; an existing layer keeps
// its bitmap, bounds and place in the stack.
TMapLayer* FindOrCreateMapLayer(TMapImage& image, const QByteArray& name);
// The registered layer of that name in any stack, nullptr when none.
TMapLayer* FindMapLayer(const QByteArray& name);

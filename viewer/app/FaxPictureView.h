#pragma once
// The rules of the viewer's picture display, free of widgets: which branch opens a file, the
// caption, the rotation key and its stored turn, the view (zoom factor and centre) and where it
// places the picture in the control, the zoom rectangle, pan, the start-up window fit, and the
// pixel edits the Image menu makes (rotation, horizontal scroll, skew correction). Pictures are
// QImages of 32 bits a pixel (ARGB32). Main thread only.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

class TIniFile2;

inline constexpr char PictureExtensions[] = ".bmp,.tif,.jpg,.jpeg,.png,.gif";
inline constexpr char GribExtensions[] = ".grb,.grib,.grb2,.grib2,.bin";
inline constexpr char RotateSection[] = "Rotate";

enum class TViewerFileKind { Picture, Text, Grib, Track, Other };

// The branch that opens the file, by its extension (any case).
TViewerFileKind ViewerFileKind(const QByteArray& file);
// The first item of an open text split at "," (an item may be quoted).
QByteArray FirstOpenItem(const QByteArray& text);
// Files chosen together whose first name has one of the extensions ".grb", ".grb2", ".grib2" or
// ".csv" (any case) are opened as one text.
bool OpensTogether(const QByteArray& file);
// The names as one open text: a name holding blanks, commas or quotes in double quotes (its own
// quotes doubled).
QByteArray JoinOpenItems(const QByteArrayList& files);

// "Tovimar: " and the file name, or with a comment "Tovimar: <comment>  (<file name>)".
QByteArray PictureCaption(const QByteArray& file, const QByteArray& comment);
// The text branch: the comment followed by "  (<file name>)", or the bare file name.
QByteArray TextCaption(const QByteArray& file, const QByteArray& comment);

// The key under which a picture's turn is stored: the base name; its last four characters when
// it is a number; else, when it holds "-", the part before the first "-".
QByteArray PictureRotationKey(const QByteArray& file);
// Any number of degrees folded into 0..359.
int FoldDegrees(int degrees);
// WxFax.ini [Rotate] <key> (default 0), overridden by the viewer's [Rotate] <key>.
int StoredRotation(const TIniFile2& wxFax, const TIniFile2& viewerIni, const QByteArray& key);
// Adds a turn to the stored one and writes the total (folded) to the viewer's [Rotate] <key>;
// returns the total. Nothing is written for an empty key.
int StoreRotationStep(const TIniFile2& wxFax, TIniFile2& viewerIni, const QByteArray& key, int step);

// Loads a picture file through the registered image formats as ARGB32; a null image when it
// cannot be decoded (the format is taken from the content, not only the extension), with the
// reason in error.
QImage LoadPictureFile(const QByteArray& file, QByteArray* error = nullptr);

// The zoom factor and view centre of the shown picture, and where it lies in the control.
class TFaxPictureView
{
public:
    QSize Picture;   // picture pixels
    QSize Control;   // control pixels
    double Zoom = 1; // 1: the whole picture fits the control
    double CenterX = 0;
    double CenterY = 0;

    // Zoom 1, centre in the middle of the picture.
    void Home();
    bool Zoomed() const;
    // Zoomed, or the centre is more than a pixel from the middle.
    bool Moved() const;
    // Picture pixels per control pixel (b); 0 when the control or the picture has no width.
    double Scale() const;
    // The picture's rectangle in control pixels; empty when the control or picture has no width.
    // At zoom 1 the picture is centred across and touches the top; the view centre always lies at
    // the middle across and at half the fitted picture's height.
    QRectF PlacePicture() const;
    QPointF ControlToPicture(const QPointF& control) const;

    void ZoomIn();
    // May go below 1.
    void ZoomOut();
    // The centre follows the middle of a rectangle dragged on the overlay (overlay pixels, the
    // overlay lying on the picture's rectangle).
    void CenterOnRectangle(const QRect& rectangle);
    // Mouse up on a zoom rectangle: the rectangle fills the control; a rectangle of no width or
    // height keeps the zoom.
    void ZoomToRectangle(const QRect& rectangle);
    // Pan: the centre is the start centre moved back by the mouse's offset in picture pixels.
    void Pan(const QPointF& startCenter, const QPointF& offset);

    // Rotation by a quarter or half turn (after the picture was turned; the sizes are those
    // before): the centre follows the picture.
    void Rotated(int degrees, const QSize& before);
};

// The client size that shows the whole picture without passing the available client area.
QSize FitClientToPicture(const QSize& picture, const QSize& available);
// The frame moved left or up so that it does not pass the work area's right or bottom edge.
QRect KeepInsideWorkArea(const QRect& frame, const QRect& workArea);

// The overlay of a zoom rectangle: white of alpha C0 over the picture's rectangle, the dragged
// rectangle cleared and framed by dashes of 8 black and 8 white pixels.
QImage ZoomOverlayImage(const QSize& size, const QRect& rectangle);

// Turns the picture by 90, 180 or 270 degrees (others folded; other values turn nothing).
// False when nothing was turned.
bool RotatePicture(QImage& picture, int degrees);
// Horizontal scroll: the pixels shifted as one row-major stream by d (towards the end for d > 0);
// the |d| pixels left behind keep their values. A shift of the picture width or more does nothing.
bool ScrollPictureStream(QImage& picture, int shift);
// The skew shift of a drag: (x - startX) * b * controlHeight / y; 0 above the control's top.
double SkewShift(double x, double startX, double y, double scale, int controlHeight);
// Rebuilds the picture from the copy with every row shifted by a share of s (rounded to a whole
// number) growing from the top row to the bottom row. 0 or |s| >= width: the copy unchanged.
// False when nothing was shifted.
bool SkewPicture(const QImage& copy, QImage& picture, double shift);

// The status readout over a picture pixel: "X:cccc(xxxx)  Y:rrrr(yyyy)  Z:lll".
QByteArray PixelReadout(const QPointF& picturePosition, const QPointF& controlPosition, QRgb pixel);

// The time a picture file was last written, in nanoseconds (0 when it is missing). Finer than a
// stored file date, which counts in steps of two seconds and so misses a fax filed right after
// its last intermediate save.
qint64 PictureFileStamp(const QByteArray& file);

// A picture still being received is opened again when its file stamp changed.
bool RunningPictureChanged(bool pictureShown, bool running, qint64 remembered, qint64 current);

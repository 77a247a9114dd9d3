#pragma once
// The picture side of fax reception: the display bitmap into which decoded lines are painted (8-bit
// palette indexes, one byte a pixel), the ".hdr" sidecar of name=value lines written beside every
// picture or text reception (read by the viewer too, so its format is fixed), the TIFF file (8-bit
// grey with PackBits, or 1-bit CCITT Group 4 white-is-zero, 300 dpi) and the received-fax message
// handed to the router.
//
// Threads: main thread only (the fax window's tick and event handlers). No widgets: the window
// draws the bitmap through ShownRow.

#include "ProgramClock.h"

#include <QByteArray>
#include <QByteArrayList>

#include <array>
#include <functional>
#include <vector>

class TIniFile2;
class TMail;

// Sidecar keys and values.
inline constexpr char FaxKeyStartMode[] = "Start Mode";
inline constexpr char FaxKeyStartTime[] = "Start Time";
inline constexpr char FaxKeyFileName[] = "FileName";
inline constexpr char FaxKeyStatus[] = "Status";
inline constexpr char FaxKeyFreq[] = "Freq";
inline constexpr char FaxKeySkew[] = "Skew";
inline constexpr char FaxKeyTimer[] = "Timer";
inline constexpr char FaxKeyIOC[] = "IOC";
inline constexpr char FaxKeyLPM[] = "LPM";
inline constexpr char FaxKeyStopMode[] = "Stop Mode";
inline constexpr char FaxKeyAverageGrayness[] = "Average Grayness";
inline constexpr char FaxKeyAverageQuality[] = "Average Quality";
inline constexpr char FaxKeyAverageNoise[] = "Average Noise";
inline constexpr char FaxKeyStopTime[] = "Stop Time";
inline constexpr char FaxKeyComment[] = "Comment";
inline constexpr char FaxSettingsSection[] = "WxFax";

// The path with its extension (after the last "." of the name part) replaced; ext has its dot.
QByteArray FaxChangeExtension(const QByteArray& path, const QByteArray& ext);
// The base path of a picture started at `start`: folder + "yymmddhhnn"; when a picture of that
// name exists already (two starts in one minute), "-2", "-3" ... is added so none is replaced.
// A missing folder is made.
QByteArray FaxPictureBasePath(const QByteArray& folder, TDateTime start);

// Name=value lines in the order the names were first set; names match without regard to case.
class TFaxSidecar
{
public:
    QByteArray GetValue(const QByteArray& name) const;
    // An empty value removes the line.
    void SetValue(const QByteArray& name, const QByteArray& value);
    void Clear() { lines_.clear(); }
    const QByteArrayList& Lines() const { return lines_; }
    // Lines ending CR LF; the file is created or replaced.
    bool SaveTo(const QByteArray& fileName) const;

private:
    int IndexOfName(const QByteArray& name) const;
    QByteArrayList lines_;
};

// What the decoder says about the line being painted.
struct TFaxLineMeasures {
    int State = 0;
    double Grey = 0;
    double Noise = 0;
    double Quality = 0;
};

// The values written into a new picture's sidecar.
struct TFaxPictureStart {
    double FrequencyKHz = 0;
    double Skew = 0;
    int IOC = 0;  // 0 Auto
    int LPM = 0;
};

using TFaxRouteFunction = std::function<bool(TMail*, const QByteArray& source, const QByteArray& event)>;

class TFaxPicture
{
public:
    TFaxPicture();

    // --- Settings --------------------------------------------------------------------------
    double ThresholdSetting = 0.6;
    double GreyThreshold = 0.4;
    double GreyLow = 0.125;
    double GreyHigh = 0.875;
    int MaxFaxLines = 1500;
    bool SaveGrey = false;
    TIniFile2* Settings = nullptr;  // per-user store ("WxFax"/"LastFax", "Save Interval"); may be null
    TFaxRouteFunction Route;        // RouteMessage unless a test sets another

    // --- State -----------------------------------------------------------------------------
    QByteArray PictureBase;   // path without extension, with ".tif" once saved; empty: no picture
    QByteArray TextFileName;  // the current text reception; empty otherwise
    TFaxSidecar Header;
    QByteArrayList TextLines;  // the text box of a text reception
    bool GreyShown = false;
    double AverageGrayness = 0, AverageNoise = 0, AverageQuality = 0;
    int AverageCount = 0;
    int PendingRow = -1;
    int LastRow = -1;
    int LastSavedRow = 0;
    int SaveInterval = 0;
    int LeftEdgeOffset = 0;

    // --- Operations ------------------------------------------------------------------------
    // Opens a picture `width` pixels wide and writes its first sidecar.
    void StartPicture(const QByteArray& base, int width, const TFaxPictureStart& start);
    // Paints one decoded line at its row; the row is copied into the bitmap when the next begins.
    void PaintLine(const QByteArray& line, int row, const TFaxLineMeasures& measures);
    // Writes path (made ".tif") with `rows` rows and the sidecar; false when rows < 1 or on error.
    bool SavePicture(QByteArray& path, int rows, bool filing);
    // Files the picture or text reception: TIFF, sidecar without "Status", message to the router.
    // False when there was nothing to file or the router did not take the message.
    bool FileReception();
    void SetPalette(bool grey);
    // "New Left Edge": the clicked column becomes the left edge of the rows painted from now on.
    void NewLeftEdge(int column);
    // The bitmap resized and filled with mid-grey.
    void ResetBitmap(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    quint8 PixelIndex(int x, int y) const { return bitmap_[size_t(y) * size_t(width_) + size_t(x)]; }
    // One bitmap row through the palette (grey levels as displayed).
    QByteArray ShownRow(int row) const;
    // Called after a row has been put into the bitmap or the palette changed (the window repaints).
    std::function<void()> Changed;

private:
    void FlushRow(const TFaxLineMeasures& measures);
    bool WriteTiff(const QByteArray& path, int rows, bool blackAndWhite) const;
    void Notify() const;

    int width_ = 0;
    int height_ = 0;
    std::vector<quint8> bitmap_;
    QByteArray rowBuffer_;
    std::array<quint8, 256> palette_{};
};

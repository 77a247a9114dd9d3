#pragma once
// Tracks: text files of positions (a header line naming the Lat and Lon columns, then
// comma-separated data lines) read into polylines or single-position markers, their bounding box,
// and their drawing onto the tracks layer. Main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#include <vector>

class TMapLayer;

// Marker styles.
enum TTrackStyle { tsSolid = 0, tsDashed = 1, tsDotted = 2, tsDiamond = 3, tsCircle = 4, tsSquare = 5 };
inline constexpr float DefaultTrackMarkerSize = 20;

struct TTrackPoint {
    float Latitude = 0;
    float Longitude = 0;
};

struct TTrack {
    quint32 Colour = 0xFF000000u;  // ARGB
    float Size = 0;                // marker size of a one-point track, else line width; 0 = none given
    int Style = tsSolid;
    std::vector<TTrackPoint> Points;
};

// A style word (case-insensitive, whole field): "Solid"/"Line" 0, "Dashed" 1, "Dotted"/"Dots" 2,
// "Diamond"/"Mark" 3, "Dot"/"Circle"/"Round" 4, "Square"/"Box" 5; anything else 0.
int ParseTrackStyle(const QByteArray& word);
// A colour name, a Windows colour number (0x00BBGGRR, above 0) or "r,g,b" as ARGB; anything else
// black. The alpha text, when given, is a leading integer (with "%" a percentage), capped at 255.
quint32 ParseTrackColor(const QByteArray& text, const QByteArray& alphaText = QByteArray());

class TTrackList
{
public:
    std::vector<TTrack> Tracks;

    int Count() const { return int(Tracks.size()); }
    void Clear() { Tracks.clear(); }
    // Clears the list and reads every file of a comma-separated list (names may be quoted);
    // unreadable files are skipped. False when no file could be read.
    bool LoadFromFiles(const QByteArray& fileList);
    // Adds the tracks of one file's lines; points mode carries over between files of one load.
    void AddFromLines(const QByteArrayList& lines, bool& pointsMode);
    // North, south, west, east over all points (west within 180 degrees of each point), east at
    // most a whole turn from west; with fewer than two points 80, -80, -180, 180.
    void GetBounds(float& north, float& south, float& west, float& east) const;
};

// Each track of two or more points as a one-pixel line in the colour made opaque; each one-point
// track as its marker.
void DrawTracks(const TTrackList& tracks, quint32 colour, TMapLayer& layer);
// A filled, anti-aliased marker of side or diagonal size (20 when 0 or less) centred on the pixel:
// a square for style 5, a diamond for every other.
void DrawTrackMarker(int style, quint32 colour, TMapLayer& layer, float size, float y, float x);

// Installs DrawTracks (in black) into the map drawing hooks (RenderPasses.h); once at start-up.
void InstallTrackDrawing();

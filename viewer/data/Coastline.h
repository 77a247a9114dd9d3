#pragma once
// Shapefile coastline sets: land, country borders and state borders, each at three resolutions
// chosen by the map scale, read once per kind and resolution and kept. Main thread only.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class TMapLayer;
class TShapefile;

enum class TCoastlineKind { Land = 0, Countries = 1, States = 2 };
// 0 = highest (10m), 1 = middle (50m), 2 = lowest (110m).
inline constexpr int CoastlineResolutions = 3;

// File list of a kind at a resolution ("ne_10m_land.shp,ne_10m_minor_islands.shp", ...).
QByteArray CoastlineFileList(TCoastlineKind kind, int resolution);
// The resolution for a map of that scale: the highest above 30 pixels per degree when all of its
// files are in the folder, else the middle above 10 when its files are there, else the lowest.
int ChooseCoastlineResolution(TCoastlineKind kind, float pixelsPerDegree, const QByteArray& folder);

class TCoastlineSets
{
public:
    explicit TCoastlineSets(const QByteArray& folder);  // folder ends in "/"
    ~TCoastlineSets();
    TCoastlineSets(const TCoastlineSets&) = delete;
    TCoastlineSets& operator=(const TCoastlineSets&) = delete;

    const QByteArray& Folder() const { return folder_; }
    // The cached set of a kind and resolution, read on first use.
    const TShapefile& Set(TCoastlineKind kind, int resolution);
    // Land filled in the colour (made opaque) on the map layer.
    void DrawCoastlines(TMapLayer& map, quint32 landColour);
    // Country and then state borders as grey outlines on the grid layer.
    void DrawBorders(TMapLayer& grid);

private:
    QByteArray folder_;
    std::unique_ptr<TShapefile> sets_[3][CoastlineResolutions];
};

// Installs DrawCoastlines into the map drawing hooks (RenderPasses.h) over the sets of the folder
// (the viewer's common data root); the land colour is asked for at each draw. Once at start-up.
void InstallCoastlines(const QByteArray& folder, std::function<quint32()> landColour);
// Whether the installed folder holds the lowest-resolution land set: the map then shows the
// shapefile coastlines with borders and a labelled grid, else the fixed world map.
bool CoastlinesInstalled();
// Frees the cached sets of the installed hook (at window close).
void FreeCoastlineCache();

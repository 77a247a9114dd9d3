/*
 * Draws land and borders from shapefile sets through a map drawing hook. Each draw picks a
 * resolution for each kind from the map scale and the files present, has that set read on first
 * use, and puts land on one layer and borders on another. The installed sets and the land colour
 * callback live in one static object that the hook looks up at every draw, so nothing is drawn
 * from here until InstallCoastlines has run.
 */
#include "Coastline.h"

#include "FileIO.h"
#include "MapGribLayers.h"
#include "MapLayer.h"
#include "RenderPasses.h"
#include "Shapefile.h"
#include "TextUtils.h"

namespace {

// Files of each kind, highest resolution first.
const char* const CoastlineFiles[3][CoastlineResolutions] = {
    {"ne_10m_land.shp,ne_10m_minor_islands.shp", "ne_50m_land.shp", "ne_110m_land.shp"},
    {"ne_10m_admin_0_countries_lakes.shp,ne_10m_reefs.shp", "ne_50m_admin_0_countries_lakes.shp",
     "ne_110m_admin_0_countries_lakes.shp"},
    {"ne_10m_admin_1_states_provinces_lakes.shp", "ne_50m_admin_1_states_provinces_lakes.shp",
     "ne_110m_admin_1_states_provinces_lakes.shp"},
};

// Every name of the list (";" or "," separated) exists in the folder; true for an empty list.
bool AllListedFilesExist(const QByteArray& folder, const QByteArray& names)
{
    QByteArray rest = names;
    while (!rest.isEmpty()) {
        const QByteArray name = NextToken(rest, QByteArrayLiteral(";,"));
        if (!name.isEmpty() && !StoredFileExists(folder + name, true))
            return false;
    }
    return true;
}

struct TInstalledCoastlines {
    std::unique_ptr<TCoastlineSets> Sets;
    std::function<quint32()> LandColour;
};

TInstalledCoastlines& Installed()
{
    static TInstalledCoastlines installed;
    return installed;
}

}  // namespace

QByteArray CoastlineFileList(TCoastlineKind kind, int resolution)
{
    const int k = int(kind);
    if (k < 0 || k > 2 || resolution < 0 || resolution >= CoastlineResolutions)
        return QByteArray();
    return QByteArray(CoastlineFiles[k][resolution]);
}

int ChooseCoastlineResolution(TCoastlineKind kind, float pixelsPerDegree, const QByteArray& folder)
{
    // Both bounds are exclusive and the whole list must exist: at 45 pixels per degree with one
    // 10m file absent, the 50m list is tried next, since 45 is also above 10. The last answer, 2,
    // is given without looking for its files.
    if (pixelsPerDegree > 30.0f && AllListedFilesExist(folder, CoastlineFileList(kind, 0)))
        return 0;
    if (pixelsPerDegree > 10.0f && AllListedFilesExist(folder, CoastlineFileList(kind, 1)))
        return 1;
    return 2;
}

TCoastlineSets::TCoastlineSets(const QByteArray& folder) : folder_(folder) {}

TCoastlineSets::~TCoastlineSets() = default;

const TShapefile& TCoastlineSets::Set(TCoastlineKind kind, int resolution)
{
    const int k = std::clamp(int(kind), 0, 2);
    resolution = std::clamp(resolution, 0, CoastlineResolutions - 1);
    std::unique_ptr<TShapefile>& set = sets_[k][resolution];
    // The reference handed out is good only while this object lives. FreeCoastlineCache replaces
    // the object, so a caller must not keep it across that call.
    if (!set)
        set = std::make_unique<TShapefile>(folder_, CoastlineFileList(TCoastlineKind(k), resolution));
    return *set;
}

void TCoastlineSets::DrawCoastlines(TMapLayer& map, quint32 landColour)
{
    const int resolution = ChooseCoastlineResolution(TCoastlineKind::Land, map.PixelsPerDegree, folder_);
    Set(TCoastlineKind::Land, resolution).Draw(map, landColour | 0xFF000000u);
}

void TCoastlineSets::DrawBorders(TMapLayer& grid)
{
    for (TCoastlineKind kind : {TCoastlineKind::Countries, TCoastlineKind::States}) {
        const int resolution = ChooseCoastlineResolution(kind, grid.PixelsPerDegree, folder_);
        Set(kind, resolution).Draw(grid, 0);
    }
}

void InstallCoastlines(const QByteArray& folder, std::function<quint32()> landColour)
{
    TInstalledCoastlines& installed = Installed();
    installed.Sets = std::make_unique<TCoastlineSets>(folder);
    installed.LandColour = std::move(landColour);
    // The hook captures nothing and finds the sets through Installed(), so it follows the
    // replacement made by FreeCoastlineCache instead of holding on to a destroyed object.
    MapDrawHooks().DrawCoastlines = [](TGribLayers&, TMapLayer& map, TMapLayer& grid) {
        TInstalledCoastlines& current = Installed();
        if (!current.Sets)
            return;
        current.Sets->DrawCoastlines(map, current.LandColour ? current.LandColour() : 0xFFF4E8C1u);
        current.Sets->DrawBorders(grid);
    };
}

bool CoastlinesInstalled()
{
    const TInstalledCoastlines& installed = Installed();
    return installed.Sets &&
           AllListedFilesExist(installed.Sets->Folder(), CoastlineFileList(TCoastlineKind::Land, CoastlineResolutions - 1));
}

void FreeCoastlineCache()
{
    TInstalledCoastlines& installed = Installed();
    // The new object copies the folder name before the assignment destroys the old object, which
    // owns that name.
    if (installed.Sets)
        installed.Sets = std::make_unique<TCoastlineSets>(installed.Sets->Folder());
}

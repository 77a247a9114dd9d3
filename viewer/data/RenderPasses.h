#pragma once
// Hooks of the drawing routines that RenderLayers calls but that live in other units (contour
// lines, wind barbs and arrows, tracks, shapefile coastlines). An empty hook is skipped: its layer
// is still created and cleared. Each unit installs its routine once at start-up; main thread only.

#include <QByteArray>

#include <functional>

class TGribLayers;
class TMapLayer;

// What a symbol or line pass gets from its style line.
struct TLayerDrawRequest {
    QByteArray Name;     // parameter name without "#" (simple arrows: may carry ",MAGNITUDE/1.0")
    QByteArray Spacing;
    int Alpha = 255;
    QByteArray Colour;
    QByteArray Size;
    // Shadow offsets (2 and -2 for shadows, 0 otherwise): turned into pixels as
    // offset * symbol length / 60; OffsetDown moves the symbol down, OffsetX (negative) left.
    int OffsetDown = 0;
    int OffsetX = 0;
    bool GustColours = false;  // barbs coloured by gust
};

using TLayerDrawHook = std::function<void(TGribLayers&, TMapLayer&, const TLayerDrawRequest&)>;

struct TMapDrawHooks {
    TLayerDrawHook DrawContours;
    TLayerDrawHook DrawBarbs;
    TLayerDrawHook DrawArrows;
    TLayerDrawHook DrawSimpleArrows;
    // Tracks in black on their layer.
    std::function<void(TGribLayers&, TMapLayer&)> DrawTracks;
    // Coastline set on the map layer, borders on the grid layer.
    std::function<void(TGribLayers&, TMapLayer& map, TMapLayer& grid)> DrawCoastlines;
};

TMapDrawHooks& MapDrawHooks();

// Names of the layers of each pass: prefix + parameter name without "#".
inline constexpr char GradientLayerPrefix[] = "Gradient=";
inline constexpr char SimpleArrowLayerPrefix[] = "SimpleArrow=";
inline constexpr char ShadingLayerPrefix[] = "Shading=";
inline constexpr char ContoursLayerPrefix[] = "Contours=";
inline constexpr char BarbShadowsLayerPrefix[] = "BarbShadows=";
inline constexpr char BarbsLayerPrefix[] = "Barbs=";
inline constexpr char ArrowShadowsLayerPrefix[] = "ArrowShadows=";
inline constexpr char ArrowsLayerPrefix[] = "Arrows=";
inline constexpr char TracksLayerPrefix[] = "Tracks=";
inline constexpr char GridLayerName[] = "GridLayer";
inline constexpr char MapLayerName[] = "MapLayer";

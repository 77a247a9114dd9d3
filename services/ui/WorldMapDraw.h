#pragma once
// Painting the request map onto QImages: the world bitmap read from "world8.bmp" (two copies side
// by side), the stretched map with its grid, model-area dimming and outlines and the own position,
// and the selection and spot overlays that go on and off by exclusive-or. Main thread only.

#include "WorldMap.h"

#include <QImage>

struct TGribRequestState;

// The 5760 x 2235 world bitmap from the first readable file of the list; a null image when none
// is (the map then stays blank; logged).
QImage LoadWorldBitmap(const QByteArrayList& fileNames);
// The folders' "world8.bmp": common data root, per-user data root, program folder.
QByteArrayList WorldBitmapCandidates();

// The map as the image shows it: the source rectangle stretched onto W x H, then the grid, the
// model areas (outside them lighter and flatter, each outlined dashed) and the own position
// (a diamond of that half-size in pixels; 0: 6 pixels at 96 per inch).
QImage RenderMapImage(const QImage& world, const TWorldMapView& view, const QList<TMapRect>& modelAreas,
                      double ownLatitude, double ownLongitude, int ownHalfSize = 0);
// The selection overlay (black where nothing is), its parts outside the model areas dimmed; the
// bounds receive the part that holds the selection.
QImage RenderSelectionOverlay(const TWorldMapView& view, const TGribRequestState& state,
                              const QList<TMapRect>& modelAreas, TMapRect* bounds);
// Exclusive-or of the overlay's rectangle onto the image (same size).
void XorOverlay(QImage& image, const QImage& overlay, const TMapRect& rect);
// Exclusive-or of the spot marker, stretched into the rectangle.
void XorSpot(QImage& image, const TMapRect& rect);

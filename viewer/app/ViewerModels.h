#pragma once
// What the viewer adds to the request service's model table (GribModels.h): a model's
// description, the global-model test, how much of a request area a model covers, the regional
// model of a group that fits an area, and the longest forecast in days (rounded up). Any thread
// once the model table is loaded.

#include <QByteArray>
#include <QByteArrayList>

QByteArray GetModelDescription(const QByteArray& model);
// The two longitudes of the model's area are equal or 360 degrees apart (within 0.001).
bool IsGlobalModel(const QByteArray& model);
// Overlap of the request area with the model's area in whole-degree lines, over the request
// area's size in degrees; 0 when that size is 0.1 or less. Both texts: "lat,lat,west,east".
float AreaCoverage(const QByteArray& requestArea, const QByteArray& modelArea);
// The earliest member of the group with the clearly largest coverage of the area (above 0.01);
// the default when none covers it.
QByteArray BestModelOfGroup(const QByteArray& group, const QByteArray& requestArea, const QByteArray& defaultModel);
// Trunc(last offered hour / 24 + 0.99), as text.
QByteArray GetViewerModelMaxDays(const QByteArray& model);
// The model box of the viewer's request map and dialogs, in its order.
QByteArrayList ViewerModelBoxNames();

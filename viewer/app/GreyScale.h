#pragma once
// The grey-scale tool's numbers: the histogram of a picture (the low byte of each pixel, the
// grey level of a grey picture), the automatic black and white levels, and the bar heights of its
// drawing. A black-and-white fax has no counts between 1 and 254; its bars are then all empty.

#include <QImage>
#include <QList>

QList<qint64> PictureHistogram(const QImage& picture);  // 256 bins
struct TGreyLevels {
    double Black = 0;
    double White = 1;
};
// From the 1 % of all counts at each end.
TGreyLevels AutomaticGreyLevels(const QList<qint64>& histogram);
// The height of each column's bar in an image of that size: round(height 0.9 count / m) + 1 with
// m the largest count of bins 1 to 254 (at most the height); all 0 when m is 0.
QList<int> HistogramBarHeights(const QList<qint64>& histogram, int width, int height);

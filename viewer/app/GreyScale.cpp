/*
 * Counts the low byte of every pixel, and from such counts finds the black and white cut-offs and
 * scales the bars of the drawing; these are free functions that keep no state between calls.
 */
#include "GreyScale.h"

#include <algorithm>
#include <cmath>

QList<qint64> PictureHistogram(const QImage& picture)
{
    QList<qint64> bins(256, 0);
    if (picture.isNull())
        return bins;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++bins[line[x] & 0xFF];
    }
    return bins;
}

TGreyLevels AutomaticGreyLevels(const QList<qint64>& histogram)
{
    TGreyLevels levels;
    qint64 total = 0;
    for (qint64 count : histogram)
        total += count;
    // With 1000 counts x is 10; if bin 0 holds 10 of them, i stops at 1 and Black becomes 2/256.
    const double x = total * 0.01;
    double sum = 0;
    int i = 0;
    while (i < 255 && sum < x)
        sum += histogram.value(i++);
    levels.Black = (i + 1) / 256.0;
    sum = 0;
    int j = 255;
    while (j > i + 1 && sum < x)
        sum += histogram.value(j--);
    levels.White = (j + 1) / 256.0;
    return levels;
}

QList<int> HistogramBarHeights(const QList<qint64>& histogram, int width, int height)
{
    QList<int> bars(std::max(width, 0), 0);
    qint64 m = 0;
    for (int bin = 1; bin <= 254; ++bin)
        m = std::max(m, histogram.value(bin));
    if (m == 0 || width <= 0)
        return bars;
    for (int x = 0; x < width; ++x) {
        // At width 512 the last column rounds to 256, one past the last bin, hence the limit of
        // 255.
        const int bin = std::min(255, int(std::lround(double(x) * 256 / width)));
        // Bins 0 and 255 are left out of m and can exceed it, so their bars are cut at the height.
        bars[x] = std::min(height, int(std::lround(height * 0.9 * double(histogram.value(bin)) / double(m))) + 1);
    }
    return bars;
}

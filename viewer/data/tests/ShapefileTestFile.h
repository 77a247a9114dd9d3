#pragma once
// Builds small ESRI shapefiles (main .shp file) for the shapefile and coastline tests.

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cstring>
#include <utility>
#include <vector>

using TTestRing = std::vector<std::pair<double, double>>;  // (lon, lat) points of one part

class TTestShapefile
{
public:
    explicit TTestShapefile(int shapeType) : type_(shapeType) {}

    // A record of the file's type: its parts, box from the points.
    void AddShape(const std::vector<TTestRing>& parts) { AddShapeOfType(type_, parts); }
    void AddShapeOfType(int type, const std::vector<TTestRing>& parts)
    {
        QByteArray content;
        double xmin = 1e9, ymin = 1e9, xmax = -1e9, ymax = -1e9;
        int points = 0;
        for (const TTestRing& part : parts)
            for (const auto& [x, y] : part) {
                xmin = std::min(xmin, x), xmax = std::max(xmax, x);
                ymin = std::min(ymin, y), ymax = std::max(ymax, y);
                ++points;
            }
        Le32(content, type);
        for (double v : {xmin, ymin, xmax, ymax})
            LeDouble(content, v);
        Le32(content, int(parts.size()));
        Le32(content, points);
        int start = 0;
        for (const TTestRing& part : parts) {
            Le32(content, start);
            start += int(part.size());
        }
        for (const TTestRing& part : parts)
            for (const auto& [x, y] : part) {
                LeDouble(content, x);
                LeDouble(content, y);
            }
        AddRawRecord(content);
    }
    // A record with the given content and number (0 = the next in sequence).
    void AddRawRecord(const QByteArray& content, int number = 0)
    {
        Be32(records_, number ? number : ++count_);
        Be32(records_, int(content.size() / 2));
        records_ += content;
    }

    // The whole file; lengthAdjust is added to the stated file length in bytes.
    QByteArray Bytes(int lengthAdjust = 0) const
    {
        QByteArray header;
        Be32(header, 9994);
        header += QByteArray(20, '\0');
        Be32(header, int((100 + records_.size() + lengthAdjust) / 2));
        Le32(header, 1000);
        Le32(header, type_);
        header += QByteArray(100 - header.size(), '\0');
        return header + records_;
    }

    bool Write(const QByteArray& path, int lengthAdjust = 0) const { return WriteBytes(path, Bytes(lengthAdjust)); }

    static bool WriteBytes(const QByteArray& path, const QByteArray& bytes)
    {
        QFile file(QString::fromUtf8(path));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static void Be32(QByteArray& out, int v)
    {
        char b[4];
        qToBigEndian<qint32>(v, b);
        out.append(b, 4);
    }
    static void Le32(QByteArray& out, int v)
    {
        char b[4];
        qToLittleEndian<qint32>(v, b);
        out.append(b, 4);
    }
    static void LeDouble(QByteArray& out, double v)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian<quint64>(bits, b);
        out.append(b, 8);
    }

private:
    int type_;
    int count_ = 0;
    QByteArray records_;
};

// A closed square ring from (west, south) to (east, north).
inline TTestRing TestSquare(double west, double south, double east, double north)
{
    return {{west, south}, {west, north}, {east, north}, {east, south}, {west, south}};
}

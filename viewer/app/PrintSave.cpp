/*
 * Saves pictures, GRIB sets and text lines under a chosen file name, and holds the rules for the
 * save dialog's filters, target names and folders. The extension of the name picks the format.
 * TIFF goes through libtiff into a part file that is then renamed, while the other picture formats
 * go through Qt's image writer into a QSaveFile. Both paths first ask whether the picture is pure
 * black and white, which allows one bit per pixel. The last function places a picture on a printed
 * page.
 */
#include "PrintSave.h"

#include "Codepage.h"
#include "FileIO.h"
#include "Folders.h"
#include "Grib.h"
#include "GribWriter.h"
#include "IniFile2.h"
#include "TextUtils.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <tiffio.h>

#include <algorithm>
#include <vector>

namespace {

// Gives the extension with its dot in lower case, so Map.TIF yields .tif. The folder is cut off
// first, so a dot in a folder name is not taken for an extension.
QByteArray LowerExtension(const QByteArray& fileName)
{
    const QByteArray name = ExtractNamePart(fileName);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QByteArray() : name.mid(dot).toLower();
}

// Silences libtiff's own messages; failures come back as results.
void IgnoreTiffMessage(const char*, const char*, va_list) {}

// Owns the libtiff handle. The destructor closes it on the early returns of WriteTiff, so the part
// file is no longer open when SavePicture removes it.
class TTiffFile
{
public:
    explicit TTiffFile(const QByteArray& path) : tiff_(TIFFOpen(path.constData(), "w")) {}
    ~TTiffFile()
    {
        if (tiff_)
            TIFFClose(tiff_);
    }
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;
    TIFF* get() const { return tiff_; }
    // Closing flushes the strips; false when that fails.
    bool Close()
    {
        if (!tiff_)
            return false;
        // TIFFClose returns nothing, so the flush before it is where a failed write, such as on a
        // full disk, can still be noticed.
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        // Keeps the destructor from closing the same handle again.
        tiff_ = nullptr;
        return flushed;
    }

private:
    TIFF* tiff_;
};

// Needs a 32-bit picture, as the scan lines are read as QRgb; SavePicture converts it beforehand.
// The tags must be set before the first scan line is written, because libtiff fixes the layout
// then.
bool WriteTiff(const QImage& picture, const QByteArray& path, bool blackAndWhite)
{
    // The handlers are global to libtiff and stay in place after this function returns.
    TIFFSetErrorHandler(IgnoreTiffMessage);
    TIFFSetWarningHandler(IgnoreTiffMessage);
    TTiffFile file(path);
    TIFF* tiff = file.get();
    if (!tiff)
        return false;
    const int width = picture.width(), height = picture.height();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(height));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The whole picture is one strip, so its lines have to be written in order from the top.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quint32(height));
    // The resolution the other formats carry; readers need it for the size on paper.
    const float xDpi = picture.dotsPerMeterX() > 0 ? float(picture.dotsPerMeterX() * 0.0254) : 96.0f;
    const float yDpi = picture.dotsPerMeterY() > 0 ? float(picture.dotsPerMeterY() * 0.0254) : 96.0f;
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xDpi);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yDpi);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (blackAndWhite) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // Eight pixels to a byte, rounded up: a width of 10 takes 2 bytes. Pixel 9 is then byte 1,
        // bit 0x80 >> 1 = 0x40.
        std::vector<quint8> row(size_t((width + 7) / 8));
        for (int y = 0; y < height; ++y) {
            // The loop below only sets bits, so black from the previous line would remain without
            // this.
            std::fill(row.begin(), row.end(), 0);
            const QRgb* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < width; ++x)
                if ((pixels[x] & 0x00FFFFFFu) == 0) // black is 1 with white as zero
                    row[size_t(x >> 3)] |= quint8(0x80 >> (x & 7));
            if (TIFFWriteScanline(tiff, row.data(), quint32(y), 0) != 1)
                return false;
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        std::vector<quint8> row(size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            const QRgb* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 3] = quint8(qRed(pixels[x]));
                row[size_t(x) * 3 + 1] = quint8(qGreen(pixels[x]));
                row[size_t(x) * 3 + 2] = quint8(qBlue(pixels[x]));
            }
            if (TIFFWriteScanline(tiff, row.data(), quint32(y), 0) != 1)
                return false;
        }
    }
    // Closed explicitly rather than by the destructor, which could not report a failure.
    return file.Close();
}

} // namespace

QList<TSaveFilterEntry> ParseSaveFilter(const QByteArray& filter)
{
    QList<TSaveFilterEntry> entries;
    const QByteArrayList parts = filter.split('|');
    // Texts come in pairs of description and pattern; a last one without a partner is dropped.
    for (int k = 0; k + 1 < parts.size(); k += 2)
        entries.append({parts.at(k), parts.at(k + 1)});
    return entries;
}

QByteArray DialogFilterText(const QByteArray& filter)
{
    QByteArrayList descriptions;
    for (const TSaveFilterEntry& entry : ParseSaveFilter(filter)) {
        // The dialog reads the patterns from the parentheses, separated by blanks; add them where
        // the text has none.
        QByteArray patterns = entry.Pattern;
        // For example, the description JPEG with *.jpg;*.jpeg becomes JPEG (*.jpg *.jpeg).
        patterns.replace(';', ' ');
        descriptions << (entry.Description.contains('(') ? entry.Description
                                                         : entry.Description + " (" + patterns + ')');
    }
    return descriptions.join(";;");
}

// Filter indexes count from 1, here and in FilterExtension. The current index stays when the
// extension is empty or found in no pattern.
int FilterIndexForExtension(const QByteArray& filter, const QByteArray& extension, int current)
{
    if (extension.isEmpty())
        return current;
    const QList<TSaveFilterEntry> entries = ParseSaveFilter(filter);
    // A search within the pattern text, first hit wins, so .tif also matches an entry with *.tiff.
    for (int k = 0; k < entries.size(); ++k)
        if (PosNoCase(extension, entries.at(k).Pattern) > 0)
            return k + 1;
    return current;
}

QByteArray FilterExtension(const QByteArray& filter, int index)
{
    const QList<TSaveFilterEntry> entries = ParseSaveFilter(filter);
    if (index < 1 || index > entries.size())
        return QByteArray();
    // Dropping the star turns *.png into .png.
    return QByteArray(entries.at(index - 1).Pattern).replace('*', QByteArray());
}

QByteArray PictureSaveTarget(const QByteArray& typedName, const QByteArray& targetExtension)
{
    const QByteArrayList stripped = QByteArray(SaveAsStrippedExtensions).split(',');
    QByteArray name = typedName;
    // Repeats until a full pass removes nothing, so stacked extensions go in whatever order they
    // were typed. If .png and .jpg are both in the list, map.png.jpg becomes map before the target
    // extension is added.
    for (bool again = true; again;) {
        again = false;
        for (const QByteArray& extension : stripped) {
            // The size test keeps a name that consists only of an extension from becoming empty.
            if (name.size() > extension.size() && TextEquals(name.right(extension.size()), extension)) {
                name.chop(extension.size());
                again = true;
            }
        }
    }
    return name + targetExtension;
}

QByteArray SaveAsFolder(const TIniFile2& viewerIni, const char* key)
{
    return viewerIni.ReadString(FilesSection, key, GetDocumentsFolder());
}

// Keeps the folder of the saved file under the key SaveAsFolder reads; until then that one answers
// with the documents folder.
void StoreSaveAsFolder(TIniFile2& viewerIni, const char* key, const QByteArray& savedFile)
{
    viewerIni.WriteString(FilesSection, key, ExtractPathPart(savedFile));
}

bool IsBlackAndWhite(const QImage& picture)
{
    if (picture.isNull())
        return false;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        // Alpha is part of the comparison, so a pixel that is not fully opaque makes the picture
        // count as coloured.
        for (int x = 0; x < argb.width(); ++x)
            if (pixels[x] != 0xFF000000u && pixels[x] != 0xFFFFFFFFu)
                return false;
    }
    return true;
}

bool SavePicture(const QImage& picture, const QByteArray& fileName)
{
    if (picture.isNull())
        return false;
    const QByteArray extension = LowerExtension(fileName);
    const QString path = AnsiToUnicode(fileName);
    const bool blackAndWhite = IsBlackAndWhite(picture);
    if (extension == ".tif" || extension == ".tiff") {
        // Written beside the target and renamed over it, so a failed write leaves the old file.
        const QString part = path + QStringLiteral(".part");
        const bool written = WriteTiff(picture.convertToFormat(QImage::Format_ARGB32), QFile::encodeName(part), blackAndWhite);
        // The order matters: the old file is removed only after the new one is completely written,
        // and it must be gone because QFile::rename does not overwrite.
        if (!written || (QFile::exists(path) && !QFile::remove(path)) || !QFile::rename(part, path)) {
            QFile::remove(part);
            return false;
        }
        return true;
    }
    const char* format = extension == ".jpg" || extension == ".jpeg" ? "JPEG"
                         : extension == ".bmp"                       ? "BMP"
                         : extension == ".png"                       ? "PNG"
                                                                     : nullptr;
    // An unknown or missing extension ends here, before any file is opened.
    if (!format)
        return false;
    const bool jpeg = qstrcmp(format, "JPEG") == 0;
    // With only pure black and white pixels the threshold loses nothing. JPEG has no one-bit form
    // and therefore gets the 32-bit picture.
    const QImage stored = blackAndWhite && !jpeg ? picture.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                                                 : picture.convertToFormat(QImage::Format_RGB32);
    // Writes to a temporary file that replaces the target only in commit, so an earlier return
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    if (!writer.write(stored)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool SaveGribAs(TGrib& grib, const QByteArray& fileName)
{
    if (LowerExtension(fileName) == ".txt")
        return SaveGribAsText(grib, fileName);
    return SaveGribToFile(grib, fileName, false);
}

bool SaveTextLines(const QByteArrayList& lines, const QByteArray& fileName)
{
    return WriteStringsToFile(fileName, lines, false);
}

// The picture is scaled up or down in proportion, centred across the page and set at its top. On a
// page of 1000 by 1000 at the origin, a 250 by 500 picture becomes 500 by 1000 with its left edge
// at 250. An empty picture or page gives an empty rectangle.
QRect FitPictureToPage(const QSize& picture, const QRect& page)
{
    if (picture.isEmpty() || page.isEmpty())
        return QRect();
    const QSize fitted = picture.scaled(page.size(), Qt::KeepAspectRatio);
    return QRect(page.left() + (page.width() - fitted.width()) / 2, page.top(), fitted.width(), fitted.height());
}

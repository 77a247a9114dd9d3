#pragma once
// The save rules of the viewer, free of widgets: the save dialogs' filters, the stored folders,
// the target name of a picture saved under another format, the picture writer (black-and-white
// fax pictures as CCITT Group 4 TIFF, true colour TIFF with PackBits, other formats through Qt's
// image writers), the GRIB branch (GRIB or text dump by the name), and where a printed page puts a
// picture. Main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QRect>
#include <QSize>

class TGrib;
class TIniFile2;

inline constexpr char FilesSection[] = "Files";
inline constexpr char LastSaveAsFolderKey[] = "Last SaveAs Folder";
inline constexpr char LastTextSaveAsFolderKey[] = "Last Text SaveAs Folder";
inline constexpr char LastGribSaveAsFolderKey[] = "Last Grib SaveAs Folder";

inline constexpr char OpenFilter[] =
    "All image/grib/text files|*.tif;*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.grb;*.grib;*.grb2;*.grib2;*.txt;*.csv|"
    "Grib weather files|*.grb;*.grib;*.grb2;*.grib2|TIFF image files|*.tif;*.tiff|JPEG image files|*.jpg;*.jpeg|"
    "GIF image files|*.gif|PNG image files|*.png|Windows Bitmap|*.bmp|Text files|*.txt|All files|*.*";
inline constexpr char PictureSaveFilter[] =
    "TIFF image (*.tif)|*.tif|JPeg image (*.jpg)|*.jpg|Windows bitmap(*.bmp)|*.bmp|PNG image (*.png)|*.png|"
    "WAV file (*.wav)|*.wav";
inline constexpr char TextSaveFilter[] = "Text File (*.txt)|*.txt";
inline constexpr char GribSaveFilter[] = "Grib File (*.grb)|*.grb|Text File (*.txt)|*.txt";
// Extensions a typed picture name loses before the chosen one is put on.
inline constexpr char SaveAsStrippedExtensions[] = ".tif,.png,.bmp,.jpg,.wav,.txt";

inline constexpr char FileWriteFailedText[] = "File write failed";
inline constexpr char FileNameNotUsableText[] = "The file name holds characters that cannot be used here";
inline constexpr char PrintFailedText[] = "Print Failed: ";
inline constexpr char FormatNotSupportedText[] = "File write failed (format not supported?" "?)";

struct TSaveFilterEntry {
    QByteArray Description; // "TIFF image (*.tif)"
    QByteArray Pattern;     // "*.tif"
};
// A "description|pattern|..." filter split into its pairs.
QList<TSaveFilterEntry> ParseSaveFilter(const QByteArray& filter);
// The pairs as a file dialog's filter ("a;;b").
QByteArray DialogFilterText(const QByteArray& filter);
// 1-based index of the first pair whose pattern holds the extension (no dot, any case); current
// when none does or the extension is empty.
int FilterIndexForExtension(const QByteArray& filter, const QByteArray& extension, int current);
// The chosen pair's pattern without "*" (".tif"); empty for an index outside the filter.
QByteArray FilterExtension(const QByteArray& filter, int index);
// The typed name without every trailing extension of the stripped list (repeatedly, any case),
// with the target extension appended.
QByteArray PictureSaveTarget(const QByteArray& typedName, const QByteArray& targetExtension);

// The stored folder of a Save As branch; the documents folder when none is stored.
QByteArray SaveAsFolder(const TIniFile2& viewerIni, const char* key);
// Stores the folder of the saved file.
void StoreSaveAsFolder(TIniFile2& viewerIni, const char* key, const QByteArray& savedFile);

// Every pixel opaque black or opaque white.
bool IsBlackAndWhite(const QImage& picture);
// Writes the picture in the format of the file name's extension (.tif/.tiff, .jpg/.jpeg, .bmp,
// .png); false for any other extension or a write error. A black-and-white picture is stored with
// one bit a pixel (TIFF: CCITT Group 4) except as JPEG; a TIFF of any other picture is true colour
// with PackBits.
bool SavePicture(const QImage& picture, const QByteArray& fileName);

// Map-mode Save As: a name ending in ".txt" (any case) gets the text dump, any other the records
// as GRIB. False when the file could not be written.
bool SaveGribAs(TGrib& grib, const QByteArray& fileName);
// The memo's text (lines as the editor holds them) written with CR LF line ends.
bool SaveTextLines(const QByteArrayList& lines, const QByteArray& fileName);

// Where a picture goes on a page: as large as fits with its aspect kept, centred across, at the
// top.
QRect FitPictureToPage(const QSize& picture, const QRect& page);

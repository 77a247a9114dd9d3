/*
 * Builds a received fax picture row by row and puts it on disk and into a message. StartPicture
 * must come first: it sets PictureBase, without which PaintLine ignores its input, and writes the
 * first sidecar. PaintLine collects samples in a one-row buffer, and FlushRow moves a finished row
 * into the bitmap and updates the running averages. Those averages and the palette decide how
 * SavePicture writes the TIFF. FileReception ends the cycle by flushing, saving, routing the
 * message and clearing the names and the header for the next reception.
 */
#include "FaxPicture.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"
#include "Router.h"
#include "TextUtils.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr quint8 MidGrey = 128;
constexpr quint8 RowFill = 127;

int FaxPictureRound(double value)
{
    return int(std::lround(value));
}

QByteArray NamePart(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return a.trimmed().toLower() == b.trimmed().toLower();
}

}  // namespace

QByteArray FaxChangeExtension(const QByteArray& path, const QByteArray& ext)
{
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    // The dot counts only after the last slash: "/a.b/pic" becomes "/a.b/pic.tif", and the folder
    // name is left alone.
    return (dot > slash ? path.left(dot) : path) + ext;
}

QByteArray FaxPictureBasePath(const QByteArray& folder, TDateTime start)
{
    // The folder is made at start-up; made again when it has gone since, or nothing is kept.
    if (!folder.isEmpty() && !CreateFolderPath(folder))
        WriteDebugLog(2, "Fax folder could not be made: " + folder);
    const QByteArray base = folder + FormatDateTimeFixed(QByteArrayLiteral("yymmddhhnn"), start);
    QByteArray candidate = base;
    // Both files are tested because a picture that has just started has only its ".hdr"; the
    // ".tif" comes with the first save. Testing the TIFF alone would give a second start in the
    // same minute the same name.
    for (int n = 2; QFile::exists(QString::fromLocal8Bit(candidate + ".tif")) ||
                    QFile::exists(QString::fromLocal8Bit(candidate + ".hdr"));
         ++n)
        candidate = base + '-' + QByteArray::number(n);
    return candidate;
}

// --- TFaxSidecar ------------------------------------------------------------------------------

int TFaxSidecar::IndexOfName(const QByteArray& name) const
{
    for (int i = 0; i < lines_.size(); ++i) {
        // The name ends at the first '=', so a value may itself contain that character. GetValue
        // and the message body split at the same place.
        const qsizetype equals = lines_.at(i).indexOf('=');
        if (equals >= 0 && SameName(lines_.at(i).left(equals), name))
            return i;
    }
    return -1;
}

QByteArray TFaxSidecar::GetValue(const QByteArray& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? QByteArray() : lines_.at(index).mid(lines_.at(index).indexOf('=') + 1);
}

void TFaxSidecar::SetValue(const QByteArray& name, const QByteArray& value)
{
    const int index = IndexOfName(name);
    if (value.isEmpty()) {
        if (index >= 0)
            lines_.removeAt(index);
    } else if (index >= 0) {
        // A changed value keeps its place in the list, but the line takes over the spelling of the
        // name given here.
        lines_[index] = name + '=' + value;
    } else {
        lines_ += name + '=' + value;
    }
}

bool TFaxSidecar::SaveTo(const QByteArray& fileName) const
{
    if (fileName.isEmpty())
        return false;
    return lines_.isEmpty() ? WriteStringToFile(fileName, QByteArray(), false)
                            : WriteStringsToFile(fileName, lines_, false);
}

// --- TFaxPicture ------------------------------------------------------------------------------

TFaxPicture::TFaxPicture() : Route(&RouteMessage)
{
    SetPalette(false);
}

void TFaxPicture::Notify() const
{
    if (Changed)
        Changed();
}

void TFaxPicture::SetPalette(bool grey)
{
    const int threshold = FaxPictureRound(ThresholdSetting * 256);
    for (int i = 0; i < 256; ++i)
        palette_[size_t(i)] = grey ? quint8(i) : (i >= threshold ? 255 : 0);
    // Kept in both palettes so that the untouched part of the bitmap shows as grey instead of
    // black. In a 1-bit TIFF the value 128 counts as white.
    palette_[MidGrey] = MidGrey;
    GreyShown = grey;
    Notify();
}

void TFaxPicture::ResetBitmap(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    bitmap_.assign(size_t(width_) * size_t(height_), MidGrey);
    // The row buffer must stay exactly width_ bytes long, because FlushRow and FileReception copy
    // all of it into one bitmap row.
    rowBuffer_ = QByteArray(width_, char(RowFill));
}

QByteArray TFaxPicture::ShownRow(int row) const
{
    QByteArray shown(width_, char(MidGrey));
    if (row < 0 || row >= height_)
        return shown;
    const quint8* source = bitmap_.data() + size_t(row) * size_t(width_);
    for (int x = 0; x < width_; ++x)
        shown[x] = char(palette_[source[x]]);
    return shown;
}

// The header is not cleared here: entries set before the call, such as the start time, go into the
// first sidecar with the values below. The bitmap gets its full height of MaxFaxLines at once and
// is cut to the received rows when the picture is filed.
void TFaxPicture::StartPicture(const QByteArray& base, int width, const TFaxPictureStart& start)
{
    PictureBase = base;
    Header.SetValue(FaxKeyFileName, base);
    ResetBitmap(width, MaxFaxLines);
    SetPalette(SaveGrey);
    AverageGrayness = AverageNoise = AverageQuality = 0;
    AverageCount = 0;
    LeftEdgeOffset = 0;
    if (Settings)
        Settings->WriteString(FaxSettingsSection, QByteArrayLiteral("LastFax"), base);
    // -1 means that no row is waiting, so the first sample painted does not flush an empty buffer
    // into the bitmap.
    LastRow = PendingRow = -1;
    Header.SetValue(FaxKeyStatus, QByteArrayLiteral("Running"));
    Header.SetValue(FaxKeyFreq, FloatToFixedWidth(8, 2, start.FrequencyKHz));
    Header.SetValue(FaxKeySkew, FloatToFixedWidth(6, 4, start.Skew));
    Header.SetValue(FaxKeyTimer, QByteArrayLiteral("Manual"));
    Header.SetValue(FaxKeyIOC, QByteArray::number(start.IOC));
    Header.SetValue(FaxKeyLPM, QByteArray::number(start.LPM));
    if (!Header.SaveTo(base + ".hdr"))
        WriteDebugLog(2, "Fax sidecar could not be written: " + base + ".hdr");
    LastSavedRow = 0;
    SaveInterval = Settings ? Settings->ReadInteger(FaxSettingsSection, QByteArrayLiteral("Save Interval"), 0) : 0;
}

// Needs PendingRow at 0 or above, which PaintLine checks before the call. The measures belong to
// the line that opens the next row, not to the row being stored.
void TFaxPicture::FlushRow(const TFaxLineMeasures& measures)
{
    // A row pushed past the bottom by a left-edge offset is not painted.
    if (PendingRow < height_ && width_ > 0)
        std::copy(rowBuffer_.cbegin(), rowBuffer_.cend(), bitmap_.begin() + qsizetype(PendingRow) * width_);
    rowBuffer_.fill(char(RowFill));
    if (measures.State >= 3) {
        ++AverageCount;
        // Running mean without a stored history: with one line at 0.2 and a second at 0.4, (1 *
        // 0.2 + 0.4) / 2 gives 0.3. The count has to be raised first.
        AverageGrayness = ((AverageCount - 1) * AverageGrayness + measures.Grey) / AverageCount;
        AverageNoise = ((AverageCount - 1) * AverageNoise + measures.Noise) / AverageCount;
        AverageQuality = ((AverageCount - 1) * AverageQuality + measures.Quality) / AverageCount;
        // The display turns grey by itself only after more than 50 rows, so a few dark lines at
        // the top do not decide it. Within a picture this step never turns it back; StartPicture
        // sets the palette anew.
        if (AverageGrayness > GreyThreshold && LastRow > 50 && !GreyShown)
            SetPalette(true);
    } else {
        // Below state 3 the averages start over, so they cover only the lines since the decoder
        // last reached that state.
        AverageGrayness = AverageNoise = AverageQuality = 0;
        AverageCount = 0;
    }
    Notify();
}

void TFaxPicture::PaintLine(const QByteArray& line, int row, const TFaxLineMeasures& measures)
{
    if (PictureBase.isEmpty() || row < 0 || row >= height_ || line.isEmpty() || width_ <= 0)
        return;
    const int n = int(line.size());
    int col = LeftEdgeOffset;
    // Whole line lengths in the offset become rows: with 1000 samples a line, an offset of 2100
    // starts at column 100, two rows further down.
    while (col >= n) {
        col -= n;
        ++row;
    }
    while (col < 0) {
        col += n;
        --row;
    }
    // Stretches the range between GreyLow and GreyHigh over 0 to 255. With the defaults lo is 32
    // and span 0.75: sample 32 gives 0, 128 gives 128, and 224 gives 256, which is clamped to 255.
    const int lo = FaxPictureRound(GreyLow * 256);
    const double span = GreyHigh - GreyLow;
    for (char sample : line) {
        const int v = std::clamp(FaxPictureRound((quint8(sample) - lo) / span), 0, 255);
        // With an offset one line feeds two rows. At 1000 samples and offset 300, the first 700
        // fill columns 300 to 999 and the other 300 begin the next row. That row stays in the
        // buffer until the following line completes it.
        if (row != PendingRow && PendingRow >= 0)
            FlushRow(measures);
        // Columns wrap at the line length, not at the bitmap width, so samples beyond the width
        // are dropped without shifting the rest.
        if (col < width_)
            rowBuffer_[col] = char(v);
        PendingRow = row;
        col = (col + 1) % n;
        if (col == 0)
            ++row;
    }
    // The row was already advanced at the wrap, so after a line for row 0 without an offset
    // LastRow is 1. That makes it usable as the number of rows to save.
    LastRow = row;
    if (SaveInterval > 0 && LastSavedRow + SaveInterval <= LastRow) {
        // PictureBase is passed by reference and carries ".tif" from here on. LastSavedRow moves
        // only on success, so a failed save is tried again with the next line.
        if (SavePicture(PictureBase, LastRow, false))
            LastSavedRow = LastRow;
    }
}

void TFaxPicture::NewLeftEdge(int column)
{
    if (column < 0 || column >= width_)
        column = 0;
    // Offsets add up because the click refers to the picture as already shifted. Clicking column
    // 200 of 1000 adds 800, and what was painted at 200 now lands at column 0 of the next row.
    LeftEdgeOffset += width_ - column;
}

bool TFaxPicture::WriteTiff(const QByteArray& path, int rows, bool blackAndWhite) const
{
    // Written beside the target and renamed over it, so a reader never meets a half-written file.
    const QByteArray temporary = path + ".part";
    TIFF* tiff = TIFFOpen(temporary.constData(), "w");
    if (!tiff) {
        QFile::remove(QString::fromLocal8Bit(temporary));  // a full disk leaves it empty
        WriteDebugLog(2, "Fax picture could not be created: " + path);
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(width_));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(rows));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (blackAndWhite) {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quint32(rows));
    } else {
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // Asked for only after the width and sample size are set, since libtiff derives the
        // default strip from the length of a scan line.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    }
    bool ok = true;
    QByteArray scan;
    for (int y = 0; y < rows && ok; ++y) {
        const QByteArray shown = ShownRow(y);
        if (blackAndWhite) {
            // Eight pixels share a byte, rounded up: 1001 pixels take 126 bytes. Pixel 10 sits in
            // byte 1 under the mask 0x80 >> 2, which is 0x20.
            scan = QByteArray((width_ + 7) / 8, '\0');
            for (int x = 0; x < width_; ++x) {
                if (quint8(shown.at(x)) < 128)  // white is zero: a set bit is black
                    scan[x / 8] = char(quint8(scan.at(x / 8)) | (0x80 >> (x % 8)));
            }
        } else {
            scan = shown;
        }
        ok = TIFFWriteScanline(tiff, scan.data(), quint32(y), 0) == 1;
    }
    // The last strip and the directory are written here; TIFFClose would drop a write error.
    if (ok)
        ok = TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    // The file is closed before it is renamed. If any step fails, the temporary file is removed
    // and an earlier save under the target name stays as it was.
    if (ok)
        ok = std::rename(temporary.constData(), path.constData()) == 0;
    if (!ok) {
        QFile::remove(QString::fromLocal8Bit(temporary));
        WriteDebugLog(2, "Fax picture could not be written: " + path);
    }
    return ok;
}

bool TFaxPicture::SavePicture(QByteArray& path, int rows, bool filing)
{
    if (rows < 1)
        return false;
    path = FaxChangeExtension(path, QByteArrayLiteral(".tif"));
    rows = std::min(rows, height_);
    // SaveGrey forces 8-bit output. Otherwise an average greyness of 0.45 against the default 0.4
    // gives a grey file, unless the noise is above 0.5, which makes it 1-bit after all.
    const bool blackAndWhite = !SaveGrey && (AverageGrayness < GreyThreshold || AverageNoise > 0.5);
    const bool written = rows >= 1 && WriteTiff(path, rows, blackAndWhite);
    if (filing && rows >= 1 && rows < height_) {
        // Rows are stored from the top down, so cutting the tail keeps the painted rows in place.
        // Interim saves must not do this, because painting goes on below them.
        bitmap_.resize(size_t(rows) * size_t(width_));
        height_ = rows;
    }
    Header.SetValue(FaxKeyFileName, path);
    // Written even when the TIFF failed; the return value speaks for the picture alone.
    Header.SaveTo(FaxChangeExtension(path, QByteArrayLiteral(".hdr")));
    return written;
}

bool TFaxPicture::FileReception()
{
    if (PictureBase.isEmpty() && TextFileName.isEmpty())
        return false;
    bool routed = false;
    {
        // The message belongs to this block. The route function gets a bare pointer that is valid
        // only until the block ends.
        auto message = std::make_unique<TMail>();
        const TDateTime now = ProgramNow();
        const QByteArray baseName =
            PictureBase.isEmpty() ? QByteArray() : FaxChangeExtension(NamePart(PictureBase), QByteArray());
        message->SetHeader(QByteArrayLiteral("X-Received"),
                           "with Rarura id " + baseName + "; " +
                               FormatDateTimeFixed(QByteArrayLiteral("ddd, dd mmm yyyy hh:nn:ss -0000"), now));
        message->SetHeader(QByteArrayLiteral("X-From"), QByteArrayLiteral("Rarura"));
        message->SetHeader(QByteArrayLiteral("X-Via"), QByteArrayLiteral("Fax"));
        message->SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("InMsg; Bulletin"));
        const QByteArray comment = Header.GetValue(FaxKeyComment);
        message->SetHeader(QByteArrayLiteral("Subject"),
                           comment.isEmpty() ? "Fax received " + FormatTimeStamp(true, false, now) : comment);
        message->Body += QByteArrayLiteral("Fax received:");
        for (const QByteArray& line : Header.Lines()) {
            const qsizetype equals = line.indexOf('=');
            message->Body += line.left(equals) + ": " + line.mid(equals + 1);
        }
        if (!PictureBase.isEmpty()) {
            // The last row is still in the row buffer; it belongs in the filed picture.
            if (PendingRow >= 0 && PendingRow < height_)
                std::copy(rowBuffer_.cbegin(), rowBuffer_.cend(),
                          bitmap_.begin() + qsizetype(PendingRow) * width_);
            QByteArray path = PictureBase;
            SavePicture(path, LastRow, true);
            // With no painted row SavePicture returns before it touches the path, so the extension
            // is set here as well.
            path = FaxChangeExtension(path, QByteArrayLiteral(".tif"));
            message->Body += "[Attachment: " + NamePart(path) + "<" + path + ">]";
            // SavePicture has just written the sidecar with its "Status" line still in it; the
            // line is removed and the file written again to show that the picture is no longer
            // running.
            Header.SetValue(FaxKeyStatus, QByteArray());
            Header.SaveTo(FaxChangeExtension(path, QByteArrayLiteral(".hdr")));
        } else {
            Header.SetValue(FaxKeyStatus, QByteArray());
            Header.SaveTo(FaxChangeExtension(TextFileName, QByteArrayLiteral(".hdr")));
            if (!TextLines.isEmpty()) {
                if (!WriteStringsToFile(TextFileName, TextLines, false))
                    WriteDebugLog(2, "Fax text reception could not be written: " + TextFileName);
                message->Body += TextLines;
            }
        }
        if (Route)
            routed = Route(message.get(), QByteArrayLiteral("Fax"), QByteArrayLiteral("Received"));
    }
    // Cleared whether or not the router took the message, so a second call finds nothing to file.
    // The bitmap is kept and can still be drawn.
    PictureBase.clear();
    TextFileName.clear();
    Header.Clear();
    return routed;
}

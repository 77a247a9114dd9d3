/*
 * Keeps a Name=Value text file in memory as a list of lines and scans that list for a name on each
 * lookup. Load fills the list and remembers the file name, GetValue and SetValue share one search,
 * and Save writes all lines back, so lines nobody asks for survive. Changes reach the disk only
 * through Save or SaveTo.
 */
#include "FaxPictureHeader.h"

#include "Codepage.h"
#include "FileIO.h"
#include "TextUtils.h"

#include <QFileInfo>

QByteArray FaxSidecarName(const QByteArray& file)
{
    const QByteArray name = ExtractNamePart(file);
    const qsizetype dot = name.lastIndexOf('.');
    // Only a dot in the name part counts: "/in/fax.png" loses its last 4 characters and gives
    // "/in/fax.hdr", while a dot in a folder name is left alone.
    const QByteArray base = dot < 0 ? file : file.left(file.size() - (name.size() - dot));
    return base + ".hdr";
}

bool TFaxHeader::Load(const QByteArray& fileName)
{
    Clear();
    fileName_ = fileName;
    // The name is already remembered here, so after a failed load Save can still create the
    // sidecar.
    if (fileName.isEmpty() || !StoredFileExists(fileName))
        return false;
    // A pipe of that name would block the reader until someone writes to it.
    const QFileInfo info(AnsiToUnicode(fileName));
    if (info.exists() && !info.isFile())
        return false;
    QByteArrayList lines;
    if (!ReadFileToStrings(fileName, &lines))
        return false;
    lines_ = lines;
    return true;
}

void TFaxHeader::Clear()
{
    lines_.clear();
    fileName_.clear();
    modified_ = false;
}

int TFaxHeader::IndexOfName(const QByteArray& name) const
{
    for (int i = 0; i < int(lines_.size()); ++i) {
        const qsizetype equals = lines_[i].indexOf('=');
        // A line that starts with "=" has no name and never matches.
        if (equals > 0 && TextEquals(TrimBlanks(lines_[i].left(equals)), name))
            return i;
    }
    return -1;
}

QByteArray TFaxHeader::GetValue(const QByteArray& name) const
{
    const int index = IndexOfName(name);
    if (index < 0)
        return QByteArray();
    const QByteArray& line = lines_[index];
    return line.mid(line.indexOf('=') + 1);
}

void TFaxHeader::SetValue(const QByteArray& name, const QByteArray& value)
{
    const int index = IndexOfName(name);
    if (value.isEmpty()) {
        if (index >= 0)
            lines_.removeAt(index);
    } else if (index >= 0) {
        lines_[index] = name + '=' + value;
    } else {
        lines_ += name + '=' + value;
    }
    modified_ = true;
}

bool TFaxHeader::Save()
{
    return SaveTo(fileName_);
}

bool TFaxHeader::SaveTo(const QByteArray& fileName)
{
    if (fileName.isEmpty())
        return false;
    const bool written = lines_.isEmpty() ? WriteStringToFile(fileName, QByteArray(), false)
                                          : WriteStringsToFile(fileName, lines_, false);
    if (written)
        modified_ = false;
    return written;
}

bool TFaxHeader::Running() const
{
    return TextEquals(TrimBlanks(GetValue(FaxHeaderStatus)), FaxStatusRunning);
}

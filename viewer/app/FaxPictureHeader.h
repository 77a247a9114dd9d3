#pragma once
// TFaxHeader: the weather-fax sidecar of the shown file, one Name=Value line per key, written by
// the station's fax window beside each received picture ("<name>.hdr"). The viewer reads
// "Comment" (the picture's title) and "Status" ("Running" while the picture is still being
// received), writes "Comment", and saves the whole sidecar with every save. Main thread only.

#include <QByteArray>
#include <QByteArrayList>

inline constexpr char FaxHeaderComment[] = "Comment";
inline constexpr char FaxHeaderStatus[] = "Status";
inline constexpr char FaxStatusRunning[] = "Running";

// The sidecar of a file: its extension (if any) replaced by ".hdr".
QByteArray FaxSidecarName(const QByteArray& file);

class TFaxHeader
{
public:
    // Clears the lines, remembers the name and reads the file when it exists (an encrypted twin
    // too). False when there is no readable file (the header is then empty).
    bool Load(const QByteArray& fileName);
    // The text after the "=" of the first line whose name (trimmed) matches without regard to
    // case; empty when there is none.
    QByteArray GetValue(const QByteArray& name) const;
    // A non-empty value replaces the named line or appends name=value; an empty one deletes it.
    void SetValue(const QByteArray& name, const QByteArray& value);
    // Writes the lines to the name it was loaded from (an empty file when it holds none).
    bool Save();
    bool SaveTo(const QByteArray& fileName);
    void Clear();

    QByteArray FileName() const { return fileName_; }
    const QByteArrayList& Lines() const { return lines_; }
    bool Modified() const { return modified_; }
    bool Running() const;

private:
    int IndexOfName(const QByteArray& name) const;

    QByteArrayList lines_;
    QByteArray fileName_;
    bool modified_ = false;
};

#pragma once
// GRIB edition 2: one field of a message into a TGribRecord. Parameters, levels and time ranges
// are mapped onto the GRIB1 codes the rest of the viewer uses; Mercator and Lambert grids are
// remapped onto latitude/longitude (GribProjections.h). Grid templates 3.0, 3.10, 3.30 and 3.101,
// product templates 4.0 to 4.14, data templates 5.0, 5.2, 5.3 and 5.40. Fields of different records
// may be decoded on different threads (the installed decoders allow it).

#include "GribRecord.h"

#include <QByteArray>

#include <functional>
#include <vector>

// IEEE single of 4 big-endian bytes at a 1-based position: NaN gives the no-value, an infinity
// +-1E99, subnormals are decoded.
double ReadIEEEFloat(const QByteArray& bytes, int position);
// Date-time from year (2 octets), month, day, hour, minute, second; 0 for an invalid date.
TDateTime ReadGrib2DateTime(const QByteArray& bytes, int position);
// Next n-bit unsigned value (n up to 32), most significant bit first; bytePosition (1-based) and
// bitOffset advance past it. Bytes past the end read as 0.
quint32 ReadBits(const QByteArray& bytes, qint64& bytePosition, int& bitOffset, int n);

// Decodes the next field of the message in buffer at the 1-based position (just after section 0
// for the first field). Sets ContinuesMessage when more fields follow; the lambert flag when a
// Lambert field was decoded. False with ErrorText for a refused field, false without text for a
// filtered-out field or unreadable sections.
bool DecodeGrib2(TGribRecord& record, const QByteArray& buffer, int& position, bool readData,
                 bool& lambertSeen, bool unpackNow, const TVTList* validTimes, const TMaskArray* mask);
// Whether a whole edition-2 message in buffer holds slow work: a JPEG-2000 field of many points.
// Reads only the section headers and section 5.
bool Grib2MessageDecodesSlowly(const QByteArray& buffer);
// Copies sections up to number last from the buffer into the record's Sections; of section 7
// (the data, read where it lies) only its 5-octet header.
bool ReadGrib2Sections(TGribRecord& record, const QByteArray& buffer, int& position, int last);
// Data templates 5.2 and 5.3 of the data section (with its header) into PackedInts.
bool UnpackComplex(TGribRecord& record, const QByteArray& section7);
// Spreads the codes over all points (when a bitmap applies) and reverses every second row.
void UnalternateRows(TGribRecord& record);

// Decoders that live elsewhere, installed at start. Without a JPEG-2000 decoder a 5.40 field is
// refused with "Jpeg2000 decoder not found, code 5.40 grib2's cannot be decoded"; without the
// ICON remaps an ICON field is refused with "ICON grid remap not available".
struct TGrib2Decoders {
    // Section 7 (with its 5-octet header) and the bits per value to codes; false with an error text.
    std::function<bool(const TGribRecord& record, const QByteArray& section7, int bits, TUnpackedArray& codes,
                       QByteArray& error)>
        DecodeJpeg2000;
    // ICON fields: after simple packing (codes in PackedInts) and after complex/JPEG-2000 packing.
    std::function<bool(TGribRecord& record)> RemapIconByCoordinates;
    std::function<bool(TGribRecord& record)> RemapIconByAddress;
};
void InstallGrib2Decoders(const TGrib2Decoders& decoders);
const TGrib2Decoders& Grib2Decoders();

// Files a decoder writes beside its work (such as a copy of a data section) are written at once,
// unless the thread decodes for a loader: while a TGrib2LoaderScope lives on a thread, they are
// collected in its list, and the loader writes each name once after the file, with what the last
// message in file order gave it (the file that writing each in turn would leave). With parallel,
// other messages may decode on other threads at the same time: a decoder then uses no threads of
// its own for a field.
struct TGrib2SideFile {
    QByteArray FileName;
    QByteArray Data;
};
using TGrib2SideFiles = std::vector<TGrib2SideFile>;
void WriteGrib2SideFile(const QByteArray& fileName, const QByteArray& data);
void WriteGrib2SideFiles(const TGrib2SideFiles& files);
bool Grib2DecodingInParallel();
class TGrib2LoaderScope
{
public:
    TGrib2LoaderScope(TGrib2SideFiles& files, bool parallel);
    ~TGrib2LoaderScope();
    TGrib2LoaderScope(const TGrib2LoaderScope&) = delete;
    TGrib2LoaderScope& operator=(const TGrib2LoaderScope&) = delete;

private:
    TGrib2SideFiles* previousFiles_;
    bool previousParallel_;
};

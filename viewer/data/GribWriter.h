#pragma once
// Saving a GRIB file set: as GRIB (unchanged edition-1 records byte for byte, every other record
// re-encoded as an edition-1 message on a latitude/longitude grid with simple packing) or as a
// readable text dump. Viewer main thread only, like the set itself.

#include "GribRecord.h"

#include <QByteArray>

class TGrib;

// Writers into a byte string at 1-based positions; nothing is written past its end.
void WriteUIntBE(QByteArray& bytes, quint32 value, int position, int n);
// IBM single float of GRIB1 (fraction rounded to 24 bits); 0 gives four zero octets.
void WriteIBMFloat(QByteArray& bytes, int position, double value);
// The largest IBM single not above the value (a reference value that no packed value lies below).
double IbmFloatNotAbove(double value);
// Code number index of the given width into the packed data that starts at basePosition
// (8 and 16 bits whole octets; other widths up to 25 bits through a 32-bit window).
void WriteBits(QByteArray& bytes, quint32 code, qint64 index, int basePosition, int width);
// Round(|degrees| * 1000) with 0x800000 added for a negative angle (GRIB1 grid angles).
quint32 MilliDegrees(double degrees);
// GRIB1 time-unit code (code table 4) for a unit given in days.
int DaysToTimeUnit(double days);

// Re-encodes the record as an edition-1 message from its values (unpacked first when needed);
// clears Modified. False, with ErrorText, when it has no grid or no values to encode.
bool EncodeGrib1(TGribRecord& record);
// Builds BDS and BMS from the values (only when Values holds Rows * Cols entries).
void PackValues(TGribRecord& record);
// RefValue and BitsPerValue (at most 16, BinaryScale grown for that) for the value range.
void ChoosePacking(TGribRecord& record, bool roundWidths, double maximum, double minimum);
quint32 ValueToCode(const TGribRecord& record, double value);
void SetPackedValue(TGribRecord& record, qint64 packedIndex, double value);
// All sections joined, and their total length.
QByteArray GetRecordBytes(const TGribRecord& record);
qint64 GetRecordLength(const TGribRecord& record);
// True when the record must be re-encoded before it is saved (changed, not edition 1, or its
// values no longer lie on the grid its sections describe).
bool RecordNeedsEncoding(const TGribRecord& record);

// Writes every record of the set in order (appending to the file when asked, else replacing
// it). False with the set's ErrorText "Exception saving grib: ..." when the file cannot be
// written; a record that cannot be encoded is left out, the others are written, and the result
// is false with its reason in ErrorText.
bool SaveGribToFile(TGrib& grib, const QByteArray& fileName, bool append);
// The text dump of the set (CR LF lines); false when it cannot be written.
bool SaveGribAsText(const TGrib& grib, const QByteArray& fileName);
// The lines of the text dump.
QByteArrayList GribTextDump(const TGrib& grib);

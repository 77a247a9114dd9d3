#pragma once
// JPEG-2000 data of GRIB2 fields (data template 5.40), decoded with OpenJPEG. The code stream is
// checked first (SOC and SIZ markers, sample precision against the field's bits per value), then
// decoded in memory; its samples become the field's integer codes. Any thread (a loader decodes
// the fields of different messages on several threads).

#include "GribRecord.h"

#include <QByteArray>

// Code stream (optionally with up to 198 octets before its SOC marker, such as the 5-octet header
// of section 7) and the field's bits per value to codes, row after row. False with an error text.
// With a count of values (0 or more), a code stream of another size is refused before it is decoded;
// so is one of more than 1024 tiles or of more than one component.
bool DecodeJpeg2000(const QByteArray& data, int bits, TUnpackedArray& codes, QByteArray& error,
                    qint64 expectedCount = -1);

// Installs DecodeJpeg2000 into the GRIB2 decoder's seam. With a folder (ending in "/"), the data
// of each JPEG-2000 section is also written there as "j2k-datasection.j2k", replacing the last.
void InstallJpeg2000Decoder(const QByteArray& dataSectionFolder);

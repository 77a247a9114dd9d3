#include "GribJpeg2000.h"

#include "FileIO.h"
#include "Grib2Decode.h"

#include <QThread>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Most tiles a code stream may have.
constexpr qint64 kJpeg2000MaxTiles = 1024;

// The code stream in memory, read by OpenJPEG through these callbacks.
struct TMemoryStream {
    const quint8* Data = nullptr;
    OPJ_SIZE_T Size = 0;
    OPJ_SIZE_T Offset = 0;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<TMemoryStream*>(user);
    if (s->Offset >= s->Size)
        return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T take = std::min(n, s->Size - s->Offset);
    std::memcpy(buffer, s->Data + s->Offset, take);
    s->Offset += take;
    return take;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<TMemoryStream*>(user);
    if (n < 0) {
        const OPJ_OFF_T back = std::min<OPJ_OFF_T>(-n, OPJ_OFF_T(s->Offset));
        s->Offset -= OPJ_SIZE_T(back);
        return -back;
    }
    const OPJ_OFF_T ahead = std::min<OPJ_OFF_T>(n, OPJ_OFF_T(s->Size - std::min(s->Offset, s->Size)));
    s->Offset += OPJ_SIZE_T(ahead);
    return ahead;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<TMemoryStream*>(user);
    if (n < 0 || OPJ_SIZE_T(n) > s->Size)
        return OPJ_FALSE;
    s->Offset = OPJ_SIZE_T(n);
    return OPJ_TRUE;
}

void KeepError(const char* message, void* user)
{
    auto* text = static_cast<QByteArray*>(user);
    if (text->isEmpty())
        *text = QByteArray(message).trimmed();
}

void Ignore(const char*, void*) {}

// Owns what OpenJPEG hands out.
struct TDecodeState {
    opj_codec_t* Codec = nullptr;
    opj_stream_t* Stream = nullptr;
    opj_image_t* Image = nullptr;
    ~TDecodeState()
    {
        if (Image)
            opj_image_destroy(Image);
        if (Stream)
            opj_stream_destroy(Stream);
        if (Codec)
            opj_destroy_codec(Codec);
    }
};

// Decodes the code stream's first component; false with the library's message.
bool DecodeSamples(const QByteArray& stream, quint32 width, quint32 height, int bytesPerSample,
                   TUnpackedArray& codes, QByteArray& error)
{
    TMemoryStream memory{reinterpret_cast<const quint8*>(stream.constData()), OPJ_SIZE_T(stream.size()), 0};
    TDecodeState state;
    QByteArray libraryError;
    state.Codec = opj_create_decompress(OPJ_CODEC_J2K);
    state.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!state.Codec || !state.Stream) {
        error = QByteArrayLiteral("JPEG-2000 decoder could not be created");
        return false;
    }
    // The code-blocks of a field decode on every core (a field is one large tile), unless other
    // fields may decode on the other cores: then on this thread (0 threads: no pool of its own).
    opj_codec_set_threads(state.Codec, Grib2DecodingInParallel() ? 0 : std::max(1, QThread::idealThreadCount()));
    opj_set_error_handler(state.Codec, KeepError, &libraryError);
    opj_set_warning_handler(state.Codec, Ignore, nullptr);
    opj_set_info_handler(state.Codec, Ignore, nullptr);
    opj_stream_set_user_data(state.Stream, &memory, nullptr);
    opj_stream_set_user_data_length(state.Stream, memory.Size);
    opj_stream_set_read_function(state.Stream, StreamRead);
    opj_stream_set_skip_function(state.Stream, StreamSkip);
    opj_stream_set_seek_function(state.Stream, StreamSeek);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    const bool decoded = opj_setup_decoder(state.Codec, &parameters) &&
                         opj_read_header(state.Stream, state.Codec, &state.Image) &&
                         opj_decode(state.Codec, state.Stream, state.Image) &&
                         opj_end_decompress(state.Codec, state.Stream);
    if (!decoded || !state.Image || state.Image->numcomps < 1 || !state.Image->comps[0].data) {
        error = QByteArrayLiteral("JPEG-2000 decode error: ") +
                (libraryError.isEmpty() ? QByteArrayLiteral("no image") : libraryError);
        return false;
    }
    const opj_image_comp_t& c = state.Image->comps[0];
    const qint64 samples = qint64(c.w) * c.h;
    if (samples != qint64(width) * height) {
        error = QByteArrayLiteral("Decoded data size mismatch: ") + QByteArray::number(samples * bytesPerSample) +
                '/' + QByteArray::number(bytesPerSample) + " <> " + QByteArray::number(width) + '*' +
                QByteArray::number(height);
        return false;
    }
    codes.assign(c.data, c.data + samples);
    return true;
}

QByteArray Jpeg2000CountMismatch(qint64 samples, qint64 count)
{
    return QByteArrayLiteral("Decoded data size mismatch: ") + QByteArray::number(samples) + " values for " +
           QByteArray::number(count);
}

}  // namespace

bool DecodeJpeg2000(const QByteArray& input, int bits, TUnpackedArray& codes, QByteArray& error, qint64 expectedCount)
{
    error.clear();
    try {
        // The code stream starts with its SOC marker, after any header in front of it; it is read
        // where it lies.
        const qsizetype soc = input.indexOf(QByteArrayLiteral("\xFF\x4F"));
        const qsizetype skip = (soc >= 1 && soc <= 198) ? soc : 0;
        const QByteArray data = QByteArray::fromRawData(input.constData() + skip, input.size() - skip);
        if (!data.startsWith(QByteArrayLiteral("\xFF\x4F"))) {
            error = QByteArrayLiteral("JP2 format error, SOC code not found");
            return false;
        }
        if (data.mid(2, 2) != QByteArrayLiteral("\xFF\x51")) {
            error = QByteArrayLiteral("JP2 format error, SIZ code not found");
            return false;
        }
        const quint32 width = ReadUIntBE(data, 9, 4);
        const quint32 height = ReadUIntBE(data, 13, 4);
        const int precision = int(ReadUIntBE(data, 43, 1)) + 1;
        if (precision < 1 || precision > 32) {
            error = QByteArrayLiteral("JP2 format error, unsupported precision: ") + QByteArray::number(precision);
            return false;
        }
        if (precision != bits) {
            error = QByteArrayLiteral("JP2 format error, bits mismatch (grib-param=") + QByteArray::number(bits) +
                    "file=" + QByteArray::number(precision) + ')';
            return false;
        }
        // The stated size is checked before the decoder sizes memory by it.
        if (width == 0 || height == 0 || qint64(width) * height > GribMaxGridPoints) {
            error = QByteArrayLiteral("JP2 format error, unsupported size: ") + QByteArray::number(width) + '*' +
                    QByteArray::number(height);
            return false;
        }
        // A field is one grid: one component. Each further one costs the decoder state of its own
        // (a short stream of thousands took minutes and gigabytes).
        const quint32 components = ReadUIntBE(data, 41, 2);
        if (components != 1) {
            error = QByteArrayLiteral("JP2 format error, unsupported number of components: ") +
                    QByteArray::number(components);
            return false;
        }
        if (expectedCount >= 0 && qint64(width) * height != expectedCount) {
            error = Jpeg2000CountMismatch(qint64(width) * height, expectedCount);
            return false;
        }
        // Each tile costs the decoder its own state, whatever its size: a short stream of tiles of
        // one row would take seconds and hundreds of megabytes. Encoders of GRIB data write one.
        const quint32 tileWidth = ReadUIntBE(data, 25, 4), tileHeight = ReadUIntBE(data, 29, 4);
        const quint32 tileLeft = ReadUIntBE(data, 33, 4), tileTop = ReadUIntBE(data, 37, 4);
        if (tileWidth > 0 && tileHeight > 0 && tileLeft < width && tileTop < height) {
            const qint64 tiles = ((qint64(width) - tileLeft + tileWidth - 1) / tileWidth) *
                                 ((qint64(height) - tileTop + tileHeight - 1) / tileHeight);
            if (tiles > kJpeg2000MaxTiles) {
                error = QByteArrayLiteral("JP2 format error, unsupported tiling: ") + QByteArray::number(tiles) +
                        " tiles";
                return false;
            }
        }
        return DecodeSamples(data, width, height, (bits - 1) / 8 + 1, codes, error);
    } catch (const std::exception& e) {
        error = QByteArray(e.what());
        return false;
    }
}

void InstallJpeg2000Decoder(const QByteArray& dataSectionFolder)
{
    TGrib2Decoders decoders = Grib2Decoders();
    decoders.DecodeJpeg2000 = [dataSectionFolder](const TGribRecord& record, const QByteArray& section7, int bits,
                                                  TUnpackedArray& codes, QByteArray& error) {
        if (!dataSectionFolder.isEmpty())
            WriteGrib2SideFile(dataSectionFolder + "j2k-datasection.j2k",
                               section7.size() > 5
                                   ? QByteArray::fromRawData(section7.constData() + 5, section7.size() - 5)
                                   : QByteArray());
        // The stated size is checked against the field's count before any sample is decoded.
        if (!DecodeJpeg2000(section7, bits, codes, error, record.PackedCount))
            return false;
        if (qint64(codes.size()) != record.PackedCount) {
            error = Jpeg2000CountMismatch(qint64(codes.size()), record.PackedCount);
            return false;
        }
        return true;
    };
    InstallGrib2Decoders(decoders);
}

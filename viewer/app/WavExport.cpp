/*
 * Turns a picture into a frequency-modulated tone, one row after another, and saves it as a WAV
 * file. The size check comes first, because the header goes out ahead of the sound and states its
 * length. The samples are then made one by one, gathered in a block and written about once a
 * second, so memory use does not grow with the picture's height. Each failure leaves before the
 * commit, and only the commit replaces the target.
 */
#include "WavExport.h"

#include "Codepage.h"
#include "DebugLog.h"

#include <QSaveFile>
#include <QtEndian>

#include <cmath>

namespace {

void AppendWavLE32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void AppendWavLE16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

bool SaveImageAsWav(const QImage& picture, const QByteArray& fileName, QByteArray& error)
{
    error.clear();
    if (picture.isNull()) {
        error = "No picture";
        return false;
    }
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    const qint64 samples = qint64(height) * (WavSampleRate / 2);
    const qint64 dataSize = samples * 2;
    // The size fields have 32 bits and a row takes 44100 bytes, so 97391 rows still fit and 97392
    // do not.
    if (dataSize + 36 > qint64(0xFFFFFFFFu)) {
        error = "The picture is too tall for a sound file";
        return false;
    }
    QByteArray header;
    header += "RIFF";
    // This size counts everything after its own field: 4 bytes "WAVE", 24 of the format chunk, 8
    // of the data chunk's head, then the samples.
    AppendWavLE32(header, quint32(dataSize + 36));
    header += "WAVEfmt ";
    AppendWavLE32(header, 16);
    AppendWavLE16(header, 1);
    AppendWavLE16(header, 1);
    AppendWavLE32(header, WavSampleRate);
    AppendWavLE32(header, WavSampleRate * 2);
    AppendWavLE16(header, 2);
    AppendWavLE16(header, 16);
    header += "data";
    AppendWavLE32(header, quint32(dataSize));

    // Written beside the target and renamed over it: a failed write leaves the old file.
    QSaveFile file(AnsiToUnicode(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size()) {
        error = UnicodeToAnsi(file.errorString());
        WriteDebugLog(1, "WAV export of " + fileName + " failed: " + error);
        return false;
    }
    // Pixels across one line, about 1809.56, so x runs from 0 to 1809. After the 30 of margin,
    // picture columns 0 to 1779 can be reached, unscaled; a narrower picture is filled up with
    // white.
    const double lineLength = M_PI * 576;
    double phase = 0;
    QByteArray block;
    block.reserve(WavSampleRate * 2);
    for (qint64 n = 0; n < samples; ++n) {
        const double t = double(n) / WavSampleRate;
        const double p = 2 * t;
        const int row = int(p);
        const int x = int((p - row) * lineLength);
        double frequency = 2300;
        if (x < 30) {
            frequency = 1500;
        } else if (x - 30 < width && row < height) {
            const QRgb pixel = image.pixel(x - 30, row);
            // The weights add up to 256, so white stays 255 and gives 2300 Hz; pure red gives 60
            // and about 1688 Hz.
            const int intensity = (61 * qRed(pixel) + 174 * qGreen(pixel) + 21 * qBlue(pixel)) / 256;
            frequency = 1500 + 800.0 * intensity / 255;
        }
        // One sample's step (t - t0 is always 1/44100).
        phase += frequency / WavSampleRate;
        // The phase is counted in cycles and carried from sample to sample, so a change of
        // frequency makes no jump in the wave. Dropping whole cycles keeps it small and exact.
        phase -= std::floor(phase);
        AppendWavLE16(block, quint16(qint16(std::lround(32767 * std::sin(2 * M_PI * phase)))));
        // The second condition writes the last, partly filled block; a picture of one row is
        // written by it alone.
        if (block.size() >= WavSampleRate * 2 || n + 1 == samples) {
            if (file.write(block) != block.size()) {
                error = UnicodeToAnsi(file.errorString());
                WriteDebugLog(1, "WAV export of " + fileName + " failed: " + error);
                file.cancelWriting();
                return false;
            }
            block.clear();
        }
    }
    if (!file.commit()) {
        error = UnicodeToAnsi(file.errorString());
        WriteDebugLog(1, "WAV export of " + fileName + " failed: " + error);
        return false;
    }
    return true;
}

// The sound export of a picture: the RIFF header, the length (half a second a row) and the tones.

#include "FileIO.h"
#include "FullDiskSupport.h"
#include "WavExport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace {

// Zero crossings of the samples in [first, last): about twice the frequency times the duration.
int WavZeroCrossings(const QByteArray& wav, qint64 first, qint64 last)
{
    int crossings = 0;
    qint16 previous = qFromLittleEndian<qint16>(wav.constData() + 44 + first * 2);
    for (qint64 n = first + 1; n < last; ++n) {
        const qint16 sample = qFromLittleEndian<qint16>(wav.constData() + 44 + n * 2);
        if ((previous < 0) != (sample < 0))
            ++crossings;
        previous = sample;
    }
    return crossings;
}

TEST(WavExport, HeaderLengthAndTones)
{
    QTemporaryDir dir;
    QImage picture(200, 10, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    const QByteArray file = dir.path().toUtf8() + "/fax.wav";
    QByteArray error;
    ASSERT_TRUE(SaveImageAsWav(picture, file, error)) << error.constData();
    const QByteArray wav = ReadFileToString(file);
    ASSERT_EQ(wav.size(), 441044);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 441036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 44100u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16);
    EXPECT_EQ(wav.mid(36, 4), "data");
    // The black margin (1500 Hz) then white (2300 Hz): over 0.01 s about 30 and 46 crossings.
    const qint64 margin = qint64(30.0 / (M_PI * 576) * 22050);  // samples of the margin
    EXPECT_NEAR(WavZeroCrossings(wav, 0, margin), 2 * 1500 * margin / 44100.0, 3);
    EXPECT_NEAR(WavZeroCrossings(wav, 2000, 2441), 46, 3);
    EXPECT_FALSE(SaveImageAsWav(picture, dir.path().toUtf8() + "/no/such/folder.wav", error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(WavExport, AWriteThatFailsLeavesTheFileItWasToReplace)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + "/full/";
    ASSERT_TRUE(CreateFolderPath(folder));
    const QByteArray file = folder + "fax.wav";
    TFullDisk disk(folder, [&] { ASSERT_TRUE(WriteStringToFile(file, "an earlier export", false)); });
    if (!disk.Real())
        GTEST_SKIP() << "needs a real full disk (root)";
    QImage picture(200, 10, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    QByteArray error;
    EXPECT_FALSE(SaveImageAsWav(picture, file, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFileToString(file), "an earlier export");
}

} // namespace

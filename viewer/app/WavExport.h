#pragma once
// A picture written as the sound of a fax transmission: mono 16-bit PCM at 44100 samples per
// second, half a second a row (120 lines a minute, index of cooperation 576), black 1500 Hz and
// white 2300 Hz, a black margin at the start of each line. Main thread.

#include <QByteArray>
#include <QImage>

inline constexpr int WavSampleRate = 44100;

// Writes (replacing) the file; false with the cause in error when it could not be written, and
// a file of that name is then left as it was.
bool SaveImageAsWav(const QImage& picture, const QByteArray& fileName, QByteArray& error);

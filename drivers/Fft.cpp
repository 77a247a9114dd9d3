/*
 * Computes a complex FFT in two stages: the input is copied into bit-reversed order, then
 * butterflies combine blocks of 2, 4, 8 and so on up to n within the output arrays. The size
 * helpers reject lengths this scheme cannot handle before an output is touched. ComputeForwardFFT
 * fixes the angle at 2 pi.
 */
#include "Fft.h"

#include "DebugLog.h"

#include <cmath>

int NumberOfBitsNeeded(int powerOfTwo)
{
    // A power of two has a single bit set, so clearing the lowest one leaves 0: 8 & 7 is 0, but 6
    // & 5 is 4.
    if (powerOfTwo < 2 || (powerOfTwo & (powerOfTwo - 1)) != 0)
        return 0;
    int bits = 0;
    while ((1 << bits) < powerOfTwo)
        ++bits;
    return bits;
}

// With 4 bits, index 3 (0011) becomes 12 (1100).
int ReverseBits(int index, int bits)
{
    int reversed = 0;
    for (int i = 0; i < bits; ++i) {
        reversed = (reversed << 1) | (index & 1);
        index >>= 1;
    }
    return reversed;
}

bool IsFftSize(int n)
{
    return n >= 2 && n <= FftMaxSize && NumberOfBitsNeeded(n) > 0;
}

bool FourierTransform(int n, const std::vector<double>& reIn, const std::vector<double>& imIn,
                      std::vector<double>& reOut, std::vector<double>& imOut, double angle)
{
    if (!IsFftSize(n)) {
        WriteDebugLog(1, QByteArrayLiteral("Error in procedure Fourier:  NumSamples=") + QByteArray::number(n) +
                             QByteArrayLiteral(" is not a positive integer power of 2."));
        return false;
    }
    if (reIn.size() < size_t(n) || (!imIn.empty() && imIn.size() < size_t(n))) {
        WriteDebugLog(1, QByteArrayLiteral("Fourier: input shorter than ") + QByteArray::number(n) +
                             QByteArrayLiteral(" samples"));
        return false;
    }
    const int bits = NumberOfBitsNeeded(n);
    // The outputs are cleared before the input is read, so they must not be the same vectors as
    // the inputs.
    reOut.assign(size_t(n), 0.0);
    imOut.assign(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const size_t j = size_t(ReverseBits(i, bits));
        reOut[j] = reIn[size_t(i)];
        imOut[j] = imIn.empty() ? 0.0 : imIn[size_t(i)];
    }
    for (int blockSize = 2; blockSize <= n; blockSize <<= 1) {
        const int half = blockSize / 2;
        const double delta = angle / blockSize;
        const double s = std::sin(delta / 2);
        // Advances the twiddle factor by recurrence instead of a sine and cosine per butterfly;
        // alpha is 1 - cos(delta), written with the half angle to keep precision for small steps.
        const double alpha = 2 * s * s;
        const double beta = std::sin(delta);
        for (int start = 0; start < n; start += blockSize) {
            double wr = 1, wi = 0;
            for (int k = start; k < start + half; ++k) {
                const size_t a = size_t(k), b = size_t(k + half);
                const double tr = wr * reOut[b] - wi * imOut[b];
                const double ti = wr * imOut[b] + wi * reOut[b];
                reOut[b] = reOut[a] - tr;
                imOut[b] = imOut[a] - ti;
                reOut[a] += tr;
                imOut[a] += ti;
                // Held in a temporary because the update of wi still needs the old wr.
                const double nextRe = wr - (alpha * wr + beta * wi);
                wi = wi - (alpha * wi - beta * wr);
                wr = nextRe;
            }
        }
    }
    return true;
}

bool ComputeForwardFFT(int n, const std::vector<double>& reIn, const std::vector<double>& imIn,
                       std::vector<double>& reOut, std::vector<double>& imOut)
{
    return FourierTransform(n, reIn, imIn, reOut, imOut, 2 * M_PI);
}

#pragma once

// Radix-2 decimation-in-time FFT shared by the spectrum window and the fax line decoder.

#include <vector>

inline constexpr int FftMaxSize = 32768;

// log2 of a power of two; 0 for anything else.
int NumberOfBitsNeeded(int powerOfTwo);
// The lowest `bits` bits of index in reverse order.
int ReverseBits(int index, int bits);
bool IsFftSize(int n);  // a power of two from 2 to FftMaxSize

// Transform of n points; the outputs are resized to n. With angle 2 pi the result is
// X[k] = sum x[j] e^(+2 pi i j k / n), unscaled. imIn may be empty (all zero). Returns false and
// logs when n is not a power of two from 2 to 32768 or an input is shorter than n.
bool FourierTransform(int n, const std::vector<double>& reIn, const std::vector<double>& imIn,
                      std::vector<double>& reOut, std::vector<double>& imOut, double angle);
bool ComputeForwardFFT(int n, const std::vector<double>& reIn, const std::vector<double>& imIn,
                       std::vector<double>& reOut, std::vector<double>& imOut);

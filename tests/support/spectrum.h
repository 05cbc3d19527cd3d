// A plain radix-2 FFT for tests that look at spectra.
#pragma once

#include <complex>
#include <utility>
#include <vector>

// In place, radix 2; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    // Reorders the samples by bit-reversed index, so that the passes below can work in place. The
    // inner loop adds one to j from the top bit down, clearing set bits as the carry passes: for n
    // = 8, j runs 4, 2, 6, 1 for i = 1 to 4.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping when i < j moves a pair once; a second swap would undo it.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const std::complex<double> turn =
            std::polar(1.0, -2.0 * 3.141592653589793 / static_cast<double>(length));
        for (size_t start = 0; start < n; start += length)
        {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k)
            {
                const std::complex<double> even = a[start + k];
                const std::complex<double> odd = a[start + k + length / 2] * w;
                a[start + k] = even + odd;
                a[start + k + length / 2] = even - odd;
                w *= turn;
            }
        }
    }
}

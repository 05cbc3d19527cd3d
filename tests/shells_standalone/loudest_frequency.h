// The loudest frequency of a recording within a band, to an FFT bin's width.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "spectrum.h"

// Over the first 32768 samples (zero-padded when shorter), Hann-windowed.
inline double loudest_frequency(const std::vector<float>& signal, double rate, double low, double high)
{
    const size_t n = 32768;
    std::vector<std::complex<double>> bins(n);
    for (size_t i = 0; i < n && i < signal.size(); ++i)
        bins[i] = signal[i] * (0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / n));
    fft(bins);
    double best = 0.0, loudest = -1.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double hz = static_cast<double>(k) * rate / n;
        if (hz >= low && hz <= high && std::abs(bins[k]) > loudest)
            loudest = std::abs(bins[k]), best = hz;
    }
    return best;
}

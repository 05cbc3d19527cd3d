// A short fingerprint of a rendering, to hold a model to what it rendered before a rework of its inner loop:
// the RMS of equal segments and samples picked at a fixed stride, compared within float tolerance. The
// expected values are captured once from the model as it stood; with TW3_PRINT_FINGERPRINTS set in the
// environment a test prints its fingerprint in the form it is written down in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct RenderingFingerprint
{
    std::vector<double> rms;
    std::vector<float> samples;
};

inline RenderingFingerprint rendering_fingerprint(const std::vector<float>& y, int segments, int picks)
{
    RenderingFingerprint f;
    const size_t length = y.size() / size_t(segments);
    for (int s = 0; s < segments; ++s)
    {
        double sum = 0.0;
        for (size_t i = size_t(s) * length; i < size_t(s + 1) * length; ++i)
            sum += double(y[i]) * double(y[i]);
        f.rms.push_back(std::sqrt(sum / double(length)));
    }
    const size_t stride = y.size() / size_t(picks);
    for (int k = 0; k < picks; ++k)
        f.samples.push_back(y[size_t(k) * stride + stride / 2]);
    return f;
}

// Every segment's RMS and every picked sample within `tolerance` of the loudest segment's RMS.
inline void expect_rendering(const char* what, const std::vector<float>& y, const RenderingFingerprint& expected,
                             double tolerance = 1e-4)
{
    // An empty fingerprint is one still to be written down: it prints at the usual size and fails.
    const bool written = !expected.rms.empty() && !expected.samples.empty();
    const RenderingFingerprint got = rendering_fingerprint(y, written ? int(expected.rms.size()) : 16,
                                                           written ? int(expected.samples.size()) : 24);
    if (!written || std::getenv("TW3_PRINT_FINGERPRINTS") != nullptr)
    {
        std::printf("%s\n{{", what);
        for (double v : got.rms)
            std::printf("%.9g, ", v);
        std::printf("},\n{");
        for (float v : got.samples)
            std::printf("%.9gf, ", double(v));
        std::printf("}}\n");
    }
    ASSERT_TRUE(written) << what;
    const double scale = *std::max_element(expected.rms.begin(), expected.rms.end());
    ASSERT_GT(scale, 0.0) << what;
    for (size_t s = 0; s < expected.rms.size(); ++s)
        EXPECT_NEAR(got.rms[s], expected.rms[s], tolerance * scale) << what << ": segment " << s;
    for (size_t k = 0; k < expected.samples.size(); ++k)
        EXPECT_NEAR(got.samples[k], expected.samples[k], tolerance * scale) << what << ": pick " << k;
}

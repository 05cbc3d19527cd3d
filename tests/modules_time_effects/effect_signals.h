// Signals and checks the time-based effects' tests share: a clean-output check and the settled level of a
// sine through a module.
#pragma once

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

// Every sample is zero or a normal number: no NaN, infinity or denormal.
inline void expect_clean(const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(samples[i])) << i;
        ASSERT_TRUE(samples[i] == 0.0f || std::fabs(samples[i]) >= FLT_MIN) << i << " " << samples[i];
    }
}

// Feeds a sine of g Hz and amplitude `level` to input `port` for `seconds` and answers the peak of output 1
// over the last quarter, once the module has settled.
inline float sine_level(RecordModule& module, int port, int rate, double g, float level = 1.0f,
                        double seconds = 1.0)
{
    const double pi = 3.14159265358979323846;
    const int frames = static_cast<int>(seconds * rate);
    float peak = 0.0f;
    long n = 0;
    for (int done = 0; done < frames; done += module.block())
    {
        for (int i = 0; i < module.block(); ++i, ++n)
            module.in(port)[i] =
                level * static_cast<float>(std::sin(2.0 * pi * g * static_cast<double>(n) / rate));
        module.process(module.block());
        if (done >= frames * 3 / 4)
            for (int i = 0; i < module.block(); ++i)
                peak = std::max(peak, std::fabs(module.out(1)[i]));
    }
    return peak;
}

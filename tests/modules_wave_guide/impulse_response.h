// What the wave-guide suites measure on a module's first output: its answer to a unit impulse at frame 0,
// and sums of stretches of it (an echo's gain at 0 Hz).
#pragma once

#include "record_module_fixture.h"

#include <algorithm>
#include <vector>

inline std::vector<float> impulse_response(const RecordModule& module, int frames)
{
    module.fill(1, 0.0f);
    module.in(1)[0] = 1.0f;
    std::vector<float> heard = module.run(1, std::min(frames, module.block()));
    module.fill(1, 0.0f);
    if (frames > module.block())
    {
        const std::vector<float> rest = module.run(1, frames - module.block());
        heard.insert(heard.end(), rest.begin(), rest.end());
    }
    return heard;
}

inline float sum_of(const std::vector<float>& x, int from, int to)
{
    float sum = 0.0f;
    for (int i = from; i < to; ++i)
        sum += x[i];
    return sum;
}

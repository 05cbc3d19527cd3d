// The shapes the LFOs are defined by, written out from their formulas so that the tests compare the
// modules with the definitions rather than with the modules' own helpers.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "modular/records/report_writer.h"

// The sine polynomial with its 32-bit constants, about sin(2 pi d) for d in [0, 1).
inline float expected_sine(float d)
{
    return 121.88526f * d * d * d * d + (-85.31969f) * d * d * d +
           d * ((-48.754105f) * d * d * d * d + 6.094263f * (d + 1.0f));
}

// A sink that keeps the ids a record reports.
class ReportedIds : public QelGuiQueueWriter
{
public:
    void write(const t_message&) override {}
    int writeFromModule(t_module*, int parameterId) override
    {
        ids.push_back(parameterId);
        return 0;
    }
    std::vector<int> ids;
};

// A pulse train: 1 on every `spacing`-th sample from sample 0, else 0.
inline std::vector<float> pulses(int frames, int spacing)
{
    std::vector<float> train(static_cast<size_t>(frames), 0.0f);
    for (int j = 0; j < frames; j += spacing)
        train[static_cast<size_t>(j)] = 1.0f;
    return train;
}

inline bool all_finite(const std::vector<float>& samples)
{
    for (float x : samples)
        if (!std::isfinite(x))
            return false;
    return true;
}

inline std::string line_of(const std::string& text, const std::string& start)
{
    const size_t at = text.find("\n  " + start);
    const size_t from = text.rfind("  " + start, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (from == std::string::npos)
        return "";
    return text.substr(from, text.find('\n', from) - from);
}

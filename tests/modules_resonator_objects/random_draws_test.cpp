// The voices of a polyphonic mallet instrument are struck together: each record's noise and strike-point
// scatter must be its own, or every voice adds the same burst. A seeded record repeats its run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modules/resonator_objects/noise_blend_mallet.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "modules/resonator_objects/vn_resonator.h"
#include "record_module_fixture.h"

namespace
{
// A trigger (port 1) rising at sample 10; the mallet's pulse carries its noise.
std::vector<float> mallet_strike(RecordModule& m)
{
    m.fill(1, 0.0f);
    for (int i = 10; i < 1024; ++i)
        m.in(1)[i] = 1.0f;
    m.process(1024);
    return m.output(1, 1024);
}

// Damper up with a rising gate at sample 0 (the strike takes a new point), a unit force at 20. `gate` is the
// port whose rise strikes; the vn_ resonators also need their damper (1) up.
std::vector<float> resonator_strike(RecordModule& m, int gate)
{
    for (int i = 0; i < 1024; ++i)
    {
        m.in(1)[i] = 1.0f;
        m.in(2)[i] = i == 20 ? 1.0f : 0.0f;
        m.in(gate)[i] = 1.0f;
    }
    m.process(1024);
    std::vector<float> out = m.output(1, 1024);
    m.fill(2, 0.0f);
    for (int b = 0; b < 3; ++b)
    {
        m.process(1024);
        const std::vector<float> more = m.output(1, 1024);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

struct Case
{
    const char* name;
    ModuleCreator creator;
    const char* line;
    const char* settings;
    std::function<std::vector<float>(RecordModule&)> strike;
    std::function<void(t_module*, unsigned)> seed;
};
} // namespace

TEST(RandomDraws, RecordsStruckTogetherDrawApartAndASeededRunRepeats)
{
    const Case cases[] = {
        {"qel_mallet", create_qel_mallet, "44100 1024 m", "noise_amount 2\n}\n", mallet_strike,
         noise_blend_mallet_seed},
        {"qel_resonator", create_qel_resonator, "44100 1024 q", "exci_error_a 0.5\nexci_error_b 0.5\n}\n",
         [](RecordModule& m) { return resonator_strike(m, 1); }, qel_resonator_seed},
        {"vn_resonator", create_vn_resonator, "44100 1024 0 v", "exci_x 0.3\nexci_error 1\n}\n",
         [](RecordModule& m) { return resonator_strike(m, 6); }, vn_resonator_seed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordModule a(c.creator, c.line);
        RecordModule b(c.creator, c.line);
        a.load(c.settings);
        b.load(c.settings);
        const std::vector<float> first = c.strike(a);
        const std::vector<float> second = c.strike(b);
        EXPECT_TRUE(first != second);
        // Both sound: the difference is not one of them staying silent.
        float peak = 0.0f;
        for (float x : first)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 1e-6f);

        RecordModule c1(c.creator, c.line);
        RecordModule c2(c.creator, c.line);
        c1.load(c.settings);
        c2.load(c.settings);
        c.seed(c1.record(), 5);
        c.seed(c2.record(), 5);
        EXPECT_TRUE(c.strike(c1) == c.strike(c2));
    }
}

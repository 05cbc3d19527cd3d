/*
 * Checks two mallet modules against a second-order low-pass computed here in double precision,
 * then their manual trigger, switching off, patch text and registration. The module tests build a
 * RecordModule from a creator and a text line, load patch lines closed by a brace, fill input 1
 * and read output 1 after process. Settings go in before the block whose output is checked,
 * because the comparisons are tied to exact sample positions.
 */
#include "modules/resonator_objects/noise_blend_mallet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/registry/type_registry.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "modules/resonator_objects/resonator_objects_family.h"
#include "record_module_fixture.h"

namespace
{
// The pulse: one impulse of height h through the low-pass at f with gain (1 - cs) s / (10 w (1 + sn)).
std::vector<double> pulse(double h, double f, double rate, double scale, int n)
{
    const double w = std::min(f * 2 * 3.141592653589793 / rate, 2.9919932);
    const double cs = std::cos(w), sn = std::sin(w);
    // The response to one impulse sums to h * scale / (10 w), because b0 + b1 + b2 = 2k and 1 + a1
    // + a2 = 2 (1 - cs) / (1 + sn). For h 0.5, f 800, rate 44100 and scale 110.25, w is 0.114 and
    // the sum about 48.4.
    const double k = (1 - cs) * scale / (10 * w * (1 + sn));
    const double b0 = k / 2, b1 = k, b2 = k / 2, a1 = -2 * cs / (1 + sn), a2 = (1 - sn) / (1 + sn);
    std::vector<double> y;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i)
    {
        // The two delays hold the recursive part's past values, not past outputs, so s2 has to
        // take s1 before s1 is overwritten.
        const double s = (i == 0 ? h : 0) - a1 * s1 - a2 * s2;
        y.push_back(b0 * s + b1 * s1 + b2 * s2);
        s2 = s1;
        s1 = s;
    }
    return y;
}
} // namespace

TEST(NoiseBlendMallet, ATriggerGivesTheLowPassedImpulseOnce)
{
    // The qel mallet keeps scale 110.25 at both rates, while the vn mallet's scale follows the
    // rate: 0.0025 * 48000 = 120. The tolerance is a fraction of the expected peak.
    const struct
    {
        ModuleCreator creator;
        const char* line;
        double rate;
        double scale;
        double tolerance;
    } cases[] = {
        {create_qel_mallet, "44100 1024 m", 44100, 110.25, 2e-5},
        {create_qel_mallet, "48000 1024 m", 48000, 110.25, 2e-5},
        // vn_: e = atan(-4)/pi + 0.5 cubed leaves 0.05 % noise.
        {create_vn_mallet, "48000 1024 m", 48000, 0.0025 * 48000, 2e-3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        RecordModule m(c.creator, c.line);
        m.load("strenght 0.5\nstiffness 800\nnoise_amount -4\n}\n");
        m.fill(1, 0.0f);
        for (int i = 10; i < 1024; ++i)
            m.in(1)[i] = 1.0f;
        m.process(1024);
        // The input rises at sample 10, which leaves 1024 - 10 = 1014 samples of response.
        const std::vector<double> expected = pulse(0.5, 800, c.rate, c.scale, 1014);
        double peak = 0;
        for (double v : expected)
            peak = std::max(peak, std::fabs(v));
        for (int i = 0; i < 10; ++i)
            EXPECT_LT(std::fabs(m.out(1)[i]), 1e-20f);
        // The input stays high to the end of the block, so a second pulse fired by the level
        // instead of the edge would break the match.
        for (int i = 10; i < 1024; ++i)
            ASSERT_NEAR(m.out(1)[i], expected[i - 10], c.tolerance * peak + 1e-9) << i;
    }
}

TEST(NoiseBlendMallet, ManualTriggerAndSwitchingOff)
{
    RecordModule m(create_qel_mallet, "44100 1024 m");
    m.load("noise_amount -4\n}\n");
    m.fill(1, 1.0f);
    m.process(512);
    m.process(512);
    EXPECT_LT(std::fabs(m.out(1)[511]), 1e-6f);
    // Input 1 is still high and has no new edge to offer, so the sound checked below comes from
    // this message.
    m.setPosition(12, 1);
    m.process(64);
    EXPECT_GT(std::fabs(m.out(1)[3]), 1e-4f);
    // Off: the output is cleared once, over this block's own length only.
    m.setPosition(65535, 0);
    m.fill(1, 0.0f);
    // Taken after the switch-off message but before the block, so that samples 64 to 1023 can be
    // shown to stay untouched.
    std::vector<float> before(m.out(1), m.out(1) + 1024);
    m.setPosition(12, 1);
    m.process(64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(m.out(1)[i], 0.0f);
    for (int i = 64; i < 1024; ++i)
        EXPECT_EQ(m.out(1)[i], before[i]);
    t_message answer{};
    ASSERT_TRUE(m.get(65535, answer));
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(NoiseBlendMallet, PatchTextRoundTrips)
{
    RecordModule m(create_vn_mallet, "44100 1024 m");
    m.load("strenght 0.25\nnoise_type 2\nnoise_frequency 4000\nmodule_on_off 0\n}\n");
    const std::string text = m.saved();
    EXPECT_NE(text.find(" strenght                   0.25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("module_on_off"), std::string::npos);
    // The text has to survive being loaded and saved again character for character, including the
    // switched-off state.
    EXPECT_EQ(saved_after_round_trip(m, create_vn_mallet, "44100 1024 m"), text);
}

// The entries' texts, ports and arguments are in the registry's reviewed dump; here the two steps register
// alone, the mallets in their order, and each entry holds its own creator.
TEST(ResonatorObjectsRegistration, EntriesHoldTheirCreators)
{
    CTypeRepository registry;
    register_blend_mallet_types(&registry);
    register_resonator_object_types(&registry);
    const QELModuleTypeUse* qel = registry.findModuleType("qel_resonator");
    ASSERT_NE(qel, nullptr);
    EXPECT_EQ(qel->getCreator(), create_qel_resonator);
    const char* names[] = {"vn_mallet", "qel_mallet"};
    const ModuleCreator creators[] = {create_vn_mallet, create_qel_mallet};
    const QELCategoryUse* generators = registry.findCategory("Generators");
    ASSERT_NE(generators, nullptr);
    // Exactly two entries means the resonator, registered in the same repository, is not listed
    // under this category.
    ASSERT_EQ(generators->getModuleTypeCount(), 2);
    for (int k = 0; k < 2; ++k)
    {
        const QELModuleTypeUse* type = generators->getModuleType(k);
        EXPECT_STREQ(type->getName(), names[k]);
        EXPECT_EQ(type->getCreator(), creators[k]);
    }
    // The family's own lookup by name must agree with the creator that the registry entry holds.
    EXPECT_EQ(find_family_creator(resonator_objects_family, "qel_resonator"), create_qel_resonator);
}

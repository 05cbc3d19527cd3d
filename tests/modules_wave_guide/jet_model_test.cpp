// The jet-driven mouth against a plain reflecting pipe: silence without pressure, a bounded sound when
// blown, and the jet delay moving at most one sample per sample towards its target.
#include "modules/wave_guide/flute_control.h"
#include "modules/wave_guide/jet_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float rate = 44100.0f;

struct Fixture
{
    t_jet_tanh_table tanh_table;
    std::vector<t_jet_filter_coefficients> filter_table;
    t_jet_model m{};
    std::vector<float> pipe; // a closed-far-end delay standing in for the bore
    size_t pipe_at = 0;

    Fixture()
    {
        const t_flute_settings s = flute_flute_settings();
        jet_tanh_table_reserve(tanh_table);
        jet_tanh_table_fill(tanh_table, 4.0f / s.b_constant);
        make_jet_filter_table(filter_table, s.canal_height, s.b_constant, rate);
        t_flute_control e{};
        e.jet_width = s.jet_width;
        e.flue_labium_dist = s.flue_labium_dist;
        e.delta_d = s.delta_d;
        e.S_pipe = 0.00021f;
        e.pressure_scale = 0.0f;
        e.output_gain = 0.01f;
        flute_control_compute(e, s, rate);
        jet_model_setup(m, s, e, rate, tanh_table, filter_table.data());
        m.rho_m = 0.98f;
        pipe.assign(2 * 66, 0.0f);
    }

    float sample(float pressure, bool gate, bool may_lengthen)
    {
        float sent = 0.0f;
        const float out = jet_model_sample(m, pressure, -pipe[pipe_at], gate, may_lengthen, sent);
        pipe[pipe_at] = sent;
        pipe_at = (pipe_at + 1) % pipe.size();
        return out;
    }
};

TEST(JetModel, SilentWithoutPressure)
{
    Fixture f;
    f.m.pressure_scale = 0.0f;
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(f.sample(1.0f, true, true), 0.0f) << i;
    EXPECT_EQ(f.m.v, 0.0f);
    EXPECT_EQ(f.m.v_s, 0.0f);
}

TEST(JetModel, BlownMouthSoundsAndStaysFinite)
{
    Fixture f;
    f.m.pressure_scale = 20.999968f;
    double energy = 0.0;
    for (int i = 0; i < 44100; ++i)
    {
        if (i % 64 == 0)
            jet_model_block_start(f.m, float(6.2831855 * 0.1 / (0.001 * rate)), 0.12f * 0.036f);
        const float out = f.sample(1.0f, i % 64 == 0, i % 200 == 0);
        ASSERT_TRUE(std::isfinite(out)) << i;
        ASSERT_TRUE(out == 0.0f || std::fabs(out) > 1e-30f) << "denormal at " << i;
        energy += double(out) * out;
    }
    EXPECT_GT(energy, 0.0);
    // Steady flue velocity of the unsteady Bernoulli law: 0.6*v^2 = P.
    EXPECT_NEAR(f.m.v_s, std::sqrt(20.999968 / 0.6), 0.05);
}

TEST(JetModel, JetDelayShortensEverySampleButLengthensOnlyWhenAllowed)
{
    Fixture f;
    f.m.pressure_scale = 20.999968f;
    f.m.v_s = 30.0f; // target floor(D_num/30), far below L0
    const int target = int(std::floor(f.m.D_num / 30.0f));
    int previous = f.m.n;
    for (int i = 0; i < 50; ++i)
    {
        f.sample(1.0f, true, false);
        EXPECT_EQ(f.m.n, previous - 1) << i;
        previous = f.m.n;
    }
    ASSERT_GT(previous, target);
    // A much slower jet asks for a longer delay: one step per allowed sample only.
    const int before = f.m.n;
    f.m.v_s = 0.0f;
    f.m.pressure_scale = 0.0f;
    for (int i = 0; i < 10; ++i)
        f.sample(0.0f, true, false);
    EXPECT_EQ(f.m.n, before);
    f.sample(0.0f, true, true);
    EXPECT_EQ(f.m.n, before + 1);
}
} // namespace

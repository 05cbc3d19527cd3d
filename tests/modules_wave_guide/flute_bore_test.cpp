// The flute's bore stepped from flat arrays gives, sample for sample, what its tube network gives when the
// network's junctions and end are stepped, through fingering changes and their cross-fades, at the rates
// where it is used; where a section is shorter than a sample it declines and leaves the network in charge.
#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/jet_pipe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
// -1..1 from a plain linear congruential generator, the same sequence for both sides.
float flute_bore_test_noise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
}
} // namespace

TEST(FluteBore, StepsAsTheNetworkDoesThroughFingeringChanges)
{
    for (const char* line :
         {"22050 256 bore", "44100 256 bore", "48000 256 bore", "96000 256 bore", "192000 256 bore"})
    {
        RecordModule module(create_flute_resonator, line, 256);
        ASSERT_TRUE(module.made()) << line;
        t_flute_state* flute = reinterpret_cast<t_flute_state*>(module.record());
        EXPECT_TRUE(flute->bore.usable) << line;
        t_resonator& network = flute->pipe->network;
        t_flute_bore bore{};
        ASSERT_TRUE(flute_bore_init(bore, network)) << line;
        t_cell_float* mouth_write = network.elements[0].list->left_write;
        t_cell_float* mouth_read = network.elements[0].list->left_read;
        // Closes everything, opens all, cross-forks, and changes twice more before a cross-fade of 512
        // samples has ended.
        const struct
        {
            int at;
            int note;
        } changes[] = {{0, 60}, {900, 72}, {1300, 90}, {2400, 87}, {2600, 61}, {4000, 91}, {5500, 84}};
        uint32_t random = 7;
        float peak = 0.0f;
        for (int t = 0; t < 8000; ++t)
        {
            for (const auto& change : changes)
                if (change.at == t)
                    resonator_select_configuration(&network, change.note);
            if (network.switching != 0)
            {
                resonator_crossfade_tick(&network);
                if (network.step_countdown == 1)
                    flute_bore_take_shares(bore, network);
            }
            const float arriving = mouth_read->value;
            ASSERT_EQ(flute_bore_mouth(bore), arriving) << line << " sample " << t;
            peak = std::max(peak, std::fabs(arriving));
            const float sent = t < 4500 ? flute_bore_test_noise(random) : 0.0f;
            mouth_write->value = sent;
            resonator_step_nodes(&network);
            network.endings[0].step(&network.endings[0]);
            mouth_write = mouth_write->previous;
            mouth_read = mouth_read->previous;
            flute_bore_step(bore, sent);
        }
        EXPECT_GT(peak, 0.1f) << line;
    }
}

TEST(FluteBore, DeclinesSectionsShorterThanASample)
{
    // The shortest sections (2 cm) are under a sample long below about 17.2 kHz.
    for (const char* line : {"8000 256 low", "16000 256 low"})
    {
        RecordModule module(create_flute_resonator, line, 256);
        ASSERT_TRUE(module.made()) << line;
        const t_flute_state* flute = reinterpret_cast<const t_flute_state*>(module.record());
        EXPECT_FALSE(flute->bore.usable) << line;
        t_flute_bore bore{};
        EXPECT_FALSE(flute_bore_init(bore, flute->pipe->network)) << line;
        // Played through the network, it still sounds.
        module.fill(1, 1.0f);
        module.fill(2, 1.0f);
        module.fill(3, 0.0f);
        double energy = 0.0;
        for (float y : module.run(1, 8192))
        {
            ASSERT_TRUE(std::isfinite(y)) << line;
            energy += double(y) * y;
        }
        EXPECT_GT(energy, 0.0) << line;
    }
}

// The product's voices render what they rendered before their cost was cut, to float tolerance: a fixed
// phrase (mod wheel up for the vibrato, a chord, a release under the filter envelope, a softer note) played
// through a frozen copy of the product graph and parameters, compared with the render recorded from the
// earlier code (tests/scripting/fixtures/voice_render.txt: every 40th sample of each side).
// TW3_RECORD_VOICE_RENDER=<file> writes the render there instead of comparing.

#include "scripting/dsp/product_synth.h"

#include "lua_state_fixture.h"
#include "modular/midi/midi_event.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <vector>

namespace
{
constexpr int block = 256;
constexpr int blocks = 276; // 1.6 s
constexpr int stride = 40;

struct Timed
{
    int block;
    uint8_t status, data1, data2;
};

const Timed phrase[] = {
    {0, 0xB0, 1, 100},  {0, 0x90, 48, 100}, {0, 0x90, 55, 100}, {0, 0x90, 60, 100},
    {0, 0x90, 64, 100}, {103, 0x80, 55, 0}, {103, 0x80, 64, 0}, {155, 0x90, 67, 60},
    {207, 0x80, 48, 0}, {207, 0x80, 60, 0}, {207, 0x80, 67, 0},
};

std::vector<float> product_voice_render_render()
{
    install_built_in_types();
    TempFolder folder;
    ScopedEnvironment programFiles{"PROGRAMFILES", folder.path().c_str()};
    ScopedEnvironment buildDirectory{"QEL_LOAD_FROM_BUILD_DIRECTORY", nullptr};
    const std::string product = install_product_scripts(folder.path());
    std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/multi_parameter_converter.lua",
                               product + "/multi_parameter_converter.lua");
    std::filesystem::copy_file(std::string(TW3_TEST_FIXTURES) + "/voice_render_graph.lua",
                               product + "/tarnwell_tw3_graph.lua");
    std::filesystem::copy_file(std::string(TW3_TEST_FIXTURES) + "/voice_render_params.lua",
                               product + "/tarnwell_tw3_params.lua");
    QelDSPInterface* dsp = createProductSynth();
    std::vector<float> heard;
    if (dsp == nullptr || !dsp->initialize(44100.0f))
        return heard;
    std::vector<float> left(block), right(block);
    float* outputs[] = {left.data(), right.data()};
    for (int b = 0; b < blocks; ++b)
    {
        MidiEventBuffer midi;
        for (const Timed& event : phrase)
            if (event.block == b)
                midi.insert(0, event.status, event.data1, event.data2, 0, 0);
        dsp->process(&midi, nullptr, nullptr, outputs, block, 0, 2, nullptr);
        for (int k = 0; k < block; ++k)
            if ((b * block + k) % stride == 0)
            {
                heard.push_back(left[static_cast<size_t>(k)]);
                heard.push_back(right[static_cast<size_t>(k)]);
            }
    }
    destroyProductSynth(dsp);
    return heard;
}
} // namespace

TEST(ProductVoiceRender, MatchesTheRenderOfTheEarlierCodeToFloatTolerance)
{
    const std::vector<float> heard = product_voice_render_render();
    ASSERT_EQ(heard.size(), static_cast<size_t>(2 * ((blocks * block + stride - 1) / stride)));
    if (const char* path = std::getenv("TW3_RECORD_VOICE_RENDER"))
    {
        std::ofstream out(path);
        out.imbue(std::locale::classic());
        out.precision(9);
        for (float sample : heard)
            out << sample << '\n';
        ASSERT_TRUE(out.good());
        return;
    }
    std::ifstream in(std::string(TW3_TEST_FIXTURES) + "/voice_render.txt");
    in.imbue(std::locale::classic());
    std::vector<float> recorded;
    for (float value = 0.0f; in >> value;)
        recorded.push_back(value);
    ASSERT_EQ(recorded.size(), heard.size());
    float loudest = 0.0f;
    for (size_t k = 0; k < heard.size(); ++k)
    {
        loudest = std::fmax(loudest, std::fabs(recorded[k]));
        ASSERT_NEAR(heard[k], recorded[k], 2e-5f) << "value " << k;
    }
    // The phrase is heard: the comparison is not one of two silences.
    EXPECT_GT(loudest, 0.05f);
}

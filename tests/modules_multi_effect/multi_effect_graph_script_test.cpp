// The slot created by name from a graph script, between the script's audio input and output, and played:
// what it renders there equals what a slot made directly renders with the same settings.
#include "modules/multi_effect/multi_effect.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decimal_text.h"
#include "modular/midi/midi_event.h"
#include "modular/records/class_module_bridge.h"
#include "modules/catalogue/built_in_types.h"
#include "record_module_fixture.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
constexpr int rate = 44100;
constexpr int block = 256;
constexpr int blocks = 12;

// Test signal for one side (0 or 1) at absolute position k: a sine, at twice the frequency on side
// 1, plus a little noise. It depends on its arguments alone, so both renderings and the final
// comparison can recompute it. The unsigned arithmetic wraps by definition, and the masked noise
// divided by 32768 stays in [0, 1), which keeps the sum within about 0.55. At k = 0 on side 0 it
// is 0 + 0.1 * (0 - 0.5) = -0.05.
float sample(int side, int k)
{
    const float tone = std::sin(0.031f * static_cast<float>(k) * (side + 1));
    const unsigned noise =
        (static_cast<unsigned>(k) * 1103515245u + 12345u + static_cast<unsigned>(side)) >> 16;
    return 0.5f * tone + 0.1f * (static_cast<float>(noise & 0x7fff) / 32768.0f - 0.5f);
}

// One parameter under both its handles: the script sets it by `name`, run_direct by `id`. The two
// must mean the same parameter, or the renderings part.
struct t_setting
{
    const char* name;
    int id;
    float value;
};

struct t_case
{
    const char* what;
    std::vector<t_setting> settings;
    int selected;
    bool passes; // the output is the input, sample for sample
};

// A graph of audio input -> `multi_effect` -> audio output, with the settings given by parameter name.
class ScriptedSlot
{
public:
    // Compiles the chunk and runs it, which leaves the graph function on top of the Lua stack for
    // the builder request; initialize comes after that request. If either Lua step fails, dsp_ is
    // never given the state. Inside the function pcall catches errors, so a broken graph can still
    // count as built and has to be found through failure(). On success pcall returns nothing after
    // `true`, and `failure` stays nil.
    explicit ScriptedSlot(const std::vector<t_setting>& settings) : L_(luaL_newstate())
    {
        luaL_openlibs(L_);
        // An error while building is kept in `failure` for the test to show.
        std::string chunk = "return function(g) failure = select(2, pcall(function()\n"
                            "  g.add('in', 'stereo_audio_in')\n"
                            "  g.add('fx', 'multi_effect')\n"
                            "  g.add('out', 'stereo_audio_out')\n"
                            "  for side = 1, 2 do\n"
                            "    g.connect('in', side, 'fx', side)\n"
                            "    g.connect('fx', side, 'out', side)\n"
                            "  end\n";
        for (const t_setting& s : settings)
            chunk +=
                "  g.setInternalValue('fx', '" + std::string(s.name) + "', " + decimal_text(s.value) + ")\n";
        chunk += "end)) end\n";
        loaded_ =
            luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=graph") == 0 && lua_pcall(L_, 0, 1, 0) == 0;
        if (!loaded_)
            return;
        dsp_.request(dspRequestGraphBuilder, L_);
        built_ = dsp_.initialize(static_cast<float>(rate));
    }
    // dsp_ was handed L_, and members are destroyed only after this body, so it is shut down
    // explicitly before the Lua state closes.
    ~ScriptedSlot()
    {
        dsp_.shutdown();
        lua_close(L_);
    }

    bool built() const { return loaded_ && built_; }
    std::string failure() const
    {
        // Empty when the global is nil, which means the build raised no error. The text is copied
        // before the pop, since Lua may collect the string once it is off the stack.
        lua_getglobal(L_, "failure");
        const std::string text = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
        lua_pop(L_, 1);
        return text;
    }
    t_module* slot() const { return dsp_.getSynth()->findModuleByInstanceName("fx"); }

    // Left then right of every block over the test signal.
    std::vector<float> run()
    {
        std::vector<float> heard;
        std::vector<float> in[2] = {std::vector<float>(block), std::vector<float>(block)};
        std::vector<float> out[2] = {std::vector<float>(block), std::vector<float>(block)};
        const float* inputs[2] = {in[0].data(), in[1].data()};
        float* outputs[2] = {out[0].data(), out[1].data()};
        MidiEventBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Positions go on from block to block, so the signal is continuous over the 12 * 256 =
            // 3072 samples of each side.
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < block; ++k)
                    in[side][k] = sample(side, b * block + k);
            dsp_.process(&midi, nullptr, inputs, outputs, block, 2, 2, nullptr);
            for (int side = 0; side < 2; ++side)
                heard.insert(heard.end(), out[side].begin(), out[side].end());
        }
        return heard;
    }

private:
    lua_State* L_;
    LuaSynthInterface dsp_;
    bool loaded_ = false;
    bool built_ = false;
};

// The same slot made directly from its creator and set through its parameter ids.
std::vector<float> run_direct(const std::vector<t_setting>& settings)
{
    // An unknown type or a slot that was not made gives an empty vector, which the caller's size
    // check turns into a failure.
    const t_class_module_type* row = find_class_module_type("multi_effect");
    if (row == nullptr || row->creator == nullptr)
        return {};
    RecordModule slot(row->creator, std::to_string(rate) + " 1024 fx", block);
    if (!slot.made())
        return {};
    for (const t_setting& s : settings)
        slot.setValue(s.id, s.value);
    std::vector<float> heard;
    for (int b = 0; b < blocks; ++b)
    {
        // Ports count from 1 and sample() counts sides from 0. The output is appended left block
        // then right block, the same layout as ScriptedSlot::run().
        for (int side = 1; side <= 2; ++side)
            for (int k = 0; k < block; ++k)
                slot.in(side)[k] = sample(side - 1, b * block + k);
        slot.process(block);
        for (int side = 1; side <= 2; ++side)
            heard.insert(heard.end(), slot.out(side), slot.out(side) + block);
    }
    return heard;
}

TEST(MultiEffectFromScripts, AGraphScriptCreatesTheSlotByNameAndPlaysThroughIt)
{
    install_built_in_types();
    // `selected` is the effect number expected after the run. The last case shows that switching
    // off keeps the choice: the input passes unchanged, yet 13 stays selected.
    const t_case cases[] = {
        {"defaults", {}, 0, false},
        {"off", {{"OnOff", 65535, 0.0f}}, 0, true},
        {"distortion", {{"Effect", 1, 12.0f}}, 12, false},
        {"auto wah 2, knobs moved",
         {{"Effect", 1, 15.0f}, {"Param1", 3, 0.5f}, {"Param3", 5, -1.0f}},
         15,
         false},
        {"hall reverb", {{"Effect", 1, 23.0f}, {"Param2", 4, 0.25f}}, 23, false},
        {"tremolo, off again", {{"Effect", 1, 13.0f}, {"OnOff", 65535, 0.0f}}, 13, true},
    };
    for (const t_case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptedSlot scripted(c.settings);
        ASSERT_TRUE(scripted.built());
        ASSERT_EQ(scripted.failure(), "");
        t_module* record = scripted.slot();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::string(record->type_name), "multi_effect");
        EXPECT_EQ(record->input_count, 2);
        EXPECT_EQ(record->output_count, 2);

        const std::vector<float> heard = scripted.run();
        const auto* object = class_module_object<MultiEffectModuleBase>(record);
        ASSERT_NE(object, nullptr);
        ASSERT_NE(object->imp(), nullptr);
        EXPECT_EQ(object->imp()->selected(), c.selected);

        const std::vector<float> direct = run_direct(c.settings);
        ASSERT_EQ(heard.size(), direct.size());
        // Sums how far the output is from the input. Equal renderings alone would also come from
        // two slots that do nothing, so cases that should alter the sound need a mean difference
        // above 0.001.
        double difference = 0.0;
        for (int b = 0; b < blocks; ++b)
            for (int side = 0; side < 2; ++side)
                for (int k = 0; k < block; ++k)
                {
                    // Index into the left-then-right layout: block 1, side 1, k = 5 is (2 + 1) *
                    // 256 + 5 = 773.
                    const size_t at = static_cast<size_t>((2 * b + side) * block + k);
                    // Needed beside the equality check, because two equal infinities would pass
                    // that one.
                    ASSERT_TRUE(std::isfinite(heard[at])) << at;
                    ASSERT_EQ(heard[at], direct[at]) << at;
                    const float in = sample(side, b * block + k);
                    if (c.passes)
                    {
                        ASSERT_EQ(heard[at], in) << at;
                    }
                    difference += std::fabs(static_cast<double>(heard[at]) - in);
                }
        if (!c.passes)
        {
            EXPECT_GT(difference / static_cast<double>(heard.size()), 1e-3);
        }
    }
}
} // namespace

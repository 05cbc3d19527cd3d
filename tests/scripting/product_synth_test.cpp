#include "scripting/dsp/product_synth.h"

#include "lua_state_fixture.h"
#include "modular/midi/midi_event.h"
#include "modular/records/message.h"
#include "modules/catalogue/built_in_types.h"
#include "params/parameter.h"
#include "render_difference.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"
#include "scripting/dsp/old_school_synth_wrapper.h"
#include "tests/support/product_parameter_scripts.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
enum ProductParameter
{
    volume,
    octave,
    velocityCurve,
    holdPedal,
    voiceMode
};

// The product's scripts installed in a temporary program-files folder; a test may replace any of them.
class ProductSynthTest : public ::testing::Test
{
protected:
    // A host parameter, the module parameter it reaches, and a value to send it.
    struct Case
    {
        const char* parameter;
        const char* module;
        const char* moduleParameter;
        float value;
    };

    ProductSynthTest()
    {
        install_built_in_types();
        product_ = install_product_scripts(folder_.path());
        for (const char* script :
             {"multi_parameter_converter.lua", "tarnwell_tw3_params.lua", "tarnwell_tw3_graph.lua"})
            std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/" + script,
                                       product_ + "/" + script);
    }
    ~ProductSynthTest() override
    {
        destroyProductSynth(dsp);
        if (controller)
            lua_close(controller);
    }

    void replaceScript(const char* name, const std::string& text)
    {
        std::filesystem::remove(product_ + "/" + name);
        write_file(product_ + "/" + name, text);
    }

    int moduleId(const char* name) { return dsp->request(dspRequestModuleId, const_cast<char*>(name)); }

    int parameterId(int module, const char* name)
    {
        QelParameterIdRequest lookup{module, name};
        return dsp->request(dspRequestParameterId, &lookup);
    }

    // The module parameter as the synth holds it: its MIDI position, or with `direct` its own value.
    float moduleValue(const char* module, int parameter, bool direct = false)
    {
        t_message message{};
        message.kind = direct ? message_direct_value : message_float;
        message.module_id = moduleId(module);
        message.parameter_id = parameter;
        EXPECT_EQ(dsp->request(dspRequestReadParameter, &message), 0) << module << " " << parameter;
        return message.value.real;
    }

    // Loudest sample of the left channel over `blocks` blocks of 256 frames, the first with `midi`.
    float peak(const MidiEventBuffer& midi, int blocks)
    {
        float loudest = 0.0f;
        for (int k = 0; k < blocks; ++k)
        {
            std::vector<float> left(256), right(256);
            float* outputs[] = {left.data(), right.data()};
            const MidiEventBuffer none;
            dsp->process(k == 0 ? &midi : &none, nullptr, nullptr, outputs, 256, 0, 2, nullptr);
            for (float sample : left)
            {
                EXPECT_TRUE(std::isfinite(sample));
                loudest = std::max(loudest, std::fabs(sample));
            }
        }
        return loudest;
    }

    static MidiEventBuffer noteOn(int key)
    {
        MidiEventBuffer midi;
        midi.insert(0, 0x90, static_cast<uint8_t>(key), 127, 0, 0);
        return midi;
    }

    // A second state standing for the synth controller's, with the adapter published in it.
    lua_State* publishedController()
    {
        controller = luaL_newstate();
        luaL_openlibs(controller);
        EXPECT_EQ(dsp->request(dspRequestAttachLuaState, controller), 0);
        return controller;
    }

    void runInController(const std::string& chunk)
    {
        ASSERT_EQ(luaL_dostring(controller, chunk.c_str()), 0) << lua_tostring(controller, -1);
    }

    // Four rebuilds a round, a host switching the instance on at other rates and back.
    void changeRates(int rounds)
    {
        for (int k = 0; k < rounds; ++k)
        {
            dsp->initialize(48000.0f);
            dsp->reset(96000.0f);
            dsp->initialize(44100.0f);
            dsp->reset(44100.0f);
        }
    }

    // The host's values: every parameter's default.
    std::vector<float> defaults()
    {
        std::vector<float> values;
        for (int k = 0; k < product.count(); ++k)
            values.push_back(static_cast<float>(product[k].defaultValue));
        return values;
    }

    // The controller's part in a host's switch-on: the host's values once more, then the reset.
    void switchOn(float rate, const std::vector<float>& host)
    {
        for (size_t k = 0; k < host.size(); ++k)
            dsp->setParameter(static_cast<uint32_t>(k), host[k]);
        dsp->reset(rate);
        dsp->request(dspRequestFinishBackgroundWork, nullptr);
    }

    // The product's graph, its creation counted in the DSP's state as `creations`.
    void countCreations()
    {
        std::filesystem::copy_file(product_ + "/tarnwell_tw3_graph.lua", product_ + "/counted_graph.lua");
        replaceScript("tarnwell_tw3_graph.lua", R"lua(
          local graph = require 'counted_graph'
          return { createLuaSynth = function(g)
            creations = (creations or 0) + 1
            graph.createLuaSynth(g)
          end })lua");
    }

    int creations()
    {
        lua_State* L = dynamic_cast<OldSchoolSynthWrapper*>(dsp)->getConverterState();
        lua_getglobal(L, "creations");
        const int count = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return count;
    }

    static std::string bits(float value)
    {
        uint32_t word = 0;
        std::memcpy(&word, &value, sizeof word);
        return std::to_string(word);
    }

    static std::string escaped(const std::string& text)
    {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    }

    // Every parameter of every module the graph processes, voices included: "module parameter value-bits",
    // the value it heads for and the value it has now.
    std::vector<std::string> heldValues()
    {
        std::vector<std::string> held;
        auto* inner =
            dynamic_cast<LuaSynthInterface*>(dynamic_cast<OldSchoolSynthWrapper*>(dsp)->getInnerDSP());
        for (const t_module* record : inner->getSynth()->processList())
            for (const t_parameter_entry* entry = record->parameters ? record->parameters->head : nullptr;
                 entry; entry = entry->next)
                held.push_back(std::string(record->name ? record->name : "") + " " +
                               entry->parameter->getName() + " " + bits(entry->parameter->getTargetValue()) +
                               " " + bits(entry->parameter->getValue()));
        t_message master{};
        master.kind = message_direct_value;
        master.module_id = moduleId("master");
        master.parameter_id = 1;
        dsp->request(dspRequestReadParameter, &master);
        held.push_back("master 1 " + bits(master.value.real));
        return held;
    }

    static MidiEventBuffer chord()
    {
        MidiEventBuffer midi;
        for (uint8_t key : {60, 64, 67})
            midi.insert(1, 0x90, key, 100, 0, 0);
        return midi;
    }

    // Both channels of `blocks` blocks of 256 frames, the first with `midi`.
    std::vector<std::vector<float>> render(const MidiEventBuffer& midi, int blocks)
    {
        std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(blocks) * 256));
        const MidiEventBuffer none;
        for (int k = 0; k < blocks; ++k)
        {
            float* outputs[] = {channels[0].data() + k * 256, channels[1].data() + k * 256};
            dsp->process(k == 0 ? &midi : &none, nullptr, nullptr, outputs, 256, 0, 2, nullptr);
        }
        return channels;
    }

    // The first few entries where two lists of held values differ, for a failure's message; empty when none.
    static std::string differences(const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        if (a.size() != b.size())
            return "counts differ";
        std::string found;
        for (size_t k = 0, shown = 0; k < a.size() && shown < 5; ++k)
            if (a[k] != b[k])
            {
                found += "[" + a[k] + "] where [" + b[k] + "]; ";
                ++shown;
            }
        return found;
    }

    ProductParameterScripts product;
    TempFolder folder_;
    ScopedEnvironment programFiles_{"PROGRAMFILES", folder_.path().c_str()};
    ScopedEnvironment buildDirectory_{"QEL_LOAD_FROM_BUILD_DIRECTORY", nullptr};
    std::string product_;
    QelDSPInterface* dsp = nullptr;
    lua_State* controller = nullptr;
};

TEST_F(ProductSynthTest, BuildsFromTheInstalledScriptsAndPlays)
{
    dsp = createProductSynth();
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(dsp);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getName(), "Tarnwell TW-3");
    EXPECT_EQ(getLuaStateOwner(adapter->getConverterState()), adapter->getInnerDSP());
    EXPECT_EQ(dsp->getParameterCount(), static_cast<size_t>(product.count()));
    EXPECT_EQ(dsp->getExportedParameterCount(), static_cast<size_t>(product.count()));
    EXPECT_TRUE(dsp->initialize(44100.0f));
    EXPECT_EQ(moduleId("keys"), 600);

    EXPECT_EQ(peak(MidiEventBuffer(), 2), 0.0f);
    const float loud = peak(noteOn(69), 8);
    EXPECT_GT(loud, 0.05f);
    EXPECT_LT(loud, 1.0f);
}

// The vibrato and the filter envelope of every voice take their depth and rate from the host.
TEST_F(ProductSynthTest, VibratoAndFilterEnvelopeParametersReachTheirModules)
{
    dsp = createProductSynth();
    ASSERT_TRUE(dsp->initialize(44100.0f));
    const Case cases[] = {
        {"Vibrato Depth", "vib", "modwheel_depth", 0.125f},
        {"Vibrato Rate", "vib", "rate", 6.5f},
        {"Filter Env Amount", "filter", "env_cutoff", 3.0f},
        {"Filter Env Decay", "fenv", "decay", 1.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.parameter);
        const int index = product.indexOf(c.parameter);
        ASSERT_GE(index, 0);
        const int id = parameterId(moduleId(c.module), c.moduleParameter);
        ASSERT_GE(id, 0);
        EXPECT_NEAR(moduleValue(c.module, id, true), product[index].defaultValue, 1e-4);
        dsp->setParameter(static_cast<size_t>(index), c.value);
        EXPECT_NEAR(moduleValue(c.module, id, true), c.value, 1e-4f);
    }
}

// The mod wheel brings in the vibrato: a held note sounds the same without it on every build, and
// differently with it.
TEST_F(ProductSynthTest, TheModWheelAddsVibrato)
{
    std::vector<float> takes[3];
    for (int take = 0; take < 3; ++take)
    {
        dsp = createProductSynth();
        ASSERT_TRUE(dsp->initialize(44100.0f));
        MidiEventBuffer start = noteOn(57);
        if (take == 2)
            start.insert(0, 0xB0, 1, 127, 0, 0);
        const MidiEventBuffer none;
        for (int k = 0; k < 60; ++k)
        {
            std::vector<float> left(256), right(256);
            float* outputs[] = {left.data(), right.data()};
            dsp->process(k == 0 ? &start : &none, nullptr, nullptr, outputs, 256, 0, 2, nullptr);
            if (k >= 40)
                takes[take].insert(takes[take].end(), left.begin(), left.end());
        }
        destroyProductSynth(dsp);
        dsp = nullptr;
    }
    EXPECT_EQ(takes[0], takes[1]);
    EXPECT_NE(takes[0], takes[2]);
}

TEST_F(ProductSynthTest, HostParametersLandOnModuleParameters)
{
    dsp = createProductSynth();
    const int octaveId = parameterId(moduleId("keys"), "octave_detune");
    ASSERT_GT(octaveId, 0);
    // The master is sent the MIDI position of the volume within its range.
    const auto position = [&](double value)
    {
        return static_cast<float>((value - product[volume].min) /
                                  (product[volume].max - product[volume].min) * 127);
    };
    EXPECT_NEAR(moduleValue("master", 1), position(product[volume].defaultValue), 1e-3f);
    EXPECT_NEAR(dsp->getParameter(volume), product[volume].defaultValue, 1e-6f);

    const float lowest = static_cast<float>(product[octave].min);
    const int voiceModeId = parameterId(moduleId("keys"), "voice_mode");
    const int holdPedalId = parameterId(moduleId("keys"), "do_hold_pedal");
    const float highestNote = product.valueOf(voiceMode, "Highest");
    const float holdOff = product.valueOf(holdPedal, "Off");
    struct Case
    {
        ProductParameter parameter;
        float value;
        const char* module;
        int moduleParameter;
        bool direct;
        float expected; // what the module holds
        float seen;     // what the host parameter reads back
    };
    const Case cases[] = {
        {volume, 0.5f, "master", 1, false, position(0.5f), 0.5f},
        {volume, 4.0f, "master", 1, false, 127.0f, static_cast<float>(product[volume].max)},
        {volume, -1.0f, "master", 1, false, 0.0f, static_cast<float>(product[volume].min)},
        {octave, 2.0f, "keys", octaveId, true, 2.0f, 2.0f},
        {octave, lowest - 6.0f, "keys", octaveId, true, lowest, lowest},
        // Octaves are whole.
        {octave, 1.4f, "keys", octaveId, true, 1.0f, 1.0f},
        // A choice's labels stand for the module's choices in order, the first for its 0.
        {voiceMode, highestNote, "keys", voiceModeId, true, 0.0f, highestNote},
        {voiceMode, highestNote + 1.0f, "keys", voiceModeId, true, 1.0f, highestNote + 1.0f},
        // Between two choices the one whose label the host shows.
        {voiceMode, highestNote + 1.6f, "keys", voiceModeId, true, 1.0f, highestNote + 1.0f},
        {holdPedal, holdOff, "keys", holdPedalId, true, 0.0f, holdOff},
        {holdPedal, holdOff + 1.0f, "keys", holdPedalId, true, 1.0f, holdOff + 1.0f},
    };
    for (const Case& c : cases)
    {
        dsp->setParameter(c.parameter, c.value);
        EXPECT_NEAR(moduleValue(c.module, c.moduleParameter, c.direct), c.expected, 1e-4f)
            << c.parameter << " " << c.value;
        EXPECT_NEAR(dsp->getParameter(c.parameter), c.seen, 1e-5f) << c.parameter << " " << c.value;
    }

    dsp->setParameter(volume, 0.0f);
    peak(MidiEventBuffer(), 1); // a new level glides in over one block
    EXPECT_EQ(peak(noteOn(60), 8), 0.0f);
    dsp->setParameter(volume, std::nanf(""));
    EXPECT_EQ(moduleValue("master", 1), 0.0f);
    EXPECT_EQ(dsp->getParameter(99), 0.0f);
}

// The effect after the voices: "Type" picks the slot's effect by its label, "Mix" is the crossfade's share
// m of the effect (dry 1 - m, wet m).
TEST_F(ProductSynthTest, TheEffectTypeAndMixLandOnTheSlotAndItsCrossfade)
{
    dsp = createProductSynth();
    const int type = product.indexOf("Type"), mix = product.indexOf("Mix");
    ASSERT_GE(type, 0);
    ASSERT_GE(mix, 0);
    const int effectId = parameterId(moduleId("fx"), "Effect");
    const int shareId = parameterId(moduleId("xfade"), "SideChainGain");
    ASSERT_EQ(effectId, 1);
    ASSERT_EQ(shareId, 2);
    // Out of the box: the first effect, mixed out.
    EXPECT_EQ(moduleValue("fx", effectId, true), 0.0f);
    EXPECT_EQ(moduleValue("xfade", shareId, true), 0.0f);
    EXPECT_EQ(moduleValue("xfade", 1, true), 1.0f);

    const struct
    {
        const char* label;
        float effect;
    } choices[] = {
        {"Chorus M", 0.0f}, {"PingPong", 5.0f}, {"Distort", 12.0f}, {"3Band EQ", 18.0f}, {"Big Hall", 24.0f}};
    for (const auto& c : choices)
    {
        const float value = product.valueOf(type, c.label);
        dsp->setParameter(type, value);
        EXPECT_EQ(moduleValue("fx", effectId, true), c.effect) << c.label;
        EXPECT_EQ(dsp->getParameter(type), value) << c.label;
    }

    const struct
    {
        float value;
        float share;
    } mixes[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {0.3f, 0.3f}, {3.0f, 1.0f}, {-1.0f, 0.0f}};
    for (const auto& c : mixes)
    {
        dsp->setParameter(mix, c.value);
        EXPECT_EQ(moduleValue("xfade", shareId, true), c.share) << c.value;
        EXPECT_EQ(dsp->getParameter(mix), c.share) << c.value;
        // The dry side's gain stays whole.
        EXPECT_EQ(moduleValue("xfade", 1, true), 1.0f) << c.value;
    }
}

// Host parameter changes run on the audio thread with the DSP state's collector stopped.
TEST_F(ProductSynthTest, ParameterChangesLeaveNoGarbageInTheDSPState)
{
    dsp = createProductSynth();
    lua_State* L = dynamic_cast<OldSchoolSynthWrapper*>(dsp)->getConverterState();
    dsp->setParameter(volume, 0.1f);
    dsp->getParameter(octave);
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    for (int i = 0; i < 5000; ++i)
    {
        dsp->setParameter(i % product.count(), 0.001f * i);
        dsp->getParameter(i % product.count());
    }
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), before);
}

// Every change of sample rate rebuilds the graph in the same Lua state: what the old graph left there must
// become collectable, or each rate change grows the state for good.
TEST_F(ProductSynthTest, RebuildsLeaveNoGarbageInTheDSPState)
{
    dsp = createProductSynth();
    lua_State* L = dynamic_cast<OldSchoolSynthWrapper*>(dsp)->getConverterState();
    // Each full collection also halves the state's string buffer, which the longest text a rebuild puts
    // together grows again: collecting until the count holds still leaves only what is really kept.
    const auto settledBytes = [L]
    {
        int bytes = -1;
        for (int pass = 0; pass < 16; ++pass)
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
            const int now = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
            if (now == bytes)
                break;
            bytes = now;
        }
        return bytes;
    };
    // A full collection shrinks the state's string buffers, which the next rebuild grows back once.
    changeRates(2);
    settledBytes();
    changeRates(2);
    const int before = settledBytes();
    changeRates(20);
    EXPECT_EQ(settledBytes(), before);
    EXPECT_GT(peak(noteOn(69), 8), 0.01f);
}

// With its collector stopped, the state is never collected on its own: each rebuild collects what it leaves,
// so that a host changing rates for hours (switching the instance off and on at another rate) keeps it as
// large as one rebuild leaves it. Uncollected, these 80 rebuilds grew it from 168 to 644 KB.
TEST_F(ProductSynthTest, RateChangesKeepTheDSPStateAsLargeAsOneRebuildLeavesIt)
{
    dsp = createProductSynth();
    lua_State* L = dynamic_cast<OldSchoolSynthWrapper*>(dsp)->getConverterState();
    changeRates(2);
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    changeRates(20);
    EXPECT_LE(lua_gc(L, LUA_GCCOUNT, 0), before + 64) << "kilobytes; before " << before;
    EXPECT_GT(peak(noteOn(69), 8), 0.01f);
}

TEST_F(ProductSynthTest, ANewRateRebuildsTheGraphAndSendsTheHostValuesAgain)
{
    dsp = createProductSynth();
    dsp->setParameter(volume, 0.25f);
    dsp->setParameter(octave, -1.0f);
    ASSERT_TRUE(dsp->initialize(48000.0f));
    EXPECT_NEAR(moduleValue("master", 1), 0.25f * 127.0f, 1e-3f);
    EXPECT_NEAR(dsp->getParameter(octave), -1.0f, 1e-6f);
    EXPECT_GT(peak(noteOn(69), 8), 0.01f);
}

// A host's resume at a new rate rebuilds the graph through the reset, which sends the new graph what the old
// one was sent: the host's values reach it whole, so an instance plays the same at every rate whether it was
// rebuilt for it or not.
TEST_F(ProductSynthTest, AResetAtANewRateGivesTheRebuiltGraphTheHostValuesWhole)
{
    dsp = createProductSynth();
    ASSERT_TRUE(dsp->initialize(44100.0f));
    const Case cases[] = {
        {"Vibrato Depth", "vib", "modwheel_depth", 1.0f / 24.0f},
        {"Cutoff", "filter", "cutoff", 1234.5678f},
        {"Filter Env Decay", "fenv", "decay", 0.12345679f},
    };
    for (const Case& c : cases)
        dsp->setParameter(static_cast<size_t>(product.indexOf(c.parameter)), c.value);
    for (float rate : {48000.0f, 96000.0f, 192000.0f})
    {
        dsp->reset(rate);
        for (const Case& c : cases)
            EXPECT_EQ(moduleValue(c.module, parameterId(moduleId(c.module), c.moduleParameter), true),
                      c.value)
                << c.parameter << " at " << rate << " Hz";
    }
}

// The product's graph script, counting in the DSP's state how many times its creation ran.
TEST_F(ProductSynthTest, AnInstanceBuildsItsGraphOnceForEachRateItIsSwitchedOnAt)
{
    countCreations();
    struct Row
    {
        std::vector<float> switchOns;
        std::vector<int> creations; // after each switch-on
    };
    const Row rows[] = {
        // Built at construction, at the rate the host then gives: one build, however often it switches on.
        {{44100.0f, 44100.0f}, {1, 1}},
        // Another rate is a build of its own, and so is the way back.
        {{48000.0f, 48000.0f, 44100.0f, 96000.0f}, {2, 2, 3, 4}},
    };
    for (const Row& row : rows)
    {
        dsp = createProductSynth();
        ASSERT_TRUE(dsp->initialize(44100.0f));
        EXPECT_EQ(creations(), 1);
        for (size_t k = 0; k < row.switchOns.size(); ++k)
        {
            switchOn(row.switchOns[k], defaults());
            EXPECT_EQ(creations(), row.creations[k]) << "switch-on " << k << " at " << row.switchOns[k];
        }
        destroyProductSynth(dsp);
        dsp = nullptr;
    }
}

// Host values six digits cannot hold, and a preset. Switched on at 44.1 kHz, an instance plays the graph its
// construction built, every value of every module as that graph was sent it; switched on at other rates first
// (where it plays a note), it holds the same and plays a chord the same, to the bit.
TEST_F(ProductSynthTest, AnInstanceSwitchedIntoARateHoldsAndPlaysWhatAFreshOneThereDoes)
{
    const Case cases[] = {
        {"Vibrato Depth", "vib", "modwheel_depth", 1.0f / 24.0f},
        {"Cutoff", "filter", "cutoff", 1234.5678f},
        {"Filter Env Decay", "fenv", "decay", 0.12345679f},
        {"Volume", "master", "", 0.7777777f},
    };
    const char preset[] =
        "main_synth ls\n{\n  mixer_with_gain_4 voices_l1\n  {\n    Gain2 0.987654\n  }\n}\n";
    std::vector<float> host = defaults();
    for (const Case& c : cases)
        host[static_cast<size_t>(product.indexOf(c.parameter))] = c.value;
    // The values held after the last switch-on, at 44.1 kHz, and the chord played then. No switch-on at all
    // (`switchedOn` false): the graph as built and sent the host's values, never reset.
    const auto session = [&](const std::vector<float>& before, bool switchedOn)
    {
        dsp = createProductSynth();
        publishedController();
        EXPECT_TRUE(dsp->initialize(44100.0f));
        runInController(std::string("oldSchoolSynth.loadPreset('") + escaped(preset) + "')");
        for (float rate : before)
        {
            switchOn(rate, host);
            render(noteOn(64), 8);
        }
        if (switchedOn)
            switchOn(44100.0f, host);
        else
            for (size_t k = 0; k < host.size(); ++k)
                dsp->setParameter(static_cast<uint32_t>(k), host[k]);
        std::pair<std::vector<std::string>, std::vector<std::vector<float>>> taken{heldValues(),
                                                                                   render(chord(), 40)};
        destroyProductSynth(dsp);
        dsp = nullptr;
        lua_close(controller);
        controller = nullptr;
        return taken;
    };
    const auto built = session({}, false);
    const std::string presetHeld = "voices_l1 Gain2 " + bits(0.987654f) + " ";
    EXPECT_TRUE(std::any_of(built.first.begin(), built.first.end(),
                            [&](const std::string& held)
                            { return held.compare(0, presetHeld.size(), presetHeld) == 0; }));
    const auto fresh = session({}, true);
    EXPECT_EQ(differences(fresh.first, built.first), "");
    ASSERT_GT(*std::max_element(fresh.second[0].begin(), fresh.second[0].end()), 0.01f) << "the chord sounds";
    for (const std::vector<float>& before :
         {std::vector<float>{48000.0f}, std::vector<float>{96000.0f, 48000.0f}})
    {
        const auto switched = session(before, true);
        EXPECT_EQ(differences(switched.first, fresh.first), "")
            << "after " << before.size() << " other rates";
        EXPECT_EQ(render_difference::first_difference(switched.second, fresh.second), "")
            << "after " << before.size() << " other rates";
    }
}

TEST_F(ProductSynthTest, PresetsReachTheSynthAsPatchTextThroughTheControllersState)
{
    dsp = createProductSynth();
    publishedController();
    runInController(
        "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n  lua_module master\\n  {\\n     1 0\\n  }\\n}\\n')");
    EXPECT_EQ(moduleValue("master", 1), 0.0f);
    EXPECT_EQ(dsp->getParameter(volume), 0.0f);
    peak(MidiEventBuffer(), 1); // a new level glides in over one block
    EXPECT_EQ(peak(noteOn(69), 8), 0.0f);
}

TEST_F(ProductSynthTest, SoftResetStopsHeldNotes)
{
    dsp = createProductSynth();
    publishedController();
    ASSERT_GT(peak(noteOn(69), 4), 0.05f);
    EXPECT_GT(peak(MidiEventBuffer(), 100), 0.05f);
    runInController("oldSchoolSynth.softReset()");
    peak(MidiEventBuffer(), 60);
    EXPECT_EQ(peak(MidiEventBuffer(), 4), 0.0f);
}

TEST_F(ProductSynthTest, StateFloatsFollowTheReportsOfTheGraph)
{
    replaceScript("tarnwell_tw3_graph.lua", R"lua(
      return { createLuaSynth = function(graph)
        graph.addLua('dc', 0, 1, function(frames, inputs, outputs) outputs[1]:Init(0.5) end)
        graph.add('meter', 'level')
        graph.connect('dc', 1, 'meter', 1)
      end })lua");
    replaceScript("tarnwell_tw3_params.lua", R"lua(
      return { parameters = {}, stateFloats = { { 'meter', 20 }, { 'meter', 'no such parameter' }, { 3, 7, 0.5 } } })lua");
    dsp = createProductSynth();
    ASSERT_EQ(dsp->getSynthStateFloatCount(), 3u);
    EXPECT_EQ(dsp->getSynthStateFloat(0), 0.0f);
    EXPECT_EQ(dsp->getSynthStateFloat(2), 0.5f);
    peak(MidiEventBuffer(), 200);
    EXPECT_GT(dsp->getSynthStateFloat(0), 0.0f);
    EXPECT_EQ(dsp->getSynthStateFloat(1), 0.0f);
    EXPECT_EQ(dsp->getSynthStateFloat(3), 0.0f);
}

TEST_F(ProductSynthTest, WithoutItsScriptsTheProductIsASilentDSPWithoutParameters)
{
    std::filesystem::remove_all(product_);
    dsp = createProductSynth();
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(dsp->getParameterCount(), 0u);
    EXPECT_EQ(dsp->getSynthStateFloatCount(), 0u);
    EXPECT_EQ(peak(noteOn(60), 2), 0.0f);
    destroyProductSynth(nullptr);
}
} // namespace

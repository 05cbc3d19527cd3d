// Fixtures for Lua-built graphs: small module types a graph can be made of (a MIDI gate, a gain voice with
// one parameter, a four-input sum, a module that posts reports, a recorder that keeps its creation line and
// the capabilities it is given, and an audio-input probe), a registry holding them with the stereo output,
// and a test base that builds a LuaSynthInterface from a Lua chunk in a state of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "modular/graph/audio_in_source.h"
#include "modular/midi/midi_router.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/ports.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog/audio_io.h"
#include "params/direct_parameters.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

// Output 1 is 1 while any note of any channel is held; the count of held notes is the module's only state.
class TestKeyGate : public StandardModule
{
public:
    static constexpr const char* typeName = "test_key_gate";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 1;

    // Note offsets seen, over every block of every gate.
    static std::vector<uint32_t>& seenOffsets()
    {
        static std::vector<uint32_t> offsets;
        return offsets;
    }

    int getCapability(int code) override { return code == midi_in ? 17 : 0; }
    bool setCapability(int code, va_list* arguments) override
    {
        if (code == midi_in)
            router_ = va_arg(*arguments, MidiRouter*);
        return code == midi_in;
    }
    void process(int frames) override
    {
        const MidiChannelState* state = router_ != nullptr ? midi_router_state(router_, 16) : nullptr;
        float* out = getOutputBuffer(1);
        int next = 0;
        for (int frame = 0; frame < frames; ++frame)
        {
            for (;
                 state != nullptr && next < state->note_count && state->notes[next].offset <= uint32_t(frame);
                 ++next)
            {
                seenOffsets().push_back(state->notes[next].offset);
                held_ += state->notes[next].velocity > 0 ? 1 : -1;
            }
            out[frame] = held_ > 0 ? 1.0f : 0.0f;
        }
    }

private:
    MidiRouter* router_ = nullptr;
    int held_ = 0;
};

// Output = input x "gain" (id 1).
class TestGain : public StandardModule
{
public:
    static constexpr const char* typeName = "test_gain";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    void init(std::istream&) override
    {
        gain_.id = 1;
        gain_.name = "gain";
        gain_.value = 1.0f;
        registerParameter(&gain_, 0);
    }
    void process(int frames) override
    {
        const float* in = getInputBuffer(1);
        float* out = getOutputBuffer(1);
        for (int frame = 0; frame < frames; ++frame)
            out[frame] = in[frame] * gain_.value;
    }

private:
    DirectParameter gain_;
};

class TestSum : public StandardModule
{
public:
    static constexpr const char* typeName = "test_sum";
    static constexpr int inputCount = 4;
    static constexpr int outputCount = 1;

    void process(int frames) override
    {
        float* out = getOutputBuffer(1);
        for (int frame = 0; frame < frames; ++frame)
        {
            out[frame] = 0.0f;
            for (int input = 1; input <= inputCount; ++input)
                out[frame] += getInputBuffer(input)[frame];
        }
    }
};

// Posts "count" (id 1) float reports every block.
class TestReporter : public StandardModule
{
public:
    static constexpr const char* typeName = "test_reporter";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 0;

    void init(std::istream&) override
    {
        count_.id = 1;
        count_.name = "count";
        registerParameter(&count_, 0);
    }
    void process(int) override
    {
        for (int k = 0; k < static_cast<int>(count_.value); ++k)
            postFloatValue(100 + k, 0.5f * static_cast<float>(k));
    }

private:
    DirectParameter count_;
};

// Whether the audio source of the last block had a channel 1, and whether it was channel 0 again.
class TestInputProbe : public StandardModule
{
public:
    static constexpr const char* typeName = "test_input_probe";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 0;

    struct Seen
    {
        const float* channel0 = nullptr;
        const float* channel1 = nullptr;
    };
    static Seen& seen()
    {
        static Seen last;
        return last;
    }

    int getCapability(int code) override { return code == audio_in ? 1 : 0; }
    bool setCapability(int code, va_list* arguments) override
    {
        if (code == audio_in)
            source_ = va_arg(*arguments, AudioInSource*);
        return false;
    }
    void process(int) override
    {
        seen() = Seen{};
        if (source_ == nullptr)
            return;
        const t_audio_cursor cursor = source_->begin();
        seen() = Seen{source_->getChannel(0, cursor), source_->getChannel(1, cursor)};
    }

private:
    AudioInSource* source_ = nullptr;
};

// A plain record with 8 inputs and 2 outputs that keeps its creation line and the capabilities it is set.
struct t_test_recorder
{
    t_module header;
};

struct RecorderLog
{
    std::vector<std::string> lines;
    std::vector<std::string> capabilities; // "name code first second" per call

    static RecorderLog& get()
    {
        static RecorderLog log;
        return log;
    }
};

inline int test_recorder_set_capability(t_module* record, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    void* first = va_arg(arguments, void*);
    char text[128];
    // master_filter hands two pointers; the others a pointer and a word.
    if (code == master_filter)
        snprintf(text, sizeof text, "%s %d %p %p", record->name, code, first, va_arg(arguments, void*));
    else
        snprintf(text, sizeof text, "%s %d %p %d", record->name, code, first, va_arg(arguments, int));
    va_end(arguments);
    RecorderLog::get().capabilities.push_back(text);
    return 7;
}

inline t_module* create_test_recorder(const char* line)
{
    t_test_recorder* self = static_cast<t_test_recorder*>(calloc(1, sizeof(t_test_recorder)));
    t_module* record = &self->header;
    module_init(record, 8, 2);
    const char* last = strrchr(line, ' ');
    module_set_name(record, last != nullptr ? last + 1 : line);
    module_set_type_name(record, "test_recorder");
    record->set_capability = test_recorder_set_capability;
    RecorderLog::get().lines.push_back(line);
    return record;
}

inline void add_test_type(QELCategoryFill* category, const char* name, ModuleCreator creator)
{
    QELModuleTypeFill* type = category->addModuleType(name);
    type->setTexts(name, name, "test type");
    type->setCreator(creator);
}

inline void register_test_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Test");
    add_test_type(category, TestKeyGate::typeName, create_class_module<TestKeyGate>);
    add_test_type(category, TestGain::typeName, create_class_module<TestGain>);
    add_test_type(category, TestSum::typeName, create_class_module<TestSum>);
    add_test_type(category, TestReporter::typeName, create_class_module<TestReporter>);
    add_test_type(category, TestInputProbe::typeName, create_class_module<TestInputProbe>);
    add_test_type(category, "stereo_audio_out", create_stereo_audio_out);
    add_test_type(category, "stereo_audio_in", create_stereo_audio_in);
    QELModuleTypeFill* recorder = category->addModuleType("test_recorder");
    recorder->setTexts("Recorder", "records", "Keeps its creation line.");
    recorder->setCreator(create_test_recorder);
    recorder->addInlet("In A");
    recorder->addOutlet("Out A");
    add_rate_and_buffer_arguments(recorder);
    recorder->addIntParameter("count", 3, 0, 9, 0);
    recorder->addFloatParameter("level", 0.5f, 0.0f, 1.0f, 0);
    recorder->addMessage(4, "depth", "how deep");
}

// True when output `output` of `source` and input `input` of `destination` share a connection group.
inline bool connected(const t_module* source, int output, const t_module* destination, int input)
{
    const t_port* from = module_output_port(source, output);
    const t_port* to = module_input_port(destination, input);
    if (from == nullptr || to == nullptr)
        return false;
    for (const t_port_link* link = to->links; link != nullptr; link = link->next)
        if (link->port == from)
            return true;
    return false;
}

class LuaSynthTest : public ::testing::Test
{
protected:
    LuaSynthTest() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        register_test_types(&registry);
        RecorderLog::get() = RecorderLog{};
        TestKeyGate::seenOffsets().clear();
    }
    ~LuaSynthTest() override
    {
        dsp.shutdown();
        lua_close(L);
    }

    // Runs `chunk`, which returns the graph-building function, hands that function to the interface and
    // builds the graph at `rate`.
    bool build(const std::string& chunk, float rate = 44100.0f)
    {
        attach(dsp, chunk);
        return dsp.initialize(rate);
    }

    void attach(LuaSynthInterface& target, const std::string& chunk)
    {
        const int top = lua_gettop(L);
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, 1, 0) != 0)
            ADD_FAILURE() << lua_tostring(L, -1);
        target.request(dspRequestGraphBuilder, L);
        lua_settop(L, top);
    }

    // Builds a graph whose function runs `body` with the library as `g`; `catch(f)` answers the error that
    // f raises ("ok" when none), and `out` is a global table for the results.
    bool buildWith(const std::string& body, float rate = 44100.0f)
    {
        return build("out = {}\n"
                     "function catch(f) local ok, e = pcall(f) return ok and 'ok' or e end\n"
                     "return function(g)\n" +
                         body + "\nend\n",
                     rate);
    }

    // out[key] through Lua's tostring.
    std::string result(const char* key)
    {
        lua_getglobal(L, "tostring");
        lua_getglobal(L, "out");
        lua_getfield(L, -1, key);
        lua_remove(L, -2);
        lua_call(L, 1, 1);
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    LuaSynth* synth() const { return dsp.getSynth(); }
    t_module* module(const char* name) const { return synth()->findModuleByInstanceName(name); }

    CTypeRepository registry;
    LuaSynthInterface dsp{&registry};
    lua_State* L;
};

/*
 * Builds small synth graphs from Lua chunks whose modules are script functions, renders blocks
 * through them and compares the samples and the scripts' own notes with exact expectations. A test
 * hands a chunk to `buildWith`, then calls `render`, which fills `left` and `right`. What the
 * scripts stored in the Lua table `out` comes back as text through `result`, and `run` executes
 * further chunks in the same Lua state. Parameter values travel as messages addressed by module
 * id, so the graph has to exist before an id is looked up. Lua counts samples from 1 and the
 * vectors from 0, so `b[5]` is heard as `left[4]`.
 */
#include "scripting/dsp/script_module.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lua_synth_fixture.h"
#include "modular/midi/midi_event.h"
#include "modular/records/message.h"

namespace
{

class ScriptModuleTest : public LuaSynthTest
{
protected:
    // One block of `frames` into left and right.
    void render(uint32_t frames)
    {
        // 99 is a value that no expectation here uses, so a block that process left unwritten
        // fails instead of passing for silence.
        left.assign(frames, 99.0f);
        right.assign(frames, 99.0f);
        // Taken after both assigns, since growing a vector may move its storage.
        float* outputs[2] = {left.data(), right.data()};
        dsp.process(&midi, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
    }

    // The request takes a non-const pointer, hence the cast. The id is the request's return value.
    int moduleId(const char* name) { return dsp.request(dspRequestModuleId, const_cast<char*>(name)); }

    void sendFloat(int module, int parameter, float value)
    {
        // Zero-initialised so that fields not set below hold no stray values. `kind` says which
        // member of `value` counts: `real` here, `integer` in the integer test.
        t_message message{};
        message.kind = message_float;
        message.module_id = module;
        message.parameter_id = parameter;
        message.value.real = value;
        dsp.request(dspRequestSendMessage, &message);
    }

    // The read answer: kind and value, or kind 0 when nothing answered.
    std::pair<int, float> read(int module, int parameter)
    {
        // The same message carries the question and the answer: the request overwrites kind and
        // value in place. Because `kind` is already message_float on the way in, a failed request
        // cannot be told from the message, and its return code decides.
        t_message message{};
        message.kind = message_float;
        message.module_id = module;
        message.parameter_id = parameter;
        if (dsp.request(dspRequestReadParameter, &message) != 0)
            return {0, 0.0f};
        return {message.kind, message.value.real};
    }

    // The text has the form that dspRequestLoadPatch takes, so tests can edit it and load it
    // again.
    std::string patchText()
    {
        std::ostringstream text;
        synth()->saveModuleState(1, text);
        return text.str();
    }

    // Runs a chunk in the synth's Lua state and answers "ok" or the error text, so a failed Lua
    // `assert` shows its message in the test output. The chunks passed in return nothing, as
    // returned values would stay on the Lua stack.
    std::string run(const char* chunk)
    {
        if (luaL_dostring(L, chunk) != 0)
        {
            // Copied before the pop, because Lua may free the string once it is off the stack.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "ok";
    }

    // Handed to process with each block; no test here puts an event into it.
    MidiEventBuffer midi;
    std::vector<float> left;
    std::vector<float> right;
};

// Two script modules in a chain feed the stereo output.
const char chain[] = R"lua(
    g.addLua("src", 0, 2, function(n, i, o) for k = 1, n do o[1][k] = k; o[2][k] = -k end end)
    g.addLua("double", 2, 2, function(n, i, o)
        out.frames = n
        for k = 1, n do o[1][k] = 2 * i[1][k]; o[2][k] = 2 * i[2][k] end
    end)
    g.add("out", "stereo_audio_out")
    g.connect("src", 1, "double", 1)
    g.connect("src", 2, "double", 2)
    g.connect("double", 1, "out", 1)
    g.connect("double", 2, "out", 2)
)lua";

// Source sample k is k on the first port and -k on the second, and the next module doubles both.
// The block therefore starts with 2 and -2 and ends with 512 and -512. Different values at each
// place and opposite signs expose shifted samples and swapped channels.
TEST_F(ScriptModuleTest, ProcessRunsTheScriptOnTheModulePorts)
{
    ASSERT_TRUE(buildWith(chain));
    const t_module* record = module("double");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "lua_module");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 2);
    render(256);
    EXPECT_EQ(result("frames"), "256");
    for (size_t k = 0; k < 256; ++k)
    {
        ASSERT_EQ(left[k], 2.0f * static_cast<float>(k + 1)) << k;
        ASSERT_EQ(right[k], -2.0f * static_cast<float>(k + 1)) << k;
    }
}

// `log` keeps each set call in order as "id=value", while `values` feeds the get function, so
// tests can tell a call that arrived from a value that reads back. For an id that was not set, get
// returns nil. "mute" passes neither function.
const char setter[] = R"lua(
    values = {}
    log = {}
    g.addLua("m", 0, 0, function() end,
        function(id, v) log[#log + 1] = id .. "=" .. v; values[id] = v end,
        function(id) return values[id] end)
    g.addLua("mute", 0, 0, function() end)
)lua";

// Follows one value through the whole cycle: sent, read, saved as text, edited in that text and
// loaded back. 0.25 and 0.75 are exact in binary, so the text and the float comparisons need no
// tolerance.
TEST_F(ScriptModuleTest, SetValuesAreReadBackSavedAndLoaded)
{
    ASSERT_TRUE(buildWith(setter));
    const int id = moduleId("m");
    sendFloat(id, 3, 0.25f);
    EXPECT_EQ(run("assert(log[1] == '3=0.25')"), "ok");
    EXPECT_EQ(read(id, 3), std::make_pair(static_cast<int>(message_float), 0.25f));
    // Id 4 was not set, so the script's get returns nil, which must count as no answer and not as
    // zero.
    EXPECT_EQ(read(id, 4).first, 0);

    const std::string saved = patchText();
    EXPECT_NE(saved.find("lua_module m"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" 3 0.25\n"), std::string::npos) << saved;

    std::string changed = saved;
    // " 3 0.25" is 7 characters long, so exactly the old id and value are replaced.
    changed.replace(changed.find(" 3 0.25"), 7, " 3 0.75");
    EXPECT_EQ(dsp.request(dspRequestLoadPatch, const_cast<char*>(changed.c_str())), 0);
    // The last log entry is checked, since the value sent at the start is logged as well. The
    // second assert argument becomes the error text and shows what arrived.
    EXPECT_EQ(run("assert(log[#log] == '3=0.75', log[#log])"), "ok");
    // Uses the id looked up before the load, so loading a patch must leave module ids valid.
    EXPECT_EQ(read(id, 3).second, 0.75f);
}

// Lua must see 7 and not a float's bits read as an integer, and the saved line must end right
// after the digit, which the newline in the search text checks.
TEST_F(ScriptModuleTest, IntegerMessagesReachSetAsIntegers)
{
    ASSERT_TRUE(buildWith(setter));
    t_message message{};
    message.kind = message_int;
    message.module_id = moduleId("m");
    message.parameter_id = 4;
    message.value.integer = 7;
    dsp.request(dspRequestSendMessage, &message);
    EXPECT_EQ(run("assert(log[1] == '4=7', log[1])"), "ok");
    EXPECT_NE(patchText().find(" 4 7\n"), std::string::npos);
}

TEST_F(ScriptModuleTest, AModuleWithoutSetOrGetKeepsNoValues)
{
    ASSERT_TRUE(buildWith(setter));
    const int id = moduleId("mute");
    sendFloat(id, 1, 0.5f);
    EXPECT_EQ(read(id, 1).first, 0);
    const std::string saved = patchText();
    const size_t block = saved.find("lua_module mute");
    ASSERT_NE(block, std::string::npos);
    // Searching from the module's own heading leaves out the text of "m", which is saved earlier.
    EXPECT_EQ(saved.find(" 1 0.5", block), std::string::npos) << saved;
}

TEST_F(ScriptModuleTest, ARebuildAtAnotherRateCarriesTheValuesOver)
{
    ASSERT_TRUE(buildWith(setter));
    sendFloat(moduleId("m"), 3, 0.25f);
    dsp.reset(48000.0f);
    EXPECT_EQ(run("assert(log[#log] == '3=0.25', log[#log])"), "ok");
    // The id is looked up again after the rebuild instead of being kept from before it.
    EXPECT_EQ(read(moduleId("m"), 3).second, 0.25f);
}

// Every way the synth resets its modules reaches a module's reset function, between blocks and after any
// values the reset carries over; a module without one, or with something else in its place, is left alone.
TEST_F(ScriptModuleTest, TheSynthsResetsReachTheResetFunction)
{
    // The functions follow the port counts in the order process, set, get, reset, so a nil holds
    // the place of a missing get. `seen` copies `last` at the moment of the reset, which shows
    // whether the value was there by then. "plain" passes 5 where a function belongs.
    ASSERT_TRUE(buildWith(R"lua(
        resets = 0
        g.addLua("m", 0, 0, function() end, function(id, v) last = v end, nil,
            function() resets = resets + 1; seen = last end)
        g.addLua("plain", 0, 0, function() end, nil, nil, 5)
    )lua"));
    // Sent once for all four cases, which run in turn on the same synth. Each reset must therefore
    // leave 0.5 in place for the next one.
    sendFloat(moduleId("m"), 1, 0.5f);
    struct Case
    {
        const char* how;
        std::function<void()> reset;
    };
    // The preset case saves the patch at the moment it runs and loads the same text back. The
    // temporary string lives until the request has returned.
    const Case cases[] = {
        {"reset at the same rate", [&] { dsp.reset(44100.0f); }},
        {"reset request", [&] { dsp.request(dspRequestResetModules, nullptr); }},
        {"rebuild at another rate", [&] { dsp.reset(48000.0f); }},
        {"preset", [&] { dsp.request(dspRequestLoadPatch, const_cast<char*>(patchText().c_str())); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        render(64);
        // Clears both globals so that a count or value from the case before cannot satisfy the
        // checks.
        EXPECT_EQ(run("resets = 0 seen = nil"), "ok");
        c.reset();
        // Asks for at least one call, not exactly one, so a path that resets more than once also
        // passes.
        EXPECT_EQ(run("assert(resets >= 1, resets)"), "ok");
        EXPECT_EQ(run("assert(seen == 0.5, seen)"), "ok");
        render(64);
    }
}

TEST_F(ScriptModuleTest, AddLuaWithoutAProcessFunctionRaises)
{
    // The error is caught inside the graph script, so the build itself succeeds and the message
    // can be read from `out`. The failed call must not leave a module behind.
    ASSERT_TRUE(buildWith("out.error = catch(function() g.addLua('bad', 1, 1, 5) end)"));
    EXPECT_NE(result("error").find("Expected 'process', function for module bad"), std::string::npos)
        << result("error");
    EXPECT_EQ(module("bad"), nullptr);
}

// Each case runs inside a process function with the module's output buffer `b`.
struct BufferCase
{
    // Becomes part of the gtest name, so it must be unique and made of letters and digits.
    const char* name;
    // Lua that is pasted into a function body, where `b` and `c` are the two outputs and `i[1]` is
    // an unconnected input.
    const char* code;
    // "ok" is what `catch` answers when the code raised nothing; otherwise this is a piece of the
    // error message.
    const char* expected; // found in the answer
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of BufferCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const BufferCase& bufferCase, std::ostream* out)
{
    *out << bufferCase.name;
}

class BufferOperationTest : public ScriptModuleTest, public ::testing::WithParamInterface<BufferCase>
{
};

TEST_P(BufferOperationTest, AnswersAsExpected)
{
    const std::string body = std::string("g.addLua('ops', 1, 2, function(n, i, o)\n"
                                         "  local b, c = o[1], o[2]\n"
                                         "  out.answer = catch(function() ") +
                             GetParam().code +
                             " end)\nend)\n"
                             // Free outputs share one scratch buffer: connected, the two are distinct.
                             "g.add('out', 'stereo_audio_out')\n"
                             "g.connect('ops', 1, 'out', 1)\n"
                             "g.connect('ops', 2, 'out', 2)";
    ASSERT_TRUE(buildWith(body));
    // With 16 frames, `b[16]` is the last sample of the block and the ramp steps of 1/16 are
    // exact.
    render(16);
    EXPECT_NE(result("answer").find(GetParam().expected), std::string::npos) << result("answer");
}

// The asserts can be worked out by hand. AddBufferWithGain gives 1 + 0.5 * 2 = 2. MultiplyRamp on
// a block of 2 gives 2 * 1/16 = 0.125 at the first sample and 2 * 15/16 = 1.875 at the fifteenth.
// In ReadBuffersOutOfOrder c becomes 3, b stays 2 after the silent input and then becomes 5, and c
// is cleared and takes 5 from b. 1e39 is beyond the largest float, about 3.4e38. The forged case
// calls a real method on a plain table.
INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferOperationTest,
    ::testing::Values(
        BufferCase{"StoreAndRead", "b[1] = 0.5 assert(b[1] == 0.5) b[1024] = 2 assert(b[1024] == 2)", "ok"},
        BufferCase{"InitWithoutValueZeroesTheBlock", "b:Init(3) b:Init() assert(b[1] == 0 and b[16] == 0)",
                   "ok"},
        BufferCase{"AddBufferWithGain", "b:Init(1) c:Init(2) b:Add(c, 0.5) assert(b[1] == 2 and b[16] == 2)",
                   "ok"},
        BufferCase{"AddBufferWithoutGain", "b:Init(1) c:Init(2) b:Add(c) assert(b[7] == 3)", "ok"},
        BufferCase{"AddNumber", "b:Init(1) b:Add(1.5) assert(b[16] == 2.5)", "ok"},
        BufferCase{"AddNumericText", "b:Init(1) b:Add('1.5') assert(b[16] == 2.5)", "ok"},
        // Reading c, then the input before it, then c again: buffers are found in any order.
        BufferCase{"ReadBuffersOutOfOrder",
                   "c:Init(1) b:Init(2) c:Add(b) b:Add(i[1]) b:Add(c) c:Copy(i[1]) c:Add(b) "
                   "assert(b[1] == 5 and c[16] == 5)",
                   "ok"},
        BufferCase{"MultiplyBuffer", "b:Init(3) c:Init(2) b:Multiply(c) assert(b[9] == 6)", "ok"},
        BufferCase{"MultiplyNumber", "b:Init(3) b:Multiply(0.5) assert(b[16] == 1.5)", "ok"},
        // Frame k of n takes a + (b - a) k / n: the block's last frame the second factor.
        BufferCase{"MultiplyRamp",
                   "b:Init(2) b:Multiply(0, 1) assert(b[1] == 0.125 and b[8] == 1 and b[15] == 1.875 and "
                   "b[16] == 2)",
                   "ok"},
        BufferCase{"MultiplyRampToTheSameFactor", "b:Init(3) b:Multiply(0.5, 0.5) assert(b[16] == 1.5)",
                   "ok"},
        BufferCase{"Copy", "c:Init(4) b:Copy(c) assert(b[8] == 4)", "ok"},
        BufferCase{"CopyFromAnInput", "b:Init(4) b:Copy(i[1]) assert(b[1] == 0)", "ok"},
        BufferCase{"UnknownMethod", "return b.Foo", "Unknown buffer method: Foo"},
        BufferCase{"IndexZero", "b[0] = 1", "Buffer index 0 is outside 1 to 1024"},
        BufferCase{"ReadIndexZero", "return b[0]", "Buffer index 0 is outside 1 to 1024"},
        BufferCase{"IndexPastTheEnd", "return b[1025]", "Buffer index 1025 is outside 1 to 1024"},
        BufferCase{"IndexInfinite", "return b[1/0]", "outside 1 to 1024"},
        BufferCase{"IndexMinusInfinite", "b[-1/0] = 1", "outside 1 to 1024"},
        BufferCase{"IndexNotANumber", "return b[0/0]", "outside 1 to 1024"},
        BufferCase{"NotANumberStoresZero", "b[3] = 0/0 assert(b[3] == 0)", "ok"},
        BufferCase{"OutOfRangeStoresZero", "b[3] = 1e39 assert(b[3] == 0)", "ok"},
        BufferCase{"AddWithATable", "b:Add({})", "LUA_SYNTH_BUFFER_TYPE expected"},
        BufferCase{"CopyFromANumber", "b:Copy(5)", "LUA_SYNTH_BUFFER_TYPE expected"},
        BufferCase{"ForgedBuffer", "local f = b.Init f({}, 1)", "LUA_SYNTH_BUFFER_TYPE expected"}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

// The block operations work on all 1024 samples of a buffer however few frames the block has, so nothing a
// buffer held before is left past the block. Every sample starts with old data of its own, b[k] = k and
// c[k] = 1 + (k mod 5) / 2, and each is read back after the operation.
TEST_F(ScriptModuleTest, BlockOperationsWorkOnEverySampleOfTheBuffer)
{
    // The block ends far short of the 1024 samples, so both sides of its end are checked. Dividing
    // by 64, a power of two, stays exact, which lets the loop below compare with `!=`.
    constexpr int frames = 64;
    const auto oldB = [](int k) { return static_cast<float>(k); };
    // Runs through 1, 1.5, 2, 2.5 and 3 with a period of 5, so a read that is off by 4, 8 or 16
    // samples gives another value.
    const auto oldC = [](int k) { return 1.0f + 0.5f * static_cast<float>(k % 5); };
    struct Case
    {
        const char* code;
        std::function<float(int)> expected; // sample k, from 1
    };
    // For `b:Multiply(2, 0.5)` the factor falls by 1.5 over the block: sample 32 becomes 32 * 1.25
    // = 40 and sample 64 becomes 64 * 0.5 = 32. Sample 65 lies past the block and takes the end
    // factor, giving 32.5.
    const Case cases[] = {
        {"b:Init(1)", [](int) { return 1.0f; }},
        {"b:Init()", [](int) { return 0.0f; }},
        {"b:Add(2.5)", [&](int k) { return oldB(k) + 2.5f; }},
        {"b:Add(c)", [&](int k) { return oldB(k) + oldC(k); }},
        {"b:Add(c, 0.5)", [&](int k) { return oldB(k) + 0.5f * oldC(k); }},
        {"b:Copy(c)", oldC},
        {"b:Copy(i[1])", [](int) { return 0.0f; }}, // an input without a connection is silence
        {"b:Multiply(3)", [&](int k) { return 3.0f * oldB(k); }},
        {"b:Multiply(c)", [&](int k) { return oldB(k) * oldC(k); }},
        // Frame k of the block's n takes a + (b - a) k / n; the samples past the block take b.
        {"b:Multiply(0, 1)",
         [&](int k) { return k <= frames ? oldB(k) * static_cast<float>(k) / frames : oldB(k); }},
        {"b:Multiply(2, 0.5)", [&](int k)
         { return k <= frames ? oldB(k) * (2.0f - 1.5f * static_cast<float>(k) / frames) : oldB(k) / 2; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // The script refills both buffers, applies the operation and copies all samples into a
        // plain table, because a buffer cannot be read once process has returned.
        ASSERT_TRUE(buildWith(std::string("g.addLua('ops', 1, 2, function(n, i, o)\n"
                                          "  local b, c = o[1], o[2]\n"
                                          "  for k = 1, 1024 do b[k] = k c[k] = 1 + (k % 5) / 2 end\n  ") +
                              c.code +
                              "\n  out.b = {}\n"
                              "  for k = 1, 1024 do out.b[k] = b[k] end\n"
                              "end)\n"
                              "g.add('out', 'stereo_audio_out')\n"
                              "g.connect('ops', 1, 'out', 1)\n"
                              "g.connect('ops', 2, 'out', 2)"));
        render(frames);
        // Leaves `out` and `out.b` on the stack during the loop, with `b` on top for the index -1.
        // The pop of two after the loop removes them.
        lua_getglobal(L, "out");
        lua_getfield(L, -1, "b");
        ASSERT_TRUE(lua_istable(L, -1));
        std::string wrong;
        for (int k = 1; k <= script_buffer_length; ++k)
        {
            lua_rawgeti(L, -1, k);
            const float sample = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            // Stops adding once the text has reached 200 characters, so an operation that is wrong
            // everywhere does not print 1024 entries.
            if (sample != c.expected(k) && wrong.size() < 200)
                wrong += " [" + std::to_string(k) + "] " + std::to_string(sample) + " for " +
                         std::to_string(c.expected(k));
        }
        lua_pop(L, 2);
        EXPECT_EQ(wrong, "");
    }
}

// A buffer kept past its module's process call, or used by another module, is no buffer any more.
TEST_F(ScriptModuleTest, BuffersWorkOnlyInsideTheirOwnModulesProcess)
{
    // "thief" tries three ways in: storing by index, calling a method, and passing the buffer to a
    // method of its own valid buffer. The test relies on "owner" having run first, as indexing a
    // `kept` that is still nil would raise a different error.
    ASSERT_TRUE(buildWith(R"lua(
        g.addLua("owner", 0, 1, function(n, i, o) kept = o[1] end)
        g.add("out", "stereo_audio_out")
        g.connect("owner", 1, "out", 1)
        g.addLua("thief", 0, 1, function(n, i, o)
            out.write = catch(function() kept[1] = 1 end)
            out.method = catch(function() kept:Init(1) end)
            out.asArgument = catch(function() o[1]:Copy(kept) end)
        end)
    )lua"));
    render(64);
    for (const char* key : {"write", "method", "asArgument"})
        EXPECT_NE(result(key).find("LUA_SYNTH_BUFFER_TYPE expected"), std::string::npos)
            << key << ": " << result(key);
    // Outside any process call even the stored buffer itself is refused, here from a chunk run
    // between blocks.
    EXPECT_NE(run("kept[1] = 1").find("LUA_SYNTH_BUFFER_TYPE expected"), std::string::npos);
}

// Every unconnected input of the synth reads the same silence, and a connected one is another module's
// output: a script that could write there would change what every other module hears.
TEST_F(ScriptModuleTest, InputsAreReadOnly)
{
    // Input 1 of "writer" is unconnected and input 2 carries 0.25 from "src", so both kinds of
    // input are attacked. "listener" copies an unconnected input of its own to the left output,
    // where a write into the shared silence would be heard.
    ASSERT_TRUE(buildWith(R"lua(
        g.addLua("writer", 2, 1, function(n, i, o)
            out.init = catch(function() i[1]:Init(0.5) end)
            out.store = catch(function() i[1][1] = 0.5 end)
            out.add = catch(function() i[2]:Add(0.5) end)
            out.copy = catch(function() i[2]:Copy(o[1]) end)
            out.multiply = catch(function() i[2]:Multiply(o[1]) end)
            out.read = catch(function() assert(i[1][1] == 0) o[1]:Copy(i[1]) o[1]:Add(i[2], 2) end)
        end)
        g.addLua("src", 0, 1, function(n, i, o) o[1]:Init(0.25) end)
        g.addLua("listener", 1, 1, function(n, i, o) o[1]:Copy(i[1]) end)
        g.add("out", "stereo_audio_out")
        g.connect("src", 1, "writer", 2)
        g.connect("listener", 1, "out", 1)
        g.connect("writer", 1, "out", 2)
    )lua"));
    // Two blocks, so a change to the shared silence also shows if "listener" ran before "writer"
    // in the first one.
    render(32);
    render(32);
    for (const char* key : {"init", "store", "add", "copy", "multiply"})
        EXPECT_NE(result(key).find("writable LUA_SYNTH_BUFFER_TYPE expected"), std::string::npos)
            << key << ": " << result(key);
    EXPECT_EQ(result("read"), "ok");
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(left[31], 0.0f);
    // Reading stays allowed: 0 from the silent input plus 2 * 0.25 from "src". A write that had
    // got through to input 2 would change this sum.
    EXPECT_EQ(right[0], 0.5f);
}

TEST_F(ScriptModuleTest, AFailingProcessKeepsWhatItWroteAndTheSynthGoesOn)
{
    // "half" fills its buffer before it raises, and "after" copies that buffer on. The 0.5 at the
    // output shows both that the samples were kept and that the next module still ran.
    ASSERT_TRUE(buildWith(R"lua(
        g.addLua("half", 0, 1, function(n, i, o) o[1]:Init(0.5) error("boom") end)
        g.addLua("after", 1, 1, function(n, i, o) out.after = "ran" o[1]:Copy(i[1]) end)
        g.add("out", "stereo_audio_out")
        g.connect("half", 1, "after", 1)
        g.connect("after", 1, "out", 1)
    )lua"));
    render(32);
    EXPECT_EQ(result("after"), "ran");
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(left[31], 0.5f);
    // The error message of the failed call must be off the stack too, or each failing block would
    // leave one more value there.
    EXPECT_EQ(lua_gettop(L), 0);
}

// Overflow, NaN and denormals a script makes with the block operations never leave the module.
TEST_F(ScriptModuleTest, NonFiniteAndDenormalResultsLeaveAsSilence)
{
    // On the first output 1e30 * 1e30 overflows to infinity, sample 2 is a plain 0.5, and the 1e40
    // stored in sample 3 exceeds a float. On the second, 1e-30 * 1e-15 is a denormal, and adding
    // infinity times 0 makes NaN of most samples. Sample 4 is set to -0.25 last.
    ASSERT_TRUE(buildWith(R"lua(
        g.addLua("wild", 0, 2, function(n, i, o)
            o[1]:Init(1e30) o[1]:Multiply(1e30) o[1][2] = 0.5 o[1][3] = 1e30 o[1][3] = o[1][3] * 1e10
            o[2]:Init(1e-30) o[2]:Multiply(1e-15) o[2]:Add(o[1], 0) o[2][4] = -0.25
        end)
        g.add("out", "stereo_audio_out")
        g.connect("wild", 1, "out", 1)
        g.connect("wild", 2, "out", 2)
    )lua"));
    render(64);
    for (size_t k = 0; k < 64; ++k)
    {
        // Lua samples 2 and 4 are k = 1 and k = 3 here. The ordinary values must survive although
        // their neighbours are cleared.
        EXPECT_EQ(left[k], k == 1 ? 0.5f : 0.0f) << k;
        EXPECT_EQ(right[k], k == 3 ? -0.25f : 0.0f) << k;
    }
}

// What a block leaves is kept exactly when it is a normal float, the extremes included, and becomes +0
// otherwise: both ends of the normal range against what lies just past them.
TEST_F(ScriptModuleTest, BlockResultsKeepEveryNormalFloatExactly)
{
    // The literals are written out in full so that they convert to exactly FLT_MIN and FLT_MAX. In
    // the NaN case the first multiplication gives infinity, and infinity times 0 gives NaN.
    struct
    {
        const char* code;
        float expected;
    } const cases[] = {
        {"b:Init(1.1754943508222875e-38)", FLT_MIN}, // 2^-126
        {"b:Init(-1.1754943508222875e-38)", -FLT_MIN},
        {"b:Init(3.4028234663852886e38)", FLT_MAX}, // (2 - 2^-23) 2^127
        {"b:Init(-3.4028234663852886e38)", -FLT_MAX},
        {"b:Init(-0.75)", -0.75f},
        {"b:Init(3.4028234663852886e38) b:Multiply(2)", 0.0f},  // infinity
        {"b:Init(-3.4028234663852886e38) b:Multiply(2)", 0.0f}, // minus infinity
        {"b:Init(1e30) b:Multiply(1e30) b:Multiply(0)", 0.0f},  // NaN
        {"b:Init(0) b:Multiply(-1)", 0.0f},                     // minus zero leaves as plus zero
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.code);
        ASSERT_TRUE(buildWith(std::string("g.addLua('edge', 0, 1, function(n, i, o) local b = o[1] ") +
                              entry.code +
                              " end)\n"
                              "g.add('out', 'stereo_audio_out')\n"
                              "g.connect('edge', 1, 'out', 1)"));
        render(40);
        for (size_t k : {size_t{0}, size_t{17}, size_t{39}})
        {
            EXPECT_EQ(left[k], entry.expected) << k;
            // Minus zero compares equal to plus zero, so the check above cannot see the sign.
            EXPECT_FALSE(std::signbit(left[k]) && entry.expected == 0.0f) << k;
        }
    }
}

// A copy of silence is known silent, so the clean-up and a gain over it are skipped; every later operation
// that can make anything else of it must still be cleaned and applied as on any block.
TEST_F(ScriptModuleTest, BlocksCopiedFromSilenceLeaveWhatTheLaterOperationsMake)
{
    // Each code runs right after `b:Copy(i[1])` from an unconnected input, so b starts as silence.
    // Setting `b[5] = 0.5` and halving gives 0.25 at that sample and 0 elsewhere, which fails if
    // the gain is still skipped. Adding c with gain 0.25 and doubling gives (0 + 0.25) * 2 = 0.5.
    struct
    {
        const char* code;
        // Expected in the first and the last sample of the block.
        float first;
        // Expected in sample 5, the one that some codes store by index.
        float fifth;
    } const cases[] = {
        {"b:Multiply(-2)", 0.0f, 0.0f}, // minus zero leaves as plus zero
        {"b:Multiply(0, 1)", 0.0f, 0.0f},
        {"b:Add(3e38) b:Multiply(10)", 0.0f, 0.0f}, // infinity
        {"b:Add(0) b:Add(0.5) b:Multiply(3)", 1.5f, 1.5f},
        {"b[5] = 0.5 b:Multiply(0.5)", 0.0f, 0.25f},
        {"b[5] = 0 b:Multiply(0.5)", 0.0f, 0.0f},
        {"c:Init(1) b:Add(c, 3e38) b:Multiply(10)", 0.0f, 0.0f},
        {"c:Init(1) b:Add(c, 0.25) b:Multiply(2)", 0.5f, 0.5f},
        {"b:Init(1e30) b:Multiply(1e30)", 0.0f, 0.0f},
        {"b:Init(2) b:Multiply(0.25)", 0.5f, 0.5f},
        {"c:Init(1e30) c:Multiply(1e30) b:Multiply(c)", 0.0f, 0.0f}, // NaN
        {"c:Init(-4) b:Copy(c) b:Multiply(0.5)", -2.0f, -2.0f},
        {"c:Init(1e-30) c:Multiply(1e-15) b:Copy(c)", 0.0f, 0.0f}, // denormal
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.code);
        ASSERT_TRUE(buildWith(std::string("g.addLua('quiet', 1, 2, function(n, i, o)\n"
                                          "  local b, c = o[1], o[2]\n"
                                          "  b:Copy(i[1]) ") +
                              entry.code +
                              " end)\n"
                              "g.add('out', 'stereo_audio_out')\n"
                              "g.connect('quiet', 1, 'out', 1)\n"
                              "g.connect('quiet', 2, 'out', 2)"));
        // The second block starts on buffers the first has used, so anything remembered about
        // silence must be right again from the start of each process call.
        for (int block = 0; block < 2; ++block)
        {
            render(32);
            EXPECT_EQ(left[0], entry.first);
            EXPECT_EQ(left[4], entry.fifth);
            EXPECT_EQ(left[31], entry.first);
            EXPECT_FALSE(std::signbit(left[0]) && entry.first == 0.0f);
        }
    }
}

// A module made to rest on silence skips the script on silent blocks until sound comes in or the module is
// set or reset. What process answers does not matter, and a module without inputs never rests.
TEST_F(ScriptModuleTest, AModuleAtRestIsNotRunOnSilenceUntilSoundOrASettingComes)
{
    // The last argument `true` asks for rest: "src" passes it but has no input, and "plain" has an
    // input but does not pass it. "gain" has set and reset functions that do nothing, so what
    // wakes it is the setting or reset itself and not a change in the sound. It sends twice the
    // level to the left and the level itself to the right.
    ASSERT_TRUE(buildWith(R"lua(
        level, calls, plainCalls, sourceCalls = 0, 0, 0, 0
        g.addLua("src", 0, 1, function(n, i, o)
            sourceCalls = sourceCalls + 1
            o[1]:Init(level)
        end, nil, nil, nil, true)
        g.addLua("gain", 1, 2, function(n, i, o)
            calls = calls + 1
            o[1]:Copy(i[1]) o[1]:Multiply(2)
            o[2]:Copy(i[1])
        end, function(id, v) end, nil, function() end, true)
        g.addLua("plain", 1, 1, function(n, i, o)
            plainCalls = plainCalls + 1
            return true
        end)
        g.add("out", "stereo_audio_out")
        g.connect("src", 1, "gain", 1)
        g.connect("src", 1, "plain", 1)
        g.connect("gain", 1, "out", 1)
        g.connect("gain", 2, "out", 2)
    )lua"));
    const int gain = moduleId("gain");
    struct Step
    {
        const char* what;
        // Run before the block; an empty chunk is valid and changes nothing.
        const char* lua;
        // Left null where a step needs no call into the synth.
        std::function<void()> action;
        uint32_t frames;
        // The total number of runs of "gain" since the build, not the runs in this step.
        int calls;
        float left;
    };
    // The steps build on one another and must stay in this order. The total goes 1, 1 while
    // silent, 2 with sound, 2 at rest, 3 after the setting, 3, 4 after the reset, 4. The 128-frame
    // step is longer than any block before it and follows sound, so a resting module must clear
    // its whole output and not leave old samples there.
    const Step steps[] = {
        {"the first silent block runs", "", nullptr, 32, 1, 0.0f},
        {"later silent blocks rest", "", nullptr, 64, 1, 0.0f},
        {"sound wakes it", "level = 0.25", nullptr, 32, 2, 0.5f},
        {"silence after sound rests at once, over a longer block", "level = 0", nullptr, 128, 2, 0.0f},
        {"a setting wakes it", "", [&] { sendFloat(gain, 1, 0.5f); }, 32, 3, 0.0f},
        {"then it rests again", "", nullptr, 32, 3, 0.0f},
        {"a reset wakes it", "", [&] { dsp.request(dspRequestResetModules, nullptr); }, 32, 4, 0.0f},
        {"and it rests after", "", nullptr, 32, 4, 0.0f},
    };
    int blocks = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(run(step.lua), "ok");
        // A std::function made from nullptr is empty and tests false; calling it would throw.
        if (step.action)
            step.action();
        render(step.frames);
        ++blocks;
        ASSERT_EQ(run((std::string("assert(calls == ") + std::to_string(step.calls) + ", calls)").c_str()),
                  "ok");
        // Neither the module that only answers true nor the one without inputs ever rests.
        const std::string every = std::to_string(blocks);
        ASSERT_EQ(
            run(("assert(plainCalls == " + every + " and sourceCalls == " + every + ", plainCalls)").c_str()),
            "ok");
        for (uint32_t k = 0; k < step.frames; ++k)
        {
            ASSERT_EQ(left[k], step.left) << k;
            ASSERT_EQ(right[k], step.left / 2.0f) << k;
            ASSERT_FALSE(std::signbit(left[k]) || std::signbit(right[k])) << k;
        }
    }
}

// A script that never comes back is stopped by its instruction budget, also when it catches the error; the
// synth goes on without that module, whose output falls silent.
TEST_F(ScriptModuleTest, AScriptPastItsBudgetIsStoppedAndTheSynthGoesOn)
{
    // "spinner" fills its output with 0.75 before it spins, yet that output must fall silent.
    // "catcher" wraps its loop in `pcall` and would try 20 times if catching the error were enough
    // to go on. "tone" shows that the rest of the graph still sounds.
    ASSERT_TRUE(buildWith(R"lua(
        out.calls, out.spins, out.attempts = 0, 0, 0
        g.addLua("spinner", 0, 1, function(n, i, o)
            o[1]:Init(0.75)
            out.calls = out.calls + 1
            for k = 1, 3e6 do out.spins = k end
        end)
        g.addLua("catcher", 0, 0, function()
            for j = 1, 20 do
                out.attempts = j
                pcall(function() for k = 1, 3e6 do end end)
            end
        end)
        g.addLua("tone", 0, 1, function(n, i, o) o[1]:Init(0.25) end)
        g.add("out", "stereo_audio_out")
        g.connect("tone", 1, "out", 1)
        g.connect("spinner", 1, "out", 2)
    )lua"));
    // The second block shows that a stopped module is not tried again: `calls` stays at 1.
    for (int block = 0; block < 2; ++block)
    {
        render(64);
        EXPECT_EQ(left[0], 0.25f);
        EXPECT_EQ(left[63], 0.25f);
        EXPECT_EQ(right[0], 0.0f);
        EXPECT_EQ(right[63], 0.0f);
    }
    EXPECT_EQ(result("calls"), "1");
    EXPECT_LT(std::stod(result("spins")), 3e6);
    // The loop does not reach its second turn, so `pcall` cannot buy the script more time.
    EXPECT_EQ(result("attempts"), "1");
    EXPECT_EQ(lua_gettop(L), 0);
    // The limit must not stay on the Lua state: a chunk of ten million turns, longer than the
    // loops stopped above, runs to its end afterwards.
    EXPECT_EQ(run("for k = 1, 1e7 do end"), "ok");
}

TEST_F(ScriptModuleTest, ASetterPastItsBudgetStopsTheModule)
{
    // `out.sets` counts the set calls and `out.blocks` the process calls, so the checks can tell
    // which of the module's functions still run after the setter was stopped.
    ASSERT_TRUE(buildWith(R"lua(
        out.sets, out.blocks = 0, 0
        g.addLua("m", 0, 0, function() out.blocks = out.blocks + 1 end,
            function(id, v) out.sets = out.sets + 1 for k = 1, 3e6 do out.spin = k end end,
            function(id) return 1 end)
    )lua"));
    const int id = moduleId("m");
    // Get answers 1 while the module still works, so the missing answer at the end is due to the
    // stop.
    EXPECT_EQ(read(id, 1), std::make_pair(static_cast<int>(message_float), 1.0f));
    sendFloat(id, 1, 0.5f);
    EXPECT_LT(std::stod(result("spin")), 3e6);
    // This second value must not reach the script, so `sets` stays at 1. Process is not run
    // either, and nothing of the module's value goes into the saved patch.
    sendFloat(id, 1, 0.5f);
    render(16);
    EXPECT_EQ(result("sets"), "1");
    EXPECT_EQ(result("blocks"), "0");
    EXPECT_EQ(read(id, 1).first, 0);
    EXPECT_EQ(patchText().find(" 1 0.5"), std::string::npos) << patchText();
}

// A graph function that never comes back is stopped too; the synth keeps and renders what it built.
TEST_F(ScriptModuleTest, AGraphFunctionPastItsBudgetKeepsWhatItBuilt)
{
    // The modules and connections made before the loop must survive, while the `addLua` call after
    // it is not reached. `buildWith` still reports success for such a graph.
    ASSERT_TRUE(buildWith(R"lua(
        g.addLua("tone", 0, 1, function(n, i, o) o[1]:Init(0.25) end)
        g.add("out", "stereo_audio_out")
        g.connect("tone", 1, "out", 1)
        for k = 1, 2e8 do out.spins = k end
        g.addLua("late", 0, 0, function() end)
    )lua"));
    EXPECT_LT(std::stod(result("spins")), 2e8);
    EXPECT_NE(module("tone"), nullptr);
    EXPECT_EQ(module("late"), nullptr);
    render(32);
    EXPECT_EQ(left[0], 0.25f);
    EXPECT_EQ(left[31], 0.25f);
}

TEST_F(ScriptModuleTest, NamesAreCutToWhatTheRecordKeeps)
{
    const std::string longName(80, 'n');
    // One name is too long and the other contains a blank. The functions note that they ran, which
    // shows that a module with a shortened name still finds its own script functions.
    ASSERT_TRUE(buildWith("g.addLua('" + longName +
                          "', 0, 0, function() out.long = 'ran' end, function(id, v) out.set = v end)\n"
                          "g.addLua('two words', 0, 0, function() out.blank = 'ran' end)"));
    // The module added last is the one named "two words", whose record keeps just the part before
    // the blank.
    const t_module* record = synth()->getLastModule();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "two");
    render(8);
    EXPECT_EQ(result("long"), "ran");
    EXPECT_EQ(result("blank"), "ran");
    // The long name is known by its first 63 characters, and the message sent to that id must
    // arrive at the function registered under all 80.
    sendFloat(moduleId(longName.substr(0, 63).c_str()), 2, 0.5f);
    EXPECT_EQ(result("set"), "0.5");
}

TEST_F(ScriptModuleTest, PortCountsAreKeptWithinBounds)
{
    // Negative counts become 0 and large ones 1024. 1e300 fits no integer type and 99999999999 is
    // more than 32 bits hold, so the bound has to apply before the number is narrowed.
    ASSERT_TRUE(buildWith("g.addLua('none', -3, -1, function() end)\n"
                          "g.addLua('many', 1e300, 99999999999, function() end)"));
    const t_module* record = module("none");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 0);
    EXPECT_EQ(record->output_count, 0);
    record = module("many");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 1024);
    EXPECT_EQ(record->output_count, 1024);
}

TEST_F(ScriptModuleTest, TheCreatorAloneMakesAnInertModule)
{
    // Called directly with creation text, not through `addLua`, so no script functions belong to
    // this record. The last word of the text becomes its name.
    t_module* record = create_lua_module("44100 1024 1 1 0x1234 lonely");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "lonely");
    t_message message{};
    message.kind = message_float;
    message.parameter_id = 1;
    // Setting and processing must both return normally with no script to call.
    EXPECT_EQ(record->set_parameter(record, &message), 0);
    record->process(record, 16);
    // The record was not handed to a synth, so the test has to free it itself.
    module_free_tree(record);
    // Text that ends before all its words are there, or no text, gives null instead of a
    // half-filled record.
    EXPECT_EQ(create_lua_module("44100 1024 1"), nullptr);
    EXPECT_EQ(create_lua_module(nullptr), nullptr);
}

} // namespace

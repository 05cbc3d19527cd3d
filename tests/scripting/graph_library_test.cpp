/*
 * Runs short Lua scripts against the graph library and checks the module graph they leave behind.
 * buildWith runs a script body that receives the library as g and writes its answers into the
 * table out, which result() reads back as text. module() then finds the built records by instance
 * name, and connected() takes a source with its output port and a target with its input port, both
 * counted from 1. RecorderLog keeps the creation lines and capability calls that test_recorder
 * modules received. Tests that build repeatedly call dsp.shutdown() in between, so that each
 * script starts from an empty graph.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lua_synth_fixture.h"
#include "modular/graph/synth_wrapper_module.h"
#include "modular/records/ports.h"
#include "scripting/dsp/graph_library.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using GraphLibraryTest = LuaSynthTest;

// Every error carries the script position in front of its fixed text.
static std::string at_line(const std::string& text)
{
    // MatchesRegex must match the whole string, so the position is part of the pattern, and
    // callers have to escape the dots and brackets of the fixed text.
    return "test:[0-9]+: " + text;
}

TEST_F(GraphLibraryTest, AddBuildsCreationLinesFromTheTypeDefaults)
{
    ASSERT_TRUE(buildWith("g.add('a', 'test_recorder')\n"
                          "g.add('b', 'test_recorder', '')\n"
                          "g.add('c', 'test_recorder', '7 0.25')",
                          48000.0f));
    // An empty argument text counts as none given, so a and b both get the defaults 3 and 0.5. The
    // defaults leave two spaces before the instance name, while arguments written by the script
    // leave one.
    EXPECT_THAT(RecorderLog::get().lines,
                ElementsAre("48000 1024 3 0.5  a", "48000 1024 3 0.5  b", "48000 1024 7 0.25 c"));
    // Ids count up from 600 in the order the modules are added: a is 600, b 601 and c 602.
    EXPECT_EQ(module("a")->id, 600u);
    EXPECT_EQ(module("c")->id, 602u);
}

TEST_F(GraphLibraryTest, AddPolyMakesPrototypeAndVoices)
{
    // The prototype serves as the first voice and keeps the plain name, so a polyphony of 3 makes
    // osc, osc_2 and osc_3. The last module name is that of the prototype, although the voices
    // have later ids.
    ASSERT_TRUE(buildWith("g.setPolyphony(3)\n g.addPoly('osc', 'test_gain')\n"
                          "out.polyphony = g.getPolyphony()\n out.last = g.getLastModuleName()"));
    EXPECT_EQ(result("polyphony"), "3");
    EXPECT_EQ(result("last"), "osc");
    const t_module* prototype = module("osc");
    ASSERT_NE(prototype, nullptr);
    // The voice list starts with the voice made last and runs back: osc_3, then osc_2. The
    // prototype itself is not at its head.
    EXPECT_EQ(prototype->voices->voice, module("osc_3"));
    EXPECT_EQ(prototype->voices->next->voice, module("osc_2"));
    EXPECT_EQ(module("osc_3")->id, 602u);
}

// Script numbers are bounded before they become ints: a plain cast of 99999999999 wraps to over a billion.
TEST_F(GraphLibraryTest, PolyphonyIsBoundedToOneVoicePerTimeSaverGroup)
{
    // Too large numbers end at 128 and negative ones at 0. The expression 0/0 gives NaN, which
    // compares false with any limit and so needs an answer of its own, here 0.
    const struct
    {
        const char* asked;
        const char* polyphony;
    } cases[] = {{"2000000000", "128"}, {"99999999999", "128"}, {"1e300", "128"},
                 {"-99999999999", "0"}, {"0/0", "0"},           {"3", "3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        ASSERT_TRUE(
            buildWith(std::string("g.setPolyphony(") + c.asked + ")\n out.polyphony = g.getPolyphony()"));
        EXPECT_EQ(result("polyphony"), c.polyphony);
        // The next case calls buildWith again on the same dsp, so the synth of this case is taken
        // down first.
        dsp.shutdown();
    }
    // The bounded number is also the one addPoly uses: 128 voices are v and v_2 to v_128, so v_129
    // must not exist.
    ASSERT_TRUE(buildWith("g.setPolyphony(99999999999)\n g.addPoly('v', 'test_gain')"));
    EXPECT_NE(module("v_128"), nullptr);
    EXPECT_EQ(module("v_129"), nullptr);
}

TEST_F(GraphLibraryTest, PortNumbersBeyondAnyRecordConnectNothing)
{
    // Ports and steps far out of range raise no error: the script has to reach its last line and
    // set out.done. In both poly calls the step applies from the second voice on, so the first
    // voice still connects at port 1.
    ASSERT_TRUE(buildWith("g.setPolyphony(2)\n g.addPoly('v', 'test_gain')\n g.add('mix', 'test_recorder')\n"
                          "g.connect('mix', 99999999999, 'v', 1)\n g.connect('mix', 1, 'v', -99999999999)\n"
                          "g.connectPolyToMono('v', 1, 'mix', 1, 99999999999)\n"
                          "g.connectMonoToPoly('mix', 1, 2000000000, 'v', 1)\n out.done = 'yes'"));
    EXPECT_EQ(result("done"), "yes");
    // The prototypes connect; the voices' ports would lie a step of over a thousand ports away.
    EXPECT_TRUE(connected(module("v"), 1, module("mix"), 1));
    EXPECT_TRUE(connected(module("mix"), 1, module("v"), 1));
    EXPECT_FALSE(module_output_is_connected(module("v_2"), 1));
    EXPECT_FALSE(module_input_is_connected(module("v_2"), 1));
}

// The cases run on an empty graph, so a call that falls back on the last added module finds none,
// and a lookup of nobody fails.
TEST_F(GraphLibraryTest, ErrorsRaiseTheirFixedTexts)
{
    const struct
    {
        const char* call;
        // A regular expression, not plain text, which is why its literal dots and brackets are
        // escaped.
        const char* text;
    } cases[] = {
        {"g.add('x', 'nope')", "Unknown module type: nope"},
        {"g.addPoly('x', 'nope')", "Unknown module type: nope"},
        {"g.addSubSynth('x', 'Nothing', 'return 1')", "Unknown sub-synth type: Nothing"},
        {"g.getModuleType(nil)", "No module has been added to the graph yet."},
        {"g.getLastModuleName()", "No module has been added to the graph yet."},
        {"g.setOldSchoolValue('gain', 1)", "No module on which to set a parameter value."},
        {"g.setOldSchoolValue('nobody', 'gain', 1)", "No module on which to set a parameter value."},
        {"g.makePolyphonicModule({'one'})", "Expected table with more than one array elements"},
        {"g.loadModulePreset('a', 'b', 'c')",
         "Expected one or two arguments \\(preset or module name and preset\\)\\. Got 3\\."},
        {"g.loadModulePreset('nobody', 'x')", "LuaSynth - LoadModulePreset: module nobody does not exist\\."},
        {"g.saveModulePreset('nobody')", "LuaSynth - SaveModulePreset: module nobody does not exist\\."},
        {"g.getModuleType('nobody')", "Module nobody doesn't exist\\."},
        {"g.setCapability('nobody', 'module_mode', 'x')", "Module nobody does not exist\\."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        // The script's catch turns the raised error into a value in out.e, so the build itself
        // still succeeds and the message can be read afterwards.
        ASSERT_TRUE(buildWith(std::string("out.e = catch(function() ") + c.call + " end)"));
        EXPECT_THAT(result("e"), MatchesRegex(at_line(c.text)));
        dsp.shutdown();
    }
}

TEST_F(GraphLibraryTest, ErrorsThatNameAModuleOrParameter)
{
    // Without a module name, setInternalValue acts on the module added last, so its error names r
    // and not amp. The list with 5 in it fails at that entry, before the table behind it is looked
    // at. In the list with amp and a table, the table is at Lua index 2, the number its message
    // gives.
    ASSERT_TRUE(buildWith(
        "g.add('amp', 'test_gain')\n g.add('r', 'test_recorder')\n"
        "out.param = catch(function() g.setOldSchoolValue('amp', 'volume', 1) end)\n"
        "out.internal = catch(function() g.setInternalValue('volume', 1) end)\n"
        "out.index = catch(function() g.makePolyphonicModule({'amp', 5, {}, 'r'}) end)\n"
        "out.missing = catch(function() g.makePolyphonicModule({'amp', 'ghost'}) end)\n"
        "out.table = catch(function() g.makePolyphonicModule({'amp', {}}) end)\n"
        "out.target = catch(function() g.setCapability('r', 'module_proxy_declaration', 'ghost', 1) end)\n"
        "out.proxy = catch(function() g.setCapability('r', 'module_proxy_declaration', 'amp', 'x') end)\n"
        "out.unknown = catch(function() g.setCapability('r', 'midi_in') end)\n"
        "out.option = catch(function() g.setCapability('r', 'loud') end)\n"
        "out.lua = catch(function() g.addLua('s', 1, 1, 5) end)"));
    EXPECT_THAT(result("param"), MatchesRegex(at_line("Could not find parameter volume in module amp\\.")));
    EXPECT_THAT(result("internal"), MatchesRegex(at_line("Could not find parameter volume in module r\\.")));
    EXPECT_THAT(result("index"), MatchesRegex(at_line("Module 5 does not exist")));
    EXPECT_THAT(result("missing"), MatchesRegex(at_line("Module ghost does not exist")));
    EXPECT_THAT(result("table"), MatchesRegex(at_line("Expected string at index 2")));
    EXPECT_THAT(result("target"), MatchesRegex(at_line("Could not find module ghost")));
    EXPECT_THAT(result("proxy"), MatchesRegex(at_line("Could not find parameter x in module amp\\.")));
    // midi_in passes as an option name but is refused as a capability, while loud already fails
    // the option check and gets Lua's own wording for it.
    EXPECT_THAT(result("unknown"), MatchesRegex(at_line("Unknown capability: midi_in")));
    EXPECT_THAT(result("option"), HasSubstr("invalid option 'loud'"));
    // The fourth argument of addLua has to be a function. The number 5 in its place raises an
    // error that names the new module s.
    EXPECT_THAT(result("lua"), MatchesRegex(at_line("Expected 'process', function for module s")));
    // A failed makePolyphonicModule leaves the graph as it was.
    EXPECT_EQ(module("amp")->voices, nullptr);
}

// Leaving the argument out is not the same as passing nil: getModuleType(nil) asks for the last
// module, whereas getModuleType() raises Lua's bad argument error.
TEST_F(GraphLibraryTest, ArgumentChecksRaiseTheStandardError)
{
    ASSERT_TRUE(buildWith("out.type = catch(function() g.getModuleType() end)\n"
                          "out.connect = catch(function() g.connect() end)"));
    EXPECT_THAT(result("type"), HasSubstr("bad argument #1 to 'getModuleType'"));
    EXPECT_THAT(result("connect"), HasSubstr("bad argument #1 to 'connect'"));
}

// Missing parts of a connection are filled in: the target is the module added last, here c, and
// the ports are 1. So connect('a') joins a 1 to c 1, connect('a', 2, 3) joins a 2 to c 3,
// connect('a', 'b') joins a 1 to b 1, and the form with four arguments names both modules and both
// ports.
TEST_F(GraphLibraryTest, ConnectFormsByArgumentCount)
{
    ASSERT_TRUE(buildWith("g.add('a', 'test_recorder')\n g.add('b', 'test_recorder')\n"
                          "g.add('c', 'test_recorder')\n"
                          "g.connect('a')\n g.connect('a', 2, 3)\n g.connect('a', 'b')\n"
                          "g.connect('b', 2, 'a', 8)"));
    const t_module* a = module("a");
    const t_module* b = module("b");
    const t_module* c = module("c");
    EXPECT_TRUE(connected(a, 1, c, 1));
    EXPECT_TRUE(connected(a, 2, c, 3));
    EXPECT_TRUE(connected(a, 1, b, 1));
    EXPECT_TRUE(connected(b, 2, a, 8));
    // Output 1 of a and input 3 of c come from two different calls, so they must not end up
    // joined.
    EXPECT_FALSE(connected(a, 1, c, 3));
}

// The last argument is the step between the mixer inputs. Voice k goes to input 1 + (k - 1) * 2,
// so the four voices arrive at 1, 3, 5 and 7 and leave the even inputs free.
TEST_F(GraphLibraryTest, ConnectPolyToMonoSpreadsVoicesByStep)
{
    ASSERT_TRUE(buildWith("g.setPolyphony(4)\n g.addPoly('v', 'test_gain')\n g.add('mix', 'test_recorder')\n"
                          "g.connectPolyToMono('v', 1, 'mix', 1, 2)"));
    const t_module* mix = module("mix");
    EXPECT_TRUE(connected(module("v"), 1, mix, 1));
    EXPECT_TRUE(connected(module("v_2"), 1, mix, 3));
    EXPECT_TRUE(connected(module("v_3"), 1, mix, 5));
    EXPECT_TRUE(connected(module("v_4"), 1, mix, 7));
}

TEST_F(GraphLibraryTest, ConnectMonoToPolyFeedsEachVoiceFromItsOutput)
{
    // The third argument is the step between the source's outputs. With step 1, v takes output 1
    // and v_2 output 2; the target is not named there, so it is the module added last. With step
    // 0, both voices of w share output 2.
    ASSERT_TRUE(buildWith("g.add('src', 'test_recorder')\n g.setPolyphony(2)\n g.addPoly('v', 'test_gain')\n"
                          "g.connectMonoToPoly('src', 1, 1, 1)\n"
                          "g.addPoly('w', 'test_gain')\n g.connectMonoToPoly('src', 2, 0, 'w', 1)"));
    EXPECT_TRUE(connected(module("src"), 1, module("v"), 1));
    EXPECT_TRUE(connected(module("src"), 2, module("v_2"), 1));
    EXPECT_TRUE(connected(module("src"), 2, module("w"), 1));
    EXPECT_TRUE(connected(module("src"), 2, module("w_2"), 1));
}

TEST_F(GraphLibraryTest, TimeSaverDelaysAndThresholds)
{
    // Delays are given in seconds and kept in samples: 0.5 s at 44100 Hz is 22050. The two
    // thresholds are set apart from each other, and the polyphonic one is also handed on to the
    // groups.
    ASSERT_TRUE(buildWith(
        "g.setTimeSaverDelay(0.5)\n g.setPolyTimeSaverThreshold(0.25)\n g.setTimeSaverThreshold(0.125)"));
    EXPECT_EQ(synth()->getTimeSaver()->delay, 22050);
    EXPECT_FLOAT_EQ(synth()->getTimeSaver()->threshold, 0.125f);
    EXPECT_FLOAT_EQ(synth()->getPolyTimeSaver()->threshold, 0.25f);
    EXPECT_FLOAT_EQ(synth()->getPolyTimeSaver()->groups[5].threshold, 0.25f);
    dsp.shutdown();

    // A delay of 0 does not stay 0 in a time saver: it becomes 4000 samples. The polyphonic saver
    // keeps the 0 in its own field, but its groups, checked at the first and at number 127, hold
    // 4000.
    ASSERT_TRUE(buildWith("g.setTimeSaverDelay(0)\n g.setPolyTimeSaverDelay(0)"));
    EXPECT_EQ(synth()->getTimeSaver()->delay, 4000);
    EXPECT_EQ(synth()->getPolyTimeSaver()->delay, 0);
    EXPECT_EQ(synth()->getPolyTimeSaver()->groups[0].delay, 4000);
    EXPECT_EQ(synth()->getPolyTimeSaver()->groups[127].delay, 4000);
}

// Only modules added between beginTimeSaver and endTimeSaver join the group. Neither
// timeSaverCheck nor attachTimeSaver puts the later module out into it.
TEST_F(GraphLibraryTest, TimeSaverRegionsAndChecks)
{
    ASSERT_TRUE(buildWith("g.beginTimeSaver()\n g.add('in', 'test_gain')\n g.endTimeSaver()\n"
                          "g.add('out', 'test_gain')\n g.timeSaverCheck('out', 1)\n g.attachTimeSaver()"));
    EXPECT_EQ(module("in")->time_saver_group, synth()->getTimeSaver());
    EXPECT_EQ(module("out")->time_saver_group, nullptr);
}

TEST_F(GraphLibraryTest, GetModuleTypeAndSamplingRate)
{
    // amp is added last, so nil answers with its type, test_gain, while naming r reaches back to
    // the earlier module.
    ASSERT_TRUE(buildWith("g.add('r', 'test_recorder')\n g.add('amp', 'test_gain')\n"
                          "out.last = g.getModuleType(nil)\n out.named = g.getModuleType('r')\n"
                          "out.rate = g.getSamplingRate()",
                          22050.0f));
    EXPECT_EQ(result("last"), "test_gain");
    EXPECT_EQ(result("named"), "test_recorder");
    EXPECT_EQ(result("rate"), "22050");
}

TEST_F(GraphLibraryTest, ValuesAndPresets)
{
    // setInternalValue goes to amp2, the module added last, and writes 2 there. Loading the preset
    // saved from amp then has to replace that with 0.25. The number 601 addresses amp2 by its id,
    // since amp took 600.
    ASSERT_TRUE(buildWith("g.add('amp', 'test_gain')\n g.add('amp2', 'test_gain')\n"
                          "g.setOldSchoolValue('amp', 'gain', 0.25)\n g.setInternalValue('gain', 2)\n"
                          "out.preset = g.saveModulePreset('amp')\n"
                          "g.loadModulePreset('amp2', out.preset)\n"
                          "out.second = g.saveModulePreset(601)\n out.whole = g.saveModulePreset()"));
    // The message carries the request in and the value out, so its kind is set before the read.
    // Parameter 1 of test_gain is its gain.
    t_message read{};
    read.kind = message_direct_value;
    ASSERT_TRUE(lua_synth_read_direct_parameter(module("amp"), 1, &read));
    EXPECT_FLOAT_EQ(read.value.real, 0.25f);
    EXPECT_THAT(result("preset"), HasSubstr("gain 0.25"));
    EXPECT_THAT(result("second"), HasSubstr("test_gain amp2"));
    EXPECT_THAT(result("second"), HasSubstr("gain 0.25"));
    std::ostringstream whole;
    // saveModulePreset without arguments saves the whole synth, so its text must equal what
    // saveModuleState writes directly.
    synth()->saveModuleState(1, whole);
    EXPECT_EQ(result("whole"), whole.str());
    EXPECT_THAT(result("whole"), HasSubstr("main_synth ls"));
}

// The first name in the list becomes the prototype and the others its voices, so p gets q, and the
// second p is passed over. enslave takes the prototype first: p becomes a voice of r, after which
// the reverse call changes nothing.
TEST_F(GraphLibraryTest, MakePolyphonicModuleAndEnslave)
{
    ASSERT_TRUE(
        buildWith("g.add('p', 'test_gain')\n g.add('q', 'test_gain')\n g.add('r', 'test_gain')\n"
                  "g.makePolyphonicModule({'p', 'q', 'p'})\n g.enslave('r', 'p')\n g.enslave('p', 'r')"));
    const t_module* p = module("p");
    ASSERT_NE(p->voices, nullptr);
    EXPECT_EQ(p->voices->voice, module("q"));
    // A module is never its own voice, nor the voice of its own voice.
    EXPECT_EQ(p->voices->next, nullptr);
    EXPECT_EQ(module("r")->voices->voice, p);
    // Had enslave('p', 'r') been obeyed, r would have p as its prototype while also holding it as
    // a voice, a loop between the two records.
    EXPECT_EQ(module("r")->prototype, nullptr);
}

TEST_F(GraphLibraryTest, SetCapabilityHandsTheSlotItsArguments)
{
    // A master filter that does not exist answers false, unlike a missing proxy target, which
    // raises an error.
    ASSERT_TRUE(buildWith("g.add('amp', 'test_gain')\n g.add('r', 'test_recorder')\n"
                          "out.proxy = g.setCapability('r', 'module_proxy_declaration', 'amp', 'gain')\n"
                          "out.mode = g.setCapability('r', 'module_mode', 'silent_bypass')\n"
                          "out.master = g.setCapability('r', 'master_filter', 'amp')\n"
                          "out.absent = g.setCapability('r', 'master_filter', 'ghost')"));
    EXPECT_EQ(result("proxy"), "true");
    EXPECT_EQ(result("mode"), "true");
    EXPECT_EQ(result("master"), "true");
    EXPECT_EQ(result("absent"), "false");
    t_module* amp = module("amp");
    // The expected texts hold addresses, so they can only be put together once the graph is built.
    // The proxy call hands over the record of amp and the index 1 of its gain parameter.
    char proxy[128];
    snprintf(proxy, sizeof proxy, "r 16 %p 1", static_cast<void*>(amp));
    char master[128];
    // The first address lies directly behind the record, one t_module further on, and the second
    // is the record itself.
    snprintf(master, sizeof master, "r 10 %p %p", static_cast<void*>(amp + 1), static_cast<void*>(amp));
    // Four calls were made but three are logged: the one that answered false never reached the
    // module.
    ASSERT_EQ(RecorderLog::get().capabilities.size(), 3u);
    EXPECT_EQ(RecorderLog::get().capabilities[0], proxy);
    EXPECT_THAT(RecorderLog::get().capabilities[1], HasSubstr("r 18 "));
    EXPECT_EQ(RecorderLog::get().capabilities[2], master);
}

TEST_F(GraphLibraryTest, GetTypesDescribesTheRegistry)
{
    // getTypes answers a list of categories. Each has a name and holds its types as array entries,
    // so ipairs walks the types without meeting the name.
    ASSERT_TRUE(buildWith(
        "local types = g.getTypes()\n"
        "local cat = types[1]\n out.category = cat.name\n"
        "for _, t in ipairs(cat) do if t.type == 'test_recorder' then\n"
        "  out.name, out.help = t.name, t.help\n"
        "  out.ports = t.inputs[1] .. '/' .. t.outputs[1]\n"
        "  out.init = table.concat(t.init, ';')\n out.parameters = table.concat(t.parameters, ';')\n"
        "end end"));
    EXPECT_EQ(result("category"), "Test");
    EXPECT_EQ(result("name"), "Recorder");
    EXPECT_EQ(result("help"), "Keeps its creation line.");
    EXPECT_EQ(result("ports"), "In A/Out A");
    // The ranges of the sampling rate and the buffer size stand in front of the type's own
    // arguments, in the order of the creation line.
    EXPECT_EQ(result("init"),
              "Sampling Rate (4000 to 44100);Buffer Size (256 to 4096);count (0 to 9);level (0 to 1)");
    // Parameters are listed by index and name, so depth is parameter 4.
    EXPECT_EQ(result("parameters"), "4 - depth");
}

// An instance name keeps 63 characters. Polyphony 12 needs up to three more for "_12", so the stem
// is cut to 60, which also drops the v at the end. The lookup with the uncut name of 80 characters
// still finds the module.
TEST_F(GraphLibraryTest, LongInstanceNamesAreCutWhereRecordsKeepThem)
{
    const std::string name(80, 'n');
    ASSERT_TRUE(
        buildWith("local long = string.rep('n', 80)\n"
                  "g.add(long, 'test_recorder')\n g.setPolyphony(12)\n g.addPoly(long .. 'v', 'test_gain')\n"
                  "out.type = g.getModuleType(long)\n out.last = g.getLastModuleName()"));
    EXPECT_EQ(RecorderLog::get().lines.front(), "44100 1024 3 0.5  " + name.substr(0, 63));
    EXPECT_EQ(result("type"), "test_recorder");
    // Room is left for the voice numbers, so that every voice keeps a name of its own.
    const std::string stem = std::string(60, 'n');
    EXPECT_EQ(result("last"), stem);
    EXPECT_NE(module((stem + "_12").c_str()), nullptr);
    // The full 60 + 3 characters must be in the record itself, since a shorter cut would give
    // voices 10, 11 and 12 the same name.
    EXPECT_STREQ(module((stem + "_12").c_str())->name, (stem + "_12").c_str());
}

TEST_F(GraphLibraryTest, GraphChangesAreRefusedOnceTheGraphIsBuilt)
{
    // The script keeps g in the global G, so that the library can still be called after the build
    // is over.
    ASSERT_TRUE(buildWith("G = g\n g.add('a', 'test_gain')"));
    // The refusal is silent: the chunk has to run through without an error, and reading calls such
    // as getPolyphony go on answering, here with 1.
    ASSERT_EQ(luaL_dostring(L, "G.add('b', 'test_gain'); G.connect('a', 'a'); return G.getPolyphony()"), 0);
    EXPECT_EQ(module("b"), nullptr);
    EXPECT_FALSE(connected(module("a"), 1, module("a"), 1));
    EXPECT_EQ(lua_tointeger(L, -1), 1);
}

TEST_F(GraphLibraryTest, LibraryWithoutInterfaceDoesNothing)
{
    push_graph_library(L, nullptr);
    lua_setglobal(L, "lib");
    // select('#') counts returned values, so a sum of 0 means that neither call returned anything,
    // not even nil. The unknown type raises no error either, because there is no interface to look
    // it up in.
    ASSERT_EQ(luaL_dostring(L, "return select('#', lib.getPolyphony()) + select('#', lib.add('a', 'nope'))"),
              0);
    EXPECT_EQ(lua_tointeger(L, -1), 0);
}

// What the creator callback was last given and what it made, kept in globals because a plain
// function pointer can carry no state of its own.
static QelDSPInterface* created_dsp = nullptr;
static std::string created_code;
static lua_State* created_state = nullptr;
static CTypeRepository* created_registry = nullptr;

static QelDSPInterface* create_test_sub_synth(const char* code, lua_State* state, CTypeRepository* registry)
{
    created_code = code;
    created_state = state;
    created_registry = registry;
    return created_dsp = new QelDSPInterface();
}

// Counterpart of create_test_sub_synth: the object comes from new there, so it has to be released
// with delete here.
static void destroy_test_sub_synth(QelDSPInterface* dsp)
{
    delete dsp;
}

TEST_F(GraphLibraryTest, AddSubSynthHandsTheDescriptionToItsModule)
{
    const QelSubSynthType type{"Tester", create_test_sub_synth, destroy_test_sub_synth};
    // The request takes its data as a plain mutable pointer, hence the const_cast. The type must
    // be registered before the script runs, or addSubSynth would raise its unknown type error.
    dsp.request(dspRequestRegisterSubSynth, const_cast<QelSubSynthType*>(&type));
    ASSERT_TRUE(buildWith("g.addSubSynth('sub', 'Tester', 'return 42')\n out.type = g.getModuleType('sub')"));
    EXPECT_EQ(result("type"), "qel_dsp_interface_module");
    EXPECT_EQ(created_code, "return 42");
    EXPECT_EQ(created_state, L);
    EXPECT_EQ(created_registry, &registry);
    // The module must wrap the very object the creator returned, not another one.
    EXPECT_EQ(class_module_object<QelDSPInterfaceModule>(module("sub"))->getDSP(), created_dsp);
}

TEST_F(GraphLibraryTest, EachSynthKeepsItsOwnScriptModuleTables)
{
    ASSERT_TRUE(build("return function(g) end"));
    // The tables are looked up by synth and by script function. A marker field is left in one of
    // them, so that later lookups can tell the same table from a fresh one.
    lua_synth_push_module_table(L, synth(), lua_synth_module_process);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "marker");
    lua_pop(L, 1);

    // Another synth built in the same state leaves these tables alone.
    LuaSynthInterface other(&registry);
    attach(other, "return function(g) end");
    ASSERT_TRUE(other.initialize(44100.0f));
    lua_synth_push_module_table(L, synth(), lua_synth_module_process);
    lua_getfield(L, -1, "marker");
    EXPECT_TRUE(lua_toboolean(L, -1));
    // Two values go: the field just read and the table it came from.
    lua_pop(L, 2);
    other.shutdown();

    // A rebuild starts with fresh tables; a synth that is gone has none.
    dsp.reset(48000.0f);
    // synth() is asked again here, because the reset has rebuilt the graph.
    lua_synth_push_module_table(L, synth(), lua_synth_module_process);
    lua_getfield(L, -1, "marker");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
    lua_synth_push_module_table(L, nullptr, lua_synth_module_set);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

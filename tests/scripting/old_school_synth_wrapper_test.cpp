/*
 * Checks a wrapper that gives an inner DSP a plain host parameter interface by way of a Lua
 * converter script. A host call goes from the wrapper into the script's multiParameterConverter,
 * and the script reaches the inner DSP through accessor functions that become request codes and
 * messages. State floats travel the other way, from the inner DSP's reports after a block to the
 * host. The fixture owns the Lua state, a recording inner DSP and the wrapper; a converter has to
 * be in the Lua globals before the wrapper is built, because the constructor initialises it.
 */
#include "scripting/dsp/old_school_synth_wrapper.h"

#include "modular/records/message.h"
#include "modular/records/report_writer.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// An inner DSP that answers the lookups from small tables and records what reaches it.
class RecordingDSP : public QelDSPInterface
{
public:
    // Records the rate even when the answer is false, so the tests can count attempts and not just
    // successes.
    bool initialize(float rate) override
    {
        initialized.push_back(rate);
        return initializeAnswer;
    }
    void shutdown() override { ++shutdowns; }
    void reset(float rate) override { resets.push_back(rate); }
    bool process(const MidiEventBuffer*, MidiEventBuffer*, const float* const*, float* const*, uint32_t,
                 uint32_t, uint32_t, const TransportRecord*) override
    {
        ++blocks;
        return true;
    }
    int request(int code, void* data) override
    {
        // Noted before the switch, so count and the size of codes include requests that get no
        // special answer.
        codes.push_back(code);
        switch (code)
        {
        case dspRequestLoadPatch:
            patches.push_back(static_cast<const char*>(data));
            return 0;
        case dspRequestSendMessage:
            // Copies the message, since the pointer belongs to the caller and may not outlive the
            // call.
            sent.push_back(*static_cast<t_message*>(data));
            return 0;
        case dspRequestReadParameter:
            return read(*static_cast<t_message*>(data));
        case dspRequestModuleId:
        {
            auto found = moduleIds.find(static_cast<const char*>(data));
            return found == moduleIds.end() ? -1 : found->second;
        }
        case dspRequestParameterId:
        {
            const auto* lookup = static_cast<QelParameterIdRequest*>(data);
            auto found = parameterIds.find({lookup->moduleId, lookup->parameterName});
            return found == parameterIds.end() ? -1 : found->second;
        }
        // Hands out a pointer into the reports vector and returns the number of entries. The
        // pointer holds only as long as the vector is not changed, so tests fill it before they
        // process a block.
        case dspRequestReports:
            *static_cast<const ParameterReport**>(data) = reports.data();
            return static_cast<int>(reports.size());
        default:
            // Code 77 has no case of its own; its odd answer lets a test see that an unknown
            // request came through with its result intact.
            return code == 77 ? 1234 : 0;
        }
    }

    // Answers in the caller's message. An unknown parameter gives an integer 0 and -1; a known one
    // keeps the direct kind if that was asked for and otherwise becomes a float.
    int read(t_message& message)
    {
        auto found = values.find({message.module_id, message.parameter_id});
        if (found == values.end())
        {
            message.kind = message_int;
            message.value.integer = 0;
            return -1;
        }
        if (message.kind != message_direct_value)
            message.kind = message_float;
        message.value.real = found->second;
        return 0;
    }

    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }

    bool initializeAnswer = true;
    std::vector<float> initialized;
    std::vector<float> resets;
    int shutdowns = 0;
    int blocks = 0;
    std::vector<int> codes;
    std::vector<std::string> patches;
    std::vector<t_message> sent;
    std::map<std::pair<int, int>, float> values;
    std::map<std::string, int> moduleIds;
    std::map<std::pair<int, std::string>, int> parameterIds;
    std::vector<ParameterReport> reports;
};

// A converter that records its calls in globals and answers fixed values.
const char recordingConverter[] = R"lua(
lastSet = { 0, 0 }
initCount = 0
multiParameterConverter = {
  createConverterForObject = function(object, name) created = { object, name } end,
  initOldSchoolParametersForObject = function(object, a)
    initCount = initCount + 1; accessors = a; initObject = object
  end,
  getParameterCountForObject = function() return 12 end,
  getExportedParameterCountForObject = function() return 8 end,
  getOldSchoolParameterForObject = function(object, i) lastGet = i; return i * 0.5 end,
  setOldSchoolParameterForObject = function(object, i, v) lastSet[1] = i; lastSet[2] = v end,
  getRequiredOldSchoolStateFloatForObject = function() return stateFloats end,
}
)lua";

class OldSchoolSynthWrapperTest : public ::testing::Test
{
protected:
    // The lookup tables are filled before any wrapper exists, because names may already be
    // resolved while it is being constructed.
    OldSchoolSynthWrapperTest()
    {
        luaL_openlibs(L);
        inner.moduleIds = {{"osc", 600}, {"amp", 601}};
        inner.parameterIds = {{{600, "pitch"}, 4}, {{601, "volume"}, 2}};
        inner.values = {{{600, 4}, 64.0f}, {{601, 2}, 0.75f}};
    }
    ~OldSchoolSynthWrapperTest() override
    {
        // The wrapper holds L, so it has to go before the state is closed. Left to the member
        // destructors, it would outlive the closed state.
        adapter.reset();
        lua_close(L);
    }

    OldSchoolSynthWrapper& make(const std::string& script)
    {
        // The script runs first so that the constructor finds its converter. A second call in one
        // test builds the new wrapper before the old one is destroyed, and references from the
        // first call then dangle.
        run(script);
        adapter = std::make_unique<OldSchoolSynthWrapper>(&inner, L, "Test");
        return *adapter;
    }

    void run(const std::string& script)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(luaL_dostring(L, script.c_str()), 0) << lua_tostring(L, -1);
    }

    // The result of a Lua expression through tostring.
    std::string eval(const std::string& expression)
    {
        // The successful path pops its result again, which keeps the later checks for an empty Lua
        // stack meaningful. tostring needs an argument, so an expression that yields no value at
        // all comes back as "error".
        if (luaL_dostring(L, ("return tostring(" + expression + ")").c_str()) != 0)
            return "error";
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    void processBlock()
    {
        // Four frames match the array length passed below. The inner DSP writes no audio; the
        // block matters because the wrapper picks up the reports with it.
        float left[4] = {}, right[4] = {};
        float* outputs[] = {left, right};
        adapter->process(nullptr, nullptr, nullptr, outputs, 4, 0, 2, nullptr);
    }

    lua_State* L = luaL_newstate();
    RecordingDSP inner;
    std::unique_ptr<OldSchoolSynthWrapper> adapter;
};

TEST_F(OldSchoolSynthWrapperTest, ConstructionInitialisesTheInnerDSPThenTheConverter)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    EXPECT_EQ(inner.initialized, std::vector<float>{44100.0f});
    EXPECT_EQ(eval("initCount"), "1");
    lua_getglobal(L, "initObject");
    // The script sees the inner DSP and not the wrapper. The cast gives the interface pointer,
    // which is the address to compare with.
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<QelDSPInterface*>(&inner));
    lua_pop(L, 1);
    EXPECT_EQ(dsp.getName(), "Test");
    EXPECT_EQ(dsp.getInnerDSP(), &inner);
    EXPECT_EQ(dsp.getConverterState(), L);
}

TEST_F(OldSchoolSynthWrapperTest, HostParametersGoThroughTheConverterWithOneBasedIndices)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    EXPECT_EQ(dsp.getParameterCount(), 12u);
    EXPECT_EQ(dsp.getExportedParameterCount(), 8u);
    // Host index 0 reaches the script as 1, which answers 1 * 0.5. In the same way host index 4 is
    // recorded as 5.
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.5f);
    EXPECT_EQ(eval("lastGet"), "1");
    dsp.setParameter(4, 0.25f);
    EXPECT_EQ(eval("lastSet[1] .. ' ' .. lastSet[2]"), "5 0.25");
    EXPECT_EQ(lua_gettop(L), 0);
}

// Metamethods still take part in finding the converter, and one that raises an error stays inside the call.
TEST_F(OldSchoolSynthWrapperTest, AConverterFoundThroughMetatablesIsCalledAsAPlainOne)
{
    struct Case
    {
        const char* what;
        const char* script;
        float got;
        const char* set;
    };
    const Case cases[] = {
        {"functions from the table's metatable",
         "local plain = multiParameterConverter"
         " multiParameterConverter = setmetatable({}, { __index = plain })",
         0.5f, "5 0.25"},
        {"the table from the globals' metatable",
         "local plain = multiParameterConverter multiParameterConverter = nil"
         " setmetatable(_G, { __index = function(_, name)"
         " if name == 'multiParameterConverter' then return plain end end })",
         0.5f, "5 0.25"},
        {"globals that refuse an absent name",
         "multiParameterConverter = nil"
         " setmetatable(_G, { __index = function(_, name) error('no global ' .. name) end })",
         0.0f, "0 0"},
    };
    for (const Case& c : cases)
    {
        // Defines the plain converter and lastSet afresh for each case; the case's own script then
        // hides or removes the converter.
        run(recordingConverter);
        OldSchoolSynthWrapper& dsp = make(c.script);
        EXPECT_EQ(dsp.getParameter(0), c.got) << c.what;
        dsp.setParameter(4, 0.25f);
        // Takes the metatable off the globals before eval looks at them, so neither this check nor
        // the next case runs under the altered lookup.
        run("setmetatable(_G, nil)");
        EXPECT_EQ(eval("lastSet[1] .. ' ' .. lastSet[2]"), c.set) << c.what;
        EXPECT_EQ(lua_gettop(L), 0) << c.what;
    }
}

TEST_F(OldSchoolSynthWrapperTest, WithoutAConverterEverythingAnswersZero)
{
    OldSchoolSynthWrapper& dsp = make("");
    EXPECT_EQ(dsp.getParameterCount(), 0u);
    EXPECT_EQ(dsp.getExportedParameterCount(), 0u);
    EXPECT_EQ(dsp.getParameter(3), 0.0f);
    dsp.setParameter(3, 1.0f);
    EXPECT_EQ(dsp.getSynthStateFloatCount(), 0u);
    // With no converter there is nobody to turn a host value into messages, so setParameter sends
    // nothing to the inner DSP.
    EXPECT_TRUE(inner.sent.empty());
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(OldSchoolSynthWrapperTest, FailingOrOddConverterAnswersAreReadAsZero)
{
    // Covers a raised error, a negative count, NaN for host parameter 0 and a text for host
    // parameter 1. Each is read as zero, and the stack is empty afterwards, even after the errors.
    OldSchoolSynthWrapper& dsp = make(R"lua(
      multiParameterConverter = {
        getParameterCountForObject = function() error('broken') end,
        getExportedParameterCountForObject = function() return -3 end,
        getOldSchoolParameterForObject = function(o, i) if i == 1 then return 0/0 end return 'text' end,
        setOldSchoolParameterForObject = function() error('broken') end,
        getRequiredOldSchoolStateFloatForObject = function() error('broken') end,
      })lua");
    EXPECT_EQ(dsp.getParameterCount(), 0u);
    EXPECT_EQ(dsp.getExportedParameterCount(), 0u);
    EXPECT_EQ(dsp.getParameter(0), 0.0f);
    EXPECT_EQ(dsp.getParameter(1), 0.0f);
    dsp.setParameter(0, 1.0f);
    EXPECT_EQ(dsp.getSynthStateFloatCount(), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
}

// Parameter changes come on the audio thread while the collector is stopped: they must leave no garbage.
TEST_F(OldSchoolSynthWrapperTest, ConverterCallsLeaveNoGarbage)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    // One call of each kind before measuring, so that whatever Lua allocates on first use is
    // already in the count.
    dsp.setParameter(0, 0.0f);
    dsp.getParameter(0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // With the collector stopped, garbage can only add up. The count is in kilobytes, hence the
    // many turns: 16 bytes a turn would already show as about 156.
    lua_gc(L, LUA_GCSTOP, 0);
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    for (int i = 0; i < 10000; ++i)
    {
        dsp.setParameter(i % 5, 0.5f * i);
        dsp.getParameter(i % 5);
        dsp.getParameterCount();
    }
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), before);
}

TEST_F(OldSchoolSynthWrapperTest, AccessorsSendAndReadParameterMessages)
{
    make(recordingConverter);
    run("accessors.setParameter(600, 4, 70.5) accessors.setDirectParameter(601, 2, 0.3)");
    ASSERT_EQ(inner.sent.size(), 2u);
    // The two setters differ in the message kind alone: the plain one sends message_float, the
    // direct one message_direct_value. Module, parameter and value pass through unchanged.
    EXPECT_EQ(inner.sent[0].kind, message_float);
    EXPECT_EQ(inner.sent[0].module_id, 600);
    EXPECT_EQ(inner.sent[0].parameter_id, 4);
    EXPECT_FLOAT_EQ(inner.sent[0].value.real, 70.5f);
    EXPECT_EQ(inner.sent[1].kind, message_direct_value);
    EXPECT_FLOAT_EQ(inner.sent[1].value.real, 0.3f);

    EXPECT_EQ(eval("accessors.getParameter(600, 4)"), "64");
    EXPECT_EQ(eval("accessors.getDirectParameter(601, 2)"), "0.75");
    // The inner DSP does not know parameter 99 and answers with an integer 0, which the script
    // receives as a plain 0.
    EXPECT_EQ(eval("accessors.getParameter(600, 99)"), "0");
    EXPECT_EQ(eval("accessors.getModuleIdFromName('amp')"), "601");
    EXPECT_EQ(eval("accessors.getParameterIdFromName(600, 'pitch')"), "4");
}

TEST_F(OldSchoolSynthWrapperTest, AccessorsIgnoreNegativeIdsWrongCountsAndAbsentNames)
{
    make(recordingConverter);
    // Taken after make, so requests made during construction do not count.
    const int requestsBefore = static_cast<int>(inner.codes.size());
    // Negative ids, missing arguments, NaN and infinity are all dropped before a request is made.
    // The same goes for reading with 1e300, which fits no int.
    run("accessors.setParameter(-1, 4, 1) accessors.setParameter(600, -4, 1) accessors.setParameter(600, 4)"
        " accessors.setDirectParameter(600) accessors.setParameter() accessors.setParameter(600, 4, 0/0)"
        " accessors.setDirectParameter(600, 4, 1/0)");
    EXPECT_EQ(eval("accessors.getParameter(-600, 4)"), "0");
    EXPECT_EQ(eval("accessors.getDirectParameter(600)"), "0");
    EXPECT_EQ(eval("accessors.getParameter(1e300, 4)"), "0");
    EXPECT_EQ(static_cast<int>(inner.codes.size()), requestsBefore);
    EXPECT_TRUE(inner.sent.empty());

    // select('#', ...) counts results: an unknown or missing name yields no value at all, not even
    // nil. These lookups stand after the request count check because they may ask the inner DSP.
    EXPECT_EQ(eval("select('#', accessors.getModuleIdFromName('missing'))"), "0");
    EXPECT_EQ(eval("select('#', accessors.getModuleIdFromName())"), "0");
    EXPECT_EQ(eval("select('#', accessors.getParameterIdFromName(600, 'missing'))"), "0");
    EXPECT_EQ(eval("select('#', accessors.getParameterIdFromName(600))"), "0");
}

TEST_F(OldSchoolSynthWrapperTest, StateFloatsResolveNamesAndTakeTheBlocksReports)
{
    // Set before make, as the list is fetched from the script during construction. Names resolve
    // to 600 and 4, numbers are used as they are, and a third field is the starting value. The
    // unknown module and the text keep their places, so later indices do not shift.
    run("stateFloats = { { 'osc', 'pitch' }, { 3, 7, 0.5 }, { 'missing', 'pitch', 0.9 }, 'not a table' }");
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    ASSERT_EQ(dsp.getSynthStateFloatCount(), 4u);
    EXPECT_EQ(dsp.getSynthStateFloat(0), 0.0f);
    EXPECT_FLOAT_EQ(dsp.getSynthStateFloat(1), 0.5f);
    EXPECT_EQ(dsp.getSynthStateFloat(2), 0.0f);

    // The two reports for 3, 7 show that the last one in a block wins, giving 0.9. The report for
    // 0, 0 must not land in the entries that could not be resolved. Index 4 is past the end and
    // answers zero.
    inner.reports = {{3, 7, 0.8f}, {600, 4, 12.0f}, {0, 0, 5.0f}, {3, 7, 0.9f}};
    processBlock();
    EXPECT_FLOAT_EQ(dsp.getSynthStateFloat(0), 12.0f);
    EXPECT_FLOAT_EQ(dsp.getSynthStateFloat(1), 0.9f);
    EXPECT_EQ(dsp.getSynthStateFloat(2), 0.0f);
    EXPECT_EQ(dsp.getSynthStateFloat(3), 0.0f);
    EXPECT_EQ(dsp.getSynthStateFloat(4), 0.0f);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(OldSchoolSynthWrapperTest, OnlyANewRateRebuildsTheInnerSynth)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    // The constructor already initialised at this rate, so the call succeeds without touching the
    // inner DSP or the converter.
    EXPECT_TRUE(dsp.initialize(44100.0f));
    EXPECT_EQ(inner.initialized.size(), 1u);
    EXPECT_EQ(eval("initCount"), "1");

    EXPECT_TRUE(dsp.initialize(48000.0f));
    EXPECT_EQ(inner.initialized, (std::vector<float>{44100.0f, 48000.0f}));
    EXPECT_EQ(eval("initCount"), "2");

    // Zero, negative and NaN rates are refused before they reach the inner DSP, which keeps its
    // two recorded rates and is not shut down.
    for (float unusable : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(dsp.initialize(unusable));
    EXPECT_EQ(inner.initialized.size(), 2u);
    EXPECT_EQ(inner.shutdowns, 0);
}

TEST_F(OldSchoolSynthWrapperTest, InitializeAnswersWhetherTheInnerDSPIsReady)
{
    // Set before make so that the start inside the constructor fails. A later initialize at that
    // same rate must not take it for done and still answers false.
    inner.initializeAnswer = false;
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    EXPECT_FALSE(dsp.initialize(44100.0f));
    inner.initializeAnswer = true;
    EXPECT_TRUE(dsp.initialize(96000.0f));
}

// The graph built at construction is the one the first switch-on at its rate plays: a reset at the same rate
// only resets the modules, a new rate has the inner DSP rebuild, and neither initialises the converter again
// (the inner DSP keeps what the converter sent it).
TEST_F(OldSchoolSynthWrapperTest, AResetRebuildsOnlyAtANewRateAndNeverInitialisesTheConverterAgain)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    dsp.reset(44100.0f);
    dsp.reset(44100.0f);
    // A reset at the current rate arrives as a dspRequestResetModules request and not as a reset
    // call, so resets stays empty while the count goes to 2.
    EXPECT_TRUE(inner.resets.empty());
    EXPECT_EQ(inner.initialized, std::vector<float>{44100.0f});
    EXPECT_EQ(inner.count(dspRequestResetModules), 2);
    EXPECT_EQ(eval("initCount"), "1");

    dsp.reset(48000.0f);
    dsp.reset(48000.0f);
    EXPECT_EQ(inner.resets, std::vector<float>{48000.0f});
    // Of the two resets at 48000 the first rebuilds through the inner reset and the second only
    // resets the modules, which makes 3 in all.
    EXPECT_EQ(inner.count(dspRequestResetModules), 3);
    EXPECT_EQ(eval("initCount"), "1");

    // Back at the construction's rate is a new rate as well.
    dsp.reset(44100.0f);
    EXPECT_EQ(inner.resets, (std::vector<float>{48000.0f, 44100.0f}));
    EXPECT_EQ(inner.initialized, std::vector<float>{44100.0f});
    EXPECT_EQ(eval("initCount"), "1");
}

TEST_F(OldSchoolSynthWrapperTest, ShutdownHappensOnceAndAShutDownSynthComesBackOnlyThroughInitialize)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    dsp.shutdown();
    // The second call finds the synth already shut down and does not reach the inner DSP again.
    dsp.shutdown();
    EXPECT_EQ(inner.shutdowns, 1);
    dsp.reset(44100.0f);
    EXPECT_TRUE(inner.resets.empty());
    // The rate is the same as before, yet the inner DSP is initialised a second time, because a
    // shutdown leaves nothing to reuse.
    EXPECT_TRUE(dsp.initialize(44100.0f));
    EXPECT_EQ(inner.initialized.size(), 2u);
    // This is the unique_ptr's reset: it destroys the wrapper, whose destructor shuts down the
    // synth that was brought back.
    adapter.reset();
    EXPECT_EQ(inner.shutdowns, 2);
}

TEST_F(OldSchoolSynthWrapperTest, Request10PublishesPresetLoadingAndSoftResetInAnotherState)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    lua_State* controller = luaL_newstate();
    luaL_openlibs(controller);
    // The state given here is separate from the converter's. The wrapper puts its own pointer into
    // that state's registry and an oldSchoolSynth table into its globals.
    EXPECT_EQ(dsp.request(dspRequestAttachLuaState, controller), 0);
    lua_getfield(controller, LUA_REGISTRYINDEX, "OldSchoolSynthWrapperInstance");
    EXPECT_EQ(lua_touserdata(controller, -1), static_cast<QelDSPInterface*>(&dsp));
    lua_pop(controller, 1);

    // The doubled backslashes reach Lua as \n escapes, so the patch holds real line breaks. The
    // loadPreset call without an argument loads nothing and raises no error.
    ASSERT_EQ(luaL_dostring(controller, "oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')"
                                        " oldSchoolSynth.loadPreset() oldSchoolSynth.softReset()"),
              0);
    EXPECT_EQ(inner.patches, std::vector<std::string>{"main_synth ls\n{\n}\n"});
    EXPECT_EQ(inner.count(dspRequestResetModules), 1);
    // The wrapper answers the attach request itself, so the inner DSP does not see it.
    EXPECT_EQ(inner.count(dspRequestAttachLuaState), 0);
    lua_close(controller);
}

TEST_F(OldSchoolSynthWrapperTest, OtherRequestsGoToTheInnerDSPButANullStateGoesNowhere)
{
    OldSchoolSynthWrapper& dsp = make(recordingConverter);
    EXPECT_EQ(dsp.request(77, nullptr), 1234);
    EXPECT_EQ(dsp.request(dspRequestModuleId, const_cast<char*>("amp")), 601);
    // A null state is answered with 0 and is not passed on either, although other codes are
    // forwarded with their data and result.
    EXPECT_EQ(dsp.request(dspRequestAttachLuaState, nullptr), 0);
    EXPECT_EQ(inner.count(dspRequestAttachLuaState), 0);
}

TEST_F(OldSchoolSynthWrapperTest, CreateConverterForObjectCallsTheScriptWhenItHasOne)
{
    run(recordingConverter);
    createConverterForObject(L, &inner, "tarnwell_tw3_params");
    EXPECT_EQ(eval("created[2]"), "tarnwell_tw3_params");
    // Without the converter table, and in the last call without a Lua state, the function does
    // nothing and leaves the stack empty.
    run("multiParameterConverter = nil");
    createConverterForObject(L, &inner, "other");
    createConverterForObject(nullptr, &inner, "other");
    EXPECT_EQ(lua_gettop(L), 0);
}
} // namespace

// The product's converter script over a definition whose second parameter has no module to land on.
TEST_F(OldSchoolSynthWrapperTest, TheConverterScriptMapsValuesOntoItsTargets)
{
    // Puts the source tree's lua directory in front of the search path, so that require finds the
    // converter script there.
    run(std::string("package.path = '") + TW3_SOURCE_DIR + "/lua/?.lua;' .. package.path");
    // The package.preload entry lets require 'test_params' find this definition without a file.
    // Parameter A has a plain target given by name and a direct one given by number; B points at a
    // module the inner DSP does not know.
    run(R"lua(
      package.preload.test_params = function() return { parameters = {
        { name = 'A', min = -1, max = 1, default = 0, targets = {
          { module = 'osc', parameter = 'pitch' }, { module = 'amp', parameter = 2, direct = true } } },
        { name = 'B', min = 0, max = 10, default = 5, targets = { { module = 'missing', parameter = 1 } } },
      }, stateFloats = { { 'amp', 'volume' } } } end
      multiParameterConverter = require 'multi_parameter_converter')lua");
    // Has to come before make: the converter for this object must exist when the wrapper's
    // constructor initialises it. The empty script given to make leaves it in place.
    createConverterForObject(L, &inner, "test_params");
    OldSchoolSynthWrapper& dsp = make("");
    EXPECT_EQ(dsp.getParameterCount(), 2u);
    EXPECT_EQ(dsp.getExportedParameterCount(), 2u);
    EXPECT_EQ(dsp.getSynthStateFloatCount(), 1u);

    struct Sent
    {
        int32_t kind;
        int module;
        int parameter;
        float value;
    };
    // Clears the record after comparing, so each call covers what was sent since the one before.
    // If the sizes differ, the ASSERT returns early and the old messages stay in the record.
    auto expectSent = [&](std::vector<Sent> expected)
    {
        ASSERT_EQ(inner.sent.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(inner.sent[i].kind, expected[i].kind) << i;
            EXPECT_EQ(inner.sent[i].module_id, expected[i].module) << i;
            EXPECT_EQ(inner.sent[i].parameter_id, expected[i].parameter) << i;
            EXPECT_FLOAT_EQ(inner.sent[i].value.real, expected[i].value) << i;
        }
        inner.sent.clear();
    };
    // Construction sends the defaults. A's 0 lies halfway between -1 and 1, and the plain target
    // gets 0.5 * 127 = 63.5. The direct target gets the 0 unscaled.
    expectSent({{message_float, 600, 4, 63.5f}, {message_direct_value, 601, 2, 0.0f}});

    dsp.setParameter(0, 0.5f);
    // A value of 0.5 is three quarters of the way from -1 to 1, so the plain target gets 0.75 *
    // 127 = 95.25.
    expectSent({{message_float, 600, 4, 95.25f}, {message_direct_value, 601, 2, 0.5f}});
    // Read back from the first target and not from the value just set: the inner DSP's table still
    // holds 64, which maps to about 0.008.
    EXPECT_FLOAT_EQ(dsp.getParameter(0), -1.0f + 64.0f / 127.0f * 2.0f);

    // The value is held to B's maximum of 10. No message goes out, as B's one target has no
    // module, and the converter answers with the value it kept.
    dsp.setParameter(1, 20.0f);
    expectSent({});
    EXPECT_EQ(dsp.getParameter(1), 10.0f);
    EXPECT_EQ(dsp.getParameter(2), 0.0f);

    // A new rate initialises the converter again, which sends the value last set for A, 0.5, and
    // not its default: 95.25 instead of 63.5.
    dsp.initialize(48000.0f);
    expectSent({{message_float, 600, 4, 95.25f}, {message_direct_value, 601, 2, 0.5f}});
}

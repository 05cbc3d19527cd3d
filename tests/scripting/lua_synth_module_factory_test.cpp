/*
 * Checks synths that are built from a Lua chunk and wrapped for use inside another synth. The
 * fixture preloads a fake converter that logs into Lua globals and registers the create and
 * destroy functions with its dsp. Tests then build a parent graph with buildWith or call
 * createLuaSynthModule directly, render stereo blocks, and compare samples and logs. The state
 * argument decides ownership: given L, the sub-synth shares the fixture's state and must leave it
 * open; given null, it gets a state of its own that ends with it.
 */
#include "scripting/dsp/lua_synth_module_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_synth_fixture.h"
#include "modular/graph/synth_wrapper_module.h"
#include "modular/midi/midi_event.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/parameter_list.h"
#include "scripting/dsp/old_school_synth_wrapper.h"
#include "scripting/lua_host/lua_state.h"

namespace
{

// A converter that logs what the adapter asks and exports two parameters.
const char fake_converter[] = R"lua(
    created = {}
    parameterLog = {}
    local known = {}
    package.preload.multi_parameter_converter = function()
        local converter = {}
        function converter.createConverterForObject(object, name)
            created[#created + 1] = name
            known[object] = true
        end
        function converter.initOldSchoolParametersForObject(object, accessors) end
        function converter.getParameterCountForObject(object) return known[object] and 2 or 0 end
        function converter.getExportedParameterCountForObject(object) return known[object] and 2 or 0 end
        function converter.getOldSchoolParameterForObject(object, index) return index / 10 end
        function converter.setOldSchoolParameterForObject(object, index, value)
            parameterLog[#parameterLog + 1] = index .. "=" .. value
        end
        return converter
    end
)lua";

// A sub-synth whose script module writes 0.5 and -0.5 into its stereo output.
const char constant_code[] = R"lua(
    return "sub_params", function(g)
        g.addLua("src", 0, 2, function(n, i, o) o[1]:Init(0.5) o[2]:Init(-0.5) end)
        g.add("out", "stereo_audio_out")
        g.connect("src", 1, "out", 1)
        g.connect("src", 2, "out", 2)
    end
)lua";

// Lives outside the fixture because mark_collected is a plain C function that receives nothing but
// the Lua state.
bool gc_sentinel_ran = false;

int mark_collected(lua_State*)
{
    gc_sentinel_ran = true;
    return 0;
}

// A userdata whose __gc marks that the state was closed.
void plant_gc_sentinel(lua_State* state)
{
    // The registry entry keeps the userdata reachable, so an ordinary collection cannot run __gc
    // early and set the flag before the state closes. Each setter pops its value, which leaves the
    // stack as it was.
    lua_newuserdata(state, 1);
    lua_createtable(state, 0, 1);
    lua_pushcfunction(state, mark_collected);
    lua_setfield(state, -2, "__gc");
    lua_setmetatable(state, -2);
    lua_setfield(state, LUA_REGISTRYINDEX, "gc sentinel");
}

class LuaSynthModuleFactoryTest : public LuaSynthTest
{
protected:
    LuaSynthModuleFactoryTest()
    {
        // require looks in package.preload before it searches for files, so the fake must be in
        // place before a sub-synth is built.
        EXPECT_EQ(luaL_dostring(L, fake_converter), 0);
        QelSubSynthType type{lua_synth_module_type_name, createLuaSynthModule, destroyLuaSynthModule};
        dsp.request(dspRequestRegisterSubSynth, &type);
    }

    static void render(QelDSPInterface& target, std::vector<float>& left, std::vector<float>& right,
                       uint32_t frames)
    {
        const MidiEventBuffer midi;
        // 99 is a value no test expects, so a process call that leaves the buffers alone cannot
        // pass, not even where silence is expected.
        left.assign(frames, 99.0f);
        right.assign(frames, 99.0f);
        float* outputs[2] = {left.data(), right.data()};
        target.process(&midi, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
    }

    int luaCount(const char* table)
    {
        // The pop keeps the stack level, which the failing-chunk test relies on when it expects an
        // empty stack after calling this.
        lua_getglobal(L, table);
        const int count = static_cast<int>(lua_objlen(L, -1));
        lua_pop(L, 1);
        return count;
    }

    std::string luaText(const char* chunk)
    {
        if (luaL_dostring(L, chunk) != 0)
            return "error";
        const char* text = lua_tostring(L, -1);
        // The text is copied before the pop, since Lua may free a string once nothing on the stack
        // holds it.
        std::string value = text != nullptr ? text : "<nil>";
        lua_pop(L, 1);
        return value;
    }

    std::vector<float> left;
    std::vector<float> right;
};

TEST_F(LuaSynthModuleFactoryTest, ASubSynthRunsInsideItsParentGraph)
{
    // The long brackets let the inner chunk keep its quotes unescaped within the parent's Lua
    // text.
    const std::string body = std::string("g.addSubSynth('sub', 'LuaSynthModule', [==[") + constant_code +
                             "]==])\n"
                             // The parent's own script module of the same name keeps its functions.
                             "g.addLua('src', 0, 1, function(n, i, o) o[1]:Init(0.25) end)\n"
                             "g.add('mix', 'test_sum')\n"
                             "g.connect('sub', 1, 'mix', 1)\n"
                             "g.connect('src', 1, 'mix', 2)\n"
                             "g.add('out', 'stereo_audio_out')\n"
                             "g.connect('mix', 1, 'out', 1)\n"
                             "g.connect('sub', 2, 'out', 2)\n";
    ASSERT_TRUE(buildWith(body));
    render(dsp, left, right, 256);
    // Left is 0.5 from the sub-synth plus 0.25 from the parent's own src, so 0.75. Had the inner
    // src replaced the parent's functions, the sum would be 1.0. Right bypasses mix and carries
    // the sub-synth's second output unchanged.
    EXPECT_EQ(left[0], 0.75f);
    EXPECT_EQ(left[255], 0.75f);
    EXPECT_EQ(right[0], -0.5f);
    // The chunk's first return value is the name handed to the converter.
    EXPECT_EQ(luaText("return created[1]"), "sub_params");
}

TEST_F(LuaSynthModuleFactoryTest, TheConverterParametersBecomeTheHostModuleParameters)
{
    ASSERT_TRUE(
        buildWith(std::string("g.addSubSynth('sub', 'LuaSynthModule', [==[") + constant_code + "]==])"));
    t_module* host = module("sub");
    ASSERT_NE(host, nullptr);
    const t_parameter_entry* second = module_find_parameter_by_id(host, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->parameter->getName(), "Param2");
    // The fake answers index / 10, so parameter 2 starts at 0.2, narrowed from Lua's double to a
    // float.
    EXPECT_FLOAT_EQ(second->parameter->getValue(), 0.2f);
    t_message message{};
    message.kind = message_direct_value;
    message.module_id = static_cast<int32_t>(host->id);
    message.parameter_id = 2;
    // 0.5 is exact as a float, so the log reads "2=0.5". A value such as 0.2f would gain stray
    // digits when Lua prints it as a double.
    message.value.real = 0.5f;
    dsp.request(dspRequestSendMessage, &message);
    EXPECT_EQ(luaText("return parameterLog[#parameterLog]"), "2=0.5");
}

TEST_F(LuaSynthModuleFactoryTest, ASharedStateStaysOpen)
{
    QelDSPInterface* sub = createLuaSynthModule(constant_code, L, &registry);
    ASSERT_NE(sub, nullptr);
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(sub);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->getConverterState(), L);
    EXPECT_EQ(adapter->getName(), "LuaSynthModule");
    render(*sub, left, right, 64);
    EXPECT_EQ(left[63], 0.5f);
    // The adapter uses L itself, so closing it here would pull the state from under the fixture.
    // Running one more chunk afterwards proves that it survived.
    destroyLuaSynthModule(sub);
    EXPECT_EQ(luaText("return 'still open'"), "still open");
}

TEST_F(LuaSynthModuleFactoryTest, AnOwnStateNamesItsInterfaceAndIsClosedWithIt)
{
    QelDSPInterface* sub = createLuaSynthModule(constant_code, nullptr, &registry);
    auto* adapter = dynamic_cast<OldSchoolSynthWrapper*>(sub);
    ASSERT_NE(adapter, nullptr);
    lua_State* own = adapter->getConverterState();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, L);
    // The owner is the inner synth, not the adapter around it. Casting to void* yields the start
    // of the complete object, so the comparison does not depend on which base class the pointer
    // has.
    EXPECT_EQ(getLuaStateOwner(own), dynamic_cast<void*>(adapter->getInnerDSP()));
    // The fake was preloaded into L alone, so an empty preload table shows that this state is
    // separate.
    ASSERT_EQ(luaL_dostring(own, "return next(package.preload) == nil"), 0);
    EXPECT_TRUE(lua_toboolean(own, -1));
    lua_pop(own, 1);
    render(*sub, left, right, 64);
    EXPECT_EQ(right[0], -0.5f);
    gc_sentinel_ran = false;
    // Closing a state runs the finalizers of its remaining userdata, so the flag turns true if
    // destroying the sub-synth closes its state.
    plant_gc_sentinel(own);
    destroyLuaSynthModule(sub);
    EXPECT_TRUE(gc_sentinel_ran);
}

TEST_F(LuaSynthModuleFactoryTest, AFailingChunkGivesASilentSubSynthWithoutAConverter)
{
    QelDSPInterface* sub = createLuaSynthModule("error('no graph here')", L, &registry);
    ASSERT_NE(sub, nullptr);
    // The chunk fails before it returns a name, so the converter is not asked for anything. The
    // sub-synth still exists, writes zeros over the 99s and leaves no error message on the stack.
    EXPECT_EQ(luaCount("created"), 0);
    EXPECT_EQ(sub->getParameterCount(), 0u);
    render(*sub, left, right, 64);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[63], 0.0f);
    EXPECT_EQ(lua_gettop(L), 0);
    destroyLuaSynthModule(sub);
}

TEST_F(LuaSynthModuleFactoryTest, AChunkWithoutAGraphFunctionBuildsNothing)
{
    QelDSPInterface* sub = createLuaSynthModule("return 'only a name'", L, &registry);
    ASSERT_NE(sub, nullptr);
    // The name alone is enough to reach the converter; without a function as second result the
    // inner synth exists but holds no module.
    EXPECT_EQ(luaText("return created[1]"), "only a name");
    auto* inner = dynamic_cast<LuaSynthInterface*>(dynamic_cast<OldSchoolSynthWrapper*>(sub)->getInnerDSP());
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->getSynth(), nullptr);
    EXPECT_EQ(inner->getSynth()->getLastModule(), nullptr);
    destroyLuaSynthModule(sub);
}

TEST_F(LuaSynthModuleFactoryTest, DestroyingNothingDoesNothing)
{
    // There is nothing to compare: the test passes if the call returns.
    destroyLuaSynthModule(nullptr);
}

} // namespace

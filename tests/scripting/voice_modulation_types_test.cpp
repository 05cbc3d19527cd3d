/*
 * Builds a single polyphonic graph holding one module of each listed voice-modulation type and
 * checks that it can be made, inspected and run. Each type is first looked up in the registry for
 * its category, then added to a generated script. Once the synth has initialized with that script,
 * the modules are found by instance name and compared with the table, and one block is processed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

// The voice-modulation types as a graph script reaches them by name: the plain ones through the categories
// that register them, the rest through the Lua synth's extra types and the class rows.
class VoiceModulationTypes : public LuaSynthTest
{
protected:
    VoiceModulationTypes() { install_built_in_types(); }
};

TEST_F(VoiceModulationTypes, EveryTypeIsMadeByNameInAGraph)
{
    LuaSynthInterface own;
    const CTypeRepository* registry = own.getTypeRepository();
    struct Case
    {
        const char* type;
        const char* category;
        // Creation arguments, passed to `addPoly` only when not empty. For the matrix module "3 2"
        // gives the 3 inputs and 2 outputs expected of it.
        const char* arguments;
        int inputs;
        int outputs;
    };
    const Case cases[] = {
        {"zv_sync_lfo", "Lua Synth Custom Modules", "", 4, 1},
        {"sync_lfo", "Generators", "", 2, 3},
        {"direct_sync_lfo", "Lua Synth Custom Modules", "", 3, 1},
        {"vn_stereo_lfo", "Generators", "", 0, 2},
        {"zv_voltage_vibrato", "Effects", "", 2, 1},
        {"zv_vadsr2", "Lua Synth Custom Modules", "", 2, 3},
        {"DirectModulationMatrixModule", "Lua Synth Custom Modules", "3 2", 3, 2},
        {"direct_delay_fade_envelope", "Lua Synth Custom Modules", "", 11, 11},
        {"direct_param_proxy", "Lua Synth Custom Modules", "", 1, 0},
    };
    std::string body = "g.setPolyphony(2)\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const QELModuleTypeUse* type = registry->findModuleType(c.type);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), c.category);
        // The type name doubles as the instance name, which is what the lookup after `initialize`
        // relies on.
        body += std::string("g.addPoly('") + c.type + "', '" + c.type + "'" +
                (*c.arguments != '\0' ? std::string(", '") + c.arguments + "'" : std::string()) + ")\n";
    }
    // The call's result is kept in the global table `out`, which the script creates before
    // returning the graph function, so that `result("proxy")` can read it later.
    body += "out.proxy = g.setCapability('direct_param_proxy', 'module_proxy_declaration', 'zv_vadsr2', "
            "'attack')\n";
    attach(own, "out = {}\nreturn function(g)\n" + body + "end\n");
    ASSERT_TRUE(own.initialize(44100.0f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const t_module* record = own.getSynth()->findModuleByInstanceName(c.type);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        // Modules added with `addPoly` must have per-voice data.
        EXPECT_NE(record->voices, nullptr);
    }
    EXPECT_EQ(result("proxy"), "true");
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    const MidiEventBuffer none;
    MidiEventBuffer midiOut;
    // One block of 256 frames with no MIDI and no audio input, written to two output channels,
    // must succeed with all the modules in place.
    EXPECT_TRUE(own.process(&none, &midiOut, nullptr, outputs, 256, 0, 2, nullptr));
    own.shutdown();
}

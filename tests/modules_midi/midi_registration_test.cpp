#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/midi/midi_registration.h"
#include "scripting/lua_dsp_requests.h"
#include "scripting/lua_synth.h"
#include "scripting/lua_synth_interface.h"

namespace
{
const QELCategoryUse* subcategory(const QELCategoryUse* category, const std::string& name)
{
    for (int i = 0; category != nullptr && i < category->getSubcategoryCount(); ++i)
        if (name == category->getSubcategory(i)->getName())
            return category->getSubcategory(i);
    return nullptr;
}

std::vector<std::string> type_names(const QELCategoryUse* category)
{
    std::vector<std::string> names;
    for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
        names.push_back(category->getModuleType(i)->getName());
    return names;
}

std::vector<std::string> outlet_names(const QELModuleTypeUse* type)
{
    std::vector<std::string> names;
    for (int i = 0; i < type->getOutletCount(); ++i)
        names.push_back(type->getOutletName(i));
    return names;
}

std::vector<int> message_ids(const QELModuleTypeUse* type)
{
    std::vector<int> ids;
    for (int i = 0; i < type->getMessageCount(); ++i)
        ids.push_back(type->getMessage(i)->getId());
    return ids;
}
} // namespace

class InOutRegistration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install_built_in_types();
        registry.fillAll();
        inOut = registry.findCategory("In/Out");
        ASSERT_NE(inOut, nullptr);
    }
    const QELModuleTypeUse* type(const char* name) const
    {
        const QELModuleTypeUse* found = registry.findModuleType(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    CTypeRepository registry;
    const QELCategoryUse* inOut = nullptr;
};

TEST_F(InOutRegistration, SubcategoriesListTheirTypesInOrder)
{
    EXPECT_EQ(
        type_names(subcategory(inOut, "MIDI")),
        (std::vector<std::string>{"polyvkey", "polykey", "zv_polyvkey", "itpolyvkey", "keyboard", "vkeyboard",
                                  "damper", "mod_wheel", "breath_ctrl", "pitch_wheel", "after_touch"}));
    EXPECT_EQ(type_names(subcategory(inOut, "Inputs")),
              (std::vector<std::string>{"audio_in", "stereo_audio_in"}));
    EXPECT_EQ(type_names(subcategory(inOut, "Outputs")),
              (std::vector<std::string>{"level", "audio_out", "stereo_audio_out"}));
    EXPECT_EQ(type_names(subcategory(inOut, "Sync")),
              (std::vector<std::string>{"master_sync_input", "master_recorder_trig"}));
    std::vector<std::string> inlets;
    std::vector<std::string> outlets;
    for (int k = 1; k <= 12; ++k)
    {
        inlets.push_back("inlet_" + std::to_string(k));
        outlets.push_back("outlet_" + std::to_string(k));
    }
    EXPECT_EQ(type_names(subcategory(inOut, "Inlets")), inlets);
    EXPECT_EQ(type_names(subcategory(inOut, "Outlets")), outlets);
}

TEST_F(InOutRegistration, KeyboardDescriptions)
{
    const QELModuleTypeUse* it = type("itpolyvkey");
    EXPECT_STREQ(it->getDisplayName(), "In-Tune Polyvkey");
    EXPECT_STREQ(it->getLittleHelp(), "In-Tune Polyvkey");
    EXPECT_EQ(message_ids(it), (std::vector<int>{10, 11, 12, 13, 20, 21, 40}));
    EXPECT_EQ(it->findMessage(2), nullptr);
    EXPECT_TRUE(it->isPolyphonicKeyboard());
    EXPECT_EQ(outlet_names(it), (std::vector<std::string>{"Output Gate Signal", "Output Pitch Signal",
                                                          "Output Velocity Signal"}));
    ASSERT_EQ(it->getParameterCount(), 5);
    EXPECT_STREQ(it->getParameter(2)->getName(), "Pitch Wheel Range");
    EXPECT_EQ(it->getParameter(2)->getKind(), creation_argument_float);
    EXPECT_EQ(it->getParameter(4)->getIntMinimum(), 2);
    EXPECT_EQ(it->getParameter(4)->getIntMaximum(), 32);
    EXPECT_NE(it->getCreator(), nullptr);

    EXPECT_EQ(message_ids(type("polykey")), (std::vector<int>{2, 3}));
    EXPECT_EQ(message_ids(type("zv_polyvkey")), (std::vector<int>{2, 3, 4, 5}));
    const QELModuleTypeUse* keyboard = type("keyboard");
    EXPECT_EQ(keyboard->getParameterCount(), 4);
    EXPECT_FALSE(keyboard->isPolyphonicKeyboard());
    const QELModuleTypeUse* damper = type("damper");
    EXPECT_EQ(damper->getParameterCount(), 3);
    EXPECT_STREQ(damper->getParameter(2)->getName(), "MIDI Channel");
    EXPECT_EQ(outlet_names(damper), (std::vector<std::string>{"Output Gate Signal"}));
    EXPECT_STREQ(
        damper->getHelp(),
        "{{\\b Damper} \\par This module is used to receive signal from a MIDI sustain pedal (MIDI \\par "
        "controller number 64) connected to a given {\\i MIDI channel }.  It has \\par no input and one "
        "output, the damper signal, which is equal to 1 when \\par the sustain pedal is pressed and to 0 "
        "when it is released.  This module \\par has no front panel control. \\par} ");
    EXPECT_STREQ(type("mod_wheel")->getDisplayName(), "Modulation Wheel");
}

TEST_F(InOutRegistration, AudioAndSyncEntriesCarryTheirMarks)
{
    EXPECT_TRUE(type("audio_in")->isAudioInput());
    EXPECT_TRUE(type("stereo_audio_in")->isAudioInput());
    EXPECT_TRUE(type("audio_out")->isAudioOutput());
    EXPECT_TRUE(type("stereo_audio_out")->isAudioOutput());
    EXPECT_FALSE(type("level")->isAudioOutput());
    EXPECT_EQ(message_ids(type("stereo_audio_out")), (std::vector<int>{1}));
    EXPECT_STREQ(type("audio_out")->getMessage(0)->getHelp(), "Switch the audio_out");
    EXPECT_STREQ(
        type("level")->getHelp(),
        "{{\\b Level} \\par VU Meter used to show the RMS (root mean square) value of a signal (1 \\par "
        "volt full scale).  This module has one input and no output. \\par} ");
    EXPECT_EQ(outlet_names(type("master_sync_input")),
              (std::vector<std::string>{"Sync Signal", "Start / Stop Signal", "Reset Signal"}));
    for (const char* name : {"audio_in", "stereo_audio_in", "level", "audio_out", "stereo_audio_out"})
    {
        EXPECT_NE(type(name)->getCreator(), nullptr) << name;
        EXPECT_EQ(type(name)->getParameterCount(), 2) << name;
    }
}

TEST_F(InOutRegistration, InletsAndOutlets)
{
    const QELModuleTypeUse* inlet3 = type("inlet_3");
    EXPECT_STREQ(inlet3->getDisplayName(), "Inlet  3");
    EXPECT_STREQ(inlet3->getLittleHelp(), "inlet_3");
    EXPECT_TRUE(inlet3->isInlet());
    EXPECT_EQ(outlet_names(inlet3), (std::vector<std::string>{"inlet #1", "inlet #2", "inlet #3"}));
    const std::string help3 = inlet3->getHelp();
    EXPECT_NE(help3.find("creates 3 inputs for a subpatch"), std::string::npos);
    EXPECT_NE(help3.find("connect the outputs of the {\\b Inlet3} module"), std::string::npos);
    const std::string help1 = type("inlet_1")->getHelp();
    EXPECT_NE(help1.find("creates 1 input for a subpatch"), std::string::npos);
    EXPECT_NE(help1.find("connect the output of the {\\b Inlet1} module"), std::string::npos);

    const QELModuleTypeUse* outlet12 = type("outlet_12");
    EXPECT_STREQ(outlet12->getDisplayName(), "Outlet 12");
    EXPECT_TRUE(outlet12->isOutlet());
    EXPECT_EQ(outlet12->getInletCount(), 12);
    EXPECT_STREQ(outlet12->getInletName(11), "outlet #12");
    for (const QELModuleTypeUse* t : {inlet3, outlet12})
    {
        EXPECT_EQ(t->getCreator(), nullptr);
        EXPECT_EQ(t->getParameterCount(), 0);
    }
}

TEST(InOutRegistrationAlone, SkipsNothingOnAFreshRegistryAndToleratesNone)
{
    register_midi_io_types(nullptr);
    CTypeRepository registry;
    register_midi_io_types(&registry);
    // Types of families not installed here still get their entries.
    EXPECT_NE(registry.findModuleType("master_recorder_trig"), nullptr);
    EXPECT_NE(registry.findModuleType("polyvkey"), nullptr);
}

// Every MIDI type, created by name from a graph script with its default creation arguments.
TEST(MidiTypesFromScripts, AGraphScriptCreatesEveryTypeByName)
{
    install_built_in_types();
    const std::vector<std::string> types = {"polyvkey",
                                            "polykey",
                                            "zv_polyvkey",
                                            "itpolyvkey",
                                            "keyboard",
                                            "vkeyboard",
                                            "damper",
                                            "mod_wheel",
                                            "breath_ctrl",
                                            "pitch_wheel",
                                            "after_touch",
                                            "midi_raw_input",
                                            "midi_prepared_input",
                                            "midi_all_notes_off",
                                            "midi_all_sound_off",
                                            "midi_damper_pedal",
                                            "midi_channel_selector",
                                            "midi_raw_to_clean",
                                            "midi_polyphony_manager",
                                            "direct_midi_to_cv_basic",
                                            "midi_to_cv_basic",
                                            "one_sample_pitch_wheel_source",
                                            "audio_in",
                                            "audio_out",
                                            "level",
                                            "stereo_audio_in",
                                            "stereo_audio_out"};
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "end\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
    }
    // The smoothed sources all carry the one record type name; the rest their own.
    EXPECT_STREQ(dsp.getSynth()->findModuleByInstanceName("m9")->type_name, "mod_wheel");
    EXPECT_STREQ(dsp.getSynth()->findModuleByInstanceName("m3")->type_name, "itpolyvkey");
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("m3")->output_count, 6);
    dsp.shutdown();
    lua_close(L);
}

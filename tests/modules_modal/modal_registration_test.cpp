/*
 * Checks that the modal module types reach the type registry in the right order and with the right
 * creators, and that they can be created by name. Two tables hold the expected names and creator
 * functions; expect_entries compares a category with one of them, and type_names reduces a
 * category to its names where only presence or order matters. The first cases register into
 * registries of their own, while the later ones call install_built_in_types before they look at
 * the complete set. The longest case goes the whole way, from a Lua graph script to records found
 * by instance name.
 */
#include "modules/modal/modal_registration.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_family.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

namespace
{
// One expected registration. The creator is compared as a function pointer, so a type filed under
// the right name with a neighbour's creator fails.
struct Entry
{
    const char* name;
    ModuleCreator creator;
};

// The family's own order; the entries' texts, ports, arguments and messages are in the registry's reviewed dump.
const std::vector<Entry> resonator_entries = {
    {"multi_mode", create_multi_mode},         {"string", create_struck_string},
    {"beam", create_struck_beam},              {"marimba", create_struck_marimba},
    {"membrane", create_struck_membrane},      {"plate", create_struck_plate},
    {"bowed_multi_mode", create_bowed_multi_mode}, {"bowed_string", create_bowed_string},
    {"bowed_beam", create_bowed_beam},         {"bowed_marimba", create_bowed_marimba},
    {"bowed_membrane", create_bowed_membrane}, {"bowed_plate", create_bowed_plate},
};
// The order counts here too: noise_mallet has to come directly before mallet.
const std::vector<Entry> mallets = {{"noise_mallet", create_noise_mallet}, {"mallet", create_mallet}};

// The asserts leave only this helper, not the calling test. They come first because a null
// category or a short one could not be walked by index.
void expect_entries(const QELCategoryUse* category, const std::vector<Entry>& entries)
{
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
    {
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        EXPECT_STREQ(type->getName(), entries[k].name);
        EXPECT_EQ(type->getCreator(), entries[k].creator) << entries[k].name;
    }
}

// A null category gives an empty list, so a missing category shows as a failed comparison and not
// as a crash.
std::vector<std::string> type_names(const QELCategoryUse* category)
{
    std::vector<std::string> names;
    for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
        names.push_back(category->getModuleType(i)->getName());
    return names;
}
} // namespace

TEST(ModalRegistration, EntriesComeInOrderWithTheirCreators)
{
    CTypeRepository registry;
    register_modal_resonator_types(&registry);
    expect_entries(registry.findCategory("Resonators"), resonator_entries);
    CTypeRepository generators;
    register_mallet_generator_types(&generators);
    expect_entries(generators.findCategory("Generators"), mallets);
}

TEST(ModalRegistration, AnEarlierTypeOfTheSameNameKeepsItsEntry)
{
    CTypeRepository registry;
    // Claims the name string in another category before the family registers. Lookup by name
    // covers all categories, so the family must skip its own string: Resonators ends up with 11 of
    // its 12 types, and the earlier display name stays.
    QELModuleTypeFill* earlier = registry.addCategory("Elsewhere")->addModuleType("string");
    ASSERT_NE(earlier, nullptr);
    earlier->setTexts("Other", "Other", "");
    register_modal_resonator_types(&registry);
    EXPECT_STREQ(registry.findModuleType("string")->getDisplayName(), "Other");
    EXPECT_EQ(type_names(registry.findCategory("Resonators")).size(), 11u);
    // Skipping one taken name must not stop the registration of the types after it.
    EXPECT_NE(registry.findModuleType("bowed_string"), nullptr);
}

TEST(ModalRegistration, TheFilledRegistryFilesTheTypesUnderTheirCategories)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    ASSERT_GE(registry.getCategoryCount(), 3);
    // The category's place is fixed as well as its name: Resonators is the third, at index 2.
    EXPECT_STREQ(registry.getCategory(2)->getName(), "Resonators");
    const std::vector<std::string> resonators = type_names(registry.findCategory("Resonators"));
    std::vector<std::string> expected;
    for (const Entry& e : resonator_entries)
        expected.push_back(e.name);
    // Keeps only the family's names, in the order the registry lists them. The category may hold
    // other types as well; what must agree is that all twelve are there and in their own order.
    std::vector<std::string> found;
    for (const std::string& name : resonators)
        if (std::find(expected.begin(), expected.end(), name) != expected.end())
            found.push_back(name);
    EXPECT_EQ(found, expected);
    const std::vector<std::string> generators = type_names(registry.findCategory("Generators"));
    const auto noise = std::find(generators.begin(), generators.end(), "noise_mallet");
    ASSERT_NE(noise, generators.end());
    // The two mallets must be direct neighbours, with nothing filed between them.
    EXPECT_EQ(*(noise + 1), "mallet");
    // The qn4 variant is looked up among the installed creators and not in the category, since the
    // family's table of mallets does not list it.
    EXPECT_EQ(installed_module_creator("mallet_qn4"), create_mallet_qn4);
}

// Every plain modal type, created by name from a graph script with its default creation arguments; the
// banks, which only come with a model, are not.
TEST(ModalRegistration, AGraphScriptCreatesEveryObjectAndMalletByName)
{
    install_built_in_types();
    // The order matters to the checks below: indices 0 to 4 are struck objects, 5 to 9 bowed ones,
    // and 10 to 12 the mallets. A type added in the middle would shift the limits 5, 10 and 11
    // used there.
    const std::vector<std::string> types = {"string",         "beam",         "marimba",    "membrane",
                                            "plate",          "bowed_string", "bowed_beam", "bowed_marimba",
                                            "bowed_membrane", "bowed_plate",  "mallet",     "noise_mallet",
                                            "mallet_qn4"};
    std::string chunk = "return function(g)\n";
    // The instance name comes first and the type second, so the first line reads g.add('m0',
    // 'string').
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "  g.add('bank', 'multi_mode')\n  g.add('bowed_bank', 'bowed_multi_mode')\nend\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    // Running the chunk only returns the builder function and leaves it on top of the stack, where
    // the request for the graph builder expects it. No module exists yet at this point.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    // The messages about the two banks are printed while the graph is built, so the capture has to
    // enclose initialize.
    testing::internal::CaptureStderr();
    const bool initialized = dsp.initialize(44100.0f);
    const std::string errors = testing::internal::GetCapturedStderr();
    // The two banks that cannot be made must not bring down the rest of the graph.
    ASSERT_TRUE(initialized);
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
        // The record carries the type that does the work, not the name used in the script: a plate
        // is a multi_mode, a bowed_plate a bowed_multi_mode, and mallet_qn4 a mallet.
        const std::string type_name = record->type_name;
        if (i < 5)
            EXPECT_EQ(type_name, "multi_mode");
        else if (i < 10)
            EXPECT_EQ(type_name, "bowed_multi_mode");
        else
            EXPECT_EQ(type_name, i == 11 ? "noise_mallet" : "mallet");
    }
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("bank"), nullptr);
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("bowed_bank"), nullptr);
    EXPECT_NE(errors.find("multi_mode:"), std::string::npos);
    // The interface was given this Lua state, so it is shut down before the state is closed.
    dsp.shutdown();
    lua_close(L);
}

TEST(ModalRegistration, TheFamilyKeepsItsClassRowsAndNamesItsCreators)
{
    EXPECT_STREQ(modal_family.name, "modal");
    EXPECT_EQ(find_family_creator(modal_family, "plate"), create_struck_plate);
    EXPECT_EQ(find_family_creator(modal_family, "bowed_plate"), create_bowed_plate);
    EXPECT_EQ(find_family_creator(modal_family, "mallet_qn4"), create_mallet_qn4);
    // A class row is found by its own lookup, apart from the module creators, and carries the
    // class name along with a creator.
    const t_class_module_type* row = find_family_class(modal_family, "mallet_noise_source");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->class_name, "MalletNoiseSource");
    EXPECT_NE(row->creator, nullptr);
}

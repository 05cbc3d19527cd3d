// The studio family's entries under "Effects": texts, ports, messages, creators in registration order,
// and what the creators stamp on their records.
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "modules/studio/registration.h"
#include "modules/studio/studio_family.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct ExpectedMessage
{
    int id;
    const char* name;
    const char* help;
};

struct ExpectedType
{
    const char* name;
    const char* display_name;
    const char* help;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<ExpectedMessage> messages;
    ModuleCreator creator;
    const char* stamped_name;
};

std::vector<ExpectedType> expected_types()
{
    const std::vector<const char*> signal = {"Input Signal"};
    const std::vector<const char*> out = {"Output Signal"};
    return {
        {"compressor",
         "Compressor",
         "{{\\b Compressor}",
         {"Input Signal", "Input Control Signal"},
         out,
         {{1, "In Gain", "Set the input gain"},
          {2, "Out Gain", "Set the output gain"},
          {3, "Threshold", "Set the compressor threshold"},
          {4, "Ratio", "Set the compression ratio"},
          {5, "On/Off", "Switch the compressor in/out"},
          {6, "Attack", "Set the attack time of the detection unit"},
          {7, "Release", "Set the release time of the detection unit"},
          {9, "Level In/Out", "Toggle the display between input and output level"}},
         create_compressor,
         "compressor"},
        {"qel_compressor",
         "Qel Compressor",
         "{{\\b Qel Compressor}  \\par C'est le nouveau compresseur",
         {"Input Signal", "Input Control Signal"},
         out,
         {},
         create_qel_compressor,
         "qel_compressor"},
        {"qel_st_compressor",
         "Qel Stereo Compressor",
         "{{\\b Qel Stereo Compressor}  \\par C'est le nouveau compresseur stereo",
         {"Input Left Signal", "Input Right Signal", "Input Left Control Signal",
          "Input Right Control Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {},
         create_qel_st_compressor,
         "qel_st_compressor"},
        {"qel_equalizer",
         "Qel Equalizer",
         "{{\\b Qel Equalizer}  \\par C'est le nouvel equalizer",
         signal,
         out,
         {},
         create_qel_equalizer,
         "qel_equalizer"},
        {"qel_big_eq", "Qel Big EQ", "{{\\b Qel Big EQ}", signal, out, {}, create_qel_big_eq, "qel_big_eq"},
        {"qel_limiter",
         "Qel Limiter",
         "{{\\b Qel Limiter}  \\par C'est le nouveau limiter",
         {"Input Left Signal", "Input Right Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {},
         create_qel_limiter,
         "qel_limiter"},
        {"qel_flanger",
         "Qel Flanger",
         "{{\\b Qel Flanger}  \\par Flanging colours the sound",
         {"Input Signal", "Input Modulation Signal"},
         {"Output signal"},
         {},
         create_qel_flanger,
         "qel_flanger"},
        {"qel_chorus",
         "Qel Chorus",
         "{{\\b Qel Chorus}  \\par This module implements the effect known as \"chorusing\". \\par} ",
         {"Input Signal", "Input Modulation Signal"},
         {"Output signal"},
         {},
         create_qel_chorus,
         "qel_chorus"},
        {"qel_stereo_chorus",
         "Qel Stereo Chorus",
         "{{\\b Qel Stereo Chorus}  \\par This module implements",
         {"Input Signal", "Input Modulation Signal"},
         {"Output left Signal", "Output right Signal"},
         {},
         create_qel_stereo_chorus,
         "qel_stereo_chorus"},
        {"qel_stst_chorus",
         "Qel StSt Chorus",
         "{{\\b Qel StSt Chorus}  \\par This module implements",
         {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {},
         create_qel_stst_chorus,
         "qel_stereo_chorus"},
    };
}
} // namespace

TEST(StudioRegistration, EntriesHoldTheirTextsPortsMessagesAndCreators)
{
    CTypeRepository registry;
    register_studio_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    const std::vector<ExpectedType> types = expected_types();
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(types.size()));
    for (size_t k = 0; k < types.size(); ++k)
    {
        const ExpectedType& e = types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_STREQ(type->getDisplayName(), e.display_name);
        EXPECT_STREQ(type->getLittleHelp(), e.display_name);
        EXPECT_EQ(std::string(type->getHelp()).find(e.help), 0u);
        ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
        for (size_t i = 0; i < e.inlets.size(); ++i)
            EXPECT_STREQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
        ASSERT_EQ(type->getOutletCount(), static_cast<int>(e.outlets.size()));
        for (size_t i = 0; i < e.outlets.size(); ++i)
            EXPECT_STREQ(type->getOutletName(static_cast<int>(i)), e.outlets[i]);
        ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
        for (size_t i = 0; i < e.messages.size(); ++i)
        {
            const QELMessage* message = type->getMessage(static_cast<int>(i));
            EXPECT_EQ(message->getId(), e.messages[i].id);
            EXPECT_STREQ(message->getName(), e.messages[i].name);
            EXPECT_STREQ(message->getHelp(), e.messages[i].help);
        }
        // Only the two leading creation arguments: the default line is rate, block size and name.
        ASSERT_EQ(type->getParameterCount(), 2);
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(studio_family, e.name), e.creator);
        t_module* made = type->create("44100 1024 m");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.stamped_name);
        EXPECT_EQ(made->input_count,
                  static_cast<int>(e.inlets.size()) + (e.name == std::string("qel_equalizer")));
        EXPECT_EQ(made->output_count, static_cast<int>(e.outlets.size()));
        module_free_tree(made);
    }
}

TEST(StudioRegistration, ATakenNameIsSkippedAndTheRestAreAdded)
{
    CTypeRepository registry;
    QELModuleTypeFill* own = registry.addCategory("Effects")->addModuleType("qel_limiter");
    ASSERT_NE(own, nullptr);
    register_studio_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("qel_limiter")->getCreator(), nullptr);
    ASSERT_NE(registry.findModuleType("qel_flanger"), nullptr);
    EXPECT_EQ(registry.findModuleType("qel_flanger")->getCreator(), create_qel_flanger);
}

TEST(StudioRegistration, CreatorsRefuseABrokenLine)
{
    for (ModuleCreator creator :
         {create_compressor, create_qel_compressor, create_qel_st_compressor, create_qel_equalizer,
          create_qel_big_eq, create_qel_limiter, create_qel_flanger, create_qel_chorus,
          create_qel_stereo_chorus, create_qel_stst_chorus})
    {
        EXPECT_EQ(creator(nullptr), nullptr);
        EXPECT_EQ(creator("fast 1024 m"), nullptr);
        EXPECT_EQ(creator("-44100 1024 m"), nullptr);
    }
}

// The records that hold parameter objects end their lives through destroy slots of their own.
TEST(StudioRegistration, RecordsWithParameterObjectsDestroyThem)
{
    t_module* plain = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(plain, 0, 0);
    for (ModuleCreator creator :
         {create_qel_compressor, create_qel_st_compressor, create_qel_equalizer, create_qel_big_eq,
          create_qel_flanger, create_qel_chorus, create_qel_stereo_chorus, create_qel_stst_chorus})
    {
        t_module* made = creator("44100 1024 m");
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made->destroy, plain->destroy) << made->type_name;
        module_free_tree(made);
    }
    module_free_tree(plain);
}

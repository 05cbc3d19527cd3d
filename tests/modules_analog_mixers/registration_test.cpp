#include "modules/analog_mixers/registration.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct ExpectedParameter
{
    const char* name;
    int kind;
    float default_value;
    float minimum;
    float maximum;
    int flag;
};

struct ExpectedMessage
{
    int id;
    const char* name;
    const char* help;
};

struct ExpectedType
{
    const char* name;
    const char* display_name; // null: never set
    const char* little_help;
    const char* help; // null: never set; "*": set, checked elsewhere
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<ExpectedParameter> parameters;
    std::vector<ExpectedMessage> messages;
    ModuleCreator creator;
    bool voice_mixer;
    bool flag9;
};

const ExpectedParameter rate = {"Sampling Rate", creation_argument_int, 44100, 4000, 44100, 0};
const ExpectedParameter buffer = {"Buffer Size", creation_argument_int, 1024, 256, 4096, 0};

ExpectedParameter whole(const char* name, int value, int minimum, int maximum, int flag)
{
    return {name, creation_argument_int, float(value), float(minimum), float(maximum), flag};
}

std::vector<ExpectedType> mixers()
{
    std::vector<ExpectedType> types = {{"plus",
                                        "",
                                        "",
                                        "",
                                        {"plus input #1", "plus input #2"},
                                        {"mix output"},
                                        {rate, buffer, whole("Number Of Inputs", 2, 2, 32, 1)},
                                        {},
                                        create_plus,
                                        false,
                                        true}};
    const std::vector<const char*> inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3",
                                             "Input Signal #4", "Input Signal #5"};
    const char* const names[] = {"mix2", "mix3", "mix4", "mix5"};
    const char* const displays[] = {"Mix2", "Mix3", "Mix4", "Mix5"};
    for (int n = 2; n <= 5; ++n)
        types.push_back({names[n - 2],
                         displays[n - 2],
                         displays[n - 2],
                         "*",
                         std::vector<const char*>(inputs.begin(), inputs.begin() + n),
                         {"signal output"},
                         {rate, buffer, whole("Number of Input", n, n, n, 0)},
                         {},
                         create_plus,
                         false,
                         false});
    types.push_back({"polymixer",
                     "Polymixer",
                     "Polymixer",
                     "*",
                     {"Input Polyphonic Signal"},
                     {"Output Signal"},
                     {rate, buffer, whole("Number of Voices", 2, 2, 32, 0)},
                     {},
                     create_plus,
                     true,
                     false});
    return types;
}

std::vector<ExpectedType> defaults()
{
    return {
        {"mover",
         "Mover",
         "Mover",
         "???",
         {},
         {},
         {rate,
          {"Resonance Freq", creation_argument_float, 3.0f, 0.5f, 10.0f, 1},
          {"Q Factor", creation_argument_float, 0.1f, 0.001f, 10.0f, 1}},
         {{1, "on", "Make the mover moving..."}, {2, "level", "Don't...."}},
         nullptr,
         false,
         false},
        {"mult", "Mult", "Mult", "", {}, {}, {rate, buffer}, {}, nullptr, false, false},
        {"audio_send",
         nullptr,
         nullptr,
         nullptr,
         {},
         {},
         {},
         {{1, "On/Off", "Switch the output on or off"}},
         nullptr,
         false,
         false},
    };
}

std::vector<ExpectedMessage> switch_messages(int channels)
{
    std::vector<ExpectedMessage> messages;
    const char* const names[] = {"On/Off #1", "On/Off #2", "On/Off #3", "On/Off #4"};
    const char* const helps[] = {"Switch on or off channel #1", "Switch on or off channel #2",
                                 "Switch on or off channel #3", "Switch on or off channel #4"};
    for (int k = 0; k < channels; ++k)
        messages.push_back({k + 1, names[k], helps[k]});
    return messages;
}

std::vector<ExpectedType> routing()
{
    return {
        {"selector2",
         "Selector 2",
         "Selector 2",
         "*",
         {"Input Signal #1", "Input Signal #2"},
         {"Output Signal"},
         {rate, buffer, whole("Num Positon", 2, 2, 4, 0)},
         {{1, "Position", "Select between 2 entries"}},
         create_selector,
         false,
         false},
        {"selector3",
         "Selector 3",
         "Selector 3",
         "*",
         {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
         {"Output Signal"},
         {rate, buffer, whole("Num Positon", 3, 2, 4, 0)},
         {{1, "Position", "Select between 3 entries"}},
         create_selector,
         false,
         false},
        {"selector4",
         "Selector 4",
         "Selector 4",
         "*",
         {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
         {"Output Signal"},
         {rate, buffer, whole("Num Positon", 4, 2, 4, 0)},
         {{1, "Position", "Select between 4 entries"}},
         create_selector,
         false,
         false},
        {"on_off",
         "On/Off",
         "On/Off",
         "{{\\b On/Off} \\par This module switch on or off its input (without click).\\par \\par} ",
         {"Input Signal"},
         {"Output Signal"},
         {rate, buffer},
         {{1, "On/Off", "Switch on or off"}},
         create_on_off,
         false,
         false},
        {"on_off2",
         "On/Off 2",
         "On/Off 2",
         "*",
         {"input signal #1", "input signal #2"},
         {"output signal #1", "output signal #2"},
         {rate, buffer},
         switch_messages(2),
         create_on_off2,
         false,
         false},
        {"on_off3",
         "On/Off 3",
         "On/Off 3",
         "*",
         {"input 1 signal", "input 2 signal", "input 3 signal"},
         {"output 1 signal", "output 2 signal", "output 3 signal"},
         {rate, buffer},
         switch_messages(3),
         create_on_off3,
         false,
         false},
        {"on_off4",
         "On/Off 4",
         "On/Off 4",
         "*",
         {"Input Signal", "Input Signal", "Input Signal", "Input Signal"},
         {"Output Signal", "Output Signal", "Output Signal", "Output Signal"},
         {rate, buffer},
         switch_messages(4),
         create_on_off4,
         false,
         false},
    };
}

// The four "Effects" entries: `hold` and `divider` list the buffer size without the rate before it, and
// `divider` has no creator.
std::vector<ExpectedType> effects()
{
    return {{"panpot",
             "Panpot",
             "Panpot",
             "*",
             {"Input signal", "Input Modulation Signal"},
             {"Output Left  Signal", "Output Right Signal"},
             {rate,
              buffer,
              {"Angle", creation_argument_float, 0.5f, 0.0f, 1.0f, 1},
              {"Range", creation_argument_float, 0.5f, 0.0f, 0.5f, 1}},
             {{1, "Pan", "Set the average balance"}, {2, "Mod", "Set the amount of modulation"}},
             create_panpot,
             false,
             false},
            {"divider",
             "Divider",
             "Divider",
             "*",
             {"input signal"},
             {"output signal"},
             {buffer, whole("Method", 0, 0, 1, 0)},
             {{1, "f/2", "set f0/2 amplification"},
              {2, "f/4", "set f0/4 amplification"},
              {3, "f/8", "set f0/8 amplification"},
              {5, "dry", "set input amplification in the mix"}},
             nullptr,
             false,
             false},
            {"hold",
             "Sample & Hold",
             "Sample & Hold",
             "*",
             {"Input Trig Signal", "Input Signal"},
             {"Output Signal"},
             {buffer},
             {{1, "Hold", "Manually sample the input signal"}},
             create_hold,
             false,
             false},
            {"inverter",
             "Inverter",
             "Inverter",
             "*",
             {"Input Signal"},
             {"Output Signal"},
             {rate, buffer},
             {},
             create_inverter,
             false,
             false}};
}

void expect_text(const char* actual, const char* expected, const char* what)
{
    if (expected == nullptr)
        EXPECT_EQ(actual, nullptr) << what;
    else if (std::string(expected) == "*")
        EXPECT_TRUE(actual != nullptr && actual[0] == '{') << what;
    else
        EXPECT_STREQ(actual, expected) << what;
}

void expect_type(const QELModuleTypeUse* type, const ExpectedType& e)
{
    SCOPED_TRACE(e.name);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getName(), e.name);
    expect_text(type->getDisplayName(), e.display_name, "display name");
    expect_text(type->getLittleHelp(), e.little_help, "little help");
    expect_text(type->getHelp(), e.help, "help");
    ASSERT_EQ(type->getInletCount(), int(e.inlets.size()));
    for (size_t k = 0; k < e.inlets.size(); ++k)
        EXPECT_STREQ(type->getInletName(int(k)), e.inlets[k]) << k;
    ASSERT_EQ(type->getOutletCount(), int(e.outlets.size()));
    for (size_t k = 0; k < e.outlets.size(); ++k)
        EXPECT_STREQ(type->getOutletName(int(k)), e.outlets[k]) << k;
    ASSERT_EQ(type->getParameterCount(), int(e.parameters.size()));
    for (size_t k = 0; k < e.parameters.size(); ++k)
    {
        const QELParameter* p = type->getParameter(int(k));
        const ExpectedParameter& x = e.parameters[k];
        SCOPED_TRACE(x.name);
        EXPECT_STREQ(p->getName(), x.name);
        ASSERT_EQ(p->getKind(), x.kind);
        if (x.kind == creation_argument_int)
        {
            EXPECT_EQ(p->getIntDefault(), int(x.default_value));
            EXPECT_EQ(p->getIntMinimum(), int(x.minimum));
            EXPECT_EQ(p->getIntMaximum(), int(x.maximum));
        }
        else
        {
            EXPECT_EQ(p->getFloatDefault(), x.default_value);
            EXPECT_EQ(p->getFloatMinimum(), x.minimum);
            EXPECT_EQ(p->getFloatMaximum(), x.maximum);
        }
        EXPECT_EQ(p->getFlag(), x.flag);
    }
    ASSERT_EQ(type->getMessageCount(), int(e.messages.size()));
    for (size_t k = 0; k < e.messages.size(); ++k)
    {
        const QELMessage* m = type->getMessage(int(k));
        EXPECT_EQ(m->getId(), e.messages[k].id);
        EXPECT_STREQ(m->getName(), e.messages[k].name);
        EXPECT_STREQ(m->getHelp(), e.messages[k].help);
    }
    EXPECT_EQ(type->getCreator(), e.creator);
    EXPECT_EQ(type->isVoiceMixer(), e.voice_mixer);
    EXPECT_EQ(type->getFlag9(), e.flag9);
    EXPECT_FALSE(type->isOutlet() || type->isInlet() || type->getFlag2() || type->isPolyphonicKeyboard() ||
                 type->isAudioOutput() || type->isAudioInput() || type->getFlag7() || type->getFlag8());
}

void expect_category(const CTypeRepository& registry, const char* name,
                     const std::vector<ExpectedType>& types)
{
    SCOPED_TRACE(name);
    const QELCategoryUse* category = registry.findCategory(name);
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->getSubcategoryCount(), 0);
    ASSERT_EQ(category->getModuleTypeCount(), int(types.size()));
    for (size_t k = 0; k < types.size(); ++k)
        expect_type(category->getModuleType(int(k)), types[k]);
}

// The line a script gives a type when it names no arguments: every default after rate and block size.
std::string default_line(const QELModuleTypeUse* type, const char* name)
{
    std::ostringstream line;
    line.imbue(std::locale::classic());
    for (int k = 0; k < type->getParameterCount(); ++k)
    {
        const QELParameter* p = type->getParameter(k);
        if (p->getKind() == creation_argument_int)
            line << p->getIntDefault() << ' ';
        else
            line << p->getFloatDefault() << ' ';
    }
    line << name;
    return line.str();
}
} // namespace

TEST(MixerCategories, ListTheirTypesInOrderWithTheirDescriptions)
{
    CTypeRepository registry;
    register_default_types(&registry);
    register_mixer_types(&registry);
    register_routing_types(&registry);
    expect_category(registry, "Default", defaults());
    expect_category(registry, "Mixers", mixers());
    expect_category(registry, "Routing", routing());
}

TEST(MixerCategories, HelpTextsNameTheirSizes)
{
    CTypeRepository registry;
    register_mixer_types(&registry);
    register_routing_types(&registry);
    const std::string mix4 = registry.findModuleType("mix4")->getHelp();
    EXPECT_EQ(mix4.rfind("{{\\b Mix4}", 0), 0u);
    EXPECT_NE(mix4.find("adds 4 signals"), std::string::npos);
    EXPECT_NE(std::string(registry.findModuleType("polymixer")->getHelp()).find("{\\b Polyvkey}"),
              std::string::npos);
    EXPECT_NE(std::string(registry.findModuleType("selector3")->getHelp()).find("3 inputs"),
              std::string::npos);
    EXPECT_NE(std::string(registry.findModuleType("on_off3")->getHelp()).find("three channels"),
              std::string::npos);
}

TEST(MixerCategories, ANameTheRegistryKnowsIsPassedOver)
{
    CTypeRepository registry;
    QELModuleTypeFill* own = registry.addCategory("Mixers")->addModuleType("mix3");
    own->setTexts("mine", "mine", "mine");
    register_mixer_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Mixers");
    ASSERT_EQ(category->getModuleTypeCount(), 6);
    EXPECT_STREQ(category->getModuleType(0)->getName(), "mix3");
    EXPECT_STREQ(category->getModuleType(0)->getDisplayName(), "mine");
    EXPECT_EQ(category->getModuleType(0)->getInletCount(), 0);
    EXPECT_STREQ(category->getModuleType(2)->getName(), "mix2");
    EXPECT_STREQ(category->getModuleType(3)->getName(), "mix4");
    EXPECT_STREQ(category->getModuleType(5)->getName(), "polymixer");
}

TEST(MixerCategories, DefaultCreationLinesMakeRecordsMatchingTheirDescriptions)
{
    CTypeRepository registry;
    register_default_types(&registry);
    register_mixer_types(&registry);
    register_routing_types(&registry);
    struct Case
    {
        const char* type;
        const char* line;
        const char* type_name;
        int inputs;
        int outputs;
    };
    for (const Case& c :
         {Case{"plus", "44100 1024 2 m", "plus", 2, 1}, Case{"mix4", "44100 1024 4 m", "plus", 4, 1},
          Case{"mix5", "44100 1024 5 m", "plus", 5, 1}, Case{"polymixer", "44100 1024 2 m", "plus", 2, 1},
          Case{"selector3", "44100 1024 3 m", "selector3", 3, 1},
          Case{"on_off", "44100 1024 m", "on_off", 1, 1}, Case{"on_off4", "44100 1024 m", "on_off4", 4, 4}})
    {
        SCOPED_TRACE(c.type);
        const QELModuleTypeUse* type = registry.findModuleType(c.type);
        ASSERT_NE(type, nullptr);
        const std::string line = default_line(type, "m");
        EXPECT_EQ(line, c.line);
        t_module* record = type->create(line.c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        module_free_tree(record);
    }
    // A script may ask "plus" for up to the 32 inputs its description allows.
    t_module* wide = registry.findModuleType("plus")->create("44100 1024 32 m");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->input_count, 32);
    module_free_tree(wide);
    for (const char* type : {"mover", "mult", "audio_send"})
        EXPECT_EQ(registry.findModuleType(type)->create("44100 1024 m"), nullptr) << type;
}

TEST(MixerCategories, EffectsListTheirEntriesAndBuildFromTheirDefaults)
{
    CTypeRepository registry;
    register_mixer_effect_types(&registry);
    expect_category(registry, "Effects", effects());

    const std::string hold_help = registry.findModuleType("hold")->getHelp();
    EXPECT_EQ(hold_help.rfind("{{\\b Sample and Hold}", 0), 0u);
    for (const char* type : {"panpot", "divider", "inverter"})
    {
        const std::string help = registry.findModuleType(type)->getHelp();
        const std::string heading =
            std::string("{{\\b ") + registry.findModuleType(type)->getDisplayName() + "}";
        EXPECT_EQ(help.rfind(heading, 0), 0u) << type;
        EXPECT_EQ(help.substr(help.size() - 2), "} ") << type;
    }

    // Rate and block size come from the synth, then the defaults from the third description on: the
    // panpot's angle and range, nothing for the others (hold's one description is the buffer size).
    struct Case
    {
        const char* type;
        const char* line;
        int inputs;
        int outputs;
    };
    for (const Case& c : {Case{"panpot", "44100 1024 0.5 0.5 m", 2, 2}, Case{"hold", "44100 1024 m", 2, 1},
                          Case{"inverter", "44100 1024 m", 1, 1}})
    {
        SCOPED_TRACE(c.type);
        t_module* record = registry.findModuleType(c.type)->create(c.line);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        module_free_tree(record);
    }
    EXPECT_EQ(registry.findModuleType("divider")->create("44100 1024 0 m"), nullptr);

    // A second run adds nothing.
    register_mixer_effect_types(&registry);
    EXPECT_EQ(registry.getModuleTypeCount(), 4);
}

// The family's record as the catalogue installs it: its five steps, its creators by name and its classes.
TEST(AnalogMixersFamily, NamesItsStepsCreatorsAndClasses)
{
    std::vector<std::string> categories;
    for (const t_type_step& step : analog_mixers_family.steps)
        categories.push_back(step.category);
    EXPECT_EQ(categories, (std::vector<std::string>{"Default", "Envelopes", "Mixers", "Routing", "Effects"}));
    struct Named
    {
        const char* name;
        const char* line;
        const char* type_name;
    };
    for (const Named& n :
         {Named{"gain", "44100 1024 m", "gain"}, Named{"gain2", "44100 1024 m", "gain2"},
          Named{"gain3", "44100 1024 m", "gain3"}, Named{"gain4", "44100 1024 m", "gain4"},
          Named{"lin_gain", "44100 1024 0 1 m", "lin_gain"}, Named{"volume", "44100 1024 1 m", "volume"},
          Named{"slider", "44100 1024 1 m", "volume"}, Named{"knob", "44100 1024 1 m", "knob"},
          Named{"plus", "44100 1024 3 m", "plus"}, Named{"panpot", "44100 1024 0.5 1 m", "panpot"},
          Named{"on_off", "44100 1024 m", "on_off"}, Named{"on_off2", "44100 1024 m", "on_off2"},
          Named{"on_off3", "44100 1024 m", "on_off3"}, Named{"on_off4", "44100 1024 m", "on_off4"},
          Named{"selector", "44100 1024 2 m", "selector2"}, Named{"inverter", "44100 1024 m", "inverter"},
          Named{"hold", "44100 1024 m", "hold"}})
    {
        ModuleCreator creator = find_family_creator(analog_mixers_family, n.name);
        ASSERT_NE(creator, nullptr) << n.name;
        t_module* record = creator(n.line);
        ASSERT_NE(record, nullptr) << n.name;
        EXPECT_STREQ(record->type_name, n.type_name);
        module_free_tree(record);
    }
    struct Class
    {
        const char* type_name;
        const char* class_name;
        int inputs;
        int outputs;
        const char* own_fields;
    };
    for (const Class& c : {Class{"mixer_with_gain_3", "MixerWithGain3", 3, 1, ""},
                           Class{"mixer_with_gain_4", "MixerWithGain4", 4, 1, ""},
                           Class{"scaler_module", "ScalerModule", 1, 1, "%f %f"},
                           Class{"smooth_stereo_selector", "SmoothStereoSelector", 20, 2, ""},
                           Class{"stereo_volume_with_side_chain", "StereoVolumeWithSideChain", 4, 2, ""}})
    {
        SCOPED_TRACE(c.type_name);
        const t_class_module_type* row = find_family_class(analog_mixers_family, c.type_name);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->class_name, c.class_name);
        EXPECT_EQ(row->input_count, c.inputs);
        EXPECT_EQ(row->output_count, c.outputs);
        EXPECT_STREQ(row->own_fields, c.own_fields);
        EXPECT_STREQ(row->category, lua_synth_custom_category);
        ASSERT_NE(row->creator, nullptr);
        t_module* record = row->creator("44100 1024 1 2 m");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_EQ(record->input_count, c.inputs);
        module_free_tree(record);
    }
}

TEST(MixerCategories, GainsFileUnderEnvelopesOnceAndPassOverNamesAlreadyKnown)
{
    const std::vector<std::string> all = {"volume", "slider", "knob",  "lin_gain",
                                          "gain",   "gain2",  "gain3", "gain4"};
    auto names_in = [](const CTypeRepository& registry)
    {
        std::vector<std::string> names;
        const QELCategoryUse* category = registry.findCategory("Envelopes");
        for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
            names.push_back(category->getModuleType(i)->getName());
        return names;
    };
    CTypeRepository registry;
    register_gain_types(&registry);
    EXPECT_EQ(names_in(registry), all);
    register_gain_types(&registry);
    EXPECT_EQ(registry.getModuleTypeCount(), 8);

    // A name another category holds keeps its entry there; the rest follow in order.
    CTypeRepository taken;
    QELModuleTypeFill* early = taken.addCategory("Default")->addModuleType("gain2");
    ASSERT_NE(early, nullptr);
    register_gain_types(&taken);
    std::vector<std::string> rest = all;
    rest.erase(rest.begin() + 5);
    EXPECT_EQ(names_in(taken), rest);
    EXPECT_EQ(taken.findModuleType("gain2")->getCreator(), nullptr);
    register_gain_types(nullptr);
}

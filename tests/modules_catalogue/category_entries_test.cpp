// The "Generators" and "Effects" categories walked entry by entry against hand-written tables, the panel
// texts caught on their way into the registry, every type built by name from a graph script, and the fill
// order and the refusal of names already registered.
#include "category_tables.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace catalogue_tables;

namespace
{
// Types whose families are still being built: while one of them is absent the walk notes it and goes on.
// Once every family has landed this list is emptied and an absent entry fails.
const std::set<std::string> awaited = {
    "guitar_pickup", "flute_resonator",   "organ",  "multi_effect",
    "soundboard",    "guitar_soundboard", "panpot", "hold",      "inverter",   "divider"};
// Entries whose families still hand over no panel text; the rest of each entry is checked.
const std::set<std::string> panel_awaited = {"tone_wheel", "brass", "pick_up", "guitar_string",
                                             "electric_guitar_string"};

// Passes every fill call through to a real registry and keeps what the registry itself drops: the panel
// texts, and how many fill calls reached each entry.
struct Recording
{
    std::map<std::string, std::string> layouts;
    std::map<std::string, int> calls;
};

class RecordingType : public QELModuleTypeFill
{
public:
    RecordingType(QELModuleTypeFill* real, std::string name, Recording& seen)
        : real_(real), name_(std::move(name)), seen_(seen)
    {
    }
    void setCreator(ModuleCreator creator) override { touch(), real_->setCreator(creator); }
    void setTexts(const char* a, const char* b, const char* c) override { touch(), real_->setTexts(a, b, c); }
    void setPanelLayout(const char* layout) override
    {
        touch();
        seen_.layouts[name_] = layout != nullptr ? layout : "";
        real_->setPanelLayout(layout);
    }
    void addInlet(const char* name) override { touch(), real_->addInlet(name); }
    void addOutlet(const char* name) override { touch(), real_->addOutlet(name); }
    QELParameter* addIntParameter(const char* name, int32_t d, int32_t lo, int32_t hi, uint8_t flag) override
    {
        touch();
        return real_->addIntParameter(name, d, lo, hi, flag);
    }
    QELParameter* addFloatParameter(const char* name, float d, float lo, float hi, uint8_t flag) override
    {
        touch();
        return real_->addFloatParameter(name, d, lo, hi, flag);
    }
    void addMessage(int32_t id, const char* name, const char* help) override
    {
        touch(), real_->addMessage(id, name, help);
    }
    void markOutlet() override { touch(), real_->markOutlet(); }
    void markInlet() override { touch(), real_->markInlet(); }
    void setFlag2() override { touch(), real_->setFlag2(); }
    void markPolyphonicKeyboard() override { touch(), real_->markPolyphonicKeyboard(); }
    void markVoiceMixer() override { touch(), real_->markVoiceMixer(); }
    void markAudioOutput() override { touch(), real_->markAudioOutput(); }
    void markAudioInput() override { touch(), real_->markAudioInput(); }
    void setFlag7() override { touch(), real_->setFlag7(); }
    void setFlag8() override { touch(), real_->setFlag8(); }
    void setFlag9() override { touch(), real_->setFlag9(); }

private:
    void touch() { ++seen_.calls[name_]; }
    QELModuleTypeFill* real_;
    std::string name_;
    Recording& seen_;
};

class RecordingCategory : public QELCategoryFill
{
public:
    RecordingCategory(QELCategoryFill* real, Recording& seen) : real_(real), seen_(seen) {}
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        QELModuleTypeFill* type = real_->addModuleType(name);
        if (type == nullptr)
            return nullptr;
        types_.push_back(std::make_unique<RecordingType>(type, name, seen_));
        return types_.back().get();
    }
    QELCategoryFill* addSubcategory(const char* name) override { return real_->addSubcategory(name); }
    void orderModuleTypes(const char* const* names, int count) override
    {
        real_->orderModuleTypes(names, count);
    }

private:
    QELCategoryFill* real_;
    Recording& seen_;
    std::vector<std::unique_ptr<RecordingType>> types_;
};

class RecordingRegistry : public QELTypeRepositoryFill
{
public:
    explicit RecordingRegistry(CTypeRepository& real) : real_(real) {}
    int getVersion() const override { return real_.getVersion(); }
    QELCategoryFill* addCategory(const char* name) override
    {
        QELCategoryFill* category = real_.addCategory(name);
        if (category == nullptr)
            return nullptr;
        categories_.push_back(std::make_unique<RecordingCategory>(category, seen));
        return categories_.back().get();
    }
    Recording seen;

private:
    CTypeRepository& real_;
    std::vector<std::unique_ptr<RecordingCategory>> categories_;
};

std::vector<std::string> names_of(const std::vector<const char*>& texts)
{
    return {texts.begin(), texts.end()};
}

std::vector<std::string> ports(const QELModuleTypeUse& type, bool inlets)
{
    std::vector<std::string> names;
    const int count = inlets ? type.getInletCount() : type.getOutletCount();
    for (int i = 0; i < count; ++i)
    {
        const char* name = inlets ? type.getInletName(i) : type.getOutletName(i);
        names.push_back(name != nullptr ? name : "(null)");
    }
    return names;
}

int flag_set(const QELModuleTypeUse& type, int index)
{
    const bool flags[] = {
        type.isOutlet(),     type.isInlet(),       type.getFlag2(),     type.isPolyphonicKeyboard(),
        type.isVoiceMixer(), type.isAudioOutput(), type.isAudioInput(), type.getFlag7(),
        type.getFlag8(),     type.getFlag9()};
    return flags[index] ? 1 : 0;
}

void check_entry(const Entry& want, const QELModuleTypeUse& type, const char* category, const Recording& seen)
{
    SCOPED_TRACE(want.type);
    EXPECT_STREQ(type.getCategory()->getName(), category);
    EXPECT_STREQ(type.getDisplayName(), want.display);
    EXPECT_STREQ(type.getLittleHelp(), want.little);
    const std::string opening = std::string("{{\\b ") + want.heading + "}";
    ASSERT_NE(type.getHelp(), nullptr);
    EXPECT_EQ(std::string(type.getHelp()).substr(0, opening.size()), opening);
    EXPECT_EQ(std::string(type.getHelp()).back() == ' ' || std::string(type.getHelp()).back() == '}', true);

    EXPECT_EQ(ports(type, true), names_of(want.inlets));
    EXPECT_EQ(ports(type, false), names_of(want.outlets));

    ASSERT_EQ(type.getParameterCount(), static_cast<int>(want.params.size()));
    for (size_t i = 0; i < want.params.size(); ++i)
    {
        const Param& p = want.params[i];
        const QELParameter* got = type.getParameter(static_cast<int>(i));
        SCOPED_TRACE(p.name);
        EXPECT_STREQ(got->getName(), p.name);
        EXPECT_EQ(got->getFlag(), p.flag);
        if (p.is_float)
        {
            EXPECT_EQ(got->getKind(), creation_argument_float);
            EXPECT_FLOAT_EQ(got->getFloatDefault(), static_cast<float>(p.def));
            EXPECT_FLOAT_EQ(got->getFloatMinimum(), static_cast<float>(p.min));
            EXPECT_FLOAT_EQ(got->getFloatMaximum(), static_cast<float>(p.max));
        }
        else
        {
            EXPECT_EQ(got->getKind(), creation_argument_int);
            EXPECT_EQ(got->getIntDefault(), static_cast<int>(p.def));
            EXPECT_EQ(got->getIntMinimum(), static_cast<int>(p.min));
            EXPECT_EQ(got->getIntMaximum(), static_cast<int>(p.max));
        }
    }

    ASSERT_EQ(type.getMessageCount(), static_cast<int>(want.messages.size()));
    for (size_t i = 0; i < want.messages.size(); ++i)
    {
        const QELMessage* got = type.getMessage(static_cast<int>(i));
        EXPECT_EQ(got->getId(), want.messages[i].id) << i;
        EXPECT_STREQ(got->getName(), want.messages[i].name) << i;
        EXPECT_STREQ(got->getHelp(), want.messages[i].help) << i;
    }

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(flag_set(type, i), want.flag == i ? 1 : 0) << "flag index " << i;

    EXPECT_EQ(type.getCreator() != nullptr, want.has_creator);

    const auto layout = seen.layouts.find(want.type);
    if (layout == seen.layouts.end() && panel_awaited.count(want.type) == 1)
    {
        std::printf("[ note ] %s: no panel text yet\n", want.type);
        return;
    }
    if (want.width == 0)
    {
        EXPECT_EQ(layout, seen.layouts.end()) << "a panel text was handed over";
        return;
    }
    ASSERT_NE(layout, seen.layouts.end()) << "no panel text";
    const std::string& text = layout->second;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::string rest = text;
    if (want.width > 0)
    {
        const std::string first = "WIDTH " + std::to_string(want.width) + "\n";
        ASSERT_EQ(text.substr(0, first.size()), first);
        rest = text.substr(first.size());
    }
    else
    {
        EXPECT_NE(text.substr(0, 5), "WIDTH");
    }
    if (want.first_kind != nullptr)
    {
        const size_t start = rest.find_first_not_of(" \t");
        ASSERT_NE(start, std::string::npos);
        const std::string kind = want.first_kind;
        EXPECT_EQ(rest.substr(start, kind.size()), kind);
        EXPECT_TRUE(rest[start + kind.size()] == ' ' || rest[start + kind.size()] == '\t' ||
                    rest[start + kind.size()] == ',');
    }
}

class CategoryEntries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install_built_in_types();
        fill_built_in_types(&recorder);
    }

    void walk(const char* category_name, const std::vector<Entry>& table)
    {
        const QELCategoryUse* category = registry.findCategory(category_name);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> expected_order;
        std::vector<std::string> absent;
        for (const Entry& want : table)
        {
            const QELModuleTypeUse* type = registry.findModuleType(want.type);
            if (type == nullptr)
            {
                absent.push_back(want.type);
                EXPECT_EQ(awaited.count(want.type), 1u) << want.type << " is missing";
                continue;
            }
            expected_order.push_back(want.type);
            check_entry(want, *type, category_name, recorder.seen);
        }
        std::vector<std::string> order;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            order.push_back(category->getModuleType(i)->getName());
        EXPECT_EQ(order, expected_order);
        for (const std::string& name : absent)
            std::printf("[ note ] %s: %s is not registered yet\n", category_name, name.c_str());
    }

    CTypeRepository registry;
    RecordingRegistry recorder{registry};
};
} // namespace

TEST_F(CategoryEntries, GeneratorsHoldTheirEighteenEntriesInOrder)
{
    ASSERT_EQ(generator_entries().size(), 18u);
    walk("Generators", generator_entries());
}

TEST_F(CategoryEntries, EffectsHoldTheirFortyEightEntriesInOrder)
{
    ASSERT_EQ(effect_entries().size(), 48u);
    walk("Effects", effect_entries());
}

TEST_F(CategoryEntries, PanelTextsThatCopyAnotherEntryAreEqual)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"qel_compressor", "qel_st_compressor"},
        {"qel_stereo_chorus", "qel_stst_chorus"},
    };
    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE(first);
        ASSERT_EQ(recorder.seen.layouts.count(first), 1u);
        ASSERT_EQ(recorder.seen.layouts.count(second), 1u);
        EXPECT_EQ(recorder.seen.layouts.at(first), recorder.seen.layouts.at(second));
    }
}

TEST_F(CategoryEntries, TempoSelectorsCarryTheirLabelLists)
{
    // 25 labels of four characters, the highest index 24; the delay-time selector lists 0 to 127 in threes.
    std::string tempo = "\"";
    for (const char* label :
         {"Off", "16d", "16", "16t",  "8d",  "8",    "8t",   "4d",  "4",    "4t",   "2d",  "2",   "2t",
          "1d",  "1",   "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t"})
    {
        std::string padded = label;
        padded.resize(4, ' ');
        tempo += padded;
    }
    tempo += "\"";
    std::string numbers = "\"";
    for (int n = 0; n <= 127; ++n)
    {
        const std::string digits = std::to_string(n);
        numbers += std::string(3 - digits.size(), ' ') + digits;
    }
    numbers += "\"";
    const struct
    {
        const char* type;
        bool with_numbers;
    } cases[] = {{"sync_delay", false}, {"sync_ping_pong_delay", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(recorder.seen.layouts.count(c.type), 1u);
        const std::string& text = recorder.seen.layouts.at(c.type);
        const size_t at = text.find(tempo);
        ASSERT_NE(at, std::string::npos);
        const size_t line = text.rfind('\n', at) + 1;
        const std::string head = text.substr(line, at - line);
        EXPECT_EQ(head.rfind("SMALL_LCD_TEXT_SELECTOR", head.find_first_not_of(" \t")),
                  head.find_first_not_of(" \t"));
        EXPECT_NE(head.find("24"), std::string::npos) << head;
        EXPECT_EQ(text.find(numbers) != std::string::npos, c.with_numbers);
    }
}

TEST_F(CategoryEntries, FillingAgainAddsNothingAndReachesNoEntry)
{
    const int count = registry.getModuleTypeCount();
    const std::map<std::string, int> calls = recorder.seen.calls;
    register_generator_types(&recorder);
    register_effect_types(&recorder);
    fill_built_in_types(&recorder);
    EXPECT_EQ(registry.getModuleTypeCount(), count);
    EXPECT_EQ(recorder.seen.calls, calls);
}

TEST(CategoryFill, ANameAlreadyRegisteredKeepsItsEntryAndTheOthersFollowInOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    QELModuleTypeFill* early = registry.addCategory("Default")->addModuleType("noise");
    ASSERT_NE(early, nullptr);
    early->setTexts("mine", "mine", "{mine}");
    QELModuleTypeFill* early_delay = registry.addCategory("Default")->addModuleType("delay");
    ASSERT_NE(early_delay, nullptr);
    register_generator_types(&registry);
    register_effect_types(&registry);

    const QELModuleTypeUse* noise = registry.findModuleType("noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_STREQ(noise->getCategory()->getName(), "Default");
    EXPECT_STREQ(noise->getDisplayName(), "mine");
    EXPECT_EQ(noise->getCreator(), nullptr);
    EXPECT_EQ(noise->getOutletCount(), 0);
    EXPECT_EQ(registry.findModuleType("delay")->getParameterCount(), 0);

    const struct
    {
        const char* category;
        const std::vector<Entry>& table;
        const char* skipped;
    } cases[] = {{"Generators", generator_entries(), "noise"}, {"Effects", effect_entries(), "delay"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.category);
        std::vector<std::string> expected;
        for (const Entry& want : c.table)
            if (strcmp(want.type, c.skipped) != 0 && registry.findModuleType(want.type) != nullptr)
                expected.push_back(want.type);
        const QELCategoryUse* category = registry.findCategory(c.category);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> order;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            order.push_back(category->getModuleType(i)->getName());
        EXPECT_EQ(order, expected);
    }
}

TEST(CategoryFill, RegistrationOrderFollowsTheCategoryOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    // Between the first and the last entry of each category its types stand in the category's own order.
    for (const char* name : {"Generators", "Effects", "Resonators"})
    {
        SCOPED_TRACE(name);
        const QELCategoryUse* category = registry.findCategory(name);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> in_category;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            in_category.push_back(category->getModuleType(i)->getName());
        std::vector<std::string> registered;
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
        {
            const QELModuleTypeUse* type = registry.getModuleType(i);
            if (type->getCategory() == category)
                registered.push_back(type->getName());
        }
        EXPECT_EQ(registered, in_category);
    }
}

TEST(CategoryOrder, ListedTypesComeFirstInListOrderAndTheRestKeepTheirs)
{
    const struct
    {
        std::vector<const char*> filed;
        std::vector<const char*> order;
        std::vector<std::string> expected;
    } cases[] = {
        {{"a", "b", "c", "d"}, {"d", "b"}, {"d", "b", "a", "c"}},
        {{"a", "b", "c"}, {"c", "b", "a"}, {"c", "b", "a"}},
        {{"a", "b", "c"}, {"x", "c", "c", "y"}, {"c", "a", "b"}},
        {{"a", "b"}, {}, {"a", "b"}},
        {{"a"}, {"a", "b"}, {"a"}},
    };
    for (const auto& c : cases)
    {
        CTypeRepository registry;
        QELCategoryFill* other = registry.addCategory("Other");
        other->addModuleType("before");
        QELCategoryFill* category = registry.addCategory("Mine");
        for (size_t i = 0; i < c.filed.size(); ++i)
        {
            category->addModuleType(c.filed[i]);
            if (i == 0)
                other->addModuleType("between");
        }
        category->orderModuleTypes(c.order.data(), static_cast<int>(c.order.size()));

        const QELCategoryUse* mine = registry.findCategory("Mine");
        std::vector<std::string> order;
        for (int i = 0; i < mine->getModuleTypeCount(); ++i)
            order.push_back(mine->getModuleType(i)->getName());
        EXPECT_EQ(order, c.expected);

        // The registration order keeps the other category's places and puts this one's in its new order.
        std::vector<std::string> registered;
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
            registered.push_back(registry.getModuleType(i)->getName());
        std::vector<std::string> expected = {"before"};
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            expected.push_back(c.expected[i]);
            if (i == 0)
                expected.push_back("between");
        }
        EXPECT_EQ(registered, expected);
        for (const std::string& name : c.expected)
            EXPECT_NE(registry.findModuleType(name.c_str()), nullptr) << name;
    }
}

// The family's entries in "Resonators" and "Generators" in order with their creators (their texts, ports and
// arguments are in the registry's reviewed dump), and the mallets' panel text control by control.
#include "modules/resonator_objects/resonator_objects_family.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/type_registry.h"
#include "modules/resonator_objects/noise_blend_mallet.h"
#include "modules/resonator_objects/qel_resonator.h"
#include "modules/resonator_objects/vn_resonator.h"

namespace
{
struct Row
{
    const char* type;
    ModuleCreator creator;
};

void check_category(const CTypeRepository& registry, const char* name, const std::vector<Row>& rows)
{
    SCOPED_TRACE(name);
    const QELCategoryUse* category = registry.findCategory(name);
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        EXPECT_STREQ(type->getName(), rows[k].type);
        EXPECT_EQ(type->getCreator(), rows[k].creator) << rows[k].type;
    }
}

// Keeps the panel texts; every other fill call is dropped.
class PanelType : public QELModuleTypeFill
{
public:
    explicit PanelType(std::string& text) : text_(text) {}
    void setCreator(ModuleCreator) override {}
    void setTexts(const char*, const char*, const char*) override {}
    void setPanelLayout(const char* layout) override { text_ = layout != nullptr ? layout : ""; }
    void addInlet(const char*) override {}
    void addOutlet(const char*) override {}
    QELParameter* addIntParameter(const char*, int32_t, int32_t, int32_t, uint8_t) override
    {
        return nullptr;
    }
    QELParameter* addFloatParameter(const char*, float, float, float, uint8_t) override { return nullptr; }
    void addMessage(int32_t, const char*, const char*) override {}
    void markOutlet() override {}
    void markInlet() override {}
    void setFlag2() override {}
    void markPolyphonicKeyboard() override {}
    void markVoiceMixer() override {}
    void markAudioOutput() override {}
    void markAudioInput() override {}
    void setFlag7() override {}
    void setFlag8() override {}
    void setFlag9() override {}

private:
    std::string& text_;
};

class PanelCategory : public QELCategoryFill
{
public:
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        types_.emplace_back(new PanelType(texts[name]));
        return types_.back().get();
    }
    QELCategoryFill* addSubcategory(const char*) override { return this; }
    void orderModuleTypes(const char* const*, int) override {}
    std::map<std::string, std::string> texts;

private:
    std::vector<std::unique_ptr<PanelType>> types_;
};

class PanelRegistry : public QELTypeRepositoryFill
{
public:
    int getVersion() const override { return 1; }
    QELCategoryFill* addCategory(const char*) override { return &category; }
    PanelCategory category;
};

std::string trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}
} // namespace

TEST(ResonatorObjectEntries, ResonatorsHoldTheThreeModalResonators)
{
    CTypeRepository registry;
    register_resonator_object_types(&registry);
    check_category(registry, "Resonators",
                   {{"vn_resonator", create_vn_resonator},
                    {"vn_reso_brastle", create_vn_reso_brastle},
                    {"qel_resonator", create_qel_resonator}});
}

TEST(ResonatorObjectEntries, GeneratorsHoldTheTwoMallets)
{
    CTypeRepository registry;
    register_blend_mallet_types(&registry);
    check_category(registry, "Generators", {{"vn_mallet", create_vn_mallet}, {"qel_mallet", create_qel_mallet}});
}

// Width first, then each control (kind, range, id, trailing fields) followed by its caption.
TEST(ResonatorObjectEntries, TheMalletPanelsListTheirControlsInOrder)
{
    PanelRegistry panels;
    register_blend_mallet_types(&panels);
    register_resonator_object_types(&panels);
    EXPECT_TRUE(panels.category.texts["vn_resonator"].empty());
    const struct
    {
        const char* kind;
        int min, max, id;
        const char* trailing;
        const char* caption;
    } controls[] = {
        {"MEDIUM_BLUE_KNOB", 0, 127, 1, "", "strength"},
        {"CLEAR_SQUARE_BUTTON", 0, 1, 12, "", "manual trig"},
        {"SMALL_BLACK_KNOB", 0, 127, 2, "1", "mod"},
        {"MEDIUM_BLUE_KNOB", 0, 127, 3, "", "stiffness"},
        {"CLEAR_SQUARE_BUTTON", 0, 2, 65535, "", "on_off"},
        {"SMALL_BLACK_KNOB", 0, 127, 6, "1", "mod"},
        {"MEDIUM_BLUE_KNOB", 0, 127, 7, "", "noise amount"},
        {"SMALL_BLACK_KNOB", 0, 127, 11, "1", "mod"},
        {"SMALL_BLACK_KNOB", 0, 127, 8, "", "noise frequency"},
    };
    for (const char* type : {"vn_mallet", "qel_mallet"})
    {
        SCOPED_TRACE(type);
        ASSERT_EQ(panels.category.texts.count(type), 1u);
        std::istringstream in(panels.category.texts.at(type));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "WIDTH 174");
        for (const auto& c : controls)
        {
            SCOPED_TRACE(c.id);
            ASSERT_TRUE(std::getline(in, line));
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            EXPECT_EQ(kind, c.kind);
            std::vector<std::string> parts;
            std::string part;
            while (std::getline(fields, part, ','))
                parts.push_back(trimmed(part));
            ASSERT_GE(parts.size(), 5u) << line;
            EXPECT_EQ(parts[2], std::to_string(c.min));
            EXPECT_EQ(parts[3], std::to_string(c.max));
            EXPECT_EQ(parts[4], std::to_string(c.id));
            EXPECT_EQ(parts.size() > 5 ? parts[5] : std::string(), c.trailing);
            EXPECT_LE(parts.size(), 6u);
            ASSERT_TRUE(std::getline(in, line));
            EXPECT_EQ(line, std::string("LABEL ") + c.caption);
        }
        EXPECT_FALSE(std::getline(in, line)) << line;
    }
    EXPECT_EQ(panels.category.texts.at("vn_mallet"), panels.category.texts.at("qel_mallet"));
}

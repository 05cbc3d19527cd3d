// The family's entries in "Resonators" and "Generators" in order with their creators (their texts, ports and
// arguments and panels are in the registry's reviewed dump).
#include "modules/resonator_objects/resonator_objects_family.h"

#include <gtest/gtest.h>

#include <vector>

#include "modular/registry/type_registry.h"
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

// The assertions are fatal only inside this helper: a missing category returns from here, and the
// calling test carries on. The trace puts the category's name into each failure message.
void check_category(const CTypeRepository& registry, const char* name, const std::vector<Row>& rows)
{
    SCOPED_TRACE(name);
    const QELCategoryUse* category = registry.findCategory(name);
    ASSERT_NE(category, nullptr);
    // The count must match before the loop starts, so an extra entry fails the test and the loop
    // cannot ask for an index past the category's end.
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        // Names are compared by their characters, since two equal C strings may sit at different
        // addresses.
        EXPECT_STREQ(type->getName(), rows[k].type);
        EXPECT_EQ(type->getCreator(), rows[k].creator) << rows[k].type;
    }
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
    // A fresh registry holds just what this one call registers, so the two expected rows are the
    // whole category.
    CTypeRepository registry;
    register_blend_mallet_types(&registry);
    check_category(registry, "Generators", {{"vn_mallet", create_vn_mallet}, {"qel_mallet", create_qel_mallet}});
}

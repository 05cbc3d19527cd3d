/*
 * Checks two modules that route modulation: a matrix that adds its inputs, scaled by one amount
 * per pair, into its outputs, and a proxy that turns its first input into a parameter value on
 * another module. The matrix also serves as the proxy's target, because its amounts are plain
 * parameters that can be read back by id. A proxy is configured by messages, bound to a target
 * with declare, and then compares its input at the start of a block. ModuleBench owns the records
 * unless a test frees them itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modular/records/parameter_list.h"
#include "module_bench.h"
#include "modules/voice_modulation/modulation_matrix.h"
#include "modules/voice_modulation/param_proxy.h"
#include "params/parameter.h"

namespace
{
// The counts are spliced into the creation line as inputs then outputs, so "2 3" gives "44100 512
// 2 3 matrix".
t_module* make_matrix(const std::string& counts)
{
    return create_class_module<DirectModulationMatrixModule>(("44100 512 " + counts + " matrix").c_str());
}

t_module* make_proxy()
{
    return create_class_module<DirectParamProxy>("44100 512 proxy");
}

// Answers -999 when the record has no parameter with this id, so a missing entry fails the
// comparison instead of dereferencing null.
float amount_of(t_module* record, int id)
{
    const t_parameter_entry* entry = module_find_parameter_by_id(record, id);
    return entry != nullptr ? entry->parameter->getValue() : -999.0f;
}
} // namespace

TEST(ModulationMatrix, NamesAndIdsFollowSourceThenTarget)
{
    ModuleBench matrix(make_matrix("2 3"));
    ASSERT_NE(matrix.record(), nullptr);
    EXPECT_EQ(matrix.record()->input_count, 2);
    EXPECT_EQ(matrix.record()->output_count, 3);
    EXPECT_STREQ(matrix.record()->name, "matrix");
    std::vector<std::pair<int, std::string>> listed;
    for (const t_parameter_entry* entry = matrix.record()->parameters->head; entry != nullptr;
         entry = entry->next)
        listed.emplace_back(entry->parameter->getId(), entry->parameter->getName());
    // The id is (source - 1) * targets + (target - 1): with three targets, mod_2_to_1 is 1 * 3 + 0
    // = 3.
    const std::vector<std::pair<int, std::string>> expected = {{0, "mod_1_to_1"}, {1, "mod_1_to_2"},
                                                               {2, "mod_1_to_3"}, {3, "mod_2_to_1"},
                                                               {4, "mod_2_to_2"}, {5, "mod_2_to_3"}};
    EXPECT_EQ(listed, expected);
}

TEST(ModulationMatrix, EachOutputSumsItsScaledInputs)
{
    ModuleBench matrix(make_matrix("2 3"));
    matrix.fillIn(1, 0.25f);
    matrix.fillIn(2, 1.0f);
    // The outputs start at 9 so that the zeros below prove the block overwrote them even while all
    // the amounts are 0.
    for (int t = 1; t <= 3; ++t)
        std::fill(matrix.out(t), matrix.out(t) + 64, 9.0f);
    matrix.run(64);
    for (int t = 1; t <= 3; ++t)
        EXPECT_EQ(matrix.out(t)[63], 0.0f) << t;
    // With three targets id 3 is source 2 to target 1, so output 1 becomes 1.0 * -0.5; input 1
    // adds nothing because amount 0 is still 0.
    matrix.sendDirect(3, -0.5f);
    matrix.run(64);
    EXPECT_EQ(matrix.out(1)[10], -0.5f);
    // Ids 2 and 5 both lead to output 3, one from each source, which gives 0.25 * 4 + 1 * 2 = 3.
    matrix.sendDirect(2, 4.0f);
    matrix.sendDirect(5, 2.0f);
    matrix.run(64);
    EXPECT_EQ(matrix.out(3)[10], 0.25f * 4.0f + 1.0f * 2.0f);
    // Amounts have no upper limit near the musical range: even 1e30 reads back unchanged.
    matrix.sendDirect(4, 1e30f);
    EXPECT_EQ(amount_of(matrix.record(), 4), 1e30f);
}

TEST(ModulationMatrix, CountsFromTheLineAreBounded)
{
    ModuleBench huge(make_matrix("100000 100000"));
    EXPECT_EQ(huge.record()->input_count, DirectModulationMatrixModule::maxSide);
    EXPECT_EQ(huge.record()->output_count, DirectModulationMatrixModule::maxSide);
    // A negative source count becomes 0, which leaves an empty parameter list while output 1 still
    // exists and reads 0.
    ModuleBench none(make_matrix("-4 3"));
    EXPECT_EQ(none.record()->input_count, 0);
    EXPECT_EQ(none.record()->parameters->count, 0u);
    none.run(64);
    EXPECT_EQ(none.out(1)[0], 0.0f);
}

TEST(ModulationMatrix, PatchTextRoundTrips)
{
    ModuleBench matrix(make_matrix("2 2"));
    matrix.sendDirect(1, 0.75f);
    matrix.sendDirect(2, -3.0f);
    const std::string saved = matrix.save();
    // Lines follow the id order. With two targets per source, ids 1 and 2 are mod_1_to_2 and
    // mod_2_to_1, unlike in the 2 by 3 matrix.
    EXPECT_EQ(saved, "   mod_1_to_1 0\n   mod_1_to_2 0.75\n   mod_2_to_1 -3\n   mod_2_to_2 0\n");
    ModuleBench copy(make_matrix("2 2"));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}

namespace
{
enum
{
    param_value = 1,
    input_factor = 2,
};

// Binds the proxy to parameter `id` of the target. The binding travels through the capability
// slot, not through a message.
void declare(t_module* proxy, t_module* target, int id)
{
    proxy->set_capability(proxy, module_proxy_declaration, target, id);
}
} // namespace

TEST(ParamProxy, SetsTheTargetOncePerChangeOfItsInput)
{
    // The target is built first, so it is destroyed last and outlives the proxy that refers to it.
    ModuleBench target(make_matrix("1 1"));
    ModuleBench proxy(make_proxy());
    EXPECT_EQ(proxy.record()->get_capability(proxy.record(), module_proxy_declaration), 1);
    EXPECT_EQ(proxy.record()->get_capability(proxy.record(), midi_in), 0);
    proxy.sendDirect(input_factor, 2.0f);
    proxy.sendDirect(param_value, 0.5f);
    // Declaring the target sends the current value at once, without a block: 0.5 + 2 * 0 = 0.5.
    declare(proxy.record(), target.record(), 0);
    EXPECT_EQ(amount_of(target.record(), 0), 0.5f);
    proxy.fillIn(1, 1.0f);
    proxy.run(64);
    // The value sent is ParamValue + InputFactor * input, here 0.5 + 2 * 1.
    EXPECT_EQ(amount_of(target.record(), 0), 2.5f);
    // No message while the input stays.
    target.sendDirect(0, 7.0f);
    // The 7 was written behind the proxy's back; it survives because the input is still 1, so the
    // block has nothing to send.
    proxy.run(64);
    EXPECT_EQ(amount_of(target.record(), 0), 7.0f);
    // A new offset goes out at once.
    proxy.sendDirect(param_value, 1.5f);
    EXPECT_EQ(amount_of(target.record(), 0), 3.5f);
    // A change inside a block waits for the next block's first sample.
    std::fill(proxy.in(1) + 10, proxy.in(1) + 64, 3.0f);
    // The first sample is still 1 here, so the step to 3 at sample 10 goes unseen. Once the whole
    // buffer holds 3, the next block sends 1.5 + 2 * 3 = 7.5.
    proxy.run(64);
    EXPECT_EQ(amount_of(target.record(), 0), 3.5f);
    proxy.fillIn(1, 3.0f);
    proxy.run(64);
    EXPECT_EQ(amount_of(target.record(), 0), 7.5f);
}

TEST(ParamProxy, WithoutATargetItDoesNothing)
{
    ModuleBench proxy(make_proxy());
    proxy.fillIn(1, 1.0f);
    proxy.run(64);
    proxy.sendDirect(param_value, 2.0f);
    // A capability kind other than the proxy declaration is refused with 0.
    EXPECT_EQ(proxy.record()->set_capability(proxy.record(), midi_in, nullptr, 0), 0);
}

TEST(ParamProxy, VoicesArePairedInListOrderUpToTheShorterList)
{
    ModuleBench target(make_matrix("1 1"));
    ModuleBench proxy(make_proxy());
    std::vector<t_module*> targetVoices;
    std::vector<t_module*> proxyVoices;
    for (int k = 0; k < 3; ++k)
    {
        // Target voices get no bench and so no buffers; they are never run, and their amount is
        // merely read.
        targetVoices.push_back(make_matrix("1 1"));
        module_add_voice(target.record(), targetVoices.back());
    }
    std::vector<std::unique_ptr<ModuleBench>> benches;
    for (int k = 0; k < 4; ++k)
    {
        proxyVoices.push_back(make_proxy());
        module_add_voice(proxy.record(), proxyVoices.back());
        // The bench gives the voice its own input buffer and takes over freeing it.
        benches.push_back(std::make_unique<ModuleBench>(proxyVoices.back()));
    }
    // Declared after both voice lists are complete, so that the pairing finds the voices.
    declare(proxy.record(), target.record(), 0);
    // The lists run newest first: proxy voice 3 drives target voice 2, ..., proxy voice 0 drives nothing.
    for (int k = 0; k < 4; ++k)
    {
        benches[static_cast<size_t>(k)]->fillIn(1, static_cast<float>(k + 1));
        benches[static_cast<size_t>(k)]->run(16);
    }
    // Target voice k is driven by proxy voice k + 1, whose input is k + 2. The value arrives
    // unscaled because a new proxy has offset 0 and factor 1.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(amount_of(targetVoices[static_cast<size_t>(k)], 0), static_cast<float>(k + 2)) << k;
    // The prototypes free only their voice lists; the voices are freed here and by their benches.
    for (t_module* voice : targetVoices)
        module_free_tree(voice);
}

TEST(ParamProxy, PatchTextRoundTrips)
{
    ModuleBench proxy(make_proxy());
    proxy.sendDirect(param_value, -0.5f);
    proxy.sendDirect(input_factor, 3.0f);
    const std::string saved = proxy.save();
    EXPECT_EQ(saved, "   ParamValue -0.5\n   InputFactor 3\n");
    ModuleBench copy(make_proxy());
    copy.load(saved);
    // Neither saved value is a default, so equal text shows that the fresh proxy really took both
    // from the patch.
    EXPECT_EQ(copy.save(), saved);
}

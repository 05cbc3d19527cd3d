// The player's guide (docs/parameters.md) keeps up with the instrument: every parameter the built plug-in
// reports to a host, and every effect its Type parameter shows, has an entry there.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
std::string instrument_guide_text()
{
    std::ifstream in(std::string(TW3_SOURCE_DIR) + "/docs/parameters.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

using InstrumentGuide = PluginTest;

// A parameter's entry is a heading with the name the host shows ("Group: Name").
TEST_F(InstrumentGuide, EveryParameterTheHostSeesHasAnEntry)
{
    const std::string guide = instrument_guide_text();
    ASSERT_FALSE(guide.empty()) << "docs/parameters.md is missing";
    std::unique_ptr<HostedPlugin> plugin = start();
    const int32_t count = plugin->effect()->numParams;
    ASSERT_GT(count, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const std::string name = plugin->getParameterName(i);
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_NE(guide.find("\n### " + name + "\n"), std::string::npos)
            << "docs/parameters.md has no entry \"### " << name << "\"";
    }
}

// An effect's entry is a table row that starts with its label as the host shows it, in backticks. The
// labels are read from the host's display of Type across its whole range.
TEST_F(InstrumentGuide, EveryEffectTheHostShowsHasAnEntry)
{
    const std::string guide = instrument_guide_text();
    ASSERT_FALSE(guide.empty()) << "docs/parameters.md is missing";
    const ProductParameterScripts product;
    const int type = product.indexOf("Type");
    ASSERT_GE(type, 0);
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_EQ(plugin->getParameterName(type), "Effect: Type");
    std::set<std::string> labels;
    constexpr int steps = 1000;
    for (int k = 0; k <= steps; ++k)
    {
        plugin->setParameter(type, static_cast<float>(k) / steps);
        labels.insert(plugin->getParameterDisplay(type));
    }
    // Every choice was met on the way.
    EXPECT_EQ(labels.size(), product[type].labels.size());
    for (const std::string& label : labels)
    {
        ASSERT_FALSE(label.empty());
        EXPECT_NE(guide.find("\n| `" + label + "` |"), std::string::npos)
            << "docs/parameters.md has no row for the effect \"" << label << "\"";
    }
}

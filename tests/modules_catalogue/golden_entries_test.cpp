// Every registered type has its entries in the reviewed fixtures, and every type the fixtures hold is still
// registered: a type added, renamed or dropped without writing the fixtures again is named here, with the
// command that writes them, instead of showing only as the first line where a whole fixture differs.
#include "modular/records/class_module_bridge.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
const char regenerate[] =
    "write the fixtures again with\n"
    "    TW3_UPDATE_GOLDEN=1 ctest --test-dir build-test -R '^modules_catalogue\\.(RegistryDump|ParameterSlots)$'\n"
    "then review the difference and commit it";

std::string fixture_text(const std::string& name)
{
    std::ifstream in(std::string(TW3_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The type names a fixture holds: what follows `prefix` on each line that starts with it.
std::set<std::string> names_after(const std::string& text, const std::string& prefix)
{
    std::set<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            names.insert(line.substr(prefix.size()));
    return names;
}

// The entries file heads each entry with its category path and name, "Effects / Filters / eq_band".
std::set<std::string> entry_names(const std::string& text)
{
    std::set<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t separator = line.rfind(" / ");
        if (!line.empty() && line[0] != ' ' && separator != std::string::npos)
            names.insert(line.substr(separator + 3));
    }
    return names;
}

struct t_registered
{
    std::set<std::string> all;
    // Plain-record types with a creator, which the slot recording must hold.
    std::set<std::string> recorded;
};

t_registered registered_types()
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    t_registered found;
    for (int i = 0; i < registry.getModuleTypeCount(); ++i)
    {
        const QELModuleTypeUse& type = *registry.getModuleType(i);
        found.all.insert(type.getName());
        if (type.getCreator() != nullptr && find_class_module_type(type.getName()) == nullptr)
            found.recorded.insert(type.getName());
    }
    return found;
}

// Adds one failure per name in `wanted` that `held` lacks, saying which fixture lacks it.
void expect_each_held(const std::set<std::string>& wanted, const std::set<std::string>& held, const char* what,
                      const std::string& fixture)
{
    for (const std::string& name : wanted)
        if (held.count(name) == 0)
            ADD_FAILURE() << what << " \"" << name << "\" has no entry in " << fixture << "; " << regenerate;
}

void expect_each_registered(const std::set<std::string>& held, const std::set<std::string>& registered,
                            const std::string& fixture)
{
    for (const std::string& name : held)
        if (registered.count(name) == 0)
            ADD_FAILURE() << fixture << " holds \"" << name << "\", which is not registered; " << regenerate;
}
} // namespace

TEST(GoldenEntries, TheRegistryDumpsHoldEveryRegisteredTypeAndNoOther)
{
    const t_registered registered = registered_types();
    ASSERT_FALSE(registered.all.empty());
    const struct
    {
        const char* fixture;
        std::set<std::string> held;
    } dumps[] = {
        {"registry_dump.txt", names_after(fixture_text("registry_dump.txt"), "name = ")},
        {"registry_entries.txt", entry_names(fixture_text("registry_entries.txt"))},
    };
    for (const auto& dump : dumps)
    {
        SCOPED_TRACE(dump.fixture);
        ASSERT_FALSE(dump.held.empty()) << dump.fixture << " is missing or empty; " << regenerate;
        expect_each_held(registered.all, dump.held, "registered type", dump.fixture);
        expect_each_registered(dump.held, registered.all, dump.fixture);
    }
}

TEST(GoldenEntries, TheSlotRecordingHoldsEveryPlainTypeAndNoUnknownOne)
{
    const t_registered registered = registered_types();
    std::set<std::string> wanted = registered.recorded;
    std::set<std::string> known = registered.all;
    // The Lua synth's extra types are recorded too where they are plain records with a creator.
    for (const char* name : installed_type_catalogue().extra_types)
    {
        known.insert(name);
        if (installed_module_creator(name) != nullptr && find_class_module_type(name) == nullptr)
            wanted.insert(name);
    }
    const std::set<std::string> held = names_after(fixture_text("parameter_slots.txt"), "type ");
    ASSERT_FALSE(held.empty()) << "parameter_slots.txt is missing or empty; " << regenerate;
    expect_each_held(wanted, held, "plain type", "parameter_slots.txt");
    expect_each_registered(held, known, "parameter_slots.txt");
}

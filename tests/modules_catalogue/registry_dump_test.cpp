// The filled registry's dump, category by category, against the reviewed copy in the fixtures. Run with
// TW3_UPDATE_GOLDEN=1 to write the dump over the fixture instead; review the difference before committing it.
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string dump_of(const CTypeRepository& registry)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    if (file == nullptr)
        return {};
    DumpTypeCategories(registry, file);
    fclose(file);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

const std::string golden_path = std::string(TW3_TEST_FIXTURES) + "/registry_dump.txt";
} // namespace

TEST(RegistryDump, TheElevenCategoriesMatchTheReviewedDump)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    ASSERT_EQ(registry.getCategoryCount(), 11);
    const std::string dump = dump_of(registry);
    ASSERT_FALSE(dump.empty());

    const char* update = std::getenv("TW3_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0)
    {
        std::ofstream out(golden_path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.good()) << golden_path;
        out << dump;
        ASSERT_TRUE(out.good());
        GTEST_SKIP() << "rewrote " << golden_path;
    }

    std::ifstream in(golden_path, std::ios::binary);
    ASSERT_TRUE(in.good()) << golden_path << " is missing; run with TW3_UPDATE_GOLDEN=1 to write it";
    std::stringstream golden;
    golden << in.rdbuf();
    const std::string expected = golden.str();
    if (dump == expected)
        return;
    // Point at the first line that differs rather than printing two whole dumps.
    size_t at = 0;
    while (at < dump.size() && at < expected.size() && dump[at] == expected[at])
        ++at;
    const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    const int line =
        static_cast<int>(std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n')) + 1;
    ADD_FAILURE() << "dump differs from " << golden_path << " at line " << line
                  << "\n  expected: " << expected.substr(from, expected.find('\n', from) - from)
                  << "\n  actual:   " << dump.substr(from, dump.find('\n', from) - from);
}

TEST(RegistryDump, TwoRegistriesFilledOneAfterTheOtherDumpAlike)
{
    install_built_in_types();
    CTypeRepository first;
    first.fillAll();
    CTypeRepository second;
    second.fillAll();
    EXPECT_EQ(dump_of(first), dump_of(second));
}

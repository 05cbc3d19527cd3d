// The check every module family's creator tests share: each creator of the family's table makes a named
// record from a good creation line, and none from a line whose rate or block size breaks the one rule every
// creator reads by.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"

struct CreatorCase
{
    ModuleCreator creator;
    const char* type_name;
    const char* own_fields; // what a good line carries between block size and name, with a trailing blank
};

inline std::vector<std::string> lines_with_broken_preamble(const std::string& tail)
{
    return {"",
            "48000",
            "abc 1024 " + tail,
            "0 1024 " + tail,
            "-48000 1024 " + tail,
            "nan 1024 " + tail,
            "inf 1024 " + tail,
            "1e30 1024 " + tail,
            "48000 99999999999 " + tail,
            "48000 10.5 " + tail,
            "48000 " + tail};
}

inline void expect_only_usable_preambles_make_records(const std::vector<CreatorCase>& creators)
{
    for (const CreatorCase& c : creators)
    {
        SCOPED_TRACE(c.type_name);
        const std::string tail = std::string(c.own_fields) + "name";
        t_module* record = c.creator(("48000 1024 " + tail).c_str());
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.type_name);
        EXPECT_STREQ(record->name, "name");
        module_free_tree(record);
        for (const std::string& line : lines_with_broken_preamble(tail))
            EXPECT_EQ(c.creator(line.c_str()), nullptr) << line;
        EXPECT_EQ(c.creator(nullptr), nullptr);
    }
}

// Creation lines whose rate or block size breaks the one rule every creator reads by, each ending in the
// creator's own fields and name, for the tables of the module families' creator tests.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> lines_with_broken_preamble(const std::string& fields_and_name)
{
    const std::string& tail = fields_and_name;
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

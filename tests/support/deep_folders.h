// Paths as long as the system lets them be: a chain of folder names that adds an exact number of bytes to a
// path, each name no longer than a file name may be.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>

// The longest file name and the longest path (with its terminating zero) the system opens.
constexpr size_t longest_file_name = NAME_MAX;
constexpr size_t longest_path = PATH_MAX;

// "/name/name...", exactly `length` bytes (0, or 2 or more), every name of `fill` and at most NAME_MAX bytes.
inline std::string deep_folders(size_t length, char fill = 'd')
{
    std::string folders;
    while (folders.size() < length)
    {
        const size_t left = length - folders.size();
        size_t name = std::min(longest_file_name, left - 1);
        // A single byte left over could not hold a "/" and a name.
        if (left - name - 1 == 1)
            --name;
        folders += '/' + std::string(name, fill);
    }
    return folders;
}

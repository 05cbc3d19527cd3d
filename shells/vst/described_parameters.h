// The product's host parameters as compiled in from their definition script, and what the product's scripts
// make of them, so that an instance whose scripts cannot start still answers its host as a working one does:
// the same parameters, names and switches (the controller script's getParameterInfo and
// getIndexedParameterLabels), values in the host's 0..1 form (the converter script's toNormal and
// fromNormal) and state texts read and written as the controller script reads and writes them. The table
// comes from describe_host_parameters.lua at build time; the arithmetic is the scripts' own, one rounding per
// operation, so the answers are the very numbers the scripts give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scripting/lua_host/lua_call.h"

struct DescribedParameter
{
    const char* name;
    const char* group;
    const char* unit;
    double min;
    double max;
    double defaultValue;
    bool exponential;
    double step; // 0: none
    const char* const* labels;
    size_t labelCount;
    bool savedFromZero;
    bool automatable;
};

// Generated: the host parameters in their places.
extern const DescribedParameter describedParameters[];
extern const size_t describedParameterCount;

// What callbacks.getParameterInfo answers for parameter `index` (from 0) with names cut to `length`, and
// what callbacks.getIndexedParameterLabels answers; no values past the last parameter.
LuaQueryResult describedParameterInfo(uint64_t index, size_t length);
LuaQueryResult describedParameterLabels(uint64_t index, size_t length);

// The converter's toNormal and fromNormal of parameter `index` (from 0); 0 past the last parameter.
double describedToNormal(uint64_t index, double value);
double describedFromNormal(uint64_t index, double normal);

// The values a state text names, as the controller script's restore takes them: each (index from 0, value)
// pair in the text's order, a parameter named twice once with its later value, held to its parameter's range;
// false, with nothing, for a text that is not a state of this product.
bool readDescribedState(const char* bytes, size_t size, std::vector<std::pair<uint64_t, float>>& values);
// The state text the controller script saves for these values, one per parameter in order.
std::string describedStateText(const std::vector<float>& values);
// A state text that readDescribedState reads, with each (index from 0, value) edit written in as the
// controller script writes values: the number on the last line naming the parameter replaced, or, when no
// line names it, a line of its own added at the end in the edits' order. Every other byte stays as it was.
std::string describedStateEdited(const char* bytes, size_t size,
                                 const std::vector<std::pair<uint64_t, float>>& edits);

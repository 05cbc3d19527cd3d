// The product graph's sums and its output level, as the graph script builds them on a graph stand-in: the
// voices' sum must add the voices in the same order for any voice count, and the output level, a script
// module run on stand-in buffers that log every block operation, must make the same operations in the same
// order, as those orders decide the output's bits.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <string>

namespace
{
// Builds the product graph on a graph stand-in that keeps the script modules, the types of the other
// modules and the connections, then runs `blocks` (Lua code given the script modules by name, each
// {process, set, reset}, a function that runs one, and `terms`) and answers the log or the error.
// `terms(module, input)` lists what reaches that input as the terms of a sum in the order they are added
// ("source:output" each): the sum a unity-gain mixer_with_gain_4 makes of its inputs in port order, taken
// apart, anything else as one term. A type named in `missing` cannot be made.
const char product_graph_blocks_harness[] = R"lua(
local path, voiceCount, blocks, missing = ...
local M = dofile(path)
M.VOICES = voiceCount
local modules, types, feeds = {}, {}, {}
local graph = setmetatable({}, { __index = function() return function() end end })
graph.addLua = function(name, inputs, outputs, process, set, get, reset)
  modules[name] = { process = process, set = set, reset = reset, inputs = inputs, outputs = outputs }
end
graph.add = function(name, type)
  if type == missing then error('no type ' .. type) end
  types[name] = type
end
graph.connect = function(source, output, destination, input)
  feeds[destination .. ' ' .. input] = source .. ':' .. output
end
local function noGain(name)
  if types[name] == 'mixer_with_gain_4' then error('a gain set on mixer ' .. name) end
end
graph.setInternalValue, graph.setOldSchoolValue = noGain, noGain
M.createLuaSynth(graph)

local function terms(module, input)
  local feed = feeds[module .. ' ' .. input]
  if not feed then return {} end
  local source = feed:match('^(.*):1$')
  if types[source] ~= 'mixer_with_gain_4' then return { feed } end
  local list = {}
  for port = 1, 4 do
    for _, term in ipairs(terms(source, port)) do list[#list + 1] = term end
  end
  return list
end

local log = {}
local methods = {}
for _, name in ipairs({ 'Add', 'Copy', 'Init', 'Multiply' }) do
  methods[name] = function(buffer, ...)
    local line = name .. ' ' .. buffer.name
    for _, argument in ipairs({ ... }) do
      line = line .. ' ' .. (type(argument) == 'table' and argument.name or string.format('%.9g', argument))
    end
    log[#log + 1] = line
  end
end
local function ports(prefix, count)
  local list = {}
  for k = 1, count do list[k] = setmetatable({ name = prefix .. k }, { __index = methods }) end
  return list
end
local function run(module)
  module.process(256, ports('i', module.inputs), ports('o', module.outputs))
end
assert(loadstring(blocks))(modules, run, terms, log)
return table.concat(log, '\n')
)lua";

std::string product_graph_blocks_log(int voices, const char* blocks, const char* missing = "")
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string answer;
    if (luaL_loadstring(L, product_graph_blocks_harness) != 0)
        answer = lua_tostring(L, -1);
    else
    {
        lua_pushstring(L, (std::string(TW3_SOURCE_DIR) + "/lua/tarnwell_tw3_graph.lua").c_str());
        lua_pushinteger(L, voices);
        lua_pushstring(L, blocks);
        lua_pushstring(L, missing);
        answer = lua_pcall(L, 4, 1, 0) == 0 ? "" : "error: ";
        answer += lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
    }
    lua_close(L);
    return answer;
}

// The master's gain at level position `position`: the position's share of 127 times the gain at full Volume.
std::string product_graph_level(double position)
{
    constexpr double fullVolumeGain = 4.4;
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", position / 127 * fullVolumeGain);
    return text;
}
} // namespace

// Each side's sum, wherever it goes (the effect, its negation, the crossfade, or the master when the effect
// cannot be made), is voice 1 + voice 2 + ... of that side, in voice order; voice k is the amplifier's
// k-th module ("amp", then "amp_2", ...).
TEST(ProductGraphBlocks, TheVoicesAreSummedInVoiceOrderForAnyCount)
{
    const char* const logSums[] = {
        "for side = 1, 2 do local neg = side == 1 and 'neg_l' or 'neg_r' "
        "for _, to in ipairs({ { 'fx', side }, { neg, 1 }, { 'xfade', side } }) do "
        "log[#log + 1] = table.concat(terms(to[1], to[2]), ' ') end end",
        "for side = 1, 2 do log[#log + 1] = table.concat(terms('master', side), ' ') end",
    };
    for (int voices : {1, 2, 3, 4, 5, 7, 8, 10, 11, 32})
        for (bool effect : {true, false})
        {
            SCOPED_TRACE(std::to_string(voices) + (effect ? " voices" : " voices without the effect"));
            std::string expected;
            for (int side = 1; side <= 2; ++side)
            {
                std::string sum = "amp:" + std::to_string(side);
                for (int v = 2; v <= voices; ++v)
                    sum += " amp_" + std::to_string(v) + ":" + std::to_string(side);
                for (int place = 0; place < (effect ? 3 : 1); ++place)
                    expected += (expected.empty() ? "" : "\n") + sum;
            }
            const std::string blocks =
                std::string("local m, run, terms, log = ... ") + logSums[effect ? 0 : 1];
            EXPECT_EQ(product_graph_blocks_log(voices, blocks.c_str(), effect ? "" : "multi_effect"),
                      expected);
        }
}

// Level position 100 of 127 at start; a new one glides across the next block from the last one.
TEST(ProductGraphBlocks, TheOutputLevelHoldsOrGlidesToANewPosition)
{
    const std::string start = product_graph_level(100);
    const std::string next = product_graph_level(64);
    const std::string copies = "Copy o1 i1\nCopy o2 i2\n";
    EXPECT_EQ(product_graph_blocks_log(8,
                                       "local m, run = ... run(m.master) m.master.set(1, 64) run(m.master) "
                                       "run(m.master)"),
              copies + "Multiply o1 " + start + "\nMultiply o2 " + start + "\n" + copies + "Multiply o1 " +
                  start + " " + next + "\nMultiply o2 " + start + " " + next + "\n" + copies +
                  "Multiply o1 " + next + "\nMultiply o2 " + next);
}

// No level has sounded before the first block or after a reset: such a block takes the level set last
// throughout, and only a change between two blocks glides.
TEST(ProductGraphBlocks, TheFirstBlockAndOneAfterAResetTakeTheLevelAtOnce)
{
    const std::string copies = "Copy o1 i1\nCopy o2 i2\n";
    const auto flat = [&](double position)
    {
        const std::string level = product_graph_level(position);
        return copies + "Multiply o1 " + level + "\nMultiply o2 " + level;
    };
    const auto glide = [&](double from, double to)
    {
        const std::string levels = product_graph_level(from) + " " + product_graph_level(to);
        return copies + "Multiply o1 " + levels + "\nMultiply o2 " + levels;
    };
    struct Case
    {
        const char* blocks;
        std::string log;
    };
    const Case cases[] = {
        {"m.master.set(1, 0) run(m.master) run(m.master)", flat(0) + "\n" + flat(0)},
        {"m.master.set(1, 64) m.master.set(1, 32) run(m.master)", flat(32)},
        {"run(m.master) m.master.set(1, 64) m.master.reset() run(m.master)", flat(100) + "\n" + flat(64)},
        {"run(m.master) m.master.reset() m.master.set(1, 64) run(m.master) m.master.set(1, 127) "
         "run(m.master)",
         flat(100) + "\n" + flat(64) + "\n" + glide(64, 127)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(product_graph_blocks_log(8, (std::string("local m, run = ... ") + c.blocks).c_str()), c.log)
            << c.blocks;
}

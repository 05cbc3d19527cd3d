// The product graph's two script modules, run on stand-in buffers that log every block operation: the
// voices' sum and the output level must make the same operations in the same order for any voice count,
// as that order decides the output's bits.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <string>

namespace
{
// Builds the product graph on a graph stand-in that keeps only the script modules, then runs `blocks`
// (Lua code over `voices` and `master`, each {process, set, reset}) and answers the log or the error.
const char product_graph_blocks_harness[] = R"lua(
local path, voiceCount, blocks = ...
local M = dofile(path)
M.VOICES = voiceCount
local modules = {}
local graph = setmetatable({}, { __index = function() return function() end end })
graph.addLua = function(name, inputs, outputs, process, set, get, reset)
  modules[name] = { process = process, set = set, reset = reset, inputs = inputs, outputs = outputs }
end
M.createLuaSynth(graph)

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
assert(loadstring(blocks))(modules, run)
return table.concat(log, '\n')
)lua";

std::string product_graph_blocks_log(int voices, const char* blocks)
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
        answer = lua_pcall(L, 3, 1, 0) == 0 ? "" : "error: ";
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

TEST(ProductGraphBlocks, TheVoicesAreSummedSideBySideInVoiceOrderForAnyCount)
{
    for (int voices = 1; voices <= 8; ++voices)
    {
        SCOPED_TRACE(voices);
        std::string block = "Copy o1 i1\nCopy o2 i2";
        for (int v = 2; v <= voices; ++v)
            block += "\nAdd o1 i" + std::to_string(2 * v - 1) + "\nAdd o2 i" + std::to_string(2 * v);
        EXPECT_EQ(product_graph_blocks_log(voices, "local m, run = ... run(m.voices) run(m.voices)"),
                  block + "\n" + block);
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

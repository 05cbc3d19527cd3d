// Every all-notes-off (controller 123) of a block acts at its own frame: the gates drop there, and a key
// struck after one sounds until the next, whether the controllers share a sub-block of the synth's block or
// fall in different ones. Checked frame by frame with key 60 held from the block before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "module_graph_fixture.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"

namespace notes_off_frames
{
constexpr float semitone = 0.083333336f;
constexpr int held_key = 60;
constexpr int held_velocity = 64;
constexpr int before_frames = 512;

// A key struck at a frame of the block, or with key 0 an all-notes-off.
struct Event
{
    uint32_t frame;
    int key;
    int velocity;
};

Event struck(uint32_t frame, int key, int velocity = 100)
{
    return {frame, key, velocity};
}

Event all_off(uint32_t frame)
{
    return {frame, 0, 0};
}

class NotesOffGraphTest : public ModuleGraphTest
{
protected:
    // Key 60 sounds steadily when the block under test starts.
    void holdKeyFromTheBlockBefore()
    {
        send(0, 0x90, held_key, held_velocity);
        run(before_frames);
    }

    void sendBlock(const std::vector<Event>& block)
    {
        for (const Event& event : block)
        {
            if (event.key == 0)
                send(event.frame, 0xB0, 123, 0);
            else
                send(event.frame, 0x90, static_cast<uint8_t>(event.key),
                     static_cast<uint8_t>(event.velocity));
        }
    }
};

// ---- keyboard and vkeyboard ----

// From `from` to the next span: the gate output, and the key whose pitch and velocity the outputs carry.
struct MonoSpan
{
    uint32_t from;
    float gate;
    int key;
    int velocity;
};

struct MonoCase
{
    const char* name;
    std::vector<Event> block;
    std::vector<MonoSpan> expected;
    int frames;
};

struct MonoKeyboard
{
    const char* name;
    ModuleCreator creator;
    bool withVelocity;
};

struct MonoKeyboardCase
{
    MonoKeyboard keyboard;
    MonoCase block;
};

void PrintTo(const MonoKeyboardCase& c, std::ostream* out)
{
    *out << c.keyboard.name << " " << c.block.name;
}

// A new key's gate waits 16 samples; the key already current (all-notes-off keeps it) sounds at once.
const MonoCase mono_cases[] = {
    {"one_in_its_sub_block", {all_off(10)}, {{0, 1, 60, 64}, {10, 0, 60, 64}}, 512},
    {"one_in_a_later_sub_block", {all_off(1500)}, {{0, 1, 60, 64}, {1500, 0, 60, 64}}, 2048},
    {"two_in_one_sub_block",
     {all_off(10), struck(100, 64, 127), all_off(200)},
     {{0, 1, 60, 64}, {10, 0, 60, 64}, {100, 0, 64, 127}, {116, 1, 64, 127}, {200, 0, 64, 127}},
     512},
    {"two_in_two_sub_blocks",
     {all_off(10), struck(500, 64, 127), all_off(1500), struck(1600, 67, 32)},
     {{0, 1, 60, 64},
      {10, 0, 60, 64},
      {500, 0, 64, 127},
      {516, 1, 64, 127},
      {1500, 0, 64, 127},
      {1600, 0, 67, 32},
      {1616, 1, 67, 32}},
     2048},
    {"three_in_one_sub_block",
     {all_off(10), struck(50, 60, 100), all_off(100), struck(150, 67, 32), all_off(300),
      struck(400, 64, 127)},
     {{0, 1, 60, 64},
      {10, 0, 60, 64},
      {50, 1, 60, 100},
      {100, 0, 60, 100},
      {150, 0, 67, 32},
      {166, 1, 67, 32},
      {300, 0, 67, 32},
      {400, 0, 64, 127},
      {416, 1, 64, 127}},
     512},
    {"three_across_sub_blocks",
     {all_off(10), struck(300, 64, 127), all_off(600), struck(800, 67, 32), all_off(1100), struck(1200, 62)},
     {{0, 1, 60, 64},
      {10, 0, 60, 64},
      {300, 0, 64, 127},
      {316, 1, 64, 127},
      {600, 0, 64, 127},
      {800, 0, 67, 32},
      {816, 1, 67, 32},
      {1100, 0, 67, 32},
      {1200, 0, 62, 100},
      {1216, 1, 62, 100}},
     2048},
    // The key struck before the first one in its frame never sounds; the one struck after the second does.
    {"two_at_the_frames_of_keys",
     {struck(100, 64, 127), all_off(100), all_off(200), struck(200, 67, 32)},
     {{0, 1, 60, 64}, {100, 0, 60, 64}, {200, 0, 67, 32}, {216, 1, 67, 32}},
     512},
    {"two_either_side_of_the_sub_block_edge",
     {all_off(1023), all_off(1024), struck(1024, 64, 127)},
     {{0, 1, 60, 64}, {1023, 0, 60, 64}, {1024, 0, 64, 127}, {1040, 1, 64, 127}},
     2048},
};

const MonoKeyboard mono_keyboards[] = {
    {"keyboard", create_keyboard, false},
    {"vkeyboard", create_vkeyboard, true},
};

std::vector<MonoKeyboardCase> every_mono_case()
{
    std::vector<MonoKeyboardCase> cases;
    for (const MonoKeyboard& keyboard : mono_keyboards)
        for (const MonoCase& block : mono_cases)
            cases.push_back({keyboard, block});
    return cases;
}

class MonoKeyboardNotesOffTest : public NotesOffGraphTest,
                                 public ::testing::WithParamInterface<MonoKeyboardCase>
{
};

TEST_P(MonoKeyboardNotesOffTest, GateFollowsEveryAllNotesOffAtItsFrame)
{
    const MonoKeyboard& keyboard = GetParam().keyboard;
    const MonoCase& c = GetParam().block;
    build(keyboard.creator, "1 0", keyboard.withVelocity ? 3 : 2);
    holdKeyFromTheBlockBefore();
    sendBlock(c.block);
    run(c.frames);

    const std::vector<float>& gate = samples(1);
    const std::vector<float>& pitch = samples(2);
    ASSERT_EQ(gate.size(), static_cast<size_t>(before_frames + c.frames));
    size_t span = 0;
    for (uint32_t frame = 0; frame < static_cast<uint32_t>(c.frames); ++frame)
    {
        while (span + 1 < c.expected.size() && c.expected[span + 1].from <= frame)
            ++span;
        const MonoSpan& want = c.expected[span];
        const size_t at = before_frames + frame;
        ASSERT_EQ(gate[at], want.gate) << "gate at frame " << frame;
        ASSERT_FLOAT_EQ(pitch[at], semitone * static_cast<float>(want.key - 60))
            << "pitch at frame " << frame;
        if (keyboard.withVelocity)
        {
            ASSERT_FLOAT_EQ(samples(3)[at], static_cast<float>(want.velocity) * 0.0078125f)
                << "velocity at frame " << frame;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, MonoKeyboardNotesOffTest, ::testing::ValuesIn(every_mono_case()),
                         [](const ::testing::TestParamInfo<MonoKeyboardCase>& info)
                         { return std::string(info.param.keyboard.name) + "_" + info.param.block.name; });

// ---- polykey, polyvkey and itpolyvkey ----

// From `from` to the next span: the keys whose gates are open, in voice order.
struct PolySpan
{
    uint32_t from;
    std::vector<int> keys;
};

struct PolyCase
{
    const char* name;
    std::vector<Event> block;
    std::vector<PolySpan> expected;
    int frames;
};

struct PolyKeyboard
{
    const char* name;
    ModuleCreator creator;
    int outputsPerVoice;
};

struct PolyKeyboardCase
{
    PolyKeyboard keyboard;
    PolyCase block;
};

void PrintTo(const PolyKeyboardCase& c, std::ostream* out)
{
    *out << c.keyboard.name << " " << c.block.name;
}

constexpr int poly_voices = 4;

// Every new note's gate waits 16 samples.
const PolyCase poly_cases[] = {
    {"one_in_a_later_sub_block",
     {struck(500, 64), all_off(1500)},
     {{0, {60}}, {516, {60, 64}}, {1500, {}}},
     2048},
    {"two_in_one_sub_block",
     {all_off(10), struck(100, 64), all_off(200)},
     {{0, {60}}, {10, {}}, {116, {64}}, {200, {}}},
     512},
    {"two_around_a_chord",
     {all_off(10), struck(20, 64), struck(20, 67), all_off(100), struck(100, 72)},
     {{0, {60}}, {10, {}}, {36, {64, 67}}, {100, {}}, {116, {72}}},
     512},
    {"three_across_sub_blocks",
     {all_off(10), struck(300, 64), all_off(600), struck(800, 67), all_off(1100), struck(1200, 62)},
     {{0, {60}}, {10, {}}, {316, {64}}, {600, {}}, {816, {67}}, {1100, {}}, {1216, {62}}},
     2048},
    {"two_at_the_frames_of_keys",
     {struck(100, 64), all_off(100), all_off(200), struck(200, 67)},
     {{0, {60}}, {100, {}}, {216, {67}}},
     512},
    {"two_either_side_of_the_sub_block_edge",
     {all_off(1023), all_off(1024), struck(1024, 64)},
     {{0, {60}}, {1023, {}}, {1040, {64}}},
     2048},
};

const PolyKeyboard poly_keyboards[] = {
    {"polykey", create_polykey, 2},
    {"polyvkey", create_polyvkey, 3},
    {"itpolyvkey", create_itpolyvkey, 3},
};

std::vector<PolyKeyboardCase> every_poly_case()
{
    std::vector<PolyKeyboardCase> cases;
    for (const PolyKeyboard& keyboard : poly_keyboards)
        for (const PolyCase& block : poly_cases)
            cases.push_back({keyboard, block});
    return cases;
}

class PolyKeyboardNotesOffTest : public NotesOffGraphTest,
                                 public ::testing::WithParamInterface<PolyKeyboardCase>
{
protected:
    // The keys of the voices whose gates are open at the frame, from their pitch (key 60 at 0 V).
    std::vector<int> openKeys(const PolyKeyboard& keyboard, size_t at) const
    {
        std::vector<int> keys;
        for (int voice = 0; voice < poly_voices; ++voice)
            if (samples(voice * keyboard.outputsPerVoice + 1)[at] > 0.5f)
            {
                const float pitch = samples(voice * keyboard.outputsPerVoice + 2)[at];
                keys.push_back(60 + static_cast<int>(std::lround(pitch / semitone)));
            }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_P(PolyKeyboardNotesOffTest, GatesFollowEveryAllNotesOffAtItsFrame)
{
    const PolyKeyboard& keyboard = GetParam().keyboard;
    const PolyCase& c = GetParam().block;
    build(keyboard.creator, "1 0 " + std::to_string(poly_voices), poly_voices * keyboard.outputsPerVoice);
    holdKeyFromTheBlockBefore();
    sendBlock(c.block);
    run(c.frames);

    ASSERT_EQ(samples(1).size(), static_cast<size_t>(before_frames + c.frames));
    size_t span = 0;
    for (uint32_t frame = 0; frame < static_cast<uint32_t>(c.frames); ++frame)
    {
        while (span + 1 < c.expected.size() && c.expected[span + 1].from <= frame)
            ++span;
        ASSERT_EQ(openKeys(keyboard, before_frames + frame), c.expected[span].keys) << "at frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PolyKeyboardNotesOffTest, ::testing::ValuesIn(every_poly_case()),
                         [](const ::testing::TestParamInfo<PolyKeyboardCase>& info)
                         { return std::string(info.param.keyboard.name) + "_" + info.param.block.name; });
} // namespace notes_off_frames

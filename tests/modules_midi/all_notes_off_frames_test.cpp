// Every all-notes-off (controller 123) of a block acts at its own frame: the gates drop there, and a key
// struck after one sounds until the next, whether the controllers share a sub-block of the synth's block or
// fall in different ones, and however many of them the block brings. Checked frame by frame with key 60 held
// from the block before; blocks of many all-notes-offs are checked against what a player expects of them,
// worked out here from the block alone. A block handed to the router out of frame order plays as the same
// block in frame order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "modular/graph/synth.h"
#include "module_graph_fixture.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyvkey.h"
#include "realtime_probe.h"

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

MidiEvent midi_of(const Event& event)
{
    if (event.key == 0)
        return {event.frame, 0xB0, 123, 0, 0, 0};
    return {event.frame, 0x90, static_cast<uint8_t>(event.key), static_cast<uint8_t>(event.velocity), 0, 0};
}

void dispatch_block(MidiRouter* router, const std::vector<Event>& block)
{
    for (const Event& event : block)
    {
        const MidiEvent midi = midi_of(event);
        midi_router_dispatch(router, &midi, nullptr);
    }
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

    void sendBlock(const std::vector<Event>& block) { dispatch_block(router, block); }
};

// ---- blocks of many all-notes-offs ----

constexpr int new_key_gap = 16;

struct Block
{
    const char* name;
    std::vector<Event> events;
    int frames;
};

// `count` all-notes-offs `spacing` frames apart from frame 10, each followed 4 frames later by a key (never
// 60, and each unlike the one before) that the next one ends.
std::vector<Event> keys_between_all_offs(int count, uint32_t spacing)
{
    std::vector<Event> block;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t frame = 10 + spacing * static_cast<uint32_t>(i);
        block.push_back(all_off(frame));
        block.push_back(struck(frame + 4, 61 + i % 30, 20 + i * 7 % 100));
    }
    return block;
}

// 1024 events in 1024 frames, every one a note or an all-notes-off: each 32 frames one all-notes-off opens
// the stretch, three rising keys follow and sound together, a run of 26 all-notes-offs over 7 frames ends
// them, and the stretch's last frame strikes a key and ends it at once.
std::vector<Event> notes_and_all_offs_only()
{
    std::vector<Event> block;
    for (uint32_t start = 0; start < 1024; start += 32)
    {
        const int step = static_cast<int>(start / 32);
        block.push_back(all_off(start));
        block.push_back(struck(start, 40 + step % 20, 30 + step));
        block.push_back(struck(start + 1, 64 + step % 10, 100 - step));
        block.push_back(struck(start + 2, 76 + step % 10, 64 + step));
        for (uint32_t frame = start + 24; frame <= start + 30; ++frame)
            for (int k = 0; k < (frame < start + 29 ? 4 : 3); ++k)
                block.push_back(all_off(frame));
        block.push_back(struck(start + 31, 90 + step % 10, 127));
        block.push_back(all_off(start + 31));
    }
    return block;
}

// 17 and 40 in a block a host hands over (at most 1024 frames), 40 across two sub-blocks of the synth, and
// as many events as a block carries without growing its lists.
std::vector<Block> many_all_offs_blocks()
{
    return {{"seventeen", keys_between_all_offs(17, 28), 512},
            {"forty", keys_between_all_offs(40, 25), 1024},
            {"forty_across_sub_blocks", keys_between_all_offs(40, 50), 2048},
            {"notes_and_all_offs_only", notes_and_all_offs_only(), 1024}};
}

// ---- what the keyboards play ----

// From `from` to the next span: the gate output, and the key whose pitch and velocity the outputs carry.
struct MonoSpan
{
    uint32_t from;
    float gate;
    int key;
    int velocity;
};

// From `from` to the next span: the keys whose gates are open, in voice order.
struct PolySpan
{
    uint32_t from;
    std::vector<int> keys;
};

// ---- blocks out of frame order ----

// A caller that dispatches to the router itself may hand it keys and all-notes-offs late, after events of
// later frames. Each takes its place after the events of its frame dispatched before it: an all-notes-off
// ends the keys struck before it in that order, and a late key sounds until the first all-notes-off after it.
struct LateCase
{
    const char* name;
    std::vector<Event> block; // in the order dispatched
    // The mono keyboards' spans, and the polyphonic keyboards' that take each all-notes-off at its frame.
    std::vector<MonoSpan> mono;
    std::vector<PolySpan> poly;
    int frames;
};

std::vector<Event> in_frame_order(std::vector<Event> block)
{
    std::stable_sort(block.begin(), block.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return block;
}

// Key 60 held from the block before; a new key's gate waits 16 samples.
const LateCase late_cases[] = {
    {"late_key_inside_a_run",
     {all_off(100), all_off(200), all_off(300), struck(150, 64)},
     {{0, 1, 60, 64}, {100, 0, 60, 64}, {150, 0, 64, 100}, {166, 1, 64, 100}, {200, 0, 64, 100}},
     {{0, {60}}, {100, {}}, {166, {64}}, {200, {}}},
     512},
    // Both late, in either order: each sounds alone until the all-notes-off after it.
    {"second_late_key_at_350",
     {all_off(100), all_off(200), all_off(300), all_off(400), struck(150, 64), struck(350, 67)},
     {{0, 1, 60, 64},
      {100, 0, 60, 64},
      {150, 0, 64, 100},
      {166, 1, 64, 100},
      {200, 0, 64, 100},
      {350, 0, 67, 100},
      {366, 1, 67, 100},
      {400, 0, 67, 100}},
     {{0, {60}}, {100, {}}, {166, {64}}, {200, {}}, {366, {67}}, {400, {}}},
     512},
    {"late_keys_at_350_then_150",
     {all_off(100), all_off(200), all_off(300), all_off(400), struck(350, 64), struck(150, 67)},
     {{0, 1, 60, 64},
      {100, 0, 60, 64},
      {150, 0, 67, 100},
      {166, 1, 67, 100},
      {200, 0, 67, 100},
      {350, 0, 64, 100},
      {366, 1, 64, 100},
      {400, 0, 64, 100}},
     {{0, {60}}, {100, {}}, {166, {67}}, {200, {}}, {366, {64}}, {400, {}}},
     512},
    {"late_key_at_the_frame_of_one_in_the_run",
     {all_off(100), all_off(200), all_off(300), struck(200, 64)},
     {{0, 1, 60, 64}, {100, 0, 60, 64}, {200, 0, 64, 100}, {216, 1, 64, 100}, {300, 0, 64, 100}},
     {{0, {60}}, {100, {}}, {216, {64}}, {300, {}}},
     512},
    {"late_key_before_a_run",
     {all_off(100), all_off(200), struck(50, 64)},
     {{0, 1, 60, 64}, {50, 0, 64, 100}, {66, 1, 64, 100}, {100, 0, 64, 100}},
     {{0, {60}}, {66, {60, 64}}, {100, {}}},
     512},
    {"late_all_off_joining_a_run",
     {all_off(100), all_off(300), all_off(200), struck(150, 64)},
     {{0, 1, 60, 64}, {100, 0, 60, 64}, {150, 0, 64, 100}, {166, 1, 64, 100}, {200, 0, 64, 100}},
     {{0, {60}}, {100, {}}, {166, {64}}, {200, {}}},
     512},
    {"late_all_off_opening_a_run",
     {all_off(200), all_off(300), all_off(100), struck(150, 64)},
     {{0, 1, 60, 64}, {100, 0, 60, 64}, {150, 0, 64, 100}, {166, 1, 64, 100}, {200, 0, 64, 100}},
     {{0, {60}}, {100, {}}, {166, {64}}, {200, {}}},
     512},
    {"late_all_off_between_keys",
     {all_off(100), struck(150, 64), struck(250, 67), all_off(200)},
     {{0, 1, 60, 64},
      {100, 0, 60, 64},
      {150, 0, 64, 100},
      {166, 1, 64, 100},
      {200, 0, 64, 100},
      {250, 0, 67, 100},
      {266, 1, 67, 100}},
     {{0, {60}}, {100, {}}, {166, {64}}, {200, {}}, {266, {67}}},
     512},
    {"late_keys_splitting_a_run_across_sub_blocks",
     {all_off(100), all_off(900), all_off(1500), struck(1200, 67), struck(500, 64)},
     {{0, 1, 60, 64},
      {100, 0, 60, 64},
      {500, 0, 64, 100},
      {516, 1, 64, 100},
      {900, 0, 64, 100},
      {1200, 0, 67, 100},
      {1216, 1, 67, 100},
      {1500, 0, 67, 100}},
     {{0, {60}}, {100, {}}, {516, {64}}, {900, {}}, {1216, {67}}, {1500, {}}},
     2048},
};

// ---- keyboard and vkeyboard ----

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

// What a player expects of a mono keyboard: a key sounds from its note-on until the first all-notes-off after
// it; the highest key sounding is played; a key other than the one played last opens its gate 16 samples
// after its note-on, the one played last at once; pitch and velocity stay with the last key played.
std::vector<MonoSpan> mono_expectation(const std::vector<Event>& block)
{
    std::vector<Event> sounding{{0, held_key, held_velocity}};
    MonoSpan played{0, 1.0f, held_key, held_velocity};
    uint32_t gateFrom = 0;
    std::vector<MonoSpan> spans{played};
    const auto from = [&spans](const MonoSpan& span)
    {
        while (!spans.empty() && spans.back().from >= span.from)
            spans.pop_back();
        spans.push_back(span);
    };
    for (size_t i = 0; i < block.size();)
    {
        const uint32_t frame = block[i].frame;
        for (; i < block.size() && block[i].frame == frame; ++i)
        {
            if (block[i].key == 0)
                sounding.clear();
            else
                sounding.push_back(block[i]);
        }
        if (sounding.empty())
        {
            gateFrom = frame;
            from({frame, 0.0f, played.key, played.velocity});
            continue;
        }
        const Event& highest = *std::max_element(
            sounding.begin(), sounding.end(), [](const Event& a, const Event& b) { return a.key < b.key; });
        if (highest.key != played.key)
            gateFrom = frame + new_key_gap;
        played = {frame, 1.0f, highest.key, highest.velocity};
        from({frame, gateFrom > frame ? 0.0f : 1.0f, played.key, played.velocity});
        if (gateFrom > frame)
            from({gateFrom, 1.0f, played.key, played.velocity});
    }
    return spans;
}

std::vector<MonoKeyboardCase> every_mono_case()
{
    std::vector<MonoKeyboardCase> cases;
    for (const MonoKeyboard& keyboard : mono_keyboards)
    {
        for (const MonoCase& block : mono_cases)
            cases.push_back({keyboard, block});
        for (const Block& block : many_all_offs_blocks())
            cases.push_back(
                {keyboard, {block.name, block.events, mono_expectation(block.events), block.frames}});
        for (const LateCase& late : late_cases)
            cases.push_back({keyboard, {late.name, late.block, late.mono, late.frames}});
    }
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

// ---- polykey, polyvkey, itpolyvkey, zv_polyvkey and honest_polyvkey ----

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
    // Samples from a note-on to its gate on a free voice.
    int onset;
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
    {"polykey", create_polykey, 2, new_key_gap},       {"polyvkey", create_polyvkey, 3, new_key_gap},
    {"itpolyvkey", create_itpolyvkey, 3, new_key_gap}, {"zv_polyvkey", create_zv_polyvkey, 3, new_key_gap},
    {"honest_polyvkey", create_honest_polyvkey, 3, 0},
};

// What a player expects of a polyphonic keyboard: a key sounds from its note-on until the first all-notes-off
// after it; its gate opens `onset` samples after the note-on and closes at that all-notes-off's frame.
std::vector<PolySpan> poly_expectation(const std::vector<Event>& block, int frames,
                                       const PolyKeyboard& keyboard)
{
    struct Sounding
    {
        int key;
        int64_t from;
        int64_t until;
    };
    std::vector<Sounding> sounding;
    int64_t ended = frames;
    for (size_t i = block.size(); i-- > 0;)
    {
        const int64_t frame = block[i].frame;
        if (block[i].key == 0)
            ended = frame;
        else
            sounding.push_back({block[i].key, frame + keyboard.onset, ended});
    }
    sounding.push_back({held_key, 0, ended});
    std::vector<PolySpan> spans;
    for (int frame = 0; frame < frames; ++frame)
    {
        std::vector<int> keys;
        for (const Sounding& key : sounding)
            if (key.from <= frame && frame < key.until)
                keys.push_back(key.key);
        std::sort(keys.begin(), keys.end());
        if (spans.empty() || spans.back().keys != keys)
            spans.push_back({static_cast<uint32_t>(frame), keys});
    }
    return spans;
}

std::vector<PolyKeyboardCase> every_poly_case()
{
    std::vector<PolyKeyboardCase> cases;
    for (const PolyKeyboard& keyboard : poly_keyboards)
    {
        for (const PolyCase& block : poly_cases)
            cases.push_back(
                {keyboard,
                 {block.name, block.block,
                  keyboard.onset != new_key_gap ? poly_expectation(block.block, block.frames, keyboard)
                                                : block.expected,
                  block.frames}});
        for (const Block& block : many_all_offs_blocks())
            cases.push_back({keyboard,
                             {block.name, block.events,
                              poly_expectation(block.events, block.frames, keyboard), block.frames}});
        for (const LateCase& late : late_cases)
            cases.push_back({keyboard,
                             {late.name, late.block,
                              keyboard.onset != new_key_gap
                                  ? poly_expectation(in_frame_order(late.block), late.frames, keyboard)
                                  : late.poly,
                              late.frames}});
    }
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

// ---- nothing allocated ----

// The router's parse of a block full of notes and all-notes-offs, in frame order and with every event late,
// and every keyboard's process of it.
TEST(AllNotesOffRealTime, ABlockOfNotesAndAllNotesOffsAllocatesNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    const struct
    {
        const char* name;
        ModuleCreator creator;
        const char* text;
    } keyboards[] = {
        {"keyboard", create_keyboard, "44100 1024 1 0 kbd"},
        {"vkeyboard", create_vkeyboard, "44100 1024 1 0 kbd"},
        {"polykey", create_polykey, "44100 1024 1 0 4 kbd"},
        {"polyvkey", create_polyvkey, "44100 1024 1 0 4 kbd"},
        {"itpolyvkey", create_itpolyvkey, "44100 1024 1 0 4 kbd"},
        {"zv_polyvkey", create_zv_polyvkey, "44100 1024 1 0 4 kbd"},
        {"honest_polyvkey", create_honest_polyvkey, "44100 1024 1 0 4 kbd"},
    };
    const std::vector<Event> inOrder = notes_and_all_offs_only();
    const std::vector<Event> reversed(inOrder.rbegin(), inOrder.rend());
    for (const std::vector<Event>* block : {&inOrder, &reversed})
        for (const auto& keyboard : keyboards)
        {
            MidiRouter* router = midi_router_create();
            t_module* record = keyboard.creator(keyboard.text);
            ASSERT_NE(record, nullptr) << keyboard.name;
            dispatch_block(router, {struck(0, held_key, held_velocity)});
            record->set_capability(record, midi_in, router, 0);
            record->process(record, before_frames);

            RealtimeProbe probe;
            probe.start();
            midi_router_reset(router);
            dispatch_block(router, *block);
            record->set_capability(record, midi_in, router, 0);
            record->process(record, 1024);
            probe.stop();
            EXPECT_EQ(probe.allocations(), 0u) << keyboard.name;
            EXPECT_EQ(probe.locks(), 0u) << keyboard.name;
            module_free_tree(record);
            midi_router_free(router);
        }
}
} // namespace notes_off_frames

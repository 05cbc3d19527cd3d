// Controller 123 ends the notes that came before it, also in its own block, and only those, on every
// keyboard: a key struck after it in the same block (or the same frame) sounds, one struck before it does
// not, whether the controller falls in the first sub-block of the synth's block or a later one, and right
// after a reset too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "module_graph_fixture.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyvkey.h"

namespace notes_off_order
{
struct KeyboardKind
{
    const char* name;
    ModuleCreator creator;
    const char* text; // after rate and block size
    int voices;
    int outputsPerVoice;
};

const KeyboardKind every_keyboard[] = {
    {"keyboard", create_keyboard, "1 0", 1, 2},
    {"vkeyboard", create_vkeyboard, "1 0", 1, 3},
    {"polykey", create_polykey, "1 0 4", 4, 2},
    {"polyvkey", create_polyvkey, "1 0 4", 4, 3},
    {"itpolyvkey", create_itpolyvkey, "1 0 4", 4, 3},
    {"zv_polyvkey", create_zv_polyvkey, "1 0 4", 4, 3},
    {"honest_polyvkey", create_honest_polyvkey, "1 0 4", 4, 3},
};

struct NoteOrAllOff
{
    uint32_t frame;
    int key; // 0: the all-notes-off
};

NoteOrAllOff struck(uint32_t frame, int key)
{
    return {frame, key};
}

NoteOrAllOff all_off(uint32_t frame)
{
    return {frame, 0};
}

enum class Before
{
    nothing,
    held,     // key 48 held for two blocks
    reset_on, // the same, then the synth resets its modules
};

struct OrderCase
{
    const char* name;
    Before before;
    std::vector<NoteOrAllOff> block;
    std::vector<int> sounding; // keys whose gates are open at the end of the next block
    int frames = 512;
};

struct KeyboardOrderCase
{
    KeyboardKind keyboard;
    OrderCase order;
};

void PrintTo(const KeyboardOrderCase& c, std::ostream* out)
{
    *out << c.keyboard.name << " " << c.order.name;
}

const OrderCase order_cases[] = {
    {"struck_before", Before::nothing, {struck(0, 60), struck(9, 64), all_off(99)}, {}},
    {"struck_before_in_its_frame", Before::nothing, {struck(100, 60), all_off(100)}, {}},
    {"struck_after_in_its_frame", Before::nothing, {all_off(100), struck(100, 60)}, {60}},
    {"struck_around", Before::nothing, {struck(0, 60), all_off(5), struck(6, 67)}, {67}},
    {"held", Before::held, {all_off(300)}, {}},
    {"held_struck_before", Before::held, {struck(9, 60), all_off(300)}, {}},
    {"held_struck_after", Before::held, {all_off(0), struck(8, 62)}, {62}},
    {"reset_struck_before", Before::reset_on, {struck(0, 62), all_off(0)}, {}},
    {"reset_struck_after", Before::reset_on, {all_off(0), struck(8, 62)}, {62}},
    {"later_sub_block", Before::nothing, {all_off(9), struck(99, 60)}, {60}, 2048},
    {"later_sub_block_around", Before::held, {struck(9, 60), all_off(1500), struck(1600, 64)}, {64}, 2048},
    {"two_struck_between", Before::held, {all_off(10), struck(20, 60), all_off(30), struck(40, 67)}, {67}},
    {"two_struck_between_ended", Before::held, {all_off(10), struck(20, 60), all_off(30)}, {}},
    {"three_across_sub_blocks",
     Before::held,
     {all_off(10), struck(300, 60), all_off(600), struck(800, 64), all_off(1100), struck(1200, 67)},
     {67},
     2048},
};

std::vector<KeyboardOrderCase> every_keyboard_and_case()
{
    std::vector<KeyboardOrderCase> cases;
    for (const KeyboardKind& keyboard : every_keyboard)
        for (const OrderCase& order : order_cases)
            cases.push_back({keyboard, order});
    return cases;
}

class AllNotesOffOrderTest : public ModuleGraphTest, public ::testing::WithParamInterface<KeyboardOrderCase>
{
protected:
    void noteOn(uint32_t frame, int key) { send(frame, 0x90, static_cast<uint8_t>(key), 100); }

    // The keys whose gates are open somewhere in the last 256 frames, from their pitch (1 V per octave,
    // key 60 at 0 V).
    std::vector<int> soundingKeys(const KeyboardKind& keyboard) const
    {
        std::vector<int> keys;
        for (int voice = 0; voice < keyboard.voices; ++voice)
        {
            const std::vector<float>& gate = samples(voice * keyboard.outputsPerVoice + 1);
            const std::vector<float>& pitch = samples(voice * keyboard.outputsPerVoice + 2);
            for (size_t frame = gate.size() - 256; frame < gate.size(); ++frame)
                if (gate[frame] > 0.5f)
                {
                    keys.push_back(60 + static_cast<int>(std::lround(pitch[frame] * 12.0f)));
                    break;
                }
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_P(AllNotesOffOrderTest, EndsTheNotesStruckBeforeItAndKeepsThoseAfter)
{
    const KeyboardKind& keyboard = GetParam().keyboard;
    const OrderCase& c = GetParam().order;
    build(keyboard.creator, keyboard.text, keyboard.voices * keyboard.outputsPerVoice);
    run(64);
    if (c.before != Before::nothing)
    {
        noteOn(0, 48);
        run(512);
        run(512);
        ASSERT_EQ(soundingKeys(keyboard), std::vector<int>{48});
    }
    if (c.before == Before::reset_on)
        synth->resetModules();
    for (const NoteOrAllOff& event : c.block)
    {
        if (event.key == 0)
            send(event.frame, 0xB0, 123, 0);
        else
            noteOn(event.frame, event.key);
    }
    run(c.frames);
    run(512);
    EXPECT_EQ(soundingKeys(keyboard), c.sounding);
}

INSTANTIATE_TEST_SUITE_P(EveryKeyboard, AllNotesOffOrderTest, ::testing::ValuesIn(every_keyboard_and_case()),
                         [](const ::testing::TestParamInfo<KeyboardOrderCase>& info)
                         { return std::string(info.param.keyboard.name) + "_" + info.param.order.name; });
} // namespace notes_off_order

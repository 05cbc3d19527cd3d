// Every polyphonic keyboard wakes the voice it gives a note for the whole of the voices' quiet delay counted
// from the note's frame, wherever in the synth's sub-block the note falls and however long the sub-block is:
// counted from the sub-block's start, a voice woken near its end could sleep again before its note sounds.
#include <gtest/gtest.h>

#include <string>

#include "modular/graph/time_saver.h"
#include "module_graph_fixture.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyvkey.h"

namespace
{
struct WakingKeyboard
{
    const char* name;
    ModuleCreator creator;
    int outputsPerVoice;
};

const WakingKeyboard waking_keyboards[] = {
    {"polykey", create_polykey, 2},
    {"polyvkey", create_polyvkey, 3},
    {"itpolyvkey", create_itpolyvkey, 3},
    {"zv_polyvkey", create_zv_polyvkey, 3},
    {"honest_polyvkey", create_honest_polyvkey, 3},
};

constexpr int voices = 4;

class KeyboardWakesItsVoice : public ModuleGraphTest
{
};
} // namespace

TEST_F(KeyboardWakesItsVoice, ForTheWholeDelayFromTheNotesFrame)
{
    const struct
    {
        int subBlock;
        int frame;
    } cases[] = {{1024, 0},    {1024, 500}, {1024, 965}, {1024, 1007},
                 {1024, 1023}, {64, 63},    {1, 0},      {700, 699}};
    for (const WakingKeyboard& keyboard : waking_keyboards)
        for (const auto& c : cases)
        {
            delete synth;
            synth = nullptr;
            build(keyboard.creator, "1 0 " + std::to_string(voices), voices * keyboard.outputsPerVoice);
            synth->attachPolyTimeSaver(module);
            t_poly_time_saver* block = synth->getPolyTimeSaver();
            send(static_cast<uint32_t>(c.frame), 0x90, 64, 100);
            run(c.subBlock);
            const std::string label = std::string(keyboard.name) + ", note at frame " +
                                      std::to_string(c.frame) + " of a sub-block of " +
                                      std::to_string(c.subBlock);
            int woken = -1;
            for (int voice = 0; voice < voices; ++voice)
                if (block->groups[voice].awake)
                    woken = voice;
            ASSERT_GE(woken, 0) << label;
            // Nothing watches the voices here, so nothing has counted the countdown down since the wake.
            EXPECT_GE(block->groups[woken].countdown, time_saver_poly_delay + c.frame) << label;
        }
}

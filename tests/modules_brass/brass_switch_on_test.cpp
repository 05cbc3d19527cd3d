// A host's switch-on (the record's reset) puts back what was sent to the brass and drops what was played:
// a message sent after notes still shapes the note after the switch-on as it does in a module that never
// played.
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The retuned route, perhaps a played note 48 and its release, then `id` set to `value` (none for id 0), a
// switch-on, and note 60 a thousand samples later: that note's output.
std::vector<float> note_after_switch_on(bool played, int id, float value)
{
    BrassHarness h;
    h.set(brass_sustain_time_auto, 5000.0f);
    h.set(brass_correct_pitch, 1);
    if (!retune_for_weak_reed(h))
        ADD_FAILURE() << "no retuning";
    if (played)
    {
        h.noteOn(48, 0.8f);
        h.run(8820);
        h.noteOff();
        h.run(4410);
    }
    if (id != 0)
        h.set(id, value);
    h.record()->reset(h.record());
    h.run(1024);
    h.noteOn(60, 0.8f);
    std::vector<float> out;
    h.run(8192, &out);
    return out;
}
} // namespace

TEST(BrassSwitchOn, WhatWasSentStaysAndWhatWasPlayedGoes)
{
    struct Message
    {
        const char* name;
        int id;
        float value;
    };
    const Message messages[] = {
        {"nothing", 0, 0.0f},
        {"zeta", brass_zeta, 0.3f},
        {"a flow offset", brass_U_a, 0.4f},
        {"the lip gain", brass_reed_gain, 1.5f},
        {"the other lip form", brass_mode, 1.0f},
    };
    const std::vector<float> nothingSent = note_after_switch_on(false, 0, 0.0f);
    double loudest = 0.0;
    for (float x : nothingSent)
        loudest = std::max(loudest, std::fabs(static_cast<double>(x)));
    ASSERT_GT(loudest, 0.01) << "the note sounds";
    for (const Message& m : messages)
    {
        SCOPED_TRACE(m.name);
        const std::vector<float> unplayed = note_after_switch_on(false, m.id, m.value);
        if (m.id != 0)
        {
            EXPECT_NE(unplayed, nothingSent) << "the message is heard";
        }
        EXPECT_EQ(note_after_switch_on(true, m.id, m.value), unplayed);
    }
}

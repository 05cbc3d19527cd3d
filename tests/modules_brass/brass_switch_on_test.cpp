// A host's switch-on (the record's reset) puts back what was sent to the brass and drops what was played:
// a message sent after notes still shapes the note after the switch-on as it does in a module that never
// played.
#include "asked_count.h"
#include "brass_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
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

// Two modules of one run: the played one takes every note, bend and message; the fresh one only the messages,
// at the same frames, its inputs silent.
struct SwitchOnPair
{
    SwitchOnPair(int rate, int block)
        : played(std::to_string(rate) + " " + std::to_string(block) + " horn", block),
          fresh(std::to_string(rate) + " " + std::to_string(block) + " horn", block)
    {
    }

    void send(int id, float value)
    {
        played.set(id, value);
        fresh.set(id, value);
    }
    void run(int samples)
    {
        played.run(samples);
        fresh.run(samples);
    }
    // As a host's restore does: the patch's lines, then a reset.
    void load(const std::string& text)
    {
        for (BrassHarness* h : {&played, &fresh})
        {
            load_text(h->record(), text);
            h->record()->reset(h->record());
        }
    }
    // As a host's switch-on does: the reset, then what was asked of the retuning put in place.
    void switchOn()
    {
        for (BrassHarness* h : {&played, &fresh})
        {
            h->record()->reset(h->record());
            brass_finish_retuning(h->record());
        }
    }

    BrassHarness played;
    BrassHarness fresh;
};

// The phrase after the switch-on: 60, then 64 legato and 55 after a breath, with a bend on the last.
std::vector<float> phrase(BrassHarness& h, int rate)
{
    std::vector<float> out;
    h.hold(bend_in, 0.0f);
    h.run(h.block());
    h.noteOn(60, 0.8f);
    h.run(rate / 5, &out);
    h.noteOn(64, 0.6f);
    h.run(rate / 5, &out);
    h.noteOff();
    h.run(rate / 20, &out);
    h.noteOn(55, 0.9f);
    h.hold(bend_in, 0.1f);
    h.run(rate / 5, &out);
    return out;
}

// A seeded run of notes, bends, parameter writes (a random value, or the one the played module shows, or an
// action), patch loads and retunings, then a switch-on and the phrase: the played module's phrase and the
// fresh one's.
struct SeededRun
{
    std::vector<float> played;
    std::vector<float> fresh;
};

SeededRun seeded_run(uint32_t seed, int rate, int block)
{
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<int>(random() % n); };
    auto unit = [&random] { return static_cast<float>(random() % 10001) / 10000.0f; };
    SwitchOnPair pair(rate, block);
    const std::vector<BrassScalar> scalars = brass_scalars(pair.played.record());
    BrassHarness& p = pair.played;
    bool held = false;
    for (int step = 0; step < 24; ++step)
    {
        switch (below(10))
        {
        case 0:
        case 1:
        case 2:
            p.noteOn(36 + below(49), 0.2f + 0.8f * unit());
            // A new note after a held one: its gate dips for a sample.
            if (held)
                p.input(gate_in)[0] = 0.0f;
            held = true;
            break;
        case 3:
            p.noteOff();
            held = false;
            break;
        case 4:
            p.hold(bend_in, below(2) == 0 ? 0.0f : unit() - 0.5f);
            break;
        case 5:
        case 6:
        case 7:
        {
            const BrassScalar& s = scalars[below(static_cast<uint32_t>(scalars.size()))];
            const int how = below(3);
            const float value = how == 0   ? brass_value(p.state(), s.id)
                                : how == 1 ? s.min + (s.max - s.min) * unit()
                                           : static_cast<float>(below(2));
            pair.send(s.id, value);
            break;
        }
        case 8:
            pair.load(saved_text(p.record()));
            break;
        default:
            if (below(2) == 0)
                pair.send(brass_strong_reed, static_cast<float>(below(2)));
            pair.send(brass_tune_instrument, 0.0f);
            pair.send(brass_tune_instrument, 1.0f);
            break;
        }
        pair.run(block * (1 + below(static_cast<uint32_t>(rate / 10 / block))));
        // A retuning's work is done between two blocks, as a worker does it.
        for (BrassHarness* h : {&pair.played, &pair.fresh})
            if (brass_retuning_pending(h->record()))
                brass_run_retuning(h->record());
    }
    // The keyboard starts with no key down after the switch-on.
    p.noteOff();
    p.hold(bend_in, 0.0f);
    pair.switchOn();
    SeededRun result;
    result.played = phrase(pair.played, rate);
    result.fresh = phrase(pair.fresh, rate);
    return result;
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

// What the played module shows or holds after a note reaches a message only through the note: the same
// message reaches the copy, which has not played, as it reaches a fresh module. A note's editor value sent
// again (the played module takes no notice of a value it holds), a flow offset written while a note sounds
// (it glides from where the correction moved the played one's), and an editor written after a note (the
// played module writes the entry of the note last played, a fresh one the entry of its first note, 60): after
// a switch-on the phrase is the fresh module's.
TEST(BrassSwitchOn, AMessageAfterNotesActsAsInAModuleThatNeverPlayed)
{
    struct Door
    {
        const char* name;
        int note;
        int id;
        bool shown;
        float value;
    };
    const Door doors[] = {
        {"the reed frequency note 64 showed, sent again", 64, brass_reed_frequency, true, 0.0f},
        {"zeta as the block's end showed it", 60, brass_zeta, true, 0.0f},
        {"the breath the block's end showed, sent again", 60, brass_gamma_meter, true, 0.0f},
        {"a flow offset while the note sounds", 60, brass_U_a, false, 0.3f},
        {"the reed frequency's default after note 64", 64, brass_reed_frequency, false, 2205.2283f},
        {"the lip height after note 67", 67, brass_reed_H, false, 0.2f},
    };
    for (int rate : {44100, 48000})
        for (const Door& d : doors)
        {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(rate));
            SwitchOnPair pair(rate, 64);
            pair.send(brass_sustain_time_auto, 5000.0f);
            pair.send(brass_correct_pitch, 1.0f);
            pair.send(brass_strong_reed, 0.0f);
            pair.send(brass_tune_instrument, 1.0f);
            pair.switchOn();
            pair.played.noteOn(d.note, 0.8f);
            pair.run(rate / 2);
            const float value = d.shown ? brass_value(pair.played.state(), d.id) : d.value;
            pair.send(d.id, value);
            pair.run(rate / 10);
            pair.played.noteOff();
            pair.run(rate / 10);
            pair.switchOn();
            const std::vector<float> played = phrase(pair.played, rate);
            const std::vector<float> fresh = phrase(pair.fresh, rate);
            EXPECT_EQ(first_apart(played, fresh), fresh.size());
        }
}

// Seeded runs of notes, bends, parameter writes over every parameter, patch loads and retunings, then a
// switch-on and a phrase: the played module plays the phrase bit for bit as a module sent only the same
// messages, at 44.1 kHz in blocks of 64 and at 48 kHz in blocks of 512, 25 seeds each (the plug-in's test
// plays 50 each through host controls). TW3_SWITCH_ON_SEEDS plays more seeds.
TEST(BrassSwitchOn, SeededRunsPlayThePhraseAsAModuleSentOnlyTheMessages)
{
    const int seeds = asked_count("TW3_SWITCH_ON_SEEDS", 25, 100000);
    struct Setting
    {
        int rate;
        int block;
    };
    for (const Setting setting : {Setting{44100, 64}, Setting{48000, 512}})
    {
        int same = 0, sounding = 0;
        for (int seed = 1; seed <= seeds; ++seed)
        {
            const SeededRun r = seeded_run(static_cast<uint32_t>(seed), setting.rate, setting.block);
            float loudest = 0.0f;
            for (float x : r.fresh)
                loudest = std::max(loudest, std::fabs(x));
            sounding += loudest > 0.001f ? 1 : 0;
            const size_t apart = first_apart(r.played, r.fresh);
            same += apart == r.fresh.size() ? 1 : 0;
            EXPECT_EQ(apart, r.fresh.size()) << "seed " << seed << " at " << setting.rate;
        }
        std::printf("%d Hz, blocks of %d: %d of %d seeds the same, %d sounding\n", setting.rate,
                    setting.block, same, seeds, sounding);
        EXPECT_GT(sounding, seeds / 2);
    }
}

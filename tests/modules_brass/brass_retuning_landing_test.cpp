// A retuning is heard half a second of the record's samples after it was asked for, and what lands carries
// every message sent after the request. So once it has landed the record plays, bit for bit and at every
// block schedule, what it plays when the same messages come with each retuning finished as it is asked for.
#include "brass_harness.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int landing_rate = 44100;
constexpr int request_frame = 4096;
constexpr int later_frame = request_frame + 1000;
constexpr int then_frame = later_frame + 1000;
// Half a second of samples at the record's rate.
constexpr int latency = (landing_rate + 1) / 2;
constexpr int note_length = landing_rate / 4;
// Sent in place of a message: a patch line of the module, read as a patch load reads it.
constexpr int patch_line = -1;

struct LandingMessage
{
    int id;
    float value;
};

struct LandingCase
{
    const char* name;
    int strong_reed;
    // Sent 1,000 frames after the request, in order.
    std::vector<LandingMessage> later;
    // The note played once the last retuning has landed.
    int note;
    // The later messages (and those after them) come in the request's own block, right after it, rather than
    // 1,000 frames on.
    bool with_request = false;
    // Sent 500 frames after the last landing, before the note.
    std::vector<LandingMessage> after_landing = {};
    // Sent 1,000 frames after the later ones, in order.
    std::vector<LandingMessage> then = {};
};

int requests_in(const std::vector<LandingMessage>& messages)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [](const LandingMessage& m)
                                          { return m.id == brass_tune_instrument && m.value == 1.0f; }));
}

// Each request made while another is handed out lands half a second after the one before it; one that takes
// the place of another lands sooner, which leaves this the frame by which all have.
int last_landing(const LandingCase& c)
{
    return request_frame + (1 + requests_in(c.later) + requests_in(c.then)) * latency;
}

int note_frame(const LandingCase& c)
{
    return last_landing(c) + 1000;
}

int after_landing_frame(const LandingCase& c)
{
    return last_landing(c) + 500;
}

void send(BrassHarness& h, const LandingMessage& m, bool at_once)
{
    if (m.id == patch_line)
        load_text(h.record(), "choc 0\n");
    else
        h.set(m.id, m.value);
    if (at_once && m.id == brass_tune_instrument && m.value == 1.0f)
    {
        EXPECT_TRUE(brass_finish_retuning(h.record()));
    }
}

// What a record holds after the last landing, and what it played from that frame on.
struct LandingRender
{
    std::vector<float> played;
    t_brass_bore bore;
    std::vector<int> delays;
    std::vector<int> maps;
    std::vector<double> tuned;
    // Allocations and locks in the blocks, the landings among them.
    size_t audio_allocations = 0;
    size_t audio_locks = 0;
};

// The case's messages, each retuning finished as it is asked for (`at_once`) or run as a worker would,
// between blocks, and taken at its frame; blocks of the schedule's sizes in turn, cut where a message is due.
LandingRender landing_render(const LandingCase& c, const std::vector<int>& schedule, bool at_once)
{
    BrassHarness h("44100 4096 horn", 4096);
    t_brass* b = h.state();
    h.set(brass_strong_reed, static_cast<float>(c.strong_reed));
    const int end = note_frame(c) + note_length;
    const int from = last_landing(c);
    LandingRender render;
    for (int frame = 0, k = 0; frame < end; ++k)
    {
        if (frame == request_frame)
            send(h, {brass_tune_instrument, 1.0f}, at_once);
        if (frame == (c.with_request ? request_frame : later_frame))
            for (const LandingMessage& m : c.later)
                send(h, m, at_once);
        if (frame == (c.with_request ? request_frame : then_frame))
            for (const LandingMessage& m : c.then)
                send(h, m, at_once);
        if (frame == after_landing_frame(c))
            for (const LandingMessage& m : c.after_landing)
                send(h, m, at_once);
        int n = std::min(schedule[k % schedule.size()], end - frame);
        for (int cut : {request_frame, later_frame, then_frame, after_landing_frame(c)})
            if (frame < cut)
                n = std::min(n, cut - frame);
        for (int i = 0; i < n; ++i)
        {
            const bool held = frame + i >= note_frame(c) && frame + i < note_frame(c) + note_length;
            h.input(pitch_in)[i] = (c.note - 60) / 12.0f;
            h.input(pressure_in)[i] = 0.8f;
            h.input(gate_in)[i] = held ? 1.0f : 0.0f;
        }
        RealtimeProbe probe;
        probe.start();
        h.record()->process(h.record(), n);
        probe.stop();
        render.audio_allocations += probe.allocations();
        render.audio_locks += probe.locks();
        for (int i = std::max(from - frame, 0); i < n; ++i)
            render.played.push_back(h.output()[i]);
        frame += n;
        if (!at_once && brass_retuning_pending(h.record()))
        {
            EXPECT_TRUE(brass_run_retuning(h.record()));
        }
    }
    render.bore = b->tables.bore;
    for (int n = 0; n < brass_notes; ++n)
    {
        render.delays.insert(render.delays.end(), {b->tables.note_delay[n], b->tables.reg_delay[n],
                                                   b->tables.tube_D_copy[n], b->tube_D[n], b->reg_D[n]});
        render.maps.insert(render.maps.end(), {b->note_corresp_table[n], b->other_reed.note_corresp[n]});
        render.tuned.push_back(b->baU_pitch[n]);
        for (int v = 0; v < brass_notes; ++v)
            render.tuned.insert(render.tuned.end(), {b->zeta_tuning[n][v], b->reed_baU[n][v]});
    }
    return render;
}

const std::vector<LandingCase> landing_cases = {
    {"weak reed, a bore angle", 0, {{brass_tube_theta_degree, 2.5f}}, 60},
    {"weak reed, an embouchure length", 0, {{brass_embouchure_length, 0.02f}}, 60},
    {"weak reed, the built-in instrument", 0, {{brass_reset_instrument, 1.0f}}, 60},
    {"weak reed, a second retuning of another bore",
     0,
     {{brass_tube_theta_degree, 2.5f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60},
    {"weak reed, a longer note", 0, {{brass_length_correction_plus, 1.0f}}, 60},
    {"weak reed, a bore radius", 0, {{brass_tube_radius, 0.004f}}, 60},
    {"weak reed, a longer note, a patch line and a longer note",
     0,
     {{brass_length_correction_plus, 1.0f}, {patch_line, 0.0f}, {brass_length_correction_plus, 1.0f}},
     60},
    {"weak reed, a second retuning, then a bore angle",
     0,
     {{brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}, {brass_tube_theta_degree, 2.5f}},
     60},
    {"strong reed, a bore angle", 1, {{brass_tube_theta_degree, 2.5f}}, 60},
    {"strong reed, an embouchure length", 1, {{brass_embouchure_length, 0.02f}}, 60},
    {"strong reed, the built-in instrument", 1, {{brass_reset_instrument, 1.0f}}, 60},
    {"strong reed, a second retuning of another bore",
     1,
     {{brass_tube_theta_degree, 2.5f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60},
    {"strong reed, a second retuning, then a bore angle",
     1,
     {{brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}, {brass_tube_theta_degree, 2.5f}},
     60},
    {"strong reed, a note mapped by hand", 1, {{brass_note_selector, 40.0f}}, 60},
    {"strong reed switched off", 1, {{brass_strong_reed, 0.0f}}, 60},
    {"weak reed, then a strong-reed retuning in the same block, the weak reed back after it",
     0,
     {{brass_strong_reed, 1.0f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     true,
     {{brass_strong_reed, 0.0f}}},
    {"strong reed, then a weak-reed retuning in the same block, the strong reed back after it",
     1,
     {{brass_strong_reed, 0.0f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     true,
     {{brass_strong_reed, 1.0f}}},
    {"weak reed, a second retuning of another bore in the same block",
     0,
     {{brass_tube_theta_degree, 2.5f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     true},
    // Three retunings, each for another reed or bore than the one before it: after the last has landed the
    // middle one is heard, through the reed it was for.
    {"weak reed, then strong, then weak at 2000 Hz, in one block",
     0,
     {{brass_strong_reed, 1.0f},
      {brass_tune_instrument, 0.0f},
      {brass_tune_instrument, 1.0f},
      {brass_strong_reed, 0.0f},
      {brass_reed_frequency, 2000.0f},
      {brass_tune_instrument, 0.0f},
      {brass_tune_instrument, 1.0f}},
     60,
     true,
     {{brass_strong_reed, 1.0f}}},
    {"weak reed, then strong, then weak at 2000 Hz, 1,000 frames apart",
     0,
     {{brass_strong_reed, 1.0f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     false,
     {{brass_strong_reed, 1.0f}},
     {{brass_strong_reed, 0.0f},
      {brass_reed_frequency, 2000.0f},
      {brass_tune_instrument, 0.0f},
      {brass_tune_instrument, 1.0f}}},
    {"strong reed, then weak, then strong with another bore angle, 1,000 frames apart",
     1,
     {{brass_strong_reed, 0.0f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     false,
     {{brass_strong_reed, 0.0f}},
     {{brass_strong_reed, 1.0f},
      {brass_tube_theta_degree, 2.5f},
      {brass_tune_instrument, 0.0f},
      {brass_tune_instrument, 1.0f}}},
    {"weak reed, then weak with another bore angle, then strong, 1,000 frames apart",
     0,
     {{brass_tube_theta_degree, 2.5f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}},
     60,
     false,
     {{brass_strong_reed, 0.0f}},
     {{brass_strong_reed, 1.0f}, {brass_tune_instrument, 0.0f}, {brass_tune_instrument, 1.0f}}},
};

const std::vector<std::vector<int>> landing_schedules = {{1}, {64}, {1000}, {4096}, {1, 7, 64, 333, 1024, 2}};
} // namespace

TEST(BrassRetuningLanding, WhatLandsCarriesEveryLaterMessageAtEveryBlockSchedule)
{
    for (const LandingCase& c : landing_cases)
    {
        const LandingRender reference = landing_render(c, {64}, true);
        float loudest = 0.0f;
        for (float x : reference.played)
            loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.001f) << c.name;
        for (const std::vector<int>& schedule : landing_schedules)
        {
            const LandingRender r = landing_render(c, schedule, false);
            const std::string blocks = c.name + std::string(", blocks of ") +
                                       std::to_string(schedule.front()) +
                                       (schedule.size() > 1 ? " and on" : "");
            ASSERT_EQ(r.played.size(), reference.played.size()) << blocks;
            EXPECT_EQ(first_apart(r.played, reference.played), r.played.size())
                << blocks << ": first sample apart after the landing";
            EXPECT_EQ(std::memcmp(&r.bore, &reference.bore, sizeof(r.bore)), 0) << blocks << ": the bore";
            EXPECT_EQ(r.delays, reference.delays) << blocks << ": the note delays";
            EXPECT_EQ(r.maps, reference.maps) << blocks << ": the note maps";
            EXPECT_EQ(r.tuned, reference.tuned) << blocks << ": the tuned values";
            if (RealtimeProbe::countsAllocations())
            {
                EXPECT_EQ(r.audio_allocations, 0u) << blocks;
            }
            if (RealtimeProbe::countsLocks())
            {
                EXPECT_EQ(r.audio_locks, 0u) << blocks;
            }
        }
    }
}

namespace
{
// What a record at `rate` plays after a weak-reed retuning and a patch loaded while it is out: before its
// landing (`before_landing`), or after a host's call finished it. An empty patch loads nothing, and the
// reset follows all the same.
struct PatchedRetuning
{
    int note_delay;
    int reg_delay;
    std::vector<float> played;
};

PatchedRetuning patched_retuning(int rate, const std::string& patch, bool before_landing)
{
    BrassHarness h(std::to_string(rate) + " 64 horn", 64);
    h.set(brass_sustain_time_auto, 5000.0f);
    h.set(brass_strong_reed, 0);
    h.run(64);
    h.set(brass_tune_instrument, 1);
    if (before_landing)
    {
        h.run(64);
        EXPECT_TRUE(brass_run_retuning(h.record()));
    }
    else
    {
        EXPECT_TRUE(brass_finish_retuning(h.record()));
    }
    // As a host loads a patch: its lines, then the reset.
    if (!patch.empty())
        load_text(h.record(), patch);
    h.record()->reset(h.record());
    // Past the half second at which a retuning out lands.
    h.run(rate);
    PatchedRetuning result{h.state()->tables.note_delay[60], h.state()->tables.reg_delay[60], {}};
    h.noteOn(60, 0.8f);
    h.run(rate, nullptr, &result.played);
    return result;
}
} // namespace

// Whichever comes first, a host's call that finishes the retuning or its landing, a patch loaded while it is
// out leaves the retuned notes where a patch loaded after it leaves them: at the retuning's own delays, in
// the record's samples, at every rate. A patch holding the settings in place (a 44.1 kHz record's saved
// patch, "choc 0") leaves them where no patch does; one that moves the bore ("tube_radius") moves them alike
// in both.
TEST(BrassRetuningLanding, APatchWhileARetuningIsOutLeavesItsNotesWhereEitherOrderPutsThem)
{
    BrassHarness saved;
    saved.set(brass_sustain_time_auto, 5000.0f);
    saved.set(brass_strong_reed, 0);
    struct Patch
    {
        const char* name;
        std::string text;
        bool touchesNoBore;
    };
    const Patch patches[] = {
        {"a 44.1 kHz record's saved patch", saved_text(saved.record()), false},
        {"choc 0", "choc 0\n", true},
        {"tube_radius 0.003", "tube_radius 0.003\n", false},
    };
    for (int rate : {44100, 48000, 96000})
    {
        const PatchedRetuning none = patched_retuning(rate, "", true);
        for (const Patch& patch : patches)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << patch.name);
            const PatchedRetuning landed = patched_retuning(rate, patch.text, true);
            const PatchedRetuning finished = patched_retuning(rate, patch.text, false);
            const double f_landed = measured_frequency(landed.played, rate / 2, rate, rate);
            const double f_finished = measured_frequency(finished.played, rate / 2, rate, rate);
            EXPECT_EQ(landed.note_delay, finished.note_delay) << "note_delay[60]";
            EXPECT_EQ(landed.reg_delay, finished.reg_delay) << "reg_delay[60]";
            EXPECT_EQ(first_apart(landed.played, finished.played), landed.played.size())
                << "note 60 landed against finished first: " << cents(f_finished, f_landed) << " cents";
            if (patch.touchesNoBore)
            {
                EXPECT_EQ(landed.note_delay, none.note_delay) << "note_delay[60]";
                EXPECT_EQ(first_apart(landed.played, none.played), landed.played.size())
                    << "note 60 against no patch: "
                    << cents(f_landed, measured_frequency(none.played, rate / 2, rate, rate)) << " cents";
            }
        }
    }
}

// Requests for the weak reed at twenty lip frequencies, one block each: none writes over the one before it,
// so they wait in order, each handed out as the one before it lands. Their places are taken beforehand:
// asking allocates nothing, and past the last place the latest request takes it.
TEST(BrassRetuningLanding, RequestsWaitInOrderInPlacesTakenBeforehand)
{
    BrassHarness h;
    h.set(brass_strong_reed, 0.0f);
    size_t allocations = 0;
    for (int k = 0; k < 20; ++k)
    {
        RealtimeProbe probe;
        probe.start();
        h.set(brass_reed_frequency, 1000.0f + 50.0f * k);
        h.set(brass_tune_instrument, 0.0f);
        h.set(brass_tune_instrument, 1.0f);
        probe.stop();
        allocations += probe.allocations();
        h.run(h.block());
        EXPECT_EQ(h.state()->waiting_count, std::min(k, brass_waiting_most)) << k;
    }
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(allocations, 0u);
    }
    // One lands each half second, as the worker finishes it.
    int landed = 0;
    while (h.state()->job.load() != brass_job_idle && landed <= brass_waiting_most + 1)
    {
        const int waiting = h.state()->waiting_count;
        ASSERT_TRUE(brass_run_retuning(h.record()));
        h.run(latency + h.block());
        EXPECT_EQ(h.state()->waiting_count, std::max(waiting - 1, 0));
        ++landed;
    }
    EXPECT_EQ(landed, brass_waiting_most + 1);
    EXPECT_EQ(h.state()->job.load(), brass_job_idle);
}

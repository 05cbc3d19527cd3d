// Audio through the slot's built-in effects, compared with the same effect made alone by its type name, fed
// from its own tempo clock and loaded with the same preset; and the tempo-sync division reaching the delays.
#include "modules/multi_effect/multi_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modular/registry/type_registration.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/time_effects/phaser.h"
#include "record_module_fixture.h"

namespace
{

// Slot, clock and lone effects must share one rate. A creation text made with another would change
// delay times and filter tuning, and the sample-by-sample comparison would fail.
constexpr int multi_effect_routing_rate = 44100;
constexpr int multi_effect_routing_block = 256;

// Builds the creation arguments both sides of the comparison use: "44100 1024 me", or, with extra
// arguments, "44100 1024 550.0 0.5 0.0 0.0 me". The extra text goes before the closing word, with
// its own trailing space.
std::string creation(const char* text = nullptr)
{
    return std::to_string(multi_effect_routing_rate) + " 1024 " +
           (text != nullptr ? std::string(text) + " " : "") + "me";
}

// Looks a type up in two places, the installed creators first and the class table second, because
// the effects are not all found in the same one. An unknown name gives null. Both lookups need
// install_built_in_types to have run.
ModuleCreator by_name(const char* type)
{
    if (ModuleCreator creator = installed_module_creator(type))
        return creator;
    const t_class_module_type* row = find_class_module_type(type);
    return row != nullptr ? row->creator : nullptr;
}

// Computes the input from the side and the absolute frame number alone, so the slot and the lone
// effect can be fed separately and still hear identical samples. It keeps no state between calls.
float multi_effect_routing_sample(int side, int k)
{
    // The right side (1) runs at twice the left side's frequency, so swapped or merged channels
    // show up in the comparison.
    const float tone = std::sin(0.031f * static_cast<float>(k) * (side + 1));
    // Unsigned arithmetic wraps by definition, which keeps the noise repeatable. After masking to
    // 15 bits and centring, it lies within 0.05 of zero: frame 0 on side 0 gives 12345 >> 16 = 0,
    // hence a sample of -0.05.
    const unsigned noise =
        (static_cast<unsigned>(k) * 1103515245u + 12345u + static_cast<unsigned>(side)) >> 16;
    return 0.5f * tone + 0.1f * (static_cast<float>(noise & 0x7fff) / 32768.0f - 0.5f);
}

// Tells t_alone::run which input port carries what, and the constructor whether to make one record
// or two. The order given for each value is the port order, counted from 1.
enum t_wiring
{
    clock_pair,  // one record: clock, left, right
    clock2_pair, // one record: clock, second clock, left, right
    clock2_side, // one record a side: clock, second clock, audio
    audio_side,  // one record a side: audio
};

// One effect as the slot numbers it, with all that is needed to rebuild it outside the slot. The
// parameter ids belong to the effect's own record, not to the slot.
struct multi_effect_routing_t_case
{
    // The value written to the slot's parameter 1 to choose this effect.
    int index;
    // Null marks the phaser, which is made with create_multi_effect_phaser and extra creation
    // arguments instead of a lookup by name.
    const char* type;
    t_wiring wiring;
    // Ids of the three parameters the slot's knobs drive. Their preset values are read back and
    // sent again, as a choice does.
    int knobs[3];
    // Id of the tempo division parameter, or 0 for an effect without one; the constructor then
    // sends no division.
    int sync;
    // The text has no closing brace; t_alone adds it when loading.
    const char* preset; // parameter lines; null keeps the defaults
};

// Presets as the effect table lists them.
const char chorus_0[] =
    "clock_source_param 0\ntempo_coarse_param 35\ntempo_fine_param 0\nsteps_param 0\n"
    "delay 0.00313981\nmix 0.5\nspread 0.5\ndepth 0.000554384\nfeedback 0.0160206\nmode 1\n";
// Differs from chorus_0 in its spread, 0.826772 against 0.5. The tab before the first newline is
// part of the preset text.
const char chorus_1[] = "clock_source_param 0\t\ntempo_coarse_param 35\ntempo_fine_param 0\nsteps_param 0\n"
                        "delay 0.00313981\nmix 0.5\nspread 0.826772\ndepth 0.000554384\nfeedback 0.0160206\n"
                        "mode 1\n";
const char chorus_2[] = "clock_source_param 0\ntempo_coarse_param 5\ntempo_fine_param 4\nsteps_param 0\n"
                        "delay 0.009477\nmix 0.5\nspread 0.5\ndepth 0.0140096\nfeedback 0.646592\nmode 2\n";
const char chorus_3[] =
    "clock_source_param 0\ntempo_coarse_param 5\ntempo_fine_param 4\nsteps_param 0\n"
    "delay 0.009477\nmix 0.5\nspread 0.893701\ndepth 0.0140096\nfeedback 0.646592\nmode 0\n";
const char chorus_4[] = "clock_source_param 0\ntempo_coarse_param 160\ntempo_fine_param 0\nsteps_param 0\n"
                        "delay 0.0054549\nmix 1\nspread 1\ndepth 0.000241285\nfeedback 0.0160206\nmode 2\n";
// The delay is 22050 samples, half a second at 44100, so a run of 24 blocks (6144 frames) ends
// before the first echo. The three delay presets differ in feedback, cutoff and angle.
const char delay_5[] = "steps_param 0\ndelay 22050\nfeedback 0.390625\ncutoff 3309.29\nangle 0.85\ndry 1.0\n"
                       "wet 0.5\nsync 0\nbypass 0\n";
const char delay_6[] = "steps_param 0\ndelay 22050\nfeedback 0.33\ncutoff 13962.1\nangle 0.5\ndry 1.0\n"
                       "wet 0.5\nsync 0\nbypass 0\n";
const char delay_7[] = "steps_param 0\ndelay 22050\nfeedback 0.484375\ncutoff 500.0\nangle 0.5\ndry 1.0\n"
                       "wet 0.5\nsync 0\nbypass 0\n";
const char phaser_8[] = "frequency 120\nfeedback 0.5\nmodulation 2\ninverter 1\ndepth 0.503937\non_off 1\n"
                        "sync_index 0\nspeed 43\nexternal_lfo 0\n";
const char wah_9[] =
    "on_off 1\ncutoff 400\nresonance 4.21163\ndepth 4\nenv_follow_freq 20\nfilter_selector 0\n";
const char wah_10[] = "on_off 1\ncutoff 600\nresonance 4.21163\ndepth 0.6\nsync_index 0\nspeed 120\n"
                      "filter_selector 0\n";
const char wah_11[] =
    "on_off 1\ncutoff 600\nresonance 0.5\ndepth 0.6\nsync_index 0\nspeed 60\nfilter_selector 4\n";
const char dist_12[] = "on_off 1\ndrive 2.79574\ntone 1\nlevel 0.431645\ndistortion_type 6\nbank 0\n";
const char trem_13[] = "on_off 1\nspeed 240.0\ndepth 0.5\nmono_stereo 0\nwave_mix 0.5\n";
const char trem_14[] = "on_off 1\nspeed 240.0\ndepth 0.5\nmono_stereo 1\nwave_mix 0.5\n";
const char wah_15[] =
    "on_off 1\ncutoff 972.6\nresonance 4.21163\ndepth 1\nenv_follow_freq 20\nfilter_selector 5\n";
const char wah_16[] = "on_off 1\ncutoff 972.6\nresonance 4.21163\ndepth 0.6\nsync_index 0\nspeed 120\n"
                      "filter_selector 5\n";
const char wah_17[] =
    "on_off 1\ncutoff 972.6\nresonance 4.21163\ndepth 1\nenv_follow_freq 20\nfilter_selector 6\n";
const char shape_19[] = "shape 7\ntone 1\npre_gain 1\npost_gain 1\nbias 0\noversampling 3\n";
const char shape_20[] = "shape 4\ntone 1\npre_gain 1\npost_gain 1\nbias 0\noversampling 3\n";
const char shape_21[] = "shape 3\ntone 1\npre_gain 1\npost_gain 1\nbias 0\noversampling 3\n";

// Row n must hold index n: the sync test picks its rows with cases[index]. Rows wired as
// audio_side have sync 0, and the clocked ones have a real id there.
const multi_effect_routing_t_case cases[] = {
    {0, "zv_sync_chorus", clock_pair, {17, 20, 10}, 4, chorus_0},
    {1, "zv_sync_chorus", clock_pair, {17, 20, 10}, 4, chorus_1},
    {2, "zv_sync_chorus", clock_pair, {17, 20, 10}, 4, chorus_2},
    {3, "zv_sync_chorus", clock_pair, {17, 20, 10}, 4, chorus_3},
    {4, "zv_sync_chorus", clock_pair, {17, 20, 10}, 4, chorus_4},
    {5, "sync_ping_pong_delay", clock_pair, {10, 6, 5}, 1, delay_5},
    {6, "sync_ping_pong_delay", clock_pair, {10, 6, 5}, 1, delay_6},
    {7, "sync_ping_pong_delay", clock_pair, {10, 6, 5}, 1, delay_7},
    {8, nullptr, clock2_side, {4, 2, 8}, 7, phaser_8},
    {9, "auto_wah", audio_side, {1, 3, 4}, 0, wah_9},
    {10, "wah", clock2_side, {1, 3, 5}, 4, wah_10},
    {11, "wah", clock2_side, {1, 3, 5}, 4, wah_11},
    {12, "distortion", audio_side, {1, 2, 3}, 0, dist_12},
    {13, "tremolo_with_wave_mix", clock2_pair, {4, 2, 9}, 10, trem_13},
    {14, "tremolo_with_wave_mix", clock2_pair, {4, 2, 9}, 10, trem_14},
    {15, "auto_wah_minus_20_db", audio_side, {1, 3, 4}, 0, wah_15},
    {16, "wah", clock2_side, {1, 3, 5}, 4, wah_16},
    {17, "auto_wah_minus_20_db", audio_side, {1, 3, 4}, 0, wah_17},
    {18, "effect_eq_3", audio_side, {1, 2, 3}, 0, nullptr},
    {19, "dist_waveshaper_with_tone", audio_side, {3, 100, 4}, 0, shape_19},
    {20, "dist_waveshaper_with_tone", audio_side, {3, 100, 4}, 0, shape_20},
    {21, "dist_waveshaper_with_tone", audio_side, {3, 100, 4}, 0, shape_21},
};

// Sends every value as a float message, even to a parameter that answers with an integer, so the
// receiving record does the conversion.
void send_real(const RecordModule& module, int id, float value)
{
    t_message message{};
    message.kind = message_float;
    message.parameter_id = id;
    message.value.real = value;
    module.send(message);
}

// Reads a parameter as a float whichever of the two number kinds the record answers with. A
// refused request or another kind of answer gives 0, which callers cannot tell from a true zero.
float answer_of(const RecordModule& module, int id)
{
    t_message answer{};
    if (!module.get(id, answer))
        return 0.0f;
    if (answer.kind == message_int)
        return static_cast<float>(answer.value.integer);
    return answer.kind == message_float ? answer.value.real : 0.0f;
}

// The tempo clock the slot feeds its effects: 120 beats per minute.
std::unique_ptr<RecordModule> make_clock()
{
    // Load comes before reset, so the clock starts its first block from the loaded tempo. The
    // brace line ends the parameter text.
    auto clock = std::make_unique<RecordModule>(by_name("transport"), creation());
    clock->load("tempo 120\nsync_on_off 1\n}\n");
    clock->record()->reset(clock->record());
    return clock;
}

// One effect made alone: one record, or a record a side; the first (or only) one also takes what a choice
// sends (the three knob ids at their centre, the sync division 0), as does a second voice.
struct t_alone
{
    // Each lone effect owns its clock. Its phase matches that of the slot's clock only while both
    // have processed the same number of frames.
    std::unique_ptr<RecordModule> clock;
    // The second entry stays null for an effect that handles both channels in one record; the
    // other methods test for that.
    std::unique_ptr<RecordModule> sides[2];

    // Repeats what the slot does when an effect is chosen: load the preset, reset, send the knob
    // values and division 0, then reset again. A step left out or moved could leave smoothing or
    // filter state different, and the first samples would no longer match.
    explicit t_alone(const multi_effect_routing_t_case& c)
    {
        clock = make_clock();
        const ModuleCreator creator = c.type != nullptr ? by_name(c.type) : create_multi_effect_phaser;
        const char* text = c.type == nullptr ? "550.0 0.5 0.0 0.0" : nullptr;
        // These two wirings need a record for each channel, since such an effect has a single
        // audio input and its output is read from port 1.
        const bool per_side = c.wiring == clock2_side || c.wiring == audio_side;
        for (int side = 0; side < (per_side ? 2 : 1); ++side)
        {
            sides[side] = std::make_unique<RecordModule>(creator, creation(text));
            RecordModule& module = *sides[side];
            // Stops before anything touches a record that could not be made. made() then answers
            // false, and the test reports it.
            if (!module.made())
                return;
            if (c.preset != nullptr)
                module.load(std::string(c.preset) + "}\n");
            module.record()->reset(module.record());
        }
        // A two-voice effect's right voice is its left voice's first voice: it hears the same messages.
        const float bases[3] = {answer_of(*sides[0], c.knobs[0]), answer_of(*sides[0], c.knobs[1]),
                                answer_of(*sides[0], c.knobs[2])};
        for (const auto& module : sides)
        {
            if (!module)
                continue;
            for (int knob = 0; knob < 3; ++knob)
                send_real(*module, c.knobs[knob], bases[knob]);
            // Id 0 means no division parameter, so effects without a clock get no such message.
            if (c.sync > 0)
                send_real(*module, c.sync, 0.0f);
            // This second reset makes the values just sent the starting point, rather than a
            // change taking effect during the first block.
            module->record()->reset(module->record());
        }
    }

    // Both records of a per-side effect need the division, otherwise only the left channel would
    // follow it. Unlike the constructor, this does not reset afterwards, so the change arrives as
    // it would in a running effect.
    void sendSync(int id, float value) const
    {
        for (const auto& module : sides)
            if (module)
                send_real(*module, id, value);
    }

    // True when the first record was made and the second, if the wiring calls for one, was made
    // too. Check it before run, which uses the records without testing them.
    bool made() const { return sides[0] != nullptr && sides[0]->made() && (!sides[1] || sides[1]->made()); }

    // Runs one block of the test signal from frame `start`; answers the left and right outputs.
    void run(t_wiring wiring, int start, std::vector<float>& left, std::vector<float>& right) const
    {
        // The clock goes first so that its outputs hold this block's ticks before they are copied.
        // Each call moves clock and effect on by one block, so blocks must be run in order and
        // once each.
        clock->process(multi_effect_routing_block);
        const float* tick = clock->out(1);
        const float* tick3 = clock->out(3);
        // Writes the signal from the absolute frame, so the phase carries on from one block to the
        // next.
        auto put = [&](const RecordModule& module, int port, int side)
        {
            for (int k = 0; k < multi_effect_routing_block; ++k)
                module.in(port)[k] = multi_effect_routing_sample(side, start + k);
        };
        auto copy = [&](const RecordModule& module, int port, const float* from)
        { std::copy(from, from + multi_effect_routing_block, module.in(port)); };
        // Port numbers follow the order given at t_wiring. For example, clock2_pair takes the
        // clock on 1, the second clock on 2, left on 3 and right on 4.
        switch (wiring)
        {
        case clock_pair:
            copy(*sides[0], 1, tick);
            put(*sides[0], 2, 0);
            put(*sides[0], 3, 1);
            break;
        case clock2_pair:
            copy(*sides[0], 1, tick);
            copy(*sides[0], 2, tick3);
            put(*sides[0], 3, 0);
            put(*sides[0], 4, 1);
            break;
        case clock2_side:
            for (int side = 0; side < 2; ++side)
            {
                copy(*sides[side], 1, tick);
                copy(*sides[side], 2, tick3);
                put(*sides[side], 3, side);
            }
            break;
        case audio_side:
            for (int side = 0; side < 2; ++side)
                put(*sides[side], 1, side);
            break;
        }
        sides[0]->process(multi_effect_routing_block);
        // With two records each answers on its own port 1; a single record answers left on port 1
        // and right on port 2. The vectors are overwritten, not extended, so they hold this block
        // alone.
        if (sides[1])
        {
            sides[1]->process(multi_effect_routing_block);
            left.assign(sides[0]->out(1), sides[0]->out(1) + multi_effect_routing_block);
            right.assign(sides[1]->out(1), sides[1]->out(1) + multi_effect_routing_block);
        }
        else
        {
            left.assign(sides[0]->out(1), sides[0]->out(1) + multi_effect_routing_block);
            right.assign(sides[0]->out(2), sides[0]->out(2) + multi_effect_routing_block);
        }
    }
};

class MultiEffectRoutingTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The slot, the clock and the named effects are
    // all found through the tables it fills.
    static void SetUpTestSuite() { install_built_in_types(); }

    // Answers null if the type is missing, has no creator or fails to be made, so a test needs one
    // check before it uses the slot.
    static std::unique_ptr<RecordModule> makeSlot()
    {
        const t_class_module_type* row = find_class_module_type("multi_effect");
        if (row == nullptr || row->creator == nullptr)
            return nullptr;
        auto slot = std::make_unique<RecordModule>(row->creator, creation());
        return slot->made() ? std::move(slot) : nullptr;
    }

    // The slot takes left on port 1 and right on port 2, whatever wiring the effect inside it
    // uses.
    static void feedSlot(const RecordModule& slot, int start)
    {
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < multi_effect_routing_block; ++k)
                slot.in(side + 1)[k] = multi_effect_routing_sample(side, start + k);
    }

    // Block b through the slot and through the effect made alone, which must give the same sound.
    static void runBlockBoth(RecordModule& slot, const t_alone& alone, t_wiring wiring, int b,
                             std::vector<float>& left, std::vector<float>& right)
    {
        // The block number also sets the position in the signal: block 3 starts at frame 768. Both
        // sides get the same start, so a difference in output cannot come from the input.
        feedSlot(slot, b * multi_effect_routing_block);
        slot.process(multi_effect_routing_block);
        alone.run(wiring, b * multi_effect_routing_block, left, right);
        for (int k = 0; k < multi_effect_routing_block; ++k)
        {
            // The comparison allows a few units in the last place, not an audible tolerance. A
            // failure leaves only this helper, which is why callers wrap it in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_FLOAT_EQ(slot.out(1)[k], left[k]) << b << " " << k;
            ASSERT_FLOAT_EQ(slot.out(2)[k], right[k]) << b << " " << k;
        }
    }
};

TEST_F(MultiEffectRoutingTest, EachEffectSoundsAsTheSameEffectMadeAlone)
{
    constexpr int blocks = 24;
    for (const multi_effect_routing_t_case& c : cases)
    {
        SCOPED_TRACE(c.index);
        auto slot = makeSlot();
        ASSERT_NE(slot, nullptr);
        // A choice sends only on a change: pass by another effect first.
        slot->setValue(1, c.index == 0 ? 1.0f : 0.0f);
        slot->setValue(1, static_cast<float>(c.index));
        // Made fresh for each row, so its clock and the slot's both start at frame 0.
        t_alone alone(c);
        ASSERT_TRUE(alone.made());
        // The largest sum of both channels' levels. Together with the distance from the input it
        // guards against two silent or idle effects passing because they agree.
        float loudest = 0.0f;
        float apart = 0.0f;
        std::vector<float> left;
        std::vector<float> right;
        for (int b = 0; b < blocks; ++b)
        {
            ASSERT_NO_FATAL_FAILURE(runBlockBoth(*slot, alone, c.wiring, b, left, right));
            for (int k = 0; k < multi_effect_routing_block; ++k)
            {
                loudest = std::max(loudest, std::fabs(left[k]) + std::fabs(right[k]));
                // Compares the left output with the left input at the same frame, so an effect
                // that merely passes its input through leaves this at zero.
                apart = std::max(apart, std::fabs(left[k] - multi_effect_routing_sample(
                                                                0, b * multi_effect_routing_block + k)));
            }
        }
        // Something is heard, and the effect did change the sound; the delays' first echo comes later than
        // this run, and the equaliser is flat at its defaults.
        EXPECT_GT(loudest, 0.05f);
        // Rows 5 to 7 and 18 skip only the check for a changed sound; they must still match the
        // lone effect and be heard.
        const bool unchanged_here = (c.index >= 5 && c.index <= 7) || c.index == 18;
        if (!unchanged_here)
        {
            EXPECT_GT(apart, 1e-4f);
        }
    }
}

TEST_F(MultiEffectRoutingTest, SyncDivisionReachesTheClockedEffect)
{
    // Chorus, flanger, the three delays, phaser, wah, tremolo; divisions "Off", "8", "4t", "1/4", "1/8t".
    const int effects[] = {0, 2, 5, 6, 7, 8, 10, 13};
    const int divisions[] = {0, 5, 9, 20, 24};
    // Long enough for the delays to measure the clock (60 edges, an eighth of a second) and echo.
    constexpr int blocks = 48;
    for (int index : effects)
        for (int division : divisions)
        {
            SCOPED_TRACE(std::to_string(index) + " " + std::to_string(division));
            const multi_effect_routing_t_case& c = cases[index];
            auto slot = makeSlot();
            ASSERT_NE(slot, nullptr);
            slot->setValue(1, index == 0 ? 1.0f : 0.0f);
            slot->setValue(1, static_cast<float>(index));
            // The slot's parameter 2 is the division. It is written after the choice because a
            // choice itself sends division 0 to the effect.
            slot->setValue(2, static_cast<float>(division));
            t_alone alone(c);
            ASSERT_TRUE(alone.made());
            alone.sendSync(c.sync, static_cast<float>(division));
            MultiEffectImp* imp = class_module_object<MultiEffectModuleBase>(slot->record())->imp();
            // Reads the division back from the effect inside the slot before any audio runs, so a
            // message that went astray is reported apart from a difference in sound.
            EXPECT_FLOAT_EQ(readEffectParameter(imp->effect(index), c.sync),
                            answer_of(*alone.sides[0], c.sync));
            std::vector<float> left;
            std::vector<float> right;
            for (int b = 0; b < blocks; ++b)
            {
                feedSlot(*slot, b * multi_effect_routing_block);
                slot->process(multi_effect_routing_block);
                alone.run(c.wiring, b * multi_effect_routing_block, left, right);
                for (int k = 0; k < multi_effect_routing_block; ++k)
                {
                    ASSERT_FLOAT_EQ(slot->out(1)[k], left[k]) << b << " " << k;
                    ASSERT_FLOAT_EQ(slot->out(2)[k], right[k]) << b << " " << k;
                }
            }
        }
}

// The effects write into one pair of blocks: one chosen after another has run must not let what that one
// wrote last through, in any block it makes.
TEST_F(MultiEffectRoutingTest, AnEffectChosenAfterAnotherRanSoundsAsItselfFromItsFirstBlock)
{
    constexpr int before = 3;
    constexpr int after = 4;
    const size_t count = sizeof cases / sizeof cases[0];
    for (size_t n = 0; n < count; ++n)
    {
        const multi_effect_routing_t_case& c = cases[n];
        // Pairs each effect with the one half the table away. With 22 rows, row 0 follows effect
        // 11 and row 15 follows effect 4, so the two always differ and the later choice is a real
        // change.
        const int earlier = cases[(n + count / 2) % count].index;
        SCOPED_TRACE(std::to_string(earlier) + " then " + std::to_string(c.index));
        auto slot = makeSlot();
        ASSERT_NE(slot, nullptr);
        slot->setValue(1, earlier == 0 ? 1.0f : 0.0f);
        slot->setValue(1, static_cast<float>(earlier));
        t_alone alone(c);
        ASSERT_TRUE(alone.made());
        for (int b = 0; b < before; ++b)
        {
            feedSlot(*slot, b * multi_effect_routing_block);
            slot->process(multi_effect_routing_block);
            // Only the clock advances here. The slot's clock has run for these 768 frames, so the
            // lone one must be as far along, while the lone effect itself stays freshly reset like
            // one not yet chosen.
            alone.clock->process(multi_effect_routing_block);
        }
        slot->setValue(1, static_cast<float>(c.index));
        std::vector<float> left;
        std::vector<float> right;
        // Counting goes on from block 3, so the signal continues where the earlier effect left it
        // and the newly chosen one is compared from its very first frame.
        for (int b = before; b < before + after; ++b)
        {
            ASSERT_NO_FATAL_FAILURE(runBlockBoth(*slot, alone, c.wiring, b, left, right));
        }
    }
}

} // namespace

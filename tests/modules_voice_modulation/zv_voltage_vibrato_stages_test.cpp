// The vibrato's stages with its delay and its fade each switched on or off: a note from rest, a note struck
// again after a release in each stage, and a note after a reset, at 48 kHz in chunks of 1, 37 and 512
// frames. A delay or fade that is off lasts no samples, whatever value its parameter holds there (left at its
// default, position 0 holds the bottom of the range, 0.05 s). Each case states by hand where the last note's
// vibrato starts to move and where the vibrato rests after the last release; the samples are compared with
// the stages written out below one sample at a time, from their formulas and not through the module's code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "module_bench.h"
#include "modules/voice_modulation/zv_voltage_vibrato.h"

namespace vibrato_stages
{
constexpr int rate = 48000;
constexpr float cycles_per_second = 6.0f;
constexpr float depth = 0.16666667f; // `amount` at its top; with `error` 0 every note's rate factor is 1
constexpr float delay_seconds = 0.0625f;
constexpr int delay_samples = 3000; // 0.0625 s x 48000
constexpr float fade_seconds = 0.125f;
constexpr int fade_samples = 6000; // 0.125 s x 48000
constexpr int first_onset = 100;
constexpr int held = 2000;       // samples a note is held into its hold
constexpr int keyboard_gap = 16; // a key struck again: its gate is down for 16 samples
constexpr int tail = 3000;       // samples at rest at the end: more than 0.05 s would fade
constexpr float gate_on = 1.0f;

enum Stage
{
    idle = 0,
    waiting = 1,
    fading_in = 2,
    holding = 3,
    fading_out = 4,
};

// How a stage that is off was left: at the default position, or moved to a position between 0 and 1.
enum class Off
{
    at_default,
    below_one,
};

struct Setting
{
    bool delayOn;
    bool fadeOn;
    Off off;
};

float pitch_at(int j)
{
    return 0.3f + 1e-5f * static_cast<float>(j);
}

// The stages one sample at a time: each sample's vibrato and the stage that took it. The phase runs on from
// note to note; a note struck again in the fade-out waits from a level of 0 that its delay moves by the last
// step the level took, and its fade-in rises from there.
class WrittenOut
{
public:
    explicit WrittenOut(const Setting& setting) : setting_(setting) {}

    float next(float g)
    {
        taken = stage_;
        float v = 0.0f;
        switch (stage_)
        {
        case idle:
            if (g > 0.1f)
            {
                if (setting_.delayOn)
                    wait();
                else
                {
                    level_ = 0.0f;
                    afterWaiting();
                }
            }
            break;
        case waiting:
            if (g < 0.1f)
                stage_ = idle;
            else if (!step())
                afterWaiting();
            break;
        default:
            phase_ += step_;
            if (phase_ > 1.0f)
                phase_ -= 1.0f;
            phase_ -= std::floor(phase_);
            v = depth * level_ * expected_sine(phase_);
            if (stage_ == fading_out)
            {
                if (g > 0.1f)
                    wait();
                else if (!step())
                    stage_ = idle;
            }
            else if (g < 0.1f)
                fadeOut();
            else if (stage_ == fading_in && !step())
                stage_ = holding;
            break;
        }
        return v;
    }

    // The stage, the count and the phase start over, and the level stands where its target is; the level's
    // step and the rate factor start over too, so that the next note plays as in a fresh vibrato.
    void reset()
    {
        stage_ = idle;
        left_ = 0;
        phase_ = 0.0f;
        level_ = target_;
        increment_ = 0.0f;
    }

    int taken = idle;

private:
    int delayLength() const { return setting_.delayOn ? delay_samples : 0; }
    int fadeLength() const { return setting_.fadeOn ? fade_samples : 0; }

    void wait()
    {
        level_ = 0.0f;
        target_ = 0.0f;
        left_ = delayLength();
        stage_ = waiting;
    }
    void afterWaiting()
    {
        if (setting_.fadeOn)
        {
            target_ = 1.0f;
            left_ = fadeLength();
            increment_ = (1.0f - level_) / static_cast<float>(left_);
            stage_ = fading_in;
        }
        else
        {
            left_ = 0;
            level_ = 1.0f;
            target_ = 1.0f;
            stage_ = holding;
        }
    }
    void fadeOut()
    {
        target_ = 0.0f;
        left_ = fadeLength();
        if (left_ != 0)
            increment_ = -level_ / static_cast<float>(left_);
        else
            level_ = 0.0f;
        stage_ = fading_out;
    }
    bool step()
    {
        if (left_ <= 0)
            return false;
        --left_;
        level_ += increment_;
        return true;
    }

    Setting setting_;
    int stage_ = idle;
    float level_ = 0.0f;
    float target_ = 0.0f;
    float increment_ = 0.0f;
    int left_ = 0;
    float phase_ = 0.0f;
    const float step_ = cycles_per_second / static_cast<float>(rate);
};

// Where a note's stages fall, worked out by hand from their lengths.
struct Timeline
{
    Setting setting;
    int delay() const { return setting.delayOn ? delay_samples : 0; }
    int fade() const { return setting.fadeOn ? fade_samples : 0; }
    // The first sample that moves the vibrato of a note whose gate rises at `onset` from rest: the onset
    // starts the delay, which counts its samples and then hands over on a sample of its own.
    int movesFromRest(int onset) const { return onset + 1 + (setting.delayOn ? delay() + 1 : 0); }
    // The same for a gate that rises during the fade-out: that sample starts the delay, even one that is off.
    int movesFromFadeOut(int onset) const { return onset + 2 + delay(); }
    // The first sample held at full level, of a vibrato that starts moving at `moves`.
    int holds(int moves) const { return moves + (setting.fadeOn ? fade() + 1 : 0); }
    // The first sample at rest after a gate falls at `release` in the fade-in or the hold: the fade-out
    // counts its samples and hands over on a sample of its own.
    int rests(int release) const { return release + 2 + fade(); }
};

enum class Situation
{
    from_rest,
    again_in_the_delay,
    again_in_the_fade_in,
    again_in_the_hold,
    again_in_the_fade_out,
    reset_while_held,
    reset_in_the_fade_out,
};

const char* situation_name(Situation situation)
{
    switch (situation)
    {
    case Situation::from_rest:
        return "from rest";
    case Situation::again_in_the_delay:
        return "struck again 16 samples after a release in the delay";
    case Situation::again_in_the_fade_in:
        return "struck again 16 samples after a release in the fade-in";
    case Situation::again_in_the_hold:
        return "struck again 16 samples after a release in the hold";
    case Situation::again_in_the_fade_out:
        return "struck again half way through the fade-out";
    case Situation::reset_while_held:
        return "a reset in the hold, the key held";
    case Situation::reset_in_the_fade_out:
        return "a reset in the fade-out, a new note 100 samples later";
    }
    return "";
}

// A played case: the gate, the chunk before which the record is reset (-1: none), and by hand the last
// onset, the first sample that moves its vibrato, the last release and the first sample at rest after it.
struct Played
{
    std::vector<float> gate;
    int resetAt = -1;
    int lastOnset = 0;
    int moves = 0;
    int lastRelease = 0;
    int rests = 0;
};

int next_chunk_start(int sample, int chunk)
{
    return (sample + chunk - 1) / chunk * chunk;
}

// False when the situation needs a stage the setting switches off.
bool play(const Timeline& line, Situation situation, int chunk, Played& played)
{
    const int moved = line.movesFromRest(first_onset);
    const int heldFrom = line.holds(moved);
    int release = heldFrom + held; // the first note's release, unless the situation says otherwise
    int onset = -1;                // the second onset, from rest or in the fade-out
    switch (situation)
    {
    case Situation::from_rest:
        played.lastOnset = first_onset;
        played.moves = moved;
        break;
    case Situation::again_in_the_delay:
        if (!line.setting.delayOn)
            return false;
        release = first_onset + 1 + delay_samples / 2;
        onset = release + keyboard_gap;
        played.moves = line.movesFromRest(onset);
        break;
    case Situation::again_in_the_fade_in:
        if (!line.setting.fadeOn)
            return false;
        release = moved + fade_samples / 2;
        onset = release + keyboard_gap;
        played.moves = line.movesFromFadeOut(onset);
        break;
    case Situation::again_in_the_hold:
        onset = release + keyboard_gap;
        // Without a fade the fade-out ends on the sample after the release, and the key comes back to rest.
        played.moves = line.setting.fadeOn ? line.movesFromFadeOut(onset) : line.movesFromRest(onset);
        break;
    case Situation::again_in_the_fade_out:
        onset = release + 1 + line.fade() / 2;
        played.moves = line.movesFromFadeOut(onset);
        break;
    case Situation::reset_while_held:
        // The gate stays up: after the reset the first sample is an onset from rest.
        played.resetAt = next_chunk_start(release, chunk);
        played.lastOnset = played.resetAt;
        played.moves = line.movesFromRest(played.resetAt);
        release = -1;
        break;
    case Situation::reset_in_the_fade_out:
        played.resetAt = next_chunk_start(release + 1 + line.fade() / 2, chunk);
        onset = played.resetAt + 100;
        played.moves = line.movesFromRest(onset);
        break;
    }
    if (onset >= 0)
        played.lastOnset = onset;
    const bool twoNotes = played.lastOnset != first_onset;
    played.lastRelease = line.holds(played.moves) + held;
    played.rests = line.rests(played.lastRelease);
    played.gate.assign(static_cast<size_t>(played.rests + tail), 0.0f);
    const int firstEnd = twoNotes && release >= 0 ? release : played.lastRelease;
    std::fill(played.gate.begin() + first_onset, played.gate.begin() + firstEnd, gate_on);
    if (twoNotes && release >= 0)
        std::fill(played.gate.begin() + played.lastOnset, played.gate.begin() + played.lastRelease, gate_on);
    return true;
}

t_module* make_module(const Setting& setting)
{
    t_module* record = create_zv_voltage_vibrato((std::to_string(rate) + " 512 1 vib").c_str());
    if (record == nullptr)
        return nullptr;
    const auto send = [record](int kind, int id, float value)
    {
        t_message m{};
        m.kind = kind;
        m.parameter_id = id;
        m.value.real = value;
        record->set_parameter(record, &m);
    };
    send(message_direct_value, vibrato_amount, depth);
    send(message_direct_value, vibrato_rate, cycles_per_second);
    if (setting.delayOn)
        send(message_direct_value, vibrato_delay, delay_seconds);
    else if (setting.off == Off::below_one)
        send(message_float, vibrato_delay, 0.5f);
    if (setting.fadeOn)
        send(message_direct_value, vibrato_fade, fade_seconds);
    else if (setting.off == Off::below_one)
        send(message_float, vibrato_fade, 0.5f);
    return record;
}

std::vector<float> render(ModuleBench& bench, const Played& played, int chunk)
{
    const int total = static_cast<int>(played.gate.size());
    std::vector<float> heard;
    for (int start = 0; start < total; start += chunk)
    {
        if (start == played.resetAt)
            bench.record()->reset(bench.record());
        const int n = std::min(chunk, total - start);
        for (int i = 0; i < n; ++i)
        {
            bench.in(vibrato_in_gate)[i] = played.gate[static_cast<size_t>(start + i)];
            bench.in(vibrato_in_pitch)[i] = pitch_at(start + i);
        }
        bench.run(n);
        heard.insert(heard.end(), bench.out(vibrato_out_pitch), bench.out(vibrato_out_pitch) + n);
    }
    return heard;
}

// The first sample after `from` whose vibrato is heard (more than 1e-6 V), counted from `from`; -1: none.
int first_heard(const std::vector<float>& vibrato, int from)
{
    for (size_t j = static_cast<size_t>(from) + 1; j < vibrato.size(); ++j)
        if (std::fabs(vibrato[j]) > 1e-6f)
            return static_cast<int>(j) - from;
    return -1;
}

// The first sample after which no vibrato is heard, counted from `from`.
int quiet_from(const std::vector<float>& vibrato, int from)
{
    for (size_t j = vibrato.size(); j > static_cast<size_t>(from); --j)
        if (std::fabs(vibrato[j - 1]) > 1e-6f)
            return static_cast<int>(j) - from;
    return 0;
}

std::string what_it_did(const std::vector<float>& heard, const std::vector<float>& expected, const Played& p)
{
    size_t worst = 0;
    for (size_t j = 0; j < heard.size(); ++j)
        if (std::fabs(heard[j] - expected[j]) > std::fabs(heard[worst] - expected[worst]))
            worst = j;
    std::ostringstream text;
    text << "vibrato heard from last onset + " << first_heard(heard, p.lastOnset) << " (expected + "
         << first_heard(expected, p.lastOnset) << "), quiet from last release + "
         << quiet_from(heard, p.lastRelease) << " (expected + " << quiet_from(expected, p.lastRelease)
         << "), largest difference " << std::fabs(heard[worst] - expected[worst]) << " V at ";
    const int j = static_cast<int>(worst);
    if (j >= p.lastRelease)
        text << "last release + " << j - p.lastRelease;
    else if (j >= p.lastOnset)
        text << "last onset + " << j - p.lastOnset;
    else
        text << "first onset + " << j - first_onset;
    return text.str();
}

void check(const Setting& setting, Situation situation, int chunk)
{
    const Timeline line{setting};
    Played played;
    if (!play(line, situation, chunk, played))
        return;
    std::ostringstream name;
    name << "delay " << (setting.delayOn ? "on" : "off") << ", fade " << (setting.fadeOn ? "on" : "off")
         << (setting.off == Off::below_one ? " (off at position 0.5)" : "") << ", "
         << situation_name(situation) << ", chunks of " << chunk;
    SCOPED_TRACE(name.str());

    ModuleBench bench(make_module(setting));
    ASSERT_NE(bench.record(), nullptr);
    const float delayPosition = bench.get(vibrato_delay).real;
    const float fadePosition = bench.get(vibrato_fade).real;
    ASSERT_EQ(delayPosition >= 1.0f, setting.delayOn) << delayPosition;
    ASSERT_EQ(fadePosition >= 1.0f, setting.fadeOn) << fadePosition;

    WrittenOut stages(setting);
    std::vector<float> expected(played.gate.size());
    std::vector<int> taken(played.gate.size());
    for (size_t j = 0; j < played.gate.size(); ++j)
    {
        if (static_cast<int>(j) == played.resetAt)
            stages.reset();
        expected[j] = stages.next(played.gate[j]);
        taken[j] = stages.taken;
    }
    // The stages written out keep to the timeline worked out by hand.
    const auto at = [&taken](int j) { return taken[static_cast<size_t>(j)]; };
    ASSERT_TRUE(at(played.moves) == fading_in || at(played.moves) == holding) << at(played.moves);
    for (int j = played.lastOnset + 1; j < played.moves; ++j)
        ASSERT_TRUE(at(j) == idle || at(j) == waiting) << j;
    ASSERT_EQ(at(played.rests), idle);
    ASSERT_EQ(at(played.rests - 1), fading_out);

    const std::vector<float> out = render(bench, played, chunk);
    std::vector<float> heard(out.size());
    for (size_t j = 0; j < out.size(); ++j)
        heard[j] = out[j] - pitch_at(static_cast<int>(j));
    const std::string summary = what_it_did(heard, expected, played);
    for (int j = played.lastOnset + 1; j < played.moves; ++j)
        ASSERT_EQ(out[static_cast<size_t>(j)], pitch_at(j))
            << "waiting, last onset + " << j - played.lastOnset << "; " << summary;
    for (size_t j = 0; j < out.size(); ++j)
        ASSERT_NEAR(heard[j], expected[j], 2e-5f)
            << "sample " << j << " (last onset + " << static_cast<int>(j) - played.lastOnset << "); "
            << summary;
    for (size_t j = static_cast<size_t>(played.rests); j < out.size(); ++j)
        ASSERT_EQ(out[j], pitch_at(static_cast<int>(j)))
            << "at rest, last release + " << static_cast<int>(j) - played.lastRelease << "; " << summary;
}
} // namespace vibrato_stages

TEST(ZvVoltageVibratoStages, DelayAndFadeOnOrOffFromRestInEachStageAndAfterAReset)
{
    using vibrato_stages::Off;
    using vibrato_stages::Setting;
    using vibrato_stages::Situation;
    const Setting settings[] = {
        {true, true, Off::at_default},   {true, false, Off::at_default}, {false, true, Off::at_default},
        {false, false, Off::at_default}, {true, false, Off::below_one},  {false, true, Off::below_one},
        {false, false, Off::below_one},
    };
    const Situation situations[] = {Situation::from_rest,
                                    Situation::again_in_the_delay,
                                    Situation::again_in_the_fade_in,
                                    Situation::again_in_the_hold,
                                    Situation::again_in_the_fade_out,
                                    Situation::reset_while_held,
                                    Situation::reset_in_the_fade_out};
    for (const Setting& setting : settings)
        for (Situation situation : situations)
            for (int chunk : {1, 37, 512})
                vibrato_stages::check(setting, situation, chunk);
}

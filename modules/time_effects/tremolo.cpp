/*
 * Modulates the level of a mono or stereo input with an LFO that blends a triangle and a slewed
 * square, in three variants sharing one record and one process function. A tempo clock gives the
 * phase, triangle and step_square turn it into a modulation value, and a ramped depth gain scales
 * that before it multiplies the input. Parameter changes set the clock and the ramp's target,
 * which the block loop then follows. tremolo_rest moves the same clock, square and indicator on
 * without audio, so a change to how a block steps them has to be matched there.
 */
#include "modules/time_effects/tremolo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/float_steps.h"
#include "modular/dsp/tempo_sync_clock.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/effect_records.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{

// Speeds count cycles per minute and frequencies cycles per second, so both pairs span the same
// range: 9 / 60 is 0.15 and 1150 / 60 is about 19.17.
constexpr float lowest_speed = 9.0f;
constexpr float highest_speed = 1150.0f;
constexpr float lowest_frequency = 0.15f;
constexpr float highest_frequency = 19.17f;
constexpr int indicator_interval = 2500;
constexpr int depth_substeps = 5;

// The values double as the state version and, less one, as the index into each parameter's flags,
// so renumbering them changes both.
enum t_tremolo_variant : int
{
    variant_plain = 1,
    variant_quillon = 2,
    variant_wave_mix = 3,
};

struct t_tremolo
{
    t_module header;
    float sample_rate;
    float square_value;
    float square_target;
    // Added once per sample while square_steps_left is above zero.
    float square_step;
    int square_steps_left;
    // The half of the cycle step_square last saw: 0 below phase 0.5, 1 from there on. An edge
    // starts when the phase disagrees with it.
    int square_half;
    int last_indicator;
    int indicator_countdown;
    uint8_t level_compensation;
    t_smooth_var depth_gain;
    // Samples until depth_gain ticks again; zero lets the first sample of a ramp tick at once.
    int depth_substep;
    // Keeps the modulation running after the effect is turned off, until the depth ramp has ended.
    uint8_t switching_off;
    t_int_parameter on_off;
    t_int_parameter sync_index;
    t_exponential_parameter speed;
    t_linear_parameter depth;
    t_int_parameter mono_stereo;
    t_int_parameter wave_type;
    t_linear_parameter wave_mix;
    t_exponential_parameter frequency;
    TempoSyncClock clock;
    int variant;
    // Set while a block is loaded once it has given a speed line.
    uint8_t speed_loaded;
};

constexpr auto tremolo_of = record_state<t_tremolo>;

// At 44100 this gives 882. The process loop ticks the gain once every depth_substeps samples, so
// the length does not count samples.
int depth_ramp_length(const t_tremolo* self)
{
    return static_cast<int>(0.02f * self->sample_rate);
}

float depth_value(const t_tremolo* self)
{
    return effect_clamp(self->depth.value(), 0.0f, 1.0f);
}

// The level compensation of the wave-mix variant: deeper modulation plays quieter.
float compensation(const t_tremolo* self)
{
    // At full depth the factor is 2 to the power -0.5, about 0.71; at depth 0 it is about 1.
    return self->level_compensation ? fast_exp2(-0.5f * self->depth_gain.current) : 1.0f;
}

// Glides from wherever the value stands, so an edge that arrives during a glide causes no jump. At
// 44100 the glide takes 2337 samples, and from -1 to 1 each adds about 0.00086.
void start_square_edge(t_tremolo* self, float target)
{
    self->square_target = target;
    self->square_steps_left = static_cast<int>(0.053f * self->sample_rate);
    // A rate too low for a single step sets the target directly, which also avoids a division by
    // zero.
    if (self->square_steps_left <= 0)
    {
        self->square_steps_left = 0;
        self->square_value = target;
    }
    else
        self->square_step = (target - self->square_value) / static_cast<float>(self->square_steps_left);
}

// The glide lasts 0.053 s, but at 1150 per minute half a cycle is only about 0.026 s, so at high
// speeds the square turns back before it reaches 1 or -1.
float step_square(t_tremolo* self, float p)
{
    if (p < 0.5f && self->square_half == 1)
    {
        self->square_half = 0;
        start_square_edge(self, 1.0f);
    }
    else if (p >= 0.5f && self->square_half == 0)
    {
        self->square_half = 1;
        start_square_edge(self, -1.0f);
    }
    if (self->square_steps_left > 0)
    {
        self->square_value += self->square_step;
        --self->square_steps_left;
    }
    return self->square_value;
}

// The wave-mix variant runs a quarter cycle ahead: it starts at 0 and peaks at phase 0.25, while
// the others start at -1 and peak at 0.5.
float triangle(int variant, float p)
{
    if (variant != variant_wave_mix)
        return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
    if (p < 0.25f)
        return 4.0f * p;
    return p < 0.75f ? 2.0f - 4.0f * p : 4.0f * (p - 1.0f);
}

// Reports the LFO position 0..32 every 2502 samples, only when it moved.
void step_indicator(t_tremolo* self, t_module* record)
{
    if (self->indicator_countdown >= 0)
    {
        --self->indicator_countdown;
        return;
    }
    // Going from 2500 to -1 takes 2501 calls and the next call gets here. The count restarts even
    // when nothing is reported.
    self->indicator_countdown = indicator_interval;
    const float p = self->clock.phase;
    // Folds the phase so that it rises and falls once per cycle: phase 0.3 gives 4.8, cut to 4 and
    // sent as 16, and so does 0.7.
    const int v = static_cast<int>(16.0f * (p < 0.5f ? p : 1.0f - p));
    if (v == self->last_indicator)
        return;
    self->last_indicator = v;
    record_report_int(record, tremolo_indicator, 4 * v);
}

// A missing buffer ends the block before the clock moves or an output is written. Without a
// connected right input, both channels take the left one.
void tremolo_process(t_module* record, int frames)
{
    t_tremolo* self = tremolo_of(record);
    const int variant = self->variant;
    const float* clock_in = nullptr;
    const float* second_clock = nullptr;
    const float* left_in = nullptr;
    const float* right_in = nullptr;
    if (variant == variant_plain)
        left_in = right_in = module_get_input_buffer(record, tremolo_in_audio);
    else
    {
        clock_in = module_get_input_buffer(record, tremolo_in_clock);
        second_clock = module_get_input_buffer(record, tremolo_in_second_clock);
        left_in = right_in = module_get_input_buffer(record, tremolo_in_synced_left);
        if (variant == variant_wave_mix && module_input_is_connected(record, tremolo_in_synced_right))
            right_in = module_get_input_buffer(record, tremolo_in_synced_right);
        if (clock_in == nullptr || second_clock == nullptr)
            return;
    }
    float* left_out = module_get_output_buffer(record, tremolo_out_left);
    float* right_out = module_get_output_buffer(record, tremolo_out_right);
    if (left_in == nullptr || right_in == nullptr || left_out == nullptr || right_out == nullptr)
        return;

    const bool on = self->on_off.value() != 0.0f;
    const bool stereo = self->mono_stereo.value() != 0.0f;
    const float mix = effect_clamp(self->wave_mix.value(), 0.0f, 1.0f);
    t_smooth_var& gain = self->depth_gain;
    float h = compensation(self);
    bool ramping = gain.current != gain.target;
    for (int i = 0; i < frames; ++i)
    {
        // The gain, and with it the compensation, changes only on every fifth sample of a ramp;
        // ramping drops to false when the tick reports the end.
        if (ramping && --self->depth_substep < 1)
        {
            self->depth_substep = depth_substeps;
            ramping = gain.tick();
            // The same compensation as at the block start, so the level does not jump when a ramp ends.
            h = compensation(self);
        }
        const float p = clock_in != nullptr ? self->clock.tick(clock_in[i], second_clock[i])
                                            : self->clock.tick(0.0f, 0.0f);
        // Runs ahead of the bypass below, so clock and indicator keep moving while the effect is
        // off.
        step_indicator(self, record);
        // Both inputs are read before either output is written, so a buffer shared between an
        // input and an output still works.
        const float left = left_in[i];
        const float right = right_in[i];
        if (!on && !self->switching_off)
        {
            left_out[i] = left;
            right_out[i] = right;
            continue;
        }
        // Once the fade to zero is over, m is 0 and h about 1, so going over to the plain input on
        // the next sample makes no step.
        if (self->switching_off && !ramping)
            self->switching_off = 0;
        const float square = step_square(self, p);
        // Both waves stay within -1 and 1, so at full depth the factor 1 + m runs from 0 to 2. In
        // stereo the right channel gets 1 - m and is loudest when the left is quietest.
        const float m = (triangle(variant, p) * (1.0f - mix) + square * mix) * gain.current;
        left_out[i] = left * h * (1.0f + m);
        right_out[i] = right * h * (stereo ? 1.0f - m : 1.0f + m);
    }
}

// Jumps to the value without a ramp and takes the ramp length from the current sample rate.
void restart_depth_gain(t_tremolo* self, float value)
{
    self->depth_gain.setNow(value, depth_ramp_length(self));
    self->depth_substep = 0;
}

void apply_speed(t_tremolo* self)
{
    effect_apply_speed(self->clock, self->speed, lowest_speed, highest_speed, false);
}

void apply_sync_index(t_tremolo* self)
{
    effect_apply_division(self->clock, self->sync_index, self->speed, lowest_speed, highest_speed);
}

void tremolo_parameter_changed(t_module* record, int id, int reason)
{
    t_tremolo* self = tremolo_of(record);
    switch (id)
    {
    case tremolo_on_off:
        // Only a live message starts a fade; a loaded switch just stores its value, which the next
        // block reads.
        if (reason != parameter_messaged)
            break;
        if (self->on_off.value() != 0.0f)
        {
            // Starting from zero depth fades the modulation in from the unmodulated level.
            restart_depth_gain(self, 0.0f);
            self->depth_gain.rampTo(depth_value(self));
        }
        else
        {
            self->depth_gain.rampTo(0.0f);
            self->switching_off = 1;
        }
        break;
    case tremolo_speed:
        if (reason == parameter_loaded)
        {
            effect_clamp_loaded(self->speed, lowest_speed, highest_speed);
            self->speed_loaded = 1;
        }
        apply_speed(self);
        break;
    case tremolo_sync_index:
        apply_sync_index(self);
        break;
    case tremolo_frequency:
        // The plain variant saves a frequency line that never changes after its speed: only an older
        // block without a speed line converts it, so a saved speed and division come back as they were.
        if (reason != parameter_loaded || record->loaded_version > 1 || self->speed_loaded)
        {
            self->speed_loaded = 0;
            break;
        }
        // A saved frequency of 2 becomes a speed of 120. The division is then set to 0 and
        // applied, so that it belongs to the converted speed.
        self->speed.setValue(60.0f *
                             effect_clamp(self->frequency.value(), lowest_frequency, highest_frequency));
        apply_speed(self);
        self->sync_index.setMidiValue(0);
        apply_sync_index(self);
        break;
    case tremolo_depth:
        if (reason == parameter_loaded)
        {
            // A loaded depth takes effect at once, while the branch below ramps to a changed one.
            effect_clamp_loaded(self->depth, 0.0f, 1.0f);
            restart_depth_gain(self, depth_value(self));
        }
        else
            self->depth_gain.rampTo(depth_value(self));
        break;
    case tremolo_wave_type:
        // Type 0 becomes a pure triangle and type 1 a pure square; process reads only wave_mix.
        self->wave_mix.setValue(self->wave_type.value());
        break;
    default:
        break;
    }
}

// The flag is cleared before loading so that an earlier speed change cannot block the frequency
// conversion, and afterwards so that it does not outlive the block.
int tremolo_load(t_module* record, std::istream& in)
{
    t_tremolo* self = tremolo_of(record);
    self->speed_loaded = 0;
    const int result = module_default_load(record, in);
    self->speed_loaded = 0;
    return result;
}

void tremolo_set_sampling_rate(t_module* record, int rate)
{
    t_tremolo* self = tremolo_of(record);
    if (!effect_rate_usable(rate))
        return;
    // A depth ramp length or square glide already set keeps the old rate's numbers; the new rate
    // counts from the next restart_depth_gain or square edge.
    self->sample_rate = static_cast<float>(rate);
    self->clock.init(self->sample_rate);
}

// square_half is kept, so the square rests at 0 until the phase enters the other half of the
// cycle.
void tremolo_reset(t_module* record)
{
    t_tremolo* self = tremolo_of(record);
    self->square_value = 0.0f;
    self->square_target = 0.0f;
    self->square_steps_left = 0;
    restart_depth_gain(self, depth_value(self));
}

// List flags of each parameter, by variant 1, 2, 3.
struct t_listed
{
    uint32_t flags[3];
};

t_module* tremolo_new(const char* line, int variant)
{
    CreationLine reader(line);
    // The plain variant has just the audio input; the second adds two clock inputs, and the third
    // also a separate right input.
    const int inputs = variant == variant_plain ? 1 : variant == variant_quillon ? 3 : 4;
    t_tremolo* self = module_new_owned_record<t_tremolo>(reader, inputs, 2, "tremolo");
    if (self == nullptr)
        return nullptr;
    const float rate = reader.rate();
    t_module* record = &self->header;
    record->process = tremolo_process;
    record->set_sampling_rate = tremolo_set_sampling_rate;
    record->parameter_changed = tremolo_parameter_changed;
    record->reset = tremolo_reset;
    record->load = tremolo_load;
    module_set_state_version(record, variant);
    self->variant = variant;
    self->sample_rate = rate;
    self->clock.init(rate);
    self->indicator_countdown = indicator_interval;
    self->level_compensation = variant == variant_wave_mix ? 1 : 0;
    self->on_off.init(tremolo_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->sync_index.init(tremolo_sync_index, 0.0f, 24.0f, 0.0f, "sync_index", DisplayKind::Position);
    self->speed.init(tremolo_speed, lowest_speed, highest_speed, 120.0f, "speed",
                     DisplayKind::PerMinuteAsFrequency);
    self->depth.init(tremolo_depth, 0.0f, 1.0f, 1.0f, "depth", DisplayKind::PositionPercent);
    self->mono_stereo.init(tremolo_mono_stereo, 0.0f, 1.0f, 0.0f, "mono_stereo", DisplayKind::ChannelMode);
    self->wave_type.init(tremolo_wave_type, 0.0f, 1.0f, 0.0f, "wave_type", DisplayKind::TineShape);
    self->wave_mix.init(tremolo_wave_mix, 0.0f, 1.0f, 0.0f, "wave_mix", DisplayKind::PlainAlso);
    self->frequency.init(tremolo_frequency, lowest_frequency, highest_frequency, 1.0f, "frequency",
                         DisplayKind::Position);
    // Needs the sample rate and the depth parameter, so it has to follow their setup above.
    restart_depth_gain(self, depth_value(self));
    const std::pair<Parameter*, t_listed> listed[] = {
        {&self->on_off, {{0, 0, 0}}},         {&self->sync_index, {{0, 0, 0}}},
        {&self->speed, {{0, 0, 0}}},          {&self->depth, {{0, 0, 0}}},
        {&self->mono_stereo, {{0, 0, 0}}},    {&self->wave_type, {{0, 0, parameter_not_saved}}},
        {&self->wave_mix, {{0x15, 0x15, 0}}}, {&self->frequency, {{0x18, 0x1c, 0x1c}}},
    };
    for (const auto& entry : listed)
        module_add_parameter(record, entry.first, entry.second.flags[variant - 1]);
    return record;
}

const char* const preset_names[tremolo_preset_count] = {"TremoloMono", "TremoloStereo"};

// Entries pair with preset_names by index, so both tables must keep the same order.
const char* const preset_texts[tremolo_preset_count] = {
    " on_off 1\n speed 240.0\n depth 0.5\n mono_stereo 0\n wave_mix 0.5\n}\n",
    " on_off 1\n speed 240.0\n depth 0.5\n mono_stereo 1\n wave_mix 0.5\n}\n",
};
// The square's glide run on by `ticks` samples, as step_square adds it; a falling glide is a rising one
// mirrored, which rounds alike.
void glide_square(t_tremolo* self, int64_t ticks)
{
    // Capped at the steps left, so a long rest ends the glide where single steps would have.
    const auto k = static_cast<int>(std::min<int64_t>(ticks, self->square_steps_left));
    if (k <= 0)
        return;
    // The infinite bound keeps the helper from stopping early. Adding step by step, rather than
    // multiplying once, repeats the rounding of the block loop.
    if (self->square_step >= 0.0f)
        add_until_above(self->square_value, self->square_step, INFINITY, k);
    else
    {
        float mirrored = -self->square_value;
        add_until_above(mirrored, -self->square_step, INFINITY, k);
        self->square_value = -mirrored;
    }
    self->square_steps_left -= k;
}

// One sample of the LFO, its square and its indicator, as a block runs them without the sound.
void step_lfo(t_tremolo* self, t_module* record)
{
    TempoSyncClock& clock = self->clock;
    // Feeds the clock its own last input levels, so the tick sees no change on either input.
    step_square(self, clock.tick(clock.lastSyncInput, clock.lastRetriggerInput));
    step_indicator(self, record);
}

} // namespace

t_module* create_tremolo(const char* line)
{
    return tremolo_new(line, variant_plain);
}

t_module* create_quillon_tremolo(const char* line)
{
    return tremolo_new(line, variant_quillon);
}

t_module* create_tremolo_with_wave_mix(const char* line)
{
    return tremolo_new(line, variant_wave_mix);
}

const char* tremolo_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* tremolo_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}

// Refuses, before changing anything, while the clock is synced or the depth is still ramping.
bool tremolo_rest(t_module* record, int frames)
{
    t_tremolo* self = tremolo_of(record);
    TempoSyncClock& clock = self->clock;
    if (clock.synced || self->depth_gain.current != self->depth_gain.target)
        return false;
    // The ramp is known to be over here, and process would clear the flag on its first sample too.
    if (frames > 0)
        self->switching_off = 0;
    // Between the square's edges and the indicator's reports the samples glide; those run one by one.
    int64_t left = frames;
    while (left > 0)
    {
        const bool firstHalf = self->square_half == 0;
        const bool inItsHalf = firstHalf ? clock.phase < 0.5f : !(clock.phase < 0.5f);
        // Samples that only count down: a countdown of 2500 allows 2501 of them, and the reporting
        // sample after those is run singly.
        const int64_t unreported = self->indicator_countdown >= 0 ? self->indicator_countdown + 1 : 0;
        int64_t plain = 0;
        if (!clock.restartPending && inItsHalf && unreported > 0)
        {
            float phase = clock.phase;
            const float end = firstHalf ? std::nextafter(0.5f, 0.0f) : 1.0f;
            const int64_t steps = add_until_above(phase, clock.increment, end, std::min(left, unreported));
            // The step that passes the end is left out, since it has to start a square edge. From
            // phase 0.49 with increment 0.004 the third step reaches 0.502, so two are plain.
            plain = phase > end ? steps - 1 : steps;
        }
        // Single steps handle pending restarts, edges and reports. Each uses up one sample, so the
        // loop always moves forward.
        if (plain == 0)
        {
            step_lfo(self, record);
            --left;
            continue;
        }
        clock.skipTicks(plain);
        glide_square(self, plain);
        self->indicator_countdown -= static_cast<int>(plain);
        left -= plain;
    }
    return true;
}

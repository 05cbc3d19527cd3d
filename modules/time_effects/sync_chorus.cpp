#include "modules/time_effects/sync_chorus.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/dsp/float_steps.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/zeroed_block.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/effect_records.h"
#include "modules/time_effects/lfo_shapes.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
constexpr int line_length = 8192;
constexpr int line_mask = line_length - 1;
constexpr int name_width = 21;
constexpr float clock_threshold = 0.1f;

// The internal clock's tempo is held here before it divides: a tempo of 0 or below (coarse 1 with a
// negative fine) or an absurd one from a patch cannot stop the clock or toggle it faster than each sample.
constexpr float lowest_clock_tempo = 0.1f;
constexpr float highest_clock_tempo = 100000.0f;
// The tempo shown through alt_tempo stays positive so its exponential position is defined.
constexpr float lowest_shown_tempo = 0.1f;

enum t_chorus_mode
{
    mode_stereo = 0,
    mode_two_voices = 1,
    mode_in_step = 2,
};

struct t_sync_chorus
{
    t_module header;
    float sampling_rate;
    int clock_source;
    int tempo_coarse;
    int tempo_fine;
    float tempo;
    int steps;
    float phase;
    float increment;
    int samples_since_edge;
    int pulses_per_cycle;
    int pulse_count;
    float clock_level;
    int edge_latch;
    float half_period;
    float clock_counter;
    // Both lines live in one zeroed block of their own, not in the record: a chorus that has not run
    // keeps no pages of them, and a rebuilt graph does not clear them again.
    float* left_line;
    float* right_line;
    int write_position;
    int read_position;
    int second_read_position;
    float last_left_tap;
    float last_right_tap;
    t_exponential_parameter alt_tempo;
    t_exponential_parameter delay;
    t_linear_parameter mix;
    t_linear_parameter spread;
    t_exponential_parameter depth;
    t_exponential_parameter feedback;
    int mode;
    // Nothing written to the lines since they were made or cleared: a reset has nothing to clear.
    bool lines_clean;
};

constexpr auto chorus_of = record_state<t_sync_chorus>;

// Messages set positions without a bound; what the audio path reads stays within the documented ranges.
float delay_seconds(const t_sync_chorus* self)
{
    return effect_clamp(self->delay.value(), 0.001f, 0.15f);
}

float depth_seconds(const t_sync_chorus* self)
{
    return effect_clamp(self->depth.value(), 0.0001f, 0.05f);
}

int delay_samples(const t_sync_chorus* self, float fraction)
{
    return record_saturated_int(delay_seconds(self) * self->sampling_rate * fraction);
}

// The read position restarts at 0 with the write position the delay ahead of it.
void restart_positions(t_sync_chorus* self)
{
    self->read_position = 0;
    self->second_read_position = delay_samples(self, 0.42f) & line_mask;
    self->write_position = delay_samples(self, 1.0f) & line_mask;
}

void update_tempo(t_sync_chorus* self)
{
    self->tempo = static_cast<float>(self->tempo_coarse + 0.1 * self->tempo_fine);
    const float clock_tempo = effect_clamp(self->tempo, lowest_clock_tempo, highest_clock_tempo);
    self->half_period = std::fmax(30.0f * self->sampling_rate / (240.0f * clock_tempo), 1.0f);
    self->alt_tempo.setValue(std::fmax(self->tempo, lowest_shown_tempo));
}

void update_steps(t_sync_chorus* self)
{
    const float* factors = tempo_sync_factors();
    if (self->steps < 1)
    {
        self->clock_source = 0;
        self->pulses_per_cycle = static_cast<int>(6.0f * factors[7]);
        return;
    }
    const int last = static_cast<int>(tempo_sync_factor_count()) - 1;
    if (self->steps > last)
        self->steps = last;
    self->clock_source = 1;
    self->pulses_per_cycle = static_cast<int>(60.0f * factors[self->steps]);
}

// Four-point Lagrange weights at nodes -1, 0, 1, 2 for a fraction f.
struct t_taps
{
    int whole;
    float w[4];
};

// floor() without the library call; the offsets and phases stay far inside the int range.
inline int whole_below(float x)
{
    const int n = static_cast<int>(x);
    return static_cast<float>(n) > x ? n - 1 : n;
}

t_taps taps_for(float offset)
{
    t_taps taps;
    taps.whole = whole_below(offset);
    const float f = offset - static_cast<float>(taps.whole);
    const float a = f + 1.0f;
    const float b = f - 1.0f;
    const float c = f - 2.0f;
    constexpr float sixth = 1.0f / 6.0f;
    taps.w[0] = -f * b * c * sixth;
    taps.w[1] = a * b * c * 0.5f;
    taps.w[2] = -a * f * c * 0.5f;
    taps.w[3] = a * f * b * sixth;
    return taps;
}

float forward_tap(const float* line, int position, const t_taps& taps)
{
    const int base = position - taps.whole;
    return taps.w[0] * line[base & line_mask] + taps.w[1] * line[(base - 1) & line_mask] +
           taps.w[2] * line[(base - 2) & line_mask] + taps.w[3] * line[(base - 3) & line_mask];
}

float mirrored_tap(const float* line, int position, const t_taps& taps)
{
    const int base = position + taps.whole;
    return taps.w[0] * line[(base - 3) & line_mask] + taps.w[1] * line[(base - 2) & line_mask] +
           taps.w[2] * line[(base - 1) & line_mask] + taps.w[3] * line[base & line_mask];
}

// The pulse clock and the LFO phase it drives, held in locals through a block: the outputs are floats too, so
// fields of the record would be reloaded after every store.
struct t_chorus_clock
{
    int source;
    int samples_since_edge;
    int pulses_per_cycle;
    int pulse_count;
    int edge_latch;
    float phase;
    float increment;
    float level;
    float half_period;
    float counter;
};

t_chorus_clock clock_of(const t_sync_chorus* self)
{
    return {self->clock_source, self->samples_since_edge, self->pulses_per_cycle,
            self->pulse_count,  self->edge_latch,         self->phase,
            self->increment,    self->clock_level,        self->half_period,
            self->clock_counter};
}

void keep_clock(t_sync_chorus* self, const t_chorus_clock& c)
{
    self->samples_since_edge = c.samples_since_edge;
    self->pulse_count = c.pulse_count;
    self->edge_latch = c.edge_latch;
    self->phase = c.phase;
    self->increment = c.increment;
    self->clock_level = c.level;
    self->clock_counter = c.counter;
}

// One sample of the pulse clock: the level of the selected source, and on a rising edge a new aim for the
// phase so that it reaches 1 after the pulses left in the cycle, at the spacing just measured.
inline void step_clock(t_chorus_clock& c, float external)
{
    if (c.source == 0)
    {
        c.counter += 1.0f;
        if (c.counter > c.half_period)
        {
            c.counter -= c.half_period;
            c.level = c.level > 0.5f ? 0.0f : 1.0f;
        }
    }
    else if (c.source == 1)
        c.level = external;
    if (c.level >= clock_threshold && c.edge_latch == 0)
    {
        int previous = 0;
        if (c.pulse_count < c.pulses_per_cycle)
            previous = c.pulse_count++;
        else
        {
            c.pulse_count = 1;
            c.phase = 0.0f;
        }
        if (c.samples_since_edge == 0)
            c.increment = 0.0f;
        else
        {
            const float span =
                static_cast<float>(c.pulses_per_cycle - previous) * static_cast<float>(c.samples_since_edge);
            c.increment = (1.0f - c.phase) / span;
            if (!(c.increment >= 0.0f))
            {
                c.phase = 1.0f;
                c.increment = 0.0f;
            }
        }
        c.samples_since_edge = 1;
        c.edge_latch = 1;
        return;
    }
    // A clock that stops leaves the count where it was rather than wrapping it.
    if (c.samples_since_edge < 0x3fffffff)
        ++c.samples_since_edge;
    if (c.level < clock_threshold)
        c.edge_latch = 0;
}

// One sample of the clock and the phase it drives, as a block runs them.
inline void step_clock_and_phase(t_chorus_clock& c, float external)
{
    step_clock(c, external);
    if (c.phase < 1.0f)
        c.phase += c.increment;
}

// Samples without an edge, in one go: the counter climbs, the phase glides up to 1, the edge count ages.
void glide_clock(t_chorus_clock& c, int64_t frames)
{
    if (c.source == 0)
        add_until_above(c.counter, 1.0f, INFINITY, frames);
    if (c.samples_since_edge < 0x3fffffff)
        c.samples_since_edge = static_cast<int>(std::min<int64_t>(c.samples_since_edge + frames, 0x3fffffff));
    if (c.level < clock_threshold)
        c.edge_latch = 0;
    if (c.phase < 1.0f)
        add_until_above(c.phase, c.increment, std::nextafter(1.0f, 0.0f), frames);
}

// The clock run for `frames` samples with its own pulses, edge by edge; the samples between edges glide.
void skip_clock(t_chorus_clock& c, int64_t frames)
{
    while (frames > 0)
    {
        if (c.level >= clock_threshold && c.edge_latch == 0)
        {
            step_clock_and_phase(c, c.level);
            --frames;
            continue;
        }
        int64_t plain = frames;
        if (c.source == 0)
        {
            float counter = c.counter;
            const int64_t steps = add_until_above(counter, 1.0f, c.half_period, frames);
            if (counter > c.half_period)
                plain = steps - 1;
        }
        glide_clock(c, plain);
        frames -= plain;
        if (frames > 0)
        {
            step_clock_and_phase(c, c.level);
            --frames;
        }
    }
}

template <int Mode>
void chorus_block(t_sync_chorus* self, const float* clock, const float* in_left, const float* in_right,
                  float* out_left, float* out_right, int frames)
{
    self->lines_clean = false;

    const float rate = self->sampling_rate;
    const float delay_span = delay_seconds(self) * rate;
    float span = depth_seconds(self) * rate;
    const float limit = delay_span * (Mode == mode_two_voices ? 0.399f : 0.95f);
    if (span > limit)
        span = limit;
    const float mix = effect_clamp(self->mix.value(), 0.0f, 1.0f);
    const float spread = effect_clamp(self->spread.value(), 0.0f, 1.0f);
    const float feedback = effect_clamp(self->feedback.value(), 0.0f, 0.999f);
    float* left = self->left_line;
    float* right = self->right_line;
    int w = self->write_position;
    int r = self->read_position;
    int r2 = self->second_read_position;
    float tap_left = self->last_left_tap;
    float tap_right = self->last_right_tap;
    t_chorus_clock c = clock_of(self);

    for (int i = 0; i < frames; ++i)
    {
        step_clock(c, clock[i]);
        const float phase = c.phase;
        const float x = phase - static_cast<float>(whole_below(phase));
        const t_taps taps = taps_for(polynomial_sine(x) * span);
        const float in_l = in_left[i];
        const float in_r = in_right[i];
        if constexpr (Mode == mode_two_voices)
        {
            const float y = 0.25f - phase;
            const t_taps second = taps_for(polynomial_sine(y - static_cast<float>(whole_below(y))) * span);
            left[w] = in_l;
            right[w] = in_r;
            tap_left = forward_tap(left, r, taps) + forward_tap(left, r2, second);
            tap_right = mirrored_tap(right, r, taps) + mirrored_tap(right, r2, second);
        }
        else
        {
            left[w] = tap_left * feedback + dsp::anti_denormal + in_l;
            right[w] = tap_right * feedback + dsp::anti_denormal + in_r;
            tap_left = forward_tap(left, r, taps);
            tap_right = Mode == mode_stereo ? mirrored_tap(right, r, taps) : forward_tap(right, r, taps);
        }
        if constexpr (Mode == mode_in_step)
        {
            out_left[i] = mix * tap_left + (1.0f - mix) * in_l;
            out_right[i] = mix * tap_right + (1.0f - mix) * in_r;
        }
        else
        {
            out_left[i] = mix * (spread * tap_right + (1.0f - spread) * tap_left) + (1.0f - mix) * in_l;
            out_right[i] = mix * (spread * tap_left + (1.0f - spread) * tap_right) + (1.0f - mix) * in_r;
        }
        if (c.phase < 1.0f)
            c.phase += c.increment;
        w = (w + 1) & line_mask;
        r = (r + 1) & line_mask;
        r2 = (r2 + 1) & line_mask;
    }
    keep_clock(self, c);
    self->write_position = w;
    self->read_position = r;
    self->second_read_position = r2;
    self->last_left_tap = tap_left;
    self->last_right_tap = tap_right;
}

template <int Mode>
constexpr auto chorus_process =
    record_block_process<t_sync_chorus, chorus_block<Mode>, block_in<chorus_in_clock>,
                         block_in<chorus_in_left>, block_in<chorus_in_right>, block_out<chorus_out_left>,
                         block_out<chorus_out_right>>;

// Modes other than 0 and 2 run as the two-voice chorus and keep their number.
void select_mode(t_sync_chorus* self, int mode)
{
    self->mode = mode;
    if (mode == mode_stereo)
        self->header.process = chorus_process<mode_stereo>;
    else if (mode == mode_in_step)
        self->header.process = chorus_process<mode_in_step>;
    else
        self->header.process = chorus_process<mode_two_voices>;
}

template <class P> void set_position(P& parameter, const t_message* message, float v)
{
    if (message->kind == message_int)
        parameter.setMidiValue(message->value.integer);
    else
        parameter.setMidiValueFloat(v);
}

// Delay changes by message move the write positions against the running read position.
void place_writes(t_sync_chorus* self)
{
    self->write_position = (self->read_position + delay_samples(self, 1.0f)) & line_mask;
    self->second_read_position = (self->read_position + delay_samples(self, 0.42f)) & line_mask;
}

constexpr auto chorus_view = record_view<t_sync_chorus>;

void set_tempo_coarse(t_module* record, const t_message*, float, int whole)
{
    t_sync_chorus* self = chorus_of(record);
    self->tempo_coarse = whole == INT_MAX ? INT_MAX : whole + 1;
    update_tempo(self);
}

double tempo_coarse_position(const t_module* record)
{
    const int coarse = chorus_view(record)->tempo_coarse;
    return coarse == INT_MIN ? INT_MIN : coarse - 1;
}

void set_alt_tempo(t_module* record, const t_message* message, float v, int)
{
    t_sync_chorus* self = chorus_of(record);
    set_position(self->alt_tempo, message, v);
    const float tempo = self->alt_tempo.value();
    self->tempo_coarse = record_saturated_int(tempo);
    self->tempo_fine = record_saturated_int((tempo - std::trunc(tempo)) * 10.0f);
    update_tempo(self);
}

void set_mode(t_module* record, const t_message*, float, int whole)
{
    select_mode(chorus_of(record), whole);
}

template <auto Setting> void set_setting(t_module* record, const t_message* message, float v, int)
{
    set_position(chorus_of(record)->*Setting, message, v);
}

void set_delay(t_module* record, const t_message* message, float v, int)
{
    set_setting<&t_sync_chorus::delay>(record, message, v, 0);
    place_writes(chorus_of(record));
}

template <auto Setting> double setting_position(const t_module* record)
{
    return record_saturated_int((chorus_view(record)->*Setting).getMidiValueFloat());
}

template <auto Setting> void save_setting(const t_module* record, std::ostream& out, const char* indent)
{
    const auto& setting = chorus_view(record)->*Setting;
    record_write_float(out, indent, setting.getName(), name_width, setting.value());
}

// Loaded values are held to the settings' ranges: a patch cannot make the feedback loop grow or the delay
// run past its line.
template <auto Setting> void load_setting(t_module* record, const std::string& text)
{
    auto& setting = chorus_of(record)->*Setting;
    setting.setValue(effect_clamp(record_text_float(text), setting.lowerBound, setting.upperBound));
}

void load_delay(t_module* record, const std::string& text)
{
    load_setting<&t_sync_chorus::delay>(record, text);
    restart_positions(chorus_of(record));
}

void load_mode(t_module* record, const std::string& text)
{
    select_mode(chorus_of(record), record_text_int(text));
}

void finish_load(t_sync_chorus* self)
{
    update_tempo(self);
    update_steps(self);
}

template <auto Setting> constexpr t_parameter_row setting_row(int id, const char* key)
{
    return parameter_row<Setting>(id, key)
        .setting_with(set_setting<Setting>)
        .answering_with(setting_position<Setting>)
        .saving_with(save_setting<Setting>)
        .loading_with(load_setting<Setting>);
}

constexpr t_parameter_row chorus_rows[] = {
    int_row<&t_sync_chorus::clock_source>(chorus_clock_source, "clock_source_param"),
    int_row<&t_sync_chorus::tempo_coarse>(chorus_tempo_coarse, "tempo_coarse_param")
        .setting_with(set_tempo_coarse)
        .answering_with(tempo_coarse_position),
    int_row<&t_sync_chorus::tempo_fine>(chorus_tempo_fine, "tempo_fine_param")
        .on_change(record_hook<update_tempo>),
    int_row<&t_sync_chorus::steps>(chorus_steps, "steps_param").on_change(record_hook<update_steps>),
    setting_row<&t_sync_chorus::delay>(chorus_delay, "delay")
        .setting_with(set_delay)
        .loading_with(load_delay),
    setting_row<&t_sync_chorus::mix>(chorus_mix, "mix"),
    setting_row<&t_sync_chorus::spread>(chorus_spread, "spread"),
    setting_row<&t_sync_chorus::depth>(chorus_depth, "depth"),
    setting_row<&t_sync_chorus::feedback>(chorus_feedback, "feedback"),
    int_row<&t_sync_chorus::mode>(chorus_mode, "mode").setting_with(set_mode).loading_with(load_mode),
    hook_row(chorus_alt_tempo)
        .setting_with(set_alt_tempo)
        .answering_with(setting_position<&t_sync_chorus::alt_tempo>),
};

const int reported_after_load[] = {
    chorus_clock_source, chorus_alt_tempo, chorus_tempo_coarse, chorus_tempo_fine, chorus_steps, chorus_delay,
    chorus_mix,          chorus_spread,    chorus_depth,        chorus_feedback,   chorus_mode};

constexpr t_parameter_table chorus_table = parameter_table(chorus_rows)
                                               .answering(rounding_whole, refusal_answer_head, false)
                                               .key_field(name_width)
                                               .reading_names_in_place()
                                               .after_loading(record_hook<finish_load>)
                                               .reporting(reported_after_load);

void chorus_set_sampling_rate(t_module* record, int rate)
{
    t_sync_chorus* self = chorus_of(record);
    if (!effect_rate_usable(rate))
        return;
    self->sampling_rate = static_cast<float>(rate);
    update_tempo(self);
}

// The clock and the LFO start over as at creation, so that a reset leaves nothing of what played before in
// the sweep: a restored state sounds as it does in a fresh instance. This departs from the sweep running on
// through a reset, as the phaser's, the wahs' and the tremolos' still do, and it comes with every reset, not
// only a restore's: the host's resume, a new rate, a loaded patch, and the multi-effect's choice of a chorus
// type, whose reset of the effect chosen starts its sweep over there too.
void chorus_reset(t_module* record)
{
    t_sync_chorus* self = chorus_of(record);
    self->phase = 0.0f;
    self->increment = 0.0f;
    self->samples_since_edge = 0;
    self->pulse_count = 0;
    self->clock_level = 0.0f;
    self->edge_latch = 0;
    self->clock_counter = 0.0f;
    restart_positions(self);
    self->last_left_tap = 0.0f;
    self->last_right_tap = 0.0f;
    if (!self->lines_clean)
    {
        std::memset(self->left_line, 0, sizeof(float) * line_length);
        std::memset(self->right_line, 0, sizeof(float) * line_length);
    }
    self->lines_clean = true;
}

const char* const preset_names[sync_chorus_preset_count] = {"ChorusMono", "ChorusStereo", "FlangerMono",
                                                            "FlangerStereo", "Vibrato"};

#define CHORUS_PRESET(coarse, fine, delay, mix, spread, depth, feedback, mode)                               \
    "clock_source_param   0\n"                                                                               \
    "tempo_coarse_param   " #coarse "\n"                                                                     \
    "tempo_fine_param     " #fine "\n"                                                                       \
    "steps_param          0\n"                                                                               \
    "delay                " #delay "\n"                                                                      \
    "mix                  " #mix "\n"                                                                        \
    "spread               " #spread "\n"                                                                     \
    "depth                " #depth "\n"                                                                      \
    "feedback             " #feedback "\n"                                                                   \
    "mode                 " #mode "\n"                                                                       \
    "}\n"

const char* const preset_texts[sync_chorus_preset_count] = {
    CHORUS_PRESET(35, 0, 0.00313981, 0.5, 0.5, 0.000554384, 0.0160206, 1),
    CHORUS_PRESET(35, 0, 0.00313981, 0.5, 0.826772, 0.000554384, 0.0160206, 1),
    CHORUS_PRESET(5, 4, 0.009477, 0.5, 0.5, 0.0140096, 0.646592, 2),
    CHORUS_PRESET(5, 4, 0.009477, 0.5, 0.893701, 0.0140096, 0.646592, 0),
    CHORUS_PRESET(160, 0, 0.0054549, 1, 1, 0.000241285, 0.0160206, 2),
};
#undef CHORUS_PRESET
} // namespace

const char* sync_chorus_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* sync_chorus_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}

t_module* create_zv_sync_chorus(const char* line)
{
    CreationLine reader(line);
    t_sync_chorus* self = module_new_record_with_block<t_sync_chorus, &t_sync_chorus::left_line>(
        reader, 3, 2, "zv_sync_chorus", 2 * line_length);
    if (self == nullptr)
        return nullptr;
    self->right_line = self->left_line + line_length;
    t_module* record = &self->header;
    parameter_table_install<chorus_table>(record);
    record->set_sampling_rate = chorus_set_sampling_rate;
    record->reset = chorus_reset;
    self->sampling_rate = reader.rate();
    self->clock_source = 0;
    self->tempo_coarse = 120;
    self->tempo_fine = 0;
    self->steps = 7;
    self->alt_tempo.init(chorus_alt_tempo, 2.0f, 240.0f, 60.0f, "alt_tempo",
                         DisplayKind::PerMinuteAsFrequency);
    update_tempo(self);
    update_steps(self);
    self->delay.init(chorus_delay, 0.001f, 0.15f, 0.04f, "delay", DisplayKind::Position);
    self->mix.init(chorus_mix, 0.0f, 1.0f, 0.0f, "mix", DisplayKind::PositionPercent);
    self->spread.init(chorus_spread, 0.5f, 1.0f, 0.5f, "spread", DisplayKind::Position);
    self->depth.init(chorus_depth, 0.0001f, 0.05f, 0.0005f, "depth", DisplayKind::Position);
    self->feedback.init(chorus_feedback, 0.01f, 0.999f, 0.01f, "feedback", DisplayKind::Position);
    select_mode(self, mode_stereo);
    self->lines_clean = true;
    chorus_reset(record);
    module_add_parameter(record, &self->alt_tempo, 0);
    module_add_parameter(record, &self->mix, 0);
    return record;
}

bool sync_chorus_rest(t_module* record, int frames)
{
    t_sync_chorus* self = chorus_of(record);
    if (self->clock_source == 1)
        return false;
    t_chorus_clock c = clock_of(self);
    skip_clock(c, frames);
    keep_clock(self, c);
    self->write_position = (self->write_position + frames) & line_mask;
    self->read_position = (self->read_position + frames) & line_mask;
    self->second_read_position = (self->second_read_position + frames) & line_mask;
    return true;
}

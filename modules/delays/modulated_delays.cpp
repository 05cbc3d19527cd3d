/*
 * Runs two effects on shared line code, one with a pair of cross-coupled delay lines and one with
 * a single line. For each frame a block function computes a modulated position, run_line stores
 * the input and returns a tap, the output mixes tap and input, and the tap is added as feedback to
 * the slot just written. Messages and loaded text change delays and gains in the record, while the
 * read heads follow inside run_line. Creation goes through new_modulated and then start_line,
 * which has to run before the first block because it places the heads.
 */
#include "modules/delays/modulated_delays.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/delays/delay_records.h"

namespace
{
// A power of two, so that masking wraps an index in both directions: -1 becomes 8191.
constexpr int line_size = 8192;
constexpr int line_mask = line_size - 1;
// Nominal and wanted delays stay where the read head can reach them and an int can hold them.
constexpr float lowest_delay = -1.0f;
constexpr float highest_delay = static_cast<float>(line_size - 3);
// The largest feedback a message can set; the loop gain of the lines together stays at most this.
constexpr float highest_loop_gain = 127.0f / 128.0f;

// One modulated line and its read head.
struct t_modulated_line
{
    float samples[line_size];
    // The delay time that loaded text sets; nominal is worked out from it with the record's rate.
    float seconds;
    float nominal; // the delay in samples, seconds × rate − 0.5
    int whole;     // the read head's integer delay
    int step;      // the interpolation step in use
    // Index of the next sample to enter the window; it moves by 0, 1 or 2 a frame, which is how
    // the delay grows, holds or shrinks.
    int read;
    float weights[3];
    float window[3]; // newest first
    float feedback;
};

// Both lines are written at one shared index and have their own read heads, so their delays can
// move apart while the write index stays common.
struct t_stereo_chorus
{
    t_module header;
    float sample_rate;
    t_modulated_line left;
    t_modulated_line right;
    int write;
    float cross_feedback;
    float modulation;
    float depth;
    int inverted;
};

struct t_flanger
{
    t_module header;
    float sample_rate;
    t_modulated_line line;
    int write;
    float modulation;
    float depth;
};

// fmax answers its other argument when one is not a number, so a NaN becomes -1 here. std::max
// does not promise that, and a NaN must not reach the later conversion to int.
float bounded_delay(float samples)
{
    return std::fmin(std::fmax(samples, lowest_delay), highest_delay);
}

// Step and weights change together: run_line reloads only when the step differs, so a step stored
// without its weights would leave the old ones in use.
void load_weights(t_modulated_line& line, int step)
{
    line.step = step;
    const t_lagrange_row& row = lagrange_table()[step];
    line.weights[0] = row.w0;
    line.weights[1] = row.w1;
    line.weights[2] = row.w2;
}

// Cuts the fraction of the position into 64ths: 10.25 over a whole delay of 10 gives step 16. The
// clamp keeps the index inside the table whatever the position.
int step_of(float position, int whole)
{
    const int step = static_cast<int>(64.0f * (position - static_cast<float>(whole)));
    return std::min(std::max(step, 0), lagrange_steps - 1);
}

// The seconds are not cut to the line's length, only nominal is: one second at 48000 Hz stays one
// second here while nominal stops at 8189.
void set_seconds(t_modulated_line& line, float seconds, float rate)
{
    line.seconds = delay_finite(seconds);
    line.nominal = bounded_delay(line.seconds * rate - 0.5f);
}

// The creation state: the head already stands at the nominal delay, `write` that far ahead of it.
void start_line(t_modulated_line& line, float seconds, float feedback, float rate, int& write)
{
    set_seconds(line, seconds, rate);
    line.whole = static_cast<int>(std::floor(line.nominal));
    load_weights(line, step_of(line.nominal, line.whole));
    line.read = 0;
    line.window[0] = line.window[1] = line.window[2] = 0.0f;
    line.feedback = delay_finite(feedback);
    // For 5 ms at 48000 Hz nominal is 239.5 and whole 239; with read at 0, writing starts at index
    // 239. From here on whole has to state the distance between the two indexes, and run_line
    // keeps it so.
    write = line.whole & line_mask;
}

// Writes `in`, moves the head toward the delay `position` and answers the interpolated tap.
inline float run_line(t_modulated_line& line, int write, float in, float position)
{
    // Replaces whatever the slot held, so the caller may add its feedback only after this call.
    line.samples[write] = in;
    // The modulation can push the position anywhere, so the bound is applied on each frame and not
    // just when the delay is set.
    const float p = std::fmin(std::fmax(position, lowest_delay), highest_delay);
    const int target = static_cast<int>(std::floor(p));
    float* window = line.window;
    const float* w = line.weights;
    float tap;
    // The write index gains one sample a frame, so taking exactly one into the window holds the
    // delay.
    if (target == line.whole)
    {
        const int step = step_of(p, target);
        if (step != line.step)
            load_weights(line, step);
        const float newest = line.samples[line.read];
        line.read = (line.read + 1) & line_mask;
        tap = w[0] * newest + w[1] * window[0] + w[2] * window[1];
        window[2] = window[1];
        window[1] = window[0];
        window[0] = newest;
    }
    else if (target < line.whole)
    {
        // To shorten the delay two samples enter the window, which brings the head one closer to
        // the write index. Going from 100 to 97 takes three frames, and the old weights serve
        // until the frame that arrives.
        if (--line.whole == target)
        {
            const int step = step_of(p, target);
            if (step != line.step)
                load_weights(line, step);
        }
        // The older of the two samples comes first in the ring, so b is the newest and a goes
        // behind it in the window.
        const float a = line.samples[line.read];
        const float b = line.samples[(line.read + 1) & line_mask];
        line.read = (line.read + 2) & line_mask;
        tap = w[0] * b + w[1] * a + w[2] * window[0];
        window[2] = window[0];
        window[1] = a;
        window[0] = b;
    }
    else
    {
        // To lengthen the delay no sample is taken: the window stays as it is and the write index
        // moves one further ahead. A distant target is thus approached by one sample a frame,
        // never by a jump.
        if (++line.whole == target)
        {
            const int step = step_of(p, target);
            if (step != line.step)
                load_weights(line, step);
        }
        tap = w[0] * window[0] + w[1] * window[1] + w[2] * window[2];
    }
    return tap;
}

// The chorus's feedback gains scaled together so that neither line's row of the loop sums to a gain of one
// or more, whatever the cross feedback adds to the line's own.
void loop_gains(const t_stereo_chorus* self, float& left, float& right, float& cross)
{
    // With a left feedback of 0.9, a right one of 0.2 and a cross feedback of 0.5 the widest row
    // is 1.4, so the scale is about 0.709: left becomes 0.638 and cross 0.354, together 0.992. One
    // scale for the three gains keeps their proportions.
    const float widest = std::max(std::fabs(self->left.feedback) + std::fabs(self->cross_feedback),
                                  std::fabs(self->right.feedback) + std::fabs(self->cross_feedback));
    const float scale = widest > highest_loop_gain ? highest_loop_gain / widest : 1.0f;
    left = self->left.feedback * scale;
    right = self->right.feedback * scale;
    cross = self->cross_feedback * scale;
}

// The depth is the wet share of the mix, stored as a message or a patch gives it; beyond 0..1 the dry
// signal would be subtracted and the wet one raised without bound (1e30 in, 1e30 out).
float mix_share(float depth)
{
    // The comparison with itself fails only for NaN, which then gives the dry signal.
    return depth == depth ? std::min(std::max(depth, 0.0f), 1.0f) : 0.0f;
}

// ---- stereo_chorus ----

constexpr auto chorus_of = record_state<t_stereo_chorus>;

void chorus_block(t_stereo_chorus* self, const float* in_l, const float* in_r, const float* mod, float* out_l,
                  float* out_r, int frames)
{
    float fl = 0.0f;
    float fr = 0.0f;
    float fc = 0.0f;
    // Worked out once a block into locals. The record keeps the gains as they were set, so a later
    // change of one of them is scaled afresh from the unscaled values.
    loop_gains(self, fl, fr, fc);
    const float depth = mix_share(self->depth);
    const float right_sign = self->inverted != 0 ? -1.0f : 1.0f;
    int write = self->write;
    for (int i = 0; i < frames; ++i)
    {
        // The swing is a share of the delay, not a number of samples: nominal 500, modulation 0.1
        // and an input of 0.5 give position 525 on the left, and 475 on the right when inverted.
        const float swing = self->modulation * mod[i];
        const float tap_l = run_line(self->left, write, in_l[i], self->left.nominal * (1.0f + swing));
        const float tap_r =
            run_line(self->right, write, in_r[i], self->right.nominal * (1.0f + right_sign * swing));
        out_l[i] = tap_l * depth + in_l[i] * (1.0f - depth);
        out_r[i] = tap_r * depth + in_r[i] * (1.0f - depth);
        // Both taps are taken before either slot is changed, so the cross feedback uses the pair
        // of the same frame. The small constant keeps a fading loop out of denormal numbers, which
        // many processors handle slowly.
        self->left.samples[write] += fl * tap_l + fc * tap_r + dsp::anti_denormal;
        self->right.samples[write] += fc * tap_l + fr * tap_r + dsp::anti_denormal;
        write = (write + 1) & line_mask;
    }
    self->write = write;
}

// The ports are listed in the order of chorus_block's parameters. Left and right have the same
// type, so the compiler would not notice an exchange.
constexpr auto chorus_process =
    record_block_process<t_stereo_chorus, chorus_block, block_in<stereo_chorus_in_left>,
                         block_in<stereo_chorus_in_right>, block_in<stereo_chorus_in_modulation>,
                         block_out<stereo_chorus_out_left>, block_out<stereo_chorus_out_right>>;

// A cubic law up to 4096 samples, half the line: position 64 gives about 524 samples, 11 ms at
// 48000 Hz.
float delay_from_position(float m)
{
    const float x = m / 127.0f;
    return x * x * x * 4096.0f;
}

// The cube root undoes delay_from_position, with a half added for rounding: 524.19 samples come
// back as about 64.5.
int position_from_delay(float nominal)
{
    return record_saturated_int(std::pow(static_cast<double>(nominal) / 4096.0, 0.33333334) * 127.0 + 0.5);
}

// Goes from samples to seconds, the opposite way to set_seconds, and adds back the half sample
// that one takes off. Position 0 therefore stands for half a sample, not for no delay.
void set_from_position(t_modulated_line& line, float m, float rate)
{
    line.nominal = bounded_delay(delay_from_position(m));
    line.seconds = (line.nominal + 0.5f) / rate;
}

// A delay line of a record type R (R::*Line) and the steps its rows share.
template <auto Line> auto& owner_of(t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Line)>::record;
    return *record_state<R>(record);
}
// owner_of takes a record it may change; the cast only serves to reuse it for reading, and the
// line is handed back as const.
template <auto Line> const t_modulated_line& line_of(const t_module* record)
{
    return owner_of<Line>(const_cast<t_module*>(record)).*Line;
}
// C++ has no single member pointer to a field of a nested member, so the row gets the address
// through two steps, first the line and then its field.
template <auto Line, auto Field> void* line_field(t_module* record)
{
    return &(owner_of<Line>(record).*Line.*Field);
}

// Changes only nominal and seconds; the head then walks to the new delay in run_line. The
// milliseconds have an id of their own, so they are reported here as a value that changed along
// with the position.
template <auto Line, int Shown> void set_line_delay(t_module* record, const t_message*, float m, int)
{
    auto& self = owner_of<Line>(record);
    set_from_position(self.*Line, m, self.sample_rate);
    record_report(record, Shown);
}
template <auto Line> double line_delay_position(const t_module* record)
{
    return position_from_delay(line_of<Line>(record).nominal);
}
// Text holds seconds, not a position, so the delay in samples is worked out for the rate the
// record has now.
template <auto Line> void load_line_delay(t_module* record, const std::string& text)
{
    auto& self = owner_of<Line>(record);
    set_seconds(self.*Line, record_text_float(text), self.sample_rate);
}
template <auto Line> double line_milliseconds(const t_module* record)
{
    return 1000.0f * line_of<Line>(record).seconds;
}

// Dividing by 128 keeps position 127 at 0.9921875, below one and equal to highest_loop_gain.
float feedback_from_position(float m)
{
    return m / 128.0f;
}

// The inverse with a half added for rounding: a gain of 0.5 gives 64.5.
double feedback_position(double value)
{
    return 128.0f * static_cast<float>(value) + 0.5f;
}

// A cube, so low positions give very small swings: 64 gives 0.125 and 127 about 0.977.
float modulation_from_position(float m)
{
    return (m / 128.0f) * (m / 128.0f) * (m / 128.0f);
}

double modulation_position(double value)
{
    return std::pow(static_cast<double>(static_cast<float>(value)), 0.33333334) * 128.0 + 0.5;
}

// Divided by 127 and not by 128 as the gains are, so that position 127 reaches a depth of exactly
// 1, the tap alone.
float depth_from_position(float m)
{
    return m / 127.0f;
}

double depth_position(double value)
{
    return 127.0f * static_cast<float>(value) + 0.5f;
}

// The lengths the read head stands at are saved for the record's reader but follow from the seconds.
void load_nothing(t_module*, const std::string&) {}

template <auto Line, auto Field> constexpr t_parameter_row shown_line_row(t_row_field kind, const char* key)
{
    return field_row(kind, 0, key, line_field<Line, Field>).loading_with(load_nothing);
}

// The field is in seconds while messages and answers use positions, so setting, answering and
// loading each need their own function. A plain row would take a position for a time.
template <auto Line, int Id, int Shown> constexpr t_parameter_row line_delay_row(const char* key)
{
    return field_row(row_float, Id, key, line_field<Line, &t_modulated_line::seconds>)
        .setting_with(set_line_delay<Line, Shown>)
        .answering_with(line_delay_position<Line>)
        .loading_with(load_line_delay<Line>);
}

template <auto Line, int Id> constexpr t_parameter_row line_feedback_row(const char* key)
{
    return field_row(row_float, Id, key, line_field<Line, &t_modulated_line::feedback>)
        .converted(feedback_from_position, feedback_position);
}

// Any value but 0 is stored as 1, here and when loading.
void set_inverted(t_module* record, const t_message*, float m, int)
{
    chorus_of(record)->inverted = m != 0.0f ? 1 : 0;
}

void load_inverted(t_module* record, const std::string& text)
{
    chorus_of(record)->inverted = record_text_int(text) != 0 ? 1 : 0;
}

constexpr auto left = &t_stereo_chorus::left;
constexpr auto right = &t_stereo_chorus::right;

constexpr t_parameter_row chorus_rows[] = {
    line_delay_row<left, stereo_chorus_delay_l, stereo_chorus_ms_l>("delay_l"),
    line_delay_row<right, stereo_chorus_delay_r, stereo_chorus_ms_r>("delay_r"),
    shown_line_row<left, &t_modulated_line::nominal>(row_float, "sample_fdelay_l"),
    shown_line_row<right, &t_modulated_line::nominal>(row_float, "sample_fdelay_r"),
    shown_line_row<left, &t_modulated_line::whole>(row_int, "sample_idelay_l"),
    shown_line_row<right, &t_modulated_line::whole>(row_int, "sample_idelay_r"),
    line_feedback_row<left, stereo_chorus_feedback_l>("feedback_l"),
    line_feedback_row<right, stereo_chorus_feedback_r>("feedback_r"),
    float_row<&t_stereo_chorus::cross_feedback>(stereo_chorus_feedback_c, "feedback_c")
        .converted(feedback_from_position, feedback_position),
    float_row<&t_stereo_chorus::modulation>(stereo_chorus_modulation, "modulation")
        .converted(modulation_from_position, modulation_position),
    float_row<&t_stereo_chorus::depth>(stereo_chorus_depth, "depth")
        .converted(depth_from_position, depth_position),
    int_row<&t_stereo_chorus::inverted>(stereo_chorus_inv, "inv")
        .setting_with(set_inverted)
        .loading_with(load_inverted),
    hook_row(stereo_chorus_ms_l).answering_with(line_milliseconds<left>),
    hook_row(stereo_chorus_ms_r).answering_with(line_milliseconds<right>),
};

const int chorus_reported[] = {stereo_chorus_delay_l,    stereo_chorus_delay_r,    stereo_chorus_feedback_l,
                               stereo_chorus_feedback_c, stereo_chorus_feedback_r, stereo_chorus_modulation,
                               stereo_chorus_depth,      stereo_chorus_ms_l,       stereo_chorus_ms_r,
                               stereo_chorus_inv};

constexpr t_parameter_table chorus_table = parameter_table(chorus_rows)
                                               .reading_messages(reading_finite_positions)
                                               .answering(rounding_whole, refusal_untouched, false)
                                               .key_field(18, true)
                                               .reporting(chorus_reported);

// ---- flanger ----

void flanger_block(t_flanger* self, const float* in, const float* mod, float* out, int frames)
{
    // With one line the loop has a single gain, so bounding it is enough and no sum as in
    // loop_gains is needed.
    const float feedback = std::fmin(std::fmax(self->line.feedback, -highest_loop_gain), highest_loop_gain);
    const float depth = mix_share(self->depth);
    int write = self->write;
    for (int i = 0; i < frames; ++i)
    {
        const float tap =
            run_line(self->line, write, in[i], self->line.nominal * (1.0f + self->modulation * mod[i]));
        out[i] = tap * depth + in[i] * (1.0f - depth);
        self->line.samples[write] += tap * feedback + dsp::anti_denormal;
        write = (write + 1) & line_mask;
    }
    self->write = write;
}

constexpr auto flanger_process =
    record_block_process<t_flanger, flanger_block, block_in<flanger_in_signal>,
                         block_in<flanger_in_modulation>, block_out<flanger_out_signal>>;

constexpr auto flanger_line = &t_flanger::line;

constexpr t_parameter_row flanger_rows[] = {
    line_delay_row<flanger_line, flanger_delay, flanger_ms>("delay"),
    shown_line_row<flanger_line, &t_modulated_line::nominal>(row_float, "sample_fdelay"),
    shown_line_row<flanger_line, &t_modulated_line::whole>(row_int, "sample_idelay"),
    line_feedback_row<flanger_line, flanger_feedback>("feedback"),
    float_row<&t_flanger::modulation>(flanger_modulation, "modulation")
        .converted(modulation_from_position, modulation_position),
    float_row<&t_flanger::depth>(flanger_depth, "depth").converted(depth_from_position, depth_position),
    hook_row(flanger_ms).answering_with(line_milliseconds<flanger_line>),
};

const int flanger_reported[] = {flanger_delay, flanger_feedback, flanger_modulation, flanger_depth,
                                flanger_ms};

constexpr t_parameter_table flanger_table = parameter_table(flanger_rows)
                                                .reading_messages(reading_finite_positions)
                                                .answering(rounding_whole, refusal_untouched, false)
                                                .key_field(16, true)
                                                .reporting(flanger_reported);

struct t_creation
{
    float rate;
    float seconds;
    float feedback;
    float modulation;
    float depth;
};

// The order of these reads is the order of the numbers on the creation line; exchanging two
// statements would exchange their meaning.
void read_creation(CreationLine& reader, t_creation& fields)
{
    fields.rate = reader.rate();
    fields.seconds = reader.number();
    fields.feedback = reader.number();
    fields.modulation = reader.number();
    fields.depth = reader.number();
}

// Reads the creation line into `fields` and makes the record with its slots, rate, modulation and depth;
// null for an unreadable line or when memory runs out.
template <class R, const t_parameter_table& Table>
R* new_modulated(const char* line, int inputs, int outputs, const char* type_name,
                 void (*process)(t_module*, int), t_creation& fields)
{
    lagrange_table();
    CreationLine reader(line);
    // Read ahead of the record, because the same reader is then passed on to module_new_record.
    read_creation(reader, fields);
    R* self = module_new_record<R>(reader, inputs, outputs, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = process;
    parameter_table_install<Table>(record);
    record->set_sampling_rate = record_keep_positive_rate<R, &R::sample_rate>;
    self->sample_rate = fields.rate;
    self->modulation = fields.modulation;
    self->depth = fields.depth;
    // The read heads are not placed yet; each creator does that next through start_line, using the
    // fields filled here.
    return self;
}
} // namespace

t_module* create_stereo_chorus(const char* line)
{
    t_creation fields{};
    t_stereo_chorus* self =
        new_modulated<t_stereo_chorus, chorus_table>(line, 3, 2, "stereo_chorus", chorus_process, fields);
    if (self == nullptr)
        return nullptr;
    // Both calls set the one shared write index. That fits only because they get the same time and
    // rate; with different times the second call would move the index away from the left head's
    // stated distance.
    start_line(self->left, fields.seconds, fields.feedback, fields.rate, self->write);
    start_line(self->right, fields.seconds, fields.feedback, fields.rate, self->write);
    self->cross_feedback = 0.0f;
    self->inverted = 0;
    return &self->header;
}

t_module* create_flanger(const char* line)
{
    t_creation fields{};
    t_flanger* self = new_modulated<t_flanger, flanger_table>(line, 2, 1, "flanger", flanger_process, fields);
    if (self == nullptr)
        return nullptr;
    // Sets the write index along with the line, so that the first block finds the head at the
    // nominal delay and has nothing to walk.
    start_line(self->line, fields.seconds, fields.feedback, fields.rate, self->write);
    return &self->header;
}

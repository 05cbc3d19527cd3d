/*
 * Transposes audio by sweeping two read taps through a ring of recent samples and crossfading
 * them. `create_shifter` makes the record and installs the block function and the parameter table.
 * Changes to coarse, fine or range pass through `retune`, which refreshes `total`; `shifter_block`
 * then adds the modulation to it for each sample. These contributions are kept in octaves, so they
 * simply add. The tap delay and write position carry over from block to block.
 */
#include "modules/delays/shifter.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/delays/delay_records.h"

namespace
{
// A power of two, so that `& line_mask` wraps an index in either direction: 8191 + 1 gives 0, and
// 0 - 5 gives 8187.
constexpr int line_size = 8192;
constexpr int line_mask = line_size - 1;
// Middle C, in octaves above 1 Hz.
constexpr float middle_c_octaves = 8.03133f;
// The window stays long enough to divide by and short enough that the farther tap, at most two windows
// back, never passes the write position.
constexpr float shortest_window = 1.0f;
// 4094 samples: the farther tap is then at most 8188 back and its interpolation reaches 8190,
// still inside the 8192 stored.
constexpr float longest_window = static_cast<float>(line_size / 2 - 2);

struct t_shifter
{
    t_module header;
    float sample_rate;
    float line[line_size];
    float coarse;
    float fine;
    int range;
    float total;
    float modulation1;
    float modulation2;
    float tap_delay;
    int write;
};

constexpr auto self_of = record_state<t_shifter>;
constexpr auto view_of = record_view<t_shifter>;

void update_total(t_shifter* self)
{
    self->total = static_cast<float>(self->range) + self->fine + self->coarse;
}

// Reads the line `delay` samples back, between stored samples: the fraction picks a row of weights
// in steps of 1/64. A delay of 10.5 uses row 32 with the samples 10, 11 and 12 back. The delay
// must not be negative, because the cast cuts toward zero.
inline float tap(const float* line, const t_lagrange_row* rows, int write, float delay)
{
    const int whole = static_cast<int>(delay);
    const int k = (write - whole) & line_mask;
    const int step =
        std::min(static_cast<int>((delay - static_cast<float>(whole)) * 64.0f), lagrange_steps - 1);
    const t_lagrange_row& w = rows[step];
    return line[k] * w.w0 + line[(k - 1) & line_mask] * w.w1 + line[(k - 2) & line_mask] * w.w2;
}

void shifter_block(t_shifter* self, const float* in, const float* pitch, const float* mod1, const float* mod2,
                   float* out, int frames)
{
    float* line = self->line;
    float f = self->tap_delay;
    int w = self->write;
    // Held in locals: the output is a float too, so fields of the record would be reloaded after each store.
    const float sample_rate = self->sample_rate;
    const float modulation1 = self->modulation1;
    const float modulation2 = self->modulation2;
    const float total = self->total;
    const t_lagrange_row* rows = lagrange_table();
    // The window follows the pitch input; a held pitch costs no power of two and no division.
    float held_pitch = std::nanf("");
    float window = shortest_window;
    float inverse_window = 1.0f;
    for (int i = 0; i < frames; ++i)
    {
        // Advancing before storing makes `w` the newest sample, so a tap delay of 0 reads the
        // current input.
        w = (w + 1) & line_mask;
        line[w] = in[i];
        const float ratio = fast_exp2(modulation1 * mod1[i] + modulation2 * mod2[i] + total);
        if (!(pitch[i] == held_pitch))
        {
            held_pitch = pitch[i];
            window =
                std::fmin(std::fmax(sample_rate / fast_exp2(held_pitch + middle_c_octaves), shortest_window),
                          longest_window);
            inverse_window = 1.0f / window;
        }
        // The delay shrinks when reading must be faster than writing: a ratio of 2 takes off 1
        // sample per sample, a ratio of 0.5 adds half a sample.
        f += 1.0f - ratio;
        if (f < 0.0f)
            f += window;
        else if (f > window)
            f -= window;
        // A ratio far from one, or a window that shrank, can leave more than one window to go back.
        if (!(f >= 0.0f && f <= window))
        {
            // With a window that fell to 100, a delay of 350 becomes 250 above and 50 here. The
            // range checks are negated so that a NaN also enters, and the last one turns it into
            // 0.
            f = std::fmod(f, window);
            if (f < 0.0f)
                f += window;
            if (!(f >= 0.0f && f <= window))
                f = 0.0f;
        }
        const float a = tap(line, rows, w, f);
        const float b = tap(line, rows, w, f + window);
        // At both ends of the sweep the audible tap is one window back: `b` alone at delay 0, `a`
        // alone at a full window. That is why the wrap makes no jump.
        const float share = f * inverse_window;
        out[i] = b * (1.0f - share) + a * share;
    }
    self->tap_delay = f;
    self->write = w;
}

constexpr auto shifter_process =
    record_block_process<t_shifter, shifter_block, block_in<shifter_in_signal>, block_in<shifter_in_pitch>,
                         block_in<shifter_in_modulation1>, block_in<shifter_in_modulation2>,
                         block_out<shifter_out_signal>>;

// Position 64 gives 0 octaves, position 0 about -2.39 and position 127 about 3.26.
float coarse_from_position(float m)
{
    return (0.00011326262f * m + 0.030055411f) * m - 2.3874702f;
}

double position_from_coarse(double coarse)
{
    return (std::sqrt((coarse + 2.3874701367187505) * 0.0004530504811555147 + 0.0009033277165144682) -
            0.030055411159992218) *
               4414.519094867658 +
           0.5;
}

float fine_from_position(float m)
{
    // The curve is in semitones, divided by 12 for octaves: position 0 gives about -3 semitones.
    // The halves are separate because `pow` of a negative base with exponent 1.3 is NaN.
    return m >= 64.0f ? std::pow((m - 64.0f) * 0.036375f, 1.3f) / 12.0f
                      : -std::pow((64.0f - m) * 0.036375f, 1.3f) / 12.0f;
}

double position_from_fine(double fine)
{
    return fine >= 0.0 ? std::pow(12.0 * fine, 0.7692000269889832) * 27.49140812384657 + 64.4000015258789
                       : 64.4000015258789 - std::pow(-12.0 * fine, 0.7692000269889832) * 27.49140812384657;
}

void set_range(t_module* record, const t_message*, float m, int)
{
    self_of(record)->range = record_saturated_int(m - 2.0f);
}

double range_position(const t_module* record)
{
    return static_cast<double>(view_of(record)->range) + 2.5;
}

float modulation_from_position(float m)
{
    return m / 64.0f;
}

double position_from_modulation(double modulation)
{
    return modulation * 64.0 + 0.5;
}

// The frequency to which the panel settings alone, without the modulations, move middle C: a total
// of 0 gives about 261.6 Hz, a total of 1 twice that.
double shifted_frequency(const t_module* record)
{
    return std::pow(2.0, static_cast<double>(view_of(record)->total) + 8.03133);
}

// The sum comes first, because the reported frequency is computed from `total`.
void retune(t_shifter* self)
{
    update_total(self);
    record_report(&self->header, shifter_frequency);
}

constexpr t_parameter_row shifter_rows[] = {
    float_row<&t_shifter::coarse>(shifter_coarse, "coarse")
        .converted(coarse_from_position, position_from_coarse)
        .on_change(record_hook<retune>),
    float_row<&t_shifter::fine>(shifter_fine, "fine")
        .converted(fine_from_position, position_from_fine)
        .on_change(record_hook<retune>),
    int_row<&t_shifter::range>(shifter_range, "range")
        .setting_with(set_range)
        .answering_with(range_position)
        .on_change(record_hook<retune>),
    float_row<&t_shifter::modulation1>(shifter_modulation1, "modulation1")
        .converted(modulation_from_position, position_from_modulation),
    float_row<&t_shifter::modulation2>(shifter_modulation2, "modulation2")
        .converted(modulation_from_position, position_from_modulation),
    hook_row(shifter_frequency).answering_with(shifted_frequency),
};

const int shifter_reported[] = {shifter_coarse,      shifter_fine,        shifter_range,
                                shifter_modulation1, shifter_modulation2, shifter_frequency};

// `total` has no row of its own, so it is recomputed after loading.
constexpr t_parameter_table shifter_table = parameter_table(shifter_rows)
                                                .reading_messages(reading_finite_positions)
                                                .answering(rounding_whole, refusal_untouched, false)
                                                .key_field(14, true)
                                                .after_loading(record_hook<update_total>)
                                                .reporting(shifter_reported);
} // namespace

t_module* create_shifter(const char* line)
{
    // The result is dropped; the call makes creation, not the first audio block, this module's
    // first use of the table.
    lagrange_table();
    CreationLine reader(line);
    t_shifter* self = module_new_record<t_shifter>(reader, 4, 1, "shifter");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = shifter_process;
    parameter_table_install<shifter_table>(record);
    record->set_sampling_rate = record_keep_positive_rate<t_shifter, &t_shifter::sample_rate>;
    self->sample_rate = reader.rate();
    return record;
}

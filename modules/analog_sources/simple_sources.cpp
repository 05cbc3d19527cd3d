/*
 * Makes four small modules: a table-lookup sine oscillator, a product of two inputs, a noise
 * source and a constant. The oscillator does its pitch arithmetic in octaves above 1 Hz: knob
 * changes are folded into one base, the block handler adds the pitch input and raises 2 to the
 * sum, and the result steps a phase through a sine table shared by all instances. The product and
 * the noise share one parameterless record, and the constant writes its buffer only where the
 * value is not yet there.
 */
#include "modules/analog_sources/simple_sources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"

namespace
{
// The highest base pitch messages give: 2^14 = 16384 Hz.
constexpr float highest_base = 14.0f;
// The countdown in vcs_process lets 200 samples pass between two computations, so the step is
// renewed at samples 0, 201, 402 and so on of a block.
constexpr int step_interval = 200;

// Coarse, fine and base are in octaves, the multiplier is a plain factor, and the phase counts
// table entries, not cycles. The base is derived from the first three and has to be recomputed
// when one of them changes.
struct t_vcs
{
    t_module header;
    float sampling_rate;
    float coarse;
    float fine;
    float multiplier;
    float base;
    float pitch_gain;
    float fm_depth;
    float phase;
};

constexpr auto vcs_of = record_state<t_vcs>;

// The angle step is 2 pi / 4096, so the table holds exactly one cycle only while vcs_table_size is
// 4096.
std::array<float, vcs_table_size> make_sine_table()
{
    std::array<float, vcs_table_size> table{};
    for (int i = 0; i < vcs_table_size; ++i)
        table[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 0.0015339808f);
    return table;
}

void recompute_base(t_vcs* vcs)
{
    // Adding the logarithm multiplies the frequency: coarse 8, fine 0 and multiplier 2 give 9,
    // that is 512 Hz. The multiplier has to be above 0.
    vcs->base = std::min(vcs->coarse + vcs->fine + std::log2(vcs->multiplier), highest_base);
}

// Wraps the phase into the table whatever the step; no number restarts the cycle.
float wrap_phase(float phase)
{
    // The cases go from common to rare, so an ordinary step costs a comparison or one addition;
    // only steps beyond a whole table reach the floor. A phase of 2.5 sizes comes out as 0.5 of a
    // size.
    constexpr float size = static_cast<float>(vcs_table_size);
    if (phase >= 0.0f && phase < size)
        return phase;
    if (phase >= size && phase < 2.0f * size)
        return phase - size;
    if (phase < 0.0f && phase >= -size)
        return phase + size;
    if (!std::isfinite(phase))
        return 0.0f;
    const float wrapped = phase - size * std::floor(phase / size);
    // Rounding in the division can push the result just outside the table, and it then restarts at
    // 0.
    return wrapped >= 0.0f && wrapped < size ? wrapped : 0.0f;
}

void vcs_process(t_module* record, int frames)
{
    t_vcs* vcs = vcs_of(record);
    const float* pitch = module_get_input_buffer(record, vcs_in_pitch);
    const float* fm = module_get_input_buffer(record, vcs_in_fm);
    float* out = module_get_output_buffer(record, simple_source_out_signal);
    if (pitch == nullptr || fm == nullptr || out == nullptr)
        return;
    const float* table = vcs_sine_table();
    // Table entries to move per sample for each hertz, worked out anew in each block, so a changed
    // rate needs no other update.
    const float table_per_hz = static_cast<float>(vcs_table_size) / vcs->sampling_rate;
    // The second input bends the frequency linearly, in hertz: a depth of 1000000 gives 1000 Hz
    // per unit of input.
    const float fm_step = vcs->fm_depth * 0.001f * table_per_hz;
    float step = 0.0f;
    // Starting at 0 makes the first sample of each block compute the step, so the step need not be
    // kept in the record.
    int countdown = 0;
    float phase = vcs->phase;
    for (int i = 0; i < frames; ++i)
    {
        if (countdown-- <= 0)
        {
            // Pitch counts in octaves: an input of 1 at gain 1 over a base of 8 gives about 512
            // Hz. Between computations the pitch input is not looked at, unlike the fm input,
            // which is read for each sample.
            step = fast_exp2(pitch[i] * vcs->pitch_gain + vcs->base) * table_per_hz;
            countdown = step_interval;
        }
        // A negative fm input can run the phase backwards, which is why the wrap works in both
        // directions.
        phase = wrap_phase(phase + fm[i] * fm_step + step);
        // The wrap keeps the phase below the size, but rounding may land it on the size itself.
        out[i] = table[std::min(static_cast<int>(phase), vcs_table_size - 1)];
    }
    vcs->phase = phase;
}

float coarse_from_position(float v)
{
    // Position 0 gives 0 and 127 about 12 octaves, that is 4096 Hz; the curve flattens towards the
    // top.
    return (0.156984993f - 0.0004921093398f * v) * v;
}

float fine_from_position(float v)
{
    // The halves are treated apart because pow of a negative number with a broken exponent is no
    // number. Position 64 gives 0, and position 0 about -0.25 octave, three semitones down.
    if (v >= 64.0f)
        return std::pow((v - 64.0f) * 0.036375f, 1.3f) / 12.0f;
    return -std::pow((64.0f - v) * 0.036375f, 1.3f) / 12.0f;
}

float multiplier_from_position(float v)
{
    // Five positions share each factor: 0 to 4 give 0.5, 5 to 9 give 1, and 127 gives 25.
    const float n = std::floor(v * 0.2f);
    return n == 0.0f ? 0.5f : n;
}

double fine_position(double f)
{
    // Undoes fine_from_position: 0.7692 is about 1 / 1.3 and the factor is 1 / 0.036375. The sign
    // is split for the same reason as there.
    if (f >= 0.0)
        return 64.4 + 27.491408934707906 * std::pow(12.0 * f, 0.7692);
    return 64.4 - 27.491408934707906 * std::pow(-12.0 * f, 0.7692);
}

double coarse_position(double coarse)
{
    // The smaller root of the quadratic in coarse_from_position, plus half a position. The root is
    // real up to a coarse of about 12.52, beyond the 12 that position 127 gives.
    return (0.156984993 - std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * coarse)) *
               1016.0343638330597 +
           0.5;
}

double multiplier_position(double multiplier)
{
    // Answers the middle of the five positions that share a factor: 2 for 0.5, 7 for 1.
    return multiplier == 0.5 ? 2.0 : 5.0 * multiplier + 2.0;
}

float pitch_gain_from_position(float v)
{
    // Position 64 gives a gain of 1, one octave per unit of pitch input.
    return v * 0.015625f;
}

double pitch_gain_position(double gain)
{
    return 64.0 * gain;
}

float fm_depth_from_position(float v)
{
    // Squared for finer control at the low end: position 64 gives about 254000, a quarter of the
    // 1000000 at 127.
    const float depth = v * 0.007874016f;
    return depth * depth * 1000000.0f;
}

double fm_depth_position(double depth)
{
    return 127.0 * std::sqrt(0.000001 * depth);
}

constexpr auto vcs_view = record_view<t_vcs>;

double shown_frequency(const t_module* record)
{
    // The multiplier is left out of this frequency; shown_range answers it separately.
    return std::exp2(static_cast<double>(vcs_view(record)->fine) +
                     static_cast<double>(vcs_view(record)->coarse));
}

double shown_range(const t_module* record)
{
    return vcs_view(record)->multiplier;
}

void change_tuning(t_module* record)
{
    // The base is brought up to date before the report goes out, for the coarse and the fine knob
    // alike.
    recompute_base(vcs_of(record));
    record_report(record, vcs_frequency_display);
}

void change_range(t_module* record)
{
    recompute_base(vcs_of(record));
    record_report(record, vcs_range_display);
}

// A load is not held to the messages' ceiling.
void finish_load(t_vcs* vcs)
{
    vcs->base = vcs->fine + vcs->coarse + std::log2(vcs->multiplier);
}

constexpr t_parameter_row vcs_rows[] = {
    float_row<&t_vcs::coarse>(vcs_coarse, "coarse_tune")
        .converted(coarse_from_position, coarse_position)
        .on_change(change_tuning),
    float_row<&t_vcs::fine>(vcs_fine, "fine_tune")
        .converted(fine_from_position, fine_position)
        .on_change(change_tuning),
    float_row<&t_vcs::multiplier>(vcs_range, "range")
        .converted(multiplier_from_position, multiplier_position)
        .on_change(change_range),
    float_row<&t_vcs::pitch_gain>(vcs_pitch_modulation, "pitch_mod1")
        .converted(pitch_gain_from_position, pitch_gain_position),
    float_row<&t_vcs::fm_depth>(vcs_fm_depth, "pitch_mod2")
        .converted(fm_depth_from_position, fm_depth_position),
    hook_row(vcs_frequency_display).answering_with(shown_frequency),
    hook_row(vcs_range_display).answering_with(shown_range),
};

const int vcs_reports[] = {vcs_coarse,           vcs_fine,     vcs_range,
                           vcs_pitch_modulation, vcs_fm_depth, vcs_frequency_display,
                           vcs_range_display};

constexpr t_parameter_table vcs_table = parameter_table(vcs_rows)
                                            .answering(rounding_whole, refusal_untouched, false)
                                            .key_field(14, true)
                                            .after_loading(record_hook<finish_load>)
                                            .reporting(vcs_reports);

struct t_plain_source
{
    t_module header;
    float sampling_rate;
};

// The product of the inputs. The block form adds the offset that keeps products of fading signals out of
// the denormal range; the per-sample form does not.
template <bool Guarded> void vca_process(t_module* record, int frames)
{
    const float* a = module_get_input_buffer(record, vca_in_first);
    const float* b = module_get_input_buffer(record, vca_in_second);
    float* out = module_get_output_buffer(record, simple_source_out_signal);
    if (a == nullptr || b == nullptr || out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
        out[i] = Guarded ? b[i] * a[i] + dsp::anti_denormal : b[i] * a[i];
}

float noise_sample()
{
    // A drawn 0 gives 0.9 and 32767 about -0.9.
    return 0.9f - static_cast<float>(shared_random_next()) * 5.4933316e-5f;
}

void noise_process(t_module* record, int frames)
{
    float* out = module_get_output_buffer(record, simple_source_out_signal);
    if (out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
        out[i] = noise_sample();
}

struct t_constant
{
    t_module header;
    float first_number;
    float value;
    // Output samples that already hold the value.
    int written;
};

constexpr auto constant_of = record_state<t_constant>;

// Rewrites only what another writer or a longer block left without the value.
void constant_process(t_module* record, int frames)
{
    t_constant* constant = constant_of(record);
    float* out = module_get_output_buffer(record, simple_source_out_signal);
    if (out == nullptr || frames <= 0)
        return;
    // With 64 samples written, a block of 64 writes nothing and one of 128 fills just samples 64
    // to 127. A first sample that differs makes the whole block be written again.
    const float value = constant->value;
    int from = 0;
    if (out[0] != value)
        from = 0;
    else if (constant->written >= frames)
        from = frames;
    else
        from = std::max(constant->written, 0);
    std::fill(out + from, out + frames, value);
    // Set to this block's length even when the earlier one was longer, so the count speaks only
    // for the samples just checked or filled.
    constant->written = frames;
}

void constant_tick(t_module* record)
{
    float* out = module_get_output_buffer(record, simple_source_out_signal);
    if (out != nullptr)
        out[0] = constant_of(record)->value;
}

// The vca and the noise have no parameters: messages are ignored, nothing is saved and a saved block is
// skipped. Neither uses the rate it stores, so any finite first number makes one.
t_module* new_plain_source(const char* line, int inputs, const char* type_name)
{
    // Leaves the process handler to the caller, which has to set it on the record returned.
    CreationLine creation = CreationLine::withUnusedRate(line);
    t_plain_source* source = module_new_record_at_rate<t_plain_source>(creation, inputs, 1, type_name);
    if (source == nullptr)
        return nullptr;
    t_module* record = &source->header;
    record->set_parameter = module_ignore_message;
    record->save = module_save_nothing;
    record->load = skip_parameter_block;
    return record;
}
} // namespace

const float* vcs_sine_table()
{
    // Filled by the first caller while any other waits, so no instance ever reads a half-filled table.
    static const std::array<float, vcs_table_size> table = make_sine_table();
    return table.data();
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] static const float* const vcs_sine_table_at_load = vcs_sine_table();

t_module* create_vcs(const char* line)
{
    // Covers a create that runs before the static above is initialised: the table is then built
    // here and not in the first block.
    vcs_sine_table();
    t_vcs* vcs = module_new_record_at_rate<t_vcs>(line, 2, 1, "vcs");
    if (vcs == nullptr)
        return nullptr;
    // Has to come before the base is computed, as the logarithm of a multiplier of 0 would be
    // minus infinity.
    vcs->multiplier = 1.0f;
    // Coarse 0, fine 0 and multiplier 1 start at 1 Hz.
    recompute_base(vcs);
    t_module* record = &vcs->header;
    record->process = vcs_process;
    parameter_table_install<vcs_table>(record);
    // Storing the rate is enough, because vcs_process derives its factors from it at the start of
    // each block.
    record->set_sampling_rate = record_keep_positive_rate<t_vcs, &t_vcs::sampling_rate>;
    return record;
}

t_module* create_vca(const char* line)
{
    t_module* record = new_plain_source(line, 2, "vca");
    if (record == nullptr)
        return nullptr;
    record->process = vca_process<true>;
    // The per-sample form uses the variant without the offset, so the two forms differ by that
    // tiny amount.
    record->tick = record_tick_by_process<vca_process<false>>;
    return record;
}

t_module* create_noise(const char* line)
{
    t_module* record = new_plain_source(line, 0, "noise");
    if (record == nullptr)
        return nullptr;
    record_install_process<noise_process>(record);
    record->get_parameter = module_answer_nothing;
    record->set_sampling_rate = record_keep_positive_rate<t_plain_source, &t_plain_source::sampling_rate>;
    return record;
}

t_module* create_constant(const char* line)
{
    CreationLine creation = CreationLine::withUnusedRate(line);
    // Read in the order of the line, the value after the first number, before the record is made.
    const float first_number = creation.rate();
    const float value = creation.number();
    t_constant* constant = module_new_record<t_constant>(creation, 0, 1, "constant");
    if (constant == nullptr)
        return nullptr;
    constant->first_number = first_number;
    constant->value = value;
    constant->header.process = constant_process;
    constant->header.tick = constant_tick;
    return &constant->header;
}

/*
 * Delays a signal in a ring and feeds the scaled output back into it, which makes a tuned comb
 * filter. Tuning messages end in retune, which turns coarse, fine and range into an unmodulated
 * delay. For each sample comb_process moves that delay by the two modulation inputs, splits it
 * into whole samples and 64ths, and blends three neighbouring ring samples with tabulated weights.
 * The read position, the last delay, the weights and the last ring samples carry over between
 * blocks, so a steady delay costs one ring read per sample.
 */
#include "modules/analog_sources/comb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"

namespace
{
// Wrapping by mask works only while the ring's length is a power of two: 8192 - 1 = 8191.
constexpr unsigned ring_mask = comb_ring_size - 1;
constexpr int fraction_steps = 64;
// The interpolation reads two samples behind the integer delay, so that is the longest one the ring holds.
constexpr float longest_delay = static_cast<float>(comb_ring_size - 3) + 0.984375f;
// Far below hearing; the decaying loop is set to silence there instead of crawling through denormals.
constexpr float silent = 1e-30f;

// One entry per 64th of a sample. The three weights at an index add up to 1, so a constant signal
// passes unscaled; index 0 gives 0.375, 0.75 and -0.125.
struct t_weights
{
    std::array<float, fraction_steps> w0;
    std::array<float, fraction_steps> w1;
    std::array<float, fraction_steps> w2;
};

// Three-point Lagrange weights for the nodes 0, 1, 2 at a = i/64 + 0.5.
t_weights make_weights()
{
    t_weights weights{};
    for (int i = 0; i < fraction_steps; ++i)
    {
        // The added half keeps a between 0.5 and 1.484375, on either side of the middle node.
        const float a = static_cast<float>(i) * 0.015625f + 0.5f;
        weights.w0[static_cast<size_t>(i)] = (a - 2.0f) * (a - 1.0f) * 0.5f;
        weights.w1[static_cast<size_t>(i)] = (2.0f - a) * a;
        weights.w2[static_cast<size_t>(i)] = a * 0.5f * (a - 1.0f);
    }
    return weights;
}

const t_weights& comb_weights()
{
    // Filled by the first caller while any other waits, so no instance ever reads a half-filled table.
    static const t_weights weights = make_weights();
    return weights;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] const t_weights& comb_weights_at_load = comb_weights();

struct t_comb
{
    t_module header;
    float sampling_rate;
    float ring[comb_ring_size];
    float coarse;
    float fine;
    int range;
    // In octaves above 1 Hz, so 8 stands for 256 Hz.
    float pitch;
    float base_delay;
    // The delay of the last sample processed, whole samples here and 64ths in fraction_index;
    // comb_process compares the next delay with both to see what it must reload.
    int integer_delay;
    int fraction_index;
    unsigned write_position;
    unsigned read_position;
    float feedback;
    float depth1;
    float depth2;
    float w0;
    float w1;
    float w2;
    // The ring samples at nodes 0, 1 and 2, moved on by one node after each output sample.
    float t0;
    float t1;
    float t2;
};

constexpr auto comb_of = record_state<t_comb>;

void load_weights(t_comb* comb, int index)
{
    const t_weights& weights = comb_weights();
    comb->w0 = weights.w0[static_cast<size_t>(index)];
    comb->w1 = weights.w1[static_cast<size_t>(index)];
    comb->w2 = weights.w2[static_cast<size_t>(index)];
}

// Extreme tuning or modulation would ask for a negative delay or one past the ring; no number means none.
float held_delay(float delay)
{
    if (!(delay > 0.0f))
        return 0.0f;
    return std::min(delay, longest_delay);
}

// Cuts the delay down to a 64th of a sample. At 44100 Hz and pitch 8 it is 44100 / 256 - 0.5 =
// 171.765625, which gives 171 whole samples and 0.765625 * 64 = 49.
void split_delay(float delay, int& whole, int& fraction)
{
    const float held = held_delay(delay);
    whole = static_cast<int>(held);
    fraction = std::min(static_cast<int>((held - static_cast<float>(whole)) * 64.0f), fraction_steps - 1);
}

void retune(t_comb* comb)
{
    comb->pitch = static_cast<float>(comb->range) + comb->fine + comb->coarse;
    // One period in samples, less the half sample that the weight table adds back: index 49 reads
    // at 1.265625, and 171 + 1.265625 is the full period of 172.265625.
    comb->base_delay = comb->sampling_rate / std::pow(2.0f, comb->pitch) - 0.5f;
}

float held_feedback(float c)
{
    // A value that is no number fails the comparison and becomes 0, as negatives do; exactly 1 is
    // let through.
    return c > 0.0f ? std::min(c, 1.0f) : 0.0f;
}

void comb_process(t_module* record, int frames)
{
    t_comb* comb = comb_of(record);
    const float* in1 = module_get_input_buffer(record, comb_in_signal);
    const float* in2 = module_get_input_buffer(record, comb_in_modulation1);
    const float* in3 = module_get_input_buffer(record, comb_in_modulation2);
    float* out = module_get_output_buffer(record, comb_out_signal);
    if (in1 == nullptr || in2 == nullptr || in3 == nullptr || out == nullptr)
        return;
    float* ring = comb->ring;
    const unsigned v = comb->write_position;
    int previous_whole = comb->integer_delay;
    int previous_fraction = comb->fraction_index;
    unsigned read = comb->read_position;
    float t0 = comb->t0;
    float t1 = comb->t1;
    float t2 = comb->t2;
    for (int n = 0; n < frames; ++n)
    {
        const unsigned now = v + static_cast<unsigned>(n);
        // The bare input goes in first, so that a whole delay of 0 reads this sample and not the
        // one left from the last turn of the ring. The slot is written again with the feedback
        // once y is known.
        ring[now & ring_mask] = in1[n];
        // The modulation sum counts in octaves: +1 halves the delay and so doubles the pitch.
        const float delay = comb->base_delay * fast_exp2(-(in2[n] * comb->depth1 + in3[n] * comb->depth2));
        int whole = 0;
        int fraction = 0;
        split_delay(delay, whole, fraction);
        if (whole == previous_whole)
        {
            // read has advanced together with now, so one new ring sample is enough; t1 and t2
            // were shifted at the end of the last pass.
            if (fraction != previous_fraction)
                load_weights(comb, fraction);
            t0 = ring[read & ring_mask];
        }
        else
        {
            load_weights(comb, fraction);
            // A changed whole delay breaks the shifted run, so all three nodes are read afresh.
            // The subtraction may wrap below zero and the mask still finds the slot: now 5 and
            // whole 171 lead to 5 - 171 + 8192 = 8026.
            read = now - static_cast<unsigned>(whole);
            t0 = ring[read & ring_mask];
            t1 = ring[(read - 1u) & ring_mask];
            t2 = ring[(read - 2u) & ring_mask];
        }
        previous_whole = whole;
        previous_fraction = fraction;
        float y = comb->w0 * t0 + comb->w1 * t1 + comb->w2 * t2;
        if (std::fabs(y) < silent)
            y = 0.0f;
        out[n] = y;
        ring[now & ring_mask] = in1[n] + comb->feedback * y;
        ++read;
        t2 = t1;
        t1 = t0;
    }
    comb->write_position = (v + static_cast<unsigned>(frames)) & ring_mask;
    comb->read_position = read & ring_mask;
    comb->integer_delay = previous_whole;
    comb->fraction_index = previous_fraction;
    comb->t0 = t0;
    comb->t1 = t1;
    comb->t2 = t2;
}

float fine_from_position(float v)
{
    // The centre is 64. Splitting there keeps the base of pow from going negative, which with this
    // exponent would give no number. Position 0 gives about -0.25 octave, three semitones down.
    if (v >= 64.0f)
        return std::pow((v - 64.0f) * 0.036375f, 1.3f) * 0.08333333333333333f;
    return -std::pow((64.0f - v) * 0.036375f, 1.3f) * 0.08333333333333333f;
}

float coarse_from_position(float v)
{
    // With fine and range at 0, position 0 gives about 50 Hz and position 127 about 2500 Hz (pitch
    // 11.2877).
    return (0.00011326262f * v + 0.030055411f) * v + 5.64386f;
}

double position_from_coarse(double coarse)
{
    // Solves the quadratic of coarse_from_position for v and adds half a position, so 5.64386
    // gives about 0.5.
    return (std::sqrt((coarse - 5.64386) * 0.00045305048 + 0.0009033277) - 0.030055411) * 4414.519094867658 +
           0.5;
}

double position_from_fine(double fine)
{
    // The exponent is about 1 / 1.3 and the factor 1 / 0.036375, undoing fine_from_position; a
    // fine of 0 gives 64.4.
    return fine >= 0.0 ? std::pow(12.0 * fine, 0.7692) * 27.49140812384657 + 64.4
                       : 64.4 - std::pow(-12.0 * fine, 0.7692) * 27.49140812384657;
}

// Range positions start two octaves down.
void set_range(t_module* record, const t_message*, float v, int)
{
    comb_of(record)->range = record_saturated_int(v - 2.0f);
}

// Beyond the scale the loop would grow without end.
float feedback_from_position(float v)
{
    // The eighth root lifts middle positions close to 1: 64 gives about 0.92. The max keeps
    // negative positions out of pow.
    return held_feedback(std::pow(std::max(v * 0.007874016f, 0.0f), 0.125f));
}

double position_from_feedback(double feedback)
{
    return std::pow(feedback, 8.0) * 127.0 + 0.5;
}

void load_feedback(t_module* record, const std::string& text)
{
    // The text holds the feedback itself and not a position, so it is held to 0..1 without
    // conversion.
    comb_of(record)->feedback = held_feedback(record_text_float(text));
}

float depth_from_position(float v)
{
    // Position 64 gives a depth of 1, one octave per unit of input.
    return v * 0.015625f;
}

double position_from_depth(double depth)
{
    return 64.0 * depth + 0.5;
}

double shown_frequency(const t_module* record)
{
    return fast_exp2(record_view<t_comb>(record)->pitch);
}

void load_sampling_rate(t_module* record, const std::string& text)
{
    const float rate = record_text_float(text);
    // Zero, a negative or no number leaves the present rate, from which retune works out the
    // delay.
    if (rate > 0.0f)
        comb_of(record)->sampling_rate = rate;
}

void change_tuning(t_module* record)
{
    // The pitch must be renewed before the report, because shown_frequency reads it.
    retune(comb_of(record));
    record_report(record, comb_frequency_display);
}

constexpr t_parameter_row comb_rows[] = {
    float_row<&t_comb::coarse>(comb_coarse, "coarse")
        .converted(coarse_from_position, position_from_coarse)
        .on_change(change_tuning),
    float_row<&t_comb::fine>(comb_fine, "fine")
        .converted(fine_from_position, position_from_fine)
        .on_change(change_tuning),
    int_row<&t_comb::range>(comb_range, "range").biased(-2).setting_with(set_range).on_change(change_tuning),
    float_row<&t_comb::feedback>(comb_feedback, "feedback")
        .converted(feedback_from_position, position_from_feedback)
        .loading_with(load_feedback),
    float_row<&t_comb::depth1>(comb_modulation1, "modulation1")
        .converted(depth_from_position, position_from_depth),
    float_row<&t_comb::depth2>(comb_modulation2, "modulation2")
        .converted(depth_from_position, position_from_depth),
    hook_row(comb_frequency_display).answering_with(shown_frequency),
    hook_row(0, "srate").loaded_only().loading_with(load_sampling_rate),
};

const int reported_after_load[] = {comb_coarse,           comb_fine,        comb_range,
                                   comb_feedback,         comb_modulation1, comb_modulation2,
                                   comb_frequency_display};

// Coarse, fine, range and rate all feed base_delay, so retune is hooked in after loading as well
// as on tuning messages.
constexpr t_parameter_table comb_table = parameter_table(comb_rows)
                                             .answering(rounding_whole, refusal_untouched, false)
                                             .key_field(14, true)
                                             .after_loading(record_hook<retune>)
                                             .reporting(reported_after_load);

} // namespace

t_module* create_comb(const char* line)
{
    comb_weights();
    t_comb* comb = module_new_record_at_rate<t_comb>(line, 3, 1, "comb");
    if (comb == nullptr)
        return nullptr;
    comb->coarse = 8.0f;
    retune(comb);
    int whole = 0;
    split_delay(comb->base_delay, whole, comb->fraction_index);
    // comb_process loads weights only when the delay changes, so the first set has to be in place
    // here.
    load_weights(comb, comb->fraction_index);
    // Puts the writer the whole delay ahead of slot 0: with 171 whole samples, writing starts at
    // slot 171.
    comb->write_position = static_cast<unsigned>(whole) & ring_mask;
    t_module* record = &comb->header;
    record->process = comb_process;
    parameter_table_install<comb_table>(record);
    // The delay keeps the old rate's value until the next tuning message or load.
    record->set_sampling_rate = record_keep_positive_rate<t_comb, &t_comb::sampling_rate>;
    return record;
}

#include "modules/analog_filters/first_order.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modules/analog_filters/filter_ids.h"

namespace
{
struct t_first_order
{
    t_module header;
    float sampling_rate;
    float cutoff;
    float a;
    float b;
    float x1;
    float y1;
    bool low_pass;
};

constexpr auto filter_of = record_state<t_first_order>;

// A negative cutoff would make the loop grow; it holds at 0, where nothing passes.
float omega_of(const t_first_order* f)
{
    const float omega = dsp::two_pi_f * f->cutoff / f->sampling_rate;
    return omega > 0.0f ? omega : 0.0f;
}

void lowpass_coefficients(t_first_order* f)
{
    const float omega = omega_of(f);
    if (omega > 1.0f)
    {
        f->a = 1.0f;
        f->b = 0.0f;
        return;
    }
    f->a = omega;
    f->b = omega - 1.0f;
}

// An infinite cutoff (a position far above the scale overflows the exponential) would leave k - 1 infinite
// against a vanishing 1 / (k + 1); held far above anything the scale reaches, the pole stays at -a * b.
constexpr float largest_k = 1e18f;

void highpass_coefficients(t_first_order* f)
{
    const float k = std::fmin(omega_of(f) * 0.5f, largest_k);
    f->a = 1.0f / (k + 1.0f);
    f->b = k - 1.0f;
}

void recompute(t_first_order* f)
{
    if (f->low_pass)
        lowpass_coefficients(f);
    else
        highpass_coefficients(f);
}

// The low-pass: y = a x - b y1; the high-pass: y = a (x - x1 - b y1). The low-pass keeps no x1.
template <bool LowPass> void first_order_process(t_module* record, int frames)
{
    t_first_order* f = filter_of(record);
    const float* in = module_get_input_buffer(record, filter_in_signal);
    float* out = module_get_output_buffer(record, filter_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    const float a = f->a;
    const float b = f->b;
    float x1 = f->x1;
    float y1 = f->y1;
    for (int n = 0; n < frames; ++n)
    {
        const float x = in[n];
        y1 = LowPass ? a * x - b * y1 : a * (x - x1 - b * y1);
        x1 = x;
        out[n] = y1;
    }
    if (!LowPass)
        f->x1 = x1;
    f->y1 = y1;
}

float cutoff_from_position(float v)
{
    return static_cast<float>(std::exp((v * 0.07692307692307693 + 4.0) * 0.6931471824645996));
}

double position_from_cutoff(double cutoff)
{
    return (std::log(cutoff) * 1.442695036924675 - 4.0) * 13.0;
}

constexpr t_parameter_row first_order_rows[] = {
    float_row<&t_first_order::cutoff>(filter_cutoff, "cutoff")
        .converted(cutoff_from_position, position_from_cutoff)
        .on_change(record_hook<recompute>),
};

// Both read finite positions and recompute after a load. The low-pass answers every id, with 0 for those it
// does not have.
constexpr t_parameter_table first_order_table = parameter_table(first_order_rows)
                                                    .reading_messages(reading_finite_positions)
                                                    .after_loading(record_hook<recompute>);
constexpr t_parameter_table lowpass_table =
    first_order_table.answering(rounding_position, refusal_answer_zero, true).key_field(14, true);
constexpr t_parameter_table highpass_table =
    first_order_table.answering(rounding_position, refusal_untouched, true).key_field(11);

void first_order_set_sampling_rate(t_module* record, int rate)
{
    if (rate <= 0)
        return;
    filter_of(record)->sampling_rate = static_cast<float>(rate);
    recompute(filter_of(record));
}

t_module* create_first_order(const char* line, bool low_pass)
{
    CreationLine creation(line);
    const float cutoff = creation.number();
    t_first_order* f =
        module_new_record_at_rate<t_first_order>(creation, 1, 1, low_pass ? "lowpass1" : "highpass1");
    if (f == nullptr)
        return nullptr;
    f->cutoff = cutoff;
    f->low_pass = low_pass;
    recompute(f);
    t_module* record = &f->header;
    if (low_pass)
    {
        record_install_process<first_order_process<true>>(record);
        parameter_table_install<lowpass_table>(record);
    }
    else
    {
        record_install_process<first_order_process<false>>(record);
        parameter_table_install<highpass_table>(record);
    }
    record->set_sampling_rate = first_order_set_sampling_rate;
    return record;
}
} // namespace

t_module* create_lowpass1(const char* line)
{
    return create_first_order(line, true);
}

t_module* create_highpass1(const char* line)
{
    return create_first_order(line, false);
}

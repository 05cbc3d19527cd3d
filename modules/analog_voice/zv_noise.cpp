/*
 * Draws one value per sample from the shared random generator and smooths it with a one-pole
 * recurrence whose last output carries over from block to block. Creation sets up both parameters
 * and then resets, which derives the first coefficients. From there the process call counts
 * samples down and, at zero, advances the cutoff's glide and derives the coefficients again. Reset
 * and a loaded cutoff act on that same countdown.
 */
#include "modules/analog_voice/zv_noise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "modular/dsp/numbers.h"
#include "modular/dsp/shared_random.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modules/analog_voice/zv_record.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
constexpr int cutoff_ramp_length = 40;
constexpr int control_interval = 100;
// 0.9 - n * noise_scale spans -0.9..0.9 for n in 0..32767.
constexpr float noise_offset = 0.9f;
constexpr float noise_scale = 5.4933316e-05f;

struct t_zv_noise
{
    t_module header;
    float sample_rate;
    int block_size;
    int counter;
    // Set only as a pair with b = c - 1, which gives the recurrence unity gain for a constant
    // input.
    float c;
    float b;
    float y;
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    SmoothParameter_T<ExponentialDriver> cutoff;
};
} // namespace

constexpr auto noise_of = record_state<t_zv_noise>;

// Above 1 the filter passes the raw noise. Below 0 (a negative cutoff, which loads and direct values do not
// limit) the pole would leave the unit circle, so the filter holds instead.
static void set_coefficient(t_zv_noise* self, float cutoff)
{
    const float c = dsp::two_pi_f * cutoff / self->sample_rate;
    // At 44100 Hz a cutoff of 1000 Hz gives c = 0.142 and b = -0.858; from about 7019 Hz up c
    // stays at 1 and b at 0, so the previous output drops out.
    self->c = c > 0.0f ? std::min(c, 1.0f) : 0.0f;
    self->b = self->c - 1.0f;
}

static void zv_noise_process(t_module* record, int frames)
{
    t_zv_noise* self = noise_of(record);
    float* out = module_get_output_buffer(record, zv_noise_out_signal);
    if (out == nullptr || frames <= 0)
        return;
    // Returning here leaves the countdown, the glide and y as they were, and draws no random
    // numbers; switching on resumes from that state.
    if (self->on_off.getMidiValue() == 0)
    {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    int counter = self->counter;
    float y = self->y;
    for (int frame = 0; frame < frames; ++frame)
    {
        if (counter <= 0)
        {
            self->cutoff.tick();
            // The updating sample does not decrement, so 100 more pass before the next update.
            counter = control_interval;
            set_coefficient(self, self->cutoff.value());
        }
        else
            --counter;
        const float r = noise_offset - static_cast<float>(shared_random_next()) * noise_scale;
        // Since b = c - 1, this equals c * r + (1 - c) * y.
        y = self->c * r - self->b * y;
        out[frame] = y;
    }
    self->counter = counter;
    self->y = y;
}

static void zv_noise_reset(t_module* record)
{
    t_zv_noise* self = noise_of(record);
    // Must precede set_coefficient, which would otherwise use a value still gliding.
    self->cutoff.snapToTarget();
    self->counter = 0;
    set_coefficient(self, self->cutoff.value());
    self->y = 0.0f;
}

// A loaded cutoff takes effect at the next sample; a messaged one waits for its control update.
static void zv_noise_parameter_changed(t_module* record, int parameter_id, int reason)
{
    if (parameter_id == zv_noise_cutoff && reason == parameter_loaded)
        noise_of(record)->counter = 0;
}

t_module* create_zv_noise(const char* line)
{
    t_zv_noise* self = zv_new_record<t_zv_noise>(line, 0, 1, "zv_noise");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = zv_noise_process;
    record->reset = zv_noise_reset;
    record->parameter_changed = zv_noise_parameter_changed;
    record->destroy = record_destroy_state<t_zv_noise>;
    self->on_off.init(zv_noise_on_off, 0.0f, 1.0f, 0.0f, "on_off", DisplayKind::Position);
    self->cutoff.init(zv_noise_cutoff, 20.0f, 22000.0f, 22000.0f, cutoff_ramp_length, "cutoff",
                      DisplayKind::Position);
    module_add_parameter(record, &self->on_off, 0);
    module_add_parameter(record, &self->cutoff, 0);
    // Needs the cutoff initialised above and the sample rate stored by zv_new_record.
    zv_noise_reset(record);
    return record;
}

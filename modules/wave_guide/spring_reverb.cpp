/*
 * Runs the spring sample by sample on four circular lines: two carry the waves out and back, two
 * serve the all-pass diffuser at the far end. create_spring_reverb gives the parameters their
 * ranges, derives lengths and coefficients from them and fills the record's hooks. After that,
 * spring_reverb_parameter_changed recomputes only what depends on the setting that moved, while
 * damping and the two diffuser settings are read at the start of each block. The six running
 * indices persist between blocks and their distances carry the delay, so a change of length has to
 * set them again.
 */
#include "modules/wave_guide/spring_reverb.h"

#include <algorithm>
#include <cstring>

#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
constexpr int line_length = 16384;
// Works as a wrap only because line_length is a power of two: an index of -1 becomes 16383 and
// 16384 becomes 0.
constexpr int line_mask = line_length - 1;

using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct t_spring_reverb
{
    t_module header;
    int delay_length;   // D
    int section_length; // D2
    // a reads and c writes the forward line, b reads and d writes the backward one, each writer
    // delay_length - 1 cells ahead of its reader; e and f write the diffuser's lines.
    int a, b, c, d, e, f;
    float kk_plus_2;
    float a1, b0, b1;
    float sample_rate;
    float inverse_rate;
    float forward[line_length];      // L1
    float backward[line_length];     // L2
    float diffuser_in[line_length];  // L3
    float diffuser_out[line_length]; // L4
    float omega;
    float reflection; // r
    float previous;   // h
    FloatParameter delay;
    FloatParameter cut_off;
    FloatParameter damping;
    FloatParameter surface_ratio;
    FloatParameter length_ratio;
    FloatParameter diff_g;
    IntParameter diff_delay;
};

constexpr auto self_of = record_state<t_spring_reverb>;

// Loaded values are not held by their parameters; every use takes them within their ranges, so that no
// setting makes the loop grow or an index leave its line.
float within(const FloatParameter& parameter)
{
    return std::min(std::max(parameter.value(), parameter.lowerBound), parameter.upperBound);
}

// A delay longer than the lines is held at their length instead of wrapping round to a short one.
int delay_samples(const t_spring_reverb* self)
{
    // At 44100 Hz, 0.03 s gives 1323 samples; at 96000 Hz, 0.2 s would give 19200 and is held at
    // 16383.
    const int samples = static_cast<int>(within(self->delay) * self->sample_rate);
    return std::min(std::max(samples, 1), line_mask);
}

// Also the record's reset hook. The low-pass memory goes with the lines, or its old value would
// leak into the silent loop; the diffuser's lines keep their contents.
void clear_main_lines(t_spring_reverb* self)
{
    std::memset(self->forward, 0, sizeof self->forward);
    std::memset(self->backward, 0, sizeof self->backward);
    self->previous = 0.0f;
}

void compute_low_pass(t_spring_reverb* self)
{
    // Unity gain at 0 Hz and zero at the Nyquist frequency. For 1000 Hz at 44100 Hz, kk is about
    // 0.142, b0 and b1 about 0.067 and a1 about -0.867. Needs inverse_rate to be set.
    self->omega = within(self->cut_off) * dsp::two_pi_f;
    const float kk = self->omega * self->inverse_rate;
    self->kk_plus_2 = kk + 2.0f;
    self->b0 = kk / (kk + 2.0f);
    self->b1 = self->b0;
    self->a1 = (kk - 2.0f) / (kk + 2.0f);
}

void compute_reflection(t_spring_reverb* self)
{
    // Equal surfaces, ratio 1, give 0 and the waves pass unchanged; 1.5 gives 0.2 and 0.5 gives
    // about -0.33.
    const float ratio = within(self->surface_ratio);
    self->reflection = (ratio - 1.0f) / (ratio + 1.0f);
}

void compute_section(t_spring_reverb* self)
{
    // Depends on delay_length, so it is called after each change of that. The ratio is at most
    // 0.9, which keeps the junction inside the delay: 0.5 of 1323 samples gives 661.
    self->section_length = static_cast<int>(within(self->length_ratio) * self->delay_length);
}

void spring_reverb_process(t_module* record, int frames)
{
    t_spring_reverb* self = self_of(record);
    const float* in = module_get_input_buffer(record, spring_in_signal);
    float* out = module_get_output_buffer(record, spring_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    const float gamma = within(self->damping);
    const float g = within(self->diff_g);
    const int dd = std::min(std::max(static_cast<int>(self->diff_delay.value()), 0), 127);
    const int d2 = self->section_length;
    float* l1 = self->forward;
    float* l2 = self->backward;
    float* l3 = self->diffuser_in;
    float* l4 = self->diffuser_out;
    int a = self->a, b = self->b, c = self->c, d = self->d, e = self->e, f = self->f;
    float h = self->previous;
    for (int i = 0; i < frames; ++i)
    {
        l1[c] = in[i] - l2[b];
        const float m0 = l1[a];
        l3[e] = m0;
        // The all-pass: l3 is written before it is read, so that with a delay of 0 the current
        // sample comes through, and with g = 0 the result is just the delayed input.
        const float m = -g * m0 + l3[(e - dd) & line_mask] + g * l4[(f - dd) & line_mask];
        // The diffused value replaces the raw one in the line, so the next sample finds it at a -
        // 1 as the low-pass's previous input.
        l1[a] = m;
        const float o = l1[(a - 1) & line_mask];
        l4[f] = m;
        l2[d] = gamma * (self->b0 * m + self->b1 * o) - self->a1 * h + dsp::anti_denormal;
        // The junction lies d2 samples from the near end in both directions. With a reflection of
        // 0.2, a forward wave of 1 meeting 0 goes on as 1.2 and sends 0.2 back.
        const int ti = (c - d2) & line_mask;
        const int ui = (b + d2 - 1) & line_mask;
        const float t = l1[ti];
        const float u = l2[ui];
        const float v = self->reflection * (t - u);
        l1[ti] = t + v;
        l2[ui] = u + v;
        out[i] = l1[a];
        h = l2[d];
        a = (a + 1) & line_mask;
        b = (b + 1) & line_mask;
        c = (c + 1) & line_mask;
        d = (d + 1) & line_mask;
        e = (e + 1) & line_mask;
        f = (f + 1) & line_mask;
    }
    self->a = a, self->b = b, self->c = c, self->d = d, self->e = e, self->f = f;
    self->previous = h;
}

void spring_reverb_tick(t_module*) {}

void spring_reverb_parameter_changed(t_module* record, int id, int reason)
{
    // Other reasons leave the derived values alone.
    if (reason != parameter_loaded && reason != parameter_messaged)
        return;
    t_spring_reverb* self = self_of(record);
    switch (id)
    {
    case spring_delay:
        self->delay_length = delay_samples(self);
        // b and c stay where they are; d and a are placed around them at the new distance. The
        // lines are then cleared, because old samples would be met at the wrong delay.
        self->d = (self->b + self->delay_length - 1) & line_mask;
        self->a = (1 + self->c - self->delay_length) & line_mask;
        compute_section(self);
        clear_main_lines(self);
        break;
    case spring_cut_off:
        compute_low_pass(self);
        break;
    case spring_surface_ratio:
        compute_reflection(self);
        break;
    case spring_length_ratio:
        compute_section(self);
        clear_main_lines(self);
        break;
    default:
        break;
    }
}

// The cut-off keeps its frequency at the new rate; the delay in samples keeps its length until the next
// delay change, which then uses the new rate.
void spring_reverb_set_sampling_rate(t_module* record, int rate)
{
    if (rate <= 0)
        return;
    t_spring_reverb* self = self_of(record);
    self->sample_rate = static_cast<float>(rate);
    self->inverse_rate = 1.0f / self->sample_rate;
    compute_low_pass(self);
}
} // namespace

t_module* create_spring_reverb(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    t_spring_reverb* self = module_new_record<t_spring_reverb>(reader, 1, 1, "spring_reverb");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = spring_reverb_process;
    record->tick = spring_reverb_tick;
    record->reset = record_hook<clear_main_lines>;
    record->parameter_changed = spring_reverb_parameter_changed;
    record->set_sampling_rate = spring_reverb_set_sampling_rate;
    record->destroy = record_destroy_state<t_spring_reverb>;
    // Ranges and defaults come first, since the derived values below are computed from them
    // through within.
    self->delay.init(spring_delay, 0.002f, 0.2f, 0.03f, "delay", DisplayKind::Plain);
    self->cut_off.init(spring_cut_off, 100.0f, 20000.0f, 1000.0f, "f_cut_off", DisplayKind::Plain);
    self->damping.init(spring_damping, 0.0f, 1.0f, 0.99f, "damping_coef", DisplayKind::Plain);
    self->surface_ratio.init(spring_surface_ratio, 0.5f, 1.5f, 1.0f, "surface_ratio", DisplayKind::Plain);
    self->length_ratio.init(spring_length_ratio, 0.1f, 0.9f, 0.5f, "length_ratio", DisplayKind::Plain);
    self->diff_g.init(spring_diff_g, 0.0f, 0.99f, 0.0f, "diff_g", DisplayKind::Plain);
    self->diff_delay.init(spring_diff_delay, 0.0f, 127.0f, 0.0f, "diff_delay", DisplayKind::Plain);
    self->sample_rate = rate;
    self->inverse_rate = 1.0f / rate;
    compute_reflection(self);
    self->delay_length = delay_samples(self);
    // The same distances as after a delay change: c - a and d - b are both delay_length - 1.
    self->a = 1;
    self->b = 1;
    self->c = self->d = self->e = self->f = self->delay_length;
    compute_section(self);
    compute_low_pass(self);
    self->previous = 0.0f;
    Parameter* const parameters[] = {&self->delay,         &self->cut_off,      &self->damping,
                                     &self->surface_ratio, &self->length_ratio, &self->diff_g,
                                     &self->diff_delay};
    for (Parameter* parameter : parameters)
        module_add_parameter(record, parameter, 0);
    return record;
}

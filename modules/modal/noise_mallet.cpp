/*
 * Makes a burst of noisy force when a trigger rises past a level. A strike puts an impulse into
 * the first of two chained one-pole stages and sets their coefficients from the stiffness at that
 * moment; between strikes the stages just decay. The gate flag keeps one held trigger from
 * striking twice. The block and per-sample forms share the stages and the noise generator but size
 * the impulse differently.
 */
#include "modules/modal/noise_mallet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/dsp/modal_random.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/modal/mallet_common.h"
#include "modules/modal/modal_controls.h"
#include "modules/modal/modal_curves.h"

namespace
{
// 1/32768: the noise factor lies in [1, 2).
constexpr float noise_step = 0.000030517578125f;

struct t_noise_mallet
{
    t_module header;
    float sample_rate;
    float log2_rate;
    float strength;
    // The depths of the stiffness and the strength modulation.
    float mod[2];
    // Input gain and negated feedback of both stages; a strike replaces the values set_stages gave
    // them.
    float b;
    float c;
    // Asks the next block for a strike on its first sample, whatever the trigger input does.
    int trigger_request;
    int gate;
    float stiffness;
    float s1, s2;
    t_modal_random random;
};

constexpr auto self_of = record_state<t_noise_mallet>;

// The gain a / (1 + a) and the feedback 1 / (1 + a) add up to 1, so a steady input would settle at
// its own level. A stiffness of rate / (2 pi) gives a = 1, thus b = 0.5 and c = -0.5.
void set_stages(t_noise_mallet* self)
{
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->b = a / (1.0f + a);
    self->c = -1.0f / (1.0f + a);
}

// The noise generator is not restarted, so the noise goes on from where it was.
void noise_mallet_reset(t_module* record)
{
    t_noise_mallet* self = self_of(record);
    self->trigger_request = 0;
    self->gate = 0;
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_stages(self);
    self->s1 = self->s2 = 0.0f;
}

// The factor touches the output only and never enters the stages. A draw of 16384 gives 1.5.
float noisy(t_noise_mallet* self)
{
    const float r = static_cast<float>(modal_random_next(self->random));
    return (1.0f + r * noise_step) * self->s2;
}

// One sample; `t` the trigger, `k` and `v` the stiffness and strength modulation.
float step(t_noise_mallet* self, float t, float k, float v)
{
    // The trigger has to fall below the level before another strike can come; a value exactly at
    // the level neither releases nor strikes.
    if (self->gate == 1)
    {
        self->s1 = dsp::anti_denormal - self->c * self->s1;
        if (t < mallet_trigger_level)
            self->gate = 0;
    }
    else if (t > mallet_trigger_level)
    {
        const float corner = mallet_strike_corner(self->stiffness, k * self->mod[0] - self->log2_rate);
        self->c = -1.0f / (corner + 1.0f);
        // With the square root the gains of the two stages multiply to corner / (corner + 1)^2. A
        // corner of 0.25 gives b = 0.4 and c = -0.8; a unit impulse then puts s2 at 0.16, and at
        // 0.256 one sample later.
        self->b = std::sqrt(corner) / (corner + 1.0f);
        const float a = mallet_strength_factor(v * self->mod[1]);
        // The impulse adds to what an earlier strike left in s1.
        self->s1 = self->strength * self->b * a - self->c * self->s1;
        self->gate = 1;
    }
    else
        self->s1 = dsp::anti_denormal - self->c * self->s1;
    // Uses the s1 just computed, so the output answers on the very sample of the trigger.
    self->s2 = self->b * self->s1 - self->c * self->s2;
    return noisy(self);
}

// The ports a block or a tick reads; `ok` when every one is connected.
struct t_mallet_ports
{
    const float* trigger;
    const float* stiffness;
    const float* strength;
    float* out;
    bool ok() const
    {
        return trigger != nullptr && stiffness != nullptr && strength != nullptr && out != nullptr;
    }
};

t_mallet_ports ports_of(t_module* record)
{
    return {module_get_input_buffer(record, noise_mallet_in_trigger),
            module_get_input_buffer(record, noise_mallet_in_stiffness),
            module_get_input_buffer(record, noise_mallet_in_strength),
            module_get_output_buffer(record, noise_mallet_out_force)};
}

void noise_mallet_process(t_module* record, int frames)
{
    t_noise_mallet* self = self_of(record);
    const t_mallet_ports io = ports_of(record);
    if (!io.ok())
        return;
    // Clearing the gate first makes the request strike even while the trigger input is held high.
    if (self->trigger_request && frames > 0)
        self->gate = 0;
    for (int n = 0; n < frames; ++n)
    {
        const float t = n == 0 && self->trigger_request ? 1.0f : io.trigger[n];
        io.out[n] = step(self, t, io.stiffness[n], io.strength[n]);
    }
    self->trigger_request = 0;
}

// The per-sample form strikes without the square root and with a linear strength modulation.
void noise_mallet_tick(t_module* record)
{
    t_noise_mallet* self = self_of(record);
    const t_mallet_ports io = ports_of(record);
    if (!io.ok())
        return;
    const float t = io.trigger[0];
    // This branch takes the strikes of the per-sample form, so the step call below only decays and
    // watches for the release.
    if (self->gate == 0 && t > mallet_trigger_level)
    {
        const float corner =
            mallet_strike_corner(self->stiffness, io.stiffness[0] * self->mod[0] - self->log2_rate);
        self->b = corner / (corner + 1.0f);
        self->c = -1.0f / (corner + 1.0f);
        // With strength 0.5, depth 0.2 and input 1 the impulse is 10 * 0.5 * (1 + 1) = 10 before
        // the gain b.
        self->s1 = 10.0f * self->strength * (5.0f * self->mod[1] * io.strength[0] + 1.0f) * self->b -
                   self->c * self->s1;
        self->gate = 1;
        self->s2 = self->b * self->s1 - self->c * self->s2;
        io.out[0] = noisy(self);
        return;
    }
    io.out[0] = step(self, t, io.stiffness[0], io.strength[0]);
}

using mallet_rows = t_mallet_rows<t_noise_mallet>;

// Two to the power of position / 19.5 + 4: position 0 gives 16, and 19.5 gives about 32.
float stiffness_from_position(float v)
{
    return static_cast<float>(
        std::exp((mallet_held_position(v) * 0.6666667f * (1.0f / 13.0f) + 4.0f) * 0.6931471824645996));
}

// Counts whole thirteenths of an octave, 1.5 positions each, so a value may come back lower:
// position 20 is 13.33 steps, cut to 13 and read as 19.5.
double position_from_stiffness(double stiffness)
{
    const double octaves = std::log(stiffness) * 1.442695036924675 - 4.0;
    return std::trunc(octaves * 13.0) * 1.5;
}

float strength_from_position(float v)
{
    return mallet_held_position(v) / 64.0f;
}

double position_from_strength(double strength)
{
    return std::floor(64.0 * strength + 0.5);
}

// Index 0 scales the stiffness input and index 1 the strength input.
template <int K> constexpr t_parameter_row depth_row(int id, const char* key)
{
    return field_row(row_float, id, key, record_element<&t_noise_mallet::mod, K>)
        .converted(modal_held_curve<modal_depth_from>, modal_curve_position<modal_depth_position>);
}

constexpr t_parameter_row noise_mallet_rows[] = {
    mallet_rows::stiffness_row<stiffness_from_position, position_from_stiffness>(),
    mallet_rows::strength_row<strength_from_position, position_from_strength>(),
    depth_row<0>(mallet::mod1, "mod1"),
    depth_row<1>(mallet::mod2, "mod2"),
    mallet_rows::trigger_row(),
};

constexpr t_parameter_table noise_mallet_table = mallet_parameter_table(noise_mallet_rows);
} // namespace

t_module* create_noise_mallet(const char* line)
{
    CreationLine reader(line);
    const t_mallet_line fields = mallet_line_read(reader);
    t_noise_mallet* self = module_new_record<t_noise_mallet>(reader, 3, 1, "noise_mallet");
    return mallet_rows::start<noise_mallet_table, set_stages, noise_mallet_process, noise_mallet_tick,
                              noise_mallet_reset>(self, fields);
}

void noise_mallet_seed(t_module* record, uint32_t seed)
{
    // The name check keeps a record of another kind from being treated as a t_noise_mallet; such a
    // record, or null, is left alone.
    if (record != nullptr && record->type_name != nullptr &&
        std::strcmp(record->type_name, "noise_mallet") == 0)
        modal_random_seed(self_of(record)->random, seed);
}

/*
 * Simulates a bowed object one sample at a time and wires it up as a module record. The creators
 * build the record and its mode bank from an object's model and install the callbacks.
 * bowed_process then runs a loop: friction, found from the bow's speed against object_velocity,
 * drives the bank, and the bank's sum becomes object_velocity for the next sample. A set recompute
 * flag or a moved pitch makes it retune the bank before computing that sample's friction.
 */
#include "modules/modal/bowed_multi_mode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/dsp/modal_random.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modules/modal/modal_controls.h"
#include "modules/modal/modal_curves.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/mode_bank.h"

namespace
{
// The friction law's velocity scale: its rational part peaks at dv = 0.04.
constexpr float stick_width_squared = 0.0016f;
// At the peak, dv / (dv * dv + 0.0016) is 0.04 / 0.0032 = 12.5. Scaling by 0.08 brings that to 1,
// so without noise the friction never exceeds force times the bow force input.
constexpr float friction_scale = 0.08f;
// A bow force or velocity message step.
constexpr float force_step = 4.6875f;
constexpr float velocity_step = 0.0055555557f;

struct t_bowed_multi_mode
{
    t_module header;
    t_modal_controls controls;
    int excitation;
    int listening;
    int reserved;
    float force;
    float velocity;
    float noise;
    float object_velocity;
    t_mode_bank bank;
    float f1;
    float f2;
    t_modal_random random;
};

constexpr auto self_of = record_state<t_bowed_multi_mode>;

void update(t_bowed_multi_mode* self, float product)
{
    const float e = modal_begin_update(self->controls, product);
    mode_bank_update(self->bank, e, 1.0f, self->controls.damp_freq, self->controls.sample_rate);
}

void bowed_process(t_module* record, int frames)
{
    t_bowed_multi_mode* self = self_of(record);
    const float* bow_velocity = module_get_input_buffer(record, bowed_multi_mode_in_velocity);
    const float* bow_force = module_get_input_buffer(record, bowed_multi_mode_in_force);
    const float* pitch = module_get_input_buffer(record, bowed_multi_mode_in_pitch);
    float* out = module_get_output_buffer(record, bowed_multi_mode_out_signal);
    if (bow_velocity == nullptr || bow_force == nullptr || pitch == nullptr || out == nullptr)
        return;
    t_modal_controls& controls = self->controls;
    // The bow's feedback may run a mode past its bound: the block after starts it from rest.
    mode_bank_settle(self->bank);
    // The negated comparison also catches NaN, which fails every comparison. All three are cleared
    // together, since any one of them would carry the bad value into a later friction or bank
    // input.
    if (!(std::fabs(self->object_velocity) <= mode_state_bound && std::fabs(self->f1) <= mode_state_bound &&
          std::fabs(self->f2) <= mode_state_bound))
    {
        self->object_velocity = 0.0f;
        self->f1 = 0.0f;
        self->f2 = 0.0f;
    }
    const float stick = friction_scale * self->force;
    const float noise = self->noise / static_cast<float>(modal_random_max);
    for (int n = 0; n < frames; ++n)
    {
        const float product = pitch[n] * controls.modulation;
        // A pending recompute is served once, on the first sample; the flag is cleared after the
        // loop.
        const bool forced = n == 0 && controls.recompute;
        if (modal_pitch_moved(controls, product) || forced)
            update(self, product);
        const float dv = self->velocity * bow_velocity[n] - self->object_velocity;
        const float f = bow_force[n];
        const float r = static_cast<float>(modal_random_next(self->random));
        // With force and f at 1 and no noise, dv = 0.04 gives 1.0 but dv = 0.4 only about 0.2: the
        // bow grips at small speed differences and slips at large ones. The added constant keeps
        // the divisor above zero.
        const float friction = dv * (stick * f / (dv * dv + stick_width_squared) + noise * f * r);
        // Subtracting the friction of two samples ago cancels a constant push: a steady 0.3 gives
        // 0.3 - 0.3 = 0, so only changes in friction excite the modes.
        self->object_velocity = mode_bank_held(self->bank, mode_bank_run(self->bank, friction - self->f2));
        // Amplitude is applied after object_velocity is stored, so here it scales what is heard
        // and not the speed that the next friction reads.
        out[n] = controls.amplitude * self->object_velocity;
        // f1 has to move to f2 before it is overwritten; in the other order the difference above
        // would span one sample instead of two.
        self->f2 = self->f1;
        self->f1 = friction;
    }
    controls.recompute = 0;
}

void bowed_tick(t_module*) {}

using control_rows = t_modal_control_rows<t_bowed_multi_mode>;

float force_from_position(float v)
{
    return modal_held_position(v) * force_step;
}

// Inverts force_from_position, 0.21333334 being 1 / 4.6875. The added half makes dropping the
// fraction round to the nearest position: 468.75 gives 100.5, hence 100.
double position_from_force(double force)
{
    return 0.21333334 * force + 0.5;
}

float velocity_from_position(float v)
{
    return modal_held_position(v) * velocity_step;
}

double position_from_velocity(double velocity)
{
    return 180.0 * velocity + 0.5;
}

// Stores the loaded number as the level itself; the row's position conversion is not applied here.
template <float t_bowed_multi_mode::*Field> void load_level(t_module* record, const std::string& text)
{
    self_of(record)->*Field = modal_loaded_level(text);
}

constexpr t_parameter_row bowed_rows[] = {
    control_rows::damping_row(),
    control_rows::damp_freq_row(),
    control_rows::amp_freq_row<14>(bowed_multi_mode_amp_freq),
    control_rows::amplitude_row(),
    control_rows::modulation_row(),
    control_rows::freq_dev_row(bowed_multi_mode_freq_dev),
    float_row<&t_bowed_multi_mode::force>(bowed_multi_mode_force, "force")
        .converted(force_from_position, position_from_force)
        .loading_with(load_level<&t_bowed_multi_mode::force>),
    float_row<&t_bowed_multi_mode::velocity>(bowed_multi_mode_velocity, "velocity")
        .converted(velocity_from_position, position_from_velocity)
        .loading_with(load_level<&t_bowed_multi_mode::velocity>),
    float_row<&t_bowed_multi_mode::noise>(bowed_multi_mode_noise, "noise")
        .converted(force_from_position, position_from_force)
        .loading_with(load_level<&t_bowed_multi_mode::noise>),
};

const int reported_after_load[] = {
    mode_bank_damping,    mode_bank_damp_freq,    bowed_multi_mode_amp_freq, mode_bank_amplitude,
    mode_bank_modulation, bowed_multi_mode_force, bowed_multi_mode_velocity, bowed_multi_mode_noise};

constexpr t_parameter_table bowed_table = parameter_table(bowed_rows)
                                              .reading_messages(reading_finite_positions)
                                              .answering(rounding_position, refusal_answer_head, false)
                                              .key_field(14, true)
                                              .reporting(reported_after_load);

// A reset starts the next note from rest, whatever the last one left ringing.
void bowed_reset(t_module* record)
{
    // The controls and the noise generator keep their state. f1 and f2 must go with the bank, or
    // they would be subtracted from the next note's first two frictions.
    t_bowed_multi_mode* self = self_of(record);
    mode_bank_clear(self->bank);
    self->object_velocity = 0.0f;
    self->f1 = 0.0f;
    self->f2 = 0.0f;
}
} // namespace

t_module* create_bowed_multi_mode_with_model(const char* line, const t_modal_model* model)
{
    t_modal_bank_line read;
    t_bowed_multi_mode* self =
        modal_bank_new_record<t_bowed_multi_mode>(line, model, "bowed_multi_mode", read);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = bowed_process;
    record->tick = bowed_tick;
    parameter_table_install<bowed_table>(record);
    record->reset = bowed_reset;
    mode_bank_set_up(self->bank, model, read.excitation, read.listening, read.mode_count, read.rate);
    return record;
}

t_module* create_bowed_multi_mode(const char*)
{
    return modal_bank_refuse_text("bowed_multi_mode",
                                  "bowed_string, bowed_beam, bowed_marimba, bowed_membrane or bowed_plate");
}

t_module* create_bowed_string(const char* line)
{
    return modal_object_create(modal_string, line, "bowed_string", create_bowed_multi_mode_with_model);
}

t_module* create_bowed_beam(const char* line)
{
    return modal_object_create(modal_beam, line, "bowed_beam", create_bowed_multi_mode_with_model);
}

t_module* create_bowed_marimba(const char* line)
{
    return modal_object_create(modal_marimba, line, "bowed_marimba", create_bowed_multi_mode_with_model);
}

t_module* create_bowed_membrane(const char* line)
{
    return modal_object_create(modal_membrane, line, "bowed_membrane", create_bowed_multi_mode_with_model);
}

t_module* create_bowed_plate(const char* line)
{
    return modal_object_create(modal_plate, line, "bowed_plate", create_bowed_multi_mode_with_model);
}

void bowed_multi_mode_seed(t_module* record, uint32_t seed)
{
    // self_of is only valid on a record of this type, so the name is checked before the seed is
    // written; other records and null ones are left untouched.
    if (record != nullptr && record->type_name != nullptr &&
        std::strcmp(record->type_name, "bowed_multi_mode") == 0)
        modal_random_seed(self_of(record)->random, seed);
}

// The record of `zv_vco` and the operations its source files share: the creator and slots (zv_vco.cpp),
// the generators (zv_vco_generators.cpp), and the parameter table behind messages and patch text
// (zv_vco_slots.cpp). Five parameter objects serve only as value converters for the curved controls; they
// are not in the record's parameter list.
#pragma once

#include <cstdint>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "modules/analog_voice/voice_ids.h"
#include "modules/analog_voice/zv_vco_impulses.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

enum t_vco_wave_type : int32_t
{
    vco_sine = 0,
    vco_sawtooth = 1,
    vco_pulse = 2,
    vco_noise = 3,
    vco_synced_pulse = 4,
};

// Message ids; the patch text names the same settings.
enum t_vco_parameter_id : int32_t
{
    vco_octave_id = 1,
    vco_semitones_id = 2,
    vco_fine_id = 3,
    vco_wave_type_id = 4,
    vco_fm1_depth_id = 5,
    vco_fm2_depth_id = 6,
    vco_pulse_width_id = 7,
    vco_pwm_depth_id = 8,
    vco_tuning_id = 9,
    vco_pitch_env_amount_id = 10,
    vco_pitch_env_time_id = 11,
    vco_sub_and_ratio_id = 12,
    vco_sync_on_id = 13,
    vco_fm2_invert_id = 14,
    vco_pwm_invert_id = 15,
    vco_pitch_env_invert_id = 16,
    vco_sub_amount_id = 17,
    vco_sync_ratio_id = 18,
    vco_fm1_direct_id = 19,
    vco_fm2_direct_id = 20,
    vco_pwm_direct_id = 21,
    vco_pitch_env_direct_id = 22,
    vco_on_off_id = analog_voice_on_off,
};
// Ports, numbered from 1.
enum t_zv_vco_input : int
{
    zv_vco_in_gate = 1,
    zv_vco_in_fm1 = 2,
    zv_vco_in_fm2 = 3,
    zv_vco_in_pwm = 4,
};
enum t_zv_vco_output : int
{
    zv_vco_out_signal = 1
};

constexpr int vco_control_interval = 40;
constexpr int32_t vco_control_glide = 100;
constexpr int32_t vco_sample_glide = 40;
// Longer periods would stop the float sample counters of the pulse and the sync master from counting.
constexpr float vco_max_period = 4194304.0f;
// The sine's only lower bound: it keeps the phase step finite.
constexpr float vco_min_sine_period = 1.0e-6f;

using VcoCurveParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct t_vco_converters
{
    VcoCurveParameter sub_amount;
    VcoCurveParameter sync_ratio;
    VcoCurveParameter pitch_env_amount;
    VcoCurveParameter pitch_env_time;
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
};

struct t_zv_vco
{
    t_module header;
    float sample_rate;
    int32_t block_size;
    int32_t wave_type;
    int32_t octave;
    int32_t semitones;
    float fine; // octaves
    float log2_rate;
    t_smooth_var base_period; // of the tuned note, in samples, per control tick
    t_smooth_var period;      // in use, per sample
    float env_value;          // octaves
    float env_step;
    int32_t env_count;
    uint8_t env_enabled;
    uint8_t gate_state;
    float fm1_depth; // octaves per volt
    float fm2_depth;
    t_smooth_var pulse_width;   // fraction of the period, per control tick
    t_smooth_var pulse_samples; // per sample
    float saw_slope;
    float slope_period; // the period saw_slope was taken from
    float saw_phase;    // periods to the next reset
    float pwm_depth;
    float integrator;
    t_vco_ring ring;
    int32_t control_counter;
    t_smooth_var master_period;
    float master_counter;
    float sine_phase;
    float sub_phase;
    uint8_t sync_on;
    float fm2_sign;
    float pwm_sign;
    float env_sign;
    t_smooth_var sync_ratio; // per control tick
    t_vco_converters* converters;
    int32_t cleared_count;
    const float* sinc;
    // 1/period, kept while the period stands still so that a steady pitch divides nothing per sample.
    float reciprocal_of;
    float period_reciprocal;
    // Samples the plain sawtooth's current slot has waited silent, not yet added to its position (only the
    // synchronised pulse, which keeps the ring it finds, ever reads it).
    int32_t silent_samples;
    // The plain sawtooth's largest phase at which a reset is due, for the period it was found for.
    float reset_phase_of;
    float reset_phase;
};

// Curved controls move along MIDI positions; positions outside 0..127 would run their curves far past their
// ranges.
inline float clamp_vco_midi_position(float position)
{
    return position < 0.0f ? 0.0f : (position > 127.0f ? 127.0f : position);
}

inline constexpr auto zv_vco_of = record_state<t_zv_vco>;

// The period of the tuned base note in samples.
float compute_vco_tuned_period(const t_zv_vco* vco);
// Glides the base period to the tuning and reports the tuning (id 9).
void retune_vco(t_zv_vco* vco);
// Tells an exported record's sink to read the parameter back.
void report_vco_parameter(t_zv_vco* vco, int id);
// Installs the block process for the wave type and sync switch and prepares its state; first the silent
// samples the sawtooth counted go into its current slot's position.
void choose_vco_generator(t_zv_vco* vco);
// The generator of the wave type as a fresh oscillator given it starts it: phases, integrator and impulses as
// at creation (the synchronised pulse, which has no start of its own, from the pulse's), the controls read
// at the first sample as after a change of the wave type.
void start_vco_afresh(t_zv_vco* vco);
void process_vco_synced_pulse(t_module* record, int frames);

// Sets the set, get, save and load slots from the oscillator's parameter table.
void install_vco_parameter_slots(t_module* record);

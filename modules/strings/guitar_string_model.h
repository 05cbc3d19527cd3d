// The two-polarisation waveguide string that `guitar_string` and `electric_guitar_string` share: two rails
// per polarisation between bridge and nut, a movable scattering junction for the stopping finger, a plectrum
// with four contact models, a hammer pulse, a pitch bend and a palm mute. The acoustic string adds body
// filters, a bridge dispersion and outlet gains; the electric string disperses inside the junction and
// gives the waves leaving and arriving at the bridge. One record per voice.
#pragma once

#include "modular/records/module.h"
#include "modules/strings/string_helpers.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

// Message ids of both guitar strings (dry_wet_balance is the acoustic string's, pm_frequency_mod the electric
// one's); scripts and patches carry these numbers, so they never change. 90..96 are commands: the first
// applies every offset, each other one folds a group of offsets into the values they shift.
enum t_guitar_string_param : int
{
    guitar_string_gamma_offset = 1,
    guitar_string_inharmonicity_offset = 2,
    guitar_string_mode_coupling_offset = 3,
    guitar_string_velocity_mod_offset = 4,
    guitar_string_delta0_s1 = 5,
    guitar_string_gamma_s1 = 6,
    guitar_string_inharmonicity_s1 = 7,
    guitar_string_delta0_s2 = 8,
    guitar_string_gamma_s2 = 9,
    guitar_string_inharmonicity_s2 = 10,
    guitar_string_balance_s1_s2 = 18,
    guitar_string_dry_wet_balance = 19,
    guitar_string_switching_time = 22,
    guitar_string_muting_time = 23,
    guitar_string_z_mute = 30,
    guitar_string_plectrum_stiffness_offset = 34,
    guitar_string_plectrum_soft_hard_offset = 36,
    guitar_string_plectrum_position_offset = 37,
    guitar_string_plectrum_type = 39,
    guitar_string_plectrum_protrusion = 40,
    guitar_string_plectrum_stiffness = 41,
    guitar_string_plectrum_speed = 42,
    guitar_string_plectrum_damping = 43,
    guitar_string_plectrum_damping_mod = 44,
    guitar_string_plectrum_stiffness_mod = 45,
    guitar_string_plectrum_position = 46,
    guitar_string_plectrum_soft_hard = 47,
    guitar_string_mode_coupling = 50,
    guitar_string_nut_frequency_offset = 55,
    guitar_string_nut_amplitude = 56,
    guitar_string_nut_frequency = 57,
    guitar_string_ham_amplitude_offset = 64,
    guitar_string_ham_amplitude = 66,
    guitar_string_ham_frequency = 67,
    guitar_string_ham_amplitude_mod = 68,
    // The panel's second "velo_mod" knob; no parameter answers it.
    guitar_string_second_velocity_mod = 69,
    guitar_string_pm_frequency_offset = 70,
    guitar_string_pm_amplitude = 71,
    guitar_string_pm_frequency = 72,
    guitar_string_pm_frequency_mod = 73,
    guitar_string_apply_offsets = 90,
    guitar_string_fold_velocity_mod_offset = 91,
    guitar_string_fold_plectrum_offsets = 92,
    guitar_string_fold_string_offsets = 93,
    guitar_string_fold_ham_offset = 94,
    guitar_string_fold_nut_offset = 95,
    guitar_string_fold_pm_offset = 96,
    guitar_string_body_attenuation = 100,
    guitar_string_body_q = 101,
    guitar_string_body_size = 102,
};
// Ports of both guitar strings (the electric one has an eighth input).
enum t_guitar_string_input : int
{
    guitar_string_in_palm_mute = 1,
};
enum t_guitar_string_output : int
{
    guitar_string_out_signal = 1,
    // The compensation signal of the acoustic string, the minus side of the electric one.
    guitar_string_out_second = 2,
};

enum t_string_kind
{
    acoustic_string,
    electric_string,
};

using t_linear_parameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using t_exponential_parameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using t_integer_parameter = Parameter_T<LinearDriver, ParameterIntValue>;

// Both polarisations side by side (lane p is polarisation p), so that filters and junction run them as one:
// each lane does the arithmetic of one polarisation alone, in the same order.
typedef float t_polarisation_pair __attribute__((vector_size(8)));

// Third-order loop filter (the electric string's first-order one leaves the higher terms 0), per lane.
struct t_loop_filter
{
    t_polarisation_pair b[4];
    t_polarisation_pair a[4];
};

// Four equal first-order all-pass sections multiplied out, run in direct form II, per lane.
struct t_dispersion
{
    t_polarisation_pair num[5];
    t_polarisation_pair den[5];
    t_polarisation_pair s[5];
};

// Biquad of the acoustic body, in double precision.
struct t_body_filter
{
    double b0;
    double b1;
    double b2;
    double a1;
    double a2;
    double w1;
    double w2;
};

struct t_string_taps
{
    int bridge_write;
    int bridge_read;
    int pluck_a;
    int pluck_b;
    int nut_read;
    int nut_write;
    t_junction_taps junction;
};

// The junction's interpolation data; one bank serves the active junction, the other the incoming one.
struct t_junction_bank
{
    t_polarisation_pair w[5];
    t_polarisation_pair hist_a[5];
    t_polarisation_pair hist_b[5];
    t_dispersion dispersion;
};

// Places polarisation p's junction as place_junction does, its weights into the bank.
void place_bank_junction(t_junction_bank& bank, int p, float half_length, int bridge_write, int bridge_read,
                         t_junction_taps& taps);

struct t_string_parameters
{
    t_linear_parameter body_attenuation;
    t_linear_parameter body_q;
    t_integer_parameter body_size;
    t_linear_parameter gamma_offset;
    t_linear_parameter inharmonicity_offset;
    t_linear_parameter mode_coupling_offset;
    t_linear_parameter ham_amplitude_offset;
    t_linear_parameter nut_frequency_offset;
    t_linear_parameter pm_frequency_offset;
    t_linear_parameter stiffness_offset;
    t_linear_parameter soft_hard_offset;
    t_linear_parameter velocity_mod_offset;
    t_linear_parameter position_offset;
    t_exponential_parameter delta0[2];
    t_exponential_parameter gamma[2];
    t_exponential_parameter inharmonicity[2];
    t_linear_parameter balance;
    t_exponential_parameter switching_time;
    t_exponential_parameter muting_time;
    t_exponential_parameter z_mute;
    t_exponential_parameter protrusion;
    t_exponential_parameter stiffness;
    t_exponential_parameter damping;
    t_exponential_parameter speed;
    t_linear_parameter position;
    t_integer_parameter plectrum_type;
    t_exponential_parameter mode_coupling;
    t_linear_parameter nut_amplitude;
    t_exponential_parameter nut_frequency;
    t_linear_parameter stiffness_mod;
    t_linear_parameter damping_mod;
    t_exponential_parameter soft_hard;
    t_exponential_parameter ham_amplitude;
    t_exponential_parameter ham_frequency;
    t_linear_parameter ham_amplitude_mod;
    t_linear_parameter pm_amplitude;
    t_exponential_parameter pm_frequency;
    // dry_wet_balance on the acoustic string, pm_frequency_mod on the electric one.
    t_linear_parameter last;
};

// Parameters as their offsets shift them.
struct t_effective_values
{
    float gamma[2];
    float inharmonicity[2];
    float mode_coupling;
    float ham_amplitude;
    float nut_frequency;
    float pm_frequency;
    float stiffness;
    float soft_hard;
    float position;
    float stiffness_mod;
    float damping_mod;
    float ham_amplitude_mod;
};

struct t_string_variant;

struct t_guitar_string
{
    t_module header;
    t_string_kind kind;
    const t_string_variant* variant;

    float rate;
    float f0;
    int semitones;
    float half_period;
    // The open string's whole half period, which bounds bends.
    int open_half;

    float rails[4][string_rail_size];
    t_string_taps taps[2];
    t_junction_taps incoming_taps[2];
    float z0;

    float z;
    float z_target;
    float z_incoming;
    float z_incoming_target;
    t_ramp_coefficients ramp;
    t_ramp_coefficients switching_ramp;
    t_ramp_coefficients muting_ramp;
    t_ramp_coefficients pluck_ramp;
    int countdown;
    int junction_state;

    t_junction_bank banks[2];
    int active_bank;

    bool pitch_changed;
    bool open_string;
    bool muted;
    bool press_pending;
    bool right_hand_level;
    bool hammer_active;
    bool bend_active;
    bool palm_mute_active;
    bool pluck_pending;
    bool released;
    float last_pitch;

    float bend_delay;
    int bend_countdown;
    int bend_read[2];
    float bend_w[5];
    float bend_hist[2][5];

    int palm_write[2];
    int palm_countdown;
    t_palm_delay palm_delay;
    t_one_pole palm_filter;
    float palm_state[2];
    float palm_hist[2][3];
    float palm_gain;
    float last_input8;

    t_plectrum_contact contact;

    t_smooth_var balance_gain[2];
    t_smooth_var outlet_gain[2];

    float coupling_cos;
    float coupling_sin;

    float dispersion_delay[2];
    float loop_delay_fretted[2];
    float loop_delay_open[2];
    float loop_delay[2];

    bool loop_dirty;
    bool dispersion_dirty;
    bool pluck_dirty;

    // The fretted string's filters, then the open string's; `loop_set` selects one.
    t_loop_filter loop[2];
    int loop_set;
    t_polarisation_pair loop_state[3];

    t_body_filter body[2];
    t_dispersion bridge_dispersion;

    t_one_pole output_lowpass;
    float output_state;
    t_one_pole nut_filter;
    t_polarisation_pair nut_state;
    t_one_pole plectrum_filter;
    float plectrum_state;
    t_hammer_filter hammer;

    t_string_parameters p;
    t_effective_values eff;
};

// The parameter ranges of one kind of string where they differ from the other's, the creator's init
// arguments.
struct t_string_parameter_range
{
    int id;
    const char* name;
    float min;
    float max;
    float def;
};

// What the two kinds of string tell the shared record.
struct t_string_variant
{
    t_string_kind kind;
    const char* type_name;
    int inputs;
    const t_string_parameter_range* rows;
    int row_count;
};

// Reads "rate block semitones name" and builds the record; no record for a line it refuses or an open string
// that does not fit the rails at that rate.
t_module* create_string_record(const t_string_variant& variant, const char* line);

// The block: hands, plectrum, hammer, bend and palm mute, then both polarisations through rails and bridge.
void guitar_string_process(t_module* record, int frames);

// Events of the block that redo designs: a pluck edge with changed losses, dispersion or plucking point; a
// junction move to `pitch` (octaves above middle C) into the incoming bank; an electric palm-mute start.
void guitar_string_redesign_at_pluck(t_guitar_string* self);
void guitar_string_place_incoming(t_guitar_string* self, float pitch);
void guitar_string_design_palm_mute(t_guitar_string* self);

// The model reset: rails cleared, the string muted at its open pitch, every design redone.
void guitar_string_reset(t_module* record);

// The brass instrument's state record: a lip oscillator blowing into a bore whose input impedance is a
// per-note recursive filter with reflection delays. Every note 0..127 has its own voicing in per-note
// tables, so the record is large; the only shared piece is the tanh table.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "params/array_parameter.h"
#include "params/note_vel_control.h"
#include "params/parameter_template.h"

using BrassFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using BrassInt = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int brass_notes = 128;
constexpr int brass_line_size = 8192;
// Taps reach a delay plus four samples back; a delay above this would read past the line.
constexpr int brass_longest_delay = brass_line_size - 5;
constexpr int brass_tanh_size = 655360;

// Parameter ids.
enum t_brass_id : int
{
    brass_reset_instrument = 1,
    brass_tune_instrument = 2,
    brass_tube_theta_degree = 3,
    brass_tube_radius = 4,
    brass_tube_extremity = 5,
    brass_radiation_losses = 6,
    brass_tube_losses_gain = 7,
    brass_overblow_note = 8,
    brass_burger_coef = 9,
    brass_tube_radius_rad = 10,
    brass_reed_H = 11,
    brass_reed_height = 12,
    brass_reed_frequency = 13,
    brass_reed_freq = 14,
    brass_reed_W = 15,
    brass_reed_mu = 16,
    brass_reed_mass = 17,
    brass_psi = 18,
    brass_reed_quality_factor = 19,
    brass_reed_Q = 20,
    brass_reed_gain = 21,
    brass_reed_opening = 22,
    brass_reed_viscosity = 23,
    brass_U_a = 24,
    brass_reed_baU = 25,
    brass_reed_flow_inertia = 26,
    brass_reed_phase_lag = 27,
    brass_reed_deph = 28,
    brass_mode = 29,
    brass_hole_closing_time = 30,
    brass_intepolation_time = 31,
    brass_zeta = 32,
    brass_noise_gain = 33,
    brass_noise_color = 34,
    brass_z_cor = 35,
    brass_ap = 36,
    brass_dump_instrument = 37,
    brass_choc = 38,
    brass_embouchure_length = 39,
    brass_embouchure_radius = 40,
    brass_embouchure_conicity = 41,
    brass_cup_radius = 42,
    brass_loss_embouchure = 43,
    brass_loss_embouchure_rad = 44,
    brass_embouchure_gain = 45,
    brass_localized_variables = 46,
    brass_piston = 47,
    brass_pitchbase = 48,
    brass_frequency_shift = 49,
    brass_freq_shift = 50,
    brass_reed_slide_time = 51,
    brass_impedance = 52,
    brass_strong_reed = 53,
    brass_corresp_table = 54,
    brass_gamma_coef = 55,
    brass_gamma_selector = 56,
    brass_note_selector = 57,
    brass_note_corresp_table = 58,
    brass_coarse = 59,
    brass_pitch_tracking = 60,
    brass_pitch_tracking_bp_Q = 61,
    brass_pitch_tracking_bp_width = 62,
    brass_pitch_detected = 63,
    brass_correct_pitch = 64,
    brass_reed_width = 65,
    brass_length_correction_plus = 66,
    brass_length_correction_minus = 67,
    brass_length_correction = 68,
    brass_full_range = 69,
    brass_transient_filter = 70,
    brass_tr_filter_Q = 71,
    brass_tuning_switch = 72,
    brass_gamma_meter = 73,
    brass_attack1_time = 74,
    brass_sustain_time = 75,
    brass_attack2_time = 76,
    brass_release_time = 77,
    brass_register_hole = 78,
    brass_mod_wheel = 79,
    brass_tuning_param_first_step = 80,
    brass_transient_nb_periods = 81,
    brass_pitchtrack_wait = 82,
    brass_breath = 83,
    brass_tube_D = 85,
    brass_reg_D = 86,
    brass_attack_mod = 91,
    // The panel's second "mod" knob; no parameter answers it.
    brass_second_mod = 92,
    brass_gamma_min_selector = 93,
    brass_gamma_max_selector = 94,
    brass_gamma_min = 95,
    brass_gamma_max = 96,
    brass_zeta_tuning = 107,
    brass_tuning_variable = 111,
    brass_vel_ref = 127,
    brass_vel_ref_tuning = 128,
    brass_gamma_ref = 129,
    brass_gamma_ref_tuning = 130,
    brass_baU_pitch = 131,
    brass_tuning_done = 132,
    brass_tuning_done_led = 133,
    brass_tuning_reset = 134,
    brass_breath_sensitivity = 136,
    brass_sustain_time_auto = 137,
    brass_release_time_auto = 138,
    brass_vibrato_gain_gamma = 139,
    brass_vibrato_gain_zeta = 140,
    brass_legato_intepolation_time = 141,
    brass_breath_tune = 142,
    brass_highest_id = 142,
};

// Ports of the brass.
enum t_brass_input : int
{
    brass_in_pitch = 1,
    brass_in_pressure = 2,
    brass_in_gate = 3,
    brass_in_vibrato = 4,
    brass_in_wheel = 5,
    brass_in_breath = 6,
    brass_in_bend = 7,
};
enum t_brass_output : int
{
    brass_out_signal = 1,
    brass_out_fundamental = 2,
};

constexpr int brass_parameter_count = 107;
constexpr int brass_scalar_count = 87;

// The lip oscillator's delays and coefficients (the synthesis keeps its own in the state, one field each).
struct t_brass_lip
{
    int Da;
    int Dm;
    double aa1, aa2, aaD, aaDm1, ba1, ba2, baDm1;
};

// What the bore model reads: the geometry parameters and switches at one moment, so that a retuning off
// the audio thread works on a copy that nothing else writes.
struct t_brass_inputs
{
    double fs;
    double a4;
    double r0, gr, l1, r1, rb, g1, ka, gz, ap, rr;
    int nob;
    double tube_angle, embouchure_angle;
    double end_sign, radiation_switch;
    int localized;
    double z_cor, reed_frequency, register_hole;
    int piston, pitchbase;
    int strong_reed;
    // The lip oscillator, for the weak-reed tables.
    t_brass_lip lip;
};

// The per-note bore: what the bore model writes and the synthesis reads.
struct t_brass_bore
{
    double bore_length[brass_notes];
    int bore_delay[brass_notes];
    int register_delay[brass_notes];
    double ae[brass_notes];
    double be[brass_notes];
    double ac[brass_notes][6];
    double acD[brass_notes][6];
    double bc[brass_notes][6];
    double bcD[brass_notes][6];
    double cone_apex_distance;
    double emb_y;
    double emb_p[5];
    double emb_u[5];
    int emb_delay[4];
};

// Everything a full retuning writes.
struct t_brass_tables
{
    t_brass_bore bore;
    int tube_D[brass_notes];
    int tube_D_copy[brass_notes];
    int note_delay[brass_notes];
    int reg_D[brass_notes];
    int reg_delay[brass_notes];
    int note_corresp[brass_notes];
    // The rate each note's "tube_D", "reg_D" and length correction are counted at: 44.1 kHz for a table no
    // retuning wrote, the record's own rate for one a retuning wrote (its bores are tuned in its samples).
    float delay_rate[brass_notes];
    // The weak-reed method starts every note's tuned values over.
    bool reset_tuned_values;
    // The notes whose delays the retuning wrote, and the entries of the note map it wrote: the rest it
    // leaves as they are when it lands.
    bool retuned[brass_notes];
    bool mapped[brass_notes];
};

// What was done since a retuning was asked for to what the retuning writes, so that where it lands it
// carries every later message, as if it had been in place when they came.
struct t_brass_redo
{
    // A bore geometry since the request: the bore in place is the one to keep.
    bool geometry;
    // Otherwise the bore response of the middle notes since the request, from the inputs of the last one.
    bool response;
    t_brass_inputs response_inputs;
    // A patch line since the request recomputed the delays from the tables, with those length corrections.
    bool prelude;
    int prelude_correction[brass_notes];
    // The length steps since the request or that line, one step a note: x -> min(max(x + shift, low), high).
    int64_t step_shift[brass_notes];
    int step_low[brass_notes];
    int step_high[brass_notes];
    // The entries set since the request of the map in use [0] and the other reed's [1], and the notes whose
    // tuned values have started over since.
    bool map_set[2][brass_notes];
    bool tuned_over[brass_notes];
};

// What the reed not in use keeps until it plays again. The strong reed puts its lips at the notes afresh
// each time, so it keeps only its note map; the weak reed keeps its lips, the note gains and friction they
// had, what those were computed from (the bore radius, friction scale and lip tables), and its note map.
struct t_brass_other_reed
{
    float reed_freq[brass_notes];
    float note_zeta[brass_notes];
    float note_friction[brass_notes];
    float tube_radius;
    float psi;
    float reed_height[brass_notes];
    float reed_mass[brass_notes];
    float reed_width[brass_notes];
    int note_corresp[brass_notes];
};

struct t_ramp
{
    double current;
    double target;
    double step;
};

// A retuning's way: asked (open: not yet handed out, so a second request before the next block that writes over
// all it writes refreshes it), handed out to whoever runs module work (requested), running, ready, and taken
// (idle again).
enum t_brass_job : int
{
    brass_job_idle = 0,
    brass_job_requested = 1,
    brass_job_running = 2,
    brass_job_ready = 3,
    brass_job_open = 4,
};

// One side's part of a retuning asked (the record that plays, or its unplayed copy): the note gains its tuned
// values start over from, what was done since its request to what it writes, and which of the request's
// inputs (and so which result) it takes.
struct t_brass_side_request
{
    float note_zeta[brass_notes];
    t_brass_redo redo;
    int made_from;
};

// A retuning asked: the inputs of each side, and each side's part. The copy's inputs differ from the played
// record's only where the playing moved what a retuning is made from (a lip a note showed); then the two are
// retuned apart.
struct t_brass_request
{
    t_brass_inputs inputs[2];
    bool apart;
    t_brass_side_request side[2];
};

// How many retunings may wait behind the one handed out, each half a second: past that the last one waiting
// gives its place to the next.
constexpr int brass_waiting_most = 16;

// How long after its request a retuning's tables take effect, in the record's own samples at its rate: a
// render then takes them at the same frame every time, whenever the other thread finished them.
constexpr double brass_retuning_latency_seconds = 0.5;

// Which value the glide between notes and the pitch search move.
enum t_brass_moved : int
{
    brass_moves_U_a = 0,
    brass_moves_zeta = 1,
};

// What a note-on takes its glide target from: the note's tuned flow offset, or (in a tuning run) its gain.
enum t_brass_tuned_table : int
{
    brass_tuned_baU_pitch = 0,
    brass_tuned_note_zeta = 1,
};

// The record's head: a module record begins with its header.
struct t_brass_head
{
    t_module header;
};

// What the messages set: the tables and what follows from them and the parameters, and the modes.
struct t_brass_settings
{
    t_brass_tables tables;
    double fundamental_bp_a[brass_notes][5];
    double fundamental_bp_b[brass_notes][5];
    double transient_lp_a[brass_notes][3];
    double transient_lp_b[brass_notes][3];
    float note_zeta[brass_notes];
    float note_friction[brass_notes];
    // The bore radius and friction scale the note gains stand for. A fresh module's weak-reed gains are the
    // editors' lip's, not what its lip tables give; they hold until one of these or a lip table moves, so a
    // patch line giving either the value it has leaves them.
    float note_gains_radius;
    float note_gains_psi;
    float note_opening_saturation[brass_notes];
    int length_correction_copy[brass_notes];

    double lip_form;
    double choc_sign;
    // The reed frequency and the lip's angular frequency as a setting last made them: the retuning's
    // reference, which a note-on showing its own lip in the editor does not move.
    double reed_frequency_setting;
    double lip_omega_setting;
    double closing_fade_step, slide_fade_step;
    int transient_on;

    // Modes.
    double coarse_on;
    int full_range_on;
    int strong_reed_flag;
    t_brass_other_reed other_reed;
    int localized_flag;
    double end_reflection_sign;
    double radiation_switch;
    double tube_angle;
    double embouchure_angle;
    char breath_mode;
    int wheel_mode;
    int measure_on;
    int tuning_on;
    int N_gamma, legato_len, attack1_len, attack2_len, release_len, release_auto_len, sustain_auto_len;
    double N_gamma_r, legato_len_r, attack1_len_r, attack2_len_r, release_len_r, release_auto_len_r;
    double sustain_scale;
};

// What the playing moves: every field a note, a sample or a tuning run writes (messages write some of them
// too). Nothing here points into the record, so that one record's playing can take another's.
struct t_brass_play
{
    // The write position of the four lines.
    int line_pos;
    // How many samples in a row the bore stayed far below hearing, up to the line length: at the full
    // length it is at rest.
    int rest_samples;

    // Lip oscillator.
    int Da;
    int Dm;
    double lip_omega;
    double aa1, aa2, aaD, aaDm1, ba1, ba2, baDm1;
    double prev_aa1, prev_aa2, prev_aaD, prev_aaDm1, prev_ba1, prev_ba2, prev_baDm1;
    int prev_Da;
    int prev_Dm;
    t_ramp lip_delay_glide;

    double closing_fade;
    double phase_fade;
    double slide_fade;
    t_ramp betax;
    t_ramp betau;

    double flow_integrator, flow_integrator_prev, flow_step_prev, flow_gain_prev;
    double U_a;
    double noise_level, noise_b, noise_a1, noise_a2;
    // The breath, lip and parameter values the noise filter was last designed for: it is redesigned only
    // when one of them moves, and its level is restored each sample (the tuning run silences it).
    double noise_for_breath, noise_for_omega, noise_for_h, noise_for_mu, noise_for_gain, noise_for_color;
    double noise_level_designed;
    // The Burger term of the previous radiation input, and for which input and coefficient.
    double burger_prev_in, burger_prev_coef, burger_prev_value;
    double noise_x1, noise_x2, noise_y1, noise_y2;
    uint32_t random_state;
    // Set by a reset: the next note starts the generator as creation left it, however long the module ran
    // silent before that note.
    bool noise_restart_pending;
    double tr_x1, tr_x2, tr_y1, tr_y2;
    double rad_in_prev, rad_out_prev;
    double gamma;
    char zeta_glide_mode;

    // Performance control.
    double gate_prev;
    double velocity;
    int current_note;
    int previous_note;
    int interval;
    double expected_period;
    int velocity_index;
    double velocity_target;
    double breath_gamma;
    double envelope_target;
    double envelope_step;
    char envelope_state;
    char dynamics_mode;
    char follow_state;
    int first_attack;
    double wheel_last;
    int wheel_index;
    int legato;
    int silence_count;
    int reattack_pending;
    double reattack_target;
    int note_sounding;
    int sustain_count;
    int release_step_len;
    double release_step_len_r;
    double zeta;
    double zeta_target;
    double zeta_step;
    t_brass_moved glide_moves;
    double glide_target;
    double glide_step;
    t_brass_tuned_table tuned_table;
    double w_cur;
    double w_prev;
    int transient_len;
    double pitch_ratio;
    double gamma_vibrato;
    double zeta_vibrato;

    // Tuning and pitch measurement.
    char tuning_state;
    int settled;
    double settle_timer;
    int samples_since;
    double prev_fraction;
    int crossings;
    int ready;
    double peak;
    int loud;
    double freq_error;
    int period_count;
    int transient_passed;
    int first_step;
    char pitch_verdict;
    t_brass_moved searched;
    int search_direction;
    double prev_searched;
    double prev_error;
    double lower_bound;
    double upper_bound;
    // The row a tuning run stores its searched value in, per velocity: note `tuned_row_note`'s row of
    // "zeta_tuning" or of "reed_baU".
    bool tuned_row_zeta;
    int tuned_row_note;
    // The flow integrator's swing at half the sample rate, at the last upward crossing, and at how many
    // crossings in a row it grew; the searched value this note's correction began from; and the values a
    // search found the note running away beyond.
    double flow_alternation;
    int flow_growth_count;
    double search_origin;
    double search_low_limit;
    double search_high_limit;
};

// A brass record is its settings and its playing, and what ties them to this record: the rate, the lines,
// the parameters and the retuning's work. The record that plays keeps an unplayed copy of itself, a record of
// its own that is sent every message and never plays (no notes, no samples): a host's switch-on puts the
// copy's settings, playing and parameter values in place of the played record's, so the notes after it sound
// as in a fresh module sent the same messages, whatever was played before it.
struct t_brass : t_brass_head, t_brass_settings, t_brass_play
{
    float sample_rate;
    double sample_rate_d;
    double sample_period;
    double nyquist;
    double lowest_lip_frequency;
    double a4;
    double note_frequency[brass_notes];
    double note_period[brass_notes];

    // The four lines share one write position.
    double pressure_line[brass_line_size];
    double flow_line[brass_line_size];
    double opening_line[brass_line_size];
    double fundamental_line[brass_line_size];
    // How many times the bore went unstable and started again from rest.
    int bore_restarts;

    // The unplayed copy (none in the copy itself), the record that plays (the record itself there), and which
    // side of a retuning's request this record is: 0 the played, 1 the copy.
    t_brass* unplayed;
    t_brass* played;
    int side;

    // A full retuning runs off the audio thread on these copies, kept by the played record for both sides.
    // Its tables take effect at frame `job_due` of the record's own count of frames rendered (`clock`);
    // requests made while another is handed out wait, in order, and each is handed out as the one before it
    // is taken. `late_takes` counts the results that were not ready at their frame, each once when that frame
    // passes (`job_missed`), whether it is taken later or never (the graph rebuilt or closed first).
    std::atomic<int> job;
    int64_t clock;
    int64_t job_due;
    bool job_missed;
    std::atomic<unsigned> late_takes;
    // Of those, the ones put in place later.
    std::atomic<unsigned> late_taken;
    // The retuning handed out and its results, one per side's inputs (the second only when they are apart).
    t_brass_request job_request;
    t_brass_tables job_tables[2];
    // The requests waiting, a ring from `waiting_first`.
    t_brass_request waiting[brass_waiting_most];
    int waiting_first;
    int waiting_count;
    // A request each side has made within the message being taken, asked once both have.
    t_brass_request asking;
    int asking_sides;

    // Parameters: scalars by id, and the tables they edit.
    Parameter* by_id[brass_highest_id + 1];
    BrassFloat floats[55];
    BrassInt ints[32];
    ArrayParameter<float> float_tables[12];
    ArrayParameter<int> int_tables[6];
    ArrayParameter<t_note_vel_control> note_vel_tables[2];

    float* gamma_coef;
    float* gamma_min;
    float* gamma_max;
    float* freq_shift;
    float* reed_freq;
    float* reed_deph;
    float* reed_Q;
    float* reed_mass;
    float* reed_height;
    float* reed_width;
    float* gamma_ref_tuning;
    float* baU_pitch;
    int* note_corresp_table;
    int* vel_ref_tuning;
    int* tuning_done;
    int* length_correction;
    int* tube_D;
    int* reg_D;
    t_note_vel_control* zeta_tuning;
    t_note_vel_control* reed_baU;
};

inline constexpr auto brass_of = record_state<t_brass>;

// The value a glide or the pitch search moves.
inline double& brass_moved(t_brass* self, t_brass_moved moved)
{
    return moved == brass_moves_zeta ? self->zeta : self->U_a;
}

// Note v's entry of the table a note-on takes its glide target from.
inline double brass_tuned_entry(const t_brass* self, int v)
{
    return self->tuned_table == brass_tuned_note_zeta ? self->note_zeta[v] : self->baU_pitch[v];
}

// The row a tuning run stores in.
inline double* brass_tuned_row(const t_brass* self)
{
    t_note_vel_control* table = self->tuned_row_zeta ? self->zeta_tuning : self->reed_baU;
    return table[self->tuned_row_note].velocity;
}

// The value of a scalar parameter (0 for an id that is no scalar).
float brass_value(const t_brass* self, int id);
// A real control held to its declared range, for arithmetic that a value loaded or sent beyond it would
// break; the stored value stays as it came. Whole-number controls are always read so.
float brass_held(const t_brass* self, int id);
int brass_int(const t_brass* self, int id);
// Sets a scalar's value without a notice.
void brass_set_value(t_brass* self, int id, float value);
// Reports a scalar's MIDI value to the record's sink, when it has one.
void brass_notify(t_brass* self, int id);

// tanh(j/65536) for j = 0..655359, filled once for every instance.
const double* brass_tanh_table();
// Read twice every sample: inline.
inline double brass_table_nonlinearity(const double* table, double x)
{
    const double scaled = std::fabs(x) * 65536.0 + 0.5;
    if (!(scaled < brass_tanh_size))
        return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
    const double value = table[static_cast<int>(scaled)];
    return x < 0.0 ? -value : value;
}
double brass_burger(double x, double a);

// The arc tangent within two units in the last place, inline and without branches: the lip opening takes
// it twice every sample, once in the chain each sample waits on. |x| is brought below tan(pi/8) by one
// division (x, (x - 1)/(x + 1) or -1/x about 0, pi/4 or pi/2), and a polynomial in x^2 fitted to
// (atan(t) - t)/t^3 on [0, tan(pi/8)^2] (Chebyshev, error 3e-17) takes it from there.
inline double brass_atan(double x)
{
    constexpr double tan_pi_8 = 0.41421356237309503, tan_3pi_8 = 2.414213562373095;
    constexpr double pi_2_hi = 1.5707963267948966, pi_2_lo = 6.123233995736766e-17;
    constexpr double pi_4_hi = 0.7853981633974483, pi_4_lo = 3.061616997868383e-17;
    const double a = std::fabs(x);
    const bool large = a > tan_3pi_8, middle = a > tan_pi_8;
    const double num = large ? -1.0 : (middle ? a - 1.0 : a);
    const double den = large ? a : (middle ? a + 1.0 : 1.0);
    const double hi = large ? pi_2_hi : (middle ? pi_4_hi : 0.0);
    const double lo = large ? pi_2_lo : (middle ? pi_4_lo : 0.0);
    const double t = num / den;
    const double z = t * t, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double q0 = (-0.3333333333333333 + 0.1999999999999552 * z) +
                      (-0.14285714284666542 + 0.11111111015256361 * z) * z2;
    const double q1 = (-0.09090904578123903 + 0.07692183190826087 * z) +
                      (-0.06664511447381948 + 0.0585814891280221 * z) * z2;
    const double q2 = (-0.0508544973794026 + 0.03923165829558719 * z) + -0.01917688711906226 * z2;
    const double poly = (q0 + q1 * z4) + q2 * z8;
    const double r = hi + (t + (lo + t * z * poly));
    return x < 0.0 ? -r : r;
}

// Bore model (brass_bore.cpp).
void brass_collect_inputs(const t_brass* self, t_brass_inputs& inputs);
void brass_compute_bore_geometry(const t_brass_inputs& in, t_brass_bore& bore);
void brass_bore_response(const t_brass_inputs& in, t_brass_bore& bore, double length, int note);
// The bore response of notes 20..95 again at their present lengths.
void brass_middle_bore_response(const t_brass_inputs& in, t_brass_bore& bore);
// The two retuning methods; both may allocate and take long, so they never run on the audio thread.
void brass_build_note_tables(const t_brass_inputs& in, t_brass_tables& tables);
void brass_build_note_tables_alt(const t_brass_inputs& in, t_brass_tables& tables);
// Delays of the synthesis kept inside the lines.
int brass_clamp_delay(double delay);

// Recomputation (brass_changes.cpp).
void brass_update_lip_filter(t_brass* self);
void brass_set_interpolation_time(t_brass* self, double x);
void brass_update_note_gains(t_brass* self);
void brass_update_note_friction(t_brass* self);
void brass_update_note_opening_saturation(t_brass* self);
void brass_update_friction(t_brass* self);
void brass_update_opening_saturation(t_brass* self);
void brass_build_note_filters(t_brass* self);
void brass_build_note_bandpass_filters(t_brass* self);
void brass_init_note_table(t_brass* self);
void brass_clear_delay_lines(t_brass* self);
// The four lines, the flow integrator and the radiation history alone, for a bore that has gone unstable.
void brass_clear_bore(t_brass* self);
void brass_load_built_in_instrument(t_brass* self);
void brass_copy_lip_set(t_brass* self);
// A new lip frequency: the old lip set is kept for the crossfade and the lip delay glides to the new one.
void brass_reed_change(t_brass* self, double f);
// Every note's zeta row back to its zeta and its flow offsets to 0.
void brass_reset_tuned_rows(t_brass* self);
// The strong reed's lips: each note's lip frequency is the note's own, less its shift.
void brass_lips_at_the_notes(t_brass* self);
// The lip oscillator of a lip of angular frequency w, with the reed gain, quality factor and phase lag as
// they stand; false (and nothing computed) for a lip that does not move.
bool brass_lip_filter(const t_brass* self, double w, t_brass_lip& lip);
// "strong_reed" to 0 or 1: the strong reed takes the lips over from the weak reed, which keeps its voicing
// aside, or gives them back; each reed plays its own note map.
void brass_switch_reed(t_brass* self, int strong);
void brass_set_lengths(t_brass* self);
// Asks for a retuning from the state as it is at the frame the next block begins with. Each side asks within
// the message that reaches both; the request is made once both have (brass_ask_retuning).
void brass_request_retuning(t_brass* self);
// On the played record, after a message reached both sides: makes the request the sides asked for, if any.
void brass_ask_retuning(t_brass* self);
// At a host's switch-on, on the played record: each retuning asked and not yet in place lands as it lands in
// the copy, its result and what was done since its request the copy's.
void brass_take_copys_retunings(t_brass* self);
// At a block start: hands out a request asked before it. Answers the frame of the block (0..frames-1) at
// which a retuning is due or, late, ready to be taken; -1 for none in this block.
int brass_retuning_frame(t_brass* self, int frames);
// At that frame (`frame` of the block): takes the new tables when they are ready, and answers whether it did.
bool brass_take_retuning(t_brass* self, int frame);
// Between blocks, for the graph's holder: runs what was asked on the calling thread and puts it in place at
// once, so the next block plays it. Answers whether it finished any; false as well while another thread runs
// the work.
bool brass_finish_retuning_now(t_brass* self);
void brass_parameter_changed(t_module* record, int id, int reason);
void brass_bore_geometry_now(t_brass* self);
// The bore response of notes 20..95 again at their present lengths.
void brass_bore_response_range(t_brass* self);
void brass_set_tuning_switch(t_brass* self, int on);
// The delays a patch line recomputes for one note from its tables, counted at `table_rate`, for a record at
// `rate`.
void brass_delays_from_tables(float rate, float table_rate, int correction, int tube, int reg, int& note_delay,
                              int& reg_delay);

// A retuning's landing (brass_landing.cpp). A request keeps its inputs and gains and starts its record of
// what comes after it; each change below to what a retuning writes is recorded, on the side that made it, for
// every retuning asked and not yet in place; the landing puts the retuning's tables in place on each side
// with that side's changes made again.
void brass_keep_request(const t_brass* self, t_brass_inputs& inputs, float* note_zeta, t_brass_redo& redo);
void brass_redo_geometry(t_brass* self);
void brass_redo_response(t_brass* self, const t_brass_inputs& in);
void brass_redo_prelude(t_brass* self);
void brass_redo_step(t_brass* self, int note, int delta);
// Entry `note` of the map in use set, or all of it (note -1); map 1 is the other reed's.
void brass_redo_map_set(t_brass* self, int map, int note);
void brass_redo_maps_swapped(t_brass* self);
void brass_redo_tuned_over(t_brass* self);
// A tuning run on note v works on the note's tuned values as a weak-reed retuning asked before it leaves
// them: they start over now, where one is on its way.
void brass_redo_tuning_run(t_brass* self, int v);
void brass_land_retuning(t_brass* self, const t_brass_tables& result, const t_brass_inputs& inputs,
                         const t_brass_side_request& side);

// Per-sample processing (brass_process.cpp).
void brass_process(t_module* record, int frames);
void brass_update_noise_filter(t_brass* self, double v);
// The same design from parameter values read once per block.
void brass_design_noise_filter(t_brass* self, double v, double reed_h, double reed_mu, double gain,
                               double color);
void brass_start_tuning_run(t_brass* self, int v);

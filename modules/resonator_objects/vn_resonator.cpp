/*
 * Implements two resonator modules on one record type: a plain form and a brastle form with four
 * more inputs. Messages reach the parameters through a table whose hooks mostly just raise dirty
 * flags, and the process routines act on those flags at a strike or when a control counter runs
 * out. The sound is either a bank of two-pole modes with a high-pass residual or a waveguide tube,
 * and install_process points the record at the routine for the current choice. vn_reset puts all
 * running state back to its start and has to follow any bulk change of parameters.
 */
#include "modules/resonator_objects/vn_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/modal_random.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/resonator_objects/object_record.h"
#include "modules/resonator_objects/object_shapes.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
using CubeFloat = Parameter_T<CubeDriver, ParameterFloatValue>;

constexpr float base_omega = 1643.807f; // 2 pi x 261.62 Hz
constexpr float initial_omega = 1643.8069f;
constexpr float highest_omega_per_rate = 2.6179938f; // 5/12 of the rate
// Pitch is in octaves, so this is about one cent. Smaller moves do not trigger a recompute.
constexpr float pitch_step = 8.3e-4f;
// Together with highest_pitch this holds a ratio of 1 between about 8.2 Hz and 12.5 kHz.
constexpr float lowest_pitch = -5.0f;
constexpr float highest_pitch = 5.583333f;
// The y coordinate of every shape lookup here, for the listening points as well as for the strike.
constexpr float fixed_y = 0.44375f;
constexpr float output_scale = 3000.0f;
constexpr int control_period = 200;
constexpr int ramp_length = 200;
constexpr int line_length = 2048;
// Wraps an index by masking, also a negative one, which works only while line_length is a power of
// two.
constexpr int line_mask = line_length - 1;
constexpr int key_width = 29;

// One record serves both forms, and brastle tells them apart. Fields for modes and tube exist side
// by side, so switching the type allocates nothing.
struct t_vn_resonator
{
    t_module header;
    bool brastle;
    float rate;
    bool tube_chosen;
    t_vn_mode_set set;
    int quality;
    // Per-mode weights: left and right at the two listening points, exc at the strike point.
    float left[object_mode_capacity], right[object_mode_capacity], exc[object_mode_capacity];
    float gain[object_mode_capacity], a1[object_mode_capacity], a2[object_mode_capacity];
    // omega keeps each mode's frequency from the last recompute, which needs it to rescale y1 and
    // y2 to the new one.
    float y1[object_mode_capacity], y2[object_mode_capacity], omega[object_mode_capacity];
    int in_use, control_counter, tube_counter, listen_counter;
    // The clamped pitch that the current coefficients or delays were computed for, compared
    // against pitch_step.
    float last_pitch;
    // damped and gate_low remember the last control inputs, and the dirty flags hold work back
    // until a process routine reaches its update point. open_tube is the chosen tube form and
    // latched_open the one in force; update_tube or vn_reset copies one to the other.
    unsigned char damped, gate_low, coefficients_dirty, object_dirty, aspect_dirty, excitation_dirty,
        listening_dirty, radius_dirty, tube_dirty, open_tube, modal, latched_open;
    float forward[line_length], backward[line_length];
    int forward_write, backward_read, forward_read, backward_write;
    float output_gain, loop_gain;
    float weights[5];
    float rad_a, rad_b, rad_c, rad_previous_in, rad_state;
    float hp_a, hp_b, hp_state;
    unsigned char residual_active;
    float residual_s1, residual_s2, residual_gain, residual_c1, residual_c2;
    // clear_once lets silent_process wipe modes and outputs a single time after a switch or a
    // reset.
    unsigned char enabled, clear_once, invert;
    // Values held between strikes, so that the inharmonicity, slope and radius inputs do not move
    // a ringing note on every update.
    float cached_b, cached_slope, cached_radius;
    float strike_point;
    // The message id of the lit type button, needed to darken it when another one is pressed.
    int current_button;
    t_smooth_var ramp_left, ramp_right;
    t_modal_random random;

    LinearFloat frequency, inharmonicity, frequency_mod;
    ExpFloat amp;
    LinearFloat amp_freq, amp_mod;
    ExpFloat amp_hp, decay;
    LinearFloat tone, decay_mod;
    CubeFloat decay_muted;
    LinearFloat list_l_x, exci_x;
    ExpFloat ratio;
    LinearFloat exci_x_mod, exci_error, list_r_x;
    LinearInt mono_stero, type;
    ExpFloat tube_radius;
    LinearFloat tube_opening;
    ExpFloat manual[4];
    LinearFloat inharm_opening_mod;

    // Maps a message id to its parameter, or to null for an unknown id. The numbers have to match
    // the vn_ constants, because make_resonator and set_listening look parameters up here without
    // testing the result.
    Parameter* parameter(int id)
    {
        switch (id)
        {
        case 1:
            return &frequency;
        case 2:
            return &inharmonicity;
        case 3:
            return &frequency_mod;
        case 10:
            return &amp;
        case 11:
            return &amp_freq;
        case 12:
            return &amp_mod;
        case 15:
            return &amp_hp;
        case 20:
            return &decay;
        case 21:
            return &decay_mod;
        case 22:
            return &tone;
        case 23:
            return &decay_muted;
        case 30:
            return &list_l_x;
        case 32:
            return &list_r_x;
        case 34:
            return &exci_x;
        case 36:
            return &ratio;
        case 37:
            return &exci_x_mod;
        case 39:
            return &exci_error;
        case 40:
            return &mono_stero;
        case 60:
            return &type;
        case 71:
            return &tube_radius;
        case 72:
            return &tube_opening;
        case 81:
        case 82:
        case 83:
        case 84:
            return &manual[id - 81];
        case 90:
            return &inharm_opening_mod;
        default:
            return nullptr;
        }
    }
};

constexpr auto self_of = record_state<t_vn_resonator>;

constexpr auto view_of = record_view<t_vn_resonator>;

// The order in which vn_load reports values to the outside. The type is in neither list, since its
// nine buttons are reported between the two.
const int reported_before_buttons[] = {
    vn_frequency,  vn_inharmonicity, vn_frequency_mod, vn_amp,         vn_amp_freq, vn_amp_mod, vn_amp_hp,
    vn_decay,      vn_tone,          vn_decay_mod,     vn_decay_muted, vn_list_l_x, vn_exci_x,  vn_ratio,
    vn_exci_x_mod, vn_exci_error,    vn_list_r_x,      vn_mono_stereo, vn_quality};
const int reported_after_buttons[] = {vn_tube_radius, vn_tube_opening, vn_manual_f1,          vn_manual_f2,
                                      vn_manual_f3,   vn_manual_f4,    vn_inharm_opening_mod, vn_on_off};

// A value as the sound uses it: a patch may store any number, the resonator takes it within the range.
template <class P> float held(const P& parameter)
{
    const float v = parameter.value();
    // Tested for finiteness first, because min and max would let a NaN through to the
    // coefficients.
    return std::isfinite(v) ? std::min(std::max(v, parameter.lowerBound), parameter.upperBound)
                            : parameter.lowerBound;
}

// An infinity is clamped but a NaN passes through, so the callers here test with isfinite where a
// signal is involved.
float clampf(float x, float lo, float hi)
{
    return std::min(std::max(x, lo), hi);
}

// 1.4427 is 1 / ln 2. The ratio has to be positive.
float log2_of(float ratio)
{
    return static_cast<float>(std::log(static_cast<double>(ratio)) * 1.4426950408889634);
}

void modal_process(t_module* record, int frames);
void tube_process(t_module* record, int frames);
void silent_process(t_module* record, int frames);

// Has to run after each change of enabled or tube_chosen. Being switched off outranks the object
// type.
void install_process(t_vn_resonator* self)
{
    t_module* record = &self->header;
    if (!self->enabled)
        record->process = silent_process;
    else
        record->process = self->tube_chosen ? tube_process : modal_process;
}

// Positions are held inside the shape table whatever a patch text brought.
float held_position(float x)
{
    return std::isfinite(x) ? clampf(x, 0.0f, 0.999f) : 0.5f;
}

void listening_amplitudes(t_vn_resonator* self, float xl, float xr)
{
    const int n = self->set.mode_count;
    xl = held_position(xl);
    xr = held_position(xr);
    for (int i = 0; i < n; ++i)
    {
        self->left[i] = static_cast<float>(0.5 * mode_shape_at(self->set, i, xl, fixed_y));
        self->right[i] = static_cast<float>(0.5 * mode_shape_at(self->set, i, xr, fixed_y));
    }
}

// Jumps both ramps to their targets instead of gliding, because the weights of a new mode set have
// no earlier value to glide from. A tube has no listening points.
void refresh_listening(t_vn_resonator* self)
{
    if (!self->modal)
        return;
    self->ramp_left.setNow(held(self->list_l_x));
    self->ramp_right.setNow(held(self->list_r_x));
    listening_amplitudes(self, self->ramp_left.current, self->ramp_right.current);
}

// Types 6 and 7 are the closed and the open tube, and the others build a mode set, with 0 and 3
// both giving a string. For a tube only flags change, and tube_process works out the delays later.
// With clear the modes start silent; without it their states stay, so that recompute can carry a
// ringing note over to the new set.
void select_object(t_vn_resonator* self, bool clear)
{
    const int n = vn_mode_count(self->quality);
    const int t = record_saturated_int(held(self->type));
    if (t == 6 || t == 7)
    {
        self->open_tube = t == 7;
        self->modal = 0;
        self->tube_chosen = true;
        self->tube_dirty = 1;
    }
    else
    {
        t_object_kind kind = object_string;
        switch (t)
        {
        case 1:
            kind = object_beam;
            break;
        case 2:
            kind = object_marimba;
            break;
        case 4:
            kind = object_membrane;
            break;
        case 5:
            kind = object_plate;
            break;
        case 8:
            kind = object_custom;
            break;
        default:
            break;
        }
        const float partials[4] = {held(self->manual[0]), held(self->manual[1]), held(self->manual[2]),
                                   held(self->manual[3])};
        vn_build_modes(self->set, kind, n, held(self->ratio), partials);
        // No force enters the new modes until strike_point has computed weights for them, which
        // excitation_dirty asks for.
        for (int i = 0; i < self->set.mode_count; ++i)
            self->exc[i] = 0.0f;
        self->modal = 1;
        self->tube_chosen = false;
        self->coefficients_dirty = self->excitation_dirty = 1;
        if (clear)
            for (int i = 0; i < self->set.mode_count; ++i)
            {
                self->y1[i] = self->y2[i] = 0.0f;
                self->omega[i] = initial_omega;
            }
        refresh_listening(self);
    }
    install_process(self);
}

// Coefficients of a first-order filter for the far end of the tube. Its gain at zero frequency is
// -1 for every opening, and the smaller the radius, the further up it keeps reflecting. At rate
// 44100, radius 0.02 and opening 1, cr is 0.39, rad_b and rad_c are about -0.163 and rad_a is
// about -0.674. Radius and opening have to be above zero.
void radiation_filter(t_vn_resonator* self, float radius, float opening)
{
    const float cr = std::min(344.0f / (self->rate * radius), 2.8274333f);
    const float o = opening;
    const float q = (cr + o) * o;
    self->rad_a = ((cr - o) * o - 1.0f) / (1.0f + q);
    self->rad_b = (1.0f - q) / (1.0f + q);
    self->rad_c = ((o - cr) * o - 1.0f) / (1.0f + q);
}

// Used by the plain form only; the brastle form redoes the filter inside tube_process, where its
// input signals are at hand. A closed tube ignores the opening parameter.
void update_tube_filter(t_vn_resonator* self)
{
    radiation_filter(self, held(self->tube_radius), self->latched_open ? held(self->tube_opening) : 1.0f);
}

// A mode or residual whose state passed this (coefficients moved every few samples on a nearly undamped
// mode get there) is stopped at the next update or block, well before the sum could overflow.
constexpr float state_bound = 1e12f;

void settle(t_vn_resonator* self)
{
    // Goes over the whole array, not just the modes in use. The negated comparison also catches
    // NaN, and both samples of a mode are dropped together, since one alone would leave a jump.
    for (int i = 0; i < object_mode_capacity; ++i)
        if (!(std::fabs(self->y1[i]) <= state_bound && std::fabs(self->y2[i]) <= state_bound))
            self->y1[i] = self->y2[i] = 0.0f;
    if (!(std::fabs(self->residual_s1) <= state_bound && std::fabs(self->residual_s2) <= state_bound))
        self->residual_s1 = self->residual_s2 = 0.0f;
}

// Recomputes modes from the lowest up for pitch p, while P, Y and M are signal samples that bend
// gain, inharmonicity and decay. Each mode is first carried over to its new frequency and then
// given new coefficients. If all modes fit below the frequency limit, the residual filter is set
// up from the values the last mode left in w, U, l and F, so those must survive the loop.
void recompute(t_vn_resonator* self, float p, float P, float Y, float M, float slope_input, bool strike)
{
    settle(self);
    const float amp = held(self->amp);
    const float amp_freq = held(self->amp_freq);
    const float amp_mod = held(self->amp_mod);
    const float decay = held(self->decay);
    const float decay_mod = held(self->decay_mod);
    const float muted = held(self->decay_muted);
    // Inharmonicity and slope are taken afresh only at a strike or after a parameter change.
    // Recomputes caused by pitch or damper alone reuse them, so a held note keeps its spectrum.
    if (self->coefficients_dirty || strike)
    {
        const float b = held(self->inharmonicity) + held(self->inharm_opening_mod) * Y;
        // The cube gives fine control near zero: 0.2 becomes 0.008. A mode's frequency then
        // follows ratio^(1 + b), so b = 1 turns ratio 3 into 9 and b = 0 leaves it at 3.
        self->cached_b = clampf(b * b * b, -1.0f, 1.0f);
        self->cached_slope = self->brastle ? held(self->tone) + slope_input : held(self->tone);
    }
    const float b = self->cached_b;
    const float T = self->brastle ? self->cached_slope : held(self->tone);
    const float U0 = 8.0f / decay;
    // Multiplying by d swaps the decay for a damped one between 0.05 and the full value. With
    // decay 1 and muted 0.2 the damped decay is 0.24, and d is 1 / 0.24, about 4.17.
    const float d = decay / ((decay - 0.05f) * muted + 0.05f);
    const float rate = self->rate;
    const float pitch_factor = fast_exp2(p);
    const int n = self->set.mode_count;
    const int before = self->in_use;
    float F = 1.0f, omega = 0.0f, w = 0.0f, U = 0.0f, l = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float r = self->set.ratios[i];
        l = log2_of(r);
        omega = base_omega * r * pitch_factor * fast_exp2(b * l);
        // The first mode at or above the limit ends the bank, and a NaN frequency does too. This
        // exit has to do the same bookkeeping as the normal end, or the recompute would be
        // repeated at every control point. The residual is only for a complete bank, so it goes
        // off.
        if (!(omega < highest_omega_per_rate * rate))
        {
            self->in_use = i;
            self->residual_active = 0;
            self->coefficients_dirty = 0;
            self->last_pitch = p;
            return;
        }
        // Modes already sounding keep their step between samples while the level is scaled by old
        // over new frequency, so a glide does not click. Modes that were not in use start from
        // zero.
        if (i < before)
        {
            F = self->omega[i] / omega;
            const float y1 = self->y1[i] * F;
            self->y2[i] = y1 - (self->y1[i] - self->y2[i]);
            self->y1[i] = y1;
        }
        else
            self->y1[i] = self->y2[i] = 0.0f;
        self->omega[i] = omega;
        // A negative T makes high modes die faster, a positive one the low modes. At T = -1, ratio
        // 2 doubles the decay rate; at T = 1 it multiplies it by 16, and ratio 32 is left alone. A
        // positive decay_mod M lengthens the decay.
        const float x = (T < 0.0f ? std::min(-T, 1.0f) * l : (5.0f - l) * std::min(T, 1.0f)) - decay_mod * M;
        U = U0 * fast_exp2(x);
        if (self->damped)
            U *= d;
        w = omega / rate;
        const float sn = std::sin(w), cs = std::cos(w);
        // The frequency limit keeps w below 5/6 pi, so the correction factor stays under 6 and its
        // divisor above zero. For low modes alpha comes close to U / rate, so the state falls like
        // e^(-U t).
        const float alpha = sn * U * (dsp::pi_f / (dsp::pi_f - w)) / omega;
        // U cancels out of the gain, so the decay setting does not change this factor except
        // through 1 + alpha. Ratio 4 is the pivot of amp_freq, since l - 2 is zero there.
        self->gain[i] =
            amp * alpha / (2.0f * U) / (1.0f + alpha) * fast_exp2(amp_mod * P + (l - 2.0f) * amp_freq);
        self->a1[i] = -2.0f * cs / (1.0f + alpha);
        self->a2[i] = (1.0f - alpha) / (1.0f + alpha);
    }
    self->in_use = n;
    // The residual is a second-order high-pass at the last mode's frequency, with 32 times that
    // mode's damping term. It stands in for what would sound above the bank.
    if (n > 0)
    {
        const float sn = std::sin(w), cs = std::cos(w);
        const float alpha = (dsp::pi_f / (dsp::pi_f - w)) * 32.0f * U * sn / omega;
        const float E = 1.0f / (1.0f + alpha);
        self->residual_gain =
            (0.5f * amp / omega) * (1.0f + cs) * E * fast_exp2(amp_mod * P + (l - 2.0f) * amp_freq);
        self->residual_c1 = -2.0f * cs * E;
        self->residual_c2 = (1.0f - alpha) * E;
        // The residual follows the last mode's frequency, so it reuses that mode's scale F. When
        // it was off, its old state belongs to another sound and is dropped.
        if (self->residual_active)
        {
            const float s1 = self->residual_s1 * F;
            self->residual_s2 = s1 - (self->residual_s1 - self->residual_s2);
            self->residual_s1 = s1;
        }
        else
            self->residual_s1 = self->residual_s2 = 0.0f;
        self->residual_active = 1;
    }
    self->coefficients_dirty = 0;
    self->last_pitch = p;
}

// Picks the strike position for one hit and computes how strongly it drives each mode. The two
// random draws make a normally distributed offset, and they happen even with an error of 0, so the
// random sequence advances by two on each call.
void strike_point(t_vn_resonator* self, float X, float Y)
{
    float e = held(self->exci_x) + held(self->exci_x_mod) * X;
    // The brastle form accepts only positions from 0.5 to 0.72323. A NaN gets past the clamp and
    // is replaced just below.
    e = self->brastle ? clampf(e, 0.5f, 0.72323f) : clampf(e, 0.0f, 1.0f);
    if (!std::isfinite(e))
        e = 0.5f;
    const int u1 = modal_random_next(self->random);
    const int u2 = modal_random_next(self->random);
    // Box-Muller: a draw below 32768 keeps the argument of the logarithm above zero.
    const float g = std::sqrt(-2.0f * std::log(1.0f - static_cast<float>(u1) / 32768.0f)) *
                    std::cos(2.0f * dsp::pi_f * (1.0f - static_cast<float>(u2) / 32768.0f));
    const float error = held(self->exci_error);
    // The spread grows with the square of the error. Position 0.5 and error 0.5 give s = 0.05, so
    // g = -1 moves the strike to 0.45.
    const float s = 0.20000002f * error * error;
    float x = 0.0f;
    // The spread is limited by the distance to the nearer end in the direction of the offset, and
    // what still overshoots is folded back at 0 or 1.
    if (g < 0.0f)
        x = std::fabs(e + g * std::min(e, s));
    else
    {
        x = e + g * std::min(s, 1.0f - e);
        if (x > 1.0f)
            x = 2.0f - x;
    }
    x = clampf(x, 0.02f, 0.98f);
    self->strike_point = x;
    // The excitation y modulation is fixed at 0, so the y input never moves the point.
    (void)Y;
    for (int i = 0; i < self->set.mode_count; ++i)
        self->exc[i] = static_cast<float>(0.5 * mode_shape_at(self->set, i, x, fixed_y));
    self->excitation_dirty = 0;
}

// Damper and gate of one sample; answers whether the damper changed and whether this is a strike.
void read_controls(t_vn_resonator* self, float damper, float gate, bool& damper_change, bool& strike)
{
    // The input works upside down: a damper signal of 0.1 or less damps the object.
    const unsigned char damped = damper > 0.1f ? 0 : 1;
    damper_change = damped != self->damped;
    self->damped = damped;
    strike = false;
    if (gate > 0.1f)
    {
        // Only the step from low to high strikes. Gate values 0, 1, 1, 0, 1 strike on the second
        // and the fifth sample.
        if (self->gate_low)
        {
            strike = true;
            self->gate_low = 0;
        }
    }
    else
        self->gate_low = 1;
}

// The ports both forms read; the inputs that only the brastle twin has read the pitch in vn_resonator.
struct t_vn_ports
{
    const float* damper;
    const float* force;
    const float* pitch;
    const float* exci;
    const float* inharm;
    const float* gate;
    const float* radius;
    const float* opening;
    const float* decay;
    const float* slope;
    float* left;
    float* right;
    // A single unconnected buffer makes both process routines return before writing anything.
    bool ok() const
    {
        for (const float* in : {damper, force, pitch, exci, inharm, gate, radius, opening, decay, slope})
            if (in == nullptr)
                return false;
        return left != nullptr && right != nullptr;
    }
};

t_vn_ports ports_of(const t_vn_resonator* self, t_module* record)
{
    const float* pitch = module_get_input_buffer(record, vn_in_pitch);
    // The plain form has only six inputs, so the four others borrow the pitch buffer, which also
    // lets ok() pass. As a result decay_mod follows the pitch input there, while the borrowed
    // radius, opening and slope signals go unused.
    const auto twin_only = [&](int port)
    { return self->brastle ? module_get_input_buffer(record, port) : pitch; };
    return {module_get_input_buffer(record, vn_in_damper),
            module_get_input_buffer(record, vn_in_force),
            pitch,
            module_get_input_buffer(record, vn_in_exci_x),
            module_get_input_buffer(record, vn_in_inharmonicity),
            module_get_input_buffer(record, vn_in_gate),
            twin_only(vn_in_radius),
            twin_only(vn_in_opening),
            twin_only(vn_in_decay),
            twin_only(vn_in_slope),
            module_get_output_buffer(record, vn_out_left),
            module_get_output_buffer(record, vn_out_right)};
}

// For each sample it reads the controls, rebuilds or recomputes if it is time, places the strike,
// moves the listening points, and only then runs the filters. The order matters: a rebuild zeroes
// the drive weights, and strike_point has to fill them again before the force of the same sample
// goes in.
void modal_process(t_module* record, int frames)
{
    t_vn_resonator* self = self_of(record);
    const t_vn_ports io = ports_of(self, record);
    if (!io.ok())
        return;
    // Messages change parameters between blocks, so these are read once for the whole block.
    const float frequency = held(self->frequency);
    const float frequency_mod = held(self->frequency_mod);
    const float amp_hp = held(self->amp_hp);
    const bool stereo = record_saturated_int(held(self->mono_stero)) == 1;
    settle(self);
    for (int j = 0; j < frames; ++j)
    {
        bool damper_change = false, strike = false;
        read_controls(self, io.damper[j], io.gate[j], damper_change, strike);
        const float P = io.pitch[j];
        float p = frequency + frequency_mod * P;
        p = std::isfinite(p) ? clampf(p, lowest_pitch, highest_pitch) : 0.0f;
        const bool due = self->control_counter <= 0;
        const bool moved = std::fabs(p - self->last_pitch) > pitch_step;
        // On a brastle strike at a new pitch the old ringing is cut instead of being bent to the
        // new frequency.
        if (strike && self->brastle && moved)
            for (int i = 0; i < self->set.mode_count; ++i)
                self->y1[i] = self->y2[i] = 0.0f;
        // A new object waits for a strike or a control point. A new aspect ratio in the brastle
        // form waits for the strike alone, so the sounding note is left as it is.
        const bool rebuild =
            ((strike || due) && self->object_dirty) || (self->brastle && strike && self->aspect_dirty);
        bool run = false;
        if (rebuild)
        {
            self->object_dirty = self->aspect_dirty = 0;
            select_object(self, false);
            self->coefficients_dirty = self->excitation_dirty = 1;
            run = true;
        }
        else if (strike || due)
            run = moved || self->coefficients_dirty || damper_change;
        else
            run = damper_change;
        if (run)
            recompute(self, p, P, io.inharm[j], io.decay[j], io.slope[j], strike);
        // Each strike draws a new point. Between strikes a changed position takes effect at the
        // next control point.
        if (strike || (due && self->excitation_dirty))
            strike_point(self, io.exci[j], io.inharm[j]);
        if (self->listen_counter <= 0)
        {
            // Counting 19 down to 0 makes the listening points move once every 20 samples, since
            // each move recomputes the weights of all modes.
            self->listen_counter = 19;
            if (self->listening_dirty)
            {
                self->ramp_left.glideTo(held(self->list_l_x));
                self->ramp_right.glideTo(held(self->list_r_x));
                self->listening_dirty = 0;
            }
            const bool left_moved = self->ramp_left.tick();
            // Both ramps tick before the test. Joined directly by ||, the right one would stand
            // still while the left one moves.
            const bool right_moved = self->ramp_right.tick();
            if (left_moved || right_moved)
                listening_amplitudes(self, self->ramp_left.current, self->ramp_right.current);
        }
        else
            --self->listen_counter;
        const float F = io.force[j];
        float L = 0.0f, R = 0.0f;
        const int n = self->in_use;
        for (int i = 0; i < n; ++i)
        {
            const float y =
                self->exc[i] * F + dsp::anti_denormal - self->a1[i] * self->y1[i] - self->a2[i] * self->y2[i];
            // y minus y2 turns the two-pole into a band-pass, which rejects constant force. It has
            // to be taken before y2 is overwritten.
            const float heard = self->gain[i] * (y - self->y2[i]);
            L += self->left[i] * heard;
            R += self->right[i] * heard;
            self->y2[i] = self->y1[i];
            self->y1[i] = y;
        }
        float h = 0.0f;
        if (self->residual_active)
        {
            const float y = F + (self->brastle ? dsp::anti_denormal : 0.0f) -
                            self->residual_c1 * self->residual_s1 - self->residual_c2 * self->residual_s2;
            // The second difference of the state is what makes the residual a high-pass.
            h = self->residual_gain * amp_hp * (y - 2.0f * self->residual_s1 + self->residual_s2);
            self->residual_s2 = self->residual_s1;
            self->residual_s1 = y;
        }
        io.left[j] = output_scale * (L + h);
        io.right[j] = stereo ? output_scale * (R + h) : io.left[j];
        // Recomputes come at most 200 samples apart in their checks: the counter restarts at 199
        // when due, and a strike does not reset it.
        self->control_counter = due ? control_period - 1 : self->control_counter - 1;
    }
    // A silent residual path settles on exact zeros rather than running into denormals.
    if (std::fabs(self->residual_s1) < 1e-30f && std::fabs(self->residual_s2) < 1e-30f)
        self->residual_s1 = self->residual_s2 = 0.0f;
}

// Sets the loss of one trip round the tube. A longer decay brings it closer to 1, and so does a
// higher pitch, because a shorter loop is passed more often. Undamped, with decay 1, pitch 0 and
// no modulation, it is e^-0.0153, about 0.985.
void update_loop_gain(t_vn_resonator* self, float P, float p)
{
    const float decay = held(self->decay);
    const float Td = self->damped ? (decay - 0.05f) * held(self->decay_muted) + 0.05f : decay;
    const float M = P;
    self->loop_gain = std::exp(-0.015289351f / (fast_exp2(held(self->decay_mod) * M) * Td * fast_exp2(p)));
}

// Sets the gains, the delay and the interpolation for a new pitch. Only the read positions move;
// the write positions and the waves in the lines stay, so the tube keeps ringing. The chosen tube
// form takes effect here as well.
void update_tube(t_vn_resonator* self, float p, float P, float M)
{
    self->latched_open = self->open_tube;
    update_loop_gain(self, M, p);
    self->output_gain = held(self->amp) * fast_exp2((held(self->amp_mod) - 1.0f) * P);
    // The two tones are 2 and 4 times 261.62 Hz. A closed tube inverts the wave on each trip and
    // so needs half the delay of an open one for the same pitch.
    const float ft = self->latched_open ? 523.24f : 1046.48f;
    const float D = self->rate / (fast_exp2(p) * ft);
    const float whole = std::floor(D - 0.75f);
    int N = 0;
    // Too short, too long or NaN delays are held at 2 or 2046. The fixed weights are what the loop
    // below would give for d = 1.5.
    if (!(whole >= 2.0f) || whole > 2046.0f)
    {
        N = whole > 2046.0f ? 2046 : 2;
        const float fixed[5] = {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f};
        std::memcpy(self->weights, fixed, sizeof fixed);
    }
    else
    {
        N = static_cast<int>(whole);
        // d lies between 1.5 and 2.5, around the middle of the five taps: a D of 100.3 gives whole
        // = 99 and d = 2.05. At exactly 2 the third weight is 1 and the rest are 0.
        const float d = D - whole + 0.75f;
        for (int k = 0; k < 5; ++k)
        {
            float w = 1.0f;
            for (int m = 0; m < 5; ++m)
                if (m != k)
                    w *= (d - static_cast<float>(m)) / static_cast<float>(k - m);
            self->weights[k] = w;
        }
    }
    self->forward_read = (self->forward_write - N) & line_mask;
    self->backward_read = (self->backward_write - N) & line_mask;
    self->last_pitch = p;
    self->tube_dirty = 0;
}

// Later weights reach older samples. The mask brings an index below zero round to the end of the
// line.
float tap(const float* line, int at, const float* w)
{
    float sum = 0.0f;
    for (int k = 0; k < 5; ++k)
        sum += w[k] * line[(at - k) & line_mask];
    return sum;
}

// One sample goes round the loop in a fixed order: read the backward wave, reflect it with the
// force into the forward line, read that, filter it at the far end and write it back. Both read
// positions advance before use, and both lines are written at the position one past the last.
void tube_process(t_module* record, int frames)
{
    t_vn_resonator* self = self_of(record);
    const t_vn_ports io = ports_of(self, record);
    if (!io.ok())
        return;
    // The shared flag is taken over for this block and acted on at the first sample, then dropped
    // so that the filter is not redone on each one.
    bool radius_dirty = self->brastle && self->radius_dirty;
    self->radius_dirty = 0;
    const float frequency = held(self->frequency);
    const float frequency_mod = held(self->frequency_mod);
    for (int j = 0; j < frames; ++j)
    {
        bool damper_change = false, strike = false;
        read_controls(self, io.damper[j], io.gate[j], damper_change, strike);
        if (self->brastle && (strike || radius_dirty || self->tube_counter <= 0))
        {
            // The radius input is sampled at a strike or after a parameter change and then held,
            // while the opening input is followed every ten samples.
            if (strike || radius_dirty)
            {
                const float R = held(self->tube_radius) / fast_exp2(io.radius[j]);
                self->cached_radius = std::isfinite(R) && R > 0.0f ? R : held(self->tube_radius);
            }
            const float o = self->latched_open
                                ? clampf(held(self->tube_opening) * fast_exp2(io.opening[j]), 0.1f, 1.0f)
                                : 1.0f;
            radiation_filter(self, self->cached_radius, o);
            radius_dirty = false;
        }
        const float P = io.pitch[j];
        float p = frequency + frequency_mod * P;
        p = std::isfinite(p) ? clampf(p, lowest_pitch, highest_pitch) : 0.0f;
        // An update needs a reason, either a moved pitch or a dirty flag, and also a moment,
        // either a strike or the tenth sample. A damper change alone skips the wait but touches
        // only the loop gain, at the pitch already in force.
        if ((std::fabs(p - self->last_pitch) > pitch_step || self->tube_dirty) &&
            (strike || self->tube_counter <= 0))
            update_tube(self, p, P, io.decay[j]);
        else if (damper_change)
            update_loop_gain(self, io.decay[j], self->last_pitch);

        self->backward_read = (self->backward_read + 1) & line_mask;
        const float vb = tap(self->backward, self->backward_read, self->weights);
        // The force goes through the high-pass from design_high_pass first, because a constant
        // push would otherwise build up in the loop.
        const float v = io.force[j] - self->hp_a * self->hp_state;
        const float h = (v - self->hp_state) * self->hp_b;
        self->hp_state = v;
        self->forward_write = (self->forward_write + 1) & line_mask;
        self->forward[self->forward_write] = h - 0.999f * vb;
        self->forward_read = (self->forward_read + 1) & line_mask;
        const float e = tap(self->forward, self->forward_read, self->weights);
        const float y = self->rad_b * e + self->rad_c * self->rad_previous_in - self->rad_a * self->rad_state;
        self->rad_previous_in = e;
        self->rad_state = y;
        // The end filter inverts at low frequencies. An open end keeps that inversion and a closed
        // one undoes it.
        const float r = self->latched_open ? y : -y;
        self->backward_write = (self->backward_write + 1) & line_mask;
        self->backward[self->backward_write] = self->loop_gain * r;
        float out = self->output_gain * r;
        // The negated test sends out 0 for a NaN as well as for tiny values.
        if (!(std::fabs(out) >= 1e-30f))
            out = 0.0f;
        io.left[j] = io.right[j] = out;
        self->tube_counter = self->tube_counter <= 0 ? 9 : self->tube_counter - 1;
    }
    // Snaps the three filter memories to zero once they are inaudible, so that a silent tube does
    // not compute with denormals.
    for (float* state : {&self->hp_state, &self->rad_state, &self->rad_previous_in})
        if (std::fabs(*state) < 1e-30f)
            *state = 0.0f;
}

// Writes silence for one block and then returns at once until clear_once is raised again. The tube
// lines are not wiped here; vn_reset does that.
void silent_process(t_module* record, int frames)
{
    t_vn_resonator* self = self_of(record);
    if (!self->clear_once)
        return;
    for (int i = 0; i < self->set.mode_count; ++i)
        self->y1[i] = self->y2[i] = 0.0f;
    // Only this block's own samples: a graph's buffers may be shorter than 1024.
    for (int port = vn_out_left; port <= vn_out_right; ++port)
        if (float* out = module_get_output_buffer(record, port); out != nullptr && frames > 0)
            std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    self->clear_once = 0;
}

// A first-order high-pass at 30 Hz by the bilinear transform. Both ways of writing the tangent
// mean the same value but can differ in the last bits of a float, so merging them could change one
// form's output slightly.
void design_high_pass(t_vn_resonator* self)
{
    const float angle = 30.0f * dsp::pi_f / self->rate;
    const float t = self->brastle ? std::tan(angle) : std::sin(angle) / std::cos(angle);
    self->hp_b = 1.0f / (1.0f + t);
    self->hp_a = (t - 1.0f) / (t + 1.0f);
}

// Restarts the sound without touching any parameter. select_object goes first, because the lines
// after it set flags that it also writes and read the tube form that it chooses. The rate and the
// parameters must already be set.
void vn_reset(t_module* record)
{
    t_vn_resonator* self = self_of(record);
    select_object(self, true);
    // gate_low makes a gate that is already high count as a strike on the first sample.
    self->coefficients_dirty = self->excitation_dirty = self->damped = self->gate_low = self->tube_dirty = 1;
    self->clear_once = 1;
    self->object_dirty = self->aspect_dirty = 0;
    self->last_pitch = 0.0f;
    self->cached_b = self->cached_slope = 0.0f;
    self->control_counter = control_period;
    self->tube_counter = 10;
    self->listen_counter = 20;
    // With no mode in use nothing is heard from the bank until a recompute, which then starts each
    // mode from zero.
    self->in_use = 0;
    // A provisional delay of ten samples, with weights that pass the middle tap. tube_dirty makes
    // update_tube replace both.
    self->forward_write = 10;
    self->backward_read = 0;
    self->forward_read = 0;
    self->backward_write = 10;
    self->output_gain = 1.0f;
    self->loop_gain = 0.0f;
    const float weights[5] = {0, 0, 1, 0, 0};
    std::memcpy(self->weights, weights, sizeof weights);
    self->rad_previous_in = self->rad_state = self->hp_state = 0.0f;
    std::memset(self->forward, 0, sizeof self->forward);
    std::memset(self->backward, 0, sizeof self->backward);
    self->latched_open = self->open_tube;
    if (self->brastle)
    {
        self->cached_radius = held(self->tube_radius);
        self->radius_dirty = 1;
    }
    else
        update_tube_filter(self);
    self->residual_active = 0;
    self->residual_s1 = self->residual_s2 = 0.0f;
    design_high_pass(self);
}

// The parameter a message id acts on: with the invert flag the two listening points trade ids.
int acting_id(const t_vn_resonator* self, int id)
{
    if (self->invert && (id == vn_list_l_x || id == vn_list_r_x))
        return id == vn_list_l_x ? vn_list_r_x : vn_list_l_x;
    return id;
}

// Makes the nine buttons act as one choice. Pressing another button darkens the old one and stores
// the new type. Releasing the lit one reports it lit again, since one type has to stay chosen. The
// object is selected anew in each case, so pressing the lit button also silences ringing modes.
void select_type_button(t_vn_resonator* self, int id, int v)
{
    t_module* record = &self->header;
    if (v != 0 && id != self->current_button)
    {
        record_report_int(record, self->current_button, 0);
        self->type.setValue(static_cast<float>(id - vn_first_type_button));
        self->current_button = id;
    }
    else if (v == 0 && id == self->current_button)
        record_report_int(record, id, 1);
    select_object(self, true);
}

void mark_coefficients(t_vn_resonator* self)
{
    self->coefficients_dirty = 1;
}

// For amplitude and decay parameters, which both the mode bank and the tube use. The flag of the
// one not playing simply waits.
void mark_coefficients_and_tube(t_vn_resonator* self)
{
    self->coefficients_dirty = self->tube_dirty = 1;
}

void mark_damped_decay(t_vn_resonator* self)
{
    // While undamped this value has no part in the coefficients, and the next damper change
    // recomputes them anyway.
    if (self->damped)
        self->coefficients_dirty = 1;
}

void mark_excitation(t_vn_resonator* self)
{
    self->excitation_dirty = 1;
}

// The ratio matters only to two-dimensional mode sets. The brastle form leaves it for the next
// strike, the plain form takes it at the next control point.
void mark_aspect(t_vn_resonator* self)
{
    if (self->set.two_dimensional && self->modal)
        (self->brastle ? self->aspect_dirty : self->object_dirty) = 1;
}

// Leaves the rebuild to modal_process, so a burst of messages costs one rebuild instead of one
// each.
void mark_object(t_vn_resonator* self)
{
    self->object_dirty = 1;
}

// Unlike mark_object this acts at once, because a change of type may have to switch the process
// routine.
void choose_object(t_vn_resonator* self)
{
    select_object(self, true);
}

// The brastle form divides the radius by an input signal, so it can only be worked out inside
// tube_process.
void change_radius(t_vn_resonator* self)
{
    if (self->brastle)
        self->radius_dirty = 1;
    else
        update_tube_filter(self);
}

void change_opening(t_vn_resonator* self)
{
    // The brastle form needs no flag here, since tube_process reads the opening anew every ten
    // samples.
    if (!self->brastle)
        update_tube_filter(self);
}

// Controls are MIDI positions: past them the exponential curves leave every finite range.
int held_position(int v)
{
    // This overload holds control positions, while the float one above holds places on the object.
    // The argument's type decides which is called, so a cast can silently pick the wrong range.
    return std::min(std::max(v, 0), 127);
}

// The listening points glide to a new place; with the invert flag the two trade message ids.
template <int Id> void set_listening(t_module* record, const t_message*, float, int v)
{
    t_vn_resonator* self = self_of(record);
    // The swap happens here and not in the sound code, so list_l_x drives the left output with or
    // without the flag.
    const int id = acting_id(self, Id);
    Parameter* p = self->parameter(id);
    p->setMidiValue(held_position(v));
    (id == vn_list_l_x ? self->ramp_left : self->ramp_right).glideTo(p->getValue());
    self->listening_dirty = 1;
}

// Applies the same swap as set_listening, so asking an id gives back what was sent to it.
template <int Id> double listening_answer(const t_module* record)
{
    const t_vn_resonator* self = view_of(record);
    return (acting_id(self, Id) == vn_list_l_x ? self->list_l_x : self->list_r_x).getMidiValue();
}

// The excitation error answers under a second id too.
double exci_error_answer(const t_module* record)
{
    return view_of(record)->exci_error.getMidiValue();
}

// Stores the value as read and moves the lit button only for 0 to 8. The object itself is not
// built here, because vn_load resets the module afterwards.
void load_type(t_module* record, const std::string& text)
{
    t_vn_resonator* self = self_of(record);
    const float value = record_text_float(text);
    self->type.setValue(value);
    const int whole = record_saturated_int(value);
    if (whole >= 0 && whole <= 8)
        self->current_button = vn_first_type_button + whole;
}

void save_damped_decay(const t_module* record, std::ostream& out, const char* indent)
{
    // Written separately because its key column is one wider than that of the other values.
    record_write_float(out, indent, "decay0_damped", key_width + 1, view_of(record)->decay_muted.getValue(),
                       true);
}

template <int Id> void press_type_button(t_module* record, const t_message*, float, int v)
{
    select_type_button(self_of(record), Id, held_position(v));
}

// Answers from the stored type rather than from current_button, held to the range in the same way
// as select_object does.
template <int Id> double type_button_answer(const t_module* record)
{
    return record_saturated_int(held(view_of(record)->type)) == Id - vn_first_type_button ? 1 : 0;
}

template <int Id> constexpr t_parameter_row type_button_row()
{
    return hook_row(Id).setting_with(press_type_button<Id>).answering_with(type_button_answer<Id>);
}

// clear_once is raised on both transitions, but only silent_process uses it, so switching off
// wipes the modes and the outputs in the next block.
void switch_on_off(t_module* record, const t_message*, float, int v)
{
    t_vn_resonator* self = self_of(record);
    self->enabled = held_position(v) != 0;
    install_process(self);
    self->clear_once = 1;
}

// The usual row: a whole position from 0 to 127 sets the parameter, and it is saved as a number.
template <auto Field> constexpr t_parameter_row control_row(int id, const char* key)
{
    return parameter_row<Field>(id, key).by_whole_number().clamped(0, 127).saving_number();
}

// The four manual partials go into the custom mode set, so changing one asks for a rebuild.
template <int K> constexpr t_parameter_row manual_row(int id, const char* key)
{
    return field_row(row_parameter, id, key, record_element<&t_vn_resonator::manual, K>)
        .by_whole_number()
        .clamped(0, 127)
        .saving_number()
        .on_change(record_hook<mark_object>);
}

// A row without a change hook is for a value the sound code reads by itself, such as frequency
// once per block or exci_error at a strike. A new parameter that feeds cached coefficients needs a
// hook, or it stays unheard until something else forces a recompute.
constexpr t_parameter_row vn_rows[] = {
    control_row<&t_vn_resonator::frequency>(vn_frequency, "frequency"),
    control_row<&t_vn_resonator::inharmonicity>(vn_inharmonicity, "inharmonicity")
        .on_change(record_hook<mark_coefficients>),
    control_row<&t_vn_resonator::frequency_mod>(vn_frequency_mod, "frequency_mod"),
    control_row<&t_vn_resonator::amp>(vn_amp, "amp").on_change(record_hook<mark_coefficients_and_tube>),
    control_row<&t_vn_resonator::amp_freq>(vn_amp_freq, "amp_freq").on_change(record_hook<mark_coefficients>),
    control_row<&t_vn_resonator::amp_mod>(vn_amp_mod, "amp_mod")
        .on_change(record_hook<mark_coefficients_and_tube>),
    control_row<&t_vn_resonator::amp_hp>(vn_amp_hp, "amp_hp"),
    control_row<&t_vn_resonator::decay>(vn_decay, "decay0")
        .on_change(record_hook<mark_coefficients_and_tube>),
    control_row<&t_vn_resonator::tone>(vn_tone, "gamma").on_change(record_hook<mark_coefficients>),
    control_row<&t_vn_resonator::decay_mod>(vn_decay_mod, "decay0_mod")
        .on_change(record_hook<mark_coefficients_and_tube>),
    control_row<&t_vn_resonator::decay_muted>(vn_decay_muted, "decay0_damped")
        .on_change(record_hook<mark_damped_decay>)
        .saving_with(save_damped_decay),
    control_row<&t_vn_resonator::list_l_x>(vn_list_l_x, "list_l_x")
        .setting_with(set_listening<vn_list_l_x>)
        .answering_with(listening_answer<vn_list_l_x>),
    control_row<&t_vn_resonator::exci_x>(vn_exci_x, "exci_x").on_change(record_hook<mark_excitation>),
    control_row<&t_vn_resonator::ratio>(vn_ratio, "ratio").on_change(record_hook<mark_aspect>),
    control_row<&t_vn_resonator::exci_x_mod>(vn_exci_x_mod, "exci_x_mod"),
    control_row<&t_vn_resonator::exci_error>(vn_exci_error, "exci_error"),
    control_row<&t_vn_resonator::list_r_x>(vn_list_r_x, "list_r_x")
        .setting_with(set_listening<vn_list_r_x>)
        .answering_with(listening_answer<vn_list_r_x>),
    control_row<&t_vn_resonator::mono_stero>(vn_mono_stereo, "mono_stereo"),
    int_row<&t_vn_resonator::quality>(vn_quality, "quality")
        .clamped(0, 127)
        .on_change(record_hook<mark_object>),
    control_row<&t_vn_resonator::type>(vn_type, "type")
        .on_change(record_hook<choose_object>)
        .loading_with(load_type),
    control_row<&t_vn_resonator::tube_radius>(vn_tube_radius, "tube_radius")
        .on_change(record_hook<change_radius>),
    control_row<&t_vn_resonator::tube_opening>(vn_tube_opening, "tube_opening")
        .on_change(record_hook<change_opening>),
    manual_row<0>(vn_manual_f1, "manual_f1"),
    manual_row<1>(vn_manual_f2, "manual_f2"),
    manual_row<2>(vn_manual_f3, "manual_f3"),
    manual_row<3>(vn_manual_f4, "manual_f4"),
    control_row<&t_vn_resonator::inharm_opening_mod>(vn_inharm_opening_mod, "inharm_opening_mod"),
    t_object_switch<t_vn_resonator, &t_vn_resonator::enabled, key_width>::row(vn_on_off, switch_on_off),
    hook_row(vn_exci_error_also).answering_with(exci_error_answer),
    type_button_row<vn_first_type_button + 0>(),
    type_button_row<vn_first_type_button + 1>(),
    type_button_row<vn_first_type_button + 2>(),
    type_button_row<vn_first_type_button + 3>(),
    type_button_row<vn_first_type_button + 4>(),
    type_button_row<vn_first_type_button + 5>(),
    type_button_row<vn_first_type_button + 6>(),
    type_button_row<vn_first_type_button + 7>(),
    type_button_row<vn_first_type_button + 8>(),
};

constexpr t_parameter_table vn_table = parameter_table(vn_rows)
                                           .reading_messages(reading_finite_positions)
                                           .answering(rounding_position, refusal_untouched, false)
                                           .key_field(key_width, true)
                                           .reading_names_in_place();

int vn_get_parameter(t_module* record, int id, t_message* answer)
{
    if (answer != nullptr && (id == vn_list_l_y || id == vn_list_r_y || id == vn_exci_y))
    {
        // The fixed y coordinates answer without touching the value.
        answer->kind = message_int;
        answer->parameter_id = id;
        answer->module_id = static_cast<int32_t>(record->id);
        return 0;
    }
    return parameter_table_get(vn_table, record, id, answer);
}

// The type buttons report between the others, each lit or dark.
int vn_load(t_module* record, std::istream& in)
{
    t_vn_resonator* self = self_of(record);
    parameter_table_read_pairs(vn_table, record, in);
    // The reset comes after the pairs are read, because it builds the object and the filters from
    // those values.
    vn_reset(record);
    if (record->exported)
    {
        for (int id : reported_before_buttons)
            record_report(record, id);
        // The stored type may lie outside the range, so the lit button is found from the held
        // value, the one that sounds.
        const int current = record_saturated_int(held(self->type));
        for (int t = 0; t <= vn_last_type_button - vn_first_type_button; ++t)
            record_report_int(record, vn_first_type_button + t, t == current ? 1 : 0);
        for (int id : reported_after_buttons)
            record_report(record, id);
    }
    return 0;
}

// Builds either form. The creation line is read in its own order, rate, block size, then the
// invert number, and the block size is read only to get past it. Answers null when the record
// cannot be made.
t_module* make_resonator(const char* line, const char* type_name, bool brastle)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    reader.blockSize();
    const int invert = reader.wholeNumber();
    t_vn_resonator* self = module_new_record<t_vn_resonator>(reader, brastle ? 10 : 6, 2, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    object_record_install<t_vn_resonator>(record);
    record->set_parameter = parameter_table_set_slot<vn_table>;
    record->get_parameter = vn_get_parameter;
    record->save = parameter_table_save_slot<vn_table>;
    record->load = vn_load;
    record->reset = vn_reset;
    // Both have to be set before vn_reset at the end, which designs filters from the rate and
    // branches on the form.
    self->brastle = brastle;
    self->rate = rate;
    self->frequency.init(vn_frequency, -2, 2, 0, "frequency", DisplayKind::Plain);
    self->inharmonicity.init(vn_inharmonicity, -1, 1, 0, "inharmonicity", DisplayKind::Plain);
    self->frequency_mod.init(vn_frequency_mod, 0, 2, 0, "frequency_mod", DisplayKind::Plain);
    self->amp.init(vn_amp, 0.25f, 4, 1, "amp", DisplayKind::Plain);
    self->amp_freq.init(vn_amp_freq, -1, 1, 0.6f, "amp_freq", DisplayKind::Plain);
    self->amp_mod.init(vn_amp_mod, -1, 1, 0, "amp_mod", DisplayKind::Plain);
    self->amp_hp.init(vn_amp_hp, 0.01f, 1, 0.01f, "amp_hp", DisplayKind::Plain);
    self->decay.init(vn_decay, 0.05f, 35, 1, "decay", DisplayKind::Plain);
    self->tone.init(vn_tone, -1, 1, 0, "tone", DisplayKind::Plain);
    // The brastle form starts with full decay modulation, since it has an input of its own for it.
    // In the plain form the pitch input takes that role, so it starts at none.
    self->decay_mod.init(vn_decay_mod, -1, 1, brastle ? 1.0f : 0.0f, "decay_mod", DisplayKind::Plain);
    self->decay_muted.init(vn_decay_muted, 0, 1, 0.2f, "decay_muted", DisplayKind::Plain);
    self->list_l_x.init(vn_list_l_x, 0.01f, 0.99f, 0.5f, "list_l_x", DisplayKind::Plain);
    self->exci_x.init(vn_exci_x, 0.05f, 0.95f, 0.5f, "exci_x", DisplayKind::Plain);
    self->ratio.init(vn_ratio, 1, 20, 1.5f, "ratio", DisplayKind::Plain);
    self->exci_x_mod.init(vn_exci_x_mod, -1, 1, 0, "exci_x_mod", DisplayKind::Plain);
    self->exci_error.init(vn_exci_error, 0, 1, 0, "exci_error", DisplayKind::Plain);
    self->list_r_x.init(vn_list_r_x, 0.01f, 0.99f, 0.5f, "list_r_x", DisplayKind::Plain);
    self->mono_stero.init(vn_mono_stereo, 0, 1, 0, "mono_stero", DisplayKind::Plain);
    self->type.init(vn_type, 0, 8, 0, "type", DisplayKind::Plain);
    self->tube_radius.init(vn_tube_radius, 0.005f, 0.4f, 0.02f, "tube_radius", DisplayKind::Plain);
    self->tube_opening.init(vn_tube_opening, 0.005f, 1, 1, "tube_opening", DisplayKind::Plain);
    for (int i = 0; i < 4; ++i)
        self->manual[i].init(vn_manual_f1 + i, 1, 100, 1, (std::string("manual_f") + char('1' + i)).c_str(),
                             DisplayKind::Plain);
    self->inharm_opening_mod.init(vn_inharm_opening_mod, -0.2f, 0.2f, 0, "inharm_opening_mod",
                                  DisplayKind::Plain);
    // The second argument gives the ramps their length; later calls pass only the value.
    self->ramp_left.setNow(held(self->list_l_x), ramp_length);
    self->ramp_right.setNow(held(self->list_r_x), ramp_length);
    self->quality = 2;
    self->in_use = 0;
    const int listed[] = {
        vn_frequency,         vn_inharmonicity, vn_frequency_mod, vn_amp,       vn_amp_freq,
        vn_amp_mod,           vn_amp_hp,        vn_decay,         vn_tone,      vn_decay_mod,
        vn_decay_muted,       vn_list_l_x,      vn_exci_x,        vn_ratio,     vn_exci_x_mod,
        vn_exci_error,        vn_list_r_x,      vn_mono_stereo,   vn_type,      vn_tube_radius,
        vn_tube_opening,      vn_manual_f1,     vn_manual_f2,     vn_manual_f3, vn_manual_f4,
        vn_inharm_opening_mod};
    for (int id : listed)
        module_add_parameter(record, self->parameter(id), 0);
    self->invert = invert > 0;
    self->current_button = vn_first_type_button;
    self->enabled = 1;
    // Last, because it reads the parameters, the quality and the form set above.
    vn_reset(record);
    return record;
}
} // namespace

t_module* create_vn_resonator(const char* line)
{
    return make_resonator(line, "vn_resonator", false);
}

t_module* create_vn_reso_brastle(const char* line)
{
    return make_resonator(line, "vn_reso_brastle", true);
}

int vn_resonator_modes_in_use(const t_module* record)
{
    // The count from the last recompute: 0 after a reset, and lower than the set's size when high
    // modes passed the frequency limit.
    return view_of(record)->in_use;
}

float vn_resonator_mode_omega(const t_module* record, int mode)
{
    const t_vn_resonator* self = view_of(record);
    // In radians per second. Modes past the count in use may still show an earlier value, and an
    // index outside the array answers 0.
    return mode >= 0 && mode < object_mode_capacity ? self->omega[mode] : 0.0f;
}

float vn_resonator_mode_state(const t_module* record, int mode)
{
    const t_vn_resonator* self = view_of(record);
    return mode >= 0 && mode < object_mode_capacity ? self->y1[mode] : 0.0f;
}

bool vn_resonator_residual_active(const t_module* record)
{
    return view_of(record)->residual_active != 0;
}

float vn_resonator_strike_point(const t_module* record)
{
    // The point after the random error and the final clamp, so between 0.02 and 0.98 once a strike
    // has happened.
    return view_of(record)->strike_point;
}

void vn_resonator_seed(t_module* record, unsigned seed)
{
    // The same seed makes the strike errors repeat, as long as the strikes come in the same order.
    modal_random_seed(self_of(record)->random, seed);
}

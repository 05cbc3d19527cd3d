// The block callback: gate, velocity, breath and controllers become the breath envelope and the flow gain;
// the lip oscillator, the flow through the lips and the bore filter make the mouthpiece pressure; the
// bell radiates it. While tuning, the band-passed pressure is measured and the note's tables corrected.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/ports.h"
#include "modules/brass/brass_state.h"

namespace
{
// The loudest note (the strong reed over the weak reed's bores at full velocity) drives the bore pressure to
// 6; a flow offset (pitch bend or "U_a") can make the flow integrator grow without limit, and at 32 the bore
// has left any playing level.
constexpr double unphysical_pressure = 32.0;
// The loudest notes radiate 1.7 and band-pass to 3.8: beyond this knee the outputs bend smoothly toward full
// scale, below it they pass as the model makes them.
constexpr double full_scale_knee = 0.9;
// Far below anything heard (a note plays the bore near 1e-2): a bore whose every value stayed below this
// for a whole line length is at rest, and what is left in it is dropped.
constexpr double rest_level = 1e-10;
// The flow integrator adds the pressure one sample back to its own value two samples back, which gives it
// a mode at half the sample rate; a flow offset (pitch bend plus "U_a") above a value that depends on the
// note and the breath makes that mode grow by itself without bound. A new offset sets it swinging; where
// the offset is stable the swing dies away, elsewhere it grows: a swing past this, grown at each of the last
// few crossings, is a note gone unstable. A steady note swings it by 1e-4 at most.
constexpr double growing_alternation = 3e-4;
constexpr int growing_crossings = 3;
// The guard damps the swing each time it passes the level above, so a note whose swing grows slowly holds
// its pitch and level however long it is held: growth and damping take turns. A swing ten times that level
// is damped at every crossing, grown or not: a swing that would outgrow damping every few periods, and run
// the note away to full scale, is held so at a playing level at nearly every note, rate and velocity, and
// the note keeps the pitch the search brings it to.
constexpr double held_alternation = 10.0 * growing_alternation;
// The swing of a note held so stays below this (0.04 at most); one that outgrows even damping at every
// crossing passes it on the way to full scale, and only there does the search step back.
constexpr double runaway_alternation = 0.1;

// How a run of samples may go: every setting and input considered; the default settings with finite
// inputs (plain); and plain with the lip, friction and glide ramps and the crossfades all at their ends
// (steady). Nothing but a new note moves a ramp or a crossfade within a block.
enum t_run : int
{
    run_any = 0,
    run_plain = 1,
    run_steady = 2,
};

// What stays the same for a whole block.
struct t_block
{
    const float* pitch;
    const float* pressure;
    const float* gate;
    const float* vibrato;
    const float* wheel;
    const float* breath;
    const float* bend;
    float* out;
    float* fundamental;
    int frames;
    const double* tanh_table;
    double ro, rv, inertia, hole_closing, loss_rad, burger, c_ro, k_bend;
    double dg, dz, breath_sensitivity;
    int overblow, pitchtrack_wait;
    double bend_value;
    double reed_h, reed_mu, noise_gain, noise_color;
    double half_rv_r, rv_r, ro_r;
    float phase_step;
    // The radiated part of the pressure in a conical bore, and the opening of lips at rest.
    double apex, rest_area;
    // No input of the block is infinite or no number.
    bool finite_inputs;
    // Where the samples run to for now: the block's end, or the frame a retuning is due at.
    int stop;
};

// A sample handed on: within full scale, odd and rising, so that its zero crossings stay where they were.
inline float within_full_scale(double x)
{
    const double a = std::fabs(x);
    if (a <= full_scale_knee)
        return static_cast<float>(x);
    const double bent = full_scale_knee +
                        (1.0 - full_scale_knee) * std::tanh((a - full_scale_knee) / (1.0 - full_scale_knee));
    return static_cast<float>(std::copysign(bent, x));
}

inline int back(const t_brass* self, int m)
{
    return (self->line_pos - m) & (brass_line_size - 1);
}

inline double clamp01(double x)
{
    return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0;
}

inline int clamp_index(int i)
{
    return i < 0 ? 0 : (i > 127 ? 127 : i);
}

inline int index_of(double x)
{
    if (!(x > -1e9 && x < 1e9))
        return 0;
    return clamp_index(static_cast<int>(std::floor(x)));
}

double range_of(const t_brass* self, int n)
{
    return static_cast<double>(self->gamma_max[n]) - self->gamma_min[n];
}

double gamma_at(const t_brass* self, int n, int i)
{
    return self->gamma_min[n] + range_of(self, n) * clamp_index(i) / 127.0;
}

// The velocity index of a breath value; a note whose range is empty has only index 0.
double scaled_index(const t_brass* self, int n, double v)
{
    const double range = range_of(self, n);
    if (!(range > 0.0))
        return 0.0;
    return (v - self->gamma_min[n]) * 127.0 / range;
}

double row(const t_brass* self, int i)
{
    return self->zeta_tuning[self->current_note][clamp_index(i)];
}

// One step of a linear ramp toward a target; true once it got there.
inline bool ramp_step(double& value, double target, double step)
{
    if (std::fabs(target - value) > std::fabs(step))
    {
        value += step;
        return false;
    }
    value = target;
    return true;
}

inline void advance(t_ramp& r)
{
    ramp_step(r.current, r.target, r.step);
}

void notify_editors(t_brass* self, int v)
{
    const struct
    {
        int id;
        double value;
    } editors[] = {
        {brass_gamma_selector, self->gamma_coef[v]},
        {brass_gamma_min_selector, self->gamma_min[v]},
        {brass_gamma_max_selector, self->gamma_max[v]},
        {brass_frequency_shift, self->freq_shift[v]},
        {brass_reed_frequency, self->reed_freq[v]},
        {brass_reed_phase_lag, self->reed_deph[v]},
        {brass_reed_quality_factor, self->reed_Q[v]},
        {brass_reed_mu, self->reed_mass[v]},
        {brass_reed_H, self->reed_height[v]},
        {brass_reed_W, self->reed_width[v]},
        {brass_vel_ref, static_cast<double>(self->vel_ref_tuning[v])},
        {brass_gamma_ref, self->gamma_ref_tuning[v]},
        {brass_tuning_done_led, static_cast<double>(self->tuning_done[v])},
    };
    for (const auto& e : editors)
    {
        brass_set_value(self, e.id, static_cast<float>(e.value));
        brass_notify(self, e.id);
    }
}

// A release from the breath V: over `length` samples, with zeta stepping down the velocity rows.
void start_release(t_brass* self, int length, double length_r, bool automatic)
{
    const double v = self->breath_gamma;
    const int n = self->current_note;
    self->envelope_target = 0.0;
    self->envelope_state = 'Z';
    self->follow_state = 'h';
    self->envelope_step = -v * length_r;
    const double raw = std::floor(scaled_index(self, n, v) + 0.5);
    int i0 = raw < 0.0 ? (automatic ? self->tuning_on : 0) : index_of(raw);
    self->velocity_index = i0;
    self->zeta_target = row(self, i0 - 1);
    // From silence or from the bottom row the quotient has no value: step over the whole release.
    double steps = length;
    if (v > 0.0 && i0 > 0)
        steps = std::floor((v - self->gamma_min[n]) / v * length / i0);
    if (!(steps >= 1.0))
        steps = 1.0;
    self->release_step_len = static_cast<int>(std::min(steps, 1e9));
    self->release_step_len_r = 1.0 / self->release_step_len;
    self->zeta_step = (self->zeta_target - self->zeta) * self->release_step_len_r;
    self->loud = 0;
    if (self->tuning_on)
        self->tuning_state = 'n';
    self->silence_count = 0;
    self->note_sounding = 0;
    self->pitch_ratio = 1.0;
}

void rising_edge(t_brass* self, const t_block& b, int i)
{
    self->pitch_verdict = '|';
    // The note and the velocity are the edge's own sample's: a sample further on may lie in the next block,
    // and the k-th sample of a block is a different one at every block size.
    const float pitch = b.pitch[i];
    const double note = std::floor(12.0 * pitch + 60.5);
    const double v_breath = self->breath_gamma;
    if (note >= 1.0 && note <= 127.0)
    {
        const int p = static_cast<int>(note);
        const int v = clamp_index(self->note_corresp_table[p]);
        self->interval = v - self->current_note;
        self->expected_period = self->note_period[v];
        brass_set_value(self, brass_note_selector, static_cast<float>(self->note_corresp_table[v]));
        brass_notify(self, brass_note_selector);
        if (self->coarse_on != 0.0)
        {
            brass_update_opening_saturation(self);
            brass_update_friction(self);
        }
        else
        {
            notify_editors(self, v);
            self->glide_target = brass_tuned_entry(self, v);
            self->glide_step = (self->glide_target - brass_moved(self, self->glide_moves)) * self->N_gamma_r;
            self->betax.target = self->note_opening_saturation[v];
            self->betax.step = (self->betax.target - self->betax.current) * self->N_gamma_r;
            self->betau.target = self->note_friction[v];
            self->betau.step = (self->betau.target - self->betau.current) * self->N_gamma_r;
        }
        self->closing_fade = 0.0;
        const double f = brass_value(self, brass_reed_frequency);
        if (f >= self->lowest_lip_frequency && f <= self->nyquist)
            brass_reed_change(self, f);
        self->previous_note = self->current_note;
        self->current_note = v;
    }
    const int n = self->current_note;
    self->w_cur = n >= b.overblow ? brass_value(self, brass_register_hole) : 1.0;
    self->w_prev = self->previous_note < b.overblow ? 1.0 : self->w_cur;
    self->velocity = clamp01(b.pressure[i]);
    self->transient_len = static_cast<int>(std::min(
        std::floor(brass_int(self, brass_transient_nb_periods) * self->expected_period / self->sample_period),
        1e9));
    self->period_count = 0;
    self->transient_passed = 0;
    self->search_low_limit = -std::numeric_limits<double>::infinity();
    self->search_high_limit = std::numeric_limits<double>::infinity();

    const double vb = v_breath;
    bool attack = false;
    if (self->silence_count > 20)
    {
        self->legato = 0;
        attack = self->wheel_mode == 0;
    }
    else
        self->legato = 1;
    double x = self->envelope_target;
    double d = x - vb;
    if (attack || self->dynamics_mode == 'c')
    {
        const int i_vel = clamp_index(static_cast<int>(std::floor(127.0 * self->velocity)));
        self->velocity_index = i_vel;
        self->velocity_target = gamma_at(self, n, i_vel);
        if (attack)
        {
            self->dynamics_mode = 'c';
            self->first_attack = 1;
        }
        if (self->legato && !attack)
        {
            x = self->velocity_target;
            self->envelope_step = (x - vb) * self->legato_len_r;
            self->zeta_target = row(self, i_vel);
            self->zeta_step = (self->zeta_target - self->zeta) * self->legato_len_r;
            d = x - vb <= 1.0 ? 0.0 : x - vb;
        }
        else
        {
            x = std::min(self->velocity_target * self->sustain_scale,
                         static_cast<double>(self->gamma_max[n]));
            self->zeta_target = row(self, index_of(scaled_index(self, n, x)));
            const float t = fast_exp2(static_cast<float>(brass_value(self, brass_attack_mod) * (64 - i_vel)));
            self->envelope_step = (x - vb) * self->attack1_len_r / t;
            self->zeta_step = (self->zeta_target - self->zeta) * self->attack1_len_r / t;
            self->legato = 0;
            d = x - vb;
        }
    }
    else if (self->dynamics_mode == 'd')
    {
        self->follow_state = 'g';
        self->velocity_index = self->wheel_index;
        self->zeta_target = row(self, self->wheel_index);
        self->velocity_target = gamma_at(self, n, self->wheel_index);
        x = self->velocity_target;
        self->envelope_step = (x - vb) * self->N_gamma_r;
        self->zeta_step = (self->zeta_target - self->zeta) * self->N_gamma_r;
        d = x - vb;
    }
    self->envelope_target = x;
    if (d <= 1.0 && self->interval < -7 && vb > 0.0)
    {
        // A big downward leap breaks the note: release over the legato time, then attack again.
        self->envelope_state = 'Z';
        self->envelope_target = 0.0;
        self->reattack_target = x;
        self->reattack_pending = 1;
        self->envelope_step = -vb * self->legato_len_r;
    }
    else
        self->envelope_state = 'W';
    if (self->tuning_on)
        brass_start_tuning_run(self, n);
    else
        self->note_sounding = 1;
}

void breath_controller(t_brass* self, const t_block& b, int i)
{
    const int n = self->current_note;
    const double breath = clamp01(b.breath[i]);
    const double x = breath != 0.0 ? self->gamma_max[n] * breath : 0.0;
    const double step = (x - self->breath_gamma) * self->N_gamma_r;
    const double bend = std::isfinite(b.bend[i]) ? b.bend[i] : 0.0;
    double zt = row(self, 0);
    if (self->gamma_min[n] < x)
        zt = (1.0 - bend * b.breath_sensitivity) * row(self, index_of(scaled_index(self, n, x)));
    const double zstep = (zt - self->zeta) * self->N_gamma_r;
    if (std::fabs(x - self->breath_gamma) > std::fabs(step))
    {
        self->breath_gamma += step;
        self->zeta += zstep;
    }
    else
    {
        self->breath_gamma = x;
        self->zeta = zt;
    }
    self->envelope_target = x;
}

void follow_wheel(t_brass* self, double wheel)
{
    if (!self->note_sounding || self->wheel_mode == 0 || wheel == self->wheel_last)
        return;
    const int n = self->current_note;
    self->dynamics_mode = 'd';
    self->pitch_verdict = '|';
    double scaled = std::floor(127.0 * clamp01(wheel));
    const int c = scaled < 1.0 ? 0 : clamp_index(static_cast<int>(scaled));
    if (self->first_attack)
    {
        self->first_attack = 0;
        self->follow_state = c < self->velocity_index ? 'e' : (c > self->velocity_index ? 'f' : 'g');
    }
    else
        switch (self->follow_state)
        {
        case 'e':
            if (c >= self->velocity_index)
                self->follow_state = 'g';
            break;
        case 'f':
            if (c <= self->velocity_index)
                self->follow_state = 'g';
            break;
        case 'g':
            if (c != self->velocity_index)
            {
                self->velocity_index = c;
                self->envelope_state = 'W';
                self->velocity_target = gamma_at(self, n, c);
                self->envelope_target = self->velocity_target;
                self->zeta_target = row(self, c);
                self->envelope_step = (self->envelope_target - self->breath_gamma) * self->N_gamma_r;
                self->zeta_step = (self->zeta_target - self->zeta) * self->N_gamma_r;
            }
            break;
        case 'h':
            self->velocity_index = c;
            self->velocity_target = gamma_at(self, n, c);
            break;
        default:
            break;
        }
    self->wheel_last = wheel;
    self->wheel_index = c;
}

// The sustained breath, until the automatic release.
inline void sustain(t_brass* self)
{
    if (++self->sustain_count > self->sustain_auto_len && self->dynamics_mode != 'd')
        start_release(self, self->release_auto_len, self->release_auto_len_r, true);
}

void envelope(t_brass* self)
{
    const int n = self->current_note;
    double& v = self->breath_gamma;
    switch (self->envelope_state)
    {
    case 'W':
        if (!ramp_step(v, self->envelope_target, self->envelope_step))
            self->zeta += self->zeta_step;
        else
        {
            self->zeta = self->zeta_target;
            self->envelope_state = 'X';
            self->envelope_target = self->velocity_target;
            self->envelope_step = (self->envelope_target - v) * self->attack2_len_r;
            self->zeta_target = row(self, index_of(scaled_index(self, n, self->envelope_target) + 0.5));
            self->zeta_step = (self->zeta_target - self->zeta) * self->attack2_len_r;
        }
        break;
    case 'X':
        if (!ramp_step(v, self->envelope_target, self->envelope_step))
            self->zeta += self->zeta_step;
        else
        {
            self->zeta = self->zeta_target;
            self->envelope_state = 'Y';
            self->sustain_count = 0;
        }
        break;
    case 'Y':
        sustain(self);
        break;
    case 'Z':
        if (!ramp_step(v, self->envelope_target, self->envelope_step))
        {
            self->zeta += self->zeta_step;
            if (!self->reattack_pending &&
                self->velocity_index == index_of(scaled_index(self, n, v) + 0.5) + 1)
            {
                self->zeta = row(self, self->velocity_index);
                self->velocity_index = std::max(self->velocity_index - 1, 0);
                self->zeta_target = row(self, self->velocity_index);
                self->zeta_step = (self->zeta_target - self->zeta) * self->release_step_len_r;
            }
        }
        else
        {
            v = 0.0;
            if (self->reattack_pending)
            {
                self->envelope_state = 'W';
                self->envelope_target = self->reattack_target;
                self->envelope_step = self->envelope_target * self->legato_len_r;
                self->zeta_target = row(self, self->velocity_index);
                self->zeta_step = (self->zeta_target - self->zeta) * self->legato_len_r;
            }
            self->reattack_pending = 0;
            if (self->silence_count < 1000000)
                ++self->silence_count;
        }
        break;
    default:
        break;
    }
}

// The envelope of a tuning run: ramps only, the states above decide where to.
void tuning_envelope(t_brass* self)
{
    double& v = self->breath_gamma;
    if (self->envelope_state == 'W')
    {
        if (ramp_step(v, self->envelope_target, self->envelope_step))
            self->envelope_state = 'Y';
    }
    else if (self->envelope_state == 'Z')
    {
        if (ramp_step(v, self->envelope_target, self->envelope_step))
        {
            v = 0.0;
            self->peak = 0.0;
            self->transient_passed = 0;
        }
    }
}

double step_m(const t_brass* self)
{
    return (self->velocity_index > 19 ? 50.0 : 10.0) / self->sample_rate_d;
}

void restart_measure(t_brass* self)
{
    self->pitch_verdict = '|';
    self->period_count = 0;
    self->transient_passed = 0;
}

bool verdict_given(const t_brass* self)
{
    return self->pitch_verdict == '{' || self->pitch_verdict == '}' || self->pitch_verdict == '~';
}

void breath_to(t_brass* self, double target, double rate)
{
    self->envelope_target = target;
    self->envelope_step = (target - self->breath_gamma) * rate;
    self->envelope_state = 'W';
}

void end_run(t_brass* self, int v)
{
    self->tuning_done[v] = 0;
    brass_set_value(self, brass_tuning_done_led, 0.0f);
    brass_notify(self, brass_tuning_done_led);
}

void tuning_sample(t_brass* self)
{
    const int v = self->current_note;
    const double fs = self->sample_rate_d;
    int& m = self->velocity_index;
    self->noise_level = 0.0;
    switch (self->tuning_state)
    {
    case 'r':
        if (self->envelope_state != 'Y')
            break;
        if (!self->settled)
        {
            self->transient_passed = 0;
            self->period_count = 0;
            if (self->loud)
                self->settle_timer += self->sample_period;
            if (self->settle_timer > 1.0)
            {
                self->settled = 1;
                self->settle_timer = 0.0;
            }
        }
        else if (self->pitch_verdict == '{')
        {
            self->baU_pitch[v] = static_cast<float>(self->U_a);
            self->glide_target = self->U_a;
            self->lower_bound = 0.0;
            self->upper_bound = 4.0;
            self->tuned_row_zeta = true;
            self->tuned_row_note = v;
            self->searched = brass_moves_zeta;
            self->tuned_table = brass_tuned_baU_pitch;
            self->glide_moves = brass_moves_U_a;
            self->glide_step = 0.0;
            self->zeta_glide_mode = 'm';
            self->search_direction = -1;
            self->tuning_state = 's';
            breath_to(self, self->envelope_target + 1.0 / 127.0, 50.0 / fs);
            restart_measure(self);
        }
        break;
    case 's':
        if (self->loud && verdict_given(self))
        {
            double target = self->envelope_target + 1.0 / 127.0;
            if (target >= self->gamma_max[v])
            {
                target = self->gamma_max[v];
                self->tuning_state = 't';
            }
            breath_to(self, target, 50.0 / fs);
            restart_measure(self);
        }
        break;
    case 't':
        if (self->loud)
        {
            if (verdict_given(self))
            {
                const double target = std::max(self->envelope_target - 1.0 / 127.0, 0.0);
                breath_to(self, target, (target < 0.45 ? 10.0 : 50.0) / fs);
                self->pitch_verdict = '|';
            }
        }
        else
        {
            const double breath = self->breath_gamma;
            self->gamma_min[v] = static_cast<float>(breath - (self->gamma_max[v] - breath) * 0.016);
            const double range = range_of(self, v);
            const int j =
                range > 0.0 ? index_of(127.0 * (self->gamma_ref_tuning[v] - self->gamma_min[v]) / range) : 0;
            self->vel_ref_tuning[v] = j;
            self->reed_baU[v][j] = self->baU_pitch[v];
            self->zeta_tuning[v][j] = self->note_zeta[v];
            self->zeta_tuning[v][0] = self->zeta;
            self->zeta_tuning[v][1] = self->zeta;
            self->tuning_state = 'u';
            self->envelope_state = 'Z';
            self->envelope_target = 0.0;
            self->envelope_step = -breath * self->release_len_r;
            self->transient_passed = 0;
            self->settle_timer = 0.0;
        }
        break;
    case 'u':
        self->transient_passed = 0;
        if (self->breath_gamma == 0.0)
        {
            m = clamp_index(self->vel_ref_tuning[v]);
            const double target = gamma_at(self, v, m);
            self->envelope_target = target;
            self->envelope_step = target * self->attack1_len_r;
            self->zeta = self->zeta_tuning[v][m];
            self->envelope_state = 'W';
            self->tuning_state = 'v';
            self->pitch_verdict = '|';
            self->period_count = 0;
            self->settled = 0;
        }
        break;
    case 'v':
        self->period_count = 0;
        self->transient_passed = 0;
        if (self->envelope_state == 'Y' && self->loud && !self->settled)
        {
            self->settle_timer += self->sample_period;
            if (self->settle_timer > 1.0)
            {
                self->settled = 1;
                self->settle_timer = 0.0;
                self->tuning_state = 'w';
            }
        }
        break;
    case 'w':
        if (self->pitch_verdict == '{' && self->envelope_state == 'Y')
        {
            if (m < self->vel_ref_tuning[v] || m > 126)
                self->tuning_state = 'x';
            else
                ++m;
            breath_to(self, gamma_at(self, v, m), step_m(self));
            restart_measure(self);
        }
        break;
    case 'x':
        if (verdict_given(self))
        {
            const double s = brass_moved(self, self->searched);
            double* tuned_row = brass_tuned_row(self);
            tuned_row[clamp_index(m)] = s > 0.0 ? s : tuned_row[clamp_index(m + 1)];
            --m;
            breath_to(self, gamma_at(self, v, m), 10.0 / fs);
            restart_measure(self);
            if (m < 0)
            {
                self->tuning_state = 'n';
                self->envelope_state = 'Z';
                self->envelope_target = 0.0;
                self->envelope_step = -self->breath_gamma * step_m(self);
                m = 0;
                if (self->zeta_glide_mode == 'l')
                    end_run(self, v);
            }
        }
        else if (!self->loud)
        {
            if (m > 7)
            {
                self->tuning_state = 'r';
                m = clamp_index(self->vel_ref_tuning[v]);
                breath_to(self, gamma_at(self, v, m), step_m(self));
                self->zeta = self->zeta_tuning[v][m];
                restart_measure(self);
            }
            else
            {
                double* tuned_row = brass_tuned_row(self);
                for (int k = clamp_index(m); k >= 0; --k)
                    tuned_row[k] = tuned_row[k + 1];
                self->tuning_state = 'n';
                self->envelope_state = 'Z';
                self->envelope_target = 0.0;
                self->envelope_step =
                    -self->breath_gamma * (self->zeta_glide_mode == 'm' ? self->release_len_r : step_m(self));
                m = 0;
                end_run(self, v);
            }
        }
        break;
    default:
        break;
    }
    tuning_envelope(self);
}

// Holds a value within [low, high]; true when it had to.
bool hold_within(double& s, double low, double high)
{
    if (s > high)
        s = high;
    else if (s < low)
        s = low;
    else
        return false;
    return true;
}

void search_step(t_brass* self)
{
    double& s = brass_moved(self, self->searched);
    const double first = brass_value(self, brass_tuning_param_first_step);
    const double denominator = self->freq_error - self->prev_error;
    // Two equal errors give no secant: start over with a first step.
    if (self->first_step || denominator == 0.0)
    {
        self->first_step = 0;
        self->prev_searched = s;
        if (self->pitch_ratio > 1.0)
            s -= first * self->search_direction;
        else
            s += first * self->search_direction;
    }
    else
    {
        double next = (self->prev_searched - s) * self->freq_error / denominator + s;
        // Two errors nearly alike give a secant far out of the note's reach, where the model runs away at
        // once: a step goes no further than ten first steps.
        const double reach = 10.0 * first;
        next = std::isfinite(next) ? std::clamp(next, s - reach, s + reach) : s;
        self->prev_searched = s;
        s = next;
        if (hold_within(s, self->lower_bound, self->upper_bound))
            self->first_step = 1;
    }
    // No step, first or secant, goes back to where this note was found growing.
    if (hold_within(s, self->search_low_limit, self->search_high_limit))
        self->first_step = 1;
    self->prev_error = self->freq_error;
}

// At an upward crossing, with the flow integrator's value `v` of this sample: when its mode at half the
// sample rate is growing, the mode is dropped from the integrator, whose two interleaved sums meet at their
// mean (the flow's own level stays, and so does the note's pitch). Only where the mode runs away, past a
// level no note that holds reaches, does a pitch search that stepped into it go back halfway to where this
// note's correction began and stay on that side from then on: a note corrected to where the mode grows
// slowly keeps its correction however long it is held.
__attribute__((noinline)) void flow_grows(t_brass* self, double& v)
{
    const double alternation = std::fabs(v - 2.0 * self->flow_integrator + self->flow_integrator_prev) * 0.25;
    self->flow_growth_count = alternation > self->flow_alternation ? self->flow_growth_count + 1 : 0;
    self->flow_alternation = alternation;
    if (!(alternation > growing_alternation &&
          (self->flow_growth_count >= growing_crossings || alternation > held_alternation)))
        return;
    // The next run of growth is measured from the swing the next crossing finds.
    self->flow_alternation = std::numeric_limits<double>::max();
    self->flow_growth_count = 0;
    v = self->flow_integrator = 0.5 * (v + self->flow_integrator);
    if (alternation < runaway_alternation || !self->measure_on || !self->note_sounding)
        return;
    double& s = brass_moved(self, self->searched);
    const double halfway = 0.5 * (s + self->search_origin);
    if (s > self->search_origin)
        self->search_high_limit = halfway;
    else if (s < self->search_origin)
        self->search_low_limit = halfway;
    s = halfway;
    self->first_step = 1;
}

void upward_crossing(t_brass* self, const t_block& b, double y, double y_prev);

// Every sample of a sounding note; the rest of the watch runs at upward zero crossings only, out of line.
inline void measure_pitch(t_brass* self, const t_block& b, double y, bool crossing)
{
    ++self->samples_since;
    if (self->measure_on)
    {
        if (self->envelope_state == 'Y' && !self->transient_passed &&
            ++self->period_count > self->transient_len)
        {
            self->period_count = 0;
            self->transient_passed = 1;
            self->first_step = 1;
            self->crossings = 0;
            self->search_origin = brass_moved(self, self->searched);
        }
        self->peak = std::max(self->peak, std::fabs(y));
    }
    if (crossing)
        upward_crossing(self, b, y, self->fundamental_line[back(self, 1)]);
}

// At an upward zero crossing of the band-passed pressure: loudness, the period and the tuning's verdict.
__attribute__((noinline)) void upward_crossing(t_brass* self, const t_block& b, double y, double y_prev)
{
    if (self->peak > 0.01)
        self->loud = 1;
    else
    {
        self->loud = 0;
        self->pitch_verdict = '|';
    }
    ++self->crossings;
    self->peak = 0.0;
    if (self->crossings > b.pitchtrack_wait)
    {
        self->ready = 1;
        self->crossings = 0;
    }
    const double fr = y / (y - y_prev);
    const double period = (self->samples_since + self->prev_fraction - fr) * self->sample_period;
    self->prev_fraction = fr;
    self->samples_since = 0;
    if (!(period > 0.0))
        return;
    const double ratio = self->expected_period / period;
    self->pitch_ratio = ratio;
    self->freq_error = 1.0 / period - 1.0 / self->expected_period;
    if (self->transient_passed && self->ready)
    {
        if ((ratio > 1.0005 && ratio < 1.05946) || (ratio > 0.943874 && ratio < 0.9995))
        {
            self->pitch_verdict = '|';
            // The crossings of a note too quiet to count as sounding are the breath noise's.
            if (self->loud)
                search_step(self);
        }
        else if (ratio > 0.9995 && ratio < 1.0005)
            self->pitch_verdict = '{';
        else if (ratio > 1.5)
            self->pitch_verdict = '}';
        else if (ratio < 0.7)
            self->pitch_verdict = '~';
        self->ready = 0;
    }
}

// The generator and its filter as creation leaves them, for the first note after a reset.
void start_noise_afresh(t_brass* self)
{
    self->random_state = 1;
    self->noise_x1 = self->noise_x2 = self->noise_y1 = self->noise_y2 = 0.0;
    self->noise_restart_pending = false;
}

// The breath noise filter is redesigned when the breath, the lip or one of these values moves.
void read_noise_parameters(t_brass* self, t_block& b)
{
    b.reed_h = brass_value(self, brass_reed_H);
    b.reed_mu = brass_value(self, brass_reed_mu);
    b.noise_gain = brass_value(self, brass_noise_gain);
    b.noise_color = brass_value(self, brass_noise_color);
    if (b.reed_h != self->noise_for_h || b.reed_mu != self->noise_for_mu ||
        b.noise_gain != self->noise_for_gain || b.noise_color != self->noise_for_color)
        self->noise_for_breath = std::numeric_limits<double>::quiet_NaN();
}

// One sample of the controls; true when a note began. A plain run has only finite inputs and no breath
// controller or tuning run.
template <int run> inline __attribute__((always_inline)) bool control_sample(t_brass* self, t_block& b, int i)
{
    constexpr bool plain = run != run_any;
    const double g = b.gate[i];
    const double edge = g - self->gate_prev;
    if (edge < -0.5)
        start_release(self, self->release_len, self->release_len_r, false);
    const bool began = edge > 0.5;
    if (began)
    {
        if (self->noise_restart_pending)
            start_noise_afresh(self);
        rising_edge(self, b, i);
        // A note-on sets the lip editors to the note's entries.
        read_noise_parameters(self, b);
    }
    const double breath = self->breath_gamma;
    if (breath != self->noise_for_breath || self->lip_omega != self->noise_for_omega)
        brass_design_noise_filter(self, breath, b.reed_h, b.reed_mu, b.noise_gain, b.noise_color);
    else
        self->noise_level = self->noise_level_designed;
    if (!plain)
    {
        self->gamma_vibrato = 1.0;
        self->zeta_vibrato = 1.0;
        if (self->breath_mode == 'a')
        {
            breath_controller(self, b, i);
            b.bend_value = 0.0;
            return began;
        }
    }
    b.bend_value = plain || std::isfinite(b.bend[i]) ? b.bend[i] : 0.0;
    follow_wheel(self, plain || std::isfinite(b.wheel[i]) ? b.wheel[i] : 0.0);
    if (!plain && self->tuning_on)
    {
        tuning_sample(self);
        return began;
    }
    // The sustain is most of a note: no call for it.
    if (self->envelope_state == 'Y')
        sustain(self);
    else
        envelope(self);
    const double vibrato = plain || std::isfinite(b.vibrato[i]) ? b.vibrato[i] : 0.0;
    self->gamma_vibrato = 1.0 + vibrato * b.dg;
    self->zeta_vibrato = 1.0 + vibrato * b.dz;
    return began;
}

// `count` taps of the flow and pressure lines weighted by `cu` and `cp`, the first tap at index `at` and
// each next one a sample further back. They lie contiguous below `at` except in the few samples of each
// turn of the line where they straddle its start.
template <int count> inline double taps(const t_brass* self, const double* cu, const double* cp, int at)
{
    const double* u = self->flow_line;
    const double* p = self->pressure_line;
    double sum = 0.0;
    if (at >= count - 1)
        for (int k = 0; k < count; ++k)
            sum += cu[k] * u[at - k] + cp[k] * p[at - k];
    else
        for (int k = 0; k < count; ++k)
        {
            const int j = (at - k) & (brass_line_size - 1);
            sum += cu[k] * u[j] + cp[k] * p[j];
        }
    return sum;
}

// Sum over the five taps starting `delay` back, of the note's delayed filter coefficients.
inline double reflection(const t_brass* self, int n, int delay)
{
    const t_brass_bore& bore = self->tables.bore;
    return taps<5>(self, bore.bcD[n], bore.acD[n], back(self, delay));
}

inline double recursion(const t_brass* self, int n)
{
    const t_brass_bore& bore = self->tables.bore;
    return taps<5>(self, bore.bc[n] + 1, bore.ac[n] + 1, back(self, 1));
}

// The same history with the last sample's own term added last, after everything that does not wait on it.
inline double history(const t_brass* self, int n, int delay)
{
    const t_brass_bore& bore = self->tables.bore;
    const int a1 = back(self, 1);
    const double older = taps<4>(self, bore.bc[n] + 2, bore.ac[n] + 2, back(self, 2));
    return older + reflection(self, n, delay) +
           (bore.bc[n][1] * self->flow_line[a1] + bore.ac[n][1] * self->pressure_line[a1]);
}

inline double opening_word(const t_block& b, double o)
{
    return brass_atan(o * b.ro_r) * (o * M_1_PI) + (0.5 * o + b.c_ro);
}

// One sample of a bore at rest, with no breath and no noise to speak of: the lips stand at the opening of
// closed lips, no air flows, both outputs are 0 and the lines are cleared one sample at a time. What the next
// note starts from is kept as a full sample leaves it: the flow gain, the pitch watch and the Burger term of
// the radiation input. False, with nothing written, when the flow gain is no number.
bool rest_sample(t_brass* self, const t_block& b, int i, double gamma)
{
    const double area = b.rest_area;
    const double betax = self->betax.current;
    double gain = self->zeta * self->zeta_vibrato * area;
    if (betax != 0.0)
        gain /= std::sqrt(area * area * betax + 1.0);
    gain = std::max(gain, 1e-6);
    if (!std::isfinite(gain))
        return false;
    self->gamma = gamma;
    if (self->note_sounding)
        measure_pitch(self, b, 0.0, self->fundamental_line[back(self, 1)] < 0.0);
    const int pos = self->line_pos;
    self->pressure_line[pos] = self->flow_line[pos] = self->opening_line[pos] = self->fundamental_line[pos] =
        0.0;
    b.out[i] = 0.0f;
    b.fundamental[i] = 0.0f;
    self->flow_integrator_prev = self->flow_integrator;
    self->flow_integrator = self->flow_step_prev = 0.0;
    self->flow_gain_prev = gain;
    self->rad_in_prev = self->rad_out_prev = 0.0;
    if (b.burger != 0.0)
    {
        if (self->burger_prev_in != 0.0 || self->burger_prev_coef != b.burger)
            self->burger_prev_value = brass_burger(0.0, b.burger);
        self->burger_prev_in = 0.0;
        self->burger_prev_coef = b.burger;
    }
    self->line_pos = (self->line_pos + 1) & (brass_line_size - 1);
    return true;
}

// One sample of the instrument. A plain run leaves out what the default settings switch off: flow inertia,
// the embouchure's losses, the Burger term, the transient low-pass, the lip delay's glide and the lip shock;
// its lips have a phase delay. A steady run also leaves out the ramps and crossfades that have ended.
template <int run>
inline __attribute__((always_inline)) void synth_sample(t_brass* self, const t_block& b, int i)
{
    constexpr bool plain = run != run_any, steady = run == run_steady;
    const bool closing = b.hole_closing != 0.0;
    const bool inertia = !plain && b.inertia != 0.0;
    const bool embouchure = !plain && b.loss_rad != 1.0;
    const bool burger = !plain && b.burger != 0.0;
    const bool phased = plain || self->Dm != 0;
    const bool shock = !plain && self->choc_sign == 1.0;
    const int cur = self->current_note;
    const int prev = self->previous_note;
    const t_brass_bore& bore = self->tables.bore;

    // 1. Gamma, through the transient low-pass when on.
    double gamma = self->breath_gamma;
    if (!plain && self->transient_on)
    {
        const double* tb = self->transient_lp_b[cur];
        const double* ta = self->transient_lp_a[cur];
        const double x = gamma;
        gamma =
            tb[0] * x + tb[1] * self->tr_x1 + tb[2] * self->tr_x2 - ta[1] * self->tr_y1 - ta[2] * self->tr_y2;
        // A breath that has died away would otherwise leave the filter in denormal numbers.
        if (!(std::fabs(gamma) >= 1e-30))
            gamma = 0.0;
        self->tr_x2 = self->tr_x1;
        self->tr_x1 = x;
        self->tr_y2 = self->tr_y1;
        self->tr_y1 = gamma;
    }
    // 2. Breath noise from the record's own generator.
    self->random_state = self->random_state * 1103515245u + 12345u;
    const int random = static_cast<int>((self->random_state >> 16) & 0x7fff);
    const double r = static_cast<float>(random) * (2.0f / 32767.0f) - 1.0;
    const double w = self->noise_b * (r - self->noise_x2) - self->noise_a1 * self->noise_y1 -
                     self->noise_a2 * self->noise_y2;
    const double noise = self->noise_level * w;
    self->noise_x2 = self->noise_x1;
    self->noise_x1 = r;
    self->noise_y2 = self->noise_y1;
    self->noise_y1 = w;
    // 3. Crossfades.
    double g = 1.0;
    if (!steady && self->closing_fade < 1.0)
    {
        self->closing_fade += self->closing_fade_step;
        // Only the hole's crossfade reads the fade's shape.
        if (closing)
        {
            const double sn = std::sin(std::min(self->closing_fade, 1.0) * dsp::pi / 2.0);
            g = sn * sn;
        }
    }
    else if (!steady)
    {
        self->closing_fade = 1.0;
        g = 1.0;
    }
    double pb = 1.0, s = 1.0;
    if (!steady)
    {
        self->phase_fade = self->phase_fade < 1.0 ? std::min(self->phase_fade + b.phase_step, 1.0) : 1.0;
        pb = self->phase_fade;
        self->slide_fade =
            self->slide_fade < 1.0 ? std::min(self->slide_fade + self->slide_fade_step, 1.0) : 1.0;
        s = self->slide_fade;
        // 4. Smoothers and the glide.
        advance(self->betax);
        // The glide ends at its target and then leaves the value to the pitch search.
        if (self->glide_step != 0.0 &&
            ramp_step(brass_moved(self, self->glide_moves), self->glide_target, self->glide_step))
            self->glide_step = 0.0;
        advance(self->betau);
    }
    // 5. Effective lip delay.
    int lip_delay = self->Da;
    if (!plain && self->lip_form != 1.0)
    {
        advance(self->lip_delay_glide);
        lip_delay = std::min(std::max(static_cast<int>(std::floor(self->lip_delay_glide.current)), 0),
                             brass_line_size - 2);
    }
    // A bore at rest, as good as unblown and without noise, stays at rest.
    if (self->rest_samples >= brass_line_size && std::fabs(gamma * self->gamma_vibrato) < rest_level &&
        std::fabs(noise) < rest_level && !shock && rest_sample(self, b, i, gamma * self->gamma_vibrato))
        return;
    // 6. Taps.
    const int a1 = back(self, 1), a2 = back(self, 2);
    int ta, ta1, to = 0, to1 = 0;
    if (closing)
    {
        ta = back(self, self->Da);
        ta1 = back(self, self->Da + 1);
        to = back(self, self->prev_Da);
        to1 = back(self, self->prev_Da + 1);
    }
    else
    {
        ta = back(self, lip_delay);
        ta1 = back(self, lip_delay + 1);
    }
    const int tf = back(self, self->Dm), tfo = back(self, self->prev_Dm);
    // 7. Lip oscillator. The last sample's flow and pressure come last in the sum: the sample waits for them.
    const double betau = self->betau.current;
    auto P = [&](int at)
    { return self->flow_line[at] * self->flow_line[at] * betau + self->pressure_line[at]; };
    const double* X = self->opening_line;
    double xn = self->aa2 * X[a2] + self->aaD * X[ta] + self->aaDm1 * X[ta1] + self->ba2 * P(a2) +
                self->baDm1 * P(ta1) + self->aa1 * X[a1] + self->ba1 * P(a1);
    if (closing && s != 1.0)
    {
        const double xo = self->prev_aa2 * X[a2] + self->prev_aaD * X[to] + self->prev_aaDm1 * X[to1] +
                          self->prev_ba2 * P(a2) + self->prev_baDm1 * P(to1) + self->prev_aa1 * X[a1] +
                          self->prev_ba1 * P(a1);
        xn = s * xn + (1.0 - s) * xo;
    }
    const double x = xn + noise;
    // 8. Bore history.
    const int dc = self->tables.note_delay[cur], dp = self->tables.note_delay[prev];
    double h, z;
    if (!closing)
    {
        h = history(self, cur, dc);
        z = bore.bc[cur][0];
    }
    else
    {
        const double wt = self->w_prev * (1.0 - g) + self->w_cur * g;
        const int rc = self->tables.reg_delay[cur], rp = self->tables.reg_delay[prev];
        double fp = 0.0, tp = 0.0, qp = 0.0;
        if (g != 1.0)
        {
            fp = (1.0 - g) * recursion(self, prev);
            tp = (1.0 - g) * reflection(self, prev, dp);
            if (wt != 1.0)
                qp = (1.0 - g) * reflection(self, prev, rp);
        }
        h = g * recursion(self, cur) + fp + (g * reflection(self, cur, dc) + tp) * wt;
        // Below the overblow note the register path has no weight.
        if (wt != 1.0)
            h += (g * reflection(self, cur, rc) + qp) * (1.0 - wt);
        z = (1.0 - g) * bore.bc[prev][0] + g * bore.bc[cur][0];
    }
    // 9. Flow through the lip opening.
    gamma *= self->gamma_vibrato;
    self->gamma = gamma;
    const double o = xn + (noise + (1.0 - gamma));
    double area = opening_word(b, o);
    const double choc_value = area - 1.0 + gamma;
    if (phased)
    {
        // At the crossfade's end the old phase's term is 0 (the line holds only finite values).
        const double op =
            steady ? self->opening_line[tf] + (1.0 - gamma)
                   : self->opening_line[tf] * pb + (1.0 - gamma) + (1.0 - pb) * self->opening_line[tfo];
        const double ap = opening_word(b, op);
        const double t = brass_table_nonlinearity(b.tanh_table, ap - area);
        area = 0.5 * (ap + area) + t * (0.5 * (area - ap));
    }
    const double betax = self->betax.current;
    // Unsaturated lips (no friction scale) divide by sqrt(1): skip it.
    double gain = self->zeta * self->zeta_vibrato * area;
    if (betax != 0.0)
        gain /= std::sqrt(area * area * betax + 1.0);
    gain = std::max(gain, 1e-6);
    double v =
        (b.bend_value + self->U_a) * b.k_bend * self->pressure_line[a1] + 0.999 * self->flow_integrator_prev;
    // Without flow inertia the lip opening's gain enters only through q.
    double d = gamma - h - v * z;
    double f = z;
    if (inertia)
    {
        d = gamma - h + b.inertia * self->flow_step_prev / gain - v * z;
        f = b.inertia * self->flow_gain_prev / (gain * gain) + z;
    }
    const double q = f * gain;
    const double hh = b.half_rv_r * q * (std::sqrt(4.0 * b.rv + q * q) + q);
    double c = 0.0, half = 0.0;
    if (d > 0.0)
    {
        c = 1.0;
        half = 0.5;
    }
    else if (d < 0.0)
    {
        c = -1.0;
        half = -0.5;
    }
    const double tn = brass_table_nonlinearity(b.tanh_table, d * b.rv_r);
    const double root = 4.0 * d * (tn + c * hh) / (hh + 1.0) + q * q;
    double step = half * gain * std::sqrt(std::max(root, 0.0)) - half * f * gain * gain;
    double u = v + step;
    double p = z * u + h;
    // A bore driven beyond any physical pressure has gone unstable: start it from rest rather than emit
    // outputs of 1e6 and more.
    const bool unstable =
        !(std::fabs(p) <= unphysical_pressure) || !(std::fabs(u) <= std::numeric_limits<double>::max());
    if (unstable)
    {
        p = u = step = v = 0.0;
    }
    // 10. Fundamental band-pass and the pitch watch.
    const double* fb = self->fundamental_bp_b[cur];
    const double* fa = self->fundamental_bp_a[cur];
    double y = fb[0] * p;
    const int a4 = back(self, 4);
    if (a4 <= brass_line_size - 4)
        for (int k = 1; k <= 4; ++k)
            y += fb[k] * self->pressure_line[a4 + 4 - k] - fa[k] * self->fundamental_line[a4 + 4 - k];
    else
        for (int k = 1; k <= 4; ++k)
        {
            const int at = back(self, k);
            y += fb[k] * self->pressure_line[at] - fa[k] * self->fundamental_line[at];
        }
    if (!(std::fabs(y) <= unphysical_pressure))
        y = 0.0;
    // The crossings also watch the flow integrator, while a note sounds and while it is released.
    const bool crossing = y >= 0.0 && self->fundamental_line[back(self, 1)] < 0.0;
    if (self->note_sounding)
        measure_pitch(self, b, y, crossing);
    if (crossing)
        flow_grows(self, v);
    // 11. Lines; tiny values are flushed so that silence never turns denormal. While a note sounds none is
    // tiny: one test for them all, and a value is flushed one by one only when one of them may be.
    auto flush = [](double value) { return std::fabs(value) < 1e-30 ? 0.0 : value; };
    const int pos = self->line_pos;
    const double opening = shock ? choc_value : x;
    const bool lines_ordinary =
        std::min(std::min(std::fabs(p), std::fabs(u)), std::min(std::fabs(y), std::fabs(opening))) >= 1e-30 &&
        std::fabs(opening) <= std::numeric_limits<double>::max();
    if (lines_ordinary)
    {
        self->pressure_line[pos] = p;
        self->flow_line[pos] = u;
        self->opening_line[pos] = opening;
        self->fundamental_line[pos] = y;
    }
    else
    {
        self->pressure_line[pos] = flush(p);
        self->flow_line[pos] = flush(u);
        self->opening_line[pos] = flush(opening);
        if (!std::isfinite(self->opening_line[pos]))
            self->opening_line[pos] = 0.0;
        self->fundamental_line[pos] = flush(y);
    }
    // 12. Radiation input.
    double rin;
    if (!embouchure)
        rin = u + p;
    else
    {
        rin = bore.emb_y * self->rad_in_prev;
        const int delays[5] = {bore.emb_delay[0], bore.emb_delay[0] + 1, bore.emb_delay[1], bore.emb_delay[2],
                               bore.emb_delay[3]};
        for (int k = 0; k < 5; ++k)
        {
            const int at = back(self, delays[k]);
            rin += bore.emb_u[k] * self->flow_line[at] + bore.emb_p[k] * self->pressure_line[at];
        }
    }
    // 13. Radiated output.
    double out;
    double burger_in = 0.0;
    const double burger_of = rin;
    if (burger)
    {
        // The previous input's term was this sample's one sample ago.
        if (self->burger_prev_in != self->rad_in_prev || self->burger_prev_coef != b.burger)
            self->burger_prev_value = brass_burger(self->rad_in_prev, b.burger);
        burger_in = brass_burger(rin, b.burger);
        out = (burger_in - self->burger_prev_value) * bore.be[cur] + bore.ae[cur] * self->rad_out_prev;
    }
    else
        out = (rin - self->rad_in_prev) * bore.be[cur] + bore.ae[cur] * self->rad_out_prev;
    out -= p * b.apex;
    // The flow is not held with the pressure: a radiation gone as far restarts from rest too.
    if (!(std::fabs(out) <= unphysical_pressure))
        out = 0.0;
    if (!(std::fabs(rin) <= unphysical_pressure))
        rin = 0.0;
    // 14. Outputs and history. A value of at least 1e-30 stays at least 1e-30f as a float. The flow
    // integrator stays at 0 without a flow offset, so it has its own test.
    const bool history_ordinary =
        std::min(std::min(std::fabs(out), std::fabs(rin)), std::fabs(step)) >= 1e-30;
    auto flush_float = [](float value) { return std::fabs(value) < 1e-30f ? 0.0f : value; };
    b.out[i] = history_ordinary ? within_full_scale(out) : flush_float(within_full_scale(flush(out)));
    b.fundamental[i] = lines_ordinary ? within_full_scale(y) : flush_float(within_full_scale(flush(y)));
    self->flow_integrator_prev = self->flow_integrator;
    self->flow_integrator = flush(v);
    self->flow_gain_prev = gain;
    if (history_ordinary)
    {
        self->flow_step_prev = step;
        self->rad_in_prev = rin;
        self->rad_out_prev = out;
    }
    else
    {
        self->flow_step_prev = flush(step);
        self->rad_in_prev = flush(rin);
        self->rad_out_prev = flush(out);
    }
    if (burger)
    {
        self->burger_prev_in = burger_of;
        self->burger_prev_coef = b.burger;
        self->burger_prev_value = burger_in;
    }
    auto quiet = [](double value) { return std::fabs(value) < rest_level; };
    const bool still = quiet(p) && quiet(u) && quiet(self->opening_line[pos]) && quiet(y) &&
                       quiet(self->flow_integrator) && quiet(step) && quiet(rin) && quiet(out);
    self->rest_samples = still ? std::min(self->rest_samples + 1, brass_line_size) : 0;
    self->line_pos = (self->line_pos + 1) & (brass_line_size - 1);
    if (unstable)
    {
        brass_clear_bore(self);
        ++self->bore_restarts;
    }
}
// True when no value of the input is infinite or no number.
bool all_finite(const float* x, int frames)
{
    // An exponent of all ones carries into the sign bit; whole words, so that several go at a time.
    uint32_t found = 0;
    for (int i = 0; i < frames; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, &x[i], sizeof bits);
        found |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (found & 0x80000000u) == 0;
}

// How the samples from here may run.
int run_of(const t_brass* self, const t_block& b)
{
    const bool plain = b.finite_inputs && self->breath_mode != 'a' && !self->tuning_on && b.inertia == 0.0 &&
                       b.loss_rad == 1.0 && b.burger == 0.0 && !self->transient_on && self->lip_form == 1.0 &&
                       self->Dm != 0 && self->choc_sign != 1.0;
    if (!plain)
        return run_any;
    const bool settled = self->betax.current == self->betax.target &&
                         self->betau.current == self->betau.target && self->glide_step == 0.0 &&
                         self->closing_fade == 1.0 && self->phase_fade == 1.0 && self->slide_fade == 1.0;
    return settled ? run_steady : run_plain;
}

void synth_sample_as(int run, t_brass* self, const t_block& b, int i)
{
    if (run == run_steady)
        synth_sample<run_steady>(self, b, i);
    else if (run == run_plain)
        synth_sample<run_plain>(self, b, i);
    else
        synth_sample<run_any>(self, b, i);
}

// Samples from `i` until the block ends or a new note changes how they may run; returns where it stopped.
template <int run> int run_samples(t_brass* self, t_block& b, int i)
{
    for (; i < b.stop; ++i)
    {
        const double gate = run != run_any || std::isfinite(b.gate[i]) ? b.gate[i] : self->gate_prev;
        if (control_sample<run>(self, b, i))
        {
            const int next = run_of(self, b);
            if (next != run)
            {
                synth_sample_as(next, self, b, i);
                self->gate_prev = gate;
                return i + 1;
            }
        }
        synth_sample<run>(self, b, i);
        self->gate_prev = gate;
    }
    return i;
}
} // namespace

void brass_update_noise_filter(t_brass* self, double v)
{
    brass_design_noise_filter(self, v, brass_value(self, brass_reed_H), brass_value(self, brass_reed_mu),
                              brass_value(self, brass_noise_gain), brass_value(self, brass_noise_color));
}

void brass_design_noise_filter(t_brass* self, double v, double reed_h, double reed_mu, double gain,
                               double color)
{
    const double c = std::sqrt(
        std::max(self->lip_omega * self->lip_omega * 0.0016666666004392862 * v * reed_h * reed_mu, 0.0));
    self->noise_level = c * c * 0.0003600000143051148 * gain;
    // Lips of no height make no noise; the filter keeps its lowest corner.
    double e = 100.0;
    if (reed_h > 0.0)
        e = std::max(6.283185308 * self->sample_period * color / reed_h * c, 100.0);
    if (!std::isfinite(e))
        e = 100.0;
    const double h = 4.0 + e * e;
    const double m = 1.0 / (h + 2.0 * e);
    self->noise_a1 = (2.0 * e * e - 8.0) * m;
    self->noise_b = 2.0 * e * m;
    self->noise_a2 = (h - 2.0 * e) * m;
    self->noise_level_designed = self->noise_level;
    self->noise_for_breath = v;
    self->noise_for_omega = self->lip_omega;
    self->noise_for_h = reed_h;
    self->noise_for_mu = reed_mu;
    self->noise_for_gain = gain;
    self->noise_for_color = color;
}

void brass_start_tuning_run(t_brass* self, int v)
{
    brass_redo_tuning_run(self, v);
    // The lines are cleared first: clearing them also zeroes the breath target that the run starts with.
    brass_clear_delay_lines(self);
    self->tuning_state = 'r';
    self->zeta_glide_mode = 'l';
    self->lower_bound = -3.5;
    self->upper_bound = 3.5;
    self->U_a = 0.0;
    self->zeta = self->note_zeta[v];
    self->glide_target = self->note_zeta[v];
    self->envelope_target = self->gamma_ref_tuning[v];
    self->envelope_step = (self->envelope_target - self->breath_gamma) * self->attack1_len_r;
    self->glide_step = 0.0;
    self->tuned_row_zeta = false;
    self->tuned_row_note = v;
    self->searched = brass_moves_U_a;
    self->search_direction = 1;
    self->tuned_table = brass_tuned_note_zeta;
    self->glide_moves = brass_moves_zeta;
    self->settle_timer = 0.0;
    self->envelope_state = 'W';
    self->loud = 0;
    self->settled = 0;
    self->note_sounding = 1;
}

void brass_process(t_module* record, int frames)
{
    t_brass* self = brass_of(record);
    if (frames <= 0)
        return;
    t_block b{};
    b.pitch = module_get_input_buffer(record, brass_in_pitch);
    b.pressure = module_get_input_buffer(record, brass_in_pressure);
    b.gate = module_get_input_buffer(record, brass_in_gate);
    b.vibrato = module_get_input_buffer(record, brass_in_vibrato);
    b.wheel = module_get_input_buffer(record, brass_in_wheel);
    b.breath = module_get_input_buffer(record, brass_in_breath);
    b.bend = module_get_input_buffer(record, brass_in_bend);
    b.out = module_get_output_buffer(record, brass_out_signal);
    b.fundamental = module_get_output_buffer(record, brass_out_fundamental);
    if (!b.pitch || !b.pressure || !b.gate || !b.vibrato || !b.wheel || !b.breath || !b.bend || !b.out ||
        !b.fundamental)
        return;
    b.frames = frames;
    b.tanh_table = brass_tanh_table();
    // An opening of 0 would divide by zero; the smallest opening gives the sharpest lip edge.
    b.ro = std::max(static_cast<double>(brass_held(self, brass_reed_opening)), 1e-6);
    b.rv = std::max(static_cast<double>(brass_held(self, brass_reed_viscosity)), 1e-6);
    b.inertia = brass_held(self, brass_reed_flow_inertia);
    b.hole_closing = brass_held(self, brass_hole_closing_time);
    b.loss_rad = brass_held(self, brass_loss_embouchure_rad);
    b.burger = brass_held(self, brass_burger_coef);
    b.c_ro = 4.0 * (0.5 - std::atan(4.0 / b.ro) / dsp::pi);
    b.k_bend = -1000.0 / self->sample_rate_d;
    b.dg = brass_held(self, brass_vibrato_gain_gamma);
    b.dz = brass_held(self, brass_vibrato_gain_zeta);
    b.breath_sensitivity = brass_held(self, brass_breath_sensitivity);
    b.overblow = brass_int(self, brass_overblow_note);
    b.pitchtrack_wait = brass_int(self, brass_pitchtrack_wait);
    read_noise_parameters(self, b);
    b.half_rv_r = 0.5 / b.rv;
    b.rv_r = 1.0 / b.rv;
    b.ro_r = 1.0 / b.ro;
    b.phase_step = 44.1f / self->sample_rate;
    b.apex = 340.0 / (self->sample_rate_d * self->tables.bore.cone_apex_distance);
    b.rest_area = opening_word(b, 1.0);
    b.finite_inputs = all_finite(b.gate, frames) && all_finite(b.vibrato, frames) &&
                      all_finite(b.wheel, frames) && all_finite(b.bend, frames);
    // A retuning takes effect at the frame it is due at, whatever the block size: the block splits there.
    int take_at = brass_retuning_frame(self, frames);
    for (int i = 0; i < frames;)
    {
        if (i == take_at)
        {
            if (brass_take_retuning(self, i))
                b.apex = 340.0 / (self->sample_rate_d * self->tables.bore.cone_apex_distance);
            take_at = -1;
        }
        b.stop = take_at > i ? take_at : frames;
        const int run = run_of(self, b);
        if (run == run_steady)
            i = run_samples<run_steady>(self, b, i);
        else if (run == run_plain)
            i = run_samples<run_plain>(self, b, i);
        else
            i = run_samples<run_any>(self, b, i);
    }
    self->clock += frames;
    brass_set_value(self, brass_U_a, static_cast<float>(self->U_a));
    brass_set_value(self, brass_zeta, static_cast<float>(self->zeta));
    brass_set_value(self, brass_gamma_meter, static_cast<float>(self->gamma));
    brass_set_value(self, brass_pitch_detected, static_cast<float>(self->pitch_ratio));
    brass_notify(self, brass_gamma_meter);
    brass_notify(self, brass_U_a);
    brass_notify(self, brass_pitch_detected);
    brass_notify(self, brass_zeta);
}

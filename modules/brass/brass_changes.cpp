// What a parameter change recomputes: lip oscillator, per-note gains and filters, glide lengths, modes and
// the bore. Everything here is cheap enough for the audio thread except the full retuning, which is only
// requested here and taken over once another thread has done it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/dsp/numbers.h"
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"

namespace
{
constexpr double degree = 0.017453292519943278;

int length_of(const t_brass* self, double ms)
{
    const double samples = std::floor(0.001 * self->sample_rate_d * ms);
    return static_cast<int>(std::min(std::max(samples, 1.0), 1e9));
}

double fade_step(const t_brass* self, double ms)
{
    return 1.0 / std::floor(0.001 * self->sample_rate_d * std::max(ms, 0.0) + 1.0);
}

bool in_lip_range(const t_brass* self, double f)
{
    return f >= self->lowest_lip_frequency && f <= self->nyquist;
}

void mark(t_brass* self, int n, int reason)
{
    if (reason == parameter_messaged && n >= 0 && n < brass_notes)
        self->tuning_done[n] = 1;
}

void mark_all(t_brass* self, int reason)
{
    for (int n = 0; n < brass_notes; ++n)
        mark(self, n, reason);
}

// Writes an editor's value into the current note's entry, or every entry with "full_range".
template <class T> bool editor_write(t_brass* self, T* table, int id, int reason)
{
    if (self->coarse_on != 0.0)
        return false;
    const T value = static_cast<T>(std::is_integral<T>::value ? brass_int(self, id) : brass_value(self, id));
    table[self->current_note] = value;
    mark(self, self->current_note, reason);
    if (self->full_range_on)
    {
        std::fill(table, table + brass_notes, value);
        mark_all(self, reason);
    }
    return true;
}

void recompute_delays_from_tables(t_brass* self)
{
    t_brass_tables& t = self->tables;
    for (int n = 0; n < brass_notes; ++n)
    {
        t.tube_D_copy[n] = self->tube_D[n];
        self->length_correction_copy[n] = self->length_correction[n];
        brass_delays_from_tables(self->sample_rate, t.delay_rate[n], self->length_correction[n],
                                 self->tube_D[n], self->reg_D[n], t.note_delay[n], t.reg_delay[n]);
    }
    brass_redo_prelude(self);
}

void length_correction_step(t_brass* self, int delta, int reason)
{
    const int n = self->current_note;
    self->length_correction[n] += delta;
    self->length_correction_copy[n] += delta;
    self->tables.note_delay[n] = brass_clamp_delay(static_cast<double>(self->tables.note_delay[n]) + delta);
    brass_redo_step(self, n, delta);
    mark(self, n, reason);
}

void set_glide_toward(t_brass* self, double value)
{
    self->glide_target = value;
    self->glide_step = (value - brass_moved(self, self->glide_moves)) * self->N_gamma_r;
}

// A setting of the reed frequency (the editor's value, f as sent): the retuning's reference and, within the
// lip's range, the lip itself.
void take_reed_setting(t_brass* self, double f)
{
    self->reed_frequency_setting = brass_held(self, brass_reed_frequency);
    if (in_lip_range(self, f))
    {
        brass_reed_change(self, f);
        self->lip_omega_setting = self->lip_omega;
    }
}
} // namespace

// A table counted at 44.1 kHz is scaled to the record's rate; one a retuning wrote at the record's rate is
// taken as it is, so that a patch line after a retuning leaves its notes where they were tuned.
void brass_delays_from_tables(float rate, float table_rate, int correction, int tube, int reg,
                              int& note_delay, int& reg_delay)
{
    double note = static_cast<double>(correction) + tube;
    double r = reg;
    if (rate != table_rate && table_rate > 0.0f)
    {
        const double k = rate * (1.0 / static_cast<double>(table_rate));
        note = std::floor(note * k + 0.5);
        r = std::floor(r * k + 0.5);
    }
    note_delay = brass_clamp_delay(note);
    reg_delay = brass_clamp_delay(r);
}

void brass_reed_change(t_brass* self, double f)
{
    self->phase_fade = 0.0;
    self->slide_fade = 0.0;
    brass_copy_lip_set(self);
    self->lip_omega = 2.0 * dsp::pi * f;
    const double lg = self->Da + self->N_gamma;
    brass_update_lip_filter(self);
    self->lip_delay_glide.target = self->Da;
    self->lip_delay_glide.step = (self->lip_delay_glide.target - self->lip_delay_glide.current) / lg;
}

void brass_reset_tuned_rows(t_brass* self)
{
    for (int n = 0; n < brass_notes; ++n)
        for (int v = 0; v < brass_notes; ++v)
        {
            self->zeta_tuning[n][v] = self->note_zeta[n];
            self->reed_baU[n][v] = 0.0;
        }
}

void brass_lips_at_the_notes(t_brass* self)
{
    for (int n = 0; n < brass_notes; ++n)
        self->reed_freq[n] = static_cast<float>(self->note_frequency[n] - self->freq_shift[n]);
}

namespace
{
template <class T> void copy_notes(const T* from, T* to)
{
    std::copy(from, from + brass_notes, to);
}

void keep_weak_reed(t_brass* self)
{
    t_brass_other_reed& weak = self->other_reed;
    copy_notes(self->reed_freq, weak.reed_freq);
    copy_notes(self->note_zeta, weak.note_zeta);
    copy_notes(self->note_friction, weak.note_friction);
    weak.tube_radius = self->note_gains_radius;
    weak.psi = self->note_gains_psi;
    copy_notes(self->reed_height, weak.reed_height);
    copy_notes(self->reed_mass, weak.reed_mass);
    copy_notes(self->reed_width, weak.reed_width);
}

// The gains and friction kept with the weak reed's lips still hold while nothing they came from has moved;
// otherwise the tables give them anew, as a change of any of those values does.
void take_weak_reed_back(t_brass* self)
{
    const t_brass_other_reed& weak = self->other_reed;
    copy_notes(weak.reed_freq, self->reed_freq);
    const bool kept = weak.tube_radius == brass_value(self, brass_tube_radius) &&
                      weak.psi == brass_value(self, brass_psi) &&
                      std::equal(weak.reed_height, weak.reed_height + brass_notes, self->reed_height) &&
                      std::equal(weak.reed_mass, weak.reed_mass + brass_notes, self->reed_mass) &&
                      std::equal(weak.reed_width, weak.reed_width + brass_notes, self->reed_width);
    if (kept)
    {
        copy_notes(weak.note_zeta, self->note_zeta);
        copy_notes(weak.note_friction, self->note_friction);
        self->note_gains_radius = weak.tube_radius;
        self->note_gains_psi = weak.psi;
    }
    else
    {
        brass_update_note_gains(self);
        brass_update_note_friction(self);
    }
}

// The gains in use follow the rule of those kept aside: anew from the tables once the bore radius or the
// friction scale has moved from what they stand for, and as they are while neither has.
void refresh_note_gains(t_brass* self)
{
    if (self->note_gains_radius != brass_value(self, brass_tube_radius) ||
        self->note_gains_psi != brass_value(self, brass_psi))
        brass_update_note_gains(self);
}

void place_strong_lips(t_brass* self)
{
    brass_lips_at_the_notes(self);
    brass_update_note_gains(self);
    brass_update_note_friction(self);
}
} // namespace

// The weak reed's lips are the note table's (or what a script or the built-in instrument made them), and a
// retuning for the weak reed assumes them; the strong reed puts each lip at its note. So the strong reed
// keeps the weak reed's voicing aside while it plays and gives it back when switched off, whatever was
// played or retuned meanwhile. The valve map a strong-reed retuning writes belongs to the strong reed alone:
// each reed plays its own note map.
void brass_switch_reed(t_brass* self, int strong)
{
    if (strong == self->strong_reed_flag)
    {
        if (strong)
            place_strong_lips(self);
        return;
    }
    std::swap_ranges(self->note_corresp_table, self->note_corresp_table + brass_notes,
                     self->other_reed.note_corresp);
    brass_redo_maps_swapped(self);
    if (strong)
    {
        keep_weak_reed(self);
        place_strong_lips(self);
    }
    else
        take_weak_reed_back(self);
    self->strong_reed_flag = strong;
    // The tuned flow offsets and zeta rows were found for the other lips.
    std::fill(self->baU_pitch, self->baU_pitch + brass_notes, 0.0f);
    brass_reset_tuned_rows(self);
    brass_redo_tuned_over(self);
}

void brass_copy_lip_set(t_brass* self)
{
    self->prev_aa1 = self->aa1;
    self->prev_aa2 = self->aa2;
    self->prev_aaD = self->aaD;
    self->prev_aaDm1 = self->aaDm1;
    self->prev_ba1 = self->ba1;
    self->prev_ba2 = self->ba2;
    self->prev_baDm1 = self->baDm1;
    self->prev_Da = self->Da;
    self->prev_Dm = self->Dm;
}

bool brass_lip_filter(const t_brass* self, double w, t_brass_lip& lip)
{
    const double s = self->sample_rate_d;
    const double k = brass_value(self, brass_reed_gain);
    const double q = brass_value(self, brass_reed_quality_factor);
    const double phi = brass_value(self, brass_reed_phase_lag);
    if (!(w > 0.0) || !std::isfinite(w))
        return false;
    if (self->lip_form == -1.0)
    {
        const double qp = q * 0.8105694691387021;
        const double m = w * 2.0 / std::sqrt(4.0 - qp * qp);
        const int d = std::max(brass_clamp_delay(std::floor(0.5 - 1.0 / 99998.0 + dsp::pi * s / m)), 1);
        lip.Da = std::min(d, brass_line_size - 2);
        lip.Dm = brass_clamp_delay(std::floor(phi / 180.0 * lip.Da + 0.5));
        const double r = std::exp(-qp * dsp::pi / 2.0);
        const double g = (2.0 / dsp::pi) * k * m / s;
        const double a = 1.0 - 0.5 * qp * m / s;
        lip.aa1 = a;
        lip.aa2 = 0.0;
        lip.aaD = -r;
        lip.aaDm1 = a * r;
        lip.ba1 = g;
        lip.ba2 = 0.0;
        lip.baDm1 = -r * g;
    }
    else
    {
        const double m = w * 2.0 / std::sqrt(4.0 - q * q);
        lip.Da = 3;
        lip.Dm = brass_clamp_delay(std::floor(dsp::pi / 180.0 * s * phi / m + 0.5));
        const double g = s * q / (2.0 * m);
        const double a = s * s / (m * m);
        const double n = g + a;
        lip.aa1 = (2.0 * a - 1.0) / n;
        lip.aa2 = (g - a) / n;
        lip.ba1 = k / n;
        lip.aaD = lip.aaDm1 = lip.ba2 = lip.baDm1 = 0.0;
    }
    return true;
}

void brass_update_lip_filter(t_brass* self)
{
    t_brass_lip lip;
    // A lip that does not move has no filter to compute; the last one stays.
    if (!brass_lip_filter(self, self->lip_omega, lip))
        return;
    self->Da = lip.Da;
    self->Dm = lip.Dm;
    self->aa1 = lip.aa1;
    self->aa2 = lip.aa2;
    self->aaD = lip.aaD;
    self->aaDm1 = lip.aaDm1;
    self->ba1 = lip.ba1;
    self->ba2 = lip.ba2;
    self->baDm1 = lip.baDm1;
}

void brass_set_interpolation_time(t_brass* self, double x)
{
    if (!(x > 0.0 && x <= 10000.0))
        return;
    brass_set_value(self, brass_intepolation_time, static_cast<float>(x));
    self->N_gamma = length_of(self, brass_value(self, brass_intepolation_time));
    self->N_gamma_r = 1.0 / self->N_gamma;
}

void brass_set_lengths(t_brass* self)
{
    self->N_gamma = length_of(self, brass_value(self, brass_intepolation_time));
    self->N_gamma_r = 1.0 / self->N_gamma;
    self->legato_len = length_of(self, brass_value(self, brass_legato_intepolation_time));
    self->legato_len_r = 1.0 / self->legato_len;
    self->attack1_len = length_of(self, brass_value(self, brass_attack1_time));
    self->attack1_len_r = 1.0 / self->attack1_len;
    self->attack2_len = length_of(self, brass_value(self, brass_attack2_time));
    self->attack2_len_r = 1.0 / self->attack2_len;
    self->release_len = length_of(self, brass_value(self, brass_release_time));
    self->release_len_r = 1.0 / self->release_len;
    self->release_auto_len = length_of(self, brass_value(self, brass_release_time_auto));
    self->release_auto_len_r = 1.0 / self->release_auto_len;
    self->sustain_auto_len = length_of(self, brass_value(self, brass_sustain_time_auto));
    // A sustain time of 0 would overshoot without bound; the attack target is held at gamma_max anyway.
    self->sustain_scale = 1.0 / std::max(static_cast<double>(brass_value(self, brass_sustain_time)), 1e-3);
    self->closing_fade_step = fade_step(self, brass_value(self, brass_hole_closing_time));
    self->slide_fade_step = fade_step(self, brass_value(self, brass_reed_slide_time));
}

void brass_update_note_gains(t_brass* self)
{
    self->note_gains_radius = brass_value(self, brass_tube_radius);
    self->note_gains_psi = brass_value(self, brass_psi);
    const double r = self->note_gains_radius;
    for (int n = 0; n < brass_notes; ++n)
    {
        const double f = self->reed_freq[n];
        const double mass = self->reed_mass[n];
        const double h = self->reed_height[n];
        // A lip of no frequency, mass or height has no flow gain.
        double z = 0.0;
        if (f > 0.0 && mass > 0.0 && h > 0.0)
            z = 0.8749 * std::sqrt(h / mass) * self->reed_width[n] / (r * r * f);
        self->note_zeta[n] = std::isfinite(z) ? static_cast<float>(z) : 0.0f;
    }
    if (self->zeta_glide_mode == 'l')
        set_glide_toward(self, self->note_zeta[self->current_note]);
}

void brass_update_note_friction(t_brass* self)
{
    const double psi = brass_value(self, brass_psi);
    for (int n = 0; n < brass_notes; ++n)
        self->note_friction[n] =
            static_cast<float>(self->reed_height[n] * self->reed_mass[n] * (psi * 1.32367e-7) *
                               self->reed_freq[n] * self->reed_freq[n]);
}

void brass_update_note_opening_saturation(t_brass* self)
{
    const double psi = brass_value(self, brass_psi);
    const double r = brass_value(self, brass_tube_radius);
    const double k = psi * 0.1032 / (r * r * r * r * 1e6);
    for (int n = 0; n < brass_notes; ++n)
        self->note_opening_saturation[n] = static_cast<float>(
            k * self->reed_height[n] * self->reed_height[n] * self->reed_width[n] * self->reed_width[n]);
}

static void ramp_to(const t_brass* self, t_ramp& ramp, double x)
{
    if (ramp.target != x)
    {
        ramp.target = x;
        ramp.step = (x - ramp.current) * self->N_gamma_r;
    }
}

void brass_update_friction(t_brass* self)
{
    const double f = brass_value(self, brass_reed_frequency);
    const double x = brass_value(self, brass_reed_H) * brass_value(self, brass_reed_mu) *
                     1.3257000000000003e-7 * f * f * brass_value(self, brass_psi);
    ramp_to(self, self->betau, x);
}

void brass_update_opening_saturation(t_brass* self)
{
    const double h = brass_value(self, brass_reed_H);
    const double w = brass_value(self, brass_reed_W);
    const double r = brass_value(self, brass_tube_radius);
    const double x = h * h * 0.1032 * w * w * brass_value(self, brass_psi) / (r * r * r * r * 1e6);
    ramp_to(self, self->betax, x);
}

void brass_build_note_filters(t_brass* self)
{
    // A Q of 0 would divide by zero; the smallest Q gives the most damped low-pass.
    const double q = std::max(static_cast<double>(brass_value(self, brass_tr_filter_Q)), 0.01);
    for (int n = 0; n < brass_notes; ++n)
    {
        const double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        const double c = 2.0 * dsp::pi * std::min(f, 0.45 * self->sample_rate_d) / self->sample_rate_d;
        const double al = std::sin(c) / (2.0 * q);
        const double cs = std::cos(c);
        self->transient_lp_a[n][0] = 1.0;
        self->transient_lp_a[n][1] = -2.0 * cs / (1.0 + al);
        self->transient_lp_a[n][2] = (1.0 - al) / (1.0 + al);
        self->transient_lp_b[n][0] = (1.0 - cs) / (2.0 * (1.0 + al));
        self->transient_lp_b[n][1] = (1.0 - cs) / (1.0 + al);
        self->transient_lp_b[n][2] = (1.0 - cs) / (2.0 * (1.0 + al));
    }
}

void brass_build_note_bandpass_filters(t_brass* self)
{
    const double q = std::max(static_cast<double>(brass_value(self, brass_pitch_tracking_bp_Q)), 0.01);
    const double width = std::max(static_cast<double>(brass_value(self, brass_pitch_tracking_bp_width)), 1.0);
    const double s = self->sample_rate_d;
    for (int n = 0; n < brass_notes; ++n)
    {
        const double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        // Both edges stay below Nyquist: past it a section's pole leaves the unit circle.
        const double g = 2.0 * dsp::pi * std::min(f * width / s, 0.45);
        const double e = std::min(2.0 * dsp::pi * f / (width * s), g);
        const double t = 2.0 * q;
        const double u = std::sin(e) / t + 1.0;
        const double v = std::sin(g) / t + 1.0;
        const double a = 1.0 / (u * v);
        const double h = 1.0 - std::sin(g) / t;
        const double k = 1.0 - std::sin(e) / t;
        double* fa = self->fundamental_bp_a[n];
        fa[0] = 1.0;
        fa[1] = (-2.0 * u * std::cos(g) - 2.0 * v * std::cos(e)) * a;
        fa[2] = (k * v + u * h + 4.0 * std::cos(e) * std::cos(g)) * a;
        fa[3] = (-2.0 * h * std::cos(e) - 2.0 * k * std::cos(g)) * a;
        fa[4] = k * h * a;
        const double b = (1.0 - std::cos(g)) * (1.0 + std::cos(e));
        double* fb = self->fundamental_bp_b[n];
        fb[0] = a * b / 4.0;
        fb[1] = 0.0;
        fb[2] = -a * b / 2.0;
        fb[3] = 0.0;
        fb[4] = a * b / 4.0;
    }
}

void brass_init_note_table(t_brass* self)
{
    for (int n = 0; n < brass_notes; ++n)
    {
        self->gamma_coef[n] = 1.0f;
        self->freq_shift[n] = 0.0f;
        self->reed_freq[n] = 649.2283f;
        self->reed_deph[n] = 100.0f;
        self->reed_Q[n] = 0.228268f;
        self->note_corresp_table[n] = n;
        self->reed_mass[n] = 0.0231f;
        self->reed_height[n] = 0.15f;
        self->reed_width[n] = 0.01f;
        for (int v = 0; v < brass_notes; ++v)
            self->reed_baU[n][v] = 0.0;
    }
}

void brass_clear_bore(t_brass* self)
{
    std::memset(self->pressure_line, 0, sizeof(self->pressure_line));
    std::memset(self->flow_line, 0, sizeof(self->flow_line));
    std::memset(self->opening_line, 0, sizeof(self->opening_line));
    std::memset(self->fundamental_line, 0, sizeof(self->fundamental_line));
    self->flow_integrator = self->flow_integrator_prev = self->flow_step_prev = self->flow_gain_prev = 0.0;
    self->rad_in_prev = self->rad_out_prev = 0.0;
}

void brass_clear_delay_lines(t_brass* self)
{
    brass_clear_bore(self);
    self->tr_x1 = self->tr_x2 = self->tr_y1 = self->tr_y2 = 0.0;
    self->noise_x1 = self->noise_x2 = self->noise_y1 = self->noise_y2 = 0.0;
    self->betax = t_ramp{0.0, 0.0, 0.0};
    self->betau = t_ramp{0.0, 0.0, 0.0};
    self->breath_gamma = 0.0;
    self->gamma = 0.0;
    self->envelope_target = 0.0;
    self->closing_fade = self->phase_fade = self->slide_fade = 1.0;
    self->lip_delay_glide = t_ramp{static_cast<double>(self->Da), static_cast<double>(self->Da), 0.0};
}

void brass_bore_geometry_now(t_brass* self)
{
    t_brass_inputs in;
    brass_collect_inputs(self, in);
    brass_compute_bore_geometry(in, self->tables.bore);
    brass_redo_geometry(self);
}

void brass_bore_response_range(t_brass* self)
{
    t_brass_inputs in;
    brass_collect_inputs(self, in);
    brass_middle_bore_response(in, self->tables.bore);
    brass_redo_response(self, in);
}

void brass_load_built_in_instrument(t_brass* self)
{
    std::memset(self->pressure_line, 0, sizeof(self->pressure_line));
    std::memset(self->flow_line, 0, sizeof(self->flow_line));
    std::memset(self->opening_line, 0, sizeof(self->opening_line));
    std::memset(self->fundamental_line, 0, sizeof(self->fundamental_line));
    self->lip_delay_glide = t_ramp{static_cast<double>(self->Da), static_cast<double>(self->Da), 0.0};
    const struct
    {
        int id;
        float value;
    } values[] = {
        {brass_tube_losses_gain, 1.027988f}, {brass_loss_embouchure, 1.048382f},
        {brass_embouchure_gain, 1.027988f},  {brass_reed_gain, 2.0f},
        {brass_cup_radius, 0.006344f},
    };
    for (const auto& v : values)
    {
        brass_set_value(self, v.id, v.value);
        brass_notify(self, v.id);
    }
    brass_set_value(self, brass_embouchure_radius, 0.00154f);
    brass_set_value(self, brass_embouchure_length, 0.01633f);
    brass_notify(self, brass_embouchure_radius);
    brass_notify(self, brass_embouchure_length);
    brass_set_value(self, brass_tube_radius, 0.002098f);
    brass_notify(self, brass_tube_radius);
    self->tube_angle = 0.034907;
    const struct
    {
        int id;
        float value;
    } more[] = {
        {brass_tube_theta_degree, 2.0000238f},
        {brass_reed_viscosity, 0.4f},
        {brass_reed_flow_inertia, 1.0f},
        {brass_reed_opening, 0.4f},
        {brass_z_cor, 0.075f},
    };
    for (const auto& v : more)
    {
        brass_set_value(self, v.id, v.value);
        brass_notify(self, v.id);
    }
    brass_bore_geometry_now(self);
    for (int n = 0; n < brass_notes; ++n)
    {
        self->freq_shift[n] = 0.0f;
        self->note_corresp_table[n] = n;
        self->reed_freq[n] = 3149.6062f;
        self->length_correction[n] = 0;
        self->length_correction_copy[n] = 0;
        self->reed_deph[n] = 45.0f;
        self->reed_Q[n] = 0.5f;
        self->reed_mass[n] = 0.025f;
        self->baU_pitch[n] = 0.0f;
    }
    brass_update_note_gains(self);
    brass_update_note_opening_saturation(self);
    brass_update_note_friction(self);
    brass_reset_tuned_rows(self);
    brass_redo_tuned_over(self);
    brass_redo_map_set(self, 0, -1);
    // Switching the strong reed off keeps the built-in lips and its one-to-one note map.
    if (self->strong_reed_flag)
    {
        keep_weak_reed(self);
        copy_notes(self->note_corresp_table, self->other_reed.note_corresp);
        brass_redo_map_set(self, 1, -1);
    }
}

namespace
{
t_brass* side_record(t_brass* played, int side)
{
    return side == 0 ? played : played->unplayed;
}

// Opens the retuning kept in `job_request` at the frame `at`: its tables are due a fixed number of the
// record's samples later. The tables each result starts from stand for what it leaves alone.
void hand_out_at(t_brass* self, int64_t at)
{
    const t_brass_request& r = self->job_request;
    for (int k = 0; k < (r.apart ? 2 : 1); ++k)
    {
        const t_brass* from = side_record(self, k);
        t_brass_tables& result = self->job_tables[k];
        result = from->tables;
        std::memcpy(result.tube_D, from->tube_D, sizeof(result.tube_D));
        std::memcpy(result.reg_D, from->reg_D, sizeof(result.reg_D));
        std::memcpy(result.note_corresp, from->note_corresp_table, sizeof(result.note_corresp));
        std::fill(result.retuned, result.retuned + brass_notes, false);
        std::fill(result.mapped, result.mapped + brass_notes, false);
    }
    self->job_due =
        at + static_cast<int64_t>(std::ceil(brass_retuning_latency_seconds * self->sample_rate_d));
    self->job_missed = false;
    self->job.store(brass_job_open, std::memory_order_release);
}

// Whether a retuning asked from `later` writes all that one asked from `earlier` would: the same method (the
// reed each is for) and, for the weak reed's, the same notes (up to the one nearest the reed frequency). Then
// the earlier one's result is written over wholly, as it would be had it been in place.
bool writes_over(const t_brass_inputs& later, const t_brass_inputs& earlier)
{
    return later.strong_reed == earlier.strong_reed &&
           (later.strong_reed != 0 || later.reed_frequency == earlier.reed_frequency);
}

// Whether the request being asked may take the place of `earlier`, not yet handed out: on both sides it
// writes over all that one writes.
bool takes_the_place_of(const t_brass* self, const t_brass_request& earlier)
{
    const t_brass_request& r = self->asking;
    for (int s = 0; s < 2; ++s)
        if (!writes_over(r.inputs[r.side[s].made_from], earlier.inputs[earlier.side[s].made_from]))
            return false;
    return true;
}

// A request behind the one handed out: it waits its turn, unless it writes over all the last one waiting
// writes and takes that one's place (as the last place does, when every place is taken).
void wait_behind(t_brass* self)
{
    if (self->waiting_count > 0)
    {
        t_brass_request& last =
            self->waiting[(self->waiting_first + self->waiting_count - 1) % brass_waiting_most];
        if (self->waiting_count == brass_waiting_most || takes_the_place_of(self, last))
        {
            last = self->asking;
            return;
        }
    }
    self->waiting[(self->waiting_first + self->waiting_count) % brass_waiting_most] = self->asking;
    ++self->waiting_count;
}

// The request both sides asked for, made at the frame `at` (of the record's own count).
void request_retuning_at(t_brass* self, int64_t at)
{
    const int state = self->job.load(std::memory_order_acquire);
    // One handed out already is followed by this one once it is taken, from the inputs of this request:
    // whether its work has begun meanwhile changes nothing that sounds.
    if (state != brass_job_idle && state != brass_job_open)
    {
        wait_behind(self);
        return;
    }
    // Not handed out yet (asked before the same block): nobody reads the copies. A request that writes over
    // all the first writes takes its copies; one for the other reed (switched between the two), or for other
    // notes, may leave some of the first's in place, so each is retuned and lands with its own settings, in
    // the order asked, each half a second after the one before it.
    if (state == brass_job_open && (self->waiting_count > 0 || !takes_the_place_of(self, self->job_request)))
    {
        wait_behind(self);
        return;
    }
    self->job_request = self->asking;
    hand_out_at(self, at);
}

// Counted when its frame passes without it, so that one never taken is told of as well as one taken late.
void miss_frame(t_brass* self)
{
    if (self->job_missed)
        return;
    self->job_missed = true;
    self->late_takes.fetch_add(1, std::memory_order_relaxed);
}

// A finished retuning replaces what it wrote of the tables the synthesis reads, on both sides, at the frame
// `at`, keeping what was done to them on each side since its request.
void put_retuning_in_place(t_brass* self, int64_t at)
{
    const t_brass_request& r = self->job_request;
    for (int s = 0; s < 2; ++s)
    {
        const t_brass_side_request& side = r.side[s];
        brass_land_retuning(side_record(self, s), self->job_tables[side.made_from], r.inputs[side.made_from],
                            side);
    }
    if (self->job_missed)
        self->late_taken.fetch_add(1, std::memory_order_release);
    if (self->waiting_count == 0)
    {
        self->job.store(brass_job_idle, std::memory_order_release);
        return;
    }
    self->job_request = self->waiting[self->waiting_first];
    self->waiting_first = (self->waiting_first + 1) % brass_waiting_most;
    --self->waiting_count;
    hand_out_at(self, at);
}
} // namespace

// The lip filter is cheap and runs at once; the bore and note tables are copied for another thread. Each side
// keeps its own inputs and gains, and the request is made once the message has reached both.
void brass_request_retuning(t_brass* self)
{
    brass_update_lip_filter(self);
    t_brass* played = self->played;
    t_brass_request& r = played->asking;
    t_brass_side_request& mine = r.side[self->side];
    brass_keep_request(self, r.inputs[self->side], mine.note_zeta, mine.redo);
    mine.made_from = self->side;
    played->asking_sides |= 1 << self->side;
}

void brass_ask_retuning(t_brass* self)
{
    if (self->asking_sides == 0)
        return;
    t_brass_request& r = self->asking;
    // A side the message asked nothing of asks from where it stands.
    for (int s = 0; s < 2; ++s)
        if ((self->asking_sides & (1 << s)) == 0)
        {
            t_brass_side_request& other = r.side[s];
            brass_keep_request(side_record(self, s), r.inputs[s], other.note_zeta, other.redo);
            other.made_from = s;
        }
    self->asking_sides = 0;
    // Alike inputs give alike results: the copy takes the played record's.
    r.apart = std::memcmp(&r.inputs[0], &r.inputs[1], sizeof(t_brass_inputs)) != 0;
    if (!r.apart)
        r.side[1].made_from = 0;
    request_retuning_at(self, self->clock);
}

void brass_take_copys_retunings(t_brass* self)
{
    if (self->job.load(std::memory_order_acquire) != brass_job_idle)
        self->job_request.side[0] = self->job_request.side[1];
    for (int k = 0; k < self->waiting_count; ++k)
    {
        t_brass_request& r = self->waiting[(self->waiting_first + k) % brass_waiting_most];
        r.side[0] = r.side[1];
    }
}

int brass_retuning_frame(t_brass* self, int frames)
{
    brass_ask_retuning(self);
    int state = self->job.load(std::memory_order_acquire);
    // From here a second request no longer refreshes this one, so its work may begin on another thread.
    if (state == brass_job_open)
    {
        self->job.store(brass_job_requested, std::memory_order_release);
        state = brass_job_requested;
    }
    if (state == brass_job_idle)
        return -1;
    const int64_t due = self->job_due - self->clock;
    if (due >= frames)
        return -1;
    if (due > 0)
        return static_cast<int>(due);
    if (due < 0 && state != brass_job_ready)
        miss_frame(self);
    // Due at this block's start, or late: taken here if it is ready.
    return due == 0 || state == brass_job_ready ? 0 : -1;
}

bool brass_take_retuning(t_brass* self, int frame)
{
    const int64_t at = self->clock + frame;
    const bool ready = self->job.load(std::memory_order_acquire) == brass_job_ready;
    if (!ready || at > self->job_due)
        miss_frame(self);
    if (!ready)
        return false;
    put_retuning_in_place(self, at);
    return true;
}

bool brass_finish_retuning_now(t_brass* self)
{
    brass_ask_retuning(self);
    bool finished = false;
    for (;;)
    {
        int state = self->job.load(std::memory_order_acquire);
        if (state == brass_job_open)
        {
            self->job.store(brass_job_requested, std::memory_order_release);
            state = brass_job_requested;
        }
        if (state == brass_job_requested && !brass_run_retuning(&self->header))
            return finished;
        if (self->job.load(std::memory_order_acquire) != brass_job_ready)
            return finished;
        // Nothing plays between the request and here: the tables are in place for the next block.
        put_retuning_in_place(self, self->clock);
        finished = true;
    }
}

void brass_set_tuning_switch(t_brass* self, int on)
{
    if (on == 0)
    {
        self->tuning_on = 0;
        self->tuning_state = 'n';
        self->transient_on = brass_int(self, brass_transient_filter);
        self->coarse_on = brass_int(self, brass_coarse);
        self->zeta_glide_mode = 'm';
        self->tuned_table = brass_tuned_baU_pitch;
        self->zeta_target = self->zeta;
        self->glide_moves = brass_moves_U_a;
        self->glide_target = self->U_a;
        self->measure_on = brass_int(self, brass_correct_pitch);
        // Outside a run the pitch correction moves the note's flow offset, within the flow offset's bounds.
        self->searched = brass_moves_U_a;
        self->search_direction = 1;
        self->lower_bound = -3.5;
        self->upper_bound = 3.5;
        self->envelope_state = 'Z';
        self->gamma = self->breath_gamma = self->envelope_target = self->velocity_target = 0.0;
    }
    else
    {
        self->tuning_on = 1;
        self->measure_on = 1;
        self->transient_on = 0;
        self->coarse_on = 0.0;
        self->envelope_state = 'Y';
    }
}

namespace
{
void change_parameter(t_brass* self, int id, int reason)
{
    if (reason == parameter_loaded)
        recompute_delays_from_tables(self);
    const float value = brass_value(self, id);
    const int on = brass_int(self, id);
    const int current = self->current_note;
    switch (id)
    {
    case brass_reset_instrument:
        if (on == 1 && reason == parameter_messaged)
        {
            brass_load_built_in_instrument(self);
            std::fill(self->tuning_done, self->tuning_done + brass_notes, 1);
        }
        break;
    case brass_tuning_reset:
        if (on == 1 && reason == parameter_messaged)
            std::fill(self->tuning_done, self->tuning_done + brass_notes, 1);
        break;
    case brass_tune_instrument:
        if (on == 1)
            brass_request_retuning(self);
        break;
    case brass_pitch_tracking_bp_Q:
    case brass_pitch_tracking_bp_width:
        brass_build_note_bandpass_filters(self);
        break;
    case brass_length_correction_plus:
        if (on == 1)
            length_correction_step(self, 1, reason);
        break;
    case brass_length_correction_minus:
        if (on == 1)
            length_correction_step(self, -1, reason);
        break;
    case brass_gamma_meter:
        self->pitch_verdict = '|';
        self->breath_gamma = value;
        break;
    case brass_intepolation_time:
    case brass_legato_intepolation_time:
    case brass_attack1_time:
    case brass_attack2_time:
    case brass_release_time:
    case brass_release_time_auto:
    case brass_sustain_time_auto:
    case brass_sustain_time:
    case brass_hole_closing_time:
    case brass_reed_slide_time:
        brass_set_lengths(self);
        break;
    case brass_tube_radius:
        brass_bore_response_range(self);
        refresh_note_gains(self);
        brass_update_note_opening_saturation(self);
        mark_all(self, reason);
        brass_notify(self, brass_zeta);
        break;
    case brass_ap:
        brass_bore_response_range(self);
        break;
    case brass_tube_theta_degree:
        self->tube_angle = value * degree;
        brass_bore_geometry_now(self);
        mark_all(self, reason);
        break;
    case brass_tube_extremity:
        self->end_reflection_sign = on == 0 ? 1.0 : -1.0;
        brass_bore_geometry_now(self);
        mark_all(self, reason);
        break;
    case brass_radiation_losses:
        self->radiation_switch = on == 0 ? 1.0 : -1.0;
        brass_bore_geometry_now(self);
        break;
    case brass_tube_losses_gain:
    case brass_tube_radius_rad:
    case brass_loss_embouchure:
    case brass_loss_embouchure_rad:
    case brass_embouchure_gain:
        brass_bore_geometry_now(self);
        break;
    case brass_overblow_note:
        brass_bore_geometry_now(self);
        for (int n = current; n < brass_notes; ++n)
            mark(self, n, reason);
        break;
    case brass_embouchure_length:
    case brass_embouchure_radius:
    case brass_cup_radius:
        brass_bore_geometry_now(self);
        mark_all(self, reason);
        break;
    case brass_embouchure_conicity:
        self->embouchure_angle = value * degree;
        brass_bore_geometry_now(self);
        mark_all(self, reason);
        break;
    case brass_localized_variables:
        self->localized_flag = on != 0 ? 1 : 0;
        brass_bore_geometry_now(self);
        break;
    case brass_mode:
    {
        self->lip_form = on == 0 ? 1.0 : -1.0;
        const double lg = self->Da + self->N_gamma;
        brass_update_lip_filter(self);
        self->lip_delay_glide.target = self->Da;
        self->lip_delay_glide.step = (self->lip_delay_glide.target - self->lip_delay_glide.current) / lg;
        break;
    }
    case brass_reed_H:
        editor_write(self, self->reed_height, id, reason);
        brass_update_note_gains(self);
        brass_update_note_opening_saturation(self);
        brass_update_note_friction(self);
        brass_notify(self, brass_zeta);
        break;
    case brass_reed_frequency:
        editor_write(self, self->reed_freq, id, reason);
        take_reed_setting(self, value);
        brass_update_note_gains(self);
        brass_update_note_friction(self);
        brass_notify(self, brass_zeta);
        break;
    case brass_reed_W:
        editor_write(self, self->reed_width, id, reason);
        brass_update_note_gains(self);
        brass_update_note_opening_saturation(self);
        brass_notify(self, brass_zeta);
        break;
    case brass_reed_mu:
        editor_write(self, self->reed_mass, id, reason);
        brass_update_note_gains(self);
        brass_update_note_friction(self);
        brass_notify(self, brass_zeta);
        break;
    case brass_reed_quality_factor:
        editor_write(self, self->reed_Q, id, reason);
        brass_update_lip_filter(self);
        break;
    case brass_reed_phase_lag:
        editor_write(self, self->reed_deph, id, reason);
        self->phase_fade = 0.0;
        self->prev_Dm = self->Dm;
        brass_update_lip_filter(self);
        break;
    case brass_reed_gain:
        brass_update_lip_filter(self);
        mark_all(self, reason);
        break;
    case brass_psi:
        refresh_note_gains(self);
        brass_update_note_friction(self);
        brass_update_note_opening_saturation(self);
        mark_all(self, reason);
        break;
    case brass_gamma_ref:
        editor_write(self, self->gamma_ref_tuning, id, reason);
        break;
    case brass_zeta:
        if (self->zeta_glide_mode == 'l')
            set_glide_toward(self, value);
        else
            self->zeta = value;
        break;
    case brass_U_a:
        if (self->zeta_glide_mode == 'm')
            set_glide_toward(self, value);
        else
            self->U_a = value;
        break;
    case brass_reed_baU:
    {
        const int v = std::min(std::max(brass_int(self, brass_vel_ref), 0), brass_notes - 1);
        for (int n = 0; n < brass_notes; ++n)
            self->baU_pitch[n] = static_cast<float>(self->reed_baU[n][v]);
        break;
    }
    case brass_choc:
        self->choc_sign = on == 0 ? -1.0 : 1.0;
        mark_all(self, reason);
        break;
    case brass_breath:
        self->breath_mode = on == 0 ? 'b' : 'a';
        break;
    case brass_mod_wheel:
        self->wheel_mode = on != 0 ? 1 : 0;
        self->dynamics_mode = 'c';
        break;
    case brass_coarse:
        self->coarse_on = on != 0 ? 1.0 : 0.0;
        break;
    case brass_full_range:
        self->full_range_on = on != 0 ? 1 : 0;
        break;
    case brass_strong_reed:
        brass_switch_reed(self, on != 0 ? 1 : 0);
        mark_all(self, reason);
        break;
    case brass_frequency_shift:
    {
        if (reason != parameter_messaged || !self->strong_reed_flag)
            break;
        self->freq_shift[current] = value;
        if (self->coarse_on == 0.0)
        {
            brass_lips_at_the_notes(self);
            const double f = self->reed_freq[current];
            if (in_lip_range(self, f))
                brass_reed_change(self, f);
        }
        else
        {
            // With "coarse" the shift moves the reed frequency setting itself.
            brass_set_value(self, brass_reed_frequency, brass_value(self, brass_reed_frequency) - value);
            take_reed_setting(self, brass_value(self, brass_reed_frequency));
        }
        brass_update_note_gains(self);
        mark_all(self, reason);
        break;
    }
    case brass_gamma_selector:
        if (reason == parameter_messaged && self->coarse_on == 0.0)
        {
            self->gamma_coef[current] = value;
            if (self->full_range_on)
                std::fill(self->gamma_coef, self->gamma_coef + brass_notes, value);
        }
        break;
    case brass_gamma_min_selector:
        if (reason == parameter_messaged)
            editor_write(self, self->gamma_min, id, reason);
        break;
    case brass_gamma_max_selector:
        if (reason == parameter_messaged)
            editor_write(self, self->gamma_max, id, reason);
        break;
    case brass_note_selector:
        if (reason == parameter_messaged)
        {
            self->note_corresp_table[current] = std::min(std::max(on, 0), brass_notes - 1);
            brass_redo_map_set(self, 0, current);
            mark_all(self, reason);
        }
        break;
    case brass_transient_filter:
        self->transient_on = on != 0 ? 1 : 0;
        break;
    case brass_tr_filter_Q:
        brass_build_note_filters(self);
        break;
    case brass_correct_pitch:
        self->measure_on = on != 0 ? 1 : 0;
        if (self->tuning_on)
        {
            self->measure_on = 1;
            brass_set_value(self, brass_correct_pitch, 0.0f);
            brass_notify(self, brass_correct_pitch);
        }
        break;
    case brass_tuning_switch:
        brass_set_tuning_switch(self, on);
        break;
    case brass_reed_height:
        brass_update_note_gains(self);
        brass_update_note_friction(self);
        brass_update_note_opening_saturation(self);
        break;
    case brass_reed_freq:
    case brass_reed_mass:
        brass_update_note_gains(self);
        brass_update_note_friction(self);
        break;
    case brass_reed_width:
        brass_update_note_gains(self);
        brass_update_note_opening_saturation(self);
        break;
    default:
        break;
    }
}
} // namespace

void brass_parameter_changed(t_module* record, int id, int reason)
{
    if (reason != parameter_loaded && reason != parameter_messaged)
        return;
    t_brass* self = brass_of(record);
    // A patch line reaches the played record's parameter alone: the copy's takes the value it loaded, and
    // takes the line's notice first. A message reaches each side through its own parameter list.
    t_brass* copy = self->unplayed;
    if (reason == parameter_loaded && copy != nullptr && id >= 0 && id <= brass_highest_id &&
        self->by_id[id] != nullptr)
    {
        for (int k = 0; k < 55; ++k)
            if (self->by_id[id] == &self->floats[k])
            {
                copy->floats[k].driver = self->floats[k].driver;
                copy->floats[k].holder = self->floats[k].holder;
            }
        for (int k = 0; k < 32; ++k)
            if (self->by_id[id] == &self->ints[k])
            {
                copy->ints[k].driver = self->ints[k].driver;
                copy->ints[k].holder = self->ints[k].holder;
            }
        change_parameter(copy, id, reason);
    }
    change_parameter(self, id, reason);
}

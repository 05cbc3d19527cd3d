/*
 * Builds and maintains the model shared by the acoustic and the electric guitar string: parameter
 * ranges, filter coefficients and tap positions on the delay rails. create_string_record checks
 * that the string fits, fills the parameters and calls guitar_string_reset, which clears the rails
 * and redesigns the filters in order of dependency. Later settings pass through
 * string_after_setting, which refreshes the values in eff and either redesigns at once or raises a
 * dirty flag. guitar_string_redesign_at_pluck settles those flags, and
 * guitar_string_place_incoming prepares a new pitch in the bank that is not active.
 */
#include "modules/strings/guitar_string_parts.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/parameter_list.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"

namespace
{
// Pitch 0 is middle C; the semitones of the open string and the octaves of a played pitch are both
// counted from here.
constexpr float c4_frequency = 261.625f;
constexpr float root_two = 1.4142135f;
constexpr float degree = 0.01745328f;
// The time given to ramp_coefficients for the pluck ramp, which unlike the switching and muting
// times is not a parameter.
constexpr float pluck_delay = 0.005f;
constexpr float open_impedance = 0.001f;
constexpr int gain_ramp_length = 500;
// Room the bridge and nut keep beyond the open string on the rails.
constexpr int rail_margin = 18;

// The parameters both kinds of string give the same range and default.
const t_string_parameter_range shared_rows[] = {
    {guitar_string_body_attenuation, "body_attenuation_dB", -2.0f, 0.0f, 0.0f},
    {guitar_string_body_q, "body_Q", 3.0f, 34.0f, 10.0f},
    {guitar_string_body_size, "body_size", 0.0f, 4.0f, 2.0f},
    {guitar_string_delta0_s1, "delta0_s1", 0.05f, 32.0f, 0.05f},
    {guitar_string_delta0_s2, "delta0_s2", 0.05f, 32.0f, 0.05f},
    {guitar_string_balance_s1_s2, "balance_s1_s2", 0.0f, 1.0f, 0.0f},
    {guitar_string_switching_time, "switching_time", 0.005f, 0.04f, 0.01f},
    {guitar_string_muting_time, "muting_time", 0.02f, 0.6f, 0.1f},
    {guitar_string_z_mute, "Z_mute", 0.01f, 100.0f, 1.0f},
    {guitar_string_plectrum_stiffness, "", 0.5f, 500.0f, 1.0f},
    {guitar_string_plectrum_type, "plectrum_type", 0.0f, 3.0f, 0.0f},
    {guitar_string_mode_coupling, "mode_coupling", 0.01f, 7.0f, 1.0f},
    {guitar_string_nut_amplitude, "nut_amplitude", 0.5f, 0.98f, 0.9f},
    {guitar_string_nut_frequency, "nut_frequency", 0.1f, 200.0f, 1.0f},
    {guitar_string_plectrum_stiffness_mod, "plectrum_stiffness_mod", 0.0f, 6.0f, 0.0f},
    {guitar_string_plectrum_soft_hard, "ham_frequency", 100.0f, 18000.0f, 5000.0f},
    {guitar_string_ham_amplitude, "ham_amplitude", 0.1f, 80.0f, 2.5f},
    {guitar_string_ham_frequency, "ham_frequency", 50.0f, 2000.0f, 200.0f},
    {guitar_string_ham_amplitude_mod, "ham_amplitude_mod", 0.0f, 8.0f, 4.3f},
    {guitar_string_pm_amplitude, "pm_amplitude", 0.8f, 0.999f, 0.97f},
    {guitar_string_pm_frequency, "pm_frequency", 3.0f, 40.0f, 16.0f},
};

// Fills one parameter from its row. An id without a row leaves the parameter without a call to
// init, so each new parameter needs a row in the variant or in shared_rows.
template <class P> void init_row(P& parameter, const t_string_variant& variant, int id)
{
    const t_string_parameter_range* row = string_parameter_row(variant, id);
    if (row != nullptr)
        parameter.init(id, row->min, row->max, row->def, row->name,
                       id == guitar_string_plectrum_type ? DisplayKind::Position : DisplayKind::Plain);
}

// Pairs each member with its id; string_parameter holds the same pairing in the other direction,
// so the two must be changed together.
void init_parameters(t_guitar_string* self, const t_string_variant& variant)
{
    t_string_parameters& p = self->p;
    init_row(p.body_attenuation, variant, guitar_string_body_attenuation);
    init_row(p.body_q, variant, guitar_string_body_q);
    init_row(p.body_size, variant, guitar_string_body_size);
    init_row(p.gamma_offset, variant, guitar_string_gamma_offset);
    init_row(p.inharmonicity_offset, variant, guitar_string_inharmonicity_offset);
    init_row(p.mode_coupling_offset, variant, guitar_string_mode_coupling_offset);
    init_row(p.ham_amplitude_offset, variant, guitar_string_ham_amplitude_offset);
    init_row(p.nut_frequency_offset, variant, guitar_string_nut_frequency_offset);
    init_row(p.pm_frequency_offset, variant, guitar_string_pm_frequency_offset);
    init_row(p.stiffness_offset, variant, guitar_string_plectrum_stiffness_offset);
    init_row(p.soft_hard_offset, variant, guitar_string_plectrum_soft_hard_offset);
    init_row(p.velocity_mod_offset, variant, guitar_string_velocity_mod_offset);
    init_row(p.position_offset, variant, guitar_string_plectrum_position_offset);
    init_row(p.delta0[0], variant, guitar_string_delta0_s1);
    init_row(p.gamma[0], variant, guitar_string_gamma_s1);
    init_row(p.inharmonicity[0], variant, guitar_string_inharmonicity_s1);
    init_row(p.delta0[1], variant, guitar_string_delta0_s2);
    init_row(p.gamma[1], variant, guitar_string_gamma_s2);
    init_row(p.inharmonicity[1], variant, guitar_string_inharmonicity_s2);
    init_row(p.balance, variant, guitar_string_balance_s1_s2);
    init_row(p.switching_time, variant, guitar_string_switching_time);
    init_row(p.muting_time, variant, guitar_string_muting_time);
    init_row(p.z_mute, variant, guitar_string_z_mute);
    init_row(p.protrusion, variant, guitar_string_plectrum_protrusion);
    init_row(p.stiffness, variant, guitar_string_plectrum_stiffness);
    init_row(p.damping, variant, guitar_string_plectrum_damping);
    init_row(p.speed, variant, guitar_string_plectrum_speed);
    init_row(p.position, variant, guitar_string_plectrum_position);
    init_row(p.plectrum_type, variant, guitar_string_plectrum_type);
    init_row(p.mode_coupling, variant, guitar_string_mode_coupling);
    init_row(p.nut_amplitude, variant, guitar_string_nut_amplitude);
    init_row(p.nut_frequency, variant, guitar_string_nut_frequency);
    init_row(p.stiffness_mod, variant, guitar_string_plectrum_stiffness_mod);
    init_row(p.damping_mod, variant, guitar_string_plectrum_damping_mod);
    init_row(p.soft_hard, variant, guitar_string_plectrum_soft_hard);
    init_row(p.ham_amplitude, variant, guitar_string_ham_amplitude);
    init_row(p.ham_frequency, variant, guitar_string_ham_frequency);
    init_row(p.ham_amplitude_mod, variant, guitar_string_ham_amplitude_mod);
    init_row(p.pm_amplitude, variant, guitar_string_pm_amplitude);
    init_row(p.pm_frequency, variant, guitar_string_pm_frequency);
    // The member last is shared: it holds pm_frequency_mod in the electric string and
    // dry_wet_balance in the acoustic one. Code that reads it must know the kind first.
    init_row(p.last, variant,
             variant.kind == electric_string ? guitar_string_pm_frequency_mod
                                             : guitar_string_dry_wet_balance);
}

// The order of the parameter list; body_size is kept out of it. The last id is the kind's own.
const int registration_order[] = {guitar_string_body_attenuation,
                                  guitar_string_body_q,
                                  guitar_string_gamma_offset,
                                  guitar_string_inharmonicity_offset,
                                  guitar_string_mode_coupling_offset,
                                  guitar_string_ham_amplitude_offset,
                                  guitar_string_nut_frequency_offset,
                                  guitar_string_pm_frequency_offset,
                                  guitar_string_plectrum_stiffness_offset,
                                  guitar_string_velocity_mod_offset,
                                  guitar_string_plectrum_soft_hard_offset,
                                  guitar_string_plectrum_position_offset,
                                  guitar_string_delta0_s1,
                                  guitar_string_gamma_s1,
                                  guitar_string_inharmonicity_s1,
                                  guitar_string_delta0_s2,
                                  guitar_string_gamma_s2,
                                  guitar_string_inharmonicity_s2,
                                  guitar_string_balance_s1_s2,
                                  guitar_string_switching_time,
                                  guitar_string_muting_time,
                                  guitar_string_z_mute,
                                  guitar_string_plectrum_protrusion,
                                  guitar_string_plectrum_stiffness,
                                  guitar_string_plectrum_stiffness_mod,
                                  guitar_string_plectrum_speed,
                                  guitar_string_plectrum_damping,
                                  guitar_string_plectrum_damping_mod,
                                  guitar_string_plectrum_type,
                                  guitar_string_plectrum_position,
                                  guitar_string_plectrum_soft_hard,
                                  guitar_string_mode_coupling,
                                  guitar_string_nut_amplitude,
                                  guitar_string_nut_frequency,
                                  guitar_string_ham_amplitude,
                                  guitar_string_ham_frequency,
                                  guitar_string_ham_amplitude_mod,
                                  guitar_string_pm_amplitude,
                                  guitar_string_pm_frequency};

// Combines a polarisation's own gamma with the offset common to both. The loop designs read the
// result from eff, so this must run before them.
void update_effective_gamma(t_guitar_string* self, int polarisation)
{
    self->eff.gamma[polarisation] =
        effective_value(self->p.gamma[polarisation], self->p.gamma_offset.value());
}

void update_effective_inharmonicity(t_guitar_string* self, int polarisation)
{
    self->eff.inharmonicity[polarisation] =
        effective_value(self->p.inharmonicity[polarisation], self->p.inharmonicity_offset.value());
}

// The effective coupling is an angle in degrees, kept as its cosine and sine. The default of 1
// gives about 0.99985 and 0.01745, so the squares of the pair add up to 1 and the rotation itself
// adds no energy.
void update_coupling(t_guitar_string* self)
{
    t_string_parameters& p = self->p;
    self->eff.mode_coupling = effective_value(p.mode_coupling, p.mode_coupling_offset.value());
    const float theta = self->eff.mode_coupling * degree;
    self->coupling_cos = std::cos(theta);
    self->coupling_sin = std::sin(theta);
}

// A single offset moves all three depths, hence they are refreshed together whichever of the four
// parameters changed.
void update_velocity_depths(t_guitar_string* self)
{
    t_string_parameters& p = self->p;
    const float offset = p.velocity_mod_offset.value();
    self->eff.stiffness_mod = effective_value(p.stiffness_mod, offset);
    self->eff.damping_mod = effective_value(p.damping_mod, offset);
    self->eff.ham_amplitude_mod = effective_value(p.ham_amplitude_mod, offset);
}

// Refreshes the whole of eff from the parameters, without redesigning any filter.
// guitar_string_reset runs it first because the designs that follow read these values.
void update_effective_values(t_guitar_string* self)
{
    t_string_parameters& p = self->p;
    update_effective_gamma(self, 0);
    update_effective_gamma(self, 1);
    update_effective_inharmonicity(self, 0);
    update_effective_inharmonicity(self, 1);
    update_coupling(self);
    update_velocity_depths(self);
    self->eff.ham_amplitude = effective_value(p.ham_amplitude, p.ham_amplitude_offset.value());
    self->eff.nut_frequency = effective_value(p.nut_frequency, p.nut_frequency_offset.value());
    self->eff.pm_frequency = effective_value(p.pm_frequency, p.pm_frequency_offset.value());
    self->eff.stiffness = effective_value(p.stiffness, p.stiffness_offset.value());
    self->eff.soft_hard = effective_value(p.soft_hard, p.soft_hard_offset.value());
    self->eff.position = effective_value(p.position, p.position_offset.value());
}

// Equal-power balance of the two polarisations: the squares of the gains add up to 2. At 0 the
// gains are 1.414 and 0, at 0.5 both are 1, at 1 they are 0 and 1.414. With at_once the gains
// jump, otherwise they glide from where they are.
void aim_balance(t_guitar_string* self, bool at_once)
{
    const float b = self->p.balance.value();
    const float g1 = root_two * std::cos(b * dsp::half_pi_f);
    const float g2 = root_two * std::sin(b * dsp::half_pi_f);
    if (at_once)
    {
        self->balance_gain[0].setNow(g1);
        self->balance_gain[1].setNow(g2);
        return;
    }
    self->balance_gain[0].glideTo(g1);
    self->balance_gain[1].glideTo(g2);
}

// Turns the outlet angle into two gains. At pi/4 both are 12 * 0.25 = 3; at 3 pi/8 the first falls
// to 1.5 and the second to about 0.26, so the second outlet fades much faster along the range.
// Only the acoustic string keeps an angle in last.
void aim_outlets(t_guitar_string* self, bool at_once)
{
    const float t = self->p.last.value();
    const float cs = std::cos(t) * std::sin(t);
    const float c2 = std::cos(t) * std::cos(t);
    const float first = 12.0f * cs * cs;
    const float second = 12.0f * c2 * c2;
    if (at_once)
    {
        self->outlet_gain[0].setNow(first);
        self->outlet_gain[1].setNow(second);
        return;
    }
    self->outlet_gain[0].glideTo(first);
    self->outlet_gain[1].glideTo(second);
}

// Designs two peaking filters whose centres at size factor 1 lie near 97 and 187 Hz. Only
// coefficients are written, so a change of size while the string sounds keeps the filter memory.
void design_body(t_guitar_string* self)
{
    static const double size_factors[] = {0.8, 0.9, 1.0, 1.05, 1.1};
    const int size = static_cast<int>(self->p.body_size.value());
    // The size picks a factor for both centres: step 2, the default, gives 1.0, and step 0 moves
    // the peaks down to about 78 and 150 Hz. A step outside the table counts as 1.0.
    const double s = size >= 0 && size <= 4 ? size_factors[size] : 1.0;
    struct t_peak
    {
        double w;
        double a;
        double inverse_a;
    };
    const t_peak peaks[2] = {{609.4689917564392 * s / self->rate, 0.8341612553937039, 1.1988089755235924},
                             {1174.9556851387024 * s / self->rate, 0.8341612293858854, 1.1988090129005469}};
    for (int i = 0; i < 2; ++i)
    {
        // With a below 1, each filter cuts at its centre by a squared, about 0.70 or -3.15 dB, and
        // leaves the gain at zero frequency and at half the sample rate at 1.
        const double alpha = 0.02 * std::sin(peaks[i].w);
        const double norm = 1.0 + alpha * peaks[i].inverse_a;
        t_body_filter& f = self->body[i];
        f.b0 = (1.0 + alpha * peaks[i].a) / norm;
        f.b1 = -2.0 * std::cos(peaks[i].w) / norm;
        f.a1 = f.b1;
        f.b2 = (1.0 - alpha * peaks[i].a) / norm;
        f.a2 = (1.0 - alpha * peaks[i].inverse_a) / norm;
    }
}

// Phase delay at angular frequency w of a filter with `count` numerator and denominator terms.
double phase_delay(const double* num, const double* den, int count, double w)
{
    // Sums both polynomials on the unit circle and divides the phase difference by w. A pure
    // one-sample delay, numerator 0, 1 over denominator 1, 0, gives phase -w and so a delay of 1.
    // The frequency w must not be zero, and the phase is not unwrapped, so it suits short delays
    // at low frequencies.
    double nr = 0.0, ni = 0.0, dr = 0.0, di = 0.0;
    for (int k = 0; k < count; ++k)
    {
        nr += num[k] * std::cos(k * w);
        ni -= num[k] * std::sin(k * w);
        dr += den[k] * std::cos(k * w);
        di -= den[k] * std::sin(k * w);
    }
    return -(std::atan2(ni, nr) - std::atan2(di, dr)) / w;
}

// Set 0 belongs to fretted notes and set 1 to the open string. The delays are switched with the
// set, because tap positions are calculated from loop_delay.
void select_loop_set(t_guitar_string* self)
{
    self->loop_set = self->open_string ? 1 : 0;
    for (int p = 0; p < 2; ++p)
    {
        self->loop_delay[p] = self->open_string ? self->loop_delay_open[p] : self->loop_delay_fretted[p];
    }
}

// Writes one polarisation's lane and leaves the other lane alone, so both can be filtered side by
// side.
void store_loop(t_loop_filter& filter, int p, const double* b, const double* a)
{
    for (int k = 0; k < 4; ++k)
    {
        filter.b[k][p] = static_cast<float>(b[k]);
        filter.a[k][p] = static_cast<float>(a[k]);
    }
}

// Builds the loop loss as a flat gain followed by three shelving sections at 200, 2000 and 10000
// Hz, multiplied out into one third-order filter. Every polarisation gets a fretted and an open
// version, so a change between them needs no new design.
void design_acoustic_loop(t_guitar_string* self)
{
    const double rate = self->rate;
    // Whole samples in half a period of f0. The losses below are exponents of this length, which
    // makes the decay per second rather than per pass the quantity that gamma and delta0 set.
    const int n = static_cast<int>(std::floor(rate / (2.0 * self->f0)));
    const double w = 6.283186 * self->f0 / rate;
    static const double corners[3] = {200.0, 2000.0, 10000.0};
    for (int p = 0; p < 2; ++p)
        for (int set = 0; set < 2; ++set)
        {
            // The open set has 0.8 of the fretted loss, so an open string rings longer with the
            // same settings.
            const double sigma = set == 0 ? 1.0 : 0.8;
            const double gamma = sigma * self->eff.gamma[p];
            const double delta = sigma * self->p.delta0[p].value();
            double e[3];
            double t[3];
            for (int i = 0; i < 3; ++i)
            {
                t[i] = std::tan(dsp::pi * corners[i] / rate);
                // The gain wanted at each corner. For n = 267, gamma = 0.004 and 44100 Hz the
                // fretted values are about 0.995, 0.953 and 0.785.
                e[i] = std::exp(-n * corners[i] * gamma / rate);
            }
            // A section has gain g at its own corner and g squared far above it. Dividing by the
            // squares of the earlier sections removes what they already take away: the values
            // above give g of about 0.995, 0.962 and 0.856.
            double g[3];
            g[0] = e[0];
            g[1] = e[1] / (g[0] * g[0]);
            g[2] = e[2] / (g[1] * g[1] * g[0] * g[0]);
            double b[4] = {std::exp(-delta * n / rate), 0.0, 0.0, 0.0};
            double a[4] = {1.0, 0.0, 0.0, 0.0};
            for (int i = 0; i < 3; ++i)
            {
                // First-order shelf in bilinear form, with gain 1 at zero frequency; its first
                // denominator term is 1, which is why a[0] never changes.
                const double norm = 1.0 + t[i] * g[i];
                const double sb0 = g[i] * (t[i] + g[i]) / norm;
                const double sb1 = g[i] * (t[i] - g[i]) / norm;
                const double sa1 = (t[i] * g[i] - 1.0) / norm;
                // Multiplies the section into the product in place. Running k downwards keeps b[k
                // - 1] and a[k - 1] at their old values until they have been used, and b[0] is
                // scaled last for the same reason.
                for (int k = i + 1; k > 0; --k)
                {
                    b[k] = b[k] * sb0 + b[k - 1] * sb1;
                    a[k] = a[k] + a[k - 1] * sa1;
                }
                b[0] *= sb0;
            }
            store_loop(self->loop[set], p, b, a);
            // The filter's own delay at f0 is kept, because the rail length has to be shortened by
            // it to stay in tune.
            const double delay = phase_delay(b, a, 4, w);
            (set == 0 ? self->loop_delay_fretted : self->loop_delay_open)[p] = static_cast<float>(delay);
        }
    select_loop_set(self);
    self->loop_dirty = false;
}

// The electric loop is a one-pole low-pass per polarisation, written into the same four-term
// layout with the unused terms at zero. Its gain at zero frequency is g, set by delta0, while
// gamma moves the corner.
void design_electric_loop(t_guitar_string* self)
{
    const double rate = self->rate;
    const int n = static_cast<int>(std::floor(rate / (2.0 * self->f0)));
    const double w0 = dsp::two_pi * self->f0 / rate;
    // The factor m is 1 when gamma is 1000 and grows on both sides, for example to about 1.17 at
    // 1500. It is taken from the first polarisation and applied to both.
    const double g1 = self->eff.gamma[0] - 1000.0;
    const double m = g1 * g1 * 6.648199e-7 + 1.0;
    for (int p = 0; p < 2; ++p)
    {
        const double g = std::exp(-self->p.delta0[p].value() * n / rate);
        for (int set = 0; set < 2; ++set)
        {
            // The open set has 1.5 times the fretted factor, which raises the corner and leaves an
            // open string brighter.
            const double sigma = set == 0 ? 0.012135922 : 0.018203883;
            const double d = self->eff.gamma[p] * dsp::two_pi * (sigma * self->f0) / rate * m;
            const double b[4] = {g * d / (d + 1.0), 0.0, 0.0, 0.0};
            const double a[4] = {1.0, -1.0 / (d + 1.0), 0.0, 0.0};
            store_loop(self->loop[set], p, b, a);
            // The closed form of phase_delay for this filter: the numerator is a constant, so only
            // the single pole adds phase.
            const double delay = std::atan2(-a[1] * std::sin(w0), 1.0 + a[1] * std::cos(w0)) / w0;
            (set == 0 ? self->loop_delay_fretted : self->loop_delay_open)[p] = static_cast<float>(delay);
        }
    }
    select_loop_set(self);
    self->loop_dirty = false;
}

// Both designs also select the loop set for the current open_string and clear loop_dirty.
void design_loop(t_guitar_string* self)
{
    if (is_electric(self))
        design_electric_loop(self);
    else
        design_acoustic_loop(self);
}

// Designs lane p of the four-section all-pass for coefficient a, clears it and answers its phase delay at w.
float design_allpass(t_dispersion& d, int p, double a, double w)
{
    // The expanded fourth powers of (a + z^-1) and (1 + a z^-1). The numerator is the denominator
    // reversed, which keeps the gain at 1 for every frequency and changes only the delay. With a =
    // 0 it becomes a plain delay of four samples.
    const double num[5] = {a * a * a * a, 4.0 * a * a * a, 6.0 * a * a, 4.0 * a, 1.0};
    const double den[5] = {1.0, 4.0 * a, 6.0 * a * a, 4.0 * a * a * a, a * a * a * a};
    for (int k = 0; k < 5; ++k)
    {
        d.num[k][p] = static_cast<float>(num[k]);
        d.den[k][p] = static_cast<float>(den[k]);
        // Clearing the state drops whatever sound the filter still holds, so a redesign in the
        // middle of a note can be heard.
        d.s[k][p] = 0.0f;
    }
    return static_cast<float>(phase_delay(num, den, 5, w));
}

// Designs the acoustic string's single dispersion filter for f0. Unlike the electric string, which
// keeps one in each junction bank, it is not redesigned for each new pitch.
void design_bridge_dispersion(t_guitar_string* self)
{
    const float half = self->rate / (2.0f * self->f0);
    const double w = 6.283186 * self->f0 / self->rate;
    for (int p = 0; p < 2; ++p)
    {
        // Here d is the delay of one section at low frequency, and the coefficient (1 - d) / (1 +
        // d) produces it. With inharmonicity 0.01 and a half period of 267.6, the four sections
        // together delay 6.68 samples, so d is 1.67 and the coefficient about -0.25.
        const double d = (self->eff.inharmonicity[p] * half + 4.0f) / 4.0f;
        self->dispersion_delay[p] = design_allpass(self->bridge_dispersion, p, (1.0 - d) / (1.0 + d), w);
    }
    self->dispersion_dirty = false;
}

// The electric string's all-pass in a junction bank, for a half period `half` and angular frequency w.
float design_junction_dispersion(t_guitar_string* self, t_dispersion& d, int polarisation, float half,
                                 double w)
{
    const float b = self->eff.inharmonicity[polarisation];
    double a = 0.0;
    // Below 0.025 the coefficient stays 0 and the all-pass is only a four-sample delay, which
    // still counts in the returned delay.
    if (!(b < 0.025f))
    {
        const double dd = (b * half + 4.0f) * 0.25f;
        a = (1.0 - dd) / (1.0 + dd);
    }
    return design_allpass(d, polarisation, a, w);
}

// Finds where the plectrum touches each polarisation's rails. It reads loop_delay and, for the
// acoustic string, dispersion_delay, so it must run after those designs. The length comes from f0,
// not from half_period, which follows the played pitch.
void place_plucking_points(t_guitar_string* self)
{
    const float half = self->rate / (2.0f * self->f0);
    for (int p = 0; p < 2; ++p)
    {
        // Half of each filter delay is taken off because length covers one direction of travel,
        // while the filter is passed once per round trip.
        float length = half - self->loop_delay[p] * 0.5f;
        if (!is_electric(self))
            length -= self->dispersion_delay[p] * 0.5f;
        const float scaled = std::floor(length * self->eff.position);
        // A length of 262 at position 0.23 gives 60.26 and so 60 samples. The limits keep the
        // point at least 3 samples from the bridge and within the open string; the finite test
        // comes first because converting an infinity or NaN to int is undefined.
        const int k =
            std::isfinite(scaled) ? std::max(3, std::min(static_cast<int>(scaled), self->open_half)) : 3;
        t_string_taps& taps = self->taps[p];
        // The two points lie k samples from the bridge on the rails of opposite travel. The mask
        // wraps a negative index back into the rail.
        taps.pluck_a = (taps.bridge_write - k) & string_rail_mask;
        taps.pluck_b = (taps.bridge_read + k) & string_rail_mask;
    }
    self->pluck_dirty = false;
}

// The nut frequency is a multiple of f0, so the nut's damping follows the tuning of the open
// string.
void design_nut(t_guitar_string* self)
{
    self->nut_filter = design_one_pole(self->f0 * self->eff.nut_frequency, self->rate);
}

// Here the corner is a plain frequency, independent of the string. The state is cleared as well,
// so the plectrum filter starts from rest after each change.
void design_plectrum_filter(t_guitar_string* self)
{
    self->plectrum_filter = design_one_pole(self->eff.soft_hard, self->rate);
    self->plectrum_state = 0.0f;
}

// The delay is derived from the filter just designed, so the two lines cannot be swapped.
void design_acoustic_palm_mute(t_guitar_string* self)
{
    self->palm_filter = design_one_pole(self->f0 * self->eff.pm_frequency, self->rate);
    self->palm_delay = palm_mute_delay(self->palm_filter, self->f0, self->rate);
}

// The electric palm mute's corner follows input 8.
void design_electric_palm_mute(t_guitar_string* self)
{
    // In the electric string last holds pm_frequency_mod, which scales how far the input shifts
    // the corner. Since the input can change at any time, this design depends on more than the
    // parameters.
    const float depth = string_pow2(self->p.last.value() * self->last_input8 * 4.0f);
    float fc = depth * self->f0 * self->eff.pm_frequency / self->rate;
    // The corner is a fraction of the sample rate here. Holding it at 0.45 or less keeps the angle
    // below short of pi/2, where its tangent has a pole; a value that is not finite takes the
    // upper limit.
    fc = std::isfinite(fc) ? std::min(std::max(fc, 0.0001f), 0.45f) : 0.45f;
    self->palm_filter = one_pole_from_angle(3.14159f * fc);
    self->palm_delay = palm_mute_delay(self->palm_filter, self->f0, self->rate);
}

// The ramps depend on the sample rate too, which is why a reset also calls this.
void update_ramps(t_guitar_string* self)
{
    self->switching_ramp = ramp_coefficients(self->p.switching_time.value(), self->rate);
    self->muting_ramp = ramp_coefficients(self->p.muting_time.value(), self->rate);
    self->pluck_ramp = ramp_coefficients(pluck_delay, self->rate);
}

void string_set_sampling_rate(t_module* record, int rate)
{
    t_guitar_string* self = string_of(record);
    // A rate at which the open string would overrun its rails is not taken.
    const float r = static_cast<float>(rate);
    // Uses the same upper limit as create_string_record. Only the rate is stored: coefficients,
    // taps and ramps keep their old values until guitar_string_reset recalculates them.
    if (rate > 0 && std::floor(r / (2.0f * self->f0)) + rail_margin < string_rail_size - 64)
        self->rate = r;
}

} // namespace

// The variant's own rows come first, so it can replace a shared range. Null means that neither
// table knows the id.
const t_string_parameter_range* string_parameter_row(const t_string_variant& variant, int id)
{
    for (int i = 0; i < variant.row_count; ++i)
        if (variant.rows[i].id == id)
            return &variant.rows[i];
    for (const t_string_parameter_range& row : shared_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Gives the member behind an id, or null for an unknown one. The pointer leads into the record
// itself and lives only as long as the record.
Parameter* string_parameter(t_guitar_string* self, int id)
{
    t_string_parameters& p = self->p;
    switch (id)
    {
    case guitar_string_body_attenuation:
        return &p.body_attenuation;
    case guitar_string_body_q:
        return &p.body_q;
    case guitar_string_body_size:
        return &p.body_size;
    case guitar_string_gamma_offset:
        return &p.gamma_offset;
    case guitar_string_inharmonicity_offset:
        return &p.inharmonicity_offset;
    case guitar_string_mode_coupling_offset:
        return &p.mode_coupling_offset;
    case guitar_string_ham_amplitude_offset:
        return &p.ham_amplitude_offset;
    case guitar_string_nut_frequency_offset:
        return &p.nut_frequency_offset;
    case guitar_string_pm_frequency_offset:
        return &p.pm_frequency_offset;
    case guitar_string_plectrum_stiffness_offset:
        return &p.stiffness_offset;
    case guitar_string_plectrum_soft_hard_offset:
        return &p.soft_hard_offset;
    case guitar_string_velocity_mod_offset:
        return &p.velocity_mod_offset;
    case guitar_string_plectrum_position_offset:
        return &p.position_offset;
    case guitar_string_delta0_s1:
        return &p.delta0[0];
    case guitar_string_gamma_s1:
        return &p.gamma[0];
    case guitar_string_inharmonicity_s1:
        return &p.inharmonicity[0];
    case guitar_string_delta0_s2:
        return &p.delta0[1];
    case guitar_string_gamma_s2:
        return &p.gamma[1];
    case guitar_string_inharmonicity_s2:
        return &p.inharmonicity[1];
    case guitar_string_balance_s1_s2:
        return &p.balance;
    case guitar_string_switching_time:
        return &p.switching_time;
    case guitar_string_muting_time:
        return &p.muting_time;
    case guitar_string_z_mute:
        return &p.z_mute;
    case guitar_string_plectrum_protrusion:
        return &p.protrusion;
    case guitar_string_plectrum_stiffness:
        return &p.stiffness;
    case guitar_string_plectrum_damping:
        return &p.damping;
    case guitar_string_plectrum_speed:
        return &p.speed;
    case guitar_string_plectrum_position:
        return &p.position;
    case guitar_string_plectrum_type:
        return &p.plectrum_type;
    case guitar_string_mode_coupling:
        return &p.mode_coupling;
    case guitar_string_nut_amplitude:
        return &p.nut_amplitude;
    case guitar_string_nut_frequency:
        return &p.nut_frequency;
    case guitar_string_plectrum_stiffness_mod:
        return &p.stiffness_mod;
    case guitar_string_plectrum_damping_mod:
        return &p.damping_mod;
    case guitar_string_plectrum_soft_hard:
        return &p.soft_hard;
    case guitar_string_ham_amplitude:
        return &p.ham_amplitude;
    case guitar_string_ham_frequency:
        return &p.ham_frequency;
    case guitar_string_ham_amplitude_mod:
        return &p.ham_amplitude_mod;
    case guitar_string_pm_amplitude:
        return &p.pm_amplitude;
    case guitar_string_pm_frequency:
        return &p.pm_frequency;
    default:
        break;
    }
    // Both ids lead to the same member, so each is answered only for its own kind; otherwise a
    // message meant for one kind would overwrite the other's setting.
    if ((id == guitar_string_dry_wet_balance && !is_electric(self)) ||
        (id == guitar_string_pm_frequency_mod && is_electric(self)))
        return &p.last;
    return nullptr;
}

// Marks the acoustic loss parameters. In design_acoustic_loop a larger gamma or delta0 means a
// faster decay, so these run against a control where more means longer.
bool string_is_inverted(const t_guitar_string* self, int id)
{
    return !is_electric(self) &&
           (id == guitar_string_gamma_offset || id == guitar_string_delta0_s1 ||
            id == guitar_string_gamma_s1 || id == guitar_string_delta0_s2 || id == guitar_string_gamma_s2);
}

// The two exceptions are choices from a short list; design_body, for one, uses the size as a table
// index.
bool string_is_float_parameter(int id)
{
    return id != guitar_string_plectrum_type && id != guitar_string_body_size;
}

// Brings derived state up to date after parameter id has received its new value, so the value must
// be stored first. Loop, dispersion and plucking point are only flagged and wait for
// guitar_string_redesign_at_pluck; the other filters are redesigned here.
void string_after_setting(t_guitar_string* self, int id)
{
    t_string_parameters& p = self->p;
    const bool electric = is_electric(self);
    switch (id)
    {
    case guitar_string_gamma_offset:
        update_effective_gamma(self, 0);
        update_effective_gamma(self, 1);
        self->loop_dirty = true;
        break;
    case guitar_string_inharmonicity_offset:
        update_effective_inharmonicity(self, 0);
        update_effective_inharmonicity(self, 1);
        self->dispersion_dirty = true;
        break;
    case guitar_string_mode_coupling_offset:
    case guitar_string_mode_coupling:
        update_coupling(self);
        break;
    case guitar_string_velocity_mod_offset:
    case guitar_string_plectrum_damping_mod:
    case guitar_string_plectrum_stiffness_mod:
    case guitar_string_ham_amplitude_mod:
        update_velocity_depths(self);
        break;
    case guitar_string_delta0_s1:
    case guitar_string_delta0_s2:
        self->loop_dirty = true;
        break;
    case guitar_string_gamma_s1:
    case guitar_string_gamma_s2:
        update_effective_gamma(self, id == guitar_string_gamma_s1 ? 0 : 1);
        self->loop_dirty = true;
        break;
    case guitar_string_inharmonicity_s1:
    case guitar_string_inharmonicity_s2:
        update_effective_inharmonicity(self, id == guitar_string_inharmonicity_s1 ? 0 : 1);
        self->dispersion_dirty = true;
        break;
    case guitar_string_balance_s1_s2:
        // Glides to the new balance, so a change during a note makes no step in level.
        aim_balance(self, false);
        break;
    case guitar_string_dry_wet_balance:
        aim_outlets(self, false);
        break;
    case guitar_string_switching_time:
    case guitar_string_muting_time:
        update_ramps(self);
        break;
    case guitar_string_z_mute:
        // While muted, the string takes the new impedance at once, value and target together, so
        // no ramp starts. Otherwise the parameter is left to be read at a later mute.
        if (self->muted)
            self->z = self->z_target = p.z_mute.value();
        break;
    case guitar_string_plectrum_stiffness_offset:
    case guitar_string_plectrum_stiffness:
        self->eff.stiffness = effective_value(p.stiffness, p.stiffness_offset.value());
        break;
    case guitar_string_plectrum_soft_hard_offset:
    case guitar_string_plectrum_soft_hard:
        self->eff.soft_hard = effective_value(p.soft_hard, p.soft_hard_offset.value());
        design_plectrum_filter(self);
        break;
    case guitar_string_plectrum_position_offset:
    case guitar_string_plectrum_position:
        self->eff.position = effective_value(p.position, p.position_offset.value());
        // No loop filter changes here, so only the plucking points need to be placed again.
        self->pluck_dirty = true;
        break;
    case guitar_string_nut_frequency_offset:
    case guitar_string_nut_frequency:
        self->eff.nut_frequency = effective_value(p.nut_frequency, p.nut_frequency_offset.value());
        design_nut(self);
        break;
    case guitar_string_ham_amplitude_offset:
    case guitar_string_ham_amplitude:
        self->eff.ham_amplitude = effective_value(p.ham_amplitude, p.ham_amplitude_offset.value());
        break;
    case guitar_string_ham_frequency:
        // Uses the parameter directly, as the hammer frequency has no offset.
        design_hammer(self->hammer, p.ham_frequency.value(), self->rate);
        break;
    case guitar_string_pm_frequency_offset:
    case guitar_string_pm_frequency:
        self->eff.pm_frequency = effective_value(p.pm_frequency, p.pm_frequency_offset.value());
        // The electric corner also depends on last_input8, so its filter is left to
        // guitar_string_design_palm_mute and only the effective value is refreshed.
        if (!electric)
            design_acoustic_palm_mute(self);
        break;
    case guitar_string_body_attenuation:
    case guitar_string_body_q:
    case guitar_string_body_size:
        // Only the acoustic string has its body filters designed.
        if (!electric)
            design_body(self);
        break;
    // Ids that need no derived state end here, among them pm_frequency_mod, which the electric
    // palm mute reads afresh at each design.
    default:
        break;
    }
}

// Jumps to the balance now stored. guitar_string_reset does not touch these gains, so a caller
// that needs them in place without a glide has to ask for it.
void string_set_balance_now(t_guitar_string* self)
{
    aim_balance(self, true);
}

// Returns the string to silence, muted and with no note pending, and recalculates what depends on
// rate, tuning and parameters. Parameter values are kept. The order matters: effective values,
// then tuning, then filters, then the plucking points that need the filter delays.
void guitar_string_reset(t_module* record)
{
    t_guitar_string* self = string_of(record);
    const bool electric = is_electric(self);
    update_effective_values(self);
    if (!electric)
        aim_outlets(self, true);
    // Clears the four rails as one flat run.
    std::fill(&self->rails[0][0], &self->rails[0][0] + 4 * string_rail_size, 0.0f);
    self->f0 = c4_frequency * static_cast<float>(std::pow(2.0, self->semitones / 12.0));
    self->z0 = 0.2f;
    self->half_period = self->rate / (2.0f * self->f0);
    // The whole samples of the open string's half period. With semitones -20, f0 is 82.4 Hz and at
    // 44100 Hz the half period is 267.6, so o is 267; it also bounds the plucking point.
    const int o = static_cast<int>(std::floor(self->half_period));
    self->open_half = o;
    // Must come before the electric dispersion is designed, since that writes its coefficients
    // into bank 0.
    for (t_junction_bank& bank : self->banks)
        bank = t_junction_bank{};
    if (electric)
    {
        const double w = dsp::two_pi * self->f0 / self->rate;
        for (int p = 0; p < 2; ++p)
            self->dispersion_delay[p] =
                design_junction_dispersion(self, self->banks[0].dispersion, p, self->half_period, w);
    }
    for (int p = 0; p < 2; ++p)
    {
        t_string_taps& taps = self->taps[p];
        // On both rails the write tap starts o + 18 ahead of the read tap, 285 in the example
        // above, which leaves room for bends below the open string.
        taps.bridge_write = (o + rail_margin) & string_rail_mask;
        taps.bridge_read = 0;
        taps.nut_read = 0;
        taps.nut_write = (o + rail_margin) & string_rail_mask;
        // The junction starts at the full half period, without the filter delays taken off;
        // guitar_string_place_incoming subtracts them for each new pitch.
        place_bank_junction(self->banks[0], p, self->half_period, taps.bridge_write, taps.bridge_read,
                            taps.junction);
        // Starts as a copy, so the incoming taps are valid before the first change of pitch.
        self->incoming_taps[p] = taps.junction;
    }
    self->active_bank = 0;
    // Makes design_loop below select the fretted set.
    self->open_string = false;
    self->pitch_changed = false;
    self->junction_state = 0;
    self->muted = true;
    self->press_pending = false;
    self->right_hand_level = false;
    self->hammer_active = false;
    self->bend_active = false;
    self->bend_delay = 0.0f;
    self->palm_mute_active = false;
    self->released = true;
    self->pluck_pending = false;
    self->countdown = 0;
    // In octaves from middle C, two semitones under the open string, which is below the lowest
    // pitch guitar_string_place_incoming accepts for either kind.
    self->last_pitch = static_cast<float>(self->semitones) / 12.0f - 1.0f / 6.0f;
    self->z = self->p.z_mute.value();
    // Value and target are equal, so the impedance does not move until an event sets a new target.
    self->z_target = self->z;
    self->z_incoming = self->z_incoming_target = open_impedance;
    self->contact = t_plectrum_contact{};
    self->contact.rate = self->rate;
    // These need z0 from above: with 0.2, c2 is -2.5 and c1 is -2.5 divided by the rate.
    self->contact.c1 = -0.5f / (self->z0 * self->rate);
    self->contact.c2 = -0.5f / self->z0;
    update_ramps(self);
    self->ramp = self->switching_ramp;
    if (!electric)
    {
        design_body(self);
        // design_body leaves the memory alone, so it is cleared separately.
        for (t_body_filter& body : self->body)
            body.w1 = body.w2 = 0.0;
    }
    for (t_polarisation_pair& state : self->loop_state)
        state = t_polarisation_pair{0.0f, 0.0f};
    design_loop(self);
    // The electric dispersion was already designed into bank 0 above, so only its flag remains to
    // be cleared.
    if (electric)
        self->dispersion_dirty = false;
    else
        design_bridge_dispersion(self);
    // Comes after both designs because it needs their delays.
    place_plucking_points(self);
    // A 20 Hz corner, its tangent taken in double precision.
    const double k = std::tan(125.663704 / (2.0 * self->rate));
    // A bilinear one-pole low-pass with gain 1 at zero frequency, as the two equal numerator terms
    // add up to one plus the last term.
    self->output_lowpass = {static_cast<float>(k / (k + 1.0)), static_cast<float>(k / (k + 1.0)),
                            static_cast<float>((k - 1.0) / (k + 1.0))};
    self->output_state = 0.0f;
    design_nut(self);
    self->nut_state = t_polarisation_pair{0.0f, 0.0f};
    design_hammer(self->hammer, self->p.ham_frequency.value(), self->rate);
    if (!electric)
        design_acoustic_palm_mute(self);
    self->palm_state[0] = self->palm_state[1] = 0.0f;
    // The histories are cleared as flat runs, so the lengths 6 and 10 must follow any change to
    // the dimensions of these arrays.
    std::fill(&self->palm_hist[0][0], &self->palm_hist[0][0] + 6, 0.0f);
    std::fill(&self->bend_hist[0][0], &self->bend_hist[0][0] + 10, 0.0f);
    update_coupling(self);
    design_plectrum_filter(self);
}

// Carries out the designs that string_after_setting put off. Several changes between two plucks
// thus cost one design, and the dispersion filter's memory is not wiped by a mere parameter
// change.
void guitar_string_redesign_at_pluck(t_guitar_string* self)
{
    bool moved = false;
    if (self->loop_dirty)
    {
        design_loop(self);
        self->pluck_dirty = true;
        moved = true;
    }
    if (self->dispersion_dirty)
    {
        // The electric string designs its dispersion at the move that follows.
        if (is_electric(self))
            self->dispersion_dirty = false;
        else
            design_bridge_dispersion(self);
        moved = true;
    }
    // New filter delays would detune the current tap positions, so the pitch is marked as changed
    // even if the player's pitch is the same.
    if (moved)
        self->pitch_changed = true;
    if (moved || self->pluck_dirty)
        place_plucking_points(self);
}

// Prepares a new pitch, in octaves above middle C, in the inactive bank and in incoming_taps. The
// active bank and taps.junction stay as they are, and this function does not make the switch
// itself.
void guitar_string_place_incoming(t_guitar_string* self, float pitch)
{
    const bool electric = is_electric(self);
    const float s = static_cast<float>(self->semitones);
    // Up to half a semitone above the open string counts as open. With semitones -20 the limit is
    // -19.5 / 12 = -1.625.
    self->open_string = !(pitch >= (s + 0.5f) / 12.0f);
    // Must run before the lengths below are calculated, as it replaces loop_delay.
    select_loop_set(self);
    // A pitch under this bound snaps to the open string exactly. With semitones -20 the bound is
    // -1.708 for the acoustic string and -1.6875 for the electric one; slightly flat pitches above
    // it are played as given.
    const float lowest = electric ? (s - 0.25f) / 12.0f : (s - 0.5f) / 12.0f;
    const float played = pitch < lowest ? s / 12.0f : pitch;
    const float ratio = string_pow2(played);
    // The constant is twice 261.625, which makes this half a period: pitch 0 at 44100 Hz gives
    // about 84.3 samples.
    self->half_period = self->rate / (ratio * 523.25f);
    t_junction_bank& bank = self->banks[1 - self->active_bank];
    const double w = dsp::two_pi * c4_frequency * ratio / self->rate;
    for (int p = 0; p < 2; ++p)
    {
        // Only the electric string redesigns dispersion for the new pitch; the acoustic one keeps
        // the delay found for f0.
        if (electric)
            self->dispersion_delay[p] =
                design_junction_dispersion(self, bank.dispersion, p, self->half_period, w);
        // Halved as in place_plucking_points, since the filters act once per round trip and this
        // is a one-way length.
        const float length =
            self->half_period - self->dispersion_delay[p] * 0.5f - self->loop_delay[p] * 0.5f;
        const t_string_taps& taps = self->taps[p];
        place_bank_junction(bank, p, length, taps.bridge_write, taps.bridge_read, self->incoming_taps[p]);
    }
}

// Converts a length into taps and five weights, then stores the weights in lane p, so both
// polarisations of a bank must be placed in turn.
void place_bank_junction(t_junction_bank& bank, int p, float half_length, int bridge_write, int bridge_read,
                         t_junction_taps& taps)
{
    float w[5];
    place_junction(half_length, bridge_write, bridge_read, taps, w);
    for (int k = 0; k < 5; ++k)
        bank.w[k][p] = w[k];
}

// For the electric string only: in the acoustic one last is the outlet angle and would be misread
// as a modulation depth.
void guitar_string_design_palm_mute(t_guitar_string* self)
{
    design_electric_palm_mute(self);
}

// Creates either kind of string from its creation line and returns null if the tuning does not fit
// or the record cannot be made.
t_module* create_string_record(const t_string_variant& variant, const char* line)
{
    CreationLine reader(line);
    // Read before module_new_record receives the reader, following the order of the creation line.
    const int semitones = reader.wholeNumber();
    // The open string and its bends must fit the rails.
    const double f0 = 261.625 * std::pow(2.0, semitones / 12.0);
    const double half = reader.rate() / (2.0 * f0);
    // A half period under 8 samples is refused, at 44100 Hz a string above about 2756 Hz, and so
    // is one too long for the rails. Writing the test as a negation also refuses a NaN. Nothing
    // has been allocated yet, so there is nothing to release.
    if (!(half >= 8.0) || std::floor(half) + rail_margin >= string_rail_size - 64)
        return nullptr;
    t_guitar_string* self = module_new_record<t_guitar_string>(reader, variant.inputs, 2, variant.type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = record_tick_nothing;
    record->process = guitar_string_process;
    record->set_parameter = string_set_parameter;
    record->get_parameter = string_get_parameter;
    record->save = parameter_table_save_slot<guitar_string_table>;
    record->load = string_load;
    record->set_sampling_rate = string_set_sampling_rate;
    record->reset = guitar_string_reset;
    record->destroy = record_destroy_state<t_guitar_string>;
    // The kind must be known before the parameters are registered and before the reset, since both
    // ask is_electric.
    self->kind = variant.kind;
    self->variant = &variant;
    self->rate = reader.rate();
    self->semitones = semitones;
    self->f0 = static_cast<float>(f0);
    init_parameters(self, variant);
    for (t_smooth_var& g : self->balance_gain)
        g.rampLength = gain_ramp_length;
    for (t_smooth_var& g : self->outlet_gain)
        g.rampLength = gain_ramp_length;
    // Needs the parameters from init_parameters, and is done here because the reset leaves the
    // balance alone.
    aim_balance(self, true);
    // The list receives pointers into the record. Each id in registration_order must have a case
    // in string_parameter, otherwise a null would be registered.
    for (int id : registration_order)
        module_add_parameter(record, string_parameter(self, id), 0);
    module_add_parameter(record, &self->p.last, 0);
    // Comes last, as it reads the rate, the tuning, the kind and all the parameters set above.
    guitar_string_reset(record);
    return record;
}

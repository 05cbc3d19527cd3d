/*
 * Sounds a struck fork as a small bank of resonant modes, one for the tone, two for the tine and
 * one for the noise, driven by changes in a force signal and summed. Messages and loaded blocks
 * change plain numbers in the state, such as levels, dampings and angles per sample; recompute
 * turns these into mode coefficients. The audio loop calls recompute on gate edges and, at
 * intervals, after a pitch change, so a new level or damping is heard only from the next recompute
 * on. The parameter table converts between control positions and the stored values.
 */
#include "modules/strings/fork.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/tine_fork.h"
#include "modular/dsp/tine_modes.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
using FloatObject = Parameter_T<LinearDriver, ParameterFloatValue>;
using IntObject = Parameter_T<LinearDriver, ParameterIntValue>;

// Angular frequencies, divided by the sampling rate before use. tine_old serves only at the start
// of a load; a selector line in the block then replaces it through select_tine.
constexpr float tine_old = 11671.02f;
constexpr float tine_alternative = 10257.347f;
// Loaded dampings and release times below these would let a mode grow or divide by zero.
constexpr float least_damping = 1e-3f;
constexpr float least_release = 1e-4f;

// The w_ fields and the _per_sample dampings are already divided by sr, so whoever changes sr must
// rescale them. The plain dampings stay independent of the rate and are what the controls read
// back.
struct t_fork
{
    t_module header;
    float sr;
    int key;
    // Runs from 20 down to 0 and wraps, which spaces the recomputes caused by pitch movement 21
    // samples apart. Gate edges do not wait for it.
    int countdown;
    float release_time;
    // The force one and two samples ago.
    float force_1, force_2;
    t_tine_mode mode[fork_mode_count];
    float w_tone, tone_damping, tone_damping_per_sample, tone_amp;
    // a1 and a2 are derived from tine_amp and the balance, so a change to either must be followed
    // by tine_amplitudes.
    float w_tine, tine_damping, tine_damping_per_sample, damp_freq_tine, tine_amp, a1, a2;
    float w_noise, noise_damping, noise_damping_per_sample, damp_freq_noise, noise_amp;
    float last_pitch, last_noise_pitch;
    int channel;
    MidiRouter* router;
    FloatObject balance;
    FloatObject noise_pitch;
    IntObject selector;
};

constexpr auto fork_of = record_state<t_fork>;

// A value that is not a number fails the comparison and becomes the least; std::max with the same
// argument order would let it through.
float at_least(float value, float least)
{
    return value > least ? value : least;
}

// A loaded level or tracking exponent as the modes use it: held to what the controls reach (a level of
// about 2 at the top, tracking -1..3), so that a stored extreme cannot overflow the coefficients.
constexpr float most_level = 2.0f;
constexpr float least_tracking = -1.0f;
constexpr float most_tracking = 3.0f;
constexpr float most_damping = 1.0e5f;
// A mode whose pitch or sample rate moves on every gate edge is a filter changed under its own ringing, and
// at the lightest dampings that pumps it up without end: each mode is held within this, far above what a
// struck tine gives.
constexpr float most_mode_output = 2048.0f;

// Anything not finite becomes 0, not the nearer limit, so a mode that has run to infinity falls
// silent instead of sticking at full level.
float held(float value, float least, float most)
{
    return std::isfinite(value) ? std::min(std::max(value, least), most) : 0.0f;
}

void tine_amplitudes(t_fork* self)
{
    // The balance 0..1 sweeps a quarter circle, which keeps a1 squared plus a2 squared constant.
    // At 0.5 both tines get about 0.707 of tine_amp; at 0 the first has it all.
    const float b = self->balance.value() * 1.570795f;
    self->a1 = std::cos(b) * self->tine_amp;
    self->a2 = std::sin(b) * self->tine_amp;
}

// The load slot and the selector message choose the tine's base frequency the same way.
void select_tine(t_fork* self)
{
    self->w_tine = (self->selector.value() != 0.0f ? tine_alternative : tine_fork_tine_omega) / self->sr;
}

// Position to gain on a decibel scale: 0 gives -50 dB, 127 gives 55.5625 - 50 = 5.5625 dB, a gain
// of about 1.9.
float decibel_gain(float c)
{
    return std::pow(10.0f, (0.4375f * c - 50.0f) * 0.05f);
}

// Designs all four modes for pitch x in octaves above the base frequency, reading the key state
// that the caller has already updated. A held key uses the modes' own dampings, a released one the
// release time, and a choke one fixed damping that ignores pitch; choke has no effect while the
// key is down.
void recompute(t_fork* self, float x, float noise_octaves, bool choke)
{
    const float y = fast_exp2(x);
    const float nr = fast_exp2(noise_octaves);
    const float sr = self->sr;
    const bool down = self->key == 1;
    // Release damping rises with pitch and falls with release time: an octave up doubles it, twice
    // the release time halves it. The division relies on release_time being held above zero
    // wherever it is set.
    const float per_release = y / (sr * self->release_time);
    float w_tone = 0.0f, w_tine1 = 0.0f, w_tine2 = 0.0f;
    if (down)
    {
        w_tone = self->tone_damping_per_sample * y * tine_fork_ln2;
        w_tine1 = self->tine_damping_per_sample * tine_fork_ln2 * y;
        w_tine2 = self->tine_damping_per_sample * 0.48520303f * y;
    }
    else if (choke)
        w_tone = w_tine1 = w_tine2 = tine_fork_choke_damping / sr;
    else
    {
        w_tone = per_release * 52.80333f;
        w_tine1 = per_release * 38.33797f;
        w_tine2 = per_release * 26.83658f;
    }
    // Once the key is up, the damping is folded into the angle: an angle of 0.03 with a damping of
    // 0.04 gives 0.05. A held key leaves the angle as it is.
    auto angle = [down](float theta0, float w) { return down ? theta0 : std::sqrt(theta0 * theta0 + w * w); };
    // A tracking of 1 leaves the tine level independent of pitch. One octave up, a tracking of 2
    // doubles it and 0 halves it.
    const float tine_track =
        fast_exp2((held(self->damp_freq_tine, least_tracking, most_tracking) - 1.0f) * x);
    tine_mode_design(self->mode[fork_mode_tone], angle(self->w_tone * y, w_tone), w_tone,
                     held(self->tone_amp, -most_level, most_level), tine_mode_tone_limit, sr);
    tine_mode_design(self->mode[fork_mode_tine_1], angle(self->w_tine * y, w_tine1), w_tine1,
                     held(self->a1, -most_level, most_level) * tine_track, tine_mode_tine_limit, sr);
    tine_mode_design(self->mode[fork_mode_tine_2], angle(self->w_tine * 2.8169f * y, w_tine2), w_tine2,
                     held(self->a2, -most_level, most_level) * tine_track, tine_mode_tine_limit, sr);
    // The noise mode takes its frequency from its own pitch control and keeps one damping whether
    // the key is down or up; only its level follows the played pitch, by the same law as the
    // tine's.
    tine_mode_design(self->mode[fork_mode_noise], nr * self->w_noise,
                     self->noise_damping_per_sample * tine_fork_ln2,
                     held(self->noise_amp, -most_level, most_level) *
                         std::pow(y, held(self->damp_freq_noise, least_tracking, most_tracking) - 1.0f),
                     tine_mode_tone_limit, sr);
}

void fork_process(t_module* record, int frames)
{
    t_fork* self = fork_of(record);
    const auto [gate, force, pitch] = module_input_blocks<fork_in_gate, fork_in_force, fork_in_pitch>(record);
    float* out = module_get_output_buffer(record, fork_out_signal);
    if (!blocks_present(gate, force, pitch, out) || frames <= 0)
        return;
    const float nv = self->noise_pitch.value();
    bool pitch_changed = false;
    bool noise_changed = false;
    bool choke = false;
    for (int i = 0; i < frames; ++i)
    {
        const float x = pitch[i];
        const float f = force[i];
        const float x_prev = self->last_pitch;
        const float n_prev = self->last_noise_pitch;
        if (x != x_prev)
            pitch_changed = true;
        if (nv != n_prev)
            noise_changed = true;
        // The gate is compared with a small threshold, and key remembers the last state, so an
        // edge is acted on once however long the level lasts.
        const bool g = gate[i] > 0.1f;
        const int c = self->countdown;
        bool again = false;
        if (g && self->key == 0)
        {
            self->key = 1;
            again = true;
        }
        else if (!g && self->key == 1)
        {
            self->key = 0;
            // A gate that falls with a pitch change still pending is taken as a cut to another
            // note and damped hard instead of released.
            choke = pitch_changed;
            again = true;
        }
        else if (c == 0 && (pitch_changed || noise_changed))
            again = true;
        if (again)
        {
            // The choked sound keeps the pitch of the sample before, since x may already belong to
            // the next note.
            if (choke)
                recompute(self, x_prev, n_prev, true);
            else
                recompute(self, x, nv, false);
            pitch_changed = false;
            noise_changed = false;
        }
        self->countdown = c - 1 < 0 ? 20 : c - 1;
        // The modes are driven by the difference across two samples, so a steady force adds
        // nothing. A force stepping from 0 to 1 and staying there gives 1, 1, then 0.
        const float delta = f - self->force_2;
        float k = 0.0f;
        for (t_tine_mode& m : self->mode)
        {
            if (!m.enabled)
                continue;
            // The limit is applied between computing the new output and pushing it, so what enters
            // the mode is already bounded.
            k += tine_mode_push(m, held(tine_mode_next(m, delta), -most_mode_output, most_mode_output));
        }
        out[i] = k;
        // The older value must be shifted before force_1 is overwritten.
        self->force_2 = self->force_1;
        self->force_1 = f;
        self->last_pitch = x;
        self->last_noise_pitch = nv;
    }
}

// Inverse of decibel_gain, with 2.2857 being 1 / 0.4375; the added 0.5 turns a later cut to a
// whole number into rounding. A gain of 1 gives 114.79, hence position 114.
double level_position(double amplitude)
{
    return (20.0 * std::log10(amplitude) + 50.0) * 2.2857143878936768 + 0.5;
}

// Undoes the exponential of set_position: a rate of 1024 is step 0, and every 14 steps divide the
// rate by e. The rate must be above zero, which set ensures.
int damping_steps(double rate)
{
    return record_saturated_int(std::log(rate / 1024.0) * -14.0 + 0.5);
}

// Spans 0.2 at position 0 to about 6.2 at 127, in equal ratios per step.
float release_from_position(float c)
{
    return at_least(2.0f * std::pow(10.0f, (0.234375f * c - 20.0f) * 0.05f), least_release);
}

// Inverse of release_from_position, 85.333 being 20 / 0.234375. The default release of 1 gives
// 60.1, so position 60.
double position_from_release(double release)
{
    return (std::log10(release / 2.0) + 1.0) * 85.33333778381348 + 0.5;
}

void load_release(t_module* record, const std::string& text)
{
    fork_of(record)->release_time = at_least(record_text_float(text), least_release);
}

// One mode's damping, held where the mode neither grows nor overflows, and its share per sample. Its
// message scale starts `Offset` steps of two positions below the noise's.
template <float t_fork::*Damping, float t_fork::*PerSample, int Offset> struct t_mode_damping
{
    // Every change of a damping passes through here, so the limited rate and its per-sample share
    // cannot drift apart. sr must be set first.
    static void set(t_fork* self, float rate)
    {
        self->*Damping = std::min(at_least(rate, least_damping), most_damping);
        self->*PerSample = self->*Damping / self->sr;
    }

    static void set_position(t_module* record, const t_message*, float c, int)
    {
        set(fork_of(record), 1024.0f * std::exp(-(c / 2.0f + Offset) * 0.07142857142857142f));
    }

    // Positions come back in steps of two, since two positions make one damping step. For the
    // tone, position 64 is stored as step 32 + 64 = 96 and returns as 2 * (96 - 64) = 64, while an
    // odd position returns as an even neighbour.
    static double position(double rate) { return 2.0 * (damping_steps(rate) - Offset); }

    static void load(t_module* record, const std::string& text)
    {
        set(fork_of(record), record_text_float(text));
    }

    // Sending a position and loading a stored rate both end in set; only the scale of the incoming
    // number differs.
    static constexpr t_parameter_row row(int id, const char* key)
    {
        return float_row<Damping>(id, key)
            .setting_with(set_position)
            .converted(nullptr, position)
            .loading_with(load);
    }
};

using tone_mode_damping = t_mode_damping<&t_fork::tone_damping, &t_fork::tone_damping_per_sample, 64>;
using tine_mode_damping = t_mode_damping<&t_fork::tine_damping, &t_fork::tine_damping_per_sample, 32>;
using noise_mode_damping = t_mode_damping<&t_fork::noise_damping, &t_fork::noise_damping_per_sample, 0>;

// Uses the upper half of the decibel scale at half the step, so position 0 is already -22 dB and
// 127 about 5.8 dB.
float tone_level_from_position(float c)
{
    return std::pow(10.0f, ((c / 2.0f + 64.0f) * 0.4375f - 50.0f) * 0.05f);
}

// Rounds on the full scale before doubling, so the answer is even: a level of 1 gives 2 * 114 -
// 128 = 100.
double position_from_tone_level(double amplitude)
{
    return 2.0 * record_saturated_int(level_position(amplitude)) - 128.0;
}

// Position 0 gives -1, 64 gives 1 (no change of level with pitch) and 127 just under 3, which are
// the limits recompute holds the exponent to.
float tracking_from_position(float c)
{
    return c * 0.03125f - 1.0f;
}

double position_from_tracking(double tracking)
{
    return (1.0 + tracking) * 32.0 + 0.5;
}

void save_selector(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, "old_new", 14, record_view<t_fork>(record)->selector.value(), true);
}

void load_selector(t_module* record, const std::string& text)
{
    // The tine's frequency must be chosen again here, replacing the one start_load put in place.
    t_fork* self = fork_of(record);
    self->selector.setValue(record_text_float(text));
    select_tine(self);
}

// Rows with a hook feed derived values: both tine level and balance lead to a1 and a2, and the
// selector to w_tine. The other rows are read directly at the next recompute.
constexpr t_parameter_row fork_rows[] = {
    float_row<&t_fork::release_time>(fork_release_time, "release_time")
        .converted(release_from_position, position_from_release)
        .loading_with(load_release),
    tone_mode_damping::row(fork_tone_damping, "damping_tone"),
    float_row<&t_fork::tone_amp>(fork_tone_amp, "amplitude_tone")
        .converted(tone_level_from_position, position_from_tone_level),
    tine_mode_damping::row(fork_tine_damping, "damping_tine"),
    float_row<&t_fork::damp_freq_tine>(fork_tine_damp_freq, "damp_freq_tine")
        .converted(tracking_from_position, position_from_tracking),
    float_row<&t_fork::tine_amp>(fork_tine_amp, "amplitude_tine")
        .converted(decibel_gain, level_position)
        .on_change(record_hook<tine_amplitudes>),
    parameter_row<&t_fork::balance>(fork_tine_balance, "tine_balance")
        .by_whole_number()
        .saving_number()
        .on_change(record_hook<tine_amplitudes>),
    parameter_row<&t_fork::noise_pitch>(fork_noise_pitch, "noise_pitch").by_whole_number().saving_number(),
    noise_mode_damping::row(fork_noise_damping, "damping_noise"),
    float_row<&t_fork::damp_freq_noise>(fork_noise_damp_freq, "damp_freq_noise")
        .converted(tracking_from_position, position_from_tracking),
    float_row<&t_fork::noise_amp>(fork_noise_amp, "amplitude_noise").converted(decibel_gain, level_position),
    parameter_row<&t_fork::selector>(fork_selector, "old_new")
        .by_whole_number()
        .on_change(record_hook<select_tine>)
        .saving_with(save_selector)
        .loading_with(load_selector),
};

// A block without a selector line was saved before there was one: the old tine.
void start_load(t_fork* self)
{
    self->selector.setValue(0.0f);
    self->w_tine = tine_old / self->sr;
}

// The tine amplitudes are formed again after loading, when both the level and the balance have
// their final values, whatever order their lines came in.
constexpr t_parameter_table fork_table = parameter_table(fork_rows)
                                             .reading_messages(reading_finite_positions)
                                             .answering(rounding_position, refusal_answer_zero, false)
                                             .key_field(18, true)
                                             .before_loading(record_hook<start_load>)
                                             .after_loading(record_hook<tine_amplitudes>);

// Id 0 brings the sampling rate; every other id a position, held within 0..127 where the decibel and
// damping curves stay finite.
int fork_set_parameter(t_module* record, t_message* message)
{
    t_fork* self = fork_of(record);
    float c = 0.0f;
    if (message == nullptr || !record_message_value(message, c, true))
        return 0;
    if (message->parameter_id != 0)
    {
        // Works on a copy so that the sender's message stays unchanged.
        t_message held = *message;
        held.kind = message_float;
        held.value.bits = 0;
        held.value.real = std::min(std::max(c, 0.0f), 127.0f);
        return parameter_table_set(fork_table, record, &held);
    }
    // A rate of zero or below, or none, would divide every later step.
    if (c > 0.0f && std::isfinite(c))
    {
        // Everything kept per sample scales by old rate over new: going from 44100 to 88200 halves
        // each angle and damping, which keeps pitch and decay time the same. The modes'
        // coefficients follow at the next recompute.
        const float ratio = self->sr / c;
        self->sr = c;
        self->w_tone *= ratio;
        self->w_tine *= ratio;
        self->w_noise *= ratio;
        self->tone_damping_per_sample *= ratio;
        self->tine_damping_per_sample *= ratio;
        self->noise_damping_per_sample *= ratio;
    }
    return 0;
}

void fork_reset(t_module* record)
{
    t_fork* self = fork_of(record);
    // With key at 0, a gate that is still high counts as a new stroke on the next sample. The zero
    // countdown lets a pitch change on that sample act at once.
    self->key = 0;
    tine_fork_rest(self->mode, self->force_1, self->force_2);
    self->countdown = 0;
}
} // namespace

// Returns null when the modes' data cannot be had or the record cannot be made; both are settled
// before any field is written.
t_module* create_fork(const char* line)
{
    CreationLine reader(line);
    const float sr = reader.rate();
    // The block size is not used, but it must be read to move the reader past it.
    reader.blockSize();
    t_tine_fork_modes modes{};
    if (!tine_fork_modes(modes))
        return nullptr;
    t_fork* self = module_new_record<t_fork>(reader, 3, 1, "fork");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    self->sr = sr;
    self->w_tone = modes.tone_omega / sr;
    // Needs sr, set just above, because set divides by it.
    tone_mode_damping::set(self, modes.tone_damping);
    self->tone_amp = 1.0f;
    tine_mode_damping::set(self, modes.tine_damping);
    self->tine_amp = 1.0f;
    self->w_noise = modes.noise_omega / sr;
    noise_mode_damping::set(self, modes.noise_damping);
    self->noise_amp = 1.0f;
    for (t_tine_mode& m : self->mode)
        m.enabled = 1;
    self->countdown = 20;
    self->release_time = 1.0f;
    self->balance.init(fork_tine_balance, 0.0f, 1.0f, 0.5f, "tine_balance", DisplayKind::Position);
    self->noise_pitch.init(fork_noise_pitch, -4.5f, 5.5f, 0.0f, "noise_pitch", DisplayKind::Position);
    self->selector.init(fork_selector, 0.0f, 1.0f, 0.0f, "old_new", DisplayKind::Position);
    // The tine's base frequency and the two tines' share of its level follow the default selector and
    // balance, as a load of the defaults would have them.
    select_tine(self);
    // Reads the balance and tine_amp, so it must come after both have been given their defaults.
    tine_amplitudes(self);
    record->tick = record_tick_nothing;
    record->process = fork_process;
    record->set_parameter = fork_set_parameter;
    record->get_parameter = parameter_table_get_slot<fork_table>;
    record->save = parameter_table_save_slot<fork_table>;
    record->load = parameter_table_load_slot<fork_table>;
    record->reset = fork_reset;
    record->get_capability = midi_in_get_capability<midi_in_channel<t_fork>>;
    record->set_capability = midi_in_set_capability<midi_in_listen<t_fork>>;
    record->destroy = record_destroy_state<t_fork>;
    self->channel = midi_all_channels_slot;
    return record;
}

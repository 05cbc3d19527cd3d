/*
 * Plays one electric piano voice. For each frame the hammer's force pulse, the damper's noise and
 * an external force input are summed, and the sum drives four decaying resonators whose output
 * goes through the pickup stage. recompute redesigns the resonators on key edges and, at
 * intervals, after pitch changes. A parameter change only stores working values, so new resonator
 * settings wait for the next recompute to be heard. create_electric_piano sets the rate before it
 * calls piano_reset, which derives from it.
 */
#include "modules/electric_piano/electric_piano.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/shared_random.h"
#include "modular/dsp/tine_fork.h"
#include "modular/dsp/tine_modes.h"
#include "modular/midi/midi_router.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/electric_piano/pickup_stage.h"
#include "params/direct_parameters.h"

namespace
{
// About half the largest float, so the span from -unbounded to unbounded, 3.4e38, is still finite.
constexpr float unbounded = 1.7e38f;
// Frames from key-down to the strike at pitch 0; each octave up halves the wait.
constexpr int strike_delay_base = 111;
// The countdown runs from 20 to 0, so a moved pitch is looked at on one frame in 21.
constexpr int recompute_period = 20;
// Negative dampings and release times would make a resonator grow, and a release time of 0 would divide
// by zero: the working values are held at these.
constexpr float least_damping = 1e-3f;
constexpr float least_release = 1e-4f;
// Stored values are unbounded; where they scale or track the sound they are used within these, beyond
// which every result would overflow the resonators anyway.
constexpr float largest_gain = 1e4f;
constexpr float largest_octaves = 16.0f;
// Those holds still let the gains multiply: the hammer's force tracking, a tine's gain tracking, the noise
// mode's key tracking and the pickup's latched output tracking each reach 2^16 at once, and the sample
// would come out near 1e29. The voice plays within this; an ordinary note stays far below it.
constexpr float loudest = 4096.0f;

// Selects the damping that recompute gives the tone and tine modes: their own while the key is
// down, one set by the release time, or the fixed choke damping. The noise mode keeps its own in
// all three.
enum regime
{
    key_down,
    release,
    choke
};

// a, c, f and g are filter coefficients that change only at a strike or a reset; d, e, h and l
// hold the four stages' latest outputs. gate_seen is 1 from key-down to key-up, and strike_pending
// is 1 while the countdown to a strike runs.
struct t_hammer
{
    float sr, log2_sr;
    float a, c, f, g;
    int gate_seen;
    int strike_pending;
    int countdown;
    int delay_base;
    float d, e, h, l;
};

// a and m shape the knock envelope held in o and n; p and q low-pass the noise held in r1 and r2.
// note_since_knock is set by an open gate and cleared by a falling knock, so one note gives at
// most one.
struct t_damper
{
    unsigned char previous_gate, previous_damper, note_since_knock;
    float a, m, p, q;
    float o, n, r1, r2;
};

// The w_ fields are angles per sample before recompute scales them by pitch. last_pitch is the
// pitch of the last recompute, not of the last frame.
struct t_resonators
{
    float sr;
    int key;
    int countdown;
    float release_time;
    t_tine_mode mode[fork_mode_count];
    float w_tone, tone_damping, tone_damping_per_sample, tone_amp;
    float w_tine, tine_damping, tine_damping_per_sample, tine_amp_mod, tine_amp, a1, a2;
    float w_noise, noise_damping, noise_damping_per_sample, noise_key, noise_amp;
    float last_pitch, last_noise_pitch;
    float force_1, force_2;
};

struct t_electric_piano
{
    t_module header;
    t_hammer hammer;
    t_damper damper;
    int channel;
    MidiRouter* router;
    t_resonators fork;
    t_pickup_stage pickup;
    DirectParameter parameters[electric_piano_parameter_count];
};

constexpr auto piano_of = record_state<t_electric_piano>;

float value_of(const t_electric_piano* self, int id)
{
    return self->parameters[id - 1].value;
}

// A stored value as the arithmetic uses it: NaN counts as 0, the rest held within +-limit.
float held(float value, float limit)
{
    // NaN is the one value unequal to itself. fmax would drop it and answer -limit, so it is
    // caught first.
    if (value != value)
        return 0.0f;
    return std::fmin(std::fmax(value, -limit), limit);
}

float held_value(const t_electric_piano* self, int id)
{
    return held(value_of(self, id), largest_gain);
}

// A stored value held to the range its parameter declares (NaN as the lower end).
float declared(const t_electric_piano* self, int id)
{
    const DirectParameter& parameter = self->parameters[id - 1];
    const float value = parameter.value;
    return value == value ? std::fmin(std::fmax(value, parameter.min), parameter.max) : parameter.min;
}

// 2^x for key and velocity tracking, its exponent held so that no product of two overflows.
float tracking_exp2(float x)
{
    return fast_exp2(held(x, largest_octaves));
}

float at_least(float value, float least)
{
    return value > least ? value : least;
}

float read(const float* buffer, int i)
{
    return buffer != nullptr ? buffer[i] : 0.0f;
}

void tine_amplitudes(t_electric_piano* self)
{
    // Turns the balance into an angle from 0 to a quarter turn: -1 puts all of tine_amp in a1, 1
    // practically all in a2, and 0 gives each about 0.707 of it. The two squares add up to
    // tine_amp squared throughout.
    const float phi = (1.0f + declared(self, electric_piano_tine_balance)) * 0.7853975f;
    self->fork.a1 = self->fork.tine_amp * std::cos(phi);
    self->fork.a2 = self->fork.tine_amp * std::sin(phi);
}

// A mode's damping, held where the mode neither grows nor overflows, and its share per sample.
void set_mode_damping(const t_resonators& fork, float value, float& damping, float& per_sample)
{
    damping = at_least(held(value, largest_gain), least_damping);
    per_sample = damping / fork.sr;
}

// Ids without a case, such as the hammer and damper settings, need no working copy: they are read
// from the stored value when used.
void piano_parameter_changed(t_module* record, int id, int)
{
    t_electric_piano* self = piano_of(record);
    if (id < 1 || id > electric_piano_parameter_count)
        return;
    t_resonators& fork = self->fork;
    const float value = value_of(self, id);
    switch (id)
    {
    case electric_piano_release_time:
        fork.release_time = at_least(held(value, largest_gain), least_release);
        break;
    case electric_piano_tone_damping:
        set_mode_damping(fork, value, fork.tone_damping, fork.tone_damping_per_sample);
        break;
    case electric_piano_tone_amp:
        fork.tone_amp = held(value, largest_gain);
        break;
    case electric_piano_tine_damping:
        set_mode_damping(fork, value, fork.tine_damping, fork.tine_damping_per_sample);
        break;
    case electric_piano_tine_amp_mod:
        fork.tine_amp_mod = value;
        break;
    case electric_piano_tine_amp:
        fork.tine_amp = held(value, largest_gain);
        tine_amplitudes(self);
        break;
    case electric_piano_tine_balance:
        tine_amplitudes(self);
        break;
    case electric_piano_noise_damping:
        set_mode_damping(fork, value, fork.noise_damping, fork.noise_damping_per_sample);
        break;
    case electric_piano_noise_key:
        fork.noise_key = value;
        break;
    case electric_piano_noise_amp:
        fork.noise_amp = held(value, largest_gain);
        break;
    case electric_piano_symmetry:
        self->pickup.symmetry_w = held(value, largest_gain);
        break;
    case electric_piano_distance:
        self->pickup.distance_w = held(value, largest_gain);
        break;
    case electric_piano_amp_in:
        self->pickup.input_w = 0.5f * held(value, largest_gain);
        break;
    case electric_piano_amp_out:
        self->pickup.output_w = held(value, largest_gain);
        break;
    case electric_piano_model:
        pickup_stage_request_model(self->pickup, held(value, largest_gain),
                                   held_value(self, electric_piano_amp_in));
        break;
    default:
        break;
    }
}

// Redesigns the four modes for pitch p in octaves. A choke keeps the tone and tine frequencies of
// the previous pitch, so a pitch input that has already moved on does not bend the dying note;
// last_pitch takes the new p only at the end.
void recompute(t_electric_piano* self, float p, regime r)
{
    t_resonators& fork = self->fork;
    const float sr = fork.sr;
    const float y = tracking_exp2(r == choke ? fork.last_pitch : p);
    // Outside a choke, tone and tine damping follow the square root of the frequency ratio: two
    // octaves up, y is 4 and the damping doubles.
    const float sy = std::sqrt(y);
    const float z = declared(self, electric_piano_noise_pitch) * 0.003822256f;
    float w_tone = tine_fork_choke_damping / sr;
    float w_tine1 = w_tone;
    float w_tine2 = w_tone;
    if (r == key_down)
    {
        w_tone = fork.tone_damping_per_sample * sy * tine_fork_ln2;
        w_tine1 = fork.tine_damping_per_sample * tine_fork_ln2 * sy;
        // 0.48520303 is 0.7 * ln 2, so at equal settings the second tine mode gets 0.7 of the
        // first one's damping.
        w_tine2 = fork.tine_damping_per_sample * 0.48520303f * sy;
    }
    else if (r == release)
    {
        // At 48000 Hz, pitch 0 and a release time of 0.3, per_release is 1/14400.
        const float per_release = sy / (sr * fork.release_time);
        w_tone = per_release * 52.80333f;
        w_tine1 = per_release * 107.65269f;
        w_tine2 = per_release * 150.71376f;
    }
    // Once the key is up the damping is added in quadrature, as 0.03 and 0.04 give 0.05, so the
    // angle is never smaller than the damping.
    auto angle = [r](float theta0, float w)
    { return r == key_down ? theta0 : std::sqrt(theta0 * theta0 + w * w); };
    // With tine_amp_mod at 1, an octave below pitch 0 halves the tine gains; at 0 they ignore the
    // key.
    const float tine_track = tracking_exp2(p * fork.tine_amp_mod);
    tine_mode_design(fork.mode[fork_mode_tone], angle(fork.w_tone * y, w_tone), w_tone, fork.tone_amp,
                     tine_mode_tone_limit, sr);
    tine_mode_design(fork.mode[fork_mode_tine_1], angle(fork.w_tine * y, w_tine1), w_tine1,
                     fork.a1 * tine_track, tine_mode_tine_limit, sr);
    tine_mode_design(fork.mode[fork_mode_tine_2], angle(fork.w_tine * 2.8169f * y, w_tine2), w_tine2,
                     fork.a2 * tine_track, tine_mode_tine_limit, sr);
    // The held exponent keeps y above 0, so the power has a valid base. A noise_key of 1 gives the
    // same level over the whole keyboard, and 0 halves it for each octave up.
    tine_mode_design(
        fork.mode[fork_mode_noise], z * fork.w_noise, fork.noise_damping_per_sample * tine_fork_ln2,
        fork.noise_amp * held(std::pow(y, fork.noise_key - 1.0f), largest_gain), tine_mode_tone_limit, sr);
    fork.last_pitch = p;
}

// Lets the four one-pole stages ring on without new input. c and g are negative, so -c and -g are
// the decay factors, and each later stage takes the value its predecessor has just computed. The
// small constant keeps the decaying state out of the slow denormal range.
void hammer_free_run(t_hammer& h)
{
    h.d = -h.c * h.d + dsp::anti_denormal;
    h.e = h.a * h.d - h.c * h.e;
    h.h = h.f * h.e - h.g * h.h;
    h.l = h.f * h.h - h.g * h.l;
}

// Computes the coefficients for this strike and feeds one impulse into the cascade. The first two
// stages set the pulse's length, and the last two, with w 27 times larger, round it off. The pulse
// sums to the tracked force divided by w, so a softer hammer gives a longer and larger push.
void hammer_strike(t_electric_piano* self, float p, float v)
{
    t_hammer& h = self->hammer;
    const float tracked =
        p * value_of(self, electric_piano_stiffness_key) + value_of(self, electric_piano_stiffness_vel) * v;
    // Subtracting log2_sr in the exponent divides by the sample rate: stiffness 500 at 48000 Hz
    // without tracking gives w of about 0.0654 and a decay factor 1/(w + 1) of about 0.939.
    const float w = declared(self, electric_piano_stiffness) * dsp::two_pi_f *
                    fast_exp2(held(tracked, largest_octaves) - h.log2_sr);
    h.a = std::sqrt(w) / (w + 1.0f);
    h.c = -1.0f / (w + 1.0f);
    h.f = 27.0f * w / (27.0f * w + 1.0f);
    h.g = -1.0f / (27.0f * w + 1.0f);
    // What the last strike left in d is kept and added to, so quick repeats build on each other.
    h.d = tracking_exp2(value_of(self, electric_piano_force_vel) * v +
                        p * value_of(self, electric_piano_force_key)) *
              held_value(self, electric_piano_force) * h.a -
          h.c * h.d;
    h.e = h.a * h.d - h.c * h.e;
    h.h = h.f * h.e - h.g * h.h;
    h.l = h.f * h.h - h.g * h.l;
    h.strike_pending = 0;
}

// Strike timing and the hammer's filter cascade for one frame; answers the hammer force.
float hammer_frame(t_electric_piano* self, bool gate, float p, float v)
{
    t_hammer& h = self->hammer;
    bool strike = false;
    // A rising gate starts, or restarts, the countdown, and the strike falls x frames later: with
    // x = 111, countdown is read as 110 on the next frame and as 0 on the 111th.
    if (h.gate_seen == 0 && gate)
    {
        const int x = record_saturated_int(static_cast<float>(h.delay_base) / fast_exp2(p));
        h.countdown = x - 1;
        h.gate_seen = 1;
        if (x < 1)
            strike = true;
        else
            h.strike_pending = 1;
    }
    else
    {
        // Letting the key go only re-arms the detector; a pending strike still lands.
        if (h.gate_seen == 1 && !gate)
            h.gate_seen = 0;
        if (h.strike_pending)
        {
            const int c = h.countdown;
            h.countdown = c - 1;
            strike = c <= 0;
        }
    }
    // Pitch and velocity are those of the strike frame, not of the key-down.
    if (strike)
        hammer_strike(self, p, v);
    else
        hammer_free_run(h);
    return h.l;
}

// The felt damper's knock envelope times low-passed noise for one frame.
float damper_frame(t_electric_piano* self, bool gate, bool damper_high, float p, float v, bool sustain,
                   float balance)
{
    t_damper& d = self->damper;
    const bool previous_gate = d.previous_gate != 0;
    const bool previous_damper = d.previous_damper != 0;
    const float strength = held_value(self, electric_piano_damper_strength);
    // A knock can start only on an edge of the gate or the damper; between edges the envelope just
    // decays.
    if (gate != previous_gate || damper_high != previous_damper)
    {
        const bool rose = gate && !previous_gate;
        if (rose)
        {
            // These coefficients are taken at key-down, so a new damper stiffness is heard from
            // the next note on.
            const float w = tracking_exp2(p) * declared(self, electric_piano_damper_stiffness) *
                            dsp::two_pi_f / self->hammer.sr;
            d.a = std::sqrt(w) / (w + 1.0f);
            d.m = -1.0f / (w + 1.0f);
            d.p = 19.0f * w / (19.0f * w + 1.0f);
            d.q = -1.0f / (19.0f * w + 1.0f);
        }
        if (damper_high || gate || d.note_since_knock == 0 || sustain)
        {
            // The knock at key-down: a balance of 0 gives it the full strength, 1 none. It is
            // skipped when the damper input was already high or the pedal is down.
            if (rose && !previous_damper && !sustain)
                d.o = (1.0f - balance) * strength * d.a - d.m * d.o;
            else
                d.o = -d.m * d.o + dsp::anti_denormal;
            d.note_since_knock |= gate ? 1 : 0;
        }
        else
        {
            // The falling knock takes the balance share and scales with velocity. Clearing
            // note_since_knock stops a further edge from knocking again before a new note.
            d.o = balance * strength * v * d.a - d.m * d.o;
            d.note_since_knock = 0;
        }
    }
    else
    {
        d.o = -d.m * d.o + dsp::anti_denormal;
        d.note_since_knock |= gate ? 1 : 0;
    }
    d.n = d.a * d.o - d.m * d.n;
    // A number is drawn on each frame, even with the envelope at rest; the factor 3.0517578125e-05
    // below is 2^-15.
    const float r = static_cast<float>(shared_random_next());
    d.r1 = d.p * 3.0517578125e-05f * r - d.q * d.r1;
    d.r2 = d.p * d.r1 - d.q * d.r2;
    return d.n * d.r2;
}

bool sustain_down(const t_electric_piano* self)
{
    if (self->router == nullptr)
        return false;
    const MidiChannelState* state = midi_router_state(self->router, self->channel);
    return state != nullptr && state->damper != 0;
}

bool piano_state_finite(const t_electric_piano* self)
{
    const t_hammer& h = self->hammer;
    const t_damper& d = self->damper;
    const t_resonators& fork = self->fork;
    // One infinity or NaN makes the whole sum non-finite, so a single test covers all the terms.
    float sum = h.d + h.e + h.h + h.l + d.o + d.n + d.r1 + d.r2 + fork.force_1 + fork.force_2;
    for (const t_tine_mode& m : fork.mode)
        sum += m.y1 + m.y2;
    return std::isfinite(sum) && pickup_stage_finite(self->pickup);
}

// A voice that went non-finite starts again from rest at the next block instead of staying silent.
void piano_clear_state(t_electric_piano* self)
{
    // Only signal history is zeroed here. Hammer and damper coefficients, the key state and a
    // pending strike stay, so the voice can go on with the same note.
    t_hammer& h = self->hammer;
    h.d = h.e = h.h = h.l = 0.0f;
    t_damper& d = self->damper;
    d.o = d.n = d.r1 = d.r2 = 0.0f;
    t_resonators& fork = self->fork;
    tine_fork_rest(fork.mode, fork.force_1, fork.force_2);
    pickup_stage_clear(self->pickup);
}

void piano_process(t_module* record, int frames)
{
    t_electric_piano* self = piano_of(record);
    const auto [gate_in, pitch_in, velocity_in, damper_in, force_in] =
        module_input_blocks<electric_piano_in_gate, electric_piano_in_pitch, electric_piano_in_velocity,
                            electric_piano_in_damper, electric_piano_in_force>(record);
    float* out = module_get_output_buffer(record, electric_piano_out_pickup);
    if (out == nullptr || frames <= 0)
        return;
    const bool sustain = sustain_down(self);
    const float balance = (declared(self, electric_piano_damper_balance) + 1.0f) / 2.0f;
    const float noise_pitch = value_of(self, electric_piano_noise_pitch);
    const float output_tracking = value_of(self, electric_piano_amp_out_kbd);
    if (!piano_state_finite(self))
        piano_clear_state(self);
    t_resonators& fork = self->fork;
    for (int i = 0; i < frames; ++i)
    {
        const bool gate = read(gate_in, i) > 0.1f;
        const float p = held(read(pitch_in, i), largest_octaves);
        // Maps a velocity of -1 to 1 onto 0 to 1, so an unconnected input plays at 0.5.
        const float v = (held(read(velocity_in, i), largest_octaves) + 1.0f) / 2.0f;
        const bool damper_high = read(damper_in, i) > 0.1f;
        const float hammer = hammer_frame(self, gate, p, v);
        const float knock = damper_frame(self, gate, damper_high, p, v, sustain, balance);
        const float force = knock + read(force_in, i) + hammer;

        const int c = fork.countdown;
        // fork.key still holds the state before this frame, so a gate that rises here gets its
        // key_down design before the modes are stepped.
        if (gate && fork.key == 0)
        {
            fork.key = 1;
            recompute(self, p, key_down);
        }
        else if (gate == (fork.key == 1))
        {
            if (c == 0 && (p != fork.last_pitch || noise_pitch != fork.last_noise_pitch))
                recompute(self, p, fork.key == 1 ? key_down : release);
        }
        else
        {
            fork.key = 0;
            // Only a gate that falls on a held key gets here. The normal release needs the pitch
            // of the last recompute, the pedal up and a velocity input other than -1; otherwise
            // the modes are choked.
            const bool released = p == fork.last_pitch && !sustain && v != 0.0f;
            recompute(self, p, released ? release : choke);
        }
        fork.countdown = c - 1 < 0 ? recompute_period : c - 1;

        // The difference over two frames: a constant force gives 0 and does not drive the modes.
        const float delta = force - fork.force_2;
        float k = 0.0f;
        for (t_tine_mode& m : fork.mode)
        {
            if (!m.enabled)
                continue;
            k += tine_mode_push(m, tine_mode_next(m, delta));
        }
        const float sample = pickup_stage_frame(self->pickup, k, p, gate, output_tracking);

        fork.force_2 = fork.force_1;
        fork.force_1 = force;
        self->damper.previous_gate = gate ? 1 : 0;
        self->damper.previous_damper = damper_high ? 1 : 0;
        fork.last_noise_pitch = noise_pitch;
        // Settings at the far ends of their unbounded ranges can still overflow somewhere in the chain: the
        // voice is silent for that frame and starts again from rest.
        if (std::isfinite(sample))
            out[i] = held(sample, loudest);
        else
        {
            out[i] = 0.0f;
            piano_clear_state(self);
        }
    }
}

// Needs hammer.sr for log2_sr, so the rate is set before the first call. With zero coefficients
// the hammer stays silent until a strike computes real ones. The resonator dampings and gains
// taken from parameters are left alone.
void piano_reset(t_module* record)
{
    t_electric_piano* self = piano_of(record);
    t_hammer& h = self->hammer;
    h.a = h.c = h.f = h.g = 0.0f;
    h.gate_seen = 0;
    h.strike_pending = 0;
    h.d = h.e = h.h = h.l = 0.0f;
    h.delay_base = strike_delay_base;
    h.countdown = strike_delay_base;
    h.log2_sr = static_cast<float>(std::log(static_cast<double>(h.sr)) * 1.4426950408889634);
    t_damper& d = self->damper;
    d.previous_gate = d.previous_damper = d.note_since_knock = 0;
    d.a = d.m = d.p = d.q = 0.0f;
    d.o = d.n = d.r1 = d.r2 = 0.0f;
    t_resonators& fork = self->fork;
    fork.key = 0;
    fork.countdown = 0;
    tine_fork_rest(fork.mode, fork.force_1, fork.force_2);
    pickup_stage_reset(self->pickup);
}

// One direct parameter: its id, name, start value and range.
struct t_direct_row
{
    int id;
    const char* name;
    float value;
    float min;
    float max;
};
} // namespace

t_module* create_electric_piano(const char* line)
{
    CreationLine reader(line);
    const float sr = reader.rate();
    reader.blockSize();
    // Fetched before the record exists, so a failure here leaves no record to free.
    t_tine_fork_modes modes{};
    if (!tine_fork_modes(modes))
        return nullptr;
    t_electric_piano* self = module_new_record<t_electric_piano>(reader, 5, 1, "electric_piano");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = piano_process;
    record->reset = piano_reset;
    record->get_capability = midi_in_get_capability<midi_in_channel<t_electric_piano>>;
    record->set_capability = midi_in_set_capability<midi_in_listen<t_electric_piano>>;
    record->destroy = record_destroy_state<t_electric_piano>;
    self->hammer.sr = sr;
    self->channel = 0;
    self->router = nullptr;

    t_resonators& fork = self->fork;
    fork.sr = sr;
    fork.w_tone = modes.tone_omega / sr;
    fork.tone_damping = modes.tone_damping;
    fork.tone_damping_per_sample = modes.tone_damping / sr;
    fork.tone_amp = 1.0f;
    fork.w_tine = tine_fork_tine_omega / sr;
    fork.tine_damping = modes.tine_damping;
    fork.tine_damping_per_sample = modes.tine_damping / sr;
    fork.tine_amp_mod = 0.0f;
    fork.tine_amp = 1.0f;
    fork.a1 = fork.a2 = 1.0f;
    fork.w_noise = modes.noise_omega / sr;
    fork.noise_damping = modes.noise_damping;
    fork.noise_damping_per_sample = modes.noise_damping / sr;
    fork.noise_key = 0.0f;
    fork.noise_amp = 1.0f;
    for (t_tine_mode& m : fork.mode)
        m.enabled = 1;
    fork.countdown = recompute_period;
    fork.release_time = 1.0f;
    fork.last_pitch = fork.last_noise_pitch = 0.0f;

    pickup_stage_init(self->pickup, sr);
    piano_reset(record);

    const float half = sr / 2.0f;
    // The ids must cover 1 to electric_piano_parameter_count without gaps or repeats. A row left
    // out would be zero-filled, and its id 0 would write to parameters[-1].
    const t_direct_row rows[electric_piano_parameter_count] = {
        {electric_piano_release_time, "fork_release_time_param", 0.3f, -unbounded, unbounded},
        {electric_piano_tone_damping, "fork_tone_damping_param", 5.0f, -unbounded, unbounded},
        {electric_piano_tone_amp, "fork_tone_amp_param", 1.0f, 0.0f, unbounded},
        {electric_piano_tine_damping, "fork_tine_damping_param", 50.0f, -unbounded, unbounded},
        {electric_piano_tine_amp_mod, "fork_tine_amp_mod_param", 0.0f, -unbounded, unbounded},
        {electric_piano_tine_amp, "fork_tine_amp_param", 1.0f, 0.0f, unbounded},
        {electric_piano_tine_balance, "fork_tine_balance_param", 0.0f, -1.0f, 1.0f},
        {electric_piano_noise_pitch, "fork_noise_pitch_param", 500.0f, 0.001f, half},
        {electric_piano_noise_damping, "fork_noise_damping_param", 1000.0f, -unbounded, unbounded},
        {electric_piano_noise_key, "fork_noise_damp_freq_param", 0.0f, -unbounded, unbounded},
        {electric_piano_noise_amp, "fork_noise_amp_param", 1.0f, 0.0f, unbounded},
        {electric_piano_symmetry, "pick_up_symmetry_param", 1.0f, -unbounded, unbounded},
        {electric_piano_distance, "pick_up_distance_param", 1.0f, -unbounded, unbounded},
        {electric_piano_amp_in, "pick_up_amp_in_param", 0.5f, -unbounded, unbounded},
        {electric_piano_amp_out, "pick_up_amp_out_param", 0.5f, -unbounded, unbounded},
        {electric_piano_amp_out_kbd, "pick_up_amp_out_kbd_param", 0.0f, -unbounded, unbounded},
        {electric_piano_model, "pick_up_model_param", 0.0f, -unbounded, unbounded},
        {electric_piano_stiffness_key, "mallet_stiffness_key_param", 0.0f, -unbounded, unbounded},
        {electric_piano_stiffness_vel, "mallet_stiffness_vel_param", 0.0f, -unbounded, unbounded},
        {electric_piano_force, "mallet_force_param", 0.5f, -unbounded, unbounded},
        {electric_piano_force_key, "mallet_force_key_param", 0.0f, -unbounded, unbounded},
        {electric_piano_force_vel, "mallet_force_vel_param", 0.0f, -unbounded, unbounded},
        {electric_piano_stiffness, "mallet_stiffness_param", 500.0f, 0.001f, half},
        {electric_piano_damper_strength, "noise_damper_strength_param", 0.0f, 0.0f, unbounded},
        {electric_piano_damper_balance, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f},
        {electric_piano_damper_stiffness, "noise_damper_stiffness_param", 100.0f, 0.001f, half},
    };
    // Set before the parameters are added, so a change reported while adding would find its
    // handler.
    record->parameter_changed = piano_parameter_changed;
    // In id order: the parameters are read back by id as parameters[id - 1].
    for (const t_direct_row& row : rows)
    {
        DirectParameter& parameter = self->parameters[row.id - 1];
        parameter.id = row.id;
        parameter.name = row.name;
        parameter.min = row.min;
        parameter.max = row.max;
        parameter.value = row.value;
        module_add_parameter(record, &parameter, 0);
    }
    return record;
}

/*
 * Runs a stereo reverb: the input goes through a predelay with two early taps into four delay
 * lines, each with an allpass inside it, whose outputs are filtered, mixed and fed back. Messages
 * and loaded text change the settings, from which restart and the compute functions derive
 * lengths, gains and filter coefficients for the block function. A change of room size or leaving
 * bypass makes the ring contents stale, so the rings are then cleared over several blocks while
 * only the dry signal sounds. Loads and slot resets clear them at once. Gains must be computed
 * before the damping, which is derived from them.
 */
#include "modules/time_effects/reverberator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/zeroed_block.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/effect_records.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
constexpr int ring_size = 65536;
// Works as a wrap only because the ring size is a power of two: position 65535 plus 1, masked, is
// 0.
constexpr int ring_mask = ring_size - 1;
constexpr int line_count = 4;
constexpr int name_width = 18;
// Rings cleared per block after a message asks for a clear: the five rings take ten blocks.
constexpr int clear_chunk = 32768;
// One predelay ring and four lines, 327680 floats in a single block.
constexpr int total_ring_floats = ring_size * (line_count + 1);

// Base lengths in samples at 44100 Hz: entries 0 to 3 are the allpass delays of the four lines, 4
// and 5 the two early taps, and 6 to 9 the lines themselves. The order matters, because restart
// picks them by index.
const int length_table[10] = {257, 338, 631, 883, 1327, 1867, 2579, 3066, 3647, 4337};
// One ratio for each position of the size switch, applied to the taps and the lines but not to the
// allpass delays.
const float room_ratios[4] = {0.65f, 1.0f, 1.5f, 2.0f};

// Below this ratio a line would be shorter than its allpass.
constexpr float lowest_ratio = 0.25f;

// State of one reverberator. The outside holds a pointer to the header, from which reverb_of gets
// back to the whole record.
struct t_reverberator
{
    t_module header;
    float sampling_rate;
    // The rings live in one zeroed block of their own, not in the record: pages of a reverb that has not
    // run yet are never touched, so an instance that never selects it keeps no memory for it.
    float* predelay;
    // Delays of the early taps in frames. The predelay stores left and right side by side, so a
    // delay of one frame is two floats there.
    int early_1;
    int early_2;
    // Predelay positions count floats, start even and move by two, so position + 1, the right
    // sample, stays inside the ring.
    int predelay_write;
    int early_1_read;
    int early_2_read;
    // Points just behind the predelay in the same block, so it is not an allocation of its own and
    // must not be freed.
    float (*lines)[ring_size];
    int length[line_count];
    // Has to be shorter than the line's length, since the allpass works on a slot between the
    // line's write and read positions.
    int allpass_delay[line_count];
    // The ratio and rate the lengths above were found for: finding a prime length takes a search, and
    // resets and loads restart with the same ones again and again.
    float lengths_ratio;
    float lengths_rate;
    int line_write[line_count];
    int allpass_position[line_count];
    // One position serves all four lines: their different lengths lie in how far ahead each one
    // writes.
    int read_position;
    float gain[line_count];
    float damping_input[line_count];
    float damping_pole[line_count];
    float blocker_out[line_count];
    float blocker_in[line_count];
    float blocker;
    // Filtered line outputs of the last frame, which the next frame feeds back into the lines.
    float damped[line_count];
    t_smooth_var dry;
    t_smooth_var wet;
    // Keeps the reverb running after a switch to bypass until the levels have glided to dry only;
    // a straight switch would cut the tail off with a click.
    bool fade_to_bypass;
    t_exponential_parameter decay;
    t_exponential_parameter cutoff;
    t_exponential_parameter low_freq_cutoff;
    t_linear_parameter diffusion;
    t_linear_parameter size;
    t_linear_parameter mix;
    float size_ratio;
    bool bypassed;
    // Floats of the rings still to be cleared before the reverb runs again (a clear asked for by a message).
    int clear_left;
    // Nothing written to the rings since they were made or cleared: a clear has nothing to do.
    bool rings_clean;
};

constexpr auto reverb_of = record_state<t_reverberator>;

// A tenth of a second in samples, 4410 at 44100 Hz, and at least 1 so that a ramp has a step to
// take.
int ramp_length(const t_reverberator* self)
{
    const int length = static_cast<int>(self->sampling_rate * 0.1f);
    return length > 0 ? length : 1;
}

// The ratio a reset uses: held so that the longest line and the predelay's taps stay inside their rings
// at this rate, and every line longer than its allpass.
float usable_ratio(const t_reverberator* self)
{
    // The factor is 1 / 44100, so the scale is 1 at 44100 Hz. At 192000 Hz it is about 4.35 and
    // the longest line allows a ratio of up to about 3.47, so even the largest room, 2, passes
    // unchanged. The predelay is measured against half a ring because each frame takes two floats.
    const float scale = 2.2675737e-5f * self->sampling_rate;
    const float line_limit = static_cast<float>(ring_size - 1) / (scale * length_table[9]);
    const float predelay_limit = static_cast<float>(ring_size / 2 - 1) / (scale * length_table[5]);
    return effect_clamp(self->size_ratio, lowest_ratio, std::fmin(line_limit, predelay_limit));
}

float decay_seconds(const t_reverberator* self)
{
    return effect_clamp(self->decay.value(), 0.4f, 4.2f);
}

// Gives each line the gain that brings a sound down by 60 dB in decay times q seconds, however
// long the line is. For a length of 4337, a decay of 1 s, q of 1 and 44100 Hz, the exponent is
// -0.295 and the gain about 0.507. Longer lines go round less often and so lose more on each pass.
void compute_gains(t_reverberator* self, float q)
{
    const float decay = decay_seconds(self);
    for (int i = 0; i < line_count; ++i)
        self->gain[i] =
            std::pow(10.0f, -3.0f * static_cast<float>(self->length[i]) / (decay * self->sampling_rate * q));
}

// Coefficient of the high-pass in each line's loop. It nears 1 as the cutoff falls: 50 Hz at 44100
// Hz gives about 0.993, and 500 Hz about 0.934, which thins the low end faster.
void compute_blocker(t_reverberator* self)
{
    const float f = effect_clamp(self->low_freq_cutoff.value(), 20.0f, 500.0f);
    self->blocker = 1.0f / (f * 6.2f / self->sampling_rate + 1.0f);
}

// Needs the gains to be current, so call it after compute_gains. The one-pole filter passes low
// frequencies with exactly the line's gain g and the highest ones with g to the power 1 / c, so
// the top decays in c times the decay time. With c at 0.25 that power is 4, and the treble dies
// four times as fast.
void compute_damping(t_reverberator* self)
{
    const float c = effect_clamp(self->cutoff.value(), 0.05f, 0.5f);
    const float t = (1.0f - c) / c;
    for (int i = 0; i < line_count; ++i)
    {
        // The gain lies between 0 and 1, so x does too, and the pole p as well, which keeps the
        // filter stable.
        const float x = std::pow(self->gain[i], t);
        const float p = (1.0f - x) / (1.0f + x);
        self->damping_pole[i] = p;
        self->damping_input[i] = (1.0f - p) * self->gain[i];
    }
}

// Lengths, gains and filters for the current settings, positions restarted; the rings are not touched.
void restart(t_reverberator* self)
{
    const float ratio = usable_ratio(self);
    const float rate = self->sampling_rate;
    // The prime search runs only when the ratio or the rate has changed. The allpass delays are
    // found at ratio 1, so they follow the rate but not the room.
    if (ratio != self->lengths_ratio || rate != self->lengths_rate)
    {
        self->early_1 = reverb_prime_delay_length(4, ratio, rate);
        self->early_2 = reverb_prime_delay_length(5, ratio, rate);
        for (int i = 0; i < line_count; ++i)
        {
            self->allpass_delay[i] = reverb_prime_delay_length(i, 1.0f, rate);
            self->length[i] = reverb_prime_delay_length(6 + i, ratio, rate);
        }
        self->lengths_ratio = ratio;
        self->lengths_rate = rate;
    }
    // The distance between write and read positions is the delay. With taps of 1327 and 1867
    // frames, writing starts at 3734, the first tap reads from 1080 and the second from 0, which
    // puts them 2654 and 3734 floats behind.
    self->predelay_write = (2 * self->early_2) & ring_mask;
    self->early_1_read = (2 * (self->early_2 - self->early_1)) & ring_mask;
    self->early_2_read = 0;
    for (int i = 0; i < line_count; ++i)
    {
        // Reading starts at 0, so writing starts one line length ahead. The allpass slot lies its
        // own delay behind the writing, on the way to the reader.
        self->line_write[i] = self->length[i] & ring_mask;
        self->allpass_position[i] = (self->length[i] - self->allpass_delay[i]) & ring_mask;
        self->blocker_out[i] = 0.0f;
        self->blocker_in[i] = 0.0f;
        self->damped[i] = 0.0f;
    }
    self->read_position = 0;
    compute_gains(self, ratio * std::sqrt(ratio));
    compute_blocker(self);
    compute_damping(self);
}

// Clears predelay and lines with one call, as they form a single block. Clean rings are left
// alone, so the memory of a reverb that has not run stays untouched.
void clear_rings_now(t_reverberator* self)
{
    if (!self->rings_clean)
        std::memset(self->predelay, 0, sizeof(float) * static_cast<size_t>(total_ring_floats));
    self->rings_clean = true;
    self->clear_left = 0;
}

// The slot's reset and a load run outside the audio path and clear at once.
void reverberator_reset(t_module* record)
{
    t_reverberator* self = reverb_of(record);
    clear_rings_now(self);
    restart(self);
}

// A message's reset leaves the clearing to the next blocks, a piece at a time.
void reset_by_message(t_reverberator* self)
{
    // The count starts again from the full size even if an earlier clear is half done, because
    // each clear goes from the front of the block to its end.
    self->clear_left = self->rings_clean ? 0 : total_ring_floats;
    restart(self);
}

// Finds its place from what is left: after two pieces 65536 floats are done, so the third starts
// at the first line. The block function calls it once per block until nothing is left.
void clear_a_piece(t_reverberator* self)
{
    const int done = total_ring_floats - self->clear_left;
    const int n = self->clear_left < clear_chunk ? self->clear_left : clear_chunk;
    float* start = done < ring_size ? self->predelay + done : &self->lines[0][0] + (done - ring_size);
    // The predelay and the lines are cleared in pieces that never straddle the two arrays.
    const int in_array = done < ring_size ? ring_size - done : total_ring_floats - done;
    const int count = n < in_array ? n : in_array;
    std::memset(start, 0, sizeof(float) * static_cast<size_t>(count));
    self->clear_left -= count;
}

int size_band(float value)
{
    if (value < 0.25f)
        return 0;
    if (value < 0.5f)
        return 1;
    return value < 0.75f ? 2 : 3;
}

// Both edges belong to the band, so 0.25 is in band 0 and in band 1. set_size takes the first band
// that fits, while size_band counts 0.25 as band 1.
bool in_band(float value, int band)
{
    const float low = 0.25f * band;
    return value >= low && value <= low + 0.25f;
}

// Restarts the reverb only if the new value falls in a band that the old one was not in. Going
// from 48 to 50 stays in band 1 and leaves the sound running; going to 80, about 0.63, enters band
// 2 and sets the ratio to 1.5.
void set_size(t_reverberator* self, int position)
{
    const float old_value = self->size.value();
    self->size.setMidiValue(position);
    const float new_value = self->size.value();
    for (int band = 0; band < 4; ++band)
        if (in_band(new_value, band))
        {
            if (!in_band(old_value, band))
            {
                self->size_ratio = room_ratios[band];
                reset_by_message(self);
            }
            return;
        }
}

// Dry follows the cosine and wet the sine of an angle from 0 to a quarter turn, so one rises as
// the other falls. Halfway, dry is about 0.707 and wet about 0.177, because the wet side is scaled
// by 0.25.
void aim_mix(t_reverberator* self)
{
    const float mix = self->mix.value();
    self->dry.glideTo(std::cos(mix));
    self->wet.glideTo(0.25f * std::sin(mix));
}

// Acts only on a real change, so repeating the current state does not restart the reverb.
// Switching on starts the levels at dry 1 and wet 0, just what bypass sounds like, and glides from
// there to the mix.
void set_on(t_reverberator* self, bool on)
{
    if (!self->bypassed && !on)
    {
        self->dry.glideTo(1.0f);
        self->wet.glideTo(0.0f);
        self->fade_to_bypass = true;
        self->bypassed = true;
    }
    else if (self->bypassed && on)
    {
        reset_by_message(self);
        self->dry.rampLength = self->wet.rampLength = ramp_length(self);
        self->dry.setNow(1.0f);
        self->wet.setNow(0.0f);
        aim_mix(self);
        self->bypassed = false;
    }
}

constexpr auto reverb_view = record_view<t_reverberator>;

// Far-out positions are held where the inversion below cannot overflow.
int held_position(float v)
{
    return record_saturated_int(effect_clamp(v, -1.0e6f, 1.0e6f));
}

// A setting may hold a value outside the knob's range, so the reported position is held to 0 to
// 127.
template <auto Setting> int clamped_position(const t_module* record)
{
    const int m = (reverb_view(record)->*Setting).getMidiValue();
    return m < 0 ? 0 : (m > 127 ? 127 : m);
}

template <auto Setting> double answered_position(const t_module* record)
{
    return clamped_position<Setting>(record);
}

// Settings are saved as their values under their own names.
template <auto Setting> void save_value(const t_module* record, std::ostream& out, const char* indent)
{
    const auto& setting = reverb_view(record)->*Setting;
    record_write_float(out, indent, setting.getName(), name_width, setting.value(), true);
}

void set_size_position(t_module* record, const t_message*, float v, int)
{
    // Turns switch positions 0 to 3 into 16, 48, 80 and 112, the middles of the four bands of the
    // 0 to 127 scale.
    set_size(reverb_of(record), record_saturated_int(v * 32.0f + 16.0f));
}

double size_position(const t_module* record)
{
    return size_band(reverb_view(record)->size.value());
}

// Gains first, then damping, because the filter coefficients are made from the gains. The lengths
// do not depend on the decay, so the rings keep sounding.
void set_decay(t_module* record, const t_message*, float v, int)
{
    t_reverberator* self = reverb_of(record);
    self->decay.setMidiValue(held_position(v));
    const float ratio = usable_ratio(self);
    compute_gains(self, ratio * ratio);
    compute_damping(self);
}

void set_low_freq_cutoff(t_module* record, const t_message*, float v, int)
{
    t_reverberator* self = reverb_of(record);
    self->low_freq_cutoff.setMidiValue(held_position(v));
    compute_blocker(self);
}

// The cutoff's scale runs the other way from its parameter's.
void set_cutoff(t_module* record, const t_message*, float v, int)
{
    // Position 0 gives parameter position 127 and position 127 gives 0; cutoff_position turns it
    // back the same way, so a setting reads as it was sent.
    t_reverberator* self = reverb_of(record);
    self->cutoff.setMidiValue(127 - held_position(v));
    compute_damping(self);
}

double cutoff_position(const t_module* record)
{
    return 127 - clamped_position<&t_reverberator::cutoff>(record);
}

// Nothing else to compute: the block function reads the diffusion afresh for every block.
void set_diffusion(t_module* record, const t_message*, float v, int)
{
    reverb_of(record)->diffusion.setMidiValue(held_position(v));
}

void set_mix(t_module* record, const t_message*, float v, int)
{
    t_reverberator* self = reverb_of(record);
    self->mix.setMidiValue(held_position(v));
    aim_mix(self);
}

// A message of 0 bypasses the reverb and any other value switches it on, and shown_bypass answers
// in the same sense. The saved line has the opposite sense: bypass 1 means bypassed.
void set_bypass(t_module* record, const t_message*, float v, int)
{
    set_on(reverb_of(record), held_position(v) != 0);
}

double shown_bypass(const t_module* record)
{
    return reverb_view(record)->bypassed ? 0.0 : 1.0;
}

// Loaded values are held to their ranges: a patch cannot stop the decay, open the damping past its pole
// or push a line out of its ring.
void load_decay(t_module* record, const std::string& text)
{
    reverb_of(record)->decay.setValue(effect_clamp(record_text_float(text), 0.4f, 4.2f));
}

void load_cutoff(t_module* record, const std::string& text)
{
    reverb_of(record)->cutoff.setValue(effect_clamp(record_text_float(text), 0.05f, 0.5f));
}

void load_low_freq_cutoff(t_module* record, const std::string& text)
{
    reverb_of(record)->low_freq_cutoff.setValue(effect_clamp(record_text_float(text), 20.0f, 500.0f));
}

void load_diffusion(t_module* record, const std::string& text)
{
    reverb_of(record)->diffusion.setValue(effect_clamp(record_text_float(text), -0.63f, -0.01f));
}

// Sets the knob's value only. The ratio in use comes from the size_ratio line, so a text should
// hold both, and they should agree.
void load_size(t_module* record, const std::string& text)
{
    reverb_of(record)->size.setValue(effect_clamp(record_text_float(text), 0.0f, 1.0f));
}

// Jumps to the loaded levels instead of gliding, as a load starts the reverb afresh.
void load_mix(t_module* record, const std::string& text)
{
    t_reverberator* self = reverb_of(record);
    self->mix.setValue(effect_clamp(record_text_float(text), 0.0f, dsp::half_pi_f));
    self->dry.rampLength = self->wet.rampLength = ramp_length(self);
    self->dry.setNow(std::cos(self->mix.value()));
    self->wet.setNow(0.25f * std::sin(self->mix.value()));
}

// Common form of a setting's row. The cutoff and size rows then replace the plain position answer
// with their own, because their messages use another scale.
template <auto Setting>
constexpr t_parameter_row setting_row(int id, const char* key,
                                      void (*set)(t_module*, const t_message*, float, int),
                                      void (*load)(t_module*, const std::string&))
{
    return parameter_row<Setting>(id, key)
        .setting_with(set)
        .answering_with(answered_position<Setting>)
        .saving_with(save_value<Setting>)
        .loading_with(load);
}

// The size_ratio row has id 0, so it serves saving and loading and is not set by a message of its
// own.
constexpr t_parameter_row reverberator_rows[] = {
    setting_row<&t_reverberator::decay>(reverberator_decay, "decay", set_decay, load_decay),
    setting_row<&t_reverberator::cutoff>(reverberator_cutoff, "cutoff", set_cutoff, load_cutoff)
        .answering_with(cutoff_position),
    setting_row<&t_reverberator::diffusion>(reverberator_diffusion, "diffusion", set_diffusion,
                                            load_diffusion),
    setting_row<&t_reverberator::size>(reverberator_size, "size", set_size_position, load_size)
        .answering_with(size_position),
    float_row<&t_reverberator::size_ratio>(0, "size_ratio"),
    setting_row<&t_reverberator::low_freq_cutoff>(reverberator_low_freq_cutoff, "low_freq_cutoff",
                                                  set_low_freq_cutoff, load_low_freq_cutoff),
    setting_row<&t_reverberator::mix>(reverberator_mix, "mix", set_mix, load_mix),
    flag_row<&t_reverberator::bypassed>(reverberator_bypass, "bypass")
        .setting_with(set_bypass)
        .answering_with(shown_bypass),
};

constexpr t_parameter_table reverberator_table = parameter_table(reverberator_rows)
                                                     .answering(rounding_whole, refusal_answer_head, false)
                                                     .key_field(name_width, true);

// A patch without a bypass line (but with a line this type knows) runs unbypassed.
int reverberator_load(t_module* record, std::istream& in)
{
    t_reverberator* self = reverb_of(record);
    if (effect_load_pairs(reverberator_table, record, in, {{"bypass", &self->bypassed}}))
    {
        // The loaders above only store values. The ratio is held to its limits here, after all
        // lines are read, and the reset then derives lengths, gains and filters from the whole
        // set; doing it line by line would mix old and new settings.
        self->size_ratio = usable_ratio(self);
        reverberator_reset(record);
    }
    parameter_table_report_loaded(reverberator_table, record);
    return 0;
}

// Uses memmove because an output may be the same buffer as its input.
void copy_through(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames)
{
    std::memmove(out_left, in_left, sizeof(float) * static_cast<size_t>(frames));
    std::memmove(out_right, in_right, sizeof(float) * static_cast<size_t>(frames));
}

// Processes one block of frames. A finished bypass copies the input, a pending clear gives only
// the dry signal, and otherwise the full network runs.
void reverberator_block(t_reverberator* self, const float* in_left, const float* in_right, float* out_left,
                        float* out_right, int frames)
{
    // Looked at afresh for each block, so a fade that ended earlier, even during clearing, ends
    // the bypass fade here and the next test can pass the input straight through.
    bool ramping = !(self->dry.current == self->dry.target && self->wet.current == self->wet.target);
    if (!ramping)
        self->fade_to_bypass = false;
    if (self->bypassed && !self->fade_to_bypass)
    {
        copy_through(in_left, in_right, out_left, out_right, frames);
        return;
    }
    // Set before the first write. While bypassed this line is not reached, so a reverb that has
    // not yet run has nothing to clear when switched on.
    self->rings_clean = false;
    // While the rings are being cleared the reverb is silent and only the dry part sounds.
    if (self->clear_left > 0)
    {
        clear_a_piece(self);
        for (int i = 0; i < frames; ++i)
        {
            // A single | makes both levels take their step; || would skip the wet one as long as
            // the dry one is moving.
            if (ramping)
                ramping = self->dry.tick() | self->wet.tick();
            out_left[i] = in_left[i] * self->dry.current;
            out_right[i] = in_right[i] * self->dry.current;
        }
        return;
    }

    // The diffusion is negative and grows with the square root of the room ratio: -0.4 in a room
    // of 1.5 becomes about -0.49. It is fixed for the block.
    const float d = effect_clamp(self->diffusion.value(), -0.63f, -0.01f) * std::sqrt(usable_ratio(self));
    float* predelay = self->predelay;
    int pw = self->predelay_write;
    int e1 = self->early_1_read;
    int e2 = self->early_2_read;
    int rp = self->read_position;
    const float k = self->blocker;
    // The filter states are worked on in local copies and stored back after the loop, as are the
    // predelay and read positions; leaving one out would cause a jump at each block edge.
    float f[line_count];
    float y[line_count];
    float x[line_count];
    for (int i = 0; i < line_count; ++i)
    {
        f[i] = self->damped[i];
        y[i] = self->blocker_out[i];
        x[i] = self->blocker_in[i];
    }
    for (int n = 0; n < frames; ++n)
    {
        if (ramping)
        {
            ramping = self->dry.tick() | self->wet.tick();
            if (!ramping)
                self->fade_to_bypass = false;
        }
        const float dry = self->dry.current;
        const float wet = self->wet.current;
        // Both inputs are read before either output is written, so outputs may share the inputs'
        // buffers.
        const float xl = in_left[n];
        const float xr = in_right[n];
        predelay[pw] = xl;
        predelay[pw + 1] = xr;
        pw = (pw + 2) & ring_mask;
        const float t1l = predelay[e1];
        const float t1r = predelay[e1 + 1];
        const float t2l = predelay[e2];
        const float t2r = predelay[e2 + 1];
        e1 = (e1 + 2) & ring_mask;
        e2 = (e2 + 2) & ring_mask;
        const float s = xl + xr;
        // Half the sum, taken from each line's feedback below. For four lines this mix neither
        // adds nor removes energy, so the decay is set by the gains and filters alone.
        const float m = 0.5f * (f[0] + f[1] + f[2] + f[3]);
        float a[line_count];
        // Each a is the value the line was given one allpass delay ago. All four are needed before
        // any write, since the new line inputs use them.
        for (int i = 0; i < line_count; ++i)
            a[i] = self->lines[i][self->allpass_position[i]];
        float u[line_count];
        // Each line gets the next line's output, so sound moves through all four. The inputs must
        // all be formed before the loop below changes f. The tiny constant keeps fading tails away
        // from denormal numbers, which are slow to compute.
        u[0] = f[1] + dsp::anti_denormal + t1l + s + d * a[0] - m;
        u[1] = f[2] + dsp::anti_denormal + s + d * a[1] - t1r - m;
        u[2] = f[3] + dsp::anti_denormal + t2l + s + d * a[2] - m;
        u[3] = f[0] + dsp::anti_denormal + s + d * a[3] - t2r - m;
        for (int i = 0; i < line_count; ++i)
        {
            float* line = self->lines[i];
            line[self->line_write[i]] = u[i];
            self->line_write[i] = (self->line_write[i] + 1) & ring_mask;
            // Replaces the old value in its slot with the allpass output, so the line itself
            // serves as the allpass memory. The reader reaches that slot after the rest of the
            // line's length.
            line[self->allpass_position[i]] = a[i] - d * u[i];
            self->allpass_position[i] = (self->allpass_position[i] + 1) & ring_mask;
            const float o = line[rp];
            // High-pass: a constant input makes o equal x, so y shrinks by k on each frame and no
            // offset builds up in the loop.
            y[i] = k * (y[i] + o - x[i]);
            x[i] = o;
            // Low-pass with the decay gain built in; the result is heard in this frame and fed
            // back in the next.
            f[i] = self->damping_input[i] * y[i] + self->damping_pole[i] * f[i];
        }
        rp = (rp + 1) & ring_mask;
        // Left and right add the four lines with different signs, so the two tails differ although
        // they come from the same network.
        out_left[n] = xl * dry + 0.88f * wet * (0.2f * t2l + t1l + f[0] + f[2] - f[3] - f[1]);
        out_right[n] = xr * dry + wet * (0.2f * t1r + t2r + f[0] + f[1] - f[3] - f[2]);
    }
    self->predelay_write = pw;
    self->early_1_read = e1;
    self->early_2_read = e2;
    self->read_position = rp;
    for (int i = 0; i < line_count; ++i)
    {
        self->damped[i] = f[i];
        self->blocker_out[i] = y[i];
        self->blocker_in[i] = x[i];
    }
}

// Only stores the rate; an unusable one leaves the old rate in place. Lengths and filters follow
// at the next restart, which notices the changed rate and searches again.
void reverberator_set_sampling_rate(t_module* record, int rate)
{
    if (effect_rate_usable(rate))
        reverb_of(record)->sampling_rate = static_cast<float>(rate);
}

// Empty because the work is done in blocks by reverberator_block.
void reverberator_tick(t_module*) {}
} // namespace

// Gives the largest prime not above the scaled length, so that line echoes rarely coincide. Entry
// 1, 338, at ratio 1 and 44100 Hz gives 337. An index outside the table gives 0, and lengths
// beyond the ring are cut to its size before the search.
int reverb_prime_delay_length(int index, float ratio, float rate)
{
    if (index < 0 || index > 9)
        return 0;
    const float scaled = ratio * 2.2675737e-5f * rate * static_cast<float>(length_table[index]);
    int n = record_saturated_int(scaled);
    if (n > ring_size)
        n = ring_size;
    for (;;)
    {
        // Small divisors first: most numbers passed over have one, and the answer does not depend on order.
        const int root = static_cast<int>(std::sqrt(static_cast<float>(n)));
        bool divisible = false;
        for (int d = 2; d <= root; ++d)
            if (n % d == 0)
            {
                divisible = true;
                break;
            }
        if (!divisible)
            return n;
        --n;
    }
}

// Builds a record from the creation line, with its rings in one zeroed block. If no record can be
// made, the result is null. The ranges must be set before the first reset, since that reset
// computes everything from them.
t_module* create_reverberator(const char* line)
{
    CreationLine reader(line);
    t_reverberator* self = module_new_record_with_block<t_reverberator, &t_reverberator::predelay>(
        reader, 2, 2, "reverberator", total_ring_floats);
    if (self == nullptr)
        return nullptr;
    // The predelay takes the first 65536 floats and the four lines the rest.
    self->lines = reinterpret_cast<float(*)[ring_size]>(self->predelay + ring_size);
    self->rings_clean = true;
    // Values that match no ratio or rate in use, so the first restart does search for its lengths.
    self->lengths_ratio = -1.0f;
    self->lengths_rate = -1.0f;
    t_module* record = &self->header;
    record->tick = reverberator_tick;
    record->process = record_block_process<t_reverberator, reverberator_block, block_in<reverberator_in_left>,
                                           block_in<reverberator_in_right>, block_out<reverberator_out_left>,
                                           block_out<reverberator_out_right>>;
    parameter_table_install<reverberator_table>(record);
    record->load = reverberator_load;
    record->set_sampling_rate = reverberator_set_sampling_rate;
    record->reset = reverberator_reset;
    self->sampling_rate = reader.rate();
    self->size.init(reverberator_size, 0.0f, 1.0f, 0.33f, "size", DisplayKind::Position);
    self->size_ratio = 1.0f;
    self->diffusion.init(reverberator_diffusion, -0.01f, -0.63f, -0.4f, "diffusion", DisplayKind::Position);
    self->decay.init(reverberator_decay, 0.4f, 4.2f, 1.0f, "decay", DisplayKind::Position);
    self->cutoff.init(reverberator_cutoff, 0.05f, 0.5f, 0.25f, "cutoff", DisplayKind::Position);
    self->low_freq_cutoff.init(reverberator_low_freq_cutoff, 20.0f, 500.0f, 50.0f, "low_freq_cutoff",
                               DisplayKind::Position);
    self->mix.init(reverberator_mix, 0.0f, dsp::half_pi_f, dsp::half_pi_f * 0.5f, "mix",
                   DisplayKind::PositionPercent);
    self->dry.rampLength = self->wet.rampLength = ramp_length(self);
    self->dry.setNow(std::cos(self->mix.value()));
    self->wet.setNow(0.25f * std::sin(self->mix.value()));
    reverberator_reset(record);
    // The size passes through band 0 and settles in band 1 (ratio 1), as the first step of the knob.
    set_size(self, 16);
    set_size(self, 48);
    reverberator_reset(record);
    module_add_parameter(record, &self->mix, 0);
    return record;
}

namespace
{
const char* const preset_names[reverberator_preset_count] = {"ClubReverb", "HallReverb", "LargeHallReverb"};

// Each text has the keys of the parameter table. Size and ratio are stored in matching pairs:
// 0.378 lies in band 1 with ratio 1, 0.63 in band 2 with 1.5, and 0.882 in band 3 with 2.
const char* const preset_texts[reverberator_preset_count] = {
    " decay            1.60371\n"
    " cutoff           0.187834\n"
    " diffusion        -0.390787\n"
    " size             0.377953\n"
    " size_ratio       1\n"
    " low_freq_cutoff  61.0036\n"
    " mix              0.346317\n"
    " bypass           0\n"
    "}\n",
    " decay            1.75926\n"
    " cutoff           0.17789\n"
    " diffusion        -0.512835\n"
    " size             0.629921\n"
    " size_ratio       1.5\n"
    " low_freq_cutoff  69.2457\n"
    " mix              0.346317\n"
    " bypass           0\n"
    "}\n",
    " decay            2.7948\n"
    " cutoff           0.135532\n"
    " diffusion        -0.493307\n"
    " size             0.88189\n"
    " size_ratio       2\n"
    " low_freq_cutoff  74.7162\n"
    " mix              0.346317\n"
    " bypass           0\n"
    "}\n",
};
} // namespace

const char* reverberator_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* reverberator_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}

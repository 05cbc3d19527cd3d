/*
 * Delays a stereo signal with feedback that crosses between the two sides. Audio runs through
 * ping_pong_process in blocks or ping_pong_tick frame by frame; both walk two rings with one
 * shared write position and count edges on the sync input, from which take_measurement derives the
 * delay. Messages and loaded text enter through ping_pong_rows, and a change of step, delay, sync
 * or bypass can lead to retarget, which empties the lines and sets a new length. Clearing resets a
 * counter instead of the memory, so ring reads go through aged. The rings belong to the record or
 * to the caller, depending on the create function.
 */
#include "modules/time_effects/ping_pong_delay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/dsp/rate_ring_size.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/effect_records.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
constexpr int name_width = 13;
constexpr int ramp_frames = 100;
// Both limits are powers of two, as the masking needs. The larger, 8388608 frames, has room for 40
// s at 192 kHz, which takes 7680000.
constexpr int smallest_ring = 1 << 16;
constexpr int largest_ring = 1 << 23;

using t_square_parameter = Parameter_T<SquareDriver, ParameterFloatValue>;

struct t_ping_pong
{
    t_module header;
    float sampling_rate;
    // Below 1 the delay runs free; from 1 up this is an index into tempo_sync_factors.
    int step_index;
    float* left;
    float* right;
    // False when the caller supplied the rings: ping_pong_destroy then leaves them alone, and they
    // must outlive the record.
    bool owns_rings;
    float maximum_delay;
    int ring_size;
    // The part of the rings the positions walk (mask + 1, a power of two up to ring_size): no longer than the
    // delay can reach before the lines are next cleared, so a short delay never touches the pages of 40 s.
    int mask;
    int read_position;
    int write_position;
    float cutoff;
    float feedback;
    bool sync;
    // Delay length as a multiple of the measured window of sync pulses.
    float factor;
    // Used by ping_pong_tick alone, which adds whole gaps between edges to window_frames;
    // ping_pong_process raises window_frames frame by frame.
    int frames_since_edge;
    int window_frames;
    int edges;
    // 1 while the sync input is high, so that a long pulse counts as one edge.
    int level;
    int in_range;
    t_square_parameter dry;
    t_square_parameter wet;
    t_square_parameter delay;
    float current_delay;
    float target_delay;
    float glide;
    int glide_frames_left;
    // Set by build and ping_pong_reset: the next measurement then takes effect without a glide.
    bool jump;
    float lowpass;
    float left_state;
    float right_state;
    float angle;
    t_smooth_var left_gain;
    t_smooth_var right_gain;
    // Updated by count_edge without sync as well, so a later switch to a synced length need not
    // wait for a new window.
    int last_window;
    bool bypassed;
    // Frames written since the lines were last cleared: anything older reads as silence, so a clear costs
    // nothing on the audio thread whatever the ring size.
    int fresh_frames;
};

constexpr auto delay_of = record_state<t_ping_pong>;

void report(t_module* record, int id)
{
    record_report(record, id);
}

// A ring sample `age` frames behind the write position; what the last clear removed reads as 0.
inline float aged(const t_ping_pong* self, const float* ring, int position, int age)
{
    // After a clear with a delay of 3, the first three frames give 0; on the fourth, fresh_frames
    // is 3 and the first frame written comes back. This depends on the count being raised after
    // the read.
    return age <= self->fresh_frames ? ring[position & self->mask] : 0.0f;
}

void clear_lines(t_ping_pong* self)
{
    self->fresh_frames = 0;
    self->left_state = 0.0f;
    self->right_state = 0.0f;
}

// Smallest span the positions may walk: a delay that only a clear can lengthen needs its own length and the
// interpolated read's two older samples; a synced one may glide up to the maximum.
int span_for(const t_ping_pong* self, float length)
{
    if (self->sync)
        return self->ring_size;
    // The 4 spare frames cover the interpolated read. A length of 24000 doubles 1024 up to 32768,
    // since 16384 - 4 is too short.
    int span = std::min(1024, self->ring_size);
    while (span < self->ring_size && static_cast<float>(span - 4) < length)
        span *= 2;
    return span;
}

// Right after a clear nothing old is read: the span may change freely.
void fit_span(t_ping_pong* self)
{
    const float length = std::fmax(self->current_delay, self->target_delay);
    self->mask = span_for(self, length) - 1;
    self->write_position &= self->mask;
    // Adding ring_size keeps the difference from going negative; the span divides the ring size,
    // so the mask still lands on the same position.
    self->read_position =
        (self->write_position + self->ring_size - static_cast<int>(self->current_delay)) & self->mask;
}

// A measured length beyond the span (a container that ticks frame by frame measures without sync): the span
// becomes the whole ring, the samples older than the write position moved to where the wider mask reads them.
void widen_span(t_ping_pong* self)
{
    const int span = self->mask + 1;
    if (span == self->ring_size)
        return;
    // With a span of 1024 and w at 1000, the 23 frames at 1001 to 1023 are the oldest. They move
    // to the last 23 places of the ring, where stepping back below 0 now lands, while frames up to
    // w stay put.
    const int w = self->write_position;
    const size_t older = static_cast<size_t>(span - 1 - w);
    const int to = self->ring_size - static_cast<int>(older);
    std::memmove(self->left + to, self->left + w + 1, older * sizeof(float));
    std::memmove(self->right + to, self->right + w + 1, older * sizeof(float));
    self->mask = self->ring_size - 1;
}

// Gives the delay a new length at once. Clearing first is what permits the jump and the new mask
// in fit_span, since samples from before are not read at the new distance. The price is that
// running echoes are cut.
void retarget(t_ping_pong* self)
{
    clear_lines(self);
    const float seconds = effect_clamp(self->delay.value(), 0.05f, 3.0f);
    // Synced, a window of 24000 frames and a factor of 0.5 give 12000; unsynced, 0.5 s at 48 kHz
    // gives 24000.
    const float length = self->sync
                             ? static_cast<float>(record_saturated_int(self->factor * self->last_window))
                             : static_cast<float>(record_saturated_int(seconds * self->sampling_rate));
    // The delay is at least one frame, because the slot at the write position is not yet written
    // when the taps are read.
    self->target_delay =
        length >= self->maximum_delay ? self->maximum_delay : (length > 1.0f ? length : 1.0f);
    self->current_delay = self->target_delay;
    self->glide_frames_left = 0;
    fit_span(self);
}

// Brings step_index, sync and factor into line before retarget, which reads sync and factor to
// choose the length.
void update_steps(t_ping_pong* self)
{
    if (self->step_index < 1)
    {
        if (self->sync)
        {
            self->sync = false;
            report(&self->header, ping_pong_delay);
        }
    }
    else
    {
        const int last = static_cast<int>(tempo_sync_factor_count()) - 1;
        // A message or loaded text can carry a larger index; it is pulled back to the last factor,
        // so the read below stays inside the table.
        if (self->step_index > last)
            self->step_index = last;
        self->sync = true;
        self->factor = tempo_sync_factors()[self->step_index];
    }
    retarget(self);
}

// A cubic that is 0 at 0, about 1 at 0.211 and 0.974 at 0.25, the end of the range update_balance
// uses.
float balance_curve(float x)
{
    return ((20.785267f * x - 31.177902f) * x + 10.392633f) * x;
}

void update_balance(t_ping_pong* self)
{
    // Angle 0.5 gives a = 0.125 and a gain of 0.8525 on both sides. Angle 1 gives 0.974 left and 0
    // right, angle 0 the reverse.
    const float a = effect_clamp(self->angle, 0.0f, 1.0f) * 0.25f;
    self->left_gain.glideTo(balance_curve(a));
    self->right_gain.glideTo(balance_curve(0.25f - a));
}

// The corner is held below 0.9 x Nyquist and above 0: the loop filter stays a stable low-pass at any rate.
void update_lowpass(t_ping_pong* self)
{
    const float highest = 0.45f * self->sampling_rate;
    const float cutoff = effect_clamp(self->cutoff, 1.0f, highest);
    const float c = cutoff * dsp::two_pi_f / self->sampling_rate;
    // 4000 Hz at 48 kHz gives 0.524. Above about 7639 Hz at that rate the value is held at 1, and
    // the filter then passes its input unchanged.
    self->lowpass = c <= 1.0f ? c : 1.0f;
}

float held_feedback(const t_ping_pong* self)
{
    return effect_clamp(self->feedback, 0.0f, 0.9921875f);
}

// The window just measured sets the length: at once after a clear, else gliding over a second. Answers
// whether the length fitted below the maximum.
bool take_measurement(t_ping_pong* self)
{
    const float length = static_cast<float>(record_saturated_int(self->window_frames * self->factor));
    const bool in_range = length < self->maximum_delay;
    self->target_delay = in_range ? (length > 1.0f ? length : 1.0f) : self->maximum_delay;
    // mask - 3 is the span less 4, the longest length span_for accepts for that span. Beyond it
    // the read would wrap onto newer frames, so the span grows before current_delay does.
    if (static_cast<float>(self->mask - 3) < self->target_delay)
        widen_span(self);
    if (self->jump)
    {
        self->jump = false;
        self->current_delay = self->target_delay;
        self->glide_frames_left = 0;
    }
    else
    {
        // After one second of steps of 2 pi / rate, exp(-2 pi) or about 0.2 percent of the
        // distance is left, some 22 frames when going from 24000 to 12000. The audio code closes
        // it by setting current_delay to the target.
        self->glide_frames_left = static_cast<int>(self->sampling_rate);
        self->glide = dsp::two_pi_f / self->sampling_rate;
    }
    return in_range;
}

// A rising edge on the sync input: the 60th of a window measures it.
void count_edge(t_ping_pong* self)
{
    // Once the first window has closed, a window runs from one 60th edge to the next and holds 60
    // gaps: pulses 400 frames apart measure 24000.
    if (++self->edges < 60)
        return;
    self->last_window = self->window_frames;
    if (self->sync)
        take_measurement(self);
    self->window_frames = 0;
    self->edges = 0;
}

// The block's buffers; false when one is missing.
struct t_ping_pong_buffers
{
    const float* sync_in;
    const float* in_left;
    const float* in_right;
    float* out_left;
    float* out_right;
};

bool ping_pong_buffers(t_module* record, t_ping_pong_buffers& io)
{
    io.sync_in = module_get_input_buffer(record, ping_pong_in_sync);
    io.in_left = module_get_input_buffer(record, ping_pong_in_left);
    io.in_right = module_get_input_buffer(record, ping_pong_in_right);
    io.out_left = module_get_output_buffer(record, ping_pong_out_left);
    io.out_right = module_get_output_buffer(record, ping_pong_out_right);
    return io.sync_in != nullptr && io.in_left != nullptr && io.in_right != nullptr &&
           io.out_left != nullptr && io.out_right != nullptr;
}

// Reads the taps before it writes the frame, so the feedback is at least one frame old. While
// bypassed it neither writes the rings nor counts edges.
void ping_pong_process(t_module* record, int frames)
{
    t_ping_pong* self = delay_of(record);
    t_ping_pong_buffers io;
    if (!ping_pong_buffers(record, io))
        return;
    if (self->bypassed)
    {
        // memmove permits the input and output buffers to overlap.
        std::memmove(io.out_left, io.in_left, sizeof(float) * static_cast<size_t>(frames));
        std::memmove(io.out_right, io.in_right, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    const float dry = self->dry.value();
    const float wet = self->wet.value();
    const float feedback = held_feedback(self);
    const float b = self->lowpass;
    float* left = self->left;
    float* right = self->right;
    const int mask = self->mask;
    for (int i = 0; i < frames; ++i)
    {
        // The count stops at INT_MAX, since without pulses it would go on growing until it
        // overflowed.
        if (self->window_frames < INT_MAX)
            ++self->window_frames;
        // The input has to fall below 0.1 before another edge can count: 0, 1, 1, 0, 1 makes two
        // edges.
        if (io.sync_in[i] < 0.1f)
            self->level = 0;
        else if (self->level == 0)
        {
            self->level = 1;
            count_edge(self);
        }
        self->write_position = (self->write_position + 1) & mask;
        const bool gliding = self->glide_frames_left > 0;
        if (gliding)
        {
            --self->glide_frames_left;
            // The same as moving current_delay by glide times its distance to the target: from
            // 24000 towards 12000 at 48 kHz the first step is about 1.57 frames.
            self->current_delay =
                self->target_delay * self->glide - self->current_delay * (self->glide - 1.0f);
        }
        else
            self->current_delay = self->target_delay;
        const int whole = static_cast<int>(self->current_delay);
        const int w = self->write_position;
        const int r = (w + self->ring_size - whole) & mask;
        self->read_position = r;
        float tap_left;
        float tap_right;
        if (gliding)
        {
            // x runs from 0.5 to 1.5, around the middle one of three neighbouring frames, and the
            // weights add up to 1. A current_delay of 100.25 gives x = 0.75 and weights 0.15625,
            // 0.9375 and -0.09375 for the frames aged 100, 101 and 102. Plain reads would jump
            // from frame to frame during a glide.
            const float x = self->current_delay + 0.5f - static_cast<float>(whole);
            const float w0 = (x - 1.0f) * (x - 2.0f) * 0.5f;
            const float w1 = -x * (x - 2.0f);
            const float w2 = x * (x - 1.0f) * 0.5f;
            tap_left = w0 * aged(self, left, r, whole) + w1 * aged(self, left, r - 1, whole + 1) +
                       w2 * aged(self, left, r - 2, whole + 2);
            tap_right = w0 * aged(self, right, r, whole) + w1 * aged(self, right, r - 1, whole + 1) +
                        w2 * aged(self, right, r - 2, whole + 2);
        }
        else
        {
            tap_left = aged(self, left, r, whole);
            tap_right = aged(self, right, r, whole);
        }
        // The loop is fed from whole frames even during a glide, so the interpolation shapes what
        // is heard but not what circulates.
        const float plain_left = aged(self, left, r, whole);
        const float plain_right = aged(self, right, r, whole);
        // The right tap feeds the left line and the reverse, so echoes change sides. With b = 1
        // and a delay of 3, a click on the left input sounds left after 3 frames and right after
        // 6, the second time also scaled by the feedback.
        self->left_state = b * (feedback * plain_right + self->left_gain.current * io.in_left[i]) +
                           (1.0f - b) * (self->left_state + dsp::anti_denormal);
        self->right_state = b * (feedback * plain_left + self->right_gain.current * io.in_right[i]) +
                            (1.0f - b) * (self->right_state + dsp::anti_denormal);
        left[w] = self->left_state;
        right[w] = self->right_state;
        if (self->fresh_frames < INT_MAX)
            ++self->fresh_frames;
        io.out_left[i] = wet * tap_left + dry * io.in_left[i];
        io.out_right[i] = wet * tap_right + dry * io.in_right[i];
        self->left_gain.tick();
        self->right_gain.tick();
    }
}

// One frame where a container drives its children frame by frame: the raw inputs go into the rings and
// only the delayed signal comes out. The in-range flag is reported when it changes, not every frame.
void ping_pong_tick(t_module* record)
{
    t_ping_pong* self = delay_of(record);
    t_ping_pong_buffers io;
    if (!ping_pong_buffers(record, io))
        return;
    if (self->frames_since_edge < INT_MAX)
        ++self->frames_since_edge;
    if (io.sync_in[0] < 0.1f)
        self->level = 0;
    else if (self->level == 0)
    {
        self->level = 1;
        // Tested by subtraction so that the check itself cannot overflow; a gap that would not fit
        // is left out of the sum.
        if (self->window_frames < INT_MAX - self->frames_since_edge)
            self->window_frames += self->frames_since_edge;
        self->frames_since_edge = 0;
        if (++self->edges >= 62)
        {
            const int in_range = take_measurement(self) ? 1 : 0;
            if (in_range != self->in_range)
            {
                self->in_range = in_range;
                if (record->sink != nullptr)
                    record->sink->writeInt(record, ping_pong_in_range, in_range);
            }
            self->window_frames = 0;
            self->edges = 0;
        }
    }
    self->write_position = (self->write_position + 1) & self->mask;
    if (self->glide_frames_left > 0)
    {
        --self->glide_frames_left;
        self->current_delay = self->target_delay * self->glide - self->current_delay * (self->glide - 1.0f);
    }
    else
        self->current_delay = self->target_delay;
    const int whole = static_cast<int>(self->current_delay);
    const int r = (self->write_position + self->ring_size - whole) & self->mask;
    self->read_position = r;
    // The taps come straight from the rings, so feedback, cutoff, angle, dry and wet have no
    // effect on what is heard in this mode.
    io.out_left[0] = aged(self, self->left, r, whole);
    io.out_right[0] = aged(self, self->right, r, whole);
    self->left[self->write_position] = io.in_left[0];
    self->right[self->write_position] = io.in_right[0];
    if (self->fresh_frames < INT_MAX)
        ++self->fresh_frames;
    self->left_gain.tick();
    self->right_gain.tick();
}

constexpr auto delay_view = record_view<t_ping_pong>;

void set_steps(t_module* record, const t_message*, float, int whole)
{
    t_ping_pong* self = delay_of(record);
    // A repeated step is ignored because update_steps empties the lines and would cut the echoes.
    if (whole != self->step_index)
    {
        self->step_index = whole;
        update_steps(self);
    }
}

void load_steps(t_module* record, const std::string& text)
{
    t_ping_pong* self = delay_of(record);
    self->step_index = record_text_int(text);
    update_steps(self);
}

void set_delay(t_module* record, const t_message*, float v, int)
{
    t_ping_pong* self = delay_of(record);
    self->delay.setMidiValueFloat(effect_clamp(v, 0.0f, 127.0f));
    // While synced, the new value is just stored; set_sync applies it through retarget once sync
    // is switched off.
    if (!self->sync)
        retarget(self);
}

// Saved in samples at 44.1 kHz; a value of at most 5 is read as seconds.
void save_delay(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, "delay", name_width, delay_view(record)->delay.value() * 44100.0f);
}

void load_delay(t_module* record, const std::string& text)
{
    t_ping_pong* self = delay_of(record);
    const float x = record_text_float(text);
    // The two units cannot be confused, as the range ends at 3 s and its shortest delay is 2205
    // samples: 22050 is read as 0.5 s, 2 as 2 s.
    self->delay.setValue(effect_clamp(x > 5.0f ? x / 44100.0f : x, 0.05f, 3.0f));
    retarget(self);
}

float feedback_from_position(float v)
{
    // Position 127 gives 127/128, so the loop gain stays below 1 and echoes die away.
    return effect_clamp(v, 0.0f, 127.0f) / 128.0f;
}

double position_from_feedback(double feedback)
{
    // Position 64 gives 0.5 and comes back as 64.4; the added part keeps a small rounding error
    // from turning it into 63 when it is cut to an integer.
    return static_cast<float>(feedback) * 128.0f + 0.4f;
}

// Loaded feedback, cutoff, angle and levels are held to their documented ranges.
void load_feedback(t_module* record, const std::string& text)
{
    delay_of(record)->feedback = effect_clamp(record_text_float(text), 0.0f, 0.9921875f);
}

float cutoff_from_position(float v)
{
    // 13 positions make an octave: 0 gives 16 Hz, 13 gives 32 Hz and 127 about 13962 Hz, the
    // limits load_cutoff uses.
    return std::exp2(effect_clamp(v, 0.0f, 127.0f) / 13.0f + 4.0f);
}

double position_from_cutoff(double cutoff)
{
    // The floor of 1 keeps the logarithm defined for a cutoff of 0 or less.
    return 13.0f * (std::log2(std::fmax(static_cast<float>(cutoff), 1.0f)) - 4.0f) + 0.5f;
}

void load_cutoff(t_module* record, const std::string& text)
{
    t_ping_pong* self = delay_of(record);
    self->cutoff = effect_clamp(record_text_float(text), 16.0f, 13962.1f);
    update_lowpass(self);
}

float angle_from_position(float v)
{
    // The scale runs backwards: position 0 is angle 1, which feeds the left line alone, and 127 is
    // angle 0, which feeds the right.
    return effect_clamp((127.0f - v) / 127.0f, 0.0f, 1.0f);
}

double position_from_angle(double angle)
{
    return (1.0f - static_cast<float>(angle)) * 127.0f + 0.5f;
}

void load_angle(t_module* record, const std::string& text)
{
    t_ping_pong* self = delay_of(record);
    self->angle = effect_clamp(record_text_float(text), 0.0f, 1.0f);
    update_balance(self);
}

// The member is a template argument, so dry and wet share one body and still give plain functions
// for the table.
template <t_square_parameter t_ping_pong::*Level>
void set_level(t_module* record, const t_message*, float v, int)
{
    (delay_of(record)->*Level).setMidiValueFloat(effect_clamp(v, 0.0f, 127.0f));
}

template <t_square_parameter t_ping_pong::*Level>
void save_level(const t_module* record, std::ostream& out, const char* indent)
{
    const t_square_parameter& level = delay_view(record)->*Level;
    record_write_float(out, indent, level.getName(), name_width, level.value());
}

template <t_square_parameter t_ping_pong::*Level> void load_level(t_module* record, const std::string& text)
{
    (delay_of(record)->*Level).setValue(effect_clamp(record_text_float(text), 0.0f, 2.0f));
}

void set_sync(t_module* record, const t_message*, float, int whole)
{
    t_ping_pong* self = delay_of(record);
    if (!self->sync && whole != 0)
    {
        report(record, ping_pong_steps);
        update_steps(self);
        self->sync = true;
    }
    else if (self->sync && whole == 0)
    {
        // Has to be cleared before retarget, which would otherwise work out the synced length.
        self->sync = false;
        retarget(self);
        report(record, ping_pong_delay);
    }
}

void set_bypass(t_module* record, const t_message*, float, int whole)
{
    t_ping_pong* self = delay_of(record);
    // The rings are not written by ping_pong_process while bypassed; without this clear, old
    // echoes would sound on return.
    if (self->bypassed && whole != 0)
        retarget(self);
    // The message has the opposite sense of the flag: nonzero runs the effect, 0 bypasses it, and
    // shown_bypass answers in the same sense.
    self->bypassed = whole == 0;
}

double shown_bypass(const t_module* record)
{
    return delay_view(record)->bypassed ? 0.0 : 1.0;
}

void set_mix(t_module* record, const t_message*, float v, int)
{
    t_ping_pong* self = delay_of(record);
    const float w = effect_clamp(v, 0.0f, 127.0f) / 127.0f;
    self->wet.setValue(w);
    self->dry.setValue(1.0f - w);
}

double mix_position(const t_module* record)
{
    const t_ping_pong* self = delay_view(record);
    // The mix has no field of its own and is worked out from the two levels: wet 0.5 and dry 1
    // give 127/3, shown as 42. With both at 0 the test avoids a division by zero.
    const float sum = self->wet.value() + self->dry.value();
    return sum > 0.0f ? record_saturated_int(self->wet.value() / sum * 127.0f) : 0;
}

void load_mix(t_module* record, const std::string& text)
{
    t_ping_pong* self = delay_of(record);
    const float w = effect_clamp(record_text_float(text), 0.0f, 1.0f);
    self->wet.setValue(w);
    self->dry.setValue(1.0f - w);
}

constexpr t_parameter_row ping_pong_rows[] = {
    int_row<&t_ping_pong::step_index>(ping_pong_steps, "steps_param")
        .setting_with(set_steps)
        .loading_with(load_steps),
    parameter_row<&t_ping_pong::delay>(ping_pong_delay, "delay")
        .setting_with(set_delay)
        .saving_with(save_delay)
        .loading_with(load_delay),
    float_row<&t_ping_pong::feedback>(ping_pong_feedback, "feedback")
        .converted(feedback_from_position, position_from_feedback)
        .loading_with(load_feedback),
    float_row<&t_ping_pong::cutoff>(ping_pong_cutoff, "cutoff")
        .converted(cutoff_from_position, position_from_cutoff)
        .on_change(record_hook<update_lowpass>)
        .loading_with(load_cutoff),
    float_row<&t_ping_pong::angle>(ping_pong_angle, "angle")
        .converted(angle_from_position, position_from_angle)
        .on_change(record_hook<update_balance>)
        .loading_with(load_angle),
    parameter_row<&t_ping_pong::dry>(ping_pong_dry, "dry")
        .setting_with(set_level<&t_ping_pong::dry>)
        .saving_with(save_level<&t_ping_pong::dry>)
        .loading_with(load_level<&t_ping_pong::dry>),
    parameter_row<&t_ping_pong::wet>(ping_pong_wet, "wet")
        .setting_with(set_level<&t_ping_pong::wet>)
        .saving_with(save_level<&t_ping_pong::wet>)
        .loading_with(load_level<&t_ping_pong::wet>),
    flag_row<&t_ping_pong::sync>(ping_pong_sync, "sync").setting_with(set_sync),
    flag_row<&t_ping_pong::bypassed>(ping_pong_bypass, "bypass")
        .setting_with(set_bypass)
        .answering_with(shown_bypass),
    hook_row(ping_pong_mix, "mix")
        .setting_with(set_mix)
        .answering_with(mix_position)
        .loading_with(load_mix)
        .loaded_only(),
};

// The ten ids of ping_pong_rows are listed here, so a new row needs an entry as well if loading is
// to report it.
const int reported_after_load[] = {ping_pong_steps,    ping_pong_angle, ping_pong_cutoff, ping_pong_delay,
                                   ping_pong_feedback, ping_pong_mix,   ping_pong_dry,    ping_pong_wet,
                                   ping_pong_sync,     ping_pong_bypass};

constexpr t_parameter_table ping_pong_table = parameter_table(ping_pong_rows)
                                                  .answering(rounding_position, refusal_answer_head, false)
                                                  .key_field(name_width)
                                                  .reporting(reported_after_load);

// A patch without a bypass or sync line (but with a line this type knows) runs unbypassed and unsynced.
int ping_pong_load(t_module* record, std::istream& in)
{
    t_ping_pong* self = delay_of(record);
    // The length depends on sync, step and delay together, and the sync line may follow the other
    // two, as it does in the presets. The final state is therefore applied once more at the end.
    if (effect_load_pairs(ping_pong_table, record, in, {{"bypass", &self->bypassed}, {"sync", &self->sync}}))
        retarget(self);
    parameter_table_report_loaded(ping_pong_table, record);
    return 0;
}

void ping_pong_reset(t_module* record)
{
    t_ping_pong* self = delay_of(record);
    retarget(self);
    // The delay parameter sets the length here even when synced, until the next measured window
    // takes over at once through jump. fit_span runs again because retarget may have fitted the
    // span to another length.
    const float length = effect_clamp(self->delay.value(), 0.05f, 3.0f) * self->sampling_rate;
    self->current_delay = self->target_delay = length < self->maximum_delay ? length : self->maximum_delay;
    self->glide_frames_left = 0;
    self->jump = true;
    fit_span(self);
}

void ping_pong_set_sampling_rate(t_module* record, int rate)
{
    if (effect_rate_usable(rate))
        delay_of(record)->sampling_rate = static_cast<float>(rate);
}

void ping_pong_destroy(t_module* record)
{
    t_ping_pong* self = delay_of(record);
    // The rings go first, while the record that holds their addresses still exists.
    if (self->owns_rings)
    {
        std::free(self->left);
        std::free(self->right);
    }
    record_destroy_state<t_ping_pong>(record);
}

t_module* build(CreationLine& reader, float* left, float* right, int ring_size, bool owns)
{
    t_ping_pong* self = module_new_record<t_ping_pong>(reader, 3, 2, "sync_ping_pong_delay");
    if (self == nullptr)
        return nullptr;
    const float rate = reader.rate();
    t_module* record = &self->header;
    record->tick = ping_pong_tick;
    record->process = ping_pong_process;
    parameter_table_install<ping_pong_table>(record);
    record->load = ping_pong_load;
    record->destroy = ping_pong_destroy;
    record->set_sampling_rate = ping_pong_set_sampling_rate;
    record->reset = ping_pong_reset;
    module_set_state_version(record, 2);
    self->sampling_rate = rate;
    self->left = left;
    self->right = right;
    self->owns_rings = owns;
    self->ring_size = ring_size;
    self->mask = ring_size - 1;
    // A caller's ring may be shorter than 40 s: the longest delay keeps the three-point read inside it.
    self->maximum_delay = std::fmin(40.0f * rate, static_cast<float>(ring_size - 4));
    self->delay.init(ping_pong_delay, 0.05f, 3.0f, 0.5f, "delay", DisplayKind::Seconds);
    self->dry.init(ping_pong_dry, 0.0f, 2.0f, 1.0f, "dry", DisplayKind::Decibels);
    self->wet.init(ping_pong_wet, 0.0f, 2.0f, 0.5f, "wet", DisplayKind::Decibels);
    module_add_parameter(record, &self->delay, 0);
    module_add_parameter(record, &self->dry, 0);
    module_add_parameter(record, &self->wet, 0);
    self->feedback = 0.33f;
    self->current_delay = self->target_delay = std::fmin(0.5f * rate, self->maximum_delay);
    self->jump = true;
    self->cutoff = 4000.0f;
    update_lowpass(self);
    self->sync = true;
    // This is balance_curve(0.125), the gain for an angle of 0.5, set at once so that nothing
    // glides at the start.
    self->left_gain.setNow(0.8525207f, ramp_frames);
    self->right_gain.setNow(0.8525207f, ramp_frames);
    self->step_index = 14;
    self->angle = 0.5f;
    // Until pulses have been measured, a window of half a second is assumed: 24000 frames at 48
    // kHz.
    self->last_window = static_cast<int>(rate) / 2;
    // Comes last because it ends in retarget, which needs the rate, ring size, maximum delay, last
    // window and delay parameter set above.
    update_steps(self);
    return record;
}
} // namespace

int ping_pong_ring_size(float rate)
{
    return ring_size_for_rate(rate, 1 << 20);
}

t_module* create_sync_ping_pong_delay(const char* line)
{
    CreationLine reader(line);
    if (!reader.ok())
        return nullptr;
    const int size = ping_pong_ring_size(reader.rate());
    // Zeroed here, up front, so nothing clears megabytes later.
    float* left = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
    float* right = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
    t_module* record = left != nullptr && right != nullptr ? build(reader, left, right, size, true) : nullptr;
    // build does not free the rings when it fails, so that happens here; free accepts the null of
    // a failed calloc.
    if (record == nullptr)
    {
        std::free(left);
        std::free(right);
    }
    return record;
}

t_module* create_sync_ping_pong_delay_on_rings(const char* line, float* left, float* right, int size)
{
    CreationLine reader(line);
    if (!reader.ok() || left == nullptr || right == nullptr)
        return nullptr;
    // Positions wrap by masking: only a power of two in the usable range will do.
    if (size < smallest_ring || size > largest_ring || (size & (size - 1)) != 0)
        return nullptr;
    return build(reader, left, right, size, false);
}

namespace
{
// Names and texts are looked up by the same index, so the two arrays must keep the same order.
const char* const preset_names[ping_pong_preset_count] = {"PingPongDelay", "DigitalDelay", "TapeDelay"};

// The delay of 22050 means half a second whatever the sampling rate, because load_delay reads it
// as samples at 44.1 kHz.
const char* const preset_texts[ping_pong_preset_count] = {
    "steps_param  0\n"
    "delay        22050\n"
    "feedback     0.390625\n"
    "cutoff       3309.29\n"
    "angle        0.85\n"
    "dry          1.0\n"
    "wet          0.5\n"
    "sync         0\n"
    "bypass       0\n"
    "}\n",
    "steps_param  0\n"
    "delay        22050\n"
    "feedback     0.33\n"
    "cutoff       13962.1\n"
    "angle        0.5\n"
    "dry          1.0\n"
    "wet          0.5\n"
    "sync         0\n"
    "bypass       0\n"
    "}\n",
    "steps_param  0\n"
    "delay        22050\n"
    "feedback     0.484375\n"
    "cutoff       500.0\n"
    "angle        0.5\n"
    "dry          1.0\n"
    "wet          0.5\n"
    "sync         0\n"
    "bypass       0\n"
    "}\n",
};
} // namespace

const char* ping_pong_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* ping_pong_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}

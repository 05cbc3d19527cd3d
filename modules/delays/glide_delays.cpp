/*
 * Moves a delay line to new lengths by a one-pole glide: control code sets a target, and the audio
 * loop brings the current length toward it frame by frame. A step value ends in apply_step, which
 * either computes a target at once or only picks the factor for the pulse measurement; in the
 * second case measure sets the target when a window of pulses closes. Both ways meet in
 * start_glide, and delay_frame works off what it stored. The state sits in one record, whose rate,
 * ring size and type flag have to be set before the first apply_step.
 */
#include "modules/delays/glide_delays.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/dsp/rate_ring_size.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/delays/delay_records.h"

namespace
{
constexpr float highest_static_rate = 192000.0f;
constexpr int highest_step = 127;
constexpr int default_sync_index = 7; // "4d"
constexpr int edges_per_window = 61;
constexpr float sync_threshold = 0.1f;

struct t_glide_delay
{
    t_module header;
    float sample_rate;
    int step;
    float* ring;
    int size;
    int mask;
    double maximum; // sync_delay: the longest measured length
    int read;
    int write;
    // sync_delay's measurement of the pulses on its first input
    float factor;
    // Starts at 1 on the frame of an edge, so at the next edge it equals the distance: edges at
    // frames 0 and 100 give 100. It stops at INT_MAX, so a long silence cannot overflow it.
    int frames_since_edge;
    double window_sum;
    int edges;
    int level;
    int in_range;
    // Held in double: in single precision the last steps of a five-second glide round away and it stops
    // a few dozen samples short of where the one-pole glide should end.
    double current;
    double target;
    double kg_minus_one;
    double kg;
    int glide_left;
    bool synced_type;
};

constexpr auto self_of = record_state<t_glide_delay>;

// Lengths stay inside the ring, with room for the two older samples of the interpolated read.
double within_ring(const t_glide_delay* self, double length)
{
    // The interpolated read takes the samples whole, whole + 1 and whole + 2 behind the write
    // index; at size - 3 the last of them is size - 1 back, the oldest one the ring holds.
    return std::min(std::max(length, 0.0), static_cast<double>(self->size - 3));
}

// Each frame closes kg = 2π / rate of the remaining distance, for one second of frames, which
// leaves about e^-2π or 0.2 % of it. The current length is not touched, so a new target during a
// glide bends the movement without a jump.
void start_glide(t_glide_delay* self, double length)
{
    self->target = within_ring(self, length);
    self->glide_left = static_cast<int>(self->sample_rate);
    self->kg = dsp::two_pi / self->sample_rate;
    self->kg_minus_one = self->kg - 1.0;
}

// Cut to whole samples: at 48000 Hz step 64 gives 60948 samples, about 1.27 seconds, and step 127
// about 240000.
float static_length(float rate, int k)
{
    return static_cast<float>(
        static_cast<int>(((0.0003100006f * rate) * static_cast<float>(k)) * static_cast<float>(k)));
}

int held_step(const t_glide_delay* self, int value)
{
    const int highest = self->synced_type ? tempo_sync_division_count - 1 : highest_step;
    return std::min(std::max(value, 0), highest);
}

void apply_step(t_glide_delay* self, int value)
{
    self->step = held_step(self, value);
    if (self->synced_type)
        self->factor = tempo_sync_factors()[self->step];
    else
        start_glide(self, static_length(self->sample_rate, self->step));
}

// An edge is a frame at or above the threshold after one below it. The first 61 edges are only
// counted and the next one closes the window, so the sum covers 62 intervals: pulses 1000 frames
// apart give 62000, which the factor scales to the length. The very first window counts the wait
// before the first pulse as one of them.
void measure(t_glide_delay* self, float sync)
{
    const int high = sync >= sync_threshold ? 1 : 0;
    if (high != 0 && self->level == 0)
    {
        self->window_sum += self->frames_since_edge;
        if (self->edges < edges_per_window)
        {
            ++self->edges;
            self->frames_since_edge = 1;
        }
        else
        {
            const double length = std::floor(self->window_sum * self->factor);
            // A length that does not fit still moves the delay, to the maximum; the flag then
            // stays 0 until a later window fits.
            if (length < self->maximum)
            {
                self->in_range = 1;
                start_glide(self, length);
            }
            else
            {
                self->in_range = 0;
                start_glide(self, self->maximum);
            }
            self->window_sum = 0.0;
            self->edges = 0;
            self->frames_since_edge = 1;
        }
    }
    else if (self->frames_since_edge < INT_MAX)
        ++self->frames_since_edge;
    // Without the level of the last frame, a pulse wider than one frame would count again on each
    // frame it stays high.
    self->level = high;
}

inline float delay_frame(t_glide_delay* self, float x)
{
    float* ring = self->ring;
    const int mask = self->mask;
    if (self->glide_left > 0)
    {
        --self->glide_left;
        self->write = (self->write + 1) & mask;
        // Equal to current + kg * (target - current).
        self->current = self->target * self->kg - self->current * self->kg_minus_one;
        // Stored before the read, because a length below one sample reads this very slot.
        ring[self->write] = x;
        const int whole = static_cast<int>(self->current);
        const int r = (self->write + self->size - whole) & mask;
        self->read = r;
        // The added half keeps f between 0.5 and 1.5, centred on the middle of the three samples.
        // A current length of 10.5 gives whole 10 and f 1, so the weights are 0, 1, 0 and the
        // sample 11 back comes out unchanged.
        const float f = static_cast<float>(self->current + 0.5 - whole);
        return ring[r] * ((f - 1.0f) * (f - 2.0f) * 0.5f) - ring[(r - 1) & mask] * (f * (f - 2.0f)) +
               ring[(r - 2) & mask] * (f * (f - 1.0f) * 0.5f);
    }
    // After the glide both heads advance by one and keep their distance, and the tap is a plain
    // sample. The next glide starts from the target.
    self->current = self->target;
    self->read = (self->read + 1) & mask;
    self->write = (self->write + 1) & mask;
    ring[self->write] = x;
    return ring[self->read];
}

void glide_delay_process(t_module* record, int frames)
{
    t_glide_delay* self = self_of(record);
    const int signal = self->synced_type ? sync_delay_in_signal : static_delay_in_signal;
    const float* in = module_get_input_buffer(record, signal);
    float* out = module_get_output_buffer(record, glide_delay_out_signal);
    // With either buffer absent nothing advances: ring, glide and pulse count stand still.
    if (in == nullptr || out == nullptr)
        return;
    if (self->synced_type)
    {
        const float* sync = module_get_input_buffer(record, sync_delay_in_sync);
        for (int i = 0; i < frames; ++i)
        {
            // Measured first, so a window that closes on this frame already moves the length for
            // its sample. An unconnected sync input counts as 0 and makes no edge.
            measure(self, sync != nullptr ? sync[i] : 0.0f);
            out[i] = delay_frame(self, in[i]);
        }
        record_report_int(record, glide_delay_in_range, self->in_range);
        return;
    }
    for (int i = 0; i < frames; ++i)
        out[i] = delay_frame(self, in[i]);
}

// One frame is a block of one: the in-range flag is reported once per frame.
void glide_delay_tick(t_module* record)
{
    glide_delay_process(record, 1);
}

void set_step(t_module* record, const t_message*, float, int k)
{
    t_glide_delay* self = self_of(record);
    const int value = held_step(self, k);
    // A repeated step is dropped, since in the static delay applying it would restart the glide.
    if (value != self->step)
        apply_step(self, value);
}

void load_step(t_module* record, const std::string& text)
{
    apply_step(self_of(record), record_text_int(text));
}

constexpr t_parameter_row static_delay_rows[] = {
    int_row<&t_glide_delay::step>(glide_delay_length, "time_param")
        .setting_with(set_step)
        .loading_with(load_step),
};
constexpr t_parameter_row sync_delay_rows[] = {
    int_row<&t_glide_delay::step>(glide_delay_length, "steps_param")
        .setting_with(set_step)
        .loading_with(load_step),
};

// Old patches hold bare step numbers, without a name.
void load_bare_steps(t_module* record, std::istream& in)
{
    std::string word;
    // Each word is applied in turn, so the last one decides.
    while (record_read_word(in, word))
        apply_step(self_of(record), record_text_int(word));
}

constexpr t_parameter_table static_delay_table = parameter_table(static_delay_rows)
                                                     .reading_messages(reading_finite_positions)
                                                     .answering(rounding_position, refusal_untouched, false)
                                                     .key_field(13)
                                                     .reading_positional(load_bare_steps);
constexpr t_parameter_table sync_delay_table = parameter_table(sync_delay_rows)
                                                   .reading_messages(reading_finite_positions)
                                                   .answering(rounding_position, refusal_untouched, false)
                                                   .key_field(12)
                                                   .reading_positional(load_bare_steps);

t_glide_delay* new_glide_delay(const char* line, bool synced_type)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    // Step 127 asks for five seconds, 960000 samples at this highest rate. The synced type needs
    // no refusal because its maximum is cut to the ring.
    if (!synced_type && rate > highest_static_rate)
        return nullptr;
    const int size = ring_size_for_rate(rate, 1 << 17);
    t_glide_delay* self = module_new_record_with_block<t_glide_delay, &t_glide_delay::ring>(
        reader, synced_type ? 2 : 1, 1, synced_type ? "sync_delay" : "static_delay",
        static_cast<size_t>(size));
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = glide_delay_tick;
    record->process = glide_delay_process;
    if (synced_type)
        parameter_table_install<sync_delay_table>(record);
    else
        parameter_table_install<static_delay_table>(record);
    record->set_sampling_rate = record_keep_positive_rate<t_glide_delay, &t_glide_delay::sample_rate>;
    self->synced_type = synced_type;
    self->sample_rate = rate;
    self->size = size;
    // Wrapping with the mask works only while the size is a power of two.
    self->mask = size - 1;
    // Above 192 kHz five seconds would not fit the largest ring.
    self->maximum = std::min(5.0 * rate, static_cast<double>(size - 3));
    self->frames_since_edge = 1;
    self->kg = dsp::two_pi / rate;
    self->kg_minus_one = self->kg - 1.0;
    return self;
}
} // namespace

t_module* create_static_delay(const char* line)
{
    t_glide_delay* self = new_glide_delay(line, false);
    if (self == nullptr)
        return nullptr;
    apply_step(self, 0);
    return &self->header;
}

t_module* create_sync_delay(const char* line)
{
    t_glide_delay* self = new_glide_delay(line, true);
    if (self == nullptr)
        return nullptr;
    // Sets only the factor; the first target comes when the first window of pulses closes.
    apply_step(self, default_sync_index);
    return &self->header;
}

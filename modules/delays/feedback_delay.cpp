/*
 * A feedback delay on a ring buffer whose read and write positions advance together, so the
 * distance between them is the delay. That distance comes either from a time in seconds or, when
 * synced, from the host tempo and a beat ratio. Message and load handlers move the read position
 * directly for a time, but for a ratio they only set `tempo_dirty`, and the next `process_block`
 * works out the length. Both the tick and the block path go through `run_frame`.
 */
#include "modules/delays/feedback_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/graph/sync_input_port.h"
#include "modular/records/block_slots.h"
#include "modular/records/capability_slots.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/delays/delay_records.h"

namespace
{
// A power of two, so that masking with `ring_mask` wraps a position without a division. At 48000
// Hz the ring holds about 2.73 seconds.
constexpr int ring_size = 131072;
constexpr int ring_mask = ring_size - 1;

struct t_feedback_delay
{
    t_module header;
    float sample_rate;
    float time;
    float feedback;
    float* ring;
    // Positions of the last frame handled; `run_frame` advances both before it uses them.
    int read;
    int write;
    int on;
    // Null until a host sync capability is set, so it is tested before each use.
    CSyncInputPort* sync_source;
    bool synced;
    float ratio;
    // Forces a new length even at an unchanged tempo, which is needed after a change of ratio,
    // rate or sync state.
    bool tempo_dirty;
    float last_tempo;
};

constexpr auto self_of = record_state<t_feedback_delay>;

// The longest time whose read position still lies inside the ring; longer times would read the ring's
// newest samples as if they were old.
float longest_time(float rate)
{
    return static_cast<float>(ring_size - 2) / rate;
}

// A value that is not finite becomes zero, and the result fits the ring at the current rate; a new
// rate therefore calls for bounding again.
float bounded_time(const t_feedback_delay* self, float seconds)
{
    return std::min(std::max(delay_finite(seconds), 0.0f), longest_time(self->sample_rate));
}

// A loop gain above one grows without end; at one it rings for ever, which is still bounded.
float bounded_feedback(float value)
{
    return std::min(std::max(delay_finite(value), -1.0f), 1.0f);
}

// Places the read position time·rate + 1 samples behind the write position: 0.25 s at 48000 gives
// 12001. The extra sample means that a time of zero still reads the previous frame's slot and not
// one about to be overwritten. Adding `ring_size` first keeps the value positive, so the cast and
// the mask work on a non-negative number.
void set_read_from_time(t_feedback_delay* self)
{
    self->read = static_cast<int>(static_cast<float>(self->write + ring_size) -
                                  self->time * self->sample_rate - 1.0f) &
                 ring_mask;
}

bool source_available(const t_feedback_delay* self)
{
    return self->sync_source != nullptr && self->sync_source->isAvailable();
}

// Recomputes the synced length when the tempo or a setting changed. A tempo that is not a positive number
// leaves the length as it is: no beat length can be made from it.
void update_tempo(t_feedback_delay* self)
{
    if (self->sync_source == nullptr)
        return;
    const float tempo = self->sync_source->current.tempo;
    if (!self->tempo_dirty && tempo == self->last_tempo)
        return;
    // Written as a negated comparison so that NaN is refused too. The dirty flag and `last_tempo`
    // stay untouched, so the next block tries again.
    if (!(tempo > 0.0f) || !std::isfinite(tempo))
        return;
    // At 48000 Hz and 120 beats per minute a beat is 24000 samples, and a ratio of 0.5 makes the
    // delay 12000.
    const double samples_per_beat = static_cast<double>(self->sample_rate) / tempo * 60.0;
    double length = samples_per_beat * self->ratio;
    bool halved = false;
    // A length that does not fit the ring is halved until it does, which keeps it on the beat
    // where clamping would not. At 20 beats per minute and 48000 Hz, 144000 samples become 72000.
    // The stored ratio changes with it, hence the report after the loop.
    while (length > ring_mask)
    {
        self->ratio *= 0.5f;
        length = samples_per_beat * self->ratio;
        halved = true;
    }
    if (halved)
        record_report(&self->header, delay_sync_value);
    // A distance of zero would read the slot that is about to be overwritten, which is a whole
    // ring old, so one sample is the least.
    const int whole = std::max(static_cast<int>(length), 1);
    self->read = (self->write + ring_size - whole) & ring_mask;
    self->tempo_dirty = false;
    self->last_tempo = tempo;
}

inline float run_frame(t_feedback_delay* self, float in)
{
    self->read = (self->read + 1) & ring_mask;
    self->write = (self->write + 1) & ring_mask;
    // While off, the positions keep moving and silence is written, so old echoes are wiped step by
    // step and do not return when the delay is switched on.
    if (self->on == 0)
    {
        self->ring[self->write] = 0.0f;
        return in;
    }
    // The output is the input plus the echo, and the feedback gain is applied on the way into the
    // ring. With a feedback of 0.5 a single 1.0 comes out as 1.0, 0.5, 0.25 and so on; with zero
    // there is no audible echo at all.
    const float y = in + self->ring[self->read];
    self->ring[self->write] = self->feedback * y + dsp::anti_denormal;
    return y;
}

void tick_block(t_feedback_delay* self, const float* in, float* out, int)
{
    out[0] = run_frame(self, in[0]);
}

void process_block(t_feedback_delay* self, const float* in, float* out, int frames)
{
    // The tempo is looked at once per block, before the first frame, so the length is constant
    // within a block.
    if (self->synced)
        update_tempo(self);
    for (int i = 0; i < frames; ++i)
        out[i] = run_frame(self, in[i]);
}

// Switching off returns to the stored time, which the synced mode leaves alone. Switching on
// without an available source is refused, and the report lets listeners see that the switch is
// still off.
void set_sync(t_feedback_delay* self, bool wanted)
{
    if (!wanted)
    {
        self->synced = false;
        set_read_from_time(self);
    }
    else if (source_available(self))
    {
        self->synced = true;
        self->tempo_dirty = true;
    }
    else
    {
        self->synced = false;
        record_report(&self->header, delay_sync_on);
    }
}

constexpr auto view_of = record_view<t_feedback_delay>;

// One control with two meanings: when synced it picks a step of the ratio table, otherwise it sets
// a time on a square curve, which gives short times finer steps. Position 64 is 0.25 s and
// position 128 is 1 s.
void set_delay(t_module* record, const t_message*, float v, int)
{
    t_feedback_delay* self = self_of(record);
    if (self->synced)
    {
        self->ratio = sync_ratio_table()[sync_ratio_index_from_midi(v)];
        record_report(record, delay_sync_value);
        self->tempo_dirty = true;
        return;
    }
    self->time = bounded_time(self, (v / 128.0f) * (v / 128.0f));
    set_read_from_time(self);
}

// Undoes whichever mapping `set_delay` would use now; 0.25 s answers 64.5.
double delay_position(const t_module* record)
{
    const t_feedback_delay* self = view_of(record);
    if (self->synced)
        return record_saturated_int(midi_from_sync_ratio_index(nearest_sync_ratio_index(self->ratio)));
    return std::sqrt(self->time) * 128.0f + 0.5f;
}

// Loaded text is in seconds, not a control position, so the square curve is skipped.
void load_delay(t_module* record, const std::string& text)
{
    t_feedback_delay* self = self_of(record);
    self->time = bounded_time(self, record_text_float(text));
    set_read_from_time(self);
}

// Position 64 gives 0.5 and 128 gives 1; higher positions stay at 1.
float feedback_from_position(float v)
{
    return bounded_feedback(v / 128.0f);
}

double position_from_feedback(double feedback)
{
    return static_cast<float>(feedback) * 128.0f + 0.4f;
}

void load_feedback(t_module* record, const std::string& text)
{
    self_of(record)->feedback = bounded_feedback(record_text_float(text));
}

void set_on(t_module* record, const t_message*, float v, int)
{
    self_of(record)->on = v != 0.0f ? 1 : 0;
}

double shown_on(const t_module* record)
{
    return view_of(record)->on != 0 ? 1.0 : 0.0;
}

void set_sync_on(t_module* record, const t_message*, float, int k)
{
    set_sync(self_of(record), k >= 1);
    // The delay's position is worked out differently in the two modes, so it is reported again
    // along with the ratio, even if the switch was refused.
    record_report(record, delay_time);
    record_report(record, delay_sync_value);
}

void load_sync_on(t_module* record, const std::string& text)
{
    t_feedback_delay* self = self_of(record);
    // Without an available source a saved "on" is loaded as off.
    self->synced = source_available(self) && record_text_int(text) > 0;
    self->tempo_dirty = self->synced;
}

// The ratio is answered as its nearest step but never set by a message of its own.
void set_nothing(t_module*, const t_message*, float, int) {}

double sync_value_index(const t_module* record)
{
    return nearest_sync_ratio_index(view_of(record)->ratio);
}

// Any positive ratio is kept; one that gives no length keeps the beat.
void load_sync_value(t_module* record, const std::string& text)
{
    t_feedback_delay* self = self_of(record);
    const float ratio = record_text_float(text);
    self->ratio = ratio > 0.0f ? ratio : 1.0f;
    self->tempo_dirty = true;
}

// Each row binds a field to its message id and its text name. Setters take control positions and
// loaders take the saved text in the field's own unit, which is why most rows name both.
constexpr t_parameter_row feedback_delay_rows[] = {
    float_row<&t_feedback_delay::time>(delay_time, "delay")
        .setting_with(set_delay)
        .answering_with(delay_position)
        .loading_with(load_delay),
    float_row<&t_feedback_delay::feedback>(delay_feedback, "feedback")
        .converted(feedback_from_position, position_from_feedback)
        .loading_with(load_feedback),
    int_row<&t_feedback_delay::on>(delay_on, "on").setting_with(set_on).answering_with(shown_on),
    flag_row<&t_feedback_delay::synced>(delay_sync_on, "sync_on_off")
        .setting_with(set_sync_on)
        .loading_with(load_sync_on),
    float_row<&t_feedback_delay::ratio>(delay_sync_value, "sync_value")
        .setting_with(set_nothing)
        .answering_with(sync_value_index)
        .loading_with(load_sync_value),
};

constexpr t_parameter_table feedback_delay_table =
    parameter_table(feedback_delay_rows)
        .reading_messages(reading_finite_positions)
        .answering(rounding_position, refusal_zero_value, false)
        .key_field(13);

void feedback_delay_set_sampling_rate(t_module* record, int rate)
{
    t_feedback_delay* self = self_of(record);
    if (rate <= 0)
        return;
    self->sample_rate = static_cast<float>(rate);
    self->tempo_dirty = true;
    // The ring keeps its size, so a higher rate shortens the longest time: from about 2.73 s at
    // 48000 to 1.37 s at 96000. The new rate must be stored before this line, as the bound depends
    // on it.
    self->time = bounded_time(self, self->time);
    set_read_from_time(self);
}

} // namespace

t_module* create_feedback_delay(const char* line)
{
    CreationLine reader(line);
    // Rate, time and feedback are taken in separate statements because each call reads the next
    // value of the line, so their order is part of the format.
    const float rate = reader.rate();
    const float seconds = reader.number();
    const float feedback = reader.number();
    t_feedback_delay* self = module_new_record_with_block<t_feedback_delay, &t_feedback_delay::ring>(
        reader, 1, 1, "delay", ring_size);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = record_block_tick<t_feedback_delay, tick_block, block_in<delay_in_signal>,
                                     block_out<delay_out_signal>>;
    record->process = record_block_process<t_feedback_delay, process_block, block_in<delay_in_signal>,
                                           block_out<delay_out_signal>>;
    parameter_table_install<feedback_delay_table>(record);
    record->set_sampling_rate = feedback_delay_set_sampling_rate;
    record->get_capability = record_answer_capability<host_sync>;
    record->set_capability = record_keep_capability_pointer<&t_feedback_delay::sync_source, host_sync>;
    self->sample_rate = rate;
    self->time = bounded_time(self, seconds);
    self->feedback = bounded_feedback(feedback);
    self->read = 0;
    // The same distance as in `set_read_from_time`, with the read position at zero: 0.25 s at
    // 48000 puts the write position at 12001.
    self->write = static_cast<int>(rate * self->time + 1.0f) & ring_mask;
    // A new delay is off and passes its input through until it is switched on.
    self->on = 0;
    self->sync_source = nullptr;
    self->synced = false;
    self->ratio = 1.0f;
    self->tempo_dirty = true;
    self->last_tempo = 120.0f;
    return record;
}

#include "modules/delays/feedback_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/tempo_sync.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modular/sync_input_port.h"
#include "modules/delays/delay_records.h"

namespace
{
constexpr int ring_size = 131072;
constexpr int ring_mask = ring_size - 1;

enum : int
{
    id_delay = 1,
    id_feedback = 2,
    id_on = 3,
    id_sync_on = 4,
    id_sync_value = 5,
};

struct t_feedback_delay
{
    t_module header;
    float sample_rate;
    float time;
    float feedback;
    float* ring;
    int read;
    int write;
    int on;
    CSyncInputPort* sync_source;
    bool synced;
    float ratio;
    bool tempo_dirty;
    float last_tempo;
};

t_feedback_delay* self_of(t_module* record)
{
    return reinterpret_cast<t_feedback_delay*>(record);
}

// The longest time whose read position still lies inside the ring; longer times would read the ring's
// newest samples as if they were old.
float longest_time(float rate)
{
    return static_cast<float>(ring_size - 2) / rate;
}

float bounded_time(const t_feedback_delay* self, float seconds)
{
    return std::min(std::max(delay_finite(seconds), 0.0f), longest_time(self->sample_rate));
}

// A loop gain above one grows without end; at one it rings for ever, which is still bounded.
float bounded_feedback(float value)
{
    return std::min(std::max(delay_finite(value), -1.0f), 1.0f);
}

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
    if (!(tempo > 0.0f) || !std::isfinite(tempo))
        return;
    const double samples_per_beat = static_cast<double>(self->sample_rate) / tempo * 60.0;
    double length = samples_per_beat * self->ratio;
    bool halved = false;
    while (length > ring_mask)
    {
        self->ratio *= 0.5f;
        length = samples_per_beat * self->ratio;
        halved = true;
    }
    if (halved)
        record_report(&self->header, id_sync_value);
    const int whole = std::max(static_cast<int>(length), 1);
    self->read = (self->write + ring_size - whole) & ring_mask;
    self->tempo_dirty = false;
    self->last_tempo = tempo;
}

inline float run_frame(t_feedback_delay* self, float in)
{
    self->read = (self->read + 1) & ring_mask;
    self->write = (self->write + 1) & ring_mask;
    if (self->on == 0)
    {
        self->ring[self->write] = 0.0f;
        return in;
    }
    const float y = in + self->ring[self->read];
    self->ring[self->write] = self->feedback * y + dsp::anti_denormal;
    return y;
}

void feedback_delay_tick(t_module* record)
{
    t_feedback_delay* self = self_of(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || out == nullptr)
        return;
    out[0] = run_frame(self, in[0]);
}

void feedback_delay_process(t_module* record, int frames)
{
    t_feedback_delay* self = self_of(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || out == nullptr)
        return;
    if (self->synced)
        update_tempo(self);
    for (int i = 0; i < frames; ++i)
        out[i] = run_frame(self, in[i]);
}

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
        record_report(&self->header, id_sync_on);
    }
}

int feedback_delay_set_parameter(t_module* record, t_message* message)
{
    t_feedback_delay* self = self_of(record);
    float v = 0.0f;
    if (!record_message_value(message, v, true))
        return 0;
    switch (message->parameter_id)
    {
    case id_delay:
        if (self->synced)
        {
            self->ratio = sync_ratio_table()[sync_ratio_index_from_midi(v)];
            record_report(record, id_sync_value);
            self->tempo_dirty = true;
        }
        else
        {
            self->time = bounded_time(self, (v / 128.0f) * (v / 128.0f));
            set_read_from_time(self);
        }
        break;
    case id_feedback:
        self->feedback = bounded_feedback(v / 128.0f);
        break;
    case id_on:
        self->on = v != 0.0f ? 1 : 0;
        break;
    case id_sync_on:
        set_sync(self, record_saturated_int(v) >= 1);
        record_report(record, id_delay);
        record_report(record, id_sync_value);
        break;
    default:
        break;
    }
    return 0;
}

int feedback_delay_get_parameter(t_module* record, int id, t_message* answer)
{
    t_feedback_delay* self = self_of(record);
    int value = 0;
    switch (id)
    {
    case id_delay:
        value = self->synced
                    ? record_saturated_int(midi_from_sync_ratio_index(nearest_sync_ratio_index(self->ratio)))
                    : record_saturated_int(std::sqrt(self->time) * 128.0f + 0.5f);
        break;
    case id_feedback:
        value = record_saturated_int(self->feedback * 128.0f + 0.4f);
        break;
    case id_on:
        value = self->on != 0 ? 1 : 0;
        break;
    case id_sync_on:
        value = self->synced ? 1 : 0;
        break;
    case id_sync_value:
        value = nearest_sync_ratio_index(self->ratio);
        break;
    default:
        if (answer != nullptr)
            answer->value.integer = 0;
        return 1;
    }
    return record_answer(record, id, std::min(std::max(value, 0), 127), answer);
}

int feedback_delay_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_feedback_delay* self = self_of(record);
    record_write_float(out, indent, "delay        ", 0, self->time);
    record_write_float(out, indent, "feedback     ", 0, self->feedback);
    record_write_int(out, indent, "on           ", 0, self->on);
    record_write_int(out, indent, "sync_on_off  ", 0, self->synced ? 1 : 0);
    record_write_float(out, indent, "sync_value   ", 0, self->ratio);
    return 0;
}

int feedback_delay_load(t_module* record, std::istream& in)
{
    t_feedback_delay* self = self_of(record);
    std::string name;
    std::string value;
    while (record_read_word(in, name) && record_read_word(in, value))
    {
        if (name == "delay")
        {
            self->time = bounded_time(self, record_text_float(value));
            set_read_from_time(self);
        }
        else if (name == "feedback")
            self->feedback = bounded_feedback(record_text_float(value));
        else if (name == "on")
            self->on = record_text_int(value);
        else if (name == "sync_on_off")
        {
            self->synced = source_available(self) && record_text_int(value) > 0;
            self->tempo_dirty = self->synced;
        }
        else if (name == "sync_value")
        {
            // Any positive ratio is kept; one that gives no length keeps the beat.
            const float ratio = record_text_float(value);
            self->ratio = ratio > 0.0f ? ratio : 1.0f;
            self->tempo_dirty = true;
        }
    }
    for (int id = id_delay; id <= id_sync_value; ++id)
        record_report(record, id);
    return 0;
}

void feedback_delay_set_sampling_rate(t_module* record, int rate)
{
    t_feedback_delay* self = self_of(record);
    if (rate <= 0)
        return;
    self->sample_rate = static_cast<float>(rate);
    self->tempo_dirty = true;
    self->time = bounded_time(self, self->time);
    set_read_from_time(self);
}

int feedback_delay_get_capability(t_module*, int code, ...)
{
    return code == host_sync ? 1 : 0;
}

int feedback_delay_set_capability(t_module* record, int code, ...)
{
    if (code != host_sync)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    self_of(record)->sync_source = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    return 1;
}

void feedback_delay_destroy(t_module* record)
{
    std::free(self_of(record)->ring);
    self_of(record)->ring = nullptr;
}
} // namespace

t_module* create_feedback_delay(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float seconds = reader.number();
    const float feedback = reader.number();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    float* ring = static_cast<float*>(std::calloc(ring_size, sizeof(float)));
    if (ring == nullptr)
        return nullptr;
    t_feedback_delay* self = module_new_record<t_feedback_delay>(1, 1, "delay", name);
    if (self == nullptr)
    {
        std::free(ring);
        return nullptr;
    }
    t_module* record = &self->header;
    record->tick = feedback_delay_tick;
    record->process = feedback_delay_process;
    record->set_parameter = feedback_delay_set_parameter;
    record->get_parameter = feedback_delay_get_parameter;
    record->save = feedback_delay_save;
    record->load = feedback_delay_load;
    record->destroy = feedback_delay_destroy;
    record->set_sampling_rate = feedback_delay_set_sampling_rate;
    record->get_capability = feedback_delay_get_capability;
    record->set_capability = feedback_delay_set_capability;
    self->sample_rate = rate;
    self->ring = ring;
    self->time = bounded_time(self, seconds);
    self->feedback = bounded_feedback(feedback);
    self->read = 0;
    self->write = static_cast<int>(rate * self->time + 1.0f) & ring_mask;
    self->on = 0;
    self->sync_source = nullptr;
    self->synced = false;
    self->ratio = 1.0f;
    self->tempo_dirty = true;
    self->last_tempo = 120.0f;
    return record;
}

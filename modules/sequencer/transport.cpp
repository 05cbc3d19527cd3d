#include "modules/sequencer/transport.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/patch_tokens.h"
#include "modular/ports.h"
#include "modular/sync_input_port.h"
#include "modules/sequencer/sequencer_reports.h"
#include "params/number_text.h"
#include "platform/clocks.h"

static t_tap_clock_start tap_clock_start = timer_start;
static t_tap_clock_elapsed tap_clock_elapsed = timer_elapsed;

void transport_set_tap_clock(t_tap_clock_start start, t_tap_clock_elapsed elapsed)
{
    tap_clock_start = start != nullptr ? start : timer_start;
    tap_clock_elapsed = elapsed != nullptr ? elapsed : timer_elapsed;
}

float clock_half_period(float sampling_rate, float tempo)
{
    if (!(tempo >= slowest_clock_tempo))
        tempo = slowest_clock_tempo;
    return 30.0f * sampling_rate / (240.0f * tempo);
}

static t_transport* transport_of(t_module* record)
{
    return reinterpret_cast<t_transport*>(record);
}

// The whole beats of a tempo, rounding up the last twentieth.
static int tempo_whole(float tempo)
{
    const float whole = std::trunc(tempo);
    return static_cast<int>(whole) + (tempo - whole > 0.9499f ? 1 : 0);
}

static int tempo_tenths(float tempo)
{
    const float tenths = 10.0f * (tempo - std::trunc(tempo));
    const int k = static_cast<int>(tenths);
    return (k + (tenths - static_cast<float>(k) > 0.499f ? 1 : 0)) % 10;
}

static void set_transport_tempo(t_transport* self, float tempo)
{
    self->tempo = tempo;
    self->half_period = clock_half_period(self->sampling_rate, tempo);
}

static bool port_is_usable(const CSyncInputPort* port)
{
    return port != nullptr && port->isAvailable();
}

static void switch_sync_on(t_transport* self)
{
    if (port_is_usable(self->sync_port))
    {
        self->sync_active = 1;
    }
    else
    {
        self->sync_requested = 1;
        self->sync_active = 0;
    }
}

static void switch_sync(t_transport* self, int id, float value)
{
    if (truncated(value) > 0)
    {
        switch_sync_on(self);
    }
    else
    {
        if (id == transport_sync_restoring)
            set_transport_tempo(self, self->user_tempo);
        self->sync_requested = 0;
        self->sync_active = 0;
    }
    self->refresh = 1;
    if (self->header.exported)
        report_ids(&self->header, {transport_tempo_coarse, transport_tempo_fine});
}

static void tap_press(t_transport* self)
{
    if (self->tap_pressed)
        return;
    self->tap_pressed = 1;
    const double interval = tap_clock_elapsed(&self->tap_stopwatch);
    tap_clock_start(&self->tap_stopwatch);
    if (interval > 2.0 || self->tap_restart)
    {
        self->tap_bpm[0] = self->tap_bpm[1] = self->tap_bpm[2] = 0.0f;
        self->tap_restart = 0;
        self->tap_count = 1;
        return;
    }
    self->tap_count += 1;
    if (self->tap_count == 5)
    {
        self->tap_count = 4;
        self->tap_bpm[0] = self->tap_bpm[1];
        self->tap_bpm[1] = self->tap_bpm[2];
    }
    const int place = self->tap_count < 2 ? 0 : self->tap_count - 2;
    self->tap_bpm[place] = interval > 0.0 ? static_cast<float>(60.0 / interval) : 0.0f;
    self->tap_restart = 0;
    self->tap_report_pending = 1;
}

static void tap(t_transport* self, float value)
{
    if (self->sync_active)
        return;
    const int pressed = truncated(value);
    if (pressed >= 1)
    {
        tap_press(self);
    }
    else if (pressed == 0)
    {
        self->tap_pressed = 0;
        if (tap_clock_elapsed(&self->tap_stopwatch) > 1.0)
            self->tap_restart = 1;
    }
}

static float tapped_tempo(const t_transport* self)
{
    if (self->tap_count < 2)
        return self->tempo;
    const int intervals = self->tap_count - 1;
    float sum = 0.0f;
    for (int k = 0; k < intervals; ++k)
        sum += self->tap_bpm[k];
    if (sum > 0.0f)
        sum /= static_cast<float>(intervals);
    return sum > 999.9f ? 999.9f : (sum < 0.0f ? 0.0f : sum);
}

static int transport_set_parameter(t_module* record, t_message* message)
{
    t_transport* self = transport_of(record);
    float value = 0.0f;
    if (!message_number(message, true, value))
        return 0;
    switch (message->parameter_id)
    {
    case transport_tempo_coarse:
        self->user_tempo = value + 1.0f + 0.1f * static_cast<float>(tempo_tenths(self->tempo));
        set_transport_tempo(self, self->user_tempo);
        self->refresh = 1;
        break;
    case transport_tempo_fine:
        self->user_tempo = static_cast<float>(tempo_whole(self->tempo)) + 0.1f * value;
        set_transport_tempo(self, self->user_tempo);
        self->refresh = 1;
        break;
    case transport_sync:
    case transport_sync_restoring:
        switch_sync(self, message->parameter_id, value);
        break;
    case transport_run:
        self->running = truncated(value) > 0 ? 1 : 0;
        report_id(record, transport_run);
        break;
    case transport_stop_and_reset:
        self->running = 0;
        self->reset_pending = 1;
        report_ids(record, {transport_run, transport_stop_and_reset});
        break;
    case transport_direct_tempo:
        if (message->kind == message_direct_value)
        {
            self->user_tempo = value;
            set_transport_tempo(self, value);
            self->refresh = 1;
        }
        break;
    case transport_tap:
        tap(self, value);
        break;
    default:
        break;
    }
    return 0;
}

static int transport_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_transport* self = transport_of(record);
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->kind = message_int;
    switch (id)
    {
    case transport_tempo_coarse:
        // The stored tempo may be the lowest int a message can carry: the answer stops there.
        answer->value.integer = tempo_whole(self->tempo);
        answer->value.integer -= answer->value.integer > INT_MIN ? 1 : 0;
        return 0;
    case transport_tempo_fine:
        answer->value.integer = tempo_tenths(self->tempo);
        return 0;
    case transport_sync:
    case transport_sync_restoring:
        answer->value.integer = self->sync_active ? 1 : self->sync_requested;
        return 0;
    case transport_run:
        answer->value.integer = self->running;
        return 0;
    case transport_direct_tempo:
        answer->kind = message_direct_value;
        answer->value.real = self->tempo;
        return 0;
    case transport_tapped_tempo:
        answer->kind = message_float;
        answer->value.real = tapped_tempo(self);
        return 0;
    default:
        answer->value.integer = 0;
        return 1;
    }
}

static void follow_sync_port(t_transport* self)
{
    const CSyncInputPort* port = self->sync_port;
    if (!self->sync_active || port == nullptr)
        return;
    const uint8_t playing = port->current.playing ? 1 : 0;
    const float tempo = port->current.tempo;
    if (!self->refresh && playing == self->host_playing_seen && tempo == self->host_tempo_seen)
        return;
    if (self->host_playing_seen == 0 && playing)
        self->reset_pending = 1;
    set_transport_tempo(self, tempo);
    self->refresh = 0;
    self->running = playing;
    if (self->header.exported)
        report_ids(&self->header, {transport_sync, transport_sync_restoring, transport_tempo_coarse,
                                   transport_tempo_fine, transport_run});
    self->host_playing_seen = playing;
    self->host_tempo_seen = tempo;
}

static void transport_process(t_module* record, int frames)
{
    t_transport* self = transport_of(record);
    follow_sync_port(self);
    if (self->tap_report_pending)
    {
        self->tap_report_pending = 0;
        report_id(record, transport_tapped_tempo);
    }
    float* clock = module_get_output_buffer(record, 1);
    float* run = module_get_output_buffer(record, 2);
    float* reset = module_get_output_buffer(record, 3);
    if (reset != nullptr)
    {
        for (int frame = 0; frame < frames; ++frame)
            reset[frame] = 0.0f;
        if (self->reset_pending && frames > 0)
            reset[0] = 1.0f;
    }
    self->reset_pending = 0;
    if (run != nullptr)
        for (int frame = 0; frame < frames; ++frame)
            run[frame] = self->running ? 1.0f : 0.0f;
    for (int frame = 0; frame < frames; ++frame)
    {
        self->phase += 1.0f;
        if (self->phase > self->half_period)
        {
            self->phase -= self->half_period;
            self->clock_level = self->clock_level == 1.0f ? 0.0f : 1.0f;
        }
        if (clock != nullptr)
            clock[frame] = self->clock_level;
    }
}

static void write_transport_line(std::ostream& out, const char* indent, const char* name,
                                 const std::string& value)
{
    std::string field = std::string(" ") + name;
    field.resize(13, ' ');
    out << (indent != nullptr ? indent : "") << field << value << '\n';
}

static int transport_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_transport* self = transport_of(record);
    write_transport_line(out, indent, "tempo", NumberText::format(self->tempo));
    write_transport_line(out, indent, "sync_on_off",
                         std::to_string(self->sync_active ? 1 : self->sync_requested));
    return 0;
}

static void load_sync_switch(t_transport* self, int value)
{
    if (port_is_usable(self->sync_port))
    {
        self->sync_active = value > 0 ? 1 : 0;
        self->sync_requested = 0;
        if (value > 0)
            self->refresh = 1;
    }
    else
    {
        self->sync_active = 0;
        self->sync_requested = value > 0 ? 1 : 0;
    }
}

static int transport_load(t_module* record, std::istream& in)
{
    t_transport* self = transport_of(record);
    std::string name;
    std::string value;
    while (!is_end_of_block(in) && patch_read_token(in, name))
    {
        if (is_end_of_block(in) || !patch_read_token(in, value))
            break;
        if (name == "tempo")
        {
            self->user_tempo = NumberText::readFloat(value);
            set_transport_tempo(self, self->user_tempo);
        }
        else if (name == "sync_on_off")
        {
            load_sync_switch(self, truncated(NumberText::readFloat(value)));
        }
    }
    if (record->exported)
        report_ids(record, {transport_sync, transport_sync_restoring, transport_tempo_coarse,
                            transport_tempo_fine, transport_run});
    return 0;
}

static void transport_set_sampling_rate(t_module* record, int rate)
{
    t_transport* self = transport_of(record);
    if (rate <= 0 || static_cast<float>(rate) > CreationLine::max_rate)
        return;
    self->sampling_rate = static_cast<float>(rate);
    self->half_period = clock_half_period(self->sampling_rate, self->tempo);
}

static int transport_get_capability(t_module*, int code, ...)
{
    return code == host_sync ? 1 : 0;
}

static int transport_set_capability(t_module* record, int code, ...)
{
    if (code != host_sync)
        return 0;
    t_transport* self = transport_of(record);
    va_list arguments;
    va_start(arguments, code);
    CSyncInputPort* port = va_arg(arguments, CSyncInputPort*);
    va_end(arguments);
    self->sync_port = port;
    if (self->sync_requested && port_is_usable(port))
    {
        self->sync_active = 1;
        self->refresh = 1;
        self->sync_requested = 0;
    }
    return 1;
}

t_module* create_transport(const char* line)
{
    CreationLine creation(line);
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_transport* self = module_new_record<t_transport>(0, 3, "transport", name);
    if (self == nullptr)
        return nullptr;
    self->sampling_rate = creation.rate();
    self->tempo = self->user_tempo = self->host_tempo_seen = 120.0f;
    self->half_period = clock_half_period(self->sampling_rate, self->tempo);
    self->refresh = 1;
    self->tap_restart = 1;
    tap_clock_start(&self->tap_stopwatch);
    t_module* record = &self->header;
    record->process = transport_process;
    record->set_parameter = transport_set_parameter;
    record->get_parameter = transport_get_parameter;
    record->save = transport_save;
    record->load = transport_load;
    record->set_sampling_rate = transport_set_sampling_rate;
    record->get_capability = transport_get_capability;
    record->set_capability = transport_set_capability;
    return record;
}

struct t_transport_slave
{
    t_module header;
    float* sources[3];
};

static void transport_slave_process(t_module* record, int frames)
{
    const t_transport_slave* self = reinterpret_cast<t_transport_slave*>(record);
    for (int k = 0; k < 3; ++k)
    {
        float* out = module_get_output_buffer(record, k + 1);
        if (out == nullptr)
            continue;
        for (int frame = 0; frame < frames; ++frame)
            out[frame] = self->sources[k] != nullptr ? self->sources[k][frame] : 0.0f;
    }
}

static int transport_slave_get_capability(t_module*, int code, ...)
{
    return code == virtual_sync_input ? 1 : 0;
}

static int transport_slave_set_capability(t_module* record, int code, ...)
{
    if (code != virtual_sync_input)
        return 0;
    t_transport_slave* self = reinterpret_cast<t_transport_slave*>(record);
    va_list arguments;
    va_start(arguments, code);
    for (float*& source : self->sources)
        source = va_arg(arguments, float*);
    va_end(arguments);
    return 1;
}

t_module* create_transport_slave(const char* line)
{
    CreationLine creation(line);
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_transport_slave* self = module_new_record<t_transport_slave>(0, 3, "transport_slave", name);
    if (self == nullptr)
        return nullptr;
    self->header.process = transport_slave_process;
    self->header.get_capability = transport_slave_get_capability;
    self->header.set_capability = transport_slave_set_capability;
    return &self->header;
}

struct t_start_stop_send
{
    t_module header;
    float sampling_rate;
    int32_t block_size;
    float* target;
};

static void start_stop_send_copy(t_module* record, int frames)
{
    const t_start_stop_send* self = reinterpret_cast<t_start_stop_send*>(record);
    const float* in = module_get_input_buffer(record, 1);
    if (self->target == nullptr || in == nullptr)
        return;
    for (int frame = 0; frame < frames; ++frame)
        self->target[frame] = in[frame];
}

static void start_stop_send_tick(t_module* record)
{
    start_stop_send_copy(record, 1);
}

static int start_stop_send_set_parameter(t_module*, t_message*)
{
    return 0;
}

static int start_stop_send_get_parameter(t_module* record, int id, t_message* answer)
{
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->kind = message_int;
    answer->value.integer = 0;
    return 1;
}

static int start_stop_send_save(t_module*, std::ostream&, const char*)
{
    return 0;
}

static void start_stop_send_set_sampling_rate(t_module* record, int rate)
{
    reinterpret_cast<t_start_stop_send*>(record)->sampling_rate = static_cast<float>(rate);
}

static int start_stop_send_get_capability(t_module*, int code, ...)
{
    return code == start_stop_send ? 1 : 0;
}

static int start_stop_send_set_capability(t_module* record, int code, ...)
{
    if (code != start_stop_send)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    reinterpret_cast<t_start_stop_send*>(record)->target = va_arg(arguments, float*);
    va_end(arguments);
    return 1;
}

t_module* create_start_stop_send(const char* line)
{
    CreationLine creation(line);
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_start_stop_send* self = module_new_record<t_start_stop_send>(3, 0, "start_stop_send", name);
    if (self == nullptr)
        return nullptr;
    self->sampling_rate = creation.rate();
    self->block_size = creation.blockSize();
    t_module* record = &self->header;
    record->tick = start_stop_send_tick;
    record->process = start_stop_send_copy;
    record->set_parameter = start_stop_send_set_parameter;
    record->get_parameter = start_stop_send_get_parameter;
    record->save = start_stop_send_save;
    record->load = skip_parameter_block;
    record->set_sampling_rate = start_stop_send_set_sampling_rate;
    record->get_capability = start_stop_send_get_capability;
    record->set_capability = start_stop_send_set_capability;
    return record;
}

void RepeatingGateSignal::init(std::istream&)
{
    framesWritten = 0;
    setIdleProcessing(true);
}

void RepeatingGateSignal::process(int frames)
{
    float* out = getOutputBuffer(1);
    if (out == nullptr)
        return;
    if (out[0] != 1.0f)
        framesWritten = 0;
    if (framesWritten >= frames)
        return;
    if (framesWritten == 0)
    {
        out[0] = 1.0f;
        framesWritten = 1;
    }
    for (int frame = framesWritten; frame < frames; ++frame)
        out[frame] = 0.0f;
    framesWritten = frames;
}

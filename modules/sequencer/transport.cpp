/*
 * Produces the clock, run gate and reset pulse of a patch block by block, and holds three smaller
 * modules that pass on or generate timing signals. Messages and loaded text change fields of the
 * t_transport record; transport_process first takes changes from the host through the sync port,
 * then writes its outputs from those fields. After creation a new tempo goes through
 * set_transport_tempo, which keeps half_period in step with it, while user_tempo keeps the tempo
 * set by message or text for the return from synchronisation. The sync port and the signal buffers
 * arrive through the capability slots, and the processing code tests them for null.
 */
#include "modules/sequencer/transport.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <istream>
#include <ostream>
#include <string>

#include "modular/graph/sync_input_port.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/text/creation_line.h"
#include "modules/sequencer/sequencer_reports.h"
#include "params/number_text.h"
#include "platform/clocks.h"

static t_tap_clock_start tap_clock_start = timer_start;
static t_tap_clock_elapsed tap_clock_elapsed = timer_elapsed;

// Null puts the default of that function back. The pair is shared by all transports, and a stamp
// must be read by the elapsed function that matches its start function, so change both together
// and before creating a transport, which takes its first stamp at once.
void transport_set_tap_clock(t_tap_clock_start start, t_tap_clock_elapsed elapsed)
{
    tap_clock_start = start != nullptr ? start : timer_start;
    tap_clock_elapsed = elapsed != nullptr ? elapsed : timer_elapsed;
}

// At 48000 Hz and 120 beats per minute this gives 30 * 48000 / (240 * 120) = 50 frames, so a full
// cycle takes 100 frames and a beat of 24000 frames holds 240 cycles.
float clock_half_period(float sampling_rate, float tempo)
{
    // The negated comparison also catches a NaN tempo, for which >= is false; a plain "tempo <
    // slowest_clock_tempo" would let it through into the half period.
    if (!(tempo >= slowest_clock_tempo))
        tempo = slowest_clock_tempo;
    return 30.0f * sampling_rate / (240.0f * tempo);
}

static t_transport* transport_of(t_module* record)
{
    // The cast relies on header being the first member of t_transport, so that the address of the
    // header is the address of the whole record.
    return reinterpret_cast<t_transport*>(record);
}

// The capability slots of the types here: each answers one code, whose arguments its take function reads.
template <int Code> static int answer_capability(t_module*, int code, ...)
{
    return code == Code ? 1 : 0;
}

// Fits a take function into the variadic slot. Another code returns 0 with the arguments unread.
// For its own code the list is passed by pointer, so that the take function advances this very
// list, and the caller must pass exactly the types which that function reads.
template <int Code, void (*take)(t_module* record, va_list* arguments)>
static int take_capability(t_module* record, int code, ...)
{
    if (code != Code)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    take(record, &arguments);
    va_end(arguments);
    return 1;
}

// The whole beats of a tempo, rounding up the last twentieth.
static int tempo_whole(float tempo)
{
    // The limit matches the one in tempo_tenths, so both carry at the same point: 119.96 gives 120
    // here and 0 there, while 119.94 gives 119 and 9. Change one limit only together with the
    // other.
    const float whole = std::trunc(tempo);
    return static_cast<int>(whole) + (tempo - whole > 0.9499f ? 1 : 0);
}

static int tempo_tenths(float tempo)
{
    const float tenths = 10.0f * (tempo - std::trunc(tempo));
    const int k = static_cast<int>(tenths);
    // Ten tenths wrap to 0 because tempo_whole has already counted them as a beat: for 119.96, 9.6
    // rounds to 10 and becomes 0.
    return (k + (tenths - static_cast<float>(k) > 0.499f ? 1 : 0)) % 10;
}

// The clock runs on half_period alone, so a tempo stored without this step would be answered but
// not heard. The lower limit applies to the half period only; the stored tempo keeps the value
// given.
static void set_transport_tempo(t_transport* self, float tempo)
{
    self->tempo = tempo;
    self->half_period = clock_half_period(self->sampling_rate, tempo);
}

static bool port_is_usable(const CSyncInputPort* port)
{
    return port != nullptr && port->isAvailable();
}

// Without a usable port the wish is only remembered in sync_requested, and
// transport_take_sync_port makes it active once a usable port arrives.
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

// The two sync ids differ only when switching off. With a user tempo of 98 and a host at 140,
// transport_sync leaves the clock at 140, while transport_sync_restoring returns it to 98.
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
    // Makes follow_sync_port take over the host's state in the next block even if it equals the
    // state last seen.
    self->refresh = 1;
    if (self->header.exported)
        report_ids(&self->header, {transport_tempo_coarse, transport_tempo_fine});
}

static void tap_press(t_transport* self)
{
    // Repeated pressed values count as one tap until a zero value releases the button.
    if (self->tap_pressed)
        return;
    self->tap_pressed = 1;
    const double interval = tap_clock_elapsed(&self->tap_stopwatch);
    tap_clock_start(&self->tap_stopwatch);
    // A gap of more than two seconds, slower than 30 beats per minute, begins a new series, as
    // does a pending tap_restart. The first tap of a series has no interval yet, so it stores and
    // reports nothing.
    if (interval > 2.0 || self->tap_restart)
    {
        self->tap_bpm[0] = self->tap_bpm[1] = self->tap_bpm[2] = 0.0f;
        self->tap_restart = 0;
        self->tap_count = 1;
        return;
    }
    self->tap_count += 1;
    // Four taps fill the three places. A fifth drops the oldest value: 100, 110, 120 becomes 110,
    // 120 and the new tempo, and the count stays at 4.
    if (self->tap_count == 5)
    {
        self->tap_count = 4;
        self->tap_bpm[0] = self->tap_bpm[1];
        self->tap_bpm[1] = self->tap_bpm[2];
    }
    const int place = self->tap_count < 2 ? 0 : self->tap_count - 2;
    // Two presses within one reading of the clock give an interval of zero, which is stored as 0
    // instead of being divided by.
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
        // The stopwatch was started by the last press, so a button held for more than a second
        // makes the next press begin a new series, whatever gap it follows.
        if (tap_clock_elapsed(&self->tap_stopwatch) > 1.0)
            self->tap_restart = 1;
    }
}

// Averages the tempos rather than the intervals: gaps of 0.5, 0.5 and 0.6 seconds are stored as
// 120, 120 and 100 and answer about 113.3. Before the second tap the current tempo is the answer.
// The clock itself keeps its tempo.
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

static const t_transport* transport_of(const t_module* record)
{
    return reinterpret_cast<const t_transport*>(record);
}

// Position 0 stands for one beat per minute, and the tenths of the current tempo are kept:
// position 119 at a tempo of 98.5 gives 120.5. During synchronisation refresh brings the host's
// tempo back in the next block, and the new value remains in user_tempo.
static void set_tempo_coarse(t_module* record, const t_message*, float value, int)
{
    t_transport* self = transport_of(record);
    self->user_tempo = value + 1.0f + 0.1f * static_cast<float>(tempo_tenths(self->tempo));
    set_transport_tempo(self, self->user_tempo);
    self->refresh = 1;
}

// The stored tempo may be the lowest int a message can carry: the answer stops there.
static double tempo_coarse_position(const t_module* record)
{
    const int whole = tempo_whole(transport_of(record)->tempo);
    return whole > INT_MIN ? whole - 1 : whole;
}

static void set_tempo_fine(t_module* record, const t_message*, float value, int)
{
    t_transport* self = transport_of(record);
    self->user_tempo = static_cast<float>(tempo_whole(self->tempo)) + 0.1f * value;
    set_transport_tempo(self, self->user_tempo);
    self->refresh = 1;
}

static double tempo_fine_position(const t_module* record)
{
    return tempo_tenths(transport_of(record)->tempo);
}

template <int Id> static void set_sync(t_module* record, const t_message*, float value, int)
{
    switch_sync(transport_of(record), Id, value);
}

// A request still waiting for a port reads as on, so neither an answer nor a saved patch loses it.
static int sync_switch(const t_module* record)
{
    const t_transport* self = transport_of(record);
    return self->sync_active ? 1 : self->sync_requested;
}

static double sync_position(const t_module* record)
{
    return sync_switch(record);
}

static void save_sync(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "sync_on_off", 13, sync_switch(record), true);
}

// Unlike switch_sync this sends no reports and leaves the tempo alone when the value is off. A
// value above zero without a usable port becomes a request, as it does for a message.
static void load_sync(t_module* record, const std::string& text)
{
    t_transport* self = transport_of(record);
    const int value = truncated(NumberText::readFloat(text));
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

static void set_run(t_module* record, const t_message*, float value, int)
{
    transport_of(record)->running = truncated(value) > 0 ? 1 : 0;
    report_id(record, transport_run);
}

static double run_position(const t_module* record)
{
    return transport_of(record)->running;
}

// The run gate falls and the reset pulse rises together at the start of the next block, when
// transport_process reads both fields. The phase of the clock is not touched.
static void stop_and_reset(t_module* record, const t_message*, float, int)
{
    t_transport* self = transport_of(record);
    self->running = 0;
    self->reset_pending = 1;
    report_ids(record, {transport_run, transport_stop_and_reset});
}

// The tempo in beats per minute, set and answered only as a value.
static void set_direct_tempo(t_module* record, const t_message* message, float value, int)
{
    if (message->kind != message_direct_value)
        return;
    t_transport* self = transport_of(record);
    self->user_tempo = value;
    set_transport_tempo(self, value);
    self->refresh = 1;
}

static void load_tempo(t_module* record, const std::string& text)
{
    t_transport* self = transport_of(record);
    self->user_tempo = NumberText::readFloat(text);
    set_transport_tempo(self, self->user_tempo);
}

static void set_tap(t_module* record, const t_message*, float value, int)
{
    tap(transport_of(record), value);
}

static constexpr t_parameter_row transport_rows[] = {
    float_row<&t_transport::tempo>(transport_direct_tempo, "tempo")
        .setting_with(set_direct_tempo)
        .answering_value()
        .loading_with(load_tempo),
    hook_row(transport_sync, "sync_on_off")
        .setting_with(set_sync<transport_sync>)
        .answering_with(sync_position)
        .saving_with(save_sync)
        .loading_with(load_sync),
    hook_row(transport_sync_restoring)
        .setting_with(set_sync<transport_sync_restoring>)
        .answering_with(sync_position),
    hook_row(transport_tempo_coarse).setting_with(set_tempo_coarse).answering_with(tempo_coarse_position),
    hook_row(transport_tempo_fine).setting_with(set_tempo_fine).answering_with(tempo_fine_position),
    hook_row(transport_run).setting_with(set_run).answering_with(run_position),
    hook_row(transport_stop_and_reset).setting_with(stop_and_reset),
    hook_row(transport_tap).setting_with(set_tap),
};

static const int transport_reported[] = {transport_sync, transport_sync_restoring, transport_tempo_coarse,
                                         transport_tempo_fine, transport_run};

// Words are patch tokens of any length.
static constexpr t_parameter_table transport_table =
    parameter_table(transport_rows)
        .reading_messages(reading_positions_and_values)
        .answering(rounding_whole, refusal_answer_head, false)
        .key_field(13, true)
        .reading_words(t_word_reading{true, std::string::npos, false})
        .reporting(transport_reported);

// The tapped tempo answers as a float.
static int transport_get_parameter(t_module* record, int id, t_message* answer)
{
    if (id != transport_tapped_tempo)
        return parameter_table_get(transport_table, record, id, answer);
    record_answer(record, id, 0, answer);
    answer->kind = message_float;
    answer->value.real = tapped_tempo(transport_of(record));
    return 0;
}

// Copies the host's tempo and play state only when one has changed or refresh is set, so the
// reports do not go out in every block. user_tempo is left alone, which is what lets
// transport_sync_restoring go back to it.
static void follow_sync_port(t_transport* self)
{
    const CSyncInputPort* port = self->sync_port;
    if (!self->sync_active || port == nullptr)
        return;
    const uint8_t playing = port->current.playing ? 1 : 0;
    const float tempo = port->current.tempo;
    if (!self->refresh && playing == self->host_playing_seen && tempo == self->host_tempo_seen)
        return;
    // Only the step from stopped to playing asks for a reset pulse. The test must come before
    // host_playing_seen is updated below, or the step could not be seen.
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
    // Runs before the outputs are written, so that a host start shows its reset pulse, run gate
    // and new tempo in this same block.
    follow_sync_port(self);
    if (self->tap_report_pending)
    {
        self->tap_report_pending = 0;
        report_id(record, transport_tapped_tempo);
    }
    float* clock = module_get_output_buffer(record, transport_out_clock);
    float* run = module_get_output_buffer(record, transport_out_running);
    float* reset = module_get_output_buffer(record, transport_out_reset);
    if (reset != nullptr)
    {
        for (int frame = 0; frame < frames; ++frame)
            reset[frame] = 0.0f;
        if (self->reset_pending && frames > 0)
            reset[0] = 1.0f;
    }
    // Cleared even when the reset output has no buffer, so that an old reset does not fire once a
    // buffer appears.
    self->reset_pending = 0;
    if (run != nullptr)
        for (int frame = 0; frame < frames; ++frame)
            run[frame] = self->running ? 1.0f : 0.0f;
    // The clock advances whether or not the transport is running and even without a clock buffer,
    // so its phase does not depend on either.
    for (int frame = 0; frame < frames; ++frame)
    {
        self->phase += 1.0f;
        if (self->phase > self->half_period)
        {
            // Subtracting instead of zeroing keeps the fraction: with a half period of 45.9375
            // frames (44100 Hz at 120) the edges fall 45 or 46 frames apart and do not drift.
            self->phase -= self->half_period;
            self->clock_level = self->clock_level == 1.0f ? 0.0f : 1.0f;
        }
        if (clock != nullptr)
            clock[frame] = self->clock_level;
    }
}

// A rate outside the accepted range is ignored and the old one stays. The phase is kept, so the
// clock goes on from where it was.
static void transport_set_sampling_rate(t_module* record, int rate)
{
    t_transport* self = transport_of(record);
    if (rate <= 0 || static_cast<float>(rate) > CreationLine::max_rate)
        return;
    self->sampling_rate = static_cast<float>(rate);
    self->half_period = clock_half_period(self->sampling_rate, self->tempo);
}

// The port is borrowed and may be null. A waiting request is fulfilled here, with refresh set so
// that the next block takes the host's state at once.
static void transport_take_sync_port(t_module* record, va_list* arguments)
{
    t_transport* self = transport_of(record);
    CSyncInputPort* port = va_arg(*arguments, CSyncInputPort*);
    self->sync_port = port;
    if (self->sync_requested && port_is_usable(port))
    {
        self->sync_active = 1;
        self->refresh = 1;
        self->sync_requested = 0;
    }
}

t_module* create_transport(const char* line)
{
    CreationLine creation(line);
    t_transport* self = module_new_record<t_transport>(creation, 0, 3, "transport");
    if (self == nullptr)
        return nullptr;
    self->sampling_rate = creation.rate();
    self->tempo = self->user_tempo = self->host_tempo_seen = 120.0f;
    self->half_period = clock_half_period(self->sampling_rate, self->tempo);
    self->refresh = 1;
    // The first press has no earlier tap to measure from, so it must begin a series however soon
    // after creation it comes.
    self->tap_restart = 1;
    tap_clock_start(&self->tap_stopwatch);
    t_module* record = &self->header;
    record->process = transport_process;
    parameter_table_install<transport_table>(record);
    // Assigned after the table's install so that this getter holds the slot; it passes every id
    // but the tapped tempo on to the table.
    record->get_parameter = transport_get_parameter;
    record->set_sampling_rate = transport_set_sampling_rate;
    record->get_capability = answer_capability<host_sync>;
    record->set_capability = take_capability<host_sync, transport_take_sync_port>;
    return record;
}

struct t_transport_slave
{
    t_module header;
    float* sources[3];
};

// The sources follow the order of the output ports, clock, running and reset, so source k belongs
// to port k + 1. Each must hold at least as many frames as the block; a null source gives zeros.
static void transport_slave_process(t_module* record, int frames)
{
    const t_transport_slave* self = record_state<t_transport_slave>(record);
    for (int k = 0; k < 3; ++k)
    {
        float* out = module_get_output_buffer(record, transport_out_clock + k);
        if (out == nullptr)
            continue;
        for (int frame = 0; frame < frames; ++frame)
            out[frame] = self->sources[k] != nullptr ? self->sources[k][frame] : 0.0f;
    }
}

static void transport_slave_take_sources(t_module* record, va_list* arguments)
{
    for (float*& source : record_state<t_transport_slave>(record)->sources)
        source = va_arg(*arguments, float*);
}

t_module* create_transport_slave(const char* line)
{
    CreationLine creation(line);
    t_transport_slave* self = module_new_record<t_transport_slave>(creation, 0, 3, "transport_slave");
    if (self == nullptr)
        return nullptr;
    self->header.process = transport_slave_process;
    self->header.get_capability = answer_capability<virtual_sync_input>;
    self->header.set_capability = take_capability<virtual_sync_input, transport_slave_take_sources>;
    return &self->header;
}

struct t_start_stop_send
{
    t_module header;
    float sampling_rate;
    int32_t block_size;
    float* target;
};

// Copies nothing unless both the input and the target exist, leaving the target's old contents.
// The target is borrowed and must hold the block's frames; a tick writes its first frame only.
static void start_stop_send_copy(t_module* record, int frames)
{
    const t_start_stop_send* self = record_state<t_start_stop_send>(record);
    const float* in = module_get_input_buffer(record, start_stop_send_in_signal);
    if (self->target == nullptr || in == nullptr)
        return;
    for (int frame = 0; frame < frames; ++frame)
        self->target[frame] = in[frame];
}

static void start_stop_send_tick(t_module* record)
{
    start_stop_send_copy(record, 1);
}

static int start_stop_send_get_parameter(t_module* record, int id, t_message* answer)
{
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->kind = message_int;
    answer->value.integer = 0;
    return 1;
}

static void start_stop_send_set_sampling_rate(t_module* record, int rate)
{
    record_state<t_start_stop_send>(record)->sampling_rate = static_cast<float>(rate);
}

static void start_stop_send_take_target(t_module* record, va_list* arguments)
{
    record_state<t_start_stop_send>(record)->target = va_arg(*arguments, float*);
}

t_module* create_start_stop_send(const char* line)
{
    CreationLine creation(line);
    t_start_stop_send* self = module_new_record<t_start_stop_send>(creation, 3, 0, "start_stop_send");
    if (self == nullptr)
        return nullptr;
    self->sampling_rate = creation.rate();
    self->block_size = creation.blockSize();
    t_module* record = &self->header;
    record->tick = start_stop_send_tick;
    record->process = start_stop_send_copy;
    record->set_parameter = module_ignore_message;
    record->get_parameter = start_stop_send_get_parameter;
    record->save = module_save_nothing;
    record->load = skip_parameter_block;
    record->set_sampling_rate = start_stop_send_set_sampling_rate;
    record->get_capability = answer_capability<start_stop_send>;
    record->set_capability = take_capability<start_stop_send, start_stop_send_take_target>;
    return record;
}

void RepeatingGateSignal::init(std::istream&)
{
    framesWritten = 0;
    setIdleProcessing(true);
}

// Relies on the output buffer keeping its contents between blocks, and writes only frames not yet
// filled. With blocks of 64, 64 and 128 frames it writes 64, then none, then frames 64 to 127.
void RepeatingGateSignal::process(int frames)
{
    float* out = getOutputBuffer(GateOut);
    if (out == nullptr)
        return;
    // A first frame that is not 1 means that the buffer was replaced or overwritten, so the whole
    // pattern is written again.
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

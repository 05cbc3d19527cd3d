/*
 * Builds the module records through which samples enter and leave a synth graph, and handles each
 * of them per block or per single frame. A creator parses its line, allocates the record and fills
 * the record's function slots; the graph then works through those slots alone. The set_capability
 * handlers store a borrowed source or buffer pair, and the process and tick handlers read that
 * state on each call, so attaching comes before any sound. An input restarts at the source's
 * beginning when attached, and the stereo output moves its own write pointers forward, so both
 * expect one attach per run of consecutive sub-blocks.
 */
#include "modules/analog/audio_io.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/records/capability_slots.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"
#include "params/float_rules.h"
#include "params/parameter_template.h"

using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct t_audio_input
{
    t_module header;
    float rate;
    int block_size;
    // Where this record reads in the source. It is set from the source's begin() on attach and has
    // no meaning while the source is null.
    t_audio_cursor cursor;
    AudioInSource* source;
};

struct t_stereo_audio_out
{
    t_module header;
    float rate;
    int block_size;
    // These are moving write positions, not buffer starts: process and tick push both forward by
    // the frames they wrote.
    float* left;
    float* right;
    float b0;
    float b1;
    float a1;
    // Last input and last limited output of each channel, kept apart so the two filters do not
    // mix. Only the tick path uses them.
    float left_x;
    float left_y;
    float right_x;
    float right_y;
    SwitchParameter on;
};

struct t_audio_send
{
    t_module header;
    float rate;
    int block_size;
    // Unlike the pair in the stereo output, these stay where they were attached, so a second
    // process call without a new attach writes over the first.
    float* left;
    float* right;
    int on;
};

struct t_passthrough
{
    t_module header;
    // Number of inputs and also of outputs, which lets one loop index serve both sides.
    int count;
};

// Every type here but the passthrough reads rate, block size and instance name, and keeps rate and block
// size.
template <class T>
static T* new_audio_record(const char* line, const char* type_name, int inputs, int outputs)
{
    CreationLine creation(line);
    T* self = module_new_record<T>(creation, inputs, outputs, type_name);
    if (self == nullptr)
        return nullptr;
    self->rate = creation.rate();
    self->block_size = creation.blockSize();
    return self;
}

static void clear_samples(float* out, int frames)
{
    // The test on frames has to come before the cast: a negative count would turn into a huge
    // size_t.
    if (out != nullptr && frames > 0)
        memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
}

static void copy_samples(float* out, const float* in, int frames)
{
    // A null input means silence, not "leave the output alone". A null output is skipped on both
    // paths, and memmove allows the two buffers to overlap.
    if (in == nullptr)
        clear_samples(out, frames);
    else if (out != nullptr && frames > 0)
        memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
}

// The value of a switch message: integers as they are, floats truncated toward zero, anything else 0.
static int switch_message_value(const t_message* message)
{
    if (message->kind == message_int)
        return message->value.integer;
    // Truncation decides the switch for fractions: 0.9 gives 0, which is off, and 1.7 gives 1,
    // which is on.
    if (message->kind == message_float)
        return truncate_to_int(message->value.real);
    return 0;
}

static void report_switch(t_module* record, int value)
{
    // The value goes out under the lamp's id, not the switch's, and only for an exported record
    // that has a sink.
    if (record->exported && record->sink != nullptr)
        record->sink->writeInt(record, audio_output_lamp, value);
}

// The set_capability slot of the types that write into the pair of buffers their container hands over.
template <class T, int Code> static int take_output_pair(t_module* record, int code, ...)
{
    // Another code answers 0 and leaves the current pair untouched.
    if (code != Code)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    float** pair = va_arg(arguments, float**);
    va_end(arguments);
    T* self = record_state<T>(record);
    // Only the two pointers are copied, so the array may go away after the call while the buffers
    // must stay. A null pair detaches both sides, and the process handlers then write nothing.
    self->left = pair != nullptr ? pair[0] : nullptr;
    self->right = pair != nullptr ? pair[1] : nullptr;
    return 1;
}

// Audio inputs.

constexpr auto audio_input = record_state<t_audio_input>;

static void audio_in_process(t_module* record, int frames)
{
    t_audio_input* self = audio_input(record);
    float* out = module_get_output_buffer(record, audio_port_left);
    // Without a source the output is still written, as zeros, so modules downstream do not read
    // samples left from an earlier block.
    if (self->source != nullptr)
        self->source->read(self->cursor, out, frames);
    else
        clear_samples(out, frames);
}

static void audio_in_tick(t_module* record)
{
    t_audio_input* self = audio_input(record);
    float* out = module_get_output_buffer(record, audio_port_left);
    if (self->source != nullptr)
        self->source->readFrame(self->cursor, out);
    else
        clear_samples(out, 1);
}

static void stereo_audio_in_process(t_module* record, int frames)
{
    t_audio_input* self = audio_input(record);
    float* left = module_get_output_buffer(record, audio_port_left);
    float* right = module_get_output_buffer(record, audio_port_right);
    if (self->source != nullptr)
    {
        self->source->readStereo(self->cursor, left, right, frames);
        return;
    }
    clear_samples(left, frames);
    clear_samples(right, frames);
}

static void stereo_audio_in_tick(t_module* record)
{
    // A tick is a block of one frame, so it shares the cursor and the silent path with process.
    stereo_audio_in_process(record, 1);
}

static int audio_in_set_capability(t_module* record, int code, ...)
{
    if (code != audio_in)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    AudioInSource* source = va_arg(arguments, AudioInSource*);
    va_end(arguments);
    t_audio_input* self = audio_input(record);
    self->source = source;
    // Attaching rewinds: reading starts again at begin(), even for the same source. Attaching per
    // sub-block would therefore repeat the first frames. With null the old cursor stays, which
    // does no harm since the handlers test the source first.
    if (source != nullptr)
        self->cursor = source->begin();
    return 1;
}

static int audio_in_get_parameter(t_module* record, int parameter_id, t_message* answer)
{
    // There are no parameters here, so whatever id is asked for gets 0.
    record_answer(record, parameter_id, 0, answer);
    return 1;
}

// The mono and stereo inputs differ only in type name, port count and the two handlers. The output
// count must cover the ports those handlers write.
static t_module* create_audio_input(const char* line, const char* type_name, int outputs,
                                    void (*process)(t_module*, int), void (*tick)(t_module*))
{
    t_audio_input* self = new_audio_record<t_audio_input>(line, type_name, 0, outputs);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = process;
    record->tick = tick;
    record->set_capability = audio_in_set_capability;
    record->get_capability = record_answer_capability<audio_in>;
    record->set_parameter = module_ignore_message;
    record->get_parameter = audio_in_get_parameter;
    record->save = module_save_nothing;
    record->load = skip_parameter_block;
    record->set_sampling_rate = record_keep_rate<t_audio_input, &t_audio_input::rate>;
    return record;
}

t_module* create_audio_in(const char* line)
{
    return create_audio_input(line, "audio_in", 1, audio_in_process, audio_in_tick);
}

t_module* create_stereo_audio_in(const char* line)
{
    return create_audio_input(line, "stereo_audio_in", 2, stereo_audio_in_process, stereo_audio_in_tick);
}

// The stereo output.

constexpr auto stereo_out = record_state<t_stereo_audio_out>;

static void stereo_audio_out_process(t_module* record, int frames)
{
    t_stereo_audio_out* self = stereo_out(record);
    // Leaving early also keeps the write pointers still, so a call with no frames does not shift
    // the next sub-block.
    if (self->left == nullptr || self->right == nullptr || frames <= 0)
        return;
    // Switched off, the output writes zeros instead of skipping, because the caller's buffers may
    // hold old samples.
    if (self->on.getMidiValue() != 0)
    {
        copy_samples(self->left, module_get_input_buffer(record, audio_port_left), frames);
        copy_samples(self->right, module_get_input_buffer(record, audio_port_right), frames);
    }
    else
    {
        clear_samples(self->left, frames);
        clear_samples(self->right, frames);
    }
    // Advances whether on or off, to keep later sub-blocks in place: after two calls of 16 frames
    // each, the next one writes from sample 32.
    self->left += frames;
    self->right += frames;
}

// A bilinear one-pole low-pass at 22 kHz with a gain of 0.5 ahead of a soft arctangent limit.
static float saturate(const t_stereo_audio_out* self, float x, float& x_prev, float& y_prev)
{
    // The arctangent stays within pi/2, so the result stays below about 0.98 in size. The limited
    // value is what feeds back through y_prev, which puts the limiter inside the filter's loop.
    const float y = 0.625f * std::atan(self->b1 * x_prev - self->a1 * y_prev + self->b0 * x);
    x_prev = x;
    y_prev = y;
    // Only the returned sample is flushed to zero; the filter state keeps the tiny value.
    return std::fabs(y) > 1e-9f ? y : 0.0f;
}

static float first_sample(const float* buffer)
{
    // A null buffer counts as 0, so the filter keeps running and its tail fades out.
    return buffer != nullptr ? buffer[0] : 0.0f;
}

static void stereo_audio_out_tick(t_module* record)
{
    t_stereo_audio_out* self = stereo_out(record);
    if (self->left == nullptr || self->right == nullptr)
        return;
    // Both inputs are read before either output is written, then each write moves its pointer on
    // by one frame.
    const float left = first_sample(module_get_input_buffer(record, audio_port_left));
    const float right = first_sample(module_get_input_buffer(record, audio_port_right));
    *self->left++ = saturate(self, left, self->left_x, self->left_y);
    *self->right++ = saturate(self, right, self->right_x, self->right_y);
}

static int stereo_audio_out_set_parameter(t_module* record, t_message* message)
{
    // Only the switch can be set; a message for the lamp's id is ignored.
    if (message == nullptr || message->parameter_id != audio_output_on)
        return 0;
    t_stereo_audio_out* self = stereo_out(record);
    // A negative position would be "on" here yet load back as "off".
    const int value = switch_message_value(message);
    self->on.setMidiValueImpl(value < 0 ? 0 : value);
    // Reports what the parameter now holds, not what the message said: a message of -3 is stored
    // as 0 and the lamp shows 0.
    report_switch(record, self->on.getMidiValue());
    return 0;
}

// Answers for both the switch and the lamp, so the two cannot disagree.
static double output_on(const t_module* record)
{
    return record_view<t_stereo_audio_out>(record)->on.getMidiValue();
}

// The lamp shows the switch. Set stays a slot of its own: a message of any other kind turns the switch off.
static constexpr t_parameter_row stereo_audio_out_rows[] = {
    hook_row(audio_output_on).answering_with(output_on),
    hook_row(audio_output_lamp).answering_with(output_on),
};

// Serves the get slot only; the creator assigns set, save and load separately.
static constexpr t_parameter_table stereo_audio_out_table =
    parameter_table(stereo_audio_out_rows).answering(rounding_whole, refusal_answer_head, false);

static void init_output_filter(t_stereo_audio_out* self)
{
    // At a rate of 44100, w is about 3.134, b0 and b1 about 0.305 and a1 about 0.221. For a
    // constant input the linear part then gives (b0 + b1) / (1 + a1) = 0.5.
    const float w = static_cast<float>(138230.07675795088 / self->rate);
    self->b0 = 0.5f * w / (w + 2.0f);
    self->b1 = self->b0;
    self->a1 = (w - 2.0f) / (w + 2.0f);
}

t_module* create_stereo_audio_out(const char* line)
{
    t_stereo_audio_out* self = new_audio_record<t_stereo_audio_out>(line, "stereo_audio_out", 2, 0);
    if (self == nullptr)
        return nullptr;
    // Needs the rate, so it has to follow new_audio_record.
    init_output_filter(self);
    self->on.init(audio_output_on, 0.0f, 1.0f, 1.0f, "on", DisplayKind::Switch);
    t_module* record = &self->header;
    record->process = stereo_audio_out_process;
    record->tick = stereo_audio_out_tick;
    record->set_parameter = stereo_audio_out_set_parameter;
    record->get_parameter = parameter_table_get_slot<stereo_audio_out_table>;
    record->save = module_default_save;
    record->load = module_default_load;
    record->set_capability = take_output_pair<t_stereo_audio_out, audio_out>;
    record->get_capability = record_answer_capability<audio_out>;
    record->set_sampling_rate = record_keep_rate<t_stereo_audio_out, &t_stereo_audio_out::rate>;
    // The state contains a parameter object and not just plain values, hence a destroy slot for
    // this type.
    record->destroy = record_destroy_state<t_stereo_audio_out>;
    module_add_parameter(record, &self->on, 0);
    return record;
}

// The send.

constexpr auto audio_send_record = record_state<t_audio_send>;

static void audio_send_process(t_module* record, int frames)
{
    t_audio_send* self = audio_send_record(record);
    // Switched off, the send leaves the pair as it is, where the stereo output would clear it. The
    // holder sees whatever the buffers held before.
    if (self->on == 0 || self->left == nullptr || self->right == nullptr)
        return;
    // The single input goes to both sides; if it is null, both sides become silent.
    const float* in = module_get_input_buffer(record, audio_port_left);
    copy_samples(self->left, in, frames);
    copy_samples(self->right, in, frames);
}

static void audio_send_tick(t_module* record)
{
    audio_send_process(record, 1);
}

static int audio_send_set_parameter(t_module* record, t_message* message)
{
    if (message == nullptr || message->parameter_id != audio_output_on)
        return 0;
    t_audio_send* self = audio_send_record(record);
    // Any nonzero value is on, negative ones included: -1 is stored as 1 here, while the stereo
    // output takes it as off. A float of 0.5 truncates to 0 and is off.
    self->on = switch_message_value(message) != 0 ? 1 : 0;
    report_switch(record, self->on);
    return 0;
}

static double send_on(const t_module* record)
{
    return record_view<t_audio_send>(record)->on;
}

// Set stays a slot of its own: a message of any other kind turns the send off.
static constexpr t_parameter_row audio_send_rows[] = {
    int_row<&t_audio_send::on>(audio_output_on, "on"),
    hook_row(audio_output_lamp).answering_with(send_on),
};

static const int audio_send_reported[] = {audio_output_on, audio_output_lamp};

static constexpr t_parameter_table audio_send_table =
    parameter_table(audio_send_rows)
        .answering(rounding_whole, refusal_answer_head, false)
        .key_field(8, true)
        .reading_words(record_cut_words)
        .reporting(audio_send_reported);

t_module* create_audio_send(const char* line)
{
    t_audio_send* self = new_audio_record<t_audio_send>(line, "audio_send", 1, 0);
    if (self == nullptr)
        return nullptr;
    self->on = 1;
    t_module* record = &self->header;
    record->process = audio_send_process;
    record->tick = audio_send_tick;
    parameter_table_install<audio_send_table>(record);
    // Assigned after the table is installed, so that this handler is the one that stands in the
    // slot.
    record->set_parameter = audio_send_set_parameter;
    record->set_capability = take_output_pair<t_audio_send, audio_send>;
    record->get_capability = record_answer_capability<audio_send>;
    record->set_sampling_rate = record_keep_rate<t_audio_send, &t_audio_send::rate>;
    return record;
}

// The passthrough.

static void passthrough_process(t_module* record, int frames)
{
    const int count = record_state<t_passthrough>(record)->count;
    // Ports count from 1, so the loop includes count itself; a count of 0 copies nothing.
    for (int k = 1; k <= count; ++k)
        copy_samples(module_get_output_buffer(record, k), module_get_input_buffer(record, k), frames);
}

t_module* create_passthrough(const char* line)
{
    CreationLine creation(line);
    // Read before the record is made, because the record's port numbers depend on it.
    const int count = creation.count(0, module_max_ports);
    t_passthrough* self = module_new_record<t_passthrough>(creation, count, count, "passthrough");
    if (self == nullptr)
        return nullptr;
    self->count = count;
    self->header.process = passthrough_process;
    self->header.set_parameter = module_default_set_parameter;
    self->header.get_parameter = module_default_get_parameter;
    self->header.save = module_default_save;
    self->header.load = module_default_load;
    return &self->header;
}

// The sixteen-channel input.

void MultichannelAudioIn::init(std::istream&)
{
    source_ = nullptr;
    cursor_ = nullptr;
}

void MultichannelAudioIn::process(int frames)
{
    // No source counts as zero channels, which sends every connected output down the silent path
    // without touching the cursor.
    const int channels = source_ != nullptr ? source_->channelCount() : 0;
    for (int k = 1; k <= outputCount; ++k)
    {
        if (!isOutputConnected(k))
            continue;
        // Ports count from 1 and channels from 0: output 3 reads channel 2, and with a two-channel
        // source it gets null and is cleared.
        const float* in = k - 1 < channels ? source_->channelAt(k - 1, cursor_) : nullptr;
        copy_samples(getOutputBuffer(k), in, frames);
    }
    // Advances once, after the loop, so that all channels read the same frames; inside the loop
    // each later channel would be shifted.
    if (source_ != nullptr)
        source_->advance(cursor_, frames);
}

int MultichannelAudioIn::getCapability(int code)
{
    return code == audio_in ? 1 : 0;
}

bool MultichannelAudioIn::setCapability(int code, va_list* arguments)
{
    if (code != audio_in)
        return false;
    source_ = va_arg(*arguments, AudioInSource*);
    // A null source detaches and leaves the cursor stale, which process allows for by testing the
    // source before using it.
    if (source_ != nullptr)
        cursor_ = source_->begin();
    return true;
}

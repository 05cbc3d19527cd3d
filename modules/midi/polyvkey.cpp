/*
 * Binds the keyboard object to the module system's record of function pointers. Creation parses
 * the line, allocates a record with outputs to match the voice count, fills its slots, builds the
 * keyboard with its buffers and registers the parameters last. From then on each slot finds the
 * keyboard through the record and forwards the call. The record owns the keyboard, which
 * polyvkey_destroy deletes.
 */
#include "modules/midi/polyvkey.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/text/creation_line.h"
#include "modules/midi/polyvkey_state.h"

namespace
{
constexpr int outputs_per_voice = 3;
constexpr int all_channels_index = 16;
// The pitch wheel range a keyboard accepts, in volts either way.
constexpr float max_bend_range = 2.0f;

struct t_zv_polyvkey
{
    // Must stay the first member: keyboard_of casts a t_module pointer to this struct, which works
    // only while both start at the same address.
    t_module header;
    ZvPolyvkey* keyboard;
};

ZvPolyvkey* keyboard_of(t_module* record)
{
    return reinterpret_cast<t_zv_polyvkey*>(record)->keyboard;
}

void polyvkey_process(t_module* record, int frames)
{
    keyboard_of(record)->process(frames);
}

void polyvkey_destroy(t_module* record)
{
    delete keyboard_of(record);
    reinterpret_cast<t_zv_polyvkey*>(record)->keyboard = nullptr;
}

int polyvkey_load(t_module* record, std::istream& in)
{
    return keyboard_of(record)->load(in);
}

void polyvkey_reset(t_module* record)
{
    keyboard_of(record)->reset();
}

void polyvkey_parameter_changed(t_module* record, int parameter_id, int reason)
{
    // The slots are installed before the keyboard is created, and polyvkey_destroy leaves the
    // pointer null, so a change that finds no keyboard is dropped.
    if (ZvPolyvkey* keyboard = keyboard_of(record))
        keyboard->parameterChanged(parameter_id, reason);
}

void polyvkey_take_router(t_module* record, MidiRouter* router, int frame)
{
    keyboard_of(record)->takeRouter(router, static_cast<uint32_t>(frame));
}

int polyvkey_take_time_saver(t_module* record, int code, va_list* arguments)
{
    // Other codes are declined with 0 before the argument list is touched, since only this code
    // promises a time saver pointer.
    if (code != poly_cpu_time_saver)
        return 0;
    keyboard_of(record)->takeTimeSaver(va_arg(*arguments, t_poly_time_saver*));
    return 1;
}

int polyvkey_channel(t_module* record)
{
    return keyboard_of(record)->midiChannel();
}

int polyvkey_set_midi_channel(t_module* record, int channel)
{
    keyboard_of(record)->setMidiChannel(channel);
    return 0;
}

int polyvkey_get_midi_channel(t_module* record)
{
    return keyboard_of(record)->midiChannel();
}

void install_slots(t_module* record)
{
    record->process = polyvkey_process;
    record->destroy = polyvkey_destroy;
    record->load = polyvkey_load;
    record->reset = polyvkey_reset;
    record->parameter_changed = polyvkey_parameter_changed;
    record->set_capability = midi_in_frame_set_capability<polyvkey_take_router, polyvkey_take_time_saver>;
    record->get_capability = midi_in_get_capability<polyvkey_channel>;
    record->set_midi_channel = polyvkey_set_midi_channel;
    record->get_midi_channel = polyvkey_get_midi_channel;
}

// A channel field of 1 means channel 1 only when the block-size field says so; 0 follows the synth.
void apply_channel_rule(PolyvkeyCreation& creation, int blockSize, int channel)
{
    // Channel 1 with a block size of 64 becomes 0 and follows the synth; with a block size of 1 it
    // stays fixed at index 0.
    if (channel == 1 && blockSize != 1)
        channel = 0;
    // The top value, 17, gives all_channels_index: 5 becomes index 4, while 17 and 20 both become
    // 16. When following the synth, index 0 is just the starting value.
    channel = std::clamp(channel, 0, all_channels_index + 1);
    creation.followSynthChannel = channel == 0;
    creation.channelIndex = channel == 0 ? 0 : channel - 1;
}

// The own fields: pitch wheel range, MIDI channel and the number of voices.
void read_creation(CreationLine& line, PolyvkeyCreation& creation)
{
    creation.sampleRate = line.rate();
    // The calls take the fields in the order of the line, so they cannot be swapped. A negative
    // range is kept, down to -2.
    creation.bendRange = std::clamp(line.number(), -max_bend_range, max_bend_range);
    const int channel = line.wholeNumber();
    creation.voices = line.count(1, ZvPolyvkey::max_voices);
    apply_channel_rule(creation, line.blockSize(), channel);
}
} // namespace

t_module* create_zv_polyvkey_with_options(const char* line, const PolyvkeyOptions& options)
{
    PolyvkeyCreation creation{};
    creation.options = options;
    CreationLine reader(line);
    read_creation(reader, creation);
    const char* name = reader.name();
    // Nothing has been allocated yet, so a bad line can return without cleaning up.
    if (!reader.ok())
        return nullptr;
    // The line has to be read before this, because the voice count fixes the number of outputs: 8
    // voices make 24.
    t_zv_polyvkey* self =
        module_new_record<t_zv_polyvkey>(1, outputs_per_voice * creation.voices, "zv_polyvkey", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    install_slots(record);
    module_set_state_version(record, options.stateVersion);
    self->keyboard = new (std::nothrow) ZvPolyvkey(record, creation);
    // Buffers are allocated outside the constructor so that a shortage comes back as a return
    // value. Either failure gives up the whole record, and the caller gets null.
    if (self->keyboard == nullptr || !self->keyboard->allocateBuffers())
    {
        module_free_tree(record);
        return nullptr;
    }
    self->keyboard->registerParameters();
    return record;
}

t_module* create_zv_polyvkey(const char* line)
{
    return create_zv_polyvkey_with_options(line, PolyvkeyOptions{});
}

t_module* create_honest_polyvkey(const char* line)
{
    PolyvkeyOptions options;
    options.gateOnlyNotes = true;
    return create_zv_polyvkey_with_options(line, options);
}

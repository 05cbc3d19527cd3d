/*
 * Turns one value of a MIDI channel's state into a control signal. The create functions share
 * create_source, which reads the line, sets up the channel and installs either the ramped or the
 * damper callbacks. While rendering, smoothed_process fetches the state once per call, raw_value
 * picks the field and next_frame moves the output towards it, with the ramp kept in the record
 * between calls. The damper path keeps no ramp and works from the current pedal value alone.
 */
#include "modules/midi/controller_sources.h"

#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/midi/keyboard_channel.h"

namespace
{
enum class Source
{
    modulation,
    breath,
    pressure,
    bend,
    damper,
};

// Counted in samples, not time: about 22.7 ms at 44100 Hz but 10.4 ms at 96000 Hz.
constexpr int ramp_length = 1000;

struct t_controller_source
{
    // The t_module pointer handed out is this member's address, and source_of gets from it back to
    // the whole record, so it stays first.
    t_module header;
    KeyboardChannel channel;
    Source source;
    float rate;
    float current;
    float target;
    float step;
    int countdown;
    int lastRaw;
};

constexpr auto source_of = record_state<t_controller_source>;

int raw_value(const t_controller_source* self, const MidiChannelState* state)
{
    switch (self->source)
    {
    case Source::modulation:
        return state->modulation;
    case Source::breath:
        return state->breath;
    case Source::pressure:
        return state->pressure;
    case Source::bend:
        return state->pitch_bend;
    case Source::damper:
        return state->damper;
    }
    return 0;
}

// Bend counts 1/8192 per step from the centre, so one step below it gives -0.00012; the others
// count 1/127, so 64 gives about 0.504.
float scaled(const t_controller_source* self, int raw)
{
    if (self->source == Source::bend)
        return static_cast<float>(raw - midi_pitch_bend_centre) * 0.0001220703125f;
    return static_cast<float>(raw) * 0.007874016f;
}

// The frame that sees a new raw value only aims the ramp and still returns the old output. For 0
// to 127 the step is 0.001: the next 999 frames add it, and the 1000th lands on the target. A
// change during a ramp starts a full new ramp from wherever the output is.
float next_frame(t_controller_source* self, int raw)
{
    if (raw != self->lastRaw)
    {
        self->target = scaled(self, raw);
        if (self->current == self->target)
            self->countdown = 0;
        else
        {
            self->countdown = ramp_length;
            self->step = (self->target - self->current) / static_cast<float>(ramp_length);
        }
        self->lastRaw = raw;
        return self->current;
    }
    if (self->countdown == 1)
    {
        // Assigning the target instead of adding a last step removes the rounding error the
        // additions have gathered.
        self->current = self->target;
        self->countdown = 0;
    }
    else if (self->countdown > 1)
    {
        --self->countdown;
        self->current += self->step;
    }
    return self->current;
}

void smoothed_process(t_module* record, int frames)
{
    t_controller_source* self = source_of(record);
    float* out = module_get_output_buffer(record, controller_out_signal);
    const MidiChannelState* state = self->channel.state();
    for (int i = 0; i < frames; ++i)
    {
        // Without a state the output freezes at its current value. The ramp advances even when no
        // output buffer is connected, so it does not depend on the wiring.
        const float value = state != nullptr ? next_frame(self, raw_value(self, state)) : self->current;
        if (out != nullptr)
            out[i] = value;
    }
}

void smoothed_tick(t_module* record)
{
    smoothed_process(record, 1);
}

void damper_process(t_module* record, int frames)
{
    t_controller_source* self = source_of(record);
    float* out = module_get_output_buffer(record, controller_out_signal);
    const MidiChannelState* state = self->channel.state();
    const float value = state != nullptr && state->damper != 0 ? 1.0f : 0.0f;
    for (int i = 0; out != nullptr && i < frames; ++i)
        out[i] = value;
}

void damper_tick(t_module* record)
{
    damper_process(record, 1);
}

void source_take_router(t_module* record, MidiRouter* router)
{
    source_of(record)->channel.takeRouter(router);
}

t_module* create_source(const char* line, Source source)
{
    CreationLine reader(line);
    const int channel = reader.wholeNumber();
    const char* type_name = source == Source::damper ? "damper" : "mod_wheel";
    t_controller_source* self = module_new_record<t_controller_source>(reader, 0, 1, type_name);
    if (self == nullptr)
        return nullptr;
    self->source = source;
    // The raw value a source starts from is its resting one: a wheel held fully down from the start is a
    // change like any other.
    self->lastRaw = source == Source::bend ? midi_pitch_bend_centre : 0;
    self->rate = reader.rate();
    // The block size matters here: channel 1 with a block size of 64 follows the synth, with 1 it
    // means channel 1.
    self->channel.applyRule(reader.blockSize(), channel);
    t_module* record = &self->header;
    const bool damper = source == Source::damper;
    record->process = damper ? damper_process : smoothed_process;
    record->tick = damper ? damper_tick : smoothed_tick;
    record->set_capability = midi_in_set_capability<source_take_router>;
    install_channel_slots<t_controller_source>(record);
    return record;
}
} // namespace

t_module* create_mod_wheel(const char* line)
{
    return create_source(line, Source::modulation);
}

t_module* create_breath_ctrl(const char* line)
{
    return create_source(line, Source::breath);
}

t_module* create_after_touch(const char* line)
{
    return create_source(line, Source::pressure);
}

t_module* create_pitch_wheel(const char* line)
{
    return create_source(line, Source::bend);
}

t_module* create_damper(const char* line)
{
    return create_source(line, Source::damper);
}

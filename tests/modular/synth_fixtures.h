// Fixtures for the graph tests: a probe module type that logs what the synth does to it, and a SimpleSynth
// whose graph a test describes with a lambda.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modular/graph/audio_in_source.h"
#include "modular/graph/simple_synth.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"

// Everything the probes saw, in order. Probes log into the one current journal.
struct ProbeJournal
{
    std::vector<std::string> calls;
    std::vector<std::string> lines; // creation lines
    std::vector<t_message> messages;
    // Offsets count from the start of the sub-block being processed, one inner list for each call.
    std::vector<std::vector<uint32_t>> event_offsets; // per process call of a MIDI input
    std::vector<AudioInSource*> sources;
    bool muted = false; // records nothing, so that the probes allocate nothing

    // The static inside an inline function gives all including sources the same pointer. It is
    // null unless a ProbeTest exists, and recording() and log() dereference it unchecked, so
    // probes may run only while a journal is installed.
    static ProbeJournal*& current()
    {
        static ProbeJournal* journal = nullptr;
        return journal;
    }
    static bool recording() { return !current()->muted; }
    // The muted check here comes after the caller has built its string, so code that must not
    // allocate tests recording() before joining the text.
    static void log(const std::string& text)
    {
        if (recording())
            current()->calls.push_back(text);
    }
};

// One input, one output: output = input + offset. Answers the capabilities its fields ask for.
struct t_probe
{
    // Must stay the first member: the graph holds a pointer to this header, and probe() casts that
    // same address back to the whole t_probe.
    t_module header;
    float offset;
    int midi_channel; // answered for midi_in; 0: not a MIDI input
    bool takes_audio_in;
    bool takes_audio_out;
    bool takes_host_sync;
    // The synth sets router, source and sync through probe_set_capability; the probe borrows them
    // and frees none.
    MidiRouter* router;
    AudioInSource* source;
    void* sync;
};

// Valid only for records made by create_probe, since any other t_module has no probe fields behind
// its header.
inline t_probe* probe(t_module* record)
{
    return reinterpret_cast<t_probe*>(record);
}

inline std::string probe_name(const t_module* record)
{
    return record->name != nullptr ? record->name : "";
}

// Logs first, then computes the output. A missing input counts as silence, so the output is then
// the bare offset; a missing output buffer skips the loop.
inline void probe_process(t_module* record, int frames)
{
    t_probe* self = probe(record);
    if (ProbeJournal::recording())
        ProbeJournal::log("process " + probe_name(record) + " " + std::to_string(frames));
    // Copies the offsets while the call runs, because the router's events are shifted or dropped
    // between sub-blocks.
    if (self->router != nullptr && ProbeJournal::recording())
    {
        std::vector<uint32_t> offsets;
        for (size_t k = 0; k < self->router->events.count(); ++k)
            offsets.push_back(self->router->events.at(k).offset);
        ProbeJournal::current()->event_offsets.push_back(offsets);
    }
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int k = 0; out != nullptr && k < frames; ++k)
        out[k] = (in != nullptr ? in[k] : 0.0f) + self->offset;
}

inline void probe_idle(t_module* record, int frames)
{
    ProbeJournal::log("idle " + probe_name(record) + " " + std::to_string(frames));
}

// Records each message it gets, but only a float for id 1 changes the offset, so tests can read
// delivery from the journal and the effect from the field.
inline int probe_set_parameter(t_module* record, t_message* message)
{
    if (ProbeJournal::recording())
    {
        ProbeJournal::current()->messages.push_back(*message);
        ProbeJournal::log("message " + probe_name(record));
    }
    if (message->parameter_id == 1 && message->kind == message_float)
        probe(record)->offset = message->value.real;
    return 0;
}

// Id 1 answers the offset as a float, id 2 the number 7 as an integer, id 3 a text; others are unknown.
inline int probe_get_parameter(t_module* record, int parameter_id, t_message* answer)
{
    answer->parameter_id = parameter_id;
    answer->module_id = static_cast<int32_t>(record->id);
    if (parameter_id == 1)
    {
        answer->kind = message_float;
        answer->value.real = probe(record)->offset;
        return 0;
    }
    if (parameter_id == 2 || parameter_id == 3)
    {
        answer->kind = parameter_id == 2 ? message_int : message_text_copy;
        // Id 3 carries the same 7 under a text kind, so a reader that ignored the kind would
        // return 7 where a text has no number to give.
        answer->value.integer = 7;
        return 0;
    }
    return 1;
}

inline void probe_reset(t_module* record)
{
    if (ProbeJournal::recording())
        ProbeJournal::log("reset " + probe_name(record));
}

inline int probe_load(t_module* record, std::istream& in)
{
    ProbeJournal::log("load " + probe_name(record));
    return skip_parameter_block(record, in);
}

// For midi_in the answer is a channel number counted from 1, not a yes or no; the other codes
// answer 1 or 0.
inline int probe_get_capability(t_module* record, int code, ...)
{
    const t_probe* self = probe(record);
    switch (code)
    {
    case midi_in:
        return self->midi_channel;
    case audio_in:
        return self->takes_audio_in ? 1 : 0;
    case audio_out:
        return self->takes_audio_out ? 1 : 0;
    case host_sync:
        return self->takes_host_sync ? 1 : 0;
    default:
        return 0;
    }
}

// Takes the variable argument only for codes known to carry one, as reading an absent argument or
// one of another type is undefined. The call is logged for any code, and a null source is recorded
// too, which shows when an input is withdrawn.
inline int probe_set_capability(t_module* record, int code, ...)
{
    t_probe* self = probe(record);
    va_list arguments;
    va_start(arguments, code);
    if (code == midi_in)
        self->router = va_arg(arguments, MidiRouter*);
    else if (code == audio_in)
    {
        self->source = va_arg(arguments, AudioInSource*);
        if (ProbeJournal::recording())
            ProbeJournal::current()->sources.push_back(self->source);
    }
    else if (code == host_sync)
        self->sync = va_arg(arguments, void*);
    va_end(arguments);
    if (ProbeJournal::recording())
        ProbeJournal::log("capability " + probe_name(record) + " " + std::to_string(code));
    return 1;
}

inline t_module* create_probe(const char* line)
{
    // Stored before parsing, and even when muted, so a line that is then refused can still be
    // inspected.
    ProbeJournal::current()->lines.emplace_back(line);
    float rate = 0.0f;
    int block = 0;
    char name[64] = {};
    // Rate and block size are required, while the name may be absent from the scan; the width 63
    // leaves room for the terminator in the 64 bytes.
    if (sscanf(line, "%f %d %63s", &rate, &block, name) < 2)
        return nullptr;
    // The name is the last word of the line, whatever type-specific fields come before it.
    const char* last = strrchr(line, ' ');
    // For "44100 1024 inner" the last space stands before "inner", which becomes the name; longer
    // words are cut to 63 characters.
    snprintf(name, sizeof name, "%s", last != nullptr ? last + 1 : line);
    // Zeroed memory means offset 0, no capabilities and null pointers until a test or the synth
    // sets them.
    t_probe* self = static_cast<t_probe*>(calloc(1, sizeof(t_probe)));
    module_init(&self->header, 1, 1);
    module_set_type_name(&self->header, "probe");
    module_set_name(&self->header, name);
    t_module* record = &self->header;
    record->process = probe_process;
    record->set_parameter = probe_set_parameter;
    record->get_parameter = probe_get_parameter;
    record->reset = probe_reset;
    record->load = probe_load;
    record->get_capability = probe_get_capability;
    record->set_capability = probe_set_capability;
    return record;
}

// Needs a line that create_probe accepts, because the record is used at once.
inline t_module* create_idle_probe(const char* line)
{
    t_module* record = create_probe(line);
    record->process_idle = probe_idle;
    return record;
}

// A factory that refuses any line, for graphs whose module cannot be created.
inline t_module* create_nothing(const char*)
{
    return nullptr;
}

class TestSynth : public SimpleSynth
{
public:
    using Description = std::function<bool(TestSynth&)>;

    // The description is kept for the synth's lifetime and runs again if the synth is rebuilt, so
    // what it captures by reference must live that long.
    explicit TestSynth(Description description, const char* name = nullptr)
        : SimpleSynth(name), description_(std::move(description))
    {
    }

    bool describeGraph() override { return description_(*this); }

private:
    Description description_;
};

// Journal installed for one test.
class ProbeTest
{
protected:
    // Installs the journal for as long as the fixture lives. A test class that derives from this
    // one has its own destructor body run first, so modules destroyed there can still log.
    ProbeTest() { ProbeJournal::current() = &journal; }
    ~ProbeTest() { ProbeJournal::current() = nullptr; }

    // Returns the matching calls in logged order, so a test can check the sequence of one kind of
    // call and leave out the rest.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& call : journal.calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                found.push_back(call);
        return found;
    }

    ProbeJournal journal;
};

// One module under test in a synth, driven block by block: MIDI reaches it through the synth's router (the
// keyboards and controller sources) or through a MIDI port fed from a list of timed events (the filters,
// converters and the polyphony manager). Every output is kept whole across blocks: samples for signal
// outputs, events with their frame on the running count for MIDI outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modular/graph/simple_synth.h"
#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_event.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"

struct TimedEvent
{
    uint32_t frame; // on the running count
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3;
    int32_t extra;
};

inline bool operator==(const TimedEvent& a, const TimedEvent& b)
{
    return a.frame == b.frame && a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 &&
           a.data3 == b.data3;
}

inline std::ostream& operator<<(std::ostream& out, const TimedEvent& e)
{
    return out << "{" << e.frame << ", 0x" << std::hex << int(e.status) << std::dec << ", " << int(e.data1)
               << ", " << int(e.data2) << ", " << int(e.data3) << "}";
}

// Test modules take their instance name from the last word of the creation line.
inline void name_from_last_word(t_module* record, const char* line)
{
    const char* last = line != nullptr ? std::strrchr(line, ' ') : nullptr;
    module_set_name(record, last != nullptr ? last + 1 : line);
}

// Plays its events on MIDI output 1, each in the block that holds its frame.
struct t_midi_player
{
    t_module header;
    std::vector<TimedEvent>* events;
    uint32_t frame;
};

inline void midi_player_process(t_module* record, int frames)
{
    t_midi_player* self = reinterpret_cast<t_midi_player*>(record);
    MidiEventBuffer* out = module_get_output_midi(record, 1);
    for (const TimedEvent& e : *self->events)
        if (out != nullptr && e.frame >= self->frame && e.frame < self->frame + static_cast<uint32_t>(frames))
            out->insert(e.frame - self->frame, e.status, e.data1, e.data2, e.data3, e.extra);
    self->frame += static_cast<uint32_t>(frames);
}

inline void midi_player_destroy(t_module* record)
{
    delete reinterpret_cast<t_midi_player*>(record)->events;
}

inline t_module* create_midi_player(const char* line)
{
    t_midi_player* self = static_cast<t_midi_player*>(std::calloc(1, sizeof(t_midi_player)));
    module_init(&self->header, 0, 1);
    name_from_last_word(&self->header, line);
    module_mark_output_used(&self->header, 1);
    self->events = new std::vector<TimedEvent>();
    self->header.process = midi_player_process;
    self->header.destroy = midi_player_destroy;
    return &self->header;
}

// Keeps every input: samples, or events for MIDI inputs.
struct t_recorder
{
    t_module header;
    std::vector<std::vector<float>>* samples;
    std::vector<std::vector<TimedEvent>>* events;
    uint32_t frame;
};

inline void recorder_process(t_module* record, int frames)
{
    t_recorder* self = reinterpret_cast<t_recorder*>(record);
    for (size_t k = 0; k < self->samples->size(); ++k)
    {
        const int port = static_cast<int>(k) + 1;
        if (const float* in = module_get_input_buffer(record, port))
            (*self->samples)[k].insert((*self->samples)[k].end(), in, in + frames);
        if (const MidiEventBuffer* midi = module_get_input_midi(record, port))
            for (size_t i = 0; i < midi->count(); ++i)
            {
                const MidiEvent& e = midi->at(i);
                if (e.offset < static_cast<uint32_t>(frames))
                    (*self->events)[k].push_back(
                        {self->frame + e.offset, e.status, e.data1, e.data2, e.data3, e.extra});
            }
    }
    self->frame += static_cast<uint32_t>(frames);
}

inline void recorder_destroy(t_module* record)
{
    t_recorder* self = reinterpret_cast<t_recorder*>(record);
    delete self->samples;
    delete self->events;
}

// Creation text: the number of inputs and 1 to mark them as MIDI inputs.
inline t_module* create_recorder(const char* line)
{
    CreationLine creation(line);
    const int count = creation.count(1, module_max_ports);
    const int midi = creation.count(0, 1);
    if (!creation.ok())
        return nullptr;
    t_recorder* self = static_cast<t_recorder*>(std::calloc(1, sizeof(t_recorder)));
    module_init(&self->header, count, 0);
    name_from_last_word(&self->header, line);
    if (midi != 0)
        for (int k = 1; k <= count; ++k)
            module_mark_input_used(&self->header, k);
    self->samples = new std::vector<std::vector<float>>(static_cast<size_t>(count));
    self->events = new std::vector<std::vector<TimedEvent>>(static_cast<size_t>(count));
    self->header.process = recorder_process;
    self->header.destroy = recorder_destroy;
    return &self->header;
}

class ModuleGraph : public SimpleSynth
{
public:
    ModuleGraph(ModuleCreator creator, std::string text, bool midiInput, int outputs, bool midiOutputs)
        : creator_(creator), text_(std::move(text)), midiInput_(midiInput), outputs_(outputs),
          midiOutputs_(midiOutputs)
    {
    }

    bool describeGraph() override
    {
        if (midiInput_)
            addModule("player", create_midi_player, true, nullptr);
        if (addModule("dut", creator_, true, text_.c_str()) == nullptr)
            return false;
        if (midiInput_)
            connect("player", 1, "dut", 1, true);
        const std::string recorderText = std::to_string(outputs_) + (midiOutputs_ ? " 1" : " 0");
        addModule("rec", create_recorder, true, recorderText.c_str());
        for (int k = 1; k <= outputs_; ++k)
            connect("dut", k, "rec", k, true);
        return true;
    }

private:
    ModuleCreator creator_;
    std::string text_;
    bool midiInput_;
    int outputs_;
    bool midiOutputs_;
};

class GraphRecordingSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { messages.push_back(message); }
    std::vector<t_message> messages;
};

class ModuleGraphTest : public ::testing::Test
{
protected:
    ~ModuleGraphTest() override
    {
        delete synth;
        midi_router_free(router);
    }

    // `text` is the creation line after the rate and block size, without the instance name.
    void build(ModuleCreator creator, const std::string& text, int outputs, bool midiInput = false,
               bool midiOutputs = false)
    {
        synth = new ModuleGraph(creator, text, midiInput, outputs, midiOutputs);
        ASSERT_TRUE(synth->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
        module = synth->findModuleByInstanceName("dut");
        ASSERT_NE(module, nullptr);
        midi_router_reset(router);
    }

    // Through the router, for the next block; frames count from that block's start.
    void send(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        MidiEvent event{frame, status, data1, data2, 0, 0};
        midi_router_dispatch(router, &event, nullptr);
    }
    // Through the MIDI input port; frames on the running count.
    void play(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3 = 0,
              int32_t extra = 0)
    {
        t_midi_player* player = reinterpret_cast<t_midi_player*>(synth->findModuleByInstanceName("player"));
        player->events->push_back({frame, status, data1, data2, data3, extra});
    }

    void run(int frames)
    {
        synth->process(router, outputs, frames, nullptr);
        midi_router_reset(router);
    }

    void setParameter(int id, int position)
    {
        synth->setIntParameter(static_cast<int>(module->id), id, position);
    }
    void setDirect(int id, float value)
    {
        synth->setDirectParameter(static_cast<int>(module->id), id, value);
    }

    const t_recorder* recorder() const
    {
        return reinterpret_cast<const t_recorder*>(synth->findModuleByInstanceName("rec"));
    }
    // Output k, 1-based.
    const std::vector<float>& samples(int output) const { return (*recorder()->samples)[output - 1]; }
    const std::vector<TimedEvent>& events(int output) const { return (*recorder()->events)[output - 1]; }

    MidiRouter* router = midi_router_create();
    GraphRecordingSink sink;
    QelSimpleSynthQueue queue;
    ModuleGraph* synth = nullptr;
    t_module* module = nullptr;
    std::vector<float> left = std::vector<float>(4096);
    std::vector<float> right = std::vector<float>(4096);
    float* outputs[2] = {left.data(), right.data()};
};

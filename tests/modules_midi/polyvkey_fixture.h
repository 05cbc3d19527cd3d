// A synth graph for the keyboard tests: a signal source feeding the keyboard's sync input, the keyboard
// itself, and a capture module that keeps every sample of every keyboard output. Tests feed MIDI through
// the router block by block and read the captured gate, pitch and velocity of each voice.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modular/graph/simple_synth.h"
#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modules/midi/polyvkey.h"
#include "params/number_text.h"

// The instance name: the last word of a creation line.
inline void name_from_line(t_module* record, const char* line)
{
    const char* last = std::strrchr(line, ' ');
    module_set_name(record, last != nullptr ? last + 1 : line);
}

// Inputs 1..count, each kept whole across blocks.
struct t_capture
{
    t_module header;
    std::vector<std::vector<float>>* channels;
};

inline void capture_process(t_module* record, int frames)
{
    std::vector<std::vector<float>>& channels = *reinterpret_cast<t_capture*>(record)->channels;
    for (size_t k = 0; k < channels.size(); ++k)
    {
        const float* in = module_get_input_buffer(record, static_cast<int>(k) + 1);
        channels[k].insert(channels[k].end(), in, in + frames);
    }
}

inline void capture_destroy(t_module* record)
{
    delete reinterpret_cast<t_capture*>(record)->channels;
}

// "%f %d %d": rate, block size, input count.
inline t_module* create_capture(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int count = 0;
    if (std::sscanf(line, "%f %d %d", &rate, &block, &count) < 3)
        return nullptr;
    t_capture* self = static_cast<t_capture*>(std::calloc(1, sizeof(t_capture)));
    module_init(&self->header, count, 0);
    self->channels = new std::vector<std::vector<float>>(static_cast<size_t>(count));
    name_from_line(&self->header, line);
    self->header.process = capture_process;
    self->header.destroy = capture_destroy;
    return &self->header;
}

// One output playing the samples a test gives it, then zeros.
struct t_source
{
    t_module header;
    const std::vector<float>* samples;
    size_t position;
};

inline void source_process(t_module* record, int frames)
{
    t_source* self = reinterpret_cast<t_source*>(record);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i, ++self->position)
        out[i] = self->samples != nullptr && self->position < self->samples->size()
                     ? (*self->samples)[self->position]
                     : 0.0f;
}

inline t_module* create_source(const char* line)
{
    t_source* self = static_cast<t_source*>(std::calloc(1, sizeof(t_source)));
    module_init(&self->header, 0, 1);
    name_from_line(&self->header, line);
    self->header.process = source_process;
    return &self->header;
}

class KeyboardSynth : public SimpleSynth
{
public:
    KeyboardSynth(std::string creationText, int outputs, ModuleCreator creator)
        : text_(std::move(creationText)), outputs_(outputs), creator_(creator)
    {
    }

    bool describeGraph() override
    {
        addModule("sync", create_source, true, nullptr);
        if (addModule("kbd", creator_, true, text_.c_str()) == nullptr)
            return false;
        attachPolyTimeSaver("kbd");
        connect("sync", 1, "kbd", 1, true);
        addModule("cap", create_capture, true, std::to_string(outputs_).c_str());
        for (int k = 1; k <= outputs_; ++k)
            connect("kbd", k, "cap", k, true);
        return true;
    }

private:
    std::string text_;
    int outputs_;
    ModuleCreator creator_;
};

class RecordingSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override { messages.push_back(message); }
    std::vector<t_message> messages;
};

// A keyboard in a synth with MIDI helpers. Note frames are offsets within the next processed block.
class KeyboardTest : public ::testing::Test
{
protected:
    static constexpr int gate = 0;
    static constexpr int pitch = 1;
    static constexpr int velocity = 2;

    ~KeyboardTest() override
    {
        delete synth;
        midi_router_free(router);
    }

    // "bend channel voices" after the synth's rate and block size.
    void build(float bendRange, int voices, ModuleCreator creator = create_zv_polyvkey, int channel = 0)
    {
        voiceCount = voices;
        const std::string text =
            NumberText::format(bendRange) + " " + std::to_string(channel) + " " + std::to_string(voices);
        synth = new KeyboardSynth(text, 3 * voices, creator);
        ASSERT_TRUE(synth->initialize(nullptr, nullptr, &sink, &queue, 44100, router, nullptr, 32, 1));
        keyboard = synth->findModuleByInstanceName("kbd");
        ASSERT_NE(keyboard, nullptr);
        midi_router_reset(router);
    }

    void send(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2)
    {
        MidiEvent event{frame, status, data1, data2, 0, 0};
        midi_router_dispatch(router, &event, nullptr);
    }
    void noteOn(uint32_t frame, int key, int velocity = 100) { send(frame, 0x90, key, velocity); }
    void noteOff(uint32_t frame, int key) { send(frame, 0x80, key, 0); }
    void damper(uint32_t frame, bool down) { send(frame, 0xB0, 64, down ? 127 : 0); }
    void bendTo(uint32_t frame, int value) { send(frame, 0xE0, value & 0x7F, (value >> 7) & 0x7F); }

    // Processes a block with the MIDI sent since the last one.
    void run(int frames)
    {
        synth->process(router, outputs, frames, nullptr);
        midi_router_reset(router);
    }

    void setParameter(int id, int position)
    {
        synth->setIntParameter(static_cast<int>(keyboard->id), id, position);
    }

    void feedSync(const std::vector<float>& samples)
    {
        sync = samples;
        t_source* source = reinterpret_cast<t_source*>(synth->findModuleByInstanceName("sync"));
        source->samples = &sync;
        source->position = 0;
    }

    const std::vector<float>& captured(int voice, int signal) const
    {
        const t_capture* capture = reinterpret_cast<const t_capture*>(synth->findModuleByInstanceName("cap"));
        return (*capture->channels)[static_cast<size_t>(3 * voice + signal)];
    }
    float at(int voice, int signal, size_t frame) const { return captured(voice, signal).at(frame); }
    size_t length() const { return captured(0, gate).size(); }

    // First frame from `from` on where the voice's gate is on (above 0.1), or -1.
    long gateRise(int voice, size_t from = 0) const
    {
        const std::vector<float>& samples = captured(voice, gate);
        for (size_t i = from; i < samples.size(); ++i)
            if (samples[i] > 0.1f)
                return static_cast<long>(i);
        return -1;
    }
    long gateFall(int voice, size_t from) const
    {
        const std::vector<float>& samples = captured(voice, gate);
        for (size_t i = from; i < samples.size(); ++i)
            if (samples[i] <= 0.1f)
                return static_cast<long>(i);
        return -1;
    }

    MidiRouter* router = midi_router_create();
    RecordingSink sink;
    QelSimpleSynthQueue queue;
    KeyboardSynth* synth = nullptr;
    t_module* keyboard = nullptr;
    int voiceCount = 0;
    std::vector<float> sync;
    std::vector<float> left = std::vector<float>(4096);
    std::vector<float> right = std::vector<float>(4096);
    float* outputs[2] = {left.data(), right.data()};
};

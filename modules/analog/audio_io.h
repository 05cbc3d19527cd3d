// Where audio enters and leaves a synth graph. The synth finds these modules by their capabilities once the
// graph is built and, at the start of every process call, attaches the caller's buffers: the output pair to
// every `audio_out` module, the input source to every `audio_in` module. Output modules copy their input
// ports into the pair sub-block after sub-block; input modules copy from the source into their output ports.
// `audio_send` copies one input into a pair that only its holder attaches; `passthrough` copies N inputs to
// N outputs. The creators read "%f %d %63s" (passthrough "%f %d %d %63s") and answer null for a line
// without a rate and a block size.
#pragma once

#include "modular/graph/audio_in_source.h"
#include "modular/records/module.h"
#include "modular/records/standard_module.h"

// Ports of the audio modules, numbered from 1: the inputs of `stereo_audio_out` and `audio_send`, the outputs
// of `audio_in` and `stereo_audio_in`; a mono one has the left alone.
enum t_audio_port : int
{
    audio_port_left = 1,
    audio_port_right = 2,
};
// Message ids of `stereo_audio_out` and `audio_send`: the switch, and the lamp that shows it.
enum t_audio_output_param : int
{
    audio_output_on = 1,
    audio_output_lamp = 2,
};

t_module* create_audio_in(const char* line);
t_module* create_stereo_audio_in(const char* line);
t_module* create_stereo_audio_out(const char* line);
// Also the creator behind the registry's "audio_out" entry; the record's type name is "audio_send".
t_module* create_audio_send(const char* line);
t_module* create_passthrough(const char* line);

// Sixteen outputs, one per channel of the attached source; connected outputs of absent channels are silent.
class MultichannelAudioIn : public StandardModule
{
public:
    static constexpr const char* typeName = "multichannel_audio_in";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 16;

    void init(std::istream& arguments) override;
    void process(int frames) override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

private:
    AudioInSource* source_ = nullptr;
    t_audio_cursor cursor_ = nullptr;
};

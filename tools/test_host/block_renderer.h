// Renders a switched-on plug-in for any number of frames, as a host's audio thread does: blocks of at most
// the block size, each preceded by the MIDI that falls into it (delta frames relative to the block), with
// the host's transport moved on after every block. Output comes back as one float vector per channel.
#pragma once

#include "vst2/host_event_list.h"

#include <cstdint>
#include <vector>

class HostedPlugin;

using AudioChannels = std::vector<std::vector<float>>;

class BlockRenderer
{
public:
    BlockRenderer(HostedPlugin& plugin, int32_t blockSize);

    int32_t blockSize() const { return blockSize_; }

    // Renders `frames` frames; each message is sent before the block holding its frame (frames count from
    // the start of this call; messages at or past `frames` are not sent). Returns the plug-in's outputs.
    AudioChannels render(int64_t frames, std::vector<HostMidiMessage> midi);

private:
    void renderBlock(AudioChannels& out, int64_t position, int32_t length);

    HostedPlugin& plugin_;
    int32_t blockSize_;
    AudioChannels silentInputs_;
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;
};

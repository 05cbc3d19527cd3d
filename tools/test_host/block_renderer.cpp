/*
 * Plays MIDI through a plug-in block by block and gathers its output. render() walks the frame
 * range once and, for each block, sends the messages, processes the audio and moves the transport,
 * in that order. The plug-in writes straight into the result, while its inputs read from silent
 * buffers of one block's length.
 */
#include "tools/test_host/block_renderer.h"

#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

#include <algorithm>

// A block size below 1 becomes 1; with 0, render() would never advance.
BlockRenderer::BlockRenderer(HostedPlugin& plugin, int32_t blockSize)
    : plugin_(plugin), blockSize_(std::max(blockSize, 1)),
      silentInputs_(static_cast<size_t>(plugin.numInputs()),
                    std::vector<float>(static_cast<size_t>(blockSize_))),
      inputPointers_(silentInputs_.size()), outputPointers_(static_cast<size_t>(plugin.numOutputs()))
{
    // These pointers stay valid because the silent buffers are never resized.
    for (size_t i = 0; i < silentInputs_.size(); ++i)
        inputPointers_[i] = silentInputs_[i].data();
}

AudioChannels BlockRenderer::render(int64_t frames, std::vector<HostMidiMessage> midi)
{
    frames = std::max<int64_t>(frames, 0);
    // A stable sort keeps messages of the same frame in the order given.
    std::stable_sort(midi.begin(), midi.end(),
                     [](const HostMidiMessage& a, const HostMidiMessage& b) { return a.frame < b.frame; });
    AudioChannels out(outputPointers_.size(), std::vector<float>(static_cast<size_t>(frames)));
    auto next = midi.begin();
    for (int64_t position = 0; position < frames; position += blockSize_)
    {
        auto length = static_cast<int32_t>(std::min<int64_t>(blockSize_, frames - position));
        // With blocks of 64 and 100 frames, a message at frame 70 goes with the second block, 36
        // frames long, at delta 6.
        auto end = std::find_if(next, midi.end(),
                                [&](const HostMidiMessage& m) { return m.frame >= position + length; });
        // Messages before the start (negative frames) go with the first block at delta 0.
        for (auto it = next; it != end; ++it)
            it->frame = static_cast<int32_t>(std::max<int64_t>(it->frame - position, 0));
        plugin_.sendMidi(midi.data() + (next - midi.begin()), static_cast<int32_t>(end - next), 0);
        next = end;
        renderBlock(out, position, length);
        plugin_.host().advanceTransport(length);
    }
    return out;
}

void BlockRenderer::renderBlock(AudioChannels& out, int64_t position, int32_t length)
{
    for (size_t c = 0; c < out.size(); ++c)
        outputPointers_[c] = out[c].data() + position;
    plugin_.processReplacing(inputPointers_.data(), outputPointers_.data(), length);
}

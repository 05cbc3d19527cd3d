// The audio-thread side of the controller on its own: what a long run of chunks costs the audio thread.

#include "scripting/controller/controller_audio_block.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/clocks.h"
#include "realtime_probe.h"
#include "scripting/controller/controller_parameters.h"
#include "scripting/controller/midi_links.h"
#include "synth_controller_fixture.h"

namespace
{
// A DSP that keeps only counts, so that it allocates nothing itself. Every event carries its place in the
// order of publication in its extra word; an event that comes before one published earlier is counted.
class CountingDsp : public QelDSPInterface
{
public:
    uint32_t getParameterCount() override { return 3; }
    uint32_t getExportedParameterCount() override { return 2; }
    float getParameter(uint32_t) override { return 0.0f; }
    void setParameter(uint32_t, float) override { ++parameterSets; }
    uint32_t getSynthStateFloatCount() override { return 2; }
    float getSynthStateFloat(uint32_t index) override { return static_cast<float>(index); }
    bool process(const MidiEventBuffer* midi, MidiEventBuffer*, const float* const*, float* const* outputs,
                 uint32_t frames, uint32_t, uint32_t outputCount, const TransportRecord*) override
    {
        for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
        {
            ++events;
            if (midi->at(i).extra < lastPublished)
                ++outOfOrder;
            lastPublished = std::max(lastPublished, midi->at(i).extra);
        }
        for (uint32_t channel = 0; channel < outputCount; ++channel)
            for (uint32_t k = 0; k < frames; ++k)
                outputs[channel][k] = (k % 2 ? 0.9f : -0.9f);
        ++blocks;
        return true;
    }

    int parameterSets = 0;
    int events = 0;
    int outOfOrder = 0;
    int32_t lastPublished = -1;
    int blocks = 0;
};

// A block over a CountingDsp and an in-memory storage, running as after a resume.
struct RunningBlock
{
    RunningBlock()
    {
        block.bind(&dsp);
        parameters.bind(dsp, &storage);
        block.setSampleRate(48000.0f);
        block.setRunning(true);
        block.leaveSafeContext();
    }

    CountingDsp dsp;
    MemoryParameterController storage{2};
    ControllerParameters parameters;
    ControllerAudioBlock block{parameters};
};

// The chunk's events, numbered on from `published`.
void fillChunkMidi(MidiEventBuffer& midi, int chunk, int32_t& published)
{
    midi.clear();
    midi.insert(0, 0x90, 60, 100, 0, published++);
    midi.insert(10, 0xB0, 7, static_cast<uint8_t>(chunk % 128), 0, published++);
    midi.insert(20, 0xE0, 0, static_cast<uint8_t>(chunk % 128), 0, published++);
    midi.insert(30, 0xD0, 50, 0, 0, published++);
    midi.insert(40, 0xC0, 3, 0, 0, published++);
    midi.insert(100, 0x80, 60, 0, 0, published++);
}
} // namespace

TEST(ControllerAudioBlock, ChunksWithMidiParametersFadesAndMetersAllocateNothingAndTakeNoLock)
{
    RunningBlock run;
    MidiLink* link = run.block.enableMidiLinks()->getOrCreate(7, MidiLink::anyChannel, 3);
    ASSERT_NE(link, nullptr);
    for (int k = 0; k < MidiLink::curveLength; ++k)
        link->curve[k].store(static_cast<float>(k) / 127.0f);
    link->active.store(1);
    MidiEventBuffer midi;
    StereoChunk out(256);
    TransportRecord transport;
    transport.playing = true;
    int parks = 0;
    int silentChunks = -1;
    int32_t published = 0;

    RealtimeProbe probe;
    probe.start();
    for (int chunk = 0; chunk < 2000; ++chunk)
    {
        if (chunk % 10 == 3)
        {
            run.block.injectedMidi().stage(0, InjectedMidiRing::packMessage(0x90, 64, 90), published++,
                                           time_in_seconds());
            run.block.injectedMidi().publish(1);
        }
        fillChunkMidi(midi, chunk, published);
        run.storage.hostSets(chunk % 2, 0.001f * static_cast<float>(chunk));
        run.parameters.setPending(2, 0.5f + 0.0001f * static_cast<float>(chunk));
        if (chunk % 100 == 50)
            run.block.setSharedSlot(ControllerAudioBlock::slotParkRequest, 1.0f);
        if (chunk % 100 == 80)
            run.block.requestControllerPark();
        bool ranDsp = false;
        run.block.process(&midi, nullptr, nullptr, out.outputs(), 256, 0, 2, &transport, ranDsp);
        run.block.recordLoad(256);
        // A parked pass as the worker runs it, without a script, while three chunks go by silently.
        uint32_t request = 0;
        if (run.block.takeParked(request))
        {
            ++parks;
            run.block.setSharedSlot(ControllerAudioBlock::slotParkRequest, 0.0f);
            run.block.takeControllerPark();
            silentChunks = 0;
        }
        else if (silentChunks >= 0 && ++silentChunks == 3)
        {
            run.block.endParkedPass();
            silentChunks = -1;
        }
    }
    probe.stop();

    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(probe.allocations(), 0u);
    }
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
    // The run did the work it was meant to measure.
    EXPECT_EQ(parks, 40);
    EXPECT_EQ(run.dsp.blocks, 2000 - 40 * 3);
    // Every event arrives, in the order it was published.
    EXPECT_EQ(run.dsp.events, published);
    EXPECT_EQ(run.dsp.outOfOrder, 0);
    EXPECT_GT(run.dsp.parameterSets, 2000);
    EXPECT_GT(run.block.sharedSlot(ControllerAudioBlock::slotLevelLeft), 0.1f);
    EXPECT_FLOAT_EQ(run.block.sharedSlot(ControllerAudioBlock::slotPeakLeft), 0.9f);
    EXPECT_FLOAT_EQ(run.block.sharedSlot(ControllerAudioBlock::slotPressure), 50.0f);
}

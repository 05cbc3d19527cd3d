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

namespace
{
// A DSP that notes the frame, counted from its first chunk, at which each note-on and all-notes-off arrives.
class TimingDsp : public CountingDsp
{
public:
    bool process(const MidiEventBuffer* midi, MidiEventBuffer* out, const float* const* inputs,
                 float* const* outputs, uint32_t frames, uint32_t inputCount, uint32_t outputCount,
                 const TransportRecord* transport) override
    {
        for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
        {
            const MidiEvent& event = midi->at(i);
            if ((event.status & 0xF0) == 0x90)
                noteAt = framesDone + event.offset;
            else if ((event.status & 0xF0) == 0xB0 && event.data1 == 123)
                allNotesOffAt = framesDone + event.offset;
        }
        framesDone += frames;
        return CountingDsp::process(midi, out, inputs, outputs, frames, inputCount, outputCount, transport);
    }

    int64_t framesDone = 0;
    int64_t noteAt = -1;
    int64_t allNotesOffAt = -1;
};
} // namespace

// A state restored during play parks the DSP, and the MIDI that comes meanwhile waits with its spacing. When
// the host suspends and resumes at another rate before the parked pass ran (as it does for a rate change),
// that MIDI must keep its time at the new rate: an all-notes-off held a quarter of a second after a note at
// 192 kHz and replayed at 22.05 kHz with its old frames would come over two seconds after it.
TEST(ControllerAudioBlock, MidiHeldAcrossARateChangeKeepsItsTime)
{
    struct Case
    {
        float heldAt;
        float playedAt;
    };
    const Case cases[] = {
        {192000.0f, 22050.0f}, {22050.0f, 192000.0f}, {44100.0f, 48000.0f}, {48000.0f, 48000.0f}};
    constexpr double gapSeconds = 0.25;
    constexpr uint32_t chunk = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.heldAt) + " Hz to " + std::to_string(c.playedAt) + " Hz");
        TimingDsp dsp;
        MemoryParameterController storage{2};
        ControllerParameters parameters;
        parameters.bind(dsp, &storage);
        ControllerAudioBlock block{parameters};
        block.bind(&dsp);
        block.setSampleRate(c.heldAt);
        block.setRunning(true);
        block.leaveSafeContext();
        StereoChunk out(chunk);
        bool ranDsp = false;
        MidiEventBuffer none;
        block.process(&none, nullptr, nullptr, out.outputs(), chunk, 0, 2, nullptr, ranDsp);

        // The restore's park: the note comes with the chunk that parks, the all-notes-off a quarter of a
        // second later while the DSP is still parked.
        block.setSharedSlot(ControllerAudioBlock::slotParkRequest, 1.0f);
        MidiEventBuffer note;
        note.insert(0, 0x90, 60, 100, 0, 0);
        block.process(&note, nullptr, nullptr, out.outputs(), chunk, 0, 2, nullptr, ranDsp);
        ASSERT_EQ(block.dspState(), ControllerAudioBlock::dspParked);
        const auto gapFrames = static_cast<uint32_t>(gapSeconds * c.heldAt);
        for (uint32_t held = chunk; held < gapFrames; held += chunk)
            block.process(&none, nullptr, nullptr, out.outputs(), std::min(chunk, gapFrames - held), 0, 2,
                          nullptr, ranDsp);
        MidiEventBuffer allNotesOff;
        allNotesOff.insert(0, 0xB0, 123, 0, 0, 1);
        block.process(&allNotesOff, nullptr, nullptr, out.outputs(), chunk, 0, 2, nullptr, ranDsp);

        // Suspended before the parked pass, resumed at the new rate with the pass done.
        uint32_t request = 0;
        ASSERT_TRUE(block.takeParked(request));
        block.setSampleRate(c.playedAt);
        block.setSharedSlot(ControllerAudioBlock::slotParkRequest, 0.0f);
        block.endParkedPass();
        while (dsp.allNotesOffAt < 0 && dsp.framesDone < static_cast<int64_t>(10 * c.playedAt))
            block.process(&none, nullptr, nullptr, out.outputs(), chunk, 0, 2, nullptr, ranDsp);

        ASSERT_GE(dsp.noteAt, 0);
        ASSERT_GE(dsp.allNotesOffAt, 0);
        // Within a frame of the coarser rate.
        EXPECT_NEAR(static_cast<double>(dsp.allNotesOffAt - dsp.noteAt) / c.playedAt, gapSeconds,
                    2.0 / std::min(c.heldAt, c.playedAt));
    }
}

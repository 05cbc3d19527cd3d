/*
 * Plays the host and its audio thread by hand against one controller and checks what leaves it:
 * samples, MIDI, parameter sets and shared slots. A case calls start, runs chunks whose output
 * comes from the FakeDsp's pattern, then compares the buffers with what the DSP logged. The
 * controller's worker runs the parked pass under the controller's lock, so a case that needs the
 * DSP to stay parked holds that lock, lets go and then polls with eventually. Initialisation and
 * resume reach the DSP too, so cases that compare its whole log clear it after start.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/clocks.h"
#include "synth_controller_fixture.h"

namespace
{
// List the events by rising offset: FakeDsp::process stops at the first one whose offset lies at
// or beyond the block's frames, so a smaller offset behind it would not be logged.
MidiEventBuffer events(std::initializer_list<MidiEvent> list)
{
    MidiEventBuffer buffer;
    for (const MidiEvent& event : list)
        buffer.insertEvent(event);
    return buffer;
}

// The low four bits of `status` carry the channel counted from zero, so 0xB2 is a controller
// change on the third channel. The last two fields stay zero here.
MidiEvent message(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2)
{
    return MidiEvent{offset, status, data1, data2, 0, 0};
}

// Numbers are written in decimal, so a note-on 0x90 reads 144 and a note-off 0x80 reads 128: a
// note-on for key 60 at frame 10 becomes "10:144,60,100". The two last fields of the event are
// left out.
std::vector<std::string> describe(const std::vector<MidiEvent>& list)
{
    std::vector<std::string> texts;
    for (const MidiEvent& event : list)
        texts.push_back(std::to_string(event.offset) + ":" + std::to_string(event.status) + "," +
                        std::to_string(event.data1) + "," + std::to_string(event.data2));
    return texts;
}

// Queues one message due at `time`, as synth.injectMIDI does.
void inject(SynthController& controller, uint8_t status, uint8_t data1, uint8_t data2, double time)
{
    // Staging and publishing happen under one hold of the lock. The index given to stage counts
    // from the start of the unpublished batch, so a single message goes to place 0 and publish(1)
    // hands it over.
    CriticalSectionScope scope(controller.getLock());
    InjectedMidiRing& ring = controller.injectedMidi();
    ring.stage(0, InjectedMidiRing::packMessage(status, data1, data2), 0, time);
    ring.publish(1);
}
} // namespace

// A new instance has sounded nothing to fade in from: its first chunk, of the longest length a shell passes,
// plays what the DSP gives from its first sample, as later chunks do, so a note struck there is heard whole
// whatever the host's block.
TEST_F(SynthControllerTest, FirstChunkAndLaterChunksPassUnchanged)
{
    start();
    // StereoChunk fills its buffers with -9, so a sample the controller failed to write could not
    // pass for silence or for the pattern.
    StereoChunk first(1024);
    EXPECT_TRUE(chunk(first));
    EXPECT_EQ(first.left, std::vector<float>(1024, 0.5f));
    EXPECT_EQ(first.right, std::vector<float>(1024, 0.5f));

    StereoChunk second(64);
    chunk(second);
    EXPECT_EQ(second.left, std::vector<float>(64, 0.5f));
    EXPECT_EQ(second.right, std::vector<float>(64, 0.5f));
}

// Both fades are linear over the chunk. With 32 frames the fade-out has gain (32 - k) / 32 at
// frame k, from 1 down to 1/32, and the fade-in has k / 32, from 0 up to 31/32; the DSP's steady
// 0.5 is multiplied by these.
TEST_F(SynthControllerTest, ParkCycleFadesOutWaitsSilentlyAndFadesIn)
{
    start();
    StereoChunk warmUp(32);
    chunk(warmUp);

    // Holding the lock keeps the worker's parked pass back while the parked chunks are looked at.
    critical_section_enter(controller->getLock());
    // Setting the slot parks nothing by itself: the next chunk reads it, still plays the DSP while
    // fading out, and leaves the DSP parked with a request for the worker.
    controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
    StereoChunk out(32);
    chunk(out);
    EXPECT_EQ(out.left[0], 0.5f);
    EXPECT_FLOAT_EQ(out.left[31], 0.5f / 32.0f);
    EXPECT_EQ(controller->getDspState(), SynthController::dspParked);
    EXPECT_EQ(controller->getDspRequest(), SynthController::safeCallRequest);

    // The block count shows that the silent chunk is written without calling the DSP, which
    // belongs to the parked pass until it is freed.
    const int blocks = dsp.blocks.load();
    StereoChunk silent(32);
    EXPECT_TRUE(chunk(silent));
    EXPECT_EQ(silent.left, std::vector<float>(32, 0.0f));
    EXPECT_EQ(dsp.blocks.load(), blocks);
    critical_section_leave(controller->getLock());

    // The worker makes its pass on its own thread, hence the polling. Request and slot are read
    // right after the state turns free, so the pass has to clear both before it frees the DSP.
    ASSERT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));
    EXPECT_EQ(controller->getDspRequest(), 0u);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotParkRequest), 0.0f);
    StereoChunk after(32);
    chunk(after);
    EXPECT_EQ(after.left[0], 0.0f);
    EXPECT_FLOAT_EQ(after.left[31], 0.5f * 31.0f / 32.0f);
}

// The chunk that parks and the silent chunks after it hold their MIDI on one timeline; the next processed
// chunk plays it from its start with the spacing it came with, until a newer event arrives: the held events
// due after it are drawn forward to it and play before it.
TEST_F(SynthControllerTest, MidiOfTheParkedSpanKeepsItsOrderAndSpacing)
{
    start();
    critical_section_enter(controller->getLock());
    controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
    // This chunk parks the DSP and takes frames 0 to 63 of the held timeline, so the chunks after
    // it start at 64 and 128.
    StereoChunk out(64);
    chunk(out);
    dsp.midi.clear();

    const MidiEventBuffer held =
        events({message(10, 0x90, 60, 100), message(20, 0x90, 64, 90), message(70, 0x90, 1, 1)});
    chunk(out, &held);
    // A due time one second in the past makes the message due at once, however slowly the test
    // runs. The call enters the lock this thread already holds, so the lock must allow nested
    // entry.
    inject(*controller, 0x90, 67, 80, time_in_seconds() - 1.0);
    chunk(out);
    critical_section_leave(controller->getLock());
    // Without this wait the next chunk could still find the DSP parked, and its note-off would be
    // held with the rest instead of being played.
    ASSERT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));

    const MidiEventBuffer next = events({message(40, 0x80, 60, 0)});
    chunk(out, &next);
    // Held at 64 + 10, 64 + 20 and (injected, due before the third chunk) 128; the earliest plays at 0, the
    // next at 10, and the third, at 54 on that timeline, comes forward to the newer note-off at 40. The
    // event beyond the silent chunk's frames was the shell's to hand on later, not the controller's.
    EXPECT_EQ(describe(dsp.midi),
              (std::vector<std::string>{"0:144,60,100", "10:144,64,90", "40:144,67,80", "40:128,60,0"}));
}

// A key struck while the DSP is parked and released right after the park: the note-off, published last, must
// reach the DSP last, or the key hangs. Host events and injected ones alike.
TEST_F(SynthControllerTest, ANoteOffAfterAParkFollowsTheNoteOnsHeldDuringIt)
{
    start();
    StereoChunk out(64);
    chunk(out);
    for (const bool injected : {false, true})
    {
        SCOPED_TRACE(injected ? "injected" : "host");
        dsp.midi.clear();
        // One due time serves all three injected messages, so only the order of publishing can
        // tell the note-off from the note-ons.
        const double past = time_in_seconds() - 1.0;
        // The lock is kept across both chunks; otherwise the worker could free the DSP between
        // them and the second note would not be held.
        critical_section_enter(controller->getLock());
        controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
        const MidiEventBuffer first = events({message(10, 0x90, 62, 100)});
        if (injected)
            inject(*controller, 0x90, 62, 100, past);
        chunk(out, injected ? nullptr : &first);
        ASSERT_EQ(controller->getDspState(), SynthController::dspParked);
        const MidiEventBuffer second = events({message(30, 0x90, 60, 100)});
        if (injected)
            inject(*controller, 0x90, 60, 100, past);
        chunk(out, injected ? nullptr : &second);
        critical_section_leave(controller->getLock());
        ASSERT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));

        const MidiEventBuffer after = events({message(5, 0x80, 60, 0)});
        if (injected)
            inject(*controller, 0x80, 60, 0, past);
        chunk(out, injected ? nullptr : &after);
        // These two chunks cover frames 64 to 191 after the park. A second note left at its own
        // place, 84, would play here and be logged after its note-off.
        chunk(out);
        chunk(out);
        // Host: held at 10 and 64 + 30, played from 0 and 84, the second drawn forward to the note-off at 5.
        // Injected, all due at once: at 0 and 64, the second drawn forward to the note-off at 0.
        const std::vector<std::string> expected =
            injected ? std::vector<std::string>{"0:144,62,100", "0:144,60,100", "0:128,60,0"}
                     : std::vector<std::string>{"0:144,62,100", "5:144,60,100", "5:128,60,0"};
        EXPECT_EQ(describe(dsp.midi), expected);
    }
}

// A full ring of injections between two chunks and more future-dated events than any chunk plays all
// reach the DSP, each once, in the order they were queued.
TEST_F(SynthControllerTest, InjectedMidiLosesNothingUpToAFullRingAndManyFutureEvents)
{
    start();
    StereoChunk out(512);
    chunk(out);
    dsp.midi.clear();
    const double now = time_in_seconds();
    // All but the two places a skip keeps: the most a script can queue between two drains.
    const uint32_t burst = InjectedMidiRing::capacity - 2;
    {
        CriticalSectionScope scope(controller->getLock());
        InjectedMidiRing& ring = controller->injectedMidi();
        ASSERT_TRUE(ring.hasRoom(burst));
        // Each message carries its running number k in the `extra` field, because data2 repeats
        // after 128 messages and could not show a swap or a loss on its own.
        for (uint32_t k = 0; k < burst; ++k)
            ring.stage(k, InjectedMidiRing::packMessage(0xB0, 1, k % 128), static_cast<int32_t>(k),
                       now - 1.0);
        ring.publish(burst);
    }
    // Drains the nearly full ring, so that the second batch finds room in it.
    chunk(out);
    // Then 20000 due from a tenth of a second on, many times what one chunk hands the DSP.
    const uint32_t later = 20000;
    {
        CriticalSectionScope scope(controller->getLock());
        InjectedMidiRing& ring = controller->injectedMidi();
        for (uint32_t k = 0; k < later; ++k)
            ring.stage(k, InjectedMidiRing::packMessage(0xB0, 2, k % 128), static_cast<int32_t>(burst + k),
                       now + 0.1 + 1e-5 * k);
        ring.publish(later);
    }
    // The last event is due 0.3 s after `now`, while 300 chunks of 512 frames make about 3.5 s of
    // audio, which is ample. The bound lets a lost event end in a failed size check rather than an
    // endless loop.
    for (int k = 0; k < 300 && dsp.midi.size() < burst + later; ++k)
        chunk(out);
    ASSERT_EQ(dsp.midi.size(), burst + later);
    // With the size already right, every event standing at its own number rules out loss,
    // duplicates and swaps. Counting the mismatches gives one failure instead of thousands.
    size_t outOfOrder = 0;
    for (size_t k = 0; k < dsp.midi.size(); ++k)
        outOfOrder += dsp.midi[k].extra != static_cast<int32_t>(k);
    EXPECT_EQ(outOfOrder, 0u);
}

// The due time is turned into a frame on the chunks' own timeline: half a second at 44100 Hz is
// 22050 frames, although the loop renders without waiting for the clock.
TEST_F(SynthControllerTest, InjectedMidiDueLaterWaitsUntilItsFrame)
{
    start();
    const double injected = time_in_seconds();
    inject(*controller, 0x90, 72, 100, injected + 0.5);
    StereoChunk out(256);
    chunk(out);
    const double firstChunk = time_in_seconds();
    EXPECT_TRUE(dsp.midi.empty());

    // The start of the chunk about to be played, counted from the first chunk. It moves on only
    // after a chunk that brought no event, so at the end it is the start of the chunk that played
    // the message; the limit of 30000 ends the loop if none does.
    uint32_t position = 256;
    while (dsp.midi.empty() && position < 30000)
    {
        dsp.midi.clear();
        chunk(out);
        if (dsp.midi.empty())
            position += 256;
    }
    ASSERT_EQ(dsp.midi.size(), 1u);
    const uint32_t frame = position + dsp.midi[0].offset;
    // The first chunk starts after the injection, so the event cannot lie more than 22050 frames
    // into the audio. It starts no later than `firstChunk`, which gives the lower bound: 1 ms
    // between the two readings allows 22005, less one frame for rounding.
    EXPECT_LE(frame, 22050u);
    EXPECT_GE(frame, static_cast<uint32_t>((0.5 - (firstChunk - injected)) * 44100.0) - 1);
}

// A host change only stores the value and marks its index; the next chunk passes marked values to
// the DSP. The second chunk shows that the mark is used up, and a NaN is dropped before it gets
// there.
TEST_F(SynthControllerTest, HostParametersFlushWhenChangedAndNaNIsNotPassedOn)
{
    start();
    StereoChunk out(16);
    dsp.log.clear();
    storage.hostSets(1, 0.75f);
    chunk(out);
    chunk(out);
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 1 0.75"}));

    dsp.log.clear();
    storage.hostSets(0, NAN);
    chunk(out);
    EXPECT_TRUE(dsp.log.empty());
}

// Index 2 lies past the two exported parameters, so it is internal to the instrument. The write is
// kept until a chunk runs, which leaves the DSP to the audio thread, and reading it back gives the
// new value.
TEST_F(SynthControllerTest, InternalParametersReachTheDspOnceAtTheNextChunk)
{
    start();
    StereoChunk out(16);
    dsp.log.clear();
    {
        CriticalSectionScope scope(controller->getLock());
        controller->writeParameter(2, 0.125f, false);
    }
    EXPECT_TRUE(dsp.log.empty());
    chunk(out);
    chunk(out);
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 2 0.125"}));
    float value = 0.0f;
    EXPECT_TRUE(controller->readParameter(2, value));
    EXPECT_EQ(value, 0.125f);
}

// The FakeDsp starts with 0.1, 0.2 and 0.3 and the storage with zeros. The storage counts
// automation for each unsuppressed setParameter, so a count of zero means these writes were made
// with automation suppressed.
TEST_F(SynthControllerTest, InitialisationTeachesTheStorageTheDspValuesWithoutAutomation)
{
    start();
    EXPECT_EQ(storage.getParameter(0), 0.1f);
    EXPECT_EQ(storage.getParameter(1), 0.2f);
    EXPECT_EQ(storage.automation.load(), 0);
    EXPECT_EQ(controller->getParameterCount(), 3u);
    EXPECT_EQ(controller->getExportedParameterCount(), 2u);
}

// One MIDI event and the value a shared slot must hold after the chunk that carries it; `name`
// only labels a failure.
struct SlotCase
{
    const char* name;
    MidiEvent event;
    int slot;
    float value;
};

// The last-controller code is controller + value * 256 + channel * 65536 + 1048576, so controller
// 1 at 5 on the third channel gives 1180929. The largest code, 2064255, is below 2^24, so a float
// holds each one exactly. Bend joins two 7-bit halves, low one first: 64 * 128 = 8192 is the
// centre, and the ends, 8191 above and 8192 below, must still give exactly 1 and -1.
TEST_F(SynthControllerTest, MidiFillsTheControllerBendPressureAndProgramSlots)
{
    start();
    const SlotCase cases[] = {
        {"controller", message(0, 0xB0, 7, 100), 7, 100.0f},
        {"controller code", message(0, 0xB0, 7, 100), SynthController::slotLastController,
         7 + 100 * 256 + 1048576},
        {"code of channel 3", message(0, 0xB2, 1, 5), SynthController::slotLastController,
         1 + 5 * 256 + 2 * 65536 + 1048576},
        {"bend centre", message(0, 0xE0, 0, 64), SynthController::slotPitchBend, 0.0f},
        {"bend top", message(0, 0xE0, 127, 127), SynthController::slotPitchBend, 1.0f},
        {"bend bottom", message(0, 0xE0, 0, 0), SynthController::slotPitchBend, -1.0f},
        {"pressure", message(0, 0xD0, 99, 0), SynthController::slotPressure, 99.0f},
        {"program", message(0, 0xC0, 12, 0), SynthController::slotProgram, 12.0f},
    };
    StereoChunk out(16);
    for (const SlotCase& c : cases)
    {
        const MidiEventBuffer midi = events({c.event});
        chunk(out, &midi);
        EXPECT_EQ(controller->getSharedSlot(c.slot), c.value) << c.name;
    }
}

// Controller and program slots read -1 until a message fills them, which keeps "none yet" apart
// from a real 0. A note-on with velocity 0 is a note-off in MIDI and does not light the activity
// slot, while velocity 1 does.
TEST_F(SynthControllerTest, MidiActivityIsLitByPlayedNotesAndControlsOnly)
{
    start();
    StereoChunk out(16);
    EXPECT_EQ(controller->getSharedSlot(7), -1.0f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotProgram), -1.0f);
    const MidiEventBuffer quiet =
        events({message(0, 0x90, 60, 0), message(0, 0x80, 60, 0), message(0, 0xA0, 60, 9)});
    chunk(out, &quiet);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotMidiActivity), 0.0f);
    const MidiEventBuffer note = events({message(3, 0x91, 60, 1)});
    chunk(out, &note);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotMidiActivity), 1.0f);
}

TEST_F(SynthControllerTest, TransportAndLoadSlots)
{
    start();
    StereoChunk out(64);
    TransportRecord playing;
    playing.playing = true;
    playing.tempo = 93.5;
    chunk(out, nullptr, &playing);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPlaying), 1.0f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotTempo), 93.5f);
    const float load = controller->getSharedSlot(SynthController::slotLoad);
    EXPECT_TRUE(std::isfinite(load));
    EXPECT_GT(load, 0.0f);

    // Without a transport record the slots do not keep the last values: the host counts as stopped
    // and the tempo goes to 120.
    chunk(out);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPlaying), 0.0f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotTempo), 120.0f);

    // 512 frames at 44100 Hz last 11.6 ms: a block that takes at least 5.8 ms uses at least half of that.
    dsp.busyMicroseconds.store(5800);
    StereoChunk longer(512);
    chunk(longer);
    EXPECT_GE(controller->getSharedSlot(SynthController::slotLoad), 0.5f);
}

// Before the first chunk the getter answers 0 although the DSP would answer 0.75, so it reads the
// controller's copy and does not call the DSP from the reader's thread.
TEST_F(SynthControllerTest, StateFloatsAreCopiedAfterEveryChunk)
{
    start();
    EXPECT_EQ(controller->getStateFloat(1), 0.0f);
    StereoChunk out(8);
    chunk(out);
    EXPECT_EQ(controller->getStateFloatCount(), 2u);
    EXPECT_EQ(controller->getStateFloat(0), 0.25f);
    EXPECT_EQ(controller->getStateFloat(1), 0.75f);
}

TEST_F(SynthControllerTest, SoftClipperBendsOnlyWhatLiesBeyondSevenTenths)
{
    start();
    // The chunk is as long as the pattern, and the DSP starts the pattern anew in each block, so
    // left[i] is what became of pattern[i].
    dsp.pattern = {0.5f, 0.7f, 1.6f, -1.6f, 10.0f, -0.7f};
    StereoChunk out(6);
    chunk(out);
    chunk(out);
    EXPECT_EQ(out.left[0], 0.5f);
    EXPECT_EQ(out.left[1], 0.7f);
    // Up to 0.7 either way a sample passes exactly. Beyond that it is bent, alike for both signs,
    // and stays under 1: 1.6 leaves as 0.9625, and even 10 ends between 0.99 and 1.
    EXPECT_FLOAT_EQ(out.left[2], 0.9625f);
    EXPECT_FLOAT_EQ(out.left[3], -0.9625f);
    EXPECT_LT(out.left[4], 1.0f);
    EXPECT_GT(out.left[4], 0.99f);
    EXPECT_EQ(out.left[5], -0.7f);

    controller->setSoftClipping(false);
    chunk(out);
    EXPECT_EQ(out.left[4], 10.0f);
}

// The levels are mean squares, so a steady 0.5 settles at 0.25 and 0.25 at 0.0625; the peaks are
// plain magnitudes. Eight chunks of 1024 frames last about 0.19 s, enough for the quick level to
// settle while the slow one is still climbing.
TEST_F(SynthControllerTest, MetersFollowEachSideAndPeakHoldsOnlyRise)
{
    start();
    dsp.pattern = {0.5f};
    dsp.rightPattern = {0.25f};
    StereoChunk out(1024);
    for (int k = 0; k < 8; ++k)
        chunk(out);
    EXPECT_NEAR(controller->getSharedSlot(SynthController::slotLevelLeft), 0.25f, 0.01f);
    EXPECT_NEAR(controller->getSharedSlot(SynthController::slotLevelRight), 0.0625f, 0.01f);
    EXPECT_GT(controller->getSharedSlot(SynthController::slotSlowLevelLeft), 0.0f);
    EXPECT_LT(controller->getSharedSlot(SynthController::slotSlowLevelLeft), 0.25f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.5f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakRight), 0.25f);

    dsp.pattern = {0.125f};
    chunk(out);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.5f);
    // A chunk only raises a peak hold, so whoever shows it has to write 0 to let it fall; the next
    // chunk then starts again from its own peak, 0.125.
    controller->setSharedSlot(SynthController::slotPeakLeft, 0.0f);
    chunk(out);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.125f);
}

// A single NaN let into a running level would keep it NaN from then on, so samples have to be
// cleaned before they are metered. The denormal 1e-40 becomes zero as well, and only 0.25 counts
// towards the peak.
TEST_F(SynthControllerTest, NonFiniteOutputBecomesSilenceAndLeavesTheMetersFinite)
{
    start();
    dsp.pattern = {NAN, INFINITY, -INFINITY, 1e-40f, 0.25f};
    StereoChunk out(5);
    chunk(out);
    chunk(out);
    EXPECT_EQ(out.left, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.25f}));
    EXPECT_TRUE(std::isfinite(controller->getSharedSlot(SynthController::slotLevelLeft)));
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.25f);
}

// Blocks of zeros of either sign and of denormals all leave as +0, and the meters take them for silence.
TEST_F(SynthControllerTest, SilentBlocksLeaveAsPlusZeroAndTheMetersRest)
{
    start();
    const std::vector<std::vector<float>> patterns = {
        {0.0f}, {-0.0f}, {0.0f, -0.0f}, {1e-40f, -1e-40f, 0.0f}};
    for (const std::vector<float>& pattern : patterns)
    {
        dsp.pattern = pattern;
        dsp.rightPattern = pattern;
        StereoChunk out(64);
        chunk(out);
        chunk(out);
        // -0.0f compares equal to 0.0f, so the sign bit has to be looked at separately.
        for (const std::vector<float>* side : {&out.left, &out.right})
            for (float sample : *side)
                ASSERT_TRUE(sample == 0.0f && !std::signbit(sample)) << pattern.size();
        EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.0f);
        EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakRight), 0.0f);
        EXPECT_LT(controller->getSharedSlot(SynthController::slotLevelLeft), 1e-20f);
    }
}

// Calls process directly because chunk always passes two outputs. The array holds one pointer, so
// the controller must go by the output count and not touch outputs[1]; the right meter stays at 0.
TEST_F(SynthControllerTest, MonoOutputIsMeteredOnTheLeftOnly)
{
    start();
    std::vector<float> mono(16);
    float* outputs[] = {mono.data()};
    controller->process(nullptr, nullptr, nullptr, outputs, 16, true, 0, 1, nullptr);
    controller->process(nullptr, nullptr, nullptr, outputs, 16, true, 0, 1, nullptr);
    EXPECT_EQ(mono, std::vector<float>(16, 0.5f));
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakLeft), 0.5f);
    EXPECT_EQ(controller->getSharedSlot(SynthController::slotPeakRight), 0.0f);
}

// A resume gives the DSP every parameter, changed or not and internal ones too, and resets it
// afterwards, so the reset already sees the stored values. A second resume while running changes
// neither the DSP nor the rate.
TEST_F(SynthControllerTest, ResumeLoadsTheStorageIntoTheDspAndResetsItOnlyOnce)
{
    start(nullptr, false);
    storage.hostSets(0, 0.5f);
    dsp.log.clear();
    EXPECT_TRUE(controller->isInSafeContext());
    EXPECT_TRUE(controller->resume(48000.0f));
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 0 0.5", "set 1 0.2", "set 2 0.3", "reset 48000"}));
    EXPECT_FALSE(controller->isInSafeContext());
    EXPECT_EQ(controller->getSampleRate(), 48000.0f);
    EXPECT_TRUE(controller->resume(44100.0f));
    EXPECT_EQ(dsp.resets.load(), 1);
    EXPECT_EQ(controller->getSampleRate(), 48000.0f);
}

// A suspend with nothing running still reports success, so a host may call it before its first
// resume.
TEST_F(SynthControllerTest, SuspendWithoutResumeDoesNothingAndPairsWithResume)
{
    start(nullptr, false);
    EXPECT_TRUE(controller->suspend());
    EXPECT_TRUE(controller->isInSafeContext());
    controller->resume(44100.0f);
    EXPECT_TRUE(controller->suspend());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(controller->isInSafeContext());
    EXPECT_EQ(controller->getDspState(), SynthController::dspFree);
}

TEST_F(SynthControllerTest, SuspendGivesUpOnADspThatIsNotReleasedAndLeavesItAlone)
{
    start();
    dsp.blocked.store(true);
    std::thread audio(
        [&]
        {
            StereoChunk out(16);
            chunk(out);
        });
    // The suspend must come while the audio thread is inside the DSP; without this wait it could
    // get in first and succeed.
    ASSERT_TRUE(eventually([&] { return dsp.entered.load(); }));
    // The wait for the DSP is bounded: when it runs out, suspend returns false and leaves the
    // controller running, outside the safe context, with the DSP still in the chunk's hands. Once
    // the chunk has ended, the same call succeeds.
    EXPECT_FALSE(controller->suspend());
    EXPECT_EQ(controller->getDspState(), SynthController::dspInUse);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_FALSE(controller->isInSafeContext());
    // Has to come before the join, since the audio thread cannot leave process while `blocked` is
    // set.
    dsp.blocked.store(false);
    audio.join();
    EXPECT_TRUE(controller->suspend());
    EXPECT_EQ(dsp.shutdowns.load(), 0);
}

TEST_F(SynthControllerTest, ChunksBetweenSuspendAndResumeAreSilentAndLeaveTheDspAlone)
{
    start();
    StereoChunk out(16);
    chunk(out);
    ASSERT_TRUE(controller->suspend());
    const int blocks = dsp.blocks.load();
    dsp.midi.clear();
    // The buffer still holds the sound of the chunk before, so the zeros below show that a
    // suspended chunk writes its outputs. Its note is dropped and not queued, unlike MIDI that
    // arrives while the DSP is parked.
    const MidiEventBuffer note = events({message(2, 0x90, 60, 100)});
    chunk(out, &note);
    EXPECT_EQ(out.left, std::vector<float>(16, 0.0f));
    EXPECT_EQ(out.right, std::vector<float>(16, 0.0f));
    EXPECT_EQ(dsp.blocks.load(), blocks);
    EXPECT_EQ(controller->getDspState(), SynthController::dspFree);

    // What the suspended instrument was sent is not played after the resume either.
    ASSERT_TRUE(controller->resume(44100.0f));
    chunk(out);
    EXPECT_EQ(dsp.blocks.load(), blocks + 1);
    EXPECT_TRUE(dsp.midi.empty());
}

// The DSP belongs to the fixture and outlives the controller, so its counter can still be read
// after the release.
TEST_F(SynthControllerTest, ReleaseShutsTheDspDownOnce)
{
    start();
    controller.reset();
    EXPECT_EQ(dsp.shutdowns.load(), 1);
}

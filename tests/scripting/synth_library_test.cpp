/*
 * Runs short Lua snippets against the `synth` table through `run` and `eval` and compares what
 * reaches the parameter storage, the fake DSP and the output samples. `run` answers "ok" or the
 * error's text, while `eval` answers an expression's value as text. The controller is started
 * before each test, so a script call acts as if the audio were running until `suspend()` is
 * called. The test thread plays the audio thread by calling `chunk`, which is where queued
 * parameters, MIDI and fades take effect. Checks made before and after a chunk therefore tell
 * immediate effects from deferred ones.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/clocks.h"
#include "synth_controller_fixture.h"

namespace
{
// Each event becomes its status and two data bytes in decimal, so 0x90, 60, 100 reads
// "144,60,100". Offset and `extra` are left out, so tests that depend on them must look at
// `dsp.midi` directly.
std::vector<std::string> synth_library_describe(const std::vector<MidiEvent>& list)
{
    std::vector<std::string> texts;
    for (const MidiEvent& event : list)
        texts.push_back(std::to_string(event.status) + "," + std::to_string(event.data1) + "," +
                        std::to_string(event.data2));
    return texts;
}

class SynthLibrary : public SynthControllerTest
{
protected:
    void SetUp() override { start(); }

    // One chunk; answers the MIDI the DSP got in it.
    std::vector<std::string> chunkMidi()
    {
        // Cleared first, so that events recorded during earlier chunks cannot show up in the
        // answer.
        dsp.midi.clear();
        StereoChunk out(64);
        chunk(out);
        return synth_library_describe(dsp.midi);
    }
};
} // namespace

TEST_F(SynthLibrary, ParameterIndicesAreOneBasedWithZeroNamingTheFirst)
{
    // The storage counts from 0 and the script from 1, so storage index 0 is script parameter 1.
    // Script index 0 is an alias for it, while 4 and -1 lie outside the three parameters and give
    // nil instead of an error.
    storage.hostSets(0, 0.6f);
    EXPECT_EQ(eval("synth.parameterCount"), "3");
    EXPECT_EQ(eval("synth.getParameter(1)"), eval("synth.getParameter(0)"));
    EXPECT_FLOAT_EQ(std::stof(eval("synth.getParameter(1)")), 0.6f);
    EXPECT_EQ(eval("synth.getParameter(4)"), "nil");
    EXPECT_EQ(eval("synth.getParameter(-1)"), "nil");
    // `pcall` returns a status and then the message; `select(2, ...)` keeps the message for the
    // search.
    EXPECT_NE(eval("select(2, pcall(synth.getParameter, 'x'))").find("number expected"), std::string::npos);

    ASSERT_EQ(run("synth.setParameter(0, 0.5) synth.setParameter(2, 0.25)"), "ok");
    EXPECT_EQ(storage.getParameter(0), 0.5f);
    EXPECT_EQ(storage.getParameter(1), 0.25f);
}

TEST_F(SynthLibrary, HostParametersGoToTheStorageWithOrWithoutAutomation)
{
    ASSERT_EQ(run("synth.setParameter(1, 0.9)"), "ok");
    EXPECT_EQ(storage.automation.load(), 1);
    ASSERT_EQ(run("synth.setParameterWithoutAutomation(1, 0.8)"), "ok");
    // Still 1: the second call changed the value without counting as automation, and the
    // suppression it may need must not outlast the call.
    EXPECT_EQ(storage.automation.load(), 1);
    EXPECT_EQ(storage.getParameter(0), 0.8f);
    EXPECT_FALSE(storage.isAutomationSuppressed());

    dsp.log.clear();
    chunkMidi();
    // The writes of 0.9 and 0.8 arrive as a single set, because the chunk passes on the latest
    // value only.
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 0 0.8"}));
}

TEST_F(SynthLibrary, InternalParametersWaitForTheNextChunkWhileRunningAndGoStraightInWhenSuspended)
{
    dsp.log.clear();
    ASSERT_EQ(run("synth.setParameter(3, 4)"), "ok");
    // The script reads back its own write at once, although the DSP has not been given it yet.
    EXPECT_EQ(eval("synth.getParameter(3)"), "4");
    EXPECT_TRUE(dsp.log.empty());
    chunkMidi();
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 2 4"}));

    controller->suspend();
    dsp.log.clear();
    ASSERT_EQ(run("synth.setParameter(3, 5) synth.setParameter(1, 0.5)"), "ok");
    // Suspended, no chunk is needed, and the sets reach the DSP in call order, the host
    // parameter's included.
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 2 5", "set 0 0.5"}));
}

TEST_F(SynthLibrary, EditGesturesTakeZeroBasedHostIndices)
{
    // Only host indices 0 and 1 are recorded, so 2 and -1 vanish silently. The end call takes 'x'
    // as 0 and logs "end 0", whereas the begin call raises an error for the same argument.
    ASSERT_EQ(run("synth.beginParameterChange(0) synth.endParameterChange('x') synth.beginParameterChange(1) "
                  "synth.beginParameterChange(2) synth.endParameterChange(-1)"),
              "ok");
    EXPECT_EQ(storage.gestures, (std::vector<std::string>{"begin 0", "end 0", "begin 1"}));
    EXPECT_NE(run("synth.beginParameterChange('x')"), "ok");
}

TEST_F(SynthLibrary, RefreshTakesValuesTheDspChangedItself)
{
    // Suspended, the test thread may stand in for whatever changed the DSP.
    controller->suspend();
    ASSERT_EQ(run("synth.setParameter(2, 0.2)"), "ok");
    dsp.values[1] = 0.66f;
    dsp.values[2] = 0.77f;
    // The range is one-based and its end may exceed the count: 2 to 99 covers parameters 2 and 3,
    // whose values come from `dsp.values[1]` and `dsp.values[2]`.
    ASSERT_EQ(run("synth.refreshParameters(2, 99)"), "ok");
    EXPECT_FLOAT_EQ(storage.getParameter(1), 0.66f);
    EXPECT_EQ(eval("synth.getParameter(3) == synth.getParameter(3) and math.abs(synth.getParameter(3) - "
                   "0.77) < 1e-6"),
              "true");
}

// Outside a safe context the DSP is the audio thread's: the refresh waits for a park between a faded-out and
// a faded-in chunk instead of cutting the sound.
TEST_F(SynthLibrary, RefreshOutsideASafeContextFadesOutAndIn)
{
    StereoChunk out(32);
    chunk(out);
    const struct
    {
        const char* call;
        // How many DSP resets the call is expected to add; a refresh adds none.
        int resets;
    } cases[] = {{"synth.refreshParameters(3, 3)", 0}};
    for (const auto& c : cases)
    {
        const int resets = dsp.resets.load();
        dsp.values[2] = 0.77f;
        {
            // The worker's pass waits while the test plays the audio thread.
            CriticalSectionScope scope(controller->getLock());
            ASSERT_EQ(run(c.call), "ok");
            EXPECT_EQ(dsp.resets.load(), resets) << c.call;
            EXPECT_EQ(controller->getDspState(), SynthController::dspFree) << c.call;
            chunk(out);
            EXPECT_EQ(controller->getDspState(), SynthController::dspParked) << c.call;
            EXPECT_FLOAT_EQ(out.left[0], 0.5f) << c.call;
            // The fade spans the 32 frames of the chunk, with a gain of (32 - i) / 32 at frame i:
            // the full 0.5 at frame 0 and 0.5 / 32 at frame 31. The next chunk is silent because
            // the DSP is parked.
            EXPECT_FLOAT_EQ(out.left[31], 0.5f / 32.0f) << c.call;
            chunk(out);
            EXPECT_EQ(out.left[16], 0.0f) << c.call;
        }
        // With the lock released, `idle` does the pending refresh and frees the DSP. The following
        // chunk fades in from 0, reaching 16 / 32 of 0.5, or 0.25, at frame 16.
        controller->idle();
        EXPECT_EQ(controller->getDspState(), SynthController::dspFree) << c.call;
        EXPECT_EQ(dsp.resets.load(), resets + c.resets) << c.call;
        chunk(out);
        EXPECT_EQ(out.left[0], 0.0f) << c.call;
        EXPECT_FLOAT_EQ(out.left[16], 0.25f) << c.call;
    }
    EXPECT_EQ(eval("math.abs(synth.getParameter(3) - 0.77) < 1e-6"), "true");
}

// The reset is the audio thread's own: the chunks after it fade out over 88 frames (2 ms), reset the DSP there
// and fade in again, never parking it; nothing waits for them.
TEST_F(SynthLibrary, ResetOutsideASafeContextComesWithinTheNextChunks)
{
    StereoChunk out(32);
    chunk(out);
    const int resets = dsp.resets.load();
    ASSERT_EQ(run("synth.reset()"), "ok");
    EXPECT_EQ(dsp.resets.load(), resets);
    // Frame 88 falls in the third chunk, which covers frames 64 to 95, so the count rises by one
    // at k = 2 and then stays. By the end of the sixth chunk, 192 frames on, the output is back at
    // its full 0.5.
    const int expected[] = {0, 0, 1, 1, 1, 1};
    for (int k = 0; k < 6; ++k)
    {
        chunk(out);
        EXPECT_EQ(controller->getDspState(), SynthController::dspFree) << k;
        EXPECT_EQ(dsp.resets.load(), resets + expected[k]) << k;
    }
    EXPECT_FLOAT_EQ(out.left[31], 0.5f);
}

TEST_F(SynthLibrary, ResetInASafeContextWaitsForTheParkedPass)
{
    controller->suspend();
    const int resets = dsp.resets.load();
    ASSERT_EQ(run("synth.reset()"), "ok");
    // Even when suspended, the call itself leaves the DSP alone, so the count read right after it
    // is unchanged.
    EXPECT_EQ(dsp.resets.load(), resets);
    EXPECT_EQ(eval("synth.isInSafeContext()"), "true");
}

TEST_F(SynthLibrary, SamplingRateAndSafeContext)
{
    EXPECT_EQ(eval("synth.getSamplingRate()"), "44100");
    EXPECT_EQ(eval("synth.isInSafeContext()"), "false");
    controller->suspend();
    controller->resume(48000.0f);
    EXPECT_EQ(eval("synth.getSamplingRate()"), "48000");
}

TEST_F(SynthLibrary, AtomicSlotsCheckTheirArgumentsLoosely)
{
    // Slot 144 is out of range: reading it gives 0, and writing it must not spill into 143. Slot 7
    // holds -1, yet a read with a surplus argument answers 0 instead of the slot's value. The
    // cases share one controller, so a slot written by one stays written for the next.
    const std::pair<const char*, const char*> cases[] = {
        {"synth.setDSPAtomicSlot(5, 0.5) return synth.getDSPAtomicSlot(5)", "0.5"},
        {"return synth.getDSPAtomicSlot(144)", "0"},
        {"synth.setDSPAtomicSlot(144, 1) return synth.getDSPAtomicSlot(143)", "0"},
        {"synth.setDSPAtomicSlot(135) return synth.getDSPAtomicSlot(135)", "0"},
        {"return synth.getDSPAtomicSlot(7, 8)", "0"},
        {"return synth.getDSPAtomicSlot(7)", "-1"},
        {"return synth.getDSPAtomicSlot(137)", "120"},
    };
    // `eval` takes an expression, so the statements are wrapped in a function that is called on
    // the spot.
    for (const auto& c : cases)
        EXPECT_EQ(eval(std::string("(function() ") + c.first + " end)()"), c.second) << c.first;
}

TEST_F(SynthLibrary, StateFloatsAreOneBasedAndBadIndicesRaise)
{
    chunkMidi();
    EXPECT_EQ(eval("synth.getSynthStateFloat(1)"), "0.25");
    EXPECT_EQ(eval("synth.getSynthStateFloat(2)"), "0.75");
    // Unlike `getParameter`, index 0 is no alias here, and a bad index raises an error that names
    // the valid range.
    EXPECT_NE(run("synth.getSynthStateFloat(0)").find("Bad synth state index: 0, should be between 1 and 2"),
              std::string::npos);
    EXPECT_NE(run("synth.getSynthStateFloat(3)").find("Bad synth state index: 3, should be between 1 and 2"),
              std::string::npos);
}

TEST_F(SynthLibrary, InjectedMidiComesInGroupsOfFour)
{
    // Nine arguments make two complete groups; the lone 0x90 left over is dropped without an
    // error.
    ASSERT_EQ(run("local t = timestamp() synth.injectMIDI(0x90, 60, 100, t, 0x80, 60, 0, t, 0x90)"), "ok");
    EXPECT_EQ(chunkMidi(), (std::vector<std::string>{"144,60,100", "128,60,0"}));
    // Values are cut to their low byte: 0x191 becomes 0x91 (145), 317 becomes 61 and -1 becomes
    // 255.
    ASSERT_EQ(run("synth.injectMIDI(0x190 + 1, 256 + 61, -1, 0)"), "ok");
    EXPECT_EQ(chunkMidi(), (std::vector<std::string>{"145,61,255"}));
    ASSERT_EQ(run("synth.injectMIDI(0x90, 60)"), "ok");
    EXPECT_TRUE(chunkMidi().empty());
}

TEST_F(SynthLibrary, AnInjectionWithABadArgumentQueuesNothing)
{
    // The first group is valid, but the 'x' in the second must keep it out of the queue too. The
    // later injection arriving alone shows that nothing was left behind.
    EXPECT_NE(run("synth.injectMIDI(0x90, 60, 100, 0, 0x90, 'x', 100, 0)"), "ok");
    EXPECT_TRUE(chunkMidi().empty());
    ASSERT_EQ(run("synth.injectMIDI(0x90, 62, 100, 0)"), "ok");
    EXPECT_EQ(chunkMidi(), (std::vector<std::string>{"144,62,100"}));
}

TEST_F(SynthLibrary, SpecialEventsCarryTheirValueInTheExtraWord)
{
    ASSERT_EQ(run("synth.injectMIDISpecial(3, 4, 0.75, 0)"), "ok");
    dsp.midi.clear();
    StereoChunk out(64);
    chunk(out);
    ASSERT_EQ(dsp.midi.size(), 1u);
    EXPECT_EQ(dsp.midi[0].status, 0xF0);
    EXPECT_EQ(dsp.midi[0].data1, 3);
    EXPECT_EQ(dsp.midi[0].data2, 4);
    float value = 0.0f;
    // The float's bits travel unconverted in `extra`, so they are copied out rather than cast.
    std::memcpy(&value, &dsp.midi[0].extra, sizeof value);
    EXPECT_EQ(value, 0.75f);
}

TEST_F(SynthLibrary, SkipDropsWhatCameBeforeAndSendsAllNotesOffFirst)
{
    ASSERT_EQ(run("synth.injectMIDI(0x90, 60, 100, timestamp() + 100) synth.skipInjectedMIDI() "
                  "synth.injectMIDI(0x90, 64, 100, 0)"),
              "ok");
    // 176,123,0 is the all-notes-off controller on channel 1, placed before the note injected
    // after the skip. The empty second chunk shows that the earlier note was dropped, not merely
    // late.
    EXPECT_EQ(chunkMidi(), (std::vector<std::string>{"176,123,0", "144,64,100"}));
    EXPECT_TRUE(chunkMidi().empty());
}

TEST_F(SynthLibrary, MidiLinksMoveInternalParametersThroughTheMapObject)
{
    // A nil channel matches any: the message below is on channel 5 (0xB4) and still moves
    // parameter 3.
    ASSERT_EQ(run("synth.enableMIDILinks() synth.midiMapController:Add(7, nil, 3, {0, 1})"), "ok");
    EXPECT_EQ(eval("type(synth.midiMapController)"), "userdata");
    dsp.log.clear();
    MidiEventBuffer midi;
    midi.insert(0, 0xB4, 7, 100, 0, 0);
    StereoChunk out(64);
    chunk(out, &midi);
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 2 1"}));
    EXPECT_EQ(eval("synth.getParameter(3)"), "1");

    // Tied to channel 1, the link ignores the 0xB4 message and leaves 0.1 in place, then follows
    // 0xB0.
    ASSERT_EQ(run("synth.enableMIDILinks() synth.midiMapController:Add(7, 1, 1, {0.125})"), "ok");
    chunk(out, &midi);
    EXPECT_EQ(storage.getParameter(0), 0.1f);
    MidiEventBuffer firstChannel;
    firstChannel.insert(0, 0xB0, 7, 1, 0, 0);
    chunk(out, &firstChannel);
    EXPECT_EQ(storage.getParameter(0), 0.125f);
}

TEST_F(SynthLibrary, SoftClippingCanBeSwitchedOff)
{
    dsp.pattern = {1.6f};
    StereoChunk out(8);
    chunk(out);
    ASSERT_EQ(run("synth.setSoftClipping(false)"), "ok");
    chunk(out);
    EXPECT_EQ(out.left[0], 1.6f);
    ASSERT_EQ(run("synth.setSoftClipping(true)"), "ok");
    chunk(out);
    // The same 1.6 that passed unchanged with clipping off comes out as 0.9625 once it is on
    // again.
    EXPECT_FLOAT_EQ(out.left[0], 0.9625f);
}

TEST_F(SynthLibrary, DebugPrintJoinsItsArgumentsIntoOneLine)
{
    testing::internal::CaptureStderr();
    ASSERT_EQ(run("synth.debugPrint('a', 1, true, nil)"), "ok");
    // The arguments are joined without separators, with booleans and nil spelled out and one
    // newline at the end.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a1truenil\n");
}

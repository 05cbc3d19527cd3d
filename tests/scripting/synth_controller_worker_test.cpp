#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "decimal_comma_locale.h"
#include "modules/catalogue/built_in_types.h"
#include "platform/clocks.h"
#include "realtime_probe.h"
#include "scripting/controller/gui_message_channel.h"
#include "scripting/dsp/product_synth.h"
#include "synth_controller_fixture.h"
#include "thread_wakeups.h"

namespace
{
// A controller script that counts its hooks and keeps what they saw in globals.
const char countingScript[] = R"lua(
idles, safes, requests, messages = 0, 0, {}, {}
callbacks = {}
function callbacks.initialize() initialized = synth.isInSafeContext() end
function callbacks.idle()
  idles = idles + 1
  if spin then signalTest() while true do end end
  if sleepFor then local ms = sleepFor sleepFor = nil signalTest() msleep(ms) end
  if spinInCoroutine then coroutine.wrap(function() signalTest() while true do end end)() end
  halfText = tostring(0.5)
end
function callbacks.safe()
  safes = safes + 1
  safeAt = timestamp()
  safeWasSafe = synth.isInSafeContext()
  slotDuringSafe = synth.getDSPAtomicSlot(134)
  if safeAction then safeAction() end
end
function callbacks.handleDSPRequest(kind, argument) requests[#requests + 1] = kind .. ' ' .. argument end
function callbacks.dispatchGUIMessage(bytes) messages[#messages + 1] = bytes end
function callbacks.saveState()
  saves = (saves or 0) + 1
  return string.rep('x', 10 * saves)
end
function callbacks.restoreState(bytes) restored = bytes end
)lua";

// Restores as the product's script does: the next chunk resets the DSP between a fade-out and a fade-in.
const char resettingScript[] = R"lua(
callbacks = {}
function callbacks.restoreState(bytes) restored = bytes synth.reset() end
)lua";

// Restores through the safe hook: the reset waits for a park between a faded-out and a faded-in chunk.
const char restoringScript[] = R"lua(
callbacks = {}
function callbacks.restoreState(bytes) restored = bytes synth.setDSPAtomicSlot(134, 1) end
function callbacks.safe() synth.reset() end
)lua";

MidiEventBuffer noteEvents(std::initializer_list<MidiEvent> list)
{
    MidiEventBuffer buffer;
    for (const MidiEvent& event : list)
        buffer.insertEvent(event);
    return buffer;
}

std::vector<std::string> describeNotes(const std::vector<MidiEvent>& list)
{
    std::vector<std::string> texts;
    for (const MidiEvent& event : list)
        texts.push_back(std::to_string(event.offset) + ":" + std::to_string(event.status) + "," +
                        std::to_string(event.data1));
    return texts;
}

std::atomic<bool> sentinelCollected{false};
std::atomic<int> signals{0};

int markCollected(lua_State*)
{
    sentinelCollected.store(true);
    return 0;
}

// Lets a script that is about to hold the lock for good tell the test so.
int signalTest(lua_State*)
{
    signals.fetch_add(1);
    return 0;
}

class ControllerWorker : public SynthControllerTest
{
protected:
    void startScript(const char* script, bool resumed = true)
    {
        install.write("synth_controller.lua", script);
        start(productSupportScriptPath, resumed);
        signals.store(0);
        CriticalSectionScope scope(controller->getLock());
        lua_register(controller->getLuaState(), "signalTest", signalTest);
    }

    // Starts `script` with the synth's end of the editor channel, after running `prepare` in its state.
    void startWithEditor(const char* script, const char* prepare = "")
    {
        install.write("synth_controller.lua", script);
        controller.reset(new SynthController(productSupportScriptPath, productPrelude));
        ASSERT_EQ(run(prepare), "ok");
        controller->initialize(&dsp, &storage, &synthEnd);
    }

    // Plays `count` frames in blocks of `frames`, striking `note` (none for 0) at the first, and adds the
    // left channel to `heard`.
    void renderInBlocks(uint32_t frames, uint32_t count, uint8_t note, std::vector<float>& heard)
    {
        for (uint32_t done = 0; done < count;)
        {
            StereoChunk out(std::min(frames, count - done));
            MidiEventBuffer notes;
            if (note != 0 && done == 0)
                notes.insertEvent({0, 0x90, note, 100, 0, 0});
            chunk(out, &notes);
            heard.insert(heard.end(), out.left.begin(), out.left.end());
            done += static_cast<uint32_t>(out.left.size());
        }
    }

    // The controller goes before the channel it uses.
    void TearDown() override { controller.reset(); }

    ProductInstall install;
    GuiMessageChannel channel;
    QelSimpleGUICommunicationForSynth synthEnd{channel};
    QelSimpleGUICommunicationForGUI guiEnd{channel};
};
} // namespace

TEST_F(ControllerWorker, InitializeRunsInASafeContextAndTheWorkerRunsTheIdleHook)
{
    startScript(countingScript);
    EXPECT_EQ(eval("initialized"), "true");
    EXPECT_TRUE(eventually([&] { return eval("idles") != "error" && std::stod(eval("idles")) >= 3; }));
}

TEST_F(ControllerWorker, ScriptsOnTheWorkerWriteNumbersTheSameInAnyProcessLocale)
{
    DecimalCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale here";
    // Not resumed: a resume runs the idle hook on the host's thread.
    startScript(countingScript, false);
    ASSERT_TRUE(eventually([&] { return eval("halfText") != "nil"; }));
    EXPECT_EQ(eval("halfText"), "0.5");
}

// A note struck while a restored state parks the DSP for its reset sounds after the reset, with the spacing
// it was played with, and its note-off after it.
TEST_F(ControllerWorker, NotesStruckRightAfterARestoreSoundAfterTheReset)
{
    startScript(restoringScript);
    StereoChunk out(64);
    chunk(out);
    const int resets = dsp.resets.load();
    {
        // The worker's pass waits while the test plays the audio thread.
        CriticalSectionScope scope(controller->getLock());
        ASSERT_TRUE(controller->restoreState("state", 5));
        dsp.midi.clear();
        const MidiEventBuffer parking = noteEvents({{10, 0x90, 60, 100, 0, 0}});
        chunk(out, &parking);
        ASSERT_EQ(controller->getDspState(), SynthController::dspParked);
        const MidiEventBuffer parked = noteEvents({{5, 0x90, 62, 100, 0, 0}, {40, 0x80, 62, 0, 0, 0}});
        chunk(out, &parked);
        const MidiEventBuffer later = noteEvents({{3, 0x80, 60, 0, 0, 0}});
        chunk(out, &later);
    }
    controller->idle();
    EXPECT_EQ(dsp.resets.load(), resets + 1);
    EXPECT_TRUE(dsp.midi.empty());
    chunk(out);
    chunk(out);
    // Held at 10, 64 + 5, 64 + 40 and 128 + 3; the first plays at the start of the first chunk after.
    EXPECT_EQ(describeNotes(dsp.midi),
              (std::vector<std::string>{"0:144,60", "59:144,62", "30:128,62", "57:128,60"}));
}

// A host rendering back to back leaves the worker no turn: once the silent chunks run a quarter of a second
// (10.8 chunks of 1024 at 44100 Hz) ahead of the clock, the parked pass runs on the host's thread, whichever
// of the two gets there first.
TEST_F(ControllerWorker, ARestoreSoundsAgainWithinAQuarterSecondOfBackToBackChunks)
{
    startScript(restoringScript);
    StereoChunk out(1024);
    chunk(out);
    const int resets = dsp.resets.load();
    ASSERT_TRUE(controller->restoreState("state", 5));
    chunk(out);
    int silent = 0;
    for (; silent < 40; ++silent)
    {
        chunk(out);
        if (out.left[1023] != 0.0f)
            break;
    }
    // Eleven at most, and a few more for the time the chunks themselves take on a slow machine.
    EXPECT_LE(silent, 14);
    EXPECT_EQ(dsp.resets.load(), resets + 1);
}

// The host's thread hands a restore over and returns, whatever the audio does meanwhile: even with a chunk
// that does not end, nothing waits for the audio thread, and the reset is left to the next chunk.
TEST_F(ControllerWorker, ARestoreNeverWaitsForTheAudioThread)
{
    const std::function<void(SynthController&, StereoChunk&)> cases[] = {
        // The audio never started.
        [](SynthController&, StereoChunk&) {},
        // This thread renders.
        [](SynthController& c, StereoChunk& out)
        { c.process(nullptr, nullptr, nullptr, out.outputs(), 64, true, 0, 2, nullptr); },
        // The audio stopped elsewhere.
        [](SynthController& c, StereoChunk& out)
        {
            std::thread audio(
                [&] { c.process(nullptr, nullptr, nullptr, out.outputs(), 64, true, 0, 2, nullptr); });
            audio.join();
        },
    };
    for (size_t k = 0; k <= std::size(cases); ++k)
    {
        SCOPED_TRACE(k);
        startScript(resettingScript);
        StereoChunk out(64);
        std::thread stuck;
        if (k < std::size(cases))
            cases[k](*controller, out);
        else
        {
            // A chunk inside the DSP that does not end until the restore has returned.
            dsp.entered.store(false);
            dsp.blocked.store(true);
            stuck = std::thread([&] { chunk(out); });
            ASSERT_TRUE(eventually([&] { return dsp.entered.load(); }));
        }
        const int resets = dsp.resets.load();
        std::atomic<bool> returned{false};
        std::thread host([&] { returned.store(controller->restoreState("state", 5)); });
        const bool done = eventually([&] { return returned.load(); });
        dsp.blocked.store(false);
        host.join();
        if (stuck.joinable())
            stuck.join();
        EXPECT_TRUE(done);
        EXPECT_EQ(eval("restored"), "state");
        EXPECT_EQ(dsp.resets.load(), resets);
        EXPECT_EQ(controller->getDspState(), SynthController::dspFree);
    }
}

// The first chunks after a restore fade what sounds out over a half cosine of 2 ms (88 frames at 44100 Hz),
// reset the DSP where it ends, and fade in over as long from there. MIDI struck during the fade-out plays
// where the reset is; later MIDI where it lies. However the host cuts its blocks.
TEST_F(ControllerWorker, TheChunksAfterARestoreFadeOutResetAndPlayOnWithinThemselves)
{
    const uint32_t ramp = 88;
    const double pi = 3.14159265358979323846;
    for (uint32_t frames : {32u, 64u, 100u, 512u})
    {
        SCOPED_TRACE(frames);
        startScript(resettingScript);
        StereoChunk out(frames);
        chunk(out);
        chunk(out);
        const int resets = dsp.resets.load();
        ASSERT_TRUE(controller->restoreState("state", 5));
        dsp.midi.clear();
        std::vector<float> heard;
        std::vector<int> resetsSeen;
        const uint32_t total = 4 * ramp;
        for (uint32_t start = 0; start < total; start += frames)
        {
            MidiEventBuffer notes;
            for (uint32_t at : {10u, 150u})
                if (at >= start && at < start + frames)
                    notes.insertEvent(
                        {at - start, 0x90, static_cast<uint8_t>(at == 10 ? 60 : 64), 100, 0, 0});
            chunk(out, &notes);
            heard.insert(heard.end(), out.left.begin(), out.left.end());
            resetsSeen.push_back(dsp.resets.load());
        }
        EXPECT_EQ(dsp.resets.load(), resets + 1);
        // The reset falls in the chunk holding frame 88.
        for (size_t c = 0; c < resetsSeen.size(); ++c)
            EXPECT_EQ(resetsSeen[c], resets + ((c + 1) * frames > ramp ? 1 : 0)) << "chunk " << c;
        for (uint32_t k = 0; k < 2 * ramp; ++k)
        {
            const double gain = k < ramp ? 0.5 + 0.5 * std::cos(pi * (k + 1) / ramp)
                                         : 0.5 - 0.5 * std::cos(pi * (k - ramp + 1) / ramp);
            EXPECT_NEAR(heard[k], 0.5 * gain, 1e-5) << k;
        }
        for (uint32_t k = 2 * ramp; k < heard.size(); ++k)
            EXPECT_EQ(heard[k], 0.5f) << k;
        // The DSP logs offsets within each of its calls; both notes came, the first at the reset.
        ASSERT_EQ(dsp.midi.size(), 2u);
        EXPECT_EQ(dsp.midi[0].data1, 60);
        EXPECT_EQ(dsp.midi[1].data1, 64);
        EXPECT_EQ(dsp.midi[0].offset, 0u);
        const uint32_t callStart = 150 / frames == ramp / frames ? ramp : 150 / frames * frames;
        EXPECT_EQ(dsp.midi[1].offset + callStart, 150u);
    }
}

// A restore whose state changes what sounds: its values reach the DSP where the reset is, after the 88
// frames of the fade-out, so that the fade is the half cosine over the sound as it was and the new state
// plays from the reset on. However the host cuts its blocks.
TEST_F(ControllerWorker, ARestoresValuesReachTheDspAtTheResetAfterTheFadeOut)
{
    constexpr uint32_t ramp = 88;
    const char settingScript[] = R"lua(
callbacks = {}
function callbacks.restoreState(bytes) synth.setParameterWithoutAutomation(1, tonumber(bytes)) synth.reset() end
)lua";
    const struct
    {
        uint32_t frames;
        const char* value;
    } cases[] = {{32, "0.25"}, {64, "0.5"}, {100, "0.625"}, {512, "0.75"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frames);
        startScript(settingScript);
        StereoChunk out(c.frames);
        chunk(out);
        const uint64_t restoredAt = dsp.framesProcessed;
        ASSERT_TRUE(controller->restoreState(c.value, std::string(c.value).size()));
        for (uint32_t done = 0; done < 2 * ramp; done += c.frames)
            chunk(out);
        ASSERT_FALSE(dsp.resetFrames.empty());
        EXPECT_EQ(dsp.resetFrames.back(), restoredAt + ramp);
        // Where the DSP was given the restored value.
        const std::string restored = "set 0 " + FakeDsp::number(std::stof(c.value));
        std::vector<uint64_t> givenAt;
        size_t sets = 0;
        for (const std::string& line : dsp.log)
        {
            if (line.rfind("set ", 0) != 0)
                continue;
            if (line == restored)
                givenAt.push_back(dsp.setFrames[sets]);
            ++sets;
        }
        EXPECT_EQ(givenAt, std::vector<uint64_t>{restoredAt + ramp});
    }
}

namespace
{
// The gain at each frame after a restore at frame 0 and another at frame `second` (under twice the ramp),
// and the frames where the DSP is reset, from the ramps alone: a half cosine of `ramp` frames down to the
// reset and up again from there. A restore during the fade-out changes nothing; one during the fade-in
// turns back down from where the fade-in stands, along the same cosine; one just as a reset ends resets
// again at once.
std::vector<double> twoRestoreGains(uint32_t ramp, uint32_t second, uint32_t length,
                                    std::vector<uint64_t>& resetFrames)
{
    const double pi = 3.14159265358979323846;
    const auto down = [&](double done) { return 0.5 + 0.5 * std::cos(pi * done / ramp); };
    std::vector<double> gains(length, 1.0);
    for (uint32_t k = 0; k < ramp; ++k)
        gains[k] = down(k + 1);
    resetFrames = {ramp};
    uint32_t lastReset = ramp;
    if (second >= ramp)
    {
        const uint32_t fadedIn = second - ramp;
        for (uint32_t k = ramp; k < second; ++k)
            gains[k] = down(ramp - (k - ramp + 1));
        for (uint32_t k = second; k < second + fadedIn; ++k)
            gains[k] = down(ramp - fadedIn + (k - second) + 1);
        lastReset = second + fadedIn;
        resetFrames.push_back(lastReset);
    }
    for (uint32_t k = lastReset; k < lastReset + ramp && k < length; ++k)
        gains[k] = down(ramp - (k - lastReset + 1));
    return gains;
}
} // namespace

// A second restore that comes while the first fades: the gain never rises during a fade-out nor jumps
// anywhere, the DSP is reset only at silence, and MIDI struck between the restores never sounds past the
// second one's reset, while MIDI struck after it plays once, after it. Every block size a host may use.
TEST_F(ControllerWorker, ARestoreDuringTheFadeCarriesItOnFromWhereItStands)
{
    const uint32_t ramp = 88;
    for (uint32_t frames : {1u, 16u, 32u, 64u, 512u})
        for (uint32_t second : {1u, 16u, 44u, 87u, 88u, 128u})
        {
            SCOPED_TRACE("blocks of " + std::to_string(frames) + ", second restore at +" +
                         std::to_string(second));
            startScript(resettingScript);
            StereoChunk steady(frames);
            chunk(steady);
            chunk(steady);
            const int resetsBefore = dsp.resets.load();
            const uint64_t restoredAt = dsp.framesProcessed;
            dsp.midi.clear();
            dsp.midiResets.clear();
            std::vector<float> heard;
            const auto render = [&](uint32_t count, uint8_t note)
            { renderInBlocks(frames, count, note, heard); };
            ASSERT_TRUE(controller->restoreState("first", 5));
            render(second, 60);
            ASSERT_TRUE(controller->restoreState("second", 6));
            render(4 * ramp, 64);

            std::vector<uint64_t> expectedResets;
            const std::vector<double> gains =
                twoRestoreGains(ramp, second, static_cast<uint32_t>(heard.size()), expectedResets);
            std::vector<uint64_t> resetFrames;
            for (size_t r = static_cast<size_t>(resetsBefore); r < dsp.resetFrames.size(); ++r)
                resetFrames.push_back(dsp.resetFrames[r] - restoredAt);
            EXPECT_EQ(resetFrames, expectedResets);
            int mismatches = 0;
            for (size_t k = 0; k < heard.size() && mismatches < 5; ++k)
                if (std::abs(heard[k] - 0.5 * gains[k]) > 1e-5)
                {
                    ADD_FAILURE() << "frame " << k << ": " << heard[k] / 0.5 << " against " << gains[k];
                    ++mismatches;
                }
            // From each restore to the reset that ends its fade the gain only falls.
            const uint64_t secondFadeEnd = expectedResets.back();
            for (size_t k = 1; k < heard.size(); ++k)
            {
                const bool fadingOut = k < expectedResets.front() || (k >= second && k < secondFadeEnd);
                if (fadingOut)
                {
                    EXPECT_LE(heard[k], heard[k - 1] + 1e-7f) << "frame " << k;
                }
            }
            const int finalResets = dsp.resets.load();
            int afterSecond = 0;
            for (size_t i = 0; i < dsp.midi.size(); ++i)
            {
                if (dsp.midi[i].data1 == 60)
                {
                    EXPECT_LT(dsp.midiResets[i], finalResets) << "the note between the restores";
                }
                if (dsp.midi[i].data1 == 64)
                {
                    ++afterSecond;
                    EXPECT_EQ(dsp.midiResets[i], finalResets) << "the note after the second restore";
                }
            }
            EXPECT_EQ(afterSecond, 1);
            controller.reset();
        }
}

// The host suspends at any point of a restore's fade, restores another state meanwhile and resumes, at the
// same rate or another: the resume's reset is the only one, what follows plays as a first chunk (no fade
// left over), and the note struck after the first restore, which belongs to the state the second replaced,
// never sounds after it. Every block size a host may use.
TEST_F(ControllerWorker, ARestoreWhileSuspendedDropsWhatTheFadeHeldForTheStateItReplaces)
{
    for (float rate : {44100.0f, 96000.0f})
        for (uint32_t frames : {1u, 16u, 32u, 64u, 512u})
            for (uint32_t suspendedAt : {0u, 1u, 16u, 32u, 44u, 64u, 87u, 88u, 128u})
            {
                SCOPED_TRACE("resumed at " + std::to_string(static_cast<int>(rate)) + " Hz, blocks of " +
                             std::to_string(frames) + ", suspended at +" + std::to_string(suspendedAt));
                startScript(resettingScript);
                StereoChunk steady(frames);
                chunk(steady);
                chunk(steady);
                dsp.midi.clear();
                dsp.midiResets.clear();
                std::vector<float> heard;
                const auto render = [&](uint32_t count, uint8_t note)
                { renderInBlocks(frames, count, note, heard); };
                ASSERT_TRUE(controller->restoreState("first", 5));
                render(suspendedAt, 60);
                ASSERT_TRUE(controller->suspend());
                ASSERT_TRUE(controller->restoreState("second", 6));
                const int resetsBefore = dsp.resets.load();
                ASSERT_TRUE(controller->resume(rate));
                EXPECT_EQ(eval("restored"), "second");
                const int resumed = dsp.resets.load();
                EXPECT_EQ(resumed, resetsBefore + 1);
                heard.clear();
                const auto ramp = static_cast<uint32_t>(std::lround(rate * 0.002));
                render(4 * ramp, 64);
                EXPECT_EQ(dsp.resets.load(), resumed);
                int mismatches = 0;
                for (size_t k = 0; k < heard.size() && mismatches < 5; ++k)
                    if (heard[k] != 0.5f)
                    {
                        ADD_FAILURE() << "frame " << k << " after the resume: " << heard[k];
                        ++mismatches;
                    }
                int afterResume = 0;
                for (size_t i = 0; i < dsp.midi.size(); ++i)
                {
                    if (dsp.midi[i].data1 == 60)
                    {
                        EXPECT_LT(dsp.midiResets[i], resumed) << "the note between the restores";
                    }
                    if (dsp.midi[i].data1 == 64)
                    {
                        ++afterResume;
                        EXPECT_EQ(dsp.midiResets[i], resumed) << "the note after the resume";
                        EXPECT_EQ(dsp.midi[i].offset, 0u);
                    }
                }
                EXPECT_EQ(afterResume, 1);
                controller.reset();
            }
}

// A script's safe call that parks the DSP while a restore's fade runs: the chunk that parks carries the fade
// on down, never back up, and the parked pass makes the reset.
TEST_F(ControllerWorker, AParkDuringARestoresFadeCarriesItOnDown)
{
    for (uint32_t fadedFor : {0u, 16u, 80u})
    {
        SCOPED_TRACE(fadedFor);
        startScript(resettingScript);
        StereoChunk steady(16);
        chunk(steady);
        const int resets = dsp.resets.load();
        ASSERT_TRUE(controller->restoreState("state", 5));
        std::vector<float> heard;
        for (uint32_t done = 0; done < fadedFor; done += 16)
        {
            chunk(steady);
            heard.insert(heard.end(), steady.left.begin(), steady.left.end());
        }
        ASSERT_EQ(run("synth.setDSPAtomicSlot(134, 1)"), "ok");
        StereoChunk parking(64);
        chunk(parking);
        heard.insert(heard.end(), parking.left.begin(), parking.left.end());
        for (size_t k = 1; k < heard.size(); ++k)
            EXPECT_LE(heard[k], heard[k - 1] + 1e-7f) << "frame " << k;
        // The park's own fade leaves its last frame at 1/64 at most.
        EXPECT_LE(heard.back(), 0.5f / 64);
        EXPECT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));
        EXPECT_EQ(dsp.resets.load(), resets + 1);
        controller.reset();
    }
}

TEST_F(ControllerWorker, ResumeAfterASuspendThatGaveUpOnTheScriptsLockTakesTheNewRate)
{
    startScript(countingScript);
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread script(
        [&]
        {
            CriticalSectionScope scope(controller->getLock());
            holding.store(true);
            while (!letGo.load())
                std::this_thread::yield();
        });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    EXPECT_FALSE(controller->suspend());
    letGo.store(true);
    script.join();
    const int resets = dsp.resets.load();
    EXPECT_TRUE(controller->resume(48000.0f));
    EXPECT_EQ(controller->getSampleRate(), 48000.0f);
    EXPECT_EQ(dsp.resets.load(), resets + 1);
    EXPECT_EQ(controller->getDspState(), SynthController::dspFree);
    // A resume after a suspend that worked, or a second one, changes nothing.
    EXPECT_TRUE(controller->resume(44100.0f));
    EXPECT_EQ(controller->getSampleRate(), 48000.0f);
    EXPECT_TRUE(controller->suspend());
}

TEST_F(ControllerWorker, WorkerDeliversMessagesFromTheEditor)
{
    startWithEditor(countingScript);
    guiEnd.send("hello", 5);
    guiEnd.send("again", 5);
    EXPECT_TRUE(eventually([&] { return eval("#messages") == "2"; }));
    EXPECT_EQ(eval("table.concat(messages, ' ')"), "hello again");
    controller.reset();
    EXPECT_EQ(synthEnd.getListener(), nullptr);
}

TEST_F(ControllerWorker, ParkedPassRunsTheSafeHookThenFlushesResetsAndReleases)
{
    startScript(countingScript);
    ASSERT_EQ(run("safeAction = function() synth.setParameter(3, 0.5, true) synth.reset() "
                  "resetLater = true end"),
              "ok");
    StereoChunk out(32);
    chunk(out);
    {
        CriticalSectionScope scope(controller->getLock());
        dsp.log.clear();
        controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
        storage.hostSets(0, 0.9f);
        chunk(out);
        // The chunk that parks flushes the host change itself.
        EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 0 0.9"}));
    }
    ASSERT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));
    EXPECT_EQ(eval("safes"), "1");
    EXPECT_EQ(eval("safeWasSafe"), "true");
    EXPECT_EQ(eval("slotDuringSafe"), "0");
    EXPECT_EQ(dsp.log, (std::vector<std::string>{"set 0 0.9", "set 2 0.5", "reset 44100"}));
    EXPECT_FALSE(controller->isInSafeContext());

    chunk(out);
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_FLOAT_EQ(out.left[16], 0.25f);
}

TEST_F(ControllerWorker, WorkerParksTheDspItselfWhenNoChunkComesForHalfASecond)
{
    startScript(countingScript);
    StereoChunk out(32);
    const double beforeChunk = time_in_seconds();
    chunk(out);
    controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
    ASSERT_TRUE(eventually([&] { return eval("safes") == "1"; }));
    EXPECT_GE(std::stod(eval("safeAt")) - beforeChunk, 0.5);
    EXPECT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));
    EXPECT_EQ(controller->getDspRequest(), 0u);
}

TEST_F(ControllerWorker, IdleStepRunsAfterEveryChunkWhenTheHostAsksForIt)
{
    startScript(countingScript);
    StereoChunk out(16);
    // The worker is kept out by the lock; only the chunks' own idle steps can count.
    CriticalSectionScope scope(controller->getLock());
    const int before = std::stoi(eval("idles"));
    for (int k = 0; k < 3; ++k)
        controller->process(nullptr, nullptr, nullptr, out.outputs(), 16, false, 0, 2, nullptr);
    EXPECT_EQ(std::stoi(eval("idles")), before + 3);
}

// An idle hook that answers `answer`, counting its calls.
const char quietScript[] = R"lua(
idles = 0
callbacks = {}
function callbacks.idle() idles = idles + 1 return answer end
function callbacks.safe() end
function callbacks.dispatchGUIMessage(bytes) end
function callbacks.restoreState(bytes) end
)lua";

// The idle hook answers how long it has nothing to do; only a positive finite number keeps it from being
// called at every idle step.
TEST_F(ControllerWorker, AnIdleHookIsCalledAgainOnlyOnceTheQuietItAnswersIsOver)
{
    struct Case
    {
        const char* answer;
        int callsOfFour;
    };
    const Case cases[] = {
        {"nil", 4},       {"0", 4},      {"-1", 4},   {"0/0", 4},
        {"math.huge", 4}, {"'3600'", 4}, {"true", 4}, {"3600", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        startScript(quietScript);
        // The worker is kept out by the lock.
        CriticalSectionScope scope(controller->getLock());
        ASSERT_EQ(run(std::string("answer = ") + c.answer), "ok");
        // A restore may have given the script work: the next idle step calls it whatever it answered last.
        controller->restoreState("x", 1);
        const int before = std::stoi(eval("idles"));
        for (int k = 0; k < 4; ++k)
            controller->idle();
        EXPECT_EQ(std::stoi(eval("idles")), before + c.callsOfFour);
    }
}

// MIDI played, a parked pass, a restore and a resume may each give the script work: the next idle step
// calls a quiet hook, once.
TEST_F(ControllerWorker, MidiAParkedPassARestoreOrAResumeEndsTheIdleHooksQuiet)
{
    const MidiEventBuffer note = noteEvents({{3, 0x90, 60, 100, 0, 0}});
    const std::function<void(SynthController&, StereoChunk&)> events[] = {
        [&](SynthController& c, StereoChunk& out)
        { c.process(&note, nullptr, nullptr, out.outputs(), 32, true, 0, 2, nullptr); },
        [](SynthController& c, StereoChunk& out)
        {
            c.setSharedSlot(SynthController::slotParkRequest, 1.0f);
            c.process(nullptr, nullptr, nullptr, out.outputs(), 32, true, 0, 2, nullptr);
            // This step runs the parked pass; the hook stays quiet until the next.
            c.idle();
        },
        [](SynthController& c, StereoChunk&) { c.restoreState("x", 1); },
        [](SynthController& c, StereoChunk&)
        {
            c.suspend();
            c.resume(44100.0f);
        },
    };
    for (size_t k = 0; k < std::size(events); ++k)
    {
        SCOPED_TRACE(k);
        startScript(quietScript);
        CriticalSectionScope scope(controller->getLock());
        ASSERT_EQ(run("answer = 3600"), "ok");
        controller->idle();
        const int quiet = std::stoi(eval("idles"));
        controller->idle();
        ASSERT_EQ(std::stoi(eval("idles")), quiet);
        StereoChunk out(32);
        events[k](*controller, out);
        controller->idle();
        controller->idle();
        EXPECT_EQ(std::stoi(eval("idles")), quiet + 1);
    }
}

TEST_F(ControllerWorker, AMessageFromTheEditorEndsTheIdleHooksQuiet)
{
    startWithEditor(quietScript, "answer = 3600");
    ASSERT_TRUE(eventually([&] { return eval("idles") == "1"; }));
    controller->idle();
    ASSERT_EQ(eval("idles"), "1");
    guiEnd.send("hello", 5);
    EXPECT_TRUE(eventually([&] { return eval("idles") == "2"; }));
}

TEST_F(ControllerWorker, TheWorkerCallsAQuietIdleHookAgainWhenItsQuietIsOver)
{
    startScript(quietScript);
    int before = 0;
    {
        CriticalSectionScope scope(controller->getLock());
        ASSERT_EQ(run("answer = 0.05"), "ok");
        controller->restoreState("x", 1);
        controller->idle();
        before = std::stoi(eval("idles"));
        controller->idle();
        ASSERT_EQ(std::stoi(eval("idles")), before);
    }
    EXPECT_TRUE(eventually([&] { return std::stoi(eval("idles")) > before; }));
}

TEST_F(ControllerWorker, SaveStateCallsTheScriptOnceAndHandsOutExactlyItsBytes)
{
    startScript(countingScript);
    EXPECT_EQ(controller->saveState(), std::string(10, 'x'));
    EXPECT_EQ(controller->saveState(), std::string(20, 'x'));
    EXPECT_EQ(eval("saves"), "2");

    const std::string bytes("a\0b", 3);
    EXPECT_TRUE(controller->restoreState(bytes.data(), bytes.size()));
    EXPECT_EQ(eval("#restored"), "3");
    EXPECT_FALSE(controller->restoreState(nullptr, 3));
    EXPECT_FALSE(controller->restoreState(bytes.data(), 0));
    EXPECT_EQ(eval("#restored"), "3");
}

TEST_F(ControllerWorker, SaveStateWithoutAUsableAnswerIsEmpty)
{
    const char* const scripts[] = {
        "callbacks = {}",
        "callbacks = { saveState = function() return '' end }",
        "callbacks = { saveState = function() return {} end }",
        "callbacks = { saveState = function() error('no') end }",
    };
    for (const char* script : scripts)
    {
        controller.reset();
        install.write("synth_controller.lua", script);
        start(productSupportScriptPath);
        EXPECT_EQ(controller->saveState(), "") << script;
    }
    controller.reset();
    install.write("synth_controller.lua", "callbacks = { saveState = function() return 12.5 end }");
    start(productSupportScriptPath);
    EXPECT_EQ(controller->saveState(), "12.5");
}

TEST_F(ControllerWorker, ReleaseEndsAScriptCaughtInALoop)
{
    for (const char* loop : {"spin = true", "spinInCoroutine = true"})
    {
        startScript(countingScript);
        ASSERT_EQ(run(loop), "ok");
        ASSERT_TRUE(eventually([] { return signals.load() > 0; })) << loop;
        const int shutdowns = dsp.shutdowns.load();
        controller.reset();
        EXPECT_EQ(dsp.shutdowns.load(), shutdowns + 1) << loop;
    }
}

// The worker sleeps in a native call past the 5 s the release waits: it is left running, owns the controller,
// and frees it (closing its Lua state) when the call returns, without touching the DSP again.
TEST_F(ControllerWorker, ReleaseLeavesAWorkerStuckInANativeCallAlone)
{
    startScript(countingScript);
    sentinelCollected.store(false);
    lua_State* L = controller->getLuaState();
    {
        CriticalSectionScope scope(controller->getLock());
        lua_register(L, "markCollected", markCollected);
    }
    ASSERT_EQ(run("sentinel = newproxy(true) getmetatable(sentinel).__gc = markCollected sleepFor = 6500"),
              "ok");
    ASSERT_TRUE(eventually([] { return signals.load() > 0; }));

    const int logged = static_cast<int>(dsp.log.size());
    controller.reset();
    EXPECT_EQ(dsp.shutdowns.load(), 0);
    EXPECT_FALSE(sentinelCollected.load());
    EXPECT_TRUE(eventually([] { return sentinelCollected.load(); }, 20.0));
    EXPECT_EQ(static_cast<int>(dsp.log.size()), logged);
}

// The product's own scripts and DSP: a played note sounds, and the state travels as text.
class ProductController : public ControllerWorker
{
protected:
    void SetUp() override
    {
        install_built_in_types();
        install.copyFromSource("synth_controller.lua");
        install.copyFromSource("multi_parameter_converter.lua");
        install.copyFromSource("tarnwell_tw3_graph.lua");
        install.write("tarnwell_tw3_params.lua", "return { exported = 1, parameters = {\n"
                                                 "  { name = 'Level', min = 0, max = 1, default = 0.75, "
                                                 "targets = { { module = 'master', parameter = 1 } } },\n"
                                                 "  { name = 'Hidden', min = 0, max = 10, default = 2 },\n"
                                                 "} }\n");
    }

    void TearDown() override
    {
        second.reset();
        controller.reset();
        destroyProductSynth(product);
        destroyProductSynth(secondProduct);
    }

    SynthController* makeController(QelDSPInterface* dspObject, MemoryParameterController& parameters)
    {
        auto* made = new SynthController(productSupportScriptPath, productPrelude);
        made->initialize(dspObject, &parameters, nullptr);
        made->resume(44100.0f);
        return made;
    }

    float loudest(SynthController& target, const MidiEventBuffer* midi, int chunks)
    {
        float peak = 0.0f;
        for (int k = 0; k < chunks; ++k)
        {
            StereoChunk out(512);
            target.process(k == 0 ? midi : nullptr, nullptr, nullptr, out.outputs(), 512, true, 0, 2,
                           nullptr);
            for (float sample : out.left)
                peak = std::max(peak, std::fabs(sample));
        }
        return peak;
    }

    QelDSPInterface* product = nullptr;
    QelDSPInterface* secondProduct = nullptr;
    MemoryParameterController productStorage{2};
    MemoryParameterController secondStorage{2};
    SynthControllerHandle second;
};

TEST_F(ProductController, PlaysANoteAndMetersIt)
{
    product = createProductSynth();
    ASSERT_EQ(product->getParameterCount(), 2u);
    controller.reset(makeController(product, productStorage));
    EXPECT_FLOAT_EQ(productStorage.getParameter(0), 0.75f);

    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    EXPECT_GT(loudest(*controller, &note, 8), 0.05f);
    EXPECT_GT(controller->getSharedSlot(SynthController::slotLevelLeft), 0.001f);

    productStorage.hostSets(0, 0.0f);
    loudest(*controller, nullptr, 1); // a new level glides in over one block
    EXPECT_EQ(loudest(*controller, nullptr, 2), 0.0f);
}

TEST_F(ProductController, StateTravelsAsTextThroughTheControllerScript)
{
    product = createProductSynth();
    controller.reset(makeController(product, productStorage));
    productStorage.hostSets(0, 0.25f);
    ASSERT_EQ(run("synth.setParameter(2, 7.5)"), "ok");
    const std::string state = controller->saveState();
    EXPECT_EQ(state, "TW3-STATE 1\n1 0.25\n2 7.5\n");

    secondProduct = createProductSynth();
    second.reset(makeController(secondProduct, secondStorage));
    EXPECT_TRUE(second->restoreState(state.data(), state.size()));
    EXPECT_EQ(secondStorage.getParameter(0), 0.25f);
    EXPECT_EQ(secondStorage.automation.load(), 0);
    EXPECT_EQ(second->saveState(), state);

    // The restore asks for a reset, which the next chunk makes itself: the DSP is never parked for it.
    EXPECT_EQ(second->getSharedSlot(SynthController::slotParkRequest), 0.0f);
    StereoChunk out(64);
    second->process(nullptr, nullptr, nullptr, out.outputs(), 64, true, 0, 2, nullptr);
    EXPECT_EQ(second->getDspState(), SynthController::dspFree);

    const std::string foreign = "something else\n1 0.9\n";
    EXPECT_FALSE(second->restoreState(foreign.data(), foreign.size()));
    EXPECT_EQ(secondStorage.getParameter(0), 0.25f);
}

TEST_F(ProductController, IdleLetsThePeakHoldsAndTheActivityLightFallBack)
{
    product = createProductSynth();
    controller.reset(makeController(product, productStorage));
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    {
        // Held lock: the idle hook cannot clear anything before the chunks have lit it.
        CriticalSectionScope scope(controller->getLock());
        loudest(*controller, &note, 4);
        EXPECT_GT(controller->getSharedSlot(SynthController::slotPeakLeft), 0.0f);
        EXPECT_EQ(controller->getSharedSlot(SynthController::slotMidiActivity), 1.0f);
        ASSERT_EQ(run("local m = require 'synth_controller' m.PEAK_HOLD = 0 m.ACTIVITY_HOLD = 0"), "ok");
    }
    EXPECT_TRUE(
        eventually([&] { return controller->getSharedSlot(SynthController::slotMidiActivity) == 0.0f; }));
    EXPECT_TRUE(eventually([&] { return controller->getSharedSlot(SynthController::slotPeakLeft) == 0.0f; }));
}

// The product's idle hook answers the time left until the peak holds fall back, or until the activity light
// goes out once MIDI lit it, whichever is sooner.
TEST_F(ProductController, IdleAnswersTheTimeUntilItsNextChange)
{
    product = createProductSynth();
    controller.reset(makeController(product, productStorage));
    CriticalSectionScope scope(controller->getLock());
    const double peakHold = std::stod(eval("require('synth_controller').PEAK_HOLD"));
    const double activityHold = std::stod(eval("require('synth_controller').ACTIVITY_HOLD"));
    // Times are differences of clock readings, rounded.
    constexpr double rounding = 1e-9;
    const double unlit = std::stod(eval("callbacks.idle()"));
    EXPECT_GT(unlit, 0.0);
    EXPECT_LE(unlit, peakHold + rounding);
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    loudest(*controller, &note, 1);
    const double lit = std::stod(eval("callbacks.idle()"));
    EXPECT_GT(lit, 0.0);
    EXPECT_LE(lit, activityHold + rounding);
}

// Once the host stops sending chunks, the controller's threads (its worker and the process's watch) wake a
// few times a second at most: the watch looks now and then for the audio to start again, and the worker runs
// the script's idle hook when the quiet it answered is over (the peak holds fall back every 2 s).
TEST_F(ProductController, AfterTheAudioStopsItsThreadsWakeOnlyNowAndThen)
{
    product = createProductSynth();
    const auto before = threads_so_far();
    controller.reset(makeController(product, productStorage));
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    ASSERT_GT(loudest(*controller, &note, 8), 0.0f);
    // Past the time that tells a stopped host from a late chunk.
    sleep_ms(500);
    EXPECT_LE(wakeups_of_threads_started_since(before, 2000), 10);
}

// Dense MIDI held while a restore fades the sound out (600 events in each of three short chunks) reaches the
// product's DSP after the reset without an allocation on the audio thread.
TEST_F(ProductController, DenseMidiHeldOverARestorePlaysWithoutAllocating)
{
    product = createProductSynth();
    controller.reset(makeController(product, productStorage));
    const std::string state = controller->saveState();
    StereoChunk out(512);
    MidiEventBuffer note;
    note.insert(0, 0x90, 69, 127, 0, 0);
    for (int k = 0; k < 4; ++k)
        controller->process(k == 0 ? &note : nullptr, nullptr, nullptr, out.outputs(), 512, true, 0, 2,
                            nullptr);

    // The fade-out lasts 88 frames at 44100 Hz: the first two chunks are held whole.
    const int denseEvents = 600;
    const uint32_t shortChunk = 32;
    MidiEventBuffer dense;
    for (int k = 0; k < denseEvents; ++k)
        dense.insert(static_cast<uint32_t>(k) * shortChunk / denseEvents, 0xB0, 1, k % 128, 0, 0);
    ASSERT_TRUE(controller->restoreState(state.data(), state.size()));
    for (int k = 0; k < 3; ++k)
    {
        controller->process(&dense, nullptr, nullptr, out.outputs(), shortChunk, true, 0, 2, nullptr);
        ASSERT_EQ(controller->getDspState(), SynthController::dspFree);
    }

    RealtimeProbe probe;
    probe.start();
    for (int k = 0; k < 4; ++k)
        controller->process(nullptr, nullptr, nullptr, out.outputs(), 512, true, 0, 2, nullptr);
    probe.stop();
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(probe.allocations(), 0u);
    }
}

// A script without an idle hook, or one that did not start, has nothing for the worker to call: it sleeps
// until something happens, however long, and the watch looks at it now and then only.
TEST_F(ControllerWorker, WithoutAnIdleHookTheWorkerSleeps)
{
    for (const char* script : {"callbacks = {}", "error('broken')"})
    {
        SCOPED_TRACE(script);
        const auto before = threads_so_far();
        startScript(script);
        // Past the time that tells a stopped host from a late chunk.
        sleep_ms(500);
        EXPECT_LE(wakeups_of_threads_started_since(before, 1000), 5);
        // What is asked of it meanwhile is still done: here a park that no chunk answers.
        controller->setSharedSlot(SynthController::slotParkRequest, 1.0f);
        EXPECT_TRUE(
            eventually([&] { return controller->getSharedSlot(SynthController::slotParkRequest) == 0.0f; }));
    }
}

// The quiet hook, telling its calls in slot 100 too, so that the test can follow them without taking the
// lock (a lock held elsewhere counts as work for the worker).
const char quietCountingInSlotScript[] = R"lua(
idles = 0
callbacks = {}
function callbacks.idle() idles = idles + 1 synth.setDSPAtomicSlot(100, idles) return answer end
function callbacks.safe() end
function callbacks.restoreState(bytes) end
)lua";

// A worker whose idle hook has said it has nothing to do waits without passes; MIDI played, a park the audio
// thread answered and a restore each bring it back by itself, and its hook is called once.
TEST_F(ControllerWorker, AWorkerAtRestTakesUpMidiAParkOrARestoreByItself)
{
    const auto idles = [&] { return static_cast<int>(controller->getSharedSlot(100)); };
    const MidiEventBuffer note = noteEvents({{3, 0x90, 60, 100, 0, 0}});
    struct Case
    {
        const char* what;
        std::function<void(SynthController&, StereoChunk&)> event;
    };
    const Case cases[] = {
        {"MIDI", [&](SynthController& c, StereoChunk& out)
         { c.process(&note, nullptr, nullptr, out.outputs(), 32, true, 0, 2, nullptr); }},
        {"a park",
         [](SynthController& c, StereoChunk& out)
         {
             c.setSharedSlot(SynthController::slotParkRequest, 1.0f);
             c.process(nullptr, nullptr, nullptr, out.outputs(), 32, true, 0, 2, nullptr);
         }},
        {"a restore", [](SynthController& c, StereoChunk&) { c.restoreState("x", 1); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        startScript(quietCountingInSlotScript);
        int quiet = 0;
        {
            CriticalSectionScope scope(controller->getLock());
            ASSERT_EQ(run("answer = 3600"), "ok");
            quiet = std::stoi(eval("idles")) + 1;
        }
        // The next call answers the quiet; then the worker has nothing to do.
        ASSERT_TRUE(eventually([&] { return idles() == quiet; }));
        StereoChunk out(32);
        c.event(*controller, out);
        EXPECT_TRUE(eventually([&] { return idles() == quiet + 1; }));
        EXPECT_TRUE(eventually([&] { return controller->getDspState() == SynthController::dspFree; }));
        EXPECT_EQ(idles(), quiet + 1);
    }
}

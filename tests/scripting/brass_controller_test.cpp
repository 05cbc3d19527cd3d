// A brass instrument built by a graph script and played through a synth controller: its retuning runs on
// the controller's worker, never inside a chunk, and the chunks go on being rendered meanwhile; a session
// renders the same samples every time, whenever the worker gets to the work.
#include "brass_route_script.h"
#include "lua_synth_fixture.h"
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "modules/catalogue/built_in_types.h"
#include "realtime_probe.h"
#include "spinning_threads.h"
#include "synth_controller_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
class BrassThroughController : public LuaSynthTest
{
protected:
    BrassThroughController()
    {
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    ~BrassThroughController() override
    {
        controller.reset();
        program->shutdown();
    }

    // A graph of one horn, played through a controller: the horn of the graph that plays.
    t_module* playOneHorn()
    {
        attach(*program, "return function(g)\ng.add('horn', 'brass')\nend\n");
        if (!program->initialize(44100.0f))
            return nullptr;
        controller.reset(new SynthController(nullptr, nullptr));
        controller->initialize(program.get(), &storage, nullptr);
        if (!controller->resume(44100.0f))
            return nullptr;
        // The controller builds the graph again when it takes the DSP: the horn is looked up in that one.
        return program->getSynth()->findModuleByInstanceName("horn");
    }

    void tune(t_module* horn, float value) { send(horn, brass_tune_instrument, value); }

    void send(t_module* horn, int parameter, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.module_id = static_cast<int32_t>(horn->id);
        message.parameter_id = parameter;
        message.value.real = value;
        program->request(dspRequestSendMessage, &message);
    }

    enum class Host
    {
        // The host waits for each render call (audioMasterGetCurrentProcessLevel answers offline): the idle
        // step runs after each chunk on its thread.
        offline,
        // A real-time host whose buffers leave the worker its time: each chunk comes once the worker has
        // done the work handed out to it.
        realTime,
        // Real-time hosts that leave the worker no time it can count on: one rendering as fast as it can,
        // where half a second of samples passes in milliseconds, and one giving each chunk at its samples'
        // time on the clock. Each closes the instance after the last second.
        fullSpeed,
        paced,
        // A worker given no time at all: the controller's lock held from each resume past the second's
        // retuning frame. In the even seconds the test then waits for the worker to do it, and it is taken
        // late; in the odd ones the lock is held until after the suspend (the last: the close), and it never
        // is.
        starved,
    };

    std::vector<float> renderSession(int block, Host host);

    std::unique_ptr<LuaSynthInterface> program;
    MemoryParameterController storage{0};
    SynthControllerHandle controller;
};
} // namespace

TEST_F(BrassThroughController, RetuningRunsOnTheWorkerWhileChunksGoOn)
{
    t_module* horn = playOneHorn();
    ASSERT_NE(horn, nullptr);
    const t_brass* b = brass_of(horn);
    EXPECT_EQ(b->note_corresp_table[60], 60);

    StereoChunk out(256);
    RealtimeProbe probe;
    // This thread is the audio thread: the request is taken between two of its chunks, as a message would be.
    ASSERT_TRUE(controller->process(nullptr, nullptr, nullptr, out.outputs(), 256, true, 0, 2, nullptr));
    tune(horn, 1.0f);
    int chunks = 0;
    size_t allocations = 0;
    const bool taken = eventually(
        [&]
        {
            probe.start();
            const bool ran =
                controller->process(nullptr, nullptr, nullptr, out.outputs(), 256, true, 0, 2, nullptr);
            probe.stop();
            allocations += probe.allocations();
            chunks += ran ? 1 : 0;
            return b->job.load() == brass_job_idle && b->note_corresp_table[60] != 60;
        });
    ASSERT_TRUE(taken);
    EXPECT_GT(chunks, 0);
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(allocations, 0u);
    }
    // The strong-reed tables: notes 20..90 play on the piston tubes pitchbase - piston + 1 .. pitchbase.
    const int base = 35;
    const int pistons = 7;
    for (int n = 0; n < brass_notes; ++n)
    {
        const int m = b->note_corresp_table[n];
        if (n < 20 || n > 90)
            EXPECT_EQ(m, n) << n;
        else
        {
            EXPECT_GT(m, base - pistons) << n;
            EXPECT_LE(m, base) << n;
        }
    }
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
}

namespace
{
// The route of docs/brass.md with a one-voice keyboard in front and the horn's sound on both outputs.
const std::string sessionGraph = std::string(R"(return function(g)
g.add('keys', 'zv_polyvkey', string.format('%.7f 0 %d', 2 / 12, 1))
g.add('horn', 'brass'))") + brass_route_script::wiringAndSettings;

// A second of each rate, the instance suspended and resumed at the next between them, as a host switches it.
constexpr float sessionRates[] = {44100.0f, 48000.0f, 96000.0f, 44100.0f};
// Within each second: a note from frame 1000, a retuning for another lip term asked at frame 13312 (a
// whole number of blocks of 64 and 512, between two chunks), and the next note from frame 30000.
constexpr int noteFrame = 1000;
constexpr int retuneFrame = 13312;
constexpr int nextNoteFrame = 30000;

// A second of the session as rendered: whole blocks, the last one past the second's end.
int renderedFrames(float rate, int block)
{
    return (static_cast<int>(rate) + block - 1) / block * block;
}

// Where a second's retuning is due: half a second of its samples after the request.
int retuningDueFrame(float rate)
{
    return retuneFrame + static_cast<int>(std::ceil(0.5 * rate));
}
} // namespace

std::vector<float> BrassThroughController::renderSession(int block, Host host)
{
    controller.reset();
    program->shutdown();
    program = std::make_unique<LuaSynthInterface>();
    attach(*program, sessionGraph);
    std::vector<float> rendered;
    if (!program->initialize(sessionRates[0]))
    {
        ADD_FAILURE() << "the graph was not built";
        return rendered;
    }
    controller.reset(new SynthController(nullptr, nullptr));
    controller->initialize(program.get(), &storage, nullptr);
    StereoChunk out(static_cast<uint32_t>(block));
    const bool realTimeLevel = host != Host::offline;
    critical_section* const lock = controller->getLock();
    bool starving = false;
    const auto began = std::chrono::steady_clock::now();
    double sessionSeconds = 0.0;
    int second = 0;
    for (float rate : sessionRates)
    {
        SCOPED_TRACE(second);
        if (second > 0)
        {
            EXPECT_TRUE(controller->suspend());
        }
        if (starving)
            critical_section_leave(lock);
        starving = host == Host::starved;
        EXPECT_TRUE(controller->resume(rate));
        if (starving)
            critical_section_enter(lock);
        t_module* horn = program->getSynth()->findModuleByInstanceName("horn");
        if (horn == nullptr)
        {
            ADD_FAILURE() << "no horn";
            return rendered;
        }
        const t_brass* b = brass_of(horn);
        const int key = 60 + 2 * second;
        const int frames = static_cast<int>(rate);
        for (int start = 0; start < frames; start += block)
        {
            if (start == retuneFrame)
            {
                // Each second retunes for another lip term than the one the resume's retuning had.
                send(horn, brass_z_cor, second % 2 == 0 ? 0.3f : 0.075f);
                tune(horn, 0.0f);
                tune(horn, 1.0f);
            }
            MidiEventBuffer midi;
            if (start <= noteFrame && noteFrame < start + block)
                midi.insert(static_cast<uint32_t>(noteFrame - start), 0x90, static_cast<uint8_t>(key), 100, 0,
                            0);
            if (start <= nextNoteFrame && nextNoteFrame < start + block)
            {
                midi.insert(static_cast<uint32_t>(nextNoteFrame - start), 0x80, static_cast<uint8_t>(key), 0,
                            0, 0);
                midi.insert(static_cast<uint32_t>(nextNoteFrame - start), 0x90, static_cast<uint8_t>(key + 7),
                            90, 0, 0);
            }
            if (host == Host::paced)
                std::this_thread::sleep_until(
                    began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(sessionSeconds + start / rate)));
            EXPECT_TRUE(controller->process(&midi, nullptr, nullptr, out.outputs(),
                                            static_cast<uint32_t>(block), realTimeLevel, 0, 2, nullptr));
            rendered.insert(rendered.end(), out.left.begin(), out.left.end());
            if (starving && second % 2 == 0 && start + block > retuningDueFrame(rate))
            {
                // Past its frame: the worker may do it now, and the next chunk takes it.
                critical_section_leave(lock);
                starving = false;
                EXPECT_TRUE(eventually([&] { return b->job.load() == brass_job_ready; }, 120.0));
            }
            if (host == Host::realTime)
            {
                // The work handed out in this chunk is done before the next: a host whose buffers leave the
                // worker its time.
                const bool done = eventually(
                    [&]
                    {
                        const int state = b->job.load();
                        return state != brass_job_requested && state != brass_job_running;
                    },
                    120.0);
                EXPECT_TRUE(done);
            }
        }
        if (!realTimeLevel || host == Host::realTime)
        {
            // The second's retuning took effect, and not later than its frame.
            EXPECT_EQ(b->job.load(), brass_job_idle);
            EXPECT_EQ(brass_late_retunings(horn), 0u);
        }
        sessionSeconds += static_cast<double>(frames) / rate;
        ++second;
    }
    if (host == Host::fullSpeed || host == Host::paced || host == Host::starved)
    {
        if (starving)
            critical_section_leave(lock);
        controller.reset();
        return rendered;
    }
    controller->suspend();
    return rendered;
}

// Notes held across changes of rate and retunings asked while they play: at blocks of 64 and 512, a render
// offline, one beside threads that keep every core busy, and one by a real-time host that leaves the worker
// its time give the same samples, however fast the worker was.
TEST_F(BrassThroughController, ASessionRendersTheSameSamplesEveryTime)
{
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (int block : {64, 512})
    {
        SCOPED_TRACE(block);
        const std::vector<float> first = renderSession(block, Host::offline);
        std::vector<float> busy, realTime;
        {
            SpinningThreads spinning(static_cast<int>(cores));
            busy = renderSession(block, Host::offline);
            realTime = renderSession(block, Host::realTime);
        }
        ASSERT_EQ(first.size(), busy.size());
        ASSERT_EQ(first.size(), realTime.size());
        float loudest = 0.0f;
        for (float x : first)
            loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.01f);
        const auto differs = [&](const std::vector<float>& other)
        {
            const auto at = std::mismatch(first.begin(), first.end(), other.begin());
            return at.first == first.end() ? -1L : static_cast<long>(at.first - first.begin());
        };
        EXPECT_EQ(differs(busy), -1L) << "the busy render differs from this frame on";
        EXPECT_EQ(differs(realTime), -1L) << "the real-time render differs from this frame on";
    }
}

// A retuning the worker could not get to before its frame (its lock held here all along) is taken at the
// first chunk after the work ends, counted, and told of in one line.
TEST_F(BrassThroughController, ARetuningTakenLateIsToldOfInOneLine)
{
    t_module* horn = playOneHorn();
    ASSERT_NE(horn, nullptr);
    const t_brass* b = brass_of(horn);
    StereoChunk out(256);
    tune(horn, 0.0f);
    tune(horn, 1.0f);
    testing::internal::CaptureStderr();
    {
        const CriticalSectionScope held(controller->getLock());
        // Past the frame it is due at, half a second of the module's samples on.
        for (int frames = 0; frames < 26460; frames += 256)
            ASSERT_TRUE(
                controller->process(nullptr, nullptr, nullptr, out.outputs(), 256, true, 0, 2, nullptr));
        EXPECT_EQ(b->job.load(), brass_job_requested);
        EXPECT_EQ(b->note_corresp_table[60], 60);
    }
    const bool taken = eventually(
        [&]
        {
            controller->process(nullptr, nullptr, nullptr, out.outputs(), 256, true, 0, 2, nullptr);
            return b->job.load() == brass_job_idle;
        },
        120.0);
    EXPECT_TRUE(taken);
    EXPECT_NE(b->note_corresp_table[60], 60);
    EXPECT_EQ(brass_late_retunings(horn), 1u);
    // Told by the worker, or at the latest by the resume before it rebuilds the graph.
    ASSERT_TRUE(controller->suspend());
    ASSERT_TRUE(controller->resume(48000.0f));
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string line = "Tarnwell TW-3, instance " + std::to_string(controller->instanceNumber()) +
                             ": a module's work (a retuning) was not ready at the frame it was due at "
                             "and took effect later (1 so far); this render may differ from another of the "
                             "same notes\n";
    EXPECT_EQ(told, line);
}

namespace
{
// What a late-retuning line says became of the retunings it tells of.
enum class LateFate
{
    takenLater,
    waitingAtSwitchOff,
    neverAtClose,
    unknown,
};

struct ToldLine
{
    unsigned instance = 0;
    LateFate fate = LateFate::unknown;
    // The "(N so far)"; -1 when the line is not one of these.
    long count = -1;
};

// The late-retuning lines told, in order; a line of any other text has an unknown fate and count -1.
std::vector<ToldLine> toldLines(const std::string& told)
{
    const std::string head = "Tarnwell TW-3, instance ";
    const std::string middle = ": a module's work (a retuning) was not ready at the frame it was due at and ";
    const std::string notes = "this render may differ from another of the same notes";
    struct Wording
    {
        LateFate fate;
        std::string before;
        std::string after;
    };
    const Wording wordings[] = {
        {LateFate::takenLater, "took effect later (", " so far); " + notes},
        {LateFate::waitingAtSwitchOff, "had not taken effect when the instrument was switched off (",
         " so far): it takes effect at the switch-on if the rate stays, and never if it changes; " + notes},
        {LateFate::neverAtClose, "had not taken effect when the instrument was closed, so it never did (",
         " so far); " + notes},
    };
    const auto number = [](const std::string& digits)
    {
        const bool plain =
            !digits.empty() && digits.size() < 9 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        return plain ? std::stol(digits) : -1L;
    };
    std::vector<ToldLine> lines;
    size_t from = 0;
    while (from < told.size())
    {
        size_t end = told.find('\n', from);
        if (end == std::string::npos)
            end = told.size();
        const std::string line = told.substr(from, end - from);
        from = end + 1;
        ToldLine read;
        const size_t colon = line.find(middle);
        if (line.compare(0, head.size(), head) == 0 && colon != std::string::npos)
        {
            const long instance = number(line.substr(head.size(), colon - head.size()));
            const std::string rest = line.substr(colon + middle.size());
            for (const Wording& w : wordings)
                if (instance > 0 && rest.size() > w.before.size() + w.after.size() &&
                    rest.compare(0, w.before.size(), w.before) == 0 &&
                    rest.compare(rest.size() - w.after.size(), w.after.size(), w.after) == 0)
                {
                    read.instance = static_cast<unsigned>(instance);
                    read.fate = w.fate;
                    read.count =
                        number(rest.substr(w.before.size(), rest.size() - w.before.size() - w.after.size()));
                }
        }
        lines.push_back(read);
    }
    return lines;
}

long linesOfFate(const std::vector<ToldLine>& lines, LateFate fate)
{
    return std::count_if(lines.begin(), lines.end(), [fate](const ToldLine& l) { return l.fate == fate; });
}
} // namespace

// The session above at real-time levels that leave the worker no time it can count on. A second whose
// retuning was not in place at its frame, taken later or never (a suspend for the next rate, or the close,
// came first), parts from the offline render there; every such second is told of once, in the lines' count,
// whatever the worker managed: by the worker, or at the latest by the suspend or the close before the graph
// goes.
TEST_F(BrassThroughController, EveryRetuningNotInPlaceAtItsFrameIsToldOfOnce)
{
    struct Case
    {
        Host host;
        const char* name;
        // Seconds late by construction, or -1 where the worker's speed decides.
        int late;
    };
    const Case cases[] = {
        {Host::starved, "starved", 4},
        {Host::fullSpeed, "full speed", -1},
        {Host::paced, "paced", -1},
    };
    for (int block : {64, 512})
    {
        const std::vector<float> offline = renderSession(block, Host::offline);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " at blocks of " + std::to_string(block));
            testing::internal::CaptureStderr();
            const std::vector<float> rendered = renderSession(block, c.host);
            const std::vector<ToldLine> lines = toldLines(testing::internal::GetCapturedStderr());
            ASSERT_EQ(rendered.size(), offline.size());
            long differing = 0;
            size_t secondStart = 0;
            for (float rate : sessionRates)
            {
                const size_t end = secondStart + static_cast<size_t>(renderedFrames(rate, block));
                const auto at = std::mismatch(offline.begin() + static_cast<long>(secondStart),
                                              offline.begin() + static_cast<long>(end),
                                              rendered.begin() + static_cast<long>(secondStart));
                if (at.first != offline.begin() + static_cast<long>(end))
                {
                    ++differing;
                    // Only a retuning that missed its frame makes a second part from the offline render.
                    EXPECT_GE(at.first - offline.begin() - static_cast<long>(secondStart),
                              retuningDueFrame(rate))
                        << rate;
                }
                secondStart = end;
            }
            if (c.late >= 0)
            {
                EXPECT_EQ(differing, c.late);
            }
            if (c.host == Host::starved)
            {
                // The even seconds' retunings were taken once the worker had done them; the first odd one
                // still waited when the host switched to the next rate, and the last when it closed.
                EXPECT_EQ(linesOfFate(lines, LateFate::takenLater), 2);
                EXPECT_EQ(linesOfFate(lines, LateFate::waitingAtSwitchOff), 1);
                EXPECT_EQ(linesOfFate(lines, LateFate::neverAtClose), 1);
            }
            // One line per telling, each of this instance and counting on from the last; the last count is
            // every late retuning.
            long last = 0;
            for (const ToldLine& line : lines)
            {
                EXPECT_NE(line.fate, LateFate::unknown);
                EXPECT_EQ(line.instance, lines.front().instance);
                EXPECT_GT(line.count, last);
                last = std::max(last, line.count);
            }
            EXPECT_EQ(last, differing);
            // How many were late, for the record.
            std::string key = "late_" + std::string(c.name) + "_" + std::to_string(block);
            std::replace(key.begin(), key.end(), ' ', '_');
            RecordProperty(key, static_cast<int>(differing));
        }
    }
}

// Eight instances in one process, each with a retuning the worker could not get to before its frame (the
// instance's lock held past it): each line names its instance by its own number and counts that instance's
// late retunings, and says what became of it. Taken later once the worker did it; still waiting at a
// switch-off, then taken at the switch-on at the same rate or gone with the graph at another rate; or still
// waiting at the close. Each is told of once, whatever came after.
TEST_F(BrassThroughController, EachInstanceTellsOfItsOwnLateRetuningsByItsNumberAndAsTheyEnded)
{
    enum class Ending
    {
        takenLater,
        switchedOffThenOnAtTheSameRate,
        switchedOffThenOnAtAnotherRate,
        closed,
    };
    struct Instance
    {
        std::unique_ptr<LuaSynthInterface> program;
        SynthControllerHandle controller;
        Ending ending;
    };
    const Ending endings[] = {Ending::takenLater, Ending::switchedOffThenOnAtTheSameRate,
                              Ending::switchedOffThenOnAtAnotherRate, Ending::closed};
    std::vector<Instance> instances(8);
    MemoryParameterController sharedStorage{0};
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < instances.size(); ++i)
    {
        SCOPED_TRACE(i);
        Instance& instance = instances[i];
        instance.ending = endings[i % 4];
        instance.program = std::make_unique<LuaSynthInterface>();
        attach(*instance.program, "return function(g)\ng.add('horn', 'brass')\nend\n");
        ASSERT_TRUE(instance.program->initialize(44100.0f));
        instance.controller.reset(new SynthController(nullptr, nullptr));
        instance.controller->initialize(instance.program.get(), &sharedStorage, nullptr);
        ASSERT_TRUE(instance.controller->resume(44100.0f));
        SynthController& c = *instance.controller;
        t_module* horn = instance.program->getSynth()->findModuleByInstanceName("horn");
        ASSERT_NE(horn, nullptr);
        const t_brass* b = brass_of(horn);
        StereoChunk out(256);
        const auto chunk = [&]
        { return c.process(nullptr, nullptr, nullptr, out.outputs(), 256, true, 0, 2, nullptr); };
        critical_section* const lock = c.getLock();
        critical_section_enter(lock);
        t_message message{};
        message.kind = message_direct_value;
        message.module_id = static_cast<int32_t>(horn->id);
        message.parameter_id = brass_tune_instrument;
        for (float value : {0.0f, 1.0f})
        {
            message.value.real = value;
            instance.program->request(dspRequestSendMessage, &message);
        }
        // Past the frame it is due at, half a second of the module's samples on.
        for (int frames = 0; frames < 26460; frames += 256)
            ASSERT_TRUE(chunk());
        ASSERT_EQ(brass_late_retunings(horn), 1u);
        switch (instance.ending)
        {
        case Ending::takenLater:
            critical_section_leave(lock);
            EXPECT_TRUE(eventually(
                [&]
                {
                    chunk();
                    return b->job.load() == brass_job_idle;
                },
                120.0));
            // Told by the worker, or at the latest by the switch-off.
            EXPECT_TRUE(c.suspend());
            EXPECT_TRUE(c.resume(44100.0f));
            break;
        case Ending::switchedOffThenOnAtTheSameRate:
        case Ending::switchedOffThenOnAtAnotherRate:
        {
            EXPECT_TRUE(c.suspend());
            critical_section_leave(lock);
            const bool sameRate = instance.ending == Ending::switchedOffThenOnAtTheSameRate;
            EXPECT_TRUE(c.resume(sameRate ? 44100.0f : 48000.0f));
            if (sameRate)
            {
                EXPECT_EQ(b->job.load(), brass_job_idle) << "taken at the switch-on";
            }
            for (int k = 0; k < 8; ++k)
                ASSERT_TRUE(chunk());
            break;
        }
        case Ending::closed:
            critical_section_leave(lock);
            instance.controller.reset();
            instance.program->shutdown();
            break;
        }
    }
    // The rest close with nothing new to tell: a worker ends with its instance, having told what it would.
    std::vector<unsigned> numbers(instances.size(), 0);
    for (size_t i = 0; i < instances.size(); ++i)
    {
        if (instances[i].controller)
            numbers[i] = instances[i].controller->instanceNumber();
        instances[i].controller.reset();
        instances[i].program->shutdown();
    }
    const std::vector<ToldLine> lines = toldLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), instances.size());
    std::vector<unsigned> seen;
    for (const ToldLine& line : lines)
    {
        EXPECT_EQ(line.count, 1) << "each instance counts its own";
        seen.push_back(line.instance);
    }
    // Every instance told once, under a number of its own.
    std::vector<unsigned> distinct = seen;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (size_t i = 0; i < instances.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ToldLine& line = lines[i];
        if (numbers[i] != 0)
        {
            EXPECT_EQ(line.instance, numbers[i]);
        }
        switch (instances[i].ending)
        {
        case Ending::takenLater:
            EXPECT_EQ(line.fate, LateFate::takenLater);
            break;
        case Ending::switchedOffThenOnAtTheSameRate:
        case Ending::switchedOffThenOnAtAnotherRate:
            EXPECT_EQ(line.fate, LateFate::waitingAtSwitchOff);
            break;
        case Ending::closed:
            EXPECT_EQ(line.fate, LateFate::neverAtClose);
            break;
        }
    }
}

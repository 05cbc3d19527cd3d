// A brass instrument built by a graph script and played through a synth controller: its retuning runs on
// the controller's worker, never inside a chunk, and the chunks go on being rendered meanwhile.
#include "lua_synth_fixture.h"
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "modules/catalogue/built_in_types.h"
#include "realtime_probe.h"
#include "synth_controller_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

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

    void tune(t_module* horn, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.module_id = static_cast<int32_t>(horn->id);
        message.parameter_id = brass_tune_instrument;
        message.value.real = value;
        program->request(dspRequestSendMessage, &message);
    }

    std::unique_ptr<LuaSynthInterface> program;
    MemoryParameterController storage{0};
    SynthControllerHandle controller;
};
} // namespace

TEST_F(BrassThroughController, RetuningRunsOnTheWorkerWhileChunksGoOn)
{
    attach(*program, "return function(g)\ng.add('horn', 'brass')\nend\n");
    ASSERT_TRUE(program->initialize(44100.0f));

    controller.reset(new SynthController(nullptr, nullptr));
    controller->initialize(program.get(), &storage, nullptr);
    ASSERT_TRUE(controller->resume(44100.0f));
    // The controller builds the graph again when it takes the DSP: the horn is looked up in the graph that
    // plays.
    t_module* horn = program->getSynth()->findModuleByInstanceName("horn");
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

// The brass of docs/brass.md's route inside a monophonic time saver: a message that changes nothing heard
// while the horn sounds changes nothing while it sleeps, though the time saver's wake follows it there.
#include "brass_route_script.h"
#include "lua_synth_fixture.h"
#include "modular/midi/midi_event.h"
#include "modules/brass/brass_state.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The route's horn in the monophonic time saver, which sleeps once the keyboard's gate and then the horn
// have been quiet for a while; the keyboard wakes it at a note.
const std::string routeInATimeSaver = std::string(R"(
return function(g)
  g.add('keys', 'zv_polyvkey', string.format('%.7f 0 %d', 2 / 12, 1))
  g.attachPolyTimeSaver('keys')
  g.polyTimeSaverCheck('keys', 1)
  g.beginTimeSaver()
  g.add('horn', 'brass')
  g.endTimeSaver()
  g.timeSaverCheck('horn', 1))") + brass_route_script::wiringAndSettings;

class BrassTimeSaver : public LuaSynthTest
{
protected:
    BrassTimeSaver() { install_built_in_types(); }

    // The route built anew at `rate`, its retuning in place, as a host's switch-on leaves it.
    bool start(float rate)
    {
        if (program)
            program->shutdown();
        program = std::make_unique<LuaSynthInterface>();
        attach(*program, routeInATimeSaver);
        if (!program->initialize(rate))
            return false;
        program->request(dspRequestFinishBackgroundWork, nullptr);
        return program->getSynth()->findModuleByInstanceName("horn") != nullptr;
    }

    void send(int parameter, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.module_id = static_cast<int32_t>(program->getSynth()->findModuleByInstanceName("horn")->id);
        message.parameter_id = parameter;
        message.value.real = value;
        program->request(dspRequestSendMessage, &message);
    }

    ~BrassTimeSaver() override
    {
        if (program)
            program->shutdown();
    }

    std::unique_ptr<LuaSynthInterface> program;
};
} // namespace

// Note 60 for 0.5 s, then note 67 at 2 s for a second. A write of "z_cor" (read only by a retuning) at
// 0.25 s, where the horn sounds, or at 1.9 s, where it sleeps, leaves the second note as it is without one.
TEST_F(BrassTimeSaver, AMessageThatChangesNothingAwakeChangesNothingAsleep)
{
    constexpr float rate = 44100.0f;
    const int secondNote = 2 * 44100, written = 19 * 4410, end = 3 * 44100;
    struct Case
    {
        const char* name;
        int frame;
    };
    const Case cases[] = {
        {"no write", -1}, {"written while it sounds", 11025}, {"written while it sleeps", written}};
    for (int block : {64, 128})
    {
        SCOPED_TRACE(block);
        std::vector<float> reference;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(start(rate));
            std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
            float* outputs[2] = {left.data(), right.data()};
            std::vector<float> rendered;
            bool sleptAtTheWrite = false;
            for (int start = 0; start < end; start += block)
            {
                if (start <= c.frame && c.frame < start + block)
                {
                    sleptAtTheWrite = !program->getSynth()->getTimeSaver()->awake;
                    send(brass_z_cor, 0.3f);
                }
                MidiEventBuffer midi;
                auto at = [&](int frame, uint8_t status, uint8_t note)
                {
                    if (start <= frame && frame < start + block)
                        midi.insert(static_cast<uint32_t>(frame - start), status, note, 100, 0, 0);
                };
                at(0, 0x90, 60);
                at(22050, 0x80, 60);
                at(secondNote, 0x90, 67);
                program->process(&midi, nullptr, nullptr, outputs, static_cast<uint32_t>(block), 0, 2,
                                 nullptr);
                rendered.insert(rendered.end(), left.begin(), left.end());
            }
            if (c.frame == written)
            {
                EXPECT_TRUE(sleptAtTheWrite) << "the horn sleeps where the message comes";
            }
            if (c.frame < 0)
            {
                reference = rendered;
                const auto loudest =
                    std::max_element(reference.begin() + secondNote, reference.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                ASSERT_GT(std::fabs(*loudest), 0.01f) << "the second note sounds";
                continue;
            }
            const auto differs = std::mismatch(reference.begin(), reference.end(), rendered.begin());
            float largest = 0.0f;
            for (size_t i = 0; i < reference.size(); ++i)
                largest = std::max(largest, std::fabs(reference[i] - rendered[i]));
            EXPECT_EQ(differs.first, reference.end())
                << "differs from frame " << differs.first - reference.begin() << " by up to " << largest
                << " (" << 20.0 * std::log10(std::max(largest, 1e-30f)) << " dBFS)";
        }
    }
}

// Slots made on several threads at once load the same presets: every slot of every instance reads them from
// one copy the first slot made, whichever thread that was.
#include "modules/multi_effect/multi_effect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modular/records/class_module_bridge.h"
#include "modular/text/patch_tokens.h"
#include "modules/catalogue/built_in_types.h"
#include "record_module_fixture.h"

namespace
{

// The inner synth's saved text: every effect's parameters as its preset left them.
std::string preset_threads_state(const RecordModule& slot)
{
    const MultiEffectModuleBase* object = class_module_object<MultiEffectModuleBase>(slot.record());
    std::string text;
    if (object == nullptr || object->imp() == nullptr)
        return text;
    PatchTextOut out(text);
    object->imp()->saveModuleState(1, out);
    return text;
}

std::string preset_threads_build(int rate)
{
    const t_class_module_type* row = find_class_module_type("multi_effect");
    if (row == nullptr || row->creator == nullptr)
        return "no multi_effect type";
    RecordModule slot(row->creator, std::to_string(rate) + " 256 me", 256);
    return slot.made() ? preset_threads_state(slot) : "not made";
}

// The body of the block whose header carries `instance`, up to its closing brace, each run of blanks one
// space.
std::string preset_threads_block(const std::string& state, const std::string& instance)
{
    const size_t header = state.find(" " + instance + " version");
    if (header == std::string::npos)
        return std::string();
    const size_t end = state.find('}', header);
    std::string body;
    for (size_t k = header; k < state.size() && k < end; ++k)
    {
        const char c = state[k] == '\n' || state[k] == '\t' ? ' ' : state[k];
        if (c != ' ' || body.empty() || body.back() != ' ')
            body += c;
    }
    return body;
}

TEST(MultiEffectPresetThreads, SlotsMadeOnTwoThreadsAtOnceLoadTheSamePresets)
{
    install_built_in_types();
    // No slot is made before the threads start, so the first use of the shared presets is theirs.
    constexpr int slotsPerThread = 2;
    std::vector<std::string> states[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&states, t]
            {
                for (int k = 0; k < slotsPerThread; ++k)
                    states[t].push_back(preset_threads_build(t == 0 ? 44100 : 48000));
            });
    for (std::thread& thread : threads)
        thread.join();

    const std::string reference = preset_threads_build(44100);
    for (const std::vector<std::string>& made : states)
        for (const std::string& state : made)
            EXPECT_EQ(state, reference);

    // The values that reached the effects are the presets' own, read from their text: a table of the
    // effect's instance, its parameter line as saved.
    struct Case
    {
        const char* instance;
        const char* line;
    };
    const Case cases[] = {
        {"Clock", " tempo 120 "},
        {"BrokenDistortion", " distortion_type 6 "},
        {"BrokenDistortion", " drive 2.79574 "},
        {"Distortion2", " shape 7 "},
        {"Distortion3", " shape 4 "},
        {"Distortion4", " shape 3 "},
        {"Distortion4", " oversampling 3 "},
    };
    for (const Case& c : cases)
        EXPECT_NE(preset_threads_block(reference, c.instance).find(c.line), std::string::npos)
            << c.instance << ":" << c.line << "\n"
            << preset_threads_block(reference, c.instance);
}

} // namespace

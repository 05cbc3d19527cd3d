#include "modules/analog/time_saver_analyzer.h"

#include "modular/graph/time_saver.h"
#include "modular/records/connection.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/signal_pool.h"
#include "modules/analog/analog_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

TEST(TimeSaverAnalyzerType, ReadsItsCreationLine)
{
    t_module* record = create_cpu_time_saver_analyzer("44100 1024 3 MonoTimeSaverAnalyzer");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "cpu_time_saver_analyzer");
    EXPECT_STREQ(record->name, "MonoTimeSaverAnalyzer");
    EXPECT_EQ(record->input_count, 3);
    EXPECT_EQ(record->output_count, 0);
    EXPECT_NE(record->process, nullptr);
    // With no idle handler, the analyzer has nothing to run in place of its process handler.
    EXPECT_EQ(record->process_idle, nullptr);
    module_free_tree(record);

    const std::string long_name(100, 'n');
    // Zero inputs is a valid count, and the name is cut to 63 characters.
    record = create_cpu_time_saver_analyzer(("48000 1024 0 " + long_name).c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->name), long_name.substr(0, 63));
    EXPECT_EQ(record->input_count, 0);
    module_free_tree(record);

    EXPECT_EQ(create_cpu_time_saver_analyzer(nullptr), nullptr);
}

TEST(TimeSaverAnalyzerType, AnswersOnlyTheTimeSaverCapability)
{
    t_module* record = create_cpu_time_saver_analyzer("44100 1024 1 a");
    t_time_saver group;
    time_saver_init(&group, 4000, time_saver_threshold);
    // A capability call answers 1 when the code is supported and 0 when it is not. The analyzer
    // takes a single group, so it refuses the code for the polyphonic block.
    EXPECT_EQ(record->get_capability(record, cpu_time_saver), 1);
    EXPECT_EQ(record->get_capability(record, poly_cpu_time_saver), 0);
    EXPECT_EQ(record->set_capability(record, poly_cpu_time_saver, &group), 0);
    // Without a group, processing does nothing.
    record->process(record, 64);
    EXPECT_EQ(record->set_capability(record, cpu_time_saver, &group), 1);
    record->process(record, 64);
    // A group starts asleep, and an analyzer that hears nothing must not wake it.
    EXPECT_FALSE(group.awake);
    module_free_tree(record);
}

TEST(TimeSaverAnalyzerType, RegistrationInstallsTheCreator)
{
    static const t_module_family* const families[] = {&analog_family};
    static const t_type_catalogue analog_alone = {{}, families, {}};
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(analog_alone);
    // EXPECT is used because a failing ASSERT would return before the restore below and leave this
    // catalogue installed for later tests.
    EXPECT_EQ(installed_time_saver_analyzer_creator(), create_cpu_time_saver_analyzer);
    install_type_catalogue(saved);
}

namespace
{

// A voice's sound: 1.0 while a note lasts, then silence. Counts which slot ran.
struct t_test_sound
{
    // The header must stay the first member, since the handlers receive a t_module pointer and
    // cast it to the whole struct.
    t_module header;
    int note_frames_left;
    int processed;
    int idled;
};

void sound_process(t_module* record, int frames)
{
    auto* sound = reinterpret_cast<t_test_sound*>(record);
    float* out = module_get_output_buffer(record, 1);
    // The counter keeps falling below zero after the note, which still reads as silence. A new
    // note simply sets it again.
    for (int i = 0; i < frames; ++i)
        out[i] = sound->note_frames_left-- > 0 ? 1.0f : 0.0f;
    ++sound->processed;
}

void sound_idle(t_module* record, int)
{
    ++reinterpret_cast<t_test_sound*>(record)->idled;
}

// Stands in for a polyphonic keyboard: given the voice block, it wakes the group of the voice it starts.
struct t_test_keyboard
{
    t_module header;
    t_poly_time_saver* block;
    // A negative value means that no start is pending.
    int voice_to_start;
    // A pointer, because the record comes from calloc and no constructor would run for a vector
    // held by value.
    std::vector<t_test_sound*>* sounds;
};

void keyboard_process(t_module* record, int)
{
    auto* keyboard = reinterpret_cast<t_test_keyboard*>(record);
    const int voice = keyboard->voice_to_start;
    if (voice < 0)
        return;
    // Waking comes before the sounds run, since the keyboard is first in the process list, so the
    // new note is heard in this same block.
    poly_time_saver_wake_voice(keyboard->block, voice);
    (*keyboard->sounds)[voice]->note_frames_left = 10;
    // Clears the request, so one setting starts one note.
    keyboard->voice_to_start = -1;
}

int keyboard_set_capability(t_module* record, int code, ...)
{
    if (code != poly_cpu_time_saver)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    // The type named here must match the pointer the caller passes through the variable arguments,
    // as nothing checks it.
    reinterpret_cast<t_test_keyboard*>(record)->block = va_arg(arguments, t_poly_time_saver*);
    va_end(arguments);
    return 1;
}

// A monophonic effect without an idle slot: copies its input, counts its runs.
struct t_test_effect
{
    t_module header;
    int processed;
};

void effect_process(t_module* record, int frames)
{
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    std::copy(in, in + frames, out);
    ++reinterpret_cast<t_test_effect*>(record)->processed;
}

// Keyboard, three voices of sound (groups 0 to 2), a monophonic effect fed by voice 0, and the two analyzers
// a synth adds; run in that order, as a synth with time saving on runs its process list.
class TimeSavingGraph : public ::testing::Test
{
protected:
    static constexpr int voices = 3;

    void SetUp() override
    {
        time_saver_init(&mono, time_saver_mono_delay, time_saver_threshold);
        poly_time_saver_init(block.get(), time_saver_poly_delay, time_saver_threshold);
        // The link lets a waking voice wake the monophonic group too, and keeps that group awake
        // while a voice is active.
        time_saver_link(&mono, block.get());
        pool = signal_pool_new(time_saver_clear_frames);
        root = new_container_module("0 0 main_synth");

        // The order of the add and analyzer calls is the run order: keyboard, sounds, effect,
        // monophonic analyzer, voice analyzers.
        keyboard = add<t_test_keyboard>(1, 0);
        keyboard->header.process = keyboard_process;
        keyboard->header.set_capability = keyboard_set_capability;
        keyboard->voice_to_start = -1;
        keyboard->sounds = &sounds;
        keyboard->header.set_capability(&keyboard->header, poly_cpu_time_saver, block.get());

        for (int v = 0; v < voices; ++v)
        {
            t_test_sound* sound = add<t_test_sound>(0, 1);
            sound->header.process = sound_process;
            sound->header.process_idle = sound_idle;
            // The group decides which slot runs: process while it is awake, process_idle while it
            // sleeps. The keyboard is given no group, so it still runs when all voices are asleep.
            sound->header.time_saver_group = poly_time_saver_group(block.get(), v);
            sounds.push_back(sound);
        }
        effect = add<t_test_effect>(1, 1);
        effect->header.process = effect_process;
        effect->header.time_saver_group = &mono;
        module_connect(&sounds[0]->header, 1, &effect->header, 1);

        // Added before the voice analyzers, so in a block where the last voice falls asleep it has
        // already run. The timing of the monophonic sleep test depends on this.
        t_module* mono_analyzer = analyzer("44100 1024 1 MonoTimeSaverAnalyzer");
        mono_analyzer->set_capability(mono_analyzer, cpu_time_saver, &mono);
        module_connect(&effect->header, 1, mono_analyzer, 1);
        for (int v = 0; v < voices; ++v)
        {
            t_module* voice_analyzer = analyzer("44100 1024 1 PolyTimeSaverAnalyzer");
            voice_analyzer->set_capability(voice_analyzer, cpu_time_saver,
                                           poly_time_saver_group(block.get(), v));
            module_connect(&sounds[v]->header, 1, voice_analyzer, 1);
        }
        // Comes after the last connection, so that each input finds the buffer of the output it is
        // joined to.
        module_tree_build_buffer_tables(pool, root);
    }
    void TearDown() override
    {
        module_free_tree(root);
        signal_pool_free(pool);
    }

    // T must start with a t_module named header and need no constructor, because calloc only
    // zeroes it. The zeroed memory also starts the run counters at 0.
    template <typename T> T* add(int inputs, int outputs)
    {
        T* state = static_cast<T*>(calloc(1, sizeof(T)));
        module_init(&state->header, inputs, outputs);
        append(&state->header);
        return state;
    }
    t_module* analyzer(const char* line)
    {
        t_module* record = create_cpu_time_saver_analyzer(line);
        append(record);
        return record;
    }
    // The root owns the record and frees it in TearDown; the order list only borrows the pointer.
    void append(t_module* record)
    {
        module_append_child(root, record);
        order.push_back(record);
    }

    // Runs `frames` frames in sub-blocks of 64.
    void run(int frames)
    {
        // A remainder runs as a shorter last block: 100 frames become 64 and 36.
        for (; frames > 0; frames -= 64)
            for (t_module* record : order)
                time_saver_run_module(record, std::min(frames, 64), true);
    }

    // Runs sub-blocks of 64, at least one, until `done` holds; answers the frames run.
    template <typename Done> int frames_until(Done done)
    {
        int frames = 0;
        // The block runs before the test because a start request takes effect only inside a run.
        // Until then the group is still asleep, and a condition waiting for sleep would hold at
        // once. The cap of 1000 blocks turns a group that stays awake into a failure instead of a
        // hang.
        do
        {
            run(64);
            frames += 64;
        } while (!done() && frames < 64 * 1000);
        EXPECT_TRUE(done());
        return frames;
    }

    t_time_saver mono;
    std::unique_ptr<t_poly_time_saver> block = std::make_unique<t_poly_time_saver>();
    SignalBufferPool* pool = nullptr;
    t_module* root = nullptr;
    std::vector<t_module*> order;
    t_test_keyboard* keyboard = nullptr;
    std::vector<t_test_sound*> sounds;
    t_test_effect* effect = nullptr;
};

} // namespace

TEST_F(TimeSavingGraph, SleepingModulesRunTheirIdleSlotOrNothing)
{
    // Ten blocks of 64 frames, hence ten idle calls for each sound. The effect has no idle slot,
    // so nothing of it runs.
    run(640);
    for (const t_test_sound* sound : sounds)
    {
        EXPECT_EQ(sound->processed, 0);
        EXPECT_EQ(sound->idled, 10);
    }
    EXPECT_EQ(effect->processed, 0);
}

TEST_F(TimeSavingGraph, TheKeyboardWakesItsVoiceAndTheMonophonicGroup)
{
    keyboard->voice_to_start = 1;
    run(64);
    EXPECT_TRUE(block->groups[1].awake);
    EXPECT_EQ(block->active_count, 1);
    EXPECT_TRUE(mono.awake);
    EXPECT_EQ(sounds[1]->processed, 1);
    EXPECT_EQ(sounds[0]->processed, 0);
    EXPECT_EQ(sounds[0]->idled, 1);
    EXPECT_EQ(sounds[2]->idled, 1);
    // The effect runs although its own source, voice 0, is asleep: its group is the monophonic
    // one, which voice 1 woke.
    EXPECT_EQ(effect->processed, 1);
}

// The follower moves on only over the samples it scans, and a loud sample ends the scan of its block, so a
// note's tail is heard for one sample per block until its level falls below the threshold.
TEST_F(TimeSavingGraph, AVoiceSleepsOnceItsNoteHasDiedAway)
{
    keyboard->voice_to_start = 1;
    const int frames = frames_until([&] { return !block->groups[1].awake; });
    // The note lasts 10 frames and the group must then stay awake for more than 2000. Frames are
    // counted in whole blocks, so 2048 is the smallest count that passes.
    EXPECT_GT(frames, 10 + 2000);
    EXPECT_EQ(block->active_count, 0);
    const int processed = sounds[1]->processed;
    const int idled = sounds[1]->idled;
    run(64 * 4);
    EXPECT_EQ(sounds[1]->processed, processed);
    EXPECT_EQ(sounds[1]->idled, idled + 4);
}

TEST_F(TimeSavingGraph, TheMonophonicGroupSleepsOnlyAfterEveryVoice)
{
    keyboard->voice_to_start = 1;
    // Starting voice 2 ten blocks after voice 1 makes sure that one voice is still awake when the
    // other falls asleep.
    run(64 * 10);
    keyboard->voice_to_start = 2;
    frames_until([&] { return !block->groups[1].awake; });
    // The effect's own input has been silent all along; voice 2 keeps the group awake.
    EXPECT_TRUE(block->groups[2].awake);
    EXPECT_TRUE(mono.awake);
    frames_until(
        [&]
        {
            // Checked after each block, so even a short sleep of the monophonic group between the
            // voices would show.
            EXPECT_TRUE(mono.awake);
            return !block->groups[2].awake;
        });
    // The monophonic delay of 4000 frames starts only now: its analyzer runs before the voices' in a block.
    run(64 * 62);
    EXPECT_TRUE(mono.awake);
    run(64 * 2);
    EXPECT_FALSE(mono.awake);
    const int processed = effect->processed;
    run(64 * 3);
    EXPECT_EQ(effect->processed, processed);
}

TEST_F(TimeSavingGraph, AWokenVoicePlaysAgainAfterSleeping)
{
    keyboard->voice_to_start = 0;
    frames_until([&] { return !block->groups[0].awake; });
    keyboard->voice_to_start = 0;
    const int processed = sounds[0]->processed;
    // A single block is enough, because the keyboard wakes the group before the sound's turn
    // comes.
    run(64);
    EXPECT_TRUE(block->groups[0].awake);
    EXPECT_EQ(sounds[0]->processed, processed + 1);
}

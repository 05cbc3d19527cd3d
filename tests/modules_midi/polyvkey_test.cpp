#include "modules/midi/polyvkey.h"

#include <gtest/gtest.h>

#include "realtime_probe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/graph/time_saver.h"
#include "modular/records/parameter_list.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/midi/midi_family.h"
#include "modules/midi/midi_registration.h"
#include "modules/midi/polyvkey_parameters.h"
#include "params/parameter.h"
#include "polyvkey_fixture.h"
#include "record_module_fixture.h"
#include "tests/modular/creation_line_cases.h"

namespace
{

float key_volts(int key)
{
    return static_cast<float>(key - 60) * 0.083333336f;
}

t_module* create_restriking_polyvkey(const char* line)
{
    PolyvkeyOptions options;
    options.restrikeOnNewVoice = true;
    options.velocityMemory = true;
    return create_zv_polyvkey_with_options(line, options);
}

class PolyvkeyTest : public KeyboardTest
{
protected:
    // The frames in [from, to) where the voice's signal holds the value.
    void expectHeld(int voice, int signal, size_t from, size_t to, float value)
    {
        for (size_t i = from; i < to; ++i)
            ASSERT_NEAR(at(voice, signal, i), value, 1e-6f) << "voice " << voice << " frame " << i;
    }

    float parameterPosition(int id) { return synth->getParameterValue(static_cast<int>(keyboard->id), id); }
};

TEST_F(PolyvkeyTest, FirstNoteMovesPitchAndVelocityAtItsFrameAndOpensTheGate16SamplesLater)
{
    build(0.1667f, 4);
    noteOn(100, 64, 100);
    run(512);
    expectHeld(0, pitch, 0, 100, 0.0f);
    expectHeld(0, pitch, 100, 512, key_volts(64));
    expectHeld(0, velocity, 100, 512, 100.0f / 128.0f);
    EXPECT_EQ(gateRise(0), 116);
    expectHeld(0, gate, 116, 512, 1.0f);
    for (int voice = 1; voice < 4; ++voice)
        EXPECT_EQ(gateRise(voice), -1);
}

TEST_F(PolyvkeyTest, TimingHoldsAcrossTheSynthsSubBlocks)
{
    build(0.1667f, 2);
    noteOn(1500, 60);
    noteOff(2200, 60);
    run(2500);
    ASSERT_EQ(length(), 2500u);
    EXPECT_EQ(gateRise(0), 1516);
    EXPECT_EQ(gateFall(0, 1516), 2200);
    EXPECT_FLOAT_EQ(at(0, pitch, 1499), 0.0f);
    EXPECT_NEAR(at(0, pitch, 1500), key_volts(60), 1e-6f);
}

TEST_F(PolyvkeyTest, OldestStartedVoiceIsStolenWithA400SampleGap)
{
    build(0.1667f, 3);
    noteOn(0, 60);
    noteOn(10, 62);
    noteOn(20, 64);
    noteOn(300, 65, 64);
    run(1024);
    EXPECT_EQ(gateRise(0), 16);
    EXPECT_EQ(gateRise(1), 26);
    EXPECT_EQ(gateRise(2), 36);
    // Voice 0, the oldest, takes 65: its pitch moves at once, its gate closes for 400 samples.
    EXPECT_NEAR(at(0, pitch, 299), key_volts(60), 1e-6f);
    expectHeld(0, pitch, 300, 1024, key_volts(65));
    expectHeld(0, gate, 300, 700, 0.0f);
    expectHeld(0, gate, 700, 1024, 1.0f);
    expectHeld(0, velocity, 300, 1024, 0.5f);
    expectHeld(1, gate, 26, 1024, 1.0f);
}

struct StealCase
{
    int voiceMode;
    int stolenVoice;
};

class VoiceModeTest : public PolyvkeyTest, public ::testing::WithParamInterface<StealCase>
{
};

// Low-note priority steals the highest note, high-note priority the lowest.
TEST_P(VoiceModeTest, AFullKeyboardStealsByPriority)
{
    build(0.1667f, 3);
    setParameter(6, GetParam().voiceMode);
    run(64);
    noteOn(0, 60);
    noteOn(0, 64);
    noteOn(0, 67);
    noteOn(100, 72);
    run(1024);
    EXPECT_NEAR(at(GetParam().stolenVoice, pitch, 64 + 100), key_volts(72), 1e-6f);
    EXPECT_EQ(gateRise(GetParam().stolenVoice, 64 + 100), 64 + 500);
}

INSTANTIATE_TEST_SUITE_P(Priorities, VoiceModeTest, ::testing::Values(StealCase{0, 0}, StealCase{1, 2}));

TEST_F(PolyvkeyTest, MonophonicLegatoDipsTheGateAndReturnsWithTheFirstVelocity)
{
    build(0.1667f, 4);
    setParameter(5, 0);
    run(64);
    noteOn(0, 60, 100);
    noteOn(500, 64, 32);
    noteOff(800, 64);
    run(1024);
    const size_t base = 64;
    EXPECT_EQ(gateRise(0, base), static_cast<long>(base + 16));
    expectHeld(0, gate, base + 500, base + 516, 0.0f);
    expectHeld(0, gate, base + 516, base + 800, 1.0f);
    expectHeld(0, pitch, base + 500, base + 800, key_volts(64));
    expectHeld(0, velocity, base + 500, base + 800, 0.25f);
    expectHeld(0, gate, base + 800, base + 816, 0.0f);
    expectHeld(0, gate, base + 816, base + 1024, 1.0f);
    expectHeld(0, pitch, base + 800, base + 1024, key_volts(60));
    expectHeld(0, velocity, base + 800, base + 1024, 100.0f / 128.0f);
    for (int voice = 1; voice < 4; ++voice)
        EXPECT_EQ(gateRise(voice), -1);
}

struct MonoPriorityCase
{
    int priority;
    int whileAllHeld;
    int afterReleasing62;
};

class MonoPriorityTest : public PolyvkeyTest, public ::testing::WithParamInterface<MonoPriorityCase>
{
};

TEST_P(MonoPriorityTest, KeysPressedInTheOrder60_64_62)
{
    build(0.1667f, 2);
    setParameter(5, 0);
    setParameter(6, GetParam().priority);
    run(64);
    noteOn(0, 60);
    noteOn(100, 64);
    noteOn(200, 62);
    noteOff(300, 62);
    run(512);
    EXPECT_NEAR(at(0, pitch, 64 + 299), key_volts(GetParam().whileAllHeld), 1e-6f);
    EXPECT_NEAR(at(0, pitch, 64 + 511), key_volts(GetParam().afterReleasing62), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Priorities, MonoPriorityTest,
                         ::testing::Values(MonoPriorityCase{0, 64, 64}, MonoPriorityCase{1, 60, 60},
                                           MonoPriorityCase{2, 62, 64}));

TEST_F(PolyvkeyTest, SustainPedalDefersNoteOffsToTheBlockWhereItRises)
{
    build(0.1667f, 4);
    damper(0, true);
    noteOn(10, 60);
    noteOn(20, 64);
    noteOff(200, 60);
    noteOff(210, 64);
    run(512);
    expectHeld(0, gate, 26, 512, 1.0f);
    expectHeld(1, gate, 36, 512, 1.0f);
    damper(100, false);
    run(512);
    // The pedal's block releases every sustained key at its start.
    expectHeld(0, gate, 512, 1024, 0.0f);
    expectHeld(1, gate, 512, 1024, 0.0f);
}

TEST_F(PolyvkeyTest, AllNotesOffClosesEveryGate)
{
    build(0.1667f, 4);
    noteOn(0, 60);
    noteOn(0, 67);
    run(256);
    send(0, 0xB0, 123, 0);
    run(256);
    expectHeld(0, gate, 256, 512, 0.0f);
    expectHeld(1, gate, 256, 512, 0.0f);
}

TEST_F(PolyvkeyTest, PitchBendRampsOver800SamplesAndAChangeWaitsForTheRampsEnd)
{
    build(0.1667f, 2);
    noteOn(0, 60);
    run(64);
    bendTo(0, 16383);
    run(1024);
    const float full = 0.1667f * 8191.0f / 8192.0f;
    for (int i : {0, 200, 400, 799})
        EXPECT_NEAR(at(0, pitch, 64 + i), full * i / 800.0f, 1e-5f) << i;
    EXPECT_NEAR(at(0, pitch, 64 + 800), full, 1e-6f);
    EXPECT_NEAR(at(1, pitch, 64 + 900), full, 1e-6f);

    bendTo(0, 0);
    run(400);
    bendTo(0, 8192);
    run(1024);
    run(1024);
    const size_t start = 64 + 1024;
    EXPECT_NEAR(at(0, pitch, start + 799), -0.1667f + (full + 0.1667f) / 800.0f, 1e-4f);
    // The centre, sent while the ramp towards full down ran, is taken up in the block after it ends.
    expectHeld(0, pitch, start + 800, start + 1424, -0.1667f);
    EXPECT_NEAR(at(0, pitch, start + 1424 + 400), -0.1667f / 2.0f, 1e-4f);
    EXPECT_NEAR(at(0, pitch, start + 1424 + 800), 0.0f, 1e-6f);
}

TEST_F(PolyvkeyTest, FourVoiceUnisonCopiesTheSourceVoicesWithDelayAndDetune)
{
    build(0.1667f, 8);
    setParameter(7, 2);
    run(64);
    noteOn(0, 60);
    noteOn(0, 67);
    run(1024);
    const long rise = gateRise(0);
    ASSERT_EQ(rise, 64 + 16);
    EXPECT_EQ(gateRise(1), 64 + 16);
    const float step = 220; // 0.005 s at 44100 Hz, truncated
    const float detune = 0.005f;
    const struct
    {
        int voice;
        int source;
        int delaySteps;
        float detuneSteps;
    } copies[] = {{2, 0, 1, 1}, {3, 1, 1, 1}, {4, 0, 2, -1}, {5, 1, 2, -1}, {6, 0, 3, 2}, {7, 1, 3, 2}};
    for (const auto& copy : copies)
    {
        const long copyRise = rise + static_cast<long>(copy.delaySteps * step);
        EXPECT_EQ(gateRise(copy.voice), copyRise) << copy.voice;
        EXPECT_NEAR(at(copy.voice, pitch, copyRise), at(copy.source, pitch, rise) + copy.detuneSteps * detune,
                    1e-6f);
        EXPECT_FLOAT_EQ(at(copy.voice, velocity, copyRise), at(copy.source, velocity, rise));
    }
}

TEST_F(PolyvkeyTest, FourVoiceUnisonRaisesThreeVoicesToFourWhenTheMaximumAllows)
{
    build(0.1667f, 8);
    setParameter(26, 1); // three voices
    setParameter(7, 2);
    run(64);
    noteOn(0, 60);
    noteOn(0, 64);
    run(1024);
    // Four voices, one playing slot: the second key steals the first, and voice 3 is its third copy.
    EXPECT_NEAR(at(0, pitch, 1000), key_volts(64), 1e-6f);
    EXPECT_NEAR(at(3, pitch, 1000), key_volts(64) + 0.01f, 1e-6f);
    EXPECT_EQ(gateRise(4), -1);
}

TEST_F(PolyvkeyTest, FourVoiceUnisonFallsBackToTwoVoicesWhenTheMaximumIsThree)
{
    build(0.1667f, 3);
    sink.messages.clear();
    setParameter(7, 2);
    run(64);
    EXPECT_FLOAT_EQ(parameterPosition(7), 1.0f);
    bool reported = false;
    for (const t_message& message : sink.messages)
        reported |= message.parameter_id == 7 && message.module_id == static_cast<int32_t>(keyboard->id);
    EXPECT_TRUE(reported);
    noteOn(0, 60);
    run(1024);
    // One slot at P/2 and its copy one delay step later.
    EXPECT_EQ(gateRise(0), 64 + 16);
    EXPECT_EQ(gateRise(1), 64 + 16 + 220);
    EXPECT_EQ(gateRise(2), -1);
}

TEST_F(PolyvkeyTest, FrequencyDisplayFollowsTheFineTuning)
{
    build(0.1667f, 2);
    const float at440[] = {0, 4, 4, 0, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(parameterPosition(20 + k), at440[k]) << k;
    // Fine tuning a half semitone up: 440 x 2^(1/24) = 452.9 Hz.
    setParameter(17, 127);
    const float up[] = {0, 4, 5, 2, 9};
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(parameterPosition(20 + k), up[k]) << k;
}

TEST_F(PolyvkeyTest, MasterOffsetRetunesSoundingNotesAtOnce)
{
    build(0.1667f, 2);
    noteOn(0, 60);
    run(64);
    setParameter(13, 14); // semitone_detune +2 (position 14 above -12)
    setParameter(12, 4);  // octave_detune +1
    run(64);
    expectHeld(0, pitch, 64, 128, 1.0f + 2.0f * 0.083333336f);
    expectHeld(0, gate, 64, 128, 1.0f);
}

struct Version1Case
{
    const char* tuningLines;
    int semitones;
    int octaves;
};

class Version1LoadTest : public PolyvkeyTest, public ::testing::WithParamInterface<Version1Case>
{
};

TEST_P(Version1LoadTest, MasterFrequencyBecomesOffsets)
{
    build(0.1667f, 2);
    std::istringstream patch(std::string("zv_polyvkey kbd version 1 {\n") + GetParam().tuningLines + "}\n");
    synth->loadModuleState(static_cast<int>(keyboard->id), patch, false);
    EXPECT_FLOAT_EQ(parameterPosition(13), static_cast<float>(GetParam().semitones + 12));
    EXPECT_FLOAT_EQ(parameterPosition(12), static_cast<float>(GetParam().octaves + 3));
    std::string fine;
    ASSERT_TRUE(module_get_parameter_text(keyboard, "tuning_fine", fine));
    EXPECT_NEAR(std::stof(fine), 0.0f, 1e-4f);
    std::string reference;
    ASSERT_TRUE(module_get_parameter_text(keyboard, "tuning_note_ref", reference));
    EXPECT_EQ(reference, "60");
}

INSTANTIATE_TEST_SUITE_P(Frequencies, Version1LoadTest,
                         ::testing::Values(Version1Case{" tuning_int 466\n tuning_dec 16\n", 1, 0},
                                           Version1Case{" tuning_int 440\n tuning_dec 0\n", 0, 0},
                                           Version1Case{" tuning_int 415\n tuning_dec 30\n", -1, 0}));

TEST_F(PolyvkeyTest, NotesWakeTheirVoicesTimeSaverGroup)
{
    build(0.1667f, 4);
    t_poly_time_saver* block = synth->getPolyTimeSaver();
    noteOn(0, 60);
    noteOn(0, 64);
    run(64);
    EXPECT_TRUE(block->groups[0].awake);
    EXPECT_TRUE(block->groups[1].awake);
    EXPECT_FALSE(block->groups[2].awake);
}

TEST_F(PolyvkeyTest, ChannelFieldOfOneFollowsTheSynthUnlessTheBlockSizeFieldIsOne)
{
    MidiRouter* selecting = midi_router_create();
    midi_router_set_channel(selecting, 5);
    const struct
    {
        const char* line;
        int channel;
    } cases[] = {
        {"44100 1024 0.2 1 4 follows", 6}, {"44100 1 0.2 1 4 fixed", 1}, {"44100 1024 0.2 3 4 three", 3}};
    for (const auto& c : cases)
    {
        t_module* record = create_zv_polyvkey(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        record->set_capability(record, midi_in, selecting, 0);
        EXPECT_EQ(record->get_capability(record, midi_in), c.channel) << c.line;
        module_free_tree(record);
    }
    midi_router_free(selecting);
}

TEST_F(PolyvkeyTest, OptionARestrikeMovesASustainedKeyToAnotherVoice)
{
    build(0.1667f, 4, create_restriking_polyvkey);
    damper(0, true);
    noteOn(0, 60);
    noteOff(100, 60);
    noteOn(200, 60, 64);
    run(512);
    EXPECT_EQ(gateFall(0, 16), 200);
    EXPECT_EQ(gateRise(1), 216);
    expectHeld(1, pitch, 200, 512, key_volts(60));
}

TEST_F(PolyvkeyTest, GateOnlyNotesOpenAFreeVoiceAtOnce)
{
    build(0.1667f, 2, create_honest_polyvkey);
    noteOn(40, 60);
    run(128);
    EXPECT_EQ(gateRise(0), 40);
    expectHeld(0, pitch, 40, 128, key_volts(60));
}

TEST(PolyvkeyCreation, BothKeyboardsRefuseALineWithoutAUsableRateAndBlockSize)
{
    expect_only_usable_preambles_make_records({
        {create_zv_polyvkey, "zv_polyvkey", "0.2 0 4 "},
        {create_honest_polyvkey, "zv_polyvkey", "0.2 0 4 "},
    });
}

// A creation line asking for voices outside 1..32 makes no record; messages stay within the creation's
// voices.
TEST_F(PolyvkeyTest, VoiceCountsAreKeptWithinTheVoiceArrays)
{
    const struct
    {
        const char* line;
        int outputs;
    } cases[] = {{"44100 1024 0.2 0 32 most", 96}, {"44100 1024 0.2 0 1 one", 3}};
    for (const auto& c : cases)
    {
        t_module* record = create_zv_polyvkey(c.line);
        ASSERT_NE(record, nullptr) << c.line;
        EXPECT_EQ(record->output_count, c.outputs) << c.line;
        module_free_tree(record);
    }
    for (const char* line :
         {"", "44100 1024 0.2", "44100 1024 0.2 0", "0 1024 0.2 0 4 k", "nan 1024 0.2 0 4 k",
          "44100 1024 0.2 0 33 many", "44100 1024 0.2 0 0 none", "44100 1024 0.2 0 -5 less",
          "44100 1024 0.2 0 2000000000 huge", "44100 1024 0.2 0 99999999999 wraps", "44100 1024 0.2 0 four k",
          "44100 1024 0.2 99999999999 4 k", "44100 1024 wide 0 4 k"})
        EXPECT_EQ(create_zv_polyvkey(line), nullptr) << line;

    build(0.1667f, 4);
    setParameter(26, 30);
    for (int key = 60; key < 70; ++key)
        noteOn(static_cast<uint32_t>(key), key);
    run(256);
    // Only the creation's four voices play: the last four keys hold them.
    for (int voice = 0; voice < 4; ++voice)
        EXPECT_GE(at(voice, pitch, 255), key_volts(66) - 1e-6f);
}

// A graph's outputs hold its own block, which may be shorter than the keyboard's longest: a smaller voice
// count rests the gates it no longer plays within what the graph gave it.
TEST(PolyvkeyOutputs, FewerVoicesRestTheirGatesWithinTheGraphsBlock)
{
    RecordModule keyboard(create_zv_polyvkey, "44100 64 0.2 0 8 k", 64);
    ASSERT_TRUE(keyboard.made());
    keyboard.process(64);
    keyboard.setPosition(polyvkey_voice_count, 0);
    for (int voice = 2; voice < 8; ++voice)
        EXPECT_EQ(keyboard.out(3 * voice + 1)[63], 0.0f) << voice;
}

// A voice holding a note writes into whatever buffer its output has now: connected and given a table made
// again, its gate shows there from the next block on, though the voice itself has nothing new to play.
TEST(PolyvkeyOutputs, AHeldVoiceFollowsItsOutputIntoATableBuiltAgain)
{
    t_module* root = new_container_module("0 0 root");
    SignalBufferPool* pool = signal_pool_new(64);
    MidiRouter* router = midi_router_create();
    t_module* keyboard = create_zv_polyvkey("44100 64 0.2 0 2 k");
    ASSERT_NE(keyboard, nullptr);
    module_append_child(root, keyboard);
    t_module* listener = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(listener, 6, 0);
    module_append_child(root, listener);
    module_connect(keyboard, 1, listener, 1);
    module_tree_build_buffer_tables(pool, root);
    // One block with notes on at its start.
    auto block = [&](std::vector<uint8_t> keys)
    {
        midi_router_reset(router);
        for (uint8_t key : keys)
        {
            const MidiEvent event{0, 0x90, key, 100, 0, 0};
            midi_router_dispatch(router, &event, nullptr);
        }
        keyboard->set_capability(keyboard, midi_in, router, 0);
        keyboard->process(keyboard, 64);
    };
    block({60, 64});
    EXPECT_EQ(module_get_input_buffer(listener, 1)[63], 1.0f);
    block({});

    // Connected anew, the joined ports take a signal of their own when the tables are made again.
    module_connect(keyboard, 4, listener, 4);
    keyboard->outputs[3]->signal = nullptr;
    listener->inputs[3]->signal = nullptr;
    module_tree_build_buffer_tables(pool, root);
    block({});
    const float* second = module_get_input_buffer(listener, 4);
    EXPECT_EQ(std::vector<float>(second, second + 64), std::vector<float>(64, 1.0f));

    module_free_tree(root);
    signal_pool_free(pool);
    midi_router_free(router);
}

TEST_F(PolyvkeyTest, WithoutARouterOrChannelStateTheOutputsRest)
{
    build(0.1667f, 2, create_zv_polyvkey, 5);
    noteOn(0, 60);
    run(64);
    midi_router_release_channel(router, 4);
    send(0, 0x94, 60, 100);
    run(64);
    synth->process(nullptr, outputs, 64, nullptr);
    ASSERT_EQ(length(), 192u);
    for (int voice = 0; voice < 2; ++voice)
        for (int signal : {gate, pitch, velocity})
            expectHeld(voice, signal, 0, 192, 0.0f);
}

TEST_F(PolyvkeyTest, ChangingTheChannelMovesTheKeyboardsReference)
{
    build(0.1667f, 2, create_zv_polyvkey, 3);
    keyboard->set_midi_channel(keyboard, 7);
    EXPECT_EQ(keyboard->get_midi_channel(keyboard), 7);
    EXPECT_EQ(midi_router_state(router, 2), nullptr);
    ASSERT_NE(midi_router_state(router, 6), nullptr);
    send(0, 0x96, 62, 100);
    run(64);
    EXPECT_EQ(gateRise(0), 16);
    EXPECT_NEAR(at(0, pitch, 63), key_volts(62), 1e-6f);
}

// The entry's texts, ports, arguments, messages and flags are in the registry's reviewed dump; here the MIDI
// step places the type and its creator makes the keyboard record.
TEST(PolyvkeyRegistration, TheMidiIoStepRegistersZvPolyvkeyUnderMidi)
{
    CTypeRepository registry;
    static const t_module_family* const families[] = {&midi_family};
    static const t_type_catalogue midi_alone = {{}, families, {}};
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(midi_alone);
    registry.fillAll();
    install_type_catalogue(saved);

    QELCategoryUse* inOut = registry.findCategory("In/Out");
    ASSERT_NE(inOut, nullptr);
    const QELCategoryUse* midi = inOut->getSubcategory(0);
    ASSERT_STREQ(midi->getName(), "MIDI");
    ASSERT_EQ(midi->getModuleTypeCount(), 11);
    const QELModuleTypeUse* type = registry.findModuleType("zv_polyvkey");
    ASSERT_EQ(type, midi->getModuleType(2));

    t_module* record = type->create("44100 1024 1.0 0 6 keys");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "zv_polyvkey");
    EXPECT_STREQ(record->name, "keys");
    EXPECT_EQ(record->output_count, 18);
    EXPECT_EQ(record->input_count, 1);
    EXPECT_EQ(module_get_state_version(record), 2);
    module_free_tree(record);
}

TEST(PolyvkeyRecord, RegistersTheArpeggiatorsParametersBeforeItsOwnAndSavesTheNamedOnes)
{
    t_module* record = create_zv_polyvkey("44100 1024 0.5 0 4 keys");
    ASSERT_NE(record, nullptr);
    std::vector<int> ids;
    for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
        ids.push_back(entry->parameter->getId());
    std::vector<int> expected;
    for (int id = 120; id <= 135; ++id)
        expected.push_back(id);
    for (int id : {137, 138, 139, 140, 141, 143, 142, 20,  21, 22, 23, 24, 10, 11, 18, 16, 17,
                   12,  13,  2,   3,   4,   5,   6,   136, 7,  8,  9,  28, 29, 14, 15, 26, 25})
        expected.push_back(id);
    EXPECT_EQ(ids, expected);

    std::ostringstream saved;
    record->save(record, saved, "  ");
    const std::string text = saved.str();
    EXPECT_NE(text.find("tuning_note_ref"), std::string::npos);
    EXPECT_NE(text.find("arp_step_15"), std::string::npos);
    EXPECT_EQ(text.find("tuning_int"), std::string::npos);
    EXPECT_EQ(text.find("alt_unison_on"), std::string::npos);
    module_free_tree(record);
}

} // namespace

namespace
{
void set_position(t_module* record, int id, int position)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = position;
    record->set_parameter(record, &message);
}

TEST(PolyvkeyRealTime, BlocksAllocateNothingWithUnisonArpeggiatorAndBend)
{
    RealtimeProbe probe;
    t_module* record = create_zv_polyvkey("44100 1024 0.5 0 8 keys");
    MidiRouter* router = midi_router_create();
    set_position(record, 7, 1);
    set_position(record, 136, 1);
    set_position(record, 141, 0);
    for (int block = 0; block < 40; ++block)
    {
        midi_router_reset(router);
        const MidiEvent events[] = {{10, 0x90, static_cast<uint8_t>(48 + block % 24), 90, 0, 0},
                                    {300, 0x80, static_cast<uint8_t>(48 + (block + 20) % 24), 0, 0, 0},
                                    {500, 0xE0, 0, static_cast<uint8_t>(block * 3 % 128), 0, 0}};
        for (const MidiEvent& event : events)
            midi_router_dispatch(router, &event, nullptr);
        if (block == 20)
            set_position(record, 136, 0);
        record->set_capability(record, midi_in, router, 0);
        probe.start();
        record->process(record, 1024);
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << "block " << block;
        EXPECT_EQ(probe.locks(), 0u) << "block " << block;
    }
    module_free_tree(record);
    midi_router_free(router);
}
} // namespace

struct AllocatorSwapCase
{
    const char* change;
    int parameter;
    int position;
};

class AllocatorSwapTest : public PolyvkeyTest, public ::testing::WithParamInterface<AllocatorSwapCase>
{
};

// A change that gives the keyboard another allocator while keys are held must not leave their voices
// sounding: the keys' later releases reach an allocator that never saw them.
TEST_P(AllocatorSwapTest, HeldKeysDoNotHangWhenTheAllocatorChanges)
{
    build(0.1667f, 4);
    noteOn(0, 60);
    noteOn(0, 64);
    noteOn(0, 67);
    run(256);
    ASSERT_NEAR(at(0, gate, 255), 1.0f, 1e-6f);
    setParameter(GetParam().parameter, GetParam().position);
    run(256);
    noteOff(0, 60);
    noteOff(0, 64);
    noteOff(0, 67);
    run(256);
    run(256);
    for (int voice = 0; voice < 4; ++voice)
        expectHeld(voice, gate, 1000, 1024, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Changes, AllocatorSwapTest,
                         ::testing::Values(AllocatorSwapCase{"voice mode to high", 6, 0},
                                           AllocatorSwapCase{"voice mode to low", 6, 1},
                                           AllocatorSwapCase{"two-voice unison", 7, 1},
                                           AllocatorSwapCase{"polyphony", 26, 1}),
                         [](const ::testing::TestParamInfo<AllocatorSwapCase>& info)
                         {
                             std::string name = info.param.change;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// After a reset the keyboard gives the notes that follow the voices a fresh keyboard gives them, in every
// voice mode and under a master tuning: what played before (the voices' order, their keys and pitches, a
// bend) leaves nothing in the gates, pitches and velocities, sample for sample, not even in the pitch a voice
// at rest holds until a note comes in its block.
TEST_F(PolyvkeyTest, AfterAResetNotesFindTheVoicesOfAFreshKeyboard)
{
    struct Tuning
    {
        const char* name;
        int octave;   // octave_detune's position, 3 for none
        int semitone; // semitone_detune's, 12 for none
    };
    const Tuning tunings[] = {{"untuned", 3, 12}, {"an octave up", 4, 12}, {"two semitones down", 3, 10}};
    std::vector<std::pair<Tuning, int>> cases;
    for (const Tuning& tuning : tunings)
        for (int voiceMode : {0, 1, 2})
            cases.emplace_back(tuning, voiceMode);
    // A fresh keyboard of the case's voice mode and tuning, one block played.
    const auto start = [&](const Tuning& tuning, int voiceMode)
    {
        delete synth;
        build(0.1667f, 3);
        setParameter(6, voiceMode);
        setParameter(12, tuning.octave);
        setParameter(13, tuning.semitone);
        run(64);
    };
    const auto play = [&]
    {
        noteOn(0, 67);
        noteOn(5, 64, 90);
        noteOn(9, 60, 80);
        run(512);
        noteOff(3, 64);
        noteOn(10, 62, 70);
        noteOn(20, 65, 60);
        run(512);
        noteOn(0, 72, 110);
        run(512);
    };
    // Every signal of every voice from `from` on.
    const auto signalsFrom = [&](size_t from)
    {
        std::vector<std::vector<float>> signals;
        for (int voice = 0; voice < voiceCount; ++voice)
            for (int signal : {gate, pitch, velocity})
                signals.emplace_back(captured(voice, signal).begin() + static_cast<long>(from),
                                     captured(voice, signal).end());
        return signals;
    };
    for (const auto& [tuning, voiceMode] : cases)
    {
        SCOPED_TRACE(std::string(tuning.name) + ", voice mode " + std::to_string(voiceMode));
        start(tuning, voiceMode);
        size_t from = length();
        play();
        const std::vector<std::vector<float>> expected = signalsFrom(from);

        start(tuning, voiceMode);
        for (int key = 62; key < 75; ++key)
        {
            noteOn(static_cast<uint32_t>(key % 7), key, key);
            if (key % 3 == 0)
                noteOff(40, key - 2);
            run(64);
        }
        // The bend back at rest, its ramp still on the way there.
        bendTo(0, 12000);
        run(1024);
        bendTo(0, 8192);
        run(64);
        synth->resetModules();
        from = length();
        play();
        EXPECT_EQ(signalsFrom(from), expected);
    }
}

// A host resumes after a sample-rate or block-size change, or restores a state, by resetting the synth
// while the player may still hold a key. The reset ends every note; whatever the key does in the block
// right after the reset (the window) or later, its next note-on plays.
struct HeldThroughResetCase
{
    const char* name;
    int monoPoly;
    int arpActive;
    bool sustainedByThePedal; // released before the reset with the pedal down, which stays down
    bool releasedInWindow;
    bool allNotesOffInWindow;
    bool struckInWindow;
    // Four later keys took the voices and were released before the reset: the key is down with no voice.
    bool lostItsVoice = false;
};

class HeldThroughResetTest : public PolyvkeyTest, public ::testing::WithParamInterface<HeldThroughResetCase>
{
protected:
    // The voice whose gate is open at the frame, or -1.
    int openVoice(size_t frame) const
    {
        for (int voice = 0; voice < voiceCount; ++voice)
            if (at(voice, gate, frame) > 0.1f)
                return voice;
        return -1;
    }
};

TEST_P(HeldThroughResetTest, TheKeyStruckAgainSoundsWithItsNewVelocity)
{
    const HeldThroughResetCase& c = GetParam();
    build(0.1667f, 4);
    setParameter(5, c.monoPoly);
    setParameter(136, c.arpActive);
    // The arpeggiator runs free, at its own rate: its first step comes a few samples after the key.
    setParameter(141, 0);
    run(64);
    if (c.sustainedByThePedal)
        damper(0, true);
    noteOn(0, 60, 100);
    if (c.sustainedByThePedal)
        noteOff(100, 60);
    run(512);
    ASSERT_GE(openVoice(length() - 1), 0) << "the held key sounds before the reset";
    if (c.lostItsVoice)
    {
        for (int key = 61; key <= 64; ++key)
            noteOn(0, key, 100);
        run(512);
        for (int key = 61; key <= 64; ++key)
            noteOff(0, key);
        run(512);
    }

    synth->resetModules();
    const size_t window = length();
    if (c.allNotesOffInWindow)
        send(0, 0xB0, 123, 0);
    if (c.releasedInWindow)
        noteOff(0, 60);
    if (c.struckInWindow)
        noteOn(8, 60, 64);
    run(512);
    for (int voice = 0; voice < voiceCount; ++voice)
        EXPECT_LE(at(voice, gate, window), 0.1f) << "voice " << voice << " still sounds after the reset";
    if (!c.struckInWindow)
    {
        EXPECT_EQ(openVoice(length() - 1), -1) << "a note sounds without a key";
        noteOn(8, 60, 64);
        run(512);
    }

    const int voice = openVoice(length() - 1);
    ASSERT_GE(voice, 0) << "the key struck again is silent";
    EXPECT_NEAR(at(voice, pitch, length() - 1), 0.0f, 1e-6f);
    EXPECT_NEAR(at(voice, velocity, length() - 1), 64.0f / 128.0f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldThroughResetTest,
    ::testing::Values(
        HeldThroughResetCase{"poly_held_struck_in_window", 1, 0, false, false, false, true},
        HeldThroughResetCase{"poly_held_struck_after_window", 1, 0, false, false, false, false},
        HeldThroughResetCase{"poly_released_and_struck_in_window", 1, 0, false, true, false, true},
        HeldThroughResetCase{"poly_released_in_window_struck_after", 1, 0, false, true, false, false},
        HeldThroughResetCase{"poly_all_notes_off_and_struck_in_window", 1, 0, false, false, true, true},
        HeldThroughResetCase{"poly_sustained_struck_in_window", 1, 0, true, false, false, true},
        HeldThroughResetCase{"poly_sustained_struck_after_window", 1, 0, true, false, false, false},
        HeldThroughResetCase{"poly_held_without_a_voice_struck_in_window", 1, 0, false, false, false, true,
                             true},
        HeldThroughResetCase{"poly_held_without_a_voice_struck_after_window", 1, 0, false, false, false,
                             false, true},
        HeldThroughResetCase{"mono_held_struck_in_window", 0, 0, false, false, false, true},
        HeldThroughResetCase{"mono_released_and_struck_in_window", 0, 0, false, true, false, true},
        HeldThroughResetCase{"mono_released_in_window_struck_after", 0, 0, false, true, false, false},
        HeldThroughResetCase{"arp_held_struck_in_window", 1, 1, false, false, false, true},
        HeldThroughResetCase{"arp_released_and_struck_in_window", 1, 1, false, true, false, true},
        HeldThroughResetCase{"arp_released_in_window_struck_after", 1, 1, false, true, false, false}),
    [](const ::testing::TestParamInfo<HeldThroughResetCase>& info) { return std::string(info.param.name); });

namespace
{
MidiEvent noteAt(uint32_t frame, uint8_t key)
{
    return MidiEvent{frame, 0x90, key, 100, 0, 0};
}

MidiEvent allOffAt(uint32_t frame)
{
    return MidiEvent{frame, 0xB0, 123, 0, 0, 0};
}
} // namespace

// Controller 123 ends the notes that came before it, also in its own block, and only those: a key struck
// after it in the same block sounds, as does one struck in a later sub-block of the synth's block. The
// block right after a reset is no exception: the MIDI held back while the synth was parked for a reset
// comes in one block with what follows, often an all-notes-off.
enum class KeyBefore
{
    none,
    held, // key 48 held for two blocks: its voice's outputs hold steady
    reset // the same, then a reset
};

struct NotesOffCase
{
    const char* name;
    int monoPoly;
    int arpActive;
    KeyBefore before;
    std::vector<MidiEvent> block;
    std::vector<int> sounding; // keys whose gates are still open in the next block
    int frames = 512;
};

void PrintTo(const NotesOffCase& c, std::ostream* out)
{
    *out << c.name;
}

class AllNotesOffInBlockTest : public PolyvkeyTest, public ::testing::WithParamInterface<NotesOffCase>
{
};

TEST_P(AllNotesOffInBlockTest, EndsTheNotesStruckBeforeItAndKeepsThoseAfter)
{
    const NotesOffCase& c = GetParam();
    build(0.1667f, 4);
    setParameter(5, c.monoPoly);
    setParameter(136, c.arpActive);
    setParameter(141, 0);
    run(64);
    if (c.before != KeyBefore::none)
    {
        noteOn(0, 48);
        run(512);
        run(512);
    }
    if (c.before == KeyBefore::reset)
        synth->resetModules();
    for (const MidiEvent& event : c.block)
        send(event.offset, event.status, event.data1, event.data2);
    run(c.frames);
    run(512);

    std::vector<int> sounding;
    for (int voice = 0; voice < voiceCount; ++voice)
        for (size_t frame = length() - 256; frame < length(); ++frame)
            if (at(voice, gate, frame) > 0.1f)
            {
                const float semitones = at(voice, pitch, frame) / key_volts(61);
                sounding.push_back(60 + static_cast<int>(std::lround(semitones)));
                break;
            }
    std::sort(sounding.begin(), sounding.end());
    EXPECT_EQ(sounding, c.sounding);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AllNotesOffInBlockTest,
    ::testing::Values(
        NotesOffCase{"poly_before", 1, 0, KeyBefore::none, {noteAt(0, 60), noteAt(9, 64), allOffAt(99)}, {}},
        NotesOffCase{"poly_before_same_frame", 1, 0, KeyBefore::none, {noteAt(100, 60), allOffAt(100)}, {}},
        NotesOffCase{"poly_after_same_frame", 1, 0, KeyBefore::none, {allOffAt(100), noteAt(100, 60)}, {60}},
        NotesOffCase{"poly_around", 1, 0, KeyBefore::none, {noteAt(0, 60), allOffAt(5), noteAt(6, 67)}, {67}},
        NotesOffCase{"poly_held", 1, 0, KeyBefore::held, {allOffAt(300)}, {}},
        NotesOffCase{"poly_held_struck_before", 1, 0, KeyBefore::held, {noteAt(9, 60), allOffAt(300)}, {}},
        NotesOffCase{"poly_held_struck_after", 1, 0, KeyBefore::held, {allOffAt(0), noteAt(8, 62)}, {62}},
        NotesOffCase{"poly_reset_struck_before", 1, 0, KeyBefore::reset, {noteAt(0, 62), allOffAt(0)}, {}},
        NotesOffCase{"poly_reset_struck_after", 1, 0, KeyBefore::reset, {allOffAt(0), noteAt(8, 62)}, {62}},
        NotesOffCase{"poly_sub_blocks", 1, 0, KeyBefore::none, {allOffAt(9), noteAt(99, 60)}, {60}, 2048},
        NotesOffCase{"poly_sub_blocks_around",
                     1,
                     0,
                     KeyBefore::held,
                     {noteAt(9, 60), allOffAt(1500), noteAt(1600, 64)},
                     {64},
                     2048},
        NotesOffCase{"mono_before", 0, 0, KeyBefore::none, {noteAt(0, 60), allOffAt(100)}, {}},
        NotesOffCase{"mono_held", 0, 0, KeyBefore::held, {allOffAt(300)}, {}},
        NotesOffCase{"mono_reset_struck_before", 0, 0, KeyBefore::reset, {noteAt(0, 62), allOffAt(0)}, {}},
        NotesOffCase{"mono_after", 0, 0, KeyBefore::none, {allOffAt(0), noteAt(10, 60)}, {60}},
        NotesOffCase{"arp_before", 1, 1, KeyBefore::none, {noteAt(0, 60), allOffAt(100)}, {}},
        NotesOffCase{"arp_held", 1, 1, KeyBefore::held, {allOffAt(300)}, {}},
        NotesOffCase{"arp_reset_struck_before", 1, 1, KeyBefore::reset, {noteAt(0, 62), allOffAt(0)}, {}},
        NotesOffCase{"arp_after", 1, 1, KeyBefore::none, {allOffAt(0), noteAt(8, 60)}, {60}}),
    [](const ::testing::TestParamInfo<NotesOffCase>& info) { return std::string(info.param.name); });

// The instrument keyboard releases all at the start of the sub-block that holds an all-notes-off, and does
// so for each of them: one in the first sub-block ends the key held from before there, not only at the
// sub-block of the last one, and a key struck between two sounds until the second one's sub-block.
TEST_F(PolyvkeyTest, EveryAllNotesOffReleasesAllAtItsOwnFrame)
{
    build(0.1667f, 4);
    noteOn(0, 60);
    run(512);
    send(10, 0xB0, 123, 0);
    noteOn(500, 64);
    send(1500, 0xB0, 123, 0);
    noteOn(1600, 67);
    run(2048);

    struct Span
    {
        size_t from;
        std::vector<int> keys;
    };
    const std::vector<Span> expected = {{0, {60}}, {10, {}}, {516, {64}}, {1500, {}}, {1616, {67}}};
    size_t span = 0;
    for (size_t frame = 0; frame < 2048; ++frame)
    {
        while (span + 1 < expected.size() && expected[span + 1].from <= frame)
            ++span;
        std::vector<int> keys;
        for (int voice = 0; voice < voiceCount; ++voice)
            if (at(voice, gate, 512 + frame) > 0.1f)
                keys.push_back(60 +
                               static_cast<int>(std::lround(at(voice, pitch, 512 + frame) / key_volts(61))));
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(keys, expected[span].keys) << "at frame " << frame;
    }
}

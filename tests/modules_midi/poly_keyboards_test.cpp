/*
 * Checks the polyphonic keyboards, with and without velocity outputs, and the in-tune keyboard
 * that shifts held notes towards just intervals. MIDI goes through the router a block at a time,
 * and the recorder keeps the outputs voice by voice: gate, pitch and, where present, velocity.
 * `perVoice` tells the accessors how far apart the voices lie, so it has to match the keyboard
 * that was built. Many tests don't rely on which voice takes which key; they find the voice by its
 * pitch or gate before checking it. Tests that build more than one graph must delete the old one
 * before the next build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "modular/records/message.h"
#include "module_graph_fixture.h"
#include "modules/midi/poly_keyboards.h"

namespace
{
constexpr float poly_keyboards_semitone = 0.083333336f;
// In octaves, like the pitch outputs: 0.0114083 * 1200 = 13.69 cents, the amount by which a 5:4
// third is narrower than four tempered semitones.
constexpr float just_third_deviation = -0.0114083327f;
} // namespace

class PolyKeyboardTest : public ModuleGraphTest
{
protected:
    // "bend channel voices"
    void buildKeyboard(ModuleCreator creator, int voices, int perVoice, const char* bend = "1")
    {
        this->perVoice = perVoice;
        build(creator, std::string(bend) + " 0 " + std::to_string(voices), voices * perVoice);
    }
    void noteOn(uint32_t frame, int key, int vel = 100) { send(frame, 0x90, key, vel); }
    void noteOff(uint32_t frame, int key) { send(frame, 0x80, key, 0); }
    // Voices count from 0 and recorded outputs from 1: with three outputs per voice, voice 1 has
    // its gate on output 4, pitch on 5 and velocity on 6.
    const std::vector<float>& gate(int voice) const { return samples(perVoice * voice + 1); }
    const std::vector<float>& pitch(int voice) const { return samples(perVoice * voice + 2); }
    // Needs a keyboard with three outputs per voice; with two, this index lands on the next
    // voice's gate.
    const std::vector<float>& velocity(int voice) const { return samples(perVoice * voice + 3); }
    // Searches the whole recording from its first sample, across blocks, and returns -1 if the
    // gate never opened.
    long firstGate(int voice) const
    {
        const std::vector<float>& g = gate(voice);
        const auto it = std::find_if(g.begin(), g.end(), [](float v) { return v > 0.1f; });
        return it == g.end() ? -1 : static_cast<long>(it - g.begin());
    }
    int answer(int id)
    {
        t_message message{};
        EXPECT_EQ(module->get_parameter(module, id, &message), 0) << id;
        return message.value.integer;
    }
    // Takes fractional positions, for settings whose wanted value falls between two whole MIDI
    // steps.
    void setFloat(int id, float position)
    {
        synth->setFloatParameter(static_cast<int>(module->id), id, position);
    }

    int perVoice = 3;
};

TEST_F(PolyKeyboardTest, AChordGetsThreeVoicesWithGatesSixteenSamplesLater)
{
    buildKeyboard(create_polyvkey, 4, 3);
    noteOn(10, 60, 32);
    noteOn(10, 64, 64);
    noteOn(20, 67, 127);
    run(128);
    std::set<float> pitches;
    int sounding = 0;
    for (int v = 0; v < 4; ++v)
    {
        // One of the four voices gets no key, so its gate never opens and it is passed over.
        const long rise = firstGate(v);
        if (rise < 0)
            continue;
        ++sounding;
        const float p = pitch(v).back();
        pitches.insert(p);
        // Key 67 has pitch 7/12 = 0.583 and was sent at frame 20; keys 60 and 64, at 0 and 0.333,
        // were sent at frame 10.
        const long frame = p > 0.5f ? 20 : 10;
        EXPECT_EQ(rise, frame + 16) << "voice " << v;
        // Works the key back from the pitch, as in 0.3333 / 0.08333 = 4, plus 60 = 64, to look up
        // the velocity it was played with.
        const int key = static_cast<int>(std::lround(p / poly_keyboards_semitone)) + 60;
        const int vel = key == 60 ? 32 : key == 64 ? 64 : 127;
        EXPECT_FLOAT_EQ(velocity(v).back(), vel * 0.0078125f);
        EXPECT_FLOAT_EQ(pitch(v)[frame], p) << "pitch changes at the event";
    }
    EXPECT_EQ(sounding, 3);
    // A set drops duplicates, so three sounding voices with these three pitches means that no key
    // was given to two voices.
    EXPECT_EQ(pitches, (std::set<float>{0.0f, 4 * poly_keyboards_semitone, 7 * poly_keyboards_semitone}));
}

// The release at frame 8 falls inside the 16 samples before the gate would open, so the pending
// opening has to be dropped too.
TEST_F(PolyKeyboardTest, ANoteOffDuringTheGapLeavesTheGateDown)
{
    buildKeyboard(create_polykey, 2, 2);
    noteOn(0, 60);
    noteOff(8, 60);
    run(64);
    for (int v = 0; v < 2; ++v)
        EXPECT_EQ(firstGate(v), -1);
}

TEST_F(PolyKeyboardTest, PortsFollowTheVoiceCountWhichIsKeptInRange)
{
    buildKeyboard(create_polykey, 4, 2);
    EXPECT_EQ(module->output_count, 8);
    delete synth;
    synth = nullptr;
    buildKeyboard(create_itpolyvkey, 99, 3);
    // 99 voices are held to 32, with three outputs each.
    EXPECT_EQ(module->output_count, 96);
    delete synth;
    synth = nullptr;
    // Calls `build` directly, because `buildKeyboard` would work out a negative number of outputs
    // from -3 voices. The count is raised to one voice.
    build(create_polyvkey, "1 0 -3", 3);
    EXPECT_EQ(module->output_count, 3);
}

TEST_F(PolyKeyboardTest, BendGoesOutAndComesBackAlongRamps)
{
    buildKeyboard(create_polyvkey, 2, 3);
    noteOn(0, 60);
    send(0, 0xE0, 0x7F, 0x7F);
    run(1024);
    const float full = 8191.0f / 8192.0f;
    // Holds a voice number, not a frame: the one of the two voices whose gate opened.
    const long rise = firstGate(0) >= 0 ? 0 : 1;
    EXPECT_NEAR(pitch(rise)[400], full / 2, 1e-3f);
    EXPECT_FLOAT_EQ(pitch(rise)[1000], full);
    // Data bytes 0x00 and 0x40 make 0x40 * 128 = 8192, the bend's centre.
    send(0, 0xE0, 0x00, 0x40);
    run(1024);
    run(1024);
    EXPECT_NEAR(pitch(rise)[1024 + 400], full / 2, 1e-3f);
    // Compared exactly: the ramp has to land on 0, with no rounding remainder left in the pitch.
    EXPECT_EQ(pitch(rise).back(), 0.0f);
}

TEST_F(PolyKeyboardTest, StretchErrorAndCurveInMidiUnits)
{
    buildKeyboard(create_polyvkey, 2, 3);
    setParameter(2, 127);
    setParameter(3, 127);
    setParameter(4, 96);
    run(8);
    EXPECT_EQ(answer(2), 127);
    EXPECT_EQ(answer(3), 127);
    EXPECT_EQ(answer(4), 96);
    std::ostringstream text;
    module->save(module, text, "");
    EXPECT_EQ(text.str(), " stretch           1.01969\n error             0.02\n velocity_curve    1.5\n");
}

TEST_F(PolyKeyboardTest, InTuneKeyboardTunesAMajorThirdJust)
{
    buildKeyboard(create_itpolyvkey, 2, 3);
    setParameter(13, 127); // tuning on
    setParameter(11, 0);   // 1 ms
    noteOn(0, 60);
    noteOn(0, 64);
    run(256);
    // Sorted because either voice may hold the lower note.
    std::vector<float> p = {pitch(0).back(), pitch(1).back()};
    std::sort(p.begin(), p.end());
    // The lower note is tuned up against the upper one: 13.69 cents narrower than tempered.
    EXPECT_FLOAT_EQ(p[0], -just_third_deviation);
    EXPECT_FLOAT_EQ(p[1], 4 * poly_keyboards_semitone);
}

// Each case leaves one of two conditions unmet, tuning switched off or a depth of 0, so the chord
// starts out tempered. The load then supplies the missing one, and the held notes must move
// without a new note event.
TEST_F(PolyKeyboardTest, InTuneKeyboardRetunesAHeldChordWhenALoadTurnsTuningOn)
{
    struct Case
    {
        int depth;
        int tuning;
        const char* loaded;
    };
    const Case cases[] = {{127, 0, "tuning_on_off 1 }"}, {0, 127, "tuning_depth 1 }"}};
    for (const Case& c : cases)
    {
        buildKeyboard(create_itpolyvkey, 2, 3);
        setParameter(10, c.depth);
        setParameter(13, c.tuning);
        setParameter(11, 0); // 1 ms
        noteOn(0, 60);
        noteOn(0, 64);
        run(256);
        const int low = pitch(0).back() < pitch(1).back() ? 0 : 1;
        EXPECT_FLOAT_EQ(pitch(low).back(), 0.0f) << c.loaded;
        std::istringstream text(c.loaded);
        module->load(module, text);
        run(256);
        EXPECT_FLOAT_EQ(pitch(low).back(), -just_third_deviation) << c.loaded;
        delete synth;
        // Cleared so that the fixture's destructor doesn't delete the last case's graph a second
        // time.
        synth = nullptr;
    }
}

TEST_F(PolyKeyboardTest, InTuneKeyboardGlidesToTheNewTuning)
{
    buildKeyboard(create_itpolyvkey, 2, 3);
    setParameter(13, 127);
    setParameter(11, 0); // 1 ms: a glide of 44 samples
    noteOn(0, 60);
    noteOn(100, 64);
    run(256);
    const int low = std::fabs(pitch(0)[50]) < 1e-6f ? 0 : 1;
    const std::vector<float>& p = pitch(low);
    EXPECT_EQ(p[99], 0.0f);
    // 1 ms at 44100 Hz is 44 whole samples. The glide takes its first step on the sample of the
    // second note-on, so index 121 is step 22 of 44 and index 143 is the last.
    EXPECT_NEAR(p[100], -just_third_deviation / 44, 1e-6f);
    EXPECT_NEAR(p[121], -just_third_deviation * 22 / 44, 1e-6f);
    EXPECT_FLOAT_EQ(p[143], -just_third_deviation);
    EXPECT_FLOAT_EQ(p[200], -just_third_deviation);
}

TEST_F(PolyKeyboardTest, TuningErrorStartsANoteNearItsPitch)
{
    buildKeyboard(create_itpolyvkey, 1, 3);
    setParameter(13, 127);
    // Inverts a logarithmic scale from 0.1 cents at position 0 to 200 cents at 127: 20 * log10(10)
    // is 20, the offset is 20, and 20 * log10(2000) is 66.02. The result, about 76.95, is not a
    // whole step.
    setFloat(12, 127.0f * (20.0f + 20.0f) / 66.020599f); // 10 cents
    setParameter(11, 127);                               // 5 s
    run(8);
    for (int note = 0; note < 8; ++note)
    {
        noteOn(0, 62);
        run(16);
        // The first sample of the block just run. With a 5 s glide, the note has hardly moved from
        // its starting error by then.
        const float start = pitch(0)[pitch(0).size() - 16];
        EXPECT_LE(std::fabs(start - 2 * poly_keyboards_semitone), 10.0f / 1200.0f + 1e-6f);
        noteOff(0, 62);
        run(16);
    }
    EXPECT_EQ(answer(11), 127);
}

TEST_F(PolyKeyboardTest, LowestMutedSilencesTheLowestNote)
{
    buildKeyboard(create_itpolyvkey, 3, 3);
    setParameter(13, 127);
    setParameter(20, 1);
    setParameter(21, 1);
    noteOn(0, 48);
    noteOn(0, 55);
    run(64);
    // Relies on the two notes having taken voices 0 and 1 of the three; `1 - low` is then the
    // other one.
    const int low = pitch(0).back() < pitch(1).back() ? 0 : 1;
    EXPECT_EQ(firstGate(low), -1);
    EXPECT_EQ(firstGate(1 - low), 16);
    // The tempered lowest note keeps its equal-tempered pitch.
    EXPECT_FLOAT_EQ(pitch(low).back(), -12 * poly_keyboards_semitone);
}

TEST_F(PolyKeyboardTest, VibratoStartsAfterItsDelay)
{
    buildKeyboard(create_itpolyvkey, 1, 3);
    setParameter(30, 1);
    setParameter(33, 0);                                            // vibrato error 0.001
    // The same kind of scale, from 1 ms to 5000 ms: 127 * 53.98 / 73.98 is about position 92.67.
    setFloat(34, 127.0f * 20.0f * std::log10(500.0f) / 73.979401f); // 500 ms
    noteOn(0, 60);
    for (int block = 0; block < 30; ++block)
        run(1024);
    const std::vector<float>& p = pitch(0);
    long first = -1;
    // Key 60 has pitch 0, so the first sample that differs from 0 marks the start of the vibrato.
    for (size_t i = 0; i < p.size() && first < 0; ++i)
        if (p[i] != 0.0f)
            first = static_cast<long>(i);
    // 500 ms is 22050 samples, and the 16 are the gate's gap; the window leaves some slack around
    // their sum.
    EXPECT_GT(first, 16 + 21900);
    EXPECT_LT(first, 16 + 22100);
    const float peak = *std::max_element(p.begin(), p.end());
    // A peak of 1/120 octave, which is 10 cents.
    EXPECT_NEAR(peak, 0.0083333338f, 0.0002f);
}

TEST_F(PolyKeyboardTest, InTuneParametersReadBack)
{
    buildKeyboard(create_itpolyvkey, 2, 3);
    struct Case
    {
        int id;
        int position;
    };
    const Case cases[] = {{10, 127}, {11, 127}, {11, 0},  {12, 64},  {13, 1},  {20, 1}, {21, 1},
                          {30, 1},   {31, 100}, {32, 50}, {33, 127}, {34, 90}, {40, 64}};
    for (const Case& c : cases)
    {
        setParameter(c.id, c.position);
        run(4);
        EXPECT_EQ(answer(c.id), c.position) << c.id;
    }
    t_message message{};
    // Id 2, the stretch of the other keyboards, is unknown to this one.
    EXPECT_EQ(module->get_parameter(module, 2, &message), 1);
    std::ostringstream text;
    module->save(module, text, "");
    const std::string saved = text.str();
    EXPECT_EQ(saved.find(" lowest_tempered   1\n lowest_muted      1\n tuning_depth      1\n"), 0u) << saved;
    std::istringstream back("tuning_time 99999 vibrato_delay -4 lowest_muted 0 }");
    module->load(module, back);
    // The loop left the tuning time at position 0, so 127 shows that the oversized value was
    // loaded and held to the top of the range.
    EXPECT_EQ(answer(11), 127);
    EXPECT_EQ(answer(21), 0);
}

TEST_F(PolyKeyboardTest, AfterASynthResetTheInTuneKeyboardRewritesItsHeldVoices)
{
    buildKeyboard(create_itpolyvkey, 1, 3);
    noteOn(0, 67);
    run(64);
    run(64);
    synth->resetModules();
    // No event is sent after the reset, so gate and pitch have to come from the note the keyboard
    // still holds.
    run(64);
    EXPECT_EQ(gate(0).back(), 1.0f);
    EXPECT_FLOAT_EQ(pitch(0).back(), 7 * poly_keyboards_semitone);
}

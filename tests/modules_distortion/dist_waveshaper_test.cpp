/*
 * Drives the waveshaper module, with and without its tone stage, through a RecordModule:
 * parameters are set by position, value or loaded text, samples are fed to port 1, a block is
 * processed and port 1 is read back. Results are held against filter formulas worked out in the
 * test or against a second module given matching input. The curve drawing is read as the display
 * text of parameter 6. Tone values sent as messages glide while loaded ones jump, so how a value
 * is set decides what the first samples show.
 */
#include "modules/distortion/dist_waveshaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decimal_comma_locale.h"
#include "modular/records/class_module_bridge.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

namespace
{
const double dist_waveshaper_pi = 3.14159265358979323846;

std::string plot_text(const RecordModule& module)
{
    return class_module_object(module.record())->getParameter(6)->getDisplayText();
}

// The phase starts at 0 on each call, so two calls with the same arguments give identical samples;
// tests use that to rebuild the input as the expected output.
std::vector<float> dist_waveshaper_sine(int frames, double step, double amplitude = 0.5)
{
    std::vector<float> x(frames);
    for (int n = 0; n < frames; ++n)
        x[n] = float(amplitude * std::sin(step * n));
    return x;
}

bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The size test must come first: the subtraction is unsigned, and with a text shorter than the
// ending it would wrap and make compare throw.
bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(DistWaveshaper, OffPassesTheInputAndHoldsTheGlides)
{
    RecordModule module(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    ASSERT_TRUE(module.made());
    module.setPosition(3, 127);
    module.setPosition(65535, 0);
    module.feed(1, dist_waveshaper_sine(256, 0.05));
    module.process(256);
    EXPECT_EQ(module.output(1, 256), dist_waveshaper_sine(256, 0.05));
    // The pre-gain glide has not moved: switched on again it starts its ramp from 1.
    module.setPosition(65535, 1);
    module.fill(1, 0.0f);
    module.process(1);
    // One processed sample takes 1/441 of the way (10 ms at 44100) from 1 to 4096, giving about
    // 10.29. Had the glide run during the 256 samples spent off, the value would be near 2387.
    EXPECT_NEAR(class_module_object(module.record())->getParameter(3)->getValue(),
                1.0f + (4096.0f - 1.0f) / 441, 0.01f);
}

TEST(DistWaveshaper, NothingShapeIsTheDcBlockerAlone)
{
    RecordModule module(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    module.fill(1, 0.5f);
    // First-order high-pass at 20 Hz: b0 = 1, b1 = -1, a0 = 1 + w/2, a1 = w/2 - 1.
    const double w = 2 * dist_waveshaper_pi * 20 / 44100, a0 = 1 + w / 2, a1 = w / 2 - 1;
    double x1 = 0, y1 = 0;
    const std::vector<float> heard = module.run(1, 44100);
    for (int n = 0; n < 44100; ++n)
    {
        // From zero history the first output is 0.5 / a0, about 0.4993. The pole lies near 0.997,
        // so a second of constant input leaves practically nothing, which the check after the loop
        // relies on.
        const double y = (0.5 - x1 - a1 * y1) / a0;
        x1 = 0.5;
        y1 = y;
        ASSERT_NEAR(heard[n], y, 1e-4) << n;
    }
    EXPECT_LT(std::fabs(heard.back()), 0.01f);
}

// Each 4x choice keeps its own history: a switch neither clears nor shares it.
TEST(DistWaveshaper, EachOversamplingChoiceKeepsItsHistory)
{
    RecordModule a(create_class_module<DistWaveshaperModule>, "44100 1024 a");
    RecordModule b(create_class_module<DistWaveshaperModule>, "44100 1024 b");
    for (const RecordModule* m : {&a, &b})
    {
        m->setPosition(1, 4);
        m->setPosition(2, 1);
        m->feed(1, dist_waveshaper_sine(64, 0.2));
    }
    a.process(64);
    b.process(64);
    // a switches to "4x new" (fresh history) and back; b stays on "4x". Then both hear the same block.
    a.setPosition(2, 2);
    // Choice 2 handles these 8 silent samples while the history of choice 1 stays at the end of
    // the first sine. If switching cleared or shared that history, a and b would shape the next
    // block from different states.
    a.fill(1, 0.0f);
    a.process(8);
    a.setPosition(2, 1);
    const std::vector<float> next = dist_waveshaper_sine(16, 0.3);
    a.feed(1, next);
    b.feed(1, next);
    a.process(16);
    b.process(16);
    // Same shaper history; only the DC blocker heard 8 more samples.
    for (int n = 0; n < 16; ++n)
        EXPECT_NEAR(a.out(1)[n], b.out(1)[n], 5e-3f) << n;
}

TEST(DistWaveshaper, CurveTextForNothing)
{
    RecordModule module(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    const std::string text = plot_text(module);
    // The text gives the range, a horizontal line at y = 0, a vertical one at x = 0, then the
    // curve from x = -4 in steps of 0.08. Shape 0 returns its input, so -3.92 maps to -3.92 and
    // the last point is 4 4.
    EXPECT_TRUE(starts_with(text, "a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -4 l -3.92 -3.92 ")) << text;
    EXPECT_TRUE(ends_with(text, "l 4 4  e")) << text;
}

TEST(DistWaveshaper, CurveTextFollowsShapeAndBiasInEveryLocale)
{
    DecimalCommaLocale comma;
    RecordModule module(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    module.exportRecord();
    module.setPosition(1, 7);
    std::string text = plot_text(module);
    EXPECT_NE(text.find("m -4 -0.875 l -3.92 -0.875 "), std::string::npos) << text;
    EXPECT_TRUE(ends_with(text, "l 4 0.5  e")) << text;
    // The two axis lines follow the bias: the vertical one moves to x = 0.1 and the horizontal one
    // to y = 0.095. The numbers must keep their decimal points under the comma locale.
    module.setValue(5, 0.1f);
    text = plot_text(module);
    EXPECT_TRUE(starts_with(text, "a -4 2 4 -2 m -4 0.095 l 4 0.095 m 0.1 2 l 0.1 -2 ")) << text;
    EXPECT_FALSE(module.sink.under(6).empty());
}

// The text is written when it is read; many unread changes leave it as one change would, copies included.
TEST(DistWaveshaper, CurveTextReadAfterManyChangesMatchesTheLastOne)
{
    RecordModule many(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    RecordModule once(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    for (int shape = 1; shape < 8; ++shape)
    {
        many.setPosition(1, shape);
        many.setValue(5, -0.02f * float(shape));
    }
    many.setPosition(1, 3);
    many.setValue(5, 0.05f);
    // The clone is taken before the text of the original has been read, so it has to carry the
    // pending change and write the text by itself. It is released with destroyClone at the end.
    Parameter* copy = class_module_object(many.record())->getParameter(6)->clone();
    once.setPosition(1, 3);
    once.setValue(5, 0.05f);
    const std::string expected = plot_text(once);
    EXPECT_TRUE(starts_with(expected, "a -4 2 4 -2 m -4 ")) << expected;
    EXPECT_EQ(copy->getDisplayText(), expected);
    EXPECT_EQ(plot_text(many), expected);
    copy->destroyClone();
}

TEST(DistWaveshaper, CurveTextIsNeitherSavedNorSettable)
{
    RecordModule module(create_class_module<DistWaveshaperModule>, "44100 1024 d");
    const std::string before = plot_text(module);
    t_message message{};
    message.kind = message_text_copy;
    message.parameter_id = 6;
    char replacement[] = "x";
    message.value.text = replacement;
    module.send(message);
    EXPECT_EQ(plot_text(module), before);
    const std::string saved = module.saved();
    // Six settings are saved and the curve is not among them; the values are those of a new
    // module.
    EXPECT_EQ(saved,
              "   on_off 1\n   shape 0\n   oversampling 0\n   pre_gain 1\n   post_gain 1\n   bias 0\n");
}

// Blocks longer than the scratch are shaped in pieces, with the same result.
TEST(DistWaveshaper, LongBlocksMatchShortOnes)
{
    // The last argument makes room for blocks of 3000 frames.
    RecordModule whole(create_class_module<DistWaveshaperModule>, "44100 1024 w", 3000);
    RecordModule parts(create_class_module<DistWaveshaperModule>, "44100 1024 p", 3000);
    for (const RecordModule* m : {&whole, &parts})
    {
        m->setPosition(1, 3);
        m->setPosition(2, 3);
        m->setPosition(3, 90);
        m->feed(1, dist_waveshaper_sine(3000, 0.02, 0.8));
    }
    whole.process(3000);
    std::vector<float> heard;
    const std::vector<float> x = dist_waveshaper_sine(3000, 0.02, 0.8);
    for (int at = 0; at < 3000; at += 1000)
    {
        // Each piece replaces the input fed above. The equality is exact, so filter histories and
        // the pre-gain glide must carry over from one block to the next without a trace of where
        // the blocks were cut.
        parts.feed(1, std::vector<float>(x.begin() + at, x.begin() + at + 1000));
        parts.process(1000);
        heard.insert(heard.end(), parts.out(1), parts.out(1) + 1000);
    }
    for (int n = 0; n < 3000; ++n)
        ASSERT_EQ(whole.out(1)[n], heard[n]) << n;
}

TEST(DistWaveshaperWithTone, FlatToneAndFullMixLeaveTheShapedSignal)
{
    RecordModule plain(create_class_module<DistWaveshaperModule>, "44100 1024 p");
    RecordModule toned(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 t");
    ASSERT_TRUE(toned.made());
    for (const RecordModule* m : {&plain, &toned})
    {
        m->setPosition(1, 2);
        m->feed(1, dist_waveshaper_sine(512, 0.03));
        m->process(512);
    }
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ(plain.out(1)[n], toned.out(1)[n]) << n;
    // Mix 0 gives the input once its glide has settled.
    toned.setValue(101, 0.0f);
    // This block lets the mix glide run out; the next one must equal the input bit for bit, with
    // no remainder of the shaped signal.
    toned.process(512);
    toned.process(64);
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(toned.out(1)[n], toned.in(1)[n]);
}

// Off, the tone stage still runs: tone 0.5 cuts treble (high shelf at 3 kHz, gain 0.5 at the top).
TEST(DistWaveshaperWithTone, OffStillRunsTheToneShelf)
{
    RecordModule toned(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 t");
    toned.setPosition(65535, 0);
    // The closing brace ends the loaded settings. Loading makes the shelf act from sample 0, so
    // the impulse response can be compared with a fixed filter.
    toned.load("tone 0.5\n}\n");
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    toned.feed(1, x);
    toned.process(64);
    const double t = std::tan(dist_waveshaper_pi * 3000 / 44100), v = std::sqrt(0.5) * t;
    // At 0 Hz the gain is (b0 + b1) / (a0 + a1) = 2v / 2v = 1, and at half the rate (b0 - b1) /
    // (a0 - a1) = 0.5. The first output is b0 / a0, about 0.567.
    const double b0 = v + 0.5, b1 = v - 0.5, a0 = v + 1, a1 = v - 1;
    double x1 = 0, y1 = 0;
    for (int n = 0; n < 64; ++n)
    {
        const double y = (b0 * x[n] + b1 * x1 - a1 * y1) / a0;
        x1 = x[n];
        y1 = y;
        EXPECT_NEAR(toned.out(1)[n], y, 1e-6) << n;
    }
}

TEST(DistWaveshaperWithTone, MessagesGlideTheToneLoadsJump)
{
    RecordModule toned(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 t");
    toned.load("tone 2\n}\n");
    EXPECT_TRUE(toned.saved().find("tone 2\n") != std::string::npos);
    // A message to another bass cut glides: the first sample still uses the loaded design.
    RecordModule loaded(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 l");
    loaded.load("tone 2\n}\n");
    // Both modules were loaded with tone 2 and only this one gets the message, so a difference at
    // sample 40 comes from the glide alone. The shaper is switched off below to leave just the
    // tone stage.
    toned.setValue(100, 3.0f);
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    for (const RecordModule* m : {&toned, &loaded})
    {
        m->setPosition(65535, 0);
        m->feed(1, x);
        m->process(64);
    }
    EXPECT_EQ(toned.out(1)[0], loaded.out(1)[0]);
    EXPECT_NE(toned.out(1)[40], loaded.out(1)[40]);
}
} // namespace

namespace
{
// Shape and bias messages rebuild the curve text on the audio thread; like processing, that allocates
// nothing.
TEST(DistWaveshaper, MessagesAndBlocksAllocateNothing)
{
    // Without a working counter the zero checked below would prove nothing, so the test is
    // skipped.
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    RecordModule module(create_class_module<DistWaveshaperWithToneModule>, "44100 1024 d");
    // The input vector and the first block come before the probe starts, which keeps their
    // allocations out of the count.
    module.feed(1, dist_waveshaper_sine(1024, 0.05));
    module.process(1024);
    RealtimeProbe probe;
    probe.start();
    for (int shape = 0; shape < 8; ++shape)
    {
        module.setPosition(1, shape);
        // Over the eight shapes each of the oversampling choices 0 to 3 is used twice.
        module.setPosition(2, shape % 4);
        module.setValue(5, 0.01f * float(shape));
        module.setValue(100, 0.5f + 0.3f * float(shape));
        module.process(1024);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
} // namespace

/*
 * Drives the level, rms and level_rms meters with known signals and checks what they report,
 * output or display. A fixture wires a source record to the meter under test; the tests write
 * samples into the source's output buffer and call the meter's handlers directly, so no scheduler
 * is involved. The level meter speaks through a recording sink, rms through its output buffer, and
 * level_rms through its parameters. Expected values come from the one-pole follower formula or
 * from decibel arithmetic. The last tests check that the types are registered and can be created.
 */
#include "modules/analog/level_meter.h"

#include "modular/records/class_module_bridge.h"
#include "modular/records/connection.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "modular/registry/type_registry.h"
#include "modules/analog/analog_family.h"
#include "params/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Sizes both the pooled buffers and the chunks written by feed, which would overrun the source's
// buffer if its chunks were larger.
constexpr int blockSize = 1024;

struct Report
{
    int id;
    int value;
    bool operator==(const Report& other) const { return id == other.id && value == other.value; }
};

// Keeps the reports in arrival order, so a test can check the exact sequence as well as the final
// state.
class LevelMeterRecordingSink : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override
    {
        reports.push_back({message.parameter_id, message.value.integer});
    }

    // The last value reported under each id.
    std::map<int, int> latest() const
    {
        // Later reports overwrite earlier ones, and an id that was never reported has no entry.
        // Callers therefore check count before at wherever silence is a valid outcome.
        std::map<int, int> values;
        for (const Report& report : reports)
            values[report.id] = report.value;
        return values;
    }

    std::vector<Report> reports;
};

// A meter made from a creation line, its input fed from a plain source record through a real connection.
class MeterGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = new_container_module("0 0 root");
        pool = signal_pool_new(blockSize);
        // The source is a bare record with one output and no handler of its own; feed plays its
        // part by filling the buffer.
        source = static_cast<t_module*>(calloc(1, sizeof(t_module)));
        module_init(source, 0, 1);
        module_append_child(root, source);
        sink.reports.clear();
    }
    void TearDown() override
    {
        module_free_tree(root);
        signal_pool_free(pool);
    }

    // Answers null when the creator refuses the line. Otherwise the root takes the meter, so
    // TearDown frees it with the tree.
    t_module* build(ModuleCreator creator, const char* line, bool exported = true)
    {
        t_module* meter = creator(line);
        if (meter == nullptr)
            return nullptr;
        module_append_child(root, meter);
        module_connect(source, 1, meter, 1);
        // Buffers are assigned only after the connection exists, so that the meter's input
        // resolves to the source's output. Buffer pointers must be fetched after this step.
        module_tree_build_buffer_tables(pool, root);
        meter->sink = &sink;
        module_set_exported(meter, exported ? 1 : 0);
        return meter;
    }

    // Runs `frames` samples of a constant through the block handler in full blocks.
    void feed(t_module* meter, float value, long frames)
    {
        float* in = module_get_output_buffer(source, 1);
        while (frames > 0)
        {
            // The last block may be shorter: 441000 frames run as 430 blocks of 1024 and one of
            // 680.
            const int n = static_cast<int>(std::min<long>(frames, blockSize));
            std::fill(in, in + n, value);
            meter->process(meter, n);
            frames -= n;
        }
    }

    // Ids 1 to 15 are the lamps, each reported as 1 or 0. A lamp that was never reported counts as
    // dark.
    int litLamps() const
    {
        const std::map<int, int> values = sink.latest();
        int lit = 0;
        for (int j = 1; j <= 15; ++j)
            lit += values.count(j) ? values.at(j) : 0;
        return lit;
    }

    t_module* root = nullptr;
    SignalBufferPool* pool = nullptr;
    t_module* source = nullptr;
    LevelMeterRecordingSink sink;
};

// The expected position follows 127 + 80 log10(2 |input|), cut to a whole number. For 0.25 that is
// 127 - 24.08 = 102.92, so 102; for 0.5 the logarithm is zero and the position is 127.
struct SettleCase
{
    float input;
    int position;
    int lamps;
};

TEST_F(MeterGraph, LevelSettlesOnTwiceTheInputsMagnitude)
{
    for (const SettleCase& c :
         {SettleCase{0.5f, 127, 14}, SettleCase{-0.5f, 127, 14}, SettleCase{0.25f, 102, 11}})
    {
        SCOPED_TRACE(c.input);
        // Rebuilding the graph by hand gives each case a meter at rest and an empty sink. The
        // framework's own TearDown then frees the last graph.
        TearDown();
        SetUp();
        t_module* meter = build(create_level, "44100 1024 meter");
        ASSERT_NE(meter, nullptr);
        feed(meter, c.input, 44100 * 10);
        const std::map<int, int> values = sink.latest();
        EXPECT_EQ(values.at(20), c.position);
        EXPECT_EQ(litLamps(), c.lamps);
        for (int j = 1; j <= c.lamps; ++j)
            EXPECT_EQ(values.at(j), 1) << "lamp " << j;
        // Full scale lights 14 lamps; lamp 15 and the overload lamp, id 21, stay dark, either
        // unreported or reported as 0.
        EXPECT_EQ(values.count(15) ? values.at(15) : 0, 0);
        EXPECT_EQ(values.count(21) ? values.at(21) : 0, 0);
        EXPECT_EQ(values.at(22), c.position);
    }
}

// Fed a constant 0.5 the follower of twice the magnitude rises as 1 - (1 - a)^n with a = 2 pi / 44100, and
// the level reads full scale once 1 - (1 - a)^n + 1e-10 reaches 1: from about 3.7 s on, not a step short.
TEST_F(MeterGraph, LevelReachesFullScaleAsItsFollowerGives)
{
    const double a = 6.2831855 / 44100.0;
    for (int seconds : {1, 2, 3, 4, 5, 6})
    {
        SCOPED_TRACE(seconds);
        TearDown();
        SetUp();
        t_module* meter = build(create_level, "44100 1024 meter");
        ASSERT_NE(meter, nullptr);
        const long frames = 44100L * seconds;
        feed(meter, 0.5f, frames);
        // After one second the level is about 0.99813, so p is about -0.065 and the position 126.
        // At three seconds p is still just below zero, and the cast drops the fraction and gives
        // 126 again. At four seconds the 1e-10 lifts the sum above 1 and the position becomes 127.
        const double level = 1.0 - std::pow(1.0 - a, static_cast<double>(frames));
        const double p = 80.0 * std::log10(level + 1e-10);
        const int expected = p >= 0.0 ? 127 : static_cast<int>(p + 127.0);
        EXPECT_EQ(sink.latest().at(20), expected);
    }
}

TEST_F(MeterGraph, LevelOnlyReportsChangesAndRefreshesLampsEvery1059Samples)
{
    t_module* meter = build(create_level, "44100 1024 meter");
    // This runs as blocks of 1024 and 34 samples, so the refresh count has to carry over from one
    // block to the next. The single sample fed afterwards is the 1059th and brings the first
    // lamps.
    feed(meter, 0.5f, 1058);
    for (const Report& report : sink.reports)
        EXPECT_TRUE(report.id == 20 || report.id == 22) << report.id;
    sink.reports.clear();
    feed(meter, 0.5f, 1);
    EXPECT_GT(litLamps(), 0);

    // Once settled nothing changes, so nothing more is said.
    feed(meter, 0.5f, 44100 * 10);
    sink.reports.clear();
    feed(meter, 0.5f, 44100);
    for (const Report& report : sink.reports)
        EXPECT_EQ(report.id, 22) << "only a peak that stops moving is reported again";
}

TEST_F(MeterGraph, LevelLightsTheOverloadLampAndHoldsThePeakAboveTheLevel)
{
    t_module* meter = build(create_level, "44100 1024 meter");
    // An input of 1.0 doubles to 2.0, beyond the top of the scale, so the overload lamp lights
    // while the peak stays at 127 and the bar at 14 lamps.
    feed(meter, 1.0f, 44100 * 3);
    EXPECT_EQ(sink.latest().at(21), 1);
    EXPECT_EQ(sink.latest().at(22), 127);
    EXPECT_EQ(litLamps(), 14);

    // The level falls faster than the held peak (kept at full scale), which shows as one lamp above the bar.
    feed(meter, 0.05f, 44100 / 2);
    const std::map<int, int> values = sink.latest();
    EXPECT_EQ(values.at(21), 0);
    int firstDark = 1;
    // Walks up the solid bar to its first dark lamp. Whatever is lit from there on is not part of
    // the bar, so a sum of one means that only the peak lamp stands apart.
    while (values.at(firstDark) == 1)
        ++firstDark;
    int litAbove = 0;
    for (int j = firstDark; j <= 15; ++j)
        litAbove += values.count(j) ? values.at(j) : 0;
    EXPECT_LT(firstDark, 12);
    EXPECT_EQ(litAbove, 1);
}

TEST_F(MeterGraph, ALevelThatIsNotExportedIsFrozenAndSilent)
{
    t_module* meter = build(create_level, "44100 1024 meter", false);
    // Five seconds would bring a running follower to full scale, which makes any hidden progress
    // visible in the check after exporting.
    feed(meter, 0.5f, 44100 * 5);
    EXPECT_TRUE(sink.reports.empty());

    // Exported now, it starts from rest: after its first refresh the bar is far from full.
    module_set_exported(meter, 1);
    // From rest, 1059 samples bring the follower to about 0.14, which is position 58 rather than
    // 127.
    feed(meter, 0.5f, 1059);
    EXPECT_LE(litLamps(), 9);
}

TEST_F(MeterGraph, LoadingALevelBlockAlwaysReportsRest)
{
    for (bool exported : {true, false})
    {
        TearDown();
        SetUp();
        t_module* meter = build(create_level, "44100 1024 meter", exported);
        feed(meter, 0.5f, 44100);
        sink.reports.clear();
        // The names in the block mean nothing to the meter, yet loading must still succeed.
        std::istringstream block("gain 3 other 4 }");
        EXPECT_EQ(meter->load(meter, block), 0);
        // Comparing the whole vector also fixes the order: overload, then level, then peak, each
        // at zero, whether or not the meter is exported.
        EXPECT_EQ(sink.reports, (std::vector<Report>{{21, 0}, {20, 0}, {22, 0}}));
        std::ostringstream saved;
        meter->save(meter, saved, "  ");
        EXPECT_TRUE(saved.str().empty());
        t_message message{};
        message.kind = message_int;
        message.parameter_id = 20;
        EXPECT_EQ(meter->set_parameter(meter, &message), 0);
    }
}

TEST_F(MeterGraph, ALevelFedNoNumberRecovers)
{
    t_module* meter = build(create_level, "44100 1024 meter");
    // A recursive follower builds each value from the one before, so a NaN that entered its state
    // would stay there for good. Full scale after ten seconds of normal input shows that the state
    // stayed usable.
    feed(meter, std::numeric_limits<float>::quiet_NaN(), 2048);
    feed(meter, std::numeric_limits<float>::infinity(), 2048);
    feed(meter, 0.5f, 44100 * 10);
    EXPECT_EQ(sink.latest().at(20), 127);
    EXPECT_EQ(litLamps(), 14);
}

TEST_F(MeterGraph, ThePerSampleLevelFollowsTheUndoubledMagnitude)
{
    t_module* meter = build(create_level, "44100 1024 meter");
    float* in = module_get_output_buffer(source, 1);
    for (int i = 0; i < 44100 * 10; ++i)
    {
        // Only frame zero is written, since the per-sample handler reads a single frame. It does
        // not double the magnitude, so 1.0 here reads 127 without overload, where the block
        // handler would light id 21.
        in[0] = 1.0f;
        meter->tick(meter);
    }
    EXPECT_EQ(sink.latest().at(20), 127);
    EXPECT_EQ(litLamps(), 14);
    EXPECT_EQ(sink.latest().count(21) ? sink.latest().at(21) : 0, 0);
}

TEST(MeterCreators, LinesWithoutAPositiveRateMakeNothing)
{
    // In turn: an empty line, text in place of the rate, a zero rate and a negative one.
    for (const char* line : {"", "abc", "0 1024 m", "-44100 1024 m"})
    {
        EXPECT_EQ(create_level(line), nullptr) << line;
        EXPECT_EQ(create_rms(line), nullptr) << line;
    }
    EXPECT_EQ(create_level(nullptr), nullptr);
    t_module* level = create_level("44100 1024 vu");
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->type_name, "level");
    EXPECT_STREQ(level->name, "vu");
    EXPECT_EQ(level->input_count, 1);
    EXPECT_EQ(level->output_count, 0);
    module_free_tree(level);
}

TEST_F(MeterGraph, RmsRisesTowardTheMagnitudeWithItsCutoffCoefficient)
{
    t_module* rms = build(create_rms, "44100 1024 10 follower");
    ASSERT_NE(rms, nullptr);
    const float* out = module_get_output_buffer(rms, 1);
    feed(rms, -1.0f, 2);
    // The coefficient is 2 pi times the cutoff over the rate, about 0.0014248 for 10 Hz. From rest
    // and with magnitude 1, the first output is a and the second a + (1 - a) a, about 0.0028475.
    // The input is negative to show that its magnitude is what is followed.
    const double a = 6.2831855 * 10 / 44100;
    EXPECT_NEAR(a, 0.001425, 1e-6);
    EXPECT_NEAR(out[0], a, 1e-7);
    EXPECT_NEAR(out[1], a + (1 - a) * a, 1e-7);

    // The state carries over between blocks, and the per-sample handler agrees with the block handler.
    feed(rms, -1.0f, 44100);
    // The 44100 frames end in a block of 68, so this last slot was written by the full block
    // before it. By then the follower has settled, so the value still stands for its current state
    // in the check of the tick below.
    const float settled = out[1023];
    EXPECT_NEAR(settled, 1.0f, 1e-4);
    module_get_output_buffer(source, 1)[0] = 0.0f;
    rms->tick(rms);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>((1 - a) * settled));
}

TEST_F(MeterGraph, RmsDecaysToTrueSilenceAndShrugsOffBadInput)
{
    t_module* rms = build(create_rms, "44100 1024 100 follower");
    const float* out = module_get_output_buffer(rms, 1);
    feed(rms, std::numeric_limits<float>::infinity(), 4);
    EXPECT_TRUE(std::isfinite(out[3]));
    feed(rms, 1.0f, 4096);
    // Exact zeros are a stronger demand than small values: under plain IEEE rounding, repeated
    // scaling by 1 - a can stall at a tiny denormal. The final block has only 136 frames, so the
    // rest of the buffer checked below comes from the block before it.
    feed(rms, 0.0f, 44100 * 2);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ(out[i], 0.0f);
}

// Gives the class template the plain function signature that build expects. Lines for this type
// carry a number before the name, the offset of the decibel labels.
t_module* make_level_rms(const char* line)
{
    return create_class_module<LevelModule>(line);
}

// The value is read as a real, unlike the integers that the level meter sends to its sink.
float position_of(t_module* record, int id)
{
    t_message answer{};
    EXPECT_EQ(record->get_parameter(record, id, &answer), 0);
    return answer.value.real;
}

std::string label_of(t_module* record, int id)
{
    return module_find_parameter_by_id(record, id)->parameter->getDisplayText();
}

// Adds a sine source to the meter graph. At 441 Hz and 44100 samples per second one cycle is
// exactly 100 samples, so the crests fall on samples.
class LevelRms : public MeterGraph
{
protected:
    // A sine of the given amplitude, a whole number of cycles per second at 44100 Hz.
    void sine(t_module* meter, float amplitude, int frames)
    {
        float* in = module_get_output_buffer(source, 1);
        for (int done = 0; done < frames; done += blockSize)
        {
            const int n = std::min(blockSize, frames - done);
            for (int i = 0; i < n; ++i)
                in[i] = amplitude * static_cast<float>(std::sin(6.283185307179586 * 441.0 *
                                                                static_cast<double>(phase++) / 44100.0));
            meter->process(meter, n);
        }
    }
    // Runs on across blocks and calls, so the sine has no jump at a block edge.
    long phase = 0;
};

TEST_F(LevelRms, AFullScaleSineReadsZeroDecibelsWithoutClipping)
{
    t_module* meter = build(make_level_rms, "44100 1024 0 meter");
    ASSERT_NE(meter, nullptr);
    // A sine of amplitude 1 has a root mean square of 0.707, yet it must read 0 dB, so the scale
    // is set by a full sine. Its crests reach 1.0, which must not count as clipping.
    sine(meter, 1.0f, 44100 * 20);
    EXPECT_EQ(position_of(meter, 3), 127.0f);
    EXPECT_EQ(position_of(meter, 4), 127.0f);
    EXPECT_EQ(label_of(meter, 3), "0 dB");
    EXPECT_EQ(label_of(meter, 2), "Good");
}

TEST_F(LevelRms, ClippingShowsForTwoHundredRefreshesAfterTheLastClippedSample)
{
    t_module* meter = build(make_level_rms, "44100 1024 0 meter");
    sine(meter, 1.0f, 44100);
    EXPECT_EQ(label_of(meter, 2), "Good");

    // Refreshes fall every 2206 samples; this one lands right on the clipped sample.
    feed(meter, 0.0f, 2206L - (44100 % 2206));
    // The second of sine ends 2186 samples into a refresh period, so the 20 zeros above bring the
    // total to 44120, which is 20 times 2206.
    feed(meter, 1.01f, 1);
    EXPECT_EQ(label_of(meter, 2), "Clipped");
    // The refresh on the clipped sample is the first of the 200 and these 199 complete them, so
    // one more period turns the label back.
    feed(meter, 0.0f, 2206L * 199);
    EXPECT_EQ(label_of(meter, 2), "Clipped");
    feed(meter, 0.0f, 2206L);
    EXPECT_EQ(label_of(meter, 2), "Good");
}

TEST_F(LevelRms, ThePeakHoldsFiveSecondsThenFalls)
{
    t_module* meter = build(make_level_rms, "44100 1024 0 meter");
    sine(meter, 0.5f, 44100);
    const float held = position_of(meter, 4);
    // One position is one decibel, and half amplitude is 6.02 dB below full scale, which gives
    // 121.
    EXPECT_EQ(held, 127.0f - 6.0f);
    feed(meter, 0.0f, 44100 * 4);
    EXPECT_EQ(position_of(meter, 4), held);
    // This makes six seconds of silence in all, one past the hold, so the peak has begun to fall
    // but still stands above the level.
    feed(meter, 0.0f, 44100 * 2);
    EXPECT_LT(position_of(meter, 4), held - 5.0f);
    EXPECT_LT(position_of(meter, 3), position_of(meter, 4));
}

TEST_F(LevelRms, TheOffsetShiftsTheLabels)
{
    t_module* meter = build(make_level_rms, "44100 1024 6 meter");
    Parameter* rms = module_find_parameter_by_id(meter, 3)->parameter;
    EXPECT_EQ(rms->getDisplayText(), "-inf dB");
    // The label is the position minus 127 minus the offset: 127 gives -6 and 1 gives -132.
    // Position 0 is the exception and reads as minus infinity.
    rms->setMidiValue(127);
    EXPECT_EQ(rms->getDisplayText(), "-6 dB");
    rms->setMidiValue(1);
    EXPECT_EQ(rms->getDisplayText(), "-132 dB");
}

TEST_F(LevelRms, TheReadingsCannotBeSetOrLoadedAndBadInputDoesNotStickTheMeter)
{
    t_module* meter = build(make_level_rms, "44100 1024 0 meter");
    t_message message{};
    message.kind = message_int;
    message.parameter_id = 3;
    message.value.integer = 100;
    // The message is ignored, so the reading keeps its initial zero.
    meter->set_parameter(meter, &message);
    EXPECT_EQ(position_of(meter, 3), 0.0f);

    // Silence reads the floor of the follower, -97 dB.
    feed(meter, std::numeric_limits<float>::quiet_NaN(), 4096);
    feed(meter, 0.0f, 44100 * 30);
    EXPECT_EQ(label_of(meter, 3), "-97 dB");
    EXPECT_EQ(label_of(meter, 4), "-100 dB");
}

TEST(LevelMeterBinding, TheClassTypeGetsItsCreator)
{
    // Looks the type up in the family's table, the route by which types built from a class get
    // their creator.
    const t_class_module_type* row = find_family_class(analog_family, "level_rms");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->creator, nullptr);
}

// The entries' texts, ports and arguments are in the registry's reviewed dump; here each step places its type
// and the entry creates its record.
TEST(LevelMeterRegistration, LevelIsAnOutputAndRmsAnEnvelope)
{
    // Only the two steps under test fill this registry, so the counts and the index 0 lookups
    // below depend on them alone.
    CTypeRepository registry;
    register_level_type(&registry);
    register_rms_type(&registry);

    const QELCategoryUse* inOut = registry.findCategory("In/Out");
    ASSERT_NE(inOut, nullptr);
    ASSERT_EQ(inOut->getSubcategoryCount(), 1);
    EXPECT_STREQ(inOut->getSubcategory(0)->getName(), "Outputs");
    EXPECT_STREQ(inOut->getSubcategory(0)->getModuleType(0)->getName(), "level");

    const QELModuleTypeUse* level = registry.findModuleType("level");
    ASSERT_NE(level, nullptr);
    // Creating through the entry shows that the registration carries a working creator. The caller
    // owns the record.
    t_module* made = level->create("44100 1024 vu");
    ASSERT_NE(made, nullptr);
    module_free_tree(made);

    const QELModuleTypeUse* rms = registry.findModuleType("rms");
    ASSERT_NE(rms, nullptr);
    EXPECT_STREQ(registry.findCategory("Envelopes")->getModuleType(0)->getName(), "rms");
    made = rms->create("44100 1024 10 follower");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type_name, "rms");
    module_free_tree(made);
}
} // namespace

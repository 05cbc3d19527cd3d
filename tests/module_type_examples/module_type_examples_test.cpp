// The page on adding a module type, held to the tree: its code blocks are the example family's source, and
// the example types behave as the page promises (the filter's and the limiter's formulas), stay finite and
// bounded for any message or input, and fill a registry from the family record alone.
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "record_module_fixture.h"
#include "tests/module_type_examples/dc_blocker.h"
#include "tests/module_type_examples/example_family.h"
#include "tests/module_type_examples/slew_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Reads the file in binary, so its line ends arrive untouched. A file that cannot be opened gives
// an empty string, not an error, which is why the callers assert that the text is not empty.
std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each ```cpp block of the page, its lines taken out of the indentation of its opening fence.
std::vector<std::string> cpp_blocks(const std::string& page)
{
    std::vector<std::string> blocks;
    std::istringstream lines(page);
    std::string line;
    std::string block;
    // Width of the opening fence's indentation, cut from each line of its block. Under a fence at
    // 4 spaces, a line indented by 6 keeps 2, and a line of 4 characters or fewer becomes an empty
    // line.
    size_t indent = 0;
    bool inside = false;
    while (std::getline(lines, line))
    {
        const size_t first = line.find_first_not_of(' ');
        const std::string trimmed = first == std::string::npos ? "" : line.substr(first);
        // A fence has to be the whole line after its leading spaces. Blocks in another language
        // never set `inside`, so their lines and their closing fence are passed over.
        if (!inside && trimmed == "```cpp")
        {
            inside = true;
            indent = first;
            block.clear();
        }
        else if (inside && trimmed == "```")
        {
            inside = false;
            blocks.push_back(block);
        }
        else if (inside)
            block += (line.size() > indent ? line.substr(indent) : std::string()) + "\n";
    }
    // A block reaches the result only at its closing fence; one still open at the end of the page
    // is left out.
    return blocks;
}

// A page block taken from a file not named here fails the page test, so a new example file quoted
// there needs its name in this list.
const char* const example_sources[] = {"dc_blocker.h",      "dc_blocker.cpp", "slew_limiter.h",
                                       "slew_limiter.cpp",  "registration.h", "registration.cpp",
                                       "example_family.cpp"};

// dc_blocker's step response y[n] = R^n and its gain at angle w, |1 - e^-jw| / |1 - R e^-jw|.
double dc_blocker_pole(double cutoff, double rate)
{
    // A cutoff of 20 at a rate of 44100 gives about 0.99715, so a unit step has fallen to about
    // 0.058 after 1000 samples.
    return std::exp(-2.0 * M_PI * cutoff / rate);
}

double dc_blocker_gain(double cutoff, double frequency, double rate)
{
    // `z` is one sample of delay at this frequency. At frequency 0 it is 1 and the gain is 0; for
    // cutoff 20 and frequency 1000 at 44100 the gain is about 1.0012, slightly above 1.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * frequency / rate);
    return std::abs(1.0 - z) / std::abs(1.0 - dc_blocker_pole(cutoff, rate) * z);
}

// 1e30 is finite, so a check for finiteness alone lets it through; only a range holds it.
const float hostile_values[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                1e30f,
                                -1e30f,
                                0.0f,
                                127.0f,
                                -1.0f};
} // namespace

// A block matches only as one unbroken run of the sources, spaces and line ends included, so
// editing an example means editing the page with it.
TEST(ModuleTypePage, EveryCodeBlockIsTheExampleFamilysSource)
{
    const std::string page = text_of(std::string(TW3_SOURCE_DIR) + "/docs/adding-a-module-type.md");
    ASSERT_FALSE(page.empty());
    std::string sources;
    for (const char* file : example_sources)
    {
        const std::string text = text_of(std::string(TW3_SOURCE_DIR) + "/tests/module_type_examples/" + file);
        // Stops at the file that could not be read; otherwise the failure would show up later as
        // page blocks that match nothing.
        ASSERT_FALSE(text.empty()) << file;
        sources += text + "\n";
    }
    const std::vector<std::string> blocks = cpp_blocks(page);
    // Without a lower limit, a page whose fences are no longer recognised would give no blocks and
    // pass with nothing compared.
    ASSERT_GE(blocks.size(), 4u);
    for (const std::string& block : blocks)
        EXPECT_NE(sources.find(block), std::string::npos) << "the page shows code the examples do not hold:\n"
                                                          << block;
}

TEST(ModuleTypePage, TheFamilyRecordAloneFilesBothTypesWithTheirPortsAndCreators)
{
    // Static, so the arrays and the catalogue built on them outlive the test body for whatever
    // still points at them.
    static const t_type_category categories[] = {{"Effects", {}, {}}, {"Generators", {}, {}}};
    static const t_module_family* const families[] = {&examples_family};
    static const t_type_catalogue catalogue = {categories, families, {}};
    // The installed catalogue is shared by the whole program. It has to be looked up before the
    // install below replaces it, so that the last line can put it back for other tests.
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(catalogue);
    CTypeRepository registry;
    registry.fillAll();
    EXPECT_EQ(installed_module_creator("slew_limiter"), create_slew_limiter);

    struct Expected
    {
        const char* category;
        const char* type;
        int messages;
    };
    for (const Expected& expected :
         {Expected{"Effects", "dc_blocker", 2}, Expected{"Generators", "slew_limiter", 2}})
    {
        SCOPED_TRACE(expected.type);
        const QELCategoryUse* category = registry.findCategory(expected.category);
        ASSERT_NE(category, nullptr);
        // Exactly one: the family is the only source of types in this catalogue, so a second entry
        // would mean a type filed twice or in the wrong category.
        ASSERT_EQ(category->getModuleTypeCount(), 1);
        const QELModuleTypeUse* type = category->getModuleType(0);
        EXPECT_STREQ(type->getName(), expected.type);
        EXPECT_EQ(type->getMessageCount(), expected.messages);
        ASSERT_NE(type->getCreator(), nullptr);
        // The registry lists the ports the creator makes.
        t_module* record = type->create("44100 64 probe");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->input_count, type->getInletCount());
        EXPECT_EQ(record->output_count, type->getOutletCount());
        // The creator hands the record over to the caller, so the test frees it.
        module_free_tree(record);
    }
    install_type_catalogue(saved);
}

// What Registry/EveryTypeBounded asks of every type, asked of the examples: after any message of any kind,
// full-scale inputs stay within the walk's bound for a pulse, and an input of the same hostile number leaves
// the output finite.
TEST(ModuleTypePage, HostileMessagesAndInputsLeaveTheExamplesFiniteAndBounded)
{
    const float pulse_bound = 1e4f;
    // Every creator, id and value gets a fresh module, 48 in all, so no case inherits state from
    // another. Ids 1 and 2 are the slew limiter's rise and fall; 65535 is not among its own ids.
    for (ModuleCreator creator : {create_class_module<DcBlocker>, create_slew_limiter})
        for (int id : {1, 2, 65535})
            for (float value : hostile_values)
            {
                SCOPED_TRACE(std::to_string(id) + " " + std::to_string(value));
                RecordModule module(creator, "44100 64 probe", 64);
                ASSERT_TRUE(module.made());
                module.setValue(id, value);
                module.setPosition(id, value);
                module.setPosition(id, static_cast<int>(std::isfinite(value) ? value : 0.0f));
                for (float input : {1.0f, -1.0f})
                {
                    module.fill(1, input);
                    // An output of NaN fails here too, since no comparison with NaN is true. The
                    // slew limiter stays within 1 because its step is never larger than the
                    // distance left to the target.
                    for (float y : module.run(1, 128))
                        ASSERT_LE(std::fabs(y), pulse_bound);
                }
                // Only finiteness is asked now, since an input of 1e30 may carry an output past
                // the pulse bound. The slew limiter holds its level on NaN and follows an infinity
                // only towards 1e6.
                module.fill(1, value);
                for (float y : module.run(1, 128))
                    ASSERT_TRUE(std::isfinite(y));
            }
}

TEST(DcBlocker, AStepFallsAsThePoleOfItsCutoffGives)
{
    const double rate = 44100.0;
    for (float cutoff : {5.0f, 20.0f, 200.0f})
    {
        SCOPED_TRACE(cutoff);
        RecordModule blocker(create_class_module<DcBlocker>, "44100 1024 dc", 1024);
        ASSERT_TRUE(blocker.made());
        blocker.setValue(DcBlocker::Cutoff, cutoff);
        blocker.fill(DcBlocker::In, 1.0f);
        // Eight times the block size, so the filter's memory has to carry over from block to block
        // for the late samples to fit the curve.
        const std::vector<float> y = blocker.run(DcBlocker::Out, 8192);
        const double pole = dc_blocker_pole(cutoff, rate);
        for (int n : {0, 1, 100, 1000, 8191})
            EXPECT_NEAR(y[n], std::pow(pole, n), 1e-4) << n;
    }
}

TEST(DcBlocker, ACutoffOutOfRangeWorksAtTheNearestEnd)
{
    const double rate = 44100.0;
    // `sent` is the number in the message, `heard` the cutoff the filter must then work at.
    const struct
    {
        float sent;
        double heard;
    } cases[] = {{1e30f, DcBlocker::highestCutoff},
                 {100000.0f, DcBlocker::highestCutoff},
                 {-1e30f, DcBlocker::lowestCutoff},
                 {0.0f, DcBlocker::lowestCutoff}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sent);
        RecordModule blocker(create_class_module<DcBlocker>, "44100 1024 dc", 1024);
        ASSERT_TRUE(blocker.made());
        blocker.setValue(DcBlocker::Cutoff, c.sent);
        blocker.fill(DcBlocker::In, 1.0f);
        const std::vector<float> y = blocker.run(DcBlocker::Out, 1000);
        // With a pole near 1, raising it to the 999th power magnifies a small error in the pole up
        // to 999 times, so a slightly wrong limit shows.
        EXPECT_NEAR(y[999], std::pow(dc_blocker_pole(c.heard, rate), 999), 1e-4);
    }
}

TEST(DcBlocker, ASineWellAboveTheCutoffPassesAtItsLevelAndSwitchedOffTheInputPassesUnchanged)
{
    const double rate = 44100.0;
    RecordModule blocker(create_class_module<DcBlocker>, "44100 1024 dc", 1024);
    ASSERT_TRUE(blocker.made());
    std::vector<float> sine(1024);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        for (size_t n = 0; n < sine.size(); ++n)
        {
            // Time runs on across blocks. A block holds about 23.2 cycles, so restarting the sine
            // in each one would add a jump at every boundary.
            const double t = static_cast<double>(block * 1024 + static_cast<int>(n)) / rate;
            sine[n] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * t));
        }
        blocker.feed(DcBlocker::In, sine);
        blocker.process(1024);
        // The first ten blocks let the starting transient die: at cutoff 20 the pole to the power
        // 10240 is about 2e-13.
        if (block >= 10)
            for (float y : blocker.output(DcBlocker::Out, 1024))
                peak = std::max(peak, std::fabs(y));
    }
    // No cutoff was sent, so 20 is the value expected from creation. Samples fall within 1/882 of
    // a cycle of a crest, which costs the peak less than 3e-5, well inside the tolerance.
    EXPECT_NEAR(peak, dc_blocker_gain(20.0, 1000.0, rate), 2e-3);

    blocker.setPosition(DcBlocker::OnOff, 0);
    // A constant is what the working filter would remove, so 0.75 in every sample shows that the
    // filter is out of the path.
    blocker.fill(DcBlocker::In, 0.75f);
    blocker.process(64);
    EXPECT_EQ(blocker.output(DcBlocker::Out, 64), std::vector<float>(64, 0.75f));
}

TEST(SlewLimiter, AStepMovesAtMostTheRatePerSampleAndArrives)
{
    const float rate = 44100.0f;
    const struct
    {
        float rise;
        float fall;
        float target;
    } cases[] = {{1000.0f, 1000.0f, 1.0f}, {44100.0f, 441.0f, 2.0f}, {250.0f, 8000.0f, -0.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rise);
        RecordModule limiter(create_slew_limiter, "44100 1024 slew", 1024);
        ASSERT_TRUE(limiter.made());
        limiter.setValue(slew_limiter_rise, c.rise);
        limiter.setValue(slew_limiter_fall, c.fall);
        // Both targets run through the same module, so the second move covers twice the distance
        // and crosses zero.
        for (float target : {c.target, -c.target})
        {
            // A positive target is always reached from below and a negative one from above, so the
            // sign alone tells which rate applies.
            const float step = (target > 0.0f ? c.rise : c.fall) / rate;
            // The output starts wherever the last step left it: at the target of the other sign.
            const float from = target == c.target ? 0.0f : c.target;
            // Rise 1000 at 44100 is a step of about 0.0227: from 0 to 1 takes 44.1 steps, so 45
            // samples. The way back from 1 to -1 at the same rate takes 88.2, so 89.
            const int arrival = static_cast<int>(std::ceil(std::fabs(target - from) / step));
            limiter.fill(slew_limiter_in_signal, target);
            // The 16 extra samples show that the output stays at the target once there.
            const std::vector<float> y = limiter.run(slew_limiter_out_signal, arrival + 16);
            float last = from;
            for (float v : y)
            {
                // The small factor leaves room for float rounding in the running sum.
                EXPECT_LE(std::fabs(v - last), step * 1.0001f);
                last = v;
            }
            // The first sample already moves by one step, so arrival is at index `arrival - 1`.
            // Rounding may leave it a hair short there; the next step closes the gap, which is why
            // the last sample is held to a tighter match.
            EXPECT_NEAR(y[static_cast<size_t>(arrival - 1)], target, 1e-4f);
            EXPECT_FLOAT_EQ(y.back(), target);
        }
    }
}

TEST(SlewLimiter, APatchSavedIsLoadedBackIntoASecondRecord)
{
    RecordModule limiter(create_slew_limiter, "44100 1024 slew", 1024);
    ASSERT_TRUE(limiter.made());
    // Both numbers differ from the 1000 set at creation, so a load that skipped either key would
    // change the second text. Both are also exact in binary, so printing them loses nothing.
    limiter.setValue(slew_limiter_rise, 250.0f);
    limiter.setValue(slew_limiter_fall, 0.125f);
    const std::string saved = limiter.saved();
    EXPECT_NE(saved.find("rise"), std::string::npos);
    EXPECT_NE(saved.find("fall"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(limiter, create_slew_limiter, "44100 1024 copy"), saved);
}

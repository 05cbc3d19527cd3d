#include "modules/analog_filters/holder.h"

#include "filter_response.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The marker after each pass: 8 frames at 0 V, 8 at 1 V, 16 at 0 V.
std::vector<float> marker()
{
    std::vector<float> m(8, 0.0f);
    m.insert(m.end(), 8, 1.0f);
    m.insert(m.end(), 16, 0.0f);
    return m;
}

// Input 2 carries its own frame number (scaled), so a played frame tells where it was captured.
void feed_frames(const RecordModule& h, int first, int frames)
{
    for (int n = 0; n < frames; ++n)
        h.in(2)[n] = static_cast<float>(first + n) * 1e-4f;
}

int reported(const RecordingReportSink& sink, int id, int value)
{
    int count = 0;
    for (const RecordedReport& r : sink.under(id))
        count += r.integer == value ? 1 : 0;
    return count;
}
} // namespace

TEST(Holder, PlaysItsWindowBetweenSyncMarkers)
{
    RecordModule h(create_holder, "44100 1024 h", 1024);
    ASSERT_TRUE(h.made());
    const std::vector<float> heard = h.run(1, 1000);
    // Positions 512 to 953 of the empty buffer, then the marker, then again.
    const std::vector<float> first_marker(heard.begin() + 442, heard.begin() + 474);
    EXPECT_EQ(first_marker, marker());
    const std::vector<float> second_marker(heard.begin() + 916, heard.begin() + 948);
    EXPECT_EQ(second_marker, marker());
    EXPECT_EQ(std::vector<float>(heard.begin(), heard.begin() + 442), std::vector<float>(442, 0.0f));
}

TEST(Holder, RisingEdgeCapturesAroundTheTriggerAndPlaysItBack)
{
    RecordModule h(create_holder, "44100 1024 h", 1024);
    h.exportRecord();
    h.setPosition(1, 2); // rising edge
    h.setPosition(2, 1); // arm
    const int trigger = 700;
    std::vector<float> heard;
    for (int start = 0; start < 6000; start += 1024)
    {
        for (int n = 0; n < 1024; ++n)
            h.in(1)[n] = start + n >= trigger ? 1.0f : 0.0f;
        feed_frames(h, start, 1024);
        h.process(1024);
        heard.insert(heard.end(), h.out(1), h.out(1) + 1024);
        if (start == 0)
        {
            EXPECT_EQ(reported(h.sink, 3, 1), 1);
            EXPECT_EQ(reported(h.sink, 2, 0), 2); // the mode message's report, then the trigger's
            EXPECT_EQ(reported(h.sink, 3, 0), 0);
        }
    }
    EXPECT_EQ(reported(h.sink, 3, 0), 1);
    // Silent from the trigger frame to the end of the capture, 4096 frames later.
    for (int t = trigger; t <= trigger + 4096; ++t)
        ASSERT_EQ(heard[static_cast<size_t>(t)], 0.0f) << t;
    // Position 512 of the capture holds the frame two after the trigger; the window ends at 953.
    const int back = trigger + 4097;
    for (int i = 0; i < 442; ++i)
        ASSERT_FLOAT_EQ(heard[static_cast<size_t>(back + i)], static_cast<float>(trigger + 2 + i) * 1e-4f)
            << i;
    EXPECT_EQ(std::vector<float>(heard.begin() + back + 442, heard.begin() + back + 474), marker());
    EXPECT_FLOAT_EQ(heard[static_cast<size_t>(back + 474)], static_cast<float>(trigger + 2) * 1e-4f);
}

// Once fired, the detector waits for the next arming; the manual mode fires on request.
TEST(Holder, EachArmingCapturesOnce)
{
    RecordModule h(create_holder, "44100 256 h", 256);
    h.exportRecord();
    h.setPosition(1, 1); // falling edge
    h.setPosition(2, 1);
    auto edges = [&](int count)
    {
        for (int k = 0; k < count; ++k)
        {
            h.fill(1, 1.0f);
            h.run(1, 256);
            h.fill(1, 0.0f);
            for (int i = 0; i < 20; ++i)
                h.run(1, 256);
        }
    };
    edges(3);
    EXPECT_EQ(reported(h.sink, 3, 1), 1);
    h.setPosition(2, 1);
    edges(1);
    EXPECT_EQ(reported(h.sink, 3, 1), 2);

    h.setPosition(1, 0); // manual
    h.setPosition(3, 1);
    h.run(1, 256);
    EXPECT_EQ(reported(h.sink, 3, 1), 2); // a request needs an armed detector
    h.setPosition(2, 1);
    h.setPosition(3, 1);
    h.run(1, 256);
    EXPECT_EQ(reported(h.sink, 3, 1), 3);
}

TEST(Holder, LengthAndOffsetSetTheWindow)
{
    RecordModule h(create_holder, "44100 256 h", 256);
    t_message answer{};
    h.setPosition(5, 0); // 10 ms earlier: start 71
    ASSERT_TRUE(h.get(5, answer));
    EXPECT_EQ(answer.value.integer, 0);
    h.setPosition(4, 0); // 10^-2.5 s: the window is 71 to 210
    ASSERT_TRUE(h.get(4, answer));
    EXPECT_EQ(answer.value.integer, 0);
    const std::vector<float> heard = h.run(1, 240);
    // The frame at the old position runs past the new end: the marker, then 140 frames, then the marker.
    EXPECT_EQ(std::vector<float>(heard.begin() + 1, heard.begin() + 33), marker());
    EXPECT_EQ(std::vector<float>(heard.begin() + 33, heard.begin() + 173), std::vector<float>(140, 0.0f));
    EXPECT_EQ(std::vector<float>(heard.begin() + 173, heard.begin() + 205), marker());
    h.setPosition(4, 64);
    ASSERT_TRUE(h.get(4, answer));
    EXPECT_EQ(answer.value.integer, 64);
    h.setPosition(5, 127);
    ASSERT_TRUE(h.get(5, answer));
    EXPECT_EQ(answer.value.integer, 127);
}

// Offsets far beyond the scale hold the window inside the buffer.
TEST(Holder, NoOffsetMovesTheWindowPastTheBuffer)
{
    for (float position : {1e6f, 5000.0f, -1e6f})
    {
        RecordModule h(create_holder, "44100 256 h", 256);
        h.setPosition(5, position);
        h.setPosition(4, position);
        h.setPosition(1, 0);
        h.setPosition(2, 1);
        h.setPosition(3, 1);
        h.fill(2, 0.25f);
        EXPECT_TRUE(all_clean(h.run(1, 20000)));
    }
    RecordModule h(create_holder, "44100 256 h", 256);
    h.load("offset 1000 length 1000 }");
    EXPECT_TRUE(all_clean(h.run(1, 10000)));
}

TEST(Holder, PatchTextKeepsModeLengthAndOffset)
{
    RecordModule h(create_holder, "44100 256 h", 256);
    EXPECT_EQ(h.saved(""), " trigger_mode 3\n arm          3\n length       0.01\n offset       0\n");
    h.setPosition(1, 2);
    t_message answer{};
    ASSERT_TRUE(h.get(1, answer));
    EXPECT_EQ(answer.value.integer, 2); // the value that selects the rising edge
    EXPECT_EQ(h.saved("").substr(0, 16), " trigger_mode 1\n");
    h.exportRecord();
    h.sink.clear();
    h.load("trigger_mode 2 arm 1 length 0.02 offset -0.005 other 7 }");
    EXPECT_EQ(h.saved(""), " trigger_mode 2\n arm          2\n length       0.02\n offset       -0.005\n");
    EXPECT_EQ(h.sink.ids(), std::vector<int>({1, 2, 4, 5}));
    ASSERT_TRUE(h.get(1, answer));
    EXPECT_EQ(answer.value.integer, 1);
    // Only the three modes load.
    h.load("trigger_mode 9 }");
    EXPECT_EQ(h.saved("").substr(0, 16), " trigger_mode 2\n");
    EXPECT_FALSE(h.get(3, answer));
}

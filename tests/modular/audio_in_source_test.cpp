/*
 * Checks how a source over the caller's float buffers hands out samples through a cursor. begin()
 * gives the cursor, reads and skips move it on, and other channels are found by its distance from
 * the start of the first one. Each ramp sample is its index plus the channel's start value, so an
 * expected number tells both position and channel.
 */
#include "modular/graph/audio_in_source.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{

std::vector<float> ramp(float start, size_t length = 256)
{
    std::vector<float> samples(length);
    std::iota(samples.begin(), samples.end(), start);
    return samples;
}

TEST(AudioInSourceTest, OneBufferIsReadOnBothSides)
{
    const std::vector<float> mono = ramp(0.0f);
    const float* channels[] = {mono.data()};
    FloatBufferAudioInSource source(channels, 1);
    t_audio_cursor cursor = source.begin();
    std::vector<float> left(8);
    std::vector<float> right(8);
    source.readStereo(cursor, left.data(), right.data(), 8);
    // Overwrites the first read, so 8 to 15 are expected and the single frame after it is sample
    // 16.
    source.readStereo(cursor, left.data(), right.data(), 8);
    EXPECT_EQ(left, ramp(8.0f, 8));
    EXPECT_EQ(right, ramp(8.0f, 8));
    float l = 0.0f;
    float r = 0.0f;
    source.readStereoFrame(cursor, &l, &r);
    EXPECT_EQ(l, 16.0f);
    EXPECT_EQ(r, 16.0f);
}

TEST(AudioInSourceTest, OtherChannelsAreFoundAtTheCursorsOffset)
{
    const std::vector<float> first = ramp(0.0f);
    const std::vector<float> second = ramp(1000.0f);
    const std::vector<float> fourth = ramp(3000.0f);
    FloatBufferAudioInSource source;
    source.setChannel(0, first.data());
    source.setChannel(1, second.data());
    source.setChannel(3, fourth.data());
    // One past the last of the 16 channels, so it must leave no trace.
    source.setChannel(16, first.data());
    t_audio_cursor cursor = source.begin();
    std::vector<float> out(100);
    source.read(cursor, out.data(), 100);
    EXPECT_EQ(out.back(), 99.0f);
    EXPECT_EQ(source.getChannel(3, cursor), fourth.data() + 100);
    EXPECT_EQ(source.getChannel(2, cursor), nullptr);
    EXPECT_EQ(source.getChannel(16, cursor), nullptr);
    EXPECT_EQ(source.getChannel(-1, cursor), nullptr);
    EXPECT_EQ(source.getChannelCount(), 16);

    float left = 0.0f;
    float right = 0.0f;
    source.skip(cursor, 20);
    // 100 read and 20 skipped puts the cursor at 120, which is 1120 in the second channel.
    source.readStereoFrame(cursor, &left, &right);
    EXPECT_EQ(left, 120.0f);
    EXPECT_EQ(right, 1120.0f);
    source.readFrame(cursor, &left);
    EXPECT_EQ(left, 121.0f);
}

TEST(AudioInSourceTest, SourceWithoutFirstChannelReadsSilence)
{
    const std::vector<float> second = ramp(5.0f);
    FloatBufferAudioInSource source;
    source.setChannel(1, second.data());
    t_audio_cursor cursor = source.begin();
    EXPECT_EQ(cursor, nullptr);
    // Filled with -1 so that the zeros prove silence was written.
    std::vector<float> left(16, -1.0f);
    std::vector<float> right(16, -1.0f);
    source.readStereo(cursor, left.data(), right.data(), 16);
    source.skip(cursor, 16);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(left, std::vector<float>(16, 0.0f));
    EXPECT_EQ(right, std::vector<float>(16, 0.0f));
    // Channel 1 is set, but a null cursor gives no offset to find it by.
    EXPECT_EQ(source.getChannel(1, cursor), nullptr);
}

} // namespace

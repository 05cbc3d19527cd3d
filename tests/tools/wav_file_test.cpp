/*
 * Checks writeFloatWav byte by byte, then runs the test host program to see that a render ends up
 * in the same format. Each test writes to one path owned by the fixture, reads the file back whole
 * and picks header fields and samples out by offset. The offset helpers do no range checks, so a
 * test asserts the file's size before using them.
 */
#include "tools/test_host/wav_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
// A file that cannot be opened gives an empty vector, so the size checks catch it.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads little-endian whatever the machine's own order: 0x80 0xBB 0 0 gives 48000. The last byte
// is cast first so that its shift cannot run into the sign bit of an int.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t u16At(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

float floatAt(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t bits = u32At(bytes, at);
    float value;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string tagAt(const std::vector<uint8_t>& bytes, size_t at)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Header layout written by writeFloatWav: RIFF, fmt (18 bytes), fact, data.
constexpr size_t dataStart = 58;

class WavFileTest : public ::testing::Test
{
protected:
    // The process id keeps test processes running side by side from writing the same file.
    std::string path = std::string(TW3_BINARY_DIR) + "/tools_wav_" + std::to_string(getpid()) + ".wav";
    void TearDown() override { std::remove(path.c_str()); }
};
} // namespace

TEST_F(WavFileTest, WritesInterleavedFloatSamples)
{
    ASSERT_TRUE(writeFloatWav(path, {{0.5f, -1.0f, 0.25f}, {1e-3f, 2.0f, -0.0f}}, 48000));
    auto bytes = readFile(path);
    // 58 header bytes plus 3 frames of 2 channels of 4 bytes: 82 in all, so the RIFF size below is
    // 82 - 8 = 74.
    ASSERT_EQ(bytes.size(), dataStart + 3 * 2 * 4);
    EXPECT_EQ(tagAt(bytes, 0), "RIFF");
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(tagAt(bytes, 8), "WAVE");
    EXPECT_EQ(tagAt(bytes, 12), "fmt ");
    EXPECT_EQ(u32At(bytes, 16), 18u);
    EXPECT_EQ(u16At(bytes, 20), 3); // IEEE float
    EXPECT_EQ(u16At(bytes, 22), 2);
    EXPECT_EQ(u32At(bytes, 24), 48000u);
    // Bytes per second: one frame is 2 channels of 4 bytes, so 48000 * 8 = 384000.
    EXPECT_EQ(u32At(bytes, 28), 48000u * 8);
    EXPECT_EQ(u16At(bytes, 32), 8);
    EXPECT_EQ(u16At(bytes, 34), 32);
    EXPECT_EQ(tagAt(bytes, 38), "fact");
    EXPECT_EQ(u32At(bytes, 46), 3u);
    EXPECT_EQ(tagAt(bytes, 50), "data");
    EXPECT_EQ(u32At(bytes, 54), 24u);
    // Frame by frame, left before right, although the input was given channel by channel.
    const float expected[] = {0.5f, 1e-3f, -1.0f, 2.0f, 0.25f, -0.0f};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(floatAt(bytes, dataStart + 4 * i), expected[i]) << i;
}

TEST_F(WavFileTest, RefusesWhatItCannotWrite)
{
    // Refused in turn: no channels, channels of unequal length, a sample rate of 0 and a folder
    // that does not exist.
    EXPECT_FALSE(writeFloatWav(path, {}, 44100));
    EXPECT_FALSE(writeFloatWav(path, {{0.0f, 0.0f}, {0.0f}}, 44100));
    EXPECT_FALSE(writeFloatWav(path, {{0.0f}}, 0));
    EXPECT_FALSE(writeFloatWav("/nonexistent/folder/out.wav", {{0.0f}}, 44100));
    EXPECT_TRUE(writeFloatWav(path, {{}}, 44100)); // an empty render is still a valid file
    EXPECT_EQ(readFile(path).size(), dataStart);
}

TEST_F(WavFileTest, ProgramRendersTheFakePluginIntoAFile)
{
    std::string command =
        std::string(TW3_TEST_HOST_PROGRAM) + " " + TW3_FAKE_PLUGIN + " " + path + " 0.5 60 72 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto bytes = readFile(path);
    // 0.5 seconds at 44100 frames a second.
    const uint32_t frames = 22050;
    ASSERT_EQ(bytes.size(), dataStart + frames * 2 * 4);
    EXPECT_EQ(u32At(bytes, 46), frames);
    // Both notes start at frame 0; the fake marks the last note-on of a frame.
    EXPECT_FLOAT_EQ(floatAt(bytes, dataStart), 100 / 127.0f);
    // The second channel carries the note number: 72 rather than 60, as 72 comes last in the
    // command.
    EXPECT_FLOAT_EQ(floatAt(bytes, dataStart + 4), 72 / 127.0f);
    EXPECT_EQ(floatAt(bytes, dataStart + 8), 0.0f);

    std::string bad = std::string(TW3_TEST_HOST_PROGRAM) + " /nonexistent.so " + path + " 2> /dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

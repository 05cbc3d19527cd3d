/*
 * Builds the whole WAV file in memory and writes it in one go: writeFloatWav checks its input,
 * makeHeader lays out everything up to the first sample, and the samples are appended behind that.
 * Numbers are stored lowest byte first by shifting, so the result does not depend on the byte
 * order of the host. The input checks come before the file is opened, so refused input leaves an
 * existing file untouched.
 */
#include "tools/test_host/wav_file.h"

#include <cstring>
#include <fstream>
#include <limits>

namespace
{
constexpr uint16_t formatIeeeFloat = 3;
constexpr uint32_t bytesPerSample = 4;

void putU16(std::vector<char>& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void putU32(std::vector<char>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putTag(std::vector<char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

bool sameLength(const std::vector<std::vector<float>>& channels)
{
    for (const auto& channel : channels)
        if (channel.size() != channels.front().size())
            return false;
    return true;
}

std::vector<char> makeHeader(uint16_t channelCount, uint32_t frames, uint32_t sampleRate)
{
    // Cannot wrap: writeFloatWav has compared the same product, computed in 64 bits, with its
    // limit.
    uint32_t dataBytes = frames * channelCount * bytesPerSample;
    std::vector<char> header;
    putTag(header, "RIFF");
    // Counts everything after this field, 50 bytes plus the samples: one channel of 100 frames
    // gives 450.
    putU32(header, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    putU32(header, 18);
    putU16(header, formatIeeeFloat);
    putU16(header, channelCount);
    putU32(header, sampleRate);
    putU32(header, sampleRate * channelCount * bytesPerSample);
    putU16(header, static_cast<uint16_t>(channelCount * bytesPerSample));
    putU16(header, 8 * bytesPerSample);
    putU16(header, 0);
    putTag(header, "fact");
    putU32(header, 4);
    putU32(header, frames);
    putTag(header, "data");
    putU32(header, dataBytes);
    return header;
}
} // namespace

bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels,
                   int32_t sampleRate)
{
    if (channels.empty() || channels.size() > std::numeric_limits<uint16_t>::max() || !sameLength(channels) ||
        sampleRate <= 0)
        return false;
    const size_t frames = channels.front().size();
    // The 64 bytes held back cover the 50 that the RIFF size adds to the data size.
    const uint64_t limit = std::numeric_limits<uint32_t>::max() - 64;
    if (static_cast<uint64_t>(frames) * channels.size() * bytesPerSample > limit)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    std::vector<char> bytes = makeHeader(static_cast<uint16_t>(channels.size()),
                                         static_cast<uint32_t>(frames), static_cast<uint32_t>(sampleRate));
    bytes.reserve(bytes.size() + frames * channels.size() * bytesPerSample);
    // Two channels a and b are stored as a0, b0, a1, b1.
    for (size_t frame = 0; frame < frames; ++frame)
        for (const auto& channel : channels)
        {
            uint32_t bits;
            std::memcpy(&bits, &channel[frame], sizeof(bits));
            putU32(bytes, bits);
        }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write leaves the stream in a failed state, so this test covers both the write and
    // the flush.
    return static_cast<bool>(file.flush());
}

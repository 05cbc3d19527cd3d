// Writes rendered audio to a WAV file of 32-bit float samples (format 3, with the fact chunk that
// non-PCM WAV files carry), channels interleaved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False when there are no channels, the channels differ in length, the data would not fit a WAV file,
// or the file cannot be written.
bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels,
                   int32_t sampleRate);

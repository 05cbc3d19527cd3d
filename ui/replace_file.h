// Writing a file that scripts name: the new content replaces the file's whole former content, and a file
// that cannot be opened or written is reported as a failure.
#pragma once

#include <functional>

namespace juce
{
class File;
class OutputStream;
} // namespace juce

// Opens `file` (16384-byte buffer), empties it and lets `write` fill it; true when `write` succeeded and
// everything reached the file.
bool writeReplacingFile(const juce::File& file, const std::function<bool(juce::OutputStream&)>& write);

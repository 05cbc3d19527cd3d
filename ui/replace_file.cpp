/*
 * Empties the file in place, then flushes before judging success.
 */
#include "ui/replace_file.h"

#include <juce_core/juce_core.h>

bool writeReplacingFile(const juce::File& file, const std::function<bool(juce::OutputStream&)>& write)
{
    juce::FileOutputStream stream(file, 16384);
    // The stream opens at the file's end, and truncate cuts at its position.
    if (!stream.openedOk() || !stream.setPosition(0) || !stream.truncate().wasOk())
        return false;
    const bool written = write(stream);
    stream.flush();
    return written && stream.getStatus().wasOk();
}

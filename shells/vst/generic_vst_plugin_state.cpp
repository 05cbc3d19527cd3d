// The state chunk (or, when the scripts did not start, the chunk the host gave with the values changed
// since), the program name, the identity strings and the host's capability and vendor queries.

#include "shells/vst/generic_vst_plugin.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "shells/vst/described_parameters.h"
#include "shells/vst/host_text.h"
#include "shells/vst/product_record.h"

namespace
{
constexpr size_t effectNameLimit = 32;
constexpr size_t hostStringLimit = 64;

const char* const receiveCapabilities[] = {
    "receiveVstEvent",      "receiveVstEvents",   "receiveVstMidiEvent",
    "receiveVstMidiEvents", "receiveVstTimeInfo",
};

void copy_padded(char* dest, const char* text, size_t limit)
{
    fillHostField(dest, text, limit);
    dest[limit] = '\0';
}
} // namespace

intptr_t GenericVSTPlugin::getChunk(void** data, bool)
{
    if (standIn_)
        return describedChunk(data);
    // In a child of the process that made the instance, a thread of the parent's (the worker at a script
    // hook) may have held the controller's lock at the fork: it never lets go there, and leaves the script's
    // state half changed. Nothing is saved then.
    critical_section* const lock = synthController_->getLock();
    const bool inherited = inheritedFromParent();
    if (inherited && !critical_section_try_enter(lock))
        return 0;
    // One call of the script: the size handed out is the size of the bytes kept.
    std::string state = synthController_->saveState();
    if (inherited)
        critical_section_leave(lock);
    if (state.empty())
        return 0;
    chunkBuffer_ = std::move(state);
    *data = chunkBuffer_.data();
    return static_cast<intptr_t>(chunkBuffer_.size());
}

intptr_t GenericVSTPlugin::setChunk(const void* data, intptr_t size, bool)
{
    if (!data || size <= 0 || static_cast<uint64_t>(size) > chunkLimit)
        return 0;
    if (standIn_)
        return keepChunk(data, size);
    // Taken only when the controller script took it: a missing or failing hook, or one that does not
    // recognise the bytes, leaves the host knowing nothing was restored.
    // The host's thread never waits for the audio here: the first block after the restore plays the
    // restored state, fading out what sounded before within itself.
    if (!synthController_->restoreState(static_cast<const char*>(data), static_cast<size_t>(size)))
        return 0;
    // The host's writes belonged to the state before: a value they made may come back with this one, and is
    // then read as a new instance reads it.
    normalCache_.forgetWrites();
    return size;
}

// The chunk a host gives an instance whose scripts did not start is its project's state: kept as it came,
// whether or not the described parameters make sense of it, and given back until the host gives another.
// The values it names are what the host reads meanwhile, as a new instance reads them: the host's writes
// before it are forgotten, as a working instance forgets them.
intptr_t GenericVSTPlugin::keepChunk(const void* data, intptr_t size)
{
    keptChunk_.assign(static_cast<const char*>(data), static_cast<size_t>(size));
    keptValues_.resize(getParameterCount());
    for (uint64_t i = 0; i < keptValues_.size(); ++i)
        keptValues_[i] = getValue(i);
    std::vector<std::pair<uint64_t, float>> values;
    keptChunkIsState_ = readDescribedState(keptChunk_.data(), keptChunk_.size(), values);
    for (const auto& [index, value] : values)
    {
        keptValues_[index] = value;
        setValue(index, value);
    }
    normalCache_.forgetWrites();
    return size;
}

// The chunk kept, as it came while no value has changed since, or before the host gave any, the state the
// controller script would save of the values the host set. A value changed since (by the host's
// setParameter, which only stores it) is written into the kept state as the controller script writes it.
// A kept chunk that is no state has no place for it: once a value changes, the chunk is the state of the
// current values, as a working instance, which refuses such a chunk, saves after the same changes.
intptr_t GenericVSTPlugin::describedChunk(void** data)
{
    std::vector<float> values(getParameterCount());
    for (uint64_t i = 0; i < values.size(); ++i)
        values[i] = getValue(i);
    std::vector<std::pair<uint64_t, float>> edits;
    if (!keptChunk_.empty())
        for (uint64_t i = 0; i < values.size(); ++i)
            if (values[i] != keptValues_[i])
                edits.emplace_back(i, values[i]);
    if (keptChunk_.empty() || (!edits.empty() && !keptChunkIsState_))
        chunkBuffer_ = describedStateText(values);
    else if (edits.empty())
        chunkBuffer_ = keptChunk_;
    else
        chunkBuffer_ = describedStateEdited(keptChunk_.data(), keptChunk_.size(), edits);
    // A state grown past the limit would be refused when the host gives it back: the plain state of the
    // values is the same sound in a few hundred bytes.
    if (chunkBuffer_.size() > chunkLimit)
        chunkBuffer_ = describedStateText(values);
    *data = chunkBuffer_.data();
    return static_cast<intptr_t>(chunkBuffer_.size());
}

void GenericVSTPlugin::setProgramName(const char* name)
{
    std::strncpy(programName_, name, programNameLength);
    programName_[programNameLength] = '\0';
}

void GenericVSTPlugin::getProgramName(char* name)
{
    copy_padded(name, programName_, programNameLength);
}

bool GenericVSTPlugin::getEffectName(char* name)
{
    copy_padded(name, productRecord.productName, effectNameLimit);
    return true;
}

bool GenericVSTPlugin::getVendorString(char* text)
{
    copy_padded(text, productRecord.vendorName, hostStringLimit);
    return true;
}

bool GenericVSTPlugin::getProductString(char* text)
{
    copy_padded(text, productRecord.productName, hostStringLimit);
    return true;
}

int32_t GenericVSTPlugin::getVendorVersion()
{
    return productRecord.vendorVersion;
}

bool GenericVSTPlugin::getShortProductName(char* field)
{
    fillHostField(field, productRecord.shortProductName, shortProductNameWidth);
    return true;
}

// "group - name" of a parameter in the bridge's buffer of `size` bytes: the text's first characters, zero
// padded up to the last byte, which stays as the bridge gave it (the bridge's buffer holds zeros there).
bool GenericVSTPlugin::getParameterDisplayName(int32_t index, char* text, size_t size)
{
    if (!isParameter(index) || parameterInfo_.empty())
        return false;
    const std::string name = infoText(index, infoGroup) + " - " + infoText(index, infoName);
    fillHostField(text, name, size - 1);
    return true;
}

bool GenericVSTPlugin::getStartupProblem(char* text, size_t size)
{
    std::lock_guard<std::mutex> hold(problemsLock_);
    if (saidProblems_.empty())
        return false;
    const std::string& problem = saidProblems_.front();
    const size_t length = std::min(problem.size(), size - 1);
    std::memcpy(text, problem.data(), length);
    text[length] = '\0';
    return true;
}

int32_t GenericVSTPlugin::canDo(const char* text)
{
    if (std::strcmp(text, "useCocoa") == 0)
    {
        useCocoa_ = true;
        return 1;
    }
    for (const char* capability : receiveCapabilities)
        if (std::strcmp(text, capability) == 0)
            return 1;
    return 0;
}

int32_t GenericVSTPlugin::getNumMidiInputChannels()
{
    return 1;
}

bool GenericVSTPlugin::getEditorSize(int16_t& width, int16_t& height)
{
    width = editorWidth_;
    height = editorHeight_;
    return true;
}

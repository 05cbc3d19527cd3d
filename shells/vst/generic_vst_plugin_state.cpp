// The state chunk, the program name, the identity strings and the host's capability and vendor queries.

#include "shells/vst/generic_vst_plugin.h"

#include <cstring>

#include "shells/vst/host_text.h"
#include "shells/vst/product_record.h"

namespace
{
constexpr size_t effectNameLimit = 32;
constexpr size_t hostStringLimit = 64;
constexpr size_t shortNameWidth = 16;
// Sizes above this are no buffer a bridge could have made.
constexpr float largestDisplayNameSize = 2147483647.0f;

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

VstIntPtr GenericVSTPlugin::getChunk(void** data, bool)
{
    // One call of the script: the size handed out is the size of the bytes kept.
    std::string state = synthController_->saveState();
    if (state.empty())
        return 0;
    chunkBuffer_ = std::move(state);
    *data = chunkBuffer_.data();
    return static_cast<VstIntPtr>(chunkBuffer_.size());
}

VstIntPtr GenericVSTPlugin::setChunk(const void* data, VstIntPtr size, bool)
{
    if (!data || size <= 0)
        return 0;
    // Taken only when the controller script took it: a missing or failing hook, or one that does not
    // recognise the bytes, leaves the host knowing nothing was restored.
    return synthController_->restoreState(static_cast<const char*>(data), static_cast<size_t>(size)) ? size
                                                                                                     : 0;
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

// The AAX bridge's requests: the short product name in a 16-byte field, and "group - name" of a parameter in
// a buffer of the size it gives, always terminated within that size.
VstIntPtr GenericVSTPlugin::vendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt)
{
    if (!ptr)
        return 0;
    if (index == kVendorRequestShortProductName)
    {
        fillHostField(static_cast<char*>(ptr), productRecord.shortProductName, shortNameWidth);
        return 1;
    }
    if (index != kVendorRequestParameterDisplayName || value < 0 || value > INT32_MAX ||
        !isParameter(static_cast<int32_t>(value)) || parameterInfo_.empty())
        return 0;
    if (!(opt >= 1.0f && opt < largestDisplayNameSize))
        return 0;
    const auto parameter = static_cast<int32_t>(value);
    const auto size = static_cast<size_t>(opt);
    const std::string name = infoText(parameter, infoGroup) + " - " + infoText(parameter, infoName);
    copy_padded(static_cast<char*>(ptr), name.c_str(), size - 1);
    return 1;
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

bool GenericVSTPlugin::getEditorRect(ERect** rect)
{
    *rect = &editorRect_;
    return true;
}

/*
 * Drives one plug-in instance through its AEffect record: opcode requests funnel through dispatch,
 * while parameter values and audio go straight to the record's function pointers. Both paths check
 * the record first, so calls made after close has cleared it do nothing and answer 0 or an empty
 * result. Two flags remember whether the plug-in is switched on and processing, which lets
 * switchOff undo just what was done. The usual order is open, switchOn, audio and events, then
 * destruction, which runs switchOff and close.
 */
#include "tools/test_host/hosted_plugin.h"

#include "vst2/plugin_library.h"
#include "tools/test_host/test_host.h"

#include <algorithm>
#include <climits>
#include <cstring>

HostedPlugin::HostedPlugin(TestHost& host, AEffect* effect, std::shared_ptr<PluginLibrary> library)
    : host_(host), effect_(effect), library_(std::move(library))
{
}

// An instance already closed by hand has no record left, so nothing is sent twice. library_ is a
// member and is released only after this body, so effClose still runs while this object holds the
// library.
HostedPlugin::~HostedPlugin()
{
    if (!effect_)
        return;
    switchOff();
    close();
}

int32_t HostedPlugin::numInputs() const
{
    // A negative count in the record is read as none, so -1 gives 0 and callers can size buffers
    // from the result.
    return effect_ ? std::max(effect_->numInputs, 0) : 0;
}

int32_t HostedPlugin::numOutputs() const
{
    return effect_ ? std::max(effect_->numOutputs, 0) : 0;
}

VstIntPtr HostedPlugin::dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr HostedPlugin::open()
{
    return dispatch(effOpen);
}

void HostedPlugin::close()
{
    dispatch(effClose);
    // The record must not be touched after effClose. Clearing the pointer turns a second close,
    // and the destructor, into no-ops.
    effect_ = nullptr;
    switchedOn_ = false;
    processing_ = false;
}

void HostedPlugin::setProgram(int32_t program)
{
    dispatch(effSetProgram, 0, program);
}

int32_t HostedPlugin::getProgram()
{
    return static_cast<int32_t>(dispatch(effGetProgram));
}

void HostedPlugin::setProgramName(const std::string& name)
{
    // The request takes a writable pointer, so the name goes out as a terminated copy and the
    // caller's string cannot be changed through it.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    dispatch(effSetProgramName, 0, 0, text.data());
}

std::string HostedPlugin::getProgramName()
{
    return askText(effGetProgramName, 0);
}

std::string HostedPlugin::getParameterLabel(int32_t index)
{
    return askText(effGetParamLabel, index);
}

std::string HostedPlugin::getParameterDisplay(int32_t index)
{
    return askText(effGetParamDisplay, index);
}

std::string HostedPlugin::getParameterName(int32_t index)
{
    return askText(effGetParamName, index);
}

bool HostedPlugin::canBeAutomated(int32_t index)
{
    return dispatch(effCanBeAutomated, index) != 0;
}

std::optional<VstParameterProperties> HostedPlugin::getParameterProperties(int32_t index)
{
    // Starts zeroed, so fields the plug-in leaves alone read as 0 rather than as stack garbage.
    VstParameterProperties properties{};
    if (dispatch(effGetParameterProperties, index, 0, &properties) == 0)
        return std::nullopt;
    return properties;
}

void HostedPlugin::setSampleRate(float sampleRate)
{
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
}

void HostedPlugin::setBlockSize(int32_t blockSize)
{
    dispatch(effSetBlockSize, 0, blockSize);
}

void HostedPlugin::mainsChanged(bool on)
{
    dispatch(effMainsChanged, 0, on ? 1 : 0);
    switchedOn_ = on;
}

void HostedPlugin::startProcess()
{
    dispatch(effStartProcess);
    processing_ = true;
}

void HostedPlugin::stopProcess()
{
    dispatch(effStopProcess);
    processing_ = false;
}

void HostedPlugin::switchOn(float sampleRate, int32_t blockSize)
{
    // The host's own answers change first, so a plug-in that asks for the rate or block size while
    // handling the next two requests already gets the new values.
    host_.setSampleRate(sampleRate);
    host_.setBlockSize(blockSize);
    setSampleRate(sampleRate);
    setBlockSize(blockSize);
    mainsChanged(true);
    startProcess();
}

// Undoes switchOn in reverse, processing before mains. Each step clears its flag, so calling this
// again, or on an instance never switched on, sends nothing.
void HostedPlugin::switchOff()
{
    if (processing_)
        stopProcess();
    if (switchedOn_)
        mainsChanged(false);
}

std::optional<ERect> HostedPlugin::editGetRect()
{
    // The plug-in writes the address of its own rectangle here. The pointer stays null if it
    // ignores the request, and the caller gets a copy that does not depend on the plug-in's
    // storage.
    ERect* rect = nullptr;
    dispatch(effEditGetRect, 0, 0, &rect);
    if (!rect)
        return std::nullopt;
    return *rect;
}

VstIntPtr HostedPlugin::editOpen(void* window)
{
    return dispatch(effEditOpen, 0, 0, window);
}

void HostedPlugin::editClose()
{
    dispatch(effEditClose);
}

void HostedPlugin::editIdle()
{
    dispatch(effEditIdle);
}

std::vector<uint8_t> HostedPlugin::getChunk(bool isPreset)
{
    void* data = nullptr;
    VstIntPtr size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
    // Checked before the copy, since a negative size or a null pointer would make the range below
    // invalid.
    if (size <= 0 || !data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

VstIntPtr HostedPlugin::setChunk(const void* data, VstIntPtr size, bool isPreset)
{
    return dispatch(effSetChunk, isPreset ? 1 : 0, size, const_cast<void*>(data));
}

VstIntPtr HostedPlugin::setChunk(const std::vector<uint8_t>& chunk, bool isPreset)
{
    // An empty chunk goes out as a null pointer with size 0.
    return setChunk(chunk.empty() ? nullptr : chunk.data(), static_cast<VstIntPtr>(chunk.size()), isPreset);
}

VstIntPtr HostedPlugin::processEvents(VstEvents* events)
{
    return dispatch(effProcessEvents, 0, 0, events);
}

void HostedPlugin::sendMidi(const std::vector<HostMidiMessage>& messages)
{
    sendMidi(messages.data(), static_cast<int32_t>(messages.size()), 0);
}

void HostedPlugin::sendMidi(const HostMidiMessage* messages, int32_t count, int32_t frameOrigin)
{
    // Each round sends what one event list took and moves on by that many: if fill takes 3 of 5
    // messages, the next round starts at the fourth with 2 left. With a count of 0 no event
    // request is made at all. The loop ends only because fill takes at least one message per
    // round.
    while (count > 0)
    {
        int32_t taken = eventList_.fill(messages, count, frameOrigin);
        // The list is refilled on the next round, so the plug-in has to be handed these events
        // before then.
        processEvents(eventList_.events());
        messages += taken;
        count -= taken;
    }
}

std::string HostedPlugin::getEffectName()
{
    return askText(effGetEffectName, 0);
}

std::string HostedPlugin::getVendorString()
{
    return askText(effGetVendorString, 0);
}

std::string HostedPlugin::getProductString()
{
    return askText(effGetProductString, 0);
}

VstIntPtr HostedPlugin::getVendorVersion()
{
    return dispatch(effGetVendorVersion);
}

VstIntPtr HostedPlugin::vendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt)
{
    return dispatch(effVendorSpecific, index, value, ptr, opt);
}

std::optional<std::string> HostedPlugin::startupProblem()
{
    // Room for the longest line a plug-in tells of a script: its path and its folder's as long as the system
    // allows, and a shortened message.
    std::vector<char> text(4 * PATH_MAX, '\0');
    // The buffer's size travels in the float argument; with a PATH_MAX of 4096 it is 16384, which
    // a float holds exactly.
    if (vendorSpecific(kVendorRequestStartupProblem, 0, text.data(), static_cast<float>(text.size())) == 0)
        return std::nullopt;
    // Ends the text inside the buffer even if the plug-in filled it to the last byte.
    text.back() = '\0';
    return std::string(text.data());
}

VstIntPtr HostedPlugin::canDo(const std::string& capability)
{
    return dispatch(effCanDo, 0, 0, const_cast<char*>(capability.c_str()));
}

VstIntPtr HostedPlugin::getVstVersion()
{
    return dispatch(effGetVstVersion);
}

VstIntPtr HostedPlugin::getPlugCategory()
{
    return dispatch(effGetPlugCategory);
}

VstIntPtr HostedPlugin::getNumMidiInputChannels()
{
    return dispatch(effGetNumMidiInputChannels);
}

void HostedPlugin::setParameter(int32_t index, float value)
{
    // These entries are plain function pointers that a plug-in may leave null, so each is tested
    // before the call.
    if (effect_ && effect_->setParameter)
        effect_->setParameter(effect_, index, value);
}

float HostedPlugin::getParameter(int32_t index)
{
    return effect_ && effect_->getParameter ? effect_->getParameter(effect_, index) : 0.0f;
}

void HostedPlugin::processReplacing(float** inputs, float** outputs, int32_t frames)
{
    if (effect_ && effect_->processReplacing)
        effect_->processReplacing(effect_, inputs, outputs, frames);
}

void HostedPlugin::processDoubleReplacing(double** inputs, double** outputs, int32_t frames)
{
    if (effect_ && effect_->processDoubleReplacing)
        effect_->processDoubleReplacing(effect_, inputs, outputs, frames);
}

// Shared by the text getters. The buffer starts zeroed, so an ignored request gives an empty
// string, and strnlen stops at the buffer's end, so 256 characters without a terminator come back
// as exactly 256.
std::string HostedPlugin::askText(int32_t opcode, int32_t index)
{
    char text[textCapacity] = {};
    dispatch(opcode, index, 0, text);
    return std::string(text, strnlen(text, sizeof(text)));
}

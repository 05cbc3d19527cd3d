// One plug-in instance as the test host drives it: small methods over the dispatcher opcodes and the
// record's direct entries, strings and records handed back as the system's own types. The destructor takes
// an instance still open down as a host does: stop processing, switch off, close.
#pragma once

#include "vst2/vst2_abi.h"
#include "vst2/host_event_list.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PluginLibrary;
class TestHost;

class HostedPlugin
{
public:
    // Room the host gives the plug-in for any text it writes.
    static constexpr size_t textCapacity = 256;

    HostedPlugin(TestHost& host, AEffect* effect, std::shared_ptr<PluginLibrary> library);
    ~HostedPlugin();
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // The plug-in's record; null after `close`.
    AEffect* effect() const { return effect_; }
    TestHost& host() const { return host_; }
    int32_t numInputs() const;
    int32_t numOutputs() const;

    // Any opcode with its raw arguments; 0 once closed.
    VstIntPtr dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    VstIntPtr open();
    // effClose: the plug-in destroys itself and the record.
    void close();

    void setProgram(int32_t program);
    int32_t getProgram();
    void setProgramName(const std::string& name);
    std::string getProgramName();
    std::string getParameterLabel(int32_t index);
    std::string getParameterDisplay(int32_t index);
    std::string getParameterName(int32_t index);
    bool canBeAutomated(int32_t index);
    // The plug-in's properties record, or none when it answers 0.
    std::optional<VstParameterProperties> getParameterProperties(int32_t index);

    void setSampleRate(float sampleRate);
    void setBlockSize(int32_t blockSize);
    void mainsChanged(bool on);
    void startProcess();
    void stopProcess();
    // Tells host and plug-in the rate and block size, switches on and starts processing.
    void switchOn(float sampleRate, int32_t blockSize);
    // Stops processing and switches off, as far as switched on.
    void switchOff();

    // The editor rectangle, or none when the plug-in gives none.
    std::optional<ERect> editGetRect();
    VstIntPtr editOpen(void* window);
    void editClose();
    void editIdle();

    // A copy of the chunk the plug-in hands out (empty when it answers 0 or gives no data).
    std::vector<uint8_t> getChunk(bool isPreset = false);
    VstIntPtr setChunk(const void* data, VstIntPtr size, bool isPreset = false);
    VstIntPtr setChunk(const std::vector<uint8_t>& chunk, bool isPreset = false);

    // effProcessEvents with a list the caller made.
    VstIntPtr processEvents(VstEvents* events);
    // Sends the messages as VST MIDI events, frames taken as delta frames, in lists of at most
    // `HostEventList::capacity`.
    void sendMidi(const std::vector<HostMidiMessage>& messages);
    // Sends `count` messages with their frames made relative to `frameOrigin`.
    void sendMidi(const HostMidiMessage* messages, int32_t count, int32_t frameOrigin);

    std::string getEffectName();
    std::string getVendorString();
    std::string getProductString();
    VstIntPtr getVendorVersion();
    VstIntPtr vendorSpecific(int32_t index, VstIntPtr value, void* ptr, float opt);
    // What kept one of our plug-ins from starting with everything it needs; none when it started well (or
    // does not know the request).
    std::optional<std::string> startupProblem();
    VstIntPtr canDo(const std::string& capability);
    VstIntPtr getVstVersion();
    VstIntPtr getPlugCategory();
    VstIntPtr getNumMidiInputChannels();

    void setParameter(int32_t index, float value);
    float getParameter(int32_t index);
    // The direct entries; nothing when the plug-in leaves an entry null.
    void processReplacing(float** inputs, float** outputs, int32_t frames);
    void processDoubleReplacing(double** inputs, double** outputs, int32_t frames);

private:
    std::string askText(int32_t opcode, int32_t index);

    TestHost& host_;
    AEffect* effect_;
    std::shared_ptr<PluginLibrary> library_;
    HostEventList eventList_;
    bool switchedOn_ = false;
    bool processing_ = false;
};

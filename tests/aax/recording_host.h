// A recording AAX host for the bridge's tests: a collection and descriptor that keep what the bridge
// describes, a controller, an automation delegate that records requests and (like a host) applies the
// values asked for, MIDI and transport nodes, a view container, and the install of a plug-in library where
// the bridge looks for it.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "aax/vst_aax_wrapper.h"
#include "aax_layer/aax_collection.h"
#include "aax_layer/aax_effect_gui.h"
#include "recording_plugin_protocol.h"
#include "temp_folder.h"

class RecordingDescriptor : public AAX_IEffectDescriptor
{
public:
    AAX_Result AddName(const char* name) override
    {
        names.emplace_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result AddCategory(uint32_t value) override
    {
        categories.push_back(value);
        return categoryResult;
    }
    AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) override
    {
        if (id == AAX_eProcPtrID_Create_EffectParameters)
            createParameters = reinterpret_cast<AAX_CreateEffectParametersProc>(proc);
        else if (id == AAX_eProcPtrID_Create_EffectGUI)
            createGUI = reinterpret_cast<AAX_CreateEffectGUIProc>(proc);
        ++procCount;
        return AAX_SUCCESS;
    }
    AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& info,
                                      AAX_CInstrumentRenderProc proc) override
    {
        setup = info;
        midiInputName = info.mInputMIDINodeName ? info.mInputMIDINodeName : "";
        render = proc;
        return AAX_SUCCESS;
    }

    std::vector<std::string> names;
    std::vector<uint32_t> categories;
    AAX_Result categoryResult = AAX_SUCCESS;
    AAX_CreateEffectParametersProc createParameters = nullptr;
    AAX_CreateEffectGUIProc createGUI = nullptr;
    int procCount = 0;
    std::optional<AAX_SInstrumentSetupInfo> setup;
    std::string midiInputName;
    AAX_CInstrumentRenderProc render = nullptr;
};

class RecordingCollection : public AAX_ICollection
{
public:
    AAX_IEffectDescriptor* NewDescriptor() override
    {
        if (!givesDescriptors)
            return nullptr;
        descriptors.push_back(std::make_unique<RecordingDescriptor>());
        return descriptors.back().get();
    }
    AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override
    {
        effects.emplace_back(effectID, static_cast<RecordingDescriptor*>(descriptor));
        return AAX_SUCCESS;
    }
    AAX_Result SetManufacturerName(const char* name) override
    {
        manufacturer = name;
        return AAX_SUCCESS;
    }
    AAX_Result AddPackageName(const char* name) override
    {
        packageNames.emplace_back(name);
        return AAX_SUCCESS;
    }
    AAX_Result SetPackageVersion(uint32_t value) override
    {
        version = value;
        return AAX_SUCCESS;
    }

    bool givesDescriptors = true;
    std::vector<std::unique_ptr<RecordingDescriptor>> descriptors;
    std::vector<std::pair<std::string, RecordingDescriptor*>> effects;
    std::string manufacturer;
    std::vector<std::string> packageNames;
    uint32_t version = 0;
};

class FixedController : public AAX_IController
{
public:
    explicit FixedController(AAX_CSampleRate rate) : rate_(rate) {}
    AAX_Result GetSampleRate(AAX_CSampleRate* rate) const override
    {
        *rate = rate_;
        return AAX_SUCCESS;
    }

private:
    AAX_CSampleRate rate_;
};

struct AutomationRecord
{
    enum Kind
    {
        setRequest,
        current,
        touch,
        release
    } kind;
    std::string id;
    double value;
};

// Records what the instance asks of the host; set requests are applied back, as a host does.
class RecordingAutomation : public AAX_IAutomationDelegate
{
public:
    RecordingAutomation() { records.reserve(4096); }
    AAX_Result PostSetValueRequest(AAX_CParamID id, double value) override
    {
        note(AutomationRecord::setRequest, id, value);
        return applyTo ? applyTo->UpdateParameterNormalizedValue(id, value) : AAX_SUCCESS;
    }
    AAX_Result PostCurrentValue(AAX_CParamID id, double value) override
    {
        note(AutomationRecord::current, id, value);
        return AAX_SUCCESS;
    }
    AAX_Result PostTouchRequest(AAX_CParamID id) override
    {
        note(AutomationRecord::touch, id, 0.0);
        return AAX_SUCCESS;
    }
    AAX_Result PostReleaseRequest(AAX_CParamID id) override
    {
        note(AutomationRecord::release, id, 0.0);
        return AAX_SUCCESS;
    }

    AAX_CEffectParameters* applyTo = nullptr;
    std::vector<AutomationRecord> records;

private:
    // Within the reserved room: identifiers fit the string's own buffer, so recording allocates nothing.
    void note(AutomationRecord::Kind kind, AAX_CParamID id, double value)
    {
        if (records.size() < records.capacity())
            records.push_back({kind, id, value});
    }
};

class FixedTransport : public AAX_ITransport
{
public:
    AAX_Result GetCurrentTempo(double* value) const override
    {
        *value = tempo;
        return AAX_SUCCESS;
    }
    AAX_Result IsTransportPlaying(bool* value) const override
    {
        *value = playing;
        return AAX_SUCCESS;
    }

    double tempo = 120.0;
    bool playing = false;
};

class FixedMidiNode : public AAX_IMIDINode
{
public:
    explicit FixedMidiNode(AAX_ITransport* transport = nullptr) : transport_(transport) {}
    AAX_CMidiStream* GetNodeBuffer() override
    {
        stream_.mBufferSize = static_cast<uint32_t>(packets.size());
        stream_.mBuffer = packets.data();
        return &stream_;
    }
    AAX_ITransport* GetTransport() override { return transport_; }

    std::vector<AAX_CMidiPacket> packets;

private:
    AAX_ITransport* transport_;
    AAX_CMidiStream stream_{};
};

class FixedViewContainer : public AAX_IViewContainer
{
public:
    FixedViewContainer(int32_t type, void* window) : type_(type), window_(window) {}
    int32_t GetType() override { return type_; }
    void* GetPtr() override { return window_; }

private:
    int32_t type_;
    void* window_;
};

inline AAX_CMidiPacket midi_packet(uint32_t frame, unsigned char status, unsigned char data1,
                                   unsigned char data2, bool immediate = false)
{
    return AAX_CMidiPacket{frame, 3, {status, data1, data2, 0}, static_cast<AAX_CBoolean>(immediate)};
}

// One AAX instance as a host runs it: made, initialised with the host's objects, rendered block by block
// through the instrument's render procedure.
class HostedBridge
{
public:
    explicit HostedBridge(AAX_CSampleRate rate = 44100.0f)
        : controller(rate), midi(nullptr), transportNode(&transport)
    {
        wrapper.reset(static_cast<VSTAAXWrapper*>(VSTAAXWrapper::Create()));
        automation.applyTo = wrapper.get();
        initResult = wrapper->Initialize(&controller, &automation);
    }

    // One stereo block of `frames` with this block's MIDI packets; `inputs` may be null.
    void render(int32_t frames, float** outputs, float** inputs = nullptr)
    {
        int32_t count = frames;
        AAX_SInstrumentRenderInfo info;
        info.mAudioInputs = inputs;
        info.mAudioOutputs = outputs;
        info.mNumSamples = &count;
        info.mInputNode = &midi;
        info.mTransportNode = withTransport ? &transportNode : nullptr;
        info.mPrivateData = wrapper.get();
        AAX_SInstrumentRenderInfo* instances[] = {&info};
        AAX_CInstrumentParameters::StaticRenderAudio(instances, instances + 1);
        midi.packets.clear();
    }

    FixedController controller;
    RecordingAutomation automation;
    FixedTransport transport;
    FixedMidiNode midi;
    FixedMidiNode transportNode;
    bool withTransport = true;
    std::unique_ptr<VSTAAXWrapper> wrapper;
    AAX_Result initResult = AAX_SUCCESS;
};

// A library installed as the bridge's hosted plug-in: "<root>/Velmora/Tarnwell TW-3/bin64/Tarnwell TW-3
// Shared.bin", with PROGRAMFILES(X86) naming the root while the install lives.
class HostedLibraryInstall
{
public:
    explicit HostedLibraryInstall(const std::string& root)
        : root_(root), bin64_(root + "/Velmora/Tarnwell TW-3/bin64")
    {
        std::filesystem::create_directories(bin64_);
        const char* old = std::getenv(variable);
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(variable, root_.c_str(), 1);
    }
    ~HostedLibraryInstall() { saved_ ? setenv(variable, saved_->c_str(), 1) : unsetenv(variable); }
    HostedLibraryInstall(const HostedLibraryInstall&) = delete;
    HostedLibraryInstall& operator=(const HostedLibraryInstall&) = delete;

    // Copies `file` into the bin64 folder, by default as the hosted library.
    void place(const std::string& file, const std::string& name = "Tarnwell TW-3 Shared.bin")
    {
        std::filesystem::copy_file(file, bin64_ + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string libraryPath() const { return bin64_ + "/Tarnwell TW-3 Shared.bin"; }

private:
    static constexpr const char* variable = "PROGRAMFILES(X86)";
    std::string root_;
    std::string bin64_;
    std::optional<std::string> saved_;
};

// The recording fake installed where the bridge looks, in a fresh folder (so its globals start anew), and
// opened by the test to reach its log first; the bridge's own load then finds the same library.
class FakePluginInstall
{
public:
    explicit FakePluginInstall(const std::string& nameTail = "") : install(base_ / ("programs" + nameTail))
    {
        install.place(TW3_AAX_FAKE_PLUGIN);
        void* handle = dlopen(install.libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle)
            throw std::runtime_error(dlerror());
        log = reinterpret_cast<RecordingLogProc>(dlsym(handle, "tw3_recording_plugin_log"))();
        callHost = reinterpret_cast<RecordingCallHostProc>(dlsym(handle, "tw3_recording_plugin_call_host"));
    }

    // The dispatcher calls with `opcode` made since the log began.
    std::vector<RecordedCall> calls(int32_t opcode) const
    {
        std::vector<RecordedCall> found;
        for (int32_t i = 0; i < log->callCount; ++i)
            if (log->calls[i].opcode == opcode)
                found.push_back(log->calls[i]);
        return found;
    }
    std::vector<int32_t> opcodes() const
    {
        std::vector<int32_t> found;
        for (int32_t i = 0; i < log->callCount; ++i)
            found.push_back(log->calls[i].opcode);
        return found;
    }

private:
    TempFolder base_;

public:
    HostedLibraryInstall install;
    RecordingPluginLog* log = nullptr;
    RecordingCallHostProc callHost = nullptr;
};

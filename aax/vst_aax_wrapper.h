// One AAX instance of the instrument: it owns one hosted instance of the VST 2.x plug-in library and passes
// the AAX host's parameters, state, MIDI, transport and audio through to it. The AAX parameters are the
// Master Bypass and one float parameter per hosted parameter, identified by its index as decimal text.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "aax/aax_bridge_host.h"
#include "aax_layer/aax_effect_parameters.h"
#include "vst2/host_event_list.h"

class VSTAAXWrapper;

// A hosted parameter as the AAX host sees it: every value the host sets goes on to the hosted instance.
class QEL_AAX_CParameter : public AAX_CParameter<float>
{
public:
    QEL_AAX_CParameter(const std::string& identifier, const std::string& name, float defaultValue,
                       VSTAAXWrapper& wrapper, int32_t index);
    void UpdateNormalizedValue(double normalizedValue) override;

private:
    VSTAAXWrapper& wrapper_;
    int32_t index_;
};

class VSTAAXWrapper : public AAX_CInstrumentParameters
{
public:
    static constexpr int32_t eventCapacity = 10000;
    static constexpr AAX_CTypeID chunkID = aax_four_char('V', 'S', 'T', ' ');
    static constexpr AAX_CTypeID manufacturerID = aax_four_char('Q', 'E', 'L', ' ');
    static constexpr AAX_CTypeID pluginID = aax_four_char('Q', 'E', 'L', 'N');
    static constexpr char masterBypassID[] = "MasterBypassID";

    VSTAAXWrapper();
    ~VSTAAXWrapper() override;

    // The effect-parameters factory the description registers.
    static AAX_CEffectParameters* Create();

    AAX_Result EffectInit() override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    void RenderAudio(AAX_SInstrumentRenderInfo* info) override;

    // Null when the library could not be loaded.
    AEffect* hostedInstance() const { return effect_; }
    bool hasEditor() const { return hasEditor_; }
    VstIntPtr dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;

    // Requests of the hosted instance, through the bridge's host callback.
    VstTimeInfo* timeInfo() { return &timeInfo_; }
    void hostedAutomate(int32_t index);
    void hostedBeginEdit(int32_t index);
    void hostedEndEdit(int32_t index);

private:
    // The AAX parameter of hosted parameter `index`, or null outside the list.
    QEL_AAX_CParameter* hostedParameter(int32_t index) const;
    int32_t convertMidi(const AAX_CMidiStream* stream);
    // The hosted state: its byte count and where the library keeps it.
    int32_t hostedState(void** data) const;

    AaxBridgeHost host_;
    AEffect* effect_ = nullptr;
    bool isSynth_ = false;
    bool hasEditor_ = false;
    bool resumed_ = false;
    std::unique_ptr<HostEventListOf<eventCapacity>> events_;
    AAX_IParameter* masterBypass_ = nullptr;
    // Owned by the parameter manager; room for all is reserved first, and the count is published after
    // each one, so the hosted library's threads read the list while it is being made.
    std::vector<QEL_AAX_CParameter*> parameters_;
    std::atomic<int32_t> publishedParameters_{0};
    VstTimeInfo timeInfo_{};
    double sampleRate_ = 44100.0;
    int32_t lastChunkSize_ = 0;
};

// Our own AAX layer: the effect-parameters object of one plug-in instance with its parameter manager, the
// host's controller, MIDI node and transport, and the instrument base whose render procedure the host calls
// once per block with every instance's render information.
#pragma once

#include <memory>
#include <vector>

#include "aax_layer/aax_parameter.h"
#include "aax_layer/aax_types.h"

// What the host tells an instance about itself.
class AAX_IController
{
public:
    virtual ~AAX_IController() = default;
    virtual AAX_Result GetSampleRate(AAX_CSampleRate* sampleRate) const = 0;
};

class AAX_ITransport
{
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result GetCurrentTempo(double* tempo) const = 0;
    virtual AAX_Result IsTransportPlaying(bool* isPlaying) const = 0;
};

// A MIDI node of the render information: the block's packets, and the transport for a transport node.
class AAX_IMIDINode
{
public:
    virtual ~AAX_IMIDINode() = default;
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    virtual AAX_ITransport* GetTransport() = 0;
};

// Owns the parameters of one instance, in the order they were added.
class AAX_CParameterManager
{
public:
    void Initialize(AAX_IAutomationDelegate* automation) { automation_ = automation; }
    // Takes the parameter; it joins the host's automation.
    void AddParameter(AAX_IParameter* parameter);
    int32_t NumParameters() const { return static_cast<int32_t>(parameters_.size()); }
    AAX_IParameter* GetParameter(int32_t index) const;
    // Found by identifier without allocating: the host's parameter calls run on any thread.
    AAX_IParameter* GetParameterByID(AAX_CParamID identifier) const;
    void RemoveAllParameters() { parameters_.clear(); }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> parameters_;
    AAX_IAutomationDelegate* automation_ = nullptr;
};

class AAX_CEffectParameters
{
public:
    AAX_CEffectParameters() = default;
    virtual ~AAX_CEffectParameters() = default;
    AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
    AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

    // The host hands over its objects once; the instance then makes its parameters.
    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation);
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }

    // Host side: the host applies a value.
    AAX_Result UpdateParameterNormalizedValue(AAX_CParamID identifier, double normalizedValue);
    AAX_Result GetParameterNormalizedValue(AAX_CParamID identifier, double* normalizedValue) const;
    AAX_Result GetNumberOfParameters(int32_t* count) const;
    // Plug-in side: a value, and the begin and end of an edit, asked of the host.
    AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double normalizedValue);
    AAX_Result TouchParameter(AAX_CParamID identifier);
    AAX_Result ReleaseParameter(AAX_CParamID identifier);

    // The saved state, as chunks.
    virtual AAX_Result GetNumberOfChunks(int32_t* count) const;
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const;
    virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size);
    virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk);
    virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk);
    // Whether `chunk` holds the state the instance has now.
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual);

    AAX_IController* Controller() const { return mController; }
    const AAX_CParameterManager& ParameterManager() const { return mParameterManager; }

protected:
    AAX_CParameterManager mParameterManager;
    AAX_IController* mController = nullptr;
    AAX_IAutomationDelegate* mAutomationDelegate = nullptr;
};

class AAX_CInstrumentParameters;

// One instance's block as the host gives it.
struct AAX_SInstrumentRenderInfo
{
    float** mAudioInputs = nullptr;
    float** mAudioOutputs = nullptr;
    int32_t* mNumSamples = nullptr;
    AAX_IMIDINode* mInputNode = nullptr;
    AAX_IMIDINode* mGlobalNode = nullptr;
    AAX_IMIDINode* mTransportNode = nullptr;
    AAX_CInstrumentParameters* mPrivateData = nullptr; // the instance to render
};

using AAX_CInstrumentRenderProc = void (*)(AAX_SInstrumentRenderInfo* const instances[],
                                           const void* instancesEnd);

// How an instrument is laid out for the host.
struct AAX_SInstrumentSetupInfo
{
    bool mNeedsGlobalMIDI = false;
    const char* mGlobalMIDINodeName = "GlobalMIDI";
    uint32_t mGlobalMIDIEventMask = 0xffff;
    bool mNeedsInputMIDI = false;
    const char* mInputMIDINodeName = "InputMIDI";
    uint32_t mInputMIDIChannelMask = 0xffff;
    bool mNeedsTransport = false;
    const char* mTransportMIDINodeName = "Transport";
    int32_t mNumAdditionalInputMIDINodes = 0;
    int32_t mNumMeters = 0;
    int32_t mNumAuxOutputStems = 0;
    AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_Mono;
    AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Mono;
    bool mCanBypass = true;
    bool mUseHostGeneratedGUI = false;
    AAX_CTypeID mManufacturerID = 0;
    AAX_CTypeID mProductID = 0;
    AAX_CTypeID mPluginID = 0;
};

class AAX_IEffectDescriptor;

class AAX_CInstrumentParameters : public AAX_CEffectParameters
{
public:
    virtual void RenderAudio(AAX_SInstrumentRenderInfo* info) = 0;

    // Adds the instrument's component, nodes, properties and render procedure to the description.
    static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                     const AAX_SInstrumentSetupInfo& setup);
    // The render procedure: one block of every instance.
    static void StaticRenderAudio(AAX_SInstrumentRenderInfo* const instances[], const void* instancesEnd);
};

using AAX_CreateEffectParametersProc = AAX_CEffectParameters* (*)();

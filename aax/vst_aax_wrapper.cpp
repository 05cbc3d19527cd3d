/*
 * Runs one hosted VST instance behind the AAX effect-parameters interface. The constructor loads
 * and opens the instance, EffectInit builds the parameter list and switches processing on, and
 * RenderAudio converts MIDI and transport before it lets the instance process a block. Host edits
 * reach the instance through QEL_AAX_CParameter, while the instance's own gestures come back by
 * index through hostedParameter. RenderAudio keeps timeInfo_ current, and the instance gets a
 * pointer to it through the host callback. If the library cannot be loaded, the object still
 * initialises with the bypass parameter alone and renders silence.
 */
#include "aax/vst_aax_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "aax/hosted_plugin_loader.h"
#include "platform/denormals.h"

namespace
{
constexpr double defaultSampleRate = 44100.0;
constexpr double defaultTempo = 120.0;
constexpr int32_t parameterNameCapacity = 2048;
constexpr char chunkName[] = "VST data";
// GetChunk copies the name with its terminator, 9 bytes for this text, so the header field must
// hold at least that many.
static_assert(sizeof(chunkName) <= sizeof(AAX_SPlugInChunkHeader::fName));
} // namespace

// The linear taper over 0 to 1 keeps the real value equal to the normalized one, which is the
// range VST parameters use.
QEL_AAX_CParameter::QEL_AAX_CParameter(const std::string& identifier, const std::string& name,
                                       float defaultValue, VSTAAXWrapper& wrapper, int32_t index)
    : AAX_CParameter<float>(identifier, name, defaultValue,
                            std::make_unique<AAX_CLinearTaperDelegate<float>>(0.0f, 1.0f),
                            std::make_unique<AAX_CNumberDisplayDelegate<float, 2>>(), true),
      wrapper_(wrapper), index_(index)
{
}

void QEL_AAX_CParameter::UpdateNormalizedValue(double normalizedValue)
{
    // The base class must store the value first, because it is read back from there below.
    AAX_CParameter<float>::UpdateNormalizedValue(normalizedValue);
    AEffect* effect = wrapper_.hostedInstance();
    float value = 0.0f;
    // The value as the taper stored it: within 0..1 whatever the host sent.
    if (effect && effect->setParameter && GetValueAsFloat(&value))
        effect->setParameter(effect, index_, value);
}

VSTAAXWrapper::VSTAAXWrapper()
{
    // The time info is filled in before attach makes it reachable from the instance's callbacks.
    timeInfo_.sampleRate = defaultSampleRate;
    timeInfo_.tempo = defaultTempo;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = kVstPpqPosValid | kVstTempoValid;

    effect_ = loadHostedPlugin(host_);
    if (!effect_)
        return;
    // Made only when there is an instance; RenderAudio takes a null list as the sign to skip MIDI
    // conversion.
    events_ = std::make_unique<HostEventListOf<eventCapacity>>();
    isSynth_ = (effect_->flags & effFlagsIsSynth) != 0;
    hasEditor_ = (effect_->flags & effFlagsHasEditor) != 0;
    // Attached before effOpen, so that requests the instance makes while opening already reach
    // this wrapper.
    host_.attach(this);
    dispatch(effOpen);
}

VSTAAXWrapper::~VSTAAXWrapper()
{
    if (effect_)
    {
        // Processing is switched off before the instance is closed. An instance that EffectInit
        // never switched on goes straight to effClose.
        if (resumed_)
        {
            dispatch(effMainsChanged, 0, 0);
            resumed_ = false;
        }
        dispatch(effClose);
        effect_ = nullptr;
        events_.reset();
    }
    // The count drops to 0 before the list is emptied, so hostedParameter gives null for an index
    // asked for from then on. The parameter objects are left to their manager.
    publishedParameters_.store(0);
    parameters_.clear();
    masterBypass_ = nullptr;
}

AAX_CEffectParameters* VSTAAXWrapper::Create()
{
    return new VSTAAXWrapper();
}

VstIntPtr VSTAAXWrapper::dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) const
{
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

AAX_Result VSTAAXWrapper::EffectInit()
{
    auto bypass = std::make_unique<AAX_CParameter<bool>>(
        masterBypassID, "Master Bypass", false, std::make_unique<AAX_CBinaryTaperDelegate<bool>>(),
        std::make_unique<AAX_CBinaryDisplayDelegate<bool>>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    // The plain pointer is kept for RenderAudio, since release hands ownership to the parameter
    // manager.
    masterBypass_ = bypass.get();
    mParameterManager.AddParameter(bypass.release());

    if (!effect_)
        return AAX_SUCCESS;

    // A negative parameter count is treated as none.
    const int32_t count = std::max(effect_->numParams, 0);
    parameters_.reserve(static_cast<size_t>(count));
    std::vector<char> name(parameterNameCapacity);
    for (int32_t i = 0; i < count; ++i)
    {
        // Cleared for each parameter, so that a name the instance does not write cannot show the
        // previous one. The vendor request is tried first, with the buffer size passed as the
        // float argument, and the standard name request follows if it answers 0.
        std::fill(name.begin(), name.end(), '\0');
        if (dispatch(effVendorSpecific, kVendorRequestParameterDisplayName, i, name.data(),
                     static_cast<float>(parameterNameCapacity)) == 0)
            dispatch(effGetParamName, i, 0, name.data());
        name.back() = '\0';
        const float defaultValue = effect_->getParameter ? effect_->getParameter(effect_, i) : 0.0f;
        auto parameter =
            std::make_unique<QEL_AAX_CParameter>(std::to_string(i), name.data(), defaultValue, *this, i);
        parameters_.push_back(parameter.get());
        mParameterManager.AddParameter(parameter.release());
        // Stored after the pointer is in the list: with i = 2 the count becomes 3, and indices 0
        // to 2 pass the check in hostedParameter.
        publishedParameters_.store(i + 1, std::memory_order_release);
    }

    // The sample rate is sent while processing is off, so an instance already running is stopped
    // first and started again afterwards.
    if (resumed_)
        dispatch(effMainsChanged, 0, 0);
    AAX_CSampleRate rate = 0.0f;
    // With no controller, a failed query or a rate that is not positive, the earlier rate stays,
    // which is 44100 at the start.
    if (mController && mController->GetSampleRate(&rate) == AAX_SUCCESS && rate > 0.0f)
    {
        sampleRate_ = rate;
        timeInfo_.sampleRate = rate;
    }
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
    dispatch(effMainsChanged, 0, 1);
    resumed_ = true;
    return AAX_SUCCESS;
}

// A negative index, or one not yet published, gives null, and the callers then drop the request.
QEL_AAX_CParameter* VSTAAXWrapper::hostedParameter(int32_t index) const
{
    const int32_t count = publishedParameters_.load(std::memory_order_acquire);
    return index >= 0 && index < count ? parameters_[static_cast<size_t>(index)] : nullptr;
}

void VSTAAXWrapper::hostedAutomate(int32_t index)
{
    const QEL_AAX_CParameter* parameter = hostedParameter(index);
    if (!parameter || !effect_->getParameter)
        return;
    // The library's own value, not the one sent with the request.
    SetParameterNormalizedValue(parameter->Identifier(), effect_->getParameter(effect_, index));
}

void VSTAAXWrapper::hostedBeginEdit(int32_t index)
{
    if (const QEL_AAX_CParameter* parameter = hostedParameter(index))
        TouchParameter(parameter->Identifier());
}

void VSTAAXWrapper::hostedEndEdit(int32_t index)
{
    if (const QEL_AAX_CParameter* parameter = hostedParameter(index))
        ReleaseParameter(parameter->Identifier());
}

// The base class reports a single chunk, so index 0 is the only valid one.
AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const
{
    if (index != 0)
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    if (!id)
        return AAX_ERROR_NULL_OBJECT;
    *id = chunkID;
    return AAX_SUCCESS;
}

int32_t VSTAAXWrapper::hostedState(void** data) const
{
    *data = nullptr;
    // Index 0 asks for the whole bank rather than one program; SetChunk restores with the same
    // index.
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, data);
    // A size that is negative, too large for 32 signed bits or without a data pointer counts as an
    // empty state of 0 bytes.
    if (size <= 0 || size > INT32_MAX || !*data)
        return 0;
    return static_cast<int32_t>(size);
}

AAX_Result VSTAAXWrapper::GetChunkSize(AAX_CTypeID id, uint32_t* size)
{
    if (id != chunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!effect_ || !size)
        return AAX_ERROR_NULL_OBJECT;
    void* data = nullptr;
    // Remembered because GetChunk accepts only a state of this size; a caller must therefore ask
    // for the size first.
    lastChunkSize_ = hostedState(&data);
    *size = static_cast<uint32_t>(lastChunkSize_);
    return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk)
{
    if (id != chunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!effect_ || !chunk)
        return AAX_ERROR_NULL_OBJECT;
    void* data = nullptr;
    const int32_t size = hostedState(&data);
    // The state is fetched anew and may have changed since the size was given. If 100 bytes were
    // announced and 120 come back, copying them would overrun the caller's buffer, so the chunk is
    // left untouched.
    if (size != lastChunkSize_)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    chunk->fSize = size;
    chunk->fVersion = 1;
    chunk->fManufacturerID = manufacturerID;
    chunk->fProductID = static_cast<AAX_CTypeID>(effect_->uniqueID);
    chunk->fPlugInID = pluginID;
    chunk->fChunkID = chunkID;
    std::memset(chunk->fName, 0, sizeof(chunk->fName));
    std::memcpy(chunk->fName, chunkName, sizeof(chunkName));
    if (size > 0)
        std::memcpy(aax_chunk_data(chunk), data, static_cast<size_t>(size));
    return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk)
{
    if (id != chunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    if (!effect_ || !chunk)
        return AAX_ERROR_NULL_OBJECT;
    // The library's answer is not a verdict on the state (an empty state is answered 0 as well), and a
    // refused chunk would stop the host loading the rest of the session.
    dispatch(effSetChunk, 0, chunk->fSize, const_cast<char*>(aax_chunk_data(chunk)));
    return AAX_SUCCESS;
}

// Refills the event list from slot 0 on each call, so events of the previous block do not stay.
// The caller must have checked that events_ exists.
int32_t VSTAAXWrapper::convertMidi(const AAX_CMidiStream* stream)
{
    const uint32_t available = stream && stream->mBuffer ? stream->mBufferSize : 0;
    // Packets beyond the capacity are dropped: 12000 packets give 10000 events. A missing stream
    // gives 0.
    const int32_t count = static_cast<int32_t>(std::min<uint32_t>(available, eventCapacity));
    for (int32_t i = 0; i < count; ++i)
    {
        const AAX_CMidiPacket& packet = stream->mBuffer[i];
        // Three data bytes whatever the packet's length says.
        events_->midiEvent(i) =
            host_midi_event(static_cast<int32_t>(packet.mTimestamp), packet.mData, 3,
                            packet.mIsImmediate ? kVstMidiEventIsRealtime : 0, 64);
    }
    events_->setCount(count);
    return count;
}

void VSTAAXWrapper::RenderAudio(AAX_SInstrumentRenderInfo* info)
{
    if (!info)
        return;
    ScopedFlushDenormals flush;
    bool bypass = false;
    if (masterBypass_)
        masterBypass_->GetValueAsBool(&bypass);
    const AAX_CMidiStream* midi = info->mInputNode ? info->mInputNode->GetNodeBuffer() : nullptr;
    // A missing or negative frame count becomes 0, which also keeps the fill ranges below valid.
    const int32_t frames = info->mNumSamples ? std::max(*info->mNumSamples, 0) : 0;
    const AAX_ITransport* transport = info->mTransportNode ? info->mTransportNode->GetTransport() : nullptr;
    bool playing = false;
    if (transport && transport->IsTransportPlaying(&playing) != AAX_SUCCESS)
        playing = false;

    const int32_t converted = events_ ? convertMidi(midi) : 0;

    double tempo = 0.0;
    // An unusable tempo leaves the last good one in place, starting from 120, so the position
    // below never advances by a non-finite amount.
    if (transport && transport->GetCurrentTempo(&tempo) == AAX_SUCCESS && std::isfinite(tempo) && tempo > 0.0)
        timeInfo_.tempo = tempo;
    if (playing)
    {
        // The flag still holds the previous block's state, so this is the first block of playback.
        // The position counts quarter notes from that moment and is not the host's timeline
        // position.
        if (!(timeInfo_.flags & kVstTransportPlaying))
            timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
    }
    else
    {
        // While stopped, the position is reset and no longer flagged as valid.
        timeInfo_.flags = kVstTempoValid;
        timeInfo_.ppqPos = 0.0;
    }

    float** outputs = info->mAudioOutputs;
    // Bypass means silence on both output channels, and the instance is not called for the block.
    if (bypass || !effect_ || !effect_->processReplacing)
    {
        for (int channel = 0; outputs && channel < 2; ++channel)
            if (outputs[channel])
                std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    }
    else
    {
        // Events must arrive before processReplacing, since they apply to the block it is about to
        // render.
        if (converted > 0)
            dispatch(effProcessEvents, 0, 0, events_->events());
        effect_->processReplacing(effect_, isSynth_ ? nullptr : info->mAudioInputs, outputs, frames);
    }
    // Advanced after processing, so the instance sees the position of the block's start. At 120
    // BPM and 48000 Hz, 480 frames add 480 * 120 / (60 * 48000) = 0.02 quarter notes.
    timeInfo_.ppqPos += static_cast<double>(frames) * timeInfo_.tempo / (60.0 * sampleRate_);
}

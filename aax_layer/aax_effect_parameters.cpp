/*
 * Gives the effect-parameters interface its default behaviour: host calls name a parameter by its
 * text identifier, the manager looks it up, and the work is passed to the parameter object.
 * Initialize has to run first, as it supplies the controller and the automation delegate and then
 * lets EffectInit build the parameters. The default chunk methods refuse what they are asked, so a
 * class with state overrides them, and CompareActiveChunk works through those overrides. Audio
 * takes a separate path, from the static render function to each instance's RenderAudio.
 */
#include "aax_layer/aax_effect_parameters.h"

#include <cstring>

#include "aax_layer/aax_collection.h"

void AAX_CParameterManager::AddParameter(AAX_IParameter* parameter)
{
    if (!parameter)
        return;
    // The delegate is passed on at the moment of adding, which is why Initialize gives it to the
    // manager before EffectInit runs. The manager owns the parameter from the next line on.
    parameter->SetAutomationDelegate(automation_);
    parameters_.emplace_back(parameter);
}

AAX_IParameter* AAX_CParameterManager::GetParameter(int32_t index) const
{
    return index >= 0 && index < NumParameters() ? parameters_[static_cast<size_t>(index)].get() : nullptr;
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID identifier) const
{
    if (!identifier)
        return nullptr;
    // A linear search in the order of adding, so of two parameters with the same identifier the
    // first is found.
    for (const std::unique_ptr<AAX_IParameter>& parameter : parameters_)
        if (std::strcmp(parameter->Identifier(), identifier) == 0)
            return parameter.get();
    return nullptr;
}

AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation)
{
    mController = controller;
    mAutomationDelegate = automation;
    mParameterManager.Initialize(automation);
    // Comes last because an override may already query the controller, as the wrapper does for the
    // sample rate.
    return EffectInit();
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID identifier,
                                                                 double normalizedValue)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // This virtual call is where a hosted parameter passes the value on to its instance. The
    // value's range is not checked here but left to the parameter.
    parameter->UpdateNormalizedValue(normalizedValue);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID identifier,
                                                              double* normalizedValue) const
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    if (!normalizedValue)
        return AAX_ERROR_NULL_OBJECT;
    *normalizedValue = parameter->GetNormalizedValue();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

// Uses SetNormalizedValue, unlike the update method above. The wrapper calls this when the hosted
// instance reports a changed value.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID identifier, double normalizedValue)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    parameter->SetNormalizedValue(normalizedValue);
    return AAX_SUCCESS;
}

// Marks the start of an edit gesture, which ReleaseParameter ends.
AAX_Result AAX_CEffectParameters::TouchParameter(AAX_CParamID identifier)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    parameter->Touch();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(AAX_CParamID identifier)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
    if (!parameter)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    parameter->Release();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const
{
    if (!count)
        return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const
{
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, uint32_t*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

// Tells whether a saved chunk holds the same data as the current state. A different size is a
// successful answer of not equal, while an error from the chunk methods is returned as it is.
AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual)
{
    if (!chunk || !isEqual)
        return AAX_ERROR_NULL_OBJECT;
    *isEqual = 0;
    uint32_t size = 0;
    AAX_Result result = GetChunkSize(chunk->fChunkID, &size);
    if (result != AAX_SUCCESS)
        return result;
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (chunk->fSize < 0 || static_cast<uint32_t>(chunk->fSize) != size)
        return AAX_SUCCESS;
    // Room for the header and the data together. The size was asked for just before, as the
    // wrapper's GetChunk requires, and only the data bytes are compared, not the header's name or
    // version.
    std::vector<char> record(sizeof(AAX_SPlugInChunkHeader) + size);
    auto* active = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    result = GetChunk(chunk->fChunkID, active);
    if (result != AAX_SUCCESS)
        return result;
    *isEqual = std::memcmp(aax_chunk_data(active), aax_chunk_data(chunk), size) == 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& setup)
{
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    return descriptor->AddInstrumentComponent(setup, &AAX_CInstrumentParameters::StaticRenderAudio);
}

void AAX_CInstrumentParameters::StaticRenderAudio(AAX_SInstrumentRenderInfo* const instances[],
                                                  const void* instancesEnd)
{
    // The end pointer is exclusive. Null entries and records without an instance object are
    // skipped, and the rest still render.
    for (AAX_SInstrumentRenderInfo* const* instance = instances; instance < instancesEnd; ++instance)
        if (*instance && (*instance)->mPrivateData)
            (*instance)->mPrivateData->RenderAudio(*instance);
}

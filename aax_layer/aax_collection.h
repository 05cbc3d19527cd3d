// Our own AAX layer: what a plug-in library describes to the host when it is registered, an effect
// collection holding effect descriptors.
#pragma once

#include "aax_layer/aax_effect_parameters.h"
#include "aax_layer/aax_types.h"

class AAX_IEffectDescriptor
{
public:
    virtual ~AAX_IEffectDescriptor() = default;
    virtual AAX_Result AddName(const char* name) = 0;
    virtual AAX_Result AddCategory(uint32_t category) = 0;
    // A factory: `proc` is an AAX_CreateEffectParametersProc or AAX_CreateEffectGUIProc, as `procID` says.
    virtual AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID procID) = 0;
    // The instrument's processing component with its nodes and properties.
    virtual AAX_Result AddInstrumentComponent(const AAX_SInstrumentSetupInfo& setup,
                                              AAX_CInstrumentRenderProc render) = 0;
};

class AAX_ICollection
{
public:
    virtual ~AAX_ICollection() = default;
    // A descriptor the collection owns, or null.
    virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
    virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
    virtual AAX_Result SetManufacturerName(const char* name) = 0;
    virtual AAX_Result AddPackageName(const char* name) = 0;
    virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// Our own AAX layer: the GUI object of one instance, given the native view the host opens for it through a
// view container, and linked to the instance's effect-parameters object.
#pragma once

#include "aax_layer/aax_effect_parameters.h"
#include "aax_layer/aax_types.h"

class AAX_IViewContainer
{
public:
    virtual ~AAX_IViewContainer() = default;
    virtual int32_t GetType() = 0; // AAX_EViewContainer_Type
    virtual void* GetPtr() = 0;    // the native view
};

class AAX_CEffectGUI
{
public:
    AAX_CEffectGUI() = default;
    virtual ~AAX_CEffectGUI() = default;
    AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
    AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

    // The host links the GUI to its instance once.
    AAX_Result Initialize(AAX_CEffectParameters* effectParameters);
    // The host's view, or null when it takes the view away.
    AAX_Result SetViewContainer(AAX_IViewContainer* container);
    virtual AAX_Result GetViewSize(AAX_Point* size) const;

protected:
    virtual void CreateViewContents() = 0;
    virtual void CreateViewContainer() = 0;
    virtual void DeleteViewContainer() = 0;

    AAX_CEffectParameters* GetEffectParameters() const { return effectParameters_; }
    int32_t GetViewContainerType() const;
    void* GetViewContainerPtr() const;

private:
    AAX_CEffectParameters* effectParameters_ = nullptr;
    AAX_IViewContainer* container_ = nullptr;
};

using AAX_CreateEffectGUIProc = AAX_CEffectGUI* (*)();

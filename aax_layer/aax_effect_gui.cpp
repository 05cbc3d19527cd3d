/*
 * Links a GUI to its instance and to the host's current view, calling the derived class's hooks as
 * views come and go.
 */
#include "aax_layer/aax_effect_gui.h"

AAX_Result AAX_CEffectGUI::Initialize(AAX_CEffectParameters* effectParameters)
{
    effectParameters_ = effectParameters;
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container)
{
    if (container_)
    {
        // The old view is closed while container_ still points to it; a new one is stored before
        // its hook, which reads it.
        DeleteViewContainer();
        container_ = nullptr;
    }
    if (container)
    {
        container_ = container;
        CreateViewContainer();
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point* size) const
{
    return size ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
}

int32_t AAX_CEffectGUI::GetViewContainerType() const
{
    return container_ ? container_->GetType() : AAX_eViewContainer_Type_NULL;
}

void* AAX_CEffectGUI::GetViewContainerPtr() const
{
    return container_ ? container_->GetPtr() : nullptr;
}

/*
 * Shows the hosted plug-in's editor in the host's view by sending editor opcodes through the
 * linked wrapper. Without a wrapper or a hosted instance, nothing is opened and no size is
 * reported.
 */
#include "aax/vst_aax_wrapper_gui.h"

#include "aax/vst_aax_wrapper.h"

AAX_CEffectGUI* VSTAAXWrapperGUI::Create()
{
    return new VSTAAXWrapperGUI();
}

VSTAAXWrapper* VSTAAXWrapperGUI::wrapper() const
{
    return dynamic_cast<VSTAAXWrapper*>(GetEffectParameters());
}

void VSTAAXWrapperGUI::CreateViewContainer()
{
    const VSTAAXWrapper* instance = wrapper();
    if (!instance || !instance->hostedInstance())
        return;
    // Only a Cocoa or Win32 view is handed to the editor as its parent window.
    const int32_t kind = GetViewContainerType();
    if (kind != AAX_eViewContainer_Type_NSView && kind != AAX_eViewContainer_Type_HWND)
        return;
    if (void* window = GetViewContainerPtr())
        instance->dispatch(effEditOpen, 0, 0, window);
}

void VSTAAXWrapperGUI::DeleteViewContainer()
{
    const VSTAAXWrapper* instance = wrapper();
    if (instance && instance->hostedInstance())
        instance->dispatch(effEditClose);
}

AAX_Result VSTAAXWrapperGUI::GetViewSize(AAX_Point* size) const
{
    const VSTAAXWrapper* instance = wrapper();
    if (!instance || !instance->hostedInstance() || !size)
        return AAX_ERROR_NULL_OBJECT;
    ERect* rect = nullptr;
    instance->dispatch(effEditGetRect, 0, 0, &rect);
    // The instance supplies the rectangle; if it leaves the pointer null, there is no size to
    // report. Edges at 10 and 650 give a width of 640.
    if (!rect)
        return AAX_ERROR_NULL_OBJECT;
    size->horz = static_cast<float>(rect->right - rect->left);
    size->vert = static_cast<float>(rect->bottom - rect->top);
    return AAX_SUCCESS;
}

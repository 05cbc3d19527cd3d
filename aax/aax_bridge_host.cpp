/*
 * Turns a hosted instance's callback requests into answers or calls on the attached wrapper; an
 * opcode it does not list gets 0.
 */
#include "aax/aax_bridge_host.h"

#include "aax/vst_aax_wrapper.h"

VstIntPtr AaxBridgeHost::answer(AEffect*, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float)
{
    // Loaded once, so the null test and the call use the same pointer; the acquire pairs with the
    // release in attach.
    VSTAAXWrapper* wrapper = wrapper_.load(std::memory_order_acquire);
    switch (opcode)
    {
    case audioMasterVersion:
        return 1;
    case audioMasterGetProductString:
        return writeHostString(ptr, productString);
    case audioMasterGetTime:
        return wrapper ? reinterpret_cast<VstIntPtr>(wrapper->timeInfo()) : 0;
    case audioMasterAutomate:
        if (wrapper)
            wrapper->hostedAutomate(index);
        return 0;
    case audioMasterBeginEdit:
        if (wrapper)
            wrapper->hostedBeginEdit(index);
        return 0;
    case audioMasterEndEdit:
        if (wrapper)
            wrapper->hostedEndEdit(index);
        return 0;
    default:
        return 0;
    }
}

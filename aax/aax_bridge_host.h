// The bridge's answers to the requests of a hosted instance: the VST version, its own product string, the
// time info of its wrapper, and automation and edit gestures, which go on to the AAX host as requests of
// the wrapper's parameters. Before a wrapper is attached (while the instance is being made, or for the
// effect description's instance) only the version and the product string are answered.
#pragma once

#include <atomic>

#include "vst2/host_callback.h"

class VSTAAXWrapper;

class AaxBridgeHost : public VstHostCallbackBase
{
public:
    static constexpr char productString[] = "QEL AAX2 Host";

    void attach(VSTAAXWrapper* wrapper) { wrapper_.store(wrapper, std::memory_order_release); }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override;

private:
    // Read on the hosted library's own threads, which may start before the wrapper is attached.
    std::atomic<VSTAAXWrapper*> wrapper_{nullptr};
};

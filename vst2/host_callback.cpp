#include "vst2/host_callback.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace
{
std::mutex constructionLock;
std::atomic<VstHostCallbackBase*> constructingHost{nullptr};

// A construction under way in a host that forks is the parent's: the child finds the lock free and no host
// constructing. Nothing else is guarded, so the fork need not wait for the construction.
void forget_construction_in_child()
{
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    *constructionLock.native_handle() = fresh;
    constructingHost = nullptr;
}

[[maybe_unused]] const bool constructionForgottenAtFork =
    pthread_atfork(nullptr, nullptr, forget_construction_in_child) == 0;
} // namespace

AEffect* VstHostCallbackBase::makeInstance(VstPluginMainProc entry)
{
    if (!entry)
        return nullptr;
    AEffect* effect = nullptr;
    {
        std::lock_guard<std::mutex> guard(constructionLock);
        constructingHost = this;
        effect = entry(&VstHostCallbackBase::callback);
        if (effect)
            effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
        constructingHost = nullptr;
    }
    // Not a plug-in record: nothing in it can be trusted, not even its close.
    if (effect && (effect->magic != kEffectMagic || !effect->dispatcher))
        return nullptr;
    return effect;
}

VstIntPtr VstHostCallbackBase::callback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                        void* ptr, float opt)
{
    VstHostCallbackBase* host = effect && effect->resvd1
                                    ? reinterpret_cast<VstHostCallbackBase*>(effect->resvd1)
                                    : constructingHost.load();
    return host ? host->answer(effect, opcode, index, value, ptr, opt) : 0;
}

VstIntPtr VstHostCallbackBase::writeHostString(void* buffer, const std::string& text)
{
    if (!buffer)
        return 0;
    const size_t length = std::min(text.size(), hostStringCapacity - 1);
    std::memcpy(buffer, text.data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return 1;
}

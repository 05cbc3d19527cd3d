// The engine library's objects of static storage duration at exit. Linked into the engine library alone,
// never into a program: a program's own __cxa_atexit would stand for the whole process's.
#include <dlfcn.h>

#include <atomic>

#include "platform/kept.h"
#include "platform/threads.h"

namespace
{
// Whether the host's load of this library has finished: set by the first call of its entry (the library that
// loads this one asks it, with no host, as its own load ends), which no host makes before its load returns. A
// process that loaded it and never asked leaves its statics to the process's end.
MADE_BEFORE_LOAD std::atomic<bool> loadFinished{false};
// Set by the first destructor an exit runs before the load finished.
MADE_BEFORE_LOAD std::atomic<bool> exitDuringTheLoad{false};

using Destroy = void (*)(void*);
using RegisterAtExit = int (*)(Destroy, void*, void*);

struct AtExit
{
    Destroy destroy;
    void* object;
};

// A host may end its process while another of its threads is still inside its load of this library: exit
// would destroy the objects of static storage duration made so far (JUCE's string pool, the registry) while
// the load goes on making more with them. Such an exit destroys none of them: they stay, as the process ends.
// So does an exit that left a helper of ours at its work (JUCE's end, a font scan) when its patience ran out.
void destroy_unless_loading(void* entry)
{
    if (!loadFinished.load())
        exitDuringTheLoad.store(true);
    if (exitDuringTheLoad.load() || statics_left_to_the_process_end())
        return;
    const AtExit& atExit = *static_cast<const AtExit*>(entry);
    atExit.destroy(atExit.object);
}

// Before any other initialiser of the library runs: an exit handler it registers may already wait.
__attribute__((constructor(101))) void share_exit_patience_as_the_library_loads()
{
    share_exit_patience_with_earlier_copies();
}
} // namespace

// Every destructor this library registers with the C library's exit comes here (this definition is the
// library's own, never exported), and is registered through the process's own.
extern "C" int __cxa_atexit(Destroy destroy, void* object, void* library)
{
    static std::atomic<RegisterAtExit> processes{nullptr};
    RegisterAtExit registerAtExit = processes.load();
    if (registerAtExit == nullptr)
    {
        registerAtExit = reinterpret_cast<RegisterAtExit>(dlsym(RTLD_DEFAULT, "__cxa_atexit"));
        processes.store(registerAtExit);
    }
    if (registerAtExit == nullptr)
        return -1;
    return registerAtExit(destroy_unless_loading, &kept_for_the_process(new AtExit{destroy, object}),
                          library);
}

extern "C" void engine_load_finished()
{
    loadFinished.store(true);
}

// The library a host loads. It exports the plug-in's entry and the Lua opener of the MIME core and nothing
// else, and loads the engine library that lies beside it with its own symbol binding first: a host whose
// libraries export a Lua of their own (another version, another build) must never receive the engine's Lua
// calls. Both exports are handed on to the engine. The engine is loaded, and makes what the process shares,
// while the host's own load of this library runs: a host may fork at any moment from another thread, and a
// load or a first use under way on the thread making an instance would leave its child a half-made engine.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vst2/vst2_abi.h"

struct lua_State;

namespace
{
// Beside this library, under a name no VST host scanning for plug-ins takes for one.
constexpr char engineFileName[] = "tarnwell_tw3_engine.bin";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers refuse a library with its own symbol binding; their builds are never installed in a host.
constexpr int engineBinding = 0;
#else
constexpr int engineBinding = RTLD_DEEPBIND;
#endif

// The folder of the file this library was loaded from: users link the library alone into a host's folder
// (~/.vst), and the engine stays beside the real file.
std::string engine_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&engine_path), &info) == 0 || !info.dli_fname)
        return engineFileName;
    char real[PATH_MAX];
    const std::string self = realpath(info.dli_fname, real) != nullptr ? real : info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + engineFileName;
}

void* engine()
{
    // Loaded once and kept: its worker threads and static data may outlive any one instance. A failed load
    // is tried again at the next call, so that a user who mends the install need not restart the host. No
    // lock: the loader counts loads of one file itself, so two threads that load at once get the same
    // library, and the second gives its count back. A fork, from any thread at any moment, finds nothing of
    // ours to wait for here, whatever the host has unloaded and loaded again of this library.
    static std::atomic<void*> handle{nullptr};
    if (void* loaded = handle.load(std::memory_order_acquire))
        return loaded;
    const std::string path = engine_path();
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | engineBinding);
    if (loaded == nullptr)
    {
        const char* why = dlerror();
        std::fprintf(stderr, "Tarnwell TW-3: cannot load %s (%s)\n", path.c_str(), why ? why : "no reason");
        return nullptr;
    }
    void* first = nullptr;
    if (!handle.compare_exchange_strong(first, loaded, std::memory_order_acq_rel))
    {
        dlclose(loaded);
        return first;
    }
    return loaded;
}

void* engine_symbol(const char* name)
{
    void* handle = engine();
    return handle ? dlsym(handle, name) : nullptr;
}

// Set as the host's load of this library ends. A child forked while another thread of its parent loaded the
// library finds it loaded (the loader takes a library for open once its dependencies are mapped, before it is
// relocated, and its constructors for run once they begin) but never finishes the load: whatever the load was
// making, the language's guards of functions' statics and the C library's lock of its exit handlers included,
// stays half done and held for ever there. Such a child gets no plug-in, at once.
std::atomic<bool> loadFinished{false};

constexpr char noPluginLine[] =
    "Tarnwell TW-3: no plug-in in a process forked from the host while another of its "
    "threads loaded the plug-in; load it in a process of its own\n";

// Writes to standard error by a system call of its own. The child above may find this library not yet
// relocated, or relocated in part: its references to the C library still hold their link-time values, and a
// call through one (fwrite, write) jumps to no code. The instruction and the text, reached relative to it,
// need no relocation.
void write_before_relocation(const char* text, size_t size)
{
#if defined(__x86_64__)
    long result = SYS_write;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(static_cast<long>(STDERR_FILENO)), "S"(text), "d"(size)
                 : "rcx", "r11", "memory");
#elif defined(__aarch64__)
    register long number asm("x8") = SYS_write;
    register long result asm("x0") = STDERR_FILENO;
    register const char* buffer asm("x1") = text;
    register size_t count asm("x2") = size;
    asm volatile("svc #0" : "+r"(result) : "r"(number), "r"(buffer), "r"(count) : "memory");
#else
    std::fwrite(text, 1, size, stderr);
#endif
}

// The engine's entry asked with no host makes the process's shared objects and answers no plug-in.
__attribute__((constructor)) void load_engine_with_this_library()
{
    if (const auto entry = reinterpret_cast<VstPluginMainProc>(engine_symbol("VSTPluginMain")))
        entry(nullptr);
    loadFinished.store(true);
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(VstHostCallback host)
{
    if (!loadFinished.load())
    {
        write_before_relocation(noPluginLine, sizeof noPluginLine - 1);
        return nullptr;
    }
    const auto entry = reinterpret_cast<VstPluginMainProc>(engine_symbol("VSTPluginMain"));
    return entry ? entry(host) : nullptr;
}

extern "C" __attribute__((visibility("default"))) int luaopen_libqel_mime_core(lua_State* L)
{
    using Opener = int (*)(lua_State*);
    const auto opener = reinterpret_cast<Opener>(engine_symbol("luaopen_libqel_mime_core"));
    return opener ? opener(L) : 0;
}

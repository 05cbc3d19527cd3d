/*
 * Looks up the JACK library's two message setters by name at run time and gives both a function
 * that does nothing, so the program itself needs no link to the library.
 */
#include "shells/standalone/jack_messages.h"

#include <dlfcn.h>

namespace
{
using MessageFunction = void (*)(const char*);
using SetMessageFunction = void (*)(MessageFunction);

void drop_message(const char*) {}

void replace(void* library, const char* setter)
{
    // A library without this setter is left as it is.
    if (auto set = reinterpret_cast<SetMessageFunction>(dlsym(library, setter)))
        set(drop_message);
}
} // namespace

void quietenJackLibrary()
{
    // The names the framework loads it by, in its order.
    void* library = dlopen("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = dlopen("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return;
    replace(library, "jack_set_error_function");
    replace(library, "jack_set_info_function");
}

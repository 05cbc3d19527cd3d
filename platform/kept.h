// Objects made once and kept for the life of the process, never destroyed: a thread still making, playing,
// restoring or closing an instance while another ends the process finds them whole. The leak checker is told
// they are kept on purpose: a copy of the library that a test unloads leaves no pointer to them.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// What an exit handler, a fork hook or an X hook reaches is made before any file's initialiser runs: such a
// hook may be registered, and run, while the library still loads (a host may exit or fork meanwhile), before
// the initialiser of the file that defines it. The compiler refuses an object so marked that needs a
// constructor run. It must also be trivially destructible: nothing destroys it at exit under a hook still
// running.
#if defined(__clang__)
#define MADE_BEFORE_LOAD [[clang::require_constant_initialization]]
#else
#define MADE_BEFORE_LOAD __constinit
#endif

template <typename T> T& kept_for_the_process(T* object)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
    return *object;
}

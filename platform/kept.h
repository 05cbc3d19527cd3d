// Objects made once and kept for the life of the process, never destroyed: a thread still making, playing,
// restoring or closing an instance while another ends the process finds them whole. The leak checker is told
// they are kept on purpose: a copy of the library that a test unloads leaves no pointer to them.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

template <typename T> T& kept_for_the_process(T* object)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
    return *object;
}

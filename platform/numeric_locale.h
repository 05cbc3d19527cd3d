// Runs the calling thread under the "C" locale while the guard lives, whatever locale the host or a script
// set for the process, so that the C library and Lua write and read "0.5", never "0,5". Setting a thread's
// locale is a thread-local store: no allocation, lock or system call once the C locale object exists, which
// prepare_c_locale() makes at set-up.
#pragma once

#include <locale.h>

void prepare_c_locale();

class ScopedCLocale
{
public:
    ScopedCLocale() noexcept;
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

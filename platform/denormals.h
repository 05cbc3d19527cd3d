// Flush-to-zero for audio work: denormal numbers cost tens of times a normal operation on x86, and audio
// that decays towards silence produces them all the time. A guard sets flush-to-zero and
// denormals-are-zero for one scope and puts back the caller's control word when it ends, so a host's own
// mode is never changed behind its back.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

class ScopedFlushDenormals
{
public:
#if defined(__SSE__)
    // Bits 15 (flush-to-zero) and 6 (denormals-are-zero) of MXCSR.
    static constexpr unsigned flushBits = 0x8040;

    ScopedFlushDenormals() : saved_(_mm_getcsr())
    {
        _mm_setcsr(saved_ | flushBits);
    }
    ~ScopedFlushDenormals()
    {
        _mm_setcsr(saved_);
    }

private:
    unsigned saved_;
#else
    ScopedFlushDenormals() = default;
#endif

public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

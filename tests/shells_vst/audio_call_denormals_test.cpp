// Every audio call of the plug-in runs with denormals flushed to zero and hands the host its own control
// word back, whatever the host had set.

#include "shells/vst/vst_effect.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

namespace
{
constexpr unsigned modeBits = ~0x3Fu; // all but the exception flags

VstIntPtr silent_host(AEffect*, int32_t, int32_t, VstIntPtr, void*, float)
{
    return 0;
}

// 1e-20 squared is a denormal unless flushed.
float tiny_product()
{
    volatile float a = 1e-20f;
    return a * a;
}

class WatchingEffect : public VstEffect
{
public:
    WatchingEffect() : VstEffect(silent_host, 1, 0) {}
    unsigned wordInside = 0;
    float productInside = -1.0f;

protected:
    void processReplacing(float**, float**, int32_t) override { watch(); }
    void processDoubleReplacing(double**, double**, int32_t) override { watch(); }

private:
    void watch()
    {
        wordInside = _mm_getcsr();
        productInside = tiny_product();
    }
};
} // namespace

TEST(AudioCallDenormals, BothProcessEntriesFlushInsideAndRestoreTheHostsWord)
{
    const unsigned entry = _mm_getcsr();
    for (bool doublePrecision : {false, true})
        for (unsigned host : {0x1F80u, 0x7F80u, 0x9FC0u})
        {
            WatchingEffect effect;
            AEffect* record = effect.getAeffect();
            float* floats[2] = {nullptr, nullptr};
            double* doubles[2] = {nullptr, nullptr};
            _mm_setcsr(host);
            if (doublePrecision)
                record->processDoubleReplacing(record, doubles, doubles, 16);
            else
                record->processReplacing(record, floats, floats, 16);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(entry);
            SCOPED_TRACE(testing::Message() << std::hex << host << (doublePrecision ? " double" : " float"));
            EXPECT_EQ(effect.wordInside & 0x8040u, 0x8040u);
            EXPECT_EQ(effect.wordInside & modeBits & ~0x8040u, host & modeBits & ~0x8040u);
            EXPECT_EQ(effect.productInside, 0.0f);
            EXPECT_EQ(after & modeBits, host & modeBits);
        }
}

/*
 * Checks what a DSP inherits when it overrides little or nothing: no parameters, zero answers to
 * requests and silence on two outputs. Tests of process hand it buffers filled with a marker
 * value, so a written zero can be told from a sample that was never written.
 */
#include "modular/graph/dsp_interface.h"
#include "modular/records/message.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

// Overrides nothing, so it compiles only while the base class has no pure virtual method.
class BareDSP : public QelDSPInterface
{
};

// Overrides one count only, to show that the exported count is taken from it through the virtual
// call.
class CountingDSP : public QelDSPInterface
{
public:
    uint32_t getParameterCount() override { return 17; }
};

constexpr float untouched = -7.0f;

struct Channels
{
    // Must stay declared before the pointers, whose initialiser reads these vectors. A copy of the
    // struct would still point into the original's samples.
    std::array<std::vector<float>, 3> samples{
        std::vector<float>(8, untouched), std::vector<float>(8, untouched), std::vector<float>(8, untouched)};
    std::array<float*, 3> pointers{samples[0].data(), samples[1].data(), samples[2].data()};

    int touched() const
    {
        int count = 0;
        for (const std::vector<float>& channel : samples)
            for (float sample : channel)
                count += sample != untouched;
        return count;
    }
};

} // namespace

TEST(DSPInterface, BaseIsASilentDSPWithoutParameters)
{
    BareDSP dsp;
    EXPECT_TRUE(dsp.initialize(44100.0f));
    EXPECT_EQ(dsp.getParameterCount(), 0u);
    EXPECT_EQ(dsp.getExportedParameterCount(), 0u);
    dsp.setParameter(0, 0.5f);
    EXPECT_EQ(dsp.getParameter(0), 0.0f);
    EXPECT_EQ(dsp.getSynthStateFloatCount(), 0u);
    EXPECT_EQ(dsp.getSynthStateFloat(3), 0.0f);
    dsp.reset(48000.0f);
    dsp.shutdown();
}

TEST(DSPInterface, ExportedCountFollowsTheParameterCount)
{
    CountingDSP dsp;
    EXPECT_EQ(dsp.getExportedParameterCount(), 17u);
}

TEST(DSPInterface, BaseAnswersZeroToEveryRequestAndLeavesTheDataAlone)
{
    BareDSP dsp;
    for (int code : std::vector<int>{dspRequestLoadPatch, dspRequestSendMessage, dspRequestReadParameter,
                                     dspRequestResetModules, dspRequestModuleId, dspRequestParameterId,
                                     dspRequestReports, 10, 1000, 1001, -1, 7, 123456})
    {
        SCOPED_TRACE(code);
        t_message message{};
        message.kind = message_float;
        message.value.real = 3.0f;
        EXPECT_EQ(dsp.request(code, &message), 0);
        // A request may come without data, so the base must answer it without reading through the
        // pointer.
        EXPECT_EQ(dsp.request(code, nullptr), 0);
        EXPECT_EQ(message.kind, message_float);
        EXPECT_EQ(message.value.real, 3.0f);
    }
}

TEST(DSPInterface, BaseProcessSilencesTheFirstTwoChannels)
{
    BareDSP dsp;
    Channels out;
    const TransportRecord transport;
    EXPECT_FALSE(dsp.process(nullptr, nullptr, nullptr, out.pointers.data(), 5, 0, 3, &transport));

    for (int channel : {0, 1})
    {
        for (int frame = 0; frame < 5; ++frame)
            EXPECT_EQ(out.samples[channel][frame], 0.0f);
        EXPECT_EQ(out.samples[channel][5], untouched);
    }
    // Two channels of five frames make 10; the third channel stays untouched although three
    // outputs were announced.
    EXPECT_EQ(out.touched(), 10);
}

TEST(DSPInterface, BaseProcessWritesNothingWithoutTwoOutputs)
{
    struct Case
    {
        const char* what;
        int missing; // channel pointer set to null, or -1
        uint32_t frames;
        uint32_t outputCount;
        bool noArray;
    };
    // Each case spoils one condition of a call that would otherwise write five frames to two
    // channels.
    const Case cases[] = {
        {"no output array", -1, 5, 2, true},     {"no first channel", 0, 5, 2, false},
        {"no second channel", 1, 5, 2, false},   {"zero frames", -1, 0, 2, false},
        {"one output channel", -1, 5, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BareDSP dsp;
        Channels out;
        if (c.missing >= 0)
            out.pointers[c.missing] = nullptr;
        float* const* outputs = c.noArray ? nullptr : out.pointers.data();
        EXPECT_FALSE(dsp.process(nullptr, nullptr, nullptr, outputs, c.frames, 0, c.outputCount, nullptr));
        // With one channel missing, the other must stay unwritten too, so both pointers have to be
        // checked before the first write.
        EXPECT_EQ(out.touched(), 0);
    }
}

/*
 * Measures the cost per sample of a looping segment envelope with its gate held on, for curve
 * arguments 0 and 1.
 */
#include "modular/dsp/segment_envelope.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int block = 1024;

// A looping attack-decay pair keeps segments starting as well as stepping.
SegmentEnvelope looping_envelope(int curve)
{
    SegmentEnvelope envelope(44100.0f);
    envelope.addSegment(1.0f, 0.002f, curve, false);
    envelope.addSegment(0.2f, 0.003f, curve, false);
    envelope.addSegment(0.0f, 0.1f, curve, false);
    envelope.setLoop(0, 2);
    return envelope;
}

void segment_envelope_per_sample(benchmark::State& state)
{
    // Built once outside the timed loop, so each block carries on from the state the last one
    // left.
    SegmentEnvelope envelope = looping_envelope(static_cast<int>(state.range(0)));
    std::vector<float> out(block);
    for (auto _ : state)
    {
        for (float& sample : out)
        {
            envelope.handleGate(true, 0.0f);
            // Read between the two calls, so the stored sample is the level before this step's
            // advance.
            sample = envelope.current;
            envelope.advance(true, 0.0f);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

BENCHMARK(segment_envelope_per_sample)->Arg(0)->Arg(1)->ArgName("curve");

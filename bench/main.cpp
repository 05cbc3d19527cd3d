// The benchmarks run as the audio calls do: with denormals flushed to zero for the whole run, so no figure
// is a denormal stall a host would never see.
#include <benchmark/benchmark.h>

#include "platform/denormals.h"

int main(int argc, char** argv)
{
    ScopedFlushDenormals flush;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include <benchmark/benchmark.h>

#include "params/parameter_template.h"

// One sample of a module reading a gliding parameter: read the current value, then advance the ramp.
static void BM_SmoothParameterTick(benchmark::State& state)
{
    SmoothParameter_T<LinearDriver> level;
    level.init(1, 0.0f, 1.0f, 0.0f, 1 << 30, "level", 1);
    level.setValue(1.0f);
    float sum = 0.0f;
    for (auto _ : state)
    {
        sum += level.value();
        level.tick();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SmoothParameterTick);

// A fractional MIDI position through a curve to a value, as host automation does per change.
template <class Driver> static void BM_CurveEvaluation(benchmark::State& state)
{
    Parameter_T<Driver, ParameterFloatValue> parameter;
    parameter.init(1, 20.0f, 20000.0f, 440.0f, "freq", 3);
    float position = 0.0f;
    for (auto _ : state)
    {
        position = position < 127.0f ? position + 0.37f : 0.0f;
        parameter.setMidiValueFloatImpl(position);
        benchmark::DoNotOptimize(parameter.value());
    }
}
BENCHMARK_TEMPLATE(BM_CurveEvaluation, LinearDriver);
BENCHMARK_TEMPLATE(BM_CurveEvaluation, SquareDriver);
BENCHMARK_TEMPLATE(BM_CurveEvaluation, QuadDriver);
BENCHMARK_TEMPLATE(BM_CurveEvaluation, ExponentialDriver);

// The inverse curve that every setValue runs.
static void BM_ExponentialInverse(benchmark::State& state)
{
    Parameter_T<ExponentialDriver, ParameterFloatValue> parameter;
    parameter.init(1, 20.0f, 20000.0f, 440.0f, "freq", 3);
    float value = 20.0f;
    for (auto _ : state)
    {
        value = value < 20000.0f ? value * 1.01f : 20.0f;
        benchmark::DoNotOptimize(parameter.setValueImpl(value));
    }
}
BENCHMARK(BM_ExponentialInverse);

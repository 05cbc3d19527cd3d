#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "modular/graph/dsp_interface.h"
#include "scripting/controller/controller_parameters.h"
#include "scripting/controller/parameter_controller.h"

namespace
{
// Every parameter exported; what it is given is only counted.
class CountingDsp : public QelDSPInterface
{
public:
    explicit CountingDsp(uint32_t count) : count_(count) {}
    uint32_t getParameterCount() override { return count_; }
    uint32_t getExportedParameterCount() override { return count_; }
    float getParameter(uint32_t) override { return 0.5f; }
    void setParameter(uint32_t, float) override { ++given; }

    uint64_t given = 0;

private:
    uint32_t count_;
};

// Atomic values as the plug-in's storage keeps them; with `Marked`, also the marks of what it stored, as the
// plug-in's storage has them.
template <bool Marked> class Storage : public QelParameterControllerInterface
{
public:
    explicit Storage(uint32_t count) : values_(new std::atomic<float>[count])
    {
        for (uint32_t i = 0; i < count; ++i)
            values_[i].store(0.0f, std::memory_order_relaxed);
        changes_.resize(count);
    }
    void setParameter(int32_t index, float value) override
    {
        values_[index].store(value, std::memory_order_relaxed);
        changes_.mark(static_cast<uint64_t>(index));
    }
    float getParameter(int32_t index) override { return values_[index].load(std::memory_order_relaxed); }
    ParameterChangeSet* changes() override { return Marked ? &changes_ : nullptr; }

private:
    std::unique_ptr<std::atomic<float>[]> values_;
    ParameterChangeSet changes_;
};

// The per-chunk flush of the host parameters, `changed` of them stored anew by the host before each.
template <bool Marked> void BM_FlushHostParameters(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto changed = static_cast<uint32_t>(state.range(1));
    Storage<Marked> storage(count);
    CountingDsp dsp(count);
    ControllerParameters parameters;
    parameters.bind(dsp, &storage);
    parameters.flush(dsp);
    float value = 0.0f;
    for (auto _ : state)
    {
        value = value < 1.0f ? value + 0.125f : 0.0f;
        for (uint32_t i = 0; i < changed; ++i)
            storage.setParameter(static_cast<int32_t>(i * (count / changed)), value);
        parameters.flush(dsp);
    }
    benchmark::DoNotOptimize(dsp.given);
}
} // namespace

// Arguments: host parameters, and how many of them change before each flush. Unmarked is every value
// compared, as with a storage that keeps no marks.
BENCHMARK_TEMPLATE(BM_FlushHostParameters, false)
    ->Args({32, 0})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({2048, 0});
BENCHMARK_TEMPLATE(BM_FlushHostParameters, true)
    ->Args({32, 0})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({2048, 0});

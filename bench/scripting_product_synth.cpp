// What the product's own graph costs per block when nothing plays: the installed graph and converter
// scripts built into the product DSP, rendered in blocks of 256 frames with no MIDI. The mixers that sum
// the voices and the effect's crossfade run every block, while the script module that sets the master
// level rests on the silence they leave. Also
// what a sample-rate change costs the thread that makes it: the graph's text saved, the graph built anew at
// the other rate and the text loaded again, with the page faults it takes.
#include "scripting/dsp/product_synth.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "modular/graph/dsp_interface.h"
#include "modular/midi/midi_event.h"
#include "modules/catalogue/built_in_types.h"
#include "shells/product_identity.h"

namespace
{

// The product's scripts in a fresh program-files folder, as an installation lays them out.
class InstalledProduct
{
public:
    InstalledProduct()
    {
        char pattern[] = "/tmp/tw3_bench_product_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        root_ = pattern;
        const std::string product = root_ + "/Velmora/Tarnwell TW-3";
        std::filesystem::create_directories(product);
        for (const char* script : {"support.lua", "qel_env_setup.lua", "multi_parameter_converter.lua",
                                   "tarnwell_tw3_params.lua", "tarnwell_tw3_graph.lua"})
            std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/" + script,
                                       product + "/" + script);
        setenv("PROGRAMFILES", root_.c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
    }
    ~InstalledProduct()
    {
        if (!root_.empty())
            std::filesystem::remove_all(root_);
    }
    InstalledProduct(const InstalledProduct&) = delete;
    InstalledProduct& operator=(const InstalledProduct&) = delete;

private:
    std::string root_;
};

// The product DSP built from the installed scripts, with a stereo block of 256 frames to render into.
class BuiltProduct
{
public:
    explicit BuiltProduct(benchmark::State& state)
    {
        install_built_in_types();
        installProductScripts(productIdentity.scripts);
        installed_ = std::make_unique<InstalledProduct>();
        dsp = createProductSynth();
        if (dsp->request(dspRequestModuleId, const_cast<char*>("master")) <= 0)
            state.SkipWithError("the product graph was not built");
    }
    ~BuiltProduct() { destroyProductSynth(dsp); }
    BuiltProduct(const BuiltProduct&) = delete;
    BuiltProduct& operator=(const BuiltProduct&) = delete;

    bool render() { return dsp->process(&midi_, nullptr, nullptr, outputs_, frames, 0, 2, nullptr); }

    static constexpr uint32_t frames = 256;
    QelDSPInterface* dsp = nullptr;

private:
    std::unique_ptr<InstalledProduct> installed_;
    const MidiEventBuffer midi_;
    std::vector<float> left_ = std::vector<float>(frames), right_ = std::vector<float>(frames);
    float* outputs_[2] = {left_.data(), right_.data()};
};

void BM_IdleProductBlock(benchmark::State& state)
{
    BuiltProduct product(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(product.render());
    state.SetItemsProcessed(state.iterations() * BuiltProduct::frames);
}

long product_thread_faults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Each change follows a rendered block, so the signals the rebuild hands over have been written, as after
// playing.
void BM_ProductRateChange(benchmark::State& state)
{
    BuiltProduct product(state);
    bool higher = true;
    long faults = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        product.render();
        const long before = product_thread_faults();
        state.ResumeTiming();
        product.dsp->reset(higher ? 48000.0f : 44100.0f);
        faults += product_thread_faults() - before;
        higher = !higher;
    }
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_IdleProductBlock);
BENCHMARK(BM_ProductRateChange)->Unit(benchmark::kMillisecond);

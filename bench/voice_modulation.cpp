// Cost per sample of each voice-modulation type, one block of 256 at a time, with the inputs a voice gives
// them (clock ticks, a held gate, a pitch, modulation signals).
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modules/voice_modulation/delay_fade_envelope.h"
#include "modules/voice_modulation/direct_sync_lfo.h"
#include "modules/voice_modulation/modulation_matrix.h"
#include "modules/voice_modulation/param_proxy.h"
#include "modules/voice_modulation/sync_lfo.h"
#include "modules/voice_modulation/vn_stereo_lfo.h"
#include "modules/voice_modulation/zv_sync_lfo.h"
#include "modules/voice_modulation/zv_vadsr2.h"
#include "modules/voice_modulation/zv_voltage_vibrato.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Times voice-modulation modules by driving their records directly, without a graph around them. A
// ModulationBench takes a record, gives its ports buffers and marks them connected; a benchmark
// then sends parameters, writes the input buffers and calls run(), which processes the same inputs
// block after block. Parameters and inputs must therefore be in place before run(). The parameter
// proxy has a loop of its own, because its input has to change between blocks and its result goes
// to a second record. The creation lines repeat this block size as text, so the two have to be
// changed together.
constexpr int block = 256;

// A record with one block-sized buffer per port, every port connected.
class ModulationBench
{
public:
    // Takes ownership of the record, which the destructor frees. Buffers are laid out inputs
    // first, then outputs: with 3 inputs and 2 outputs, indices 0 to 2 are inputs and 3 to 4 are
    // outputs. input() and run() count on that order.
    explicit ModulationBench(t_module* record) : record_(record)
    {
        const int ports = record_->input_count + record_->output_count;
        // All buffers exist before their addresses are taken below, and the outer vector is not
        // resized afterwards, so the pointers in the table stay valid.
        buffers_.assign(static_cast<size_t>(ports), std::vector<float>(block, 0.0f));
        for (std::vector<float>& buffer : buffers_)
            table_.push_back({buffer.data(), nullptr});
        // Taken only once the table is complete, since push_back may move its storage while it
        // grows.
        record_->buffer_table = table_.data();
        for (int k = 1; k <= record_->input_count; ++k)
            module_input_port(record_, k)->state = port_receiving;
        for (int k = 1; k <= record_->output_count; ++k)
            module_output_port(record_, k)->state = port_sending;
    }
    ~ModulationBench()
    {
        // The table and its buffers belong to this object's vectors, not to the record, so the
        // record is detached from them before it is freed.
        record_->buffer_table = nullptr;
        module_free_tree(record_);
    }
    // A copy would free the same record twice, and the record's table would still point into the
    // first object's buffers.
    ModulationBench(const ModulationBench&) = delete;
    ModulationBench& operator=(const ModulationBench&) = delete;

    t_module* record() { return record_; }
    // Ports are numbered from 1 and nothing checks the range: a number just past the inputs gives
    // an output's buffer. Callers may change the samples but not the vector's size, because the
    // record's table holds its address.
    std::vector<float>& input(int number) { return buffers_[static_cast<size_t>(number - 1)]; }

    // The kind decides which value field is filled. For message_int the number is cut to an
    // integer, so 20.0 arrives as 20 but 0.1 would arrive as 0; fractional settings need another
    // kind. The message lives on the stack and is gone when the call returns.
    void send(int kind, int id, float value)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        if (kind == message_int)
            message.value.integer = static_cast<int>(value);
        else
            message.value.real = value;
        record_->set_parameter(record_, &message);
    }

    // The inputs are not rewritten between blocks, so a held gate stays high and a sine starts
    // again at each block. Items are samples per channel, however many ports the module has.
    void run(benchmark::State& state)
    {
        for (auto _ : state)
        {
            record_->process(record_, block);
            // The last buffer is the last output port's, given the inputs-first layout.
            benchmark::DoNotOptimize(buffers_.back().data());
        }
        state.SetItemsProcessed(state.iterations() * block);
    }

private:
    t_module* record_;
    std::vector<std::vector<float>> buffers_;
    std::vector<t_port_buffers> table_;
};

// The spacing should divide the block size, or the gap across the block boundary comes out short.
// With 16, ticks fall at 0, 16 and so on to 240, and the next block's first tick is again 16
// samples later. A spacing of 0 would divide by zero.
void fill_ticks(std::vector<float>& buffer, int spacing)
{
    for (int k = 0; k < block; ++k)
        buffer[static_cast<size_t>(k)] = k % spacing == 0 ? 1.0f : 0.0f;
}

// The step is in radians per sample and the phase starts at 0. With 0.01 the last sample is
// sin(2.55), about 0.56, so a repeated block jumps back to 0 from there.
void fill_sine(std::vector<float>& buffer, float step)
{
    for (int k = 0; k < block; ++k)
        buffer[static_cast<size_t>(k)] = std::sin(step * static_cast<float>(k));
}

// Argument: the wave type, 0 sine .. 4 gliding random; synced to ticks 16 samples apart, gate held.
void zv_sync_lfo_per_sample(benchmark::State& state)
{
    ModulationBench lfo(create_zv_sync_lfo("44100 256 lfo"));
    lfo.send(message_int, 5, 20.0f);
    lfo.send(message_int, 6, static_cast<float>(state.range(0)));
    lfo.send(message_int, 20, 64.0f);
    fill_ticks(lfo.input(1), 16);
    // Input 2 stays at 1 in every block, so after the first block it offers no new rising edge.
    std::fill(lfo.input(2).begin(), lfo.input(2).end(), 1.0f);
    fill_sine(lfo.input(3), 0.01f);
    lfo.run(state);
}

// Argument: the wave type, 0 triangle .. 3 random steps; on the internal clock.
void sync_lfo_per_sample(benchmark::State& state)
{
    // No input is written here: the ports count as connected but carry the zeros the constructor
    // put there.
    ModulationBench lfo(create_sync_lfo("44100 256 lfo"));
    lfo.send(message_int, 4, 20.0f);
    lfo.send(message_int, 5, static_cast<float>(state.range(0)));
    lfo.run(state);
}

// Argument: the Waveshape, 0 sine .. 5 skewed triangle; free running.
void direct_sync_lfo_per_sample(benchmark::State& state)
{
    ModulationBench lfo(create_class_module<DirectSyncLFO>("44100 256 lfo"));
    // The shape goes as a real number here, whereas the two LFO benchmarks above send their wave
    // type as an integer.
    lfo.send(message_direct_value, 3, static_cast<float>(state.range(0)));
    lfo.send(message_direct_value, 6, 300.0f);
    lfo.run(state);
}

// Argument: the waveform, 0 "Sine" .. 6 "Random Ramp"; spinning.
void vn_stereo_lfo_per_sample(benchmark::State& state)
{
    ModulationBench lfo(create_class_module<VnStereoLfoModule>("44100 256 lfo"));
    lfo.send(message_int, 1, static_cast<float>(state.range(0)));
    lfo.send(message_int, 6, 0.0f);
    lfo.send(message_direct_value, 2, 3.0f);
    lfo.run(state);
}

void zv_voltage_vibrato_per_sample(benchmark::State& state)
{
    ModulationBench vibrato(create_zv_voltage_vibrato("44100 256 0 vib"));
    // Sent as a real number, because send() would cut 0.1 to 0 as a message_int.
    vibrato.send(message_direct_value, 7, 0.1f);
    vibrato.send(message_direct_value, 5, 5.0f);
    std::fill(vibrato.input(1).begin(), vibrato.input(1).end(), 1.0f);
    std::fill(vibrato.input(2).begin(), vibrato.input(2).end(), 0.25f);
    vibrato.run(state);
}

// Argument: 1 for curved segments. A short looping attack-decay keeps segments starting as well as stepping.
void zv_vadsr2_per_sample(benchmark::State& state)
{
    ModulationBench envelope(create_class_module<ZvVadsr2Module>("44100 256 env"));
    envelope.send(message_int, 12, static_cast<float>(state.range(0)));
    envelope.send(message_direct_value, 1, 0.005f);
    envelope.send(message_direct_value, 2, 0.005f);
    envelope.send(message_int, 15, 1.0f);
    // Input 1 never falls during the run, so it cannot restart the envelope; new segments have to
    // come from the looping.
    std::fill(envelope.input(1).begin(), envelope.input(1).end(), 1.0f);
    std::fill(envelope.input(2).begin(), envelope.input(2).end(), 0.8f);
    envelope.run(state);
}

// Argument: sources and targets, every pair with an amount.
void modulation_matrix_per_sample(benchmark::State& state)
{
    // The work grows with the square of this number while items still count samples: side 2 has 4
    // pairs per sample, side 8 has 64.
    const int side = static_cast<int>(state.range(0));
    const std::string line = "44100 256 " + std::to_string(side) + " " + std::to_string(side) + " matrix";
    ModulationBench matrix(create_class_module<DirectModulationMatrixModule>(line.c_str()));
    // Parameter ids count the pairs from 0, so side 4 uses 0 to 15, while the input ports below
    // count from 1.
    for (int id = 0; id < side * side; ++id)
        matrix.send(message_direct_value, id, 0.25f);
    // Each input gets its own step, from 0.01 for the first to 0.08 for the eighth, so the sources
    // differ.
    for (int k = 1; k <= side; ++k)
        fill_sine(matrix.input(k), 0.01f * static_cast<float>(k));
    matrix.run(state);
}

// Delay and fade running, all ten signals faded.
void delay_fade_envelope_per_sample(benchmark::State& state)
{
    ModulationBench envelope(create_class_module<DirectDelayFadeEnvelope>("44100 256 fade"));
    envelope.send(message_direct_value, 1, 0.01f);
    envelope.send(message_direct_value, 2, 10.0f);
    std::fill(envelope.input(1).begin(), envelope.input(1).end(), 1.0f);
    // Input 1 is held at 1 above; the ten signals are inputs 2 to 11, all carrying the same sine.
    for (int k = 2; k <= 11; ++k)
        fill_sine(envelope.input(k), 0.02f);
    envelope.run(state);
}

// A moving input: one parameter message to the target every block.
void param_proxy_per_sample(benchmark::State& state)
{
    // Declared before the proxy so that it is destroyed after it, and the proxy never outlives the
    // record it was pointed at. The loop does not process this record, so the matrix's own audio
    // work is not in the figure.
    ModulationBench target(create_class_module<DirectModulationMatrixModule>("44100 256 1 1 target"));
    ModulationBench proxy(create_class_module<DirectParamProxy>("44100 256 proxy"));
    // The target has to be declared to the proxy before the first block is processed.
    proxy.record()->set_capability(proxy.record(), module_proxy_declaration, target.record(), 0);
    float value = 0.0f;
    for (auto _ : state)
    {
        // The value differs from the last one in every iteration, also when it falls back to 0
        // after reaching 1, so the proxy sees a change each time.
        value = value < 1.0f ? value + 0.01f : 0.0f;
        // Only the block's first sample is written; the others keep the constructor's zeros.
        proxy.input(1)[0] = value;
        proxy.record()->process(proxy.record(), block);
        // No output buffer is read here, so this makes the compiler treat the writes to memory as
        // needed.
        benchmark::ClobberMemory();
    }
    // The cost of one message is spread over the 256 samples of its block.
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

// DenseRange includes both ends, so 0 to 4 gives five runs, one per wave type; a new type needs
// the upper end raised.
BENCHMARK(zv_sync_lfo_per_sample)->DenseRange(0, 4)->ArgName("wave");
BENCHMARK(sync_lfo_per_sample)->DenseRange(0, 3)->ArgName("wave");
BENCHMARK(direct_sync_lfo_per_sample)->DenseRange(0, 5)->ArgName("shape");
BENCHMARK(vn_stereo_lfo_per_sample)->DenseRange(0, 6)->ArgName("waveform");
BENCHMARK(zv_voltage_vibrato_per_sample);
BENCHMARK(zv_vadsr2_per_sample)->Arg(0)->Arg(1)->ArgName("curved");
BENCHMARK(modulation_matrix_per_sample)->Arg(2)->Arg(4)->Arg(8)->ArgName("side");
BENCHMARK(delay_fade_envelope_per_sample);
BENCHMARK(param_proxy_per_sample);

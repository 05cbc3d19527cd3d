// The analog voice as the instrument plays it, one held note: oscillator (sawtooth) -> multimode filter
// (low-pass) -> envelope -> amplifier, each a module record reading the one before through its buffer; in
// the swept variant a second envelope moves the filter's cutoff, as the instrument's filter envelope does.
// Beside it the floor a voice of this shape can cost: a naive sawtooth through one fixed biquad low-pass,
// shaped by a one-pole envelope, in one loop. Both count nanoseconds per voice-sample in the same run.
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

void send_position(t_module* record, int id, int position)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = position;
    record->set_parameter(record, &message);
}

// Each record's buffer table points into shared blocks: ports listed as inputs then outputs.
class Voice
{
public:
    explicit Voice(bool swept = false)
        : blocks_(count, std::vector<float>(block, 0.0f)), vco_(create_zv_vco("44100 256 osc")),
          filter_(create_zv_multimode_filter("44100 256 filter")),
          envelope_(create_zv_vadsr("44100 256 0.01 0.3 0.7 0.3 env")), amp_(create_zv_amp("44100 256 amp")),
          sweep_(swept ? create_zv_vadsr("44100 256 0.01 0.3 0.2 0.3 sweep") : nullptr)
    {
        wire(vco_, {gate, pitch, silence, silence}, {saw, spare});
        wire(filter_, {saw, silence, silence, cutoff_sweep, silence, silence, silence}, {filtered});
        wire(envelope_, {gate, velocity}, {level});
        wire(amp_, {filtered, silence, level, silence, silence, silence, silence}, {left, right});
        if (sweep_ != nullptr)
        {
            wire(sweep_, {sweep_gate, velocity}, {cutoff_sweep});
            send_position(filter_, 8, 64); // the envelope's depth on the cutoff
        }
        send_position(vco_, 4, 1);  // sawtooth
        send_position(vco_, 5, 64); // one octave per volt
        send_position(amp_, 1, 100); // a sounding level (position 0 is silence)
        std::fill(blocks_[gate].begin(), blocks_[gate].end(), 1.0f);
        std::fill(blocks_[velocity].begin(), blocks_[velocity].end(), 0.8f);
    }
    ~Voice()
    {
        for (t_module* record : {vco_, filter_, envelope_, amp_, sweep_})
            if (record != nullptr)
                module_free_tree(record);
    }
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void process()
    {
        // The note is struck again every ten seconds (one block off), so however long the benchmark runs it
        // measures a played note, never one whose sustain has run out.
        const long in_note = blocks_done_ % note_blocks;
        if (in_note >= note_blocks - 2)
            std::fill(blocks_[gate].begin(), blocks_[gate].end(), in_note == note_blocks - 2 ? 0.0f : 1.0f);
        if (sweep_ != nullptr)
        {
            // Its own gate, on for 150 blocks in every 170, so the cutoff keeps moving however long it runs.
            std::fill(blocks_[sweep_gate].begin(), blocks_[sweep_gate].end(),
                      blocks_done_ % 170 < 150 ? 1.0f : 0.0f);
            sweep_->process(sweep_, block);
        }
        ++blocks_done_;
        for (t_module* record : {vco_, filter_, envelope_, amp_})
            record->process(record, block);
    }
    const float* out() const { return blocks_[left].data(); }

private:
    enum Block
    {
        silence,
        gate,
        pitch,
        velocity,
        saw,
        spare,
        filtered,
        level,
        left,
        right,
        cutoff_sweep,
        sweep_gate,
        count
    };

    void wire(t_module* record, std::initializer_list<int> inputs, std::initializer_list<int> outputs)
    {
        record->buffer_table = new t_port_buffers[inputs.size() + outputs.size()];
        int port = 0;
        for (int index : inputs)
            record->buffer_table[port++] = {blocks_[static_cast<size_t>(index)].data(), nullptr};
        for (int index : outputs)
            record->buffer_table[port++] = {blocks_[static_cast<size_t>(index)].data(), nullptr};
    }

    std::vector<std::vector<float>> blocks_;
    t_module* vco_;
    t_module* filter_;
    t_module* envelope_;
    t_module* amp_;
    t_module* sweep_;
    static constexpr long note_blocks = 44100 * 10 / block;
    long blocks_done_ = 0;
};

void per_voice_sample(benchmark::State& state)
{
    state.counters["per_voice_sample"] =
        benchmark::Counter(static_cast<double>(block),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument 1: the cutoff swept by its envelope (the filter's modulated path), 0: standing still.
void reference_voice(benchmark::State& state)
{
    Voice voice(state.range(0) != 0);
    // Past the attack and decay, into the held note.
    for (int k = 0; k < 200; ++k)
        voice.process();
    for (auto _ : state)
    {
        voice.process();
        benchmark::DoNotOptimize(voice.out());
        benchmark::ClobberMemory();
    }
    per_voice_sample(state);
}
BENCHMARK(reference_voice)->Arg(0)->Arg(1)->ArgName("swept");

// The voice's filter alone on the same signals: a 110 Hz sawtooth and, swept, the cutoff envelope of the
// voice above, both rendered beforehand for a whole gate cycle and handed over block by block.
class FilterAlone
{
public:
    explicit FilterAlone(bool swept)
        : filter_(create_zv_multimode_filter("44100 256 filter")), saw_(cycle * block),
          sweep_(cycle * block, 0.0f), silence_(block, 0.0f), out_(block, 0.0f)
    {
        float phase = 0.0f;
        for (float& x : saw_)
        {
            phase += 110.0f / 44100.0f;
            phase -= phase >= 1.0f ? 1.0f : 0.0f;
            x = 2.0f * phase - 1.0f;
        }
        if (swept)
        {
            render_sweep();
            send_position(filter_, 8, 64);
        }
        filter_->buffer_table = new t_port_buffers[8];
        for (int port = 0; port < 8; ++port)
            filter_->buffer_table[port] = {port == 7 ? out_.data() : silence_.data(), nullptr};
    }
    ~FilterAlone() { module_free_tree(filter_); }
    FilterAlone(const FilterAlone&) = delete;
    FilterAlone& operator=(const FilterAlone&) = delete;

    void process()
    {
        const size_t at = static_cast<size_t>(blocks_done_ % cycle) * block;
        ++blocks_done_;
        filter_->buffer_table[0].samples = saw_.data() + at;
        filter_->buffer_table[3].samples = sweep_.data() + at;
        filter_->process(filter_, block);
    }
    const float* out() const { return out_.data(); }

private:
    static constexpr int cycle = 170;

    void render_sweep()
    {
        t_module* envelope = create_zv_vadsr("44100 256 0.01 0.3 0.2 0.3 sweep");
        std::vector<float> gate(block), velocity(block, 0.8f);
        envelope->buffer_table = new t_port_buffers[3];
        envelope->buffer_table[0] = {gate.data(), nullptr};
        envelope->buffer_table[1] = {velocity.data(), nullptr};
        for (int k = 0; k < cycle; ++k)
        {
            std::fill(gate.begin(), gate.end(), k < 150 ? 1.0f : 0.0f);
            envelope->buffer_table[2] = {sweep_.data() + static_cast<size_t>(k) * block, nullptr};
            envelope->process(envelope, block);
        }
        module_free_tree(envelope);
    }

    t_module* filter_;
    std::vector<float> saw_, sweep_, silence_, out_;
    long blocks_done_ = 0;
};

// Argument 1: the cutoff swept, 0: standing still.
void filter_alone(benchmark::State& state)
{
    FilterAlone filter(state.range(0) != 0);
    for (int k = 0; k < 200; ++k)
        filter.process();
    for (auto _ : state)
    {
        filter.process();
        benchmark::DoNotOptimize(filter.out());
        benchmark::ClobberMemory();
    }
    per_voice_sample(state);
}
BENCHMARK(filter_alone)->Arg(0)->Arg(1)->ArgName("swept");

// 110 Hz sawtooth, a low-pass biquad at 2 kHz with Q 0.707 (coefficients worked out once), and an
// envelope gliding to its sustain by a one-pole step.
void floor_voice(benchmark::State& state)
{
    const float increment = 110.0f / 44100.0f;
    const double w = 2.0 * 3.141592653589793 * 2000.0 / 44100.0;
    const double alpha = std::sin(w) / (2.0 * 0.7071067811865476);
    const double a0 = 1.0 + alpha;
    const float b0 = static_cast<float>((1.0 - std::cos(w)) / 2.0 / a0);
    const float b1 = 2.0f * b0;
    const float a1 = static_cast<float>(-2.0 * std::cos(w) / a0);
    const float a2 = static_cast<float>((1.0 - alpha) / a0);
    std::vector<float> out(block);
    float phase = 0.0f, x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f, envelope = 0.0f;
    const float sustain = 0.7f, speed = 0.001f;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            phase += increment;
            phase -= phase >= 1.0f ? 1.0f : 0.0f;
            const float x = 2.0f * phase - 1.0f;
            const float y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            envelope += speed * (sustain - envelope);
            out[static_cast<size_t>(i)] = y * envelope;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_voice_sample(state);
}
BENCHMARK(floor_voice);
} // namespace

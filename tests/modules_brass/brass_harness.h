// A brass record under test: one buffer per port, gate and pitch inputs driven per block, and the pitch
// of the output measured from its upward zero crossings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "tests/support/record_module_fixture.h"

enum BrassInput
{
    pitch_in = 0,
    pressure_in = 1,
    gate_in = 2,
    vibrato_in = 3,
    wheel_in = 4,
    breath_in = 5,
    bend_in = 6,
};

class BrassHarness
{
public:
    static constexpr int ports = 9;

    explicit BrassHarness(const std::string& line = "44100 64 horn", int block = 64)
        : block_(block), buffers_(ports, std::vector<float>(block, 0.0f))
    {
        record_ = create_brass(line.c_str());
        if (record_ == nullptr)
            return;
        record_->buffer_table = new t_port_buffers[ports];
        for (int k = 0; k < ports; ++k)
            record_->buffer_table[k] = {buffers_[k].data(), nullptr};
    }
    ~BrassHarness()
    {
        if (record_ != nullptr)
            module_free_tree(record_);
    }
    BrassHarness(const BrassHarness&) = delete;
    BrassHarness& operator=(const BrassHarness&) = delete;

    t_module* record() { return record_; }
    t_brass* state() { return brass_of(record_); }
    int block() const { return block_; }

    void set(int id, float value)
    {
        t_message message{};
        message.kind = message_direct_value;
        message.parameter_id = id;
        message.value.real = value;
        record_->set_parameter(record_, &message);
    }

    // Holds every input at a value for the next blocks.
    void hold(int input, float value) { std::fill(buffers_[input].begin(), buffers_[input].end(), value); }
    std::vector<float>& input(int k) { return buffers_[k]; }
    const std::vector<float>& output() const { return buffers_[7]; }
    const std::vector<float>& fundamental() const { return buffers_[8]; }

    // Runs `samples` samples (whole blocks), keeping both outputs.
    void run(int samples, std::vector<float>* out = nullptr, std::vector<float>* fund = nullptr)
    {
        for (int done = 0; done < samples; done += block_)
        {
            record_->process(record_, block_);
            if (out != nullptr)
                out->insert(out->end(), buffers_[7].begin(), buffers_[7].end());
            if (fund != nullptr)
                fund->insert(fund->end(), buffers_[8].begin(), buffers_[8].end());
        }
    }

    // Starts a note: the gate rises inside the block, pitch and velocity held.
    void noteOn(int note, float velocity)
    {
        hold(pitch_in, (note - 60) / 12.0f);
        hold(pressure_in, velocity);
        hold(gate_in, 1.0f);
    }
    void noteOff() { hold(gate_in, 0.0f); }

private:
    t_module* record_ = nullptr;
    int block_;
    std::vector<std::vector<float>> buffers_;
};

// The frequency of a signal from its upward zero crossings (interpolated), over the stretch given.
inline double measured_frequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    return count > 0 ? count * rate / (last - first) : 0.0;
}

inline double cents(double measured, double wanted)
{
    return 1200.0 * std::log2(measured / wanted);
}

// The equal-tempered frequency of a note.
inline double note_hz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < to && i < x.size(); ++i, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

// A scalar parameter of the module, with its range.
struct BrassScalar
{
    int id;
    float min;
    float max;
};

inline std::vector<BrassScalar> brass_scalars(t_module* record)
{
    std::vector<BrassScalar> out;
    for (const t_parameter_entry* e = record->parameters->head; e != nullptr; e = e->next)
    {
        if (auto* f = dynamic_cast<BrassFloat*>(e->parameter))
            out.push_back({f->id, f->lowerBound, f->upperBound});
        else if (auto* i = dynamic_cast<BrassInt*>(e->parameter))
            out.push_back({i->id, i->lowerBound, i->upperBound});
    }
    return out;
}

// The first sample at which two renders part; their length when none does.
inline size_t first_apart(const std::vector<float>& a, const std::vector<float>& b)
{
    size_t k = 0;
    while (k < a.size() && k < b.size() && std::memcmp(&a[k], &b[k], sizeof(float)) == 0)
        ++k;
    return k;
}

// The module's patch text, and a load of some.
inline std::string saved_text(t_module* record)
{
    std::ostringstream out;
    module_default_save(record, out, "");
    return out.str();
}

inline void load_text(t_module* record, const std::string& text)
{
    std::istringstream in(text + "}\n");
    module_default_load(record, in);
}

// The created instrument with only the weak-reed retuning run ("strong_reed" 0, then "tune_instrument"):
// switching the strong reed off gives every note back the table's lip (649.2283 Hz) and the gains of the
// editor defaults, and each bore is retuned on its own.
inline bool retune_for_weak_reed(BrassHarness& h)
{
    h.set(brass_strong_reed, 0);
    h.set(brass_tune_instrument, 1);
    const bool ran = brass_finish_retuning(h.record());
    h.run(h.block());
    return ran;
}

// One lip frequency and width for all notes, with the lip's part in the impedance taken into account, under
// the weak reed: the voicing the closer retuning starts from.
inline void closer_voicing(BrassHarness& h)
{
    h.set(brass_full_range, 1);
    h.set(brass_reed_frequency, 649.2283f);
    h.set(brass_reed_W, 0.003f);
    h.set(brass_full_range, 0);
    h.set(brass_z_cor, 0.3f);
    h.set(brass_strong_reed, 0);
}

// The closer voicing and the bores retuned note by note (the weak-reed tables): an instrument whose notes
// sound near their pitch.
inline bool voice_and_retune(BrassHarness& h)
{
    closer_voicing(h);
    h.set(brass_sustain_time_auto, 5000.0f);
    h.set(brass_tune_instrument, 1);
    const bool ran = brass_finish_retuning(h.record());
    h.run(h.block());
    return ran;
}

// The brass instrument per voice-sample against two floors: that of any wave-guide wind (one delay line
// closed by a one-pole reflection, driven by a memoryless lip) and that of the brass model's own
// arithmetic. All run in this binary, so their ratios hold on any machine; the reference toolkits' brass
// sits a little above the first floor.
#include "modules/brass/brass.h"
#include "modules/brass/brass_state.h"
#include "tests/support/record_module_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 256;

// A power-of-two line read one period back, a one-pole low-pass in the loop, and a clipped lip.
struct FloorLoop
{
    std::vector<double> line = std::vector<double>(4096, 0.0);
    int pos = 0;
    int delay;
    double lp = 0.0;

    explicit FloorLoop(int period) : delay(period) {}

    float tick(double mouth)
    {
        const double back = line[(pos - delay) & 4095];
        lp = 0.5 * lp + 0.5 * back;
        const double d = mouth - lp;
        const double flow = d * (0.9 - 0.5 * d * d);
        line[pos] = -0.95 * lp + flow;
        pos = (pos + 1) & 4095;
        return static_cast<float>(flow);
    }
};

void brass_floor_delay_one_pole(benchmark::State& state)
{
    FloorLoop voice(168);
    std::vector<float> out(block);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[i] = voice.tick(0.8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The arithmetic each sample of the brass model does by its definition, taken from a sounding voice and
// run with nothing around it: no controls, crossfades, noise, guards or outputs beyond the two signals.
// The lip's seven-term recursion, two lip openings (an arc tangent each) joined through the tanh table,
// the flow's two square roots and one division, the bore's ten taps of recursion and reflection and the
// four-tap band-pass. From one sample to the next it waits on the chain the model waits on: last flow
// and pressure, lip, opening, flow. Its time is the floor of the model as defined.
struct BrassChainFloor
{
    const t_brass& voice;
    const double* tanh_table = brass_tanh_table();
    std::vector<double> p, u, x, y;
    int pos;
    const int note;
    double ro_r, c_ro, rv, half_rv_r, rv_r, gamma, zeta, betau;

    explicit BrassChainFloor(const t_brass& sounding, double ro, double viscosity)
        : voice(sounding), p(sounding.pressure_line, sounding.pressure_line + brass_line_size),
          u(sounding.flow_line, sounding.flow_line + brass_line_size),
          x(sounding.opening_line, sounding.opening_line + brass_line_size),
          y(sounding.fundamental_line, sounding.fundamental_line + brass_line_size), pos(sounding.line_pos),
          note(sounding.current_note), ro_r(1.0 / ro), c_ro(4.0 * (0.5 - std::atan(4.0 / ro) / M_PI)),
          rv(viscosity), half_rv_r(0.5 / viscosity), rv_r(1.0 / viscosity), gamma(sounding.gamma),
          zeta(sounding.zeta), betau(sounding.betau.current)
    {
    }

    int at(int m) const { return (pos - m) & (brass_line_size - 1); }
    double opening(double o) const { return brass_atan(o * ro_r) * (o * M_1_PI) + (0.5 * o + c_ro); }
    double taps(const double* cu, const double* cp, int first) const
    {
        double sum = 0.0;
        for (int k = 0; k < 5; ++k)
            sum += cu[k] * u[at(first + k)] + cp[k] * p[at(first + k)];
        return sum;
    }

    float tick()
    {
        const t_brass& v = voice;
        const t_brass_bore& bore = v.tables.bore;
        auto P = [&](int m) { return u[at(m)] * u[at(m)] * betau + p[at(m)]; };
        const double xn = v.aa2 * x[at(2)] + v.aaD * x[at(v.Da)] + v.aaDm1 * x[at(v.Da + 1)] + v.ba2 * P(2) +
                          v.baDm1 * P(v.Da + 1) + v.aa1 * x[at(1)] + v.ba1 * P(1);
        const double h = taps(bore.bc[note] + 1, bore.ac[note] + 1, 1) +
                         taps(bore.bcD[note], bore.acD[note], v.tables.note_delay[note]);
        const double z = bore.bc[note][0];
        double area = opening(xn + (1.0 - gamma));
        const double ap = opening(x[at(v.Dm)] + (1.0 - gamma));
        const double t = brass_table_nonlinearity(tanh_table, ap - area);
        area = 0.5 * (ap + area) + t * (0.5 * (area - ap));
        const double gain = std::max(zeta * area, 1e-6);
        const double d = gamma - h;
        const double q = z * gain;
        const double hh = half_rv_r * q * (std::sqrt(4.0 * rv + q * q) + q);
        const double c = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0);
        const double tn = brass_table_nonlinearity(tanh_table, d * rv_r);
        const double root = 4.0 * d * (tn + c * hh) / (hh + 1.0) + q * q;
        const double step = 0.5 * c * gain * std::sqrt(std::max(root, 0.0)) - 0.5 * c * z * gain * gain;
        const double flow = step;
        const double pressure = z * flow + h;
        const double* fb = v.fundamental_bp_b[note];
        const double* fa = v.fundamental_bp_a[note];
        double band = fb[0] * pressure;
        for (int k = 1; k <= 4; ++k)
            band += fb[k] * p[at(k)] - fa[k] * y[at(k)];
        p[pos] = pressure;
        u[pos] = flow;
        x[pos] = xn;
        y[pos] = band;
        pos = (pos + 1) & (brass_line_size - 1);
        return static_cast<float>(band);
    }
};

void set_value(t_module* record, int id, float value)
{
    t_message message{};
    message.kind = message_direct_value;
    message.parameter_id = id;
    message.value.real = value;
    record->set_parameter(record, &message);
}

// The created instrument retuned for a weak reed, holding note 60 at velocity 0.8 with its gate open.
void play_retuned_voice(RecordModule& brass, float hole_closing_time)
{
    t_module* record = brass.record();
    record->sink = nullptr;
    set_value(record, brass_strong_reed, 0.0f);
    set_value(record, brass_sustain_time_auto, 5000.0f);
    set_value(record, brass_tune_instrument, 1.0f);
    brass_finish_retuning(record);
    set_value(record, brass_hole_closing_time, hole_closing_time);
    brass.fill(1, 0.0f);
    brass.fill(2, 0.8f);
    brass.fill(3, 1.0f);
}

// The RMS of the last block, to show which voices sound.
void report_level(benchmark::State& state, const float* out)
{
    double sum = 0.0;
    for (int i = 0; i < block; ++i)
        sum += static_cast<double>(out[i]) * out[i];
    state.counters["level"] = std::sqrt(sum / block);
}

// One voice of the retuned instrument. Range 0 holds a sounding note: the gate dips for one sample every
// 4 s, a legato re-articulation, so that the automatic release (5 s) never comes. Range 1 changes note
// every 172 blocks with a crossfade of 200 ms. Range 2 is a voice whose note has been released
// automatically while its gate stays open: what a silent voice costs.
void brass_voice_sample(benchmark::State& state)
{
    RecordModule brass(create_brass, "44100 256 b", block);
    const int mode = static_cast<int>(state.range(0));
    play_retuned_voice(brass, mode == 1 ? 200.0f : 0.0f);
    // 5 s of sustain, 1 s of release and some silence.
    if (mode == 2)
        for (int k = 0; k < 7 * 44100 / block; ++k)
            brass.process(block);
    int blocks = 0;
    for (auto _ : state)
    {
        if (mode == 0)
        {
            const bool dip = blocks++ % 689 == 0;
            brass.fill(3, 1.0f);
            if (dip)
                brass.in(3)[0] = 0.0f;
        }
        if (mode == 1)
        {
            const int phase = blocks++ % 172;
            brass.fill(3, phase == 0 ? 0.0f : 1.0f);
            if (phase == 0)
                brass.fill(1, (blocks / 172) % 2 ? 0.0f : 7.0f / 12.0f);
        }
        brass.process(block);
        benchmark::DoNotOptimize(brass.out(1));
    }
    state.SetItemsProcessed(state.iterations() * block);
    report_level(state, brass.out(1));
}

// The chain floor beside the full voice: the voice of range 0 after a second of its note.
void brass_floor_chain(benchmark::State& state)
{
    RecordModule brass(create_brass, "44100 256 b", block);
    play_retuned_voice(brass, 0.0f);
    for (int k = 0; k < 44100 / block; ++k)
        brass.process(block);
    const t_brass* self = brass_of(brass.record());
    BrassChainFloor voice(*self, brass_value(self, brass_reed_opening),
                          brass_value(self, brass_reed_viscosity));
    std::vector<float> out(block);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[i] = voice.tick();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    report_level(state, out.data());
}
} // namespace

BENCHMARK(brass_floor_delay_one_pole);
BENCHMARK(brass_floor_chain);
BENCHMARK(brass_voice_sample)->Arg(0)->Arg(1)->Arg(2);

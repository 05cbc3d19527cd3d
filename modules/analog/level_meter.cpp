#include "modules/analog/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"

namespace
{
constexpr int lampCount = 15;
constexpr int levelPositionId = 20;
constexpr int overloadId = 21;
constexpr int peakPositionId = 22;
constexpr int levelRefreshInterval = 1057;
// Below this a follower has long been silent; flushing keeps its state out of the denormal range.
constexpr double silentLevel = 1e-20;

// The follower runs in double precision so that a steady input settles on its exact level (a constant 0.5
// reads as 1.0, full scale) instead of stopping a rounding step short of it.
struct t_level_state
{
    t_module header;
    float samplingRate;
    double coefficient;
    double coefficientMinusOne;
    double level;
    double peak;
    int previousLamps[lampCount];
    int lamps[lampCount];
    int lastLevelPosition;
    int lastPeakPosition;
    int lastOverload;
    int refreshCountdown;
};

struct t_rms_state
{
    t_module header;
    float samplingRate;
    double coefficient;
    double coefficientMinusOne;
    float output;
};

constexpr auto level_state = record_state<t_level_state>;

// Quarter decibels of the follower value: 127 at 1.0 and above, 0 at -31.75 dB and below (or no number).
int level_position(double x)
{
    const double p = 80.0 * std::log10(x + 1e-10);
    if (p >= 0.0)
        return 127;
    if (!(p > -127.0))
        return 0;
    return static_cast<int>(p + 127.0);
}

// One lamp per 3 dB, 14 at 1.0; a value with no number lights none.
int lamp_index(double x)
{
    const double q = 6.6666667 * std::log10(x + 1e-10) + 14.0;
    if (!(q > -1.0))
        return -1;
    return q > 100.0 ? 100 : static_cast<int>(q);
}

void light_lamps(t_level_state* state, int peakLamp)
{
    const int lit = std::min(std::max(lamp_index(state->level), 0), 14);
    for (int j = 0; j < lit; ++j)
        state->lamps[j] = 1;
    if (peakLamp >= 0)
        state->lamps[peakLamp] = 1;
}

// Reports the lamps that changed and clears the bar for the next refresh.
void report_lamps(t_module* record)
{
    t_level_state* state = level_state(record);
    for (int j = 0; j < lampCount; ++j)
    {
        if (state->lamps[j] != state->previousLamps[j])
            record_report_int(record, j + 1, state->lamps[j]);
        state->previousLamps[j] = state->lamps[j];
        state->lamps[j] = 0;
    }
}

void report_overload(t_module* record)
{
    t_level_state* state = level_state(record);
    const int overload = state->peak > 1.0 ? 1 : 0;
    if (overload != state->lastOverload)
        record_report_int(record, overloadId, overload);
    state->lastOverload = overload;
}

// The block handler's lamp for a peak above the level: lamp 15 beyond 1.0, else lamp q + 1.
void refresh_block(t_module* record)
{
    t_level_state* state = level_state(record);
    int peakLamp = -1;
    if (state->peak > state->level)
    {
        const int q = lamp_index(state->peak);
        if (q > 14)
            peakLamp = 14;
        else if (q >= 1)
            peakLamp = q;
    }
    light_lamps(state, peakLamp);
    report_lamps(record);
    report_overload(record);
}

// The per-sample handler lights lamp q + 1 for any peak above the level, lamp 1 at the bottom.
void refresh_sample(t_module* record)
{
    t_level_state* state = level_state(record);
    int peakLamp = -1;
    if (state->peak > state->level)
        peakLamp = std::min(std::max(lamp_index(state->peak), 0), 14);
    light_lamps(state, peakLamp);
    report_lamps(record);
}

bool refresh_due(t_level_state* state)
{
    if (state->refreshCountdown-- >= 0)
        return false;
    state->refreshCountdown = levelRefreshInterval;
    return true;
}

// Silence decays into nothing; a sample with no number must not freeze the meter.
void settle_level(t_level_state* state)
{
    if (!std::isfinite(state->level) || state->level < silentLevel)
        state->level = 0.0;
    if (!std::isfinite(state->peak) || state->peak < silentLevel)
        state->peak = 0.0;
}

void report_level_position(t_module* record)
{
    t_level_state* state = level_state(record);
    const int position = level_position(state->level);
    if (position != state->lastLevelPosition)
        record_report_int(record, levelPositionId, position);
    state->lastLevelPosition = position;
}

// The meter reads its input only while exported: an unexported meter has nothing to show.
struct t_shown_input
{
    static const float* buffer(const t_module* record)
    {
        return record->exported ? module_get_input_buffer(record, level_in_signal) : nullptr;
    }
};

void level_block(t_level_state* state, const float* in, int frames)
{
    t_module* record = &state->header;
    const double a = state->coefficient;
    const double aMinusOne = state->coefficientMinusOne;
    const double decay = (6.0 - aMinusOne) * 0.14285715f;
    const double peakAtStart = state->peak;
    for (int i = 0; i < frames; ++i)
    {
        state->level = a * std::fabs(2.0 * in[i]) - aMinusOne * state->level;
        state->peak = state->level >= state->peak ? state->level : state->peak * decay;
        if (refresh_due(state))
            refresh_block(record);
    }
    report_level_position(record);
    if (state->peak != peakAtStart)
    {
        state->peak = std::min(state->peak, 1.0);
        const int position = level_position(state->peak);
        if (position != state->lastPeakPosition)
            record_report_int(record, peakPositionId, position);
        state->lastPeakPosition = position;
    }
    else
        state->lastPeakPosition = 0;
    settle_level(state);
}

void level_tick_block(t_level_state* state, const float* in, int)
{
    t_module* record = &state->header;
    const double a = state->coefficient;
    const double aMinusOne = state->coefficientMinusOne;
    state->level = a * std::fabs(static_cast<double>(in[0])) - aMinusOne * state->level;
    state->peak =
        state->level >= state->peak ? state->level : state->peak * ((2.0 - aMinusOne) * 0.33333334f);
    settle_level(state);
    if (!refresh_due(state))
        return;
    refresh_sample(record);
    report_level_position(record);
    report_overload(record);
    const int position = level_position(state->peak);
    if (position != state->lastPeakPosition)
        record_report_int(record, peakPositionId, position);
    state->lastPeakPosition = position;
}

// The editor's meter drops to rest whenever a patch is loaded, exported or not.
int level_load(t_module* record, std::istream& in)
{
    skip_parameter_block(record, in);
    record_report_int(record, overloadId, 0);
    record_report_int(record, levelPositionId, 0);
    record_report_int(record, peakPositionId, 0);
    return 0;
}

// A one-pole coefficient for `frequency` at `rate`, kept within 0..1 where the follower is stable.
double one_pole_coefficient(float frequency, float rate)
{
    const double a = static_cast<double>(dsp::two_pi_f * frequency / rate);
    return std::isfinite(a) ? std::min(std::max(a, 0.0), 1.0) : 0.0;
}

// The record of a follower whose one-pole runs at `frequency`; null for a refused line or when memory runs
// out.
template <class State>
State* new_meter_record(CreationLine& creation, const char* type_name, int outputs, float frequency)
{
    State* state = module_new_record<State>(creation, 1, outputs, type_name);
    if (state == nullptr)
        return nullptr;
    state->samplingRate = creation.rate();
    state->coefficient = one_pole_coefficient(frequency, state->samplingRate);
    // Exact in double, so that the follower's gain is exactly one.
    state->coefficientMinusOne = state->coefficient - 1.0;
    return state;
}

void rms_block(t_rms_state* state, const float* in, float* out, int frames)
{
    float y = state->output;
    for (int i = 0; i < frames; ++i)
    {
        y = static_cast<float>(state->coefficient * std::fabs(in[i]) - state->coefficientMinusOne * y);
        // Keeps silence and bad input from leaving denormals or no number at the output.
        if (!(y >= 1e-30f && y <= 3.0e38f))
            y = 0.0f;
        out[i] = y;
    }
    state->output = y;
}

void rms_tick_block(t_rms_state* state, const float* in, float* out, int)
{
    float y = static_cast<float>(state->coefficient * std::fabs(in[0]) - state->coefficientMinusOne * out[0]);
    if (!(y >= 1e-30f && y <= 3.0e38f))
        y = 0.0f;
    out[0] = y;
}

// The meter's level labels: "-inf dB" at 0, then whole decibels up to -offset at 127.
std::vector<std::string> decibel_labels(int offset)
{
    std::vector<std::string> labels{"-inf dB"};
    // Wide, so that no offset a creation line gives can overflow.
    for (long long i = 1; i <= 127; ++i)
        labels.push_back(std::to_string(i - 127 - offset) + " dB");
    return labels;
}

// Whole decibels rounded, at most 0 and at least -127.
int meter_decibels(float value, int lift)
{
    const double db = std::floor(10.0 * std::log10(static_cast<double>(value) + 1e-10) + 0.5) + lift;
    if (!(db > -127.0))
        return -127;
    return static_cast<int>(std::min(db, 0.0));
}

constexpr uint32_t readOnlyFlags = parameter_not_loaded | parameter_not_saved | parameter_no_set;
constexpr float peakDecay = 0.90503776f;
constexpr int peakHoldRefreshes = 100;
constexpr int clipHoldRefreshes = 200;
constexpr float minimumIntegrationTime = 0.01f;
constexpr float maximumIntegrationTime = 5.0f;

const char levelHelp[] =
    R"help({{\b Level} \par VU Meter used to show the RMS (root mean square) value of a signal (1 )help"
    R"help(\par volt full scale).  This module has one input and no output. \par} )help";

const char rmsHelp[] =
    R"help({{\b Rms} \par This module outputs the root mean square of its input, as an )help"
    R"help(\par envelope follower.  The cutoff frequency (the inverse of the integration )help"
    R"help(\par time) is set when the module is created.  This module has no front )help"
    R"help(\par panel control. \par} )help";
} // namespace

t_module* create_level(const char* line)
{
    CreationLine creation(line);
    auto* state = new_meter_record<t_level_state>(creation, "level", 0, 1.0f);
    if (state == nullptr)
        return nullptr;
    state->refreshCountdown = levelRefreshInterval;
    t_module* record = &state->header;
    record->tick = record_block_tick<t_level_state, level_tick_block, t_shown_input>;
    record->process = record_block_process<t_level_state, level_block, t_shown_input>;
    record->set_parameter = module_ignore_message;
    record->save = module_save_nothing;
    record->load = level_load;
    return record;
}

t_module* create_rms(const char* line)
{
    CreationLine creation(line);
    const float cutoff = creation.number();
    auto* state = new_meter_record<t_rms_state>(creation, "rms", 1, cutoff);
    if (state == nullptr)
        return nullptr;
    state->header.tick = record_block_tick<t_rms_state, rms_tick_block, block_in<level_in_signal>,
                                           block_out<level_out_signal>>;
    state->header.process =
        record_block_process<t_rms_state, rms_block, block_in<level_in_signal>, block_out<level_out_signal>>;
    return &state->header;
}

void LevelModule::init(std::istream& arguments)
{
    int offset = 0;
    if (!(arguments >> offset))
    {
        offset = 0;
        arguments.clear();
    }
    const std::vector<std::string> labels = decibel_labels(offset);
    integrationTime.init(IntegrationTime, minimumIntegrationTime, maximumIntegrationTime, 3.0f,
                         "IntegrationTime", DisplayKind::Seconds);
    clip.initWithLabels(Clip, 0, "Clip", "Good", "Clipped", nullptr);
    rms.initWithLabelVector(Rms, 0, "Rms", labels);
    peakLevel.initWithLabelVector(PeakLevel, 0, "Peak", labels);
    registerParameter(&integrationTime, 0);
    registerParameter(&clip, readOnlyFlags);
    registerParameter(&rms, readOnlyFlags);
    registerParameter(&peakLevel, readOnlyFlags);
}

void LevelModule::parameterChanged(int id, int)
{
    if (id != IntegrationTime)
        return;
    float time = integrationTime.value();
    // A stored value outside the range (a hand-edited patch) must not make the follower blow up.
    time = std::isfinite(time) ? std::min(std::max(time, minimumIntegrationTime), maximumIntegrationTime)
                               : maximumIntegrationTime;
    coefficient = static_cast<float>(dsp::two_pi / time) / static_cast<float>(sampleRate);
    coefficientMinusOne = coefficient - 1.0f;
    meanSquare = 0.0f;
}

void LevelModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    if (in == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const float square = in[i] * in[i];
        meanSquare = 1e-23f - meanSquare * coefficientMinusOne + coefficient * square;
        if (square > peak)
        {
            peak = square;
            peakHold = peakHoldRefreshes;
        }
        if (square > 1.0f)
            clipPending = true;
        if (refreshCountdown-- <= 0)
        {
            refresh();
            refreshCountdown = static_cast<int>(sampleRate) / 20;
        }
    }
}

void LevelModule::showPosition(EnumParameter& parameter, int position)
{
    if (parameter.getMidiValue() == position)
        return;
    parameter.setMidiValueImpl(position);
    notifyParameterChanged(&parameter);
}

void LevelModule::refresh()
{
    showPosition(peakLevel, meter_decibels(peak, 0) + 127);
    // A full-scale sine reads 0 dB.
    showPosition(rms, meter_decibels(meanSquare, 3) + 127);
    int clipped = 0;
    if (clipPending)
    {
        clipPending = false;
        clipHold = clipHoldRefreshes;
        clipped = 1;
    }
    else
        clipped = clipHold > 0 ? 1 : 0;
    showPosition(clip, clipped);
    if (clipHold > 0)
        --clipHold;
    if (peakHold > 0)
        --peakHold;
    else
        peak *= peakDecay;
    // Silence decays into nothing; a sample with no number must not freeze the meter.
    if (!std::isfinite(meanSquare))
        meanSquare = 0.0f;
    if (!std::isfinite(peak) || peak < 1e-30f)
        peak = 0.0f;
}

void register_level_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    static const char* const inlets[] = {"Input Signal"};
    fill_type_entry(registry->addCategory("In/Out")->addSubcategory("Outputs"),
                    {"level", "Level", nullptr, levelHelp, {}, inlets, {}, {}, nullptr, create_level});
}

void register_rms_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    static const t_type_float_argument arguments[] = {{"Cutoff Frequency (Hz)", 10.0f, 0.2f, 100.0f}};
    fill_type_entry(registry->addCategory("Envelopes"),
                    {"rms", "Rms", nullptr, rmsHelp, {}, inlets, outlets, arguments, nullptr, create_rms});
}

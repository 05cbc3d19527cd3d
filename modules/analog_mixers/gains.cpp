#include "modules/analog_mixers/gains.h"

#include <cmath>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_slots.h"
#include "modules/analog_mixers/mixer_slots.h"
#include "modules/analog_mixers/ramp_channels.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

using namespace analog_mixers;

namespace
{
// 2 x (v/127)^2: position 127 gives 2.0, +6 dB.
constexpr float gain_law = 0.00012400025f;
constexpr float one_127th = 0.007874016f;
constexpr int pan_ramp_length = 100;
constexpr int pan_recompute_interval = 100;

// ---- gain, gain2, gain3, gain4 ----

using t_gain = t_ramp_channels;
constexpr auto gain_state = ramp_channels_of;

// Output k = the current gain of the ramp x input k, after the ramp's step; `Guarded` adds the offset that
// keeps a fading tail off denormals.
template <bool Guarded> void ramp_channel(t_module* record, t_smooth_var& ramp, int k, int frames)
{
    const float* in = module_get_input_buffer(record, gain_in_signal + k);
    float* out = module_get_output_buffer(record, gain_out_signal + k);
    if (in == nullptr || out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        ramp.tick();
        out[i] = Guarded ? ramp.current * in[i] + dsp::anti_denormal : ramp.current * in[i];
    }
}

// lin_gain and volume: one channel, gliding on the state's own ramp.
template <class T, bool Guarded> void one_ramp_process(t_module* record, int frames)
{
    ramp_channel<Guarded>(record, record_state<T>(record)->ramp, 0, frames);
}

void gain_process(t_module* record, int frames)
{
    t_gain* self = gain_state(record);
    for (int k = 0; k < self->channels; ++k)
        ramp_channel<true>(record, self->ramps[k], k, frames);
}

// Odd ids set a channel's gain on the square law, even ids put it at unity.
template <int K> void set_gain(t_module* record, const t_message*, float v, int)
{
    gain_state(record)->ramps[K].rampTo(v * v * gain_law);
}

template <int K> void set_unity(t_module* record, const t_message*, float, int)
{
    gain_state(record)->ramps[K].rampTo(1.0f);
}

template <int K> double gain_position(const t_module* record)
{
    const double target = record_view<t_gain>(record)->ramps[K].target;
    return std::sqrt(target / 2.0) * 127.0 + 0.5;
}

template <int K> constexpr t_parameter_row gain_row(const char* key)
{
    return field_row(row_float, gain_amplitude + 2 * K, key, channel_target<K>)
        .only_when(has_channel<K>)
        .setting_with(set_gain<K>)
        .answering_with(gain_position<K>)
        .loading_with(load_channel<K>);
}

template <int K> constexpr t_parameter_row unity_row()
{
    return hook_row(gain_unity + 2 * K).only_when(has_channel<K>).setting_with(set_unity<K>);
}

constexpr t_parameter_row gain_rows[] = {
    gain_row<0>("amplitude"),
    gain_row<1>("amplitude2"),
    gain_row<2>("amplitude3"),
    gain_row<3>("amplitude4"),
    unity_row<0>(),
    unity_row<1>(),
    unity_row<2>(),
    unity_row<3>(),
};

constexpr t_parameter_table gain_table = parameter_table(gain_rows)
                                             .answering(rounding_position, refusal_zero_value, true)
                                             .key_field(13)
                                             .reading_words(record_cut_words);

int gain_load(t_module* record, std::istream& in)
{
    t_gain* self = gain_state(record);
    if (body_is_positional(in))
    {
        // The older form: bare numbers, channel after channel, each gliding to its value. A block that ends
        // inside a group leaves the rest of the group as it was.
        std::string token;
        for (int k = 0; record_read_word(in, token, record_cut_words); k = (k + 1) % self->channels)
            self->ramps[k].rampTo(NumberText::readFloat(token));
    }
    else
        parameter_table_read_pairs(gain_table, record, in);
    parameter_table_report_loaded(gain_table, record);
    return 0;
}

// The smooth flag of the line is read and dropped; a line without it names the module at once.
t_module* new_gain(const char* line, const char* type_name, int channels)
{
    CreationLine creation(line);
    int smooth = 0;
    creation.optionalWholeNumber(smooth);
    t_gain* self = new_ramp_channels(creation, channels, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record_install_process<gain_process>(record);
    parameter_table_install<gain_table>(record);
    record->load = gain_load;
    return record;
}

// ---- lin_gain ----

struct t_lin_gain
{
    t_module header;
    float sampling_rate;
    float step_size;
    float minimum;
    float ratio;
    float granularity;
    t_smooth_var ramp;
};

constexpr auto lin_gain_state = record_state<t_lin_gain>;

void* lin_gain_target(t_module* record)
{
    return &lin_gain_state(record)->ramp.target;
}

void set_lin_gain(t_module* record, const t_message*, float v, int)
{
    t_lin_gain* self = lin_gain_state(record);
    self->ramp.rampTo(self->minimum + v * self->step_size);
}

// A module whose minimum and maximum are equal has no steps: it always stands at position 0.
double lin_gain_position(const t_module* record)
{
    const t_lin_gain* self = record_view<t_lin_gain>(record);
    return self->step_size != 0.0f ? (self->ramp.target - self->minimum) / self->step_size + 0.4 : 0.0;
}

void load_lin_gain(t_module* record, const std::string& text)
{
    lin_gain_state(record)->ramp.rampTo(NumberText::readFloat(text));
}

float fraction_of_position(float v)
{
    return v * one_127th;
}

double position_of_fraction(double x)
{
    return 127.0 * x + 0.4;
}

constexpr t_parameter_row lin_gain_rows[] = {
    field_row(row_float, lin_gain_gain, "gain", lin_gain_target)
        .setting_with(set_lin_gain)
        .answering_with(lin_gain_position)
        .loading_with(load_lin_gain),
    float_row<&t_lin_gain::ratio>(lin_gain_ratio, "ratio")
        .converted(fraction_of_position, position_of_fraction),
    float_row<&t_lin_gain::granularity>(lin_gain_granularity, "granularity")
        .converted(fraction_of_position, position_of_fraction),
    // The older key of the gain.
    hook_row(0, "amplitude").loaded_only().loading_with(load_lin_gain),
};

// A load shows the editor the gain alone.
const int lin_gain_reported[] = {lin_gain_gain};

constexpr t_parameter_table lin_gain_table = parameter_table(lin_gain_rows)
                                                 .answering(rounding_position, refusal_zero_value, true)
                                                 .key_field(14, true)
                                                 .reading_words(record_cut_words)
                                                 .reporting(lin_gain_reported);

void lin_gain_reset(t_module* record)
{
    lin_gain_state(record)->ramp.snapToTarget();
}

// ---- volume, slider, knob ----

using t_amplitude = Parameter_T<SquareDriver, ParameterFloatValue>;

struct t_volume
{
    t_module header;
    float sampling_rate;
    t_amplitude amplitude;
    t_smooth_var ramp;
};

constexpr auto volume_state = record_state<t_volume>;

// A loaded amplitude takes effect at once; any other change glides to it.
void volume_parameter_changed(t_module* record, int parameter_id, int reason)
{
    if (parameter_id != gain_amplitude)
        return;
    t_volume* self = volume_state(record);
    if (reason == parameter_loaded)
        self->ramp.setNow(self->amplitude.value(), gain_ramp_length);
    else
        self->ramp.rampTo(self->amplitude.value());
}

int volume_set_parameter(t_module* record, t_message* message)
{
    t_volume* self = volume_state(record);
    float v = 0.0f;
    if (!message_value(message, v))
        return 0;
    if (message->parameter_id == gain_amplitude)
        self->amplitude.setMidiValueFloatImpl(v);
    else if (message->parameter_id == gain_unity)
    {
        // Unity gain; the amplitude keeps its value, and the editor is shown where it stands.
        self->ramp.rampTo(1.0f);
        report_if_exported(record, gain_amplitude);
    }
    volume_parameter_changed(record, message->parameter_id, parameter_messaged);
    return 0;
}

void volume_reset(t_module* record)
{
    volume_state(record)->ramp.snapToTarget();
}

// The integer after the amplitude is read and dropped; a line without it names the module at once.
t_module* new_volume(const char* line, const char* type_name)
{
    CreationLine creation(line);
    const float amplitude = creation.number();
    int dropped = 0;
    creation.optionalWholeNumber(dropped);
    t_volume* self = module_new_record_at_rate<t_volume>(creation, 1, 1, type_name);
    if (self == nullptr)
        return nullptr;
    self->amplitude.init(gain_amplitude, 0.0f, 2.0f, amplitude, "amplitude", DisplayKind::GainDecibels);
    self->ramp.setNow(self->amplitude.value(), gain_ramp_length);
    t_module* record = &self->header;
    record->destroy = record_destroy_state<t_volume>;
    module_add_parameter(record, &self->amplitude, 0);
    record_install_process<one_ramp_process<t_volume, true>>(record);
    record->set_parameter = volume_set_parameter;
    record->parameter_changed = volume_parameter_changed;
    record->reset = volume_reset;
    return record;
}

// ---- plus ----

struct t_plus
{
    t_module header;
    float sampling_rate;
};

void plus_process(t_module* record, int frames)
{
    float* out = module_get_output_buffer(record, plus_out_sum);
    const float* first = module_get_input_buffer(record, plus_in_first);
    if (out == nullptr || first == nullptr)
        return;
    // Two inputs, as a difference has, in one pass with the sums in the same order; an input that is the
    // output itself (fed back) takes the passes below, which read it as the sum so far.
    const float* second =
        record->input_count == 2 ? module_get_input_buffer(record, plus_in_second) : nullptr;
    if (second != nullptr && second != out)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = (first[i] + dsp::anti_denormal) + second[i];
        return;
    }
    for (int i = 0; i < frames; ++i)
        out[i] = first[i] + dsp::anti_denormal;
    for (int k = plus_in_second; k <= record->input_count; ++k)
    {
        const float* in = module_get_input_buffer(record, k);
        for (int i = 0; in != nullptr && i < frames; ++i)
            out[i] += in[i];
    }
}

void plus_tick(t_module* record)
{
    float* out = module_get_output_buffer(record, plus_out_sum);
    if (out == nullptr)
        return;
    float sum = 0.0f;
    for (int k = plus_in_first; k <= record->input_count; ++k)
    {
        const float* in = module_get_input_buffer(record, k);
        if (in != nullptr)
            sum += in[0];
    }
    out[0] = sum;
}

int plus_set_parameter(t_module*, t_message*)
{
    return 0;
}

int plus_save(t_module*, std::ostream&, const char*)
{
    return 0;
}

// ---- panpot ----

struct t_panpot
{
    t_module header;
    float sampling_rate;
    t_smooth_var left;
    t_smooth_var right;
    float angle;
    float depth;
    int32_t countdown;
};

constexpr auto panpot_state = record_state<t_panpot>;

// The pan law: 0 at 0, 1.0 near 0.2113, about 0.9743 at 0.25.
float pan_curve(float x)
{
    return (20.785267f * x * x + 10.392633f) * x - 31.177902f * x * x;
}

// The position on the curve for the angle, moved by the modulation input u.
float pan_position(const t_panpot* self, float u)
{
    const float a = self->angle;
    const float m = self->depth;
    return a < 0.5f ? 0.25f * a * (m * u + 1.0f) : 0.25f * ((1.0f - a) * m * u + a);
}

struct t_pan_ports
{
    const float* in;
    const float* modulation;
    float* left;
    float* right;
};

bool get_pan_ports(t_module* record, t_pan_ports& p)
{
    p.in = module_get_input_buffer(record, panpot_in_signal);
    p.modulation = module_get_input_buffer(record, panpot_in_modulation);
    p.left = module_get_output_buffer(record, panpot_out_left);
    p.right = module_get_output_buffer(record, panpot_out_right);
    return p.in != nullptr && p.modulation != nullptr && p.left != nullptr && p.right != nullptr;
}

// One side glides to the curve at the position for the modulation u, the other to the curve at 0.25 minus it.
void aim_sides(t_panpot* self, t_smooth_var& at_position, t_smooth_var& at_rest, float u)
{
    const float d = pan_position(self, u);
    at_position.rampTo(pan_curve(d));
    at_rest.rampTo(pan_curve(0.25f - d));
    self->countdown = pan_recompute_interval;
}

// Frame i of both sides at their gains after the ramps' step.
void pan_frame(t_panpot* self, const t_pan_ports& p, int i)
{
    self->left.tick();
    self->right.tick();
    p.left[i] = p.in[i] * self->left.current;
    p.right[i] = p.in[i] * self->right.current;
}

void panpot_process(t_module* record, int frames)
{
    t_panpot* self = panpot_state(record);
    t_pan_ports p{};
    if (!get_pan_ports(record, p))
        return;
    for (int i = 0; i < frames; ++i)
    {
        if (self->countdown > 0)
            --self->countdown;
        else
            aim_sides(self, self->right, self->left, p.modulation[i]);
        pan_frame(self, p, i);
    }
}

// The per-sample handler counts down before it tests and feeds the two sides the other way round.
void panpot_tick(t_module* record)
{
    t_panpot* self = panpot_state(record);
    t_pan_ports p{};
    if (!get_pan_ports(record, p))
        return;
    if (self->countdown-- <= 0)
        aim_sides(self, self->left, self->right, p.modulation[0]);
    pan_frame(self, p, 0);
}

double position_of_half_fraction(double x)
{
    return 127.0 * x + 0.5;
}

constexpr t_parameter_row panpot_rows[] = {
    float_row<&t_panpot::angle>(panpot_angle, "angle")
        .converted(fraction_of_position, position_of_half_fraction),
    float_row<&t_panpot::depth>(panpot_modulation, "modulation")
        .converted(fraction_of_position, position_of_half_fraction),
};

constexpr t_parameter_table panpot_table = parameter_table(panpot_rows)
                                               .answering(rounding_position, refusal_untouched, true)
                                               .key_field(14, true)
                                               .reading_words(record_cut_words);

} // namespace

t_module* create_gain(const char* line)
{
    return new_gain(line, "gain", 1);
}

t_module* create_gain2(const char* line)
{
    return new_gain(line, "gain2", 2);
}

t_module* create_gain3(const char* line)
{
    return new_gain(line, "gain3", 3);
}

t_module* create_gain4(const char* line)
{
    return new_gain(line, "gain4", 4);
}

t_module* create_lin_gain(const char* line)
{
    CreationLine creation(line);
    const float minimum = creation.number();
    const float maximum = creation.number();
    t_lin_gain* self = module_new_record_at_rate<t_lin_gain>(creation, 1, 1, "lin_gain");
    if (self == nullptr)
        return nullptr;
    self->step_size = (maximum - minimum) / 128.0f;
    // Two bounds near the float limits have no finite span; such a module has no steps.
    if (!std::isfinite(self->step_size))
        self->step_size = 0.0f;
    self->minimum = minimum;
    self->ratio = 0.2356f;
    self->granularity = 0.1204f;
    self->ramp.setNow(0.0f, gain_ramp_length);
    t_module* record = &self->header;
    record_install_process<one_ramp_process<t_lin_gain, false>>(record);
    parameter_table_install<lin_gain_table>(record);
    record->reset = lin_gain_reset;
    return record;
}

t_module* create_volume(const char* line)
{
    return new_volume(line, "volume");
}

t_module* create_knob(const char* line)
{
    return new_volume(line, "knob");
}

t_module* create_plus(const char* line)
{
    CreationLine creation(line);
    const int inputs = creation.count(1, module_max_ports);
    t_plus* self = module_new_record_at_rate<t_plus>(creation, inputs, 1, "plus");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = plus_tick;
    record->process = plus_process;
    record->set_parameter = plus_set_parameter;
    record->save = plus_save;
    record->load = skip_parameter_block;
    return record;
}

t_module* create_panpot(const char* line)
{
    CreationLine creation(line);
    const float angle = creation.number();
    creation.number();
    t_panpot* self = module_new_record_at_rate<t_panpot>(creation, 2, 2, "panpot");
    if (self == nullptr)
        return nullptr;
    self->left.setNow(0.0f, pan_ramp_length);
    self->right.setNow(0.0f, pan_ramp_length);
    self->angle = angle;
    self->depth = 0.0f;
    self->countdown = pan_recompute_interval;
    t_module* record = &self->header;
    record->tick = panpot_tick;
    record->process = panpot_process;
    parameter_table_install<panpot_table>(record);
    record->set_sampling_rate = record_keep_rate<t_panpot, &t_panpot::sampling_rate>;
    return record;
}

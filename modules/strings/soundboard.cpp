/*
 * Turns one input into a stereo reverberation with four parallel delay loops, each with an
 * all-pass, a low cut and a damping low-pass in its feedback. Messages go through soundboard_set
 * and the parameter table, whose setters and hooks redesign filter gains, aim ramps or rebuild the
 * loops. recompute is the rebuild: it clears the lines and sets lengths, indices and gains from
 * the current parameters, so these and the rate must be set first. soundboard_process runs the
 * loops per sample and picks up a new stereo width at the start of a block.
 */
#include "modules/strings/soundboard.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
// Must stay a power of two, because indices wrap by masking with line_mask. That also brings a
// negative difference back into the line.
constexpr int line_size = 32768;
constexpr int line_mask = line_size - 1;
constexpr int key_width = 18;
constexpr int stereo_key_width = 19;
// Dry and wet tick once per sample, the width once per width_period samples, so 400 width ticks
// span 4000 samples.
constexpr int mix_ramp = 500;
constexpr int width_ramp = 400;
constexpr int width_period = 10;
// An all-pass coefficient of magnitude 1 or more makes its loop grow without end; large rooms with strong
// diffusion are held at the largest magnitude the diffusion control itself offers.
constexpr float largest_all_pass = 0.95f;

using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// Per room kind: all-pass lengths of loops 0..3, two lengths this module leaves unused, loop lengths 0..3.
const int room_lengths[4][10] = {
    {44, 48, 61, 71, 1327, 1867, 239, 288, 334, 412},
    {44, 48, 61, 71, 1327, 1867, 105, 126, 238, 441},
    {44, 48, 61, 71, 1327, 1867, 55, 81, 107, 152},
    {44, 48, 61, 71, 1327, 1867, 287, 345, 386, 507},
};

// A range of the size control, low included and high not, with the ratio that scales the room
// lengths while the control is in it.
struct t_band
{
    float low;
    float high;
    float factor;
};
// The ranges meet without gaps, and the last starts at 1.0 so that the top of the control has a
// band of its own. band_of repeats these edges and must change with them.
const t_band bands[5] = {
    {0.0f, 0.25f, 0.3f}, {0.25f, 0.5f, 0.7f}, {0.5f, 0.75f, 1.0f}, {0.75f, 1.0f, 1.3f}, {1.0f, 1.25f, 2.0f},
};

struct t_soundboard
{
    t_module header;
    float sr = 44100.0f;
    int width_counter = 0;
    // One circular line per loop, which also holds that loop's all-pass. Together they take 512
    // KB, so the record is too large for a typical audio thread's stack.
    float lines[4][line_size] = {};
    int loop_length[4] = {};
    int all_pass_length[4] = {};
    int write_index[4] = {};
    int all_pass_index[4] = {};
    // Shared by the four loops: their lengths differ through the distance of each write_index from
    // it.
    int read_index = 0;
    float g[4] = {};
    float a[4] = {};
    float b[4] = {};
    float f[4] = {};
    float h[4] = {};
    float t_previous[4] = {};
    float e = 1.0f;
    t_smooth_var dry;
    t_smooth_var wet;
    t_smooth_var width;
    // The width for which width_sine was computed; the pair starts at 0 and 0, which agree.
    float width_used = 0.0f;
    float width_sine = 0.0f;
    float k = 1.0f;
    // Set by messages and loading, and cleared by the next block that is not bypassed. first_block
    // makes that block jump to the width instead of ramping.
    bool changed = false;
    bool first_block = false;
    bool bypass = false;

    LinearParameter size;
    ExponentialParameter decay;
    ExponentialParameter low_freq_cutoff;
    ExponentialParameter cutoff;
    LinearParameter diffusion;
    LinearParameter mix;
    Parameter_T<LinearDriver, ParameterIntValue> kind;
    Parameter_T<SquareDriver, ParameterFloatValue> stereo;
};

constexpr auto self_of = record_state<t_soundboard>;
constexpr auto const_self_of = record_view<t_soundboard>;

// Keeps the row index inside room_lengths: 4 and 5 share the last row, and other values outside 0
// to 3, such as 7 or -1, take row 0.
int room_kind(const t_soundboard* self)
{
    const int k = static_cast<int>(self->kind.value());
    if (k == 4 || k == 5)
        return 3;
    return k >= 0 && k <= 3 ? k : 0;
}

// The largest prime not above n; 0 and 1 stay.
int largest_prime(int n)
{
    for (; n > 1; --n)
    {
        bool prime = true;
        // For 2 and 3 the root truncates to 1, the loop does not run, and the number counts as
        // prime.
        for (int d = static_cast<int>(std::sqrt(static_cast<double>(n))); d >= 2; --d)
            if (n % d == 0)
            {
                prime = false;
                break;
            }
        if (prime)
            return n;
    }
    return n;
}

// The constant times 44100 comes to 1, so the table holds samples at that rate. Entry 412 gives
// 409 with k at 1 and 823 with k at 2. Distinct prime lengths share no factor, so the loops'
// echoes seldom coincide.
int room_length(const t_soundboard* self, int entry)
{
    const float x =
        2.2675737e-5f * self->k * self->sr * static_cast<float>(room_lengths[room_kind(self)][entry]);
    // A loaded size ratio may ask for more than the lines hold (or for no length at all); the lines set the
    // limit.
    const float held = x >= 0.0f ? std::min(x, static_cast<float>(line_mask)) : 0.0f;
    return largest_prime(static_cast<int>(held));
}

// A value within its object's range: loaded texts may hold anything, the loops only take these.
float within(const Parameter& p, float lowest, float highest)
{
    const float v = p.getValue();
    return std::isfinite(v) ? std::min(std::max(v, lowest), highest) : lowest;
}

// Each loop's gain lets the sound fall by 60 dB in the decay time: 409 samples at 0.2 s and 44100
// Hz give g of about 0.73. The low-pass passes g at zero frequency and g to the power 1/c at half
// the rate, so highs decay in c times the decay time. Needs the loop lengths already set.
void design_gains(t_soundboard* self)
{
    const double decay = within(self->decay, 0.04f, 0.6f);
    const double c = within(self->cutoff, 0.05f, 0.7f);
    for (int n = 0; n < 4; ++n)
    {
        const double g = std::pow(10.0, -3.0 * self->loop_length[n] / (decay * self->sr));
        const double p = std::pow(g, (1.0 - c) / c);
        const double m = (1.0 - p) / (1.0 + p);
        self->g[n] = static_cast<float>(g);
        self->b[n] = static_cast<float>(-m);
        self->a[n] = static_cast<float>((1.0 - m) * g);
    }
}

// Coefficient of the first-order high-pass in the loops; a higher cutoff makes it smaller. 50 Hz
// at 44100 Hz gives about 0.993.
void design_low_cut(t_soundboard* self)
{
    self->e = static_cast<float>(1.0 / (within(self->low_freq_cutoff, 20.0f, 700.0f) * 6.2 / self->sr + 1.0));
}

// Cuts off any sounding tail. The lengths come before design_gains, which reads them.
void recompute(t_soundboard* self)
{
    for (float* line : self->lines)
        std::fill(line, line + line_size, 0.0f);
    for (int n = 0; n < 4; ++n)
    {
        self->loop_length[n] = room_length(self, 6 + n);
        self->all_pass_length[n] = room_length(self, n);
        self->write_index[n] = self->loop_length[n] & line_mask;
        // The all-pass index trails the write index by its own length. Kind 2 at 44100 Hz with k
        // at 1 has a loop of 53 and an all-pass of 43, so writing starts at 53, the all-pass at 10
        // and reading at 0.
        self->all_pass_index[n] = (self->loop_length[n] - self->all_pass_length[n]) & line_mask;
        self->f[n] = self->h[n] = self->t_previous[n] = 0.0f;
    }
    self->read_index = 0;
    design_gains(self);
    design_low_cut(self);
}

int band_of(float v)
{
    if (v < 0.25f)
        return 0;
    if (v < 0.5f)
        return 1;
    if (v < 0.75f)
        return 2;
    if (v < 1.0f)
        return 3;
    return 4;
}

bool in_band(const t_band& band, float v)
{
    return v >= band.low && v < band.high;
}

// Takes a step from 0 to 4 and aims near the middle of a band: step 2 becomes position 80. The
// lines are rebuilt only when the value enters another band, so a repeated step leaves the tail
// sounding.
void set_size(t_soundboard* self, float v)
{
    const float previous = self->size.value();
    const int position = record_saturated_int(static_cast<double>(v) * 32.0 + 16.0);
    if (position == self->size.getMidiValue())
        return;
    self->size.setMidiValue(position);
    const float now = self->size.value();
    for (const t_band& band : bands)
        if (in_band(band, now) && !in_band(band, previous))
        {
            self->k = band.factor;
            recompute(self);
            return;
        }
}

void aim_mix(t_soundboard* self, bool at_once)
{
    const float mix = self->mix.value();
    const float dry = std::cos(mix);
    const float wet = 0.35f * std::sin(mix);
    if (at_once)
    {
        self->dry.setNow(dry, mix_ramp);
        self->wet.setNow(wet, mix_ramp);
    }
    else
    {
        self->dry.rampTo(dry);
        self->wet.rampTo(wet);
    }
}

void set_size_position(t_module* record, const t_message*, float v, int)
{
    set_size(self_of(record), v);
}

// Answers with the band, on the same 0 to 4 scale that set_size takes, not with the stored
// position.
double size_answer(const t_module* record)
{
    return band_of(const_self_of(record)->size.value());
}

// Cutoff positions run downward from 127.
void set_cutoff(t_module* record, const t_message*, float, int whole)
{
    t_soundboard* self = self_of(record);
    self->cutoff.setMidiValue(record_saturated_int(127.0 - whole));
    design_gains(self);
}

double cutoff_answer(const t_module* record)
{
    return 127.0 - const_self_of(record)->cutoff.getMidiValue();
}

void aim_mix_now(t_module* record)
{
    aim_mix(self_of(record), false);
}

// Jumps to the loaded mix, so a patch does not open with a sweep from the old one.
void load_mix(t_module* record, const std::string& text)
{
    t_soundboard* self = self_of(record);
    self->mix.setValue(record_text_float(text));
    aim_mix(self, true);
}

// The switch is on while the board is not bypassed; the saved flag is the bypass.
void set_on_off(t_module* record, const t_message*, float v, int)
{
    t_soundboard* self = self_of(record);
    // Processing stands still during bypass and the lines keep their old sound; without the
    // rebuild that tail would come back when the board is switched on.
    if (self->bypass && v != 0.0f)
        recompute(self);
    self->bypass = v == 0.0f;
}

double on_off_answer(const t_module* record)
{
    return const_self_of(record)->bypass ? 0 : 1;
}

void set_kind(t_module* record, const t_message*, float, int whole)
{
    t_soundboard* self = self_of(record);
    self->kind.setMidiValue(std::min(whole, 3));
    recompute(self);
}

double kind_answer(const t_module* record)
{
    return const_self_of(record)->kind.value();
}

void save_kind(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "type", key_width, static_cast<int>(const_self_of(record)->kind.value()),
                     true);
}

// Stores without rebuilding, since soundboard_load rebuilds once after the pairs have been read.
void load_kind(t_module* record, const std::string& text)
{
    self_of(record)->kind.setValue(static_cast<float>(record_text_int(text)));
}

void save_stereo(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, "stereo", stereo_key_width, const_self_of(record)->stereo.value(), true);
}

// Ties each member to its message id and saved key. The size ratio has id 0 and is carried as a
// key of its own, because loading a size does not derive k from it. Diffusion and stereo need no
// hook, as soundboard_process reads them itself.
constexpr t_parameter_row soundboard_rows[] = {
    parameter_row<&t_soundboard::decay>(soundboard_decay, "decay")
        .by_whole_number()
        .saving_number()
        .on_change(record_hook<design_gains>),
    parameter_row<&t_soundboard::cutoff>(soundboard_cutoff, "cutoff")
        .setting_with(set_cutoff)
        .answering_with(cutoff_answer)
        .saving_number(),
    parameter_row<&t_soundboard::diffusion>(soundboard_diffusion, "diffusion")
        .by_whole_number()
        .saving_number(),
    parameter_row<&t_soundboard::size>(soundboard_size, "size")
        .setting_with(set_size_position)
        .answering_with(size_answer)
        .saving_number(),
    float_row<&t_soundboard::k>(0, "size_ratio"),
    parameter_row<&t_soundboard::low_freq_cutoff>(soundboard_low_cut, "low_freq_cutoff")
        .by_whole_number()
        .saving_number()
        .on_change(record_hook<design_low_cut>),
    parameter_row<&t_soundboard::mix>(soundboard_mix, "mix")
        .by_whole_number()
        .saving_number()
        .on_change(aim_mix_now)
        .loading_with(load_mix),
    parameter_row<&t_soundboard::kind>(soundboard_kind, "type")
        .setting_with(set_kind)
        .answering_with(kind_answer)
        .saving_with(save_kind)
        .loading_with(load_kind),
    parameter_row<&t_soundboard::stereo>(soundboard_stereo, "stereo")
        .by_whole_number()
        .saving_number()
        .saving_with(save_stereo),
    flag_row<&t_soundboard::bypass>(soundboard_on_off, "bypass")
        .setting_with(set_on_off)
        .answering_with(on_off_answer),
};

const int reported_after_load[] = {soundboard_decay,  soundboard_cutoff,  soundboard_diffusion,
                                   soundboard_size,   soundboard_low_cut, soundboard_mix,
                                   soundboard_on_off, soundboard_kind,    soundboard_stereo};

constexpr t_parameter_table soundboard_table = parameter_table(soundboard_rows)
                                                   .reading_messages(reading_finite_positions)
                                                   .answering(rounding_position, refusal_untouched, false)
                                                   .key_field(key_width, true)
                                                   .reporting(reported_after_load);

// Every message the board reads, whatever its id, aims the width again at the next block.
int soundboard_set(t_module* record, t_message* message)
{
    float v = 0.0f;
    if (!record_message_value(message, v, true))
        return 0;
    parameter_table_set(soundboard_table, record, message);
    self_of(record)->changed = true;
    return 0;
}

void soundboard_process(t_module* record, int frames)
{
    t_soundboard* self = self_of(record);
    const float* in = module_get_input_buffer(record, soundboard_in_signal);
    const auto [left, right] = module_output_blocks<soundboard_out_left, soundboard_out_right>(record);
    if (!blocks_present(in, left, right))
        return;
    if (self->bypass)
    {
        std::copy(in, in + frames, left);
        std::copy(in, in + frames, right);
        return;
    }
    if (self->changed)
    {
        const float target = self->stereo.value();
        if (self->first_block)
            self->width.setNow(target, width_ramp);
        else
            self->width.rampTo(target);
        self->changed = false;
        self->first_block = false;
    }
    // Larger rooms diffuse more strongly: -0.4 with k at 2 becomes about -0.57, while -0.95 would
    // become -1.34 and is held at -0.95. A negative loaded ratio counts as 0 under the root.
    const float diffusion = self->diffusion.value() * std::sqrt(std::max(self->k, 0.0f));
    const float l =
        std::isfinite(diffusion) ? std::min(std::max(diffusion, -largest_all_pass), largest_all_pass) : 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        // Ticks on one sample and counts down over the next nine; the sine is taken again only if
        // the width has moved.
        if (self->width_counter == 0)
        {
            self->width_counter = width_period - 1;
            self->width.tick();
            if (self->width.current != self->width_used)
            {
                self->width_used = self->width.current;
                self->width_sine = std::sin(1.570795f * self->width_used);
            }
        }
        else
            --self->width_counter;
        const float x = in[i];
        for (int n = 0; n < 4; ++n)
        {
            float* line = self->lines[n];
            const float j = line[self->all_pass_index[n]];
            const float m = dsp::anti_denormal + self->f[n] + x + l * j;
            line[self->write_index[n]] = m;
            // The all-pass result replaces the old sample in place, and the read index meets it
            // later. The tiny offset added to m keeps fading tails out of slow denormal numbers.
            line[self->all_pass_index[n]] = -l * m + j;
        }
        for (int n = 0; n < 4; ++n)
        {
            const float t = self->lines[n][self->read_index];
            self->h[n] = self->e * (self->h[n] + t - self->t_previous[n]);
            self->t_previous[n] = t;
            // Serves both as this sample's output and as the feedback that the first loop adds on
            // the next sample.
            self->f[n] = self->a[n] * self->h[n] - self->b[n] * self->f[n];
        }
        // At full width left carries loops 0 and 2 and right carries 1 and 3, each doubled; at
        // width 0 both sides get the plain sum.
        const float v = (self->f[2] + self->f[0] - self->f[1] - self->f[3]) * self->width_sine;
        const float w = self->f[0] + self->f[1] + self->f[2] + self->f[3];
        left[i] = (v + w) * self->wet.current + self->dry.current * x;
        right[i] = (w - v) * self->wet.current + self->dry.current * x;
        self->dry.tick();
        self->wet.tick();
        for (int n = 0; n < 4; ++n)
        {
            self->write_index[n] = (self->write_index[n] + 1) & line_mask;
            self->all_pass_index[n] = (self->all_pass_index[n] + 1) & line_mask;
        }
        self->read_index = (self->read_index + 1) & line_mask;
    }
}

// A block that holds any pair and no bypass flag leaves the board on; an empty block changes nothing.
int soundboard_load(t_module* record, std::istream& in)
{
    t_soundboard* self = self_of(record);
    const bool bypassed = self->bypass;
    // Cleared before reading because a missing flag means on; the old state returns if no pair was
    // read.
    self->bypass = false;
    if (parameter_table_read_pairs(soundboard_table, record, in) > 0)
        recompute(self);
    else
        self->bypass = bypassed;
    parameter_table_report_loaded(soundboard_table, record);
    self->changed = true;
    self->first_block = true;
    return 0;
}

void soundboard_reset(t_module* record)
{
    t_soundboard* self = self_of(record);
    recompute(self);
    self->width_counter = 0;
}

void send_size(t_module* record, int v)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = soundboard_size;
    message.value.integer = v;
    soundboard_set(record, &message);
}
} // namespace

t_module* create_soundboard(const char* line)
{
    CreationLine reader(line);
    // The rate is the first field of the line, so it is read before module_new_record goes on with
    // the same reader.
    const float rate = reader.rate();
    t_soundboard* self = module_new_record<t_soundboard>(reader, 1, 2, "soundboard");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = soundboard_process;
    record->set_parameter = soundboard_set;
    record->get_parameter = parameter_table_get_slot<soundboard_table>;
    record->save = parameter_table_save_slot<soundboard_table>;
    record->load = soundboard_load;
    record->reset = soundboard_reset;
    record->set_sampling_rate = record_keep_positive_rate<t_soundboard, &t_soundboard::sr>;
    record->destroy = record_destroy_state<t_soundboard>;
    self->sr = rate;
    self->size.init(soundboard_size, 0.0f, 1.0f, 0.33f, "size", DisplayKind::Position);
    self->decay.init(soundboard_decay, 0.04f, 0.6f, 0.2f, "decay", DisplayKind::Position);
    self->low_freq_cutoff.init(soundboard_low_cut, 20.0f, 700.0f, 50.0f, "low_freq_cutoff",
                               DisplayKind::Position);
    self->cutoff.init(soundboard_cutoff, 0.05f, 0.7f, 0.25f, "cutoff", DisplayKind::Position);
    // Runs from weak to strong with negative values, so the highest position gives the strongest
    // diffusion.
    self->diffusion.init(soundboard_diffusion, -0.01f, -0.95f, -0.4f, "diffusion", DisplayKind::Position);
    self->mix.init(soundboard_mix, 0.0f, dsp::half_pi_f, dsp::half_pi_f / 2.0f, "mix", DisplayKind::Position);
    self->kind.init(soundboard_kind, 0.0f, 3.0f, 0.0f, "soundboard_preset", DisplayKind::Position);
    self->stereo.init(soundboard_stereo, 0.0f, 1.0f, 0.0f, "stereo", DisplayKind::Position);
    self->k = 1.0f;
    recompute(self);
    aim_mix(self, true);
    self->width.setNow(0.0f, width_ramp);
    self->bypass = false;
    // The initial size of 0.33 already lies in band 1, so step 1 alone would cross no edge and
    // leave k at 1. Going through step 0 first makes the second message enter band 1 and set k to
    // 0.7.
    send_size(record, 0);
    send_size(record, 1);
    module_add_parameter(record, &self->stereo, 0);
    self->changed = true;
    self->first_block = true;
    return record;
}

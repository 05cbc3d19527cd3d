/*
 * Models a soundboard as a feedback network of four delay lines, the plate, beside two resonant
 * modes, the body. Each sample leaves the lines through loss filters, is mixed across all four,
 * joined by the input and written back; the high-passed plate less the compensation inputs is then
 * added to the body. Message setters store a parameter and redesign just the filters that depend
 * on it, which keeps the sound ringing. A new size, a load or a reset goes through the full
 * recompute, which also silences the lines. Line lengths must be known before any filter is
 * designed, because the designs use them.
 */
#include "modules/strings/guitar_soundboard.h"

#include <algorithm>
#include <cmath>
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
#include "modules/strings/string_helpers.h"
#include "params/display_kind.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

namespace
{
constexpr int line_size = 1024;
// Needs line_size to be a power of two, and is also the longest delay a line is given.
constexpr int line_mask = line_size - 1;
constexpr int compensation_inputs = 6;
constexpr int key_width = 28;
constexpr int real_key_width = 29;
// Loss corners stay below Nyquist: past it a section's pole leaves the unit circle at low rates.
constexpr double highest_corner_share = 0.45;
// The same for the body modes' resonance angle.
constexpr double highest_mode_angle = 0.9 * dsp::pi;

using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// At 44100 Hz and a size factor of 1 these become 89, 97, 113 and 127 samples. The lengths share
// no common factor, so the echoes of different lines seldom coincide.
const float line_seconds[4] = {0.0020204082f, 0.002201814f, 0.0025646258f, 0.0028820862f};
const float size_factors[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};

// The rows have length 1 and are perpendicular to each other, to rounding. The mix therefore
// neither adds nor removes energy, and the decay is left to the loss filters; changing a single
// entry could make the network grow.
const float mixing[4][4] = {
    {-0.2709481f, 0.8509021f, -0.4233482f, -0.1527386f},
    {-0.274498f, 0.2480485f, 0.8269819f, -0.4233482f},
    {-0.4429248f, 0.1351117f, 0.2480485f, 0.8509021f},
    {-0.809355f, -0.4429248f, -0.274498f, -0.2709481f},
};
// Multiplied line by line with output_gains and summed, these give about 1, so the input reaches
// the plate sum at once with a gain near 1, ahead of the echoes.
const float input_gains[4] = {0.8989268f, 1.6471603f, 0.2173119f, 0.6569393f};
const float output_gains[4] = {0.2198423f, 0.4136011f, 0.05511278f, 0.1660305f};

// Three first-order sections multiplied out into one third-order filter. The a array leaves out
// the leading 1, and w[0] is the newest memory.
struct t_loss_filter
{
    float b[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float a[3] = {0.0f, 0.0f, 0.0f};
    float w[3] = {0.0f, 0.0f, 0.0f};
};

struct t_biquad
{
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float w1 = 0.0f;
    float w2 = 0.0f;

    // Direct form II: one pair of memories serves both poles and zeros. Coefficients may be
    // replaced between calls without clearing it.
    float run(float x)
    {
        const float w = x + dsp::anti_denormal - a1 * w1 - a2 * w2;
        const float y = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

struct t_guitar_soundboard
{
    t_module header;
    float sr = 44100.0f;
    int lengths[4] = {};
    // One read index serves all the lines; their delays differ only by how far each write index
    // runs ahead of it.
    int read_index = 0;
    int write_index[4] = {};
    float lines[4][line_size] = {};
    t_loss_filter loss[4];
    t_biquad high_pass;
    t_biquad modes[2];
    int size_index = 2;
    // The decays after the offset is applied. The filters are designed from these and not from the
    // parameters themselves.
    float body_decay_real = 50.0f;
    float plate_decay_real = 30.0f;

    EnumParameter size;
    ExponentialParameter body_tone;
    ExponentialParameter body_decay;
    ExponentialParameter plate_tone;
    ExponentialParameter plate_decay;
    LinearParameter decay_offset;
};

constexpr auto self_of = record_state<t_guitar_soundboard>;
constexpr auto const_self_of = record_view<t_guitar_soundboard>;

// An index outside the table counts as factor 1, so a stray loaded size cannot read past the
// array.
float size_factor(int index)
{
    return index >= 0 && index < 5 ? size_factors[index] : 1.0f;
}

// A value within its object's range: loaded texts may hold anything, the filters only take these.
double within(const Parameter& p, float lowest, float highest)
{
    const float v = p.getValue();
    // Any non-finite value, even positive infinity, goes to the lower limit.
    return std::isfinite(v) ? std::min(std::max(v, lowest), highest) : lowest;
}

// Must run after any change to a decay or the offset and before the designs, which read only the
// results. A non-finite offset counts as 0.
void compute_decays(t_guitar_soundboard* self)
{
    const float offset = self->decay_offset.getValue();
    self->body_decay_real = effective_value(self->body_decay, std::isfinite(offset) ? offset : 0.0f);
    self->plate_decay_real = effective_value(self->plate_decay, std::isfinite(offset) ? offset : 0.0f);
}

// The lower limit of 2 keeps the decay rate positive, so each trip through a line loses energy
// even after odd input.
double held_decay(float decay)
{
    return std::isfinite(decay) ? std::min(std::max(static_cast<double>(decay), 2.0), 800.0) : 2.0;
}

// Builds each line's loss for one trip through it. The exponents grow with the line's length, so
// the long and short lines fade at the same rate per second.
void design_loss_filters(t_guitar_soundboard* self)
{
    const double sr = self->sr;
    const double pd = held_decay(self->plate_decay_real);
    const double pt = within(self->plate_tone, 0.02f, 0.2f);
    const double corners[3] = {200.0, 2000.0, 10000.0};
    for (int n = 0; n < 4; ++n)
    {
        const double length = self->lengths[n];
        // Loss common to all frequencies: 89 samples at a decay of 30 and 44100 Hz give
        // exp(-0.0605), about 0.941.
        const double d = std::exp(-length * pd / sr);
        double e[3];
        // Wanted extra gain at 200, 2000 and 10000 Hz. With a tone of 0.06 and 89 samples these
        // are about 0.976, 0.785 and 0.298.
        for (int k = 0; k < 3; ++k)
            e[k] = std::exp(-length * pt * corners[k] / sr);
        double g[3];
        // A section has gain 1 at 0 Hz, g at its corner and g squared far above it. Each later
        // target is therefore divided by the squares of the earlier sections; the numbers above
        // give g of about 0.976, 0.824 and 0.461.
        g[0] = e[0];
        g[1] = e[1] / (g[0] * g[0]);
        g[2] = e[2] / (g[0] * g[0] * g[1] * g[1]);
        double b0[3];
        double b1[3];
        double a1[3];
        for (int k = 0; k < 3; ++k)
        {
            // Bilinear form of one shelf. Only the corner used for the tangent is held down at low
            // rates; the wanted gains keep the nominal corners.
            const double t = std::tan(dsp::pi * std::min(corners[k], highest_corner_share * sr) / sr);
            const double r = 1.0 / (g[k] * t + 1.0);
            b0[k] = (g[k] + t) * g[k] * r;
            b1[k] = (t - g[k]) * g[k] * r;
            a1[k] = (g[k] * t - 1.0) * r;
        }
        t_loss_filter& f = self->loss[n];
        // Product of the three sections by powers of the delay. The common loss d scales only the
        // numerator, so it leaves the poles alone.
        f.b[0] = static_cast<float>(d * b0[0] * b0[1] * b0[2]);
        f.b[1] =
            static_cast<float>(d * (b1[0] * b0[1] * b0[2] + b0[0] * b1[1] * b0[2] + b0[0] * b0[1] * b1[2]));
        f.b[2] =
            static_cast<float>(d * (b1[0] * b1[1] * b0[2] + b1[0] * b0[1] * b1[2] + b0[0] * b1[1] * b1[2]));
        f.b[3] = static_cast<float>(d * b1[0] * b1[1] * b1[2]);
        f.a[0] = static_cast<float>(a1[0] + a1[1] + a1[2]);
        f.a[1] = static_cast<float>(a1[0] * a1[1] + a1[0] * a1[2] + a1[1] * a1[2]);
        f.a[2] = static_cast<float>(a1[0] * a1[1] * a1[2]);
    }
}

// Designs two band-passes whose poles decay at sigma per second. Needs size_index, lengths[0] and
// the effective body decay to be current.
void design_body_modes(t_guitar_soundboard* self)
{
    const double sr = self->sr;
    const double s = size_factor(self->size_index);
    const double bt = within(self->body_tone, 0.02f, 1.05f);
    const double bd = held_decay(self->body_decay_real);
    // Level shared by both modes: 0.8 * 44100 / (2 * 89) is about 198. A mode's peak gain is this
    // over twice its sigma, so faster decay also means a lower peak.
    const double t = 0.8 * sr / (2.0 * self->lengths[0]);
    const double frequencies[2] = {187.0 * s, 97.0 * s};
    for (int k = 0; k < 2; ++k)
    {
        // Damping grows with frequency: a tone of 0.04 and a decay of 50 give about 57.5 per
        // second for 187 Hz. Adding its square below gives the undamped angular frequency that the
        // biquad form needs.
        const double sigma = bt * frequencies[k] + bd;
        const double wn =
            std::sqrt(sigma * sigma + 4.0 * dsp::pi * dsp::pi * frequencies[k] * frequencies[k]);
        // The cap keeps the angle below pi, where the sine is still positive and the poles stay
        // inside the unit circle.
        const double theta = std::min(wn / sr, highest_mode_angle);
        const double alpha = sigma * std::sin(theta) / wn;
        t_biquad& m = self->modes[k];
        m.b0 = static_cast<float>(t * std::sin(theta) / (2.0 * wn * (1.0 + alpha)));
        m.b1 = 0.0f;
        // Opposite outer coefficients with b1 at 0 put the zeros at 0 Hz and at Nyquist.
        m.b2 = -m.b0;
        m.a1 = static_cast<float>(-2.0 * std::cos(theta) / (1.0 + alpha));
        m.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    }
}

// Rebuilds everything that follows from the rate and parameters, and clears all signal memory,
// which cuts off any ringing. The order matters: size and lengths come first, then the effective
// decays, then the filters.
void recompute(t_guitar_soundboard* self)
{
    self->size_index = static_cast<int>(self->size.value());
    const float s = size_factor(self->size_index);
    // The factor divides the line lengths but multiplies the high-pass and mode frequencies: 0.8
    // stretches the 89-sample line to 111 and lowers the 187 Hz mode to about 150 Hz.
    const float inverse = 1.0f / s;
    for (int n = 0; n < 4; ++n)
    {
        const float x = (line_seconds[n] * self->sr) * inverse;
        // The lines hold 1024 samples: a rate and size past that keep the longest delay they can.
        const float held = std::min(std::max(std::floor(x), 1.0f), static_cast<float>(line_mask));
        self->lengths[n] = static_cast<int>(held);
        // The lead of the write index over the read index is the delay. Both step by one per
        // sample, so the lead stays constant until the next recompute.
        self->write_index[n] = self->lengths[n];
        // Old contents would otherwise return as echoes at the new delays.
        std::fill(self->lines[n], self->lines[n] + line_size, 0.0f);
        t_loss_filter& f = self->loss[n];
        f.w[0] = f.w[1] = f.w[2] = 0.0f;
    }
    self->read_index = 0;
    compute_decays(self);
    design_loss_filters(self);
    const double w = 2.0 * dsp::pi * 200.0 * s / self->sr;
    // The 1.4 is 1 / (2Q), a Q of about 0.36, so the high-pass rolls off gently without a peak.
    const double alpha = 1.4 * std::sin(std::min(w, highest_mode_angle));
    const double c = std::cos(std::min(w, highest_mode_angle));
    t_biquad& h = self->high_pass;
    h.b0 = static_cast<float>((1.0 + c) / (2.0 * (1.0 + alpha)));
    h.b2 = h.b0;
    h.b1 = -2.0f * h.b0;
    h.a1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
    h.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    h.w1 = h.w2 = 0.0f;
    design_body_modes(self);
    for (t_biquad& m : self->modes)
        m.w1 = m.w2 = 0.0f;
}

void guitar_soundboard_process(t_module* record, int frames)
{
    t_guitar_soundboard* self = self_of(record);
    // The signal, then the compensation signals.
    const auto inputs = module_input_run<guitar_soundboard_in_signal, 1 + compensation_inputs>(record);
    float* out = module_get_output_buffer(record, guitar_soundboard_out_signal);
    // Needs every compensation block as well as the signal and the output; otherwise nothing is
    // written and the network stands still.
    if (!blocks_present(inputs) || out == nullptr)
        return;
    const float* in = inputs[0];
    for (int i = 0; i < frames; ++i)
    {
        const float x = in[i];
        // Read and write indices both step before use, so a value written now is read exactly
        // lengths[n] samples later.
        self->read_index = (self->read_index + 1) & line_mask;
        float y[4];
        for (int n = 0; n < 4; ++n)
        {
            t_loss_filter& f = self->loss[n];
            const float w = self->lines[n][self->read_index] + dsp::anti_denormal - f.a[0] * f.w[0] -
                            f.a[1] * f.w[1] - f.a[2] * f.w[2];
            y[n] = f.b[0] * w + f.b[1] * f.w[0] + f.b[2] * f.w[1] + f.b[3] * f.w[2];
            f.w[2] = f.w[1];
            f.w[1] = f.w[0];
            f.w[0] = w;
        }
        float plate_in = 0.0f;
        for (int n = 0; n < 4; ++n)
        {
            // All four filtered outputs are ready before this loop because each line's new input
            // takes a share of every one of them.
            const float u = mixing[n][0] * y[0] + mixing[n][1] * y[1] + mixing[n][2] * y[2] +
                            mixing[n][3] * y[3] + input_gains[n] * x;
            self->write_index[n] = (self->write_index[n] + 1) & line_mask;
            self->lines[n][self->write_index[n]] = u;
            // Taps what is written to the lines rather than what leaves them, so the plate
            // responds without waiting for the shortest line.
            plate_in += output_gains[n] * u;
        }
        const float plate = self->high_pass.run(plate_in);
        const float body = self->modes[0].run(x) + self->modes[1].run(x);
        float c = 0.0f;
        for (int k = 1; k <= compensation_inputs; ++k)
            c += inputs[k][i];
        // The compensation sum comes off the plate after its high-pass and before the scaling; the
        // body modes, fed by the input alone, are not affected by it.
        out[i] = 0.125f * (plate - c) + 0.5f * body;
    }
}

// Positions run downward from 127.
int inverted_position(int whole)
{
    // Position 27 becomes 100. The subtraction is done in double because an extreme negative int
    // would overflow before the saturation could catch it.
    return record_saturated_int(127.0 - static_cast<double>(whole));
}

void set_size(t_module* record, const t_message*, float, int whole)
{
    t_guitar_soundboard* self = self_of(record);
    self->size.setMidiValue(std::min(whole, 4));
    // A repeated size must not reach recompute, which would cut off the sound for nothing.
    if (static_cast<int>(self->size.value()) != self->size_index)
        recompute(self);
}

double size_answer(const t_module* record)
{
    return static_cast<int>(const_self_of(record)->size.value());
}

// Sets only the parameter; size_index, which is the field the row saves, follows in the recompute
// after loading.
void load_size(t_module* record, const std::string& text)
{
    self_of(record)->size.setValue(record_text_float(text));
}

// A decay moved: the effective decays follow, then the filters built from this one.
template <ExponentialParameter t_guitar_soundboard::*Decay, void (*Design)(t_guitar_soundboard*)>
void set_decay(t_module* record, const t_message*, float, int whole)
{
    t_guitar_soundboard* self = self_of(record);
    // Compared after inversion because the parameter holds the inverted position. A repeated
    // message costs no redesign.
    const int inverted = inverted_position(whole);
    if (inverted == (self->*Decay).getMidiValue())
        return;
    (self->*Decay).setMidiValue(inverted);
    // Refreshes both effective decays, but only the filters named by Design need rebuilding, since
    // the other decay's inputs have not moved.
    compute_decays(self);
    Design(self);
}

void set_plate_tone(t_module* record, const t_message*, float, int whole)
{
    t_guitar_soundboard* self = self_of(record);
    self->plate_tone.setMidiValue(inverted_position(whole));
    design_loss_filters(self);
}

void load_plate_tone(t_module* record, const std::string& text)
{
    self_of(record)->plate_tone.setValue(std::min(record_text_float(text), 0.2f));
}

// The offset acts on both decays, so body and loss filters are both rebuilt, after the effective
// values they read.
void set_decay_offset(t_module* record, const t_message*, float, int whole)
{
    t_guitar_soundboard* self = self_of(record);
    self->decay_offset.setMidiValue(inverted_position(whole));
    compute_decays(self);
    design_body_modes(self);
    design_loss_filters(self);
}

// Makes the effective decays the stored ones. The filters need no redesign because the effective
// values they were built from are left unchanged.
void apply_offset(t_module* record, const t_message*, float, int)
{
    t_guitar_soundboard* self = self_of(record);
    self->body_decay.setValue(self->body_decay_real);
    self->plate_decay.setValue(self->plate_decay_real);
    // Without this the next compute_decays would apply the offset a second time to values that
    // already contain it.
    self->decay_offset.setValue(0.0f);
    // Three parameters moved through one message, so each is reported under its own id.
    for (int id :
         {guitar_soundboard_body_decay, guitar_soundboard_plate_decay, guitar_soundboard_decay_offset})
        record_report(record, id);
}

// Mirrors inverted_position so that replies use the sender's scale: a stored position of 100
// answers 27.
template <auto Field> double inverted_answer(const t_module* record)
{
    return record_clamped_position(127.0 - (const_self_of(record)->*Field).getMidiValue());
}

void save_body_decay_real(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, "decay_body0_real", real_key_width,
                       const_self_of(record)->body_decay_real, true);
}

void save_plate_decay_real(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_float(out, indent, "decay_plate0_real", real_key_width,
                       const_self_of(record)->plate_decay_real, true);
}

// The effective decays are saved for the record but recomputed on load.
constexpr t_parameter_row guitar_soundboard_rows[] = {
    parameter_row<&t_guitar_soundboard::decay_offset>(guitar_soundboard_decay_offset, "decay_offset")
        .setting_with(set_decay_offset)
        .answering_with(inverted_answer<&t_guitar_soundboard::decay_offset>)
        .saving_number(),
    parameter_row<&t_guitar_soundboard::body_decay>(guitar_soundboard_body_decay, "decay_body0")
        .setting_with(set_decay<&t_guitar_soundboard::body_decay, design_body_modes>)
        .answering_with(inverted_answer<&t_guitar_soundboard::body_decay>)
        .saving_number(),
    hook_row(0, "decay_body0_real").saving_with(save_body_decay_real),
    parameter_row<&t_guitar_soundboard::plate_decay>(guitar_soundboard_plate_decay, "decay_plate0")
        .setting_with(set_decay<&t_guitar_soundboard::plate_decay, design_loss_filters>)
        .answering_with(inverted_answer<&t_guitar_soundboard::plate_decay>)
        .saving_number(),
    hook_row(0, "decay_plate0_real").saving_with(save_plate_decay_real),
    parameter_row<&t_guitar_soundboard::plate_tone>(guitar_soundboard_plate_tone, "decay_plate")
        .setting_with(set_plate_tone)
        .answering_with(inverted_answer<&t_guitar_soundboard::plate_tone>)
        .saving_number()
        .loading_with(load_plate_tone),
    int_row<&t_guitar_soundboard::size_index>(guitar_soundboard_size, "size")
        .setting_with(set_size)
        .answering_with(size_answer)
        .loading_with(load_size),
    hook_row(guitar_soundboard_apply_offset).setting_with(apply_offset),
};

const int reported_after_load[] = {guitar_soundboard_decay_offset, guitar_soundboard_body_decay,
                                   guitar_soundboard_plate_decay, guitar_soundboard_plate_tone,
                                   guitar_soundboard_size};

// Recompute is the hook after loading because the loaders above only store values; one rebuild
// then covers them all.
constexpr t_parameter_table guitar_soundboard_table = parameter_table(guitar_soundboard_rows)
                                                          .reading_messages(reading_finite_positions)
                                                          .answering(rounding_whole, refusal_untouched, false)
                                                          .key_field(key_width, true)
                                                          .after_loading(record_hook<recompute>)
                                                          .reporting(reported_after_load)
                                                          .reading_names_in_place();

} // namespace

t_module* create_guitar_soundboard(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    t_guitar_soundboard* self =
        module_new_record<t_guitar_soundboard>(reader, 1 + compensation_inputs, 1, "guitar_soundboard");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = guitar_soundboard_process;
    parameter_table_install<guitar_soundboard_table>(record);
    record->reset = record_hook<recompute>;
    record->set_sampling_rate = record_keep_positive_rate<t_guitar_soundboard, &t_guitar_soundboard::sr>;
    record->destroy = record_destroy_state<t_guitar_soundboard>;
    self->sr = rate;
    // The five labels run in step with size_factors, and the default 2 selects the factor 1.
    self->size.initWithLabels(guitar_soundboard_size, 2, "soundboard_size", "Extra Small", "Small", "Medium",
                              "Large", "Extra Large", nullptr);
    self->body_tone.init(guitar_soundboard_body_tone, 0.02f, 1.05f, 0.04f, "body tone", DisplayKind::Plain);
    self->body_decay.init(guitar_soundboard_body_decay, 2.0f, 800.0f, 50.0f, "body decay",
                          DisplayKind::Plain);
    self->plate_tone.init(guitar_soundboard_plate_tone, 0.02f, 0.2f, 0.06f, "plate tone", DisplayKind::Plain);
    self->plate_decay.init(guitar_soundboard_plate_decay, 2.0f, 800.0f, 30.0f, "plate decay",
                           DisplayKind::Plain);
    self->decay_offset.init(guitar_soundboard_decay_offset, -32.0f, 32.0f, 0.0f, "decay_offset",
                            DisplayKind::Plain);
    self->size_index = 2;
    for (Parameter* parameter :
         {static_cast<Parameter*>(&self->decay_offset), static_cast<Parameter*>(&self->size),
          static_cast<Parameter*>(&self->body_decay), static_cast<Parameter*>(&self->plate_decay),
          static_cast<Parameter*>(&self->plate_tone)})
        module_add_parameter(record, parameter, 0);
    // Comes last since it reads the rate and the initialised parameters; until then the line
    // lengths are 0 and the filters hold placeholder coefficients.
    recompute(self);
    return record;
}

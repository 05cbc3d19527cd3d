/*
 * Turns creation lines, control messages and patch text into the coefficients the jet model runs
 * on. The settings in `s` come first: a setter or a load writes them, then recomputes the model
 * values derived from the changed fields. Filter and tanh tables come from a process-wide list
 * while rate, canal height and b constant are those of creation, otherwise from the record's own
 * storage. jet_pipe_new leaves S_pipe at 0, and it has to be set before jet_pipe_mouth_group and
 * create_flute_control read it. Each block start takes the noise band and the filter row afresh.
 */
#include "modules/wave_guide/jet_pipe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <list>
#include <mutex>
#include <ostream>

#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "platform/fork_hold.h"
#include "platform/kept.h"

namespace
{
// Close to 1/127, so position 127 reaches 0.999998 of a control's range.
constexpr double position_factor = 0.007874;
// The loaded convection factor is held at or above this, so the ring reserved at creation holds any.
constexpr float least_convection = 0.1f;

constexpr auto self_of = record_state<t_flute_state>;
constexpr auto const_self_of = record_view<t_flute_state>;

// The tables of one (rate, canal height, b constant), built once for the whole process and never destroyed:
// a host's thread may make an instance while another ends the process. The list and its lock are made as the
// library loads: a fork while another thread made them at first use would leave the child waiting for ever.
struct t_jet_entry
{
    float rate, canal_height, b_constant;
    t_jet_tables tables;
};
ForkHeldMutex& jet_tables_guard = kept_for_the_process(new ForkHeldMutex());
std::list<t_jet_entry>& jet_tables_made =
    kept_for_the_process(new std::list<t_jet_entry>()); // entries never move once made

// Keys are compared by exact float equality, so a constant that differs in its last bit gets
// tables of its own. The returned pointer stays valid, since no entry is ever removed.
const t_jet_tables* shared_jet_tables(float rate, float canal_height, float b_constant)
{
    // The lock stays held while the tables are built, so a second caller with the same key waits
    // and finds the finished entry instead of building another.
    std::lock_guard<std::mutex> lock(jet_tables_guard);
    std::list<t_jet_entry>& made = jet_tables_made;
    for (const t_jet_entry& entry : made)
        if (entry.rate == rate && entry.canal_height == canal_height && entry.b_constant == b_constant)
            return &entry.tables;
    made.emplace_back();
    t_jet_entry& entry = made.back();
    entry.rate = rate;
    entry.canal_height = canal_height;
    entry.b_constant = b_constant;
    jet_tanh_table_reserve(entry.tables.tanh);
    // The key's height is the creation height, so the span (4 * height) / (height * b_constant)
    // reduces to 4 / b_constant; b_constant 0.4 gives 10.
    jet_tanh_table_fill(entry.tables.tanh, 4.0f / b_constant);
    make_jet_filter_table(entry.tables.filter, canal_height, b_constant, rate);
    return &entry.tables;
}

// The rate the mouth's arithmetic uses: the stored rate, held at the least the model stays stable at.
float model_rate(const t_flute_state* self)
{
    return jet_arithmetic_rate(self->sample_rate);
}

float value_of(double x)
{
    return static_cast<float>(x);
}

// int(a*127) with a formed in single precision and the product in double.
int position_of(float a, double scale = 127.0)
{
    // Truncates rather than rounds. For controls stored from v + 1, position 64 is kept as 65 *
    // 0.007874 = 0.51181 of the range, and 0.51181 * 127 = 64.9999 comes back as 64.
    return record_saturated_int(static_cast<double>(a) * scale);
}

// These values need no table or ring, so a load reruns them every time. V_a is built from V, which
// is 0 until jet_pipe_mouth_group has run; that function sets V_a again itself.
void value_group(t_flute_state* self)
{
    t_jet_model& m = self->model;
    const t_flute_settings& s = self->s;
    m.K_v = 0.8333333f / (s.canal_length * model_rate(self));
    m.V_a = self->V * s.vortex_ampli;
    m.jet_ampli_cst = s.jet_ampli_cst;
    m.labium_position = s.labium_position;
    // Both noise values stay in the record and reach the model at the next block start. omega_n is
    // an angle per sample for one unit of jet velocity.
    self->noise_gain = s.noise_ampli * 0.036f;
    self->omega_n = dsp::two_pi_f * s.St_max_noise / (s.canal_height * model_rate(self));
}

void delay_group(t_flute_state* self)
{
    t_jet_model& m = self->model;
    // At 44100 Hz, a distance of 0.004 and a convection factor of 0.5 give D_num = 352.8 and L0 =
    // 352. The running delay m.n is left alone here; ring_group sets it.
    m.D_num = self->s.flue_labium_dist * model_rate(self) / self->s.convection_factor;
    m.L0 = int(std::floor(m.D_num));
}

// S_j, the profile scale, the tanh span and table, g_j and the jet filter table.
void profile_group(t_flute_state* self)
{
    t_jet_model& m = self->model;
    const t_flute_settings& s = self->s;
    const float hb = s.canal_height * s.b_constant;
    m.S_j = s.jet_width * s.canal_height;
    m.profile_scale = 1.0f / hb;
    m.span = (4.0f * self->canal_height_at_creation) / hb;
    m.g_j = hb * s.jet_width;
    const t_jet_tables* shared = self->shared;
    const bool as_created = self->sample_rate == self->creation_rate &&
                            s.canal_height == self->canal_height_at_creation &&
                            s.b_constant == self->instrument->settings.b_constant;
    if (as_created)
    {
        m.tanh_table = &shared->tanh;
        m.filter_table = shared->filter.data();
        return;
    }
    // Both fills write into storage sized in jet_pipe_new, so a load allocates nothing here. The
    // shared tables must not be written, as other records may be reading them.
    jet_tanh_table_fill(self->own.tanh, m.span);
    fill_jet_filter_table(self->own.filter.data(), s.canal_height, s.b_constant, model_rate(self));
    m.tanh_table = &self->own.tanh;
    m.filter_table = self->own.filter.data();
    m.column = -1;
}

void ring_group(t_flute_state* self)
{
    t_jet_model& m = self->model;
    // L0 has to be current before n is taken from it. The reset empties the ring, so whatever the
    // jet still carried is lost, and n is then held to the cells in use.
    delay_group(self);
    jet_model_reset_ring(m, jet_ring_cells(model_rate(self), self->s.convection_factor));
    m.n = std::clamp(m.L0, 1, m.ring_size);
}

void set_vortex(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    self->s.vortex_ampli = value_of(self->instrument->vortex_max * position_factor * v);
    self->model.V_a = self->V * self->s.vortex_ampli;
}

double vortex_answer(const t_module* record)
{
    const t_flute_state* self = const_self_of(record);
    return position_of(self->s.vortex_ampli / self->instrument->vortex_max);
}

void set_noise(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    self->s.noise_ampli = value_of(self->instrument->noise_max * position_factor * v);
    self->noise_gain = self->s.noise_ampli * 0.036f;
}

double noise_answer(const t_module* record)
{
    const t_flute_state* self = const_self_of(record);
    return position_of(self->s.noise_ampli / self->instrument->noise_max);
}

void set_canal_length(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    // Position 0 gives about 0.0112 and 127 about 0.1612; the offset keeps the length above zero,
    // since K_v divides by it.
    self->s.canal_length = value_of(0.15 * position_factor * (v + 1.0) + 0.01);
    self->model.K_v = 0.8333333f / (self->s.canal_length * model_rate(self));
}

double canal_length_answer(const t_module* record)
{
    return position_of((const_self_of(record)->s.canal_length - 0.01f) / 0.15f);
}

void set_labium(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    // 0.015625 is 1/64, so position 64 gives an offset of 0, position 0 gives -labium_span and 127
    // gives 63/64 of labium_span.
    self->s.labium_position = value_of(self->labium_span * (v - 64.0) * 0.015625);
    self->model.labium_position = self->s.labium_position;
}

double labium_answer(const t_module* record)
{
    const t_flute_state* self = const_self_of(record);
    return position_of(self->s.labium_position / self->labium_span, 64.0) + 63;
}

void set_delta_d(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    self->s.delta_d = value_of(0.01 * position_factor * (v + 1.0));
    self->model.A_d = 1.2f * self->s.delta_d * model_rate(self) * self->model.inverse_mouth_area;
}

double delta_d_answer(const t_module* record)
{
    return position_of(const_self_of(record)->s.delta_d / 0.01f);
}

void set_jet_width(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    t_flute_settings& s = self->s;
    // Position 0 keeps the width already set. From 1 to 127 the width runs from just above 0.001
    // to about jet_width_max, so the mouth area that jet_pipe_mouth_group divides by stays above
    // zero.
    if (v != 0.0f)
        s.jet_width = value_of((self->instrument->jet_width_max - 0.001) * position_factor * v + 0.001);
    self->model.S_j = s.jet_width * s.canal_height;
    self->model.g_j = s.canal_height * s.b_constant * s.jet_width;
    jet_pipe_mouth_group(self);
}

double jet_width_answer(const t_module* record)
{
    const t_flute_state* self = const_self_of(record);
    return position_of((self->s.jet_width - 0.001f) / (self->instrument->jet_width_max - 0.001f));
}

void set_tone(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    self->s.jet_ampli_cst = value_of(self->instrument->jet_ampli_max * position_factor * (v + 1.0));
    self->model.jet_ampli_cst = self->s.jet_ampli_cst;
}

double tone_answer(const t_module* record)
{
    const t_flute_state* self = const_self_of(record);
    return position_of(self->s.jet_ampli_cst / self->instrument->jet_ampli_max);
}

void set_flue_labium(t_module* record, const t_message*, float v, int)
{
    t_flute_state* self = self_of(record);
    // The range 0.001 to 0.009 matches the rows of the jet filter table. Its top is also the 0.009
    // that jet_ring_cells sizes the ring for, so L0 fits a ring made at the same rate and
    // convection factor.
    self->s.flue_labium_dist = value_of(0.008 * position_factor * v + 0.001);
    delay_group(self);
    jet_pipe_mouth_group(self);
}

double flue_labium_answer(const t_module* record)
{
    return position_of((const_self_of(record)->s.flue_labium_dist - 0.001f) / 0.008f);
}

// Two spare controls answer 0.
double spare_answer(const t_module*)
{
    return 0.0;
}

constexpr t_parameter_row jet_rows[] = {
    hook_row(jet_vortex).setting_with(set_vortex).answering_with(vortex_answer),
    hook_row(jet_noise).setting_with(set_noise).answering_with(noise_answer),
    hook_row(jet_canal_length).setting_with(set_canal_length).answering_with(canal_length_answer),
    hook_row(jet_labium).setting_with(set_labium).answering_with(labium_answer),
    hook_row(jet_delta_d).setting_with(set_delta_d).answering_with(delta_d_answer),
    hook_row(jet_width).setting_with(set_jet_width).answering_with(jet_width_answer),
    hook_row(jet_tone).setting_with(set_tone).answering_with(tone_answer),
    hook_row(jet_flue_labium).setting_with(set_flue_labium).answering_with(flue_labium_answer),
    hook_row(jet_spare_13).answering_with(spare_answer),
    hook_row(jet_spare_14).answering_with(spare_answer),
};

constexpr t_parameter_table jet_table = parameter_table(jet_rows)
                                            .reading_messages(reading_finite_positions)
                                            .answering(rounding_whole, refusal_zero_value, false);

// Id 0 brings the sampling rate; every other id a MIDI position, held there so no setting leaves its
// physical range.
int jet_set_parameter(t_module* record, t_message* message)
{
    float v = 0.0f;
    if (!record_message_value(message, v, true))
        return 0;
    // Only the rate is stored: coefficients take it up when the code that computes them next runs,
    // and the pipe network stays at creation_rate. A rate outside the limits is dropped, with the
    // same answer of 0.
    if (message->parameter_id == jet_sample_rate)
    {
        if (v > 0.0f && v <= CreationLine::max_rate)
            self_of(record)->sample_rate = v;
        return 0;
    }
    t_message held = *message;
    held.kind = message_float;
    held.value.bits = 0;
    held.value.real = std::clamp(v, 0.0f, 127.0f);
    return parameter_table_set(jet_table, record, &held);
}

int jet_save(t_module* record, std::ostream& out, const char* indent)
{
    flute_settings_save(out, indent, self_of(record)->s);
    return 0;
}

int jet_load(t_module* record, std::istream& in)
{
    t_flute_state* self = self_of(record);
    // The copy from before the load lets the code below rebuild just what changed: refilling
    // tables is slow, and resetting the ring clears the jet.
    const t_flute_settings before = self->s;
    flute_settings_load(in, self->s, self->canal_height_at_creation, self->load_name, self->load_value);
    t_flute_settings& s = self->s;
    s.convection_factor = std::max(s.convection_factor, least_convection);
    const auto changed = [&](float t_flute_settings::*field) { return before.*field != s.*field; };
    // Until a load changes the canal height, the instrument's own labium_span stands. It is
    // updated before the reports at the end, because the labium answer divides by it.
    if (changed(&t_flute_settings::canal_height))
        self->labium_span = s.canal_height / 2.0f;
    const bool mouth = changed(&t_flute_settings::flue_labium_dist) ||
                       changed(&t_flute_settings::jet_width) ||
                       changed(&t_flute_settings::constriction_end_correction) ||
                       changed(&t_flute_settings::mouth_end_correction);
    const bool profile = changed(&t_flute_settings::canal_height) || changed(&t_flute_settings::b_constant) ||
                         changed(&t_flute_settings::jet_width) ||
                         changed(&t_flute_settings::convection_factor) ||
                         changed(&t_flute_settings::delta_jet_filter);
    value_group(self);
    if (mouth)
        jet_pipe_mouth_group(self);
    else if (changed(&t_flute_settings::delta_d))
        self->model.A_d = 1.2f * s.delta_d * model_rate(self) * self->model.inverse_mouth_area;
    if (profile)
        profile_group(self);
    if (changed(&t_flute_settings::convection_factor))
        ring_group(self);
    else if (changed(&t_flute_settings::flue_labium_dist))
        delay_group(self);
    for (int id : {jet_vortex, jet_noise, jet_canal_length, jet_labium, jet_delta_d, jet_tone, jet_spare_13,
                   jet_spare_14, jet_flue_labium, jet_width})
        record_report(record, id);
    return 0;
}

void jet_destroy(t_module* record)
{
    t_flute_state* self = self_of(record);
    // The pipe is a raw pointer that the destructor would not free, so its tree goes first. The
    // explicit destructor call releases the vectors and strings but not the memory of the record
    // itself.
    if (self->pipe != nullptr)
        module_free_tree(&self->pipe->header);
    self->pipe = nullptr;
    self->~t_flute_state();
}
} // namespace

// Needs S_pipe set, and a distance and width above zero. With distance 0.004 and width 0.02 the
// area is 0.00008, inverse_mouth_area 12500 and V about -2.52e8. It must run again after a change
// to the distance, the width, either end correction or S_pipe.
void jet_pipe_mouth_group(t_flute_state* self)
{
    t_jet_model& m = self->model;
    const t_flute_settings& s = self->s;
    const float rate = model_rate(self);
    const float mouth_area = s.flue_labium_dist * s.jet_width;
    m.inverse_mouth_area = 1.0f / mouth_area;
    m.Y = self->S_pipe * 0.0024257242f;
    m.A_d = 1.2f * s.delta_d * rate / mouth_area;
    const float contraction = 1.639344262295082f / mouth_area;
    self->V = -0.6f * contraction * contraction;
    m.V_a = self->V * s.vortex_ampli;
    m.R2 = 0.0002779675f * rate * rate;
    m.O = m.R2 * m.Y;
    m.M1 = value_of(((double(s.constriction_end_correction) * 0.5 + double(s.mouth_end_correction)) * 1.2 /
                     double(mouth_area)) *
                    double(rate));
    const float l = (s.constriction_end_correction + s.mouth_end_correction) * 1.2f / mouth_area * rate * m.Y;
    // l and O both scale with Y, so with S_pipe at 0 these three become 1, -1 and 0.
    m.c0m = 1.0f / (l - m.O + 1.0f);
    m.c1m = l - m.O - 1.0f;
    m.c2m = l - 2.0f * m.O;
}

// Entry k belongs to note k + 1. Entries are wiped before they are filled, so values that differ
// from note to note have to be written after this call.
void create_flute_control(t_flute_state* self)
{
    for (int k = 0; k < jet_pipe_notes; ++k)
    {
        t_flute_control& entry = self->controls[k];
        entry = t_flute_control{};
        entry.index = k + 1;
        entry.pressure_scale = 500.0f;
        entry.output_gain = 0.002f;
        entry.delta_d = self->s.delta_d;
        entry.jet_width = self->s.jet_width;
        entry.flue_labium_dist = self->s.flue_labium_dist;
        entry.S_pipe = self->S_pipe;
        flute_control_compute(entry, self->s, model_rate(self));
    }
}

void jet_pipe_block_start(t_flute_state* self)
{
    jet_model_block_start(self->model, self->omega_n, self->noise_gain);
    self->model.row = jet_filter_row(self->s.flue_labium_dist);
}

t_jet_pipe_block jet_pipe_begin_block(t_flute_state* self, int frames)
{
    t_module* record = &self->header;
    // The gate is read at the first frame alone and counts for the whole block; a gate without a
    // buffer or a block of no frames counts as closed.
    const float* gate = module_get_input_buffer(record, jet_in_gate);
    jet_pipe_block_start(self);
    return t_jet_pipe_block{
        module_get_input_buffer(record, jet_in_pressure), module_get_input_buffer(record, jet_in_pitch),
        module_get_output_buffer(record, jet_out_signal), gate != nullptr && frames > 0 && gate[0] != 0.0f};
}

// The record keeps a pointer to `instrument`, which must outlive it.
t_flute_state* jet_pipe_new(const char* line, const t_jet_instrument& instrument)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const int block = reader.blockSize();
    t_flute_state* self = module_new_record<t_flute_state>(reader, 3, 1, instrument.type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->set_parameter = jet_set_parameter;
    record->get_parameter = parameter_table_get_slot<jet_table>;
    record->save = jet_save;
    record->load = jet_load;
    record->destroy = jet_destroy;
    self->instrument = &instrument;
    self->s = instrument.settings;
    self->sample_rate = rate;
    self->creation_rate = rate;
    self->block_size = block;
    self->canal_height_at_creation = instrument.settings.canal_height;
    self->labium_span = instrument.labium_span;
    const float arithmetic_rate = jet_arithmetic_rate(rate);
    self->shared = shared_jet_tables(arithmetic_rate, self->s.canal_height, self->s.b_constant);
    jet_tanh_table_reserve(self->own.tanh);
    self->load_name.reserve(128);
    self->load_value.reserve(128);
    self->own.filter.assign(size_t(jet_filter_rows) * jet_filter_columns, t_jet_filter_coefficients{});
    t_flute_control entry{};
    entry.jet_width = self->s.jet_width;
    entry.flue_labium_dist = self->s.flue_labium_dist;
    entry.delta_d = self->s.delta_d;
    flute_control_compute(entry, self->s, arithmetic_rate);
    // The ring is reserved for the smallest convection factor a load can leave, about 3969 cells
    // at 44100 Hz, so a larger factor only lowers how many are in use.
    jet_model_setup(self->model, self->s, entry, arithmetic_rate, self->shared->tanh,
                    self->shared->filter.data(), jet_ring_cells(arithmetic_rate, least_convection));
    self->model.rho_m = instrument.mouth_reflection;
    self->model.pressure_scale = 0.0f;
    // Scaled by 1 / (height * b_constant), this limit is 2 / b_constant at the creation height,
    // half the tanh table's span.
    self->model.deflection_limit = 2.0f * self->canal_height_at_creation;
    value_group(self);
    delay_group(self);
    return self;
}

bool jet_pipe_make_pipe(t_flute_state* self, bool (*build)(t_resonator* network, float rate, int block))
{
    // The pointer is stored before `build` runs, so when the network cannot be built the pipe
    // record is still freed by jet_destroy.
    self->pipe = resonator_record_new(1, 1, "resonator", self->instrument->type_name);
    return self->pipe != nullptr && build(&self->pipe->network, self->creation_rate, self->block_size);
}
